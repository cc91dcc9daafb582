// Stand-in for "wordpad", for the engine's tests only: appends its working
// folder and command line to "wordpad.txt" beside itself and exits.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char exe[MAX_PATH * 4] = "";
  GetModuleFileNameA(NULL, exe, sizeof exe);
  char folder[MAX_PATH * 4] = "";
  GetCurrentDirectoryA(sizeof folder, folder);
  std::string record(exe);
  record = record.substr(0, record.rfind('\\') + 1) + "wordpad.txt";
  FILE* file = std::fopen(record.c_str(), "ab");
  if (file == NULL) return 1;
  std::fprintf(file, "cwd=%s\ncmd=%s\n", folder, GetCommandLineA());
  std::fclose(file);
  return 0;
}

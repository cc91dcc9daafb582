// Stand-in for the game, for the launcher's tests only: records how it was
// started to "started.txt" beside itself and exits.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char exe[MAX_PATH * 4] = "";
  GetModuleFileNameA(NULL, exe, sizeof exe);
  char folder[MAX_PATH * 4] = "";
  GetCurrentDirectoryA(sizeof folder, folder);

  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('\\') + 1);
  const std::string temporary = dir + "started.tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == NULL) return 1;
  std::fprintf(file, "exe=%s\ncwd=%s\ncmd=%s\n", exe, folder, GetCommandLineA());
  std::fclose(file);
  // Appears whole or not at all.
  return MoveFileExA(temporary.c_str(), (dir + "started.txt").c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 1;
}

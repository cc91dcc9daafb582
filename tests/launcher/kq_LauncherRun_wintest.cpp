/*
 * Drives one launcher process from outside: it fills a folder with copies, starts the process,
 * finds its windows by process id and reads the record left by a started game. Start fills the
 * process data that the waits, the window search and the destructor use, so it comes before them.
 * The record has a fixed name, so it is deleted both before and after a run.
 */
#include "kq_LauncherRun.h"

#include "kq_LauncherTestUtil.h"

namespace launchertest {

namespace {

// lParam points to the wanted process id and the list to fill. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectWindow(HWND window, LPARAM lParam) {
  auto* found = reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == found->first) found->second.push_back(window);
  return TRUE;
}

}  // namespace

// Zeroed process data lets WaitForExit and the destructor tell that nothing was started.
LauncherRun::LauncherRun(const char* name) : process_() {
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  folder_ = std::string(cwd) + "\\" + name + "\\";
  CreateDirectoryA(folder_.c_str(), NULL);
  CreateDirectoryA((folder_ + "Lang").c_str(), NULL);
  const std::string from = ProgramFolder();
  for (const char* file : {"launcher.exe", "gamecore.exe", "gamecore_d.exe", "Lang\\TST.dll"}) {
    // FALSE overwrites copies left in the folder by an earlier run.
    CopyFileA((from + file).c_str(), (folder_ + file).c_str(), FALSE);
  }
  DeleteFileA((folder_ + "started.txt").c_str());
}

LauncherRun::~LauncherRun() {
  if (process_.hProcess != NULL) {
    // A wait of 0 only asks whether the process still runs.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  DeleteFileA((folder_ + "started.txt").c_str());
}

bool LauncherRun::Start(const char* switches) {
  // The quotes keep a folder such as "run dir" in one piece, since CreateProcessA takes the
  // program from this line.
  std::string commandLine = "\"" + folder_ + "launcher.exe\"";
  if (switches != NULL && switches[0] != '\0') commandLine += std::string(" ") + switches;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  return CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process_) != FALSE;
}

bool LauncherRun::WaitForExit(int seconds) {
  if (process_.hProcess == NULL) return false;
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0)
    return true;
  TerminateProcess(process_.hProcess, 1);
  // TerminateProcess returns before the process is gone, so its end is awaited for up to 5
  // seconds.
  WaitForSingleObject(process_.hProcess, 5000);
  return false;
}

std::vector<HWND> LauncherRun::Windows() const {
  std::pair<DWORD, std::vector<HWND>> found(process_.dwProcessId, std::vector<HWND>());
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found.second;
}

bool LauncherRun::HasWindowCaptioned(const char* caption) const {
  for (HWND window : Windows()) {
    // Captions are cut to 63 characters, so a longer one never matches.
    char text[64] = "";
    GetWindowTextA(window, text, sizeof text);
    if (lstrcmpA(text, caption) == 0) return true;
  }
  return false;
}

HWND LauncherRun::WaitForDialog(int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    for (HWND window : Windows()) {
      char className[16] = "";
      GetClassNameA(window, className, sizeof className);
      RECT rect;
      GetWindowRect(window, &rect);
      // "#32770" is the Windows class of dialog boxes. Hidden dialogs and those at most 100 pixels
      // wide are passed over.
      if (IsWindowVisible(window) && lstrcmpA(className, "#32770") == 0 &&
          rect.right - rect.left > 100) {
        return window;
      }
    }
    // Serves as the pause between searches, so 30 seconds make 300 rounds, and gives up early once
    // the launcher has ended.
    if (WaitForSingleObject(process_.hProcess, 100) == WAIT_OBJECT_0) return NULL;
  }
  return NULL;
}

std::string LauncherRun::GameRecord(int seconds) const {
  return WaitForFile(folder_ + "started.txt", seconds);
}

}  // namespace launchertest

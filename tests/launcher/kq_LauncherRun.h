// Runs the launcher as a child process from a scratch folder with a blank in
// its name, beside the game's stand-ins and the test language library.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace launchertest {

class LauncherRun {
public:
  // Makes the scratch folder "<working folder>\<name>" with its copies.
  explicit LauncherRun(const char* name);
  ~LauncherRun();

  const std::string& Folder() const { return folder_; }  // with a trailing backslash
  // Starts the launcher with these switches; the working folder stays the
  // test's own, so the launcher must find its files by its own path.
  bool Start(const char* switches);
  // Waits for the launcher to end; FALSE (and the process killed) on a time-out.
  bool WaitForExit(int seconds);
  // The visible dialog of the launcher, waited for; NULL when none came.
  HWND WaitForDialog(int seconds);
  // Every top-level window of the launcher's process.
  std::vector<HWND> Windows() const;
  // TRUE when one of the launcher's top-level windows has this caption.
  bool HasWindowCaptioned(const char* caption) const;
  // The stand-in's record ("" when no game was started within `seconds`).
  std::string GameRecord(int seconds) const;
  DWORD ProcessId() const { return process_.dwProcessId; }

private:
  std::string folder_;
  PROCESS_INFORMATION process_;
};

}  // namespace launchertest

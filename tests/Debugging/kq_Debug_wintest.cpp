// The real fatal exit under Windows: a failed check in a child process shows
// a message box with the title and text, and the process ends with a
// failure code once the box is dismissed.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>

#include "kq_Debug.h"

namespace {

const char kChildSwitch[] = "KQ_FATAL_CHILD";

// Runs only in the child started below.
TEST(FatalChild, FailedCheck) {
  if (!getenv(kChildSwitch)) GTEST_SKIP() << "runs only as the child of FatalExit";
  kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 12);
  kq_ReportError("Physics Error", "Body %d has no shape", 7);
  ADD_FAILURE() << "the fatal exit returned";
}

struct Found {
  std::string text;
  HWND ok;
};

BOOL CALLBACK CollectControls(HWND child, LPARAM param) {
  Found* found = reinterpret_cast<Found*>(param);
  char name[64] = "";
  char text[1024] = "";
  GetClassNameA(child, name, sizeof name);
  GetWindowTextA(child, text, sizeof text);
  if (lstrcmpiA(name, "Static") == 0 && text[0]) found->text = text;
  if (lstrcmpiA(name, "Button") == 0) found->ok = child;
  return TRUE;
}

TEST(FatalExit, FailedCheckShowsAMessageBoxAndEndsTheProcess) {
  char exe[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameA(NULL, exe, sizeof exe));
  std::string command = std::string("\"") + exe + "\" --gtest_filter=FatalChild.FailedCheck";
  SetEnvironmentVariableA(kChildSwitch, "1");
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  const BOOL started =
      CreateProcessA(exe, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
  SetEnvironmentVariableA(kChildSwitch, NULL);
  ASSERT_TRUE(started);
  // Whatever fails below, the child and its message box never outlive the
  // test.
  struct ChildGuard {
    PROCESS_INFORMATION& p;
    ~ChildGuard() {
      if (WaitForSingleObject(p.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 1);
      CloseHandle(p.hThread);
      CloseHandle(p.hProcess);
    }
  } guard{process};

  HWND box = NULL;
  for (int i = 0; i < 300 && !box; ++i) {
    box = FindWindowA("#32770", "Physics Error");
    if (!box) {
      if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
  }
  ASSERT_TRUE(box != NULL) << "no message box appeared";
  Found found = {"", NULL};
  EnumChildWindows(box, CollectControls, reinterpret_cast<LPARAM>(&found));
  // Message boxes may show line breaks as CR LF.
  std::string text;
  for (char c : found.text)
    if (c != '\r') text += c;
  EXPECT_EQ("Body 7 has no shape\n.\\Source\\Common\\Physics\\kq_PhysCore 12", text);
  ASSERT_TRUE(found.ok != NULL);
  PostMessageA(box, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(found.ok));

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_NE(0u, code);
}

}  // namespace

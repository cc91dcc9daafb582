// The physics error without a hook ends the process: a child process shows
// the "Physics Error" message box with the report and exits with the fatal
// code once the box is dismissed, for kq_PhysError and for a scratch
// overflow alike.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>

#include "kqDX8_Display.h"
#include "kq_PhysMemory.h"

namespace {

const char kChildSwitch[] = "KQ_PHYS_FATAL_CHILD";
// Exit code of a child whose physics error returned.
const int kReturned = 77;

// Runs only in the children started below; the switch's value picks the error.
TEST(PhysFatalChild, RaiseError) {
  const char* mode = getenv(kChildSwitch);
  if (!mode) GTEST_SKIP() << "runs only as a child of PhysFatal";
  kqgPhys_error_hook = NULL;
  if (std::string(mode) == "error") {
    kq_PhysError(13, "");
  } else {
    // No area attached: every request overflows.
    kq_PhysScratch_Get(16);
  }
  _exit(kReturned);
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

struct FatalCase {
  const char* mode;
  const char* message;  // the report up to the line of its place
};

TEST(PhysFatal, ErrorWithoutAHookShowsTheReportAndEndsTheProcess) {
  const FatalCase cases[] = {
      {"error", "13) \n.\\Source\\Common\\Physics\\kq_PhysMemory "},
      {"scratch", "Error = 6\n.\\Source\\Common\\Physics\\kq_PhysMemory "},
  };
  char exe[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameA(NULL, exe, sizeof exe));
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string command = std::string("\"") + exe + "\" --gtest_filter=PhysFatalChild.RaiseError";
    SetEnvironmentVariableA(kChildSwitch, c.mode);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    const BOOL started =
        CreateProcessA(exe, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableA(kChildSwitch, NULL);
    ASSERT_TRUE(started);

    HWND box = NULL;
    for (int i = 0; i < 300 && !box; ++i) {
      box = FindWindowA("#32770", "Physics Error");
      if (!box && WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    if (box != NULL) {
      Found found = {"", NULL};
      EnumChildWindows(box, CollectControls, reinterpret_cast<LPARAM>(&found));
      // Message boxes may show line breaks as CR LF.
      std::string text;
      for (char ch : found.text)
        if (ch != '\r') text += ch;
      EXPECT_EQ(0u, text.find(c.message)) << text;
      const std::string line = text.substr(std::string(c.message).size());
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(std::string::npos, line.find_first_not_of("0123456789")) << text;
      EXPECT_TRUE(found.ok != NULL);
      PostMessageA(box, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(found.ok));
    } else {
      ADD_FAILURE() << "no message box appeared";
      TerminateProcess(process.hProcess, 1);
    }

    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(static_cast<DWORD>(KQ_FATAL_EXIT_CODE), code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

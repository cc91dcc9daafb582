// The launcher end to end with the engine it hosts: the dialog opens while
// the engine runs on the hidden window, Start starts the game and the
// process ends cleanly with nothing written to the engine log; the same with
// "d3d8.dll" hidden from the launcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "kq_LauncherRun.h"
#include "kq_LauncherTestUtil.h"

using namespace launchertest;

namespace {

class LauncherEngine : public ::testing::Test {
protected:
  void SetUp() override {
    DeleteSettings();
    DeleteFileA("MOTHER.TXT");
  }
  void TearDown() override {
    SetEnvironmentVariableA("WINEDLLOVERRIDES",
                            saved_overrides_.empty() ? NULL : saved_overrides_.c_str());
    DeleteSettings();
  }

  // Children started from here no longer find "d3d8.dll".
  void HideDirect3D8() {
    char value[256] = "";
    if (GetEnvironmentVariableA("WINEDLLOVERRIDES", value, sizeof value) > 0)
      saved_overrides_ = value;
    SetEnvironmentVariableA("WINEDLLOVERRIDES", "d3d8=d;mscoree,mshtml=");
  }

  // Starts the launcher, clicks Start on its dialog and checks the game and
  // a clean end.
  static void StartFromTheDialog(const char* folder) {
    LauncherRun run(folder);
    ASSERT_TRUE(run.Start(""));
    HWND dialog = run.WaitForDialog(60);
    ASSERT_TRUE(dialog != NULL) << "no dialog";
    EXPECT_TRUE(run.HasWindowCaptioned("Texture Display"))
        << "the engine's hidden window is missing";

    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(run.WaitForExit(60)) << "the launcher did not end";
    const std::string record = run.GameRecord(20);
    EXPECT_NE(std::string::npos, RecordField(record, "exe").find("gamecore.exe")) << record;
    EXPECT_FALSE(FileExists("MOTHER.TXT")) << "the engine logged something";
  }

private:
  std::string saved_overrides_;
};

TEST_F(LauncherEngine, StartRunsTheEngineAroundTheDialogAndEndsCleanly) {
  StartFromTheDialog("engine run");
}

TEST_F(LauncherEngine, WithoutDirect3D8TheDialogStillWorks) {
  HideDirect3D8();
  StartFromTheDialog("engine run no d3d8");
}

}  // namespace

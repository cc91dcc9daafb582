// The launcher program itself: which path its start-up takes.
#include <gtest/gtest.h>

#include <windows.h>

#include "kq_LauncherRun.h"
#include "kq_LauncherTestUtil.h"

using namespace launchertest;

namespace {

// The tests share one settings key, so it is removed before and after each of them. A test stores
// the values it needs first and starts the launcher afterwards.
class LauncherProcess : public ::testing::Test {
protected:
  void SetUp() override { DeleteSettings(); }
  void TearDown() override { DeleteSettings(); }

  // The launcher shows its dialog (with the hidden host window beside it),
  // starts no game, and ends when the dialog is cancelled.
  static void ExpectDialogPath(LauncherRun& run) {
    HWND dialog = run.WaitForDialog(30);
    // A failed ASSERT leaves only this helper, not the test that called it, so the tests call it
    // as their last step.
    ASSERT_TRUE(dialog != NULL) << "no dialog";
    EXPECT_TRUE(run.HasWindowCaptioned("Texture Display")) << "no host window";
    // Posted, so the test does not wait on the dialog's handler; WaitForExit below does the
    // waiting.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(run.WaitForExit(30));
    // This waits out its full second when no record appears. The LauncherRun constructor deleted
    // any older record, so text here comes from this run.
    EXPECT_EQ("", run.GameRecord(1)) << "a game was started";
  }
};

TEST_F(LauncherProcess, DisplayOffStartsTheGameBesideTheLauncherAndEnds) {
  SetDword("LNC_Display", 0);
  LauncherRun run("run dir");
  ASSERT_TRUE(run.Start(""));
  EXPECT_TRUE(run.WaitForExit(30)) << "the launcher did not end";
  const std::string record = run.GameRecord(30);
  ASSERT_FALSE(record.empty()) << "the game was not started";
  EXPECT_EQ(run.Folder() + "gamecore.exe", RecordField(record, "exe"));
  // The recorded folder is expected without a trailing backslash, while Folder() has one.
  EXPECT_EQ(run.Folder(), RecordField(record, "cwd") + "\\");
  // A quoted program path followed by parameters would contain .exe, a quote and a blank, in that
  // order.
  EXPECT_EQ(std::string::npos, RecordField(record, "cmd").find(".exe\" "))
      << "no parameters: " << RecordField(record, "cmd");
}

TEST_F(LauncherProcess, GameSwitchShowsTheDialogEvenWithDisplayOff) {
  // A stored 0 alone starts the game at once, so a dialog here shows that the switch wins.
  SetDword("LNC_Display", 0);
  LauncherRun run("game run");
  ASSERT_TRUE(run.Start("-game"));
  ExpectDialogPath(run);
}

TEST_F(LauncherProcess, NoStoredDisplayValueShowsTheDialog) {
  LauncherRun run("plain run");
  ASSERT_TRUE(run.Start(""));
  ExpectDialogPath(run);
}

TEST_F(LauncherProcess, SafeModeDeletesTheSixDisplayValuesOnly) {
  // Every value exists beforehand, so both a deletion and a survival can be seen. The next two
  // lines then overwrite LNC_Display and INST_Lang.
  for (const char* name : kAllValues) SetDword(name, 1);
  SetDword("LNC_Display", 0);
  SetString("INST_Lang", "ENG");
  LauncherRun run("safe run");
  ASSERT_TRUE(run.Start("/SafeMode"));
  HWND dialog = run.WaitForDialog(30);
  ASSERT_TRUE(dialog != NULL) << "LNC_Display was not deleted before it was read";
  for (const char* name :
       {"LNC_Display", "GRP_Width", "GRP_Height", "GRP_Bits", "GRP_RefreshRate", "GRP_API"}) {
    EXPECT_FALSE(ValueExists(name)) << name;
  }
  for (const char* name : {"GRP_Windowed", "GRP_NoPreRender", "GRP_NoVSync", "ADV_UseShadows",
                           "ADV_UseParticles", "ADV_TextureSize"}) {
    // Reset on each pass, so a failed read cannot pass with the 1 of the value before.
    DWORD value = 0;
    EXPECT_TRUE(ReadDword(name, &value)) << name;
    EXPECT_EQ(1u, value) << name;
  }
  EXPECT_TRUE(ValueExists("INST_Lang"));
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(run.WaitForExit(30));
}

TEST_F(LauncherProcess, LanguageLibraryGivesTheDialogItsTexts) {
  // LauncherRun copies a library for TST but none for XYZ, so the second caption is the one shown
  // without a library.
  const std::pair<const char*, const char*> cases[] = {{"TST", "Testsprache"},
                                                       {"XYZ", "Corvane : Skarnfall"}};
  for (const auto& c : cases) {
    SetString("INST_Lang", c.first);
    // Each pass reuses the same folder. The destructor ends the process and closes its handles
    // before the next pass copies launcher.exe again.
    LauncherRun run("language run");
    ASSERT_TRUE(run.Start(""));
    HWND dialog = run.WaitForDialog(30);
    ASSERT_TRUE(dialog != NULL) << c.first;
    char caption[64] = "";
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(c.second, caption) << c.first;
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(run.WaitForExit(30));
  }
}

TEST_F(LauncherProcess, ReturnToGameStartsTheDebugGameBesideTheLauncher) {
  LauncherRun run("back run");
  ASSERT_TRUE(run.Start("-game -d"));
  HWND dialog = run.WaitForDialog(30);
  ASSERT_TRUE(dialog != NULL);
  HWND back = GetDlgItem(dialog, 5);
  char text[64] = "";
  GetWindowTextA(back, text, sizeof text);
  // The caption is checked before the click to show that the right control was found.
  EXPECT_STREQ("Return to Skarnfall", text);
  SendMessageA(back, BM_CLICK, 0, 0);
  EXPECT_TRUE(run.WaitForExit(30));
  const std::string record = run.GameRecord(30);
  EXPECT_EQ(run.Folder() + "gamecore_d.exe", RecordField(record, "exe"));
  EXPECT_EQ(run.Folder(), RecordField(record, "cwd") + "\\");
}

}  // namespace

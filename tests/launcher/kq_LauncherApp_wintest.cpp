// The launcher's start-up pieces in this process, against the registry of
// the test prefix: the settings key class, texts and the language library,
// the immediate game start and the hidden host window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "LauncherApp.h"
#include "LauncherCommandLineInfo.h"
#include "RegistryKey.h"
#include "kq_LauncherTestUtil.h"

using namespace launchertest;

namespace {

// The tests share state that outlives each of them: the registry values, the resource handle and
// the command line hook. The fixture resets it, so no test depends on the one before.
class LauncherStartup : public ::testing::Test {
protected:
  // Cleared here as well as in TearDown, because a run that was cut short can leave values behind
  // and some tests start from a missing key.
  void SetUp() override { DeleteSettings(); }
  // Runs even after a failed ASSERT has left the test early, so the hook and handle are restored
  // on that path too.
  void TearDown() override {
    DeleteSettings();
    AfxSetResourceHandle(NULL);
    CLauncherCommandLineInfo::s_pfnGetCommandLine = &GetCommandLineA;
  }
  // Constructed before SetUp deletes the settings, so its methods have to cope with a key that
  // vanishes and reappears during the object's life.
  CRegistryKey settings_{KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE};
};

TEST_F(LauncherStartup, DwordsOfAnotherTypeCountAsMissing) {
  // 77 is a marker: reading 0 afterwards proves that a failed GetDWORD overwrites the caller's
  // variable.
  DWORD value = 77;
  EXPECT_FALSE(settings_.GetDWORD("GRP_Width", &value)) << "no key yet";
  EXPECT_EQ(0u, value);

  SetString("GRP_Width", "1024");
  value = 77;
  EXPECT_FALSE(settings_.GetDWORD("GRP_Width", &value));
  EXPECT_EQ(0u, value);
  // Four bytes are exactly the size of a DWORD, so only the value's type can cause the refusal.
  const BYTE four[4] = {1, 2, 3, 4};
  SetRaw("GRP_Height", REG_BINARY, four, sizeof four);
  EXPECT_FALSE(settings_.GetDWORD("GRP_Height", &value));
  EXPECT_EQ(0u, value);

  SetDword("GRP_Bits", 16);
  EXPECT_TRUE(settings_.GetDWORD("GRP_Bits", &value));
  EXPECT_EQ(16u, value);
}

TEST_F(LauncherStartup, StringsMustBeStringsThatFitTheBuffer) {
  struct Case {
    const char* what;
    DWORD type;
    const char* data;
    // The byte count stored in the registry, independent of the text's own length: 3 bytes of
    // "DEUXX" store D, E and U with no terminator. 16 unterminated bytes fail because a 16-byte
    // buffer has no room for the added zero.
    DWORD size;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"15 characters", REG_SZ, "ABCDEFGHIJKLMNO", 16, true, "ABCDEFGHIJKLMNO"},
      {"16 characters", REG_SZ, "ABCDEFGHIJKLMNOP", 17, false, ""},
      {"16 bytes, no terminator", REG_SZ, "ABCDEFGHIJKLMNOP", 16, false, ""},
      {"5 bytes, no terminator", REG_SZ, "DEUXX", 3, true, "DEU"},
      {"empty", REG_SZ, "", 1, true, ""},
      {"a DWORD", REG_DWORD, "\x01\x00\x00\x00", 4, false, ""},
      {"expandable text", REG_EXPAND_SZ, "ENG", 4, false, ""},
  };
  for (const Case& c : cases) {
    SetRaw("INST_Lang", c.type, c.data, c.size);
    char buffer[16];
    // Filled with a non-zero byte so that a terminator found later was written by GetString and
    // was not there by chance.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c.ok, settings_.GetString("INST_Lang", buffer, sizeof buffer) != FALSE) << c.what;
    // Fatal, because the string comparison below would run past an unterminated buffer.
    ASSERT_TRUE(std::memchr(buffer, '\0', sizeof buffer) != NULL) << c.what << ": not terminated";
    EXPECT_STREQ(c.text, buffer) << c.what;
  }
}

TEST_F(LauncherStartup, SetCreatesTheKeyAndDeleteReportsWhatHappened) {
  EXPECT_FALSE(settings_.DeleteValue("GRP_API")) << "no key";
  ASSERT_TRUE(settings_.SetDWORD("GRP_API", 2));
  DWORD value = 0;
  EXPECT_TRUE(ReadDword("GRP_API", &value));
  EXPECT_EQ(2u, value);

  HKEY key = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key));
  char keyClass[32] = "";
  // On input the buffer size including room for the terminator; the call replaces it with the
  // length of the class name.
  DWORD classLength = sizeof keyClass;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, keyClass, &classLength, NULL, NULL, NULL, NULL,
                                            NULL, NULL, NULL, NULL, NULL));
  RegCloseKey(key);
  EXPECT_STREQ("DATA", keyClass);

  EXPECT_TRUE(settings_.DeleteValue("GRP_API"));
  EXPECT_FALSE(ValueExists("GRP_API"));
  EXPECT_FALSE(settings_.DeleteValue("GRP_API")) << "already gone";
}

TEST_F(LauncherStartup, InstallLanguageFallsBackToEnglish) {
  CLauncherApp app;
  EXPECT_STREQ("ENG", app.GetInstallLanguage()) << "missing";
  struct Case {
    DWORD type;
    const char* data;
    DWORD size;
    const char* language;
  };
  const Case cases[] = {
      {REG_SZ, "DEU", 4, "DEU"},
      {REG_SZ, "ABCDEFGHIJKLMNO", 16, "ABCDEFGHIJKLMNO"},
      {REG_SZ, "ABCDEFGHIJKLMNOP", 17, "ENG"},
      {REG_SZ, "ABCDEFGHIJKLMNOP", 16, "ENG"},
      {REG_DWORD, "\x01\x00\x00\x00", 4, "ENG"},
      {REG_SZ, "", 1, "ENG"},
      {REG_SZ, "..\\..\\evil", 11, "ENG"},
      {REG_SZ, "C:\\x", 5, "ENG"},
  };
  // One app object serves all cases, so GetInstallLanguage has to read the registry afresh on each
  // call. Text that is too long, empty, of another type or shaped like a path gives "ENG".
  for (const Case& c : cases) {
    SetRaw("INST_Lang", c.type, c.data, c.size);
    EXPECT_STREQ(c.language, app.GetInstallLanguage()) << c.data;
  }
}

TEST_F(LauncherStartup, TextsComeFromTheResourceModule) {
  EXPECT_STREQ("1.00", GetVersionString());

  // Mapped as a data file: its resources can be read, but none of its code runs in the test
  // process.
  HMODULE own =
      LoadLibraryExA((ProgramFolder() + "launcher.exe").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(own != NULL);
  AfxSetResourceHandle(own);
  EXPECT_STREQ("Corvane : Skarnfall", LoadResString(110));
  EXPECT_STREQ("Disable V-Sync", LoadResString(134));
  EXPECT_STREQ("???", LoadResString(9999));

  HMODULE test =
      LoadLibraryExA((ProgramFolder() + "Lang\\TST.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(test != NULL);
  AfxSetResourceHandle(test);
  EXPECT_STREQ("Testsprache", LoadResString(110));
  EXPECT_STREQ("???", LoadResString(134)) << "the test library lacks it";
  // The handle is cleared before the libraries are freed, or it would point at an unloaded module.
  AfxSetResourceHandle(NULL);
  FreeLibrary(test);
  FreeLibrary(own);
}

TEST_F(LauncherStartup, LanguageLibraryBecomesTheResourceModule) {
  CLauncherApp app;
  // The test program's folder holds Lang\TST.dll; its working folder does not.
  ASSERT_FALSE(FileExists("Lang\\TST.dll"));

  SetString("INST_Lang", "TST");
  EXPECT_TRUE(app.LoadLanguageLibrary());
  EXPECT_NE(GetModuleHandleA(NULL), AfxGetResourceHandle());
  // A lookup by full path finds the module only if it was loaded from the program's folder, which
  // the working folder could not have supplied.
  EXPECT_EQ(GetModuleHandleA((ProgramFolder() + "Lang\\TST.dll").c_str()), AfxGetResourceHandle());
  EXPECT_STREQ("Testsprache", LoadResString(110));

  // Drops the first library, so that the check below cannot pass or fail because of it.
  AfxSetResourceHandle(NULL);
  SetString("INST_Lang", "NONE");
  EXPECT_TRUE(app.LoadLanguageLibrary());
  EXPECT_EQ(GetModuleHandleA(NULL), AfxGetResourceHandle()) << "an absent library changes nothing";
}

int g_windowsCreated = 0;

// The system calls this for each window about to be created on the hooked thread, hidden ones
// included. The next hook's answer is passed on, since a non-zero result would forbid the window.
LRESULT CALLBACK CountCreations(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) ++g_windowsCreated;
  return CallNextHookEx(NULL, code, wParam, lParam);
}

// Replaces the test program's own command line, whose arguments would otherwise be parsed. The
// buffer is static because the pointer is used after the return.
LPSTR WINAPI NoSwitches() {
  static char line[] = "\"C:\\Some Folder\\launcher.exe\"";
  return line;
}

TEST_F(LauncherStartup, DisplayOffStartsTheGameWithoutAnyWindow) {
  const std::string record = ProgramFolder() + "started.txt";
  // A record left by an earlier start would satisfy the wait below at once.
  DeleteFileA(record.c_str());
  SetDword("LNC_Display", 0);
  CLauncherCommandLineInfo::s_pfnGetCommandLine = &NoSwitches;

  g_windowsCreated = 0;
  HHOOK hook = SetWindowsHookExA(WH_CBT, &CountCreations, NULL, GetCurrentThreadId());
  ASSERT_TRUE(hook != NULL);
  {
    // The inner scope destroys the app while the hook is still installed, so windows made during
    // destruction count too.
    CLauncherApp app;
    EXPECT_FALSE(app.InitInstance());
  }
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(0, g_windowsCreated);

  const std::string started = WaitForFile(record, 30);
  ASSERT_FALSE(started.empty()) << "the game was not started";
  EXPECT_EQ(ProgramFolder() + "gamecore.exe", RecordField(started, "exe"));
  // The current directory comes without a trailing backslash, the program folder with one.
  EXPECT_EQ(ProgramFolder(), RecordField(started, "cwd") + "\\");
  DeleteFileA(record.c_str());
}

TEST_F(LauncherStartup, HostWindowIsHiddenAndPostsQuitWhenDestroyed) {
  CLauncherApp app;
  app.CreateEngineHost();
  HWND window = FindWindowA("#32770", "Texture Display");
  ASSERT_TRUE(window != NULL);
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(window, NULL));
  // The two clip styles are masked out because the window manager can add WS_CLIPSIBLINGS to a
  // popup by itself.
  EXPECT_EQ(static_cast<LONG>(WS_POPUP),
            GetWindowLongA(window, GWL_STYLE) & ~(WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  EXPECT_FALSE(IsWindowVisible(window));
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(1, rect.right - rect.left);
  EXPECT_EQ(1, rect.bottom - rect.top);

  MSG msg;
  // Empties the queue first, so a WM_QUIT found after DestroyWindow can only come from the
  // destruction. Removing it in the second loop also keeps it from ending the message loop of a
  // later test.
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    ASSERT_NE(static_cast<UINT>(WM_QUIT), msg.message) << "quit before the window went";
  }
  ASSERT_TRUE(DestroyWindow(window));
  bool quit = false;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) quit = true;
  }
  EXPECT_TRUE(quit);
}

}  // namespace

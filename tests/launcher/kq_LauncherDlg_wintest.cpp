// The main dialog, its pages and the About box, run modally in this process
// and worked with window messages from a timer inside the modal loop; the
// registry and the game stand-in's record show what came of it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AdvancedTab.h"
#include "GraphicsTab.h"
#include "LauncherApp.h"
#include "LauncherCommandLineInfo.h"
#include "LauncherDlg.h"
#include "kq_LauncherTestUtil.h"
#include "resource.h"

using namespace launchertest;

namespace {

// ---------------------------------------------------------------------------
// Fakes and probes

std::vector<ReportedMode> g_modes;

// Takes the place of EnumDisplaySettingsA and ignores the device name. FALSE past the last entry
// ends the enumeration, so an empty g_modes means a machine with no modes. The vector is read at
// call time, so a test may replace it until the dialog opens.
BOOL WINAPI FakeDisplaySettings(LPCSTR, DWORD index, DEVMODEA* mode) {
  if (index >= g_modes.size()) return FALSE;
  mode->dmPelsWidth = static_cast<DWORD>(g_modes[index].width);
  mode->dmPelsHeight = static_cast<DWORD>(g_modes[index].height);
  mode->dmBitsPerPel = static_cast<DWORD>(g_modes[index].bits);
  mode->dmDisplayFrequency = static_cast<DWORD>(g_modes[index].refreshRate);
  return TRUE;
}

// The machine of the tests: 32-bit sizes 800x600, 1024x600, 1024x768 (60, 75
// and 85 Hz) and 1280x1024 (60, 75 Hz); 16 bits only at 1024x768.
const std::vector<ReportedMode> kMachineModes = {
    {1024, 768, 32, 60}, {1024, 768, 32, 75},  {1024, 768, 32, 85},  {800, 600, 32, 60},
    {1024, 600, 32, 60}, {1280, 1024, 32, 60}, {1280, 1024, 32, 75}, {640, 480, 32, 60},
    {1024, 768, 8, 60},  {1024, 768, 16, 60},
};

// Filled by SetSwitches and handed out by TestCommandLine as a pointer, so the switches have to be
// set before the dialog runs.
char g_commandLine[512];

LPSTR WINAPI TestCommandLine() { return g_commandLine; }

// Opens the base's page pointers to the tests and looks up controls by id. The windows exist only
// while the dialog runs, so these members belong inside script steps.
class TestDlg : public CLauncherDlg {
public:
  using CLauncherDlg::m_pAdvancedTab;
  using CLauncherDlg::m_pGraphicsTab;
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // The page's controls are children of the page window; GetDlgItem on the dialog itself would not
  // find them.
  HWND GraphicsItem(int id) const { return ::GetDlgItem(m_pGraphicsTab->m_hWnd, id); }
  HWND AdvancedItem(int id) const { return ::GetDlgItem(m_pAdvancedTab->m_hWnd, id); }
};

// Gives "" for a missing window or an empty text, and cuts anything beyond 255 characters.
std::string Text(HWND window) {
  char text[256] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// IsWindowVisible also looks at the parents, so a control on a hidden page counts as hidden.
bool Visible(HWND window) { return IsWindowVisible(window) != FALSE; }

// The message is sent, so the button's handler has finished when this returns. After a closing
// button the modal loop ends once the step is over.
void Click(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }

bool Checked(HWND box) { return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Moves a track bar with the keyboard, as a player does; the bar tells its
// page through WM_HSCROLL.
void PressKey(HWND window, WPARAM key) {
  SendMessageA(window, WM_KEYDOWN, key, 0);
  SendMessageA(window, WM_KEYUP, key, 0);
}

// CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a player's choice would cause
// is sent by hand.
void ChooseItem(HWND page, int id, int item) {
  HWND combo = GetDlgItem(page, id);
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

// Reads the numbers attached to the items, not their texts: -1 goes with "Default", 0 with "Max",
// and the others are rates in Hz.
std::vector<int> ComboData(HWND combo) {
  std::vector<int> data;
  const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    data.push_back(static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, i, 0)));
  return data;
}

std::string ComboText(HWND combo, int item) {
  char text[128] = "";
  SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text));
  return text;
}

int Selected(HWND combo) { return static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0)); }
int SliderPos(HWND slider) { return static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0)); }
// The highest position, one less than the number of sizes: four sizes give 3.
int SliderMax(HWND slider) { return static_cast<int>(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0)); }

// Writes the window as the screen shows it to <build>/screenshots/<name>.bmp.
void SaveScreenshot(HWND window, const char* name) {
  const char* build = std::getenv("KQ_BUILD_DIR");
  // Without the variable no picture is taken, and the test's own checks still run.
  if (build == NULL) return;
  std::string folder = std::string("Z:") + build + "/screenshots";
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  // Fails when the folder is already there, which does not matter, so the result is ignored.
  CreateDirectoryA(folder.c_str(), NULL);
  // The picture is copied from the screen, so a window lying on top would end up in it. Topmost is
  // taken back at the end.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  // Repaints the window and its children at once; the flush and the pause then give the result
  // time to reach the screen.
  RedrawWindow(window, NULL, NULL,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  GdiFlush();
  Sleep(200);
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(NULL);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A positive height makes a bottom-up bitmap, the row order a BMP file uses, so the bits can be
  // written as they are.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = NULL;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch drawing calls. Without the flush the direct read of the bits below could come
  // before the copy is done.
  GdiFlush();
  // BMP rows are padded to a multiple of four bytes: a width of 401 needs 1203 bytes, and (1203 +
  // 3) & ~3 gives 1204.
  const DWORD rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
  BITMAPFILEHEADER file = {};
  // The letters "BM" in little-endian order, the signature of a BMP file.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + imageBytes;
  info.bmiHeader.biSizeImage = imageBytes;
  if (FILE* out = std::fopen((folder + "\\" + name + ".bmp").c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
    // Has to happen before DeleteObject, which frees the memory behind the bits.
    std::fwrite(bits, 1, imageBytes, out);
    std::fclose(out);
  }
  // A bitmap cannot be deleted properly while it is selected into a device context, so the old one
  // goes back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ---------------------------------------------------------------------------
// Running the dialog with a script

typedef std::function<void()> Step;
// The script and its progress are globals because a timer callback receives no pointer of the
// caller's. Run resets them for each dialog.
std::vector<Step> g_steps;
size_t g_nextStep = 0;
int g_idleTicks = 0;
CDialog* g_running = NULL;

// Runs one step per timer tick, so messages posted by a step are handled before the next one. Once
// the script is used up it counts idle ticks, and on the 101st, after about three seconds at 30 ms
// each, it reports a failure and closes the dialog so that the test run cannot hang.
void CALLBACK RunNextStep(HWND, UINT, UINT_PTR, DWORD) {
  if (g_nextStep < g_steps.size()) {
    // Taken first: a step may run a nested modal loop that ticks again.
    const Step step = g_steps[g_nextStep++];
    step();
  } else if (++g_idleTicks > 100 && g_running != NULL) {
    ADD_FAILURE() << "the script ended with the dialog still open";
    g_running->EndDialog(-2);
  }
}

// Each test stores values and switches, hands Run a script that works the dialog, and then checks
// the registry and the record of the started game. The dialog is a member, so a test prepares its
// world before calling Run, not before the object exists.
class LauncherDialog : public ::testing::Test {
protected:
  void SetUp() override {
    DeleteSettings();
    DeleteFileA(Record().c_str());
    // A fresh copy for each test, since a test may replace the list.
    g_modes = kMachineModes;
    CGraphicsTab::s_pfnEnumDisplaySettings = &FakeDisplaySettings;
    CLauncherCommandLineInfo::s_pfnGetCommandLine = &TestCommandLine;
    SetSwitches("");
    // A fatal failure in SetUp skips the test body, so no dialog is opened without its resources.
    ASSERT_TRUE(resources_.module != NULL);
    InitCommonControls();
  }
  void TearDown() override {
    // The hooks are static members that outlive the fixture, so the real system functions are put
    // back.
    CGraphicsTab::s_pfnEnumDisplaySettings = &EnumDisplaySettingsA;
    CLauncherCommandLineInfo::s_pfnGetCommandLine = &GetCommandLineA;
    DeleteSettings();
    DeleteFileA(Record().c_str());
  }

  // The quoted program path comes first, as in a real command line, and the spaces in it are part
  // of the check. Text beyond the buffer is cut off.
  static void SetSwitches(const char* switches) {
    std::snprintf(g_commandLine, sizeof g_commandLine, "\"C:\\Some Folder\\launcher.exe\" %s",
                  switches);
  }
  static std::string Record() { return ProgramFolder() + "started.txt"; }
  // The game the dialog started ("" when none).
  static std::string StartedGame(int seconds) {
    // Waits up to the given time for the record. Tests that expect no game pass one second, which
    // is also what each of them costs.
    const std::string record = WaitForFile(Record(), seconds);
    const std::string exe = RecordField(record, "exe");
    // Keeps the part after the last backslash, so C:\dir\gamecore.exe becomes gamecore.exe.
    return exe.empty() ? exe : exe.substr(exe.rfind('\\') + 1);
  }

  // Opens the dialog modally, lets the timer play the steps inside its message loop, and returns
  // the dialog's result. Steps may capture the test's locals by reference, because this does not
  // return before the dialog has closed.
  INT_PTR Run(const std::vector<Step>& steps) {
    g_steps = steps;
    g_nextStep = 0;
    g_idleTicks = 0;
    g_running = &dlg_;
    app_.m_pMainWnd = &dlg_;
    // A timer without a window is dispatched by whichever message loop is running, so it also
    // ticks inside a nested modal dialog. The system picks the id, which KillTimer needs.
    const UINT_PTR timer = SetTimer(NULL, 0, 30, &RunNextStep);
    const INT_PTR result = dlg_.DoModal();
    KillTimer(NULL, timer);
    g_running = NULL;
    // The dialog member is destroyed before the app member, so the pointer is not left in place.
    app_.m_pMainWnd = NULL;
    // Catches a dialog that closed too early, when the checks in the remaining steps would have
    // been silently skipped.
    EXPECT_EQ(g_steps.size(), g_nextStep) << "the dialog closed before the script ended";
    return result;
  }

  // The two faces are opposites: the main buttons against the tabs and Back. The check box shows
  // on both, the button frame on neither.
  void ExpectMainFace(bool main) {
    for (int id : {IDOK, IDC_OPTIONS, IDCANCEL}) EXPECT_EQ(main, Visible(dlg_.Item(id))) << id;
    EXPECT_EQ(!main, Visible(dlg_.Item(IDC_TAB)));
    EXPECT_EQ(!main, Visible(dlg_.Item(IDC_BACK)));
    EXPECT_TRUE(Visible(dlg_.Item(IDC_SHOW_AT_START)));
    EXPECT_FALSE(Visible(dlg_.Item(IDC_BUTTON_FRAME)));
  }

  // The launcher's own resources serve, from before the dialog object is
  // made (it loads its icon) until after it is gone.
  struct Resources {
    HMODULE module;
    Resources() {
      module = LoadLibraryExA((ProgramFolder() + "launcher.exe").c_str(), NULL,
                              LOAD_LIBRARY_AS_DATAFILE);
      AfxSetResourceHandle(module);
    }
    // The handle is cleared before the module goes, so nothing can look up resources in an
    // unloaded file.
    ~Resources() {
      AfxSetResourceHandle(NULL);
      FreeLibrary(module);
    }
  };
  // Declared first on purpose: members are built in this order and destroyed in reverse, which
  // puts the dialog's whole life inside that of the resources. Moving it below the dialog would
  // break that.
  Resources resources_;
  CWinApp app_;
  TestDlg dlg_;
};

// ---------------------------------------------------------------------------
// Faces, buttons and saving

TEST_F(LauncherDialog, FacesSwitchAndNothingChangedSavesNothing) {
  const INT_PTR result = Run({
      [&] {
        ExpectMainFace(true);
        EXPECT_EQ("Corvane : Skarnfall", Text(dlg_.m_hWnd));
        EXPECT_EQ("Version : 1.00", Text(dlg_.Item(IDC_VERSION)));
        EXPECT_EQ("Start Skarnfall", Text(dlg_.Item(IDOK)));
        EXPECT_EQ("Back", Text(dlg_.Item(IDC_BACK)));
        EXPECT_EQ("Show this dialog when starting Skarnfall", Text(dlg_.Item(IDC_SHOW_AT_START)));
        EXPECT_TRUE(Checked(dlg_.Item(IDC_SHOW_AT_START))) << "no LNC_Display: shown";
        SaveScreenshot(dlg_.m_hWnd, "launcher_main");
        Click(dlg_.Item(IDC_OPTIONS));
      },
      [&] {
        ExpectMainFace(false);
        EXPECT_TRUE(Visible(dlg_.m_pGraphicsTab->m_hWnd));
        EXPECT_FALSE(Visible(dlg_.m_pAdvancedTab->m_hWnd));
        SaveScreenshot(dlg_.m_hWnd, "launcher_graphics");
        Click(dlg_.Item(IDC_BACK));
      },
      [&] {
        ExpectMainFace(true);
        Click(dlg_.Item(IDOK));
      },
  });
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ("gamecore.exe", StartedGame(30));
  HKEY key = NULL;
  // SetUp removed the settings, so a missing key shows that no value at all was written, not even
  // one equal to its default.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key))
      << "a value was written although nothing changed";
}

// Two clicks bring the box back to its stored state but still count as a change, so 0 is written
// again. The advanced values are saved along with it, while the untouched Graphics page writes
// none of its own.
TEST_F(LauncherDialog, CheckBoxClickedTwiceThenExitSavesItAndTheAdvancedValues) {
  SetDword("LNC_Display", 0);
  const INT_PTR result = Run({
      [&] {
        EXPECT_FALSE(Checked(dlg_.Item(IDC_SHOW_AT_START)));
        Click(dlg_.Item(IDC_SHOW_AT_START));
        Click(dlg_.Item(IDC_SHOW_AT_START));
        Click(dlg_.Item(IDCANCEL));
      },
  });
  EXPECT_EQ(IDCANCEL, result);
  DWORD value = 99;
  EXPECT_TRUE(ReadDword("LNC_Display", &value));
  EXPECT_EQ(0u, value);
  for (const char* name : {"GRP_NoPreRender", "GRP_NoVSync", "ADV_UseShadows", "ADV_UseParticles",
                           "ADV_TextureSize"}) {
    EXPECT_TRUE(ValueExists(name)) << name;
  }
  for (const char* name :
       {"GRP_Width", "GRP_Height", "GRP_Bits", "GRP_RefreshRate", "GRP_API", "GRP_Windowed"}) {
    EXPECT_FALSE(ValueExists(name)) << name;
  }
  EXPECT_EQ("", StartedGame(1));
}

TEST_F(LauncherDialog, ChangeOnOptionsThenBackThenExitSavesTheChange) {
  const INT_PTR result = Run({
      [&] { Click(dlg_.Item(IDC_OPTIONS)); },
      [&] { PressKey(dlg_.GraphicsItem(IDC_RESOLUTION), VK_END); },
      [&] { Click(dlg_.Item(IDC_BACK)); },
      [&] { Click(dlg_.Item(IDCANCEL)); },
  });
  EXPECT_EQ(IDCANCEL, result);
  DWORD width = 0;
  EXPECT_TRUE(ReadDword("GRP_Width", &width));
  EXPECT_EQ(1280u, width);
  // Only the page changed, so the check box's value is not written.
  EXPECT_FALSE(ValueExists("LNC_Display"));
  EXPECT_EQ("", StartedGame(1));
}

TEST_F(LauncherDialog, DebugSwitchStartsTheDebugGame) {
  SetSwitches("-d");
  EXPECT_EQ(IDOK, Run({[&] { Click(dlg_.Item(IDOK)); }}));
  EXPECT_EQ("gamecore_d.exe", StartedGame(30));
}

// How the player closes the dialog without Start or Exit.
enum class Closer { kEscape, kCloseBox };

// Runs the same test once for each way of closing; both have to end like Exit.
class DialogClosedAsExit : public LauncherDialog, public ::testing::WithParamInterface<Closer> {};

TEST_P(DialogClosedAsExit, SavesTheChangeAndStartsNothing) {
  const INT_PTR result = Run({
      [&] { Click(dlg_.Item(IDC_SHOW_AT_START)); },
      [&] {
        if (GetParam() == Closer::kEscape) {
          // Posted, not sent: the dialog recognises Escape while taking messages from its queue,
          // and a sent key would go straight to the button.
          PostMessageA(dlg_.Item(IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
        } else {
          PostMessageA(dlg_.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
      },
  });
  EXPECT_EQ(IDCANCEL, result);
  DWORD value = 99;
  EXPECT_TRUE(ReadDword("LNC_Display", &value)) << "closing saves like Exit";
  // With nothing stored the box starts checked, so the single click leaves it off.
  EXPECT_EQ(0u, value);
  EXPECT_EQ("", StartedGame(1));
}

INSTANTIATE_TEST_SUITE_P(Closers, DialogClosedAsExit,
                         ::testing::Values(Closer::kEscape, Closer::kCloseBox));

// The lower-case "advanced" finds the Advanced tab, so the name is matched without regard to case.
// With -game the dialog skips the main face, and Back takes over the role of Start, which is why
// the result is IDOK.
TEST_F(LauncherDialog, StartedByTheGameOpensOnOptionsAndBackStarts) {
  // A value is read only when another switch follows it.
  SetSwitches("-page advanced -game");
  const INT_PTR result = Run({
      [&] {
        ExpectMainFace(false);
        EXPECT_TRUE(Visible(dlg_.m_pAdvancedTab->m_hWnd));
        EXPECT_FALSE(Visible(dlg_.m_pGraphicsTab->m_hWnd));
        EXPECT_EQ(1, TabCtrl_GetCurSel(dlg_.Item(IDC_TAB)));
        EXPECT_EQ("Return to Skarnfall", Text(dlg_.Item(IDC_BACK)));
        SaveScreenshot(dlg_.m_hWnd, "launcher_advanced");
        Click(dlg_.Item(IDC_BACK));
      },
  });
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ("gamecore.exe", StartedGame(30));
}

TEST_F(LauncherDialog, PageSwitchNamingNoTabKeepsTheFirst) {
  // "Sound" matches no tab, so the dialog opens on page 0 as if the switch were absent.
  SetSwitches("-page Sound -game");
  Run({
      [&] {
        EXPECT_TRUE(Visible(dlg_.m_pGraphicsTab->m_hWnd));
        EXPECT_EQ(0, TabCtrl_GetCurSel(dlg_.Item(IDC_TAB)));
        Click(dlg_.Item(IDCANCEL));
      },
  });
}

TEST_F(LauncherDialog, TabClicksSwitchPagesOnlyOnATab) {
  SetSwitches("-game");
  Run({
      [&] {
        HWND tab = dlg_.Item(IDC_TAB);
        RECT item;
        TabCtrl_GetItemRect(tab, 1, &item);
        // The middle of the second tab, in the tab control's own coordinates, so the test does not
        // depend on font or tab width.
        const LPARAM onSecond =
            MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        SendMessageA(tab, WM_LBUTTONDOWN, MK_LBUTTON, onSecond);
        SendMessageA(tab, WM_LBUTTONUP, 0, onSecond);
        EXPECT_TRUE(Visible(dlg_.m_pAdvancedTab->m_hWnd));
        EXPECT_FALSE(Visible(dlg_.m_pGraphicsTab->m_hWnd));

        RECT client;
        GetClientRect(tab, &client);
        // Three pixels from the right edge at the height of the tabs, to the right of the last
        // one. The page shown before has to stay.
        const LPARAM offTabs = MAKELPARAM(client.right - 3, (item.top + item.bottom) / 2);
        SendMessageA(tab, WM_LBUTTONDOWN, MK_LBUTTON, offTabs);
        SendMessageA(tab, WM_LBUTTONUP, 0, offTabs);
        EXPECT_TRUE(Visible(dlg_.m_pAdvancedTab->m_hWnd))
            << "a click beside the tabs switched the page";
        Click(dlg_.Item(IDCANCEL));
      },
  });
}

TEST_F(LauncherDialog, EnterAndEscapeOnAPageCloseNothing) {
  SetSwitches("-game");
  Run({
      [&] {
        SetFocus(dlg_.GraphicsItem(IDC_WINDOWED));
        // Posted so that the keys pass through the dialog's keyboard handling. Timer ticks come
        // only when no posted message is waiting, so both keys have been handled by the next step;
        // the empty step adds one more round before the check.
        PostMessageA(dlg_.GraphicsItem(IDC_WINDOWED), WM_KEYDOWN, VK_RETURN, 0);
        PostMessageA(dlg_.GraphicsItem(IDC_WINDOWED), WM_KEYDOWN, VK_ESCAPE, 0);
      },
      [&] {},
      [&] {
        EXPECT_TRUE(IsWindow(dlg_.m_hWnd) && Visible(dlg_.m_hWnd));
        Click(dlg_.Item(IDCANCEL));
      },
  });
  EXPECT_EQ("", StartedGame(1));
}

TEST_F(LauncherDialog, AboutBoxFromTheSystemMenuAndTheIcon) {
  // Lives outside the script because one step finds the box and the next checks that it is gone.
  HWND about = NULL;
  Run({
      [&] {
        const LRESULT big = SendMessageA(dlg_.m_hWnd, WM_GETICON, ICON_BIG, 0);
        EXPECT_NE(0, big);
        // The same icon serves both sizes, and the drag icon below has to be that one too.
        EXPECT_EQ(big, SendMessageA(dlg_.m_hWnd, WM_GETICON, ICON_SMALL, 0));
        EXPECT_EQ(big, SendMessageA(dlg_.m_hWnd, WM_QUERYDRAGICON, 0, 0))
            << "the handler's answer is the result";
        char text[128] = "";
        // With FALSE the call returns the window's current system menu, including the added entry,
        // and does not reset it.
        EXPECT_GT(GetMenuStringA(GetSystemMenu(dlg_.m_hWnd, FALSE), IDM_ABOUTBOX, text, sizeof text,
                                 MF_BYCOMMAND),
                  0);
        EXPECT_STREQ("About Corvane : Skarnfall...", text);
        // Runs the About box's own modal loop; the next steps tick inside it.
        SendMessageA(dlg_.m_hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      },
      [&] {
        // This step runs while the first is still waiting in its SendMessage, so the active window
        // is the About box. Clicking OK ends the inner loop and lets the first step return.
        about = GetActiveWindow();
        ASSERT_NE(dlg_.m_hWnd, about);
        EXPECT_EQ("About Corvane : Skarnfall...", Text(about));
        EXPECT_EQ("Version : 1.00", Text(GetDlgItem(about, IDC_VERSION)));
        EXPECT_EQ("Published by Brevant", Text(GetDlgItem(about, IDC_PUBLISHER)));
        EXPECT_FALSE(IsWindowEnabled(dlg_.m_hWnd)) << "the About box is modal";
        Click(GetDlgItem(about, IDOK));
      },
      [&] {
        EXPECT_FALSE(IsWindow(about));
        // Checks that the dialog is usable again; a disabled window would ignore the player after
        // the box has closed.
        EXPECT_TRUE(IsWindowEnabled(dlg_.m_hWnd));
        Click(dlg_.Item(IDCANCEL));
      },
  });
}

// ---------------------------------------------------------------------------
// Graphics page

struct StoredModeCase {
  // The first row holds what is stored in the registry; the rest is what the page should then
  // show. pos is an index into the sizes of the stored depth, selected an index into rates.
  DWORD width, height, bits, rate;
  int pos;
  const char* text;
  std::vector<int> rates;
  int selected;
};

class GraphicsPageLoad : public LauncherDialog,
                         public ::testing::WithParamInterface<StoredModeCase> {};

TEST_P(GraphicsPageLoad, SelectsTheStoredOrNearestModeAndRate) {
  const StoredModeCase& c = GetParam();
  SetDword("GRP_Width", c.width);
  SetDword("GRP_Height", c.height);
  SetDword("GRP_Bits", c.bits);
  SetDword("GRP_RefreshRate", c.rate);
  Run({[&] {
    HWND page = dlg_.m_pGraphicsTab->m_hWnd;
    // The controls can be read although the page is hidden, so the script need not open Options.
    EXPECT_EQ(c.pos, SliderPos(GetDlgItem(page, IDC_RESOLUTION)));
    EXPECT_EQ(c.text, Text(GetDlgItem(page, IDC_RESOLUTION_TEXT)));
    EXPECT_EQ(c.rates, ComboData(GetDlgItem(page, IDC_REFRESH)));
    EXPECT_EQ(c.selected, Selected(GetDlgItem(page, IDC_REFRESH)));
    // 16 selects the first colour item and everything else the second, including the stored 24.
    EXPECT_EQ(c.bits == 16 ? 0 : 1, Selected(GetDlgItem(page, IDC_COLOUR)));
    Click(dlg_.Item(IDCANCEL));
  }});
}

// The 32-bit sizes sort as 800x600, 1024x600, 1024x768, 1280x1024, so 1024x768 is position 2; at
// 16 bits it is the only size and so position 0. A stored 0xFFFFFFFF is -1 as a signed number and
// selects "Default". 72 Hz goes to 75, and 80 Hz, midway between 75 and 85, goes to 75 as well.
INSTANTIATE_TEST_SUITE_P(
    StoredModes, GraphicsPageLoad,
    ::testing::Values(
        StoredModeCase{1024, 768, 32, 72, 2, "1024 by 768 pixels", {-1, 60, 75, 85, 0}, 2},
        StoredModeCase{1024, 768, 32, 80, 2, "1024 by 768 pixels", {-1, 60, 75, 85, 0}, 2},
        StoredModeCase{1024, 768, 32, 0, 2, "1024 by 768 pixels", {-1, 60, 75, 85, 0}, 4},
        StoredModeCase{1000, 700, 32, 0xFFFFFFFF, 2, "1024 by 768 pixels", {-1, 60, 75, 85, 0}, 0},
        StoredModeCase{800, 600, 32, 85, 0, "800 by 600 pixels", {-1}, 0},
        StoredModeCase{1024, 768, 16, 60, 0, "1024 by 768 pixels", {-1}, 0},
        // No 24-bit list: the choice made at dialog start (1024x768, 32 bits) stays.
        StoredModeCase{800, 600, 24, 75, 2, "1024 by 768 pixels", {-1, 60, 75, 85, 0}, 2}));

TEST_F(LauncherDialog, GraphicsPageMissingValuesAndLabels) {
  // One missing value discards the other two: the stored 800x600 is not used without a depth.
  SetDword("GRP_Width", 800);
  SetDword("GRP_Height", 600);  // no GRP_Bits: 1024x768x32 is used
  Run({[&] {
    HWND page = dlg_.m_pGraphicsTab->m_hWnd;
    EXPECT_EQ("1024 by 768 pixels", Text(GetDlgItem(page, IDC_RESOLUTION_TEXT)));
    EXPECT_EQ(3, SliderMax(GetDlgItem(page, IDC_RESOLUTION))) << "four 32-bit sizes";
    HWND refresh = GetDlgItem(page, IDC_REFRESH);
    EXPECT_EQ("Default", ComboText(refresh, 0));
    EXPECT_EQ("75 Hz", ComboText(refresh, 2));
    EXPECT_EQ("Max", ComboText(refresh, 4));
    EXPECT_EQ(0, Selected(refresh));
    EXPECT_EQ("Medium (16 bit)", ComboText(GetDlgItem(page, IDC_COLOUR), 0));
    EXPECT_EQ("Highest (32 bit)", ComboText(GetDlgItem(page, IDC_COLOUR), 1));
    EXPECT_TRUE(Checked(GetDlgItem(page, IDC_API_AUTO)));
    // The automatic choice is selected even though its button is hidden, so the button's state
    // still counts when the page is read.
    EXPECT_FALSE(Visible(GetDlgItem(page, IDC_API_AUTO)));
    EXPECT_FALSE(Checked(GetDlgItem(page, IDC_WINDOWED)));
    EXPECT_EQ("Run Skarnfall in a window", Text(GetDlgItem(page, IDC_WINDOWED)));
    Click(dlg_.Item(IDOK));
  }});
  EXPECT_FALSE(ValueExists("GRP_Bits")) << "loading alone modifies nothing";
}

TEST_F(LauncherDialog, MovingTheSliderRebuildsRatesAndSavesTheSixValues) {
  SetDword("GRP_Width", 1024);
  SetDword("GRP_Height", 768);
  SetDword("GRP_Bits", 32);
  SetDword("GRP_RefreshRate", 85);
  SetDword("GRP_API", 2);
  SetDword("GRP_Windowed", 2);  // any non-zero value is on
  SetSwitches("-game");
  // One key press moves from 1024x768 to 1280x1024, which has no 85 Hz. The rate list is rebuilt
  // as -1, 60, 75, 0, and the choice moves to 75, item 2.
  Run({
      [&] {
        HWND page = dlg_.m_pGraphicsTab->m_hWnd;
        EXPECT_TRUE(Checked(GetDlgItem(page, IDC_WINDOWED)));
        EXPECT_TRUE(Checked(GetDlgItem(page, IDC_API_OPENGL)));
        // Filling the controls while loading must not count as a change, or each visit would save.
        EXPECT_EQ(0, dlg_.m_pGraphicsTab->IsModified());
        PressKey(GetDlgItem(page, IDC_RESOLUTION), VK_RIGHT);
        EXPECT_NE(0, dlg_.m_pGraphicsTab->IsModified());
        EXPECT_EQ("1280 by 1024 pixels", Text(GetDlgItem(page, IDC_RESOLUTION_TEXT)));
        HWND refresh = GetDlgItem(page, IDC_REFRESH);
        EXPECT_EQ((std::vector<int>{-1, 60, 75, 0}), ComboData(refresh));
        EXPECT_EQ(2, Selected(refresh)) << "85 Hz moves to the nearest rate";
        Click(dlg_.Item(IDCANCEL));
      },
  });
  const std::pair<const char*, DWORD> expected[] = {{"GRP_Width", 1280}, {"GRP_Height", 1024},
                                                    {"GRP_Bits", 32},    {"GRP_RefreshRate", 75},
                                                    {"GRP_API", 2},      {"GRP_Windowed", 1}};
  for (const auto& e : expected) {
    DWORD value = 0;
    EXPECT_TRUE(ReadDword(e.first, &value)) << e.first;
    EXPECT_EQ(e.second, value) << e.first;
  }
}

// The 16-bit list of this machine holds only 1024x768, yet 800 is saved: choosing a colour depth
// changes the depth alone, and the size still comes from the 32-bit list loaded at the start.
TEST_F(LauncherDialog, ColourChangeSavesTheNewDepthWithTheSizeOfTheListLoaded) {
  SetDword("GRP_Width", 800);
  SetDword("GRP_Height", 600);
  SetDword("GRP_Bits", 32);
  SetDword("GRP_RefreshRate", 0);
  SetSwitches("-game");
  Run({
      [&] {
        ChooseItem(dlg_.m_pGraphicsTab->m_hWnd, IDC_COLOUR, 0);
        Click(dlg_.Item(IDCANCEL));
      },
  });
  DWORD bits = 0, width = 0, rate = 99;
  EXPECT_TRUE(ReadDword("GRP_Bits", &bits));
  EXPECT_EQ(16u, bits);
  EXPECT_TRUE(ReadDword("GRP_Width", &width));
  EXPECT_EQ(800u, width);
  EXPECT_TRUE(ReadDword("GRP_RefreshRate", &rate));
  // The stored 0 asked for the maximum, but 800x600 has one rate and so no "Max" item. "Default"
  // is -1, which the registry holds as 0xFFFFFFFF.
  EXPECT_EQ(0xFFFFFFFFu, rate) << "a single rate offers only Default";
}

TEST_F(LauncherDialog, ChosenRefreshRateMarksThePageAndIsSaved) {
  SetDword("GRP_Width", 1024);
  SetDword("GRP_Height", 768);
  SetDword("GRP_Bits", 32);
  SetSwitches("-game");
  Run({
      [&] {
        // Item 3 of -1, 60, 75, 85, 0 is 85 Hz.
        ChooseItem(dlg_.m_pGraphicsTab->m_hWnd, IDC_REFRESH, 3);
        EXPECT_NE(0, dlg_.m_pGraphicsTab->IsModified());
        Click(dlg_.Item(IDCANCEL));
      },
  });
  DWORD rate = 0;
  EXPECT_TRUE(ReadDword("GRP_RefreshRate", &rate));
  EXPECT_EQ(85u, rate);
}

TEST_F(LauncherDialog, NoModesShowNoModeAndSaveNoSize) {
  // Both modes are filtered out, one for its size and one for its depth, so the lists are empty
  // although the machine reports modes.
  g_modes = {{640, 480, 32, 60}, {1024, 768, 8, 60}};
  SetSwitches("-game");
  Run({
      [&] {
        HWND page = dlg_.m_pGraphicsTab->m_hWnd;
        EXPECT_EQ("", Text(GetDlgItem(page, IDC_RESOLUTION_TEXT)));
        EXPECT_EQ((std::vector<int>{-1}), ComboData(GetDlgItem(page, IDC_REFRESH)));
        // With no sizes a key press has nothing to move to and must not produce an index into an
        // empty list. The click after it marks the page as changed, so saving does run and has to
        // leave the size out.
        PressKey(GetDlgItem(page, IDC_RESOLUTION), VK_RIGHT);
        Click(GetDlgItem(page, IDC_WINDOWED));
        Click(dlg_.Item(IDCANCEL));
      },
  });
  for (const char* name : {"GRP_Width", "GRP_Height", "GRP_Bits"})
    EXPECT_FALSE(ValueExists(name)) << name;
  DWORD windowed = 0;
  EXPECT_TRUE(ReadDword("GRP_Windowed", &windowed));
  EXPECT_EQ(1u, windowed);
}

// ---------------------------------------------------------------------------
// Advanced page

TEST_F(LauncherDialog, AdvancedPageDefaultsAndAlwaysSaves) {
  SetSwitches("-game");
  Run({
      [&] {
        EXPECT_TRUE(Checked(dlg_.AdvancedItem(IDC_PARTICLES)));
        EXPECT_TRUE(Checked(dlg_.AdvancedItem(IDC_SHADOWS)));
        EXPECT_FALSE(Checked(dlg_.AdvancedItem(IDC_NO_PRERENDER)));
        EXPECT_FALSE(Checked(dlg_.AdvancedItem(IDC_NO_VSYNC)));
        // Position 5 is the largest texture size, saved as 1024 below.
        EXPECT_EQ(5, SliderPos(dlg_.AdvancedItem(IDC_TEXTURE)));
        EXPECT_EQ("Disable V-Sync", Text(dlg_.AdvancedItem(IDC_NO_VSYNC)));
        // Only the Graphics page changes; Start still writes all five.
        Click(dlg_.GraphicsItem(IDC_WINDOWED));
        Click(dlg_.Item(IDC_BACK));
      },
  });
  const std::pair<const char*, DWORD> expected[] = {{"GRP_NoPreRender", 0},
                                                    {"GRP_NoVSync", 0},
                                                    {"ADV_UseShadows", 1},
                                                    {"ADV_UseParticles", 1},
                                                    {"ADV_TextureSize", 1024}};
  // The marker 99 matters for the zeros: a value that was never written cannot pass as a saved 0.
  for (const auto& e : expected) {
    DWORD value = 99;
    EXPECT_TRUE(ReadDword(e.first, &value)) << e.first;
    EXPECT_EQ(e.second, value) << e.first;
  }
}

// Position n stands for 64 << (n - 1), so 1 is 64 and 5 is 1024. A stored size outside this series
// shows as position 5.
struct TextureCase {
  DWORD stored;
  int pos;
  DWORD saved;
};

class AdvancedPageLoad : public LauncherDialog,
                         public ::testing::WithParamInterface<TextureCase> {};

TEST_P(AdvancedPageLoad, ReadsOddValuesSoundlyAndWritesWhatItShows) {
  const TextureCase& c = GetParam();
  SetDword("ADV_TextureSize", c.stored);
  // Any non-zero number switches an option on, so 2 and 7 count as checked and are both saved as
  // 1.
  SetDword("GRP_NoPreRender", 2);
  SetDword("GRP_NoVSync", 0);
  SetDword("ADV_UseShadows", 7);
  SetDword("ADV_UseParticles", 0);
  SetSwitches("-game");
  Run({[&] {
    EXPECT_EQ(c.pos, SliderPos(dlg_.AdvancedItem(IDC_TEXTURE)));
    EXPECT_TRUE(Checked(dlg_.AdvancedItem(IDC_NO_PRERENDER)));
    EXPECT_TRUE(Checked(dlg_.AdvancedItem(IDC_SHADOWS)));
    EXPECT_FALSE(Checked(dlg_.AdvancedItem(IDC_PARTICLES)));
    // A change elsewhere makes Exit save; the page writes what it shows.
    Click(dlg_.Item(IDC_SHOW_AT_START));
    // The second click restores the box but not the unmodified state, so Exit saves without any
    // setting having changed.
    Click(dlg_.Item(IDC_SHOW_AT_START));
    Click(dlg_.Item(IDCANCEL));
  }});
  DWORD size = 0, prerender = 0, shadows = 0;
  ReadDword("ADV_TextureSize", &size);
  ReadDword("GRP_NoPreRender", &prerender);
  ReadDword("ADV_UseShadows", &shadows);
  // Shows that an odd stored size is replaced on saving: 300 does not go to the near 256 but
  // becomes 1024.
  EXPECT_EQ(c.saved, size);
  EXPECT_EQ(1u, prerender) << "a stored 2 is saved as 1";
  EXPECT_EQ(1u, shadows);
}

INSTANTIATE_TEST_SUITE_P(TextureSizes, AdvancedPageLoad,
                         ::testing::Values(TextureCase{64, 1, 64}, TextureCase{128, 2, 128},
                                           TextureCase{256, 3, 256}, TextureCase{512, 4, 512},
                                           TextureCase{300, 5, 1024}, TextureCase{0, 5, 1024}));

TEST_F(LauncherDialog, TextureSliderMarksTheAdvancedPageModified) {
  // The trailing -game is needed for the page name to be read at all, and it opens the dialog on
  // the options face.
  SetSwitches("-page Advanced -game");
  Run({[&] {
    EXPECT_EQ(0, dlg_.m_pAdvancedTab->IsModified());
    HWND slider = dlg_.AdvancedItem(IDC_TEXTURE);
    // Two presses go from position 5 to 3, which is 64 << 2 = 256.
    PressKey(slider, VK_LEFT);
    PressKey(slider, VK_LEFT);
    EXPECT_NE(0, dlg_.m_pAdvancedTab->IsModified());
    Click(dlg_.Item(IDCANCEL));
  }});
  DWORD size = 0;
  EXPECT_TRUE(ReadDword("ADV_TextureSize", &size));
  EXPECT_EQ(256u, size);
}

}  // namespace

// The display on real Direct3D 8 devices under Wine: the launcher's request
// on a host window, a device on the engine's own window, mode changes, the
// window procedure, the missing library and the fatal exit (in a child
// process).
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kqDX8_Display.h"
#include "kqDX8_InputDevice.h"
#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Startup.h"
#include "kq_TestSupport.h"
#include "kq_Particle.h"

namespace {

const char kChildMode[] = "KQ_DISPLAY_CHILD";
const char kBoxCaption[] = "Display Fatal Test";
const char kBoxText[] = "Something went wrong\n.\\Source\\Common\\Display 12";

// A host window like the launcher's: hidden, 1x1, and its destruction posts
// the quit message unless made without it.
LRESULT CALLBACK HostWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY && GetWindowLongPtrA(window, GWLP_USERDATA) != 0) PostQuitMessage(0);
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND CreateHostWindow(bool posts_quit) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = HostWndProc;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "KqTestHostWindow";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, "KqTestHostWindow", "Texture Display", WS_POPUP, 0, 0, 1, 1,
                                NULL, NULL, GetModuleHandleA(NULL), NULL);
  SetWindowLongPtrA(window, GWLP_USERDATA, posts_quit ? 1 : 0);
  return window;
}

void StartEngineSide(void) {
  kqStartupParams params = ZeroStartupParams();
  params.application_name = "Corvane";
  params.instance = GetModuleHandleA(NULL);
  kq_SetApplicationName(&params);
  PDCreateDX8Object();
}

void DrainQueue(void) {
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

class DisplayDevice : public ::testing::Test {
protected:
  void SetUp() override {
    kqgWindow_handle = NULL;
    kqgDisplay_state = kqDisplayState();
    StartEngineSide();
    ASSERT_TRUE(Direct3D8 != NULL);
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(D3D_OK, Direct3D8->GetAdapterDisplayMode(0, &desktop));
    desktop_format_ = desktop.Format;
  }
  void TearDown() override {
    kq_ShutdownInputDevices();
    kq_PPEmit_ReleaseAll();  // made by kq_StartGraphics
    PDReleaseDX8();
    UnloadD3D8Library();
    EXPECT_TRUE(Direct3DDevice8 == NULL);
    EXPECT_TRUE(Direct3D8 == NULL);
    if (kqgWindow_handle != NULL && IsWindow(kqgWindow_handle)) DestroyWindow(kqgWindow_handle);
    kqgWindow_handle = NULL;
    kqgWindow_active = 0;
    DrainQueue();
  }
  D3DFORMAT desktop_format_ = D3DFMT_UNKNOWN;
};

TEST_F(DisplayDevice, LauncherRequestOnAHiddenHostWindow) {
  HWND host = CreateHostWindow(true);
  ASSERT_TRUE(host != NULL);
  kqgWindow_handle = host;
  ASSERT_EQ(0, kq_StartGraphics(0, 1024, 512, 0, 0, 0.0f, 0x22, 0));
  ASSERT_TRUE(Direct3DDevice8 != NULL);
  EXPECT_EQ(host, kqgWindow_handle);
  EXPECT_TRUE(FindWindowA(KQ_WINDOW_CLASS_NAME, NULL) == NULL);

  const D3DPRESENT_PARAMETERS& p = kqgPresent_parameters;
  EXPECT_TRUE(p.Windowed);
  EXPECT_EQ(1024u, p.BackBufferWidth);
  EXPECT_EQ(512u, p.BackBufferHeight);
  EXPECT_EQ(desktop_format_, p.BackBufferFormat);
  EXPECT_EQ(1u, p.BackBufferCount);
  EXPECT_EQ(D3DSWAPEFFECT_DISCARD, p.SwapEffect);
  EXPECT_EQ(host, p.hDeviceWindow);
  EXPECT_TRUE(p.EnableAutoDepthStencil);
  EXPECT_TRUE(p.AutoDepthStencilFormat == D3DFMT_D32 || p.AutoDepthStencilFormat == D3DFMT_D24S8)
      << p.AutoDepthStencilFormat;
  EXPECT_EQ(0u, p.FullScreen_RefreshRateInHz);
  EXPECT_EQ((UINT)D3DPRESENT_INTERVAL_DEFAULT, p.FullScreen_PresentationInterval);
  EXPECT_EQ(0u, p.Flags);

  IDirect3DSurface8* back = NULL;
  ASSERT_EQ(D3D_OK, Direct3DDevice8->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back));
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  back->Release();
  EXPECT_EQ(1024u, desc.Width);
  EXPECT_EQ(512u, desc.Height);

  const kqDisplayState& s = kqgDisplay_state;
  EXPECT_EQ(1024, s.window_width);
  EXPECT_EQ(512, s.window_height);
  EXPECT_EQ(1024, s.fb_width);
  EXPECT_EQ(512, s.fb_height);
  EXPECT_EQ(512, s.centre_x);
  EXPECT_EQ(256, s.centre_y);
  EXPECT_FLOAT_EQ(2.0f, s.aspect);
  EXPECT_FLOAT_EQ(1.0f, s.pixel_aspect);
  EXPECT_EQ(1u, s.windowed);
  EXPECT_EQ(0u, s.adapter);
  EXPECT_EQ(1024u, s.viewport.width);
  EXPECT_EQ(512, s.fb_rect.bottom);

  // A second request resets the same device into the new mode and, without
  // KQ_DISPLAY_KEEP_WINDOW, centres and sizes the window; the aspect stays.
  IDirect3DDevice8* const device = Direct3DDevice8;
  ASSERT_EQ(0, kq_Display_SetMode(0, 800, 600, 0, 0, 0.0f, 0x22, 0));
  EXPECT_EQ(device, Direct3DDevice8);
  EXPECT_TRUE(FindWindowA(KQ_WINDOW_CLASS_NAME, NULL) == NULL);
  EXPECT_EQ(800, s.window_width);
  EXPECT_EQ(800, s.fb_width);
  EXPECT_EQ(600, s.fb_height);
  EXPECT_EQ(400, s.centre_x);
  EXPECT_FLOAT_EQ(2.0f, s.aspect);
  ASSERT_EQ(D3D_OK, Direct3DDevice8->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back));
  back->GetDesc(&desc);
  back->Release();
  EXPECT_EQ(800u, desc.Width);
  EXPECT_EQ(600u, desc.Height);
  RECT rect;
  GetWindowRect(host, &rect);
  EXPECT_EQ(800, rect.right - rect.left);
  EXPECT_EQ(600, rect.bottom - rect.top);
  int32_t x, y;
  CentreWindowOnAdapterMonitor(0, 800, 600, &x, &y);
  EXPECT_EQ(x, rect.left);
  EXPECT_EQ(y, rect.top);

  ASSERT_EQ(0, kq_Display_SetMode(0, 640, 480, 0, 0, 0.0f, 0x22 | KQ_DISPLAY_KEEP_WINDOW, 0));
  GetWindowRect(host, &rect);
  EXPECT_EQ(800, rect.right - rect.left);
  EXPECT_EQ(640, s.fb_width);
}

TEST_F(DisplayDevice, WindowedDeviceOnTheEngineWindow) {
  ASSERT_EQ(0, kq_StartGraphics(0, 640, 480, 0, 0, 0.0f, KQ_DISPLAY_32BIT, 0));
  ASSERT_TRUE(Direct3DDevice8 != NULL);
  HWND window = kqgWindow_handle;
  ASSERT_TRUE(window != NULL);
  EXPECT_EQ(window, FindWindowA(KQ_WINDOW_CLASS_NAME, "Corvane"));
  EXPECT_EQ(window, kqgPresent_parameters.hDeviceWindow);
  EXPECT_TRUE(IsWindowVisible(window));  // shown by the first pump
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(WindowedWndProc), GetClassLongPtrA(window, GCLP_WNDPROC));
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(640, client.right);
  EXPECT_EQ(480, client.bottom);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  int32_t x, y;
  CentreWindowOnAdapterMonitor(0, 640, 480, &x, &y);
  EXPECT_EQ(x, origin.x);
  EXPECT_EQ(y, origin.y);
  EXPECT_EQ(1u, kqgDisplay_state.windowed);
  EXPECT_FLOAT_EQ(640.0f / 480.0f, kqgDisplay_state.aspect);

  // Deactivation of the windowed window, with and without staying active in
  // the background.
  struct Case {
    WPARAM state;
    uint32_t keep;
    uint32_t active, activated;
  };
  const Case cases[] = {{WA_INACTIVE, 0, 0, 0}, {WA_INACTIVE, 1, 1, 0}, {WA_ACTIVE, 0, 1, 1}};
  for (const Case& c : cases) {
    kqgWindow_active = 1;
    kqgWindow_activated = 0;
    kqgKeep_active_in_background = c.keep;
    SendMessageA(window, WM_ACTIVATE, c.state, 0);
    EXPECT_EQ(c.active, kqgWindow_active) << c.state << " keep " << c.keep;
    EXPECT_EQ(c.activated, kqgWindow_activated) << c.state << " keep " << c.keep;
  }
  kqgKeep_active_in_background = 0;
}

TEST_F(DisplayDevice, FullScreenModeChangeTakesTheSizeOfTheModeChosen) {
  const uint32_t flags = KQ_DISPLAY_32BIT | KQ_DISPLAY_FULLSCREEN;
  ASSERT_EQ(0, kq_StartGraphics(0, 1280, 1024, 0, 0, 0.0f, flags, 0));
  // The class carries the procedure (the device may subclass the window).
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(FullScreenWndProc),
            GetClassLongPtrA(kqgWindow_handle, GCLP_WNDPROC));
  EXPECT_FALSE(kqgPresent_parameters.Windowed);
  EXPECT_EQ(D3DFMT_X8R8G8B8, kqgPresent_parameters.BackBufferFormat);
  EXPECT_EQ((UINT)D3DPRESENT_INTERVAL_ONE, kqgPresent_parameters.FullScreen_PresentationInterval);

  // No listed mode is 1001 x 701: the nearest is taken, and the frame buffer
  // follows the mode, not the request.
  IDirect3DDevice8* const device = Direct3DDevice8;
  ASSERT_EQ(0, kq_Display_SetMode(0, 1001, 701, 0, 0, 0.0f, flags | KQ_DISPLAY_KEEP_WINDOW, 0));
  EXPECT_EQ(device, Direct3DDevice8);
  const kqDisplayState& s = kqgDisplay_state;
  EXPECT_NE(1001, s.window_width);
  EXPECT_EQ((int32_t)kqgPresent_parameters.BackBufferWidth, s.window_width);
  EXPECT_EQ(s.window_width, s.fb_width);
  EXPECT_EQ(s.window_height, s.fb_height);
  EXPECT_EQ(s.fb_width / 2, s.centre_x);
  EXPECT_EQ((uint32_t)s.fb_height, s.viewport.height);

  // Losing the focus minimises the full-screen window and makes the
  // application inactive, whatever staying active in the background says.
  kqgKeep_active_in_background = 1;
  kqgWindow_active = 1;
  SendMessageA(kqgWindow_handle, WM_ACTIVATE, WA_INACTIVE, 0);
  kqgKeep_active_in_background = 0;
  EXPECT_EQ(0u, kqgWindow_active);
  EXPECT_TRUE(IsIconic(kqgWindow_handle));
}

// Ends the process when a pump blocks: a pump that waits forever fails the
// test instead of hanging it.
DWORD WINAPI Watchdog(LPVOID event) {
  if (WaitForSingleObject(static_cast<HANDLE>(event), 20000) != WAIT_OBJECT_0) {
    fprintf(stderr, "the message pump blocked\n");
    ExitProcess(2);
  }
  return 0;
}

TEST_F(DisplayDevice, ClosingTheEngineWindowEndsThePump) {
  ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, 0, 0));
  HWND window = kqgWindow_handle;
  HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE watchdog = CreateThread(NULL, 0, Watchdog, done, 0, NULL);
  PostMessageA(window, WM_CLOSE, 0, 0);
  kqgWindow_active = 0;  // in the background: the pump would wait for messages
  PDProcessMessages();
  PDProcessMessages();
  SetEvent(done);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(done);
  EXPECT_FALSE(IsWindow(window));
}

// Activates the window a while after the pump has started waiting.
DWORD WINAPI ActivateLater(LPVOID window) {
  Sleep(300);
  PostMessageA(static_cast<HWND>(window), WM_ACTIVATE, WA_ACTIVE, 0);
  return 0;
}

TEST_F(DisplayDevice, BackgroundPumpWaitsUntilTheWindowIsActive) {
  ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, 0, 0));
  HWND window = kqgWindow_handle;
  HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE watchdog = CreateThread(NULL, 0, Watchdog, done, 0, NULL);
  // In the background: a message that does not activate is handled and the
  // pump keeps waiting; it returns once the activation has come.
  PDProcessMessages();
  kqgWindow_active = 0;
  PostMessageA(window, WM_NULL, 0, 0);
  HANDLE activator = CreateThread(NULL, 0, ActivateLater, window, 0, NULL);
  EXPECT_EQ(1u, PDProcessMessages());
  EXPECT_EQ(1u, kqgWindow_active);
  WaitForSingleObject(activator, INFINITE);
  SetEvent(done);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(activator);
  CloseHandle(watchdog);
  CloseHandle(done);
}

uint32_t s_hook_answer;
UINT s_hook_last;

uint32_t RecordingHook(void*, uint32_t message, uint32_t, int32_t) {
  s_hook_last = message;
  return s_hook_answer;
}

TEST_F(DisplayDevice, AltF4ReachesTheSystemOnlyWhenTheHookAsks) {
  ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, 0, 0));
  HWND window = kqgWindow_handle;
  const LPARAM alt_f4 = 0x20000000 | (0x3E << 16) | 1;
  kqgWindow_active = 1;

  kqgWindow_hook = NULL;
  SendMessageA(window, WM_SYSKEYDOWN, VK_F4, alt_f4);
  PDProcessMessages();
  EXPECT_TRUE(IsWindow(window));

  kqgWindow_hook = RecordingHook;
  s_hook_answer = 0;
  SendMessageA(window, WM_SYSKEYDOWN, VK_F4, alt_f4);
  PDProcessMessages();
  EXPECT_EQ((UINT)WM_SYSKEYDOWN, s_hook_last);
  EXPECT_TRUE(IsWindow(window));

  s_hook_answer = 1;
  SendMessageA(window, WM_SYSKEYDOWN, VK_F4, alt_f4);
  PDProcessMessages();
  kqgWindow_hook = NULL;
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(DisplayDevice, MouseMessagesFeedTheMouseRecord) {
  ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, 0, 0));
  HWND window = kqgWindow_handle;
  kqInputDevice mouse = {};
  kqInputDevice keyboard = {};
  kqKeyState keys[256] = {};
  mouse.flags = KQ_INPUT_FLAG_WINDOW_MESSAGES;
  kqInputDevice* const started_mouse = kqgMouse;
  kqInputDevice* const started_keyboard = kqgKeyboard;
  kqgMouse = &mouse;
  kqgKeyboard = &keyboard;

  struct Case {
    UINT message;
    WPARAM wparam;
    uint32_t bits;
    uint32_t key;
    uint32_t key_state;
  };
  const Case buttons[] = {
      {WM_LBUTTONDOWN, 0, 1u << 24, 0xF0, 1}, {WM_RBUTTONDOWN, 0, 3u << 24, 0xF1, 1},
      {WM_MBUTTONDOWN, 0, 7u << 24, 0xF2, 1}, {WM_LBUTTONUP, 0, 6u << 24, 0xF0, 0},
      {WM_RBUTTONUP, 0, 4u << 24, 0xF1, 0},   {WM_MBUTTONUP, 0, 0, 0xF2, 0},
  };
  // First without a key state: the buttons still reach the mouse record.
  for (const Case& c : buttons) {
    SendMessageA(window, c.message, c.wparam, 0);
    EXPECT_EQ(c.bits, mouse.button_bits[0]) << c.message;
  }
  keyboard.key_state = keys;
  for (const Case& c : buttons) {
    SendMessageA(window, c.message, c.wparam, 0);
    EXPECT_EQ(c.bits, mouse.button_bits[0]) << c.message;
    EXPECT_EQ(c.key_state, keys[c.key].state) << c.message;
  }

  struct Wheel {
    short delta;
    int32_t total;
  };
  const Wheel wheels[] = {{-240, -2}, {100, -2}, {360, 1}, {-119, 1}};
  for (const Wheel& w : wheels) {
    SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)w.delta), 0);
    EXPECT_EQ(w.total, mouse.wheel) << w.delta;
  }

  // A mouse that is not fed by window messages is left alone.
  mouse.flags = 0;
  SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
  SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(0u, mouse.button_bits[0]);
  EXPECT_EQ(1, mouse.wheel);
  kqgMouse = started_mouse;
  kqgKeyboard = started_keyboard;
}

// ---- Child processes ---------------------------------------------------

struct Child {
  PROCESS_INFORMATION process;
};

bool StartChild(const char* mode, Child* child) {
  char exe[MAX_PATH];
  GetModuleFileNameA(NULL, exe, sizeof exe);
  std::string command = std::string("\"") + exe + "\" --gtest_filter=DisplayChild.Run";
  SetEnvironmentVariableA(kChildMode, mode);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  const BOOL ok = CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                                 &child->process);
  SetEnvironmentVariableA(kChildMode, NULL);
  return ok != FALSE;
}

DWORD WaitChild(Child* child) {
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(child->process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child->process.hProcess, &code);
  } else {
    TerminateProcess(child->process.hProcess, 0xDEAD);
  }
  CloseHandle(child->process.hThread);
  CloseHandle(child->process.hProcess);
  return code;
}

const char kReportFile[] = "display_child.txt";

void WriteReport(const char* text) {
  FILE* file = fopen(kReportFile, "ab");
  if (file == NULL) return;
  fputs(text, file);
  fclose(file);
}

// The engine shutdown of the fatal child: records that it ran after the box
// and that the pump took the quit message out of the queue.
void ChildShutdown(void) {
  MSG message;
  const bool quit_left = PeekMessageA(&message, NULL, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
  WriteReport(quit_left ? "shutdown quit-left\n" : "shutdown\n");
  // The reset to windowed has left a device that works.
  if (Direct3DDevice8 != NULL) {
    const HRESULT state = Direct3DDevice8->TestCooperativeLevel();
    char line[64];
    snprintf(line, sizeof line, "device %s\n", state == D3D_OK ? "ok" : DX8ErrorString(state));
    WriteReport(line);
  }
}

// Runs only as a child started by the tests below.
TEST(DisplayChild, Run) {
  char mode[64] = "";
  if (GetEnvironmentVariableA(kChildMode, mode, sizeof mode) == 0) {
    GTEST_SKIP() << "runs as a child process";
  }
  if (strcmp(mode, "startup") == 0) {
    // The whole engine: its start-up points the fatal exit at the engine
    // shutdown, which calls the host's callback first.
    kqStartupParams params = ZeroStartupParams();
    params.application_name = "Corvane";
    params.instance = GetModuleHandleA(NULL);
    params.shutdown_callback = ChildShutdown;
    if (kq_EngineStartup(&params) != 0) WriteReport("no engine\n");
    if (kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, KQ_DISPLAY_32BIT, 0) != 0) {
      WriteReport("no device\n");
    }
    WriteReport("fatal\n");
    kq_ReportError(kBoxCaption, "%s", kBoxText);
    WriteReport("returned\n");
    return;
  }
  StartEngineSide();
  kqgFatal_shutdown = ChildShutdown;
  if (strcmp(mode, "fullscreen") == 0) {
    const uint32_t flags = KQ_DISPLAY_32BIT | KQ_DISPLAY_FULLSCREEN;
    if (kq_StartGraphics(0, 1280, 1024, 0, 0, 0.0f, flags, 0) != 0) WriteReport("no device\n");
    if (kqgDisplay_state.windowed || kqgPresent_parameters.Windowed) WriteReport("windowed\n");
  } else if (strcmp(mode, "engine") == 0) {
    if (kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, KQ_DISPLAY_32BIT, 0) != 0)
      WriteReport("no device\n");
  } else {
    kqgWindow_handle = CreateHostWindow(strcmp(mode, "host") == 0);
    if (kq_StartGraphics(0, 1024, 512, 0, 0, 0.0f, 0x22, 0) != 0) WriteReport("no device\n");
  }
  WriteReport("fatal\n");
  PDFatalError(kBoxCaption, kBoxText);
  WriteReport("returned\n");
}

// Runs with "d3d8.dll" hidden (WINEDLLOVERRIDES="d3d8=d"): its own CTest
// entry sets KQ_EXPECT_NO_D3D; elsewhere it has nothing to test.
TEST(DisplayNoLibrary, StartUpGoesOnAndGraphicsFail) {
  if (GetEnvironmentVariableA("KQ_EXPECT_NO_D3D", NULL, 0) == 0) {
    GTEST_SKIP() << "runs with d3d8.dll hidden";
  }
  EXPECT_EQ(KQ_ERROR_NO_D3D, LoadD3D8Library());
  EXPECT_TRUE(kqgD3D8_library == NULL);
  EXPECT_TRUE(kqgDirect3DCreate8 == NULL);
  StartEngineSide();
  EXPECT_TRUE(Direct3D8 == NULL);
  HWND host = CreateHostWindow(true);
  kqgWindow_handle = host;
  EXPECT_EQ(KQ_ERROR_NO_D3D, kq_StartGraphics(0, 1024, 512, 0, 0, 0.0f, 0x22, 0));
  EXPECT_TRUE(Direct3DDevice8 == NULL);
  PDReleaseDX8();
  UnloadD3D8Library();
  kqgWindow_handle = NULL;
  DestroyWindow(host);
  DrainQueue();
}

struct BoxSearch {
  std::string text;
};

BOOL CALLBACK FindBoxText(HWND control, LPARAM context) {
  char class_name[32], text[512];
  GetClassNameA(control, class_name, sizeof class_name);
  if (lstrcmpiA(class_name, "Static") == 0 && GetWindowTextA(control, text, sizeof text) > 0) {
    reinterpret_cast<BoxSearch*>(context)->text = text;
    return FALSE;
  }
  return TRUE;
}

// Runs the fatal child, finds its box, reads and dismisses it.
void RunFatalChild(const char* mode) {
  DeleteFileA(kReportFile);
  Child child;
  ASSERT_TRUE(StartChild(mode, &child));
  HWND box = NULL;
  for (int i = 0; i < 600 && box == NULL; ++i) {
    box = FindWindowA("#32770", kBoxCaption);
    if (box == NULL) {
      if (WaitForSingleObject(child.process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
  }
  ASSERT_TRUE(box != NULL) << "no message box; child exit " << WaitChild(&child);
  BoxSearch search;
  EnumChildWindows(box, FindBoxText, reinterpret_cast<LPARAM>(&search));
  EXPECT_EQ(kBoxText, search.text);
  // The engine window is gone before the box shows; the shutdown comes after.
  EXPECT_TRUE(FindWindowA(KQ_WINDOW_CLASS_NAME, NULL) == NULL);
  EXPECT_EQ("fatal\n", ReadWholeFile(kReportFile));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ((DWORD)KQ_FATAL_EXIT_CODE, WaitChild(&child));
  EXPECT_EQ("fatal\nshutdown\ndevice ok\n", ReadWholeFile(kReportFile));
}

TEST(DisplayFatalExit, WindowedEngineWindow) { RunFatalChild("engine"); }

TEST(DisplayFatalExit, FullScreenEngineWindow) { RunFatalChild("fullscreen"); }

TEST(DisplayFatalExit, HostWindowThatPostsTheQuitMessage) { RunFatalChild("host"); }

TEST(DisplayFatalExit, HostWindowThatPostsNoQuitMessage) { RunFatalChild("silent"); }

// A failed check after the real engine start-up: the box, then the engine
// shutdown, then a failure exit code.
TEST(DisplayFatalExit, FailedCheckAfterEngineStartup) { RunFatalChild("startup"); }

}  // namespace

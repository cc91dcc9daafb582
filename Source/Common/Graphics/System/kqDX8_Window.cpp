// The engine window and message pump (see kqDX8_Window.h).
#include "kqDX8_Window.h"

#include "kqDX8_Display.h"
#include "kqDX8_InputDevice.h"
#include "kqDX8_Startup.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Timer.h"

// Creates the engine's Win32 window, turns its messages into keyboard, mouse and activation state,
// and pumps the queue. PDCreateWindow picks one of two window procedures by the windowed flag;
// both pass the messages they share to CommonMessage, which feeds the key and mouse handlers. The
// procedures run inside the pump's dispatch and report back through globals: kqgWindow_active
// decides whether the pump's next turn polls or blocks, and kqgWindow_activated becomes its return
// value.
HWND kqgWindow_handle = NULL;
kqWindowHook kqgWindow_hook = NULL;
uint32_t kqgWindow_active = 0;
uint32_t kqgWindow_activated = 0;
uint32_t kqgWindow_show_pending = 0;
uint32_t kqgWindow_dying = 0;

// Bit 29 of a key message's lParam, set while Alt is held.
static const uint32_t kAltContextBit = 0x20000000;

// Time of the last pump.
static uint32_t s_pump_time;

// The IsWindow test matters because the handle is not cleared here when its window is destroyed.
static int EngineWindowAlive(void) {
  return kqgWindow_handle != NULL && IsWindow(kqgWindow_handle);
}

// The messages both procedures handle alike. Returns 1 when the message is
// one of them.
static int CommonMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 1;
    case WM_CLOSE: DestroyWindow(kqgWindow_handle); return 1;
    case WM_DISPLAYCHANGE:
    // Counted as handled, so Alt with a character does not reach the system's menu search and its
    // beep.
    case WM_SYSCHAR: return 1;
    case WM_KEYDOWN:
    case WM_KEYUP: KeyMessage((uint32_t)wparam, (uint32_t)lparam, message == WM_KEYDOWN); return 1;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // System key messages without Alt held are consumed here without reaching KeyMessage.
      if ((uint32_t)lparam & kAltContextBit) {
        KeyMessage((uint32_t)wparam, (uint32_t)lparam, message == WM_SYSKEYDOWN);
      }
      return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: MouseButtonMessage(24, message == WM_LBUTTONDOWN, 0xF0); return 1;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: MouseButtonMessage(25, message == WM_RBUTTONDOWN, 0xF1); return 1;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: MouseButtonMessage(26, message == WM_MBUTTONDOWN, 0xF2); return 1;
    // The high word is signed, hence the cast to short: 0xFF88 is -120 and gives -1 notch. The
    // division truncates, so a turn of less than 120 adds nothing.
    case WM_MOUSEWHEEL: MouseWheelMessage((int32_t)(short)HIWORD(wparam) / 120); return 1;
    default: return 0;
  }
}

// The button bit is split into a word index and a bit within that word: button 25 is word 0, mask
// 1 << 25. A mouse record without the window-message flag is left alone, and so is the keyboard
// entry.
void MouseButtonMessage(uint32_t button_bit, int down, uint32_t pseudo_key) {
  kqInputDevice* mouse = kqgMouse;
  if (mouse == NULL || !(mouse->flags & KQ_INPUT_FLAG_WINDOW_MESSAGES)) return;
  const uint32_t mask = 1u << (button_bit & 31);
  mouse->button_bits[button_bit >> 5] &= ~mask;
  if (down) mouse->button_bits[button_bit >> 5] |= mask;
  // A keyboard without a key state (its device could not be made) has
  // nothing to write into.
  if (kqgKeyboard != NULL && kqgKeyboard->key_state != NULL) {
    kqKeyState* entry = &kqgKeyboard->key_state[pseudo_key & 0xFF];
    // Only bit 0 follows the button; the other bits of the state are kept.
    entry->state = (entry->state & ~1u) | (down ? 1u : 0u);
  }
}

void MouseWheelMessage(int32_t notches) {
  kqInputDevice* mouse = kqgMouse;
  if (mouse == NULL || !(mouse->flags & KQ_INPUT_FLAG_WINDOW_MESSAGES)) return;
  mouse->wheel += notches;
}

LRESULT CALLBACK WindowedWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // While dying, messages other than WM_DESTROY bypass the hook, the activation flags and the
  // input handlers.
  if (kqgWindow_dying) {
    if (message != WM_DESTROY) return DefWindowProcA(window, message, wparam, lparam);
    PostQuitMessage(0);
  }
  uint32_t hook_result = 0;
  if (kqgWindow_hook != NULL) {
    hook_result = kqgWindow_hook(window, message, (uint32_t)wparam, (int32_t)lparam);
  }
  switch (message) {
    case WM_ACTIVATE:
    case WM_NCACTIVATE:
      // Only the low word tells activation from deactivation; for WM_ACTIVATE the high word
      // carries the minimised state.
      if (LOWORD(wparam) != 0) {
        kqgWindow_active = 1;
        kqgWindow_activated = 1;
      } else if (!kqgKeep_active_in_background) {
        kqgWindow_active = 0;
      }
      break;
    case WM_MOUSEMOVE: break;
    default:
      if (!CommonMessage(message, wparam, lparam)) {
        return DefWindowProcA(window, message, wparam, lparam);
      }
      break;
  }
  // The hook cannot stop a message from being handled above; a nonzero result only adds the
  // system's default handling.
  if (hook_result != 0) return DefWindowProcA(window, message, wparam, lparam);
  return 0;
}

LRESULT CALLBACK FullScreenWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
    case WM_NCACTIVATE:
      if (LOWORD(wparam) != 0) {
        kqgWindow_active = 1;
        kqgWindow_activated = 1;
        ShowWindow(window, SW_MAXIMIZE);
      } else {
        // Unlike the windowed procedure, this one goes inactive without consulting
        // kqgKeep_active_in_background, so the pump then blocks until the window is activated
        // again.
        kqgWindow_active = 0;
        ShowWindow(window, SW_MINIMIZE);
      }
      return 0;
    default:
      if (!CommonMessage(message, wparam, lparam)) {
        return DefWindowProcA(window, message, wparam, lparam);
      }
      return 0;
  }
}

void CentreWindowOnAdapterMonitor(uint32_t adapter, int32_t width, int32_t height, int32_t* x,
                                  int32_t* y) {
  RECT work;
  MONITORINFO info;
  // GetMonitorInfo fails unless the size is filled in first.
  info.cbSize = sizeof info;
  HMONITOR monitor = Direct3D8 != NULL ? Direct3D8->GetAdapterMonitor(adapter) : NULL;
  if (monitor != NULL && GetMonitorInfoA(monitor, &info)) {
    work = info.rcWork;
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  }
  // A 640-wide window in a work area from 0 to 1920 gets x = 0 + (960 - 320) = 640. The area's own
  // left and top are added because a secondary monitor does not start at 0, 0.
  const int32_t work_width = work.right - work.left;
  const int32_t work_height = work.bottom - work.top;
  *x = work.left + (work_width / 2 - width / 2);
  *y = work.top + (work_height / 2 - height / 2);
}

int PDCreateWindow(uint32_t adapter, int32_t width, int32_t height) {
  // Read from the display state, which must therefore already describe the new mode.
  const int windowed = kqgDisplay_state.windowed != 0;
  WNDCLASSEXA window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.hInstance = kqgApplication_instance;
  window_class.lpszClassName = KQ_WINDOW_CLASS_NAME;
  window_class.lpfnWndProc = windowed ? WindowedWndProc : FullScreenWndProc;
  // A class left from an earlier display set-up would keep the procedure of
  // its mode.
  UnregisterClassA(KQ_WINDOW_CLASS_NAME, kqgApplication_instance);
  RegisterClassExA(&window_class);

  HWND window;
  if (windowed) {
    int32_t x, y;
    CentreWindowOnAdapterMonitor(adapter, width, height, &x, &y);
    RECT rect = {x, y, x + width, y + height};
    // Grows the rectangle outward by the frame and caption, so the client area keeps width x
    // height.
    AdjustWindowRect(&rect, WS_CAPTION, FALSE);
    window = CreateWindowExA(0, KQ_WINDOW_CLASS_NAME, kqgApplication_name, WS_CAPTION, rect.left,
                             rect.top, rect.right - rect.left, rect.bottom - rect.top, NULL, NULL,
                             kqgApplication_instance, NULL);
  } else {
    window = CreateWindowExA(WS_EX_TOPMOST, KQ_WINDOW_CLASS_NAME, kqgApplication_name, WS_POPUP, 0,
                             0, width, height, NULL, NULL, kqgApplication_instance, NULL);
  }
  if (window == NULL) {
    kqgWindow_handle = NULL;
    return KQ_ERROR_NO_WINDOW;
  }
  // Messages sent while CreateWindowExA runs are handled before this, with the previous handle
  // still in place.
  kqgWindow_handle = window;
  UpdateWindow(window);
  kqgWindow_show_pending = 1;
  ShowCursor(FALSE);
  return 0;
}

void PDRepositionWindow(uint32_t adapter, int32_t width, int32_t height) {
  int32_t x, y;
  CentreWindowOnAdapterMonitor(adapter, width, height, &x, &y);
  SetWindowPos(kqgWindow_handle, NULL, x, y, width, height, SWP_NOZORDER | SWP_SHOWWINDOW);
}

uint32_t PDProcessMessages(void) {
  s_pump_time = kq_GetMilliseconds();
  if (kqgWindow_show_pending) {
    ShowWindow(kqgWindow_handle, SW_SHOW);
    kqgWindow_show_pending = 0;
  }
  // Cleared after ShowWindow, so an activation caused by that call is not reported, only those
  // dispatched below.
  kqgWindow_activated = 0;
  MSG message;
  for (;;) {
    // Tested again on each turn, because a dispatched message can change the active flag. Once the
    // window is gone the loop polls, as GetMessage could otherwise block forever.
    if (kqgWindow_active || !EngineWindowAlive()) {
      if (!PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) break;
    } else if (GetMessageA(&message, NULL, 0, 0) == -1) {
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
    // GetMessage returns 0 for WM_QUIT, which passes the -1 test above, so the quit is caught here
    // for both branches.
    if (message.message == WM_QUIT) break;
  }
  return kqgWindow_activated;
}

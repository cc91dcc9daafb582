// The engine window of class "KQWindowClass", its window procedures and the
// message pump. Windows only.
#ifndef KQDX8_WINDOW_H
#define KQDX8_WINDOW_H

#include <windows.h>
#include <stdint.h>

#include "kq_EngineParams.h"

#define KQ_WINDOW_CLASS_NAME "KQWindowClass"

// The engine window, or the window a host draws into (written by the host
// before graphics start-up). Read by the display, input, sound and the fatal
// exit.
extern HWND kqgWindow_handle;
// The application's window-message hook from the start-up block, or NULL.
extern kqWindowHook kqgWindow_hook;

// The application is in the foreground; while 0, PDProcessMessages waits.
extern uint32_t kqgWindow_active;
// Set by the window procedures on activation; cleared and returned by
// PDProcessMessages.
extern uint32_t kqgWindow_activated;
// The next PDProcessMessages shows the window.
extern uint32_t kqgWindow_show_pending;
// Set by the fatal exit: the windowed procedure then hands everything to the
// system (WM_DESTROY still posts the quit message).
extern uint32_t kqgWindow_dying;

// Creates the engine window for the display state's windowed flag, centred
// on the adapter's monitor with a client area of width x height. Returns 0,
// or KQ_ERROR_NO_WINDOW (kqgWindow_handle is then NULL).
int PDCreateWindow(uint32_t adapter, int32_t width, int32_t height);
// Pumps the queue: all waiting messages while active; while inactive waits
// for messages until active again. Returns at a quit message, and never
// waits once the engine window is gone. Returns the activated flag.
uint32_t PDProcessMessages(void);
// Centres the window after a mode change with an outer size of width x height.
void PDRepositionWindow(uint32_t adapter, int32_t width, int32_t height);
// Top-left position that centres width x height in the work area of the
// adapter's monitor (the system work area when that cannot be read).
void CentreWindowOnAdapterMonitor(uint32_t adapter, int32_t width, int32_t height, int32_t* x,
                                  int32_t* y);

LRESULT CALLBACK WindowedWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK FullScreenWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Mouse messages into a mouse record fed by window messages: the button bit
// follows down, and the keyboard's key-state entry of the pseudo key too when
// the keyboard has a key state.
void MouseButtonMessage(uint32_t button_bit, int down, uint32_t pseudo_key);
void MouseWheelMessage(int32_t notches);

#endif

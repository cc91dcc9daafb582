// Keyboard, mouse and game-controller input. The device records are
// Windows only; SetDefaultGuiKeys has a host stand-in.
#ifndef KQDX8_INPUT_DEVICE_H
#define KQDX8_INPUT_DEVICE_H

// Installs the default GUI navigation keys and switches them on.
void SetDefaultGuiKeys(void);
// Fills the key character tables (engine start-up).
void InitKeyCharacterTables(void);
// Releases every input device (engine shutdown).
void kq_ShutdownInputDevices(void);

#ifdef _WIN32
#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <dinput.h>
#include <stdint.h>

enum {
  KQ_INPUT_DEVICE_FREE = 0,
  KQ_INPUT_DEVICE_KEYBOARD = 2,
  KQ_INPUT_DEVICE_MOUSE = 3,
  KQ_INPUT_DEVICE_CONTROLLER = 4
};

enum {
  KQ_INPUT_FLAG_IN_USE = 0x1,
  KQ_INPUT_FLAG_ACTIVE = 0x2,
  KQ_INPUT_FLAG_WINDOW_MESSAGES = 0x8  // fed by window messages
};

// One key-state entry, indexed by scan code; bit 0 of state is set while the
// key is down.
typedef struct kqKeyState {
  uint32_t state;
  uint32_t extra;
} kqKeyState;

typedef struct kqInputDevice {
  uint32_t type;
  uint32_t flags;
  uint32_t button_count;
  uint32_t button_words;
  float tuning_a;
  uint32_t device_number;
  float tuning_b;
  float tuning_c;
  uint32_t button_bits[4];  // bit i of word i / 32
  float dead_zones[4];
  uint32_t words[4];
  int32_t wheel;          // notches added by window messages
  uint16_t* control_map;  // keyboard: 128 entries
  kqKeyState* key_state;  // keyboard: 256 entries, or NULL
  IDirectInputDevice8A* device;
  DIDEVCAPS capabilities;
  uint32_t vid_pid;
  char product_name[260];
  uint32_t preferred;
} kqInputDevice;

// The keyboard and mouse records, NULL until the input devices start.
extern kqInputDevice* kqgKeyboard;
extern kqInputDevice* kqgMouse;

// Starts the input devices on the engine window (display set-up).
void kq_InitInputDevices(void);
// A key message of the engine window: virtual key, lParam, 1 down / 0 up.
void KeyMessage(uint32_t virtual_key, uint32_t lparam, int down);
// Zeroes the keyboard's key state when it has one.
void ClearKeyboardState(void);

#endif  // _WIN32

#endif

// The platform-free half of the input devices: the pad controls, the key
// tables, the default keyboard map and GUI keys, the key states that key
// messages drive, and the ring of input events. The device records and
// DirectInput live in kqDX8_InputDevice.h (Windows only).
#ifndef KQ_INPUT_DEVICE_H
#define KQ_INPUT_DEVICE_H

#include <stdint.h>

#define KQ_MAX_STATIC_INPUT_DEVICES 16
#define KQ_INPUT_EVENT_COUNT 1024
#define KQ_KEY_STATE_COUNT 256    // key-state entries, indexed by scan code
#define KQ_KEYBOARD_MAP_SIZE 128  // control-map entries of a keyboard
#define KQ_KEYBOARD_BUTTONS 128   // buttons of the keyboard record
#define KQ_KEY_TABLE_SIZE 256     // entries of the key and character tables
#define KQ_GUI_KEY_COUNT 8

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

// The pad controls: an index of a control map and a button bit.
enum kqPadControl {
  LEFT_STICK_X = 0,
  LEFT_STICK_LEFT,
  LEFT_STICK_RIGHT,
  LEFT_STICK_Y,
  LEFT_STICK_UP,
  LEFT_STICK_DOWN,
  LEFT_STICK_PRESSED,
  RIGHT_STICK_X,
  RIGHT_STICK_LEFT,
  RIGHT_STICK_RIGHT,
  RIGHT_STICK_Y,  // 10
  RIGHT_STICK_UP,
  RIGHT_STICK_DOWN,
  RIGHT_STICK_PRESSED,
  DPAD_X,
  DPAD_LEFT,
  DPAD_RIGHT,
  DPAD_Y,
  DPAD_UP,
  DPAD_DOWN,
  SHOULDER_L1,  // 20
  SHOULDER_L2,
  SHOULDER_R1,
  SHOULDER_R2,
  BUTTON_A,
  BUTTON_B,
  BUTTON_C,
  BUTTON_D,
  BUTTON_START,
  BUTTON_SELECT,
  KQ_PAD_CONTROL_COUNT  // 30
};

// DirectInput scan codes that the key rules name.
enum {
  KQ_SCAN_RETURN = 28,
  KQ_SCAN_LEFT_CONTROL = 29,
  KQ_SCAN_LEFT_SHIFT = 42,
  KQ_SCAN_RIGHT_SHIFT = 54,
  KQ_SCAN_LEFT_ALT = 56,
  KQ_SCAN_KEYPAD_ENTER = 156,
  KQ_SCAN_RIGHT_CONTROL = 157,
  KQ_SCAN_RIGHT_ALT = 184
};

// One key-state entry, indexed by scan code; bit 0 of state is set while the
// key is down.
typedef struct kqKeyState {
  uint32_t state;
  uint32_t extra;
} kqKeyState;

// One entry of the input ring.
typedef struct kqInputEvent {
  uint32_t time;       // ms since the frame start
  uint32_t scan_code;  // DirectInput scan code
  uint8_t character;   // 0 for a key without one
} kqInputEvent;

// The input ring and the index of the next entry written (0 to 1023); the
// oldest entry is overwritten once the ring is full.
extern kqInputEvent kqgInput_events[KQ_INPUT_EVENT_COUNT];
extern uint32_t kqgInput_event_index;

// Windows virtual-key code to DirectInput scan code (0 for none); filled by
// InitKeyToScanCodeTable.
extern uint32_t kqgKey_to_scan_code[KQ_KEY_TABLE_SIZE];
// The characters each scan code types on a UK keyboard, without and with
// Shift (0 for none); filled by InitKeyCharacterTables.
extern uint8_t kqgKey_characters[KQ_KEY_TABLE_SIZE];
extern uint8_t kqgKey_shifted_characters[KQ_KEY_TABLE_SIZE];
// The GUI navigation keys as scan codes: Escape, Return, Tab, Caps Lock, Up,
// Down, Left, Right once SetDefaultGuiKeys has run.
extern uint32_t kqgGui_keys[KQ_GUI_KEY_COUNT];

// Installs the default GUI navigation keys and switches them on.
void SetDefaultGuiKeys(void);
// Fills the key character tables (engine start-up).
void InitKeyCharacterTables(void);
// Fills the virtual-key to scan-code table.
void InitKeyToScanCodeTable(void);
// Releases every input device (engine shutdown). The host has none.
void kq_ShutdownInputDevices(void);

// Writes one event at the ring's index and advances the index, 1023 wrapping
// to 0.
void PushInputEvent(uint32_t scan_code, uint8_t character, uint32_t time);
// Writes the default keyboard control map into map (128 entries): control
// index to scan code, 0 for the axes and for indices 30 to 127.
void FillDefaultKeyboardMap(uint16_t* map);
// One key message into a keyboard's 256 key states: the virtual key's scan
// code (the extended bit 24 of lparam turning Return, left Ctrl and left
// Shift into keypad Enter, right Ctrl and right Shift) follows down, left
// Alt moving right Alt with it; a press also pushes an event with the
// character of the key (shifted while either Shift is down). A virtual key
// without a scan code changes nothing.
void ApplyKeyMessage(kqKeyState* key_state, uint32_t virtual_key, uint32_t lparam, int down);

#endif

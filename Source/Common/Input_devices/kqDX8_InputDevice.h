// Keyboard, mouse and game controllers through DirectInput 8 ("DINPUT8.DLL",
// loaded at run time), or fed by the engine window's messages when
// DirectInput is not there. Windows only; kq_InputDevice.h is the
// platform-free half.
#ifndef KQDX8_INPUT_DEVICE_H
#define KQDX8_INPUT_DEVICE_H

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <dinput.h>
#include <stdint.h>

#include "kq_InputDevice.h"

#define KQ_PRODUCT_NAME_SIZE 260

typedef struct kqInputDevice {
  uint32_t type;          // KQ_INPUT_DEVICE_*
  uint32_t flags;         // KQ_INPUT_FLAG_*
  uint32_t button_count;  // 30 pad controls; 128 for the keyboard
  uint32_t button_words;  // (button count + 31) / 32
  float tuning_a;         // 2.0
  uint32_t device_number;
  float tuning_b;           // 0.2
  float tuning_c;           // 0.1
  uint32_t button_bits[4];  // bit i of word i / 32
  float dead_zones[4];
  uint32_t words[4];
  int32_t wheel;                 // notches added by window messages
  uint16_t* control_map;         // keyboard: 128 entries, control index to scan code
  kqKeyState* key_state;         // keyboard: 256 entries, or NULL
  IDirectInputDevice8A* device;  // NULL for a device fed by window messages
  DIDEVCAPS capabilities;
  uint32_t vid_pid;  // controllers: vendor id low word, product id high word
  char product_name[KQ_PRODUCT_NAME_SIZE];
  uint32_t preferred;  // controllers: 1 when the joystick id is 0
} kqInputDevice;

// The static records, the number of them in use (0 to 16: heap records are
// never counted), the keyboard and mouse records (NULL until the devices
// start and after shutdown), the DirectInput interface and its library.
extern kqInputDevice kqgInput_devices[KQ_MAX_STATIC_INPUT_DEVICES];
extern uint32_t kqgInput_device_count;
extern kqInputDevice* kqgKeyboard;
extern kqInputDevice* kqgMouse;
extern IDirectInput8A* kqgDirectInput;
extern HMODULE kqgDInput8_library;

// Starts the input devices on the engine window (display set-up): resets
// the 16 records, starts the devices, then gives the keyboard 128 buttons.
void kq_InitInputDevices(void);
// DirectInput's devices, or else a keyboard and mouse fed by window messages.
void StartInputDevices(void);
// Loads the library and creates the interface, then takes the devices
// (StartDirectInputDevices). Returns 1, or 0 when the library or its entry
// is missing. A failed creation is the fatal "Direct input failed".
int InitInputDeviceSystem(void);
// The devices of kqgDirectInput, in order: the attached game controllers
// (the preferred one moved to record 0), the keyboard, the mouse.
void StartDirectInputDevices(void);
// Releases the keyboard and mouse records outside the static table, the
// interface and the library.
void ShutdownInputDeviceSystem(void);

BOOL CALLBACK EnumGameControllerCallback(LPCDIDEVICEINSTANCEA instance, LPVOID context);
// Sets the range of one axis of the record (context) to -32768..32767.
BOOL CALLBACK EnumAxisCallback(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context);
// Reads a controller's properties and sets it up; a step that fails leaves
// the record as far as it got. Nothing without a record or a device.
void SetupGameController(kqInputDevice* device);
// Creates the system keyboard in kqgKeyboard; 1 once the device exists.
int CreateSystemKeyboard(void);
// Creates the system mouse in the next free static record; 1 at once in a
// windowed display (the mouse then comes from window messages), else 1 when
// every step succeeded. A failure leaves the record without a device.
int CreateSystemMouse(void);
// Unacquires and releases the record's device (nothing for NULL).
void ReleaseInputDevice(kqInputDevice* device);
// Makes the record a keyboard with the default control map and a zeroed key
// state (nothing for NULL).
void SetDefaultKeyboardMap(kqInputDevice* device);
// Zeroes the keyboard's key state when it has one.
void ClearKeyboardState(void);
// A key message of the engine window: virtual key, lParam, 1 down / 0 up.
// Only for a keyboard fed by window messages that has a key state.
void KeyMessage(uint32_t virtual_key, uint32_t lparam, int down);

#endif

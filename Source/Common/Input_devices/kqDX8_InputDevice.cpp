// Keyboard, mouse and game controllers (see kqDX8_InputDevice.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Input_devices\\kqDX8_InputDevice"
#include "kqDX8_InputDevice.h"

#include <string.h>

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Memory.h"

// Finds the game controllers, keyboard and mouse and gives each a record, from a fixed table or,
// once that is full, from the heap. The count is also the index of the next free table record, so
// a record left uncounted is taken again by the next device. Start-up resets the table, tries
// DirectInput, and falls back to a keyboard and mouse fed by window messages when there is no
// interface. Shutdown frees the counted table records first, then the heap records, the interface
// and finally its library.
kqInputDevice kqgInput_devices[KQ_MAX_STATIC_INPUT_DEVICES];
uint32_t kqgInput_device_count = 0;
kqInputDevice* kqgKeyboard = NULL;
kqInputDevice* kqgMouse = NULL;
IDirectInput8A* kqgDirectInput = NULL;
HMODULE kqgDInput8_library = NULL;

// DIRECTINPUT_VERSION selects which DIDEVCAPS layout dinput.h declares, and ReadCapabilities
// passes this size to DirectInput.
static_assert(sizeof(DIDEVCAPS) == 44, "DIDEVCAPS is the DirectInput 8 record");

namespace {

// Must match DirectInput8Create in parameters and calling convention: the address comes from
// GetProcAddress through casts, so the compiler cannot check it.
typedef HRESULT(WINAPI* DirectInput8CreateFn)(HINSTANCE instance, DWORD version, REFIID iid,
                                              LPVOID* out, LPUNKNOWN outer);

const DWORD kDirectInputVersion = 0x0800;
const DWORD kKeyboardBufferSize = 50;
const DWORD kMouseBufferSize = 256;

void SetTuningValues(kqInputDevice* device) {
  device->tuning_a = 2.0f;
  device->tuning_b = 0.2f;
  device->tuning_c = 0.1f;
}

// A static record as kq_InitInputDevices leaves it.
void ResetRecord(uint32_t index) {
  kqInputDevice* device = &kqgInput_devices[index];
  // Overwrites the pointers without releasing what they refer to, so whatever the record owned
  // must be gone before this runs.
  memset(device, 0, sizeof *device);
  for (float& dead_zone : device->dead_zones) dead_zone = 0.24f;
  SetTuningValues(device);
  device->button_count = KQ_PAD_CONTROL_COUNT;
  device->button_words = 1;
  device->device_number = index;
}

int IsStaticRecord(const kqInputDevice* device) {
  // Compared as integers because ordering pointers into unrelated objects is unspecified in C++.
  // NULL falls below the table and gives 0.
  const uintptr_t address = reinterpret_cast<uintptr_t>(device);
  const uintptr_t first = reinterpret_cast<uintptr_t>(&kqgInput_devices[0]);
  const uintptr_t end = reinterpret_cast<uintptr_t>(&kqgInput_devices[KQ_MAX_STATIC_INPUT_DEVICES]);
  return address >= first && address < end;
}

uint32_t StaticIndex(const kqInputDevice* device) {
  // Meaningful only for a table record, so callers test IsStaticRecord first.
  return static_cast<uint32_t>(device - &kqgInput_devices[0]);
}

kqInputDevice* NewHeapRecord(void) {
  return static_cast<kqInputDevice*>(MemAlloc(sizeof(kqInputDevice), KQ_MEM_ZERO));
}

// The record the next device takes: the next static one while fewer than 16
// are in use, else a zeroed heap record (NULL when the heap is out). The
// caller counts a static record once the device is kept.
kqInputDevice* NextRecord(void) {
  if (kqgInput_device_count < KQ_MAX_STATIC_INPUT_DEVICES) {
    return &kqgInput_devices[kqgInput_device_count];
  }
  return NewHeapRecord();
}

void CountIfStatic(const kqInputDevice* device) {
  // NextRecord hands out the record at the count, so one call steps past it; a second call for the
  // same record would skip a free one. NULL and heap records change nothing.
  if (IsStaticRecord(device) && kqgInput_device_count < KQ_MAX_STATIC_INPUT_DEVICES) {
    ++kqgInput_device_count;
  }
}

// Frees a keyboard's map and key state; the record becomes free.
void FreeRecordContents(kqInputDevice* device) {
  ReleaseInputDevice(device);
  // The type decides whether there is a map and key state to free, so it may be reset only
  // afterwards.
  if (device->type == KQ_INPUT_DEVICE_KEYBOARD) {
    MemFree(device->control_map);
    MemFree(device->key_state);
    device->control_map = NULL;
    device->key_state = NULL;
  }
  device->type = KQ_INPUT_DEVICE_FREE;
  device->flags = 0;
}

void ReadDwordProperty(IDirectInputDevice8A* device, REFGUID property, uint32_t* out, int* read) {
  DIPROPDWORD value;
  memset(&value, 0, sizeof value);
  value.diph.dwSize = sizeof value;
  value.diph.dwHeaderSize = sizeof value.diph;
  value.diph.dwHow = DIPH_DEVICE;
  *read = SUCCEEDED(device->GetProperty(property, &value.diph));
  // On failure the caller's value is left alone, so read has to be checked before the value is
  // taken as an answer.
  if (*read) *out = value.dwData;
}

// The product name with each UTF-16 unit cut to its low byte, at most 259
// characters and the terminator.
void ReadProductName(IDirectInputDevice8A* device, char* name) {
  DIPROPSTRING value;
  memset(&value, 0, sizeof value);
  value.diph.dwSize = sizeof value;
  value.diph.dwHeaderSize = sizeof value.diph;
  value.diph.dwHow = DIPH_DEVICE;
  // A failed read leaves the empty name.
  name[0] = 0;
  if (FAILED(device->GetProperty(DIPROP_PRODUCTNAME, &value.diph))) return;
  const uint32_t units = sizeof value.wsz / sizeof value.wsz[0];
  uint32_t i = 0;
  // The i + 1 keeps room for the terminator: the last character can go to index 258 and the zero
  // to 259.
  for (; i + 1 < KQ_PRODUCT_NAME_SIZE && i < units && value.wsz[i] != 0; ++i) {
    // Characters above 0xFF change: 0x0141 becomes 0x41, the letter A.
    name[i] = static_cast<char>(value.wsz[i] & 0xFF);
  }
  name[i] = 0;
}

// The size counts buffered events, not bytes. DirectInput refuses the change on an acquired
// device, so both callers do this before Acquire.
HRESULT SetBufferSize(IDirectInputDevice8A* device, DWORD size) {
  DIPROPDWORD value;
  memset(&value, 0, sizeof value);
  value.diph.dwSize = sizeof value;
  value.diph.dwHeaderSize = sizeof value.diph;
  value.diph.dwHow = DIPH_DEVICE;
  value.dwData = size;
  return device->SetProperty(DIPROP_BUFFERSIZE, &value.diph);
}

HRESULT ReadCapabilities(kqInputDevice* device) {
  // GetCapabilities requires dwSize to be filled in beforehand.
  device->capabilities.dwSize = sizeof device->capabilities;
  return device->device->GetCapabilities(&device->capabilities);
}

// The preferred controller goes to record 0, swapped whole with what was
// there.
void MovePreferredControllerFirst(void) {
  // Has to run before the keyboard and mouse start: swapping records later could leave kqgKeyboard
  // or kqgMouse pointing at a different device.
  if (kqgInput_device_count == 0 || kqgInput_devices[0].preferred) return;
  for (uint32_t i = 1; i < kqgInput_device_count; ++i) {
    if (!kqgInput_devices[i].preferred) continue;
    // The device number moves with the rest, so it can differ from the index: with the preferred
    // controller at 2, record 0 ends up numbered 2 and record 2 numbered 0.
    const kqInputDevice first = kqgInput_devices[0];
    kqgInput_devices[0] = kqgInput_devices[i];
    kqgInput_devices[i] = first;
    return;
  }
}

void StartControllers(void) {
  kqgInput_device_count = 0;
  const HRESULT hr = kqgDirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumGameControllerCallback,
                                                 NULL, DIEDFL_ATTACHEDONLY);
  if (FAILED(hr)) return;
  // The callback only creates devices and counts them; their set-up waits until the enumeration is
  // over.
  for (uint32_t i = 0; i < kqgInput_device_count; ++i) SetupGameController(&kqgInput_devices[i]);
  MovePreferredControllerFirst();
}

// A keyboard whose device cannot be created keeps no static record: the
// record is reset for the mouse, and the keyboard becomes a zeroed heap
// record without map or key state.
void StartKeyboard(void) {
  // Set before the device exists because CreateSystemKeyboard works on this global rather than on
  // a parameter.
  kqgKeyboard = NextRecord();
  if (kqgKeyboard == NULL) return;
  if (CreateSystemKeyboard()) {
    kqgKeyboard->flags |= KQ_INPUT_FLAG_ACTIVE;
    SetDefaultKeyboardMap(kqgKeyboard);
    // Counted before StartMouse runs, which would otherwise take the same record.
    CountIfStatic(kqgKeyboard);
    return;
  }
  if (IsStaticRecord(kqgKeyboard)) {
    ResetRecord(StaticIndex(kqgKeyboard));
    kqgKeyboard = NewHeapRecord();
  }
}

void StartMouse(void) {
  // CreateSystemMouse prepares the record at the count but does not count it; the increment below
  // does. In a windowed display it succeeds without touching the record, so the mouse has no
  // DirectInput device and gets the window-message flag instead.
  if (kqgInput_device_count < KQ_MAX_STATIC_INPUT_DEVICES && CreateSystemMouse()) {
    kqgMouse = &kqgInput_devices[kqgInput_device_count++];
  } else {
    kqgMouse = NewHeapRecord();
  }
  if (kqgMouse == NULL) return;
  kqgMouse->type = KQ_INPUT_DEVICE_MOUSE;
  kqgMouse->flags |= KQ_INPUT_FLAG_IN_USE | KQ_INPUT_FLAG_ACTIVE;
  if (kqgDisplay_state.windowed) kqgMouse->flags |= KQ_INPUT_FLAG_WINDOW_MESSAGES;
}

// Takes a record for a keyboard or mouse fed by window messages.
kqInputDevice* TakeMessageRecord(void) {
  kqInputDevice* device = NextRecord();
  CountIfStatic(device);
  return device;
}

void ReleaseHeapRecord(kqInputDevice* device) {
  // Table records are skipped because they are not heap memory; kq_ShutdownInputDevices empties
  // those.
  if (device == NULL || IsStaticRecord(device)) return;
  FreeRecordContents(device);
  MemFree(device);
}

}  // namespace

void kq_InitInputDevices(void) {
  for (uint32_t i = 0; i < KQ_MAX_STATIC_INPUT_DEVICES; ++i) ResetRecord(i);
  kqgInput_device_count = 0;
  kqgKeyboard = NULL;
  kqgMouse = NULL;
  StartInputDevices();
  // Done after the start because only then is it known which record is the keyboard, and
  // ResetRecord gave the table records the pad's count. 128 buttons need (128 + 31) / 32 = 4
  // words, the length of button_bits.
  if (kqgKeyboard != NULL) {
    kqgKeyboard->button_count = KQ_KEYBOARD_BUTTONS;
    kqgKeyboard->button_words = (KQ_KEYBOARD_BUTTONS + 31) / 32;
  }
}

void StartInputDevices(void) {
  if (InitInputDeviceSystem()) return;
  kqgKeyboard = TakeMessageRecord();
  if (kqgKeyboard != NULL) {
    // A plain assignment, so it must come before SetDefaultKeyboardMap, which adds the in-use flag
    // to what is here.
    kqgKeyboard->flags = KQ_INPUT_FLAG_WINDOW_MESSAGES | KQ_INPUT_FLAG_ACTIVE;
    SetDefaultKeyboardMap(kqgKeyboard);
  }
  InitKeyToScanCodeTable();
  kqgMouse = TakeMessageRecord();
  if (kqgMouse != NULL) {
    kqgMouse->type = KQ_INPUT_DEVICE_MOUSE;
    kqgMouse->flags = KQ_INPUT_FLAG_IN_USE | KQ_INPUT_FLAG_ACTIVE | KQ_INPUT_FLAG_WINDOW_MESSAGES;
  }
}

int InitInputDeviceSystem(void) {
  kqgDInput8_library = LoadLibraryA("DINPUT8.DLL");
  if (kqgDInput8_library == NULL) return 0;
  const DirectInput8CreateFn create = reinterpret_cast<DirectInput8CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(kqgDInput8_library, "DirectInput8Create")));
  if (create == NULL) {
    FreeLibrary(kqgDInput8_library);
    kqgDInput8_library = NULL;
    return 0;
  }
  // DirectInput refuses a NULL instance; hosts often leave it 0 in the
  // start-up block.
  const HINSTANCE instance =
      kqgApplication_instance != NULL ? kqgApplication_instance : GetModuleHandleA(NULL);
  void* created = NULL;
  const HRESULT hr = create(instance, kDirectInputVersion, IID_IDirectInput8A, &created, NULL);
  kqgDirectInput = SUCCEEDED(hr) ? static_cast<IDirectInput8A*>(created) : NULL;
  if (kqgDirectInput == NULL) {
    KQ_FAIL("Direct input failed", "%s", DX8ErrorString(hr));
    // Reached only when a failed check returns: the window messages feed
    // the devices instead.
    FreeLibrary(kqgDInput8_library);
    kqgDInput8_library = NULL;
    return 0;
  }
  StartDirectInputDevices();
  // Success means the interface exists, even if no device could be created on it; the message-fed
  // fallback is not used in that case.
  return 1;
}

// Controllers must come first because StartControllers sets the count to zero; a keyboard counted
// earlier would have its record handed out again.
void StartDirectInputDevices(void) {
  StartControllers();
  StartKeyboard();
  StartMouse();
}

BOOL CALLBACK EnumGameControllerCallback(LPCDIDEVICEINSTANCEA instance, LPVOID) {
  if (kqgInput_device_count >= KQ_MAX_STATIC_INPUT_DEVICES) return DIENUM_STOP;
  kqInputDevice* device = &kqgInput_devices[kqgInput_device_count];
  // The count moves on only for a created device, so a failed controller leaves no gap and the
  // next one reuses the record.
  if (SUCCEEDED(kqgDirectInput->CreateDevice(instance->guidInstance, &device->device, NULL)) &&
      device->device != NULL) {
    ++kqgInput_device_count;
  } else {
    device->device = NULL;
  }
  return DIENUM_CONTINUE;
}

BOOL CALLBACK EnumAxisCallback(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context) {
  kqInputDevice* device = static_cast<kqInputDevice*>(context);
  DIPROPRANGE range;
  memset(&range, 0, sizeof range);
  range.diph.dwSize = sizeof range;
  range.diph.dwHeaderSize = sizeof range.diph;
  range.diph.dwHow = DIPH_BYID;
  range.diph.dwObj = object->dwType;
  range.lMin = -32768;
  range.lMax = 32767;
  // The result is ignored, so an axis that refuses the range does not stop the others from being
  // set.
  device->device->SetProperty(DIPROP_RANGE, &range.diph);
  return DIENUM_CONTINUE;
}

void SetupGameController(kqInputDevice* device) {
  if (device == NULL || device->device == NULL) return;
  IDirectInputDevice8A* const input = device->device;
  SetTuningValues(device);
  int read = 0;
  ReadDwordProperty(input, DIPROP_VIDPID, &device->vid_pid, &read);
  ReadProductName(input, device->product_name);
  uint32_t joystick_id = 0;
  ReadDwordProperty(input, DIPROP_JOYSTICKID, &joystick_id, &read);
  // The read flag now belongs to the joystick id alone. It has to be tested because joystick_id
  // starts at 0, and a failed read would otherwise look like the preferred controller.
  device->preferred = (read && joystick_id == 0) ? 1 : 0;
  kq_DebugPrintf("Input device found [%s] ProductID[0x%x] %s", device->product_name,
                 (unsigned)device->vid_pid, device->preferred ? "is the prefered device" : "");
  // Set before the steps below, so a controller whose set-up fails part way is still marked in use
  // and active.
  device->flags |= KQ_INPUT_FLAG_IN_USE | KQ_INPUT_FLAG_ACTIVE;

  HRESULT hr = input->SetDataFormat(&c_dfDIJoystick2);
  if (SUCCEEDED(hr)) {
    device->type = KQ_INPUT_DEVICE_CONTROLLER;
    hr = input->SetCooperativeLevel(kqgWindow_handle, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
  }
  // The ranges are set while the device is unacquired, since DirectInput rejects such a change
  // afterwards. This function does not acquire the controller.
  if (SUCCEEDED(hr)) hr = input->EnumObjects(EnumAxisCallback, device, DIDFT_AXIS);
  if (SUCCEEDED(hr)) hr = ReadCapabilities(device);
  if (FAILED(hr)) kq_DebugPrintf("Device set up failed. [%s]", DX8ErrorString(hr));
}

int CreateSystemKeyboard(void) {
  kqInputDevice* const keyboard = kqgKeyboard;
  if (keyboard == NULL || kqgDirectInput == NULL) return 0;
  if (FAILED(kqgDirectInput->GetDeviceStatus(GUID_SysKeyboard))) return 0;
  if (FAILED(kqgDirectInput->CreateDevice(GUID_SysKeyboard, &keyboard->device, NULL)) ||
      keyboard->device == NULL) {
    keyboard->device = NULL;
    return 0;
  }
  IDirectInputDevice8A* const input = keyboard->device;
  HRESULT hr = input->SetDataFormat(&c_dfDIKeyboard);
  if (SUCCEEDED(hr)) {
    hr = input->SetCooperativeLevel(kqgWindow_handle,
                                    DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
  }
  if (SUCCEEDED(hr)) hr = SetBufferSize(input, kKeyboardBufferSize);
  // A foreground device cannot be acquired while its window is not in front. The keyboard is kept
  // even so, only without its capabilities being read.
  if (SUCCEEDED(hr)) hr = input->Acquire();
  if (SUCCEEDED(hr)) ReadCapabilities(keyboard);
  return 1;
}

int CreateSystemMouse(void) {
  if (kqgDisplay_state.windowed) return 1;
  if (kqgDirectInput == NULL || kqgInput_device_count >= KQ_MAX_STATIC_INPUT_DEVICES) return 0;
  kqInputDevice* const mouse = &kqgInput_devices[kqgInput_device_count];
  if (FAILED(kqgDirectInput->GetDeviceStatus(GUID_SysMouse))) return 0;
  if (FAILED(kqgDirectInput->CreateDevice(GUID_SysMouse, &mouse->device, NULL)) ||
      mouse->device == NULL) {
    mouse->device = NULL;
    return 0;
  }
  IDirectInputDevice8A* const input = mouse->device;
  HRESULT hr = input->SetDataFormat(&c_dfDIMouse);
  if (SUCCEEDED(hr)) {
    kq_DebugPrintf(
        "Fullscreen detected, running mouse in DISCL_FOREGROUND|DISCL_EXCLUSIVE mode, this is "
        "the optimal mode. :o)");
    hr = input->SetCooperativeLevel(kqgWindow_handle, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
  }
  if (SUCCEEDED(hr)) hr = SetBufferSize(input, kMouseBufferSize);
  if (SUCCEEDED(hr)) hr = ReadCapabilities(mouse);
  // Stricter than for the keyboard: a mouse that cannot be acquired counts as failed and is given
  // up.
  if (SUCCEEDED(hr)) hr = input->Acquire();
  if (SUCCEEDED(hr)) return 1;
  // The mouse then takes a heap record: the device made here goes.
  ReleaseInputDevice(mouse);
  // The count is still this record's index, as only StartMouse advances it.
  ResetRecord(kqgInput_device_count);
  return 0;
}

void ReleaseInputDevice(kqInputDevice* device) {
  if (device == NULL || device->device == NULL) return;
  device->device->Unacquire();
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&device->device), 1, "Device->device",
                   KQ_SOURCE_FILE, __LINE__);
}

// Expects a record that owns no map or key state yet, because both pointers are overwritten.
// Either allocation can fail and leave its pointer NULL while the record still becomes a keyboard.
void SetDefaultKeyboardMap(kqInputDevice* device) {
  if (device == NULL) return;
  device->type = KQ_INPUT_DEVICE_KEYBOARD;
  device->flags |= KQ_INPUT_FLAG_IN_USE;
  SetTuningValues(device);
  device->control_map =
      static_cast<uint16_t*>(MemAlloc(KQ_KEYBOARD_MAP_SIZE * sizeof(uint16_t), KQ_MEM_ZERO));
  if (device->control_map != NULL) FillDefaultKeyboardMap(device->control_map);
  device->key_state =
      static_cast<kqKeyState*>(MemAlloc(KQ_KEY_STATE_COUNT * sizeof(kqKeyState), KQ_MEM_ZERO));
}

void ClearKeyboardState(void) {
  if (kqgKeyboard == NULL || kqgKeyboard->key_state == NULL) return;
  MemFill(kqgKeyboard->key_state, 0, KQ_KEY_STATE_COUNT * sizeof(kqKeyState));
}

void KeyMessage(uint32_t virtual_key, uint32_t lparam, int down) {
  kqInputDevice* const keyboard = kqgKeyboard;
  // The flag test keeps window messages away from a keyboard that DirectInput serves.
  if (keyboard == NULL || !(keyboard->flags & KQ_INPUT_FLAG_WINDOW_MESSAGES)) return;
  ApplyKeyMessage(keyboard->key_state, virtual_key, lparam, down);
}

void kq_ShutdownInputDevices(void) {
  const uint32_t count = kqgInput_device_count < KQ_MAX_STATIC_INPUT_DEVICES
                             ? kqgInput_device_count
                             : KQ_MAX_STATIC_INPUT_DEVICES;
  // The table's devices are released here, while the count is still known and before the interface
  // goes.
  for (uint32_t i = 0; i < count; ++i) FreeRecordContents(&kqgInput_devices[i]);
  kqgInput_device_count = 0;
  ShutdownInputDeviceSystem();
}

void ShutdownInputDeviceSystem(void) {
  ReleaseHeapRecord(kqgKeyboard);
  // The comparison prevents a double free should both globals name the same record.
  if (kqgMouse != kqgKeyboard) ReleaseHeapRecord(kqgMouse);
  // The window procedures and the fatal exit read these: nothing may point
  // at freed records or key states.
  kqgKeyboard = NULL;
  kqgMouse = NULL;
  // Released before the library is unloaded, because the interface's code, Release included, lies
  // in that DLL.
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&kqgDirectInput), 1, "DirectInput", KQ_SOURCE_FILE,
                   __LINE__);
  if (kqgDInput8_library != NULL) {
    FreeLibrary(kqgDInput8_library);
    kqgDInput8_library = NULL;
  }
}

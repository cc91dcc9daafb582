// The input devices under Wine: the device steps against a scripted
// DirectInput (16 records, heap records, the preferred controller, failing
// keyboard and mouse), the real DirectInput on a visible foreground window,
// and, with "dinput8.dll" hidden, key and mouse messages of the engine window
// reaching the records, the ring and the console's line editor.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqDX8_Display.h"
#include "kqDX8_InputDevice.h"
#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kq_Console.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Startup.h"
#include "kq_Particle.h"

namespace {

// ---- A scripted DirectInput ------------------------------------------------

struct AxisRange {
  // Copied with the next field from dwObj and dwHow of the property header, so a test can tell
  // that a range was set on one axis by its id and not on the whole device.
  DWORD object;
  DWORD how;
  LONG low, high;
};

// A COM device whose answers are set by the script fields and whose other fields record what the
// engine asked for. It lives on a test's stack or inside FakeDirectInput, so the reference count
// is a plain number to check and its lifetime is the test's. Methods that device set-up and
// shutdown do not need answer E_NOTIMPL.
class FakeDevice : public IDirectInputDevice8A {
public:
  // Script.
  std::wstring name;
  bool fill_whole_name = false;  // all 260 units, no terminator
  DWORD vid_pid = 0;
  // When false, reading the id fails and leaves the caller's dwData as it was, so a caller that
  // ignores the result would go on with whatever it had put there.
  bool has_joystick_id = true;
  // The default is non-zero because the pad with id 0 is the one the engine prefers. A test that
  // wants a preferred pad has to set 0 itself.
  DWORD joystick_id = 1;
  // Returned by SetCooperativeLevel after it has recorded its arguments, so the window and flags
  // can be checked even when the call is scripted to fail.
  HRESULT cooperative_result = DI_OK;
  // What the engine did.
  LONG refs = 1;
  // The address of the format, not a copy: the tests compare it with the library's own c_dfDI
  // objects.
  const DIDATAFORMAT* format = NULL;
  HWND window = NULL;
  DWORD cooperative_flags = 0;
  DWORD buffer_size = 0;
  bool acquired = false;
  // One entry for each DIPROP_RANGE call, in call order. It stays empty if set-up stops before the
  // axes, and nothing clears it between two starts.
  std::vector<AxisRange> ranges;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = NULL;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts down without deleting, since the object is not on the heap. One release too few leaves
  // the count above 1 and one too many takes it below, and Stop reports both.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override {
    // DirectInput reads dwSize to learn which version of the structure it was given, so the caller
    // must fill it in before the call. The full structure is eleven DWORDs, the 44 bytes the tests
    // look for in the records.
    if (caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwAxes = 2;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID context,
                                        DWORD flags) override {
    // Accepting just DIDFT_AXIS makes an enumeration with any other filter fail, which then shows
    // as missing ranges.
    if (flags != DIDFT_AXIS) return DIERR_INVALIDPARAM;
    for (DWORD i = 0; i < 2; ++i) {
      DIDEVICEOBJECTINSTANCEA object = {};
      object.dwSize = sizeof object;
      // Type and instance number together form the id that the range is later set by. The instance
      // sits above the low byte, so axis 1 has the id 0x102: absolute axis 2 plus 1 shifted left
      // by 8.
      object.dwType = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i);
      if (callback(&object, context) == DIENUM_STOP) break;
    }
    return DI_OK;
  }
  // Answers the three properties read from a device as a whole. A header with another dwHow or a
  // wrong header size is refused, as the real library would do.
  HRESULT STDMETHODCALLTYPE GetProperty(REFGUID property, LPDIPROPHEADER header) override {
    if (header->dwHow != DIPH_DEVICE || header->dwHeaderSize != sizeof(DIPROPHEADER)) {
      return DIERR_INVALIDPARAM;
    }
    // The predefined DIPROP names are small integers cast to GUID references, not GUIDs in memory.
    // They have to be compared by address, because IsEqualGUID would read from an invalid address.
    if (&property == &DIPROP_VIDPID) {
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = vid_pid;
      return DI_OK;
    }
    if (&property == &DIPROP_JOYSTICKID) {
      if (!has_joystick_id) return DIERR_UNSUPPORTED;
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = joystick_id;
      return DI_OK;
    }
    if (&property == &DIPROP_PRODUCTNAME) {
      DIPROPSTRING* text = reinterpret_cast<DIPROPSTRING*>(header);
      // The string property has a fixed array of MAX_PATH units, that is 260.
      const size_t room = sizeof text->wsz / sizeof text->wsz[0];
      if (fill_whole_name) {
        // Writes units 0 to 259 and no terminator, so a reader that searches for the end without a
        // limit would run past the structure.
        for (size_t i = 0; i < room; ++i) text->wsz[i] = L'n';
      } else {
        wcsncpy(text->wsz, name.c_str(), room - 1);
        // wcsncpy writes no terminator when the source has at least as many characters as its
        // count, so the last unit is set by hand.
        text->wsz[room - 1] = 0;
      }
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }
  // Records the buffer size and the axis ranges. DirectInput counts the buffer size in events, not
  // bytes, so the 50 and 256 expected later are numbers of events.
  HRESULT STDMETHODCALLTYPE SetProperty(REFGUID property, LPCDIPROPHEADER header) override {
    if (&property == &DIPROP_BUFFERSIZE) {
      buffer_size = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
      return DI_OK;
    }
    if (&property == &DIPROP_RANGE) {
      const DIPROPRANGE* range = reinterpret_cast<const DIPROPRANGE*>(header);
      ranges.push_back({header->dwObj, header->dwHow, range->lMin, range->lMax});
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE Acquire() override {
    acquired = true;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    acquired = false;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD, LPVOID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT data_format) override {
    format = data_format;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return E_NOTIMPL; }
  // Stores the arguments first and then gives the scripted result, so a refused call leaves a
  // trace as well.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    window = hwnd;
    cooperative_flags = flags;
    return cooperative_result;
  }
  HRESULT STDMETHODCALLTYPE GetObjectInfo(LPDIDEVICEOBJECTINSTANCEA, DWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEA) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT*,
                                         LPUNKNOWN) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetEffectInfo(LPDIEFFECTINFOA, REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID,
                                                     DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Poll() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID,
                                              DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCSTR, DWORD, LPDIFILEEFFECT, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BuildActionMap(LPDIACTIONFORMATA, LPCSTR, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetActionMap(LPDIACTIONFORMATA, LPCSTR, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetImageInfo(LPDIDEVICEIMAGEINFOHEADERA) override { return E_NOTIMPL; }
};

// Put into Data2 of each instance GUID that EnumDevices makes, so that CreateDevice can tell a
// scripted controller from an unknown GUID.
const WORD kControllerMark = 0xFACE;

// Stands in for the DirectInput object: EnumDevices offers the scripted controllers one by one,
// and CreateDevice turns the GUID it is given back into the matching fake. The keyboard and mouse
// are members, so their counts and records carry over from one Start to the next within a test.
class FakeDirectInput : public IDirectInput8A {
public:
  // Script.
  std::vector<FakeDevice*> controllers;
  FakeDevice keyboard;
  FakeDevice mouse;
  // A failure code is returned before the device is looked at, so the keyboard's count does not
  // move and the output pointer is not written.
  HRESULT keyboard_create = DI_OK;
  // What the engine did.
  LONG refs = 1;
  // Counts callback calls, including the one that answers DIENUM_STOP. It is not reset between
  // enumerations.
  int enumerated = 0;
  DWORD enum_class = 0;
  DWORD enum_flags = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = NULL;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* out,
                                         LPUNKNOWN) override {
    FakeDevice* device = NULL;
    if (IsEqualGUID(guid, GUID_SysKeyboard)) {
      if (FAILED(keyboard_create)) return keyboard_create;
      device = &keyboard;
    } else if (IsEqualGUID(guid, GUID_SysMouse)) {
      device = &mouse;
    } else if (guid.Data2 == kControllerMark && guid.Data1 >= 1 &&
               guid.Data1 <= controllers.size()) {
      // Data1 is one-based: 1 gives controllers[0]. The test for at least 1 keeps an empty Data1
      // from wrapping round to a huge index.
      device = controllers[guid.Data1 - 1];
    } else {
      return DIERR_DEVICENOTREG;
    }
    // The caller gets a reference of its own, as COM requires. A fake goes from 1 to 2 here and
    // has to be back at 1 once the engine has let go of it.
    device->AddRef();
    *out = device;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback,
                                        LPVOID context, DWORD flags) override {
    enum_class = type;
    enum_flags = flags;
    for (size_t i = 0; i < controllers.size(); ++i) {
      DIDEVICEINSTANCEA instance = {};
      instance.dwSize = sizeof instance;
      // Adding 1 keeps zero out of the valid numbers, and CreateDevice subtracts it again.
      instance.guidInstance.Data1 = static_cast<DWORD>(i + 1);
      instance.guidInstance.Data2 = kControllerMark;
      ++enumerated;
      if (callback(&instance, context) == DIENUM_STOP) break;
    }
    // Stopping early is not an error, so the result is the same whether the callback ran to the
    // end or asked to stop.
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID) override { return DI_OK; }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCSTR, LPGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCSTR, LPDIACTIONFORMATA,
                                                   LPDIENUMDEVICESBYSEMANTICSCBA, LPVOID,
                                                   DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK,
                                             LPDICONFIGUREDEVICESPARAMSA, DWORD, LPVOID) override {
    return E_NOTIMPL;
  }
};

// Tells a record of the fixed table from one on the heap by comparing addresses with each element.
// Ordering unrelated pointers with < would not be reliable in C++.
bool IsStatic(const kqInputDevice* device) {
  for (const kqInputDevice& record : kqgInput_devices) {
    if (&record == device) return true;
  }
  return false;
}

HWND CreateTestWindow(bool visible) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "KqInputTestWindow";
  // The class stays registered for the life of the process, so later calls fail here. The result
  // can be ignored because the window is then made from the class registered first.
  RegisterClassA(&window_class);
  const DWORD style = WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0);
  return CreateWindowExA(0, "KqInputTestWindow", "Input", style, 0, 0, 320, 240, NULL, NULL,
                         GetModuleHandleA(NULL), NULL);
}

// The NULL window takes messages for any window of this thread, so what one test leaves behind
// does not reach the next. Without TranslateMessage no WM_CHAR messages arise from key messages.
void DrainQueue(void) {
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// The devices taken from a scripted DirectInput; the test's own references
// to the fakes stay, so after shutdown every count is back to 1.
class InputScripted : public ::testing::Test {
protected:
  void SetUp() override {
    // Hidden is enough here: the fakes do not check for the foreground. The handle must be in
    // kqgWindow_handle before Start, because the devices are given that window for their
    // cooperative level.
    window_ = CreateTestWindow(false);
    kqgWindow_handle = window_;
  }
  void TearDown() override {
    kqgWindow_handle = NULL;
    DestroyWindow(window_);
    DrainQueue();
  }
  // Enters at StartDirectInputDevices and not at kq_InitInputDevices, so the scripted object can
  // be put in place of the real library. The globals are therefore reset by hand, and an earlier
  // Start must have been followed by Stop, or the memset would drop device pointers that still
  // hold references.
  void Start(int windowed) {
    memset(kqgInput_devices, 0, sizeof kqgInput_devices);
    kqgInput_device_count = 0;
    kqgKeyboard = NULL;
    kqgMouse = NULL;
    kqgDisplay_state.windowed = windowed;
    // This is the reference the engine gives up at shutdown: 1 becomes 2 here and is 1 again when
    // Stop checks it.
    fake_.AddRef();
    kqgDirectInput = &fake_;
    StartDirectInputDevices();
  }
  // Shuts the engine's devices down and checks that no global still points to one and that each
  // fake is back to the test's own reference. Controllers must also have been left unacquired.
  void Stop(void) {
    kq_ShutdownInputDevices();
    EXPECT_TRUE(kqgDirectInput == NULL);
    EXPECT_TRUE(kqgKeyboard == NULL);
    EXPECT_TRUE(kqgMouse == NULL);
    EXPECT_EQ(0u, kqgInput_device_count);
    EXPECT_EQ(1, fake_.refs);
    EXPECT_EQ(1, fake_.keyboard.refs);
    EXPECT_EQ(1, fake_.mouse.refs);
    for (size_t i = 0; i < fake_.controllers.size(); ++i) {
      EXPECT_EQ(1, fake_.controllers[i]->refs) << "controller " << i;
      EXPECT_FALSE(fake_.controllers[i]->acquired) << "controller " << i;
    }
  }
  HWND window_ = NULL;
  FakeDirectInput fake_;
};

// One pad more than the table holds. With all 16 records taken, the keyboard and mouse still need
// records of their own, so the engine allocates them, and the rest of the program can rely on both
// pointers being set.
TEST_F(InputScripted, SixteenControllersFillTheTableAndKeyboardAndMouseComeFromTheHeap) {
  FakeDevice pads[17];
  for (FakeDevice& pad : pads) fake_.controllers.push_back(&pad);
  Start(0);
  EXPECT_EQ((DWORD)DI8DEVCLASS_GAMECTRL, fake_.enum_class);
  EXPECT_EQ((DWORD)DIEDFL_ATTACHEDONLY, fake_.enum_flags);
  EXPECT_EQ(17, fake_.enumerated);  // the 17th call stops the enumeration
  EXPECT_EQ(16u, kqgInput_device_count);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(&pads[i], kqgInput_devices[i].device) << i;
    EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_CONTROLLER, kqgInput_devices[i].type) << i;
  }
  // The pad that found no room must not keep a reference, whether or not it was created on the
  // way.
  EXPECT_EQ(1, pads[16].refs);

  ASSERT_TRUE(kqgKeyboard != NULL);
  EXPECT_FALSE(IsStatic(kqgKeyboard));
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_KEYBOARD, kqgKeyboard->type);
  EXPECT_EQ(&fake_.keyboard, kqgKeyboard->device);
  EXPECT_TRUE(kqgKeyboard->key_state != NULL);
  ASSERT_TRUE(kqgMouse != NULL);
  EXPECT_FALSE(IsStatic(kqgMouse));
  EXPECT_NE(kqgKeyboard, kqgMouse);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_MOUSE, kqgMouse->type);
  EXPECT_EQ(0x3u, kqgMouse->flags);
  EXPECT_TRUE(kqgMouse->device == NULL);  // no room for a DirectInput mouse
  EXPECT_EQ(1, fake_.mouse.refs);
  EXPECT_EQ(16u, kqgInput_device_count);  // heap records are never counted
  Stop();
}

// Three pads that differ in one point each: no readable id, id 0 with an unterminated name, and a
// refused cooperative level. The second pad must move to record zero although it was found after
// the first.
TEST_F(InputScripted, ControllersAreSetUpAndThePreferredOneTakesRecordZero) {
  FakeDevice first, second, third;
  first.name = L"Pad One";
  first.has_joystick_id = false;  // an unread id does not make it preferred
  second.fill_whole_name = true;
  second.vid_pid = 0x1234ABCD;
  second.joystick_id = 0;
  third.name = L"Pad Three";
  third.joystick_id = 2;
  third.cooperative_result = DIERR_GENERIC;
  fake_.controllers = {&first, &second, &third};
  Start(1);
  // Three controllers, the keyboard and the windowed mouse. The pad whose set-up failed keeps its
  // record and is counted.
  ASSERT_EQ(5u, kqgInput_device_count);

  const kqInputDevice& preferred = kqgInput_devices[0];
  EXPECT_EQ(&second, preferred.device);
  EXPECT_EQ(1u, preferred.preferred);
  EXPECT_EQ(0x1234ABCDu, preferred.vid_pid);
  // The name fills all 260 units without an end, so 259 characters are kept, the last at index
  // 258, and the terminator takes index 259.
  EXPECT_EQ(259u, strlen(preferred.product_name));
  EXPECT_EQ('n', preferred.product_name[258]);
  // The pad found first gives up record zero and is now in record 1, while the third stays where
  // it was.
  EXPECT_EQ(&first, kqgInput_devices[1].device);
  EXPECT_EQ(0u, kqgInput_devices[1].preferred);
  EXPECT_STREQ("Pad One", kqgInput_devices[1].product_name);
  EXPECT_EQ(&third, kqgInput_devices[2].device);
  EXPECT_STREQ("Pad Three", kqgInput_devices[2].product_name);

  // The third pad is left out because its refused cooperative level ends its set-up before the
  // ranges.
  for (FakeDevice* pad : {&first, &second}) {
    EXPECT_EQ(&c_dfDIJoystick2, pad->format);
    EXPECT_EQ(window_, pad->window);
    EXPECT_EQ((DWORD)(DISCL_FOREGROUND | DISCL_EXCLUSIVE), pad->cooperative_flags);
    ASSERT_EQ(2u, pad->ranges.size());
    for (DWORD i = 0; i < 2; ++i) {
      EXPECT_EQ((DWORD)(DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i)), pad->ranges[i].object);
      EXPECT_EQ((DWORD)DIPH_BYID, pad->ranges[i].how);
      EXPECT_EQ(-32768, pad->ranges[i].low);
      EXPECT_EQ(32767, pad->ranges[i].high);
    }
  }
  // These values hold for the third pad too, so they do not depend on its set-up succeeding.
  for (uint32_t i = 0; i < 3; ++i) {
    const kqInputDevice& pad = kqgInput_devices[i];
    EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_CONTROLLER, pad.type) << i;
    EXPECT_EQ(0x3u, pad.flags) << i;
    EXPECT_FLOAT_EQ(2.0f, pad.tuning_a) << i;
    EXPECT_FLOAT_EQ(0.2f, pad.tuning_b) << i;
    EXPECT_FLOAT_EQ(0.1f, pad.tuning_c) << i;
  }
  EXPECT_EQ(44u, kqgInput_devices[0].capabilities.dwSize);
  EXPECT_EQ(2u, kqgInput_devices[0].capabilities.dwAxes);
  // The set-up that failed stops before the axes and capabilities.
  EXPECT_TRUE(third.ranges.empty());
  EXPECT_EQ(0u, kqgInput_devices[2].capabilities.dwSize);

  // The keyboard follows the controllers, then the windowed mouse.
  ASSERT_EQ(&kqgInput_devices[3], kqgKeyboard);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_KEYBOARD, kqgKeyboard->type);
  EXPECT_EQ(0x3u, kqgKeyboard->flags);
  EXPECT_EQ(&c_dfDIKeyboard, fake_.keyboard.format);
  EXPECT_EQ((DWORD)(DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY),
            fake_.keyboard.cooperative_flags);
  EXPECT_EQ(window_, fake_.keyboard.window);
  EXPECT_EQ(50u, fake_.keyboard.buffer_size);
  EXPECT_TRUE(fake_.keyboard.acquired);
  EXPECT_EQ(44u, kqgKeyboard->capabilities.dwSize);
  ASSERT_TRUE(kqgKeyboard->control_map != NULL);
  // The map holds scan codes: 28 is Return and 156 the keypad Enter, which KeyMessage also uses as
  // indices into key_state.
  EXPECT_EQ(28, kqgKeyboard->control_map[BUTTON_A]);
  EXPECT_EQ(156, kqgKeyboard->control_map[BUTTON_SELECT]);
  ASSERT_TRUE(kqgKeyboard->key_state != NULL);
  ASSERT_EQ(&kqgInput_devices[4], kqgMouse);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_MOUSE, kqgMouse->type);
  // In a window the mouse has bit 0x8 on top of the 0x3 it has in full screen, and no DirectInput
  // device is created for it.
  EXPECT_EQ(0xBu, kqgMouse->flags);
  EXPECT_TRUE(kqgMouse->device == NULL);
  EXPECT_EQ(1, fake_.mouse.refs);

  // With DirectInput the keyboard is not fed by window messages.
  const uint32_t index = kqgInput_event_index;
  // The same message would press scan code 28 and push an event if the keyboard were fed by the
  // window, and each key would then be seen twice.
  KeyMessage(13, 0, 1);
  EXPECT_EQ(0u, kqgKeyboard->key_state[28].state);
  EXPECT_EQ(index, kqgInput_event_index);
  Stop();
}

// When the keyboard cannot be made, kqgKeyboard still points to a record, but a free one on the
// heap without key states or a map. Code that uses the pointer must test key_state and not just
// the pointer.
TEST_F(InputScripted, AKeyboardThatCannotBeCreatedLeavesItsRecordToTheMouse) {
  fake_.keyboard_create = DIERR_GENERIC;
  Start(1);
  ASSERT_TRUE(kqgKeyboard != NULL);
  EXPECT_FALSE(IsStatic(kqgKeyboard));
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_FREE, kqgKeyboard->type);
  EXPECT_TRUE(kqgKeyboard->key_state == NULL);
  EXPECT_TRUE(kqgKeyboard->control_map == NULL);
  ASSERT_EQ(&kqgInput_devices[0], kqgMouse);
  // No table record was used up by the keyboard, so the mouse gets number 0 and is the only one
  // counted.
  EXPECT_EQ(1u, kqgInput_device_count);
  EXPECT_EQ(0xBu, kqgMouse->flags);
  EXPECT_EQ(0u, kqgMouse->device_number);

  // Messages find no key state to write through; the mouse still takes its
  // buttons.
  const uint32_t index = kqgInput_event_index;
  KeyMessage(13, 0, 1);
  // Button 24 sets bit 24 of the first 32-bit word. The pseudo key 0xF0 has no key state to go to,
  // and that must not keep the mouse from being updated.
  MouseButtonMessage(24, 1, 0xF0);
  EXPECT_EQ(index, kqgInput_event_index);
  EXPECT_EQ(1u << 24, kqgMouse->button_bits[0]);
  // Nothing is compared afterwards: the point is that the call returns although there is no key
  // state to clear.
  ClearKeyboardState();
  Stop();
}

// Runs the same start twice, with the cooperative level granted and then refused. A mouse without
// a device must still have a record of the mouse type, so that callers need not handle a missing
// one.
TEST_F(InputScripted, FullScreenMouseIsCreatedOrReleasedWhenItsSetUpFails) {
  for (HRESULT cooperative : {(HRESULT)DI_OK, (HRESULT)DIERR_GENERIC}) {
    SCOPED_TRACE(cooperative);
    fake_.mouse.cooperative_result = cooperative;
    // The fake mouse is reused for the second pass, so the mark left by the first acquisition has
    // to be removed by hand.
    fake_.mouse.acquired = false;
    Start(0);
    ASSERT_TRUE(kqgMouse != NULL);
    EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_MOUSE, kqgMouse->type);
    EXPECT_EQ(0x3u, kqgMouse->flags);
    EXPECT_EQ(&c_dfDIMouse, fake_.mouse.format);
    // Holds in both passes, as the fake records the flags before it refuses.
    EXPECT_EQ((DWORD)(DISCL_FOREGROUND | DISCL_EXCLUSIVE), fake_.mouse.cooperative_flags);
    if (cooperative == DI_OK) {
      EXPECT_EQ(&kqgInput_devices[1], kqgMouse);
      EXPECT_EQ(2u, kqgInput_device_count);
      EXPECT_EQ(&fake_.mouse, kqgMouse->device);
      EXPECT_EQ(256u, fake_.mouse.buffer_size);
      EXPECT_TRUE(fake_.mouse.acquired);
      EXPECT_EQ(44u, kqgMouse->capabilities.dwSize);
    } else {
      // After the refusal the mouse moves to a heap record: the count stays at 1 for the keyboard,
      // and table record 1 is left without a device pointer.
      EXPECT_FALSE(IsStatic(kqgMouse));
      EXPECT_EQ(1u, kqgInput_device_count);
      EXPECT_TRUE(kqgMouse->device == NULL);
      EXPECT_EQ(1, fake_.mouse.refs);  // released at once
      EXPECT_TRUE(kqgInput_devices[1].device == NULL);
    }
    // Inside the loop, so that the second Start begins with every count at 1.
    Stop();
  }
}

// ---- The real DirectInput --------------------------------------------------

const char* s_fatal_caption = NULL;

// Keeps the caption pointer so that a failed start shows up as a test failure with its text. NULL
// means that no fatal error was reported.
void RecordFatal(const char* caption, const char*) { s_fatal_caption = caption; }

// Devices with DISCL_FOREGROUND can be acquired only while their window is in the foreground, and
// that change can take a while. It tries up to 100 times with 20 ms between, about two seconds,
// and returns the window even if it never got there, so the caller has to check.
HWND CreateForegroundWindow(void) {
  HWND window = CreateTestWindow(true);
  for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i) {
    SetForegroundWindow(window);
    DrainQueue();
    Sleep(20);
  }
  return window;
}

TEST(InputDirectInput, KeyboardAndFullScreenMouseAreAcquiredOnAForegroundWindow) {
  // A start-up block without an instance handle: DirectInput itself refuses
  // a NULL instance.
  kqStartupParams params = {};
  params.application_name = "Corvane";
  kq_SetApplicationName(&params);
  ASSERT_TRUE(kqgApplication_instance == NULL);
  // A second hold on the library besides the engine's own. Without it, the engine's shutdown could
  // unload the code that the last Release calls run in.
  HMODULE library = LoadLibraryA("DINPUT8.DLL");
  ASSERT_TRUE(library != NULL);
  typedef HRESULT(WINAPI * CreateFn)(HINSTANCE, DWORD, REFIID, LPVOID*, LPUNKNOWN);
  const CreateFn create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "DirectInput8Create")));
  ASSERT_TRUE(create != NULL);
  void* refused = NULL;
  // 0x0800 is the DirectInput version. The call shows that a NULL instance is refused, so the
  // start below can succeed only if the engine passes a valid handle in place of the missing one.
  EXPECT_TRUE(FAILED(create(NULL, 0x0800, IID_IDirectInput8A, &refused, NULL)));
  // Held until the end: the references the test keeps past the engine's
  // shutdown need the library's code.

  HWND window = CreateForegroundWindow();
  ASSERT_EQ(window, GetForegroundWindow());
  kqgWindow_handle = window;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  s_fatal_caption = NULL;

  // Pass 0 is full screen with a DirectInput mouse, pass 1 windowed without one. The second pass
  // also shows that the devices can be started again after a shutdown.
  for (int windowed = 0; windowed < 2; ++windowed) {
    SCOPED_TRACE(windowed);
    kqgDisplay_state.windowed = windowed;
    kq_InitInputDevices();
    EXPECT_TRUE(s_fatal_caption == NULL) << s_fatal_caption;
    ASSERT_TRUE(kqgDirectInput != NULL);
    EXPECT_TRUE(kqgDInput8_library != NULL);

    ASSERT_TRUE(kqgKeyboard != NULL);
    EXPECT_TRUE(IsStatic(kqgKeyboard));
    EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_KEYBOARD, kqgKeyboard->type);
    EXPECT_EQ(128u, kqgKeyboard->button_count);
    // 128 buttons at 32 bits a word make 4 words.
    EXPECT_EQ(4u, kqgKeyboard->button_words);
    IDirectInputDevice8A* const keyboard = kqgKeyboard->device;
    ASSERT_TRUE(keyboard != NULL);
    // Capabilities are read only after the acquisition succeeded; the
    // state of an acquired device can be read.
    EXPECT_EQ(44u, kqgKeyboard->capabilities.dwSize);
    BYTE keys[256];
    // An exclusive or shared device that was not acquired would answer with an error here. The 256
    // bytes match the size of the c_dfDIKeyboard data.
    EXPECT_EQ(DI_OK, keyboard->GetDeviceState(sizeof keys, keys));

    ASSERT_TRUE(kqgMouse != NULL);
    EXPECT_TRUE(IsStatic(kqgMouse));
    EXPECT_NE(kqgKeyboard, kqgMouse);
    IDirectInputDevice8A* const mouse = kqgMouse->device;
    if (windowed) {
      EXPECT_TRUE(mouse == NULL);
      EXPECT_EQ(0xBu, kqgMouse->flags);
    } else {
      ASSERT_TRUE(mouse != NULL);
      EXPECT_EQ(0x3u, kqgMouse->flags);
      EXPECT_EQ(44u, kqgMouse->capabilities.dwSize);
      DIMOUSESTATE state;
      EXPECT_EQ(DI_OK, mouse->GetDeviceState(sizeof state, &state));
      // Taken while the engine still holds the mouse, so the pointer stays valid across the
      // shutdown.
      mouse->AddRef();
    }
    // The records the devices left alone keep the defaults of the start.
    const kqInputDevice& last = kqgInput_devices[KQ_MAX_STATIC_INPUT_DEVICES - 1];
    // The last of 16 records has number 15. Its 30 buttons match the 30 pad controls and fit in a
    // single 32-bit word.
    EXPECT_EQ(15u, last.device_number);
    EXPECT_EQ(30u, last.button_count);
    EXPECT_EQ(1u, last.button_words);
    EXPECT_FLOAT_EQ(0.24f, last.dead_zones[3]);
    EXPECT_FLOAT_EQ(2.0f, last.tuning_a);

    // Shutdown releases what it made: the test's own references are then
    // the last ones.
    keyboard->AddRef();
    // A local copy is needed because the shutdown sets the global to NULL.
    IDirectInput8A* const input = kqgDirectInput;
    input->AddRef();
    kq_ShutdownInputDevices();
    EXPECT_TRUE(kqgDirectInput == NULL);
    EXPECT_TRUE(kqgDInput8_library == NULL);
    EXPECT_TRUE(kqgKeyboard == NULL);
    EXPECT_TRUE(kqgMouse == NULL);
    // Release returns the references that remain, so zero means the test held the last one. A
    // reference the engine forgot would show up as 1.
    EXPECT_EQ(0u, keyboard->Release());
    if (mouse != NULL) {
      EXPECT_EQ(0u, mouse->Release());
    }
    EXPECT_EQ(0u, input->Release());
  }

  kqgFatal_error_handler = saved;
  kqgWindow_handle = NULL;
  DestroyWindow(window);
  DrainQueue();
  // Must come after the last Release of the devices and of the DirectInput object, whose code is
  // in this library.
  FreeLibrary(library);
}

// ---- The window-message path ------------------------------------------------

std::string s_console_output;

// Gathers the console's output in one string, so a result can be found however many print calls it
// took. A single print is cut at 1023 characters.
void RecordConsole(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  s_console_output += text;
}

struct KeyPress {
  UINT message;
  WPARAM virtual_key;
  uint32_t lparam;
};

// Runs with "dinput8.dll" hidden (WINEDLLOVERRIDES="dinput8=d"): its own CTest
// entry sets KQ_EXPECT_NO_DINPUT8; elsewhere it has nothing to test.
TEST(InputNoLibrary, EngineWindowMessagesFeedTheRecordsTheRingAndTheConsole) {
  // With no buffer the function returns the size the value needs, which includes the terminator,
  // and 0 if the variable is not set. Even an empty value therefore counts as set.
  if (GetEnvironmentVariableA("KQ_EXPECT_NO_DINPUT8", NULL, 0) == 0) {
    GTEST_SKIP() << "runs with dinput8.dll hidden";
  }
  // Checks that the library is really hidden. If it could be loaded, the engine would take the
  // DirectInput path and the test would prove nothing about messages.
  ASSERT_TRUE(LoadLibraryA("DINPUT8.DLL") == NULL);
  kqStartupParams params = {};
  params.application_name = "Corvane";
  params.instance = GetModuleHandleA(NULL);
  kq_SetApplicationName(&params);
  PDCreateDX8Object();
  // The expected characters come from these tables. The table from virtual keys to scan codes is
  // not filled by the test itself and has to be ready when the first key message arrives.
  InitKeyCharacterTables();
  kq_Console_Init();
  // Cleared first, so a handle found after kq_StartGraphics must be the window it made, with the
  // engine's window procedure behind it.
  kqgWindow_handle = NULL;
  ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f, KQ_DISPLAY_32BIT, 0));
  HWND window = kqgWindow_handle;
  ASSERT_TRUE(window != NULL);

  EXPECT_TRUE(kqgDirectInput == NULL);
  EXPECT_TRUE(kqgDInput8_library == NULL);
  EXPECT_EQ(2u, kqgInput_device_count);
  ASSERT_EQ(&kqgInput_devices[0], kqgKeyboard);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_KEYBOARD, kqgKeyboard->type);
  // The keyboard fed by messages has the same 0xB as the windowed mouse, against 0x3 when
  // DirectInput drives it.
  EXPECT_EQ(0xBu, kqgKeyboard->flags);
  EXPECT_EQ(128u, kqgKeyboard->button_count);
  EXPECT_TRUE(kqgKeyboard->device == NULL);
  ASSERT_TRUE(kqgKeyboard->key_state != NULL);
  ASSERT_EQ(&kqgInput_devices[1], kqgMouse);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_MOUSE, kqgMouse->type);
  EXPECT_EQ(0xBu, kqgMouse->flags);
  const kqKeyState* const keys = kqgKeyboard->key_state;

  // "7*66", Backspace, Return: the characters go from the ring to the
  // console, which runs the line.
  const KeyPress typing[] = {
      {WM_KEYDOWN, '7', 0x00080001},      {WM_KEYUP, '7', 0xC0080001},
      {WM_KEYDOWN, VK_SHIFT, 0x002A0001}, {WM_KEYDOWN, '8', 0x00090001},
      {WM_KEYUP, '8', 0xC0090001},        {WM_KEYUP, VK_SHIFT, 0xC02A0001},
      {WM_KEYDOWN, '6', 0x00070001},      {WM_KEYDOWN, '6', 0x40070001},  // a repeat
      {WM_KEYUP, '6', 0xC0070001},        {WM_KEYDOWN, VK_BACK, 0x000E0001},
      {WM_KEYUP, VK_BACK, 0xC00E0001},    {WM_KEYDOWN, VK_RETURN, 0x001C0001},
      {WM_KEYUP, VK_RETURN, 0xC01C0001},
  };
  // The ring may already hold events, so positions are counted from here and wrapped: starting at
  // 1020, the seven events would end at index 3.
  const uint32_t first = kqgInput_event_index;
  for (const KeyPress& key : typing) {
    // SendMessage runs the window procedure before it returns and makes no WM_CHAR, so the
    // characters can come only from the engine's own tables.
    SendMessageA(window, key.message, key.virtual_key, (LPARAM)key.lparam);
  }
  // Seven of the 13 messages are presses, and each pushes an event, the repeated 6 included. The
  // six releases push none.
  const uint32_t scans[] = {8, 42, 9, 7, 7, 14, 28};
  const uint8_t characters[] = {'7', 0, '*', '6', '6', 8, 10};
  ASSERT_EQ((first + 7) % KQ_INPUT_EVENT_COUNT, kqgInput_event_index);
  s_console_output.clear();
  kq_Console_SetPrintHook(RecordConsole);
  for (uint32_t i = 0; i < 7; ++i) {
    const kqInputEvent& event = kqgInput_events[(first + i) % KQ_INPUT_EVENT_COUNT];
    EXPECT_EQ(scans[i], event.scan_code) << i;
    EXPECT_EQ(characters[i], event.character) << i;
    // Shift pushes an event with character 0, which is a key without text and would be wrong input
    // for the line editor.
    if (event.character != 0) kq_Console_KeyInput(static_cast<char>(event.character));
  }
  kq_Console_SetPrintHook(NULL);
  // Backspace takes away the second 6, so the line that runs is 7*6 and its result 42 must be
  // printed after the echo.
  EXPECT_NE(std::string::npos, s_console_output.find("7*6\n")) << s_console_output;
  EXPECT_NE(std::string::npos, s_console_output.find("42")) << s_console_output;
  for (uint32_t scan : scans) EXPECT_EQ(0u, keys[scan].state & 1) << scan;

  // Keys held down: keypad Enter, and Alt through the system-key messages.
  SendMessageA(window, WM_KEYDOWN, VK_RETURN, 0x011C0001);
  SendMessageA(window, WM_SYSKEYDOWN, VK_MENU, 0x20380001);
  // Bit 24 is set in 0x011C0001, so the same virtual key lands on 156 and leaves the main Return
  // at 28 up.
  EXPECT_EQ(1u, keys[156].state & 1);
  EXPECT_EQ(0u, keys[28].state & 1);
  EXPECT_EQ(1u, keys[56].state & 1);
  // The left Alt message moves both 56 and 184, on the press and again on the release below.
  EXPECT_EQ(1u, keys[184].state & 1);
  SendMessageA(window, WM_SYSKEYUP, VK_MENU, (LPARAM)0xE0380001u);
  EXPECT_EQ(0u, keys[56].state & 1);
  EXPECT_EQ(0u, keys[184].state & 1);

  // Mouse buttons reach the mouse record and the keyboard's pseudo keys.
  SendMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON, 0);
  // The right button is one past the 24 and 0xF0 used earlier for MouseButtonMessage: bit 25 and
  // pseudo key 0xF1.
  EXPECT_EQ(1u << 25, kqgMouse->button_bits[0]);
  EXPECT_EQ(1u, keys[0xF1].state & 1);
  SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)-240), 0);
  // One wheel step is 120 units, so -240 in the high word of the parameter gives -2.
  EXPECT_EQ(-2, kqgMouse->wheel);

  // The keypad Enter and the mouse's pseudo key are still held at this point, so there is
  // something to clear. The checks compare the whole state and not just the down bit.
  ClearKeyboardState();
  EXPECT_EQ(0u, keys[156].state);
  EXPECT_EQ(0u, keys[0xF1].state);

  kq_ShutdownInputDevices();
  EXPECT_TRUE(kqgKeyboard == NULL);
  EXPECT_TRUE(kqgMouse == NULL);
  EXPECT_EQ((uint32_t)KQ_INPUT_DEVICE_FREE, kqgInput_devices[0].type);
  // After shutdown a key message has nothing to write into.
  const uint32_t index = kqgInput_event_index;
  // The window is still alive and its procedure still runs, so the key path has to cope with
  // kqgKeyboard being NULL.
  SendMessageA(window, WM_KEYDOWN, 'A', 0x001E0001);
  EXPECT_EQ(index, kqgInput_event_index);

  kq_PPEmit_ReleaseAll();  // made by kq_StartGraphics
  PDReleaseDX8();
  UnloadD3D8Library();
  kq_Console_Shutdown();
  DestroyWindow(window);
  kqgWindow_handle = NULL;
  // Takes out what the destroyed window left in the thread's queue, after the handle was cleared.
  DrainQueue();
}

}  // namespace

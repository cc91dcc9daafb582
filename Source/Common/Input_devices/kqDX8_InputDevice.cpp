// Keyboard, mouse and game-controller input (see kqDX8_InputDevice.h). The
// devices are not built yet: these entries do nothing.
#include "kqDX8_InputDevice.h"

kqInputDevice* kqgKeyboard = NULL;
kqInputDevice* kqgMouse = NULL;

void SetDefaultGuiKeys(void) {}

void kq_InitInputDevices(void) {}

void KeyMessage(uint32_t, uint32_t, int) {}

void ClearKeyboardState(void) {}

void InitKeyCharacterTables(void) {}

void kq_ShutdownInputDevices(void) {}

// Host stand-in for the input devices: the host has none.
#include "kqDX8_InputDevice.h"

void SetDefaultGuiKeys(void) {}

void InitKeyCharacterTables(void) {}

void kq_ShutdownInputDevices(void) {}

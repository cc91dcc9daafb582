// Host stand-in for the input devices: the host has none to release.
#include "kq_InputDevice.h"

void kq_ShutdownInputDevices(void) {}

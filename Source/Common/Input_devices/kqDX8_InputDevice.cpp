// Keyboard, mouse and game-controller input.
#include "kqDX8_InputDevice.h"

// The input devices are not built yet; the GUI key set-up does nothing.
void SetDefaultGuiKeys(void) {}

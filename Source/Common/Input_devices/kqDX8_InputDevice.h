// Keyboard, mouse and game-controller input.
#ifndef KQDX8_INPUT_DEVICE_H
#define KQDX8_INPUT_DEVICE_H

// Installs the default GUI navigation keys and switches them on.
void SetDefaultGuiKeys(void);

#endif

// Scene begin and end on the Direct3D 8 device. Windows only.
#ifndef KQDX8_RENDER_H
#define KQDX8_RENDER_H

#include <stdint.h>

// Set by PDBeginScene, cleared by PDEndScene.
extern uint32_t kqgIn_scene;

// BeginScene on the device (its result is not looked at); the in-scene flag
// is set in any case.
void PDBeginScene(void);
// EndScene, only while the in-scene flag is set; clears the flag.
void PDEndScene(void);

#endif

// Scene begin and end (see kqDX8_Render.h).
#include "kqDX8_Render.h"

#include "kqDX8_Display.h"

uint32_t kqgIn_scene = 0;

void PDBeginScene(void) {
  Direct3DDevice8->BeginScene();
  kqgIn_scene = 1;
}

void PDEndScene(void) {
  if (!kqgIn_scene) return;
  Direct3DDevice8->EndScene();
  kqgIn_scene = 0;
}

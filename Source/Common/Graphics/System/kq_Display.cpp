// The display state and screen aspect (see kq_Display.h).
#include "kq_Display.h"

kqDisplayState kqgDisplay_state;

void (*kqgFatal_shutdown)(void) = 0;

// Viewports take their aspect from the display's pixel aspect. Entry for the
// viewport list's kq_Viewport_UpdateAspects until the viewports are in.
static void UpdateViewportAspects(void) {}

int kq_SetScreenAspect(float aspect) {
  kqDisplayState* state = &kqgDisplay_state;
  state->aspect = aspect;
  state->fb_aspect = (float)state->fb_width / (float)state->fb_height;
  state->pixel_aspect = state->aspect / state->fb_aspect;
  UpdateViewportAspects();
  return 0;
}

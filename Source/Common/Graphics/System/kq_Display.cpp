// The display state and screen aspect (see kq_Display.h).
#include "kq_Display.h"

#include "kq_Viewport.h"

// Holds the shared display state; the aspect setter derives its ratios from the frame-buffer size,
// which must be set first with a nonzero height.
kqDisplayState kqgDisplay_state;
uint32_t kqgKeep_active_in_background = 0;

void (*kqgFatal_shutdown)(void) = 0;

int kq_SetScreenAspect(float aspect) {
  kqDisplayState* state = &kqgDisplay_state;
  state->aspect = aspect;
  state->fb_aspect = (float)state->fb_width / (float)state->fb_height;
  state->pixel_aspect = state->aspect / state->fb_aspect;
  kq_Viewport_UpdateAspects();
  return 0;
}

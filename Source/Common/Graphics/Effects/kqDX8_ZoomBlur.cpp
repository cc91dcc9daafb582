// The zoom-blur effect's set-up (see kqDX8_ZoomBlur.h).
#include "kqDX8_ZoomBlur.h"

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kq_Display.h"
#include "kq_ScreenQuads.h"

kqVertexBuffer* kqgZoom_blur_quad = NULL;

// Pre-transformed position and two coordinate sets.
static const uint32_t kZoomBlurKey = 0x2001;

void kq_CreateZoomBlur(void) {
  kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  // Made again (a second display set-up): the old quad goes first.
  kq_ReleaseZoomBlur();
  if (!(fx->effect_flags & KQ_FB_EFFECTS_ENABLED) || kqgDevice_caps.MaxSimultaneousTextures <= 3)
    return;
  kqVertexBuffer* const quad = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kZoomBlurKey);
  kqgZoom_blur_quad = quad;
  if (quad == NULL) return;  // not announced
  fx->effect_flags |= KQ_FB_ZOOM_BLUR_READY;
  BYTE* data = NULL;
  if (SUCCEEDED(quad->vb->Lock(0, quad->stride * quad->count, &data, 0)) && data != NULL) {
    SetZoomBlurQuad((float*)data);
    quad->vb->Unlock();
  }
}

void kq_ReleaseZoomBlur(void) {
  ReleaseVertexBufferRecord(kqgZoom_blur_quad);
  kqgZoom_blur_quad = NULL;
  kqgFrame_buffer_effects.effect_flags &= ~(uint32_t)KQ_FB_ZOOM_BLUR_READY;
}

void SetZoomBlurQuad(float* data) {
  kq_WriteScreenStrip(data, 2, (float)kqgDisplay_state.fb_width - 0.5f,
                      (float)kqgDisplay_state.fb_height - 0.5f);
}

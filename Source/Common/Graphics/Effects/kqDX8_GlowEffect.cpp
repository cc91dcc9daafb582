// The glow effect's set-up (see kqDX8_GlowEffect.h).
#include "kqDX8_GlowEffect.h"

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kq_Display.h"
#include "kq_ScreenQuads.h"

// Prepares two half-size quads and a scaled colour for a glow. kq_CreateGlow drops any earlier
// quads, checks the enabled bit and the device, and creates both records; FillGlowQuads then locks
// each one while SetGlowQuad writes its vertices. Sizes, quads and ready bits live in the shared
// kqgFrame_buffer_effects, so the display state, the device caps and the enabled bit must be
// settled before the call.
uint32_t kqgGlow_base_colour = 0xFFFFFFFFu;
float kqgGlow_intensity = 0.3f;
float kqgGlow_spread[2] = {1.0f, 2.0f};
uint32_t kqgGlow_colour = 0;

// Pre-transformed position and four coordinate sets.
static const uint32_t kGlowKey = 0x4001;

void kq_CreateGlow(void) {
  kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  // Made again (a second display set-up): the old quads go first.
  kq_ReleaseGlow();
  if (!(fx->effect_flags & KQ_FB_EFFECTS_ENABLED) || kqgDevice_caps.MaxSimultaneousTextures <= 3)
    return;
  // The shift drops an odd pixel, so 641 gives 320. Both sizes must be stored before FillGlowQuads
  // runs, because SetGlowQuad reads them and they become divisors.
  fx->glow_width = (float)(kqgDisplay_state.fb_width >> 1);
  fx->glow_height = (float)(kqgDisplay_state.fb_height >> 1);
  fx->glow_quad[KQ_GLOW_HORIZONTAL] = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kGlowKey);
  fx->glow_quad[KQ_GLOW_VERTICAL] = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kGlowKey);
  // The glow needs both quads: with one missing, none is kept and the glow
  // is not announced.
  if (fx->glow_quad[KQ_GLOW_HORIZONTAL] == NULL || fx->glow_quad[KQ_GLOW_VERTICAL] == NULL) {
    kq_ReleaseGlow();
    return;
  }
  fx->effect_flags |= KQ_FB_GLOW_READY;
  fx->target_flags |= KQ_FB_GLOW_CREATED;
  FillGlowQuads();
  UpdateGlowColour();
}

void kq_ReleaseGlow(void) {
  kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  // The reference is to the array element itself, so the NULL clears the field and a repeated call
  // releases nothing twice.
  for (kqVertexBuffer*& quad : fx->glow_quad) {
    ReleaseVertexBufferRecord(quad);
    quad = NULL;
  }
  fx->effect_flags &= ~(uint32_t)KQ_FB_GLOW_READY;
  fx->target_flags &= ~(uint32_t)KQ_FB_GLOW_CREATED;
}

void FillGlowQuads(void) {
  for (int which = KQ_GLOW_HORIZONTAL; which <= KQ_GLOW_VERTICAL; ++which) {
    kqVertexBuffer* const quad = kqgFrame_buffer_effects.glow_quad[which];
    if (quad == NULL) continue;
    quad->flags |= KQ_VERTEX_BUFFER_LOCKED;
    BYTE* data = NULL;
    if (SUCCEEDED(quad->vb->Lock(0, quad->stride * quad->count, &data, 0)) && data != NULL) {
      quad->data = data;
      SetGlowQuad((float*)data, which);
      quad->vb->Unlock();
      quad->data = NULL;
    }
    quad->flags &= ~(uint32_t)KQ_VERTEX_BUFFER_LOCKED;
  }
}

void SetGlowQuad(float* data, int which) {
  const kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  kq_WriteGlowStrip(data, which == KQ_GLOW_VERTICAL, fx->glow_width, fx->glow_height,
                    kqgGlow_spread);
}

void UpdateGlowColour(void) {
  // With the default base and intensity each channel is 255 x 0.3 = 76.5, cut to 76, which gives
  // 0xFF4C4C4C.
  kqgGlow_colour = kq_GlowColour(kqgGlow_base_colour, kqgGlow_intensity);
}

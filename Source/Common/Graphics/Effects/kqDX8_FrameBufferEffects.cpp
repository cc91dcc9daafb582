// Frame-buffer effects (see kqDX8_FrameBufferEffects.h). Not built yet: the
// creation fails, so the effects switch off, and the other entries do
// nothing.
#include "kqDX8_FrameBufferEffects.h"

kqFrameBufferEffects kqgFrame_buffer_effects;

void CreateFrameBufferEffects(void) {
  kqgFrame_buffer_effects.effect_flags &= ~(uint32_t)KQ_FB_EFFECTS_ENABLED;
}

void ReleaseFrameBufferEffectTextures(void) {}

void BeginPrivateRenderTarget(void) {}

void EndPrivateRenderTarget(void) {}

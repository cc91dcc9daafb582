// Frame-buffer effects (see kqDX8_FrameBufferEffects.h). Not built yet: the
// effects stay disabled and the entries do nothing.
#include "kqDX8_FrameBufferEffects.h"

kqFrameBufferEffects kqgFrame_buffer_effects;

void CreateFrameBufferEffects(void) {}

void ReleaseFrameBufferEffectTextures(void) {}

// The glow effect (see kqDX8_GlowEffect.h). Not built yet: the entry does
// nothing.
#include "kqDX8_GlowEffect.h"

void kq_CreateGlow(void) {}
void kq_ReleaseGlow(void) {}

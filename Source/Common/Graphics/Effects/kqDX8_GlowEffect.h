// The glow effect. Windows only.
#ifndef KQDX8_GLOWEFFECT_H
#define KQDX8_GLOWEFFECT_H

// Creates the glow quads when the frame-buffer effects allow it.
void kq_CreateGlow(void);

// Releases the glow quads (engine shutdown).
void kq_ReleaseGlow(void);

#endif

// The glow effect's set-up: two half-size quads with four coordinate sets
// offset horizontally in one and vertically in the other, and the glow
// colour. The pass that draws with them is not part of the engine. Windows
// only.
#ifndef KQDX8_GLOWEFFECT_H
#define KQDX8_GLOWEFFECT_H

#include <stdint.h>

struct kqVertexBuffer;

enum { KQ_GLOW_HORIZONTAL = 0, KQ_GLOW_VERTICAL = 1 };

extern uint32_t kqgGlow_base_colour;  // ARGB, 0xFFFFFFFF
extern float kqgGlow_intensity;       // 0.3
extern float kqgGlow_spread[2];       // texels, 1.0 and 2.0
extern uint32_t kqgGlow_colour;       // UpdateGlowColour's result

// Releases the glow quads made before, clears the glow's ready bit and,
// when the frame-buffer effects are on and the device has at least four
// texture stages, makes both quads for half the frame buffer and, once both
// exist, sets the ready and created bits, fills the quads and computes the
// glow colour. When either quad cannot be made, neither is kept and both
// bits stay clear.
void kq_CreateGlow(void);
// Releases the glow quads that exist and clears the ready and created bits.
void kq_ReleaseGlow(void);
// Writes both quads through their locks.
void FillGlowQuads(void);
// Writes one quad (KQ_GLOW_HORIZONTAL or KQ_GLOW_VERTICAL) into data.
void SetGlowQuad(float* data, int which);
// kqgGlow_colour from the base colour and intensity.
void UpdateGlowColour(void);

#endif

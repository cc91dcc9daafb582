// The engine's shared random generator: seed = seed x 214013 + 2531011
// (mod 2^32), value = (seed >> 16) & 0x7FFF. Every drawing function seeds
// from the clock first when the generator has not been seeded.
#ifndef KQ_RANDOM_H
#define KQ_RANDOM_H

#include <stdint.h>

// Seeds from the calendar clock unless already seeded; a clock of 0 gives 1.
void kq_SeedRandomFromClock(void);
// Seeds with seed (0 becomes 1); counts as seeded.
void kq_SetRandomSeed(uint32_t seed);
// The current seed.
uint32_t kq_GetRandomSeed(void);
// 0..32767.
int kq_Random(void);
// kq_Random() x 3.0518509e-5: 0.0 to 1.0 inclusive.
float kq_RandomFloat(void);
// An integer in [a, b] (the bounds in either order); a == b answers a
// without drawing.
int kq_RandomRange(int a, int b);
// A float in [a, b) (the bounds in either order); a == b answers a without
// drawing.
float kq_RandomFloatRange(float a, float b);

#endif

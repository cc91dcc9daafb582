// Waves: a periodic value between a minimum and a maximum, driven by the
// frame timer's time (kq_GetFramePeriod, seconds).
//
// Within a cycle the position f runs from 0 to 1 (x = t / period + phase,
// f = x - floor(x)); a non-zero skew s moves the half-way point of the
// shape to the pivot p = (s + 1) / 2. The shape gives u in 0..1 and the
// value is u x (maximum - minimum) + minimum.
#ifndef KQ_DYNWAVES_H
#define KQ_DYNWAVES_H

#include <stdint.h>

struct kqBehaviourType;
struct kqTriggerType;

enum : uint32_t {
  KQ_WAVE_NONE = 0,      // always 0.0, minimum and range ignored
  KQ_WAVE_RAMP = 1,      // u = f
  KQ_WAVE_TRIANGLE = 2,  // u = 2f, then 2(1 - f)
  KQ_WAVE_SQUARE = 3,    // u = 0, then 1
  KQ_WAVE_SINE = 4,      // u = (sin((f - 0.25) x 360 degrees) + 1) / 2
  KQ_WAVE_BLEND = 5,     // ((mix + 1) x triangle + (1 - mix) x sine) / 2
  KQ_WAVE_EXTERNAL = 6   // u = *source, no time
};

// What a binder passes.
struct kqWaveDesc {
  uint32_t type;  // KQ_WAVE_*; any other type answers the minimum
  float period;   // seconds; 0 stands the wave at its phase
  float phase;    // cycles
  float minimum;
  float maximum;
  float skew;
  float mix;
  const float* source;  // KQ_WAVE_EXTERNAL only; NULL answers the minimum
};

// The stored wave.
struct kqWave {
  uint32_t type;
  float period;
  float phase;
  float minimum;
  float maximum;
  float range;  // maximum - minimum
  float skew;
  float mix;
  const float* source;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqWave) == 36, "kqWave is nine words");
static_assert(sizeof(kqWaveDesc) == 32, "kqWaveDesc is eight words");
#endif

// Stores the description (a const kqWaveDesc*) into the kqWave at storage;
// a NULL description gives a type-0 wave. Shaped as a behaviour bind
// function, so behaviour types use it as theirs. Answers 0.
int kq_Wave_Init(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                 const void* description, void* storage);
// The wave's value now; 0.0 for NULL. Finite fields give a finite value.
float kq_Wave_Evaluate(const kqWave* wave);

#endif

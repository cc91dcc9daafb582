// Waves (see kq_DynWaves.h).
#include "kq_DynWaves.h"

#include <float.h>
#include <math.h>
#include <stddef.h>

#include "kq_Timer.h"
#include "kq_Vector.h"

namespace {

bool IsFinite(float f) { return f - f == 0.0f; }

// The sine of an angle in degrees, through the double sine rounded to a
// float, as the engine's rotations take it.
float SineDegrees(float degrees) { return (float)sin((double)(degrees * KQ_DEG_TO_RAD)); }

// The position in the cycle, 0..1. A period of 0 counts t / period as 0.
float CyclePosition(const kqWave* wave, float t) {
  const float cycles = wave->period != 0.0f ? t / wave->period : 0.0f;
  const float x = cycles + wave->phase;
  if (!IsFinite(x)) return 0.0f;
  return x - floorf(x);
}

// The first part of the cycle, up to the pivot p, maps to the first half of
// the shape and the rest to the second half.
float Skewed(float f, float skew) {
  const float pivot = (skew + 1.0f) * 0.5f;
  if (f < pivot) return f / pivot * 0.5f;
  if (pivot == 1.0f) return 0.5f;
  return ((f - pivot) / (1.0f - pivot) + 1.0f) * 0.5f;
}

float Triangle(float f) { return f < 0.5f ? 2.0f * f : 2.0f * (1.0f - f); }

float Sine(float f) { return (SineDegrees((f - 0.25f) * 360.0f) + 1.0f) * 0.5f; }

float UnitValue(const kqWave* wave, float f) {
  switch (wave->type) {
    case KQ_WAVE_RAMP: return f;
    case KQ_WAVE_TRIANGLE: return Triangle(f);
    case KQ_WAVE_SQUARE: return f < 0.5f ? 0.0f : 1.0f;
    case KQ_WAVE_SINE: return Sine(f);
    case KQ_WAVE_BLEND:
      return ((wave->mix + 1.0f) * Triangle(f) + (1.0f - wave->mix) * Sine(f)) * 0.5f;
    default: return 0.0f;
  }
}

// u x range + minimum. A range too large for a float (a minimum and a
// maximum of opposite signs near the float limit) is taken in double and
// the result clamped to the float range.
float Scaled(const kqWave* wave, float u) {
  const float value = u * wave->range + wave->minimum;
  if (IsFinite(value) || !IsFinite(u)) return value;
  const double exact =
      (double)u * ((double)wave->maximum - (double)wave->minimum) + (double)wave->minimum;
  if (exact > FLT_MAX) return FLT_MAX;
  if (exact < -FLT_MAX) return -FLT_MAX;
  return (float)exact;
}

}  // namespace

int kq_Wave_Init(void*, kqBehaviourType*, kqTriggerType*, const void* description, void* storage) {
  kqWave* wave = static_cast<kqWave*>(storage);
  if (!wave) return 0;
  const kqWaveDesc* desc = static_cast<const kqWaveDesc*>(description);
  if (!desc) {
    *wave = kqWave();
    return 0;
  }
  wave->type = desc->type;
  wave->period = desc->period;
  wave->phase = desc->phase;
  wave->minimum = desc->minimum;
  wave->maximum = desc->maximum;
  wave->range = desc->maximum - desc->minimum;
  wave->skew = desc->skew;
  wave->mix = desc->mix;
  wave->source = desc->source;
  return 0;
}

float kq_Wave_Evaluate(const kqWave* wave) {
  if (!wave || wave->type == KQ_WAVE_NONE) return 0.0f;
  if (wave->type == KQ_WAVE_EXTERNAL) {
    if (!wave->source) return wave->minimum;
    return Scaled(wave, *wave->source);
  }
  float f = CyclePosition(wave, kq_GetFramePeriod());
  if (wave->skew != 0.0f) f = Skewed(f, wave->skew);
  return Scaled(wave, UnitValue(wave, f));
}

// The shared linear congruential generator.
#include "kq_Random.h"

#include <math.h>

#include "kq_Timer.h"

namespace {

struct RandomState {
  uint32_t seed;
  uint32_t previous_seed;
  uint32_t seeded_with;  // 0 while not seeded
};

}  // namespace

static RandomState s_random = {0, 0, 0};

static void Seed(uint32_t seed) {
  if (seed == 0) seed = 1;
  s_random.previous_seed = s_random.seed;
  s_random.seed = seed;
  s_random.seeded_with = seed;
}

static int Step() {
  if (s_random.seeded_with == 0) kq_SeedRandomFromClock();
  s_random.seed = s_random.seed * 214013u + 2531011u;
  return static_cast<int>((s_random.seed >> 16) & 0x7FFF);
}

void kq_SeedRandomFromClock(void) {
  if (s_random.seeded_with != 0) return;
  Seed(kq_GetClockSeconds());
}

void kq_SetRandomSeed(uint32_t seed) { Seed(seed); }

uint32_t kq_GetRandomSeed(void) { return s_random.seed; }

int kq_Random(void) { return Step(); }

float kq_RandomFloat(void) { return static_cast<float>(Step()) * 3.0518509e-5f; }

// a + ((b - a + 1) x value) / 32768, in 64 bits so that wide ranges cannot wrap.
int kq_RandomRange(int a, int b) {
  if (a == b) return a;
  if (a > b) {
    const int t = a;
    a = b;
    b = t;
  }
  const int64_t span = static_cast<int64_t>(b) - a + 1;
  return static_cast<int>(a + span * Step() / 32768);
}

// a + (b - a) x value / 32768; kept below b where rounding would reach it.
float kq_RandomFloatRange(float a, float b) {
  if (a == b) return a;
  if (a > b) {
    const float t = a;
    a = b;
    b = t;
  }
  const float result = a + (b - a) * static_cast<float>(Step()) * 3.0517578125e-5f;
  return result < b ? result : nextafterf(b, a);
}

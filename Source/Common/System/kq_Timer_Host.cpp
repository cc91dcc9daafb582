// The millisecond clock on the host: the monotonic clock in nanoseconds.
#include <time.h>

#include "kq_Timer.h"
#include "kq_TimerLocal.h"

static kqPlatformClock kqgClock;

static int ReadMonotonic(uint64_t* count) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  *count = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
  return 1;
}

void PDInitTimer(void) {
  kqgClock.counter_present = 0;
  uint64_t now;
  if (!ReadMonotonic(&now)) return;
  kqgClock.counter_present = 1;
  kqgClock.frequency = 1000000000u;
  kqgClock.base_count = now;
}

uint32_t PDGetMilliseconds(void) {
  uint64_t now;
  if (!kqgFrame_timer.timing_on || !kqgClock.counter_present) return 0;
  if (!ReadMonotonic(&now)) return 0;
  return CounterToMilliseconds(&kqgClock, now);
}

int PDDefaultFrameRateClamp(int* mode, float* value) {
  *mode = KQ_FRAME_CLAMP_NONE;
  *value = 0.0f;
  return 0;
}

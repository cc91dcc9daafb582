// The millisecond clock on Windows: the high-resolution performance counter.
#include <windows.h>

#include "kq_Timer.h"
#include "kq_TimerLocal.h"

static kqPlatformClock kqgClock;

void PDInitTimer(void) {
  kqgClock.counter_present = 0;
  LARGE_INTEGER frequency, now;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return;
  kqgClock.counter_present = 1;
  kqgClock.frequency = (uint64_t)frequency.QuadPart;
  QueryPerformanceCounter(&now);
  kqgClock.base_count = (uint64_t)now.QuadPart;
}

uint32_t PDGetMilliseconds(void) {
  if (!kqgFrame_timer.timing_on || !kqgClock.counter_present) return 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return CounterToMilliseconds(&kqgClock, (uint64_t)now.QuadPart);
}

int PDDefaultFrameRateClamp(int* mode, float* value) {
  *mode = KQ_FRAME_CLAMP_NONE;
  *value = 0.0f;
  return 0;
}

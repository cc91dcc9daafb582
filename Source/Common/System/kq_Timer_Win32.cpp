// The millisecond clock on Windows: the high-resolution performance counter.
#include <windows.h>

#include "kq_Timer.h"
#include "kq_TimerLocal.h"

// Turns performance counter readings into milliseconds counted from PDInitTimer, which stores the
// frequency and base that PDGetMilliseconds hands to CounterToMilliseconds.
static kqPlatformClock s_clock;

void PDInitTimer(void) {
  s_clock.counter_present = 0;
  LARGE_INTEGER frequency, now;
  // A frequency of 0 must not get through, because CounterToMilliseconds divides by it;
  // counter_present then stays 0 and the clock answers 0.
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return;
  s_clock.counter_present = 1;
  s_clock.frequency = (uint64_t)frequency.QuadPart;
  QueryPerformanceCounter(&now);
  s_clock.base_count = (uint64_t)now.QuadPart;
}

uint32_t PDGetMilliseconds(void) {
  if (!kqgFrame_timer.timing_on || !s_clock.counter_present) return 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return CounterToMilliseconds(&s_clock, (uint64_t)now.QuadPart);
}

int PDDefaultFrameRateClamp(int* mode, float* value) {
  *mode = KQ_FRAME_CLAMP_NONE;
  *value = 0.0f;
  return 0;
}

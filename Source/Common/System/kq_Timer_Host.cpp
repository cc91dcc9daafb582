// The millisecond clock on the host: the monotonic clock in nanoseconds.
#include <time.h>

#include "kq_Timer.h"
#include "kq_TimerLocal.h"

// Turns CLOCK_MONOTONIC readings into milliseconds counted from PDInitTimer, which must succeed
// before PDGetMilliseconds answers anything but 0.
static kqPlatformClock s_clock;

static int ReadMonotonic(uint64_t* count) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  *count = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
  return 1;
}

void PDInitTimer(void) {
  // Cleared first, so a failed read leaves the clock answering 0 even after an earlier successful
  // start.
  s_clock.counter_present = 0;
  uint64_t now;
  if (!ReadMonotonic(&now)) return;
  s_clock.counter_present = 1;
  s_clock.frequency = 1000000000u;
  s_clock.base_count = now;
}

uint32_t PDGetMilliseconds(void) {
  uint64_t now;
  if (!kqgFrame_timer.timing_on || !s_clock.counter_present) return 0;
  if (!ReadMonotonic(&now)) return 0;
  return CounterToMilliseconds(&s_clock, now);
}

int PDDefaultFrameRateClamp(int* mode, float* value) {
  *mode = KQ_FRAME_CLAMP_NONE;
  *value = 0.0f;
  return 0;
}

// Frame timer, timed processes and the platform-free part of the clock.
#include "kq_Timer.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include "kq_TimerLocal.h"

// Reads time through the platform clock and keeps the frame timer's state and the table of timed
// processes. Elapsed times are the clock's reading minus frame_start, which kq_ResetFrameStats
// records. Frame duration and period come from the stored values unless a frame clock is
// installed, which then answers instead. Call kq_InitTimer before kq_InitFrameTimer, because the
// first moves the clock's zero and the second records frame_start against it.
kqFrameTimerState kqgFrame_timer;
kqTimedProcess kqgTimed_processes[KQ_MAX_TIMED_PROCESSES];

// The installed clock, or NULL.
static const kqFrameClock* s_frame_clock = NULL;

// delta x 1000 / frequency, split into whole seconds and the remainder so
// that no intermediate overflows 64 bits even for counters running at many
// GHz (delta itself may reach 4,294,967 seconds' worth of counts).
uint32_t CounterToMilliseconds(kqPlatformClock* clock, uint64_t now) {
  const uint64_t frequency = clock->frequency;
  uint64_t delta = now - clock->base_count;
  // The frequency must not be 0. A product that would overflow becomes UINT64_MAX, which delta
  // cannot exceed, so the loop is then skipped.
  const uint64_t step = frequency <= UINT64_MAX / 4294967u ? frequency * 4294967u : UINT64_MAX;
  while (delta > step) {
    delta -= step;
    clock->base_count += step;
  }
  const uint64_t seconds = delta / frequency;
  const uint64_t rest = delta % frequency;
  // At 10,000,000 counts per second, a delta of 25,005,000 gives 2 seconds and a rest of
  // 5,005,000, so 2000 + 500 = 2500 ms, rounded down.
  return (uint32_t)(seconds * 1000u + rest * 1000u / frequency);
}

void kq_InitTimer(void) { PDInitTimer(); }

uint32_t kq_GetMilliseconds(void) { return PDGetMilliseconds(); }

void kq_InitFrameTimer(int clamp_mode, float clamp_value) {
  // Must come before the reset below: with timing off the clock answers 0, and frame_start would
  // be recorded as 0.
  kqgFrame_timer.timing_on = 1;
  if (clamp_mode == KQ_FRAME_CLAMP_DEFAULT) PDDefaultFrameRateClamp(&clamp_mode, &clamp_value);
  kqgFrame_timer.clamp_mode = clamp_mode;
  kqgFrame_timer.clamp_value = clamp_value;
  kq_ResetFrameStats();
}

void kq_ResetFrameStats(void) {
  kqgFrame_timer.frame_start = PDGetMilliseconds();
  kqgFrame_timer.last_frame_duration = 0;
  kqgFrame_timer.frame_period = KQ_DEFAULT_FRAME_PERIOD_MS;
  // Pointers handed out by kq_AddTimedProcess go stale here, since their slots can be claimed
  // again.
  for (int i = 0; i < KQ_MAX_TIMED_PROCESSES; i++) kqgTimed_processes[i].kind = 0;
}

double kq_GetTime(void) {
  return (double)(PDGetMilliseconds() - kqgFrame_timer.frame_start) * 0.001;
}

uint32_t kq_GetFrameStartMs(void) { return kqgFrame_timer.frame_start; }

uint32_t kq_GetFrameElapsedMs(void) { return PDGetMilliseconds() - kqgFrame_timer.frame_start; }

void kq_SetFrameClock(const kqFrameClock* clock) { s_frame_clock = clock; }

float kq_GetFrameTime(void) {
  if (s_frame_clock) return s_frame_clock->frame_time();
  return (float)kqgFrame_timer.last_frame_duration * 0.001f;
}

float kq_GetFramePeriod(void) {
  if (s_frame_clock) return s_frame_clock->frame_period();
  return (float)kqgFrame_timer.frame_period * 0.001f;
}

uint32_t kq_GetFramePeriodMs(void) {
  // The cast truncates, so the small addition keeps a product such as 32.99999 from becoming 32
  // instead of 33.
  if (s_frame_clock) return (uint32_t)(s_frame_clock->frame_period() * 1000.0f + 0.0001f);
  return kqgFrame_timer.frame_period;
}

kqTimedProcess* kq_AddTimedProcess(uint32_t period, uint32_t kind, kqTimedTickFn tick,
                                   kqTimedResimulateFn resimulate, kqTimedAfterTicksFn after_ticks,
                                   uint32_t max_steps) {
  for (int i = 0; i < KQ_MAX_TIMED_PROCESSES; i++) {
    kqTimedProcess* p = &kqgTimed_processes[i];
    if (p->kind != 0) continue;
    p->tick = tick;
    p->resimulate = resimulate;
    p->after_ticks = after_ticks;
    p->period = period;
    p->accumulated_time = 0;
    // A kind of 0 would leave the slot marked free, and the next call would claim it again.
    p->kind = kind;
    p->max_steps = max_steps ? max_steps : KQ_DEFAULT_MAX_STEPS;
    return p;
  }
  return NULL;
}

void kq_RemoveTimedProcess(kqTimedProcess* process) {
  if (process) process->kind = 0;
}

int kq_SetFrameRateClamp(int mode, float value) {
  if (mode == KQ_FRAME_CLAMP_DEFAULT) PDDefaultFrameRateClamp(&mode, &value);
  kqgFrame_timer.clamp_mode = mode;
  kqgFrame_timer.clamp_value = value;
  return 0;
}

int ShowFrameRate(void) {
  kqgFrame_timer.frame_rate_display = 1;
  return 0;
}

int HideFrameRate(void) {
  kqgFrame_timer.frame_rate_display = 0;
  return 0;
}

uint32_t kq_GetClockSeconds(void) {
  const time_t now = time(NULL);
  if (now == (time_t)-1) return 0;
  return (uint32_t)now;
}

float kq_Floor(float f) { return floorf(f); }

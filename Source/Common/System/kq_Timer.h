// The engine's time base: the millisecond clock, the frame timer and its
// statistics, and the table of timed processes through which whatever drives
// the frame steps the engine's fixed-rate work. Nothing here steps the table.
#ifndef KQ_TIMER_H
#define KQ_TIMER_H

#include <stdint.h>

#define KQ_MAX_TIMED_PROCESSES 20
#define KQ_DEFAULT_MAX_STEPS 20
#define KQ_DEFAULT_FRAME_PERIOD_MS 30

// Frame-rate clamp modes.
#define KQ_FRAME_CLAMP_DEFAULT 0  // take the platform default
#define KQ_FRAME_CLAMP_NONE 1
#define KQ_FRAME_CLAMP_VALUE 2  // clamp to the value in frames per second
#define KQ_FRAME_CLAMP_VSYNC 3

typedef int (*kqTimedTickFn)(uint32_t ms, uint32_t frame_time);
typedef int (*kqTimedResimulateFn)(uint32_t ms, uint32_t frame_time);
typedef int (*kqTimedAfterTicksFn)(uint32_t ms, uint32_t a, uint32_t b);

// One slot of the timed-process table; kind 0 marks a free slot.
struct kqTimedProcess {
  kqTimedTickFn tick;
  kqTimedResimulateFn resimulate;
  kqTimedAfterTicksFn after_ticks;
  uint32_t period;            // step period in ms
  uint32_t accumulated_time;  // time gathered towards the next step
  uint32_t kind;
  uint32_t max_steps;  // most steps per frame
};

// Frame timer state. A program that runs frames writes the last frame
// duration and the frame period; the clamp and the frame-rate display switch
// are kept for it and read by nothing in the engine.
struct kqFrameTimerState {
  int timing_on;                 // 1 after kq_InitFrameTimer; the clock answers 0 before
  uint32_t frame_start;          // ms, the clock at the last reset
  uint32_t last_frame_duration;  // ms
  uint32_t frame_period;         // ms
  int clamp_mode;                // KQ_FRAME_CLAMP_*
  float clamp_value;             // frames per second for KQ_FRAME_CLAMP_VALUE
  int frame_rate_display;        // 0 off, 1 on
};

extern kqFrameTimerState kqgFrame_timer;
extern kqTimedProcess kqgTimed_processes[KQ_MAX_TIMED_PROCESSES];

// Platform clock. PDGetMilliseconds answers the ms since PDInitTimer, or 0
// while timing is off or the machine has no high-resolution counter.
void PDInitTimer(void);
uint32_t PDGetMilliseconds(void);
// Mode 1 (no clamp), value 0.0; answers 0.
int PDDefaultFrameRateClamp(int* mode, float* value);

// Starts the platform clock (PDInitTimer); kq_GetMilliseconds then answers
// the ms since this call, or 0 while timing is off or without a
// high-resolution counter.
void kq_InitTimer(void);
uint32_t kq_GetMilliseconds(void);

// Turns timing on, stores the clamp (mode 0: the platform default) and
// resets the statistics, which frees every timed-process slot.
void kq_InitFrameTimer(int clamp_mode, float clamp_value);
void kq_ResetFrameStats(void);
// Seconds since the frame timer's reset.
double kq_GetTime(void);
uint32_t kq_GetFrameStartMs(void);
uint32_t kq_GetFrameElapsedMs(void);
// The last frame's duration and the frame period in seconds (and the
// period in ms); while a clock is installed, the clock's values.
float kq_GetFrameTime(void);
float kq_GetFramePeriod(void);
uint32_t kq_GetFramePeriodMs(void);

// A clock that stands in for the frame timer's own frame values: the action
// replay installs its own while it plays back, so that the timer, below it,
// needs to know nothing of it.
struct kqFrameClock {
  float (*frame_time)(void);    // seconds
  float (*frame_period)(void);  // seconds
};
// Installs the clock (NULL: the timer's own values again). The clock is kept,
// not copied.
void kq_SetFrameClock(const kqFrameClock* clock);

// Claims the first free slot: accumulated time 0, max steps 20 when 0 is
// given. NULL when all 20 slots are in use.
kqTimedProcess* kq_AddTimedProcess(uint32_t period, uint32_t kind, kqTimedTickFn tick,
                                   kqTimedResimulateFn resimulate, kqTimedAfterTicksFn after_ticks,
                                   uint32_t max_steps);
// Frees the slot; NULL is ignored.
void kq_RemoveTimedProcess(kqTimedProcess* process);

// Stores the clamp; mode 0 takes the platform default for both. Answers 0.
int kq_SetFrameRateClamp(int mode, float value);
int ShowFrameRate(void);
int HideFrameRate(void);

// The runtime's calendar time in seconds; 0 when it fails.
uint32_t kq_GetClockSeconds(void);
// Rounded toward minus infinity.
float kq_Floor(float f);

#endif

// Frame timer, the millisecond clock's arithmetic, timed processes and the
// GUI message reset.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_GuiMessages.h"
#include "kq_Timer.h"
#include "kq_TimerLocal.h"

namespace {

// The frame timer, the replay state and the process table are globals, so both ends of a test
// reset them. Without the replay reset in TearDown, a test that left playback on would feed its
// frame values to the next one. A kind of 0 marks a process slot as free, which is why clearing
// that field is enough.
class Timer : public ::testing::Test {
protected:
  void SetUp() override {
    memset(&kqgFrame_timer, 0, sizeof kqgFrame_timer);
    kq_AR_Init();
    kq_InitTimer();
  }
  void TearDown() override {
    kq_AR_Init();
    memset(&kqgFrame_timer, 0, sizeof kqgFrame_timer);
    for (kqTimedProcess& p : kqgTimed_processes) p.kind = 0;
  }
};

// Three different callbacks, so the slot test can tell by address that each pointer lands in its
// own field.
int Tick(uint32_t, uint32_t) { return 1; }
int Resimulate(uint32_t, uint32_t) { return 2; }
int AfterTicks(uint32_t, uint32_t, uint32_t) { return 3; }

}  // namespace

// Fractions of a millisecond are dropped: 358 counts at 3579545 Hz are about 0.1 ms, so the second
// case stays at 3000. In the restart cases the base moves by whole spans of 4,294,967 seconds, the
// most whole seconds whose milliseconds fit in 32 bits. The last case is three spans and one count
// on, so the base moves three spans and 1 ms remains.
TEST(TimerClock, CounterToMilliseconds) {
  struct Case {
    uint64_t frequency, base, now;
    uint32_t ms;
    uint64_t base_after;
  } cases[] = {
      {1000, 0, 1500, 1500, 0},
      {3579545, 100, 100 + 3579545 * 3 + 358, 3000, 100},
      // 10 GHz for 4,000,000 seconds: delta x 1000 would need 66 bits.
      {10000000000ull, 7, 7 + 10000000000ull * 4000000, 4000000000u, 7},
      {10000000000ull, 0, 10000000000ull * 4000000 + 5000000, 4000000000u, 0},
      // Exactly 4,294,967 seconds still fits; one count more restarts from
      // the advanced base.
      {1000, 0, 4294967000ull, 4294967000u, 0},
      {1000, 0, 4294967000ull + 5000, 5000, 4294967000ull},
      {1000, 0, 4294967000ull * 3 + 1, 1, 4294967000ull * 3},
  };
  for (const Case& c : cases) {
    // A new clock for each case, since the conversion may move the base it is given.
    kqPlatformClock clock = {1, c.frequency, c.base};
    EXPECT_EQ(CounterToMilliseconds(&clock, c.now), c.ms) << c.frequency << " " << c.now;
    EXPECT_EQ(clock.base_count, c.base_after);
  }
}

// Until kq_InitFrameTimer runs, the clock functions answer 0 and not some time since system start.
// After that, time counts from close to zero.
TEST_F(Timer, ClockAnswersZeroUntilTheFrameTimerStarts) {
  EXPECT_EQ(PDGetMilliseconds(), 0u);
  EXPECT_EQ(kq_GetMilliseconds(), 0u);
  EXPECT_EQ(kq_GetTime(), 0.0);
  kq_InitFrameTimer(0, 0.0f);
  EXPECT_EQ(kqgFrame_timer.timing_on, 1);
  EXPECT_LT(kq_GetTime(), 0.5);
  EXPECT_GE(kq_GetTime(), 0.0);
  const uint32_t a = kq_GetMilliseconds();
  const uint32_t b = kq_GetMilliseconds();
  // Two readings in a row may fall in the same millisecond, so equal values are fine.
  EXPECT_GE(b, a);
  EXPECT_GE(kq_GetFrameElapsedMs(), 0u);
  EXPECT_EQ(kq_GetFrameStartMs(), kqgFrame_timer.frame_start);
}

TEST_F(Timer, FrameStatisticsAfterReset) {
  kq_InitFrameTimer(2, 60.0f);
  EXPECT_EQ(kqgFrame_timer.clamp_mode, 2);
  EXPECT_EQ(kqgFrame_timer.clamp_value, 60.0f);
  EXPECT_FLOAT_EQ(kq_GetFramePeriod(), 0.03f);
  EXPECT_EQ(kq_GetFramePeriodMs(), 30u);
  EXPECT_EQ(kq_GetFrameTime(), 0.0f);
  // No frame runs in this test, so the measured values are written straight into the timer. They
  // are in milliseconds and the getters answer seconds: 16 becomes 0.016.
  kqgFrame_timer.last_frame_duration = 16;
  kqgFrame_timer.frame_period = 50;
  EXPECT_FLOAT_EQ(kq_GetFrameTime(), 0.016f);
  EXPECT_FLOAT_EQ(kq_GetFramePeriod(), 0.05f);
  // A reset puts the statistics back and keeps the clamp.
  kq_ResetFrameStats();
  EXPECT_EQ(kq_GetFrameTime(), 0.0f);
  EXPECT_EQ(kq_GetFramePeriodMs(), 30u);
  EXPECT_EQ(kqgFrame_timer.clamp_mode, 2);
}

// While a replay plays back, the frame values come from it; the period in
// milliseconds is rounded so that 0.04 s is 40 ms, not 39.
TEST_F(Timer, ReplayPlaybackSuppliesFrameValues) {
  kq_InitFrameTimer(0, 0.0f);
  AR_SetFrame(1.25f, 0.04f, 2.0f);
  AR_SetMode(3, 0, 1, 0);
  EXPECT_EQ(kq_GetFrameTime(), 1.25f);
  EXPECT_EQ(kq_GetFramePeriod(), 0.04f);
  EXPECT_EQ(kq_GetFramePeriodMs(), 40u);
  // The replay still holds its 0.04 s, but in this state the timer's own period of 30 ms counts
  // again.
  AR_SetMode(1, 0, 1, 0);  // not playing below state 2
  EXPECT_EQ(kq_GetFramePeriodMs(), 30u);
}

TEST_F(Timer, TimedProcessSlots) {
  kq_InitFrameTimer(0, 0.0f);
  kqTimedProcess* slots[KQ_MAX_TIMED_PROCESSES];
  for (int i = 0; i < KQ_MAX_TIMED_PROCESSES; i++) {
    // Slots are given out from the start of the table, so call i gets entry i. Only the first call
    // sets a step limit; the others pass 0 to get the default.
    slots[i] = kq_AddTimedProcess(40, 3, Tick, Resimulate, AfterTicks, i == 0 ? 5 : 0);
    ASSERT_EQ(slots[i], &kqgTimed_processes[i]);
  }
  EXPECT_EQ(slots[0]->period, 40u);
  EXPECT_EQ(slots[0]->kind, 3u);
  EXPECT_EQ(slots[0]->max_steps, 5u);
  EXPECT_EQ(slots[1]->max_steps, 20u);  // 0 means 20
  EXPECT_EQ(slots[0]->tick, Tick);
  EXPECT_EQ(slots[0]->resimulate, Resimulate);
  EXPECT_EQ(slots[0]->after_ticks, AfterTicks);
  EXPECT_EQ(kq_AddTimedProcess(10, 1, NULL, NULL, NULL, 0), nullptr);  // table full

  // A freed slot is taken again, with its accumulated time cleared.
  slots[7]->accumulated_time = 123;
  kq_RemoveTimedProcess(slots[7]);
  kq_RemoveTimedProcess(NULL);
  EXPECT_EQ(slots[7]->kind, 0u);
  kqTimedProcess* again = kq_AddTimedProcess(25, 9, NULL, NULL, NULL, 2);
  // The table was full but for this slot, so the new process can only land here.
  EXPECT_EQ(again, slots[7]);
  EXPECT_EQ(again->accumulated_time, 0u);
  EXPECT_EQ(again->period, 25u);
  EXPECT_EQ(again->kind, 9u);

  // The reset frees every slot.
  kq_ResetFrameStats();
  EXPECT_EQ(kq_AddTimedProcess(40, 3, NULL, NULL, NULL, 0), &kqgTimed_processes[0]);
}

TEST_F(Timer, FrameRateSettings) {
  // Mode 0 asks for the platform's setting: the 7.0 passed in is ignored, and the timer ends in
  // mode 1 with value 0.
  EXPECT_EQ(kq_SetFrameRateClamp(0, 7.0f), 0);  // the platform default replaces both
  EXPECT_EQ(kqgFrame_timer.clamp_mode, 1);
  EXPECT_EQ(kqgFrame_timer.clamp_value, 0.0f);
  EXPECT_EQ(kq_SetFrameRateClamp(3, 0.0f), 0);
  EXPECT_EQ(kqgFrame_timer.clamp_mode, 3);
  EXPECT_EQ(ShowFrameRate(), 0);
  EXPECT_EQ(kqgFrame_timer.frame_rate_display, 1);
  EXPECT_EQ(HideFrameRate(), 0);
  EXPECT_EQ(kqgFrame_timer.frame_rate_display, 0);
}

TEST(TimerHelpers, FloorAndCalendarClock) {
  // The negative cases matter: cutting -1.5 towards zero would give -1, while the floor is -2.
  // Whole numbers stay as they are.
  const float cases[][2] = {{-1.5f, -2.0f}, {2.7f, 2.0f}, {-3.0f, -3.0f}, {0.25f, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(kq_Floor(c[0]), c[1]) << c[0];
  EXPECT_GT(kq_GetClockSeconds(), 1000000000u);  // after 2001
}

TEST(GuiMessages, ResetClearsTableAndCounters) {
  // Filled with a non-zero pattern first, because a table that was already zero would pass without
  // any reset.
  memset(kqgGui_messages.table, 0xAB, sizeof kqgGui_messages.table);
  kqgGui_messages.counters[0] = 5;
  kqgGui_messages.counters[1] = 6;
  kq_ResetGuiMessages();
  for (uint8_t b : kqgGui_messages.table) ASSERT_EQ(b, 0);
  EXPECT_EQ(kqgGui_messages.counters[0], 0u);
  EXPECT_EQ(kqgGui_messages.counters[1], 0u);
  SetGuiKeysEnabled(1);
  EXPECT_EQ(kqgGui_messages.keys_enabled, 1);
}

// Shared by the frame timer and its platform clocks only.
#ifndef KQ_TIMER_LOCAL_H
#define KQ_TIMER_LOCAL_H

#include <stdint.h>

struct kqPlatformClock {
  int counter_present;
  uint64_t frequency;   // counts per second
  uint64_t base_count;  // the count that reads as 0 ms
};

// Milliseconds from the base count to now. Whole steps of 4,294,967 seconds
// are moved into the base first, so the answer always fits 32 bits (the
// clock restarts after about 49.7 days instead of overflowing).
uint32_t CounterToMilliseconds(kqPlatformClock* clock, uint64_t now);

#endif

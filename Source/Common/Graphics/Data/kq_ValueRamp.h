// Value ramps: a static table of ramps, one of them selected, that step
// towards their maximum and hand the value to a ramp callback. Whoever uses
// a ramp fills it, selects it and sets the callback; the engine only steps.
#ifndef KQ_VALUERAMP_H
#define KQ_VALUERAMP_H

#include <stdint.h>

// One ramp (the first word belongs to its user).
struct kqValueRamp {
  uint32_t user;
  float maximum;
  float step;
  float value;
};

// One ramp for every value of the selecting byte.
enum { KQ_VALUE_RAMPS = 256 };

typedef void (*kqValueRampCallback)(float value);

extern kqValueRamp kqgValue_ramps[KQ_VALUE_RAMPS];
extern uint8_t kqgValue_ramp_selected;
// NULL: stepping calls nothing.
extern kqValueRampCallback kqgValue_ramp_callback;

// Steps the selected ramp once (value + step, at most the maximum) and calls
// the ramp callback with the value when one is set.
void kq_ValueRamp_Step(void);

#endif

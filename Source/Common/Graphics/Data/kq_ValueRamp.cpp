// Value ramps: one step of the selected ramp.
#include "kq_ValueRamp.h"

#include <stddef.h>

// Keeps 256 ramps in static storage; a step advances just the one selected, and the byte selector
// cannot index outside the table.
kqValueRamp kqgValue_ramps[KQ_VALUE_RAMPS];
uint8_t kqgValue_ramp_selected = 0;
kqValueRampCallback kqgValue_ramp_callback = NULL;

void kq_ValueRamp_Step(void) {
  kqValueRamp* const ramp = &kqgValue_ramps[kqgValue_ramp_selected];
  ramp->value += ramp->step;
  if (ramp->value > ramp->maximum) ramp->value = ramp->maximum;
  if (kqgValue_ramp_callback != NULL) kqgValue_ramp_callback(ramp->value);
}

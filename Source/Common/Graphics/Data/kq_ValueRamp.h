// Value ramps: a static table of ramps, one selected, that step towards
// their maximum and hand the value to a ramp callback.
#ifndef KQ_VALUERAMP_H
#define KQ_VALUERAMP_H

// Steps the selected ramp once (value + step, at most the maximum) and calls
// the ramp callback with the value when one is set.
void kq_ValueRamp_Step(void);

#endif

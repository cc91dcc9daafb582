// Value ramps. The ramp table and its callback are not built yet: stepping
// does nothing.
#include "kq_ValueRamp.h"

void kq_ValueRamp_Step(void) {}

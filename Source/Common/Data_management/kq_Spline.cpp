// Splines are not built yet: this entry keeps the lump code's call in place
// and does nothing until they exist.
#include "kq_Spline.h"

void kq_Spline_Free(void*) {}

void kq_Knot_DestroyPool(void) {}

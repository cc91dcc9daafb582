// Internals shared by the maths files only.
#ifndef KQ_MATHS_LOCAL_H
#define KQ_MATHS_LOCAL_H

#include <math.h>

#include "kq_Vector.h"

// cos and sin of an angle in degrees (factor 0.017453292), each rounded to
// a float.
inline void KqCosSin(float degrees, float* c, float* s) {
  const double radians = (double)(degrees * KQ_DEG_TO_RAD);
  *c = (float)cos(radians);
  *s = (float)sin(radians);
}

inline float KqDot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

#endif

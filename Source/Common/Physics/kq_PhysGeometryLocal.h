// Small helpers shared by the physics geometry files (roots, sweeps, casts
// and the continuous edge tests). Only those files include it.
#ifndef KQ_PHYSGEOMETRYLOCAL_H
#define KQ_PHYSGEOMETRYLOCAL_H

#include <math.h>

#include "kq_Vector.h"

// Title of the failed checks for NULL where a record is required.
#define KQ_PHYS_CHECK_TITLE "Physics"

inline float kq_Phys_Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

// 1 when every component is finite.
inline int kq_Phys_Finite(const kqV3* a) {
  return isfinite(a->v[0]) && isfinite(a->v[1]) && isfinite(a->v[2]);
}

inline kqV3 kq_Phys_V3(float x, float y, float z) { return kqV3{{x, y, z}}; }

#endif

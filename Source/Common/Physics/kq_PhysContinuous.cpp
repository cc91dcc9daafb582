// Normals blended between a body's start and end poses.
#include "kq_PhysContinuous.h"

#include <math.h>

void kq_PhysBody_BlendDirection(kqV3* out, const kqV3* dir, const kqPhysBody* body, float t) {
  kqV3 start, end, blend;
  kq_V3_MulM33(&start, dir, &body->dyn_matrix);
  kq_V3_MulM33(&end, dir, kq_PhysBody_EndPose(body));
  for (int i = 0; i < 3; i++) blend.v[i] = (1.0f - t) * start.v[i] + t * end.v[i];
  const float length2 = blend.v[0] * blend.v[0] + blend.v[1] * blend.v[1] + blend.v[2] * blend.v[2];
  if (!(length2 >= kqgBlend_shortest * kqgBlend_shortest)) {
    *out = t < 0.5f ? start : end;
    return;
  }
  kq_V3_Scale(out, &blend, 1.0f / sqrtf(length2));
}

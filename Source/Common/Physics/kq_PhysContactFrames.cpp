// Contact directions and points carried between a body's frames.
#include "kq_PhysContactFrames.h"

#include <math.h>

#include "kq_DynObjects.h"

// Takes world directions and contact points into body frames: a direction is turned into both the
// start and the end frame and mixed by t, with the unit helper judging whether the mix can be
// normalised, while a point goes through world coordinates.
void kq_PhysBody_BlendIntoBody(kqV3* out, const kqV3* dir, const kqPhysBody* body, float t) {
  kqV3 start, end, blend;
  kq_V3_MulM33Transposed(&start, dir, &body->dyn_matrix);
  kq_V3_MulM33Transposed(&end, dir, kq_PhysBody_EndPose(body));
  for (int i = 0; i < 3; i++) blend.v[i] = (1.0f - t) * start.v[i] + t * end.v[i];
  const kqV3* nearer = t < 0.5f ? &start : &end;
  // Opposite start and end directions at t = 0.5 cancel out; the end one is then used.
  if (!kq_Phys_Unit(out, &blend) && !kq_Phys_Unit(out, nearer)) *out = *nearer;
}

void kq_PhysBody_CarryEndPoint(kqV3* out, const kqV3* p, const kqPhysBody* from,
                               const kqPhysBody* to) {
  kqV3 world = *p;
  if (from) kq_M34_TransformPoint(&world, p, kq_PhysBody_EndPose(from));
  kq_M34_InverseTransformPoint(out, &world, kq_PhysBody_EndPose(to));
}

int kq_Phys_Unit(kqV3* out, const kqV3* v) {
  const float length2 = v->v[0] * v->v[0] + v->v[1] * v->v[1] + v->v[2] * v->v[2];
  // The negated >= also turns away a NaN length.
  if (!(length2 >= kqgBlend_shortest * kqgBlend_shortest) || !isfinite(length2)) return 0;
  kq_V3_Scale(out, v, 1.0f / sqrtf(length2));
  return 1;
}

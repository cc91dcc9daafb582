// Normals blended between a body's start and end poses.
#include "kq_PhysContinuous.h"

#include <math.h>
#include <xmmintrin.h>

namespace {

// dir carried by the rotation rows of m, x y z in lanes 0 to 2. Row 2's
// load takes row 3's first float into the spare lane, inside the matrix.
__m128 RotatedLanes(const kqV3* dir, const kqM34* m) {
  return kq_M34_RowTimes(*dir, _mm_loadu_ps(m->row[0].v), _mm_loadu_ps(m->row[1].v),
                         _mm_loadu_ps(m->row[2].v));
}

void StoreLanes(kqV3* out, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(out->v), v);
  _mm_store_ss(&out->v[2], _mm_movehl_ps(v, v));
}

}  // namespace

// Each lane multiplies and adds in the order of the scalar formulas.
void kq_PhysBody_BlendDirection(kqV3* out, const kqV3* dir, const kqPhysBody* body, float t) {
  const __m128 start = RotatedLanes(dir, &body->dyn_matrix);
  const __m128 end = RotatedLanes(dir, kq_PhysBody_EndPose(body));
  const __m128 blend =
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - t), start), _mm_mul_ps(_mm_set1_ps(t), end));
  float b[4];
  _mm_storeu_ps(b, blend);
  const float length2 = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  if (!(length2 >= kqgBlend_shortest * kqgBlend_shortest)) {
    StoreLanes(out, t < 0.5f ? start : end);
    return;
  }
  StoreLanes(out, _mm_mul_ps(_mm_set1_ps(1.0f / sqrtf(length2)), blend));
}

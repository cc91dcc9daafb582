// The octree's triangle-box test as it stood before its faster form, kept
// to check that the engine's test gives the same answer on every input.
#ifndef KQ_OCTREE_REFERENCE_H
#define KQ_OCTREE_REFERENCE_H

#include <math.h>
#include <stdint.h>

#include "kq_BBox.h"
#include "kq_Vector.h"

namespace reference {

// Bits 0-2: below the minimum on x, y, z; bits 3-5: above the maximum.
inline uint32_t OutCode(const kqV3* p, const kqBBox* box) {
  uint32_t code = 0;
  for (int i = 0; i < 3; i++) {
    if (p->v[i] < box->min.v[i]) code |= 1u << i;
    if (p->v[i] > box->max.v[i]) code |= 8u << i;
  }
  return code;
}

// Box face f (0-2 the minimum faces of x, y, z, 3-5 the maximum ones) as its
// coordinate on its axis.
inline float FaceCoordinate(const kqBBox* box, int f) {
  return f < 3 ? box->min.v[f] : box->max.v[f - 3];
}

// The box edge where faces a and b meet runs along the third axis c. It
// meets the plane n.p = d at p[c] = (d - n[a'] box[a] - n[b'] box[b]) / n[c];
// that point, within the box on c, crosses the triangle when
// P - v0 = u E1 + v E2 (in the plane of a' and b') has u, v >= 0, u + v <= 1.
inline int Octree_BoxEdgeCrossesFace(int a, int b, const kqPlane* plane, const kqV3* v0,
                                     const kqV3* v1, const kqV3* v2, const kqBBox* box) {
  const int ia = a % 3, ib = b % 3, c = 3 - ia - ib;
  const float n[3] = {plane->nx, plane->ny, plane->nz};
  if (fabsf(n[c]) < 1.1920929e-7f) return 0;
  const float pa = FaceCoordinate(box, a), pb = FaceCoordinate(box, b);
  const float pc = (plane->d - n[ia] * pa - n[ib] * pb) / n[c];
  if (pc < box->min.v[c] || pc > box->max.v[c]) return 0;
  float u, v;
  if (!kq_Solve2x2(v1->v[ia] - v0->v[ia], v2->v[ia] - v0->v[ia], pa - v0->v[ia],
                   v1->v[ib] - v0->v[ib], v2->v[ib] - v0->v[ib], pb - v0->v[ib], &u, &v))
    return 0;
  return u >= 0.0f && v >= 0.0f && u + v <= 1.0f;
}

inline int Octree_TriangleMeetsBox(const kqV3* a, const kqV3* b, const kqV3* c, const kqBBox* box) {
  const uint32_t ca = OutCode(a, box), cb = OutCode(b, box), cc = OutCode(c, box);
  if (ca == 0 || cb == 0 || cc == 0) return 1;
  if (ca & cb & cc) return 0;
  if ((ca & cb) == 0 && kq_BBox_IntersectsSegment(box, a, b)) return 1;
  if ((cb & cc) == 0 && kq_BBox_IntersectsSegment(box, b, c)) return 1;
  if ((cc & ca) == 0 && kq_BBox_IntersectsSegment(box, c, a)) return 1;
  // Only a box edge between two faces that some corner lies beyond can
  // pierce the triangle.
  static const uint8_t edges[12][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 5}, {1, 2}, {1, 3},
                                       {1, 5}, {2, 3}, {2, 4}, {3, 4}, {3, 5}, {4, 5}};
  const uint32_t any = ca | cb | cc;
  kqPlane plane;
  kq_Plane_FromPoints(&plane, a, b, c);
  for (int e = 0; e < 12; e++) {
    const int fa = edges[e][0], fb = edges[e][1];
    if (!(any & (1u << fa)) || !(any & (1u << fb))) continue;
    if (Octree_BoxEdgeCrossesFace(fa, fb, &plane, a, b, c, box)) return 1;
  }
  return 0;
}

}  // namespace reference

#endif

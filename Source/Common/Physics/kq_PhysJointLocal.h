// Small vector helpers shared by the joint, limit and assembly files of the
// physics: frame changes between a body's frame and the world, and the one
// normalisation they use. Nothing outside Physics/ includes this header.
#ifndef KQ_PHYSJOINTLOCAL_H
#define KQ_PHYSJOINTLOCAL_H

#include <math.h>

#include "kq_Matrix.h"
#include "kq_PhysTypes.h"
#include "kq_Vector.h"

namespace kqphys {

inline kqV3 V3(float x, float y, float z) { return kqV3{{x, y, z}}; }
inline float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
inline kqV3 Add(const kqV3& a, const kqV3& b) {
  return V3(a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]);
}
inline kqV3 Sub(const kqV3& a, const kqV3& b) {
  return V3(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]);
}
inline kqV3 Scale(const kqV3& a, float s) { return V3(a.v[0] * s, a.v[1] * s, a.v[2] * s); }
inline kqV3 Neg(const kqV3& a) { return V3(-a.v[0], -a.v[1], -a.v[2]); }
inline kqV3 Cross(const kqV3& a, const kqV3& b) {
  kqV3 out;
  kq_V3_Cross(&out, &a, &b);
  return out;
}
// Component-wise product: a diagonal inverse inertia applied to a vector.
inline kqV3 Mul(const kqV3& a, const kqV3& b) {
  return V3(a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2]);
}
inline kqV3 Zero3() { return V3(0.0f, 0.0f, 0.0f); }

// Directions and points between a frame and the world (rows of m are the
// frame's axes in the world, row 3 its origin).
inline kqV3 DirToWorld(const kqV3& v, const kqM34& m) {
  kqV3 out;
  kq_V3_MulM33(&out, &v, &m);
  return out;
}
inline kqV3 DirToFrame(const kqV3& w, const kqM34& m) {
  return V3(Dot(w, m.row[0]), Dot(w, m.row[1]), Dot(w, m.row[2]));
}
inline kqV3 PointToWorld(const kqV3& p, const kqM34& m) {
  kqV3 out;
  kq_M34_TransformPoint(&out, &p, &m);
  return out;
}
inline kqV3 PointToFrame(const kqV3& w, const kqM34& m) { return DirToFrame(Sub(w, m.row[3]), m); }

// a / |a|. Answers 0 and leaves out alone when a has no length (or is not
// a number), so callers can fall back.
inline int Normalise(kqV3* out, const kqV3& a) {
  const float len2 = Dot(a, a);
  if (!(len2 > 0.0f) || !(len2 < 3.4028235e38f)) return 0;
  *out = Scale(a, 1.0f / sqrtf(len2));
  return 1;
}

inline int HasPair(const kqPhysBody* body) {
  return body->pair != NULL && body->pair != KQ_PAIR_REQUESTED;
}

}  // namespace kqphys

#endif

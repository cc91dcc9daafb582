// Swept point and sphere tests against faces, edges and points.
#include "kq_PhysSweeps.h"

#include <float.h>
#include <emmintrin.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysGlobals.h"

namespace {

// 2^-22: a motion this parallel to a face plane never reaches it.
constexpr float kParallelMotion = 2.3841858e-07f;

kqV3 FaceNormal(const kqFace* face) {
  return kq_Phys_V3(face->plane.nx, face->plane.ny, face->plane.nz);
}

float FaceDistance(const kqFace* face, const kqV3* p) {
  const kqV3 n = FaceNormal(face);
  return kq_Phys_Dot(&n, p) - face->plane.d;
}

int FaceFinite(const kqFace* face) {
  return isfinite(face->plane.nx) && isfinite(face->plane.ny) && isfinite(face->plane.nz) &&
         isfinite(face->plane.d) && kq_Phys_Finite(&face->v[0]) && kq_Phys_Finite(&face->v[1]) &&
         kq_Phys_Finite(&face->v[2]);
}

// The radius of a sphere form, or 0 when it is not a usable radius.
float SphereRadius(const kqForm* sphere) {
  const float r = sphere->sphere.radius;
  return isfinite(r) && r > 0.0f ? r : 0.0f;
}

// One barycentric coordinate in 2D: num / den within [-0.0001, ...] with
// |num| <= size |den| and den != 0, every bound holding.
int Coordinate(float num, float den, float size_factor, float* out) {
  if (!(den != 0.0f && fabsf(num) <= size_factor * fabsf(den))) return 0;
  *out = num / den;
  return *out >= -0.0001f;
}

}  // namespace

int DivisionOverflows(float num, float den) {
  return fabsf(den) < 1.0f && fabsf(den) * FLT_MAX < fabsf(num) ? 1 : 0;
}

int kq_Face_ContainsPlanePoint(const kqFace* face, const kqV3* p, float size_factor) {
  // Drop the axis of the largest normal component (ties: x, then y, then z).
  const float ax = fabsf(face->plane.nx), ay = fabsf(face->plane.ny), az = fabsf(face->plane.nz);
  int drop = 0;
  if (ay > ax) drop = 1;
  if (az > (drop == 1 ? ay : ax)) drop = 2;
  const int iu = drop == 0 ? 1 : 0;
  const int iv = drop == 2 ? 1 : 2;
  const kqV3* a = &face->v[0];
  const float e1u = face->v[1].v[iu] - a->v[iu], e1v = face->v[1].v[iv] - a->v[iv];
  const float e2u = face->v[2].v[iu] - a->v[iu], e2v = face->v[2].v[iv] - a->v[iv];
  const float hu = p->v[iu] - a->v[iu], hv = p->v[iv] - a->v[iv];
  float beta, gamma;
  if (!Coordinate(hv * e1u - hu * e1v, e2v * e1u - e2u * e1v, size_factor, &beta)) return 0;
  if (!Coordinate(hv * e2u - hu * e2v, e2u * e1v - e2v * e1u, size_factor, &gamma)) return 0;
  return beta + gamma <= 1.0001f;
}

void SweepPointAtFace(const kqFace* face, const kqV3* p, const kqV3* m, kqV3* normal, float* time,
                      kqV3* hit) {
  KQ_CHECK(face && p && m && normal && time && hit, KQ_PHYS_CHECK_TITLE,
           "SweepPointAtFace: a required pointer is NULL");
  if (!(face && p && m && normal && time && hit)) return;
  *time = kqgSweep_no_hit;
  // The plane tests first: they write nothing, and every way out before
  // the finiteness check is the same miss that check would give.
  const kqV3 n = FaceNormal(face);
  const float k = kq_Phys_Dot(m, &n);
  if (fabsf(k) < kParallelMotion) return;
  const float s = kq_Phys_Dot(p, &n) - face->plane.d;
  if (k < 0.0f) {
    // From the front: the end point must come within the tolerance.
    if (s < 0.0f || s > kqgCollision_tolerance - k) return;
  } else {
    if (!(face->flags & KQ_FACE_DOUBLE_SIDED)) return;
    if (s > 0.0f || -s > kqgCollision_tolerance + k) return;
  }
  if (!kq_Phys_Finite(p) || !kq_Phys_Finite(m) || !FaceFinite(face)) return;
  if (DivisionOverflows(s, k)) return;
  float t = -s / k;
  if (t > 1.0f) t = 1.0f;
  kqV3 q;
  kq_V3_AddScaled(&q, p, m, t);
  if (!kq_Face_ContainsPlanePoint(face, &q, 1.0001f)) return;
  *time = t;
  *hit = q;
  if (k > 0.0f)
    kq_V3_Negate(normal, &n);
  else
    *normal = n;
}

namespace {

// The interior test once its inputs are known to be finite and r to be
// above 0.
int32_t SphereAtFaceInterior(const kqFace* face, const kqV3* c0, const kqV3* c1, float r,
                             kqV3* normal, float* time, float d0, float d1) {
  *time = kqgSweep_no_hit;
  if (face->flags & KQ_FACE_NEVER_COLLIDE) return 0;
  if (!isfinite(d0) || !isfinite(d1)) return 0;
  kqV3 n = FaceNormal(face);
  if (d0 >= 0.0f) {
    if (d0 < r) return 0;  // overlapping at the start: the overlap tests see it
  } else {
    if (d0 > -r || !(face->flags & KQ_FACE_DOUBLE_SIDED)) return 0;
    kq_V3_Negate(&n, &n);
    d0 = -d0;
    d1 = -d1;
  }
  if (d1 > r + kqgCollision_tolerance) return 0;
  // No motion along the normal: the sphere rests within the tolerance from
  // the start, the limit every neighbouring motion gives.
  float t = d1 == d0 ? 0.0f : (r - d0) / (d1 - d0);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  kqV3 motion, q, to_a, foot;
  kq_V3_Sub(&motion, c1, c0);
  kq_V3_AddScaled(&q, c0, &motion, t);
  kq_V3_Sub(&to_a, &face->v[0], &q);
  kq_V3_AddScaled(&foot, &q, &n, kq_Phys_Dot(&to_a, &n));
  if (!kq_Face_ContainsPlanePoint(face, &foot, 1.001f)) return 0;
  *time = t;
  *normal = n;
  return 0;
}

}  // namespace

int32_t SweepSphereAtFace(const kqFace* face, const kqV3* c0, const kqV3* c1, float r, kqV3* normal,
                          float* time) {
  KQ_CHECK(face && c0 && c1 && normal && time, KQ_PHYS_CHECK_TITLE,
           "SweepSphereAtFace: a required pointer is NULL");
  if (!(face && c0 && c1 && normal && time)) return KQ_SWEEP_FACE_TESTED;
  *time = kqgSweep_no_hit;
  if (!kq_Phys_Finite(c0) || !kq_Phys_Finite(c1) || !FaceFinite(face) || !isfinite(r) ||
      !(r > 0.0f))
    return KQ_SWEEP_FACE_TESTED;
  const float d0 = FaceDistance(face, c0), d1 = FaceDistance(face, c1);
  const float reach = r + kqgCollision_tolerance;
  if (d0 > reach && d1 > reach) return KQ_SWEEP_FACE_FRONT;
  if (d0 < -reach && d1 < -reach) return KQ_SWEEP_FACE_BEHIND;
  return SphereAtFaceInterior(face, c0, c1, r, normal, time, d0, d1);
}

int32_t SweepSphereAtFaceInterior(const kqFace* face, const kqV3* c0, const kqV3* c1, float r,
                                  kqV3* normal, float* time, float d0, float d1) {
  KQ_CHECK(face && c0 && c1 && normal && time, KQ_PHYS_CHECK_TITLE,
           "SweepSphereAtFaceInterior: a required pointer is NULL");
  if (!(face && c0 && c1 && normal && time)) return 0;
  *time = kqgSweep_no_hit;
  if (face->flags & KQ_FACE_NEVER_COLLIDE) return 0;
  if (!kq_Phys_Finite(c0) || !kq_Phys_Finite(c1) || !FaceFinite(face) || !isfinite(r) ||
      !(r > 0.0f))
    return 0;
  return SphereAtFaceInterior(face, c0, c1, r, normal, time, d0, d1);
}

void SweepSphereAtPoint(const kqV3* m, const kqV3* C0, const kqV3* P, const kqForm* sphere,
                        float* time, kqV3* point, kqV3* normal) {
  KQ_CHECK(m && C0 && P && sphere && time && point && normal, KQ_PHYS_CHECK_TITLE,
           "SweepSphereAtPoint: a required pointer is NULL");
  if (!(m && C0 && P && sphere && time && point && normal)) return;
  const float r = SphereRadius(sphere);
  if (r == 0.0f || !kq_Phys_Finite(m) || !kq_Phys_Finite(C0) || !kq_Phys_Finite(P)) return;
  const float r2 = sphere->sphere.radius2;
  kqV3 diff;
  kq_V3_Sub(&diff, P, C0);
  const float mm = kq_Phys_Dot(m, m);
  if (!(mm > 0.0f)) return;
  const float inv = 1.0f / mm;
  const float s = kq_Phys_Dot(&diff, m) * inv;
  // |diff|^2 - s^2 |m|^2, as the squared length of the offset at closest
  // approach: the difference of two large squares would cancel.
  kqV3 offset;
  kq_V3_AddScaled(&offset, &diff, m, -s);
  const float d2 = kq_Phys_Dot(&offset, &offset);
  if (!(d2 <= r2)) return;
  const float t = s - sqrtf((r2 - d2) * inv);
  if (!(t >= 0.0f && t <= 1.0f)) return;
  kqV3 centre, to_point;
  kq_V3_AddScaled(&centre, C0, m, t);
  kq_V3_Sub(&to_point, P, &centre);
  const float length2 = kq_Phys_Dot(&to_point, &to_point);
  if (!(length2 > 0.0f)) return;
  *time = t;
  *point = *P;
  kq_V3_Scale(normal, &to_point, 1.0f / sqrtf(length2));
}

void SphereRestsOnEdge(kqV3* closest, const kqV3* P1, const kqV3* P2, const kqV3* e, float ee,
                       const kqForm* sphere, float* time, const kqV3* C1, kqV3* normal) {
  KQ_CHECK(closest && P1 && P2 && e && sphere && time && C1 && normal, KQ_PHYS_CHECK_TITLE,
           "SphereRestsOnEdge: a required pointer is NULL");
  if (!(closest && P1 && P2 && e && sphere && time && C1 && normal)) return;
  if (!kq_Phys_Finite(P1) || !kq_Phys_Finite(P2) || !kq_Phys_Finite(e) || !kq_Phys_Finite(C1) ||
      !isfinite(ee))
    return;
  kqV3 from_p1;
  kq_V3_Sub(&from_p1, C1, P1);
  if (ee < FLT_EPSILON) {
    // A zero-length edge: the point P1, never a resting contact.
    *closest = *P1;
    kq_V3_Sub(normal, P1, C1);
    return;
  }
  const float u = kq_Phys_Dot(&from_p1, e) / ee;
  if (u <= 0.0f)
    *closest = *P1;
  else if (u >= 1.0f)
    *closest = *P2;
  else
    kq_V3_AddScaled(closest, P1, e, u);
  kq_V3_Sub(normal, closest, C1);
  const float r = SphereRadius(sphere);
  if (r == 0.0f) return;
  const float r2 = sphere->sphere.radius2;
  const float d2 = kq_Phys_Dot(normal, normal);
  if (r2 < d2 && d2 < r2 + 2.0f * kqgCollision_tolerance * r) {
    *time = 1.0f;
    kq_V3_Scale(normal, normal, 1.0f / sqrtf(d2));
  }
}

namespace {

// A tenth of a percent of an edge's length beyond each end, with room to
// spare: the capsule tests accept edge parameters from -0.001 to 1.001.
constexpr float kWindowReach = 0.0011f;

// The reach of n corners with radius r: their box and the ball about their
// middle, both grown by r, twice the tolerance, a rounding allowance for
// the corners' magnitude and the window reach of the extent along each axis
// (per axis in the box, the largest in the ball).
void ReachOfCorners(kqSweepReach* out, const kqV3* corners, int n, float r, const float* extent,
                    float extra) {
  // Zero, or not a number when an input is not finite: added to the
  // growth, it makes the box and ball rule nothing out.
  float check = r * 0.0f;
  float size = fabsf(r), widest = 0.0f;
  for (int k = 0; k < 3; k++) {
    out->lo[k] = corners[0].v[k];
    out->hi[k] = corners[0].v[k];
    for (int i = 0; i < n; i++) {
      const float x = corners[i].v[k], a = fabsf(x);
      check += x * 0.0f;
      if (!(size >= a)) size = a;
      if (x < out->lo[k]) out->lo[k] = x;
      if (x > out->hi[k]) out->hi[k] = x;
    }
    if (!(widest >= extent[k])) widest = extent[k];
  }
  const float grow = r + 2.0f * kqgCollision_tolerance + 1e-4f * (size + fabsf(r)) + extra + check;
  for (int k = 0; k < 3; k++) {
    const float g = grow + kWindowReach * extent[k];
    out->lo[k] -= g;
    out->hi[k] += g;
    out->middle.v[k] = 0.5f * (out->lo[k] + out->hi[k]);
  }
  float far2 = 0.0f;
  for (int i = 0; i < n; i++) {
    kqV3 d;
    kq_V3_Sub(&d, &corners[i], &out->middle);
    const float d2 = kq_Phys_Dot(&d, &d);
    if (!(far2 >= d2)) far2 = d2;
  }
  // Rounded up a little: sqrtf is exact to half a unit.
  out->ball = (sqrtf(far2) + grow + kWindowReach * 1.7321f * widest) * 1.0001f;
}

}  // namespace

void kq_SweepReach_OfSphere(kqSweepReach* out, const kqV3* C0, const kqV3* C1, float r) {
  const kqV3 corners[2] = {*C0, *C1};
  const float none[3] = {0.0f, 0.0f, 0.0f};
  ReachOfCorners(out, corners, 2, r, none, 0.0f);
}

void kq_SweepReach_OfMovingSegment(kqSweepReach* out, const kqV3* s, const kqV3* e, const kqV3* ds,
                                   const kqV3* de, float R) {
  kqV3 corners[4], e1;
  corners[0] = *s;
  kq_V3_AddScaled(&corners[1], s, e, 1.0f);
  kq_V3_AddScaled(&corners[2], s, ds, 1.0f);
  kq_V3_AddScaled(&e1, e, de, 1.0f);
  kq_V3_AddScaled(&corners[3], &corners[2], &e1, 1.0f);
  float extent[3];
  for (int k = 0; k < 3; k++) {
    const float a = fabsf(e->v[k]), b = fabsf(e1.v[k]);
    extent[k] = a >= b ? a : b;
  }
  // A segment that ends the step shorter than it started (a pose that is
  // not rigid): the resting test of a point against its end place scales
  // the tolerance by the squared start length over the end length and
  // measures the end place's parameter by the start length, so it reaches
  // further, beyond the end place's far end. Rigid motion keeps the ratio
  // at 1 up to rounding.
  const float ee0 = kq_Phys_Dot(e, e), ee1 = kq_Phys_Dot(&e1, &e1);
  const float shrink = ee0 > ee1 ? ee0 / ee1 - 1.0f : 0.0f;
  const float extra = shrink * (2.0f * kqgCollision_tolerance + 1.01f * sqrtf(ee1));
  ReachOfCorners(out, corners, 4, R, extent, extra);
}

int kq_SweepReach_MissesSegment(const kqSweepReach* b, const kqV3* P, const kqV3* Q) {
  // The three axes in lanes (the fourth ignored): both ends beyond the
  // box, each widened by the window reach of the segment's extent there.
  const __m128 p = _mm_setr_ps(P->v[0], P->v[1], P->v[2], 0.0f);
  const __m128 q = _mm_setr_ps(Q->v[0], Q->v[1], Q->v[2], 0.0f);
  const __m128 lo = _mm_loadu_ps(b->lo), hi = _mm_loadu_ps(b->hi);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 ext = _mm_mul_ps(_mm_set1_ps(kWindowReach), _mm_and_ps(_mm_sub_ps(q, p), magnitude));
  const __m128 below =
      _mm_and_ps(_mm_cmplt_ps(_mm_add_ps(p, ext), lo), _mm_cmplt_ps(_mm_add_ps(q, ext), lo));
  const __m128 above =
      _mm_and_ps(_mm_cmpgt_ps(_mm_sub_ps(p, ext), hi), _mm_cmpgt_ps(_mm_sub_ps(q, ext), hi));
  if (_mm_movemask_ps(_mm_or_ps(below, above)) & 7) return 1;
  // The point of P-Q nearest the ball's centre, and its distance.
  kqV3 e, w;
  kq_V3_Sub(&e, Q, P);
  kq_V3_Sub(&w, &b->middle, P);
  const float ee = kq_Phys_Dot(&e, &e), we = kq_Phys_Dot(&w, &e);
  float u = ee > 0.0f ? we / ee : 0.0f;
  u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
  kqV3 d;
  kq_V3_AddScaled(&d, &w, &e, -u);
  const float dd = kq_Phys_Dot(&d, &d), ball = b->ball;
  if (ball > 0.0f) {
    // Squared distances settle most edges without a root: well inside the
    // ball the edge is not missed whatever its length; well outside it
    // plus an allowance at least the window's (sqrt(ee) <= (ee + 1) / 2)
    // it is. The margins cover the rounding of both sides.
    if (dd < ball * ball * 0.99998f) return 0;
    const float far = ball + kWindowReach * 0.5f * (ee + 1.0f);
    if (dd > far * far * 1.00002f) return 1;
  }
  return sqrtf(dd) - kWindowReach * sqrtf(ee) > ball;
}

void SweepSphereAtEdge(const kqV3* P1, const kqV3* P2, const kqV3* C0, const kqV3* C1,
                       const kqForm* sphere, kqV3* point, kqV3* normal, float* time, int8_t skip1,
                       int8_t skip2) {
  KQ_CHECK(P1 && P2 && C0 && C1 && sphere && point && normal && time, KQ_PHYS_CHECK_TITLE,
           "SweepSphereAtEdge: a required pointer is NULL");
  if (!(P1 && P2 && C0 && C1 && sphere && point && normal && time)) return;
  *time = kqgSweep_no_hit;
  const float r = SphereRadius(sphere);
  if (r == 0.0f || !kq_Phys_Finite(P1) || !kq_Phys_Finite(P2) || !kq_Phys_Finite(C0) ||
      !kq_Phys_Finite(C1))
    return;
  const float r2 = sphere->sphere.radius2;
  kqV3 e, m;
  kq_V3_Sub(&e, P2, P1);
  kq_V3_Sub(&m, C1, C0);
  const float ee = kq_Phys_Dot(&e, &e);
  if (ee < FLT_EPSILON) return;  // a zero-length edge touches nothing
  // The motion and the offset across the edge.
  kqV3 m_across, w, w_across;
  kq_V3_AddScaled(&m_across, &m, &e, -kq_Phys_Dot(&m, &e) / ee);
  kq_V3_Sub(&w, P1, C0);
  kq_V3_AddScaled(&w_across, &w, &e, -kq_Phys_Dot(&w, &e) / ee);
  const float mm = kq_Phys_Dot(&m_across, &m_across);
  if (mm >= FLT_EPSILON) {
    const float s = kq_Phys_Dot(&w_across, &m_across) / mm;
    // Squared distance between the centre's path and the edge line at
    // closest approach, |w|^2 - s^2 mm taken as the length of that offset.
    kqV3 offset;
    kq_V3_AddScaled(&offset, &w_across, &m_across, -s);
    const float d2 = kq_Phys_Dot(&offset, &offset);
    if (d2 > r2 + 2.0f * kqgCollision_tolerance * r) return;
    if (d2 <= r2) {
      const float t = s - sqrtf((r2 - d2) / mm);
      kqV3 centre, along;
      kq_V3_AddScaled(&centre, C0, &m, t);
      kq_V3_Sub(&along, &centre, P1);
      const float u = kq_Phys_Dot(&along, &e) / ee;
      if (u < 0.0f || u > 1.0f) {
        const int8_t skip = u < 0.0f ? skip1 : skip2;
        if (skip >= 0) {
          SweepSphereAtPoint(&m, C0, u < 0.0f ? P1 : P2, sphere, time, point, normal);
          if (*time < 2.0f) return;
        }
      } else if (t >= 0.0f && t <= 1.0f) {
        kqV3 contact, to_contact;
        kq_V3_AddScaled(&contact, P1, &e, u);
        kq_V3_Sub(&to_contact, &contact, &centre);
        const float length2 = kq_Phys_Dot(&to_contact, &to_contact);
        if (length2 > 0.0f) {
          *time = t;
          *point = contact;
          kq_V3_Scale(normal, &to_contact, 1.0f / sqrtf(length2));
          return;
        }
      }
    }
  }
  SphereRestsOnEdge(point, P1, P2, &e, ee, sphere, time, C1, normal);
}

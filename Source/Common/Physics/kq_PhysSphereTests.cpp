// Continuous tests of points and spheres against spheres, capsule
// segments, polyhedra and aligned boxes.
#include "kq_PhysSphereTests.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_DynObjects.h"
#include "kq_PhysContactFrames.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysRoots.h"

namespace {

// Finds the fraction of a step at which a moving point, sphere or capsule segment touches another
// feature, and writes the contact for the caller. The public tests keep no state between calls:
// they reject unusable input, look for an entry during the step and otherwise accept a near miss
// at the end pose within kTol. MovingPointSphereHit hands that last case to PointTouchesSphere.
// The two segment tests fill a whole kqContactRow and can instead answer which end is nearer,
// while the face tests give a point, a normal and a fraction.
const float kTol = kqgCollision_tolerance;
// A segment whose centre motion is this close to parallel moves along it.
constexpr float kParallel2 = 1.4210855e-14f;  // 2^-46

kqV3 Sub(const kqV3* a, const kqV3* b) {
  kqV3 out;
  kq_V3_Sub(&out, a, b);
  return out;
}

kqV3 PlaneNormal(const kqPlane* plane) { return kqV3{{plane->nx, plane->ny, plane->nz}}; }

// d - n.x: positive inside the face's half-space.
float Depth(const kqPlane* plane, const kqV3* x) {
  return plane->d - (plane->nx * x->v[0] + plane->ny * x->v[1] + plane->nz * x->v[2]);
}

kqV3 AtTime(const kqV3* v, const kqV3* dv, float t) {
  kqV3 out;
  kq_V3_AddScaled(&out, v, dv, t);
  return out;
}

// The point of from's frame carried into to's frame as the blend of the
// start-pose carry and the end-pose carry.
void CarryBlended(kqV3* out, const kqV3* p, const kqPhysBody* from, const kqPhysBody* to, float t) {
  kqV3 start, end;
  kq_PhysBody_CarryStartPoint(&start, p, from, to);
  kq_PhysBody_CarryEndPoint(&end, p, from, to);
  for (int i = 0; i < 3; i++) out->v[i] = (1.0f - t) * start.v[i] + t * end.v[i];
}

// The capsule contact of SphereMovingCapsule at fraction t, segment
// parameter u.
void WriteCapsuleOnSphere(const kqPhysBody* capsule_body, const kqPhysBody* sphere_body, float r1,
                          float r2, const kqV3* c, const kqV3* s, const kqV3* ds, const kqV3* e,
                          const kqV3* de, float t, float u, float fraction, kqContactRow* record) {
  // The pose at t is found first and u then picks the point on it, because the segment's start and
  // its direction both move.
  const kqV3 S = AtTime(s, ds, t), E = AtTime(e, de, t);
  const kqV3 X = AtTime(&S, &E, u);
  const kqV3 away = Sub(&X, c);
  kqV3 N = away;
  kq_Phys_Unit(&N, &away);
  kqV3 surface;
  kq_V3_AddScaled(&record->pointB, c, &N, r2);
  kq_PhysBody_BlendDirection(&record->normalA, &N, sphere_body, t);
  // Steps back from the segment's axis by r1, while pointB goes out from c by r2. With r1 = 1, r2
  // = 2 and the axis 3 away, both land at distance 2 and coincide.
  kq_V3_AddScaled(&surface, &X, &N, -r1);
  // The surface point is still in the sphere body's frame here, but pointA belongs to the
  // capsule's.
  CarryBlended(&record->pointA, &surface, sphere_body, capsule_body, t);
  record->fraction = fraction;
}

}  // namespace

void kq_Phys_SegmentPointQuartic(float q[5], const kqV3* W0, const kqV3* Wd, const kqV3* e,
                                 const kqV3* de, float R, float grow) {
  // Each factor is expanded as a quadratic in t: A for |W|^2 less the squared radius, E for |e|^2,
  // D for W.e. The result is E A - D^2, gathered by power. For W0 = (0,3,0), e = (2,0,0), R = 1
  // and no motion, q[4] = 4 * 8 - 0 = 32, which over |e|^2 is 8 = 3^2 - 1^2.
  const float A0 = kq_Phys_Dot(W0, W0) - R * R;
  const float A1 = 2.0f * kq_Phys_Dot(W0, Wd) - 2.0f * R * grow;
  const float A2 = kq_Phys_Dot(Wd, Wd) - grow * grow;
  const float E0 = kq_Phys_Dot(e, e), E1 = 2.0f * kq_Phys_Dot(e, de), E2 = kq_Phys_Dot(de, de);
  const float D0 = kq_Phys_Dot(W0, e);
  const float D1 = kq_Phys_Dot(W0, de) + kq_Phys_Dot(Wd, e);
  const float D2 = kq_Phys_Dot(Wd, de);
  q[0] = E2 * A2 - D2 * D2;
  q[1] = E2 * A1 + E1 * A2 - 2.0f * D1 * D2;
  q[2] = E2 * A0 + E1 * A1 + E0 * A2 - D1 * D1 - 2.0f * D0 * D2;
  q[3] = E1 * A0 + E0 * A1 - 2.0f * D0 * D1;
  // This is the value at t = 0, and the sum of all five is the value at t = 1. SphereMovingCapsule
  // reads both to judge the start and the end.
  q[4] = E0 * A0 - D0 * D0;
}

void PointTouchesSphere(const kqV3* p, const kqV3* c, float r, kqV3* normal, float* fraction) {
  KQ_CHECK(p && c && normal && fraction, KQ_PHYS_CHECK_TITLE,
           "PointTouchesSphere: a required pointer is NULL");
  if (!(p && c && normal && fraction)) return;
  const kqV3 d = Sub(c, p);
  const float d2 = kq_Phys_Dot(&d, &d);
  const float outer = r + kTol;
  // Both bounds are strict, so a point on or inside the sphere does not rest. Passing also proves
  // d2 above 0, which the division below needs. A miss writes nothing, so the caller must set the
  // fraction beforehand.
  if (!(r > 0.0f) || !(r * r < d2 && d2 < outer * outer)) return;
  kq_V3_Scale(normal, &d, 1.0f / sqrtf(d2));
  *fraction = kqgFraction_touch_end;
}

void MovingPointSphereHit(const kqV3* c, float r, const kqV3* p0, const kqV3* p1, kqV3* normal,
                          float* fraction) {
  KQ_CHECK(c && p0 && p1 && normal && fraction, KQ_PHYS_CHECK_TITLE,
           "MovingPointSphereHit: a required pointer is NULL");
  if (!(c && p0 && p1 && normal && fraction)) return;
  *fraction = kqgFraction_none;
  if (!kq_Phys_Finite(c) || !kq_Phys_Finite(p0) || !kq_Phys_Finite(p1) || !isfinite(r) ||
      !(r > 0.0f))
    return;
  const kqV3 D = Sub(p1, p0), W = Sub(p0, c);
  const float DD = kq_Phys_Dot(&D, &D);
  // Too short a motion to divide by: only the resting test is left.
  if (DD <= FLT_EPSILON) {
    PointTouchesSphere(p1, c, r, normal, fraction);
    return;
  }
  const float tc = -kq_Phys_Dot(&W, &D) / DD;
  // The squared distance of closest approach, as the length of the offset
  // (no cancellation of two large squares).
  const kqV3 closest = AtTime(&W, &D, tc);
  const float d2 = kq_Phys_Dot(&closest, &closest);
  const float outer = r + kTol;
  // p1 lies on this same line, so a line that passes outside the tolerance shell rules out resting
  // too.
  if (d2 > outer * outer) return;
  if (d2 <= r * r) {
    // Steps back from closest approach by half the chord, giving the entry and not the exit. From
    // x = -3 to 1 against radius 1 at the origin: tc = 0.75, half chord 0.25, t = 0.5, where x =
    // -1.
    const float t = tc - sqrtf((r * r - d2) / DD);
    // A start inside the sphere puts the entry before 0, so it falls through to the test at p1.
    if (t >= 0.0f && t <= 1.0f) {
      const kqV3 at = AtTime(p0, &D, t);
      const kqV3 toward = Sub(c, &at);
      if (kq_Phys_Unit(normal, &toward)) {
        *fraction = t;
        return;
      }
    }
  }
  PointTouchesSphere(p1, c, r, normal, fraction);
}

int32_t SphereMovingCapsule(const kqPhysBody* capsule_body, const kqPhysBody* sphere_body, float r1,
                            float r2, const kqV3* c, const kqV3* s, const kqV3* ds, const kqV3* e,
                            const kqV3* de, kqContactRow* record) {
  const int present = capsule_body && sphere_body && c && s && ds && e && de && record;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "SphereMovingCapsule: a required pointer is NULL");
  if (!present) return 0;
  const float R = r1 + r2;
  const float ee = kq_Phys_Dot(e, e);
  if (!kq_Phys_Finite(c) || !kq_Phys_Finite(s) || !kq_Phys_Finite(ds) || !kq_Phys_Finite(e) ||
      !kq_Phys_Finite(de) || !isfinite(R) || !(R > 0.0f) || r1 < 0.0f || r2 < 0.0f ||
      !(ee >= FLT_EPSILON))
    return 0;
  const kqV3 W0 = Sub(s, c);
  float q[5], roots[4];
  kq_Phys_SegmentPointQuartic(q, &W0, ds, e, de, R, 0.0f);
  const int n = SolveQuartic01(q[0], q[1], q[2], q[3], q[4], roots);
  int32_t result = 0;
  int first = 0;
  // A negative value at t = 0 means c starts within R of the segment's infinite line. The first
  // root is then a way out, and only the second can be an entry.
  if (q[4] < 0.0f) {
    if (n < 2) {
      const float u0 = -kq_Phys_Dot(&W0, e) / ee;
      result = u0 < 0.0f ? KQ_SEGMENT_NEAR_START : u0 > 1.0f ? KQ_SEGMENT_NEAR_END : 0;
      first = n;  // no candidate: straight to the end of the step
    } else {
      first = 1;
    }
  }
  // Relies on roots in rising order, where ways in and out alternate; the step of 2 visits only
  // the ways in.
  for (int k = first; k < n; k += 2) {
    const float t = roots[k];
    const kqV3 S = AtTime(s, ds, t), E = AtTime(e, de, t);
    const float EE = kq_Phys_Dot(&E, &E);
    // A segment shrunk to nothing at this time has no usable parameter.
    if (!(EE >= FLT_EPSILON)) continue;
    const kqV3 toward = Sub(c, &S);
    const float u = kq_Phys_Dot(&E, &toward) / EE;
    if (u >= 0.0f && u <= 1.0f) {
      WriteCapsuleOnSphere(capsule_body, sphere_body, r1, r2, c, s, ds, e, de, t, u, t, record);
      return 1;
    }
    // The line was reached beyond an end of the segment. A later entry may still hit, so the
    // answer is only remembered.
    result = u > 1.0f ? KQ_SEGMENT_NEAR_END : KQ_SEGMENT_NEAR_START;
  }
  const float q1 = q[0] + q[1] + q[2] + q[3] + q[4];
  // (R + tol)^2 - R^2 is about 2 tol R, and the quartic carries a further factor of squared
  // length. The start length ee stands in for the end's, which rigid motion keeps equal.
  if (!(q1 >= 0.0f && q1 <= 2.0f * kTol * R * ee)) return result;
  const kqV3 S1 = AtTime(s, ds, 1.0f), E1 = AtTime(e, de, 1.0f);
  const kqV3 from_c = Sub(&S1, c);
  const float u = -kq_Phys_Dot(&from_c, &E1) / ee;
  if (!(u >= 0.0f && u <= 1.0f)) return result;
  // The geometry is taken at t = 1, but the stored fraction is a separate value that marks
  // resting.
  WriteCapsuleOnSphere(capsule_body, sphere_body, r1, r2, c, s, ds, e, de, 1.0f, u,
                       kqgFraction_rest_near, record);
  return 1;
}

int32_t SegmentMovingSphere(const kqPhysBody* segment_body, const kqPhysBody* sphere_body, float r1,
                            float r2, const kqV3* p, const kqV3* e, const kqV3 centres[2],
                            kqContactRow* record, const kqV3* sphere_centre) {
  const int present = segment_body && sphere_body && p && e && centres && record && sphere_centre;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "SegmentMovingSphere: a required pointer is NULL");
  if (!present) return 0;
  const float R = r1 + r2;
  const float ee = kq_Phys_Dot(e, e);
  if (!kq_Phys_Finite(p) || !kq_Phys_Finite(e) || !kq_Phys_Finite(&centres[0]) ||
      !kq_Phys_Finite(&centres[1]) || !kq_Phys_Finite(sphere_centre) || !isfinite(R) ||
      !(R > 0.0f) || r1 < 0.0f || r2 < 0.0f || !(ee >= FLT_EPSILON))
    return 0;
  const kqV3* c0 = &centres[0];
  const kqV3 v = Sub(&centres[1], c0);
  const kqV3 w = Sub(c0, p);
  kqV3 m;
  kq_V3_Cross(&m, e, &v);
  const float mm = kq_Phys_Dot(&m, &m);
  // The cross product vanishes when the sphere moves along the segment or hardly at all. There is
  // no sideways approach to solve, so the side of p on which the centre starts picks the end.
  if (mm < kParallel2)
    return kq_Phys_Dot(&w, e) <= 0.0f ? KQ_SEGMENT_NEAR_START : KQ_SEGMENT_NEAR_END;
  const float wm = kq_Phys_Dot(&w, &m);
  // |w.m| / |m| is the distance between the centre's line and the segment's line; squaring both
  // sides avoids the root and the division.
  if (wm * wm > (kTol + R) * (kTol + R) * mm) return 0;
  const float ve = kq_Phys_Dot(&v, e), we = kq_Phys_Dot(&w, e);
  // The parts along e are taken out, leaving the squared distance to the axis less R^2 as a t^2 +
  // b t + k. For p = 0, e = (2,0,0), a centre going from (1,5,0) to (1,-3,0) and R = 1: a = 64, b
  // = -80, k = 24, with roots 0.5 and 0.75. At 0.5 the centre is at height 1 and u = 0.5.
  const float a = kq_Phys_Dot(&v, &v) - ve * ve / ee;
  const float b = 2.0f * kq_Phys_Dot(&v, &w) - 2.0f * ve * we / ee;
  const float k = kq_Phys_Dot(&w, &w) - we * we / ee - R * R;
  // Already within R of the line at the start, so there is no entry; the halfway point decides the
  // nearer end.
  if (k < 0.0f) return we <= 0.5f * ee ? KQ_SEGMENT_NEAR_START : KQ_SEGMENT_NEAR_END;
  int32_t result = 0;
  float roots[2], t = 0.0f, u = 0.0f, fraction = 0.0f;
  int found = 0;
  if (SolveQuadratic01(roots, a, b, k) > 0) {
    t = roots[0];
    const kqV3 at = AtTime(&w, &v, t);
    u = kq_Phys_Dot(&at, e) / ee;
    if (u > 1.0f)
      result = KQ_SEGMENT_NEAR_END;
    else if (u < 0.0f)
      result = KQ_SEGMENT_NEAR_START;
    else
      found = 1, fraction = t;
  }
  if (!found) {
    // The quadratic at t = 1. An entry past an end also comes here, and its near-end answer stands
    // unless the end pose rests on the segment.
    const float end_value = a + b + k;
    const kqV3 at_end = Sub(&centres[1], p);
    u = kq_Phys_Dot(&at_end, e) / ee;
    if (!(end_value >= 0.0f && end_value <= 2.0f * kTol * R && u >= 0.0f && u <= 1.0f))
      return result;
    t = 1.0f;
    fraction = kqgFraction_touch_end;
  }
  const kqV3 X = AtTime(p, e, u), C = AtTime(c0, &v, t);
  const kqV3 toward = Sub(&X, &C);
  kqV3 N = toward, into_sphere;
  kq_Phys_Unit(&N, &toward);
  kq_PhysBody_BlendDirection(&record->normalA, &N, segment_body, t);
  kq_V3_AddScaled(&record->pointA, &X, &N, -r1);
  // pointB is wanted in the sphere body's own frame, so the world normal is turned back before
  // going out from sphere_centre by r2.
  kq_PhysBody_WorldDirectionToStart(&into_sphere, &record->normalA, sphere_body);
  kq_V3_AddScaled(&record->pointB, sphere_centre, &into_sphere, r2);
  record->fraction = fraction;
  return 1;
}

void MovingSpherePolyFaces(float r, const kqForm* form, const kqV3* c0, const kqV3* c1, kqV3* point,
                           kqV3* normal, float* fraction) {
  const int present = form && c0 && c1 && point && normal && fraction;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "MovingSpherePolyFaces: a required pointer is NULL");
  if (!present) return;
  const int faces = form->poly.face_count;
  KQ_CHECK(faces <= KQ_SPHERE_POLY_MAX_FACES, KQ_PHYS_CHECK_TITLE,
           "MovingSpherePolyFaces: %d faces, at most %d", faces, KQ_SPHERE_POLY_MAX_FACES);
  if (faces > KQ_SPHERE_POLY_MAX_FACES) return;
  *fraction = kqgFraction_none;
  if (!kq_Phys_Finite(c0) || !kq_Phys_Finite(c1) || !isfinite(r) || !(r > 0.0f) || faces <= 0 ||
      form->poly.faces == NULL)
    return;
  const kqPlane* planes = form->poly.faces;
  float start[KQ_SPHERE_POLY_MAX_FACES], end[KQ_SPHERE_POLY_MAX_FACES];
  for (int i = 0; i < faces; i++) {
    // Adding r makes the value negative while the sphere is clear of the face. With r = 1, a
    // centre going from 3 to 0.5 outside gives -2 and 0.5, so t = 2 / 2.5 = 0.8, where the centre
    // is 1 away.
    start[i] = Depth(&planes[i], c0) + r;
    end[i] = Depth(&planes[i], c1) + r;
    // The form lies behind every one of its planes, so staying clear of a single plane for the
    // whole step rules out contact.
    if (start[i] < -kTol && end[i] < -kTol) return;
  }
  for (int i = 0; i < faces; i++) {
    if (!(end[i] > -kTol && start[i] < 0.0f)) continue;
    float t = 1.0f;
    if (end[i] >= 0.0f) {
      t = -start[i] / (end[i] - start[i]);
      for (int k = 0; k < 3; k++) point->v[k] = (1.0f - t) * c0->v[k] + t * c1->v[k];
    } else {
      *point = *c1;
    }
    const kqV3 n = PlaneNormal(&planes[i]);
    kq_V3_AddScaled(point, point, &n, -r);
    int inside = 1;
    // The plane was reached, but the touching point must also lie on the face itself, within kTol
    // of the other planes.
    for (int j = 0; j < faces && inside; j++)
      if (j != i && Depth(&planes[j], point) < -kTol) inside = 0;
    if (!inside) continue;
    *fraction = t;
    kq_V3_Negate(normal, &n);
    return;
  }
}

int32_t MovingSphereBoxFaces(float r, const kqForm* form, const kqV3* c0, const kqV3* c1,
                             kqV3* point, kqV3* normal, float* fraction) {
  const int present = form && c0 && c1 && point && normal && fraction;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "MovingSphereBoxFaces: a required pointer is NULL");
  if (!present) return 0;
  *fraction = kqgFraction_none;
  if (!kq_Phys_Finite(c0) || !kq_Phys_Finite(c1) || !isfinite(r) || !(r > 0.0f)) return 0;
  const kqV3* lo = &form->bounds.min;
  const kqV3* hi = &form->bounds.max;
  int starts_inside = 1;
  for (int i = 0; i < 3; i++) {
    if (c0->v[i] > hi->v[i] + r + kTol) {
      starts_inside = 0;
      if (c1->v[i] > hi->v[i] + r + kTol) return 0;
    }
    if (c0->v[i] < lo->v[i] - r - kTol) {
      starts_inside = 0;
      if (c1->v[i] < lo->v[i] - r - kTol) return 0;
    }
  }
  // A start clear of the grown box on some axis cannot be inside the box, so the stricter test is
  // needed only here. A centre in the margin around the box goes on to the faces.
  if (starts_inside) {
    int strictly = 1;
    for (int i = 0; i < 3; i++)
      if (!(lo->v[i] < c0->v[i] && c0->v[i] < hi->v[i])) strictly = 0;
    if (strictly) return -1;
  }
  for (int i = 0; i < 3; i++) {
    for (int side = 0; side < 2; side++) {
      // side 0: the minimum face, approached from below; 1: the maximum.
      const float sign = side == 0 ? 1.0f : -1.0f;
      const float plane = side == 0 ? lo->v[i] - r : hi->v[i] + r;
      // The sign mirrors the maximum face so that one comparison serves both sides. For hi = 1, r
      // = 1 and a centre going from 4 to 0: a = -4, m = -2, b = 0, and t = (2 - 4) / (0 - 4) =
      // 0.5.
      const float a = sign * c0->v[i], b = sign * c1->v[i], m = sign * plane;
      if (!(a < m && b > m - kTol)) continue;
      float t = 1.0f;
      if (b > m) {
        t = (plane - c0->v[i]) / (c1->v[i] - c0->v[i]);
        for (int k = 0; k < 3; k++) point->v[k] = (1.0f - t) * c0->v[k] + t * c1->v[k];
      } else {
        *point = *c1;
      }
      // Moves from the sphere's centre to its surface point facing the box; in the example above,
      // from 2 to 1.
      point->v[i] += sign * r;
      int within = 1;
      // No tolerance here: a point past the face's border is no face contact, and the next face is
      // tried.
      for (int j = 0; j < 3; j++)
        if (j != i && !(lo->v[j] <= point->v[j] && point->v[j] <= hi->v[j])) within = 0;
      if (!within) continue;
      *fraction = t;
      *normal = kqV3{{0.0f, 0.0f, 0.0f}};
      normal->v[i] = sign;
      return 1;
    }
  }
  return 0;
}

// Swept spheres against segments, moving capsules against point lists and
// moving points against spheres.
#include "kq_PhysCapsulePoints.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_DynObjects.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContactFrames.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysRoots.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysWorldColl.h"

namespace {

// Slack added to radii in the tests below. The swept tests let it grow with time, from nothing at
// t = 0 to the full tolerance at t = 1.
const float kTol = kqgCollision_tolerance;
// Across-segment motion below this squared length counts as none.
constexpr float kStill2 = 1e-6f;  // (0.1 tol)^2

kqV3 Sub(const kqV3* a, const kqV3* b) {
  kqV3 out;
  kq_V3_Sub(&out, a, b);
  return out;
}

// Gives v + t dv with t unclamped. It also serves with a segment parameter or a projection factor
// in place of a time.
kqV3 AtTime(const kqV3* v, const kqV3* dv, float t) {
  kqV3 out;
  kq_V3_AddScaled(&out, v, dv, t);
  return out;
}

// v less its part along e (ee = |e|^2).
kqV3 Across(const kqV3* v, const kqV3* e, float ee) {
  // Divides by ee, so callers reject a segment with ee below FLT_EPSILON first.
  return AtTime(v, e, -kq_Phys_Dot(v, e) / ee);
}

// The radius must be positive and finite. Callers with fewer than four vectors pass one of them
// twice.
int Usable(float r, const kqV3* a, const kqV3* b, const kqV3* c, const kqV3* d) {
  return isfinite(r) && r > 0.0f && kq_Phys_Finite(a) && kq_Phys_Finite(b) && kq_Phys_Finite(c) &&
         kq_Phys_Finite(d);
}

// The contact of a sphere (start centre c0) with a body's segment point X:
// pointA X, normalA the direction to X blended by the segment parameter u
// between the segment body's poses, pointB the sphere's surface point
// facing X at the start pose in the sphere body's start frame.
void WriteBodySegmentContact(kqContactRow* record, float t, float u, const kqV3* X,
                             const kqV3* toward, const kqV3* c0, float r,
                             const kqPhysBody* segment_body, const kqPhysBody* sphere_body) {
  // The copy keeps unit defined even if normalising writes nothing. The unit length matters for
  // the surface point, which lies exactly r from c0.
  kqV3 unit = *toward, surface;
  kq_Phys_Unit(&unit, toward);
  kq_PhysBody_BlendDirection(&record->normalA, toward, segment_body, u);
  kq_V3_AddScaled(&surface, c0, &unit, r);
  kq_PhysBody_CarryStartPoint(&record->pointB, &surface, segment_body, sphere_body);
  record->pointA = *X;
  record->fraction = t;
}

// Against the world: the sphere's surface point c0 + r N and the normal -N,
// both in the sphere body's start frame.
void WriteWorldSphereContact(kqContactRow* record, float t, const kqV3* N, const kqV3* c0, float r,
                             const kqPhysBody* sphere_body) {
  // N must have unit length and point from the sphere's centre toward the world geometry. pointB
  // is not written for a world contact.
  kqV3 surface, inward;
  kq_V3_AddScaled(&surface, c0, N, r);
  kq_PhysBody_WorldDirectionToStart(&inward, N, sphere_body);
  kq_V3_Negate(&record->normalA, &inward);
  kq_PhysBody_WorldPointToStart(&record->pointA, &surface, sphere_body);
  record->fraction = t;
}

// A world segment's end point as a sphere of radius r met by the centre
// moving from c0 by v.
int WorldEndContact(float r, const kqV3* end, const kqV3* c0, const kqV3* v, kqContactRow* record,
                    const kqPhysBody* sphere_body) {
  // The roles are swapped: instead of a sphere moving against a fixed point, its centre moves as a
  // point against a sphere of radius r around that end.
  const kqV3 c1 = AtTime(c0, v, 1.0f);
  kqV3 N;
  float fraction;
  MovingPointSphereHit(end, r, c0, &c1, &N, &fraction);
  // The negated comparison also turns away a fraction that is not a number.
  if (!(fraction <= kqgFraction_touch_end)) return 0;
  WriteWorldSphereContact(record, fraction, &N, c0, r, sphere_body);
  return 1;
}

}  // namespace

int32_t SweptSphereSegment(float r, const kqV3* s, const kqV3* e, const kqV3* c0, const kqV3* v,
                           kqContactRow* record, const kqPhysBody* segment_body,
                           const kqPhysBody* sphere_body) {
  // segment_body is required here, while SweptSphereSegmentEx accepts NULL for a world segment.
  const int present = s && e && c0 && v && record && segment_body && sphere_body;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "SweptSphereSegment: a required pointer is NULL");
  if (!present || !Usable(r, s, e, c0, v)) return 0;
  const float ee = kq_Phys_Dot(e, e);
  // FLT_EPSILON bounds the squared length, so segments shorter than about 0.00035 are dropped
  // before anything divides by ee. The negated form drops NaN too.
  if (!(ee >= FLT_EPSILON)) return 0;
  const kqV3 W = Sub(c0, s);
  kqV3 m;
  kq_V3_Cross(&m, e, v);
  const float mm = kq_Phys_Dot(&m, &m);
  // The cross product vanishes when the centre moves parallel to the segment or not at all, and
  // the line distance below would then divide by zero.
  if (mm < FLT_EPSILON) return 0;
  const float Wm = kq_Phys_Dot(&W, &m);
  // Wm * Wm / mm is the squared distance between the segment's line and the line of the centre's
  // path. Beyond r plus the full tolerance, no time in the step can give a contact.
  if (Wm * Wm / mm > (kTol + r) * (kTol + r)) return 0;
  const float ev = kq_Phys_Dot(e, v), We = kq_Phys_Dot(&W, e);
  // The quadratic is (distance from centre to line)^2 - (r + kTol t)^2. The - ev * ev / ee style
  // terms remove the part along the segment, and the kTol terms come from the growing radius.
  const float a = kq_Phys_Dot(v, v) - ev * ev / ee - kTol * kTol;
  const float b = 2.0f * kq_Phys_Dot(&W, v) - 2.0f * We * ev / ee - 2.0f * kTol * r;
  const float k = kq_Phys_Dot(&W, &W) - We * We / ee - r * r;
  float roots[2];
  const int n = SolveQuadratic01(roots, a, b, k);
  float t;
  // A negative k means the centre starts within r of the line. The first root is then the moment
  // it leaves and the second the moment the growing radius catches it again, so a single root is
  // no contact. This relies on ascending roots.
  if (k < 0.0f) {
    if (n < 2) return 0;
    t = roots[1];
  } else {
    if (n == 0) return 0;
    t = roots[0];
  }
  const kqV3 at = AtTime(&W, v, t);
  const float u = kq_Phys_Dot(&at, e) / ee;
  // The quadratic treats the segment as an endless line, so a hit beyond either end is dropped
  // here.
  if (!(u >= 0.0f && u <= 1.0f)) return 0;
  const kqV3 X = AtTime(s, e, u), centre = AtTime(c0, v, t);
  const kqV3 toward = Sub(&X, &centre);
  WriteBodySegmentContact(record, t, u, &X, &toward, c0, r, segment_body, sphere_body);
  return 1;
}

int32_t SweptSphereSegmentEx(float r, const kqV3* s, const kqV3* e, const kqV3* c0, const kqV3* v,
                             kqContactRow* record, const kqPhysBody* segment_body,
                             const kqPhysBody* sphere_body) {
  // segment_body may be NULL, which means the segment is world geometry. This choice decides
  // whether the ends are tested and which contact writer is used.
  const int present = s && e && c0 && v && record && sphere_body;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "SweptSphereSegmentEx: a required pointer is NULL");
  if (!present || !Usable(r, s, e, c0, v)) return 0;
  const float ee = kq_Phys_Dot(e, e);
  if (!(ee >= FLT_EPSILON)) return 0;
  const kqV3 W = Sub(c0, s);
  const kqV3 W_across = Across(&W, e, ee), V_across = Across(v, e, ee);
  const float VV = kq_Phys_Dot(&V_across, &V_across);
  const kqV3 c1 = AtTime(c0, v, 1.0f);
  // With almost no motion across the segment, VV is too small to divide by, so the time of closest
  // approach is not computed.
  if (VV < kStill2) {
    // Moving along the segment: beyond an end it can run into that end.
    const float u0 = kq_Phys_Dot(&W, e) / ee;
    if (segment_body == NULL && (u0 > 1.0f || u0 < 0.0f)) {
      const kqV3 end = u0 > 1.0f ? AtTime(s, e, 1.0f) : *s;
      if (WorldEndContact(r, &end, c0, v, record, sphere_body)) return 1;
    }
    return SphereTouchesSegment(r, s, e, &c1, record, segment_body, sphere_body);
  }
  // Time at which the centre passes closest to the segment's line. With an offset of -2 and a
  // motion of 4 straight across, tc = 8 / 16 = 0.5; for r = 1 and d2 = 0 the entry time below is
  // 0.5 - 1 / 4 = 0.25, where the centre is 1 away.
  const float tc = -kq_Phys_Dot(&W_across, &V_across) / VV;
  const kqV3 closest = AtTime(&W_across, &V_across, tc);
  const float d2 = kq_Phys_Dot(&closest, &closest);
  // The path never comes within r of the line. A miss by up to about one tolerance can still count
  // as resting contact at the end pose; a wider one cannot.
  if (d2 > r * r) {
    if (d2 > r * r + 2.0f * kTol * r) return 0;
    return SphereTouchesSegment(r, s, e, &c1, record, segment_body, sphere_body);
  }
  const float t = tc - sqrtf((r * r - d2) / VV);
  float u;
  if (t >= 0.0f && t <= 1.0f) {
    const kqV3 at = AtTime(&W, v, t);
    u = kq_Phys_Dot(&at, e) / ee;
  } else if (t < 0.0f) {
    // The sphere started within r of the segment's line: beyond an end it
    // can still run into that end during the step.
    u = kq_Phys_Dot(&W, e) / ee;
    // Already within r of the line and alongside the segment at the start, so there is no entry
    // time in the step and the end pose decides.
    if (u >= 0.0f && u <= 1.0f)
      return SphereTouchesSegment(r, s, e, &c1, record, segment_body, sphere_body);
  } else {
    return SphereTouchesSegment(r, s, e, &c1, record, segment_body, sphere_body);
  }
  // Whenever this holds, t lies in 0 to 1, because the branch for a negative t has already
  // returned for such a u. Keep that return if the branches are rearranged.
  if (u >= 0.0f && u <= 1.0f) {
    const kqV3 X = AtTime(s, e, u), centre = AtTime(c0, v, t);
    const kqV3 toward = Sub(&X, &centre);
    if (segment_body) {
      WriteBodySegmentContact(record, t, u, &X, &toward, c0, r, segment_body, sphere_body);
    } else {
      kqV3 N = toward;
      kq_Phys_Unit(&N, &toward);
      WriteWorldSphereContact(record, t, &N, c0, r, sphere_body);
    }
    return 1;
  }
  // Ends are tested for world segments alone. A body's segment goes straight on to the resting
  // test.
  if (segment_body == NULL) {
    const kqV3 end = u > 1.0f ? AtTime(s, e, 1.0f) : *s;
    if (WorldEndContact(r, &end, c0, v, record, sphere_body)) return 1;
  }
  return SphereTouchesSegment(r, s, e, &c1, record, segment_body, sphere_body);
}

int32_t SphereTouchesSegment(float r, const kqV3* s, const kqV3* e, const kqV3* c1,
                             kqContactRow* record, const kqPhysBody* segment_body,
                             const kqPhysBody* sphere_body) {
  const int present = s && e && c1 && record && sphere_body;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "SphereTouchesSegment: a required pointer is NULL");
  if (!present || !Usable(r, s, e, c1, c1)) return 0;
  const float ee = kq_Phys_Dot(e, e);
  if (!(ee >= FLT_EPSILON)) return 0;
  const kqV3 from_s = Sub(c1, s);
  const float t = kq_Phys_Dot(&from_s, e) / ee;
  if (!(t >= 0.0f && t <= 1.0f)) return 0;
  const kqV3 X = AtTime(s, e, t);
  const kqV3 N = Sub(&X, c1);
  const float d2 = kq_Phys_Dot(&N, &N);
  // The gap must lie between zero and about one tolerance; a sphere overlapping the segment gives
  // no contact here. For r = 0.5 and a tolerance of 0.01, d2 must be at least 0.25 and below 0.26.
  // As r is positive, d2 is never zero in the division below.
  if (!(r * r <= d2 && d2 < r * (r + 2.0f * kTol))) return 0;
  kqV3 unit;
  kq_V3_Scale(&unit, &N, 1.0f / sqrtf(d2));
  // This contact belongs to the end of the step, so the end poses convert it, unlike the swept
  // contacts, which use the start or blended poses.
  if (segment_body) {
    record->pointA = X;
    kq_PhysBody_CarryEndPoint(&record->pointB, &X, segment_body, sphere_body);
    kq_V3_MulM33(&record->normalA, &unit, kq_PhysBody_EndPose(segment_body));
  } else {
    kqV3 inward;
    kq_M34_InverseTransformPoint(&record->pointA, &X, kq_PhysBody_EndPose(sphere_body));
    kq_V3_MulM33Transposed(&inward, &unit, kq_PhysBody_EndPose(sphere_body));
    kq_V3_Negate(&record->normalA, &inward);
  }
  record->fraction = kqgFraction_rest_capsule;
  return 1;
}

// ---- Moving points against spheres -----------------------------------------------------

void FinishSphereContact(kqContactRow* record, const kqV3* c, const kqPhysBody* points_body,
                         const kqPhysBody* moving_body, const kqV3* p0) {
  KQ_CHECK(record && c && moving_body && p0, KQ_PHYS_CHECK_TITLE,
           "FinishSphereContact: a required pointer is NULL");
  if (!(record && c && moving_body && p0)) return;
  // The caller must already have set record->pointA to the moving point's position at contact and
  // record->fraction to its time. Both are read here, and pointA is then overwritten with the
  // final contact point.
  const kqV3 toward = Sub(c, &record->pointA);
  kqV3 N = toward;
  kq_Phys_Unit(&N, &toward);
  if (points_body) {
    kq_PhysBody_BlendDirection(&record->normalA, &N, points_body, record->fraction);
    // The moving body's contact point is taken from p0, the start position, because that is where
    // the point sits in the body's start frame whatever the contact time.
    kq_PhysBody_CarryStartPoint(&record->pointB, p0, points_body, moving_body);
    record->pointA = *c;
  } else {
    kqV3 inward;
    kq_PhysBody_WorldDirectionToStart(&inward, &N, moving_body);
    kq_V3_Negate(&record->normalA, &inward);
    kq_PhysBody_WorldPointToStart(&record->pointA, p0, moving_body);
  }
}

int32_t PointTouchesSphereContact(const kqPhysBody* points_body, const kqPhysBody* moving_body,
                                  const kqV3* p0, const kqV3* dp, float r, const kqV3* c,
                                  kqContactRow* record) {
  const int present = moving_body && p0 && dp && c && record;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "PointTouchesSphereContact: a required pointer is NULL");
  if (!present) return 0;
  // Written before the range checks, so a miss still changes the record. Callers must not use its
  // contents after an answer of 0.
  record->pointA = AtTime(p0, dp, 1.0f);
  if (!Usable(r, p0, dp, c, c)) return 0;
  const kqV3 d = Sub(&record->pointA, c);
  const float h2 = kq_Phys_Dot(&d, &d);
  // This band is about half a tolerance wide: for r = 0.5 and a tolerance of 0.01 it ends at
  // 0.255, a distance of about 0.505.
  if (!(r * r <= h2 && h2 <= r * (r + kTol))) return 0;
  record->fraction = kqgFraction_rest_capsule;
  FinishSphereContact(record, c, points_body, moving_body, p0);
  return 1;
}

int32_t MovingPointSphereContact(const kqPhysBody* points_body, const kqPhysBody* moving_body,
                                 const kqV3* p0, const kqV3* dp, float r, const kqV3* c,
                                 kqContactRow* record) {
  const int present = moving_body && p0 && dp && c && record;
  KQ_CHECK(present, KQ_PHYS_CHECK_TITLE, "MovingPointSphereContact: a required pointer is NULL");
  if (!present || !Usable(r, p0, dp, c, c)) return 0;
  const kqV3 W = Sub(c, p0);
  const float f = kq_Phys_Dot(&W, &W);
  // Starting inside the sphere gives no contact at all, while starting in the thin shell around it
  // gives one at fraction 0 whatever the direction of motion.
  if (f < r * (r + kTol)) {
    if (f < r * r) return 0;
    record->pointA = *p0;
    record->fraction = 0.0f;
    FinishSphereContact(record, c, points_body, moving_body, p0);
    return 1;
  }
  const float g = kq_Phys_Dot(&W, dp);
  const float DD = kq_Phys_Dot(dp, dp);
  // The motion must head toward the centre and get as far as the sphere's near side, measured
  // along W. With W 3 long, r = 1 and a motion of 1.5 along W, f - g = 4.5 and 20.25 > 9, so only
  // the resting test remains.
  if (g >= 0.0f && (f - g <= 0.0f || (f - g) * (f - g) <= f * r * r) && DD > 0.0f) {
    const float u = g / DD;
    // Squared distance from the centre to the path's line at its closest. For W = 3 and a motion
    // of 4 straight at a sphere with r = 1, u = 12 / 16 = 0.75 and h2 = 0, so t = 0.75 - 0.25 =
    // 0.5.
    const float h2 = f - u * u * DD;
    if (h2 > r * r + kTol * r) return 0;
    // A near miss within tolerance has a negative difference; clamping it to 0 places the contact
    // at the closest approach, t = u.
    const float disc = r * r - h2 > 0.0f ? r * r - h2 : 0.0f;
    if (!(disc > u * u * DD)) {
      const float t = u - sqrtf(disc / DD);
      if (t >= 0.0f && t <= 1.0f) {
        record->pointA = AtTime(p0, dp, t);
        record->fraction = t;
        FinishSphereContact(record, c, points_body, moving_body, p0);
        return 1;
      }
    }
  }
  return PointTouchesSphereContact(points_body, moving_body, p0, dp, r, c, record);
}

// ---- Moving capsules against points ----------------------------------------------------------

namespace {

// Inputs shared by the helpers of one MovingCapsulePoints call. The vectors are borrowed from the
// caller. At time t the axis starts at s + t ds and spans e + t de; a NULL points_body marks world
// points.
struct CapsuleSweep {
  // R, the sum of both radii, decides whether there is contact. r2 alone places the contact point
  // on the capsule's surface.
  float r2, R;
  const kqV3* s;
  const kqV3* e;
  const kqV3* ds;
  const kqV3* de;
  kqPhysBody* points_body;
  kqPhysBody* capsule_body;
};

// Answers the new contact count, which the caller must carry into its next call. world_type
// matters for world points alone.
int HandOn(const CapsuleSweep& in, const kqContactRow* record, uint32_t world_type, int contacts) {
  if (in.points_body) return AddSweptContact(record, in.points_body, in.capsule_body, contacts);
  return AddWorldContactFromRecord(record, in.capsule_body, world_type, contacts);
}

// The capsule's end (u above 0: s + e moving by ds + de; else s moving by
// ds) against the point p grown to R.
int EndContact(const CapsuleSweep& in, const kqV3* p, float u, kqContactRow* record) {
  kqV3 end = *in.s, motion = *in.ds;
  if (u > 0.0f) {
    kq_V3_AddScaled(&end, in.s, in.e, 1.0f);
    kq_V3_AddScaled(&motion, in.ds, in.de, 1.0f);
  }
  return MovingPointSphereContact(in.points_body, in.capsule_body, &end, &motion, in.R, p, record);
}

// The side contact at fraction t, segment parameter u.
void WriteSideContact(const CapsuleSweep& in, const kqV3* p, float t, float u,
                      kqContactRow* record) {
  const kqV3 S = AtTime(in.s, in.ds, t), E = AtTime(in.e, in.de, t);
  const kqV3 X = Sub(p, &S);
  const kqV3 n = AtTime(&X, &E, -u);  // from the segment point toward p
  // Uses the start axis rather than S and E, because the capsule's contact point is stored in its
  // start frame.
  const kqV3 start_point = AtTime(in.s, in.e, u);
  kqV3 N_b;
  if (in.points_body == NULL) {
    kqV3 local, on_axis;
    kq_PhysBody_WorldDirectionToStart(&local, &n, in.capsule_body);
    N_b = local;
    kq_Phys_Unit(&N_b, &local);
    kq_PhysBody_WorldPointToStart(&on_axis, &start_point, in.capsule_body);
    kq_V3_AddScaled(&record->pointA, &on_axis, &N_b, in.r2);
    kq_V3_Negate(&record->normalA, &N_b);
  } else {
    kqV3 on_axis;
    kq_PhysBody_BlendDirection(&record->normalA, &n, in.points_body, t);
    // Needs normalA from the line above: the direction is first expressed in the points body's
    // frame and from there in the capsule's.
    kq_PhysBody_BlendIntoBody(&N_b, &record->normalA, in.capsule_body, t);
    record->pointA = *p;
    kq_PhysBody_CarryStartPoint(&on_axis, &start_point, in.points_body, in.capsule_body);
    kq_V3_AddScaled(&record->pointB, &on_axis, &N_b, in.r2);
  }
  record->fraction = t;
}

// After the end sphere missed: the first time from t on at which the
// point's projection reaches that end (u_end 0 or 1); a side contact there
// when the point lies within the grown radius.
int SideAtEnd(const CapsuleSweep& in, const kqV3* p, float t, float u_end, kqContactRow* record) {
  const kqV3 W0 = Sub(p, in.s);
  kqV3 Wd;
  kq_V3_Negate(&Wd, in.ds);
  // E0 to E2 are the coefficients of E . E over time and D0 to D2 those of X . E. The projection
  // equals u_end where D - u_end E is zero. For s at the origin, e = (2,0,0), ds = (1,0,0), de =
  // 0, p.x = 2.5 and u_end = 1, that is 1 - 2t = 0, so t = 0.5.
  const float E0 = kq_Phys_Dot(in.e, in.e), E1 = 2.0f * kq_Phys_Dot(in.e, in.de);
  const float E2 = kq_Phys_Dot(in.de, in.de);
  const float D0 = kq_Phys_Dot(&W0, in.e);
  const float D1 = kq_Phys_Dot(&W0, in.de) + kq_Phys_Dot(&Wd, in.e);
  const float D2 = kq_Phys_Dot(&Wd, in.de);
  float roots[2];
  const int n = SolveQuadratic01(roots, D2 - u_end * E2, D1 - u_end * E1, D0 - u_end * E0);
  for (int k = 0; k < n; k++) {
    const float at = roots[k];
    if (at < t) continue;
    const kqV3 S = AtTime(in.s, in.ds, at), E = AtTime(in.e, in.de, at);
    const kqV3 X = Sub(p, &S);
    const kqV3 off = AtTime(&X, &E, -u_end);
    const float grown = in.R + kTol * at;
    // The first root at or after t settles the answer; if the point is too far away there, later
    // roots are not tried.
    if (!(kq_Phys_Dot(&off, &off) <= grown * grown)) return 0;
    WriteSideContact(in, p, at, u_end, record);
    return 1;
  }
  return 0;
}

}  // namespace

int MovingCapsulePoints(float r1, float r2, const kqV3* points, const kqV3* s, const kqV3* e,
                        const kqV3* ds, const kqV3* de, kqPhysBody* points_body,
                        kqPhysBody* capsule_body, const uint8_t* skip, int count, int contacts) {
  const int present = s && e && ds && de && capsule_body && skip && (points || count <= 0);
  KQ_CHECK(present && contacts >= 0 && contacts <= 4, KQ_PHYS_CHECK_TITLE,
           "MovingCapsulePoints: a required pointer is NULL, or %d contacts", contacts);
  // Bad input answers the count unchanged, so contacts already gathered are kept.
  if (!present || contacts < 0 || contacts > 4 || count <= 0) return contacts;
  const CapsuleSweep in = {r2, r1 + r2, s, e, ds, de, points_body, capsule_body};
  // Either radius may be zero but not both, since Usable wants a positive sum.
  if (!Usable(in.R, s, e, ds, de) || !(r1 >= 0.0f) || !(r2 >= 0.0f)) return contacts;
  const float ee = kq_Phys_Dot(e, e);
  if (!(ee >= FLT_EPSILON)) return contacts;
  const uint32_t end_type = KQ_ROW_WORLD_ROUND_EDGE, side_type = KQ_ROW_WORLD_VERTEX_INSIDE;
  kqContactRow record;
  kqV3 Wd;
  kq_V3_Negate(&Wd, ds);
  for (int i = 0; i < count; i++) {
    if (skip[i] != 0) continue;
    const kqV3* p = &points[i];
    if (!kq_Phys_Finite(p)) continue;
    const kqV3 W0 = Sub(p, s);
    float q[5], roots[4];
    // Both the axis and the offset to the point change linearly with time, so the squared distance
    // condition is of fourth degree.
    kq_Phys_SegmentPointQuartic(q, &W0, &Wd, e, de, in.R, kTol);
    const int n = SolveQuartic01(q[0], q[1], q[2], q[3], q[4], roots);
    int first = 0;
    // The point starts within R of the axis line. Without a second root there is no new approach
    // from the side, so just an end sphere is tried.
    if (q[4] < 0.0f) {
      if (n < 2) {
        const float u0 = kq_Phys_Dot(&W0, e) / ee;
        if (EndContact(in, p, u0, &record)) contacts = HandOn(in, &record, end_type, contacts);
        continue;
      }
      first = 1;
    }
    // From outside, roots alternate between entering and leaving, so four roots give contacts at 0
    // and 2. From overlap, first = 1 and a step of n visit root 1 alone.
    const int step = q[4] < 0.0f ? n : 2;  // from overlapping only the root at position 1
    for (int k = first; k < n; k += step) {
      const float t = roots[k];
      const kqV3 S = AtTime(s, ds, t), E = AtTime(e, de, t);
      const float EE = kq_Phys_Dot(&E, &E);
      // The axis can shrink to nothing as e + t de changes, even though e itself passed the length
      // check.
      if (!(EE >= FLT_EPSILON)) continue;
      const kqV3 X = Sub(p, &S);
      const float u = kq_Phys_Dot(&E, &X) / EE;
      // The root was found against the endless axis line. Beyond an end the rounded cap is tried
      // first, then a side contact at the moment the projection comes back to that end.
      if (u > 1.0f || u < 0.0f) {
        if (EndContact(in, p, u, &record)) {
          contacts = HandOn(in, &record, end_type, contacts);
        } else if (SideAtEnd(in, p, t, u > 1.0f ? 1.0f : 0.0f, &record)) {
          contacts = HandOn(in, &record, side_type, contacts);
        }
        continue;
      }
      WriteSideContact(in, p, t, u, &record);
      contacts = HandOn(in, &record, side_type, contacts);
    }
  }
  return contacts;
}

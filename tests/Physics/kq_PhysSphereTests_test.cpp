// Continuous sphere and point tests: the edge cases as tables, then moving
// points, spheres and capsules at 1e-3 to 100 per step against oracles in
// doubles (sampled distances refined by bisection).
#include "kq_PhysSphereTests.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_PhysContactSupport.h"

namespace {

// The width of the resting band: a gap between 0 and 0.01 at the end of the step counts as a
// contact at fraction 1. The oracles use it to decide which answer a near miss must give.
const double kTol = 0.01;

// The first time in [0,1] at which distance(t) - R falls to 0 or below, by
// sampling and bisection; -1 when it never does.
template <typename F>
double FirstTouch(F distance, double R, int samples = 4000) {
  // A start already at or within R needs no search, and the loop below relies on the distance
  // being above R at its left end.
  if (distance(0.0) <= R) return 0.0;
  double prev = 0.0;
  // Only the sample times are looked at, so a dip below R that begins and ends between two of
  // them, 1/4000 of the step apart, goes unnoticed.
  for (int i = 1; i <= samples; i++) {
    const double t = (double)i / samples;
    if (distance(t) <= R) {
      // The touch is bracketed: distance is above R at lo and at or below it at hi, and each
      // halving keeps that true. Sixty halvings of a 1/4000 interval go beyond what a double can
      // resolve.
      double lo = prev, hi = t;
      for (int k = 0; k < 60; k++) {
        const double mid = 0.5 * (lo + hi);
        (distance(mid) <= R ? hi : lo) = mid;
      }
      // hi is the end at which the distance has already reached R, so the returned time is a
      // touching one.
      return hi;
    }
    prev = t;
  }
  return -1.0;
}

template <typename F>
double MinDistance(F distance, int samples = 4000) {
  double best = distance(0.0);
  for (int i = 1; i <= samples; i++) best = fmin(best, distance((double)i / samples));
  return best;
}

// e is the vector from a to the segment's other end, not that end itself. The nearest parameter is
// clamped to 0..1, and a segment of zero length falls back to the distance from a.
double PointSegment(D3 p, D3 a, D3 e) {
  const double ee = Dot(e, e);
  double u = ee > 0 ? Dot(p - a, e) / ee : 0.0;
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  return Length(p - (a + u * e));
}

kqForm BoxForm(kqV3 lo, kqV3 hi) {
  kqForm f = {};
  f.type = KQ_FORM_ALIGNED_CUBOID;
  f.bounds.min = lo;
  f.bounds.max = hi;
  return f;
}

// A box as a polyhedron of six planes (n.x <= d inside).
struct PolyBox {
  kqPlane planes[6];
  kqForm form = {};
  // The form points into this object's own planes array, so the object has to outlive every use of
  // form, and a copy of it would still refer to the original's planes.
  PolyBox(kqV3 lo, kqV3 hi) {
    for (int i = 0; i < 3; i++) {
      // The planes are stored in pairs per axis, the lower face first. For lo.y = -0.5 the lower
      // plane is (0, -1, 0) with d = 0.5, which reads -y <= 0.5. Indexing from nx relies on the
      // three normal parts lying next to each other.
      kqPlane up = {0, 0, 0, hi.v[i]}, down = {0, 0, 0, -lo.v[i]};
      (&up.nx)[i] = 1.0f;
      (&down.nx)[i] = -1.0f;
      planes[2 * i] = down;
      planes[2 * i + 1] = up;
    }
    form.type = KQ_FORM_POLYHEDRON;
    form.poly.face_count = 6;
    form.poly.faces = planes;
  }
};

// ---- Edge cases -----------------------------------------------------------------------------

TEST(PhysSphereTests, PointAgainstSphereCases) {
  // With a unit sphere at the origin the fractions can be checked by hand. Through the centre, the
  // point goes from -3 to -1 out of a path of 6, giving 1/3. At 0.5 off the centre the surface
  // lies at y = -0.866, reached after 1.134 of 4, about 0.283.
  const kqV3 c = V(0, 0, 0);
  struct Case {
    const char* what;
    kqV3 p0, p1;
    // 100 means no contact and 1 a contact at the end of the step, which includes resting inside
    // the tolerance band. Both edges of the band are outside it: exactly r and exactly r +
    // tolerance give 100.
    float fraction;
    kqV3 normal;
  } cases[] = {
      {"at rest 0.005 outside", V(1.005f, 0, 0), V(1.005f, 0, 0), 1.0f, V(-1, 0, 0)},
      {"at rest exactly r away", V(0, 1, 0), V(0, 1, 0), 100.0f, V(0, 0, 0)},
      {"at rest exactly r + tol away", V(0, 0, 1.01f), V(0, 0, 1.01f), 100.0f, V(0, 0, 0)},
      {"through the centre", V(-3, 0, 0), V(3, 0, 0), 1.0f / 3.0f, V(1, 0, 0)},
      {"passing 0.5 off the centre", V(0.5f, -2, 0), V(0.5f, 2, 0), 0.5f - 0.8660254f / 4,
       V(0, 0, 0)},
      {"passing clear", V(-3, 1.2f, 0), V(3, 1.2f, 0), 100.0f, V(0, 0, 0)},
      {"stopping 0.005 short", V(-3, 0, 0), V(-1.005f, 0, 0), 1.0f, V(1, 0, 0)},
      {"moving away from inside", V(0, 0, 0), V(3, 0, 0), 100.0f, V(0, 0, 0)},
      {"NaN", V(NAN, 0, 0), V(3, 0, 0), 100.0f, V(0, 0, 0)},
  };
  for (const Case& k : cases) {
    // Marker values that no case expects. The fraction has to be written each time, even for NaN
    // input, while the normal must keep its 7s when there is no contact.
    kqV3 normal = V(7, 7, 7);
    float fraction = -5.0f;
    MovingPointSphereHit(&c, 1.0f, &k.p0, &k.p1, &normal, &fraction);
    EXPECT_NEAR(k.fraction, fraction, 1e-5f) << k.what;
    if (k.fraction == 100.0f) {
      EXPECT_EQ(7.0f, normal.v[0]) << k.what << ": normal written without a contact";
    } else if (k.normal.v[0] != 0 || k.normal.v[1] != 0 || k.normal.v[2] != 0) {
      // A normal of all zeros in the table means it isn't checked for that case.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(k.normal.v[i], normal.v[i], 1e-5f) << k.what;
    }
  }
}

TEST(PhysSphereTests, SegmentAgainstMovingSphereCases) {
  Body segment, sphere(Pose(V(0, 0, 1), 0, V(5, 0, 0)));
  // The segment runs along x from 0 to 2, and both radii are 0.25, so contact begins when the
  // centre is 0.5 away. Falling from y = 2 to 0 covers 1.5 of 2 by then, which is 0.75.
  const kqV3 p = V(0, 0, 0), e = V(2, 0, 0), local = V(0, 0, 0);
  struct Case {
    const char* what;
    kqV3 c0, c1;
    // 1 is a contact along the segment's side. -1 and -2 leave the case to the start or the far
    // end, chosen by the half of the segment when the two overlap at the start, and 0 is no
    // contact.
    int32_t result;
    float fraction;
  } cases[] = {
      {"overlapping the far half", V(1.5f, 0.2f, 0), V(1.5f, 1, 0), -2, 0},
      {"overlapping the near half", V(0.5f, 0.2f, 0), V(0.5f, 1, 0), -1, 0},
      {"falling onto the middle", V(1, 2, 0), V(1, 0, 0), 1, 0.75f},
      {"falling beyond the end", V(3, 2, 0), V(3, 0, 0), -2, 0},
      {"falling before the start", V(-1, 2, 0), V(-1, 0, 0), -1, 0},
      {"resting 0.005 away at the end", V(1, 2, 0), V(1, 0.505f, 0), 1, 1.0f},
      {"moving along the segment", V(-1, 0, 0), V(3, 0, 0), -1, 0},
      {"passing clear", V(1, 2, 0), V(1, 2, 3), 0, 0},
  };
  for (const Case& k : cases) {
    const kqV3 centres[2] = {k.c0, k.c1};
    // The record is filled beforehand with fraction 9, so a result other than 1 can be shown to
    // leave it alone.
    kqContactRow record = PatternRow(9.0f);
    const int32_t result = SegmentMovingSphere(&segment.body, &sphere.body, 0.25f, 0.25f, &p, &e,
                                               centres, &record, &local);
    EXPECT_EQ(k.result, result) << k.what;
    if (result == 1) {
      EXPECT_NEAR(k.fraction, record.fraction, 1e-5f) << k.what;
      // The normal points from the sphere toward the segment.
      EXPECT_NEAR(-1.0f, record.normalA.v[1], 1e-5f) << k.what;
      // The two points lie on the surfaces that face each other: the segment's upper side at +0.25
      // and the sphere's lower side at -0.25.
      EXPECT_NEAR(0.25f, record.pointA.v[1], 1e-5f) << k.what;
      EXPECT_NEAR(-0.25f, record.pointB.v[1], 1e-5f) << k.what;
    } else {
      EXPECT_EQ(9.0f, record.fraction) << k.what;
    }
  }
}

TEST(PhysSphereTests, FacesOfPolyhedraAndBoxes) {
  const kqV3 lo = V(-1, -1, -1), hi = V(1, 1, 1);
  // One box in two forms, so both functions must give the same answers. With radius 0.5 the centre
  // touches the top at y = 1.5: falling from 3.5 to 1.0 it gets there after 2 of 2.5, or 0.8.
  PolyBox poly(lo, hi);
  const kqForm box = BoxForm(lo, hi);
  struct Case {
    const char* what;
    kqV3 c0, c1;
    float fraction;
    kqV3 normal, point;
  } cases[] = {
      {"resting 0.005 above the top", V(0, 1.505f, 0), V(0, 1.505f, 0), 1.0f, V(0, -1, 0),
       V(0, 1.005f, 0)},
      {"falling onto the top", V(0.5f, 3.5f, 0), V(0.5f, 1.0f, 0), 0.8f, V(0, -1, 0),
       V(0.5f, 1.0f, 0)},
      {"rising onto the bottom", V(0, -2.5f, 0.5f), V(0, 0, 0.5f), 0.4f, V(0, 1, 0),
       V(0, -1, 0.5f)},
      {"beside the box, missing", V(3, 3, 0), V(3, -3, 0), 100.0f, V(0, 0, 0), V(0, 0, 0)},
      {"wholly outside one face", V(0, 5, 0), V(0, 4, 0), 100.0f, V(0, 0, 0), V(0, 0, 0)},
  };
  for (const Case& k : cases) {
    kqV3 point, normal;
    float fraction;
    MovingSpherePolyFaces(0.5f, &poly.form, &k.c0, &k.c1, &point, &normal, &fraction);
    EXPECT_NEAR(k.fraction, fraction, 1e-6f) << "polyhedron: " << k.what;
    kqV3 box_point, box_normal;
    float box_fraction;
    const int32_t r =
        MovingSphereBoxFaces(0.5f, &box, &k.c0, &k.c1, &box_point, &box_normal, &box_fraction);
    // The polyhedron version reports only through the fraction, while the box version also returns
    // 1 for a contact and 0 for none.
    EXPECT_EQ(k.fraction == 100.0f ? 0 : 1, r) << "box: " << k.what;
    EXPECT_NEAR(k.fraction, box_fraction, 1e-6f) << "box: " << k.what;
    // Without a contact the expected point and normal are only fillers, so they are not compared.
    // In the resting case the point is the centre moved by the radius along the normal, 1.505 -
    // 0.5 = 1.005, which is just above the face.
    if (k.fraction != 100.0f) {
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(k.normal.v[i], normal.v[i], 1e-6f) << k.what;
        EXPECT_NEAR(k.normal.v[i], box_normal.v[i], 1e-6f) << k.what;
        EXPECT_NEAR(k.point.v[i], point.v[i], 1e-5f) << k.what;
        EXPECT_NEAR(k.point.v[i], box_point.v[i], 1e-5f) << k.what;
      }
    }
  }
  // A centre starting strictly inside the box: -1 before any face.
  kqV3 point, normal;
  float fraction;
  const kqV3 inside = V(0.2f, 0.2f, 0.2f), out = V(5, 0.2f, 0.2f);
  EXPECT_EQ(-1, MovingSphereBoxFaces(0.5f, &box, &inside, &out, &point, &normal, &fraction));
  EXPECT_EQ(100.0f, fraction);
  // Two faces touched in one step: the first in list order whose point lies
  // within the others wins, although the second face is met earlier.
  kqPlane planes[2] = {{0, 1, 0, 0}, {1, 0, 0, 0}};
  kqForm two = {};
  two.type = KQ_FORM_POLYHEDRON;
  two.poly.face_count = 2;
  two.poly.faces = planes;
  const kqV3 from = V(1.0f, 3.0f, 0), to = V(-3.0f, -1.0f, 0);
  // The x plane is reached at 0.125, but its point then has y = 2.5 and fails the y plane. The y
  // plane is reached at (3 - 0.5) / 4 = 0.625 with x = -1.5, which lies within the other, so it
  // gives the contact.
  MovingSpherePolyFaces(0.5f, &two, &from, &to, &point, &normal, &fraction);
  EXPECT_NEAR(-1.0f, normal.v[1], 1e-6f);
  EXPECT_NEAR(0.625f, fraction, 1e-6f);
}

TEST(PhysSphereTests, TooManyPolyhedronFacesIsAFailedCheck) {
  CaptureFatal capture;
  // One face more than the limit. The form only borrows this storage, so the vector must live
  // through both calls and must not grow in between.
  std::vector<kqPlane> planes(KQ_SPHERE_POLY_MAX_FACES + 1, kqPlane{0, 1, 0, 0});
  kqForm form = {};
  form.type = KQ_FORM_POLYHEDRON;
  form.poly.face_count = (int16_t)planes.size();
  form.poly.faces = planes.data();
  const kqV3 c0 = V(0, 2, 0), c1 = V(0, 0, 0);
  kqV3 point = V(7, 7, 7), normal = V(7, 7, 7);
  float fraction = 7.0f;
  MovingSpherePolyFaces(0.5f, &form, &c0, &c1, &point, &normal, &fraction);
  EXPECT_EQ(1, g_fatal.count);
  // The refused call must leave its outputs as they were, not even writing the 100 that marks no
  // contact.
  EXPECT_EQ(7.0f, fraction);
  EXPECT_EQ(7.0f, point.v[0]);
  // 380 faces are within the domain.
  form.poly.face_count = KQ_SPHERE_POLY_MAX_FACES;
  MovingSpherePolyFaces(0.5f, &form, &c0, &c1, &point, &normal, &fraction);
  // Still the one report from the first call: a count equal to the limit is accepted.
  EXPECT_EQ(1, g_fatal.count);
  // The planes are all the same, so a point on one satisfies the rest. The centre falls from 2 to
  // 0 and touches at 0.5, after 1.5 of 2.
  EXPECT_NEAR(0.75f, fraction, 1e-6f);
}

// ---- Oracles --------------------------------------------------------------------------------

const float kSpeeds[] = {1e-3f, 0.01f, 0.1f, 1.0f, 5.0f, 30.0f, 100.0f};

// Three independent normal values favour no direction, so the scaled vector is spread evenly over
// the sphere. Very short draws are thrown away, since dividing by their length would be inaccurate
// or impossible.
kqV3 RandomUnit(std::mt19937& rng) {
  std::normal_distribution<float> g;
  for (;;) {
    kqV3 v = V(g(rng), g(rng), g(rng));
    const float l = sqrtf(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    if (l > 1e-3f) return V(v.v[0] / l, v.v[1] / l, v.v[2] / l);
  }
}

// A start point at distance R + gap from c, aimed past c at the miss
// distance, moving speed per step.
void Aim(std::mt19937& rng, D3 c, double R, double speed, kqV3* p0, kqV3* dp) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const kqV3 dir = RandomUnit(rng), side = RandomUnit(rng);
  // The factor 1.2 lets some paths pass wide of the sphere, so misses and near misses are tested
  // as well as hits.
  const double miss = R * 1.2 * u(rng);
  // The closest approach falls between 0.2 and 1.4 of the step. Beyond 1 the motion ends before
  // reaching it, which produces late contacts and stops just short.
  const double travel = speed * (0.2 + 1.2 * u(rng));  // where along the motion it passes c
  for (int i = 0; i < 3; i++) {
    // Takes out the part of side that lies along the motion, so the offset shifts the path
    // sideways without changing when it passes c. The rest is not scaled back to unit length, so
    // miss is an upper limit for the offset.
    const double s = side.v[i] - Dot(ToD(side), ToD(dir)) * dir.v[i];
    p0->v[i] =
        (float)(c.x * (i == 0) + c.y * (i == 1) + c.z * (i == 2) - travel * dir.v[i] + miss * s);
    dp->v[i] = (float)(speed * dir.v[i]);
  }
}

TEST(PhysSphereTests, MovingPointsAgainstSpheresAgreeWithTheOracle) {
  std::mt19937 rng(2261);
  for (float speed : kSpeeds) {
    for (int run = 0; run < 400; run++) {
      const kqV3 c = V(1, -2, 0.5f);
      const float r = 0.5f;
      kqV3 p0, dp;
      Aim(rng, ToD(c), r, speed, &p0, &dp);
      kqV3 p1;
      kq_V3_AddScaled(&p1, &p0, &dp, 1.0f);
      const auto distance = [&](double t) { return Length(ToD(p0) + t * ToD(dp) - ToD(c)); };
      // Aim does not keep the start clear of the sphere, above all at low speeds where the whole
      // path is short. Starts inside the radius or its resting band are skipped.
      if (distance(0) <= r + kTol) continue;
      kqV3 normal;
      float fraction;
      MovingPointSphereHit(&c, r, &p0, &p1, &normal, &fraction);
      const double touch = FirstTouch(distance, r);
      // An error in position turns into an error in time that grows as the speed falls, so the
      // tolerance is about 0.1 at 0.001 per step and about 0.0001 from 1 per step upwards.
      const double tol_t = 1e-4 * fmax(1.0, 1.0 / speed) + 1e-5;
      if (touch >= 0) {
        // A missed contact gives 100, so this catches a fast point that passes through the sphere
        // within one step.
        ASSERT_LE(fraction, 1.0f) << "tunnelled at speed " << speed << " run " << run;
        ASSERT_NEAR(touch, fraction, tol_t) << "speed " << speed << " run " << run;
        // The normal points from the point toward the centre.
        const D3 at = ToD(p0) + (double)fraction * ToD(dp);
        const D3 want = (1.0 / Length(ToD(c) - at)) * (ToD(c) - at);
        ASSERT_GT(Dot(want, ToD(normal)), 0.9999) << "speed " << speed;
      } else {
        // Without a touch the end position decides: inside the resting band the fraction must be
        // 1, clearly beyond it 100. Ends within 1e-5 of a border are left unchecked, because
        // rounding may put them on either side.
        const double end = distance(1.0);
        if (end > r && end < r + kTol - 1e-5) {
          ASSERT_EQ(1.0f, fraction) << "resting, speed " << speed;
        } else if (end > r + kTol + 1e-5 || end < r - 1e-5) {
          ASSERT_EQ(100.0f, fraction) << "speed " << speed << " run " << run;
        }
      }
    }
  }
}

// A sphere of radius r2 fixed at c in its frame; the capsule segment of
// radius r1 moves (both end points in straight lines).
TEST(PhysSphereTests, MovingCapsulesAgainstSpheresAgreeWithTheOracle) {
  std::mt19937 rng(2262);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The poses turn and shift the bodies, but the oracle below uses only c, the segment and its
  // motion, so its distances don't depend on them.
  Body capsule(Pose(V(0, 0, 1), 20, V(0.3f, 0, 0)), Pose(V(0, 0, 1), 25, V(0.3f, 0.1f, 0)));
  Body sphere(Pose(V(1, 0, 0), 10, V(0, 0, 0)), Pose(V(1, 0, 0), 12, V(0, 0, 0.1f)));
  int contacts = 0;
  for (float speed : kSpeeds) {
    if (speed > 30.0f) continue;  // a quartic decides: up to 30 per step
    for (int run = 0; run < 300; run++) {
      const kqV3 c = V(0, 0, 0);
      const float r1 = 0.2f, r2 = 0.3f, R = r1 + r2;
      kqV3 mid, dmid;
      Aim(rng, ToD(c), R, speed, &mid, &dmid);
      const kqV3 axis = RandomUnit(rng);
      const kqV3 e = V(axis.v[0] * 1.5f, axis.v[1] * 1.5f, axis.v[2] * 1.5f);
      const kqV3 de = V(0.2f * u(rng), 0.2f * u(rng), 0.2f * u(rng));
      // Runs from -0.3 to 1.3, so some runs aim beyond either end of the segment and exercise the
      // results -1 and -2.
      const float along = 0.5f + 0.8f * u(rng);  // where the aimed point lies on the segment
      kqV3 s, ds;
      for (int i = 0; i < 3; i++) {
        // Start and motion are chosen so that the point at parameter along starts at mid and moves
        // by dmid, however the segment itself turns or stretches through de.
        s.v[i] = mid.v[i] - along * e.v[i];
        ds.v[i] = dmid.v[i] - along * de.v[i];
      }
      const auto distance = [&](double t) {
        return PointSegment(ToD(c), ToD(s) + t * ToD(ds), ToD(e) + t * ToD(de));
      };
      // As with the points, runs that start in contact or in the resting band are left out.
      if (distance(0) <= R + kTol) continue;
      kqContactRow record = PatternRow(9.0f);
      const int32_t result =
          SphereMovingCapsule(&capsule.body, &sphere.body, r1, r2, &c, &s, &ds, &e, &de, &record);
      const double touch = FirstTouch(distance, R);
      const double tol_t = 1e-4 * fmax(1.0, 1.0 / speed) + 1e-5;
      if (result == 1) {
        contacts++;
        // A record may carry a fraction above 1, while the motion is only defined up to the end of
        // the step, so the distance is taken at 1 in that case.
        const double t = record.fraction > 1.0f ? 1.0 : record.fraction;
        const double d = distance(t);
        // The allowed depth grows with the speed, because the same small error in time covers more
        // distance in a fast step.
        ASSERT_GT(d, R - 1e-3 * fmax(1.0, speed)) << "speed " << speed << " run " << run;
        ASSERT_LT(d, R + 2 * kTol) << "speed " << speed << " run " << run;
        // The times are compared only if both sides found a touch within the step. A resting
        // contact has no crossing for the oracle to find.
        if (record.fraction <= 1.0f && touch >= 0) {
          ASSERT_NEAR(touch, record.fraction, tol_t) << "speed " << speed << " run " << run;
        }
        // The sphere's point lies r2 from its centre; the normal is a unit
        // vector from the sphere toward the capsule.
        ASSERT_NEAR(r2, Length(ToD(record.pointB) - ToD(c)), 1e-5);
        ASSERT_NEAR(1.0, Length(ToD(record.normalA)), 1e-5);
      } else if (touch >= 0) {
        // Only an end of the segment can meet the sphere unseen: the end
        // tests of the callers take it.
        ASSERT_TRUE(result == -1 || result == -2) << "missed at speed " << speed << " run " << run;
      }
    }
  }
  // Most of the checks sit behind a contact, so the test would prove little if hardly any run
  // produced one.
  EXPECT_GT(contacts, 300);
}

TEST(PhysSphereTests, MovingSpheresAgainstBoxFacesAgreeWithTheOracle) {
  std::mt19937 rng(2263);
  const kqV3 lo = V(-1, -0.5f, -2), hi = V(1, 0.5f, 2);
  const kqForm box = BoxForm(lo, hi);
  PolyBox poly(lo, hi);
  int contacts = 0;
  for (float speed : kSpeeds) {
    for (int run = 0; run < 400; run++) {
      const float r = 0.3f;
      kqV3 c0, dc;
      std::uniform_real_distribution<float> u(-0.8f, 0.8f);
      // The aimed point lies inside the box, at most 80 percent of the way from the centre to each
      // face, so paths lead to faces, edges and corners alike.
      Aim(rng, D3{u(rng), u(rng) * 0.5, u(rng) * 2}, r, speed, &c0, &dc);
      kqV3 c1;
      kq_V3_AddScaled(&c1, &c0, &dc, 1.0f);
      // Distance from the centre to the box, in doubles.
      const auto distance = [&](double t) {
        const D3 c = ToD(c0) + t * ToD(dc);
        double d2 = 0;
        for (int i = 0; i < 3; i++) {
          const double x = (&c.x)[i];
          // How far the centre lies beyond the box along one axis, 0 between the two faces. The
          // root of the summed squares is then the distance to a face, edge or corner, and 0
          // anywhere inside.
          const double excess = x < lo.v[i] ? lo.v[i] - x : x > hi.v[i] ? x - hi.v[i] : 0.0;
          d2 += excess * excess;
        }
        return sqrt(d2);
      };
      if (distance(0) <= r + kTol) continue;
      kqV3 point, normal, ppoint, pnormal;
      float fraction, pfraction;
      const int32_t result = MovingSphereBoxFaces(r, &box, &c0, &c1, &point, &normal, &fraction);
      MovingSpherePolyFaces(r, &poly.form, &c0, &c1, &ppoint, &pnormal, &pfraction);
      const double touch = FirstTouch(distance, r);
      if (result == 1) {
        contacts++;
        const double d = distance(fraction);
        ASSERT_GT(d, r - 1e-4 * fmax(1.0, speed)) << "speed " << speed << " run " << run;
        ASSERT_LT(d, r + kTol + 1e-5) << "speed " << speed << " run " << run;
        // A fraction of 1 can also mean resting in the tolerance band, where there is no crossing
        // time to compare with.
        if (touch >= 0 && fraction < 1.0f) {
          ASSERT_NEAR(touch, fraction, 1e-4 * fmax(1.0, 1.0 / speed) + 1e-5) << "speed " << speed;
        }
        // The point lies on the box's face, r from the centre.
        const D3 c = ToD(c0) + (double)fraction * ToD(dc);
        ASSERT_NEAR(r, Length(ToD(point) - c), 1e-4 * fmax(1.0, speed));
      }
      // The polyhedron of the box's six planes finds the same face contacts.
      ASSERT_NEAR(result == 1 ? fraction : 100.0f, result == 1 ? pfraction : 100.0f, 1e-5f)
          << "speed " << speed << " run " << run;
      if (touch >= 0 && result != 1) {
        // Missed only where the first touch is at an edge or a corner.
        const D3 c = ToD(c0) + touch * ToD(dc);
        // Counts the axes on which the centre is outside the box at the first touch: one means it
        // is over a face, two an edge, three a corner. The margin of 1e-4 keeps an axis that is
        // only just outside from counting.
        int outside = 0;
        for (int i = 0; i < 3; i++) {
          const double x = (&c.x)[i];
          outside += x < lo.v[i] - 1e-4 || x > hi.v[i] + 1e-4;
        }
        ASSERT_GE(outside, 2) << "a face touch missed at speed " << speed << " run " << run;
      }
    }
  }
  // Makes sure enough of the runs, 400 for each speed, really met a face for the checks above to
  // have been used.
  EXPECT_GT(contacts, 500);
}

}  // namespace

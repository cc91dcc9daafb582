// Swept spheres against segments and moving capsules against points: the
// edge cases as tables, contact points on both bodies' surfaces at the start
// pose whatever the speed, the end-of-segment cases the side and cylinder
// tests hand on, oracles in doubles, and a resting capsule through the
// contact lists.
#include "kq_PhysCapsulePoints.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_PhysCollisionState.h"
#include "kq_PhysContactSupport.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysWorldColl.h"

namespace {

const double kTol = 0.01;

double PointSegment(D3 p, D3 a, D3 e) {
  const double ee = Dot(e, e);
  double u = ee > 0 ? Dot(p - a, e) / ee : 0.0;
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  return Length(p - (a + u * e));
}

template <typename F>
double FirstTouch(F distance, double R, int samples = 4000) {
  if (distance(0.0) <= R) return 0.0;
  double prev = 0.0;
  for (int i = 1; i <= samples; i++) {
    const double t = (double)i / samples;
    if (distance(t) <= R) {
      double lo = prev, hi = t;
      for (int k = 0; k < 60; k++) {
        const double mid = 0.5 * (lo + hi);
        (distance(mid) <= R ? hi : lo) = mid;
      }
      return hi;
    }
    prev = t;
  }
  return -1.0;
}

kqV3 RandomUnit(std::mt19937& rng) {
  std::normal_distribution<float> g;
  for (;;) {
    kqV3 v = V(g(rng), g(rng), g(rng));
    const float l = sqrtf(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    if (l > 1e-3f) return V(v.v[0] / l, v.v[1] / l, v.v[2] / l);
  }
}

const float kSpeeds[] = {1e-3f, 0.01f, 0.1f, 1.0f, 5.0f, 30.0f, 100.0f};

// The world state of one body-against-world call writing into rows.
struct WorldCall {
  kqContactRow rows[5];
  kqFace face = {};
  WorldCall(kqPhysBody* body) {
    for (kqContactRow& r : rows) r = PatternRow(7.0f);
    kqgWorld_collision = kqWorldCollisionState();
    kqgWorld_collision.body = body;
    kqgWorld_collision.rows = rows;
    kqgWorld_collision.record_face = &face;
  }
};

struct PairCall {
  kqContactRow rows[5];
  PairCall(kqPhysBody* a, kqPhysBody* b) {
    for (kqContactRow& r : rows) r = PatternRow(7.0f);
    kqgObject_collision = kqObjectCollisionState();
    kqgObject_collision.body_a = a;
    kqgObject_collision.body_b = b;
    kqgObject_collision.rows = rows;
  }
};

// ---- Swept spheres against segments ------------------------------------------------------------

TEST(PhysCapsulePoints, SphereAgainstSegmentCases) {
  Body sphere(Pose(V(0, 1, 0), 30, V(0, 0, 0)));
  Body segment_body(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  const kqV3 s = V(0, 0, 0), e = V(2, 0, 0);
  struct Case {
    const char* what;
    bool world;
    kqV3 c0, v;
    int32_t result;
    float fraction;
  } cases[] = {
      {"0.005 clear, not moving", true, V(1, 0.505f, 0), V(0, 0, 0), 1, 1.05f},
      {"0.005 clear of a body segment", false, V(1, 0.505f, 0), V(0, 0, 0), 1, 1.05f},
      {"overlapping at the start", true, V(1, 0.3f, 0), V(0, 0, 0), 0, 0},
      {"moving parallel, resting", true, V(0.5f, 0.505f, 0), V(0.0005f, 0, 0), 1, 1.05f},
      {"falling onto the middle", true, V(1, 2.5f, 0), V(0, -4, 0), 1, 0.5f},
      {"falling onto a body segment", false, V(1, 2.5f, 0), V(0, -4, 0), 1, 0.5f},
      {"world: beyond the end, met by the end sphere", true, V(2.3f, 2.5f, 0), V(0, -4, 0), 1,
       0.525f},
      {"body: beyond the end, no resting contact", false, V(2.3f, 2.5f, 0), V(0, -4, 0), 0, 0},
      {"passing clear", true, V(1, 2.5f, 1), V(0, 0, -4), 0, 0},
      {"NaN motion", true, V(1, 2.5f, 0), V(0, NAN, 0), 0, 0},
  };
  for (const Case& k : cases) {
    kqContactRow record = PatternRow(9.0f);
    const int32_t result = SweptSphereSegmentEx(0.5f, &s, &e, &k.c0, &k.v, &record,
                                                k.world ? NULL : &segment_body.body, &sphere.body);
    ASSERT_EQ(k.result, result) << k.what;
    const kqContactRow untouched = PatternRow(9.0f);
    if (result == 1) {
      EXPECT_NEAR(k.fraction, record.fraction, 1e-5f) << k.what;
    } else {
      EXPECT_EQ(0, memcmp(&record, &untouched, sizeof record)) << k.what;
    }
  }
}

// A sphere met by a body's segment: its point is r from its own centre at
// the start pose for any speed, so a normal impulse turns it by nothing.
TEST(PhysCapsulePoints, SweptSpherePointsLieOnTheSphereAtTheStartPose) {
  std::mt19937 rng(2251);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Body segment_body(Pose(V(1, 1, 0), 40, V(1, 2, 3)), Pose(V(1, 1, 0), 44, V(1, 2.2f, 3)));
  Body sphere(Pose(V(0, 0, 1), 70, V(-3, 0, 1)), Pose(V(0, 0, 1), 75, V(-3, 0.5f, 1)));
  const kqV3 s = V(-1, 0, 0), e = V(2, 0, 0);
  const float r = 0.4f;
  int contacts = 0;
  for (float speed : kSpeeds) {
    for (int run = 0; run < 200; run++) {
      const kqV3 dir = RandomUnit(rng);
      const kqV3 target = V(0.8f * u(rng), 0.3f * u(rng), 0.3f * u(rng));
      kqV3 c0, v;
      for (int i = 0; i < 3; i++) {
        v.v[i] = speed * dir.v[i];
        c0.v[i] = target.v[i] - (0.5f + 0.3f * u(rng)) * v.v[i];
      }
      if (PointSegment(ToD(c0), ToD(s), ToD(e)) <= r + kTol) continue;
      for (int body_form = 0; body_form < 2; body_form++) {
        kqContactRow record = PatternRow(9.0f);
        const int32_t result = body_form ? SweptSphereSegment(r, &s, &e, &c0, &v, &record,
                                                              &segment_body.body, &sphere.body)
                                         : SweptSphereSegmentEx(r, &s, &e, &c0, &v, &record,
                                                                &segment_body.body, &sphere.body);
        if (result != 1 || record.fraction > 1.0f) continue;
        contacts++;
        // The sphere's centre at the start, in world, and its point.
        const D3 centre = StartToWorld(segment_body.body, c0);
        const D3 point = StartToWorld(sphere.body, record.pointB);
        ASSERT_NEAR(r, Length(point - centre), 2e-5 * fmax(1.0, speed))
            << "speed " << speed << " run " << run;
        // The segment point lies on the segment, the normal is a unit vector.
        ASSERT_NEAR(0.0, PointSegment(ToD(record.pointA), ToD(s), ToD(e)), 1e-5);
        ASSERT_NEAR(1.0, Length(ToD(record.normalA)), 1e-5);
      }
    }
  }
  EXPECT_GT(contacts, 400);
}

// A world segment and a sphere moving at 1e-3 to 100 per step: the first
// touch of the capsule around the segment (its ends included) is met.
TEST(PhysCapsulePoints, SweptSpheresAgainstWorldSegmentsAgreeWithTheOracle) {
  std::mt19937 rng(2252);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Body sphere(Pose(V(0, 1, 0), 15, V(2, 0, 0)));
  const kqV3 s = V(-1, 0.5f, 0), e = V(2, 0.4f, 0.2f);
  const float r = 0.3f;
  int contacts = 0;
  for (float speed : kSpeeds) {
    for (int run = 0; run < 250; run++) {
      const kqV3 dir = RandomUnit(rng);
      const float along = 1.4f * u(rng);  // beyond the ends too
      const kqV3 target = V(s.v[0] + (0.5f + along * 0.5f) * e.v[0] + 0.3f * u(rng),
                            s.v[1] + (0.5f + along * 0.5f) * e.v[1] + 0.3f * u(rng),
                            s.v[2] + (0.5f + along * 0.5f) * e.v[2] + 0.3f * u(rng));
      kqV3 c0, v;
      for (int i = 0; i < 3; i++) {
        v.v[i] = speed * dir.v[i];
        c0.v[i] = target.v[i] - (0.5f + 0.4f * u(rng)) * v.v[i];
      }
      const auto distance = [&](double t) {
        return PointSegment(ToD(c0) + t * ToD(v), ToD(s), ToD(e));
      };
      if (distance(0) <= r + 2 * kTol) continue;
      kqContactRow record = PatternRow(9.0f);
      const int32_t result = SweptSphereSegmentEx(r, &s, &e, &c0, &v, &record, NULL, &sphere.body);
      const double touch = FirstTouch(distance, r);
      const double tol_t = 1e-4 * fmax(1.0, 1.0 / speed) + 1e-5;
      if (touch >= 0) {
        ASSERT_EQ(1, result) << "tunnelled at speed " << speed << " run " << run;
        ASSERT_LE(record.fraction, 1.0f) << "speed " << speed << " run " << run;
        ASSERT_NEAR(touch, record.fraction, tol_t) << "speed " << speed << " run " << run;
      }
      if (result != 1) continue;
      contacts++;
      // pointA: the sphere's surface point at the start, in its start frame;
      // normalA points into the sphere.
      const D3 centre = ToD(c0);
      const D3 point = StartToWorld(sphere.body, record.pointA);
      if (record.fraction <= 1.0f) {
        ASSERT_NEAR(r, Length(point - centre), 2e-5 * fmax(1.0, speed));
        kqV3 normal_world;
        kq_V3_MulM33(&normal_world, &record.normalA, &sphere.body.dyn_matrix);
        ASSERT_NEAR(-r, Dot(point - centre, ToD(normal_world)), 1e-4 * fmax(1.0, speed));
      }
    }
  }
  EXPECT_GT(contacts, 200);
}

// A sphere starting within r of the segment's line beyond an end that
// moves into that end is met by the end's sphere.
TEST(PhysCapsulePoints, SphereEnteringAWorldSegmentsEndFromAlongItsLine) {
  Body sphere;
  const kqV3 s = V(0, 0, 0), e = V(2, 0, 0);
  struct Case {
    kqV3 c0, v;
    float fraction;
  } cases[] = {
      {V(3, 0.2f, 0), V(-2, 0, 0), (1.0f - sqrtf(0.25f - 0.04f)) / 2.0f},  // into the far end
      {V(-0.8f, 0.1f, 0.1f), V(1, 0, 0), 0.8f - sqrtf(0.25f - 0.02f)},     // into the start
      {V(3, 0.4f, 0), V(-2, 0.01f, 0), -1},  // start within r of the line, end sphere met
  };
  for (const Case& k : cases) {
    kqContactRow record = PatternRow(9.0f);
    ASSERT_EQ(1, SweptSphereSegmentEx(0.5f, &s, &e, &k.c0, &k.v, &record, NULL, &sphere.body));
    const auto distance = [&](double t) {
      return PointSegment(ToD(k.c0) + t * ToD(k.v), ToD(s), ToD(e));
    };
    const double touch = FirstTouch(distance, 0.5);
    EXPECT_NEAR(touch, record.fraction, 1e-4);
    if (k.fraction >= 0) {
      EXPECT_NEAR(k.fraction, record.fraction, 1e-5f);
    }
  }
}

// ---- Moving points against spheres -------------------------------------------------------------

TEST(PhysCapsulePoints, MovingPointAgainstSphereCases) {
  Body moving(Pose(V(0, 0, 1), 90, V(1, 0, 0)));
  const kqV3 c = V(0, 0, 0);
  struct Case {
    const char* what;
    kqV3 p0, dp;
    int32_t result;
    float fraction;
  } cases[] = {
      {"starting r^2 <= h^2 < r (r + tol) away", V(1.004f, 0, 0), V(1, 0, 0), 1, 0.0f},
      {"starting exactly r away", V(0, 1, 0), V(0, 1, 0), 1, 0.0f},
      {"starting inside", V(0.99f, 0, 0), V(-1, 0, 0), 0, 0},
      {"moving in", V(3, 0, 0), V(-4, 0, 0), 1, 0.5f},
      {"resting at the end", V(3, 0, 0), V(-1.996f, 0, 0), 1, 1.05f},
      {"passing clear", V(3, 1.2f, 0), V(-6, 0, 0), 0, 0},
  };
  for (const Case& k : cases) {
    kqContactRow record = PatternRow(9.0f);
    EXPECT_EQ(k.result,
              MovingPointSphereContact(NULL, &moving.body, &k.p0, &k.dp, 1.0f, &c, &record))
        << k.what;
    if (k.result == 1) {
      EXPECT_NEAR(k.fraction, record.fraction, 1e-5f) << k.what;
    }
  }
}

// The points a sphere contact hands on are the start-of-step positions:
// the touched point itself and the moving point where it started.
TEST(PhysCapsulePoints, SphereContactPointsAreStartPositions) {
  Body points(Pose(V(0, 1, 0), 35, V(0, 1, 0)), Pose(V(0, 1, 0), 40, V(0, 1.5f, 0)));
  Body moving(Pose(V(1, 0, 0), 20, V(4, 0, 0)), Pose(V(1, 0, 0), 28, V(3, 0, 0)));
  const kqV3 c = V(0.5f, 0.5f, 0.5f);
  for (float speed : kSpeeds) {
    const kqV3 p0 = V(c.v[0] + 0.6f + 0.4f * speed, c.v[1], c.v[2]);
    const kqV3 dp = V(-speed, 0, 0);
    kqContactRow record = PatternRow(9.0f);
    const int32_t result =
        MovingPointSphereContact(&points.body, &moving.body, &p0, &dp, 0.6f, &c, &record);
    if (speed < 0.01f) continue;  // does not arrive
    ASSERT_EQ(1, result) << speed;
    // pointA is the touched point, pointB the moving point at the start.
    EXPECT_NEAR(0.0, Length(ToD(record.pointA) - ToD(c)), 1e-6) << speed;
    const D3 start_world = StartToWorld(points.body, p0);
    EXPECT_NEAR(0.0, Length(StartToWorld(moving.body, record.pointB) - start_world),
                1e-5 * fmax(1.0, speed))
        << speed;
    // The normal (world) points from the moving point toward the sphere.
    kqV3 toward_world;
    kq_V3_MulM33(&toward_world, &dp, &points.body.dyn_matrix);
    EXPECT_GT(Dot(ToD(record.normalA), ToD(toward_world)), 0.0) << speed;
    // World points: pointA is the moving point where it started, in its frame.
    kqContactRow world = PatternRow(9.0f);
    ASSERT_EQ(1, MovingPointSphereContact(NULL, &moving.body, &p0, &dp, 0.6f, &c, &world));
    EXPECT_NEAR(0.0, Length(StartToWorld(moving.body, world.pointA) - ToD(p0)),
                1e-5 * fmax(1.0, speed));
  }
}

// ---- Moving capsules against points ------------------------------------------------------------

TEST(PhysCapsulePoints, CapsulePointRowTypesSkipsAndBadInput) {
  Body capsule;
  Body box(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  const kqV3 s = V(0, 1, 0), e = V(2, 0, 0), ds = V(0, -1, 0), de = V(0, 0, 0);
  // One point met along the segment, one beyond its end.
  const kqV3 points[3] = {V(1, 0, 0), V(2.2f, 0, 0), V(1.2f, 0, 0)};
  const uint8_t skip[3] = {0, 0, 1};
  {
    WorldCall call(&capsule.body);
    EXPECT_EQ(
        2, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, NULL, &capsule.body, skip, 3, 0));
    EXPECT_EQ(KQ_ROW_WORLD_VERTEX_INSIDE, call.rows[0].type);
    // The side's radius grows by the tolerance over the step.
    EXPECT_NEAR(0.5f / 1.01f, call.rows[0].fraction, 1e-5f);
    EXPECT_EQ(KQ_ROW_WORLD_ROUND_EDGE, call.rows[1].type);
    EXPECT_NEAR(1.0f - sqrtf(0.21f), call.rows[1].fraction, 1e-5f);
    EXPECT_EQ(&call.face, call.rows[0].feature.face);
  }
  {
    PairCall call(&box.body, &capsule.body);
    EXPECT_EQ(2, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, &box.body, &capsule.body,
                                     skip, 3, 0));
    EXPECT_EQ(KQ_ROW_VERTEX_FACE, call.rows[0].type);
    EXPECT_EQ(KQ_ROW_VERTEX_FACE, call.rows[1].type);
    EXPECT_EQ(&box.body, call.rows[0].bodyA);
    EXPECT_EQ(&capsule.body, call.rows[0].bodyB);
    // The box's point is the vertex; the capsule's lies on its surface at
    // the start pose.
    EXPECT_NEAR(0.0, Length(ToD(call.rows[0].pointA) - ToD(points[0])), 1e-6);
    EXPECT_NEAR(0.5, PointSegment(ToD(call.rows[0].pointB), ToD(s), ToD(e)), 1e-5);
  }
  // A skipped point is never tested; a negative count finds nothing.
  {
    WorldCall call(&capsule.body);
    const uint8_t all[3] = {1, 1, 1};
    EXPECT_EQ(
        0, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, NULL, &capsule.body, all, 3, 0));
    EXPECT_EQ(3, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, NULL, &capsule.body, skip,
                                     -2, 3));
    EXPECT_EQ(7.0f, call.rows[0].fraction);
  }
  CaptureFatal capture;
  EXPECT_EQ(
      1, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, NULL, &capsule.body, NULL, 3, 1));
  EXPECT_EQ(
      5, MovingCapsulePoints(0, 0.5f, points, &s, &e, &ds, &de, NULL, &capsule.body, skip, 3, 5));
  EXPECT_EQ(2, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
}

// A capsule sliding along its axis toward a point just outside its radius
// but within the radius grown by the tolerance: the side's entry falls
// beyond the end, whose sphere misses; the side meets the point when its
// projection reaches the end.
TEST(PhysCapsulePoints, SlidingCapsuleMeetsAPointPastItsEndAlongTheSide) {
  Body capsule;
  const kqV3 de = V(0, 0, 0);
  struct Case {
    kqV3 s, e, ds, point;
    float fraction;
  } cases[] = {
      // 0.0075 outside the radius: the side's grown radius reaches it from
      // t = 0.75, the end's sphere (radius and band) never does.
      {V(0, 0, 0), V(1, 0, 0), V(5, 0, 0), V(5.5f, 0.5075f, 0), 0.9f},
      {V(0, 0, 0), V(1, 0, 0), V(41, 0, 0), V(36.5f, 0.5085f, 0), 35.5f / 41.0f},
      {V(0, 0, 0), V(1, 0, 0), V(-5, 0, 0), V(-4.5f, 0, 0.5075f), 0.9f},
  };
  for (const Case& k : cases) {
    WorldCall call(&capsule.body);
    const uint8_t skip[1] = {0};
    ASSERT_EQ(1, MovingCapsulePoints(0, 0.5f, &k.point, &k.s, &k.e, &k.ds, &de, NULL, &capsule.body,
                                     skip, 1, 0));
    EXPECT_NEAR(k.fraction, call.rows[0].fraction, 1e-5f);
    EXPECT_EQ(KQ_ROW_WORLD_VERTEX_INSIDE, call.rows[0].type);
  }
}

// Capsules moving (and turning: the end points move apart) at 1e-3 to 30
// per step against single world points: each point the capsule reaches is
// met no later than the oracle's first touch, and every contact touches.
TEST(PhysCapsulePoints, MovingCapsulesAgainstWorldPointsAgreeWithTheOracle) {
  std::mt19937 rng(2253);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Body capsule(Pose(V(0, 0, 1), 10, V(0, 0, 0)));
  const float R = 0.35f;
  int contacts = 0;
  for (float speed : kSpeeds) {
    if (speed > 30.0f) continue;  // a quartic decides
    for (int run = 0; run < 300; run++) {
      const kqV3 axis = RandomUnit(rng);
      const kqV3 e = V(1.2f * axis.v[0], 1.2f * axis.v[1], 1.2f * axis.v[2]);
      const kqV3 de = V(0.1f * u(rng), 0.1f * u(rng), 0.1f * u(rng));
      const kqV3 dir = RandomUnit(rng);
      const kqV3 p = V(0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng));
      const float along = 0.5f + 0.7f * u(rng);
      kqV3 s, ds;
      for (int i = 0; i < 3; i++) {
        ds.v[i] = speed * dir.v[i] - along * de.v[i];
        s.v[i] =
            p.v[i] - along * e.v[i] - (0.5f + 0.4f * u(rng)) * speed * dir.v[i] + 0.4f * u(rng) * R;
      }
      const auto distance = [&](double t) {
        return PointSegment(ToD(p), ToD(s) + t * ToD(ds), ToD(e) + t * ToD(de));
      };
      if (distance(0) <= R + 2 * kTol) continue;
      WorldCall call(&capsule.body);
      const uint8_t skip[1] = {0};
      const int found =
          MovingCapsulePoints(0, R, &p, &s, &e, &ds, &de, NULL, &capsule.body, skip, 1, 0);
      const double touch = FirstTouch(distance, R);
      const double tol_t = 1e-4 * fmax(1.0, 1.0 / speed) + 1e-5;
      if (touch >= 0) {
        ASSERT_GE(found, 1) << "tunnelled at speed " << speed << " run " << run;
        ASSERT_LE(call.rows[0].fraction, touch + tol_t) << "speed " << speed << " run " << run;
      }
      for (int i = 0; i < found; i++) {
        contacts++;
        const kqContactRow& row = call.rows[i];
        const double t = row.fraction > 1.0f ? 1.0 : row.fraction;
        const double d = distance(t);
        ASSERT_GT(d, R - 1e-3 * fmax(1.0, speed)) << "speed " << speed << " run " << run;
        ASSERT_LT(d, R + 2 * kTol) << "speed " << speed << " run " << run;
        // Along the side the capsule's point lies on its surface at the
        // start pose (within what the turn of the normal over the step
        // moves it); at an end it is that end where it started.
        const double off = PointSegment(StartToWorld(capsule.body, row.pointA), ToD(s), ToD(e));
        ASSERT_NEAR(row.type == KQ_ROW_WORLD_VERTEX_INSIDE ? R : 0.0, off,
                    row.type == KQ_ROW_WORLD_VERTEX_INSIDE ? 2e-3 : 2e-4 * fmax(1.0, speed))
            << "speed " << speed << " run " << run << " type " << row.type;
      }
    }
  }
  EXPECT_GT(contacts, 250);
}

// ---- Through the lists
// ---------------------------------------------------------------------------

// A capsule lying across the edge of a box, 0.005 above its top face: the
// edge against the capsule's axis, the end sphere over the face and the
// box's corners under the capsule, gathered 100 times from the same poses,
// give the same rows every time, none closer than the tolerance.
TEST(PhysCapsulePoints, RestingCapsuleAcrossABoxEdgeGivesTheSameRowsEveryCall) {
  Body box(Pose(V(0, 1, 0), 0, V(0, 0, 0)));
  Body capsule(Pose(V(0, 1, 0), 0, V(0, 0, 0)));
  kqForm box_form = {};
  box_form.type = KQ_FORM_ALIGNED_CUBOID;
  box_form.bounds.min = V(-1, -1, -1);
  box_form.bounds.max = V(1, 1, 1);
  const float R = 0.5f, lift = 1.0f + R + 0.005f;
  const kqV3 s = V(0.2f, lift, 0.99f), e = V(1.6f, 0, 0), zero = V(0, 0, 0);
  kqV3 corners[8];
  for (int k = 0; k < 8; k++)
    corners[k] = V(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f);
  const uint8_t skip[8] = {};
  std::vector<uint8_t> first;
  for (int call = 0; call < 100; call++) {
    PairCall pair(&box.body, &capsule.body);
    int count = MovingCapsulePoints(0, R, corners, &s, &e, &zero, &zero, &box.body, &capsule.body,
                                    skip, 8, 0);
    // The box's edge x = 1, y = 1 along z against the capsule's axis.
    const kqV3 p1 = V(1, 1, -1), e1 = V(0, 0, 2);
    kqContactRow record = PatternRow(9.0f);
    if (SweptCapsuleEdges(0.0f, R, &p1, &e1, &s, &e, &zero, &zero, &record, &box.body,
                          &capsule.body) == 1)
      count =
          AddObjectContact(pair.rows, &box.body, record.fraction, &record.pointA, &record.pointB,
                           &record.normalA, count, &capsule.body, KQ_ROW_EDGE_EDGE);
    // The capsule's start sphere over the box's top face.
    kqV3 point, normal;
    float fraction;
    if (MovingSphereBoxFaces(R, &box_form, &s, &s, &point, &normal, &fraction) == 1) {
      // The normal from the sphere toward the box.
      kqgObject_collision.count = count;
      AddSphereFaceContact(&point, fraction, R, &box.body, &capsule.body, &normal, &s);
      count = kqgObject_collision.count;
    }
    ASSERT_GE(count, 2);
    std::vector<uint8_t> bytes((const uint8_t*)pair.rows,
                               (const uint8_t*)pair.rows + count * sizeof(kqContactRow));
    if (call == 0) {
      first = bytes;
      for (int i = 0; i < count; i++) {
        const kqContactRow& row = pair.rows[i];
        // Every contact is 0.005 apart: within the tolerance, not closer.
        const D3 a = StartToWorld(box.body, row.pointA), b = StartToWorld(capsule.body, row.pointB);
        const double gap = Length(a - b);
        EXPECT_LE(gap, kTol) << "row " << i;
      }
    } else {
      ASSERT_EQ(first, bytes) << "call " << call;
    }
  }
}

}  // namespace

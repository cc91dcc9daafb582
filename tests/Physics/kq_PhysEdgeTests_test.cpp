// Continuous edge and capsule tests: the edge cases as tables, the shared
// pose helpers, then capsules and bare edges against a sampled
// segment-distance oracle in doubles with moving, turned bodies.
#include "kq_PhysEdgeTests.h"

#include "kq_PhysRoots.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_TestSupport.h"

namespace {

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

kqM34 Pose(kqV3 axis, float degrees, kqV3 move) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  m.row[3] = move;
  return m;
}

// A body whose start pose is start and whose end pose is *end (its own).
struct Body {
  kqPhysBody body = {};
  kqM34 end;
  Body(const kqM34& start, const kqM34& end_pose) : end(end_pose) {
    body.dyn_matrix = start;
    body.transform = &end;
  }
  Body(const kqM34& pose) : Body(pose, pose) {}
};

kqContactRow EmptyRecord(float fraction = 2.0f) {
  kqContactRow row;
  memset(&row, 0xA5, sizeof row);
  row.fraction = fraction;
  return row;
}

// Bytes of the record other than the fields the tests may write.
bool OnlyContactFieldsWritten(const kqContactRow& row) {
  const kqContactRow blank = EmptyRecord();
  return row.bodyA == blank.bodyA && row.bodyB == blank.bodyB && row.type == blank.type &&
         memcmp(&row.responseA, &blank.responseA, sizeof row.responseA) == 0 &&
         memcmp(&row.responseB, &blank.responseB, sizeof row.responseB) == 0 &&
         memcmp(row.partnerA, blank.partnerA, sizeof row.partnerA) == 0 &&
         memcmp(row.partnerB, blank.partnerB, sizeof row.partnerB) == 0;
}

// ---- Pose helpers --------------------------------------------------------------------------

TEST(PhysEdgeTests, BlendedNormalsAndCarriedPoints) {
  const kqV3 z = V(0, 0, 1), x = V(1, 0, 0);
  // Start turned 0, end turned 90 degrees about z: x blends toward y.
  Body turning(Pose(z, 0, V(0, 0, 0)), Pose(z, 90, V(0, 0, 0)));
  kqV3 n;
  kq_PhysBody_BlendDirection(&n, &x, &turning.body, 0.5f);
  EXPECT_NEAR(0.70710677f, n.v[0], 1e-6f);
  EXPECT_NEAR(0.70710677f, n.v[1], 1e-6f);
  // Half a turn: the blend vanishes at t = 0.5; the nearer pose decides.
  Body flipping(Pose(z, 0, V(0, 0, 0)), Pose(z, 180, V(0, 0, 0)));
  kq_PhysBody_BlendDirection(&n, &x, &flipping.body, 0.4999f);
  EXPECT_NEAR(1.0f, n.v[0], 1e-5f);
  kq_PhysBody_BlendDirection(&n, &x, &flipping.body, 0.5f);
  EXPECT_NEAR(-1.0f, n.v[0], 1e-5f);
  EXPECT_TRUE(isfinite(n.v[1]));
  // A body without an end pose keeps its start pose.
  Body still(Pose(z, 30, V(1, 2, 3)));
  still.body.transform = NULL;
  kq_PhysBody_BlendDirection(&n, &x, &still.body, 0.7f);
  EXPECT_NEAR(cosf(30 * KQ_DEG_TO_RAD), n.v[0], 1e-6f);
  // A point of one body's start frame carried into another's.
  Body a(Pose(z, 90, V(1, 0, 0))), b(Pose(x, 90, V(0, 0, 5)));
  const kqV3 p = V(1, 0, 0);
  kqV3 in_b, world, back;
  kq_PhysBody_CarryStartPoint(&in_b, &p, &a.body, &b.body);
  kq_PhysBody_StartPointToWorld(&world, &in_b, &b.body);
  EXPECT_NEAR(1.0f, world.v[0], 1e-6f);
  EXPECT_NEAR(1.0f, world.v[1], 1e-6f);
  EXPECT_NEAR(0.0f, world.v[2], 1e-6f);
  kq_PhysBody_CarryStartPoint(&back, &world, NULL, &a.body);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(p.v[i], back.v[i], 1e-6f);
}

// ---- Capsule edge cases --------------------------------------------------------------------

// The fixed capsule along x from (0,0,0) to (1,0,0); the moving one along
// y, centred over x = 0.5, falling along z.
struct CapsuleCase {
  const char* what;
  kqV3 s2, e2, ds2, de2;
  int32_t result;
  float fraction;  // of a written record
};

TEST(PhysEdgeTests, CapsuleCases) {
  const kqV3 p1 = V(0, 0, 0), e1 = V(1, 0, 0), zero = V(0, 0, 0);
  const float r1 = 0.1f, r2 = 0.2f;  // R = 0.3
  const CapsuleCase cases[] = {
      {"falling onto the fixed capsule", V(0.5f, -0.5f, 1.3f), V(0, 1, 0), V(0, 0, -2), zero, 1,
       0.5f},
      {"overlapping at the start, clearly apart at the end", V(0.5f, -0.5f, 0.1f), V(0, 1, 0),
       V(0, 0, 1), zero, -1, 0},
      {"never within R, apart at the end", V(0.5f, -0.5f, 2), V(0, 1, 0), V(0, 0, -1), zero, 0, 0},
      {"ends 0.005 apart: resting", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -0.695f), zero, 1,
       1.05f},
      {"ends 0.02 apart", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -0.68f), zero, 0, 0},
      // At impact the fixed edge's parameter is 1.0005 (within -0.001..1.001).
      {"parameter 1.0005 accepted", V(1.0005f, -0.5f, 1.3f), V(0, 1, 0), V(0, 0, -2), zero, 1,
       0.5f},
      {"parameter 1.002 refused: met, no contact", V(1.002f, -0.5f, 1.3f), V(0, 1, 0), V(0, 0, -2),
       zero, -1, 0},
      {"moving edge parameter 1.0005", V(0.5f, -1.0005f, 1.3f), V(0, 1, 0), V(0, 0, -2), zero, 1,
       0.5f},
      {"moving edge parameter 1.002", V(0.5f, -1.002f, 1.3f), V(0, 1, 0), V(0, 0, -2), zero, -1, 0},
      {"parallel edges", V(0, 0, 1), V(1, 0, 0), V(0, 0, -2), zero, -1, 0},
      {"zero-length moving edge", V(0.5f, 0, 1), V(0, 0, 0), V(0, 0, -2), zero, 0, 0},
      {"NaN motion", V(0.5f, -0.5f, 1.3f), V(0, 1, 0), V(0, 0, NAN), zero, 0, 0},
      // Turning while falling: the direction changes by de2.
      {"turning onto the capsule", V(0.5f, -0.5f, 1.3f), V(0, 1, 0), V(0, 0, -2), V(0.2f, 0, 0), 1,
       0.5f},
  };
  Body moving(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  for (const CapsuleCase& c : cases) {
    kqContactRow record = EmptyRecord();
    const int32_t result = SweptCapsuleEdges(r1, r2, &p1, &e1, &c.s2, &c.e2, &c.ds2, &c.de2,
                                             &record, NULL, &moving.body);
    ASSERT_EQ(c.result, result) << c.what;
    if (result == 1) {
      EXPECT_NEAR(c.fraction, record.fraction, 1e-5f) << c.what;
      EXPECT_TRUE(OnlyContactFieldsWritten(record)) << c.what;
      // Against the world normalA points from the world into the moving body: up.
      EXPECT_NEAR(1.0f, record.normalA.v[2], 1e-4f) << c.what;
    } else {
      EXPECT_EQ(2.0f, record.fraction) << c.what;
    }
  }
  // Radii of 0 or below: no contact.
  kqContactRow record = EmptyRecord();
  const kqV3 s2 = V(0.5f, -0.5f, 1.3f), e2 = V(0, 1, 0), ds2 = V(0, 0, -2);
  EXPECT_EQ(0,
            SweptCapsuleEdges(0, 0, &p1, &e1, &s2, &e2, &ds2, &zero, &record, NULL, &moving.body));
  EXPECT_EQ(0, SweptCapsuleEdges(-0.1f, 0.3f, &p1, &e1, &s2, &e2, &ds2, &zero, &record, NULL,
                                 &moving.body));
  EXPECT_EQ(2.0f, record.fraction);
}

// ---- Bare-edge cases ----------------------------------------------------------------------

TEST(PhysEdgeTests, EdgeCrossingCases) {
  const kqV3 p1 = V(0, 0, 0), e1 = V(1, 0, 0), zero = V(0, 0, 0);
  Body moving(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  struct Case {
    const char* what;
    kqV3 s2, e2, ds2, de2;
    float start_fraction;
    int32_t result;
    float fraction;
    float normal_z;  // of normalA (world = the moving body's frame here)
  };
  const Case cases[] = {
      {"falling through the fixed edge", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -2), zero, 2, 1,
       0.5f, 1},
      {"from below", V(0.5f, -0.5f, -1), V(0, 1, 0), V(0, 0, 2), zero, 2, 1, 0.5f, -1},
      {"an earlier record is kept", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -2), zero, 0.3f, 0, 0.3f,
       0},
      {"passing beside the fixed edge", V(1.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -2), zero, 2, 0, 2,
       0},
      {"ending on the edge's line within 0.01", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -0.995f),
       zero, 2, 1, 1.0f, 1},
      {"touch at the end refused by a record at 1.0", V(0.5f, -0.5f, 1), V(0, 1, 0),
       V(0, 0, -0.995f), zero, 1.0f, 0, 1.0f, 0},
      {"starting on the line: flat, against the world 1.1", V(0.5f, -0.5f, 0.0005f), V(0, 1, 0),
       V(0.1f, 0, 0), zero, 2, 1, 1.1f, 1},
      {"zero-length fixed edge", V(0.5f, -0.5f, 1), V(0, 1, 0), V(0, 0, -2), zero, 2, 0, 2, 0},
      {"NaN", V(0.5f, -0.5f, NAN), V(0, 1, 0), V(0, 0, -2), zero, 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    kqContactRow record = EmptyRecord(c.start_fraction);
    const kqV3 fixed_dir = strcmp(c.what, "zero-length fixed edge") == 0 ? zero : e1;
    const int32_t result = SweptEdgeCrossing(&p1, &fixed_dir, &c.s2, &c.e2, &c.ds2, &c.de2, &record,
                                             &moving.body, NULL);
    ASSERT_EQ(c.result, result) << c.what;
    EXPECT_NEAR(c.fraction, record.fraction, 1e-5f) << c.what;
    if (result == 1) {
      EXPECT_NEAR(c.normal_z, record.normalA.v[2], 1e-5f) << c.what;
      EXPECT_NEAR(c.normal_z, record.normalB.v[2], 1e-5f) << c.what;
      EXPECT_TRUE(OnlyContactFieldsWritten(record)) << c.what;
    }
  }
}

// The signed distance -0.16 + t - t^2 of the moving edge's line from the
// fixed edge's changes sign at 0.2 and at 0.8: the edge goes through and
// comes back. The first crossing is given; where only the second lies
// within both edges, its normal is the flipped one.
TEST(PhysEdgeTests, TwoCrossings) {
  const kqV3 p1 = V(0, 0, 0), e1 = V(1, 0, 0), e2 = V(0, 1, 0);
  Body moving(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  struct Case {
    const char* what;
    kqV3 s2, ds2, de2;
    float fraction, normal_z;
  };
  const Case cases[] = {
      {"first crossing within both edges", V(0.5f, -0.5f, 0.16f), V(0, -1, -1.5f), V(0, 0, 1), 0.2f,
       1},
      {"only the second within both edges", V(0.5f, -1.5f, 0.16f), V(0, 1, 0.5f), V(0, 0, -1), 0.8f,
       -1},
  };
  for (const Case& c : cases) {
    kqContactRow record = EmptyRecord();
    ASSERT_EQ(1,
              SweptEdgeCrossing(&p1, &e1, &c.s2, &e2, &c.ds2, &c.de2, &record, &moving.body, NULL))
        << c.what;
    EXPECT_NEAR(c.fraction, record.fraction, 1e-5f) << c.what;
    EXPECT_EQ(c.normal_z > 0, record.normalB.v[2] > 0.0f) << c.what;
    EXPECT_NEAR(0.5f, record.pointB.v[0], 1e-5f) << c.what;
  }
}

// A crossing just before the end of the step whose partner root lies far
// beyond it: computed without cancellation, it stays inside the step.
TEST(PhysEdgeTests, CrossingJustBeforeTheEnd) {
  const kqV3 p1 = V(0, 0, 0), e1 = V(1, 0, 0), e2 = V(0, 1, 0), de2 = V(0, 0, 1);
  Body moving(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  // f(t) = A (t - r1)(t - r2) with f(0) = -1: the moving line's height.
  const double r1 = 0.999995, r2 = 2000.0, A = -1.0 / (r1 * r2);
  const kqV3 s2 = V(0.5f, -0.5f, 1), ds2 = V(0, (float)A, (float)(-0.5 + A * (r1 + r2)));
  kqContactRow record = EmptyRecord();
  ASSERT_EQ(1, SweptEdgeCrossing(&p1, &e1, &s2, &e2, &ds2, &de2, &record, &moving.body, NULL));
  EXPECT_LT(record.fraction, 1.0f);
  EXPECT_NEAR(r1, record.fraction, 2e-6);
}

TEST(PhysEdgeTests, TouchAtEndOrientationAndBlocks) {
  const kqV3 p1 = V(0, 0, 0), e1 = V(1, 0, 0), zero = V(0, 0, 0);
  Body moving(Pose(V(0, 0, 1), 0, V(0, 0, 0)));
  const kqV3 s2 = V(0.5f, -0.5f, 1), e2 = V(0, 1, 0), ds2 = V(0, 0, -0.995f);
  kqV3 n0, n1;
  kq_V3_Cross(&n0, &e2, &e1);
  kq_V3_Cross(&n1, &zero, &e1);
  struct Case {
    int crossings;
    float normal_z;
  };
  // Ending above the line: no crossing keeps the side of the start, one
  // crossing the other side, two the start's side again.
  const Case cases[] = {{0, 1}, {1, -1}, {2, 1}};
  for (const Case& c : cases) {
    kqContactRow record = EmptyRecord();
    ASSERT_EQ(1, EdgesTouchAtEnd(&p1, &e1, &s2, &e2, &ds2, &zero, &n0, &n1, &record, &moving.body,
                                 NULL, c.crossings));
    EXPECT_EQ(1.0f, record.fraction);
    EXPECT_NEAR(c.normal_z, record.normalB.v[2], 1e-6f) << c.crossings;
    // The block form gives the same record, byte for byte.
    kqContactRow block = EmptyRecord();
    const kqEdgeSweep sweep = {&p1, &e1, &s2, e2, ds2, zero, &block, &moving.body, NULL};
    ASSERT_EQ(1, EdgesTouchAtEndBlock(&sweep, &n0, &n1, c.crossings));
    EXPECT_EQ(0, memcmp(&record, &block, sizeof record));
  }
  // A record at 1.0 or earlier is never replaced.
  kqContactRow early = EmptyRecord(1.0f);
  EXPECT_EQ(
      0, EdgesTouchAtEnd(&p1, &e1, &s2, &e2, &ds2, &zero, &n0, &n1, &early, &moving.body, NULL, 0));
  // Lines 0.01 or more apart at the end: nothing.
  const kqV3 ds2_far = V(0, 0, -0.985f);
  kqContactRow apart = EmptyRecord();
  EXPECT_EQ(0, EdgesTouchAtEnd(&p1, &e1, &s2, &e2, &ds2_far, &zero, &n0, &n1, &apart, &moving.body,
                               NULL, 0));
  // The crossing's block form agrees with the plain form.
  const kqV3 fall = V(0, 0, -2);
  kqContactRow plain = EmptyRecord(), block = EmptyRecord();
  const kqEdgeSweep sweep = {&p1, &e1, &s2, e2, fall, zero, &block, &moving.body, NULL};
  ASSERT_EQ(1, SweptEdgeCrossing(&p1, &e1, &s2, &e2, &fall, &zero, &plain, &moving.body, NULL));
  ASSERT_EQ(1, SweptEdgeCrossingBlock(&sweep));
  EXPECT_EQ(0, memcmp(&plain, &block, sizeof plain));
}

TEST(PhysEdgeTests, MissingRecordsAreFailedChecks) {
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  g_fatal = FatalRecord();
  const kqV3 v = V(0, 0, 1), e = V(1, 0, 0);
  kqContactRow record = EmptyRecord();
  EXPECT_EQ(0, SweptCapsuleEdges(0.1f, 0.1f, &v, &e, &v, &e, &v, &v, NULL, NULL, NULL));
  EXPECT_EQ(0, SweptEdgeCrossing(&v, &e, &v, &e, &v, &v, &record, NULL, NULL));
  EXPECT_EQ(0, SweptEdgeCrossingBlock(NULL));
  EXPECT_EQ(0, EdgesTouchAtEndBlock(NULL, &v, &v, 0));
  kqgFatal_error_handler = saved;
  EXPECT_EQ(4, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.reports[0].text.find("SweptCapsuleEdges"));
}

// ---- Against a sampled segment-distance oracle -----------------------------------------------

struct D3 {
  double x, y, z;
};
D3 Dv(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Closest points of segments a + s u and b + t v (s, t in [0,1]).
double SegmentDistance(D3 a, D3 u, D3 b, D3 v, double* s_out, double* t_out) {
  const D3 w = a - b;
  const double uu = Dot(u, u), vv = Dot(v, v), uv = Dot(u, v), uw = Dot(u, w), vw = Dot(v, w);
  const double den = uu * vv - uv * uv;
  double s = den > 1e-14 ? std::clamp((uv * vw - vv * uw) / den, 0.0, 1.0) : 0.0;
  double t = std::clamp((uv * s + vw) / vv, 0.0, 1.0);
  s = std::clamp((uv * t - uw) / uu, 0.0, 1.0);
  t = std::clamp((uv * s + vw) / vv, 0.0, 1.0);
  *s_out = s;
  *t_out = t;
  const D3 d = (a + s * u) - (b + t * v);
  return sqrt(Dot(d, d));
}

double PointSegmentDistance(D3 a, D3 u, D3 p) {
  const double s = std::clamp(Dot(p - a, u) / Dot(u, u), 0.0, 1.0);
  const D3 d = p - (a + s * u);
  return sqrt(Dot(d, d));
}

struct Motion {
  kqV3 p1, e1, s2, e2, ds2, de2;
  double Distance(double t, double* u, double* s) const {
    const D3 S = Dv(s2) + t * Dv(ds2), E = Dv(e2) + t * Dv(de2);
    return SegmentDistance(Dv(p1), Dv(e1), S, E, u, s);
  }
};

// Random capsule pairs in the frame of a turned and moved fixed body,
// against a moving body turned and moved otherwise; the moving edge's end
// points move linearly over the step.
TEST(PhysEdgeTests, CapsulesAgainstTheSampledOracle) {
  std::mt19937 random(43);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, log10(30.0));
  Body fixed(Pose(V(1, 2, 3), 35, V(3, -1, 2)));
  Body moving(Pose(V(-2, 1, 0.5f), -70, V(-4, 0.5f, 1)));
  int interior = 0, reported = 0;
  for (int i = 0; i < 3000; i++) {
    Motion m;
    m.p1 = V(unit(random), unit(random), unit(random));
    m.e1 = V(unit(random), unit(random), unit(random));
    const float r1 = 0.05f + 0.2f * fabsf(unit(random)), r2 = 0.05f + 0.2f * fabsf(unit(random));
    const double speed = pow(10.0, exponent(random));
    const kqV3 dir = V(unit(random), unit(random), unit(random));
    const float dl = sqrtf(dir.v[0] * dir.v[0] + dir.v[1] * dir.v[1] + dir.v[2] * dir.v[2]);
    m.e2 = V(unit(random), unit(random), unit(random));
    m.de2 = V(0.3f * unit(random), 0.3f * unit(random), 0.3f * unit(random));
    for (int k = 0; k < 3; k++) {
      m.ds2.v[k] = (float)(speed * dir.v[k] / dl);
      // Start so that the path passes near the fixed edge's middle.
      m.s2.v[k] = m.p1.v[k] + 0.5f * m.e1.v[k] - 0.5f * m.e2.v[k] -
                  (float)(speed * (0.2 + 0.7 * fabs(unit(random)))) * dir.v[k] / dl +
                  0.3f * unit(random);
    }
    const double R = (double)r1 + r2;
    double u, s;
    if (m.Distance(0.0, &u, &s) < R + 0.02) continue;
    kqContactRow record = EmptyRecord();
    const int32_t result = SweptCapsuleEdges(r1, r2, &m.p1, &m.e1, &m.s2, &m.e2, &m.ds2, &m.de2,
                                             &record, &fixed.body, &moving.body);
    // Oracle: the first sampled time within R, refined by bisection.
    double first = 100.0;
    const int samples = 600;
    for (int j = 1; j <= samples && first > 1.0; j++) {
      if (m.Distance((double)j / samples, &u, &s) <= R) {
        double lo = (double)(j - 1) / samples, hi = (double)j / samples;
        for (int k = 0; k < 40; k++)
          (m.Distance(0.5 * (lo + hi), &u, &s) <= R ? hi : lo) = 0.5 * (lo + hi);
        first = hi;
      }
    }
    const double length = sqrt(Dot(Dv(m.ds2), Dv(m.ds2))) + 1.0;
    const double slack = 2e-4 * length;  // as a distance
    if (first <= 1.0) {
      m.Distance(first, &u, &s);
      if (u > 0.01 && u < 0.99 && s > 0.01 && s < 0.99) {
        interior++;
        ASSERT_EQ(1, result) << i << " missed an interior contact at " << first;
        EXPECT_LE(record.fraction, first + slack / speed + 1e-5) << i;
      }
    }
    if (result != 1) continue;
    reported++;
    const double t = record.fraction > 1.0f ? 1.0 : record.fraction;
    const double d = m.Distance(t, &u, &s);
    // It touches within the tolerance, and nothing overlapped before it.
    EXPECT_LE(d, R + kqgCollision_tolerance + slack) << i;
    EXPECT_GE(d, R - slack) << i;
    // normalA (world) points from the moving edge toward the fixed one.
    const D3 fixed_point = Dv(m.p1) + u * Dv(m.e1);
    const D3 moving_point = Dv(m.s2) + t * Dv(m.ds2) + s * (Dv(m.e2) + t * Dv(m.de2));
    kqV3 normal_fixed;
    kq_V3_MulM33Transposed(&normal_fixed, &record.normalA, &fixed.body.dyn_matrix);
    EXPECT_GT(Dot(Dv(normal_fixed), fixed_point - moving_point), 0.0) << i;
    // pointA on the fixed capsule's surface; pointB the moving capsule's
    // start-pose material point, carried through the two poses.
    const D3 axis_a = Dv(record.pointA) + (double)r1 * Dv(normal_fixed);
    const double on_axis = PointSegmentDistance(Dv(m.p1), Dv(m.e1), axis_a);
    EXPECT_LT(on_axis, 1e-4 * length + 0.0011 * sqrt(Dot(Dv(m.e1), Dv(m.e1)))) << i;
    kqV3 world_b, in_fixed;
    kq_M34_TransformPoint(&world_b, &record.pointB, &moving.body.dyn_matrix);
    kq_M34_InverseTransformPoint(&in_fixed, &world_b, &fixed.body.dyn_matrix);
    const D3 axis_b = Dv(in_fixed) - (double)r2 * Dv(normal_fixed);
    const double on_moving = PointSegmentDistance(Dv(m.s2), Dv(m.e2), axis_b);
    EXPECT_LT(on_moving, 1e-4 * length + 0.0011 * sqrt(Dot(Dv(m.e2), Dv(m.e2)))) << i;
  }
  EXPECT_GT(interior, 200);
  EXPECT_GT(reported, 200);
}

// Bare edges against the world: every crossing of the two segments inside
// the step is found at the oracle's time, the record's points are the
// crossing's, and the normal points from the world toward the moving body.
TEST(PhysEdgeTests, EdgeCrossingsAgainstTheSampledOracle) {
  std::mt19937 random(47);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  Body moving(Pose(V(0.3f, 1, -2), 50, V(2, 2, -1)));
  int crossings = 0;
  for (int i = 0; i < 1500; i++) {
    Motion m;
    m.p1 = V(unit(random), unit(random), unit(random));
    m.e1 = V(unit(random), unit(random), unit(random));
    m.e2 = V(unit(random), unit(random), unit(random));
    m.de2 = V(0.2f * unit(random), 0.2f * unit(random), 0.2f * unit(random));
    const double speed = pow(10.0, exponent(random));
    const kqV3 dir = V(unit(random), unit(random), unit(random));
    const float dl = sqrtf(dir.v[0] * dir.v[0] + dir.v[1] * dir.v[1] + dir.v[2] * dir.v[2]);
    for (int k = 0; k < 3; k++) {
      m.ds2.v[k] = (float)(speed * dir.v[k] / dl);
      m.s2.v[k] = m.p1.v[k] + 0.5f * m.e1.v[k] - 0.5f * m.e2.v[k] -
                  (float)(speed * (0.1 + 0.8 * fabs(unit(random)))) * dir.v[k] / dl +
                  0.1f * unit(random);
    }
    double u, s;
    if (m.Distance(0.0, &u, &s) < 0.02) continue;
    kqContactRow record = EmptyRecord();
    const int32_t result =
        SweptEdgeCrossing(&m.p1, &m.e1, &m.s2, &m.e2, &m.ds2, &m.de2, &record, &moving.body, NULL);
    // Oracle: the minimum of the sampled distance, refined, when it is 0.
    const int samples = 400;
    double best = 1e9, best_t = -1;
    for (int j = 0; j <= samples; j++) {
      const double d = m.Distance((double)j / samples, &u, &s);
      if (d < best) best = d, best_t = (double)j / samples;
    }
    double lo = std::max(0.0, best_t - 1.0 / samples), hi = std::min(1.0, best_t + 1.0 / samples);
    for (int k = 0; k < 60; k++) {
      const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
      (m.Distance(a, &u, &s) < m.Distance(b, &u, &s) ? hi : lo) =
          (m.Distance(a, &u, &s) < m.Distance(b, &u, &s) ? b : a);
    }
    const double t_min = 0.5 * (lo + hi);
    const double d_min = m.Distance(t_min, &u, &s);
    const double length = sqrt(Dot(Dv(m.ds2), Dv(m.ds2))) + 1.0;
    if (d_min < 1e-7 && u > 0.01 && u < 0.99 && s > 0.01 && s < 0.99 && t_min > 0.01 &&
        t_min < 0.99) {
      crossings++;
      ASSERT_EQ(1, result) << i << " missed a crossing at " << t_min;
      EXPECT_LE(record.fraction, t_min + 1e-4 * length / speed + 1e-5) << i;
    }
    if (result != 1) continue;
    const double t = std::min(1.0, (double)record.fraction);
    EXPECT_LE(m.Distance(t, &u, &s), kqgCollision_tolerance + 1e-4 * length) << i;
    // pointB lies on the fixed edge; pointA, taken back to world, on the
    // moving edge's start position.
    EXPECT_LT(PointSegmentDistance(Dv(m.p1), Dv(m.e1), Dv(record.pointB)), 1e-4 * length) << i;
    kqV3 world_a;
    kq_M34_TransformPoint(&world_a, &record.pointA, &moving.body.dyn_matrix);
    EXPECT_LT(PointSegmentDistance(Dv(m.s2), Dv(m.e2), Dv(world_a)), 1e-4 * length) << i;
    // normalB (world) points from the fixed edge toward where the moving
    // edge came from; normalA is the same in the moving body's frame.
    if (record.fraction < 1.0f && t > 0.05) {
      m.Distance(t - 0.02, &u, &s);
      const D3 from = Dv(m.s2) + (t - 0.02) * Dv(m.ds2) + s * (Dv(m.e2) + (t - 0.02) * Dv(m.de2));
      const D3 to = Dv(m.p1) + u * Dv(m.e1);
      EXPECT_GT(Dot(Dv(record.normalB), from - to), 0.0) << i;
    }
    kqV3 back;
    kq_V3_MulM33(&back, &record.normalA, &moving.body.dyn_matrix);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(record.normalB.v[k], back.v[k], 1e-5f) << i;
  }
  EXPECT_GT(crossings, 100);
}

}  // namespace

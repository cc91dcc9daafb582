// Swept point and sphere tests: the edge cases as tables, then point and
// sphere against triangles checked against oracles in doubles.
#include "kq_PhysSweeps.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>

#include "kq_Debug.h"
#include "kq_PhysGlobals.h"
#include "kq_TestSupport.h"

namespace {

// Pins the swept point and sphere tests in two stages: tables of hand-worked cases on one simple
// triangle or edge, then random triangles checked against oracles computed in doubles. A time is a
// fraction of the motion from 0 to 1, and 100 stands for no hit. The oracles work from the same
// rounded floats that the tested function received, so they judge its arithmetic and not the
// rounding of its input. Most table loops fill the outputs with marker values first, which shows
// whether a call wrote them. One test replaces the global fatal error handler and puts it back
// before it checks what was recorded.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// The triangle (0,0,0), (1,0,0), (0,1,0) in the plane z = 0, normal +z.
kqFace UnitFace(uint32_t flags = 0) {
  kqFace f = {};
  f.flags = flags;
  // The plane is the set of points whose dot product with the normal equals d, the same convention
  // MakeFace uses. This one passes through the origin, so d is 0.
  f.plane = kqPlane{0, 0, 1, 0};
  f.v[0] = V(0, 0, 0);
  f.v[1] = V(1, 0, 0);
  f.v[2] = V(0, 1, 0);
  return f;
}

kqForm Sphere(float r) {
  kqForm s = {};
  s.type = KQ_FORM_SPHERE;
  // The square is stored beside the radius and has to be set with it.
  s.sphere.radius = r;
  s.sphere.radius2 = r * r;
  return s;
}

// A power of two, so the table's halves and quarters of it are exact. A start at 2^-23 moving by
// -2^-22 crosses at exactly 0.5. The row below the limit has the same ratio, 2^-24 over 2^-23, so
// only the size of its motion makes it a miss.
constexpr float kTwoPowMinus22 = 2.3841858e-07f;

TEST(PhysSweeps, PointAgainstFace) {
  struct Case {
    const char* what;
    kqV3 p, m;
    uint32_t flags;
    float time;  // 100 for no hit
    float normal_z;
  };
  // The expected time is the start height over the fall: from 1, moving -2, gives 0.5. A motion
  // that stops just short of the plane still counts, at time 1: 0.5 - 0.495 leaves 0.005 and hits,
  // while 0.5 - 0.48 leaves 0.02 and misses. A hit from behind on a double-sided face turns the
  // normal round to face the start.
  const Case cases[] = {
      {"crossing the plane", V(0.2f, 0.2f, 1), V(0, 0, -2), 0, 0.5f, 1},
      {"ends 0.005 in front: reaches at 1", V(0.2f, 0.2f, 0.5f), V(0, 0, -0.495f), 0, 1.0f, 1},
      {"ends 0.02 in front: no hit", V(0.2f, 0.2f, 0.5f), V(0, 0, -0.48f), 0, 100, 0},
      {"from behind, single-sided", V(0.2f, 0.2f, -0.5f), V(0, 0, 1), 0, 100, 0},
      {"from behind, double-sided", V(0.2f, 0.2f, -0.5f), V(0, 0, 1), KQ_FACE_DOUBLE_SIDED, 0.5f,
       -1},
      {"starts behind moving back", V(0.2f, 0.2f, -0.5f), V(0, 0, -1), 0, 100, 0},
      {"parallel to the plane", V(0.2f, 0.2f, 0.001f), V(1, 0, -1e-8f), 0, 100, 0},
      {"|k| exactly 2^-22 is tested", V(0.2f, 0.2f, kTwoPowMinus22 / 2), V(0, 0, -kTwoPowMinus22),
       0, 0.5f, 1},
      {"|k| below 2^-22", V(0.2f, 0.2f, kTwoPowMinus22 / 4), V(0, 0, -kTwoPowMinus22 / 2), 0, 100,
       0},
      {"on the hypotenuse", V(0.5f, 0.5f, 1), V(0, 0, -2), 0, 0.5f, 1},
      {"on a vertex", V(1, 0, 1), V(0, 0, -2), 0, 0.5f, 1},
      {"just outside, within the 0.0001 slack", V(-0.00005f, 0.5f, 1), V(0, 0, -2), 0, 0.5f, 1},
      {"outside the slack", V(-0.0002f, 0.5f, 1), V(0, 0, -2), 0, 100, 0},
      {"beyond the hypotenuse", V(0.6f, 0.6f, 1), V(0, 0, -2), 0, 100, 0},
      {"NaN start", V(NAN, 0.2f, 1), V(0, 0, -2), 0, 100, 0},
      {"infinite motion", V(0.2f, 0.2f, 1), V(0, 0, -INFINITY), 0, 100, 0},
  };
  for (const Case& c : cases) {
    const kqFace face = UnitFace(c.flags);
    // No case yields 7, so a 7 left over means the output was not written. The time starts at -1
    // for the same reason: a miss has to write 100.
    kqV3 normal = V(7, 7, 7), hit = V(7, 7, 7);
    float time = -1;
    SweepPointAtFace(&face, &c.p, &c.m, &normal, &time, &hit);
    EXPECT_FLOAT_EQ(c.time, time) << c.what;
    if (c.time <= 1.0f) {
      EXPECT_EQ(c.normal_z, normal.v[2]) << c.what;
      EXPECT_NEAR(c.p.v[0] + c.time * c.m.v[0], hit.v[0], 1e-6f) << c.what;
      EXPECT_NEAR(c.p.v[2] + c.time * c.m.v[2], hit.v[2], 1e-6f) << c.what;
    } else {
      EXPECT_EQ(7.0f, hit.v[0]) << c.what << ": a miss writes only the time";
    }
  }
  // A triangle of zero area is never hit.
  kqFace flat = UnitFace();
  // The third corner now lies on the x axis with the other two, but the stored plane is still z =
  // 0. The path crosses that plane at 0.5, on the collapsed triangle itself, so the missing area
  // is the only ground for a miss.
  flat.v[2] = V(2, 0, 0);
  const kqV3 p = V(0.5f, 0, 1), m = V(0, 0, -2);
  kqV3 normal, hit;
  float time;
  SweepPointAtFace(&flat, &p, &m, &normal, &time, &hit);
  EXPECT_EQ(100.0f, time);
}

TEST(PhysSweeps, SphereAgainstFace) {
  struct Case {
    const char* what;
    float r;
    kqV3 c0, c1;
    uint32_t flags;
    int32_t result;
    float time;
    float normal_z;
  };
  const float r = 0.5f;
  // The result is not a hit flag: 1 and -1 mean both centres are clear in front or behind, and 0
  // goes with hits and misses alike, so the time has to be read as well. Falling from 2 to 0 with
  // radius 0.5, the centre reaches height 0.5 after 1.5 of 2, which is 0.75. A sphere that already
  // overlaps the plane at the start gets no time here.
  const Case cases[] = {
      {"falling onto the face", r, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0), 0, 0, 0.75f, 1},
      {"both far in front", r, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0.52f), 0, 1, 100, 0},
      {"both far behind", r, V(0.2f, 0.2f, -2), V(0.2f, 0.2f, -0.52f), 0, -1, 100, 0},
      {"overlapping the plane at the start", r, V(0.2f, 0.2f, 0.3f), V(0.2f, 0.2f, 0), 0, 0, 100,
       0},
      {"ends 0.005 beyond r: resting at 1", r, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0.505f), 0, 0, 1.0f,
       1},
      {"never-collide face", r, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0), KQ_FACE_NEVER_COLLIDE, 0, 100,
       0},
      {"from behind, single-sided", r, V(0.2f, 0.2f, -2), V(0.2f, 0.2f, 0), 0, 0, 100, 0},
      {"from behind, double-sided", r, V(0.2f, 0.2f, -2), V(0.2f, 0.2f, 0), KQ_FACE_DOUBLE_SIDED, 0,
       0.75f, -1},
      // No motion along the normal: 0, never 0/0.
      {"resting within the tolerance, sliding", r, V(0.2f, 0.2f, 0.505f), V(0.3f, 0.2f, 0.505f), 0,
       0, 0.0f, 1},
      {"resting exactly at r, sliding", r, V(0.2f, 0.2f, 0.5f), V(0.3f, 0.2f, 0.5f), 0, 0, 0.0f, 1},
      {"foot just outside, within the 0.0001 slack", r, V(-0.00005f, 0.5f, 2),
       V(-0.00005f, 0.5f, 0), 0, 0, 0.75f, 1},
      {"foot outside the slack", r, V(-0.0002f, 0.5f, 2), V(-0.0002f, 0.5f, 0), 0, 0, 100, 0},
      {"radius 0", 0, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0), 0, 0, 100, 0},
      {"negative radius", -1, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0), 0, 0, 100, 0},
      {"NaN radius", NAN, V(0.2f, 0.2f, 2), V(0.2f, 0.2f, 0), 0, 0, 100, 0},
      {"NaN centre", r, V(0.2f, NAN, 2), V(0.2f, 0.2f, 0), 0, 0, 100, 0},
  };
  for (const Case& c : cases) {
    const kqFace face = UnitFace(c.flags);
    kqV3 normal = V(7, 7, 7);
    float time = -1;
    EXPECT_EQ(c.result, SweepSphereAtFace(&face, &c.c0, &c.c1, c.r, &normal, &time)) << c.what;
    EXPECT_FLOAT_EQ(c.time, time) << c.what;
    // For a miss the table's normal is only a filler, so it is not compared.
    if (c.time <= 1.0f) {
      EXPECT_EQ(c.normal_z, normal.v[2]) << c.what;
    }
  }
}

TEST(PhysSweeps, SphereAgainstEdgeAndPoint) {
  const kqV3 P1 = V(0, 0, 0), P2 = V(1, 0, 0);
  const kqForm sphere = Sphere(0.5f);
  struct Case {
    const char* what;
    kqV3 c0, c1;
    int8_t skip1, skip2;
    float time;
    kqV3 point, normal;
  };
  // Normals here run from the sphere's centre to the contact point, so a fall onto the edge gives
  // -z where the face test gives +z. For end P1 the centre stays at x = -0.3 and touches when its
  // height is 0.4, as 0.3 and 0.4 give 0.5. That is 1.6 of the 2 travelled, time 0.8, and the
  // normal is (0.3, 0, -0.4) / 0.5 = (0.6, 0, -0.8).
  const Case cases[] = {
      {"onto the middle of the edge", V(0.5f, 0, 2), V(0.5f, 0, 0), 0, 0, 0.75f, V(0.5f, 0, 0),
       V(0, 0, -1)},
      {"onto end P1", V(-0.3f, 0, 2), V(-0.3f, 0, 0), 0, 0, 0.8f, V(0, 0, 0), V(0.6f, 0, -0.8f)},
      {"end P1 skipped: nothing", V(-0.3f, 0, 2), V(-0.3f, 0, 0), -1, 0, 100, V(0, 0, 0),
       V(0, 0, 0)},
      {"onto end P2", V(1.3f, 0, 2), V(1.3f, 0, 0), 0, 0, 0.8f, V(1, 0, 0), V(-0.6f, 0, -0.8f)},
      {"ends 0.005 outside the surface: resting", V(0.5f, 0, 2), V(0.5f, 0, 0.505f), 0, 0, 1.0f,
       V(0.5f, 0, 0), V(0, 0, -1)},
      {"ends inside r without a crossing", V(0.5f, 0, 0.3f), V(0.6f, 0, 0.3f), 0, 0, 100,
       V(0, 0, 0), V(0, 0, 0)},
      {"motion along the edge, resting at the end", V(0.2f, 0, 0.505f), V(0.7f, 0, 0.505f), 0, 0,
       1.0f, V(0.7f, 0, 0), V(0, 0, -1)},
      {"passing far away", V(0.5f, 3, 2), V(0.5f, 3, 0), 0, 0, 100, V(0, 0, 0), V(0, 0, 0)},
  };
  for (const Case& c : cases) {
    kqV3 point = V(7, 7, 7), normal = V(7, 7, 7);
    float time = -1;
    SweepSphereAtEdge(&P1, &P2, &c.c0, &c.c1, &sphere, &point, &normal, &time, c.skip1, c.skip2);
    EXPECT_NEAR(c.time, time, 1e-5f) << c.what;
    if (c.time <= 1.0f) {
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(c.point.v[i], point.v[i], 1e-5f) << c.what;
        EXPECT_NEAR(c.normal.v[i], normal.v[i], 1e-5f) << c.what;
      }
    }
  }
  // A zero-length edge: no contact, the outputs untouched.
  const kqV3 c0 = V(0, 0, 2), c1 = V(0, 0, 0);
  kqV3 point = V(7, 7, 7), normal = V(7, 7, 7);
  float time = -1;
  // The path runs straight through P1 and would touch a sphere-sized distance from it at 0.75, yet
  // the edge test gives no hit when both ends coincide.
  SweepSphereAtEdge(&P1, &P1, &c0, &c1, &sphere, &point, &normal, &time, 0, 0);
  EXPECT_EQ(100.0f, time);
  EXPECT_EQ(7.0f, point.v[0]);
  EXPECT_EQ(7.0f, normal.v[0]);
  // ... and resting on it leaves the time, giving P1 and P1 - C1.
  const kqV3 zero = V(0, 0, 0), end = V(0, 0, 0.505f);
  time = 5.0f;
  // The normal comes back unscaled in this case, with length 0.505, unlike the unit normals in the
  // table.
  SphereRestsOnEdge(&point, &P1, &P1, &zero, 0.0f, &sphere, &time, &end, &normal);
  EXPECT_EQ(5.0f, time);
  EXPECT_EQ(0.0f, point.v[2]);
  EXPECT_EQ(-0.505f, normal.v[2]);
  // The point test writes nothing without motion or on a miss.
  const kqV3 still = V(0, 0, 0), m = V(0, 0, -2), start = V(0.3f, 0, 2), away = V(3, 0, 2);
  time = 5.0f;
  // Unlike the edge test, which writes 100 on a miss, the point test leaves the time alone, so a
  // caller has to set it beforehand. The 5 must survive both calls: one has no motion, the other
  // passes 3 away from P1 with radius 0.5.
  SweepSphereAtPoint(&still, &start, &P1, &sphere, &time, &point, &normal);
  SweepSphereAtPoint(&m, &away, &P1, &sphere, &time, &point, &normal);
  EXPECT_EQ(5.0f, time);
  SweepSphereAtPoint(&m, &start, &P1, &sphere, &time, &point, &normal);
  EXPECT_NEAR(0.8f, time, 1e-6f);
}

TEST(PhysSweeps, DivisionOverflows) {
  struct Case {
    float num, den;
    int overflows;
  };
  // The question is whether the quotient's magnitude passes FLT_MAX, about 3.4e38: 1e30 / 1e-9 is
  // 1e39 and does, 1e30 / 1e-8 is 1e38 and does not. Zero over zero counts as no overflow, while
  // any other number over zero counts as one.
  const Case cases[] = {
      {1.0f, 0.5f, 0},   {FLT_MAX, 0.5f, 1},    {1.0f, 0.0f, 1},
      {0.0f, 0.0f, 0},   {-FLT_MAX, -0.25f, 1}, {1e30f, 1e-9f, 1},
      {1e30f, 1e-8f, 0}, {FLT_MAX, 1.0f, 0},    {FLT_MAX, 0.99999f, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.overflows, DivisionOverflows(c.num, c.den)) << c.num << " / " << c.den;
}

TEST(PhysSweeps, MissingRecordsAreFailedChecks) {
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  // The record is global and may hold reports from an earlier test, so it is cleared before
  // counting.
  g_fatal = FatalRecord();
  const kqV3 p = V(0, 0, 1), m = V(0, 0, -2);
  kqV3 normal, hit;
  float time = -1;
  SweepPointAtFace(NULL, &p, &m, &normal, &time, &hit);
  EXPECT_EQ(0, SweepSphereAtFace(NULL, &p, &m, 0.5f, &normal, &time));
  SweepSphereAtEdge(&p, &m, &p, &m, NULL, &hit, &normal, &time, 0, 0);
  kqgFatal_error_handler = saved;
  EXPECT_EQ(3, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.reports[0].text.find("SweepPointAtFace"));
  // None of the three failed calls may write the time, so it still has its starting value.
  EXPECT_EQ(-1.0f, time);
}

// ---- Oracles in doubles -----------------------------------------------------------------

struct D3 {
  double x, y, z;
};
// Widening a float to a double is exact, so the oracles lose nothing here.
D3 Dv(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 CrossD(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Distance from p to the triangle abc.
double TriangleDistance(D3 p, D3 a, D3 b, D3 c) {
  const D3 n = CrossD(b - a, c - a);
  const double nn = Dot(n, n);
  // h is the signed height divided by the length of n, because n is not normalised; h * n is then
  // the full step to the plane, and the height is |h| times |n|. With two legs of 2, n has length
  // 4 and nn is 16: a point 3 above gives h = 12 / 16 = 0.75, and 0.75 * 4 = 3.
  const double h = Dot(p - a, n) / nn;
  const D3 q = p - h * n;
  // Inside test by the signs of the sub-areas.
  const double s0 = Dot(CrossD(b - a, q - a), n), s1 = Dot(CrossD(c - b, q - b), n),
               s2 = Dot(CrossD(a - c, q - c), n);
  // A foot exactly on an edge counts as inside. Otherwise the nearest point lies on the outline.
  if (s0 >= 0 && s1 >= 0 && s2 >= 0) return fabs(h) * sqrt(nn);
  double best = 1e300;
  const D3 v[3] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    const D3 e0 = v[i], e = v[(i + 1) % 3] - v[i];
    // The clamp keeps the nearest point on the edge, which covers the corners without a test of
    // their own.
    const double u = std::clamp(Dot(p - e0, e) / Dot(e, e), 0.0, 1.0);
    const D3 d = p - (e0 + u * e);
    best = std::min(best, sqrt(Dot(d, d)));
  }
  return best;
}

kqFace MakeFace(const kqV3& a, const kqV3& b, const kqV3& c) {
  kqFace f = {};
  // Random corners can wind either way and the sphere test approaches from either side, so a
  // single-sided face would drop valid hits.
  f.flags = KQ_FACE_DOUBLE_SIDED;
  const D3 n = CrossD(Dv(b) - Dv(a), Dv(c) - Dv(a));
  const double len = sqrt(Dot(n, n));
  f.plane = kqPlane{(float)(n.x / len), (float)(n.y / len), (float)(n.z / len), 0};
  // d is taken from the normal as already rounded to float, which keeps corner a on the stored
  // plane to within float rounding.
  f.plane.d = f.plane.nx * a.v[0] + f.plane.ny * a.v[1] + f.plane.nz * a.v[2];
  f.v[0] = a;
  f.v[1] = b;
  f.v[2] = c;
  return f;
}

// The sphere against a triangle through its face, edge and corner tests:
// the earliest time of all (100 when none).
float SweepSphereAtTriangle(const kqFace& face, const kqV3& c0, const kqV3& c1, float r) {
  kqV3 normal, point;
  float best = 100.0f, time;
  SweepSphereAtFace(&face, &c0, &c1, r, &normal, &time);
  // The face result is not needed: each test writes 100 when it misses, so the minimum sorts out
  // hits and misses. The edges are tried even after a face hit.
  best = std::min(best, time);
  const kqForm sphere = Sphere(r);
  // Neither end is skipped, so each corner is tested by both edges that share it, which cannot
  // change the minimum.
  for (int i = 0; i < 3; i++) {
    SweepSphereAtEdge(&face.v[i], &face.v[(i + 1) % 3], &c0, &c1, &sphere, &point, &normal, &time,
                      0, 0);
    best = std::min(best, time);
  }
  return best;
}

TEST(PhysSweeps, PointAgainstTriangleOracle) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  int hits = 0;
  for (int i = 0; i < 4000; i++) {
    const kqV3 a = V(unit(random), unit(random), unit(random)),
               b = V(unit(random), unit(random), unit(random)),
               c = V(unit(random), unit(random), unit(random));
    const kqFace face = MakeFace(a, b, c);
    // A target on the plane near the triangle, a start in front of it.
    const double wa = fabs(unit(random)) + 0.05, wb = fabs(unit(random)), wc = unit(random);
    // Dividing by the sum keeps the target in the triangle's plane for any weights. A negative wc
    // puts it outside the triangle, so misses are exercised too.
    const D3 target = (1.0 / (wa + wb + wc)) * (wa * Dv(a) + wb * Dv(b) + wc * Dv(c));
    // The exponent is what is uniform, so speeds from 0.001 to 100 are spread evenly over the
    // powers of ten.
    const double speed = pow(10.0, exponent(random));
    const D3 n = {face.plane.nx, face.plane.ny, face.plane.nz};
    D3 dir = {unit(random), unit(random), unit(random)};
    // Keeps the motion heading into the front of the face and never nearly parallel to it. A dot
    // product of 0.3 has 0.8 * n removed and becomes -0.5.
    if (Dot(dir, n) > -0.1) dir = dir - (Dot(dir, n) + 0.5) * n;
    dir = (1.0 / sqrt(Dot(dir, dir))) * dir;
    // The target is reached between 0.2 and 0.9 of the motion, so the plane crossing falls well
    // within it.
    const double along = speed * (0.2 + 0.7 * fabs(unit(random)));
    const D3 start = target - along * dir;
    const kqV3 p = V((float)start.x, (float)start.y, (float)start.z);
    const kqV3 m = V((float)(speed * dir.x), (float)(speed * dir.y), (float)(speed * dir.z));
    kqV3 normal, hit;
    float time;
    SweepPointAtFace(&face, &p, &m, &normal, &time, &hit);
    // Oracle: the plane crossing and whether it lies in the triangle.
    const D3 pd = Dv(p), md = Dv(m);
    // k is the motion along the normal and s the start's signed distance from the plane, so the
    // height s + t * k is zero at t = -s / k.
    const double k = Dot(md, n), s = Dot(pd, n) - face.plane.d;
    const double t = -s / k;
    const D3 q = pd + t * md;
    const D3 area = CrossD(Dv(b) - Dv(a), Dv(c) - Dv(a));
    const double total = Dot(area, n);
    // The smallest barycentric coordinate of the crossing point.
    const double inside = std::min({Dot(CrossD(Dv(b) - q, Dv(c) - q), n) / total,
                                    Dot(CrossD(Dv(c) - q, Dv(a) - q), n) / total,
                                    Dot(CrossD(Dv(a) - q, Dv(b) - q), n) / total});
    // The check is lenient at the borders: a reported hit has to match the oracle, but a miss only
    // fails when the crossing is clearly inside the triangle, not at the very end of the motion,
    // and the triangle is no sliver.
    if (time <= 1.0f) {
      hits++;
      // The allowance is a distance turned into a time, so it grows as the motion shortens: 0.1 at
      // speed 0.001, about 1.1e-5 at speed 100.
      EXPECT_NEAR(t, time, 1e-4 / speed + 1e-5) << i;
      EXPECT_LT(TriangleDistance(Dv(hit), Dv(a), Dv(b), Dv(c)), 1e-3 * (1.0 + speed)) << i;
      EXPECT_GT(Dot(Dv(normal), n), 0.99) << i;
    } else if (t >= 0 && t <= 0.999 && inside > 1e-3 && fabs(total) > 1e-2) {
      ADD_FAILURE() << i << " missed a crossing at " << t;
    }
  }
  // Guards against a run that passes because almost nothing hit. The limit is loose, as the
  // numbers drawn by the standard distributions can differ between libraries.
  EXPECT_GT(hits, 1000);
}

TEST(PhysSweeps, SphereAgainstTriangleOracle) {
  std::mt19937 random(19);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  int hits = 0;
  for (int i = 0; i < 2000; i++) {
    const kqV3 a = V(unit(random), unit(random), unit(random)),
               b = V(unit(random), unit(random), unit(random)),
               c = V(unit(random), unit(random), unit(random));
    const kqFace face = MakeFace(a, b, c);
    const float r = 0.05f + 0.4f * fabs(unit(random));
    const double speed = pow(10.0, exponent(random));
    // Aim at a point near the triangle from a start clear of it.
    const D3 target =
        (1.0 / 3.0) * (Dv(a) + Dv(b) + Dv(c)) + 0.8 * D3{unit(random), unit(random), unit(random)};
    D3 dir = {unit(random), unit(random), unit(random)};
    dir = (1.0 / sqrt(Dot(dir, dir))) * dir;
    // The target is reached between 0.2 and 1.0 of the motion, though the sphere may touch the
    // triangle earlier.
    const D3 start = target - speed * (0.2 + 0.8 * fabs(unit(random))) * dir;
    const kqV3 c0 = V((float)start.x, (float)start.y, (float)start.z);
    const kqV3 c1 = V((float)(start.x + speed * dir.x), (float)(start.y + speed * dir.y),
                      (float)(start.z + speed * dir.z));
    const D3 s0 = Dv(c0), md = Dv(c1) - Dv(c0);
    auto distance = [&](double t) { return TriangleDistance(s0 + t * md, Dv(a), Dv(b), Dv(c)); };
    // The swept tests look for the moment of first touching, so a start that overlaps, or nearly
    // does, has no time to compare.
    if (distance(0.0) < r + 0.02) continue;
    const float time = SweepSphereAtTriangle(face, c0, c1, r);
    // Oracle: the first sample within r, refined by bisection.
    double first = 100.0;
    // A graze shorter than 1/500 of the motion can fall between two samples. first then stays 100,
    // and only the checks on a reported hit below apply.
    const int samples = 500;
    for (int j = 1; j <= samples; j++) {
      if (distance((double)j / samples) <= r) {
        double lo = (double)(j - 1) / samples, hi = (double)j / samples;
        // hi is always a time in contact and lo a time clear of it: the sample before was clear,
        // and for j = 1 the start was checked above. The conditional picks which of the two moves
        // to the midpoint.
        for (int k = 0; k < 50; k++) (distance(0.5 * (lo + hi)) <= r ? hi : lo) = 0.5 * (lo + hi);
        first = hi;
        break;
      }
    }
    const double length = sqrt(Dot(md, md));
    // For a motion of length 2 this is 2.02e-4 / 2, about 1e-4; for one of 0.001 it is about 0.2.
    const double slack = (2e-4 + 1e-6 * length) / length;  // a distance, as a time
    if (first <= 1.0) {
      ASSERT_LE(time, 1.0f) << i << " tunnelled; first contact at " << first;
      EXPECT_NEAR(first, time, slack) << i;
    }
    if (time <= 1.0f) {
      hits++;
      // No false hit, and nothing overlapping before the reported time.
      EXPECT_LE(distance(time), r + kqgCollision_tolerance + 1e-4) << i;
      // With a smaller time, the moment checked would lie before the motion begins.
      if (time > slack) {
        EXPECT_GT(distance(time - slack), r - 1e-4) << i;
      }
    }
  }
  EXPECT_GT(hits, 300);
}

}  // namespace

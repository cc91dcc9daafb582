// Segment casts: tables of cases for boxes, spheres, hulls, rounded hulls
// and the dispatchers, then boxes and hulls against a slab oracle in
// doubles.
#include "kq_PhysCasts.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kq_Debug.h"
#include "kq_PhysAliases.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

namespace {

// Drives the segment and sphere casts with hand-computed cases on a unit cube and a unit sphere,
// then with fixed-seed random segments. BoxHull and SphereForm build the forms, and the table
// tests fill the outputs with 9 and -7 before a call, so an output the cast left alone can be told
// from one it wrote. The random tests need a second source of truth: a direct sweep of the twelve
// edges, or SlabEntry working in doubles. Tests that provoke errors swap global handlers for
// recorders and put them back before checking what was recorded.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// A box form (or a hull of its 6 planes) over arrays it owns.
struct BoxHull {
  // form.poly points into the arrays below, so the form is usable only while this object lives at
  // the same address. A copied BoxHull would still point at the arrays of its source.
  kqForm form = {};
  kqV3 corners[8];
  kqPlane planes[6];
  kqEdge edges[12];

  BoxHull(kqV3 lo, kqV3 hi, int32_t type = KQ_FORM_POLYHEDRON, float rounding = 0.0f) {
    form.type = type;
    form.bounds.min = lo;
    form.bounds.max = hi;
    // The bits of i choose the corner: bit 0 takes x from hi, bit 1 y and bit 2 z. Corner 5 is
    // thus (hi x, lo y, hi z). The indices copied from kqgBox_edges below refer to this numbering.
    for (int i = 0; i < 8; i++)
      corners[i] =
          V(i & 1 ? hi.v[0] : lo.v[0], i & 2 ? hi.v[1] : lo.v[1], i & 4 ? hi.v[2] : lo.v[2]);
    for (int axis = 0; axis < 3; axis++) {
      // A plane holds the points with n.x <= d, its normal pointing out of the box. The low side
      // of an axis reads -x <= -lo, hence the negated d. The normal is filled in by indexing from
      // nx, with ny and nz as the next two floats.
      kqPlane low = {0, 0, 0, -lo.v[axis]}, high = {0, 0, 0, hi.v[axis]};
      (&low.nx)[axis] = -1.0f;
      (&high.nx)[axis] = 1.0f;
      // The planes go minimum x, maximum x, minimum y and so on. The hull cast answers with the
      // plane's index plus 1, so this order is what makes the minimum x plane code 1 and the
      // maximum z plane code 6 in the tables.
      planes[2 * axis] = low;
      planes[2 * axis + 1] = high;
    }
    for (int i = 0; i < 12; i++) {
      edges[i][0] = kqgBox_edges[i][0];
      edges[i][1] = kqgBox_edges[i][1];
    }
    form.poly.vertex_count = 8;
    form.poly.edge_count = 12;
    form.poly.face_count = 6;
    form.poly.vertices = corners;
    form.poly.edges = edges;
    form.poly.faces = planes;
    form.poly.rounding = rounding;
  }
};

BoxHull UnitCube(int32_t type = KQ_FORM_POLYHEDRON, float rounding = 0.0f) {
  // The result is built straight in the caller's variable. That matters because the form inside
  // points at its own object's arrays.
  return BoxHull(V(0, 0, 0), V(1, 1, 1), type, rounding);
}

// radius2 has to agree with radius, so both are set here from r. The bounds stay zero.
kqForm SphereForm(kqV3 centre, float r) {
  kqForm s = {};
  s.type = KQ_FORM_SPHERE;
  s.sphere.radius = r;
  s.sphere.centre = centre;
  s.sphere.radius2 = r * r;
  return s;
}

// Compares each component by itself with an absolute tolerance. A tolerance of 0 asks for equal
// values, and a NaN component fails.
void ExpectV3(const kqV3& want, const kqV3& got, float tolerance, const char* what) {
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(want.v[i], got.v[i], tolerance) << what << " [" << i << "]";
}

// ---- Boxes ------------------------------------------------------------------------------

TEST(PhysCasts, BoxCases) {
  const kqBBox box = {V(0, 0, 0), V(1, 1, 1)};
  const float s = 0.70710677f;
  struct Case {
    const char* what;
    kqV3 p0, p1;
    // The two variants differ where the end point stops just short of the box: the plain cast
    // answers 0 and the one with a normal 512.
    int32_t code, code_with_normal;
    float time;
    kqV3 hit, normal;
  };
  // Normals point into the box. For the first row the motion is 4 long and x = 0 lies 2 ahead, so
  // the time is 2/4; in the maximum z row it is (3 - 1)/3. A path through a corner meets three
  // faces at once and the x face is the one reported. A resting hit is the nearest point of the
  // box, not the end point: (1.004, 1.004) gives (1, 1).
  const Case cases[] = {
      {"minimum x face", V(-2, 0.5f, 0.5f), V(2, 0.5f, 0.5f), 5, 5, 0.5f, V(0, 0.5f, 0.5f),
       V(1, 0, 0)},
      {"maximum x face", V(2, 0.5f, 0.5f), V(-2, 0.5f, 0.5f), 1, 1, 0.25f, V(1, 0.5f, 0.5f),
       V(-1, 0, 0)},
      {"minimum y face", V(0.5f, -1, 0.5f), V(0.5f, 1, 0.5f), 6, 6, 0.5f, V(0.5f, 0, 0.5f),
       V(0, 1, 0)},
      {"maximum z face", V(0.5f, 0.5f, 3), V(0.5f, 0.5f, 0), 3, 3, 2.0f / 3.0f, V(0.5f, 0.5f, 1),
       V(0, 0, -1)},
      {"starts inside", V(0.5f, 0.5f, 0.5f), V(2, 0.5f, 0.5f), -1, -1, -7, V(0.5f, 0.5f, 0.5f),
       V(0, 0, 1)},
      {"starts on a face: inside", V(0, 0.5f, 0.5f), V(-1, 0.5f, 0.5f), -1, -1, -7,
       V(0, 0.5f, 0.5f), V(0, 0, 1)},
      {"ends 0.005 short of a face: resting", V(-2, 0.5f, 0.5f), V(-0.005f, 0.5f, 0.5f), 0, 512,
       1.0f, V(0, 0.5f, 0.5f), V(1, 0, 0)},
      {"ends 0.02 short", V(-2, 0.5f, 0.5f), V(-0.02f, 0.5f, 0.5f), 0, 0, -7, V(0, 0, 0),
       V(0, 0, 0)},
      {"ends near an edge: resting, diagonal", V(3, 3, 0.5f), V(1.004f, 1.004f, 0.5f), 0, 512, 1.0f,
       V(1, 1, 0.5f), V(-s, -s, 0)},
      {"parallel to a slab while outside", V(-1, 2, 0.5f), V(2, 2, 0.5f), 0, 0, -7, V(0, 0, 0),
       V(0, 0, 0)},
      {"through a corner", V(-1, -1, -1), V(2, 2, 2), 5, 5, 1.0f / 3.0f, V(0, 0, 0), V(1, 0, 0)},
      {"passes beside the box", V(-2, 1.5f, 0.5f), V(2, 1.5f, 0.5f), 0, 0, -7, V(0, 0, 0),
       V(0, 0, 0)},
      {"moving away", V(-1, 0.5f, 0.5f), V(-3, 0.5f, 0.5f), 0, 0, -7, V(0, 0, 0), V(0, 0, 0)},
      {"NaN start", V(NAN, 0.5f, 0.5f), V(2, 0.5f, 0.5f), 0, 0, 100, V(0, 0, 0), V(0, 0, 0)},
  };
  for (const Case& c : cases) {
    // Each row runs through both variants, the plain one first, so they are held to the same hit
    // point and time wherever both report contact.
    for (int with_normal = 0; with_normal < 2; with_normal++) {
      kqV3 hit = V(9, 9, 9), normal = V(9, 9, 9);
      float time = -7;
      const int32_t code =
          with_normal ? CastSegmentAtBoxWithNormal(&c.p0, &c.p1, &box, &hit, &normal, &time)
                      : CastSegmentAtBox(&c.p0, &c.p1, &box, &hit, &time);
      const int32_t want = with_normal ? c.code_with_normal : c.code;
      ASSERT_EQ(want, code) << c.what << " normal variant " << with_normal;
      if (code != 0) {
        ExpectV3(c.hit, hit, 1e-6f, c.what);
        if (with_normal) ExpectV3(c.normal, normal, 1e-6f, c.what);
      }
      // For a miss the time must still be -7, even in the resting rows, whose 1.0 applies to the
      // normal variant alone. The NaN row is the exception: its 100 is the value the cast must
      // write. After a start inside, the time is not compared.
      if (code != -1) {
        EXPECT_NEAR(code == 0 && c.time != 100 ? -7.0f : c.time, time, 1e-6f) << c.what;
      }
    }
  }
}

// Wherever the plain cast misses, the normal variant reports nothing or a
// resting contact with a unit normal into the box, also for end points
// inside the box (the nearest face).
TEST(PhysCasts, BoxRestingNormalsAreUnit) {
  const kqBBox box = {V(0, 0, 0), V(1, 1, 1)};
  std::mt19937 random(23);
  // The end points reach 0.02 past the faces, which yields ends inside the box, ends close enough
  // to rest and ends too far away. The starts all lie at z = -1, below the box.
  std::uniform_real_distribution<float> coordinate(-0.02f, 1.02f);
  int resting = 0;
  for (int i = 0; i < 20000; i++) {
    const kqV3 p0 = V(coordinate(random) * 3 - 1, coordinate(random) * 3 - 1, -1);
    const kqV3 p1 = V(coordinate(random), coordinate(random), coordinate(random));
    kqV3 hit, normal = V(0, 0, 0);
    float time;
    const int32_t code = CastSegmentAtBoxWithNormal(&p0, &p1, &box, &hit, &normal, &time);
    // Real entries, starts inside and plain misses are not the subject here and are passed over.
    if (code != KQ_CAST_RESTING) continue;
    resting++;
    const float length =
        sqrtf(normal.v[0] * normal.v[0] + normal.v[1] * normal.v[1] + normal.v[2] * normal.v[2]);
    EXPECT_NEAR(1.0f, length, 1e-6f) << i;
    EXPECT_EQ(1.0f, time);
  }
  // Guards against an empty test: without enough resting contacts the checks above would pass
  // having compared almost nothing.
  EXPECT_GT(resting, 100);
}

// ---- Spheres ----------------------------------------------------------------------------

TEST(PhysCasts, SphereCases) {
  const kqForm sphere = SphereForm(V(0, 0, 0), 1.0f);
  struct Case {
    const char* what;
    kqV3 p0, p1;
    int32_t code, code_with_normal;
    float time;
    kqV3 hit, normal;
  };
  // The first row moves 4 along x and meets x = -1 after 2, so its time is 0.5. Resting has code 2
  // here, where boxes and hulls use 512. For a start inside, the time, hit and normal all stay as
  // the caller left them, unlike the box cast, which hands back the start point.
  const Case cases[] = {
      {"entry", V(-3, 0, 0), V(1, 0, 0), 1, 1, 0.5f, V(-1, 0, 0), V(1, 0, 0)},
      {"starts inside", V(0.5f, 0, 0), V(3, 0, 0), -1, -1, -7, V(9, 9, 9), V(9, 9, 9)},
      // The sphere point facing p1, not the far side.
      {"ends 0.005 outside: resting", V(-3, 0, 0), V(-1.005f, 0, 0), 0, 2, 1.0f, V(-1, 0, 0),
       V(1, 0, 0)},
      {"ends 0.02 outside", V(-3, 0, 0), V(-1.02f, 0, 0), 0, 0, -7, V(9, 9, 9), V(9, 9, 9)},
      {"zero-length segment", V(-3, 0, 0), V(-3, 0, 0), 0, 0, -7, V(9, 9, 9), V(9, 9, 9)},
      {"passes beside", V(-3, 1.5f, 0), V(3, 1.5f, 0), 0, 0, -7, V(9, 9, 9), V(9, 9, 9)},
      {"NaN end", V(-3, 0, 0), V(NAN, 0, 0), 0, 0, 100, V(9, 9, 9), V(9, 9, 9)},
  };
  for (const Case& c : cases) {
    for (int with_normal = 0; with_normal < 2; with_normal++) {
      kqV3 hit = V(9, 9, 9), normal = V(9, 9, 9);
      float time = -7;
      const int32_t code =
          with_normal ? CastSegmentAtSphereWithNormal(&c.p0, &c.p1, &sphere, &hit, &normal, &time)
                      : CastSegmentAtSphere(&c.p0, &c.p1, &sphere, &hit, &normal, &time);
      // An assertion, not an expectation: with a wrong code the comparisons below would only add
      // noise, so the test ends here.
      ASSERT_EQ(with_normal ? c.code_with_normal : c.code, code) << c.what;
      // A miss may still write the line's entry time (tested below).
      if (code != 0) {
        EXPECT_NEAR(c.time, time, 1e-6f) << c.what;
      }
      // A miss must leave hit and normal untouched in both variants; the plain sphere cast also
      // delivers a normal.
      ExpectV3(code == 0 ? V(9, 9, 9) : c.hit, hit, 1e-6f, c.what);
      ExpectV3(code == 0 ? V(9, 9, 9) : c.normal, normal, 1e-6f, c.what);
    }
  }
  // The line's entry time is written even when it lies past the end.
  const kqV3 p0 = V(-5, 0, 0), p1 = V(-3, 0, 0);
  kqV3 hit, normal;
  float time = -7;
  EXPECT_EQ(0, CastSegmentAtSphere(&p0, &p1, &sphere, &hit, NULL, &time));
  // The motion is 2 long and the surface at x = -1 lies 4 ahead of the start, giving 4/2 = 2. A
  // caller must therefore go by the returned code and not by the time. The call also shows that
  // the normal may be NULL.
  EXPECT_NEAR(2.0f, time, 1e-6f);
  const kqForm none = SphereForm(V(0, 0, 0), 0.0f);
  EXPECT_EQ(0, CastSegmentAtSphereWithNormal(&p0, &p1, &none, &hit, &normal, &time));
}

// ---- Hulls ------------------------------------------------------------------------------

TEST(PhysCasts, HullCases) {
  BoxHull cube = UnitCube();
  const float s = 0.70710677f;
  struct Case {
    const char* what;
    kqV3 p0, p1;
    float growth;
    int32_t code, code_with_normal;
    float time;
    kqV3 hit, normal;
  };
  // Growth moves the planes outwards: from x = -1 over a length of 3, the plane x = 0 is met at
  // 1/3 and, grown to x = -0.1, at 0.9/3. In the row that leaves before it enters, x <= 1 is left
  // at 2/4.5 while y <= 1 is entered only at 2.5/4.5. A resting hit is the end point itself, not
  // its projection onto the face.
  const Case cases[] = {
      {"minimum x plane", V(-1, 0.5f, 0.5f), V(2, 0.5f, 0.5f), 0, 1, 1, 1.0f / 3.0f,
       V(0, 0.5f, 0.5f), V(1, 0, 0)},
      {"grown by 0.1", V(-1, 0.5f, 0.5f), V(2, 0.5f, 0.5f), 0.1f, 1, 1, 0.3f, V(-0.1f, 0.5f, 0.5f),
       V(1, 0, 0)},
      {"maximum z plane", V(0.5f, 0.5f, 2), V(0.5f, 0.5f, 0), 0, 6, 6, 0.5f, V(0.5f, 0.5f, 1),
       V(0, 0, -1)},
      {"starts inside", V(0.5f, 0.5f, 0.5f), V(2, 2, 2), 0, -1, -1, 0, V(9, 9, 9), V(1, 0, 0)},
      {"entry after the end: 0 at once", V(-3, 0.5f, 0.5f), V(-1, 0.5f, 0.5f), 0, 0, 0, 2.0f,
       V(9, 9, 9), V(9, 9, 9)},
      // Sliding past a face along its plane's parallel: no phantom wall.
      {"parallel and outside a plane", V(-1, 2, 0.5f), V(2, 2, 0.5f), 0, 0, 0, 2.0f, V(9, 9, 9),
       V(9, 9, 9)},
      {"ends 0.005 outside a face: resting", V(-1, 0.5f, 0.5f), V(-0.005f, 0.5f, 0.5f), 0, 0, 512,
       1.0f, V(-0.005f, 0.5f, 0.5f), V(1, 0, 0)},
      {"ends near an edge: resting, the normals summed", V(-1, -1, 0.5f), V(-0.004f, -0.004f, 0.5f),
       0, 0, 512, 1.0f, V(-0.004f, -0.004f, 0.5f), V(s, s, 0)},
      {"ends 0.02 outside", V(-1, 0.5f, 0.5f), V(-0.02f, 0.5f, 0.5f), 0, 0, 0, 2.0f, V(9, 9, 9),
       V(9, 9, 9)},
      {"leaves before it enters", V(-1, 3.5f, 0.5f), V(3.5f, -1, 0.5f), 0, 0, 0, 2.0f, V(9, 9, 9),
       V(9, 9, 9)},
      {"NaN growth", V(-1, 0.5f, 0.5f), V(2, 0.5f, 0.5f), NAN, 0, 1, 100, V(9, 9, 9), V(9, 9, 9)},
  };
  for (const Case& c : cases) {
    kqV3 hit = V(9, 9, 9), normal = V(9, 9, 9);
    float time = -7;
    const int32_t code = CastSegmentAtHull(&c.p0, &c.p1, &cube.form, &hit, c.growth, &time);
    ASSERT_EQ(c.code, code) << c.what;
    // A hull miss writes 2.0, a time past the end of the segment, where the box cast writes
    // nothing. It is not the line's entry time: the row from x = -3 to -1 would enter at 1.5 and
    // still gives 2.0. The resting rows count as misses for this plain variant.
    EXPECT_NEAR(c.time == 1.0f && code == 0 ? 2.0f : c.time, time, 1e-6f) << c.what;
    if (code > 0) ExpectV3(c.hit, hit, 1e-6f, c.what);
    // The normal variant takes no growth, so only ungrown rows go on. NaN also compares unequal to
    // 0 and is left out with them.
    if (c.growth != 0.0f) continue;
    hit = V(9, 9, 9);
    time = -7;
    ASSERT_EQ(c.code_with_normal,
              CastSegmentAtHullWithNormal(&c.p0, &c.p1, &cube.form, &hit, &normal, &time))
        << c.what;
    if (c.code_with_normal != 0) {
      ExpectV3(c.normal, normal, 1e-6f, c.what);
      // For a start inside, a normal is expected but the hit point is not looked at.
      if (c.code_with_normal != -1) ExpectV3(c.hit, hit, 1e-6f, c.what);
    }
  }
}

TEST(PhysCasts, HullProximityAndFailedHulls) {
  BoxHull cube = UnitCube();
  kqV3 normal = V(9, 9, 9), point = V(9, 9, 9);
  // Inside every plane: the nearest plane's normal, pointing into the form.
  const kqV3 inside = V(0.5f, 0.5f, 0.995f);
  // The point lies 0.005 below the plane z = 1 and at least 0.5 from the other planes, so z wins
  // and its outward normal comes back negated. The point is handed back unchanged, hence the zero
  // tolerance.
  EXPECT_EQ(512, HullProximity(&normal, &cube.form, &inside, 0.01f, &point));
  ExpectV3(V(0, 0, -1), normal, 0.0f, "nearest plane");
  ExpectV3(inside, point, 0.0f, "point out");
  const kqV3 beyond = V(0.5f, 0.5f, 1.02f);
  normal = V(9, 9, 9);
  // At z = 1.02 the point is 0.02 outside, more than the 0.01 allowed. The answer is 0 and the
  // normal keeps its 9.
  EXPECT_EQ(0, HullProximity(&normal, &cube.form, &beyond, 0.01f, &point));
  EXPECT_EQ(9.0f, normal.v[0]);
  // A failed hull (no faces) is missed, never entered from inside.
  BoxHull empty = UnitCube();
  // With no planes, nothing can put the start outside, so a bare loop over the faces would call it
  // inside. The casts and the proximity test must all answer 0 instead.
  empty.form.poly.face_count = 0;
  const kqV3 p0 = V(0.5f, 0.5f, 0.5f), p1 = V(0.6f, 0.5f, 0.5f);
  kqV3 hit;
  float time;
  EXPECT_EQ(0, CastSegmentAtHull(&p0, &p1, &empty.form, &hit, 0.0f, &time));
  EXPECT_EQ(0, CastSegmentAtHullWithNormal(&p0, &p1, &empty.form, &hit, &normal, &time));
  EXPECT_EQ(0, HullProximity(&normal, &empty.form, &p0, 0.01f, &point));
  // With the edge tests off, the vertex classes may be NULL.
  EXPECT_EQ(
      0, CastSphereAtRoundedHull(0.1f, 0.1f, &p0, &p1, &empty.form, &hit, &normal, &time, 0, NULL));
  // More planes than a cast holds: a failed check and a miss.
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  // The record is a global shared between tests, so it is emptied before the count is taken.
  g_fatal = FatalRecord();
  // All 513 planes are x <= 1, and the start satisfies them. An answer of 0 rather than -1 thus
  // shows that the cast gave up on the count and did not work through the planes. The vector must
  // outlive the cast, as the form only points at it.
  std::vector<kqPlane> many(513, kqPlane{1, 0, 0, 1});
  BoxHull big = UnitCube();
  big.form.poly.face_count = 513;
  big.form.poly.faces = many.data();
  EXPECT_EQ(0, CastSegmentAtHull(&p0, &p1, &big.form, &hit, 0.0f, &time));
  // RecordFatal returns, so the cast carries on to its answer. The old handler goes back at once
  // to keep later reports out of the record.
  kqgFatal_error_handler = saved;
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.text.find("513"));
}

// ---- Rounded hulls --------------------------------------------------------------------------

TEST(PhysCasts, SphereAgainstRoundedHull) {
  BoxHull rounded = UnitCube(KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
  // Two classes that share no bit leave an edge open to testing, so all zeros open all twelve
  // edges.
  const uint8_t open[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    kqV3 p0, p1;
    int edge_tests;
    int32_t code;
    float time;
    kqV3 hit, normal;
  };
  const float s = 0.70710677f;
  // On the diagonal the distance from the edge is sqrt(2) * (1 - 0.9t). Setting it to 0.3 gives t
  // = (1 - 0.2121)/0.9, about 0.875.
  const float capsule_t = (1.0f - 0.3f * s) / 0.9f;  // distance 0.3 from the edge x = y = 0
  // The lengths 0.1 and 0.2 add up, so the core's planes move out by 0.3: from x = -1 the plane x
  // = -0.3 is met at 0.7/2 = 0.35, while the hit is reported at x = -0.1. Normals point out of the
  // hull here, against the other casts. The time of a hit can exceed 1: an end at -0.305, just
  // short of the plane, gives 0.7/0.695. On the diagonal the planes are met at (-0.3, -0.3),
  // beside the faces, so only an edge capsule can answer.
  const Case cases[] = {
      {"onto the minimum x face", V(-1, 0.5f, 0.5f), V(1, 0.5f, 0.5f), 0, 1, 0.35f,
       V(-0.1f, 0.5f, 0.5f), V(-1, 0, 0)},
      {"starts inside the core", V(0.5f, 0.5f, 0.5f), V(2, 0.5f, 0.5f), 0, -1, 0.0f, V(9, 9, 9),
       V(9, 9, 9)},
      {"starts inside the core, edge tests", V(0.5f, 0.5f, 0.5f), V(0.6f, 0.5f, 0.5f), 1, -1, 0.0f,
       V(9, 9, 9), V(9, 9, 9)},
      {"starts between core and grown planes", V(-0.1f, 0.5f, 0.5f), V(0.5f, 0.5f, 0.5f), 0, 0,
       2.0f, V(9, 9, 9), V(9, 9, 9)},
      {"towards an edge, no edge tests", V(-1, -1, 0.5f), V(-0.1f, -0.1f, 0.5f), 0, 0, 2.0f,
       V(9, 9, 9), V(9, 9, 9)},
      {"towards an edge: its capsule", V(-1, -1, 0.5f), V(-0.1f, -0.1f, 0.5f), 1, -2, capsule_t,
       V(-0.1f * s, -0.1f * s, 0.5f), V(-s, -s, 0)},
      {"ends within 0.01 of a grown plane", V(-1, 0.5f, 0.5f), V(-0.305f, 0.5f, 0.5f), 0, 1,
       0.7f / 0.695f, V(-0.1f, 0.5f, 0.5f), V(-1, 0, 0)},
      {"ends short of the grown plane", V(-1, 0.5f, 0.5f), V(-0.4f, 0.5f, 0.5f), 0, 0, 2.0f,
       V(9, 9, 9), V(9, 9, 9)},
      {"parallel to a grown plane, outside it", V(-1, 2, 0.5f), V(2, 2, 0.5f), 1, 0, 2.0f,
       V(9, 9, 9), V(9, 9, 9)},
  };
  for (const Case& c : cases) {
    kqV3 hit = V(9, 9, 9), normal = V(9, 9, 9);
    float time = -7;
    const int32_t code = CastSphereAtRoundedHull(0.1f, 0.2f, &c.p0, &c.p1, &rounded.form, &hit,
                                                 &normal, &time, c.edge_tests, open);
    ASSERT_EQ(c.code, code) << c.what;
    EXPECT_NEAR(c.time, time, 1e-5f) << c.what;
    ExpectV3(c.hit, hit, 1e-4f, c.what);
    ExpectV3(c.normal, normal, 1e-5f, c.what);
  }
  // Edges whose vertex classes share a bit are not tried.
  uint8_t closed[8];
  // Every vertex gets the same bit, which closes all edges. The diagonal that hit a capsule in the
  // table must now miss.
  for (uint8_t& c : closed) c = 1;
  const kqV3 p0 = V(-1, -1, 0.5f), p1 = V(-0.1f, -0.1f, 0.5f);
  kqV3 hit, normal;
  float time;
  EXPECT_EQ(0, CastSphereAtRoundedHull(0.1f, 0.2f, &p0, &p1, &rounded.form, &hit, &normal, &time, 1,
                                       closed));
  // With both lengths 0 the same segment, which stops about 0.14 from the edge, has nothing to
  // touch.
  EXPECT_EQ(0, CastSphereAtRoundedHull(0.0f, 0.0f, &p0, &p1, &rounded.form, &hit, &normal, &time, 1,
                                       open));
}

// The edge capsule kept is the earliest over all edges, checked against
// every edge's own capsule sweep; in list order the first hit is sometimes
// a later one.
TEST(PhysCasts, RoundedHullTakesTheEarliestEdge) {
  BoxHull rounded = UnitCube(KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
  const uint8_t open[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::mt19937 random(29);
  std::uniform_real_distribution<float> coordinate(-1.5f, 2.5f);
  int edge_hits = 0, first_in_list_later = 0;
  for (int i = 0; i < 20000; i++) {
    const kqV3 p0 = V(coordinate(random), coordinate(random), coordinate(random));
    const kqV3 p1 = V(coordinate(random), coordinate(random), coordinate(random));
    kqV3 hit, normal;
    float time = -7;
    const int32_t code =
        CastSphereAtRoundedHull(0.1f, 0.2f, &p0, &p1, &rounded.form, &hit, &normal, &time, 1, open);
    // Only answers from an edge capsule are checked; face hits, starts inside and misses are left
    // out.
    if (code != KQ_CAST_EDGE_CAPSULE) continue;
    edge_hits++;
    // Accepted times are never negative, so -1 can mark that no edge has been hit yet.
    float best = FLT_MAX, first = -1.0f;
    kqV3 motion;
    kq_V3_Sub(&motion, &p1, &p0);
    for (int e = 0; e < 12; e++) {
      kqV3 point, n;
      float t = FLT_MAX;
      // A sweep counts only if it hits within the motion, with t from 0 to 1. The radius is the
      // sum of the two lengths passed to the cast above.
      if (kq_Capsule_IntersectSweep(&p0, &motion, &rounded.corners[rounded.edges[e][0]],
                                    &rounded.corners[rounded.edges[e][1]], 0.3f, &point, &n,
                                    &t) == 1 &&
          t >= 0.0f && t <= 1.0f) {
        if (first < 0.0f) first = t;
        best = std::min(best, t);
      }
    }
    // Compared for equality, without a tolerance: the cast has to reach the very float the direct
    // sweep gives. If no edge was hit, best is still FLT_MAX and the check fails.
    EXPECT_EQ(best, time) << i;
    if (first > best) first_in_list_later++;
  }
  EXPECT_GT(edge_hits, 100);
  // At least one case must have its earliest edge later in the list. Otherwise a cast that stopped
  // at the first edge hit would pass as well.
  EXPECT_GT(first_in_list_later, 0);
}

// ---- Dispatchers ------------------------------------------------------------------------------

struct PhysErrorRecord {
  std::vector<int32_t> codes;
  std::vector<std::string> texts;
};
PhysErrorRecord g_phys_errors;
// Building a std::string from a null pointer is undefined, so null is stored as a readable marker.
void RecordPhysError(int32_t code, const char* text) {
  g_phys_errors.codes.push_back(code);
  g_phys_errors.texts.push_back(text ? text : "(null)");
}

TEST(PhysCasts, DispatchByFormType) {
  // These forms share one geometry and differ in type, so a different code shows which cast was
  // chosen: 5 is the box cast's code for the minimum x face, 1 the hull cast's.
  BoxHull box = UnitCube(KQ_FORM_ALIGNED_CUBOID);
  BoxHull crushable = UnitCube(KQ_FORM_CRUSHABLE_CUBOID);
  BoxHull hull = UnitCube(KQ_FORM_POLYHEDRON);
  BoxHull polygon = UnitCube(KQ_FORM_POLYGON);
  BoxHull wire = UnitCube(KQ_FORM_WIRE_FRAME);
  BoxHull rounded = UnitCube(KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
  // The constructor sets the bounds of the core only; the rounding of 0.1 is added here by hand.
  rounded.form.bounds = kqBBox{V(-0.1f, -0.1f, -0.1f), V(1.1f, 1.1f, 1.1f)};
  // Centred in the cube with radius 0.5, the sphere touches x = 0 on the segment's line and shares
  // the entry time 1/3.
  kqForm sphere = SphereForm(V(0.5f, 0.5f, 0.5f), 0.5f);
  const kqV3 p0 = V(-1, 0.5f, 0.5f), p1 = V(2, 0.5f, 0.5f);
  struct Case {
    const char* what;
    const kqForm* form;
    int32_t code, code_with_normal;
    float time;
    float normal_x;
  };
  // The wire frame is handled but cannot be hit, so its time and normal stay at -7 and 9. The
  // rounded hull is entered at x = -0.1, that is 0.9/3. Its -99 skips the normal variant, which
  // has no entry for that type and is tried further down.
  const Case cases[] = {
      {"AlignedCuboid", &box.form, 5, 5, 1.0f / 3.0f, 1},
      {"CrushableCuboid", &crushable.form, 5, 5, 1.0f / 3.0f, 1},
      {"Polyhedron", &hull.form, 1, 1, 1.0f / 3.0f, 1},
      {"Polygon", &polygon.form, 1, 1, 1.0f / 3.0f, 1},
      {"WireFrame", &wire.form, 0, 0, -7, 9},
      {"Sphere", &sphere, 1, 1, 1.0f / 3.0f, 1},
      // The query's outward normal turned to point into the form.
      {"RoundedPolyhedron", &rounded.form, 1, -99, 0.9f / 3.0f, 1},
  };
  for (const Case& c : cases) {
    kqV3 hit, normal = V(9, 9, 9);
    float time = -7;
    // Mind the argument order: this dispatcher takes time before normal, the one with a normal
    // takes normal before time.
    EXPECT_EQ(c.code, CastSegmentAtForm(&p0, &p1, c.form, &hit, &time, &normal)) << c.what;
    EXPECT_NEAR(c.time, time, 1e-6f) << c.what;
    EXPECT_NEAR(c.normal_x, normal.v[0], 1e-6f) << c.what;
    if (c.code_with_normal == -99) continue;
    normal = V(9, 9, 9);
    time = -7;
    EXPECT_EQ(c.code_with_normal,
              CastSegmentAtFormWithNormal(&p0, &p1, c.form, &hit, &normal, &time))
        << c.what;
    EXPECT_NEAR(c.normal_x, normal.v[0], 1e-6f) << c.what;
  }
  // Types without an entry: physics error 1 with an empty text, answer 0.
  kqPhysErrorHook saved_hook = kqgPhys_error_hook;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgPhys_error_hook = RecordPhysError;
  kqgFatal_error_handler = RecordFatal;
  g_phys_errors = PhysErrorRecord();
  const int32_t unhandled[] = {KQ_FORM_NULL,
                               KQ_FORM_TIC_TAC,
                               KQ_FORM_CUBOID,
                               KQ_FORM_ALIGNED_HALF_SPACE,
                               KQ_FORM_HALF_SPACE,
                               12,
                               -1};
  for (int32_t type : unhandled) {
    kqForm form = {};
    form.type = type;
    kqV3 hit, normal;
    float time;
    EXPECT_EQ(0, CastSegmentAtForm(&p0, &p1, &form, &hit, &time, NULL)) << type;
    EXPECT_EQ(0, CastSegmentAtFormWithNormal(&p0, &p1, &form, &hit, &normal, &time)) << type;
  }
  kqV3 hit, normal;
  float time;
  EXPECT_EQ(0, CastSegmentAtFormWithNormal(&p0, &p1, &rounded.form, &hit, &normal, &time));
  // Both handlers are restored before the assertion below, since a failing ASSERT leaves the test
  // at once and would keep the recorders installed.
  kqgPhys_error_hook = saved_hook;
  kqgFatal_error_handler = saved;
  // Seven types through two dispatchers make 14 errors, and the rounded hull through the normal
  // variant makes the 15th.
  ASSERT_EQ(15u, g_phys_errors.codes.size());
  for (size_t i = 0; i < g_phys_errors.codes.size(); i++) {
    EXPECT_EQ(1, g_phys_errors.codes[i]);
    EXPECT_EQ("", g_phys_errors.texts[i]);
  }
}

// ---- Against a slab oracle in doubles ---------------------------------------------------------

// Entry of the segment into the intersection of the half-spaces n.x <= d:
// -1 when p0 lies inside all, else the entry time in [0,1] or -2 for none;
// plane is the entering plane.
double SlabEntry(const std::vector<kqPlane>& planes, const kqV3& p0, const kqV3& p1, int* plane) {
  // Starting from 0 and 1 limits the overlap of the half-spaces to the segment itself.
  double enter = 0.0, leave = 1.0;
  bool inside = true;
  *plane = -1;
  for (size_t i = 0; i < planes.size(); i++) {
    const kqPlane& p = planes[i];
    const double n0 =
        (double)p.nx * p0.v[0] + (double)p.ny * p0.v[1] + (double)p.nz * p0.v[2] - p.d;
    const double n1 =
        (double)p.nx * p1.v[0] + (double)p.ny * p1.v[1] + (double)p.nz * p1.v[2] - p.d;
    if (n0 > 0) inside = false;
    // Both ends outside one plane put the whole segment outside it, so no other plane can change
    // the answer.
    if (n0 > 0 && n1 > 0) return -2;
    if (n0 > 0 && n1 <= 0) {
      // n0 is positive and n1 is not, so the divisor cannot be 0. With n0 = 1 and n1 = -2 the
      // plane is crossed at 1/3.
      const double t = n0 / (n0 - n1);
      if (t >= enter) {
        enter = t;
        *plane = (int)i;
      }
    } else if (n0 <= 0 && n1 > 0) {
      // Here the start is inside and the end outside: n0 = -1 and n1 = 1 leave at 0.5. The
      // earliest exit counts.
      leave = std::min(leave, n0 / (n0 - n1));
    }
  }
  // A start exactly on a plane has n0 = 0 and still counts as inside, matching the casts' rule for
  // a start on a face.
  if (inside) return -1;
  return enter <= leave ? enter : -2;
}

// Planes tangent to a sphere of radius 1 at random directions, with the
// axis planes of a box among them now and then.
std::vector<kqPlane> RandomHull(std::mt19937& random, int count) {
  // Normalising three independent gaussian values gives directions spread evenly over the sphere.
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<kqPlane> planes;
  for (int i = 0; i < count; i++) {
    float x = gauss(random), y = gauss(random), z = gauss(random);
    // Even counts start with axis planes: i / 2 picks the axis and i % 2 the sign, so i = 3 gives
    // (0, 1, 0). With a count of 4 the z pair is absent and the hull is open along z.
    if (i < 6 && count % 2 == 0) {
      x = i / 2 == 0 ? (i % 2 ? 1.f : -1.f) : 0.f;
      y = i / 2 == 1 ? (i % 2 ? 1.f : -1.f) : 0.f;
      z = i / 2 == 2 ? (i % 2 ? 1.f : -1.f) : 0.f;
    }
    const float length = sqrtf(x * x + y * y + z * z);
    // With d = 1 the origin lies inside each plane, so the intersection is never empty.
    planes.push_back(kqPlane{x / length, y / length, z / length, 1.0f});
  }
  return planes;
}

TEST(PhysCasts, HullsAndBoxesAgainstTheSlabOracle) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  int entries = 0;
  for (int i = 0; i < 6000; i++) {
    std::vector<kqPlane> planes = RandomHull(random, 4 + i % 20);
    BoxHull hull = UnitCube();
    hull.form.poly.face_count = (int16_t)planes.size();
    hull.form.poly.faces = planes.data();
    const bool as_box = i % 3 == 0;
    // The assignment may move the vector's storage, so the next line takes the data pointer again.
    if (as_box) planes = std::vector<kqPlane>(hull.planes, hull.planes + 6);
    if (as_box) hull.form.poly.faces = planes.data(), hull.form.poly.face_count = 6;
    // Lengths run from 0.001 to 100, spread evenly over the powers of ten.
    const double length = pow(10.0, exponent(random));
    const kqV3 target = V(unit(random) * 1.2f, unit(random) * 1.2f, unit(random) * 1.2f);
    kqV3 dir = V(unit(random), unit(random), unit(random));
    if (i % 5 == 1) dir = V(i % 2 ? 1.f : -1.f, 0, 0);  // axis-parallel motions
    if (i % 5 == 2) dir = V(0, 0, i % 2 ? 1.f : -1.f);
    const float dl = sqrtf(dir.v[0] * dir.v[0] + dir.v[1] * dir.v[1] + dir.v[2] * dir.v[2]);
    // The target lies between 0.1 and 1 length ahead of the start. The segment therefore passes
    // through a point near the form, and hits are frequent.
    const float before = (float)(length * (0.1 + 0.9 * fabs(unit(random))));
    kqV3 p0, p1;
    for (int k = 0; k < 3; k++) {
      p0.v[k] = target.v[k] - before * dir.v[k] / dl;
      p1.v[k] = p0.v[k] + (float)length * dir.v[k] / dl;
    }
    int plane;
    const double oracle = SlabEntry(planes, p0, p1, &plane);
    kqV3 hit;
    float time;
    int32_t code;
    // Boxes and hulls number their faces differently, so only the sign of the code is used below.
    if (as_box) {
      const kqBBox box = {V(0, 0, 0), V(1, 1, 1)};
      code = CastSegmentAtBox(&p0, &p1, &box, &hit, &time);
    } else {
      code = CastSegmentAtHull(&p0, &p1, &hull.form, &hit, 0.0f, &time);
    }
    // Rounding in a position grows with 1 + length, and dividing by the length turns it into an
    // error in time: about 0.01 for a length of 0.001, about 1e-5 for 100.
    const double slack = 1e-5 * (1.0 + length) / length;
    if (oracle == -1) {
      EXPECT_EQ(-1, code) << i;
      continue;
    }
    if (code > 0) {
      entries++;
      if (oracle < 0.0) {
        // Allowed only where the segment grazes the hull within rounding.
        int dummy;
        std::vector<kqPlane> grown = planes;
        // The planes move out by the rounding expected at this length. If the oracle finds no
        // entry even then, the cast reported a hit that was not there.
        for (kqPlane& p : grown) p.d += 1e-5f * (float)(1.0 + length);
        EXPECT_GE(SlabEntry(grown, p0, p1, &dummy), 0.0) << i << " reported an entry at " << time;
      } else {
        EXPECT_NEAR(oracle, time, slack) << i;
      }
      // The hit point lies on the hull.
      for (const kqPlane& p : planes)
        EXPECT_LE(p.nx * hit.v[0] + p.ny * hit.v[1] + p.nz * hit.v[2] - p.d, 1e-4f) << i;
    } else if (oracle >= 0.0) {
      // A miss is allowed only where the entry lies within rounding of an edge.
      int dummy;
      std::vector<kqPlane> shrunk = planes;
      // The planes move in by 1e-4. A segment that still enters this smaller hull was no grazing
      // case, and missing it is an error.
      for (kqPlane& p : shrunk) p.d -= 1e-4f;
      EXPECT_LT(SlabEntry(shrunk, p0, p1, &dummy), 0.0) << i << " missed an entry at " << oracle;
    }
  }
  // Enough real entries must have occurred for the comparison to mean something.
  EXPECT_GT(entries, 1000);
}

}  // namespace

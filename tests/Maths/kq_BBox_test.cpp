#include "kq_BBox.h"

#include "kq_MathsTestUtil.h"
#include "kq_Matrix.h"

namespace {

kqBBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  kqBBox b = {V3(x0, y0, z0), V3(x1, y1, z1)};
  return b;
}

const kqBBox kUnit = Box(0, 0, 0, 1, 1, 1);
const kqBBox kCube = Box(-1, -1, -1, 1, 1, 1);

kqM34 Translation(float x, float y, float z) {
  kqM34 m = *kq_M34_Identity();
  kq_V3_Set(&m.row[3], x, y, z);
  return m;
}

}  // namespace

TEST(BBox, UnionAndAdd) {
  const kqBBox a = Box(0, -1, 2, 1, 3, 4), b = Box(-2, 0, 3, 0.5f, 5, 6);
  kqBBox out = a;
  kq_BBox_Union(&out, &out, &b);
  EXPECT_V3_NEAR(out.min, -2, -1, 2, 0);
  EXPECT_V3_NEAR(out.max, 1, 5, 6, 0);
  kqBBox grown = b;
  kq_BBox_Add(&grown, &a);
  EXPECT_EQ(memcmp(&grown, &out, sizeof out), 0);
}

TEST(BBox, IntersectRayFaceCodes) {
  struct Case {
    kqV3 origin, direction;
    uint32_t unbounded;
    int code;
    float fraction;
    kqV3 point;
  } cases[] = {
      {V3(-1, 0.5f, 0.5f), V3(1, 0, 0), 0, 4, 1.0f, V3(0, 0.5f, 0.5f)},  // segment ends on the face
      {V3(-1, 0.5f, 0.5f), V3(1, 0, 0), 1, 4, 1.0f, V3(0, 0.5f, 0.5f)},  // the same ray
      {V3(-1, 0.5f, 0.5f), V3(0.5f, 0, 0), 0, 0, 0, V3(0, 0, 0)},        // segment ends short
      {V3(-1, 0.5f, 0.5f), V3(0.5f, 0, 0), 1, 4, 2.0f, V3(0, 0.5f, 0.5f)},  // ray reaches it
      {V3(0.5f, 3, 0.5f), V3(0, -4, 0), 0, 2, 0.5f, V3(0.5f, 1, 0.5f)},     // maximum face of y
      {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 1, 6, 2.0f, V3(0.5f, 0.5f, 0)},     // minimum face of z
      {V3(1, 0.5f, 0.2f), V3(5, 5, 5), 0, 7, 0.0f, V3(1, 0.5f, 0.2f)},      // origin on the surface
      {V3(0.5f, 2, 0.5f), V3(1, 0, 0), 1, 0, 0, V3(0, 0, 0)},       // parallel, outside the y slab
      {V3(-1, -1, 0.5f), V3(2, 2, 0), 0, 4, 0.5f, V3(0, 0, 0.5f)},  // equal t on x and y: x wins
      {V3(2, 0.5f, 0.5f), V3(1, 0, 0), 1, 0, 0, V3(0, 0, 0)},       // pointing away
      {V3(-1, 0.5f, 0.5f), V3(1, 2, 0), 1, 0, 0, V3(0, 0, 0)},      // passes above
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const kqRay ray = {c.origin, c.direction, c.unbounded};
    float fraction = -5;
    kqV3 point = V3(-5, -5, -5), normal = V3(-5, -5, -5);
    EXPECT_EQ(kq_BBox_IntersectRay(&kUnit, &ray, &fraction, &point, &normal), c.code) << i;
    if (c.code == 0) continue;
    EXPECT_FLOAT_EQ(fraction, c.fraction) << i;
    EXPECT_V3_NEAR(point, c.point.v[0], c.point.v[1], c.point.v[2], 1e-6);
    if (c.code == 7) {
      EXPECT_V3_NEAR(normal, -5, -5, -5, 0);  // left untouched
      continue;
    }
    kqV3 expect = V3(0, 0, 0);
    expect.v[(c.code - 1) % 3] = c.code <= 3 ? 1.0f : -1.0f;
    EXPECT_V3_NEAR(normal, expect.v[0], expect.v[1], expect.v[2], 0);
  }
  const kqRay ray = {V3(-1, 0.5f, 0.5f), V3(2, 0, 0), 0};
  EXPECT_EQ(kq_BBox_IntersectRay(&kUnit, &ray, NULL, NULL, NULL), 4);
}

TEST(BBox, IntersectsSegment) {
  const kqV3 a = V3(0.5f, 0.5f, 3), b = V3(0.5f, 0.5f, 1), c = V3(0.5f, 0.5f, 1.5f),
             d = V3(2, 2, 2);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &a, &b), 3);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &a, &c), 0);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &b, &d), 7);
}

TEST(BBox, TransformM34) {
  const kqBBox box = Box(1, 2, 3, 2, 5, 9);
  kqBBox out;
  kq_BBox_TransformM34(&out, &box, kq_M34_Identity());
  EXPECT_EQ(memcmp(&out, &box, sizeof box), 0);
  kqM34 turn;
  kq_M33_RotationY(&turn, 90.0f);  // +z to +x, +x to -z
  kq_V3_Set(&turn.row[3], 10, 0, 0);
  kq_BBox_TransformM34(&out, &box, &turn);
  EXPECT_V3_NEAR(out.min, 13, 2, -2, 1e-5);
  EXPECT_V3_NEAR(out.max, 19, 5, -1, 1e-5);
}

TEST(BBox, OverlapsAndContains) {
  struct Case {
    kqBBox other;
    int overlaps;
  } cases[] = {
      {Box(1, 0, 0, 2, 1, 1), 1},  // shares a face
      {Box(1, 1, 1, 3, 3, 3), 1},  // shares a corner
      {Box(1.001f, 0, 0, 2, 1, 1), 0}, {Box(0.2f, 0.2f, -5, 0.8f, 0.8f, -0.1f), 0},
      {Box(-1, -1, -1, 2, 2, 2), 1},   // contains it
      {Box(NAN, 5, 5, NAN, 6, 6), 0},  // NaN does not separate, y still does
      {Box(NAN, 0, 0, NAN, 1, 1), 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(kq_BBox_Overlaps(&kUnit, &cases[i].other), cases[i].overlaps) << i;
    EXPECT_EQ(kq_BBox_Overlaps(&cases[i].other, &kUnit), cases[i].overlaps) << i;
  }
  const kqV3 on_face = V3(1, 0.5f, 0), outside = V3(0.5f, 1.0001f, 0.5f), nan = V3(0.5f, NAN, 0.5f);
  EXPECT_EQ(kq_BBox_ContainsPoint(&kUnit, &on_face), 1);
  EXPECT_EQ(kq_BBox_ContainsPoint(&kUnit, &outside), 0);
  EXPECT_EQ(kq_BBox_ContainsPoint(&kUnit, &nan), 0);
}

TEST(BBox, IntersectsBoxSeparatingAxes) {
  const kqM34 face = Translation(2, 0, 0);
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &face), 1);  // sharing a face
  const kqM34 apart = Translation(2.001f, 0, 0);
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &apart), 0);
  // A cube turned 45 degrees about z has its edge 1.414 from its centre.
  kqM34 diamond;
  kq_M33_RotationZ(&diamond, 45.0f);
  kq_V3_Set(&diamond.row[3], 2.4f, 0, 0);
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &diamond), 1);
  diamond.row[3].v[0] = 2.42f;
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &diamond), 0);
  // Turned about x then y and moved along (1, 1, 0), an edge of each cube
  // passes the other's crosswise. Just beyond touching, only the cross axes
  // separate them: the face-aligned boxes still overlap.
  kqM34 rx, ry, edge;
  kq_M33_RotationX(&rx, 45.0f);
  kq_V3_Set(&rx.row[3], 0, 0, 0);
  kq_M33_RotationY(&ry, 45.0f);
  kq_V3_Set(&ry.row[3], 0, 0, 0);
  kq_M34_MulInto(&edge, &rx, &ry);
  kq_V3_Set(&edge.row[3], 2.1f, 2.1f, 0);
  kqBBox placed, back;
  kqM34 inverse;
  kq_BBox_TransformM34(&placed, &kCube, &edge);
  kq_M34_InvertRigid(&inverse, &edge);
  kq_BBox_TransformM34(&back, &kCube, &inverse);
  EXPECT_EQ(kq_BBox_Overlaps(&placed, &kCube), 1);
  EXPECT_EQ(kq_BBox_Overlaps(&back, &kCube), 1);
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &edge), 0);
  kq_V3_Set(&edge.row[3], 1.95f, 1.95f, 0);
  EXPECT_EQ(kq_BBox_IntersectsBox(&kCube, &kCube, &edge), 1);
}

TEST(BBox, IntersectsTransformedBox) {
  const kqM34 at5 = Translation(5, 0, 0), at6 = Translation(6, 0, 0), at8 = Translation(8, 0, 0);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &kCube, NULL, NULL), 1);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &kCube, &at5, NULL), 0);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &kCube, NULL, &at5), 0);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &kCube, &at5, &at6), 1);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &kCube, &at5, &at8), 0);
  const kqBBox far_box = Box(4.5f, -0.5f, -0.5f, 5.5f, 0.5f, 0.5f);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&kCube, &far_box, &at5, NULL), 1);
  EXPECT_EQ(kq_BBox_IntersectsTransformedBox(&far_box, &kCube, NULL, &at5), 1);
}

TEST(BBox, IntersectsSphere) {
  struct Case {
    kqV3 centre;
    float radius2;
    int result;
    kqV3 closest;
  } cases[] = {
      {V3(0.25f, 0.5f, 0.75f), 0.0f, 1, V3(0.25f, 0.5f, 0.75f)},  // inside: the centre itself
      {V3(2, 0.5f, 0.5f), 1.0f, 1, V3(1, 0.5f, 0.5f)},            // exactly touching
      {V3(2, 0.5f, 0.5f), 0.99f, 0, V3(1, 0.5f, 0.5f)},
      {V3(-1, 2, 3), 9.0f, 1, V3(0, 1, 1)},  // corner, distance^2 1 + 1 + 4
      {V3(-1, 2, 3), 5.9f, 0, V3(0, 1, 1)},
  };
  for (const Case& c : cases) {
    kqV3 closest = V3(-9, -9, -9);
    EXPECT_EQ(kq_BBox_IntersectsSphere(&kUnit, &c.centre, c.radius2, &closest), c.result);
    EXPECT_V3_NEAR(closest, c.closest.v[0], c.closest.v[1], c.closest.v[2], 0);
  }
}

TEST(Plane, HalfSpacesAndDistances) {
  const kqPlane up = {0, 1, 0, 0.5f};   // solid below y = 0.5
  const kqPlane down = {0, -1, 0, -2};  // solid above y = 2
  const kqPlane tilted = {0.6f, 0.8f, 0, 0.1f}, tilted_away = {0.6f, 0.8f, 0, -0.1f};
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&up, &kUnit), 1);
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&down, &kUnit), 0);
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&tilted, &kUnit), 1);  // only the minimum corner is inside
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&tilted_away, &kUnit), 0);
  const kqPlane tilted_out = {-0.6f, -0.8f, 0, -1.5f};
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&tilted_out, &kUnit),
            0);  // maximum corner gives -1.4 + 1.5
  const kqPlane touching = {0, -1, 0, -1};
  EXPECT_EQ(kq_BBox_IntersectsHalfSpace(&touching, &kUnit), 1);
  const kqV3 p = V3(3, 4, 0);
  EXPECT_FLOAT_EQ(kq_Plane_Distance(&tilted, &p), 0.6f * 3 + 0.8f * 4 - 0.1f);

  const kqPlane a = {0, 0, 1, 1}, b_apart = {0, 0, -1, -2}, b_touch = {0, 0, -1, -1},
                other = {1, 0, 0, -50};
  EXPECT_EQ(kq_HalfSpace_OverlapsHalfSpace(&a, &b_apart), 0);
  EXPECT_EQ(kq_HalfSpace_OverlapsHalfSpace(&a, &b_touch), 1);
  EXPECT_EQ(kq_HalfSpace_OverlapsHalfSpace(&a, &other), 1);
}

TEST(Plane, SegmentDistanceToPoint) {
  struct Case {
    kqV3 a, b, p;
    float distance;
    kqV3 closest;
  } cases[] = {
      {V3(0, 0, 0), V3(10, 0, 0), V3(4, 3, 0), 3, V3(4, 0, 0)},
      {V3(0, 0, 0), V3(10, 0, 0), V3(-3, 4, 0), 5, V3(0, 0, 0)},   // before the start
      {V3(0, 0, 0), V3(10, 0, 0), V3(13, 0, 4), 5, V3(10, 0, 0)},  // past the end
      {V3(1, 1, 1), V3(1, 1, 1), V3(1, 4, 5), 5, V3(1, 1, 1)},     // zero length: the point a
  };
  for (const Case& c : cases) {
    kqV3 closest;
    EXPECT_FLOAT_EQ(kq_Segment_DistanceToPoint(&c.a, &c.b, &c.p, &closest), c.distance);
    EXPECT_V3_NEAR(closest, c.closest.v[0], c.closest.v[1], c.closest.v[2], 0);
    EXPECT_FLOAT_EQ(kq_Segment_DistanceToPoint(&c.a, &c.b, &c.p, NULL), c.distance);
  }
}

// A capsule of radius 1 round (0, 0, 0)-(0, 10, 0). A miss writes nothing.
TEST(Capsule, IntersectSweep) {
  struct Case {
    kqV3 start, motion;
    int result;
    float fraction;      // -9: left untouched
    kqV3 point, normal;  // (-9, -9, -9): left untouched
  } cases[] = {
      {V3(5, 5, 0), V3(-10, 0, 0), 1, 0.4f, V3(1, 5, 0), V3(1, 0, 0)},  // cylinder side
      {V3(0.5f, 5, 0), V3(1, 0, 0), -1, -9, V3(0, 0, 0), V3(0, 0, 0)},  // inside the cylinder
      {V3(0, -0.5f, 0), V3(1, 0, 0), -1, -9, V3(0, -0.5f, 0),
       V3(-9, -9, -9)},  // inside a cap only (point: the candidate)
      {V3(0, -5, 0), V3(0, 10, 0), 1, 0.4f, V3(0, -1, 0),
       V3(0, -1, 0)},  // along the axis onto a cap
      {V3(0, -5, 0), V3(0, 2, 0), 0, -9, V3(-9, -9, -9),
       V3(-9, -9, -9)},  // the cap only after fraction 1
      {V3(5, 12, 0), V3(-10, 0, 0), 0, -9, V3(-9, -9, -9),
       V3(-9, -9, -9)},  // meets the cylinder past the end, misses the cap
      {V3(5, -1.5f, 0), V3(-10, 0, 0), 0, -9, V3(-9, -9, -9),
       V3(-9, -9, -9)},  // the same before the start
      {V3(5, 10.5f, 0), V3(-10, 0, 0), 1, 0.4133975f, V3(0.8660254f, 10.5f, 0),
       V3(0.8660254f, 0.5f, 0)},                                           // past the end: cap
      {V3(5, 5, 0), V3(0, 0, 1), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},   // passes wide
      {V3(3, -5, 0), V3(0, 1, 0), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},  // parallel, outside
      {V3(5, 5, 0), V3(10, 0, 0), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},  // moving away
  };
  const kqV3 a = V3(0, 0, 0), b = V3(0, 10, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    float fraction = -9;
    kqV3 point = V3(-9, -9, -9), normal = V3(-9, -9, -9);
    EXPECT_EQ(
        kq_Capsule_IntersectSweep(&c.start, &c.motion, &a, &b, 1.0f, &point, &normal, &fraction),
        c.result);
    EXPECT_NEAR(fraction, c.fraction, 1e-6);
    EXPECT_V3_NEAR(point, c.point.v[0], c.point.v[1], c.point.v[2], 1e-5);
    EXPECT_V3_NEAR(normal, c.normal.v[0], c.normal.v[1], c.normal.v[2], 1e-5);
  }
  // Without point and normal outputs the fraction is still found.
  float fraction = -9;
  const kqV3 start = V3(5, 5, 0), motion = V3(-10, 0, 0);
  EXPECT_EQ(kq_Capsule_IntersectSweep(&start, &motion, &a, &b, 1.0f, NULL, NULL, &fraction), 1);
  EXPECT_FLOAT_EQ(fraction, 0.4f);
}

// Zero-length segments and capsules give defined answers: a segment of one
// point meets a box only when the point lies in it, and a capsule whose ends
// coincide is the sphere round them.
TEST(Capsule, ZeroLengthAxisIsASphere) {
  const kqV3 centre = V3(0, 0, 0);
  struct Case {
    kqV3 start, motion;
    int result;
    float fraction;
    kqV3 point, normal;
  } cases[] = {
      {V3(5, 0, 0), V3(-10, 0, 0), 1, 0.4f, V3(1, 0, 0), V3(1, 0, 0)},
      {V3(0, -3, 0), V3(0, 1, 0), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},     // after fraction 1
      {V3(0.5f, 0, 0), V3(1, 0, 0), -1, -9, V3(-9, -9, -9), V3(-9, -9, -9)},  // inside
      {V3(5, 5, 0), V3(0, 0, 0), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},      // no motion
      {V3(5, 2, 0), V3(-10, 0, 0), 0, -9, V3(-9, -9, -9), V3(-9, -9, -9)},    // passes wide
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    float fraction = -9;
    kqV3 point = V3(-9, -9, -9), normal = V3(-9, -9, -9);
    EXPECT_EQ(kq_Capsule_IntersectSweep(&c.start, &c.motion, &centre, &centre, 1.0f, &point,
                                        &normal, &fraction),
              c.result);
    EXPECT_NEAR(fraction, c.fraction, 1e-6);
    EXPECT_V3_NEAR(point, c.point.v[0], c.point.v[1], c.point.v[2], 1e-5);
    EXPECT_V3_NEAR(normal, c.normal.v[0], c.normal.v[1], c.normal.v[2], 1e-5);
  }
}

TEST(BBox, ZeroLengthSegment) {
  const kqV3 inside = V3(0.5f, 0.5f, 0.5f), on_face = V3(1, 0.5f, 0.5f),
             outside = V3(2, 0.5f, 0.5f);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &inside, &inside), 7);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &on_face, &on_face), 7);
  EXPECT_EQ(kq_BBox_IntersectsSegment(&kUnit, &outside, &outside), 0);
}

// A motion that grazes the cylinder exactly: the root of the entry
// interval may round below zero, which must not make a NaN.
TEST(Capsule, GrazingMotionHasNoNaN) {
  const kqV3 a = V3(0, 0, 0), b = V3(0, 10, 0);
  for (int i = 0; i < 200; i++) {
    const float r = 0.1f + 0.037f * (float)i;
    const kqV3 start = V3(5, 3.3f, r), motion = V3(-10, 0.7f, 0);
    float fraction = -9;
    kqV3 point = V3(-9, -9, -9), normal = V3(-9, -9, -9);
    const int result =
        kq_Capsule_IntersectSweep(&start, &motion, &a, &b, r, &point, &normal, &fraction);
    EXPECT_TRUE(result == 0 || result == 1) << r;
    if (result == 1) {
      EXPECT_FALSE(isnan(fraction)) << r;
      EXPECT_NEAR(fraction, 0.5f, 1e-3) << r;
      EXPECT_FALSE(isnan(point.v[0]) || isnan(normal.v[0])) << r;
    }
  }
}

// Emitter shapes: the nearest point of each form type, the dispatch by type
// (types without a function give the point back) and the polyhedron's
// bounded edge step.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "kq_EmitterShapes.h"
#include "kq_Hull.h"
#include "kq_Memory.h"

namespace {

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// A query point and the nearest point of the solid expected for it. A point already inside is
// expected back unchanged.
struct Case {
  kqV3 point;
  kqV3 expected;
};

// Runs every case through the form's own function and through the dispatch.
void ExpectNearest(kqForm* form, kqEmitterShapeFn fn, const std::vector<Case>& cases) {
  // The shape functions take no form argument; they read this global, so it must be set before
  // either call.
  kqgEmitter_form = form;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "point " << c.point.v[0] << " " << c.point.v[1] << " " << c.point.v[2]);
    // The 99s are a marker: a function that left an axis unwritten, for example for a point inside
    // the solid, would fail the comparison.
    kqV3 out = V(99, 99, 99);
    fn(&out, &c.point);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(c.expected.v[i], out.v[i], 1e-5f) << "axis " << i;
    kqV3 in_place = c.point;
    // Input and output are the same vector here, so a shape function has to finish reading the
    // point before it overwrites it. The result must match the direct call exactly, not just
    // closely.
    Emitter_NearestPoint(&in_place, &in_place);
    for (int i = 0; i < 3; i++) EXPECT_EQ(out.v[i], in_place.v[i]) << "dispatch axis " << i;
  }
  // The form usually lives on the caller's stack, so the global must not keep pointing at it after
  // the cases have run.
  kqgEmitter_form = NULL;
}

// The table is indexed by form type, so the order of this list is the order of the type values.
// Types 0 and 3 have no function.
TEST(EmitterShapes, TableHoldsOneFunctionPerSolidType) {
  const kqEmitterShapeFn expected[KQ_EMITTER_SHAPE_TYPES] = {NULL,
                                                             NearestPointOnAlignedCuboid,
                                                             NearestPointOnPolyhedron,
                                                             NULL,
                                                             NearestPointOnPolygon,
                                                             NearestPointOnSphere,
                                                             NearestPointOnTicTac,
                                                             NearestPointOnCuboid,
                                                             NearestPointOnAlignedHalfSpace,
                                                             NearestPointOnHalfSpace,
                                                             NearestPointOnRoundedPolyhedron};
  for (int i = 0; i < KQ_EMITTER_SHAPE_TYPES; i++)
    EXPECT_EQ(expected[i], kqgEmitter_shape_functions[i]) << "type " << i;
}

TEST(EmitterShapes, TypesWithoutAFunctionGiveThePointBack) {
  kqForm form = {};
  const kqV3 p = V(3, -4, 5);
  // Types 0 and 3 are empty slots of the table, and the others have no function in it. The -1
  // needs a check at the lower end too, or it would index in front of the table.
  for (int32_t type : {0, 3, 11, 12, -1, 1000}) {
    form.type = type;
    kqgEmitter_form = &form;
    kqV3 out = V(0, 0, 0);
    Emitter_NearestPoint(&out, &p);
    EXPECT_EQ(3.0f, out.v[0]) << "type " << type;
    EXPECT_EQ(-4.0f, out.v[1]);
    EXPECT_EQ(5.0f, out.v[2]);
  }
  // With no form set at all, the dispatch also gives the point back.
  kqgEmitter_form = NULL;
  kqV3 out = V(0, 0, 0);
  Emitter_NearestPoint(&out, &p);
  EXPECT_EQ(-4.0f, out.v[1]);
}

TEST(EmitterShapes, BoxesAndHalfSpaces) {
  kqForm box = {};
  box.type = KQ_FORM_ALIGNED_CUBOID;
  box.bounds = {V(-1, -1, -1), V(1, 2, 3)};
  // Each axis is clamped on its own: (3, 0.5, -2) has x cut to 1 and z raised to -1, while y
  // already lies between -1 and 2.
  ExpectNearest(&box, NearestPointOnAlignedCuboid,
                {{V(0.5f, 0, 0), V(0.5f, 0, 0)},
                 {V(3, 0.5f, -2), V(1, 0.5f, -1)},
                 {V(-5, 9, 9), V(-1, 2, 3)}});

  // Turned 90 degrees about z and moved to (5, 0, 0).
  kqForm cuboid = {};
  cuboid.type = KQ_FORM_CUBOID;
  cuboid.cuboid.local_box = {V(-1, -2, -3), V(1, 2, 3)};
  // Rows 0 to 2 say where the local axes point in the world, and row 3 is the position. Local x
  // points along world y, and local y along world -x.
  cuboid.cuboid.placement.row[0] = V(0, 1, 0);
  cuboid.cuboid.placement.row[1] = V(-1, 0, 0);
  cuboid.cuboid.placement.row[2] = V(0, 0, 1);
  cuboid.cuboid.placement.row[3] = V(5, 0, 0);
  // For (9, -9, 9) the offset from the centre is (4, -9, 9), which is (-9, -4, 9) in local axes.
  // Clamping gives (-1, -2, 3), and turning that back gives (7, -1, 3).
  ExpectNearest(&cuboid, NearestPointOnCuboid,
                {{V(5, 3, 0), V(5, 1, 0)},
                 {V(5.3f, 0.7f, -2.9f), V(5.3f, 0.7f, -2.9f)},
                 {V(9, -9, 9), V(7, -1, 3)}});

  kqForm aligned = {};
  aligned.type = KQ_FORM_ALIGNED_HALF_SPACE;
  struct HalfCase {
    int32_t code;
    float value;
    Case c;
  };
  // The sign in a code is the side the solid's face looks to: a PLUS solid holds what lies at or
  // below the value, a MINUS solid what lies at or above it. So Y_MINUS with 2 lifts y = 1 to 2
  // and leaves y = 3 alone.
  const HalfCase half_cases[] = {
      {KQ_HALF_SPACE_Y_MINUS, 2, {V(0, 1, 0), V(0, 2, 0)}},
      {KQ_HALF_SPACE_Y_MINUS, 2, {V(0, 3, 0), V(0, 3, 0)}},
      {KQ_HALF_SPACE_X_PLUS, 1, {V(2, 5, 5), V(1, 5, 5)}},
      {KQ_HALF_SPACE_X_PLUS, 1, {V(0, 5, 5), V(0, 5, 5)}},
      {KQ_HALF_SPACE_X_MINUS, -1, {V(-3, 5, 5), V(-1, 5, 5)}},
      {KQ_HALF_SPACE_Y_PLUS, 0, {V(1, 4, 1), V(1, 0, 1)}},
      {KQ_HALF_SPACE_Z_PLUS, -1, {V(1, 1, 0), V(1, 1, -1)}},
      {KQ_HALF_SPACE_Z_MINUS, 0, {V(1, 1, -4), V(1, 1, 0)}},
      {KQ_HALF_SPACE_Z_MINUS, 0, {V(1, 1, 4), V(1, 1, 4)}},
      {6, 0, {V(7, 7, 7), V(7, 7, 7)}},  // no such side
  };
  for (const HalfCase& h : half_cases) {
    SCOPED_TRACE(h.code);
    aligned.aligned_half_space.code = h.code;
    aligned.aligned_half_space.value = h.value;
    ExpectNearest(&aligned, NearestPointOnAlignedHalfSpace, {h.c});
  }

  kqForm half = {};
  half.type = KQ_FORM_HALF_SPACE;
  // The four numbers are the unit normal (0.6, 0.8, 0) and the distance 1. The point (3, 4, 2)
  // lies 1.8 + 3.2 - 1 = 4 outside, and taking 4 normals off it gives (0.6, 0.8, 2).
  half.half_space = {0.6f, 0.8f, 0.0f, 1.0f};
  ExpectNearest(&half, NearestPointOnHalfSpace,
                {{V(3, 4, 2), V(0.6f, 0.8f, 2)}, {V(0, 0, 7), V(0, 0, 7)}});
}

TEST(EmitterShapes, SpheresAndTicTacs) {
  kqForm sphere = {};
  sphere.type = KQ_FORM_SPHERE;
  sphere.sphere.radius = 1.0f;
  ExpectNearest(&sphere, NearestPointOnSphere,
                {{V(10, 0, 0), V(1, 0, 0)}, {V(0.2f, 0.3f, 0), V(0.2f, 0.3f, 0)}});
  sphere.sphere.centre = V(1, 2, 3);
  sphere.sphere.radius = 2.0f;
  // The offset from the centre is 10 along z; shortened to the radius 2 it ends at z = 5.
  ExpectNearest(&sphere, NearestPointOnSphere, {{V(1, 2, 13), V(1, 2, 5)}});
  sphere.sphere.radius = 0.0f;  // a point: its centre, and the centre itself
  // The second point has no direction away from the centre, so the scaling must not divide by its
  // zero length.
  ExpectNearest(&sphere, NearestPointOnSphere,
                {{V(1, 2, 13), V(1, 2, 3)}, {V(1, 2, 3), V(1, 2, 3)}});
  sphere.sphere.radius = -1.0f;  // no mirrored point: a negative radius is 0
  ExpectNearest(&sphere, NearestPointOnSphere, {{V(1, 2, 13), V(1, 2, 3)}});

  kqForm tictac = {};
  tictac.type = KQ_FORM_TIC_TAC;
  tictac.tictac.radius = 1.0f;
  // end_a keeps the zeros of the initialiser, so the axis runs from the origin to (0, 4, 0).
  tictac.tictac.end_b = V(0, 4, 0);
  // The point is first brought to the axis, then moved back out by at most the radius: (3, 2, 0)
  // meets the axis at (0, 2, 0) and ends at x = 1. Beyond an end, the axis point is that end, so
  // (0, 7, 0) gives y = 4 + 1.
  ExpectNearest(&tictac, NearestPointOnTicTac,
                {{V(3, 2, 0), V(1, 2, 0)},
                 {V(0, -3, 0), V(0, -1, 0)},
                 {V(0, 7, 0), V(0, 5, 0)},
                 {V(0.5f, 2, 0), V(0.5f, 2, 0)},
                 {V(0, 4.5f, 0.5f), V(0, 4.5f, 0.5f)}});
  // Equal ends: the sphere around them.
  tictac.tictac.radius = 2.0f;
  tictac.tictac.end_a = V(1, 1, 1);
  tictac.tictac.end_b = V(1, 1, 1);
  ExpectNearest(&tictac, NearestPointOnTicTac,
                {{V(1, 1, 5), V(1, 1, 3)}, {V(2, 1, 1), V(2, 1, 1)}});
}

TEST(EmitterShapes, PolygonProjectsThenFindsTheEdgeFarthestOutside) {
  // The square -1..1 in z = 0: faces 0 and 1 its two sides, then one plane
  // per edge from vertex i to vertex i + 1.
  kqV3 vertices[4] = {V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0)};
  // The plane of edge i is therefore face i + 2, with its normal pointing out of the square.
  kqPlane faces[6] = {{0, 0, 1, 0}, {0, 0, -1, 0}, {0, -1, 0, 1},
                      {1, 0, 0, 1}, {0, 1, 0, 1},  {-1, 0, 0, 1}};
  kqForm polygon = {};
  polygon.type = KQ_FORM_POLYGON;
  polygon.poly.vertex_count = 4;
  polygon.poly.face_count = 6;
  polygon.poly.vertices = vertices;
  polygon.poly.faces = faces;
  // The point (3, 5, 1) drops to (3, 5, 0), which is 2 outside edge 1 and 4 outside edge 2. Edge 2
  // wins, and limiting the point to that edge's ends brings x back to 1.
  ExpectNearest(&polygon, NearestPointOnPolygon,
                {{V(0.5f, 0.2f, 3), V(0.5f, 0.2f, 0)},
                 {V(3, 0.5f, 2), V(1, 0.5f, 0)},
                 {V(0.5f, -4, -1), V(0.5f, -1, 0)},
                 {V(3, 5, 1), V(1, 1, 0)},              // edge 2 is farther out than edge 1
                 {V(-5, -0.5f, 0), V(-1, -0.5f, 0)}});  // edge 3 wraps to vertex 0
}

// A polyhedral form over its own arrays, its hull built from the points.
struct Polyhedron {
  // The form holds raw pointers into these vectors, so they must keep their size after
  // construction, and a copied Polyhedron would have a form that still points at the original's
  // arrays.
  std::vector<kqV3> vertices;
  std::vector<uint16_t> edges;
  std::vector<kqPlane> faces;
  kqForm form = {};

  explicit Polyhedron(const std::vector<kqV3>& points, int32_t type = KQ_FORM_POLYHEDRON) {
    const int n = (int)points.size();
    vertices = points;
    // Room for 3n edges of two indices each, and for 2n + 2 faces below. A closed hull over n
    // points has at most 3n - 6 edges and 2n - 4 faces, so the build cannot run out of space.
    edges.resize(2 * 3 * n);
    faces.resize(2 * n + 2);
    form.type = type;
    form.poly.vertex_count = (int16_t)n;
    form.poly.vertices = vertices.data();
    form.poly.edges = (kqEdge*)edges.data();
    form.poly.faces = faces.data();
    // A fatal assertion returns from its function, which gtest does not allow in a constructor, so
    // a failed build is reported but does not stop the test.
    EXPECT_EQ(KQ_HULL_SOLID, kq_Form_BuildHull(&form, NULL, NULL));
    // The type is set again so that the form has the requested one whatever the hull build leaves
    // in the field.
    form.type = type;
  }
};

std::vector<kqV3> Cube() {
  std::vector<kqV3> c;
  // Bits 0, 1 and 2 of the index choose the signs of x, y and z: corner 5 is (1, -1, 1).
  for (int i = 0; i < 8; i++) c.push_back(V((i & 1) ? 1 : -1, (i & 2) ? 1 : -1, (i & 4) ? 1 : -1));
  return c;
}

// Building a hull takes place with the memory library open, which is what this fixture provides.
class PolyhedronShapes : public ::testing::Test {
protected:
  void SetUp() override { MemInit(NULL); }
  void TearDown() override { MemShutdown(); }
};

TEST_F(PolyhedronShapes, FaceThenTheEdgeWithTheLargestDistance) {
  Polyhedron cube(Cube());
  // Twelve edges mean that each side is one square face. A cube left in triangles would have 18,
  // and the edge cases below would meet the diagonals.
  ASSERT_EQ(12, cube.form.poly.edge_count);
  // For (3, 0, 2) the face +x is farthest, with a distance of 2 against 1 for +z. The projected
  // point (1, 0, 2) still lies outside +z, so the shared edge brings it to (1, 0, 1).
  ExpectNearest(&cube.form, NearestPointOnPolyhedron,
                {{V(0, 0, 5), V(0, 0, 1)},
                 {V(5, 0, 0.5f), V(1, 0, 0.5f)},
                 {V(0.5f, -0.2f, 0.9f), V(0.5f, -0.2f, 0.9f)},
                 {V(3, 0, 2), V(1, 0, 1)},
                 // Face +z first (s = 4); of its edges the one to +y lies
                 // farther from q = (3, 4, 1) than the one to +x, and q
                 // projects past its end: the corner.
                 {V(3, 4, 5), V(1, 1, 1)},
                 {V(0.5f, 4, 5), V(0.5f, 1, 1)}});
}

TEST_F(PolyhedronShapes, RoundedPolyhedronLiesTheRadiusBeyond) {
  Polyhedron cube(Cube(), KQ_FORM_ROUNDED_POLYHEDRON);
  cube.form.poly.rounding = 0.5f;
  // From (3, 4, 5) the nearest corner is (1, 1, 1), and the offset (2, 3, 4) has length sqrt(29).
  // Multiplying by k makes that offset as long as the rounding, 0.5.
  const float k = 0.5f / sqrtf(29.0f);
  // The point (1.2, 0, 0) is outside the cube but only 0.2 from it, less than the rounding, so it
  // counts as inside.
  ExpectNearest(&cube.form, NearestPointOnRoundedPolyhedron,
                {{V(5, 0, 0), V(1.5f, 0, 0)},
                 {V(1.2f, 0, 0), V(1.2f, 0, 0)},
                 {V(0, 0, 0), V(0, 0, 0)},
                 {V(3, 4, 5), V(1 + 2 * k, 1 + 3 * k, 1 + 4 * k)}});
}

TEST_F(PolyhedronShapes, MoreEdgesThanTheTableHoldsKeepTheFacePoint) {
  // The fixed seed gives the same points on every run. Scaled to length 1 they all lie on the unit
  // sphere, so each one is a corner of the hull; with triangular faces, 60 corners make 3 * 60 - 6
  // = 174 edges.
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<kqV3> points;
  for (int i = 0; i < 60; i++) {
    kqV3 p = V(n(rng), n(rng), n(rng));
    const float length = sqrtf(p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]);
    for (float& c : p.v) c /= length;
    points.push_back(p);
  }
  Polyhedron ball(points);
  // Stops the test if the hull has too few edges, since the edge step would then run and the
  // checks below would test the wrong path.
  ASSERT_GT(ball.form.poly.edge_count, KQ_EMITTER_MAX_POLYHEDRON_EDGES);
  // The expected point depends on the random hull and is not known beforehand, so this test sets
  // the global itself and does not go through ExpectNearest.
  kqgEmitter_form = &ball.form;
  const kqV3 p = V(5, 0.1f, 0.2f);
  kqV3 out;
  NearestPointOnPolyhedron(&out, &p);
  kqgEmitter_form = NULL;
  // On the plane of the face farthest outside, straight below p.
  int on = -1;
  // Finds the face by its result: the one whose plane contains the returned point.
  for (int f = 0; f < ball.form.poly.face_count; f++) {
    const kqPlane& pl = ball.faces[f];
    if (fabsf(pl.nx * out.v[0] + pl.ny * out.v[1] + pl.nz * out.v[2] - pl.d) < 1e-4f) on = f;
  }
  ASSERT_GE(on, 0);
  const kqPlane& pl = ball.faces[on];
  // The signed distance of p from that plane. Taking s normals off p gives its foot on the plane,
  // which is the face point with no edge step applied.
  const float s = pl.nx * p.v[0] + pl.ny * p.v[1] + pl.nz * p.v[2] - pl.d;
  EXPECT_NEAR(p.v[0] - s * pl.nx, out.v[0], 1e-4f);
  EXPECT_NEAR(p.v[1] - s * pl.ny, out.v[1], 1e-4f);
}

TEST_F(PolyhedronShapes, AnEdgeTableThatCannotBeBuiltKeepsTheFacePoint) {
  Polyhedron cube(Cube());
  // Face +y moved off its corners: its edges find only one face each, and
  // the table stops at the first of them. The +x/-z edge, which would
  // otherwise decide, comes before it in the hull's edge order.
  for (kqPlane& f : cube.faces) {
    // Among the cube's six axis-aligned normals only +y passes this test, and its plane moves from
    // 1 to 1.5.
    if (f.ny > 0.5f) f.d = 1.5f;
  }
  // The results lie on the +x plane but outside the cube, at z = -2 and z = 2. With a complete
  // edge table they would be pulled in to z = -1 and z = 1.
  ExpectNearest(&cube.form, NearestPointOnPolyhedron,
                {{V(3, 0, -2), V(1, 0, -2)}, {V(3, 0, 2), V(1, 0, 2)}});
}

TEST(EmitterShapes, SegmentAndBoxHelpers) {
  const kqV3 a = V(0, 0, 0), b = V(2, 0, 0);
  kqV3 out;
  // The three points fall at the middle of the segment, before its start and past its end: (1, 5,
  // 0) has the parameter 2 / 4 = 0.5, and the other two are limited to 0 and 1.
  const Case cases[] = {
      {V(1, 5, 0), V(1, 0, 0)}, {V(-3, 1, 0), V(0, 0, 0)}, {V(9, 1, 1), V(2, 0, 0)}};
  for (const Case& c : cases) {
    NearestPointOnSegment(&out, &a, &b, &c.point);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(c.expected.v[i], out.v[i], 1e-6f);
  }
  const kqV3 same = V(4, 4, 4);
  NearestPointOnSegment(&out, &same, &same, &b);  // degenerate: its start
  EXPECT_EQ(4.0f, out.v[0]);
  const kqBBox box = {V(0, 0, 0), V(1, 1, 1)};
  kqV3 p = V(-1, 0.5f, 2);
  // Source and result are the same vector, and each axis is limited separately: -1 rises to 0, 0.5
  // stays and 2 drops to 1.
  ClampPointToBox(&p, &p, &box);
  EXPECT_EQ(0.0f, p.v[0]);
  EXPECT_EQ(0.5f, p.v[1]);
  EXPECT_EQ(1.0f, p.v[2]);
}

}  // namespace

// The convex hull builder: hull invariants over point sets, flat, collinear
// and coincident inputs, and the face pairs of edges.
#include "kq_Hull.h"

#include <gtest/gtest.h>

#include "kq_ShapesTestUtil.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kq_HullReference.h"
#include "kq_Memory.h"

namespace {

// A polyhedral form over its own arrays, sized for n points.
struct HullFixture {
  std::vector<kqV3> vertices;
  EdgeArray edges;
  std::vector<kqPlane> faces;
  EdgeArray pairs;
  kqForm form = {};

  explicit HullFixture(const std::vector<kqV3>& points) {
    const int n = (int)points.size();
    vertices = points;
    edges.resize(n < 3 ? 1 : 3 * n);
    faces.resize(2 * n + 2);
    pairs.resize(edges.size());
    form.type = KQ_FORM_POLYHEDRON;
    form.poly.vertex_count = (int16_t)n;
    form.poly.vertices = vertices.data();
    form.poly.edges = edges.data();
    form.poly.faces = faces.data();
  }
  int Build(bool keep_pairs = false) {
    return kq_Form_BuildHull(&form, keep_pairs ? pairs.data() : nullptr, nullptr);
  }
  int V() const { return form.poly.vertex_count; }
  int E() const { return form.poly.edge_count; }
  int F() const { return form.poly.face_count; }
};

class Hull : public ::testing::Test {
protected:
  void SetUp() override { MemInit(nullptr); }
  void TearDown() override { MemShutdown(); }
};

float Dist(const kqPlane& p, const kqV3& v) {
  return p.nx * v.v[0] + p.ny * v.v[1] + p.nz * v.v[2] - p.d;
}

std::vector<kqV3> CubeCorners(float h) {
  std::vector<kqV3> c;
  for (int i = 0; i < 8; i++)
    c.push_back(kqV3{{(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h}});
  return c;
}

// Every input point inside or on every face, every hull vertex on the
// planes of the faces it belongs to, unit normals, Euler's formula and the
// face pairs of every edge naming two faces that hold both its ends.
void ExpectSolidHull(const HullFixture& h, const std::vector<kqV3>& input) {
  ASSERT_GT(h.F(), 0);
  EXPECT_EQ(2, h.V() - h.E() + h.F());
  for (int f = 0; f < h.F(); f++) {
    const kqPlane& p = h.faces[f];
    EXPECT_NEAR(1.0f, p.nx * p.nx + p.ny * p.ny + p.nz * p.nz, 1e-4f);
    for (const kqV3& q : input) EXPECT_LE(Dist(p, q), 1e-4f) << "face " << f;
    int on = 0;
    for (int i = 0; i < h.V(); i++) on += fabsf(Dist(p, h.vertices[i])) < 1e-4f;
    EXPECT_GE(on, 3) << "face " << f;
  }
  for (int e = 0; e < h.E(); e++) {
    for (int s = 0; s < 2; s++) {
      const int f = h.pairs[e][s];
      ASSERT_LT(f, h.F()) << "edge " << e;
      EXPECT_LT(fabsf(Dist(h.faces[f], h.vertices[h.edges[e][0]])), 1e-4f);
      EXPECT_LT(fabsf(Dist(h.faces[f], h.vertices[h.edges[e][1]])), 1e-4f);
    }
    EXPECT_NE(h.pairs[e][0], h.pairs[e][1]);
  }
}

float Extent(const std::vector<kqV3>& points) {
  float e = 1.0f;
  for (const kqV3& p : points)
    for (int a = 0; a < 3; a++) e = std::max(e, fabsf(p.v[a]));
  return e;
}

// What every accepted hull holds, whatever its input: every input point
// inside or on every face within tol (times the input's extent), unit
// normals, and for a solid the face pairs of every edge naming two
// different faces of the hull. A failed build leaves no edges or faces; a
// segment or a point (sets of near copies) has no faces.
void ExpectHullHolds(const HullFixture& h, int result, const std::vector<kqV3>& input, float tol,
                     const char* name) {
  SCOPED_TRACE(name);
  if (result == KQ_HULL_FAILED) {
    EXPECT_EQ(0, h.V());
    EXPECT_EQ(0, h.E());
    EXPECT_EQ(0, h.F());
    return;
  }
  if (result == KQ_HULL_SEGMENT || result == KQ_HULL_POINT) {  // near copies on a line
    EXPECT_EQ(result, h.V());
    EXPECT_EQ(0, h.F());
    return;
  }
  ASSERT_TRUE(result == KQ_HULL_SOLID || result == KQ_HULL_POLYGON) << result;
  const float limit = tol * Extent(input);
  float worst = 0.0f;
  for (int f = 0; f < h.F(); f++) {
    const kqPlane& p = h.faces[f];
    EXPECT_NEAR(1.0f, p.nx * p.nx + p.ny * p.ny + p.nz * p.nz, 1e-4f) << "face " << f;
    for (const kqV3& q : input) worst = std::max(worst, Dist(p, q));
  }
  EXPECT_LE(worst, limit);
  if (result != KQ_HULL_SOLID) return;
  for (int e = 0; e < h.E(); e++) {
    ASSERT_LT(h.pairs[e][0], h.F()) << "edge " << e;
    ASSERT_LT(h.pairs[e][1], h.F()) << "edge " << e;
    EXPECT_NE(h.pairs[e][0], h.pairs[e][1]) << "edge " << e;
  }
}

TEST_F(Hull, CubeFacesStayWholeWhateverTheExtraPoints) {
  // A corner in the plane of a face widens it instead of splitting it.
  HullFixture cube(CubeCorners(1.0f));
  EXPECT_EQ(KQ_HULL_SOLID, cube.Build(true));
  EXPECT_EQ(8, cube.V());
  EXPECT_EQ(12, cube.E());
  EXPECT_EQ(6, cube.F());
  ExpectSolidHull(cube, CubeCorners(1.0f));

  std::vector<kqV3> grid;
  for (int z = -1; z <= 1; z++)
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) grid.push_back(kqV3{{(float)x, (float)y, (float)z}});
  HullFixture g(grid);
  EXPECT_EQ(KQ_HULL_SOLID, g.Build(true));
  EXPECT_EQ(8, g.V());
  EXPECT_EQ(12, g.E());
  EXPECT_EQ(6, g.F());
  ExpectSolidHull(g, grid);

  std::vector<kqV3> centred = CubeCorners(1.0f);
  centred.insert(centred.begin() + 3, kqV3{{0.0f, 0.0f, 0.0f}});
  HullFixture c(centred);
  EXPECT_EQ(KQ_HULL_SOLID, c.Build(true));
  EXPECT_EQ(8, c.V());
  for (int i = 0; i < c.V(); i++)
    EXPECT_EQ(3.0f,
              fabsf(c.vertices[i].v[0]) + fabsf(c.vertices[i].v[1]) + fabsf(c.vertices[i].v[2]));
}

TEST_F(Hull, PointsInGeneralPositionGiveATriangulatedHull) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; trial++) {
    const int n = 5 + trial % 60;
    std::vector<kqV3> points;
    for (int i = 0; i < n; i++) points.push_back(kqV3{{u(rng), u(rng), u(rng)}});
    HullFixture h(points);
    ASSERT_EQ(KQ_HULL_SOLID, h.Build(true)) << "trial " << trial;
    EXPECT_EQ(3 * h.V() - 6, h.E()) << "trial " << trial;
    EXPECT_EQ(2 * h.V() - 4, h.F()) << "trial " << trial;
    ExpectSolidHull(h, points);
  }
}

TEST_F(Hull, FlatCollinearAndCoincidentInputs) {
  // Four points in one plane: a quadrilateral with top, bottom and 4 sides.
  HullFixture quad({{{0, 0, 0}}, {{2, 0, 0}}, {{2, 0, 2}}, {{0, 0, 2}}});
  EXPECT_EQ(KQ_HULL_POLYGON, quad.Build());
  EXPECT_EQ(4, quad.V());
  EXPECT_EQ(4, quad.E());
  EXPECT_EQ(6, quad.F());
  for (int f = 0; f < 6; f++)
    for (int i = 0; i < 4; i++) EXPECT_LE(Dist(quad.faces[f], quad.vertices[i]), 1e-5f);
  EXPECT_FLOAT_EQ(-quad.faces[0].ny, quad.faces[1].ny);

  // Three on a line plus one off it: a flat triangle.
  HullFixture tri({{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{1, 1, 0}}});
  EXPECT_EQ(KQ_HULL_POLYGON, tri.Build());
  EXPECT_EQ(3, tri.V());

  std::vector<kqV3> line;
  for (int i = 0; i < 10; i++) line.push_back(kqV3{{(float)((i * 7) % 10), 0.0f, 0.0f}});
  HullFixture seg(line);
  EXPECT_EQ(KQ_HULL_SEGMENT, seg.Build());
  EXPECT_EQ(2, seg.V());
  EXPECT_EQ(1, seg.E());
  EXPECT_EQ(0, seg.F());
  EXPECT_EQ(9.0f, fabsf(seg.vertices[0].v[0] - seg.vertices[1].v[0]));

  HullFixture same(std::vector<kqV3>(5, kqV3{{1, 2, 3}}));
  EXPECT_EQ(KQ_HULL_POINT, same.Build());
  EXPECT_EQ(1, same.V());
  EXPECT_EQ(0, same.E());

  HullFixture none({});
  EXPECT_EQ(KQ_HULL_FAILED, none.Build());
  EXPECT_EQ(0, none.V());

  // A flat polygon of more corners than its table holds fails cleanly.
  std::vector<kqV3> circle;
  for (int i = 0; i < KQ_HULL_MAX_POLYGON_CORNERS + 20; i++) {
    const float a = 6.2831853f * i / (KQ_HULL_MAX_POLYGON_CORNERS + 20);
    circle.push_back(kqV3{{cosf(a) * 100.0f, sinf(a) * 100.0f, 0.0f}});
  }
  HullFixture big(circle);
  EXPECT_EQ(KQ_HULL_FAILED, big.Build());
  EXPECT_EQ(0, big.E());
}

TEST_F(Hull, RepeatedPointsHideNoSolidOrPolygon) {
  const std::vector<kqV3> corners = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}};
  std::vector<kqV3> twice;
  for (const kqV3& c : corners) twice.insert(twice.end(), 2, c);
  HullFixture solid(twice);
  EXPECT_EQ(KQ_HULL_SOLID, solid.Build(true));
  EXPECT_EQ(4, solid.V());
  EXPECT_EQ(6, solid.E());
  EXPECT_EQ(4, solid.F());
  ExpectSolidHull(solid, twice);

  std::vector<kqV3> flat;
  for (int i = 0; i < 3; i++) flat.insert(flat.end(), 2, corners[i]);
  HullFixture triangle(flat);
  EXPECT_EQ(KQ_HULL_POLYGON, triangle.Build());
  EXPECT_EQ(3, triangle.V());
  EXPECT_EQ(5, triangle.F());
}

TEST_F(Hull, StartTetrahedronUsesExtremePointsFromElevenPoints) {
  // Four far points along the start directions, after a cluster near 0.
  const std::vector<kqV3> far = {{{0, 10, 0}},
                                 {{9.42809f, -3.3333f, 0}},
                                 {{-4.71405f, -3.3333f, 8.16497f}},
                                 {{-4.71405f, -3.3333f, -8.16497f}}};
  std::vector<kqV3> points = CubeCorners(0.5f);
  points.insert(points.end(), far.begin(), far.end());
  HullFixture h(points);  // 12 points: the extremes start the hull
  ASSERT_EQ(KQ_HULL_SOLID, h.Build(true));
  ASSERT_EQ(4, h.V());
  for (int i = 0; i < 4; i++)
    for (int a = 0; a < 3; a++) EXPECT_FLOAT_EQ(far[i].v[a], h.vertices[i].v[a]) << i;
  ExpectSolidHull(h, points);

  std::vector<kqV3> few(points.begin() + 2, points.end());  // 10 points
  HullFixture f(few);
  ASSERT_EQ(KQ_HULL_SOLID, f.Build(true));
  EXPECT_EQ(4, f.V());
  ExpectSolidHull(f, few);
}

TEST_F(Hull, EdgeFacesReproduceTheBuildersPairs) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<kqV3> points;
  for (int i = 0; i < 30; i++) points.push_back(kqV3{{u(rng), u(rng), u(rng)}});
  HullFixture h(points);
  ASSERT_EQ(KQ_HULL_SOLID, h.Build(true));
  EdgeArray again(h.E());
  std::vector<std::vector<int32_t>> storage(h.F(), std::vector<int32_t>(h.E()));
  std::vector<kqFaceEdges> lists(h.F());
  for (int f = 0; f < h.F(); f++) lists[f].edges = storage[f].data();
  ASSERT_EQ(0, kq_Polyhedron_BuildEdgeFaces(&h.form, again.data(), lists.data()));
  int total = 0;
  for (int e = 0; e < h.E(); e++) {
    const int a = std::min(h.pairs[e][0], h.pairs[e][1]);
    const int b = std::max(h.pairs[e][0], h.pairs[e][1]);
    EXPECT_EQ(a, again[e][0]) << e;
    EXPECT_EQ(b, again[e][1]) << e;
  }
  for (int f = 0; f < h.F(); f++) total += lists[f].count;
  EXPECT_EQ(2 * h.E(), total);

  h.faces[0].d += 1e-3f;  // a face plane off by more than the tolerance
  EXPECT_EQ(1, kq_Polyhedron_BuildEdgeFaces(&h.form, again.data(), nullptr));
}

}  // namespace

namespace {

struct PointCase {
  const char* name;
  std::vector<kqV3> points;
};

// Small inputs found by fuzzing, each of which once built a hull with an
// edge of one face (its second face read past the face arrays), a face
// turned inwards, or a face through the inside. Each now builds a hull that
// holds every point, or fails cleanly.
TEST_F(Hull, FuzzedInputsBuildAHullThatHoldsEveryPoint) {
  const PointCase cases[] = {
      {"whole numbers near 100 with three copies of one point",
       {{{128, 111, 111}},
        {{100, 97, 116}},
        {{120, 117, 90}},
        {{107, 103, 107}},
        {{126, 126, 126}},
        {{126, 126, 126}},
        {{127, 97, 114}},
        {{116, 125, 127}},
        {{114, 92, 123}},
        {{120, 126, 103}},
        {{103, 127, 95}},
        {{93, 119, 92}},
        {{126, 126, 126}},
        {{108, 111, 95}}}},
      {"near copies at unit size, nearly flat",
       {{{-0.905813158f, 0.782828689f, -5.70014038e-07f}},
        {{-0.525205553f, -0.14460206f, -4.62473645e-06f}},
        {{-0.476905107f, 0.609048307f, 4.96125585e-06f}},
        {{-0.476905525f, 0.609048307f, 9.22673371e-06f}},
        {{-0.875282049f, -0.420416415f, -1.83675945e-06f}},
        {{-0.23954016f, -0.519439995f, -3.29354611e-06f}},
        {{0.53864032f, -0.0961857066f, -2.21351456e-06f}}}},
      {"five points of a plate 1e-3 thick",
       {{{-0.330910474f, -0.689045191f, 6.0001832e-05f}},
        {{0.522174656f, -0.0627220422f, -0.000305342837f}},
        {{0.00931576639f, -0.407926679f, -9.89979526e-05f}},
        {{0.503348112f, -0.774947762f, 0.000126565472f}},
        {{0.500810206f, 0.0392242521f, 0.000194257431f}}}},
      {"whole numbers up to 6 starting with a sliver",
       {{{2, -2, 0.0005f}},
        {{5, 0, 0.0001f}},
        {{0, 0, 0.0005f}},
        {{1, 3, 0.0003f}},
        {{6, 6, -0.0001f}},
        {{-3, 0, -6}}}},
      {"coordinates near 1e4 with a repeated point",
       {{{-4500, 6000, 1500}},
        {{4500, -3000, -3000}},
        {{7500, 9000, 0}},
        {{6000, -4500, 0.8f}},
        {{3000, -3000, -1.2f}},
        {{1500, 3000, -1.2f}},
        {{7500, 9000, 0}},
        {{1500, 7500, -1.2f}},
        {{6000, -9000, 0.6f}},
        {{4500, 7500, -0.6f}},
        {{7500, 7500, -0.4f}},
        {{6000, -4500, 0.2f}},
        {{-6000, -1500, 1}},
        {{-6000, -1500, 0.4f}}}},
      {"coordinates near 1e4, a copy seeing its own faces",
       {{{-7500, 0, -0.2f}},
        {{6000, -3000, 1500}},
        {{-4500, -9000, 1.2f}},
        {{4500, 3000, 1.2f}},
        {{1500, 0, 0.6f}},
        {{-4500, -1500, -9000}},
        {{-9000, -1500, 0.4f}},
        {{-9000, 0, -0.6f}},
        {{4500, -3000, 0.4f}},
        {{4500, -3000, 0.4f}},
        {{6000, 4500, -4500}},
        {{6000, 4500, 1}}}},
      {"flat polygon with two corners 1e-7 apart",
       {{{0.3f, 0.2f, 0}},
        {{0.200000107f, 0.9f, 8.16693671e-07f}},
        {{1.1f, 0.3f, 0}},
        {{1.3f, 1.2f, 0}},
        {{0.2f, 0.9f, 0}}}},
  };
  for (const PointCase& c : cases) {
    HullFixture h(c.points);
    const int result = h.Build(true);
    ExpectHullHolds(h, result, c.points, 1e-4f, c.name);
  }
}

// Point sets that make no sound arithmetic: not finite, or so large that
// squared cross products overflow. Whatever the path (segment, polygon or
// solid), the build fails with empty counts.
TEST_F(Hull, CoordinatesThatAreNotFiniteOrTooLargeFail) {
  const float bad[] = {NAN, INFINITY, -INFINITY, 2e9f, -1e10f, 3.4e38f};
  const std::vector<kqV3> base = CubeCorners(1.0f);
  for (float value : bad) {
    for (int n : {2, 3, 8}) {
      for (int axis = 0; axis < 3; axis++) {
        std::vector<kqV3> points(base.begin(), base.begin() + n);
        points[n - 1].v[axis] = value;
        HullFixture h(points);
        EXPECT_EQ(KQ_HULL_FAILED, h.Build(true)) << value << " n " << n << " axis " << axis;
        EXPECT_EQ(0, h.V());
        EXPECT_EQ(0, h.E());
        EXPECT_EQ(0, h.F());
      }
    }
  }
  HullFixture largest(CubeCorners(1e9f));  // the largest coordinates accepted
  ASSERT_EQ(KQ_HULL_SOLID, largest.Build(true));
  EXPECT_EQ(8, largest.V());
  EXPECT_EQ(6, largest.F());
}

// All points on one line: the segment between the two extreme points,
// whatever copies of its ends or of inner points come in between.
TEST_F(Hull, CollinearPointsGiveTheirExtremes) {
  struct LineCase {
    const char* name;
    std::vector<float> z;  // points (0, 0, z)
    float low, high;
  } cases[] = {
      {"copy of the first point last", {0, 5, 0}, 0, 5},
      {"copies of both ends", {0, 5, 5, 0, 0, 5}, 0, 5},
      {"copy of the far end first", {5, 0, 5}, 0, 5},
      {"inner points and copies", {2, 3, 2, 3, -1, 4, 2, -1}, -1, 4},
      {"ends grow on both sides", {0, 1, -2, 3, -4, 5}, -4, 5},
  };
  for (const LineCase& c : cases) {
    std::vector<kqV3> points;
    for (float z : c.z) points.push_back(kqV3{{0.0f, 0.0f, z}});
    HullFixture h(points);
    ASSERT_EQ(KQ_HULL_SEGMENT, h.Build()) << c.name;
    ASSERT_EQ(2, h.V()) << c.name;
    EXPECT_EQ(1, h.E()) << c.name;
    EXPECT_EQ(0, h.F()) << c.name;
    const float a = h.vertices[0].v[2], b = h.vertices[1].v[2];
    EXPECT_EQ(c.low, std::min(a, b)) << c.name;
    EXPECT_EQ(c.high, std::max(a, b)) << c.name;
  }
}

// The hull holds every input point, on random sets of many shapes and sizes
// and on the kinds of set fuzzing found hard: thin plates, near-flat sets
// with near copies, whole numbers with repeats, large coordinates with thin
// layers. Full sets must give a solid within the plane tolerance; the thin
// ones may fail, and otherwise their dropped points sit within a small part
// of the extent (a point within the tolerance of a thin hull is dropped, and
// later faces tilt by the hull's thinness).
TEST_F(Hull, EveryInputPointIsInsideOrOnEveryFace) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto coord = [&](float scale) { return u(rng) * scale; };
  for (int trial = 0; trial < 400; trial++) {
    const int kind = trial % 8;
    const int n = 5 + (int)(rng() % 40);
    std::vector<kqV3> points;
    const float scale = kind < 2 ? powf(10.0f, (float)(trial % 7) - 2.0f) : 1.0f;
    const float offset = kind == 1 ? 3.0f * scale : 0.0f;
    for (int i = 0; i < n; i++) {
      kqV3 p = {{coord(1), coord(1), coord(1)}};
      switch (kind) {
        case 0:  // a ball of any size
        case 1:  // the same away from the origin
          p = kqV3{{coord(scale) + offset, coord(scale), coord(scale)}};
          break;
        case 2: {  // on a sphere: every point a corner
          const float len = sqrtf(p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]);
          for (int a = 0; a < 3; a++) p.v[a] /= len;
          break;
        }
        case 3:  // a plate 1e-3 thick
          p.v[2] *= 5e-4f;
          break;
        case 4:  // nearly flat, with near copies
          p.v[2] *= 5e-6f;
          if (i > 0 && rng() % 3 == 0) {
            p = points[i - 1];
            p.v[0] += coord(1e-6f);
            p.v[2] += coord(5e-6f);
          }
          break;
        case 5:  // whole numbers near 100, with repeats
          p = kqV3{{roundf(110 + coord(20)), roundf(110 + coord(20)), roundf(110 + coord(20))}};
          if (i > 0 && rng() % 4 == 0) p = points[rng() % i];
          break;
        case 6:  // whole numbers up to 6, some in a layer 1e-3 thick
          p = kqV3{{roundf(coord(6)), roundf(coord(6)), roundf(coord(6))}};
          if (rng() % 2) p.v[2] *= 1e-4f;
          break;
        default:  // steps of 1500 up to 9000, some in a layer 2 thick, repeats
          p = kqV3{{1500 * roundf(coord(6)), 1500 * roundf(coord(6)), roundf(coord(6)) * 0.2f}};
          if (rng() % 2) p.v[2] *= 7500.0f;
          if (i > 0 && rng() % 5 == 0) p = points[rng() % i];
          break;
      }
      points.push_back(p);
    }
    HullFixture h(points);
    const int result = h.Build(true);
    const bool full = kind < 3;
    if (full) {
      ASSERT_EQ(KQ_HULL_SOLID, result) << "trial " << trial;
    }
    ExpectHullHolds(h, result, points, full ? 2e-5f : 2e-3f,
                    ("trial " + std::to_string(trial)).c_str());
  }
}

}  // namespace

namespace {

// FNV-1a over the bytes of a build's answer.
struct Digest {
  uint32_t h = 2166136261u;
  void Add(const void* data, size_t size) {
    const uint8_t* b = (const uint8_t*)data;
    for (size_t i = 0; i < size; i++) h = (h ^ b[i]) * 16777619u;
  }
};

// A float in [-1, 1) from the generator's raw bits (the same on every
// platform, unlike the library's distributions).
float Unit(std::mt19937& rng) { return (float)(rng() >> 8) * (1.0f / 8388608.0f) - 1.0f; }

// Every answer of the builder on a fixed family of random sets (spheres,
// balls, plates, and grids whose faces hold many coplanar and collinear
// points) folded into one digest: the vertices, edges, face planes and face
// pairs, bit for bit. The value was recorded from the builder before its
// work was reordered for speed; any change of answer changes it.
TEST_F(Hull, AnswersStayBitForBitOnRandomSets) {
  std::mt19937 rng(2024);
  Digest digest;
  for (int set = 0; set < 240; set++) {
    const int kind = set % 4;
    const int n = 4 + (int)(rng() % 197);
    std::vector<kqV3> points;
    for (int i = 0; i < n; i++) {
      kqV3 p = {{Unit(rng), Unit(rng), Unit(rng)}};
      if (kind == 0) {
        const float len = sqrtf(p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]);
        for (int a = 0; a < 3; a++) p.v[a] /= len;
      } else if (kind == 2) {
        p.v[2] *= 0.01f;
      } else if (kind == 3) {  // a 5 x 5 x 5 grid: faces and edges full of points
        for (int a = 0; a < 3; a++) p.v[a] = roundf(p.v[a] * 2.0f) * 0.5f;
      }
      points.push_back(p);
    }
    HullFixture h(points);
    const int32_t result = h.Build(true);
    digest.Add(&result, sizeof result);
    const int16_t counts[3] = {(int16_t)h.V(), (int16_t)h.E(), (int16_t)h.F()};
    digest.Add(counts, sizeof counts);
    digest.Add(h.vertices.data(), (size_t)h.V() * sizeof(kqV3));
    digest.Add(h.edges.data(), (size_t)h.E() * sizeof(kqEdge));
    digest.Add(h.faces.data(), (size_t)h.F() * sizeof(kqPlane));
    if (result == KQ_HULL_SOLID) digest.Add(h.pairs.data(), (size_t)h.E() * sizeof(kqEdge));
  }
  EXPECT_EQ(1077875976u, digest.h);
}

// One build's answer over arrays of its own: the result, the counts, and
// the vertices, edges, planes, face pairs and face edge lists within them.
struct HullAnswer {
  std::vector<kqV3> vertices;
  EdgeArray edges, pairs;
  std::vector<kqPlane> faces;
  std::unique_ptr<int32_t[]> list_room;  // a face has at most one edge per point
  std::vector<kqFaceEdges> lists;
  kqForm form = {};
  int32_t result = 0;

  HullAnswer(const std::vector<kqV3>& points, bool with_pairs, bool old) {
    const int n = (int)points.size();
    const int edge_room = 3 * n, face_room = 2 * n + 2;
    vertices = points;
    edges.resize(edge_room);
    pairs.resize(edge_room);
    faces.resize(face_room);
    list_room.reset(new int32_t[(size_t)face_room * n]);
    lists.resize(face_room);
    for (int f = 0; f < face_room; f++) lists[f] = {0, &list_room[(size_t)f * n]};
    form.type = KQ_FORM_POLYHEDRON;
    form.poly.vertex_count = (int16_t)n;
    form.poly.vertices = vertices.data();
    form.poly.edges = edges.data();
    form.poly.faces = faces.data();
    kqEdge* face_pairs = with_pairs ? pairs.data() : nullptr;
    kqFaceEdges* face_edges = with_pairs ? lists.data() : nullptr;
    result = old ? reference::OldBuildHull(&form, face_pairs, face_edges)
                 : kq_Form_BuildHull(&form, face_pairs, face_edges);
  }
};

// Equal answers, bit for bit, with the first difference named.
::testing::AssertionResult SameAnswer(const HullAnswer& a, const HullAnswer& b, bool with_pairs) {
  const kqFormPolyhedral &p = a.form.poly, &q = b.form.poly;
  if (a.result != b.result) return ::testing::AssertionFailure() << "results differ";
  if (p.vertex_count != q.vertex_count || p.edge_count != q.edge_count ||
      p.face_count != q.face_count)
    return ::testing::AssertionFailure() << "counts differ";
  if (memcmp(p.vertices, q.vertices, (size_t)p.vertex_count * sizeof(kqV3)))
    return ::testing::AssertionFailure() << "vertices differ";
  if (memcmp(p.edges, q.edges, (size_t)p.edge_count * sizeof(kqEdge)))
    return ::testing::AssertionFailure() << "edges differ";
  if (memcmp(p.faces, q.faces, (size_t)p.face_count * sizeof(kqPlane)))
    return ::testing::AssertionFailure() << "planes differ";
  if (!with_pairs || a.result != KQ_HULL_SOLID) return ::testing::AssertionSuccess();
  if (memcmp(a.pairs.words.data(), b.pairs.words.data(), (size_t)p.edge_count * sizeof(kqEdge)))
    return ::testing::AssertionFailure() << "face pairs differ";
  for (int f = 0; f < p.face_count; f++) {
    const kqFaceEdges &l = a.lists[f], &m = b.lists[f];
    if (l.count != m.count || memcmp(l.edges, m.edges, (size_t)l.count * sizeof(int32_t)))
      return ::testing::AssertionFailure() << "the edge list of face " << f << " differs";
  }
  return ::testing::AssertionSuccess();
}

// A random set of one of eight kinds: on a sphere, in a ball, a plate, a
// plate 1e-5 thick, a 5 x 5 x 5 grid and a 3 x 3 x 3 one (faces and edges
// full of coplanar and collinear points), on the faces of a cube, and a
// ball with repeated points; some are scaled by a power of two up to 2048.
std::vector<kqV3> RandomSet(std::mt19937& rng, int kind) {
  const int n = 4 + (int)(rng() % (rng() % 2 ? 28 : 300));
  const float scale = rng() % 4 == 0 ? (float)(1 << (rng() % 12)) : 1.0f;
  std::vector<kqV3> points;
  while ((int)points.size() < n) {
    kqV3 p = {{Unit(rng), Unit(rng), Unit(rng)}};
    const float len = sqrtf(p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]);
    if (kind == 0) {
      for (int a = 0; a < 3; a++) p.v[a] /= len;
    } else if (kind == 2) {
      p.v[2] *= 0.01f;
    } else if (kind == 3) {
      p.v[2] *= 1e-5f;
    } else if (kind == 4) {
      for (int a = 0; a < 3; a++) p.v[a] = roundf(p.v[a] * 2.0f) * 0.5f;
    } else if (kind == 5) {
      for (int a = 0; a < 3; a++) p.v[a] = roundf(p.v[a]);
    } else if (kind == 6) {
      const int axis = (int)(rng() % 3);
      p.v[axis] = p.v[axis] < 0.0f ? -1.0f : 1.0f;
    } else if (kind == 7 && !points.empty() && rng() % 3 == 0) {
      points.push_back(points[rng() % points.size()]);
      continue;
    }
    for (int a = 0; a < 3; a++) p.v[a] *= scale;
    points.push_back(p);
  }
  return points;
}

// A solid answer that is no closed polyhedron: Euler's formula fails, or
// (with face pairs) an edge names a missing face or one face twice.
bool OpenSolid(const HullAnswer& a, bool with_pairs) {
  const kqFormPolyhedral& p = a.form.poly;
  if (a.result != KQ_HULL_SOLID) return false;
  if (p.vertex_count - p.edge_count + p.face_count != 2) return true;
  for (int e = 0; e < p.edge_count && with_pairs; e++) {
    const int f1 = a.pairs[e][0], f2 = a.pairs[e][1];
    if (f1 >= p.face_count || f2 >= p.face_count || f1 == f2) return true;
  }
  return false;
}

// The builder against the copy of itself before its speed work, on random
// sets of every kind, with and without face pairs, and again with the
// temporary stack nearly full (so its scratch takes no extra room): every
// answer the same, bit for bit. Where the copy answered a solid that does
// not close (a fault the builder had too, seen in some builds' rounding),
// the builder now fails instead, and the set is not compared.
TEST_F(Hull, SameAnswersAsTheBuilderBeforeItsSpeedWork) {
  std::mt19937 rng(77);
  int solids = 0;
  for (int set = 0; set < 2400; set++) {
    const int kind = set % 8;
    const std::vector<kqV3> points = RandomSet(rng, kind);
    const bool with_pairs = set % 3 != 0;
    void* taken = nullptr;
    if (set % 5 == 0) {  // leave 24 KB of the stack's buffer
      kqMemStack stack;
      ASSERT_EQ(0, MemGetStackInfo(KQ_MEM_TEMP_STACK, &stack));
      taken = MemStackAlloc(KQ_MEM_TEMP_STACK, (uint32_t)(stack.end - stack.top) - 24 * 1024, 0);
      ASSERT_NE(nullptr, taken);
    }
    const HullAnswer old(points, with_pairs, true);
    const HullAnswer now(points, with_pairs, false);
    if (taken) MemStackFree(KQ_MEM_TEMP_STACK, taken);
    if (!OpenSolid(old, with_pairs)) {
      ASSERT_TRUE(SameAnswer(old, now, with_pairs))
          << "set " << set << ", kind " << kind << ", " << points.size() << " points";
    } else {  // the copy's fault: the builder now fails such a set
      EXPECT_EQ(KQ_HULL_FAILED, now.result) << "set " << set;
    }
    solids += old.result == KQ_HULL_SOLID;
  }
  EXPECT_GT(solids, 1800);  // the sets exercise the solid builder
}

}  // namespace

namespace {

// Face edge lists each in an allocation of its own, sized for the most
// edges a face can have (one per point), so a write past one is caught.
struct SeparateLists {
  std::vector<std::vector<int32_t>> room;
  std::vector<kqFaceEdges> lists;
  explicit SeparateLists(int n) : room(2 * n + 2, std::vector<int32_t>(n)), lists(2 * n + 2) {
    for (size_t f = 0; f < lists.size(); f++) lists[f] = {0, room[f].data()};
  }
};

// A solid answer is a closed polyhedron: Euler's formula, every edge between
// two different faces of the hull, and every face's edge list naming its
// own edges.
::testing::AssertionResult SoundSolid(const HullFixture& h, const SeparateLists& l) {
  if (h.V() - h.E() + h.F() != 2)
    return ::testing::AssertionFailure()
           << "V " << h.V() << ", E " << h.E() << ", F " << h.F() << " break Euler's formula";
  std::vector<int> per_face(h.F(), 0);
  for (int e = 0; e < h.E(); e++) {
    const int f1 = h.pairs[e][0], f2 = h.pairs[e][1];
    if (f1 >= h.F() || f2 >= h.F() || f1 == f2)
      return ::testing::AssertionFailure() << "edge " << e << " names faces " << f1 << ", " << f2;
    per_face[f1]++;
    per_face[f2]++;
  }
  for (int f = 0; f < h.F(); f++) {
    const kqFaceEdges& list = l.lists[f];
    if (list.count != per_face[f] || list.count < 3)
      return ::testing::AssertionFailure() << "face " << f << " lists " << list.count << " edges";
    for (int i = 0; i < list.count; i++) {
      const int e = list.edges[i];
      if (e < 0 || e >= h.E() || (h.pairs[e][0] != f && h.pairs[e][1] != f))
        return ::testing::AssertionFailure() << "face " << f << " lists edge " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

// Points along a few rays from the origin, as copies of a point scaled by up
// to 1024 (some repeated exactly, some nudged off the ray): the start
// triangle is then nearly flat, and its plane's rounding at the far copies
// is beyond the plane tolerance, so a copy of a corner could be taken for
// the start's apex.
std::vector<kqV3> RaySet(std::mt19937& rng) {
  const int rays = 1 + (int)(rng() % 3);
  kqV3 base[3];
  for (int r = 0; r < rays; r++) {
    for (int a = 0; a < 3; a++) base[r].v[a] = Unit(rng) * 512.0f;
  }
  const int n = 4 + (int)(rng() % 9);
  std::vector<kqV3> points;
  while ((int)points.size() < n) {
    if (!points.empty() && rng() % 3 == 0) {
      points.push_back(points[rng() % points.size()]);
      continue;
    }
    const kqV3& b = base[rng() % rays];
    const float scale = rng() % 2 ? (float)(1 << (rng() % 11)) : 0.5f + 2.0f * (Unit(rng) + 1.0f);
    kqV3 p = {{b.v[0] * scale, b.v[1] * scale, b.v[2] * scale}};
    if (rng() % 4 == 0) p.v[rng() % 3] += Unit(rng) * 0.01f;
    points.push_back(p);
  }
  return points;
}

// Found by random search: a copy of the far point was the start's apex,
// and the build answered a solid of six vertices, twelve edges and six
// faces with edges naming missing faces. Every order of the points must
// give a sound solid or another documented answer.
TEST_F(Hull, CopiesAlongARayBuildASoundHullInEveryOrder) {
  const std::vector<kqV3> base = {{{-0x1.b208bp+8f, 0x1.fb592cp+8f, 0x1.d821d4p+8f}},
                                  {{-0x1.b208bp+17f, 0x1.fb592cp+17f, 0x1.d821d4p+17f}},
                                  {{-0x1.b208bp+17f, 0x1.fb592cp+17f, 0x1.d821d4p+17f}},
                                  {{-0x1.9bad58p+8f, 0x1.8abab4p+8f, 0x1.6af7ap+7f}},
                                  {{0x1.8b9b1p+7f, -0x1.fbbd98p+7f, -0x1.cfb88p+3f}},
                                  {{0x1.9912fcp+8f, -0x1.baca6p+8f, -0x1.f829ccp+8f}}};
  std::vector<int> order = {0, 1, 2, 3, 4, 5};
  int solids = 0;
  do {
    std::vector<kqV3> points;
    for (int i : order) points.push_back(base[i]);
    HullFixture h(points);
    SeparateLists lists((int)points.size());
    const int result = kq_Form_BuildHull(&h.form, h.pairs.data(), lists.lists.data());
    std::string name = "order";
    for (int i : order) name += " " + std::to_string(i);
    ExpectHullHolds(h, result, points, 1e-4f, name.c_str());
    if (result != KQ_HULL_SOLID) continue;
    solids++;
    EXPECT_TRUE(SoundSolid(h, lists)) << name;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_GT(solids, 0);
}

// Thousands of such sets: every solid answer is a closed polyhedron and the
// face edge lists stay within the caller's arrays.
TEST_F(Hull, RandomCopiesAlongRaysBuildSoundHulls) {
  std::mt19937 rng(4242);
  int solids = 0;
  for (int set = 0; set < 4000; set++) {
    const std::vector<kqV3> points = RaySet(rng);
    HullFixture h(points);
    SeparateLists lists((int)points.size());
    const int result = kq_Form_BuildHull(&h.form, h.pairs.data(), lists.lists.data());
    if (result != KQ_HULL_SOLID) continue;
    solids++;
    ASSERT_TRUE(SoundSolid(h, lists)) << "set " << set << ", " << points.size() << " points";
  }
  EXPECT_GT(solids, 500);  // the sets reach the solid builder
}

}  // namespace

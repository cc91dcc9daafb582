// The convex hull builder: hull invariants over point sets, flat, collinear
// and coincident inputs, and the face pairs of edges.
#include "kq_Hull.h"

#include <gtest/gtest.h>

#include "kq_ShapesTestUtil.h"

#include <math.h>

#include <random>
#include <vector>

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

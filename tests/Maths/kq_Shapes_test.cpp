// Derived data of collision forms and the shape update.
#include "kq_Shapes.h"

#include <gtest/gtest.h>

#include "kq_ShapesTestUtil.h"

#include <math.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"

namespace {

// Checks what kq_Form_Create derives for a form (final type, counts, bounds, corners, planes) and
// how kq_Shape_Rebuild and Shape_Update gather a linked list of forms into one shape's bounds,
// flags and work size. The fixture swaps the fatal error handler for one that appends to this
// list, so a test can tell a failure that is merely returned from one that is also reported. Forms
// hold raw pointers into arrays owned by the tests, so those arrays have to outlive the calls.
// Several tests plant stale values first, to prove that a call wrote its result.
std::vector<std::string> gReports;

class Shapes : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(nullptr);
    gReports.clear();
    saved_ = kqgFatal_error_handler;
    // A lambda without captures converts to the plain function pointer needed here; that is why
    // the reports go to a global and not to a member of the fixture.
    kqgFatal_error_handler = [](const char* caption, const char* text) {
      gReports.push_back(std::string(caption) + ": " + text);
    };
  }
  // The handler is global state, so it goes back before the next test saves it again; otherwise
  // that test would save this one's lambda as the original.
  void TearDown() override {
    kqgFatal_error_handler = saved_;
    MemShutdown();
  }
  kqFatalErrorHandler saved_ = nullptr;
};

// A polyhedral form over arrays of its own.
struct Poly {
  // The form points into these vectors, so a copied Poly would have a form that still refers to
  // the source's arrays. Keep a Poly in place and pass its form by address.
  std::vector<kqV3> vertices;
  EdgeArray edges;
  std::vector<kqPlane> faces;
  EdgeArray work;
  kqForm form = {};
  // Sizes the arrays from the point count n. A convex solid with n corners has at most 3n - 6
  // edges and 2n - 4 faces, so the room suffices: a cube's 8 points get 25 edges and 18 planes.
  Poly(int32_t type, const std::vector<kqV3>& points) : vertices(points) {
    const size_t n = points.size();
    edges.resize(3 * n + 1);
    faces.resize(2 * n + 2);
    work.resize(3 * n + 1);
    form.type = type;
    form.poly.vertex_count = (int16_t)n;
    form.poly.vertices = vertices.data();
    form.poly.edges = edges.data();
    form.poly.faces = faces.data();
    // Just the rounded type gets the second edge array; for the others the pointer stays null from
    // the zero initialisation.
    if (type == KQ_FORM_ROUNDED_POLYHEDRON) form.poly.edge_work = work.data();
  }
};

// The bits of the index choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Index 5 (binary
// 101) gives (h, -h, h).
std::vector<kqV3> Cube(float h) {
  std::vector<kqV3> c;
  for (int i = 0; i < 8; i++)
    c.push_back(kqV3{{(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h}});
  return c;
}

// Four points in the plane y = 0, so they enclose no volume and can give no more than a polygon.
const std::vector<kqV3> kSquare = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 0, 1}}, {{0, 0, 1}}};

void ExpectBox(const kqBBox& b, kqV3 min, kqV3 max, float tolerance = 1e-5f) {
  for (int a = 0; a < 3; a++) {
    EXPECT_NEAR(min.v[a], b.min.v[a], tolerance) << "axis " << a;
    EXPECT_NEAR(max.v[a], b.max.v[a], tolerance) << "axis " << a;
  }
}

TEST_F(Shapes, PolyhedralFormsTakeTheTypeTheirPointsGive) {
  Poly flat(KQ_FORM_POLYHEDRON, kSquare);
  EXPECT_EQ(0, kq_Form_Create(&flat.form));
  EXPECT_EQ(KQ_FORM_POLYGON, flat.form.type);
  EXPECT_EQ(6, flat.form.poly.face_count);
  ExpectBox(flat.form.bounds, {{0, 0, 0}}, {{1, 0, 1}});

  // The reverse of the case above: declared a polygon, but the points span a volume, so the type
  // is raised to polyhedron.
  Poly solid(KQ_FORM_POLYGON, Cube(1.0f));
  EXPECT_EQ(0, kq_Form_Create(&solid.form));
  EXPECT_EQ(KQ_FORM_POLYHEDRON, solid.form.type);
  ExpectBox(solid.form.bounds, {{-1, -1, -1}}, {{1, 1, 1}});
  EXPECT_EQ(0.0f, solid.form.poly.rounding);
  // The oriented box of a cube spans it along its own edges.
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(2.0f, solid.form.poly.obox_max.v[k] - solid.form.poly.obox_min.v[k], 1e-5f);
    // Row 3 is the frame's translation; it is zero because the cube is centred on the origin.
    EXPECT_EQ(0.0f, solid.form.poly.obox_frame.row[3].v[k]);
  }

  Poly rounded(KQ_FORM_ROUNDED_POLYHEDRON, kSquare);
  // Rounding pushes the bounds out on every side: the flat y range 0..0 becomes -0.25..0.25, and
  // the x maximum 1 becomes 1.25.
  rounded.form.poly.rounding = 0.25f;
  EXPECT_EQ(0, kq_Form_Create(&rounded.form));
  EXPECT_EQ(KQ_FORM_ROUNDED_POLYHEDRON, rounded.form.type);
  ExpectBox(rounded.form.bounds, {{-0.25f, -0.25f, -0.25f}}, {{1.25f, 0.25f, 1.25f}});

  Poly line(KQ_FORM_POLYHEDRON, {{{0, 0, 0}}, {{1, 1, 1}}, {{2, 2, 2}}, {{3, 3, 3}}});
  // Planted bounds that don't touch the points. The call returns an error and still has to replace
  // them with the extent of the points, 0 to 3.
  line.form.bounds = kqBBox{{{7, 7, 7}}, {{8, 8, 8}}};
  EXPECT_EQ(KQ_ERROR_DYN_INVALID_HULL, kq_Form_Create(&line.form));
  EXPECT_EQ(0, line.form.poly.edge_count);
  EXPECT_EQ(0, line.form.poly.face_count);
  ExpectBox(line.form.bounds, {{0, 0, 0}}, {{3, 3, 3}});  // the segment it is
}

TEST_F(Shapes, RoundAndBoxForms) {
  kqForm sphere = {};
  sphere.type = KQ_FORM_SPHERE;
  sphere.sphere.radius = 2.0f;
  sphere.sphere.centre = kqV3{{1, 0, 0}};
  EXPECT_EQ(0, kq_Form_Create(&sphere));
  EXPECT_EQ(4.0f, sphere.sphere.radius2);
  ExpectBox(sphere.bounds, {{-1, -2, -2}}, {{3, 2, 2}});

  // The other end of the capsule stays at the origin through the zero initialisation, so y runs
  // from 0 - 1 to 4 + 1.
  kqForm tictac = {};
  tictac.type = KQ_FORM_TIC_TAC;
  tictac.tictac.radius = 1.0f;
  tictac.tictac.end_b = kqV3{{0, 4, 0}};
  EXPECT_EQ(0, kq_Form_Create(&tictac));
  ExpectBox(tictac.bounds, {{-1, -1, -1}}, {{1, 5, 1}});

  kqV3 corners[8];
  kqForm cuboid = {};
  cuboid.type = KQ_FORM_CUBOID;
  cuboid.cuboid.corners = corners;
  cuboid.cuboid.local_box = kqBBox{{{-1, -1, -1}}, {{1, 1, 1}}};
  // Turning a square of half width 1 by 45 degrees about y puts its corners on the x and z axes at
  // sqrt(2) = 1.41421, while the y range stays -1..1.
  kq_M33_RotationY(&cuboid.cuboid.placement, 45.0f);
  EXPECT_EQ(0, kq_Form_Create(&cuboid));
  ExpectBox(cuboid.bounds, {{-1.41421f, -1, -1.41421f}}, {{1.41421f, 1, 1.41421f}}, 1e-4f);
  kqV3 placed;
  const kqV3 one = {{1, 1, 1}};
  kq_M34_TransformPoint(&placed, &one, &cuboid.cuboid.placement);
  // Corner 7 has all three bits set, so it is the local maximum (1, 1, 1) carried through the
  // placement: the corners are stored already transformed.
  for (int a = 0; a < 3; a++) EXPECT_FLOAT_EQ(placed.v[a], corners[7].v[a]);
  EXPECT_EQ(8, cuboid.cuboid.vertex_count);
  EXPECT_EQ(12, cuboid.cuboid.edge_count);
  EXPECT_EQ(0, cuboid.cuboid.face_count);

  // Both aligned box types get their corners and six outward planes.
  for (int32_t type : {KQ_FORM_ALIGNED_CUBOID, KQ_FORM_CRUSHABLE_CUBOID}) {
    kqV3 box_corners[8];
    kqPlane planes[6];
    kqForm box = {};
    box.type = type;
    // For these two types the bounds are input, not result: corners and planes are derived from
    // them.
    box.bounds = kqBBox{{{-1, 0, 2}}, {{3, 1, 5}}};
    box.poly.vertices = box_corners;
    box.poly.faces = planes;
    // A leftover value that has to be cleared, since rounding would make the box larger than its
    // bounds.
    box.poly.rounding = 9.0f;
    EXPECT_EQ(0, kq_Form_Create(&box));
    EXPECT_EQ(8, box.poly.vertex_count);
    EXPECT_EQ(12, box.poly.edge_count);
    EXPECT_EQ(6, box.poly.face_count);
    EXPECT_EQ(0.0f, box.poly.rounding);
    EXPECT_EQ(box_corners[5].v[0], 3.0f);  // bit 0: maximum x
    EXPECT_EQ(box_corners[5].v[1], 0.0f);
    EXPECT_EQ(box_corners[5].v[2], 5.0f);  // bit 2: maximum z
    for (int f = 0; f < 6; f++) {
      int on = 0;
      for (const kqV3& c : box_corners) {
        // Signed distance of a corner from the plane, with d as the plane's offset along its
        // normal. Outward normals mean that no corner lies on the positive side.
        const float d =
            planes[f].nx * c.v[0] + planes[f].ny * c.v[1] + planes[f].nz * c.v[2] - planes[f].d;
        EXPECT_LE(d, 0.0f);
        // The exact comparison works because the bounds are small whole numbers, which floats hold
        // without error. Each side of a box must touch four corners.
        on += d == 0.0f;
      }
      EXPECT_EQ(4, on) << "plane " << f;
    }
  }
  EXPECT_TRUE(gReports.empty());
}

TEST_F(Shapes, UnknownTypesAndLimitsAreFailedChecks) {
  kqForm null_form = {};
  // Type 0 is reported through the handler, yet the return value is still 0, so the result alone
  // doesn't reveal an unknown type.
  EXPECT_EQ(0, kq_Form_Create(&null_form));
  ASSERT_EQ(1u, gReports.size());
  EXPECT_EQ(0u, gReports[0].find("kq_Form_Create: Unknown shape"));

  std::vector<kqV3> many;
  // The loop includes the limit itself and so makes one point too many: 193 for a limit of 192.
  for (int i = 0; i <= KQ_FORM_MAX_VERTICES; i++)
    many.push_back(kqV3{{cosf((float)i), sinf((float)i), (float)(i % 7)}});
  Poly big(KQ_FORM_POLYHEDRON, many);
  // Too many points are both returned as an error and reported, unlike the collinear points in the
  // first test, whose error is merely returned.
  EXPECT_EQ(KQ_ERROR_DYN_INVALID_HULL, kq_Form_Create(&big.form));
  ASSERT_EQ(2u, gReports.size());
  EXPECT_NE(std::string::npos, gReports[1].find("193 vertices"));

  // One form above the limit: 18 where 17 are allowed. The list is walked through next, so the
  // last entry has to end it with null.
  std::vector<kqForm> spheres(KQ_SHAPE_MAX_FORMS + 1);
  for (size_t i = 0; i < spheres.size(); i++) {
    spheres[i].type = KQ_FORM_SPHERE;
    spheres[i].next = i + 1 < spheres.size() ? &spheres[i + 1] : nullptr;
  }
  kqShape shape = {};
  shape.first = spheres.data();
  kq_Shape_Rebuild(&shape);
  ASSERT_EQ(3u, gReports.size());
  EXPECT_NE(std::string::npos, gReports[2].find("18 forms"));
}

TEST_F(Shapes, ShapeUpdate) {
  kqShape shape = {};
  // Flags, bounds and work size start with junk; an empty shape resets the first two.
  shape.work_size = 77;
  shape.flags = 5;
  shape.bounds = kqBBox{{{1, 1, 1}}, {{2, 2, 2}}};
  EXPECT_EQ(0, kq_Shape_Rebuild(&shape));
  EXPECT_EQ(0u, shape.flags);
  ExpectBox(shape.bounds, {{0, 0, 0}}, {{0, 0, 0}});
  EXPECT_EQ(77, shape.work_size);  // an empty shape keeps it

  kqForm half = {};
  half.type = KQ_FORM_HALF_SPACE;
  half.half_space = kqPlane{0, 1, 0, 0};
  shape.first = &half;
  kq_Shape_Rebuild(&shape);
  EXPECT_EQ(KQ_SHAPE_UNBOUNDED, shape.flags);
  // A half-space adds no bounds, so the box keeps its inverted start: minimum at the largest
  // float, maximum at the lowest. Any bounded form that follows then replaces both ends.
  EXPECT_EQ(3.4028235e38f, shape.bounds.min.v[0]);
  EXPECT_EQ(-3.4028235e38f, shape.bounds.max.v[1]);

  kqForm sphere = {};
  sphere.type = KQ_FORM_SPHERE;
  sphere.sphere.radius = 1.0f;
  half.next = &sphere;
  kq_Shape_Rebuild(&shape);
  EXPECT_EQ(KQ_SHAPE_UNBOUNDED, shape.flags);
  ExpectBox(shape.bounds, {{-1, -1, -1}}, {{1, 1, 1}});
  // The work size is the largest need of a single form, not a sum: a sphere takes 28, a capsule
  // 56, and the cube below 28 * 8 + 32 * 6 = 416, which replaces the 56 instead of adding to it.
  EXPECT_EQ(28, shape.work_size);

  kqForm tictac = {};
  tictac.type = KQ_FORM_TIC_TAC;
  tictac.tictac.radius = 0.5f;
  tictac.tictac.end_b = kqV3{{0, 3, 0}};
  sphere.next = &tictac;
  kq_Shape_Rebuild(&shape);
  EXPECT_EQ(56, shape.work_size);
  ExpectBox(shape.bounds, {{-1, -1, -1}}, {{1, 3.5f, 1}});

  Poly cube(KQ_FORM_POLYHEDRON, Cube(1.0f));
  tictac.next = &cube.form;
  kq_Shape_Rebuild(&shape);
  EXPECT_EQ(28 * 8 + 32 * 6, shape.work_size);

  kqV3 corners[8];
  kqForm cuboid = {};
  cuboid.type = KQ_FORM_CUBOID;
  cuboid.cuboid.corners = corners;
  cuboid.cuboid.local_box = kqBBox{{{0, 0, 0}}, {{9, 9, 9}}};
  kq_M33_RotationY(&cuboid.cuboid.placement, 0.0f);
  cube.form.next = &cuboid;
  kq_Shape_Rebuild(&shape);
  // The Cuboid widens the bounds to 9 but needs no more work room than the cube, so the maximum
  // stays.
  EXPECT_EQ(416, shape.work_size);
  ExpectBox(shape.bounds, {{-1, -1, -1}}, {{9, 9, 9}});

  kqV3 box_corners[8];
  kqPlane planes[6];
  kqForm crush = {};
  crush.type = KQ_FORM_CRUSHABLE_CUBOID;
  crush.bounds = kqBBox{{{-5, 0, 0}}, {{0, 1, 1}}};
  crush.poly.vertices = box_corners;
  crush.poly.faces = planes;
  cuboid.next = &crush;
  kq_Shape_Rebuild(&shape);
  // Flags of different forms are combined over the list: unbounded from the half-space, crushable
  // from the last box.
  EXPECT_EQ(KQ_SHAPE_UNBOUNDED | KQ_SHAPE_CRUSHABLE, shape.flags);
  EXPECT_EQ(-5.0f, shape.bounds.min.v[0]);

  // Without rebuild the stored bounds are used as they stand.
  sphere.bounds = kqBBox{{{-50, 0, 0}}, {{0, 0, 0}}};
  // With 0 as second argument the forms aren't created again. A rebuild would compute -1 for this
  // sphere and overwrite the planted -50.
  Shape_Update(&shape, 0);
  EXPECT_EQ(-50.0f, shape.bounds.min.v[0]);
  EXPECT_TRUE(gReports.empty());
}

// Points that make no solid and no polygon: a point or a segment is the
// form's points (grown by its rounding radius), in the form's bounds and so
// in the shape's, rebuilt or not; points that make nothing at all add
// nothing.
TEST_F(Shapes, AFormWhosePointsMakeNoHullIsItsPoints) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<kqV3> points;
    float rounding;
    int vertices;   // kept; 0: the form holds nothing
    kqV3 min, max;  // the shape's bounds with a unit sphere at the origin
  } cases[] = {
      {"line",
       KQ_FORM_POLYHEDRON,
       {{{0, 0, 0}}, {{10, 10, 10}}, {{20, 20, 20}}, {{30, 30, 30}}},
       0.0f,
       2,
       {{-1, -1, -1}},
       {{30, 30, 30}}},
      {"point",
       KQ_FORM_POLYGON,
       {{{5, 0, 0}}, {{5, 0, 0}}, {{5, 0, 0}}},
       0.0f,
       1,
       {{-1, -1, -1}},
       {{5, 1, 1}}},
      {"rounded line",
       KQ_FORM_ROUNDED_POLYHEDRON,
       {{{0, 0, 4}}, {{0, 0, 6}}, {{0, 0, 8}}},
       0.5f,
       2,
       {{-1, -1, -1}},
       {{1, 1, 8.5f}}},
      {"rounded point",
       KQ_FORM_ROUNDED_POLYHEDRON,
       {{{0, -3, 0}}, {{0, -3, 0}}},
       2.0f,
       1,
       {{-2, -5, -2}},
       {{2, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poly form(c.type, c.points);
    form.form.poly.rounding = c.rounding;
    // Wider than any box expected here, so bounds left over in the form would show up in the
    // shape's.
    form.form.bounds = kqBBox{{{-100, -100, -100}}, {{100, 100, 100}}};  // stale
    kqForm sphere = {};
    sphere.type = KQ_FORM_SPHERE;
    sphere.sphere.radius = 1.0f;
    sphere.next = &form.form;
    kqShape shape = {};
    shape.first = &sphere;
    kq_Shape_Rebuild(&shape);
    // Duplicates and inner points are dropped: four points on a line leave its two ends, three
    // equal points leave one.
    EXPECT_EQ(c.vertices, form.form.poly.vertex_count);
    EXPECT_EQ(0, form.form.poly.face_count);
    EXPECT_EQ(1, kq_Form_IsPoints(&form.form));
    // The expected box joins the form with the unit sphere. For the rounded point at y = -3 with
    // radius 2, y runs from -5 to -1, and the sphere lifts the maximum to 1.
    ExpectBox(shape.bounds, c.min, c.max);
    Shape_Update(&shape, 0);  // also when it is not rebuilt again
    ExpectBox(shape.bounds, c.min, c.max);
  }
  EXPECT_TRUE(gReports.empty());
}

// The shape update counts the points a body's collision prepares for each
// form (a box's 8 corners, a polyhedral form's vertices, a sphere's centre,
// a capsule's two ends, none for a Cuboid) and refuses a shape above 128.
TEST_F(Shapes, PreparedPointsAboveTheRoomAreRefused) {
  // One set of arrays per box, because Create writes corners and planes through the form's
  // pointers; shared arrays would be overwritten by the next box.
  std::vector<kqV3> corners[16];
  std::vector<kqPlane> planes[16];
  std::vector<kqForm> boxes(16);
  for (int i = 0; i < 16; i++) {
    corners[i].resize(8);
    planes[i].resize(6);
    boxes[i].type = KQ_FORM_ALIGNED_CUBOID;
    boxes[i].bounds = kqBBox{{{0, 0, 0}}, {{1, 1, 1}}};
    boxes[i].poly.vertices = corners[i].data();
    boxes[i].poly.faces = planes[i].data();
  }
  kqForm sphere = {}, tictac = {}, cuboid = {}, crushable = {};
  sphere.type = KQ_FORM_SPHERE;
  sphere.sphere.radius = 1.0f;
  tictac.type = KQ_FORM_TIC_TAC;
  tictac.tictac.radius = 1.0f;
  kqV3 cuboid_corners[8];
  cuboid.type = KQ_FORM_CUBOID;
  cuboid.cuboid.corners = cuboid_corners;
  cuboid.cuboid.placement = *kq_M34_Identity();
  kqV3 crushable_corners[8];
  kqPlane crushable_planes[6];
  crushable.type = KQ_FORM_CRUSHABLE_CUBOID;
  crushable.poly.vertices = crushable_corners;
  crushable.poly.faces = crushable_planes;
  std::vector<kqV3> many;
  // 126 points plus a capsule's two ends fill the room of 128 exactly. z runs from about 0.992
  // down to -0.992 and misses the poles, so r stays above zero.
  for (int i = 0; i < 126; i++) {  // spread over a sphere: every point on the hull
    const float z = 1.0f - (2.0f * (float)i + 1.0f) / 126.0f, r = sqrtf(1.0f - z * z);
    const float angle = 2.3999632f * (float)i;
    many.push_back(kqV3{{r * cosf(angle), r * sinf(angle), z}});
  }
  Poly poly(KQ_FORM_POLYHEDRON, many);
  struct Case {
    const char* name;
    // The cases sit right at the limit: 16 * 8 = 128 passes, one sphere more makes 129. With 15
    // boxes, a crushable box and a sphere, 120 + 8 + 1 is 129 too.
    int boxes;
    std::vector<kqForm*> others;
    bool refused;
  } cases[] = {
      {"16 boxes", 16, {}, false},
      {"16 boxes and a sphere", 16, {&sphere}, true},
      {"15 boxes, a sphere and a capsule", 15, {&sphere, &tictac}, false},
      {"15 boxes and a crushable box and a sphere", 15, {&crushable, &sphere}, true},
      {"16 boxes and a Cuboid", 16, {&cuboid}, false},
      {"126 vertices and a capsule", 0, {&poly.form, &tictac}, false},
      {"126 vertices, a capsule and a sphere", 0, {&poly.form, &tictac, &sphere}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kqForm*> forms;
    // The forms are reused from case to case, so the links are set afresh for the whole list,
    // including the null at its end; a stale link would drag in forms of an earlier case.
    for (int i = 0; i < c.boxes; i++) forms.push_back(&boxes[i]);
    forms.insert(forms.end(), c.others.begin(), c.others.end());
    for (size_t i = 0; i < forms.size(); i++)
      forms[i]->next = i + 1 < forms.size() ? forms[i + 1] : nullptr;
    kqShape shape = {};
    shape.first = forms[0];
    gReports.clear();
    kq_Shape_Rebuild(&shape);
    // Guards the arithmetic of the table: if the hull had dropped a point, the sums with the
    // polyhedron would no longer reach 128 and 129.
    ASSERT_EQ(126, poly.form.poly.vertex_count);
    if (c.refused) {
      ASSERT_EQ(1u, gReports.size());
      EXPECT_NE(std::string::npos, gReports[0].find("129 points")) << gReports[0];
    } else {
      // The streamed text is evaluated only when the check fails, so the empty list isn't indexed
      // on success.
      EXPECT_TRUE(gReports.empty()) << gReports[0];
    }
  }
}

TEST_F(Shapes, AWireFrameNamingAMissingVertexKeepsNoEdges) {
  Poly wire(KQ_FORM_WIRE_FRAME, {{{0, 0, 0}}, {{1, 2, 3}}, {{4, 0, 1}}});
  // Unlike the hull types, a wire frame brings its edges as input, each one a pair of vertex
  // indices.
  wire.form.poly.edge_count = 2;
  wire.edges[0][0] = 0;
  wire.edges[0][1] = 2;
  wire.edges[1][0] = 1;
  wire.edges[1][1] = 2;
  EXPECT_EQ(0, kq_Form_Create(&wire.form));
  EXPECT_EQ(2, wire.form.poly.edge_count);
  ExpectBox(wire.form.bounds, {{0, 0, 0}}, {{4, 2, 3}});

  wire.edges[1][1] = 3;  // past the three vertices
  EXPECT_EQ(KQ_ERROR_DYN_INVALID_HULL, kq_Form_Create(&wire.form));
  // One bad index discards the whole edge list, including the valid edge 0-2. The error is
  // returned without a report.
  EXPECT_EQ(0, wire.form.poly.edge_count);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(Shapes, SubstanceIndexOutOfRangeIsTheObjects) {
  kqForm form = {};
  for (uint32_t s : {0u, 5u, 63u}) {
    form.substance = s;
    EXPECT_EQ(s, kq_Form_GetSubstance(&form));
  }
  // 64 is the first value out of range. The result is then 0, which a form holding a valid 0
  // returns as well, so callers can't tell the two apart.
  for (uint32_t s : {64u, 0x6000Au, 0xFFFFFFFFu}) {
    form.substance = s;
    EXPECT_EQ(0u, kq_Form_GetSubstance(&form));
  }
  EXPECT_STREQ("RoundedPolyhedron", kqgForm_type_names[KQ_FORM_ROUNDED_POLYHEDRON]);
  EXPECT_STREQ("CrushableCuboid", kqgForm_type_names[KQ_FORM_CRUSHABLE_CUBOID]);
}

}  // namespace

// Forms of every type for the overlap and query tests, over arrays the
// fixture owns, and the failed-check recorder they share.
#ifndef KQ_FORM_FIXTURES_H
#define KQ_FORM_FIXTURES_H

#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

// Builds collision forms for tests and keeps their storage alive until the test ends. The
// FormMaker builders take an entry from Add, size its arrays and point the form at them;
// kq_Form_Create then finishes it, except for null forms, half-spaces and whatever Given completes
// by hand. Returned pointers stay owned by the maker. Shape links finished forms into a list and
// updates the shape over them. FormTest brackets each test with MemInit and MemShutdown, so hulls
// can be built only between SetUp and TearDown.
inline kqV3 P3(float x, float y, float z) { return kqV3{{x, y, z}}; }

// Rotation about an axis (degrees) followed by a move.
inline kqM34 Place(kqV3 axis, float degrees, kqV3 move) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  // Row 3 is the translation, applied after the turn: 90 degrees about z with move (3.5, -1, 0)
  // takes the point (1, 0, 0) to (3.5, 0, 0).
  m.row[3] = move;
  return m;
}
inline kqM34 Move(float x, float y, float z) { return Place(P3(0, 0, 1), 0.0f, P3(x, y, z)); }

// One form and the arrays it points to; the addresses stay put.
struct OwnedForm {
  kqForm form = {};
  std::vector<kqV3> vertices;
  std::vector<uint16_t> edges;  // pairs
  std::vector<kqPlane> faces;
  std::vector<uint16_t> work;  // face pairs of a RoundedPolyhedron
};

// Makes forms through kq_Form_Create (the hull builder needs the memory
// manager) and keeps them for the test's life.
class FormMaker {
public:
  kqForm* Null() { return &Add(KQ_FORM_NULL)->form; }

  kqForm* Box(kqV3 min, kqV3 max, int32_t type = KQ_FORM_ALIGNED_CUBOID) {
    OwnedForm* o = Add(type);
    // The arrays get their final size before data() is taken; a later resize could leave the form
    // with dangling pointers.
    o->vertices.resize(8);
    o->faces.resize(6);
    o->form.bounds.min = min;
    o->form.bounds.max = max;
    o->form.poly.vertices = o->vertices.data();
    o->form.poly.faces = o->faces.data();
    EXPECT_EQ(0, kq_Form_Create(&o->form));
    return &o->form;
  }
  kqForm* Cube(float h, int32_t type = KQ_FORM_ALIGNED_CUBOID) {
    return Box(P3(-h, -h, -h), P3(h, h, h), type);
  }

  // Polyhedron, Polygon or RoundedPolyhedron: the hull of the points.
  kqForm* Hull(const std::vector<kqV3>& points, int32_t type = KQ_FORM_POLYHEDRON,
               float rounding = 0.0f) {
    OwnedForm* o = Add(type);
    const size_t n = points.size();
    o->vertices = points;
    // Room for any hull of n points, which has at most 3n - 6 edges and 2n - 4 faces. For n = 8
    // that is 18 and 12, against 25 pairs and 18 planes here; a flat polygon fits too.
    o->edges.resize(2 * (3 * n + 1));
    o->faces.resize(2 * n + 2);
    o->work.resize(2 * (3 * n + 1));
    kqFormPolyhedral* p = &o->form.poly;
    p->vertex_count = (int16_t)n;
    p->vertices = o->vertices.data();
    p->edges = (kqEdge*)o->edges.data();
    p->faces = o->faces.data();
    p->rounding = rounding;
    if (type == KQ_FORM_ROUNDED_POLYHEDRON) p->edge_work = (kqEdge*)o->work.data();
    EXPECT_EQ(0, kq_Form_Create(&o->form));
    return &o->form;
  }
  // Polyhedron, Polygon or RoundedPolyhedron over points that make no hull
  // but a point or a segment: the form is its points.
  kqForm* Points(const std::vector<kqV3>& points, int32_t type = KQ_FORM_POLYHEDRON,
                 float rounding = 0.0f) {
    OwnedForm* o = Add(type);
    const size_t n = points.size();
    o->vertices = points;
    o->edges.resize(2 * (3 * n + 1));
    o->faces.resize(2 * n + 2);
    o->work.resize(2 * (3 * n + 1));
    kqFormPolyhedral* p = &o->form.poly;
    p->vertex_count = (int16_t)n;
    p->vertices = o->vertices.data();
    p->edges = (kqEdge*)o->edges.data();
    p->faces = o->faces.data();
    p->rounding = rounding;
    if (type == KQ_FORM_ROUNDED_POLYHEDRON) p->edge_work = (kqEdge*)o->work.data();
    // The error is the expected result here. Read poly.vertex_count afterwards instead of relying
    // on points.size(), since coincident points can leave a count of 1.
    EXPECT_EQ(KQ_ERROR_DYN_INVALID_HULL, kq_Form_Create(&o->form));
    EXPECT_EQ(1, kq_Form_IsPoints(&o->form));
    return &o->form;
  }
  kqForm* CubeHull(float h, int32_t type = KQ_FORM_POLYHEDRON, float rounding = 0.0f) {
    return Hull(Corners(P3(-h, -h, -h), P3(h, h, h)), type, rounding);
  }

  // A polyhedral form given face by face (no hull): the vertices, the
  // edges, and the planes in the order given.
  kqForm* Given(int32_t type, const std::vector<kqV3>& vertices,
                const std::vector<uint16_t>& edge_pairs, const std::vector<kqPlane>& planes,
                float rounding = 0.0f) {
    OwnedForm* o = Add(type);
    o->vertices = vertices;
    o->edges = edge_pairs;
    o->faces = planes;
    kqFormPolyhedral* p = &o->form.poly;
    p->vertex_count = (int16_t)vertices.size();
    // Two indices make one edge, so the wire frame fixture's 30 entries give 15 edges.
    p->edge_count = (int16_t)(edge_pairs.size() / 2);
    p->face_count = (int16_t)planes.size();
    p->vertices = o->vertices.data();
    p->edges = (kqEdge*)o->edges.data();
    p->faces = o->faces.empty() ? nullptr : o->faces.data();
    p->rounding = rounding;
    // Only a wire frame goes through kq_Form_Create; for the other types the given faces and edges
    // are kept as they are, and the bounds are worked out below.
    if (type == KQ_FORM_WIRE_FRAME) {
      EXPECT_EQ(0, kq_Form_Create(&o->form));
    } else if (!vertices.empty()) {
      o->form.bounds.min = o->form.bounds.max = vertices[0];
      for (const kqV3& v : vertices)
        for (int a = 0; a < 3; a++) {
          o->form.bounds.min.v[a] = fminf(o->form.bounds.min.v[a], v.v[a]);
          o->form.bounds.max.v[a] = fmaxf(o->form.bounds.max.v[a], v.v[a]);
        }
      if (type == KQ_FORM_ROUNDED_POLYHEDRON) {
        // The rounding widens the box on both sides: vertices from -0.5 to 0.5 with rounding 0.3
        // give -0.8 to 0.8.
        for (int a = 0; a < 3; a++) {
          o->form.bounds.min.v[a] -= rounding;
          o->form.bounds.max.v[a] += rounding;
        }
      }
    }
    return &o->form;
  }

  kqForm* Sphere(kqV3 centre, float radius) {
    OwnedForm* o = Add(KQ_FORM_SPHERE);
    o->form.sphere.centre = centre;
    o->form.sphere.radius = radius;
    EXPECT_EQ(0, kq_Form_Create(&o->form));
    return &o->form;
  }
  kqForm* TicTac(kqV3 a, kqV3 b, float radius) {
    OwnedForm* o = Add(KQ_FORM_TIC_TAC);
    o->form.tictac.end_a = a;
    o->form.tictac.end_b = b;
    o->form.tictac.radius = radius;
    EXPECT_EQ(0, kq_Form_Create(&o->form));
    return &o->form;
  }
  kqForm* Cuboid(kqV3 min, kqV3 max, const kqM34& placement) {
    OwnedForm* o = Add(KQ_FORM_CUBOID);
    o->vertices.resize(8);
    o->form.cuboid.corners = o->vertices.data();
    o->form.cuboid.local_box.min = min;
    o->form.cuboid.local_box.max = max;
    // This placement belongs to the form itself and comes on top of the matrix handed to an
    // overlap test.
    o->form.cuboid.placement = placement;
    EXPECT_EQ(0, kq_Form_Create(&o->form));
    return &o->form;
  }
  kqForm* AlignedHalfSpace(int32_t code, float value) {
    OwnedForm* o = Add(KQ_FORM_ALIGNED_HALF_SPACE);
    // The code holds the axis in its upper bits and the sign in bit 0, set for a normal along the
    // negative axis. The solid lies where normal . p is below value, so X_MINUS with value 2 is
    // solid on x > -2.
    o->form.aligned_half_space.code = code;
    o->form.aligned_half_space.value = value;
    return &o->form;
  }
  kqForm* HalfSpace(kqV3 n, float d) {
    OwnedForm* o = Add(KQ_FORM_HALF_SPACE);
    // Only the normal is scaled, so d is the plane's distance from the origin along the unit
    // normal, whatever the length of n. The normal must not be zero.
    const float len = sqrtf(n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2]);
    o->form.half_space = kqPlane{n.v[0] / len, n.v[1] / len, n.v[2] / len, d};
    return &o->form;
  }

  // A shape over the given forms, rebuilt.
  kqShape* Shape(const std::vector<kqForm*>& forms, int rebuild = 0) {
    shapes_.push_back(std::make_unique<kqShape>());
    kqShape* s = shapes_.back().get();
    *s = kqShape{};
    // Relinking overwrites next, so a form belongs to one list at a time: putting the first form
    // of an earlier shape into a new shape of its own cuts the earlier list short.
    for (size_t i = 0; i < forms.size(); i++)
      forms[i]->next = i + 1 < forms.size() ? forms[i + 1] : nullptr;
    s->first = forms.empty() ? nullptr : forms[0];
    Shape_Update(s, rebuild);
    return s;
  }

  static std::vector<kqV3> Corners(kqV3 min, kqV3 max) {
    std::vector<kqV3> c;
    // Bits 0, 1 and 2 of i pick max over min for x, y and z: i = 5 gives (max x, min y, max z).
    for (int i = 0; i < 8; i++)
      c.push_back(P3((i & 1) ? max.v[0] : min.v[0], (i & 2) ? max.v[1] : min.v[1],
                     (i & 4) ? max.v[2] : min.v[2]));
    return c;
  }

private:
  OwnedForm* Add(int32_t type) {
    // Each form is allocated on its own, so pointers handed out earlier stay valid when the vector
    // grows.
    forms_.push_back(std::make_unique<OwnedForm>());
    forms_.back()->form.type = type;
    return forms_.back().get();
  }
  std::vector<std::unique_ptr<OwnedForm>> forms_;
  std::vector<std::unique_ptr<kqShape>> shapes_;
};

// Memory for the hull builder; failed checks are recorded, not fatal.
class FormTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(nullptr);
    // The list is static and outlasts a test, so reports from the previous one must be dropped.
    Reports().clear();
    saved_ = kqgFatal_error_handler;
    // The handler is a plain function pointer, so the lambda can't capture the fixture and reaches
    // the list through the static Reports().
    kqgFatal_error_handler = [](const char* caption, const char* text) {
      Reports().push_back(std::string(caption) + ": " + text);
    };
  }
  void TearDown() override {
    kqgFatal_error_handler = saved_;
    MemShutdown();
  }
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
  }
  // Destroyed after TearDown, hence after MemShutdown, so releasing forms and shapes must not
  // depend on the memory manager.
  FormMaker make;
  kqFatalErrorHandler saved_ = nullptr;
};

#endif

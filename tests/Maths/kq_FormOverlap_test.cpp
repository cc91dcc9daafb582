// The form overlap table, its pair tests and the shape test.
#include "kq_FormOverlap.h"

#include <float.h>

#include <algorithm>
#include <random>

#include "kq_FormFixtures.h"
#include "kq_FormOverlapReference.h"
#include "kq_FormQuery.h"

namespace {

// The pairs the table tests (higher type, lower type); every other pair
// never overlaps.
bool Filled(int a, int b) {
  const int h = a > b ? a : b, l = a > b ? b : a;
  if (l < KQ_FORM_ALIGNED_CUBOID || h == KQ_FORM_CRUSHABLE_CUBOID) return false;
  if (h <= KQ_FORM_HALF_SPACE) return true;
  return l == KQ_FORM_ALIGNED_CUBOID || l == KQ_FORM_POLYHEDRON || l == KQ_FORM_POLYGON ||
         l == KQ_FORM_SPHERE || l == KQ_FORM_TIC_TAC || l == KQ_FORM_ROUNDED_POLYHEDRON;
}

bool IsHalfSpace(int type) {
  return type == KQ_FORM_ALIGNED_HALF_SPACE || type == KQ_FORM_HALF_SPACE;
}

// One form of each type round the origin, about a unit in size. A
// half-space is solid on x > 0, or on x < 0 when `negative`.
kqForm* Fixture(FormMaker& make, int type, bool negative = false) {
  switch (type) {
    case KQ_FORM_ALIGNED_CUBOID: return make.Cube(0.8f);
    case KQ_FORM_POLYHEDRON:
      return make.Hull(
          {P3(1, 0, 0), P3(-1, 0, 0), P3(0, 1, 0), P3(0, -1, 0), P3(0, 0, 1), P3(0, 0, -1)});
    case KQ_FORM_WIRE_FRAME: {
      // The octahedron's points, its twelve edges and the three diagonals.
      const float k = 0.9f;
      return make.Given(
          KQ_FORM_WIRE_FRAME,
          {P3(k, 0, 0), P3(-k, 0, 0), P3(0, k, 0), P3(0, -k, 0), P3(0, 0, k), P3(0, 0, -k)},
          {0, 2, 0, 3, 0, 4, 0, 5, 1, 2, 1, 3, 1, 4, 1,
           5, 2, 4, 2, 5, 3, 4, 3, 5, 0, 1, 2, 3, 4, 5},
          {});
    }
    case KQ_FORM_POLYGON:
      return make.Hull({P3(-1, -1, 0), P3(1, -1, 0), P3(1, 1, 0), P3(-1, 1, 0)}, KQ_FORM_POLYGON);
    case KQ_FORM_SPHERE: return make.Sphere(P3(0, 0, 0), 1.0f);
    case KQ_FORM_TIC_TAC: return make.TicTac(P3(0, -0.8f, 0), P3(0, 0.8f, 0), 0.5f);
    case KQ_FORM_CUBOID:
      return make.Cuboid(P3(-0.7f, -0.7f, -0.7f), P3(0.7f, 0.7f, 0.7f),
                         Place(P3(0, 0, 1), 30.0f, P3(0, 0, 0)));
    case KQ_FORM_ALIGNED_HALF_SPACE:
      return make.AlignedHalfSpace(negative ? KQ_HALF_SPACE_X_PLUS : KQ_HALF_SPACE_X_MINUS, 0.0f);
    case KQ_FORM_HALF_SPACE: return make.HalfSpace(P3(negative ? 1.0f : -1.0f, 0, 0), 0.0f);
    case KQ_FORM_ROUNDED_POLYHEDRON: return make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.3f);
    case KQ_FORM_CRUSHABLE_CUBOID: return make.Cube(0.8f, KQ_FORM_CRUSHABLE_CUBOID);
    default: return make.Null();
  }
}

class FormOverlap : public FormTest {};

}  // namespace

// Every ordered pair of types, once placed to overlap and once apart. The
// moved form is the half-space when there is one, else the second form.
TEST_F(FormOverlap, EveryCellTouchingAndApart) {
  for (int ta = 0; ta < KQ_FORM_TYPE_COUNT; ta++) {
    for (int tb = 0; tb < KQ_FORM_TYPE_COUNT; tb++) {
      SCOPED_TRACE(std::string(kqgForm_type_names[ta]) + " with " + kqgForm_type_names[tb]);
      const bool both = IsHalfSpace(ta) && IsHalfSpace(tb);
      kqForm* a = Fixture(make, ta);
      kqForm* b = Fixture(make, tb, both);
      const bool move_a = IsHalfSpace(ta) && !IsHalfSpace(tb);
      const kqV3 tilt = P3(0.3f, 1.0f, 0.2f);
      for (int apart = 0; apart < 2; apart++) {
        const float d = apart ? 6.0f : (both ? -0.3f : 0.3f);
        const kqM34 moved = both ? Move(d, 0, 0) : Place(tilt, 20.0f, P3(d, 0, 0));
        const kqM34* ma = (move_a || both) ? &moved : nullptr;
        const kqM34* mb = (move_a || both) ? nullptr : &moved;
        const bool expect =
            !apart && Filled(ta, tb) && !(ta == KQ_FORM_WIRE_FRAME && tb == KQ_FORM_WIRE_FRAME);
        EXPECT_EQ(expect ? 1 : 0, kq_Form_IntersectsForm(a, b, ma, mb)) << "apart " << apart;
      }
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormOverlap, SpheresCompareStrictly) {
  kqForm* a = make.Sphere(P3(0, 0, 0), 1.0f);
  kqForm* b = make.Sphere(P3(0, 0, 0), 1.0f);
  const kqM34 near = Move(1.9f, 0, 0), touching = Move(2.0f, 0, 0);
  EXPECT_EQ(1, kq_Form_IntersectsForm(a, b, nullptr, &near));
  EXPECT_EQ(0, kq_Form_IntersectsForm(a, b, nullptr, &touching));
  EXPECT_EQ(0, kq_Form_IntersectsForm(b, a, &touching, nullptr));
}

// Forms whose cells are empty never overlap, wherever they are.
TEST_F(FormOverlap, EmptyCellsNeverOverlap) {
  kqForm* sphere = make.Sphere(P3(0, 0, 0), 1.0f);
  kqForm* crushable = make.Cube(1.0f, KQ_FORM_CRUSHABLE_CUBOID);
  kqForm* null = make.Null();
  kqForm* rounded = make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.2f);
  kqForm* cuboid = make.Cuboid(P3(-1, -1, -1), P3(1, 1, 1), Move(0, 0, 0));
  EXPECT_EQ(0, kq_Form_IntersectsForm(sphere, crushable, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_IntersectsForm(null, sphere, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_IntersectsForm(rounded, cuboid, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_IntersectsForm(cuboid, rounded, nullptr, nullptr));
  kqForm bad = *sphere;
  bad.type = 42;
  EXPECT_EQ(0, kq_Form_IntersectsForm(&bad, sphere, nullptr, nullptr));
}

// A half-space y < 0 against capsules along y of radius 1: an end within
// the radius of the plane overlaps, on the radius included.
TEST_F(FormOverlap, HalfSpaceAgainstCapsuleEnds) {
  kqForm* plane = make.HalfSpace(P3(0, 1, 0), 0.0f);
  const struct {
    float start;
    int expect;
  } cases[] = {{0.5f, 1}, {1.0f, 1}, {1.5f, 0}};
  for (const auto& c : cases) {
    kqForm* capsule = make.TicTac(P3(0, c.start, 0), P3(0, 3, 0), 1.0f);
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(plane, capsule, nullptr, nullptr)) << c.start;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(capsule, plane, nullptr, nullptr)) << c.start;
  }
}

// XMinus with value 2 is solid on x > -2; the box test is strict.
TEST_F(FormOverlap, AlignedHalfSpaceAgainstBoxes) {
  kqForm* half = make.AlignedHalfSpace(KQ_HALF_SPACE_X_MINUS, 2.0f);
  kqForm* box = make.Cube(0.5f);
  const struct {
    float centre;
    int expect;
  } cases[] = {{-2.4f, 1}, {-3.6f, 0}, {-2.5f, 0}};
  for (const auto& c : cases) {
    const kqM34 m = Move(c.centre, 0, 0);
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(half, box, nullptr, &m)) << c.centre;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(box, half, &m, nullptr)) << c.centre;
  }
  // XPlus, value 1 (solid x < 1), turned 90 degrees about z: solid y < 1.
  kqForm* plus = make.AlignedHalfSpace(KQ_HALF_SPACE_X_PLUS, 1.0f);
  const kqM34 turned = Place(P3(0, 0, 1), 90.0f, P3(0, 0, 0));
  const kqM34 high = Move(0, 1.6f, 0), low = Move(0, 1.4f, 0);
  EXPECT_EQ(0, kq_Form_IntersectsForm(plus, box, &turned, &high));
  EXPECT_EQ(1, kq_Form_IntersectsForm(plus, box, &turned, &low));
}

TEST_F(FormOverlap, AlignedHalfSpacePairs) {
  const struct {
    int32_t code_a;
    float value_a;
    int32_t code_b;
    float value_b;
    int expect;
  } cases[] = {
      {KQ_HALF_SPACE_X_PLUS, 1.0f, KQ_HALF_SPACE_X_MINUS, -2.0f, 0},  // x < 1 and x > 2
      {KQ_HALF_SPACE_X_PLUS, 2.0f, KQ_HALF_SPACE_X_MINUS, -2.0f, 1},  // touching
      {KQ_HALF_SPACE_X_PLUS, 1.0f, KQ_HALF_SPACE_X_PLUS, -5.0f, 1},   // same side
      {KQ_HALF_SPACE_X_PLUS, 1.0f, KQ_HALF_SPACE_Y_MINUS, -5.0f, 1},  // other axis
      {KQ_HALF_SPACE_Z_MINUS, 1.0f, KQ_HALF_SPACE_Z_PLUS, -3.0f, 0},  // z > -1 and z < -3
  };
  for (const auto& c : cases) {
    kqForm* a = make.AlignedHalfSpace(c.code_a, c.value_a);
    kqForm* b = make.AlignedHalfSpace(c.code_b, c.value_b);
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(a, b, nullptr, nullptr)) << c.code_a << c.code_b;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(b, a, nullptr, nullptr)) << c.code_a << c.code_b;
  }
  // A HalfSpace against an aligned one and another HalfSpace: apart only
  // when exactly opposed with their solids apart.
  kqForm* xplus = make.AlignedHalfSpace(KQ_HALF_SPACE_X_PLUS, 1.0f);
  kqForm* beyond = make.HalfSpace(P3(-1, 0, 0), -2.0f);  // x > 2
  kqForm* within = make.HalfSpace(P3(-1, 0, 0), -0.5f);  // x > 0.5
  kqForm* below = make.HalfSpace(P3(1, 0, 0), 1.0f);     // x < 1
  EXPECT_EQ(0, kq_Form_IntersectsForm(xplus, beyond, nullptr, nullptr));
  EXPECT_EQ(1, kq_Form_IntersectsForm(within, xplus, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_IntersectsForm(below, beyond, nullptr, nullptr));
  EXPECT_EQ(1, kq_Form_IntersectsForm(below, within, nullptr, nullptr));
}

// Two HalfSpace forms: each plane made unit, compared within a tolerance,
// the same answer whichever is handed first; a stored normal need not be a
// unit one.
TEST_F(FormOverlap, HalfSpacePairsAnswerTheSameInBothOrders) {
  const kqM34 turned = Place(P3(1, 2, 3), 37.0f, P3(0.3f, -0.2f, 0.1f));
  const kqM34 quarter = Place(P3(0, 0, 1), 90.0f, P3(0, 0, 0));
  const kqM34 tilted = Place(P3(0, 0, 1), 10.0f, P3(0, 0, 0));
  const struct {
    const char* name;
    kqPlane a, b;
    const kqM34 *ma, *mb;
    int expect;
  } cases[] = {
      {"x < -1 and x > 0", {1, 0, 0, -1}, {-1, 0, 0, 0}, nullptr, nullptr, 0},
      {"x < -1 and x > 0, both turned", {1, 0, 0, -1}, {-1, 0, 0, 0}, &turned, &turned, 0},
      {"a normal of length 2", {2, 0, 0, -2}, {-1, 0, 0, 0}, &turned, &turned, 0},
      {"both of length 3", {3, 0, 0, -3}, {0, -3, 0, -1.5f}, &quarter, nullptr, 0},
      {"a quarter turn makes them opposite", {1, 0, 0, -1}, {0, -1, 0, 0}, &quarter, nullptr, 0},
      {"touching", {1, 0, 0, 0}, {-1, 0, 0, 0}, &turned, &turned, 1},
      {"x < 1 and x > 0", {1, 0, 0, 1}, {-1, 0, 0, 0}, &turned, &turned, 1},
      {"not opposite", {1, 0, 0, -1}, {-1, 0, 0, 0}, &tilted, nullptr, 1},
      {"same side", {1, 0, 0, -1}, {1, 0, 0, -5}, &turned, &turned, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kqForm* a = make.HalfSpace(P3(1, 0, 0), 0.0f);
    kqForm* b = make.HalfSpace(P3(1, 0, 0), 0.0f);
    a->half_space = c.a;
    b->half_space = c.b;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(a, b, c.ma, c.mb));
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(b, a, c.mb, c.ma));
    kqShape* sa = make.Shape({a});
    kqShape* sb = make.Shape({b});
    EXPECT_EQ(c.expect, kq_Shape_IntersectsShape(sa, sb, c.ma, c.mb));
    EXPECT_EQ(c.expect, kq_Shape_IntersectsShape(sb, sa, c.mb, c.ma));
  }
}

// A polyhedral form whose points make only a point or a segment is that
// point or segment, grown by its rounding radius into a sphere or a
// capsule: the form test and the shape test give the answer of that sphere
// or capsule, with every partner type.
TEST_F(FormOverlap, AFormOfOneOrTwoPointsIsItsPoints) {
  const struct {
    const char* name;
    std::vector<kqV3> points;
    int32_t type;
    float rounding;
  } forms[] = {
      {"point", {P3(0.2f, 0.1f, 0), P3(0.2f, 0.1f, 0)}, KQ_FORM_POLYHEDRON, 0.0f},
      {"segment", {P3(-0.6f, 0, 0.1f), P3(0, 0, 0.1f), P3(0.6f, 0, 0.1f)}, KQ_FORM_POLYGON, 0.0f},
      {"rounded point", {P3(0.1f, 0, 0), P3(0.1f, 0, 0)}, KQ_FORM_ROUNDED_POLYHEDRON, 0.4f},
      {"rounded segment", {P3(0, -0.5f, 0), P3(0, 0.5f, 0)}, KQ_FORM_ROUNDED_POLYHEDRON, 0.3f},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    kqForm* points = make.Points(f.points, f.type, f.rounding);
    const int n = points->poly.vertex_count;
    kqForm* same =
        n == 1 ? make.Sphere(points->poly.vertices[0], f.rounding)
               : make.TicTac(points->poly.vertices[0], points->poly.vertices[1], f.rounding);
    for (int type = KQ_FORM_ALIGNED_CUBOID; type < KQ_FORM_TYPE_COUNT; type++) {
      SCOPED_TRACE(kqgForm_type_names[type]);
      kqForm* other = Fixture(make, type);
      for (float x : {0.0f, 0.5f, 0.95f, 1.3f, 1.9f, 3.0f}) {
        SCOPED_TRACE(x);
        const kqM34 at = Place(P3(1, 1, 0), 20.0f, P3(x, 0.2f, 0));
        const int expect = kq_Form_IntersectsForm(same, other, nullptr, &at);
        EXPECT_EQ(expect, kq_Form_IntersectsForm(points, other, nullptr, &at));
        EXPECT_EQ(expect, kq_Form_IntersectsForm(other, points, &at, nullptr));
        kqShape* own = make.Shape({points});
        kqShape* theirs = make.Shape({other});
        EXPECT_EQ(expect, kq_Shape_IntersectsShape(own, theirs, nullptr, &at));
        EXPECT_EQ(expect, kq_Shape_IntersectsShape(theirs, own, &at, nullptr));
      }
    }
    // In the box test a Polyhedron of one or two points is that point or
    // segment.
    if (f.type == KQ_FORM_POLYHEDRON || f.type == KQ_FORM_POLYGON) {
      points->type = KQ_FORM_POLYHEDRON;
      kqShape* own = make.Shape({points});
      const kqBBox near_box = {P3(0.1f, -0.05f, -0.5f), P3(0.3f, 0.3f, 0.5f)};
      const kqBBox far_box = {P3(2, 2, 2), P3(3, 3, 3)};
      EXPECT_EQ(1, kq_Shape_IntersectsBox(own, &near_box, nullptr, nullptr));
      EXPECT_EQ(0, kq_Shape_IntersectsBox(own, &far_box, nullptr, nullptr));
      EXPECT_EQ(0u, kqgLast_error);
    }
  }
  EXPECT_TRUE(Reports().empty());
}

// Half-spaces against spheres and capsules count touching as overlap; the
// aligned box and cuboid tests of a half-space likewise.
TEST_F(FormOverlap, HalfSpaceBoundariesAreInclusive) {
  kqForm* aligned = make.AlignedHalfSpace(KQ_HALF_SPACE_Y_PLUS, 0.0f);  // y < 0
  kqForm* plane = make.HalfSpace(P3(0, 1, 0), 0.0f);
  kqForm* sphere = make.Sphere(P3(0, 1, 0), 1.0f);
  kqForm* far_sphere = make.Sphere(P3(0, 1.01f, 0), 1.0f);
  kqForm* capsule = make.TicTac(P3(0, 1.5f, 0), P3(0, 0.5f, 3), 0.5f);
  kqForm* cube = make.Cube(0.5f);
  kqForm* cuboid = make.Cuboid(P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f), Move(0, 0, 0));
  const kqM34 resting = Move(0, 0.5f, 0), lifted = Move(0, 0.51f, 0);
  for (kqForm* half : {aligned, plane}) {
    SCOPED_TRACE(kqgForm_type_names[half->type]);
    EXPECT_EQ(1, kq_Form_IntersectsForm(half, sphere, nullptr, nullptr));
    EXPECT_EQ(0, kq_Form_IntersectsForm(half, far_sphere, nullptr, nullptr));
    EXPECT_EQ(1, kq_Form_IntersectsForm(capsule, half, nullptr, nullptr));
    EXPECT_EQ(1, kq_Form_IntersectsForm(half, cuboid, nullptr, &resting));
    EXPECT_EQ(0, kq_Form_IntersectsForm(half, cuboid, nullptr, &lifted));
  }
  EXPECT_EQ(1, kq_Form_IntersectsForm(plane, cube, nullptr, &resting));
  EXPECT_EQ(0, kq_Form_IntersectsForm(plane, cube, nullptr, &lifted));
}

// Parallel capsules a unit long, radii 1 and 1: through the end tests at
// 1.5 and 2.0 apart (touching counts), apart by the line test at 2.5.
TEST_F(FormOverlap, ParallelCapsules) {
  kqForm* a = make.TicTac(P3(0, 0, 0), P3(1, 0, 0), 1.0f);
  const struct {
    float y;
    int expect;
  } cases[] = {{1.5f, 1}, {2.0f, 1}, {2.5f, 0}};
  for (const auto& c : cases) {
    kqForm* b = make.TicTac(P3(0, c.y, 0), P3(1, c.y, 0), 1.0f);
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(a, b, nullptr, nullptr)) << c.y;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(b, a, nullptr, nullptr)) << c.y;
  }
  // Placed by a matrix: the second capsule carried into the first's frame.
  kqForm* b = make.TicTac(P3(0, 0, 0), P3(1, 0, 0), 1.0f);
  const kqM34 turned = Place(P3(0, 0, 1), 90.0f, P3(3.5f, -1, 0));  // (3.5, -1)-(3.5, 0)
  EXPECT_EQ(0, kq_Form_IntersectsForm(a, b, nullptr, &turned));
  const kqM34 closer = Place(P3(0, 0, 1), 90.0f, P3(2.9f, -1, 0));
  EXPECT_EQ(1, kq_Form_IntersectsForm(a, b, nullptr, &closer));
}

// Null matrices are the identity: two forms of one shape.
TEST_F(FormOverlap, NullMatricesAreTheIdentity) {
  kqForm* box = make.Box(P3(0, 0, 0), P3(1, 1, 1));
  kqForm* sphere = make.Sphere(P3(1.5f, 0.5f, 0.5f), 0.6f);
  kqForm* away = make.Sphere(P3(1.7f, 0.5f, 0.5f), 0.6f);
  EXPECT_EQ(1, kq_Form_IntersectsForm(box, sphere, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_IntersectsForm(box, away, nullptr, nullptr));
  const kqM34 same = Move(5, 5, 5);
  EXPECT_EQ(1, kq_Form_IntersectsForm(box, sphere, &same, &same));
}

// The shape test rejects shapes whose boxes are apart before any form
// test: a shape whose stored box is wrong shows it.
TEST_F(FormOverlap, ShapeBoxesRejectUnlessUnbounded) {
  kqForm* sphere = make.Sphere(P3(0, 0, 0), 1.0f);
  kqForm* box = make.Cube(0.5f);
  kqShape* a = make.Shape({sphere});
  kqShape* b = make.Shape({box});
  const kqM34 near = Move(1.2f, 0, 0), far = Move(1.6f, 0, 0);
  EXPECT_EQ(1, kq_Shape_IntersectsShape(a, b, nullptr, &near));
  EXPECT_EQ(0, kq_Shape_IntersectsShape(a, b, nullptr, &far));
  b->bounds.min = P3(10, 10, 10);
  b->bounds.max = P3(11, 11, 11);
  EXPECT_EQ(0, kq_Shape_IntersectsShape(a, b, nullptr, &near));
  b->flags |= KQ_SHAPE_UNBOUNDED;
  EXPECT_EQ(1, kq_Shape_IntersectsShape(a, b, nullptr, &near));
  EXPECT_EQ(1, kq_Shape_IntersectsShape(b, a, &near, nullptr));
}

// Every form of one shape against every form of the other, in order; a
// shape that holds only half-spaces is unbounded.
TEST_F(FormOverlap, ShapeFormPairs) {
  kqForm* s1 = make.Sphere(P3(-5, 0, 0), 1.0f);
  kqForm* s2 = make.Sphere(P3(5, 0, 0), 1.0f);
  kqForm* c1 = make.TicTac(P3(0, -5, 0), P3(0, -4, 0), 0.5f);
  kqForm* c2 = make.TicTac(P3(5, 1.2f, 0), P3(5, 4, 0), 0.5f);
  kqShape* a = make.Shape({s1, s2});
  kqShape* b = make.Shape({c1, c2});
  EXPECT_EQ(1, kq_Shape_IntersectsShape(a, b, nullptr, nullptr));
  const kqM34 up = Move(0, 1.0f, 0);
  EXPECT_EQ(0, kq_Shape_IntersectsShape(a, b, nullptr, &up));
  kqForm* ground = make.AlignedHalfSpace(KQ_HALF_SPACE_Y_PLUS, -6.0f);  // y < -6
  kqShape* g = make.Shape({ground});
  EXPECT_EQ(KQ_SHAPE_UNBOUNDED, g->flags & KQ_SHAPE_UNBOUNDED);
  EXPECT_EQ(0, kq_Shape_IntersectsShape(g, b, nullptr, nullptr));
  const kqM34 down = Move(0, -1.5f, 0);
  EXPECT_EQ(1, kq_Shape_IntersectsShape(b, g, &down, nullptr));
  kqShape* empty = make.Shape({});
  EXPECT_EQ(0, kq_Shape_IntersectsShape(empty, g, nullptr, nullptr));
}

// ---- Random placed pairs against a sampled test --------------------------------------

namespace {

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
kqV3 Sub(const kqV3& a, const kqV3& b) {
  return P3(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]);
}
kqV3 Cross(const kqV3& a, const kqV3& b) {
  return P3(a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
            a.v[0] * b.v[1] - a.v[1] * b.v[0]);
}
float Length(const kqV3& a) { return sqrtf(Dot(a, a)); }

float SegmentDistance(const kqV3& a, const kqV3& b, const kqV3& p) {
  return kq_Segment_DistanceToPoint(&a, &b, &p, nullptr);
}

// A form in the world, reduced to what the sampled test needs: a convex
// polytope (points, edges, planes) grown by a radius, a capsule (a sphere
// when its ends meet), or a half-space.
struct WorldForm {
  enum Kind { POLYTOPE, CAPSULE, HALF_SPACE } kind;
  std::vector<kqV3> points;
  std::vector<std::pair<int, int>> edges;
  std::vector<kqPlane> planes;
  kqV3 a, b;
  float r = 0.0f;
  kqPlane plane;
};

kqPlane WorldPlane(const kqPlane& p, const kqM34& m) {
  const kqV3 n = P3(p.nx, p.ny, p.nz);
  kqV3 wn, on;
  kq_V3_MulM33(&wn, &n, &m);
  const kqV3 local = P3(n.v[0] * p.d, n.v[1] * p.d, n.v[2] * p.d);
  kq_M34_TransformPoint(&on, &local, &m);
  return kqPlane{wn.v[0], wn.v[1], wn.v[2], Dot(wn, on)};
}

void AddBox(WorldForm* w, const kqBBox& box, const kqM34& m) {
  for (const kqV3& c : FormMaker::Corners(box.min, box.max)) {
    kqV3 p;
    kq_M34_TransformPoint(&p, &c, &m);
    w->points.push_back(p);
  }
  for (const kqEdge& e : kqgBox_edges) w->edges.push_back({e[0], e[1]});
  for (int k = 0; k < 6; k++) {
    kqPlane face = {0, 0, 0, (k & 1) ? -box.min.v[k >> 1] : box.max.v[k >> 1]};
    (&face.nx)[k >> 1] = (k & 1) ? -1.0f : 1.0f;
    w->planes.push_back(WorldPlane(face, m));
  }
}

WorldForm ToWorld(const kqForm* f, const kqM34& m) {
  WorldForm w;
  w.kind = WorldForm::POLYTOPE;
  switch (f->type) {
    case KQ_FORM_ALIGNED_CUBOID: AddBox(&w, f->bounds, m); break;
    case KQ_FORM_CUBOID: {
      kqM34 placed;
      kq_M34_MulInto(&placed, &f->cuboid.placement, &m);
      AddBox(&w, f->cuboid.local_box, placed);
      break;
    }
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_ROUNDED_POLYHEDRON:
      for (int i = 0; i < f->poly.vertex_count; i++) {
        kqV3 p;
        kq_M34_TransformPoint(&p, &f->poly.vertices[i], &m);
        w.points.push_back(p);
      }
      for (int i = 0; i < f->poly.edge_count; i++)
        w.edges.push_back({f->poly.edges[i][0], f->poly.edges[i][1]});
      for (int i = 0; i < f->poly.face_count; i++)
        w.planes.push_back(WorldPlane(f->poly.faces[i], m));
      if (f->type == KQ_FORM_ROUNDED_POLYHEDRON) w.r = f->poly.rounding;
      break;
    case KQ_FORM_SPHERE:
    case KQ_FORM_TIC_TAC: {
      const bool sphere = f->type == KQ_FORM_SPHERE;
      w.kind = WorldForm::CAPSULE;
      kq_M34_TransformPoint(&w.a, sphere ? &f->sphere.centre : &f->tictac.end_a, &m);
      kq_M34_TransformPoint(&w.b, sphere ? &f->sphere.centre : &f->tictac.end_b, &m);
      w.r = sphere ? f->sphere.radius : f->tictac.radius;
      break;
    }
    case KQ_FORM_ALIGNED_HALF_SPACE: {
      w.kind = WorldForm::HALF_SPACE;
      const int code = f->aligned_half_space.code;
      kqPlane p = {0, 0, 0, f->aligned_half_space.value};
      (&p.nx)[code >> 1] = (code & 1) ? -1.0f : 1.0f;
      w.plane = WorldPlane(p, m);
      break;
    }
    case KQ_FORM_HALF_SPACE:
      w.kind = WorldForm::HALF_SPACE;
      w.plane = WorldPlane(f->half_space, m);
      break;
  }
  return w;
}

// Signed distance from the solid (negative inside).
float SignedDistance(const WorldForm& w, const kqV3& p) {
  if (w.kind == WorldForm::HALF_SPACE) return kq_Plane_Distance(&w.plane, &p);
  if (w.kind == WorldForm::CAPSULE) return SegmentDistance(w.a, w.b, p) - w.r;
  float worst = -FLT_MAX;
  for (const kqPlane& f : w.planes) worst = fmaxf(worst, kq_Plane_Distance(&f, &p));
  if (worst <= 0.0f) return worst - w.r;
  // Outside: the nearest face (where p's foot lies within it) or edge.
  float best = FLT_MAX;
  for (const kqPlane& f : w.planes) {
    const float h = kq_Plane_Distance(&f, &p);
    if (h <= 0.0f) continue;
    const kqV3 foot = P3(p.v[0] - h * f.nx, p.v[1] - h * f.ny, p.v[2] - h * f.nz);
    bool within = true;
    for (const kqPlane& g : w.planes) within = within && kq_Plane_Distance(&g, &foot) <= 1e-5f;
    if (within) best = fminf(best, h);
  }
  for (const auto& e : w.edges)
    best = fminf(best, SegmentDistance(w.points[e.first], w.points[e.second], p));
  return best - w.r;
}

// The largest of u.x over the solid; FLT_MAX when unbounded along u.
float Support(const WorldForm& w, const kqV3& u) {
  if (w.kind == WorldForm::HALF_SPACE) {
    const kqV3 n = P3(w.plane.nx, w.plane.ny, w.plane.nz);
    return Dot(Cross(n, u), Cross(n, u)) < 1e-10f && Dot(n, u) > 0.0f ? w.plane.d * Length(u)
                                                                      : FLT_MAX;
  }
  float best;
  if (w.kind == WorldForm::CAPSULE) {
    best = fmaxf(Dot(u, w.a), Dot(u, w.b));
  } else {
    best = -FLT_MAX;
    for (const kqV3& p : w.points) best = fmaxf(best, Dot(u, p));
  }
  return best + w.r * Length(u);
}

// Directions worth trying as separating axes: a spread over the sphere,
// the faces' normals, the cross products of edges, point differences.
std::vector<kqV3> Axes(const WorldForm& a, const WorldForm& b) {
  std::vector<kqV3> axes;
  for (int i = 0; i < 600; i++) {
    const float z = 1.0f - (2.0f * i + 1.0f) / 600.0f;
    const float rho = sqrtf(1.0f - z * z), phi = 2.399963f * i;
    axes.push_back(P3(rho * cosf(phi), rho * sinf(phi), z));
  }
  std::vector<kqV3> dirs_a, dirs_b, pts_a, pts_b;
  for (const WorldForm* w : {&a, &b}) {
    std::vector<kqV3>& dirs = w == &a ? dirs_a : dirs_b;
    std::vector<kqV3>& pts = w == &a ? pts_a : pts_b;
    if (w->kind == WorldForm::HALF_SPACE) {
      axes.push_back(P3(w->plane.nx, w->plane.ny, w->plane.nz));
    } else if (w->kind == WorldForm::CAPSULE) {
      dirs.push_back(Sub(w->b, w->a));
      pts.push_back(w->a);
      pts.push_back(w->b);
    } else {
      for (const kqPlane& f : w->planes) axes.push_back(P3(f.nx, f.ny, f.nz));
      for (const auto& e : w->edges) dirs.push_back(Sub(w->points[e.second], w->points[e.first]));
      pts.insert(pts.end(), w->points.begin(), w->points.end());
    }
  }
  for (const kqV3& da : dirs_a)
    for (const kqV3& db : dirs_b) axes.push_back(Cross(da, db));
  for (const kqV3& pa : pts_a)
    for (const kqV3& pb : pts_b) axes.push_back(Sub(pb, pa));
  return axes;
}

// A witness that the solids are at least `margin` apart: some axis on
// which their projections leave that gap.
bool ApartWitness(const WorldForm& a, const WorldForm& b, float margin) {
  for (kqV3 u : Axes(a, b)) {
    const float len = Length(u);
    if (len < 1e-6f) continue;
    u = P3(u.v[0] / len, u.v[1] / len, u.v[2] / len);
    for (int sign = 0; sign < 2; sign++) {
      const kqV3 v = sign ? P3(-u.v[0], -u.v[1], -u.v[2]) : u;
      const float max_a = Support(a, v);
      const float min_b = -Support(b, P3(-v.v[0], -v.v[1], -v.v[2]));
      if (max_a < FLT_MAX && min_b > -FLT_MAX && min_b - max_a >= margin) return true;
    }
  }
  return false;
}

// A witness that the solids overlap by at least `margin`: a point that
// deep inside both, found by sampling and a pattern search on the deeper
// of the two signed distances (convex, so local is global but for ties).
bool OverlapWitness(const WorldForm& a, const WorldForm& b, std::mt19937& rng, float margin) {
  auto f = [&](const kqV3& p) { return fmaxf(SignedDistance(a, p), SignedDistance(b, p)); };
  std::uniform_real_distribution<float> spread(-3.0f, 3.0f);
  std::vector<std::pair<float, kqV3>> starts;
  for (int i = 0; i < 120; i++) {
    const kqV3 p = P3(spread(rng), spread(rng), spread(rng));
    starts.push_back({f(p), p});
  }
  std::sort(starts.begin(), starts.end(),
            [](const std::pair<float, kqV3>& x, const std::pair<float, kqV3>& y) {
              return x.first < y.first;
            });
  for (int s = 0; s < 4; s++) {
    kqV3 p = starts[s].second;
    float value = starts[s].first;
    for (float step = 0.5f; step > 1e-3f;) {
      if (value <= -margin) return true;
      bool moved = false;
      for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
          for (int dz = -1; dz <= 1; dz++) {
            const kqV3 q = P3(p.v[0] + dx * step, p.v[1] + dy * step, p.v[2] + dz * step);
            const float fq = f(q);
            if (fq < value) {
              value = fq;
              p = q;
              moved = true;
            }
          }
      if (!moved) step *= 0.5f;
    }
    if (value <= -margin) return true;
  }
  return false;
}

kqM34 RandomPlacement(std::mt19937& rng, float spread) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(0.0f, 360.0f);
  kqV3 axis = P3(unit(rng), unit(rng), unit(rng));
  if (Length(axis) < 1e-3f) axis = P3(0, 0, 1);
  return Place(axis, angle(rng), P3(spread * unit(rng), spread * unit(rng), spread * unit(rng)));
}

}  // namespace

// Random placements of every pair of the solid types with a test: where
// the sampled test finds a gap or a depth of 0.02, the table agrees, in
// both orders.
TEST_F(FormOverlap, RandomPairsAgreeWithSampling) {
  std::vector<kqForm*> forms = {
      make.Box(P3(-0.8f, -0.5f, -0.6f), P3(0.7f, 0.5f, 0.4f)),
      make.Hull({P3(1, 0, 0), P3(-0.5f, 0.9f, 0), P3(-0.5f, -0.9f, 0.1f), P3(0, 0, 1.2f),
                 P3(0.1f, 0.2f, -0.8f)}),
      make.Sphere(P3(0.2f, 0, 0), 0.7f),
      make.TicTac(P3(-0.6f, 0, 0), P3(0.7f, 0.3f, 0), 0.4f),
      make.Cuboid(P3(-0.6f, -0.4f, -0.5f), P3(0.6f, 0.4f, 0.5f),
                  Place(P3(1, 1, 0), 35.0f, P3(0.1f, 0, 0))),
      make.AlignedHalfSpace(KQ_HALF_SPACE_Y_MINUS, 0.5f),
      make.HalfSpace(P3(1, 2, -1), 0.3f),
      make.Hull(FormMaker::Corners(P3(-0.5f, -0.3f, -0.4f), P3(0.5f, 0.3f, 0.4f)),
                KQ_FORM_ROUNDED_POLYHEDRON, 0.3f),
  };
  std::mt19937 rng(1234);
  const float margin = 0.02f;
  int decided = 0, tried = 0;
  for (int trial = 0; trial < 40; trial++) {
    for (size_t i = 0; i < forms.size(); i++) {
      for (size_t j = i; j < forms.size(); j++) {
        kqForm* a = forms[i];
        kqForm* b = forms[j];
        if (!Filled(a->type, b->type) || (IsHalfSpace(a->type) && IsHalfSpace(b->type))) continue;
        const kqM34 ma = RandomPlacement(rng, 0.5f), mb = RandomPlacement(rng, 2.0f);
        const WorldForm wa = ToWorld(a, ma), wb = ToWorld(b, mb);
        tried++;
        const bool apart = ApartWitness(wa, wb, margin);
        const bool overlap = !apart && OverlapWitness(wa, wb, rng, margin);
        if (!apart && !overlap) continue;
        decided++;
        SCOPED_TRACE(std::string(kqgForm_type_names[a->type]) + " with " +
                     kqgForm_type_names[b->type] + ", trial " + std::to_string(trial));
        const int expect = overlap ? 1 : 0;
        EXPECT_EQ(expect, kq_Form_IntersectsForm(a, b, &ma, &mb));
        EXPECT_EQ(expect, kq_Form_IntersectsForm(b, a, &mb, &ma));
      }
    }
  }
  EXPECT_GT(decided, tried * 3 / 4) << "the sampled test decided too few pairs";
  EXPECT_TRUE(Reports().empty());
}

// The polyhedral pairs give the same answer as the kernels they replaced,
// answer for answer: random hulls, boxes, cuboids, polygons, wire frames,
// spheres, capsules and rounded forms, placed at random and, half the
// time, by quarter turns and half-unit moves so that faces, edges and
// corners touch exactly.
TEST_F(FormOverlap, PolyhedralPairsGiveTheSameAnswersAsBefore) {
  std::mt19937 rng(4321);
  std::normal_distribution<float> g(0.0f, 1.0f);
  auto ball = [&](int n, float sx, float sy, float sz) {
    std::vector<kqV3> points;
    for (int i = 0; i < n; i++) {
      const kqV3 p = P3(g(rng), g(rng), g(rng));
      const float len = Length(p);
      points.push_back(P3(sx * p.v[0] / len, sy * p.v[1] / len, sz * p.v[2] / len));
    }
    return points;
  };
  std::vector<kqForm*> forms = {
      make.Hull(ball(24, 0.9f, 0.6f, 0.7f)),
      make.Hull(ball(12, 0.5f, 0.8f, 0.6f)),
      make.CubeHull(0.5f),
      make.Hull({P3(1, 0, 0), P3(-1, 0, 0), P3(0, 1, 0), P3(0, -1, 0), P3(0, 0, 1), P3(0, 0, -1)}),
      make.Hull({P3(-1, -0.5f, 0), P3(1, -0.5f, 0), P3(1, 0.5f, 0), P3(-1, 0.5f, 0)},
                KQ_FORM_POLYGON),
      Fixture(make, KQ_FORM_WIRE_FRAME),
      make.Cube(0.5f),
      make.Box(P3(-0.8f, -0.5f, -0.3f), P3(0.6f, 0.5f, 0.7f)),
      make.Cuboid(P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f),
                  Place(P3(0, 1, 0), 45.0f, P3(0, 0, 0))),
      make.Sphere(P3(0.1f, 0, 0), 0.6f),
      make.Sphere(P3(0, 0, 0), 0.5f),
      make.TicTac(P3(-0.6f, 0, 0), P3(0.6f, 0, 0), 0.3f),
      make.TicTac(P3(0, -0.5f, 0), P3(0, 0.5f, 0), 0.5f),
      make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.25f),
      make.Hull(ball(10, 0.6f, 0.5f, 0.4f), KQ_FORM_ROUNDED_POLYHEDRON, 0.2f),
  };
  std::uniform_int_distribution<int> quarter(0, 3), half_step(-4, 4);
  auto grid_placement = [&]() {
    const kqV3 axes[3] = {P3(1, 0, 0), P3(0, 1, 0), P3(0, 0, 1)};
    return Place(axes[quarter(rng) % 3], 90.0f * (float)quarter(rng),
                 P3(0.5f * (float)half_step(rng), 0.5f * (float)half_step(rng),
                    0.5f * (float)half_step(rng)));
  };
  int compared = 0, overlaps = 0;
  for (int trial = 0; trial < 300; trial++) {
    for (kqForm* a : forms) {
      for (kqForm* b : forms) {
        const bool grid = trial % 2 == 0;
        const kqM34 ma = grid ? grid_placement() : RandomPlacement(rng, 0.3f);
        const kqM34 mb = grid ? grid_placement() : RandomPlacement(rng, 1.6f);
        const int expect = reference::IntersectsForm(a, b, &ma, &mb);
        if (expect < 0) continue;
        SCOPED_TRACE(std::string(kqgForm_type_names[a->type]) + " with " +
                     kqgForm_type_names[b->type] + ", trial " + std::to_string(trial));
        ASSERT_EQ(expect, kq_Form_IntersectsForm(a, b, &ma, &mb));
        compared++;
        overlaps += expect;
      }
    }
  }
  EXPECT_GT(overlaps, compared / 10);
  EXPECT_LT(overlaps, compared - compared / 10);
  EXPECT_TRUE(Reports().empty());
}

// The box test gives the answers of the term-by-term sums it replaced:
// boxes of every shape (flat, a point, inverted) placed by turns, quarter
// turns with quarter-unit moves (faces, edges and corners meeting exactly),
// scaled and skewed matrices, and values that are not finite or overflow.
TEST_F(FormOverlap, BoxTestGivesTheSameAnswersAsBefore) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 7), quarter(0, 3), half_step(-4, 4);
  const float odd[] = {INFINITY, -INFINITY, NAN, 3e38f, -3e38f, 0.0f, -0.0f, 1e-40f};
  auto random_box = [&]() {
    kqBBox box;
    for (int j = 0; j < 3; j++) {
      const float lo = 0.5f * (float)half_step(rng) / 2.0f, size = 0.25f * (float)quarter(rng);
      const int shape = pick(rng);
      box.min.v[j] = shape == 0 ? unit(rng) : lo;
      box.max.v[j] = shape == 1 ? box.min.v[j] - 0.5f : box.min.v[j] + size + (shape == 2);
    }
    return box;
  };
  int counts[2] = {0, 0};
  for (int trial = 0; trial < 20000; trial++) {
    kqBBox a = random_box(), b = random_box();
    kqM34 m;
    const int kind = trial % 4;
    if (kind == 0) {
      m = RandomPlacement(rng, 0.8f);
    } else {
      const kqV3 axes[3] = {P3(1, 0, 0), P3(0, 1, 0), P3(0, 0, 1)};
      m = Place(axes[quarter(rng) % 3], 90.0f * (float)quarter(rng),
                P3(0.25f * (float)half_step(rng), 0.25f * (float)half_step(rng),
                   0.25f * (float)half_step(rng)));
    }
    if (kind == 2) {  // scaled and skewed
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m.row[i].v[j] += 0.25f * (float)half_step(rng) * (i != j);
    }
    if (kind == 3 && trial % 8 == 3) {  // one value not finite, huge, zero or tiny
      const float v = odd[pick(rng)];
      const int where = (int)(rng() % 24);
      if (where < 12) {
        m.row[where / 3].v[where % 3] = v;
      } else if (where < 18) {
        (where < 15 ? a.min : a.max).v[where % 3] = v;
      } else {
        (where < 21 ? b.min : b.max).v[where % 3] = v;
      }
    }
    const int expect = reference::OldIntersectsBox(&a, &b, &m);
    ASSERT_EQ(expect, kq_BBox_IntersectsBox(&a, &b, &m)) << "trial " << trial;
    counts[expect]++;
  }
  EXPECT_GT(counts[0], 1000);
  EXPECT_GT(counts[1], 1000);
}

// The capsule axis against a form's edges gives the answers of the
// edge-by-edge kernel it replaced, where it matters most: the form's
// farthest point placed exactly at either end of the axis, or an ulp or a
// hair beyond or short of it, axes of many lengths, radii from none to
// large, boxes and hulls, and values that are not finite.
TEST_F(FormOverlap, CapsuleAxisAgainstEdgesGivesTheSameAnswersAsBefore) {
  std::mt19937 rng(2468);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<kqV3> ball;
  for (int i = 0; i < 20; i++) {
    const kqV3 p = P3(g(rng), g(rng), g(rng));
    ball.push_back(
        P3(0.8f * p.v[0] / Length(p), 0.5f * p.v[1] / Length(p), 0.6f * p.v[2] / Length(p)));
  }
  const kqForm* forms[] = {make.Hull(ball), make.CubeHull(0.5f), make.Cube(0.5f),
                           make.Box(P3(-0.8f, -0.5f, -0.3f), P3(0.6f, 0.5f, 0.7f))};
  const float lengths[] = {1e-3f, 0.3f, 1.0f, 4.0f, 1e3f};
  const float radii[] = {0.0f, 0.05f, 0.3f, 1.0f, 10.0f};
  const float odd[] = {INFINITY, -INFINITY, NAN, 3e38f};
  int counts[2] = {0, 0};
  for (int trial = 0; trial < 40000; trial++) {
    const kqForm* form = forms[trial % 4];
    const kqV3* v = FormVertices(form);
    const int n = FormVertexCount(form);
    kqV3 dir = P3(g(rng), g(rng), g(rng));
    if (trial % 7 == 0) dir = P3(0, 0, 1);  // along a box axis: whole faces level with the end
    const float len = lengths[rng() % 5] / Length(dir);
    kqV3 u = P3(dir.v[0] * len, dir.v[1] * len, dir.v[2] * len);
    // The vertex farthest along u (or back along it) set at the start or
    // the end of the axis, then the start nudged along u.
    const bool at_end = rng() % 2;
    int far = 0;
    for (int i = 1; i < n; i++) {
      const float di = Dot(v[i], u), df = Dot(v[far], u);
      if (at_end ? di < df : di > df) far = i;
    }
    kqV3 s = at_end ? Sub(v[far], u) : v[far];
    const float nudge[] = {0.0f, 1e-7f, -1e-7f, 1e-3f, -1e-3f, 0.2f, -0.2f};
    const float k = nudge[rng() % 7];
    for (int j = 0; j < 3; j++) s.v[j] += k * u.v[j];
    if (trial % 3 == 0) {  // moved sideways too
      for (int j = 0; j < 3; j++) s.v[j] += 0.5f * unit(rng);
    }
    if (trial % 11 == 0) {  // a not finite or huge value
      const int where = (int)(rng() % 6);
      (where < 3 ? s : u).v[where % 3] = odd[rng() % 4];
    }
    const float r = radii[rng() % 5];
    const int expect = reference::OldEdgesTouchCapsuleAxis(form, &s, &u, r);
    ASSERT_EQ(expect, EdgesTouchCapsuleAxis(form, &s, &u, r)) << "trial " << trial;
    counts[expect]++;
  }
  EXPECT_GT(counts[0], 4000);
  EXPECT_GT(counts[1], 4000);
}

// The sphere against a polyhedron gives the answers of the kernel it
// replaced where rounding decides: centres set at the radius from a
// vertex, an edge's point or a face (outwards or in a random direction),
// then moved by an ulp or a hair; radii from none to large; hulls, a
// polygon, a form with an edge of no length, a wire frame without faces;
// and values that are not finite.
TEST_F(FormOverlap, SphereAgainstPolyhedronGivesTheSameAnswersAsBefore) {
  std::mt19937 rng(1357);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<kqV3> ball;
  for (int i = 0; i < 24; i++) {
    const kqV3 p = P3(g(rng), g(rng), g(rng));
    ball.push_back(
        P3(0.9f * p.v[0] / Length(p), 0.6f * p.v[1] / Length(p), 0.7f * p.v[2] / Length(p)));
  }
  const kqForm* hull = make.Hull(ball);
  const kqForm* cube = make.CubeHull(0.5f);
  // The cube's faces with its corners and edges, and one corner given twice
  // with an edge between the two copies.
  std::vector<kqV3> corners(FormVertices(cube), FormVertices(cube) + FormVertexCount(cube));
  std::vector<uint16_t> pairs;
  for (int i = 0; i < FormEdgeCount(cube); i++) {
    pairs.push_back(FormEdges(cube)[i][0]);
    pairs.push_back(FormEdges(cube)[i][1]);
  }
  corners.push_back(corners[0]);
  pairs.push_back(0);
  pairs.push_back((uint16_t)(corners.size() - 1));
  const std::vector<kqPlane> planes(cube->poly.faces, cube->poly.faces + FormFaceCount(cube));
  const kqForm* forms[] = {
      hull,
      cube,
      make.Hull({P3(-1, -0.5f, 0), P3(1, -0.5f, 0), P3(1, 0.5f, 0), P3(-1, 0.5f, 0)},
                KQ_FORM_POLYGON),
      make.Given(KQ_FORM_POLYHEDRON, corners, pairs, planes),
      Fixture(make, KQ_FORM_WIRE_FRAME),
  };
  const float radii[] = {0.0f, 1e-6f, 0.05f, 0.3f, 1.0f, 10.0f};
  const float odd[] = {INFINITY, -INFINITY, NAN, 3e38f};
  int counts[2] = {0, 0};
  for (int trial = 0; trial < 40000; trial++) {
    const kqForm* form = forms[trial % 5];
    const kqV3* v = FormVertices(form);
    const float R = radii[rng() % 6];
    // A point of the form: a vertex, a point of an edge, or a face's point
    // nearest the origin; then moved out by R.
    kqV3 at = v[rng() % FormVertexCount(form)];
    kqV3 dir = P3(g(rng), g(rng), g(rng));
    const int where = (int)(rng() % 3);
    if (where == 1 && FormEdgeCount(form) > 0) {
      const kqEdge& e = FormEdges(form)[rng() % FormEdgeCount(form)];
      const float k = (float)(rng() % 5) / 4.0f;
      for (int j = 0; j < 3; j++) at.v[j] = v[e[0]].v[j] + k * (v[e[1]].v[j] - v[e[0]].v[j]);
    } else if (where == 2 && FormFaceCount(form) > 0) {
      const kqPlane& f = form->poly.faces[rng() % FormFaceCount(form)];
      at = P3(f.nx * f.d, f.ny * f.d, f.nz * f.d);
      dir = P3(f.nx, f.ny, f.nz);
    }
    const float len = Length(dir);
    kqV3 c = at;
    for (int j = 0; j < 3; j++) c.v[j] += R * dir.v[j] / len;
    const int nudge = (int)(rng() % 4);
    for (int j = 0; j < 3; j++) {
      if (nudge == 1) c.v[j] = nextafterf(c.v[j], INFINITY);
      if (nudge == 2) c.v[j] = nextafterf(c.v[j], -INFINITY);
      if (nudge == 3) c.v[j] += 1e-4f * g(rng);
    }
    float r = R;
    if (trial % 13 == 0) {  // a value not finite or huge
      const int k = (int)(rng() % 4);
      if (k == 3) {
        r = odd[rng() % 4];
      } else {
        c.v[k] = odd[rng() % 4];
      }
    }
    const int expect = reference::OldSphereTouchesPolyhedron(form, &c, 0.0f, r);
    ASSERT_EQ(expect, SphereTouchesPolyhedron(form, &c, 0.0f, r)) << "trial " << trial;
    counts[expect]++;
  }
  EXPECT_GT(counts[0], 4000);
  EXPECT_GT(counts[1], 4000);
  EXPECT_TRUE(Reports().empty());
}

// The face walk of the edge-crossing and capsule tests answers as the
// polyhedron segment test it stands for, whatever face it starts at (or
// when it does not try the hint face first), and a
// face that alone turns a segment away never stands before a hit:
// segments from and to vertices and points of faces, along faces, of no
// length, nudged by an ulp or a hair, against hulls and against plane sets
// of fewer than four, five and six faces; and values that are not finite.
TEST_F(FormOverlap, FaceWalkAnswersAsTheSegmentTest) {
  std::mt19937 rng(8642);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<kqV3> ball;
  for (int i = 0; i < 24; i++) {
    const kqV3 p = P3(g(rng), g(rng), g(rng));
    ball.push_back(
        P3(0.9f * p.v[0] / Length(p), 0.6f * p.v[1] / Length(p), 0.7f * p.v[2] / Length(p)));
  }
  const kqForm* cube = make.CubeHull(0.5f);
  std::vector<kqV3> corners(FormVertices(cube), FormVertices(cube) + FormVertexCount(cube));
  const std::vector<kqPlane> planes(cube->poly.faces, cube->poly.faces + FormFaceCount(cube));
  const kqForm* forms[] = {
      make.Hull(ball),
      cube,
      make.Hull({P3(-1, -0.5f, 0), P3(1, -0.5f, 0), P3(1, 0.5f, 0), P3(-1, 0.5f, 0)},
                KQ_FORM_POLYGON),
      make.Given(KQ_FORM_POLYHEDRON, corners, {}, {planes.begin(), planes.begin() + 3}),
      make.Given(KQ_FORM_POLYHEDRON, corners, {}, {planes.begin(), planes.begin() + 5}),
  };
  const float odd[] = {INFINITY, -INFINITY, NAN, 3e38f};
  int counts[2] = {0, 0};
  for (int trial = 0; trial < 60000; trial++) {
    const kqForm* form = forms[trial % 5];
    const kqV3* v = FormVertices(form);
    const int n = FormVertexCount(form), faces = FormFaceCount(form);
    // An end: a vertex, a face's point nearest the origin, or a point
    // round the form.
    auto end = [&]() {
      const int kind = (int)(rng() % 3);
      if (kind == 0) return v[rng() % n];
      if (kind == 1) {
        const kqPlane& f = form->poly.faces[rng() % faces];
        return P3(f.nx * f.d, f.ny * f.d, f.nz * f.d);
      }
      return P3(1.2f * g(rng), 1.2f * g(rng), 1.2f * g(rng));
    };
    kqV3 s = end(), e = end();
    if (trial % 9 == 0) e = s;  // no length
    if (trial % 9 == 1) {       // along a face
      const kqPlane& f = form->poly.faces[rng() % faces];
      const kqV3 n3 = P3(f.nx, f.ny, f.nz), r = P3(g(rng), g(rng), g(rng));
      const kqV3 along =
          P3(n3.v[1] * r.v[2] - n3.v[2] * r.v[1], n3.v[2] * r.v[0] - n3.v[0] * r.v[2],
             n3.v[0] * r.v[1] - n3.v[1] * r.v[0]);
      for (int j = 0; j < 3; j++) e.v[j] = s.v[j] + along.v[j];
    }
    for (kqV3* p : {&s, &e}) {
      const int nudge = (int)(rng() % 4);
      for (int j = 0; j < 3; j++) {
        if (nudge == 1) p->v[j] = nextafterf(p->v[j], INFINITY);
        if (nudge == 2) p->v[j] = nextafterf(p->v[j], -INFINITY);
        if (nudge == 3) p->v[j] += 1e-4f * g(rng);
      }
    }
    kqV3 delta = Sub(e, s);
    if (trial % 17 == 0) (rng() % 2 ? s : delta).v[rng() % 3] = odd[rng() % 4];
    float fraction;
    const int expect =
        reference::OldSegmentIntersectsPolyhedron(&s, form, NULL, 0.0f, &fraction, &delta) != 0;
    int hint = (int)(rng() % (faces + 2));
    // A face that by itself turns the segment away means no hit.
    if (hint < faces && FaceAloneForbids(&form->poly.faces[hint], &s, &delta)) {
      ASSERT_EQ(0, expect) << "trial " << trial;
    }
    int past_hint = hint;
    ASSERT_EQ(expect, SegmentMeetsFaces(&s, &delta, form->poly.faces, faces, &hint) != 0)
        << "trial " << trial;
    // The walk that leaves the hint face to its turn answers the same.
    ASSERT_EQ(expect,
              SegmentMeetsFacesPastHint(&s, &delta, form->poly.faces, faces, &past_hint) != 0)
        << "trial " << trial;
    counts[expect]++;
  }
  EXPECT_GT(counts[0], 6000);
  EXPECT_GT(counts[1], 6000);
}

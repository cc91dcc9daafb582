// The form overlap table, its pair tests and the shape test.
#include "kq_FormOverlap.h"

#include <float.h>

#include "kq_FormFixtures.h"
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

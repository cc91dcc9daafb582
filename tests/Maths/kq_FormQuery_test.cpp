// Segment, point and box queries on forms and shapes.
#include "kq_FormOverlap.h"
#include "kq_FormQuery.h"

#include "kq_FormFixtures.h"
#include "kq_MathsTestUtil.h"

namespace {

// Runs the query functions over tables of small hand-computed cases and compares each answer with
// the numbers in the row. Forms and shapes come from the fixture's `make` helper and rays from
// `Segment`, so a test body holds only geometry and expected values. Output variables are preset
// to values no case should produce, which also shows what a query leaves unwritten. Several tests
// end on `Reports()` or `kqgLast_error`, because an unserved form must differ from a plain miss in
// how it is noted, not only in its return value.
class FormQuery : public FormTest {
protected:
  // A cube of half-size h given face by face: +x, -x, +y, -y, +z, -z.
  kqForm* GivenCube(float h, int32_t type = KQ_FORM_POLYHEDRON, float rounding = 0.0f) {
    // `Given` takes edges as one flat index list, so each pair is unrolled. The indices point into
    // the corner list below, so `FormMaker::Corners` must number its corners the way
    // `kqgBox_edges` expects.
    std::vector<uint16_t> edges;
    for (const kqEdge& e : kqgBox_edges) {
      edges.push_back(e[0]);
      edges.push_back(e[1]);
    }
    // Each plane is an outward normal and its distance from the origin. The order matters: a
    // polyhedral hit answers the face index plus one, so tests on this cube expect 2 for -x and 4
    // for -y. Reordering the planes changes those codes.
    return make.Given(
        type, FormMaker::Corners(P3(-h, -h, -h), P3(h, h, h)), edges,
        {{1, 0, 0, h}, {-1, 0, 0, h}, {0, 1, 0, h}, {0, -1, 0, h}, {0, 0, 1, h}, {0, 0, -1, h}},
        rounding);
  }
};

// The direction is the whole displacement, not a unit vector, so a fraction of 1 is the far end.
// From x = -3 with direction 4, a hit at x = -1 has fraction 0.5.
kqRay Segment(kqV3 start, kqV3 direction, uint32_t unbounded = 0) {
  kqRay ray;
  ray.origin = start;
  ray.direction = direction;
  ray.unbounded = unbounded;
  return ray;
}

}  // namespace

// One hit, one miss and one start inside for every type; -9 marks a
// fraction that must not be written.
TEST_F(FormQuery, SegmentsByType) {
  kqForm* box = make.Cube(1.0f);
  kqForm* poly = GivenCube(1.0f);
  kqForm* polygon =
      make.Hull({P3(-1, -1, 0), P3(1, -1, 0), P3(1, 1, 0), P3(-1, 1, 0)}, KQ_FORM_POLYGON);
  kqForm* sphere = make.Sphere(P3(0, 0, 0), 1.0f);
  kqForm* capsule = make.TicTac(P3(0, -1, 0), P3(0, 1, 0), 0.5f);
  // Turned 90 degrees about z (local x along world y) and moved to x = 5.
  kqForm* cuboid = make.Cuboid(P3(-1, -1, -1), P3(1, 1, 1), Place(P3(0, 0, 1), 90, P3(5, 0, 0)));
  kqForm* aligned = make.AlignedHalfSpace(KQ_HALF_SPACE_Y_PLUS, 0.0f);  // y < 0
  kqForm* plane = make.HalfSpace(P3(0, 1, 0), 0.0f);
  // A core of half-size 0.5 with rounding 0.5: its flat sides stand at distance 1, as on the plain
  // cubes, but its edges and corners are round.
  kqForm* rounded = GivenCube(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.5f);
  kqForm* wire = make.Given(KQ_FORM_WIRE_FRAME, {P3(-1, 0, 0), P3(1, 0, 0)}, {0, 1}, {});
  kqForm* crushable = make.Cube(1.0f, KQ_FORM_CRUSHABLE_CUBOID);
  kqForm* null = make.Null();
  // Code 0 is a miss, and a start inside is -1, or `KQ_BBOX_INSIDE` for the box and cuboid. What
  // is written without a hit depends on the type: polyhedra set the fraction to 2 on a miss, while
  // boxes leave it alone. The sphere left from (1, 0, 0) along +x solves t * t + 2t = 0, and its
  // earlier root, -2, is written although the answer is a miss. The capsule started inside gives a
  // zero point, not its start.
  const struct {
    kqForm* form;
    kqV3 start, direction;
    int code;
    float fraction;
    kqV3 point, normal;
  } cases[] = {
      {box, P3(-3, 0, 0), P3(4, 0, 0), KQ_BBOX_FACE_MIN_X, 0.5f, P3(-1, 0, 0), P3(-1, 0, 0)},
      {box, P3(-3, 2, 0), P3(4, 0, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {box, P3(0, 0, 0), P3(4, 0, 0), KQ_BBOX_INSIDE, 0.0f, P3(0, 0, 0), P3(9, 9, 9)},
      {poly, P3(-2, 0, 0), P3(4, 0, 0), 2, 0.25f, P3(-1, 0, 0), P3(-1, 0, 0)},
      {poly, P3(-2, -2, 0), P3(4, 4, 0), 4, 0.25f, P3(-1, -1, 0), P3(0, -1, 0)},  // later face
      {poly, P3(-2, 3, 0), P3(4, 0, 0), 0, 2.0f, P3(9, 9, 9), P3(9, 9, 9)},
      {poly, P3(0.5f, 0, 0), P3(4, 0, 0), -1, 2.0f, P3(9, 9, 9), P3(9, 9, 9)},
      {poly, P3(-3, 0, 0), P3(1.5f, 0, 0), 0, 2.0f, P3(9, 9, 9), P3(9, 9, 9)},  // stops short
      {poly, P3(-3, 0, 0), P3(2, 0, 0), 2, 1.0f, P3(-1, 0, 0), P3(-1, 0, 0)},   // ends on it
      {polygon, P3(2, 0, 1), P3(0, 0, -2), 0, 2.0f, P3(9, 9, 9), P3(9, 9, 9)},
      {sphere, P3(-3, 0, 0), P3(4, 0, 0), 1, 0.5f, P3(-1, 0, 0), P3(-1, 0, 0)},
      {sphere, P3(0, 0, 0), P3(4, 0, 0), -1, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {sphere, P3(1, 0, 0), P3(1, 0, 0), 0, -2, P3(9, 9, 9), P3(9, 9, 9)},  // on it, leaving
      {sphere, P3(-3, 0, 0), P3(0, 0, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {capsule, P3(-2, 0, 0), P3(4, 0, 0), 1, 0.375f, P3(-0.5f, 0, 0), P3(-1, 0, 0)},
      {capsule, P3(-2, 0, 3), P3(4, 0, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {capsule, P3(0, 0.9f, 0), P3(4, 0, 0), -1, -9, P3(0, 0, 0), P3(0, 0, 0)},
      {cuboid, P3(5, -3, 0), P3(0, 4, 0), KQ_BBOX_FACE_MIN_X, 0.5f, P3(5, -1, 0), P3(0, -1, 0)},
      {cuboid, P3(7, -3, 0), P3(0, 4, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {cuboid, P3(5, 0.5f, 0), P3(0, 4, 0), KQ_BBOX_INSIDE, 0.0f, P3(5, 0.5f, 0), P3(0, 0, 0)},
      {aligned, P3(0, 2, 0), P3(0, -4, 0), 1, 0.5f, P3(0, 0, 0), P3(0, 1, 0)},
      {aligned, P3(0, 2, 0), P3(0, 1, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {aligned, P3(0, -1, 0), P3(0, 4, 0), -1, -9, P3(0, -1, 0), P3(0, 0, 0)},
      {plane, P3(0, 2, 0), P3(0, -4, 0), 1, 0.5f, P3(0, 0, 0), P3(0, 1, 0)},
      {plane, P3(0, -1, 0), P3(0, 4, 0), -1, -9, P3(0, -1, 0), P3(0, 0, 0)},
      {rounded, P3(-3, 0, 0), P3(4, 0, 0), 2, 0.5f, P3(-1, 0, 0), P3(-1, 0, 0)},
      {rounded, P3(-3, 2, 0), P3(4, 0, 0), 0, 2.0f, P3(9, 9, 9), P3(9, 9, 9)},
      {rounded, P3(0.2f, 0, 0), P3(4, 0, 0), -1, 0.0f, P3(0.2f, 0, 0), P3(9, 9, 9)},
      {rounded, P3(-0.8f, 0, 0), P3(4, 0, 0), -1, 0.0f, P3(-0.8f, 0, 0), P3(9, 9, 9)},
      {wire, P3(0, -1, 0), P3(0, 2, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {crushable, P3(-3, 0, 0), P3(4, 0, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
      {null, P3(-3, 0, 0), P3(4, 0, 0), 0, -9, P3(9, 9, 9), P3(9, 9, 9)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kqgForm_type_names[c.form->type]) + " case " + std::to_string(n++));
    const kqRay ray = Segment(c.start, c.direction);
    // Reset for each case, so a value written by the previous form cannot pass for this one's. -9
    // also differs from the 0, 2 and -2 that queries write themselves.
    float fraction = -9.0f;
    kqV3 point = P3(9, 9, 9), normal = P3(9, 9, 9);
    const int code = kq_Form_IntersectsSegment(c.form, &ray, &fraction, &point, &normal);
    EXPECT_EQ(c.code, code);
    EXPECT_NEAR(c.fraction, fraction, 1e-5f);
    EXPECT_V3_NEAR(point, c.point.v[0], c.point.v[1], c.point.v[2], 1e-5f);
    EXPECT_V3_NEAR(normal, c.normal.v[0], c.normal.v[1], c.normal.v[2], 1e-5f);
    // No outputs asked for: the same answer.
    EXPECT_EQ(c.code, kq_Form_IntersectsSegment(c.form, &ray, nullptr, nullptr, nullptr));
  }
  // The flat polygon is crossed through one of its two flat faces.
  const kqRay down = Segment(P3(0.5f, 0, 1), P3(0, 0, -2));
  float fraction = 0;
  kqV3 normal;
  const int code = kq_Form_IntersectsSegment(polygon, &down, &fraction, nullptr, &normal);
  // Must stop the test here on a miss, because `code - 1` indexes the face array below.
  ASSERT_GT(code, 0);
  // Compares only the three normal components at the head of the plane, bit for bit: the query
  // hands back the face's stored normal without recomputing it. The code picks the face, so the
  // order of the two flat faces need not be known; the next check requires the one facing the
  // ray's start.
  EXPECT_EQ(0, memcmp(&normal, &polygon->poly.faces[code - 1], sizeof normal));
  EXPECT_V3_NEAR(normal, 0, 0, 1, 1e-6f);
  EXPECT_FLOAT_EQ(0.5f, fraction);
}

// Only the aligned box honours an unbounded ray.
TEST_F(FormQuery, UnboundedRays) {
  kqForm* box = make.Cube(1.0f);
  kqForm* poly = GivenCube(1.0f);
  // One unit from x = -3 reaches only x = -2, short of both cubes at x = -1. The box is still hit,
  // at fraction 2, beyond the segment's end; the polyhedron treats the ray as a plain segment and
  // misses.
  const kqRay ray = Segment(P3(-3, 0, 0), P3(1, 0, 0), 1);
  float fraction = 0;
  EXPECT_EQ(KQ_BBOX_FACE_MIN_X, kq_Form_IntersectsSegment(box, &ray, &fraction, nullptr, nullptr));
  EXPECT_FLOAT_EQ(2.0f, fraction);
  EXPECT_EQ(0, kq_Form_IntersectsSegment(poly, &ray, &fraction, nullptr, nullptr));
}

// A hit on a rounded edge reports the outward normal at the hit, not the
// first face's.
TEST_F(FormQuery, RoundedEdgeHitHasItsOwnNormal) {
  kqForm* rounded = GivenCube(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.5f);
  const kqRay ray = Segment(P3(-3, -3, 0), P3(4, 4, 0));
  float fraction = 0;
  kqV3 point, normal;
  // Code 1 does not name the face struck: face 1 is +x, on the far side from this ray. On a
  // rounded form the normal has to be read from the output, not looked up through the code.
  EXPECT_EQ(1, kq_Form_IntersectsSegment(rounded, &ray, &fraction, &point, &normal));
  // Sine and cosine of 45 degrees. The ray meets the rounding about the core edge at (-0.5, -0.5),
  // so the hit lies 0.5 out along (-s, -s), at about -0.854 on x and y. The fraction is then (3 -
  // 0.854) / 4, about 0.537.
  const float s = 0.70710678f;
  EXPECT_V3_NEAR(normal, -s, -s, 0, 1e-5f);
  EXPECT_V3_NEAR(point, -0.5f - 0.5f * s, -0.5f - 0.5f * s, 0, 1e-5f);
  EXPECT_NEAR((3.0f - 0.5f - 0.5f * s) / 4.0f, fraction, 1e-5f);
  // Starting within the rounding of that edge, outside the core's faces.
  const kqRay inside = Segment(P3(-0.8f, -0.8f, 0), P3(4, 0, 0));
  // The start is 0.3 off the core edge on both axes, a distance of about 0.424, which is less than
  // the rounding of 0.5.
  EXPECT_EQ(-1, kq_Form_IntersectsSegment(rounded, &inside, nullptr, nullptr, nullptr));
}

// A polyhedral form whose hull failed has no faces and holds nothing.
TEST_F(FormQuery, FormsWithoutFacesContainNothing) {
  // With no faces, a test that only looks for a face with the point outside it would find none and
  // answer inside, so an empty face list needs an answer of its own.
  kqForm* line = make.Given(KQ_FORM_POLYHEDRON, {P3(-1, 0, 0), P3(1, 0, 0)}, {}, {});
  const kqRay ray = Segment(P3(0, 0, 0), P3(1, 0, 0));
  EXPECT_EQ(0, kq_Form_IntersectsSegment(line, &ray, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_ContainsPoint(line, kq_V3_Zero()));
  kqForm* rounded = GivenCube(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.5f);
  // Only the count is cleared; vertices, edges and rounding stay. With its six faces the origin
  // would be inside.
  rounded->poly.face_count = 0;
  EXPECT_EQ(0, kq_Form_IntersectsSegment(rounded, &ray, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, kq_Form_ContainsPoint(rounded, kq_V3_Zero()));
}

// Points on the surface count as inside for the box, polyhedron, sphere and capsule, but not for
// either kind of half-space, where the boundary plane itself answers 0. Flat polygons, wire
// frames, crushable cuboids and null forms hold nothing, even at their centre.
TEST_F(FormQuery, ContainsPointByType) {
  kqForm* box = make.Cube(1.0f);
  kqForm* poly = make.CubeHull(1.0f);
  kqForm* polygon =
      make.Hull({P3(-1, -1, 0), P3(1, -1, 0), P3(1, 1, 0), P3(-1, 1, 0)}, KQ_FORM_POLYGON);
  kqForm* wire = make.Given(KQ_FORM_WIRE_FRAME, {P3(-1, 0, 0), P3(1, 0, 0)}, {0, 1}, {});
  kqForm* sphere = make.Sphere(P3(0, 0, 0), 1.0f);
  kqForm* capsule = make.TicTac(P3(0, -1, 0), P3(0, 1, 0), 0.5f);
  // Turned 45 degrees about y, the cuboid reaches 1.414 along x instead of 1, so 1.3 is inside and
  // 1.5 is not.
  kqForm* cuboid = make.Cuboid(P3(-1, -1, -1), P3(1, 1, 1), Place(P3(0, 1, 0), 45, P3(0, 0, 0)));
  kqForm* aligned = make.AlignedHalfSpace(KQ_HALF_SPACE_X_MINUS, 2.0f);  // x > -2
  kqForm* plane = make.HalfSpace(P3(0, 1, 0), 0.0f);
  kqForm* rounded = GivenCube(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.5f);
  kqForm* crushable = make.Cube(1.0f, KQ_FORM_CRUSHABLE_CUBOID);
  kqForm* null = make.Null();
  // The near misses test round parts against their square bounds. The capsule point (0.5, 1.2) is
  // 0.539 from the end centre (0, 1), over the radius of 0.5. On the rounded cube, (-0.9, -0.9) is
  // 0.566 from the core edge and outside, while (-0.8, -0.8) is 0.424 from it and inside.
  const struct {
    kqForm* form;
    kqV3 p;
    int expect;
  } cases[] = {
      {box, P3(1, 0, 0), 1},
      {box, P3(1.01f, 0, 0), 0},
      {poly, P3(1, 1, 1), 1},
      {poly, P3(1.01f, 0, 0), 0},
      {polygon, P3(0, 0, 0), 0},
      {wire, P3(0, 0, 0), 0},
      {sphere, P3(1, 0, 0), 1},
      {sphere, P3(0, 1.01f, 0), 0},
      {capsule, P3(0.5f, 0, 0), 1},
      {capsule, P3(0.5f, 1.2f, 0), 0},
      {capsule, P3(0, 1.5f, 0), 1},
      {cuboid, P3(1.3f, 0, 0), 1},
      {cuboid, P3(1.5f, 0, 0), 0},
      {aligned, P3(-1, 0, 0), 1},
      {aligned, P3(-3, 0, 0), 0},
      {aligned, P3(-2, 0, 0), 0},
      {plane, P3(0, -0.1f, 0), 1},
      {plane, P3(0, 0, 0), 0},
      {rounded, P3(-0.8f, 0, 0), 1},
      {rounded, P3(-0.8f, -0.8f, 0), 1},
      {rounded, P3(-0.9f, -0.9f, 0), 0},
      {rounded, P3(-1.01f, 0, 0), 0},
      {crushable, P3(0, 0, 0), 0},
      {null, P3(0, 0, 0), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expect, kq_Form_ContainsPoint(c.form, &c.p))
        << kqgForm_type_names[c.form->type] << " at " << c.p.v[0] << "," << c.p.v[1];
  }
  // The sphere spans x = 4 to 6 and the box -1 to 1. One point lies in each form, so the search
  // has to go past a form that misses, and x = 3 falls in the gap between them.
  kqShape* shape = make.Shape({make.Sphere(P3(5, 0, 0), 1.0f), box});
  const kqV3 in_box = P3(0.5f, 0, 0), in_sphere = P3(5.5f, 0, 0), outside = P3(3, 0, 0);
  EXPECT_EQ(1, kq_Shape_ContainsPoint(shape, &in_box));
  EXPECT_EQ(1, kq_Shape_ContainsPoint(shape, &in_sphere));
  EXPECT_EQ(0, kq_Shape_ContainsPoint(shape, &outside));
  // Types that hold nothing answer 0 quietly; none of them counts as a failed check.
  EXPECT_TRUE(Reports().empty());
}

// Boxes placed against the three form types the box test serves.
TEST_F(FormQuery, ShapeAgainstBoxes) {
  const kqBBox small = {P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f)};
  const kqBBox tiny = {P3(-0.2f, -0.2f, -0.2f), P3(0.2f, 0.2f, 0.2f)};
  const kqBBox huge = {P3(-5, -5, -5), P3(5, 5, 5)};
  kqShape* box = make.Shape({make.Cube(1.0f)});
  kqShape* octahedron = make.Shape({make.Hull(
      {P3(1, 0, 0), P3(-1, 0, 0), P3(0, 1, 0), P3(0, -1, 0), P3(0, 0, 1), P3(0, 0, -1)})});
  kqShape* sphere = make.Shape({make.Sphere(P3(0, 0, 0), 1.0f)});
  const kqM34 turned_near = Place(P3(0, 0, 1), 45, P3(1.6f, 0, 0));  // corner at x = 0.89
  const kqM34 turned_far = Place(P3(0, 0, 1), 45, P3(1.8f, 0, 0));
  // The small box's near side is at x = 0.9 or 1.1, just either side of the cube's face and the
  // sphere's surface at 1.
  const kqM34 near = Move(1.4f, 0, 0), far = Move(1.6f, 0, 0);
  // The octahedron is |x| + |y| + |z| <= 1. The tiny box's nearest corner sums to 0.35 + 0.35 =
  // 0.7 in the first place and 0.55 + 0.55 = 1.1 in the second. The second box still lies within
  // the octahedron's axis-aligned bounds, so only the slanted faces can rule it out.
  const kqM34 octa_near = Move(0.55f, 0.55f, 0), octa_far = Move(0.75f, 0.75f, 0);
  // Used for containment: the tiny box lies wholly inside the octahedron and the huge one wholly
  // encloses it. Both count as hits although no surfaces cross.
  const kqM34 origin = Move(0, 0, 0);
  const struct {
    kqShape* shape;
    const kqBBox* box;
    const kqM34* placement;
    int expect;
  } cases[] = {
      {box, &small, &near, 1},
      {box, &small, &far, 0},
      {box, &small, &turned_near, 1},
      {box, &small, &turned_far, 0},
      {octahedron, &tiny, &octa_near, 1},
      {octahedron, &tiny, &octa_far, 0},
      {octahedron, &tiny, &origin, 1},
      {octahedron, &huge, &origin, 1},
      {sphere, &small, &near, 1},
      {sphere, &small, &far, 0},
      {sphere, &small, &turned_near, 1},  // a corner 0.89 from the centre
      {sphere, &small, &turned_far, 0},   // a corner 1.09 from it
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    EXPECT_EQ(c.expect, kq_Shape_IntersectsBox(c.shape, c.box, nullptr, c.placement));
    EXPECT_EQ(0u, kqgLast_error);
    // The same with both placed far away by the same move.
    kqM34 shape_at = Move(10, -20, 30), box_at;
    // The case's placement is applied first and the shared move second, so the box keeps its
    // position relative to the shape and the expected answer carries over.
    kq_M34_MulInto(&box_at, c.placement, &shape_at);
    EXPECT_EQ(c.expect, kq_Shape_IntersectsBox(c.shape, c.box, &shape_at, &box_at));
  }
}

// An aligned half-space whose code names no axis and side (data as it
// stands) is nothing to every test, never an index past a plane or matrix.
TEST_F(FormQuery, AlignedHalfSpaceCodesOutOfRangeAreNothing) {
  kqForm* sphere = make.Sphere(P3(0, 0, 0), 1.0f);
  for (int32_t code : {-1, 6, 9, 15}) {
    kqForm* bad = make.AlignedHalfSpace(code, 5.0f);
    const kqV3 origin = P3(0, 0, 0);
    EXPECT_EQ(0, kq_Form_ContainsPoint(bad, &origin)) << code;
    // Runs from -10 to 10 on all three axes, so it would cross a plane at distance 5 on either
    // side of any axis. A miss can then only come from the code being refused.
    const kqRay ray = {P3(-10, -10, -10), P3(20, 20, 20), 0};
    EXPECT_EQ(0, kq_Form_IntersectsSegment(bad, &ray, NULL, NULL, NULL)) << code;
    // Both argument orders are checked, since the bad code can arrive as either form of the pair.
    EXPECT_EQ(0, kq_Form_IntersectsForm(bad, sphere, kq_M34_Identity(), kq_M34_Identity())) << code;
    EXPECT_EQ(0, kq_Form_IntersectsForm(sphere, bad, kq_M34_Identity(), kq_M34_Identity())) << code;
  }
  EXPECT_TRUE(Reports().empty());
}

// A form type the box test does not serve is passed over and noted only
// when nothing hits; a type no loader can make is a failed check.
TEST_F(FormQuery, UnservedTypesInTheBoxTest) {
  const kqBBox box = {P3(-1, -1, -1), P3(1, 1, 1)};
  kqForm* capsule = make.TicTac(P3(0, -1, 0), P3(0, 1, 0), 0.5f);
  kqForm* miss = make.Sphere(P3(10, 0, 0), 1.0f);
  kqForm* hit = make.Sphere(P3(0, 0, 0), 1.0f);
  // For a single form, -1 means unserved and is distinct from 0 for a miss. The shape query below
  // turns it into 0 plus an error code.
  EXPECT_EQ(-1, Intersections(capsule, &box, kq_M34_Identity(), kq_M34_Identity()));
  // A hit on any served form answers 1 with no error, wherever the
  // unserved form stands; 0 notes the unserved form only when none hit.
  struct Case {
    const char* name;
    std::vector<kqForm*> forms;
    // The capsules overlap the box too, yet only spheres can make this 1: a capsule with a missing
    // sphere gives 0. In the longest row the hit comes from the last sphere, which reaches down to
    // y = 0.5 while the box ends at 1.
    int expect;
    uint32_t error;
  } cases[] = {
      {"unserved after a miss", {miss, capsule}, 0, KQ_ERROR_UNSUPPORTED_FUNCTION},
      {"unserved before a miss", {capsule, miss}, 0, KQ_ERROR_UNSUPPORTED_FUNCTION},
      {"unserved before a hit", {make.TicTac(P3(0, -1, 0), P3(0, 1, 0), 0.5f), hit}, 1, 0},
      {"unserved after a hit",
       {make.Sphere(P3(0, 0, 0), 1.0f), make.TicTac(P3(0, 0, 0), P3(0, 1, 0), 1.0f)},
       1,
       0},
      {"unserved between misses and a hit",
       {make.Sphere(P3(10, 0, 0), 1.0f), make.TicTac(P3(0, 0, 0), P3(0, 1, 0), 1.0f),
        make.Sphere(P3(-10, 0, 0), 1.0f), make.Sphere(P3(0, 1.5f, 0), 1.0f)},
       1,
       0},
      {"served misses only", {make.Sphere(P3(10, 0, 0), 1.0f)}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop and used at once, because the first two rows share `miss` and
    // `capsule` in opposite orders and a form has a single `next` link.
    kqShape* shape = make.Shape(c.forms);
    // A stale value the call must overwrite: rows expecting error 0 pass only if the query clears
    // it, on hits and on plain misses alike.
    kqgLast_error = 77;
    EXPECT_EQ(c.expect, kq_Shape_IntersectsBox(shape, &box, nullptr, nullptr));
    EXPECT_EQ(c.error, kqgLast_error);
  }
  EXPECT_TRUE(Reports().empty());
  // A copy, so `hit` keeps its valid type. Its `next` is cleared because `hit` was linked into a
  // shape above, and the odd shape must hold this one form alone.
  kqForm unknown = *hit;
  unknown.type = 42;
  unknown.next = nullptr;
  kqShape odd = {};
  odd.first = &unknown;
  // The answer and error code match those for an unserved capsule; only the report tells an
  // unknown type apart.
  EXPECT_EQ(0, kq_Shape_IntersectsBox(&odd, &box, nullptr, nullptr));
  EXPECT_EQ((uint32_t)KQ_ERROR_UNSUPPORTED_FUNCTION, kqgLast_error);
  // Stops the test if nothing was reported, since the next line reads the first entry. A find
  // result of 0 there means the report starts with that text.
  ASSERT_EQ(1u, Reports().size());
  EXPECT_EQ(0u, Reports()[0].find("Intersections: shape not done yet"));
}

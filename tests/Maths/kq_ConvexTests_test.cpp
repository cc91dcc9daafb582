// Plane, sphere, capsule and polyhedron kernels and the rounded pair tests.
#include "kq_ConvexTests.h"

#include "kq_FormFixtures.h"
#include "kq_FormLocal.h"
#include "kq_FormOverlap.h"
#include "kq_MathsTestUtil.h"

namespace {

class ConvexTests : public FormTest {
protected:
  // A box with its own axes (unit, in the shape's frame) as a polyhedral
  // form given face by face, corners in the box numbering.
  kqForm* OrientedBox(int32_t type, kqV3 centre, const kqV3 axes[3], kqV3 half, float rounding) {
    std::vector<kqV3> corners;
    for (int i = 0; i < 8; i++) {
      kqV3 p = centre;
      for (int a = 0; a < 3; a++) {
        const float s = (i >> a & 1) ? half.v[a] : -half.v[a];
        for (int j = 0; j < 3; j++) p.v[j] += s * axes[a].v[j];
      }
      corners.push_back(p);
    }
    std::vector<kqPlane> planes;
    for (int a = 0; a < 3; a++) {
      const kqV3& n = axes[a];
      const float c = n.v[0] * centre.v[0] + n.v[1] * centre.v[1] + n.v[2] * centre.v[2];
      planes.push_back({n.v[0], n.v[1], n.v[2], c + half.v[a]});
      planes.push_back({-n.v[0], -n.v[1], -n.v[2], -c + half.v[a]});
    }
    return make.Given(type, corners, BoxEdges(), planes, rounding);
  }
  static std::vector<uint16_t> BoxEdges() {
    std::vector<uint16_t> edges;
    for (const kqEdge& e : kqgBox_edges) {
      edges.push_back(e[0]);
      edges.push_back(e[1]);
    }
    return edges;
  }
  // A prism of n sides round the z axis between z = -1 and 1 with the given
  // inner radius; vertex i (bottom) and n + i (top) at angle offset + 360 i
  // / n degrees; side face i between vertices i and i + 1, then the top and
  // bottom faces. Edges: the bottom ring, the top ring, then the n uprights.
  kqForm* Prism(int n, float inradius, float offset) {
    const float step = 2.0f * KQ_PI / n;
    const float rv = inradius / cosf(step / 2);
    std::vector<kqV3> v(2 * n);
    std::vector<uint16_t> edges;
    std::vector<kqPlane> planes;
    for (int i = 0; i < n; i++) {
      const float t = offset * KQ_DEG_TO_RAD + i * step;
      v[i] = P3(rv * cosf(t), rv * sinf(t), -1);
      v[n + i] = P3(rv * cosf(t), rv * sinf(t), 1);
      const float m = t + step / 2;
      planes.push_back({cosf(m), sinf(m), 0, inradius});
    }
    planes.push_back({0, 0, 1, 1});
    planes.push_back({0, 0, -1, 1});
    for (int ring = 0; ring < 2; ring++)
      for (int i = 0; i < n; i++) {
        edges.push_back((uint16_t)(ring * n + i));
        edges.push_back((uint16_t)(ring * n + (i + 1) % n));
      }
    for (int i = 0; i < n; i++) {
      edges.push_back((uint16_t)i);
      edges.push_back((uint16_t)(n + i));
    }
    return make.Given(KQ_FORM_POLYHEDRON, v, edges, planes);
  }
  kqV3 kAxes[3] = {P3(1, 0, 0), P3(0, 1, 0), P3(0, 0, 1)};
};

}  // namespace

TEST_F(ConvexTests, PlanesCarriedByMatrices) {
  // y < 2 turned 90 degrees about z (y goes to -x) and moved by (1, 0, 0):
  // -x < 2 - 1 there, that is the normal (-1, 0, 0) with distance 1.
  const kqPlane plane = {0, 1, 0, 2};
  const kqM34 m = Place(P3(0, 0, 1), 90, P3(1, 0, 0));
  const kqPlane carried = TransformPlane(&plane, &m);
  EXPECT_NEAR(-1, carried.nx, 1e-6f);
  EXPECT_NEAR(0, carried.ny, 1e-6f);
  EXPECT_NEAR(1, carried.d, 1e-5f);
  kqForm* aligned = make.AlignedHalfSpace(KQ_HALF_SPACE_Y_MINUS, 2.0f);  // y > -2
  const kqPlane a = AlignedHalfSpacePlane(aligned, &m);                  // x < 3
  EXPECT_NEAR(1, a.nx, 1e-6f);
  EXPECT_NEAR(0, a.ny, 1e-6f);
  EXPECT_NEAR(3, a.d, 1e-5f);
  kqForm* cube = make.CubeHull(0.5f);
  const kqPlane touching = {1, 0, 0, -0.5f}, beyond = {1, 0, 0, -0.51f};
  EXPECT_EQ(1, PolyhedronTouchesPlane(cube, &touching));
  EXPECT_EQ(0, PolyhedronTouchesPlane(cube, &beyond));
}

TEST_F(ConvexTests, SpheresAndCapsules) {
  const kqV3 o = P3(0, 0, 0), two = P3(2, 0, 0), beyond = P3(2.01f, 0, 0);
  EXPECT_EQ(1, SpheresTouch(&o, &two, 1, 1));
  EXPECT_EQ(0, SpheresTouch(&o, &beyond, 1, 1));
  // Capsule along x from 0 to 2.
  const kqV3 s = P3(0, 0, 0), u = P3(2, 0, 0);
  const struct {
    kqV3 p;
    int expect;
  } spheres[] = {
      {P3(1, 1.5f, 0), 1},  {P3(1, 2.0f, 0), 1},     {P3(1, 2.01f, 0), 0},
      {P3(3, 1.5f, 0), 1},  {P3(3.5f, 1.5f, 0), 0},   // beyond the end: the end's sphere
      {P3(-1.9f, 0, 0), 1}, {P3(-1.2f, 1.7f, 0), 0},  // before the start
  };
  for (const auto& c : spheres)
    EXPECT_EQ(c.expect, SphereTouchesCapsule(&c.p, &s, &u, 1, 1)) << c.p.v[0] << "," << c.p.v[1];
  const kqV3 none = P3(0, 0, 0), near = P3(1.9f, 0, 0);
  EXPECT_EQ(1, SphereTouchesCapsule(&near, &s, &none, 1, 1));  // a capsule of no length
  EXPECT_EQ(0, SphereTouchesCapsule(&beyond, &s, &none, 1, 1));

  // Capsule pairs: start, direction each, radii 1 and 1.
  const struct {
    kqV3 sa, ua, sb, ub;
    int expect;
  } pairs[] = {
      {P3(0, 0, 0), P3(2, 0, 0), P3(1, -1, 1.9f), P3(0, 2, 0), 1},  // crossing, 1.9 apart
      {P3(0, 0, 0), P3(2, 0, 0), P3(1, -1, 2.1f), P3(0, 2, 0), 0},  // the lines are apart
      {P3(0, 0, 0), P3(2, 0, 0), P3(3.9f, -1, 0), P3(0, 2, 0), 1},  // a's end against b
      {P3(0, 0, 0), P3(2, 0, 0), P3(4.1f, -1, 0), P3(0, 2, 0), 0},
      {P3(0, 0, 0), P3(2, 0, 0), P3(1, 2.5f, 0.5f), P3(0, 2, 0), 0},  // b's start against a
      {P3(0, 0, 0), P3(2, 0, 0), P3(1, 1.9f, 0.5f), P3(0, 2, 0), 1},
      {P3(0, 0, 0), P3(1, 0, 0), P3(2.5f, 1.2f, 0), P3(1, 1, 0), 1},  // both beyond: ends
      {P3(0, 0, 0), P3(1, 0, 0), P3(2.5f, 1.6f, 0), P3(1, 1, 0), 0},
      {P3(0, 0, 0), P3(1, 0, 0), P3(2.5f, 0, 0), P3(2, 0, 0), 1},  // on one line
      {P3(0, 0, 0), P3(1, 0, 0), P3(3.1f, 0, 0), P3(2, 0, 0), 0},
      {P3(0, 0, 0), P3(0, 0, 0), P3(1, -1, 1.9f), P3(0, 2, 0), 0},  // a of no length
      {P3(1, 0, 0), P3(0, 0, 0), P3(1, -1, 1.9f), P3(0, 2, 0), 1},
  };
  int n = 0;
  for (const auto& c : pairs) {
    EXPECT_EQ(c.expect, CapsulesTouch(&c.sa, &c.ua, 1, &c.sb, &c.ub, 1)) << "pair " << n;
    EXPECT_EQ(c.expect, CapsulesTouch(&c.sb, &c.ub, 1, &c.sa, &c.ua, 1)) << "pair " << n;
    n++;
  }
}

// The cube's upright edge at (0.5, 0.5) lies 0.566 from the line x = y = 0.9.
TEST_F(ConvexTests, EdgesAgainstACapsuleAxis) {
  kqForm* cube = make.Cube(0.5f);
  const kqV3 s = P3(0.9f, 0.9f, -1), u = P3(0, 0, 2);
  EXPECT_EQ(1, EdgesTouchCapsuleAxis(cube, &s, &u, 0.6f));
  EXPECT_EQ(0, EdgesTouchCapsuleAxis(cube, &s, &u, 0.5f));
  // Near enough, but the nearest point lies below the axis segment.
  const kqV3 above = P3(0.9f, 0.9f, 2), up = P3(0, 0, 1);
  EXPECT_EQ(0, EdgesTouchCapsuleAxis(cube, &above, &up, 0.6f));
  // A skew axis passing the top edges along x at 0.3.
  const kqV3 skew_start = P3(0.2f, -1, 0.8f), skew_dir = P3(0, 3, 0);
  EXPECT_EQ(1, EdgesTouchCapsuleAxis(cube, &skew_start, &skew_dir, 0.31f));
  EXPECT_EQ(0, EdgesTouchCapsuleAxis(cube, &skew_start, &skew_dir, 0.29f));
}

TEST_F(ConvexTests, SphereAgainstPolyhedron) {
  kqForm* cube = make.CubeHull(0.5f);
  const float k = 0.57735027f;  // 1 / sqrt(3)
  const struct {
    kqV3 c;
    int expect;
  } cases[] = {
      {P3(1.4f, 0, 0), 1},
      {P3(1.5f, 0, 0), 1},
      {P3(1.9f, 0, 0), 0},                                         // faces
      {P3(0.5f + 0.5f * k, 0.5f + 0.5f * k, 0.5f + 0.5f * k), 1},  // past the corner
      {P3(0.5f + 1.1f * k, 0.5f + 1.1f * k, 0.5f + 1.1f * k), 0},
      {P3(1.2f, 1.2f, 0), 1},
      {P3(1.25f, 1.25f, 0), 0},  // past an edge
      {P3(0, 0, 0), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expect, SphereTouchesPolyhedron(cube, &c.c, 0.25f, 0.75f))
        << c.c.v[0] << "," << c.c.v[1] << "," << c.c.v[2];
  }
  kqForm* empty = make.Given(KQ_FORM_POLYHEDRON, {}, {}, {});
  EXPECT_EQ(0, SphereTouchesPolyhedron(empty, kq_V3_Zero(), 0, 1));
}

TEST_F(ConvexTests, EdgesCrossingAForm) {
  kqForm* target = make.CubeHull(1.0f);
  kqForm* small =
      make.Hull({P3(0.1f, 0, 0), P3(-0.1f, 0.1f, 0), P3(0, -0.1f, 0.1f), P3(0, 0, -0.1f)});
  // Wholly inside: its edges start inside the target.
  EXPECT_EQ(1, EdgesCrossForm(target, kq_M34_Identity(), small));
  const kqM34 out = Move(1.2f, 0, 0), crossing = Move(1.05f, 0, 0);
  EXPECT_EQ(0, EdgesCrossForm(target, &out, small));
  EXPECT_EQ(1, EdgesCrossForm(target, &crossing, small));
  // Nothing crosses a wire frame; its own edges cross the cube.
  kqForm* wire = make.Given(KQ_FORM_WIRE_FRAME, {P3(-2, 0, 0), P3(2, 0, 0)}, {0, 1}, {});
  EXPECT_EQ(0, EdgesCrossForm(wire, kq_M34_Identity(), target));
  EXPECT_EQ(1, EdgesCrossForm(target, kq_M34_Identity(), wire));
}

// The cube of half-size 0.5 grown by 0.5: entries through grown faces, a
// start inside the core, a start within the rounding beside a face, and a
// start within the rounding of an edge (which the face walk leaves alone).
TEST_F(ConvexTests, SegmentsEnteringGrownFaces) {
  kqForm* cube = make.CubeHull(0.5f);
  const kqBBox box = {P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f)};
  const struct {
    kqV3 start, end;
    bool entry;  // a face entry, else the code given
    int code;
  } cases[] = {
      {P3(-3, 0, 0), P3(1, 0, 0), true, 0},      {P3(-3, 0, 0), P3(-1.1f, 0, 0), false, 0},
      {P3(-3, 2, 0), P3(1, 2, 0), false, 0},     {P3(0.2f, 0, 0), P3(3, 0, 0), false, -1},
      {P3(-0.8f, 0, 0), P3(3, 0, 0), false, -1}, {P3(-0.8f, -0.8f, 0), P3(3, -0.8f, 0), false, 0},
      {P3(-3, -3, 0), P3(1, 1, 0), false, 0},  // reaches the corner region first
  };
  int n = 0;
  for (const auto& c : cases) {
    const int faces = SegmentEntersRoundedFaces(&c.start, &c.end, cube, 0.5f);
    const int boxed = SegmentEntersRoundedBox(&c.start, &c.end, &box, 0.5f);
    if (c.entry) {
      ASSERT_GT(faces, 0) << "case " << n;
      EXPECT_NEAR(-1, cube->poly.faces[faces - 1].nx, 1e-6f) << "case " << n;
      EXPECT_EQ(2, boxed) << "case " << n;  // face 1: the minimum x face
    } else {
      EXPECT_EQ(c.code, faces) << "case " << n;
      EXPECT_EQ(c.code, boxed) << "case " << n;
    }
    n++;
  }
  kqForm* empty = make.Given(KQ_FORM_POLYHEDRON, {P3(0, 0, 0)}, {}, {});
  EXPECT_EQ(0, SegmentEntersRoundedFaces(&cases[3].start, &cases[3].end, empty, 0.5f));
}

// Two cubes of half-size 0.5 grown by 0.25 each: face to face they touch
// up to 1.5 apart, corner to corner up to 1 + 0.5 / sqrt(3) on the diagonal.
TEST_F(ConvexTests, RoundedPairs) {
  kqForm* a = make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.25f);
  kqForm* b = make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.25f);
  kqForm* plain = make.CubeHull(0.5f);
  kqForm* box = make.Cube(0.5f);
  const struct {
    kqForm* other;
    kqM34 m;
    int expect;
  } cases[] = {
      {b, Move(1.49f, 0, 0), 1},
      {b, Move(1.51f, 0, 0), 0},
      {b, Move(1.28f, 1.28f, 1.28f), 1},
      {b, Move(1.30f, 1.30f, 1.30f), 0},
      {b, Place(P3(0, 0, 1), 45, P3(1.70f, 0, 0)), 1},  // edge against face: 1.707 apart
      {b, Place(P3(0, 0, 1), 45, P3(1.72f, 0, 0)), 0},
      {plain, Move(1.24f, 0, 0), 1},
      {plain, Move(1.26f, 0, 0), 0},
      {plain, Move(1.14f, 1.14f, 1.14f), 1},
      {plain, Move(1.15f, 1.15f, 1.15f), 0},
      {box, Move(1.24f, 0, 0), 1},
      {box, Move(1.26f, 0, 0), 0},
      {box, Move(1.14f, 1.14f, 1.14f), 1},
      {box, Move(1.15f, 1.15f, 1.15f), 0},
      {box, Place(P3(1, 1, 0), 30, P3(0.3f, 0.2f, 0.1f)), 1},  // deep inside
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(a, c.other, nullptr, &c.m)) << "case " << n;
    EXPECT_EQ(c.expect, kq_Form_IntersectsForm(c.other, a, &c.m, nullptr)) << "case " << n;
    n++;
  }
}

// The entry points take buffers with one point every 24 bytes.
TEST_F(ConvexTests, EntryPointsReadStridedBuffers) {
  kqForm* a = make.CubeHull(0.5f);
  kqForm* r = make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.25f);
  kqForm* box = make.Cube(0.5f);
  // r turned 10 degrees about y reaches 0.579 along x: the gap to the
  // others' face is x - 1.079 against the radius 0.25.
  for (float x : {1.30f, 1.36f}) {
    const kqM34 m = Place(P3(0, 1, 0), 10, P3(x, 0.1f, 0));  // r's frame in the others'
    kqM34 inverse;
    kq_M34_Invert(&inverse, &m);
    std::vector<kqV3> a_in_r(16, P3(99, 99, 99)), r_in_a(16, P3(99, 99, 99));
    std::vector<kqV3> box_in_r(16, P3(99, 99, 99));
    kqV3 corners[8];
    BoxCorners(&box->bounds, &inverse, corners);
    for (int i = 0; i < 8; i++) {
      kq_M34_TransformPoint(&a_in_r[2 * i], &a->poly.vertices[i], &inverse);
      kq_M34_TransformPoint(&r_in_a[2 * i], &r->poly.vertices[i], &m);
      box_in_r[2 * i] = corners[i];
    }
    const int expect = x < 1.33f ? 1 : 0;
    EXPECT_EQ(expect, kq_Form_IntersectsForm(a, r, nullptr, &m));
    EXPECT_EQ(expect, kq_RoundedPolyhedra_Touch(a, r, a_in_r.data(), r_in_a.data(), 0, 0.25f));
    EXPECT_EQ(expect, kq_Form_IntersectsForm(box, r, nullptr, &m));
    EXPECT_EQ(expect, kq_RoundedPolyhedron_TouchesBox(box, r, box_in_r.data(), r_in_a.data()));
  }
}

// A vertex of one form inside the other's core decides at once: a form of
// one vertex and no edges touches that way only.
TEST_F(ConvexTests, VertexInsideTheCoreDecidesFirst) {
  kqForm* cube = make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
  kqForm* dot = make.Given(KQ_FORM_POLYHEDRON, {P3(0, 0, 0)}, {}, {});
  for (float x : {0.4f, 0.55f}) {
    // The dot at (x, 0, 0) in the cube's frame; buffers of stride 2.
    std::vector<kqV3> dot_in_cube = {P3(x, 0, 0), P3(99, 99, 99)};
    std::vector<kqV3> cube_in_dot;
    for (int i = 0; i < 8; i++) {
      const kqV3& v = cube->poly.vertices[i];
      cube_in_dot.push_back(P3(v.v[0] - x, v.v[1], v.v[2]));
      cube_in_dot.push_back(P3(99, 99, 99));
    }
    EXPECT_EQ(x < 0.5f ? 1 : 0, kq_RoundedPolyhedra_Touch(dot, cube, dot_in_cube.data(),
                                                          cube_in_dot.data(), 0, 0.1f));
  }
}

// A thin rounded bar along a chord of a 36-sided prism whose ends lie
// beyond side faces 0 and 32 (and beyond no common face): the bar crosses
// the prism. Faces 32 apart must not be taken for one face.
TEST_F(ConvexTests, MoreThan32Faces) {
  kqForm* prism = Prism(36, 1.0f, -5.0f);  // face i faces 10 i degrees
  ASSERT_EQ(38, prism->poly.face_count);
  for (float radius : {1.06f, 1.16f}) {
    const float t1 = 5 * KQ_DEG_TO_RAD, t2 = -45 * KQ_DEG_TO_RAD;
    const kqV3 p1 = P3(radius * cosf(t1), radius * sinf(t1), 0);
    const kqV3 p2 = P3(radius * cosf(t2), radius * sinf(t2), 0);
    kqV3 along, centre;
    kq_V3_Sub(&along, &p2, &p1);
    const float length = sqrtf(along.v[0] * along.v[0] + along.v[1] * along.v[1]);
    kq_V3_Scale(&along, &along, 1 / length);
    kq_V3_AddScaled(&centre, &p1, &along, length / 2);
    const kqV3 axes[3] = {along, P3(-along.v[1], along.v[0], 0), P3(0, 0, 1)};
    kqForm* bar = OrientedBox(KQ_FORM_ROUNDED_POLYHEDRON, centre, axes,
                              P3(length / 2, 0.002f, 0.002f), 0.01f);
    // The chord passes 0.961 from the axis for radius 1.06, 1.051 for 1.16.
    const int expect = radius < 1.1f ? 1 : 0;
    EXPECT_EQ(expect, kq_Form_IntersectsForm(prism, bar, nullptr, nullptr)) << radius;
    EXPECT_EQ(expect, kq_Form_IntersectsForm(bar, prism, nullptr, nullptr)) << radius;
  }
}

// A tiny rounded cube beside an upright edge of a 96-sided prism, whose
// uprights are edges 192 to 287, within the wedge where that edge is the
// prism's nearest part: the contact is found through the edge's own number,
// not its number taken modulo 256.
TEST_F(ConvexTests, MoreThan256Edges) {
  kqForm* prism = Prism(96, 1.0f, 0.0f);
  ASSERT_EQ(288, prism->poly.edge_count);
  const kqV3 upright = prism->poly.vertices[80];  // edge 272
  const float rv = sqrtf(upright.v[0] * upright.v[0] + upright.v[1] * upright.v[1]);
  const float out = (rv + 0.1414f) / rv;
  const kqV3 centre = P3(upright.v[0] * out, upright.v[1] * out, 0);
  for (float rounding : {0.15f, 0.09f}) {
    kqForm* cube = OrientedBox(KQ_FORM_ROUNDED_POLYHEDRON, centre, kAxes,
                               P3(0.002f, 0.002f, 0.002f), rounding);
    const int expect = rounding > 0.1f ? 1 : 0;
    EXPECT_EQ(expect, kq_Form_IntersectsForm(prism, cube, nullptr, nullptr)) << rounding;
    EXPECT_EQ(expect, kq_Form_IntersectsForm(cube, prism, nullptr, nullptr)) << rounding;
  }
}

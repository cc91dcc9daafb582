// Body against body: the dispatch (side order, held rows, held bodies, the
// leading run, intersection mode, the joint filter and the outcodes) and
// scenes a physicist checks, every row tested for frame consistency.
#include "kq_PhysBodyPairs.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_PhysAliases.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContinuous.h"
#include "kq_PhysPairsLocal.h"

namespace {

// Checks how kq_Phys_CollideBodies picks sides, refuses input, finds rows and trims them, in
// scenes small enough to work out by hand. Body and Fixed build the bodies, Collide marks the row
// buffer and runs the call, and ExpectConsistent maps both sides of a row back to the world. The
// returned number is what is kept, while kqgObject_collision.count is what was found, and new rows
// start at the held index. Some tests drive the helpers of the pair code directly.
const float kTol = 0.01f;

// transform in body points at end, so the struct must not move; the fixture's deque keeps its
// elements in place.
struct PairBody {
  kqPhysBody body;
  kqM34 end;
};

double Dd(const kqV3& a, const kqV3& b) {
  return (double)a.v[0] * b.v[0] + (double)a.v[1] * b.v[1] + (double)a.v[2] * b.v[2];
}

// A pose interpolated between the two poses of a body (rotation rows
// blended and renormalised is close enough within a tolerance for the
// small turns of these scenes).
kqV3 PointAt(const kqPhysBody* b, const kqV3& p, float t) {
  kqV3 s, e, out;
  kq_M34_TransformPoint(&s, &p, &b->dyn_matrix);
  kq_M34_TransformPoint(&e, &p, kq_PhysBody_EndPose(b));
  for (int i = 0; i < 3; i++) out.v[i] = (1 - t) * s.v[i] + t * e.v[i];
  return out;
}

class BodyPairs : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    kqgPhys_tolerance2 = 0.015f;
    memset(&kqgObject_collision, 0, sizeof kqgObject_collision);
  }

  kqPhysBody* Body(kqShape* shape, float mass, const kqM34& start, const kqM34& end) {
    bodies_.emplace_back();
    PairBody& pb = bodies_.back();
    memset(&pb.body, 0, sizeof pb.body);
    pb.end = end;
    pb.body.shape = shape;
    pb.body.mass = mass;
    pb.body.inverse_mass = mass > 0 ? 1.0f / mass : 0.0f;
    pb.body.dyn_matrix = start;
    pb.body.transform = &pb.end;
    pb.body.ring_next = &pb.body;
    return &pb.body;
  }
  kqPhysBody* Body(kqForm* form, float mass, const kqM34& start, const kqM34& end) {
    return Body(make.Shape({form}), mass, start, end);
  }
  kqPhysBody* Fixed(kqForm* form, const kqM34& pose = Move(0, 0, 0)) {
    return Fixed(make.Shape({form}), pose);
  }
  kqPhysBody* Fixed(kqShape* shape, const kqM34& pose = Move(0, 0, 0)) {
    // The inverse of this large mass would be tiny but not 0, so the inverse is set by hand and
    // both infinite flags are raised.
    kqPhysBody* b = Body(shape, 1e30f, pose, pose);
    b->inverse_mass = 0.0f;
    b->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA;
    return b;
  }

  int Collide(kqPhysBody* a, kqPhysBody* b, int held = 0) {
    for (auto& r : rows_) {
      // Fills the rows with junk so that a field left unwritten shows up, and sets a fraction of
      // 2, above the 1.05 of a resting row, to mark rows that were not touched.
      memset(&r, 0xA5, sizeof r);
      r.fraction = 2.0f;
    }
    return kq_Phys_CollideBodies(a, b, rows_, held);
  }

  // Frame consistency of a row: the two points meet in the world at the
  // row's time, the two normals name one unit world direction, and it
  // points from body 2's shape centre toward body 1's.
  void ExpectConsistent(const kqContactRow& r) {
    SCOPED_TRACE("row of kind " + std::to_string(r.type) + " at " + std::to_string(r.fraction));
    ASSERT_TRUE(r.bodyA && r.bodyB);
    // A resting row has fraction 1.05; its points are compared at the end pose.
    const float t = r.fraction > 1.0f ? 1.0f : r.fraction;
    kqV3 pa, pb;
    // Row points are measured from the centre of mass, so com is added before the pose is applied.
    kq_V3_AddScaled(&pa, &r.pointA, &r.bodyA->com, 1.0f);
    kq_V3_AddScaled(&pb, &r.pointB, &r.bodyB->com, 1.0f);
    const kqV3 wa = PointAt(r.bodyA, pa, t), wb = PointAt(r.bodyB, pb, t);
    kqV3 gap;
    kq_V3_Sub(&gap, &wa, &wb);
    EXPECT_LE(sqrt(Dd(gap, gap)), 2.0 * kTol);
    kqV3 na, nb;
    // Normals are held in each body's own axes and are turned out by the start pose. The dot
    // product near 1 asks for the same direction on both sides, not opposite ones.
    kq_V3_MulM33(&na, &r.normalA, &r.bodyA->dyn_matrix);
    kq_V3_MulM33(&nb, &r.normalB, &r.bodyB->dyn_matrix);
    EXPECT_NEAR(1.0, sqrt(Dd(na, na)), 1e-3);
    EXPECT_NEAR(1.0, Dd(na, nb), 1e-3);
    const kqV3 ca = BoxMid(r.bodyA->shape), cb = BoxMid(r.bodyB->shape);
    kqV3 wca = PointAt(r.bodyA, ca, t), wcb = PointAt(r.bodyB, cb, t), apart;
    kq_V3_Sub(&apart, &wca, &wcb);
    EXPECT_GT(Dd(apart, na), 0.0);
  }
  void ExpectConsistent(int n) {
    for (int i = 0; i < n; i++) ExpectConsistent(rows_[i]);
  }
  // The middle of the bounds is used because Body leaves the centre of mass at the origin, even
  // for forms built to one side of it.
  static kqV3 BoxMid(const kqShape* s) {
    kqV3 c;
    for (int i = 0; i < 3; i++) c.v[i] = 0.5f * (s->bounds.min.v[i] + s->bounds.max.v[i]);
    return c;
  }

  int ReportsWith(const char* text) {
    int n = 0;
    for (const std::string& r : Reports()) n += r.find(text) != std::string::npos;
    return n;
  }

  std::deque<PairBody> bodies_;
  kqContactRow rows_[KQ_PHYS_ROW_BUFFER_ROWS];
};

// ---- Scenes ---------------------------------------------------------------------------

TEST_F(BodyPairs, BoxDroppedOnRestingBoxTouchesAtItsFourBottomCorners) {
  // A 1 m cube falls 0.3 m in the step onto a fixed 4 m slab 0.1 m below it.
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  // The underside starts at 0.6 - 0.5 = 0.1 and drops 0.3, so contact comes at a third of the
  // step. The box is passed second yet becomes bodyA, since the slab's inverse mass is 0.
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0.2f, -0.3f, 0.6f), Move(0.2f, -0.3f, 0.3f));
  const int n = Collide(slab, box);
  ASSERT_EQ(4, n);
  int corners = 0;
  for (int i = 0; i < n; i++) {
    const kqContactRow& r = rows_[i];
    EXPECT_EQ(KQ_ROW_VERTEX_FACE, r.type);
    EXPECT_EQ(box, r.bodyA);
    EXPECT_NEAR(0.1 / 0.3, r.fraction, 1e-4);
    EXPECT_NEAR(1.0, r.normalA.v[2], 1e-5);
    EXPECT_NEAR(-0.5, r.pointA.v[2], 1e-5);
    EXPECT_NEAR(0.5, fabsf(r.pointA.v[0]), 1e-5);
    EXPECT_NEAR(0.5, fabsf(r.pointA.v[1]), 1e-5);
    // One bit for each sign pattern of x and y; 15 means that four different corners were hit, not
    // one corner twice.
    corners |= 1 << ((r.pointA.v[0] > 0) + 2 * (r.pointA.v[1] > 0));
  }
  EXPECT_EQ(15, corners);
  ExpectConsistent(n);
}

TEST_F(BodyPairs, BoxesApartByMoreThanTheToleranceMakeNoRow) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  // The gap at the end is 0.52 - 0.5 = 0.02, twice the tolerance.
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0, 0, 0.6f), Move(0, 0, 0.52f));
  EXPECT_EQ(0, Collide(slab, box));
}

TEST_F(BodyPairs, BoxEndingWithinTheToleranceRestsAtTheEnd) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  // The gap closes to 0.005 without a touch. Such rows carry 1.05, a value that no crossing within
  // the step can have.
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0, 0, 0.6f), Move(0, 0, 0.505f));
  const int n = Collide(slab, box);
  ASSERT_EQ(4, n);
  for (int i = 0; i < n; i++) EXPECT_FLOAT_EQ(1.05f, rows_[i].fraction);
  ExpectConsistent(n);
}

TEST_F(BodyPairs, SphereOnABoxFaceIsASphereContact) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  kqPhysBody* ball =
      Body(make.Sphere(P3(0, 0, 0), 0.5f), 2.0f, Move(0.3f, 0.1f, 0.7f), Move(0.3f, 0.1f, 0.3f));
  const int n = Collide(ball, slab);
  ASSERT_EQ(1, n);
  const kqContactRow& r = rows_[0];
  EXPECT_EQ(KQ_ROW_SPHERE_POLYHEDRON, r.type);
  // The polyhedron is bodyA in this pair even though it is the heavier body and was passed second.
  EXPECT_EQ(slab, r.bodyA);
  EXPECT_NEAR(0.2 / 0.4, r.fraction, 1e-3);
  EXPECT_NEAR(-1.0, r.normalA.v[2], 1e-5);  // pushes the slab down, away from the ball
  EXPECT_NEAR(-0.5, r.pointB.v[2], 1e-4);   // the ball's lowest point
  ExpectConsistent(n);
}

TEST_F(BodyPairs, SphereOverACrushableFaceTouchesNothing) {
  // The drop would reach a plain box halfway through the step; only the crushable type makes the
  // face silent.
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0), KQ_FORM_CRUSHABLE_CUBOID));
  kqPhysBody* ball = Body(make.Sphere(P3(0, 0, 0), 0.5f), 2.0f, Move(0, 0, 0.7f), Move(0, 0, 0.3f));
  EXPECT_EQ(0, Collide(ball, slab));
  // Its edges still meet the sphere.
  kqPhysBody* corner =
      Body(make.Sphere(P3(0, 0, 0), 0.5f), 2.0f, Move(2.3f, 0, 0.7f), Move(2.3f, 0, 0.0f));
  // At x = 2.3 the centre is 0.3 beyond the slab's edge, so a radius of 0.5 reaches the edge at
  // height 0.4, after 0.3 of the 0.7 fall.
  const int n = Collide(corner, slab);
  ASSERT_EQ(1, n);
  EXPECT_EQ(KQ_ROW_SPHERE_POLYHEDRON, rows_[0].type);
  ExpectConsistent(n);
}

TEST_F(BodyPairs, SpheresHeadOnTouchOnTheLineOfCentresInBothOrders) {
  for (int order = 0; order < 2; order++) {
    SCOPED_TRACE(order);
    kqPhysBody* a =
        Body(make.Sphere(P3(0, 0, 0), 0.5f), 1.0f, Move(-1.0f, 0, 0), Move(-0.2f, 0, 0));
    kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.3f), 1.0f, Move(1.0f, 0, 0), Move(0.2f, 0, 0));
    const int n = order ? Collide(b, a) : Collide(a, b);
    ASSERT_EQ(1, n);
    const kqContactRow& r = rows_[0];
    EXPECT_EQ(KQ_ROW_ROUNDED_CORES, r.type);
    EXPECT_EQ(order ? b : a, r.bodyA);  // equal inverse masses keep the given order
    // Centres 2 apart close at 1.6 per step until 0.8 apart.
    EXPECT_NEAR(1.2 / 1.6, r.fraction, 1e-3);
    const float ra = r.bodyA == a ? 0.5f : 0.3f, rb = r.bodyA == a ? 0.3f : 0.5f;
    EXPECT_NEAR(ra, fabsf(r.pointA.v[0]), 1e-4);
    EXPECT_NEAR(rb, fabsf(r.pointB.v[0]), 1e-4);
    EXPECT_NEAR(0.0, fabsf(r.pointA.v[1]) + fabsf(r.pointA.v[2]), 1e-5);
    ExpectConsistent(n);
  }
}

TEST_F(BodyPairs, CrossedCapsulesMakeOneEdgeContact) {
  kqPhysBody* a = Fixed(make.TicTac(P3(-1, 0, 0), P3(1, 0, 0), 0.2f));
  kqPhysBody* b =
      Body(make.TicTac(P3(0, -1, 0), P3(0, 1, 0), 0.2f), 1.0f, Move(0, 0, 0.8f), Move(0, 0, 0.2f));
  // The spines start 0.8 apart and the capsules touch at 0.4, the sum of the radii, out of a fall
  // of 0.6.
  const int n = Collide(a, b);
  ASSERT_EQ(1, n);
  EXPECT_EQ(KQ_ROW_EDGE_EDGE, rows_[0].type);
  EXPECT_NEAR(0.4 / 0.6, rows_[0].fraction, 1e-3);
  ExpectConsistent(n);
}

TEST_F(BodyPairs, CapsuleAcrossABoxEdge) {
  kqPhysBody* box = Fixed(make.Box(P3(-1, -1, -1), P3(0, 1, 0)));
  kqPhysBody* cap = Body(make.TicTac(P3(0, -2, 0), P3(0, 2, 0), 0.25f), 1.0f,
                         Place(P3(0, 1, 0), 45.0f, P3(0.6f, 0, 0.6f)),
                         Place(P3(0, 1, 0), 45.0f, P3(0.1f, 0, 0.1f)));
  // The capsule lies along the box edge x = z = 0 and closes from 0.85 to 0.14 of it, inside its
  // radius of 0.25. Contact along a line can give more than one row, so only a minimum is asked
  // for.
  const int n = Collide(cap, box);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; i++) EXPECT_LE(rows_[i].fraction, 1.0f);
  ExpectConsistent(n);
}

TEST_F(BodyPairs, RoundedBoxLandsOnABox) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  kqPhysBody* rbox = Body(make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f), 3.0f,
                          Move(0, 0, 0.7f), Move(0, 0, 0.3f));
  // The core's 0.4 and the radius of 0.1 put the underside at 0.7 - 0.5 = 0.2, so on the way down
  // it acts like a cube of half size 0.5.
  const int n = Collide(rbox, slab);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(0.2 / 0.4, rows_[i].fraction, 1e-3);
    kqV3 up;
    kq_V3_MulM33(&up, &rows_[i].normalA, &rows_[i].bodyA->dyn_matrix);
    EXPECT_NEAR(1.0, fabsf(up.v[2]), 1e-4);
  }
  ExpectConsistent(n);
}

// ---- Dispatch rules ---------------------------------------------------------------------

TEST_F(BodyPairs, TheLighterBodyIsSideA) {
  kqForm* s1 = make.Sphere(P3(0, 0, 0), 0.5f);
  kqForm* s2 = make.Sphere(P3(0, 0, 0), 0.5f);
  kqPhysBody* heavy = Body(s1, 10.0f, Move(-1, 0, 0), Move(-0.5f, 0, 0));
  kqPhysBody* light = Body(s2, 1.0f, Move(1, 0, 0), Move(0.5f, 0, 0));
  for (int order = 0; order < 2; order++) {
    ASSERT_EQ(1, order ? Collide(light, heavy) : Collide(heavy, light));
    EXPECT_EQ(light, rows_[0].bodyA);
    ExpectConsistent(1);
  }
}

TEST_F(BodyPairs, HeldRowsOfFiftySevenLeaveTheBufferUntouched) {
  kqPhysBody* a = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(-1, 0, 0), Move(-0.5f, 0, 0));
  kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(1, 0, 0), Move(0.5f, 0, 0));
  // 56 is the highest held index tried that still gets rows; the new row goes in at that index.
  EXPECT_EQ(1, Collide(a, b, 56));
  EXPECT_EQ(a, rows_[56].bodyA);
  // Above 56 or below 0 the call must refuse before it writes. The byte comparison covers the
  // whole buffer, not just the row at the index.
  for (int held : {57, 60, -1}) {
    for (auto& r : rows_) memset(&r, 0x5A, sizeof r);
    kqContactRow copy[KQ_PHYS_ROW_BUFFER_ROWS];
    memcpy(copy, rows_, sizeof rows_);
    EXPECT_EQ(0, kq_Phys_CollideBodies(a, b, rows_, held));
    EXPECT_EQ(0, memcmp(copy, rows_, sizeof rows_));
  }
}

// A pair makes no row when neither body can move or turn, whether that comes from flags, from a
// joint or from one of each.
TEST_F(BodyPairs, FullyHeldPairsMakeNoRows) {
  kqPhysJoint welded = {}, point_only = {}, turning_only = {};
  welded.kind = KQ_JOINT_WELDED;
  point_only.kind = KQ_JOINT_LINEAR_POINT;
  // The angular kind sits eight bits above the linear one, so the two can be combined in one word.
  turning_only.kind = KQ_JOINT_ANGULAR_FIXED << 8;
  struct Case {
    uint32_t flags;
    kqPhysJoint* joint;
    int held;
  } cases[] = {
      {KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA, nullptr, 1},
      {KQ_BODY_INFINITE_MASS, nullptr, 0},
      {KQ_BODY_INFINITE_INERTIA, nullptr, 0},
      {0, &welded, 1},
      {KQ_BODY_INFINITE_INERTIA, &point_only, 1},
      {KQ_BODY_INFINITE_MASS, &turning_only, 1},
      {0, &point_only, 0},
  };
  // Both bodies get the same hold. The spheres close from 2 to 1 apart, the sum of their radii, so
  // a pair that can still move gives one row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    kqPhysBody* a = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(-1, 0, 0), Move(-0.5f, 0, 0));
    kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(1, 0, 0), Move(0.5f, 0, 0));
    for (kqPhysBody* x : {a, b}) {
      x->flags = c.flags;
      x->world_joint = c.joint;
    }
    EXPECT_EQ(c.held ? 0 : 1, Collide(a, b));
  }
}

// A sphere dropped on three slabs of one body: the first row's normal is
// vertical, the other slabs' normals meet it at the given cosines.
TEST_F(BodyPairs, OnlyTheLeadingRunOfAlikeNormalsIsKept) {
  // The third slab is flat (alike the first again) or steep (cosine 0.5).
  struct Case {
    float cosine;
    bool third_flat;
    int kept;
  } cases[] = {{0.94f, true, 1},   {0.945f, true, 1}, {0.945f, false, 1},
               {0.955f, false, 2}, {0.97f, false, 2}, {0.97f, true, 3}};
  // The limit lies between 0.945 and 0.955. The run ends at the first row that differs: with 0.945
  // and a flat third slab, the third normal is like the first again and is still dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosine);
    SCOPED_TRACE(c.third_flat);
    const float s = sqrtf(1 - c.cosine * c.cosine);
    // Slab planes through points below the sphere; the tilted slab is a
    // half-metre slab turned about y, touched a little later, then a third
    // flat one later still.
    std::vector<kqV3> flat = FormMaker::Corners(P3(-0.3f, -0.3f, -0.2f), P3(0.3f, 0.3f, 0.0f));
    kqForm* f1 = make.Hull(flat);
    std::vector<kqV3> tilted;
    for (const kqV3& p : FormMaker::Corners(P3(-0.3f, -0.3f, -0.2f), P3(0.3f, 0.3f, 0.0f))) {
      // Rotate about y by the angle whose cosine is given, then place it
      // to the side, lower.
      tilted.push_back(P3(c.cosine * p.v[0] + s * p.v[2] + 3.0f, p.v[1],
                          -s * p.v[0] + c.cosine * p.v[2] - 0.05f));
    }
    kqForm* f2 = make.Hull(tilted);
    std::vector<kqV3> third;
    const float c3 = c.third_flat ? 1.0f : 0.5f, s3 = sqrtf(1 - c3 * c3);
    for (const kqV3& p : FormMaker::Corners(P3(-0.3f, -0.3f, -0.2f), P3(0.3f, 0.3f, 0.0f)))
      third.push_back(P3(p.v[0] + 6.0f, c3 * p.v[1] - s3 * p.v[2],
                         s3 * p.v[1] + c3 * p.v[2] - (c.third_flat ? 0.1f : 0.35f)));
    kqForm* f3 = make.Hull(third);
    kqPhysBody* ground = Fixed(make.Shape({f1, f2, f3}));
    kqForm* b1 = make.Sphere(P3(0, 0, 0), 0.2f);
    kqForm* b2 = make.Sphere(P3(3, 0, 0), 0.2f);
    kqForm* b3 = make.Sphere(P3(6, 0, 0), 0.2f);
    // The balls fall as one body, 0.6 in the step. The first meets its slab at 0.5, the second at
    // about 0.56 for cosine 0.94, and a flat third slab is met at 0.67, so the vertical normal
    // leads.
    kqPhysBody* ball = Body(make.Shape({b1, b2, b3}), 1.0f, Move(0, 0, 0.5f), Move(0, 0, -0.1f));
    const int n = Collide(ball, ground);
    EXPECT_EQ(c.kept, n);
    // Rows past the run are left out of the returned number but stay in the buffer, complete, as
    // the consistency check shows.
    EXPECT_EQ(3, kqgObject_collision.count);
    ExpectConsistent(kqgObject_collision.count);
  }
}

TEST_F(BodyPairs, FilterJointContactsKeepsRowsThatDoNotPushTowardTheAnchor) {
  kqPhysJoint joint = {};
  joint.anchor = P3(0, 0, 1);  // the centre of mass lies below the anchor: d = (0, 0, -1)
  kqPhysBody* body = Body(make.Cube(0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* other = Body(make.Cube(0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  body->parent_joint = &joint;
  // The sign flips with the side: as bodyA the body loses a row whose normal runs along d, as
  // bodyB one whose normal runs against it. A normal square to d is kept, and NaN is dropped on
  // both sides.
  struct Case {
    bool own;
    float nz;
    bool kept;
  } cases[] = {{true, 1, true},   {true, -1, false}, {true, 0, true},    {false, 1, false},
               {false, -1, true}, {false, 0, true},  {true, NAN, false}, {false, NAN, false}};
  kqContactRow list[8];
  for (int i = 0; i < 8; i++) {
    memset(&list[i], 0, sizeof list[i]);
    list[i].bodyA = cases[i].own ? body : other;
    list[i].bodyB = cases[i].own ? other : body;
    (cases[i].own ? list[i].normalA : list[i].normalB) = P3(0, 0, cases[i].nz);
    // The index serves as a name tag, showing which rows survived and that their order holds.
    list[i].fraction = (float)i;
  }
  const int n = FilterJointContacts(body, list, 8);
  int k = 0;
  for (int i = 0; i < 8; i++)
    if (cases[i].kept) {
      ASSERT_LT(k, n);
      EXPECT_EQ((float)i, list[k++].fraction);
    }
  EXPECT_EQ(k, n);
  body->parent_joint = nullptr;
  EXPECT_EQ(8, FilterJointContacts(body, list, 8));
}

TEST_F(BodyPairs, ClassifyPointPairsSetsABitOnlyWhenBothPosesLieBeyond) {
  kqForm* box = make.Cube(1.0f);
  kqObjectCollisionState& s = kqgObject_collision;
  s.form_a = box;
  s.form_b = box;
  const float m = 0.015f;
  // Bits 0 to 2 say below the box in x, y and z, bits 3 to 5 above it, so (2, -2, 0) gives 0x08 +
  // 0x02 = 0x0A. A point that is outside at the start but inside at the end gets no bit, since it
  // may meet the form on the way.
  struct Case {
    kqV3 start, end;
    uint8_t code;
  } cases[] = {
      {P3(0, 0, 0), P3(0, 0, 0), 0},
      {P3(-2, 0, 0), P3(-2, 0, 0), 0x01},
      {P3(-2, 0, 0), P3(0, 0, 0), 0},
      {P3(0, 3, 0), P3(0, 1.5f, 0), 0x10},
      {P3(0, 0, 1 + m), P3(0, 0, 1 + m), 0},  // equal: no bit
      {P3(0, 0, 1.02f), P3(0, 0, 1.02f), 0x20},
      {P3(2, -2, 0), P3(2, -2, 0), 0x0A},
      {P3(NAN, 0, 0), P3(NAN, 0, 0), 0},
  };
  for (const Case& c : cases) {
    kqPreparedPoint p = {c.start, c.end}, far = {P3(0, 0, 0), P3(0, 0, 0)};
    uint8_t ca = 0xEE, cb = 0xEE;
    const int r = ClassifyPointPairs(1, &p, &far, 1, &ca, &cb, 0.0f, 0.0f);
    EXPECT_EQ(c.code, ca);
    EXPECT_EQ(c.code ? 0 : 1, r);
  }
  // Extra margins widen each side's box.
  kqPreparedPoint p = {P3(0, 0, 1.1f), P3(0, 0, 1.1f)}, q = {P3(0, 0, 0), P3(0, 0, 0)};
  uint8_t ca, cb;
  // 1.1 lies beyond 1 + 0.015; an extra 0.1 moves the limit to 1.115.
  EXPECT_EQ(0, ClassifyPointPairs(1, &p, &q, 1, &ca, &cb, 0.0f, 0.0f));
  EXPECT_EQ(1, ClassifyPointPairs(1, &p, &q, 1, &ca, &cb, 0.1f, 0.0f));
  EXPECT_EQ(0, ca);
}

// ---- Intersection mode ------------------------------------------------------------------

TEST_F(BodyPairs, InterpenetratingBoxesApproachingArePushedApartAtFractionZero) {
  // The cubes overlap: half of b's width along x is 0.5 * (0.87 + 0.5) = 0.68, and 0.5 + 0.68 is
  // more than the 0.8 between the centres along x.
  kqPhysBody* a = Body(make.Cube(0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* b = Body(make.Cube(0.5f), 1, Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)),
                       Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)));
  // The child lies far away and touches nothing; it gets the partner through its place under b.
  kqPhysBody* child = Body(make.Cube(0.1f), 1, Move(5, 5, 5), Move(5, 5, 5));
  child->parent = b;
  b->first_child = child;
  a->flags |= KQ_BODY_OVERLAP_ONLY;
  a->body_velocity = P3(1, 0, 0);  // a moves into b
  const int n = Collide(a, b);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(KQ_ROW_EDGE_EDGE, rows_[i].type);
    EXPECT_EQ(0.0f, rows_[i].fraction);
  }
  ExpectConsistent(n);
  EXPECT_EQ(b, a->contact_partner);
  EXPECT_EQ(a, b->contact_partner);
  EXPECT_EQ(a, child->contact_partner);
  EXPECT_TRUE(a->flags & KQ_BODY_OVERLAP_FOUND);
  // Only the body in overlap mode is flagged, though both record the partner.
  EXPECT_FALSE(b->flags & KQ_BODY_OVERLAP_FOUND);
}

TEST_F(BodyPairs, InterpenetratingBoxesSeparatingAreFoundButGetNoRows) {
  kqPhysBody* a = Body(make.Cube(0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* b = Body(make.Cube(0.5f), 1, Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)),
                       Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)));
  a->flags |= KQ_BODY_OVERLAP_ONLY;
  // A flag left from before: the call has to clear it on the body that is not in overlap mode.
  b->flags |= KQ_BODY_OVERLAP_FOUND;
  a->body_velocity = P3(-1, 0, 0);
  // The overlap is the same as in the approaching case; the velocity away from b alone withholds
  // the rows.
  EXPECT_EQ(0, Collide(a, b));
  EXPECT_TRUE(a->flags & KQ_BODY_OVERLAP_FOUND);
  EXPECT_FALSE(b->flags & KQ_BODY_OVERLAP_FOUND);
}

TEST_F(BodyPairs, ABodyIntersectingAThirdStopsTheEdgeWalk) {
  kqPhysBody* a = Body(make.Cube(0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* b = Body(make.Cube(0.5f), 1, Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)),
                       Place(P3(0, 0, 1), 30.0f, P3(0.8f, 0.1f, 0)));
  kqPhysBody* third = Body(make.Cube(0.5f), 1, Move(9, 9, 9), Move(9, 9, 9));
  a->flags |= KQ_BODY_OVERLAP_ONLY;
  // a already has another partner, so the call reports the overlap but gives no rows and leaves
  // that partner in place.
  a->contact_partner = third;
  a->body_velocity = P3(1, 0, 0);
  EXPECT_EQ(0, Collide(a, b));
  EXPECT_TRUE(a->flags & KQ_BODY_OVERLAP_FOUND);
  EXPECT_EQ(third, a->contact_partner);
}

TEST_F(BodyPairs, IntersectionModeWithoutOverlapCollidesNormally) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0, 0, 0.6f), Move(0, 0, 0.3f));
  // The flag asks for an overlap test first; the box starts 0.1 clear, so the usual vertex rows
  // follow.
  box->flags |= KQ_BODY_OVERLAP_ONLY;
  EXPECT_EQ(4, Collide(slab, box));
  EXPECT_FALSE(box->flags & KQ_BODY_OVERLAP_FOUND);
  // A sphere pair is never tested for overlap, even deep inside each other.
  kqPhysBody* s1 = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* s2 = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(0.1f, 0, 0), Move(0.1f, 0, 0));
  s1->flags |= KQ_BODY_OVERLAP_ONLY;
  Collide(s1, s2);
  EXPECT_FALSE(s1->flags & KQ_BODY_OVERLAP_FOUND);
}

TEST_F(BodyPairs, AVertexStartingInsideSwitchesTheLighterBodyToIntersectionMode) {
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  // The underside starts at -0.05, inside the slab, and no flag was set beforehand: the call
  // itself sets both bits on the box and returns no rows.
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0, 0, 0.45f), Move(0, 0, 0.4f));
  EXPECT_EQ(0, Collide(slab, box));
  EXPECT_EQ(KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND,
            box->flags & (KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND));
  EXPECT_FALSE(slab->flags & KQ_BODY_OVERLAP_ONLY);
}

// ---- Bad input and limits ------------------------------------------------------------------

TEST_F(BodyPairs, BadInputAnswersZeroAndWritesNothing) {
  kqPhysBody* a = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(-1, 0, 0), Move(-0.5f, 0, 0));
  kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(1, 0, 0), Move(0.5f, 0, 0));
  // shapeless has no shape and empty has a shape with no forms; both are refused without a report.
  kqPhysBody* shapeless = Body((kqShape*)nullptr, 1, Move(1, 0, 0), Move(0.5f, 0, 0));
  kqPhysBody* empty = Body(make.Shape({}), 1, Move(1, 0, 0), Move(0.5f, 0, 0));
  EXPECT_EQ(0, Collide(nullptr, b));
  EXPECT_EQ(0, Collide(a, nullptr));
  EXPECT_EQ(0, kq_Phys_CollideBodies(a, b, nullptr, 0));
  EXPECT_EQ(0, Collide(a, a));
  EXPECT_EQ(0, Collide(a, shapeless));
  EXPECT_EQ(0, Collide(empty, a));
  // The 2.0 that Collide put there is still in place, so the last refused call left row 0 alone.
  EXPECT_EQ(2.0f, rows_[0].fraction);
  // Poses that are not numbers find nothing.
  kqPhysBody* lost = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(NAN, 0, 0), Move(NAN, 0, 0));
  EXPECT_EQ(0, Collide(a, lost));
  kqPhysBody* box = Body(make.Cube(0.5f), 1, Move(0, NAN, 0), Move(0, NAN, 0));
  EXPECT_EQ(0, Collide(box, Fixed(make.Cube(1.0f))));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BodyPairs, NullUnsupportedAndUnknownFormsAreFailedChecks) {
  struct Case {
    int32_t type;
    const char* text;
  } cases[] = {{KQ_FORM_NULL, "Null form"},
               {KQ_FORM_CUBOID, "Unsupported form"},
               {KQ_FORM_HALF_SPACE, "Unsupported form"},
               {12, "Unsupported form"},
               {-3, "Unsupported form"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Reports().clear();
    kqForm* odd = make.Null();
    // The form is built as null and only then relabelled, so the type alone decides which report
    // it raises.
    odd->type = c.type;
    kqPhysBody* a = Body(make.Shape({odd}), 1, Move(0, 0, 0), Move(0, 0, 0));
    kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(0.2f, 0, 0), Move(0.2f, 0, 0));
    EXPECT_EQ(0, Collide(a, b));
    EXPECT_GE(ReportsWith(c.text), 1);
  }
}

TEST_F(BodyPairs, ShapesAboveThePreparedPointLimitAreRefusedBeforeAnyPointIsWritten) {
  std::vector<kqV3> cloud;
  // A 7 by 6 by 3 grid of 126 distinct points. The two capsules add two ends each, and the shape
  // is refused for its total of 130.
  for (int i = 0; i < 126; i++)
    cloud.push_back(P3((float)(i % 7), (float)(i / 7 % 6), (float)(i / 42)));
  kqForm* many = make.Given(KQ_FORM_POLYHEDRON, cloud, {}, {});
  kqForm* t1 = make.TicTac(P3(0, 0, 0), P3(1, 0, 0), 0.1f);
  kqForm* t2 = make.TicTac(P3(0, 1, 0), P3(1, 1, 0), 0.1f);
  kqShape* big = make.Shape({many, t1, t2});
  Reports().clear();
  kqPhysBody* a = Body(big, 1, Move(0, 0, 0), Move(0, 0, 0));
  kqPhysBody* b = Body(make.Sphere(P3(0, 0, 0), 0.5f), 1, Move(0.2f, 0, 0), Move(0.2f, 0, 0));
  EXPECT_EQ(0, Collide(a, b));
  EXPECT_EQ(1, ReportsWith("prepared points"));
  // Seventeen forms are fine, eighteen are not.
  std::vector<kqForm*> forms;
  // Eighteen spheres have few points, so here it is the number of forms that is refused, under the
  // same report.
  for (int i = 0; i < 18; i++) forms.push_back(make.Sphere(P3((float)i, 0, 0), 0.1f));
  Reports().clear();
  kqPhysBody* c = Body(make.Shape(forms), 1, Move(0, 0, 0), Move(0, 0, 0));
  EXPECT_EQ(0, Collide(c, b));
  EXPECT_EQ(1, ReportsWith("prepared points"));
}

TEST_F(BodyPairs, FourRowsHeldAtRowFiftySixStayInsideTheBuffer) {
  // The exact buffer on the heap, so a read past it is caught.
  std::vector<kqContactRow> buffer(KQ_PHYS_ROW_BUFFER_ROWS);
  for (auto& r : buffer) {
    memset(&r, 0, sizeof r);
    r.fraction = 2.0f;
  }
  kqPhysBody* slab = Fixed(make.Box(P3(-2, -2, -1), P3(2, 2, 0)));
  kqPhysBody* box = Body(make.Cube(0.5f), 10.0f, Move(0, 0, 0.6f), Move(0, 0, 0.3f));
  EXPECT_EQ(4, kq_Phys_CollideBodies(slab, box, buffer.data(), 56));
  // Edges that cross with no vertex row before them: a box edge across a
  // bar's edge.
  kqPhysBody* bar = Fixed(make.Hull(FormMaker::Corners(P3(-0.1f, -2, -0.1f), P3(0.1f, 2, 0.1f))));
  kqPhysBody* turned =
      Body(make.Hull(FormMaker::Corners(P3(-2, -0.1f, -0.1f), P3(2, 0.1f, 0.1f))), 1.0f,
           Place(P3(1, 0, 0), 45.0f, P3(0, 0, 0.5f)), Place(P3(1, 0, 0), 45.0f, P3(0, 0, 0.1f)));
  // Turned by 45, the upper bar points an edge down 0.14 below its centre. That edge drops from
  // 0.36 to -0.04 and meets the lower bar's top at 0.1 about 0.65 through the step.
  const int n = kq_Phys_CollideBodies(bar, turned, buffer.data(), 56);
  EXPECT_GE(n, 1);
  for (int i = 0; i < n; i++) ExpectConsistent(buffer[56 + i]);
}

TEST_F(BodyPairs, ARoundedFormWithoutFacesTakesPartInNoRoundedTest) {
  // Four edges and no faces: the form has points and a radius, but nothing to test a face against.
  kqForm* failed = make.Given(KQ_FORM_ROUNDED_POLYHEDRON,
                              FormMaker::Corners(P3(-0.5f, -0.5f, -0.5f), P3(0.5f, 0.5f, 0.5f)),
                              {0, 1, 1, 3, 3, 2, 2, 0}, {}, 0.1f);
  kqPhysBody* r = Body(failed, 1, Move(0, 0, 0.0f), Move(0, 0, 0.0f));
  r->flags |= KQ_BODY_OVERLAP_ONLY;
  // The other body starts 0.3 off and ends on the same spot, so rows or an overlap would show if
  // the form took part.
  for (kqForm* other : {make.Cube(0.5f), make.CubeHull(0.5f), make.Sphere(P3(0, 0, 0), 0.5f),
                        make.TicTac(P3(0, 0, 0), P3(1, 0, 0), 0.3f),
                        make.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f)}) {
    kqPhysBody* o = Body(other, 1, Move(0.3f, 0, 0), Move(0.0f, 0, 0));
    EXPECT_EQ(0, Collide(r, o));
    EXPECT_EQ(0, Collide(o, r));
    EXPECT_FALSE(o->flags & KQ_BODY_OVERLAP_FOUND);
  }
  EXPECT_FALSE(r->flags & KQ_BODY_OVERLAP_FOUND);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BodyPairs, VertexMasksAndEdgeNumbersHoldEveryVertexAndEdgeOfTheLargestForms) {
  kqVertexMask mask = {};
  MaskAdd(&mask, 1);
  // 191 is bit 31 of the sixth 32-bit word. A mask that kept only the low five bits of the number
  // would mix it up with 159.
  MaskAdd(&mask, 191);
  EXPECT_TRUE(MaskHas(&mask, 1));
  EXPECT_FALSE(MaskHas(&mask, 33));  // 32 apart: a bit of its own
  EXPECT_FALSE(MaskHas(&mask, 159));
  EXPECT_TRUE(MaskHas(&mask, 191));
  // A frame of 300 edges keeps the numbers past 255.
  std::vector<kqV3> points;
  for (int i = 0; i < 150; i++) points.push_back(P3((float)i, (float)(i % 2), 0));
  std::vector<uint16_t> edges;
  // The first 150 edges join neighbours and the next 150 join points two apart, so no edge appears
  // twice.
  for (int i = 0; i < 300; i++) {
    edges.push_back((uint16_t)(i % 150));
    edges.push_back((uint16_t)((i + 1 + i / 150) % 150));
  }
  kqForm* frame = make.Given(KQ_FORM_WIRE_FRAME, points, edges, {});
  std::vector<uint8_t> codes(150, 0);
  std::vector<kqCandidateEdge> out(KQ_FORM_MAX_EDGES);
  ASSERT_EQ(300, GatherCandidateEdges(frame, codes.data(), out.data()));
  // In a byte 299 would turn into 43 and 257 into 1.
  EXPECT_EQ(299, out[299].number);
  EXPECT_EQ(257, out[257].number);
}

// ---- Rounded forms and capsule ends ------------------------------------------------------

TEST_F(BodyPairs, ACapsuleWithItsSecondEndFlaggedMeetsARoundedFormOnlyByItsFirstEnd) {
  for (uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag);
    kqForm* slab = make.Hull(FormMaker::Corners(P3(-0.4f, -0.4f, -0.4f), P3(0.4f, 0.4f, 0.4f)),
                             KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
    // Core and radius bring the slab's top to -0.5 + 0.5 = 0. The capsule's lower end starts at
    // 0.4 - 0.2 = 0.2 above it and falls 0.4.
    kqPhysBody* base = Fixed(slab, Move(0, 0, -0.5f));
    kqForm* cap = make.TicTac(P3(0, 0, 1), P3(0, 0, 0), 0.2f);  // end 2 lowest
    cap->tictac.end2_flag = flag;
    kqPhysBody* falling = Body(cap, 1.0f, Move(0, 0, 0.4f), Move(0, 0, 0.0f));
    const int n = Collide(falling, base);
    // With the flag set the lower end is left out, and the upper end stays 1 higher, out of reach.
    EXPECT_EQ(flag ? 0 : 1, n);
    if (n) {
      EXPECT_EQ(KQ_ROW_VERTEX_FACE, rows_[0].type);
      EXPECT_NEAR(0.2 / 0.4, rows_[0].fraction, 1e-3);
      ExpectConsistent(n);
    }
  }
}

TEST_F(BodyPairs, ARoundedVertexStartingInsideAPolyhedronSwitchesTheLighterBody) {
  kqPhysBody* block = Fixed(make.CubeHull(0.5f));
  kqPhysBody* rbox =
      Body(make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f), 2.0f,
           Place(P3(1, 1, 0), 30.0f, P3(0, 0, 1.1f)), Place(P3(1, 1, 0), 30.0f, P3(0, 0, 1.0f)));
  // The lowest core corner starts near 1.1 - 0.63 = 0.47, under the block's top at 0.5. The inside
  // start alone switches the mode, as no flag was set.
  EXPECT_EQ(0, Collide(rbox, block));
  EXPECT_EQ(KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND,
            rbox->flags & (KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND));
}

TEST_F(BodyPairs, ARoundedVertexReachingAFaceOnlyAtTheEndRestsThere) {
  kqPhysBody* slab = Fixed(make.Hull(FormMaker::Corners(P3(-2, -2, -1), P3(2, 2, 0))));
  kqPhysBody* rbox = Body(make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f), 2.0f,
                          Move(0, 0, 0.7f), Move(0, 0, 0.505f));
  const int n = Collide(rbox, slab);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(KQ_ROW_VERTEX_FACE, rows_[i].type);
    EXPECT_FLOAT_EQ(1.05f, rows_[i].fraction);
  }
  ExpectConsistent(n);
}

TEST_F(BodyPairs, RoundedFormsOverlappingOnlyByTheirRadiiKeepTheRowsThatPushThemApart) {
  kqPhysBody* a = Body(make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f), 1.0f, Move(0, 0, 0),
                       Move(0.1f, 0, 0));
  kqPhysBody* b = Body(make.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f), 1.0f,
                       Move(0.85f, 0.1f, 0), Move(0.75f, 0.1f, 0));
  a->flags |= KQ_BODY_OVERLAP_ONLY;
  // Centres 0.85 apart along x leave 0.05 between the cores of half size 0.4, less than the 0.2 of
  // the two radii: at the start the rounded skins overlap while the cores do not.
  const int n = Collide(a, b);
  ASSERT_GE(n, 1);
  EXPECT_TRUE(a->flags & KQ_BODY_OVERLAP_FOUND);
  for (int i = 0; i < n; i++) {
    kqV3 w;
    kq_V3_MulM33(&w, &rows_[i].normalA, &rows_[i].bodyA->dyn_matrix);
    // b lies at +x, so a must be pushed toward -x; the sign follows from which of the two is
    // bodyA.
    EXPECT_NEAR(rows_[i].bodyA == a ? -1.0 : 1.0, w.v[0], 1e-4);
  }
  ExpectConsistent(n);
}

}  // namespace

// The jointed solve and the integration of body trees, joint weakness and
// the separating-joint solve.
#include "kq_PhysHierarchy.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_DataDist.h"
#include "kq_Debug.h"
#include "kq_EngineParams.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysBodies.h"
#include "kq_PhysForce.h"
#include "kq_PhysJoints.h"
#include "kq_PhysMemory.h"
#include "kq_PhysSeparating.h"
#include "kq_Quantise.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Holds the last physics error and how many arrived, so that a test can require exactly one
// report.
struct PhysErrorSeen {
  int code = 0;
  std::string text;
  int count = 0;
};
PhysErrorSeen g_error;
void OnPhysError(int32_t code, const char* text) {
  g_error.code = code;
  // A std::string must not be built from a null pointer, so an error without text is stored as
  // "(none)", which the table of unknown joint kinds expects.
  g_error.text = text ? text : "(none)";
  g_error.count++;
}

// The physics work areas and a scratch area of the test's own, attached as
// a collision pass would.
class PhysHierarchyTest : public ::testing::Test {
protected:
  // Memory comes up first, since the rest depends on it. The old fatal handler is saved before
  // RecordFatal replaces it, and both records are cleared so that counts start at zero for each
  // test. The scratch area has to be installed before it can be attached.
  void SetUp() override {
    kqStartupParams params;
    memset(&params, 0, sizeof params);
    MemInit(&params);
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    g_error = PhysErrorSeen();
    kq_PhysMemory_Init();
    scratch_.resize(1 << 20);
    kq_PhysScratch_Install(scratch_.data(), (uint32_t)scratch_.size(), OnPhysError);
    kq_PhysScratch_Attach();
  }
  // Undoes SetUp in reverse order. Installing NULL drops the pointer into scratch_ before the
  // vector is destroyed, and the memory system goes last.
  void TearDown() override {
    kq_PhysScratch_Reset();
    kq_PhysScratch_Detach();
    kq_PhysScratch_Install(NULL, 0, NULL);
    kq_PhysMemory_Shutdown();
    kqgFatal_error_handler = saved_;
    MemShutdown();
  }
  // The end of a pass: the trial poses become the next start poses.
  void EndPass(std::initializer_list<kqPhysBody*> bodies) {
    kq_PhysScratch_Reset();
    for (kqPhysBody* b : bodies) {
      // The joint system belongs to the pass that has ended and its scratch. With the pointer
      // cleared, the next solve builds a new system instead of taking up the old one.
      b->joint_system = NULL;
      // The pose is copied before the velocity is converted, because body_velocity must be
      // expressed in the new start frame. The world velocity is the one carried over.
      b->dyn_matrix = *b->transform;
      b->body_velocity = F(ToFrame(D(b->velocity), b->dyn_matrix));
      b->omega_at_start = b->omega;
    }
  }
  kqFatalErrorHandler saved_;
  std::vector<uint8_t> scratch_;
};

kqPhysBody* Free(BodySet& set, double mass, D3 moments, const kqM34& pose) {
  kqPhysBody* b = set.Add(mass, moments, pose);
  b->time_scale = 1.0f;
  return b;
}

// anchor is given in the frame of the jointed body and parent_anchor in the parent's. In kind, the
// lowest hex digit selects the linear part and the third the angular part, so 0x203 is linear 3
// with angular 2. Everything else, the weakness pointer included, starts at zero.
kqPhysJoint Joint(uint16_t kind, D3 anchor, D3 parent_anchor) {
  kqPhysJoint j;
  memset(&j, 0, sizeof j);
  j.kind = kind;
  j.anchor = F(anchor);
  j.parent_anchor = F(parent_anchor);
  return j;
}

// Spin and moments are both in the body frame, where the inertia is diagonal, so a product by
// components gives the angular momentum there. Only the result is turned into the world, by the
// trial pose.
D3 WorldMomentum(const kqPhysBody* b) {
  return ToWorld(Mul(D(b->moments), D(b->omega)), *b->transform);
}

// ---- Integration ------------------------------------------------------------------------

TEST_F(PhysHierarchyTest, IntegrationStepsAndSubSteps) {
  struct Case {
    const char* name;
    double spin;   // rad/s about (1, 2, 2) / 3
    int substeps;  // 0: not turning, -1: one plain step
    // The reference sub-step lasts 0.04 / h_divisor. In the 5000 rad/s case 400 sub-steps of 0.04
    // / 1149 cover only about 35% of the step, so the cap shortens the turn instead of lengthening
    // the sub-steps.
    double h_divisor;
  };
  // theta is spin * 0.04. For 0.007 its square is 7.84e-8, for 2.2 it is 0.007744 and for 2.25 it
  // is 0.0081, so the cases lie close to both sides of the limits 1e-7 and 0.008.
  const Case cases[] = {{"theta^2 below 1e-7: not turning", 0.007, 0, 1},
                        {"theta^2 at most 0.008: one step", 2.2, -1, 1},
                        {"theta^2 just above 0.008: one midpoint sub-step", 2.25, 1, 1},
                        {"four sub-steps", 15.0, 4, 4},
                        {"a very fast spin stops at 400 sub-steps", 5000.0, 400, 1149}};
  for (const Case& c : cases) {
    BodySet set;
    kqPhysBody* b = Free(set, 2.0, {1, 2, 3}, Identity({1, 2, 3}));
    b->com = F({0.1, -0.2, 0.3});
    // (1, 2, 2) has length 3, so dividing by 3 makes c.spin the length of omega.
    b->omega = F(D3{1, 2, 2} * (c.spin / 3));
    kqPhysBody* ref = Free(set, 2.0, {1, 2, 3}, Identity({1, 2, 3}));
    ref->com = b->com;
    ref->omega = b->omega;
    IntegrateAngular(b, 0.04f);
    EXPECT_EQ((b->flags & KQ_BODY_NOT_TURNING) != 0, c.substeps == 0) << c.name;
    // The reference body is advanced by the step functions directly. With 0 sub-steps neither line
    // touches it, and the comparison then requires that the pose has not changed at all.
    if (c.substeps < 0) RotateStep(ref, 0.04f);
    for (int k = 0; k < c.substeps; k++) RotateSubStep(ref, (float)(0.04 / c.h_divisor));
    // Pose and spin must agree bit for bit, so the test fixes the number and length of the
    // sub-steps and not just the approximate turn.
    EXPECT_TRUE(MatricesEqual(b->transform, ref->transform)) << c.name;
    EXPECT_EQ(memcmp(&b->omega, &ref->omega, sizeof b->omega), 0) << c.name;
    // The centre of mass does not move by turning.
    const D3 before = PointToWorld(D(b->com), b->dyn_matrix);
    const D3 after = PointToWorld(D(b->com), *b->transform);
    EXPECT_NEAR(Len(after - before), 0.0, 1e-5) << c.name;
  }
  // A spin that is not finite is not integrated.
  BodySet set;
  kqPhysBody* b = Free(set, 1.0, {1, 1, 1}, Identity());
  b->omega = F({nanf(""), 0, 0});
  IntegrateAngular(b, 0.04f);
  EXPECT_TRUE(MatricesEqual(b->transform, &b->dyn_matrix));
}

TEST_F(PhysHierarchyTest, ATorqueFreeBodyKeepsItsAngularMomentumInTheWorld) {
  BodySet set;
  // Three different moments and a spin off the principal axes make the spin change in the body
  // frame even without a torque. With equal moments the wander check would fail.
  kqPhysBody* b = Free(set, 3.0, {1, 2, 4}, Pose({1, 1, 0}, 20, {0, 0, 0}));
  b->omega = F({3, 0.5, 1});
  const D3 L0 = WorldMomentum(b);
  const double E0 = Energy(b);
  const D3 w0 = D(b->omega);
  double wander = 0, worst = 0, worst_e = 0;
  for (int step = 0; step < 1000; step++) {
    IntegrateAngular(b, 0.04f);
    const D3 L = WorldMomentum(b);
    // The largest relative error over all 1000 steps (40 seconds) is kept, so a deviation that
    // later cancels out still counts.
    worst = fmax(worst, Len(L - L0) / Len(L0));
    worst_e = fmax(worst_e, fabs(Energy(b) - E0) / E0);
    wander = fmax(wander, Len(D(b->omega) - w0));
    // The trial pose becomes the start pose, then is orthonormalised from there into transform and
    // copied back. Without this, rounding errors in the rotation would build up over the steps and
    // spoil the comparison of momentum.
    b->dyn_matrix = *b->transform;
    kq_M34_Orthonormalise(b->transform, &b->dyn_matrix);
    b->dyn_matrix = *b->transform;
  }
  EXPECT_LT(worst, 2e-4) << "the world angular momentum is kept";
  EXPECT_LT(worst_e, 0.015) << "the kinetic energy stays";
  EXPECT_GT(wander, 1.0) << "while the spin wanders in the body frame";
}

// While a session has a live player, a body's new orientation is the one
// every peer decodes from the network's packed form; otherwise it is not
// rounded.
TEST_F(PhysHierarchyTest, TheOrientationIsRoundedOnlyWhileTheSessionHasALivePlayer) {
  struct Case {
    const char* name;
    uint8_t state;
    uint8_t player_flags;  // of the only player
    bool with_player;
    bool rounded;
  };
  const Case cases[] = {{"in session with a live player", 3, 0, true, true},
                        {"in session, the only player gone", 3, KQ_DD_GONE, true, false},
                        {"in session without players", 3, 0, false, false},
                        {"joining, with a live player", 2, 0, true, false}};
  for (const Case& c : cases) {
    kqDDPlayer player;
    memset(&player, 0, sizeof player);
    player.flags = c.player_flags;
    memset(kqgDataDist_session_info, 0, sizeof kqgDataDist_session_info);
    // The state is one byte inside an array that is not declared as bytes, hence the cast before
    // indexing.
    reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[KQ_DD_SESSION_STATE] = c.state;
    kqgDataDist_players = c.with_player ? &player : NULL;
    BodySet set;
    kqPhysBody* b = Free(set, 2.0, {1, 2, 3}, Pose({1, 2, 0}, 35, {0, 0, 0}));
    b->omega = F({1.3, -0.7, 2.1});
    PositionJointedObject(b, 0.04f, NULL, 1);
    kqPhysBody* ref = Free(set, 2.0, {1, 2, 3}, Pose({1, 2, 0}, 35, {0, 0, 0}));
    ref->omega = F({1.3, -0.7, 2.1});
    // The first body was positioned under the case's session; the session is now cleared so that
    // the reference comes out unrounded. This also removes the pointer to the local player before
    // it goes out of scope.
    kqgDataDist_players = NULL;
    memset(kqgDataDist_session_info, 0, sizeof kqgDataDist_session_info);
    PositionJointedObject(ref, 0.04f, NULL, 1);
    uint8_t code[8];
    kq_Quant_EncodeQuaternionM34(code, ref->transform);
    // Decoding goes into a copy of the reference pose, so whatever the decoder does not write,
    // such as the position, still agrees with it.
    kqM34 rounded = *ref->transform;
    kq_Quant_DecodeQuaternionM34(&rounded, code);
    // If the packed form happened to reproduce this pose exactly, the rounded and unrounded cases
    // would expect the same matrix and the test would prove nothing.
    ASSERT_FALSE(MatricesEqual(&rounded, ref->transform)) << "the rounding shows";
    EXPECT_TRUE(MatricesEqual(b->transform, c.rounded ? &rounded : ref->transform)) << c.name;
  }
}

// ---- Joints --------------------------------------------------------------------------------

TEST_F(PhysHierarchyTest, APendulumKeepsItsAnchorAndNeverSwingsHigher) {
  BodySet set;
  // The bob starts level with its pivot: the anchor (-1, 0, 0) in its own frame lies at the world
  // origin. Height 0 is therefore both the release height and the limit for later swings.
  kqPhysBody* bob = Free(set, 1.0, {0.1, 0.1, 0.1}, Identity({1, 0, 0}));
  kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_POINT, {-1, 0, 0}, {0, 0, 0});
  bob->world_joint = &joint;
  bob->world_anchor = F({0, 0, 0});
  double lowest = 0, highest = -1;
  for (int step = 0; step < 200; step++) {
    bob->velocity.v[1] -= 9.81f * 0.04f;
    // Gravity was added to the world velocity only, so the body-frame copy is renewed before the
    // solve to make the two agree.
    bob->body_velocity = F(ToFrame(D(bob->velocity), bob->dyn_matrix));
    kq_Phys_SolveHierarchy(bob, 0.04f);
    // The world anchor is the origin, so the length of this point is the joint's error.
    const D3 anchor = PointToWorld(D(joint.anchor), *bob->transform);
    ASSERT_LT(Len(anchor), 0.01) << "step " << step;
    const double y = bob->transform->row[3].v[1];
    lowest = fmin(lowest, y);
    if (step > 0) highest = fmax(highest, y);
    EndPass({bob});
  }
  EXPECT_EQ(g_fatal.count, 0);
  EXPECT_LT(lowest, -0.9) << "it swung through the bottom";
  EXPECT_LE(highest, 1e-3) << "never higher than released";
}

TEST_F(PhysHierarchyTest, AWorldLineJointPutsItsAnchorBackOnTheLine) {
  BodySet set;
  kqPhysBody* b = Free(set, 1.0, {1, 1, 1}, Identity({0.1, 0.2, 0.5}));
  kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_LINE, {0, 0, 0}, {0, 0, 0});
  // The two axes are the directions in which the joint holds the body; z, perpendicular to both,
  // stays free. The offsets 0.1 and 0.2 must therefore vanish while 0.5 remains.
  joint.axis1 = F({1, 0, 0});
  joint.axis2 = F({0, 1, 0});
  b->world_joint = &joint;
  PositionWorldJointedObject(b, 0.04f);
  const D3 p = D(b->transform->row[3]);
  EXPECT_NEAR(p.x, 0.0, 1e-6);
  EXPECT_NEAR(p.y, 0.0, 1e-6);
  EXPECT_NEAR(p.z, 0.5, 1e-6) << "free along the line";
}

struct ChildCase {
  const char* name;
  uint16_t kind;
};

TEST_F(PhysHierarchyTest, ChildrenFollowTheirJoints) {
  const ChildCase cases[] = {{"point", 0x003}, {"fixed", 0x303}, {"hinge", 0x203}};
  for (const ChildCase& c : cases) {
    BodySet set;
    kqPhysBody* parent = Free(set, 4.0, {1, 2, 2}, Pose({0, 1, 1}, 25, {0, 0, 0}));
    kqPhysBody* child = Free(set, 1.0, {0.5, 0.3, 0.4}, Pose({1, 0, 1}, 60, {1.5, 0.2, 0}));
    Attach(parent, child);
    // One world point is converted into both frames, so the joint starts without a position error
    // and any gap seen later comes from the solve.
    const D3 anchor = {0.8, 0.1, 0};
    kqPhysJoint joint = Joint(c.kind, PointToFrame(anchor, child->dyn_matrix),
                              PointToFrame(anchor, parent->dyn_matrix));
    const D3 hinge = Unit({0, 0.3, 1});
    joint.hinge_axis = F(ToFrame(hinge, child->dyn_matrix));
    joint.parent_hinge_axis = F(ToFrame(hinge, parent->dyn_matrix));
    // Both angular axes are perpendicular to the hinge direction (0, 0.3, 1): for the second, 0.3
    // * 1 - 1 * 0.3 = 0. They are stored in the parent's frame.
    joint.ang_axis1 = F(ToFrame(Unit({1, 0, 0}), parent->dyn_matrix));
    joint.ang_axis2 = F(ToFrame(Unit({0, 1, -0.3}), parent->dyn_matrix));
    child->parent_joint = &joint;
    // Records the child's pose relative to the parent at the start. The fixed joint is checked
    // against it later, so it has to be taken before the first solve.
    kq_M34_MulInverseRigid(&child->local_to_parent, &child->dyn_matrix, &parent->dyn_matrix);
    // These spins and speeds do not satisfy the joint, so the solver has to correct them and
    // cannot pass by leaving the bodies to drift.
    parent->omega = F({0.5, 1.5, -2});
    child->omega = F({-1, 2, 0.5});
    child->body_velocity = F({1, 0, 0});
    parent->body_velocity = F({0, 0.5, 0});
    for (kqPhysBody* b : {parent, child})
      b->velocity = F(ToWorld(D(b->body_velocity), b->dyn_matrix));
    for (int step = 0; step < 10; step++) {
      kq_Phys_SolveHierarchy(parent, 0.04f);
      const D3 a = PointToWorld(D(joint.anchor), *child->transform);
      const D3 pa = PointToWorld(D(joint.parent_anchor), *parent->transform);
      EXPECT_LT(Len(a - pa), 1e-4) << c.name << ": the anchors meet, step " << step;
      if (c.kind == 0x303) {
        kqM34 expect;
        // With rows as axes, the child's expected rotation is its stored relative pose followed by
        // the parent's new pose. Only the three rotation rows are compared; the position is
        // covered by the anchors.
        kq_M33_Multiply(&expect, &child->local_to_parent, parent->transform);
        for (int r = 0; r < 3; r++)
          EXPECT_LT(Len(D(expect.row[r]) - D(child->transform->row[r])), 1e-5) << c.name;
      }
      if (c.kind == 0x203) {
        const D3 hc = ToWorld(D(joint.hinge_axis), *child->transform);
        const D3 hp = ToWorld(D(joint.parent_hinge_axis), *parent->transform);
        // A dot product above 1 - 1e-6 allows an angle of about 0.0014 rad between the axes.
        EXPECT_GT(Dot(Unit(hc), Unit(hp)), 1 - 1e-6) << c.name << ": the hinge axes agree";
      }
      EndPass({parent, child});
    }
    EXPECT_EQ(g_fatal.count, 0) << c.name;
  }
}

TEST_F(PhysHierarchyTest, StepsOfMinusOneAndZeroMoveNothing) {
  BodySet set;
  kqPhysBody* parent = Free(set, 4.0, {1, 1, 1}, Identity());
  kqPhysBody* child = Free(set, 1.0, {1, 1, 1}, Identity({1, 0, 0}));
  Attach(parent, child);
  kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_POINT, {-0.5, 0, 0}, {0.5, 0, 0});
  child->parent_joint = &joint;
  child->body_velocity = child->velocity = F({0, 1, 0});
  // A step of -1 still builds the system, as the three rows of the point joint show, but both
  // poses must stay exactly at their start.
  kq_Phys_SolveHierarchy(parent, -1.0f);
  EXPECT_TRUE(MatricesEqual(child->transform, &child->dyn_matrix));
  EXPECT_TRUE(MatricesEqual(parent->transform, &parent->dyn_matrix));
  ASSERT_NE(parent->joint_system, nullptr);
  EXPECT_EQ(parent->joint_row_count, 3);
  // Dropping the system makes the next solve build one of its own. The speeds are set again as
  // well, so that it starts from known values whatever the first call did to them.
  parent->joint_system = NULL;
  child->body_velocity = child->velocity = F({0, 1, 0});
  parent->body_velocity = parent->velocity = F({0, 0, 0});
  kq_Phys_SolveHierarchy(parent, 0.0f);
  EXPECT_TRUE(MatricesEqual(child->transform, &child->dyn_matrix));
  EXPECT_EQ(child->body_velocity.v[1], 1.0f) << "step 0 solves but applies nothing";
  // The kept system: asked to re-solve, it applies the impulses.
  parent->resolve_request = 1;
  // joint_system is not cleared this time, so the call finds the system of the previous one. It
  // must also reset the request, or the next solve would see it again.
  kq_Phys_SolveHierarchy(parent, 0.0f);
  EXPECT_EQ(parent->resolve_request, 0);
  kqContactRow* rows[3] = {&parent->joint_rows[0], &parent->joint_rows[1], &parent->joint_rows[2]};
  for (kqContactRow* r : rows) EXPECT_NEAR(RowVelocity(*r), 0.0, 1e-5) << "the joint holds";
  // Momentum of the pair is kept by the joint.
  EXPECT_NEAR(parent->velocity.v[1] * 4 + child->velocity.v[1], 1.0, 1e-5);
}

TEST_F(PhysHierarchyTest, AFactorOnlyTreeStoresItsSpeedsAndAppliesNothing) {
  BodySet set;
  kqPhysBody* parent = Free(set, 4.0, {1, 1, 1}, Identity());
  kqPhysBody* child = Free(set, 1.0, {1, 1, 1}, Identity({1, 0, 0}));
  Attach(parent, child);
  // With this flag on the root, the solve prepares the system and stores the speeds but leaves
  // both bodies' velocities alone, even with a real step of 0.04.
  parent->flags2 |= KQ_BODY2_SOLVE_WORLD_JOINT;
  kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_POINT, {-0.5, 0, 0}, {0.5, 0, 0});
  child->parent_joint = &joint;
  child->body_velocity = child->velocity = F({0, 1, 0});
  kq_Phys_SolveHierarchy(parent, 0.04f);
  ASSERT_NE(parent->joint_system, nullptr);
  ASSERT_NE(parent->joint_system->stored_speeds, nullptr);
  // The child moves at +1 along y and the parent rests. The second row of the point joint is its y
  // row, and the stored value is the speed the joint still has to supply, with the opposite sign.
  EXPECT_NEAR(parent->joint_system->stored_speeds[1], -1.0f, 1e-6f);
  EXPECT_EQ(child->body_velocity.v[1], 1.0f);
  EXPECT_EQ(parent->body_velocity.v[1], 0.0f);
}

TEST_F(PhysHierarchyTest, UnknownJointKindsArePhysicsErrors) {
  struct Case {
    const char* name;
    bool world;
    uint16_t kind;
    int code;
    const char* text;
  };
  // 0x503 has a valid linear part with an unknown angular part, and 0x004 the reverse, so each
  // case reaches exactly one error.
  const Case cases[] = {{"parent joint angular 5", false, 0x503, 5, "(none)"},
                        {"parent joint linear 4", false, 0x004, 8, "Linear joint unknown"},
                        {"world joint angular 4", true, 0x403, 5, "(none)"},
                        {"world joint linear 4", true, 0x004, 8, "in PositionWorldJointedObject"}};
  for (const Case& c : cases) {
    BodySet set;
    kqPhysBody* parent = Free(set, 4.0, {1, 1, 1}, Identity());
    kqPhysBody* child = Free(set, 1.0, {1, 1, 1}, Identity({1, 0, 0}));
    kqPhysJoint joint = Joint(c.kind, {0, 0, 0}, {1, 0, 0});
    if (c.world) {
      child->world_joint = &joint;
    } else {
      Attach(parent, child);
      child->parent_joint = &joint;
    }
    g_error = PhysErrorSeen();
    g_fatal = FatalRecord();
    // Positioning is called directly, without the velocity solve. For a world joint the child is a
    // root of its own, since it was never attached to the parent.
    PositionHierarchy(c.world ? child : parent, 0.04f);
    EXPECT_EQ(g_error.count, 1) << c.name;
    EXPECT_EQ(g_error.code, c.code) << c.name;
    EXPECT_EQ(g_error.text, c.text) << c.name;
    // The same error must reach both the installed physics callback and the fatal handler, which
    // gives it a caption of its own.
    EXPECT_EQ(g_fatal.caption, "Physics Error") << c.name;
  }
}

TEST_F(PhysHierarchyTest, BadInputIsAFailedCheckBeforeAnythingIsTaken) {
  BodySet set;
  // 87 bodies on point joints: 258 joint rows, more than a tree may have.
  std::vector<kqPhysBody*> chain = {Free(set, 1.0, {1, 1, 1}, Identity())};
  // The vector gets its full size at once, so the addresses handed to the bodies stay valid. Each
  // of the 86 joints gives three rows: 86 * 3 = 258.
  std::vector<kqPhysJoint> joints(86, Joint(KQ_JOINT_LINEAR_POINT, {0, 0, 0}, {0, 0, 0}));
  for (int k = 0; k < 86; k++) {
    chain.push_back(Free(set, 1.0, {1, 1, 1}, Identity()));
    Attach(chain[k], chain[k + 1]);
    chain[k + 1]->parent_joint = &joints[k];
  }
  // The scratch top is noted before the call, so the test can show that the tree was refused
  // before any memory was taken for it.
  uint8_t* const top = kqgPhys_scratch_top;
  kq_Phys_SolveHierarchy(chain[0], 0.04f);
  EXPECT_EQ(g_fatal.count, 1);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
  EXPECT_EQ(kqgPhys_scratch_top, top) << "nothing taken";
  EXPECT_EQ(chain[0]->joint_system, nullptr);
  g_fatal = FatalRecord();
  // 255 rows are still a tree's system.
  chain[86]->parent_joint = NULL;
  // Without the last joint 85 * 3 = 255 rows remain, exactly the limit, and the system is built.
  kq_Phys_SolveHierarchy(chain[0], 0.0f);
  EXPECT_EQ(g_fatal.count, 0);
  ASSERT_NE(chain[0]->joint_system, nullptr);
  EXPECT_EQ(chain[0]->joint_row_count, 255);
  // An infinite step and a null root must each raise one failed check, which accounts for the
  // count of 2.
  kq_Phys_SolveHierarchy(chain[0], INFINITY);
  kq_Phys_SolveHierarchy(nullptr, 0.04f);
  EXPECT_EQ(g_fatal.count, 2);
}

// ---- Weakness ----------------------------------------------------------------------------

TEST_F(PhysHierarchyTest, WeaknessFractionCases) {
  struct Case {
    const char* name;
    D3 a, v;
    float r2;
    int k;
    float expect;
  };
  // a is the impulse after the solve and v the part just added, so a - v is the start; the result
  // is the share of v that fits within radius sqrt(r2). For a = 10, v = 8 and r2 = 16 the start is
  // 2, and 2 + 8t = 4 gives t = 0.25. A start already outside gives 0. With k = 4 the answer is 0,
  // although one component would give 0.5.
  const Case cases[] = {
      {"one component from rest", {10, 0, 0}, {10, 0, 0}, 16, 1, 0.4f},
      {"one component, negative", {-10, 0, 0}, {-10, 0, 0}, 16, 1, 0.4f},
      {"one component, already part way", {10, 0, 0}, {8, 0, 0}, 16, 1, 0.25f},
      {"one component already beyond", {10, 0, 0}, {1, 0, 0}, 16, 1, 0.0f},
      {"one component, no impulse", {3, 0, 0}, {0, 0, 0}, 16, 1, 1.0f},
      {"three components from rest", {6, 8, 0}, {6, 8, 0}, 16, 3, 0.4f},
      {"two components, already beyond", {6, 8, 0}, {0.5, 0, 0}, 16, 2, 0.0f},
      {"three components, no impulse", {1, 1, 0}, {0, 0, 0}, 16, 3, 1.0f},
      {"four components", {1, 0, 0}, {1, 0, 0}, 0.25f, 4, 0.0f},
  };
  for (const Case& c : cases) {
    const kqV3 a = F(c.a), v = F(c.v);
    EXPECT_NEAR(WeaknessFraction(&a, &v, c.r2, c.k), c.expect, 1e-6f) << c.name;
  }
}

// The callback takes no user data, so its settings and what it saw pass through these globals.
// Each case has to set them before it solves.
int g_weak_calls;
float g_weak_strength;
int g_weak_angular;
int g_weak_answer;
kqPhysJoint* g_weak_release;
// A world joint has no second body, so other must be null. When asked to, the callback removes the
// joint by setting its kind to 0 before it answers.
int OnWeak(kqLump*, kqLump* other, int is_angular, float strength) {
  g_weak_calls++;
  g_weak_strength = strength;
  g_weak_angular = is_angular;
  EXPECT_EQ(other, nullptr);
  if (g_weak_release) g_weak_release->kind = 0;
  return g_weak_answer;
}

TEST_F(PhysHierarchyTest, AnOverloadedWeakWorldJointCallsItsCallbackOnce) {
  struct Case {
    const char* name;
    int answer;
    bool release;
    double expect_vx;  // 5 m/s, mass 2, threshold 100: 0.04 x 100 / 2 = 2
    int fatal;
  };
  // Stopping 2 kg at 5 m/s takes an impulse of 10, while the limit is 100 * 0.04 = 4. Keeping the
  // joint brings the speed to 0; breaking it lets only the 4 act, which takes off 2 m/s and leaves
  // 3.
  const Case cases[] = {{"keep: the joint holds", KQ_WEAKNESS_KEEP, false, 0.0, 0},
                        {"break after releasing the joint", KQ_WEAKNESS_BREAK, true, 3.0, 0},
                        {"scale is not an answer here", KQ_WEAKNESS_SCALE, false, 0.0, 1}};
  for (const Case& c : cases) {
    BodySet set;
    kqPhysBody* b = Free(set, 2.0, {1, 1, 1}, Identity());
    kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_POINT, {0, 0, 0}, {0, 0, 0});
    kqPhysWeakness weak;
    memset(&weak, 0, sizeof weak);
    weak.linear.threshold = 100.0f;
    weak.linear.callback = OnWeak;
    weak.angular.threshold = -1.0f;
    joint.weakness = &weak;
    b->world_joint = &joint;
    b->body_velocity = b->velocity = F({5, 0, 0});
    g_weak_calls = 0;
    g_weak_answer = c.answer;
    g_weak_release = c.release ? &joint : nullptr;
    g_fatal = FatalRecord();
    kq_Phys_SolveHierarchy(b, 0.04f);
    EXPECT_EQ(g_weak_calls, 1) << c.name;
    EXPECT_EQ(g_weak_strength, 10.0f) << c.name << ": sqrt of the threshold";
    EXPECT_EQ(g_weak_angular, 0) << c.name;
    EXPECT_EQ(g_fatal.count, c.fatal) << c.name;
    if (c.fatal) {
      EXPECT_EQ(g_fatal.caption, "constraint weakness call back") << c.name;
      EXPECT_EQ(g_fatal.text.find("Invalid return value"), 0u) << c.name;
      // The fatal case stands last and skips EndPass, leaving the scratch to TearDown. A case
      // added after it would need the reset first.
      continue;
    }
    EXPECT_NEAR(b->velocity.v[0], c.expect_vx, 1e-5) << c.name;
    // The pose must follow the corrected speed: after the break, 3 m/s over 0.04 s moves the body
    // by 0.12.
    EXPECT_NEAR(b->transform->row[3].v[0], 0.04 * c.expect_vx, 1e-5) << c.name;
    EndPass({b});
  }
}

TEST_F(PhysHierarchyTest, ANullWeaknessCallbackKeeps) {
  BodySet set;
  kqPhysBody* b = Free(set, 2.0, {1, 1, 1}, Identity());
  kqPhysJoint joint = Joint(KQ_JOINT_LINEAR_POINT, {0, 0, 0}, {0, 0, 0});
  kqPhysWeakness weak;
  memset(&weak, 0, sizeof weak);
  weak.linear.threshold = 100.0f;
  joint.weakness = &weak;
  b->world_joint = &joint;
  b->body_velocity = b->velocity = F({5, 0, 0});
  kq_Phys_SolveHierarchy(b, 0.04f);
  EXPECT_NEAR(b->velocity.v[0], 0.0f, 1e-5f);
  // The joint holds as though the callback had answered keep. The accumulated load is the full
  // stopping impulse, -(2 * 5) = -10, and is not cut to the limit.
  EXPECT_NEAR(weak.linear.accumulated.v[0], -10.0f, 1e-4f) << "the load is accumulated";
  EXPECT_EQ(g_fatal.count, 0);
}

// ---- Separating joints ---------------------------------------------------------------------

// A hanging chain top - middle - bottom on point joints, turning together
// about z at 2 rad/s about the top joint, the middle 2 rad/s faster than
// the top (its joints hold).
struct Chain {
  BodySet set;
  kqPhysBody *top, *middle, *bottom;
  kqPhysJoint upper, lower;
  // 255 is the largest number of rows a tree may have and 60 the limit for added rows, which a and
  // b hold for this call and the previous one. accumulated has one entry more than the rows, which
  // a later test uses as a guard.
  std::vector<kqContactRow*> rows = std::vector<kqContactRow*>(255);
  std::vector<float> impulse = std::vector<float>(255), speed = std::vector<float>(255);
  std::vector<kqContactRow> a = std::vector<kqContactRow>(60), b = std::vector<kqContactRow>(60);
  std::vector<kqV3> accumulated = std::vector<kqV3>(256);
  int n = 0;
  explicit Chain(bool with_bottom = true) {
    top = Free(set, 3.0, {1, 1, 1}, Identity());
    middle = Free(set, 1.0, {0.5, 0.5, 0.5}, Identity({0, -2, 0}));
    bottom = Free(set, 1.0, {0.5, 0.5, 0.5}, Identity({0, -4, 0}));
    Attach(top, middle);
    // Both joints close exactly at the start: the upper one at y = -1 and the lower one at y = -3.
    upper = Joint(KQ_JOINT_LINEAR_POINT, {0, 1, 0}, {0, -1, 0});
    lower = Joint(KQ_JOINT_LINEAR_POINT, {0, 1, 0}, {0, -1, 0});
    middle->parent_joint = &upper;
    if (with_bottom) {
      Attach(middle, bottom);
      bottom->parent_joint = &lower;
    }
    // The middle turns about its upper anchor, the bottom follows rigidly.
    middle->omega = F({0, 0, 2});
    // The speeds follow from the spin about the upper anchor: a lever of 1 gives 2 * 1 = 2 for the
    // middle and a lever of 3 gives 2 * 3 = 6 for the bottom. All poses are unrotated, so the body
    // and world values are the same.
    middle->body_velocity = middle->velocity = F({2, 0, 0});
    bottom->omega = F({0, 0, 2});
    bottom->body_velocity = bottom->velocity = F({6, 0, 0});
    top->flags |= KQ_BODY_SEPARATING_RESOLVE;
  }
  void Build() {
    // A step of 0 builds the rows without changing the velocities, so the tests can call the
    // separating solve themselves on a known state. The row pointers refer to the tree's own rows
    // and last only as long as its system.
    kq_Phys_SolveHierarchy(top, 0.0f);
    n = top->joint_row_count;
    for (int k = 0; k < n; k++) rows[k] = &top->joint_rows[k];
  }
};

TEST_F(PhysHierarchyTest, ALoadedMiddleBodyTurningAgainstItsParentGetsARowThatStopsTheTurn) {
  Chain c;
  c.Build();
  ASSERT_EQ(c.n, 6);
  for (int k = 0; k < c.n; k++)
    ASSERT_NEAR(RowVelocity(*c.rows[k]), 0.0, 1e-5) << "the joints hold";
  c.impulse.assign(255, 0.0f);
  c.impulse[1] = 5.0f;  // the upper joint carries the chain along the lever
  // The 60 limits the added rows and the 0 says that no rows are carried over from an earlier
  // call.
  const int added =
      SolveSeparatingJoints(c.top, c.rows.data(), c.n, 60, c.impulse.data(), c.speed.data(), 0,
                            c.a.data(), c.b.data(), c.accumulated.data());
  ASSERT_EQ(added, 1);
  EXPECT_EQ(c.a[0].type, (uint32_t)KQ_ROW_ANGULAR);
  EXPECT_NEAR(c.a[0].normalA.v[2], -1.0f, 1e-6f) << "along the relative turn";
  EXPECT_NEAR(c.accumulated[0].v[1], 5.0f, 1e-6f);
  // The new row must stop the turn without breaking the joints, so all six joint rows are checked
  // again below.
  EXPECT_NEAR(c.middle->omega.v[2] - c.top->omega.v[2], 0.0, 1e-4) << "no relative turn left";
  for (int k = 0; k < c.n; k++) EXPECT_NEAR(RowVelocity(*c.rows[k]), 0.0, 1e-4) << "row " << k;
  EXPECT_EQ(g_fatal.count, 0);
}

TEST_F(PhysHierarchyTest, SeparatingSolveCasesThatAddNoRow) {
  struct Case {
    const char* name;
    bool with_bottom;
    float load;
    D3 relative;  // the middle's spin
    int axis;     // the load's component
  };
  // Written as a product of floats to land on the limit itself, 10 * 0.04 * 1 = 0.4. A load equal
  // to the limit must not count as loaded.
  const float exact = 10.0f * 0.04f * 1.0f;
  // The lever of the middle body runs along y, so a load on axis 1 pulls along it and a load on
  // axis 0 goes across. Each case takes away one condition for a new row and keeps the others.
  const Case cases[] = {{"a two-body chain", false, 5.0f, {0, 0, 2}, 1},
                        {"a load of exactly 0.4 x the mass", true, exact, {0, 0, 2}, 1},
                        {"a lever across the load", true, 5.0f, {0, 0, 2}, 0},
                        {"no relative turn", true, 5.0f, {0, 0, 0}, 1}};
  for (const Case& cs : cases) {
    Chain c(cs.with_bottom);
    c.middle->omega = F(cs.relative);
    c.bottom->omega = F(cs.relative);
    c.Build();
    c.impulse.assign(255, 0.0f);
    c.impulse[cs.axis] = cs.load;
    const kqV3 before = c.middle->omega;
    EXPECT_EQ(SolveSeparatingJoints(c.top, c.rows.data(), c.n, 60, c.impulse.data(), c.speed.data(),
                                    0, c.a.data(), c.b.data(), c.accumulated.data()),
              0)
        << cs.name;
    // A bitwise comparison shows that the spin was not even rewritten with a rounded value.
    EXPECT_EQ(memcmp(&before, &c.middle->omega, sizeof before), 0) << cs.name << ": nothing solved";
  }
}

TEST_F(PhysHierarchyTest, RowsOfThePreviousCallAreCarriedOnlyWhileTheTotalStaysBelowTheLimit) {
  Chain c;
  c.Build();
  c.impulse.assign(255, 0.0f);
  c.impulse[1] = 5.0f;
  // Sixty rows of an earlier call, each of which took an impulse.
  kqContactRow old;
  memset(&old, 0, sizeof old);
  old.bodyA = c.middle;
  old.bodyB = c.top;
  old.type = KQ_ROW_ANGULAR;
  old.normalA = old.normalB = F({1, 0, 0});
  c.b.assign(60, old);
  // The impulses of the earlier call's rows follow those of the joint rows, so the first carried
  // candidate reads its impulse at index c.n.
  for (int k = 0; k < 60; k++) c.impulse[c.n + k] = 1.0f;
  const int count =
      SolveSeparatingJoints(c.top, c.rows.data(), c.n, 60, c.impulse.data(), c.speed.data(), 60,
                            c.a.data(), c.b.data(), c.accumulated.data());
  // The six joint rows count towards the limit of 60, which leaves 54: one new row and 53 of the
  // sixty old ones.
  EXPECT_EQ(count, 60 - c.n) << "one new row, then carried rows up to 60 in all";
  EXPECT_EQ(c.rows[c.n + count - 1], &c.a[count - 1]);
  // Index c.n belongs to the new row, so c.n + 1 is the first carried one.
  EXPECT_EQ(c.speed[c.n + 1], 0.0f) << "carried rows ask for nothing";
  EXPECT_EQ(g_fatal.count, 0);
}

TEST_F(PhysHierarchyTest, ATreeOfAHundredJointRowsAddsNoRowAndWritesNoAccumulatorPastItsEnd) {
  Chain c;
  c.Build();
  std::vector<kqContactRow> many(100, *c.rows[0]);
  // All 100 copies get the same group, and each receives a load of 5 below, far above the limit
  // for a mass of 1. The joint rows alone already exceed the 60 rows allowed in all.
  for (kqContactRow& r : many) r.feature.group = 0;
  for (int k = 0; k < 100; k++) c.rows[k] = &many[k];
  c.impulse.assign(255, 0.0f);
  for (int k = 0; k < 100; k++) c.impulse[k] = 5.0f;
  // A marker in the last element, which has to survive the call.
  c.accumulated[255] = F({7, 7, 7});
  EXPECT_EQ(SolveSeparatingJoints(c.top, c.rows.data(), 100, 60, c.impulse.data(), c.speed.data(),
                                  0, c.a.data(), c.b.data(), c.accumulated.data()),
            0);
  EXPECT_EQ(c.accumulated[255].v[0], 7.0f);
  EXPECT_EQ(g_fatal.count, 0);
}

TEST_F(PhysHierarchyTest, TheJointedSolveReSolvesSeparatingJoints) {
  // The bottom pulls away along the lever while the middle turns against
  // the top: with the re-solve the middle's turn is slowed, and the joints
  // hold either way.
  double turn[2];
  for (int with = 0; with < 2; with++) {
    Chain c;
    // The constructor sets the flag, so the first round clears it to get the plain solve for
    // comparison.
    if (!with) c.top->flags &= ~KQ_BODY_SEPARATING_RESOLVE;
    // The bottom drops at 30 m/s along the chain, which loads the middle body's joints along the
    // lever and meets the condition for a separating row.
    c.bottom->body_velocity = c.bottom->velocity = F({6, -30, 0});
    kq_Phys_SolveHierarchy(c.top, 0.04f);
    EXPECT_EQ(g_fatal.count, 0);
    for (int k = 0; k < c.top->joint_row_count; k++)
      EXPECT_NEAR(RowVelocity(c.top->joint_rows[k]), 0.0, 1e-3) << "row " << k;
    turn[with] = c.middle->omega.v[2] - c.top->omega.v[2];
    // Both rounds take their system from the same scratch area. The reset comes after the last
    // read of the joint rows, which do not outlive it.
    kq_PhysScratch_Reset();
  }
  EXPECT_LT(fabs(turn[1]), fabs(turn[0]) - 0.1) << "the re-solve slowed the turn";
}

}  // namespace

// Applying solved impulses: contact rows, joint groups and paired bodies.
#include "kq_PhysImpulse.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysBodies.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJoints.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Each test runs with global state it can damage freely: SetUp saves the fatal handler and the
// substance table, and TearDown puts both back, so nothing set here reaches the next test.
class PhysImpulseTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The handler is replaced before kq_PhysMemory_Init, so a fatal error raised during start-up
    // would be recorded as well.
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    kq_PhysMemory_Init();
    kqgFriction_row_count = 0;
    // Only the pointers in the table are copied, not the substances they lead to. With every slot
    // cleared, no result here can depend on which substances another test loaded.
    memcpy(saved_table_, kqgSubstances, sizeof saved_table_);
    memset(kqgSubstances, 0, sizeof kqgSubstances);
  }
  void TearDown() override {
    memcpy(kqgSubstances, saved_table_, sizeof saved_table_);
    kq_PhysMemory_Shutdown();
    kqgFatal_error_handler = saved_;
  }
  kqFatalErrorHandler saved_;
  kqSubstance* saved_table_[KQ_SUBSTANCE_SLOTS];
};

// Builds a row by hand. The direction n and point pa are in A's frame, and normalB is the same
// direction carried through the world into B's frame, or back into A's own when there is no B. The
// points are offsets from each body's centre of mass, not from its origin.
kqContactRow Row(uint32_t type, kqPhysBody* a, kqPhysBody* b, D3 n, D3 pa = {0, 0, 0},
                 D3 pb = {0, 0, 0}) {
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.type = type;
  r.bodyA = a;
  r.bodyB = b;
  // A start value that must differ from the impulses used below, since one test checks that the
  // saved copy holds 1.7 here instead of 0.5.
  r.fraction = 0.5f;
  r.normalA = F(Unit(n));
  r.normalB = F(ToFrame(ToWorld(Unit(n), a->dyn_matrix), b ? b->dyn_matrix : a->dyn_matrix));
  r.pointA = F(pa);
  r.pointB = F(pb);
  return r;
}

// The responses of the rows, as the system assembly stores them.
void Assemble(std::vector<kqContactRow>& rows) {
  // The system takes pointers into the caller's vector, so the vector must not grow while they are
  // in use.
  std::vector<kqContactRow*> p;
  for (kqContactRow& r : rows) p.push_back(&r);
  // Packed lower triangle of n(n+1)/2 floats, so 4 rows need 10. The matrix itself is thrown away;
  // the call is made for the responses it leaves in the rows.
  std::vector<float> m(rows.size() * (rows.size() + 1) / 2);
  kq_BuildConstraintSystem(m.data(), 152, p.data(), (int)p.size(), 0, 0);
}

// World momentum and angular momentum about the world origin.
D3 Momentum(const kqPhysBody* b) { return D(b->velocity) * b->mass; }
// Adds the orbital part, centre x momentum, to the body's own spin. Moments and omega are both in
// the body frame, so they are multiplied there and only the product is turned into the world.
D3 AngularMomentum(const kqPhysBody* b) {
  const D3 centre = PointToWorld(D(b->com), b->dyn_matrix);
  const D3 spin = ToWorld(Mul(D(b->moments), D(b->omega)), b->dyn_matrix);
  return Cross(centre, Momentum(b)) + spin;
}

TEST_F(PhysImpulseTest, AContactBetweenFreeBodiesKeepsMomentumAndAngularMomentum) {
  BodySet set;
  kqPhysBody* a = set.Add(2.0, {1, 2, 3}, Pose({1, 2, 3}, 30, {1, 0.5, 0}));
  kqPhysBody* b = set.Add(5.0, {4, 1, 2}, Pose({-1, 0, 2}, 70, {1.2, -0.8, 0.3}));
  a->com = F({0.1, 0, -0.2});
  std::vector<kqContactRow> rows = {Row(6, a, b, {0.3, 1, 0.2}, {0.2, -0.5, 0.1}, {0, 0, 0})};
  // B's point is the same world point as A's.
  const D3 world = PointToWorld(D(a->com) + D(rows[0].pointA), a->dyn_matrix);
  // Opposite impulses at two different points would form a couple and change the total angular
  // momentum, so the check on l1 needs one shared point. The centre of mass is subtracted because
  // row points are measured from it.
  rows[0].pointB = F(PointToFrame(world, b->dyn_matrix) - D(b->com));
  Assemble(rows);
  const D3 p0 = Momentum(a) + Momentum(b), l0 = AngularMomentum(a) + AngularMomentum(b);
  const float x[1] = {1.7f};
  ApplyContactImpulses(rows.data(), x, 1);
  const D3 p1 = Momentum(a) + Momentum(b), l1 = AngularMomentum(a) + AngularMomentum(b);
  EXPECT_NEAR(Len(p1 - p0), 0.0, 1e-5);
  EXPECT_NEAR(Len(l1 - l0), 0.0, 1e-5);
  // A call that did nothing would also keep both momenta, so this rules out an empty pass.
  EXPECT_GT(Len(D(a->velocity)), 0.3) << "something moved";
  // The world velocity follows the body-frame one.
  EXPECT_NEAR(Len(ToWorld(D(a->body_velocity), a->dyn_matrix) - D(a->velocity)), 0.0, 1e-6);
  // The applied change of the row's velocity is the matrix entry times x.
  EXPECT_EQ(kqgFriction_row_count, 1);
  EXPECT_EQ(kqgFriction_rows[0].fraction, 1.7f) << "saved with its impulse";
}

TEST_F(PhysImpulseTest, ContactRowCases) {
  // One row applied to two resting bodies. The yielding values go into flags2, x is the impulse,
  // and the last line of fields is what must be seen afterwards: who moved, whether A gained
  // linear velocity, whether the row was saved, and whether bit 0x80 was set in its type.
  struct Case {
    const char* name;
    uint32_t type;
    bool with_b;
    uint32_t yielding_a, yielding_b;
    float x;
    bool moves_a, moves_b, linear, saved, finished;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {"an impulse of 0", 6, true, 0, 0, 0.0f, false, false, false, false, true},
      {"an impulse that is not finite", 6, true, 0, 0, inf, false, false, false, false, true},
      {"a plain contact", 6, true, 0, 0, 1.0f, true, true, true, true, false},
      {"only the yielding body moves", 6, true, KQ_BODY2_YIELDING, 0, 1.0f, true, false, true, true,
       false},
      {"...either way round", 6, true, 0, KQ_BODY2_YIELDING, 1.0f, false, true, true, true, false},
      {"both yielding: both move", 6, true, KQ_BODY2_YIELDING, KQ_BODY2_YIELDING, 1.0f, true, true,
       true, true, false},
      {"a one-sided row never moves bodyB", 12, true, 0, 0, 1.0f, true, false, true, true, false},
      {"an angular row moves no linear velocity", 96, true, 0, 0, 1.0f, true, true, false, false,
       false},
      {"a fixed-speed row is not saved", 13, false, 0, 0, 1.0f, true, false, true, false, false},
  };
  // Bodies are made afresh in every case, so any velocity found afterwards comes from this case's
  // single impulse.
  for (const Case& c : cases) {
    BodySet set;
    kqPhysBody* a = set.Add(2.0);
    // B sits one unit below A, which puts both contact points at height -0.5. They lie off the
    // centre line in x, so the impulse along y also turns the bodies: A's lever arm of 0.3 gives a
    // torque of 0.3 about z.
    kqPhysBody* b = set.Add(3.0, {1, 1, 1}, Identity({0, -1, 0}));
    a->flags2 = c.yielding_a;
    b->flags2 = c.yielding_b;
    std::vector<kqContactRow> rows = {
        Row(c.type, a, c.with_b ? b : nullptr, {0, 1, 0}, {0.3, -0.5, 0}, {0.1, 0.5, 0})};
    Assemble(rows);
    // SetUp clears the count once per test, not once per case, so it has to be cleared here for
    // the 0 or 1 expected below.
    kqgFriction_row_count = 0;
    const float x[1] = {c.x};
    ApplyContactImpulses(rows.data(), x, 1);
    // Linear and angular speed are added together so that an angular row, which changes only
    // omega, still counts as a move.
    const bool a_moved = Len(D(a->body_velocity)) + Len(D(a->omega)) > 0;
    const bool b_moved = Len(D(b->body_velocity)) + Len(D(b->omega)) > 0;
    EXPECT_EQ(a_moved, c.moves_a) << c.name;
    EXPECT_EQ(b_moved, c.moves_b) << c.name;
    EXPECT_EQ(Len(D(a->body_velocity)) > 0, c.linear && c.moves_a) << c.name;
    EXPECT_EQ(kqgFriction_row_count, c.saved ? 1 : 0) << c.name;
    EXPECT_EQ((rows[0].type & 0x80) != 0, c.finished) << c.name;
  }
}

TEST_F(PhysImpulseTest, TheFrictionBufferDropsRowsWhenFull) {
  BodySet set;
  kqPhysBody* a = set.Add();
  // These rows skip Assemble, so their responses stay at the zeros from Row and the test looks
  // only at linear velocity.
  std::vector<kqContactRow> rows(60, Row(1, a, nullptr, {0, 1, 0}));
  std::vector<float> x(60, 0.1f);
  // Ten places are left below the limit of 300, so 10 of the 60 rows are saved and 50 are dropped.
  // The impulses still add up to 60 * 0.1 = 6 along y.
  kqgFriction_row_count = 290;
  ApplyContactImpulses(rows.data(), x.data(), 60);
  EXPECT_EQ(kqgFriction_row_count, 300);
  EXPECT_NEAR(a->body_velocity.v[1], 6.0f, 1e-4f) << "every impulse applied all the same";
  // Clears the record so that the count of 1 belongs to the next call alone.
  g_fatal = FatalRecord();
  ApplyContactImpulses(rows.data(), x.data(), 61);
  EXPECT_EQ(g_fatal.count, 1) << "more rows than a buffer holds";
}

TEST_F(PhysImpulseTest, AJointGroupOfThreeRowsIsOneStep) {
  BodySet set;
  kqPhysBody* parent = set.Add(4.0);
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Identity({1, 0, 0}));
  Attach(parent, child);
  // The round number is what the changed_round stamps are compared with. SetUp does not reset it,
  // which is why the test sets it back to 0 at its end.
  kqgPhys_round = 77;
  std::vector<kqContactRow> rows;
  const D3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const D3& n : axes)
    rows.push_back(Row(KQ_ROW_LINEAR, child, parent, n, {-0.5, 0, 0}, {0.5, 0, 0}));
  // The first row of a group holds the number of rows that follow it, so 2 makes a group of three.
  // The angular row added next keeps 0 and is a group of its own.
  rows[0].feature.group = 2;
  rows.push_back(Row(KQ_ROW_ANGULAR, child, parent, {0, 0, 1}));
  Assemble(rows);
  std::vector<kqContactRow*> p;
  for (kqContactRow& r : rows) p.push_back(&r);
  const float x[4] = {1.0f, 2.0f, 3.0f, 0.5f};
  // The return value is the number of rows used, which tells the caller where the next group
  // starts. The child has mass 1 and gets 3 / 1 = 3 along z; the parent has mass 4 and gets the
  // opposite push, -2 / 4 = -0.5 along y.
  EXPECT_EQ(ApplyJointGroupImpulses(p[0], x), 3);
  EXPECT_NEAR(child->body_velocity.v[2], 3.0f, 1e-6f);
  EXPECT_NEAR(parent->body_velocity.v[1], -0.5f, 1e-6f);
  EXPECT_EQ(child->changed_round, 77) << "stamped";
  EXPECT_EQ(parent->changed_round, 77);
  // Through the list: the angular group after it too.
  const D3 w_before = D(child->omega);  // after the first group
  // The first group is applied a second time here, so the child's z velocity doubles from 3 to 6.
  // The spin is compared with its value before this call, as the first application may already
  // have changed it.
  ApplyJointImpulses(p.data(), x, 4);
  EXPECT_NEAR(child->body_velocity.v[2], 6.0f, 1e-6f);
  EXPECT_NEAR(child->omega.v[2] - w_before.z,
              0.5 * rows[3].responseA.v[2] + D(rows[0].responseA).z + 2 * D(rows[1].responseA).z +
                  3 * D(rows[2].responseA).z,
              1e-5);
  EXPECT_EQ(g_fatal.count, 0);
  kqgPhys_round = 0;
}

TEST_F(PhysImpulseTest, AJointBetweenAYieldingBodyAndOneThatIsNotMovesOnlyTheYieldingOne) {
  BodySet set;
  kqPhysBody* parent = set.Add(4.0);
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Identity({1, 0, 0}));
  Attach(parent, child);
  // Set before Assemble, because the flag changes which bodies the assembly counts in the matrix
  // entry.
  child->flags2 |= KQ_BODY2_YIELDING;
  std::vector<kqContactRow> rows = {
      Row(KQ_ROW_LINEAR, child, parent, {0, 1, 0}, {-0.5, 0, 0}, {0.5, 0, 0})};
  Assemble(rows);
  const float x[1] = {2.0f};
  EXPECT_EQ(ApplyJointGroupImpulses(&rows[0], x), 1);
  EXPECT_NEAR(child->body_velocity.v[1], 2.0f, 1e-6f);
  EXPECT_EQ(parent->body_velocity.v[1], 0.0f);
  EXPECT_EQ(parent->omega.v[2], 0.0f);
  // The assembly counted the same: the row's entry is the child's response alone.
  std::vector<kqContactRow*> p = {&rows[0]};
  float entry = 0;
  kq_BuildConstraintSystem(&entry, 152, p.data(), 1, 0, 0);
  // Both bodies started at rest, so the row's velocity must be the impulse of 2 times the diagonal
  // entry. If the assembly and the impulse step treated the yielding flag differently, the two
  // sides would disagree.
  EXPECT_NEAR(RowVelocity(rows[0]), 2.0 * entry, 1e-5);
}

// A row on a paired body moves the pair so that its three constraint
// velocities stay 0, and changes every row's velocity by its matrix entry.
TEST_F(PhysImpulseTest, ARowOnAPairedBodyMovesThePairAsTheAssemblyAssumed) {
  // The pair's data is placed in the scratch area, so one must be attached before the joint rows
  // are added.
  std::vector<uint8_t> scratch(4096);
  kq_PhysScratch_Install(scratch.data(), (uint32_t)scratch.size(), NULL);
  kq_PhysScratch_Attach();
  BodySet set;
  kqPhysBody* partner = set.Add(3.0, {2, 3, 4}, Pose({1, 2, 3}, 40, {0, 1, 0}));
  kqPhysBody* child = set.Add(2.0, {1, 0.5, 2}, Pose({-1, 1, 0}, 75, {1, 2, -1}));
  kqPhysBody* other = set.Add(1.5, {1, 1, 1}, Identity({4, 0, 0}));
  Attach(partner, child);
  kqPhysJoint joint;
  memset(&joint, 0, sizeof joint);
  joint.kind = KQ_JOINT_HINGE_WITH_POINT;
  const D3 anchor = {0.6, 1.4, -0.3}, hinge = Unit({1, -2, 0.5});
  // Both anchors come from one world point and both hinge axes from one world direction, so the
  // two bodies already satisfy the joint in their starting poses.
  joint.anchor = F(PointToFrame(anchor, child->dyn_matrix));
  joint.parent_anchor = F(PointToFrame(anchor, partner->dyn_matrix));
  joint.hinge_axis = F(ToFrame(hinge, child->dyn_matrix));
  joint.parent_hinge_axis = F(ToFrame(hinge, partner->dyn_matrix));
  joint.axis1 = F(Unit({0.2, 1, 0.1}));
  joint.axis2 = F(Unit({0.1, -0.3, 1}));
  child->parent_joint = &joint;
  // Counting must come before adding, since the count marks the two bodies as wanting a pair. Only
  // two linear rows appear; the pair holds the remaining three constraints.
  ASSERT_EQ(CountTreeJointRows(partner, NULL), 2);
  std::vector<kqContactRow> store(6);
  ASSERT_EQ(AddTreeJointRows(partner, store.data(), NULL), 2);
  // The four outside rows reach the pair by different ways: through the child as bodyA, through
  // the partner twice, and through the child as bodyB.
  store[2] = Row(KQ_ROW_VERTEX_FACE, child, other, {0, 1, 0.2}, {0.3, -0.4, 0.2}, {-0.1, 0.5, 0.3});
  store[3] = Row(KQ_ROW_ANGULAR, partner, nullptr, {1, 0.5, 0});
  store[4] = Row(KQ_ROW_WORLD_POINT_FACE, partner, nullptr, {0.3, 1, 0}, {0.3, -0.4, 0.2});
  store[5] = Row(KQ_ROW_EDGE_EDGE, other, child, {1, 0, 1}, {0.2, 0.1, 0}, {-0.3, 0.2, 0.1});
  std::vector<kqContactRow*> rows;
  for (kqContactRow& r : store) rows.push_back(&r);
  const int n = 6;
  std::vector<float> matrix(n * (n + 1) / 2);
  kq_BuildConstraintSystem(matrix.data(), 152, rows.data(), n, 0, 0);
  kqPairGeometry g;
  ASSERT_TRUE(kq_JointPair_Geometry(child, &g));
  // Gives partner minus child for the linear velocity along the pair's normal and for the spin
  // about its two axes. Each product is taken in its own body's frame, so nothing needs turning
  // into the world.
  auto pair_velocities = [&](double out[3]) {
    const kqPhysBody* C = g.child;
    const kqPhysBody* P = g.partner;
    out[0] = Dot(D(g.nP), D(P->body_velocity) + Cross(D(P->omega), D(g.rP))) -
             Dot(D(g.nC), D(C->body_velocity) + Cross(D(C->omega), D(g.rC)));
    out[1] = Dot(D(g.a1P), D(P->omega)) - Dot(D(g.a1), D(C->omega));
    out[2] = Dot(D(g.a2P), D(P->omega)) - Dot(D(g.a2), D(C->omega));
  };
  // Rows 0 and 1 belong to the joint itself and are not applied, but their velocities are still
  // compared below as entries j.
  for (int i = 2; i < n; i++) {
    // With all three bodies at rest, a unit impulse on row i makes each row's velocity equal to
    // its matrix entry.
    for (kqPhysBody* b : {partner, child, other}) {
      b->body_velocity = b->velocity = F({0, 0, 0});
      b->omega = F({0, 0, 0});
    }
    ApplyContactImpulse(rows[i], 1.0f);
    double e[3];
    pair_velocities(e);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(e[k], 0.0, 2e-4) << "row " << i << ", pair velocity " << k;
    for (int j = 0; j <= i; j++) {
      // Index into the packed lower triangle: row 5, column 2 is at 15 + 2 = 17.
      const double expect = matrix[i * (i + 1) / 2 + j];
      EXPECT_NEAR(RowVelocity(*rows[j]), expect, 2e-4 * (1.0 + fabs(expect)))
          << "entry " << i << "," << j;
    }
  }
  // The buffer is local to this test, so the area is emptied, detached and uninstalled before the
  // vector is destroyed.
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  kq_PhysScratch_Install(NULL, 0, NULL);
}

TEST_F(PhysImpulseTest, BadJointCountsAreFailedChecks) {
  BodySet set;
  kqContactRow r = Row(KQ_ROW_LINEAR, set.Add(), nullptr, {1, 0, 0});
  r.feature.group = 2;  // claims two rows that are not given
  kqContactRow* rows[1] = {&r};
  // The two large impulses belong to rows that do not exist. If the group ran past the single row
  // given, a velocity far from 1 could show it.
  const float x[3] = {1, 100, 100};
  ApplyJointImpulses(rows, x, 1);
  EXPECT_EQ(g_fatal.count, 0);
  EXPECT_NEAR(r.bodyA->body_velocity.v[0], 1.0f, 1e-6f) << "the group is cut at the rows given";
  // A count of 256 must be refused with one fatal error, as the array holds just one row.
  ApplyJointImpulses(rows, x, 256);
  EXPECT_EQ(g_fatal.count, 1);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
}

}  // namespace

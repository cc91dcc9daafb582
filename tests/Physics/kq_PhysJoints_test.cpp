// Joint rows of jointed trees: counts and rows per joint kind, owners,
// pairs and their solve, merged-child velocities and ancestor stamps.
#include "kq_PhysJoints.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_PhysAliases.h"
#include "kq_PhysBodies.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// A scratch area of the test's own, attached as a collision pass would.
class ScratchArea {
public:
  explicit ScratchArea(uint32_t size = 4096) : bytes_(size) {
    // The vector is built before this body runs, so its storage is ready to hand over. The area
    // keeps a bare pointer to it, and the object must therefore outlive every use of the pairs
    // placed there.
    kq_PhysScratch_Install(bytes_.data(), size, NULL);
    kq_PhysScratch_Attach();
  }
  // Members are destroyed after this body has finished, so the bytes still exist while the area is
  // emptied, detached and uninstalled.
  ~ScratchArea() {
    kq_PhysScratch_Reset();
    kq_PhysScratch_Detach();
    kq_PhysScratch_Install(NULL, 0, NULL);
  }

private:
  std::vector<uint8_t> bytes_;
};

// Replaces only the fatal handler. Tests whose joints form a pair set up a scratch area
// themselves, since the pair's two halves are stored there.
class PhysJointsTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
  }
  void TearDown() override { kqgFatal_error_handler = saved_; }
  kqFatalErrorHandler saved_;
};

// The two parts of a row that the tables compare: its type, and the group number kept in its
// feature field.
struct RowShape {
  uint32_t type;
  uint32_t feature;
};

// Turns rows into text so that a mismatch prints both whole lists. A line joint gives "32/1 32/0
// ", with a space after each row, and a literal to be compared must keep that last space.
std::string Shapes(const kqContactRow* rows, int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += std::to_string(rows[i].type) + "/" + std::to_string(rows[i].feature.group) + " ";
  return s;
}
std::string Shapes(const std::vector<RowShape>& rows) {
  std::string s;
  for (const RowShape& r : rows)
    s += std::to_string(r.type) + "/" + std::to_string(r.feature) + " ";
  return s;
}

// The low byte of kind selects the linear rows and the next byte the angular ones, so 0x202 asks
// for two of each. The anchors lie half a unit from each body's origin on opposite sides, and
// every axis is a unit vector.
kqPhysJoint MakeJoint(uint16_t kind) {
  kqPhysJoint j;
  memset(&j, 0, sizeof j);
  j.kind = kind;
  j.anchor = F({0.5, 0, 0});
  j.parent_anchor = F({-0.5, 0, 0});
  j.axis1 = F({0, 1, 0});
  j.axis2 = F({0, 0, 1});
  j.ang_axis1 = F({1, 0, 0});
  j.ang_axis2 = F({0, 1, 0});
  j.hinge_axis = F({0, 0, 1});
  j.parent_hinge_axis = F({0, 0, 1});
  return j;
}

// ---- Parent joints of every kind on a two-body tree --------------------------------

struct ParentCase {
  const char* name;
  uint16_t kind;
  // A value other than 0 in either field gives the joint a weakness record. Only a threshold above
  // 0 changes the type of that half's rows.
  float linear_threshold, angular_threshold;
  std::vector<RowShape> rows;
};

TEST_F(PhysJointsTest, ParentJointRowsFollowTheKinds) {
  // In each half the first row holds the number of rows that follow it, so three rows read 2, 0,
  // 0. A weak half has its type raised by one, from 32 to 33 or from 96 to 97.
  const ParentCase cases[] = {
      {"plane", 0x001, 0, 0, {{32, 0}}},
      {"line: axis 2 then axis 1", 0x002, 0, 0, {{32, 1}, {32, 0}}},
      {"point", 0x003, 0, 0, {{32, 2}, {32, 0}, {32, 0}}},
      {"one angular axis", 0x100, 0, 0, {{96, 0}}},
      {"hinge", 0x200, 0, 0, {{96, 1}, {96, 0}}},
      {"fixed", 0x300, 0, 0, {{96, 2}, {96, 0}, {96, 0}}},
      {"welded", 0x303, 0, 0, {{32, 2}, {32, 0}, {32, 0}, {96, 2}, {96, 0}, {96, 0}}},
      {"weak linear half", 0x202, 5, 0, {{33, 1}, {33, 0}, {96, 1}, {96, 0}}},
      {"weak angular half", 0x101, 0, 5, {{32, 0}, {97, 0}}},
      {"threshold 0 is no weakness", 0x101, 0, -1, {{32, 0}, {96, 0}}},
      {"linear kind 4 gives nothing", 0x004, 0, 0, {}},
      {"angular kind 5 gives nothing", 0x501, 0, 0, {{32, 0}}},
      {"angular kind 4 off a hinge pair gives nothing", 0x401, 0, 0, {{32, 0}}},
  };
  for (const ParentCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodySet set;
    kqPhysBody* root = set.Add();
    // The child is turned and moved away from the root, so a row that skipped the change of frame
    // would have a wrong normalA.
    kqPhysBody* child = set.Add(2.0, {1, 1, 1}, Pose({1, 1, 0}, 30, {1, 0, 0}));
    Attach(root, child);
    kqPhysJoint joint = MakeJoint(c.kind);
    kqPhysWeakness weak;
    memset(&weak, 0, sizeof weak);
    weak.linear.threshold = c.linear_threshold;
    weak.angular.threshold = c.angular_threshold;
    // Filled with non-zero values so that the reset to 0 checked further down can be seen.
    weak.linear.accumulated = F({1, 2, 3});
    weak.angular.accumulated = F({4, 5, 6});
    // With thresholds of 0 and -1 the record is attached but neither half is weak: the row types
    // stay 32 and 96, while the state still becomes KQ_JOINT_SYSTEM_WEAK.
    const bool has_weakness = c.linear_threshold != 0 || c.angular_threshold != 0;
    if (has_weakness) joint.weakness = &weak;
    child->parent_joint = &joint;

    // The count comes first because it does more than count: it also sets merge_root, the body
    // that a tree member's rows act on. The root's own merge_root stays null.
    const int count = CountTreeJointRows(root, NULL);
    EXPECT_EQ(count, (int)c.rows.size());
    EXPECT_EQ(root->merge_root, nullptr);
    EXPECT_EQ(child->merge_root, root);
    std::vector<kqContactRow> rows(8);
    // The pattern serves twice. It shows that fields such as fraction, formA and the responses are
    // really cleared by the writer, and it marks the first unused row. The longest case writes 6
    // rows, so at least two of the 8 stay untouched.
    memset(rows.data(), 0xCD, rows.size() * sizeof(kqContactRow));
    int32_t state = KQ_JOINT_SYSTEM_PLAIN;
    const int written = AddTreeJointRows(root, rows.data(), &state);
    EXPECT_EQ(written, count);
    EXPECT_EQ(Shapes(rows.data(), written), Shapes(c.rows));
    EXPECT_EQ(state, has_weakness ? KQ_JOINT_SYSTEM_WEAK : KQ_JOINT_SYSTEM_PLAIN);
    if (has_weakness) {
      EXPECT_EQ(weak.linear.accumulated.v[2], 0.0f);
      EXPECT_EQ(weak.angular.accumulated.v[0], 0.0f);
    }
    for (int i = 0; i < written; i++) {
      EXPECT_EQ(rows[i].bodyA, child);
      EXPECT_EQ(rows[i].bodyB, root);
      EXPECT_EQ(rows[i].fraction, 0.0f);
      EXPECT_EQ(rows[i].formA, nullptr);
      EXPECT_EQ(rows[i].responseA.v[0], 0.0f);
      EXPECT_EQ(rows[i].partnerA[3], 0.0f);
      // normalA is normalB carried from the parent's frame into the child's.
      const D3 expect = ToFrame(ToWorld(D(rows[i].normalB), root->dyn_matrix), child->dyn_matrix);
      EXPECT_NEAR(Len(D(rows[i].normalA) - expect), 0.0, 1e-6);
    }
    EXPECT_EQ(rows[written].type, 0xCDCDCDCDu) << "nothing written past the count";
  }
}

// The rows of a point joint hold the two anchors at one world point: the
// row velocity is the relative velocity of the anchor points along each
// axis, so a child turning about the common anchor gives zero.
TEST_F(PhysJointsTest, PointJointRowsMeasureTheAnchorVelocity) {
  BodySet set;
  kqPhysBody* root = set.Add(1.0, {1, 1, 1}, Pose({0, 1, 0}, 20, {0, 0, 0}));
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Pose({1, 0, 1}, 50, {2, 1, 0}));
  // Centres of mass away from the origins make the row's lever arms differ from the anchors, so
  // leaving out the subtraction would show as a velocity that is not zero.
  child->com = F({0.1, 0.2, 0.0});
  root->com = F({-0.1, 0.0, 0.3});
  Attach(root, child);
  const D3 world_anchor = {1.5, 0.5, 0.25};
  kqPhysJoint joint = MakeJoint(0x003);
  joint.anchor = F(PointToFrame(world_anchor, child->dyn_matrix));
  joint.parent_anchor = F(PointToFrame(world_anchor, root->dyn_matrix));
  child->parent_joint = &joint;
  ASSERT_EQ(CountTreeJointRows(root, NULL), 3);
  kqContactRow rows[3];
  int32_t state = 0;
  ASSERT_EQ(AddTreeJointRows(root, rows, &state), 3);
  // The child spins about the anchor: its centre moves with w x (c - anchor).
  const D3 w = {0.3, -0.7, 1.1};
  child->omega = F(w);
  // Both points are in the child's frame, as omega and body_velocity are, so the cross product
  // needs no change of frame.
  const D3 centre_from_anchor = D(child->com) - D(joint.anchor);
  child->body_velocity = F(Cross(w, centre_from_anchor));
  for (int i = 0; i < 3; i++) EXPECT_NEAR(RowVelocity(rows[i]), 0.0, 1e-5) << "row " << i;
  // Moving the child along the parent's x axis shows in the first row only.
  child->omega = F({0, 0, 0});
  // The parent's x axis is turned into the world and then into the child's frame. The result of +1
  // also fixes the sign: a row measures bodyA's velocity minus bodyB's.
  child->body_velocity = F(ToFrame(ToWorld({1, 0, 0}, root->dyn_matrix), child->dyn_matrix));
  EXPECT_NEAR(RowVelocity(rows[0]), 1.0, 1e-5);
  EXPECT_NEAR(RowVelocity(rows[1]), 0.0, 1e-5);
  EXPECT_NEAR(RowVelocity(rows[2]), 0.0, 1e-5);
}

// ---- World joints --------------------------------------------------------------------

struct WorldCase {
  const char* name;
  uint16_t kind;
  // These are the body's flags, which decide which half of the rows is left out; joint_flags below
  // says in which frame the linear axes are given.
  uint32_t flags;
  uint32_t joint_flags;
  std::vector<RowShape> rows;
};

TEST_F(PhysJointsTest, WorldJointRowsSkipWhatCannotMove) {
  const WorldCase cases[] = {
      {"welded", 0x303, 0, 0, {{32, 2}, {32, 0}, {32, 0}, {96, 2}, {96, 0}, {96, 0}}},
      {"infinite mass: angular rows only",
       0x303,
       KQ_BODY_INFINITE_MASS,
       0,
       {{96, 2}, {96, 0}, {96, 0}}},
      {"infinite inertia: linear rows only",
       0x303,
       KQ_BODY_INFINITE_INERTIA,
       0,
       {{32, 2}, {32, 0}, {32, 0}}},
      {"both: nothing", 0x303, KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA, 0, {}},
      {"line, world axes", 0x202, 0, 0, {{32, 1}, {32, 0}, {96, 1}, {96, 0}}},
      {"line, body axes",
       0x202,
       0,
       KQ_JOINT_FLAG_BODY_FRAME_AXES,
       {{32, 1}, {32, 0}, {96, 1}, {96, 0}}},
      {"angular kind 4: nothing", 0x401, 0, 0, {{32, 0}}},
  };
  for (const WorldCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodySet set;
    // The quarter turn about z makes world and body axes easy to tell apart: the body's x axis
    // points along world y.
    const kqM34 pose = Pose({0, 0, 1}, 90, {3, 0, 0});
    kqPhysBody* body = set.Add(1.0, {1, 1, 1}, pose);
    body->flags = c.flags;
    body->com = F({0.25, 0, 0});
    kqPhysJoint joint = MakeJoint(c.kind);
    joint.flags = c.joint_flags;
    body->world_joint = &joint;
    const int count = CountTreeJointRows(body, NULL);
    EXPECT_EQ(count, (int)c.rows.size());
    // Six rows is the most a case gives, so 8 leaves room to spare.
    kqContactRow rows[8];
    int32_t state = 0;
    const int written = AddTreeJointRows(body, rows, &state);
    ASSERT_EQ(written, count);
    EXPECT_EQ(Shapes(rows, written), Shapes(c.rows));
    for (int i = 0; i < written; i++) {
      EXPECT_EQ(rows[i].bodyB, nullptr);
      // The anchor is at 0.5 on the body's x axis and the centre of mass at 0.25, so linear rows
      // must carry 0.5 - 0.25 = 0.25.
      if (rows[i].type == 32) {
        EXPECT_NEAR(Len(D(rows[i].pointA) - D3{0.25, 0, 0}), 0.0, 1e-6);
      }
    }
    // This kind gives rows 0 and 1 as the linear pair and rows 2 and 3 as the angular pair. In
    // each pair the second axis comes first, so rows 1 and 3 hold axis1 and ang_axis1.
    if (c.kind == 0x202) {
      // Row 0 is along axis 2 = world z, which the turn about z leaves; row
      // 1 along axis 1 = world y, the body's x, unless the flag says the
      // axes already are in the body's frame.
      const D3 expect1 = c.joint_flags ? D3{0, 1, 0} : D3{1, 0, 0};
      EXPECT_NEAR(Len(D(rows[1].normalA) - expect1), 0.0, 1e-6);
      // Angular axes are always world axes: ang_axis1 = world x is body -y.
      EXPECT_NEAR(Len(D(rows[3].normalA) - D3{0, -1, 0}), 0.0, 1e-6);
    }
  }
}

// ---- Owners, merged children and pairs -------------------------------------------------

TEST_F(PhysJointsTest, MergedChildrenGiveNoRowsAndPassTheirOwnerOn) {
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* merged = set.Add();
  kqPhysBody* grandchild = set.Add();
  Attach(root, merged);
  Attach(merged, grandchild);
  // A merged body moves as one piece with its parent, so its weld gives none of the six rows that
  // the same kind gives an unmerged child. The 3 rows counted below all come from the grandchild's
  // point joint.
  merged->flags = KQ_BODY_MERGED;
  kqPhysJoint weld = MakeJoint(0x303);
  kqPhysJoint point = MakeJoint(0x003);
  merged->parent_joint = &weld;
  grandchild->parent_joint = &point;
  ASSERT_EQ(CountTreeJointRows(root, NULL), 3);
  EXPECT_EQ(merged->merge_root, root);
  EXPECT_EQ(grandchild->merge_root, root) << "the merged child's owner";
  kqContactRow rows[3];
  int32_t state = 0;
  ASSERT_EQ(AddTreeJointRows(root, rows, &state), 3);
  for (const kqContactRow& r : rows) {
    EXPECT_EQ(r.bodyA, grandchild);
    // The rows act on the owner, not on the merged parent that the joint is attached to, because
    // the owner is the body that carries the motion.
    EXPECT_EQ(r.bodyB, root);
  }
}

TEST_F(PhysJointsTest, OneHingePairPerOwnerTheSecondBecomesAHingeWithAPoint) {
  // Declared before the bodies and joints, so it is destroyed after them and the pair storage
  // stays valid to the end of the test.
  ScratchArea scratch;
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* first = set.Add();
  kqPhysBody* second = set.Add();
  Attach(root, first);
  Attach(root, second);
  kqPhysJoint j1 = MakeJoint(KQ_JOINT_HINGE_WITH_POINT);
  kqPhysJoint j2 = MakeJoint(KQ_JOINT_HINGE_WITH_POINT);
  first->parent_joint = &j1;
  second->parent_joint = &j2;
  // first: 2 linear rows (its pair holds the rest); second: 3 + 2 rows.
  ASSERT_EQ(CountTreeJointRows(root, NULL), 7);
  EXPECT_EQ(j1.kind, KQ_JOINT_HINGE_WITH_POINT);
  EXPECT_EQ(j2.kind, KQ_JOINT_HINGE_DEMOTED);
  // The count only leaves this marker in both bodies; AddTreeJointRows then replaces it with the
  // address of the real half. Between the two calls the pointer must not be followed.
  EXPECT_EQ(first->pair, KQ_PAIR_REQUESTED);
  EXPECT_EQ(root->pair, KQ_PAIR_REQUESTED);
  EXPECT_EQ(second->pair, nullptr);
  kqContactRow rows[7];
  int32_t state = 0;
  ASSERT_EQ(AddTreeJointRows(root, rows, &state), 7);
  // The first two entries are the first child's linear rows. The other five are the demoted hinge
  // of the second child: a full point joint of three rows, then two angular ones.
  EXPECT_EQ(Shapes(rows, 7), "32/1 32/0 32/2 32/0 32/0 96/1 96/0 ");
  ASSERT_NE(first->pair, nullptr);
  ASSERT_NE(first->pair, KQ_PAIR_REQUESTED);
  EXPECT_EQ(first->pair->other, root);
  EXPECT_EQ(root->pair->other, first);
  EXPECT_EQ(first->pair->state, 1);
  EXPECT_EQ(root->pair->state, 1);
  // The two halves are stored side by side with the child's half first, so the root's half begins
  // exactly one half later.
  EXPECT_EQ((uint8_t*)root->pair - (uint8_t*)first->pair, (int)sizeof(kqJointPairHalf));
  // The rewrite lasts: the next count sees a plain hinge with a point.
  EXPECT_EQ(CountTreeJointRows(root, NULL), 7);
  EXPECT_EQ(j2.kind, KQ_JOINT_HINGE_DEMOTED);
}

// Only a parent joint makes a pair: an other joint of the same kind gives
// its linear rows and leaves the pair pointers alone.
TEST_F(PhysJointsTest, AnOtherJointOfTheHingePairKindMakesNoPair) {
  ScratchArea scratch;
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* child = set.Add();
  kqPhysBody* other = set.Add();
  Attach(root, child);
  Attach(root, other);
  kqPhysJoint hinge = MakeJoint(KQ_JOINT_HINGE_WITH_POINT);
  // The joint links the child to a body that is not its tree parent. No parent_joint is set, so
  // these two rows are all that the tree gives.
  child->other_joint = &hinge;
  child->other_body = other;
  ASSERT_EQ(CountTreeJointRows(root, NULL), 2);
  kqContactRow rows[2];
  int32_t state = 0;
  ASSERT_EQ(AddTreeJointRows(root, rows, &state), 2);
  EXPECT_EQ(Shapes(rows, 2), "32/1 32/0 ");
  EXPECT_EQ(rows[0].bodyB, other);
  EXPECT_EQ(child->pair, nullptr);
  EXPECT_EQ(other->pair, nullptr);
  EXPECT_EQ(root->pair, nullptr);
  EXPECT_EQ(hinge.kind, KQ_JOINT_HINGE_WITH_POINT);
}

TEST_F(PhysJointsTest, AFullScratchAreaIsErrorSixAndLeavesNoPair) {
  // 64 bytes are too few for the pair, while the rows themselves go into the caller's array and
  // need no scratch space.
  std::vector<uint8_t> small(64);
  kq_PhysScratch_Install(small.data(), (uint32_t)small.size(), NULL);
  kq_PhysScratch_Attach();
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* child = set.Add();
  Attach(root, child);
  kqPhysJoint joint = MakeJoint(KQ_JOINT_HINGE_WITH_POINT);
  child->parent_joint = &joint;
  ASSERT_EQ(CountTreeJointRows(root, NULL), 2);
  kqContactRow rows[2];
  int32_t state = 0;
  // Running out of space does not stop the writing: both linear rows are still given, and the
  // error is reported once.
  EXPECT_EQ(AddTreeJointRows(root, rows, &state), 2);
  EXPECT_EQ(g_fatal.count, 1);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
  // Finding the text at position 0 means that it starts with these words, whatever follows them.
  EXPECT_EQ(g_fatal.text.rfind("Error = 6", 0), 0u) << g_fatal.text;
  // The marker left by the count must be gone as well. If it stayed, a later solve would take it
  // for the address of a half.
  EXPECT_EQ(child->pair, nullptr);
  EXPECT_EQ(root->pair, nullptr);
  SolvePairedJoint(child, 1);  // no pair: nothing
  kq_PhysScratch_Detach();
  kq_PhysScratch_Install(NULL, 0, NULL);
}

// ---- The paired joint -------------------------------------------------------------------

struct PairFixture {
  BodySet set;
  kqPhysBody* partner;
  kqPhysBody* child;
  // The child keeps a pointer to this member, so the fixture must stay where it was built; a copy
  // would still point to the joint of the first.
  kqPhysJoint joint;

  // The joint is met exactly in the starting poses: both anchors come from one world point and
  // both hinge axes from one world direction. Only the velocities given later break the
  // constraints.
  PairFixture(double child_mass, double partner_mass) {
    partner = set.Add(partner_mass, {2, 3, 4}, Pose({1, 2, 3}, 40, {0, 1, 0}));
    child = set.Add(child_mass, {1, 0.5, 2}, Pose({-1, 1, 0}, 75, {1, 2, -1}));
    // With the centres of mass off the origins, the lever arms in the pair differ from the anchors
    // themselves.
    partner->com = F({0.1, -0.2, 0.05});
    child->com = F({-0.05, 0.1, 0.2});
    Attach(partner, child);
    joint = MakeJoint(KQ_JOINT_HINGE_WITH_POINT);
    const D3 anchor = {0.6, 1.4, -0.3};
    const D3 hinge = Unit({1, -2, 0.5});
    joint.anchor = F(PointToFrame(anchor, child->dyn_matrix));
    joint.parent_anchor = F(PointToFrame(anchor, partner->dyn_matrix));
    joint.hinge_axis = F(ToFrame(hinge, child->dyn_matrix));
    joint.parent_hinge_axis = F(ToFrame(hinge, partner->dyn_matrix));
    // The two axes are deliberately ordinary: they are not at right angles, as their dot product
    // before scaling is 0.02 - 0.3 + 0.1 = -0.18, so a solve that relied on right angles would
    // leave an error.
    joint.axis1 = F(Unit({0.2, 1, 0.1}));
    joint.axis2 = F(Unit({0.1, -0.3, 1}));
    child->parent_joint = &joint;
  }
  void Velocities() {
    child->body_velocity = F({0.4, -1.2, 0.7});
    child->omega = F({1.5, 0.2, -0.8});
    partner->body_velocity = F({-0.3, 0.5, 0.9});
    partner->omega = F({-0.6, 1.1, 0.4});
    // The world velocities are derived from the body-frame ones, because Momentum reads the former
    // and Errors the latter; setting only one of them would make the two checks speak of different
    // motions.
    child->velocity = F(ToWorld(D(child->body_velocity), child->dyn_matrix));
    partner->velocity = F(ToWorld(D(partner->body_velocity), partner->dyn_matrix));
  }
  // The three constraint velocities of the pair, in doubles.
  D3 Errors() const {
    kqPairGeometry g;
    // A pair without geometry gives NAN, which fails every comparison made on it, so a missing
    // pair cannot pass for a solved one.
    if (!kq_JointPair_Geometry(child, &g)) return {NAN, NAN, NAN};
    const D3 wC = D(child->omega), wP = D(partner->omega);
    const double e0 = Dot(D(g.nP), D(partner->body_velocity) + Cross(wP, D(g.rP))) -
                      Dot(D(g.nC), D(child->body_velocity) + Cross(wC, D(g.rC)));
    return {e0, Dot(D(g.a1P), wP) - Dot(D(g.a1), wC), Dot(D(g.a2P), wP) - Dot(D(g.a2), wC)};
  }
  D3 Momentum() const {
    return D(child->velocity) * child->mass + D(partner->velocity) * partner->mass;
  }
};

TEST_F(PhysJointsTest, APairedJointStopsItsConstraintVelocitiesAndGainsNoEnergy) {
  ScratchArea scratch;
  PairFixture f(2.0, 3.0);
  ASSERT_EQ(CountTreeJointRows(f.partner, NULL), 2);
  kqContactRow rows[2];
  int32_t state = 0;
  ASSERT_EQ(AddTreeJointRows(f.partner, rows, &state), 2);
  f.Velocities();
  const D3 before = f.Errors();
  // The starting velocities must break the joint clearly, otherwise the zeros expected after the
  // solve would prove nothing.
  ASSERT_GT(Len(before), 0.1);
  const double energy = Energy(f.child) + Energy(f.partner);
  const D3 momentum = f.Momentum();
  // The second argument of 1 has the pair's data computed before the solve. The later call passes
  // 0 and works with what this one left.
  SolvePairedJoint(f.child, 1);
  const D3 after = f.Errors();
  EXPECT_NEAR(after.x, 0.0, 1e-4);
  EXPECT_NEAR(after.y, 0.0, 1e-4);
  EXPECT_NEAR(after.z, 0.0, 1e-4);
  // Stopping the constraint velocities can only take energy away; the small allowance is for
  // rounding in floats.
  EXPECT_LE(Energy(f.child) + Energy(f.partner), energy + 1e-6);
  EXPECT_NEAR(Len(f.Momentum() - momentum), 0.0, 1e-5) << "the pair's impulses cancel";
  // World velocities follow the body-frame ones.
  EXPECT_NEAR(Len(D(f.child->velocity) - ToWorld(D(f.child->body_velocity), f.child->dyn_matrix)),
              0.0, 1e-6);
  // Solved from the partner's side without recomputing: already at rest.
  SolvePairedJoint(f.partner, 0);
  EXPECT_NEAR(Len(f.Errors()), 0.0, 1e-4);
}

TEST_F(PhysJointsTest, ASingularPairAppliesNothing) {
  ScratchArea scratch;
  struct Case {
    const char* name;
    bool immovable;
    bool parallel_axes;
  };
  for (const Case& c : {Case{"two immovable bodies", true, false},
                        Case{"parallel angular axes on bodies of infinite inertia", false, true}}) {
    SCOPED_TRACE(c.name);
    // A mass of 0 stands for a body that cannot be moved. Its inverse moments are cleared as well,
    // so that no impulse can turn it either.
    PairFixture f(c.immovable ? 0.0 : 1.0, c.immovable ? 0.0 : 1.0);
    if (c.immovable) {
      f.child->inverse_moments = F({0, 0, 0});
      f.partner->inverse_moments = F({0, 0, 0});
    }
    // Two equal axes make two of the three constraints the same, so their 3 by 3 system has no
    // inverse. This is done before the rows are added, so the pair is made from the changed joint.
    if (c.parallel_axes) f.joint.axis2 = f.joint.axis1;
    CountTreeJointRows(f.partner, NULL);
    kqContactRow rows[2];
    int32_t state = 0;
    AddTreeJointRows(f.partner, rows, &state);
    f.Velocities();
    SolvePairedJoint(f.child, 1);
    // Dividing by a determinant of 0 would leave infinities or NANs here, and these would then
    // spread into both bodies' velocities.
    for (float k : f.child->pair->Kinv) EXPECT_TRUE(std::isfinite(k));
    for (int i = 0; i < 3; i++) {
      EXPECT_TRUE(std::isfinite(f.child->omega.v[i]));
      EXPECT_TRUE(std::isfinite(f.partner->body_velocity.v[i]));
    }
    if (c.immovable) {
      // 1.5 is the x spin given by Velocities. For the parallel axes the test asks only for finite
      // values.
      EXPECT_NEAR(f.child->omega.v[0], 1.5f, 1e-6);
    }
  }
}

// ---- Merged children's velocities -------------------------------------------------------

TEST_F(PhysJointsTest, AMergedChildTakesItsParentsRigidMotion) {
  BodySet set;
  kqPhysBody* parent = set.Add(1.0, {1, 1, 1}, Pose({0, 1, 1}, 35, {1, 0, 0}));
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Pose({1, 0, 0}, -60, {2, 1, 0.5}));
  kqPhysBody* grandchild = set.Add(1.0, {1, 1, 1}, Pose({0, 0, 1}, 10, {2, 2, 1}));
  parent->com = F({0.1, 0.1, 0});
  child->com = F({0, -0.2, 0.1});
  grandchild->com = F({0.3, 0, 0});
  Attach(parent, child);
  Attach(child, grandchild);
  // Both lower bodies are merged, so the whole chain moves as one rigid piece led by the parent.
  child->flags = KQ_BODY_MERGED;
  grandchild->flags = KQ_BODY_MERGED;
  kqPhysJoint j1 = MakeJoint(0x303), j2 = MakeJoint(0x303);
  // Each anchor is one world point seen from the two bodies it joins, so the joints fit the poses
  // exactly.
  const D3 a1 = {1.5, 0.5, 0.2}, a2 = {2, 1.5, 0.7};
  j1.anchor = F(PointToFrame(a1, child->dyn_matrix));
  j1.parent_anchor = F(PointToFrame(a1, parent->dyn_matrix));
  j2.anchor = F(PointToFrame(a2, grandchild->dyn_matrix));
  j2.parent_anchor = F(PointToFrame(a2, child->dyn_matrix));
  child->parent_joint = &j1;
  grandchild->parent_joint = &j2;
  // All three turned together at the start of the frame; the parent's
  // spin has changed since.
  const D3 w0 = {0.2, 0.1, -0.3};
  // Omega is kept in each body's own frame, so the same world spin has different components in
  // each of the three and must be converted one by one.
  for (kqPhysBody* b : {parent, child, grandchild})
    b->omega_at_start = F(ToFrame(w0, b->dyn_matrix));
  const D3 w = {1.0, -0.5, 0.8};
  parent->omega = F(ToFrame(w, parent->dyn_matrix));
  // This is the world velocity of the parent's centre of mass. The parent's body_velocity is not
  // set, and the expected values are built from this one.
  parent->velocity = F({0.3, 0.2, -1.0});
  // One call on the parent must reach the grandchild too, although that is attached to the child.
  UpdateMergedChildVelocities(parent);
  const D3 centre = PointToWorld(D(parent->com), parent->dyn_matrix);
  for (kqPhysBody* b : {child, grandchild}) {
    EXPECT_NEAR(Len(ToWorld(D(b->omega), b->dyn_matrix) - w), 0.0, 1e-5);
    const D3 c = PointToWorld(D(b->com), b->dyn_matrix);
    // The velocity of a point on a rigid body: that of the parent's centre plus w x the offset
    // between the centres. Each body's own centre of mass is used, not its origin.
    const D3 expect = D(parent->velocity) + Cross(w, c - centre);
    EXPECT_NEAR(Len(D(b->velocity) - expect), 0.0, 1e-5);
    EXPECT_NEAR(Len(ToWorld(D(b->body_velocity), b->dyn_matrix) - expect), 0.0, 1e-5);
  }
}

// ---- Stamps ------------------------------------------------------------------------------

TEST_F(PhysJointsTest, StampAncestorsStopsAtTheFirstStampedParent) {
  BodySet set;
  // Index 0 is the leaf and index 3 the top, so walking up the tree means counting upward.
  kqPhysBody* chain[4];
  for (kqPhysBody*& b : chain) b = set.Add();
  for (int i = 1; i < 4; i++) Attach(chain[i], chain[i - 1]);  // 0 is the leaf
  // The fixture does not save the pass number, so the test keeps it and puts it back itself.
  const int32_t saved = kqgCollision_pass;
  kqgCollision_pass = 0x10007;  // its low 16 bits are the stamp
  // The stamp is 0x10007 & 0xFFFF = 7, so this body already counts as stamped and the walk must
  // end below it.
  chain[2]->changed_round = 7;
  // Every body starts with 5, so the one that is reset to 0 stands out.
  for (kqPhysBody* b : chain) b->checked_round = 5;
  // An older stamp above the stopping point. It would turn into 7 if the walk went on past
  // chain[2].
  chain[3]->changed_round = 1;
  StampAncestors(chain[0]);
  EXPECT_EQ(chain[0]->changed_round, 7);
  EXPECT_EQ(chain[1]->changed_round, 7);
  EXPECT_EQ(chain[3]->changed_round, 1) << "above the stamped parent nothing changes";
  EXPECT_EQ(chain[1]->checked_round, 0) << "the highest body stamped";
  EXPECT_EQ(chain[0]->checked_round, 5);
  EXPECT_EQ(chain[2]->checked_round, 5);
  kqgCollision_pass = saved;
}

}  // namespace

// Contact and joint row speeds, the repeat push, friction and the spin cap.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_PhysBodies.h"
#include "kq_PhysForce.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Substances of the test's own in slots 0 and 1, the table put back after.
class PhysSpeedsTest : public ::testing::Test {
protected:
  // Rows built by Row() are zeroed, and the table keeps ground_ in slot 0 with null in the other
  // slots, so the friction tests get their coefficients from ground_. The old handler and table
  // must be saved before they are replaced, since TearDown restores both from these copies.
  void SetUp() override {
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    memcpy(saved_table_, kqgSubstances, sizeof saved_table_);
    memset(kqgSubstances, 0, sizeof kqgSubstances);
    memset(&ground_, 0, sizeof ground_);
    // Many expected values below rest on these two: sliding friction caps the impulse at 0.5 times
    // the normal impulse, and a body asleep at the start of the step gets 0.8 instead.
    ground_.sliding_friction = 0.5f;
    ground_.static_friction = 0.8f;
    kqgSubstances[0] = &ground_;
    // The repeat push and its remembered pair are globals that carry over from one call to the
    // next, so a value left by an earlier test would change the first round of this one.
    kqgRepeat_push = 0.0f;
    kqgRepeat_body_a = kqgRepeat_body_b = nullptr;
    kqgFriction_row_count = 0;
  }
  void TearDown() override {
    memcpy(kqgSubstances, saved_table_, sizeof saved_table_);
    kqgFatal_error_handler = saved_;
    kqgRepeat_push = 0.0f;
  }
  kqFatalErrorHandler saved_;
  kqSubstance* saved_table_[KQ_SUBSTANCE_SLOTS];
  kqSubstance ground_;
};

// Builds a zeroed row, so contact points, value, group and face stay 0 unless a test sets them.
// The normal is scaled to unit length. normalB is a plain copy of normalA, which is only the same
// world direction while both bodies have the same orientation; a test with turned frames must set
// normalB itself. The friction tests reuse fraction to hold the normal impulse.
kqContactRow Row(uint32_t type, kqPhysBody* a, kqPhysBody* b, D3 normal, float fraction = 0.5f) {
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.type = type;
  r.bodyA = a;
  r.bodyB = b;
  r.fraction = fraction;
  r.normalA = F(Unit(normal));
  r.normalB = r.normalA;
  return r;
}

// ---- One contact row --------------------------------------------------------------------

TEST_F(PhysSpeedsTest, ContactRowSpeedCases) {
  // vA and vB are body-frame velocities, and closing is the expected return value. At fraction 0.5
  // the table expects 0.8 for a closing speed of 1 and 1.3 for 2, so each extra 1 m/s adds 0.5
  // there.
  struct Case {
    const char* name;
    D3 vA, vB;
    float fraction;
    uint32_t type;
    bool with_b;
    D3 moved;  // A's trial pose moved by this from its start pose
    float expect;
    int closing;
  };
  const float nan = nanf("");
  const Case cases[] = {
      {"1 m/s at fraction 0.5", {0, -1, 0}, {0, 0, 0}, 0.5f, 1, false, {0, 0, 0}, 0.8f, 1},
      {"1 m/s from the end of the step: factor 0.1, bias 0.083333",
       {0, -1, 0},
       {0, 0, 0},
       1.0f,
       1,
       false,
       {0, 0, 0},
       0.19f + 0.083333336f,
       1},
      {"fraction beyond 1 shapes like 1",
       {0, -1, 0},
       {0, 0, 0},
       1.05f,
       1,
       false,
       {0, 0, 0},
       0.19f + 0.083333336f,
       1},
      {"resting: the bias cut to the point speed",
       {0, -0.1, 0},
       {0, 0, 0},
       0.5f,
       1,
       false,
       {0, 0, 0},
       0.1f,
       0},
      {"resting from the end of the step: still closing, cut",
       {0, -0.1, 0},
       {0, 0, 0},
       1.0f,
       1,
       false,
       {0, 0, 0},
       0.1f,
       1},
      {"resting at almost no speed: never below 0.025",
       {0, -0.01, 0},
       {0, 0, 0},
       0.5f,
       1,
       false,
       {0, 0, 0},
       0.025f,
       0},
      {"resting and opening: the bias alone",
       {0, 0.1, 0},
       {0, 0, 0},
       1.0f,
       1,
       false,
       {0, 0, 0},
       0.083333336f,
       0},
      {"slow closing while sliding: measured from the motion",
       {1, -0.1, 0},
       {0, 0, 0},
       0.5f,
       1,
       false,
       {0.04f, -0.004f, 0},
       0.355f,
       0},
      {"two bodies closing at 2 m/s", {0, -1, 0}, {0, 1, 0}, 0.5f, 6, true, {0, 0, 0}, 1.3f, 1},
      {"a one-sided row ignores its bodyB",
       {0, -1, 0},
       {0, 50, 0},
       0.5f,
       12,
       true,
       {0, 0, 0},
       0.8f,
       1},
      {"a speed that is not a number becomes 0",
       {0, nan, 0},
       {0, 0, 0},
       0.5f,
       1,
       false,
       {0, 0, 0},
       0.0f,
       1},
  };
  for (const Case& c : cases) {
    BodySet set;
    kqPhysBody* a = set.Add();
    // B has the same orientation as A, so the normal that Row() copies into normalB holds for it
    // too.
    kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({0, -2, 0}));
    a->body_velocity = F(c.vA);
    b->body_velocity = F(c.vB);
    // Only the trial position moves; the start pose stays at the origin. The sliding case moves by
    // (0.04, -0.004), which is its velocity (1, -0.1) over a step of 0.04.
    a->transform->row[3] = F(c.moved);
    kqContactRow r = Row(c.type, a, c.with_b ? b : nullptr, {0, 1, 0}, c.fraction);
    // Starting from -1 shows whether the call wrote the speed, since no case expects a negative
    // one.
    float speed = -1.0f;
    EXPECT_EQ(ContactRowSpeed(&r, &speed), c.closing) << c.name;
    EXPECT_NEAR(speed, c.expect, 1e-5f) << c.name;
    // The self-comparison is false only for NaN, so the row with no number for a speed is left out
    // of this exact check, as are the rows that carry a bodyB.
    if (!c.with_b && c.vA.y == c.vA.y) {
      EXPECT_EQ(r.pointB.v[1], (float)c.vA.y) << c.name << ": A's point velocity kept in pointB";
    }
  }
}

TEST_F(PhysSpeedsTest, FixedSpeedRowsAndAngularRowsDecideTheRound) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqContactRow fixed = Row(KQ_ROW_FIXED_SPEED, a, nullptr, {0, 1, 0});
  float speed = 0;
  EXPECT_EQ(ContactRowSpeed(&fixed, &speed), 0) << "value 0 is settled";
  EXPECT_EQ(speed, 0.0f);
  // A fixed-speed row hands its value back unchanged as the speed, and any closing result other
  // than 0 keeps the round open.
  fixed.value = 0.3f;
  EXPECT_EQ(ContactRowSpeed(&fixed, &speed), 1);
  EXPECT_EQ(speed, 0.3f);
  // An angular row keeps any round unsettled and stops the push.
  kqContactRow angular = Row(KQ_ROW_ANGULAR, a, nullptr, {0, 1, 0});
  kqContactRow* rows[1] = {&angular};
  float rhs[1];
  // The push starts at 1, so the 0 read afterwards must come from the call. Note the opposite
  // senses of the two results: ContactRowSpeed returns 1 for a row that is still closing,
  // ComputeContactSpeeds returns 1 for a round that is settled.
  kqgRepeat_push = 1.0f;
  EXPECT_EQ(ComputeContactSpeeds(rhs, rows, 1, 1, 1), 0);
  EXPECT_EQ(kqgRepeat_push, 0.0f);
}

// ---- Rounds ---------------------------------------------------------------------------------

TEST_F(PhysSpeedsTest, RepeatPushGrowsForTheSameEarliestPair) {
  // The bodies stay at rest through the rounds, so each round is settled and the same pair stays
  // earliest. The push is state between calls, so the order of the rounds decides what each one
  // sees.
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  kqPhysBody* c = set.Add();
  // Two settled rows; the second (fraction 0.2) is the earliest.
  kqContactRow r0 = Row(6, c, b, {0, 1, 0}, 0.6f);
  kqContactRow r1 = Row(6, a, b, {0, 1, 0}, 0.2f);
  kqContactRow* rows[2] = {&r0, &r1};
  float speed[4];
  std::vector<float> seen;
  for (int round = 0; round < 5; round++) {
    // The 7s stand in the entries past the two rows. With total 4 and zeroFrom 2 the call must
    // overwrite both with 0 in every round.
    speed[2] = speed[3] = 7.0f;
    ASSERT_EQ(ComputeContactSpeeds(speed, rows, 4, 2, 2), 1);
    EXPECT_EQ(speed[2], 0.0f);
    EXPECT_EQ(speed[3], 0.0f);
    seen.push_back(speed[1]);
  }
  // ContactRowSpeed gives the speed of the row without any push, which is what the first round
  // must return unchanged.
  float resting = 0;
  ContactRowSpeed(&r1, &resting);
  EXPECT_EQ(seen[0], resting) << "the first settled round only remembers the pair";
  // The first round leaves the push at 0.25 and applies nothing. Each further round doubles it and
  // uses the result: 0.5, 1, 2, and then it stays at 2.
  EXPECT_EQ(seen[1], 0.5f);
  EXPECT_EQ(seen[2], 1.0f);
  EXPECT_EQ(seen[3], 2.0f);
  EXPECT_EQ(seen[4], 2.0f);
  EXPECT_EQ(kqgRepeat_body_a, a);
  EXPECT_EQ(kqgRepeat_body_b, b);
  // A different earliest pair restarts at 0.25 without changing a speed.
  r0.fraction = 0.1f;
  // Row 0 at fraction 0.1 now comes before row 1 at 0.2, so the earliest pair is c and b and the
  // remembered a and b no longer match.
  ASSERT_EQ(ComputeContactSpeeds(speed, rows, 2, 2, 2), 1);
  EXPECT_EQ(kqgRepeat_push, 0.25f);
  EXPECT_EQ(speed[0], resting);
  // An unsettled round stops it; no rows at all stop it and count as settled.
  r0.bodyA->body_velocity = F({0, -3, 0});
  // Body c now moves against the normal at 3 m/s, so its row is closing and the round returns 0.
  EXPECT_EQ(ComputeContactSpeeds(speed, rows, 2, 2, 2), 0);
  EXPECT_EQ(kqgRepeat_push, 0.0f);
  // Set by hand, because the unsettled round above already cleared the push and the empty call
  // would otherwise have nothing to clear.
  kqgRepeat_push = 0.5f;
  EXPECT_EQ(ComputeContactSpeeds(speed, rows, 0, 0, 0), 1);
  EXPECT_EQ(kqgRepeat_push, 0.0f);
}

TEST_F(PhysSpeedsTest, RowsBeyondTheCountKeepTheirSpeedsUpToZeroFrom) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqContactRow r = Row(1, a, nullptr, {0, 1, 0});
  r.fraction = 10.5f;  // a world vertex found inside
  kqContactRow* rows[1] = {&r};
  // The array is one longer than the total of 4 passed below, so a write past the end of the range
  // would show up in the last 9.
  float speed[5] = {9, 9, 9, 9, 9};
  // With total 4, count 1 and zeroFrom 2, entry 0 gets the row's speed, entry 1 lies between count
  // and zeroFrom and is left alone, and entries 2 and 3 are set to 0.
  ComputeContactSpeeds(speed, rows, 4, 1, 2);
  EXPECT_NEAR(r.fraction, 0.5f, 1e-6f) << "10 is taken off";
  EXPECT_EQ(speed[1], 9.0f);
  EXPECT_EQ(speed[2], 0.0f);
  EXPECT_EQ(speed[3], 0.0f);
  EXPECT_EQ(speed[4], 9.0f) << "nothing past total";
}

TEST_F(PhysSpeedsTest, BadCountsAreFailedChecks) {
  BodySet set;
  kqContactRow r = Row(1, set.Add(), nullptr, {0, 1, 0});
  // The second row is null, so the last case reaches it with counts that are otherwise in range.
  kqContactRow* rows[2] = {&r, nullptr};
  float speed[2] = {5, 5};
  struct Case {
    const char* name;
    int total, count, zero_from;
  };
  const Case cases[] = {{"count above total", 1, 2, 1},
                        {"zeroFrom above total", 1, 1, 2},
                        {"negative count", 1, -1, 1},
                        {"total above 152", 153, 1, 153},
                        {"a NULL row", 2, 2, 2}};
  for (const Case& c : cases) {
    // The record is cleared for each case, so a count of 1 means exactly one report per call. That
    // also holds for the first case, where the count is too large and the row it would reach is
    // null.
    g_fatal = FatalRecord();
    ComputeContactSpeeds(speed, rows, c.total, c.count, c.zero_from);
    EXPECT_EQ(g_fatal.count, 1) << c.name;
    EXPECT_EQ(g_fatal.caption, "Physics Error") << c.name;
  }
  EXPECT_EQ(speed[1], 5.0f) << "nothing written";
}

// ---- Joint rows ---------------------------------------------------------------------------

TEST_F(PhysSpeedsTest, JointGroupsShareOnePointVelocity) {
  BodySet set;
  // The parent is turned a quarter about z while the child is not, so a velocity taken from the
  // parent has to change frames before it can be compared with the child's.
  kqPhysBody* parent = set.Add(2.0, {1, 1, 1}, Pose({0, 0, 1}, 90, {0, 0, 0}));
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Identity({1, 0, 0}));
  Attach(parent, child);
  kqPhysJoint joint;
  memset(&joint, 0, sizeof joint);
  joint.kind = 3;
  child->parent_joint = &joint;
  parent->omega = F({0, 0, 2});
  parent->body_velocity = F({0.5, 0, 0});
  child->body_velocity = F({0, 1, 0});
  child->omega = F({1, 0, 0});
  kqContactRow g[3];
  const D3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; k++) {
    g[k] = Row(KQ_ROW_LINEAR, child, parent, axes[k]);
    g[k].pointA = F({0, 0.5, 0});
    g[k].pointB = F({0.3, 0, 0});
  }
  // The first row carries 2, with two more linear rows behind it: the three form one group that
  // takes its points from the first row, as the expected values below do.
  g[0].feature.group = 2;
  // Both normals are z in their own frames. The quarter turn is about z as well, so they are the
  // same world direction although the bodies are turned differently.
  kqContactRow angular = Row(KQ_ROW_ANGULAR, child, parent, {0, 0, 1});
  angular.normalB = F({0, 0, 1});
  kqContactRow* rows[4] = {&g[0], &g[1], &g[2], &angular};
  float speed[4];
  ComputeJointRowSpeeds(speed, rows, 4);
  // u = uA - uB carried into A's frame (doubles).
  const D3 uA = Cross(D(child->omega), D(g[0].pointA)) + D(child->body_velocity);
  // By hand, uA is (0, 0, 0.5) + (0, 1, 0) = (0, 1, 0.5) in the child's frame and uB is (0, 0.6,
  // 0) + (0.5, 0, 0) = (0.5, 0.6, 0) in the parent's. The turn about z leaves B's z part at 0, so
  // the third row must come out at -0.5.
  const D3 uB = Cross(D(parent->omega), D(g[0].pointB)) + D(parent->body_velocity);
  const D3 u = uA - ToFrame(ToWorld(uB, parent->dyn_matrix), child->dyn_matrix);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(speed[k], -Dot(u, axes[k]), 1e-5) << "row " << k;
  EXPECT_NEAR(speed[3], -1.0 * 0 + 2.0, 1e-6) << "angular: nB . wB - nA . wA";
  // A group running past the count is cut: nothing written beyond it.
  float cut[3] = {9, 9, 9};
  // The group still announces three rows but only two are passed, so the count has to win over the
  // group size.
  ComputeJointRowSpeeds(cut, rows, 2);
  EXPECT_NEAR(cut[1], -Dot(u, axes[1]), 1e-5);
  EXPECT_EQ(cut[2], 9.0f);
}

TEST_F(PhysSpeedsTest, AnOtherJointOnAMergedBodyTakesItsOwnAnchor) {
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* merged = set.Add(1.0, {1, 1, 1}, Identity({2, 0, 0}));
  kqPhysBody* body = set.Add(1.0, {1, 1, 1}, Identity({0, 3, 0}));
  Attach(root, merged);
  merged->flags |= KQ_BODY_MERGED;
  merged->com = F({0.1, 0, 0});
  merged->omega = F({0, 0, 1});
  kqPhysJoint other;
  memset(&other, 0, sizeof other);
  other.kind = 3;
  // The anchor less the merged body's com of (0.1, 0, 0) leaves an arm of (0, 1, 0).
  other.parent_anchor = F({0.1, 1.0, 0});
  // The row's bodyB is reached through other_body and other_joint here, and pointB in the row
  // stays 0. Using pointB as the arm would give a speed of 0 instead of -1.
  body->other_body = merged;
  body->other_joint = &other;  // no parent joint at all
  kqContactRow r = Row(KQ_ROW_LINEAR, body, merged, {1, 0, 0});
  kqContactRow* rows[1] = {&r};
  float speed = 0;
  ComputeJointRowSpeeds(&speed, rows, 1);
  EXPECT_EQ(g_fatal.count, 0);
  // The merged body's point at the other joint's anchor: w x (0, 1, 0) = (-1, 0, 0).
  EXPECT_NEAR(speed, -1.0f, 1e-6f);
}

// ---- Friction ------------------------------------------------------------------------------

struct FrictionCall {
  // The vectors are kept as values, so a test can check them after the call without relying on how
  // long the pointers given to the callback stay valid.
  int count = 0;
  kqLump *object = nullptr, *other = nullptr;
  kqFace* face = nullptr;
  float impulse = 0, speed = 0, normal = 0;
  kqV3 dir{}, point{}, other_point{};
  bool other_point_null = true;
};
FrictionCall g_calls[2];
// Points at an array local to the running test. A test must set it before any friction call,
// because OnFriction compares against it to choose a record.
kqLump* g_lumps;

// Stores one call under the body it was made for: slot 0 when object is the first lump, slot 1
// otherwise. The count adds up until a test resets the record, so a double call is visible.
// other_point may be null and is tested before it is read; dir and point are read unconditionally.
void OnFriction(kqLump* object, kqLump* other, kqFace* face, float impulse, float speed,
                float normal, const kqV3* dir, const kqV3* point, const kqV3* other_point) {
  FrictionCall& c = g_calls[object == &g_lumps[0] ? 0 : 1];
  c.count++;
  c.object = object;
  c.other = other;
  c.face = face;
  c.impulse = impulse;
  c.speed = speed;
  c.normal = normal;
  c.dir = *dir;
  c.point = *point;
  c.other_point_null = other_point == nullptr;
  if (other_point) c.other_point = *other_point;
}
// A second function with its own address, so two bodies can carry different callbacks. It records
// through OnFriction, where the lump, not the function, chooses the slot.
void OnFrictionToo(kqLump* object, kqLump* other, kqFace* face, float impulse, float speed,
                   float normal, const kqV3* dir, const kqV3* point, const kqV3* other_point) {
  OnFriction(object, other, face, impulse, speed, normal, dir, point, other_point);
}

TEST_F(PhysSpeedsTest, FrictionNeverExceedsMuTimesTheNormalImpulseNorReversesTheSliding) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  kqLump lumps[2];
  g_lumps = lumps;
  int capped = 0, stopped = 0;
  for (int trial = 0; trial < 400; trial++) {
    BodySet set;
    // u runs from -1 to 1, so the mass lies between 0.5 and 10.5 and the three values passed after
    // it between 0.3 and 2.3. The z part of the turning axis lies between 1 and 3, so the axis
    // can't shrink to zero.
    const double mass = 0.5 + 5 * (u(rng) + 1);
    kqPhysBody* a = set.Add(mass, {0.3 + u(rng) + 1, 0.3 + u(rng) + 1, 0.3 + u(rng) + 1},
                            Pose({u(rng), u(rng), u(rng) + 2}, 180 * u(rng), {0, 0, 0}));
    a->lump = &lumps[0];
    a->friction_callback = OnFriction;
    a->body_velocity = F({3 * u(rng), 3 * u(rng), 3 * u(rng)});
    // The body holds its velocity twice, in its own frame and in the world. The two have to agree
    // before the call for the comparison at the end of the trial to mean anything.
    a->velocity = F(ToWorld(D(a->body_velocity), a->dyn_matrix));
    a->omega = F({2 * u(rng), 2 * u(rng), 2 * u(rng)});
    a->asleep_at_start = trial % 3 == 0;
    kqContactRow r = Row(trial % 2 ? 1 : 3, a, nullptr, {u(rng), u(rng), u(rng)});
    r.pointA = F({u(rng), u(rng), u(rng)});
    // Gives a normal impulse from 0.05 to 4.05, wide enough for both outcomes: small ones meet the
    // friction cap, large ones can stop the slide.
    r.fraction = (float)(0.05 + 2 * (u(rng) + 1));  // the normal impulse
    // Type 1 rows are expected to use an arm shortened by half a percent, type 3 rows the full
    // pointA. The test has to use the same arm, or its velocity would belong to a slightly
    // different point.
    const D3 rr = D(r.type == 1 ? F(D(r.pointA) * 0.995) : r.pointA);
    const D3 n = D(r.normalA);
    const D3 before = Cross(D(a->omega), rr) + D(a->body_velocity);
    // Removing the part along the normal leaves the sliding velocity, the direction friction works
    // against.
    const D3 t = before - n * Dot(before, n);
    if (Len(t) < 0.01) continue;
    if (Dot(D(a->velocity), D(a->velocity)) < 0.4) continue;  // not the resting case
    // Cleared in each trial, since the callback adds to count and the check wants exactly one
    // call.
    g_calls[0] = FrictionCall();
    ApplyContactFriction(&r);
    ASSERT_EQ(g_calls[0].count, 1) << "trial " << trial;
    const double mu = a->asleep_at_start ? 0.8 : 0.5;
    EXPECT_LE(g_calls[0].impulse, mu * r.fraction * (1 + 1e-6)) << "trial " << trial;
    EXPECT_GT(g_calls[0].impulse, 0.0f);
    const D3 after = Cross(D(a->omega), rr) + D(a->body_velocity);
    // The sliding speed left along the original direction. It would be negative if friction had
    // pushed the point back the other way.
    const double along = Dot(after, Unit(t));
    EXPECT_GE(along, -1e-4 * Len(t)) << "trial " << trial << ": the sliding reversed";
    if (g_calls[0].impulse >= mu * r.fraction * (1 - 1e-6)) capped++;
    if (fabs(along) < 1e-3) stopped++;
    // The world velocity follows the body-frame one.
    const D3 world = ToWorld(D(a->body_velocity), a->dyn_matrix);
    EXPECT_NEAR(Len(world - D(a->velocity)), 0.0, 1e-4);
  }
  // Both bounds above would also hold if friction did next to nothing or most trials were skipped.
  // These two counts make sure that capped and stopped slides both occur.
  EXPECT_GT(capped, 20) << "the cap was met";
  EXPECT_GT(stopped, 20) << "some slides were stopped";
}

TEST_F(PhysSpeedsTest, ARestingBodyLosesItsSpinAboutTheNormalAndSlidesLinearly) {
  BodySet set;
  kqPhysBody* a = set.Add(2.0);
  a->body_velocity = a->velocity = F({0.1, 0, 0});
  a->omega = F({0, 0.05, 0.02});
  kqContactRow r = Row(3, a, nullptr, {0, 1, 0});
  r.pointA = F({0, -0.5, 0});
  // The cap is 0.5 x 10 = 5, far above the body's momentum of 2 x 0.1 = 0.2, so friction is free
  // to stop the slide completely.
  r.fraction = 10.0f;
  ApplyContactFriction(&r);
  EXPECT_EQ(a->omega.v[1], 0.0f) << "no spin about the normal";
  EXPECT_EQ(a->omega.v[2], 0.02f) << "the resting case takes no spin impulse";
  // With the z spin of 0.02 and an arm of 0.5 the contact point slides at 0.11, but the centre
  // moves at 0.1. A result of 0 shows that the resting case cancels the centre's velocity, not the
  // point's.
  EXPECT_NEAR(a->body_velocity.v[0], 0.0f, 1e-6f) << "the slide is stopped";
  EXPECT_NEAR(a->velocity.v[0], 0.0f, 1e-6f);
}

TEST_F(PhysSpeedsTest, LimitSpinCapsTheTurnPerStep) {
  struct Case {
    D3 omega;
    double expect;  // |omega| after
  };
  // The value a spin is cut to is lower than the value that triggers the cut. 39 turns 1.56
  // radians in a step of 0.04 and is left alone, while (30, 30, -10), about 43.6 long, comes back
  // at 0.785 / 0.04 = 19.625.
  const Case cases[] = {{{50, 0, 0}, 0.785 / 0.04},
                        {{30, 30, -10}, 0.785 / 0.04},
                        {{39, 0, 0}, 39.0},
                        {{0, 0, 0}, 0.0}};
  BodySet set;
  kqPhysBody* a = set.Add();
  for (const Case& c : cases) {
    a->omega = F(c.omega);
    LimitSpin(a);
    EXPECT_NEAR(Len(D(a->omega)), c.expect, 1e-3) << c.omega.x;
    // A zero spin has no direction to compare, so only its length is checked.
    if (c.expect > 0) {
      EXPECT_NEAR(Dot(Unit(D(a->omega)), Unit(c.omega)), 1.0, 1e-6);
    }
  }
}

TEST_F(PhysSpeedsTest, FrictionCallbacksGetTheirNineArguments) {
  kqLump lumps[2];
  g_lumps = lumps;
  kqFace face;
  memset(&face, 0, sizeof face);
  BodySet set;
  kqPhysBody* a = set.Add(1.0);
  kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({0, -1, 0}));
  a->lump = &lumps[0];
  b->lump = &lumps[1];
  // The centres are moved off the origin so that the reported points show whether they include
  // com: A's must be (0.1, 0, 0) + (0, -0.5, 0).
  a->com = F({0.1, 0, 0});
  b->com = F({0, 0.2, 0});
  a->friction_callback = OnFriction;
  b->friction_callback = OnFrictionToo;
  a->body_velocity = a->velocity = F({2, 0, 0});
  // Against the world.
  kqContactRow w = Row(1, a, nullptr, {0, 1, 0});
  w.feature.face = &face;
  w.pointA = F({0, -0.5, 0});
  w.fraction = 0.2f;
  g_calls[0] = g_calls[1] = FrictionCall();
  ApplyContactFriction(&w);
  // A reference, not a copy: these checks have to come before the records are cleared for the
  // second call.
  const FrictionCall& c = g_calls[0];
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.object, &lumps[0]);
  EXPECT_EQ(c.other, nullptr);
  EXPECT_EQ(c.face, &face);
  EXPECT_NEAR(c.impulse, 0.5f * 0.2f, 1e-6f);
  // The full 2 m/s is the sliding speed from before the impulse, which itself slows the body.
  EXPECT_NEAR(c.speed, 2.0f, 1e-5f);
  EXPECT_EQ(c.normal, 0.2f);
  EXPECT_NEAR(c.dir.v[0], -1.0f, 1e-6f);
  EXPECT_NEAR(c.point.v[0], 0.1f, 1e-6f);
  EXPECT_NEAR(c.point.v[1], -0.5f, 1e-6f);
  EXPECT_TRUE(c.other_point_null);
  // Between bodies: both callbacks, each from its own side.
  a->body_velocity = a->velocity = F({2, 0, 0});
  // The velocity is set again just before this because the first call has already slowed A.
  kqContactRow r = Row(6, a, b, {0, 1, 0});
  r.pointA = F({0, -0.5, 0});
  r.pointB = F({0, 0.5, 0});
  r.fraction = 0.4f;
  g_calls[0] = g_calls[1] = FrictionCall();
  ApplyContactFriction(&r);
  ASSERT_EQ(g_calls[0].count, 1);
  ASSERT_EQ(g_calls[1].count, 1);
  EXPECT_EQ(g_calls[0].other, &lumps[1]);
  EXPECT_EQ(g_calls[1].other, &lumps[0]);
  EXPECT_EQ(g_calls[0].face, nullptr);
  // The cap again, 0.5 x 0.4.
  EXPECT_NEAR(g_calls[0].impulse, 0.2f, 1e-6f);
  EXPECT_EQ(g_calls[1].impulse, g_calls[0].impulse);
  EXPECT_NEAR(g_calls[1].dir.v[0], -1.0f, 1e-6f) << "A's direction, in B's frame";
  EXPECT_NEAR(g_calls[1].point.v[1], 0.7f, 1e-6f) << "B's point: its centre + pointB";
  EXPECT_NEAR(g_calls[1].other_point.v[0], 0.1f, 1e-6f);
  // Momentum between the two is kept.
  const D3 p = D(a->velocity) * a->mass + D(b->velocity) * b->mass;
  EXPECT_NEAR(p.x, 2.0, 1e-5);
}

TEST_F(PhysSpeedsTest, OnlyTheYieldingBodyTakesBodyFriction) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  b->flags2 |= KQ_BODY2_YIELDING;
  a->body_velocity = a->velocity = F({1, 0, 0});
  kqContactRow r = Row(6, a, b, {0, 1, 0});
  r.pointA = F({0, -0.5, 0});
  r.pointB = F({0, 0.5, 0});
  // Again a cap of 5, more than enough to pull B up towards A's speed. A must keep its velocity
  // and spin exactly, since only B carries the yielding flag.
  r.fraction = 10.0f;
  ApplyContactFriction(&r);
  EXPECT_EQ(a->body_velocity.v[0], 1.0f);
  EXPECT_EQ(a->omega.v[2], 0.0f);
  EXPECT_GT(b->body_velocity.v[0], 0.5f) << "B is dragged along";
}

TEST_F(PhysSpeedsTest, BumpsAddToTheNormalImpulseUnlessTheBodyCannotMove) {
  ground_.bump_magnitude = 0.001f;
  ground_.bump_wavelength = 0.0f;  // every draw passes
  BodySet set;
  kqPhysBody* a = set.Add(2.0);
  a->body_velocity = a->velocity = F({1, 0, 0});
  kqContactRow r = Row(3, a, nullptr, {0, 1, 0});
  // pointA stays 0, so an impulse along the normal has no arm and its denominator is the inverse
  // mass alone.
  r.fraction = 0.1f;
  ApplyContactFriction(&r);
  // A bump of 0.001 within a step of 0.04 is 0.025 m/s; divided by the inverse mass 0.5 of a 2 kg
  // body it is an impulse of 0.05. The row's normal impulse goes from 0.1 to 0.15 and the body
  // gains 0.025 m/s along the normal.
  const float f = (0.001f / 0.04f) / 0.5f;
  EXPECT_NEAR(r.fraction, 0.1f + f, 1e-6f);
  EXPECT_NEAR(a->body_velocity.v[1], f * 0.5f, 1e-6f);
  // An immovable body: the bump's denominator is 0 and it adds nothing.
  kqPhysBody* fixed = set.Add(1.0, {0, 0, 0});
  fixed->inverse_mass = 0.0f;
  fixed->body_velocity = fixed->velocity = F({1, 0, 0});
  kqContactRow s = Row(3, fixed, nullptr, {0, 1, 0});
  s.fraction = 0.1f;
  ApplyContactFriction(&s);
  EXPECT_EQ(s.fraction, 0.1f);
  EXPECT_EQ(fixed->body_velocity.v[1], 0.0f);
  // A zero denominator is an ordinary case here and must not be reported as a failed check.
  EXPECT_EQ(g_fatal.count, 0);
}

TEST_F(PhysSpeedsTest, SavedFrictionRunsEveryRowAndEmptiesTheBuffer) {
  // Comes before the first write to the saved rows and is paired with the shutdown at the end of
  // the test.
  kq_PhysMemory_Init();
  BodySet set;
  kqPhysBody* a = set.Add();
  a->body_velocity = a->velocity = F({1, 0, 0});
  kqContactRow r = Row(3, a, nullptr, {0, 1, 0});
  r.fraction = 0.5f;
  kqgFriction_rows[0] = r;
  kqgFriction_rows[1] = r;
  // Both entries are copies of one row, so the same slide is slowed twice: 1, then 0.75, then 0.5.
  kqgFriction_row_count = 2;
  ApplySavedFriction();
  EXPECT_EQ(kqgFriction_row_count, 0);
  // Two impulses of mu x 0.5 each.
  EXPECT_NEAR(a->body_velocity.v[0], 1.0f - 2 * 0.25f, 1e-6f);
  kq_PhysMemory_Shutdown();
}

}  // namespace

// Touching pairs, bounce, merged children and the tree walk.
#include "kq_PhysTouching.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysBodies.h"
#include "kq_PhysForce.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysMemory.h"
#include "kq_EngineParams.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Bodies are heap blocks (their records are child blocks), each with an
// object of its own. Substance 1 bounces: restitution 1.0 against 0's 0,
// so 0.5 for the pair.
class PhysTouchingTest : public ::testing::Test {
protected:
  // The substance table, the fatal handler and the pending counter are globals, so the first two
  // are saved here for TearDown to put back, and the counter starts at 0 so that the tests can
  // assert exact values of it. MemInit must come before the first Body call, which allocates from
  // it.
  void SetUp() override {
    kqStartupParams params;
    memset(&params, 0, sizeof params);
    MemInit(&params);
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    memcpy(saved_table_, kqgSubstances, sizeof saved_table_);
    memset(kqgSubstances, 0, sizeof kqgSubstances);
    memset(subs_, 0, sizeof subs_);
    subs_[1].restitution = 1.0f;
    kqgSubstances[0] = &subs_[0];
    kqgSubstances[1] = &subs_[1];
    kqgPairs_pending = 0;
  }
  // The bodies live in the heap that MemShutdown closes, so they are freed before it. The lumps
  // and poses they point to belong to the vectors and go later, with the fixture.
  void TearDown() override {
    for (kqPhysBody* b : bodies_) MemFree(b);
    memcpy(kqgSubstances, saved_table_, sizeof saved_table_);
    kqgFatal_error_handler = saved_;
    kqgPairs_pending = 0;
    MemShutdown();
  }
  // The mass must not be 0, because its inverse is taken here. Unit moments make a change of omega
  // equal to the angular impulse, which keeps the expected numbers short. The block is zeroed, so
  // velocities, flags and touching_count start at 0. The fixture keeps ownership of the body it
  // returns.
  kqPhysBody* Body(double mass, uint32_t substance = 1, D3 at = {0, 0, 0}) {
    kqPhysBody* b = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
    bodies_.push_back(b);
    lumps_.emplace_back(new kqLump);
    poses_.emplace_back(new kqM34(Identity(at)));
    memset(lumps_.back().get(), 0, sizeof(kqLump));
    b->lump = lumps_.back().get();
    b->lump->body = b;
    b->mass = (float)mass;
    b->inverse_mass = (float)(1.0 / mass);
    b->moments = F({1, 1, 1});
    b->inverse_moments = F({1, 1, 1});
    b->dyn_matrix = Identity(at);
    b->transform = poses_.back().get();
    b->substance = substance;
    return b;
  }
  kqFatalErrorHandler saved_;
  kqSubstance* saved_table_[KQ_SUBSTANCE_SLOTS];
  kqSubstance subs_[2];
  std::vector<kqPhysBody*> bodies_;
  // Lumps and poses are held by pointer so that a growing vector does not move one that a body
  // already points to.
  std::vector<std::unique_ptr<kqLump>> lumps_;
  std::vector<std::unique_ptr<kqM34>> poses_;
};

// A null b makes a row against the world. The default normal puts the whole impulse in v[1], and
// the response vectors stay zero unless a test sets them, so a row as returned carries no angular
// part.
kqContactRow Row(kqPhysBody* a, kqPhysBody* b, D3 n = {0, 1, 0}) {
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.type = b ? 6 : 1;
  r.bodyA = a;
  r.bodyB = b;
  r.fraction = 0.5f;
  r.normalA = F(Unit(n));
  r.normalB = r.normalA;
  return r;
}

TEST_F(PhysTouchingTest, TheThresholdComesFromTheActionVelocities) {
  kqPhysBody* box = Body(10.0);
  kqContactRow r = Row(box, nullptr);
  ASSERT_EQ(RecordTouchingPair(nullptr, &r, 5.0f), 1);
  ASSERT_EQ(box->touching_count, 1);
  EXPECT_EQ(box->touching_pairs[0].threshold, 0.0f) << "no actions: 0";
  EXPECT_EQ(box->touching_pairs[0].restitution, 0.5f);
  EXPECT_EQ(kqgPairs_pending, 1);
  kqPhysBody* moved = Body(10.0);
  moved->action_dv = F({0, 0.2, 0});
  kqContactRow m = Row(moved, nullptr);
  RecordTouchingPair(nullptr, &m, 5.0f);
  // One body against the world: 1.5 x 10 x 0.2 = 3.
  EXPECT_NEAR(moved->touching_pairs[0].threshold, 1.5f * 10 * 0.2f, 1e-6f);
  // Between bodies: (|dvA| + |dvB|) x 0.5 x (mA + mB) / (mA mB), x 1.5.
  kqPhysBody* a = Body(2.0);
  kqPhysBody* b = Body(4.0);
  // The two velocities are at right angles, so the sum of their lengths, 0.4, differs from the
  // length of their sum, about 0.316. The expected threshold is 1.5 x 0.4 x 0.5 x 6 / 8 = 0.225.
  a->action_dv = F({0.3, 0, 0});
  b->action_dv = F({0, 0, 0.1});
  kqContactRow ab = Row(a, b);
  RecordTouchingPair(b, &ab, 1.0f);
  ASSERT_EQ(a->touching_count, 1) << "the lighter body holds it";
  EXPECT_NEAR(a->touching_pairs[0].threshold, 1.5f * 0.4f * 0.5f * 6.0f / 8.0f, 1e-6f);
  EXPECT_EQ(b->touching_count, 0);
}

TEST_F(PhysTouchingTest, APairWithoutRestitutionIsNotRecordedAndLaterRowsAreNotOffered) {
  kqPhysBody* dull = Body(1.0, 0);
  kqPhysBody* bouncy = Body(1.0, 1);
  std::vector<kqContactRow> rows = {Row(dull, nullptr), Row(dull, nullptr), Row(dull, nullptr),
                                    Row(bouncy, nullptr), Row(bouncy, nullptr)};
  // Different impulses show which rows were counted: the bouncy pair must hold 4 + 5 = 9, where
  // its first row alone would give 4.
  const float x[5] = {1, 2, 3, 4, 5};
  ApplyContactImpulses(rows.data(), x, 5);
  EXPECT_EQ(dull->touching_count, 0);
  EXPECT_EQ(dull->touching_pairs, nullptr);
  ASSERT_EQ(bouncy->touching_count, 1) << "a new pair is offered";
  EXPECT_NEAR(bouncy->touching_pairs[0].current_impulse.v[1], 9.0f, 1e-6f)
      << "every row of the pair is summed";
}

TEST_F(PhysTouchingTest, ARecordNotAboveItsThresholdIsDroppedAtTheFirstLook) {
  kqPhysBody* box = Body(10.0);
  box->action_dv = F({0, 1, 0});  // threshold 15
  kqContactRow r = Row(box, nullptr);
  // The impulse equals the threshold of 1.5 x 10 x 1 = 15. The comparison is strict, so an equal
  // impulse drops the record and takes the pending count back to 0.
  RecordTouchingPair(nullptr, &r, 15.0f);
  ResolveAllTouchingPairs(box);
  EXPECT_EQ(box->touching_count, 0);
  EXPECT_EQ(kqgPairs_pending, 0);
  // Above it: kept for the next look, then a bounce.
  RecordTouchingPair(nullptr, &r, 20.0f);
  // The first look moves the current impulse to the previous one and clears the current. The
  // bounce waits for the second look, so that the impulses of two passes can be combined.
  ResolveAllTouchingPairs(box);
  ASSERT_EQ(box->touching_count, 1);
  EXPECT_EQ(box->touching_pairs[0].previous_impulse.v[1], 20.0f);
  EXPECT_EQ(box->touching_pairs[0].current_impulse.v[1], 0.0f);
  EXPECT_EQ(kqgPairs_pending, 1);
  ResolveAllTouchingPairs(box);
  // f = (20 - 15) / 20; J = 0 + f x 20 = 5; e = 0.5: dv = 2.5 / 10.
  EXPECT_NEAR(box->velocity.v[1], 0.25f, 1e-6f);
  EXPECT_EQ(box->touching_count, 1) << "a bounce keeps the record, emptied";
  EXPECT_EQ(box->touching_pairs[0].previous_impulse.v[1], 0.0f);
}

TEST_F(PhysTouchingTest, TheBounceWeightsTheTwoSumsCrosswise) {
  kqPhysBody* a = Body(2.0);
  a->asleep = 1;
  kqContactRow r = Row(a, nullptr);
  RecordTouchingPair(nullptr, &r, 1.0f);
  // The record is filled by hand, with the previous response on x and the current one on z, so
  // that each axis of omega shows which of the two was scaled by f. The reference is taken after
  // recording because touching_pairs is null until then.
  kqTouchingPair& p = a->touching_pairs[0];
  p.threshold = 1.0f;
  p.previous_impulse = F({0, 4, 0});
  p.current_impulse = F({0, 2, 0});
  p.previous_response_a = F({1, 0, 0});
  p.current_response_a = F({0, 0, 2});
  ResolveTouchingPairs(a);
  // f = 0.75. Linear: 0.5 x (2 + 0.75 x 4) / 2 = 1.25. Angular: 0.5 x 1 = 0.5 about x and 0.5 x
  // 0.75 x 2 = 0.75 about z.
  const double f = (4.0 - 1.0) / 4.0;
  // Linear: current whole + f x previous; angular: f x current + previous.
  EXPECT_NEAR(a->velocity.v[1], 0.5 * (2 + f * 4) / 2.0, 1e-6);
  EXPECT_NEAR(a->body_velocity.v[1], a->velocity.v[1], 1e-6);
  EXPECT_NEAR(a->omega.v[0], 0.5 * 1.0, 1e-6);
  EXPECT_NEAR(a->omega.v[2], 0.5 * f * 2.0, 1e-6);
  EXPECT_EQ(a->asleep, 0) << "a bounce wakes the body";
  EXPECT_EQ(a->resolve_request, 1) << "the tree's joints are solved again";
}

TEST_F(PhysTouchingTest, TheBounceIsCappedAtAHundredTimesTheSmallerMass) {
  kqPhysBody* a = Body(2.0);
  kqPhysBody* b = Body(3.0, 0);
  kqContactRow r = Row(a, b);
  RecordTouchingPair(b, &r, 1.0f);
  ASSERT_EQ(a->touching_count, 1);
  ASSERT_EQ(a->touching_pairs[0].restitution, 0.5f);
  // With a threshold of 0 the whole previous impulse counts, so without the cap the bounce would
  // be 0.5 x (1 + 1000) = 500.5. Capped, a leaves at 50 and b at about -33.3.
  a->touching_pairs[0].previous_impulse = F({0, 1000, 0});
  ResolveTouchingPairs(a);
  // |J'| = restitution x 100 x 2 = 100.
  EXPECT_NEAR(a->velocity.v[1] * a->mass, 100.0f, 1e-3f);
  EXPECT_NEAR(b->velocity.v[1] * b->mass, -100.0f, 1e-3f) << "momentum kept";
}

TEST_F(PhysTouchingTest, OwnersAndTheAddressTie) {
  kqPhysBody* a = Body(2.0);
  kqPhysBody* b = Body(2.0);
  // Equal masses leave no lighter body, so the one at the higher address holds the record. That
  // keeps one owner for the pair whichever body the row names first.
  kqPhysBody* high = a > b ? a : b;
  kqPhysBody* low = a > b ? b : a;
  kqContactRow r = Row(low, high);
  RecordTouchingPair(high, &r, 1.0f);
  EXPECT_EQ(high->touching_count, 1);
  kqContactRow s = Row(high, low);
  RecordTouchingPair(low, &s, 1.0f);
  EXPECT_EQ(high->touching_count, 2) << "either way round";
  EXPECT_EQ(low->touching_count, 0);
  // Substances are stored B's first when B is the owner by mass.
  kqPhysBody* heavy = Body(5.0, 0);
  kqPhysBody* light = Body(1.0, 1);
  // The row names the heavier body first, but the lighter one owns the record. The substances
  // follow the owner, so its 1 comes first, while object_a still follows the row and names the
  // heavy body's lump.
  kqContactRow t = Row(heavy, light);
  RecordTouchingPair(light, &t, 1.0f);
  ASSERT_EQ(light->touching_count, 1);
  EXPECT_EQ(light->touching_pairs[0].substance1, 1u);
  EXPECT_EQ(light->touching_pairs[0].substance2, 0u);
  EXPECT_EQ(light->touching_pairs[0].object_a, heavy->lump);
}

TEST_F(PhysTouchingTest, TheEleventhPairIsNotRecorded) {
  kqPhysBody* light = Body(1.0);
  std::vector<kqPhysBody*> others;
  for (int k = 0; k < 11; k++) {
    others.push_back(Body(10.0));
    kqContactRow r = Row(light, others.back());
    // The answer is 1 for the eleventh pair too, so it does not tell a caller whether the pair was
    // stored. Each other body is heavier, which sends every record to the same owner.
    EXPECT_EQ(RecordTouchingPair(others.back(), &r, 1.0f), 1);
  }
  EXPECT_EQ(light->touching_count, 10);
  for (kqPhysBody* o : others) EXPECT_EQ(o->touching_count, 0);
}

TEST_F(PhysTouchingTest, ASpinLimitRowLeavesOnlyTheLinearBounce) {
  kqPhysBody* a = Body(1.0);
  kqContactRow r = Row(a, nullptr);
  r.responseA = F({0, 0, 3});
  RecordTouchingPair(nullptr, &r, 1.0f);
  ResolveTouchingPairs(a);  // current -> previous
  // The flag is set between the two looks, when the record already holds an angular part. Without
  // it the bounce would also give omega 0.5 x 3 = 1.5 about z.
  a->contact_kinds |= KQ_CONTACT_SPIN_LIMIT;
  ResolveTouchingPairs(a);
  EXPECT_NEAR(a->velocity.v[1], 0.5f, 1e-6f);
  EXPECT_EQ(a->omega.v[2], 0.0f);
}

TEST_F(PhysTouchingTest, ABounceOnlyMovesWhatTheSolveWouldMove) {
  struct Case {
    const char* name;
    uint32_t flags_b, flags2_a, flags2_b;
    bool moves_a, moves_b;
  };
  const Case cases[] = {
      {"both", 0, 0, 0, true, true},
      {"B acts as the world", KQ_BODY_ACTS_AS_WORLD, 0, 0, true, false},
      {"only A yields", 0, KQ_BODY2_YIELDING, 0, true, false},
      {"only B yields", 0, 0, KQ_BODY2_YIELDING, false, true},
  };
  // Bodies are made anew for each case, since velocities and records would carry over. The lighter
  // a holds the record even where only b moves. When just one of the two yields, that one takes
  // the motion and the other stays still.
  for (const Case& c : cases) {
    kqPhysBody* a = Body(1.0);
    kqPhysBody* b = Body(2.0);
    b->flags = c.flags_b;
    a->flags2 = c.flags2_a;
    b->flags2 = c.flags2_b;
    kqContactRow r = Row(a, b);
    RecordTouchingPair(b, &r, 1.0f);
    a->touching_pairs[0].previous_impulse = F({0, 1, 0});
    ResolveTouchingPairs(a);
    EXPECT_EQ(a->velocity.v[1] != 0.0f, c.moves_a) << c.name;
    EXPECT_EQ(b->velocity.v[1] != 0.0f, c.moves_b) << c.name;
  }
}

TEST_F(PhysTouchingTest, MergedChildrenAreCarriedByABounce) {
  kqPhysBody* root = Body(1.0);
  kqPhysBody* child = Body(1.0, 1, {2, 0, 0});
  kqPhysBody* grandchild = Body(1.0, 1, {2, 1, 0});
  kqPhysBody* loose = Body(1.0, 1, {0, 3, 0});
  Attach(root, child);
  Attach(child, grandchild);
  Attach(root, loose);
  child->flags |= KQ_BODY_MERGED;
  grandchild->flags |= KQ_BODY_MERGED;
  // The root carries its own flag beside the ones on its children. The grandchild hangs from a
  // merged child, so the carry has to go down more than one level.
  root->flags |= KQ_BODY_HAS_MERGED;
  kqContactRow r = Row(root, nullptr);
  r.responseA = F({0, 0, 1});
  RecordTouchingPair(nullptr, &r, 2.0f);
  // These four lines do by hand what the first look does, so that a single resolve call bounces.
  // The impulse of 2 at restitution 0.5 gives dv = 1, and the response, scaled by the same 2,
  // gives dw = 1.
  root->touching_pairs[0].previous_impulse = root->touching_pairs[0].current_impulse;
  root->touching_pairs[0].previous_response_a = root->touching_pairs[0].current_response_a;
  root->touching_pairs[0].current_impulse = F({0, 0, 0});
  root->touching_pairs[0].current_response_a = F({0, 0, 0});
  ResolveTouchingPairs(root);
  // Root: dv = (0, 1, 0), dw = (0, 0, 1); a merged point at p moves by dv + dw x p.
  EXPECT_NEAR(root->velocity.v[1], 1.0f, 1e-6f);
  // dw x p is (0, 2, 0) for the child at (2, 0, 0) and (-1, 2, 0) for the grandchild at (2, 1, 0),
  // each added to dv = (0, 1, 0).
  EXPECT_NEAR(child->velocity.v[1], 1.0f + 2.0f, 1e-6f);
  EXPECT_NEAR(grandchild->velocity.v[0], -1.0f, 1e-6f);
  EXPECT_NEAR(grandchild->velocity.v[1], 3.0f, 1e-6f);
  EXPECT_NEAR(grandchild->omega.v[2], 1.0f, 1e-6f);
  EXPECT_EQ(loose->velocity.v[1], 0.0f) << "not merged: not carried";
}

TEST_F(PhysTouchingTest, ALandingBoxBouncesNoFasterThanHalfItsImpactSpeedPlusAStepOfGravity) {
  kqPhysBody* box = Body(10.0);
  const float g = 9.81f, dt = 0.04f, impact = 3.0f;
  box->velocity = box->body_velocity = F({0, -impact, 0});
  kqContactRow r = Row(box, nullptr);
  // Pass 1: the landing impulse stops the box.
  ResolveAllTouchingPairs(box);
  float x = impact * box->mass;
  ApplyContactImpulses(&r, &x, 1);
  EXPECT_NEAR(box->velocity.v[1], 0.0f, 1e-5f);
  // Pass 2: a step of gravity, stopped again; pass 3 starts with the bounce.
  for (int pass = 0; pass < 2; pass++) {
    // The looks come before gravity and the contact, so the landing impulse of 30 is the previous
    // one when the second stop of 3.924 is the current one. The bounce is then 0.5 x 33.924 / 10 =
    // 1.696, and one more step of gravity leaves about 1.304, between the bounds 0.9 and 1.892.
    ResolveAllTouchingPairs(box);
    box->velocity.v[1] -= g * dt;
    box->body_velocity = box->velocity;
    if (box->velocity.v[1] < 0) {
      r.type = 1;
      x = -box->velocity.v[1] * box->mass;
      ApplyContactImpulses(&r, &x, 1);
    }
  }
  const float up = box->velocity.v[1];
  EXPECT_GT(up, 0.3f * impact) << "it bounced";
  EXPECT_LE(up, 0.5f * impact + g * dt + 1e-5f);
}

TEST_F(PhysTouchingTest, ForgettingAnObjectDropsEveryRecordThatNamesIt) {
  kqPhysBody* a = Body(1.0);
  kqPhysBody* b = Body(5.0);
  kqPhysBody* c = Body(1.0);
  a->next = c;  // two roots of a chain
  Attach(c, Body(1.0));
  kqContactRow ab = Row(a, b), aw = Row(a, nullptr), cb = Row(c, b);
  RecordTouchingPair(b, &ab, 1.0f);
  RecordTouchingPair(nullptr, &aw, 1.0f);
  RecordTouchingPair(b, &cb, 1.0f);
  ASSERT_EQ(a->touching_count, 2);
  ASSERT_EQ(c->touching_count, 1);
  // The call starts at the first root and must reach c through next. The record of a against the
  // world does not name b, so it stays.
  kq_TouchingPairs_ForgetObject(a, b->lump);
  EXPECT_EQ(a->touching_count, 1);
  EXPECT_EQ(a->touching_pairs[0].object_b, nullptr);
  EXPECT_EQ(c->touching_count, 0);
  // An object that lost its body drops its records at the next look.
  a->lump->body = nullptr;
  kqgPairs_pending = 1;
  ResolveAllTouchingPairs(a);
  EXPECT_EQ(a->touching_count, 0);
}

TEST_F(PhysTouchingTest, TheTreeWalkIsDepthFirst) {
  kqPhysBody* top = Body(1.0);
  kqPhysBody* c1 = Body(1.0);
  kqPhysBody* g1 = Body(1.0);
  kqPhysBody* c2 = Body(1.0);
  kqPhysBody* beyond = Body(1.0);
  Attach(top, c1);
  Attach(c1, g1);
  Attach(top, c2);
  top->next = beyond;  // the next root is not in the subtree
  std::vector<kqPhysBody*> seen;
  for (kqPhysBody* b = top; b != nullptr; b = kq_PhysBody_NextInTree(b, top)) seen.push_back(b);
  EXPECT_EQ(seen, (std::vector<kqPhysBody*>{top, c1, g1, c2}));
  // A walk of a subtree ends at its top; one whose top is not an ancestor ends at a NULL parent.
  EXPECT_EQ(kq_PhysBody_NextInTree(g1, c1), nullptr);
  // From g1 the walk climbs to c1 and goes on to its sibling c2, because beyond is not met on the
  // way up to stop it.
  EXPECT_EQ(kq_PhysBody_NextInTree(g1, beyond), c2);
  EXPECT_EQ(kq_PhysBody_NextInTree(beyond, c1), nullptr);
  EXPECT_EQ(kq_PhysBody_NextInTree(beyond, beyond), nullptr);
}

}  // namespace

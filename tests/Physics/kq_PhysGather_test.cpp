// Proximity rows, the rows the gathering hands out and the growth of a ring
// while it gathers.
#include "kq_PhysGather.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "kq_DynSubstances.h"
#include "kq_PhysBodies.h"
#include "kq_PhysContactSupport.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_Shapes.h"

namespace {

using physfix::BodySet;
using physfix::Identity;

// Puts a few bodies in a chain and checks what the gathering makes of them: proximity rows, joined
// rings, woken sleepers, extra rows, and friction rows built from contacts already solved. Pass
// sets the round, island and reach globals, so it comes before the bodies, and it must outlive
// them because they point at its shape. Body adds to the chain, which is then sorted by x before
// the gathering runs. The friction row tests use FrictionRounds instead, which puts substance 0
// back at the end. Calls that take the number of rows held answer the new total, so expected
// counts include those rows.
struct Pass {
  kqShape shape;
  Pass() {
    memset(&shape, 0, sizeof shape);
    shape.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_next_island = 1;
    kqgPhys_max_reach = kqgPhys_min_reach = 0.0f;
    kqgPhys_wake_depth = 0;
  }
  // A prepared awake body at x with a proximity radius, in the chain.
  kqPhysBody* Body(BodySet& set, double x, float radius, kqPhysBody** head) {
    kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({x, 0, 0}));
    b->shape = &shape;
    b->proximity_radius = radius;
    ComputeBodyBoxes(b, b, NULL);
    // Each new body goes in at the head, so the chain runs in reverse order of creation until
    // SortBodyListByX puts it in order. Both links are set, as the chain is doubly linked.
    b->next = *head;
    if (*head) (*head)->prev = b;
    *head = b;
    return b;
  }
};

TEST(PhysGather, ProximityRows) {
  Pass pass;
  BodySet set;
  kqPhysBody* head = NULL;
  kqPhysBody* c = pass.Body(set, 0.8, 0.5f, &head);
  kqPhysBody* a = pass.Body(set, 0.0, 0.5f, &head);
  kqPhysBody* distant = pass.Body(set, 3.0, 0.5f, &head);
  (void)distant;
  SortBodyListByX(&head);
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  kqPhysBody* list = NULL;
  FindCandidates(a, head, &list);
  // The centres of a and c lie 0.8 apart, within the 0.5 + 0.5 of their radii, which gives the one
  // row. The body at 3.0 is out of reach.
  ASSERT_EQ(1, AddProximityRows(a, list, rows.data(), 0, NULL));
  const kqContactRow& r = rows[0];
  EXPECT_EQ((uint32_t)KQ_ROW_VERTEX_FACE, r.type);
  EXPECT_EQ(a, r.bodyA);
  EXPECT_EQ(c, r.bodyB);
  EXPECT_EQ(0.0f, r.fraction);
  EXPECT_FLOAT_EQ(-1.0f, r.normalA.v[0]) << "from C's centre to A's";
  EXPECT_EQ(0.0f, r.pointA.v[0]);
  EXPECT_EQ(KQ_CONTACT_PROXIMITY, a->contact_kinds);
  EXPECT_EQ(KQ_CONTACT_PROXIMITY, c->contact_kinds);
  EXPECT_EQ(c, a->ring_next) << "joined into one ring";
  EXPECT_NE(0, a->island);
  // Separating faster than 0.25 m/s: no row.
  c->velocity = kqV3{{0.3f, 0, 0}};
  // a is at rest and c moves away along +x at 0.3 m/s, so the pair separates too fast. The
  // velocity is then cleared, so that the next refusal is due to the full buffer alone.
  EXPECT_EQ(0, AddProximityRows(a, list, rows.data(), 0, NULL));
  c->velocity = kqV3{{0, 0, 0}};
  // A full buffer takes no 61st row.
  EXPECT_EQ(60, AddProximityRows(a, list, rows.data(), 60, NULL));
  CaptureFatal fatal;
  // A count of 60 is a full buffer and no error, but 61 cannot be a valid count: it is handed back
  // unchanged with one failed check.
  EXPECT_EQ(61, AddProximityRows(a, list, rows.data(), 61, NULL));
  EXPECT_EQ(1, g_fatal.count);
}

TEST(PhysGather, ProximityDirectionWithCoincidentCentres) {
  // (start offset of C, trial offset of C) -> A's normal.
  struct Case {
    // The direction comes from the start centres where they differ, else from the trial centres,
    // else it is straight up. With c at 0 and then 0.5 the normal of a is (-1, 0, 0); with both
    // offsets 0 there is no direction to take and (0, 1, 0) stands in.
    float start_dx, trial_dx;
    kqV3 normal;
  } const cases[] = {{0.0f, 0.5f, {{-1, 0, 0}}}, {0.0f, 0.0f, {{0, 1, 0}}}};
  for (const Case& k : cases) {
    Pass pass;
    BodySet set;
    kqPhysBody* head = NULL;
    kqPhysBody* c = pass.Body(set, k.start_dx, 1.0f, &head);
    kqPhysBody* a = pass.Body(set, 0.0, 1.0f, &head);
    // Row 3 of the matrix is the translation. Writing it here moves the trial pose only, and the
    // start pose stays at start_dx.
    c->transform->row[3].v[0] = k.trial_dx;
    SortBodyListByX(&head);
    std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
    // The candidate list is made by hand, without FindCandidates. It is linked through
    // pending_next, so the null below ends it after c.
    kqPhysBody* list = c;
    c->pending_next = NULL;
    ASSERT_EQ(1, AddProximityRows(a, list, rows.data(), 0, NULL));
    for (int i = 0; i < 3; i++) {
      EXPECT_FLOAT_EQ(k.normal.v[i], rows[0].normalA.v[i]);
      // Normalising a vector of zero length would divide by 0 and give NaN, which this catches.
      EXPECT_TRUE(isfinite(rows[0].normalB.v[i]));
    }
  }
}

TEST(PhysGather, ASleeperReachedByTheRingIsWokenAndJoined) {
  Pass pass;
  BodySet set;
  kqPhysBody* head = NULL;
  kqPhysBody* c = pass.Body(set, 0.8, 0.5f, &head);
  kqPhysBody* a = pass.Body(set, 0.0, 0.5f, &head);
  c->asleep = 1;
  SortBodyListByX(&head);
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  // The sleeper has no callback that could refuse, so the proximity row is kept and c is woken and
  // joined to the ring of a in the same call.
  EXPECT_EQ(1, GatherObjectContacts(a, 0, head, rows.data(), NULL));
  EXPECT_EQ(0, c->asleep);
  EXPECT_EQ(c, a->ring_next);
  // 56 rows held: no body contacts.
  EXPECT_EQ(56, GatherObjectContacts(a, 56, head, rows.data(), NULL));
}

int g_extra_calls = 0;
int32_t g_extra_answer = 0;
// Writes no rows and just claims a number of them, so the tests can see what the caller does with
// an answer that is too large or negative.
int32_t ExtraRows(kqLump*, kqContactRow*) {
  g_extra_calls++;
  return g_extra_answer;
}

TEST(PhysGather, BodiesJoinedWhileGatheringGetTheirWorldContactsInTheRound) {
  Pass pass;
  BodySet set;
  kqPhysBody* head = NULL;
  kqPhysBody* c = pass.Body(set, 0.8, 0.5f, &head);
  kqPhysBody* a = pass.Body(set, 0.0, 0.5f, &head);
  c->extra_rows_callback = ExtraRows;
  // c's own stamps would skip its world turn; a's call for the pair test.
  a->changed_round = 2;
  c->checked_round = 1;
  SortBodyListByX(&head);
  g_extra_calls = 0;
  g_extra_answer = 0;
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  // The callback sits on c alone, and c enters the ring only during this call. One call of it
  // therefore proves that a body joined midway still gets its world turn in the same round; the
  // one row is the proximity row.
  EXPECT_EQ(1, GatherRingContacts(&head, a, rows.data(), NULL));
  EXPECT_EQ(1, g_extra_calls);
}

TEST(PhysGather, ExtraRowsAreClampedToTheBuffer) {
  Pass pass;
  BodySet set;
  kqPhysBody* head = NULL;
  kqPhysBody* a = pass.Body(set, 0.0, 0.0f, &head);
  a->extra_rows_callback = ExtraRows;
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  // (rows held, answer) -> count.
  struct Case {
    // The answer is cut to the space left and a negative one adds nothing: 0 + 70 gives 60, 10 + 3
    // gives 13, 10 - 5 stays at 10, and a full 60 stays at 60.
    int held, answer, count;
  } const cases[] = {{0, 70, 60}, {10, 3, 13}, {10, -5, 10}, {60, 1, 60}};
  for (const Case& k : cases) {
    g_extra_answer = k.answer;
    EXPECT_EQ(k.count, GatherWorldContacts(a, rows.data(), k.held, NULL)) << k.answer;
  }
  CaptureFatal fatal;
  EXPECT_EQ(70, GatherWorldContacts(a, rows.data(), 70, NULL));
  EXPECT_EQ(1, g_fatal.count);
}

TEST(PhysGather, FrictionBudgets) {
  // Two joint unknowns, then four rows: friction with budget 3 and impulse
  // 4 (ratio 0.75), friction with budget 1 and impulse 2 (0.5, the winner),
  // a contact row, and a world friction row with impulse 0.
  std::vector<kqContactRow> rows(4);
  for (kqContactRow& r : rows) memset(&r, 0, sizeof r);
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  for (int i = 0; i < 4; i++) rows[i].bodyA = a;
  // Row 3 keeps a null bodyB, which makes it a world row with its budget in pointB.v[0]; the pair
  // rows use feature.budget.
  rows[0].bodyB = rows[1].bodyB = rows[2].bodyB = b;
  rows[0].type = rows[1].type = rows[3].type = KQ_ROW_CORE;
  rows[2].type = KQ_ROW_VERTEX_FACE;
  rows[0].feature.budget = 3.0f;
  rows[1].feature.budget = 1.0f;
  rows[3].pointB.v[0] = 0.5f;
  kqContactRow* ptrs[] = {&rows[0], &rows[1], &rows[2], &rows[3]};
  float solution[] = {10.0f, -2.0f, 4.0f, 2.0f, 6.0f, 0.0f};
  // The smallest ratio of budget to impulse scales the whole solution, joint unknowns and contact
  // row included. Row i has its impulse at index 2 + i, so the ratios are 3 / 4 and 1 / 2, and 0.5
  // wins.
  EXPECT_EQ(1, ClampFrictionBudgets(ptrs, 4, 2, solution));
  const float expected[] = {5.0f, -1.0f, 2.0f, 1.0f, 3.0f, 0.0f};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(expected[i], solution[i]) << i;
  // The budget pays for the impulse after scaling: 4 becomes 2, which leaves 3 - 2 = 1. For the
  // winner 1 - 1 leaves 0.
  EXPECT_FLOAT_EQ(3.0f - 4.0f + 0.5f * 4.0f, rows[0].feature.budget);
  EXPECT_EQ(0.0f, rows[1].feature.budget) << "the winner's budget";
  EXPECT_FLOAT_EQ(0.5f, rows[3].pointB.v[0]) << "no impulse: left alone";
  // Within every budget: 0, the budgets reduced.
  float within[] = {1.0f, 1.0f, 0.0f, 0.0f};
  rows[0].feature.budget = 3.0f;
  rows[1].feature.budget = 3.0f;
  // Without joint unknowns row i reads index i. Impulses of 1 against budgets of 3 need no
  // scaling, yet they are still paid for.
  EXPECT_EQ(0, ClampFrictionBudgets(ptrs, 2, 0, within));
  EXPECT_FLOAT_EQ(2.0f, rows[0].feature.budget);
  // No friction row: nothing found.
  kqContactRow* contact[] = {&rows[2]};
  float one[] = {5.0f};
  EXPECT_EQ(0, ClampFrictionBudgets(contact, 1, 0, one));
  EXPECT_EQ(5.0f, one[0]);
}

// The friction-round setting and substance 0 for one test; both go back.
struct FrictionRounds {
  kqSubstance substance = {};
  // Member initialisers run before the constructor body, so this holds the earlier entry. The
  // destructor must put it back, or the global table would point at a substance that is gone.
  kqSubstance* saved_substance = kqgSubstances[0];
  explicit FrictionRounds(int rounds) {
    substance.static_friction = 0.8f;
    substance.sliding_friction = 0.5f;
    kqgSubstances[0] = &substance;
    kqgPhys_friction_rounds = rounds;
    // Differs from kqgPhys_next_island, which makes the next call start a new count of friction
    // rounds.
    kqgPhys_friction_island = 0;
    kqgPhys_next_island = 1;
  }
  ~FrictionRounds() {
    kqgSubstances[0] = saved_substance;
    kqgPhys_friction_rounds = 0;
  }
};

// A solved contact of A on the world: A's bottom point, pushed up, with
// impulse 2 and A's contact velocity in pointB.
kqContactRow WorldContact(kqPhysBody* a) {
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.bodyA = a;
  r.type = KQ_ROW_WORLD_POINT_FACE;
  r.value = 2.0f;
  r.pointA = kqV3{{0, -0.5f, 0}};
  r.normalA = kqV3{{0, 1, 0}};
  r.pointB = kqV3{{1, 0, 0}};
  return r;
}

TEST(PhysGather, NoFrictionRowsWhileTheSettingIsZero) {
  BodySet set;
  kqPhysBody* a = set.Add();
  a->body_velocity = kqV3{{1, 0, 0}};
  std::vector<kqContactRow> previous(1, WorldContact(a));
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  // Filled with -1 so that a write to rhs shows even when the row count is right.
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS, -1.0f);
  FrictionRounds none(0);
  EXPECT_EQ(3, AddFrictionRows(rows.data(), 3, rhs.data(), previous.data(), 1));
  EXPECT_EQ(-1.0f, rhs[3]);
  // Solved rows of the pass: none is a friction row, so no budget holds.
  kqContactRow* solved[] = {&previous[0]};
  float impulse[] = {2.0f};
  EXPECT_EQ(0, ClampFrictionBudgets(solved, 1, 0, impulse));
  EXPECT_EQ(2.0f, impulse[0]);
}

TEST(PhysGather, WorldFrictionRows) {
  // (change to the contact or its body) -> a row, its budget.
  struct Case {
    const char* name;
    // Applied to a good contact with impulse 2 and slip 1 m/s, so each case breaks one condition.
    // Stopping that slip takes 1 / 1.25 = 0.8, for 1 kg, unit moments and an arm of 0.5. Sliding
    // friction gives 0.5 * 2 = 1, which is enough; with impulse 0.1 it gives 0.05, and no row
    // comes.
    void (*change)(kqContactRow*);
    bool row;
    float budget;
  } const cases[] = {
      {"sliding: dynamic friction", [](kqContactRow*) {}, true, 0.5f * 2.0f},
      {"slow along the slip: static friction",
       [](kqContactRow* r) {
         r->pointB = kqV3{{0.1f, 0, 0}};
       },
       true, 0.8f * 2.0f},
      {"no slip",
       [](kqContactRow* r) {
         r->bodyA->body_velocity = kqV3{{0, 0.3f, 0}};
       },
       false, 0},
      {"moving too fast to rest", [](kqContactRow* r) { r->bodyA->rest_speed2 = 1.5f; }, false, 0},
      {"impulse too small to stop the slip", [](kqContactRow* r) { r->value = 0.1f; }, false, 0},
      {"a joint row", [](kqContactRow* r) { r->type = KQ_ROW_LINEAR; }, false, 0},
      {"a limit row", [](kqContactRow* r) { r->type = KQ_ROW_ANGULAR; }, false, 0},
      {"a fixed-speed row", [](kqContactRow* r) { r->type = KQ_ROW_FIXED_SPEED; }, false, 0},
      {"a friction row", [](kqContactRow* r) { r->type = KQ_ROW_CORE; }, false, 0},
      {"not carried", [](kqContactRow* r) { r->type |= KQ_ROW_BIT_FINISHED; }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the count of rounds starts again and every case is in its first
    // friction round.
    FrictionRounds rounds(1);
    BodySet set;
    kqPhysBody* a = set.Add();
    a->body_velocity = kqV3{{1, 0, 0}};
    a->rest_speed2 = 1.0f;
    kqFace face = {};
    kqContactRow previous = WorldContact(a);
    previous.feature.face = &face;
    c.change(&previous);
    std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
    std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS, -1.0f);
    const int n = AddFrictionRows(rows.data(), 2, rhs.data(), &previous, 1);
    ASSERT_EQ(c.row ? 3 : 2, n);
    if (!c.row) continue;
    const kqContactRow& r = rows[2];
    EXPECT_EQ((uint32_t)KQ_ROW_CORE, r.type);
    EXPECT_EQ(1.0f, r.fraction);
    EXPECT_EQ(a, r.bodyA);
    EXPECT_EQ(NULL, r.bodyB);
    EXPECT_EQ(&face, r.feature.face);
    EXPECT_EQ(-0.5f, r.pointA.v[1]);
    EXPECT_FLOAT_EQ(-1.0f, r.normalA.v[0]) << "against the slip";
    EXPECT_FLOAT_EQ(1.0f, rhs[2]) << "the slip speed";
    // A world row keeps the face in feature, so its budget goes into pointB.v[0] instead of
    // feature.budget.
    EXPECT_FLOAT_EQ(c.budget, r.pointB.v[0]);
  }
}

TEST(PhysGather, BodyPairFrictionRows) {
  // A slides at 0.5 m/s over B along x; both 1 kg with unit moments, so
  // the response along the slip is 1.25 on each side and 0.2 stops it.
  struct Case {
    const char* name;
    // The two responses add up to 2.5, so stopping a slip of 0.5 takes 0.2, within the friction of
    // 0.5 * 1. A slip of 2 takes 0.8 and gets no row.
    float impulse, slip;
    bool row;
  } const cases[] = {
      {"a row", 1.0f, 0.5f, true},
      {"impulse below 0.04 of the lighter mass", 0.03f, 0.5f, false},
      {"slip below 0.001", 1.0f, 0.0005f, false},
      {"stopping takes more than the friction", 1.0f, 2.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrictionRounds rounds(1);
    BodySet set;
    kqPhysBody* a = set.Add();
    kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({0, -1, 0}));
    a->body_velocity = kqV3{{c.slip, 0, 0}};
    kqContactRow previous;
    memset(&previous, 0, sizeof previous);
    previous.bodyA = a;
    previous.bodyB = b;
    previous.type = KQ_ROW_VERTEX_FACE;
    previous.value = c.impulse;
    previous.pointA = kqV3{{0, -0.5f, 0}};
    previous.pointB = kqV3{{0, 0.5f, 0}};
    previous.normalA = previous.normalB = kqV3{{0, 1, 0}};
    // Older friction rows at the same point: along the slip, and across it.
    std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
    // The new row will point along (-1, 0, 0). The first older row has cosine 0.8 to it and is
    // marked finished; the second has cosine 0 and stays. When no new row is made, neither is
    // touched.
    for (int i = 0; i < 2; i++) {
      rows[i] = previous;
      rows[i].type = KQ_ROW_CORE;
      rows[i].normalA = i == 0 ? kqV3{{-0.8f, 0, 0.6f}} : kqV3{{0, 0, 1}};
    }
    std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS, -1.0f);
    const int n = AddFrictionRows(rows.data(), 2, rhs.data(), &previous, 1);
    ASSERT_EQ(c.row ? 3 : 2, n);
    EXPECT_EQ(c.row, (rows[0].type & KQ_ROW_BIT_FINISHED) != 0) << "the like older row dropped";
    EXPECT_EQ((uint32_t)KQ_ROW_CORE, rows[1].type);
    if (!c.row) continue;
    const kqContactRow& r = rows[2];
    EXPECT_EQ((uint32_t)KQ_ROW_CORE, r.type);
    EXPECT_EQ(1.0f, r.fraction);
    EXPECT_EQ(a, r.bodyA);
    EXPECT_EQ(b, r.bodyB);
    EXPECT_EQ(0.5f, r.pointB.v[1]);
    EXPECT_FLOAT_EQ(-1.0f, r.normalA.v[0]);
    EXPECT_FLOAT_EQ(-1.0f, r.normalB.v[0]);
    EXPECT_FLOAT_EQ(0.5f, rhs[2]);
    EXPECT_FLOAT_EQ(0.5f * c.impulse, r.feature.budget);
  }
}

TEST(PhysGather, FrictionRowsOnlyInTheFirstRoundsOfARoot) {
  FrictionRounds rounds(2);
  BodySet set;
  kqPhysBody* a = set.Add();
  a->body_velocity = kqV3{{1, 0, 0}};
  std::vector<kqContactRow> previous(3, WorldContact(a));
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS);
  // Two rounds are allowed, so two calls add their 3 rows and the third adds none. The same root
  // goes on counting until kqgPhys_next_island changes.
  EXPECT_EQ(3, AddFrictionRows(rows.data(), 0, rhs.data(), previous.data(), 3));
  EXPECT_EQ(3, AddFrictionRows(rows.data(), 0, rhs.data(), previous.data(), 3));
  EXPECT_EQ(0, AddFrictionRows(rows.data(), 0, rhs.data(), previous.data(), 3)) << "third round";
  // A new island handed out: the count starts again.
  kqgPhys_next_island = 2;
  EXPECT_EQ(3, AddFrictionRows(rows.data(), 0, rhs.data(), previous.data(), 3));
  // The buffer never takes a 61st row.
  kqgPhys_friction_island = 0;
  EXPECT_EQ(60, AddFrictionRows(rows.data(), 58, rhs.data(), previous.data(), 3));
  CaptureFatal fatal;
  EXPECT_EQ(61, AddFrictionRows(rows.data(), 61, rhs.data(), previous.data(), 3));
  // The count of 61 must be refused before a row is read, as previous holds only 3. Together with
  // the call above this makes the 2 failed checks.
  EXPECT_EQ(0, AddFrictionRows(rows.data(), 0, rhs.data(), previous.data(), 61));
  EXPECT_EQ(2, g_fatal.count);
}

}  // namespace

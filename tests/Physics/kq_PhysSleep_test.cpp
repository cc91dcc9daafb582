// Rest, sleep, waking, bodies added during a pass, the collision callback
// of placed bodies, the cache chain and the busy test.
#include "kq_PhysSleep.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kq_PhysBodies.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"

namespace {

using physfix::BodySet;
using physfix::Identity;

struct Cube {
  kqShape shape;
  Cube() {
    // Everything but the bounds is zero, so the tests work with a unit cube known only by its box.
    memset(&shape, 0, sizeof shape);
    shape.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
  }
};

// A body at rest on the world, alone in its ring.
kqPhysBody* Resting(BodySet& set, const Cube& cube) {
  kqPhysBody* b = set.Add();
  // The body keeps a pointer to the caller's shape, so the Cube has to outlive the use of the
  // body; the tests declare it before the BodySet.
  b->shape = const_cast<kqShape*>(&cube.shape);
  b->contact_kinds = KQ_CONTACT_WORLD;
  return b;
}

TEST(PhysSleep, RestCountdown) {
  Cube cube;
  // Per pass of the rest test: the answer and rest_count after it.
  struct Case {
    const char* name;
    uint32_t flags, flags2;
    uint8_t kinds;
    kqV3 velocity, action_dw, omega;
    std::vector<int> ready;  // answer of each pass
    std::vector<int> count;  // rest_count after each pass
  } const cases[] = {
      {"world contact counts 5, 4, rests",
       0,
       0,
       KQ_CONTACT_WORLD,
       {},
       {},
       {},
       {0, 0, 1, 1},
       {5, 4, 4, 4}},
      {"no world contact rests at once", 0, 0, KQ_CONTACT_BODY, {}, {}, {}, {1}, {0}},
      {"no countdown with flags2 0x4",
       0,
       KQ_BODY2_NO_REST_COUNTDOWN,
       KQ_CONTACT_WORLD,
       {},
       {},
       {},
       {1},
       {0}},
      {"never rests",
       KQ_BODY_NEVER_RESTS,
       0,
       KQ_CONTACT_WORLD,
       {},
       {},
       {},
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"forced asleep", KQ_BODY_FORCED_ASLEEP, 0, KQ_CONTACT_WORLD, {{1, 0, 0}}, {}, {}, {1}, {0}},
      {"moving", 0, 0, KQ_CONTACT_WORLD, {{1, 0, 0}}, {}, {}, {0, 0}, {0, 0}},
      {"speed not finite", 0, 0, KQ_CONTACT_BODY, {{NAN, 0, 0}}, {}, {}, {0}, {0}},
      {"follows its action's spin",
       0,
       0,
       KQ_CONTACT_BODY,
       {},
       {{0, 0, 1}},
       {{0, 0, 0.05f}},
       {0, 0},
       {0, 0}},
  };
  // Each case starts with a new body, while the passes within a case share it, because the
  // countdown lives in rest_count between calls. In the first case pass one sets 5, pass two
  // lowers it to 4, and pass three answers 1 and leaves the 4 in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodySet set;
    kqPhysBody* b = Resting(set, cube);
    b->flags = c.flags;
    b->flags2 = c.flags2;
    b->contact_kinds = c.kinds;
    b->velocity = c.velocity;
    b->action_dw = c.action_dw;
    b->omega = c.omega;
    // The loop runs over ready and indexes count with the same number, so both lists of a case
    // need the same length.
    for (size_t pass = 0; pass < c.ready.size(); pass++) {
      EXPECT_EQ(c.ready[pass], RestTest(b)) << "pass " << pass;
      EXPECT_EQ(c.count[pass], b->rest_count) << "pass " << pass;
    }
  }
}

TEST(PhysSleep, RestCountdownRestartsWhenTheContactsChange) {
  Cube cube;
  BodySet set;
  kqPhysBody* b = Resting(set, cube);
  EXPECT_EQ(0, RestTest(b));
  EXPECT_EQ(0, RestTest(b));
  EXPECT_EQ(4, b->rest_count);
  // Without this change the third pass would answer 1, as in the table of the test above. The new
  // kinds cost one more pass with answer 0 before the body is ready.
  b->contact_kinds = KQ_CONTACT_WORLD | KQ_CONTACT_BODY;
  EXPECT_EQ(0, RestTest(b)) << "the kinds changed: a new countdown";
  EXPECT_EQ(1, RestTest(b));
  // A moving body with other kinds loses its countdown.
  b->velocity = kqV3{{2, 0, 0}};
  b->rest_count = 3;
  b->contact_kinds = KQ_CONTACT_WORLD;
  EXPECT_EQ(0, RestTest(b));
  EXPECT_EQ(0, b->rest_count);
  EXPECT_EQ(0, b->rest_state);
  // The speed is stored squared: a velocity of 2 along x gives 4.
  EXPECT_FLOAT_EQ(4.0f, b->rest_speed2);
}

TEST(PhysSleep, RestTestEndsThePass) {
  Cube cube;
  BodySet set;
  // (flags before, placement) -> asleep after and the overlap-only bit.
  struct Case {
    uint32_t flags;
    uint32_t placement;
    int asleep;
    bool overlap_only;
  } const cases[] = {{KQ_BODY_SLEEP_AFTER_PLACEMENT, KQ_BODY_PLACED, 1, false},
                     {0, KQ_BODY_PLACED, 0, false},
                     {KQ_BODY_OVERLAP_FOUND, 0, 0, true},
                     {KQ_BODY_OVERLAP_ONLY, 0, 0, false}};
  // Serves only as an address that is not null, so the check for NULL after the rest test proves
  // that the pointer was cleared.
  kqJointSystem system = {};
  for (const Case& c : cases) {
    kqPhysBody* b = Resting(set, cube);
    b->flags = c.flags;
    b->placement = c.placement;
    b->joint_system = &system;
    b->pair = KQ_PAIR_REQUESTED;
    // The centre of mass lies off the origin so that the new pose shows in world_com: a quarter
    // turn about z takes {0.5, 0, 0} to {0, 0.5, 0}, and the position {1, 2, 3} makes it {1, 2.5,
    // 3}.
    b->com = kqV3{{0.5f, 0, 0}};
    *b->transform = physfix::Pose({0, 0, 1}, 90, {1, 2, 3});
    RestTest(b);
    EXPECT_EQ(c.asleep, b->asleep);
    EXPECT_EQ(0u, b->placement);
    // The bit is worked out anew each time: an overlap found in this pass sets it, and a body that
    // had the bit but found no overlap loses it.
    EXPECT_EQ(c.overlap_only, (b->flags & KQ_BODY_OVERLAP_ONLY) != 0);
    EXPECT_EQ(NULL, b->joint_system);
    EXPECT_EQ(NULL, b->pair);
    EXPECT_EQ(0, memcmp(&b->dyn_matrix, b->transform, sizeof(kqM34))) << "trial pose kept";
    EXPECT_NEAR(1.0f, b->world_com.v[0], 1e-6);
    EXPECT_NEAR(2.5f, b->world_com.v[1], 1e-6);
  }
  // The touching pairs are forgotten when the velocity change is the action's.
  kqPhysBody* t = Resting(set, cube);
  t->touching_count = 3;
  t->action_dv = kqV3{{0, -1, 0}};
  t->velocity_at_start = kqV3{{0, -1, 0}};  // the step undid the action's change
  RestTest(t);
  EXPECT_EQ(0, t->touching_count);
  // The call before cleared the count, so it is set again. Now the velocity did not change during
  // the step while the action's change is still -1 along y; the two do not match and the pairs are
  // kept.
  t->touching_count = 3;
  t->velocity = kqV3{{0, 0, 0}};
  t->velocity_at_start = kqV3{{0, 0, 0}};
  RestTest(t);
  EXPECT_EQ(3, t->touching_count);
}

TEST(PhysSleep, SleepingTreeIsReadyExactlyWhenItsChildrenAre) {
  Cube cube;
  BodySet set;
  kqPhysBody* top = Resting(set, cube);
  kqPhysBody* child = Resting(set, cube);
  physfix::Attach(top, child);
  top->asleep = child->asleep = 1;
  EXPECT_EQ(1, RestTest(top));
  // Bit 0x2 of rest_state is the ready mark that SleepRestingRings needs from each body of a ring.
  EXPECT_TRUE(top->rest_state & 0x2);
  // The child is awake and moving: the tree is not ready.
  top->asleep = 1;
  child->asleep = 0;
  child->velocity = kqV3{{3, 0, 0}};
  EXPECT_EQ(0, RestTest(top));
  EXPECT_FALSE(top->rest_state & 0x2);
  // No body counts as ready, so an absent one does not hold anything awake.
  EXPECT_EQ(1, RestTest(NULL));
}

TEST(PhysSleep, WholeRingsSleepOrNone) {
  Cube cube;
  BodySet set;
  kqPhysBody* a = Resting(set, cube);
  kqPhysBody* b = Resting(set, cube);
  kqPhysBody* c = Resting(set, cube);
  kqPhysBody* child = set.Add();
  physfix::Attach(b, child);
  a->next = b;
  b->next = c;
  // Two links are at work here: next strings all three bodies into the list that is walked, while
  // ring_next joins only a and b. The child is in neither and is reached through its parent b.
  a->ring_next = b, b->ring_next = a;
  a->rest_state = b->rest_state = 3;
  c->rest_state = 1;  // alone and not ready
  // Too small to matter for the outcome, but not zero, so the checks below can tell that falling
  // asleep clears the velocity, for the child as well.
  a->velocity = b->velocity = child->velocity = kqV3{{0.1f, 0, 0}};
  SleepRestingRings(a);
  EXPECT_EQ(1, a->asleep);
  EXPECT_EQ(1, b->asleep);
  EXPECT_EQ(1, child->asleep);
  EXPECT_EQ(0, c->asleep);
  EXPECT_EQ(0.0f, a->velocity.v[0]);
  EXPECT_EQ(0.0f, child->velocity.v[0]);
  // One body of the ring not ready keeps the ring awake.
  a->asleep = b->asleep = 0;
  a->rest_state = 3;
  b->rest_state = 1;
  SleepRestingRings(a);
  EXPECT_EQ(0, a->asleep);
  EXPECT_EQ(0, b->asleep);
}

// ---- Waking ------------------------------------------------------------------------------

struct WakeState {
  // The wake code keeps its state in globals, so each test starts from no running wake, an empty
  // queue, no pass and no current root. The loop ends because leaving the queue moves its head on
  // to the next body.
  WakeState() {
    kqgPhys_wake_depth = 0;
    while (kqgPhys_wake_queue) kq_Phys_LeaveWakeQueue(kqgPhys_wake_queue);
    kqgPhys_in_pass = 0;
    kqgPhys_current_root = NULL;
  }
  ~WakeState() {
    while (kqgPhys_wake_queue) kq_Phys_LeaveWakeQueue(kqgPhys_wake_queue);
    kqgPhys_wake_depth = 0;
    // AddBodyDuringAPass leaves this at 1, which would otherwise carry over into later tests.
    kqgPhys_in_pass = 0;
  }
};

kqPhysBody* Sleeper(BodySet& set, float x, float y) {
  kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({x, y, 0}));
  b->asleep = 1;
  // The box is written by hand around the position, half a unit each way, because waking compares
  // boxes. A sleeper at y = 1.005 has its lower side at 0.505, which is 0.005 above the upper side
  // of one at y = 0.
  b->box = kqBBox{{{x - 0.5f, y - 0.5f, -0.5f}}, {{x + 0.5f, y + 0.5f, 0.5f}}};
  return b;
}

TEST(PhysSleep, WakeReachesTheHierarchyAndTouchingSleepers) {
  WakeState state;
  BodySet set;
  kqPhysBody* top = Sleeper(set, 0, 0);
  kqPhysBody* child = set.Add();
  child->asleep = 1;
  kqPhysJoint joint = {};
  child->parent_joint = &joint;
  physfix::Attach(top, child);
  // Above the top: 0.005 above its box wakes, 0.02 above does not.
  kqPhysBody* close = Sleeper(set, 0, 1.005f);
  kqPhysBody* distant = Sleeper(set, 0, 1.02f);
  kqPhysBody* aside = Sleeper(set, 3, 0);  // no contact with anything woken
  // Sleepers are searched along next from the head given as the second argument, so only bodies
  // linked here can be woken by touch. The distant one is left out and gets a list of its own with
  // top2.
  top->next = close;
  close->next = aside;
  kq_Phys_WakeBody(child, top);
  EXPECT_EQ(0, top->asleep) << "the top of the jointed chain";
  EXPECT_EQ(0, child->asleep);
  EXPECT_EQ(0, close->asleep);
  EXPECT_EQ(1, aside->asleep);
  kqPhysBody* top2 = Sleeper(set, 0, 0);
  top2->next = distant;
  kq_Phys_WakeBody(top2, top2);
  EXPECT_EQ(0, top2->asleep);
  EXPECT_EQ(1, distant->asleep);
  // The marks a wake sets while it runs must be gone afterwards: a body left busy would refuse the
  // next wake, and a depth above zero would queue it.
  EXPECT_EQ(0, top->busy);
  EXPECT_EQ(0, kqgPhys_wake_depth);

  // Infinite mass and inertia, and a busy top, stay asleep.
  kqPhysBody* fixed = Sleeper(set, 0, 0);
  fixed->flags = KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA;
  kq_Phys_WakeBody(fixed, fixed);
  EXPECT_EQ(1, fixed->asleep);
  kqPhysBody* busy = Sleeper(set, 0, 0);
  busy->busy = 1;
  kq_Phys_WakeBody(busy, busy);
  EXPECT_EQ(1, busy->asleep);
  // A null body is accepted and ignored.
  kq_Phys_WakeBody(NULL, top);
}

TEST(PhysSleep, APileOfSleepersWakesWithoutDeepRecursion) {
  WakeState state;
  BodySet set;
  std::vector<kqPhysBody*> pile;
  // At a spacing of 1 each box ends where the next begins, so every sleeper touches its neighbour
  // and the wake has to travel through all 2000. One nested call for each body would make the
  // stack grow with the pile.
  for (int i = 0; i < 2000; i++) pile.push_back(Sleeper(set, 0, (float)i));
  for (size_t i = 0; i + 1 < pile.size(); i++) pile[i]->next = pile[i + 1];
  kq_Phys_WakeBody(pile[0], pile[0]);
  int awake = 0;
  for (kqPhysBody* b : pile) awake += b->asleep == 0;
  EXPECT_EQ(2000, awake);
}

TEST(PhysSleep, WakeQueue) {
  WakeState state;
  BodySet set;
  kqPhysBody* a = Sleeper(set, 0, 0);
  kqPhysBody* b = Sleeper(set, 10, 0);
  kqPhysBody* c = Sleeper(set, 20, 0);
  // Asked while a wake runs: queued once, in order.
  kqgPhys_wake_depth = 1;
  kq_Phys_WakeBody(a, NULL);
  kq_Phys_WakeBody(b, NULL);
  kq_Phys_WakeBody(a, NULL);
  kq_Phys_WakeBody(c, NULL);
  EXPECT_EQ(a, kqgPhys_wake_queue);
  EXPECT_EQ(b, a->active_next);
  EXPECT_EQ(c, b->active_next);
  EXPECT_EQ(NULL, c->active_next);
  // A body that leaves the physics leaves the queue.
  kq_Phys_LeaveWakeQueue(b);
  EXPECT_EQ(c, a->active_next);
  EXPECT_EQ(NULL, b->active_next);
  kq_Phys_LeaveWakeQueue(c);
  EXPECT_EQ(NULL, a->active_next);
  kq_Phys_LeaveWakeQueue(a);
  EXPECT_EQ(NULL, kqgPhys_wake_queue);
  // The body is no longer queued, and leaving once more does no harm.
  kq_Phys_LeaveWakeQueue(a);
  EXPECT_EQ(1, a->asleep);
  EXPECT_EQ(1, b->asleep);
}

TEST(PhysSleep, AddBodyDuringAPass) {
  WakeState state;
  Cube cube;
  BodySet set;
  kqgPhys_tolerance2 = 0.015f;
  kqgPhys_round = 3;
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < 3; i++) {
    bodies.push_back(set.Add(1.0, {1, 1, 1}, Identity({(double)i * 2, 0, 0})));
    bodies.back()->shape = &cube.shape;
  }
  // At x = 3 it belongs between the bodies at 2 and 4, but it is linked last below. The pass needs
  // the list sorted by x, so adding it has to move it.
  kqPhysBody* added = set.Add(1.0, {1, 1, 1}, Identity({3, 0, 0}));
  added->shape = &cube.shape;
  added->asleep = 1;
  kqPhysBody* head = bodies[0];
  bodies[0]->next = bodies[1], bodies[1]->prev = bodies[0];
  bodies[1]->next = bodies[2], bodies[2]->prev = bodies[1];
  bodies[2]->next = added, added->prev = bodies[2];
  // Outside a pass nothing happens.
  kq_Phys_AddBody(added, &head);
  EXPECT_EQ(added, bodies[2]->next);
  EXPECT_EQ(0, added->changed_round);
  kqgPhys_in_pass = 1;
  // With a wake marked as running, the request made by AddBody stays in the queue, where the test
  // can see it.
  kqgPhys_wake_depth = 1;
  kq_Phys_AddBody(added, &head);
  EXPECT_EQ(added, bodies[1]->next) << "moved to its place by x";
  EXPECT_EQ(bodies[2], added->next);
  EXPECT_EQ(3, added->changed_round);
  EXPECT_EQ(added, kqgPhys_wake_queue) << "woken when the running wake ends";
  // The running wake ends: a queued body without an object is not woken.
  kqPhysBody* outer = Sleeper(set, 50, 0);
  kqgPhys_wake_depth = 0;
  // Waking outer as the outermost call also empties the queue, so added leaves it even though it
  // stays asleep.
  kq_Phys_WakeBody(outer, NULL);
  EXPECT_EQ(0, outer->asleep);
  EXPECT_EQ(NULL, kqgPhys_wake_queue);
  EXPECT_EQ(1, added->asleep);
}

TEST(PhysSleep, IsBodyBusy) {
  WakeState state;
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* b = set.Add();
  // Three things make a body busy: its own mark, being the current root, or sharing the root's
  // island. Island 0 means none, so two zeros do not count as the same island, while 4 and 4 do.
  struct Case {
    uint8_t busy;
    bool is_root;
    uint16_t root_island, island;
    int answer;
  } const cases[] = {{1, false, 0, 0, 1},
                     {0, true, 0, 0, 1},
                     {0, false, 4, 4, 1},
                     {0, false, 4, 5, 0},
                     {0, false, 0, 0, 0}};
  for (const Case& c : cases) {
    b->busy = c.busy;
    root->island = c.root_island;
    b->island = c.island;
    kqgPhys_current_root = c.is_root ? b : root;
    EXPECT_EQ(c.answer, kq_Phys_IsBodyBusy(b));
  }
  kqgPhys_current_root = NULL;
  b->busy = 0;
  EXPECT_EQ(0, kq_Phys_IsBodyBusy(b));
  EXPECT_EQ(0, kq_Phys_IsBodyBusy(NULL));
}

// ---- Collision callback of placed bodies ------------------------------------------------

int32_t g_answer = 10;
int g_asked = 0;
// The callback takes no context, so the answer to give and the number of calls pass through
// globals that each round of the test resets.
int32_t Answer(kqLump*, kqLump*) {
  g_asked++;
  return g_answer;
}

TEST(PhysSleep, PlacedBodyCallback) {
  BodySet set;
  const int32_t answers[] = {10, 11, 12, 0};
  for (int32_t answer : answers) {
    kqPhysBody* top = set.Add();
    kqPhysBody* child = set.Add();
    kqPhysJoint joint = {};
    child->parent_joint = &joint;
    physfix::Attach(top, child);
    top->placement = child->placement = KQ_BODY_PLACED;
    child->collision_callback = Answer;
    g_answer = answer;
    g_asked = 0;
    EXPECT_EQ(answer, kq_Phys_CallCollisionCallBack(child, top));
    EXPECT_EQ(1, g_asked);
    // Only the answer 10 ends the placement, and it does so for the whole jointed hierarchy,
    // although just the child has a callback. Any other answer tried here is handed back with both
    // marks untouched.
    const uint32_t placed = answer == 10 ? 0u : (uint32_t)KQ_BODY_PLACED;
    EXPECT_EQ(placed, top->placement) << answer;
    EXPECT_EQ(placed, child->placement) << answer;
  }
  // Without a callback the answer is 10; NULL changes nothing.
  kqPhysBody* lone = set.Add();
  lone->placement = KQ_BODY_PLACED;
  EXPECT_EQ(10, kq_Phys_CallCollisionCallBack(lone, NULL));
  EXPECT_EQ(0u, lone->placement);
  EXPECT_EQ(10, kq_Phys_CallCollisionCallBack(NULL, NULL));
}

// ---- Cache chain ---------------------------------------------------------------------------

TEST(PhysSleep, CacheChainAscendsByRebuildHeight) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(3);
  kqDynObjectList list;
  memset(&list, 0, sizeof list);
  BodySet set;
  std::vector<kqCollisionCache> caches(5);
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < 5; i++) {
    memset(&caches[i], 0, sizeof caches[i]);
    kqPhysBody* b = set.Add();
    b->cache = &caches[i];
    b->list = &list;
    bodies.push_back(b);
  }
  for (int round = 0; round < 20; round++) {
    const int i = (int)(rng() % 5);
    // Heights run from 0 to 6 and may repeat, which is why the order check below allows equal
    // neighbours. Each change of height must move the cache to its new place.
    caches[i].rebuild_frame.row[3].v[2] = (float)(rng() % 7);
    caches[i].region = kqBBox{{{0, 0, 0}}, {{3, 4, 0}}};
    UpdateCollisionCache(bodies[i]);
    // The size is the diagonal of the region: sides 3, 4 and 0 give 5.
    EXPECT_FLOAT_EQ(5.0f, caches[i].size);
    EXPECT_EQ(0, bodies[i]->busy);
    float last = -1.0f;
    int n = 0;
    kqCollisionCache* prev = NULL;
    for (kqCollisionCache* c = list.first_cache; c != NULL; c = c->next, n++) {
      EXPECT_LE(last, c->rebuild_frame.row[3].v[2]);
      EXPECT_EQ(prev, c->prev);
      last = c->rebuild_frame.row[3].v[2];
      prev = c;
    }
    // Caches join the chain at their first update, and updating one again must move it, not link
    // it a second time.
    EXPECT_LE(n, 5);
  }
  // A body without a list, a busy body and NULL are left alone.
  kqCollisionCache loose;
  memset(&loose, 0, sizeof loose);
  kqPhysBody* alone = set.Add();
  alone->cache = &loose;
  UpdateCollisionCache(alone);
  EXPECT_EQ(NULL, loose.next);
  EXPECT_EQ(NULL, loose.prev);
  bodies[0]->busy = 1;
  const float size = caches[0].size;
  // This region has a diagonal of 1, so an unchanged size shows that the busy body was skipped.
  caches[0].region = kqBBox{{{0, 0, 0}}, {{1, 0, 0}}};
  UpdateCollisionCache(bodies[0]);
  EXPECT_EQ(size, caches[0].size);
  UpdateCollisionCache(NULL);
}

// ---- Placement probes --------------------------------------------------------------------------

TEST(PhysSleep, PlacementProbesLeaveTheBodiesAsTheyWere) {
  Cube cube;
  BodySet set;
  kqPhysBody* body = set.Add(1.0, {1, 1, 1}, Identity({0, 0, 0}));
  kqPhysBody* other = set.Add(1.0, {1, 1, 1}, Identity({0.1, 0, 0}));
  kqPhysBody* away = set.Add(1.0, {1, 1, 1}, Identity({30, 0, 0}));
  for (kqPhysBody* b : {body, other, away}) {
    b->shape = &cube.shape;
    ComputeBodyBoxes(b, b, NULL);
  }
  body->next = other;
  other->next = away;
  other->dyn_flags = away->dyn_flags = 0x8000;
  *body->transform = Identity({0.2, 0, 0});
  kqPhysBody partner_mark;
  // Only the address of partner_mark matters. Together with the flag below it is a value the
  // probes must put back if they use these fields while testing.
  other->contact_partner = &partner_mark;
  other->flags = KQ_BODY_OVERLAP_FOUND;
  // The pointer itself is kept, not the pose behind it, so the check catches a probe that leaves
  // transform aimed at another matrix.
  kqM34* const other_pose = other->transform;
  kqPhysBody* head = body;
  kq_Body_IntersectsBodyList(body, &head);
  kq_Body_IntersectsBodyListAtNewTransform(body, &head);
  EXPECT_EQ(other_pose, other->transform);
  EXPECT_EQ((uint32_t)KQ_BODY_OVERLAP_FOUND, other->flags);
  EXPECT_EQ(&partner_mark, other->contact_partner);
  EXPECT_EQ(0u, body->flags);
  // Nothing near: the start pose takes the placement.
  kqPhysBody* lone = set.Add(1.0, {1, 1, 1}, Identity({-30, 0, 0}));
  lone->shape = &cube.shape;
  *lone->transform = Identity({-31, 0, 0});
  lone->next = away;
  kqPhysBody* lone_head = lone;
  EXPECT_EQ(0, kq_Body_IntersectsBodyList(lone, &lone_head));
  EXPECT_EQ(0, memcmp(&lone->dyn_matrix, lone->transform, sizeof(kqM34)));
  EXPECT_EQ(0, kq_Body_IntersectsBodyList(NULL, &lone_head));
  // A missing body and a missing list both answer 0, that is, no overlap.
  EXPECT_EQ(0, kq_Body_IntersectsBodyListAtNewTransform(lone, NULL));
}

}  // namespace

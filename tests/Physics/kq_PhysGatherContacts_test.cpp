// The gathering against real body pairs: the answers of sleepers and placed
// bodies, the held-row limit, the touching group joined before the rounds,
// and the placement probes on a body placed wholly inside another; the
// face-cache overflow of a limited window.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_CollisionCache.h"
#include "kq_DynFaceCache.h"
#include "kq_Lump.h"
#include "kq_Model.h"
#include "kq_PhysBodies.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysCore.h"
#include "kq_PhysGather.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_TestModels.h"
#include "kq_TestSupport.h"

namespace {

using physfix::BodySet;
using physfix::Identity;

// The pass state as the collision pass sets it before its rounds, over
// box bodies made of real forms.
class GatherContacts : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    ResetPass();
  }
  void ResetPass() {
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_next_island = 1;
    kqgPhys_max_reach = kqgPhys_min_reach = 0.0f;
    kqgPhys_wake_depth = 0;
    kqgPhys_static_contact = 0;
    memset(&kqgObject_collision, 0, sizeof kqgObject_collision);
  }
  // A box body of half size h moving from start to trial, in the chain.
  kqPhysBody* Box(float h, const kqM34& start, const kqM34& trial, double mass = 1.0) {
    kqPhysBody* b = set_.Add(mass, {1, 1, 1}, start);
    *b->transform = trial;
    b->shape = make.Shape({make.Cube(h)});
    ComputeBodyBoxes(b, b, NULL);
    b->next = head_;
    if (head_ != NULL) head_->prev = b;
    head_ = b;
    return b;
  }
  // A 1 m box falling 0.3 m onto a resting one whose top is 0.1 m below it:
  // four corner contacts. Answers the falling box.
  kqPhysBody* FallingPair(kqPhysBody** resting) {
    *resting = Box(0.5f, Identity(), Identity(), 10.0);
    kqPhysBody* a = Box(0.5f, Identity({0.2, 1.1, 0.1}), Identity({0.2, 0.8, 0.1}));
    SortBodyListByX(&head_);
    return a;
  }

  BodySet set_;
  kqPhysBody* head_ = NULL;
  std::vector<kqContactRow> rows_ = std::vector<kqContactRow>(KQ_PHYS_ROW_BUFFER_ROWS);
};

// The answers a collision callback gives, one per call (the last repeats
// up to the tenth call, then 10 so that a test of an endless retest ends).
std::vector<int32_t> g_answers;
int g_calls = 0;
int32_t Answer(kqLump*, kqLump*) {
  const size_t k = (size_t)g_calls++;
  if (k >= 10) return KQ_COLLISION_NO_CHANGE;
  return g_answers[k < g_answers.size() ? k : g_answers.size() - 1];
}

TEST_F(GatherContacts, AnswersOfASleeperAndOfAPlacedBody) {
  struct Case {
    const char* name;
    bool placed;  // the answering body is the falling one, placed
    std::vector<int32_t> answers;
    int calls;
    bool kept;  // the rows kept, the sleeper woken and joined
  } const cases[] = {
      {"sleeper, no callback", false, {}, 0, true},
      {"sleeper answers 11: left asleep, not joined", false, {11}, 1, false},
      {"sleeper answers 13: woken", false, {13}, 1, true},
      {"sleeper answers 12, then 10", false, {12, 10}, 2, true},
      {"sleeper answers 12 for ever: asked twice, then woken", false, {12}, 2, true},
      {"placed body answers 11", true, {11}, 1, false},
      {"placed body answers 12 for ever: asked twice, then dropped", true, {12}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPass();
    set_ = BodySet();
    head_ = NULL;
    kqPhysBody* resting = NULL;
    kqPhysBody* a = FallingPair(&resting);
    resting->asleep = 1;
    g_answers = c.answers;
    g_calls = 0;
    kqPhysBody* answering = c.placed ? a : resting;
    if (!c.answers.empty()) answering->collision_callback = Answer;
    if (c.placed) {
      a->placement = KQ_BODY_PLACED;
      resting->asleep = 0;
    }
    const int n = GatherObjectContacts(a, 0, head_, rows_.data(), NULL);
    EXPECT_EQ(c.calls, g_calls);
    EXPECT_EQ(c.kept ? 4 : 0, n);
    if (c.placed) continue;
    EXPECT_EQ(c.kept ? 0u : 1u, resting->asleep);
    EXPECT_EQ(c.kept ? resting : a, a->ring_next);
    EXPECT_EQ(c.kept, a->island != 0);
  }
}

TEST_F(GatherContacts, HeldRowsLimitTheBodyContacts) {
  kqPhysBody* resting = NULL;
  kqPhysBody* a = FallingPair(&resting);
  // (rows held) -> count; the rows past it are never written.
  struct Case {
    int held, count;
  } const cases[] = {{0, 4}, {52, 56}, {55, 59}, {56, 56}, {59, 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    for (kqContactRow& r : rows_) memset(&r, 0xA5, sizeof r);
    a->checked_round = resting->checked_round = 0;
    EXPECT_EQ(c.count, GatherObjectContacts(a, c.held, head_, rows_.data(), NULL));
    kqContactRow blank;
    memset(&blank, 0xA5, sizeof blank);
    for (int i = c.count; i < KQ_PHYS_ROW_BUFFER_ROWS; i++)
      EXPECT_EQ(0, memcmp(&blank, &rows_[i], sizeof blank)) << i;
  }
}

// A body within the margin of the ring at the start of the step joins it
// before any row is found: a support falling away from a box already
// stopped on another. Two cubes turned 45 degrees about y whose boxes
// overlap but whose faces lie apart are not touching.
TEST_F(GatherContacts, TheTouchingGroupJoinsTheRingBeforeAnyRow) {
  struct Case {
    const char* name;
    double gap;   // between the facing sides at the start
    bool turned;  // both turned 45 degrees about y, facing along (1, 0, 1)
    bool asleep, placed, acts_as_world;
    bool joined;
  } const cases[] = {
      {"0.01 apart, moving away", 0.01, false, false, false, false, true},
      {"0.02 apart: beyond the margin", 0.02, false, false, false, false, false},
      {"0.01 apart, asleep", 0.01, false, true, false, false, false},
      {"0.01 apart, placed", 0.01, false, false, true, false, false},
      {"0.01 apart, acting as the world", 0.01, false, false, false, true, false},
      {"turned, 0.01 apart", 0.01, true, false, false, false, true},
      {"turned, 0.05 apart, boxes overlapping", 0.05, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPass();
    set_ = BodySet();
    head_ = NULL;
    const double turn = c.turned ? 45.0 : 0.0;
    // Unit cubes; turned ones face each other along the diagonal.
    const double d = c.turned ? (1.0 + c.gap) / sqrt(2.0) : 1.0 + c.gap;
    const physfix::D3 at = c.turned ? physfix::D3{d, 0, d} : physfix::D3{d, 0, 0};
    const physfix::D3 away =
        c.turned ? physfix::D3{d + 0.05, 0, d + 0.05} : physfix::D3{d + 0.1, 0, 0};
    kqPhysBody* root = Box(0.5f, physfix::Pose({0, 1, 0}, turn, {0, 0, 0}),
                           physfix::Pose({0, 1, 0}, turn, {0, 0, 0}));
    kqPhysBody* other =
        Box(0.5f, physfix::Pose({0, 1, 0}, turn, at), physfix::Pose({0, 1, 0}, turn, away));
    other->asleep = c.asleep;
    if (c.placed) other->placement = KQ_BODY_PLACED;
    if (c.acts_as_world) other->flags |= KQ_BODY_ACTS_AS_WORLD;
    SortBodyListByX(&head_);
    JoinTouchingGroup(&head_, root, NULL);
    EXPECT_EQ(c.joined ? other : root, root->ring_next);
    EXPECT_EQ(c.joined, root->island != 0 && other->island == root->island);
    EXPECT_EQ(c.asleep ? 1u : 0u, other->asleep) << "never woken this way";
  }
}

// Through the bodies joined: a row of three cubes 0.01 apart is one ring,
// though the last lies a whole cube away from the root.
TEST_F(GatherContacts, TheTouchingGroupGrowsThroughTheBodiesJoined) {
  kqPhysBody* root = Box(0.5f, Identity(), Identity());
  kqPhysBody* middle = Box(0.5f, Identity({1.01, 0, 0}), Identity({1.01, -0.1, 0}));
  kqPhysBody* last = Box(0.5f, Identity({2.02, 0, 0}), Identity({2.02, -0.1, 0}));
  SortBodyListByX(&head_);
  JoinTouchingGroup(&head_, root, NULL);
  EXPECT_EQ(middle, root->ring_next);
  EXPECT_EQ(last, middle->ring_next);
  EXPECT_EQ(root, last->ring_next);
  EXPECT_NE(0, root->island);
  EXPECT_EQ(root->island, middle->island);
  EXPECT_EQ(root->island, last->island);
}

TEST_F(GatherContacts, ProbesFindABodyPlacedWhollyInsideAnother) {
  // A 0.4 m box placed at the centre of a 2 m one, both poses inside:
  // no face of either crosses the other, so no contact row shows it.
  kqPhysBody* big = Box(1.0f, Identity({0.1, 0, 0}), Identity({0.1, 0, 0}), 50.0);
  kqPhysBody* small = Box(0.2f, Identity(), Identity());
  small->placement = KQ_BODY_PLACED;
  kqPhysBody* list = big;
  big->next = NULL;
  big->dyn_flags = 0x8000;
  EXPECT_EQ(1, kq_Body_IntersectsBodyList(small, &list));
  EXPECT_EQ(1, kq_Body_IntersectsBodyListAtNewTransform(small, &list));
  EXPECT_EQ(0u, small->flags & (KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND));
  EXPECT_EQ(0u, big->flags & (KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND));
  // Not synchronised: only the probe at the new transform looks at it.
  big->dyn_flags = 0;
  EXPECT_EQ(0, kq_Body_IntersectsBodyList(small, &list));
  EXPECT_EQ(1, kq_Body_IntersectsBodyListAtNewTransform(small, &list));
  // Placed clear of it: nothing.
  big->dyn_flags = 0x8000;
  *small->transform = Identity({0, 3, 0});
  small->dyn_matrix = *small->transform;
  EXPECT_EQ(0, kq_Body_IntersectsBodyList(small, &list));
  EXPECT_EQ(0, kq_Body_IntersectsBodyListAtNewTransform(small, &list));
}

// ---- The face cache of a limited window ------------------------------------------------

// A flat grid of n x n unit cells at y = 0 from (-n/2, -n/2), two faces per cell.
kqModel* FlatGrid(int n) {
  std::vector<kqV3> positions;
  const float h = 0.5f * (float)n;
  for (int i = 0; i <= n; i++)
    for (int j = 0; j <= n; j++) positions.push_back(kqV3{{(float)i - h, 0.0f, (float)j - h}});
  std::vector<TestFace> faces;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const uint32_t a = (uint32_t)(i * (n + 1) + j), b = a + 1, c = a + (uint32_t)(n + 1);
      faces.push_back({a, b, c, 0, 0});
      faces.push_back({b, c + 1, c, 0, 0});
    }
  kqModel* model = MakeTestModel(positions, faces, 1);
  const float bounds[6] = {-h, -0.5f, -h, h, 0.5f, h};
  memcpy(model->bounds, bounds, sizeof bounds);
  return model;
}

TEST(PhysCacheOverflow, ALimitedWindowThatOverflowsStopsTheWorldFaces) {
  // (faces the buffer holds, the window's limit) -> the body gathers no
  // more world faces. Eight faces meet the body's region.
  struct Case {
    int buffer, limit;
    int gathered;
    bool stopped;
  } const cases[] = {{20, 3, 3, true}, {6, 0, 6, false}, {20, 0, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << " " << c.limit);
    MemInit(NULL);
    kq_Model_InitList();
    kqFatalErrorHandler saved = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    kqModel* grid = FlatGrid(2);
    std::deque<kqLump> lumps(2);
    for (kqLump& l : lumps) memset(&l, 0, sizeof l);
    kqLump* world = &lumps[0];
    kqLump* lump = &lumps[1];
    world->type = KQ_LUMP_TYPE_NULL;
    world->matrix = Identity();
    lump->type = KQ_LUMP_TYPE_MODEL;
    lump->matrix = Identity();
    lump->payload = grid;
    lump->parent = world;
    world->first_child = lump;
    kqFaceList* ring = kq_DynFaceBuffer_Create(c.buffer);
    ASSERT_NE(nullptr, ring);
    kqCollisionCache* cache = kq_CollisionCache_Create(NULL, world, ring, 0, 1, 0, 0, 0, 0);
    ASSERT_NE(nullptr, cache);
    cache->window->growth = c.limit;
    BodySet set;
    kqPhysBody* body = set.Add(1.0, {1, 1, 1}, Identity({0, 0.3, 0}));
    body->cache = cache;
    body->cache_box = kqBBox{{{-1.5f, -0.5f, -1.5f}}, {{1.5f, 0.5f, 1.5f}}};
    UpdateCollisionCache(body);
    EXPECT_EQ(c.gathered, cache->window->count);
    EXPECT_EQ(c.stopped, (body->flags & KQ_BODY_NO_WORLD_FACES) != 0);
    // The flag stays through later updates.
    UpdateCollisionCache(body);
    EXPECT_EQ(c.stopped, (body->flags & KQ_BODY_NO_WORLD_FACES) != 0);
    EXPECT_EQ(0, g_fatal.count);
    MemFree(cache);
    MemFree(ring);
    kq_Model_Release(grid);
    kqgFatal_error_handler = saved;
    MemShutdown();
  }
}

}  // namespace

// The collision pass over dynamic objects: an object destroyed by its own
// crush callback in the middle of a pass, and sleeping and placed objects.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_ActionReplay.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysPass.h"
#include "kq_Shapes.h"

namespace {

const float kGravityStep = 0.392266f;

// (object, trigger type) in firing order.
std::vector<std::pair<void*, int>> g_fired;
int Record(void* owner, kqTriggerType* trigger) {
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++)
    if (kqgTrigger_types[i] == trigger) g_fired.push_back({owner, i});
  return 0;
}

void* Word(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Objects with box shapes in a list of their own, in the physics.
class DynCollisionPass : public ::testing::Test {
protected:
  void SetUp() override {
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    list_ = kq_DynObjectList_Create(0);
    ASSERT_TRUE(list_ != NULL);
    list_->active = 1;
    g_fired.clear();
  }
  void TearDown() override {
    if (list_->first_object != NULL) kq_DynObject_RemoveTree(list_->first_object);
    for (kqLump* lump : lumps_) kq_Lump_Destroy(lump);
    kq_DynObjectList_Free(list_);
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(before_);
  }

  kqLump* Object(kqV3 h, const kqM34& pose, float mass = 1.0f) {
    shapes_.emplace_back(new kqShape());
    kqShape* shape = shapes_.back().get();
    shape->first = forms_.Box(P3(-h.v[0], -h.v[1], -h.v[2]), h);
    Shape_Update(shape, 0);
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "box");
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, shape, NULL));
    lump->matrix = pose;
    lump->body->dyn_matrix = pose;
    EXPECT_EQ(0, kq_DynObjectList_AddObject(list_, lump, NULL, NULL, KQ_DYN_FLAG_IN_PHYSICS));
    kqPhysBody* b = lump->body;
    b->mass = mass;
    const float x = 2 * h.v[0], y = 2 * h.v[1], z = 2 * h.v[2];
    b->moments =
        P3(mass * (y * y + z * z) / 12, mass * (x * x + z * z) / 12, mass * (x * x + y * y) / 12);
    return lump;
  }
  kqLump* Ground() {
    kqLump* g = Object(P3(5, 0.5f, 5), Move(0, -0.5f, 0), 1000.0f);
    g->body->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA | KQ_BODY_ACTS_AS_WORLD;
    return g;
  }
  void Watch(kqLump* lump) {
    for (int t : {KQ_TRIGGER_BODY_MOVED, KQ_TRIGGER_BODY_SLEEPS})
      EXPECT_TRUE(kq_Behaviour_Bind(lump, kqgTrigger_types[t],
                                    kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, Word(1),
                                    reinterpret_cast<const void*>(&Record)) != NULL);
  }
  void Step() {
    for (kqPhysBody* b = list_->first_body; b != NULL; b = b->next) {
      if (b->asleep || (b->flags & KQ_BODY_INFINITE_MASS)) continue;
      b->velocity.v[1] -= kGravityStep;
      b->action_dv = P3(0, -kGravityStep, 0);
    }
    EXPECT_EQ(0, kq_Dynamics_CollisionPass(list_));
  }
  int InChain(const kqPhysBody* body) const {
    for (const kqPhysBody* b = list_->first_body; b != NULL; b = b->next)
      if (b == body) return 1;
    return 0;
  }

  kqMemStats before_ = {};
  kqDynObjectList* list_ = NULL;
  FormMaker forms_;
  std::vector<std::unique_ptr<kqShape>> shapes_;
  std::vector<kqLump*> lumps_;
};

// The crush callback of the crate destroys the crate.
kqLump* g_crate = NULL;
int g_crushes = 0;
int32_t DestroyCrate(kqLump* object, float, float) {
  g_crushes++;
  if (object != g_crate) return KQ_COLLISION_NO_CHANGE;
  kq_DynObject_Destroy(object);
  return 11;
}

TEST_F(DynCollisionPass, ACrushCallbackThatDestroysItsObjectLeavesThePassSound) {
  Ground();
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  g_crate = Object(h, Move(0, 0.255f, 0));
  kqLump* falling = Object(h, Move(2, 0.3f, 0));
  kqLump* neighbour = Object(h, Move(0.505f, 0.255f, 0));
  kqPhysBody* const crate_body = g_crate->body;
  crate_body->crush_callback = DestroyCrate;
  falling->body->velocity = P3(0, -2, 0);
  g_crushes = 0;
  Step();
  EXPECT_EQ(1, g_crushes) << "asked once, then gone";
  EXPECT_TRUE(g_crate->body == NULL);
  // Freed by now: only its address is compared.
  EXPECT_EQ(0, InChain(crate_body)) << "the crate's body left the chain";
  // The other bodies still met the ground in that pass: unheld, the
  // falling one would have sunk to 0.204.
  for (kqLump* o : {falling, neighbour}) EXPECT_GE(o->body->dyn_matrix.row[3].v[1], 0.25f - 0.01f);
  // The next passes go on without it.
  for (int i = 0; i < 10; i++) {
    Step();
    EXPECT_GE(falling->body->dyn_matrix.row[3].v[1], 0.25f - 0.01f);
  }
  EXPECT_NEAR(0.0f, falling->body->velocity.v[1], 0.05f) << "at rest";
}

// The crush callback of the crate takes it out of its list and puts it back.
kqDynObjectList* g_list = NULL;
int32_t ReaddCrate(kqLump* object, float, float) {
  if (object != g_crate || g_crushes++ > 0) return KQ_COLLISION_NO_CHANGE;
  kq_DynObject_RemoveFromList(object);
  kq_DynObjectList_AddObject(g_list, object, NULL, NULL, KQ_DYN_FLAG_IN_PHYSICS);
  return 11;
}

TEST_F(DynCollisionPass, AnObjectThatLeavesAndJoinsAgainDuringThePassIsInTheChainOnce) {
  Ground();
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  g_crate = Object(h, Move(0, 0.255f, 0));
  kqLump* other = Object(h, Move(1, 0.255f, 0));
  g_crate->body->crush_callback = ReaddCrate;
  g_list = list_;
  g_crushes = 0;
  Step();
  EXPECT_GE(g_crushes, 2) << "taken out and put back, then asked again";
  // The chain is whole: every body once, linked both ways, sorted by x.
  int bodies = 0, crates = 0;
  const kqPhysBody* prev = NULL;
  for (const kqPhysBody* b = list_->first_body; b != NULL && bodies < 10; b = b->next, bodies++) {
    EXPECT_EQ(prev, b->prev);
    if (b == g_crate->body) crates++;
    prev = b;
  }
  EXPECT_EQ(3, bodies);
  EXPECT_EQ(1, crates);
  EXPECT_EQ(0, g_crate->body->leaving);
  for (int i = 0; i < 5; i++) Step();
  for (kqLump* o : {g_crate, other}) EXPECT_GE(o->body->dyn_matrix.row[3].v[1], 0.25f - 0.01f);
}

// The objects whose rows the pass asked for: those it resolved.
std::vector<kqLump*> g_asked;
int32_t NoRows(kqLump* object, kqContactRow*) {
  g_asked.push_back(object);
  return 0;
}

TEST_F(DynCollisionPass, SleepersKeepTheirPoseAndAPlacementWakesOnlyWhenItMoves) {
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  kqLump* sleeper = Object(h, Place(P3(1, 2, 3), 33.0f, P3(0.3f, 5, 0.7f)));
  kqLump* same = Object(h, Move(3, 5, 0));
  kqLump* moved = Object(h, Move(6, 5, 0));
  for (kqLump* o : {sleeper, same, moved}) {
    o->body->asleep = 1;
    Watch(o);
  }
  // A sleeper's trial pose is its start pose bit for bit, whatever it was.
  const kqM34 start = sleeper->body->dyn_matrix;
  sleeper->matrix.row[3].v[1] += 1.0f;
  // Placements that end asleep again.
  for (kqLump* o : {same, moved}) {
    o->body->placement = KQ_BODY_PLACED;
    o->body->flags |= KQ_BODY_SLEEP_AFTER_PLACEMENT;
  }
  moved->matrix.row[3].v[0] += 0.25f;
  for (kqLump* o : {sleeper, same, moved}) o->body->extra_rows_callback = NoRows;
  g_asked.clear();
  EXPECT_EQ(0, kq_Dynamics_CollisionPass(list_));
  EXPECT_EQ(0, memcmp(&start, &sleeper->body->dyn_matrix, sizeof start));
  EXPECT_EQ(0, memcmp(&start, &sleeper->matrix, sizeof start));
  EXPECT_EQ(1, sleeper->body->asleep);
  EXPECT_EQ(std::vector<kqLump*>{moved}, g_asked) << "only the moved placement woke";
  EXPECT_EQ(6.25f, moved->body->dyn_matrix.row[3].v[0]) << "its placement is its pose";
  EXPECT_EQ(1, same->body->asleep);
  EXPECT_EQ(1, moved->body->asleep);
  for (const auto& f : g_fired) EXPECT_NE(KQ_TRIGGER_BODY_MOVED, f.second) << "no wake trigger";
}

}  // namespace

// The triggers of waking and sleep, and wakes asked from inside a wake.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysCore.h"
#include "kq_PhysGather.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_Shapes.h"

namespace {

// (object, trigger type) in firing order.
std::vector<std::pair<void*, int>> fired;
// A wake the binding of one object asks for when it fires.
void* wake_from = NULL;
kqPhysBody* wake_target = NULL;

int Record(void* owner, kqTriggerType* trigger) {
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++)
    if (kqgTrigger_types[i] == trigger) fired.push_back({owner, i});
  if (owner == wake_from && wake_target != NULL) {
    kqPhysBody* target = wake_target;
    wake_target = NULL;
    kq_Phys_WakeBody(target, NULL);
  }
  return 0;
}

// A trigger that adds a body to the running pass.
struct Adder {
  static int Fire(void* owner, kqTriggerType* trigger) {
    Record(owner, trigger);
    if (owner == s_owner && s_added != NULL) {
      kqPhysBody* b = s_added;
      s_added = NULL;
      kq_Phys_AddBody(b, s_head);
    }
    return 0;
  }
  static inline void* s_owner = NULL;
  static inline kqPhysBody* s_added = NULL;
  static inline kqPhysBody** s_head = NULL;
};

void* Word(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Hand-made bodies whose objects are real dynamic objects, so that their
// triggers fire; the objects' own bodies are not used.
class PhysWakeTriggers : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    kq_Lump_ResetCounters();
    MakeBehaviourSizeClasses();
    ASSERT_EQ(0, kq_Dynamics_Startup());
    shape_.first = &form_;
    shape_.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
    fired.clear();
    wake_from = NULL;
    wake_target = NULL;
    kqgPhys_wake_depth = 0;
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_next_island = 1;
  }
  void TearDown() override {
    while (kqgPhys_wake_queue) kq_Phys_LeaveWakeQueue(kqgPhys_wake_queue);
    kqgPhys_in_pass = 0;
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    lumps_.clear();
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    kq_AR_Shutdown();
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    MemShutdown();
  }

  // A sleeping body at (x, y) whose object records triggers 18 and 19.
  kqPhysBody* Body(float x, float y, bool asleep = true) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "o");
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, 0x7));
    for (int t : {KQ_TRIGGER_BODY_MOVED, KQ_TRIGGER_BODY_SLEEPS})
      EXPECT_TRUE(kq_Behaviour_Bind(lump, kqgTrigger_types[t],
                                    kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, Word(1),
                                    reinterpret_cast<const void*>(&Record)) != NULL);
    bodies_.emplace_back(new kqPhysBody);
    poses_.emplace_back(new kqM34);
    kqPhysBody* b = bodies_.back().get();
    memset(b, 0, sizeof *b);
    b->lump = lump;
    b->mass = 1.0f;
    b->moments = kqV3{{1, 1, 1}};
    b->shape = &shape_;
    b->dyn_matrix = *kq_M34_Identity();
    b->dyn_matrix.row[3] = kqV3{{x, y, 0}};
    b->transform = poses_.back().get();
    *b->transform = b->dyn_matrix;
    b->ring_next = b;
    b->asleep = asleep ? 1 : 0;
    b->box = kqBBox{{{x - 0.5f, y - 0.5f, -0.5f}}, {{x + 0.5f, y + 0.5f, 0.5f}}};
    return b;
  }
  static void Attach(kqPhysBody* parent, kqPhysBody* child, kqPhysJoint* joint) {
    child->parent = parent;
    child->parent_joint = joint;
    kqPhysBody** link = &parent->first_child;
    while (*link) link = &(*link)->next;
    *link = child;
  }
  std::vector<std::pair<void*, int>> Moved(std::initializer_list<kqPhysBody*> bodies) {
    std::vector<std::pair<void*, int>> out;
    for (kqPhysBody* b : bodies) out.push_back({b->lump, KQ_TRIGGER_BODY_MOVED});
    return out;
  }

  kqShape shape_{};
  kqForm form_{};
  kqPhysJoint joint_{};
  std::vector<kqLump*> lumps_;
  std::vector<std::unique_ptr<kqPhysBody>> bodies_;
  std::vector<std::unique_ptr<kqM34>> poses_;
};

TEST_F(PhysWakeTriggers, WakeFiresForTheTopAndEachSleepingDescendant) {
  kqPhysBody* top = Body(0, 0);
  kqPhysBody* a = Body(0, 0);
  kqPhysBody* b = Body(0, 0, false);
  kqPhysBody* c = Body(0, 0);
  Attach(top, a, &joint_);
  Attach(top, b, &joint_);
  Attach(b, c, &joint_);
  kq_Phys_WakeBody(c, NULL);
  EXPECT_EQ(Moved({top, a, c}), fired);
  for (kqPhysBody* x : {top, a, b, c}) EXPECT_EQ(0, x->asleep);
  // A child put to sleep on its own under an awake top: only the child fires.
  fired.clear();
  a->asleep = 1;
  kq_Phys_WakeBody(a, NULL);
  EXPECT_EQ(Moved({a}), fired);
  EXPECT_EQ(0, a->asleep);
}

TEST_F(PhysWakeTriggers, WakesAskedInsideAWake) {
  // From a child's trigger (inside the wake): queued, done after it.
  kqPhysBody* top = Body(0, 0);
  kqPhysBody* child = Body(0, 0);
  Attach(top, child, &joint_);
  kqPhysBody* other = Body(10, 0);
  wake_from = child->lump;
  wake_target = other;
  kq_Phys_WakeBody(top, NULL);
  EXPECT_EQ(Moved({top, child, other}), fired);
  EXPECT_EQ(0, other->asleep);
  EXPECT_EQ(NULL, kqgPhys_wake_queue);
  // From the top's own trigger, before the wake is under way: at once.
  fired.clear();
  top->asleep = child->asleep = other->asleep = 1;
  wake_from = top->lump;
  wake_target = other;
  kq_Phys_WakeBody(top, NULL);
  EXPECT_EQ(Moved({top, other, child}), fired);
}

TEST_F(PhysWakeTriggers, ABodyAddedDuringAWakeIsWokenWhenItEnds) {
  kqPhysBody* top = Body(0, 0);
  kqPhysBody* child = Body(0, 0);
  Attach(top, child, &joint_);
  kqPhysBody* added = Body(5, 0);
  kqPhysBody* head = NULL;
  kqgPhys_in_pass = 1;
  Adder::s_owner = child->lump;
  Adder::s_added = added;
  Adder::s_head = &head;
  head = added;
  ASSERT_TRUE(kq_Behaviour_Bind(child->lump, kqgTrigger_types[KQ_TRIGGER_BODY_MOVED],
                                kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, Word(1),
                                reinterpret_cast<const void*>(&Adder::Fire)) != NULL);
  kq_Phys_WakeBody(top, NULL);
  EXPECT_EQ(0, added->asleep);
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ(std::make_pair((void*)added->lump, (int)KQ_TRIGGER_BODY_MOVED), fired.back());
}

TEST_F(PhysWakeTriggers, AWakeFromATriggerKeepsTheCandidateList) {
  // a gathers against two sleepers with proximity radii; waking the first
  // fires its child's trigger, which wakes the second while the first wake
  // runs. The second stays in the candidate list and gets its row.
  kqPhysBody* a = Body(0, 0, false);
  kqPhysBody* c1 = Body(0.8f, 0);
  kqPhysBody* c1_child = Body(0.8f, 5);
  Attach(c1, c1_child, &joint_);
  kqPhysBody* c2 = Body(-0.8f, 0);
  for (kqPhysBody* x : {a, c1, c2}) x->proximity_radius = 0.5f;
  kqPhysBody* head = a;
  a->next = c1, c1->prev = a;
  c1->next = c2, c2->prev = c1;
  for (kqPhysBody* x : {a, c1, c2}) ComputeBodyBoxes(x, x, NULL);
  SortBodyListByX(&head);
  wake_from = c1_child->lump;
  wake_target = c2;
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  EXPECT_EQ(2, GatherObjectContacts(a, 0, head, rows.data(), NULL));
  EXPECT_EQ(0, c1->asleep);
  EXPECT_EQ(0, c2->asleep);
  EXPECT_EQ(a->island, c1->island);
  EXPECT_EQ(a->island, c2->island);
}

TEST_F(PhysWakeTriggers, SleepFiresOncePerBody) {
  kqPhysBody* a = Body(0, 0, false);
  kqPhysBody* b = Body(3, 0, false);
  kqPhysBody* child = Body(3, 0, false);
  Attach(b, child, &joint_);
  a->next = b;
  a->ring_next = b, b->ring_next = a;
  a->rest_state = b->rest_state = 3;
  SleepRestingRings(a);
  std::vector<std::pair<void*, int>> want = {{a->lump, KQ_TRIGGER_BODY_SLEEPS},
                                             {b->lump, KQ_TRIGGER_BODY_SLEEPS},
                                             {child->lump, KQ_TRIGGER_BODY_SLEEPS}};
  EXPECT_EQ(want, fired);
  // Put to sleep directly: the body and its descendants, once each.
  fired.clear();
  a->asleep = b->asleep = child->asleep = 0;
  kq_Phys_PutBodyToSleep(b);
  want = {{b->lump, KQ_TRIGGER_BODY_SLEEPS}, {child->lump, KQ_TRIGGER_BODY_SLEEPS}};
  EXPECT_EQ(want, fired);
}

}  // namespace

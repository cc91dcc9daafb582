// Actions: the pools, queues and lists, the kinds, the run over a body's
// subtree, impulses at a point, the rotation integrators and the angular
// velocity between two matrices, checked as a physicist would: discrete free
// fall, energy not gained, momentum and angular momentum kept.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynObjectAttributes.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

// Tests actions at two levels: the fixture's tests mostly create lumps with bodies and step them
// through kq_DynObject_RunActions, while the impulse and rotation tests call the integrators on
// bare kqPhysBody values. A run applies queued transient actions and the continuous list, then
// moves and turns the body as its flags allow. Continuous actions remain until their time is used
// up. The fixture depends on the global pools and the default list, so dynamics startup comes
// before an object is made, and lumps are destroyed before shutdown. Expected values come from
// closed formulas or from separate calculations.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

// A free body at the identity with unit mass and moments.
kqPhysBody FreeBody() {
  kqPhysBody b = {};
  b.mass = 1.0f;
  b.moments = V(1, 1, 1);
  // The zero-initialised matrix is not a rotation, so the identity has to be copied in.
  kq_M34_Copy(&b.dyn_matrix, kq_M34_Identity());
  return b;
}

// The world angular momentum of a body: (I w) through its rotation rows.
kqV3 WorldMomentum(const kqPhysBody& b) {
  // Moments and omega are both in body axes, where the inertia is diagonal. The product is
  // therefore formed per component there and turned into world axes afterwards.
  kqV3 l = V(b.moments.v[0] * b.omega.v[0], b.moments.v[1] * b.omega.v[1],
             b.moments.v[2] * b.omega.v[2]);
  kqV3 out;
  kq_V3_MulM33(&out, &l, &b.dyn_matrix);
  return out;
}

bool Orthonormal(const kqM34& m, float eps) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // Rows of a rotation have length 1 and are perpendicular, so their products must give the
      // identity matrix.
      const float d = Dot(m.row[i], m.row[j]) - (i == j ? 1.0f : 0.0f);
      // Written as a negated comparison so that NaN fails too; d > eps would be false for NaN and
      // let it pass.
      if (!(fabsf(d) <= eps)) return false;
    }
  return true;
}

// A random rotation: turns about the three axes.
kqM34 RandomRotation(std::mt19937& rng) {
  std::uniform_real_distribution<float> deg(-180.0f, 180.0f);
  const kqV3 x = V(1, 0, 0), y = V(0, 1, 0), z = V(0, 0, 1);
  kqM34 m, t;
  // Each angle is drawn in its own statement, which fixes the order of draws from the seeded
  // generator.
  kq_M34_RotationAxis(&m, &x, deg(rng));
  kq_M34_RotationAxis(&t, &y, deg(rng));
  kq_M34_PostMul(&m, &t);
  kq_M34_RotationAxis(&t, &z, deg(rng));
  kq_M34_PostMul(&m, &t);
  return m;
}

// Records the firings of the bindings it is bound with.
std::vector<int> fired;
int RecordTrigger(void*, kqTriggerType* trigger) {
  // Turns the trigger pointer back into its table index, so that tests can compare against the
  // KQ_TRIGGER constants.
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++)
    if (kqgTrigger_types[i] == trigger) fired.push_back(i);
  return 0;
}

// Packs a small integer into the pointer-sized argument that a behaviour binding takes.
void* Word(uintptr_t value) { return reinterpret_cast<void*>(value); }

class DynActions : public ::testing::Test {
protected:
  void SetUp() override {
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    // One zeroed form serves as the whole shape, and the objects of a test share it.
    shape_.first = &form_;
    fired.clear();
  }
  void TearDown() override {
    // Lumps go in reverse order of creation, and before the shutdown below, because their bodies
    // still hold action records and places in the default list.
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    lumps_.clear();
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(before_);
  }

  // A dynamic object in the default list with unit mass and moments.
  kqLump* Object(uint32_t flags = 0x7) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "o");
    // Stored at once, so that TearDown destroys the lump even when a later check fails.
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, flags));
    // Mass and moments are set by hand after the creation, so the expected numbers do not depend
    // on the empty shape.
    lump->body->mass = 1.0f;
    lump->body->moments = V(1, 1, 1);
    return lump;
  }
  static int Count(const kqLump* o) {
    int n = 0;
    for (const kqContinuousAction* c = o->body->continuous_actions; c; c = c->next) n++;
    return n;
  }
  static void RecordTriggers(kqLump* o, int trigger) {
    ASSERT_TRUE(kq_Behaviour_Bind(o, kqgTrigger_types[trigger],
                                  kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, Word(1),
                                  reinterpret_cast<const void*>(&RecordTrigger)) != NULL);
  }

  kqMemStats before_;
  kqForm form_ = {};
  kqShape shape_ = {};
  std::vector<kqLump*> lumps_;
};

// Step length in seconds, so 25 steps make one second. Worked numbers below use it: an
// acceleration of 1 adds 0.04 to the velocity per run.
const float kDt = 0.04f;

// ---- Pools, queues and lists --------------------------------------------------------

TEST_F(DynActions, PoolsHoldSixtyFourRecordsABlockAndGoAtShutdown) {
  // Index 0 is the transient pool and index 1 the continuous one, matching the argument of
  // kq_Actions_PoolHandle.
  const uint32_t sizes[2] = {sizeof(kqTransientAction), sizeof(kqContinuousAction)};
  for (int i = 0; i < 2; i++) {
    kqMemPool pool;
    ASSERT_EQ(0, MemGetPoolInfo(kq_Actions_PoolHandle(i), &pool)) << i;
    EXPECT_EQ(sizes[i], pool.element_size) << i;
    EXPECT_EQ(64u, pool.per_block) << i;
    // Four blocks of 64 records.
    EXPECT_EQ(256u, pool.capacity) << i;
  }
  EXPECT_EQ(0, kq_Actions_Init()) << "a second call makes nothing new";
  // Kept in a local because the shutdown resets the stored handle to 0, and the old value is
  // needed to show that the pool is gone.
  const uint32_t handle = kq_Actions_PoolHandle(0);
  EXPECT_EQ(0, kq_Actions_Shutdown());
  EXPECT_EQ(0u, kq_Actions_PoolHandle(0));
  kqMemPool pool;
  EXPECT_NE(0, MemGetPoolInfo(handle, &pool));
  EXPECT_EQ(0, kq_Actions_Shutdown()) << "nothing left to destroy";
  // Without pools nothing can be had, and nothing is added.
  kqLump* o = Object();
  const kqV3 g = V(0, -1, 0);
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_DynObject_QueueSetVelocity(o, &g, 0));
  EXPECT_TRUE(kq_DynObject_AddAccelerationAction(o, &g, 0, 0) == NULL);
  // Queue calls return the error itself. Add calls return a pointer, so their error is found in
  // kqgLast_error.
  EXPECT_EQ(uint32_t(KQ_ERROR_NO_MEMORY), kqgLast_error);
  EXPECT_TRUE(o->body->transient_actions == NULL && o->body->continuous_actions == NULL);
  // Pools are made again so that TearDown shuts down a complete set.
  EXPECT_EQ(0, kq_Actions_Init());
}

TEST_F(DynActions, NullObjectsVectorsAndForeignActions) {
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_QueueSetVelocity(NULL, NULL, 0));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_QueueSetSpin(NULL, NULL, 0));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ClearTransientActions(NULL));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ClearContinuousActions(NULL));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ClearOwnActions(NULL));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ResetActions(NULL, 1));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_RemoveAction(NULL, NULL));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_CopyContinuousActions(NULL, NULL));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_RunActions(NULL, kDt, 7, 0, 0));
  EXPECT_TRUE(kq_DynObject_AddLinearDragAction(NULL, NULL, 0, 0) == NULL);
  EXPECT_EQ(uint32_t(KQ_ERROR_DYN_NOT_DYNAMIC), kqgLast_error);
  EXPECT_TRUE(kq_DynObject_GetActionLinearVelocity(NULL) == NULL);
  EXPECT_TRUE(kq_DynObject_GetActionAngularVelocity(NULL) == NULL);
  kq_DynObject_SetActionVector(NULL, NULL);

  kqLump* a = Object();
  kqLump* b = Object();
  // Starts away from zero, so the last check can show that the NULL vector really was applied as
  // zero.
  a->body->velocity = V(1, 2, 3);
  ASSERT_EQ(0, kq_DynObject_QueueSetVelocity(a, NULL, 0));  // a NULL vector is zero
  kqContinuousAction* on_b = AddContinuousAction(b, KQ_ACTION_SET_SPIN, 0, 0);
  ASSERT_TRUE(on_b != NULL);
  kq_DynObject_SetActionVector(on_b, NULL);
  EXPECT_EQ(0, kq_DynObject_RemoveAction(a, on_b)) << "not a's: nothing";
  EXPECT_EQ(1, Count(b));
  EXPECT_TRUE(AddContinuousAction(a, KQ_ACTION_KINDS, 0, 0) == NULL);
  EXPECT_EQ(uint32_t(KQ_ERROR_INVALID_PARAMETER), kqgLast_error);
  EXPECT_EQ(0, kq_DynObject_CopyContinuousActions(b, b)) << "onto itself: nothing";
  EXPECT_EQ(1, Count(b));
  // A step that is not a positive finite number does nothing.
  for (float dt : {0.0f, -kDt, NAN, INFINITY}) {
    EXPECT_EQ(0, kq_DynObject_RunActions(a, dt, 7, 0, 0));
    // The request still being queued shows that the run returned before it consumed anything. NAN
    // needs its own case, since a plain dt <= 0 test would let it through.
    EXPECT_TRUE(a->body->transient_actions != NULL) << dt;
  }
  ASSERT_EQ(0, kq_DynObject_RunActions(a, kDt, 7, 0, 0));
  EXPECT_EQ(0.0f, Dot(a->body->velocity, a->body->velocity));
}

// Continuous actions are held back while asleep is set, so adding one that can start a motion has
// to clear the byte. Drag can merely slow a body, so it leaves a resting one as it is.
TEST_F(DynActions, AddingAnAccelerationClearsTheNeedsMoveByteDragDoesNot) {
  struct Case {
    uint32_t kind;
    uint8_t after;
  } const cases[] = {{KQ_ACTION_FORCE, 0},
                     {KQ_ACTION_ACCELERATION, 0},
                     {KQ_ACTION_LINEAR_DRAG, 1},
                     {KQ_ACTION_SET_SPIN, 0},
                     {KQ_ACTION_ANGULAR_DRAG, 1}};
  kqLump* o = Object();
  for (const Case& c : cases) {
    // Set again for each kind, as the previous one may have cleared it.
    o->body->asleep = 1;
    ASSERT_TRUE(AddContinuousAction(o, c.kind, 0, 0) != NULL);
    EXPECT_EQ(c.after, o->body->asleep) << c.kind;
  }
  o->body->asleep = 1;
  kq_DynObject_AddLinearDragAction(o, NULL, 0, 0);
  kq_DynObject_AddAngularDragAction(o, NULL, 0, 0);
  EXPECT_EQ(1, o->body->asleep);
  kq_DynObject_AddAccelerationAction(o, NULL, 0, 0);
  EXPECT_EQ(0, o->body->asleep);
  // Removing one clears the byte too.
  o->body->asleep = 1;
  ASSERT_EQ(0, kq_DynObject_RemoveAction(o, o->body->continuous_actions));
  EXPECT_EQ(0, o->body->asleep);
}

// The medium actions are the three records named by weight_action, lin_drag_action and
// ang_drag_action. They sit in the same list as the object's own actions, and those links alone
// tell them apart.
TEST_F(DynActions, OwnActionsAndCopiesLeaveTheMediumActionsOut) {
  kqLump* a = Object();
  kqLump* b = Object();
  const kqV3 g = V(0, -9.80665f, 0);
  kqContinuousAction* weight = kq_DynObject_AddAccelerationAction(a, &g, 0, 0);
  kqContinuousAction* drag = kq_DynObject_AddLinearDragAction(a, &g, 0, 0);
  kqContinuousAction* spin_drag = kq_DynObject_AddAngularDragAction(a, &g, 0, 0);
  // The links are set by hand here, since adding an action through the public calls does not mark
  // it as a medium action.
  a->body->weight_action = weight;
  a->body->lin_drag_action = drag;
  a->body->ang_drag_action = spin_drag;
  kqContinuousAction* push = AddContinuousAction(a, KQ_ACTION_FORCE_AT_POINT, 0.5f, 1);
  kqContinuousAction* spin = AddContinuousAction(a, KQ_ACTION_SET_SPIN, 0, 0);
  const kqV3 vp = V(1, 2, 3), vs = V(0, 0, 5);
  kq_DynObject_SetActionVector(push, &vp);
  // kq_DynObject_SetActionVector takes no point, so the point is written straight into the record.
  push->action->point = V(4, 5, 6);
  kq_DynObject_SetActionVector(spin, &vs);
  kqContinuousAction* own_b = AddContinuousAction(b, KQ_ACTION_IMPULSE, 0, 0);

  // Actions are added at the front, so a's list reads spin, push, spin_drag, drag, weight. Leaving
  // out the three medium ones, b must read spin, push, own_b.
  ASSERT_EQ(0, kq_DynObject_CopyContinuousActions(b, a));
  // The copies come in the source's order, ahead of b's own.
  const kqContinuousAction* c = b->body->continuous_actions;
  ASSERT_TRUE(c != NULL && c->next != NULL && c->next->next == own_b);
  EXPECT_EQ(uint32_t(KQ_ACTION_SET_SPIN), c->action->kind);
  EXPECT_EQ(0, memcmp(&vs, &c->action->vector, sizeof vs));
  c = c->next;
  EXPECT_EQ(uint32_t(KQ_ACTION_FORCE_AT_POINT), c->action->kind);
  // The time left travels with the copy, so a timed push ends on b as it would on a.
  EXPECT_EQ(0.5f, c->remaining);
  EXPECT_EQ(1u, c->action->children);
  EXPECT_EQ(0, memcmp(&vp, &c->action->vector, sizeof vp));
  EXPECT_EQ(0, memcmp(&push->action->point, &c->action->point, sizeof vp));
  EXPECT_EQ(b, c->object);

  ASSERT_EQ(0, kq_DynObject_ClearOwnActions(a));
  EXPECT_EQ(3, Count(a));
  EXPECT_EQ(weight, a->body->weight_action);
  // Removing a medium action forgets its link; clearing forgets all three.
  ASSERT_EQ(0, kq_DynObject_RemoveAction(a, drag));
  EXPECT_TRUE(a->body->lin_drag_action == NULL);
  ASSERT_EQ(0, kq_DynObject_ClearContinuousActions(a));
  EXPECT_EQ(0, Count(a));
  EXPECT_TRUE(a->body->weight_action == NULL && a->body->ang_drag_action == NULL);
}

// ---- Kinds and runs ---------------------------------------------------------------------

TEST_F(DynActions, FreeFallFollowsTheDiscreteSumsAndGainsNoEnergy) {
  // Flag 0x1 lets the body move without turning, both here and in the run's mask.
  kqLump* o = Object(0x1);
  const float g = 9.80665f;
  const kqV3 down = V(0, -g, 0);
  ASSERT_TRUE(kq_DynObject_AddAccelerationAction(o, &down, 0, 0) != NULL);
  const float y0 = o->body->dyn_matrix.row[3].v[1];
  for (int n = 1; n <= 25; n++) {
    ASSERT_EQ(0, kq_DynObject_RunActions(o, kDt, 0x1, 0, 0));
    // Velocity is updated before position, so after n steps v is -g n dt and y is -g dt^2
    // n(n+1)/2. For n = 25 that gives v = -9.80665 and y = -5.0995, a little below the -4.9033 of
    // continuous fall.
    const float v = o->body->velocity.v[1];
    const float y = o->body->dyn_matrix.row[3].v[1] - y0;
    // The allowed error grows with n because each step adds its own rounding.
    EXPECT_NEAR(-g * n * kDt, v, 1e-5f * n) << n;
    EXPECT_NEAR(-g * kDt * kDt * n * (n + 1) / 2.0f, y, 2e-5f * n * n) << n;
    // action_dv holds the change of a single run, 9.80665 * 0.04, and does not add up over the
    // runs.
    EXPECT_NEAR(-0.392266f, o->body->action_dv.v[1], 1e-6f) << "the change of the last run";
    // Kinetic energy gained against potential energy lost (unit mass).
    EXPECT_LE(0.5f * v * v, -g * y * (1.0f + 1e-5f)) << n;
    EXPECT_EQ(0.0f, o->body->velocity.v[0]);
  }
  EXPECT_EQ(0, memcmp(&o->body->dyn_matrix, &o->matrix, sizeof(kqM34)))
      << "the lump follows its body";
  EXPECT_NE(0u, o->body->changed_attributes & kqgAttr_bits[KQ_DYN_ATTR_VELOCITY]);
  EXPECT_NE(0u, o->body->changed_attributes & kqgAttr_bits[KQ_DYN_ATTR_DYN_MATRIX]);
  // No spin was changed, so its attribute bit has to stay clear.
  EXPECT_EQ(0u, o->body->changed_attributes & kqgAttr_bits[KQ_DYN_ATTR_OMEGA]);
}

TEST_F(DynActions, ActionWithADurationRunsUntilItsTimeIsUsed) {
  kqLump* o = Object(0x1);
  const kqV3 up = V(0, 1, 0);
  // A duration of 0 means no limit. With 0.1 the time left goes 0.06, 0.02 and then below zero,
  // and the third run still applies a full step, so the speed ends at 0.12 and not 0.1.
  ASSERT_TRUE(kq_DynObject_AddAccelerationAction(o, &up, 0.1f, 0) != NULL);
  const float remaining[3] = {0.06f, 0.02f, 0.0f};
  for (int step = 0; step < 3; step++) {
    kq_DynObject_RunActions(o, kDt, 0x1, 0, 0);
    EXPECT_NEAR((step + 1) * kDt, o->body->velocity.v[1], 1e-6f) << step;
    if (step < 2) {
      ASSERT_EQ(1, Count(o));
      EXPECT_NEAR(remaining[step], o->body->continuous_actions->remaining, 1e-6f);
    }
  }
  EXPECT_EQ(0, Count(o)) << "removed after the third application";
  kq_DynObject_RunActions(o, kDt, 0x1, 0, 0);
  EXPECT_NEAR(3 * kDt, o->body->velocity.v[1], 1e-6f);
}

// The two timed actions stand next to each other at the front of the list. The walk must go on
// correctly from a record it has just removed, or the second one or the permanent one would be
// missed.
TEST_F(DynActions, ExpiringActionsInARowAreAllRemoved) {
  kqLump* o = Object(0x1);
  const kqV3 up = V(0, 1, 0);
  kqContinuousAction* keep = kq_DynObject_AddAccelerationAction(o, &up, 0, 0);
  kq_DynObject_AddAccelerationAction(o, &up, 0.01f, 0);
  kq_DynObject_AddAccelerationAction(o, &up, 0.02f, 0);
  kq_DynObject_RunActions(o, kDt, 0x1, 0, 0);
  ASSERT_EQ(1, Count(o));
  EXPECT_EQ(keep, o->body->continuous_actions);
  EXPECT_NEAR(3 * kDt, o->body->velocity.v[1], 1e-6f) << "each applied before it went";
}

// Gives the plain callback below a way to reach the fixture's list of lumps.
std::vector<kqLump*>* destroyed_from = NULL;
int DestroyOwner(void* owner, kqTriggerType*) {
  kqLump* lump = static_cast<kqLump*>(owner);
  // Taken out of the list before it is destroyed, so TearDown does not destroy it a second time.
  // The lump must be in the list, since erasing the end iterator is undefined.
  destroyed_from->erase(std::find(destroyed_from->begin(), destroyed_from->end(), lump));
  kq_Lump_Destroy(lump);
  return 0;
}

// The trigger fires from inside the run, so once it returns the body may be gone and the run must
// not read it again.
TEST_F(DynActions, AnActThatDestroysTheObjectEndsItsRun) {
  kqLump* a = Object(0x3);
  kqLump* b = Object(0x3);
  destroyed_from = &lumps_;
  for (kqLump* o : {a, b})
    ASSERT_TRUE(kq_Behaviour_Bind(o, kqgTrigger_types[KQ_TRIGGER_BODY_SLEEPS],
                                  kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, Word(1),
                                  reinterpret_cast<const void*>(&DestroyOwner)) != NULL);
  // Both at rest: each fires 19 and is destroyed by its own binding.
  EXPECT_EQ(0, kq_DynObject_RunActions(a, kDt, 0x3, 0, 0));
  EXPECT_EQ(0, kq_DynObject_RunActions(b, kDt, 0x3, 0, 0));
  EXPECT_TRUE(lumps_.empty());
  EXPECT_TRUE(kq_DynObjectList_GetFirst(kqgDyn_default_list) == NULL);
}

TEST_F(DynActions, DragStopsAtZeroAndNeverReverses) {
  // Per component, (v, drag) -> v after one step of 0.04 s: a drag of the
  // same sign stops at exactly 0; a drag of the other sign is left alone.
  struct Case {
    float v, drag, after;
  } const cases[] = {
      {1.0f, 100.0f, 0.0f},  {-1.0f, -100.0f, 0.0f}, {1.0f, 10.0f, 0.6f},  {-1.0f, -10.0f, -0.6f},
      {1.0f, -100.0f, 1.0f}, {-1.0f, 100.0f, -1.0f}, {0.0f, 100.0f, 0.0f}, {1.0f, 25.0f, 0.0f},
  };
  // Without the move and turn flags the run changes the velocities but not the position.
  kqLump* o = Object(0);
  for (const Case& c : cases) {
    for (int angular = 0; angular < 2; angular++) {
      SCOPED_TRACE(testing::Message() << c.v << " " << c.drag << " angular " << angular);
      kq_DynObject_ClearContinuousActions(o);
      const kqV3 drag = V(c.drag, c.drag, c.drag);
      if (angular)
        kq_DynObject_AddAngularDragAction(o, &drag, 0, 0);
      else
        kq_DynObject_AddLinearDragAction(o, &drag, 0, 0);
      // One reference covers both variants, so linear and angular drag are held to the same table.
      kqV3& target = angular ? o->body->omega : o->body->velocity;
      target = V(c.v, c.v, c.v);
      // Adding a drag does not clear this byte, and a set byte would hold the action back.
      o->body->asleep = 0;
      // Drag removes drag * dt: 10 * 0.04 takes 1.0 to 0.6, and 25 * 0.04 lands exactly on 0. With
      // 100 the step would be 4, so the result is held at 0 instead of going to -3.
      kq_DynObject_RunActions(o, kDt, 0, 0, 0);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(c.after, target.v[i], 1e-6f);
      if (c.after == 0.0f) {
        EXPECT_EQ(0.0f, target.v[0]) << "exactly zero";
      }
      target = V(0, 0, 0);
    }
  }
}

TEST_F(DynActions, KindsActOnVelocityAndSpin) {
  // Mass 2, step 0.04, vector (1, 2, 3).
  struct Case {
    uint32_t kind;
    kqV3 v, w;
  } const cases[] = {
      {KQ_ACTION_FORCE, V(0.02f, 0.04f, 0.06f), V(0, 0, 0)},
      {KQ_ACTION_IMPULSE, V(0.5f, 1, 1.5f), V(0, 0, 0)},
      {KQ_ACTION_ACCELERATION, V(0.04f, 0.08f, 0.12f), V(0, 0, 0)},
      {KQ_ACTION_SET_VELOCITY, V(1, 2, 3), V(0, 0, 0)},
      {KQ_ACTION_ANGULAR_ACCELERATION, V(0, 0, 0), V(0.04f, 0.08f, 0.12f)},
      {KQ_ACTION_SET_SPIN, V(0, 0, 0), V(1, 2, 3)},
      // At the centre of mass (the point and the centre at 0): no spin.
      {KQ_ACTION_IMPULSE_AT_POINT, V(0.5f, 1, 1.5f), V(0, 0, 0)},
      {KQ_ACTION_FORCE_AT_POINT, V(0.02f, 0.04f, 0.06f), V(0, 0, 0)},
  };
  const kqV3 vector = V(1, 2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    kqPhysBody b = FreeBody();
    b.mass = 2.0f;
    // A force gives vector * dt / mass, so 1 * 0.04 / 2 is 0.02. An impulse leaves out dt and
    // gives 0.5, an acceleration leaves out the mass and gives 0.04, and the set kinds replace the
    // value.
    kqTransientAction a = {c.kind, 0, NULL, vector, V(0, 0, 0)};
    ApplyAction(&b, &a, kDt, 0);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(c.v.v[i], b.velocity.v[i], 1e-6f);
      EXPECT_NEAR(c.w.v[i], b.omega.v[i], 1e-6f);
    }
  }
  // No usable mass: the mass kinds change nothing.
  for (float mass : {0.0f, INFINITY, NAN}) {
    // Relies on the kinds that divide by mass being numbered from 0 up to
    // KQ_ACTION_IMPULSE_AT_POINT. A new kind placed in that range is tested here as well.
    for (uint32_t kind = 0; kind <= KQ_ACTION_IMPULSE_AT_POINT; kind++) {
      kqPhysBody b = FreeBody();
      b.mass = mass;
      // The point lies off the centre, so a missing mass check would show in the spin too: (1, 0,
      // 0) x (1, 2, 3) is (0, -3, 2).
      kqTransientAction a = {kind, 0, NULL, vector, V(1, 0, 0)};
      ApplyAction(&b, &a, kDt, 0);
      EXPECT_EQ(0.0f, Dot(b.velocity, b.velocity)) << mass << " " << kind;
      EXPECT_EQ(0.0f, Dot(b.omega, b.omega)) << mass << " " << kind;
    }
  }
}

TEST_F(DynActions, QueuedVelocityThenResetLeavesTheBodyAtRest) {
  kqLump* o = Object(0);
  const kqV3 v = V(3, 4, 5);
  const kqV3 w = V(1, 0, 0);
  ASSERT_EQ(0, kq_DynObject_QueueSetVelocity(o, &v, 0));
  ASSERT_EQ(0, kq_DynObject_QueueSetSpin(o, &w, 0));
  kq_DynObject_AddAccelerationAction(o, &v, 0, 0);
  ASSERT_EQ(0, kq_DynObject_ResetActions(o, 1));
  EXPECT_EQ(0, Count(o));
  // A request that survived the reset would show after this run as a velocity of (3, 4, 5) or a
  // spin of (1, 0, 0).
  kq_DynObject_RunActions(o, kDt, 0, 0, 0);
  EXPECT_EQ(0.0f, Dot(o->body->velocity, o->body->velocity));
  EXPECT_EQ(0.0f, Dot(o->body->omega, o->body->omega));
  EXPECT_TRUE(o->body->transient_actions == NULL);
  // In the order queued: the newest request wins.
  const kqV3 v2 = V(-1, 0, 0);
  kq_DynObject_QueueSetVelocity(o, &v, 0);
  kq_DynObject_QueueSetVelocity(o, &v2, 0);
  kq_DynObject_RunActions(o, kDt, 0, 0, 0);
  EXPECT_EQ(-1.0f, o->body->velocity.v[0]);
  // Skipping the transient list keeps it for later.
  kq_DynObject_QueueSetVelocity(o, &v, 0);
  // The fourth argument set to 1 makes the run pass over the transient list.
  kq_DynObject_RunActions(o, kDt, 0, 1, 0);
  EXPECT_EQ(-1.0f, o->body->velocity.v[0]);
  EXPECT_EQ(0, kq_DynObject_ClearTransientActions(o));
  EXPECT_TRUE(o->body->transient_actions == NULL);
}

TEST_F(DynActions, ChildrenFlagReachesTheChildBodies) {
  // A root body with a chain of two children, the first with a child.
  kqPhysBody root = FreeBody(), c1 = FreeBody(), c2 = FreeBody(), g1 = FreeBody();
  root.first_child = &c1;
  c1.parent = &root;
  c1.next = &c2;
  c2.parent = &root;
  c1.first_child = &g1;
  g1.parent = &c1;
  // The second field is the children flag: 1 carries the velocity down to the children and
  // grandchild, 0 keeps the spin on the root.
  const kqTransientAction with = {KQ_ACTION_SET_VELOCITY, 1, NULL, V(1, 0, 0), V(0, 0, 0)};
  const kqTransientAction without = {KQ_ACTION_SET_SPIN, 0, NULL, V(0, 2, 0), V(0, 0, 0)};
  ApplyAction(&root, &with, kDt, 0);
  ApplyAction(&root, &without, kDt, 0);
  for (const kqPhysBody* b : {&root, &c1, &c2, &g1}) EXPECT_EQ(1.0f, b->velocity.v[0]);
  EXPECT_EQ(2.0f, root.omega.v[1]);
  for (const kqPhysBody* b : {&c1, &c2, &g1}) EXPECT_EQ(0.0f, b->omega.v[1]);

  // The run visits the whole subtree, each body with its own list.
  kqLump* o = Object(0);
  kqContinuousAction* a = kq_DynObject_AddAccelerationAction(o, NULL, 0, 1);
  const kqV3 up = V(0, 10, 0);
  kq_DynObject_SetActionVector(a, &up);
  o->body->first_child = &c1;
  c1.parent = o->body;
  // c2 is still chained behind c1, so its parent has to change together with that of c1.
  c2.parent = o->body;
  for (kqPhysBody* b : {&c1, &c2, &g1}) b->velocity = V(0, 0, 0);
  RunContinuousActions(o->body, kDt, 0);
  // The child bodies live on this function's stack and are gone by the time TearDown destroys the
  // lump, so the link must be cut here.
  o->body->first_child = NULL;
  EXPECT_NEAR(0.4f, o->body->velocity.v[1], 1e-6f);
  for (const kqPhysBody* b : {&c1, &c2, &g1}) {
    EXPECT_NEAR(0.4f, b->velocity.v[1], 1e-6f);
    // A push inherited from the parent's action changes the child's velocity, but is not counted
    // in the child's action_dv.
    EXPECT_NEAR(0.0f, b->action_dv.v[1], 1e-6f) << "their own lists made no change";
  }
}

// Triggers fire on a change of state. A body at rest with the byte at 0 fires once and sets it to
// 1, so the next resting run is silent; a moving body with the byte at 1 fires and clears it.
TEST_F(DynActions, StoppedBodyFiresNineteenAndMovingAgainEighteen) {
  // (at rest, needs-move byte before) -> the trigger fired by one run that
  // moves and turns.
  struct Case {
    bool at_rest;
    uint8_t byte;
    int trigger;  // -1: none
  } const cases[] = {{true, 0, KQ_TRIGGER_BODY_SLEEPS},
                     {true, 1, -1},
                     {false, 0, -1},
                     {false, 1, KQ_TRIGGER_BODY_MOVED}};
  kqLump* o = Object(0x3);
  RecordTriggers(o, KQ_TRIGGER_BODY_SLEEPS);
  RecordTriggers(o, KQ_TRIGGER_BODY_MOVED);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at_rest << " " << int(c.byte));
    fired.clear();
    o->body->velocity = c.at_rest ? V(0, 0, 0) : V(1, 0, 0);
    o->body->omega = V(0, 0, 0);
    o->body->asleep = c.byte;
    kq_DynObject_RunActions(o, kDt, 0x3, 0, 0);
    EXPECT_EQ(c.at_rest ? 1 : 0, o->body->asleep);
    EXPECT_EQ(c.trigger < 0 ? std::vector<int>() : std::vector<int>{c.trigger}, fired);
  }
  // A body without an object fires nothing, not every binding of the type.
  kqPhysBody lone = FreeBody();
  fired.clear();
  // No object owns this body. The byte must still change, but a search for bindings with a NULL
  // owner must not match those of other objects.
  MoveBodyByVelocities(&lone, 1, kDt, 1, 1);
  EXPECT_EQ(1, lone.asleep);
  EXPECT_TRUE(fired.empty());
  // A turn alone also counts as a move.
  o->body->velocity = V(0, 0, 0);
  o->body->omega = V(0, 0, 1);
  o->body->asleep = 1;
  fired.clear();
  // Mask 0x2 allows the turn without the move, and the velocity is zero, so the spin alone causes
  // the trigger.
  kq_DynObject_RunActions(o, kDt, 0x2, 0, 0);
  EXPECT_EQ(std::vector<int>{KQ_TRIGGER_BODY_MOVED}, fired);
}

TEST_F(DynActions, BodyInThePhysicsGetsItsActionsButIsNotMoved) {
  kqLump* o = Object(0x807);
  // Checks the premise first: the 0x800 bit given to the list has reached the body.
  ASSERT_NE(0u, o->body->dyn_flags & 0x800u);
  const kqM34 start = o->body->dyn_matrix;
  const kqV3 v = V(1, 2, 3), w = V(0, 0, 10);
  kq_DynObject_QueueSetVelocity(o, &v, 0);
  kq_DynObject_QueueSetSpin(o, &w, 0);
  // The mask asks for move and turn, and a spin of 10 would give 0.4 radians in this step, so an
  // unchanged matrix shows that the 0x800 bit held it back.
  kq_DynObject_RunActions(o, kDt, 0x7, 0, 0);
  EXPECT_EQ(0, memcmp(&v, &o->body->velocity, sizeof v));
  EXPECT_EQ(0, memcmp(&w, &o->body->omega, sizeof w));
  EXPECT_EQ(0, memcmp(&start, &o->body->dyn_matrix, sizeof start));
}

TEST_F(DynActions, BodyRunWithoutMoveOrTurnWaitsForItsMove) {
  // Visited with 0x10000 alone (flags & 0xFF = 0): the run sets the
  // needs-move byte and nothing clears it, so its continuous actions wait
  // until its move is completed.
  kqLump* o = Object(0x10000);
  const kqV3 up = V(0, 1, 0);
  kq_DynObject_AddAccelerationAction(o, &up, 0, 0);
  // The first run adds 0.04 and sets the byte, and the second and third find it set and add
  // nothing.
  for (int step = 0; step < 3; step++) kq_DynObject_RunActions(o, kDt, 0, 0, 0);
  EXPECT_NEAR(kDt, o->body->velocity.v[1], 1e-7f) << "applied once";
  EXPECT_EQ(1, o->body->asleep);
  ASSERT_EQ(0, kq_DynObject_CompleteMove(o));
  EXPECT_EQ(0, o->body->asleep);
  kq_DynObject_RunActions(o, kDt, 0, 0, 0);
  EXPECT_NEAR(2 * kDt, o->body->velocity.v[1], 1e-7f);
  // A held word of 2 also holds the actions back.
  o->body->asleep = 0;
  // The byte is cleared first, so placement alone is what holds the action back in this run.
  o->body->placement = 2;
  kq_DynObject_RunActions(o, kDt, 0, 0, 0);
  EXPECT_NEAR(2 * kDt, o->body->velocity.v[1], 1e-7f);
  o->body->placement = 0;
}

TEST_F(DynActions, ReplayOfTwoMatricesGivesTheSpinThatTurnsOneIntoTheOther) {
  // A body spinning at w: replaying its matrices before and after a step
  // gives back v and w (w also in the omega copy).
  kqLump* o = Object(0x7);
  kqPhysBody* b = o->body;
  // With the centre of mass away from the origin, the turn also shifts the matrix's translation
  // row. The replay must separate that shift from the velocity.
  b->com = V(0.5f, -0.25f, 1);
  b->velocity = V(2, 0, -1);
  // The length of this spin is 13, so one step turns the body by 0.52 radians, about 30 degrees.
  b->omega = V(3, -4, 12);
  const kqM34 first = b->dyn_matrix;
  kq_DynObject_RunActions(o, kDt, 0x3, 0, 0);
  const kqM34 second = b->dyn_matrix;
  const kqV3 v = b->velocity, w = b->omega;
  // Cleared so that the values checked below can come from the replay alone.
  b->velocity = V(0, 0, 0);
  b->omega = V(0, 0, 0);
  ASSERT_EQ(0, ReplayMatrixForward(o, KQ_DYN_ATTR_DYN_MATRIX, const_cast<kqM34*>(&first),
                                   const_cast<kqM34*>(&second)));
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(v.v[i], b->velocity.v[i], 1e-3f);
    EXPECT_NEAR(w.v[i], b->omega.v[i], 1e-3f) << "not spinning backwards";
    EXPECT_EQ(b->omega.v[i], b->omega_step.v[i]);
  }
}

// ---- Impulses at a point ------------------------------------------------------------------

TEST(DynActionsImpulse, ImpulseAtAPointChangesMomentumAndSpinAsNewtonSays) {
  // A fixed seed makes a failing trial come up again on the next run.
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::uniform_real_distribution<float> positive(0.2f, 5.0f);
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    kqPhysBody b = FreeBody();
    b.mass = positive(rng);
    b.moments = V(positive(rng), positive(rng), positive(rng));
    b.com = V(u(rng), u(rng), u(rng));
    b.dyn_matrix = RandomRotation(rng);
    b.dyn_matrix.row[3] = V(u(rng), u(rng), u(rng));
    const kqV3 impulse = V(u(rng), u(rng), u(rng));
    // The point is in body coordinates while the impulse is in world axes, which is why the offset
    // is rotated before the cross product below.
    const kqV3 point = V(u(rng), u(rng), u(rng));
    kqPhysBody after = b;
    ApplyImpulseAtPoint(&after, &impulse, &point, 1.0f);
    // m dv = J (world).
    for (int i = 0; i < 3; i++) EXPECT_NEAR(impulse.v[i], b.mass * after.velocity.v[i], 1e-4f);
    // I dw = r x j, both in body axes: computed here in world axes, then
    // taken into the body.
    kqV3 r_body, r_world, torque_world, torque_body;
    kq_V3_Sub(&r_body, &point, &b.com);
    kq_V3_MulM33(&r_world, &r_body, &b.dyn_matrix);
    kq_V3_Cross(&torque_world, &r_world, &impulse);
    // For a rotation the transpose is the inverse, so this brings the world torque back into body
    // axes, where it can be divided by the moments.
    kq_V3_MulM33Transposed(&torque_body, &torque_world, &b.dyn_matrix);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(torque_body.v[i], b.moments.v[i] * after.omega.v[i], 1e-3f);
    // Through the centre of mass: no spin.
    kqPhysBody central = b;
    ApplyImpulseAtPoint(&central, &impulse, &b.com, 1.0f);
    // The offset is exactly zero here, so the spin must be exactly zero as well, without a
    // tolerance.
    EXPECT_EQ(0.0f, Dot(central.omega, central.omega));
    // Equal and opposite at one point: nothing changes.
    kqV3 opposite;
    kq_V3_Negate(&opposite, &impulse);
    // after started at rest, so the two impulses together must bring it back to rest.
    ApplyImpulseAtPoint(&after, &opposite, &point, 1.0f);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(0.0f, after.velocity.v[i], 1e-5f);
      EXPECT_NEAR(0.0f, after.omega.v[i], 1e-4f);
    }
  }
  // A zero moment leaves that component alone; the factor scales J.
  kqPhysBody b = FreeBody();
  // The torque here is (0, 1, 0) x (0, 0, 1) = (1, 0, 0), entirely about the axis whose moment is
  // zero, so an unguarded division would give infinity.
  b.moments = V(0, 1, 1);
  const kqV3 j = V(0, 0, 1), p = V(0, 1, 0);
  ApplyImpulseAtPoint(&b, &j, &p, 0.5f);
  EXPECT_EQ(0.0f, b.omega.v[0]);
  EXPECT_EQ(0.5f, b.velocity.v[2]);
  EXPECT_TRUE(isfinite(b.omega.v[0]));
}

// ---- Rotation ---------------------------------------------------------------------------

float TurnDegreesAboutZ(const kqM34& m) { return atan2f(m.row[0].v[1], m.row[0].v[0]) * 57.29578f; }

TEST(DynActionsRotation, TenTurnsASecondTurn144DegreesAboutTheCentreInFifteenSubSteps) {
  kqPhysBody b = FreeBody();
  b.com = V(1, 2, 0);
  b.dyn_matrix.row[3] = V(5, 6, 7);
  // 62.83 radians a second times 0.04 is 2.513 radians, or 144 degrees in one step, which the
  // sub-steps divide into 9.6 degrees each.
  b.omega = V(0, 0, 62.831853f);
  kqV3 centre;
  kq_M34_TransformPoint(&centre, &b.com, &b.dyn_matrix);
  // Copied before RotateBody changes the body, so both paths start from the same state.
  kqPhysBody by_hand = b;
  RotateBody(&b, 1, kDt);
  EXPECT_NEAR(144.0f, TurnDegreesAboutZ(b.dyn_matrix), 1e-3f);
  kqV3 after;
  kq_M34_TransformPoint(&after, &b.com, &b.dyn_matrix);
  // The body turns about its centre of mass, not its origin, so the translation row has to change
  // to keep this point in place.
  for (int i = 0; i < 3; i++) EXPECT_NEAR(centre.v[i], after.v[i], 1e-5f);
  EXPECT_EQ(0, memcmp(&by_hand.omega, &b.omega_step, sizeof b.omega)) << "the omega copy";
  for (int i = 0; i < 15; i++) IntegrateRotationGyroscopic(&by_hand, kDt / 15.0f);
  // A bitwise comparison, so the number of sub-steps and the step length kDt / 15 must match those
  // inside RotateBody exactly.
  EXPECT_EQ(0, memcmp(&by_hand.dyn_matrix, &b.dyn_matrix, sizeof b.dyn_matrix))
      << "fifteen midpoint sub-steps";
  EXPECT_EQ(0, b.asleep);
}

TEST(DynActionsRotation, SmallTurnsTakeOneStepAndTinyOnesNone) {
  struct Case {
    float degrees;  // per step
    // With keep at 0 even 170 degrees is taken in one step. With keep at 1 a single step is
    // expected for the small turn.
    int keep;
  } const cases[] = {{4.9f, 1}, {4.9f, 0}, {30.0f, 0}, {170.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    kqPhysBody b = FreeBody();
    b.moments = V(1, 2, 3);
    b.omega = V(0.3f, -0.5f, 0.8f);
    // Turns the wanted degrees per step into a factor for omega. For 4.9 degrees: 0.0855 radians
    // over 0.04 s is 2.138 a second, and divided by the length 0.990 this gives 2.160.
    const float scale = c.degrees / 57.29578f / kDt / sqrtf(Dot(b.omega, b.omega));
    kq_V3_Scale(&b.omega, &b.omega, scale);
    kqPhysBody single = b;
    RotateBody(&b, c.keep, kDt);
    IntegrateRotation(&single, kDt, c.keep);
    EXPECT_EQ(0, memcmp(&single.dyn_matrix, &b.dyn_matrix, sizeof b.dyn_matrix));
    EXPECT_EQ(0, memcmp(&single.omega, &b.omega, sizeof b.omega));
  }
  // (|w| dt)^2 below 1e-7: no turn, and the byte stays.
  kqPhysBody b = FreeBody();
  // 0.005 * 0.04 is 0.0002, whose square is 4e-8 and so under the limit.
  b.omega = V(0.005f, 0, 0);
  b.asleep = 1;
  RotateBody(&b, 1, kDt);
  EXPECT_EQ(0, memcmp(kq_M34_Identity(), &b.dyn_matrix, sizeof b.dyn_matrix));
  EXPECT_EQ(1, b.asleep);
}

TEST(DynActionsRotation, FreeSpinKeepsItsWorldAngularMomentum) {
  kqPhysBody b = FreeBody();
  // Three different moments, because equal ones would keep omega constant and test nothing about
  // tumbling.
  b.moments = V(1.0f, 2.0f, 3.5f);
  b.omega = V(4.0f, 6.0f, 2.0f);  // far from a principal axis: it tumbles
  // The matrix is still the identity, so the start value is (4, 12, 7) with length 14.46, and the
  // allowed drift is about 0.0014.
  const kqV3 l0 = WorldMomentum(b);
  const float size = sqrtf(Dot(l0, l0));
  float most = 0.0f;
  for (int step = 0; step < 250; step++) {
    // 250 steps are ten seconds, long enough for a small steady drift to build up and show.
    RotateBody(&b, 1, kDt);
    const kqV3 l = WorldMomentum(b);
    kqV3 d;
    kq_V3_Sub(&d, &l, &l0);
    most = fmaxf(most, sqrtf(Dot(d, d)) / size);
  }
  EXPECT_LT(most, 1e-4f);
  EXPECT_TRUE(Orthonormal(b.dyn_matrix, 1e-4f));
  // It did tumble: w in the body changed.
  EXPECT_GT(fabsf(b.omega.v[0] - 4.0f), 0.1f);

  // About a principal axis w stays; without keep momentum w is unchanged.
  kqPhysBody axis = FreeBody();
  axis.moments = V(1.0f, 2.0f, 3.5f);
  axis.omega = V(0, 20.0f, 0);
  // Taken after the loop above, so it starts from a tumbled matrix and an omega off the principal
  // axes.
  kqPhysBody plain = b;
  const kqV3 w = plain.omega;
  for (int step = 0; step < 50; step++) {
    RotateBody(&axis, 1, kDt);
    RotateBody(&plain, 0, kDt);
  }
  EXPECT_NEAR(20.0f, axis.omega.v[1], 1e-4f);
  EXPECT_NEAR(0.0f, axis.omega.v[0], 1e-5f);
  EXPECT_EQ(0, memcmp(&w, &plain.omega, sizeof w));
  // Keep momentum without three positive moments runs as without it.
  kqPhysBody flat = FreeBody();
  flat.moments = V(0, 1, 1);
  flat.omega = V(30, 40, 0);
  const kqV3 wf = flat.omega;
  // A spin of length 50 turns 2 radians in this step. The zero moment rules out the gyroscopic
  // path, so omega must come back bit for bit.
  RotateBody(&flat, 1, kDt);
  EXPECT_EQ(0, memcmp(&wf, &flat.omega, sizeof wf));
  EXPECT_TRUE(Orthonormal(flat.dyn_matrix, 1e-5f));
}

TEST(DynActionsRotation, HugeOrBrokenSpinsKeepTheMatrixFinite) {
  struct Case {
    kqV3 w;
    bool turns;
  } const cases[] = {
      {V(1e6f, 2e5f, -3e5f), true},
      {V(3e38f, 3e38f, 3e38f), false},
      {V(NAN, 0, 0), false},
      {V(0, INFINITY, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w.v[0]);
    kqPhysBody b = FreeBody();
    b.moments = V(1, 2, 3);
    b.omega = c.w;
    // The velocity is broken in the same way, so the translation row is tested along with the
    // rotation.
    b.velocity = c.w;
    b.asleep = 1;
    kqPhysBody by_hand = b;
    MoveBodyByVelocities(&b, 1, kDt, 1, 1);
    if (c.turns) {
      // This spin is about 42500 radians in one step. The upper limit on sub-steps bounds the
      // work, at the price of an inexact angle.
      for (int i = 0; i < 400; i++) IntegrateRotationGyroscopic(&by_hand, kDt / 400.0f);
      // Three rows are compared because MoveBodyByVelocities also changes the translation row,
      // which by_hand does not do.
      EXPECT_EQ(0, memcmp(&by_hand.dyn_matrix, &b.dyn_matrix, 3 * sizeof(kqV3)))
          << "at most 400 sub-steps";
    }
    for (int r = 0; r < 4; r++)
      for (int k = 0; k < 3; k++) EXPECT_TRUE(isfinite(b.dyn_matrix.row[r].v[k]));
    EXPECT_TRUE(Orthonormal(b.dyn_matrix, 1e-3f));
    if (!c.turns) {
      EXPECT_EQ(0, memcmp(kq_M34_Identity(), &b.dyn_matrix, 3 * sizeof(kqV3))) << "no turn";
    }
  }
}

TEST(DynActionsRotation, AngularVelocityFromMatricesUndoesTheTurn) {
  // Filled with nonzero values, so that a function that writes nothing fails the zero check.
  kqV3 out = V(9, 9, 9);
  const kqM34 m = [] {
    kqM34 r;
    const kqV3 axis = V(1, 2, 3);
    kq_M34_RotationAxis(&r, &axis, 40.0f);
    r.row[3] = V(1, 2, 3);
    return r;
  }();
  AngularVelocityFromMatrices(&out, &m, &m, kDt);
  EXPECT_EQ(0.0f, Dot(out, out));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Stays below 180 degrees, since two matrices cannot tell 190 degrees one way from 170 degrees
  // the other way.
  std::uniform_real_distribution<float> degrees(0.5f, 170.0f);
  for (int trial = 0; trial < 500; trial++) {
    SCOPED_TRACE(trial);
    kqPhysBody b = FreeBody();
    b.dyn_matrix = RandomRotation(rng);
    b.dyn_matrix.row[3] = V(u(rng), u(rng), u(rng));
    b.com = V(u(rng), u(rng), u(rng));
    kqV3 axis = V(u(rng), u(rng), u(rng));
    // Very short axes are skipped, as their direction would be badly defined once scaled up.
    if (Dot(axis, axis) < 0.01f) continue;
    const float turn = degrees(rng) / 57.29578f / kDt / sqrtf(Dot(axis, axis));
    kq_V3_Scale(&b.omega, &axis, turn);
    const kqM34 first = b.dyn_matrix;
    // Runs with keep at 0, so omega is unchanged by the step and can serve as the expected answer.
    IntegrateRotation(&b, kDt, 0);
    AngularVelocityFromMatrices(&out, &first, &b.dyn_matrix, kDt);
    const float size = sqrtf(Dot(b.omega, b.omega));
    // The tolerance is relative to the size of the spin, which varies from about 0.2 to 74 radians
    // a second.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(b.omega.v[i], out.v[i], 2e-3f * size);
  }
  // No step: zero.
  AngularVelocityFromMatrices(&out, &m, kq_M34_Identity(), 0.0f);
  EXPECT_EQ(0.0f, Dot(out, out));
}

}  // namespace

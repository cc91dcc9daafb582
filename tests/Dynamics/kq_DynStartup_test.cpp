// Dynamics start-up and shutdown: the order of their steps with a fault at
// each, the started flag, the physics memory made first and released last,
// the joint callbacks registered last and freed before it, and the
// navigation pools.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_Callback.h"
#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysMemory.h"
#include "kq_Shapes.h"
#include "kq_TestSupport.h"
#include "kq_Timer.h"

namespace {

// Counts raw allocations and refuses the one numbered fail_at (0: none).
int raw_allocations = 0;
int fail_at = 0;
void* CountingAlloc(uint32_t kind, uint32_t size) {
  if (++raw_allocations == fail_at) return NULL;
  return PDMemAlloc(kind, size);
}

void StartMemory() {
  kqStartupParams params = ZeroStartupParams();
  MemInit(&params);
}

class DynStartupTest : public ::testing::Test {
protected:
  void SetUp() override { StartMemory(); }
  void TearDown() override {
    kqgDyn_startup_steps = kqgDyn_startup_order;
    kqgDyn_shutdown_steps = kqgDyn_shutdown_order;
    kq_Dynamics_Shutdown();
    kq_DynController_Shutdown();  // what a failed start-up left behind
    kq_FreeCallbacks();
    kq_AR_Shutdown();  // the replay session types the objects registered
    kqgDynamics_started = 0;
    MemShutdown();
    kqgMem_platform.alloc = PDMemAlloc;
    fail_at = 0;
  }
};

const char* const kJointCallbacksNewestFirst[] = {"BreakJoint", "ConstraintForceWeaknessCallBack",
                                                  "ConstraintTorqueWeaknessNoTwistCallBack",
                                                  "ConstraintTorqueWeaknessCallBack"};

TEST_F(DynStartupTest, ShutdownBeforeStartupTouchesNothing) {
  ASSERT_EQ(0, kq_RegisterCallback(NULL, "HostCallback"));
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  ASSERT_TRUE(kq_FirstCallback() != NULL);
  EXPECT_STREQ("HostCallback", kq_FirstCallback()->name);
}

TEST_F(DynStartupTest, StartupRegistersJointCallbacksAndShutdownFreesThem) {
  ASSERT_EQ(0, kq_Dynamics_Startup());
  EXPECT_EQ(1u, kqgDynamics_started);
  const kqCallback* record = kq_FirstCallback();
  for (const char* name : kJointCallbacksNewestFirst) {
    ASSERT_TRUE(record != NULL) << name;
    EXPECT_STREQ(name, record->name);
    EXPECT_TRUE(record->function != NULL);
    record = record->next;
  }
  EXPECT_TRUE(record == NULL);

  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  EXPECT_EQ(0u, kqgDynamics_started);
  EXPECT_TRUE(kq_FirstCallback() == NULL);
  EXPECT_EQ(0, kq_Dynamics_Shutdown()) << "a second shutdown does nothing";
}

TEST_F(DynStartupTest, FailedLastRegistrationLeavesTheLayerStopped) {
  // Count what a full start-up allocates, then refuse the last allocation:
  // the name copy of "BreakJoint". The first start-up also makes the shared
  // size-class pools, which stay: the count is taken from the second.
  ASSERT_EQ(0, kq_Dynamics_Startup());
  ASSERT_EQ(0, kq_Dynamics_Shutdown());
  kqgMem_platform.alloc = CountingAlloc;
  raw_allocations = 0;
  ASSERT_EQ(0, kq_Dynamics_Startup());
  const int allocations = raw_allocations;
  ASSERT_GT(allocations, 0);
  ASSERT_EQ(0, kq_Dynamics_Shutdown());

  raw_allocations = 0;
  fail_at = allocations;
  EXPECT_EQ(14, kq_Dynamics_Startup());
  EXPECT_EQ(0u, kqgDynamics_started);
  int registered = 0;
  for (const kqCallback* r = kq_FirstCallback(); r != NULL; r = r->next) {
    EXPECT_STREQ(kJointCallbacksNewestFirst[1 + registered], r->name);
    ++registered;
  }
  EXPECT_EQ(3, registered);
  EXPECT_EQ(0, kq_Dynamics_Shutdown()) << "a layer that did not start does not shut down";
  EXPECT_TRUE(kq_FirstCallback() != NULL);
}

// ---- Step order with a fault injected at each step ----

const char* const kStartupOrder[KQ_DYN_STARTUP_STEPS] = {
    "kq_PhysMemory_Init",
    "kq_DynController_Init",
    "kq_DynObjects_Init",
    "kq_Actions_Init",
    "kq_Volumes_Init",
    "kq_Media_Init",
    "kq_Behaviours_CreatePools",
    "kq_Behaviours_Init",
    "kq_Substances_RegisterStandard",
    "kq_DynPools_Init",
    "kq_DynVehicle_ResetList",
    "ConstraintTorqueWeaknessCallBack",
    "ConstraintTorqueWeaknessNoTwistCallBack",
    "ConstraintForceWeaknessCallBack",
    "BreakJoint",
    "kqgDynamics_started = 1",
};
const int kFirstRegistration = 11;

const char* const kShutdownOrder[KQ_DYN_SHUTDOWN_STEPS] = {
    "kq_Behaviours_Shutdown",
    "kq_Behaviours_DestroyPools",
    "kq_DynPools_Shutdown",
    "kq_DynObjects_Shutdown",
    "kq_Actions_Shutdown",
    "kq_Media_Release",
    "kq_Volumes_DestroyLinkPool",
    "kq_Substances_RemoveStandard",
    "kq_DynController_Shutdown",
    "kq_DynSync_Shutdown",
    "kq_DynController_DestroyReadPools",
    "kq_FreeCallbacks",
    "kqgDynamics_started = 0",
    "kq_PhysMemory_Shutdown",
};
const int kFreeCallbacks = 11;

// Steps that watch the real ones: each records its name, and the one at
// fail_step answers a code of its own instead of running.
std::vector<std::string> ran;
int fail_step = -1;
const kqDynStep* real_steps = NULL;

int FaultCode(int step) { return 1000 + step; }

template <int I>
int WatchedStep() {
  ran.push_back(real_steps[I].name);
  if (I == fail_step) return FaultCode(I);
  return real_steps[I].run();
}

template <int... I>
std::vector<kqDynStep> WatchSteps(const kqDynStep* real, std::integer_sequence<int, I...>) {
  real_steps = real;
  return {kqDynStep{real[I].name, WatchedStep<I>, real[I].checked}...};
}

std::vector<std::string> Names(const char* const* names, int count) {
  return std::vector<std::string>(names, names + count);
}

int CountCallbacks() {
  int count = 0;
  for (const kqCallback* r = kq_FirstCallback(); r != NULL; r = r->next) ++count;
  return count;
}

bool PhysicsMemoryExists() {
  return kqgPhys_limit_pool != 0 && kqgPhys_weakness_pool != 0 && kqgLCP_factor_area != NULL &&
         kqgCollision_events != NULL;
}

bool PhysicsMemoryGone() {
  return kqgPhys_limit_pool == 0 && kqgPhys_weakness_pool == 0 && kqgLCP_factor_area == NULL &&
         kqgCollision_events == NULL;
}

TEST_F(DynStartupTest, StartupRunsItsStepsInOrderAndStopsAtTheFirstCheckedFault) {
  const std::vector<kqDynStep> watched =
      WatchSteps(kqgDyn_startup_order, std::make_integer_sequence<int, KQ_DYN_STARTUP_STEPS>());
  for (int k = 0; k < KQ_DYN_STARTUP_STEPS; ++k) {
    SCOPED_TRACE(kStartupOrder[k]);
    ran.clear();
    fail_step = k;
    kqgDyn_startup_steps = watched.data();
    const int code = kq_Dynamics_Startup();
    kqgDyn_startup_steps = kqgDyn_startup_order;

    if (kqgDyn_startup_order[k].checked) {
      EXPECT_EQ(FaultCode(k), code);
      EXPECT_EQ(Names(kStartupOrder, k + 1), ran);
      EXPECT_EQ(0u, kqgDynamics_started);
      // What the earlier steps made stays.
      EXPECT_TRUE(PhysicsMemoryExists());
      const int registered = k > kFirstRegistration ? k - kFirstRegistration : 0;
      EXPECT_EQ(registered, CountCallbacks());
    } else {
      // A step whose result is not looked at never ends the chain.
      EXPECT_EQ(0, code);
      EXPECT_EQ(Names(kStartupOrder, KQ_DYN_STARTUP_STEPS), ran);
      if (k == 0) {
        EXPECT_TRUE(PhysicsMemoryGone()) << "the failed step made nothing";
      }
    }

    // Shutdown releases what exists: everything after a full start-up, the
    // physics memory and the controller of a layer that did not start.
    const uint32_t started = kqgDynamics_started;
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EXPECT_EQ(0u, kqgDynamics_started);
    EXPECT_TRUE(PhysicsMemoryGone());
    EXPECT_EQ(nullptr, kqgDyn_object_class);
    EXPECT_EQ(nullptr, kqgMechanics_process) << "the timer slot is free again";
    EXPECT_EQ(0u, kq_Actions_PoolHandle(0));
    EXPECT_EQ(0u, kq_Actions_PoolHandle(1));
    if (started) {
      EXPECT_EQ(0, CountCallbacks());
    }
    kq_FreeCallbacks();
  }
}

TEST_F(DynStartupTest, ShutdownRunsItsStepsInOrderAndStopsAtTheFirstCheckedFault) {
  const std::vector<kqDynStep> watched =
      WatchSteps(kqgDyn_shutdown_order, std::make_integer_sequence<int, KQ_DYN_SHUTDOWN_STEPS>());
  for (int k = 0; k < KQ_DYN_SHUTDOWN_STEPS; ++k) {
    SCOPED_TRACE(kShutdownOrder[k]);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    ran.clear();
    fail_step = k;
    kqgDyn_shutdown_steps = watched.data();
    const int code = kq_Dynamics_Shutdown();
    kqgDyn_shutdown_steps = kqgDyn_shutdown_order;

    if (kqgDyn_shutdown_order[k].checked) {
      EXPECT_EQ(FaultCode(k), code);
      EXPECT_EQ(Names(kShutdownOrder, k + 1), ran);
      EXPECT_EQ(1u, kqgDynamics_started);
      EXPECT_TRUE(PhysicsMemoryExists());
      EXPECT_EQ(k <= kFreeCallbacks ? 4 : 0, CountCallbacks());
      // A second shutdown runs the chain again and releases everything.
      EXPECT_EQ(0, kq_Dynamics_Shutdown());
    } else {
      EXPECT_EQ(0, code);
      EXPECT_EQ(Names(kShutdownOrder, KQ_DYN_SHUTDOWN_STEPS), ran);
      // Whatever the skipped step left, a stopped layer's shutdown releases
      // the physics memory.
      kqgDynamics_started = 0;
      EXPECT_EQ(0, kq_Dynamics_Shutdown());
    }
    EXPECT_EQ(0u, kqgDynamics_started);
    EXPECT_TRUE(PhysicsMemoryGone());
    EXPECT_EQ(0, CountCallbacks());
  }
}

TEST_F(DynStartupTest, PhysicsMemoryAndEventsAreUpAfterStartup) {
  ASSERT_EQ(0, kq_Dynamics_Startup());
  EXPECT_TRUE(PhysicsMemoryExists());
  EXPECT_EQ(0, kqgCollision_event_count);
  // The whole event list can be written (the sanitizers watch its bounds).
  std::memset(kqgCollision_events, 0, KQ_COLLISION_EVENT_MAX * sizeof(kqCollisionEvent));
  EXPECT_FALSE(kq_PhysMemory_HasScratch()) << "the scratch area waits for a collision pass";

  // A start-up that fails after the physics memory, then one that works,
  // keep the first one's pools.
  ASSERT_EQ(0, kq_Dynamics_Shutdown());
  const std::vector<kqDynStep> watched =
      WatchSteps(kqgDyn_startup_order, std::make_integer_sequence<int, KQ_DYN_STARTUP_STEPS>());
  fail_step = 3;
  kqgDyn_startup_steps = watched.data();
  EXPECT_EQ(FaultCode(3), kq_Dynamics_Startup());
  kqgDyn_startup_steps = kqgDyn_startup_order;
  const uint32_t limit_pool = kqgPhys_limit_pool;
  ASSERT_EQ(0, kq_Dynamics_Startup());
  EXPECT_EQ(limit_pool, kqgPhys_limit_pool);
}

int UsedTimerSlots() {
  int used = 0;
  for (const kqTimedProcess& slot : kqgTimed_processes) used += slot.kind != 0;
  return used;
}

int NoTick(uint32_t, uint32_t) { return 1; }

// Start-up and shutdown, with an object holding actions in the default list
// at shutdown, twice in one process: each round frees the timer slot and
// the action pools and ends at the memory baseline (the replay recorder
// frees the session types when it shuts down).
TEST_F(DynStartupTest, MechanicsAndActionsComeAndGoWithTheLayer) {
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  kq_AR_Init();
  kq_Lump_ResetCounters();
  MakeBehaviourSizeClasses();
  kqMemStats before;
  MemGetStats(&before);
  const int slots = UsedTimerSlots();
  kqForm form = {};
  kqShape shape = {};
  shape.first = &form;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    ASSERT_TRUE(kqgMechanics_process != NULL);
    EXPECT_EQ(slots + 1, UsedTimerSlots());
    EXPECT_NE(0u, kq_Actions_PoolHandle(0));
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "o");
    ASSERT_EQ(lump, kq_DynObject_Create(lump, &shape, NULL));
    ASSERT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, 0x7));
    const kqV3 g = {{0.0f, -9.80665f, 0.0f}};
    ASSERT_TRUE(kq_DynObject_AddAccelerationAction(lump, &g, 0, 0) != NULL);
    ASSERT_EQ(0, kq_DynObject_QueueSetVelocity(lump, &g, 1));
    MechanicsStep(40, 0);

    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EXPECT_TRUE(kqgMechanics_process == NULL);
    EXPECT_EQ(slots, UsedTimerSlots());
    EXPECT_EQ(0u, kq_Actions_PoolHandle(0));
    EXPECT_TRUE(lump->body->continuous_actions == NULL) << "the list's objects lost them";
    EXPECT_TRUE(lump->body->transient_actions == NULL);
    // The controller's shutdown took the element; the body is the lump's.
    lump->dyn_element = NULL;
    MemFree(lump->body);
    lump->body = NULL;
    kq_Lump_Destroy(lump);
    kq_AR_Shutdown();
    kq_AR_Init();
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before.live_blocks, after.live_blocks);
  }
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
}

TEST_F(DynStartupTest, FullTimerTableFailsTheStartup) {
  std::vector<kqTimedProcess*> taken;
  while (kqTimedProcess* p = kq_AddTimedProcess(40, 1, NoTick, NULL, NULL, 0)) taken.push_back(p);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Dynamics_Startup());
  EXPECT_EQ(0u, kqgDynamics_started);
  EXPECT_TRUE(kqgMechanics_process == NULL);
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  EXPECT_TRUE(kqgDyn_default_list == NULL) << "what the failed start-up made is gone";
  kq_RemoveTimedProcess(taken.back());
  taken.pop_back();
  EXPECT_EQ(0, kq_Dynamics_Startup()) << "one free slot is enough";
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  for (kqTimedProcess* p : taken) kq_RemoveTimedProcess(p);
}

TEST_F(DynStartupTest, NavigationPoolsHaveTheirSizesAndAreDestroyed) {
  struct Expected {
    uint32_t element_size, per_block, capacity;
  };
  const Expected expected[3] = {{32, 16, 16 * 16}, {52, 16, 16 * 4}, {8, 32, 32 * 8}};
  const uint32_t ref = kq_Nav_CreatePools();
  EXPECT_EQ(kq_Nav_PoolHandle(2), ref);
  for (int i = 0; i < 3; ++i) {
    kqMemPool pool;
    ASSERT_EQ(0, MemGetPoolInfo(kq_Nav_PoolHandle(i), &pool)) << i;
    EXPECT_EQ(expected[i].element_size, pool.element_size) << i;
    EXPECT_EQ(expected[i].per_block, pool.per_block) << i;
    EXPECT_EQ(expected[i].capacity, pool.capacity) << i;
  }
  const uint32_t handles[3] = {kq_Nav_PoolHandle(0), kq_Nav_PoolHandle(1), kq_Nav_PoolHandle(2)};
  kq_Nav_DestroyPools();
  for (int i = 0; i < 3; ++i) {
    kqMemPool pool;
    EXPECT_EQ(0u, kq_Nav_PoolHandle(i));
    EXPECT_NE(0, MemGetPoolInfo(handles[i], &pool));
  }
}

TEST_F(DynStartupTest, NavigationPoolsThatFailKeepHandleZero) {
  // The last pool's last block cannot be had; the other two are made.
  kqgMem_platform.alloc = CountingAlloc;
  raw_allocations = 0;
  kq_Nav_CreatePools();
  const int allocations = raw_allocations;
  kq_Nav_DestroyPools();

  raw_allocations = 0;
  fail_at = allocations;
  EXPECT_EQ(0u, kq_Nav_CreatePools());
  EXPECT_NE(0u, kq_Nav_PoolHandle(0));
  EXPECT_NE(0u, kq_Nav_PoolHandle(1));
  EXPECT_EQ(0u, kq_Nav_PoolHandle(2));
  kq_Nav_DestroyPools();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, kq_Nav_PoolHandle(i));
}

}  // namespace

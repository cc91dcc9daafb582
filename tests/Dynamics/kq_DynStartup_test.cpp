// Dynamics start-up and shutdown: the started flag, the joint callbacks
// registered last and freed before the physics pools, and the navigation
// pools.
#include <gtest/gtest.h>

#include "kq_Callback.h"
#include "kq_DynStartup.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"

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
    kq_Dynamics_Shutdown();
    kq_FreeCallbacks();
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
  // the name copy of "BreakJoint".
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

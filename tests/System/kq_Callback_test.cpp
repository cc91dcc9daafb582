// The named-callback registry.
#include <gtest/gtest.h>

#include <string.h>

#include "kq_Callback.h"
#include "kq_Memory.h"

namespace {

void First() {}
void Second() {}

// g_calls counts the requests that reach FailingAlloc. g_fail_from is the one-based number of the
// first request to refuse, and 0 means that none is refused.
uint32_t g_calls = 0;
uint32_t g_fail_from = 0;
// Once the count reaches g_fail_from, every later request fails too, until a test sets g_fail_from
// back to 0.
void* FailingAlloc(uint32_t kind, uint32_t size) {
  ++g_calls;
  return g_fail_from && g_calls >= g_fail_from ? NULL : PDMemAlloc(kind, size);
}

class Callbacks : public ::testing::Test {
protected:
  void SetUp() override { MemInit(NULL); }
  void TearDown() override {
    // The records are given back while the memory system is still up. The platform allocator is a
    // global, so without the next line a later test would still allocate through FailingAlloc.
    kq_FreeCallbacks();
    kqgMem_platform.alloc = PDMemAlloc;
    MemShutdown();
  }
};

uint32_t Pools() {
  kqMemStats stats;
  MemGetStats(&stats);
  return stats.pools;
}

TEST_F(Callbacks, SameNameTwiceKeepsBothNewestFirst) {
  char name[] = "JointWeakness";
  EXPECT_EQ(0, kq_RegisterCallback(First, name));
  EXPECT_EQ(0, kq_RegisterCallback(Second, name));
  EXPECT_EQ(0, kq_RegisterCallback(First, "Other"));
  name[0] = 'X';  // the registry keeps its own copy

  const kqCallback* record = kq_FirstCallback();
  ASSERT_TRUE(record != nullptr);
  EXPECT_STREQ("Other", record->name);
  ASSERT_TRUE(record->next != nullptr);
  EXPECT_STREQ("JointWeakness", record->next->name);
  EXPECT_EQ(&Second, record->next->function);
  ASSERT_TRUE(record->next->next != nullptr);
  EXPECT_EQ(&First, record->next->next->function);
  EXPECT_TRUE(record->next->next->next == nullptr);

  // Two records carry this name, and the lookup answers with the newer one, which comes first in
  // the list.
  EXPECT_EQ(&Second, kq_FindCallback("JointWeakness"));
  EXPECT_EQ(&First, kq_FindCallback("Other"));
  EXPECT_TRUE(kq_FindCallback("jointweakness") == nullptr);
  EXPECT_TRUE(kq_FindCallback(nullptr) == nullptr);
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_RegisterCallback(First, nullptr));
}

TEST_F(Callbacks, FreeingReleasesEverythingAndTheNextRegistrationStartsAgain) {
  kqMemStats before;
  MemGetStats(&before);
  EXPECT_EQ(0, kq_RegisterCallback(First, "a"));
  EXPECT_EQ(before.pools + 1, Pools());
  EXPECT_EQ(0, kq_FreeCallbacks());
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(before.live_bytes, after.live_bytes);
  EXPECT_EQ(before.pools, after.pools);
  EXPECT_TRUE(kq_FirstCallback() == nullptr);

  // The pool went when the callbacks were freed, so this registration has to make a new one and
  // the pool count rises by one again.
  EXPECT_EQ(0, kq_RegisterCallback(Second, "b"));
  EXPECT_EQ(before.pools + 1, Pools());
  EXPECT_EQ(&Second, kq_FindCallback("b"));
  EXPECT_TRUE(kq_FindCallback("a") == nullptr);
}

TEST_F(Callbacks, OutOfMemoryRegistersNothing) {
  kqgMem_platform.alloc = FailingAlloc;
  g_calls = 0;
  g_fail_from = 1;  // not even the pool
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_RegisterCallback(First, "pool"));
  g_fail_from = 0;
  EXPECT_EQ(0, kq_RegisterCallback(First, "kept"));
  g_fail_from = g_calls + 1;  // the record comes from the pool, the name copy fails
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_RegisterCallback(Second, "lost"));
  g_fail_from = 0;
  EXPECT_STREQ("kept", kq_FirstCallback()->name);
  EXPECT_TRUE(kq_FirstCallback()->next == nullptr);
  // The record went back: 32 more registrations fit in the first block.
  const uint32_t calls = g_calls;
  // With "kept" these make 32 records. Each costs one request, for its name, so a record still
  // held by the failed registration that forced another block would push the count past calls +
  // 31.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(0, kq_RegisterCallback(Second, "more"));
  EXPECT_EQ(calls + 31, g_calls) << "only the name copies allocate";
}

}  // namespace

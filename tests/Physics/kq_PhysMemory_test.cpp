// Physics memory: the two pools, joints and weaknesses owned by their
// parents, the scratch area with its fit test, attach and detach, the work
// areas, the error texts through the hook, and the second names.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_PhysAliases.h"
#include "kq_PhysMemory.h"

namespace {

// What the hook and the report handler saw, in order.
std::vector<std::string> g_events;

void RecordingHook(int32_t code, const char* text) {
  g_events.push_back("hook " + std::to_string(code) + (text ? " [" + std::string(text) + "]" : ""));
}

void RecordReport(const char* caption, const char* text) {
  g_events.push_back(std::string("report ") + caption + "|" + text);
}

// A test hook that leaves kq_PhysError by a throw, as a host's hook might
// by longjmp; the engine itself never throws.
struct PhysErrorLeft {
  int32_t code;
  bool had_text;
};
void ThrowingHook(int32_t code, const char* text) { throw PhysErrorLeft{code, text != NULL}; }

const char kPlace[] = "\n.\\Source\\Common\\Physics\\kq_PhysMemory ";

// The report text up to the line number of the place.
std::string WithoutLine(const std::string& report) {
  const size_t place = report.find(kPlace);
  if (place == std::string::npos) return report + " (no place)";
  const std::string line = report.substr(place + sizeof kPlace - 1);
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
    return report + " (bad line)";
  return report.substr(0, place);
}

class PhysMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    kqStartupParams params;
    memset(&params, 0, sizeof params);
    MemInit(&params);
    g_events.clear();
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordReport;
    saved_capacity_ = kqgPhys_scratch_capacity;
  }
  void TearDown() override {
    kq_PhysMemory_Shutdown();
    kqgPhys_error_hook = NULL;
    kqgPhys_scratch_capacity = saved_capacity_;
    kqgFatal_error_handler = saved_handler_;
    MemShutdown();
  }
  kqFatalErrorHandler saved_handler_;
  uint32_t saved_capacity_;
};

TEST_F(PhysMemoryTest, PoolsHaveTheirElementsAndGoAtShutdown) {
  kq_PhysMemory_Init();
  struct Expected {
    uint32_t handle, element_size, per_block, capacity;
  };
  const Expected pools[2] = {{kqgPhys_limit_pool, 80, 32, 32 * 4},
                             {kqgPhys_weakness_pool, 56, 24, 24 * 4}};
  for (const Expected& e : pools) {
    kqMemPool pool;
    ASSERT_EQ(0, MemGetPoolInfo(e.handle, &pool)) << e.element_size;
    EXPECT_EQ(e.element_size, pool.element_size);
    EXPECT_EQ(e.per_block, pool.per_block);
    EXPECT_EQ(e.capacity, pool.capacity);
  }
  kq_PhysMemory_Init();
  EXPECT_EQ(pools[0].handle, kqgPhys_limit_pool) << "a second init keeps what exists";
  EXPECT_EQ(pools[1].handle, kqgPhys_weakness_pool);

  kq_PhysMemory_Shutdown();
  EXPECT_EQ(0u, kqgPhys_limit_pool);
  EXPECT_EQ(0u, kqgPhys_weakness_pool);
  for (const Expected& e : pools) EXPECT_NE(0, MemGetPoolInfo(e.handle, NULL));
  kq_PhysMemory_Shutdown();
  EXPECT_EQ(0u, kqgPhys_limit_pool) << "a second shutdown does nothing";
}

TEST_F(PhysMemoryTest, WeaknessesAndJointsAreZeroFilledChildrenOfTheirOwner) {
  void* owner = MemAlloc(32, 0);
  ASSERT_TRUE(owner != NULL);
  EXPECT_TRUE(kq_PhysWeakness_Alloc(owner) == NULL) << "no pool before init";

  kq_PhysMemory_Init();
  // A used element goes back dirty; the next one handed out is zeroed.
  kqPhysWeakness* first = kq_PhysWeakness_Alloc(owner);
  ASSERT_TRUE(first != NULL);
  memset(first, 0xAB, sizeof *first);
  MemFreeChild(first, owner);
  kqPhysWeakness* weakness = kq_PhysWeakness_Alloc(owner);
  ASSERT_TRUE(weakness == first) << "the pool hands the freed element out again";
  const kqPhysWeakness zero_weakness = {};
  EXPECT_EQ(0, memcmp(&zero_weakness, weakness, sizeof zero_weakness));

  kqMemStats before;
  MemGetStats(&before);
  kqPhysJoint* joint = kq_PhysJoint_Alloc(owner);
  ASSERT_TRUE(joint != NULL);
  const kqPhysJoint zero_joint = {};
  EXPECT_EQ(0, memcmp(&zero_joint, joint, sizeof zero_joint));

  // A limit of the joint, freed by the joint's operation.
  kqPhysLimit* limit = static_cast<kqPhysLimit*>(
      MemPoolAllocArg(kqgPhys_limit_pool, KQ_MEM_ZERO | KQ_MEM_PARENT, joint));
  ASSERT_TRUE(limit != NULL);
  kqMemPool pool;
  MemGetPoolInfo(kqgPhys_limit_pool, &pool);
  EXPECT_EQ(1u, pool.used);
  EXPECT_EQ(0, kq_PhysLimit_Free(limit, joint));
  MemGetPoolInfo(kqgPhys_limit_pool, &pool);
  EXPECT_EQ(0u, pool.used);

  // The owner takes its joint and weakness with it, and the freed limit is
  // not freed a second time.
  MemFree(owner);
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(before.live_blocks - 1, after.live_blocks);
  MemGetPoolInfo(kqgPhys_weakness_pool, &pool);
  EXPECT_EQ(0u, pool.used);
  MemGetPoolInfo(kqgPhys_limit_pool, &pool);
  EXPECT_EQ(0u, pool.used);
}

TEST_F(PhysMemoryTest, ScratchIsAttachedOnlyForAPassAndFitsToTheLastByte) {
  kqgPhys_scratch_capacity = 64;
  kq_PhysMemory_Init();
  EXPECT_FALSE(kq_PhysMemory_HasScratch()) << "the block is not attached before a pass";

  kq_PhysScratch_Attach();
  ASSERT_TRUE(kq_PhysMemory_HasScratch());
  uint8_t* const base = kqgPhys_scratch_base;
  EXPECT_EQ(64u, kqgPhys_scratch_size);
  EXPECT_EQ(base, kqgPhys_scratch_top);
  memset(base, 0x5A, 64);  // the whole block is usable

  kqgPhys_error_hook = ThrowingHook;
  EXPECT_EQ(base, kq_PhysScratch_Get(64)) << "a request ending at the end fits";
  try {
    kq_PhysScratch_Get(65);
    ADD_FAILURE() << "one byte more fits";
  } catch (const PhysErrorLeft& left) {
    EXPECT_EQ(6, left.code);
    EXPECT_FALSE(left.had_text);
  }

  kq_PhysScratch_Commit(1);
  EXPECT_EQ(MemAlignSize(1), static_cast<uint32_t>(kqgPhys_scratch_top - base));
  EXPECT_GT(MemAlignSize(1), 1u) << "the commit rounds to the alignment";
  kq_PhysScratch_Commit(64 - MemAlignSize(1));
  EXPECT_EQ(base + 64, kqgPhys_scratch_top);
  EXPECT_EQ(base + 64, kq_PhysScratch_Get(0));
  EXPECT_THROW(kq_PhysScratch_Get(1), PhysErrorLeft);
  EXPECT_THROW(kq_PhysScratch_Commit(1), PhysErrorLeft);
  EXPECT_TRUE(g_events.empty()) << "a hook that leaves skips the report";

  kq_PhysScratch_Reset();
  EXPECT_EQ(base, kqgPhys_scratch_top);
  kq_PhysScratch_Detach();
  EXPECT_FALSE(kq_PhysMemory_HasScratch());
  EXPECT_TRUE(kqgPhys_scratch_top == NULL);
}

// Sizes whose rounding up wraps past 2^32 are refused like any other size
// larger than the area, and leave the top where it was.
TEST_F(PhysMemoryTest, ACommitLargerThanTheAreaIsRefusedBeforeRounding) {
  kqgPhys_scratch_capacity = 64;
  kq_PhysMemory_Init();
  kq_PhysScratch_Attach();
  uint8_t* const base = kqgPhys_scratch_base;
  kqgPhys_error_hook = RecordingHook;
  const uint32_t sizes[] = {0xFFFFFFFFu, 0xFFFFFFFFu - MemAlignSize(1) + 2, 0x80000001u, 65};
  for (uint32_t n : sizes) {
    g_events.clear();
    kq_PhysScratch_Reset();
    kq_PhysScratch_Commit(8);
    kq_PhysScratch_Commit(n);
    ASSERT_EQ(2u, g_events.size()) << n;
    EXPECT_EQ("hook 6", g_events[0]) << n;
    if (MemAlignSize(n) < n) {
      EXPECT_EQ(base + MemAlignSize(8), kqgPhys_scratch_top) << n;
    }
  }
}

TEST_F(PhysMemoryTest, OverflowWhoseReportReturnsKeepsOrAdvancesTheTop) {
  kqgPhys_scratch_capacity = 16;
  kq_PhysMemory_Init();
  kq_PhysScratch_Attach();
  uint8_t* const base = kqgPhys_scratch_base;
  kqgPhys_error_hook = RecordingHook;

  EXPECT_EQ(base, kq_PhysScratch_Get(17)) << "the top is returned unchanged";
  kq_PhysScratch_Commit(17);
  EXPECT_EQ(base + MemAlignSize(17), kqgPhys_scratch_top) << "the commit advances anyway";
  // Past the end now: even an empty request is an overflow.
  kq_PhysScratch_Get(0);
  ASSERT_EQ(6u, g_events.size());
  for (size_t i = 0; i < g_events.size(); i += 2) {
    EXPECT_EQ("hook 6", g_events[i]);
    EXPECT_EQ("report Physics Error|Error = 6", WithoutLine(g_events[i + 1]));
  }
}

TEST_F(PhysMemoryTest, HostAreaReplacesTheOwnBlockFromTheNextAttach) {
  kq_PhysScratch_Attach();
  EXPECT_FALSE(kq_PhysMemory_HasScratch()) << "no block and no host area before init";

  kq_PhysMemory_Init();
  kq_PhysScratch_Attach();
  uint8_t* const own = kqgPhys_scratch_base;
  ASSERT_TRUE(own != NULL);
  EXPECT_EQ(KQ_PHYS_SCRATCH_DEFAULT_CAPACITY + 0u, kqgPhys_scratch_size);

  alignas(8) uint8_t host[48];
  kq_PhysScratch_Install(host, sizeof host, RecordingHook);
  EXPECT_EQ(own, kqgPhys_scratch_base) << "the running pass keeps its area";
  EXPECT_TRUE(kqgPhys_error_hook == RecordingHook);
  kq_PhysScratch_Detach();
  kq_PhysScratch_Attach();
  EXPECT_EQ(host, kqgPhys_scratch_base);
  EXPECT_EQ(48u, kqgPhys_scratch_size);

  kq_PhysScratch_Install(NULL, 123, NULL);
  kq_PhysScratch_Attach();
  EXPECT_EQ(own, kqgPhys_scratch_base) << "NULL goes back to the own block";
  EXPECT_TRUE(kqgPhys_error_hook == NULL);

  kq_PhysScratch_Install(host, sizeof host, NULL);
  kq_PhysMemory_Shutdown();
  EXPECT_FALSE(kq_PhysMemory_HasScratch());
  kq_PhysMemory_Init();
  kq_PhysScratch_Attach();
  EXPECT_NE(host, kqgPhys_scratch_base) << "shutdown forgets the host's area";
}

TEST_F(PhysMemoryTest, WorkAreasCoverTheLargestSystems) {
  kq_PhysMemory_Init();
  ASSERT_TRUE(kqgLCP_factor_area != NULL);
  ASSERT_TRUE(kqgPhys_lcp_top != NULL);
  ASSERT_TRUE(kqgFriction_rows != NULL);

  // Every element the solve may touch is written (the sanitizers catch a
  // write outside an array): the factor rows; a packed system with nj
  // leading joint unknowns based at top - nj(nj+1)/2 for every nj, writing
  // its rows nj to 152; the saved friction rows.
  for (int i = 0; i < KQ_PHYS_MAX_UNKNOWNS * KQ_PHYS_MAX_UNKNOWNS; ++i)
    kqgLCP_factor_area[i] = 1.0f;
  for (int nj = 0; nj <= KQ_PHYS_MAX_JOINT_UNKNOWNS; ++nj) {
    float* const matrix = kqgPhys_lcp_top - nj * (nj + 1) / 2;
    matrix[0] = 2.0f;  // the base itself lies in the area
    for (int i = nj; i < KQ_PHYS_MAX_UNKNOWNS; ++i) {
      matrix[i * (i + 1) / 2] = 3.0f;
      matrix[i * (i + 1) / 2 + i] = 4.0f;
    }
  }
  kqgPhys_lcp_top[KQ_PHYS_SYSTEM_AREA_ABOVE - 1] = 5.0f;
  memset(kqgFriction_rows, 0, KQ_PHYS_FRICTION_ROWS * sizeof(kqContactRow));

  kq_PhysMemory_Shutdown();
  EXPECT_TRUE(kqgLCP_factor_area == NULL);
  EXPECT_TRUE(kqgPhys_lcp_top == NULL);
  EXPECT_TRUE(kqgFriction_rows == NULL);
}

struct ErrorCase {
  int32_t code;
  const char* text;
  const char* hook;    // what the hook is told
  const char* report;  // the report without its place
};

TEST_F(PhysMemoryTest, ErrorsTellTheHookThenReportWithOrWithoutText) {
  const ErrorCase cases[] = {
      {13, "", "hook 13 []", "report Physics Error|13) "},
      {5, NULL, "hook 5", "report Physics Error|Error = 5"},
      {8, "Linear joint unknown", "hook 8 [Linear joint unknown]",
       "report Physics Error|8) Linear joint unknown"},
      {10, "Nan in physics(2)", "hook 10 [Nan in physics(2)]",
       "report Physics Error|10) Nan in physics(2)"},
  };
  for (const ErrorCase& c : cases) {
    g_events.clear();
    kqgPhys_error_hook = RecordingHook;
    kq_PhysError(c.code, c.text);
    ASSERT_EQ(2u, g_events.size()) << c.code;
    EXPECT_EQ(c.hook, g_events[0]);
    EXPECT_EQ(c.report, WithoutLine(g_events[1]));

    g_events.clear();
    kqgPhys_error_hook = NULL;
    kq_PhysError(c.code, c.text);
    ASSERT_EQ(1u, g_events.size()) << "without a hook only the report: " << c.code;
    EXPECT_EQ(c.report, WithoutLine(g_events[0]));

    g_events.clear();
    kqgPhys_error_hook = ThrowingHook;
    try {
      kq_PhysError(c.code, c.text);
      ADD_FAILURE() << "the throwing hook returned: " << c.code;
    } catch (const PhysErrorLeft& left) {
      EXPECT_EQ(c.code, left.code);
      EXPECT_EQ(c.text != NULL, left.had_text);
    }
    EXPECT_TRUE(g_events.empty()) << c.code;
  }
}

TEST(PhysAliases, SecondNamesAreTheSameObjects) {
  EXPECT_EQ(&kqgPhys_tolerance2, &kqgCollision_margin);
  EXPECT_EQ(&kqgPhys_round, &kqgCollision_pass);
  EXPECT_EQ(&kqgPhys_lcp_top, &kqgSystem_area);
  EXPECT_EQ(&kqgPhys_ring_merged, &kqgMerged_children_present);
  EXPECT_EQ(&kqgPhys_static_contact, &kqgMake_one_sided);
}

}  // namespace

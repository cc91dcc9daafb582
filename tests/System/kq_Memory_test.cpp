// The memory manager: block headers, flags, pools, stacks, size classes,
// error words, statistics, start-up and shutdown.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_DebugPlatform.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"

namespace {

// ---- Fixture: a started manager, a recording platform allocator and a
// fatal-error handler that records instead of ending the process. ----

struct Platform {
  uint32_t fail_from = 0;   // fail every allocation from this call on (0: never)
  uint32_t fail_size = 0;   // fail allocations of exactly this raw size (0: none)
  uint32_t fail_kind1 = 0;  // fail alternate-memory requests
  uint32_t calls = 0;
  std::vector<uint32_t> kinds;
  // These two describe the last request that was passed on to PDMemAlloc. A request refused by one
  // of the fail settings leaves them unchanged.
  void* last_raw = NULL;
  uint32_t last_size = 0;
};
Platform g_platform;
void* RecordingAlloc(uint32_t kind, uint32_t size) {
  // Counting comes before the checks, so refused requests count too and call numbers start at 1.
  // With 7 calls made, FailAllocations sets fail_from to 8 and the very next request is refused.
  g_platform.calls++;
  g_platform.kinds.push_back(kind);
  if (g_platform.fail_from && g_platform.calls >= g_platform.fail_from) return NULL;
  if (g_platform.fail_size && size == g_platform.fail_size) return NULL;
  if (g_platform.fail_kind1 && kind == 1) return NULL;
  g_platform.last_raw = PDMemAlloc(kind, size);
  g_platform.last_size = size;
  return g_platform.last_raw;
}

// Makes every allocation from the next one on fail.
void FailAllocations() { g_platform.fail_from = g_platform.calls + 1; }
void AllowAllocations() { g_platform.fail_from = 0; }

// The header starts 8 bytes before the user pointer. Its first word packs two values: the low 5
// bits count the 4-byte words skipped before the header, the upper 27 hold the requested size. A
// block of 100 bytes with 3 words skipped has 100 * 32 + 3 = 3203.
uint32_t Word0(const void* user) {
  return reinterpret_cast<const kqMemHeader*>(static_cast<const uint8_t*>(user) - 8)->size_and_skip;
}
// Returns the head of the block's linked list of child records, or NULL when the block owns
// nothing.
const kqMemChild* Children(const void* user) {
  return reinterpret_cast<const kqMemHeader*>(static_cast<const uint8_t*>(user) - 8)->children;
}
kqMemStats Stats() {
  kqMemStats stats;
  MemGetStats(&stats);
  return stats;
}
// Returns a snapshot, so a test must call this again after each change it wants to see. Clearing
// it first gives zeros, next to the failed expectation, when the handle names no pool.
kqMemPool Pool(uint32_t handle) {
  kqMemPool pool;
  memset(&pool, 0, sizeof pool);
  EXPECT_EQ(0, MemGetPoolInfo(handle, &pool));
  return pool;
}
kqMemStack Stack(uint32_t handle) {
  kqMemStack stack;
  memset(&stack, 0, sizeof stack);
  EXPECT_EQ(0, MemGetStackInfo(handle, &stack));
  return stack;
}

// Swaps in the recording allocator and fatal handler but does not start the manager, since tests
// need different start-up values; each one calls Start or MemInit itself.
class Memory : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = kqgMem_platform;
    g_platform = Platform();
    g_fatal = FatalRecord();
    kqgMem_platform.alloc = RecordingAlloc;
    kqgFatal_error_handler = RecordFatal;
  }
  // Failures are switched off before anything else runs. Shutdown comes ahead of the loops, so
  // that these find only pools and stacks a test made and left. An info call with a NULL target
  // serves as a test of whether the handle exists. The platform table is put back once all blocks
  // have been given up.
  void TearDown() override {
    AllowAllocations();
    g_platform.fail_size = 0;
    g_platform.fail_kind1 = 0;
    MemShutdown();
    // What a test left behind, so that the next one starts with empty tables.
    for (uint32_t handle = 1; handle <= KQ_MEM_MAX_POOLS; ++handle)
      if (MemGetPoolInfo(handle, NULL) == 0) MemDestroyPool(handle);
    for (uint32_t handle = 1; handle <= KQ_MEM_MAX_STACKS; ++handle)
      if (MemGetStackInfo(handle, NULL) == 0) MemDestroyStack(handle);
    kqgMem_platform = saved_;
    kqgFatal_error_handler = PDFatalError;
  }
  // A zero means the default: alignment 4, no heap limit, and a temporary stack of 0x60000 bytes.
  // Nothing is checked here, so a test that needs a good start reads kqgMemory_error.
  void Start(uint32_t alignment = 0, uint32_t heap_limit = 0, uint32_t temp_stack = 0) {
    kqStartupParams params = ZeroStartupParams();
    params.memory_alignment = alignment;
    params.heap_limit = heap_limit;
    params.temp_stack_size = temp_stack;
    MemInit(&params);
  }
  kqMemPlatformTable saved_;
};

// ---- Heap blocks ---------------------------------------------------------

struct AlignCase {
  uint32_t default_alignment;
  uint32_t flags;
  uint32_t expected;
};

// The larger of the start-up alignment and the flag's 8 << n applies. With a default of 16,
// KQ_MEM_ALIGN_N(0) asks for 8 and still gets 16.
TEST_F(Memory, HeaderRecordsSizeAndSkippedWordsForEveryAlignment) {
  const AlignCase cases[] = {
      {0, 0, 4},
      {0, KQ_MEM_ALIGN_N(0), 8},
      {0, KQ_MEM_ALIGN_N(1), 16},
      {0, KQ_MEM_ALIGN_N(2), 32},
      {0, KQ_MEM_ALIGN_N(3), 64},
      {0, KQ_MEM_ALIGN_N(4), 128},
      {16, 0, 16},
      {16, KQ_MEM_ALIGN_N(0), 16},
      {64, KQ_MEM_ALIGN_N(1), 64},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "default " << c.default_alignment << " flags 0x" << std::hex << c.flags);
    Start(c.default_alignment);
    ASSERT_EQ(0u, kqgMemory_error);
    // Several sizes so that the raw start falls at different offsets.
    for (uint32_t size : {1u, 3u, 100u, 777u}) {
      void* p = MemAlloc(size, c.flags);
      ASSERT_TRUE(p != nullptr);
      const uintptr_t user = reinterpret_cast<uintptr_t>(p);
      const uintptr_t raw = reinterpret_cast<uintptr_t>(g_platform.last_raw);
      EXPECT_EQ(0u, user % c.expected);
      // The extra bytes are the 8-byte header and up to alignment - 1 bytes of shift. For 100
      // bytes at 16 that is 100 + 8 + 15 = 123.
      EXPECT_EQ(size + c.expected + 7, g_platform.last_size);
      EXPECT_EQ(size, Word0(p) >> 5);
      const uint32_t skip = Word0(p) & 31;
      // Freeing depends on this sum, as the platform must get its own address back. With a raw
      // start of 0x1004 and an alignment of 16 the user pointer is 0x1010, the header sits at
      // 0x1008 and one word is skipped.
      EXPECT_EQ(raw, user - 8 - skip * 4);
      EXPECT_TRUE(Children(p) == nullptr);
      memset(p, 0xAB, size);
      MemFree(p);
    }
    // The default alignment is fixed at start-up, so each case needs its own start and shutdown.
    MemShutdown();
  }
}

// Both limits come from the packed header word. An alignment of 256 could skip 63 words where 5
// bits hold at most 31, and a size has 27 bits, so 0x07FFFFFF is the largest that fits.
TEST_F(Memory, RefusesWhatTheHeaderCannotHold) {
  Start();
  const uint32_t calls = g_platform.calls;
  for (uint32_t n = 5; n <= 7; ++n) {
    kqgMemory_error = 0;
    EXPECT_TRUE(MemAlloc(16, KQ_MEM_ALIGN_N(n)) == nullptr) << n;
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_BAD_ALIGNMENT), kqgMemory_error);
  }
  // The first size is one past the 27-bit limit. For the last, adding the 11 extra bytes wraps
  // round to 10, which would have produced a tiny block for a huge request.
  for (uint32_t size : {0x08000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(MemAlloc(size, 0) == nullptr) << size;
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_ALLOC_FAILED), kqgMemory_error);
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_NO_MEMORY), kqgLast_error);
  }
  EXPECT_EQ(calls, g_platform.calls) << "nothing may reach the platform";

  // Size 0 answers NULL and leaves the error words alone.
  kqgMemory_error = 1234;
  kqgLast_error = 4321;
  EXPECT_TRUE(MemAlloc(0, KQ_MEM_ZERO) == nullptr);
  EXPECT_EQ(1234u, kqgMemory_error);
  EXPECT_EQ(4321u, kqgLast_error);
}

TEST_F(Memory, OptionalArgumentsAreReadInFlagOrder) {
  Start();
  // Fifteen characters and the terminator make exactly the 16 bytes that KQ_MEM_SOURCE copies,
  // since the copy length is the block size.
  const char source[16] = "fifteen chars!!";
  char* p = static_cast<char*>(
      MemAlloc(16, KQ_MEM_NAME | KQ_MEM_TAG | KQ_MEM_SOURCE, "name", 0x1234, source));
  ASSERT_TRUE(p != nullptr);
  EXPECT_EQ(0, memcmp(p, source, 16));

  // Zero fills the block; parent with a NULL parent is no parent.
  char* z =
      static_cast<char*>(MemAlloc(100, KQ_MEM_ZERO | KQ_MEM_NAME | KQ_MEM_PARENT, "zero", NULL));
  ASSERT_TRUE(z != nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, z[i]);
  MemFree(p);
  MemFree(z);
}

// Builds a parent with a child block, a grandchild and a pool element, then frees from the middle
// and from the top. Ownership is kept in records taken from pool 8, so the use of that pool shows
// how many links exist.
TEST_F(Memory, ChildrenGoWithTheirParent) {
  Start();
  const kqMemStats before = Stats();
  void* parent = MemAlloc(64, 0);
  void* child = MemAlloc(100, KQ_MEM_ZERO | KQ_MEM_PARENT, parent);
  void* grandchild = MemAlloc(10, KQ_MEM_PARENT, child);
  const uint32_t pool = MemPoolForSize(12);
  void* element = MemPoolAllocArg(pool, KQ_MEM_PARENT, parent);
  ASSERT_TRUE(parent && child && grandchild && element);
  EXPECT_EQ(0u, kqgMemory_error);
  const uint32_t pool_used = Pool(pool).used;
  // One record per link: child under parent, grandchild under child, element under parent.
  const uint32_t records_used = Pool(8).used;
  EXPECT_EQ(3u, records_used);

  // MemFreeChild frees only that child (and what it owns).
  MemFreeChild(child, parent);
  // A heap block counts as its size plus 8. The child's 108 and the grandchild's 18 bytes are gone
  // and the parent's 72 remain. The pool element adds nothing, as it lies inside a block the pool
  // already owned.
  EXPECT_EQ(before.live_bytes + 64 + 8, Stats().live_bytes);
  EXPECT_EQ(1u, Pool(8).used);
  MemFreeChild(child, parent);  // no longer in the list: left alone
  EXPECT_EQ(before.live_bytes + 64 + 8, Stats().live_bytes);

  // Freeing the parent gives the pool element back.
  MemFree(parent);
  EXPECT_EQ(pool_used - 1, Pool(pool).used);
  EXPECT_EQ(0u, Pool(8).used);
  EXPECT_EQ(before.live_bytes, Stats().live_bytes);
  EXPECT_EQ(before.live_blocks, Stats().live_blocks);
}

// An alignment of 12 is refused at start-up and leaves the manager without pools, so there is
// nowhere to take a child record from.
TEST_F(Memory, MissingChildRecordIsReportedAndTheBlockStillMade) {
  kqStartupParams params = ZeroStartupParams();
  params.memory_alignment = 12;  // no pools at all
  MemInit(&params);
  void* parent = MemAlloc(8, 0);
  void* child = MemAlloc(8, KQ_MEM_PARENT, parent);
  ASSERT_TRUE(child != nullptr);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_CHILD_RECORD), kqgMemory_error);
  EXPECT_TRUE(Children(parent) == nullptr);
  // The parent has no record of this block, so freeing the parent would not free it.
  MemFree(child);
  MemFree(parent);
}

TEST_F(Memory, PlatformFailuresAndAlternateMemory) {
  Start();
  FailAllocations();
  EXPECT_TRUE(MemAlloc(32, 0) == nullptr);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_ALLOC_FAILED), kqgMemory_error);
  AllowAllocations();

  g_platform.kinds.clear();
  g_platform.fail_kind1 = 1;
  void* p = MemAlloc(32, KQ_MEM_ALTERNATE);
  ASSERT_TRUE(p != nullptr);
  // Alternate memory is tried first as kind 1, and its failure falls back to kind 0. The plain
  // request below goes straight to kind 0.
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), g_platform.kinds);
  g_platform.kinds.clear();
  void* q = MemAlloc(32, 0);
  EXPECT_EQ((std::vector<uint32_t>{0}), g_platform.kinds);
  MemFree(p);
  MemFree(q);
}

// Walks one block through creation from NULL, growth, shrinking, a failed growth and release. The
// smaller of the old and new sizes is copied each time.
TEST_F(Memory, ReallocCopiesAndKeepsTheOldBlockOnFailure) {
  Start();
  char* p = static_cast<char*>(MemRealloc(NULL, 8, 0));
  ASSERT_TRUE(p != nullptr);
  memcpy(p, "ABCDEFGH", 8);
  char* bigger = static_cast<char*>(MemRealloc(p, 100, 0));
  ASSERT_TRUE(bigger != nullptr);
  EXPECT_EQ(0, memcmp(bigger, "ABCDEFGH", 8));
  char* smaller = static_cast<char*>(MemRealloc(bigger, 4, 0));
  ASSERT_TRUE(smaller != nullptr);
  EXPECT_EQ(0, memcmp(smaller, "ABCD", 4));
  EXPECT_EQ(4u, Word0(smaller) >> 5);

  const uint32_t live = Stats().live_bytes;
  FailAllocations();
  // A failed move must leave the caller's old block alive and counted. Callers therefore need to
  // keep the old pointer until they have seen a result that is not NULL.
  EXPECT_TRUE(MemRealloc(smaller, 1000, 0) == nullptr);
  AllowAllocations();
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_ALLOC_FAILED), kqgMemory_error);
  EXPECT_EQ(live, Stats().live_bytes);
  EXPECT_EQ(0, memcmp(smaller, "ABCD", 4));  // still readable under ASan
  // Size 0 frees the block and succeeds, whatever failed before it.
  EXPECT_TRUE(MemRealloc(smaller, 0, 0) == nullptr);
  EXPECT_EQ(0u, kqgMemory_error);
  EXPECT_EQ(live - (4 + 8), Stats().live_bytes);

  // A child moved under the same parent stays that parent's child.
  void* parent = MemAlloc(16, 0);
  char* child = static_cast<char*>(MemAlloc(4, KQ_MEM_PARENT, parent));
  memcpy(child, "wxyz", 4);
  // The parent is passed again with its flag. Afterwards its list must hold one record with the
  // new address, since a leftover record would make MemFree(parent) free the old address again.
  char* moved = static_cast<char*>(MemRealloc(child, 40, KQ_MEM_PARENT, parent));
  ASSERT_TRUE(moved != nullptr);
  EXPECT_EQ(0, memcmp(moved, "wxyz", 4));
  ASSERT_TRUE(Children(parent) != nullptr);
  EXPECT_EQ(moved, Children(parent)->pointer);
  EXPECT_TRUE(Children(parent)->next == nullptr);
  MemFree(parent);
}

TEST_F(Memory, CallocRoundsEachElementAndRefusesAWrappingProduct) {
  Start(16);
  char* p = static_cast<char*>(MemCalloc(3, 5));
  ASSERT_TRUE(p != nullptr);
  // Each element is rounded up to the alignment before multiplying, so 3 elements of 5 bytes take
  // 3 * 16 = 48.
  EXPECT_EQ(48u, Word0(p) >> 5);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(0, p[i]);
  MemFree(p);
  EXPECT_EQ(32u, MemAlignSize(17));
  EXPECT_EQ(16u, MemAlignSize(16));

  const uint32_t calls = g_platform.calls;
  // Each pair wraps in 32 bits. 0x10000 * 0x10000 becomes 0, and 0x20000001 elements of 8, rounded
  // to 16, become 16 bytes. In the last pair the rounding itself wraps, before any product is
  // taken.
  const uint32_t wrapping[][2] = {
      {0x10000, 0x10000}, {2, 0x80000000u}, {0x20000001u, 8}, {1, 0xFFFFFFFFu}};
  for (const auto& c : wrapping) {
    EXPECT_TRUE(MemCalloc(c[0], c[1]) == nullptr) << c[0] << " x " << c[1];
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_ALLOC_FAILED), kqgMemory_error);
  }
  EXPECT_EQ(calls, g_platform.calls);
}

// Starts once without a limit to measure what the manager uses itself, then again with 1,000,000
// bytes of room above that. The first block counts as 600,008 bytes and fits; the second brings
// the sum to 16 bytes over.
TEST_F(Memory, HeapLimitIsAFailedCheck) {
  Start();
  const uint32_t own = Stats().live_bytes;  // the manager's own stack and pools
  MemShutdown();
  Start(0, own + 1000000);
  void* p = MemAlloc(600000, 0);
  EXPECT_EQ(0, g_fatal.count);
  void* q = MemAlloc(400000, 0);  // 1,000,016 live bytes
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("BANG!!!", g_fatal.caption);
  const std::string expected =
      "The application has just exploded (Heap limit "
      "exceeded)\n.\\Source\\Common\\System\\kq_Memory ";
  // Only the beginning is compared, because the message continues after the file name.
  EXPECT_EQ(expected, g_fatal.text.substr(0, expected.size()));
  MemFree(q);
  MemFree(p);
  EXPECT_EQ(1, g_fatal.count);
}

// ---- Pools ---------------------------------------------------------------------

TEST_F(Memory, PoolLayoutRules) {
  Start();
  struct Case {
    uint32_t size, per_block, flags;
    uint32_t element_size, stride, alignment, expected_per_block;
  };
  // Without a count a block holds 3000 / element size elements, at least 1: 3000 / 7 gives 428 and
  // 5000 gives 1. The count uses the element size and not the stride, so size 2 gets 1500. The
  // alignment is the largest power of two that divides the size, up to 4, unless a flag asks for
  // more, which also rounds the element up: 10 becomes 16.
  const Case cases[] = {
      {12, 0, 0, 12, 12, 4, 250},
      {6, 0, 0, 6, 6, 2, 500},
      {7, 0, 0, 7, 7, 1, 428},
      {2, 0, 0, 2, 4, 2, 1500},  // a free element still holds its link word
      {1, 10, 0, 1, 4, 1, 10},
      {10, 0, KQ_MEM_ALIGN_N(1), 16, 16, 16, 187},
      {3000, 0, 0, 3000, 3000, 4, 1},
      {5000, 0, 0, 5000, 5000, 4, 1},
      {48, 7, 0, 48, 48, 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    const uint32_t handle = MemCreatePool(c.size, c.per_block, 1, "test", c.flags);
    ASSERT_NE(0u, handle);
    const kqMemPool pool = Pool(handle);
    EXPECT_EQ(c.element_size, pool.element_size);
    EXPECT_EQ(c.stride, pool.stride);
    EXPECT_EQ(c.alignment, pool.alignment);
    EXPECT_EQ(c.expected_per_block, pool.per_block);
    EXPECT_EQ(c.expected_per_block, pool.capacity);
    // Every element is usable in full and aligned.
    std::vector<uint8_t*> all;
    // One element more than a block holds forces a second block, so its layout is checked as well.
    // Each element is filled before the next is taken, so one that overlapped its free neighbour
    // would spoil that neighbour's link word.
    for (uint32_t i = 0; i < pool.per_block + 1; ++i) {
      uint8_t* e = static_cast<uint8_t*>(MemPoolAlloc(handle, 0, NULL));
      ASSERT_TRUE(e != nullptr);
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(e) % c.alignment);
      memset(e, 0xEE, c.element_size);
      all.push_back(e);
    }
    for (uint8_t* e : all) EXPECT_EQ(0, MemPoolFree(handle, e));
    EXPECT_EQ(0u, Pool(handle).used);
    EXPECT_EQ(0, MemDestroyPool(handle));
  }
}

TEST_F(Memory, PoolsGrowByBlocksAndReuseFreedElements) {
  Start();
  const uint32_t handle = MemCreatePool(12, 0, 1, "grow", 0);
  ASSERT_NE(0u, handle);
  std::vector<void*> elements;
  for (int i = 0; i < 250; ++i) elements.push_back(MemPoolAlloc(handle, 0, NULL));
  EXPECT_EQ(250u, Pool(handle).capacity);
  const uint32_t blocks_before = Stats().live_blocks;
  elements.push_back(MemPoolAlloc(handle, 0, NULL));  // the 251st adds a block
  EXPECT_EQ(500u, Pool(handle).capacity);
  EXPECT_EQ(251u, Pool(handle).used);
  // A pool block is one heap block, so growth shows in the heap statistics, while taking an
  // element from an existing block does not.
  EXPECT_EQ(blocks_before + 1, Stats().live_blocks);

  // Distinct elements, then the most recently freed comes back first.
  std::vector<void*> sorted = elements;
  // After sorting, equal addresses would stand side by side, so one pass finds an element that was
  // handed out twice.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  MemPoolFree(handle, elements[10]);
  MemPoolFree(handle, elements[20]);
  EXPECT_EQ(elements[20], MemPoolAlloc(handle, 0, nullptr));
  EXPECT_EQ(elements[10], MemPoolAlloc(handle, 0, nullptr));
  EXPECT_EQ(0, MemPoolFree(handle, nullptr));

  // Zero, source and the error words on a pool element.
  const uint8_t source[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t* z = static_cast<uint8_t*>(MemPoolAllocArg(handle, KQ_MEM_ZERO, NULL));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, z[i]);
  uint8_t* copy = static_cast<uint8_t*>(MemPoolAllocArg(handle, KQ_MEM_SOURCE, source));
  EXPECT_EQ(0, memcmp(copy, source, 12));
  EXPECT_EQ(0u, kqgMemory_error);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_NO_MEMORY), kqgLast_error);

  EXPECT_EQ(0, MemDestroyPool(handle));
  EXPECT_NE(0, MemGetPoolInfo(handle, nullptr));
}

TEST_F(Memory, PoolErrors) {
  Start();
  // First block and later blocks that cannot be had; a failed creation
  // keeps no slot.
  const uint32_t pools_before = Stats().pools;
  FailAllocations();
  g_platform.fail_from = g_platform.calls + 2;  // the descriptor succeeds, its block does not
  EXPECT_EQ(0u, MemCreatePool(16, 4, 3, "first", 0));
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_POOL_FIRST_BLOCK), kqgMemory_error);
  // The descriptor and the first block succeed and the second of three blocks fails. The error
  // code differs from the one for a missing first block, and the half-built pool must still give
  // up its slot.
  g_platform.fail_from = g_platform.calls + 3;
  EXPECT_EQ(0u, MemCreatePool(16, 4, 3, "second", 0));
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_POOL_BLOCK), kqgMemory_error);
  AllowAllocations();
  EXPECT_EQ(pools_before, Stats().pools);

  const uint32_t handle = MemCreatePool(16, 2, 1, "full", 0);
  ASSERT_NE(0u, handle);
  // Two elements use up the single block, so the next request needs a new one and fails with the
  // later-block code.
  MemPoolAlloc(handle, 0, NULL);
  MemPoolAlloc(handle, 0, NULL);
  FailAllocations();
  EXPECT_TRUE(MemPoolAlloc(handle, 0, nullptr) == nullptr);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_POOL_BLOCK), kqgMemory_error);
  AllowAllocations();

  // Handles that name no pool fail without touching memory.
  for (uint32_t bad : {0u, 129u, 0xFFFFFFFFu, 120u}) {
    EXPECT_TRUE(MemPoolAlloc(bad, 0, nullptr) == nullptr) << bad;
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_POOL_FIRST_BLOCK), kqgMemory_error);
    EXPECT_NE(0, MemDestroyPool(bad));
  }

  // Every slot in use: the next creation answers 0 with 95.
  std::vector<uint32_t> made;
  // Creates pools until the answer is 0. The nine standard pools and "full" hold 10 of the 128
  // slots, which leaves 118 for this loop.
  for (uint32_t h; (h = MemCreatePool(8, 1, 1, "fill", 0)) != 0;) made.push_back(h);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_NO_POOL_SLOT), kqgMemory_error);
  EXPECT_EQ(128u, Stats().pools);
  EXPECT_EQ(128u, made.back());
  for (uint32_t h : made) EXPECT_EQ(0, MemDestroyPool(h));
}

TEST_F(Memory, StandardPoolsAndSizeClasses) {
  Start();
  struct Standard {
    uint32_t handle, element_size, per_block, capacity;
  };
  // Capacity is the block size times the blocks made at start-up: pool 2 has 4 * 62 = 248 and pool
  // 8 has 5 * 512 = 2560. Pool 8 holds the child records, so its handle and element size must stay
  // as they are here.
  const Standard standard[] = {{1, 24, 125, 125}, {2, 48, 62, 248},   {3, 64, 46, 46},
                               {4, 8, 375, 375},  {5, 12, 250, 250},  {6, 16, 187, 187},
                               {7, 24, 125, 125}, {8, 12, 512, 2560}, {9, 4, 24, 24}};
  for (const Standard& p : standard) {
    SCOPED_TRACE(p.handle);
    const kqMemPool pool = Pool(p.handle);
    EXPECT_EQ(p.element_size, pool.element_size);
    EXPECT_EQ(p.per_block, pool.per_block);
    EXPECT_EQ(p.capacity, pool.capacity);
    EXPECT_EQ(0u, pool.used);
  }
  EXPECT_EQ(9u, Stats().pools);

  // Sizes round up to a multiple of 4 before the lookup: 1 finds the pool of 4, 45 the one of 48
  // and 61 the one of 64. Size 24 gives pool 1, although pool 7 has elements of 24 too, and size 0
  // gives no pool.
  const uint32_t sizes[][2] = {{0, 0},  {1, 9},  {4, 9},  {5, 4},  {8, 4},  {12, 5},
                               {16, 6}, {24, 1}, {45, 2}, {48, 2}, {64, 3}, {61, 3}};
  for (const auto& c : sizes) EXPECT_EQ(c[1], MemPoolForSize(c[0])) << c[0];
  EXPECT_EQ(9u, Stats().pools) << "standard sizes make no pool";

  // New classes: 8 per block, above 256 bytes 2048 / size, at least 1.
  const uint32_t made[][2] = {{100, 8}, {256, 8}, {300, 6}, {3000, 1}};
  for (const auto& c : made) {
    const uint32_t handle = MemPoolForSize(c[0]);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(c[0], Pool(handle).element_size);
    EXPECT_EQ(c[1], Pool(handle).per_block) << c[0];
    // Asking again must return the pool just made; a lookup that missed it would use up a slot on
    // every call.
    EXPECT_EQ(handle, MemPoolForSize(c[0]));
  }
  // Many classes: the table grows and every class is still found.
  std::vector<uint32_t> handles;
  for (uint32_t size = 400; size < 400 + 4 * 30; size += 4) handles.push_back(MemPoolForSize(size));
  for (uint32_t i = 0; i < handles.size(); ++i) EXPECT_EQ(handles[i], MemPoolForSize(400 + 4 * i));
  EXPECT_EQ(9u + 4 + 30, Stats().pools);
}

// ---- Stacks --------------------------------------------------------------------------

TEST_F(Memory, StackFreesInLastInFirstOutOrder) {
  Start();
  const uint32_t handle = MemCreateStack(1024, 0, "lifo");
  ASSERT_NE(0u, handle);
  // A snapshot from before the first allocation, used to check that freeing everything brings the
  // top back to the base.
  const kqMemStack fresh = Stack(handle);
  uint8_t* a = static_cast<uint8_t*>(MemStackAlloc(handle, 10, 0));
  uint8_t* b = static_cast<uint8_t*>(MemStackAlloc(handle, 20, 0));
  uint8_t* c = static_cast<uint8_t*>(MemStackAlloc(handle, 30, 0));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(fresh.base + 8, a);
  EXPECT_EQ(a + 12 + 8, b);  // 10 rounded up to 12, then the next header
  EXPECT_EQ(10u, Word0(a) >> 5);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Stack(handle).top) % 4);

  // Freeing moves the top back to the header of b, which gives up c as well. The free of c that
  // follows finds its address above the top and is refused.
  EXPECT_EQ(0, MemStackFree(handle, b));
  EXPECT_EQ(b - 8, Stack(handle).top);
  EXPECT_EQ(KQ_ERROR_MEM_STACK_ORDER, MemStackFree(handle, c));
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_STACK_ORDER), kqgMemory_error);
  EXPECT_EQ(0, MemStackFree(handle, a));
  EXPECT_EQ(fresh.base, Stack(handle).top);
  EXPECT_EQ(0, MemStackFree(handle, nullptr));

  // Not from this stack.
  void* heap = MemAlloc(16, 0);
  EXPECT_EQ(KQ_ERROR_MEM_NOT_IN_STACK, MemStackFree(handle, heap));
  MemFree(heap);
  // A request that does not fit in a stack without overflow.
  EXPECT_TRUE(MemStackAlloc(handle, 2000, 0) == nullptr);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_STACK_FULL), kqgMemory_error);
  // The 8-byte header counts against the stack, so 1016 is the largest request that an empty stack
  // of 1024 bytes can take.
  EXPECT_TRUE(MemStackAlloc(handle, 1024 - 8, 0) != nullptr);  // exactly fills it
  EXPECT_EQ(0, MemDestroyStack(handle));
}

TEST_F(Memory, StackFlagsAlignmentZeroAndSource) {
  Start();
  const uint32_t handle = MemCreateStack(4096, 0, "flags");
  uint8_t* first = static_cast<uint8_t*>(MemStackAlloc(handle, 3, 0));
  memset(first, 0x5A, 3);
  uint8_t* aligned =
      static_cast<uint8_t*>(MemStackAlloc(handle, 64, KQ_MEM_ALIGN_N(2) | KQ_MEM_ZERO));
  ASSERT_TRUE(aligned != nullptr);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 32);
  const uint32_t skip = Word0(aligned) & 31;
  // The 3-byte entry takes 4 bytes, so the old top is first + 4. The gap made by aligning is
  // recorded in the same 5 bits as in a heap header, which lets a free return the top to where it
  // was.
  EXPECT_EQ(first + 4, aligned - 8 - skip * 4) << "raw start is the old top";
  MemStackFree(handle, first);

  // Stale bytes are zeroed; the source is the first optional argument.
  memset(Stack(handle).base, 0x77, 256);
  uint8_t* zeroed = static_cast<uint8_t*>(MemStackAlloc(handle, 40, KQ_MEM_ZERO));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(0, zeroed[i]);
  const char text[] = "from the source";
  char* copy = static_cast<char*>(MemStackAlloc(handle, sizeof text, KQ_MEM_SOURCE, text));
  EXPECT_STREQ(text, copy);
  EXPECT_TRUE(MemStackAlloc(handle, 8, KQ_MEM_ALIGN_N(5)) == nullptr);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_BAD_ALIGNMENT), kqgMemory_error);
  MemDestroyStack(handle);
}

// Only a stack created with overflow allowed, as the temporary one is, turns a request that does
// not fit into a heap block. Nodes of 124 bytes remember those blocks, so that MemStackFree can
// tell them from foreign pointers.
TEST_F(Memory, TempStackOverflowBecomesAHeapBlock) {
  Start(0, 0, 256);
  const kqMemStack temp = Stack(KQ_MEM_TEMP_STACK);
  EXPECT_EQ(256u, temp.size);
  EXPECT_NE(0, temp.overflow_allowed);
  const uint32_t live = Stats().live_bytes;
  void* inside = MemStackAlloc(KQ_MEM_TEMP_STACK, 100, 0);
  // Twenty requests that do not fit need a second overflow node.
  std::vector<char*> big;
  char source[300] = "overflow source";
  for (int i = 0; i < 20; ++i) {
    char* p = static_cast<char*>(MemStackAlloc(KQ_MEM_TEMP_STACK, 300, KQ_MEM_SOURCE, source));
    ASSERT_TRUE(p != nullptr);
    EXPECT_FALSE(reinterpret_cast<uint8_t*>(p) >= temp.base &&
                 reinterpret_cast<uint8_t*>(p) < temp.end);
    EXPECT_STREQ(source, p);
    big.push_back(p);
  }
  // Twenty blocks of 308 bytes and two nodes of 132 make 6424 bytes. The 100 bytes taken inside
  // the stack add nothing, since its buffer was counted at creation.
  EXPECT_EQ(live + 20 * (300 + 8) + 2 * (124 + 8), Stats().live_bytes);
  for (char* p : big) EXPECT_EQ(0, MemStackFree(KQ_MEM_TEMP_STACK, p));
  EXPECT_EQ(KQ_ERROR_MEM_NOT_IN_STACK, MemStackFree(KQ_MEM_TEMP_STACK, big[0]));
  // The nodes stay when their blocks are freed.
  EXPECT_EQ(live + 2 * (124 + 8), Stats().live_bytes);
  EXPECT_EQ(0, MemStackFree(KQ_MEM_TEMP_STACK, inside));

  FailAllocations();
  EXPECT_TRUE(MemStackAlloc(KQ_MEM_TEMP_STACK, 300, 0) == nullptr);
  // With overflow allowed the code is that of the failed heap request, not
  // KQ_ERROR_MEM_STACK_FULL.
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_ALLOC_FAILED), kqgMemory_error);
  AllowAllocations();
}

TEST_F(Memory, StackSlotsAndMissingStacks) {
  Start();
  std::vector<uint32_t> made;
  for (uint32_t h; (h = MemCreateStack(64, 0, "slot")) != 0;) made.push_back(h);
  // There are ten slots and the temporary stack holds one of them.
  EXPECT_EQ(9u, made.size());
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_NO_STACK), kqgMemory_error);
  for (uint32_t h : made) EXPECT_EQ(0, MemDestroyStack(h));
  // Handles 0 and 11 lie outside the ten slots, and 5 is a slot that the loop above has just
  // emptied.
  for (uint32_t bad : {0u, 11u, 5u}) {
    EXPECT_TRUE(MemStackAlloc(bad, 8, 0) == nullptr);
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_NO_STACK), kqgMemory_error);
    EXPECT_EQ(KQ_ERROR_MEM_NO_STACK, MemStackFree(bad, &made));
    EXPECT_EQ(KQ_ERROR_MEM_NO_STACK, MemDestroyStack(bad));
  }
  FailAllocations();
  EXPECT_EQ(0u, MemCreateStack(64, 0, "none"));
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_NO_STACK), kqgMemory_error);
}

// ---- Copy and fill, platform slots ------------------------------------------------------

TEST_F(Memory, CopyMoveAndFill) {
  char buffer[16] = "0123456789abcde";
  EXPECT_TRUE(MemFill(buffer, 'x', 0) == nullptr);
  EXPECT_TRUE(MemCopy(buffer, "zz", 0) == nullptr);
  EXPECT_TRUE(MemMove(buffer, "zz", 0) == nullptr);
  EXPECT_STREQ("0123456789abcde", buffer);
  // Source and destination overlap by 6 bytes. Copying upwards byte by byte would read what it had
  // just written and give 0101010101.
  EXPECT_EQ(buffer + 2, MemCopy(buffer + 2, buffer, 8));
  EXPECT_EQ(0, memcmp(buffer, "0101234567abcde", 15));  // overlap-safe
  EXPECT_EQ(buffer + 1, MemMove(buffer + 1, buffer + 3, 4));
  EXPECT_EQ(0, memcmp(buffer, "0123434567abcde", 15));
  EXPECT_EQ(buffer + 10, MemFill(buffer + 10, 0x2D, 5));
  EXPECT_EQ(0, memcmp(buffer, "0123434567-----", 15));
  EXPECT_EQ(0u, kqgMemory_error);
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_NO_MEMORY), kqgLast_error);

  struct CompareCase {
    const char* a;
    const char* b;
    uint32_t count;
    int expected;
  };
  // The answer is exactly -1, 0 or 1, and bytes compare as unsigned, so 0x80 is greater than 0x7F.
  // A count of 0 makes any two buffers equal.
  const CompareCase compares[] = {{"abc", "abd", 3, -1},
                                  {"abd", "abc", 3, 1},
                                  {"abc", "abd", 2, 0},
                                  {"x", "y", 0, 0},
                                  {"\x80", "\x7f", 1, 1}};
  for (const CompareCase& c : compares)
    EXPECT_EQ(c.expected, PDMemCompare(c.a, c.b, c.count)) << c.a << c.b;
  char forward[11] = "abcdefghij";
  EXPECT_EQ(forward, PDMemCopyForward(forward, "0123456", 7));
  EXPECT_STREQ("0123456hij", forward);
  EXPECT_EQ(forward + 3, PDMemFind(forward, '3', 10));
  // The 3 sits at index 3, just past the first three bytes that are searched.
  EXPECT_EQ(nullptr, PDMemFind(forward, '3', 3));
  // Zero passes as a power of two, so a caller that needs a real alignment has to rule it out
  // separately.
  EXPECT_TRUE(kq_IsPowerOfTwo(0) && kq_IsPowerOfTwo(1) && kq_IsPowerOfTwo(0x80000000u));
  EXPECT_FALSE(kq_IsPowerOfTwo(12) || kq_IsPowerOfTwo(3));
}

// ---- Start-up, error words, statistics, shutdown ---------------------------------------------

TEST_F(Memory, StartUpAlignmentRules) {
  // The list covers values that are no power of two, 2 as a power below the smallest alignment of
  // 4, and powers above 128, whose skipped words would not fit in the header.
  for (uint32_t bad : {12u, 2u, 3u, 256u, 1024u, 0x80000000u}) {
    kqgMemory_error = 0;
    Start(bad);
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_BAD_ALIGNMENT), kqgMemory_error) << bad;
    // After a refused alignment the manager has neither pools nor stacks and works at an alignment
    // of 4. Plain heap blocks can still be had, as the end of the loop shows.
    EXPECT_EQ(0u, Stats().pools);
    EXPECT_EQ(0u, Stats().stacks);
    EXPECT_EQ(4u, Stats().alignment);
    // Requests on what does not exist fail with their codes.
    EXPECT_TRUE(MemStackAlloc(KQ_MEM_TEMP_STACK, 16, 0) == nullptr);
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_MEM_NO_STACK), kqgMemory_error);
    EXPECT_TRUE(MemPoolAlloc(1, 0, nullptr) == nullptr);
    EXPECT_EQ(0u, MemPoolForSize(12));
    void* p = MemAlloc(16, 0);
    EXPECT_TRUE(p != nullptr);
    MemFree(p);
    MemShutdown();
    EXPECT_EQ(0, g_fatal.count);
  }
  Start(128);
  EXPECT_EQ(0u, kqgMemory_error);
  EXPECT_EQ(128u, Stats().alignment);
  void* p = MemAlloc(5, 0);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 128);
  MemFree(p);
}

// Picks out one start-up allocation by its exact raw size, which is the block size plus the
// alignment of 4 plus 7. A change to a default size or to the header changes these sums, and the
// failure would no longer be triggered.
TEST_F(Memory, StartUpFailuresAreFailedChecks) {
  g_platform.fail_size = 0x60000 + 4 + 7;  // the temporary stack's buffer
  Start();
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("Memory Manager Error", g_fatal.caption);
  EXPECT_EQ(0u,
            g_fatal.text.find(
                "Cannot allocate temporary memory stack\n.\\Source\\Common\\System\\kq_Memory "));
  MemShutdown();
  g_fatal = FatalRecord();
  g_platform.fail_size = 512 * 12 + 4 + 4 + 7;  // a block of the "CHILD POOL"
  Start();
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ(0u, g_fatal.text.find("Cannot allocate child memory pool"));
}

// A success must clear kqgMemory_error, even for calls with nothing to do such as MemFree(NULL).
// kqgLast_error reads KQ_ERROR_NO_MEMORY after successes as well, so it cannot be used to detect a
// failure.
TEST_F(Memory, EverySuccessfulCallLeavesTheErrorWords) {
  Start();
  void* block = MemAlloc(8, 0);
  const uint32_t pool = MemCreatePool(20, 0, 1, "words", 0);
  const uint32_t stack = MemCreateStack(64, 0, "words");
  char bytes[4];
  void* element = NULL;
  void* pushed = NULL;
  // The order of the rows matters: MemPoolFree and MemStackFree use the pointers that the rows
  // just before them stored.
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"MemAlloc", [&] { MemFree(MemAlloc(8, 0)); }},
      {"MemFree", [&] { MemFree(NULL); }},
      {"MemPoolAlloc", [&] { element = MemPoolAlloc(pool, 0, NULL); }},
      {"MemPoolFree", [&] { MemPoolFree(pool, element); }},
      {"MemPoolForSize", [&] { MemPoolForSize(12); }},
      {"MemStackAlloc", [&] { pushed = MemStackAlloc(stack, 8, 0); }},
      {"MemStackFree", [&] { MemStackFree(stack, pushed); }},
      {"MemFreeChild", [&] { MemFreeChild(bytes, block); }},
      {"MemCopy", [&] { MemCopy(bytes, "abc", 4); }},
      {"MemFill", [&] { MemFill(bytes, 0, 4); }},
      {"MemCalloc", [&] { MemFree(MemCalloc(2, 2)); }},
  };
  for (const auto& c : calls) {
    // Both words start with values that a successful call must replace, so a call that writes
    // neither is noticed.
    kqgMemory_error = 77;
    kqgLast_error = 0;
    c.call();
    EXPECT_EQ(0u, kqgMemory_error) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_NO_MEMORY), kqgLast_error) << c.name;
  }
  MemFree(block);
}

TEST_F(Memory, StatisticsAfterAMixedWorkloadAndShutdownFreesEverything) {
  Start();
  const kqMemStats base = Stats();
  EXPECT_EQ(1u, base.stacks);
  EXPECT_EQ(9u, base.pools);

  void* a = MemAlloc(100, 0);
  void* b = MemAlloc(1, KQ_MEM_ALIGN_N(3));
  void* c = MemAlloc(50, KQ_MEM_PARENT, a);
  const uint32_t pool = MemCreatePool(40, 10, 1, "work", 0);  // descriptor + one block
  // The descriptor is a heap block of its own. Each pool block adds 4 bytes to its elements and 8
  // for the header: 400 + 4 + 8 = 412.
  const uint32_t kPoolBytes = (sizeof(kqMemPool) + 8) + (10 * 40 + 4 + 8);
  for (int i = 0; i < 25; ++i) MemPoolAlloc(pool, 0, NULL);  // two more blocks
  const uint32_t stack = MemCreateStack(500, 1, "work");
  const uint32_t kStackBytes = (sizeof(kqMemStack) + 8) + (500 + 8);
  MemStackAlloc(stack, 100, 0);
  void* overflowed = MemStackAlloc(stack, 1000, 0);
  // The 1000 bytes do not fit in the stack of 500, so a first overflow node and the block itself
  // come from the heap.
  const uint32_t kOverflowBytes = (124 + 8) + (1000 + 8);

  kqMemStats now = Stats();
  // The statistics count size plus 8 and leave out padding for alignment, so the 1-byte block
  // counts as 9 although it is aligned to 64.
  EXPECT_EQ(base.live_bytes + 108 + 9 + 58 + kPoolBytes + 2 * (10 * 40 + 4 + 8) + kStackBytes +
                kOverflowBytes,
            now.live_bytes);
  // Three plain blocks, then a descriptor and three blocks for the pool, then a descriptor, a
  // buffer, a node and an overflow block for the stack.
  EXPECT_EQ(base.live_blocks + 3 + 4 + 4, now.live_blocks);
  EXPECT_EQ(base.pools + 1, now.pools);
  EXPECT_EQ(base.stacks + 1, now.stacks);

  MemStackFree(stack, overflowed);
  MemFree(a);  // and c with it
  MemFree(b);
  EXPECT_EQ(0, MemDestroyPool(pool));
  EXPECT_EQ(0, MemDestroyStack(stack));
  EXPECT_EQ(base.live_bytes, Stats().live_bytes);
  EXPECT_EQ(base.live_blocks, Stats().live_blocks);
  (void)c;

  // Shutdown frees all the manager made; a second start-up gives the same
  // handles even with a user's pool and stack left behind.
  MemShutdown();
  now = Stats();
  EXPECT_EQ(0u, now.live_bytes);
  EXPECT_EQ(0u, now.live_blocks);
  EXPECT_EQ(0u, now.pools);
  EXPECT_EQ(0u, now.stacks);
  EXPECT_EQ(0, g_fatal.count);
  Start();
  const uint32_t left_pool = MemCreatePool(8, 1, 1, "left", 0);
  const uint32_t left_stack = MemCreateStack(64, 0, "left");
  MemShutdown();
  // Shutdown removes what the manager made for itself; pools and stacks created by the user keep
  // their slots.
  EXPECT_EQ(1u, Stats().pools);
  EXPECT_EQ(1u, Stats().stacks);
  Start();
  // Start-up begins counting afresh, so the pool and the stack left behind are not in this figure
  // even though they still hold memory.
  EXPECT_EQ(base.live_bytes, Stats().live_bytes);
  EXPECT_EQ(12u, Pool(8).element_size);
  EXPECT_EQ(512u, Pool(8).per_block);
  EXPECT_EQ(4u, Pool(9).element_size);
  EXPECT_EQ(0x60000u, Stack(KQ_MEM_TEMP_STACK).size);
  EXPECT_EQ(0, MemDestroyPool(left_pool));
  EXPECT_EQ(0, MemDestroyStack(left_stack));
}

// ---- The inline heap paths against the platform-table path ------------------
// The two-argument MemAlloc and MemFree take an inline path while the table
// holds the runtime's functions, and the full path otherwise. One random
// sequence of heap calls runs under both, at several start-up settings:
// every answer, header, error word, statistic and failed check must agree,
// and the full path must hand the platform size + alignment + 7 bytes and
// free the raw start it got back.

// A small linear congruential generator, so that both runs see one sequence.
struct Lcg {
  uint32_t state;
  explicit Lcg(uint32_t seed) : state(seed) {}
  // Returns a value from 0 to n - 1; n must not be 0. The low 8 bits are dropped because the low
  // bits of such a generator repeat after short periods.
  uint32_t Below(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }
};

struct RawRecord {
  std::vector<std::pair<void*, uint32_t>> allocated;  // raw start, raw size
  std::vector<void*> freed;
};
RawRecord g_raw;
// Being a different function from PDMemAlloc is what makes the manager take the full path. The
// recorded pairs let the run check raw sizes and match frees with allocations.
void* WrappedAlloc(uint32_t kind, uint32_t size) {
  void* raw = PDMemAlloc(kind, size);
  if (raw) g_raw.allocated.push_back({raw, size});
  return raw;
}
void WrappedFree(void* raw) {
  g_raw.freed.push_back(raw);
  PDMemFree(raw);
}

struct Step {  // what one call left behind
  bool null;
  uint32_t size;  // header word 0 >> 5 (the skipped words depend on where the block lands)
  bool owns_children;
  // The remainder of the address by the alignment that was asked for, so 0 when it is met. The
  // address itself is not kept, as the two runs get different ones.
  uintptr_t misalignment;
  uint32_t memory_error, last_error;
  uint32_t live_bytes, live_blocks;
  int fatal_count;
  bool operator==(const Step& o) const {
    return null == o.null && size == o.size && owns_children == o.owns_children &&
           misalignment == o.misalignment && memory_error == o.memory_error &&
           last_error == o.last_error && live_bytes == o.live_bytes &&
           live_blocks == o.live_blocks && fatal_count == o.fatal_count;
  }
};

std::string Describe(const Step& s) {
  char text[200];
  snprintf(text, sizeof text,
           "{null %d, size %u, children %d, misalignment %u, errors %u/%u, live %u bytes in %u, "
           "fatal %d}",
           s.null, s.size, s.owns_children, static_cast<unsigned>(s.misalignment), s.memory_error,
           s.last_error, s.live_bytes, s.live_blocks, s.fatal_count);
  return text;
}

struct HeapRun {
  std::vector<Step> steps;
  uint32_t raw_size_errors = 0;   // full path only: raw sizes not size + alignment + 7
  uint32_t raw_start_errors = 0;  // headers whose skipped words miss the raw start
  uint32_t free_errors = 0;       // full path only: frees of anything but a raw start
};

// Runs the sequence that seed makes; `inline_paths` leaves the runtime's
// functions in the table.
HeapRun RunHeapSequence(uint32_t seed, bool inline_paths) {
  kqgMem_platform.alloc = inline_paths ? PDMemAlloc : WrappedAlloc;
  kqgMem_platform.free = inline_paths ? PDMemFree : WrappedFree;
  // The manager's own blocks were made before this point and are not in the record. The 2560 child
  // records are more than 600 operations can use, so no pool block joins the record during the
  // run.
  g_raw = RawRecord();
  HeapRun run;
  struct Live {
    void* user;
    uint32_t size;
    void* parent;  // NULL for a top-level block
  };
  // A model of what should be alive, used to choose blocks to free and parents to attach to. It
  // must match the manager exactly, or the run would free a block twice.
  std::vector<Live> live;
  std::vector<uint32_t> raw_sizes;
  const uint32_t default_alignment = Stats().alignment;
  auto note = [&](void* p, uint32_t wanted_alignment) {
    Step step = {};
    step.null = p == NULL;
    if (p) {
      step.size = Word0(p) >> 5;
      step.owns_children = Children(p) != NULL;
      step.misalignment = reinterpret_cast<uintptr_t>(p) % wanted_alignment;
    }
    step.memory_error = kqgMemory_error;
    step.last_error = kqgLast_error;
    step.live_bytes = Stats().live_bytes;
    step.live_blocks = Stats().live_blocks;
    step.fatal_count = g_fatal.count;
    run.steps.push_back(step);
  };
  // The whole subtree of a block leaves the model with it.
  std::function<void(void*)> forget = [&](void* user) {
    for (size_t i = 0; i < live.size();)
      if (live[i].parent == user) {
        void* child = live[i].user;
        live.erase(live.begin() + static_cast<long>(i));
        forget(child);
        // The nested call may have erased entries anywhere in the vector, so the search starts
        // again from the beginning.
        i = 0;
      } else {
        ++i;
      }
    for (size_t i = 0; i < live.size(); ++i)
      if (live[i].user == user) live.erase(live.begin() + static_cast<long>(i));
  };
  Lcg rng(seed);
  for (int op = 0; op < 600; ++op) {
    const uint32_t pick = rng.Below(10);
    // About one request in eight is large, from 2000 to 4999 bytes. The others run from 0 to 299,
    // so size 0 with its NULL answer occurs too.
    const uint32_t size = rng.Below(8) == 0 ? 2000 + rng.Below(3000) : rng.Below(300);
    // An empty model always allocates. The branches below choose from live, and Below(0) would
    // divide by zero.
    if (pick < 5 || live.empty()) {
      static const uint32_t kFlags[] = {
          0, 0, 0, KQ_MEM_ZERO, KQ_MEM_ALTERNATE, KQ_MEM_ALIGN_N(1), KQ_MEM_ALIGN_N(3)};
      const uint32_t flags = kFlags[rng.Below(sizeof kFlags / sizeof kFlags[0])];
      const size_t raw_before = g_raw.allocated.size();
      void* p = MemAlloc(size, flags);
      uint32_t wanted = default_alignment;
      // The flag keeps n in bits 12 to 14: n = 3 gives 8 << 3 = 64, which then wins over a default
      // of 16.
      if (flags & KQ_MEM_ALIGN) wanted = std::max(wanted, 8u << ((flags >> 12) & 7));
      note(p, wanted);
      if (p) live.push_back({p, size, NULL});
      if (p && !inline_paths && g_raw.allocated.size() == raw_before + 1) {
        if (g_raw.allocated.back().second != size + wanted + 7) run.raw_size_errors++;
        if (static_cast<uint8_t*>(p) - 8 - (Word0(p) & 31) * 4 != g_raw.allocated.back().first)
          run.raw_start_errors++;
      }
      // Without flags at the alignment of 4 no word can be skipped.
      if (p && flags == 0 && default_alignment == 4 && (Word0(p) & 31) != 0) run.raw_start_errors++;
    } else if (pick == 5) {
      void* parent = live[rng.Below(static_cast<uint32_t>(live.size()))].user;
      void* p = MemAlloc(size, KQ_MEM_PARENT, parent);
      note(p, default_alignment);
      if (p) live.push_back({p, size, parent});
    } else if (pick == 6) {
      MemFree(NULL);
      note(NULL, 1);
    } else {
      // Frees a block, a child through its parent now and then.
      const Live chosen = live[rng.Below(static_cast<uint32_t>(live.size()))];
      // A child is freed through its parent, since a plain MemFree would leave its record in the
      // parent's list. When the draw says no, the step is skipped without a note, and in the other
      // run likewise, because both see the same numbers.
      if (chosen.parent && rng.Below(2))
        MemFreeChild(chosen.user, chosen.parent);
      else if (!chosen.parent)
        MemFree(chosen.user);
      else
        continue;
      forget(chosen.user);
      note(NULL, 1);
    }
  }
  // Only top-level blocks are freed here, as their children go with them.
  for (const Live& block : live)
    if (!block.parent) MemFree(block.user);
  note(NULL, 1);
  if (!inline_paths) {
    // Every raw start freed once, and nothing else.
    std::vector<void*> made;
    // Sorted copies are compared because blocks are not freed in the order they were made. An
    // address that the platform handed out twice must also appear twice among the frees.
    for (const auto& a : g_raw.allocated) made.push_back(a.first);
    std::sort(made.begin(), made.end());
    std::vector<void*> freed = g_raw.freed;
    std::sort(freed.begin(), freed.end());
    if (made != freed) run.free_errors++;
  }
  kqgMem_platform.alloc = RecordingAlloc;
  kqgMem_platform.free = PDMemFree;
  return run;
}

TEST_F(Memory, InlineHeapPathsMatchThePlatformTablePath) {
  struct Case {
    uint32_t alignment;   // start-up word 1
    uint32_t limit_room;  // heap limit above the manager's own bytes, 0: none
  };
  const Case cases[] = {{0, 0}, {0, 40000}, {16, 0}, {8, 30000}};
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      // This first start only measures the manager's own bytes at this alignment, so that the
      // limit can be set relative to them.
      Start(c.alignment);
      const uint32_t own = Stats().live_bytes;
      MemShutdown();
      Start(c.alignment, c.limit_room ? own + c.limit_room : 0);
      g_fatal = FatalRecord();
      const HeapRun full = RunHeapSequence(seed, false);
      const uint32_t after_full = Stats().live_bytes;
      MemShutdown();
      // A fresh start gives the second run the same counts and empty tables as the first;
      // otherwise the figures of the steps could not be compared.
      Start(c.alignment, c.limit_room ? own + c.limit_room : 0);
      g_fatal = FatalRecord();
      const HeapRun fast = RunHeapSequence(seed, true);
      EXPECT_EQ(after_full, Stats().live_bytes);
      EXPECT_EQ(own, after_full) << "alignment " << c.alignment << " seed " << seed;
      EXPECT_EQ(0u, full.raw_size_errors);
      EXPECT_EQ(0u, full.free_errors);
      EXPECT_EQ(0u, full.raw_start_errors);
      EXPECT_EQ(0u, fast.raw_start_errors);
      ASSERT_EQ(full.steps.size(), fast.steps.size());
      for (size_t i = 0; i < full.steps.size(); ++i) {
        ASSERT_TRUE(full.steps[i] == fast.steps[i])
            << "alignment " << c.alignment << " limit " << c.limit_room << " seed " << seed
            << " step " << i << ": " << Describe(full.steps[i]) << " against "
            << Describe(fast.steps[i]);
      }
      if (c.limit_room) {
        // Checks that the limited cases did go over their limit. Without that, agreement between
        // the runs would say nothing about the failed check.
        EXPECT_GT(full.steps.back().fatal_count, 0) << "the limit was never met";
      }
      MemShutdown();
    }
  }
}

// Blocks made before a restart reset the counts and freed after it count
// the figures down to zero, never past it, on the inline paths as on the
// full ones: more small blocks than the manager's own, so that the block
// count reaches zero while bytes are left, and one block larger than all
// the manager's own bytes.
TEST_F(Memory, CountsFromBeforeARestartStopAtZero) {
  for (const bool inline_paths : {true, false}) {
    kqgMem_platform.alloc = inline_paths ? PDMemAlloc : RecordingAlloc;
    kqgMem_platform.free = inline_paths ? PDMemFree : WrappedFree;
    Start();
    const kqMemStats own = Stats();
    std::vector<void*> small;
    // Two blocks more than the manager owns after a start. Each counts as 9 bytes, which keeps
    // their sum below the manager's own bytes.
    for (uint32_t i = 0; i < own.live_blocks + 2; ++i) small.push_back(MemAlloc(1, 0));
    void* big = MemAlloc(own.live_bytes + 1000, 0);
    MemShutdown();
    // The counts now cover the new start's own blocks only, while the small blocks and the big one
    // are still allocated.
    Start();
    for (void* p : small) MemFree(p);
    EXPECT_EQ(0u, Stats().live_blocks) << inline_paths;
    EXPECT_EQ(own.live_bytes - 9 * static_cast<uint32_t>(small.size()), Stats().live_bytes)
        << inline_paths;
    void* fresh = MemAlloc(100, 0);
    // The count rises from 0 to 1, which shows that it had stopped at zero and had not wrapped to
    // a huge number.
    EXPECT_EQ(1u, Stats().live_blocks) << inline_paths;
    MemFree(fresh);
    EXPECT_EQ(0u, Stats().live_blocks) << inline_paths;
    // This block counts for more bytes than are left, so the subtraction has to stop at zero. The
    // shutdown that follows then frees the manager's own blocks with both counts already there.
    MemFree(big);
    EXPECT_EQ(0u, Stats().live_bytes) << inline_paths;
    MemShutdown();
    EXPECT_EQ(0u, Stats().live_bytes) << inline_paths;
    EXPECT_EQ(0u, Stats().live_blocks) << inline_paths;
    EXPECT_EQ(0, g_fatal.count);
  }
  kqgMem_platform.alloc = RecordingAlloc;
  kqgMem_platform.free = PDMemFree;
}

}  // namespace

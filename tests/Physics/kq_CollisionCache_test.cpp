// Collision caches: what creation makes and owns, failed allocations, the
// window validity predicate, invalidation through the cache and through a
// dynamic object, and the window a face list takes from its pool.
#include <gtest/gtest.h>

#include <string.h>

#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_Memory.h"

namespace {

int g_raw_allocations = 0;
int g_fail_from = 0;  // refuse every raw allocation from this one on (0: none)
void* FailingAlloc(uint32_t kind, uint32_t size) {
  ++g_raw_allocations;
  if (g_fail_from && g_raw_allocations >= g_fail_from) return NULL;
  return PDMemAlloc(kind, size);
}

class CollisionCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    MemGetStats(&start_);
  }
  void TearDown() override {
    kqgMem_platform.alloc = PDMemAlloc;
    MemShutdown();
  }
  void ExpectNothingLeft() {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
  }
  kqMemStats start_;
};

kqLump* const kWorld = reinterpret_cast<kqLump*>(0x7000);

bool AllZero(const void* p, size_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < bytes; i++)
    if (b[i] != 0) return false;
  return true;
}

}  // namespace

TEST_F(CollisionCacheTest, AllocStoresItsWordsAndOwnsItsOwnList) {
  void* parent = MemAlloc(64, 0);
  kqFaceList window = {};
  kqCollisionCache* cache = kq_CollisionCache_Alloc(parent, kWorld, &window, 4, 1, 5, 6, 3, 4);
  ASSERT_TRUE(cache != NULL);
  EXPECT_EQ(kWorld, cache->world);
  EXPECT_EQ(&window, cache->window);
  EXPECT_EQ(5u, cache->lump_mask);
  EXPECT_EQ(6u, cache->lump_value);
  EXPECT_EQ(3u, cache->material_mask);
  EXPECT_EQ(4u, cache->material_value);
  EXPECT_EQ(0u, cache->valid);
  EXPECT_TRUE(AllZero(&cache->valid, sizeof(kqCollisionCache) - offsetof(kqCollisionCache, valid)));
  ASSERT_TRUE(cache->own != NULL);
  EXPECT_EQ(4, cache->own->capacity);
  EXPECT_EQ(0, cache->own->count);
  EXPECT_EQ(10, cache->own->growth);
  EXPECT_EQ(1, cache->own->kind);
  EXPECT_TRUE(cache->own->pool == NULL);
  ASSERT_TRUE(cache->own->entries != NULL);
  EXPECT_TRUE(AllZero(cache->own->entries, 4 * sizeof(kqFace*)));

  kqCollisionCache* fixed = kq_CollisionCache_Alloc(parent, NULL, NULL, 2, 0, 0, 0, 0, 0);
  ASSERT_TRUE(fixed != NULL && fixed->own != NULL);
  EXPECT_EQ(0, fixed->own->growth);
  kqCollisionCache* plain = kq_CollisionCache_Alloc(parent, NULL, NULL, 0, 1, 0, 0, 0, 0);
  ASSERT_TRUE(plain != NULL);
  EXPECT_TRUE(plain->own == NULL);

  // The caches, their own lists and arrays all go with the parent.
  MemFree(parent);
  ExpectNothingLeft();
}

TEST_F(CollisionCacheTest, CreateGivesAnEmptyWindowOnThePool) {
  kqFaceList pool = {};
  kqCollisionCache* cache = kq_CollisionCache_Create(NULL, kWorld, &pool, 3, 0, 0, 0, 0, 0);
  ASSERT_TRUE(cache != NULL && cache->window != NULL && cache->own != NULL);
  EXPECT_EQ(&pool, cache->window->pool);
  EXPECT_EQ(0, cache->window->capacity);
  EXPECT_EQ(0, cache->window->count);
  EXPECT_EQ(0, cache->window->kind);
  EXPECT_TRUE(cache->window->entries == NULL);
  EXPECT_EQ(1, kq_CollisionCache_IsValid(cache->window));
  MemFree(cache);
  ExpectNothingLeft();

  // As the dynamics make it: everything zero, a window without a pool.
  cache = kq_CollisionCache_Create(NULL, NULL, NULL, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(cache != NULL && cache->window != NULL);
  EXPECT_TRUE(cache->own == NULL);
  EXPECT_EQ(1, kq_CollisionCache_IsValid(cache->window));
  MemFree(cache);
  ExpectNothingLeft();
}

// Each allocation of a creation may fail: the answer is NULL with the
// error code, and nothing stays allocated.
TEST_F(CollisionCacheTest, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing) {
  kqgMem_platform.alloc = FailingAlloc;
  kqFaceList pool = {};
  g_raw_allocations = 0;
  g_fail_from = 0;
  kqCollisionCache* cache = kq_CollisionCache_Create(NULL, kWorld, &pool, 8, 1, 0, 0, 0, 0);
  ASSERT_TRUE(cache != NULL);
  const int allocations = g_raw_allocations;
  EXPECT_GE(allocations, 4) << "cache, own list, its array, window";
  MemFree(cache);
  MemGetStats(&start_);
  for (int k = 1; k <= allocations; k++) {
    g_raw_allocations = 0;
    g_fail_from = k;
    kqgLast_error = 0;
    EXPECT_TRUE(kq_CollisionCache_Create(NULL, kWorld, &pool, 8, 1, 0, 0, 0, 0) == NULL) << k;
    EXPECT_EQ((uint32_t)KQ_ERROR_NO_MEMORY, kqgLast_error) << k;
    g_fail_from = 0;
    ExpectNothingLeft();
  }

  // Under a parent: the parent is freed afterwards without meeting a cache
  // that is already gone.
  for (int k = 1; k <= allocations + 2; k++) {
    void* parent = MemAlloc(64, 0);
    ASSERT_TRUE(parent != NULL);
    g_raw_allocations = 0;
    g_fail_from = k;
    kqCollisionCache* c = kq_CollisionCache_Create(parent, kWorld, &pool, 8, 1, 0, 0, 0, 0);
    g_fail_from = 0;
    if (c == NULL) {
      EXPECT_EQ((uint32_t)KQ_ERROR_NO_MEMORY, kqgLast_error) << k;
    }
    MemFree(parent);
    ExpectNothingLeft();
  }

  // An own list whose size does not fit a block is refused before anything
  // is allocated.
  kqgLast_error = 0;
  EXPECT_TRUE(kq_CollisionCache_Alloc(NULL, kWorld, NULL, 0x40000001, 0, 0, 0, 0, 0) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_NO_MEMORY, kqgLast_error);
  ExpectNothingLeft();
}

// Valid while no pool, same stamp, or one wrap that has not refilled up to
// the window's first entry; else invalid.
TEST_F(CollisionCacheTest, WindowValidity) {
  kqFace faces[100];
  kqFaceList pool = {100, 0, 0, 0, NULL, 7, faces};
  struct Case {
    const char* what;
    kqFaceList* pool;
    uint32_t window_stamp;
    int window_start;
    int pool_count;
    int valid;
  } cases[] = {
      {"no pool", NULL, 3, 40, 90, 1},
      {"same stamp", &pool, 7, 40, 90, 1},
      {"wrapped once, refilled short of the window", &pool, 6, 40, 30, 1},
      {"wrapped once, refilled exactly to the window", &pool, 6, 40, 40, 1},
      {"wrapped once, refilled past the window's start", &pool, 6, 40, 41, 0},
      {"wrapped twice", &pool, 5, 40, 0, 0},
      {"a window from a later generation", &pool, 8, 40, 0, 0},
  };
  for (const Case& c : cases) {
    pool.count = c.pool_count;
    kqFaceList window = {10, 10, 0, 0, c.pool, c.window_stamp, &faces[c.window_start]};
    EXPECT_EQ(c.valid, kq_CollisionCache_IsValid(&window)) << c.what;
  }
  // Pointer entries count four bytes each.
  kqFace* pointers[100];
  kqFaceList pointer_pool = {100, 41, 0, 1, NULL, 7, pointers};
  kqFaceList window = {10, 10, 0, 1, &pointer_pool, 6, &pointers[41]};
  EXPECT_EQ(1, kq_CollisionCache_IsValid(&window));
  pointer_pool.count = 42;
  EXPECT_EQ(0, kq_CollisionCache_IsValid(&window));
}

// Take a window, fill it, hand its faces to the pool; the pool wraps when
// no more than five entries remain, and the old windows fall invalid.
TEST_F(CollisionCacheTest, WindowProtocolOverAWrappingPool) {
  kqFace faces[20];
  kqFaceList pool = {20, 0, 0, 0, NULL, 1, faces};
  kqFaceList a = {}, b = {}, c = {};
  a.pool = b.pool = c.pool = &pool;
  a.growth = 8;  // takes at most eight entries
  auto fill = [&pool](kqFaceList* w, int n) {
    kq_FaceList_TakeWindow(w);
    w->count = n;
    pool.count += w->count;
    w->capacity = w->count;
  };

  fill(&a, 6);
  EXPECT_EQ(faces, a.entries);
  EXPECT_EQ(6, a.capacity);
  EXPECT_EQ(1u, a.stamp);
  kq_FaceList_TakeWindow(&b);
  EXPECT_EQ(&faces[6], b.entries);
  EXPECT_EQ(14, b.capacity);  // no limit: the rest of the pool
  EXPECT_EQ(0, b.count);
  b.count = 9;
  pool.count += b.count;
  b.capacity = b.count;  // pool count 15: five free entries, no wrap yet
  fill(&c, 1);
  EXPECT_EQ(&faces[15], c.entries);
  EXPECT_EQ(1u, c.stamp);
  EXPECT_EQ(16, pool.count);

  // Four entries left: the next window starts the pool again.
  a.growth = 0;
  kq_FaceList_TakeWindow(&a);
  EXPECT_EQ(2u, pool.stamp);
  EXPECT_EQ(0, pool.count);
  EXPECT_EQ(faces, a.entries);
  EXPECT_EQ(20, a.capacity);
  EXPECT_EQ(2u, a.stamp);
  a.count = 7;
  pool.count += a.count;
  a.capacity = a.count;
  EXPECT_EQ(0, kq_CollisionCache_IsValid(&b));  // refilled past its start (6)
  EXPECT_EQ(1, kq_CollisionCache_IsValid(&c));  // still intact at 15
  EXPECT_EQ(1, kq_CollisionCache_IsValid(&a));

  // A window without a pool only empties.
  kqFaceList own = {4, 3, 0, 1, NULL, 9, faces};
  kq_FaceList_TakeWindow(&own);
  EXPECT_EQ(0, own.count);
  EXPECT_EQ(4, own.capacity);
  EXPECT_EQ(9u, own.stamp);
  EXPECT_EQ(faces, own.entries);
}

TEST_F(CollisionCacheTest, InvalidationThroughTheCacheAndTheObject) {
  kqCollisionCache* cache = kq_CollisionCache_Create(NULL, kWorld, NULL, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(cache != NULL);
  cache->valid = 1;
  EXPECT_EQ(0, kq_CollisionCache_Invalidate(cache));
  EXPECT_EQ(0u, cache->valid);
  EXPECT_EQ(0, kq_CollisionCache_Invalidate(NULL));

  cache->valid = 1;
  kqLump* world = reinterpret_cast<kqLump*>(0x1);
  EXPECT_EQ(0, kq_CollisionCache_ReadAndInvalidate(cache, &world));
  EXPECT_EQ(kWorld, world);
  EXPECT_EQ(0u, cache->valid);
  EXPECT_EQ(0, kq_CollisionCache_ReadAndInvalidate(NULL, &world));
  EXPECT_TRUE(world == NULL);

  // A dynamic object: a lump whose second word is its body.
  kqLump object;
  memset(&object, 0, sizeof object);
  kqPhysBody body;
  memset(&body, 0, sizeof body);
  EXPECT_TRUE(kq_Element_GetCollisionCache(&object) == NULL);
  EXPECT_EQ(KQ_ERROR_DYN_NO_CACHE, kq_Element_InvalidateCollisionCache(&object));
  object.body = &body;
  EXPECT_TRUE(kq_Element_GetCollisionCache(&object) == NULL);
  EXPECT_EQ(KQ_ERROR_DYN_NO_CACHE, kq_Element_InvalidateCollisionCache(&object));
  body.cache = cache;
  cache->valid = 1;
  EXPECT_EQ(cache, kq_Element_GetCollisionCache(&object));
  EXPECT_EQ(0, kq_Element_InvalidateCollisionCache(&object));
  EXPECT_EQ(0u, cache->valid);
  MemFree(cache);
  ExpectNothingLeft();
}

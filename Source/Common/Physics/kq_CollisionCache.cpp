// Collision caches: creation, window validity and invalidation; the window
// a face list takes from its pool.
#include "kq_CollisionCache.h"

#include <stddef.h>

#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_Memory.h"

// Bytes of one entry of a list of this kind: a face, or a face pointer.
static uint32_t EntrySize(const kqFaceList* list) {
  return list->kind == 0 ? (uint32_t)sizeof(kqFace) : (uint32_t)sizeof(kqFace*);
}

// The address of the pool's first unused entry.
static uintptr_t FirstUnused(const kqFaceList* pool) {
  return (uintptr_t)pool->entries + (uint32_t)pool->count * EntrySize(pool);
}

// Frees a cache that could not be completed (its own list and window go
// with it) as the child of its parent it is, so the parent never frees it
// again.
static void* Fail(kqCollisionCache* cache, void* parent) {
  if (cache != NULL) {
    if (parent != NULL)
      MemFreeChild(cache, parent);
    else
      MemFree(cache);
  }
  kqgLast_error = KQ_ERROR_NO_MEMORY;
  return NULL;
}

// A block asked for as a child of parent: NULL when it, or its child
// record, could not be had (a block without its record would never be freed
// with its parent).
static void* AllocChild(uint32_t size, void* parent) {
  void* const block = MemAlloc(size, KQ_MEM_ZERO | KQ_MEM_PARENT, parent);
  if (block != NULL && kqgMemory_error == KQ_ERROR_MEM_CHILD_RECORD) {
    MemFree(block);
    return NULL;
  }
  return block;
}

kqCollisionCache* kq_CollisionCache_Alloc(void* parent, kqLump* world, kqFaceList* window,
                                          int32_t own_capacity, int growable, uint32_t lump_mask,
                                          uint32_t lump_value, uint32_t material_mask,
                                          uint32_t material_value) {
  if (own_capacity > (int32_t)(KQ_MEM_MAX_BLOCK_SIZE / sizeof(kqFace*)))
    return (kqCollisionCache*)Fail(NULL, NULL);
  kqCollisionCache* const cache = (kqCollisionCache*)AllocChild(sizeof(kqCollisionCache), parent);
  if (cache == NULL) return (kqCollisionCache*)Fail(NULL, NULL);
  cache->world = world;
  cache->window = window;
  cache->lump_mask = lump_mask;
  cache->lump_value = lump_value;
  cache->material_mask = material_mask;
  cache->material_value = material_value;
  if (own_capacity > 0) {
    kqFaceList* const own = (kqFaceList*)AllocChild(sizeof(kqFaceList), cache);
    if (own == NULL) return (kqCollisionCache*)Fail(cache, parent);
    own->capacity = own_capacity;
    own->kind = 1;
    own->growth = growable ? KQ_COLLISION_CACHE_OWN_GROWTH : 0;
    own->entries = AllocChild((uint32_t)own_capacity * (uint32_t)sizeof(kqFace*), own);
    if (own->entries == NULL) return (kqCollisionCache*)Fail(cache, parent);
    cache->own = own;
  }
  return cache;
}

kqCollisionCache* kq_CollisionCache_Create(void* parent, kqLump* world, kqFaceList* pool,
                                           int32_t own_capacity, int growable, uint32_t lump_mask,
                                           uint32_t lump_value, uint32_t material_mask,
                                           uint32_t material_value) {
  kqCollisionCache* const cache =
      kq_CollisionCache_Alloc(parent, world, NULL, own_capacity, growable, lump_mask, lump_value,
                              material_mask, material_value);
  if (cache == NULL) return NULL;
  kqFaceList* const window = (kqFaceList*)AllocChild(sizeof(kqFaceList), cache);
  if (window == NULL) return (kqCollisionCache*)Fail(cache, parent);
  window->pool = pool;
  cache->window = window;
  return cache;
}

int kq_CollisionCache_IsValid(const kqFaceList* window) {
  const kqFaceList* const pool = window->pool;
  if (pool == NULL) return 1;
  if (pool->stamp == window->stamp) return 1;
  // Started again once: the entries from the pool's first unused one on are
  // still as they were.
  if (pool->stamp == window->stamp + 1u && FirstUnused(pool) <= (uintptr_t)window->entries)
    return 1;
  return 0;
}

int kq_CollisionCache_Invalidate(kqCollisionCache* cache) {
  if (cache != NULL) cache->valid = 0;
  return 0;
}

int kq_CollisionCache_ReadAndInvalidate(kqCollisionCache* cache, kqLump** world) {
  if (cache == NULL) {
    *world = NULL;
    return 0;
  }
  cache->valid = 0;
  *world = cache->world;
  return 0;
}

kqCollisionCache* kq_Element_GetCollisionCache(const kqLump* object) {
  if (object->body == NULL) return NULL;
  return object->body->cache;
}

int kq_Element_InvalidateCollisionCache(kqLump* object) {
  kqCollisionCache* const cache = kq_Element_GetCollisionCache(object);
  if (cache == NULL) return KQ_ERROR_DYN_NO_CACHE;
  cache->valid = 0;
  return 0;
}

void kq_FaceList_TakeWindow(kqFaceList* window) {
  kqFaceList* const pool = window->pool;
  if (pool != NULL) {
    if (pool->count > pool->capacity - KQ_FACE_POOL_RESERVE) {
      pool->count = 0;
      pool->stamp++;
    }
    window->entries = (uint8_t*)pool->entries + (uint32_t)pool->count * EntrySize(pool);
    window->capacity = pool->capacity - pool->count;
    if (window->growth != 0 && window->capacity > window->growth) window->capacity = window->growth;
    window->stamp = pool->stamp;
  }
  window->count = 0;
}

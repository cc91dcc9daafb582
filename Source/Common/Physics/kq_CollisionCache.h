// Collision caches and face lists.
//
// A body that collides with the world owns one kqCollisionCache (its
// `cache` field): the world faces gathered near it, held in a window on a
// face pool that many caches share. The dynamics' face caches fill it; the
// world collision reads it; these functions make it, tell whether its
// window still holds its faces, and force a rebuild.
//
// A pool is a face list used as a ring: windows are taken from its first
// unused entry on, and when fewer than five entries remain it starts again
// at its first entry and raises its stamp. A window remembers the stamp it
// was taken under, so it can tell when the pool has written over it.
#ifndef KQ_COLLISIONCACHE_H
#define KQ_COLLISIONCACHE_H

#include <stdint.h>

#include "kq_PhysTypes.h"

struct kqLump;

enum {
  // A pool whose free entries fall to this many or fewer starts again.
  KQ_FACE_POOL_RESERVE = 5,
  // Entries a growable own list gains when it grows.
  KQ_COLLISION_CACHE_OWN_GROWTH = 10
};

// A zero-filled cache, a child block of parent (NULL: none), holding world,
// window and the four select words (collision parameters 5, 6, 3 and 4: the
// lump group mask and value, the material group mask and value, handed
// unchanged to the face walk); valid 0. With own_capacity n > 0 the
// cache also gets its own list of n face pointers (kind 1, growth 10 when
// growable), a child of the cache, its array a child of the list: both go
// when the cache is freed. NULL with kqgLast_error = KQ_ERROR_NO_MEMORY when
// any block cannot be had (nothing is left allocated).
kqCollisionCache* kq_CollisionCache_Alloc(void* parent, kqLump* world, kqFaceList* window,
                                          int32_t own_capacity, int growable, uint32_t lump_mask,
                                          uint32_t lump_value, uint32_t material_mask,
                                          uint32_t material_value);
// As kq_CollisionCache_Alloc, with a new empty window on pool (NULL: a
// window without a pool), a zero-filled child block of the cache.
kqCollisionCache* kq_CollisionCache_Create(void* parent, kqLump* world, kqFaceList* pool,
                                           int32_t own_capacity, int growable, uint32_t lump_mask,
                                           uint32_t lump_value, uint32_t material_mask,
                                           uint32_t material_value);
// 1 while the window's entries still hold what was gathered into them: it
// has no pool; or the pool's stamp is the window's; or the pool has started
// again exactly once and its first unused entry has not passed the window's
// first entry. Else 0. The window must not be NULL.
int kq_CollisionCache_IsValid(const kqFaceList* window);
// Clears valid so that the next update rebuilds the cache; NULL is fine. 0.
int kq_CollisionCache_Invalidate(kqCollisionCache* cache);
// Clears valid and writes the cache's world to *world (NULL without a
// cache); 0.
int kq_CollisionCache_ReadAndInvalidate(kqCollisionCache* cache, kqLump** world);
// The cache of a dynamic object's body; NULL without a body or a cache.
kqCollisionCache* kq_Element_GetCollisionCache(const kqLump* object);
// Clears valid of the object's cache: 0, or KQ_ERROR_DYN_NO_CACHE without a
// body or a cache.
int kq_Element_InvalidateCollisionCache(kqLump* object);

// Readies window to be filled. With a pool: a pool with no more than five
// free entries starts again (count 0, stamp + 1); the window's entries then
// start at the pool's first unused entry, its capacity is what remains of
// the pool (at most its growth when that is non-zero) and its stamp is the
// pool's. In every case the window's count becomes 0. Once filled, the
// caller adds the window's count to the pool's and cuts the window's
// capacity to its count.
void kq_FaceList_TakeWindow(kqFaceList* window);

#endif

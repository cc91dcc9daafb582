// Collision parameters of dynamic objects and the collision pass of an
// object list.
//
// How an object takes part in collisions is set through 17 numbered
// parameters of 32 bits (pointers travel as their 32-bit value):
//
//    0  no world faces (body flag 0x80)      9  infinite inertia (0x2000)
//    1  collision group bits                10  infinite mass (0x4000)
//    2  groups collided with (~ignore mask) 11  world-intersection byte
//    3  cache: material group mask          12  cache sharing (0x2) on a child,
//    4  cache: material group value             swept cache (0x1) on a root
//    5  cache: lump group mask              13  cache box (six floats; 0: the
//    6  cache: lump group value                 shape's box grown by 0.015)
//    7  cache: world lump                   14  cache margin (six floats; 0:
//    8  stored nowhere, reads 0                 -0.1 to 0.1 on every axis)
//   15  cache: the face buffer of its window 16 never put to rest (0x200000)
//
// A flag parameter stores the lowest bit of its value. Parameters 3 to 7,
// 14 and 15 live in the collision cache: without one, setting 3 to 6, 14 or
// 15 does nothing and reading them gives 0; setting 7 to a non-zero value
// makes the cache. A child that shares its root's cache (parameter 12) has
// these act on the root's current cache.
//
// Each object list holds a default for every parameter; the defaults are
// pushed to an object when it joins the physics and (parameter 15) at the
// first collision pass of its list, except where the object's override bit
// says the parameter was set explicitly, and (14, 15, 5, 6, 3 and 4,
// whatever the override bits) when its cache is made.
//
// Errors: a NULL object or one without a body is KQ_ERROR_DYN_NOT_DYNAMIC;
// an index of 17 or more is a fatal failed check.
#ifndef KQ_DYNCOLLISIONS_H
#define KQ_DYNCOLLISIONS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

struct kqLump;
struct kqDynObjectList;

enum {
  KQ_COLLISION_PARAM_NO_WORLD_FACES = 0,
  KQ_COLLISION_PARAM_GROUP = 1,
  KQ_COLLISION_PARAM_COLLIDES_WITH = 2,
  KQ_COLLISION_PARAM_MATERIAL_MASK = 3,
  KQ_COLLISION_PARAM_MATERIAL_VALUE = 4,
  KQ_COLLISION_PARAM_LUMP_MASK = 5,
  KQ_COLLISION_PARAM_LUMP_VALUE = 6,
  KQ_COLLISION_PARAM_WORLD = 7,
  KQ_COLLISION_PARAM_UNUSED = 8,
  KQ_COLLISION_PARAM_INFINITE_INERTIA = 9,
  KQ_COLLISION_PARAM_INFINITE_MASS = 10,
  KQ_COLLISION_PARAM_WORLD_INTERSECT = 11,
  KQ_COLLISION_PARAM_CACHE_SHARING = 12,
  KQ_COLLISION_PARAM_CACHE_BOX = 13,
  KQ_COLLISION_PARAM_MARGIN = 14,
  KQ_COLLISION_PARAM_FACE_BUFFER = 15,
  KQ_COLLISION_PARAM_NEVER_RESTS = 16,
  // Faces of the shared face buffer that the first collision pass makes.
  KQ_DYN_FACE_BUFFER_FACES = 1000
};

// Sets parameter index of the object to value. 0; KQ_ERROR_DYN_NOT_DYNAMIC;
// KQ_ERROR_NO_MEMORY when parameter 7 needs a cache that cannot be made
// (nothing is stored). Parameter 12 on a child that has a cache of its own
// is a fatal failed check.
int SetCollisionParameter(uint32_t index, kqLump* object, uint32_t value);
// Writes parameter index of the object to *out (0 for a parameter without
// storage); parameters 13 and 14 read as the address of their box (14: 0
// without a cache), 12 as 1 when either bit 0x1 or 0x2 is set; reading 7
// invalidates the cache. 0; KQ_ERROR_DYN_NOT_DYNAMIC (*out = 0);
// KQ_ERROR_INVALID_PARAMETER for a NULL out.
int GetCollisionParameter(uint32_t index, kqLump* object, uint32_t* out);

// Marks parameter index as set explicitly, then sets it. Codes as the setter.
int kq_DynObject_OverrideCollisionParameter(uint32_t index, kqLump* object, uint32_t value);
// Sets parameter index to the default of the object's list; an object in no
// list is left alone. Codes as the setter.
int kq_DynObject_ApplyCollisionDefault(uint32_t index, kqLump* object);
// Sets every parameter 0 to 16, in order, whose override bit is clear to
// the list's default. 0, the first code of a setting, KQ_ERROR_DYN_NOT_DYNAMIC,
// or KQ_ERROR_INVALID_PARAMETER for an object in no list (nothing changes).
int kq_DynObject_ApplyCollisionDefaults(kqLump* object);
// From a source that overrides parameter index: its value, set on the
// destination as an override; otherwise the destination takes its list's
// default (staying not overridden). Codes as the setter.
int kq_DynObject_CopyCollisionParameter(uint32_t index, kqLump* destination, kqLump* source);
// Parameter 7 as an override: the world lump whose faces the cache gathers.
int kq_DynObject_SetWorld(kqLump* object, kqLump* world);
// The object's collision cache, made when missing (a child block of the
// body, a window without a buffer); a new cache takes parameters 14, 15, 5,
// 6, 3 and 4, in that order, from the object's list whatever its override
// bits. A child sharing its root's cache gets the root's, made on the root
// when missing. NULL with KQ_ERROR_DYN_NOT_DYNAMIC or KQ_ERROR_NO_MEMORY.
kqCollisionCache* kq_DynObject_GetCollisionCache(kqLump* object);

// The collision pass of one object list: at its first pass the list's
// parameter 15 default becomes the shared face buffer (made at the first
// pass of any list) and every object of its trees that does not override
// 15 gets it; then the list's body chain is resolved with the contact
// collector. 0; KQ_ERROR_INVALID_PARAMETER for a NULL list;
// KQ_ERROR_NO_MEMORY when the buffer cannot be made (nothing resolved).
int kq_Dynamics_CollisionPass(kqDynObjectList* list);
// The shared face buffer, or NULL before the first pass that needs it.
kqFaceList* kq_Dynamics_GetFaceBuffer(void);
// Frees the shared face buffer and forgets it (dynamics shutdown, once the
// object lists are gone), so that a later pass makes a new one.
void kq_Dynamics_FreeFaceBuffer(void);

// How the pass resolves a body chain; DoCollisions unless a test replaces it.
typedef void (*kqDoCollisionsFn)(kqPhysBody** first_body, const kqContactCollector* collector);
extern kqDoCollisionsFn kqgDyn_do_collisions;

#endif

// Collision parameters: where each lives, overrides and list defaults, the
// collision cache of an object, and the collision pass of a list.
#include "kq_DynCollisions.h"

#include <stddef.h>

#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynFaceCache.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysCore.h"
#include "kq_PhysPass.h"
#include "kq_Shapes.h"

// Stores each object's collision settings as 32-bit words and runs a list's collision pass. A
// setting lands in the body's flags or fields, or in the collision cache the object uses, which
// may be its root's. Objects take values from their list's defaults unless a bit of the body's
// override_mask marks the index as their own. Settings kept in a cache have no place until one
// exists, so making a cache loads them from the list. The pass supplies one shared face buffer to
// lists that name none. Boxes, worlds and buffers travel as addresses in those words, hence the
// size check.
static_assert(sizeof(void*) == 4, "collision parameters carry pointers as 32-bit values");

// The pass calls through this pointer, so assigning another function of the same type replaces the
// solver for later passes.
kqDoCollisionsFn kqgDyn_do_collisions = DoCollisions;

namespace {

const char kUnknownTitle[] = "SetCollisionParameter";
const char kUnknownText[] = "Unknown parameter";

// The cache box of parameter 13 at 0 grows the shape's box by 1.5 x the
// collision tolerance; the margin of parameter 14 at 0 is 10 x it.
const float kCacheBoxGrowth = 0.015f;
const float kDefaultMargin = 0.1f;

// The shared face buffer of the collision passes.
kqFaceList* s_face_buffer = NULL;

uint32_t Word(const void* p) { return (uint32_t)(uintptr_t)p; }
template <typename T>
T* Pointer(uint32_t value) {
  return reinterpret_cast<T*>((uintptr_t)value);
}

// Bit 0 of the value decides: 1 and 3 set the flag, 0 and 2 clear it.
void SetFlag(kqPhysBody* body, uint32_t bit, uint32_t value) {
  if (value & 1)
    body->flags |= bit;
  else
    body->flags &= ~bit;
}

// Answers 1 rather than the raw bit, so the result can go back through SetFlag, which tests bit 0.
uint32_t FlagValue(const kqPhysBody* body, uint32_t bit) { return (body->flags & bit) ? 1u : 0u; }

// The topmost ancestor object of object (itself without a parent).
kqLump* RootObject(kqLump* object) {
  // The climb also ends below a parent that has lost its body, so the answer has a body whenever
  // the object passed in has one.
  while (object->body->parent_obj != NULL && object->body->parent_obj->body != NULL)
    object = object->body->parent_obj;
  return object;
}

// The object whose cache the object's cache parameters act on: its root's
// while it shares that, else its own.
kqLump* CacheOwner(kqLump* object) {
  return (object->body->flags & KQ_BODY_SHARED_CACHE) ? RootObject(object) : object;
}

// The cache the object's parameters act on, reached through its root at
// every use while it shares the root's; NULL without one.
kqCollisionCache* CurrentCache(kqLump* object) { return CacheOwner(object)->body->cache; }

// The value is the address of six consecutive floats, the three minimums and then the three
// maximums. They are copied, so the caller's box need not outlive the call.
void CopyBox(kqBBox* out, uint32_t value) {
  const float* const source = Pointer<const float>(value);
  float* const target = out->min.v;
  for (int i = 0; i < 3; i++) {
    target[i] = source[i];
    out->max.v[i] = source[3 + i];
  }
}

void SetCacheBox(kqPhysBody* body, uint32_t value) {
  if (value != 0) {
    CopyBox(&body->cache_box, value);
    return;
  }
  // Without a shape the box starts at zero on each axis and ends as -0.015 to 0.015.
  kqBBox box = {};
  if (body->shape != NULL) box = body->shape->bounds;
  for (int i = 0; i < 3; i++) {
    box.min.v[i] -= kCacheBoxGrowth;
    box.max.v[i] += kCacheBoxGrowth;
  }
  body->cache_box = box;
}

// As for the cache box, 0 asks for the built-in margin, here -0.1 to 0.1 on each axis, and other
// values are the address of a box to copy.
void SetMargin(kqCollisionCache* cache, uint32_t value) {
  if (value != 0) {
    CopyBox(&cache->margin, value);
    return;
  }
  for (int i = 0; i < 3; i++) {
    cache->margin.min.v[i] = -kDefaultMargin;
    cache->margin.max.v[i] = kDefaultMargin;
  }
}

// A window that moves to another buffer gathers again.
void SetFaceBuffer(kqCollisionCache* cache, uint32_t value) {
  kqFaceList* const buffer = Pointer<kqFaceList>(value);
  // Setting the buffer already in use must keep the gathered faces. Otherwise each repeated
  // default, or each child sharing this cache, would force a new gathering.
  if (cache->window->pool == buffer) return;
  cache->window->pool = buffer;
  // The entries belong to the old buffer, so the window is emptied along with the change and the
  // cache marked not valid.
  cache->window->entries = NULL;
  cache->window->capacity = 0;
  cache->window->count = 0;
  cache->valid = 0;
}

// Parameter 12: a child takes its root's cache or lets go of it; a root
// switches its swept-box cache.
int SetCacheSharing(kqLump* object, uint32_t value) {
  kqPhysBody* const body = object->body;
  // With no parent there is nothing to share, so the same parameter switches the root's own flag
  // instead.
  if (body->parent_obj == NULL) {
    body->flags &= ~KQ_BODY_SHARED_CACHE;
    SetFlag(body, KQ_BODY_ROOT_SWEPT_CACHE, value);
    return 0;
  }
  if (value != 0) {
    // Overwriting the pointer would lose a cache the child made for itself, so this is refused. A
    // child that already shares passes the test and just fetches the root's pointer again.
    if (body->cache != NULL && !(body->flags & KQ_BODY_SHARED_CACHE)) {
      KQ_FAIL("Can't use parents cache", "Object already has a cache");
      return KQ_ERROR_INVALID_PARAMETER;
    }
    // The root may have no cache yet and this may copy NULL. That is harmless to parameter access,
    // as CurrentCache goes through the root while the flag is set.
    body->cache = RootObject(object)->body->cache;
    body->flags |= KQ_BODY_SHARED_CACHE;
  } else if (body->flags & KQ_BODY_SHARED_CACHE) {
    // The pointer is dropped without freeing because the cache is the root's.
    body->cache = NULL;
    body->flags &= ~KQ_BODY_SHARED_CACHE;
  }
  body->flags &= ~KQ_BODY_ROOT_SWEPT_CACHE;
  return 0;
}

// Parameters 3 to 6, 14 and 15: stored in the cache when there is one.
void SetCacheWord(kqCollisionCache* cache, uint32_t index, uint32_t value) {
  // Without a cache the value is not kept, and SetCollisionParameter still answers 0.
  if (cache == NULL) return;
  switch (index) {
    case KQ_COLLISION_PARAM_MATERIAL_MASK: cache->material_mask = value; break;
    case KQ_COLLISION_PARAM_MATERIAL_VALUE: cache->material_value = value; break;
    case KQ_COLLISION_PARAM_LUMP_MASK: cache->lump_mask = value; break;
    case KQ_COLLISION_PARAM_LUMP_VALUE: cache->lump_value = value; break;
    case KQ_COLLISION_PARAM_MARGIN: SetMargin(cache, value); break;
    case KQ_COLLISION_PARAM_FACE_BUFFER: SetFaceBuffer(cache, value); break;
    default: break;
  }
}

// Parameter 7: a non-zero world makes the cache first; every setting
// invalidates it.
int SetWorld(kqLump* object, uint32_t value) {
  kqCollisionCache* cache = CurrentCache(object);
  // A world of 0 never creates a cache; it clears the world of an existing one.
  if (value != 0 && cache == NULL) {
    cache = kq_DynObject_GetCollisionCache(object);
    if (cache == NULL) return KQ_ERROR_NO_MEMORY;
  }
  if (cache == NULL) return 0;
  cache->world = Pointer<kqLump>(value);
  kq_CollisionCache_Invalidate(cache);
  return 0;
}

uint32_t GetCacheWord(kqCollisionCache* cache, uint32_t index) {
  if (cache == NULL) return 0;
  switch (index) {
    case KQ_COLLISION_PARAM_MATERIAL_MASK: return cache->material_mask;
    case KQ_COLLISION_PARAM_MATERIAL_VALUE: return cache->material_value;
    case KQ_COLLISION_PARAM_LUMP_MASK: return cache->lump_mask;
    case KQ_COLLISION_PARAM_LUMP_VALUE: return cache->lump_value;
    case KQ_COLLISION_PARAM_WORLD: {
      kqLump* world = NULL;
      kq_CollisionCache_ReadAndInvalidate(cache, &world);
      return Word(world);
    }
    // This is the address of the cache's own box, not a copy: it follows later changes and must
    // not be used after the cache is gone.
    case KQ_COLLISION_PARAM_MARGIN: return Word(&cache->margin);
    case KQ_COLLISION_PARAM_FACE_BUFFER: return Word(cache->window->pool);
    default: return 0;
  }
}

bool IsDynamic(const kqLump* object) { return object != NULL && object->body != NULL; }

// Visits the objects of the list's trees, each root then its descendants
// depth first, siblings in chain order.
template <typename Fn>
void ForEachInList(kqDynObjectList* list, Fn fn) {
  // The links are read after fn has run, so fn must not unlink or destroy the object it is given.
  // For a root R with children A and B, where A has a child C, the order is R, A, C, B.
  for (kqLump* root = list->first_object; root != NULL; root = root->body->next_obj) {
    for (kqLump* o = root; o != NULL;) {
      fn(o);
      if (o->body->first_child_obj != NULL) {
        o = o->body->first_child_obj;
        continue;
      }
      while (o != root && o->body->next_obj == NULL) o = o->body->parent_obj;
      // The climb stops at the root because the root's next_obj is the next tree, which the outer
      // loop handles.
      o = (o == root) ? NULL : o->body->next_obj;
    }
  }
}

}  // namespace

int SetCollisionParameter(uint32_t index, kqLump* object, uint32_t value) {
  if (index >= KQ_PHYS_COLLISION_PARAMETERS) {
    KQ_FAIL(kUnknownTitle, kUnknownText);
    return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  }
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqPhysBody* const body = object->body;
  switch (index) {
    case KQ_COLLISION_PARAM_NO_WORLD_FACES: SetFlag(body, KQ_BODY_NO_WORLD_FACES, value); break;
    case KQ_COLLISION_PARAM_GROUP: body->group = value; break;
    // Stored inverted, as a mask of groups to ignore: 0x5 becomes 0xFFFFFFFA, and the getter
    // inverts it back to 0x5.
    case KQ_COLLISION_PARAM_COLLIDES_WITH: body->ignore = ~value; break;
    case KQ_COLLISION_PARAM_WORLD: return SetWorld(object, value);
    case KQ_COLLISION_PARAM_UNUSED: break;
    case KQ_COLLISION_PARAM_INFINITE_INERTIA: SetFlag(body, KQ_BODY_INFINITE_INERTIA, value); break;
    case KQ_COLLISION_PARAM_INFINITE_MASS: SetFlag(body, KQ_BODY_INFINITE_MASS, value); break;
    // The low 8 bits are kept, so 0x101 is stored as 1.
    case KQ_COLLISION_PARAM_WORLD_INTERSECT: body->world_intersect = (uint8_t)value; break;
    case KQ_COLLISION_PARAM_CACHE_SHARING: return SetCacheSharing(object, value);
    case KQ_COLLISION_PARAM_CACHE_BOX: SetCacheBox(body, value); break;
    case KQ_COLLISION_PARAM_NEVER_RESTS: SetFlag(body, KQ_BODY_NEVER_RESTS, value); break;
    default: SetCacheWord(CurrentCache(object), index, value); break;
  }
  return 0;
}

// Once the index and out are accepted, *out is zeroed before the object is checked, so a caller
// that ignores the error reads 0.
int GetCollisionParameter(uint32_t index, kqLump* object, uint32_t* out) {
  if (index >= KQ_PHYS_COLLISION_PARAMETERS) {
    KQ_FAIL(kUnknownTitle, kUnknownText);
    if (out != NULL) *out = 0;
    return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  }
  if (out == NULL) return KQ_ERROR_INVALID_PARAMETER;
  *out = 0;
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqPhysBody* const body = object->body;
  switch (index) {
    case KQ_COLLISION_PARAM_NO_WORLD_FACES: *out = FlagValue(body, KQ_BODY_NO_WORLD_FACES); break;
    case KQ_COLLISION_PARAM_GROUP: *out = body->group; break;
    case KQ_COLLISION_PARAM_COLLIDES_WITH: *out = ~body->ignore; break;
    case KQ_COLLISION_PARAM_UNUSED: break;
    case KQ_COLLISION_PARAM_INFINITE_INERTIA:
      *out = FlagValue(body, KQ_BODY_INFINITE_INERTIA);
      break;
    case KQ_COLLISION_PARAM_INFINITE_MASS: *out = FlagValue(body, KQ_BODY_INFINITE_MASS); break;
    case KQ_COLLISION_PARAM_WORLD_INTERSECT: *out = body->world_intersect; break;
    // A root reports its swept-cache flag and a child its sharing flag, matching the two meanings
    // the setter gives this parameter.
    case KQ_COLLISION_PARAM_CACHE_SHARING:
      *out = (body->flags & (KQ_BODY_ROOT_SWEPT_CACHE | KQ_BODY_SHARED_CACHE)) ? 1u : 0u;
      break;
    case KQ_COLLISION_PARAM_CACHE_BOX: *out = Word(&body->cache_box); break;
    case KQ_COLLISION_PARAM_NEVER_RESTS: *out = FlagValue(body, KQ_BODY_NEVER_RESTS); break;
    default: *out = GetCacheWord(CurrentCache(object), index); break;
  }
  return 0;
}

int kq_DynObject_OverrideCollisionParameter(uint32_t index, kqLump* object, uint32_t value) {
  // A bad index goes straight to the setter, which reports it, and never reaches the shift below.
  if (index >= KQ_PHYS_COLLISION_PARAMETERS) return SetCollisionParameter(index, object, value);
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // From here on, applying the list's defaults as a whole skips this index.
  object->body->override_mask |= 1u << index;
  return SetCollisionParameter(index, object, value);
}

int kq_DynObject_ApplyCollisionDefault(uint32_t index, kqLump* object) {
  if (index >= KQ_PHYS_COLLISION_PARAMETERS) return SetCollisionParameter(index, object, 0);
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  const kqDynObjectList* const list = object->body->list;
  // An object in no list has no default to apply and keeps its value.
  // kq_DynObject_ApplyCollisionDefaults answers an error in the same case.
  if (list == NULL) return 0;
  return SetCollisionParameter(index, object, list->defaults[index]);
}

int kq_DynObject_ApplyCollisionDefaults(kqLump* object) {
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  const kqDynObjectList* const list = object->body->list;
  if (list == NULL) return KQ_ERROR_INVALID_PARAMETER;
  int first = 0;
  for (uint32_t i = 0; i < KQ_PHYS_COLLISION_PARAMETERS; i++) {
    if (object->body->override_mask & (1u << i)) continue;
    const int code = SetCollisionParameter(i, object, list->defaults[i]);
    // A failure does not stop the loop: the remaining defaults are still applied and the first
    // error is answered.
    if (first == 0) first = code;
  }
  return first;
}

int kq_DynObject_CopyCollisionParameter(uint32_t index, kqLump* destination, kqLump* source) {
  if (index >= KQ_PHYS_COLLISION_PARAMETERS) return SetCollisionParameter(index, destination, 0);
  if (!IsDynamic(destination) || !IsDynamic(source)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // A value the source merely inherited is not copied; the destination takes the default of its
  // own list, which may differ.
  if (!(source->body->override_mask & (1u << index)))
    return kq_DynObject_ApplyCollisionDefault(index, destination);
  uint32_t value = 0;
  // For the cache box and the margin the value is an address inside the source, and the setter
  // copies the floats from there, so the two objects share no storage.
  GetCollisionParameter(index, source, &value);
  return kq_DynObject_OverrideCollisionParameter(index, destination, value);
}

int kq_DynObject_SetWorld(kqLump* object, kqLump* world) {
  return kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_WORLD, object, Word(world));
}

kqCollisionCache* kq_DynObject_GetCollisionCache(kqLump* object) {
  if (!IsDynamic(object)) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  kqLump* const owner = CacheOwner(object);
  kqPhysBody* const body = owner->body;
  if (body->cache == NULL) {
    kqCollisionCache* const cache = kq_CollisionCache_Create(body, NULL, NULL, 0, 0, 0, 0, 0, 0);
    if (cache == NULL) return NULL;
    body->cache = cache;
    const kqDynObjectList* const list = body->list;
    if (list != NULL) {
      // These settings were dropped by SetCacheWord while there was no cache, so they are loaded
      // now. The world is not among them: SetWorld stores it once this function returns.
      static const uint32_t kCreationDefaults[] = {
          KQ_COLLISION_PARAM_MARGIN,        KQ_COLLISION_PARAM_FACE_BUFFER,
          KQ_COLLISION_PARAM_LUMP_MASK,     KQ_COLLISION_PARAM_LUMP_VALUE,
          KQ_COLLISION_PARAM_MATERIAL_MASK, KQ_COLLISION_PARAM_MATERIAL_VALUE};
      for (uint32_t index : kCreationDefaults) SetCacheWord(cache, index, list->defaults[index]);
    }
  }
  // Refreshes the child's own pointer, which may date from before the root had a cache.
  if (owner != object) object->body->cache = body->cache;
  return body->cache;
}

int kq_Dynamics_CollisionPass(kqDynObjectList* list) {
  if (list == NULL) return KQ_ERROR_INVALID_PARAMETER;
  // Runs on a list's first pass; the default is non-zero afterwards. Objects already in the list
  // are updated here, except those with a buffer of their own.
  if (list->defaults[KQ_COLLISION_PARAM_FACE_BUFFER] == 0) {
    if (s_face_buffer == NULL) {
      s_face_buffer = kq_DynFaceBuffer_Create(KQ_DYN_FACE_BUFFER_FACES);
      if (s_face_buffer == NULL) return KQ_ERROR_NO_MEMORY;
    }
    const uint32_t buffer = Word(s_face_buffer);
    list->defaults[KQ_COLLISION_PARAM_FACE_BUFFER] = buffer;
    ForEachInList(list, [buffer](kqLump* o) {
      if (!(o->body->override_mask & (1u << KQ_COLLISION_PARAM_FACE_BUFFER)))
        SetCollisionParameter(KQ_COLLISION_PARAM_FACE_BUFFER, o, buffer);
    });
  }
  if (list->first_body != NULL)
    kqgDyn_do_collisions(kq_DynObjectList_GetBodies(list), &kqgContact_collector);
  return 0;
}

kqFaceList* kq_Dynamics_GetFaceBuffer(void) { return s_face_buffer; }

// With the pointer cleared, the next pass over a list whose default is still 0 creates a new
// buffer.
void kq_Dynamics_FreeFaceBuffer(void) {
  MemFree(s_face_buffer);
  s_face_buffer = NULL;
}

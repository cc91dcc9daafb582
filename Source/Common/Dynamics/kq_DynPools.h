// Object pools.
//
// A pooled lump is static scenery that stands for a dynamic object: its pool
// word names a template (the low 16 bits, kqLump.object_pool_index; 0: not
// pooled) and holds the pool flags (kqLump.pool_flags). While something is
// near it, it is bound: it borrows a body from its template's pool and is
// made a dynamic object after the template. Once it has come to rest away
// from everything, the pool update unbinds it again and the body goes back
// to the pool's free list. A pool that has run dry may recycle a bound
// object of lower priority.
//
// The templates, the pools and their bodies come from the scene loading,
// which fills kqgDynPool_templates and kqgDynPool_pools: every body of a
// pool sits in its bodies array, and the bodies not lent out are chained
// from its free list through their next_obj word, with no lump.
//
// Binding and unbinding are recorded for the action replay as
// "POOL_(UN)BIND_OBJECT" records of 8 bytes:
//   0  1  1 bind, 0 unbind
//   1  1  bind: 1 when the lump's matrix was local, so that binding made it
//         global; unbind: 0
//   2  2  not written
//   4  4  the body lent out (its address in this run)
// "Dyn Object Velocity" records (6 bytes, the velocity as three 16-bit
// codes of [-500, 500], x first, each low byte first) are played back here;
// nothing in the engine records them.
#ifndef KQ_DYNPOOLS_H
#define KQ_DYNPOOLS_H

#include <stdint.h>

#include "kq_Matrix.h"
#include "kq_Vector.h"

struct kqBBox;
struct kqLump;
struct kqShape;
struct kqPhysBody;
struct kqDynObjectList;
struct kqARSessionType;

enum {
  KQ_DYN_POOL_COUNT = 50,          // pool ids 1 to 50
  KQ_DYN_POOL_BIND_RECORD = 8,     // bytes of a "POOL_(UN)BIND_OBJECT" record
  KQ_DYN_POOL_VELOCITY_RECORD = 6  // bytes of a "Dyn Object Velocity" record
};

// The velocity range of a "Dyn Object Velocity" record.
#define KQ_DYN_POOL_VELOCITY_RANGE 500.0f
// A body sent below the floor is lowered this much before it is unbound.
#define KQ_DYN_POOL_FLOOR_DROP 1000.0f

// Pool flags: the high half of a lump's pool word.
enum : uint16_t {
  KQ_POOL_FLAG_CREATED = 0x1,        // set with 0x2 at a successful bind
  KQ_POOL_FLAG_BOUND = 0x2,          // bound now
  KQ_POOL_FLAG_UNBOUND = 0x8,        // let go of its joint; joint weakness callbacks keep it
  KQ_POOL_FLAG_OVERLAP_ONLY = 0x10,  // body flag KQ_BODY_OVERLAP_ONLY, saved at unbinding
  KQ_POOL_FLAG_INTERSECT = 0x20,     // collision parameter 11, saved at unbinding
  KQ_POOL_FLAG_BIND_CHILDREN = 0x40  // bind the child lumps once the lump is bound
};

// kqDynPoolTemplate.flags.
enum : uint32_t {
  KQ_POOL_TEMPLATE_MOMENTS = 0x2,       // copy the moments of inertia
  KQ_POOL_TEMPLATE_CENTRE = 0x20,       // copy the centre of mass
  KQ_POOL_TEMPLATE_WORLD_JOINT = 0x40,  // take the source's world joint
  KQ_POOL_TEMPLATE_WEAKNESS = 0x100,    // with 0x40: its weakness record too
  KQ_POOL_TEMPLATE_GROUPS = 0x200       // copy collision parameters 1 and 2 from the source
};

// Answers of kq_DynPool_Bind, _Instantiate and _Unbind.
enum {
  KQ_POOL_NOT_POOLED = 0,    // Bind: no template; Unbind: neither dynamic nor pooled
  KQ_POOL_LEFT = 1,          // already bound, not bindable, bound through its parent;
                             // Unbind: a dynamic object without a template
  KQ_POOL_BOUND = 3,         // bound now
  KQ_POOL_NO_BODY = 4,       // no body could be had (or the object could not be placed)
  KQ_POOL_NO_COLLISION = 5,  // the source's body may not collide with other's
  KQ_POOL_SCENERY = 6,       // Unbind: pooled but not dynamic
  KQ_POOL_UNBOUND = 7,       // unbound now
  KQ_POOL_CRUSHED = 8        // Unbind: its crushable cuboid is crushed; it stays bound
};

// Recycling priority of a bound lump (other NULL) or of one to be bound.
typedef float (*kqPoolPriorityFn)(kqLump* lump, kqLump* other);
// No body could be had for the lump from pool pool_id.
typedef void (*kqPoolExhaustedFn)(uint32_t pool_id, kqLump* lump);
// After a successful bind.
typedef void (*kqPoolBoundFn)(kqLump* lump, kqLump* other);
// First thing when unbinding.
typedef void (*kqPoolUnboundFn)(kqLump* lump);
// The frame in which the source's world-joint anchor is placed.
typedef kqM34 (*kqPoolAnchorFn)(kqLump* lump);

// What a pooled lump becomes when it is bound. Zero or NULL fields are not
// copied; a NULL callback is not called.
struct kqDynPoolTemplate {
  kqLump* source;         // the object whose body, joints, springs, actions and flags are copied
  uint32_t flags;         // KQ_POOL_TEMPLATE_*
  uint32_t pool_id;       // 1 to 50
  kqDynObjectList* list;  // the list a bound top-level object joins
  uint32_t dyn_flags;     // dynamics flags of a bound object without a parent joint
  kqLump* world;          // collision parameter 7; NULL: from the source or the list
  uint32_t medium;        // kq_DynObject_EnterMedia flags, 0: none
  uint32_t medium_mode;
  kqShape* shape;  // replaces the body's collision shape
  float mass;
  kqV3 moments;        // KQ_POOL_TEMPLATE_MOMENTS
  uint32_t substance;  // substance index
  float density;
  kqV3 centre;                // KQ_POOL_TEMPLATE_CENTRE
  kqPoolPriorityFn priority;  // NULL: taken without a priority test when recycling
  kqPoolExhaustedFn exhausted;
  kqPoolBoundFn bound;
  kqPoolUnboundFn unbound;
  kqPoolAnchorFn anchor;  // NULL: the lump's own matrix
};

// One pool of bodies.
struct kqDynPool {
  uint32_t body_count;
  uint32_t bound_count;   // bodies lent out now
  kqPhysBody** bodies;    // all of them, lent or not, in pool order
  kqPhysBody* free_list;  // the bodies not lent, through next_obj
};

// The templates by template index (entry 0 unused) and their count; set by
// the scene loading. An index of 0 or at or above the count is not pooled.
extern kqDynPoolTemplate* kqgDynPool_templates;
extern uint32_t kqgDynPool_template_count;
// Pool id p is kqgDynPool_pools[p - 1]; cleared at start-up and shutdown.
extern kqDynPool kqgDynPool_pools[KQ_DYN_POOL_COUNT];
// Which quarter of each pool the next update visits (0 to 3).
extern uint32_t kqgDynPool_phase;
// The lump whose children are being bound; no recycling takes it.
extern kqLump* kqgDynPool_binding_root;
// A body whose origin height falls below it is lowered 1000 and unbound.
extern float kqgDynPool_floor;
// The two replay session types; NULL until kq_DynPools_Init.
extern kqARSessionType* kqgDynPool_bind_type;
extern kqARSessionType* kqgDynPool_velocity_type;

// Clears the pool table and registers the two session types (once: a
// second call does not register them again). 0, or KQ_ERROR_NO_MEMORY when
// a type cannot be registered.
int kq_DynPools_Init(void);
// Clears the pool table and forgets the session types (the recorder frees
// them). 0; safe when kq_DynPools_Init never ran or failed.
int kq_DynPools_Shutdown(void);
// Once after the mechanics ticks of a frame: a quarter of every pool's
// bodies is visited, and those of settled objects with nothing near them
// go back to their pool.
void kq_DynPools_Update(void);

// Binds a pooled lump met near other's body (other may be NULL: no
// collision test). KQ_POOL_NOT_POOLED, _LEFT, _BOUND, _NO_BODY or
// _NO_COLLISION; 0 for a NULL lump.
int kq_DynPool_Bind(kqLump* lump, kqLump* other);
// Makes the lump a dynamic object of the template with a body of its pool.
// KQ_POOL_LEFT when bound already, _BOUND, or _NO_BODY (also when the object
// cannot be placed in its list or under its parent: the code is then in
// kqgLast_error and the lump is scenery again). 0 for NULL arguments.
int kq_DynPool_Instantiate(kqLump* lump, kqDynPoolTemplate* pool_template, kqLump* other);
// Gives the lump's body back to its pool, its child objects first.
// KQ_POOL_NOT_POOLED, _SCENERY, _LEFT, _CRUSHED, _UNBOUND, the answer of a
// child that stays bound (the lump then stays bound too), or
// KQ_ERROR_DYN_POOLED_NO_OBJECT for a body that is not the lump's object.
int kq_DynPool_Unbind(kqLump* lump);
// The box of the template source's collision shape, in the lump's space;
// NULL for a lump that is not pooled, or a template without such a shape.
const kqBBox* kq_DynPool_GetTemplateBox(const kqLump* lump);

// Non-zero when the pooled object let go of its joint (pool flag 0x8).
int kq_DynObject_IsUnbound(const kqLump* object);
// Sets pool flag 0x8 on a pooled lump; other lumps are left alone.
void kq_DynObject_FlagUnbound(kqLump* object);
// 1 when the body does not own the joint between object and other: its
// world joint for other NULL, its parent joint for its parent, else its
// other joint. 0 without a body.
int kq_DynObject_GetJointSharedFlag(const kqLump* object, const kqLump* other);

// The replay playback of the two record types (direction > 0: forward).
// A record too short, or naming a body that is not of the pool of the
// lump's template or is lent to another lump, changes nothing. Both answer 0.
int HandleBindObjectMessage(uint32_t argument, void* record, uint32_t size, void* lump,
                            int direction);
int HandleObjectVelocityMessage(uint32_t argument, void* record, uint32_t size, void* lump,
                                int direction);

#endif

/*
 * Lends physics bodies from fixed pools to lumps, so that scenery can become a dynamic object for
 * a while and give its body back later. A lump's object_pool_index selects a template, the
 * template's pool_id selects a pool, and the template with its source object supplies the new
 * object's settings. Binding pops a free body, fills it, makes the object and places it in a list
 * or under a parent; unbinding takes that apart and pushes the body back. The periodic update
 * unbinds bodies that have settled with nothing near them or have dropped below the floor.
 * Bindings are also recorded for the action replay, whose handlers attach and detach bodies
 * without touching the free lists.
 */
#include "kq_DynPools.h"

#include <stddef.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_BBox.h"
#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynObjects.h"
#include "kq_DynSprings.h"
#include "kq_DynVolumes.h"
#include "kq_Lump.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_PhysTouching.h"
#include "kq_PhysTypes.h"
#include "kq_Quantise.h"
#include "kq_Shapes.h"

kqDynPoolTemplate* kqgDynPool_templates = NULL;
// Counts the unused entry 0 as well: with a count of 4 the usable indexes are 1, 2 and 3.
uint32_t kqgDynPool_template_count = 0;
// Indexed by pool_id - 1, because a pool_id of 0 stands for no pool.
kqDynPool kqgDynPool_pools[KQ_DYN_POOL_COUNT];
// Runs 0 to 3 and selects the quarter of the slots that the next update visits.
uint32_t kqgDynPool_phase = 0;
// The outermost lump whose children are being bound, or NULL. Recycle leaves bodies at or below it
// alone, so binding a child cannot take the body its parent has just received.
kqLump* kqgDynPool_binding_root = NULL;
// Starts at the lowest finite float, so no finite height lies below it until a floor is set.
float kqgDynPool_floor = -3.4028235e38f;
kqARSessionType* kqgDynPool_bind_type = NULL;
kqARSessionType* kqgDynPool_velocity_type = NULL;

namespace {

// The bounds record of a lump that owns no octree.
struct LumpBounds {
  // Read through a cast of the lump's octree_or_bounds word, so the order of these members must
  // match what is stored there.
  kqBBox* box;
  kqM34* matrix;
};

// ---- Look-ups ----------------------------------------------------------------------

kqDynPoolTemplate* TemplateOf(const kqLump* lump) {
  // Index 0 means the lump is not pooled; an index at or past the count also answers NULL, so
  // callers need a single test.
  const uint32_t index = lump->object_pool_index;
  if (index == 0 || index >= kqgDynPool_template_count || kqgDynPool_templates == NULL) return NULL;
  return &kqgDynPool_templates[index];
}

// Accepts NULL, which lets callers pass the result of TemplateOf straight in.
kqDynPool* PoolOf(const kqDynPoolTemplate* t) {
  if (t == NULL || t->pool_id == 0 || t->pool_id > KQ_DYN_POOL_COUNT) return NULL;
  return &kqgDynPool_pools[t->pool_id - 1];
}

kqPhysBody* SourceBody(const kqDynPoolTemplate* t) {
  return t->source != NULL ? t->source->body : NULL;
}

// The free list runs through the body's next-object word.
kqPhysBody* NextFree(const kqPhysBody* body) {
  return reinterpret_cast<kqPhysBody*>(body->next_obj);
}

// Last in, first out: the body returned most recently is the next one lent. While a body is free
// its next_obj holds a body and not a lump, so it must not be walked as an object.
void PushFree(kqDynPool* pool, kqPhysBody* body) {
  body->next_obj = reinterpret_cast<kqLump*>(pool->free_list);
  pool->free_list = body;
}

// The list must not be empty, since the head is read without a test. The link word is cleared so
// that no pool link is taken for a sibling object afterwards.
kqPhysBody* PopFree(kqDynPool* pool) {
  kqPhysBody* const body = pool->free_list;
  pool->free_list = NextFree(body);
  body->next_obj = NULL;
  return body;
}

int IsCrushed(const kqPhysBody* body) {
  const kqForm* const form = body->shape != NULL ? body->shape->first : NULL;
  return form != NULL && form->type == KQ_FORM_CRUSHABLE_CUBOID && form->poly.crushed != 0;
}

// 1 for the lump and every lump below it.
int IsUnder(const kqLump* lump, const kqLump* root) {
  for (const kqLump* l = lump; l != NULL; l = l->parent)
    if (l == root) return 1;
  return 0;
}

// ---- Replay records ----------------------------------------------------------------

void RecordBinding(kqLump* lump, uint8_t bind, uint8_t made_global, const kqPhysBody* body) {
  // Before kq_DynPools_Init has registered the session type a binding simply goes unrecorded.
  if (kqgDynPool_bind_type == NULL) return;
  uint8_t record[KQ_DYN_POOL_BIND_RECORD] = {bind, made_global, 0, 0, 0, 0, 0, 0};
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(body));
  // Bytes 4 to 7 take the low 32 bits of the body's address, low byte first: 0x12345678 is stored
  // as 78 56 34 12. HandleBindObjectMessage puts them together in the same order.
  for (int i = 0; i < 4; i++) record[4 + i] = static_cast<uint8_t>(address >> (8 * i));
  kq_AR_Record(kqgDynPool_bind_type, lump, record);
}

// ---- Joints ------------------------------------------------------------------------

// The body lets go of its world joint: a shared one is unhooked; an own
// one keeps its limits linked at kind 0 (shared limits are unhooked) and
// forgets a shared weakness.
void LetGoOfWorldJoint(kqPhysBody* body) {
  kqPhysJoint* const joint = body->world_joint;
  if (joint == NULL) return;
  // The joint belongs to the source, so the pointer is dropped and the joint itself is not
  // changed.
  if (body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT) {
    body->world_joint = NULL;
    body->joint_ownership &= ~KQ_OWNS_NOT_WORLD_JOINT;
    return;
  }
  // An own joint stays allocated at kind 0, ready for TakeWorldJoint to copy another source joint
  // into it.
  joint->kind = 0;
  if (body->joint_ownership & KQ_OWNS_NOT_WORLD_LIMITS) {
    joint->limits = NULL;
    body->joint_ownership &= ~KQ_OWNS_NOT_WORLD_LIMITS;
  } else {
    // Own limits stay in the joint's chain, where TakeWorldJoint will find and free them if it
    // later replaces the chain.
    for (kqPhysLimit* limit = joint->limits; limit != NULL; limit = limit->next)
      kq_Limit_Reset(limit);
  }
  if (body->joint_ownership & KQ_OWNS_NOT_WEAKNESS_B) {
    joint->weakness = NULL;
    body->joint_ownership &= ~KQ_OWNS_NOT_WEAKNESS_B;
  }
}

// The body takes the source's world joint: shared when it has none of its
// own, else as a copy into its own joint (sharing the source's limits).
void TakeWorldJoint(kqPhysBody* body, const kqPhysJoint* source, const kqDynPoolTemplate* t,
                    kqLump* lump) {
  kqPhysJoint* const own = body->world_joint;
  if (own == NULL || (body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT)) {
    body->world_joint = const_cast<kqPhysJoint*>(source);
    body->joint_ownership |= KQ_OWNS_NOT_WORLD_JOINT;
  } else {
    // Own limits would be lost from the list the copy replaces.
    if (!(body->joint_ownership & KQ_OWNS_NOT_WORLD_LIMITS)) {
      for (kqPhysLimit* limit = own->limits; limit != NULL;) {
        // Read before the free, which ends the life of the limit holding the link.
        kqPhysLimit* const next = limit->next;
        kq_PhysLimit_Free(limit, own);
        limit = next;
      }
    }
    // The structure copy below overwrites every member, so the body's own weakness is saved here
    // and put back. The limits pointer does come from the source, which is why the limits are then
    // marked as not owned.
    kqPhysWeakness* const weakness = own->weakness;
    *own = *source;
    own->weakness = weakness;
    body->joint_ownership |= KQ_OWNS_NOT_WORLD_LIMITS;
    // An own weakness receives the source's values; a body without one borrows the source's and is
    // marked so. Without the template flag the joint keeps the weakness it had.
    if ((t->flags & KQ_POOL_TEMPLATE_WEAKNESS) && source->weakness != NULL) {
      if (weakness != NULL && !(body->joint_ownership & KQ_OWNS_NOT_WEAKNESS_B)) {
        *weakness = *source->weakness;
      } else {
        own->weakness = source->weakness;
        body->joint_ownership |= KQ_OWNS_NOT_WEAKNESS_B;
      }
    }
  }
  // The source's anchor is local to a frame, which the template may supply through its callback;
  // otherwise the lump's matrix serves. An anchor of (0, 1, 0) with an unrotated frame at (10, 0,
  // 0) becomes the world point (10, 1, 0).
  const kqM34 frame = t->anchor != NULL ? t->anchor(lump) : lump->matrix;
  kq_M34_TransformPoint(&body->world_anchor, &source->anchor, &frame);
}

// What a body gives back of the joints it borrowed when it returns to its
// pool.
void ReleaseBorrowedJoints(kqPhysBody* body) {
  uint32_t& owns_not = body->joint_ownership;
  // A wholly borrowed joint is dropped without looking inside, because its weakness and limits
  // belong to the source too. Inside an own joint just the borrowed parts are cleared, so that no
  // later free or reset reaches the source's data.
  if (owns_not & KQ_OWNS_NOT_WORLD_JOINT) {
    body->world_joint = NULL;
  } else if (body->world_joint != NULL) {
    if (owns_not & KQ_OWNS_NOT_WEAKNESS_B) body->world_joint->weakness = NULL;
    if (owns_not & KQ_OWNS_NOT_WORLD_LIMITS) body->world_joint->limits = NULL;
  }
  // The bits go together with the pointers; a bit left set would make the next binding treat an
  // own joint or limit chain as a shared one.
  owns_not &= ~(KQ_OWNS_NOT_WORLD_JOINT | KQ_OWNS_NOT_WEAKNESS_B | KQ_OWNS_NOT_WORLD_LIMITS);
  if (owns_not & KQ_OWNS_NOT_PARENT_JOINT) {
    body->parent_joint = NULL;
  } else if (body->parent_joint != NULL) {
    if (owns_not & KQ_OWNS_NOT_WEAKNESS_A) body->parent_joint->weakness = NULL;
    if (owns_not & KQ_OWNS_NOT_PARENT_LIMITS) body->parent_joint->limits = NULL;
  }
  owns_not &= ~(KQ_OWNS_NOT_PARENT_JOINT | KQ_OWNS_NOT_WEAKNESS_A | KQ_OWNS_NOT_PARENT_LIMITS);
}

// ---- Binding -----------------------------------------------------------------------

void SetFlag(uint32_t* word, uint32_t bits, int on) {
  *word = on ? (*word | bits) : (*word & ~bits);
}

// The template's values into the body, before it becomes an object.
void CopyTemplate(kqPhysBody* body, const kqDynPoolTemplate* t, kqLump* lump) {
  // A zero or NULL in the template means not given, and the body keeps the value it already holds.
  // Moments and centre are selected by flag bits instead, so zeros can be given for them.
  if (t->mass != 0.0f) body->mass = t->mass;
  if (t->substance != 0) body->substance = t->substance;
  if (t->shape != NULL) body->shape = t->shape;
  if (t->density != 0.0f) body->density = t->density;
  if (t->flags & KQ_POOL_TEMPLATE_MOMENTS) body->moments = t->moments;
  if (t->flags & KQ_POOL_TEMPLATE_CENTRE) body->com = t->centre;
  // The lump's own saved state, whatever the template: a recycled body
  // arrives with the flag its last object was given.
  SetFlag(&body->flags, KQ_BODY_OVERLAP_ONLY, lump->pool_flags & KQ_POOL_FLAG_OVERLAP_ONLY);
  const kqPhysBody* const source = SourceBody(t);
  if (source == NULL) return;
  // A lump marked by kq_DynObject_FlagUnbound gets no world joint here, even when its source has
  // one.
  if (t->flags & KQ_POOL_TEMPLATE_WORLD_JOINT) {
    if (source->world_joint == NULL || (lump->pool_flags & KQ_POOL_FLAG_UNBOUND))
      LetGoOfWorldJoint(body);
    else
      TakeWorldJoint(body, source->world_joint, t, lump);
  }
  SetFlag(&body->flags, KQ_BODY_SPIN_TIME_SCALED, source->flags & KQ_BODY_SPIN_TIME_SCALED);
  SetFlag(&body->flags2, KQ_BODY2_SOLVE_WORLD_JOINT, source->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT);
}

// A welded world joint without a weakness pins the object: it takes
// infinite mass and inertia instead, and the joint goes. Answers 1 then.
// Otherwise the object takes the source's mass settings and flags.
int SettleWorldJoint(kqLump* lump, kqPhysBody* body, const kqDynPoolTemplate* t) {
  kqPhysJoint* const joint = body->world_joint;
  if (joint != NULL && joint->kind == KQ_JOINT_WELDED && joint->weakness == NULL) {
    kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_INFINITE_INERTIA, lump, 1);
    kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_INFINITE_MASS, lump, 1);
    // A shared joint must not be changed, since other bodies may use it, so it is unhooked. An own
    // joint is kept at kind 0 for a later binding.
    if (body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT) {
      body->world_joint = NULL;
      body->joint_ownership &= ~KQ_OWNS_NOT_WORLD_JOINT;
    } else {
      joint->kind = 0;
    }
    kq_DynObject_SetWorld(lump, NULL);
    return 1;
  }
  const kqPhysBody* const source = SourceBody(t);
  // With no source to copy from, the mass settings come from the defaults of the template's list,
  // and a template without a list leaves them as they are.
  if (source == NULL) {
    if (t->list != NULL) {
      SetCollisionParameter(KQ_COLLISION_PARAM_INFINITE_INERTIA, lump,
                            t->list->defaults[KQ_COLLISION_PARAM_INFINITE_INERTIA]);
      SetCollisionParameter(KQ_COLLISION_PARAM_INFINITE_MASS, lump,
                            t->list->defaults[KQ_COLLISION_PARAM_INFINITE_MASS]);
    }
    return 0;
  }
  kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_INFINITE_INERTIA, lump,
                                          (source->flags & KQ_BODY_INFINITE_INERTIA) != 0);
  kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_INFINITE_MASS, lump,
                                          (source->flags & KQ_BODY_INFINITE_MASS) != 0);
  const uint32_t taken = KQ_BODY_DOUBLE_SPIN_START_NORMAL | KQ_BODY_NO_WORLD_WHILE_PLACED |
                         KQ_BODY_SLEEP_AFTER_PLACEMENT;
  // Replaces the three taken bits as a group and keeps the rest. With made-up values, body flags
  // 0x9, a mask of 0x3 and source flags 0x6 give 0x8 | 0x2 = 0xA.
  body->flags = (body->flags & ~taken) | (source->flags & taken);
  SetFlag(&body->flags2, KQ_BODY2_YIELDING, source->flags2 & KQ_BODY2_YIELDING);
  body->template_settings = source->template_settings;
  return 0;
}

// The object joins the template's list, or hangs under the lump's parent
// when the source hangs under one. 0 or the code of the placement.
int PlaceObject(kqLump* lump, kqPhysBody* body, const kqDynPoolTemplate* t) {
  const kqPhysBody* const source = SourceBody(t);
  // A top-level object joins with the list flags alone; kq_DynPool_Bind sets the template's
  // dyn_flags afterwards, once the bound callback has run.
  if (source == NULL || source->parent_joint == NULL)
    return kq_DynObjectList_AddObject(t->list, lump, NULL, NULL, 0);
  // The source's parent joint is lent before the attach, because kq_DynObject_AttachChild makes a
  // new joint for a child that has none.
  const int borrowed = body->parent_joint == NULL;
  if (borrowed) {
    body->parent_joint = source->parent_joint;
    body->joint_ownership |= KQ_OWNS_NOT_PARENT_JOINT;
  }
  const int code = kq_DynObject_AttachChild(lump->parent, lump, NULL, NULL, t->dyn_flags);
  // A refused attach must not leave the source's joint on a body that is about to return to its
  // pool.
  if (code != 0 && borrowed) {
    body->parent_joint = NULL;
    body->joint_ownership &= ~KQ_OWNS_NOT_PARENT_JOINT;
  }
  return code;
}

// The body goes back to the head of the free list, recorded, with what it
// borrowed given back.
void ReturnBody(kqDynPool* pool, kqLump* lump, kqPhysBody* body) {
  // The record needs the lump and body while both are still at hand. The push comes last, after
  // the borrowed joints are gone, so a body on the free list refers to no source joint.
  RecordBinding(lump, 0, 0, body);
  ReleaseBorrowedJoints(body);
  PushFree(pool, body);
}

// The object could not be placed: it is taken apart again and the lump is
// scenery, its body back in the pool.
int AbandonInstance(kqDynPool* pool, kqLump* lump, kqPhysBody* body, int code) {
  kq_DynObject_ClearTransientActions(lump);
  kq_DynObject_ClearContinuousActions(lump);
  // Passing 0 keeps the body allocated, as it belongs to the pool. The pool's bound_count needs no
  // correction, because it is raised only after a successful placement.
  kq_DynObject_Release(lump, 0);
  lump->body = NULL;
  body->lump = NULL;
  lump->pool_flags &= ~KQ_POOL_FLAG_BOUND;
  ReturnBody(pool, lump, body);
  // Written last, since the calls above may set the error themselves. The caller gets
  // KQ_POOL_NO_BODY and finds the placement's code here.
  kqgLast_error = static_cast<uint32_t>(code);
  return KQ_POOL_NO_BODY;
}

// The settings that follow a successful placement.
void FinishInstance(kqLump* lump, kqPhysBody* body, const kqDynPoolTemplate* t, int welded) {
  lump->pool_flags |= KQ_POOL_FLAG_CREATED | KQ_POOL_FLAG_BOUND;
  const kqLump* const parent = body->parent_obj;
  // A child takes its parent's state so that the tree agrees; a top-level object starts asleep.
  body->asleep = (parent != NULL && parent->body != NULL) ? parent->body->asleep : 1;
  kqLump* const source = t->source;
  const kqPhysBody* const source_body = SourceBody(t);
  if ((t->flags & KQ_POOL_TEMPLATE_GROUPS) && source_body != NULL) {
    kq_DynObject_CopyCollisionParameter(KQ_COLLISION_PARAM_COLLIDES_WITH, lump, source);
    kq_DynObject_CopyCollisionParameter(KQ_COLLISION_PARAM_GROUP, lump, source);
  }
  // A welded object keeps no world faces and enters no medium.
  if (!welded) {
    // The template's world comes first. Failing that, a source that overrides its world parameter
    // gives a NULL world, and any other source gives the list's default. With neither a template
    // world nor a source body the setting is left alone.
    if (t->world != NULL)
      kq_DynObject_SetWorld(lump, t->world);
    else if (source_body != NULL && (source_body->override_mask & (1u << KQ_COLLISION_PARAM_WORLD)))
      kq_DynObject_SetWorld(lump, NULL);
    else if (source_body != NULL)
      kq_DynObject_ApplyCollisionDefault(KQ_COLLISION_PARAM_WORLD, lump);
    if (t->medium != 0) kq_DynObject_EnterMedia(lump, t->medium, t->medium_mode);
  }
  kq_Element_InvalidateCollisionCache(lump);
  // Restores the state that kq_DynPool_Unbind saved in the lump, so the setting survives a spell
  // as scenery.
  if (lump->pool_flags & KQ_POOL_FLAG_INTERSECT)
    kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_WORLD_INTERSECT, lump, 1);
  else
    body->world_intersect = 0;
  // Springs are copied once the object hangs where it will be, so that a
  // spring to a second object names its parent.
  if (source_body != NULL) kq_Spring_CopyFromTemplate(lump, source);
}

// ---- Recycling ----------------------------------------------------------------------

// A bound body of a lower priority than the lump to be bound goes back to
// the pool, when one can be found.
void Recycle(kqDynPoolTemplate* t, kqDynPool* pool, kqLump* lump, kqLump* other) {
  // Templates without a priority callback never evict; the request then fails when the pool is
  // empty.
  if (t->priority == NULL) return;
  const float wanted = t->priority(lump, other);
  kqPhysBody* chosen = NULL;
  for (uint32_t i = 0; i < pool->body_count; i++) {
    kqPhysBody* const body = pool->bodies[i];
    kqLump* const bound = body->lump;
    // Free bodies have no lump, and children are passed over because they are unbound along with
    // their parent.
    if (bound == NULL || body->parent_obj != NULL) continue;
    if (kqgDynPool_binding_root != NULL && IsUnder(bound, kqgDynPool_binding_root)) continue;
    if (kq_Phys_IsBodyBusy(body)) continue;
    const kqDynPoolTemplate* const bt = TemplateOf(bound);
    // A bound object that cannot be ranked is taken at once and ends the search.
    if (bt == NULL || bt->priority == NULL) {
      chosen = body;
      break;
    }
    // The last body below the wanted value wins, not the lowest: with 5 wanted and priorities 7, 3
    // and 4 in slot order, the body with 4 is chosen. Equal priority does not qualify.
    if (bt->priority(bound, NULL) < wanted) chosen = body;
  }
  if (chosen == NULL) return;
  // The flag is set before the unbinding because kq_DynPool_Unbind copies it into the evicted
  // lump's pool_flags, where that lump's next binding picks it up. If the unbinding is refused,
  // the saved bit is put back.
  const uint32_t had = chosen->flags & KQ_BODY_OVERLAP_ONLY;
  chosen->flags |= KQ_BODY_OVERLAP_ONLY;
  if (kq_DynPool_Unbind(chosen->lump) != KQ_POOL_UNBOUND)
    chosen->flags = (chosen->flags & ~KQ_BODY_OVERLAP_ONLY) | had;
}

// ---- The update ---------------------------------------------------------------------

// Resting and touching nothing that moves: its needs-move byte set and no
// body of its ring holding touching pairs.
int IsBodySettled(const kqPhysBody* body) {
  if (!body->asleep) return 0;
  const kqPhysBody* b = body;
  // Tests the body itself first, then follows the ring until it closes or ends in NULL, so a body
  // in no ring is handled too.
  do {
    if (b->touching_count > 0) return 0;
    b = b->ring_next;
  } while (b != NULL && b != body);
  return 1;
}

// The world region the visited object takes.
kqBBox RegionOf(const kqPhysBody* body, const kqLump* lump) {
  const LumpBounds* const bounds = (lump->flags & KQ_LUMP_FLAG_OWNS_OCTREE)
                                       ? NULL
                                       : static_cast<const LumpBounds*>(lump->octree_or_bounds);
  const kqBBox* const box = bounds != NULL ? bounds->box : NULL;
  // Without a bounds record this box alone is the region.
  kqBBox region = body->box;
  if (box == NULL) return region;
  // The bounds box is moved by the lump's origin without rotation, and the body's own box is
  // ignored: an x range of -1 to 1 at origin 10 becomes 9 to 11.
  if (body->flags & KQ_BODY_POOL_BOUNDS_REGION) {
    const kqV3& origin = lump->matrix.row[3];
    for (int i = 0; i < 3; i++) {
      region.min.v[i] = box->min.v[i] + origin.v[i];
      region.max.v[i] = box->max.v[i] + origin.v[i];
    }
    return region;
  }
  kqBBox moved;
  // Otherwise the region is the union of the body's box and the bounds box carried through the
  // dynamics matrix.
  kq_BBox_TransformM34(&moved, box, &body->dyn_matrix);
  kq_BBox_Add(&region, &moved);
  return region;
}

// What another body's tree says about the region: 0 nothing near, 1 a
// settled body near it, 2 a body near it that still moves.
int TouchOf(kqPhysBody* other, const kqBBox* region) {
  for (kqPhysBody* b = other; b != NULL; b = kq_PhysBody_NextInTree(b, other)) {
    kqCollisionCache* const cache = b->cache;
    if (cache == NULL || !cache->valid) continue;
    kqBBox local;
    // The cached region is kept in the frame of the cache's last rebuild, so the world region is
    // brought into that frame before the two are compared.
    kq_BBox_TransformM34(&local, region, &cache->rebuild_inverse);
    if (!kq_BBox_Overlaps(&local, &cache->region)) continue;
    // A sleeping tree whose cache window is absent or no longer valid does not count as near; its
    // cache is marked invalid and the walk goes on.
    if (other->asleep && (cache->window == NULL || !kq_CollisionCache_IsValid(cache->window))) {
      cache->valid = 0;
      continue;
    }
    // The first overlapping body decides, but settledness is judged on the root passed in, not on
    // the part that overlaps.
    return IsBodySettled(other) ? 1 : 2;
  }
  return 0;
}

void InvalidateTreeCaches(kqPhysBody* body) {
  for (kqPhysBody* b = body; b != NULL; b = kq_PhysBody_NextInTree(b, body))
    if (b->lump != NULL) kq_Element_InvalidateCollisionCache(b->lump);
}

void VisitBody(kqPhysBody* body) {
  kqLump* const lump = body->lump;
  if (lump == NULL || body->parent_obj != NULL || (body->flags & KQ_BODY_POOL_SKIP)) return;
  // Tested before the settled check, so a body that is still falling is taken back as well.
  if (lump->matrix.row[3].v[1] < kqgDynPool_floor) {
    lump->matrix.row[3].v[1] -= KQ_DYN_POOL_FLOOR_DROP;
    kq_DynPool_Unbind(lump);
    return;
  }
  if (!IsBodySettled(body)) return;
  const kqBBox region = RegionOf(body, lump);
  int touched = 0;
  const kqDynObjectList* const list = body->list;
  for (kqPhysBody* other = list != NULL ? list->first_body : NULL; other != NULL;
       other = other->next) {
    if (other == body) continue;
    const int touch = TouchOf(other, &region);
    if (touch == 0) continue;
    // One neighbour that still moves is enough to keep the body and end the visit, whatever the
    // others answered.
    if (touch == 2 || lump->object_pool_index == 0) return;
    touched = 1;
  }
  // Answers of 0, 1 and 0 keep the body and invalidate its tree's caches; answers that are all 0
  // give it back to the pool.
  if (touched)
    InvalidateTreeCaches(body);
  else
    kq_DynPool_Unbind(lump);
}

}  // namespace

// ---- Start and stop --------------------------------------------------------------------

int kq_DynPools_Init(void) {
  // Pools have to be filled after this call, since even a repeated call empties them.
  memset(kqgDynPool_pools, 0, sizeof kqgDynPool_pools);
  kqgDynPool_phase = 0;
  kqgDynPool_binding_root = NULL;
  // Registered once and kept over repeated calls; if one of the two registrations fails, the next
  // call retries just the missing one.
  if (kqgDynPool_bind_type == NULL)
    kqgDynPool_bind_type =
        kq_AR_RegisterSessionType(KQ_DYN_POOL_BIND_RECORD, NULL, 0, HandleBindObjectMessage, 0, 1,
                                  NULL, "POOL_(UN)BIND_OBJECT");
  if (kqgDynPool_velocity_type == NULL)
    kqgDynPool_velocity_type =
        kq_AR_RegisterSessionType(KQ_DYN_POOL_VELOCITY_RECORD, NULL, 0, HandleObjectVelocityMessage,
                                  0, 0, NULL, "Dyn Object Velocity");
  if (kqgDynPool_bind_type == NULL || kqgDynPool_velocity_type == NULL) return KQ_ERROR_NO_MEMORY;
  return 0;
}

int kq_DynPools_Shutdown(void) {
  // Drops the pools without freeing a body, so whoever filled them remains responsible for that
  // memory.
  memset(kqgDynPool_pools, 0, sizeof kqgDynPool_pools);
  kqgDynPool_binding_root = NULL;
  // The recorder frees its session types when it shuts down.
  kqgDynPool_bind_type = NULL;
  kqgDynPool_velocity_type = NULL;
  return 0;
}

// ---- Binding and unbinding ------------------------------------------------------------

int kq_DynPool_Bind(kqLump* lump, kqLump* other) {
  if (lump == NULL) return KQ_POOL_NOT_POOLED;
  if (lump->body != NULL) return KQ_POOL_LEFT;
  // Scenery that is not pooled is the face walk's, whatever its flags.
  kqDynPoolTemplate* const t = TemplateOf(lump);
  if (t == NULL) return KQ_POOL_NOT_POOLED;
  if (!(lump->flags & KQ_LUMP_FLAG_CREATED)) return KQ_POOL_LEFT;
  const kqPhysBody* const source = SourceBody(t);
  // A source with a parent joint means this lump must hang under a dynamic parent, so the parent
  // needs a body before this lump can be placed.
  if (source != NULL && source->parent_joint != NULL) {
    kqLump* const parent = lump->parent;
    if (parent == NULL) return KQ_POOL_LEFT;
    // The parent is bound first; it binds its children.
    if (parent->body == NULL) {
      const int code = kq_DynPool_Bind(parent, other);
      // A parent that was bound answers KQ_POOL_LEFT here, because this call did not itself bind
      // the lump; any other code is passed up unchanged.
      return code == KQ_POOL_BOUND ? KQ_POOL_LEFT : code;
    }
  }
  // The source stands in for the body the lump does not have yet, so a pair that cannot collide
  // costs no pool body.
  if (other != NULL && other->body != NULL && source != NULL &&
      !kq_Phys_MayCollide(other->body, source))
    return KQ_POOL_NO_COLLISION;

  const int code = kq_DynPool_Instantiate(lump, t, other);
  if (code != KQ_POOL_BOUND) return code;
  if (t->bound != NULL) t->bound(lump, other);
  // Tested again because the callback may have taken the body away. An object with a parent joint
  // already received dyn_flags when it was attached.
  if (lump->body != NULL && lump->body->parent_joint == NULL)
    kq_DynObject_SetFlags(lump, t->dyn_flags);
  if (lump->pool_flags & KQ_POOL_FLAG_BIND_CHILDREN) {
    // Nested calls leave the root alone: when A binds B and B binds C, the root stays A until A's
    // loop ends, which protects the whole tree from Recycle.
    const int outermost = kqgDynPool_binding_root == NULL;
    if (outermost) kqgDynPool_binding_root = lump;
    for (kqLump* child = lump->first_child; child != NULL;) {
      kqLump* const next = child->next_sibling;
      // The child's code is ignored, so a child that cannot be bound does not undo its parent.
      kq_DynPool_Bind(child, other);
      child = next;
    }
    if (outermost) kqgDynPool_binding_root = NULL;
  }
  return code;
}

int kq_DynPool_Instantiate(kqLump* lump, kqDynPoolTemplate* t, kqLump* other) {
  if (lump == NULL || t == NULL) return KQ_POOL_NOT_POOLED;
  if (lump->body != NULL) return KQ_POOL_LEFT;
  kqDynPool* const pool = PoolOf(t);
  // Recycling may free nothing, hence the second test of the free list below.
  if (pool != NULL && pool->free_list == NULL) Recycle(t, pool, lump, other);
  if (pool == NULL || pool->free_list == NULL) {
    if (t->exhausted != NULL) t->exhausted(t->pool_id, lump);
    return KQ_POOL_NO_BODY;
  }

  kqPhysBody* const body = PopFree(pool);
  // Recorded before the object is made, while the lump's flag still tells whether its matrix was
  // global beforehand; playback needs that to know whether to switch it.
  RecordBinding(lump, 1, (lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) ? 0 : 1, body);
  CopyTemplate(body, t, lump);
  // The body may come straight from another object, whose motion and touching count must not carry
  // over.
  body->velocity = kqV3{{0.0f, 0.0f, 0.0f}};
  body->omega = kqV3{{0.0f, 0.0f, 0.0f}};
  body->touching_count = 0;
  if (kq_DynObject_Create(lump, body->shape, body) == NULL) {
    // Saved because returning the body may overwrite the error before the caller reads it.
    const uint32_t code = kqgLast_error;
    // A free body must name no lump, or the update and Recycle would take it for a bound one.
    body->lump = NULL;
    ReturnBody(pool, lump, body);
    kqgLast_error = code;
    return KQ_POOL_NO_BODY;
  }
  const kqPhysBody* const source = SourceBody(t);
  if (source != NULL) {
    kq_DynObject_CopyContinuousActions(lump, t->source);
    kq_DynObject_OverrideCollisionParameter(KQ_COLLISION_PARAM_NO_WORLD_FACES, lump,
                                            (source->flags & KQ_BODY_NO_WORLD_FACES) != 0);
  }
  // Settled before placement, so that a pinning joint is already gone when the object enters its
  // list.
  const int welded = SettleWorldJoint(lump, body, t);
  const int code = PlaceObject(lump, body, t);
  if (code != 0) return AbandonInstance(pool, lump, body, code);
  FinishInstance(lump, body, t, welded);
  pool->bound_count++;
  return KQ_POOL_BOUND;
}

int kq_DynPool_Unbind(kqLump* lump) {
  if (lump == NULL) return KQ_POOL_NOT_POOLED;
  kqPhysBody* const body = lump->body;
  // A lump with a pool index or pool flags is reported as scenery, which tells callers it could be
  // pooled.
  if (body == NULL)
    return (lump->object_pool_index != 0 || lump->pool_flags != 0) ? KQ_POOL_SCENERY
                                                                   : KQ_POOL_NOT_POOLED;
  kqDynPoolTemplate* const t = TemplateOf(lump);
  kqDynPool* const pool = PoolOf(t);
  // A body that came from no pool is left alone. Past this test the template is known to exist,
  // because PoolOf answers NULL without one.
  if (pool == NULL) return KQ_POOL_LEFT;
  if (IsCrushed(body)) return KQ_POOL_CRUSHED;
  if (body->lump != lump || lump->dyn_element == NULL) return KQ_ERROR_DYN_POOLED_NO_OBJECT;
  // Each child once, the next read first: a child that stays bound keeps
  // its parent bound.
  for (kqLump* child = body->first_child_obj; child != NULL;) {
    kqLump* const next = child->body->next_obj;
    const int code = kq_DynPool_Unbind(child);
    // Children unbound before the refusal stay unbound; nothing is rolled back.
    if (code != KQ_POOL_UNBOUND) return code;
    child = next;
  }

  // The callback runs while the lump still has its body, so it can read the object's final state.
  if (t->unbound != NULL) t->unbound(lump);
  kq_Springs_DeleteForElement(lump);
  kq_DynObject_ClearTransientActions(lump);
  // Touching pairs on other bodies name the object, which is about to have none.
  if (body->list != NULL) kq_TouchingPairs_ForgetObject(body->list->first_body, lump);
  kq_DynObject_Release(lump, 0);
  lump->pool_flags &= ~KQ_POOL_FLAG_BOUND;
  ReturnBody(pool, lump, body);
  // The test keeps the unsigned count from wrapping round below zero.
  if (pool->bound_count > 0) pool->bound_count--;
  // The body is already on the free list but still holds these values, since returning it changes
  // only joint data and the link word. They are kept in the lump for CopyTemplate and
  // FinishInstance to restore.
  if (body->flags & KQ_BODY_OVERLAP_ONLY)
    lump->pool_flags |= KQ_POOL_FLAG_OVERLAP_ONLY;
  else
    lump->pool_flags &= ~KQ_POOL_FLAG_OVERLAP_ONLY;
  if (body->world_intersect != 0)
    lump->pool_flags |= KQ_POOL_FLAG_INTERSECT;
  else
    lump->pool_flags &= ~KQ_POOL_FLAG_INTERSECT;
  return KQ_POOL_UNBOUND;
}

void kq_DynPools_Update(void) {
  // The phase advances first, so the call after start-up visits slots 1, 5, 9 and so on. With 10
  // bodies the following calls take 2 and 6, then 3 and 7, then 0, 4 and 8.
  kqgDynPool_phase = (kqgDynPool_phase + 1) & 3;
  for (int p = 0; p < KQ_DYN_POOL_COUNT; p++) {
    const kqDynPool* const pool = &kqgDynPool_pools[p];
    // Walks the slot array and not a chain, so unbinding a body during its visit does not disturb
    // the loop.
    for (uint32_t i = kqgDynPool_phase; i < pool->body_count; i += 4) VisitBody(pool->bodies[i]);
  }
}

const kqBBox* kq_DynPool_GetTemplateBox(const kqLump* lump) {
  if (lump == NULL) return NULL;
  const kqDynPoolTemplate* const t = TemplateOf(lump);
  const kqPhysBody* const source = t != NULL ? SourceBody(t) : NULL;
  if (source == NULL || source->shape == NULL) return NULL;
  // Points into the source's shape rather than at a copy, in that shape's own space.
  return &source->shape->bounds;
}

// ---- Flag queries ----------------------------------------------------------------------

int kq_DynObject_IsUnbound(const kqLump* object) {
  if (object == NULL || object->object_pool_index == 0) return 0;
  return (object->pool_flags & KQ_POOL_FLAG_UNBOUND) != 0;
}

void kq_DynObject_FlagUnbound(kqLump* object) {
  if (object == NULL || object->object_pool_index == 0) return;
  object->pool_flags |= KQ_POOL_FLAG_UNBOUND;
}

int kq_DynObject_GetJointSharedFlag(const kqLump* object, const kqLump* other) {
  const kqPhysBody* const body = object != NULL ? object->body : NULL;
  if (body == NULL) return 0;
  uint32_t bit = KQ_OWNS_NOT_OTHER_JOINT;
  // NULL has to be tested before the parent: a top-level object's parent_obj is NULL as well, and
  // would otherwise match and select the parent joint.
  if (other == NULL)
    bit = KQ_OWNS_NOT_WORLD_JOINT;
  else if (other == body->parent_obj)
    bit = KQ_OWNS_NOT_PARENT_JOINT;
  return (body->joint_ownership & bit) != 0;
}

// ---- Replay playback ---------------------------------------------------------------------

int HandleBindObjectMessage(uint32_t, void* record, uint32_t size, void* object, int direction) {
  if (record == NULL || object == NULL || size < KQ_DYN_POOL_BIND_RECORD) return 0;
  kqLump* const lump = static_cast<kqLump*>(object);
  const uint8_t* const bytes = static_cast<const uint8_t*>(record);
  uint32_t address = 0;
  for (int i = 0; i < 4; i++) address |= static_cast<uint32_t>(bytes[4 + i]) << (8 * i);
  const kqDynPool* const pool = PoolOf(TemplateOf(lump));
  if (pool == NULL) return 0;
  kqPhysBody* body = NULL;
  // The recorded address is never turned back into a pointer; it is just compared with the pool's
  // own bodies, so an unknown address leaves the lump unchanged.
  for (uint32_t i = 0; i < pool->body_count && body == NULL; i++)
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pool->bodies[i])) == address)
      body = pool->bodies[i];
  if (body == NULL) return 0;

  const int attached = lump->dyn_element != NULL;
  // Playing a bind forwards or an unbind backwards attaches the body; the other two combinations
  // detach it.
  if ((bytes[0] == 1) == (direction > 0)) {
    // A body lent to another lump stays with it.
    if (attached || kqgDyn_object_class == NULL || body->lump != NULL) return 0;
    lump->body = body;
    body->lump = lump;
    body->transform = &lump->matrix;
    // Both links are set before attaching, and both are undone if it fails, so lump and body never
    // name each other without an element.
    if (kq_DynElement_Attach(lump, kqgDyn_object_class) != 0) {
      lump->body = NULL;
      body->lump = NULL;
      return 0;
    }
    if (bytes[1]) kq_Lump_MakeMatrixGlobal(lump);
    body->dyn_matrix = lump->matrix;
    return 0;
  }
  if (!attached || lump->body != body) return 0;
  // Taken over before the detach, so the lump stays where the dynamics last put it; the switch
  // back to a local matrix comes after that.
  lump->matrix = body->dyn_matrix;
  kq_DynElement_Detach(lump);
  lump->body = NULL;
  body->lump = NULL;
  if (bytes[1]) kq_Lump_MakeMatrixLocal(lump);
  return 0;
}

int HandleObjectVelocityMessage(uint32_t, void* record, uint32_t size, void* object, int) {
  if (record == NULL || object == NULL || size < KQ_DYN_POOL_VELOCITY_RECORD) return 0;
  kqLump* const lump = static_cast<kqLump*>(object);
  // The lump may be scenery at this point of the playback, and then there is no velocity to set.
  if (lump->body == NULL) return 0;
  const uint8_t* const bytes = static_cast<const uint8_t*>(record);
  uint16_t codes[3];
  for (int i = 0; i < 3; i++)
    codes[i] = static_cast<uint16_t>(bytes[2 * i] | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
  kqV3 velocity;
  kq_Quant_DecodeV3U16(&velocity, codes, -KQ_DYN_POOL_VELOCITY_RANGE, KQ_DYN_POOL_VELOCITY_RANGE);
  kq_DynElement_SetAttribute(lump, KQ_DYN_ATTR_VELOCITY, &velocity);
  return 0;
}

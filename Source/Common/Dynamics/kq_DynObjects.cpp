#include "kq_DynObjects.h"

#include <stddef.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisionEvents.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynSprings.h"
#include "kq_DynMechanics.h"
#include "kq_DynVolumes.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Octree.h"
#include "kq_PhysTouching.h"
#include "kq_PhysCore.h"
#include "kq_PhysMemory.h"
#include "kq_PhysPass.h"
#include "kq_PhysSleep.h"
#include "kq_Shapes.h"
#include "kq_Timer.h"

kqDynObjectList* kqgDyn_object_lists = NULL;
kqDynObjectList* kqgDyn_default_list = NULL;
kqTimedProcess* kqgMechanics_process = NULL;
kqARSessionType* kqgAR_make_matrix_global = NULL;

namespace {

// An object whose move waits for the next firing of trigger type 2.
struct DeferredMoveRecord {
  kqLump* object;
  DeferredMoveRecord* next;
};

DeferredMoveRecord* s_deferred_moves = NULL;

kqPhysBody* BodyOf(const kqLump* object) { return object ? object->body : NULL; }

int IsDynamic(const kqLump* object) {
  return object != NULL && object->dyn_element != NULL && object->body != NULL;
}

// ---- Object links ------------------------------------------------------------------

// Links the object at the head of the chain that starts at *head.
void LinkObject(kqLump** head, kqLump* object) {
  kqPhysBody* const body = object->body;
  body->next_obj = *head;
  if (*head != NULL) (*head)->body->back_link = &body->next_obj;
  body->back_link = head;
  *head = object;
}

// Unlinks the object from whatever chain its back link names.
void UnlinkObject(kqLump* object) {
  kqPhysBody* const body = object->body;
  if (body->back_link != NULL) {
    *body->back_link = body->next_obj;
    if (body->next_obj != NULL) body->next_obj->body->back_link = body->back_link;
  }
  body->next_obj = NULL;
  body->back_link = NULL;
}

// The object after current's subtree in a depth-first walk of root's tree
// (root's own siblings excluded); NULL at the end.
kqLump* NextAfterSubtree(const kqLump* current, const kqLump* root) {
  for (const kqLump* o = current; o != NULL && o != root; o = o->body->parent_obj) {
    if (o->body->next_obj != NULL) return o->body->next_obj;
  }
  return NULL;
}

// The next object of a depth-first walk of root's descendants; NULL at the end.
kqLump* NextInTree(const kqLump* current, const kqLump* root) {
  if (current->body->first_child_obj != NULL) return current->body->first_child_obj;
  return NextAfterSubtree(current, root);
}

void SetListOfDescendants(kqLump* object, kqDynObjectList* list) {
  for (kqLump* o = object->body->first_child_obj; o != NULL; o = NextInTree(o, object))
    o->body->list = list;
}

// ---- Physics chains ----------------------------------------------------------------

void LeaveRing(kqPhysBody* body) {
  if (body->island == 0) return;
  kqPhysBody* const start = body->ring_next;
  if (start == NULL || start == body) return;  // alone in its ring
  // The walk also ends on a ring that does not lead back to the body.
  kqPhysBody* before = start;
  while (before->ring_next != body && before->ring_next != NULL && before->ring_next != start)
    before = before->ring_next;
  if (before->ring_next == body) before->ring_next = body->ring_next;
  body->ring_next = NULL;
  body->island = 0;
}

// Unlinks the body from the chain that starts at *head; a body that is
// neither the head nor has a previous body is in no chain and stays as it is.
void UnlinkBody(kqPhysBody** head, kqPhysBody* body) {
  if (head != NULL && *head == body) {
    *head = body->next;
    if (body->next != NULL) body->next->prev = NULL;
  } else if (body->prev != NULL) {
    body->prev->next = body->next;
    if (body->next != NULL) body->next->prev = body->prev;
  }
}

// Depth first: child bodies leave before their parent. A root that leaves
// while the collision pass runs over its chain stays linked until the pass
// is done with it.
void LeavePhysics(kqPhysBody* body) {
  if (kq_Phys_LeaveBody(body)) return;
  for (kqPhysBody* child = body->first_child; child != NULL;) {
    kqPhysBody* const next = child->next;
    LeavePhysics(child);
    child = next;
  }
  kq_Phys_LeaveWakeQueue(body);
  if (body->parent == NULL) {
    LeaveRing(body);
    UnlinkBody(body->list ? &body->list->first_body : NULL, body);
  } else {
    UnlinkBody(&body->parent->first_child, body);
  }
  body->next = NULL;
  body->prev = NULL;
  body->parent = NULL;
  // What the collision pass left in the scratch area does not outlive it.
  body->joint_system = NULL;
  body->joint_rows = NULL;
  body->joint_row_count = 0;
  body->pair = NULL;
}

void LinkBody(kqPhysBody** head, kqPhysBody* body) {
  body->prev = NULL;
  body->next = *head;
  if (*head != NULL) (*head)->prev = body;
  *head = body;
}

// The object's body joins its list's body chain, or its parent body's
// child chain; the object is in a list.
void JoinPhysics(kqLump* object) {
  kqPhysBody* const body = object->body;
  kqDynObjectList* const list = body->list;
  kqLump* const parent = body->parent_obj;
  kq_Phys_RejoinBody(body);
  if (parent == NULL || parent->body == NULL) {
    body->parent = NULL;
    LinkBody(&list->first_body, body);
  } else {
    body->parent = parent->body;
    LinkBody(&parent->body->first_child, body);
  }
  kq_DynObject_ApplyCollisionDefaults(object);
  // Bodies that join while a collision pass runs start physics at once.
  if (!kq_PhysMemory_HasScratch()) return;
  kqPhysBody* root = body;
  while (root->parent != NULL) root = root->parent;
  if (body->parent == NULL || (root->dyn_flags & KQ_DYN_FLAG_IN_PHYSICS))
    kq_Phys_AddBody(root, &list->first_body);
}

// ---- The flag change -------------------------------------------------------------

void RecordMatrixSwitch(kqLump* lump, uint32_t value) {
  if (kqgAR_make_matrix_global != NULL) kq_AR_Record(kqgAR_make_matrix_global, lump, &value);
}

// The nearest lump ancestor that is a dynamic object of the dynamic-objects
// class with non-zero flags, or NULL.
kqLump* DynamicAncestor(const kqLump* lump) {
  for (kqLump* a = lump->parent; a != NULL; a = a->parent) {
    if (a->body != NULL && a->body->dyn_flags != 0 &&
        kq_DynElement_GetClass(a) == kqgDyn_object_class && kqgDyn_object_class != NULL)
      return a;
  }
  return NULL;
}

// The object's world matrix: relative to its nearest dynamic ancestor and
// then through that ancestor's "Global dynamics matrix", else relative to
// the world.
void WorldMatrix(kqM34* out, const kqLump* lump) {
  kqLump* const ancestor = DynamicAncestor(lump);
  if (ancestor == NULL) {
    kq_Lump_GetRelativeM34(out, lump, NULL);
    return;
  }
  kqM34 relative;
  kq_Lump_GetRelativeM34(&relative, lump, ancestor);
  const kqM34* dynamics = static_cast<const kqM34*>(
      kq_DynElement_GetAttributePtr(ancestor, KQ_DYN_ATTR_DYN_MATRIX, NULL));
  if (dynamics == NULL) dynamics = &ancestor->body->dyn_matrix;
  kq_M34_MulInto(out, &relative, dynamics);
}

int HasPoolWord(const kqLump* lump) {
  return lump->object_pool_index != 0 || lump->pool_flags != 0;
}

void ChangeFlags(kqLump* object, uint32_t wanted) {
  kqPhysBody* const body = object->body;
  const uint32_t old = body->dyn_flags;
  // A body in the physics is always in a list.
  if (body->list == NULL && !(old & KQ_DYN_FLAG_IN_PHYSICS)) wanted &= ~KQ_DYN_FLAG_IN_PHYSICS;
  const uint32_t added = wanted & ~old;
  const uint32_t removed = old & ~wanted;

  if (wanted != 0) {
    body->transform = &object->matrix;
    if (!(object->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX)) {
      RecordMatrixSwitch(object, KQ_MAKE_MATRIX_DYN_GLOBAL);
      kqM34 world;
      WorldMatrix(&world, object);
      kq_M34_Copy(&object->matrix, &world);
      object->flags |= KQ_LUMP_FLAG_GLOBAL_MATRIX;
    }
    kq_DynElement_SetAttribute(object, KQ_DYN_ATTR_DYN_MATRIX, &object->matrix);
  } else if ((object->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) && object->octree_or_bounds == NULL &&
             !HasPoolWord(object)) {
    RecordMatrixSwitch(object, KQ_MAKE_MATRIX_DYN_LOCAL);
    kqM34 local;
    kq_Lump_GetRelativeM34(&local, object, object->parent);
    kq_M34_Copy(&object->matrix, &local);
    object->flags &= ~KQ_LUMP_FLAG_GLOBAL_MATRIX;
  }

  if (added & KQ_DYN_FLAG_IN_PHYSICS) JoinPhysics(object);
  if (removed & KQ_DYN_FLAG_IN_PHYSICS) LeavePhysics(body);

  if (added & KQ_DYN_FLAG_RECORDED)
    kq_DynElement_StartRecording(object);
  else if (removed & KQ_DYN_FLAG_RECORDED)
    kq_DynElement_StopRecording(object);
  body->dyn_flags = wanted;
}

// ---- Collision caches ------------------------------------------------------------

void UnlinkCache(kqDynObjectList* list, kqCollisionCache* cache) {
  if (cache->prev != NULL)
    cache->prev->next = cache->next;
  else if (list->first_cache == cache)
    list->first_cache = cache->next;
  if (cache->next != NULL) cache->next->prev = cache->prev;
  cache->next = NULL;
  cache->prev = NULL;
}

// ---- Deferred moves --------------------------------------------------------------

DeferredMoveRecord** FindDeferred(const kqLump* object) {
  DeferredMoveRecord** at = &s_deferred_moves;
  while (*at != NULL && (*at)->object != object) at = &(*at)->next;
  return at;
}

void ForgetDeferred(const kqLump* object) {
  DeferredMoveRecord** const at = FindDeferred(object);
  DeferredMoveRecord* const record = *at;
  if (record == NULL) return;
  *at = record->next;
  MemFree(record);
}

void ForgetAllDeferred(void) {
  while (s_deferred_moves != NULL) {
    DeferredMoveRecord* const next = s_deferred_moves->next;
    MemFree(s_deferred_moves);
    s_deferred_moves = next;
  }
}

void MoveNow(kqPhysBody* body) {
  kq_Phys_WakeBody(body, body->list ? body->list->first_body : NULL);
  body->asleep = 0;
}

// Runs at the firing of trigger type 2 after the collision pass: the body
// and its list are looked up again, as either may have gone since.
int DeferredMove(void* owner, kqTriggerType*) {
  kqLump* const object = static_cast<kqLump*>(owner);
  ForgetDeferred(object);
  kqPhysBody* const body = BodyOf(object);
  if (body != NULL && body->list != NULL && body->asleep != 0) MoveNow(body);
  return 1;
}

void DeferMove(kqLump* object) {
  if (*FindDeferred(object) != NULL) return;  // one deferred move at a time
  DeferredMoveRecord* const record =
      static_cast<DeferredMoveRecord*>(MemAlloc(sizeof(DeferredMoveRecord), KQ_MEM_ZERO));
  if (record == NULL) return;  // the move stays pending for a later request
  const void* const function = reinterpret_cast<const void*>(&DeferredMove);
  const void* const every_frame = reinterpret_cast<const void*>(static_cast<uintptr_t>(1));
  if (kq_Behaviour_Bind(object, kqgTrigger_types[KQ_TRIGGER_STEP_END],
                        kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 1, every_frame,
                        function) == NULL) {
    MemFree(record);
    return;
  }
  record->object = object;
  record->next = s_deferred_moves;
  s_deferred_moves = record;
}

// A pending move of an unheld body: now, or deferred while the collision
// pass runs or an octree query walks. Answers 1 when the move ran.
int CompletePendingMove(kqLump* object) {
  kqPhysBody* const body = object->body;
  if (body->asleep == 0 || body->placement != 0) return 0;
  if (kq_Phys_IsInCollisionPass() || kq_Octree_GetCurrent() != NULL) {
    DeferMove(object);
    return 0;
  }
  MoveNow(body);
  return 1;
}

// ---- Iterators ------------------------------------------------------------------------

// Depth first over root's tree. What follows an object is read before fn
// runs: its first child is only descended to when it still hangs under it.
void WalkTree(kqLump* root, kqDynObjectFn fn, void* arg, uint32_t mask) {
  for (kqLump* o = root; o != NULL;) {
    kqLump* const child = o->body->first_child_obj;
    kqLump* const after = NextAfterSubtree(o, root);
    if (mask == 0 || (o->body->dyn_flags & mask)) fn(o, arg);
    o = (child != NULL && child->body != NULL && child->body->parent_obj == o) ? child : after;
  }
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------

int kq_DynObjects_Init(void) {
  kq_Mechanics_ClearHooks();
  if (kqgDyn_default_list == NULL) {
    kqDynObjectList* const list = kq_DynObjectList_Create(0);
    if (list == NULL) return KQ_ERROR_NO_MEMORY;
    list->active = 1;
    kqgDyn_default_list = list;
  }
  const int code = RegisterMechanics();
  if (code != 0) return code;
  if (kqgAR_make_matrix_global == NULL)
    kqgAR_make_matrix_global = kq_AR_RegisterSessionType(
        sizeof(uint32_t), NULL, 0, PlayMakeMatrixGlobal, 0, 1, NULL, "MAKE_MATRIX_GLOBAL");
  kq_Mechanics_InstallCollector();
  return 0;
}

int kq_DynObjects_Shutdown(void) {
  kqDynObjectList* const list = kqgDyn_default_list;
  if (list != NULL) {
    if (list->first_object != NULL) kq_DynObject_RemoveTree(list->first_object);
    kq_DynObjectList_Free(list);
    kqgDyn_default_list = NULL;
  }
  kq_RemoveTimedProcess(kqgMechanics_process);
  kqgMechanics_process = NULL;
  ForgetAllDeferred();
  kq_Dynamics_FreeFaceBuffer();
  // The recorder frees its session types when it shuts down.
  kqgAR_make_matrix_global = NULL;
  kqgAR_mechanics = NULL;
  return 0;
}

// ---- Object lists ----------------------------------------------------------------

kqDynObjectList* kq_DynObjectList_Create(uint32_t flags) {
  kqDynObjectList* const list =
      static_cast<kqDynObjectList*>(MemAlloc(sizeof(kqDynObjectList), KQ_MEM_ZERO));
  if (list == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  list->list_flags = flags;
  list->defaults[2] = 0xFFFFFFFFu;
  list->next = kqgDyn_object_lists;
  if (list->next != NULL) list->next->back = &list->next;
  list->back = &kqgDyn_object_lists;
  kqgDyn_object_lists = list;
  return list;
}

void kq_DynObjectList_Free(kqDynObjectList* list) {
  if (list == NULL) return;
  if (list->back != NULL) {
    *list->back = list->next;
    if (list->next != NULL) list->next->back = list->back;
  }
  if (kqgDyn_default_list == list) kqgDyn_default_list = NULL;
  MemFree(list);
}

int kq_DynObjectList_AddObject(kqDynObjectList* list, kqLump* object, const kqV3* position,
                               const kqV3* offset, uint32_t flags) {
  if (list == NULL) return KQ_ERROR_INVALID_PARAMETER;
  if (!IsDynamic(object)) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqPhysBody* const body = object->body;
  if (body->list != NULL) return KQ_ERROR_DYN_ALREADY_IN_LIST;
  // Its next-sibling word still links its parent's chain.
  if (body->parent_obj != NULL) return KQ_ERROR_DYN_HAS_PARENT;
  if (body->shape == NULL || body->shape->first == NULL) return KQ_ERROR_DYN_NO_SHAPE;

  body->list = list;
  body->parent_obj = NULL;
  LinkObject(&list->first_object, object);
  ChangeFlags(object, list->list_flags | flags);
  if (position != NULL || offset != NULL) {
    kqM34 matrix;
    if (kq_DynElement_ReadAttribute(object, KQ_DYN_ATTR_DYN_MATRIX, &matrix) != 0)
      kq_M34_Copy(&matrix, &body->dyn_matrix);
    for (int i = 0; i < 3; i++)
      matrix.row[3].v[i] = (position ? position->v[i] : 0.0f) - (offset ? offset->v[i] : 0.0f);
    kq_DynElement_SetAttribute(object, KQ_DYN_ATTR_DYN_MATRIX, &matrix);
  }
  SetListOfDescendants(object, list);
  return 0;
}

kqLump* kq_DynObjectList_GetFirst(const kqDynObjectList* list) {
  return list ? list->first_object : NULL;
}

kqPhysBody** kq_DynObjectList_GetBodies(kqDynObjectList* list) {
  return list ? &list->first_body : NULL;
}

uint32_t* kq_DynObjectList_GetCollisionDefaults(kqDynObjectList* list) {
  return list ? list->defaults : NULL;
}

kqCollisionCache** kq_DynObjectList_GetCacheChain(kqDynObjectList* list) {
  return list ? &list->first_cache : NULL;
}

void kq_DynObjectLists_ForEach(kqDynObjectListFn fn, void* arg) {
  if (fn == NULL) return;
  for (kqDynObjectList* list = kqgDyn_object_lists; list != NULL;) {
    kqDynObjectList* const next = list->next;
    if (list->active) fn(list, arg);
    list = next;
  }
}

void kq_DynObjects_ForEachInTrees(kqDynObjectFn fn, void* arg, uint32_t mask) {
  if (fn == NULL) return;
  for (kqDynObjectList* list = kqgDyn_object_lists; list != NULL; list = list->next) {
    if (!list->active) continue;
    for (kqLump* o = list->first_object; o != NULL;) {
      kqLump* const next = o->body->next_obj;
      WalkTree(o, fn, arg, mask);
      o = next;
    }
  }
}

void kq_DynObjects_ForEachRoot(kqDynObjectFn fn, void* arg) {
  if (fn == NULL) return;
  for (kqDynObjectList* list = kqgDyn_object_lists; list != NULL; list = list->next) {
    if (!list->active) continue;
    for (kqLump* o = list->first_object; o != NULL;) {
      kqLump* const next = o->body->next_obj;
      fn(o, arg);
      o = next;
    }
  }
}

// ---- Objects ------------------------------------------------------------------------

kqLump* kq_DynObject_Create(kqLump* lump, kqShape* shape, kqPhysBody* body) {
  if (lump == NULL) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  if (lump->body != NULL && lump->body != body) {
    kqgLast_error = KQ_ERROR_DYN_HAS_ELEMENT;
    return NULL;
  }
  kqPhysBody* const previous = lump->body;
  kqPhysBody* made = NULL;
  if (body == NULL) {
    made = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
    if (made == NULL) {
      kqgLast_error = KQ_ERROR_NO_MEMORY;
      return NULL;
    }
    made->shape = shape;
    body = made;
  }
  lump->body = body;
  body->lump = lump;
  body->transform = &lump->matrix;
  // A lump that already is an object of the class keeps its element.
  if (lump->dyn_element == NULL || kq_DynElement_GetClass(lump) != kqgDyn_object_class) {
    const int code = kq_DynElement_Attach(lump, kqgDyn_object_class);
    if (code != 0) {
      lump->body = previous;
      MemFree(made);
      kqgLast_error = static_cast<uint32_t>(code);
      return NULL;
    }
  }
  kq_M34_Copy(&body->dyn_matrix, &lump->matrix);
  return lump;
}

int kq_DynObject_AttachChild(kqLump* parent, kqLump* child, const kqV3* parent_anchor,
                             const kqV3* child_anchor, uint32_t flags) {
  if (!IsDynamic(child) || BodyOf(parent) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqPhysBody* const body = child->body;
  kqPhysBody* const parent_body = parent->body;
  if (body->list != NULL) return KQ_ERROR_DYN_ALREADY_IN_LIST;
  if (body->parent_obj != NULL) return KQ_ERROR_DYN_HAS_PARENT;
  for (const kqLump* o = parent; o != NULL; o = o->body ? o->body->parent_obj : NULL) {
    if (o == child) return KQ_ERROR_INVALID_PARAMETER;
  }
  const int had_joint = body->parent_joint != NULL;
  if (!had_joint) {
    kqPhysJoint* const joint = kq_PhysJoint_Alloc(body);
    if (joint == NULL) return KQ_ERROR_NO_MEMORY;
    joint->kind = KQ_JOINT_LINEAR_POINT;  // the anchor held, the rotation free
    body->parent_joint = joint;
  }

  LinkObject(&parent_body->first_child_obj, child);
  body->parent_obj = parent;
  body->medium_effects = parent_body->medium_effects;
  body->list = parent_body->list;
  SetListOfDescendants(child, body->list);
  if (body->list != NULL) ChangeFlags(child, body->list->list_flags | flags);

  if (had_joint && (body->joint_ownership & KQ_OWNS_NOT_PARENT_JOINT)) return 0;
  kq_Joint_Reanchor(child, parent, child_anchor, parent_anchor);
  return 0;
}

int kq_DynObject_DetachChild(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  if (body->parent_obj == NULL) return 0;
  if (body->phys_controller != NULL) {
    kq_DynElement_RemoveController(object, static_cast<kqControllerRecord*>(body->phys_controller),
                                   body->changed_attributes);
    body->phys_controller = NULL;  // the record is freed
  }
  const uint32_t old = body->dyn_flags;
  ChangeFlags(object, old & ~KQ_DYN_FLAG_IN_PHYSICS);
  UnlinkObject(object);
  body->parent_obj = NULL;
  if (body->joint_ownership & KQ_OWNS_NOT_PARENT_JOINT)
    body->joint_ownership &= ~KQ_OWNS_NOT_PARENT_JOINT;
  else if (body->parent_joint != NULL)
    MemFreeChild(body->parent_joint, body);
  body->parent_joint = NULL;
  kqDynObjectList* const list = body->list;
  if (list != NULL) {
    body->list = NULL;
    kq_DynObjectList_AddObject(list, object, NULL, NULL, old);
  }
  return 0;
}

int kq_DynObject_RemoveFromList(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kq_VolumeTrees_RemoveObject(object);
  kq_DynObject_ClearTransientActions(object);
  kq_DynObject_ClearContinuousActions(object);
  kqDynObjectList* const list = body->list;
  if (list == NULL) return KQ_ERROR_DYN_NOT_IN_LIST;
  ChangeFlags(object, 0);
  UnlinkObject(object);
  for (kqLump* child = body->first_child_obj; child != NULL;) {
    kqLump* const next = child->body->next_obj;
    kq_DynObject_DetachChild(child);
    child = next;
  }
  if (body->cache != NULL) UnlinkCache(list, body->cache);
  body->parent_obj = NULL;
  body->list = NULL;
  return 0;
}

int kq_DynObject_RemoveTree(kqLump* object) {
  if (BodyOf(object) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // Children before parents, a chain from its last object back to its
  // first: an object is removed once it has neither a child nor a next
  // sibling left. Removing it unlinks it from the object that links to it,
  // whose walk then goes on; no stack is used per object.
  kqLump* o = object;
  for (;;) {
    for (;;) {
      kqPhysBody* const b = o->body;
      if (b->first_child_obj != NULL)
        o = b->first_child_obj;
      else if (b->next_obj != NULL)
        o = b->next_obj;
      else
        break;
    }
    kqPhysBody* const body = o->body;
    kqLump* up = NULL;  // the object whose child or next word names o
    if (o != object) {
      kqLump* const parent = body->parent_obj;
      if (parent != NULL && body->back_link == &parent->body->first_child_obj)
        up = parent;
      else if (body->back_link != NULL)
        up = reinterpret_cast<kqPhysBody*>(reinterpret_cast<char*>(body->back_link) -
                                           offsetof(kqPhysBody, next_obj))
                 ->lump;
    }
    const int code = kq_DynObject_RemoveFromList(o);
    if (code != 0) return code;
    if (o == object || up == NULL) return 0;
    o = up;
  }
}

int kq_DynObject_Release(kqLump* object, int free_body) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  for (kqLump* child = body->first_child_obj; child != NULL;) {
    kqLump* const next = child->body->next_obj;
    kq_DynObject_DetachChild(child);
    child = next;
  }
  if (body->parent_obj != NULL) {
    kq_DynObject_DetachChild(object);
    kq_DynObject_RemoveFromList(object);
  } else if (body->list != NULL) {
    kq_DynObject_RemoveFromList(object);
  }
  kq_VolumeTrees_RemoveObject(object);  // also when it was in no list
  kq_Springs_DeleteForElement(object);
  ForgetDeferred(object);
  if (object->dyn_element != NULL) kq_DynElement_Detach(object);
  if (free_body) {
    // A body still linked somewhere stays with its lump.
    if (body->list != NULL) return KQ_ERROR_DYN_STILL_IN_LIST;
    if (body->parent_obj != NULL) return KQ_ERROR_DYN_HAS_PARENT;
    // A body the running collision pass still holds is freed by the pass.
    if (!kq_Phys_ReleaseBody(body)) MemFree(body);
  } else {
    body->lump = NULL;
  }
  object->body = NULL;
  return 0;
}

kqLump* kq_DynObject_Free(kqLump* object) {
  const int code = kq_DynObject_Release(object, 1);
  if (code == 0) return object;
  kqgLast_error = static_cast<uint32_t>(code);
  return NULL;
}

kqLump* kq_DynObject_Destroy(kqLump* lump) {
  if (lump == NULL) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  // The step's collision events would outlive the lump.
  kq_CollisionEvents_ForgetObject(lump);
  kq_Bindings_RemoveAllOfObject(lump);
  // An element without a body would outlive the lump.
  if (lump->body == NULL && lump->dyn_element != NULL) kq_DynElement_Detach(lump);
  // Touching pairs on other bodies name the object; they would outlive it.
  if (lump->body != NULL && lump->body->list != NULL)
    kq_TouchingPairs_ForgetObject(lump->body->list->first_body, lump);
  kq_DynObject_RemoveFromList(lump);
  return kq_DynObject_Free(lump);
}

uint32_t kq_DynObject_GetFlags(const kqLump* object) {
  const kqPhysBody* const body = BodyOf(object);
  return body ? body->dyn_flags : 0;
}

int kq_DynObject_SetFlags(kqLump* object, uint32_t flags) {
  if (BodyOf(object) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  ChangeFlags(object, flags);
  return 0;
}

int kq_DynObject_AddFlags(kqLump* object, uint32_t flags) {
  if (BodyOf(object) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  ChangeFlags(object, object->body->dyn_flags | flags);
  return 0;
}

kqDynObjectList* kq_DynObject_GetList(const kqLump* object) {
  const kqPhysBody* const body = BodyOf(object);
  return body ? body->list : NULL;
}

int kq_DynObject_SetNeedsMove(kqLump* object, uint32_t value) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  const int pending = body->asleep != 0;
  if (!pending && value != 0) {
    if (!(body->dyn_flags & KQ_DYN_FLAG_IN_PHYSICS)) {
      kq_DynObject_ResetActions(object, 1);
      kq_Phys_PutBodyToSleep(body);
    }
    body->asleep = 1;
  } else if (!pending) {
    body->asleep = 0;
  } else if (value == 0 && body->placement == 0) {
    CompletePendingMove(object);
  } else {
    body->asleep = static_cast<uint8_t>(value);
  }
  return 0;
}

int kq_DynObject_CompleteMove(kqLump* object) {
  if (BodyOf(object) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  CompletePendingMove(object);
  return 0;
}

void kq_M34_InverseTransformPoint(kqV3* out, const kqV3* point, const kqM34* frame) {
  kqV3 d;
  for (int i = 0; i < 3; i++) d.v[i] = point->v[i] - frame->row[3].v[i];
  for (int k = 0; k < 3; k++) {
    const kqV3* const axis = &frame->row[k];
    out->v[k] = d.v[0] * axis->v[0] + d.v[1] * axis->v[1] + d.v[2] * axis->v[2];
  }
}

// Dynamic objects and object lists.
//
// A dynamic object is a lump whose word 0 holds a dynamics element of the
// dynamic-objects class and whose word 1 holds a kqPhysBody; the body's word
// 0 points back at the lump. Objects live in object lists as top-level
// objects (chained through the body's next_obj, back_link holding the word
// that points at the object) and may hang under a parent object (its
// first_child_obj chain). A body that takes part in the physics (flag
// KQ_DYN_FLAG_IN_PHYSICS) sits in its list's body chain (first_body, linked
// through next and prev) or, under a parent, in the parent body's child
// chain (first_child, parent).
//
// Every change of an object's dynamics flags goes through one routine: a
// non-zero flags word makes the lump's matrix global and drives it from the
// "Global dynamics matrix"; a zero word gives the lump back a matrix
// relative to its parent. Flag changes also join and leave the physics and
// start and stop recording the element for the action replay.
//
// Moves of a body are deferred while the collision pass runs or an octree
// query walks the scene: the move then waits for the next firing of trigger
// type 2.
//
// Functions that answer a code answer 0 or a KQ_ERROR_*; those answering a
// pointer answer NULL with the code in kqgLast_error. A NULL lump, list or
// object is KQ_ERROR_DYN_NOT_DYNAMIC (NULL from the getters, nothing from
// the iterators).
#ifndef KQ_DYNOBJECTS_H
#define KQ_DYNOBJECTS_H

#include <stdint.h>

#include "kq_DynObjectAttributes.h"
#include "kq_PhysTypes.h"
#include "kq_Vector.h"

struct kqLump;
struct kqShape;
struct kqARSessionType;
struct kqTimedProcess;

// Dynamics flags of a body (kqPhysBody.dyn_flags).
enum : uint32_t {
  KQ_DYN_FLAG_ACTION_KINDS = 0x7,          // action kinds handed to the per-step action run
  KQ_DYN_FLAG_IN_PHYSICS = 0x800,          // in the list's body chain or a parent body's
  KQ_DYN_FLAG_COLLISION_EVENTS = 0x1000,   // the object wants collision events
  KQ_DYN_FLAG_ANNOUNCE_MATRIX = 0x4000,    // "Global dynamics matrix" announced after the ticks
  KQ_DYN_FLAG_SYNCHRONISED = 0x8000,       // state synchronised over the network
  KQ_DYN_FLAG_RUN_ACTIONS = 0x10000,       // the action run visits it without an action kind
  KQ_DYN_FLAG_HOST_FRAME_STAMP = 0x20000,  // stamped with the frame time on the session host
  KQ_DYN_FLAG_RECORDED = 0x40000           // the element is recorded for the action replay
};

// The chain of every object list (newest first) and the default list, made
// by kq_DynObjects_Init (list flags 0, active) and freed by
// kq_DynObjects_Shutdown; NULL outside that time.
extern kqDynObjectList* kqgDyn_object_lists;
extern kqDynObjectList* kqgDyn_default_list;
// The MECHANICS slot of the frame timer, freed by kq_DynObjects_Shutdown;
// NULL while no process is registered.
extern kqTimedProcess* kqgMechanics_process;
// Session type of the "MAKE_MATRIX_GLOBAL" replay records that the lump
// matrix switches write; registered by kq_DynObjects_Init, NULL until then.
extern kqARSessionType* kqgAR_make_matrix_global;

// ---- Start and stop -------------------------------------------------------------

// Clears the mechanics hooks; makes the default object list, the MECHANICS
// process and its session type and the "MAKE_MATRIX_GLOBAL" session type;
// installs the contact collector. 0, or KQ_ERROR_NO_MEMORY when the list
// cannot be made or the frame timer has no free slot. A second call makes
// nothing new.
int kq_DynObjects_Init(void);
// Removes every tree of the default list, unlinks and frees the list and
// frees the MECHANICS slot. 0; safe when kq_DynObjects_Init never ran or failed.
int kq_DynObjects_Shutdown(void);

// ---- Object lists ----------------------------------------------------------------

typedef void (*kqDynObjectListFn)(kqDynObjectList* list, void* arg);
typedef void (*kqDynObjectFn)(kqLump* object, void* arg);

// A zeroed list with the list flags (collision parameter 2 defaults to all
// ones, the others to 0), inactive, at the front of the chain of lists.
// NULL with KQ_ERROR_NO_MEMORY.
kqDynObjectList* kq_DynObjectList_Create(uint32_t flags);
// Unlinks the list from the chain of lists and frees it; its objects must
// have left it. NULL is ignored.
void kq_DynObjectList_Free(kqDynObjectList* list);
// Adds a dynamic object in no list as a top-level object at the front of
// the list, sets its flags to the list flags OR flags, and when position or
// offset is given (a missing one counts as zero) writes position - offset as
// the origin of its "Global dynamics matrix". 0; KQ_ERROR_INVALID_PARAMETER
// for a NULL list; KQ_ERROR_DYN_NOT_DYNAMIC without element or body;
// KQ_ERROR_DYN_ALREADY_IN_LIST; KQ_ERROR_DYN_NO_SHAPE for a body without a
// shape or a shape without a form. A refused object stays in no list.
int kq_DynObjectList_AddObject(kqDynObjectList* list, kqLump* object, const kqV3* position,
                               const kqV3* offset, uint32_t flags);
// The first top-level object; NULL for none or a NULL list.
kqLump* kq_DynObjectList_GetFirst(const kqDynObjectList* list);
// The address of the list's first-body word (the chain the collision pass resolves).
kqPhysBody** kq_DynObjectList_GetBodies(kqDynObjectList* list);
// The 17 default collision parameters.
uint32_t* kq_DynObjectList_GetCollisionDefaults(kqDynObjectList* list);
// The address of the first word of the list's collision-cache chain.
kqCollisionCache** kq_DynObjectList_GetCacheChain(kqDynObjectList* list);

// fn (list, arg) for every active list, in chain order.
void kq_DynObjectLists_ForEach(kqDynObjectListFn fn, void* arg);
// For every active list, depth first over its trees (parent before
// children, siblings in chain order): fn (object, arg) when mask is 0 or the
// object's flags share a bit with mask. The next object is read before fn
// runs, so fn may remove or destroy the object it is given (not others).
void kq_DynObjects_ForEachInTrees(kqDynObjectFn fn, void* arg, uint32_t mask);
// fn (object, arg) for every top-level object of every active list, with
// the same freedom for fn.
void kq_DynObjects_ForEachRoot(kqDynObjectFn fn, void* arg);

// ---- Objects ------------------------------------------------------------------------

// Makes the lump a dynamic object of the dynamic-objects class: the given
// body, or a zeroed one with the shape; body->lump = the lump, transform =
// the lump's matrix, "Global dynamics matrix" = the lump's matrix. Answers
// the lump; NULL with KQ_ERROR_DYN_NOT_DYNAMIC (NULL lump),
// KQ_ERROR_DYN_HAS_ELEMENT (word 1 already holds another body; nothing
// changes), KQ_ERROR_NO_MEMORY, or the code of attaching the element (the
// body made here is freed and word 1 put back).
kqLump* kq_DynObject_Create(kqLump* lump, kqShape* shape, kqPhysBody* body);
// Hangs child (in no list and under no parent) at the front of parent's
// children: it takes the parent's medium effects and list, and in a list
// its flags become the list flags OR flags. A child without a parent joint
// gets one (linear kind 3, angular 0), re-anchored at the optional anchors
// (parent's and child's space); a joint the body does not own stays as it
// is. 0; KQ_ERROR_DYN_NOT_DYNAMIC; KQ_ERROR_DYN_ALREADY_IN_LIST or
// KQ_ERROR_DYN_HAS_PARENT for a child already placed; KQ_ERROR_INVALID_
// PARAMETER when parent is the child or lies below it; KQ_ERROR_NO_MEMORY.
int kq_DynObject_AttachChild(kqLump* parent, kqLump* child, const kqV3* parent_anchor,
                             const kqV3* child_anchor, uint32_t flags);
// Takes the object from under its parent (it leaves the physics first, its
// parent joint is freed unless the body does not own it) and, in a list,
// adds it back as a top-level object with its old flags. 0, or
// KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_DetachChild(kqLump* object);
// Takes the object out of the volume trees and drops its actions, then
// (in a list) sets its flags to 0, unlinks it, detaches its children (they
// stay in the list as top-level objects) and unlinks its collision cache.
// 0, KQ_ERROR_DYN_NOT_DYNAMIC, or KQ_ERROR_DYN_NOT_IN_LIST.
int kq_DynObject_RemoveFromList(kqLump* object);
// Removes the object, its descendants and the rest of its sibling chain
// from their list: children before parents, each chain in order. The first
// non-zero code, else 0. Uses no stack per sibling.
int kq_DynObject_RemoveTree(kqLump* object);
// Takes all dynamics off the object: children detached, the object out of
// its parent and list, its springs and its element gone. With free_body the
// body is freed; else it stays allocated with its lump word cleared. Lump
// word 1 becomes NULL, unless freeing the body is refused (body still in a
// list or under a parent), which answers that code and keeps it. 0,
// KQ_ERROR_DYN_NOT_DYNAMIC, KQ_ERROR_DYN_STILL_IN_LIST, KQ_ERROR_DYN_HAS_PARENT.
int kq_DynObject_Release(kqLump* object, int free_body);
// kq_DynObject_Release (object, 1): the object, or NULL when it failed.
kqLump* kq_DynObject_Free(kqLump* object);
// All dynamics off a lump that is being destroyed: the step's collision
// events that name it, its behaviour bindings, its place in its list, its
// body. Answers what kq_DynObject_Free answers;
// a lump without dynamics is left alone.
kqLump* kq_DynObject_Destroy(kqLump* lump);

// The dynamics flags; 0 without a body.
uint32_t kq_DynObject_GetFlags(const kqLump* object);
// The flag change to flags, or to the current flags OR flags. 0, or
// KQ_ERROR_DYN_NOT_DYNAMIC without a body (nothing changes).
int kq_DynObject_SetFlags(kqLump* object, uint32_t flags);
int kq_DynObject_AddFlags(kqLump* object, uint32_t flags);
// The object's list, or NULL.
kqDynObjectList* kq_DynObject_GetList(const kqLump* object);

// The pending-move protocol of the springs. The needs-move byte is the
// body's asleep byte, the held word its placement word. SetNeedsMove with a
// non-zero value asks for a move (a body outside the physics has its
// actions reset and is put to sleep first); with 0 it completes a pending
// move, keeping the byte while the move is deferred. CompleteMove runs a
// pending move of an unheld body now, or defers it to the next firing of
// trigger type 2 while the collision pass runs or an octree query walks
// (one deferred move per object; it finds the body and list again when it
// runs). Both 0, or KQ_ERROR_DYN_NOT_DYNAMIC without a body.
int kq_DynObject_SetNeedsMove(kqLump* object, uint32_t value);
int kq_DynObject_CompleteMove(kqLump* object);

// out = the point in the frame's local space: d = point - row 3, then
// (d.row0, d.row1, d.row2). The rows are taken to be orthonormal; no inverse
// is computed. out may be point.
void kq_M34_InverseTransformPoint(kqV3* out, const kqV3* point, const kqM34* frame);

#endif

// Joints and the joint weakness callbacks.
//
// A body holds up to three joints: its parent joint (to the parent object of
// the object tree), its world joint and one other joint (to any other
// object). Joint access takes the object whose body holds the joint and the
// other object, NULL standing for the world. Joints are zero-filled child
// blocks of their body (kq_PhysJoint_Alloc); weaknesses come from the
// "Physics Weakness Pool" as children of their joint.
//
// The four weakness callbacks are what the physics core calls when the
// weak half of an overloaded joint gives; data names them through the
// callback registry (kq_FindCallback), which dynamics start-up fills.
//
// Functions answering a code answer 0, KQ_ERROR_INVALID_PARAMETER (a NULL
// object or limit, or a joint that does not exist and is not made here),
// KQ_ERROR_DYN_NOT_DYNAMIC (an object or other without a body) or
// KQ_ERROR_NO_MEMORY (a record that cannot be had); on an error nothing
// changes.
#ifndef KQ_DYNJOINTSETC_H
#define KQ_DYNJOINTSETC_H

#include "kq_PhysTypes.h"
#include "kq_Vector.h"

struct kqLump;
struct kqTriggerType;

// What kq_Joint_GetOrCreate answers: the joint's place in the body.
enum {
  KQ_JOINT_PLACE_NONE = 0,
  KQ_JOINT_PLACE_PARENT = 1,
  KQ_JOINT_PLACE_OTHER = 2,
  KQ_JOINT_PLACE_WORLD = 3
};

// ---- Joint access ----------------------------------------------------------------

// The joint between object and other: the world joint for other NULL, the
// parent joint when other is the object's parent, the other joint when
// other's body is the body's other body; else none. Writes it (or NULL) and
// answers non-zero when there is one.
int kq_Joint_FindBetween(kqLump* object, kqPhysJoint** out, kqLump* other);
// KQ_JOINT_PLACE_WORLD with the world joint (made when missing, the world
// reference point then set to the object's position); _PARENT with the
// parent joint when other is the parent (never made here: NULL when the
// body has none); _OTHER with the body's one other joint for any other
// object (made when missing, other's body then recorded as the other body).
// _NONE with NULL when a joint cannot be made (KQ_ERROR_NO_MEMORY) or for a
// NULL object or body (kqgLast_error says which).
int kq_Joint_GetOrCreate(kqLump* object, kqLump* other, kqPhysJoint** out);
// The angular kind of the joint between them; 0 without one.
int kq_Joint_GetAngularKind(kqLump* object, kqLump* other);
// Linear, respectively angular, kind 0 for the joint between them (none:
// nothing). 0.
int kq_Joint_ReleaseLinear(kqLump* object, kqLump* other);
int kq_Joint_ReleaseAngular(kqLump* object, kqLump* other);
// Angular kind 3 on the joint (got or made); with other, the object's local
// space to parent space transform becomes its dynamics matrix x the rigid
// inverse of other's, so that the rotation is held where it now is.
int kq_Joint_FixAngular(kqLump* object, kqLump* other);
// One more angular axis: kind 0 -> 1 (axis 1 = axis), kind 1 -> 2 (axis 2,
// the paired directions from axis 1 x axis 2), kind 2 -> kq_Joint_FixAngular,
// other kinds nothing. The axis is in other's space (world for the world).
int kq_Joint_AddAngularAxis(kqLump* object, kqLump* other, const kqV3* axis);
// Sets the joint's anchors (either may be NULL: it is then taken from the
// object's current pose) and gives the object other's rigid motion; with
// both anchors on a joint of linear kind 3 the object is first moved so that
// they meet. Without other the world reference point takes other's anchor.
int kq_Joint_Reanchor(kqLump* object, kqLump* other, const kqV3* anchor, const kqV3* other_anchor);
// Unlinks the limit from its joint, sets its kind to KQ_LIMIT_REMOVED and
// frees it. A limit that is not in its joint's list is the failed check
// "dynamics Limits" (KQ_ERROR_INVALID_PARAMETER should the report return).
int kq_Joint_RemoveLimit(kqPhysLimit* limit);
// Removes the limits of the joint (got or made) from the head; the first
// non-zero code, else 0.
int kq_Joint_RemoveAllLimits(kqLump* object, kqLump* other);
// Drops the limits of the joint between them: only emptied when the body
// does not own them (KQ_OWNS_NOT_*_LIMITS), else removed and freed. 0.
int kq_Joint_Release(kqLump* object, kqLump* other);
// The angular strength of the joint between them (which must exist, else
// KQ_ERROR_INVALID_PARAMETER) is parked in its saved strength and set to 0,
// respectively a parked strength is put back. A joint without a weakness
// gets one first. Disabling a strength of 0 keeps what is parked.
int kq_Joint_DisableWeakness(kqLump* object, kqLump* other);
int kq_Joint_RestoreWeakness(kqLump* object, kqLump* other);
// The limit stays in its joint's list but makes no row (kind 0). 0.
int kq_Limit_Reset(kqPhysLimit* limit);

// ---- Weakness callbacks ------------------------------------------------------------
// (object, other or NULL, 1 for the angular half else 0, strength); they
// read only the two objects and answer KQ_WEAKNESS_KEEP or _BREAK.

// Frees the rotation now and fixes it again at the next firing of trigger
// type 0 (a one-shot DeferredJointBreak).
int ConstraintTorqueWeaknessCallBack(kqLump* object, kqLump* other, int angular, float strength);
// Frees the rotation but the object's Y axis, suspends the weakness and
// fixes the rotation at the next firing of trigger type 2. Keeps a joint of
// angular kind 1 (it has broken once already).
int ConstraintTorqueWeaknessNoTwistCallBack(kqLump* object, kqLump* other, int angular,
                                            float strength);
// What BreakJoint answers.
int ConstraintForceWeaknessCallBack(kqLump* object, kqLump* other, int angular, float strength);
// Lets go of the world joint: a joint the body does not own is only
// unhooked; an own one loses both kinds and its limits, the object
// intersects the world again and is flagged unbound from its pool.
int BreakJoint(kqLump* object, kqLump* other, int angular, float strength);
// The call-function act the torque callbacks bind (one at a time per
// object): the world joint's rotation is held again where it now is, a ring
// root stops, the weakness is restored. An object without a world joint is
// left alone. Answers 1.
int DeferredJointBreak(void* object, kqTriggerType* trigger);

#endif

// Joints and the joint weakness callbacks.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNJOINTSETC_H
#define KQ_DYNJOINTSETC_H

#include "kq_Vector.h"

struct kqLump;

// Weakness answer for a torque-limited joint: 9 keep, 11 break.
int ConstraintTorqueWeaknessCallBack(void* object, void* other, int angular, float load);
// As above, keeping the twist axis.
int ConstraintTorqueWeaknessNoTwistCallBack(void* object, void* other, int angular, float load);
// Weakness answer for a force-limited joint.
int ConstraintForceWeaknessCallBack(void* object, void* other, int angular, float load);
// Breaks the joint between the two objects.
int BreakJoint(void* object, void* other, int angular, float load);

// Sets the anchors of the object's joint to other (each optional, in the
// object's and the other's space) and gives the object other's motion. 0;
// for now it does nothing.
int kq_Joint_Reanchor(kqLump* object, kqLump* other, const kqV3* anchor, const kqV3* other_anchor);
// Deletes every spring whose first or second object is the object. 0; for
// now it does nothing.
int kq_Springs_DeleteForElement(kqLump* object);
// The per-step spring pass; for now it does nothing.
void kq_Springs_Apply(void);
// 1 when any spring of the object is active, else 0; for now 0 (no spring
// holds a body awake).
int kq_DynObject_HasActiveSpring(kqLump* object);

#endif

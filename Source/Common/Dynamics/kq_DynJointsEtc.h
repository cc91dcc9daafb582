// Joints and the joint weakness callbacks.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNJOINTSETC_H
#define KQ_DYNJOINTSETC_H

// Weakness answer for a torque-limited joint: 9 keep, 11 break.
int ConstraintTorqueWeaknessCallBack(void* object, void* other, int angular, float load);
// As above, keeping the twist axis.
int ConstraintTorqueWeaknessNoTwistCallBack(void* object, void* other, int angular, float load);
// Weakness answer for a force-limited joint.
int ConstraintForceWeaknessCallBack(void* object, void* other, int angular, float load);
// Breaks the joint between the two objects.
int BreakJoint(void* object, void* other, int angular, float load);

#endif

// Transient and continuous actions.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNACTIONS_H
#define KQ_DYNACTIONS_H

#include "kq_Vector.h"

struct kqLump;

// The action pools; 0 or an error.
int kq_Actions_Init(void);
// Destroys the action pools; 0 or an error.
int kq_Actions_Shutdown(void);

// For now each of these does nothing and answers 0 (the velocity (0, 0, 0)).
// Frees the object's transient actions.
int kq_DynObject_ClearTransientActions(kqLump* object);
// Removes every continuous action of the object and forgets its medium links.
int kq_DynObject_ClearContinuousActions(kqLump* object);
// Clears the continuous actions, then queues zero velocity and zero spin
// (for the children too when children is non-zero).
int kq_DynObject_ResetActions(kqLump* object, int children);
// out = the angular velocity, in the space of first, that turns first into
// second within dt seconds.
void AngularVelocityFromMatrices(kqV3* out, const kqM34* first, const kqM34* second, float dt);
// The address of the velocity change of the object's last continuous-action
// run (world frame): its body's action_dv; NULL for an object without a body.
kqV3* kq_DynObject_GetActionLinearVelocity(kqLump* object);

#endif

// The jointed solve and the integration of a body tree.
//
// kq_Phys_SolveHierarchy keeps a root body and its descendants together
// over one step: it builds the tree's joint system once per collision pass
// (its header with the packed matrix, then its rows, in the physics scratch
// area), solves it for the joint impulses that cancel the relative
// velocities at the joints, lets the joints' weakness callbacks break
// overloaded joints, applies the impulses, and moves every body over the
// step: rotation by a torque-free rigid-body integrator with sub-steps,
// translation by Euler's rule, and a projection that puts each body back
// on its joints.
//
// Poses: a body's start pose is dyn_matrix, its trial pose *transform; the
// integration writes only the trial pose. A step of -1 rebuilds the joint
// system without moving anything; a step of 0 builds and solves without
// moving. Unknown joint kinds are physics errors 5 (angular) and 8
// (linear).
#ifndef KQ_PHYSHIERARCHY_H
#define KQ_PHYSHIERARCHY_H

#include "kq_PhysTypes.h"

// Solves and moves the tree of root over step seconds. A step that is not
// finite, a NULL root, or a tree of more than 255 joint rows is a failed
// check and nothing happens.
void kq_Phys_SolveHierarchy(kqPhysBody* root, float step);
// Moves the tree over the step by its joints (see PositionJointedObject),
// then hangs the chain above the last world-jointed body met on it.
void PositionHierarchy(kqPhysBody* root, float step);
// Moves one body by its joint kinds, then its children; *holder becomes
// the last body met that has a world joint. free is 0 when the tree's
// factor-only system keeps angular joints to the solve.
void PositionJointedObject(kqPhysBody* body, float step, kqPhysBody** holder, int free);
// The translation of a body held by its world joint.
void PositionWorldJointedObject(kqPhysBody* body, float step);
// Puts the body's descendants back on their joints after the body moved,
// without integrating.
void PositionChildrenLinear(kqPhysBody* body);
// For a root with KQ_BODY_SEPARATING_RESOLVE: the repeated separating-joint
// solve over the root's n joint rows, with the caller's 255-entry arrays.
void ResolveSeparatingJoints(kqPhysBody* root, kqContactRow** rows, float* impulse, float* speed);
// The joint weakness callbacks over the weak rows (33, 97) among rows
// first .. first + count - 1: each weak half adds its rows' impulses to its
// accumulator; of the halves that pass their step's share of the
// threshold (0.04 x threshold) the one that passed it earliest in the
// impulse is asked (NULL counts as keep). Keep answers 0; break scales
// impulse[0 .. unknowns - 1] by the share that reached the limit, marks
// the tree's system for a rebuild, wakes its root when asleep and a wake
// list is given, and answers 1. Any other answer is a failed check.
// jointUnknowns is not read.
int RunConstraintWeaknessCallBacks(float* impulse, kqContactRow** rows, int unknowns,
                                   int jointUnknowns, int first, int count, kqPhysBody* wake);
// The share t in [0, 1] of this step's impulse v (k components, 1 to 3)
// at which |accumulated - v + t v| first reaches sqrt(limit2).
float WeaknessFraction(const kqV3* accumulated, const kqV3* v, float limit2, int components);
// The body's rotation over the step, from its spin and its angular
// momentum (which is kept in the world); flags KQ_BODY_NOT_TURNING when
// it hardly turns. A spin that is not finite is not integrated.
void IntegrateAngular(kqPhysBody* body, float step);
// The trial position += step x the world velocity.
void IntegrateLinear(kqPhysBody* body, float step);
// One rotation step of h seconds, and one midpoint sub-step.
void RotateStep(kqPhysBody* body, float h);
void RotateSubStep(kqPhysBody* body, float h);
// The rotation about a unit axis with the given cosine and sine (row
// vectors: p' = p R), translation 0.
kqM34 RotationFromAxis(const kqV3* axis, float cosine, float sine);
// The angle in radians, signed about axis, of the turn that takes to onto
// from (unit vectors): the arcsine of (to x from) . axis, beyond a right
// angle when from . to < 0.
float SignedAngleAbout(const kqV3* from, const kqV3* to, const kqV3* axis);
// For the body and its descendants that are not placed: the trial pose is
// the start pose with its rotation orthonormalised.
void OrthonormaliseTree(kqPhysBody* body);
// omega = omega_step for first, its siblings after it and all their
// descendants.
void RestoreOmegaTree(kqPhysBody* first);
// Non-zero when all twelve numbers are equal.
int MatricesEqual(const kqM34* a, const kqM34* b);

#endif

// Rows of a collision round: the carry of the previous round's rows, rows
// against bodies acting as the world, the weakness callbacks of limits, the
// target speeds of contact and joint rows, and friction.
//
// Speeds are right-hand sides in the sign convention of kq_PhysRows.h: the
// speed at which a row's two points must stop closing (contacts), or the
// relative velocity a joint row must cancel. The step is 0.04 s and the
// contact speed tolerance 0.25 m/s.
#ifndef KQ_PHYSFORCE_H
#define KQ_PHYSFORCE_H

#include "kq_PhysTypes.h"

// Appends to the count rows of dst the rows of src that still push, in
// source order, while dst holds fewer than 60: finished rows are dropped,
// core rows (9) whose budget is spent (a bodyB row's feature, a world row's
// pointB[0], at most 1.1920929e-7), and rows of types 32 and 96 that
// oppose a row of dst of the same type and bodies (normalA dot below
// -0.995). Answers the new count. dst and src must differ.
int CarryContactRows(kqContactRow* dst, int count, const kqContactRow* src, int srcCount);
// The same for a round of spin limits: only world rows of type 96 are
// carried, dropped when they oppose (dot below 0) a like row of dst.
int CarrySpinLimitRows(kqContactRow* dst, int count, const kqContactRow* src, int srcCount);
// Turns every contact between bodies where one acts as the world
// (KQ_BODY_ACTS_AS_WORLD) into a one-sided row (type 12) acting on the
// other body, which becomes bodyA (bodies, forms and points swap, the
// direction is turned); B's direction and response become zero. Joint and
// limit rows are left as they are.
void MakeRowsOneSided(kqContactRow* rows, int count);
// Asks the weakness callback of every limit of the joint behind each weak
// row (33, 97) whose impulse (impulse[offset + i]) is above its threshold:
// keep; scale every impulse of the solve (impulse[0 .. offset + count - 1])
// by threshold / impulse; or break (the root's joint system is rebuilt next
// time) and scale. Clears kqgLimit_callbacks_pending and raises it again
// for each limit with a callback met. Answers 1 when it scaled.
int RunLimitWeaknessCallBacks(float* impulse, kqContactRow* rows, int count, int offset);
// The top of the body's parent chain (the body itself without a parent).
kqPhysBody* RootBody(kqPhysBody* body);

// ---- Speeds ------------------------------------------------------------------------

// One contact row's required speed into *speed. A fixed-speed row (13)
// asks for its value. Otherwise the closing speed of the two points (a
// row against the world or one-sided (12) is measured against the world
// and stores A's point velocity in pointB) is taken; a slow one is
// measured again from the motion over the step; then shaped by the row's
// fraction, given its bias (0.25 before the end of the step, 0.083333 from
// it), and cut to the points' speed when the points hardly move (never
// below 0.025). A speed that is not a number becomes 0. Answers 1 while
// the row is still closing, 0 when it has settled.
int ContactRowSpeed(kqContactRow* row, float* speed);
// speed[zeroFrom .. total-1] = 0 (when zeroFrom < total), then the speeds
// of the first count rows (angular rows through AngularRowSpeed); a
// fraction above 10 loses 10 first. A round where some row still closes
// stops the repeat push and answers 0. Otherwise the earliest row (the
// first on ties) of a pair that was the earliest of the previous settled
// round too gets the push, doubled each round up to 2.0, as its speed; a
// new pair starts the push at 0.25 without changing a speed. Answers 1.
// count and zeroFrom within 0..total, total at most 152; no NULL row.
int ComputeContactSpeeds(float* speed, kqContactRow** rows, int total, int count, int zeroFrom);
// The speeds of joint, limit and spin-limit rows: angular rows their
// relative spin, the rows of a linear joint group (feature + 1 rows, cut at
// count) one shared point velocity of A relative to the joint's other body.
void ComputeJointRowSpeeds(float* speed, kqContactRow** rows, int count);

// ---- Friction ----------------------------------------------------------------------

// Friction of every row saved in kqgFriction_rows, in order; then the
// count is 0.
void ApplySavedFriction(void);
// One Coulomb friction impulse of a saved row (its fraction holds the
// normal impulse): rows between bodies through ApplyBodyFriction; against
// the world (or a body acting as it, type 12) with the surface bumps of the
// substance pair, static friction for a body that was asleep at the start
// of the frame, and a resting body's spin about the normal taken away. The
// impulse is at most mu x the normal impulse and never more than stops the
// sliding. Then the body's friction callback, and LimitSpin.
void ApplyContactFriction(kqContactRow* row);
// The friction impulse between two bodies, capped as above; between a
// yielding body and one that is not, only the yielding one takes it.
void ApplyBodyFriction(kqContactRow* row);
// Slows a body that would turn more than 1.57 rad in a step to 0.785 rad
// per step.
void LimitSpin(kqPhysBody* body);

#endif

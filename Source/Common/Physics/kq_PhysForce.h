// Rows of a collision round: the carry of the previous round's rows, rows
// against bodies acting as the world, and the weakness callbacks of limits.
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

#endif

// Applying solved impulses to the bodies.
//
// A row's impulse x changes its bodies' velocities as kq_PhysRows.h says:
// A's body-frame velocity by x (1/mA) normalA and its spin by x responseA,
// B's by the negatives (responses as the system assembly stored them). A
// body joined to a partner by a paired joint passes the pair's share on:
// it gains partnerResponse[3] x x along its paired direction, the partner
// loses as much along its own and turns by x partnerResponse[0..2], so the
// pair's constraint velocities stay as the assembly assumed. Whenever a
// body-frame velocity changes here, the world velocity is taken again from
// it through the start pose. Between a yielding body (KQ_BODY2_YIELDING)
// and one that is not, linear rows move only the yielding one; one-sided
// rows (12) never move bodyB.
#ifndef KQ_PHYSIMPULSE_H
#define KQ_PHYSIMPULSE_H

#include "kq_PhysTypes.h"

// The contact rows of one solve (at most 60), in order. A row whose impulse
// is 0 or not finite, or that is finished already, is flagged finished and
// applies nothing. Contact rows that took an impulse are saved for friction
// (fraction = impulse) while the friction buffer has room, and offered to
// the touching pairs (the first row always; a later one when the previous
// offer answered 1 or its bodies differ from the row before it).
void ApplyContactImpulses(kqContactRow* rows, const float* impulse, int count);
// One row's impulse; stamps the bodies for the round first.
void ApplyContactImpulse(kqContactRow* row, float impulse);
// Joint rows group by group (at most 255 rows).
void ApplyJointImpulses(kqContactRow** rows, const float* impulse, int count);
// One joint group: the rows from first on, end to end (first's feature + 1
// of them, at most 3). Answers the group's size.
int ApplyJointGroupImpulses(kqContactRow* first, const float* impulse);
// Rows 0..last of a group on a paired body; normal, response and
// partnerResponse point into the first row and advance one row per
// impulse; sign +1 for A's side, -1 for B's. Adds |x| of each row to
// *magnitudeSum.
void ApplyPairRowImpulses(kqPhysBody* body, const float* normal, const float* response,
                          const float* partnerResponse, const float* impulse, int last,
                          float* magnitudeSum, float sign);
// The partner's share of an angular impulse x on body.
void ApplyPairAngularImpulse(kqPhysBody* body, const float* partnerResponse, float impulse);
// Solves the paired joint of every body of the subtree (body first, then
// its descendants in order) whose parent is paired too.
void SolveChainedPairedJoints(kqPhysBody* body);

#endif

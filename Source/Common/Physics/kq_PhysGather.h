// The contact gathering of one round of the collision pass: the world and
// body contacts of a root body's ring, which grows the ring with every body
// found touching it, and the proximity rows of bodies with a proximity
// radius. At most KQ_PHYS_ROW_BUFFER_ROWS (60) rows are ever held.
#ifndef KQ_PHYSGATHER_H
#define KQ_PHYSGATHER_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// Body contacts are gathered only while fewer than this many rows are held.
enum { KQ_PHYS_OBJECT_ROWS_LIMIT = 56 };

// The contacts of the ring of root (world, bodies, then the ring's limit
// rows) into rows from 0; *first_body is the list's x-sorted chain.
// Answers the count.
int GatherRingContacts(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                       const kqContactCollector* collector);

// Joins to the ring of root every awake body that lay within the collision
// margin of a body of the ring at the start of the step, and so on through
// the bodies joined: the touching group is solved together from the first
// round, even where the trial poses of a body and its support have moved
// apart. Sleepers, placed bodies and bodies acting as the world are left
// to the contact rows.
void JoinTouchingGroup(kqPhysBody** first_body, kqPhysBody* root,
                       const kqContactCollector* collector);

// The world contacts of the body and of its children below its world cut,
// from rows[count]; answers the new count. A count outside 0 to 60 is a
// failed check that adds nothing.
int GatherWorldContacts(kqPhysBody* body, kqContactRow* rows, int count,
                        const kqContactCollector* collector);

// The body contacts of a (inside its own tree, then against its candidates
// of the chain from first_body), joining every body whose rows are kept into
// a's ring; answers the new count. Nothing at 56 rows or more.
int GatherObjectContacts(kqPhysBody* a, int count, kqPhysBody* first_body, kqContactRow* rows,
                         const kqContactCollector* collector);

// Proximity rows (type 5) of a against the candidates from candidates on
// (through pending_next, up to the first child body), at most up to 60
// rows; answers the new count.
int AddProximityRows(kqPhysBody* a, kqPhysBody* candidates, kqContactRow* rows, int count,
                     const kqContactCollector* collector);

// The island counter seen by the friction rounds and the rounds counted
// since it last changed; the pass clears the island for every root, which
// starts the count again.
extern int32_t kqgPhys_friction_island;
extern int32_t kqgPhys_friction_round;

// Friction rows (type 9) for the contacts of the previous round's solved
// rows, after rows[0..count) (their right-hand sides into rhs), at most up to
// 60 rows; only in the first kqgPhys_friction_rounds rounds of a root, so
// none while that setting is 0. Answers the new count.
int AddFrictionRows(kqContactRow* rows, int count, float* rhs, const kqContactRow* previous_rows,
                    int previous_count);

// Holds the friction rows (type 9) of the solved rows[0..count) to their
// budgets: impulses are solution[first + i], the joint unknowns before them.
// Every budget is reduced by its row's impulse; when some impulse exceeds its
// budget, the smallest ratio budget / impulse scales every row and joint
// impulse, each budget gets (1 - ratio) x its impulse back, the winner's
// budget becomes 0, and the answer is 1. Rows whose impulse is not positive
// take no part. Answers 0 otherwise.
int ClampFrictionBudgets(kqContactRow** rows, int count, int first, float* solution);

#endif

// Collision events: the contact collector of the collision pass and the
// delivery of a step's events.
//
// Entry points only for now: the collector keeps nothing and answers 0, the
// delivery does nothing.
#ifndef KQ_DYNCOLLISIONEVENTS_H
#define KQ_DYNCOLLISIONEVENTS_H

struct kqContactRow;

// The contact collector: the round's rows in object terms. The answer is
// not read by the collision pass.
int CollectCollisionEvents(kqContactRow** rows, int count);
// Delivers and empties the step's event list.
void ProcessCollisionEvents(void);

#endif

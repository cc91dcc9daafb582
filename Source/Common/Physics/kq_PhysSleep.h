// Rest and sleep of bodies, waking, and bodies that start physics during a
// collision pass.
//
// For now: kq_Phys_WakeBody only clears the body's asleep byte,
// kq_Phys_PutBodyToSleep only marks the body and its child bodies asleep
// (rest state 0) and fires trigger type 19 for its object, and
// kq_Phys_AddBody does nothing; the two placement probes of a body against
// a list find no contact.
#ifndef KQ_PHYSSLEEP_H
#define KQ_PHYSSLEEP_H

#include "kq_PhysTypes.h"

// Brings the body and its hierarchy up to date for the frame; first_body is
// the first body of its list's chain.
void kq_Phys_WakeBody(kqPhysBody* body, kqPhysBody* first_body);
// Marks the body and its child bodies as needing a move (asleep), clears
// their rest state and fires trigger type 19 for the body's object.
void kq_Phys_PutBodyToSleep(kqPhysBody* body);
// Starts physics for a root body during the collision pass; first_body is
// the address of its list's first-body word.
void kq_Phys_AddBody(kqPhysBody* root, kqPhysBody** first_body);

// 1 when the body at its tentative transform touches another network-
// synchronised body of the chain (the address of a list's first-body word)
// held at its committed transform; with no contact 0, and the body's
// dynamics matrix takes the tentative transform.
int kq_Body_IntersectsBodyList(kqPhysBody* body, kqPhysBody** first_body);
// 1 when the body touches another body of the chain at its new transform;
// then the body's dynamics matrix takes the tentative transform. Else 0.
int kq_Body_IntersectsBodyListAtNewTransform(kqPhysBody* body, kqPhysBody** first_body);

#endif

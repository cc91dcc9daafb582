// Collision events: the contact collector of the collision pass and the
// delivery of a step's events.
//
// The collector turns the rows of each solved round into events, one per
// pair of objects and contact direction, in the step's event list
// (kqgCollision_events, KQ_COLLISION_EVENT_MAX records, and
// kqgCollision_event_count). Rows come in object terms: bodyA and bodyB
// hold the objects (lumps, B NULL for the world), the points are relative to
// each body's origin and B's direction is negated. A row joins the first
// event of the same two objects whose direction agrees within a cosine of
// 0.985, the same way round or crosswise; an event keeps up to 10 points
// (no two nearer than 0.05) and counts every impulse. A full list drops the
// rows that would open a new event.
//
// The delivery, once per mechanics step, turns the impulse-weighted sums
// into mean points, hands the list to the events hook, calls the substance
// pairs' callbacks per point and fires trigger type 17 for both objects,
// then empties the list. Events hold object pointers until then: an object
// destroyed in between is dropped from them first.
#ifndef KQ_DYNCOLLISIONEVENTS_H
#define KQ_DYNCOLLISIONEVENTS_H

#include "kq_PhysRows.h"

struct kqLump;
struct kqContactRow;

// 1 for joint and limit rows (type bit 0x20), which are no contacts; else 0.
inline int kq_ContactRow_IsConstraint(const kqContactRow* row) { return kq_Row_IsConstraint(row); }

// The contact collector: count rows in object terms. Calls the contact hook
// first and answers its result (0 without a hook); NULL rows, a count of 0
// or less, or no event list collect nothing. Rows are skipped unless one of
// their objects has dynamics flag 0x1000, and when an object has no body.
// World events have a zero B point and normal and no B forms.
int CollectCollisionEvents(kqContactRow** rows, int count);
// Delivers and empties the step's event list; with no events no hook is called.
void ProcessCollisionEvents(void);
// Drops every pending event that names the object (on either side); while
// the list is being delivered, those events are skipped instead. NULL does
// nothing.
void kq_CollisionEvents_ForgetObject(const kqLump* object);

#endif

// The collision pass of a body chain: one mechanics step of every body of
// an object list, resolved root body by root body in rounds.
//
// A pass prepares every body for the frame (moving the awake ones to their
// trial poses), sorts the chain along x, pre-solves the spin limits, then
// takes every awake root that is in no ring yet, joins to its ring the awake
// bodies touching it at the start of the step, and resolves the ring (which
// the contacts grow further) in rounds of at most 60 rows: gather, carry the
// previous round's rows, add the ring's joint rows, solve, run the weakness
// and crush callbacks, hand the contact rows to the collector, apply the
// impulses, clamp a gain of energy and move the ring again. A ring is done
// after a quiet round or 50 rounds. The pass ends with the saved friction,
// the rest test, sleep and the reset of the scratch area.
//
// Callbacks run inside the pass (kq_Phys_IsInCollisionPass answers 1) and
// must not start another pass; one that does gets nothing done. A body that
// leaves the physics while the pass runs is only marked: the pass skips it
// and drops its rows, and unlinks it (and frees it when its object asked for
// that) once the rounds are over.
#ifndef KQ_PHYSPASS_H
#define KQ_PHYSPASS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// Rounds of one root body at most.
enum { KQ_PHYS_MAX_ROUNDS = 50 };

// kqPhysBody.leaving.
enum : uint8_t { KQ_BODY_LEAVING = 1, KQ_BODY_LEAVING_FREE = 2 };

// Resolves the collisions of the body chain whose first body *first_body
// holds, handing each round's contact rows to collector (NULL, or a NULL
// contact function: none). A NULL word or an empty chain runs the empty
// pass: the scratch area attached, reset and detached, no round. Called
// while a pass runs it does nothing. A body of mass 0, negative or not
// finite is physics error 13.
void DoCollisions(kqPhysBody** first_body, const kqContactCollector* collector);

// One round of the ring of root; rows is filled, previous_rows holds the
// previous round's previous_count rows. Answers 0 when the round had no
// rows, the number of rows used when nothing changed, and minus that number
// when a joint broke, a callback changed something, the solve is to be
// retried or a re-integrated body reported a change.
int DoCollisionRound(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                     kqContactRow* previous_rows, int previous_count,
                     const kqContactCollector* collector);

// Multiplies the velocity, body_velocity and omega of the body and of all
// its descendants by factor, stamping each as changed in the round.
void ScaleBodyVelocities(kqPhysBody* body, float factor);

// After a solve that found dependent rows (bits of failed, joint unknowns
// first, then the contact unknowns of rows[joint_count ...]): the weakness
// callbacks of the failed joint rows' joints (their tree rebuilt), the crush
// callbacks of both bodies of the failed contact rows (an answer other than
// KQ_COLLISION_NO_CHANGE is a change; when both answer it and one body is
// yielding, that one stops colliding). Answers 1 to retry the round (the
// merged rows restored and every contact row's bodies stamped), else 0.
int ResolveUnsolvableRows(kqContactRow** rows, int contact_count, int joint_count,
                          uint32_t* failed);

// The crush callbacks of the ring of root, each told the squeeze and the
// load per unit mass of the solved contact rows[0 .. count) that touch its
// tree. At the first answer other than KQ_COLLISION_NO_CHANGE every row's
// bodies are stamped and the answer is 1; else 0.
int RunCrushCallbacks(kqPhysBody* root, const float* impulses, kqContactRow** rows, int count);

// What RowsToObjectTerms changes in a row, kept to put it back exactly.
struct kqRowBodyTerms {
  kqPhysBody* bodyA;
  kqPhysBody* bodyB;
  kqV3 pointA;
  kqV3 pointB;
  kqV3 normalB;
};

// For the contact collector: every row's bodies become their objects, its
// points are taken from the centres of mass to the objects' origins and its
// second normal is negated (world rows keep their second side). saved
// receives what changed, count entries.
void RowsToObjectTerms(int count, kqContactRow** rows, kqRowBodyTerms* saved);
// Puts back exactly what RowsToObjectTerms changed.
void RowsToBodyTerms(int count, kqContactRow** rows, const kqRowBodyTerms* saved);

// After the last round of a ring that was still not quiet: its contacts are
// gathered once more into rows; a body touching the world that way gets its
// world-intersection byte set, and of two bodies the lighter (the first on
// equal masses) is made overlap-only for the next pass (unless the first
// already is).
void FlagUnresolvedContacts(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                            const kqContactCollector* collector);

// A root body leaving the physics while a pass runs over its chain: marked
// (with its descendants) and answered 1; the caller then leaves its links
// alone and the pass unlinks it after the rounds. 0 otherwise (no pass, not
// a root of the pass's chain, NULL).
int kq_Phys_LeaveBody(kqPhysBody* body);
// A body marked as leaving whose object lets go of it: the pass frees it
// when it unlinks it (the caller must not) and answers 1. Its pose is kept
// in a block of its own, as the object's matrix may go. 0 for a body not
// marked.
int kq_Phys_ReleaseBody(kqPhysBody* body);
// A body marked as leaving that joins the physics again: no longer marked,
// and out of the pass's chain and ring so that it can be linked anew.
// Answers 1 when it was marked.
int kq_Phys_RejoinBody(kqPhysBody* body);

#endif

// Rings, islands and the pair search of the collision pass: the round
// stamps of changed bodies, the joining of touching bodies' rings, the body
// boxes and reaches, the candidate lists of the x-sorted body list, and the
// spin-limit rows.
//
// A ring is a circular list through ring_next (a body alone points to
// itself); every body of a ring of more than one carries the same non-zero
// island. Candidate lists are linked through pending_next.
#ifndef KQ_PHYSRINGS_H
#define KQ_PHYSRINGS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// The spin limit, rad/s: one eighth of a turn per 0.04 s step.
constexpr float kqgPhys_spin_limit = 19.6349540849f;

// changed_round = the pass round and checked_round = 0 for the body and its
// ancestors, stopping at the first ancestor already stamped in this round.
void StampBodyChanged(kqPhysBody* body);

// island for the body and, recursively, its children that have a parent joint.
void SetIsland(kqPhysBody* body, uint16_t island);

// Joins the rings of the tops of the jointed chains of a and b, handing out
// an island when neither has one, and calls the collector's ring-join
// function with the two tops. A NULL side does nothing.
void JoinRings(kqPhysBody* a, kqPhysBody* b, const kqContactCollector* collector);

// box = the shape's bounds at the start and trial poses, widened by the
// margin; swept_box = box, grown by every child's swept box; the tree box
// of root with KQ_BODY_USE_TREE_BOX. With parent_box the swept box is joined
// into it; without (a root) the reaches of the pass grow. A body whose box is
// not finite grows no reach and no parent box.
void ComputeBodyBoxes(kqPhysBody* body, kqPhysBody* root, kqBBox* parent_box);

// 1 when the box holds only finite numbers.
int kq_Phys_BoxIsFinite(const kqBBox* box);

// 1 when neither body's group meets the other's ignore and neither has
// KQ_BODY_NO_BODY_COLLISION; 0 for NULL.
int kq_Phys_MayCollide(const kqPhysBody* a, const kqPhysBody* b);

// The bodies a must be tested against, linked through pending_next from
// *head (NULL: none); answers the last one. With a start body that has a
// parent: the siblings from start on that are a or whose swept box
// overlaps a's. Otherwise the roots near a in the x-sorted list whose round
// stamps call for a test and whose swept boxes overlap a's; then, for every
// body taken that has children, the candidates among its children. Bodies
// whose boxes are not finite are never taken.
kqPhysBody* FindCandidates(kqPhysBody* a, kqPhysBody* start, kqPhysBody** head);

// ---- The sorted copy ------------------------------------------------------------------------
// While a pass runs, the chain sorted last is mirrored in a compact array
// (each root's start x and swept box, in chain order) so that FindCandidates
// walks contiguous memory instead of the bodies. SortBodyListByX rebuilds it
// (every pass sorts its chain before its first search), ResortBodyByX moves
// the body's entry or links a body new to the chain in, ComputeBodyBoxes of
// a root refreshes the root's entry; anything else that links bodies into or
// out of the chain, or moves a start pose without boxing the body again,
// must forget it. FindCandidates checks the entries it relies on most and
// falls back to the chain when they disagree. Out of memory the copy is
// forgotten.
//
// Once a build has served a few searches, one sweep over the copy lists
// every root's overlapping neighbours (each pair tested once); later
// searches read their root's list, in the chain walk's order, instead of
// testing the whole x window. A root boxed again differently afterwards
// sends the searches it could touch back to the window; entries shifted by
// a re-sort, many such roots or other reaches drop the lists until the next
// build. The candidates are the chain walk's either way.

// Rebuilds the copy from the chain at first (forgotten outside a pass).
void kq_Phys_SortedCopy_Build(kqPhysBody* first);

// Asks the memory for the chain links, start x and swept boxes of the
// bodies of the last build, in its order: a chain sorted again is mostly in
// the order it had, and walking it cold waits on one body after another.
// Only a hint: it reads no body and changes nothing.
void kq_Phys_SortedCopy_PrefetchLast(void);

// The body has just been moved or linked into the mirrored chain: its
// entry follows it (a body of another chain leaves the copy alone).
void kq_Phys_SortedCopy_Moved(kqPhysBody* body);

// Drops the copy: FindCandidates walks the chain until the next build.
void kq_Phys_SortedCopy_Forget(void);

// 1 when the copy holds the chain from first exactly (entries, order,
// start x and boxes); for checks.
int kq_Phys_SortedCopy_Matches(const kqPhysBody* first);

// 1 while the copy's neighbour lists are in step and searches may read them;
// for checks.
int kq_Phys_SortedCopy_HasLists(void);

// The spin-limit rows of the body and, recursively, its children from
// rows[count] (at most 60 in all), their right-hand sides in rhs[count...];
// answers the new count. A body spinning with KQ_BODY_SPIN_TIME_SCALED is
// slowed by time scaling instead, which clears *previous_count when given.
int AddSpinLimitRows(kqPhysBody* body, kqContactRow* rows, int count, float* rhs,
                     int* previous_count);

// Before the rounds of a pass: for every body of the chain from first_body,
// up to five times, its spin-limit rows (after those kept so far) are solved
// together with the joint rows of its ring, the impulses applied and the ring
// re-integrated; rows keeps the spin-limit rows whose impulse was positive.
// A solve takes at most 152 unknowns: the spin rows beyond 152 minus the
// ring's joint rows wait for the next time. Without the solver's work areas
// nothing is solved; NULL rows are a failed check.
void SolveSpinLimits(kqPhysBody* first_body, kqContactRow* rows);

#endif

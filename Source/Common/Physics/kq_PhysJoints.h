// Joint rows of jointed trees and paired joints.
//
// Before the jointed solve of a tree, CountTreeJointRows sets every body's
// row owner (merge_root) and pair pointer and counts the rows, and
// AddTreeJointRows writes them as constraint rows (kq_PhysRows.h sign
// convention), one group of 1 to 3 rows per joint part: linear kind L
// gives L rows, angular kind A gives A rows (kind 4, the hinge with a
// point, gives none: it is solved as a paired joint). Out-of-range kinds
// give no rows and count none. After the solve UpdateMergedChildVelocities
// hands each merged child its parent's rigid motion.
//
// A pair joins a child and its row owner through the child's parent joint
// of kind 0x402: the anchors stay on the paired direction (one linear
// constraint) and the child's linear axes 1 and 2, taken as angular axes,
// keep their directions relative to the partner (two angular ones). The
// pair record lies in the physics scratch area; kqPhysBody.pair is NULL,
// KQ_PAIR_REQUESTED (counted, not yet made: treated as unpaired) or the
// body's half.
#ifndef KQ_PHYSJOINTS_H
#define KQ_PHYSJOINTS_H

#include "kq_PhysTypes.h"

// Rows a joint part gives: linear kinds 0..3 give that many, angular kinds
// 0..3 that many, angular kind 4 and every other kind none.
int kq_Joint_LinearRowCount(uint16_t kind);
int kq_Joint_AngularRowCount(uint16_t kind);

// Rows the subtree of body will produce. Sets each body's row owner (owner
// for body; body itself, or its owner when body is merged, for its
// children) and clears its pair pointer. The first child with a 0x402
// parent joint of an unpaired owner requests a pair (both pointers become
// KQ_PAIR_REQUESTED); any further 0x402 joint of a paired body is rewritten
// to 0x203 for good. A NULL body counts 0.
int CountTreeJointRows(kqPhysBody* body, kqPhysBody* owner);
// Writes the subtree's joint rows from rows on, in the order counted, and
// answers how many. Clears the accumulators of every weakness met and sets
// *state to KQ_JOINT_SYSTEM_WEAK when there is one (else leaves it). Makes
// the requested pairs. rows must hold the count CountTreeJointRows gave.
int AddTreeJointRows(kqPhysBody* body, kqContactRow* rows, int32_t* state);
// The rows of one parent or other joint of A to B (B non-NULL); answers how
// many. Rows are 33/97 when the weakness half's threshold is above 0.
int AddJointRows(kqPhysJoint* joint, kqContactRow* rows, kqPhysBody* A, kqPhysBody* B);
// One linear joint row of type 32 along direction (B's frame). pointB is
// B's own anchor when B is A's parent, else A's anchor carried into B.
void FillJointRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, const kqPhysJoint* joint,
                  const kqV3* direction);
// The same with pointB always A's anchor carried into B; the type is left.
void FillJointAxisRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, const kqPhysJoint* joint,
                      const kqV3* direction);

// Takes a pair record from the scratch area: the child gets half 0, its row
// owner half 1. A full area is physics error 6; the pointers then become
// NULL (no pair).
void AllocJointPair(kqPhysBody* child);
// Relative poses of the pair from the start poses; both halves become 1.
void InitJointPair(kqPhysBody* child);
// Cancels the pair's three constraint velocities with one pair impulse on
// both bodies; recompute != 0 first rebuilds the inverse effective mass
// (a singular one is stored as zero, and the pair then applies nothing).
// body may be either member. Nothing for a body without a pair.
void SolvePairedJoint(kqPhysBody* body, int recompute);
// For every merged child in the subtree: the rigid motion of its parent.
void UpdateMergedChildVelocities(kqPhysBody* body);
// Stamps body and its not-yet-stamped ancestors with the round counter,
// then clears the second stamp word of the highest one stamped.
void StampAncestors(kqPhysBody* body);

// The vectors of a pair, seen from one member (for the system assembly).
struct kqPairGeometry {
  kqPhysBody* child;          // holds the pair's parent joint
  kqPhysBody* partner;        // the child's row owner
  const kqJointPairHalf* cp;  // the child's half: the inverse effective mass
  kqV3 rC, rP;                // anchors from each centre of mass, own frames
  kqV3 nC, nP;                // the paired direction in each frame
  kqV3 a1, a2;                // the child's linear axes as angular axes
  kqV3 a1P, a2P;              // the same in the partner's frame
};
// Fills g for the pair body belongs to; 0 when it has none usable.
int kq_JointPair_Geometry(const kqPhysBody* body, kqPairGeometry* g);

#endif

// Constraint system assembly: the packed matrix A = J M^-1 J^T of a solve,
// the gathering of a ring's joint blocks, and the re-expression of rows
// on merged children onto the bodies that carry them.
//
// Entry (i, j <= i) is the change of row j's velocity (kq_PhysRows.h sign
// convention) per unit impulse of row i, counting the bodies the impulse
// moves: row i's bodies, and the partners of paired bodies through the
// pair's reaction. A one-sided row (type 12) moves only its bodyA. In a
// linear row between a yielding body (KQ_BODY2_YIELDING) and one that is
// not, only the yielding one moves.
#ifndef KQ_PHYSASSEMBLY_H
#define KQ_PHYSASSEMBLY_H

#include "kq_PhysTypes.h"

// Writes rows first..n-1 of the packed matrix whose row 0 would start at
// base: element (i, j) at base[i(i+1)/2 + j]. Stores in each of those rows
// its bodies' angular responses and its partners' responses (three angular
// components, then the pair impulse on the row's own body per unit
// impulse). rowLength and unused are not read. n at most 255 (the joint rows of the
// largest tree; a solve has at most 152), first in
// 0..n, and no NULL row; otherwise a failed check and nothing is written.
void kq_BuildConstraintSystem(float* base, int rowLength, kqContactRow** rows, int n, int first,
                              int unused);

// Appends, for each body of the ring (from ring along the ring links, up to
// a NULL link) that has a joint system, the system to blocks and pointers
// to its joint rows to rows; stops before 128 rows would be exceeded or at
// 50 blocks. Writes the block count and answers the row count m.
int GatherJointBlocks(kqContactRow** rows, kqPhysBody* ring, kqJointSystem** blocks,
                      int* blockCount);

// The copy MapRowsToMergeTargets keeps of the rows it changes (NULL when
// none is kept), with the number of rows it holds.
extern kqContactRow* kqgMerged_rows_saved;
extern int kqgMerged_rows_saved_count;

// While merged children are present: saves the rows on the temporary
// stack, then moves each merged side (bodyA or bodyB with KQ_BODY_MERGED
// and a row owner) onto its row owner, point and direction carried through
// both start poses. Without a stack copy nothing is mapped.
void MapRowsToMergeTargets(kqContactRow** rows, int count);
// When a saved copy exists: copies back, into every row not finished, the
// fields fraction to normalA and pointB, normalB (at most the rows saved),
// then frees the copy. Nothing without a copy.
void RestoreMergedRows(kqContactRow** rows, int count);

#endif

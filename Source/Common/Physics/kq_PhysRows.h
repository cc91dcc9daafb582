// Target speeds of constraint rows.
//
// Sign convention of a row (kqContactRow, kq_PhysTypes.h): its velocity is
//   v_row = nA . (vA + wA x pA) - nB . (vB + wB x pB)   (linear rows)
//   v_row = nA . wA - nB . wB                           (angular rows)
// with B's terms absent for the world and for one-sided rows, each body's
// velocities in its own frame. A positive impulse x changes A's velocity by
// x (1/mA) nA and its spin by x responseA, B's by the negatives. The solve's
// right-hand side b of a row is the increase of v_row the row asks for.
#ifndef KQ_PHYSROWS_H
#define KQ_PHYSROWS_H

#include "kq_PhysTypes.h"

// The step the target speeds are measured against, in seconds.
#define KQ_PHYS_STEP_SECONDS 0.04f

// Non-zero for rows of the angular kinds, and for joint or limit rows.
inline int kq_Row_IsAngular(const kqContactRow* row) {
  return (row->type & KQ_ROW_BIT_ANGULAR) != 0;
}
inline int kq_Row_IsConstraint(const kqContactRow* row) {
  return (row->type & KQ_ROW_BIT_CONSTRAINT) != 0;
}

// The speed an angular row asks for: the relative spin along the row, damped
// by how early in the step the row applies, plus the speed that closes an
// angular limit's excess (value, negative beyond the limit) within one step.
// Writes *speed; answers 1.
int AngularRowSpeed(const kqContactRow* row, float* speed);

#endif

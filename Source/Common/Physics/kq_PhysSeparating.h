// The separating-joint solve.
//
// For a tree whose joints are re-solved for separation: for each joint
// between a body A and its parent B where A has children of its own, the
// group's linear impulse is summed over the calls; where that load is
// large (above 0.4 x A's mass) and the lever from A's child joint to its
// parent joint lies (nearly) along it, an angular row (type 96) slows A's
// turn against B to the rate that lines the lever up with the load within
// one step. The joint rows are then solved again (speed 0) together with
// the added rows and the rows of the previous call that took an impulse,
// and the impulses are applied.
#ifndef KQ_PHYSSEPARATING_H
#define KQ_PHYSSEPARATING_H

#include "kq_PhysTypes.h"

// rows, impulse and speed: the caller's arrays (255 entries), rows 0..n-1
// the joint rows, n.. the added ones; impulse holds the last solve's.
// dst receives this call's rows (60), src holds the previous call's
// (prevCount). accumulated: one kqV3 per joint row index (255), cleared
// before the first call. Rows are added while the total stays below
// maxRows (at most 60). Answers the rows now in dst, 0 when none was
// added (then nothing is solved or applied).
int SolveSeparatingJoints(kqPhysBody* root, kqContactRow** rows, int n, int maxRows, float* impulse,
                          float* speed, int prevCount, kqContactRow* dst, const kqContactRow* src,
                          kqV3* accumulated);

#endif

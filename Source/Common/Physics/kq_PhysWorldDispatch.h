// Body against the world: the entry of a collision round that finds where a
// body's collision forms meet the world faces cached for it while the body
// moves from its start pose (dyn_matrix) to its trial pose (*transform),
// and the height cut-off prepared before it.
//
// The faces are those of the body's collision cache window. Rows go to the
// caller's buffer behind the rows it holds, through the world contact list
// of kq_PhysWorldColl.h (at most 4, sorted by fraction); the answer is the
// number of them that belong together (the leading run), the others stay
// in the buffer uncounted. Main thread only; not re-entrant.
#ifndef KQ_PHYSWORLDDISPATCH_H
#define KQ_PHYSWORLDDISPATCH_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// The most rows a caller may hold before asking: rows count to count + 3
// must lie within its 60-row buffer.
enum { KQ_WORLD_MAX_HELD_BEFORE = 56 };

// Appends the body's world contacts after rows[count] and answers how many
// of them to count: 0 for a NULL body or rows, count outside 0 to 56, no
// cache, window or faces, no shape or forms, poses or centre of mass that
// are not finite, a work block that cannot be had (nothing written in all
// these cases), and a body wholly above a height cut-off with every face
// below. Rewrites world_intersect (1 when the first row is a start-pose
// overlap); with rows held, omega becomes omega_step.
int32_t kq_Phys_CollideBodyWithWorld(kqPhysBody* body, kqContactRow* rows, int32_t count);

// Sets the height threshold and all-faces-below of kqgWorld_collision for
// the body: off (threshold 0, all-faces-below 0) unless the body has
// KQ_BODY_ROOT_SWEPT_CACHE and a height margin that is not 0; else
// threshold = swept_box.min.y + margin, and each cached face whose three
// corners lie below threshold - 0.01 gets face flag 0x2000 (the others lose
// it and clear all-faces-below). NULL is ignored (off).
void kq_Phys_PrepareWorldHeightCutoff(kqPhysBody* body);

#endif

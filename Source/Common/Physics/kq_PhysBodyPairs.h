// Body against body: the collision of two bodies for one round of the
// collision pass, through two constant tables of form-pair routines.
//
// kq_Phys_CollideBodies prepares the points of every form of each body in
// the other body's frame (start and end pose), then hands each pair of
// forms to the routine the two form types choose: the intersection table
// (start-pose overlap) when either body has KQ_BODY_OVERLAP_ONLY, else or
// when no overlap is found the collision table (contacts met during the
// step). All rows of one body pair share one contact list of at most 4
// rows (kq_PhysObjectColl.h) behind the rows the caller holds. Main thread
// only; not re-entrant (one state record, kqgObject_collision).
#ifndef KQ_PHYSBODYPAIRS_H
#define KQ_PHYSBODYPAIRS_H

#include <stdint.h>

#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

// A point of one body's form in the other body's frame: at the start pose
// (both start poses), then at the end pose (both end poses). 24 bytes.
struct kqPreparedPoint {
  kqV3 start;
  kqV3 end;
};
static_assert(sizeof(kqPreparedPoint) == 24, "prepared points are 24 bytes apart");

// The most rows a caller may hold for the pair to run (the buffer holds
// KQ_PHYS_ROW_BUFFER_ROWS, a pair adds at most 4).
enum { KQ_PAIR_MAX_HELD = 56, KQ_PAIR_MAX_ROWS = 4 };

// The contacts of body1 and body2 appended from rows[held]; answers how
// many of them the caller keeps (0 to 4; rows behind them are scratch).
// The lighter side (larger inverse mass) is side A. 0 with nothing written
// for NULL bodies or rows, body1 = body2, held outside 0 to 56, a body
// without a shape, or no scratch block. In intersection mode a pair found
// overlapping sets KQ_BODY_OVERLAP_FOUND on both bodies as their
// KQ_BODY_OVERLAP_ONLY stands and answers the rows that push them apart.
// Unknown, Null and unsupported form types and shapes above the limits
// (KQ_SHAPE_MAX_FORMS forms, KQ_SHAPE_MAX_POINTS points) are failed checks
// that answer 0.
int32_t kq_Phys_CollideBodies(kqPhysBody* body1, kqPhysBody* body2, kqContactRow* rows,
                              int32_t held);

// The outcode pre-test of the current forms: a 6-bit code per point of each
// side against the other side's form box grown by the collision margin
// plus that side's extra margin (bit 0..2: both positions below the
// minimum x, y, z; bit 3..5: both above the maximum). 0 when every point of
// one side shares a bit (the pair cannot touch), else 1. Equal or unordered
// comparisons set no bit.
int ClassifyPointPairs(int count_a, const kqPreparedPoint* a, const kqPreparedPoint* b, int count_b,
                       uint8_t* codes_a, uint8_t* codes_b, float margin_a, float margin_b);

// Keeps the rows of a body with its parent joint that do not push it
// against its joint anchor: with d = centre of mass - anchor (own frame), a
// row with this body first stays when d . normalA <= 0, another when
// d . normalB >= 0. Kept rows move forward in order; answers their number.
// A body without a parent joint keeps every row.
int FilterJointContacts(const kqPhysBody* body, kqContactRow* rows, int count);

// A pair routine of the tables: the two sides' prepared points (A's in B's
// frame, B's in A's) and counts; it reads and writes kqgObject_collision.
typedef void (*kqFormPairRoutine)(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                  int count_b);

// The two tables, [side A's form type][side B's form type].
extern const kqFormPairRoutine kqgForm_collision_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT];
extern const kqFormPairRoutine kqgForm_intersection_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT];

#endif

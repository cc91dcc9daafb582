// Swept tests of form pairs: at what fraction of a straight motion do two
// collision forms first touch?
//
// Both forms are given in one frame (the caller places them); the second
// form moves by the displacement D relative to the first, D in that frame.
// A test writes the first contact into a running best fraction and only ever
// lowers it: the caller starts best at the largest fraction it cares about
// (typically 1.0) and may run the tests of many form pairs against the same
// value, which ends as the earliest contact of all. Forms that already
// overlap at the start generally report nothing. No contact point or normal
// is given. The forms must have been derived by kq_Form_Create. Everything
// is in 32-bit floats; nothing is allocated.
#ifndef KQ_SHAPE_SWEEP_H
#define KQ_SHAPE_SWEEP_H

#include "kq_Shapes.h"

// One cell of the form sweep table: row is the form of the higher type,
// column the form of the lower type, d the motion of the column form
// relative to the row form.
typedef void (*kqFormSweep)(const kqForm* row, const kqForm* column, const kqV3* d, float* best);

// The form sweep table, [higher type][lower type]. A NULL cell is a pair
// that is never tested (no contact); every cell above the diagonal is NULL.
extern const kqFormSweep kqgForm_sweep_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT];

// Lowers *best to the first fraction of the motion d of form b relative to
// form a at which the two touch, when that is below *best. The forms may
// come in either order. Pairs of an empty cell, and types outside 0 to 11,
// leave best as it is.
void kq_Form_Sweep(const kqForm* a, const kqForm* b, const kqV3* d, float* best);

#endif

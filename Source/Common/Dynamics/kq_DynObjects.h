// Dynamic objects, object lists and the MECHANICS process.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order. kq_M34_InverseTransformPoint already does its work.
#ifndef KQ_DYNOBJECTS_H
#define KQ_DYNOBJECTS_H

#include "kq_Vector.h"

struct kqLump;
struct kqARSessionType;
struct kqDynClass;

// Session type of the "MAKE_MATRIX_GLOBAL" replay records that the lump
// matrix switches write; registered by kq_DynObjects_Init, NULL until then.
extern kqARSessionType* kqgAR_make_matrix_global;

// The default object list, the MECHANICS process and its replay session types; 0.
int kq_DynObjects_Init(void);
// Empties and frees the default object list and frees the MECHANICS slot; 0 or an error.
int kq_DynObjects_Shutdown(void);
// Removes all dynamics from a lump that is being destroyed (behaviour
// bindings, place in the object hierarchy, physics body); safe for a lump
// that has none.
void kq_DynObject_Destroy(kqLump* lump);
// Declares the twelve attributes of the dynamic-objects class, in their
// fixed order, when the controller makes the class; 0 or an error.
int DeclareDynObjectAttributes(kqDynClass* dynamics_class);

// out = the point in the frame's local space: d = point - row 3, then
// (d.row0, d.row1, d.row2). The rows are taken to be orthonormal; no inverse
// is computed. out may be point.
void kq_M34_InverseTransformPoint(kqV3* out, const kqV3* point, const kqM34* frame);

#endif

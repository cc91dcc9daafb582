// Whether two forms, or two shapes, each placed by its own matrix, overlap
// now. No contact points, depths or normals. A test for each pair of form
// types sits in one table; a pair with no test never overlaps (Null and
// CrushableCuboid with anything, a RoundedPolyhedron with a WireFrame, a
// Cuboid or a half-space). Main thread only: the tests share one current
// pair. kq_Shape_Rebuild must have run on the shapes.
#ifndef KQ_FORM_OVERLAP_H
#define KQ_FORM_OVERLAP_H

#include "kq_Shapes.h"

// 1 when form a placed by ma overlaps form b placed by mb (each NULL for
// the identity), 0 when not or when the pair has no test.
int32_t kq_Form_IntersectsForm(const kqForm* a, const kqForm* b, const kqM34* ma, const kqM34* mb);
// 1 when some form of a overlaps some form of b; shapes whose boxes are
// apart are rejected at once unless either holds a half-space.
int32_t kq_Shape_IntersectsShape(const kqShape* a, const kqShape* b, const kqM34* ma,
                                 const kqM34* mb);

#endif

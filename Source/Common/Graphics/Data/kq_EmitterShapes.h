// Emitter shapes: the point of the current emitter form nearest to a given
// point, one function per form type. A point inside the solid is its own
// nearest point. Forms are read in the frame of their shape.
#ifndef KQ_EMITTERSHAPES_H
#define KQ_EMITTERSHAPES_H

#include <stdint.h>

#include "kq_Shapes.h"

// The form the shape functions read; NULL when none is current.
extern kqForm* kqgEmitter_form;

// out = the point of kqgEmitter_form nearest to point; out may be point.
typedef void (*kqEmitterShapeFn)(kqV3* out, const kqV3* point);

// Form types 0 to 10; 0 (Null) and 3 (WireFrame) have no function.
enum { KQ_EMITTER_SHAPE_TYPES = 11 };
extern const kqEmitterShapeFn kqgEmitter_shape_functions[KQ_EMITTER_SHAPE_TYPES];

// The function of kqgEmitter_form's type; a form type without one (or no
// current form) gives the point unchanged.
void Emitter_NearestPoint(kqV3* out, const kqV3* point);

// At most this many edges take part in the polyhedron's edge step; a
// polyhedron with more answers the point on its farthest face plane.
enum { KQ_EMITTER_MAX_POLYHEDRON_EDGES = 128 };

void NearestPointOnAlignedCuboid(kqV3* out, const kqV3* point);
// The face step, then the edge step over the faces' edge table (the edge
// with the largest squared distance to its line wins).
void NearestPointOnPolyhedron(kqV3* out, const kqV3* point);
// Onto the first face plane, then onto the edge of the edge plane farthest
// outside.
void NearestPointOnPolygon(kqV3* out, const kqV3* point);
void NearestPointOnSphere(kqV3* out, const kqV3* point);
void NearestPointOnTicTac(kqV3* out, const kqV3* point);
void NearestPointOnCuboid(kqV3* out, const kqV3* point);
// By code: the coordinate of the axis set to the value when it lies above it
// (codes 0, 2, 4) or below it (codes 1, 3, 5).
void NearestPointOnAlignedHalfSpace(kqV3* out, const kqV3* point);
void NearestPointOnHalfSpace(kqV3* out, const kqV3* point);
void NearestPointOnRoundedPolyhedron(kqV3* out, const kqV3* point);

// out = the point of the segment from a to b nearest to point (a for a
// segment shorter than the float epsilon). out may be any input.
void NearestPointOnSegment(kqV3* out, const kqV3* a, const kqV3* b, const kqV3* point);
// out = point with each coordinate clamped to the box. out may be point.
void ClampPointToBox(kqV3* out, const kqV3* point, const kqBBox* box);

#endif

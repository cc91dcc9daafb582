// The convex hull builder of polyhedral forms.
//
// kq_Form_BuildHull works in place on a form's polyhedral fields: the input
// points are its vertices; on return the vertices (moved to the front of the
// same array), edges and outward face planes are the hull's. The creator
// gives the arrays room for the largest result: for n points 3n - 6 edges
// and 2n - 4 faces for a solid, n edges and n + 2 faces for a flat polygon.
// Scratch comes from the temporary memory stack and fixed tables; it is
// released on every return.
#ifndef KQ_HULL_H
#define KQ_HULL_H

#include <stdint.h>

#include "kq_Shapes.h"

// Results of kq_Form_BuildHull.
enum {
  KQ_HULL_SOLID = 0,
  KQ_HULL_POINT = 1,    // all points at one place: one vertex
  KQ_HULL_SEGMENT = 2,  // all points on one line: two vertices and one edge
  KQ_HULL_POLYGON = 3,  // all points in one plane: a flat polygon
  KQ_HULL_FAILED = 8    // counts set to 0
};

// Fixed scratch of one build; a build that would need more fails.
enum {
  KQ_HULL_MAX_CONE_EDGES = 894,  // cone edges recorded for one added point
  KQ_HULL_MAX_NEW_FACES = 596,   // new faces of one added point
  KQ_HULL_MAX_NOTED_EDGES = 20,  // edges with the added point on both faces
  KQ_HULL_MAX_POLYGON_CORNERS = 300,
  KQ_HULL_MAX_EDGE_CAPACITY = 32767
};

// The face pair of an edge whose second face is not known.
#define KQ_HULL_NO_FACE 0xFFFF

// One face's edges: count and the edge numbers (the caller sizes them).
struct kqFaceEdges {
  int32_t count;
  int32_t* edges;
};

// Room the face-pair array of n points needs: 3n - 6 entries, at most
// KQ_HULL_MAX_EDGE_CAPACITY.
int32_t HullEdgeCapacity(int32_t points);

// Makes the form's vertices, edges and face planes those of the convex hull
// of its vertices (vertices on no hull edge are dropped). face_pairs, when
// not NULL, receives the two faces of every edge (room for HullEdgeCapacity
// entries); face_edges, when not NULL, one list per face. Answers a
// KQ_HULL_* result. A form without points, or with a coordinate that is not
// finite or is beyond 1e9 in magnitude, fails, and so does a build whose
// faces do not close into a polyhedron. The plane tolerances grow with the
// points' largest coordinate magnitude above 1.
int32_t kq_Form_BuildHull(kqForm* form, kqEdge* face_pairs, kqFaceEdges* face_edges);

// Finds for each edge of an existing polyhedron the two faces whose planes
// hold both its ends (within 1e-5), into face_pairs (required) and, when not
// NULL, each face's edge list. Answers 0, or 1 when an edge lacks a second
// face, a face has fewer than three edges or the scratch is not available.
int32_t kq_Polyhedron_BuildEdgeFaces(kqForm* form, kqEdge* face_pairs, kqFaceEdges* face_edges);

#endif

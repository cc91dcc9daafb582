// Internals shared by the form overlap, polyhedron and query files only.
//
// Every test works in one frame; callers carry points into it first.
// Carrying a point uses the matrix's point transform, a direction its
// rotation rows only. Results are 1 (touch, overlap, inside) or 0.
#ifndef KQ_FORM_LOCAL_H
#define KQ_FORM_LOCAL_H

#include "kq_MathsLocal.h"
#include "kq_Matrix.h"
#include "kq_Shapes.h"

// ---- The current pair ------------------------------------------------------------

// Set by every dispatch before a pair test runs: the form with the lower
// type (the first one for equal types), the other, and the two mappings
// between their shape frames. The matrices belong to the latest dispatch,
// so no test may run without a fresh dispatch. Main thread only.
extern const kqForm* PairLower;
extern const kqForm* PairHigher;
extern const kqM34* PairLowerToHigher;
extern const kqM34* PairHigherToLower;

// ---- Reading forms -------------------------------------------------------------------

// The points and edges of a polyhedral or box form (a Cuboid's placed
// corners, the other types' vertices).
inline int FormVertexCount(const kqForm* form) {
  return form->type == KQ_FORM_CUBOID ? form->cuboid.vertex_count : form->poly.vertex_count;
}
inline const kqV3* FormVertices(const kqForm* form) {
  return form->type == KQ_FORM_CUBOID ? form->cuboid.corners : form->poly.vertices;
}
inline int FormEdgeCount(const kqForm* form) {
  return form->type == KQ_FORM_CUBOID ? form->cuboid.edge_count : form->poly.edge_count;
}
inline const kqEdge* FormEdges(const kqForm* form) {
  return form->type == KQ_FORM_CUBOID ? form->cuboid.edges : form->poly.edges;
}
// Faces of a polyhedral form; a Cuboid has none (it is tested as a box).
inline int FormFaceCount(const kqForm* form) {
  return form->type == KQ_FORM_CUBOID ? 0 : form->poly.face_count;
}

// out = a + b; out may be a or b.
inline void KqAdd(kqV3* out, const kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) out->v[i] = a->v[i] + b->v[i];
}

// out = a - b and out = a + s b, component by component as kq_V3_Sub and
// kq_V3_AddScaled compute them, inline for the tests' inner loops; out may
// be a or b.
inline void KqSub(kqV3* out, const kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) out->v[i] = a->v[i] - b->v[i];
}
inline void KqAddScaled(kqV3* out, const kqV3* a, const kqV3* b, float s) {
  for (int i = 0; i < 3; i++) out->v[i] = a->v[i] + s * b->v[i];
}

// 1 when the form stays within the vertex, face and edge limits that size
// the tests' stack arrays.
inline int FormFitsLimits(const kqForm* form) {
  return FormVertexCount(form) <= KQ_FORM_MAX_VERTICES &&
         FormFaceCount(form) <= KQ_FORM_MAX_FACES && FormEdgeCount(form) <= KQ_FORM_MAX_EDGES;
}

inline kqV3 PlaneNormal(const kqPlane* plane) {
  const kqV3 n = {{plane->nx, plane->ny, plane->nz}};
  return n;
}
inline float PlaneDot(const kqPlane* plane, const kqV3* p) {
  return plane->nx * p->v[0] + plane->ny * p->v[1] + plane->nz * p->v[2];
}

// ---- Planes and points ---------------------------------------------------------------

// 1 when some vertex v of the form has n.v - d <= 0.
int PolyhedronTouchesPlane(const kqForm* form, const kqPlane* plane);
// The plane carried by m: n' = n carried as a direction and normalised;
// d' = n'.(d x (n carried) + origin of m).
kqPlane TransformPlane(const kqPlane* plane, const kqM34* m);
// The plane of an AlignedHalfSpace form carried by m from its shape frame.
kqPlane AlignedHalfSpacePlane(const kqForm* form, const kqM34* m);
// The box's corners carried by m, in the corner numbering of kq_Shapes.h.
void BoxCorners(const kqBBox* box, const kqM34* m, kqV3 out[8]);
// The form's vertices carried by m; out holds at least the vertex count.
void TransformVertices(const kqForm* form, const kqM34* m, kqV3* out);

// ---- Spheres and capsules ------------------------------------------------------------

// 1 when |a - b|^2 <= (ra + rb)^2.
int SpheresTouch(const kqV3* a, const kqV3* b, float ra, float rb);
// 1 when p lies within ra + rb of the segment from s along u.
int SphereTouchesCapsule(const kqV3* p, const kqV3* s, const kqV3* u, float ra, float rb);
// 1 when the segments (start, direction) come within ra + rb.
int CapsulesTouch(const kqV3* sa, const kqV3* ua, float ra, const kqV3* sb, const kqV3* ub,
                  float rb);
// 1 when the form edge nearest the axis line (within r) has its nearest
// point level with the segment from s along u.
int EdgesTouchCapsuleAxis(const kqForm* form, const kqV3* s, const kqV3* u, float r);
// 0 when a separating direction is found between the form and the sphere
// of radius r1 + r2 round c, else 1.
int SphereTouchesPolyhedron(const kqForm* form, const kqV3* c, float r1, float r2);

// ---- Edges against forms -------------------------------------------------------------

// 1 when some edge of p, carried by m into the target's frame, meets the
// target (a hit, or the edge's start inside).
int EdgesCrossForm(const kqForm* target, const kqM34* m, const kqForm* p);
// The segment start-end against the form's faces grown by r: -1 start
// inside, face number + 1 entry through a grown face, 0 otherwise.
int SegmentEntersRoundedFaces(const kqV3* start, const kqV3* end, const kqForm* form, float r);
// The same against the six faces of a box (face 2 x axis + side, side 0 the
// maximum face).
int SegmentEntersRoundedBox(const kqV3* start, const kqV3* end, const kqBBox* box, float r);

// ---- Rounded pairs -------------------------------------------------------------------

// PairLower grown by ra against PairHigher grown by rb. The buffers hold
// one point every stride x 12 bytes.
int RoundedPolyhedraTouch(float ra, float rb, const kqV3* lower_in_higher,
                          const kqV3* higher_in_lower, int stride);
// PairLower (a box form, no radius) against PairHigher (a RoundedPolyhedron).
int RoundedPolyhedronTouchesBox(const kqV3* box_in_rounded, const kqV3* rounded_in_box, int stride);
// Carries each form of the current pair into the other's frame and runs
// RoundedPolyhedraTouch.
int RoundedPairTest(float ra, float rb);

// ---- Segments ------------------------------------------------------------------------

// The segment from s along delta against the form's faces grown by margin:
// -1 start inside (fraction 2.0), 0 miss, face number + 1 on entry (fraction
// and point, when asked, written). A form without faces contains nothing.
int SegmentIntersectsPolyhedron(const kqV3* s, const kqForm* form, kqV3* point, float margin,
                                float* fraction, const kqV3* delta);

// 1 when one face by itself keeps the segment from s along delta from
// meeting the faces (margin 0): parallel to it and outside, entered beyond
// the end, or left before the start while outside. The face walk computes
// the same den, num and t for it.
inline int FaceAloneForbids(const kqPlane* face, const kqV3* s, const kqV3* delta) {
  const float den = -PlaneDot(face, delta);
  const float num = face->d + 0.0f - PlaneDot(face, s);
  if (den == 0.0f) return num < 0.0f;
  const float t = -(num / den);
  return den > 0.0f ? t > 1.0f : num < 0.0f && t < 0.0f;
}

// SegmentIntersectsPolyhedron with margin 0 != 0, over count (1 to the face
// limit) planes; *hint (a face number, 0 to start with) is tried first and
// left at the face that ended the walk, for the next segment.
int SegmentMeetsFaces(const kqV3* s, const kqV3* delta, const kqPlane* faces, int count, int* hint);
// SegmentMeetsFaces without trying the face *hint by itself first, for a
// caller that has just done so (FaceAloneForbids); answers the same.
int SegmentMeetsFacesPastHint(const kqV3* s, const kqV3* delta, const kqPlane* faces, int count,
                              int* hint);

#endif

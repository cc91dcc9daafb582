// Questions asked of single forms and shapes: where a segment first meets a
// form, whether a form or shape contains a point, whether a shape overlaps
// a box. Coordinates are in the form's shape frame unless a matrix is
// given. Nothing here allocates.
#ifndef KQ_FORM_QUERY_H
#define KQ_FORM_QUERY_H

#include "kq_Shapes.h"

// The segment ray->origin to origin + direction (only an AlignedCuboid
// honours ray->unbounded) against the form. Answers, by type:
//   AlignedCuboid, Cuboid: the face code of kq_BBox_IntersectRay (0 miss,
//     1-3 maximum face, 4-6 minimum face, 7 origin inside);
//   Polyhedron, Polygon: -1 origin inside, 0 miss, face number + 1;
//   Sphere, TicTac, the half-spaces: -1 origin inside, 0 miss, 1 hit;
//   RoundedPolyhedron: -1 origin inside, 0 miss, face number + 1 on a grown
//     face, 1 on a rounded edge or corner (the normal is then the one at the
//     hit on that edge or corner);
//   every other type: 0.
// fraction (2.0 for no hit in the polyhedral branches), point and normal
// are written when asked for; each may be NULL.
int32_t kq_Form_IntersectsSegment(const kqForm* form, const kqRay* ray, float* fraction,
                                  kqV3* point, kqV3* normal);
// 1 when the form contains the point (shape frame), else 0. WireFrame,
// Polygon, Null, CrushableCuboid and polyhedral forms without faces
// contain nothing.
int32_t kq_Form_ContainsPoint(const kqForm* form, const kqV3* point);
// 1 when some form of the shape contains the point. No box pre-test.
int32_t kq_Shape_ContainsPoint(const kqShape* shape, const kqV3* point);
// The box against one form: 1 overlap, 0 none, -1 for a form type the box
// test does not serve (only AlignedCuboid, Polyhedron and Sphere are; a
// Polyhedron that is its points, kq_Form_IsPoints, is its point or segment).
// box_to_shape carries the box's frame into the form's shape frame,
// shape_to_box back.
int32_t Intersections(const kqForm* form, const kqBBox* box, const kqM34* box_to_shape,
                      const kqM34* shape_to_box);
// 1 when some form of the shape, placed by shape_matrix, overlaps the box
// placed by box_matrix (each NULL for the identity), else 0. A form of a
// type the box test does not serve is passed over: a hit on any served form
// answers 1 with kqgLast_error clear; 0 comes with
// KQ_ERROR_UNSUPPORTED_FUNCTION in kqgLast_error when some form was not
// served, else with kqgLast_error clear.
int32_t kq_Shape_IntersectsBox(const kqShape* shape, const kqBBox* box, const kqM34* shape_matrix,
                               const kqM34* box_matrix);

#endif

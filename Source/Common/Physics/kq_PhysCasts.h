// Casts of a straight segment from p0 to p1 (times 0 to 1) against one
// convex form in the form's own frame: an axis-aligned box, a sphere, a
// hull of face planes, and a sphere swept against a rounded polyhedron.
//
// Each cast says whether the segment starts inside, misses or enters, with
// the time of entry and the entry point. Normals point from the segment
// into the form (the reverse of the outward face normal), except those of
// CastSphereAtRoundedHull, which are the form's outward normals. The
// normal variants also report a resting contact when the segment misses but
// its end lies within kqgCollision_tolerance (0.01) of the form: time 1.0.
//
// Hulls are read from the form: poly.face_count planes at poly.faces (a
// point x inside a plane when n.x <= d), and for the rounded cast the edges,
// vertices and poly.rounding (0 for the forms that are not rounded). Box
// forms hold their 6 planes, so the hull casts serve them too. A form with
// no faces is missed by every hull cast; one above KQ_CAST_MAX_PLANES planes
// is a failed check and a miss. NULL for a required pointer is a failed
// check. An input that is not finite, or a radius of 0 or below, is a miss
// with the time 100.0. Nothing allocates or keeps state.
#ifndef KQ_PHYSCASTS_H
#define KQ_PHYSCASTS_H

#include <stdint.h>

#include "kq_BBox.h"
#include "kq_Shapes.h"

// Result codes of the casts.
enum {
  KQ_CAST_INSIDE = -1,        // the segment starts inside
  KQ_CAST_EDGE_CAPSULE = -2,  // rounded hull: entry through an edge capsule
  KQ_CAST_MISS = 0,
  KQ_CAST_ENTRY = 1,           // sphere: entry
  KQ_CAST_SPHERE_RESTING = 2,  // sphere, normal variant: resting at the end point
  KQ_CAST_BOX_MAX_X = 1,       // box: entry through the maximum face of x, y, z (1 to 3)
  KQ_CAST_BOX_MIN_X = 5,       // box: entry through the minimum face of x, y, z (5 to 7)
  KQ_CAST_RESTING = 512,       // box or hull, normal variant: resting at the end point
  KQ_CAST_MAX_PLANES = 512     // most face planes of a hull cast
};
// A hull entry through face plane i answers i + 1 (1 to KQ_CAST_MAX_PLANES).

// By form type: AlignedCuboid and CrushableCuboid the box cast on the
// bounds; Polyhedron and Polygon the hull cast; WireFrame 0; Sphere the
// sphere cast; RoundedPolyhedron kq_Form_IntersectsSegment with the ray
// (p0, p1 - p0) (its code, time and point; the normal turned to point into
// the form). normal (NULL: not asked) is written for box and hull entries
// and by the sphere and rounded casts. Any other type is physics error 1
// with an empty text, answering 0 should the report return.
int32_t CastSegmentAtForm(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                          float* time, kqV3* normal);
// The normal variants by type: boxes, Polyhedron and Polygon, Sphere;
// WireFrame 0; any other type (RoundedPolyhedron included) physics error 1.
int32_t CastSegmentAtFormWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                                    kqV3* normal, float* time);

// Slab cast: -1 with hit = p0 when p0 lies inside (bounds inclusive); an
// entry code with the time and the entry point; else 0 with nothing
// written.
int32_t CastSegmentAtBox(const kqV3* p0, const kqV3* p1, const kqBBox* bounds, kqV3* hit,
                         float* time);
// The box cast with the unit axis normal of the entry face into the box;
// (0, 0, 1) when starting inside; on a miss with p1 within 0.01 of the box,
// 512 with time 1.0, the box point nearest p1 and the normal toward it
// (the nearest face's when p1 lies inside).
int32_t CastSegmentAtBoxWithNormal(const kqV3* p0, const kqV3* p1, const kqBBox* bounds, kqV3* hit,
                                   kqV3* normal, float* time);

// The sphere form (radius, centre, radius2): -1 when p0 lies inside; 1 on
// an entry in [0,1] with hit point and (when asked) normal; else 0. The
// entry time of the line is written whenever the line meets the sphere,
// also outside [0,1].
int32_t CastSegmentAtSphere(const kqV3* p0, const kqV3* p1, const kqForm* sphere, kqV3* hit,
                            kqV3* normal, float* time);
// As CastSegmentAtSphere; on a miss with p1 within 0.01 outside the
// surface: 2, time 1.0, normal unit(centre - p1) and hit point the sphere
// point facing p1.
int32_t CastSegmentAtSphereWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* sphere,
                                      kqV3* hit, kqV3* normal, float* time);

// The hull's planes grown by growth: time 2.0 unless -1 (time 0, starts
// inside every plane) or an entry (plane index + 1, with time and hit
// point). A plane parallel to the motion with p0 outside it is a miss.
int32_t CastSegmentAtHull(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                          float growth, float* time);
// The hull cast with the entry plane's normal reversed; (1, 0, 0) when
// starting inside; on a miss HullProximity for p1 (512 with time 1.0).
int32_t CastSegmentAtHullWithNormal(const kqV3* p0, const kqV3* p1, const kqForm* form, kqV3* hit,
                                    kqV3* normal, float* time);
// 512 when the point lies within tolerance of the hull (no plane has it
// further outside): point_out = point, normal = the reversed (sum of the)
// outward normals of the planes it lies outside of, or, inside every
// plane, the reversed normal of the nearest plane; both point into the
// form. 0 and nothing written otherwise.
int32_t HullProximity(kqV3* normal, const kqForm* form, const kqV3* point, float tolerance,
                      kqV3* point_out);

// A sphere of radius r2 whose centre moves from p0 to p1 against the form
// rounded by r1 (planes grown by R = r1 + r2). Answers -1 (the start lies
// inside the core hull; time 0), 0, the entry plane's index + 1 (time,
// contact point on the rounded surface, outward normal; a time above 1 is
// a resting contact at the end), or, with edge_tests set, -2 for the
// earliest entry through the capsule of radius R round an edge whose two
// vertex class bytes (classes[vertex], required with edge_tests) share no
// bit (the point then lies r2 back along the outward normal).
int32_t CastSphereAtRoundedHull(float r1, float r2, const kqV3* p0, const kqV3* p1,
                                const kqForm* form, kqV3* hit, kqV3* normal, float* time,
                                int edge_tests, const uint8_t* classes);

#endif

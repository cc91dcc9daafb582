// Continuous contact tests of spheres and points: a point moving against a
// sphere, a sphere against a moving capsule segment, a capsule segment
// against a moving sphere, and a moving sphere against the faces of a
// polyhedron or an aligned box. They follow the conventions of
// kq_PhysContinuous.h.
//
// The tests that give only a fraction write 100.0 when they find nothing,
// and their normal points from the sphere or point into the other feature.
// An input that is not finite, a radius of 0 or below and a zero-length
// segment give no contact; a required pointer that is NULL is a failed
// check.
#ifndef KQ_PHYSSPHERETESTS_H
#define KQ_PHYSSPHERETESTS_H

#include <stdint.h>

#include "kq_PhysContinuous.h"
#include "kq_Shapes.h"

// Faces of the polyhedra MovingSpherePolyFaces takes.
enum { KQ_SPHERE_POLY_MAX_FACES = 380 };

// Answers of the segment tests besides 1 (contact) and 0 (none): no
// contact, the segment's start or its end being the nearer end.
enum { KQ_SEGMENT_NEAR_START = -1, KQ_SEGMENT_NEAR_END = -2 };

// The point p resting just outside the sphere (r^2 < |c - p|^2 < (r +
// tol)^2): the unit normal toward c and the fraction 1.0; else nothing is
// written.
void PointTouchesSphere(const kqV3* p, const kqV3* c, float r, kqV3* normal, float* fraction);

// The point moving from p0 to p1 against the sphere: the fraction of entry
// with the unit normal from the point toward c; else the resting test at
// p1 (1.0); else 100.0.
void MovingPointSphereHit(const kqV3* c, float r, const kqV3* p0, const kqV3* p1, kqV3* normal,
                          float* fraction);

// The capsule segment s + u e (radius r1) moving by ds and de against the
// sphere of radius r2 at c, in the sphere body's frame. On contact: pointA
// the capsule's surface point in its own frame, pointB the sphere's in the
// sphere's frame, normalA the world normal toward the capsule; fraction t,
// or 1.01 when resting at the end. 1, 0, or KQ_SEGMENT_NEAR_*.
int32_t SphereMovingCapsule(const kqPhysBody* capsule_body, const kqPhysBody* sphere_body, float r1,
                            float r2, const kqV3* c, const kqV3* s, const kqV3* ds, const kqV3* e,
                            const kqV3* de, kqContactRow* record);

// The segment p + u e (radius r1) of the segment body, fixed, against the
// sphere of radius r2 whose centre moves from centres[0] to centres[1] in
// the segment body's frame; sphere_centre is that centre in the sphere
// body's frame. On contact: pointA the segment's surface point, pointB the
// sphere's surface point at the start pose, normalA the world normal toward
// the segment; fraction t, or 1.0 when resting at the end. 1, 0, or
// KQ_SEGMENT_NEAR_*.
int32_t SegmentMovingSphere(const kqPhysBody* segment_body, const kqPhysBody* sphere_body, float r1,
                            float r2, const kqV3* p, const kqV3* e, const kqV3 centres[2],
                            kqContactRow* record, const kqV3* sphere_centre);

// The sphere moving from c0 to c1 against the faces of a polyhedral form
// (at most KQ_SPHERE_POLY_MAX_FACES; more is a failed check): the first face
// in list order touched from outside whose contact point lies within the
// other faces: the fraction (1 when it only reaches the face within the
// tolerance at the end), the sphere's surface point facing it and the
// normal -n. Else 100.0; point then holds the last candidate.
void MovingSpherePolyFaces(float r, const kqForm* form, const kqV3* c0, const kqV3* c1, kqV3* point,
                           kqV3* normal, float* fraction);

// The same against the faces of an aligned box form (its bounds). 1 on
// contact, 0 none, -1 when the centre starts inside the box.
int32_t MovingSphereBoxFaces(float r, const kqForm* form, const kqV3* c0, const kqV3* c1,
                             kqV3* point, kqV3* normal, float* fraction);

// The five coefficients, highest power first, of
// q(t) = |e(t)|^2 (|W(t)|^2 - (R + grow t)^2) - (W(t).e(t))^2 with
// W(t) = W0 + t Wd and e(t) = e + t de: negative while the point at -W(t)
// from the segment's start lies within R + grow t of its line.
void kq_Phys_SegmentPointQuartic(float q[5], const kqV3* W0, const kqV3* Wd, const kqV3* e,
                                 const kqV3* de, float R, float grow);

#endif

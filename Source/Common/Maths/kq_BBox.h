// Axis-aligned boxes and the small primitive tests that the octree, the
// collision forms and the physics share. Boxes are closed: points on a face
// are inside and boxes that touch overlap. A box whose minimum lies above its
// maximum is not rejected; results follow the formulas. None of these keeps
// state, allocates or sets the last-error word.
#ifndef KQ_BBOX_H
#define KQ_BBOX_H

#include "kq_Vector.h"

// Six floats: the minimum corner x, y, z, then the maximum corner.
struct kqBBox {
  kqV3 min;
  kqV3 max;
};
static_assert(sizeof(kqBBox) == 24, "kqBBox is six floats");

// The argument of the slab test.
struct kqRay {
  kqV3 origin;
  kqV3 direction;      // for a segment, the end minus the start
  uint32_t unbounded;  // 0: a segment, only fractions up to 1.0 count
};
static_assert(sizeof(kqRay) == 28, "kqRay is seven words");

// Face codes of kq_BBox_IntersectRay.
enum {
  KQ_BBOX_MISS = 0,
  KQ_BBOX_FACE_MAX_X = 1,  // 1 to 3: the maximum face of x, y, z
  KQ_BBOX_FACE_MIN_X = 4,  // 4 to 6: the minimum face of x, y, z
  KQ_BBOX_INSIDE = 7       // the origin lies inside or on the box
};

// out = the smallest box holding a and b; out may be a or b.
void kq_BBox_Union(kqBBox* out, const kqBBox* a, const kqBBox* b);
// a grows to hold b.
void kq_BBox_Add(kqBBox* a, const kqBBox* b);
// Slab test: the face code; the fraction, hit point and outward normal are
// written when asked (NULL skips them). An origin inside gives 7, fraction 0,
// the origin as point, and leaves the normal untouched.
int kq_BBox_IntersectRay(const kqBBox* box, const kqRay* ray, float* fraction, kqV3* point,
                         kqV3* normal);
// The face code for the segment start-end; non-zero when they meet.
int kq_BBox_IntersectsSegment(const kqBBox* box, const kqV3* start, const kqV3* end);
// The box enclosing box moved by m; out must differ from box.
void kq_BBox_TransformM34(kqBBox* out, const kqBBox* box, const kqM34* m);
// 1 when a and b overlap on all three axes, else 0.
int kq_BBox_Overlaps(const kqBBox* a, const kqBBox* b);
// Exact oriented-box test: 1 when box a placed by m overlaps box b, where m
// maps a's frame into the frame in which b is axis-aligned.
int kq_BBox_IntersectsBox(const kqBBox* a, const kqBBox* b, const kqM34* m);
// 1 when the two boxes, each placed by its frame (NULL: none), overlap.
int kq_BBox_IntersectsTransformedBox(const kqBBox* a, const kqBBox* b, const kqM34* frame_a,
                                     const kqM34* frame_b);
// 1 when the centre lies within sqrt(radius2) of the box; closest (required)
// receives the box's point nearest the centre in every case.
int kq_BBox_IntersectsSphere(const kqBBox* box, const kqV3* centre, float radius2, kqV3* closest);
// 1 when min <= p <= max on every axis, else 0.
int kq_BBox_ContainsPoint(const kqBBox* box, const kqV3* point);
// 1 when some point of the box lies on the solid side (n.p - d <= 0).
int kq_BBox_IntersectsHalfSpace(const kqPlane* plane, const kqBBox* box);

// n.p - d
float kq_Plane_Distance(const kqPlane* plane, const kqV3* point);
// 0 only when the normals, each made unit, are opposite within a tolerance
// (1 + n(a).n(b) <= 1e-6) and the solid sides are apart (d(a) + d(b) < 0
// with the unit normals); otherwise 1. The answer does not depend on the
// order of the two planes.
int kq_HalfSpace_OverlapsHalfSpace(const kqPlane* a, const kqPlane* b);
// Distance from p to the nearest point of the segment a-b, which is written
// to closest when asked. A segment of zero length is the point a.
float kq_Segment_DistanceToPoint(const kqV3* a, const kqV3* b, const kqV3* p, kqV3* closest);
// A point moving from start by motion (fraction 0 to 1) against the capsule
// of radius r around the segment a-b. 1: contact, with the fraction, the
// contact point and the outward normal (point and normal written when
// asked); 0: none, and nothing is written; -1: the start lies inside
// (inside the cylinder part the point and normal are written as zero;
// inside a cap only, the point may be written as the start and nothing else
// is). A capsule whose axis has zero length is the sphere of radius r round
// a.
int kq_Capsule_IntersectSweep(const kqV3* start, const kqV3* motion, const kqV3* a, const kqV3* b,
                              float r, kqV3* point, kqV3* normal, float* fraction);

#endif

// Box and primitive tests.
#include "kq_BBox.h"

#include <math.h>
#include <stddef.h>

#include "kq_Matrix.h"

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

void kq_BBox_Union(kqBBox* out, const kqBBox* a, const kqBBox* b) {
  for (int i = 0; i < 3; i++) {
    out->min.v[i] = a->min.v[i] < b->min.v[i] ? a->min.v[i] : b->min.v[i];
    out->max.v[i] = a->max.v[i] > b->max.v[i] ? a->max.v[i] : b->max.v[i];
  }
}

void kq_BBox_Add(kqBBox* a, const kqBBox* b) { kq_BBox_Union(a, a, b); }

// Slab test. Each axis on which the origin lies outside gives one candidate
// face; the hit, if any, lies on the candidate reached last (greatest t),
// and its point must lie within the box on the two other axes.
int kq_BBox_IntersectRay(const kqBBox* box, const kqRay* ray, float* fraction, kqV3* point,
                         kqV3* normal) {
  const float* o = ray->origin.v;
  const float* d = ray->direction.v;
  int below[3];
  float candidate[3];
  int outside = 0;
  float t[3];
  for (int i = 0; i < 3; i++) {
    below[i] = 0;
    t[i] = -1.0f;
    if (o[i] < box->min.v[i]) {
      below[i] = 1;
      candidate[i] = box->min.v[i];
    } else if (o[i] > box->max.v[i]) {
      candidate[i] = box->max.v[i];
    } else {
      continue;
    }
    outside = 1;
    if (d[i] != 0.0f) t[i] = (candidate[i] - o[i]) / d[i];
  }
  if (!outside) {
    if (point) *point = ray->origin;
    if (fraction) *fraction = 0.0f;
    return KQ_BBOX_INSIDE;
  }
  int axis = 0;
  if (t[1] > t[axis]) axis = 1;
  if (t[2] > t[axis]) axis = 2;
  const float hit_t = t[axis];
  if (hit_t < 0.0f) return KQ_BBOX_MISS;
  if (!ray->unbounded && hit_t > 1.0f) return KQ_BBOX_MISS;
  kqV3 hit;
  for (int i = 0; i < 3; i++) {
    if (i == axis) {
      hit.v[i] = candidate[i];
      continue;
    }
    hit.v[i] = o[i] + hit_t * d[i];
    if (hit.v[i] < box->min.v[i] || hit.v[i] > box->max.v[i]) return KQ_BBOX_MISS;
  }
  if (point) *point = hit;
  if (fraction) *fraction = hit_t;
  if (normal) {
    kq_V3_Set(normal, 0.0f, 0.0f, 0.0f);
    normal->v[axis] = below[axis] ? -1.0f : 1.0f;
  }
  return axis + 3 * below[axis] + 1;
}

int kq_BBox_IntersectsSegment(const kqBBox* box, const kqV3* start, const kqV3* end) {
  kqRay ray;
  ray.origin = *start;
  kq_V3_Sub(&ray.direction, end, start);
  ray.unbounded = 0;
  return kq_BBox_IntersectRay(box, &ray, NULL, NULL, NULL);
}

// Both corners start at the moved minimum corner; each edge of the box,
// moved, extends the maximum where it is positive and the minimum where it
// is negative.
void kq_BBox_TransformM34(kqBBox* out, const kqBBox* box, const kqM34* m) {
  kq_M34_TransformPoint(&out->min, &box->min, m);
  out->max = out->min;
  for (int i = 0; i < 3; i++) {
    const float extent = box->max.v[i] - box->min.v[i];
    for (int j = 0; j < 3; j++) {
      const float e = extent * m->row[i].v[j];
      if (e >= 0.0f) {
        out->max.v[j] += e;
      } else {
        out->min.v[j] += e;
      }
    }
  }
}

int kq_BBox_Overlaps(const kqBBox* a, const kqBBox* b) {
  for (int i = 0; i < 3; i++) {
    if (a->max.v[i] < b->min.v[i] || b->max.v[i] < a->min.v[i]) return 0;
  }
  return 1;
}

// A box given by one corner and its three edges, projected on an axis.
struct Interval {
  float lo, hi;
};

static Interval Project(const kqV3* corner, const kqV3 edges[3], const kqV3* axis) {
  Interval r;
  r.lo = r.hi = Dot(corner, axis);
  for (int i = 0; i < 3; i++) {
    const float e = Dot(&edges[i], axis);
    if (e >= 0.0f) {
      r.hi += e;
    } else {
      r.lo += e;
    }
  }
  return r;
}

static int Separates(const kqV3* corner_a, const kqV3 edges_a[3], const kqV3* corner_b,
                     const kqV3 edges_b[3], const kqV3* axis) {
  const Interval a = Project(corner_a, edges_a, axis);
  const Interval b = Project(corner_b, edges_b, axis);
  return a.hi < b.lo || b.hi < a.lo;
}

// Separating-axis test over fifteen axes: b's three axes, a's three placed
// axes (the rows of m) and the nine cross products of one with the other.
// Touching intervals do not separate; a cross axis of zero length projects
// both boxes to the same point and so never separates either.
int kq_BBox_IntersectsBox(const kqBBox* a, const kqBBox* b, const kqM34* m) {
  kqV3 corner_a, edges_a[3], edges_b[3];
  kq_M34_TransformPoint(&corner_a, &a->min, m);
  for (int i = 0; i < 3; i++) {
    kq_V3_Scale(&edges_a[i], &m->row[i], a->max.v[i] - a->min.v[i]);
    kq_V3_Set(&edges_b[i], 0.0f, 0.0f, 0.0f);
    edges_b[i].v[i] = b->max.v[i] - b->min.v[i];
  }
  kqV3 axis;
  for (int i = 0; i < 3; i++) {
    kq_V3_Set(&axis, 0.0f, 0.0f, 0.0f);
    axis.v[i] = 1.0f;
    if (Separates(&corner_a, edges_a, &b->min, edges_b, &axis)) return 0;
  }
  for (int i = 0; i < 3; i++) {
    if (Separates(&corner_a, edges_a, &b->min, edges_b, &m->row[i])) return 0;
  }
  for (int i = 0; i < 3; i++) {
    const float* u = m->row[i].v;
    const kqV3 cross[3] = {{{0.0f, -u[2], u[1]}}, {{-u[2], 0.0f, u[0]}}, {{-u[1], u[0], 0.0f}}};
    for (int k = 0; k < 3; k++) {
      if (Separates(&corner_a, edges_a, &b->min, edges_b, &cross[k])) return 0;
    }
  }
  return 1;
}

int kq_BBox_IntersectsTransformedBox(const kqBBox* a, const kqBBox* b, const kqM34* frame_a,
                                     const kqM34* frame_b) {
  if (frame_a && !frame_b) return kq_BBox_IntersectsBox(a, b, frame_a);
  if (frame_b && !frame_a) return kq_BBox_IntersectsBox(b, a, frame_b);
  kqM34 a_in_b, b_in_a;
  kq_M34_MakeRelative(frame_a, frame_b, &a_in_b, &b_in_a);
  return kq_BBox_IntersectsBox(a, b, &a_in_b);
}

int kq_BBox_IntersectsSphere(const kqBBox* box, const kqV3* centre, float radius2, kqV3* closest) {
  float distance2 = 0.0f;
  for (int i = 0; i < 3; i++) {
    const float c = centre->v[i];
    float p = c;
    if (c <= box->min.v[i]) {
      p = box->min.v[i];
    } else if (c >= box->max.v[i]) {
      p = box->max.v[i];
    }
    closest->v[i] = p;
    distance2 += (c - p) * (c - p);
  }
  return distance2 <= radius2;
}

int kq_BBox_ContainsPoint(const kqBBox* box, const kqV3* point) {
  for (int i = 0; i < 3; i++) {
    if (!(box->min.v[i] <= point->v[i] && point->v[i] <= box->max.v[i])) return 0;
  }
  return 1;
}

// The box corner deepest on the solid side: start at the minimum corner and
// take the full extent on every axis whose normal component is negative.
int kq_BBox_IntersectsHalfSpace(const kqPlane* plane, const kqBBox* box) {
  const kqV3 n = {{plane->nx, plane->ny, plane->nz}};
  float s = Dot(&n, &box->min) - plane->d;
  for (int i = 0; i < 3; i++) {
    if (n.v[i] < 0.0f) s += n.v[i] * (box->max.v[i] - box->min.v[i]);
  }
  return s <= 0.0f;
}

float kq_Plane_Distance(const kqPlane* plane, const kqV3* point) {
  return plane->nx * point->v[0] + plane->ny * point->v[1] + plane->nz * point->v[2] - plane->d;
}

int kq_HalfSpace_OverlapsHalfSpace(const kqPlane* a, const kqPlane* b) {
  const float dot = a->nx * b->nx + a->ny * b->ny + a->nz * b->nz;
  if (dot == -1.0f && -b->d > a->d) return 0;
  return 1;
}

// t = ((p - a).(b - a)) / |b - a|^2 clamped to [0, 1]; nearest = a + t(b - a).
float kq_Segment_DistanceToPoint(const kqV3* a, const kqV3* b, const kqV3* p, kqV3* closest) {
  kqV3 ab, ap, nearest, d;
  kq_V3_Sub(&ab, b, a);
  kq_V3_Sub(&ap, p, a);
  const float len2 = Dot(&ab, &ab);
  float t = len2 > 0.0f ? Dot(&ap, &ab) / len2 : 0.0f;
  if (t < 0.0f) {
    t = 0.0f;
  } else if (t > 1.0f) {
    t = 1.0f;
  }
  kq_V3_AddScaled(&nearest, a, &ab, t);
  if (closest) *closest = nearest;
  kq_V3_Sub(&d, p, &nearest);
  return sqrtf(Dot(&d, &d));
}

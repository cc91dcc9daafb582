// Box and primitive tests.
#include "kq_BBox.h"

#include <math.h>
#include <stddef.h>

#include "kq_Matrix.h"
#include "kq_MathsLocal.h"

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
  r.lo = r.hi = KqDot(corner, axis);
  for (int i = 0; i < 3; i++) {
    const float e = KqDot(&edges[i], axis);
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
// both boxes to the same point and so never separates either. Every
// projection is the dot product of a corner or an edge with the axis; this
// form computes each of them term by term and so serves any input.
static int IntersectsBoxTermByTerm(const kqBBox* b, const kqM34* m, const kqV3* corner_a,
                                   const kqV3 edges_a[3]) {
  kqV3 edges_b[3];
  for (int i = 0; i < 3; i++) {
    kq_V3_Set(&edges_b[i], 0.0f, 0.0f, 0.0f);
    edges_b[i].v[i] = b->max.v[i] - b->min.v[i];
  }
  kqV3 axis;
  for (int i = 0; i < 3; i++) {
    kq_V3_Set(&axis, 0.0f, 0.0f, 0.0f);
    axis.v[i] = 1.0f;
    if (Separates(corner_a, edges_a, &b->min, edges_b, &axis)) return 0;
  }
  for (int i = 0; i < 3; i++) {
    if (Separates(corner_a, edges_a, &b->min, edges_b, &m->row[i])) return 0;
  }
  for (int i = 0; i < 3; i++) {
    const float* u = m->row[i].v;
    const kqV3 cross[3] = {{{0.0f, -u[2], u[1]}}, {{-u[2], 0.0f, u[0]}}, {{-u[1], u[0], 0.0f}}};
    for (int k = 0; k < 3; k++) {
      if (Separates(corner_a, edges_a, &b->min, edges_b, &cross[k])) return 0;
    }
  }
  return 1;
}

// An interval widened by one edge's projection, as Project adds it.
static inline void Widen(Interval* r, float e) {
  if (e >= 0.0f) {
    r->hi += e;
  } else {
    r->lo += e;
  }
}

static inline int Apart(const Interval* a, const Interval* b) {
  return a->hi < b->lo || b->hi < a->lo;
}

// Two-term dot products with the cross axes of a row u and b's axis k,
// (0, -u2, u1), (-u2, 0, u0) and (-u1, u0, 0): the term of the zero
// component left out.
static inline float CrossDot(const kqV3* x, const float* u, int k) {
  switch (k) {
    case 0: return x->v[1] * -u[2] + x->v[2] * u[1];
    case 1: return x->v[0] * -u[2] + x->v[2] * u[0];
    default: return x->v[0] * -u[1] + x->v[1] * u[0];
  }
}
static inline float CrossComponent(const float* u, int k, int c) {
  static const int8_t sign[3][3] = {{0, -1, 1}, {-1, 0, 1}, {-1, 1, 0}};
  static const int8_t from[3][3] = {{0, 2, 1}, {2, 0, 0}, {1, 0, 0}};
  return sign[k][c] < 0 ? -u[from[k][c]] : u[from[k][c]];
}

// The same fifteen axes and the same sums, without the terms that multiply
// by a zero component (b's edges and axes, the cross axes): x * 0 is a zero
// and adding a zero leaves every other sum as it was, so each interval
// comes out the same as term by term whenever every input is finite.
int kq_BBox_IntersectsBox(const kqBBox* a, const kqBBox* b, const kqM34* m) {
  kqV3 corner_a, edges_a[3];
  kq_M34_TransformPoint(&corner_a, &a->min, m);
  for (int i = 0; i < 3; i++) kq_V3_Scale(&edges_a[i], &m->row[i], a->max.v[i] - a->min.v[i]);
  float ext_b[3];
  for (int i = 0; i < 3; i++) ext_b[i] = b->max.v[i] - b->min.v[i];
  // x * 0 is 0 only for a finite x: anything else goes term by term.
  float finite[3] = {0.0f, 0.0f, 0.0f};
  for (int j = 0; j < 3; j++) {
    finite[0] += corner_a.v[j] * 0.0f + b->min.v[j] * 0.0f + ext_b[j] * 0.0f;
    for (int i = 0; i < 3; i++) {
      finite[1] += edges_a[i].v[j] * 0.0f;
      finite[2] += m->row[i].v[j] * 0.0f;
    }
  }
  if (!(finite[0] + finite[1] + finite[2] == 0.0f))
    return IntersectsBoxTermByTerm(b, m, &corner_a, edges_a);
  // b's axes: a's corner and edges read on the axis, b's own extent.
  for (int k = 0; k < 3; k++) {
    Interval ia = {corner_a.v[k], corner_a.v[k]};
    for (int i = 0; i < 3; i++) Widen(&ia, edges_a[i].v[k]);
    Interval ib = {b->min.v[k], b->min.v[k]};
    Widen(&ib, ext_b[k]);
    if (Apart(&ia, &ib)) return 0;
  }
  // a's placed axes: b's edges project to one term each.
  for (int k = 0; k < 3; k++) {
    const kqV3* axis = &m->row[k];
    const Interval ia = Project(&corner_a, edges_a, axis);
    const float base = KqDot(&b->min, axis);
    Interval ib = {base, base};
    for (int i = 0; i < 3; i++) Widen(&ib, ext_b[i] * axis->v[i]);
    if (Apart(&ia, &ib)) return 0;
  }
  for (int r = 0; r < 3; r++) {
    const float* u = m->row[r].v;
    for (int k = 0; k < 3; k++) {
      const float base_a = CrossDot(&corner_a, u, k);
      Interval ia = {base_a, base_a};
      for (int i = 0; i < 3; i++) Widen(&ia, CrossDot(&edges_a[i], u, k));
      const float base_b = CrossDot(&b->min, u, k);
      Interval ib = {base_b, base_b};
      for (int i = 0; i < 3; i++) {
        if (i != k) Widen(&ib, ext_b[i] * CrossComponent(u, k, i));
      }
      if (Apart(&ia, &ib)) return 0;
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
  float s = KqDot(&n, &box->min) - plane->d;
  for (int i = 0; i < 3; i++) {
    if (n.v[i] < 0.0f) s += n.v[i] * (box->max.v[i] - box->min.v[i]);
  }
  return s <= 0.0f;
}

float kq_Plane_Distance(const kqPlane* plane, const kqV3* point) {
  return plane->nx * point->v[0] + plane->ny * point->v[1] + plane->nz * point->v[2] - plane->d;
}

// The plane with a unit normal; 0 for a plane without a normal.
static int UnitPlane(const kqPlane* in, kqPlane* out) {
  const float length = sqrtf(in->nx * in->nx + in->ny * in->ny + in->nz * in->nz);
  if (!(length > 0.0f)) return 0;
  const float k = 1.0f / length;
  *out = kqPlane{in->nx * k, in->ny * k, in->nz * k, in->d * k};
  return 1;
}

// Normals within this of opposite (1 + n(a).n(b)) count as opposite: two
// planes carried through rotations are rarely exactly so.
static const float kOppositeTolerance = 1e-6f;

int kq_HalfSpace_OverlapsHalfSpace(const kqPlane* a, const kqPlane* b) {
  kqPlane ua, ub;
  if (!UnitPlane(a, &ua) || !UnitPlane(b, &ub)) return 1;
  const float dot = ua.nx * ub.nx + ua.ny * ub.ny + ua.nz * ub.nz;
  if (dot + 1.0f <= kOppositeTolerance && ua.d + ub.d < 0.0f) return 0;
  return 1;
}

// t = ((p - a).(b - a)) / |b - a|^2 clamped to [0, 1]; nearest = a + t(b - a).
float kq_Segment_DistanceToPoint(const kqV3* a, const kqV3* b, const kqV3* p, kqV3* closest) {
  kqV3 ab, ap, nearest, d;
  kq_V3_Sub(&ab, b, a);
  kq_V3_Sub(&ap, p, a);
  const float len2 = KqDot(&ab, &ab);
  float t = len2 > 0.0f ? KqDot(&ap, &ab) / len2 : 0.0f;
  if (t < 0.0f) {
    t = 0.0f;
  } else if (t > 1.0f) {
    t = 1.0f;
  }
  kq_V3_AddScaled(&nearest, a, &ab, t);
  if (closest) *closest = nearest;
  kq_V3_Sub(&d, p, &nearest);
  return sqrtf(KqDot(&d, &d));
}

static void StartInside(kqV3* point, kqV3* normal) {
  if (normal) kq_V3_Set(normal, 0.0f, 0.0f, 0.0f);
  if (point) kq_V3_Set(point, 0.0f, 0.0f, 0.0f);
}

// The sphere of radius r round the cap centre e, met by the motion: with
// k = ((e - p).d) / |d|^2 and e2 = |e - p|^2 - k^2 |d|^2 (the squared
// distance of the motion line from e), t = k - sqrt((r^2 - e2) / |d|^2).
static int SweepCap(const kqV3* start, const kqV3* motion, const kqV3* centre, float r, kqV3* point,
                    kqV3* normal, float* fraction) {
  kqV3 to_centre;
  kq_V3_Sub(&to_centre, centre, start);
  const float dist2 = KqDot(&to_centre, &to_centre);
  if (dist2 < r * r) return -1;
  const float motion2 = KqDot(motion, motion);
  if (motion2 < 1e-7f) return 0;
  const float k = KqDot(&to_centre, motion) / motion2;
  const float e2 = dist2 - k * k * motion2;
  if (e2 > r * r) return 0;
  const float t = k - sqrtf((r * r - e2) / motion2);
  if (t < 0.0f || t > 1.0f) return 0;
  *fraction = t;
  kqV3 hit, out;
  kq_V3_AddScaled(&hit, start, motion, t);
  if (point) *point = hit;
  if (normal) {
    kq_V3_Sub(&out, &hit, centre);
    kq_V3_Normalise(normal, &out);
  }
  return 1;
}

// With u = b - a, c = u x motion and w = a - start: the motion line passes
// the axis line at the distance |c.w| / |c|. Against the infinite cylinder,
// with m = c x u and g = m.motion (= |c|^2), the motion is inside between
// tc - h and tc + h, tc = (m.w) / g, h = sqrt((r^2 - (c.w)^2 / |c|^2) |m|^2) / g.
// A contact beyond the segment's ends belongs to the end cap's sphere.
int kq_Capsule_IntersectSweep(const kqV3* start, const kqV3* motion, const kqV3* a, const kqV3* b,
                              float r, kqV3* point, kqV3* normal, float* fraction) {
  kqV3 u, c, w, from_a;
  kq_V3_Sub(&u, b, a);
  kq_V3_Cross(&c, &u, motion);
  kq_V3_Sub(&w, a, start);
  kq_V3_Sub(&from_a, start, a);
  const float u2 = KqDot(&u, &u);
  // An axis of zero length leaves the sphere round a.
  if (u2 == 0.0f) return SweepCap(start, motion, a, r, point, normal, fraction);
  const float c2 = KqDot(&c, &c);
  float s;
  if (c2 < 1e-7f) {
    // Motion parallel to the axis, or none.
    kqV3 off_axis;
    kq_V3_Cross(&off_axis, &from_a, &u);
    if (KqDot(&off_axis, &off_axis) / u2 > r * r) return 0;
    s = KqDot(&from_a, &u) / u2;
    if (s >= 0.0f && s <= 1.0f) {
      StartInside(point, normal);
      return -1;
    }
  } else {
    const float cw = KqDot(&c, &w);
    if (cw * cw > c2 * r * r) return 0;
    kqV3 m;
    kq_V3_Cross(&m, &c, &u);
    const float g = KqDot(&m, motion);
    // (c.w)^2 <= |c|^2 r^2 here, but the quotient may round past r^2.
    float inside2 = r * r - cw * cw / c2;
    if (inside2 < 0.0f) inside2 = 0.0f;
    const float h = sqrtf(inside2 * KqDot(&m, &m)) / g;
    const float tc = KqDot(&m, &w) / g;
    const float t0 = tc - h;
    if (t0 > 1.0f || tc + h < 0.0f) return 0;
    kqV3 candidate;
    kq_V3_AddScaled(&candidate, start, motion, t0 > 0.0f ? t0 : 0.0f);
    kqV3 along;
    kq_V3_Sub(&along, &candidate, a);
    s = KqDot(&along, &u) / u2;
    if (s >= 0.0f && s <= 1.0f) {
      if (t0 < 0.0f) {
        StartInside(point, normal);
        return -1;
      }
      if (point) *point = candidate;
      if (normal) {
        kqV3 axis_point;
        kq_V3_AddScaled(&axis_point, a, &u, s);
        kq_V3_Sub(normal, &candidate, &axis_point);
        kq_V3_Scale(normal, normal, 1.0f / r);
      }
      *fraction = t0;
      return 1;
    }
    // A start inside a cap is the candidate itself (t0 <= 0 there).
    const int cap = SweepCap(start, motion, s <= 0.0f ? a : b, r, point, normal, fraction);
    if (cap < 0 && point) *point = candidate;
    return cap;
  }
  return SweepCap(start, motion, s <= 0.0f ? a : b, r, point, normal, fraction);
}

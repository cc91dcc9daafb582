// Swept form-pair tests: the shared kernels, one routine per pair of form
// types, and the table that dispatches them.
//
// Conventions of every kernel: a candidate time t is accepted only in the
// open interval (0, best) unless its comment says otherwise, and an accepted
// t replaces best. "Moving by D" always names the part that moves relative
// to the other one.
#include "kq_ShapeSweep.h"

#include <float.h>
#include <math.h>

#include "kq_MathsLocal.h"
#include "kq_Matrix.h"

namespace {

const float kEpsilon = FLT_EPSILON;  // smallest divisor, cross length, approach speed
const float kNoEntry = -1.0f;        // start of every latest entering time
// Relative rounding allowance of a touching point on a face's plane.
const float kTouchSlack = 1e-6f;

//--------------------------------------------------------------------------
// Small helpers
//--------------------------------------------------------------------------

}  // namespace

static inline float Length(const kqV3* v) { return sqrtf(KqDot(v, v)); }

// The smaller root of a t^2 + b t + c = 0; false when there is none.
static bool MinimumRoot(float a, float b, float c, float* t) {
  float r1, r2;
  if (!kq_SolveQuadratic(a, b, c, &r1, &r2)) return false;
  *t = r1 < r2 ? r1 : r2;
  return true;
}

static inline bool AcceptOpen(float t, float* best) {
  if (!(t > 0.0f && t < *best)) return false;
  *best = t;
  return true;
}

// The polyhedral fields every polyhedral and box form is read through.
struct PolyView {
  const kqV3* vertices;
  const kqEdge* edges;
  const kqPlane* faces;
  int vertex_count;
  int edge_count;
  int face_count;
};

static PolyView Polyhedral(const kqForm* form) {
  if (form->type == KQ_FORM_CUBOID) {
    const kqFormCuboid& c = form->cuboid;
    return PolyView{c.corners, c.edges, NULL, c.vertex_count, c.edge_count, 0};
  }
  const kqFormPolyhedral& p = form->poly;
  return PolyView{p.vertices,     p.edges,      p.faces,
                  p.vertex_count, p.edge_count, p.faces ? p.face_count : 0};
}

static inline void EdgeOf(const PolyView& p, int e, const kqV3** start, kqV3* vector) {
  *start = &p.vertices[p.edges[e][0]];
  kq_V3_Sub(vector, &p.vertices[p.edges[e][1]], *start);
}

// A box in its own frame with its placement (NULL: the frame of the forms).
struct BoxView {
  const kqV3* corners;
  const kqEdge* edges;
  const kqBBox* extent;
  const kqM34* placement;
};

static BoxView Box(const kqForm* form) {
  if (form->type == KQ_FORM_CUBOID)
    return BoxView{form->cuboid.corners, form->cuboid.edges, &form->cuboid.local_box,
                   &form->cuboid.placement};
  return BoxView{form->poly.vertices, form->poly.edges, &form->bounds, NULL};
}

// A point of the forms' frame in the box frame: the translation removed,
// the rotation transposed (the placement is rigid).
static void ToBoxFrame(kqV3* out, const kqV3* point, const kqM34* placement) {
  kqV3 rel;
  kq_V3_Sub(&rel, point, &placement->row[3]);
  kq_V3_MulM33Transposed(out, &rel, placement);
}

// The plane of a half-space form; an aligned code outside 0 to 5 has none.
static bool HalfSpacePlane(const kqForm* form, kqPlane* plane) {
  if (form->type == KQ_FORM_HALF_SPACE) {
    *plane = form->half_space;
    return true;
  }
  const int32_t code = form->aligned_half_space.code;
  if (code < KQ_HALF_SPACE_X_PLUS || code > KQ_HALF_SPACE_Z_MINUS) return false;
  float n[3] = {0.0f, 0.0f, 0.0f};
  n[code >> 1] = (code & 1) ? -1.0f : 1.0f;
  *plane = kqPlane{n[0], n[1], n[2], form->aligned_half_space.value};
  return true;
}

static inline float PlaneDistance(const kqPlane& p, const kqV3* v) {
  return p.nx * v->v[0] + p.ny * v->v[1] + p.nz * v->v[2] - p.d;
}

static inline float PlaneDot(const kqPlane& p, const kqV3* v) {
  return p.nx * v->v[0] + p.ny * v->v[1] + p.nz * v->v[2];
}

//--------------------------------------------------------------------------
// Sphere kernels
//--------------------------------------------------------------------------

// First touch of two spheres, the second moving by d: with c = c2 - c1 and
// R = r1 + r2, the minimum root of |d|^2 t^2 + 2 (c.d) t + |c|^2 - R^2.
// Spheres that already overlap give a negative root and no contact.
static void SweepSphereCentres(const kqV3* c1, float r1, const kqV3* c2, float r2, const kqV3* d,
                               float* best) {
  kqV3 c;
  kq_V3_Sub(&c, c2, c1);
  const float R = r1 + r2;
  float t;
  if (MinimumRoot(KqDot(d, d), 2.0f * KqDot(&c, d), KqDot(&c, &c) - R * R, &t)) AcceptOpen(t, best);
}

// Results of SweepSphereCylinder. On every result *s is written: the axis
// parameter at the accepted or rejected root for 1 and 2, at the start
// otherwise.
enum {
  kCylinderNone = 0,    // no touch within (0, best), nor within reach at the start
  kCylinderSide = 1,    // touch of the side, accepted
  kCylinderBeyond = 2,  // the infinite cylinder is reached beyond an end
  kCylinderNoRoot = 3,  // the motion never comes within reach of the axis line
  kCylinderWithin = 4   // the sphere starts within reach of the axis line
};

// The sphere at p (radius rs) moving by d against the infinite cylinder of
// radius rc round the line a + s u. With w = p - a, R = rs + rc, the roots
// of a t^2 + b t + c: a = |d|^2 |u|^2 - (u.d)^2,
// b = 2 ((w.d) |u|^2 - (u.w)(u.d)), c = |w|^2 |u|^2 - (u.w)^2 - R^2 |u|^2,
// and s = ((u.d) t + u.w) / |u|^2.
static int SweepSphereCylinder(const kqV3* a, const kqV3* u, float rc, const kqV3* p, const kqV3* d,
                               float rs, float* s, float* best) {
  kqV3 w;
  kq_V3_Sub(&w, p, a);
  const float R = rs + rc;
  const float uu = KqDot(u, u), ud = KqDot(u, d), uw = KqDot(u, &w);
  const float qa = KqDot(d, d) * uu - ud * ud;
  const float qb = 2.0f * (KqDot(&w, d) * uu - uw * ud);
  const float qc = (KqDot(&w, &w) * uu - uw * uw) - R * R * uu;
  *s = uu > 0.0f ? uw / uu : 0.0f;
  const bool within = qc <= 0.0f;
  float t;
  if (!MinimumRoot(qa, qb, qc, &t)) return within ? kCylinderWithin : kCylinderNoRoot;
  if (!(t > 0.0f && t < *best)) return (t <= 0.0f && within) ? kCylinderWithin : kCylinderNone;
  *s = (ud * t + uw) / uu;
  if (*s > 0.0f && *s < 1.0f) {
    *best = t;
    return kCylinderSide;
  }
  return kCylinderBeyond;
}

// First touch of a sphere at p (radius rs) moving by d and the capsule of
// radius rc round the segment a to b: the side, then the cap sphere at the
// end the sphere meets the cylinder beyond. A sphere that starts within
// reach of the axis line beyond an end can only meet that end's cap first;
// one that starts within reach between the ends already overlaps.
static void SweepSphereTicTac(const kqV3* a, const kqV3* b, float rc, const kqV3* p, const kqV3* d,
                              float rs, float* best) {
  kqV3 u;
  kq_V3_Sub(&u, b, a);
  if (KqDot(&u, &u) < kEpsilon) {  // no axis: the capsule is a sphere
    SweepSphereCentres(a, rc, p, rs, d, best);
    return;
  }
  float s;
  const int result = SweepSphereCylinder(a, &u, rc, p, d, rs, &s, best);
  if (result == kCylinderBeyond) {
    SweepSphereCentres(s <= 0.0f ? a : b, rc, p, rs, d, best);
  } else if (result == kCylinderWithin) {
    if (s < 0.0f)
      SweepSphereCentres(a, rc, p, rs, d, best);
    else if (s > 1.0f)
      SweepSphereCentres(b, rc, p, rs, d, best);
  }
}

// The edge a + x e moving by d against the capsule of radius r round the
// point c: the cylinder round the edge line (inside the edge only), then the
// spheres at the edge's two ends.
static void SweepPointEdgeCapsule(const kqV3* a, const kqV3* e, const kqV3* d, const kqV3* c,
                                  float r, float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  float s;
  SweepSphereCylinder(a, e, r, c, &back, 0.0f, &s, best);
  SweepSphereCentres(c, r, a, 0.0f, d, best);
  kqV3 end;
  kq_V3_AddScaled(&end, a, e, 1.0f);
  SweepSphereCentres(c, r, &end, 0.0f, d, best);
}

// The sphere at c (radius r) against a convex polyhedron moving by d (c
// moves by -d relative to it): every edge as a capsule, then the face with
// the latest entering time, whose touching point must lie inside every
// other face.
static void SweepSpherePolyhedronCore(const kqV3* c, float r, const PolyView& poly, const kqV3* d,
                                      float* best) {
  for (int e = 0; e < poly.edge_count; e++) {
    const kqV3* start;
    kqV3 vector;
    EdgeOf(poly, e, &start, &vector);
    SweepPointEdgeCapsule(start, &vector, d, c, r, best);
  }

  // Faces: the sphere's side of face f at time t is h - t dn.
  float t_in = kNoEntry;
  int entered = -1;
  for (int f = 0; f < poly.face_count; f++) {
    const kqPlane& plane = poly.faces[f];
    const float dn = PlaneDot(plane, d);
    const float h = PlaneDistance(plane, c) - r;
    const float t = fabsf(dn) < kEpsilon ? -1.0f : h / dn;
    if (fabsf(dn) < kEpsilon || t < 0.0f || t > *best) {
      if (h > 0.0f) return;  // never reaches this face's side within the motion
      continue;
    }
    if (dn > 0.0f && t > t_in) {
      t_in = t;
      entered = f;
    }
  }
  if (!(t_in > 0.0f && t_in < *best)) return;

  // The touching point P = c - t_in d - r n, inside the other faces, four at
  // a time. P lies on the entered face's plane, which a flat polygon's other
  // side shares: a rounding slack keeps that side from rejecting it.
  const kqPlane& n = poly.faces[entered];
  kqV3 touch;
  kq_V3_AddScaled(&touch, c, d, -t_in);
  touch.v[0] -= r * n.nx;
  touch.v[1] -= r * n.ny;
  touch.v[2] -= r * n.nz;
  const float slack = kTouchSlack * (1.0f + fabsf(n.d) + r);
  int f = 0;
  for (; f + 4 <= poly.face_count; f += 4) {
    const float d0 = PlaneDistance(poly.faces[f], &touch);
    const float d1 = PlaneDistance(poly.faces[f + 1], &touch);
    const float d2 = PlaneDistance(poly.faces[f + 2], &touch);
    const float d3 = PlaneDistance(poly.faces[f + 3], &touch);
    if ((d0 > slack && f != entered) || (d1 > slack && f + 1 != entered) ||
        (d2 > slack && f + 2 != entered) || (d3 > slack && f + 3 != entered))
      return;
  }
  for (; f < poly.face_count; f++) {
    if (f != entered && PlaneDistance(poly.faces[f], &touch) > slack) return;
  }
  *best = t_in;
}

// The sphere at c (radius r; it moves by -d relative to the box) against a
// box: every edge as a capsule, then the faces, found per axis in the box's
// own frame (the latest entering axis wins; the centre must then lie within
// the box on the two other axes, bounds included).
static void SweepSphereBox(const kqV3* c, float r, const kqV3* d, const BoxView& box, float* best) {
  for (int e = 0; e < 12; e++) {
    const kqV3* start = &box.corners[box.edges[e][0]];
    kqV3 vector;
    kq_V3_Sub(&vector, &box.corners[box.edges[e][1]], start);
    SweepPointEdgeCapsule(start, &vector, d, c, r, best);
  }

  kqV3 lc = *c, ld = *d;
  if (box.placement) {
    ToBoxFrame(&lc, c, box.placement);
    kq_V3_MulM33Transposed(&ld, d, box.placement);
  }
  const kqBBox& x = *box.extent;
  float t = kNoEntry;
  int axis = -1;
  for (int k = 0; k < 3; k++) {
    float tk;
    if (ld.v[k] < -kEpsilon) {
      tk = (lc.v[k] + r - x.min.v[k]) / ld.v[k];
    } else if (ld.v[k] > kEpsilon) {
      tk = (lc.v[k] - r - x.max.v[k]) / ld.v[k];
    } else {
      if (lc.v[k] < x.min.v[k] || lc.v[k] > x.max.v[k]) return;
      continue;
    }
    if (tk > t) {
      t = tk;
      axis = k;
    }
  }
  if (!(t > 0.0f && t < *best)) return;
  for (int k = 0; k < 3; k++) {
    if (k == axis) continue;
    const float at = lc.v[k] - t * ld.v[k];
    if (at < x.min.v[k] || at > x.max.v[k]) return;
  }
  *best = t;
}

// A sphere at c (radius r) moving by d against the plane's solid side.
static void SweepSpherePlane(const kqPlane& plane, const kqV3* c, const kqV3* d, float r,
                             float* best) {
  const float approach = -PlaneDot(plane, d);
  if (approach > kEpsilon) AcceptOpen((PlaneDistance(plane, c) - r) / approach, best);
}

//--------------------------------------------------------------------------
// Capsule and edge kernels
//--------------------------------------------------------------------------

// Results of SweepCapsuleAxes: 0 no contact within the motion; 1 the
// middles touch (best written); otherwise 1 + the class of the axis lines'
// closest points at the time they come within reach (1 or 2 for the first
// axis before its start or past its end, plus 3 or 6 likewise for the
// second); 10 parallel axes.
enum { kAxesNone = 0, kAxesMiddle = 1, kAxesParallel = 10 };

// The capsules a1 + x u1 (radius r1) and a2 + y u2 (radius r2), the second
// moving by d. The axis lines come within reach when their distance along
// n = u1 x u2 falls to R = r1 + r2; lines already within reach at the start
// count from t = 0 (the middles then touch at once when the closest points
// lie inside both axes, and otherwise an end must meet first).
static int SweepCapsuleAxes(const kqV3* a1, const kqV3* u1, float r1, const kqV3* a2,
                            const kqV3* u2, float r2, const kqV3* d, float* best) {
  kqV3 n;
  kq_V3_Cross(&n, u1, u2);
  const float len = Length(&n);
  if (len < kEpsilon) return kAxesParallel;
  kq_V3_Scale(&n, &n, 1.0f / len);
  kqV3 gap;
  kq_V3_Sub(&gap, a1, a2);
  const float h = KqDot(&gap, &n), dn = KqDot(&n, d), R = r1 + r2;
  float t;
  if (fabsf(dn) >= kEpsilon) {
    const float t1 = (h + R) / dn, t2 = (h - R) / dn;
    t = t1 < t2 ? t1 : t2;
    if (t > *best) return kAxesNone;
    if (t < 0.0f) {
      if ((t1 > t2 ? t1 : t2) < 0.0f) return kAxesNone;  // past each other already
      t = 0.0f;
    }
  } else {
    if (fabsf(h) >= R) return kAxesNone;
    t = 0.0f;
  }

  // Closest points of a1 + x u1 and a2 + t d + y u2.
  kqV3 w;
  kq_V3_AddScaled(&w, &gap, d, -t);
  const float u11 = KqDot(u1, u1), u12 = KqDot(u1, u2), u22 = KqDot(u2, u2);
  float x, y;
  if (!kq_Solve2x2(u11, -u12, -KqDot(u1, &w), u12, -u22, -KqDot(u2, &w), &x, &y))
    return kAxesParallel;
  int cls = 0;
  if (x < 0.0f)
    cls += 1;
  else if (x > 1.0f)
    cls += 2;
  if (y < 0.0f)
    cls += 3;
  else if (y > 1.0f)
    cls += 6;
  if (cls == 0) *best = t;
  return cls + 1;
}

// The edge a + x e moving by d against the segment b + y u grown by the
// radius r: first the two lines at distance r with the closest points inside
// both; failing that, each end of the edge against the cylinder round the
// segment (inside the segment only).
static void SweepEdgeEdgeRadius(const kqV3* a, const kqV3* e, const kqV3* d, const kqV3* b,
                                const kqV3* u, float r, float* best) {
  kqV3 w, n;
  kq_V3_Sub(&w, a, b);
  kq_V3_Cross(&n, e, u);
  const float len = Length(&n), nd = KqDot(&n, d);
  if (len > kEpsilon && fabsf(nd) > kEpsilon) {
    const float f = -KqDot(&w, &n);
    const float t1 = (len * r + f) / nd, t2 = (f - len * r) / nd;
    const float t = t1 < t2 ? t1 : t2;
    if (t > 0.0f && t < *best) {
      kqV3 wt;
      kq_V3_AddScaled(&wt, &w, d, t);
      const float ee = KqDot(e, e), eu = KqDot(e, u), uu = KqDot(u, u);
      float x, y;
      if (kq_Solve2x2(ee, -eu, -KqDot(e, &wt), eu, -uu, -KqDot(u, &wt), &x, &y) && x > 0.0f &&
          x < 1.0f && y > 0.0f && y < 1.0f) {
        *best = t;
        return;
      }
    }
  }
  kqV3 end;
  float s;
  SweepSphereCylinder(b, u, r, a, d, 0.0f, &s, best);
  kq_V3_AddScaled(&end, a, e, 1.0f);
  SweepSphereCylinder(b, u, r, &end, d, 0.0f, &s, best);
}

// First crossing of the edge a1 + x e1 and the edge a2 + y e2 moving by d:
// the time the two lines meet, t = ((a1 - a2).n) / (n.d) with n = e2 x e1,
// accepted in [0, best] with both parameters in [0, 1] (bounds included).
static void SweepEdgeEdge(const kqV3* a1, const kqV3* e1, const kqV3* a2, const kqV3* e2,
                          const kqV3* d, float* best) {
  kqV3 n, gap;
  kq_V3_Cross(&n, e2, e1);
  const float nd = KqDot(&n, d);
  if (fabsf(nd) < kEpsilon) return;
  kq_V3_Sub(&gap, a1, a2);
  const float t = KqDot(&gap, &n) / nd;
  if (!(t >= 0.0f && t <= *best)) return;
  kqV3 w;  // a1 - (a2 + t d)
  kq_V3_AddScaled(&w, &gap, d, -t);
  const float e11 = KqDot(e1, e1), e12 = KqDot(e1, e2), e22 = KqDot(e2, e2);
  float x, y;
  if (!kq_Solve2x2(e11, -e12, -KqDot(e1, &w), e12, -e22, -KqDot(e2, &w), &x, &y)) return;
  if (x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f) *best = t;
}

// Every edge of a polyhedron moving by d against the capsule axis a + s u
// grown by r.
static void SweepCapsuleAxisEdges(const kqV3* a, const kqV3* u, float r, const PolyView& poly,
                                  const kqV3* d, float* best) {
  for (int e = 0; e < poly.edge_count; e++) {
    const kqV3* start;
    kqV3 vector;
    EdgeOf(poly, e, &start, &vector);
    SweepEdgeEdgeRadius(start, &vector, d, a, u, r, best);
  }
}

// Every edge of p1 against every edge of p2 moving by d.
static void SweepAllEdgePairs(const PolyView& p1, const PolyView& p2, const kqV3* d, float* best) {
  for (int i = 0; i < p2.edge_count; i++) {
    const kqV3* a2;
    kqV3 e2;
    EdgeOf(p2, i, &a2, &e2);
    for (int j = 0; j < p1.edge_count; j++) {
      const kqV3* a1;
      kqV3 e1;
      EdgeOf(p1, j, &a1, &e1);
      SweepEdgeEdge(a1, &e1, a2, &e2, d, best);
    }
  }
}

//--------------------------------------------------------------------------
// Moving points
//--------------------------------------------------------------------------

// First entry of the point p moving along v into a convex polyhedron (t = 0
// accepted). A slab whose entry and exit times are equal counts as entered,
// so a point moving into a flat polygon, whose two faces are one plane,
// touches it.
static void SweepPointPolyhedron(const kqV3* p, const kqV3* v, const PolyView& poly, float* best) {
  float t_in = kNoEntry, t_out = *best;
  for (int f = 0; f < poly.face_count; f++) {
    const kqPlane& plane = poly.faces[f];
    const float dn = PlaneDot(plane, v);
    const float h = PlaneDistance(plane, p);
    const float t = fabsf(dn) < kEpsilon ? -1.0f : -h / dn;
    if (fabsf(dn) < kEpsilon || t < 0.0f || t > *best) {
      if (h > 0.0f) return;
      continue;
    }
    if (dn <= 0.0f) {
      if (t > t_in) t_in = t;
    } else if (t < t_out) {
      t_out = t;
    }
  }
  if (t_in >= 0.0f && t_in <= t_out) *best = t_in;
}

// First entry of the point p moving along v into the box [min, max] (t = 0
// accepted; a slab of no thickness counts as entered, as above).
static void SweepPointAlignedBox(const kqV3* p, const kqV3* v, const kqBBox& box, float* best) {
  float t_in = kNoEntry, t_out = *best;
  for (int k = 0; k < 3; k++) {
    const float vk = v->v[k], pk = p->v[k];
    float enter, leave;
    if (vk > kEpsilon) {
      enter = (box.min.v[k] - pk) / vk;
      leave = (box.max.v[k] - pk) / vk;
    } else if (vk < -kEpsilon) {
      enter = (box.max.v[k] - pk) / vk;
      leave = (box.min.v[k] - pk) / vk;
    } else {
      if (pk < box.min.v[k] || pk > box.max.v[k]) return;
      continue;
    }
    if (enter > t_in) t_in = enter;
    if (leave < t_out) t_out = leave;
  }
  if (t_in >= 0.0f && t_in <= t_out) *best = t_in;
}

// Each point moving by d against a box given in its own frame by placement
// (NULL: the frame of the points).
static void SweepPointsIntoBox(const PolyView& points, const kqV3* d, const BoxView& box,
                               float* best) {
  kqV3 ld = *d;
  if (box.placement) kq_V3_MulM33Transposed(&ld, d, box.placement);
  for (int i = 0; i < points.vertex_count; i++) {
    kqV3 p = points.vertices[i];
    if (box.placement) ToBoxFrame(&p, &points.vertices[i], box.placement);
    SweepPointAlignedBox(&p, &ld, *box.extent, best);
  }
}

// Each point moving by d into a polyhedron (nothing when it has no faces).
static void SweepPointsIntoPolyhedron(const PolyView& points, const kqV3* d, const PolyView& poly,
                                      float* best) {
  if (poly.face_count <= 0) return;
  for (int i = 0; i < points.vertex_count; i++)
    SweepPointPolyhedron(&points.vertices[i], d, poly, best);
}

// The first of a set of vertices moving by d to reach the plane.
static void SweepVerticesPlane(const kqPlane& plane, const PolyView& points, const kqV3* d,
                               float* best) {
  const float approach = -PlaneDot(plane, d);
  if (!(approach > kEpsilon)) return;
  for (int i = 0; i < points.vertex_count; i++)
    AcceptOpen(PlaneDistance(plane, &points.vertices[i]) / approach, best);
}

//--------------------------------------------------------------------------
// Table routines: form 1 is the row form, form 2 the column form, d the
// motion of form 2 relative to form 1.
//--------------------------------------------------------------------------

static void SweepSpheres(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepSphereCentres(&f1->sphere.centre, f1->sphere.radius, &f2->sphere.centre, f2->sphere.radius,
                     d, best);
}

static void SweepTicTacSphere(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const kqFormTicTac& c = f1->tictac;
  SweepSphereTicTac(&c.end_a, &c.end_b, c.radius, &f2->sphere.centre, d, f2->sphere.radius, best);
}

static void SweepTicTacs(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const kqFormTicTac& c1 = f1->tictac;
  const kqFormTicTac& c2 = f2->tictac;
  kqV3 u1, u2, back;
  kq_V3_Sub(&u1, &c1.end_b, &c1.end_a);
  kq_V3_Sub(&u2, &c2.end_b, &c2.end_a);
  kq_V3_Negate(&back, d);
  // The caps of capsule 1 move by -d against capsule 2, those of capsule 2
  // by d against capsule 1.
  switch (SweepCapsuleAxes(&c1.end_a, &u1, c1.radius, &c2.end_a, &u2, c2.radius, d, best)) {
    case 0:
    case 1: break;
    case 2:
      SweepSphereTicTac(&c2.end_a, &c2.end_b, c2.radius, &c1.end_a, &back, c1.radius, best);
      break;
    case 3:
      SweepSphereTicTac(&c2.end_a, &c2.end_b, c2.radius, &c1.end_b, &back, c1.radius, best);
      break;
    case 4:
      SweepSphereTicTac(&c1.end_a, &c1.end_b, c1.radius, &c2.end_a, d, c2.radius, best);
      break;
    case 7:
      SweepSphereTicTac(&c1.end_a, &c1.end_b, c1.radius, &c2.end_b, d, c2.radius, best);
      break;
    default:
      SweepSphereTicTac(&c1.end_a, &c1.end_b, c1.radius, &c2.end_a, d, c2.radius, best);
      SweepSphereTicTac(&c1.end_a, &c1.end_b, c1.radius, &c2.end_b, d, c2.radius, best);
      SweepSphereTicTac(&c2.end_a, &c2.end_b, c2.radius, &c1.end_a, &back, c1.radius, best);
      SweepSphereTicTac(&c2.end_a, &c2.end_b, c2.radius, &c1.end_b, &back, c1.radius, best);
      break;
  }
}

static void SweepSpherePolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepSpherePolyhedronCore(&f1->sphere.centre, f1->sphere.radius, Polyhedral(f2), d, best);
}

static void SweepRoundedPolyhedronSphere(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                         float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepSpherePolyhedronCore(&f2->sphere.centre, f1->poly.rounding + f2->sphere.radius,
                            Polyhedral(f1), &back, best);
}

// A capsule against a polyhedron moving by d, the capsule grown by extra.
static void SweepCapsulePolyhedron(const kqFormTicTac& c, float extra, const PolyView& poly,
                                   const kqV3* d, float* best) {
  kqV3 u;
  kq_V3_Sub(&u, &c.end_b, &c.end_a);
  const float r = c.radius + extra;
  SweepCapsuleAxisEdges(&c.end_a, &u, r, poly, d, best);
  SweepSpherePolyhedronCore(&c.end_a, r, poly, d, best);
  SweepSpherePolyhedronCore(&c.end_b, r, poly, d, best);
}

static void SweepTicTacPolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepCapsulePolyhedron(f1->tictac, 0.0f, Polyhedral(f2), d, best);
}

static void SweepRoundedPolyhedronTicTac(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                         float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepCapsulePolyhedron(f2->tictac, f1->poly.rounding, Polyhedral(f1), &back, best);
}

static void SweepPolyhedra(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const PolyView p1 = Polyhedral(f1), p2 = Polyhedral(f2);
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepPointsIntoPolyhedron(p2, d, p1, best);
  SweepPointsIntoPolyhedron(p1, &back, p2, best);
  SweepAllEdgePairs(p1, p2, d, best);
}

// Each vertex of points, grown to a sphere of radius r, against a
// polyhedron that moves by d relative to it (nothing when it has no faces).
static void SweepVertexSpheres(const PolyView& points, float r, const PolyView& poly, const kqV3* d,
                               float* best) {
  if (poly.face_count <= 0) return;
  for (int i = 0; i < points.vertex_count; i++)
    SweepSpherePolyhedronCore(&points.vertices[i], r, poly, d, best);
}

// Every edge of p1, moving by -d, against every edge of p2 grown by r. The
// ends of p1's edges meet the insides of p2's this way; the ends of p2's
// edges are the vertex spheres' part.
static void SweepEdgePairsRadius(const PolyView& p1, const PolyView& p2, float r, const kqV3* d,
                                 float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  for (int i = 0; i < p1.edge_count; i++) {
    const kqV3* a;
    kqV3 e;
    EdgeOf(p1, i, &a, &e);
    for (int j = 0; j < p2.edge_count; j++) {
      const kqV3* b;
      kqV3 u;
      EdgeOf(p2, j, &b, &u);
      SweepEdgeEdgeRadius(a, &e, &back, b, &u, r, best);
    }
  }
}

static void SweepRoundedPolyhedronPolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                             float* best) {
  const PolyView p1 = Polyhedral(f1), p2 = Polyhedral(f2);
  const float r = f1->poly.rounding;
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepVertexSpheres(p2, r, p1, &back, best);
  SweepVertexSpheres(p1, r, p2, d, best);
  SweepEdgePairsRadius(p1, p2, r, d, best);
}

static void SweepRoundedPolyhedra(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const PolyView p1 = Polyhedral(f1), p2 = Polyhedral(f2);
  const float r1 = f1->poly.rounding, r2 = f2->poly.rounding;
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepVertexSpheres(p2, r1 + r2, p1, &back, best);
  SweepVertexSpheres(p1, r1 + r2, p2, d, best);
  // Only a touch of two edge middles counts; the ends are the vertices'.
  for (int i = 0; i < p1.edge_count; i++) {
    const kqV3* a1;
    kqV3 u1;
    EdgeOf(p1, i, &a1, &u1);
    for (int j = 0; j < p2.edge_count; j++) {
      const kqV3* a2;
      kqV3 u2;
      EdgeOf(p2, j, &a2, &u2);
      SweepCapsuleAxes(a1, &u1, r1, a2, &u2, r2, d, best);
    }
  }
}

// Two box forms of any of the box types: the corners of each against the
// other box in its own frame, then the 12 x 12 edge pairs.
static void SweepBoxes(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const PolyView p1 = Polyhedral(f1), p2 = Polyhedral(f2);
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepPointsIntoBox(p2, d, Box(f1), best);
  SweepPointsIntoBox(p1, &back, Box(f2), best);
  SweepAllEdgePairs(p1, p2, d, best);
}

static void SweepAlignedCuboids(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepBoxes(f1, f2, d, best);
}

static void SweepCuboidAlignedCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                     float* best) {
  SweepBoxes(f1, f2, d, best);
}

static void SweepCuboids(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepBoxes(f1, f2, d, best);
}

static void SweepPolyhedronAlignedCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                         float* best) {
  const PolyView p1 = Polyhedral(f1), box = Polyhedral(f2);
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepPointsIntoPolyhedron(box, d, p1, best);
  SweepPointsIntoBox(p1, &back, Box(f2), best);
  SweepAllEdgePairs(p1, box, d, best);
}

static void SweepCuboidPolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  const PolyView cuboid = Polyhedral(f1), p2 = Polyhedral(f2);
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepPointsIntoBox(p2, d, Box(f1), best);
  SweepPointsIntoPolyhedron(cuboid, &back, p2, best);
  SweepAllEdgePairs(cuboid, p2, d, best);
}

static void SweepSphereAlignedCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                     float* best) {
  SweepSphereBox(&f1->sphere.centre, f1->sphere.radius, d, Box(f2), best);
}

static void SweepCuboidSphere(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepSphereBox(&f2->sphere.centre, f2->sphere.radius, &back, Box(f1), best);
}

// A capsule against a box that moves by d relative to it.
static void SweepCapsuleBox(const kqFormTicTac& c, const kqForm* box_form, const kqV3* d,
                            float* best) {
  const BoxView box = Box(box_form);
  kqV3 u;
  kq_V3_Sub(&u, &c.end_b, &c.end_a);
  SweepCapsuleAxisEdges(&c.end_a, &u, c.radius, Polyhedral(box_form), d, best);
  SweepSphereBox(&c.end_a, c.radius, d, box, best);
  SweepSphereBox(&c.end_b, c.radius, d, box, best);
}

static void SweepTicTacAlignedCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                     float* best) {
  SweepCapsuleBox(f1->tictac, f2, d, best);
}

static void SweepCuboidTicTac(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepCapsuleBox(f2->tictac, f1, &back, best);
}

// The rounded polyhedron f1 against the box form f2 moving by d.
static void SweepRoundedPolyhedronBox(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                      float* best) {
  const PolyView p1 = Polyhedral(f1), corners = Polyhedral(f2);
  const BoxView box = Box(f2);
  const float r = f1->poly.rounding;
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepVertexSpheres(corners, r, p1, &back, best);
  for (int i = 0; i < p1.vertex_count; i++) SweepSphereBox(&p1.vertices[i], r, d, box, best);
  for (int i = 0; i < 12; i++) {
    const kqV3* a;
    kqV3 e;
    EdgeOf(corners, i, &a, &e);
    for (int j = 0; j < p1.edge_count; j++) {
      const kqV3* b;
      kqV3 u;
      EdgeOf(p1, j, &b, &u);
      SweepEdgeEdgeRadius(a, &e, d, b, &u, r, best);
    }
  }
}

static void SweepRoundedPolyhedronAlignedCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                                float* best) {
  SweepRoundedPolyhedronBox(f1, f2, d, best);
}

static void SweepRoundedPolyhedronCuboid(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                         float* best) {
  SweepRoundedPolyhedronBox(f1, f2, d, best);
}

static void SweepAlignedHalfSpacePolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                            float* best) {
  kqPlane plane;
  if (HalfSpacePlane(f1, &plane)) SweepVerticesPlane(plane, Polyhedral(f2), d, best);
}

static void SweepHalfSpacePolyhedron(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                     float* best) {
  SweepAlignedHalfSpacePolyhedron(f1, f2, d, best);
}

static void SweepAlignedHalfSpaceSphere(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                        float* best) {
  kqPlane plane;
  if (HalfSpacePlane(f1, &plane))
    SweepSpherePlane(plane, &f2->sphere.centre, d, f2->sphere.radius, best);
}

static void SweepHalfSpaceSphere(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepAlignedHalfSpaceSphere(f1, f2, d, best);
}

static void SweepAlignedHalfSpaceTicTac(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                        float* best) {
  kqPlane plane;
  if (!HalfSpacePlane(f1, &plane)) return;
  SweepSpherePlane(plane, &f2->tictac.end_a, d, f2->tictac.radius, best);
  SweepSpherePlane(plane, &f2->tictac.end_b, d, f2->tictac.radius, best);
}

static void SweepHalfSpaceTicTac(const kqForm* f1, const kqForm* f2, const kqV3* d, float* best) {
  SweepAlignedHalfSpaceTicTac(f1, f2, d, best);
}

static void SweepRoundedPolyhedronAlignedHalfSpace(const kqForm* f1, const kqForm* f2,
                                                   const kqV3* d, float* best) {
  kqPlane plane;
  if (!HalfSpacePlane(f2, &plane)) return;
  plane.d += f1->poly.rounding;
  kqV3 back;
  kq_V3_Negate(&back, d);
  SweepVerticesPlane(plane, Polyhedral(f1), &back, best);
}

static void SweepRoundedPolyhedronHalfSpace(const kqForm* f1, const kqForm* f2, const kqV3* d,
                                            float* best) {
  SweepRoundedPolyhedronAlignedHalfSpace(f1, f2, d, best);
}

//--------------------------------------------------------------------------
// The form sweep table
//--------------------------------------------------------------------------

#define N_ NULL

// Rows and columns: Null, AlignedCuboid, Polyhedron, WireFrame, Polygon,
// Sphere, TicTac, Cuboid, AlignedHalfSpace, HalfSpace, RoundedPolyhedron,
// CrushableCuboid.
const kqFormSweep kqgForm_sweep_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT] = {
    {N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_},
    {N_, SweepAlignedCuboids, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_},
    {N_, SweepPolyhedronAlignedCuboid, SweepPolyhedra, N_, N_, N_, N_, N_, N_, N_, N_, N_},
    {N_, SweepPolyhedronAlignedCuboid, SweepPolyhedra, SweepPolyhedra, N_, N_, N_, N_, N_, N_, N_,
     N_},
    {N_, SweepPolyhedronAlignedCuboid, SweepPolyhedra, SweepPolyhedra, SweepPolyhedra, N_, N_, N_,
     N_, N_, N_, N_},
    {N_, SweepSphereAlignedCuboid, SweepSpherePolyhedron, SweepSpherePolyhedron,
     SweepSpherePolyhedron, SweepSpheres, N_, N_, N_, N_, N_, N_},
    {N_, SweepTicTacAlignedCuboid, SweepTicTacPolyhedron, SweepTicTacPolyhedron,
     SweepTicTacPolyhedron, SweepTicTacSphere, SweepTicTacs, N_, N_, N_, N_, N_},
    {N_, SweepCuboidAlignedCuboid, SweepCuboidPolyhedron, SweepCuboidPolyhedron,
     SweepCuboidPolyhedron, SweepCuboidSphere, SweepCuboidTicTac, SweepCuboids, N_, N_, N_, N_},
    {N_, SweepAlignedHalfSpacePolyhedron, SweepAlignedHalfSpacePolyhedron,
     SweepAlignedHalfSpacePolyhedron, SweepAlignedHalfSpacePolyhedron, SweepAlignedHalfSpaceSphere,
     SweepAlignedHalfSpaceTicTac, SweepAlignedHalfSpacePolyhedron, N_, N_, N_, N_},
    {N_, SweepHalfSpacePolyhedron, SweepHalfSpacePolyhedron, SweepHalfSpacePolyhedron,
     SweepHalfSpacePolyhedron, SweepHalfSpaceSphere, SweepHalfSpaceTicTac, SweepHalfSpacePolyhedron,
     N_, N_, N_, N_},
    {N_, SweepRoundedPolyhedronAlignedCuboid, SweepRoundedPolyhedronPolyhedron,
     SweepRoundedPolyhedronPolyhedron, SweepRoundedPolyhedronPolyhedron,
     SweepRoundedPolyhedronSphere, SweepRoundedPolyhedronTicTac, SweepRoundedPolyhedronCuboid,
     SweepRoundedPolyhedronAlignedHalfSpace, SweepRoundedPolyhedronHalfSpace, SweepRoundedPolyhedra,
     N_},
    {N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_, N_},
};

#undef N_

void kq_Form_Sweep(const kqForm* a, const kqForm* b, const kqV3* d, float* best) {
  const int32_t ta = a->type, tb = b->type;
  if (ta < 0 || ta >= KQ_FORM_TYPE_COUNT || tb < 0 || tb >= KQ_FORM_TYPE_COUNT) return;
  if (ta >= tb) {
    const kqFormSweep sweep = kqgForm_sweep_table[ta][tb];
    if (sweep) sweep(a, b, d, best);
    return;
  }
  const kqFormSweep sweep = kqgForm_sweep_table[tb][ta];
  if (!sweep) return;
  kqV3 back;
  kq_V3_Negate(&back, d);
  sweep(b, a, &back, best);
}

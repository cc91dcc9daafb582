// The polyhedral overlap kernels as they stood before their faster forms,
// kept to check that the engine gives the same answer on every input: the
// segment walk over a polyhedron's faces, the edge-crossing test, the
// sphere and capsule tests against a polyhedron, the separating-axis test
// of two boxes.
#ifndef KQ_FORM_OVERLAP_REFERENCE_H
#define KQ_FORM_OVERLAP_REFERENCE_H

#include <math.h>
#include <stdint.h>

#include "kq_Debug.h"
#include "kq_FormLocal.h"
#include "kq_FormQuery.h"

namespace reference {

inline int OldSegmentIntersectsPolyhedron(const kqV3* s, const kqForm* form, kqV3* point,
                                          float margin, float* fraction, const kqV3* delta) {
  *fraction = 2.0f;
  const int count = FormFaceCount(form);
  if (count == 0) return 0;  // a form without faces contains nothing
  KQ_CHECK(count <= KQ_FORM_MAX_FACES, "OldSegmentIntersectsPolyhedron", "too many faces (%d)",
           count);
  if (count > KQ_FORM_MAX_FACES) return 0;
  const kqPlane* faces = form->poly.faces;
  float t[KQ_FORM_MAX_FACES];
  float den[KQ_FORM_MAX_FACES];
  int inside = 1;
  float entry = 0.0f;
  int entering = -1;
  for (int i = 0; i < count; i++) {
    den[i] = -PlaneDot(&faces[i], delta);
    const float num = faces[i].d + margin - PlaneDot(&faces[i], s);
    if (num < 0.0f) inside = 0;
    if (den[i] == 0.0f) {
      if (num < 0.0f) return 0;
      continue;
    }
    t[i] = -(num / den[i]);
    if (den[i] > 0.0f && t[i] >= entry) {
      if (t[i] > 1.0f) return 0;
      entry = t[i];
      entering = i;
    }
  }
  if (inside) return -1;
  if (entering < 0) return 0;
  for (int i = 0; i < count; i++) {
    if (den[i] < 0.0f && t[i] < entry) return 0;
  }
  if (point) KqAddScaled(point, s, delta, entry);
  *fraction = entry;
  return entering + 1;
}

// A box given by one corner and its three edges, projected on an axis;
// apart when the projections of the two boxes do not meet.
inline int OldSeparates(const kqV3* corner_a, const kqV3 edges_a[3], const kqV3* corner_b,
                        const kqV3 edges_b[3], const kqV3* axis) {
  float lo[2], hi[2];
  const kqV3* corners[2] = {corner_a, corner_b};
  const kqV3* edges[2] = {edges_a, edges_b};
  for (int s = 0; s < 2; s++) {
    lo[s] = hi[s] = KqDot(corners[s], axis);
    for (int i = 0; i < 3; i++) {
      const float e = KqDot(&edges[s][i], axis);
      if (e >= 0.0f) {
        hi[s] += e;
      } else {
        lo[s] += e;
      }
    }
  }
  return hi[0] < lo[1] || hi[1] < lo[0];
}

// Fifteen axes: b's three, a's three placed by m and their nine cross
// products.
inline int OldIntersectsBox(const kqBBox* a, const kqBBox* b, const kqM34* m) {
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
    if (OldSeparates(&corner_a, edges_a, &b->min, edges_b, &axis)) return 0;
  }
  for (int i = 0; i < 3; i++) {
    if (OldSeparates(&corner_a, edges_a, &b->min, edges_b, &m->row[i])) return 0;
  }
  for (int i = 0; i < 3; i++) {
    const float* u = m->row[i].v;
    const kqV3 cross[3] = {{{0.0f, -u[2], u[1]}}, {{-u[2], 0.0f, u[0]}}, {{-u[1], u[0], 0.0f}}};
    for (int k = 0; k < 3; k++) {
      if (OldSeparates(&corner_a, edges_a, &b->min, edges_b, &cross[k])) return 0;
    }
  }
  return 1;
}

// The segment test of the edge-crossing walk: its own polyhedron walk for
// the polyhedral targets, the engine's for the others (unchanged).
inline int OldSegmentAgainst(const kqForm* target, const kqRay* ray) {
  if (target->type == KQ_FORM_POLYHEDRON || target->type == KQ_FORM_POLYGON) {
    float fraction;
    return OldSegmentIntersectsPolyhedron(&ray->origin, target, NULL, 0.0f, &fraction,
                                          &ray->direction);
  }
  return kq_Form_IntersectsSegment(target, ray, NULL, NULL, NULL);
}

// Squared distance of p from the line through s along u.
inline float OldLineDistance2(const kqV3* p, const kqV3* s, const kqV3* u) {
  kqV3 w;
  KqSub(&w, p, s);
  const float along = KqDot(&w, u);
  return KqDot(&w, &w) - along * along / KqDot(u, u);
}

// For each edge P0-P1 (e = P1 - P0, n = e x u, w = P0 - s) the lines are
// (w.n)^2 / n.n apart (squared); the closest point of the edge's line lies at
// k = -((n x u).w) / (e.(n x u)). Outside the edge its nearer end is taken.
inline int OldEdgesTouchCapsuleAxis(const kqForm* form, const kqV3* s, const kqV3* u, float r) {
  const kqV3* v = FormVertices(form);
  const kqEdge* edges = FormEdges(form);
  const int count = FormEdgeCount(form);
  float best = r * r;
  float best_k = 0.0f;
  int best_edge = -1;
  for (int i = 0; i < count; i++) {
    const kqV3* p0 = &v[edges[i][0]];
    const kqV3* p1 = &v[edges[i][1]];
    kqV3 e, n, w;
    KqSub(&e, p1, p0);
    kq_V3_Cross(&n, &e, u);
    KqSub(&w, p0, s);
    const float nn = KqDot(&n, &n);
    float d2, k;
    if (nn >= 1.1920929e-7f) {
      const float wn = KqDot(&w, &n);
      d2 = wn * wn / nn;
      if (!(d2 < best)) continue;
      kqV3 m;
      kq_V3_Cross(&m, &n, u);
      k = -(KqDot(&m, &w) / KqDot(&e, &m));
      if (k > 1.0f) {
        d2 = OldLineDistance2(p1, s, u);
        k = 1.0f;
      } else if (k < 0.0f) {
        d2 = OldLineDistance2(p0, s, u);
        k = 0.0f;
      }
    } else {
      d2 = OldLineDistance2(p0, s, u);
      k = 0.0f;
    }
    if (d2 < best) {
      best = d2;
      best_k = k;
      best_edge = i;
    }
  }
  if (best_edge < 0) return 0;
  kqV3 x, from_s;
  const kqV3* p0 = &v[edges[best_edge][0]];
  const kqV3* p1 = &v[edges[best_edge][1]];
  for (int j = 0; j < 3; j++) x.v[j] = (1.0f - best_k) * p0->v[j] + best_k * p1->v[j];
  KqSub(&from_s, &x, s);
  const float t = KqDot(&from_s, u) / KqDot(u, u);
  return t >= 0.0f && t <= 1.0f;
}

// Along w the polyhedron's points project no lower than m = min(w.v) and
// the sphere reaches no higher than w.c + |w| R: apart when m lies beyond.
inline int OldSeparatesAlong(const kqV3* w, const kqV3* c, float R, const kqV3* v, int count) {
  float m = KqDot(w, &v[0]);
  for (int i = 1; i < count; i++) {
    const float p = KqDot(w, &v[i]);
    if (p < m) m = p;
  }
  const float k = KqDot(w, c);
  return k < m && (m - k) * (m - k) > KqDot(w, w) * R * R;
}

// Six-bit code of p against the cube c +- R, or against a box: per axis x,
// y, z, 2 above the top and 1 below the bottom, shifted left two per axis.
inline uint32_t OldCubeCode(const kqV3* p, const kqV3* lo, const kqV3* hi) {
  uint32_t code = 0;
  for (int a = 0; a < 3; a++) {
    code <<= 2;
    if (p->v[a] > hi->v[a]) {
      code |= 2;
    } else if (p->v[a] < lo->v[a]) {
      code |= 1;
    }
  }
  return code;
}

// Candidate separating directions: the faces, the vertices inside the cube
// c +- R (towards each of them from c), and the edges whose ends are not
// beyond one side of that cube (from c to the edge's line).
inline int OldSphereTouchesPolyhedron(const kqForm* form, const kqV3* c, float r1, float r2) {
  const float R = r1 + r2;
  const kqPlane* faces = form->poly.faces;
  const int face_count = FormFaceCount(form);
  for (int i = 0; i < face_count; i++) {
    if (faces[i].d - PlaneDot(&faces[i], c) < -R) return 0;
  }
  const kqV3* v = FormVertices(form);
  const int count = FormVertexCount(form);
  if (count == 0) return 0;
  KQ_CHECK(count <= KQ_FORM_MAX_VERTICES, "OldSphereTouchesPolyhedron", "too many vertices (%d)",
           count);
  if (count > KQ_FORM_MAX_VERTICES) return 0;
  kqV3 lo, hi;
  for (int a = 0; a < 3; a++) {
    lo.v[a] = c->v[a] - R;
    hi.v[a] = c->v[a] + R;
  }
  uint8_t codes[KQ_FORM_MAX_VERTICES];
  uint32_t all = 0x3F;
  for (int i = 0; i < count; i++) {
    codes[i] = (uint8_t)OldCubeCode(&v[i], &lo, &hi);
    all &= codes[i];
    if (codes[i] == 0) {
      kqV3 w;
      KqSub(&w, &v[i], c);
      if (OldSeparatesAlong(&w, c, R, v, count)) return 0;
    }
  }
  if (all) return 0;
  const kqEdge* edges = FormEdges(form);
  const int edge_count = FormEdgeCount(form);
  for (int i = 0; i < edge_count; i++) {
    const int i0 = edges[i][0], i1 = edges[i][1];
    if (codes[i0] & codes[i1]) continue;
    kqV3 e, to_c, w;
    KqSub(&e, &v[i1], &v[i0]);
    KqSub(&to_c, c, &v[i0]);
    const float ee = KqDot(&e, &e);
    const float t = ee > 0.0f ? KqDot(&to_c, &e) / ee : 0.0f;
    KqAddScaled(&w, &v[i0], &e, t);
    KqSub(&w, &w, c);
    if (OldSeparatesAlong(&w, c, R, v, count)) return 0;
  }
  return 1;
}

inline int OldEdgesCrossForm(const kqForm* target, const kqM34* m, const kqForm* p) {
  const int count = FormVertexCount(p);
  KQ_CHECK(count <= KQ_FORM_MAX_VERTICES, "OldEdgesCrossForm", "too many vertices (%d)", count);
  if (count > KQ_FORM_MAX_VERTICES) return 0;
  kqV3 carried[KQ_FORM_MAX_VERTICES];
  uint8_t codes[KQ_FORM_MAX_VERTICES];
  TransformVertices(p, m, carried);
  for (int i = 0; i < count; i++) {
    // 1 below the minimum, 2 above the maximum.
    uint32_t code = 0;
    for (int a = 0; a < 3; a++) {
      code <<= 2;
      if (carried[i].v[a] < target->bounds.min.v[a]) {
        code |= 1;
      } else if (carried[i].v[a] > target->bounds.max.v[a]) {
        code |= 2;
      }
    }
    codes[i] = (uint8_t)code;
  }
  const kqEdge* edges = FormEdges(p);
  const int edge_count = FormEdgeCount(p);
  for (int i = 0; i < edge_count; i++) {
    const int i0 = edges[i][0], i1 = edges[i][1];
    if (codes[i0] & codes[i1]) continue;
    kqRay ray;
    ray.origin = carried[i0];
    KqSub(&ray.direction, &carried[i1], &carried[i0]);
    ray.unbounded = 0;
    if (OldSegmentAgainst(target, &ray) != 0) return 1;
  }
  return 0;
}

// The capsule of H carried into L's frame.
struct OldCapsule {
  kqV3 a, b, u;
  float r;
};

inline OldCapsule OldCarryCapsule(const kqForm* form, const kqM34* m) {
  OldCapsule c;
  kq_M34_TransformPoint(&c.a, &form->tictac.end_a, m);
  kq_M34_TransformPoint(&c.b, &form->tictac.end_b, m);
  KqSub(&c.u, &c.b, &c.a);
  c.r = form->tictac.radius;
  return c;
}

// The capsule (in the polyhedron's frame) grown by R against the polyhedron:
// an end's sphere, the axis crossing or starting inside, or an edge near
// the axis.
inline int OldCapsuleTouchesPolyhedron(const OldCapsule* c, const kqForm* poly, float R) {
  float fraction;
  if (OldSphereTouchesPolyhedron(poly, &c->a, 0.0f, R) ||
      OldSphereTouchesPolyhedron(poly, &c->b, 0.0f, R) ||
      OldSegmentIntersectsPolyhedron(&c->a, poly, NULL, 0.0f, &fraction, &c->u) != 0)
    return 1;
  return OldEdgesTouchCapsuleAxis(poly, &c->a, &c->u, R);
}

// kq_Form_IntersectsForm for the pairs these kernels serve: two
// polyhedral or box forms (types 1 to 4, a Cuboid with 1 to 4 or with a
// Cuboid), a sphere or a capsule with a Polyhedron, WireFrame or Polygon,
// and a RoundedPolyhedron with a sphere or a capsule. -1 for any other
// pair.
inline int IntersectsForm(const kqForm* a, const kqForm* b, const kqM34* ma, const kqM34* mb) {
  kqM34 a_in_b, b_in_a;
  kq_M34_MakeRelative(ma, mb, &a_in_b, &b_in_a);
  const bool swap = b->type < a->type;
  const kqForm* lower = swap ? b : a;
  const kqForm* higher = swap ? a : b;
  const kqM34* l2h = swap ? &b_in_a : &a_in_b;
  const kqM34* h2l = swap ? &a_in_b : &b_in_a;
  const int lt = lower->type, ht = higher->type;
  const bool lower_poly = lt >= KQ_FORM_POLYHEDRON && lt <= KQ_FORM_POLYGON;
  if (ht == KQ_FORM_ALIGNED_CUBOID && lt == KQ_FORM_ALIGNED_CUBOID)
    return OldIntersectsBox(&lower->bounds, &higher->bounds, l2h);
  if (ht == KQ_FORM_CUBOID && lt == KQ_FORM_ALIGNED_CUBOID) {
    kqM34 m;
    kq_M34_MulInto(&m, &higher->cuboid.placement, h2l);
    return OldIntersectsBox(&higher->cuboid.local_box, &lower->bounds, &m);
  }
  if (ht == KQ_FORM_CUBOID && lt == KQ_FORM_CUBOID) {
    kqM34 inverse, step, m;
    kq_M34_Invert(&inverse, &higher->cuboid.placement);
    kq_M34_MulInto(&step, &lower->cuboid.placement, l2h);
    kq_M34_MulInto(&m, &step, &inverse);
    return OldIntersectsBox(&lower->cuboid.local_box, &higher->cuboid.local_box, &m);
  }
  if ((ht >= KQ_FORM_POLYHEDRON && ht <= KQ_FORM_POLYGON && lt >= KQ_FORM_ALIGNED_CUBOID) ||
      (ht == KQ_FORM_CUBOID && lower_poly))
    return OldEdgesCrossForm(higher, l2h, lower) || OldEdgesCrossForm(lower, h2l, higher);
  if (ht == KQ_FORM_SPHERE && lower_poly) {
    kqV3 centre;
    kq_M34_TransformPoint(&centre, &higher->sphere.centre, h2l);
    return OldSphereTouchesPolyhedron(lower, &centre, 0.0f, higher->sphere.radius);
  }
  if (ht == KQ_FORM_TIC_TAC && lower_poly) {
    const OldCapsule c = OldCarryCapsule(higher, h2l);
    return OldCapsuleTouchesPolyhedron(&c, lower, c.r);
  }
  if (ht == KQ_FORM_ROUNDED_POLYHEDRON && lt == KQ_FORM_SPHERE) {
    kqV3 centre;
    kq_M34_TransformPoint(&centre, &lower->sphere.centre, l2h);
    return OldSphereTouchesPolyhedron(higher, &centre, 0.0f,
                                      higher->poly.rounding + lower->sphere.radius);
  }
  if (ht == KQ_FORM_ROUNDED_POLYHEDRON && lt == KQ_FORM_TIC_TAC) {
    const OldCapsule c = OldCarryCapsule(lower, l2h);
    return OldCapsuleTouchesPolyhedron(&c, higher, higher->poly.rounding + c.r);
  }
  return -1;
}

}  // namespace reference

#endif

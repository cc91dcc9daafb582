// Emitter shapes: nearest points on each kind of form.
#include "kq_EmitterShapes.h"

#include <math.h>
#include <stddef.h>

#include "kq_DynObjects.h"
#include "kq_Hull.h"
#include "kq_Matrix.h"

kqForm* kqgEmitter_form = NULL;

// Squared lengths below this count as a zero-length segment.
#define KQ_SEGMENT_EPSILON 1.1920929e-7f

const kqEmitterShapeFn kqgEmitter_shape_functions[KQ_EMITTER_SHAPE_TYPES] = {
    NULL,
    NearestPointOnAlignedCuboid,
    NearestPointOnPolyhedron,
    NULL,
    NearestPointOnPolygon,
    NearestPointOnSphere,
    NearestPointOnTicTac,
    NearestPointOnCuboid,
    NearestPointOnAlignedHalfSpace,
    NearestPointOnHalfSpace,
    NearestPointOnRoundedPolyhedron,
};

void Emitter_NearestPoint(kqV3* out, const kqV3* point) {
  const kqForm* const form = kqgEmitter_form;
  kqEmitterShapeFn fn = NULL;
  if (form != NULL && form->type >= 0 && form->type < KQ_EMITTER_SHAPE_TYPES)
    fn = kqgEmitter_shape_functions[form->type];
  if (fn == NULL) {
    *out = *point;
    return;
  }
  fn(out, point);
}

// ---- Small vector steps -------------------------------------------------------------------

static float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

static kqV3 Sub(const kqV3& a, const kqV3& b) {
  kqV3 d;
  for (int i = 0; i < 3; i++) d.v[i] = a.v[i] - b.v[i];
  return d;
}

// a + s b
static kqV3 AddScaled(const kqV3& a, const kqV3& b, float s) {
  kqV3 r;
  for (int i = 0; i < 3; i++) r.v[i] = a.v[i] + s * b.v[i];
  return r;
}

static float PlaneDistance(const kqPlane& plane, const kqV3& p) {
  return plane.nx * p.v[0] + plane.ny * p.v[1] + plane.nz * p.v[2] - plane.d;
}

// p - s n
static kqV3 MoveAlongNormal(const kqV3& p, const kqPlane& plane, float s) {
  kqV3 r;
  r.v[0] = p.v[0] - s * plane.nx;
  r.v[1] = p.v[1] - s * plane.ny;
  r.v[2] = p.v[2] - s * plane.nz;
  return r;
}

// centre + (p - centre) r / |p - centre| when p lies at the radius or
// beyond; p itself inside (and at the centre of a sphere of radius 0).
static kqV3 NearestOnBall(const kqV3& centre, float radius, const kqV3& p) {
  if (!(radius > 0.0f)) radius = 0.0f;  // a negative radius would mirror the point
  const kqV3 d = Sub(p, centre);
  const float length = sqrtf(Dot(d, d));
  if (length < radius || length == 0.0f) return p;
  return AddScaled(centre, d, radius / length);
}

void NearestPointOnSegment(kqV3* out, const kqV3* a, const kqV3* b, const kqV3* point) {
  const kqV3 start = *a;
  const kqV3 ab = Sub(*b, start);
  const float length2 = Dot(ab, ab);
  const float t = length2 < KQ_SEGMENT_EPSILON ? 0.0f : Dot(Sub(*point, start), ab) / length2;
  if (length2 < KQ_SEGMENT_EPSILON || t < 0.0f) {
    *out = start;
  } else if (t > 1.0f) {
    *out = *b;
  } else {
    *out = AddScaled(start, ab, t);
  }
}

void ClampPointToBox(kqV3* out, const kqV3* point, const kqBBox* box) {
  for (int i = 0; i < 3; i++) {
    float c = point->v[i];
    if (c < box->min.v[i]) c = box->min.v[i];
    if (c > box->max.v[i]) c = box->max.v[i];
    out->v[i] = c;
  }
}

// ---- Boxes and half-spaces ------------------------------------------------------------------

void NearestPointOnAlignedCuboid(kqV3* out, const kqV3* point) {
  ClampPointToBox(out, point, &kqgEmitter_form->bounds);
}

void NearestPointOnCuboid(kqV3* out, const kqV3* point) {
  const kqFormCuboid& cuboid = kqgEmitter_form->cuboid;
  const kqV3 p = *point;
  kqV3 local, clamped;
  kq_M34_InverseTransformPoint(&local, &p, &cuboid.placement);
  ClampPointToBox(&clamped, &local, &cuboid.local_box);
  // Inside: the point itself, not its round trip through the frame.
  if (clamped.v[0] == local.v[0] && clamped.v[1] == local.v[1] && clamped.v[2] == local.v[2]) {
    *out = p;
    return;
  }
  kq_M34_TransformPoint(out, &clamped, &cuboid.placement);
}

void NearestPointOnAlignedHalfSpace(kqV3* out, const kqV3* point) {
  const int32_t code = kqgEmitter_form->aligned_half_space.code;
  const float value = kqgEmitter_form->aligned_half_space.value;
  *out = *point;
  if (code < KQ_HALF_SPACE_X_PLUS || code > KQ_HALF_SPACE_Z_MINUS) return;
  float* const c = &out->v[code / 2];
  if ((code & 1) == 0 ? *c > value : *c < value) *c = value;
}

void NearestPointOnHalfSpace(kqV3* out, const kqV3* point) {
  const kqPlane& plane = kqgEmitter_form->half_space;
  const kqV3 p = *point;
  const float s = PlaneDistance(plane, p);
  *out = s > 0.0f ? MoveAlongNormal(p, plane, s) : p;
}

// ---- Round forms ------------------------------------------------------------------------------

void NearestPointOnSphere(kqV3* out, const kqV3* point) {
  const kqFormSphere& sphere = kqgEmitter_form->sphere;
  *out = NearestOnBall(sphere.centre, sphere.radius, *point);
}

// Around end A when the segment is degenerate or the point projects before
// A, around B past B, else around the foot C = A + t (B - A) on the segment.
void NearestPointOnTicTac(kqV3* out, const kqV3* point) {
  const kqFormTicTac& tictac = kqgEmitter_form->tictac;
  const kqV3 p = *point;
  const kqV3 ab = Sub(tictac.end_b, tictac.end_a);
  const float length2 = Dot(ab, ab);
  const float along = Dot(Sub(p, tictac.end_a), ab);
  if (length2 < KQ_SEGMENT_EPSILON || along < 0.0f) {
    *out = NearestOnBall(tictac.end_a, tictac.radius, p);
    return;
  }
  const float t = along / length2;
  if (t > 1.0f) {
    *out = NearestOnBall(tictac.end_b, tictac.radius, p);
    return;
  }
  *out = NearestOnBall(AddScaled(tictac.end_a, ab, t), tictac.radius, p);
}

// ---- Polyhedral forms -------------------------------------------------------------------------

// q on the polyhedron for p outside it:
// 1. the face f farthest outside (first on ties): q = p - s n(f);
// 2. over the edges of f whose other face g still has q outside, the one
//    with the largest squared distance e of q from its line wins;
// 3. q becomes the nearest point of that edge.
static kqV3 NearestOnPolyhedron(kqForm* form, const kqV3& p) {
  const kqFormPolyhedral& poly = form->poly;
  int face = -1;
  float best_s = 0.0f;
  for (int f = 0; f < poly.face_count; f++) {
    const float s = PlaneDistance(poly.faces[f], p);
    if (s > best_s) {
      best_s = s;
      face = f;
    }
  }
  if (face < 0) return p;
  const kqV3 q = MoveAlongNormal(p, poly.faces[face], best_s);

  // The edge table is rebuilt per call into fixed room; a polyhedron too
  // large for it, or one whose table cannot be built, keeps the face point.
  kqEdge face_pairs[KQ_EMITTER_MAX_POLYHEDRON_EDGES];
  if (poly.edge_count <= 0 || poly.edge_count > KQ_EMITTER_MAX_POLYHEDRON_EDGES) return q;
  if (kq_Polyhedron_BuildEdgeFaces(form, face_pairs, NULL) != 0) return q;

  int edge = -1;
  float best_e = 0.0f, best_t = 0.0f;
  for (int i = 0; i < poly.edge_count; i++) {
    int other;
    if (face_pairs[i][0] == face) {
      other = face_pairs[i][1];
    } else if (face_pairs[i][1] == face) {
      other = face_pairs[i][0];
    } else {
      continue;
    }
    if (other >= poly.face_count || PlaneDistance(poly.faces[other], q) <= 0.0f) continue;
    const kqV3& a = poly.vertices[poly.edges[i][0]];
    const kqV3 ab = Sub(poly.vertices[poly.edges[i][1]], a);
    const kqV3 aq = Sub(q, a);
    const float length2 = Dot(ab, ab);
    const float along = Dot(aq, ab);
    const float t = length2 <= KQ_SEGMENT_EPSILON ? 0.0f : along / length2;
    const float e = Dot(aq, aq) - t * along;
    if (e > best_e) {
      best_e = e;
      best_t = t;
      edge = i;
    }
  }
  if (edge < 0) return q;
  const kqV3& a = poly.vertices[poly.edges[edge][0]];
  const kqV3& b = poly.vertices[poly.edges[edge][1]];
  if (best_t < 0.0f) return a;
  if (best_t > 1.0f) return b;
  return AddScaled(a, Sub(b, a), best_t);
}

void NearestPointOnPolyhedron(kqV3* out, const kqV3* point) {
  *out = NearestOnPolyhedron(kqgEmitter_form, *point);
}

// q = p - (n0.p - d0) n0 on the first face; the edge planes are the faces
// from the third on, face 2 + i belonging to the edge from vertex i to
// vertex (i + 1) mod count.
void NearestPointOnPolygon(kqV3* out, const kqV3* point) {
  const kqFormPolyhedral& poly = kqgEmitter_form->poly;
  const kqV3 p = *point;
  if (poly.face_count < 1 || poly.vertex_count < 1) {
    *out = p;
    return;
  }
  const kqV3 q = MoveAlongNormal(p, poly.faces[0], PlaneDistance(poly.faces[0], p));
  int edge = -1;
  float best = 0.0f;
  for (int f = 2; f < poly.face_count && f - 2 < poly.vertex_count; f++) {
    const float s = PlaneDistance(poly.faces[f], q);
    if (s > best) {
      best = s;
      edge = f - 2;
    }
  }
  if (edge < 0) {
    *out = q;
    return;
  }
  const kqV3& a = poly.vertices[edge];
  const kqV3& b = poly.vertices[(edge + 1) % poly.vertex_count];
  NearestPointOnSegment(out, &a, &b, &q);
}

// q on the inner polyhedron; the surface lies the rounding radius beyond it.
void NearestPointOnRoundedPolyhedron(kqV3* out, const kqV3* point) {
  kqForm* const form = kqgEmitter_form;
  const kqV3 p = *point;
  const kqV3 q = NearestOnPolyhedron(form, p);
  const float radius = form->poly.rounding > 0.0f ? form->poly.rounding : 0.0f;
  const kqV3 d = Sub(p, q);
  const float length2 = Dot(d, d);
  if (length2 < radius * radius || length2 == 0.0f) {
    *out = p;
    return;
  }
  *out = AddScaled(q, d, radius / sqrtf(length2));
}

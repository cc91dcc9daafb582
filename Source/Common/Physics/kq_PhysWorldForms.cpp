// Body against the world: the per-form routines of the world collision and
// world intersection tables. Each works on kqgWorld_collision and its work
// block for the current form and adds its rows through AddWorldContact.
#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_FormQuery.h"
#include "kq_Matrix.h"
#include "kq_PhysCapsulePoints.h"
#include "kq_PhysCasts.h"
#include "kq_PhysContinuous.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysSweeps.h"
#include "kq_PhysWorldColl.h"
#include "kq_PhysWorldLocal.h"

namespace {

constexpr float kTol = kqgCollision_tolerance;
// Result records start empty at this time.
constexpr float kEmpty = 2.0f;
// World vertices found inside a form sort after every swept contact.
constexpr float kInsideBase = 10.0f;
constexpr float kInsideLast = 11.2f;
constexpr float kInsideFar = 11.1f;
// Start-pose overlaps of an edge: how squarely a hit must face the centre
// of mass to count (alone, and where both casts hit).
constexpr float kFacesCentre = 0.01f;
constexpr float kFacesCentreBoth = 0.05f;
// Sphere overlaps: the largest approach speed toward the world point that
// still adds a row.
constexpr float kSeparating = 0.01f;

kqV3 Sub(const kqV3* a, const kqV3* b) {
  return kqV3{{a->v[0] - b->v[0], a->v[1] - b->v[1], a->v[2] - b->v[2]}};
}
kqV3 AddScaled(const kqV3* a, const kqV3* b, float s) {
  return kqV3{{a->v[0] + b->v[0] * s, a->v[1] + b->v[1] * s, a->v[2] + b->v[2] * s}};
}
kqV3 Neg(const kqV3* a) { return kqV3{{-a->v[0], -a->v[1], -a->v[2]}}; }
kqV3 Cross(const kqV3* a, const kqV3* b) {
  kqV3 out;
  kq_V3_Cross(&out, a, b);
  return out;
}
// a / |a|, or a itself when it has no length.
kqV3 Unit(const kqV3* a) {
  const float len2 = kq_Phys_Dot(a, a);
  if (!(len2 > 0.0f)) return *a;
  const float inv = 1.0f / sqrtf(len2);
  return kqV3{{a->v[0] * inv, a->v[1] * inv, a->v[2] * inv}};
}

kqPhysBody* Body() { return kqgWorld_collision.body; }
const kqForm* Form() { return kqgWorld_collision.form; }
kqWorldWorkBlock* Work() { return kq_World_Work(); }
const kqM34* StartPose() { return &kqgWorld_collision.body->dyn_matrix; }

// A world point in the body frame at the start pose, and at the trial pose.
kqV3 LocalPoint(const kqV3* x) {
  kqV3 out;
  kq_M34_InverseTransformPoint(&out, x, StartPose());
  return out;
}
kqV3 TrialPoint(const kqV3* x) {
  kqV3 out;
  kq_M34_InverseTransformPoint(&out, x, kq_World_TrialPose());
  return out;
}
// A world direction in the body frame at the start pose, and at the trial pose.
kqV3 LocalNormal(const kqV3* n) {
  kqV3 out;
  kq_V3_MulM33Transposed(&out, n, StartPose());
  return out;
}
kqV3 TrialNormal(const kqV3* n) {
  kqV3 out;
  kq_V3_MulM33Transposed(&out, n, kq_World_TrialPose());
  return out;
}

// Adds one row to the state's list and keeps the new number held.
void Add(float t, const kqV3* point, const kqV3* normal, uint32_t type, kqFace* face,
         const kqV3* second = NULL) {
  kqWorldCollisionState* st = &kqgWorld_collision;
  st->held = AddWorldContact(st->rows, t, point, normal, st->held, st->body, type, face, second);
}

int Candidate(const kqFace* face) { return !(face->flags & KQ_FACE_CULLED); }
int EdgeSkipped(const kqFace* face, int k) { return (face->flags & (KQ_FACE_EDGE0 << k)) != 0; }
const kqV3* EdgeEnd(const kqFace* face, int k) { return &face->v[k == 2 ? 0 : k + 1]; }

// The body's velocity at a point of its frame (body frame).
kqV3 VelocityAt(const kqV3* local) {
  const kqPhysBody* body = Body();
  const kqV3 arm = Sub(local, &body->com);
  const kqV3 spin = Cross(&body->omega, &arm);
  return AddScaled(&body->body_velocity, &spin, 1.0f);
}

// The swept box of the work block moved onto R's axes: each axis's bounds
// raised by R's origin along that axis.
kqBBox AxisBox() {
  const kqM34* R = kq_World_TrialPose();
  kqBBox box = Work()->swept;
  for (int k = 0; k < 3; k++) {
    const float o = kq_Phys_Dot(&R->row[3], &R->row[k]);
    box.min.v[k] += o;
    box.max.v[k] += o;
  }
  return box;
}

// 1 when both ends of the world edge lie beyond the moved box on one axis.
int EdgeOutsideBox(const kqV3* P, const kqV3* Q, const kqBBox* box) {
  const kqM34* R = kq_World_TrialPose();
  for (int k = 0; k < 3; k++) {
    const float p = kq_Phys_Dot(P, &R->row[k]), q = kq_Phys_Dot(Q, &R->row[k]);
    if ((p < box->min.v[k] && q < box->min.v[k]) || (p > box->max.v[k] && q > box->max.v[k]))
      return 1;
  }
  return 0;
}

// Reach of the quick rejections below: the tests they spare report
// contacts up to the tolerance apart, and resting ones a little beyond.
constexpr float kReach = 2.0f * kqgCollision_tolerance;

// 1 when the boxes of the two point sets (each grown by kReach) are apart
// on some axis; a segment moving straight between two places stays within
// the box of its four end places.
int BoxesApart(const kqV3* a, int na, const kqV3* b, int nb) {
  for (int k = 0; k < 3; k++) {
    float alo = a[0].v[k], ahi = alo, blo = b[0].v[k], bhi = blo;
    for (int i = 1; i < na; i++) {
      const float x = a[i].v[k];
      alo = x < alo ? x : alo;
      ahi = x > ahi ? x : ahi;
    }
    for (int i = 1; i < nb; i++) {
      const float x = b[i].v[k];
      blo = x < blo ? x : blo;
      bhi = x > bhi ? x : bhi;
    }
    if (alo - kReach > bhi || blo - kReach > ahi) return 1;
  }
  return 0;
}

// The box of a few places, kept for BoxesApart's test against many others.
struct PlacesBox {
  float lo[3], hi[3];
};

PlacesBox BoxOfPlaces(const kqV3* a, int n) {
  PlacesBox b;
  for (int k = 0; k < 3; k++) {
    float lo = a[0].v[k], hi = lo;
    for (int i = 1; i < n; i++) {
      const float x = a[i].v[k];
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    b.lo[k] = lo;
    b.hi[k] = hi;
  }
  return b;
}

// BoxesApart of the two sets the boxes were made of.
int PlacesBoxesApart(const PlacesBox* a, const PlacesBox* b) {
  for (int k = 0; k < 3; k++)
    if (a->lo[k] - kReach > b->hi[k] || b->lo[k] - kReach > a->hi[k]) return 1;
  return 0;
}

// The candidate faces of the current form in list order, gathered once for
// the routines that walk them more than once; a form with more than fit
// has them walked in the whole list instead (count -1).
constexpr int kListedFaces = 128;
struct Candidates {
  kqFace* face[kListedFaces];
  int count;
};

void ListCandidates(Candidates* c) {
  const kqWorldFaces faces = kq_World_Faces();
  c->count = 0;
  for (int32_t i = 0; i < faces.count; i++) {
    kqFace* face = faces.At(i);
    if (!Candidate(face)) continue;
    if (c->count == kListedFaces) {
      c->count = -1;
      return;
    }
    c->face[c->count++] = face;
  }
}

// The candidates one after another, NULL after the last.
struct CandidateWalk {
  const Candidates* list;
  kqWorldFaces faces;
  int32_t next;
  explicit CandidateWalk(const Candidates* c) : list(c), faces(kq_World_Faces()), next(0) {}
  kqFace* Next() {
    if (list->count >= 0) return next < list->count ? list->face[next++] : NULL;
    while (next < faces.count) {
      kqFace* face = faces.At(next++);
      if (Candidate(face)) return face;
    }
    return NULL;
  }
};

// ---- Points against faces ----------------------------------------------------------------------

// The earliest candidate face the point p moving by m reaches (a strictly
// earlier time wins), with its facing normal, time and hit point; NULL and
// the time 2.0 when none.
kqFace* CastPointAtFaces(const Candidates* candidates, const kqV3* p, const kqV3* m, kqV3* normal,
                         float* time, kqV3* hit) {
  kqFace* best = NULL;
  *time = kEmpty;
  CandidateWalk walk(candidates);
  while (kqFace* face = walk.Next()) {
    kqV3 fn, fh;
    float t = kqgSweep_no_hit;
    SweepPointAtFace(face, p, m, &fn, &t, &fh);
    if (t < *time) {
      *time = t;
      *normal = fn;
      *hit = fh;
      best = face;
    }
  }
  return best;
}

// Every prepared point not skipped, cast from its start to its trial place.
void SweepVerticesAtFaces(const Candidates* candidates) {
  const kqWorldWorkBlock* w = Work();
  kqgWorld_collision.feature = 0;
  for (int i = 0; i < w->points; i++) {
    if (w->skip[i]) continue;
    const kqV3 m = Sub(&w->trial[i], &w->start[i]);
    kqV3 n, hit;
    float t;
    kqFace* face = CastPointAtFaces(candidates, &w->start[i], &m, &n, &t, &hit);
    if (face == NULL) continue;
    const kqV3 point = LocalPoint(&w->start[i]);
    const kqV3 normal = LocalNormal(&n);
    Add(t, &point, &normal, KQ_ROW_WORLD_POINT_FACE, face);
  }
}

// ---- World vertices inside a form -------------------------------------------------------------

// The world point x as the form meets it over the step, in the body frame:
// from its start-pose place to its trial-pose place. A RoundedPolyhedron is
// met as its rounded hull (radius: its rounding), every other form by the
// segment cast with a normal.
void CastWorldVertexAtForm(const kqV3* x, kqFace* face, float radius) {
  const kqForm* form = Form();
  const kqV3 xR = TrialPoint(x), xD = LocalPoint(x);
  const kqV3 path[2] = {xD, xR};
  const kqV3 bounds[2] = {form->bounds.min, form->bounds.max};
  if (BoxesApart(path, 2, bounds, 2)) return;
  kqV3 hit, normal;
  float t = kqgSweep_no_hit;
  int32_t code;
  if (form->type == KQ_FORM_ROUNDED_POLYHEDRON) {
    code = CastSphereAtRoundedHull(0.0f, radius, &xD, &xR, form, &hit, &normal, &t, 0, NULL);
    normal = Neg(&normal);
  } else {
    code = CastSegmentAtFormWithNormal(&xD, &xR, form, &hit, &normal, &t);
  }
  if (code <= 0) return;
  if (!(Body()->flags2 & KQ_BODY2_CAST_NO_CONTAINMENT) && !kq_Form_ContainsPoint(form, &xR)) return;
  float fraction = kInsideFar;
  if (code <= KQ_CAST_RESTING) {
    fraction = t + kInsideBase;
    if (!(fraction <= kInsideLast)) fraction = kInsideLast;
  }
  Add(fraction, &hit, &normal, KQ_ROW_WORLD_VERTEX_INSIDE, face);
}

// ---- World edges against form edges
// ---------------------------------------------------------------

// The world edge P-Q of the face against the form: its two ends inside the
// form, then every form edge crossing it over the step. The two earliest
// crossings are kept (a hit replaces the later record, the first on equal
// times) and added unless the first one pushes the form into the face's
// back while the edge lies within the form at the start.
void CollideWorldEdgeWithForm(const kqV3* P, const kqV3* Q, kqFace* face, const kqBBox* box,
                              const PlacesBox* places) {
  if (EdgeOutsideBox(P, Q, box)) return;
  if (!Body()->world_intersect) {
    CastWorldVertexAtForm(P, face, 0.0f);
    CastWorldVertexAtForm(Q, face, 0.0f);
  }
  const kqWorldWorkBlock* w = Work();
  if (w->edge_list == NULL) return;
  const kqV3 e = Sub(Q, P);
  const kqV3 world[2] = {*P, *Q};
  const PlacesBox edge_box = BoxOfPlaces(world, 2);
  kqContactRow record[2];
  record[0].fraction = record[1].fraction = kEmpty;
  for (int j = 0; j < w->edges; j++) {
    const int i0 = w->edge_list[j][0], i1 = w->edge_list[j][1];
    if (i0 >= w->points || i1 >= w->points) continue;
    if (places) {
      if (PlacesBoxesApart(&places[j], &edge_box)) continue;
    } else {
      const kqV3 corners[4] = {w->start[i0], w->start[i1], w->trial[i0], w->trial[i1]};
      if (BoxesApart(corners, 4, world, 2)) continue;
    }
    const kqV3 fe = Sub(&w->start[i1], &w->start[i0]);
    const kqV3 ds = Sub(&w->trial[i0], &w->start[i0]);
    const kqV3 te = Sub(&w->trial[i1], &w->trial[i0]);
    const kqV3 de = Sub(&te, &fe);
    kqContactRow* later = record[1].fraction > record[0].fraction ? &record[1] : &record[0];
    SweptEdgeCrossing(P, &e, &w->start[i0], &fe, &ds, &de, later, Body(), NULL);
  }
  if (!(record[0].fraction < kEmpty)) return;
  const kqV3 n = kq_World_FaceNormal(face);
  if (kq_Phys_Dot(&record[0].normalB, &n) < 0.0f) {
    const kqV3 pd = LocalPoint(P), qd = LocalPoint(Q);
    kqV3 hit;
    float t = kqgSweep_no_hit;
    if (CastSegmentAtForm(&pd, &qd, Form(), &hit, &t, NULL) != KQ_CAST_MISS) return;
  }
  for (int r = 0; r < 2; r++) {
    if (!(record[r].fraction < kEmpty)) break;
    Add(record[r].fraction, &record[r].pointA, &record[r].normalA, KQ_ROW_WORLD_EDGE_EDGE, face,
        &record[r].pointB);
  }
}

// Form edges whose place boxes are made once per form; a form with more
// makes them per world edge.
constexpr int kBoxedEdges = 64;

// Every unskipped edge of every candidate face against the form.
void CollideFaceEdgesWithForm(const Candidates* candidates) {
  const kqBBox box = AxisBox();
  const kqWorldWorkBlock* w = Work();
  PlacesBox boxed[kBoxedEdges];
  const PlacesBox* places = w->edges <= kBoxedEdges ? boxed : NULL;
  const int edges = places && w->edge_list ? w->edges : 0;
  for (int j = 0; j < edges; j++) {
    const int i0 = w->edge_list[j][0], i1 = w->edge_list[j][1];
    if (i0 >= w->points || i1 >= w->points) continue;
    const kqV3 corners[4] = {w->start[i0], w->start[i1], w->trial[i0], w->trial[i1]};
    boxed[j] = BoxOfPlaces(corners, 4);
  }
  CandidateWalk walk(candidates);
  while (kqFace* face = walk.Next()) {
    for (int k = 0; k < 3; k++) {
      if (EdgeSkipped(face, k)) continue;
      kqgWorld_collision.feature = (uint32_t)k;
      CollideWorldEdgeWithForm(&face->v[k], EdgeEnd(face, k), face, &box, places);
    }
  }
}

}  // namespace

void CollidePolyhedronWithWorld(void) {
  Candidates candidates;
  ListCandidates(&candidates);
  SweepVerticesAtFaces(&candidates);
  CollideFaceEdgesWithForm(&candidates);
}

// ---- Spheres ------------------------------------------------------------------------------------

namespace {

// A sphere's earliest contact, kept until its steps are done: the sphere
// adds one row at most.
struct SphereHit {
  float t = kEmpty;
  kqV3 point, normal;
  uint32_t type = 0, feature = 0;
  kqFace* face = NULL;
};

void Offer(SphereHit* best, float t, const kqV3* point, const kqV3* normal, uint32_t type,
           kqFace* face, uint32_t feature) {
  if (!(t < best->t)) return;
  best->t = t;
  best->point = *point;
  best->normal = *normal;
  best->type = type;
  best->face = face;
  best->feature = feature;
}

// The sphere's centre from start to trial place against the candidate
// faces. The culled ones lie beyond the tolerance of its swept box, so
// that the swept test could not reach them either.
void SweepSphereAtFaces(const Candidates* candidates, SphereHit* best) {
  const kqWorldWorkBlock* w = Work();
  const kqFormSphere* s = &Form()->sphere;
  CandidateWalk walk(candidates);
  while (kqFace* face = walk.Next()) {
    kqV3 fn;
    float t = kqgSweep_no_hit;
    SweepSphereAtFace(face, &w->start[0], &w->trial[0], s->radius, &fn, &t);
    if (!(t < best->t)) continue;
    // The point lies on the normal's line through the centre, both in the
    // start frame: the face's push then turns no sphere.
    const kqV3 nD = LocalNormal(&fn);
    const kqV3 point = AddScaled(&s->centre, &nD, -s->radius);
    Offer(best, t, &point, &nD, KQ_ROW_WORLD_SPHERE_FACE, face, 0);
  }
}

// The sphere against the world edge P-Q and its end points.
void SweepSphereAtWorldEdge(SphereHit* best, const kqV3* P, const kqV3* Q, kqFace* face,
                            uint32_t edge) {
  const kqWorldWorkBlock* w = Work();
  const kqForm* form = Form();
  kqV3 contact, dir;
  float t = kqgSweep_no_hit;
  SweepSphereAtEdge(P, Q, &w->start[0], &w->trial[0], form, &contact, &dir, &t, 0, 0);
  if (!(t <= 1.0f)) return;
  const kqV3 nD = LocalNormal(&dir), nR = TrialNormal(&dir);
  const kqV3 blendR = kqV3{{nR.v[0] * t, nR.v[1] * t, nR.v[2] * t}};
  const kqV3 blend = AddScaled(&blendR, &nD, 1.0f - t);
  const kqV3 u = Unit(&blend);
  const kqV3 point = AddScaled(&form->sphere.centre, &u, form->sphere.radius);
  const kqV3 normal = Neg(&nD);
  Offer(best, t, &point, &normal, KQ_ROW_WORLD_ROUND_EDGE, face, edge);
}

// Edges beyond the reach of the sphere's path are never hit and skipped.
// Only a hit before the best one so far counts, so once a face was hit
// the path ends where the centre was at that time.
void SweepSphereAtFaceEdges(const Candidates* candidates, SphereHit* best) {
  const kqWorldWorkBlock* w = Work();
  kqV3 until = w->trial[0];
  if (best->t < 1.0f) {
    const kqV3 m = Sub(&w->trial[0], &w->start[0]);
    until = AddScaled(&w->start[0], &m, best->t);
  }
  kqSweepReach reach;
  kq_SweepReach_OfSphere(&reach, &w->start[0], &until, Form()->sphere.radius);
  CandidateWalk walk(candidates);
  while (kqFace* face = walk.Next()) {
    for (int k = 0; k < 3; k++) {
      if (EdgeSkipped(face, k)) continue;
      kqgWorld_collision.feature = (uint32_t)k;
      if (kq_SweepReach_MissesSegment(&reach, &face->v[k], EdgeEnd(face, k))) continue;
      SweepSphereAtWorldEdge(best, &face->v[k], EdgeEnd(face, k), face, (uint32_t)k);
    }
  }
}

}  // namespace

void CollideSphereWithWorld(void) {
  SphereHit best;
  Candidates candidates;
  ListCandidates(&candidates);
  kqgWorld_collision.feature = 0;
  SweepSphereAtFaces(&candidates, &best);
  SweepSphereAtFaceEdges(&candidates, &best);
  if (best.face == NULL) return;
  kqgWorld_collision.feature = best.feature;
  Add(best.t, &best.point, &best.normal, best.type, best.face);
}

// ---- Capsules and rounded edges
// -------------------------------------------------------------------

namespace {

// A segment s + u e of the body moving by ds (its start) and de (its
// direction) over the step, world frame, with the reaches of its two end
// spheres' paths once a test has needed them.
struct MovingSegment {
  kqV3 s, e, ds, de;
  int ends_reached;
  kqSweepReach end_reach[2];
};

MovingSegment SegmentOfPoints(int i0, int i1) {
  const kqWorldWorkBlock* w = Work();
  MovingSegment m;
  m.s = w->start[i0];
  m.e = Sub(&w->start[i1], &w->start[i0]);
  m.ds = Sub(&w->trial[i0], &w->start[i0]);
  const kqV3 te = Sub(&w->trial[i1], &w->trial[i0]);
  m.de = Sub(&te, &m.e);
  m.ends_reached = 0;
  return m;
}

// The reaches of the segment's end spheres of radius r over the step.
const kqSweepReach* EndReaches(MovingSegment* m, float r) {
  if (!m->ends_reached) {
    const kqV3 end = AddScaled(&m->s, &m->e, 1.0f);
    const kqV3 end_move = AddScaled(&m->ds, &m->de, 1.0f);
    const kqV3 to[2] = {AddScaled(&m->s, &m->ds, 1.0f), AddScaled(&end, &end_move, 1.0f)};
    kq_SweepReach_OfSphere(&m->end_reach[0], &m->s, &to[0], r);
    kq_SweepReach_OfSphere(&m->end_reach[1], &end, &to[1], r);
    m->ends_reached = 1;
  }
  return m->end_reach;
}

// The moving segment of radius r against the world edge P-Q. 0 when the two
// cannot meet over the step (nothing added), else 1.
int SweepCapsuleAtWorldEdge(MovingSegment* m, const kqV3* P, const kqV3* Q, float r, kqFace* face) {
  const kqV3 e = Sub(Q, P);
  kqContactRow record;
  record.fraction = kEmpty;
  const int32_t met =
      SweptCapsuleEdges(0.0f, r, P, &e, &m->s, &m->e, &m->ds, &m->de, &record, NULL, Body());
  if (met == KQ_EDGES_NONE) return 0;
  if (met == KQ_EDGES_CONTACT) {
    Add(record.fraction, &record.pointA, &record.normalA, KQ_ROW_WORLD_ROUND_EDGE, face);
    return 1;
  }
  // The capsules met without a contact: each end sphere against the edge.
  const kqV3 end = AddScaled(&m->s, &m->e, 1.0f);
  const kqV3 end_move = AddScaled(&m->ds, &m->de, 1.0f);
  const kqV3* centres[2] = {&m->s, &end};
  const kqV3* moves[2] = {&m->ds, &end_move};
  const kqSweepReach* reach = EndReaches(m, r);
  for (int i = 0; i < 2; i++) {
    // An edge beyond the reach of this end sphere's path is not met.
    if (kq_SweepReach_MissesSegment(&reach[i], P, Q)) continue;
    record.fraction = kEmpty;
    if (SweptSphereSegmentEx(r, P, &e, centres[i], moves[i], &record, NULL, Body()))
      Add(record.fraction, &record.pointA, &record.normalA, KQ_ROW_WORLD_ROUND_EDGE, face);
  }
  return 1;
}

// World points against the moving segment of radius r, with the rows they
// give carrying the face.
void MovingSegmentPoints(const MovingSegment* m, const kqV3* points, int count, float r,
                         kqFace* face) {
  static const uint8_t kNoSkip[2] = {0, 0};
  kqWorldCollisionState* st = &kqgWorld_collision;
  st->record_face = face;
  st->held = MovingCapsulePoints(0.0f, r, points, &m->s, &m->e, &m->ds, &m->de, NULL, st->body,
                                 kNoSkip, count, st->held);
}

// Both end spheres of the capsule against the face, then, unless both ends
// lie wholly on one side of it, its edges and its first corner.
void CollideCapsuleWithFaces(kqFace* face, MovingSegment* axis, const kqSweepReach* reach) {
  const kqWorldWorkBlock* w = Work();
  const kqFormTicTac* c = &Form()->tictac;
  const kqV3* ends[2] = {&c->end_a, &c->end_b};
  int32_t side[2];
  kqgWorld_collision.feature = 0;
  for (int i = 0; i < 2; i++) {
    kqV3 fn;
    float t = kqgSweep_no_hit;
    side[i] = SweepSphereAtFace(face, &w->start[i], &w->trial[i], c->radius, &fn, &t);
    if (!(t < kEmpty)) continue;
    const kqV3 nD = LocalNormal(&fn);
    const kqV3 point = AddScaled(ends[i], &nD, -c->radius);
    Add(t, &point, &nD, KQ_ROW_WORLD_SPHERE_FACE, face);
  }
  if (side[0] == side[1] && side[0] != KQ_SWEEP_FACE_TESTED) return;
  for (int k = 0; k < 3; k++) {
    if (EdgeSkipped(face, k)) continue;
    kqgWorld_collision.feature = (uint32_t)k;
    if (kq_SweepReach_MissesSegment(reach, &face->v[k], EdgeEnd(face, k))) continue;
    SweepCapsuleAtWorldEdge(axis, &face->v[k], EdgeEnd(face, k), c->radius, face);
  }
  // The first corner, unless it lies beyond the reach of the axis.
  if (!kq_SweepReach_MissesSegment(reach, &face->v[0], &face->v[0]))
    MovingSegmentPoints(axis, &face->v[0], 1, c->radius, face);
}

}  // namespace

// World edges and corners beyond the reach of the moving axis are never hit
// and skipped.
void CollideCapsuleWithWorld(void) {
  MovingSegment axis = SegmentOfPoints(0, 1);
  kqSweepReach reach;
  kq_SweepReach_OfMovingSegment(&reach, &axis.s, &axis.e, &axis.ds, &axis.de,
                                Form()->tictac.radius);
  const kqWorldFaces faces = kq_World_Faces();
  const int32_t n = faces.count;
  for (int32_t i = 0; i < n; i++) {
    kqFace* face = faces.At(i);
    if (Candidate(face)) CollideCapsuleWithFaces(face, &axis, &reach);
  }
}

namespace {

// Vertex classes against a face: 1 wholly behind, 2 wholly in front (by
// more than the rounding and the tolerance over the whole step), 0 between.
enum { kClassBetween = 0, kClassBehind = 1, kClassInFront = 2, kClassAll = 3 };

// The world edge P-Q of the face against the rounded form: its ends inside
// the rounded hull, then each form edge that may reach it as a capsule of
// the rounding radius, and the edge's ends against that moving capsule.
void CollideWorldEdgeWithRoundedForm(const kqV3* P, const kqV3* Q, kqFace* face, const kqBBox* box,
                                     const uint8_t* classes) {
  if (EdgeOutsideBox(P, Q, box)) return;
  const float r = Form()->poly.rounding;
  if (!Body()->world_intersect) {
    CastWorldVertexAtForm(P, face, r);
    CastWorldVertexAtForm(Q, face, r);
  }
  const kqWorldWorkBlock* w = Work();
  if (w->edge_list == NULL) return;
  const kqV3 ends[2] = {*P, *Q};
  for (int j = 0; j < w->edges; j++) {
    const int i0 = w->edge_list[j][0], i1 = w->edge_list[j][1];
    if (i0 >= w->points || i1 >= w->points) continue;
    if (classes[i0] & classes[i1]) continue;
    MovingSegment edge = SegmentOfPoints(i0, i1);
    if (!SweepCapsuleAtWorldEdge(&edge, P, Q, r, face)) continue;
    MovingSegmentPoints(&edge, ends, 2, r, face);
  }
}

// The rounded form's vertex spheres against one candidate face, then its
// edges when its vertices do not all lie clear on one side.
void CollideRoundedWithFace(kqFace* face, const kqBBox* box) {
  const kqWorldWorkBlock* w = Work();
  const kqForm* form = Form();
  const float r = form->poly.rounding, reach = r + kTol;
  const kqV3 n = kq_World_FaceNormal(face);
  uint8_t classes[KQ_FORM_MAX_VERTICES];
  int all = kClassAll;
  kqgWorld_collision.feature = 0;
  const int points = w->points < (int)KQ_FORM_MAX_VERTICES ? w->points : (int)KQ_FORM_MAX_VERTICES;
  for (int i = 0; i < points; i++) {
    const float d0 = kq_Phys_Dot(&n, &w->start[i]) - face->plane.d;
    const float d1 = kq_Phys_Dot(&n, &w->trial[i]) - face->plane.d;
    uint8_t cls = kClassBetween;
    if (d0 < -reach && d1 < -reach)
      cls = kClassBehind;
    else if (d0 > reach && d1 > reach)
      cls = kClassInFront;
    classes[i] = cls;
    all &= cls;
    if (cls != kClassBetween) continue;
    kqV3 fn;
    float t = kqgSweep_no_hit;
    SweepSphereAtFaceInterior(face, &w->start[i], &w->trial[i], r, &fn, &t, d0, d1);
    if (!(t < kEmpty)) continue;
    const kqV3 nD = LocalNormal(&fn);
    const kqV3 point = AddScaled(&form->poly.vertices[i], &nD, -r);
    Add(t, &point, &nD, KQ_ROW_WORLD_SPHERE_FACE, face);
  }
  if (all != 0) return;
  for (int k = 0; k < 3; k++) {
    if (EdgeSkipped(face, k)) continue;
    kqgWorld_collision.feature = (uint32_t)k;
    CollideWorldEdgeWithRoundedForm(&face->v[k], EdgeEnd(face, k), face, box, classes);
  }
}

}  // namespace

void CollideRoundedPolyhedronWithWorld(void) {
  if (Work()->points > (int)KQ_FORM_MAX_VERTICES) return;
  const kqBBox box = AxisBox();
  const kqWorldFaces faces = kq_World_Faces();
  const int32_t n = faces.count;
  for (int32_t i = 0; i < n; i++) {
    kqFace* face = faces.At(i);
    if (Candidate(face)) CollideRoundedWithFace(face, &box);
  }
}

// ---- Start-pose overlaps
// --------------------------------------------------------------------------

namespace {

void FoundOverlap() { kqgWorld_collision.intersection = 1; }

// A cast of the segment from p along m at the faces, with how squarely the
// face it hits faces the point c.
struct EdgeCast {
  kqFace* face;
  kqV3 normal, hit;
  float t, g;
};

EdgeCast CastEdge(const Candidates* candidates, const kqV3* from, const kqV3* to, const kqV3* c) {
  EdgeCast cast;
  const kqV3 m = Sub(to, from);
  cast.face = CastPointAtFaces(candidates, from, &m, &cast.normal, &cast.t, &cast.hit);
  cast.g = 0.0f;
  if (cast.face) {
    const kqV3 toward = Sub(c, &cast.hit);
    const kqV3 u = Unit(&toward);
    cast.g = kq_Phys_Dot(&cast.normal, &u);
  }
  return cast;
}

// A form edge crossing a face at the start pose: the row at its crossing
// point when the body's trial pose carries that point further into the face.
void AddEdgeOverlap(const EdgeCast* cast) {
  FoundOverlap();
  const kqV3 local = LocalPoint(&cast->hit);
  kqV3 trial;
  kq_M34_TransformPoint(&trial, &local, kq_World_TrialPose());
  const kqV3 ahead = Sub(&cast->hit, &trial);
  if (!(kq_Phys_Dot(&cast->normal, &ahead) > 0.0f)) return;
  const kqV3 normal = LocalNormal(&cast->normal);
  Add(0.0f, &local, &normal, KQ_ROW_WORLD_POINT_FACE, cast->face);
}

// Every form edge cast both ways at the candidate faces at the start pose;
// a crossing marks the end that lies behind the face to be left out of the
// vertex sweep. Answers 1 when it added rows.
int IntersectPolyhedronWithFaces() {
  if (Form()->type == KQ_FORM_SPHERE) return 0;
  const kqWorldWorkBlock* w = Work();
  if (w->edge_list == NULL) return 0;
  const int32_t before = kqgWorld_collision.held;
  kqV3 c;
  kq_M34_TransformPoint(&c, &Body()->com, StartPose());
  Candidates candidates;
  ListCandidates(&candidates);
  kqgWorld_collision.feature = 0;
  for (int j = 0; j < w->edges; j++) {
    const int i0 = w->edge_list[j][0], i1 = w->edge_list[j][1];
    if (i0 >= w->points || i1 >= w->points) continue;
    const EdgeCast fwd = CastEdge(&candidates, &w->start[i0], &w->start[i1], &c);
    const EdgeCast rev = CastEdge(&candidates, &w->start[i1], &w->start[i0], &c);
    const EdgeCast* used = NULL;
    if (fwd.face == NULL) {
      if (rev.face && rev.g >= kFacesCentre) used = &rev;
    } else if (rev.face == NULL) {
      if (fwd.g > kFacesCentre) used = &fwd;
    } else if (fwd.g >= kFacesCentreBoth || rev.g >= kFacesCentreBoth) {
      used = rev.g > fwd.g ? &rev : &fwd;
    }
    if (used == NULL) continue;
    w->skip[used == &fwd ? i1 : i0] = 1;
    AddEdgeOverlap(used);
  }
  return kqgWorld_collision.held != before;
}

// The row of a sphere overlapping the world at the point x (world): when
// the body does not move toward the centre faster than the limit there,
// with the normal from x toward the centre.
void AddSphereOverlapContact(const kqV3* x, const kqV3* centre, kqFace* face) {
  const kqV3 local = LocalPoint(x);
  const kqV3 to_centre = Sub(centre, &local);
  const kqV3 v = VelocityAt(&local);
  if (!(kq_Phys_Dot(&v, &to_centre) <= kSeparating)) return;
  const kqV3 normal = Unit(&to_centre);
  if (!(kq_Phys_Dot(&normal, &normal) > 0.0f)) return;
  Add(0.0f, &local, &normal, KQ_ROW_WORLD_POINT_FACE, face);
}

// The nearest point of the triangle to p (on its plane's foot f of p),
// with the feature it lies on: -1 the inside, 0 to 2 an edge, 3 to 5 the
// corners a, b, c.
int NearestOnTriangle(const kqFace* face, const kqV3* f, kqV3* out) {
  const kqV3 *a = &face->v[0], *b = &face->v[1], *c = &face->v[2];
  const kqV3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(f, a);
  const float d1 = kq_Phys_Dot(&ab, &ap), d2 = kq_Phys_Dot(&ac, &ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return *out = *a, 3;
  const kqV3 bp = Sub(f, b);
  const float d3 = kq_Phys_Dot(&ab, &bp), d4 = kq_Phys_Dot(&ac, &bp);
  if (d3 >= 0.0f && d4 <= d3) return *out = *b, 4;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    *out = AddScaled(a, &ab, d1 / (d1 - d3));
    return 0;
  }
  const kqV3 cp = Sub(f, c);
  const float d5 = kq_Phys_Dot(&ab, &cp), d6 = kq_Phys_Dot(&ac, &cp);
  if (d6 >= 0.0f && d5 <= d6) return *out = *c, 5;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    *out = AddScaled(a, &ac, d2 / (d2 - d6));
    return 2;
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const kqV3 bc = Sub(c, b);
    *out = AddScaled(b, &bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    return 1;
  }
  *out = *f;
  return -1;
}

// The sphere of radius r about the world point c (local: centre, body
// frame) against the face at the start pose.
void IntersectSphereWithFace(kqFace* face, const kqV3* c, const kqV3* centre, float r) {
  if (!kq_World_FaceUsable(face) || !(r > 0.0f)) return;
  const kqV3 n = kq_World_FaceNormal(face);
  const float s = kq_Phys_Dot(&n, c) - face->plane.d;
  if (!(-r < s && s < r)) return;
  const kqV3 foot = AddScaled(c, &n, -s);
  kqV3 near;
  const int feature = NearestOnTriangle(face, &foot, &near);
  if (feature < 0) {
    FoundOverlap();
    const kqV3 local = LocalPoint(&foot);
    const kqV3 normal = LocalNormal(&n);
    const kqV3 v = VelocityAt(&local);
    if (kq_Phys_Dot(&v, &normal) <= 0.0f) Add(0.0f, &local, &normal, KQ_ROW_WORLD_POINT_FACE, face);
    return;
  }
  const kqV3 off = Sub(&near, &foot);
  if (!(kq_Phys_Dot(&off, &off) <= r * r - s * s)) return;
  FoundOverlap();
  if (feature <= 2 && EdgeSkipped(face, feature)) return;
  AddSphereOverlapContact(&near, centre, face);
}

// Every vertex sphere of radius r of the form against every candidate face.
void IntersectVertexSpheres(float r) {
  const kqWorldWorkBlock* w = Work();
  const kqForm* form = Form();
  const kqWorldFaces faces = kq_World_Faces();
  const int32_t n = faces.count;
  for (int32_t f = 0; f < n; f++) {
    kqFace* face = faces.At(f);
    if (!Candidate(face)) continue;
    for (int i = 0; i < w->points; i++)
      IntersectSphereWithFace(face, &w->start[i], &form->poly.vertices[i], r);
  }
}

}  // namespace

void IntersectPolyhedronWithWorld(void) { IntersectPolyhedronWithFaces(); }

void IntersectSphereWithWorld(void) {
  const kqForm* form = Form();
  const kqV3* c = &Work()->start[0];
  kqgWorld_collision.feature = 0;
  const kqWorldFaces faces = kq_World_Faces();
  const int32_t n = faces.count;
  for (int32_t i = 0; i < n; i++) {
    kqFace* face = faces.At(i);
    if (Candidate(face))
      IntersectSphereWithFace(face, c, &form->sphere.centre, form->sphere.radius);
  }
}

void IntersectCapsuleWithWorld(void) {
  const kqWorldWorkBlock* w = Work();
  const kqFormTicTac* cap = &Form()->tictac;
  const kqV3* ends[2] = {&cap->end_a, &cap->end_b};
  kqgWorld_collision.feature = 0;
  Candidates candidates;
  ListCandidates(&candidates);
  const EdgeCast fwd = CastEdge(&candidates, &w->start[0], &w->start[1], &w->start[0]);
  const EdgeCast rev = CastEdge(&candidates, &w->start[1], &w->start[0], &w->start[1]);
  const kqWorldFaces faces = kq_World_Faces();
  const int32_t n = faces.count;
  if (fwd.face && rev.face) {
    FoundOverlap();
    return;
  }
  int spheres[2] = {1, 1};
  if (fwd.face || rev.face) {
    // The axis crosses one face: the row at the crossing, and the end
    // sphere on the near side of that face against the others.
    const EdgeCast* cast = fwd.face ? &fwd : &rev;
    FoundOverlap();
    const kqV3 local = LocalPoint(&cast->hit);
    const kqV3 normal = LocalNormal(&cast->normal);
    const kqV3 v = VelocityAt(&local);
    if (kq_Phys_Dot(&v, &normal) < 0.0f)
      Add(0.0f, &local, &normal, KQ_ROW_WORLD_POINT_FACE, fwd.face ? fwd.face : NULL);
    spheres[fwd.face ? 1 : 0] = 0;
  }
  for (int i = 0; i < n; i++) {
    kqFace* face = faces.At(i);
    if (!Candidate(face)) continue;
    for (int e = 0; e < 2; e++)
      if (spheres[e]) IntersectSphereWithFace(face, &w->start[e], ends[e], cap->radius);
  }
}

void IntersectRoundedPolyhedronWithWorld(void) {
  if (IntersectPolyhedronWithFaces()) IntersectVertexSpheres(Form()->poly.rounding);
}

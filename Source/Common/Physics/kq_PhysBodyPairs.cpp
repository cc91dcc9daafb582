// Body against body: the dispatch of form pairs, the prepared points, the
// outcode pre-test and the joint-contact filter.
#include <string.h>
#include <xmmintrin.h>

#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"

namespace {

// ---- The scratch block -------------------------------------------------------------

enum { kSideA = 0, kSideB = 1 };

struct PairScratch {
  kqPreparedPoint points[2][KQ_SHAPE_MAX_POINTS];
  uint16_t counts[2][KQ_SHAPE_MAX_FORMS];
};

// ---- Prepare routines --------------------------------------------------------------

typedef uint16_t (*PrepareRoutine)(const kqForm* form, kqPreparedPoint* out, const kqM34* end,
                                   const kqM34* start);

// The transforms of both poses in lanes: rows 0 to 3 of the end pose
// after those of the start pose.
struct PoseLanes {
  __m128 start[4];
  __m128 end[4];
};

__m128 LoadPoseRow(const kqM34* m, int i) {
  if (i < 3) return _mm_loadu_ps(m->row[i].v);
  const __m128 shifted = _mm_loadu_ps(&m->row[2].v[2]);
  return _mm_shuffle_ps(shifted, shifted, _MM_SHUFFLE(0, 3, 2, 1));
}

void LoadPoses(PoseLanes* lanes, const kqM34* end, const kqM34* start) {
  for (int i = 0; i < 4; i++) {
    lanes->start[i] = LoadPoseRow(start, i);
    lanes->end[i] = LoadPoseRow(end, i);
  }
}

// p carried by the rows in lanes: x.row0 + y.row1 + z.row2 + row3, added
// left to right like kq_M34_TransformPoint, so each lane gives its bits.
__m128 TransformLanes(const kqV3* p, const __m128* m) {
  return _mm_add_ps(kq_M34_RowTimes(*p, m[0], m[1], m[2]), m[3]);
}

// A prepared point from its two positions: the start pose as four lanes
// (the spare lane lands on end.x, written next), the end pose as two
// floats and one so nothing past the point is written.
void StorePrepared(kqPreparedPoint* out, __m128 start, __m128 end) {
  _mm_storeu_ps(out->start.v, start);
  _mm_storel_pi(reinterpret_cast<__m64*>(out->end.v), end);
  _mm_store_ss(&out->end.v[2], _mm_movehl_ps(end, end));
}

void PreparePoint(kqPreparedPoint* out, const kqV3* p, const PoseLanes* poses) {
  StorePrepared(out, TransformLanes(p, poses->start), TransformLanes(p, poses->end));
}

uint16_t NullFormPrepare(const kqForm*, kqPreparedPoint*, const kqM34*, const kqM34*) {
  KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Null form");
  return 0;
}

uint16_t UnsupportedFormPrepare(const kqForm*, kqPreparedPoint*, const kqM34*, const kqM34*) {
  KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Unsupported form");
  return 0;
}

// The 8 corners of a box carried by one pose: corner 0 from the minimum
// corner, the others by adding the carried edge vectors of the box (x,
// then y, then z) in corner order; corner c adds the axes of its bits, so
// each corner is an earlier corner plus one axis.
void BoxCorners(__m128* corner, const kqBBox* box, const __m128* m) {
  __m128 axis[3];
  for (int k = 0; k < 3; k++)
    axis[k] = _mm_mul_ps(_mm_set1_ps(box->max.v[k] - box->min.v[k]), m[k]);
  corner[0] = TransformLanes(&box->min, m);
  corner[1] = _mm_add_ps(corner[0], axis[0]);
  corner[2] = _mm_add_ps(corner[0], axis[1]);
  corner[3] = _mm_add_ps(corner[1], axis[1]);
  corner[4] = _mm_add_ps(corner[0], axis[2]);
  corner[5] = _mm_add_ps(corner[1], axis[2]);
  corner[6] = _mm_add_ps(corner[2], axis[2]);
  corner[7] = _mm_add_ps(corner[3], axis[2]);
}

uint16_t PrepareAlignedCuboid(const kqForm* form, kqPreparedPoint* out, const kqM34* end,
                              const kqM34* start) {
  PoseLanes poses;
  LoadPoses(&poses, end, start);
  __m128 at_start[8], at_end[8];
  BoxCorners(at_start, &form->bounds, poses.start);
  BoxCorners(at_end, &form->bounds, poses.end);
  for (int c = 0; c < 8; c++) StorePrepared(&out[c], at_start[c], at_end[c]);
  return 8;
}

uint16_t PreparePolyhedron(const kqForm* form, kqPreparedPoint* out, const kqM34* end,
                           const kqM34* start) {
  const int n = form->poly.vertex_count;
  PoseLanes poses;
  LoadPoses(&poses, end, start);
  for (int i = 0; i < n; i++) PreparePoint(&out[i], &form->poly.vertices[i], &poses);
  return (uint16_t)(n > 0 ? n : 0);
}

uint16_t PrepareSphere(const kqForm* form, kqPreparedPoint* out, const kqM34* end,
                       const kqM34* start) {
  PoseLanes poses;
  LoadPoses(&poses, end, start);
  PreparePoint(out, &form->sphere.centre, &poses);
  return 1;
}

uint16_t PrepareTicTac(const kqForm* form, kqPreparedPoint* out, const kqM34* end,
                       const kqM34* start) {
  PoseLanes poses;
  LoadPoses(&poses, end, start);
  PreparePoint(&out[0], &form->tictac.end_a, &poses);
  PreparePoint(&out[1], &form->tictac.end_b, &poses);
  return 2;
}

const PrepareRoutine kPrepareTable[KQ_FORM_TYPE_COUNT] = {
    NullFormPrepare,        PrepareAlignedCuboid,   PreparePolyhedron, PreparePolyhedron,
    PreparePolyhedron,      PrepareSphere,          PrepareTicTac,     UnsupportedFormPrepare,
    UnsupportedFormPrepare, UnsupportedFormPrepare, PreparePolyhedron, PrepareAlignedCuboid};

// Checks a shape before any of its points is written: known types, at most
// 17 forms and 128 prepared points. Failed checks answer 0.
int ShapeFitsScratch(const kqShape* shape) {
  int forms = 0, points = 0;
  for (const kqForm* f = shape->first; f; f = f->next) {
    if (f->type < 0 || f->type >= KQ_FORM_TYPE_COUNT) {
      KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Unsupported form");
      return 0;
    }
    if (++forms > KQ_SHAPE_MAX_FORMS) break;
    points += kq_Form_PointCount(f);
  }
  const int fits = forms <= KQ_SHAPE_MAX_FORMS && points <= KQ_SHAPE_MAX_POINTS;
  KQ_CHECK(fits, KQ_PHYS_CHECK_TITLE, "Shape of more than %d forms or %d prepared points",
           KQ_SHAPE_MAX_FORMS, KQ_SHAPE_MAX_POINTS);
  return fits;
}

void PrepareShape(const kqShape* shape, kqPreparedPoint* out, uint16_t* counts, const kqM34* end,
                  const kqM34* start) {
  int f = 0;
  for (const kqForm* form = shape->first; form; form = form->next, f++) {
    counts[f] = kPrepareTable[form->type](form, out, end, start);
    out += counts[f];
  }
}

// The counts alone, for a side whose points no pair routine reads: only
// Sphere and TicTac forms are such sides, and their counts are fixed.
void CountShape(const kqShape* shape, uint16_t* counts) {
  int f = 0;
  for (const kqForm* form = shape->first; form; form = form->next, f++)
    counts[f] = (uint16_t)kq_Form_PointCount(form);
}

// ---- Which sides the pair routines read ------------------------------------------------

void NoIntersectionTest(const kqPreparedPoint*, const kqPreparedPoint*, int, int);

enum { kReadsA = 1, kReadsB = 2, kReadsBoth = 3 };

// The sides' prepared points a routine reads. Two spheres and a TicTac
// against a sphere read only the sphere centre carried into the other
// frame; every routine not named reads both (the failed checks too, so
// their preparation reports stay).
unsigned PointsRead(kqFormPairRoutine routine) {
  if (routine == NoIntersectionTest) return 0;
  if (routine == CollideSpheres || routine == CollideTicTacSphere) return kReadsB;
  if (routine == CollideSphereTicTac) return kReadsA;
  return kReadsBoth;
}

// The sides some pair of forms reads, through the collision table and,
// in intersection mode, the intersection table too.
unsigned SidesRead(const kqShape* a, const kqShape* b, int overlap_mode) {
  unsigned read = 0;
  for (const kqForm* fa = a->first; fa; fa = fa->next)
    for (const kqForm* fb = b->first; fb; fb = fb->next) {
      read |= PointsRead(kqgForm_collision_table[fa->type][fb->type]);
      if (overlap_mode) read |= PointsRead(kqgForm_intersection_table[fa->type][fb->type]);
      if (read == kReadsBoth) return read;
    }
  return read;
}

// ---- Sides, held bodies and centre directions ------------------------------------------

int HeldInPlace(const kqPhysBody* b) {
  return (b->flags & KQ_BODY_INFINITE_MASS) ||
         (b->world_joint && (KQ_JOINT_LINEAR_KIND(b->world_joint->kind) & 3) == 3);
}

int HeldAgainstTurning(const kqPhysBody* b) {
  return (b->flags & KQ_BODY_INFINITE_INERTIA) ||
         (b->world_joint && (KQ_JOINT_ANGULAR_KIND(b->world_joint->kind) & 3) == 3);
}

int FullyHeld(const kqPhysBody* b) { return HeldInPlace(b) && HeldAgainstTurning(b); }

int ParentJointFixesPoint(const kqPhysBody* b) {
  return b->parent_joint && (KQ_JOINT_LINEAR_KIND(b->parent_joint->kind) & 3) == 3;
}

kqV3 BoxCentre(const kqBBox* box) {
  kqV3 c;
  for (int i = 0; i < 3; i++) c.v[i] = 0.5f * (box->min.v[i] + box->max.v[i]);
  return c;
}

// From B's shape-box centre toward A's, in A's frame and (negated) in B's.
void CentreDirections(kqObjectCollisionState* s) {
  const kqPhysBody* a = s->body_a;
  const kqPhysBody* b = s->body_b;
  const kqV3 ca = BoxCentre(&a->shape->bounds), cb = BoxCentre(&b->shape->bounds);
  kqV3 cb_world, cb_in_a, d, world;
  kq_M34_TransformPoint(&cb_world, &cb, &b->dyn_matrix);
  kq_M34_InverseTransformPoint(&cb_in_a, &cb_world, &a->dyn_matrix);
  kq_V3_Sub(&d, &ca, &cb_in_a);
  const float len2 = kq_Phys_Dot(&d, &d);
  if (!(len2 > 1.4210855e-14f)) {
    d = kq_Phys_V3(1.0f, 0.0f, 0.0f);
  } else {
    kq_V3_Scale(&d, &d, 1.0f / sqrtf(len2));
  }
  s->centre_dir_a = d;
  kq_V3_MulM33(&world, &d, &a->dyn_matrix);
  kq_V3_MulM33Transposed(&s->centre_dir_b, &world, &b->dyn_matrix);
  kq_V3_Negate(&s->centre_dir_b, &s->centre_dir_b);
}

// ---- Running the form pairs --------------------------------------------------------

void RunFormPairs(const kqFormPairRoutine (*table)[KQ_FORM_TYPE_COUNT], const PairScratch* sc) {
  kqObjectCollisionState* s = &kqgObject_collision;
  const kqPreparedPoint* pa = sc->points[kSideA];
  int fa = 0;
  for (kqForm* form_a = s->body_a->shape->first; form_a; form_a = form_a->next, fa++) {
    const kqPreparedPoint* pb = sc->points[kSideB];
    int fb = 0;
    for (kqForm* form_b = s->body_b->shape->first; form_b; form_b = form_b->next, fb++) {
      s->form_a = form_a;
      s->form_b = form_b;
      table[form_a->type][form_b->type](pa, pb, sc->counts[kSideA][fa], sc->counts[kSideB][fb]);
      pb += sc->counts[kSideB][fb];
    }
    pa += sc->counts[kSideA][fa];
  }
}

void MirrorOverlapFlags(kqPhysBody* b) {
  if (b->flags & KQ_BODY_OVERLAP_ONLY)
    b->flags |= KQ_BODY_OVERLAP_FOUND;
  else
    b->flags &= ~KQ_BODY_OVERLAP_FOUND;
}

// Step 5.3: the answer of an intersection found.
int32_t IntersectionAnswer(const kqObjectCollisionState* s) {
  const kqPhysBody* a = s->body_a;
  const kqPhysBody* b = s->body_b;
  if (s->count == 0) return 0;
  if (a->parent && a->parent == b->parent) return 0;
  if (FullyHeld(a) && FullyHeld(b)) return 0;
  if (a->parent && b->parent && ParentJointFixesPoint(a) && ParentJointFixesPoint(b)) return 0;
  return s->count;
}

// The leading run of rows alike the first (cosine 0.95 or more, NaN alike).
int LeadingRun(const kqContactRow* rows, int count) {
  int kept = 1;
  for (; kept < count; kept++) {
    const kqContactRow* r = &rows[kept];
    const float c = r->bodyA == rows[0].bodyA ? kq_Phys_Dot(&r->normalA, &rows[0].normalA)
                                              : -kq_Phys_Dot(&r->normalA, &rows[0].normalB);
    if (c < 0.95f) break;
  }
  return kept;
}

int ShapeUsable(const kqPhysBody* b) { return b->shape != NULL; }

}  // namespace

// ---- The pre-test ---------------------------------------------------------------------

uint8_t ClassifyPoints(const kqPreparedPoint* points, int count, const kqForm* form, float margin,
                       uint8_t* codes) {
  // The grown bounds once, in lanes (x, y, z in lanes 0 to 2; the spare
  // lane 3 is masked off the codes): the codes written may alias the form.
  // The maximum is loaded from one float earlier and turned, so both loads
  // stay inside the bounds.
  const __m128 grow = _mm_set1_ps(margin);
  const __m128 lo4 = _mm_sub_ps(_mm_loadu_ps(form->bounds.min.v), grow);
  const __m128 max_late = _mm_loadu_ps(&form->bounds.min.v[2]);
  const __m128 hi4 = _mm_add_ps(_mm_shuffle_ps(max_late, max_late, _MM_SHUFFLE(0, 3, 2, 1)), grow);
  unsigned all = 0xFF;
  for (int i = 0; i < count; i++) {
    // The start position and end.x, then start.z and the end position
    // turned into place: both loads stay inside the point.
    const __m128 s = _mm_loadu_ps(points[i].start.v);
    const __m128 late = _mm_loadu_ps(&points[i].start.v[2]);
    const __m128 e = _mm_shuffle_ps(late, late, _MM_SHUFFLE(0, 3, 2, 1));
    // Ordered comparisons: a NaN coordinate sets no bit.
    const __m128 below = _mm_and_ps(_mm_cmplt_ps(s, lo4), _mm_cmplt_ps(e, lo4));
    const __m128 above = _mm_and_ps(_mm_cmpgt_ps(s, hi4), _mm_cmpgt_ps(e, hi4));
    const unsigned code =
        ((unsigned)_mm_movemask_ps(below) & 7u) | (((unsigned)_mm_movemask_ps(above) & 7u) << 3);
    codes[i] = (uint8_t)code;
    all &= code;
  }
  return (uint8_t)all;
}

// ---- Helpers of the pair routines -----------------------------------------------------

kqV3 PairFormPoint(const kqForm* form, int i) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: {
      kqV3 p;
      for (int k = 0; k < 3; k++)
        p.v[k] = (i & (1 << k)) ? form->bounds.max.v[k] : form->bounds.min.v[k];
      return p;
    }
    case KQ_FORM_SPHERE: return form->sphere.centre;
    case KQ_FORM_TIC_TAC: return i ? form->tictac.end_b : form->tictac.end_a;
    default: return form->poly.vertices[i];
  }
}

float PairFormRadius(const kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ROUNDED_POLYHEDRON: return form->poly.rounding;
    case KQ_FORM_SPHERE: return form->sphere.radius;
    case KQ_FORM_TIC_TAC: return form->tictac.radius;
    default: return 0.0f;
  }
}

void MarkLighterIntersecting(kqPhysBody* first, kqPhysBody* other) {
  kqPhysBody* lighter = other->mass < first->mass ? other : first;
  lighter->flags |= KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND;
}

int GatherCandidateEdges(const kqForm* form, const uint8_t* codes, kqCandidateEdge* out) {
  const int n = PairEdgeCount(form);
  int count = 0;
  for (int i = 0; i < n && count < KQ_FORM_MAX_EDGES; i++) {
    const uint16_t a = form->poly.edges[i][0], b = form->poly.edges[i][1];
    if (!PairEdgeMayTouch(codes[a], codes[b])) continue;
    kqCandidateEdge* c = &out[count++];
    c->start = PairFormPoint(form, a);
    const kqV3 end = PairFormPoint(form, b);
    kq_V3_Sub(&c->dir, &end, &c->start);
    c->a = a;
    c->b = b;
    c->number = (uint16_t)i;
  }
  return count;
}

void MovingEdge(const kqPreparedPoint* a, const kqPreparedPoint* b, kqV3* d0, kqV3* m, kqV3* dd) {
  kqV3 d1;
  kq_V3_Sub(d0, &b->start, &a->start);
  kq_V3_Sub(m, &a->end, &a->start);
  kq_V3_Sub(&d1, &b->end, &a->end);
  kq_V3_Sub(dd, &d1, d0);
}

void AddRecordContact(const kqContactRow* record, kqPhysBody* body1, kqPhysBody* body2,
                      uint32_t kind) {
  kqObjectCollisionState* s = &kqgObject_collision;
  s->count = AddObjectContact(s->rows, body1, record->fraction, &record->pointA, &record->pointB,
                              &record->normalA, s->count, body2, kind);
}

int ClassifyPointPairs(int count_a, const kqPreparedPoint* a, const kqPreparedPoint* b, int count_b,
                       uint8_t* codes_a, uint8_t* codes_b, float margin_a, float margin_b) {
  const kqObjectCollisionState* s = &kqgObject_collision;
  if (ClassifyPoints(a, count_a, s->form_b, kqgPhys_tolerance2 + margin_a, codes_a)) return 0;
  return ClassifyPoints(b, count_b, s->form_a, kqgPhys_tolerance2 + margin_b, codes_b) == 0;
}

int FilterJointContacts(const kqPhysBody* body, kqContactRow* rows, int count) {
  if (!body || !rows || !body->parent_joint) return count;
  kqV3 d;
  kq_V3_Sub(&d, &body->com, &body->parent_joint->anchor);
  int kept = 0;
  for (int i = 0; i < count; i++) {
    const int own = rows[i].bodyA == body;
    const float c = kq_Phys_Dot(&d, own ? &rows[i].normalA : &rows[i].normalB);
    if (own ? !(c <= 0.0f) : !(c >= 0.0f)) continue;
    if (kept != i) rows[kept] = rows[i];
    kept++;
  }
  return kept;
}

// ---- The dispatcher -------------------------------------------------------------------

int32_t kq_Phys_CollideBodies(kqPhysBody* body1, kqPhysBody* body2, kqContactRow* rows,
                              int32_t held) {
  if (!body1 || !body2 || !rows || body1 == body2) return 0;
  if (body1->inverse_mass < body2->inverse_mass) {
    kqPhysBody* t = body1;
    body1 = body2;
    body2 = t;
  }
  if (held < 0 || held > KQ_PAIR_MAX_HELD) return 0;
  if (!ShapeUsable(body1) || !ShapeUsable(body2) || !body1->shape->first || !body2->shape->first)
    return 0;
  if (!ShapeFitsScratch(body1->shape) || !ShapeFitsScratch(body2->shape)) return 0;
  PairScratch* sc = static_cast<PairScratch*>(MemStackAlloc(KQ_MEM_TEMP_STACK, sizeof *sc, 0));
  if (!sc) return 0;

  kqObjectCollisionState* s = &kqgObject_collision;
  memset(s, 0, sizeof *s);
  s->body_a = body1;
  s->body_b = body2;
  // Each side's points are prepared only when a pair routine reads them,
  // and B's frame from A's (the inverse) only for A's points.
  const int overlap_mode = ((body1->flags | body2->flags) & KQ_BODY_OVERLAP_ONLY) != 0;
  const unsigned read = SidesRead(body1->shape, body2->shape, overlap_mode);
  kqM34 b_in_a_start, b_in_a_end;
  kq_M34_MulInverseRigid(&b_in_a_start, &body2->dyn_matrix, &body1->dyn_matrix);
  kq_M34_MulInverseRigid(&b_in_a_end, kq_PhysBody_EndPose(body2), kq_PhysBody_EndPose(body1));
  if (read & kReadsB)
    PrepareShape(body2->shape, sc->points[kSideB], sc->counts[kSideB], &b_in_a_end, &b_in_a_start);
  else
    CountShape(body2->shape, sc->counts[kSideB]);
  if (read & kReadsA) {
    kqM34 a_in_b_start, a_in_b_end;
    kq_M34_InvertRigid(&a_in_b_start, &b_in_a_start);
    kq_M34_InvertRigid(&a_in_b_end, &b_in_a_end);
    PrepareShape(body1->shape, sc->points[kSideA], sc->counts[kSideA], &a_in_b_end, &a_in_b_start);
  } else {
    CountShape(body1->shape, sc->counts[kSideA]);
  }

  if (overlap_mode) {
    s->rows = &rows[held];
    s->count = 0;
    s->intersection = 0;
    CentreDirections(s);
    RunFormPairs(kqgForm_intersection_table, sc);
    if (s->intersection) {
      MirrorOverlapFlags(body1);
      MirrorOverlapFlags(body2);
      MemStackFree(KQ_MEM_TEMP_STACK, sc);
      return IntersectionAnswer(s);
    }
  }
  s->rows = &rows[held];
  s->count = 0;
  RunFormPairs(kqgForm_collision_table, sc);
  MemStackFree(KQ_MEM_TEMP_STACK, sc);
  if (s->count == 0 || (FullyHeld(body1) && FullyHeld(body2))) return 0;

  kqContactRow* list = s->rows;
  int kept = LeadingRun(list, s->count);
  if (body1->contact_partner == body2 && body1->parent && body1->parent->contact_partner == body2)
    kept = FilterJointContacts(body1, list, kept);
  if (body2->contact_partner == body1 && body2->parent && body2->parent->contact_partner == body1)
    kept = FilterJointContacts(body2, list, kept);
  return kept;
}

// ---- The tables ----------------------------------------------------------------------

namespace {

void NullFormPair(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {
  KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Null form");
}

void UnsupportedFormCollision(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {
  KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Unsupported form");
}

void UnsupportedFormIntersection(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {
  KQ_FAIL(KQ_PHYS_CHECK_TITLE, "Unsupported form");
}

// A pair the intersection table does not test: never found intersecting.
void NoIntersectionTest(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {}

}  // namespace

#define NF NullFormPair
#define UF UnsupportedFormCollision
#define UI UnsupportedFormIntersection
#define PP CollidePolyhedra
#define BS CollideBoxSphere
#define PS CollidePolyhedronSphere
#define SB CollideSphereBox
#define SP CollideSpherePolyhedron
#define SS CollideSpheres
#define PT CollidePolyhedronTicTac
#define TP CollideTicTacPolyhedron
#define TS CollideTicTacSphere
#define ST CollideSphereTicTac
#define TT CollideTicTacs
#define BR CollideBoxRounded
#define RB CollideRoundedBox
#define RR CollideRoundedRounded
#define RP CollideRoundedPolyhedron
#define PR CollidePolyhedronRounded
#define SR CollideSphereRounded
#define RS CollideRoundedSphere
#define TR CollideTicTacRounded
#define RT CollideRoundedTicTac

// clang-format off
const kqFormPairRoutine kqgForm_collision_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT] = {
    /* 0 Null */          {NF, NF, NF, NF, NF, NF, NF, NF, NF, NF, NF, NF},
    /* 1 AlignedCuboid */ {NF, PP, PP, PP, PP, BS, PT, UF, UF, UF, BR, PP},
    /* 2 Polyhedron */    {NF, PP, PP, PP, PP, PS, PT, UF, UF, UF, PR, PP},
    /* 3 WireFrame */     {NF, PP, PP, PP, PP, PS, PT, UF, UF, UF, PR, PP},
    /* 4 Polygon */       {NF, PP, PP, PP, PP, PS, PT, UF, UF, UF, PR, PP},
    /* 5 Sphere */        {NF, SB, SP, SP, SP, SS, ST, UF, UF, UF, SR, SB},
    /* 6 TicTac */        {NF, TP, TP, TP, TP, TS, TT, UF, UF, UF, TR, TP},
    /* 7 Cuboid */        {NF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF},
    /* 8 AlignedHalf */   {NF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF},
    /* 9 HalfSpace */     {NF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF, UF},
    /* 10 Rounded */      {NF, RB, RP, RP, RP, RS, RT, UF, UF, UF, RR, RP},
    /* 11 Crushable */    {NF, PP, PP, PP, PP, BS, PT, UF, UF, UF, BR, PP}};
// clang-format on

#define NO NoIntersectionTest
#define iBB IntersectBoxBox
#define iBP IntersectBoxPolyhedron
#define iPB IntersectPolyhedronBox
#define iPP IntersectPolyhedronPolyhedron
#define iPT IntersectPolyhedronTicTac
#define iOV IntersectFormsByOverlap
#define iBR IntersectBoxRounded
#define iRB IntersectRoundedBox
#define iRR IntersectRoundedRounded
#define iRP IntersectRoundedPolyhedron
#define iPR IntersectPolyhedronRounded

// clang-format off
const kqFormPairRoutine kqgForm_intersection_table[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT] = {
    /* 0 Null */          {NF, NF,  NF,  NF,  NF,  NF,  NF,  NF, NF, NF, NF,  NF},
    /* 1 AlignedCuboid */ {NF, iBB, iBP, NO,  iBP, NO,  iPT, UI, UI, UI, iBR, iBB},
    /* 2 Polyhedron */    {NF, iPB, iPP, NO,  iPP, NO,  iPT, UI, UI, UI, iPR, iPB},
    /* 3 WireFrame */     {NF, NO,  NO,  NO,  NO,  NO,  iPT, UI, UI, UI, iPR, NO},
    /* 4 Polygon */       {NF, iPB, NO,  NO,  NO,  NO,  iPT, UI, UI, UI, iPR, iPB},
    /* 5 Sphere */        {NF, NO,  NO,  NO,  NO,  NO,  NO,  UI, UI, UI, iOV, NO},
    /* 6 TicTac */        {NF, NO,  iOV, iOV, iOV, NO,  NO,  UI, UI, UI, iOV, NO},
    /* 7 Cuboid */        {NF, UI,  UI,  UI,  UI,  UI,  UI,  UI, UI, UI, UI,  UI},
    /* 8 AlignedHalf */   {NF, UI,  UI,  UI,  UI,  UI,  UI,  UI, UI, UI, UI,  UI},
    /* 9 HalfSpace */     {NF, UI,  UI,  UI,  UI,  UI,  UI,  UI, UI, UI, UI,  UI},
    /* 10 Rounded */      {NF, iRB, iRP, iRP, iRP, iOV, iOV, UI, UI, UI, iRR, iRP},
    /* 11 Crushable */    {NF, iBB, iBP, NO,  iBP, NO,  iPT, UI, UI, UI, iPR, iBB}};
// clang-format on

// Body against the world: the dispatch over a body's forms, face culling,
// the work block, the height cut-off and the leading run of the rows.
#include "kq_PhysWorldDispatch.h"

#include <math.h>
#include <xmmintrin.h>

#include "kq_BBox.h"
#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysContinuous.h"
#include "kq_PhysGeometryLocal.h"
#include "kq_PhysMemory.h"
#include "kq_PhysWorldLocal.h"

namespace {

constexpr float kTol = kqgCollision_tolerance;
// The run: rows of another type within this of the first fraction, and
// normals within this cosine of the first normal.
constexpr float kRunFraction = 0.1f;
constexpr float kRunCosine = 0.95f;

// 1 when every row of the matrix holds finite numbers.
int FiniteM34(const kqM34* m) {
  for (int r = 0; r < 4; r++)
    if (!kq_Phys_Finite(&m->row[r])) return 0;
  return 1;
}

kqFaceList* CachedFaces(const kqPhysBody* body) {
  if (body->cache == NULL) return NULL;
  kqFaceList* list = body->cache->window;
  if (list == NULL || list->count <= 0 || list->entries == NULL) return NULL;
  return list;
}

kqFace* FaceOf(const kqFaceList* list, int32_t i) {
  if (list->kind != 0) return static_cast<kqFace* const*>(list->entries)[i];
  return &static_cast<kqFace*>(list->entries)[i];
}

// The eight corners of a box form: bit 0 of the corner number takes max x,
// bit 1 max y, bit 2 max z.
void BoxCorner(kqV3* out, const kqBBox* b, int i) {
  out->v[0] = (i & 1) ? b->max.v[0] : b->min.v[0];
  out->v[1] = (i & 2) ? b->max.v[1] : b->min.v[1];
  out->v[2] = (i & 4) ? b->max.v[2] : b->min.v[2];
}

int FormFaceCount(const kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: return 6;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_WIRE_FRAME:
    case KQ_FORM_POLYGON:
    case KQ_FORM_ROUNDED_POLYHEDRON: return form->poly.face_count > 0 ? form->poly.face_count : 0;
    default: return 0;
  }
}

// The form's point i in the body frame.
void FormPoint(kqV3* out, const kqForm* form, int i) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: BoxCorner(out, &form->bounds, i); return;
    case KQ_FORM_SPHERE: *out = form->sphere.centre; return;
    case KQ_FORM_TIC_TAC: *out = i == 0 ? form->tictac.end_a : form->tictac.end_b; return;
    default: *out = form->poly.vertices[i]; return;
  }
}

void ReportUnsupported(const char* title) { KQ_FAIL(title, "Unsupported form"); }

void NullFormEntry() { KQ_FAIL("Physics", "Null form"); }
void UnsupportedCollision() { ReportUnsupported("Physics Collision"); }
void UnsupportedIntersection() { ReportUnsupported("Physics Intersection"); }

// The run ends at the first row that has neither the first row's type nor
// a fraction within 0.1 of its fraction, or whose normal is not within the
// cosine of the first normal (a comparison with a number that is not one
// fails).
int RowContinuesRun(const kqContactRow* first, const kqContactRow* row) {
  const int together = row->type == first->type || row->fraction - kRunFraction <= first->fraction;
  return together && kq_Phys_Dot(&row->normalA, &first->normalA) > kRunCosine;
}

// Runs the intersection entry and then, unless the form overlapped the
// world at the start pose, the collision entry of the state's form;
// answers the intersection-found word.
uint32_t CollideForm(const kqForm* form) {
  kqWorldCollisionState* st = &kqgWorld_collision;
  if (st->body->world_intersect) {
    st->intersection = 0;
    kqgWorld_intersection_table[form->type]();
    if (st->intersection) return st->intersection;
  }
  kqgWorld_collision_table[form->type]();
  return 0;
}

}  // namespace

const kqWorldFormRoutine kqgWorld_collision_table[KQ_FORM_TYPE_COUNT] = {
    NullFormEntry,                      // Null
    CollidePolyhedronWithWorld,         // AlignedCuboid
    CollidePolyhedronWithWorld,         // Polyhedron
    CollidePolyhedronWithWorld,         // WireFrame
    CollidePolyhedronWithWorld,         // Polygon
    CollideSphereWithWorld,             // Sphere
    CollideCapsuleWithWorld,            // TicTac
    UnsupportedCollision,               // Cuboid
    UnsupportedCollision,               // AlignedHalfSpace
    UnsupportedCollision,               // HalfSpace
    CollideRoundedPolyhedronWithWorld,  // RoundedPolyhedron
    CollidePolyhedronWithWorld,         // CrushableCuboid
};

const kqWorldFormRoutine kqgWorld_intersection_table[KQ_FORM_TYPE_COUNT] = {
    NullFormEntry,                        // Null
    IntersectPolyhedronWithWorld,         // AlignedCuboid
    IntersectPolyhedronWithWorld,         // Polyhedron
    IntersectPolyhedronWithWorld,         // WireFrame
    IntersectPolyhedronWithWorld,         // Polygon
    IntersectSphereWithWorld,             // Sphere
    IntersectCapsuleWithWorld,            // TicTac
    UnsupportedIntersection,              // Cuboid
    UnsupportedIntersection,              // AlignedHalfSpace
    UnsupportedIntersection,              // HalfSpace
    IntersectRoundedPolyhedronWithWorld,  // RoundedPolyhedron
    IntersectPolyhedronWithWorld,         // CrushableCuboid
};

// ---- State access -------------------------------------------------------------------

const kqM34* kq_World_TrialPose() { return kq_PhysBody_EndPose(kqgWorld_collision.body); }

int kq_World_FaceUsable(const kqFace* face) {
  const kqV3 n = kq_World_FaceNormal(face);
  if (!kq_Phys_Finite(&n) || !isfinite(face->plane.d)) return 0;
  if (!(fabsf(kq_Phys_Dot(&n, &n) - 1.0f) < 0.01f)) return 0;
  for (int i = 0; i < 3; i++)
    if (!kq_Phys_Finite(&face->v[i])) return 0;
  kqV3 ab, ac, area;
  kq_V3_Sub(&ab, &face->v[1], &face->v[0]);
  kq_V3_Sub(&ac, &face->v[2], &face->v[0]);
  kq_V3_Cross(&area, &ab, &ac);
  return kq_Phys_Dot(&area, &area) > 0.0f;
}

// ---- Work block ----------------------------------------------------------------------

uint32_t kq_WorldForm_WorkBytes(const kqForm* form) {
  return 28u * (uint32_t)kq_Form_PointCount(form) + 32u * (uint32_t)FormFaceCount(form);
}

uint32_t kq_WorldShape_WorkBlockSize(const kqShape* shape) {
  uint32_t largest = 0;
  for (const kqForm* form = shape->first; form; form = form->next) {
    const uint32_t bytes = kq_WorldForm_WorkBytes(form);
    if (bytes > largest) largest = bytes;
  }
  return (uint32_t)sizeof(kqWorldWorkBlock) + largest;
}

int PrepareFormWorkBlock(const kqForm* form) {
  kqWorldWorkBlock* w = kq_World_Work();
  const int32_t t = form->type;
  const int polyhedral = t == KQ_FORM_POLYHEDRON || t == KQ_FORM_WIRE_FRAME ||
                         t == KQ_FORM_POLYGON || t == KQ_FORM_ROUNDED_POLYHEDRON;
  const int box = t == KQ_FORM_ALIGNED_CUBOID || t == KQ_FORM_CRUSHABLE_CUBOID;
  if (!polyhedral && !box && t != KQ_FORM_SPHERE && t != KQ_FORM_TIC_TAC) {
    kq_PhysError(KQ_PHYS_ERROR_FORM_TYPE, "");
    return 0;
  }
  const int n = kq_Form_PointCount(form);
  w->start = reinterpret_cast<kqV3*>(w + 1);
  w->trial = w->start + n;
  w->skip = reinterpret_cast<uint32_t*>(w->trial + n);
  w->points = (uint16_t)n;
  w->array_bytes = kq_WorldForm_WorkBytes(form);
  w->edges = 0;
  w->edge_list = NULL;
  if (box) {
    w->edges = 12;
    w->edge_list = kqgBox_edges;
  } else if (polyhedral && form->poly.edges && form->poly.edge_count > 0) {
    w->edges = (uint16_t)form->poly.edge_count;
    w->edge_list = form->poly.edges;
  }
  const kqPhysBody* body = kqgWorld_collision.body;
  const kqM34* R = kq_World_TrialPose();
  for (int i = 0; i < n; i++) {
    kqV3 p;
    FormPoint(&p, form, i);
    kq_M34_TransformPoint(&w->start[i], &p, &body->dyn_matrix);
    kq_M34_TransformPoint(&w->trial[i], &p, R);
    w->skip[i] = 0;
  }
  return 1;
}

// ---- Culling ------------------------------------------------------------------------------

namespace {

// The swept box of the form in the trial-local frame: its bounds carried by
// the motion transform joined with its bounds, grown by the tolerance.
void SweptBox(kqBBox* out, const kqForm* form) {
  kqBBox moved;
  kq_BBox_TransformM34(&moved, &form->bounds, kqgWorld_collision.motion);
  kq_BBox_Union(out, &moved, &form->bounds);
  for (int k = 0; k < 3; k++) {
    out->min.v[k] -= kTol;
    out->max.v[k] += kTol;
  }
}

// The swept box placed by R, prepared once per form for the face tests:
// its minimum corner in world, its edges along R's axes scaled by the
// box's extent, and its bounds along each axis; for the tests of all
// three axes at once, R's axes as columns (lane k: axis k) and the bounds
// in four lanes, the fourth unused.
struct CullFrame {
  kqV3 corner;
  kqV3 extent[3];
  kqV3 axis[3];
  float lo[3], hi[3];
  __m128 column[3];
  __m128 lo4, hi4;
};

void PrepareCullFrame(CullFrame* f, const kqBBox* box, const kqM34* R) {
  kq_M34_TransformPoint(&f->corner, &box->min, R);
  float lo[4] = {0.0f, 0.0f, 0.0f, 0.0f}, hi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < 3; k++) {
    const float size = box->max.v[k] - box->min.v[k];
    f->extent[k] = kqV3{{R->row[k].v[0] * size, R->row[k].v[1] * size, R->row[k].v[2] * size}};
    const float o = kq_Phys_Dot(&R->row[k], &R->row[3]);
    lo[k] = box->min.v[k] + o;
    hi[k] = box->max.v[k] + o;
    f->axis[k] = R->row[k];
    f->lo[k] = lo[k];
    f->hi[k] = hi[k];
  }
  for (int j = 0; j < 3; j++)
    f->column[j] = _mm_setr_ps(R->row[0].v[j], R->row[1].v[j], R->row[2].v[j], 0.0f);
  f->lo4 = _mm_loadu_ps(lo);
  f->hi4 = _mm_loadu_ps(hi);
}

// 1 when the face's plane passes clear of the box: the box's projections
// onto the normal all on one side.
int PlaneMissesBox(const kqFace* face, const CullFrame* f) {
  const kqV3 rel = {{f->corner.v[0] - face->v[0].v[0], f->corner.v[1] - face->v[0].v[1],
                     f->corner.v[2] - face->v[0].v[2]}};
  const kqV3 n = kq_World_FaceNormal(face);
  const float s = kq_Phys_Dot(&rel, &n);
  float lo = s, hi = s;
  for (int k = 0; k < 3; k++) {
    const float q = kq_Phys_Dot(&f->extent[k], &n);
    if (q > 0.0f)
      hi += q;
    else
      lo += q;
  }
  return lo > 0.0f || hi < 0.0f;
}

// 1 when the triangle lies wholly beyond the box along its axis k: on an
// axis where the first corner is not above the low bound (or is not a
// number), all three must lie above the high bound; otherwise the other
// two below the low bound.
int SeparatesOnAxis(const kqFace* face, const CullFrame* f, int k) {
  const float b0 = f->lo[k], b1 = f->hi[k];
  const float pa = kq_Phys_Dot(&face->v[0], &f->axis[k]);
  const float pb = kq_Phys_Dot(&face->v[1], &f->axis[k]);
  const float pc = kq_Phys_Dot(&face->v[2], &f->axis[k]);
  // Every comparison made, without branches: which way a face lies is
  // not predictable from the one before.
  const int first_above_low = b0 <= pa;
  const int all_above_high = (b1 < pa) & (b1 < pb) & (b1 < pc);
  const int rest_below_low = (pb < b0) & (pc < b0);
  return (first_above_low & all_above_high) | ((first_above_low ^ 1) & rest_below_low);
}

// The axes along which the triangle lies wholly beyond the box, as bits
// 0 to 2, by SeparatesOnAxis's rule. Each lane k holds the corners'
// projections onto axis k, summed in the order of the scalar dot product,
// so every comparison sees its bits.
int SeparatingAxes(const kqFace* face, const CullFrame* f) {
  const __m128 pa = kq_M34_RowTimes(face->v[0], f->column[0], f->column[1], f->column[2]);
  const __m128 pb = kq_M34_RowTimes(face->v[1], f->column[0], f->column[1], f->column[2]);
  const __m128 pc = kq_M34_RowTimes(face->v[2], f->column[0], f->column[1], f->column[2]);
  const __m128 first_above_low = _mm_cmple_ps(f->lo4, pa);
  const __m128 all_above_high = _mm_and_ps(
      _mm_cmplt_ps(f->hi4, pa), _mm_and_ps(_mm_cmplt_ps(f->hi4, pb), _mm_cmplt_ps(f->hi4, pc)));
  const __m128 rest_below_low = _mm_and_ps(_mm_cmplt_ps(pb, f->lo4), _mm_cmplt_ps(pc, f->lo4));
  const __m128 beyond = _mm_or_ps(_mm_and_ps(first_above_low, all_above_high),
                                  _mm_andnot_ps(first_above_low, rest_below_low));
  return _mm_movemask_ps(beyond) & 7;
}

// The lowest axis of a non-empty set of SeparatingAxes.
int FirstAxis(int axes) { return (axes & 1) ? 0 : (axes & 2) ? 1 : 2; }

}  // namespace

int32_t CullFacesForForm(const kqForm* form) {
  kqWorldWorkBlock* w = kq_World_Work();
  SweptBox(&w->swept, form);
  CullFrame frame;
  PrepareCullFrame(&frame, &w->swept, kq_World_TrialPose());
  const kqFaceList* list = CachedFaces(kqgWorld_collision.body);
  const int32_t n = list ? list->count : 0;
  int32_t kept = 0;
  // Neighbouring faces of a list tend to lie beyond the box along the same
  // axis: that axis alone is tried first, then all three together.
  int hint = 0;
  for (int32_t i = 0; i < n; i++) {
    kqFace* face = FaceOf(list, i);
    int culled = (face->flags & KQ_FACE_NEVER_COLLIDE) || SeparatesOnAxis(face, &frame, hint);
    if (!culled) {
      const int axes = SeparatingAxes(face, &frame);
      if (axes) hint = FirstAxis(axes);
      culled = axes || PlaneMissesBox(face, &frame) || !kq_World_FaceUsable(face);
    }
    if (culled) {
      face->flags |= KQ_FACE_CULLED;
    } else {
      face->flags &= ~KQ_FACE_CULLED;
      kept++;
    }
  }
  return kept;
}

// ---- Height cut-off ---------------------------------------------------------------------------

void kq_Phys_PrepareWorldHeightCutoff(kqPhysBody* body) {
  kqWorldCollisionState* st = &kqgWorld_collision;
  // Off leaves nothing of an earlier body's cut behind.
  st->height_threshold = 0.0f;
  st->all_faces_below = 0;
  if (body == NULL) return;
  if (!(body->flags & KQ_BODY_ROOT_SWEPT_CACHE) || body->height_margin == 0.0f) return;
  st->height_threshold = body->swept_box.min.v[1] + body->height_margin;
  st->all_faces_below = 1;
  const float limit = st->height_threshold - kTol;
  const kqFaceList* list = CachedFaces(body);
  const int32_t n = list ? list->count : 0;
  for (int32_t i = 0; i < n; i++) {
    kqFace* face = FaceOf(list, i);
    if (face->v[0].v[1] < limit && face->v[1].v[1] < limit && face->v[2].v[1] < limit) {
      face->flags |= KQ_FACE_BELOW_CUT;
    } else {
      face->flags &= ~KQ_FACE_BELOW_CUT;
      st->all_faces_below = 0;
    }
  }
}

// ---- Dispatch ---------------------------------------------------------------------------------

int32_t kq_World_ContactRun(const kqContactRow* rows, int32_t held) {
  if (held <= 0) return 0;
  int32_t k = 1;
  while (k < held && RowContinuesRun(&rows[0], &rows[k])) k++;
  return k;
}

namespace {

// 1 when the body can be asked at all: a shape with forms, faces in its
// cache, poses and centre of mass of finite numbers, and not wholly above
// a height cut-off whose faces all lie below it.
int BodyTakesPart(const kqPhysBody* body) {
  if (body->shape == NULL || body->shape->first == NULL) return 0;
  if (CachedFaces(body) == NULL) return 0;
  const kqWorldCollisionState* st = &kqgWorld_collision;
  if (st->height_threshold != 0.0f && body->box.min.v[1] > st->height_threshold &&
      st->all_faces_below)
    return 0;
  return FiniteM34(&body->dyn_matrix) && FiniteM34(kq_PhysBody_EndPose(body)) &&
         kq_Phys_Finite(&body->com);
}

// The form loop: cull, prepare, then the form's entries. Answers the
// intersection-found words of the forms ORed together.
uint32_t CollideForms(kqPhysBody* body) {
  kqWorldCollisionState* st = &kqgWorld_collision;
  uint32_t overlapped = 0;
  for (const kqForm* form = body->shape->first; form; form = form->next) {
    st->form = const_cast<kqForm*>(form);
    if (form->type < 0 || form->type >= KQ_FORM_TYPE_COUNT) {
      ReportUnsupported("Physics Collision");
      continue;
    }
    if (CullFacesForForm(form) == 0) continue;
    if (!PrepareFormWorkBlock(form)) continue;
    overlapped |= CollideForm(form);
  }
  return overlapped;
}

}  // namespace

int32_t kq_Phys_CollideBodyWithWorld(kqPhysBody* body, kqContactRow* rows, int32_t count) {
  if (body == NULL || rows == NULL) return 0;
  if (count < 0 || count > KQ_WORLD_MAX_HELD_BEFORE) return 0;
  if (!BodyTakesPart(body)) return 0;

  kqM34 inverse, motion;
  kq_M34_InvertRigid(&inverse, kq_PhysBody_EndPose(body));
  kq_M34_MulInto(&motion, &body->dyn_matrix, &inverse);
  void* block = MemStackAlloc(KQ_MEM_TEMP_STACK, kq_WorldShape_WorkBlockSize(body->shape), 0);
  if (block == NULL) return 0;

  kqWorldCollisionState* st = &kqgWorld_collision;
  st->body = body;
  st->form = NULL;
  st->rows = rows + count;
  st->held = 0;
  st->inverse_trial = &inverse;
  st->motion = &motion;
  st->work = block;
  st->feature = 0;
  st->intersection = 0;
  st->record_face = NULL;

  body->world_intersect = (uint8_t)CollideForms(body);

  MemStackFree(KQ_MEM_TEMP_STACK, block);
  const int32_t held = st->held;
  st->work = NULL;
  st->inverse_trial = NULL;
  st->motion = NULL;
  st->rows = NULL;
  st->record_face = NULL;
  if (held <= 0) return 0;
  const kqContactRow* first = &rows[count];
  if (first->fraction == 0.0f) body->world_intersect = 1;
  const int32_t run = kq_World_ContactRun(first, held);
  body->omega = body->omega_step;
  return run;
}

// Segment, point and box queries on forms and shapes.
#include "kq_FormQuery.h"

#include <math.h>
#include <string.h>
#include <xmmintrin.h>

#include "kq_Debug.h"
#include "kq_FormLocal.h"

// ---- Segments ------------------------------------------------------------------------

// Walk over the faces grown by the margin: den = -(delta.n) and
// num = d + margin - s.n (negative when the origin lies outside the face);
// the face plane is crossed at t = -(num / den), entered when den > 0. The
// latest entry is the hit unless a face is left before it.
int SegmentIntersectsPolyhedron(const kqV3* s, const kqForm* form, kqV3* point, float margin,
                                float* fraction, const kqV3* delta) {
  *fraction = 2.0f;
  const int count = FormFaceCount(form);
  if (count == 0) return 0;  // a form without faces contains nothing
  KQ_CHECK(count <= KQ_FORM_MAX_FACES, "SegmentIntersectsPolyhedron", "too many faces (%d)", count);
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

// SegmentIntersectsPolyhedron(s, form, NULL, 0, fraction, delta) != 0 for
// faces given as planes (count from 1 to the face limit). Whether the
// answer is non-zero does not depend on the order of the faces: any face
// that forbids a hit (parallel and outside, entered beyond the end, left
// before the latest entry once the start is known to lie outside) ends the
// walk, so the face *hint (the one that ended the previous walk) goes
// first. Each face's den, num and t are the same computations.
// The walk's running state: the start inside every face so far, an entry
// found, the latest entry and the earliest leave.
struct FaceWalk {
  int inside, entering;
  float entry, leave;
};

// One face of the walk; 1 when it forbids a hit.
static inline int WalkFace(const kqPlane* face, const kqV3* s, const kqV3* delta, FaceWalk* w) {
  const float den = -PlaneDot(face, delta);
  const float num = face->d + 0.0f - PlaneDot(face, s);
  if (num < 0.0f) w->inside = 0;
  if (den == 0.0f) return num < 0.0f;
  const float t = -(num / den);
  if (den > 0.0f) {
    if (t > 1.0f) return 1;
    if (t >= w->entry) {
      w->entry = t;
      w->entering = 1;
    }
  } else if (den < 0.0f && t < w->leave) {
    w->leave = t;
  }
  return !w->inside && w->leave < w->entry;
}

static inline float LanesMax(__m128 v) {
  v = _mm_max_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}
static inline float LanesMin(__m128 v) {
  v = _mm_min_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// The walk four faces at a time, each lane the scalar computations of
// WalkFace. The latest entry, the earliest leave and whether the start lies
// outside some face are kept lane by lane (a lane's entry rises only to a
// t at or above it, its leave falls only to a t below it, so a t that is
// not a number is never kept), and their maximum and minimum over the lanes
// are those of the faces walked in turn. A face walked twice changes
// nothing, so after whole blocks the last block is the last four faces.
static inline int WalkFaces(const kqV3* s, const kqV3* delta, const kqPlane* faces, int count,
                            int* hint, FaceWalk w) {
  if (count < 4) {
    for (int i = 0; i < count; i++) {
      if (WalkFace(&faces[i], s, delta, &w)) {
        *hint = i;
        return 0;
      }
    }
    return w.inside || w.entering;
  }
  const __m128 sx = _mm_set1_ps(s->v[0]), sy = _mm_set1_ps(s->v[1]), sz = _mm_set1_ps(s->v[2]);
  const __m128 dx = _mm_set1_ps(delta->v[0]), dy = _mm_set1_ps(delta->v[1]),
               dz = _mm_set1_ps(delta->v[2]);
  const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 entry = _mm_set1_ps(w.entry), leave = _mm_set1_ps(w.leave);
  __m128 outside_any = w.inside ? zero : _mm_cmpeq_ps(zero, zero);
  __m128 entering = w.entering ? _mm_cmpeq_ps(zero, zero) : zero;
  for (int i = 0; i < count; i += 4) {
    const int at = i + 4 <= count ? i : count - 4;
    __m128 nx = _mm_loadu_ps(&faces[at].nx), ny = _mm_loadu_ps(&faces[at + 1].nx);
    __m128 nz = _mm_loadu_ps(&faces[at + 2].nx), d = _mm_loadu_ps(&faces[at + 3].nx);
    _MM_TRANSPOSE4_PS(nx, ny, nz, d);
    const __m128 den = _mm_xor_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, dx), _mm_mul_ps(ny, dy)), _mm_mul_ps(nz, dz)), sign);
    const __m128 num = _mm_sub_ps(
        _mm_add_ps(d, zero),
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, sx), _mm_mul_ps(ny, sy)), _mm_mul_ps(nz, sz)));
    const __m128 outside = _mm_cmplt_ps(num, zero);
    outside_any = _mm_or_ps(outside_any, outside);
    // A face that forbids a hit by itself: parallel and outside, or entered
    // beyond the end.
    const __m128 t = _mm_xor_ps(_mm_div_ps(num, den), sign);
    const __m128 enters = _mm_cmpgt_ps(den, zero), leaves = _mm_cmplt_ps(den, zero);
    const int alone = _mm_movemask_ps(_mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(den, zero), outside),
                                                _mm_and_ps(enters, _mm_cmpgt_ps(t, one))));
    if (alone) {
      *hint = at + __builtin_ctz((unsigned)alone);
      return 0;
    }
    const __m128 later = _mm_and_ps(enters, _mm_cmpge_ps(t, entry));
    entry = _mm_or_ps(_mm_and_ps(later, t), _mm_andnot_ps(later, entry));
    entering = _mm_or_ps(entering, later);
    const __m128 sooner = _mm_and_ps(leaves, _mm_cmplt_ps(t, leave));
    leave = _mm_or_ps(_mm_and_ps(sooner, t), _mm_andnot_ps(sooner, leave));
    // Left before the latest entry with the start outside: no hit. This only
    // becomes true as the walk goes on, so testing it per block is enough.
    if (_mm_movemask_ps(outside_any) && LanesMin(leave) < LanesMax(entry)) {
      const int away =
          _mm_movemask_ps(_mm_and_ps(_mm_and_ps(leaves, outside), _mm_cmplt_ps(t, zero)));
      *hint = at + (away ? __builtin_ctz((unsigned)away) : 0);
      return 0;
    }
  }
  return !_mm_movemask_ps(outside_any) || _mm_movemask_ps(entering);
}

int SegmentMeetsFaces(const kqV3* s, const kqV3* delta, const kqPlane* faces, int count,
                      int* hint) {
  FaceWalk w = {1, 0, 0.0f, INFINITY};
  const int first = *hint < count ? *hint : 0;
  if (WalkFace(&faces[first], s, delta, &w)) return 0;
  return WalkFaces(s, delta, faces, count, hint, w);
}

// The walk above without its first step: the hint face, walked again in
// turn, leaves the same state, so only its early answer is skipped.
int SegmentMeetsFacesPastHint(const kqV3* s, const kqV3* delta, const kqPlane* faces, int count,
                              int* hint) {
  const FaceWalk w = {1, 0, 0.0f, INFINITY};
  return WalkFaces(s, delta, faces, count, hint, w);
}

// With w = c - s and a = delta.delta, the line passes c at the squared
// distance q = w.w - tc^2 a, tc = (w.delta) / a; the first crossing of the
// sphere is t = tc - sqrt((r2 - q) / a).
static int SegmentIntersectsSphere(const kqV3* c, float r2, const kqV3* s, const kqV3* delta,
                                   float* fraction, kqV3* point, kqV3* normal) {
  kqV3 w;
  KqSub(&w, c, s);
  const float ww = KqDot(&w, &w);
  if (ww < r2) return -1;
  const float a = KqDot(delta, delta);
  if (a < 1e-6f) return 0;
  const float tc = KqDot(&w, delta) / a;
  const float q = ww - tc * tc * a;
  if (q > r2) return 0;
  const float t = tc - sqrtf((r2 - q) / a);
  *fraction = t;
  if (t < 0.0f || t > 1.0f) return 0;
  kqV3 local;
  kqV3* hit = point ? point : &local;
  KqAddScaled(hit, s, delta, t);
  if (normal) {
    kqV3 out;
    KqSub(&out, hit, c);
    kq_V3_Normalise(normal, &out);
  }
  return 1;
}

// The segment against the core's faces grown by r; where the grown faces
// do not decide (the hit point pulled back onto the core lies outside its
// face) the capsules of radius r round the edges do, the first hit
// reporting the normal at that hit.
static int SegmentIntersectsRoundedPolyhedron(const kqV3* s, const kqV3* delta, const kqForm* form,
                                              float r, float* fraction, kqV3* point, kqV3* normal) {
  *fraction = 2.0f;
  const int count = FormFaceCount(form);
  if (count == 0) return 0;  // a form without faces contains nothing
  KQ_CHECK(count <= KQ_FORM_MAX_FACES, "SegmentIntersectsRoundedPolyhedron", "too many faces (%d)",
           count);
  if (count > KQ_FORM_MAX_FACES) return 0;
  const kqPlane* faces = form->poly.faces;
  float t[KQ_FORM_MAX_FACES];
  float den[KQ_FORM_MAX_FACES];
  int inside_core = 1, outside_grown = 0;
  int deepest = -1, entering = -1;
  float depth = -1.0f, entry = 0.0f;
  for (int i = 0; i < count; i++) {
    den[i] = -PlaneDot(&faces[i], delta);
    const float h = faces[i].d - PlaneDot(&faces[i], s);
    if (h < 0.0f) {
      inside_core = 0;
      if (-h > depth) {
        depth = -h;
        deepest = i;
      }
      if (h + r < 0.0f) outside_grown = 1;
    }
    const float num = h + r;
    if (den[i] == 0.0f) {
      if (num < 0.0f) return 0;
      continue;
    }
    t[i] = (-1.0f / den[i]) * num;
    if (den[i] > 0.0f && t[i] >= entry) {
      if (t[i] > 1.0f) return 0;
      entry = t[i];
      entering = i;
    }
  }
  if (inside_core) {
    *fraction = 0.0f;
    if (point) *point = *s;
    return -1;
  }
  kqV3 q;
  if (entering < 0) {
    if (outside_grown) return 0;
    // The origin moved onto the deepest face's plane.
    const kqV3 n = PlaneNormal(&faces[deepest]);
    KqAddScaled(&q, s, &n, -depth);
    int within = 1;
    for (int i = 0; i < count && within; i++) {
      if (i != deepest && PlaneDot(&faces[i], &q) > faces[i].d) within = 0;
    }
    if (within) {
      *fraction = 0.0f;
      if (point) *point = *s;
      return -1;
    }
  } else {
    for (int i = 0; i < count; i++) {
      if (den[i] < 0.0f && t[i] < entry) return 0;
    }
    kqV3 p;
    KqAddScaled(&p, s, delta, entry);
    const kqV3 n = PlaneNormal(&faces[entering]);
    KqAddScaled(&q, &p, &n, -r);
    int within = 1;
    for (int i = 0; i < count && within; i++) {
      if (i != entering && PlaneDot(&faces[i], &q) > faces[i].d) within = 0;
    }
    if (within) {
      if (point) *point = p;
      if (normal) *normal = n;
      *fraction = entry;
      return entering + 1;
    }
  }
  // Rounded edges and corners.
  *fraction = 2.0f;
  int result = 0;
  const kqV3* v = FormVertices(form);
  const kqEdge* edges = FormEdges(form);
  const int edge_count = FormEdgeCount(form);
  for (int i = 0; i < edge_count; i++) {
    kqV3 contact, n;
    float te;
    const int hit =
        kq_Capsule_IntersectSweep(s, delta, &v[edges[i][0]], &v[edges[i][1]], r, &contact, &n, &te);
    if (hit == -1) return -1;
    if (hit == 1 && te < *fraction) {
      if (point) *point = contact;
      if (normal) *normal = n;
      *fraction = te;
      result = 1;
    }
  }
  return result;
}

// The origin carried into the cuboid's own frame as a point, the direction
// as a direction; the slab test there, and the hit carried back.
static int SegmentIntersectsCuboid(const kqForm* form, const kqRay* ray, float* fraction,
                                   kqV3* point, kqV3* normal) {
  const kqM34* placement = &form->cuboid.placement;
  kqM34 inverse;
  kq_M34_Invert(&inverse, placement);
  kqRay local;
  kq_M34_TransformPoint(&local.origin, &ray->origin, &inverse);
  kq_V3_MulM33(&local.direction, &ray->direction, &inverse);
  local.unbounded = 0;
  kqV3 local_point;
  const int code =
      kq_BBox_IntersectRay(&form->cuboid.local_box, &local, fraction, &local_point, NULL);
  if (code == KQ_BBOX_MISS) return 0;
  if (point) kq_M34_TransformPoint(point, &local_point, placement);
  if (normal) {
    if (code == KQ_BBOX_INSIDE) {
      kq_V3_Set(normal, 0.0f, 0.0f, 0.0f);
    } else if (code < KQ_BBOX_FACE_MIN_X) {
      *normal = placement->row[code - KQ_BBOX_FACE_MAX_X];
    } else {
      kq_V3_Negate(normal, &placement->row[code - KQ_BBOX_FACE_MIN_X]);
    }
  }
  return code;
}

// h = n.s - d is the origin's signed distance, e = h + n.delta the end's;
// the plane is crossed at t = h / (h - e).
static int SegmentIntersectsPlane(const kqPlane* plane, const kqV3* s, const kqV3* delta,
                                  float* fraction, kqV3* point, kqV3* normal) {
  const float h = kq_Plane_Distance(plane, s);
  if (h < 0.0f) {
    if (point) *point = *s;
    if (normal) kq_V3_Set(normal, 0.0f, 0.0f, 0.0f);
    return -1;
  }
  const float e = h + PlaneDot(plane, delta);
  if (e >= 0.0f) return 0;
  const float t = h / (h - e);
  *fraction = t;
  if (point) KqAddScaled(point, s, delta, t);
  if (normal) *normal = PlaneNormal(plane);
  return 1;
}

static kqPlane AlignedPlane(const kqForm* form) {
  const int axis = form->aligned_half_space.code >> 1;
  kqPlane plane = {0.0f, 0.0f, 0.0f, form->aligned_half_space.value};
  (&plane.nx)[axis] = (form->aligned_half_space.code & 1) ? -1.0f : 1.0f;
  return plane;
}

int32_t kq_Form_IntersectsSegment(const kqForm* form, const kqRay* ray, float* fraction,
                                  kqV3* point, kqV3* normal) {
  float local_fraction;
  if (!fraction) fraction = &local_fraction;
  if (!kq_Form_IsUsable(form)) return 0;
  const kqV3* s = &ray->origin;
  const kqV3* delta = &ray->direction;
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
      return kq_BBox_IntersectRay(&form->bounds, ray, fraction, point, normal);
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_POLYGON: {
      const int result = SegmentIntersectsPolyhedron(s, form, point, 0.0f, fraction, delta);
      if (normal && result > 0) *normal = PlaneNormal(&form->poly.faces[result - 1]);
      return result;
    }
    case KQ_FORM_SPHERE:
      return SegmentIntersectsSphere(&form->sphere.centre, form->sphere.radius2, s, delta, fraction,
                                     point, normal);
    case KQ_FORM_TIC_TAC:
      return kq_Capsule_IntersectSweep(s, delta, &form->tictac.end_a, &form->tictac.end_b,
                                       form->tictac.radius, point, normal, fraction);
    case KQ_FORM_CUBOID: return SegmentIntersectsCuboid(form, ray, fraction, point, normal);
    case KQ_FORM_ALIGNED_HALF_SPACE: {
      const kqPlane plane = AlignedPlane(form);
      return SegmentIntersectsPlane(&plane, s, delta, fraction, point, normal);
    }
    case KQ_FORM_HALF_SPACE:
      return SegmentIntersectsPlane(&form->half_space, s, delta, fraction, point, normal);
    case KQ_FORM_ROUNDED_POLYHEDRON:
      return SegmentIntersectsRoundedPolyhedron(s, delta, form, form->poly.rounding, fraction,
                                                point, normal);
    default: return 0;
  }
}

// ---- Points --------------------------------------------------------------------------

// n.p - d <= 0 for every face; a form without faces contains nothing.
static int PointInsideFaces(const kqForm* form, const kqV3* p) {
  const int count = FormFaceCount(form);
  if (count == 0) return 0;
  for (int i = 0; i < count; i++) {
    if (kq_Plane_Distance(&form->poly.faces[i], p) > 0.0f) return 0;
  }
  return 1;
}

int32_t kq_Form_ContainsPoint(const kqForm* form, const kqV3* point) {
  if (!kq_Form_IsUsable(form)) return 0;
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID: return kq_BBox_ContainsPoint(&form->bounds, point);
    case KQ_FORM_POLYHEDRON: return PointInsideFaces(form, point);
    case KQ_FORM_SPHERE: {
      kqV3 d;
      KqSub(&d, point, &form->sphere.centre);
      return KqDot(&d, &d) <= form->sphere.radius2;
    }
    case KQ_FORM_TIC_TAC:
      return kq_Segment_DistanceToPoint(&form->tictac.end_a, &form->tictac.end_b, point, NULL) <=
             form->tictac.radius;
    case KQ_FORM_CUBOID: {
      kqM34 inverse;
      kqV3 local;
      kq_M34_Invert(&inverse, &form->cuboid.placement);
      kq_M34_TransformPoint(&local, point, &inverse);
      return kq_BBox_ContainsPoint(&form->cuboid.local_box, &local);
    }
    case KQ_FORM_ALIGNED_HALF_SPACE: {
      const kqPlane plane = AlignedPlane(form);
      return kq_Plane_Distance(&plane, point) < 0.0f;
    }
    case KQ_FORM_HALF_SPACE: return kq_Plane_Distance(&form->half_space, point) < 0.0f;
    case KQ_FORM_ROUNDED_POLYHEDRON:
      if (FormFaceCount(form) == 0) return 0;
      return SphereTouchesPolyhedron(form, point, 0.0f, form->poly.rounding);
    default: return 0;
  }
}

int32_t kq_Shape_ContainsPoint(const kqShape* shape, const kqV3* point) {
  for (const kqForm* form = shape->first; form; form = form->next) {
    if (kq_Form_ContainsPoint(form, point)) return 1;
  }
  return 0;
}

// ---- Boxes ---------------------------------------------------------------------------

// The box as an aligned box form: its corners, the twelve box edges and
// its six face planes (face 2 x axis + side, side 0 the maximum face).
struct BoxForm {
  kqForm form;
  kqV3 corners[8];
  kqEdge edges[12];
  kqPlane faces[6];
};

static void MakeBoxForm(BoxForm* out, const kqBBox* box) {
  memset(out, 0, sizeof *out);
  out->form.type = KQ_FORM_ALIGNED_CUBOID;
  out->form.bounds = *box;
  BoxCorners(box, kq_M34_Identity(), out->corners);
  memcpy(out->edges, kqgBox_edges, sizeof out->edges);
  for (int k = 0; k < 6; k++) {
    const int axis = k >> 1;
    kqPlane* plane = &out->faces[k];
    (&plane->nx)[axis] = (k & 1) ? -1.0f : 1.0f;
    plane->d = (k & 1) ? -box->min.v[axis] : box->max.v[axis];
  }
  out->form.poly.vertex_count = 8;
  out->form.poly.edge_count = 12;
  out->form.poly.face_count = 6;
  out->form.poly.vertices = out->corners;
  out->form.poly.edges = out->edges;
  out->form.poly.faces = out->faces;
}

// A form that is its one point or segment (kq_Form_IsPoints), carried into
// the box's frame, against the box.
static int PointsMeetBox(const kqForm* form, const kqBBox* box, const kqM34* shape_to_box) {
  kqV3 a, b;
  kq_M34_TransformPoint(&a, &form->poly.vertices[0], shape_to_box);
  if (form->poly.vertex_count == 1) return kq_BBox_ContainsPoint(box, &a);
  kq_M34_TransformPoint(&b, &form->poly.vertices[1], shape_to_box);
  return kq_BBox_IntersectsSegment(box, &a, &b) != 0;
}

int32_t Intersections(const kqForm* form, const kqBBox* box, const kqM34* box_to_shape,
                      const kqM34* shape_to_box) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID: return kq_BBox_IntersectsBox(box, &form->bounds, box_to_shape);
    case KQ_FORM_POLYHEDRON: {
      if (kq_Form_IsPoints(form)) return PointsMeetBox(form, box, shape_to_box);
      BoxForm box_form;
      MakeBoxForm(&box_form, box);
      return EdgesCrossForm(form, box_to_shape, &box_form.form) ||
             EdgesCrossForm(&box_form.form, shape_to_box, form);
    }
    case KQ_FORM_SPHERE: {
      kqV3 centre, closest;
      kq_M34_TransformPoint(&centre, &form->sphere.centre, shape_to_box);
      return kq_BBox_IntersectsSphere(box, &centre, form->sphere.radius2, &closest);
    }
    default:
      // Types this test does not serve answer -1 for the caller to note; an
      // unknown type cannot have passed the shape rebuild.
      KQ_CHECK(form->type >= 0 && form->type < KQ_FORM_TYPE_COUNT, "Intersections",
               "shape not done yet");
      return -1;
  }
}

int32_t kq_Shape_IntersectsBox(const kqShape* shape, const kqBBox* box, const kqM34* shape_matrix,
                               const kqM34* box_matrix) {
  kqgLast_error = KQ_ERROR_NONE;
  kqM34 box_to_shape, shape_to_box;
  kq_M34_MakeRelative(box_matrix, shape_matrix, &box_to_shape, &shape_to_box);
  // A form the test does not serve is passed over, the forms after it are
  // still tested; only when none of them hits is it noted in the error word.
  int unserved = 0;
  for (const kqForm* form = shape->first; form; form = form->next) {
    const int32_t result = Intersections(form, box, &box_to_shape, &shape_to_box);
    if (result < 0) {
      unserved = 1;
    } else if (result) {
      return 1;
    }
  }
  if (unserved) kqgLast_error = KQ_ERROR_UNSUPPORTED_FUNCTION;
  return 0;
}

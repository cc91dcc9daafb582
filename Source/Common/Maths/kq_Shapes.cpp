// Derived data of collision forms, and the shape update.
#include "kq_Shapes.h"

#include <math.h>

#include "kq_Debug.h"
#include "kq_Hull.h"
#include "kq_Matrix.h"

const kqEdge kqgBox_edges[12] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                 {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

const char* const kqgForm_type_names[KQ_FORM_TYPE_COUNT] = {"Null",
                                                            "AlignedCuboid",
                                                            "Polyhedron",
                                                            "WireFrame",
                                                            "Polygon",
                                                            "Sphere",
                                                            "TicTac",
                                                            "Cuboid",
                                                            "AlignedHalfSpace",
                                                            "HalfSpace",
                                                            "RoundedPolyhedron",
                                                            "CrushableCuboid"};

namespace {

const float kLargest = 3.4028235e38f;

// Work-area figures of world collision per form.
const uint16_t kBoxWorkSize = 416;  // 28 x 8 corners + 32 x 6 faces
const uint16_t kSphereWorkSize = 28;
const uint16_t kTicTacWorkSize = 56;

}  // namespace

static inline float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

// Corner i of a box: bit 0 selects the maximum x, bit 1 y, bit 2 z.
static kqV3 BoxCorner(const kqBBox& box, int i) {
  return kqV3{{(i & 1) ? box.max.v[0] : box.min.v[0], (i & 2) ? box.max.v[1] : box.min.v[1],
               (i & 4) ? box.max.v[2] : box.min.v[2]}};
}

// Box of n >= 1 points: a coordinate below the minimum replaces it,
// otherwise one above the maximum replaces that.
static void PointBounds(kqBBox* out, const kqV3* points, int n) {
  out->min = out->max = points[0];
  for (int i = 1; i < n; i++) {
    for (int a = 0; a < 3; a++) {
      const float c = points[i].v[a];
      if (c < out->min.v[a])
        out->min.v[a] = c;
      else if (c > out->max.v[a])
        out->max.v[a] = c;
    }
  }
}

// The 8 corners, the box edge table and the 6 outward planes (+x, -x, +y,
// -y, +z, -z) of an aligned box form; the creator supplies the storage.
static void DeriveAlignedBox(kqForm* form) {
  kqFormPolyhedral* p = &form->poly;
  if (!p->vertices || !p->faces) {
    kq_NoteErrorLocation(__FILE__, __LINE__);
    kq_ReportError("kq_Form_Create", "Box form without room for its corners and planes");
    return;
  }
  const kqBBox& b = form->bounds;
  for (int i = 0; i < 8; i++) p->vertices[i] = BoxCorner(b, i);
  for (int a = 0; a < 3; a++) {
    kqV3 n = {{0.0f, 0.0f, 0.0f}};
    n.v[a] = 1.0f;
    p->faces[2 * a] = kqPlane{n.v[0], n.v[1], n.v[2], b.max.v[a]};
    p->faces[2 * a + 1] = kqPlane{-n.v[0], -n.v[1], -n.v[2], -b.min.v[a]};
  }
  p->vertex_count = 8;
  p->edge_count = 12;
  p->face_count = 6;
  p->edges = const_cast<kqEdge*>(kqgBox_edges);
  p->rounding = 0.0f;
}

// Axis of the oriented box: the longest of the edge vectors, each first
// made perpendicular to along (when given); the first of equals wins.
static kqV3 LongestEdgeAxis(const kqFormPolyhedral* p, const kqV3* along) {
  float best = -1.0f;
  kqV3 axis = {{0.0f, 0.0f, 0.0f}};
  for (int e = 0; e < p->edge_count; e++) {
    const kqV3& a = p->vertices[p->edges[e][0]];
    const kqV3& b = p->vertices[p->edges[e][1]];
    kqV3 v = {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
    if (along) {
      const float s = Dot(v, *along);
      for (int i = 0; i < 3; i++) v.v[i] -= s * along->v[i];
    }
    const float len2 = Dot(v, v);
    if (len2 > best) {
      best = len2;
      axis = v;
    }
  }
  const float k = 1.0f / sqrtf(best);
  for (int i = 0; i < 3; i++) axis.v[i] *= k;
  return axis;
}

static void OrientedBox(kqFormPolyhedral* p, float margin) {
  const kqV3 a1 = LongestEdgeAxis(p, NULL);
  const kqV3 a2 = LongestEdgeAxis(p, &a1);
  kqV3 a3;
  kq_V3_Cross(&a3, &a1, &a2);
  p->obox_frame.row[0] = a1;
  p->obox_frame.row[1] = a2;
  p->obox_frame.row[2] = a3;
  p->obox_frame.row[3] = kqV3{{0.0f, 0.0f, 0.0f}};
  for (int i = 0; i < p->vertex_count; i++) {
    for (int k = 0; k < 3; k++) {
      const float d = Dot(p->vertices[i], p->obox_frame.row[k]);
      if (i == 0) {
        p->obox_min.v[k] = p->obox_max.v[k] = d;
      } else if (d < p->obox_min.v[k]) {
        p->obox_min.v[k] = d;
      } else if (d > p->obox_max.v[k]) {
        p->obox_max.v[k] = d;
      }
    }
  }
  if (margin != 0.0f) {
    for (int k = 0; k < 3; k++) {
      p->obox_min.v[k] -= margin;
      p->obox_max.v[k] += margin;
    }
  }
}

// A polyhedral form whose vertices the overlap and segment routines cannot
// hold is a failed check.
static bool WithinFormLimits(const kqFormPolyhedral* p) {
  if (p->vertex_count >= 0 && p->vertex_count <= KQ_FORM_MAX_VERTICES &&
      p->edge_count <= KQ_FORM_MAX_EDGES && p->face_count <= KQ_FORM_MAX_FACES)
    return true;
  kq_NoteErrorLocation(__FILE__, __LINE__);
  kq_ReportError("kq_Form_Create", "Form of %d vertices, %d edges and %d faces is too large",
                 p->vertex_count, p->edge_count, p->face_count);
  return false;
}

// A hull that failed leaves no edges and no faces. Points that make only a
// point or a segment stay as they are and get their bounds (grown by the
// rounding radius): such a form is its points, in the shape's bounds and in
// the pair tests alike.
static int32_t HullFailed(kqForm* form, int32_t result) {
  kqFormPolyhedral* p = &form->poly;
  p->edge_count = 0;
  p->face_count = 0;
  if ((result == KQ_HULL_POINT || result == KQ_HULL_SEGMENT) && p->vertex_count > 0) {
    PointBounds(&form->bounds, p->vertices, p->vertex_count);
    for (int a = 0; a < 3; a++) {
      form->bounds.min.v[a] -= p->rounding;
      form->bounds.max.v[a] += p->rounding;
    }
  }
  return KQ_ERROR_DYN_INVALID_HULL;
}

// A wire frame comes from data as it stands: an edge naming a vertex it
// does not have would send every edge walk out of the vertex array, so such
// a form keeps no edges.
static int32_t CreateWireFrame(kqForm* form) {
  kqFormPolyhedral* p = &form->poly;
  if (!WithinFormLimits(p)) return 0;
  p->rounding = 0.0f;
  if (p->vertex_count > 0) PointBounds(&form->bounds, p->vertices, p->vertex_count);
  for (int e = 0; e < p->edge_count; e++) {
    if (p->edges[e][0] >= p->vertex_count || p->edges[e][1] >= p->vertex_count) {
      p->edge_count = 0;
      return KQ_ERROR_DYN_INVALID_HULL;
    }
  }
  return 0;
}

static int32_t CreatePolyhedron(kqForm* form) {
  kqFormPolyhedral* p = &form->poly;
  if (!WithinFormLimits(p)) return KQ_ERROR_DYN_INVALID_HULL;
  p->rounding = 0.0f;
  const int32_t result = kq_Form_BuildHull(form, NULL, NULL);
  if (result != KQ_HULL_SOLID && result != KQ_HULL_POLYGON) return HullFailed(form, result);
  form->type = result == KQ_HULL_SOLID ? KQ_FORM_POLYHEDRON : KQ_FORM_POLYGON;
  PointBounds(&form->bounds, p->vertices, p->vertex_count);
  OrientedBox(p, 0.0f);
  return 0;
}

static int32_t CreateRoundedPolyhedron(kqForm* form) {
  kqFormPolyhedral* p = &form->poly;
  if (!WithinFormLimits(p)) return KQ_ERROR_DYN_INVALID_HULL;
  const int32_t result = kq_Form_BuildHull(form, p->edge_work, NULL);
  if (result != KQ_HULL_SOLID && result != KQ_HULL_POLYGON) return HullFailed(form, result);
  PointBounds(&form->bounds, p->vertices, p->vertex_count);
  OrientedBox(p, p->rounding);
  for (int a = 0; a < 3; a++) {
    form->bounds.min.v[a] -= p->rounding;
    form->bounds.max.v[a] += p->rounding;
  }
  return 0;
}

static void CreateCuboid(kqForm* form) {
  kqFormCuboid* c = &form->cuboid;
  kq_BBox_TransformM34(&form->bounds, &c->local_box, &c->placement);
  c->vertex_count = 8;
  c->edge_count = 12;
  c->face_count = 0;
  c->edges = const_cast<kqEdge*>(kqgBox_edges);
  c->faces = NULL;
  if (!c->corners) {
    kq_NoteErrorLocation(__FILE__, __LINE__);
    kq_ReportError("kq_Form_Create", "Box form without room for its corners and planes");
    return;
  }
  for (int i = 0; i < 8; i++) {
    const kqV3 local = BoxCorner(c->local_box, i);
    kq_M34_TransformPoint(&c->corners[i], &local, &c->placement);
  }
}

static bool IsHalfSpace(int32_t type) {
  return type == KQ_FORM_ALIGNED_HALF_SPACE || type == KQ_FORM_HALF_SPACE;
}

// A polyhedral form whose hull failed holds nothing unless it kept one or
// two points (kq_Form_IsPoints).
static bool HoldsNothing(const kqForm* form) {
  const int32_t t = form->type;
  return (t == KQ_FORM_POLYHEDRON || t == KQ_FORM_POLYGON || t == KQ_FORM_ROUNDED_POLYHEDRON) &&
         form->poly.face_count <= 0 && !kq_Form_IsPoints(form);
}

static uint16_t FormWorkSize(const kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: return kBoxWorkSize;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_WIRE_FRAME:
    case KQ_FORM_POLYGON:
    case KQ_FORM_ROUNDED_POLYHEDRON:
      return (uint16_t)(28 * form->poly.vertex_count + 32 * form->poly.face_count);
    case KQ_FORM_SPHERE: return kSphereWorkSize;
    case KQ_FORM_TIC_TAC: return kTicTacWorkSize;
    default: return 0;
  }
}

// Points a body's collision prepares for the form: a box's 8 corners, a
// polyhedral form's vertices, a sphere's centre, a capsule's two ends; the
// types the collision does not serve prepare none.
static int FormPoints(const kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: return 8;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_WIRE_FRAME:
    case KQ_FORM_POLYGON:
    case KQ_FORM_ROUNDED_POLYHEDRON:
      return form->poly.vertex_count > 0 ? form->poly.vertex_count : 0;
    case KQ_FORM_SPHERE: return 1;
    case KQ_FORM_TIC_TAC: return 2;
    default: return 0;
  }
}

int32_t kq_Form_Create(kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: DeriveAlignedBox(form); return 0;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_POLYGON: return CreatePolyhedron(form);
    case KQ_FORM_WIRE_FRAME: return CreateWireFrame(form);
    case KQ_FORM_SPHERE: {
      kqFormSphere* s = &form->sphere;
      s->radius2 = s->radius * s->radius;
      for (int a = 0; a < 3; a++) {
        form->bounds.min.v[a] = s->centre.v[a] - s->radius;
        form->bounds.max.v[a] = s->centre.v[a] + s->radius;
      }
      return 0;
    }
    case KQ_FORM_TIC_TAC: {
      const kqFormTicTac* t = &form->tictac;
      PointBounds(&form->bounds, &t->end_a, 1);
      kqBBox end_b;
      PointBounds(&end_b, &t->end_b, 1);
      kq_BBox_Add(&form->bounds, &end_b);
      for (int a = 0; a < 3; a++) {
        form->bounds.min.v[a] -= t->radius;
        form->bounds.max.v[a] += t->radius;
      }
      return 0;
    }
    case KQ_FORM_CUBOID: CreateCuboid(form); return 0;
    case KQ_FORM_ALIGNED_HALF_SPACE:
    case KQ_FORM_HALF_SPACE: return 0;
    case KQ_FORM_ROUNDED_POLYHEDRON: return CreateRoundedPolyhedron(form);
    default:
      kq_NoteErrorLocation(__FILE__, __LINE__);
      kq_ReportError("kq_Form_Create", "Unknown shape");
      return 0;
  }
}

int32_t Shape_Update(kqShape* shape, int rebuild) {
  shape->flags = 0;
  if (!shape->first) {
    shape->bounds = kqBBox{{{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.0f, 0.0f}}};
    return 0;
  }
  shape->bounds = kqBBox{{{kLargest, kLargest, kLargest}}, {{-kLargest, -kLargest, -kLargest}}};
  shape->work_size = 0;
  int forms = 0, points = 0;
  for (kqForm* form = shape->first; form; form = form->next) {
    forms++;
    if (rebuild) kq_Form_Create(form);
    if (IsHalfSpace(form->type))
      shape->flags |= KQ_SHAPE_UNBOUNDED;
    else if (!HoldsNothing(form))
      kq_BBox_Add(&shape->bounds, &form->bounds);
    if (form->type == KQ_FORM_CRUSHABLE_CUBOID) shape->flags |= KQ_SHAPE_CRUSHABLE;
    const uint16_t work = FormWorkSize(form);
    if (work > shape->work_size) shape->work_size = work;
    points += FormPoints(form);
  }
  if (forms > KQ_SHAPE_MAX_FORMS || points > KQ_SHAPE_MAX_POINTS) {
    kq_NoteErrorLocation(__FILE__, __LINE__);
    kq_ReportError("Shape_Update", "Shape of %d forms and %d points is too large", forms, points);
  }
  return 0;
}

int32_t kq_Shape_Rebuild(kqShape* shape) { return Shape_Update(shape, 1); }

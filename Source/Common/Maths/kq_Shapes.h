// Collision forms and shapes.
//
// A form (kqForm) is one convex primitive in the frame of its shape; a shape
// (kqShape) is a singly linked list of forms with one box enclosing them.
// Every physics body and dynamics volume refers to a shape, placed in the
// world by a kqM34 its owner holds. Shapes, forms and the arrays they point
// to belong to their creator (the shape loaders); nothing here allocates or
// frees them. After filling or changing a shape's forms the owner calls
// kq_Shape_Rebuild before any overlap test or query.
#ifndef KQ_SHAPES_H
#define KQ_SHAPES_H

#include <stddef.h>
#include <stdint.h>

#include "kq_BBox.h"
#include "kq_Vector.h"

struct kqDynElement;

// Form types: the first 32-bit word of every form.
enum kqFormType : int32_t {
  KQ_FORM_NULL = 0,            // nothing; never overlaps
  KQ_FORM_ALIGNED_CUBOID = 1,  // box aligned with the shape's axes (the bounds)
  KQ_FORM_POLYHEDRON = 2,      // convex polyhedron
  KQ_FORM_WIRE_FRAME = 3,      // points and edges without faces
  KQ_FORM_POLYGON = 4,         // flat convex polygon
  KQ_FORM_SPHERE = 5,
  KQ_FORM_TIC_TAC = 6,              // capsule: the points within a radius of a segment
  KQ_FORM_CUBOID = 7,               // box with its own placement inside the shape
  KQ_FORM_ALIGNED_HALF_SPACE = 8,   // bounded by a plane normal to a shape axis
  KQ_FORM_HALF_SPACE = 9,           // bounded by any plane
  KQ_FORM_ROUNDED_POLYHEDRON = 10,  // convex polyhedron grown by a radius
  KQ_FORM_CRUSHABLE_CUBOID = 11,    // aligned box that marks the shape crushable
  KQ_FORM_TYPE_COUNT = 12
};

// Codes of an aligned half-space: 2 x axis + side; side 0 has the outward
// normal +axis (solid p[axis] < value), side 1 -axis (solid p[axis] > -value).
enum {
  KQ_HALF_SPACE_X_PLUS = 0,
  KQ_HALF_SPACE_X_MINUS = 1,
  KQ_HALF_SPACE_Y_PLUS = 2,
  KQ_HALF_SPACE_Y_MINUS = 3,
  KQ_HALF_SPACE_Z_PLUS = 4,
  KQ_HALF_SPACE_Z_MINUS = 5
};

// Limits of one polyhedral form (the overlap and segment routines keep
// per-vertex and per-face values in fixed arrays), and of one body's shape.
enum {
  KQ_FORM_MAX_VERTICES = 192,
  KQ_FORM_MAX_FACES = 380,
  KQ_FORM_MAX_EDGES = 570,  // 3 x 192 - 6
  KQ_SHAPE_MAX_FORMS = 17,
  KQ_SHAPE_MAX_POINTS = 128  // prepared points of one body's forms
};

// Shape flags, set by the shape update.
enum : uint32_t {
  KQ_SHAPE_UNBOUNDED = 0x1,  // holds a half-space: its box does not cover it
  KQ_SHAPE_CRUSHABLE = 0x2   // holds a CrushableCuboid
};

// Number of the substance table's entries; a form's substance of this or
// more counts as 0 (the object's).
enum { KQ_FORM_SUBSTANCES = 64 };

// One edge as two vertex numbers; the faces meeting at an edge likewise.
typedef uint16_t kqEdge[2];

// Polyhedral forms (Polyhedron, WireFrame, Polygon, RoundedPolyhedron) and
// the two aligned box types, which hold 8 corners (bit 0 of the corner
// number the maximum x, bit 1 y, bit 2 z), the 12-edge box table and 6 face
// planes. A point p is inside a face's half-space when n.p - d <= 0.
struct kqFormPolyhedral {
  int16_t vertex_count;
  int16_t edge_count;
  int16_t face_count;
  int16_t pad;
  kqV3* vertices;
  kqEdge* edges;
  kqPlane* faces;
  union {
    // RoundedPolyhedron: the hull builder's face pairs, one per edge; room
    // for 3 x vertex count - 6 entries.
    kqEdge* edge_work;
    uint8_t crushed;  // CrushableCuboid: non-zero once crushed
  };
  float rounding;  // RoundedPolyhedron: the radius; 0 for the other types
  // The oriented box: rows 0 to 2 of the frame are its axes, row 3 is 0;
  // minimum and maximum of the vertices projected on them.
  kqV3 obox_min;
  kqV3 obox_max;
  kqM34 obox_frame;
};

struct kqFormSphere {
  float radius;
  kqV3 centre;
  float radius2;  // derived
};

// TicTac: every point within the radius of the segment from end A to end B.
struct kqFormTicTac {
  float radius;
  kqV3 end_a;
  kqV3 end_b;
  uint32_t end2_flag;  // non-zero: end B is left out of most end tests (the body pairs say which)
};

// Cuboid: a box in its own frame, placed in the shape's frame.
struct kqFormCuboid {
  int16_t vertex_count;  // 8
  int16_t edge_count;    // 12
  int16_t face_count;    // 0
  int16_t pad;
  kqV3* corners;   // 8 corners in the shape's frame (derived)
  kqEdge* edges;   // the box table
  kqPlane* faces;  // NULL
  kqBBox local_box;
  kqM34 placement;  // the cuboid's frame into the shape's frame
};

struct kqForm {
  int32_t type;        // kqFormType
  uint32_t substance;  // substance index; 0 = the object's
  kqForm* next;        // next form of the shape; NULL ends the list
  uint32_t reserved;
  union {
    kqBBox bounds;  // the enclosing box in the shape's frame
    struct {
      int32_t code;  // KQ_HALF_SPACE_*
      float value;
    } aligned_half_space;
    kqPlane half_space;  // solid n.p - d < 0
  };
  union {
    kqFormPolyhedral poly;
    kqFormSphere sphere;
    kqFormTicTac tictac;
    kqFormCuboid cuboid;
  };
};

struct kqShape {
  kqDynElement* element;
  uint32_t flags;  // KQ_SHAPE_*
  kqForm* first;   // NULL: an empty shape
  uint16_t reserved;
  // Bytes of scratch world collision needs for the shape's largest form.
  uint16_t work_size;
  kqBBox bounds;  // encloses every form but the half-spaces
};

// The corner joined by each of the 12 box edges, in order.
extern const kqEdge kqgBox_edges[12];
// The program's type names, for types 0 to 11.
extern const char* const kqgForm_type_names[KQ_FORM_TYPE_COUNT];

// Derives a form's computed data by type: box corners and planes, hulls of
// polyhedral forms (a Polyhedron or Polygon takes the type its points give),
// bounds, oriented boxes, a sphere's squared radius. Answers 0, or
// KQ_ERROR_DYN_INVALID_HULL when a polyhedral form's points make no hull
// (its edge and face counts are then 0; points that make a point or a
// segment keep their one or two vertices and get their bounds, see
// kq_Form_IsPoints, otherwise the bounds are left as they were). An unknown
// type, or a polyhedral form above the form limits, is a failed check.
int32_t kq_Form_Create(kqForm* form);
// Recomputes the shape's flags, bounds and work size; with rebuild set,
// derives every form first. A shape above KQ_SHAPE_MAX_FORMS forms or
// KQ_SHAPE_MAX_POINTS prepared points (8 per box, a polyhedral form's
// vertices, 1 per Sphere, 2 per TicTac, none for the other types) is a
// failed check. Answers 0.
int32_t Shape_Update(kqShape* shape, int rebuild);
// Shape_Update with rebuild set.
int32_t kq_Shape_Rebuild(kqShape* shape);

// The form's substance for the substance table: 0 (the object's) when it
// holds none or one out of range.
inline uint32_t kq_Form_GetSubstance(const kqForm* form) {
  return form->substance < KQ_FORM_SUBSTANCES ? form->substance : 0;
}

// 0 for a form no test can read: an aligned half-space whose code names no
// axis and side (it comes from data as it stands). Every overlap, segment
// and point test answers "nothing" for such a form.
inline int kq_Form_IsUsable(const kqForm* form) {
  return form->type != KQ_FORM_ALIGNED_HALF_SPACE ||
         (form->aligned_half_space.code >= KQ_HALF_SPACE_X_PLUS &&
          form->aligned_half_space.code <= KQ_HALF_SPACE_Z_MINUS);
}

// 1 for a Polyhedron, Polygon or RoundedPolyhedron whose points made no
// hull but one or two points: no faces, and its one or two vertices kept.
// Such a form is its points (grown by the rounding radius: a sphere for one
// point, a capsule for two) in the shape's bounds and in every pair test.
inline int kq_Form_IsPoints(const kqForm* form) {
  const int32_t t = form->type;
  return (t == KQ_FORM_POLYHEDRON || t == KQ_FORM_POLYGON || t == KQ_FORM_ROUNDED_POLYHEDRON) &&
         form->poly.face_count <= 0 && form->poly.vertex_count >= 1 && form->poly.vertex_count <= 2;
}

// The points a collision routine places for the form: 8 box corners, a
// polyhedral form's vertices (0 without them), a sphere's centre or a
// TicTac's two ends; 0 for the other types.
inline int kq_Form_PointCount(const kqForm* form) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID: return 8;
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_WIRE_FRAME:
    case KQ_FORM_POLYGON:
    case KQ_FORM_ROUNDED_POLYHEDRON:
      return form->poly.vertex_count > 0 && form->poly.vertices ? form->poly.vertex_count : 0;
    case KQ_FORM_SPHERE: return 1;
    case KQ_FORM_TIC_TAC: return 2;
    default: return 0;
  }
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqForm) == 140, "kqForm layout");
static_assert(sizeof(kqShape) == 40, "kqShape layout");
static_assert(offsetof(kqForm, substance) == 4, "kqForm layout");
static_assert(offsetof(kqForm, next) == 8, "kqForm layout");
static_assert(offsetof(kqForm, bounds) == 16, "kqForm layout");
static_assert(offsetof(kqForm, aligned_half_space.value) == 20, "kqForm layout");
static_assert(offsetof(kqForm, half_space.d) == 28, "kqForm layout");
static_assert(offsetof(kqForm, poly.vertex_count) == 40, "kqForm layout");
static_assert(offsetof(kqForm, poly.edge_count) == 42, "kqForm layout");
static_assert(offsetof(kqForm, poly.face_count) == 44, "kqForm layout");
static_assert(offsetof(kqForm, poly.vertices) == 48, "kqForm layout");
static_assert(offsetof(kqForm, poly.edges) == 52, "kqForm layout");
static_assert(offsetof(kqForm, poly.faces) == 56, "kqForm layout");
static_assert(offsetof(kqForm, poly.edge_work) == 60, "kqForm layout");
static_assert(offsetof(kqForm, poly.crushed) == 60, "kqForm layout");
static_assert(offsetof(kqForm, poly.rounding) == 64, "kqForm layout");
static_assert(offsetof(kqForm, poly.obox_min) == 68, "kqForm layout");
static_assert(offsetof(kqForm, poly.obox_max) == 80, "kqForm layout");
static_assert(offsetof(kqForm, poly.obox_frame) == 92, "kqForm layout");
static_assert(offsetof(kqForm, sphere.radius) == 40, "kqForm layout");
static_assert(offsetof(kqForm, sphere.centre) == 44, "kqForm layout");
static_assert(offsetof(kqForm, sphere.radius2) == 56, "kqForm layout");
static_assert(offsetof(kqForm, tictac.radius) == 40, "kqForm layout");
static_assert(offsetof(kqForm, tictac.end_a) == 44, "kqForm layout");
static_assert(offsetof(kqForm, tictac.end_b) == 56, "kqForm layout");
static_assert(offsetof(kqForm, tictac.end2_flag) == 68, "kqForm layout");
static_assert(offsetof(kqForm, cuboid.corners) == 48, "kqForm layout");
static_assert(offsetof(kqForm, cuboid.local_box) == 60, "kqForm layout");
static_assert(offsetof(kqForm, cuboid.placement) == 84, "kqForm layout");
static_assert(offsetof(kqShape, flags) == 4, "kqShape layout");
static_assert(offsetof(kqShape, first) == 8, "kqShape layout");
static_assert(offsetof(kqShape, work_size) == 14, "kqShape layout");
static_assert(offsetof(kqShape, bounds) == 16, "kqShape layout");
#endif

#endif

// The form overlap table and the pair tests behind it.
#include "kq_FormOverlap.h"

#include <math.h>
#include <string.h>

#include "kq_ConvexTests.h"
#include "kq_Debug.h"
#include "kq_FormLocal.h"
#include "kq_FormQuery.h"

const kqForm* PairLower;
const kqForm* PairHigher;
const kqM34* PairLowerToHigher;
const kqM34* PairHigherToLower;

// The two relative matrices of the latest dispatch, which the current pair
// points at; kept here rather than on the dispatcher's stack so that the
// pair never points at a finished call's frame.
static kqM34 PairAInB, PairBInA;

// The dispatch's own matrices (each may be null), and whether b-in-a has
// been made: many tests read only a-in-b, so b-in-a is made when a test
// first asks for it, by the same steps as kq_M34_MakeRelative.
static const kqM34* PairMa;
static const kqM34* PairMb;
static int PairBInAMade;

// a-in-b as kq_M34_MakeRelative makes it.
static void MakeAInB(const kqM34* ma, const kqM34* mb) {
  PairMa = ma;
  PairMb = mb;
  PairBInAMade = 0;
  if (!ma && !mb) {
    PairAInB = *kq_M34_Identity();
  } else if (!ma) {
    kq_M34_Invert(&PairAInB, mb);
  } else if (!mb) {
    PairAInB = *ma;
  } else {
    kqM34 b_inverse;
    kq_M34_Invert(&b_inverse, mb);
    kq_M34_MulInto(&PairAInB, ma, &b_inverse);
  }
}

// b-in-a as kq_M34_MakeRelative makes it, made once per dispatch.
static const kqM34* BInA(void) {
  if (PairBInAMade) return &PairBInA;
  PairBInAMade = 1;
  if (!PairMa && !PairMb) {
    PairBInA = *kq_M34_Identity();
  } else if (!PairMa) {
    PairBInA = *PairMb;
  } else if (!PairMb) {
    kq_M34_Invert(&PairBInA, PairMa);
  } else {
    kq_M34_Invert(&PairBInA, &PairAInB);
  }
  return &PairBInA;
}

// The current pair's matrices for the tests below.
static const kqM34* LowerToHigher(void) {
  return PairLowerToHigher == &PairBInA ? BInA() : PairLowerToHigher;
}
static const kqM34* HigherToLower(void) {
  return PairHigherToLower == &PairBInA ? BInA() : PairHigherToLower;
}

// In the tests below, L and H are the current pair's lower and higher forms;
// each works in the frame its comment names.

static int OverlapAlignedCuboids(void) {
  return kq_BBox_IntersectsBox(&PairLower->bounds, &PairHigher->bounds, LowerToHigher());
}

// Each form's edges against the other; a WireFrame as target is never
// crossed, so it overlaps only through its own edges.
static int OverlapPolyhedra(void) {
  return EdgesCrossForm(PairHigher, LowerToHigher(), PairLower) ||
         EdgesCrossForm(PairLower, HigherToLower(), PairHigher);
}

// Box frame.
static int OverlapSphereAlignedCuboid(void) {
  kqV3 centre, closest;
  kq_M34_TransformPoint(&centre, &PairHigher->sphere.centre, HigherToLower());
  return kq_BBox_IntersectsSphere(&PairLower->bounds, &centre, PairHigher->sphere.radius2,
                                  &closest);
}

// Polyhedron frame.
static int OverlapSpherePolyhedron(void) {
  kqV3 centre;
  kq_M34_TransformPoint(&centre, &PairHigher->sphere.centre, HigherToLower());
  return SphereTouchesPolyhedron(PairLower, &centre, 0.0f, PairHigher->sphere.radius);
}

// L's frame; touching spheres do not overlap.
static int OverlapSpheres(void) {
  kqV3 centre, d;
  kq_M34_TransformPoint(&centre, &PairHigher->sphere.centre, HigherToLower());
  KqSub(&d, &centre, &PairLower->sphere.centre);
  const float r = PairLower->sphere.radius + PairHigher->sphere.radius;
  return KqDot(&d, &d) < r * r;
}

// The capsule of H carried into L's frame.
struct Capsule {
  kqV3 a, b, u;
  float r;
};

static Capsule CarryCapsule(const kqForm* form, const kqM34* m) {
  Capsule c;
  kq_M34_TransformPoint(&c.a, &form->tictac.end_a, m);
  kq_M34_TransformPoint(&c.b, &form->tictac.end_b, m);
  KqSub(&c.u, &c.b, &c.a);
  c.r = form->tictac.radius;
  return c;
}

// The capsule against a box (box frame): either end's sphere or the axis
// meets the box, or a box edge comes within r of the axis.
static int CapsuleTouchesBox(const Capsule* c, const kqBBox* box, const kqForm* box_form) {
  kqV3 closest;
  const float r2 = c->r * c->r;
  if (kq_BBox_IntersectsSphere(box, &c->a, r2, &closest) ||
      kq_BBox_IntersectsSphere(box, &c->b, r2, &closest) ||
      kq_BBox_IntersectsSegment(box, &c->a, &c->b) != 0)
    return 1;
  return EdgesTouchCapsuleAxis(box_form, &c->a, &c->u, c->r);
}

// Box frame.
static int OverlapTicTacAlignedCuboid(void) {
  const Capsule c = CarryCapsule(PairHigher, HigherToLower());
  return CapsuleTouchesBox(&c, &PairLower->bounds, PairLower);
}

// The capsule's axis crosses the polyhedron's faces or starts inside them
// (the segment test with margin 0 answering non-zero).
static int AxisMeetsFaces(const Capsule* c, const kqForm* poly) {
  const int count = FormFaceCount(poly);
  if (count == 0) return 0;  // a form without faces contains nothing
  KQ_CHECK(count <= KQ_FORM_MAX_FACES, "SegmentIntersectsPolyhedron", "too many faces (%d)", count);
  if (count > KQ_FORM_MAX_FACES) return 0;
  int hint = 0;
  return SegmentMeetsFaces(&c->a, &c->u, poly->poly.faces, count, &hint);
}

// The capsule (in the polyhedron's frame) grown by R against the polyhedron:
// an end's sphere, the axis crossing or starting inside, or an edge near
// the axis.
static int CapsuleTouchesPolyhedron(const Capsule* c, const kqForm* poly, float R) {
  if (SphereTouchesPolyhedron(poly, &c->a, 0.0f, R) ||
      SphereTouchesPolyhedron(poly, &c->b, 0.0f, R) || AxisMeetsFaces(c, poly))
    return 1;
  return EdgesTouchCapsuleAxis(poly, &c->a, &c->u, R);
}

// Polyhedron frame.
static int OverlapTicTacPolyhedron(void) {
  const Capsule c = CarryCapsule(PairHigher, HigherToLower());
  return CapsuleTouchesPolyhedron(&c, PairLower, c.r);
}

// Capsule frame.
static int OverlapTicTacSphere(void) {
  kqV3 centre, u;
  kq_M34_TransformPoint(&centre, &PairLower->sphere.centre, LowerToHigher());
  KqSub(&u, &PairHigher->tictac.end_b, &PairHigher->tictac.end_a);
  return SphereTouchesCapsule(&centre, &PairHigher->tictac.end_a, &u, PairHigher->tictac.radius,
                              PairLower->sphere.radius);
}

// L's frame.
static int OverlapTicTacs(void) {
  const Capsule h = CarryCapsule(PairHigher, HigherToLower());
  kqV3 u;
  KqSub(&u, &PairLower->tictac.end_b, &PairLower->tictac.end_a);
  return CapsulesTouch(&PairLower->tictac.end_a, &u, PairLower->tictac.radius, &h.a, &h.u, h.r);
}

// The cuboid's local box placed by placement x H-to-L.
static int OverlapCuboidAlignedCuboid(void) {
  kqM34 m;
  kq_M34_MulInto(&m, &PairHigher->cuboid.placement, HigherToLower());
  return kq_BBox_IntersectsBox(&PairHigher->cuboid.local_box, &PairLower->bounds, &m);
}

// The cuboid's own frame.
static int OverlapCuboidSphere(void) {
  kqM34 inverse, m;
  kq_M34_Invert(&inverse, &PairHigher->cuboid.placement);
  kq_M34_MulInto(&m, LowerToHigher(), &inverse);
  kqV3 centre, closest;
  kq_M34_TransformPoint(&centre, &PairLower->sphere.centre, &m);
  return kq_BBox_IntersectsSphere(&PairHigher->cuboid.local_box, &centre, PairLower->sphere.radius2,
                                  &closest);
}

// The ends' spheres and the axis against the local box in the cuboid's own
// frame; the edges near the axis in the cuboid's shape frame.
static int OverlapCuboidTicTac(void) {
  kqM34 inverse, m;
  kq_M34_Invert(&inverse, &PairHigher->cuboid.placement);
  kq_M34_MulInto(&m, LowerToHigher(), &inverse);
  const Capsule local = CarryCapsule(PairLower, &m);
  const kqBBox* box = &PairHigher->cuboid.local_box;
  kqV3 closest;
  const float r2 = local.r * local.r;
  if (kq_BBox_IntersectsSphere(box, &local.a, r2, &closest) ||
      kq_BBox_IntersectsSphere(box, &local.b, r2, &closest) ||
      kq_BBox_IntersectsSegment(box, &local.a, &local.b) != 0)
    return 1;
  const Capsule c = CarryCapsule(PairLower, LowerToHigher());
  return EdgesTouchCapsuleAxis(PairHigher, &c.a, &c.u, c.r);
}

// L's local box placed by L's placement x L-to-H x inverse of H's placement.
static int OverlapCuboids(void) {
  kqM34 inverse, step, m;
  kq_M34_Invert(&inverse, &PairHigher->cuboid.placement);
  kq_M34_MulInto(&step, &PairLower->cuboid.placement, LowerToHigher());
  kq_M34_MulInto(&m, &step, &inverse);
  return kq_BBox_IntersectsBox(&PairLower->cuboid.local_box, &PairHigher->cuboid.local_box, &m);
}

// Half-space frame, axis a: the box's minimum corner carried by L-to-H gives
// c = m[0][a] min x + m[1][a] min y + m[2][a] min z + m[3][a]; adding the
// box's edges that run down (side 0) or up (side 1) the axis gives the
// box's lowest or highest coordinate on it.
static int OverlapAlignedHalfSpaceAlignedCuboid(void) {
  const kqM34* m = LowerToHigher();
  const kqBBox* box = &PairLower->bounds;
  const int code = PairHigher->aligned_half_space.code;
  const int a = code >> 1;
  const float value = PairHigher->aligned_half_space.value;
  float c = m->row[3].v[a];
  for (int j = 0; j < 3; j++) c += m->row[j].v[a] * box->min.v[j];
  for (int j = 0; j < 3; j++) {
    const float e = (box->max.v[j] - box->min.v[j]) * m->row[j].v[a];
    if ((code & 1) ? m->row[j].v[a] > 0.0f : m->row[j].v[a] < 0.0f) c += e;
  }
  return (code & 1) ? c > -value : c < value;
}

// Polyhedron frame (Polyhedron, WireFrame, Polygon, a Cuboid's corners).
static int OverlapAlignedHalfSpacePolyhedron(void) {
  const kqPlane plane = AlignedHalfSpacePlane(PairHigher, HigherToLower());
  return PolyhedronTouchesPlane(PairLower, &plane);
}

// Sphere frame.
static int OverlapAlignedHalfSpaceSphere(void) {
  const kqPlane plane = AlignedHalfSpacePlane(PairHigher, HigherToLower());
  return kq_Plane_Distance(&plane, &PairLower->sphere.centre) <= PairLower->sphere.radius;
}

static int PlaneTouchesCapsule(const kqPlane* plane, const kqV3* a, const kqV3* b, float r) {
  return kq_Plane_Distance(plane, a) <= r || kq_Plane_Distance(plane, b) <= r;
}

// Capsule frame.
static int OverlapAlignedHalfSpaceTicTac(void) {
  const kqPlane plane = AlignedHalfSpacePlane(PairHigher, HigherToLower());
  return PlaneTouchesCapsule(&plane, &PairLower->tictac.end_a, &PairLower->tictac.end_b,
                             PairLower->tictac.radius);
}

// L's frame: apart only when H's normal lies exactly on L's axis, points
// against L's outward normal, and H's boundary lies beyond L's.
static int OverlapAlignedHalfSpaces(void) {
  const kqPlane plane = AlignedHalfSpacePlane(PairHigher, HigherToLower());
  const int code = PairLower->aligned_half_space.code;
  const int a = code >> 1;
  const float* n = &plane.nx;
  if (n[(a + 1) % 3] != 0.0f || n[(a + 2) % 3] != 0.0f) return 1;
  const int against = (code & 1) ? n[a] > 0.0f : n[a] <= 0.0f;
  return !(against && plane.d < -PairLower->aligned_half_space.value);
}

// Box frame.
static int OverlapHalfSpaceAlignedCuboid(void) {
  const kqPlane plane = TransformPlane(&PairHigher->half_space, HigherToLower());
  return kq_BBox_IntersectsHalfSpace(&plane, &PairLower->bounds);
}

// Polyhedron frame.
static int OverlapHalfSpacePolyhedron(void) {
  const kqPlane plane = TransformPlane(&PairHigher->half_space, HigherToLower());
  return PolyhedronTouchesPlane(PairLower, &plane);
}

// Half-space frame.
static int OverlapHalfSpaceSphere(void) {
  kqV3 centre;
  kq_M34_TransformPoint(&centre, &PairLower->sphere.centre, LowerToHigher());
  return kq_Plane_Distance(&PairHigher->half_space, &centre) <= PairLower->sphere.radius;
}

// Half-space frame.
static int OverlapHalfSpaceTicTac(void) {
  const Capsule c = CarryCapsule(PairLower, LowerToHigher());
  return PlaneTouchesCapsule(&PairHigher->half_space, &c.a, &c.b, c.r);
}

// Half-space frame.
static int OverlapHalfSpaceAlignedHalfSpace(void) {
  const kqPlane plane = AlignedHalfSpacePlane(PairLower, LowerToHigher());
  return kq_HalfSpace_OverlapsHalfSpace(&plane, &PairHigher->half_space);
}

// The plane of a HalfSpace form with a unit normal (a stored normal need
// not be one), so that carrying it keeps its distance right.
static kqPlane UnitHalfSpacePlane(const kqForm* form) {
  const kqPlane* p = &form->half_space;
  const float length = sqrtf(p->nx * p->nx + p->ny * p->ny + p->nz * p->nz);
  if (!(length > 0.0f)) return *p;
  const float k = 1.0f / length;
  const kqPlane out = {p->nx * k, p->ny * k, p->nz * k, p->d * k};
  return out;
}

// Each plane carried into the other's frame in turn: apart only when both
// frames find them apart, so the answer does not depend on which form is
// handed first.
static int OverlapHalfSpaces(void) {
  const kqPlane lower = UnitHalfSpacePlane(PairLower);
  const kqPlane higher = UnitHalfSpacePlane(PairHigher);
  const kqPlane lower_in_higher = TransformPlane(&lower, LowerToHigher());
  if (kq_HalfSpace_OverlapsHalfSpace(&lower_in_higher, &higher)) return 1;
  const kqPlane higher_in_lower = TransformPlane(&higher, HigherToLower());
  return kq_HalfSpace_OverlapsHalfSpace(&higher_in_lower, &lower);
}

static int OverlapRoundedPolyhedronAlignedCuboid(void) {
  kqV3 box_in_rounded[8];
  kqV3 rounded_in_box[KQ_FORM_MAX_VERTICES];
  KQ_CHECK(FormFitsLimits(PairHigher), "OverlapRoundedPolyhedronAlignedCuboid",
           "form above limits");
  if (!FormFitsLimits(PairHigher)) return 0;
  BoxCorners(&PairLower->bounds, LowerToHigher(), box_in_rounded);
  TransformVertices(PairHigher, HigherToLower(), rounded_in_box);
  return RoundedPolyhedronTouchesBox(box_in_rounded, rounded_in_box, 1);
}

// Polyhedron and Polygon.
static int OverlapRoundedPolyhedronPolyhedron(void) {
  BInA();  // the rounded pair test reads both matrices
  return RoundedPairTest(0.0f, PairHigher->poly.rounding);
}

// Rounded frame.
static int OverlapRoundedPolyhedronSphere(void) {
  kqV3 centre;
  kq_M34_TransformPoint(&centre, &PairLower->sphere.centre, LowerToHigher());
  return SphereTouchesPolyhedron(PairHigher, &centre, 0.0f,
                                 PairHigher->poly.rounding + PairLower->sphere.radius);
}

// Rounded frame.
static int OverlapRoundedPolyhedronTicTac(void) {
  const Capsule c = CarryCapsule(PairLower, LowerToHigher());
  return CapsuleTouchesPolyhedron(&c, PairHigher, PairHigher->poly.rounding + c.r);
}

static int OverlapRoundedPolyhedra(void) {
  BInA();  // the rounded pair test reads both matrices
  return RoundedPairTest(PairLower->poly.rounding, PairHigher->poly.rounding);
}

// ---- The table -------------------------------------------------------------------------

typedef int (*PairTest)(void);

// One cell per ordered pair of types (first form's type, second's): the
// test, and reverse set when the second form has the lower type, so that
// the test's lower form is the second one.
struct PairCell {
  PairTest test;
  uint8_t reverse;
};
struct PairTable {
  PairCell cell[KQ_FORM_TYPE_COUNT][KQ_FORM_TYPE_COUNT];
};

static constexpr void Put(PairTable& t, int higher, int lower, PairTest test) {
  t.cell[lower][higher].test = test;
  t.cell[lower][higher].reverse = 0;
  t.cell[higher][lower].test = test;
  t.cell[higher][lower].reverse = higher != lower;
}

static constexpr void PutRow(PairTable& t, int higher, const int* lowers, int n, PairTest test) {
  for (int i = 0; i < n; i++) Put(t, higher, lowers[i], test);
}

// Null and CrushableCuboid pair with nothing, nor does a RoundedPolyhedron
// with a WireFrame, a Cuboid or a half-space.
static constexpr PairTable BuildPairTable() {
  PairTable t = {};
  const int poly[3] = {KQ_FORM_POLYHEDRON, KQ_FORM_WIRE_FRAME, KQ_FORM_POLYGON};
  const int poly_cuboid[4] = {KQ_FORM_POLYHEDRON, KQ_FORM_WIRE_FRAME, KQ_FORM_POLYGON,
                              KQ_FORM_CUBOID};
  const int solid_poly[2] = {KQ_FORM_POLYHEDRON, KQ_FORM_POLYGON};
  Put(t, KQ_FORM_ALIGNED_CUBOID, KQ_FORM_ALIGNED_CUBOID, OverlapAlignedCuboids);
  for (int higher = KQ_FORM_POLYHEDRON; higher <= KQ_FORM_POLYGON; higher++)
    for (int lower = KQ_FORM_ALIGNED_CUBOID; lower <= higher; lower++)
      Put(t, higher, lower, OverlapPolyhedra);
  Put(t, KQ_FORM_SPHERE, KQ_FORM_ALIGNED_CUBOID, OverlapSphereAlignedCuboid);
  PutRow(t, KQ_FORM_SPHERE, poly, 3, OverlapSpherePolyhedron);
  Put(t, KQ_FORM_SPHERE, KQ_FORM_SPHERE, OverlapSpheres);
  Put(t, KQ_FORM_TIC_TAC, KQ_FORM_ALIGNED_CUBOID, OverlapTicTacAlignedCuboid);
  PutRow(t, KQ_FORM_TIC_TAC, poly, 3, OverlapTicTacPolyhedron);
  Put(t, KQ_FORM_TIC_TAC, KQ_FORM_SPHERE, OverlapTicTacSphere);
  Put(t, KQ_FORM_TIC_TAC, KQ_FORM_TIC_TAC, OverlapTicTacs);
  Put(t, KQ_FORM_CUBOID, KQ_FORM_ALIGNED_CUBOID, OverlapCuboidAlignedCuboid);
  PutRow(t, KQ_FORM_CUBOID, poly, 3, OverlapPolyhedra);
  Put(t, KQ_FORM_CUBOID, KQ_FORM_SPHERE, OverlapCuboidSphere);
  Put(t, KQ_FORM_CUBOID, KQ_FORM_TIC_TAC, OverlapCuboidTicTac);
  Put(t, KQ_FORM_CUBOID, KQ_FORM_CUBOID, OverlapCuboids);
  Put(t, KQ_FORM_ALIGNED_HALF_SPACE, KQ_FORM_ALIGNED_CUBOID, OverlapAlignedHalfSpaceAlignedCuboid);
  PutRow(t, KQ_FORM_ALIGNED_HALF_SPACE, poly_cuboid, 4, OverlapAlignedHalfSpacePolyhedron);
  Put(t, KQ_FORM_ALIGNED_HALF_SPACE, KQ_FORM_SPHERE, OverlapAlignedHalfSpaceSphere);
  Put(t, KQ_FORM_ALIGNED_HALF_SPACE, KQ_FORM_TIC_TAC, OverlapAlignedHalfSpaceTicTac);
  Put(t, KQ_FORM_ALIGNED_HALF_SPACE, KQ_FORM_ALIGNED_HALF_SPACE, OverlapAlignedHalfSpaces);
  Put(t, KQ_FORM_HALF_SPACE, KQ_FORM_ALIGNED_CUBOID, OverlapHalfSpaceAlignedCuboid);
  PutRow(t, KQ_FORM_HALF_SPACE, poly_cuboid, 4, OverlapHalfSpacePolyhedron);
  Put(t, KQ_FORM_HALF_SPACE, KQ_FORM_SPHERE, OverlapHalfSpaceSphere);
  Put(t, KQ_FORM_HALF_SPACE, KQ_FORM_TIC_TAC, OverlapHalfSpaceTicTac);
  Put(t, KQ_FORM_HALF_SPACE, KQ_FORM_ALIGNED_HALF_SPACE, OverlapHalfSpaceAlignedHalfSpace);
  Put(t, KQ_FORM_HALF_SPACE, KQ_FORM_HALF_SPACE, OverlapHalfSpaces);
  Put(t, KQ_FORM_ROUNDED_POLYHEDRON, KQ_FORM_ALIGNED_CUBOID, OverlapRoundedPolyhedronAlignedCuboid);
  PutRow(t, KQ_FORM_ROUNDED_POLYHEDRON, solid_poly, 2, OverlapRoundedPolyhedronPolyhedron);
  Put(t, KQ_FORM_ROUNDED_POLYHEDRON, KQ_FORM_SPHERE, OverlapRoundedPolyhedronSphere);
  Put(t, KQ_FORM_ROUNDED_POLYHEDRON, KQ_FORM_TIC_TAC, OverlapRoundedPolyhedronTicTac);
  Put(t, KQ_FORM_ROUNDED_POLYHEDRON, KQ_FORM_ROUNDED_POLYHEDRON, OverlapRoundedPolyhedra);
  return t;
}

static constexpr PairTable kPairTable = BuildPairTable();

static int ValidType(int32_t type) { return type >= 0 && type < KQ_FORM_TYPE_COUNT; }

// A polyhedral form that is its points (kq_Form_IsPoints) takes part as the
// sphere of its rounding radius round its one point, or the capsule round
// its two; the stand-in is written to room that outlives the dispatch.
static const kqForm* PairForm(const kqForm* form, kqForm* room) {
  if (!kq_Form_IsPoints(form)) return form;
  const kqFormPolyhedral* p = &form->poly;
  const float r = form->type == KQ_FORM_ROUNDED_POLYHEDRON ? p->rounding : 0.0f;
  memset(room, 0, sizeof *room);
  room->bounds = form->bounds;
  if (p->vertex_count == 1) {
    room->type = KQ_FORM_SPHERE;
    room->sphere.radius = r;
    room->sphere.centre = p->vertices[0];
    room->sphere.radius2 = r * r;
  } else {
    room->type = KQ_FORM_TIC_TAC;
    room->tictac.radius = r;
    room->tictac.end_a = p->vertices[0];
    room->tictac.end_b = p->vertices[1];
    room->tictac.end2_flag = 1;
  }
  return room;
}

static kqForm PairStandInA, PairStandInB;

// Sets the current pair for forms a and b from the two relative matrices
// and answers the pair's test, or NULL for a pair without one.
static PairTest SetPair(const kqForm* a, const kqForm* b, const kqM34* a_in_b,
                        const kqM34* b_in_a) {
  a = PairForm(a, &PairStandInA);
  b = PairForm(b, &PairStandInB);
  if (!ValidType(a->type) || !ValidType(b->type)) return NULL;
  if (!kq_Form_IsUsable(a) || !kq_Form_IsUsable(b)) return NULL;
  const PairCell* cell = &kPairTable.cell[a->type][b->type];
  if (!cell->test) return NULL;
  if (cell->reverse) {
    PairLower = b;
    PairHigher = a;
    PairLowerToHigher = b_in_a;
    PairHigherToLower = a_in_b;
  } else {
    PairLower = a;
    PairHigher = b;
    PairLowerToHigher = a_in_b;
    PairHigherToLower = b_in_a;
  }
  return cell->test;
}

int32_t kq_Form_IntersectsForm(const kqForm* a, const kqForm* b, const kqM34* ma, const kqM34* mb) {
  MakeAInB(ma, mb);
  const PairTest test = SetPair(a, b, &PairAInB, &PairBInA);
  return test ? test() : 0;
}

int32_t kq_Shape_IntersectsShape(const kqShape* a, const kqShape* b, const kqM34* ma,
                                 const kqM34* mb) {
  MakeAInB(ma, mb);
  if (!((a->flags | b->flags) & KQ_SHAPE_UNBOUNDED)) {
    kqBBox b_box;
    kq_BBox_TransformM34(&b_box, &b->bounds, BInA());
    if (!kq_BBox_Overlaps(&a->bounds, &b_box)) return 0;
  }
  for (const kqForm* fa = a->first; fa; fa = fa->next) {
    for (const kqForm* fb = b->first; fb; fb = fb->next) {
      const PairTest test = SetPair(fa, fb, &PairAInB, &PairBInA);
      if (test && test()) return 1;
    }
  }
  return 0;
}

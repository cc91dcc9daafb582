// Form intersection pairs: whether two forms overlap at the start pose,
// the contacts at fraction 0 that push interpenetrating polyhedra apart,
// and the bodies found intersecting each other.
#include "kq_FormOverlap.h"
#include "kq_Matrix.h"
#include "kq_PhysAliases.h"
#include "kq_PhysCasts.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"

namespace {

int StartsInside(int32_t result) { return (result & 0x200) != 0; }

// Names partner for the body and every body below it.
void SetPartnerOfSubtree(kqPhysBody* root, kqPhysBody* partner) {
  // Walks the subtree without recursion: down to the first child, else to the next sibling, else
  // up until an ancestor has one. For a root with children a and c, and b below a, the order is a,
  // b, c. The climb stops at root, so root's own siblings are not touched.
  root->contact_partner = partner;
  kqPhysBody* b = root->first_child;
  while (b) {
    b->contact_partner = partner;
    if (b->first_child) {
      b = b->first_child;
      continue;
    }
    while (b && b != root && !b->next) b = b->parent;
    if (!b || b == root) break;
    b = b->next;
  }
}

// 0 when the body already intersects a third body; else it and its
// subtree name partner.
int TakePartner(kqPhysBody* body, kqPhysBody* partner) {
  // A body keeps one partner at a time. Naming the same partner again succeeds without another
  // walk, since the subtree was named with it the first time.
  if (body->contact_partner && body->contact_partner != partner) return 0;
  if (!body->contact_partner) SetPartnerOfSubtree(body, partner);
  return 1;
}

// The velocity of the body's point r (from its centre of mass, own frame).
kqV3 PointVelocity(const kqPhysBody* body, const kqV3* r) {
  // Velocity of the centre plus spin cross r. Both inputs are in the body's own frame, and so is
  // the result.
  kqV3 w_r, u;
  kq_V3_Cross(&w_r, &body->omega, r);
  kq_V3_AddScaled(&u, &body->body_velocity, &w_r, 1.0f);
  return u;
}

// A's start pose in B's start frame.
kqM34 AInB(const kqObjectCollisionState* s) {
  kqM34 m;
  kq_M34_MulInverseRigid(&m, &s->body_a->dyn_matrix, &s->body_b->dyn_matrix);
  return m;
}

}  // namespace

// Answers 0 and leaves out alone for the other form types, which the edge test takes as a reason
// to skip the edge.
int FormCorner(const kqForm* form, int vertex, kqV3* out) {
  switch (form->type) {
    case KQ_FORM_ALIGNED_CUBOID:
    case KQ_FORM_CRUSHABLE_CUBOID:
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_WIRE_FRAME:
    case KQ_FORM_POLYGON: *out = PairFormPoint(form, vertex); return 1;
    default: return 0;
  }
}

int IntersectEdgesWithForm(const kqForm* x_form, const kqForm* y_form, const kqPreparedPoint* x,
                           const uint8_t* x_codes, kqContactRow* list, int count,
                           kqPhysBody* x_body, kqPhysBody* y_body) {
  kqObjectCollisionState* s = &kqgObject_collision;
  // The direction belongs to Y, because the cast's normal is compared with it in Y's frame. It has
  // to change when the two forms swap roles for the second call.
  const kqV3* dir = y_body == s->body_a ? &s->centre_dir_a : &s->centre_dir_b;
  const int edges = PairEdgeCount(x_form);
  for (int i = 0; i < edges; i++) {
    const uint16_t a = x_form->poly.edges[i][0], b = x_form->poly.edges[i][1];
    // Ends that share a code bit lie beyond the same limit, so the edge between them cannot cross.
    // Codes 01 and 11 share a bit and are skipped; 01 and 10 share none and are cast.
    if (x_codes[a] & x_codes[b]) continue;
    kqV3 h, n;
    float t = 0.0f;
    const int32_t r = CastSegmentAtForm(&x[a].start, &x[b].start, y_form, &h, &t, &n);
    if (r == KQ_CAST_MISS) continue;
    // Set before the filters below, so the overlap is reported even when the edge yields no
    // contact row.
    s->intersection = 1;
    // One end inside Y, the edge entering Y from the other.
    kqV3 h2, n2;
    float t2 = 0.0f;
    if (!StartsInside(r)) {
      // The forward cast has already given the entry point. The cast back from b only checks that
      // b is inside, and it writes to separate variables so that h, t and n survive.
      if (!StartsInside(CastSegmentAtForm(&x[b].start, &x[a].start, y_form, &h2, &t2, &n2)))
        continue;
    } else {
      const int32_t back = CastSegmentAtForm(&x[b].start, &x[a].start, y_form, &h, &t, &n);
      if (back == KQ_CAST_MISS || StartsInside(back)) continue;
      // The cast back measured from b, while the point below is built from a: 0.25 of the way from
      // b is 0.75 from a.
      t = 1.0f - t;
    }
    kqV3 out;
    kq_V3_Negate(&out, &n);
    // Written as a negated comparison so that a NaN from a degenerate normal is dropped as well.
    if (!(kq_Phys_Dot(&out, dir) <= -0.2f)) continue;
    // One of the bodies already intersects a third one, which holds for the remaining edges too,
    // so the whole loop ends and the rows found so far are kept.
    if (!TakePartner(x_body, y_body) || !TakePartner(y_body, x_body)) return count;

    kqV3 ry, pa, pb, px, rx, N, nx;
    kq_V3_Sub(&ry, &h, &y_body->com);
    const kqV3 uy = PointVelocity(y_body, &ry);
    const float approach_y = kq_Phys_Dot(&uy, &out);
    if (!FormCorner(x_form, a, &pa) || !FormCorner(x_form, b, &pb)) continue;
    kqV3 edge;
    // h is in Y's frame. X's own copy of the point is rebuilt from the form's corners at the same
    // fraction, because the row needs one point per body.
    kq_V3_Sub(&edge, &pb, &pa);
    kq_V3_AddScaled(&px, &pa, &edge, t);
    kq_V3_Sub(&rx, &px, &x_body->com);
    const kqV3 ux = PointVelocity(x_body, &rx);
    // The normal goes from Y's frame through the world into X's, since each point velocity is in
    // its own body's frame and the two projections must use the same direction to be compared.
    kq_PhysBody_StartDirectionToWorld(&N, &out, y_body);
    kq_PhysBody_WorldDirectionToStart(&nx, &N, x_body);
    if (approach_y - kq_Phys_Dot(&ux, &nx) > 0.0f)
      count = AddObjectContact(list, x_body, 0.0f, &px, &h, &N, count, y_body, KQ_ROW_EDGE_EDGE);
  }
  return count;
}

void IntersectPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                        int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, 0.0f, 0.0f)) return;
  s->count =
      IntersectEdgesWithForm(s->form_a, s->form_b, a, ca, s->rows, s->count, s->body_a, s->body_b);
  // The second pass tests B's edges against A and appends to the rows of the first, so s->count
  // must be stored between the calls.
  s->count =
      IntersectEdgesWithForm(s->form_b, s->form_a, b, cb, s->rows, s->count, s->body_b, s->body_a);
}

void IntersectRoundedPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                               int count_b, float ra, float rb) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_a) || !PairFormUsable(s->form_b)) return;
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, ra, rb)) return;
  // The cores are tested only once the rounded forms are known to overlap, so a miss of the cores
  // further down still counts as an intersection.
  if (!RoundedFormsOverlap(s->form_a, s->form_b, &a->start, &b->start, ra, rb)) return;

  // The cores as plain polyhedra for the length of the tests.
  kqForm* forms[2] = {s->form_a, s->form_b};
  int32_t types[2];
  for (int k = 0; k < 2; k++) {
    types[k] = forms[k]->type;
    // The type is changed in the form itself and not in a copy, so there must be no return between
    // here and the loop that restores it. A form without faces keeps its type.
    if (forms[k]->poly.face_count > 0) forms[k]->type = KQ_FORM_POLYHEDRON;
  }
  const uint32_t found_before = s->intersection;
  // Cleared so that the value after the call speaks for this core test alone; the earlier finding
  // is merged back at the end.
  s->intersection = 0;
  IntersectPolyhedra(a, b, count_a, count_b);
  if (!s->intersection) {
    s->intersection = 1;
    // The cores stay apart and only their rounded shells overlap, so no edge gave a contact; the
    // ordinary collision rows of the cores are used to separate the bodies.
    CollidePolyhedra(a, b, count_a, count_b);
    // Only rows that push body 1 away from the other's centre stay.
    int kept = 0;
    for (int i = 0; i < s->count; i++) {
      const kqV3* dir = s->rows[i].bodyA == s->body_a ? &s->centre_dir_a : &s->centre_dir_b;
      // Rows are compacted in place and in order: if rows 1 and 3 of four pass, they move to 0 and
      // 1 and the count becomes 2. A NaN product fails the test and the row is dropped.
      if (!(kq_Phys_Dot(&s->rows[i].normalA, dir) >= 0.1f)) continue;
      if (kept != i) s->rows[kept] = s->rows[i];
      kept++;
    }
    s->count = kept;
  }
  s->intersection |= found_before;
  for (int k = 0; k < 2; k++) forms[k]->type = types[k];
}

// Cuboids take the polyhedron path unchanged, because the edge test reads the same edge table for
// each type and FormCorner supplies their corners.
void IntersectBoxBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b) {
  IntersectPolyhedra(a, b, count_a, count_b);
}

void IntersectBoxPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                            int count_b) {
  IntersectPolyhedra(a, b, count_a, count_b);
}

void IntersectPolyhedronBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                            int count_b) {
  IntersectPolyhedra(a, b, count_a, count_b);
}

void IntersectPolyhedronPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                   int count_b) {
  IntersectPolyhedra(a, b, count_a, count_b);
}

void IntersectRoundedRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b) {
  const kqObjectCollisionState* s = &kqgObject_collision;
  IntersectRoundedPolyhedra(a, b, count_a, count_b, s->form_a->poly.rounding,
                            s->form_b->poly.rounding);
}

void IntersectRoundedPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                int count_b) {
  // The plain polyhedron passes a radius of 0, so one routine serves both the mixed and the doubly
  // rounded pairs.
  IntersectRoundedPolyhedra(a, b, count_a, count_b, kqgObject_collision.form_a->poly.rounding,
                            0.0f);
}

void IntersectPolyhedronRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                int count_b) {
  IntersectRoundedPolyhedra(a, b, count_a, count_b, 0.0f,
                            kqgObject_collision.form_b->poly.rounding);
}

void IntersectPolyhedronTicTac(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  // The overlap test wants one relative pose, so the prepared points are not used. It only sets
  // the flag and adds no contact rows.
  const kqM34 a_in_b = AInB(s);
  s->intersection |= (uint32_t)(kq_Form_IntersectsForm(s->form_a, s->form_b, &a_in_b, NULL) != 0);
}

void IntersectFormsByOverlap(const kqPreparedPoint*, const kqPreparedPoint*, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_a) || !PairFormUsable(s->form_b)) return;
  const kqM34 a_in_b = AInB(s);
  if (kq_Form_IntersectsForm(s->form_a, s->form_b, &a_in_b, NULL)) s->intersection = 1;
}

void IntersectBoxRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_b)) return;
  s->intersection |= (uint32_t)(BoxRoundedOverlap(s->form_a, s->form_b, &a->start, &b->start) != 0);
}

void IntersectRoundedBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_a)) return;
  // The box always goes first, so forms and points are both swapped here; swapping just one of
  // them would pair a form with the other's position.
  s->intersection |= (uint32_t)(BoxRoundedOverlap(s->form_b, s->form_a, &b->start, &a->start) != 0);
}

// TicTac (capsule) form pairs: against a sphere, another TicTac and the
// polyhedral forms, through its side and its two rounded ends.
#include "kq_PhysCapsulePoints.h"
#include "kq_PhysCasts.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"
#include "kq_PhysSphereTests.h"

namespace {

// The point moving from p0 to p1 against the sphere of radius r about c
// (Y's frame): a kind-7 contact of Y's core c and X's core q.
void EndAgainstEnd(kqPhysBody* y, const kqV3* c, float ry, kqPhysBody* x, const kqPreparedPoint* q0,
                   const kqV3* q, float rx) {
  // The two spheres reduce to a point against one sphere of radius ry + rx, so only the path of q
  // is swept. The preset t stands for no hit, and only a time up to 1 adds a contact.
  kqObjectCollisionState* s = &kqgObject_collision;
  kqV3 n;
  float t = kqgFraction_none;
  MovingPointSphereHit(c, rx + ry, &q0->start, &q0->end, &n, &t);
  if (t <= 1.0f) s->count = AddRoundedContact(s->count, y, t, ry, rx, x, c, &n, q);
}

const kqV3* TicTacEnd(const kqForm* form, int end) {
  return end == 0 ? &form->tictac.end_a : &form->tictac.end_b;
}

// The state's two sides exchanged (bodies and current forms).
void ExchangeSides(kqObjectCollisionState* s) {
  kqPhysBody* body = s->body_a;
  s->body_a = s->body_b;
  s->body_b = body;
  kqForm* form = s->form_a;
  s->form_a = s->form_b;
  s->form_b = form;
}

}  // namespace

// The TicTac stays fixed in its own frame while the sphere's centre runs from b->start to b->end.
// The side is tested first, and a rounded end only when that test names one.
void CollideTicTacSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  const kqFormTicTac& tt = s->form_a->tictac;
  const kqFormSphere& sp = s->form_b->sphere;
  (void)a;
  kqV3 e;
  kq_V3_Sub(&e, &tt.end_b, &tt.end_a);
  const kqV3 centres[2] = {b->start, b->end};
  kqContactRow record;
  const int32_t r = SegmentMovingSphere(s->body_a, s->body_b, tt.radius, sp.radius, &tt.end_a, &e,
                                        centres, &record, &sp.centre);
  if (r == 1) {
    // The record is read only for the answer 1; the near-end answers build their contact from the
    // end point instead.
    AddRecordContact(&record, s->body_a, s->body_b, KQ_ROW_EDGE_EDGE);
  } else if (r == KQ_SEGMENT_NEAR_START || r == KQ_SEGMENT_NEAR_END) {
    const kqV3* end = r == KQ_SEGMENT_NEAR_START ? &tt.end_a : &tt.end_b;
    EndAgainstEnd(s->body_a, end, tt.radius, s->body_b, b, &sp.centre, sp.radius);
  }
}

// Puts the TicTac on side A so that one routine serves both orders. The points and counts are
// exchanged along with the state, because CollideTicTacSphere takes its forms from the state but
// its path from b. The second exchange gives the caller its sides back.
void CollideSphereTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                         int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  ExchangeSides(s);
  CollideTicTacSphere(b, a, count_b, count_a);
  ExchangeSides(s);
}

// Tests side against side first, then each end against the other's segment, then end against end.
// Each stage relies on the answers of the one before.
void CollideTicTacs(const kqPreparedPoint* a, const kqPreparedPoint* b, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  kqPhysBody* body_a = s->body_a;
  kqPhysBody* body_b = s->body_b;
  const kqFormTicTac& ta = s->form_a->tictac;
  const kqFormTicTac& tb = s->form_b->tictac;
  uint8_t ca[2], cb[2];
  if (!ClassifyPointPairs(2, a, b, 2, ca, cb, ta.radius, tb.radius)) return;

  kqV3 ea, d0, m, dd;
  // A's axis ea is fixed. B's is described by its start b[0].start, its direction d0, the motion m
  // of its first end and the change dd of the direction over the step.
  kq_V3_Sub(&ea, &ta.end_b, &ta.end_a);
  MovingEdge(&b[0], &b[1], &d0, &m, &dd);
  kqContactRow record;
  const int32_t r = SweptCapsuleEdges(ta.radius, tb.radius, &ta.end_a, &ea, &b[0].start, &d0, &m,
                                      &dd, &record, body_a, body_b);
  if (r > 0) AddRecordContact(&record, body_a, body_b, KQ_ROW_EDGE_EDGE);
  // Any other answer settles the pair, so a side contact just added is not doubled by the end
  // tests below.
  if (r != KQ_EDGES_MET_NO_CONTACT) return;

  const int same_parent = body_a->parent == body_b->parent;
  // A second end whose end2_flag is set joins the segment tests only when both bodies have the
  // same parent.
  const int uses_end2[2] = {ta.end2_flag == 0 || same_parent, tb.end2_flag == 0 || same_parent};
  int32_t rb[2] = {0, 0}, ra[2] = {0, 0};
  // B's ends moving against A's segment.
  for (int k = 0; k < 2; k++) {
    if (cb[k] != 0 || (k == 1 && !uses_end2[1])) continue;
    const kqV3 centres[2] = {b[k].start, b[k].end};
    rb[k] = SegmentMovingSphere(body_a, body_b, ta.radius, tb.radius, &ta.end_a, &ea, centres,
                                &record, TicTacEnd(s->form_b, k));
    if (rb[k] > 0) AddRecordContact(&record, body_a, body_b, KQ_ROW_EDGE_EDGE);
  }
  // A's ends fixed against B's moving segment.
  for (int k = 0; k < 2; k++) {
    if (ca[k] != 0 || (k == 1 && !uses_end2[0])) continue;
    // The roles turn round here: B owns the segment, so B comes first in this call and in
    // AddRecordContact. The motion m also goes before the direction d0, unlike in
    // SweptCapsuleEdges; both are kqV3 pointers, so the compiler does not notice a mix-up.
    ra[k] = SphereMovingCapsule(body_b, body_a, tb.radius, ta.radius, TicTacEnd(s->form_a, k),
                                &b[0].start, &m, &d0, &dd, &record);
    if (ra[k] > 0) AddRecordContact(&record, body_b, body_a, KQ_ROW_EDGE_EDGE);
  }
  // End against end where both tests name the same pair of ends.
  for (int k = 0; k < 2; k++) {
    if (ra[k] != KQ_SEGMENT_NEAR_START && ra[k] != KQ_SEGMENT_NEAR_END) continue;
    const int j = ra[k] == KQ_SEGMENT_NEAR_START ? 0 : 1;
    // A's end k has named B's end j; the pair is dropped only if B's end j named A's opposite end.
    // With k = 0 and ra[0] near the start, j is 0, and rb[0] near the end contradicts it. An rb[j]
    // that names neither end does not block the pair.
    if ((k == 0 && rb[j] == KQ_SEGMENT_NEAR_END) || (k == 1 && rb[j] == KQ_SEGMENT_NEAR_START))
      continue;
    if ((k == 1 && ta.end2_flag != 0) || (j == 1 && tb.end2_flag != 0)) continue;
    EndAgainstEnd(body_a, TicTacEnd(s->form_a, k), ta.radius, body_b, &b[j],
                  TicTacEnd(s->form_b, j), tb.radius);
  }
}

void CollideTicTacAgainstPolyhedron(kqPhysBody* t_body, kqPhysBody* p_body, const kqForm* t_form,
                                    const kqForm* p_form, const kqPreparedPoint* t,
                                    const kqPreparedPoint* p, int p_count, int t_count) {
  // Works in the polyhedron's frame, with its points fixed and the TicTac's two points moving. The
  // caller must have set s->edges and s->edge_count from p_form, since the edge loop reads them
  // from the state.
  kqObjectCollisionState* s = &kqgObject_collision;
  const float rt = t_form->tictac.radius;
  uint8_t ct[2], cp[KQ_SHAPE_MAX_POINTS];
  (void)t_count;
  // Only the TicTac's ends carry the radius here; the polyhedron's points are classified with the
  // tolerance alone. Either call can end the pair, and the codes left in ct and cp choose what is
  // tested below.
  if (ClassifyPoints(t, 2, p_form, kqgPhys_tolerance2 + rt, ct)) return;
  if (ClassifyPoints(p, p_count, t_form, kqgPhys_tolerance2, cp)) return;

  // The end spheres against the faces, unless the axis already crosses P.
  const int32_t type = p_form->type;
  const int box = type == KQ_FORM_ALIGNED_CUBOID;
  if (box || type == KQ_FORM_POLYHEDRON || type == KQ_FORM_POLYGON) {
    for (int k = 0; k < 2; k++) {
      if (ct[k] != 0) continue;
      kqV3 point, normal, hit;
      float fraction = kqgFraction_none, time;
      if (box)
        MovingSphereBoxFaces(rt, p_form, &t[k].start, &t[k].end, &point, &normal, &fraction);
      else
        MovingSpherePolyFaces(rt, p_form, &t[k].start, &t[k].end, &point, &normal, &fraction);
      // Written as a negation so that a fraction that is not a number is skipped too.
      if (!(fraction <= 1.0f)) continue;
      const int32_t crosses =
          box ? CastSegmentAtBox(&t[0].start, &t[1].start, &p_form->bounds, &hit, &time)
              : CastSegmentAtHull(&t[0].start, &t[1].start, p_form, &hit, 0.0f, &time);
      // The cast uses the axis at the start of the step. If it already crosses the polyhedron, a
      // face contact is replaced by marking the pair as intersecting.
      if (crosses != KQ_CAST_MISS)
        MarkLighterIntersecting(t_body, p_body);
      else
        AddSphereFaceContact(&point, fraction, rt, p_body, t_body, &normal, TicTacEnd(t_form, k));
    }
  }

  kqV3 d0, m, dd;
  MovingEdge(&t[0], &t[1], &d0, &m, &dd);
  if (p_form->poly.vertices && p_count > 0)
    s->count = MovingCapsulePoints(0.0f, rt, p_form->poly.vertices, &t[0].start, &d0, &m, &dd,
                                   p_body, t_body, cp, p_count, s->count);

  // The second end needs its own motion, because m is that of the first end and the two differ
  // when the TicTac turns.
  kqV3 m2;
  kq_V3_Sub(&m2, &t[1].end, &t[1].start);
  kqContactRow record;
  for (int i = 0; i < s->edge_count; i++) {
    const uint16_t a = s->edges[i][0], b = s->edges[i][1];
    // Codes with a common bit put both points beyond the same limit, and so the whole edge. Codes
    // 1 and 3 share bit 1 and skip the edge; 1 and 2 share none and it is tested.
    if (cp[a] & cp[b]) continue;
    const kqV3 pa = PairFormPoint(p_form, a), pb = PairFormPoint(p_form, b);
    kqV3 e;
    kq_V3_Sub(&e, &pb, &pa);
    const int32_t r =
        SweptCapsuleEdges(0.0f, rt, &pa, &e, &t[0].start, &d0, &m, &dd, &record, p_body, t_body);
    if (r > 0) {
      AddRecordContact(&record, p_body, t_body, KQ_ROW_EDGE_EDGE);
    } else if (r == KQ_EDGES_MET_NO_CONTACT) {
      // Both ends are tried independently, so one edge can add two contacts.
      if (SweptSphereSegment(rt, &pa, &e, &t[0].start, &m, &record, p_body, t_body))
        AddRecordContact(&record, p_body, t_body, KQ_ROW_EDGE_EDGE);
      if (SweptSphereSegment(rt, &pa, &e, &t[1].start, &m2, &record, p_body, t_body))
        AddRecordContact(&record, p_body, t_body, KQ_ROW_EDGE_EDGE);
    }
  }
}

void CollidePolyhedronTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  s->edges = s->form_a->poly.edges;
  s->edge_count = PairEdgeCount(s->form_a);
  // The helper wants the TicTac first in bodies, forms and points, but the polyhedron's count
  // before the TicTac's, hence count_a ahead of count_b.
  CollideTicTacAgainstPolyhedron(s->body_b, s->body_a, s->form_b, s->form_a, b, a, count_a,
                                 count_b);
}

void CollideTicTacPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  s->edges = s->form_b->poly.edges;
  s->edge_count = PairEdgeCount(s->form_b);
  CollideTicTacAgainstPolyhedron(s->body_a, s->body_b, s->form_a, s->form_b, a, b, count_b,
                                 count_a);
}

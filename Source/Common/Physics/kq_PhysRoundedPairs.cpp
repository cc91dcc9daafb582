// Rounded polyhedron pairs: rounded vertices against grown faces, rounded
// edges as capsules against each other, and end caps as spheres.
#include <string.h>

#include "kq_PhysCasts.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"
#include "kq_PhysSphereTests.h"

namespace {

// Steps 3 to 5 of a rounded vertex hit: the world normal at t (or the end
// pose's for a resting hit), X's point rx back along it, a kind-5 row.
int AddRoundedVertexContact(kqPhysBody* x_body, kqPhysBody* y_body, const kqV3* vertex, float rx,
                            float t, const kqV3* hit, const kqV3* n, int count) {
  // The hit normal n is fixed to Y, so its world direction depends on where Y is at the moment of
  // contact. The branch below therefore picks the pose first; only then can the normal be turned
  // into X's frame to find X's own contact point.
  kqV3 N, n_x, point;
  if (t <= 1.0f) {
    kq_PhysBody_BlendDirection(&N, n, y_body, t);
  } else {
    // The t that came with a resting hit is dropped: the row carries the fixed resting fraction,
    // and the normal is turned by Y's end pose instead of being blended to a time beyond the step.
    t = kqgFraction_rest_capsule;
    kq_V3_MulM33(&N, n, kq_PhysBody_EndPose(y_body));
  }
  // vertex is given in X's own frame, so the world normal has to be brought there before the
  // radius is applied. With vertex (0,0,0), n_x (0,0,1) and rx 0.5 the point becomes (0,0,-0.5),
  // the spot on the rounding that faces Y. This needs n to point from Y's face towards X.
  kq_PhysBody_WorldDirectionToStart(&n_x, &N, x_body);
  kq_V3_AddScaled(&point, vertex, &n_x, -rx);
  return AddObjectContact(kqgObject_collision.rows, x_body, t, &point, hit, &N, count, y_body,
                          KQ_ROW_VERTEX_FACE);
}

// The points of a side that take part as vertices: a TicTac whose end-2
// flag is set only with end 1.
int VertexCount(const kqForm* form, int count) {
  return form->type == KQ_FORM_TIC_TAC && form->tictac.end2_flag != 0 ? 1 : count;
}

// The point moving from q0 against the sphere of radius rx + ry about c
// (Y's frame): a kind-7 contact of Y's core c and X's core q.
int EndCaps(int count, kqPhysBody* y, const kqV3* c, float ry, kqPhysBody* x,
            const kqPreparedPoint* q0, const kqV3* q, float rx) {
  kqV3 n;
  // Adding the two radii turns sphere against sphere into a point against one larger sphere: rx
  // 0.2 and ry 0.3 test the centre path against radius 0.5. The count comes back unchanged unless
  // t ends at 1 or below.
  float t = kqgFraction_none;
  MovingPointSphereHit(c, rx + ry, &q0->start, &q0->end, &n, &t);
  return t <= 1.0f ? AddRoundedContact(count, y, t, ry, rx, x, c, &n, q) : count;
}

// body1 must be the body whose point the test wrote to pointA, and body2 the one of pointB.
// Callers therefore repeat the body order they gave to the test: y_body, x_body after
// SegmentMovingSphere, but x_body, y_body after SphereMovingCapsule.
int AddRecord(int count, const kqContactRow* record, kqPhysBody* body1, kqPhysBody* body2,
              uint32_t kind) {
  return AddObjectContact(kqgObject_collision.rows, body1, record->fraction, &record->pointA,
                          &record->pointB, &record->normalA, count, body2, kind);
}

}  // namespace

// Casts each X vertex with code 0 as a moving sphere at Y's hull and adds a row per hit. The
// running count is read from kqgObject_collision.count, not passed in, so the caller has to store
// the result of the step before it there first; the new total is only returned.
int CollideRoundedVerticesWithFaces(const kqForm* x_form, const kqPreparedPoint* x,
                                    const uint8_t* x_codes, int x_count, const kqForm* y_form,
                                    const uint8_t* y_codes, float rx, float ry, int edge_fallback,
                                    kqPhysBody* x_body, kqPhysBody* y_body) {
  int count = kqgObject_collision.count;
  for (int i = 0; i < x_count; i++) {
    if (x_codes[i] != 0) continue;
    kqV3 hit, n;
    float t = kqgFraction_none;
    const int32_t r = CastSphereAtRoundedHull(ry, rx, &x[i].start, &x[i].end, y_form, &hit, &n, &t,
                                              edge_fallback, y_codes);
    // A vertex that is already inside gives no row; the pair is marked as intersecting instead,
    // and the remaining vertices are still tested and may add rows of their own.
    if (r == KQ_CAST_INSIDE) {
      MarkLighterIntersecting(x_body, y_body);
      continue;
    }
    if (r == KQ_CAST_MISS) continue;
    // Index i names the same vertex twice: x[i] holds its start and end as seen from Y, which the
    // cast needs, while PairFormPoint gives it in X's own frame, which the contact row needs.
    const kqV3 vertex = PairFormPoint(x_form, i);
    count = AddRoundedVertexContact(x_body, y_body, &vertex, rx, t, &hit, &n, count);
  }
  return count;
}

// The counterpart of CollideRoundedVerticesWithFaces for a box as Y, with MovingSphereBoxFaces in
// place of the hull cast. The box has no radius here, and the only rounding is that of the moving
// side. The running count is again read from the shared state.
int CollideRoundedVerticesWithBox(const kqForm* box, const kqPreparedPoint* x, int x_count,
                                  const uint8_t* x_codes, kqPhysBody* x_body, kqPhysBody* y_body,
                                  const kqForm* rounded) {
  int count = kqgObject_collision.count;
  const float rx = rounded->poly.rounding;
  for (int i = 0; i < x_count; i++) {
    if (x_codes[i] != 0) continue;
    kqV3 point, n;
    float t = kqgFraction_none;
    const int32_t r = MovingSphereBoxFaces(rx, box, &x[i].start, &x[i].end, &point, &n, &t);
    if (r < 0) {
      MarkLighterIntersecting(x_body, y_body);
      continue;
    }
    if (r == 0) continue;
    // The shared helper steps from the vertex against the normal to reach X's surface. The box
    // test answers with the opposite direction to the hull cast, so without this flip the point
    // would land on the far side of the rounding.
    kq_V3_Negate(&n, &n);
    const kqV3 vertex = PairFormPoint(rounded, i);
    count = AddRoundedVertexContact(x_body, y_body, &vertex, rx, t, &point, &n, count);
  }
  return count;
}

// Tests each X edge, moving in Y's frame, against Y's candidate edges held fixed. The capsule test
// comes first; when it reports that the edges met without a contact, the work falls to X's ends
// against the candidate, then Y's vertices against the moving edge, then cap against cap. Unlike
// the vertex steps, the running count is passed in and comes back unchanged when either side has
// no edges to offer.
int CollideRoundedEdges(kqPhysBody* x_body, kqPhysBody* y_body, const kqForm* x_form,
                        const kqForm* y_form, const kqPreparedPoint* x, const uint8_t* x_codes,
                        const uint8_t* y_codes, kqContactRow* list, int count, float rx, float ry) {
  kqCandidateEdge candidates[KQ_FORM_MAX_EDGES];
  const int n = GatherCandidateEdges(y_form, y_codes, candidates);
  const int edges = PairEdgeCount(x_form);
  if (n == 0 || edges == 0) return count;
  (void)list;
  // Holds the X vertices whose edges have been through all candidates, so that a shared corner is
  // not swept again. With edges 0-1 and 1-2, the first edge may test vertices 0 and 1, the second
  // only vertex 2.
  kqVertexMask x_mask;
  memset(&x_mask, 0, sizeof x_mask);
  kqContactRow record;
  for (int i = 0; i < edges; i++) {
    const uint16_t a = x_form->poly.edges[i][0], b = x_form->poly.edges[i][1];
    if (!PairEdgeMayTouch(x_codes[a], x_codes[b])) continue;
    kqV3 d0, m, dd;
    MovingEdge(&x[a], &x[b], &d0, &m, &dd);
    const uint16_t ends[2] = {a, b};
    // Starts empty for every X edge, because Y's vertices are tested against that moving edge and
    // each new edge is a new test. Within one edge, a vertex shared by two candidates is tested
    // with the first of them only.
    kqVertexMask y_mask;
    memset(&y_mask, 0, sizeof y_mask);
    for (int c = 0; c < n; c++) {
      const kqCandidateEdge* cand = &candidates[c];
      // The record is reused by every test in the loop, so its fraction is put back to the
      // sentinel before each capsule test; otherwise a value left by an earlier pair would be
      // carried in.
      record.fraction = kqgObject_list_sentinel;
      const int32_t r = SweptCapsuleEdges(ry, rx, &cand->start, &cand->dir, &x[a].start, &d0, &m,
                                          &dd, &record, y_body, x_body);
      if (r > 0) count = AddRecord(count, &record, y_body, x_body, KQ_ROW_EDGE_EDGE);
      if (r == KQ_EDGES_MET_NO_CONTACT) {
        // X's ends moving against the fixed candidate.
        int32_t rx_end[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
          const int v = ends[k];
          if (x_codes[v] != 0 || MaskHas(&x_mask, v)) continue;
          const kqV3 centres[2] = {x[v].start, x[v].end};
          // centres are in Y's frame to match the candidate, while own is the same vertex in X's
          // frame.
          const kqV3 own = PairFormPoint(x_form, v);
          rx_end[k] = SegmentMovingSphere(y_body, x_body, ry, rx, &cand->start, &cand->dir, centres,
                                          &record, &own);
          if (rx_end[k] > 0) count = AddRecord(count, &record, y_body, x_body, KQ_ROW_EDGE_EDGE);
        }
        // Y's vertices fixed against X's moving edge.
        const uint16_t yv[2] = {cand->a, cand->b};
        int32_t ry_end[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
          if (y_codes[yv[k]] != 0 || MaskHas(&y_mask, yv[k])) continue;
          const kqV3 centre = PairFormPoint(y_form, yv[k]);
          // The roles swap here, with the X body first and its radius first. Note also that m
          // comes before d0 in this call, the reverse of SweptCapsuleEdges.
          ry_end[k] = SphereMovingCapsule(x_body, y_body, rx, ry, &centre, &x[a].start, &m, &d0,
                                          &dd, &record);
          if (ry_end[k] > 0) count = AddRecord(count, &record, x_body, y_body, KQ_ROW_EDGE_EDGE);
        }
        // End against end where both tests name the same two ends.
        for (int k = 0; k < 2; k++) {
          if (ry_end[k] != KQ_SEGMENT_NEAR_START && ry_end[k] != KQ_SEGMENT_NEAR_END) continue;
          // Caps are tested only when both sides name each other. If ry_end[1] is
          // KQ_SEGMENT_NEAR_START, e is 0 and rx_end[0] must be KQ_SEGMENT_NEAR_END, meaning
          // candidate end 1. An X end skipped above keeps 0, names neither end, and so takes no
          // cap test.
          const int e = ry_end[k] == KQ_SEGMENT_NEAR_START ? 0 : 1;
          const int32_t agrees = k == 0 ? KQ_SEGMENT_NEAR_START : KQ_SEGMENT_NEAR_END;
          if (rx_end[e] != agrees) continue;
          const kqV3 centre = PairFormPoint(y_form, yv[k]);
          const kqV3 own = PairFormPoint(x_form, ends[e]);
          count = EndCaps(count, y_body, &centre, ry, x_body, &x[ends[e]], &own, rx);
        }
      }
      MaskAdd(&y_mask, cand->a);
      MaskAdd(&y_mask, cand->b);
    }
    // Marked only after the whole candidate loop, so both ends can meet every candidate first. An
    // edge rejected by PairEdgeMayTouch never gets here, which leaves its ends open for the next
    // edge that shares them.
    MaskAdd(&x_mask, a);
    MaskAdd(&x_mask, b);
  }
  return count;
}

// A sphere has a single moving point, so no edge against edge test is needed: every edge of R that
// may touch is a fixed segment against the moving sphere. A positive answer is a contact on the
// edge, a negative one names the nearer end, which is then tried as a cap, and 0 adds nothing.
int CollideSphereRoundedEdges(kqPhysBody* s_body, kqPhysBody* r_body, const kqForm* s_form,
                              const kqForm* r_form, const kqPreparedPoint* centre,
                              const uint8_t* r_codes, kqContactRow* list, int count, float rs,
                              float rr) {
  const int edges = PairEdgeCount(r_form);
  const kqV3 s_centre = PairFormPoint(s_form, 0);
  const kqV3 centres[2] = {centre->start, centre->end};
  (void)list;
  kqContactRow record;
  for (int i = 0; i < edges; i++) {
    const uint16_t a = r_form->poly.edges[i][0], b = r_form->poly.edges[i][1];
    // An edge is dropped only when its two ends share a code bit. Codes 1 and 5 share bit 1 and
    // are skipped; codes 1 and 4 have none in common, so the edge is tested although neither end
    // has code 0.
    if (r_codes[a] & r_codes[b]) continue;
    const kqV3 pa = PairFormPoint(r_form, a), pb = PairFormPoint(r_form, b);
    kqV3 e;
    kq_V3_Sub(&e, &pb, &pa);
    const int32_t r =
        SegmentMovingSphere(r_body, s_body, rr, rs, &pa, &e, centres, &record, &s_centre);
    if (r > 0) {
      count = AddRecord(count, &record, r_body, s_body, KQ_ROW_EDGE_EDGE);
    } else if (r < 0) {
      const kqV3* end = r == KQ_SEGMENT_NEAR_START ? &pa : &pb;
      count = EndCaps(count, r_body, end, rr, s_body, centre, &s_centre, rs);
    }
  }
  return count;
}

// The TicTac is one moving edge, so this is the inner part of CollideRoundedEdges without the loop
// over X edges. One mask for R's vertices lasts the whole call, and the TicTac's ends need none,
// as each is tested against every candidate that asks for it.
int CollideTicTacRoundedEdges(kqPhysBody* t_body, kqPhysBody* r_body, const kqForm* t_form,
                              const kqForm* r_form, const kqPreparedPoint* t,
                              const uint8_t* t_codes, const uint8_t* r_codes, kqContactRow* list,
                              int count, float rt, float rr) {
  kqCandidateEdge candidates[KQ_FORM_MAX_EDGES];
  const int n = GatherCandidateEdges(r_form, r_codes, candidates);
  (void)list;
  // End 1 always takes part, end 2 only while end2_flag is 0, in step with VertexCount. The
  // capsule test still uses the full edge between both points.
  const int uses_end[2] = {1, t_form->tictac.end2_flag == 0};
  kqV3 d0, m, dd;
  MovingEdge(&t[0], &t[1], &d0, &m, &dd);
  kqVertexMask mask;
  memset(&mask, 0, sizeof mask);
  kqContactRow record;
  for (int c = 0; c < n; c++) {
    const kqCandidateEdge* cand = &candidates[c];
    record.fraction = kqgObject_list_sentinel;
    const int32_t r = SweptCapsuleEdges(rr, rt, &cand->start, &cand->dir, &t[0].start, &d0, &m, &dd,
                                        &record, r_body, t_body);
    if (r > 0) count = AddRecord(count, &record, r_body, t_body, KQ_ROW_EDGE_EDGE);
    if (r == KQ_EDGES_MET_NO_CONTACT) {
      int32_t rt_end[2] = {0, 0};
      for (int k = 0; k < 2; k++) {
        if (t_codes[k] != 0 || !uses_end[k]) continue;
        const kqV3 centres[2] = {t[k].start, t[k].end};
        const kqV3 own = PairFormPoint(t_form, k);
        rt_end[k] = SegmentMovingSphere(r_body, t_body, rr, rt, &cand->start, &cand->dir, centres,
                                        &record, &own);
        if (rt_end[k] > 0) count = AddRecord(count, &record, r_body, t_body, KQ_ROW_EDGE_EDGE);
      }
      const uint16_t rv[2] = {cand->a, cand->b};
      int32_t rr_end[2] = {0, 0};
      for (int k = 0; k < 2; k++) {
        if (r_codes[rv[k]] != 0 || MaskHas(&mask, rv[k])) continue;
        const kqV3 centre = PairFormPoint(r_form, rv[k]);
        rr_end[k] = SphereMovingCapsule(t_body, r_body, rt, rr, &centre, &t[0].start, &m, &d0, &dd,
                                        &record);
        if (rr_end[k] > 0) count = AddRecord(count, &record, t_body, r_body, KQ_ROW_EDGE_EDGE);
      }
      for (int k = 0; k < 2; k++) {
        if (rr_end[k] != KQ_SEGMENT_NEAR_START && rr_end[k] != KQ_SEGMENT_NEAR_END) continue;
        const int e = rr_end[k] == KQ_SEGMENT_NEAR_START ? 0 : 1;
        // Looser than the rule in CollideRoundedEdges: only an answer naming the other candidate
        // end rules the caps out. If rr_end[0] gives e = 0 and rt_end[0] is still 0 because the
        // end's code was not 0, the caps are tested. Since 0 passes, an unused end has to be
        // excluded by uses_end here.
        const int32_t other = k == 0 ? KQ_SEGMENT_NEAR_END : KQ_SEGMENT_NEAR_START;
        if (rt_end[e] == other || !uses_end[e]) continue;
        const kqV3 centre = PairFormPoint(r_form, rv[k]);
        const kqV3 own = PairFormPoint(t_form, e);
        count = EndCaps(count, r_body, &centre, rr, t_body, &t[e], &own, rt);
      }
    }
    MaskAdd(&mask, cand->a);
    MaskAdd(&mask, cand->b);
  }
  return count;
}

// ---- Entries ------------------------------------------------------------------------

void CollideRoundedPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b, float ra, float rb) {
  // Every step takes the total so far and its result must be stored in s->count before the next
  // one, because the vertex steps read it from there. ca and cb are filled once by
  // ClassifyPointPairs and serve all three steps; when it answers 0, the count stays as it was.
  kqObjectCollisionState* s = &kqgObject_collision;
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  if (!PairFormUsable(s->form_a) || !PairFormUsable(s->form_b)) return;
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, ra, rb)) return;
  s->count = CollideRoundedVerticesWithFaces(s->form_a, a, ca, count_a, s->form_b, cb, ra, rb, 0,
                                             s->body_a, s->body_b);
  s->count = CollideRoundedEdges(s->body_a, s->body_b, s->form_a, s->form_b, a, ca, cb, s->rows,
                                 s->count, ra, rb);
  // B's vertices go last because the edge fallback of their cast is switched on only if the count
  // is still 0 after A's vertices and the edges.
  s->count = CollideRoundedVerticesWithFaces(s->form_b, b, cb, count_b, s->form_a, ca, rb, ra,
                                             s->count == 0, s->body_b, s->body_a);
}

// The radii come from the shared state, so form_a and form_b must already be set and be in the
// same order as a and b.
void CollideRoundedRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                           int count_b) {
  const kqObjectCollisionState* s = &kqgObject_collision;
  CollideRoundedPolyhedra(a, b, count_a, count_b, s->form_a->poly.rounding,
                          s->form_b->poly.rounding);
}

// The plain side takes part with radius 0, so its contact points stay on its vertices.
void CollideRoundedPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                              int count_b) {
  CollideRoundedPolyhedra(a, b, count_a, count_b, kqgObject_collision.form_a->poly.rounding, 0.0f);
}

void CollidePolyhedronRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                              int count_b) {
  CollideRoundedPolyhedra(a, b, count_a, count_b, 0.0f, kqgObject_collision.form_b->poly.rounding);
}

void CollideBoxRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                       int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_b)) return;
  const float rb = s->form_b->poly.rounding;
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, 0.0f, rb)) return;
  s->count = CollideRoundedVerticesWithFaces(s->form_a, a, ca, count_a, s->form_b, cb, rb, 0.0f, 0,
                                             s->body_a, s->body_b);
  // B's rounded vertices are the moving side here, so points, codes and bodies are all passed in
  // B, A order; the box form still comes first.
  s->count =
      CollideRoundedVerticesWithBox(s->form_a, b, count_b, cb, s->body_b, s->body_a, s->form_b);
  // The edges run twice, with A's as the moving side and then B's, each time with the radii
  // swapped to follow their sides. CollideRoundedPolyhedra makes only the first of these passes.
  s->count = CollideRoundedEdges(s->body_a, s->body_b, s->form_a, s->form_b, a, ca, cb, s->rows,
                                 s->count, 0.0f, rb);
  s->count = CollideRoundedEdges(s->body_b, s->body_a, s->form_b, s->form_a, b, cb, ca, s->rows,
                                 s->count, rb, 0.0f);
}

void CollideRoundedBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                       int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (!PairFormUsable(s->form_a)) return;
  const float ra = s->form_a->poly.rounding;
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, ra, 0.0f)) return;
  // The mirror of CollideBoxRounded: A's vertices again go first, which here are the rounded ones.
  s->count =
      CollideRoundedVerticesWithBox(s->form_b, a, count_a, ca, s->body_a, s->body_b, s->form_a);
  s->count = CollideRoundedVerticesWithFaces(s->form_b, b, cb, count_b, s->form_a, ca, ra, 0.0f, 0,
                                             s->body_b, s->body_a);
  s->count = CollideRoundedEdges(s->body_a, s->body_b, s->form_a, s->form_b, a, ca, cb, s->rows,
                                 s->count, ra, 0.0f);
  s->count = CollideRoundedEdges(s->body_b, s->body_a, s->form_b, s->form_a, b, cb, ca, s->rows,
                                 s->count, 0.0f, ra);
}

namespace {

// A Sphere or TicTac (side X) against a RoundedPolyhedron (side R).
void RoundAgainstRounded(int x_is_a, const kqPreparedPoint* a, const kqPreparedPoint* b,
                         int count_a, int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  const kqForm* x_form = x_is_a ? s->form_a : s->form_b;
  const kqForm* r_form = x_is_a ? s->form_b : s->form_a;
  if (!PairFormUsable(r_form)) return;
  const float ra = PairFormRadius(s->form_a), rb = PairFormRadius(s->form_b);
  uint8_t ca[KQ_SHAPE_MAX_POINTS], cb[KQ_SHAPE_MAX_POINTS];
  // Classification works in A, B order with the full point counts, and only afterwards are the
  // results sorted into X and R. The TicTac edge step reads both points and both codes even when
  // VertexCount lets just one act as a vertex.
  if (!ClassifyPointPairs(count_a, a, b, count_b, ca, cb, ra, rb)) return;
  kqPhysBody* x_body = x_is_a ? s->body_a : s->body_b;
  kqPhysBody* r_body = x_is_a ? s->body_b : s->body_a;
  const kqPreparedPoint* x = x_is_a ? a : b;
  const uint8_t* cx = x_is_a ? ca : cb;
  const uint8_t* cr = x_is_a ? cb : ca;
  const float rx = x_is_a ? ra : rb, rr = x_is_a ? rb : ra;
  const int x_count = VertexCount(x_form, x_is_a ? count_a : count_b);
  // No step casts R's vertices at X, which has no faces; they are met in the edge steps, as fixed
  // spheres against the TicTac's moving edge or as caps.
  s->count = CollideRoundedVerticesWithFaces(x_form, x, cx, x_count, r_form, cr, rx, rr, 0, x_body,
                                             r_body);
  if (x_form->type == KQ_FORM_SPHERE)
    s->count =
        CollideSphereRoundedEdges(x_body, r_body, x_form, r_form, x, cr, s->rows, s->count, rx, rr);
  else
    s->count = CollideTicTacRoundedEdges(x_body, r_body, x_form, r_form, x, cx, cr, s->rows,
                                         s->count, rx, rr);
}

}  // namespace

void CollideSphereRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b) {
  // The flag only tells which side is X. a and b keep their order, because form_a and body_a of
  // the shared state belong to a.
  RoundAgainstRounded(1, a, b, count_a, count_b);
}

void CollideRoundedSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b) {
  RoundAgainstRounded(0, a, b, count_a, count_b);
}

void CollideTicTacRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b) {
  RoundAgainstRounded(1, a, b, count_a, count_b);
}

void CollideRoundedTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b) {
  RoundAgainstRounded(0, a, b, count_a, count_b);
}

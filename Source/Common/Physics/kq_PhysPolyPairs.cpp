// Polyhedral form pairs: vertices of each form swept against the faces of
// the other, then moving edges of one form against the fixed edges of the
// other.
#include "kq_PhysCasts.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"

// Finds contacts between two polyhedral forms and hands them to AddObjectContact for the row list
// held in kqgObject_collision. CollidePolyhedra classifies the prepared points of both forms into
// per-vertex codes, sweeps vertices against faces both ways, then tests edges with one form
// moving. The vertex sweeps must come first: they mark vertices in the code arrays that the edge
// test reads, and the first row they add picks the form whose edges move. Both helpers take the
// row count and return the updated one.
int CollideVerticesWithFaces(const kqForm* x_form, const kqForm* y_form, const kqPreparedPoint* x,
                             int x_count, kqContactRow* list, int count, uint8_t* x_codes,
                             kqPhysBody* x_body, kqPhysBody* y_body) {
  for (int i = 0; i < x_count; i++) {
    if (x_codes[i] != 0) continue;
    kqV3 hit, n, N;
    float s = 0.0f;
    const int32_t r = CastSegmentAtFormWithNormal(&x[i].start, &x[i].end, y_form, &hit, &n, &s);
    if (r == KQ_CAST_MISS) continue;
    if (r == KQ_CAST_INSIDE) {
      // A vertex found inside gets no row, but its code outlives this sweep, so the edge test
      // later sees it as marked.
      x_codes[i] = 0xFF;
      MarkLighterIntersecting(x_body, y_body);
      continue;
    }
    float t;
    // A resting hit takes a fixed fraction and turns its normal by the end pose; any other hit
    // uses the cast's fraction s both as its time and to blend the normal.
    if (r & KQ_CAST_RESTING) {
      t = kqgFraction_rest_capsule;
      kq_V3_MulM33(&N, &n, kq_PhysBody_EndPose(y_body));
      kq_V3_Negate(&N, &N);
    } else {
      t = s;
      kqV3 inward;
      kq_PhysBody_BlendDirection(&inward, &n, y_body, s);
      kq_V3_Negate(&N, &inward);
    }
    const kqV3 vertex = PairFormPoint(x_form, i);
    count = AddObjectContact(list, x_body, t, &vertex, &hit, &N, count, y_body, KQ_ROW_VERTEX_FACE);
  }
  return count;
}

int CollidePolyhedronEdges(kqPhysBody* x_body, kqPhysBody* y_body, const kqForm* x_form,
                           const kqForm* y_form, const kqPreparedPoint* x, const kqPreparedPoint* y,
                           kqContactRow* list, int count, const uint8_t* x_codes,
                           const uint8_t* y_codes) {
  kqCandidateEdge candidates[KQ_FORM_MAX_EDGES];
  const int n = GatherCandidateEdges(y_form, y_codes, candidates);
  if (n == 0) return count;
  const int edges = PairEdgeCount(x_form);
  kqContactRow record;
  for (int i = 0; i < edges; i++) {
    const uint16_t a = x_form->poly.edges[i][0], b = x_form->poly.edges[i][1];
    if (!PairEdgeMayTouch(x_codes[a], x_codes[b])) continue;
    kqEdgeSweep sweep;
    MovingEdge(&x[a], &x[b], &sweep.moving_dir, &sweep.start_change, &sweep.dir_change);
    sweep.moving_start = &x[a].start;
    sweep.record = &record;
    sweep.moving = x_body;
    sweep.fixed = y_body;
    for (int c = 0; c < n; c++) {
      // Each candidate is judged on its own crossing.
      record.fraction = kqgObject_list_sentinel;
      sweep.fixed_start = &candidates[c].start;
      sweep.fixed_dir = &candidates[c].dir;
      if (!SweptEdgeCrossingBlock(&sweep)) continue;
      kqV3 hit;
      float time;
      // A crossing is dropped when the moving edge, where it starts, already meets the other form;
      // the next cast asks the same of the fixed edge.
      if (CastSegmentAtForm(&x[a].start, &x[b].start, y_form, &hit, &time, NULL) != KQ_CAST_MISS)
        continue;
      if (CastSegmentAtForm(&y[candidates[c].a].start, &y[candidates[c].b].start, x_form, &hit,
                            &time, NULL) != KQ_CAST_MISS)
        continue;
      count = AddObjectContact(list, x_body, record.fraction, &record.pointA, &record.pointB,
                               &record.normalA, count, y_body, KQ_ROW_EDGE_EDGE);
    }
  }
  return count;
}

void CollidePolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                      int count_b) {
  kqObjectCollisionState* s = &kqgObject_collision;
  uint8_t codes_a[KQ_SHAPE_MAX_POINTS], codes_b[KQ_SHAPE_MAX_POINTS];
  if (!ClassifyPointPairs(count_a, a, b, count_b, codes_a, codes_b, 0.0f, 0.0f)) return;
  const int before = s->count;
  // A wire frame is passed over as the face side only; its own vertices are still swept against a
  // form that is not one.
  if (s->form_b->type != KQ_FORM_WIRE_FRAME)
    s->count = CollideVerticesWithFaces(s->form_a, s->form_b, a, count_a, s->rows, s->count,
                                        codes_a, s->body_a, s->body_b);
  if (s->form_a->type != KQ_FORM_WIRE_FRAME)
    s->count = CollideVerticesWithFaces(s->form_b, s->form_a, b, count_b, s->rows, s->count,
                                        codes_b, s->body_b, s->body_a);
  // The side whose vertices touched first keeps moving for the edges; only
  // a row that stands at that place is read.
  const int b_moves = before < s->count && s->rows[before].bodyA != s->body_a;
  // With before = 4 and a count still 4, a's edges move; with a count of 6, rows[4] decides.
  // Bodies, forms, points and codes must swap together, as the codes are indexed by the vertices
  // of their own form.
  if (!b_moves)
    s->count = CollidePolyhedronEdges(s->body_a, s->body_b, s->form_a, s->form_b, a, b, s->rows,
                                      s->count, codes_a, codes_b);
  else
    s->count = CollidePolyhedronEdges(s->body_b, s->body_a, s->form_b, s->form_a, b, a, s->rows,
                                      s->count, codes_b, codes_a);
}

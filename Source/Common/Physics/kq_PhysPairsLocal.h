// The form-pair routines of the body-against-body collision and what they
// share: the table entries, their workers, and small helpers over the
// state record. Only the body-pair files include it.
#ifndef KQ_PHYSPAIRSLOCAL_H
#define KQ_PHYSPAIRSLOCAL_H

#include <stdint.h>

#include "kq_PhysBodyPairs.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContinuous.h"
#include "kq_PhysGeometryLocal.h"

// Bits of a body's vertices already tested as end caps: one per vertex.
struct kqVertexMask {
  uint32_t bits[(KQ_FORM_MAX_VERTICES + 31) / 32];
};

// A candidate edge of the fixed form: start vertex, direction, its number.
struct kqCandidateEdge {
  kqV3 start;
  kqV3 dir;
  uint16_t a, b;
  uint16_t number;
};

// ---- Helpers ---------------------------------------------------------------------

// Point i of a form in its own frame: a box corner (bit 0 the maximum x,
// bit 1 y, bit 2 z), a polyhedral vertex, a sphere's centre, a TicTac's
// end (0 or 1).
kqV3 PairFormPoint(const kqForm* form, int i);
// The radius a form takes part with: rounding, sphere or TicTac radius,
// else 0.
float PairFormRadius(const kqForm* form);
// The edges of a polyhedral form's own list (box forms hold the 12 box edges).
inline int PairEdgeCount(const kqForm* form) {
  return form->poly.edges && form->poly.edge_count > 0 ? form->poly.edge_count : 0;
}
// Sets KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND on the lighter body by
// mass; first on equal masses.
void MarkLighterIntersecting(kqPhysBody* first, kqPhysBody* other);
// 1 for a RoundedPolyhedron whose hull has faces (the rounded and overlap
// tests read them); other forms answer 1.
inline int PairFormUsable(const kqForm* form) {
  return form->type != KQ_FORM_ROUNDED_POLYHEDRON || form->poly.face_count > 0;
}
// The AND of the codes of points against the form box grown by margin.
uint8_t ClassifyPoints(const kqPreparedPoint* points, int count, const kqForm* form, float margin,
                       uint8_t* codes);
// Y's edges whose codes share no bit and are not both marked inside, in
// list order, into out (room for KQ_FORM_MAX_EDGES); answers the count.
int GatherCandidateEdges(const kqForm* form, const uint8_t* codes, kqCandidateEdge* out);
// An edge passes the code test: its end codes share no bit and their OR
// is not 0xFF.
inline int PairEdgeMayTouch(uint8_t ca, uint8_t cb) { return (ca & cb) == 0 && (ca | cb) != 0xFF; }
// The motion of a moving edge a-b in the fixed frame: direction at the
// start pose, motion of a, change of the direction.
void MovingEdge(const kqPreparedPoint* a, const kqPreparedPoint* b, kqV3* d0, kqV3* m, kqV3* dd);
// A record's contact into the state's list.
void AddRecordContact(const kqContactRow* record, kqPhysBody* body1, kqPhysBody* body2,
                      uint32_t kind);
inline int MaskHas(const kqVertexMask* m, int v) { return (m->bits[v >> 5] >> (v & 31)) & 1; }
inline void MaskAdd(kqVertexMask* m, int v) { m->bits[v >> 5] |= 1u << (v & 31); }

// ---- Polyhedral pairs -------------------------------------------------------------

void CollidePolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
int CollideVerticesWithFaces(const kqForm* x_form, const kqForm* y_form, const kqPreparedPoint* x,
                             int x_count, kqContactRow* list, int count, uint8_t* x_codes,
                             kqPhysBody* x_body, kqPhysBody* y_body);
int CollidePolyhedronEdges(kqPhysBody* x_body, kqPhysBody* y_body, const kqForm* x_form,
                           const kqForm* y_form, const kqPreparedPoint* x, const kqPreparedPoint* y,
                           kqContactRow* list, int count, const uint8_t* x_codes,
                           const uint8_t* y_codes);

// ---- Sphere pairs -----------------------------------------------------------------

void CollideBoxSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
void CollidePolyhedronSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void CollideSphereBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
void CollideSpherePolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void CollideSpheres(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
void CollideSphereAgainstPolyhedron(kqPhysBody* s_body, const kqForm* sphere, const kqForm* poly,
                                    const kqPreparedPoint* centre, int p_count,
                                    const kqPreparedPoint* p, kqPhysBody* p_body);

// ---- TicTac pairs -----------------------------------------------------------------

void CollideTicTacSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                         int count_b);
void CollideSphereTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                         int count_b);
void CollideTicTacs(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
void CollidePolyhedronTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void CollideTicTacPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void CollideTicTacAgainstPolyhedron(kqPhysBody* t_body, kqPhysBody* p_body, const kqForm* t_form,
                                    const kqForm* p_form, const kqPreparedPoint* t,
                                    const kqPreparedPoint* p, int p_count, int t_count);

// ---- Rounded polyhedron pairs -------------------------------------------------------

void CollideRoundedRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                           int count_b);
void CollideRoundedPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                              int count_b);
void CollidePolyhedronRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                              int count_b);
void CollideBoxRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                       int count_b);
void CollideRoundedBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                       int count_b);
void CollideSphereRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b);
void CollideRoundedSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b);
void CollideTicTacRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b);
void CollideRoundedTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b);
void CollideRoundedPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b, float ra, float rb);
int CollideRoundedVerticesWithFaces(const kqForm* x_form, const kqPreparedPoint* x,
                                    const uint8_t* x_codes, int x_count, const kqForm* y_form,
                                    const uint8_t* y_codes, float rx, float ry, int edge_fallback,
                                    kqPhysBody* x_body, kqPhysBody* y_body);
int CollideRoundedVerticesWithBox(const kqForm* box, const kqPreparedPoint* x, int x_count,
                                  const uint8_t* x_codes, kqPhysBody* x_body, kqPhysBody* y_body,
                                  const kqForm* rounded);
int CollideRoundedEdges(kqPhysBody* x_body, kqPhysBody* y_body, const kqForm* x_form,
                        const kqForm* y_form, const kqPreparedPoint* x, const uint8_t* x_codes,
                        const uint8_t* y_codes, kqContactRow* list, int count, float rx, float ry);
int CollideSphereRoundedEdges(kqPhysBody* s_body, kqPhysBody* r_body, const kqForm* s_form,
                              const kqForm* r_form, const kqPreparedPoint* centre,
                              const uint8_t* r_codes, kqContactRow* list, int count, float rs,
                              float rr);
int CollideTicTacRoundedEdges(kqPhysBody* t_body, kqPhysBody* r_body, const kqForm* t_form,
                              const kqForm* r_form, const kqPreparedPoint* t,
                              const uint8_t* t_codes, const uint8_t* r_codes, kqContactRow* list,
                              int count, float rt, float rr);

// ---- Intersection pairs ------------------------------------------------------------

void IntersectBoxBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a, int count_b);
void IntersectBoxPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                            int count_b);
void IntersectPolyhedronBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                            int count_b);
void IntersectPolyhedronPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                   int count_b);
void IntersectRoundedRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void IntersectRoundedPolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                int count_b);
void IntersectPolyhedronRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                                int count_b);
void IntersectPolyhedronTicTac(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                               int count_b);
void IntersectFormsByOverlap(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b);
void IntersectBoxRounded(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                         int count_b);
void IntersectRoundedBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                         int count_b);
void IntersectPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                        int count_b);
int IntersectEdgesWithForm(const kqForm* x_form, const kqForm* y_form, const kqPreparedPoint* x,
                           const uint8_t* x_codes, kqContactRow* list, int count,
                           kqPhysBody* x_body, kqPhysBody* y_body);
void IntersectRoundedPolyhedra(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                               int count_b, float ra, float rb);
// A vertex of a box (corner bits) or of a Polyhedron, WireFrame or Polygon
// in the form's frame; 1, or 0 with nothing written for other types.
int FormCorner(const kqForm* form, int vertex, kqV3* out);

#endif

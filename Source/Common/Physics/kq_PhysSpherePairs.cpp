// Sphere form pairs: a sphere against the faces and edges of a polyhedral
// form, and two spheres.
#include "kq_PhysObjectColl.h"
#include "kq_PhysPairsLocal.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysSweeps.h"

// Finds contacts for pairs in which at least one form is a sphere. The four sphere-and-solid entry
// points meet in SpherePolyhedronPair, which finds the sphere, puts the solid's edges into the
// shared kqgObject_collision and calls CollideSphereAgainstPolyhedron with the sphere first. That
// order matters, because the edge loop reads the list from the shared state. Faces are swept
// before edges, and both report through AddSphereFaceContact. CollideSpheres needs no edges: it
// sweeps one centre against a sphere of the summed radii.
void CollideSphereAgainstPolyhedron(kqPhysBody* s_body, const kqForm* sphere, const kqForm* poly,
                                    const kqPreparedPoint* centre, int p_count,
                                    const kqPreparedPoint* p, kqPhysBody* p_body) {
  kqObjectCollisionState* s = &kqgObject_collision;
  uint8_t codes[KQ_SHAPE_MAX_POINTS];
  if (ClassifyPoints(p, p_count, sphere, kqgPhys_tolerance2, codes)) return;
  const float r = sphere->sphere.radius;

  kqV3 point, normal;
  // A form of another type runs no face sweep, so the value must already mean "no hit" before the
  // edges are tried.
  float fraction = kqgFraction_none;
  if (poly->type == KQ_FORM_ALIGNED_CUBOID)
    MovingSphereBoxFaces(r, poly, &centre->start, &centre->end, &point, &normal, &fraction);
  else if (poly->type == KQ_FORM_POLYHEDRON || poly->type == KQ_FORM_POLYGON)
    MovingSpherePolyFaces(r, poly, &centre->start, &centre->end, &point, &normal, &fraction);
  // The box test's answer of -1, for a centre starting inside, is not read: it leaves fraction
  // above 1, and the edges are still swept.
  if (fraction <= 1.0f)
    AddSphereFaceContact(&point, fraction, r, p_body, s_body, &normal, &sphere->sphere.centre);

  // Edges beyond the reach of the centre's path are never hit. The reach
  // is found for the first edge the codes leave.
  kqSweepReach reach;
  int have_reach = 0;
  for (int i = 0; i < s->edge_count; i++) {
    const uint16_t a = s->edges[i][0], b = s->edges[i][1];
    // One bit set at both ends drops the edge: codes 5 and 4 share 4 and skip it, 1 and 2 share
    // nothing and go on.
    if (codes[a] & codes[b]) continue;
    if (!have_reach) {
      kq_SweepReach_OfSphere(&reach, &centre->start, &centre->end, r);
      have_reach = 1;
    }
    const kqV3 pa = PairFormPoint(poly, a), pb = PairFormPoint(poly, b);
    if (kq_SweepReach_MissesSegment(&reach, &pa, &pb)) continue;
    float time = kqgFraction_none;
    // The cast turns bit 7 of a code into the sign. SweepSphereAtEdge tries an end as a point only
    // if its value is not negative, so 0x80 (-128) suppresses that end.
    SweepSphereAtEdge(&pa, &pb, &centre->start, &centre->end, sphere, &point, &normal, &time,
                      (int8_t)codes[a], (int8_t)codes[b]);
    if (time <= 1.0f)
      AddSphereFaceContact(&point, time, r, p_body, s_body, &normal, &sphere->sphere.centre);
  }
}

namespace {

// The box edge table for box forms, the form's own edges otherwise.
void SetCandidateEdges(const kqForm* poly) {
  kqObjectCollisionState* s = &kqgObject_collision;
  if (poly->type == KQ_FORM_ALIGNED_CUBOID || poly->type == KQ_FORM_CRUSHABLE_CUBOID) {
    s->edges = kqgBox_edges;
    s->edge_count = 12;
  } else {
    s->edges = poly->poly.edges;
    s->edge_count = PairEdgeCount(poly);
  }
}

void SpherePolyhedronPair(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                          int count_b) {
  const kqObjectCollisionState* s = &kqgObject_collision;
  // Only form_a's type is read; if it is not a sphere, form_b is taken to be one.
  if (s->form_a->type == KQ_FORM_SPHERE) {
    SetCandidateEdges(s->form_b);
    CollideSphereAgainstPolyhedron(s->body_a, s->form_a, s->form_b, a, count_b, b, s->body_b);
  } else {
    SetCandidateEdges(s->form_a);
    CollideSphereAgainstPolyhedron(s->body_b, s->form_b, s->form_a, b, count_a, a, s->body_a);
  }
}

}  // namespace

void CollideBoxSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                      int count_b) {
  SpherePolyhedronPair(a, b, count_a, count_b);
}

void CollidePolyhedronSphere(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b) {
  SpherePolyhedronPair(a, b, count_a, count_b);
}

void CollideSphereBox(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                      int count_b) {
  SpherePolyhedronPair(a, b, count_a, count_b);
}

void CollideSpherePolyhedron(const kqPreparedPoint* a, const kqPreparedPoint* b, int count_a,
                             int count_b) {
  SpherePolyhedronPair(a, b, count_a, count_b);
}

void CollideSpheres(const kqPreparedPoint* a, const kqPreparedPoint* b, int, int) {
  kqObjectCollisionState* s = &kqgObject_collision;
  const kqFormSphere& sa = s->form_a->sphere;
  const kqFormSphere& sb = s->form_b->sphere;
  (void)a;
  kqV3 n;
  float t = kqgFraction_none;
  // With radii 2 and 3, b's centre is a point entering a sphere of radius 5 about a's centre. b's
  // path must therefore be given in a's frame.
  MovingPointSphereHit(&sa.centre, sa.radius + sb.radius, &b->start, &b->end, &n, &t);
  if (t <= 1.0f)
    s->count = AddRoundedContact(s->count, s->body_a, t, sa.radius, sb.radius, s->body_b,
                                 &sa.centre, &n, &sb.centre);
}

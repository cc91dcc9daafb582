// Time-of-impact tests of a point or a sphere moving along a straight
// segment during one step against a fixed world face (a triangle with its
// plane), a fixed edge or a fixed point. Time runs from 0 at the start of
// the motion to 1 at its end; no hit is the time 100.0 where a test writes
// a time at all. The collision tolerance kqgCollision_tolerance (0.01)
// widens every test: a sphere touches while its surface is within it of
// the obstacle, a point within it in front of a face at its end reaches it.
//
// Normals: the face tests give the face normal facing the moving object (n
// from the front, -n from behind); the edge and point tests the unit vector
// from the sphere centre (at impact, or at the end when resting) toward the
// contact point. Coordinates are the caller's (world ones in world
// collision). An input that is not finite, a radius of 0 or below and a
// zero-length edge give no hit; nothing that is not a number is reported as
// a hit. NULL for a face or a sphere form is a failed check. Nothing
// allocates or keeps state.
#ifndef KQ_PHYSSWEEPS_H
#define KQ_PHYSSWEEPS_H

#include <stdint.h>

#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

// Answers of SweepSphereAtFace.
enum {
  KQ_SWEEP_FACE_TESTED = 0,  // the interior test ran (time 100.0 when it missed)
  KQ_SWEEP_FACE_FRONT = 1,   // both centres more than r + 0.01 in front; time 100.0
  KQ_SWEEP_FACE_BEHIND = -1  // both centres more than r + 0.01 behind; time 100.0
};

// The no-hit time the tests write.
constexpr float kqgSweep_no_hit = 100.0f;

// The point p moving by m against the face (a single-sided face only from
// the front). On a hit: time in [0,1], the facing normal and the hit point;
// otherwise only the time (100.0).
void SweepPointAtFace(const kqFace* face, const kqV3* p, const kqV3* m, kqV3* normal, float* time,
                      kqV3* hit);

// The sphere of radius r moving from centre c0 to c1 against the face:
// rejects both-sides-far motions (1, -1) before SweepSphereAtFaceInterior
// (0).
int32_t SweepSphereAtFace(const kqFace* face, const kqV3* c0, const kqV3* c1, float r, kqV3* normal,
                          float* time);

// The interior test; d0 and d1 are the signed distances n.c - d of the two
// centres, computed by the caller. Time 100.0, or on a hit the time and the
// facing normal. A sphere already within r of the plane at the start is not
// hit (the overlap tests see it); faces with KQ_FACE_NEVER_COLLIDE never
// are. Answers 0.
int32_t SweepSphereAtFaceInterior(const kqFace* face, const kqV3* c0, const kqV3* c1, float r,
                                  kqV3* normal, float* time, float d0, float d1);

// The sphere form's radius moving from C0 to C1 against the edge P1-P2,
// its ends included unless their skip flag is negative. Time 100.0 when
// nothing hits; a hit writes the contact point, normal and time. When the
// motion does not reach the edge the resting test SphereRestsOnEdge runs
// for C1 (and writes point and normal as it says).
void SweepSphereAtEdge(const kqV3* P1, const kqV3* P2, const kqV3* C0, const kqV3* C1,
                       const kqForm* sphere, kqV3* point, kqV3* normal, float* time, int8_t skip1,
                       int8_t skip2);

// Where the swept sphere and capsule tests against a fixed edge can report
// a hit: within the radius, twice the tolerance (the resting tests reach
// less than one) and allowances for rounding and for the edge windows of
// the capsule tests, about the places the moving centre or segment passes.
// Held as the box of those places and a ball about them, both grown by that
// much. An edge wholly outside the box along one axis, or wholly outside
// the ball, is never hit, so a caller that reads nothing of a miss may skip
// the test. Inputs that are not numbers give a reach that skips nothing.
struct kqSweepReach {
  float lo[3], hi[3];
  kqV3 middle;
  float ball;
};
// A sphere of radius r moving from C0 to C1 (SweepSphereAtEdge).
void kq_SweepReach_OfSphere(kqSweepReach* out, const kqV3* C0, const kqV3* C1, float r);
// The segment s + u e moving by ds + u de, of radius R (SweptCapsuleEdges
// and the end-sphere tests that follow it, and MovingCapsulePoints of a
// world point, taken as the segment P-P): a place of it at any time lies
// within the four corners' hull.
void kq_SweepReach_OfMovingSegment(kqSweepReach* out, const kqV3* s, const kqV3* e, const kqV3* ds,
                                   const kqV3* de, float R);
// 1 when the segment P-Q lies beyond the reach.
int kq_SweepReach_MissesSegment(const kqSweepReach* b, const kqV3* P, const kqV3* Q);

// The sphere form's radius moving from C0 by m against the point P; writes
// time, contact point (P) and normal only on a hit. A zero motion never
// hits.
void SweepSphereAtPoint(const kqV3* m, const kqV3* C0, const kqV3* P, const kqForm* sphere,
                        float* time, kqV3* point, kqV3* normal);

// Whether the sphere at its end centre C1 rests on the edge P1 + u e (u in
// [0,1], ee = |e|^2): closest always receives the edge point nearest C1 and
// normal the difference closest - C1; when the surface lies within 0.01
// outside the edge, time = 1.0 and normal is normalised. Otherwise the time
// is left as it was. A zero-length edge gives P1 and P1 - C1.
void SphereRestsOnEdge(kqV3* closest, const kqV3* P1, const kqV3* P2, const kqV3* e, float ee,
                       const kqForm* sphere, float* time, const kqV3* C1, kqV3* normal);

// 1 when num / den would overflow the float range (|den| < 1 and
// |den| x FLT_MAX < |num|), else 0.
int DivisionOverflows(float num, float den);

// 1 when the point p of the face's plane lies in its triangle, each
// barycentric bound widened by 0.0001 and the two size checks by
// size_factor (1.0001 for points, 1.001 for spheres). Every bound must
// hold, so a point that is not a number lies in no triangle.
int kq_Face_ContainsPlanePoint(const kqFace* face, const kqV3* p, float size_factor);

#endif

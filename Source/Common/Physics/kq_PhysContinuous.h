// Conventions shared by the continuous contact tests (edges, capsules,
// spheres, points) and the contact lists that use their records.
//
// A test runs in one frame: the local frame of the body that owns the
// feature taken as fixed, or world coordinates when that feature is the
// world's. Over the step (t from 0 to 1) the other feature moves linearly
// in that frame. A body's start pose is its dyn_matrix, its end pose the
// matrix *transform points to (a body without one keeps its start pose).
// A direction found in a body's frame at fraction t becomes a world normal
// as the blend of its start-pose and end-pose rotations, renormalised.
//
// Fractions written: a time of impact in [0,1] (0.0 when already touching
// at the start); resting contacts found at the end of the step rank after
// every impact as 1.0, 1.01, 1.05 or 1.1; 100.0 from tests that only give a
// fraction and find nothing. Records are laid out like kqContactRow: a test
// writes fraction, pointA (first body's frame), normalA (unit, from the
// second body toward the first; world between bodies, the body's frame
// against the world), pointB (second body's frame, or a world point) and
// normalB (scratch, or the world normal against the world), and nothing
// else. Nothing here allocates or keeps state.
#ifndef KQ_PHYSCONTINUOUS_H
#define KQ_PHYSCONTINUOUS_H

#include "kq_DynObjects.h"
#include "kq_Matrix.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysTypes.h"

// The fractions of end-of-step contacts.
constexpr float kqgFraction_touch_end = 1.0f;
constexpr float kqgFraction_rest_near = 1.01f;
constexpr float kqgFraction_rest_capsule = 1.05f;
constexpr float kqgFraction_rest_world_flat = 1.1f;
constexpr float kqgFraction_none = 100.0f;

// Blends shorter than this take the rotation of the pose nearer t.
constexpr float kqgBlend_shortest = 1e-6f;

// The end pose of a body: *transform, or its start pose without one.
inline const kqM34* kq_PhysBody_EndPose(const kqPhysBody* body) {
  return body->transform ? body->transform : &body->dyn_matrix;
}

// A direction of the body's frame rotated by its start pose (to world).
inline void kq_PhysBody_StartDirectionToWorld(kqV3* out, const kqV3* dir, const kqPhysBody* body) {
  kq_V3_MulM33(out, dir, &body->dyn_matrix);
}

// A world direction into the body's start frame.
inline void kq_PhysBody_WorldDirectionToStart(kqV3* out, const kqV3* dir, const kqPhysBody* body) {
  kq_V3_MulM33Transposed(out, dir, &body->dyn_matrix);
}

// A point of the body's start frame in world coordinates, and back.
inline void kq_PhysBody_StartPointToWorld(kqV3* out, const kqV3* p, const kqPhysBody* body) {
  kq_M34_TransformPoint(out, p, &body->dyn_matrix);
}
inline void kq_PhysBody_WorldPointToStart(kqV3* out, const kqV3* p, const kqPhysBody* body) {
  kq_M34_InverseTransformPoint(out, p, &body->dyn_matrix);
}

// A point of from's start frame (world when from is NULL) carried into
// to's start frame: the same material point of both bodies at the start.
inline void kq_PhysBody_CarryStartPoint(kqV3* out, const kqV3* p, const kqPhysBody* from,
                                        const kqPhysBody* to) {
  kqV3 world = *p;
  if (from) kq_PhysBody_StartPointToWorld(&world, p, from);
  kq_PhysBody_WorldPointToStart(out, &world, to);
}

// The direction dir of the body's frame as a unit world normal at fraction
// t: (1 - t) (dir by the start pose) + t (dir by the end pose),
// renormalised. A blend shorter than kqgBlend_shortest (a body that turned
// by about half a turn) takes the rotation of the pose nearer t.
void kq_PhysBody_BlendDirection(kqV3* out, const kqV3* dir, const kqPhysBody* body, float t);

#endif

// Continuous contact tests between two edges, bare or with a radius (the
// segment of a capsule, the rounded edges of a rounded polyhedron, the
// edges of polyhedral forms and of world faces), following the conventions
// of kq_PhysContinuous.h.
//
// Inputs are in the test frame (the fixed edge's body frame, or world when
// the fixed edge is the world's). The fixed edge runs from p1 to p1 + e1;
// the moving edge starts the step as s2, e2 and moves linearly:
// s2(t) = s2 + t ds2, e2(t) = e2 + t de2. n0 = e2 x e1 and n1 = de2 x e1,
// so n(t) = n0 + t n1 is the common normal of the two lines at t.
//
// A test writes its record only when it answers 1; the normal points from
// the second body toward the first. An input that is not finite, a
// zero-length edge and a radius sum of 0 or below give no contact and leave
// the record alone. NULL for the record or the moving body is a failed
// check; a NULL fixed body means the world.
#ifndef KQ_PHYSEDGETESTS_H
#define KQ_PHYSEDGETESTS_H

#include <stddef.h>
#include <stdint.h>

#include "kq_PhysContinuous.h"

// The inputs of the block forms, filled by the caller and only read (60
// bytes in the 32-bit builds).
struct kqEdgeSweep {
  const kqV3* fixed_start;   // p1
  const kqV3* fixed_dir;     // e1
  const kqV3* moving_start;  // s2
  kqV3 moving_dir;           // e2
  kqV3 start_change;         // ds2
  kqV3 dir_change;           // de2
  kqContactRow* record;
  kqPhysBody* moving;
  kqPhysBody* fixed;  // NULL: the world
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqEdgeSweep) == 60, "kqEdgeSweep is 60 bytes");
static_assert(offsetof(kqEdgeSweep, moving_dir) == 12, "kqEdgeSweep layout");
static_assert(offsetof(kqEdgeSweep, record) == 48, "kqEdgeSweep layout");
static_assert(offsetof(kqEdgeSweep, fixed) == 56, "kqEdgeSweep layout");
#endif

// Answers of SweptCapsuleEdges.
enum {
  KQ_EDGES_CONTACT = 1,
  KQ_EDGES_NONE = 0,
  KQ_EDGES_MET_NO_CONTACT = -1  // the capsules met or overlapped, no contact to write
};

// Two capsules of radii r1 (fixed edge) and r2 (moving edge): the first
// time in the step at which they come within r1 + r2, with the edge
// parameters at that time in [-0.001, 1.001]; else a resting contact
// (fraction 1.05) when they end the step apart by at most about the
// tolerance. Writes fraction, pointA, normalA and (with a fixed body)
// pointB: against the world pointA is the moving capsule's surface point in
// the moving body's start frame and normalA points into it; with a fixed
// body pointA is the fixed capsule's surface point in its frame, normalA
// the world normal toward it and pointB the moving capsule's point in the
// moving body's start frame. Answers 1, 0, or -1 when no contact was
// written although the capsules met or overlapped (parallel edges too).
int32_t SweptCapsuleEdges(float r1, float r2, const kqV3* p1, const kqV3* e1, const kqV3* s2,
                          const kqV3* e2, const kqV3* ds2, const kqV3* de2, kqContactRow* record,
                          const kqPhysBody* fixed, const kqPhysBody* moving);

// Bare edges: the first time at which the moving edge's line passes
// through the fixed edge's line within both edges; else EdgesTouchAtEnd.
// Never replaces a record whose fraction is not later than its own. The
// moving body is the first body: pointA is its start-frame point, normalA
// (world between bodies, its frame against the world) points from the
// fixed edge toward it; pointB is the fixed edge's point (its body's frame
// or world) and, against the world, normalB the world normal. 1 or 0.
int32_t SweptEdgeCrossing(const kqV3* p1, const kqV3* e1, const kqV3* s2, const kqV3* e2,
                          const kqV3* ds2, const kqV3* de2, kqContactRow* record,
                          const kqPhysBody* moving, const kqPhysBody* fixed);
int32_t SweptEdgeCrossingBlock(const kqEdgeSweep* sweep);

// Bare edges touching within the tolerance at the end of the step, with
// crossings (0, 1 or 2) the number of sign changes of the distance over
// the step: fraction 1.0 (1.1 against the world when the edges started
// within 0.001 along n0). Never replaces a record whose fraction is 1.0 or
// less. 1 or 0.
int32_t EdgesTouchAtEnd(const kqV3* p1, const kqV3* e1, const kqV3* s2, const kqV3* e2,
                        const kqV3* ds2, const kqV3* de2, const kqV3* n0, const kqV3* n1,
                        kqContactRow* record, const kqPhysBody* moving, const kqPhysBody* fixed,
                        int crossings);
int32_t EdgesTouchAtEndBlock(const kqEdgeSweep* sweep, const kqV3* n0, const kqV3* n1,
                             int crossings);

#endif

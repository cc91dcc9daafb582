// Continuous tests of a sphere moving against a segment (a capsule's end
// sphere against a body's edge, a capsule against world face edges) and of
// a moving capsule segment against a list of fixed points, with the
// point-against-sphere helpers that complete their records. They follow
// the conventions of kq_PhysContinuous.h.
//
// An input that is not finite, a radius of 0 or below and a zero-length
// segment give no contact and leave the record alone (PointTouchesSphere-
// Contact writes pointA before its test); a required pointer that is NULL
// is a failed check; a NULL body named "or NULL" is the world.
#ifndef KQ_PHYSCAPSULEPOINTS_H
#define KQ_PHYSCAPSULEPOINTS_H

#include <stdint.h>

#include "kq_PhysContinuous.h"

// The sphere of radius r whose centre moves from c0 by v, in the segment
// body's frame, against the segment s + u e (u in [0,1]) of that body; the
// radius grows by the tolerance over the step. On contact: fraction,
// pointA the segment point, normalA the world normal toward the segment
// (blended between the segment body's poses by the segment parameter),
// pointB the sphere's surface point facing it at the start pose in the
// sphere body's start frame. 1, else 0 (also for motion along the segment).
int32_t SweptSphereSegment(float r, const kqV3* s, const kqV3* e, const kqV3* c0, const kqV3* v,
                           kqContactRow* record, const kqPhysBody* segment_body,
                           const kqPhysBody* sphere_body);

// The same against a body's segment or, with segment_body NULL, a world
// segment (test frame world), whose end points the sphere meets as
// spheres. Against the world pointA is the sphere's surface point at the
// start pose and normalA the normal into the sphere, both in its start
// frame. A sphere that does not reach the segment gets the resting test
// SphereTouchesSegment. 1, else 0.
int32_t SweptSphereSegmentEx(float r, const kqV3* s, const kqV3* e, const kqV3* c0, const kqV3* v,
                             kqContactRow* record, const kqPhysBody* segment_body,
                             const kqPhysBody* sphere_body);

// The sphere at its end centre c1 resting within twice the tolerance of the
// segment (not overlapping it): fraction 1.05, with end poses throughout.
// 1, else 0.
int32_t SphereTouchesSegment(float r, const kqV3* s, const kqV3* e, const kqV3* c1,
                             kqContactRow* record, const kqPhysBody* segment_body,
                             const kqPhysBody* sphere_body);

// The capsule segment s + u e of radius r2 moving by ds and de (both end
// points in straight lines) against the points whose skip byte is 0, each
// grown by r1, in the points' body's frame (world with points_body NULL).
// Every contact goes to the object list (AddSweptContact, a vertex contact
// with the points' body first) or to the world list
// (AddWorldContactFromRecord: KQ_ROW_WORLD_VERTEX_INSIDE along the
// segment, KQ_ROW_WORLD_ROUND_EDGE at an end); answers the contact count
// the lists return (contacts unchanged for a negative point count).
int MovingCapsulePoints(float r1, float r2, const kqV3* points, const kqV3* s, const kqV3* e,
                        const kqV3* ds, const kqV3* de, kqPhysBody* points_body,
                        kqPhysBody* capsule_body, const uint8_t* skip, int count, int contacts);

// The point moving from p0 by dp (the moving body's, in the test frame)
// against the sphere of radius r about c (the points' body's, or the
// world's): touching at the start (fraction 0), its entry, or resting at
// the end (PointTouchesSphereContact). 1, else 0 (also when it starts
// inside).
int32_t MovingPointSphereContact(const kqPhysBody* points_body, const kqPhysBody* moving_body,
                                 const kqV3* p0, const kqV3* dp, float r, const kqV3* c,
                                 kqContactRow* record);

// pointA = p0 + dp; when that lies within the tolerance band outside the
// sphere (r^2 <= h^2 <= r (r + tol)) the contact at fraction 1.05. 1, else 0.
int32_t PointTouchesSphereContact(const kqPhysBody* points_body, const kqPhysBody* moving_body,
                                  const kqV3* p0, const kqV3* dp, float r, const kqV3* c,
                                  kqContactRow* record);

// Completes a record whose fraction and pointA (the moving point at that
// fraction, test frame) are set; p0 is the moving point at the start.
// The normal is unit(c - pointA). Points of a body: normalA that normal
// blended between the body's poses at the fraction (world), pointA = c,
// pointB = p0 in the moving body's start frame. World points: normalA the
// normal into the moving body's start frame, negated, and pointA = p0 in
// that frame.
void FinishSphereContact(kqContactRow* record, const kqV3* c, const kqPhysBody* points_body,
                         const kqPhysBody* moving_body, const kqV3* p0);

#endif

// The contact list of a pair of bodies and the builders that turn a
// contact found in one body's frame into a row of it.
//
// The list is the pair's row output of kqgObject_collision: at most 4 rows
// sorted by fraction (a new contact goes behind held ones of the same
// fraction). A row holds body 1 as bodyA with its current form, body 2 as
// bodyB with its current form, feature 0, the kind as its type, each point
// in its body's frame relative to the centre of mass and the world normal
// in each body's start frame. The value and response fields keep what the
// slot held.
#ifndef KQ_PHYSOBJECTCOLL_H
#define KQ_PHYSOBJECTCOLL_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// The fraction of an empty slot of the list.
constexpr float kqgObject_list_sentinel = 2.0f;

// Inserts one contact into the list of count rows (0 to 4) and answers the
// new count. A contact later than all four rows of a full list is dropped.
// A fraction that is not a number or 2.0 or more, and a point or normal
// that is not finite, is reported (maths error 2, then physics error 10
// "Nan in physics(2)") while the list has room and dropped silently when
// it is full; should the report return, the list is left as it was.
int AddObjectContact(kqContactRow* list, kqPhysBody* body1, float t, const kqV3* p1, const kqV3* p2,
                     const kqV3* world_normal, int count, kqPhysBody* body2, uint32_t kind);

// A contact record's fraction, pointA (body 1's frame), normalA (world) and
// pointB (body 2's frame) as a vertex contact (KQ_ROW_VERTEX_FACE) in the
// state's list.
int AddSweptContact(const kqContactRow* record, kqPhysBody* body1, kqPhysBody* body2, int count);

// Two rounded cores touching at fraction t (KQ_ROW_ROUNDED_CORES): Y's core
// point c and the unit normal n in Y's frame, X's core point q in X's
// frame, the radii rY and rX. The points lie on the rounded surfaces; the
// world normal is n blended between Y's poses, not renormalised.
int AddRoundedContact(int count, kqPhysBody* Y, float t, float rY, float rX, kqPhysBody* X,
                      const kqV3* c, const kqV3* n, const kqV3* q);

// A sphere of radius r about s (S's frame) touching the polyhedral body P
// at point (P's frame) with the normal n (P's frame) at fraction t
// (KQ_ROW_SPHERE_POLYHEDRON); the state's count is updated.
void AddSphereFaceContact(const kqV3* point, float t, float r, kqPhysBody* P, kqPhysBody* S,
                          const kqV3* n, const kqV3* s);

#endif

// Body-against-world collision: the body's world contact list, the kinetic
// energy of a body ring and the maths-error report of the contact lists.
//
// The world contact list is the run of rows behind the rows a collision
// round already holds: at most 4, sorted by fraction (ties keep the order
// of arrival), with no two rows at one place with parallel or opposite
// normals. Rows carry the body as bodyA, the world (NULL) as bodyB, the
// face as the feature, the current form and the feature index of
// kqgWorld_collision, the point relative to the centre of mass and the
// normal, both in the body's frame.
#ifndef KQ_PHYSWORLDCOLL_H
#define KQ_PHYSWORLDCOLL_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// The fraction of the empty slot the world list appends while it has room.
constexpr float kqgWorld_list_sentinel = 200.0f;

// Adds one contact to the list of held rows (0 to 4) and answers the new
// number held. A world joint (the body's own or, for a merged body, its
// merge root's) filters first unless the body has KQ_BODY2_SOLVE_WORLD_JOINT:
// a line joint keeps contacts whose normal lies along its line and treats
// the others as a point joint does, which drops contacts near its anchor
// and every contact of a merged body. A contact within 0.0005 squared
// distance of a held one with a normal within a cosine of 0.95, or within
// 0.0045 with an opposite normal, replaces that row only when it is
// earlier. A fraction that is not a number or 200 or more, and a point,
// normal or second point that is not finite, is reported (maths error 1,
// then physics error 10 "Nan in physics(1)") while the list has room and
// dropped silently when it is full; should the report return, the list is
// left as it was. second (or NULL) becomes pointB as given.
int AddWorldContact(kqContactRow* rows, float t, const kqV3* point, const kqV3* normal, int held,
                    kqPhysBody* body, uint32_t type, kqFace* face, const kqV3* second);

// AddWorldContact of a record's fraction, pointA and normalA into the
// state's row array, with the state's record face and no second point.
int AddWorldContactFromRecord(const kqContactRow* record, kqPhysBody* body, uint32_t type,
                              int held);

// Kinetic energy per unit mass of the ring through ring_next (a NULL link
// ends it), each ring body with all its descendants, as the sum of
// BodyTreeEnergy over the summed mass; 0 when that mass is not positive
// and finite.
float kq_PhysBody_KineticEnergy(kqPhysBody* ring);
// Adds the masses of the body and its descendants to *mass and answers the
// sum of their energy terms, merged bodies counting no energy.
float BodyTreeEnergy(kqPhysBody* body, float* mass);
// m |v|^2 + Ix wx^2 + Iy wy^2 + Iz wz^2: twice the kinetic energy.
float BodyEnergyTerm(const kqPhysBody* body);

// Kinds of the maths-error report.
enum { KQ_MATHS_ERROR_WORLD = 1, KQ_MATHS_ERROR_BODIES = 2 };

// The first call of a run logs "Maths Error <kind>", "o1=<name> o2=<name>"
// (the lumps' names, empty without a lump or name; "world" for no other
// body) and "Fraction <fraction> Type <type>"; later calls log nothing.
void ReportMathsError(int kind, kqPhysBody* body, kqPhysBody* other, uint32_t type, float fraction);

#endif

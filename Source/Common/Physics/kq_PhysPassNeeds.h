// INTERIM: the calls of the collision pass into the jointed solve, the
// world collision and the body-pair collision, with their final
// signatures, until those land. Each does nothing and answers "no contact";
// the real headers replace this file.
#ifndef KQ_PHYSPASSNEEDS_H
#define KQ_PHYSPASSNEEDS_H

#include "kq_PhysTypes.h"

// Moves root and its hierarchy to their trial transforms for a step (0:
// builds the joint system only, -1.0: rebuilds it). For now: nothing.
void kq_Phys_SolveHierarchy(kqPhysBody* root, float step);
// Places the hierarchy's transforms for a step. For now: nothing.
void PositionHierarchy(kqPhysBody* root, float step);
// Sets up the world height cut of the body. For now: nothing.
void kq_Phys_PrepareWorldHeightCutoff(kqPhysBody* body);
// Rows of the body against the world from rows[count]. For now: 0.
int32_t kq_Phys_CollideBodyWithWorld(kqPhysBody* body, kqContactRow* rows, int32_t count);
// Rows of two bodies from rows[held]. For now: 0.
int32_t kq_Phys_CollideBodies(kqPhysBody* body1, kqPhysBody* body2, kqContactRow* rows,
                              int32_t held);

#endif

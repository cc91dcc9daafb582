// INTERIM: see kq_PhysPassNeeds.h.
#include "kq_PhysPassNeeds.h"

// Nothing here reads its arguments, so null bodies or rows are accepted, and both collide calls
// answer a constant 0.
void kq_Phys_SolveHierarchy(kqPhysBody*, float) {}
void PositionHierarchy(kqPhysBody*, float) {}
void kq_Phys_PrepareWorldHeightCutoff(kqPhysBody*) {}
int32_t kq_Phys_CollideBodyWithWorld(kqPhysBody*, kqContactRow*, int32_t) { return 0; }
int32_t kq_Phys_CollideBodies(kqPhysBody*, kqPhysBody*, kqContactRow*, int32_t) { return 0; }

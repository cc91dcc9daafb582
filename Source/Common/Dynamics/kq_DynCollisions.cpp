#include "kq_DynCollisions.h"

int kq_DynObject_ApplyCollisionDefaults(kqLump*) { return 0; }
int kq_Dynamics_CollisionPass(kqDynObjectList*) { return 0; }

#include "kq_DynCollisions.h"

int kq_DynObject_ApplyCollisionDefaults(kqLump*) { return 0; }

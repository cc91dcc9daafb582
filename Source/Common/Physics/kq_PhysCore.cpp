#include "kq_PhysCore.h"

int kq_Phys_IsInCollisionPass(void) { return 0; }

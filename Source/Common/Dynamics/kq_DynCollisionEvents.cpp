#include "kq_DynCollisionEvents.h"

int CollectCollisionEvents(kqContactRow**, int) { return 0; }
void ProcessCollisionEvents(void) {}

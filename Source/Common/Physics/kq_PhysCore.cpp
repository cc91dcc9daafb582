// The physics core.
#include "kq_PhysCore.h"

int DoCollisions(kqPhysBody** /*first_body*/, const kqContactCollector* /*collector*/) { return 0; }

int kq_Phys_IsInCollisionPass(void) { return 0; }

int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* /*body*/, kqPhysBody* /*other*/,
                                      const kqContactCollector* /*contact*/) {
  return KQ_COLLISION_NO_CHANGE;
}

// The physics core.
#include "kq_PhysCore.h"

int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* /*body*/, kqPhysBody* /*other*/,
                                      const kqContactCollector* /*contact*/) {
  return KQ_COLLISION_NO_CHANGE;
}

// The physics core: the collision pass, sleeping and waking, and the
// collision callback of placed bodies.
#ifndef KQ_PHYSCORE_H
#define KQ_PHYSCORE_H

#include "kq_PhysTypes.h"

// Asks the body's collision callback about a contact with other (NULL: the
// world or a limit) and answers its answer; KQ_COLLISION_NO_CHANGE when
// nothing is to change.
int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* body, kqPhysBody* other,
                                      const kqContactCollector* contact);

#endif

// The physics core: the collision pass, sleeping and waking, and the
// collision callback of placed bodies.
//
// No pass runs yet: the pass state answers 0 and the callback asks nobody.
#ifndef KQ_PHYSCORE_H
#define KQ_PHYSCORE_H

#include "kq_PhysTypes.h"

// Resolves the collisions of a body chain (the word that holds its first
// body), handing the solved rows to collector. For now it does nothing and
// answers 0.
int DoCollisions(kqPhysBody** first_body, const kqContactCollector* collector);

// Non-zero while the collision pass runs.
int kq_Phys_IsInCollisionPass(void);

// Asks the body's collision callback about a contact with other (NULL: the
// world or a limit) and answers its answer; KQ_COLLISION_NO_CHANGE when
// nothing is to change.
int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* body, kqPhysBody* other,
                                      const kqContactCollector* contact);

#endif

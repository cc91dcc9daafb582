// The physics core's collision pass.
//
// For now only its state query: no pass runs yet, so it answers 0.
#ifndef KQ_PHYSCORE_H
#define KQ_PHYSCORE_H

// Non-zero while the collision pass runs.
int kq_Phys_IsInCollisionPass(void);

#endif

// The physics pools: "Physics Limit Pool" and "Physics Weakness Pool".
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_PHYSMEMORY_H
#define KQ_PHYSMEMORY_H

// Creates the two physics pools.
void kq_PhysMemory_Init(void);
// Destroys the physics pools that exist.
void kq_PhysMemory_Shutdown(void);

#endif

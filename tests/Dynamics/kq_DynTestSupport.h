// What the dynamics tests share.
#ifndef KQ_DYNTESTSUPPORT_H
#define KQ_DYNTESTSUPPORT_H

#include "kq_DynBehaviours.h"

// The behaviour types take their parameter blocks from the memory manager's
// shared size-class pools, which once made live until MemShutdown. A test
// that compares memory with a baseline makes and frees the standard types
// once before it takes the baseline, so that the baseline holds those pools.
inline void MakeBehaviourSizeClasses() {
  kq_Behaviours_CreatePools();
  kq_Behaviours_Init();
  kq_Behaviours_Shutdown();
  kq_Behaviours_DestroyPools();
}

#endif

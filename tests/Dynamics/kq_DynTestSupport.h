// What the dynamics tests share.
#ifndef KQ_DYNTESTSUPPORT_H
#define KQ_DYNTESTSUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_Lump.h"
#include "kq_Memory.h"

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

// The start of a test of the dynamics layer: the memory manager, an empty
// owner table, the replay recorder, fresh lump counters and the behaviour
// size classes. *baseline is the memory the test must end with; the test
// starts the dynamics itself.
inline void BeginDynamicsTest(kqMemStats* baseline) {
  MemInit(NULL);
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  kq_AR_Init();
  kq_Lump_ResetCounters();
  MakeBehaviourSizeClasses();
  MemGetStats(baseline);
}

// The end of such a test, once it has shut the dynamics down: the recorder
// (which frees the session types the dynamics registered) and the memory
// manager, the live blocks checked against the baseline first.
inline void EndDynamicsTest(const kqMemStats& baseline) {
  kq_AR_Shutdown();
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(baseline.live_blocks, after.live_blocks) << "back at the memory baseline";
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  MemShutdown();
}

#endif

// What the controller's files share: the pools and the global dependency
// list. Nothing outside the dynamics controller includes this.
#ifndef KQ_DYNCONTROLLERLOCAL_H
#define KQ_DYNCONTROLLERLOCAL_H

#include <stdint.h>

struct kqDependency;

// Handles of the seven controller pools (0 while absent).
struct kqDynControllerPools {
  uint32_t elements;
  uint32_t changes;
  uint32_t dependencies;
  uint32_t dependency_links;
  uint32_t flush_points;
  uint32_t flush_events;
  uint32_t possessions;
};
extern kqDynControllerPools kqgDyn_pools;

// Every dependency, newest first.
extern kqDependency* kqgDyn_dependencies;

#endif

// Start-up and shutdown of the dynamics layer, and the navigation pools.
//
// kq_Dynamics_Startup brings the dynamics up in a fixed order (physics pools
// first, the named joint callbacks last); kq_Dynamics_Shutdown takes them
// down in reverse. kqgDynamics_started ties the two together: shutdown of a
// layer that never started does nothing.
#ifndef KQ_DYNSTARTUP_H
#define KQ_DYNSTARTUP_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// 1 after a successful kq_Dynamics_Startup, 0 again after a successful
// kq_Dynamics_Shutdown.
extern uint32_t kqgDynamics_started;

// The collision-event list of a mechanics step: KQ_COLLISION_EVENT_MAX
// events (a static array, pointed at with the physics memory, NULL while the
// physics memory is down) and the number in use.
extern kqCollisionEvent* kqgCollision_events;
extern int32_t kqgCollision_event_count;

// One step of the start-up or shutdown: the function it runs, named for
// tests and reports, and whether its result counts (a step whose result is
// not looked at never ends the chain).
struct kqDynStep {
  const char* name;
  int (*run)(void);
  int checked;
};

enum { KQ_DYN_STARTUP_STEPS = 16, KQ_DYN_SHUTDOWN_STEPS = 14 };

// The orders of start-up (the physics memory first, the four joint
// callbacks, then the started flag) and shutdown (the named callbacks freed,
// the started flag cleared, then the physics memory).
extern const kqDynStep kqgDyn_startup_order[KQ_DYN_STARTUP_STEPS];
extern const kqDynStep kqgDyn_shutdown_order[KQ_DYN_SHUTDOWN_STEPS];
// The tables start-up and shutdown run: the two above, unless a test points
// them at tables of its own, of the same lengths, to watch or fail steps.
extern const kqDynStep* kqgDyn_startup_steps;
extern const kqDynStep* kqgDyn_shutdown_steps;

// 0, or the first non-zero code of its checked steps (nothing made before
// it is undone, and the layer stays stopped).
int kq_Dynamics_Startup(void);
// 0 when the layer was not started or every checked step succeeded; else
// the first non-zero code, with the layer still flagged as started. A layer
// that is not started has only what a failed start-up made released.
int kq_Dynamics_Shutdown(void);

// Creates "NAV_OBS", "NAV_JOIN" and "NAV_REF"; answers the handle of
// "NAV_REF" (0 when it could not be made). A pool that fails keeps handle 0.
uint32_t kq_Nav_CreatePools(void);
// Destroys each navigation pool that exists and clears its handle.
void kq_Nav_DestroyPools(void);
// The handles of the three pools, in the order above (0 when absent).
uint32_t kq_Nav_PoolHandle(int index);

#endif

// Start-up and shutdown of the dynamics layer, and the navigation pools.
//
// kq_Dynamics_Startup brings the dynamics up in a fixed order (physics pools
// first, the named joint callbacks last); kq_Dynamics_Shutdown takes them
// down in reverse. kqgDynamics_started ties the two together: shutdown of a
// layer that never started does nothing.
#ifndef KQ_DYNSTARTUP_H
#define KQ_DYNSTARTUP_H

#include <stdint.h>

// 1 after a successful kq_Dynamics_Startup, 0 again after a successful
// kq_Dynamics_Shutdown.
extern uint32_t kqgDynamics_started;

// 0, or the first non-zero code of its steps (nothing made before it is
// undone, and the layer stays stopped).
int kq_Dynamics_Startup(void);
// 0 when the layer was not started or every tested step succeeded; else the
// first non-zero code, with the layer still flagged as started.
int kq_Dynamics_Shutdown(void);

// Creates "NAV_OBS", "NAV_JOIN" and "NAV_REF"; answers the handle of
// "NAV_REF" (0 when it could not be made). A pool that fails keeps handle 0.
uint32_t kq_Nav_CreatePools(void);
// Destroys each navigation pool that exists and clears its handle.
void kq_Nav_DestroyPools(void);
// The handles of the three pools, in the order above (0 when absent).
uint32_t kq_Nav_PoolHandle(int index);

#endif

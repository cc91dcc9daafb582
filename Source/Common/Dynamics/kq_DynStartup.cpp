#include "kq_DynStartup.h"

#include "kq_Callback.h"
#include "kq_DynActions.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynObjects.h"
#include "kq_DynPools.h"
#include "kq_DynSubstances.h"
#include "kq_DynSynchronisation.h"
#include "kq_DynVehicle.h"
#include "kq_DynVolumes.h"
#include "kq_Memory.h"
#include "kq_PhysMemory.h"

uint32_t kqgDynamics_started = 0;
kqCollisionEvent* kqgCollision_events = NULL;
int32_t kqgCollision_event_count = 0;

namespace {

enum { NAV_POOL_COUNT = 3 };

struct NavPoolDef {
  const char* name;
  uint32_t element_size;
  uint32_t per_block;
  uint32_t blocks;
};

}  // namespace

// Pools kept ready for a navigation layer built on the engine; nothing in
// the engine takes records from them.
static const NavPoolDef kNavPools[NAV_POOL_COUNT] = {
    {"NAV_OBS", 32, 16, 16},
    {"NAV_JOIN", 52, 16, 4},
    {"NAV_REF", 8, 32, 8},
};

static uint32_t s_nav_pool_handles[NAV_POOL_COUNT];

// The collision events live beside the physics work areas: a collision pass
// must never find them missing.
static kqCollisionEvent s_collision_events[KQ_COLLISION_EVENT_MAX];

static int StartPhysicsMemory(void) {
  kq_PhysMemory_Init();
  kqgCollision_events = s_collision_events;
  kqgCollision_event_count = 0;
  return 0;
}

static int StopPhysicsMemory(void) {
  kq_PhysMemory_Shutdown();
  kqgCollision_events = NULL;
  kqgCollision_event_count = 0;
  return 0;
}

// Registers a joint callback under its name, unless a start-up before this
// one (which failed later on) registered it already.
static int RegisterJointCallback(kqJointWeaknessCallback callback, const char* name) {
  const kqCallbackFunction function = reinterpret_cast<kqCallbackFunction>(callback);
  if (kq_FindCallback(name) == function) return 0;
  return kq_RegisterCallback(function, name);
}

static int RegisterTorqueWeakness(void) {
  return RegisterJointCallback(ConstraintTorqueWeaknessCallBack,
                               "ConstraintTorqueWeaknessCallBack");
}

static int RegisterTorqueWeaknessNoTwist(void) {
  return RegisterJointCallback(ConstraintTorqueWeaknessNoTwistCallBack,
                               "ConstraintTorqueWeaknessNoTwistCallBack");
}

static int RegisterForceWeakness(void) {
  return RegisterJointCallback(ConstraintForceWeaknessCallBack, "ConstraintForceWeaknessCallBack");
}

static int RegisterBreakJoint(void) { return RegisterJointCallback(BreakJoint, "BreakJoint"); }

static int SetStarted(void) {
  kqgDynamics_started = 1;
  return 0;
}

static int ClearStarted(void) {
  kqgDynamics_started = 0;
  return 0;
}

static int DestroyReadPools(void) {
  kq_DynController_DestroyReadPools();
  return 0;
}

// Runs the steps in order until a checked one answers non-zero; answers
// that code or 0.
static int RunSteps(const kqDynStep* steps, int count) {
  for (int i = 0; i < count; ++i) {
    const int code = steps[i].run();
    if (code != 0 && steps[i].checked) return code;
  }
  return 0;
}

// The physics pools come first and go last: everything between may hold
// limits and weaknesses. The named callbacks are registered last and freed
// just before them.
const kqDynStep kqgDyn_startup_order[KQ_DYN_STARTUP_STEPS] = {
    {"kq_PhysMemory_Init", StartPhysicsMemory, 0},
    {"kq_DynController_Init", kq_DynController_Init, 1},
    {"kq_DynObjects_Init", kq_DynObjects_Init, 1},
    {"kq_Actions_Init", kq_Actions_Init, 1},
    {"kq_Volumes_Init", kq_Volumes_Init, 1},
    {"kq_Media_Init", kq_Media_Init, 1},
    {"kq_Behaviours_CreatePools", kq_Behaviours_CreatePools, 1},
    {"kq_Behaviours_Init", kq_Behaviours_Init, 1},
    {"kq_Substances_RegisterStandard", kq_Substances_RegisterStandard, 1},
    {"kq_DynPools_Init", kq_DynPools_Init, 1},
    {"kq_DynVehicle_ResetList", kq_DynVehicle_ResetList, 1},
    {"ConstraintTorqueWeaknessCallBack", RegisterTorqueWeakness, 1},
    {"ConstraintTorqueWeaknessNoTwistCallBack", RegisterTorqueWeaknessNoTwist, 1},
    {"ConstraintForceWeaknessCallBack", RegisterForceWeakness, 1},
    {"BreakJoint", RegisterBreakJoint, 1},
    {"kqgDynamics_started = 1", SetStarted, 0},
};

const kqDynStep kqgDyn_shutdown_order[KQ_DYN_SHUTDOWN_STEPS] = {
    {"kq_Behaviours_Shutdown", kq_Behaviours_Shutdown, 1},
    {"kq_Behaviours_DestroyPools", kq_Behaviours_DestroyPools, 1},
    {"kq_DynPools_Shutdown", kq_DynPools_Shutdown, 1},
    {"kq_DynObjects_Shutdown", kq_DynObjects_Shutdown, 1},
    {"kq_Actions_Shutdown", kq_Actions_Shutdown, 1},
    {"kq_Media_Release", kq_Media_Release, 1},
    {"kq_Volumes_DestroyLinkPool", kq_Volumes_DestroyLinkPool, 1},
    {"kq_Substances_RemoveStandard", kq_Substances_RemoveStandard, 1},
    {"kq_DynController_Shutdown", kq_DynController_Shutdown, 1},
    {"kq_DynSync_Shutdown", kq_DynSync_Shutdown, 1},
    {"kq_DynController_DestroyReadPools", DestroyReadPools, 0},
    {"kq_FreeCallbacks", kq_FreeCallbacks, 1},
    {"kqgDynamics_started = 0", ClearStarted, 0},
    {"kq_PhysMemory_Shutdown", StopPhysicsMemory, 0},
};

const kqDynStep* kqgDyn_startup_steps = kqgDyn_startup_order;
const kqDynStep* kqgDyn_shutdown_steps = kqgDyn_shutdown_order;

int kq_Dynamics_Startup(void) { return RunSteps(kqgDyn_startup_steps, KQ_DYN_STARTUP_STEPS); }

int kq_Dynamics_Shutdown(void) {
  if (kqgDynamics_started == 0) {
    // A failed start-up may have made the physics memory, the controller,
    // the objects and the mechanics, the action pools, the volume trees and media, the behaviour
    // pools and types and some of the standard substances; each releases only what exists, so they
    // are safe to release from any state (in the order of a full shutdown).
    kq_Behaviours_Shutdown();
    kq_Behaviours_DestroyPools();
    kq_DynObjects_Shutdown();
    kq_Actions_Shutdown();
    kq_Media_Release();
    kq_Volumes_DestroyLinkPool();
    kq_Substances_RemoveStandard();
    kq_DynController_DestroyReadPools();
    kq_DynController_Shutdown();
    StopPhysicsMemory();
    return 0;
  }
  return RunSteps(kqgDyn_shutdown_steps, KQ_DYN_SHUTDOWN_STEPS);
}

uint32_t kq_Nav_CreatePools(void) {
  for (int i = 0; i < NAV_POOL_COUNT; ++i) {
    const NavPoolDef& def = kNavPools[i];
    s_nav_pool_handles[i] = MemCreatePool(def.element_size, def.per_block, def.blocks, def.name, 0);
  }
  return s_nav_pool_handles[NAV_POOL_COUNT - 1];
}

void kq_Nav_DestroyPools(void) {
  for (int i = 0; i < NAV_POOL_COUNT; ++i) {
    if (s_nav_pool_handles[i] != 0) {
      MemDestroyPool(s_nav_pool_handles[i]);
      s_nav_pool_handles[i] = 0;
    }
  }
}

uint32_t kq_Nav_PoolHandle(int index) {
  if (index < 0 || index >= NAV_POOL_COUNT) return 0;
  return s_nav_pool_handles[index];
}

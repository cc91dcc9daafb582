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

namespace {

enum { NAV_POOL_COUNT = 3 };

// One navigation pool: its name and the sizes it is made with.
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

typedef int (*StepFunction)(void);

// Runs steps in order until one answers non-zero; answers that code or 0.
static int RunSteps(const StepFunction* steps, int count) {
  for (int i = 0; i < count; ++i) {
    const int code = steps[i]();
    if (code != 0) return code;
  }
  return 0;
}

static int RegisterJointCallbacks(void) {
  int code =
      kq_RegisterCallback(reinterpret_cast<kqCallbackFunction>(ConstraintTorqueWeaknessCallBack),
                          "ConstraintTorqueWeaknessCallBack");
  if (code != 0) return code;
  code = kq_RegisterCallback(
      reinterpret_cast<kqCallbackFunction>(ConstraintTorqueWeaknessNoTwistCallBack),
      "ConstraintTorqueWeaknessNoTwistCallBack");
  if (code != 0) return code;
  code = kq_RegisterCallback(reinterpret_cast<kqCallbackFunction>(ConstraintForceWeaknessCallBack),
                             "ConstraintForceWeaknessCallBack");
  if (code != 0) return code;
  return kq_RegisterCallback(reinterpret_cast<kqCallbackFunction>(BreakJoint), "BreakJoint");
}

int kq_Dynamics_Startup(void) {
  // The physics pools come first and go last: everything after may hold
  // limits and weaknesses.
  kq_PhysMemory_Init();

  static const StepFunction kSteps[] = {
      kq_DynController_Init,  kq_DynObjects_Init,
      kq_Actions_Init,        kq_Volumes_Init,
      kq_Media_Init,          kq_Behaviours_CreatePools,
      kq_Behaviours_Init,     kq_Substances_RegisterStandard,
      kq_DynPools_Init,       kq_DynVehicle_ResetList,
      RegisterJointCallbacks,
  };
  const int code = RunSteps(kSteps, static_cast<int>(sizeof kSteps / sizeof kSteps[0]));
  if (code != 0) return code;
  kqgDynamics_started = 1;
  return 0;
}

int kq_Dynamics_Shutdown(void) {
  if (kqgDynamics_started == 0) return 0;

  static const StepFunction kSteps[] = {
      kq_Behaviours_Shutdown,     kq_Behaviours_DestroyPools,    kq_DynPools_Shutdown,
      kq_DynObjects_Shutdown,     kq_Actions_Shutdown,           kq_Media_Release,
      kq_Volumes_DestroyLinkPool, kq_Substances_ReleaseStandard, kq_DynController_Shutdown,
      kq_DynSync_Shutdown,
  };
  int code = RunSteps(kSteps, static_cast<int>(sizeof kSteps / sizeof kSteps[0]));
  if (code != 0) return code;
  kq_DynController_DestroyReadPools();
  code = kq_FreeCallbacks();
  if (code != 0) return code;
  kqgDynamics_started = 0;
  kq_PhysMemory_Shutdown();
  return 0;
}

uint32_t kq_Nav_CreatePools(void) {
  for (int i = 0; i < NAV_POOL_COUNT; ++i) {
    const NavPoolDef& pool = kNavPools[i];
    s_nav_pool_handles[i] =
        MemCreatePool(pool.element_size, pool.per_block, pool.blocks, pool.name, 0);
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

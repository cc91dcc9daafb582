#include "kq_PhysMemory.h"

#include "kq_Debug.h"
#include "kq_Memory.h"

uint32_t kqgPhys_limit_pool = 0;
uint32_t kqgPhys_weakness_pool = 0;
uint8_t* kqgPhys_scratch_base = NULL;
uint32_t kqgPhys_scratch_size = 0;
uint8_t* kqgPhys_scratch_top = NULL;
uint32_t kqgPhys_scratch_capacity = KQ_PHYS_SCRATCH_DEFAULT_CAPACITY;
kqPhysErrorHook kqgPhys_error_hook = NULL;

float* kqgLCP_factor_area = NULL;
float* kqgPhys_lcp_top = NULL;
kqContactRow* kqgFriction_rows = NULL;
int32_t kqgFriction_row_count = 0;

namespace {

// The work areas are static: their sizes follow from the solver's limits,
// and a collision pass must never find them missing.
float factor_area[KQ_PHYS_FACTOR_AREA_FLOATS];
float system_area[KQ_PHYS_SYSTEM_AREA_BELOW + KQ_PHYS_SYSTEM_AREA_ABOVE];
kqContactRow friction_rows[KQ_PHYS_FRICTION_ROWS];

// The scratch block made at init, and a host's area that replaces it.
struct ScratchAreas {
  uint8_t* own;
  uint32_t own_size;
  uint8_t* host;
  uint32_t host_size;
};
ScratchAreas areas;

// top + n <= base + size, in integers: the top may have been pushed past
// the end by a commit whose overflow report returned.
int ScratchFits(uint32_t n) {
  const uintptr_t used = reinterpret_cast<uintptr_t>(kqgPhys_scratch_top) -
                         reinterpret_cast<uintptr_t>(kqgPhys_scratch_base);
  return used <= kqgPhys_scratch_size && n <= kqgPhys_scratch_size - used;
}

}  // namespace

void kq_PhysMemory_Init(void) {
  if (kqgPhys_limit_pool == 0) {
    kqgPhys_limit_pool = MemCreatePool(sizeof(kqPhysLimit), KQ_PHYS_LIMIT_POOL_PER_BLOCK,
                                       KQ_PHYS_LIMIT_POOL_BLOCKS, "Physics Limit Pool", 0);
  }
  if (kqgPhys_weakness_pool == 0) {
    kqgPhys_weakness_pool = MemCreatePool(sizeof(kqPhysWeakness), KQ_PHYS_WEAKNESS_POOL_PER_BLOCK,
                                          KQ_PHYS_WEAKNESS_POOL_BLOCKS, "Physics Weakness Pool", 0);
  }
  if (areas.own == NULL && kqgPhys_scratch_capacity != 0) {
    areas.own = static_cast<uint8_t*>(MemAlloc(kqgPhys_scratch_capacity, 0));
    areas.own_size = areas.own ? kqgPhys_scratch_capacity : 0;
  }
  kqgLCP_factor_area = factor_area;
  kqgPhys_lcp_top = system_area + KQ_PHYS_SYSTEM_AREA_BELOW;
  kqgFriction_rows = friction_rows;
}

void kq_PhysMemory_Shutdown(void) {
  if (kqgPhys_limit_pool != 0) {
    MemDestroyPool(kqgPhys_limit_pool);
    kqgPhys_limit_pool = 0;
  }
  if (kqgPhys_weakness_pool != 0) {
    MemDestroyPool(kqgPhys_weakness_pool);
    kqgPhys_weakness_pool = 0;
  }
  kq_PhysScratch_Detach();
  // A host's area may not outlive the engine; the hook, a function, stays.
  areas.host = NULL;
  areas.host_size = 0;
  if (areas.own != NULL) {
    MemFree(areas.own);
    areas.own = NULL;
    areas.own_size = 0;
  }
  kqgLCP_factor_area = NULL;
  kqgPhys_lcp_top = NULL;
  kqgFriction_rows = NULL;
  kqgFriction_row_count = 0;
}

kqPhysJoint* kq_PhysJoint_Alloc(void* owner) {
  return static_cast<kqPhysJoint*>(
      MemAlloc(sizeof(kqPhysJoint), KQ_MEM_ZERO | KQ_MEM_PARENT, owner));
}

kqPhysWeakness* kq_PhysWeakness_Alloc(void* owner) {
  return static_cast<kqPhysWeakness*>(
      MemPoolAllocArg(kqgPhys_weakness_pool, KQ_MEM_ZERO | KQ_MEM_PARENT, owner));
}

int kq_PhysLimit_Free(kqPhysLimit* limit, kqPhysJoint* joint) {
  MemFreeChild(limit, joint);
  return 0;
}

void kq_PhysError(int32_t code, const char* text) {
  if (kqgPhys_error_hook) kqgPhys_error_hook(code, text);
  kq_NoteErrorLocation(KQ_SOURCE_FILE, __LINE__);
  if (text != NULL) {
    kq_ReportError("Physics Error", "%d) %s", static_cast<int>(code), text);
  } else {
    kq_ReportError("Physics Error", "Error = %d", static_cast<int>(code));
  }
}

int kq_PhysMemory_HasScratch(void) { return kqgPhys_scratch_base != NULL; }

void* kq_PhysScratch_Get(uint32_t n) {
  if (!ScratchFits(n)) kq_PhysError(KQ_PHYS_ERROR_SCRATCH_FULL, NULL);
  return kqgPhys_scratch_top;
}

// A size larger than the area is refused before it is rounded: rounding a
// size close to 2^32 up wraps to a small one that would fit. Such a size, if
// the report returns, leaves the top where it is.
void kq_PhysScratch_Commit(uint32_t n) {
  const uint32_t rounded = MemAlignSize(n);
  if (!ScratchFits(n) || !ScratchFits(rounded)) kq_PhysError(KQ_PHYS_ERROR_SCRATCH_FULL, NULL);
  if (rounded < n) return;
  kqgPhys_scratch_top =
      reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(kqgPhys_scratch_top) + rounded);
}

void kq_PhysScratch_Reset(void) { kqgPhys_scratch_top = kqgPhys_scratch_base; }

void kq_PhysScratch_Attach(void) {
  if (areas.host != NULL) {
    kqgPhys_scratch_base = areas.host;
    kqgPhys_scratch_size = areas.host_size;
  } else {
    kqgPhys_scratch_base = areas.own;
    kqgPhys_scratch_size = areas.own_size;
  }
  kqgPhys_scratch_top = kqgPhys_scratch_base;
}

void kq_PhysScratch_Detach(void) {
  kqgPhys_scratch_base = NULL;
  kqgPhys_scratch_size = 0;
  kqgPhys_scratch_top = NULL;
}

void kq_PhysScratch_Install(void* base, uint32_t size, kqPhysErrorHook hook) {
  areas.host = static_cast<uint8_t*>(base);
  areas.host_size = base ? size : 0;
  kqgPhys_error_hook = hook;
}

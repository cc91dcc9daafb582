// Physics memory and the physics error reporter.
//
// The physics keeps:
// - joints, allocated one by one as zero-filled children of their owner;
// - limits and weaknesses, from the "Physics Limit Pool" and the "Physics
//   Weakness Pool";
// - the scratch area, a stack into which the jointed solve lays the joint
//   systems of one collision pass. kq_PhysMemory_Init makes its block; the
//   collision pass attaches it at its start and resets and detaches it at
//   its end, so kq_PhysMemory_HasScratch is true exactly while a pass runs;
// - the static work areas of the solve: the factor area, the system area
//   and the friction rows.
//
// Every physics error goes through kq_PhysError: the error hook (when one
// is installed) is told first, then the fatal failed-check report titled
// "Physics Error" ends the program. Only a hook that leaves by other means
// (a test's longjmp or throw) gets control back.
#ifndef KQ_PHYSMEMORY_H
#define KQ_PHYSMEMORY_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// Physics error codes (the text is the caller's).
enum {
  KQ_PHYS_ERROR_FORM_TYPE = 1,     // a form type without an entry in a dispatch; ""
  KQ_PHYS_ERROR_ANGULAR_KIND = 5,  // a joint's angular kind out of range; no text
  KQ_PHYS_ERROR_SCRATCH_FULL = 6,  // the scratch area overflows; no text
  KQ_PHYS_ERROR_KIND = 8,          // a joint's linear kind or a limit kind out of range
  KQ_PHYS_ERROR_NAN = 10,          // a contact fraction is not a number
  KQ_PHYS_ERROR_ZERO_MASS = 13     // a body of mass 0 prepared for a frame; ""
};

enum {
  KQ_PHYS_LIMIT_POOL_PER_BLOCK = 32,
  KQ_PHYS_LIMIT_POOL_BLOCKS = 4,
  KQ_PHYS_WEAKNESS_POOL_PER_BLOCK = 24,
  KQ_PHYS_WEAKNESS_POOL_BLOCKS = 4,
  KQ_PHYS_SCRATCH_DEFAULT_CAPACITY = 1 << 20,
  // The factor area: KQ_PHYS_MAX_UNKNOWNS rows of KQ_PHYS_MAX_UNKNOWNS floats.
  KQ_PHYS_FACTOR_AREA_FLOATS = KQ_PHYS_MAX_UNKNOWNS * KQ_PHYS_MAX_UNKNOWNS,
  // The system area. A solve with nj leading joint unknowns builds its
  // packed system at kqgPhys_lcp_top - nj(nj+1)/2 (element (i, j <= i) at
  // i(i+1)/2 + j) and writes only from row nj on, so the area reaches
  // 128*129/2 floats below the top (the largest joint block) and
  // 152*153/2 floats above it (the largest system).
  KQ_PHYS_SYSTEM_AREA_BELOW = KQ_PHYS_MAX_JOINT_UNKNOWNS * (KQ_PHYS_MAX_JOINT_UNKNOWNS + 1) / 2,
  KQ_PHYS_SYSTEM_AREA_ABOVE = KQ_PHYS_MAX_UNKNOWNS * (KQ_PHYS_MAX_UNKNOWNS + 1) / 2
};
static_assert(KQ_PHYS_SYSTEM_AREA_BELOW == 8256, "the largest joint block");
static_assert(KQ_PHYS_SYSTEM_AREA_ABOVE == 11628, "the largest packed system");

// Told the code and text of every physics error before the fatal report.
typedef void (*kqPhysErrorHook)(int32_t code, const char* text);

// ---- Module state (all zero before kq_PhysMemory_Init) ----------------------------

extern uint32_t kqgPhys_limit_pool;     // pool handle, 0 when not created
extern uint32_t kqgPhys_weakness_pool;  // pool handle, 0 when not created
// The scratch area in use: NULL while no collision pass holds it.
extern uint8_t* kqgPhys_scratch_base;
extern uint32_t kqgPhys_scratch_size;
extern uint8_t* kqgPhys_scratch_top;  // first free byte
// Bytes of the scratch block kq_PhysMemory_Init makes; a host may change it
// before the dynamics start. Default KQ_PHYS_SCRATCH_DEFAULT_CAPACITY.
extern uint32_t kqgPhys_scratch_capacity;
extern kqPhysErrorHook kqgPhys_error_hook;  // NULL: none

// The solver's factor area (KQ_PHYS_FACTOR_AREA_FLOATS floats).
extern float* kqgLCP_factor_area;
// The top of the system area (see KQ_PHYS_SYSTEM_AREA_BELOW).
extern float* kqgPhys_lcp_top;
// KQ_PHYS_FRICTION_ROWS rows saved for friction during a pass.
extern kqContactRow* kqgFriction_rows;
// Rows saved in kqgFriction_rows, 0 to KQ_PHYS_FRICTION_ROWS.
extern int32_t kqgFriction_row_count;

// ---- Start and stop ------------------------------------------------------------------

// Creates the limit pool (kqPhysLimit elements, 32 per block, 4 blocks at
// once) and then the weakness pool (kqPhysWeakness, 24 per block, 4 blocks),
// makes the scratch block (not yet attached) and points the work areas at
// their static arrays. What already exists is kept. A pool or block that
// cannot be had stays 0 (the memory manager has the error).
void kq_PhysMemory_Init(void);
// Destroys the pools that exist, frees the scratch block, detaches the area,
// forgets a host's area and clears the work-area pointers (the hook stays).
// Safe twice and without init.
void kq_PhysMemory_Shutdown(void);

// ---- Records ---------------------------------------------------------------------------

// A zero-filled joint, a child block of owner (NULL for none). NULL with the
// memory manager's error when it cannot be had.
kqPhysJoint* kq_PhysJoint_Alloc(void* owner);
// A zero-filled weakness from the weakness pool, a child of owner. NULL
// with the memory manager's error (also when the pool does not exist).
kqPhysWeakness* kq_PhysWeakness_Alloc(void* owner);
// Frees a limit as a child of its joint, back into the limit pool. Answers 0.
int kq_PhysLimit_Free(kqPhysLimit* limit, kqPhysJoint* joint);

// ---- Errors ------------------------------------------------------------------------------

// Tells the hook, then raises the fatal report titled "Physics Error":
// "%d) %s" with a text (an empty text included), "Error = %d" without
// (NULL). Does not return unless the report handler does.
void kq_PhysError(int32_t code, const char* text);

// ---- Scratch area ----------------------------------------------------------------------
// Used in pairs: kq_PhysScratch_Get(n) gives the address, the caller fills
// n bytes, kq_PhysScratch_Commit(n) keeps them until kq_PhysScratch_Reset.
// A request fits when top + n <= base + size; one that does not is physics
// error 6.

// Non-zero while a scratch area is attached (a collision pass runs).
int kq_PhysMemory_HasScratch(void);
// The current top after checking that n more bytes fit; on overflow error
// 6, and (should the report return) the top unchanged.
void* kq_PhysScratch_Get(uint32_t n);
// Advances the top by n rounded up with MemAlignSize, after checking that n
// and the rounded size fit (error 6 on overflow; should the report return, it
// advances anyway, unless the rounding wrapped, which leaves the top).
void kq_PhysScratch_Commit(uint32_t n);
// Empties the area: the top goes back to the base.
void kq_PhysScratch_Reset(void);
// Start of a collision pass: the area becomes the host's (kq_PhysScratch_
// Install) or else the block kq_PhysMemory_Init made, with the top at its
// base. With neither, nothing is attached.
void kq_PhysScratch_Attach(void);
// End of a collision pass (after kq_PhysScratch_Reset): no area attached.
void kq_PhysScratch_Detach(void);
// A host's own scratch area (size bytes at base; NULL goes back to the
// physics' own block) for the passes from the next attach on, and the
// error hook (NULL: none).
void kq_PhysScratch_Install(void* base, uint32_t size, kqPhysErrorHook hook);

#endif

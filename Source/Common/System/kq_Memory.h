// The memory manager: heap blocks with an 8-byte header that may own child
// allocations, fixed-element pools (up to 128, handles 1..128) and memory
// stacks (up to 10, handles 1..10; the "TEMP STACK" made by MemInit is 1).
//
// Errors: kqgMemory_error holds the manager's own code of the last call
// (0 on success, KQ_ERROR_MEM_* from kq_Debug.h); every call also sets
// kqgLast_error to KQ_ERROR_NO_MEMORY, success included.
//
// Heap block layout (stack blocks have the same header):
//
//   raw start                      header                user pointer
//   | skipped words (0..31) x 4 | size<<5 | skip | children | size bytes ...
//
// The header is two words in front of the user pointer: word 0 the
// requested size shifted left by 5 with the skipped-word count in its low
// 5 bits, word 1 the head of the block's child list.
#ifndef KQ_MEMORY_H
#define KQ_MEMORY_H

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include "kq_Debug.h"
#include "kq_EngineParams.h"
#include "kq_Progress.h"

// ---- Allocation flags ------------------------------------------------------
// Optional arguments follow in the order name, tag, parent, source, each
// present only when its flag is set.
enum {
  KQ_MEM_ZERO = 0x1,     // zero the memory
  KQ_MEM_NAME = 0x10,    // a name (text) follows; read, not kept
  KQ_MEM_SOURCE = 0x20,  // a source pointer follows; the memory is filled from it
  KQ_MEM_TAG = 0x40,     // a tag word follows; read, not kept
  KQ_MEM_PARENT = 0x80,  // a parent heap block follows (or NULL); the allocation becomes its child
  KQ_MEM_ALTERNATE = 0x100,  // ask for alternate memory first, then normal memory
  KQ_MEM_ALIGN = 0x10000     // align to max(8 << n, default alignment), n in bits 12 to 14
};
// Alignment flag for 8 << n bytes (n 0..7). Heap and stack blocks hold at
// most 128 (n <= 4); larger alignments are refused with
// KQ_ERROR_MEM_BAD_ALIGNMENT because the header cannot record the skip.
#define KQ_MEM_ALIGN_N(n) (KQ_MEM_ALIGN | (((n)&7) << 12))

enum {
  KQ_MEM_MAX_POOLS = 128,
  KQ_MEM_MAX_STACKS = 10,
  KQ_MEM_TEMP_STACK = 1,              // handle of the "TEMP STACK"
  KQ_MEM_TEMP_STACK_SIZE = 0x60000,   // its default size
  KQ_MEM_MAX_BLOCK_SIZE = 0x07FFFFFF  // the largest size the header can hold
};

// ---- Records -----------------------------------------------------------------

struct kqMemChild;

struct kqMemHeader {
  uint32_t size_and_skip;  // (size << 5) | skipped words
  kqMemChild* children;    // NULL when the block owns nothing
};

// An element of the "CHILD POOL": one allocation owned by a parent block.
struct kqMemChild {
  kqMemChild* next;  // next record of the same parent
  uint32_t pool;     // pool handle of the child, 0 for a heap block
  void* pointer;     // the child allocation
};

// A pool descriptor (a zeroed heap block per used slot).
struct kqMemPool {
  uint32_t per_block;     // elements per block
  uint32_t element_size;  // the given size rounded up to the alignment
  uint32_t stride;        // distance between elements (at least one word)
  uint32_t capacity;      // elements in all blocks
  uint32_t used;          // elements handed out
  void* newest_block;     // the block added last; its last word points to the one before
  void* free_head;        // first free element; its first word points to the next
  uint32_t flags;         // the flags given at creation
  uint32_t alignment;
};

// An overflow node of a stack: heap blocks that did not fit in the buffer.
enum { KQ_MEM_OVERFLOW_ENTRIES = 15 };
struct kqMemOverflowEntry {
  void* block;  // NULL: a free entry
  uint32_t word;
};
struct kqMemOverflowNode {
  kqMemOverflowNode* next;
  kqMemOverflowEntry entries[KQ_MEM_OVERFLOW_ENTRIES];
};

// A stack record (a zeroed heap block per used slot).
struct kqMemStack {
  uint8_t* base;  // the buffer (a heap block)
  uint8_t* top;   // first free byte, a multiple of 4
  uint8_t* end;   // base + size
  uint32_t size;
  int overflow_allowed;
  kqMemOverflowNode* overflow;
};

static_assert(sizeof(kqMemHeader) == 8, "the block header is two words");
static_assert(sizeof(kqMemChild) == 12, "a child record is three words");
static_assert(sizeof(kqMemOverflowNode) == 124, "an overflow node is 31 words");

// ---- Platform table ------------------------------------------------------------
// The raw functions below the manager (slots 0 to 6). The manager calls
// alloc, free, move and fill; a test may replace a slot.
struct kqMemPlatformTable {
  void* (*alloc)(uint32_t kind, uint32_t size);  // kind 1: alternate memory
  void (*free)(void* pointer);
  void* (*copy_forward)(void* destination, const void* source, uint32_t count);
  void* (*move)(void* destination, const void* source, uint32_t count);
  void* (*fill)(void* destination, int value, uint32_t count);
  void* (*find)(const void* pointer, int value, uint32_t count);
  int (*compare)(const void* first, const void* second, uint32_t count);
};
extern kqMemPlatformTable kqgMem_platform;

// The runtime malloc; the kind is ignored on this platform.
void* PDMemAlloc(uint32_t kind, uint32_t size);
void PDMemFree(void* pointer);
// Copies forward by 32-bit words, then bytes; no overlap handling.
void* PDMemCopyForward(void* destination, const void* source, uint32_t count);
// Overlap-safe copy.
void* PDMemMove(void* destination, const void* source, uint32_t count);
void* PDMemFill(void* destination, int value, uint32_t count);
void* PDMemFind(const void* pointer, int value, uint32_t count);
// 0 when equal (also for count 0), else -1 or +1 by the first differing
// byte compared unsigned.
int PDMemCompare(const void* first, const void* second, uint32_t count);

// ---- Error word and statistics ---------------------------------------------------

extern uint32_t kqgMemory_error;

// The pool and stack tables (slot = handle - 1, NULL: free) and the default
// alignment. Only the manager writes them; the inline fast paths below read
// them.
extern kqMemPool* kqgMem_pools[KQ_MEM_MAX_POOLS];
extern kqMemStack* kqgMem_stacks[KQ_MEM_MAX_STACKS];
extern uint32_t kqgMem_alignment;

// The heap figures: live bytes (requested size + 8 over the live heap
// blocks), live blocks and the heap limit (0: none), with the limit as the
// live bytes the full paths compare against (UINT32_MAX for none), and two
// bounds that let each inline path decide with one comparison:
// - alloc_below: sizes from 1 up to it take the inline allocation
//   (KQ_MEM_MAX_BLOCK_SIZE while the default alignment is 4 and no limit is
//   set, else 0), so that it needs neither a limit check nor an alignment
//   sum;
// - free_ceiling: the inline free runs when the live bytes left after it
//   are at most this: min(limit, 2^31 - 1). A count that would drop below
//   zero wraps to 2^31 or more and so goes to the full path, and so does
//   one above the limit.
struct kqMemHeapCounts {
  uint32_t live_bytes;
  uint32_t live_blocks;
  uint32_t heap_limit;
  uint32_t heap_ceiling;
  uint32_t alloc_below;
  uint32_t free_ceiling;
};
extern kqMemHeapCounts kqgMem_heap;
// The failed check for live bytes past the heap limit.
void MemHeapLimitExceeded(void);
// Records a failed platform allocation (and calls the progress callback when
// due); answers NULL.
void* MemNoteAllocFailed(void);

struct kqMemStats {
  uint32_t live_bytes;   // sum of (size + 8) over the live heap blocks
  uint32_t live_blocks;  // live heap blocks
  uint32_t heap_limit;   // 0: none
  uint32_t pools;        // pool slots in use
  uint32_t stacks;       // stack slots in use
  uint32_t alignment;    // the default alignment
};
// Fills stats with the manager's figures now; NULL is ignored. Works before
// MemInit too (the default alignment is then 4).
void MemGetStats(kqMemStats* stats);

// Copies a pool descriptor; 0, or KQ_ERROR_MEM_POOL_FIRST_BLOCK when the
// handle names no pool.
int MemGetPoolInfo(uint32_t handle, kqMemPool* out);
// Copies a stack record; 0, or KQ_ERROR_MEM_NO_STACK when the handle names
// no stack.
int MemGetStackInfo(uint32_t handle, kqMemStack* out);

// ---- Start and stop ---------------------------------------------------------------

// Reads words 1 (alignment), 4 (heap limit) and 5 (temporary stack size);
// NULL takes the defaults. Creates the "TEMP STACK", the standard pools and
// the size classes. A bad alignment sets KQ_ERROR_MEM_BAD_ALIGNMENT and
// leaves the manager without stack, pools and size classes.
void MemInit(const kqStartupParams* params);
// Destroys the size classes, the standard pools, the "TEMP STACK" and the
// "CHILD POOL", and returns to the default alignment. Pools, stacks and
// heap blocks that users did not free are not traced.
void MemShutdown(void);

// ---- Heap blocks -------------------------------------------------------------------

// A block of size bytes aligned to the default alignment (or the flag's);
// NULL for size 0 (error words untouched) or when it cannot be had. Called
// as MemAlloc (size, flags, optional arguments...): the two-argument form is
// inline below, the others go to MemAllocList.
inline void* MemAlloc(uint32_t size, uint32_t flags);
template <typename First, typename... Rest>
inline void* MemAlloc(uint32_t size, uint32_t flags, First first, Rest... rest);
// MemAlloc out of line, the optional arguments as a C argument list.
void* MemAllocList(uint32_t size, uint32_t flags, ...);
// As MemAlloc with the optional arguments in *args (NULL: none).
void* MemAllocV(uint32_t size, uint32_t flags, va_list* args);
// A new block with min(size, old size) bytes of the old one; the old block
// (NULL allowed) is freed. When the new block cannot be had the result is
// NULL and the old block is kept. Size 0 frees the old block and answers
// NULL with the error words of the free.
void* MemRealloc(void* pointer, uint32_t size, uint32_t flags, ...);
// Frees the block and everything it owns; NULL is ignored.
inline void MemFree(void* pointer);
// MemFree for every case its inline part does not take.
void MemFreeSlow(void* pointer);
// Frees child and removes it from parent's list; a child not in the list is
// left alone.
void MemFreeChild(void* child, void* parent);
// MemFreeChild in the shape of a release callback; answers 0.
int MemFreeChildCallback(void* ignored, void* child, void* parent);
// A zeroed block of count x MemAlignSize(size) bytes; NULL when that
// product does not fit.
void* MemCalloc(uint32_t count, uint32_t size);
// size rounded up to the default alignment.
uint32_t MemAlignSize(uint32_t size);

// ---- Pools ---------------------------------------------------------------------------

// A pool of element_size-byte elements, per_block elements per block (0:
// 3000 / rounded size, at least 1) and blocks blocks made at once. The name
// is not kept. Answers the handle 1..128, or 0.
uint32_t MemCreatePool(uint32_t element_size, uint32_t per_block, uint32_t blocks, const char* name,
                       uint32_t flags);
// Frees the pool's blocks and descriptor; 0 or the memory error.
int MemDestroyPool(uint32_t handle);
// An element (the pool grows by a block when full), or NULL. Flags and
// optional arguments as MemAlloc, the source copy being element-size bytes.
inline void* MemPoolAlloc(uint32_t handle, uint32_t flags, va_list* args);
// MemPoolAlloc for every case its inline part does not take.
void* MemPoolAllocSlow(uint32_t handle, uint32_t flags, va_list* args);
// As MemPoolAlloc with the one optional argument the flags announce.
void* MemPoolAllocArg(uint32_t handle, uint32_t flags, const void* argument);
// Puts the element back on its pool's free list; NULL is ignored. The
// element must come from this pool. Answers 0.
inline int MemPoolFree(uint32_t handle, void* element);
// MemPoolFree for every case its inline part does not take.
int MemPoolFreeSlow(uint32_t handle, void* element);
// The pool of the size class for size rounded up to 4 (0 for size 0); a
// missing class is created.
uint32_t MemPoolForSize(uint32_t size);

// ---- Stacks ---------------------------------------------------------------------------

// A stack of size bytes; with overflow_allowed a request that does not fit
// becomes a heap block in the overflow list. Answers the handle 1..10, or 0.
uint32_t MemCreateStack(uint32_t size, int overflow_allowed, const char* name);
// Frees the buffer, the overflow blocks and the record; 0 or the error.
int MemDestroyStack(uint32_t handle);
// size bytes from the stack; with KQ_MEM_SOURCE the source pointer is the
// only optional argument (the four-argument form; without the flag it is
// not read). NULL when it cannot be had.
inline void* MemStackAlloc(uint32_t handle, uint32_t size, uint32_t flags);
void* MemStackAlloc(uint32_t handle, uint32_t size, uint32_t flags, const void* source);
// Frees the block and every stack block allocated after it (or the overflow
// block); NULL is ignored. 0 or the error.
inline int MemStackFree(uint32_t handle, void* pointer);
// MemStackFree for every case its inline part does not take.
int MemStackFreeSlow(uint32_t handle, void* pointer);

// ---- Copy and fill --------------------------------------------------------------------
// MemCopy and MemMove are both overlap-safe. All three answer the
// destination, and for a count of 0 do nothing and answer NULL.
void* MemCopy(void* destination, const void* source, uint32_t count);
void* MemMove(void* destination, const void* source, uint32_t count);
void* MemFill(void* destination, int value, uint32_t count);

// ---- Helpers ------------------------------------------------------------------------------

// The runtime's qsort.
void kq_QuickSort(void* base, uint32_t count, uint32_t size,
                  int (*compare)(const void*, const void*));
// Non-zero when value has at most one bit set (0 counts).
int kq_IsPowerOfTwo(uint32_t value);

// ---- Inline fast paths --------------------------------------------------------------------
// The common cases of the pool and stack pairs, with every check and error
// word of the full functions; anything else goes to the out-of-line path so
// that these need no stack frame. Pool elements may sit at any byte address,
// hence the memcpy of the links.

inline kqMemPool* MemPoolOfHandle(uint32_t handle) {
  return handle - 1u < KQ_MEM_MAX_POOLS ? kqgMem_pools[handle - 1] : NULL;
}

inline kqMemStack* MemStackOfHandle(uint32_t handle) {
  return handle - 1u < KQ_MEM_MAX_STACKS ? kqgMem_stacks[handle - 1] : NULL;
}

inline void MemNoteSuccess(void) {
  kqgMemory_error = 0;
  kqgLast_error = KQ_ERROR_NO_MEMORY;
}

inline void* MemPoolAlloc(uint32_t handle, uint32_t flags, va_list* args) {
  kqMemPool* const pool = MemPoolOfHandle(handle);
  if (flags != 0 || !pool || pool->used == pool->capacity)
    return MemPoolAllocSlow(handle, flags, args);
  void* const element = pool->free_head;
  memcpy(&pool->free_head, element, sizeof(void*));
  pool->used++;
  MemNoteSuccess();
  return element;
}

inline int MemPoolFree(uint32_t handle, void* element) {
  kqMemPool* const pool = MemPoolOfHandle(handle);
  if (!element || !pool) return MemPoolFreeSlow(handle, element);
  memcpy(element, &pool->free_head, sizeof(void*));
  pool->free_head = element;
  if (pool->used) pool->used--;
  MemNoteSuccess();
  return 0;
}

// Default alignment, no flags, room in the buffer.
inline void* MemStackAlloc(uint32_t handle, uint32_t size, uint32_t flags) {
  kqMemStack* const stack = MemStackOfHandle(handle);
  if (flags != 0 || !stack || !stack->base || size > KQ_MEM_MAX_BLOCK_SIZE)
    return MemStackAlloc(handle, size, flags, NULL);
  const uintptr_t top = reinterpret_cast<uintptr_t>(stack->top);
  const uintptr_t user =
      (top + kqgMem_alignment + 7) & ~static_cast<uintptr_t>(kqgMem_alignment - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(stack->end);
  if (user > end || size > end - user) return MemStackAlloc(handle, size, flags, NULL);
  uint8_t* const block = stack->top + (user - top);
  kqMemHeader* const header = reinterpret_cast<kqMemHeader*>(block - 8);
  header->size_and_skip = (size << 5) | static_cast<uint32_t>((user - top - 8) / 4);
  header->children = NULL;
  stack->top = block + (((user + size + 3) & ~static_cast<uintptr_t>(3)) - user);
  MemNoteSuccess();
  return block;
}

// Heap blocks without flags at the default alignment of 4 with no heap
// limit, while the platform table holds the runtime's allocate: the raw
// block is size + 11 bytes and the user pointer (raw + 11) rounded down to
// 4, which is raw + 8 since the runtime's blocks are aligned for any type:
// no word is ever skipped.
inline void* MemAlloc(uint32_t size, uint32_t flags) {
  if (__builtin_expect(
          flags != 0 || size - 1u >= kqgMem_heap.alloc_below || kqgMem_platform.alloc != PDMemAlloc,
          0))
    return MemAllocList(size, flags);
  kqMemHeader* const header = static_cast<kqMemHeader*>(malloc(size + 11));
  if (__builtin_expect(!header, 0)) return MemNoteAllocFailed();
  MemNoteSuccess();
  kqgMem_heap.live_bytes += size + 8;
  kqgMem_heap.live_blocks++;
  header->size_and_skip = size << 5;
  header->children = NULL;
  if (kqgProgress_callback) kq_CallProgressCallback();
  return header + 1;
}

template <typename First, typename... Rest>
inline void* MemAlloc(uint32_t size, uint32_t flags, First first, Rest... rest) {
  return MemAllocList(size, flags, first, rest...);
}

// A block that owns nothing and skipped no words, freed to the runtime,
// while the counts stay at zero or above and the live bytes within the
// limit (blocks made before MemInit reset the counts are counted down to
// zero, not past it, by the full path).
inline void MemFree(void* pointer) {
  MemNoteSuccess();
  if (!pointer) return;
  kqMemHeader* const header = static_cast<kqMemHeader*>(pointer) - 1;
  const uint32_t word = header->size_and_skip;
  const uint32_t left = kqgMem_heap.live_bytes - ((word >> 5) + 8);
  if (__builtin_expect((word & 31) != 0 || header->children || left > kqgMem_heap.free_ceiling ||
                           kqgMem_platform.free != PDMemFree,
                       0)) {
    MemFreeSlow(pointer);
    return;
  }
  kqgMem_heap.live_bytes = left;
  kqgMem_heap.live_blocks -= kqgMem_heap.live_blocks != 0;
  free(header);
}

// A block inside the buffer, freed in order.
inline int MemStackFree(uint32_t handle, void* pointer) {
  kqMemStack* const stack = MemStackOfHandle(handle);
  uint8_t* const p = static_cast<uint8_t*>(pointer);
  if (!stack || !p || !stack->base || p <= stack->base || p > stack->end)
    return MemStackFreeSlow(handle, pointer);
  uint8_t* const raw =
      p - 8 - (reinterpret_cast<const kqMemHeader*>(p - 8)->size_and_skip & 31) * 4;
  if (raw < stack->base || raw > stack->top) return MemStackFreeSlow(handle, pointer);
  stack->top = raw;
  MemNoteSuccess();
  return 0;
}

#endif

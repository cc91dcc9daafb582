// The memory manager: heap blocks with headers and child lists, pools,
// stacks and the size classes.
#include "kq_Memory.h"

#include <stdlib.h>
#include <string.h>

#include "kq_Progress.h"

// Hands out heap blocks, fixed-size pool elements and stack blocks, and keeps the counts and error
// words that go with them. The memory of pools and stacks comes from HeapAlloc too, and each heap
// block has an 8-byte header with its size, skip and child list in front of the data. Children are
// recorded in elements of the child pool and are freed along with their parent. Handles are table
// slots plus one, so 0 is no handle. MemInit must run before children or size classes can be used,
// and MemShutdown undoes it. A later call can overwrite kqgMemory_error, so it is read right after
// the call in question.
uint32_t kqgMemory_error = 0;
kqMemPool* kqgMem_pools[KQ_MEM_MAX_POOLS];
kqMemStack* kqgMem_stacks[KQ_MEM_MAX_STACKS];
uint32_t kqgMem_alignment = 4;
// These are the values SetAlignmentAndLimit(4, 0) gives, so blocks can be allocated before MemInit
// runs.
kqMemHeapCounts kqgMem_heap = {0, 0, 0, UINT32_MAX, KQ_MEM_MAX_BLOCK_SIZE, 0x7FFFFFFF};

namespace {

// One row of the table that maps a rounded size to a pool handle. created_here marks the pools
// this table has to destroy itself; the standard pools are destroyed separately and must not be
// destroyed twice.
struct SizeClass {
  uint32_t size;
  uint32_t pool;
  int created_here;
};

enum {
  kStandardPools = 7,  // the standard pools before the "CHILD POOL"
  kSizeClassRoom = 16,
  kSizeClassGrowth = 8,
  kMaxAlignment = 128,               // the largest skip the 5-bit header field holds
  kPoolBlockElementsDefault = 3000,  // bytes a pool block aims at when no count is given
};

// The manager's state beside the tables the inline fast paths read.
struct MemState {
  uint32_t temp_stack;
  uint32_t child_pool;
  uint32_t standard[kStandardPools];  // in creation order
  // A heap block of its own, kept in ascending order of size because MemPoolForSize stops its
  // search at the first larger row.
  SizeClass* classes;
  uint32_t class_count;
  uint32_t class_room;
};

// The standard pools in creation order (the "CHILD POOL" last).
struct StandardPool {
  const char* name;
  uint32_t element_size;
  uint32_t per_block;
  uint32_t blocks;
};

// Reads the optional arguments of an allocation: from a va_list, from one
// argument given directly, or none at all.
struct ArgReader {
  va_list* list;
  const void* single;
  int has_single;
};

}  // namespace

static MemState s_mem = {0, 0, {}, NULL, 0, 0};

// StandardPoolForSize refers to these rows by index, so their order must not change on its own. A
// per_block of 0 lets MemCreatePool choose: the 48-byte row gets 3000 / 48 = 62 elements per
// block, 248 in its four blocks. The child pool starts with 5 * 512 = 2560 records.
static const StandardPool kStandard[kStandardPools + 1] = {
    {"2x3 matrix pool", 24, 0, 1}, {"3x4 matrix pool", 48, 0, 4}, {"4x4 matrix pool", 64, 0, 1},
    {"Vector 2 pool", 8, 0, 1},    {"Vector 3 pool", 12, 0, 1},   {"Vector 4 pool", 16, 0, 1},
    {"bounds pool", 24, 0, 1},     {"CHILD POOL", 12, 512, 5},
};

static const void* NextPointer(ArgReader* r) {
  if (r->list) return va_arg(*r->list, const void*);
  // A directly given argument is handed out once, to whichever optional argument is read first;
  // further reads get NULL.
  if (r->has_single) {
    r->has_single = 0;
    return r->single;
  }
  return NULL;
}

static uint32_t NextWord(ArgReader* r) {
  if (r->list) return va_arg(*r->list, uint32_t);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(NextPointer(r)));
}

// Reads the name and tag arguments, which are not kept.
static void SkipNameAndTag(ArgReader* r, uint32_t flags) {
  // The arguments come in the order name, tag, parent, source. Name and tag must be stepped over
  // even though they are unused, or the parent and source would be read from the wrong places.
  if (flags & KQ_MEM_NAME) {
    const char* name = static_cast<const char*>(NextPointer(r));
    (void)name;
  }
  if (flags & KQ_MEM_TAG) (void)NextWord(r);
}

static void SetOk() {
  kqgMemory_error = 0;
  // kqgLast_error gets the same value here as in Fail, so kqgMemory_error is the word that tells
  // success from failure.
  kqgLast_error = KQ_ERROR_NO_MEMORY;
}

static uint32_t Fail(uint32_t code) {
  kqgMemory_error = code;
  kqgLast_error = KQ_ERROR_NO_MEMORY;
  return code;
}

// Records the failure for calls that answer with a handle (0 is no handle).
static uint32_t FailZero(uint32_t code) {
  Fail(code);
  return 0;
}

// Records the failure for calls that answer with a pointer.
static void* FailNull(uint32_t code) {
  Fail(code);
  return NULL;
}

static void* LoadPointer(const void* at) {
  void* p;
  // The copy allows any address: a pool stride need not be a multiple of the pointer size, so
  // links may lie unaligned.
  memcpy(&p, at, sizeof p);
  return p;
}

static void StorePointer(void* at, const void* p) { memcpy(at, &p, sizeof p); }

static kqMemHeader* HeaderOf(void* user) {
  return reinterpret_cast<kqMemHeader*>(static_cast<uint8_t*>(user) - 8);
}

// The alignment an allocation asks for; 0 when the header cannot record it.
static uint32_t AlignmentFor(uint32_t flags) {
  uint32_t alignment = kqgMem_alignment;
  if (flags & KQ_MEM_ALIGN) {
    // Bits 12 to 14 of the flags select 8, 16, 32 and so on up to 1024, and the default alignment
    // is the lower bound. Selector 2 gives 32; selector 5 gives 256, which is more than the header
    // can record and is answered with 0.
    const uint32_t asked = 8u << ((flags >> 12) & 7);
    if (asked > alignment) alignment = asked;
  }
  return alignment > kMaxAlignment ? 0 : alignment;
}

// The platform's raw allocation; a direct call while the table holds the
// runtime's own function, which is nearly always.
static void* RawAlloc(uint32_t kind, uint32_t size) {
  if (kqgMem_platform.alloc == PDMemAlloc) return malloc(size);
  return kqgMem_platform.alloc(kind, size);
}

static void RawFree(void* raw) {
  // The raw pointer goes to whichever function is installed now, so alloc and free have to be
  // replaced as a pair, and not while blocks from the other pair are still live.
  if (kqgMem_platform.free == PDMemFree)
    free(raw);
  else
    kqgMem_platform.free(raw);
}

// The progress callback costs a clock read; most programs install none.
static void CallProgress() {
  if (kqgProgress_callback) kq_CallProgressCallback();
}

// Out of line, so that the allocation paths carry none of the report.
__attribute__((noinline, cold)) void MemHeapLimitExceeded(void) {
  KQ_FAIL("BANG!!!", "The application has just exploded (Heap limit exceeded)");
}

// The default alignment and the heap limit, and with them whether the
// inline allocation may run.
static void SetAlignmentAndLimit(uint32_t alignment, uint32_t limit) {
  kqgMem_alignment = alignment;
  kqgMem_heap.heap_limit = limit;
  kqgMem_heap.heap_ceiling = limit ? limit : UINT32_MAX;
  // The inline allocation knows neither other alignments nor a limit, so a threshold of 0 turns it
  // off for both. With limit 0 the ceiling becomes UINT32_MAX, which the 32-bit count can never
  // exceed, and CheckHeapLimit needs no special case.
  kqgMem_heap.alloc_below = alignment == 4 && limit == 0 ? KQ_MEM_MAX_BLOCK_SIZE : 0;
  kqgMem_heap.free_ceiling =
      kqgMem_heap.heap_ceiling < 0x7FFFFFFFu ? kqgMem_heap.heap_ceiling : 0x7FFFFFFFu;
}

__attribute__((cold)) void* MemNoteAllocFailed(void) {
  Fail(KQ_ERROR_MEM_ALLOC_FAILED);
  CallProgress();
  return NULL;
}

static void CheckHeapLimit() {
  // Reaching the limit exactly is still allowed; one byte more reports.
  if (kqgMem_heap.live_bytes > kqgMem_heap.heap_ceiling) MemHeapLimitExceeded();
}

static kqMemPool* PoolOf(uint32_t handle) {
  if (handle < 1 || handle > KQ_MEM_MAX_POOLS) return NULL;
  return kqgMem_pools[handle - 1];
}

static kqMemStack* StackOf(uint32_t handle) {
  if (handle < 1 || handle > KQ_MEM_MAX_STACKS) return NULL;
  return kqgMem_stacks[handle - 1];
}

static void* PoolAlloc(uint32_t handle, uint32_t flags, ArgReader* args);
static void PoolPut(kqMemPool* pool, void* element);

// Pushes {pool, pointer} onto parent's child list; 0 or the error.
static uint32_t AddChild(void* parent, uint32_t pool, void* pointer) {
  const char* name = "Child-list";
  ArgReader r = {NULL, name, 1};
  // The record is requested without a parent flag, so this cannot call itself again. Before
  // MemInit has made the child pool its handle is 0, the request fails, and the caller gets the
  // child-record error.
  kqMemChild* record = static_cast<kqMemChild*>(PoolAlloc(s_mem.child_pool, KQ_MEM_NAME, &r));
  if (!record) return KQ_ERROR_MEM_CHILD_RECORD;
  kqMemHeader* header = HeaderOf(parent);
  // New records go to the front of the list, so children are freed in the reverse order of their
  // linking.
  record->next = header->children;
  record->pool = pool;
  record->pointer = pointer;
  header->children = record;
  return 0;
}

// A block of size bytes (1 to KQ_MEM_MAX_BLOCK_SIZE) at the alignment, with
// its header and in the statistics; NULL with the error word set when the
// memory cannot be had.
static inline void* NewBlock(uint32_t size, uint32_t alignment, uint32_t flags) {
  // The extra alignment + 7 bytes leave room for the 8-byte header and the worst padding. With
  // alignment 16 and raw memory at 0x1004, the user address is (0x1004 + 23) & ~15 = 0x1010, which
  // is 12 bytes in: 8 for the header and 4 of padding.
  const uint32_t raw_size = size + alignment + 7;
  uint8_t* raw = NULL;
  // The alternate kind of memory is only a preference; when it cannot be had, the ordinary kind is
  // tried before the request fails.
  if (flags & KQ_MEM_ALTERNATE) raw = static_cast<uint8_t*>(RawAlloc(1, raw_size));
  if (!raw) raw = static_cast<uint8_t*>(RawAlloc(0, raw_size));
  if (!raw) {
    Fail(KQ_ERROR_MEM_ALLOC_FAILED);
    return NULL;
  }
  // The fill covers the whole raw block, header space included, so it must come before the header
  // is written.
  if (flags & KQ_MEM_ZERO) kqgMem_platform.fill(raw, 0, raw_size);

  const uintptr_t raw_address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t user_address =
      (raw_address + alignment + 7) & ~static_cast<uintptr_t>(alignment - 1);
  uint8_t* user = raw + (user_address - raw_address);

  // The counts take in the header but not the alignment padding. HeapFree subtracts the same size
  // + 8, so the two must change together.
  kqgMem_heap.live_bytes += size + 8;
  kqgMem_heap.live_blocks++;
  CheckHeapLimit();

  kqMemHeader* header = HeaderOf(user);
  // The low 5 bits keep the padding in words, which HeapFree needs to find the raw address again.
  // In the example above, 12 - 8 = 4 bytes are stored as skip 1. At alignment 128 the padding is
  // at most 124 bytes, or 31 words, which just fits.
  header->size_and_skip = (size << 5) | static_cast<uint32_t>((user_address - raw_address - 8) / 4);
  header->children = NULL;
  return user;
}

static void* HeapAlloc(uint32_t size, uint32_t flags, ArgReader* args) {
  // A size of 0 answers NULL without touching the error words, so it is not reported as a failure.
  // args may be NULL as long as the flags name no optional argument.
  if (size == 0) return NULL;
  SetOk();
  const uint32_t alignment = AlignmentFor(flags);
  if (alignment == 0) {
    Fail(KQ_ERROR_MEM_BAD_ALIGNMENT);
    return NULL;
  }
  // The header keeps size << 5, and the raw size must not wrap.
  if (size > KQ_MEM_MAX_BLOCK_SIZE) {
    Fail(KQ_ERROR_MEM_ALLOC_FAILED);
    return NULL;
  }
  void* user = NewBlock(size, alignment, flags);
  if (!user) {
    CallProgress();
    return NULL;
  }
  SkipNameAndTag(args, flags);
  if (flags & KQ_MEM_PARENT) {
    void* parent = const_cast<void*>(NextPointer(args));
    // Pool 0 marks the child as a heap block. When the record cannot be made, the block is still
    // returned, with the error word set and no link to the parent, so the caller must then free it
    // itself.
    if (parent) kqgMemory_error = AddChild(parent, 0, user);
  }
  if (flags & KQ_MEM_SOURCE) {
    const void* source = NextPointer(args);
    if (source) kqgMem_platform.move(user, source, size);
  }
  CallProgress();
  return user;
}

static void HeapFree(void* user);

// Frees every child of a list and returns the records to the "CHILD POOL".
static void FreeChildren(kqMemChild* record) {
  while (record) {
    // The next link is read first, because PoolPut overwrites the start of the record with the
    // free-list link.
    kqMemChild* const next = record->next;
    if (record->pool == 0) {
      // A heap child may have children of its own, so this goes down the whole tree, one call
      // level deeper for each generation. Pool elements have no header and therefore no children.
      HeapFree(record->pointer);
    } else if (kqMemPool* pool = PoolOf(record->pool)) {
      PoolPut(pool, record->pointer);
    }
    if (kqMemPool* children = PoolOf(s_mem.child_pool)) PoolPut(children, record);
    record = next;
  }
}

static void HeapFree(void* user) {
  kqMemHeader* header = HeaderOf(user);
  if (kqMemChild* children = header->children) {
    // The list is detached before it is walked, so the header no longer points at records that are
    // being given back.
    header->children = NULL;
    FreeChildren(children);
  }
  const uint32_t size = header->size_and_skip >> 5;
  const uint32_t skip = header->size_and_skip & 31;
  // Blocks made before MemInit reset the count must not wrap it.
  kqgMem_heap.live_bytes =
      kqgMem_heap.live_bytes > size + 8 ? kqgMem_heap.live_bytes - (size + 8) : 0;
  if (kqgMem_heap.live_blocks) kqgMem_heap.live_blocks--;
  CheckHeapLimit();
  RawFree(static_cast<uint8_t*>(user) - 8 - skip * 4);
}

// ---- Pools -------------------------------------------------------------------

// Adds a block of per_block elements to the pool; 0 on failure.
static int AddPoolBlock(kqMemPool* pool) {
  const char* empty = "";
  ArgReader r = {NULL, empty, 1};
  // Blocks inherit the pool's alignment request (bits 12 to 14 hold the selector) and its kind of
  // memory. Zeroing is left out, since PoolAlloc does it for each element.
  const uint32_t flags = KQ_MEM_NAME | (pool->flags & (KQ_MEM_ALIGN | 0x7000 | KQ_MEM_ALTERNATE));
  uint8_t* block = static_cast<uint8_t*>(HeapAlloc(pool->per_block * pool->stride + 4, flags, &r));
  if (!block) return 0;
  pool->capacity += pool->per_block;
  // Each free element holds the address of the next one in its own first bytes, and the last links
  // to the elements that were already free, so a pool can get several blocks before any is used.
  // The word after the elements chains the blocks for MemDestroyPool. With 250 elements of 12
  // bytes, that word lies at offset 3000 of a 3004-byte block.
  for (uint32_t i = 0; i + 1 < pool->per_block; ++i)
    StorePointer(block + i * pool->stride, block + (i + 1) * pool->stride);
  StorePointer(block + (pool->per_block - 1) * pool->stride, pool->free_head);
  pool->free_head = block;
  StorePointer(block + pool->per_block * pool->stride, pool->newest_block);
  pool->newest_block = block;
  return 1;
}

static void PoolPut(kqMemPool* pool, void* element) {
  // The element's first bytes are overwritten at once. Nothing checks that it came from this pool
  // or is still in use: putting it back twice would make the free list loop.
  StorePointer(element, pool->free_head);
  pool->free_head = element;
  if (pool->used) pool->used--;
}

static void* PoolAlloc(uint32_t handle, uint32_t flags, ArgReader* args) {
  SetOk();
  kqMemPool* pool = PoolOf(handle);
  if (!pool) {
    Fail(KQ_ERROR_MEM_POOL_FIRST_BLOCK);
    return NULL;
  }
  // All elements are in use when the two counts are equal, so a new block is fetched just before
  // the free list would run out.
  if (pool->used == pool->capacity && !AddPoolBlock(pool)) {
    Fail(KQ_ERROR_MEM_POOL_BLOCK);
    return NULL;
  }
  void* element = pool->free_head;
  // The link to the next free element must be taken out before the fill or the source copy
  // overwrites it.
  pool->free_head = LoadPointer(element);
  if (flags & KQ_MEM_ZERO) kqgMem_platform.fill(element, 0, pool->stride);
  pool->used++;
  SkipNameAndTag(args, flags);
  uint32_t error = 0;
  if (flags & KQ_MEM_PARENT) {
    void* parent = const_cast<void*>(NextPointer(args));
    if (parent) error = AddChild(parent, handle, element);
  }
  if (flags & KQ_MEM_SOURCE) {
    const void* source = NextPointer(args);
    // The copy takes the pool's rounded element size, not the size asked for at creation, so the
    // source must have that many readable bytes.
    if (source) kqgMem_platform.move(element, source, pool->element_size);
  }
  // AddChild runs through PoolAlloc itself and resets the error word on the way, so the result is
  // held in a local variable and stored last.
  kqgMemory_error = error;
  kqgLast_error = KQ_ERROR_NO_MEMORY;
  return element;
}

// ---- Size classes ---------------------------------------------------------------

static int CompareSizeClasses(const void* a, const void* b) {
  const uint32_t x = static_cast<const SizeClass*>(a)->size;
  const uint32_t y = static_cast<const SizeClass*>(b)->size;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The standard pool that serves a size, 0 when none does.
static uint32_t StandardPoolForSize(uint32_t size) {
  switch (size) {
    case 8: return s_mem.standard[3];
    case 12: return s_mem.standard[4];
    case 16: return s_mem.standard[5];
    // Two standard pools have 24-byte elements; requests by size go to the first of them.
    case 24: return s_mem.standard[0];
    case 48: return s_mem.standard[1];
    case 64: return s_mem.standard[2];
    default: return 0;
  }
}

// Appends a class; 0 when the table cannot grow.
static int AddSizeClass(uint32_t size, uint32_t pool, int created_here) {
  if (s_mem.class_count == s_mem.class_room) {
    const uint32_t room = s_mem.class_room + kSizeClassGrowth;
    // The new table is complete before the old one is freed, so a failed growth leaves the
    // existing classes usable. The first growth goes from 16 rows to 24. Callers make sure that a
    // table exists, because HeapFree reads a header and cannot take NULL.
    SizeClass* grown =
        static_cast<SizeClass*>(HeapAlloc(room * sizeof(SizeClass), KQ_MEM_ZERO, NULL));
    if (!grown) return 0;
    if (s_mem.class_count)
      kqgMem_platform.move(grown, s_mem.classes, s_mem.class_count * sizeof(SizeClass));
    HeapFree(s_mem.classes);
    s_mem.classes = grown;
    s_mem.class_room = room;
  }
  s_mem.classes[s_mem.class_count].size = size;
  s_mem.classes[s_mem.class_count].pool = pool;
  s_mem.classes[s_mem.class_count].created_here = created_here;
  s_mem.class_count++;
  return 1;
}

// ---- Stacks -----------------------------------------------------------------------

// A heap block for a stack request that does not fit.
static void* StackOverflow(kqMemStack* stack, uint32_t size, uint32_t flags, const void* source) {
  // Stacks that do not allow overflow fail here, before anything is allocated.
  if (!stack->overflow_allowed) {
    Fail(KQ_ERROR_MEM_STACK_FULL);
    return NULL;
  }
  kqMemOverflowEntry* entry = NULL;
  kqMemOverflowNode** link = &stack->overflow;
  // Looks for the first unused entry in the chain of nodes. When there is none, link ends at the
  // NULL pointer of the last node, which is where a new node is attached.
  while (*link && !entry) {
    for (uint32_t i = 0; i < KQ_MEM_OVERFLOW_ENTRIES && !entry; ++i)
      if (!(*link)->entries[i].block) entry = &(*link)->entries[i];
    if (!entry) link = &(*link)->next;
  }
  if (!entry) {
    const char* empty = "";
    ArgReader r = {NULL, empty, 1};
    kqMemOverflowNode* node = static_cast<kqMemOverflowNode*>(
        HeapAlloc(sizeof(kqMemOverflowNode), KQ_MEM_ZERO | KQ_MEM_NAME, &r));
    if (!node) {
      Fail(KQ_ERROR_MEM_OVERFLOW_RECORD);
      return NULL;
    }
    *link = node;
    entry = &node->entries[0];
  }
  // The stack's only optional argument is the source; the heap block reads
  // just that one.
  ArgReader r = {NULL, source, 1};
  // Name, tag and parent flags are dropped, because the reader holds one argument and the first
  // flag read would take the source away.
  const uint32_t heap_flags =
      flags & (KQ_MEM_ZERO | KQ_MEM_SOURCE | KQ_MEM_ALTERNATE | KQ_MEM_ALIGN | 0x7000);
  void* block = HeapAlloc(size, heap_flags, &r);
  // The entry is claimed only when the block exists; after a failure or a size of 0 it stays free
  // for the next request.
  if (block) entry->block = block;
  return block;
}

// ---- Platform table ------------------------------------------------------------------

void* PDMemAlloc(uint32_t kind, uint32_t size) {
  (void)kind;
  return malloc(size);
}

void PDMemFree(void* pointer) { free(pointer); }

void* PDMemCopyForward(void* destination, const void* source, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  uint32_t i = 0;
  // Copies in ascending order, whole words first and then the odd bytes: 10 bytes are two words
  // and two single bytes. Each word is read completely before it is written, so an overlap is
  // harmless when the destination lies below the source, but not when it lies above and inside it.
  for (; i + 4 <= count; i += 4) {
    uint32_t word;
    memcpy(&word, from + i, 4);
    memcpy(d + i, &word, 4);
  }
  for (; i < count; ++i) d[i] = from[i];
  return destination;
}

void* PDMemMove(void* destination, const void* source, uint32_t count) {
  return memmove(destination, source, count);
}

void* PDMemFill(void* destination, int value, uint32_t count) {
  return memset(destination, value, count);
}

void* PDMemFind(const void* pointer, int value, uint32_t count) {
  return const_cast<void*>(memchr(pointer, value, count));
}

int PDMemCompare(const void* first, const void* second, uint32_t count) {
  if (count == 0) return 0;
  const int result = memcmp(first, second, count);
  // memcmp promises just the sign of its result; this reduces it to exactly -1, 0 or 1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// RawAlloc and RawFree compare the first two slots with these functions and call the runtime
// directly while they match.
kqMemPlatformTable kqgMem_platform = {PDMemAlloc, PDMemFree, PDMemCopyForward, PDMemMove,
                                      PDMemFill,  PDMemFind, PDMemCompare};

// ---- Start and stop --------------------------------------------------------------------

void MemInit(const kqStartupParams* params) {
  // The counts start again from zero even if earlier blocks are still live, which is why HeapFree
  // guards its subtractions.
  kqgMem_heap.live_bytes = 0;
  kqgMem_heap.live_blocks = 0;
  SetOk();
  const uint32_t alignment = params ? params->memory_alignment : 0;
  if (alignment != 0) {
    // Accepts 4, 8, 16, 32, 64 and 128. A refused value returns before any stack or pool is
    // created, with the error word set.
    if (!kq_IsPowerOfTwo(alignment) || alignment <= 3 || alignment > kMaxAlignment) {
      Fail(KQ_ERROR_MEM_BAD_ALIGNMENT);
      return;
    }
  }
  // The alignment and limit have to be in force before the first allocation below, since each of
  // those uses them.
  SetAlignmentAndLimit(alignment ? alignment : 4, params ? params->heap_limit : 0);
  const uint32_t stack_size = params && params->temp_stack_size
                                  ? params->temp_stack_size
                                  : static_cast<uint32_t>(KQ_MEM_TEMP_STACK_SIZE);

  s_mem.temp_stack = MemCreateStack(stack_size, 1, "TEMP STACK");
  if (kqgMemory_error != 0)
    KQ_FAIL("Memory Manager Error", "Cannot allocate temporary memory stack");

  for (int i = 0; i < kStandardPools; ++i)
    s_mem.standard[i] = MemCreatePool(kStandard[i].element_size, kStandard[i].per_block,
                                      kStandard[i].blocks, kStandard[i].name, 0);
  const StandardPool& child = kStandard[kStandardPools];
  s_mem.child_pool =
      MemCreatePool(child.element_size, child.per_block, child.blocks, child.name, 0);
  if (s_mem.child_pool == 0) KQ_FAIL("Memory Manager Error", "Cannot allocate child memory pool");

  s_mem.classes =
      static_cast<SizeClass*>(HeapAlloc(kSizeClassRoom * sizeof(SizeClass), KQ_MEM_ZERO, NULL));
  s_mem.class_count = 0;
  s_mem.class_room = s_mem.classes ? kSizeClassRoom : 0;
  if (s_mem.classes) {
    AddSizeClass(4, MemCreatePool(4, 24, 1, "4 byte pool", 0), 1);
    // Size 64 is left out of the first rows; MemPoolForSize finds its standard pool on the first
    // request and adds the row then. The sizes are added in ascending order, so no sort is needed
    // here.
    const uint32_t standard_sizes[] = {8, 12, 16, 24, 48};
    for (uint32_t size : standard_sizes) AddSizeClass(size, StandardPoolForSize(size), 0);
  }
}

void MemShutdown(void) {
  // Pools made for a size class go first, while the table that names them still exists. Rows that
  // point to standard pools are passed over, because the loop below destroys those.
  for (uint32_t i = 0; i < s_mem.class_count; ++i)
    if (s_mem.classes[i].created_here && s_mem.classes[i].pool)
      MemDestroyPool(s_mem.classes[i].pool);
  if (s_mem.classes) {
    for (int i = 0; i < kStandardPools; ++i)
      if (s_mem.standard[i]) MemDestroyPool(s_mem.standard[i]);
    HeapFree(s_mem.classes);
    s_mem.classes = NULL;
  }
  s_mem.class_count = 0;
  s_mem.class_room = 0;
  for (int i = 0; i < kStandardPools; ++i) s_mem.standard[i] = 0;

  if (StackOf(s_mem.temp_stack)) {
    MemDestroyStack(s_mem.temp_stack);
    if (kqgMemory_error != 0)
      KQ_FAIL("Memory Manager Error", "Cannot destroy temporary memory stack");
  }
  s_mem.temp_stack = 0;
  // The child pool goes last, since freeing the blocks before it may still return records to it.
  if (PoolOf(s_mem.child_pool)) {
    MemDestroyPool(s_mem.child_pool);
    if (kqgMemory_error != 0) KQ_FAIL("Memory Manager Error", "Cannot destroy child memory pool");
  }
  s_mem.child_pool = 0;
  SetAlignmentAndLimit(4, 0);
  SetOk();
}

// ---- Heap blocks -------------------------------------------------------------------------

void* MemAllocV(uint32_t size, uint32_t flags, va_list* args) {
  // The reader works on the caller's own list, so the arguments read here are also used up for the
  // caller.
  ArgReader r = {args, NULL, 0};
  return HeapAlloc(size, flags, &r);
}

void* MemAllocList(uint32_t size, uint32_t flags, ...) {
  // Without optional arguments there is nothing to read.
  if ((flags & (KQ_MEM_NAME | KQ_MEM_SOURCE | KQ_MEM_TAG | KQ_MEM_PARENT)) == 0)
    return HeapAlloc(size, flags, NULL);
  va_list args;
  va_start(args, flags);
  void* result = MemAllocV(size, flags, &args);
  va_end(args);
  return result;
}

void* MemRealloc(void* pointer, uint32_t size, uint32_t flags, ...) {
  va_list args;
  va_start(args, flags);
  va_list again;
  // The arguments are needed twice: the allocation reads them to link the new block to the parent,
  // and the second pass finds that parent again for freeing the old block. A list cannot be
  // rewound, so a copy is taken before the first read.
  va_copy(again, args);
  void* fresh = MemAllocV(size, flags, &args);
  va_end(args);
  void* parent = NULL;
  if (flags & KQ_MEM_PARENT) {
    ArgReader r = {&again, NULL, 0};
    SkipNameAndTag(&r, flags);
    parent = const_cast<void*>(NextPointer(&r));
  }
  va_end(again);

  if (!pointer) return fresh;
  // A failed allocation keeps the old block and its data.
  if (!fresh && size != 0) return NULL;
  // Size 0 only frees, so the error words are those of the free; otherwise
  // the new block's (a missing child record, say) outlive the free.
  const uint32_t error = fresh ? kqgMemory_error : 0;
  if (fresh) {
    const uint32_t old_size = HeaderOf(pointer)->size_and_skip >> 5;
    // Moves the smaller of the two sizes: going from 100 to 40 bytes keeps 40, and going to 200
    // keeps 100 and leaves the rest as the allocation made it. Only the data moves; children of
    // the old block are freed with it.
    kqgMem_platform.move(fresh, pointer, size < old_size ? size : old_size);
  }
  if (parent)
    MemFreeChild(pointer, parent);
  else
    MemFree(pointer);
  kqgMemory_error = error;
  return fresh;
}

void MemFreeSlow(void* pointer) {
  SetOk();
  if (!pointer) return;
  // The parent's list is not searched here, so a block linked to a parent has to be freed through
  // MemFreeChild, or its record would remain and the parent would free it again.
  HeapFree(pointer);
}

void MemFreeChild(void* child, void* parent) {
  SetOk();
  if (!child || !parent) return;
  for (kqMemChild** link = &HeaderOf(parent)->children; *link; link = &(*link)->next) {
    kqMemChild* record = *link;
    // A pointer that is not in the list is left alone, and the error word stays 0.
    if (record->pointer != child) continue;
    *link = record->next;
    // Cut off from its followers, the record is a list of one, so FreeChildren frees just this
    // child, by heap or by pool as the record says.
    record->next = NULL;
    FreeChildren(record);
    return;
  }
}

int MemFreeChildCallback(void* ignored, void* child, void* parent) {
  (void)ignored;
  MemFreeChild(child, parent);
  return 0;
}

void* MemCalloc(uint32_t count, uint32_t size) {
  SetOk();
  // Both checks prevent wrap-around, first in the rounding and then in the product, which would
  // otherwise yield a block far too small.
  if (size > UINT32_MAX - (kqgMem_alignment - 1)) {
    Fail(KQ_ERROR_MEM_ALLOC_FAILED);
    return NULL;
  }
  // Each element is rounded up, not just the total: with alignment 4, three elements of 5 bytes
  // take 3 * 8 = 24 bytes.
  const uint32_t element = MemAlignSize(size);
  if (count != 0 && element > UINT32_MAX / count) {
    Fail(KQ_ERROR_MEM_ALLOC_FAILED);
    return NULL;
  }
  return MemAlloc(count * element, KQ_MEM_ZERO);
}

uint32_t MemAlignSize(uint32_t size) {
  // Relies on the alignment being a power of two. Sizes near the top of the range would wrap to a
  // small number, so a caller with an unchecked size has to test first, as MemCalloc does.
  return (size + kqgMem_alignment - 1) & ~(kqgMem_alignment - 1);
}

// ---- Pools ---------------------------------------------------------------------------------

uint32_t MemCreatePool(uint32_t element_size, uint32_t per_block, uint32_t blocks, const char* name,
                       uint32_t flags) {
  (void)name;
  SetOk();
  uint32_t slot = 0;
  while (slot < KQ_MEM_MAX_POOLS && kqgMem_pools[slot]) slot++;
  if (slot == KQ_MEM_MAX_POOLS) return FailZero(KQ_ERROR_MEM_NO_POOL_SLOT);

  uint32_t alignment;
  // An explicit request is never lowered below the default. Without one, the alignment is halved
  // until it divides the element size, so that elements pack without gaps: default 16 with 12-byte
  // elements goes 16, 8, 4.
  if (flags & KQ_MEM_ALIGN) {
    alignment = 8u << ((flags >> 12) & 7);
    if (alignment < kqgMem_alignment) alignment = kqgMem_alignment;
  } else {
    alignment = kqgMem_alignment;
    while (alignment > 1 && element_size % alignment != 0) alignment >>= 1;
  }
  if (element_size > KQ_MEM_MAX_BLOCK_SIZE) return FailZero(KQ_ERROR_MEM_POOL_FIRST_BLOCK);
  const uint32_t rounded = (element_size + alignment - 1) & ~(alignment - 1);
  // A free element holds the link to the next one in its first word.
  const uint32_t stride = rounded < sizeof(void*) ? static_cast<uint32_t>(sizeof(void*)) : rounded;
  if (per_block == 0) {
    // An element size of 0 is measured by its stride, which avoids a division by zero. Elements of
    // 3000 bytes or more get a block each.
    const uint32_t measure = rounded ? rounded : stride;
    per_block = measure < kPoolBlockElementsDefault ? kPoolBlockElementsDefault / measure : 1;
  }
  // Checked by division, so that per_block * stride + 4 can neither wrap nor exceed what the
  // header can record.
  if (per_block > (KQ_MEM_MAX_BLOCK_SIZE - 4) / stride)
    return FailZero(KQ_ERROR_MEM_POOL_FIRST_BLOCK);
  if (blocks == 0) blocks = 1;

  kqMemPool* pool = static_cast<kqMemPool*>(HeapAlloc(sizeof(kqMemPool), KQ_MEM_ZERO, NULL));
  if (!pool) return 0;
  pool->per_block = per_block;
  pool->element_size = rounded;
  pool->stride = stride;
  pool->flags = flags;
  pool->alignment = alignment;
  // The pool has to be in the table before its first block is added, because the cleanup below
  // finds it by handle.
  kqgMem_pools[slot] = pool;

  // A pool that cannot have all its first blocks is given up whole: no
  // handle names it, so it must not keep its slot.
  if (!AddPoolBlock(pool)) {
    MemDestroyPool(slot + 1);
    // The error is recorded after the pool is destroyed, since MemDestroyPool ends by clearing the
    // error word.
    return FailZero(KQ_ERROR_MEM_POOL_FIRST_BLOCK);
  }
  for (uint32_t i = 1; i < blocks; ++i) {
    if (!AddPoolBlock(pool)) {
      MemDestroyPool(slot + 1);
      return FailZero(KQ_ERROR_MEM_POOL_BLOCK);
    }
  }
  SetOk();
  return slot + 1;
}

int MemDestroyPool(uint32_t handle) {
  SetOk();
  kqMemPool* pool = PoolOf(handle);
  if (!pool) return static_cast<int>(Fail(KQ_ERROR_MEM_POOL_FIRST_BLOCK));
  uint8_t* block = static_cast<uint8_t*>(pool->newest_block);
  while (block) {
    // The link to the previous block is stored inside the block, so it must be read before the
    // block is freed.
    uint8_t* const previous =
        static_cast<uint8_t*>(LoadPointer(block + pool->per_block * pool->stride));
    HeapFree(block);
    block = previous;
  }
  HeapFree(pool);
  kqgMem_pools[handle - 1] = NULL;
  if (handle == s_mem.child_pool) s_mem.child_pool = 0;
  SetOk();
  return 0;
}

void* MemPoolAllocSlow(uint32_t handle, uint32_t flags, va_list* args) {
  ArgReader r = {args, NULL, 0};
  return PoolAlloc(handle, flags, &r);
}

void* MemPoolAllocArg(uint32_t handle, uint32_t flags, const void* argument) {
  // The one argument goes to the first option that the flags name, in the order name, tag, parent,
  // source, so a single one of these flags should be set.
  ArgReader r = {NULL, argument, 1};
  return PoolAlloc(handle, flags, &r);
}

int MemPoolFreeSlow(uint32_t handle, void* element) {
  SetOk();
  if (!element) return 0;
  kqMemPool* pool = PoolOf(handle);
  if (!pool) return static_cast<int>(Fail(KQ_ERROR_MEM_POOL_FIRST_BLOCK));
  PoolPut(pool, element);
  return 0;
}

uint32_t MemPoolForSize(uint32_t size) {
  SetOk();
  if (size == 0) return 0;
  if (size > KQ_MEM_MAX_BLOCK_SIZE) return FailZero(KQ_ERROR_MEM_ALLOC_FAILED);
  if (!s_mem.classes) return FailZero(KQ_ERROR_MEM_POOL_FIRST_BLOCK);
  // Sizes are served in steps of 4, so 10 and 12 share the 12-byte pool.
  const uint32_t rounded = (size + 3) & ~3u;
  for (uint32_t i = 0; i < s_mem.class_count && s_mem.classes[i].size <= rounded; ++i)
    if (s_mem.classes[i].size == rounded) return s_mem.classes[i].pool;

  uint32_t pool = StandardPoolForSize(rounded);
  int created_here = 0;
  if (pool == 0) {
    uint32_t per_block = 8;
    // Up to 256 bytes a block holds 8 elements; above that it aims at 2048 bytes: 300 gives 6
    // elements, and 3000 gives 0, which is raised to 1.
    if (rounded > 256) per_block = 2048 / rounded ? 2048 / rounded : 1;
    pool = MemCreatePool(rounded, per_block, 1, "size class pool", 0);
    if (pool == 0) return 0;
    created_here = 1;
  }
  if (!AddSizeClass(rounded, pool, created_here)) {
    // Without a row nothing would remember a new pool, so it is destroyed; a standard pool is left
    // in place.
    if (created_here) MemDestroyPool(pool);
    return FailZero(KQ_ERROR_MEM_ALLOC_FAILED);
  }
  // The new row was appended at the end and has to be sorted in, or the early stop of the search
  // above would miss it.
  kq_QuickSort(s_mem.classes, s_mem.class_count, sizeof(SizeClass), CompareSizeClasses);
  SetOk();
  return pool;
}

// ---- Stacks ------------------------------------------------------------------------------------

uint32_t MemCreateStack(uint32_t size, int overflow_allowed, const char* name) {
  (void)name;
  SetOk();
  uint32_t slot = 0;
  while (slot < KQ_MEM_MAX_STACKS && kqgMem_stacks[slot]) slot++;
  if (slot == KQ_MEM_MAX_STACKS) return FailZero(KQ_ERROR_MEM_NO_STACK);
  kqMemStack* stack = static_cast<kqMemStack*>(HeapAlloc(sizeof(kqMemStack), KQ_MEM_ZERO, NULL));
  if (!stack) return FailZero(KQ_ERROR_MEM_NO_STACK);
  kqgMem_stacks[slot] = stack;
  uint8_t* buffer = static_cast<uint8_t*>(HeapAlloc(size, 0, NULL));
  if (!buffer) {
    // A size of 0 also ends here, because HeapAlloc gives no block for it.
    HeapFree(stack);
    kqgMem_stacks[slot] = NULL;
    return FailZero(KQ_ERROR_MEM_NO_STACK);
  }
  stack->base = buffer;
  stack->top = buffer;
  stack->end = buffer + size;
  stack->size = size;
  stack->overflow_allowed = overflow_allowed;
  stack->overflow = NULL;
  SetOk();
  return slot + 1;
}

int MemDestroyStack(uint32_t handle) {
  SetOk();
  kqMemStack* stack = StackOf(handle);
  if (!stack) return static_cast<int>(Fail(KQ_ERROR_MEM_NO_STACK));
  if (stack->base) HeapFree(stack->base);
  kqMemOverflowNode* node = stack->overflow;
  while (node) {
    kqMemOverflowNode* const next = node->next;
    // Overflow blocks still in use are heap blocks of their own and would outlive the buffer, so
    // they are freed entry by entry.
    for (uint32_t i = 0; i < KQ_MEM_OVERFLOW_ENTRIES; ++i)
      if (node->entries[i].block) HeapFree(node->entries[i].block);
    HeapFree(node);
    node = next;
  }
  HeapFree(stack);
  kqgMem_stacks[handle - 1] = NULL;
  if (handle == s_mem.temp_stack) s_mem.temp_stack = 0;
  SetOk();
  return 0;
}

void* MemStackAlloc(uint32_t handle, uint32_t size, uint32_t flags, const void* source) {
  SetOk();
  if (!(flags & KQ_MEM_SOURCE)) source = NULL;
  kqMemStack* stack = StackOf(handle);
  if (!stack) return FailNull(KQ_ERROR_MEM_NO_STACK);
  const uint32_t alignment = AlignmentFor(flags);
  if (alignment == 0) return FailNull(KQ_ERROR_MEM_BAD_ALIGNMENT);
  if (size > KQ_MEM_MAX_BLOCK_SIZE) return FailNull(KQ_ERROR_MEM_ALLOC_FAILED);

  const uintptr_t top = reinterpret_cast<uintptr_t>(stack->top);
  const uintptr_t end = reinterpret_cast<uintptr_t>(stack->end);
  // The same placement as in NewBlock, starting at the stack's top. With top 0x1000, alignment 4
  // and size 10, the block lies at 0x1008 and the new top is 0x1015 & ~3 = 0x1014.
  const uintptr_t user = (top + alignment + 7) & ~static_cast<uintptr_t>(alignment - 1);
  // Comparing size with the space left, after user is known not to pass end, avoids a sum that
  // could wrap.
  if (!stack->base || user > end || size > end - user)
    return StackOverflow(stack, size, flags, source);

  uint8_t* const old_top = stack->top;
  uint8_t* const block = old_top + (user - top);
  stack->top = old_top + (((user + size + 3) & ~static_cast<uintptr_t>(3)) - top);
  // The fill starts at the old top and covers the header space, so the header is written after it.
  if (flags & KQ_MEM_ZERO)
    kqgMem_platform.fill(old_top, 0, static_cast<uint32_t>(user + size - top));
  kqMemHeader* header = HeaderOf(block);
  header->size_and_skip = (size << 5) | static_cast<uint32_t>((user - top - 8) / 4);
  header->children = NULL;
  if (source) kqgMem_platform.move(block, source, size);
  SetOk();
  return block;
}

int MemStackFreeSlow(uint32_t handle, void* pointer) {
  SetOk();
  kqMemStack* stack = StackOf(handle);
  if (!stack) return static_cast<int>(Fail(KQ_ERROR_MEM_NO_STACK));
  if (!pointer) return 0;
  uint8_t* const p = static_cast<uint8_t*>(pointer);
  // A block of size 0 can lie exactly at end, so that address still counts as inside the stack.
  if (stack->base && p > stack->base && p <= stack->end) {
    const uint32_t skip = HeaderOf(p)->size_and_skip & 31;
    uint8_t* const raw = p - 8 - skip * 4;
    if (raw < stack->base) return static_cast<int>(Fail(KQ_ERROR_MEM_NOT_IN_STACK));
    // A block that starts above the top has already been released by the freeing of an earlier
    // one.
    if (raw > stack->top) return static_cast<int>(Fail(KQ_ERROR_MEM_STACK_ORDER));
    // Everything allocated after this block is released with it, so blocks are freed last to
    // first, or several at once through the oldest.
    stack->top = raw;
    return 0;
  }
  if (stack->overflow_allowed) {
    // Overflow blocks lie outside the buffer and can be freed in any order; the emptied entry is
    // used again by a later overflow.
    for (kqMemOverflowNode* node = stack->overflow; node; node = node->next)
      for (uint32_t i = 0; i < KQ_MEM_OVERFLOW_ENTRIES; ++i)
        if (node->entries[i].block == pointer) {
          node->entries[i].block = NULL;
          HeapFree(pointer);
          SetOk();
          return 0;
        }
  }
  return static_cast<int>(Fail(KQ_ERROR_MEM_NOT_IN_STACK));
}

// ---- Copy and fill ---------------------------------------------------------------------------

void* MemCopy(void* destination, const void* source, uint32_t count) {
  SetOk();
  // Uses the move slot, which with the default table allows overlapping ranges. A count of 0
  // answers NULL, not the destination.
  return count ? kqgMem_platform.move(destination, source, count) : NULL;
}

void* MemMove(void* destination, const void* source, uint32_t count) {
  SetOk();
  return count ? kqgMem_platform.move(destination, source, count) : NULL;
}

void* MemFill(void* destination, int value, uint32_t count) {
  SetOk();
  return count ? kqgMem_platform.fill(destination, value, count) : NULL;
}

// ---- Statistics and helpers -------------------------------------------------------------------

void MemGetStats(kqMemStats* stats) {
  if (!stats) return;
  stats->live_bytes = kqgMem_heap.live_bytes;
  stats->live_blocks = kqgMem_heap.live_blocks;
  stats->heap_limit = kqgMem_heap.heap_limit;
  stats->pools = 0;
  // Pools and stacks are counted from the occupied table slots, so the manager's own are included.
  for (kqMemPool* pool : kqgMem_pools)
    if (pool) stats->pools++;
  stats->stacks = 0;
  for (kqMemStack* stack : kqgMem_stacks)
    if (stack) stats->stacks++;
  stats->alignment = kqgMem_alignment;
}

int MemGetPoolInfo(uint32_t handle, kqMemPool* out) {
  const kqMemPool* pool = PoolOf(handle);
  if (!pool) return KQ_ERROR_MEM_POOL_FIRST_BLOCK;
  // The caller gets a copy that does not follow later changes. The error is only returned, not
  // recorded in the error words, and a NULL out just tests the handle.
  if (out) *out = *pool;
  return 0;
}

int MemGetStackInfo(uint32_t handle, kqMemStack* out) {
  const kqMemStack* stack = StackOf(handle);
  if (!stack) return KQ_ERROR_MEM_NO_STACK;
  if (out) *out = *stack;
  return 0;
}

void kq_QuickSort(void* base, uint32_t count, uint32_t size,
                  int (*compare)(const void*, const void*)) {
  if (count > 1) qsort(base, count, size, compare);
}

// Clearing the lowest set bit leaves nothing when there was just one: 16 & 15 is 0, while 12 & 11
// is 8. The value 0 passes too, so MemInit deals with it before asking.
int kq_IsPowerOfTwo(uint32_t value) { return (value & (value - 1)) == 0; }

// Allocate-and-free pairs of the memory manager against references, in one
// process, the repetitions interleaved (see kq_BenchSupport.h). Ratios are
// engine time / reference time.
//
// Patterns: one block at a time (allocate, touch, free), and batches of
// 1000 live blocks freed in a fixed random order (stacks, which free in
// order, free their batches last to first, and so do their references).
// Engines: the size-class pools, the "TEMP STACK" and a larger stack, heap
// blocks. References: the C runtime's malloc and free, a bare inline free
// list of the same element size, and mimalloc when its shared library can
// be loaded. mimalloc is loaded privately with dlopen: linking it would
// replace malloc for the whole process, the engine's included. Its calls go
// through pointers, which costs it a little.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "kq_BenchSupport.h"
#include "kq_Memory.h"

namespace {

enum { kBatch = 1000, kSingles = 1000000, kRounds = 1000 };

struct PoolEngine {
  uint32_t handle;
  void* Alloc() { return MemPoolAlloc(handle, 0, NULL); }
  void Free(void* p) { MemPoolFree(handle, p); }
};

struct StackEngine {
  uint32_t handle;
  uint32_t size;
  void* Alloc() { return MemStackAlloc(handle, size, 0); }
  void Free(void* p) { MemStackFree(handle, p); }
};

struct HeapEngine {
  uint32_t size;
  void* Alloc() { return MemAlloc(size, 0); }
  void Free(void* p) { MemFree(p); }
};

struct Runtime {
  uint32_t size;
  void* Alloc() { return malloc(size); }
  void Free(void* p) { free(p); }
};

// A pop and a push on a list threaded through free elements, nothing else.
struct FreeList {
  void* head;
  std::vector<char> storage;
  FreeList(uint32_t size, int count) : head(NULL), storage((size_t)count * Stride(size)) {
    for (int i = count - 1; i >= 0; --i) Free(&storage[(size_t)i * Stride(size)]);
  }
  static size_t Stride(uint32_t size) { return size < sizeof(void*) ? sizeof(void*) : size; }
  void* Alloc() {
    void* p = head;
    head = *static_cast<void**>(p);
    return p;
  }
  void Free(void* p) {
    *static_cast<void**>(p) = head;
    head = p;
  }
};

struct MimallocFunctions {
  void* (*malloc)(size_t);
  void (*free)(void*);
};
MimallocFunctions s_mi = {NULL, NULL};

struct Mimalloc {
  uint32_t size;
  void* Alloc() { return s_mi.malloc(size); }
  void Free(void* p) { s_mi.free(p); }
};

bool LoadMimalloc() {
  void* library = NULL;
  for (const char* name : {"libmimalloc.so.2", "libmimalloc.so.2.0", "libmimalloc.so"})
    if (!library) library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  s_mi.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
  s_mi.free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
  return s_mi.malloc && s_mi.free;
}

volatile uint32_t s_sink;

// Hands p to the optimiser as if it were used elsewhere, so that no pair is
// folded away (a compiler may drop a malloc whose block is freed unused).
inline void Escape(void* p) { asm volatile("" : : "r"(p) : "memory"); }
uint16_t s_order[kBatch];  // the random order in which a batch is freed

void MakeOrder() {
  uint32_t seed = 12345;
  for (int i = 0; i < kBatch; ++i) s_order[i] = (uint16_t)i;
  for (int i = kBatch - 1; i > 0; --i) {
    seed = seed * 1664525u + 1013904223u;
    const int j = (int)((seed >> 8) % (uint32_t)(i + 1));
    const uint16_t t = s_order[i];
    s_order[i] = s_order[j];
    s_order[j] = t;
  }
}

template <typename A>
void Singles(A& a) {
  uint32_t sum = 0;
  for (int i = 0; i < kSingles; ++i) {
    uint32_t* p = static_cast<uint32_t*>(a.Alloc());
    *p = (uint32_t)i;
    Escape(p);
    sum += *p;
    a.Free(p);
  }
  s_sink = sum;
}

// Batches freed in the random order, or last to first.
template <typename A>
void Batches(A& a, bool in_order) {
  void* live[kBatch];
  uint32_t sum = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kBatch; ++i) {
      live[i] = a.Alloc();
      *static_cast<uint32_t*>(live[i]) = (uint32_t)i;
      Escape(live[i]);
    }
    for (int i = 0; i < kBatch; ++i) {
      void* p = live[in_order ? kBatch - 1 - i : s_order[i]];
      sum += *static_cast<uint32_t*>(p);
      a.Free(p);
    }
  }
  s_sink = sum;
}

template <typename A>
std::function<void()> RunSingles(A& a) {
  return [&a] { Singles(a); };
}

template <typename A>
std::function<void()> RunBatches(A& a, bool in_order) {
  return [&a, in_order] { Batches(a, in_order); };
}

// Measures the engine against the references, interleaved, and prints one
// ratio line per reference.
template <typename E>
void Compare(const char* what, E& engine, uint32_t size, bool batches, bool in_order,
             bool with_free_list) {
  Runtime runtime = {size};
  FreeList list(size, kBatch);
  Mimalloc mi = {size};
  std::vector<std::function<void()>> runs;
  std::vector<const char*> names;
  auto add = [&](auto& a, const char* name) {
    runs.push_back(batches ? RunBatches(a, in_order) : RunSingles(a));
    names.push_back(name);
  };
  add(engine, "engine");
  add(runtime, "glibc malloc+free");
  if (with_free_list) add(list, "bare free list");
  if (s_mi.malloc) add(mi, "mimalloc");
  const auto times = BenchInterleaved(runs);
  const double pairs = batches ? (double)kRounds * kBatch : (double)kSingles;
  char label[96];
  snprintf(label, sizeof label, "%s, %u bytes", what, size);
  for (size_t c = 1; c < runs.size(); ++c)
    BenchPrintRatio(label, names[c], times[0], times[c], pairs);
}

}  // namespace

int main() {
  MemInit(NULL);
  MakeOrder();
  if (LoadMimalloc())
    printf("mimalloc loaded privately (dlopen)\n");
  else
    printf("mimalloc: libmimalloc.so.2 not found (Debian libmimalloc2.0:i386); left out\n");
  printf("%d repetitions, interleaved; times are medians per allocate-and-free pair\n\n",
         KQ_BENCH_REPETITIONS);

  const uint32_t sizes[] = {12, 24, 48, 64, 100, 256, 1000};
  for (uint32_t size : sizes) {
    PoolEngine pool = {MemPoolForSize(size)};
    Compare("pool pair, one at a time", pool, size, false, false, true);
  }
  printf("\n");
  for (uint32_t size : sizes) {
    PoolEngine pool = {MemPoolForSize(size)};
    Compare("pool pair, batches freed in random order", pool, size, true, false, true);
  }
  printf("\n");

  // A stack that holds a whole batch of the largest size.
  const uint32_t big_stack = MemCreateStack(kBatch * 1040 + 64, 0, "bench stack");
  for (uint32_t size : sizes) {
    StackEngine stack = {KQ_MEM_TEMP_STACK, size};
    Compare("stack pair, one at a time", stack, size, false, false, true);
  }
  printf("\n");
  for (uint32_t size : sizes) {
    StackEngine stack = {big_stack, size};
    Compare("stack pair, batches freed last to first", stack, size, true, true, true);
  }
  printf("\n");

  for (uint32_t size : sizes) {
    HeapEngine heap = {size};
    Compare("MemAlloc+MemFree, one at a time", heap, size, false, false, false);
  }
  printf("\n");
  for (uint32_t size : sizes) {
    HeapEngine heap = {size};
    Compare("MemAlloc+MemFree, batches in random order", heap, size, true, false, false);
  }
  MemDestroyStack(big_stack);
  MemShutdown();
  return 0;
}

// The object iterators that the mechanics step runs over every object each
// step: 10,000 dynamic objects in 100 trees (a root, 9 children, 10
// grandchildren under each child), walked with each iterator, against a walk
// of the same objects through a flat array of their pointers calling the
// same function.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_BenchSupport.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

// Builds the object trees once, then times three walks over them, each paired with FlatWalk over
// an array. The engine's own iterators fill the arrays, so both sides of a row meet the same
// objects in the same order. Each walk sums a body field through Visit and adds the sum to a
// volatile sink, which keeps the compiler from dropping the work. Object and root counts are
// checked before the timing, and a mismatch ends the run with code 1.
enum { TREES = 100, CHILDREN = 9, GRANDCHILDREN = 10, WALKS = 100 };

// Kept out of line so that both walks pay for a real call on each object. Reading the flags also
// makes each visit touch the object's body.
__attribute__((noinline)) void Visit(kqLump* object, void* arg) {
  *static_cast<uint32_t*>(arg) += object->body->dyn_flags;
}

// The reference: the same function over an array, called through a pointer
// the compiler cannot see through.
kqDynObjectFn volatile gVisit = Visit;
// A mask of 0 passes every object; otherwise one shared bit is enough. With mask 0x4000, an object
// with flags 0x5000 is visited and one with 0x1000 is skipped.
uint32_t FlatWalk(const std::vector<kqLump*>& objects, uint32_t mask) {
  uint32_t sum = 0;
  const kqDynObjectFn fn = gVisit;
  for (kqLump* o : objects)
    if (mask == 0 || (o->body->dyn_flags & mask)) fn(o, &sum);
  return sum;
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_AR_Init();
  if (kq_Dynamics_Startup() != 0) {
    printf("the dynamics did not start\n");
    return 1;
  }
  static kqForm form;
  static kqShape shape;
  shape.first = &form;
  std::vector<kqLump*> all, roots, marked;
  auto make = [&] {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
    kq_DynObject_Create(lump, &shape, NULL);
    return lump;
  };
  for (int t = 0; t < TREES; t++) {
    kqLump* root = make();
    kq_DynObjectList_AddObject(kqgDyn_default_list, root, NULL, NULL, 0x1000);
    for (int c = 0; c < CHILDREN; c++) {
      kqLump* child = make();
      // Odd positions ask for 0x4000: 4 of the 9 children and 5 of each child's 10 grandchildren,
      // so 4 + 45 = 49 per tree and 4,900 in all.
      kq_DynObject_AttachChild(root, child, NULL, NULL, 0x1000 | (c % 2 ? 0x4000 : 0));
      for (int g = 0; g < GRANDCHILDREN; g++)
        kq_DynObject_AttachChild(child, make(), NULL, NULL, 0x1000 | (g % 2 ? 0x4000 : 0));
    }
  }
  // The arrays hold the objects in the order the iterators visit them.
  kq_DynObjects_ForEachInTrees(
      [](kqLump* o, void* arg) { static_cast<std::vector<kqLump*>*>(arg)->push_back(o); }, &all, 0);
  // This array only supplies the count printed below. The masked reference walks the full array,
  // because passing over unmarked objects is part of the measured cost.
  kq_DynObjects_ForEachInTrees(
      [](kqLump* o, void* arg) { static_cast<std::vector<kqLump*>*>(arg)->push_back(o); }, &marked,
      0x4000);
  kq_DynObjects_ForEachRoot(
      [](kqLump* o, void* arg) { static_cast<std::vector<kqLump*>*>(arg)->push_back(o); }, &roots);
  // A tree has 1 + 9 * (1 + 10) = 100 objects, which makes 10,000 in total.
  if (all.size() != TREES * (1 + CHILDREN * (1 + GRANDCHILDREN)) || roots.size() != TREES) {
    printf("the trees were not built (%zu objects, %zu roots)\n", all.size(), roots.size());
    return 1;
  }

  volatile uint32_t sink = 0;
  struct Row {
    const char* what;
    std::vector<std::function<void()>> contenders;
    double operations;
  };
  // The lambdas capture by reference, so the arrays and the sink have to outlive the rows.
  const Row rows[] = {
      {"ForEachInTrees, mask 0 (10,000 objects)",
       {[&] {
          for (int w = 0; w < WALKS; w++) {
            uint32_t sum = 0;
            kq_DynObjects_ForEachInTrees(Visit, &sum, 0);
            sink = sink + sum;
          }
        },
        [&] {
          for (int w = 0; w < WALKS; w++) sink = sink + FlatWalk(all, 0);
        }},
       (double)WALKS * all.size()},
      {"ForEachInTrees, mask 0x4000 (per object)",
       {[&] {
          for (int w = 0; w < WALKS; w++) {
            uint32_t sum = 0;
            kq_DynObjects_ForEachInTrees(Visit, &sum, 0x4000);
            sink = sink + sum;
          }
        },
        [&] {
          for (int w = 0; w < WALKS; w++) sink = sink + FlatWalk(all, 0x4000);
        }},
       (double)WALKS * all.size()},
      {"ForEachRoot (100 roots)",
       {[&] {
          // A walk visits only 100 roots, so there are 100 times as many walks: 10,000 x 100 gives
          // the same 1,000,000 visits as in the first row.
          for (int w = 0; w < WALKS * 100; w++) {
            uint32_t sum = 0;
            kq_DynObjects_ForEachRoot(Visit, &sum);
            sink = sink + sum;
          }
        },
        [&] {
          for (int w = 0; w < WALKS * 100; w++) sink = sink + FlatWalk(roots, 0);
        }},
       (double)WALKS * 100 * roots.size()},
  };
  printf("%zu objects in %d trees, %zu with flag 0x4000; times per object visited or passed\n",
         all.size(), TREES, marked.size());
  for (const Row& row : rows) {
    const auto times = BenchInterleaved(row.contenders);
    BenchPrintRatio(row.what, "flat array walk", times[0], times[1], row.operations);
  }

  // Goes through the flat array and not the trees, since an iterator should not walk a structure
  // whose objects are being destroyed under it.
  for (kqLump* o : all) kq_Lump_Destroy(o);
  kq_Dynamics_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
  // Makes the exit code depend on the sink; it is 0 unless the sum happens to be 0xFFFFFFFF.
  return sink == 0xFFFFFFFFu;
}

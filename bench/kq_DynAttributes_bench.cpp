// Controlled-attribute writes per second: a tracked attribute with a change
// record and a change callback, whose one dependent on a second owner is
// marked by every write. Plain copies of the same bytes give the reference.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kq_ActionReplay.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_Memory.h"

namespace {

// Times two loops of 2,000,000 writes on the steady clock and prints both rates and their
// quotient. The engine loop passes a changing float[4] to kq_DynElement_SetAttribute; the
// reference loop copies it into the same owner with memcpy. Between the two, the callback counter,
// the last stored value and the dependent's change record are checked, so a run whose writes did
// not propagate ends with code 1 and prints no rates.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Owner {
  kqDynElement* element;
  float value[4];
};

volatile unsigned gCalls;
int CountChange(kqDynClass*, int, void*, uint32_t, void*, void*) {
  gCalls = gCalls + 1;
  return 0;
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_AR_Init();
  if (kq_DynController_Init() != 0) {
    printf("the controller did not start\n");
    return 1;
  }
  kqDynClass* c = kqgDyn_model_class;
  const int index =
      kq_DynClass_DeclareFieldAttribute(c, 16, offsetof(Owner, value), CountChange, "value");
  static Owner source, dependent;
  kq_DynElement_Attach(&source, c);
  kq_DynElement_Attach(&dependent, c);
  // The test for a negative index has to come first: shifting by a negative count is undefined.
  if (index < 0 || !kq_Dependency_Create(&source, 1u << index, &dependent, 1u << index, NULL)) {
    printf("the attribute or its dependency could not be made\n");
    return 1;
  }

  const int writes = 2000000;
  float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // Cleared here so that any callbacks made during the setup are not counted.
  gCalls = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < writes; i++) {
    v[0] = (float)i;
    kq_DynElement_SetAttribute(&source, index, v);
  }
  const double engine = writes / Seconds(start);
  // Two callbacks are expected per write, 4,000,000 in all. The last value, 1,999,999, is below
  // 2^24, so a float holds it exactly and != is a sound test.
  if (gCalls != 2u * writes || source.value[0] != (float)(writes - 1) ||
      !dependent.element->changes[index]) {
    printf("the writes did not mark the attribute and its dependent\n");
    return 1;
  }

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < writes; i++) {
    v[0] = (float)i;
    memcpy(source.value, v, sizeof v);
    // Tells the compiler that memory may be read here, so it has to carry out every copy and not
    // just the last.
    __asm__ __volatile__("" ::: "memory");
  }
  const double reference = writes / Seconds(start);

  printf("tracked writes, one dependent: %.0f writes/s\n", engine);
  printf("plain 16-byte copies:          %.0f copies/s\n", reference);
  printf("writes engine/copy:            %.3f\n", engine / reference);
  kq_DynElement_Detach(&dependent);
  kq_DynElement_Detach(&source);
  kq_DynController_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
  return 0;
}

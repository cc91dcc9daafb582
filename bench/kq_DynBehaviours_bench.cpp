// Firing one trigger type over 10,000 bindings (each owner with an element,
// slot 0 calling a counting function) against a loop over an array of the
// same function pointers; and the sliding friction of random substance
// pairs against reading a precomputed 64 x 64 table.
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_BenchSupport.h"
#include "kq_Callback.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynStartup.h"
#include "kq_DynSubstances.h"
#include "kq_Memory.h"

namespace {

// Times two engine paths against plain loops that do the same work. BenchFiring binds Count to one
// trigger for every owner and compares firing it with direct calls through pointers. BenchPairs
// draws a fixed pseudo-random list of substance pairs and compares computing their friction with
// reading it from a table that the same engine function filled. Both need the dynamics started
// first, since they use the trigger, behaviour, class and substance data.
struct Owner {
  kqDynElement* element;
};

// Being volatile, the counter is loaded and stored on each call, so the compiler cannot fold the
// reference loop into a single addition.
volatile uint32_t g_count;
int Count(void*, kqTriggerType*) {
  g_count = g_count + 1;
  return 0;
}

enum { BINDINGS = 10000, FIRINGS = 200, PAIRS = 1 << 16, PAIR_ROUNDS = 100 };

void BenchFiring() {
  std::vector<Owner> owners(BINDINGS);
  kqTriggerType* trigger = kqgTrigger_types[KQ_TRIGGER_STEP_START];
  // The vector has its full size before the first attach and does not grow afterwards: the engine
  // is given each owner's address, and a reallocation would leave it with stale ones.
  for (Owner& o : owners) {
    kq_DynElement_Attach(&o, kqgDyn_model_class);
    kq_Behaviour_Bind(&o, trigger, kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0,
                      reinterpret_cast<const void*>(uintptr_t(1)),
                      reinterpret_cast<const void*>(&Count));
  }
  // The reference: the same calls through an array of pointers and owners.
  std::vector<kqBehaviourFunction> functions(BINDINGS, Count);
  const auto times = BenchInterleaved({[&] {
                                         for (int f = 0; f < FIRINGS; f++) kq_Trigger_Fire(trigger);
                                       },
                                       [&] {
                                         for (int f = 0; f < FIRINGS; f++)
                                           for (int i = 0; i < BINDINGS; i++)
                                             functions[i](&owners[i], trigger);
                                       }});
  // Both contenders make 200 x 10,000 = 2,000,000 calls per run, which is the count the times are
  // divided by.
  BenchPrintRatio("kq_Trigger_Fire, 10,000 bindings, per binding", "function array", times[0],
                  times[1], (double)FIRINGS * BINDINGS);
  // Has to happen before the vector is destroyed, while the addresses given to the engine still
  // point at owners.
  for (Owner& o : owners) kq_DynElement_Detach(&o);
}

void BenchPairs() {
  std::vector<uint32_t> a(PAIRS), b(PAIRS);
  uint32_t seed = 12345;
  for (int i = 0; i < PAIRS; i++) {
    seed = seed * 214013u + 2531011u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so the index comes from
    // the upper 16 bits, 0 to 65535, and is then reduced to a standard substance. The fixed seed
    // gives the same pairs in each run.
    a[i] = (seed >> 16) % KQ_STANDARD_SUBSTANCES;
    seed = seed * 214013u + 2531011u;
    b[i] = (seed >> 16) % KQ_STANDARD_SUBSTANCES;
  }
  static float table[KQ_SUBSTANCE_SLOTS * KQ_SUBSTANCE_SLOTS];
  // Row i holds the friction of i against every slot: with 64 slots, the pair (2, 3) is at 2 * 64
  // + 3 = 131. The reference loop has to index in the same way.
  for (uint32_t i = 0; i < KQ_SUBSTANCE_SLOTS; i++)
    for (uint32_t j = 0; j < KQ_SUBSTANCE_SLOTS; j++)
      table[i * KQ_SUBSTANCE_SLOTS + j] = kq_Substance_PairFriction(i, j);
  volatile float sink = 0.0f;
  const auto times = BenchInterleaved({[&] {
                                         float sum = 0.0f;
                                         for (int r = 0; r < PAIR_ROUNDS; r++)
                                           for (int i = 0; i < PAIRS; i++)
                                             sum += kq_Substance_PairFriction(a[i], b[i]);
                                         // The volatile store makes the sum observable; without it
                                         // the whole loop could be removed as having no effect.
                                         sink = sum;
                                       },
                                       [&] {
                                         float sum = 0.0f;
                                         for (int r = 0; r < PAIR_ROUNDS; r++)
                                           for (int i = 0; i < PAIRS; i++)
                                             sum += table[a[i] * KQ_SUBSTANCE_SLOTS + b[i]];
                                         sink = sum;
                                       }});
  (void)sink;
  BenchPrintRatio("kq_Substance_PairFriction, random pairs", "64 x 64 table", times[0], times[1],
                  (double)PAIR_ROUNDS * PAIRS);
}

}  // namespace

int main() {
  MemInit(NULL);
  if (kq_Dynamics_Startup() != 0) {
    printf("the dynamics did not start\n");
    return 1;
  }
  BenchFiring();
  BenchPairs();
  kq_Dynamics_Shutdown();
  kq_FreeCallbacks();
  kq_AR_Shutdown();
  MemShutdown();
  return 0;
}

// Small records from the standard pools and pushes and pops on a memory
// stack, against the C runtime's malloc and free, in one run. Prints the
// time per allocate-and-free pair and the ratio (runtime / manager); the
// pools and stacks aim at 5 or more.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "kq_Memory.h"

static const int kBatch = 64;       // records live at once
static const int kRounds = 200000;  // batches per measurement
static volatile uintptr_t s_sink;

static double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double RuntimeBatches(uint32_t size) {
  void* live[kBatch];
  uintptr_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kBatch; ++i) {
      live[i] = malloc(size);
      *static_cast<uint32_t*>(live[i]) = i;
    }
    for (int i = kBatch - 1; i >= 0; --i) {
      sum += *static_cast<uint32_t*>(live[i]);
      free(live[i]);
    }
  }
  const double seconds = Seconds(start);
  s_sink = sum;
  return seconds;
}

static double PoolBatches(uint32_t size) {
  const uint32_t pool = MemPoolForSize(size);
  void* live[kBatch];
  uintptr_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kBatch; ++i) {
      live[i] = MemPoolAlloc(pool, 0, NULL);
      *static_cast<uint32_t*>(live[i]) = i;
    }
    for (int i = kBatch - 1; i >= 0; --i) {
      sum += *static_cast<uint32_t*>(live[i]);
      MemPoolFree(pool, live[i]);
    }
  }
  const double seconds = Seconds(start);
  s_sink = sum;
  return seconds;
}

static double StackBatches(uint32_t size) {
  void* live[kBatch];
  uintptr_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kBatch; ++i) {
      live[i] = MemStackAlloc(KQ_MEM_TEMP_STACK, size, 0);
      *static_cast<uint32_t*>(live[i]) = i;
    }
    for (int i = kBatch - 1; i >= 0; --i) {
      sum += *static_cast<uint32_t*>(live[i]);
      MemStackFree(KQ_MEM_TEMP_STACK, live[i]);
    }
  }
  const double seconds = Seconds(start);
  s_sink = sum;
  return seconds;
}

static void Line(const char* what, uint32_t size, double runtime, double manager) {
  const double pairs = static_cast<double>(kRounds) * kBatch;
  printf("%-28s %4u bytes  runtime %6.2f ns  manager %6.2f ns  ratio %5.2f\n", what, size,
         runtime / pairs * 1e9, manager / pairs * 1e9, runtime / manager);
}

int main() {
  MemInit(NULL);
  printf("allocate-and-free pairs, %d live at once, %d batches\n", kBatch, kRounds);
  const uint32_t pool_sizes[] = {12, 24, 48, 64};
  for (uint32_t size : pool_sizes) {
    RuntimeBatches(size);  // warm both paths once
    PoolBatches(size);
    Line("standard pool", size, RuntimeBatches(size), PoolBatches(size));
  }
  const uint32_t stack_sizes[] = {16, 100, 1000};
  for (uint32_t size : stack_sizes) {
    RuntimeBatches(size);
    StackBatches(size);
    Line("TEMP STACK push and pop", size, RuntimeBatches(size), StackBatches(size));
  }
  MemShutdown();
  return 0;
}

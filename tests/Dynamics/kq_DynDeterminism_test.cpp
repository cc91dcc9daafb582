// Determinism of the mechanics step: 200 free bodies under gravity, drag and
// spins that keep their angular momentum, stepped 1000 times, end with the
// same bytes in every build. The dynamics matrices, velocities and spins are
// compared with kq_DynDeterminism_table.inc, printed once by the disabled
// test below.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

// kWords is 12 + 3 + 3: four matrix rows of three floats, then velocity, then spin. The table's
// shape and the row offsets below depend on it, so a change to any of the three counts needs a
// newly printed table.
enum { kBodies = 200, kSteps = 1000, kWords = 18 };

struct Generator {
  uint32_t state;
  float Unit() {  // [0, 1), exact
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform.
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves a 24-bit integer, which a float holds exactly, and scaling by
    // 2^-24 is exact too. The largest result is 16777215 / 16777216, still below 1.
    return (float)(state >> 8) * (1.0f / 16777216.0f);
  }
  float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// The 200 bodies after 1000 steps: per body its dynamics matrix, velocity
// and spin as float bits.
std::vector<uint32_t> StepBodies() {
  std::vector<uint32_t> out;
  MemInit(NULL);
  // Both tests may call StepBodies in one process, so the global state is reset here and again at
  // the end, and neither run inherits entries from the other.
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  kq_AR_Init();
  kq_Lump_ResetCounters();
  EXPECT_EQ(0, kq_Dynamics_Startup());
  kqForm form = {};
  kqShape shape = {};
  shape.first = &form;
  std::vector<kqLump*> lumps;
  Generator g = {2026};
  for (int i = 0; i < kBodies; i++) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "body");
    lumps.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape, NULL));
    // The draws sit in a braced list, which C++ evaluates left to right. As arguments of a
    // function call their order would be unspecified, and compilers could give the axes different
    // values.
    const kqV3 at = {{g.In(-50, 50), g.In(0, 100), g.In(-50, 50)}};
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, &at, NULL, 0x7));
    kqPhysBody* b = lump->body;
    b->mass = g.In(0.5f, 20.0f);
    b->moments = kqV3{{g.In(0.2f, 3.0f), g.In(0.2f, 3.0f), g.In(0.2f, 3.0f)}};
    b->com = kqV3{{g.In(-0.5f, 0.5f), g.In(-0.5f, 0.5f), g.In(-0.5f, 0.5f)}};
    b->velocity = kqV3{{g.In(-10, 10), g.In(-10, 10), g.In(-10, 10)}};
    b->omega = kqV3{{g.In(-30, 30), g.In(-30, 30), g.In(-30, 30)}};
    const kqV3 gravity = {{0.0f, -9.80665f, 0.0f}};
    kq_DynObject_AddAccelerationAction(lump, &gravity, 0, 0);
    const kqV3 drag = {{g.In(-0.5f, 0.5f), g.In(-0.5f, 0.5f), g.In(-0.5f, 0.5f)}};
    kq_DynObject_AddLinearDragAction(lump, &drag, 0, 0);
    const kqV3 spin_drag = {{g.In(0, 0.05f), g.In(0, 0.05f), g.In(0, 0.05f)}};
    kq_DynObject_AddAngularDragAction(lump, &spin_drag, 0, 0);
  }
  for (uint32_t step = 0; step < kSteps; step++) MechanicsStep(40, step * 40);
  for (const kqLump* lump : lumps) {
    const kqPhysBody* b = lump->body;
    // This order fixes the word numbers in a failure message: 0 to 11 are the matrix row by row,
    // 12 to 14 the velocity, 15 to 17 the spin. Word 13 is therefore the velocity along y.
    for (int r = 0; r < 4; r++)
      for (int k = 0; k < 3; k++) out.push_back(Bits(b->dyn_matrix.row[r].v[k]));
    for (int k = 0; k < 3; k++) out.push_back(Bits(b->velocity.v[k]));
    for (int k = 0; k < 3; k++) out.push_back(Bits(b->omega.v[k]));
  }
  for (kqLump* lump : lumps) kq_Lump_Destroy(lump);
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  kq_AR_Shutdown();
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  MemShutdown();
  return out;
}

const uint32_t kTable[kBodies][kWords] = {
#include "kq_DynDeterminism_table.inc"
};

TEST(DynDeterminism, EveryBuildStepsToTheTabledBytes) {
  const std::vector<uint32_t> words = StepBodies();
  // The loop below indexes words without a bounds check, so a wrong size has to end the test here;
  // 200 * 18 is 3600.
  ASSERT_EQ(size_t(kBodies * kWords), words.size());
  // The count rises at every differing word, because the increment runs once the comparison has
  // failed, but only the first ten are reported one by one.
  int mismatches = 0;
  for (int i = 0; i < kBodies; i++)
    for (int k = 0; k < kWords; k++)
      if (kTable[i][k] != words[i * kWords + k] && ++mismatches <= 10)
        ADD_FAILURE() << "body " << i << " word " << k;
  EXPECT_EQ(0, mismatches);
}

// Prints kq_DynDeterminism_table.inc (run once with
// --gtest_also_run_disabled_tests).
TEST(DynDeterminism, DISABLED_PrintTable) {
  const std::vector<uint32_t> words = StepBodies();
  printf(
      "// Generated once by DynDeterminism.DISABLED_PrintTable in kq_DynDeterminism_test.cpp;"
      " one row per body.\n");
  for (int i = 0; i < kBodies; i++) {
    printf("    {");
    for (int k = 0; k < kWords; k++) printf("%s0x%08Xu", k ? ", " : "", words[i * kWords + k]);
    printf("},\n");
  }
}

}  // namespace

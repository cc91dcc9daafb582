// Determinism of springs and media: bodies joined by springs of every type,
// falling through medium 1, stepped 300 times through the mechanics step,
// end with the same bytes in every build. The dynamics matrices, velocities
// and spins are compared with kq_DynSpringsDeterminism_table.inc, printed
// once by the disabled test below.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kq_DynMechanics.h"
#include "kq_DynSceneFixture.h"
#include "kq_DynSprings.h"
#include "kq_DynVolumes.h"

namespace {

// The 18 words per body are 12 of dyn_matrix (4 rows of 3), 3 of velocity and 3 of omega.
enum { kBodies = 8, kSteps = 300, kWords = 18 };

// Comparing bit patterns instead of floats leaves no tolerance: even 0.0 and -0.0, equal as
// floats, count as different.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

class DynSpringsDeterminism : public DynScene {
protected:
  void Prepare() override {
    // The body lives on the stack, so the spring made for it is deleted before Prepare returns.
    kqPhysBody body = {};
    kq_Spring_Delete(kq_Spring_Create(&body));
  }
  void TearDown() override {
    kq_Media_Release();  // frees the water volume too; shutdown finds nothing left
    DynScene::TearDown();
  }

  // Builds the scene, steps it and returns kBodies * kWords words, body after body. One generator
  // with a fixed seed supplies all the random values, so adding, removing or moving a draw changes
  // every later one and the table must be printed again.
  std::vector<uint32_t> Run() {
    // Medium 1 everywhere below the media root.
    kqMediumVolume* water =
        static_cast<kqMediumVolume*>(MemAlloc(sizeof(kqMediumVolume), KQ_MEM_ZERO));
    water->volume = kq_Volume_Create(water, NULL, NULL);
    water->volume->user = water;
    water->medium = kqgMedia[1];
    EXPECT_EQ(0, kq_VolumeTree_AddVolume(kqgMedia_tree, water->volume));
    TestRandom g = {47};
    std::vector<kqLump*> bodies;
    for (int i = 0; i < kBodies; i++) {
      const kqM34 frame = g.Frame(20.0f);
      kqLump* o = Object("o", &frame);
      o->body->mass = g.In(0.5f, 5.0f);
      o->body->moments = V(g.In(0.2f, 2), g.In(0.2f, 2), g.In(0.2f, 2));
      o->body->com = g.Vector(0.2f);
      o->body->velocity = g.Vector(3.0f);
      o->body->omega = g.Vector(3.0f);
      EXPECT_EQ(0, kq_DynObject_EnterMedia(o, 3, 0));
      bodies.push_back(o);
    }
    // The type doubles as the index of the first body, so KQ_SPRING_TYPES must not exceed kBodies.
    // Types divisible by 3 get no second body; the others reach three bodies on, wrapping round:
    // type 1 joins bodies 1 and 4.
    for (int type = 0; type < KQ_SPRING_TYPES; type++) {
      kqLump* a = bodies[type];
      kqLump* b = type % 3 == 0 ? NULL : bodies[(type + 3) % kBodies];
      kqSpring* s = kq_Spring_Create(a->body);
      s->first = a;
      s->second = b;
      s->type = type;
      s->stiffness = g.In(1.0f, 20.0f);
      s->torque_limit = g.In(1.0f, 10.0f);
      s->friction_force = g.In(1.0f, 10.0f);
      s->damping = g.In(0.5f, 5.0f);
      s->point_a = g.Vector(0.5f);
      s->point_b = g.Vector(0.5f);
      s->axis_a = s->axis_b = V(0, 0, 1);
      s->reference_a = s->reference_b = V(1, 0, 0);
      if (type == KQ_SPRING_ANGULAR_DRAG) s->reference_a = V(0.99f, 0.98f, 0.97f);
      s->rest_length = g.In(1.0f, 5.0f);
      s->break_threshold = 1e9f;
    }
    for (uint32_t step = 0; step < kSteps; step++) MechanicsStep(40, step * 40);
    std::vector<uint32_t> out;
    for (const kqLump* o : bodies) {
      const kqPhysBody* b = o->body;
      // This order is the column order of the table: words 0 to 11 the matrix row by row, 12 to 14
      // velocity, 15 to 17 omega.
      for (int r = 0; r < 4; r++)
        for (int k = 0; k < 3; k++) out.push_back(Bits(b->dyn_matrix.row[r].v[k]));
      for (int k = 0; k < 3; k++) out.push_back(Bits(b->velocity.v[k]));
      for (int k = 0; k < 3; k++) out.push_back(Bits(b->omega.v[k]));
    }
    return out;
  }
};

const uint32_t kTable[kBodies][kWords] = {
#include "kq_DynSpringsDeterminism_table.inc"
};

TEST_F(DynSpringsDeterminism, EveryBuildStepsToTheTabledBytes) {
  const std::vector<uint32_t> words = Run();
  ASSERT_EQ(size_t(kBodies * kWords), words.size());
  int mismatches = 0;
  // The count goes up for every differing word, but only the first 10 are named: 25 mismatches
  // give 10 messages, then the total of 25 below.
  for (int i = 0; i < kBodies; i++)
    for (int k = 0; k < kWords; k++)
      if (kTable[i][k] != words[i * kWords + k] && ++mismatches <= 10)
        ADD_FAILURE() << "body " << i << " word " << k;
  EXPECT_EQ(0, mismatches);
}

// Prints kq_DynSpringsDeterminism_table.inc (run once with
// --gtest_also_run_disabled_tests).
TEST_F(DynSpringsDeterminism, DISABLED_PrintTable) {
  // Shares Run with the comparing test, so both see the same scene and word order.
  const std::vector<uint32_t> words = Run();
  printf(
      "// Generated once by DynSpringsDeterminism.DISABLED_PrintTable in"
      " kq_DynSpringsDeterminism_test.cpp; one row per body.\n");
  for (int i = 0; i < kBodies; i++) {
    printf("    {");
    for (int k = 0; k < kWords; k++) printf("%s0x%08Xu", k ? ", " : "", words[i * kWords + k]);
    printf("},\n");
  }
}

}  // namespace

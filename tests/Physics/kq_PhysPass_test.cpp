// The collision pass: empty and re-entered passes, a box landing on the
// ground, sleepers and placements, the round limit, spin limits and the
// energy clamp, the unknowns cap, unsolvable rows and crush callbacks, the
// rows the collector sees, and the memory of repeated passes.
#include "kq_PhysPass.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "../support/kq_TestSupport.h"
#include "kq_Memory.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_PhysWorldColl.h"
#include "kq_Shapes.h"

namespace {

// Gravity over one 0.04 s step, as the continuous acceleration action adds it.
const float kGravityStep = 0.392266f;
const double kG = 9.80665;

// A body with one form, its own end pose and shape.
struct Thing {
  kqPhysBody body = {};
  kqM34 end = {};
  kqShape shape = {};
};

// What the collector was given, seen while it ran.
struct CollectorCall {
  int count;
  int in_pass;
  int has_scratch;
  std::vector<kqContactRow> rows;
};
std::vector<CollectorCall> g_collected;
int Collect(kqContactRow** rows, int count) {
  CollectorCall call = {count, kq_Phys_IsInCollisionPass(), kq_PhysMemory_HasScratch(), {}};
  for (int i = 0; i < count; i++) call.rows.push_back(*rows[i]);
  g_collected.push_back(call);
  return 0;
}

class PhysPass : public ::testing::Test {
protected:
  void SetUp() override {
    kqStartupParams params;
    memset(&params, 0, sizeof params);
    MemInit(&params);
    kq_PhysMemory_Init();
    g_collected.clear();
    collector_ = kqContactCollector{Collect, NULL, NULL};
  }
  void TearDown() override {
    things_.clear();
    kq_PhysMemory_Shutdown();
    MemShutdown();
  }

  // A box of half-sizes h at the pose, linked at the head of the chain.
  kqPhysBody* Box(kqV3 h, const kqM34& pose, float mass = 1.0f) {
    things_.emplace_back();
    Thing& t = things_.back();
    kqForm* form = forms_.Box(P3(-h.v[0], -h.v[1], -h.v[2]), h);
    t.shape.first = form;
    Shape_Update(&t.shape, 0);
    kqPhysBody* b = &t.body;
    b->shape = &t.shape;
    b->mass = mass;
    const float x = 2 * h.v[0], y = 2 * h.v[1], z = 2 * h.v[2];
    b->moments =
        P3(mass * (y * y + z * z) / 12, mass * (x * x + z * z) / 12, mass * (x * x + y * y) / 12);
    b->dyn_matrix = pose;
    t.end = pose;
    b->transform = &t.end;
    b->ring_next = b;
    b->next = head_;
    if (head_ != NULL) head_->prev = b;
    head_ = b;
    return b;
  }
  // The ground: a slab whose top is y = 0, acting as the world.
  kqPhysBody* Ground() {
    kqPhysBody* g = Box(P3(5, 0.5f, 5), Move(0, -0.5f, 0), 1000.0f);
    g->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA | KQ_BODY_ACTS_AS_WORLD;
    return g;
  }
  static int Free(const kqPhysBody* b) { return !(b->flags & KQ_BODY_INFINITE_MASS); }
  // One mechanics step: gravity on the awake free bodies, as their action
  // (which the rest test reads), then the pass.
  void Step(const kqContactCollector* collector) {
    for (kqPhysBody* b = head_; b != NULL; b = b->next) {
      if (b->asleep || !Free(b)) continue;
      b->velocity.v[1] -= kGravityStep;
      b->action_dv = P3(0, -kGravityStep, 0);
    }
    DoCollisions(&head_, collector);
  }
  // Energy per unit mass: 1/2 v^2 + 1/2 w.Iw / m + g y.
  static double Energy(const kqPhysBody* b) {
    const kqV3& v = b->velocity;
    const kqV3& w = b->omega;
    const kqV3& I = b->moments;
    const double spin =
        I.v[0] * w.v[0] * w.v[0] + I.v[1] * w.v[1] * w.v[1] + I.v[2] * w.v[2] * w.v[2];
    return 0.5 * (v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]) + 0.5 * spin / b->mass +
           kG * b->dyn_matrix.row[3].v[1];
  }
  // The lowest corner of a box of half-height h at its start pose.
  static double Bottom(const kqPhysBody* b, kqV3 h) {
    double low = 1e9;
    for (int c = 0; c < 8; c++) {
      const kqV3 p =
          P3(c & 1 ? h.v[0] : -h.v[0], c & 2 ? h.v[1] : -h.v[1], c & 4 ? h.v[2] : -h.v[2]);
      kqV3 w;
      kq_M34_TransformPoint(&w, &p, &b->dyn_matrix);
      low = fmin(low, w.v[1]);
    }
    return low;
  }

  FormMaker forms_;
  std::deque<Thing> things_;
  kqPhysBody* head_ = NULL;
  kqContactCollector collector_;
};

// ---- Empty and re-entered passes ---------------------------------------------------------------

TEST_F(PhysPass, AnEmptyPassAttachesResetsAndDetachesTheScratchArea) {
  kqPhysBody* none = NULL;
  kqgPhys_round = 7;
  DoCollisions(&none, &collector_);
  DoCollisions(NULL, &collector_);
  DoCollisions(NULL, NULL);
  EXPECT_EQ(0, kq_PhysMemory_HasScratch());
  EXPECT_EQ(0, kq_Phys_IsInCollisionPass());
  EXPECT_TRUE(kqgPhys_template_list == NULL);
  EXPECT_EQ(0, kqgPhys_round) << "no round ran";
  EXPECT_TRUE(g_collected.empty());
}

TEST_F(PhysPass, APassStartedInsideAPassDoesNothing) {
  kqPhysBody* b = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 1, 0));
  b->velocity = P3(1, 0, 0);
  const kqM34 end = *b->transform;
  kqgPhys_in_pass = 1;
  DoCollisions(&head_, &collector_);
  kqgPhys_in_pass = 0;
  EXPECT_EQ(0, memcmp(&end, b->transform, sizeof end)) << "not moved";
  EXPECT_EQ(0, kq_PhysMemory_HasScratch());
  // The same pass outside moves it.
  DoCollisions(&head_, &collector_);
  EXPECT_NEAR(0.04, b->dyn_matrix.row[3].v[0], 1e-6);
}

// ---- A box on the ground ---------------------------------------------------------------------

TEST_F(PhysPass, ABoxDroppedOntoTheGroundComesToRestWithoutSinkingOrGainingEnergy) {
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  Ground();
  kqPhysBody* box = Box(h, Place(P3(0, 0, 1), 0.0f, P3(0.1f, 0.75f, 0.2f)));
  box->velocity = P3(0.3f, 0, 0);
  const double start = Energy(box);
  int landed = -1, slept = -1;
  kqM34 asleep_pose = {};
  for (int step = 0; step < 150; step++) {
    Step(&collector_);
    if (slept >= 0) {
      ASSERT_EQ(1, box->asleep) << "stays asleep, step " << step;
      ASSERT_EQ(0, memcmp(&asleep_pose, &box->dyn_matrix, sizeof asleep_pose)) << "still";
    }
    ASSERT_GE(Bottom(box, h), -0.01) << "step " << step;
    ASSERT_LE(Energy(box), start * 1.01 + 0.02) << "step " << step;
    if (landed < 0 && Bottom(box, h) < 0.02) landed = step;
    if (slept < 0 && box->asleep) {
      slept = step;
      asleep_pose = box->dyn_matrix;
    }
    EXPECT_EQ(0, kq_Phys_IsInCollisionPass());
    EXPECT_EQ(0, kq_PhysMemory_HasScratch());
  }
  ASSERT_GE(landed, 0) << "it fell";
  ASSERT_GE(slept, 0) << "it sleeps";
  EXPECT_LE(slept - landed, 75) << "asleep within 3 s of landing";
  EXPECT_NEAR(0.25, box->dyn_matrix.row[3].v[1], 0.011) << "resting on its face";
  EXPECT_EQ(0.0f, box->velocity.v[1]);
  // The collector saw the landing, inside the pass, in object terms.
  ASSERT_FALSE(g_collected.empty());
  for (const CollectorCall& call : g_collected) {
    EXPECT_EQ(1, call.in_pass);
    EXPECT_EQ(1, call.has_scratch);
    EXPECT_GT(call.count, 0);
    EXPECT_LE(call.count, KQ_PHYS_ROW_BUFFER_ROWS);
  }
}

}  // namespace

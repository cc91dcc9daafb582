// The collision pass: empty and re-entered passes, a box landing on the
// ground, sleepers and placements, the round limit, spin limits and the
// energy clamp, the unknowns cap, unsolvable rows and crush callbacks, the
// rows the collector sees, merged parts solved on their carriers, and the
// memory of repeated passes.
#include "kq_PhysPass.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "../support/kq_TestSupport.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_PhysTouching.h"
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
  int joint_rows;
  std::vector<kqContactRow> rows;
};
std::vector<CollectorCall> g_collected;
const kqPhysBody* g_watched = NULL;  // its joint rows are noted
int Collect(kqContactRow** rows, int count) {
  CollectorCall call = {count,
                        kq_Phys_IsInCollisionPass(),
                        kq_PhysMemory_HasScratch(),
                        g_watched != NULL ? g_watched->joint_row_count : 0,
                        {}};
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
    for (kqPhysBody* top = head_; top != NULL; top = top->next) {
      for (kqPhysBody* b = top; b != NULL; b = kq_PhysBody_NextInTree(b, top)) {
        if (b->asleep || !Free(b)) continue;
        b->velocity.v[1] -= kGravityStep;
        b->action_dv = P3(0, -kGravityStep, 0);
      }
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

  // Takes child out of the chain and hangs it under parent, joined at the
  // world point at (both unturned); a merged child moves rigidly with the
  // parent that carries it.
  void Join(kqPhysBody* parent, kqPhysBody* child, kqV3 at, uint32_t kind, bool merged) {
    if (child->prev != NULL)
      child->prev->next = child->next;
    else
      head_ = child->next;
    if (child->next != NULL) child->next->prev = child->prev;
    child->prev = NULL;
    child->next = parent->first_child;
    parent->first_child = child;
    child->parent = parent;
    joints_.emplace_back();
    kqPhysJoint& j = joints_.back();
    j.kind = kind;
    const kqV3& c = child->dyn_matrix.row[3];
    const kqV3& p = parent->dyn_matrix.row[3];
    j.anchor = P3(at.v[0] - c.v[0], at.v[1] - c.v[1], at.v[2] - c.v[2]);
    j.parent_anchor = P3(at.v[0] - p.v[0], at.v[1] - p.v[1], at.v[2] - p.v[2]);
    child->parent_joint = &j;
    child->local_to_parent = Move(c.v[0] - p.v[0], c.v[1] - p.v[1], c.v[2] - p.v[2]);
    if (merged) {
      child->flags |= KQ_BODY_MERGED;
      parent->flags |= KQ_BODY_HAS_MERGED;
    }
  }

  FormMaker forms_;
  std::deque<Thing> things_;
  std::deque<kqPhysJoint> joints_;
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

// ---- Rows for the collector ---------------------------------------------------------------------

TEST(PhysPassRows, ObjectTermsAndBackBitForBit) {
  // Objects are stand-ins: only their addresses travel.
  kqLump* const object_a = reinterpret_cast<kqLump*>(0x1000);
  kqLump* const object_b = reinterpret_cast<kqLump*>(0x2000);
  kqPhysBody a = {}, b = {};
  a.lump = object_a;
  b.lump = object_b;
  // Sums that are not exact in floats: (p + c) - c is not p.
  a.com = P3(0.1f, 0.7f, -0.3f);
  b.com = P3(1e-3f, 3.3f, 0.07f);
  kqContactRow rows[2];
  memset(rows, 0x5A, sizeof rows);
  rows[0].bodyA = &a;
  rows[0].bodyB = &b;
  rows[0].pointA = P3(0.2f, 0.11f, 0.9f);
  rows[0].pointB = P3(-0.31f, 0.6f, 0.13f);
  rows[0].normalB = P3(0, 0.6f, 0.8f);
  rows[1].bodyA = &b;
  rows[1].bodyB = NULL;  // the world: its second side is the world's
  rows[1].pointA = P3(0.3f, -0.17f, 0.01f);
  rows[1].pointB = P3(7, 8, 9);
  rows[1].normalB = P3(1, 2, 3);
  kqContactRow before[2];
  memcpy(before, rows, sizeof rows);
  kqContactRow* ptr[2] = {&rows[0], &rows[1]};
  kqRowBodyTerms saved[2];
  RowsToObjectTerms(2, ptr, saved);
  EXPECT_EQ(reinterpret_cast<kqPhysBody*>(object_a), rows[0].bodyA);
  EXPECT_EQ(reinterpret_cast<kqPhysBody*>(object_b), rows[0].bodyB);
  EXPECT_EQ(0.2f + 0.1f, rows[0].pointA.v[0]);
  EXPECT_EQ(0.6f + 3.3f, rows[0].pointB.v[1]);
  EXPECT_EQ(-0.8f, rows[0].normalB.v[2]) << "the second normal turned round";
  EXPECT_EQ(reinterpret_cast<kqPhysBody*>(object_b), rows[1].bodyA);
  EXPECT_TRUE(rows[1].bodyB == NULL);
  EXPECT_EQ(0, memcmp(&before[1].pointB, &rows[1].pointB, sizeof(kqV3))) << "world side left";
  EXPECT_EQ(0, memcmp(&before[1].normalB, &rows[1].normalB, sizeof(kqV3)));
  RowsToBodyTerms(2, ptr, saved);
  EXPECT_EQ(0, memcmp(before, rows, sizeof rows)) << "every row back bit for bit";
}

// ---- Unsolvable rows
// -------------------------------------------------------------------------------

struct CrushCall {
  const kqLump* object;
  float squeeze, load;
};
std::vector<CrushCall> g_crush;
// The answer for g_crush_object, then for any other.
int32_t g_crush_answer[2] = {10, 10};
kqLump* g_crush_object = reinterpret_cast<kqLump*>(0x1000);
int32_t RecordCrush(kqLump* object, float squeeze, float load) {
  g_crush.push_back({object, squeeze, load});
  return g_crush_answer[object == g_crush_object ? 0 : 1];
}

TEST(PhysPassUnsolvable, EachCrushAnswerCountsOnItsOwn) {
  // (answer of A, answer of B, yielding A, yielding B, B present) -> retry,
  // and which body stops colliding.
  struct Case {
    const char* name;
    int32_t a, b;
    bool yield_a, yield_b, with_b;
    int retry;
    bool a_stops, b_stops;
  } const cases[] = {
      {"both keep", 10, 10, false, false, true, 0, false, false},
      {"2 and 8 are two changes, not a 10", 2, 8, false, false, true, 1, false, false},
      {"A changes", 11, 10, false, false, true, 1, false, false},
      {"B changes", 10, 12, false, false, true, 1, false, false},
      {"A yields", 10, 10, true, false, true, 1, true, false},
      {"B yields", 10, 10, false, true, true, 1, false, true},
      {"both yield: nothing", 10, 10, true, true, true, 0, false, false},
      {"yielding only when both keep", 11, 10, true, false, true, 1, false, false},
      {"the world keeps", 10, 10, true, false, false, 0, false, false},
      {"against the world", 11, 10, false, false, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kqPhysBody a = {}, b = {}, bystander = {};
    a.lump = reinterpret_cast<kqLump*>(0x1000);
    b.lump = reinterpret_cast<kqLump*>(0x2000);
    a.crush_callback = b.crush_callback = bystander.crush_callback = RecordCrush;
    if (c.yield_a) a.flags2 = KQ_BODY2_YIELDING;
    if (c.yield_b) b.flags2 = KQ_BODY2_YIELDING;
    kqContactRow rows[2] = {};
    rows[0].bodyA = &a;
    rows[0].bodyB = c.with_b ? &b : NULL;
    rows[1].bodyA = &bystander;
    kqContactRow* ptr[2] = {&rows[0], &rows[1]};
    g_crush.clear();
    g_crush_answer[0] = c.a;
    g_crush_answer[1] = c.b;
    kqgPhys_round = 9;
    uint32_t failed[KQ_PHYS_FAILED_WORDS] = {0x1u};  // the first row only
    EXPECT_EQ(c.retry, ResolveUnsolvableRows(ptr, 2, 0, failed));
    ASSERT_EQ(c.with_b ? 2u : 1u, g_crush.size()) << "the bystander is not asked";
    for (const CrushCall& call : g_crush) {
      EXPECT_EQ(1000.0f, call.squeeze);
      EXPECT_EQ(-1.0f, call.load);
    }
    EXPECT_EQ(c.a_stops, (a.flags & KQ_BODY_NO_BODY_COLLISION) != 0);
    EXPECT_EQ(c.b_stops, (b.flags & KQ_BODY_NO_BODY_COLLISION) != 0);
    // A retry stamps every contact row's bodies.
    EXPECT_EQ(c.retry ? 9 : 0, bystander.changed_round);
  }
  g_crush_answer[0] = g_crush_answer[1] = 10;
}

std::vector<std::string> g_weak;
int WeakAnswer = 9;
int RecordWeakness(kqLump* object, kqLump* other, int is_angular, float strength) {
  g_weak.push_back(std::to_string(reinterpret_cast<uintptr_t>(object)) + " " +
                   std::to_string(reinterpret_cast<uintptr_t>(other)) + " " +
                   std::to_string(is_angular) + " " + std::to_string(strength));
  return WeakAnswer;
}

TEST(PhysPassUnsolvable, FailedJointRowsAskTheirJointsWeakness) {
  kqPhysWeakness weakness = {};
  weakness.angular.threshold = 4.0f;
  weakness.angular.callback = RecordWeakness;
  weakness.linear.threshold = 9.0f;
  weakness.linear.callback = RecordWeakness;
  kqPhysJoint parent_joint = {}, world_joint = {}, bare = {};
  parent_joint.weakness = &weakness;
  world_joint.weakness = &weakness;
  kqPhysBody top = {}, child = {};
  top.lump = reinterpret_cast<kqLump*>(7);
  child.lump = reinterpret_cast<kqLump*>(8);
  child.parent = &top;
  child.parent_joint = &parent_joint;
  top.first_child = &child;
  kqContactRow rows[2] = {};
  rows[0].bodyA = &child;
  rows[0].bodyB = &top;
  rows[1].bodyA = &top;  // against the world: the world joint
  kqContactRow* ptr[2] = {&rows[0], &rows[1]};
  struct Case {
    const char* name;
    uint32_t bits;
    int answer;
    kqPhysJoint* world;
    int retry;
    std::vector<std::string> calls;
  } const cases[] = {
      {"kept", 0x1u, 9, NULL, 0, {"8 7 1 2.000000", "8 7 0 3.000000"}},
      {"broken", 0x1u, 11, NULL, 1, {"8 7 1 2.000000", "8 7 0 3.000000"}},
      {"world joint", 0x2u, 11, &world_joint, 1, {"7 0 1 2.000000", "7 0 0 3.000000"}},
      {"no world joint", 0x2u, 11, NULL, 0, {}},
      {"a joint without weakness", 0x2u, 11, &bare, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    top.world_joint = c.world;
    g_weak.clear();
    WeakAnswer = c.answer;
    uint32_t failed[KQ_PHYS_FAILED_WORDS] = {c.bits};
    // The tree has no joint system: nothing is written for it.
    EXPECT_EQ(c.retry, ResolveUnsolvableRows(ptr, 0, 2, failed));
    EXPECT_EQ(c.calls, g_weak);
    EXPECT_TRUE(top.joint_system == NULL);
    EXPECT_EQ(0u, failed[0]);
  }
  // A weak half without a callback keeps the joint.
  weakness.angular.callback = weakness.linear.callback = NULL;
  uint32_t failed[KQ_PHYS_FAILED_WORDS] = {0x1u};
  EXPECT_EQ(0, ResolveUnsolvableRows(ptr, 0, 2, failed));
  WeakAnswer = 9;
}

TEST(PhysPassUnsolvable, CrushCallbacksAreToldTheSqueezeAndLoadOfTheirTree) {
  kqPhysBody a = {}, b = {}, child = {};
  a.lump = reinterpret_cast<kqLump*>(0x1000);
  b.lump = reinterpret_cast<kqLump*>(0x2000);
  a.mass = 1.5f;
  child.mass = 0.5f;  // the tree of a weighs 2
  b.mass = 1.0f;
  child.parent = &a;
  a.first_child = &child;
  a.dyn_matrix = b.dyn_matrix = child.dyn_matrix = Move(0, 0, 0);
  a.ring_next = &b;
  b.ring_next = &a;
  a.crush_callback = b.crush_callback = RecordCrush;
  kqContactRow rows[3] = {};
  rows[0].bodyA = &child;  // a's tree against the world, up
  rows[0].normalA = P3(0, 1, 0);
  rows[1].bodyA = &a;  // a against b along x
  rows[1].bodyB = &b;
  rows[1].normalA = P3(1, 0, 0);
  rows[1].normalB = P3(1, 0, 0);
  rows[2].bodyA = &b;  // b against the world, down
  rows[2].normalA = P3(0, -1, 0);
  kqContactRow* ptr[3] = {&rows[0], &rows[1], &rows[2]};
  const float impulses[3] = {2.0f, 3.0f, 4.0f};
  g_crush.clear();
  g_crush_answer[0] = g_crush_answer[1] = 10;
  EXPECT_EQ(0, RunCrushCallbacks(&a, impulses, ptr, 3));
  ASSERT_EQ(2u, g_crush.size());
  // a: 2 up + 3 along x; values 5 over a mass of 2.
  EXPECT_FLOAT_EQ((5.0f - sqrtf(13.0f)) / 2.0f, g_crush[0].squeeze);
  EXPECT_FLOAT_EQ(2.5f, g_crush[0].load);
  // b: -3 along x (its side of the row) and 4 down: values 7.
  EXPECT_FLOAT_EQ(7.0f - 5.0f, g_crush[1].squeeze);
  EXPECT_FLOAT_EQ(7.0f, g_crush[1].load);
  // The first answer other than 10 stops there and stamps every row's bodies.
  g_crush.clear();
  g_crush_answer[0] = 11;
  kqgPhys_round = 4;
  EXPECT_EQ(1, RunCrushCallbacks(&a, impulses, ptr, 3));
  EXPECT_EQ(1u, g_crush.size());
  EXPECT_EQ(4, b.changed_round);
  EXPECT_EQ(4, child.changed_round);
  g_crush_answer[0] = 10;
}

// ---- Spin limits and the energy clamp
// ---------------------------------------------------------------

TEST_F(PhysPass, ABodySpinningAt1Point5LLeavesThePassAt0Point8L) {
  kqPhysBody* b = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 3, 0));
  const kqV3 axis = P3(0.6f, 0.0f, 0.8f);
  kq_V3_Scale(&b->omega, &axis, 1.5f * kqgPhys_spin_limit);
  DoCollisions(&head_, &collector_);
  const float w = sqrtf(b->omega.v[0] * b->omega.v[0] + b->omega.v[1] * b->omega.v[1] +
                        b->omega.v[2] * b->omega.v[2]);
  EXPECT_NEAR(0.8f * kqgPhys_spin_limit, w, 1e-3f * kqgPhys_spin_limit);
  EXPECT_NEAR(0.6f, b->omega.v[0] / w, 1e-4f) << "about the same axis";
}

// The pass state of a round run by hand, as the pass sets it.
struct RoundState {
  RoundState() {
    kq_PhysScratch_Attach();
    kqgPhys_in_pass = 1;
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_next_island = 1;
    kqgPhys_ring_merged = 0;
    kqgPhys_ring_has_crush = 0;
    kqgPhys_static_contact = 0;
    kqgPhys_energy_clamp = 0;
    kqgPhys_energy_before = 0.0f;
  }
  ~RoundState() {
    kq_PhysScratch_Reset();
    kq_PhysScratch_Detach();
    kqgPhys_in_pass = 0;
  }
};

TEST_F(PhysPass, ASpinLimitRoundArmsTheClampAndAGainIsScaledBack) {
  // The ring's energy per unit mass (the sum of m v^2 + I w^2 over the
  // mass) at 0.8 L is 0.64 L^2; the round measured "before" at the values
  // below: a gain above 25 % + 0.03 is scaled back to it.
  const float after = 0.64f * kqgPhys_spin_limit * kqgPhys_spin_limit * (1.0f / 6.0f);
  struct Case {
    float before;
    bool scaled;
  } const cases[] = {{after / 1.25f - 0.1f, true}, {after / 1.25f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    things_.clear();
    head_ = NULL;
    Ground();
    // Resting on the ground: the spin-limit round gathers no contact.
    kqPhysBody* b = Box(P3(0.5f, 0.5f, 0.5f), Move(0, 0.5f, 0));
    RoundState state;
    for (kqPhysBody* x = head_; x != NULL; x = x->next) PrepareBodyForFrame(x);
    b->omega = b->omega_step = P3(0, 1.5f * kqgPhys_spin_limit, 0);
    kqgPhys_energy_before = c.before;
    kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS], previous[KQ_PHYS_ROW_BUFFER_ROWS];
    g_collected.clear();
    EXPECT_EQ(1, DoCollisionRound(&head_, b, rows, previous, 0, &collector_));
    EXPECT_EQ(1u, kqgPhys_energy_clamp);
    ASSERT_EQ(1u, g_collected.size());
    EXPECT_EQ(KQ_ROW_ANGULAR, g_collected[0].rows[0].type) << "no contact gathered";
    const float energy = kq_PhysBody_KineticEnergy(b);
    if (c.scaled) {
      EXPECT_NEAR(c.before, energy, 1e-4f * after) << "back to the energy before";
      EXPECT_NEAR(after, kqgPhys_energy_before, 1e-4f * after);
    } else {
      EXPECT_NEAR(after, energy, 1e-4f * after);
      EXPECT_EQ(c.before, kqgPhys_energy_before);
    }
  }
}

TEST(PhysPassScale, ScaleBodyVelocitiesScalesTheTreeAndStampsIt) {
  kqPhysBody top = {}, child = {};
  child.parent = &top;
  top.first_child = &child;
  top.velocity = P3(1, 2, 3);
  top.body_velocity = P3(4, 5, 6);
  child.omega = P3(-2, 0, 8);
  kqgPhys_round = 3;
  ScaleBodyVelocities(&top, 0.5f);
  EXPECT_EQ(1.5f, top.velocity.v[2]);
  EXPECT_EQ(2.0f, top.body_velocity.v[0]);
  EXPECT_EQ(4.0f, child.omega.v[2]);
  EXPECT_EQ(3, top.changed_round);
  EXPECT_EQ(3, child.changed_round);
}

// ---- Rings that never settle
// --------------------------------------------------------------------------

int g_hook_calls = 0;
kqPhysBody* g_row_body = NULL;
kqPhysBody* g_row_other = NULL;
uint32_t AlwaysChanged(kqPhysBody*) {
  g_hook_calls++;
  return 1;
}
// A world row under the body, a row against the other body beside it and
// a weak limit row of the other body, every time the world is gathered.
int32_t ThreeMoreRows(kqLump*, kqContactRow* rows) {
  memset(rows, 0, 3 * sizeof *rows);
  rows[0].fraction = 1.05f;
  rows[0].bodyA = g_row_body;
  rows[0].type = KQ_ROW_WORLD_POINT_FACE;
  rows[0].pointA = P3(0, -0.25f, 0);
  rows[0].normalA = P3(0, 1, 0);
  rows[1].fraction = 1.05f;
  rows[1].bodyA = g_row_body;
  rows[1].bodyB = g_row_other;
  rows[1].type = KQ_ROW_VERTEX_FACE;
  rows[1].pointA = P3(0.25f, 0, 0);
  rows[1].normalA = P3(-1, 0, 0);
  rows[1].pointB = P3(-0.25f, 0, 0);
  rows[1].normalB = P3(-1, 0, 0);
  rows[2].fraction = 1.05f;
  rows[2].bodyA = g_row_other;
  rows[2].type = KQ_ROW_LINEAR_WEAK;
  rows[2].normalA = P3(0, 1, 0);
  return 3;
}

TEST_F(PhysPass, ARingThatNeverSettlesRunsFiftyRoundsThenItsContactsAreOverlapOnly) {
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  // Two boxes 0.005 apart, closing: the lighter one is the first.
  kqPhysBody* heavy = Box(h, Move(0.505f, 1, 0), 2.0f);
  kqPhysBody* light = Box(h, Move(0, 1, 0), 1.0f);
  heavy->velocity = P3(-0.05f, 0, 0);
  light->after_move_hook = AlwaysChanged;
  light->extra_rows_callback = ThreeMoreRows;
  g_row_body = light;
  g_row_other = heavy;
  g_hook_calls = 0;
  DoCollisions(&head_, &collector_);
  EXPECT_EQ(KQ_PHYS_MAX_ROUNDS, g_hook_calls) << "one move a round";
  EXPECT_EQ(1, light->world_intersect) << "its world row was not resolved";
  EXPECT_TRUE(light->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_FALSE(heavy->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_EQ(0, heavy->world_intersect) << "its limit row is no contact";
  // Settled, the next pass is the last one overlap-only.
  light->after_move_hook = NULL;
  light->extra_rows_callback = NULL;
  g_hook_calls = 0;
  DoCollisions(&head_, &collector_);
  EXPECT_FALSE(light->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_EQ(0, g_hook_calls);
}

// ---- The unknowns cap
// ---------------------------------------------------------------------------------

TEST_F(PhysPass, AChainOf42LinksOnTheGroundSolvesAtMost152Unknowns) {
  // 41 point joints give 123 joint rows; 29 rows are left for contacts.
  things_.clear();
  head_ = NULL;
  kqPhysBody* ground = Box(P3(20, 0.5f, 2), Move(0, -0.5f, 0), 1000.0f);
  ground->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA | KQ_BODY_ACTS_AS_WORLD;
  std::deque<kqPhysJoint> joints;
  kqPhysBody* link = NULL;
  kqPhysBody* root = NULL;
  for (int k = 0; k < 42; k++) {
    things_.emplace_back();
    Thing& t = things_.back();
    t.shape.first = forms_.Box(P3(-0.25f, -0.1f, -0.1f), P3(0.25f, 0.1f, 0.1f));
    Shape_Update(&t.shape, 0);
    kqPhysBody* b = &t.body;
    b->shape = &t.shape;
    b->mass = 1.0f;
    b->moments = P3(0.007f, 0.022f, 0.022f);
    b->dyn_matrix = Move(-12.0f + 0.6f * k, 0.105f, 0);
    t.end = b->dyn_matrix;
    b->transform = &t.end;
    b->ring_next = b;
    if (link == NULL) {
      root = b;
      b->next = head_;
      head_->prev = b;
      head_ = b;
    } else {
      joints.emplace_back();
      kqPhysJoint& j = joints.back();
      j.kind = KQ_JOINT_LINEAR_POINT;
      j.anchor = P3(-0.3f, 0, 0);
      j.parent_anchor = P3(0.3f, 0, 0);
      b->parent = link;
      b->parent_joint = &j;
      link->first_child = b;
      b->local_to_parent = Move(0.6f, 0, 0);
    }
    link = b;
  }
  g_watched = root;
  const kqV3 h = P3(0.25f, 0.1f, 0.1f);
  for (int step = 0; step < 10; step++) {
    g_collected.clear();
    Step(&collector_);
    ASSERT_FALSE(g_collected.empty()) << "the links touch the ground";
    int at_cap = 0;
    for (const CollectorCall& call : g_collected) {
      EXPECT_EQ(123, call.joint_rows);
      EXPECT_LE(call.count, KQ_PHYS_MAX_UNKNOWNS - 123);
      if (call.count == KQ_PHYS_MAX_UNKNOWNS - 123) at_cap++;
    }
    EXPECT_GT(at_cap, 0) << "step " << step;
    for (kqPhysBody* b = root; b != NULL; b = b->first_child)
      EXPECT_GE(Bottom(b, h), -0.01) << "step " << step;
  }
  g_watched = NULL;
}

// ---- Unsolvable rows in a pass
// --------------------------------------------------------------------------

TEST_F(PhysPass, AWedgedBoxIsAskedToBeCrushedAndStaleFailureBitsReachNoBystander) {
  // Two fixed walls squeeze a box; a bystander rests on one wall, in the
  // same ring.
  const kqV3 wall_h = P3(0.25f, 1.0f, 1.0f);
  kqPhysBody* left = Box(wall_h, Move(-0.753f, 1, 0), 100.0f);
  kqPhysBody* right = Box(wall_h, Move(0.753f, 1, 0), 100.0f);
  for (kqPhysBody* w : {left, right}) w->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA;
  kqLump objects[2] = {};
  g_crush_object = &objects[0];
  kqPhysBody* bystander = Box(P3(0.2f, 0.2f, 0.2f), Move(-0.7f, 2.205f, 0));
  bystander->lump = &objects[1];
  bystander->crush_callback = RecordCrush;
  kqPhysBody* wedged = Box(P3(0.5f, 0.5f, 0.5f), Move(0, 1, 0));
  wedged->lump = &objects[0];
  wedged->crush_callback = RecordCrush;
  g_crush.clear();
  g_crush_answer[0] = 11;  // the wedged box gives way
  g_crush_answer[1] = 10;
  for (uint32_t& word : kqgPhys_lcp_failed) word = 0xFFFFFFFFu;
  Step(&collector_);
  int unsolvable = 0;
  for (const CrushCall& call : g_crush) {
    if (call.squeeze != 1000.0f || call.load != -1.0f) continue;
    unsolvable++;
    EXPECT_EQ(&objects[0], call.object) << "only the wedged box";
  }
  EXPECT_GT(unsolvable, 0);
  EXPECT_EQ(left->island, bystander->island) << "one ring";
  g_crush_answer[0] = 10;
  g_crush_object = reinterpret_cast<kqLump*>(0x1000);
}

// The carrier's answer: it gives way the first time it is told of an
// unsolvable contact, and keeps from then on.
int g_give_way = 0;
int32_t GiveWayOnce(kqLump* object, float squeeze, float load) {
  g_crush.push_back({object, squeeze, load});
  return squeeze == 1000.0f && g_give_way++ == 0 ? 11 : 10;
}

TEST_F(PhysPass, AWedgedMergedPartIsSolvedOnItsCarrierAndItsRowsComeBackFromTheRetry) {
  // Two fixed walls squeeze a part merged into the box that carries it: the
  // part's rows are solved on the carrier, whose crush callback gives way
  // once, so that the retry is taken and the round after it goes on.
  const kqV3 wall_h = P3(0.25f, 1.0f, 1.0f);
  kqPhysBody* left = Box(wall_h, Move(-0.753f, 1, 0), 100.0f);
  kqPhysBody* right = Box(wall_h, Move(0.753f, 1, 0), 100.0f);
  for (kqPhysBody* w : {left, right}) w->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA;
  kqPhysBody* carrier = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 1.8f, 0));
  kqPhysBody* part = Box(P3(0.5f, 0.5f, 0.5f), Move(0, 1, 0));
  Join(carrier, part, P3(0, 1.525f, 0), KQ_JOINT_WELDED, true);
  kqLump objects[2] = {};
  carrier->lump = &objects[0];
  part->lump = &objects[1];
  carrier->crush_callback = GiveWayOnce;
  g_crush.clear();
  g_give_way = 0;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  g_fatal = FatalRecord();
  void* const probe = MemStackAlloc(KQ_MEM_TEMP_STACK, 16, 0);
  MemStackFree(KQ_MEM_TEMP_STACK, probe);
  Step(&collector_);
  EXPECT_EQ(0, g_fatal.count) << g_fatal.text;
  kqgFatal_error_handler = saved;
  // The part's unsolvable rows were its carrier's: the part has no callback.
  int unsolvable = 0;
  for (const CrushCall& call : g_crush) unsolvable += call.squeeze == 1000.0f && call.load == -1.0f;
  EXPECT_GT(unsolvable, 1);
  EXPECT_GT(g_give_way, 1) << "a round after the retry went on";
  // That round gave the collector the part's rows on the part again.
  int on_part = 0;
  for (const CollectorCall& call : g_collected)
    for (const kqContactRow& row : call.rows)
      on_part += row.bodyA == reinterpret_cast<kqPhysBody*>(&objects[1]) ||
                 row.bodyB == reinterpret_cast<kqPhysBody*>(&objects[1]);
  EXPECT_GT(on_part, 0);
  // Every copy taken for the carrier was given back, and only once.
  EXPECT_TRUE(kqgMerged_rows_saved == NULL);
  void* const after = MemStackAlloc(KQ_MEM_TEMP_STACK, 16, 0);
  MemStackFree(KQ_MEM_TEMP_STACK, after);
  EXPECT_EQ(probe, after) << "the temporary stack is where it was";
}

// ---- Merged parts below the root
// ----------------------------------------------------------------------------

TEST_F(PhysPass, AMergedFootBelowAWeldedLinkHoldsItsColumnUpInALaterRootsRing) {
  // A box falling far away is the first root of every pass. The column's
  // root carries no merged part; the link welded under it does: the foot,
  // the only body of the column that reaches the ground.
  const kqV3 h = P3(0.25f, 0.25f, 0.25f);
  Ground();
  Box(h, Move(-2, 50, 0));
  kqPhysBody* top = Box(h, Move(1, 1.36f, 0));
  kqPhysBody* link = Box(h, Move(1, 0.81f, 0));
  kqPhysBody* foot = Box(h, Move(1, 0.26f, 0));
  Join(top, link, P3(1, 1.085f, 0), KQ_JOINT_WELDED, false);
  Join(link, foot, P3(1, 0.535f, 0), KQ_JOINT_WELDED, true);
  ASSERT_FALSE(top->flags & KQ_BODY_HAS_MERGED);
  for (int step = 0; step < 25; step++) {
    Step(&collector_);
    ASSERT_GE(Bottom(foot, h), -0.01) << "step " << step;
  }
  EXPECT_NEAR(1.36, top->dyn_matrix.row[3].v[1], 0.02) << "the column stands";
}

// ---- Repeated passes
// ------------------------------------------------------------------------------------

TEST_F(PhysPass, ASecondPassOfTheSameSceneTakesNoMemory) {
  Ground();
  Box(P3(0.25f, 0.25f, 0.25f), Move(0, 0.26f, 0));
  Box(P3(0.25f, 0.25f, 0.25f), Move(0.3f, 0.8f, 0.1f));
  Step(&collector_);
  kqMemStats before, after;
  MemGetStats(&before);
  Step(&collector_);
  MemGetStats(&after);
  EXPECT_EQ(before.live_blocks, after.live_blocks);
  EXPECT_EQ(before.live_bytes, after.live_bytes);
  EXPECT_EQ(before.stacks, after.stacks);
}

TEST_F(PhysPass, ABodyHoldingScratchRecordsOfAnEarlierPassIsAFailedCheck) {
  kqJointSystem system = {};
  kqContactRow row = {};
  kqJointPairHalf half = {};
  struct Case {
    const char* name;
    kqJointSystem* system;
    kqContactRow* rows;
    kqJointPairHalf* pair;
  } const cases[] = {{"joint system", &system, NULL, NULL},
                     {"joint rows", NULL, &row, NULL},
                     {"pair", NULL, NULL, &half}};
  kqPhysBody* top = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 3, 0));
  kqPhysBody* child = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 4, 0));
  // The child hangs under the top, unjointed.
  head_ = top;
  top->prev = NULL;
  child->next = NULL;
  child->parent = top;
  top->first_child = child;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    child->joint_system = c.system;
    child->joint_rows = c.rows;
    child->pair = c.pair;
    const kqFatalErrorHandler saved = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    DoCollisions(&head_, &collector_);
    EXPECT_EQ(1, g_fatal.count);
    EXPECT_EQ("Physics Error", g_fatal.caption);
    EXPECT_TRUE(child->joint_system == NULL && child->joint_rows == NULL && child->pair == NULL);
    // What the pass itself left is gone by its end.
    g_fatal = FatalRecord();
    DoCollisions(&head_, &collector_);
    EXPECT_EQ(0, g_fatal.count);
    kqgFatal_error_handler = saved;
  }
}

// A row whose direction is not a number, under the child of a jointed pair.
kqPhysBody* g_nan_body = NULL;
int32_t NotANumberRow(kqLump*, kqContactRow* row) {
  if (g_nan_body == NULL) return 0;
  memset(row, 0, sizeof *row);
  row->fraction = 1.05f;
  row->bodyA = g_nan_body;
  row->type = KQ_ROW_WORLD_POINT_FACE;
  row->normalA = P3(NAN, 1, 0);
  return 1;
}

TEST_F(PhysPass, ASolveThatGivesNoNumbersMovesNothingByThem) {
  kqPhysBody* top = Box(P3(0.25f, 0.25f, 0.25f), Move(0, 3, 0));
  kqPhysBody* child = Box(P3(0.25f, 0.25f, 0.25f), Move(0.6f, 3, 0));
  head_ = top;
  top->prev = NULL;
  child->next = NULL;
  child->parent = top;
  top->first_child = child;
  kqPhysJoint joint = {};
  joint.kind = KQ_JOINT_LINEAR_POINT;
  joint.anchor = P3(-0.3f, 0, 0);
  joint.parent_anchor = P3(0.3f, 0, 0);
  child->parent_joint = &joint;
  child->local_to_parent = Move(0.6f, 0, 0);
  top->velocity = P3(0, -1, 0);
  child->velocity = P3(0, -1, 0);
  child->extra_rows_callback = NotANumberRow;
  g_nan_body = child;
  DoCollisions(&head_, &collector_);
  g_nan_body = NULL;
  for (const kqPhysBody* b : {top, child}) {
    for (int i = 0; i < 3; i++) {
      EXPECT_TRUE(isfinite(b->velocity.v[i])) << i;
      EXPECT_TRUE(isfinite(b->omega.v[i])) << i;
      EXPECT_TRUE(isfinite(b->dyn_matrix.row[3].v[i])) << i;
    }
  }
}

#ifndef KQ_WIN32
void PassWithoutMass() {
  kqgPhys_error_hook = NULL;
  kqPhysBody* head = NULL;
  static Thing t;
  t.body.mass = 0.0f;
  t.body.transform = &t.end;
  t.body.shape = &t.shape;
  t.body.ring_next = &t.body;
  head = &t.body;
  DoCollisions(&head, NULL);
  exit(0);  // not reached: the error ends the program
}

TEST(PhysPassDeathTest, ABodyWithoutMassIsPhysicsError13) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PassWithoutMass(), ::testing::ExitedWithCode(1), "Physics Error\n13\\) ");
}
#endif

}  // namespace

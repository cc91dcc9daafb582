// The spin-limit pre-solve: free bodies slowed to the limit through the
// solve and re-integrated, and a jointed tree whose spin rows do not all fit
// beside its joint rows.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "kq_Debug.h"
#include "kq_EngineParams.h"
#include "kq_Memory.h"
#include "kq_PhysBodies.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// The work areas, a scratch area and the pass state as the collision pass
// sets them before its rounds.
class PhysSpinLimits : public ::testing::Test {
protected:
  void SetUp() override {
    kqStartupParams params;
    memset(&params, 0, sizeof params);
    MemInit(&params);
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    kq_PhysMemory_Init();
    scratch_.resize(1 << 20);
    kq_PhysScratch_Install(scratch_.data(), (uint32_t)scratch_.size(), NULL);
    kq_PhysScratch_Attach();
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 0;
    kqgPhys_next_island = 1;
    kqgPhys_max_reach = kqgPhys_min_reach = 0.0f;
    memset(&shape_, 0, sizeof shape_);
    shape_.bounds = kqBBox{{{-0.25f, -0.25f, -0.25f}}, {{0.25f, 0.25f, 0.25f}}};
  }
  void TearDown() override {
    kq_PhysScratch_Reset();
    kq_PhysScratch_Detach();
    kq_PhysScratch_Install(NULL, 0, NULL);
    kq_PhysMemory_Shutdown();
    kqgFatal_error_handler = saved_;
    MemShutdown();
  }
  kqPhysBody* Body(D3 moments, const kqM34& pose, D3 spin) {
    kqPhysBody* b = set_.Add(1.0, moments, pose);
    b->shape = &shape_;
    b->omega = F(spin);
    return b;
  }

  // 42 children on point joints at their centres, on a grid round a root:
  // 126 joint rows. All 43 bodies turn at 2L about z as one rigid body, so
  // the joints already hold and a child's spin row is the only thing that
  // turns it (a joint at the centre puts no torque on the child). Exact
  // numbers only, so that both builds start from the same bits.
  kqPhysBody* SpinningTree() {
    const D3 spin = {0, 0, 2.0 * kqgPhys_spin_limit};
    kqPhysBody* root = Body({40, 40, 40}, Identity(), spin);
    joints_.assign(42, kqPhysJoint());
    for (int k = 0; k < 42; k++) {
      const D3 at = {0.75 * (k % 7 - 3), 0.75 * (k / 7 - 2.5), 0.0};
      kqPhysBody* child = Body({1, 1, 1}, Identity(at), spin);
      child->velocity = F(Cross(spin, at));
      memset(&joints_[k], 0, sizeof joints_[k]);
      joints_[k].kind = KQ_JOINT_LINEAR_POINT;
      joints_[k].parent_anchor = F(at);
      child->parent_joint = &joints_[k];
      Attach(root, child);
    }
    return root;
  }

  BodySet set_;
  std::vector<kqPhysJoint> joints_;
  kqShape shape_;
  kqFatalErrorHandler saved_;
  std::vector<uint8_t> scratch_;
};

// The angle a pose turns through from the identity.
double TurnAngle(const kqM34& m) {
  const double trace = (double)m.row[0].v[0] + m.row[1].v[1] + m.row[2].v[2];
  return acos(fmax(-1.0, fmin(1.0, 0.5 * (trace - 1.0))));
}

D3 Momentum(const kqPhysBody* b) { return Mul(D(b->moments), D(b->omega_step)); }

TEST_F(PhysSpinLimits, AFreeBodyIsSlowedToTheLimitWithoutGainingMomentum) {
  const double L = kqgPhys_spin_limit;
  const D3 axis = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  // (spin as a multiple of L, flags) -> the spin kept, as a multiple of L.
  struct Case {
    double spin;
    uint32_t flags;
    double kept;
  } const cases[] = {
      {1.5, 0, 0.8},
      {0.99, 0, 0.99},
      {3.0, KQ_BODY_DOUBLE_SPIN_START_NORMAL, 1.6},
      {1.5, KQ_BODY_DOUBLE_SPIN_START_NORMAL, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spin << " L, flags " << c.flags);
    kqPhysBody* b = Body({2, 2, 2}, Identity({0, 1, 0}), axis * (c.spin * L));
    b->flags = c.flags;
    b->velocity = kqV3{{1.0f, 0.0f, 0.0f}};
    PrepareBodyForFrame(b);
    const D3 momentum = Momentum(b);
    const double energy = Energy(b);
    std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
    SolveSpinLimits(b, rows.data());
    EXPECT_EQ(0, g_fatal.count);
    const D3 w = D(b->omega_step);
    EXPECT_NEAR(c.kept * L, Len(w), 1e-3 * L);
    EXPECT_NEAR(1.0, Dot(Unit(w), axis), 1e-5) << "slowed about its own axis";
    EXPECT_LE(Len(Momentum(b)), Len(momentum) * (1.0 + 1e-6));
    EXPECT_LE(Energy(b), energy * (1.0 + 1e-6));
    EXPECT_NEAR(1.0, b->velocity.v[0], 1e-6) << "a spin row moves no mass";
    // The trial pose is integrated again with the spin kept.
    EXPECT_NEAR(c.kept * L * kqgPhys_step, TurnAngle(*b->transform), 2e-3);
  }
}

// The spins of the root's children each time the pre-solve moves the root.
std::vector<std::vector<float>> g_child_spins;
uint32_t RecordChildSpins(kqPhysBody* root) {
  std::vector<float> spins;
  for (kqPhysBody* c = root->first_child; c != NULL; c = c->next)
    spins.push_back(c->omega_step.v[2]);
  g_child_spins.push_back(spins);
  return 0;
}

TEST_F(PhysSpinLimits, ATreeSolvesTheSpinRowsThatFitBesideItsJointRows) {
  const double L = kqgPhys_spin_limit;
  kqPhysBody* root = SpinningTree();
  PrepareBodyForFrame(root);
  ASSERT_NE(nullptr, root->joint_system);
  ASSERT_EQ(126, root->joint_row_count);
  double energy = 0.0;
  for (const auto& b : set_.bodies) energy += Energy(b.get());
  std::vector<kqContactRow> probe(KQ_PHYS_ROW_BUFFER_ROWS);
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS);
  ASSERT_EQ(43, AddSpinLimitRows(root, probe.data(), 0, rhs.data(), NULL));

  root->after_move_hook = RecordChildSpins;
  g_child_spins.clear();
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  SolveSpinLimits(root, rows.data());
  EXPECT_EQ(0, g_fatal.count);
  // The first solve takes 152 - 126 = 26 spin rows, the root's and the
  // first 25 children's, and drops the other 17; a later solve takes those.
  ASSERT_GE(g_child_spins.size(), 2u);
  int k = 0;
  for (kqPhysBody* c = root->first_child; c != NULL; c = c->next, k++) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(k < 25 ? 0.8 * L : 2.0 * L, g_child_spins[0][k], 1e-3 * L);
    EXPECT_NEAR(0.8 * L, c->omega_step.v[2], 1e-3 * L);
  }
  EXPECT_LE(root->omega_step.v[2], 0.8 * L * (1.0 + 1e-3));
  double after = 0.0;
  for (const auto& b : set_.bodies) after += Energy(b.get());
  EXPECT_LT(after, energy);
}

uint32_t Fnv(const void* data, size_t n, uint32_t h) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

TEST_F(PhysSpinLimits, TheTreeComesOutWithTheSameBytesInBothBuilds) {
  kqPhysBody* root = SpinningTree();
  PrepareBodyForFrame(root);
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  SolveSpinLimits(root, rows.data());
  uint32_t h = 2166136261u;
  for (const auto& b : set_.bodies) {
    h = Fnv(&b->omega_step, sizeof b->omega_step, h);
    h = Fnv(&b->body_velocity, sizeof b->body_velocity, h);
    h = Fnv(b->transform, sizeof *b->transform, h);
  }
  EXPECT_EQ(4010577105u, h);
}

TEST_F(PhysSpinLimits, NothingWithoutBodiesOrWorkAreas) {
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  SolveSpinLimits(NULL, rows.data());
  kqPhysBody* b = Body({1, 1, 1}, Identity(), {0, 0, 3.0 * kqgPhys_spin_limit});
  PrepareBodyForFrame(b);
  float* const top = kqgPhys_lcp_top;
  kqgPhys_lcp_top = NULL;
  SolveSpinLimits(b, rows.data());
  kqgPhys_lcp_top = top;
  EXPECT_FLOAT_EQ(3.0f * kqgPhys_spin_limit, b->omega_step.v[2]);
  EXPECT_EQ(0, g_fatal.count);
  SolveSpinLimits(b, NULL);
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_STREQ("Physics Error", g_fatal.caption.c_str());
}

}  // namespace

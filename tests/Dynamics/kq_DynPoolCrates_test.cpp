// Pooled crates in a scene with the real collision: a row of crates that
// are scenery until a driven body comes near, bound by its face walk,
// knocked over, and given back to their pool by the pool update once they
// rest.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "kq_CollisionCache.h"
#include "kq_DynPools.h"
#include "kq_DynScenes.h"
#include "kq_PhysMemory.h"

namespace {

using namespace scenes;

constexpr int kCrates = 20;
constexpr float kPitch = 1.5f;       // crates along x, 1.5 m apart
constexpr float kDriveSpeed = 4.0f;  // m/s along x
// Crates 0.4 x 1.2 x 0.4 m, struck above their middle by a driven ball
// 1.8 m across whose side clips each by 0.2 m.
constexpr float kCrateHalfX = 0.2f, kCrateHalfY = 0.6f;
constexpr float kMoverRadius = 0.9f;
constexpr float kMoverZ = kMoverRadius + kCrateHalfX - 0.2f;
// How far apart in x a crate and the mover are when they first meet.
const float kMeetAt = kCrateHalfX + sqrtf(kMoverRadius * kMoverRadius -
                                          (kMoverZ - kCrateHalfX) * (kMoverZ - kCrateHalfX));
constexpr int kMaxSteps = 3000;

// The lowest height of a body's box or sphere.
float Lowest(const kqPhysBody* b) {
  const kqForm* f = b->shape->first;
  if (f->type == KQ_FORM_SPHERE) return b->dyn_matrix.row[3].v[1] - f->sphere.radius;
  const kqBBox& bounds = f->bounds;
  float reach = 0.0f;
  for (int k = 0; k < 3; k++) reach += bounds.max.v[k] * fabsf(b->dyn_matrix.row[k].v[1]);
  return b->dyn_matrix.row[3].v[1] - reach;
}

// The heap blocks of one collision cache with its window.
uint32_t CacheBlocks() {
  kqMemStats before, with;
  MemGetStats(&before);
  kqCollisionCache* cache = kq_CollisionCache_Create(NULL, NULL, NULL, 0, 0, 0, 0, 0, 0);
  MemGetStats(&with);
  MemFree(cache);
  return with.live_blocks - before.live_blocks;
}

class DynPoolCrates : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(0, scene_.Start());
    // x from -10 to 50, z from -30 to 30.
    scene_.Ground(12, 5.0f, -10.0f, -30.0f);
    // The template's source: a crate resting far off, asleep, whose body,
    // gravity and flags the pooled crates take.
    source_ = scene_.Box(V(kCrateHalfX, kCrateHalfY, kCrateHalfX), At(-8.0f, kCrateHalfY, -25.0f));
    scene_.Sleep(source_);
    kqDynPoolTemplate& t = templates_[1];
    t.source = source_;
    t.flags = KQ_POOL_TEMPLATE_MOMENTS;
    t.pool_id = 1;
    t.list = kqgDyn_default_list;
    t.dyn_flags = KQ_DYN_FLAG_ACTION_KINDS | KQ_DYN_FLAG_IN_PHYSICS | KQ_DYN_FLAG_COLLISION_EVENTS;
    t.world = scene_.World();
    t.shape = source_->body->shape;
    t.mass = source_->body->mass;
    t.moments = source_->body->moments;
    kqgDynPool_templates = templates_;
    kqgDynPool_template_count = 2;
    kqDynPool& pool = kqgDynPool_pools[0];
    for (int i = 0; i < kCrates; i++) {
      bodies_[i] = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
      ASSERT_TRUE(bodies_[i] != NULL);
    }
    for (int i = kCrates - 1; i >= 0; i--) {
      bodies_[i]->next_obj = reinterpret_cast<kqLump*>(pool.free_list);
      pool.free_list = bodies_[i];
    }
    pool.body_count = kCrates;
    pool.bodies = bodies_;
    for (int i = 0; i < kCrates; i++) {
      kqLump* crate = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "crate");
      ASSERT_TRUE(crate != NULL);
      crate->matrix = At(kPitch * (float)i, kCrateHalfY + kRestGap, 0.0f);
      crate->object_pool_index = 1;
      kq_Lump_Attach(scene_.World(), crate);
      crates_.push_back(crate);
    }
    mover_ = scene_.Sphere(kMoverRadius, At(-3.0f, kMoverRadius + kRestGap, kMoverZ), 20.0f);
  }
  void TearDown() override {
    for (kqLump* crate : crates_) {
      kq_DynPool_Unbind(crate);
      kq_Lump_Detach(crate);
      kq_Lump_Destroy(crate);
    }
    memset(kqgDynPool_pools, 0, sizeof kqgDynPool_pools);
    kqgDynPool_templates = NULL;
    kqgDynPool_template_count = 0;
    for (kqPhysBody* b : bodies_)
      if (b != NULL) MemFree(b);
    EXPECT_TRUE(scene_.Stop()) << "memory back to the scene's baseline";
  }

  // The driven body is given its speed each step, as a game's control does,
  // until it has passed the row by a few metres; then it is stopped.
  void Drive() {
    if (braked_) return;
    if (mover_->body->dyn_matrix.row[3].v[0] > kPitch * kCrates + 4.0f) {
      const kqV3 still = V(0.0f, 0.0f, 0.0f);
      kq_DynObject_QueueSetVelocity(mover_, &still, 0);
      kq_DynObject_QueueSetSpin(mover_, &still, 0);
      braked_ = true;
      return;
    }
    const kqV3 v = V(kDriveSpeed, 0.0f, 0.0f);
    kq_DynObject_QueueSetVelocity(mover_, &v, 0);
  }
  bool AllAtRest() const {
    if (!mover_->body->asleep) return false;
    for (const kqLump* crate : crates_)
      if (crate->body != NULL && !crate->body->asleep) return false;
    return true;
  }

  Scene scene_;
  kqDynPoolTemplate templates_[2] = {};
  kqPhysBody* bodies_[kCrates] = {};
  std::vector<kqLump*> crates_;
  kqLump* source_ = NULL;
  kqLump* mover_ = NULL;
  bool braked_ = false;
};

TEST_F(DynPoolCrates, ADrivenBodyBindsAndKnocksOverARowOfCratesThatThePoolThenTakesBack) {
  const kqDynPool& pool = kqgDynPool_pools[0];
  std::vector<kqM34> start;
  ASSERT_EQ(NULL, bodies_[0]->cache);
  for (const kqLump* crate : crates_) start.push_back(crate->matrix);

  // The first step gives the mover its cache; nothing is near it yet.
  Drive();
  scene_.Step();
  ASSERT_EQ(0u, pool.bound_count);
  kqMemStats baseline;
  MemGetStats(&baseline);

  std::vector<int> bound_at(kCrates, -1);
  int rest_step = -1;
  for (int step = 1; step < kMaxSteps && rest_step < 0; step++) {
    Drive();
    scene_.Step();
    const float mover_x = mover_->body->dyn_matrix.row[3].v[0];
    for (int i = 0; i < kCrates; i++) {
      const kqPhysBody* b = crates_[i]->body;
      if (b == NULL) {
        ASSERT_EQ(-1, bound_at[i]) << "crate " << i << " let go early, step " << step;
        continue;
      }
      if (bound_at[i] < 0) {
        bound_at[i] = step;
        // Bound as the mover nears it, before they meet.
        const float gap = kPitch * (float)i - mover_x;
        EXPECT_GT(gap, kMeetAt) << "crate " << i << " step " << step;
        EXPECT_LT(gap, 3.0f) << "crate " << i << " step " << step;
      }
      ASSERT_GE(Lowest(b), -kTolerance) << "crate " << i << " sinks, step " << step;
    }
    ASSERT_GE(Lowest(mover_->body), -kTolerance) << "step " << step;
    if (braked_ && AllAtRest()) rest_step = step;
  }
  ASSERT_GE(rest_step, 0) << "nothing came to rest";
  for (int i = 0; i < kCrates; i++) {
    ASSERT_GE(bound_at[i], 0) << "crate " << i << " never bound";
    if (i > 0) {
      EXPECT_GE(bound_at[i], bound_at[i - 1]) << "bound in row order";
    }
  }
  EXPECT_EQ(static_cast<uint32_t>(kCrates), pool.bound_count);
  for (int i = 0; i < kCrates; i++) {
    const kqM34& m = crates_[i]->body->dyn_matrix;
    EXPECT_LT(fabsf(m.row[1].v[1]), 0.1f) << "crate " << i << " lies on a side";
    EXPECT_GT(m.row[3].v[0] - start[i].row[3].v[0], 0.5f) << "crate " << i << " pushed on";
  }

  // At rest: the update, called after each step as the mechanics does,
  // gives every crate back within eight calls.
  int calls = 0;
  while (pool.bound_count > 0 && calls < 8) {
    scene_.Step();
    kq_DynPools_Update();
    calls++;
  }
  EXPECT_EQ(0u, pool.bound_count) << "after " << calls << " calls";
  for (const kqLump* crate : crates_) {
    EXPECT_EQ(NULL, crate->body);
    EXPECT_EQ(0u, crate->pool_flags & KQ_POOL_FLAG_BOUND);
  }
  int free_count = 0;
  for (const kqPhysBody* b = pool.free_list; b != NULL;
       b = reinterpret_cast<const kqPhysBody*>(b->next_obj))
    free_count++;
  EXPECT_EQ(kCrates, free_count);
  // What is left over is the collision cache each body keeps for its next
  // object, a child block of the body.
  int caches = 0;
  for (const kqPhysBody* b : bodies_) caches += b->cache != NULL;
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(baseline.live_blocks + caches * CacheBlocks(), after.live_blocks);
}

}  // namespace

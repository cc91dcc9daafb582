// Particles: the pool, the order in which an emitter is taken apart, the
// active-emitter list, and the pre-made emitters with their lumps.
#include <gtest/gtest.h>

#include <vector>

#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_Particle.h"

namespace {

// Checks how particle emitters are made active, deactivated and destroyed, and how the pre-made
// emitters are locked and tied to their lumps. Emitters are built by hand on the engine's heap and
// their particles come from the particle pool; on destruction the particles go to a free list
// while the emitter's own memory goes back to the heap. SetUp creates the pool before taking its
// snapshot of the heap and the lump count, and several tests end by comparing with it. The active
// list and the free list are globals linked through the objects themselves, so the helpers copy
// them into vectors for comparison.
class ParticleTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Particle_CreatePool();
    kqgActive_emitters = NULL;
    kqgEmitter_count = 0;
    MemGetStats(&start_);
    lumps_at_start_ = kqgLump_stats.count;
  }
  void TearDown() override {
    // The pool goes while the heap it was made on still exists.
    kq_Particle_DestroyPool();
    kqgActive_emitters = NULL;
    MemShutdown();
  }

  kqParticle* NewParticle() {
    // The zeroed particle has a NULL next, which is what ends the lists built below.
    return (kqParticle*)MemPoolAllocArg(kqgParticle_pool, KQ_MEM_ZERO, NULL);
  }
  // A list of count particles; the particles are appended to all.
  kqParticle* NewList(int count, std::vector<kqParticle*>* all) {
    kqParticle* head = NULL;
    // tail points at the link to fill next: first the head, then the next of the newest particle.
    // This keeps the list in creation order, and a count of 0 returns NULL.
    kqParticle** tail = &head;
    for (int i = 0; i < count; i++) {
      kqParticle* const p = NewParticle();
      all->push_back(p);
      *tail = p;
      tail = &p->next;
    }
    return head;
  }
  kqEmitter* NewEmitter() {
    kqEmitter* const e = (kqEmitter*)MemAlloc(sizeof(kqEmitter), KQ_MEM_ZERO);
    e->flags = KQ_EMITTER_ALIVE;
    // Destroying an emitter lowers this global count, so an emitter made by hand has to raise it.
    kqgEmitter_count++;
    return e;
  }
  static void Activate(kqEmitter* e) {
    e->flags |= KQ_EMITTER_ACTIVE | KQ_EMITTER_ACTIVE_EXTRA;
    // New emitters go in at the head, so the list runs from the latest activated to the earliest.
    e->next_active = kqgActive_emitters;
    kqgActive_emitters = e;
  }
  static std::vector<kqParticle*> FreeList() {
    std::vector<kqParticle*> list;
    for (kqParticle* p = kqgParticle_free_list; p != NULL; p = p->next) list.push_back(p);
    return list;
  }
  static std::vector<kqEmitter*> ActiveList() {
    std::vector<kqEmitter*> list;
    for (kqEmitter* e = kqgActive_emitters; e != NULL; e = e->next_active) list.push_back(e);
    return list;
  }
  void ExpectHeapAsAtStart() {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
    EXPECT_EQ(lumps_at_start_, kqgLump_stats.count);
  }

  kqMemStats start_;
  int32_t lumps_at_start_ = 0;
};

TEST_F(ParticleTest, PoolOf52ByteParticles) {
  EXPECT_EQ(52u, kqgParticle_size);
  kqMemPool info;
  ASSERT_EQ(0, MemGetPoolInfo(kqgParticle_pool, &info));
  EXPECT_EQ(512u, info.per_block);
  // Sixteen blocks of 512 give room for 8192 particles.
  EXPECT_EQ(512u * 16u, info.capacity);
  EXPECT_GE(info.element_size, 52u);
  // Destroying the pool sets the global to 0, so a copy of the handle is needed to ask about the
  // old pool afterwards.
  const uint32_t handle = kqgParticle_pool;
  kq_Particle_DestroyPool();
  EXPECT_EQ(0u, kqgParticle_pool);
  EXPECT_NE(0, MemGetPoolInfo(handle, &info));
  kq_Particle_DestroyPool();  // once is enough
}

// What the destroy callback saw: the emitter still whole.
struct Seen {
  int calls = 0;
  uint32_t flags = 0;
  bool listed = false;
  bool has_particles = false;
};
// A global, because the callback receives nothing but the emitter.
Seen g_seen;

void RecordDestroy(kqEmitter* e) {
  g_seen.calls++;
  g_seen.flags = e->flags;
  // Looking at the first two places is enough, since the test puts the emitter second in the list.
  g_seen.listed =
      kqgActive_emitters == e || (kqgActive_emitters && kqgActive_emitters->next_active == e);
  g_seen.has_particles = e->first_particles != NULL && e->second_particles != NULL;
}

TEST_F(ParticleTest, DestroyRunsTheCallbackFirstThenFreesEverything) {
  kqEmitter* const before = NewEmitter();
  kqEmitter* const emitter = NewEmitter();
  kqEmitter* const after = NewEmitter();
  // Activated in reverse, because each one goes to the head: the list reads before, emitter,
  // after, and the emitter has to be unlinked from the middle.
  Activate(after);
  Activate(emitter);
  Activate(before);
  std::vector<kqParticle*> first, second;
  emitter->first_particles = NewList(2, &first);
  emitter->second_particles = NewList(3, &second);
  emitter->block = MemAlloc(100, 0);
  emitter->destroy_callback = RecordDestroy;
  kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_PARTICLE_EMITTER, "emitter");
  // Setting the object also stores the lump in the emitter, as the next line checks.
  kq_Lump_SetObject(lump, emitter);
  EXPECT_EQ(lump, emitter->lump);

  // The record is global, so it is cleared just before the one call it should describe.
  g_seen = Seen();
  kq_Lump_Destroy(lump);
  EXPECT_EQ(1, g_seen.calls);
  EXPECT_TRUE(g_seen.flags & KQ_EMITTER_ALIVE);
  EXPECT_TRUE(g_seen.flags & KQ_EMITTER_ACTIVE);
  EXPECT_TRUE(g_seen.listed);
  EXPECT_TRUE(g_seen.has_particles);

  EXPECT_EQ((std::vector<kqEmitter*>{before, after}), ActiveList());
  EXPECT_EQ(2, kqgEmitter_count);
  // The second list first, each particle pushed in list order onto the head.
  EXPECT_EQ((std::vector<kqParticle*>{first[1], first[0], second[2], second[1], second[0]}),
            FreeList());

  // The others are untouched; take them apart without the lump.
  kqLump* const holder = kq_Lump_Create(KQ_LUMP_TYPE_PARTICLE_EMITTER, NULL);
  // The payload is stored directly, without kq_Lump_SetObject, so the emitter's own lump pointer
  // stays NULL.
  holder->payload = before;
  kq_Emitter_Destroy(holder);
  // Destroying the emitter empties the lump but keeps it, so the same holder can take the next
  // emitter.
  EXPECT_EQ(NULL, holder->payload);
  holder->payload = after;
  kq_Lump_Destroy(holder);
  EXPECT_TRUE(ActiveList().empty());
  EXPECT_EQ(0, kqgEmitter_count);
  // The listed particles are elements of the pool that TearDown destroys, so the head is cleared
  // before it goes stale.
  kqgParticle_free_list = NULL;
  ExpectHeapAsAtStart();
}

TEST_F(ParticleTest, DestroyLetsGoOfOneReferenceOfEachAsset) {
  kq_OpenMaterialLibrary();
  kq_Model_InitList();
  kqMaterial* const first = kq_Material_Alloc("first");
  kqMaterial* const second = kq_Material_Alloc("second");
  kqModel* const model = kq_Model_Alloc();
  // Set to 2 by hand: one reference for the emitter to give up and one that the test keeps, so the
  // objects can still be read after the emitter is gone.
  first->ref_count = 2;
  second->ref_count = 2;
  model->ref_count = 2;
  kqEmitter* const emitter = NewEmitter();
  emitter->first_material = first;
  emitter->second_material = second;
  emitter->model = model;
  kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_PARTICLE_EMITTER, NULL);
  kq_Lump_SetObject(lump, emitter);
  EXPECT_EQ(model, kq_Lump_GetModel(lump));
  kq_Lump_Destroy(lump);
  EXPECT_EQ(1, first->ref_count);
  EXPECT_EQ(1, second->ref_count);
  EXPECT_EQ(1, model->ref_count);
  // The test's own references go before the library that holds the materials is closed.
  kq_ReleaseMaterial(first);
  kq_ReleaseMaterial(second);
  kq_Model_Release(model);
  kq_CloseMaterialLibrary();
}

TEST_F(ParticleTest, DeactivateNeedsTheFlagAndTheList) {
  kqEmitter* const listed_without_flag = NewEmitter();
  kqEmitter* const flagged_not_listed = NewEmitter();
  std::vector<kqParticle*> all;
  Activate(listed_without_flag);
  // Still in the list but without the active flag; deactivating it must leave it there.
  listed_without_flag->flags &= ~KQ_EMITTER_ACTIVE;
  // The opposite case: the flags are set but the emitter is in no list. It keeps its flags and its
  // particles.
  flagged_not_listed->flags |= KQ_EMITTER_ACTIVE | KQ_EMITTER_ACTIVE_EXTRA;
  flagged_not_listed->first_particles = NewList(1, &all);

  Emitter_Deactivate(listed_without_flag);
  EXPECT_EQ((std::vector<kqEmitter*>{listed_without_flag}), ActiveList());
  Emitter_Deactivate(flagged_not_listed);
  EXPECT_TRUE(flagged_not_listed->flags & KQ_EMITTER_ACTIVE);
  EXPECT_EQ(all[0], flagged_not_listed->first_particles);

  Activate(flagged_not_listed);
  Emitter_Deactivate(flagged_not_listed);
  // With both flag and list in place, both active flags are cleared and only the alive flag
  // remains.
  EXPECT_EQ(KQ_EMITTER_ALIVE, flagged_not_listed->flags);
  EXPECT_EQ(NULL, flagged_not_listed->first_particles);
  // The particles went to the free list rather than staying with the emitter.
  EXPECT_EQ(all, FreeList());
  EXPECT_EQ((std::vector<kqEmitter*>{listed_without_flag}), ActiveList());
  MemFree(listed_without_flag);
  MemFree(flagged_not_listed);
}

TEST_F(ParticleTest, EmitterLumpWithoutPayloadIsDestroyedQuietly) {
  kq_Lump_Destroy(kq_Lump_Create(KQ_LUMP_TYPE_PARTICLE_EMITTER, "empty"));
  ExpectHeapAsAtStart();
}

TEST_F(ParticleTest, PreMadeEmittersLiveInTheirLumpsUntilReleased) {
  kq_PPEmit_CreateAll();
  EXPECT_EQ(lumps_at_start_ + KQ_PPEMITS, kqgLump_stats.count);
  for (int i = 0; i < KQ_PPEMITS; i++) {
    SCOPED_TRACE(i);
    const kqPPEmit& record = kqgPPEmits[i];
    // Creation takes one lock on each record, and releasing gives it back.
    EXPECT_EQ(1, record.lock_count);
    EXPECT_EQ(0, record.in_use);
    ASSERT_NE(nullptr, record.lump);
    EXPECT_EQ(record.lump, kqgPPEmit_lumps[i]);
    EXPECT_EQ(KQ_LUMP_TYPE_UNKNOWN, record.lump->type);
    EXPECT_STREQ("PPEMIT", record.lump->name);
    EXPECT_EQ(&kqgPPEmits[i], record.lump->payload);
    // Marked by hand, to show that releasing clears the mark together with the last lock.
    kqgPPEmits[i].in_use = 1;
  }
  kq_PPEmit_ReleaseAll();
  for (int i = 0; i < KQ_PPEMITS; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, kqgPPEmits[i].lock_count);
    EXPECT_EQ(0, kqgPPEmits[i].in_use);
    EXPECT_EQ(nullptr, kqgPPEmits[i].lump);
    EXPECT_EQ(nullptr, kqgPPEmit_lumps[i]);
  }
  ExpectHeapAsAtStart();
  // With the lumps gone, a second release must not lower a lock count that is already 0.
  kq_PPEmit_ReleaseAll();  // nothing left to destroy
  for (const kqPPEmit& record : kqgPPEmits) EXPECT_EQ(0, record.lock_count);
  ExpectHeapAsAtStart();

  // A second display set-up makes them again without orphaning the first.
  kq_PPEmit_CreateAll();
  kq_PPEmit_CreateAll();
  // Two creations still leave one set of lumps and one lock per record, so a single release is
  // enough to clear everything.
  EXPECT_EQ(lumps_at_start_ + KQ_PPEMITS, kqgLump_stats.count);
  for (const kqPPEmit& record : kqgPPEmits) EXPECT_EQ(1, record.lock_count);
  kq_PPEmit_ReleaseAll();
  for (const kqPPEmit& record : kqgPPEmits) EXPECT_EQ(0, record.lock_count);
  ExpectHeapAsAtStart();
}

TEST_F(ParticleTest, UnlockClearsInUseAtTheLastLock) {
  kqPPEmit record = {};
  kq_PPEmit_Lock(&record);
  kq_PPEmit_Lock(&record);
  record.in_use = 1;
  kq_PPEmit_Unlock(&record);
  EXPECT_EQ(1, record.lock_count);
  // The mark outlives the first unlock because one lock is still held.
  EXPECT_EQ(1, record.in_use);
  kq_PPEmit_Unlock(&record);
  EXPECT_EQ(0, record.lock_count);
  EXPECT_EQ(0, record.in_use);
  kq_PPEmit_Unlock(NULL);
}

// The one-byte count never wraps: a lock past 255 and an unlock at 0 are
// failed checks that leave the record as it was.
TEST_F(ParticleTest, LockCountNeverWraps) {
  // Static, so that the handler below, a lambda without captures that converts to a plain function
  // pointer, can reach it.
  static int failed_checks;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  // This handler returns, so the lock or unlock carries on after the failed check and its record
  // can be examined.
  kqgFatal_error_handler = [](const char*, const char*) { ++failed_checks; };
  enum Op { kLock, kUnlock };
  // The cases sit on both sides of each limit: 254 goes to 255, but a lock at 255 fails and stays
  // there. An unlock at 0 fails too and leaves in_use alone, even when it is 1.
  const struct {
    uint8_t count, in_use;
    Op op;
    uint8_t count_after, in_use_after;
    int failed;
  } cases[] = {
      {0, 0, kLock, 1, 0, 0},   {254, 1, kLock, 255, 1, 0},   {255, 1, kLock, 255, 1, 1},
      {1, 1, kUnlock, 0, 0, 0}, {255, 1, kUnlock, 254, 1, 0}, {0, 1, kUnlock, 0, 1, 1},
      {0, 0, kUnlock, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.op == kLock ? "lock at " : "unlock at ") << (int)c.count);
    // The static counter would otherwise carry failures over from the case before.
    failed_checks = 0;
    kqPPEmit record = {};
    record.lock_count = c.count;
    record.in_use = c.in_use;
    if (c.op == kLock)
      kq_PPEmit_Lock(&record);
    else
      kq_PPEmit_Unlock(&record);
    EXPECT_EQ(c.count_after, record.lock_count);
    EXPECT_EQ(c.in_use_after, record.in_use);
    EXPECT_EQ(c.failed, failed_checks);
  }
  kqgFatal_error_handler = saved;
}

}  // namespace

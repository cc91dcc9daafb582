// Object pools: binding and unbinding pooled lumps, the template copy, the
// children, the pool update, recycling and the replay records.
#include "kq_DynPools.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynCollisions.h"
#include "kq_DynFaceCache.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynSceneFixture.h"
#include "kq_PhysMemory.h"
#include "kq_Quantise.h"

namespace {

// Index 0 stays zeroed in SetUp and stands for "no pool", while kTemplates itself serves as the
// first index out of range.
enum { kTemplates = 6 };

// Holds one decoded bind record. The replay stores addresses in four bytes, so lump is widened
// back from 32 bits and equals the real pointer only while the lump lies in the low 4 GB. The body
// stays a number and is compared through Address().
struct BindRecord {
  const void* lump;
  uint8_t bind;
  uint8_t made_global;
  uint32_t body;
};

// Points the global template table at an array of its own and owns the bodies it puts into the
// pools. Template i is chosen by a lump's object_pool_index. Tests change templates_ freely, since
// SetUp zeroes and refills the array each time.
class DynPools : public DynScene {
protected:
  // The base scene has to come up first because the templates take its default list and shape_.
  // The replay follows, so that the binds of each test land in the ring BindRecords() reads.
  void SetUp() override {
    DynScene::SetUp();
    ASSERT_EQ(0, AR_SetUp(NULL, 1 << 16, 4, 1 << 12));
    AR_SetMode(3, 1, 0, 0);
    memset(templates_, 0, sizeof templates_);
    kqgDynPool_templates = templates_;
    kqgDynPool_template_count = kTemplates;
    crush_form_.type = KQ_FORM_CRUSHABLE_CUBOID;
    // While this is set, unbinding a lump whose template uses crush_shape_ answers KQ_POOL_CRUSHED
    // and leaves the body on the lump. Tests that bind such a lump clear it before they end, so
    // that TearDown can unbind it.
    crush_form_.poly.crushed = 1;
    crush_shape_.first = &crush_form_;
    // Starts at 1 to keep template 0 empty. Pool ids count from 1 as well, with 0 meaning no pool,
    // so pool_id 1 is kqgDynPool_pools[0].
    for (int i = 1; i < kTemplates; i++) {
      templates_[i].pool_id = 1;
      templates_[i].list = kqgDyn_default_list;
      templates_[i].shape = &shape_;
      templates_[i].mass = 1.0f;
    }
  }
  // Goes from users to owners: lumps give their bodies back while the templates and pools still
  // exist, then the bodies are freed, then the globals stop pointing into this fixture, and the
  // base scene goes last.
  void TearDown() override {
    for (kqLump* lump : pooled_) {
      kq_DynPool_Unbind(lump);
      // With index 0 the lump no longer counts as pooled, so nothing later in the teardown looks
      // up a template for it.
      lump->object_pool_index = 0;
    }
    for (kqPhysBody* body : bodies_) {
      // A body may still be attached if its unbind was refused. It has to leave its lump before
      // its memory goes, or the lump would keep a dangling pointer.
      if (body->lump != NULL) kq_DynObject_Release(body->lump, 0);
      body->world_joint = body->world_joint && (body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT)
                              ? NULL
                              : body->world_joint;
      MemFree(body);
    }
    bodies_.clear();
    kqgDynPool_templates = NULL;
    kqgDynPool_template_count = 0;
    // This is the lowest finite float, so no finite height lies below the floor and a value set by
    // one test can't send down the objects of the next.
    kqgDynPool_floor = -3.4028235e38f;
    kqgDynPool_binding_root = NULL;
    DynScene::TearDown();
  }

  // Pool id with n new bodies, the first at the head of the free list.
  kqDynPool* Pool(uint32_t id, int n) {
    // Ids count from 1, the array from 0: id 1 is entry 0.
    kqDynPool* const pool = &kqgDynPool_pools[id - 1];
    // The vector lives in the fixture because pool->bodies points into its storage. Call Pool()
    // once per id: a second call would append to the same vector, while body_count and the free
    // list below would cover just its first n entries.
    std::vector<kqPhysBody*>& list = pool_bodies_[id];
    for (int i = 0; i < n; i++) {
      kqPhysBody* body = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
      bodies_.push_back(body);
      list.push_back(body);
    }
    pool->body_count = n;
    pool->bodies = list.data();
    // Pushing from the back leaves entry 0 at the head: with n = 3 the pushes are 2, 1, 0 and the
    // list reads 0, 1, 2. Fresh bodies are therefore handed out in pool order, which the update
    // and recycling tests count on.
    for (int i = n - 1; i >= 0; i--) {
      // A free body reuses next_obj, typed as a lump pointer, as its link to the next free body,
      // hence the casts here and in FreeCount().
      list[i]->next_obj = reinterpret_cast<kqLump*>(pool->free_list);
      pool->free_list = list[i];
    }
    return pool;
  }
  // A pooled scenery lump of the template at the position.
  kqLump* Pooled(const char* name, uint16_t index, float x = 0.0f, kqLump* parent = NULL) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    lumps_.push_back(lump);
    pooled_.insert(pooled_.begin(), lump);  // children before parents at the end
    // This alone makes the lump pooled. It stays scenery without a body until kq_DynPool_Bind() is
    // called. Index 0 and indices from kTemplates on are answered with KQ_POOL_NOT_POOLED.
    lump->object_pool_index = index;
    // With a parent the position is relative to it, as the matrix is set on the lump itself and
    // the parent is attached afterwards.
    lump->matrix.row[3] = V(x, 0, 0);
    if (parent != NULL) kq_Lump_Attach(parent, lump);
    return lump;
  }
  // Walks the links rather than trusting a counter, so together with bound_count it shows whether
  // a body got lost or was returned twice.
  static int FreeCount(const kqDynPool* pool) {
    int n = 0;
    for (kqPhysBody* b = pool->free_list; b != NULL; b = reinterpret_cast<kqPhysBody*>(b->next_obj))
      n++;
    return n;
  }
  // The "POOL_(UN)BIND_OBJECT" records of the replay ring, oldest first.
  std::vector<BindRecord> BindRecords() {
    // Packets carry just a type id, and the record size needed to step over a packet comes from
    // its type. The walk starts at the velocity type, so it finds the bind type only if that one
    // is linked behind it.
    std::map<uint32_t, const kqARSessionType*> types;
    for (const kqARSessionType* t = kqgDynPool_velocity_type; t != NULL; t = t->next)
      types[t->id] = t;
    std::vector<BindRecord> out;
    kqARRingView v;
    AR_GetRing(&v);
    // An empty ring has no oldest packet, which gives an empty result rather than a failure.
    if (!v.oldest) return out;
    for (const uint8_t* p = v.oldest; p != v.write;) {
      // The packets continue at the start of the buffer once the reader reaches wrap_end. The loop
      // condition is tested again after the jump, because the write position may be right there.
      if (p == v.wrap_end) {
        p = v.start;
        continue;
      }
      // A packet has a 4 byte header, with the type id in byte 2 and the number of records in byte
      // 3. Without a known type its length can't be told, so the walk has to stop.
      const kqARSessionType* const t = types.count(p[2]) ? types[p[2]] : NULL;
      if (t == NULL) {
        ADD_FAILURE() << "a packet of an unknown type";
        break;
      }
      const uint32_t pointer_bytes = (t->flags & KQ_AR_FLAG_NO_POINTER) ? 0 : 4;
      // A bind record is 8 bytes after a 4 byte pointer, so each is 12, and a packet with two of
      // them spans 4 + 2 * 12 = 28 bytes.
      const uint32_t each = pointer_bytes + t->record_size;
      // The type test sits in the loop condition so that packets of other types yield no records
      // but are still stepped over below.
      for (uint32_t i = 0; i < p[3] && t == kqgDynPool_bind_type; i++) {
        const uint8_t* r = p + 4 + each * i;
        uint32_t pointer;
        BindRecord b;
        // The bytes are copied because a record has no guaranteed alignment in the ring. From r,
        // the lump is at 0, the bind byte at 4, the made-global byte at 5 and the body at 8. Bytes
        // 6 and 7 are not read.
        memcpy(&pointer, r, 4);
        b.lump = reinterpret_cast<const void*>(static_cast<uintptr_t>(pointer));
        b.bind = r[4];
        b.made_global = r[5];
        memcpy(&b.body, r + 8, 4);
        out.push_back(b);
      }
      p += 4 + each * p[3];
    }
    return out;
  }
  // Cuts the pointer to 32 bits in the same way as the record does, so both sides of a comparison
  // lose the same bits.
  static uint32_t Address(const kqPhysBody* body) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(body));
  }

  kqDynPoolTemplate templates_[kTemplates];
  std::map<uint32_t, std::vector<kqPhysBody*>> pool_bodies_;
  std::vector<kqPhysBody*> bodies_;
  // Newest lump first, because Pooled() inserts at the front. Tests that index it count back from
  // the last lump made.
  std::vector<kqLump*> pooled_;
  kqForm crush_form_ = {};
  kqShape crush_shape_ = {};
};

// What the exhausted callbacks were told.
std::vector<std::pair<uint32_t, kqLump*>> g_exhausted;
// Appends to a list that outlives a single test, so a test that counts calls has to clear it
// first.
void NoteExhausted(uint32_t pool_id, kqLump* lump) { g_exhausted.push_back({pool_id, lump}); }

// ---- Codes -------------------------------------------------------------------------

TEST_F(DynPools, BindAnswersByCase) {
  // One body makes the order of the cases matter: "bound" takes it, and "exhausted" then finds the
  // pool empty. The bound column is the pool's count after the case, not the change.
  kqDynPool* const pool = Pool(1, 1);
  kqLump* const other = Object("other");
  kqLump* const source = Object("source");
  struct Case {
    const char* what;
    std::function<kqLump*()> make;
    int code;
    uint32_t bound;
    uint16_t pool_flags;
  };
  // Each make() runs right before its bind and may alter a template or a body. Such changes stay
  // in force for the later cases, so each case uses a template that earlier ones left alone or
  // didn't spoil.
  const Case cases[] = {
      {"not pooled", [&] { return Pooled("a", 0); }, KQ_POOL_NOT_POOLED, 0, 0},
      {"index past the templates", [&] { return Pooled("b", kTemplates); }, KQ_POOL_NOT_POOLED, 0,
       0},
      {"no lump flag bit 0",
       [&] {
         kqLump* l = Pooled("c", 1);
         // A lump without this flag is passed over with KQ_POOL_LEFT, although its index and
         // template are valid.
         l->flags &= ~KQ_LUMP_FLAG_CREATED;
         return l;
       },
       KQ_POOL_LEFT, 0, 0},
      {"may not collide",
       [&] {
         templates_[2].source = source;
         // The ignore mask of the template's source and the group of the other object share bit
         // 0x4, so the two may not collide and no body is spent on the lump.
         source->body->ignore = 0x4;
         other->body->group = 0x4;
         return Pooled("d", 2);
       },
       KQ_POOL_NO_COLLISION, 0, 0},
      {"no pool",
       [&] {
         // Pool id 0 fails even though pool 1 still has a free body, and the exhausted callback is
         // told id 0.
         templates_[3].pool_id = 0;
         templates_[3].exhausted = NoteExhausted;
         return Pooled("e", 3);
       },
       KQ_POOL_NO_BODY, 0, 0},
      {"bound", [&] { return Pooled("f", 1); }, KQ_POOL_BOUND, 1, 0x3},
      {"exhausted",
       [&] {
         templates_[4].exhausted = NoteExhausted;
         return Pooled("g", 4);
       },
       KQ_POOL_NO_BODY, 1, 0},
  };
  g_exhausted.clear();
  for (const Case& c : cases) {
    kqLump* const lump = c.make();
    EXPECT_EQ(c.code, kq_DynPool_Bind(lump, other)) << c.what;
    EXPECT_EQ(c.bound, pool->bound_count) << c.what;
    EXPECT_EQ(c.pool_flags, lump->pool_flags) << c.what;
    EXPECT_EQ(c.code == KQ_POOL_BOUND, lump->body != NULL) << c.what;
  }
  EXPECT_EQ(0, kq_DynPool_Bind(NULL, other));
  EXPECT_EQ(0, FreeCount(pool));
  // The bound one again, and the exhausted callbacks with pool id and lump.
  EXPECT_EQ(KQ_POOL_LEFT, kq_DynPool_Bind(pooled_[1], other));
  // The newest lump is first in pooled_, so entry 1 is "f", which holds the body, and entry 0 is
  // "g". The two calls come from the "no pool" and the "exhausted" case, in that order.
  ASSERT_EQ(2u, g_exhausted.size());
  EXPECT_EQ(0u, g_exhausted[0].first);
  EXPECT_EQ(1u, g_exhausted[1].first);
  EXPECT_EQ(pooled_[0], g_exhausted[1].second);
}

TEST_F(DynPools, UnbindAnswersByCase) {
  kqDynPool* const pool = Pool(1, 2);
  // Makes template 2 the one whose lumps can be bound but refuse to be unbound.
  templates_[2].shape = &crush_shape_;
  kqLump* const bound = Pooled("bound", 1);
  kqLump* const crushed = Pooled("crushed", 2);
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(bound, NULL));
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(crushed, NULL));
  kqPhysBody* const body = bound->body;
  // This lump has a body that no pool handed out, so unbinding leaves it alone. "scenery" is
  // pooled but has no body yet, and "nothing" has neither, which gives three different answers.
  kqLump* const plain = Object("plain");
  plain->pool_flags = 0x1;
  kqLump* const scenery = Pooled("scenery", 1);
  kqLump* const nothing = Pooled("nothing", 0);

  EXPECT_EQ(KQ_POOL_NOT_POOLED, kq_DynPool_Unbind(NULL));
  EXPECT_EQ(KQ_POOL_NOT_POOLED, kq_DynPool_Unbind(nothing));
  EXPECT_EQ(KQ_POOL_SCENERY, kq_DynPool_Unbind(scenery));
  EXPECT_EQ(KQ_POOL_LEFT, kq_DynPool_Unbind(plain));
  EXPECT_EQ(KQ_POOL_CRUSHED, kq_DynPool_Unbind(crushed));
  EXPECT_TRUE(crushed->body != NULL);
  EXPECT_EQ(2u, pool->bound_count);

  // A body whose object is another lump.
  bound->body->lump = NULL;
  // Body and lump must point at each other. The broken link is reported as an error and the body
  // stays where it is, so the link can be mended and the unbind repeated.
  EXPECT_EQ(KQ_ERROR_DYN_POOLED_NO_OBJECT, kq_DynPool_Unbind(bound));
  bound->body->lump = bound;

  EXPECT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(bound));
  EXPECT_EQ(NULL, bound->body);
  EXPECT_EQ(NULL, bound->dyn_element);
  EXPECT_EQ(0x1, bound->pool_flags);
  // Returned bodies go to the head of the free list, which is why the bind further down gets this
  // very body again although a second one was in the pool at the start.
  EXPECT_EQ(body, pool->free_list);
  EXPECT_EQ(NULL, body->lump);
  EXPECT_EQ(1u, pool->bound_count);
  EXPECT_EQ(KQ_POOL_SCENERY, kq_DynPool_Unbind(bound));
  // Bound again, it takes the same body.
  EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(bound, NULL));
  EXPECT_EQ(body, bound->body);
  EXPECT_EQ(0x3, bound->pool_flags);
  // Lets TearDown take the body back from the crushed lump.
  crush_form_.poly.crushed = 0;
}

// Placing the object fails after a body has been picked, so the bind has to undo everything: the
// body returns to the head of the free list, the copied actions are gone, and a second record
// cancels the first.
TEST_F(DynPools, AnObjectThatCannotBePlacedLeavesTheLumpSceneryAndTheBodyInThePool) {
  kqDynPool* const pool = Pool(1, 2);
  kqLump* const source = Object("source");
  templates_[1].source = source;
  // Without a list the new object has nowhere to go, which is what makes the bind fail.
  templates_[1].list = NULL;
  // Gives the source an action to copy, so that the check for NULL continuous_actions on the
  // returned body means something.
  kq_DynObject_AddAccelerationAction(source, NULL, 0.0f, 0);
  kqLump* const lump = Pooled("lump", 1);
  kqPhysBody* const head = pool->free_list;
  // Cleared so that the error checked below must come from this bind.
  kqgLast_error = 0;
  EXPECT_EQ(KQ_POOL_NO_BODY, kq_DynPool_Bind(lump, NULL));
  EXPECT_EQ(static_cast<uint32_t>(KQ_ERROR_INVALID_PARAMETER), kqgLast_error);
  EXPECT_EQ(NULL, lump->body);
  EXPECT_EQ(NULL, lump->dyn_element);
  EXPECT_EQ(0, lump->pool_flags & KQ_POOL_FLAG_BOUND);
  EXPECT_EQ(head, pool->free_list);
  EXPECT_EQ(NULL, head->lump);
  EXPECT_EQ(NULL, head->continuous_actions);
  EXPECT_EQ(0u, pool->bound_count);
  EXPECT_EQ(2, FreeCount(pool));
  const std::vector<BindRecord> records = BindRecords();
  // The bind is recorded before the placement fails, so the undo has to write an unbind for the
  // same body. Otherwise playback would attach a body that was never in use.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(1, records[0].bind);
  EXPECT_EQ(0, records[1].bind);
  EXPECT_EQ(0, records[1].made_global);
  EXPECT_EQ(Address(head), records[1].body);
  // Once the list is there the same lump binds, and the update walks nothing stale.
  templates_[1].list = kqgDyn_default_list;
  EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL));
  // Four calls visit each body once. A leftover link from the failed bind would be walked here.
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_EQ(0u, pool->bound_count);
}

// ---- The template copy --------------------------------------------------------------

TEST_F(DynPools, TheTemplateReplacesOnlyWhatItGives) {
  // Two bodies, because the lump of the first case stays bound and the second case has to get a
  // fresh one.
  Pool(1, 2);
  kqForm other_form = {};
  other_form.type = KQ_FORM_SPHERE;
  kqShape other_shape = {};
  other_shape.first = &other_form;
  struct Case {
    const char* what;
    uint32_t flags;
    float mass;
    uint32_t substance;
    kqShape* shape;
    float density;
  };
  // A zero or NULL field means "keep what the body has". Moments and centre have no such value and
  // depend on the two flags instead, which is why the template holds them in both cases.
  const Case cases[] = {
      {"nothing given", 0, 0.0f, 0, NULL, 0.0f},
      {"everything given", KQ_POOL_TEMPLATE_MOMENTS | KQ_POOL_TEMPLATE_CENTRE, 4.0f, 5,
       &other_shape, 6.0f},
  };
  for (const Case& c : cases) {
    // The head of the free list is what the next bind takes, so its fields can be filled in
    // beforehand. For mass the first case keeps 2 and the second turns 2 into 4.
    kqPhysBody* const body = kqgDynPool_pools[0].free_list;
    body->mass = 2.0f;
    body->substance = 3;
    body->shape = &shape_;
    body->density = 1.5f;
    body->moments = V(1, 1, 1);
    body->com = V(0, 0, 0);
    body->velocity = V(1, 2, 3);
    kqDynPoolTemplate& t = templates_[1];
    t.flags = c.flags;
    t.mass = c.mass;
    t.substance = c.substance;
    t.shape = c.shape;
    t.density = c.density;
    t.moments = V(7, 8, 9);
    t.centre = V(0.1f, 0.2f, 0.3f);
    kqLump* const lump = Pooled(c.what, 1);
    ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL)) << c.what;
    const bool given = c.mass != 0.0f;
    EXPECT_EQ(given ? 4.0f : 2.0f, body->mass) << c.what;
    EXPECT_EQ(given ? 5u : 3u, body->substance) << c.what;
    EXPECT_EQ(given ? &other_shape : &shape_, body->shape) << c.what;
    EXPECT_EQ(given ? 6.0f : 1.5f, body->density) << c.what;
    EXPECT_EQ(given ? 8.0f : 1.0f, body->moments.v[1]) << c.what;
    EXPECT_EQ(given ? 0.2f : 0.0f, body->com.v[1]) << c.what;
    // The velocity is not the template's to give or keep: it is cleared in both cases, so a reused
    // body doesn't start with the motion of its last user.
    EXPECT_EQ(0.0f, body->velocity.v[0]) << c.what;
  }
}

TEST_F(DynPools, TheSourcesFlagsAndSettingsAreCopied) {
  Pool(1, 2);
  kqLump* const source = Object("source");
  kqPhysBody* const s = source->body;
  s->flags |= KQ_BODY_SPIN_TIME_SCALED | KQ_BODY_DOUBLE_SPIN_START_NORMAL |
              KQ_BODY_NO_WORLD_WHILE_PLACED | KQ_BODY_SLEEP_AFTER_PLACEMENT |
              KQ_BODY_INFINITE_INERTIA | KQ_BODY_NO_WORLD_FACES;
  s->flags2 = KQ_BODY2_YIELDING | KQ_BODY2_SOLVE_WORLD_JOINT;
  s->template_settings = 0x1234;
  templates_[1].source = source;
  kqLump* const plain = Pooled("plain", 1);
  kqLump* const overlapping = Pooled("overlapping", 1);
  // Pool flags set before the bind are carried to the body, as overlap-only in its flags and as
  // world_intersect.
  overlapping->pool_flags = KQ_POOL_FLAG_OVERLAP_ONLY | KQ_POOL_FLAG_INTERSECT;
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(plain, NULL));
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(overlapping, NULL));
  for (kqLump* lump : {plain, overlapping}) {
    const kqPhysBody* const b = lump->body;
    const uint32_t copied = KQ_BODY_SPIN_TIME_SCALED | KQ_BODY_DOUBLE_SPIN_START_NORMAL |
                            KQ_BODY_NO_WORLD_WHILE_PLACED | KQ_BODY_SLEEP_AFTER_PLACEMENT |
                            KQ_BODY_INFINITE_INERTIA | KQ_BODY_NO_WORLD_FACES;
    EXPECT_EQ(copied, b->flags & copied);
    // The source was given infinite inertia without infinite mass, and the copy must not turn the
    // one into both.
    EXPECT_EQ(0u, b->flags & KQ_BODY_INFINITE_MASS);
    EXPECT_EQ(KQ_BODY2_YIELDING | KQ_BODY2_SOLVE_WORLD_JOINT, b->flags2);
    EXPECT_EQ(0x1234u, b->template_settings);
    EXPECT_EQ(1, b->asleep) << "the needs-move byte of an object without a parent";
  }
  EXPECT_EQ(0u, plain->body->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_EQ(KQ_BODY_OVERLAP_ONLY, overlapping->body->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_EQ(0, plain->body->world_intersect);
  EXPECT_EQ(1, overlapping->body->world_intersect);
  // Unbinding saves both back into the pool flags.
  plain->body->flags |= KQ_BODY_OVERLAP_ONLY;
  // Each body now holds the reverse of what it was bound with, so the pool flags after the unbind
  // can only have been read from the bodies.
  plain->body->world_intersect = 1;
  overlapping->body->flags &= ~KQ_BODY_OVERLAP_ONLY;
  overlapping->body->world_intersect = 0;
  ASSERT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(plain));
  ASSERT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(overlapping));
  EXPECT_EQ(KQ_POOL_FLAG_CREATED | KQ_POOL_FLAG_OVERLAP_ONLY | KQ_POOL_FLAG_INTERSECT,
            plain->pool_flags);
  EXPECT_EQ(KQ_POOL_FLAG_CREATED, overlapping->pool_flags);
}

// Moves by 10 along x and nothing else: the source's anchor (1, 2, 3) becomes (11, 2, 3), so a
// skipped frame shows in x alone.
kqM34 ShiftedFrame(kqLump*) {
  kqM34 m = *kq_M34_Identity();
  m.row[3] = V(10, 0, 0);
  return m;
}

// The world joint the body ends with, by what it had and what the source has.
TEST_F(DynPools, TheWorldJointByCase) {
  // One body serves all cases, so each case has to unbind its lump before the next can bind.
  kqDynPool* const pool = Pool(1, 1);
  kqPhysBody* const body = pool->free_list;
  kqLump* const source = Object("source");
  kqPhysJoint* source_joint = NULL;
  ASSERT_EQ(KQ_JOINT_PLACE_WORLD, kq_Joint_GetOrCreate(source, NULL, &source_joint));
  source_joint->kind = KQ_JOINT_LINEAR_POINT;
  source_joint->anchor = V(1, 2, 3);
  kqPhysWeakness* const source_weakness = kq_PhysWeakness_Alloc(source_joint);
  ASSERT_TRUE(source_weakness != NULL);
  source_joint->weakness = source_weakness;
  source_weakness->linear.threshold = 42.0f;
  // The body's own joint and weakness are made once and reused. Each case resets their fields, and
  // the pointer comparisons tell an own part from a borrowed one.
  kqPhysJoint* const own = kq_PhysJoint_Alloc(body);
  kqPhysWeakness* const own_weakness = kq_PhysWeakness_Alloc(own);
  kqPhysLimit limit = {};
  kqPhysJoint other_joint = {};

  // The first fields describe body and source before the bind, those with "after" the body once
  // bound. The owns_not bits mark parts the body merely borrows, which must be unhooked on release
  // and never freed through it.
  struct Case {
    const char* what;
    uint32_t template_flags;
    bool source_has_joint;
    uint16_t pool_flags;
    kqPhysJoint* joint;  // the body's before
    uint32_t owns_not;
    kqPhysLimit* limits;
    kqPhysWeakness* weakness;
    // After the bind:
    kqPhysJoint* joint_after;
    uint32_t owns_not_after;
    uint16_t kind_after;
    kqPhysLimit* limits_after;
    kqPhysWeakness* weakness_after;
  };
  // Template flag 0x40 turns the handling of the world joint on, and 0x100 adds the copy of the
  // weakness. For a body without a joint, 0x40 hooks up the source's joint and sets
  // KQ_OWNS_NOT_WORLD_JOINT. The unbind then clears both the pointer and the bit.
  const Case cases[] = {
      {"no source joint: an own joint lets go, its limits kept at kind 0", 0x40, false, 0, own, 0,
       &limit, own_weakness, own, 0, 0, &limit, own_weakness},
      {"the lump let go before", 0x40, true, KQ_POOL_FLAG_UNBOUND, own, 0, &limit, own_weakness,
       own, 0, 0, &limit, own_weakness},
      {"shared limits are unhooked", 0x40, false, 0, own, KQ_OWNS_NOT_WORLD_LIMITS, &limit, NULL,
       own, 0, 0, NULL, NULL},
      {"a shared weakness is unhooked", 0x40, false, 0, own, KQ_OWNS_NOT_WEAKNESS_B, NULL,
       source_weakness, own, 0, 0, NULL, NULL},
      {"a shared joint is unhooked", 0x40, false, 0, &other_joint, KQ_OWNS_NOT_WORLD_JOINT, NULL,
       NULL, NULL, 0, 0, NULL, NULL},
      {"no joint of its own: the source's is shared", 0x40, true, 0, NULL, 0, NULL, NULL,
       source_joint, KQ_OWNS_NOT_WORLD_JOINT, KQ_JOINT_LINEAR_POINT, NULL, source_weakness},
      {"a shared one is replaced", 0x40, true, 0, &other_joint, KQ_OWNS_NOT_WORLD_JOINT, NULL, NULL,
       source_joint, KQ_OWNS_NOT_WORLD_JOINT, KQ_JOINT_LINEAR_POINT, NULL, source_weakness},
      {"an own joint takes a copy and keeps its weakness", 0x40, true, 0, own, 0, NULL,
       own_weakness, own, KQ_OWNS_NOT_WORLD_LIMITS, KQ_JOINT_LINEAR_POINT, NULL, own_weakness},
      {"with 0x100 the weakness is copied into its own", 0x140, true, 0, own, 0, NULL, own_weakness,
       own, KQ_OWNS_NOT_WORLD_LIMITS, KQ_JOINT_LINEAR_POINT, NULL, own_weakness},
      {"with 0x100 and no weakness of its own it shares one", 0x140, true, 0, own, 0, NULL, NULL,
       own, KQ_OWNS_NOT_WORLD_LIMITS | KQ_OWNS_NOT_WEAKNESS_B, KQ_JOINT_LINEAR_POINT, NULL,
       source_weakness},
      {"without 0x40 nothing changes", 0, true, 0, own, 0, NULL, own_weakness, own, 0,
       KQ_JOINT_WELDED - 1, NULL, own_weakness},
  };
  templates_[1].source = source;
  templates_[1].anchor = ShiftedFrame;
  int n = 0;
  for (const Case& c : cases) {
    templates_[1].flags = c.template_flags;
    kqPhysBody* const source_body = source->body;
    source_body->world_joint = c.source_has_joint ? source_joint : NULL;
    body->world_joint = c.joint;
    body->joint_ownership = c.owns_not;
    // The last case expects to find this kind untouched, and the cases that let go expect 0 in its
    // place.
    own->kind = KQ_JOINT_WELDED - 1;
    own->limits = c.limits;
    own->weakness = c.weakness;
    // Any value but 0 would do, so that limits reset by a joint letting go can be told from limits
    // left alone.
    limit.kind = 5;
    limit.next = NULL;
    // The source's threshold is 42, so a 1 here that turns into 42 proves that values were copied
    // while the pointer stayed the same.
    own_weakness->linear.threshold = 1.0f;
    body->world_anchor = V(0, 0, 0);
    char name[8] = "l0";
    name[1] = static_cast<char>('a' + n++);
    kqLump* const lump = Pooled(name, 1);
    // Has to be set before the bind: KQ_POOL_FLAG_UNBOUND makes the source's joint count for
    // nothing, as if it had none.
    lump->pool_flags = c.pool_flags;
    ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL)) << c.what;
    EXPECT_EQ(c.joint_after, body->world_joint) << c.what;
    EXPECT_EQ(c.owns_not_after, body->joint_ownership) << c.what;
    if (body->world_joint != NULL) {
      EXPECT_EQ(c.kind_after, body->world_joint->kind) << c.what;
      EXPECT_EQ(c.limits_after, body->world_joint->limits) << c.what;
      EXPECT_EQ(c.weakness_after, body->world_joint->weakness) << c.what;
    }
    if (c.limits == &limit && c.limits_after == &limit) {
      EXPECT_EQ(0, limit.kind) << c.what;
    }
    if (c.template_flags == 0x140 && c.weakness == own_weakness) {
      EXPECT_EQ(42.0f, own_weakness->linear.threshold) << c.what;
    }
    // The anchor is set only when a source joint is really taken over: 0x40 given, a joint on the
    // source, and a lump that was not flagged as let go.
    if (c.template_flags != 0 && c.source_has_joint && !(c.pool_flags & KQ_POOL_FLAG_UNBOUND)) {
      EXPECT_EQ(11.0f, body->world_anchor.v[0]) << c.what << ": the anchor in the anchor frame";
      EXPECT_EQ(2.0f, body->world_anchor.v[1]) << c.what;
    }
    // Unbinding gives back what was borrowed.
    ASSERT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(lump)) << c.what;
    EXPECT_EQ(0u, body->joint_ownership) << c.what;
    // A borrowed part is dropped from the body or from its own joint, while parts it owns stay for
    // the next bind.
    if (c.owns_not_after & KQ_OWNS_NOT_WORLD_JOINT) {
      EXPECT_EQ(NULL, body->world_joint) << c.what;
    }
    if (c.owns_not_after & KQ_OWNS_NOT_WORLD_LIMITS) {
      EXPECT_EQ(NULL, own->limits) << c.what;
    }
    if (c.owns_not_after & KQ_OWNS_NOT_WEAKNESS_B) {
      EXPECT_EQ(NULL, own->weakness) << c.what;
    }
  }
  // limit lives on this stack frame, so the joint must not keep a pointer to it beyond the test.
  own->limits = NULL;
  source->body->world_joint = source_joint;
}

// A weld to the world that can't break needs no joint to be solved: infinite mass and inertia hold
// the object just as well. With a weakness the weld may give way, so then the joint has to be
// there.
TEST_F(DynPools, AWeldedWorldJointWithoutWeaknessPinsTheObjectInstead) {
  kqDynPool* const pool = Pool(1, 1);
  kqPhysBody* const body = pool->free_list;
  kqLump* const source = Object("source");
  kqPhysJoint* joint = NULL;
  ASSERT_EQ(KQ_JOINT_PLACE_WORLD, kq_Joint_GetOrCreate(source, NULL, &joint));
  joint->kind = KQ_JOINT_WELDED;
  templates_[1].source = source;
  templates_[1].flags = KQ_POOL_TEMPLATE_WORLD_JOINT;
  templates_[1].medium = 3;
  kqLump* const lump = Pooled("welded", 1);
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL));
  EXPECT_EQ(NULL, body->world_joint);
  // No joint is left on the body, so the bit for a borrowed one must be gone too.
  EXPECT_EQ(0u, body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT);
  EXPECT_EQ(KQ_BODY_INFINITE_INERTIA | KQ_BODY_INFINITE_MASS,
            body->flags & (KQ_BODY_INFINITE_INERTIA | KQ_BODY_INFINITE_MASS));
  EXPECT_EQ(joint, source->body->world_joint) << "the source keeps its joint";
  // With a weakness the joint is kept.
  ASSERT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(lump));
  joint->weakness = kq_PhysWeakness_Alloc(joint);
  kqLump* const weak = Pooled("weak", 1);
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(weak, NULL));
  EXPECT_EQ(joint, body->world_joint);
}

// ---- Children ------------------------------------------------------------------------

class DynPoolsChildren : public DynPools {
protected:
  // Builds the same parent and child twice, once as source objects with real bodies and once as
  // pooled lumps that refer to them through templates 1 and 2. The four bodies are one more than
  // the family needs.
  void SetUp() override {
    DynPools::SetUp();
    pool_ = Pool(1, 4);
    source_parent_ = Object("source parent");
    source_child_ = Object("source child");
    kq_DynObject_RemoveFromList(source_child_);
    ASSERT_EQ(0, kq_DynObject_AttachChild(source_parent_, source_child_, NULL, NULL, 0));
    templates_[1].source = source_parent_;
    templates_[2].source = source_child_;
    parent_ = Pooled("parent", 1);
    // Set on the parent, this makes its bind go on to its children. Without it they would stay
    // scenery.
    parent_->pool_flags = KQ_POOL_FLAG_BIND_CHILDREN;
    // Made after the parent, so the children stand before it in pooled_ and are unbound first in
    // TearDown.
    first_ = Pooled("first", 2, 1.0f, parent_);
    second_ = Pooled("second", 2, 2.0f, parent_);
  }
  kqDynPool* pool_ = NULL;
  kqLump* source_parent_ = NULL;
  kqLump* source_child_ = NULL;
  kqLump* parent_ = NULL;
  kqLump* first_ = NULL;
  kqLump* second_ = NULL;
};

TEST_F(DynPoolsChildren, BindingAChildBindsItsParentFirstWhichBindsItsChildren) {
  // The call finds the parent unbound and binds that first. The parent then binds both children,
  // so by the time the call gets back to second_ it already has a body, and the answer is
  // KQ_POOL_LEFT and not KQ_POOL_BOUND.
  EXPECT_EQ(KQ_POOL_LEFT, kq_DynPool_Bind(second_, NULL));
  ASSERT_TRUE(parent_->body != NULL);
  for (kqLump* child : {first_, second_}) {
    ASSERT_TRUE(child->body != NULL) << child->name;
    EXPECT_EQ(parent_, child->body->parent_obj) << child->name;
    // The children use the joint of the source child itself and not a copy, and the shared flag
    // checked next records that they don't own it.
    EXPECT_EQ(source_child_->body->parent_joint, child->body->parent_joint) << child->name;
    EXPECT_TRUE(kq_DynObject_GetJointSharedFlag(child, parent_)) << child->name;
    EXPECT_EQ(parent_->body->asleep, child->body->asleep) << child->name;
    EXPECT_EQ(KQ_POOL_FLAG_CREATED | KQ_POOL_FLAG_BOUND, child->pool_flags) << child->name;
  }
  EXPECT_EQ(3u, pool_->bound_count);
  // The root is set only while a bind is under way. Left behind, it would keep its lumps from
  // being recycled later.
  EXPECT_EQ(NULL, kqgDynPool_binding_root);
  // A child without a parent lump is not bound.
  kqLump* const orphan = Pooled("orphan", 2);
  // One body is still free here, so the refusal is due to the missing parent and not to an empty
  // pool.
  EXPECT_EQ(KQ_POOL_LEFT, kq_DynPool_Bind(orphan, NULL));
  EXPECT_EQ(NULL, orphan->body);

  EXPECT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(parent_));
  for (kqLump* lump : {parent_, first_, second_}) EXPECT_EQ(NULL, lump->body) << lump->name;
  EXPECT_EQ(0u, pool_->bound_count);
  EXPECT_EQ(4, FreeCount(pool_));
  // Returned bodies must have let go of the source's joint, or the next lump to use them would
  // inherit it.
  for (kqPhysBody* body : pool_bodies_[1]) {
    EXPECT_EQ(NULL, body->parent_joint);
    EXPECT_EQ(0u, body->joint_ownership);
  }
  EXPECT_TRUE(source_child_->body->parent_joint != NULL) << "the source keeps its joint";
}

TEST_F(DynPoolsChildren, AChildThatStaysBoundKeepsItsParentBound) {
  // A copy of the child's template that differs only in the shape, so one child can be unbound and
  // the other can't.
  templates_[3] = templates_[2];
  templates_[3].shape = &crush_shape_;
  second_->object_pool_index = 3;
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(parent_, NULL));
  ASSERT_TRUE(second_->body != NULL);
  // The parent unbinds its children first and passes on the answer of the one that refuses. first_
  // has gone back by then, which takes the count from 3 to 2, but the parent keeps its body so
  // that second_ still has something to hang on.
  EXPECT_EQ(KQ_POOL_CRUSHED, kq_DynPool_Unbind(parent_));
  EXPECT_TRUE(parent_->body != NULL);
  EXPECT_TRUE(second_->body != NULL);
  EXPECT_EQ(2u, pool_->bound_count) << "the other child went back";
  crush_form_.poly.crushed = 0;
}

// ---- Replay ---------------------------------------------------------------------------

TEST_F(DynPools, BindingAndUnbindingAreRecorded) {
  // With a single body the three records must all carry the same address.
  Pool(1, 1);
  kqLump* const local = Pooled("local", 1);
  kqLump* const global = Pooled("global", 1);
  // This lump already has a global matrix, so binding it has nothing to convert and its record
  // says made_global 0. The local one says 1, which tells playback to restore the local matrix
  // when it undoes the bind.
  global->flags |= KQ_LUMP_FLAG_GLOBAL_MATRIX;
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(local, NULL));
  kqPhysBody* const body = local->body;
  ASSERT_EQ(KQ_POOL_UNBOUND, kq_DynPool_Unbind(local));
  ASSERT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(global, NULL));
  const std::vector<BindRecord> records = BindRecords();
  ASSERT_EQ(3u, records.size());
  const BindRecord expected[] = {
      {local, 1, 1, Address(body)}, {local, 0, 0, Address(body)}, {global, 1, 0, Address(body)}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(expected[i].lump, records[i].lump) << i;
    EXPECT_EQ(expected[i].bind, records[i].bind) << i;
    EXPECT_EQ(expected[i].made_global, records[i].made_global) << i;
    EXPECT_EQ(expected[i].body, records[i].body) << i;
  }
}

TEST_F(DynPools, PlayingABindRecordBindsForwardAndUndoesItBackward) {
  kqDynPool* const pool = Pool(1, 1);
  kqPhysBody* const body = pool->free_list;
  kqLump* const parent = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "parent");
  lumps_.insert(lumps_.begin(), parent);
  // The lump sits at x = 1 below a parent at y = 5, so its global position is (1, 5, 0). A
  // conversion that is left out shows in y.
  parent->matrix.row[3] = V(0, 5, 0);
  kqLump* const lump = Pooled("lump", 1, 1.0f, parent);
  // Bind byte, made-global byte, two bytes of padding, then the body's address. The lump's pointer
  // isn't part of it, as the handler receives the lump as an argument.
  uint8_t record[8] = {1, 1, 0, 0};
  const uint32_t address = Address(body);
  memcpy(record + 4, &address, 4);

  // Records that change nothing: too short, another body, a lump of no pool.
  kqPhysBody stranger = {};
  uint8_t foreign[8] = {1, 1, 0, 0};
  const uint32_t stranger_address = Address(&stranger);
  memcpy(foreign + 4, &stranger_address, 4);
  kqLump* const unpooled = Pooled("unpooled", 0);
  // The handler answers 0 whether or not it did anything, so the state of the lumps afterwards is
  // what shows that these records were ignored. The first is one byte short of the 8 it needs.
  EXPECT_EQ(0, HandleBindObjectMessage(0, record, 7, lump, 1));
  EXPECT_EQ(0, HandleBindObjectMessage(0, foreign, 8, lump, 1));
  EXPECT_EQ(0, HandleBindObjectMessage(0, record, 8, unpooled, 1));
  EXPECT_EQ(0, HandleBindObjectMessage(0, NULL, 8, lump, 1));
  // A body in use by another lump must not be taken away by a record, or two lumps would share it.
  body->lump = unpooled;  // lent to another lump
  EXPECT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, 1));
  body->lump = NULL;
  EXPECT_EQ(NULL, lump->body);
  EXPECT_EQ(NULL, unpooled->body);
  EXPECT_EQ(NULL, lump->dyn_element);

  ASSERT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, 1));
  ASSERT_EQ(body, lump->body);
  EXPECT_EQ(lump, body->lump);
  EXPECT_TRUE(lump->dyn_element != NULL);
  EXPECT_TRUE(lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  // Local y = 0 plus the parent's 5.
  EXPECT_EQ(5.0f, lump->matrix.row[3].v[1]);
  EXPECT_EQ(5.0f, body->dyn_matrix.row[3].v[1]);
  // Played forward again while attached: nothing changes.
  EXPECT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, 1));
  EXPECT_EQ(body, lump->body);

  // The body moved on; backward playback takes its matrix and undoes the bind.
  body->dyn_matrix.row[3] = V(3, 5, 0);
  // A negative direction undoes the record. The body's global (3, 5, 0) is handed to the lump and,
  // since the record says made_global, taken back below the parent at (0, 5, 0), which leaves (3,
  // 0, 0).
  ASSERT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, -1));
  EXPECT_EQ(NULL, lump->body);
  EXPECT_EQ(NULL, body->lump);
  EXPECT_EQ(NULL, lump->dyn_element);
  EXPECT_FALSE(lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  EXPECT_EQ(3.0f, lump->matrix.row[3].v[0]);
  EXPECT_EQ(0.0f, lump->matrix.row[3].v[1]) << "relative to its parent again";
  // An unbind record played backward binds.
  record[0] = 0;
  // Direction 0 counts as backward here, so the unbind record binds. Set back to a bind record and
  // played at -1, it unbinds again.
  ASSERT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, 0));
  EXPECT_EQ(body, lump->body);
  record[0] = 1;
  ASSERT_EQ(0, HandleBindObjectMessage(0, record, 8, lump, -1));
  EXPECT_EQ(NULL, lump->body);
}

TEST_F(DynPools, AVelocityRecordSetsTheGlobalVelocity) {
  kqLump* const object = Object("object");
  // The lowest code is -500, the highest 500, and half the steps is about 0. The integer division
  // may miss the exact middle, hence the tolerance on the third component.
  const uint16_t codes[3] = {0, KQ_QUANT_STEPS_U16, KQ_QUANT_STEPS_U16 / 2};
  uint8_t record[8] = {};
  for (int i = 0; i < 3; i++) {
    // Low byte first, two bytes per component, 6 in all. The call with 5 must leave the velocity
    // alone.
    record[2 * i] = static_cast<uint8_t>(codes[i]);
    record[2 * i + 1] = static_cast<uint8_t>(codes[i] >> 8);
  }
  EXPECT_EQ(0, HandleObjectVelocityMessage(0, record, 5, object, 1));
  EXPECT_EQ(0.0f, object->body->velocity.v[1]);
  EXPECT_EQ(0, HandleObjectVelocityMessage(0, record, 6, object, 1));
  EXPECT_EQ(-500.0f, object->body->velocity.v[0]);
  EXPECT_EQ(500.0f, object->body->velocity.v[1]);
  EXPECT_NEAR(0.0f, object->body->velocity.v[2], 0.01f);
  kqLump* const scenery = Pooled("scenery", 1);
  // The lump has no body to take the velocity, and the record must not cause one to be bound.
  EXPECT_EQ(0, HandleObjectVelocityMessage(0, record, 6, scenery, 1));
  EXPECT_EQ(NULL, scenery->body);
}

// ---- The update ------------------------------------------------------------------------

class DynPoolsUpdate : public DynPools {
protected:
  void SetUp() override {
    DynPools::SetUp();
    templates_[1].dyn_flags = KQ_DYN_FLAG_IN_PHYSICS;
  }
  // A bound settled object at x, its box one unit around it.
  kqLump* BoundAt(const char* name, float x) {
    kqLump* const lump = Pooled(name, 1, x);
    EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL));
    // The box is in world coordinates and set by hand, since no simulation step runs to compute
    // it: at x = 20 it spans 19.5 to 20.5.
    lump->body->box = kqBBox{V(x - 0.5f, -0.5f, -0.5f), V(x + 0.5f, 0.5f, 0.5f)};
    return lump;
  }
  // A body in the list's physics whose cache covers the box.
  kqLump* Nearby(const char* name, const kqBBox& box, uint8_t asleep) {
    kqLump* const lump = Object(name);
    kq_DynObject_AddFlags(lump, KQ_DYN_FLAG_IN_PHYSICS);
    kqCollisionCache* const cache = kq_DynObject_GetCollisionCache(lump);
    // The cache is filled in by hand and holds no faces. Identity rebuild matrices make its region
    // plain world coordinates, so it can be compared directly with the boxes from BoundAt().
    cache->valid = 1;
    cache->region = box;
    cache->rebuild_frame = *kq_M34_Identity();
    cache->rebuild_inverse = *kq_M34_Identity();
    lump->body->asleep = asleep;
    return lump;
  }
};

TEST_F(DynPoolsUpdate, EveryBodyIsVisitedOnceInFourCalls) {
  kqDynPool* const pool = Pool(1, 8);
  std::vector<kqLump*> lumps;
  // Ten units apart, boxes one unit wide never touch, so nothing keeps a crate bound. Bodies are
  // handed out in pool order, so crate i has body i.
  for (int i = 0; i < 8; i++) lumps.push_back(BoundAt("crate", 10.0f * i));
  // The phase carries over between calls, and the expected order holds only from 0.
  kqgDynPool_phase = 0;
  for (uint32_t call = 1; call <= 4; call++) {
    kq_DynPools_Update();
    for (uint32_t i = 0; i < 8; i++) {
      // From phase 0 the first call visits bodies 1 and 5, the second 2 and 6, the third 3 and 7,
      // and the fourth 0 and 4. A body once returned stays returned, hence the <= for the first
      // three groups.
      const bool visited = (i % 4) != 0 ? (i % 4) <= call : call == 4;
      EXPECT_EQ(visited, lumps[i]->body == NULL) << "call " << call << " body " << i;
    }
  }
  EXPECT_EQ(0u, pool->bound_count);
  EXPECT_EQ(8, FreeCount(pool));
}

TEST_F(DynPoolsUpdate, WhatIsNearAnObjectKeepsItBound) {
  kqDynPool* const pool = Pool(1, 5);
  kqLump* const lonely = BoundAt("lonely", 0.0f);
  kqLump* const by_settled = BoundAt("by settled", 20.0f);
  kqLump* const by_moving = BoundAt("by moving", 40.0f);
  kqLump* const moving = BoundAt("moving", 80.0f);
  kqLump* const by_stale = BoundAt("by stale", 60.0f);
  // Binding leaves the other objects asleep, so this is the only bound one that still moves.
  moving->body->asleep = 0;
  // Spans x from 20 to 21 and so overlaps the box of "by settled", which ends at 20.5. The mover
  // does the same at 40.
  Nearby("settled", kqBBox{V(20, -1, -1), V(21, 1, 1)}, 1);
  Nearby("mover", kqBBox{V(40, -1, -1), V(41, 1, 1)}, 0);
  // A resting body whose faces were written over since its cache was made.
  kqLump* const stale = Nearby("stale", kqBBox{V(60, -1, -1), V(61, 1, 1)}, 1);
  kqFaceList face_pool = {};
  face_pool.stamp = 5;
  kqCollisionCache* const stale_cache = stale->body->cache;
  stale_cache->window->pool = &face_pool;
  // Gives the settled object a valid cache of its own, to show that the update drops it even
  // though the object stays bound.
  kqCollisionCache* const own = kq_DynObject_GetCollisionCache(by_settled);
  own->valid = 1;
  own->region = by_settled->body->box;
  own->rebuild_inverse = *kq_M34_Identity();
  // Four calls visit each body once.
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_EQ(NULL, lonely->body);
  ASSERT_TRUE(by_settled->body != NULL);
  EXPECT_EQ(0u, own->valid) << "its caches are invalidated";
  EXPECT_TRUE(by_moving->body != NULL);
  EXPECT_TRUE(moving->body != NULL) << "an object that still moves stays";
  EXPECT_EQ(NULL, by_stale->body);
  EXPECT_EQ(0u, stale_cache->valid) << "a stale cache is found out";
  // face_pool is a local of this test, so the cache must not point at it when the scene is torn
  // down.
  stale_cache->window->pool = NULL;
  // "by settled", "by moving" and "moving" remain of the five. "lonely" and "by stale" went back.
  EXPECT_EQ(3u, pool->bound_count);
  // Touching pairs in its ring keep it too.
  moving->body->asleep = 1;
  moving->body->touching_count = 1;
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_TRUE(moving->body != NULL);
  // With the last reason gone the next round returns the body, which shows that it was the
  // touching count that held it.
  moving->body->touching_count = 0;
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_EQ(NULL, moving->body);
}

TEST_F(DynPoolsUpdate, ABodyBelowTheFloorIsSentDownAndUnbound) {
  kqDynPool* const pool = Pool(1, 1);
  kqLump* const lump = BoundAt("falling", 0.0f);
  // A moving object would normally stay bound, so the unbind below can only be due to the floor.
  lump->body->asleep = 0;
  lump->matrix.row[3].v[1] = -2.0f;
  kqgDynPool_floor = -1.0f;
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_EQ(NULL, lump->body);
  // It started at -2, below the floor at -1, and was moved a further 1000 down, out of the scene.
  EXPECT_EQ(-1002.0f, lump->matrix.row[3].v[1]);
  EXPECT_EQ(0u, pool->bound_count);
}

// ---- Recycling ---------------------------------------------------------------------------

std::map<const kqLump*, float> g_priority;
// Looking up a lump that was never given a priority yields 0 and adds it to the map.
float PriorityOf(kqLump* lump, kqLump*) { return g_priority[lump]; }

class DynPoolsRecycling : public DynPools {
protected:
  void SetUp() override {
    DynPools::SetUp();
    pool_ = Pool(1, 3);
    // The keys are lump addresses, which may come up again in a later test with an old priority
    // attached.
    g_priority.clear();
    g_exhausted.clear();
    // Template 1 is the only one with a priority callback here. What Bound() notes for a lump of
    // template 2 is not asked for unless a test copies the callback over.
    templates_[1].priority = PriorityOf;
    templates_[1].exhausted = NoteExhausted;
  }
  kqLump* Bound(const char* name, uint16_t index, float priority) {
    kqLump* const lump = Pooled(name, index);
    // Entered before the bind, because a bind that finds no free body compares the lump's priority
    // with those of the bound ones.
    g_priority[lump] = priority;
    EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(lump, NULL));
    return lump;
  }
  kqDynPool* pool_ = NULL;
};

TEST_F(DynPoolsRecycling, TheLastQualifyingBodyInPoolOrderIsTaken) {
  kqLump* const a = Bound("a", 1, 1.0f);
  kqLump* const b = Bound("b", 1, 3.0f);
  kqLump* const c = Bound("c", 1, 2.0f);
  // A busy body is never taken. c would otherwise be the last one that qualifies.
  c->body->busy = 1;
  kqPhysBody* const b_body = b->body;
  kqLump* const wanted = Pooled("wanted", 1);
  g_priority[wanted] = 5.0f;
  // The three bodies are in use, so the bind searches them in pool order: a at 1 is below 5, b at
  // 3 is too and replaces it as the choice, and c is busy. b gives up its body.
  EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(wanted, NULL));
  EXPECT_EQ(NULL, b->body) << "not the lowest priority, the last below the wanted one";
  EXPECT_EQ(b_body, wanted->body);
  // The chosen body is turned to overlap-only before it is unbound, and the unbind saves that into
  // the lump's pool flags.
  EXPECT_EQ(KQ_POOL_FLAG_CREATED | KQ_POOL_FLAG_OVERLAP_ONLY, b->pool_flags);
  EXPECT_TRUE(a->body != NULL);
  EXPECT_TRUE(c->body != NULL);
  // Nothing below the priority: exhausted.
  kqLump* const low = Pooled("low", 1);
  // Below the 1, 2 and 5 of the bound lumps, so none of them may be displaced.
  g_priority[low] = 0.5f;
  EXPECT_EQ(KQ_POOL_NO_BODY, kq_DynPool_Bind(low, NULL));
  ASSERT_EQ(1u, g_exhausted.size());
  EXPECT_EQ(low, g_exhausted[0].second);
  EXPECT_EQ(3u, pool_->bound_count);
}

TEST_F(DynPoolsRecycling, ABodyWithoutPriorityIsTakenAtOnceWhenIdle) {
  templates_[2].exhausted = NoteExhausted;
  kqLump* const busy = Bound("busy", 2, 0.0f);
  kqLump* const idle = Bound("idle", 2, 0.0f);
  kqLump* const low = Bound("low", 1, 1.0f);
  busy->body->busy = 1;
  kqLump* const wanted = Pooled("wanted", 1);
  g_priority[wanted] = 5.0f;
  // A bound lump whose template has no priority callback ends the search as soon as it is idle.
  // "busy" is skipped, "idle" is taken, and "low" is never weighed, although its 1 is below 5 and
  // it comes later.
  EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(wanted, NULL));
  EXPECT_EQ(NULL, idle->body);
  EXPECT_TRUE(busy->body != NULL);
  EXPECT_TRUE(low->body != NULL);
  // A template without a priority recycles nothing.
  kqLump* const plain = Pooled("plain", 2);
  // The wanted lump needs a priority of its own to displace others, so this one goes straight to
  // the exhausted callback.
  EXPECT_EQ(KQ_POOL_NO_BODY, kq_DynPool_Bind(plain, NULL));
  EXPECT_EQ(1u, g_exhausted.size());
}

TEST_F(DynPoolsRecycling, TheBindingRootAndWhatHangsBelowItAreNotTaken) {
  kqLump* const a = Bound("a", 1, 1.0f);
  kqLump* const b = Bound("b", 1, 1.0f);
  kqLump* const c = Bound("c", 1, 1.0f);
  kqLump* const root = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "root");
  lumps_.insert(lumps_.begin(), root);
  // c comes last in pool order and would be the choice by priority. Hanging below the binding root
  // protects it, and with b busy that leaves a.
  kq_Lump_Attach(root, c);
  // Set by hand to imitate a bind of a whole family in progress. Without the protection, binding a
  // child could take the body from a relative bound a moment before.
  kqgDynPool_binding_root = root;
  b->body->busy = 1;
  kqLump* const wanted = Pooled("wanted", 1);
  g_priority[wanted] = 5.0f;
  EXPECT_EQ(KQ_POOL_BOUND, kq_DynPool_Bind(wanted, NULL));
  EXPECT_EQ(NULL, a->body);
  EXPECT_TRUE(c->body != NULL);
  kqgDynPool_binding_root = NULL;
}

TEST_F(DynPoolsRecycling, AChosenBodyThatStaysBoundLeavesThePoolExhausted) {
  // Copies the priority callback too, so the crushable lump does qualify for recycling.
  templates_[2] = templates_[1];
  templates_[2].shape = &crush_shape_;
  kqLump* const crushed = Bound("crushed", 2, 1.0f);
  kqLump* const b = Bound("b", 1, 9.0f);
  kqLump* const c = Bound("c", 1, 9.0f);
  kqLump* const wanted = Pooled("wanted", 1);
  g_priority[wanted] = 5.0f;
  // crushed at 1 is the only one below 5 and is chosen, but its unbind is refused. The bind then
  // gives up and reports the pool as exhausted.
  EXPECT_EQ(KQ_POOL_NO_BODY, kq_DynPool_Bind(wanted, NULL));
  ASSERT_EQ(1u, g_exhausted.size());
  EXPECT_EQ(wanted, g_exhausted[0].second);
  EXPECT_TRUE(crushed->body != NULL);
  // The overlap-only flag set for recycling has to be taken off again, since the lump keeps its
  // body.
  EXPECT_EQ(0u, crushed->body->flags & KQ_BODY_OVERLAP_ONLY);
  EXPECT_TRUE(b->body != NULL && c->body != NULL);
  crush_form_.poly.crushed = 0;
}

// ---- Queries, start and stop ----------------------------------------------------------------

TEST_F(DynPools, FlagAndBoxQueries) {
  kqLump* const source = Object("source");
  templates_[1].source = source;
  kqLump* const pooled = Pooled("pooled", 1);
  kqLump* const without_source = Pooled("without source", 2);
  kqLump* const plain = Object("plain");
  EXPECT_EQ(&shape_.bounds, kq_DynPool_GetTemplateBox(pooled));
  // Template 2 has a shape but no source object, and that is enough to get no box.
  EXPECT_EQ(NULL, kq_DynPool_GetTemplateBox(without_source));
  EXPECT_EQ(NULL, kq_DynPool_GetTemplateBox(plain));
  EXPECT_EQ(NULL, kq_DynPool_GetTemplateBox(NULL));

  EXPECT_EQ(0, kq_DynObject_IsUnbound(pooled));
  // Only the pooled lump takes the flag. A plain object and NULL are passed over without effect.
  kq_DynObject_FlagUnbound(pooled);
  kq_DynObject_FlagUnbound(plain);
  kq_DynObject_FlagUnbound(NULL);
  EXPECT_EQ(1, kq_DynObject_IsUnbound(pooled));
  EXPECT_EQ(0, kq_DynObject_IsUnbound(plain));
  EXPECT_EQ(0, plain->pool_flags);
  EXPECT_EQ(0, kq_DynObject_IsUnbound(NULL));

  // The other object selects the bit that is looked at: NULL asks about the world joint, and
  // source, which is not the parent of plain, about the joint to another object. A bit of the
  // wrong kind counts as not shared.
  const struct {
    uint32_t owns_not;
    kqLump* other;
    int shared;
  } cases[] = {{KQ_OWNS_NOT_WORLD_JOINT, NULL, 1},
               {KQ_OWNS_NOT_PARENT_JOINT, NULL, 0},
               {KQ_OWNS_NOT_OTHER_JOINT, source, 1},
               {KQ_OWNS_NOT_WORLD_JOINT, source, 0}};
  for (const auto& c : cases) {
    plain->body->joint_ownership = c.owns_not;
    EXPECT_EQ(c.shared, kq_DynObject_GetJointSharedFlag(plain, c.other)) << c.owns_not;
  }
  // Puts the faked ownership back, so that releasing the object does not treat its joints as
  // borrowed.
  plain->body->joint_ownership = 0;
  EXPECT_EQ(0, kq_DynObject_GetJointSharedFlag(NULL, NULL));
}

TEST_F(DynPools, StartUpRegistersTheSessionTypesOnce) {
  ASSERT_TRUE(kqgDynPool_bind_type != NULL);
  ASSERT_TRUE(kqgDynPool_velocity_type != NULL);
  EXPECT_STREQ("POOL_(UN)BIND_OBJECT", kqgDynPool_bind_type->name);
  EXPECT_EQ(8u, kqgDynPool_bind_type->record_size);
  EXPECT_EQ(1u, kqgDynPool_bind_type->playback_word);
  EXPECT_TRUE(kqgDynPool_bind_type->playback == HandleBindObjectMessage);
  EXPECT_STREQ("Dyn Object Velocity", kqgDynPool_velocity_type->name);
  EXPECT_TRUE(kqgDynPool_velocity_type->playback == HandleObjectVelocityMessage);
  kqARSessionType* const bind = kqgDynPool_bind_type;
  // A mark in a pool that no test here uses: both start-up and shutdown have to clear the pools,
  // even when the session types are already registered.
  kqgDynPool_pools[3].body_count = 7;
  EXPECT_EQ(0, kq_DynPools_Init());
  EXPECT_EQ(bind, kqgDynPool_bind_type);
  EXPECT_EQ(0u, kqgDynPool_pools[3].body_count);
  // Shutdown twice, then a start-up that registers anew.
  kqgDynPool_pools[3].body_count = 7;
  EXPECT_EQ(0, kq_DynPools_Shutdown());
  EXPECT_EQ(0u, kqgDynPool_pools[3].body_count);
  EXPECT_EQ(NULL, kqgDynPool_bind_type);
  EXPECT_EQ(0, kq_DynPools_Shutdown());
  EXPECT_EQ(0, kq_DynPools_Init());
  EXPECT_TRUE(kqgDynPool_bind_type != NULL && kqgDynPool_bind_type != bind);
}

}  // namespace

// A body moving along a row of pooled crates has its face cache filled as
// it goes: the face walk binds each crate once the body comes near it, and
// once the crates rest the pool update gives every body back.
TEST_F(DynPools, TheFaceWalkBindsCratesAsABodyPassesAndTheUpdateReturnsThem) {
  // Crates stand two units apart at x = 0 to 38, and the mover goes from 0 to 38 in steps of one
  // unit.
  enum { kCrates = 20 };
  kqDynPool* const pool = Pool(1, kCrates);
  kq_Shape_Rebuild(&shape_);
  kqLump* const source = Object("crate source");
  // Without a source the template would have no box to offer, as the query test shows, and the
  // face walk needs one to tell when a crate is near.
  templates_[1].source = source;
  templates_[1].dyn_flags = KQ_DYN_FLAG_IN_PHYSICS;
  kqLump* const world = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "world");
  lumps_.insert(lumps_.begin(), world);
  std::vector<kqLump*> crates;
  for (int i = 0; i < kCrates; i++) crates.push_back(Pooled("crate", 1, 2.0f * i, world));
  kqLump* const mover = Object("mover");
  kqFaceList* const buffer = kq_DynFaceBuffer_Create(64);
  ASSERT_TRUE(buffer != NULL);
  kqCollisionCache* const cache = kq_CollisionCache_Create(NULL, world, buffer, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(cache != NULL);
  const kqBBox box = {V(-0.5f, -0.5f, -0.5f), V(0.5f, 0.5f, 0.5f)};
  for (int step = 0; step <= 2 * (kCrates - 1); step++) {
    kqM34 at = *kq_M34_Identity();
    at.row[3] = V(1.0f * step, 0, 0);
    // Marks the cache as out of date, so each step fills it again at the new position and does not
    // reuse the faces of the last one.
    cache->valid = 0;
    ASSERT_EQ(0, kq_DynFaceCache_Update(cache, &box, &at, NULL, NULL, mover)) << step;
    // At step 3 the limit is 3 + 1 = 4, so crates 0 to 2 at x = 0, 2 and 4 are bound and crate 3
    // at 6 is not. Crates left behind stay bound, since no pool update runs inside this loop.
    for (int i = 0; i < kCrates; i++) {
      // A crate's box meets the body's once they are less than a unit apart.
      const bool passed = 2.0f * i <= 1.0f * step + 1.0f;
      EXPECT_EQ(passed, crates[i]->body != NULL) << "step " << step << " crate " << i;
    }
  }
  EXPECT_EQ(static_cast<uint32_t>(kCrates), pool->bound_count);
  const std::vector<BindRecord> records = BindRecords();
  // One record per crate means that no crate was bound twice or unbound on the way, however often
  // the walk came across it.
  ASSERT_EQ(static_cast<size_t>(kCrates), records.size());
  for (int i = 0; i < kCrates; i++) EXPECT_EQ(crates[i], records[i].lump) << "in row order";

  // All at rest with nothing moving near them: four updates return every body.
  for (int i = 0; i < 4; i++) kq_DynPools_Update();
  EXPECT_EQ(0u, pool->bound_count);
  EXPECT_EQ(kCrates, FreeCount(pool));
  for (kqLump* crate : crates) EXPECT_EQ(0, crate->pool_flags & KQ_POOL_FLAG_BOUND);
  MemFree(cache);
  MemFree(buffer);
}

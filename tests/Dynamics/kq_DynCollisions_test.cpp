// Collision parameters: where each of the 17 lands and how it reads back,
// the cache they need and its creation, cache sharing, overrides, list
// defaults and copies, bad input, and the collision pass of a list with its
// shared face buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysCore.h"
#include "kq_PhysPass.h"
#include "kq_Shapes.h"
#include "kq_TestSupport.h"

namespace {

// Parameter values and list defaults are 32-bit words, so an address is handed over, and compared,
// as its low 32 bits.
uint32_t Word(const void* p) { return (uint32_t)(uintptr_t)p; }

// Counts refused calls too. Tests that use it set it back to 0 just before they set g_fail_from,
// so the limit counts from that point.
int g_raw_allocations = 0;
int g_fail_from = 0;  // refuse every raw allocation from this one on (0: none)
// Goes into kqgMem_platform.alloc. The count is raised before the comparison, so g_fail_from = 1
// refuses the very next call (1 >= 1) and all later ones, while 0 passes everything on to
// PDMemAlloc.
void* FailingAlloc(uint32_t kind, uint32_t size) {
  ++g_raw_allocations;
  if (g_fail_from && g_raw_allocations >= g_fail_from) return NULL;
  return PDMemAlloc(kind, size);
}

// Keeps the address of the list's head pointer, not the body it points to, so a test can tell
// which list was handed over.
struct DoCollisionsCall {
  kqPhysBody** first_body;
  const kqContactCollector* collector;
};
std::vector<DoCollisionsCall> g_calls;
// Replaces DoCollisions behind kqgDyn_do_collisions. It resolves nothing, so a pass can be checked
// by its arguments and number of calls alone.
void RecordDoCollisions(kqPhysBody** first_body, const kqContactCollector* collector) {
  g_calls.push_back({first_body, collector});
}

// Each test runs on freshly started dynamics with two hooks replaced: the fatal handler and the
// collision resolver. The helpers note every lump and list they make, so that TearDown can release
// them in an order that suits their links.
class DynCollisions : public ::testing::Test {
protected:
  void SetUp() override {
    // before_ is filled ahead of start-up and given to EndDynamicsTest after shutdown, so the pair
    // brackets everything the dynamics take in between.
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    shape_.first = &form_;
    // These half-sizes of 1, 2 and 3 are the source of the grown box 1.015, 2.015, 3.015 that the
    // tests of parameter 13 expect.
    shape_.bounds = {{{-1, -2, -3}}, {{1, 2, 3}}};
    g_fatal = FatalRecord();
    // A failed check now lands in g_fatal, where tests read its count, caption and text. The old
    // handler is put back in TearDown.
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_calls.clear();
    kqgDyn_do_collisions = RecordDoCollisions;
  }
  // The order matters: the real allocator and hooks come back first, because a test that stopped
  // at an ASSERT may have left FailingAlloc installed. Then objects leave their lists, lumps go,
  // lists go, and the dynamics shut down last.
  void TearDown() override {
    kqgMem_platform.alloc = PDMemAlloc;
    kqgDyn_do_collisions = DoCollisions;
    kqgFatal_error_handler = saved_handler_;
    for (kqDynObjectList* list : lists_) {
      if (list->first_object != NULL) kq_DynObject_RemoveTree(list->first_object);
    }
    // Runs from the newest to the oldest. A child is always made after its parent, so it is
    // destroyed before it.
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    // Freed after the lumps, so that no object is left that could still refer to its list.
    for (kqDynObjectList* list : lists_) kq_DynObjectList_Free(list);
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EXPECT_TRUE(kq_Dynamics_GetFaceBuffer() == NULL);
    EndDynamicsTest(before_);
  }

  // Makes a dynamic object that is in no list and so has no defaults to draw on. The lump is noted
  // before the creation is checked, so it is cleaned up even when that check fails. All objects
  // share shape_.
  kqLump* Object(const char* name) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    return lump;
  }
  // A NULL list means the default list. With flags at 0 the object is listed without joining the
  // physics; KQ_DYN_FLAG_IN_PHYSICS also puts its body on the list's chain and pushes the list's
  // collision defaults into it.
  kqLump* Listed(const char* name, kqDynObjectList* list = NULL, uint32_t flags = 0) {
    kqLump* o = Object(name);
    EXPECT_EQ(0,
              kq_DynObjectList_AddObject(list ? list : kqgDyn_default_list, o, NULL, NULL, flags));
    return o;
  }
  kqLump* Child(const char* name, kqLump* parent, uint32_t flags = 0) {
    kqLump* o = Object(name);
    EXPECT_EQ(0, kq_DynObject_AttachChild(parent, o, NULL, NULL, flags));
    return o;
  }
  // Lists made here are noted for TearDown. The default list is not among them, as it belongs to
  // the dynamics' own start-up and shutdown.
  kqDynObjectList* List() {
    kqDynObjectList* list = kq_DynObjectList_Create(0);
    list->active = 1;
    lists_.push_back(list);
    return list;
  }
  // The odd starting value tells a getter that wrote 0 from one that wrote nothing.
  uint32_t Get(uint32_t index, kqLump* o) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(0, GetCollisionParameter(index, o, &v)) << index;
    return v;
  }
  // An object with a cache (made by setting a world).
  kqLump* WithCache(const char* name) {
    kqLump* o = Listed(name);
    // It takes a world other than 0 to make a cache here; setting a world of 0 on an object
    // without one leaves it without.
    EXPECT_EQ(0, SetCollisionParameter(KQ_COLLISION_PARAM_WORLD, o, Word(&world_)));
    EXPECT_TRUE(o->body->cache != NULL);
    return o;
  }

  kqMemStats before_;
  kqFatalErrorHandler saved_handler_ = NULL;
  kqForm form_ = {};
  kqShape shape_ = {};
  // Stays zeroed; the tests care only about its address, which they look for in the cache.
  kqLump world_ = {};
  // Kept in order of creation, which the reverse walk in TearDown relies on.
  std::vector<kqLump*> lumps_;
  std::vector<kqDynObjectList*> lists_;
};

// ---- Where each parameter lives -------------------------------------------------------

TEST_F(DynCollisions, EveryParameterLandsWhereItLivesAndReadsBack) {
  // A cache is needed here because parameters 3 to 6 and 15 are stored in it; without one they
  // would be dropped and read as 0.
  kqLump* o = WithCache("o");
  kqPhysBody* b = o->body;
  kqCollisionCache* c = b->cache;
  kqFaceList buffer = {};
  struct Case {
    uint32_t index;
    uint32_t value;
    uint32_t read;  // what the getter gives
  };
  // Applied in turn to one object, so the last row of an index is what stays. Flag parameters keep
  // the lowest bit: for 0, a value of 2 reads 0 and 3 reads 1. Parameter 8 stores nothing, so 77
  // reads 0. Parameter 11 is one byte wide, so 0x1FE reads 0xFE. 7, 12, 13 and 14 do more than
  // store a value and have tests of their own.
  const Case cases[] = {
      {0, 1, 1},
      {0, 2, 0},
      {0, 3, 1},
      {1, 0x12345678, 0x12345678},
      {2, 0, 0},
      {2, 0xF0F0, 0xF0F0},
      {3, 0x11, 0x11},
      {4, 0x22, 0x22},
      {5, 0x33, 0x33},
      {6, 0x44, 0x44},
      {8, 77, 0},
      {9, 1, 1},
      {9, 2, 0},
      {10, 1, 1},
      {10, 0x10, 0},
      {11, 0x1FE, 0xFE},
      {15, Word(&buffer), Word(&buffer)},
      {16, 1, 1},
      {16, 4, 0},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(0, SetCollisionParameter(k.index, o, k.value)) << k.index;
    EXPECT_EQ(k.read, Get(k.index, o)) << k.index << " " << k.value;
  }
  // Where they landed, by the last setting of each.
  EXPECT_TRUE(b->flags & KQ_BODY_NO_WORLD_FACES);
  EXPECT_EQ(0x12345678u, b->group);
  // The body holds 0xFFFF0F0F here, while the getter inverts it back to 0xF0F0.
  EXPECT_EQ(~0xF0F0u, b->ignore);
  EXPECT_EQ(0x11u, c->material_mask);
  EXPECT_EQ(0x22u, c->material_value);
  EXPECT_EQ(0x33u, c->lump_mask);
  EXPECT_EQ(0x44u, c->lump_value);
  EXPECT_EQ(0u, b->flags & KQ_BODY_INFINITE_INERTIA);
  EXPECT_EQ(0u, b->flags & KQ_BODY_INFINITE_MASS) << "0x10 stores its lowest bit, 0";
  EXPECT_EQ(0xFE, b->world_intersect);
  EXPECT_EQ(&buffer, c->window->pool);
  EXPECT_EQ(0u, b->flags & KQ_BODY_NEVER_RESTS);
}

// The parameter names the groups to collide with and the body stores those to ignore. Code that
// writes body->ignore directly must therefore invert: parameter 0 becomes all ones, and the
// default of all ones becomes 0.
TEST_F(DynCollisions, TheIgnoreMaskIsTheParameterInverted) {
  kqLump* o = Listed("o");
  ASSERT_EQ(0, SetCollisionParameter(2, o, 0));
  EXPECT_EQ(0xFFFFFFFFu, o->body->ignore) << "collides with no group";
  EXPECT_EQ(0xFFFFFFFFu, kqgDyn_default_list->defaults[2]);
  ASSERT_EQ(0, SetCollisionParameter(2, o, kqgDyn_default_list->defaults[2]));
  EXPECT_EQ(0u, o->body->ignore) << "the default collides with every group";
}

// The setter takes the address of six floats and copies them, so the caller's array need not
// outlive the call. The getter answers with the address of the stored copy, not the one passed in.
TEST_F(DynCollisions, BoxesAreCopiedAndReadAsTheirAddress) {
  kqLump* o = WithCache("o");
  const float box[6] = {-4, -5, -6, 7, 8, 9};
  ASSERT_EQ(0, SetCollisionParameter(13, o, Word(box)));
  EXPECT_EQ(Word(&o->body->cache_box), Get(13, o));
  EXPECT_EQ(0, memcmp(box, &o->body->cache_box, sizeof box));
  // An address of 0 asks for the shape's own bounds, pushed out by 0.015 on each side: -1 becomes
  // -1.015 and 3 becomes 3.015. These are sums of floats, hence the tolerant comparison.
  ASSERT_EQ(0, SetCollisionParameter(13, o, 0));
  const kqBBox grown = {{{-1.015f, -2.015f, -3.015f}}, {{1.015f, 2.015f, 3.015f}}};
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(grown.min.v[i], o->body->cache_box.min.v[i]);
    EXPECT_FLOAT_EQ(grown.max.v[i], o->body->cache_box.max.v[i]);
  }

  const float margin[6] = {-1, -2, -3, 4, 5, 6};
  ASSERT_EQ(0, SetCollisionParameter(14, o, Word(margin)));
  EXPECT_EQ(Word(&o->body->cache->margin), Get(14, o));
  EXPECT_EQ(0, memcmp(margin, &o->body->cache->margin, sizeof margin));
  // For the margin, 0 means the fixed box from -0.1 to 0.1 on each axis, whatever the shape's
  // size. It is stored as is, so an exact comparison holds.
  ASSERT_EQ(0, SetCollisionParameter(14, o, 0));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(-0.1f, o->body->cache->margin.min.v[i]);
    EXPECT_EQ(0.1f, o->body->cache->margin.max.v[i]);
  }
}

TEST_F(DynCollisions, JoiningThePhysicsPushesTheListDefaults) {
  kqDynObjectList* list = List();
  // Defaults must be in place before the object joins, since they are pushed at that moment; a
  // later change to the list would not reach the body by itself.
  list->defaults[1] = 0x55;
  list->defaults[16] = 1;
  kqLump* o = Listed("o", list, KQ_DYN_FLAG_IN_PHYSICS);
  EXPECT_EQ(0x55u, o->body->group);
  // Default 2 is all ones, which is stored inverted as 0.
  EXPECT_EQ(0u, o->body->ignore);
  EXPECT_TRUE(o->body->flags & KQ_BODY_NEVER_RESTS);
  EXPECT_FLOAT_EQ(3.015f, o->body->cache_box.max.v[2]) << "13 at 0: the shape's box grown";
  EXPECT_TRUE(o->body->cache == NULL) << "a world of 0 makes no cache";
}

// Both calls succeed, so the return value does not tell a caller that a setting was dropped. World
// 0 is in the table because it, too, must not create a cache.
TEST_F(DynCollisions, CacheParametersWithoutACacheDoNothingAndReadZero) {
  kqLump* o = Listed("o");
  const float box[6] = {};
  kqFaceList buffer = {};
  const uint32_t values[][2] = {
      {3, 1}, {4, 1}, {5, 1}, {6, 1}, {14, Word(box)}, {15, Word(&buffer)}, {7, 0}};
  for (const auto& v : values) {
    EXPECT_EQ(0, SetCollisionParameter(v[0], o, v[1])) << v[0];
    EXPECT_EQ(0u, Get(v[0], o)) << v[0];
  }
  EXPECT_TRUE(o->body->cache == NULL);
}

// Reading the world is not free of effects: the getter clears valid just as the setter does. The
// test sets valid by hand before each call to see it fall.
TEST_F(DynCollisions, TheWorldInvalidatesWhenSetAndWhenRead) {
  kqLump* o = WithCache("o");
  kqCollisionCache* c = o->body->cache;
  EXPECT_EQ(&world_, c->world);
  c->valid = 1;
  EXPECT_EQ(Word(&world_), Get(7, o));
  EXPECT_EQ(0u, c->valid);
  c->valid = 1;
  ASSERT_EQ(0, SetCollisionParameter(7, o, 0));
  EXPECT_TRUE(c->world == NULL);
  EXPECT_EQ(0u, c->valid);
  EXPECT_EQ(c, o->body->cache) << "a world of 0 keeps the cache";
}

// ---- The cache -------------------------------------------------------------------------

TEST_F(DynCollisions, ANewCacheTakesSixListDefaultsWhateverItsOverrides) {
  // Parameters 3, 4, 5, 6, 14 and 15 are given six distinct defaults, so that a value stored in
  // the wrong field shows up.
  kqDynObjectList* list = List();
  kqFaceList buffer = {};
  const float margin[6] = {-1, -1, -1, 2, 2, 2};
  list->defaults[3] = 0x3;
  list->defaults[4] = 0x4;
  list->defaults[5] = 0x5;
  list->defaults[6] = 0x6;
  list->defaults[14] = Word(margin);
  list->defaults[15] = Word(&buffer);
  kqLump* o = Listed("o", list);
  // Overrides set before any cache exists store nothing and are not looked at.
  ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(5, o, 0x50));
  // Both overrides set their bit but have nowhere to put the value. If the new cache honoured
  // them, lump_mask would be 0x50 or zero below, and the margin would not hold the list's six
  // floats.
  ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(14, o, 0));
  // The first call makes the cache and fills it from the list; later calls return the same one.
  kqCollisionCache* c = kq_DynObject_GetCollisionCache(o);
  ASSERT_TRUE(c != NULL);
  EXPECT_EQ(c, o->body->cache);
  EXPECT_EQ(c, kq_DynObject_GetCollisionCache(o)) << "made once";
  EXPECT_EQ(0x3u, c->material_mask);
  EXPECT_EQ(0x4u, c->material_value);
  EXPECT_EQ(0x5u, c->lump_mask);
  EXPECT_EQ(0x6u, c->lump_value);
  EXPECT_EQ(0, memcmp(margin, &c->margin, sizeof margin));
  EXPECT_EQ(&buffer, c->window->pool);
  EXPECT_TRUE(c->world == NULL);
  EXPECT_TRUE(c->own == NULL);
  EXPECT_EQ(0u, c->valid);
}

// With no list there are no defaults to take, so the masks stay 0. The window exists all the same,
// with no face list in its pool, so code may reach through window without checking how the object
// is listed.
TEST_F(DynCollisions, AnObjectInNoListGetsABareCache) {
  kqLump* o = Object("o");
  kqCollisionCache* c = kq_DynObject_GetCollisionCache(o);
  ASSERT_TRUE(c != NULL);
  EXPECT_TRUE(c->window != NULL && c->window->pool == NULL);
  // The four words joined by OR are 0 only if each of them is.
  EXPECT_EQ(0u, c->lump_mask | c->lump_value | c->material_mask | c->material_value);
}

// The same shortage is reported in two ways: the setters return the error, while
// kq_DynObject_GetCollisionCache returns NULL and leaves the code in kqgLast_error.
TEST_F(DynCollisions, ACacheThatCannotBeMadeStoresNothing) {
  kqLump* o = Listed("o");
  kqgMem_platform.alloc = FailingAlloc;
  g_raw_allocations = 0;
  g_fail_from = 1;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, SetCollisionParameter(7, o, Word(&world_)));
  EXPECT_TRUE(o->body->cache == NULL);
  // Cleared so that the code read afterwards must come from the next call and not from the failed
  // setter.
  kqgLast_error = 0;
  EXPECT_TRUE(kq_DynObject_GetCollisionCache(o) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_NO_MEMORY, kqgLast_error);
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_DynObject_SetWorld(o, &world_));
  // The hook stays installed but now lets everything through. The object must be as it was before
  // the failures, so that setting the world again works.
  g_fail_from = 0;
  EXPECT_TRUE(o->body->cache == NULL);
  EXPECT_EQ(0u, Get(7, o));
  EXPECT_EQ(0, kq_DynObject_SetWorld(o, &world_));
  ASSERT_TRUE(o->body->cache != NULL);
  EXPECT_EQ(&world_, o->body->cache->world);
}

// ---- Cache sharing -----------------------------------------------------------------------

TEST_F(DynCollisions, SharingOnARootSwitchesOnlyTheSweptBox) {
  // Parameter 12 depends on the place in the tree. A root has no parent to share with, so the
  // setting switches KQ_BODY_ROOT_SWEPT_CACHE and takes KQ_BODY_SHARED_CACHE away.
  kqLump* root = Listed("root");
  // Set by hand to show that the call clears it.
  root->body->flags |= KQ_BODY_SHARED_CACHE;
  ASSERT_EQ(0, SetCollisionParameter(12, root, 1));
  // Masking both bits and comparing with one checks that the first is set and the other clear.
  EXPECT_EQ(KQ_BODY_ROOT_SWEPT_CACHE,
            root->body->flags & (KQ_BODY_ROOT_SWEPT_CACHE | KQ_BODY_SHARED_CACHE));
  EXPECT_EQ(1u, Get(12, root));
  ASSERT_EQ(0, SetCollisionParameter(12, root, 2));
  EXPECT_EQ(0u, root->body->flags & KQ_BODY_ROOT_SWEPT_CACHE);
  EXPECT_EQ(0u, Get(12, root));
}

// Sharing goes to the root of the tree, not to the direct parent: the grandchild gets the root's
// cache as well. The two bits exclude each other, so the swept bit set by hand here is cleared.
TEST_F(DynCollisions, ChildrenAndGrandchildrenShareTheRootsCache) {
  kqLump* root = WithCache("root");
  kqLump* child = Child("child", root);
  kqLump* grandchild = Child("grandchild", child);
  kqCollisionCache* cache = root->body->cache;
  for (kqLump* o : {child, grandchild}) {
    o->body->flags |= KQ_BODY_ROOT_SWEPT_CACHE;
    ASSERT_EQ(0, SetCollisionParameter(12, o, 1)) << o->name;
    EXPECT_EQ(cache, o->body->cache) << o->name;
    EXPECT_EQ(KQ_BODY_SHARED_CACHE,
              o->body->flags & (KQ_BODY_ROOT_SWEPT_CACHE | KQ_BODY_SHARED_CACHE));
    EXPECT_EQ(1u, Get(12, o));
    EXPECT_EQ(cache, kq_DynObject_GetCollisionCache(o));
  }
  // Cache parameters of a sharer act on the root's cache.
  ASSERT_EQ(0, SetCollisionParameter(5, grandchild, 0x77));
  EXPECT_EQ(0x77u, cache->lump_mask);
  // The value set through the grandchild is read through its parent, as both reach the one cache.
  EXPECT_EQ(0x77u, Get(5, child));

  kqMemStats held;
  // Block counts taken before and after the child stops sharing show that it lets go of its
  // pointer and does not free the cache, which the root still owns.
  MemGetStats(&held);
  ASSERT_EQ(0, SetCollisionParameter(12, child, 0));
  EXPECT_TRUE(child->body->cache == NULL);
  EXPECT_EQ(0u, child->body->flags & KQ_BODY_SHARED_CACHE);
  EXPECT_EQ(0u, Get(12, child));
  EXPECT_EQ(cache, root->body->cache) << "dropping a shared cache frees nothing";
  kqMemStats now;
  MemGetStats(&now);
  EXPECT_EQ(held.live_blocks, now.live_blocks);
  EXPECT_EQ(0, g_fatal.count);
}

// Asking to share does not replace a cache the child already owns. The request ends in a failed
// check, and neither the pointer nor the sharing bit changes.
TEST_F(DynCollisions, AChildWithItsOwnCacheCannotShare) {
  kqLump* root = WithCache("root");
  kqLump* child = Child("child", root);
  kqCollisionCache* own = kq_DynObject_GetCollisionCache(child);
  ASSERT_TRUE(own != NULL && own != root->body->cache);
  SetCollisionParameter(12, child, 1);
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("Can't use parents cache", g_fatal.caption);
  // Found at position 0 means that the text begins with these words; what follows is left open.
  EXPECT_EQ(0u, g_fatal.text.find("Object already has a cache"));
  EXPECT_EQ(own, child->body->cache);
  EXPECT_EQ(0u, child->body->flags & KQ_BODY_SHARED_CACHE);
}

TEST_F(DynCollisions, ASharerReachesTheRootsCurrentCacheAtEveryUse) {
  kqLump* root = Listed("root");
  kqLump* child = Child("child", root);
  // Sharing works before the root has a cache: the bit is stored and the pointer stays NULL until
  // a cache is made.
  ASSERT_EQ(0, SetCollisionParameter(12, child, 1));
  EXPECT_TRUE(child->body->cache == NULL) << "the root had none yet";
  // Made on the root, never beside the bit.
  kqCollisionCache* first = kq_DynObject_GetCollisionCache(child);
  ASSERT_TRUE(first != NULL);
  EXPECT_EQ(first, root->body->cache);
  // The root's cache goes and a new one comes: the sharer never writes the
  // old one through its copy.
  root->body->cache = NULL;
  // The cache is a child block of the root's body and is freed as such. The root's pointer was
  // cleared first, so nothing releases the block a second time.
  MemFreeChild(first, root->body);
  // With no cache on the root, the value is dropped and reads 0, as for an object that never had
  // one.
  ASSERT_EQ(0, SetCollisionParameter(3, child, 0x9));
  EXPECT_EQ(0u, Get(3, child));
  // Setting a world through the sharer makes the new cache on the root, and the next setting lands
  // there too.
  ASSERT_EQ(0, SetCollisionParameter(7, child, Word(&world_)));
  ASSERT_TRUE(root->body->cache != NULL);
  EXPECT_EQ(&world_, root->body->cache->world);
  ASSERT_EQ(0, SetCollisionParameter(6, child, 0x66));
  EXPECT_EQ(0x66u, root->body->cache->lump_value);
  EXPECT_EQ(root->body->cache, kq_DynObject_GetCollisionCache(child));
}

// ---- Bad input --------------------------------------------------------------------------

TEST_F(DynCollisions, UnknownIndicesAreFailedChecksThatChangeNothing) {
  kqLump* o = WithCache("o");
  // Whole copies of body and cache are compared at the end, so a stray write shows up in any
  // field, including an override bit for an index that does not exist.
  const kqPhysBody before = *o->body;
  const kqCollisionCache cache = *o->body->cache;
  // 17 is the first index past the end. 0xFFFFFFFF would be -1 if the index were ever compared as
  // a signed number, and so slip under an upper limit.
  for (uint32_t index : {17u, 0xFFFFFFFFu}) {
    // Cleared before each call, so a count of 1 belongs to that call alone.
    g_fatal = FatalRecord();
    EXPECT_NE(0, SetCollisionParameter(index, o, 1));
    EXPECT_EQ(1, g_fatal.count);
    EXPECT_EQ("SetCollisionParameter", g_fatal.caption);
    EXPECT_EQ(0u, g_fatal.text.find("Unknown parameter"));
    uint32_t out = 5;
    g_fatal = FatalRecord();
    EXPECT_NE(0, GetCollisionParameter(index, o, &out));
    EXPECT_EQ(1, g_fatal.count);
    // The getter reports under the setter's caption, so the caption alone does not tell which of
    // the two failed.
    EXPECT_EQ("SetCollisionParameter", g_fatal.caption);
    // The plus sign turns each lambda into a plain function pointer, which gives the braced list
    // the single element type that the loop needs.
    for (auto fn :
         {+[](uint32_t i, kqLump*x) { return kq_DynObject_OverrideCollisionParameter(i, x, 1); },
          +[](uint32_t i, kqLump*x) { return kq_DynObject_ApplyCollisionDefault(i, x); },
          +[](uint32_t i, kqLump*x) { return kq_DynObject_CopyCollisionParameter(i, x, x); }}) {
      g_fatal = FatalRecord();
      EXPECT_NE(0, fn(index, o));
      EXPECT_EQ(1, g_fatal.count);
    }
  }
  EXPECT_EQ(0, memcmp(&before, o->body, sizeof before));
  EXPECT_EQ(0, memcmp(&cache, o->body->cache, sizeof cache));
}

// A NULL lump and a lump that was never made dynamic get the same answer from every entry point.
// These are ordinary error returns, not failed checks, as the fatal count of 0 at the end
// confirms.
TEST_F(DynCollisions, ObjectsWithoutABodyAndAMissingOut) {
  kqLump* bare = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "bare");
  lumps_.push_back(bare);
  kqLump* o = Listed("o");
  for (kqLump* x : {(kqLump*)NULL, bare}) {
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, SetCollisionParameter(1, x, 1));
    uint32_t out = 5;
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, GetCollisionParameter(1, x, &out));
    // The getter clears the result on this failure, so the 5 put there beforehand is gone.
    EXPECT_EQ(0u, out);
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_OverrideCollisionParameter(1, x, 1));
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ApplyCollisionDefault(1, x));
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_ApplyCollisionDefaults(x));
    // The destination comes before the source; the two calls leave out a body on one side each.
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_CopyCollisionParameter(1, o, x));
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_CopyCollisionParameter(1, x, o));
    EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_SetWorld(x, &world_));
    kqgLast_error = 0;
    EXPECT_TRUE(kq_DynObject_GetCollisionCache(x) == NULL);
    EXPECT_EQ((uint32_t)KQ_ERROR_DYN_NOT_DYNAMIC, kqgLast_error);
  }
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, GetCollisionParameter(1, o, NULL));
  // A missing list is refused here, whereas an empty list is valid and passes.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Dynamics_CollisionPass(NULL));
  EXPECT_EQ(0, g_fatal.count);
}

// ---- Overrides, defaults and copies ---------------------------------------------------------

TEST_F(DynCollisions, OverridesSurviveTheDefaults) {
  kqDynObjectList* list = List();
  list->defaults[1] = 0x10;
  list->defaults[9] = 1;
  kqLump* o = Listed("o", list);
  // An override stores the value and marks it in override_mask by index: parameter 1 gives 1 << 1
  // = 0x2. Applying all the defaults then skips 1, so the group stays 0x20, but still sets
  // parameter 9.
  ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(1, o, 0x20));
  EXPECT_EQ(0x2u, o->body->override_mask);
  ASSERT_EQ(0, kq_DynObject_ApplyCollisionDefaults(o));
  EXPECT_EQ(0x20u, o->body->group);
  EXPECT_TRUE(o->body->flags & KQ_BODY_INFINITE_INERTIA);
  ASSERT_EQ(0, kq_DynObject_ApplyCollisionDefault(1, o));
  EXPECT_EQ(0x10u, o->body->group) << "one default is applied whatever the override";
  EXPECT_EQ(0x2u, o->body->override_mask) << "override bits are never cleared";
  ASSERT_EQ(0, kq_DynObject_SetWorld(o, &world_));
  // kq_DynObject_SetWorld counts as an override of parameter 7: 0x2 | 0x80 = 0x82. A plain
  // SetCollisionParameter does not protect the world in this way when defaults are applied.
  EXPECT_EQ(0x82u, o->body->override_mask);
  EXPECT_EQ(&world_, o->body->cache->world);
}

// The two calls differ in their answer: applying all defaults reports an error, applying one
// returns 0. A caller cannot take that 0 as proof that a default was stored.
TEST_F(DynCollisions, DefaultsOfAnObjectInNoListChangeNothing) {
  kqLump* o = Object("o");
  // A value unlike a fresh body's, so that an unwanted write would be noticed.
  o->body->group = 0x42;
  const kqPhysBody before = *o->body;
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynObject_ApplyCollisionDefaults(o));
  EXPECT_EQ(0, kq_DynObject_ApplyCollisionDefault(1, o));
  EXPECT_EQ(0, memcmp(&before, o->body, sizeof before));
}

TEST_F(DynCollisions, CopiesFollowTheSourcesOverrideOrTheDestinationsDefault) {
  struct Case {
    bool source_overrides;
    bool destination_listed;
    uint32_t group;  // the destination's group afterwards
    uint32_t mask;   // its override mask
  };
  // With an override, the source's 0xA and the mark 0x2 both travel. Without one, the source's
  // current 0xA is ignored and the destination takes its own list's 0xD. The source list's 0x5
  // must never appear.
  const Case cases[] = {
      {true, true, 0xA, 0x2},
      {true, false, 0xA, 0x2},
      {false, true, 0xD, 0x0},
      {false, false, 0x7, 0x0},  // no list: left as it was
  };
  kqDynObjectList* source_list = List();
  kqDynObjectList* destination_list = List();
  source_list->defaults[1] = 0x5;
  destination_list->defaults[1] = 0xD;
  int n = 0;
  for (const Case& k : cases) {
    const char* names[] = {"s0", "s1", "s2", "s3", "d0", "d1", "d2", "d3"};
    kqLump* s = Listed(names[n], source_list);
    kqLump* d =
        k.destination_listed ? Listed(names[4 + n], destination_list) : Object(names[4 + n]);
    // Raised before the checks, so the number in a failure message counts the rows from 1.
    n++;
    // Both branches leave the source's group at 0xA; only the first also sets the override bit,
    // which is what decides the copy.
    if (k.source_overrides)
      ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(1, s, 0xA));
    else
      s->body->group = 0xA;
    d->body->group = 0x7;
    ASSERT_EQ(0, kq_DynObject_CopyCollisionParameter(1, d, s));
    EXPECT_EQ(k.group, d->body->group) << n;
    EXPECT_EQ(k.mask, d->body->override_mask) << n;
  }
}

// Both objects need their own cache, since the margin is stored there. A later change to the
// source's box does not reach the copy, because the floats are duplicated and not the address.
TEST_F(DynCollisions, CopyingABoxCopiesItsSixFloats) {
  kqLump* s = WithCache("s");
  kqLump* d = WithCache("d");
  const float margin[6] = {-3, -3, -3, 1, 1, 1};
  ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(14, s, Word(margin)));
  ASSERT_EQ(0, kq_DynObject_CopyCollisionParameter(14, d, s));
  EXPECT_EQ(0, memcmp(margin, &d->body->cache->margin, sizeof margin));
  EXPECT_NE(&s->body->cache->margin, &d->body->cache->margin);
  EXPECT_EQ(1u << 14, d->body->override_mask & (1u << 14));
}

// ---- The collision pass ------------------------------------------------------------------

TEST_F(DynCollisions, ThePassSharesOneBufferWithEveryListAndItsObjects) {
  kqDynObjectList* a = List();
  kqDynObjectList* empty = List();
  kqLump* root = Listed("root", a);
  // Root, child, grandchild and second each get a separate cache with no face list, so the pass
  // has to visit whole trees and every root to reach them all.
  kq_DynObject_GetCollisionCache(root);
  kqLump* child = Child("child", root);
  kqLump* grandchild = Child("grandchild", child);
  kqLump* second = Listed("second", a);
  kqLump* keeper = Listed("keeper", a);
  kq_DynObject_GetCollisionCache(child);
  kq_DynObject_GetCollisionCache(grandchild);
  kq_DynObject_GetCollisionCache(second);
  kqFaceList own = {};
  kq_DynObject_GetCollisionCache(keeper);
  // The override comes after the cache is made; without a cache the address would not be stored.
  // Its bit then keeps the pass from replacing the private list.
  ASSERT_EQ(0, kq_DynObject_OverrideCollisionParameter(15, keeper, Word(&own)));

  // Start-up makes no buffer; the first pass does.
  EXPECT_TRUE(kq_Dynamics_GetFaceBuffer() == NULL);
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(a));
  kqFaceList* buffer = kq_Dynamics_GetFaceBuffer();
  ASSERT_TRUE(buffer != NULL);
  EXPECT_EQ(1000, buffer->capacity);
  EXPECT_EQ(0, buffer->count);
  // The address also becomes the list's default 15, so a cache made later takes the same buffer.
  EXPECT_EQ(Word(buffer), a->defaults[15]);
  for (kqLump* o : {root, child, grandchild, second})
    EXPECT_EQ(buffer, o->body->cache->window->pool) << o->name;
  EXPECT_EQ(&own, keeper->body->cache->window->pool);

  ASSERT_EQ(0, kq_Dynamics_CollisionPass(empty));
  EXPECT_EQ(buffer, kq_Dynamics_GetFaceBuffer()) << "made once";
  // A list without objects still receives the default.
  EXPECT_EQ(Word(buffer), empty->defaults[15]);
  // A later pass leaves a list's default alone.
  kqFaceList other = {};
  // Nor does the pass hand a changed default on to objects: the root's window must still name the
  // shared buffer and not other.
  a->defaults[15] = Word(&other);
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(a));
  EXPECT_EQ(buffer, root->body->cache->window->pool);
}

TEST_F(DynCollisions, ThePassResolvesTheBodyChainWithTheContactCollector) {
  kqDynObjectList* list = List();
  kqDynObjectList* empty = List();
  // Joining the physics is what puts the body on first_body; an object merely listed would leave
  // the chain empty.
  Listed("o", list, KQ_DYN_FLAG_IN_PHYSICS);
  ASSERT_TRUE(list->first_body != NULL);
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(list));
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(empty));
  // Two passes ran, but only the list with a body led to a call.
  ASSERT_EQ(1u, g_calls.size()) << "an empty chain is not resolved";
  EXPECT_EQ(&list->first_body, g_calls[0].first_body);
  EXPECT_EQ(&kqgContact_collector, g_calls[0].collector);
}

// The buffer comes before the resolving step, so a failure ends the pass with no collisions
// handled. Default 15 stays 0, which lets the next pass try again and succeed.
TEST_F(DynCollisions, ABufferThatCannotBeMadeLeavesTheListWithout) {
  kqDynObjectList* list = List();
  Listed("o", list, KQ_DYN_FLAG_IN_PHYSICS);
  kqgMem_platform.alloc = FailingAlloc;
  g_raw_allocations = 0;
  g_fail_from = 1;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Dynamics_CollisionPass(list));
  g_fail_from = 0;
  EXPECT_EQ(0u, list->defaults[15]);
  EXPECT_TRUE(kq_Dynamics_GetFaceBuffer() == NULL);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(list));
  EXPECT_TRUE(kq_Dynamics_GetFaceBuffer() != NULL);
}

TEST_F(DynCollisions, ShutdownFreesTheBufferAndASecondStartMakesANewOne) {
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(kqgDyn_default_list));
  ASSERT_TRUE(kq_Dynamics_GetFaceBuffer() != NULL);
  // Shutting down in the middle of a test requires the second start below, because TearDown
  // expects a shutdown that succeeds.
  ASSERT_EQ(0, kq_Dynamics_Shutdown());
  EXPECT_TRUE(kq_Dynamics_GetFaceBuffer() == NULL);
  ASSERT_EQ(0, kq_Dynamics_Startup());
  ASSERT_EQ(0, kq_Dynamics_CollisionPass(kqgDyn_default_list));
  kqFaceList* buffer = kq_Dynamics_GetFaceBuffer();
  ASSERT_TRUE(buffer != NULL);
  // The new buffer may well get the old address, so the two are not compared. What counts is that
  // the restarted default list names the buffer now in use.
  EXPECT_EQ(Word(buffer), kqgDyn_default_list->defaults[15]);
}

}  // namespace

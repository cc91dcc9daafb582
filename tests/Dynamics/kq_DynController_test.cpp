// The dynamics controller: its pools and classes after start-up, attaching
// and detaching elements, and the owner table.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_Callback.h"
#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynTestSupport.h"
#include "kq_DynController.h"
#include "kq_DynControllerLocal.h"
#include "kq_DynStartup.h"
#include "kq_Memory.h"

namespace {

// An owner: its first word is the element.
struct Owner {
  kqDynElement* element;
  uint32_t data[4];
};

// Counts only while fail_from is not 0, because the test in FailingAlloc stops at its first half
// otherwise.
int raw_allocations = 0;
int fail_from = 0;  // refuse every raw allocation from this one on (0: none)
// To count without refusing, fail_from must be set to a number that is never reached, as the
// out-of-memory test does with 1 << 30.
void* FailingAlloc(uint32_t kind, uint32_t size) {
  if (fail_from && ++raw_allocations >= fail_from) return NULL;
  return PDMemAlloc(kind, size);
}

// Starts the memory manager but not the dynamics: each test chooses between the full
// kq_Dynamics_Startup and kq_DynController_Init alone. TearDown then checks that blocks and pools
// are back at their starting counts.
class DynController : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    // Made before the counts are taken, so whatever this sets up belongs to the baseline.
    MakeBehaviourSizeClasses();
    MemGetStats(&before_);
    // The owner table is global and keeps its entries between calls. It is cleared on both sides
    // of a test, because a leftover owner would shift the slots that later tests expect.
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  }
  // Also runs after tests that already shut the controller down, so the result is not checked
  // here. Callbacks and replay types are released before the counts are read, as they would
  // otherwise show up as leftovers.
  void TearDown() override {
    kqgMem_platform.alloc = PDMemAlloc;
    fail_from = 0;
    kq_Dynamics_Shutdown();
    kq_FreeCallbacks();
    kq_AR_Shutdown();  // the replay session types of the object attributes
    kqgDynamics_started = 0;
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before_.live_blocks, after.live_blocks) << "the controller gave back what it took";
    EXPECT_EQ(before_.pools, after.pools);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    MemShutdown();
  }
  kqMemStats before_;
};

// Gives the number of records handed out, not the blocks held, so it falls back to 0 once
// everything is returned.
uint32_t PoolUsed(uint32_t handle) {
  kqMemPool pool;
  EXPECT_EQ(0, MemGetPoolInfo(handle, &pool));
  return pool.used;
}

TEST_F(DynController, StartupMakesThePoolsClassesAndFlushPoints) {
  ASSERT_EQ(0, kq_Dynamics_Startup());
  struct Expected {
    uint32_t handle, record_size, per_block, blocks;
  };
  // A pool's capacity is records per block times blocks, all present from the start: 32 x 20 = 640
  // elements and 16 x 12 = 192 change records.
  const Expected pools[] = {
      {kqgDyn_pools.elements, sizeof(kqDynElement), 32, 20},
      {kqgDyn_pools.changes, sizeof(kqChangedAttribute), 16, 12},
      {kqgDyn_pools.dependencies, sizeof(kqDependency), 16, 1},
      {kqgDyn_pools.dependency_links, sizeof(kqDependencyLink), 16, 2},
      {kqgDyn_pools.flush_points, sizeof(kqFlushPoint), 16, 1},
      {kqgDyn_pools.flush_events, sizeof(kqFlushEvent), 16, 1},
      {kqgDyn_pools.possessions, sizeof(kqControllerRecord), 32, 8},
  };
  for (const Expected& e : pools) {
    kqMemPool pool;
    ASSERT_EQ(0, MemGetPoolInfo(e.handle, &pool)) << e.record_size;
    // The pool rounds a record's size up to its alignment, so the plain sizeof may be smaller.
    EXPECT_EQ(MemAlignSize(e.record_size), pool.element_size);
    EXPECT_EQ(e.per_block, pool.per_block);
    EXPECT_EQ(e.per_block * e.blocks, pool.capacity);
  }
  // Matches the length of the flush point list counted further down: each point in the list is one
  // record of this pool.
  EXPECT_EQ(9u, PoolUsed(kqgDyn_pools.flush_points));

  // Inserted at the head: the list runs from the last made to the first.
  kqDynClass* const classes[4] = {kqgDyn_shape_class, kqgDyn_material_class, kqgDyn_model_class,
                                  kqgDyn_object_class};
  // The two lists are walked in step. Both grow at the head, so an entry in one has its own
  // element class at the same place in the other.
  const kqDynClass* c = kqgDyn_classes;
  const kqElementClass* ec = kqgDyn_element_classes;
  for (kqDynClass* expected : classes) {
    ASSERT_EQ(expected, c);
    ASSERT_EQ(c->element_class, ec) << "each class is built on its own element class";
    // A class without a parent keeps its own attributes, so it names itself as their owner.
    EXPECT_EQ(c, c->attribute_owner);
    // Only the dynamic objects declare attributes at start-up: their twelve.
    EXPECT_EQ(c == kqgDyn_object_class ? 0 : -1, c->first_attribute);
    // First and last are inclusive, so 0 to 11 makes twelve, and -1 in both stands for none.
    EXPECT_EQ(c == kqgDyn_object_class ? 11 : -1, c->last_attribute);
    EXPECT_TRUE(c->parent == NULL && c->first_subclass == NULL && c->elements == NULL);
    EXPECT_TRUE(ec->attach == NULL && ec->detach == NULL && c->attach == NULL && c->detach == NULL);
    c = c->next;
    ec = ec->next;
  }
  EXPECT_TRUE(c == NULL && ec == NULL);
  int points = 0;
  for (const kqFlushPoint* p = kqgDyn_flush_points; p; p = p->next, points++)
    EXPECT_TRUE(p->events == NULL);
  EXPECT_EQ(9, points);

  ASSERT_EQ(0, kq_Dynamics_Shutdown());
  // Shutdown clears the global heads and handles as well as the memory, so a second start does not
  // meet stale pointers.
  EXPECT_TRUE(kqgDyn_classes == NULL && kqgDyn_element_classes == NULL &&
              kqgDyn_flush_points == NULL && kqgDyn_object_class == NULL);
  EXPECT_EQ(0u, kqgDyn_pools.elements);
}

// The memory manager keeps the slot of a pool whose blocks it could not
// have (for the whole run), so this test keeps its own counts: after a
// failure the start-up has given back everything it made but that slot.
TEST(DynControllerStartup, RunningOutOfMemoryReportsItAndKeepsNothing) {
  struct PoolSize {
    uint32_t size, per_block, blocks;
  };
  // The same sizes and counts as the start-up test expects. The loop below makes and destroys
  // these pools to learn how many raw allocations they cost.
  const PoolSize pools[] = {
      {sizeof(kqDynElement), 32, 20},     {sizeof(kqChangedAttribute), 16, 12},
      {sizeof(kqDependency), 16, 1},      {sizeof(kqDependencyLink), 16, 2},
      {sizeof(kqFlushPoint), 16, 1},      {sizeof(kqFlushEvent), 16, 1},
      {sizeof(kqControllerRecord), 32, 8}};
  MemInit(NULL);
  kqgMem_platform.alloc = FailingAlloc;
  raw_allocations = 0;
  // High enough never to be reached, but not 0, so that FailingAlloc counts.
  fail_from = 1 << 30;
  for (const PoolSize& p : pools)
    MemDestroyPool(MemCreatePool(p.size, p.per_block, p.blocks, "", 0));
  const int pool_allocations = raw_allocations;
  raw_allocations = 0;
  ASSERT_EQ(0, kq_DynController_Init());
  const int allocations = raw_allocations;
  ASSERT_EQ(0, kq_DynController_Shutdown());
  // Four element classes, four classes, the twelve object attributes and
  // the replay form of the dynamics matrix (its record, scratch and session type).
  ASSERT_EQ(pool_allocations + 8 + 12 + 3, allocations);
  // Each round lets k - 1 allocations through and refuses the rest, so every step of the start-up
  // fails once and has to undo all the steps before it.
  for (int k = 1; k <= allocations; k++) {
    kqMemStats start, now;
    // These types outlive the controller's shutdown. They are freed before the starting counts are
    // read, or a round would begin with blocks left by the one before.
    kq_AR_Shutdown();  // session types are the recorder's, freed with it
    // Taken anew in every round, so pool slots kept by earlier failures are already part of the
    // baseline.
    MemGetStats(&start);
    raw_allocations = 0;
    fail_from = k;
    EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_DynController_Init()) << k;
    fail_from = 0;
    kq_AR_Shutdown();
    MemGetStats(&now);
    EXPECT_TRUE(kqgDyn_classes == NULL && kqgDyn_element_classes == NULL &&
                kqgDyn_flush_points == NULL && kqgDyn_object_class == NULL)
        << k;
    EXPECT_EQ(0u, kqgDyn_pools.elements) << k;
    // While the pools are being made, one slot may stay behind. Once all pools exist, a later
    // failure has to return both pools and blocks exactly to where they were.
    if (k <= pool_allocations) {
      EXPECT_LE(now.pools, start.pools + 1) << k;
    } else {
      EXPECT_EQ(start.pools, now.pools) << k;
      EXPECT_EQ(start.live_blocks, now.live_blocks) << k;
    }
  }
  kqgMem_platform.alloc = PDMemAlloc;
  EXPECT_EQ(0, kq_DynController_Init()) << "a later start succeeds";
  kq_DynController_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
}

TEST_F(DynController, AttachGivesOneElementAndDetachTakesItBack) {
  ASSERT_EQ(0, kq_DynController_Init());
  Owner owner = {};
  // The state is 0 without an element, 1 with one, and 2 once KQ_DYN_ELEMENT_CLOSED is set on it.
  EXPECT_EQ(0, kq_DynElement_GetState(&owner));
  EXPECT_TRUE(kq_DynElement_GetClass(&owner) == NULL);
  ASSERT_EQ(0, kq_DynElement_Attach(&owner, kqgDyn_model_class));
  kqDynElement* element = owner.element;
  ASSERT_TRUE(element != NULL);
  // The link runs both ways: the owner's first word names the element, and the element names its
  // owner.
  EXPECT_EQ(&owner, element->owner);
  EXPECT_EQ(1, kq_DynElement_GetState(&owner));
  EXPECT_EQ(kqgDyn_model_class, kq_DynElement_GetClass(&owner));
  EXPECT_EQ(kqgDyn_model_class->element_class, kq_DynElement_GetElementClass(&owner));
  EXPECT_EQ(&element->possessions, kq_DynElement_GetPossessions(&owner));
  EXPECT_EQ(element, kqgDyn_model_class->elements);

  // An owner holds one element at a time. The refusal comes before anything is changed, so the old
  // class and the other class's list are untouched.
  EXPECT_EQ(KQ_ERROR_DYN_HAS_ELEMENT, kq_DynElement_Attach(&owner, kqgDyn_shape_class));
  EXPECT_EQ(element, owner.element) << "the first element stays";
  EXPECT_EQ(kqgDyn_model_class, element->dynamics_class);
  EXPECT_TRUE(kqgDyn_shape_class->elements == NULL);

  element->flags |= KQ_DYN_ELEMENT_CLOSED;
  EXPECT_EQ(2, kq_DynElement_GetState(&owner));

  Owner second = {};
  ASSERT_EQ(0, kq_DynElement_AttachWith(&second, kqgDyn_model_class, 77));
  EXPECT_EQ(second.element, kqgDyn_model_class->elements);
  // New elements go in at the head, so the older one now follows. Detaching it next removes an
  // element from the tail.
  EXPECT_EQ(element, second.element->next);

  kq_DynElement_Detach(&owner);
  EXPECT_TRUE(owner.element == NULL);
  EXPECT_EQ(0, kq_DynElement_GetState(&owner));
  EXPECT_EQ(second.element, kqgDyn_model_class->elements);
  EXPECT_TRUE(second.element->next == NULL);
  // Release gives the element back as Detach does, but also answers with a result.
  EXPECT_EQ(0, kq_DynElement_Release(&second));
  EXPECT_TRUE(kqgDyn_model_class->elements == NULL);
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.elements));
  kq_DynController_Shutdown();
}

TEST_F(DynController, AnExhaustedElementPoolAnswers153AndLeavesTheOwnerWordNull) {
  ASSERT_EQ(0, kq_DynController_Init());
  // The pool holds 32 x 20 elements from the start; the next needs a block.
  std::vector<Owner> owners(32 * 20 + 1);
  // Fills 640 of the 641 owners, which uses up the pool exactly. The last attach has to ask for
  // another block, and that is refused.
  for (size_t i = 0; i + 1 < owners.size(); i++)
    ASSERT_EQ(0, kq_DynElement_Attach(&owners[i], kqgDyn_shape_class)) << i;
  kqgMem_platform.alloc = FailingAlloc;
  raw_allocations = 0;
  fail_from = 1;
  EXPECT_EQ(KQ_ERROR_DYN_NO_ELEMENT_MEMORY,
            kq_DynElement_Attach(&owners.back(), kqgDyn_shape_class));
  fail_from = 0;
  // A failed attach leaves the owner as if it had never been tried, so its state still reads 0.
  EXPECT_TRUE(owners.back().element == NULL);
  EXPECT_EQ(0, kq_DynElement_GetState(&owners.back()));
  for (size_t i = 0; i + 1 < owners.size(); i++) kq_DynElement_Detach(&owners[i]);
  kq_DynController_Shutdown();
}

// Hooks that log their calls, with the owner's word at the time.
std::vector<std::string> hook_log;
std::string Name(const kqDynClass* c);
// The hooks are plain functions and cannot capture anything, so the test places its two local
// classes here for Name to recognise.
kqDynClass* named_classes[2];
std::string Name(const kqDynClass* c) {
  return c == named_classes[0] ? "sub" : c == named_classes[1] ? "base" : "?";
}
// Logs whether the owner still has its element, which shows when the word is written or cleared
// relative to the hooks.
std::string Word(void* owner) { return static_cast<Owner*>(owner)->element ? "set" : "null"; }
// Element-class hooks also receive a class; it is logged as well, since it need not be the class
// whose hook is running. The class hooks further down get the owner alone.
void ElementAttachSub(void* owner, kqDynClass* c) {
  hook_log.push_back("element-attach sub " + Name(c) + " " + Word(owner));
}
void ElementAttachBase(void* owner, kqDynClass* c) {
  hook_log.push_back("element-attach base " + Name(c) + " " + Word(owner));
}
void ElementDetachSub(void* owner, kqDynClass* c) {
  hook_log.push_back("element-detach sub " + Name(c) + " " + Word(owner));
}
void ElementDetachBase(void* owner, kqDynClass* c) {
  hook_log.push_back("element-detach base " + Name(c) + " " + Word(owner));
}
void AttachSub(void* owner) { hook_log.push_back("attach sub " + Word(owner)); }
void AttachBase(void* owner) { hook_log.push_back("attach base " + Word(owner)); }
void DetachSub(void* owner) { hook_log.push_back("detach sub " + Word(owner)); }
void DetachBase(void* owner) { hook_log.push_back("detach base " + Word(owner)); }

TEST_F(DynController, HooksRunFromTheClassUpThroughItsAncestorsInOrder) {
  kqElementClass base_ec = {ElementAttachBase, ElementDetachBase, NULL, NULL};
  kqElementClass sub_ec = {ElementAttachSub, ElementDetachSub, NULL, NULL};
  kqDynClass base = {}, sub = {};
  base.element_class = &base_ec;
  base.attach = AttachBase;
  base.detach = DetachBase;
  base.attribute_owner = &base;
  base.first_attribute = base.last_attribute = -1;
  // Copies the empty attribute range of -1; the fields that must differ are replaced below.
  sub = base;
  sub.element_class = &sub_ec;
  sub.attach = AttachSub;
  sub.detach = DetachSub;
  sub.attribute_owner = &sub;
  // Parent is what the hooks follow upwards, and first_subclass the way down, so both directions
  // are joined.
  sub.parent = &base;
  base.first_subclass = &sub;
  named_classes[0] = &sub;
  named_classes[1] = &base;
  ASSERT_EQ(0, kq_DynController_Init());

  Owner owner = {};
  hook_log.clear();
  ASSERT_EQ(0, kq_DynElement_Attach(&owner, &sub));
  // At each level the element class's hook runs before the class's own. The base's element hook is
  // given sub, the class being attached, and the owner's word is already set for all four.
  const std::vector<std::string> attach = {"element-attach sub sub set", "attach sub set",
                                           "element-attach base sub set", "attach base set"};
  EXPECT_EQ(attach, hook_log);

  hook_log.clear();
  kq_DynElement_Detach(&owner);
  // Also runs from sub up to base, but the class's hook now comes first in each pair. The base's
  // element hook is given base this time, and the word is already NULL, so a hook cannot reach the
  // element through its owner.
  const std::vector<std::string> detach = {"detach sub null", "element-detach sub sub null",
                                           "detach base null", "element-detach base base null"};
  EXPECT_EQ(detach, hook_log);
  EXPECT_TRUE(sub.elements == NULL);
  kq_DynController_Shutdown();
}

TEST_F(DynController, DetachFreesDependenciesAndChangeRecords) {
  ASSERT_EQ(0, kq_DynController_Init());
  Owner a = {}, b = {};
  ASSERT_EQ(0, kq_DynElement_Attach(&a, kqgDyn_model_class));
  ASSERT_EQ(0, kq_DynElement_Attach(&b, kqgDyn_model_class));
  const int index = kq_DynClass_DeclareFieldAttribute(kqgDyn_model_class, 4, 4, NULL, "data");
  // The model class had no attributes, so its first one gets index 0, which is bit 0 of the masks
  // used next.
  ASSERT_EQ(0, index);
  // Marks attribute 0 as tracked, so that setting it leaves a change record behind.
  b.element->tracked_mask = 1;
  ASSERT_TRUE(kq_Dependency_Create(&a, 1, &b, 1, NULL) != NULL);
  ASSERT_TRUE(kq_Dependency_Create(&b, 1, NULL, 1, NULL) != NULL);  // inside b
  const uint32_t value = 5;
  ASSERT_EQ(0, kq_DynElement_SetAttribute(&b, index, &value));
  EXPECT_EQ(1u, PoolUsed(kqgDyn_pools.changes));
  EXPECT_EQ(2u, PoolUsed(kqgDyn_pools.dependencies));

  // b takes part in both dependencies, once with a and once within itself, so detaching it empties
  // all three pools while a stays attached.
  kq_DynElement_Detach(&b);
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.changes));
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.dependencies));
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.dependency_links));
  EXPECT_TRUE(a.element->propagation_links == NULL) << "a's link to b went with the dependency";
  kq_DynElement_Detach(&a);
  kq_DynController_Shutdown();
}

TEST_F(DynController, DetachingAnOwnerWithoutAnElementIsAFailedCheck) {
  // Static because the handler is a plain function pointer, and its lambda can therefore capture
  // nothing.
  static std::string caption;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = [](const char* c, const char*) { caption = c; };
  ASSERT_EQ(0, kq_DynController_Init());
  Owner owner = {};
  caption.clear();
  kq_DynElement_Detach(&owner);
  // Put back before the checks, so the other tests are not left with this handler.
  kqgFatal_error_handler = saved;
  EXPECT_EQ("Dynamics Error", caption);
  EXPECT_TRUE(owner.element == NULL);
  kq_DynController_Shutdown();
}

// The result points to no memory and must not be read through; the owner table needs just the
// number.
void* FakeOwner(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// The home slot is the address divided by 4, modulo 8192, and a taken slot sends the owner on to
// the next.
TEST_F(DynController, OwnerHashProbesToTheNextFreeSlotAndKeepsIt) {
  struct Case {
    uint32_t address;
    uint32_t slot;
  };
  // Pairs 32768 bytes apart share a home slot; the second takes the next.
  const Case cases[] = {
      {0x10000 + 5 * 4, 5},       {0x10000 + 5 * 4 + 32768, 6},
      {0x20000 + 8191 * 4, 8191}, {0x28000 + 8191 * 4, 0},
      {0x30000 + 4, 1},           {0x30000 + 7, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.slot, HashOwnerPointer(FakeOwner(c.address))) << c.address;
  // Asking takes the slot, so a second round must find each owner where it was and not probe
  // further.
  for (const Case& c : cases) {
    EXPECT_EQ(c.slot, HashOwnerPointer(FakeOwner(c.address))) << "asked again " << c.address;
    EXPECT_EQ(FakeOwner(c.address), kqgOwner_table[c.slot]);
  }
  EXPECT_EQ(1u, AttributeBit(0));
  EXPECT_EQ(0x80000000u, AttributeBit(31));
  // The index wraps at 32 bits: 33 is bit 1, hence 2.
  EXPECT_EQ(2u, AttributeBit(33));
}

TEST_F(DynController, AFullOwnerTableNamesNoSlotForANewOwner) {
  // These addresses lie 4 bytes apart from a base whose home slot is 0, so owner i lands in slot i
  // without probing.
  for (uint32_t i = 0; i < KQ_DYN_OWNER_TABLE_SIZE; i++)
    ASSERT_EQ(i, HashOwnerPointer(FakeOwner(0x100000 + i * 4)));
  // The search ends after the whole table instead of going round for ever, and the answer is a
  // value that callers must not use as an index.
  EXPECT_EQ(KQ_DYN_NO_OWNER_SLOT, HashOwnerPointer(FakeOwner(0x900000)));
  EXPECT_EQ(8191u, HashOwnerPointer(FakeOwner(0x100000 + 8191 * 4))) << "owners held keep theirs";
}

// The bits go down from a class to its subclasses and their siblings among them, not up or
// sideways from the starting class.
TEST_F(DynController, ClassMaskBitsReachEverySubclass) {
  kqDynClass base = {}, first = {}, second = {}, grandchild = {};
  base.first_subclass = &first;
  first.next = &second;
  second.first_subclass = &grandchild;
  SetClassMaskBits(&base, 0x5);
  // Bits are added to those already there: second and grandchild go from 0x5 to 0x105, while base
  // and first keep 0x5.
  SetClassMaskBits(&second, 0x100);
  EXPECT_EQ(0x5u, base.declared_mask);
  EXPECT_EQ(0x5u, first.declared_mask);
  EXPECT_EQ(0x105u, second.declared_mask);
  EXPECT_EQ(0x105u, grandchild.declared_mask);
}

}  // namespace

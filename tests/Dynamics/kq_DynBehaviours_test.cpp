// Behaviour and trigger bindings: the pools, types, binding with its
// parameter storage and failures, removal in its order, evaluation and
// firing, and removal of any binding (or the whole owner) while a firing
// walks its list.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_Callback.h"
#include "kq_Debug.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynStartup.h"
#include "kq_Memory.h"

namespace {

// An owner: its first word is the element.
struct Owner {
  kqDynElement* element;
  uint32_t data[3];
};

// A failed lookup gives 0xFFFFFFFF instead of a field from an unfilled record, so a check against
// a small expected count fails visibly.
uint32_t PoolUsed(uint32_t handle) {
  kqMemPool pool;
  if (MemGetPoolInfo(handle, &pool) != 0) return 0xFFFFFFFFu;
  return pool.used;
}

// Pool 0 holds the binding records and pool 1 the link records; the tests compare these counts
// before and after a call to see what it took or gave back.
uint32_t BindingsInUse() { return PoolUsed(kq_Behaviours_PoolHandle(0)); }
uint32_t LinksInUse() { return PoolUsed(kq_Behaviours_PoolHandle(1)); }

// Puts a plain number in a pointer, for parameter words that are compared or decoded but never
// dereferenced.
void* AsWord(uintptr_t value) { return reinterpret_cast<void*>(value); }

int refuse_from = 0;  // refuse raw allocations while set
// Passes requests through while refuse_from is 0, so it can stay installed after the refusal has
// been tested.
void* RefusingAlloc(uint32_t kind, uint32_t size) {
  if (refuse_from) return NULL;
  return PDMemAlloc(kind, size);
}

// What the test functions saw, in order.
std::vector<std::string> calls;

// Brings the memory system and the dynamics module up and down around each test. Owners and types
// are recorded as they are made, so that TearDown can release them even when an ASSERT ends a test
// early.
class DynBehaviours : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    calls.clear();
  }
  void TearDown() override {
    // The out-of-memory test leaves RefusingAlloc installed, so the normal allocator is put back
    // before anything else is released.
    kqgMem_platform.alloc = PDMemAlloc;
    refuse_from = 0;
    // Owners go before types: detaching an element removes its bindings, and those still point at
    // the behaviour and trigger types freed below.
    for (Owner* o : owners_) {
      if (o->element) kq_DynElement_Detach(o);
      delete o;
    }
    // Must precede MemShutdown, because these blocks came from the memory system that it closes.
    for (void* t : types_) MemFree(t);
    kq_Dynamics_Shutdown();
    kq_FreeCallbacks();
    kq_AR_Shutdown();  // the replay session types the objects registered
    // Reset by hand so that the next SetUp starts from 0.
    kqgDynamics_started = 0;
    MemShutdown();
  }
  // The owner belongs to the fixture, which detaches and deletes it in TearDown. A test whose act
  // deletes the owner must allocate its own instead. The check is an EXPECT because gtest's ASSERT
  // macros need a function returning void.
  Owner* NewOwner() {
    Owner* o = new Owner();
    EXPECT_EQ(0, kq_DynElement_Attach(o, kqgDyn_model_class));
    owners_.push_back(o);
    return o;
  }
  // The function table may be a local of the test, since the type keeps a copy of the functions
  // and not the address of the table. The type is freed by TearDown, so a test must not free it.
  template <typename F>
  kqBehaviourType* Behaviour(const F& functions, uint32_t size) {
    kqBehaviourType* t = kq_BehaviourType_Create(&functions, size);
    types_.push_back(t);
    return t;
  }
  template <typename F>
  kqTriggerType* Trigger(const F& functions, uint32_t size) {
    kqTriggerType* t = kq_TriggerType_Create(&functions, size);
    types_.push_back(t);
    return t;
  }
  std::vector<Owner*> owners_;
  // Untyped because behaviour types, trigger types and templates are mixed here; MemFree releases
  // them all the same way.
  std::vector<void*> types_;
};

// ---- Types and pools ----

TEST_F(DynBehaviours, PoolsHaveTheirRecordSizesAndBlocks) {
  struct Expected {
    uint32_t record, per_block, blocks;
  } const expected[3] = {{sizeof(kqBehaviourBinding), 16, 4},
                         {sizeof(kqTriggerLink), 16, 3},
                         {sizeof(kqTriggerLink), 16, 2}};
  // The capacity is blocks times records per block: 16 * 4 = 64 bindings, then 16 * 3 = 48 and 16
  // * 2 = 32 links. The element size is compared after alignment, as a pool may round the record
  // size up.
  for (int i = 0; i < 3; i++) {
    kqMemPool pool;
    ASSERT_EQ(0, MemGetPoolInfo(kq_Behaviours_PoolHandle(i), &pool)) << i;
    EXPECT_EQ(MemAlignSize(expected[i].record), pool.element_size) << i;
    EXPECT_EQ(expected[i].per_block, pool.per_block) << i;
    EXPECT_EQ(expected[i].per_block * expected[i].blocks, pool.capacity) << i;
  }
  kqMemStats before, after;
  MemGetStats(&before);
  EXPECT_EQ(0, kq_Behaviours_DestroyPools());
  MemGetStats(&after);
  EXPECT_EQ(before.pools - 3, after.pools);
  for (int i = 0; i < 3; i++) EXPECT_EQ(0u, kq_Behaviours_PoolHandle(i));
  EXPECT_EQ(0, kq_Behaviours_CreatePools()) << "made again for the shutdown";
}

// Here it is just a recognisable address for the copied act pointer; the test that uses it binds
// and fires nothing.
int Counting(void*, kqBehaviourType*, kqTriggerType*, void* parameters) {
  calls.push_back("act " + std::to_string(reinterpret_cast<uintptr_t>(parameters)));
  return 0;
}

// Sizes 4 and 20 fall on either side of the limit: parameters of up to 4 bytes fit in the
// binding's own word and the type has pool 0, while larger ones name the pool that MemPoolForSize
// picks. A NULL table is accepted and leaves the functions NULL.
TEST_F(DynBehaviours, TypesCopyTheirFunctionsAndTakeAPoolAboveFourBytes) {
  const kqBehaviourFunctions f = {NULL, NULL, Counting};
  kqBehaviourType* small = Behaviour(f, 4);
  kqBehaviourType* large = Behaviour(f, 20);
  kqBehaviourType* none = kq_BehaviourType_Create(NULL, 0);
  types_.push_back(none);
  ASSERT_TRUE(small && large && none);
  EXPECT_TRUE(small->act == Counting && small->bind == NULL && small->unbind == NULL);
  EXPECT_EQ(0u, small->parameter_pool);
  EXPECT_EQ(MemPoolForSize(20), large->parameter_pool);
  EXPECT_TRUE(none->act == NULL);
  kqTriggerType* trigger = kq_TriggerType_Create(NULL, 12);
  types_.push_back(trigger);
  EXPECT_EQ(MemPoolForSize(12), trigger->parameter_pool);
  EXPECT_TRUE(trigger->bindings == NULL);
  kqBehaviourTemplate* t = kq_BehaviourTemplate_Create(small, trigger, 1);
  types_.push_back(t);
  EXPECT_TRUE(t->behaviour == small && t->trigger == trigger && t->one_shot == 1u);
}

// ---- Binding and parameters ----

struct Block20 {
  uint32_t w[5];
};

// Stores the source plus one, so the result differs from a plain copy: a source of 41 must show up
// as 42. The source is used as a number and never read through.
int RecordingBind(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  calls.push_back("bind");
  *static_cast<uintptr_t*>(storage) = reinterpret_cast<uintptr_t>(source) + 1;
  return 0;
}

TEST_F(DynBehaviours, SmallParametersLiveInTheBindingAndLargeOnesInAPoolBlock) {
  Owner* owner = NewOwner();
  const kqBehaviourFunctions plain = {NULL, NULL, NULL};
  const kqTriggerFunctions no_test = {NULL, NULL, NULL};
  kqBehaviourType* large = Behaviour(plain, sizeof(Block20));
  kqTriggerType* small = Trigger(no_test, 4);
  const uint32_t pool = large->parameter_pool;
  // The baseline for the block counts below; what matters is the change, not the absolute number.
  const uint32_t used = PoolUsed(pool);

  const uint32_t word = 0xA5A5F00Du;
  const Block20 block = {{1, 2, 3, 4, 5}};
  kqBehaviourBinding* b = kq_Behaviour_Bind(owner, small, large, 0, &word, &block);
  ASSERT_TRUE(b != NULL);
  EXPECT_EQ(KQ_ERROR_NONE, kqgLast_error);
  // The whole pointer is compared, so where pointers are wider than 4 bytes the rest of the word
  // must be zero.
  EXPECT_EQ(AsWord(word), b->trigger_parameters) << "4 bytes copied into the word";
  EXPECT_EQ(used + 1, PoolUsed(pool));
  EXPECT_EQ(0, memcmp(&block, b->behaviour_parameters, sizeof block));
  EXPECT_TRUE(b->owner == owner && b->behaviour == large && b->trigger == small);
  EXPECT_TRUE(b->link && b->link->binding == b);
  // One link record serves both lists: it is the head of the trigger's list and of the owner's
  // list at once.
  EXPECT_EQ(b->link, small->bindings);
  EXPECT_EQ(b->link, *kq_DynElement_GetPossessions(owner));

  // No source leaves zeros; a bind function gets the source as passed.
  const kqBehaviourFunctions with_bind = {RecordingBind, NULL, NULL};
  kqBehaviourType* bound = Behaviour(with_bind, 4);
  kqBehaviourBinding* z = kq_Behaviour_Bind(owner, small, large, 0, NULL, NULL);
  kqBehaviourBinding* c = kq_Behaviour_Bind(owner, small, bound, 0, NULL, AsWord(41));
  ASSERT_TRUE(z && c);
  EXPECT_EQ(NULL, z->trigger_parameters);
  const Block20 zeros = {};
  EXPECT_EQ(0, memcmp(&zeros, z->behaviour_parameters, sizeof zeros));
  EXPECT_EQ(AsWord(42), c->behaviour_parameters);
  EXPECT_EQ(std::vector<std::string>{"bind"}, calls);

  // New links go to the front, so both lists read c, z, b. Removing b and then z leaves c alone,
  // with both of its next pointers NULL. The type of c has 4-byte parameters, so c holds no pool
  // block and the count returns to the baseline.
  EXPECT_EQ(0, kq_Binding_Remove(b));
  EXPECT_EQ(0, kq_Binding_Remove(z));
  EXPECT_EQ(used, PoolUsed(pool)) << "the blocks went back";
  EXPECT_EQ(c->link, small->bindings);
  EXPECT_TRUE(c->link->next == NULL && c->link->owner_next == NULL);
}

// The unbind functions read the lists through these two, so both must be set before the binding is
// removed.
kqTriggerType* watched_trigger = NULL;
Owner* watched_owner = NULL;

// Reports whether both lists still have an entry at the moment of the call. With a single binding
// in the test, a non-empty list means that this very binding is still linked.
int UnbindBehaviour(void*, kqBehaviourType*, kqTriggerType*, void*) {
  calls.push_back(
      std::string("behaviour unbind, linked ") +
      (watched_trigger->bindings && *kq_DynElement_GetPossessions(watched_owner) ? "yes" : "no"));
  return 0;
}
int UnbindTrigger(void*, kqBehaviourType*, kqTriggerType*, void*) {
  calls.push_back(
      std::string("trigger unbind, linked ") +
      (watched_trigger->bindings && *kq_DynElement_GetPossessions(watched_owner) ? "yes" : "no"));
  return 0;
}

TEST_F(DynBehaviours, RemovalUnbindsTheBehaviourThenTheTriggerThenUnlinks) {
  watched_owner = NewOwner();
  const kqBehaviourFunctions bf = {NULL, UnbindBehaviour, NULL};
  const kqTriggerFunctions tf = {NULL, UnbindTrigger, NULL};
  watched_trigger = Trigger(tf, 4);
  kqBehaviourBinding* b =
      kq_Behaviour_Bind(watched_owner, watched_trigger, Behaviour(bf, 4), 0, NULL, NULL);
  ASSERT_TRUE(b != NULL);
  // Taken after the bind, so removal must bring each count down by exactly one.
  const uint32_t bindings = BindingsInUse(), links = LinksInUse();
  EXPECT_EQ(0, kq_Binding_Remove(b));
  const std::vector<std::string> expected = {"behaviour unbind, linked yes",
                                             "trigger unbind, linked yes"};
  EXPECT_EQ(expected, calls);
  EXPECT_TRUE(watched_trigger->bindings == NULL);
  EXPECT_TRUE(*kq_DynElement_GetPossessions(watched_owner) == NULL);
  EXPECT_EQ(bindings - 1, BindingsInUse());
  EXPECT_EQ(links - 1, LinksInUse());
}

// Counts calls to the bind functions of both behaviour and trigger types, in tests where a refused
// bind must not reach either.
int unexpected_binds = 0;
int CountBind(void*, kqBehaviourType*, kqTriggerType*, const void*, void*) {
  ++unexpected_binds;
  return 0;
}

TEST_F(DynBehaviours, BindRefusesBadInputAndTakesNothing) {
  Owner plain = {};  // no element
  const kqBehaviourFunctions bf = {CountBind, NULL, NULL};
  const kqTriggerFunctions tf = {CountBind, NULL, NULL};
  kqBehaviourType* behaviour = Behaviour(bf, sizeof(Block20));
  kqTriggerType* trigger = Trigger(tf, 4);
  const uint32_t bindings = BindingsInUse(), links = LinksInUse();
  const uint32_t blocks = PoolUsed(behaviour->parameter_pool);

  EXPECT_TRUE(kq_Behaviour_Bind(&plain, trigger, behaviour, 0, NULL, NULL) == NULL);
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kqgLast_error);
  // A NULL owner is allowed in itself, so the error here comes from the missing trigger type, and
  // in the next call from the missing behaviour type.
  EXPECT_TRUE(kq_Behaviour_Bind(NULL, NULL, behaviour, 0, NULL, NULL) == NULL);
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kqgLast_error);
  EXPECT_TRUE(kq_Behaviour_Bind(NULL, trigger, NULL, 0, NULL, NULL) == NULL);
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kqgLast_error);
  EXPECT_EQ(0, unexpected_binds);
  EXPECT_EQ(bindings, BindingsInUse());
  EXPECT_EQ(links, LinksInUse());
  // The behaviour's parameters need a pool block, so this would show a block taken before the
  // refusal and not returned.
  EXPECT_EQ(blocks, PoolUsed(behaviour->parameter_pool));

  // Nothing to remove or fire: nothing happens.
  EXPECT_EQ(0, kq_Binding_Remove(NULL));
  EXPECT_EQ(0, kq_Trigger_Fire(NULL));
  EXPECT_EQ(0, kq_Trigger_FireForObject(NULL, NULL));
  EXPECT_EQ(0, kq_Bindings_RemoveAllOfObject(&plain));
  EXPECT_EQ(0, kq_Bindings_RemoveAllOfObject(NULL));
}

TEST_F(DynBehaviours, ABindThatRunsOutOfMemoryReturnsEveryRecordAndCallsNothing) {
  Owner* owner = NewOwner();
  const kqBehaviourFunctions bf = {CountBind, NULL, NULL};
  const kqTriggerFunctions tf = {CountBind, NULL, NULL};
  kqBehaviourType* behaviour = Behaviour(bf, sizeof(Block20));
  kqTriggerType* trigger = Trigger(tf, 4);
  const kqBehaviourFunctions plain = {NULL, NULL, NULL};
  kqBehaviourType* small = Behaviour(plain, 4);
  // Fill the link pool to its capacity, so that the next link needs a block.
  kqMemPool links;
  ASSERT_EQ(0, MemGetPoolInfo(kq_Behaviours_PoolHandle(1), &links));
  // Each pass takes one binding and one link. The link pool is full at 48 while the binding pool
  // has room for 64, so the bind under test can still get a binding record before the link fails.
  // The ASSERT also ends the loop should a bind fail, as the count would then stop rising.
  while (LinksInUse() < links.capacity)
    ASSERT_TRUE(kq_Behaviour_Bind(owner, trigger, small, 0, NULL, NULL));
  // The trigger type has a counting bind function, so filling the pool has already raised this;
  // the count must start again from 0 here.
  unexpected_binds = 0;
  const uint32_t bindings = BindingsInUse();
  const uint32_t blocks = PoolUsed(behaviour->parameter_pool);

  kqgMem_platform.alloc = RefusingAlloc;
  refuse_from = 1;
  EXPECT_TRUE(kq_Behaviour_Bind(owner, trigger, behaviour, 0, NULL, NULL) == NULL);
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kqgLast_error);
  // Allocation works again from here on, so the checks and the clean-up run under normal
  // conditions.
  refuse_from = 0;
  EXPECT_EQ(0, unexpected_binds) << "no bind function ran";
  EXPECT_EQ(bindings, BindingsInUse());
  EXPECT_EQ(links.capacity, LinksInUse());
  EXPECT_EQ(blocks, PoolUsed(behaviour->parameter_pool));
  // Removes every binding made while filling. A count of 0 afterwards also shows that the failed
  // bind left no link behind.
  EXPECT_EQ(0, kq_Bindings_RemoveAllOfObject(owner));
  EXPECT_EQ(0u, LinksInUse());
}

// ---- Evaluation and firing ----

// Acts and tests driven by a script: each binding's parameter word is its
// number, and what its act does is looked up by that number.
enum Action { NOTHING, ANSWER_1, REMOVE_SELF, REMOVE_NEXT, REMOVE_NEXT_AND_BIND, DESTROY_OWNER };
// What one numbered binding does when it acts. The binding pointer is known only after the bind
// returns, so tests that need it fill it in then, before firing.
struct Scripted {
  Action action;
  kqBehaviourBinding* binding;
  int next;  // the number of the binding REMOVE_NEXT removes
};
// Indexed by the binding's number, which is also its parameter word. Entry 7 is kept for the
// binding made in the middle of a walk. The table outlives a test, so each test sets the entries
// it uses.
Scripted script[8];
// Global because an act that binds a new binding in the middle of a walk needs both types.
kqTriggerType* script_trigger = NULL;
kqBehaviourType* script_behaviour = NULL;

// Keeps the source itself as the parameter word.
int StoreWord(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  *static_cast<const void**>(storage) = source;
  return 0;
}

// Logs its number before acting, so the order is recorded even when the act destroys its own
// binding or owner. A nonzero answer counts as success and uses up a one-shot binding; zero keeps
// it.
int ScriptedAct(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const int n = static_cast<int>(reinterpret_cast<uintptr_t>(parameters));
  calls.push_back(std::to_string(n));
  Scripted& s = script[n];
  switch (s.action) {
    case NOTHING: return 0;
    case ANSWER_1: return 1;
    // The success answer comes after the binding is already gone, so for a one-shot binding the
    // firing must not remove it a second time.
    case REMOVE_SELF: kq_Binding_Remove(s.binding); return 1;
    case REMOVE_NEXT: kq_Binding_Remove(script[s.next].binding); return 0;
    case REMOVE_NEXT_AND_BIND:
      // Removing before binding gives the new binding a chance to reuse the records just freed, so
      // a walk that had kept a pointer to the removed link could land on the new one.
      kq_Binding_Remove(script[s.next].binding);
      script[7].binding =
          kq_Behaviour_Bind(owner, script_trigger, script_behaviour, 0, NULL, AsWord(7));
      return 0;
    case DESTROY_OWNER:
      // After this the owner's memory is gone, so the walk that called the act may not read the
      // owner or its list again.
      kq_DynElement_Detach(owner);
      delete static_cast<Owner*>(owner);
      return 0;
  }
  return 0;
}

int passes = 0;
// Declines odd calls and passes even ones: the first call makes passes 1 and answers 0, the second
// makes it 2 and answers 1. The test relies on passes being even when it starts.
int PassTwice(void*, kqBehaviourType*, kqTriggerType*, void*) { return ++passes % 2 == 0; }

TEST_F(DynBehaviours, OneShotBindingsGoAfterTheirFirstSuccessfulAct) {
  Owner* owner = NewOwner();
  const kqBehaviourFunctions bf = {StoreWord, NULL, ScriptedAct};
  const kqTriggerFunctions tf = {NULL, NULL, NULL};
  script_trigger = Trigger(tf, 4);
  script_behaviour = Behaviour(bf, 4);
  script[1] = {NOTHING, NULL, 0};
  script[2] = {NOTHING, NULL, 0};
  script[1].binding =
      kq_Behaviour_Bind(owner, script_trigger, script_behaviour, 1, NULL, AsWord(1));
  script[2].binding =
      kq_Behaviour_Bind(owner, script_trigger, script_behaviour, 1, NULL, AsWord(2));
  // Both acts answer 0, so neither one-shot binding is used up and the second firing repeats the
  // first.
  kq_Trigger_Fire(script_trigger);
  kq_Trigger_Fire(script_trigger);
  EXPECT_EQ((std::vector<std::string>{"2", "1", "2", "1"}), calls) << "newest first, kept";
  calls.clear();
  // Now 2 succeeds and is removed after the first of these firings, which logs 2 and 1; the second
  // logs 1 alone.
  script[2].action = ANSWER_1;
  kq_Trigger_Fire(script_trigger);
  kq_Trigger_Fire(script_trigger);
  EXPECT_EQ((std::vector<std::string>{"2", "1", "1"}), calls);

  // A test that declines keeps a one-shot binding unevaluated.
  const kqTriggerFunctions every_other = {NULL, NULL, PassTwice};
  kqTriggerType* gated = Trigger(every_other, 4);
  script[3] = {ANSWER_1, NULL, 0};
  script[3].binding = kq_Behaviour_Bind(owner, gated, script_behaviour, 1, NULL, AsWord(3));
  calls.clear();
  kq_Trigger_Fire(gated);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(gated->bindings != NULL);
  kq_Trigger_Fire(gated);
  EXPECT_EQ(std::vector<std::string>{"3"}, calls);
  EXPECT_TRUE(gated->bindings == NULL);
}

TEST_F(DynBehaviours, FiringForAnOwnerEvaluatesOnlyItsBindingsOfThatType) {
  Owner* a = NewOwner();
  Owner* b = NewOwner();
  const kqBehaviourFunctions bf = {StoreWord, NULL, ScriptedAct};
  const kqTriggerFunctions tf = {NULL, NULL, NULL};
  script_trigger = Trigger(tf, 4);
  kqTriggerType* other = Trigger(tf, 4);
  script_behaviour = Behaviour(bf, 4);
  for (int i = 1; i <= 5; i++) script[i] = {NOTHING, NULL, 0};
  kq_Behaviour_Bind(a, script_trigger, script_behaviour, 0, NULL, AsWord(1));
  kq_Behaviour_Bind(b, script_trigger, script_behaviour, 0, NULL, AsWord(2));
  kq_Behaviour_Bind(a, other, script_behaviour, 0, NULL, AsWord(3));
  kq_Behaviour_Bind(a, script_trigger, script_behaviour, 0, NULL, AsWord(4));
  kqBehaviourBinding* orphan =
      kq_Behaviour_Bind(NULL, script_trigger, script_behaviour, 0, NULL, AsWord(5));
  ASSERT_TRUE(orphan != NULL) << "a NULL owner may be bound";

  // Binding 2 belongs to the other owner and 3 to the other trigger type, which leaves 4 and 1,
  // newest first.
  kq_Trigger_FireForObject(a, script_trigger);
  EXPECT_EQ((std::vector<std::string>{"4", "1"}), calls);
  calls.clear();
  // Without an owner the firing covers the whole list of the trigger type. Binding 5 has no owner
  // and so no element: it is skipped with an error and the walk goes on.
  kq_Trigger_FireForObject(NULL, script_trigger);
  EXPECT_EQ((std::vector<std::string>{"4", "2", "1"}), calls) << "the NULL owner's is refused";
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, EvaluateBinding(orphan));

  Owner plain = {};
  calls.clear();
  kq_Trigger_FireForObject(&plain, script_trigger);
  EXPECT_TRUE(calls.empty());

  // A closed element is not evaluated and keeps its bindings.
  a->element->flags |= KQ_DYN_ELEMENT_CLOSED;
  kq_Trigger_FireForObject(a, script_trigger);
  EXPECT_TRUE(calls.empty());
  // The head of the owner's list is binding 4, its newest, still linked though the element is
  // closed.
  EXPECT_EQ(KQ_ERROR_DYN_ELEMENT_CLOSED,
            EvaluateBinding((*kq_DynElement_GetPossessions(a))->binding));
  a->element->flags &= ~KQ_DYN_ELEMENT_CLOSED;
  // No owner's detach would ever remove this one, so it has to go by hand before TearDown frees
  // the types it points at.
  kq_Binding_Remove(orphan);
}

// One row of the table: what bindings 1 to 4 do, which list is walked, and the acts that must be
// logged.
struct RemovalCase {
  const char* what;
  // True walks the owner's list through kq_Trigger_FireForObject, false the trigger type's list
  // through kq_Trigger_Fire.
  bool by_owner;
  Action actions[4];  // bindings 1 to 4 (4 evaluated first)
  int next_of_4, next_of_3;
  std::vector<std::string> expected;
  // False when an act has already detached and deleted the owner, so the test must not do it
  // again.
  bool owner_survives;
};

TEST_F(DynBehaviours, AnActMayRemoveAnyBindingWhileItsListIsWalked) {
  // The walk goes 4, 3, 2, 1. If 3 removes 2, the log is 4, 3, 1. If 4 removes 3 and binds 7, it
  // is 4, 2, 1: the new binding goes to the front, behind the walk, and is not visited. If 3
  // destroys the owner, 2 and 1 go with it and the walk ends after 4, 3.
  const RemovalCase cases[] = {
      {"its own, one-shot",
       false,
       {NOTHING, NOTHING, NOTHING, REMOVE_SELF},
       0,
       0,
       {"4", "3", "2", "1"},
       true},
      {"the next", false, {NOTHING, NOTHING, REMOVE_NEXT, NOTHING}, 0, 2, {"4", "3", "1"}, true},
      {"the next, from the owner's list",
       true,
       {NOTHING, NOTHING, REMOVE_NEXT, NOTHING},
       0,
       2,
       {"4", "3", "1"},
       true},
      {"the next and a new one bound",
       false,
       {NOTHING, NOTHING, NOTHING, REMOVE_NEXT_AND_BIND},
       3,
       0,
       {"4", "2", "1"},
       true},
      {"the next and a new one, from the owner's list",
       true,
       {NOTHING, NOTHING, NOTHING, REMOVE_NEXT_AND_BIND},
       3,
       0,
       {"4", "2", "1"},
       true},
      {"the whole owner",
       true,
       {NOTHING, NOTHING, DESTROY_OWNER, NOTHING},
       0,
       0,
       {"4", "3"},
       false},
  };
  const kqBehaviourFunctions bf = {StoreWord, NULL, ScriptedAct};
  const kqTriggerFunctions tf = {NULL, NULL, NULL};
  script_trigger = Trigger(tf, 4);
  script_behaviour = Behaviour(bf, 4);
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Not made by NewOwner, because in the last case the act deletes it and the fixture would then
    // release it again.
    Owner* owner = new Owner();
    ASSERT_EQ(0, kq_DynElement_Attach(owner, kqgDyn_model_class));
    for (int n = 1; n <= 4; n++) {
      script[n] = {c.actions[n - 1], NULL, 0};
      script[n].binding = kq_Behaviour_Bind(owner, script_trigger, script_behaviour,
                                            c.actions[n - 1] == REMOVE_SELF, NULL, AsWord(n));
    }
    // Set after the loop, which writes 0 to next in every entry it fills.
    script[4].next = c.next_of_4;
    script[3].next = c.next_of_3;
    script[7].binding = NULL;
    calls.clear();
    if (c.by_owner) {
      kq_Trigger_FireForObject(owner, script_trigger);
    } else {
      kq_Trigger_Fire(script_trigger);
    }
    EXPECT_EQ(c.expected, calls);
    if (c.owner_survives) {
      // Detaching removes the bindings that survived the walk, including number 7, so the counts
      // below must reach 0 in each case before the next one starts.
      kq_DynElement_Detach(owner);
      delete owner;
    }
    EXPECT_TRUE(script_trigger->bindings == NULL) << "every binding gone with its owner";
    EXPECT_EQ(0u, BindingsInUse());
    EXPECT_EQ(0u, LinksInUse());
  }
}

// ---- Firing nested in an act ----

kqTriggerType* inner_trigger = NULL;
// Starts a second walk over the same owner's list while the outer walk is still on this binding.
int OuterAct(void* owner, kqBehaviourType*, kqTriggerType*, void*) {
  calls.push_back("outer");
  kq_Trigger_FireForObject(owner, inner_trigger);
  return 0;
}

TEST_F(DynBehaviours, AFiringInsideAnActKeepsBothWalksRight) {
  Owner* owner = NewOwner();
  const kqTriggerFunctions tf = {NULL, NULL, NULL};
  script_trigger = Trigger(tf, 4);
  inner_trigger = Trigger(tf, 4);
  const kqBehaviourFunctions outer = {NULL, NULL, OuterAct};
  const kqBehaviourFunctions scripted = {StoreWord, NULL, ScriptedAct};
  script_behaviour = Behaviour(scripted, 4);
  kqBehaviourType* outer_type = Behaviour(outer, 4);
  script[1] = {NOTHING, NULL, 0};
  // The act of binding 2 removes binding 1.
  script[2] = {REMOVE_NEXT, NULL, 1};
  // The order of binding matters: the owner's list becomes 2, outer, 1, so binding 1 directly
  // follows the outer binding. The outer walk passes over 2, which has the inner trigger type.
  script[1].binding =
      kq_Behaviour_Bind(owner, script_trigger, script_behaviour, 0, NULL, AsWord(1));
  kq_Behaviour_Bind(owner, script_trigger, outer_type, 0, NULL, NULL);
  script[2].binding = kq_Behaviour_Bind(owner, inner_trigger, script_behaviour, 0, NULL, AsWord(2));
  // The outer walk visits the outer binding, whose act fires the inner type,
  // whose act removes binding 1: the next of the outer walk.
  kq_Trigger_FireForObject(owner, script_trigger);
  // No "1" in the log: the outer walk must notice that its next link was removed by the inner
  // firing, although that removal happened two calls deeper.
  EXPECT_EQ((std::vector<std::string>{"outer", "2"}), calls);
}

}  // namespace

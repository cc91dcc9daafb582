// Controlled attributes: declaration, the offset chain, tracked and untracked
// writes, requests, locks, flushing, propagation (cycles included) and the
// recording and playback of attributes through the action replay.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_DynControllerLocal.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

namespace {

// Last stop of the three-part chain that DeclareStandard declares as "b": Owner::body, then
// Body::inner, then the offset of b in here.
struct Inner {
  float a;
  float b;
};
// The two fields ahead of velocity give it a non-zero offset, so a chain that dropped its last
// offset would land on pad and be noticed.
struct Body {
  uint32_t pad;
  float mass;
  kqV3 velocity;
  Inner* inner;
};
// The element pointer comes first, and the controller calls receive just the owner's address.
// After an attach the tests read masks, flags and change records through this field; after a
// detach it is NULL.
struct Owner {
  kqDynElement* element;
  Body* body;
  float value;
  uint32_t word;
  uint32_t other;
};

// Calls seen by the callbacks below.
struct Call {
  void* owner;
  int index;
  // OnChange stores the size and the value it found, OnUpdate the influencing bits and 0, the
  // subscribers the changed and request masks, and OnPlayback the value it was shown and the
  // decoded record.
  uint32_t a, b;  // size and value at the address; or bits
  void* pointer;
};
// Globals, because the callbacks are plain functions with no argument that could carry a test
// object. SetUp clears them, so the counts in a test start at zero.
std::vector<Call> change_calls, update_calls, subscriber_calls, playback_calls;

// Reads the four bytes at the address while the call is running, which is how a test can tell
// whether the new value had already been copied in. Attributes declared with this callback must
// therefore hold at least four bytes.
int OnChange(kqDynClass*, int index, void* owner, uint32_t size, void* address, void* reserved) {
  uint32_t held;
  memcpy(&held, address, sizeof held);
  change_calls.push_back({owner, index, size, held, reserved});
  return 0;
}

// Logs the influencing bits in a and leaves b at 0; the dependency goes into pointer so a test can
// check which one was being served.
int OnUpdate(void* owner, int index, void* source, uint32_t bits, kqDependency* d) {
  update_calls.push_back({owner, index, bits, 0, d});
  (void)source;
  return 0;
}

// Subscribers get masks and no attribute index, so -1 stands in the index field and marks the
// entry as coming from this function.
int OnFlush(void* owner, kqSubscriber*, uint32_t changed, uint32_t requests, kqDependency* d) {
  subscriber_calls.push_back({owner, -1, changed, requests, d});
  return 0;
}

// Same log entry as OnFlush but with -2 as index, so a test can tell which of the two ran. The
// entry is pushed before the detach, while the element still exists.
int DetachOnFlush(void* owner, kqSubscriber*, uint32_t changed, uint32_t requests,
                  kqDependency* d) {
  subscriber_calls.push_back({owner, -2, changed, requests, d});
  kq_DynElement_Detach(owner);
  return 0;
}

class DynAttributes : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    // The baseline is taken after the allocator starts but before the recorder and the controller
    // allocate, so any block they leave behind shows up in TearDown.
    MemGetStats(&before_);
    // Owner slots are global state. Without clearing them, a key in this test could resolve to an
    // owner of an earlier one.
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    ASSERT_EQ(0, kq_DynController_Init());
    // Read only once the controller has been initialised, since the class pointer is a global that
    // belongs to it.
    cls_ = kqgDyn_model_class;
    change_calls.clear();
    update_calls.clear();
    subscriber_calls.clear();
    playback_calls.clear();
    for (int i = 0; i < 3; i++) {
      // Value initialisation zeroes the fields before the pointers are wired up. The Inner objects
      // get no values here, so a test has to write Inner::b before reading it.
      bodies_[i] = Body();
      bodies_[i].inner = &inners_[i];
      owners_[i] = Owner();
      owners_[i].body = &bodies_[i];
    }
  }
  void TearDown() override {
    // Some tests detach an owner themselves or set its element to NULL, hence the check. The
    // detach has to come before the shutdown, because the elements live in the controller's pools.
    for (Owner& o : owners_)
      if (o.element) kq_DynElement_Detach(&o);
    // Reverse order of SetUp: the controller goes first, while the recorder that holds its session
    // types is still up.
    kq_DynController_Shutdown();
    kq_AR_Shutdown();
    kqMemStats after;
    MemGetStats(&after);
    // Leak check for each test that uses this fixture: with both systems down, the count of live
    // blocks must be back at the baseline.
    EXPECT_EQ(before_.live_blocks, after.live_blocks);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    MemShutdown();
  }
  // value (untracked), word (tracked: change callback), other (untracked),
  // the body's velocity through two parts and inner.b through three.
  void DeclareStandard() {
    // The returned slot numbers matter: the tests use them as indices, and slot n is bit 1 << n in
    // every mask. So value is 0x1, word 0x2, other 0x4, vel 0x8 and b 0x10. Adding a declaration
    // in the middle would shift the masks in the tests below.
    ASSERT_EQ(0, kq_DynClass_DeclareFieldAttribute(cls_, 4, offsetof(Owner, value), NULL, "value"));
    ASSERT_EQ(1,
              kq_DynClass_DeclareFieldAttribute(cls_, 4, offsetof(Owner, word), OnChange, "word"));
    ASSERT_EQ(2, kq_DynClass_DeclareFieldAttribute(cls_, 4, offsetof(Owner, other), NULL, "other"));
    // The first offset finds the body pointer in the owner, and the last one is added to that
    // pointer without a further load. The 12 is the size in bytes of the three floats.
    ASSERT_EQ(
        3, kq_DynClass_DeclareAttribute(cls_, KQ_DYN_ATTRIBUTE_KIND_FIELD | 12, NULL, "vel", 2,
                                        (int)offsetof(Owner, body), (int)offsetof(Body, velocity)));
    ASSERT_EQ(4, kq_DynClass_DeclareAttribute(cls_, KQ_DYN_ATTRIBUTE_KIND_FIELD | 4, NULL, "b", 3,
                                              (int)offsetof(Owner, body),
                                              (int)offsetof(Body, inner), (int)offsetof(Inner, b)));
    // Attached after the declarations, so each element starts out with the class's five attributes
    // in place.
    for (Owner& o : owners_) ASSERT_EQ(0, kq_DynElement_Attach(&o, cls_));
  }
  kqMemStats before_;
  kqDynClass* cls_ = NULL;
  Body bodies_[3];
  Inner inners_[3];
  Owner owners_[3];
};

// Counts the records in use in one controller pool, which lets a test see that a change or
// possession record was taken or given back. It uses EXPECT because ASSERT cannot appear in a
// function that returns a value.
uint32_t PoolUsed(uint32_t handle) {
  kqMemPool pool;
  EXPECT_EQ(0, MemGetPoolInfo(handle, &pool));
  return pool.used;
}

TEST_F(DynAttributes, ASubscriberThatDetachesItsOwnerEndsTheFlush) {
  DeclareStandard();
  Owner& a = owners_[0];
  const uint32_t changes_before = PoolUsed(kqgDyn_pools.changes);
  // Both subscribers watch word. The single logged call below is the one from DetachOnFlush, so
  // the later subscription has to run first; swapping these two lines would change what the test
  // proves.
  ASSERT_TRUE(kq_DynClass_Subscribe(cls_, 0x2, OnFlush) != NULL);
  ASSERT_TRUE(kq_DynClass_Subscribe(cls_, 0x2, DetachOnFlush) != NULL);
  // Marks word as changed without writing a value, which takes one record from the changes pool
  // for the flush to find.
  ASSERT_EQ(0, MarkAttributeChanged(&a, 1, 0, NULL));
  EXPECT_EQ(changes_before + 1, PoolUsed(kqgDyn_pools.changes));
  ASSERT_EQ(0, FlushChangedAttributes(&a, 0x2, 0));
  ASSERT_EQ(1u, subscriber_calls.size()) << "nothing runs on for a detached owner";
  EXPECT_EQ(-2, subscriber_calls[0].index);
  EXPECT_TRUE(a.element == NULL);
  // The detach inside the callback already releases the element's records. If the flush released
  // its current record again, or the detach missed it, the count would differ from the starting
  // one.
  EXPECT_EQ(changes_before, PoolUsed(kqgDyn_pools.changes)) << "each record freed once";
}

TEST_F(DynAttributes, DeclarationsTakeSlotsInOrderWithinTheirLimits) {
  // The packed word carries the kind in its top byte and the size below it: 0x07000010 gives type
  // code 7 and size 16. The offsets 0x10004 and -8 check that an offset is kept as a signed 16-bit
  // number.
  EXPECT_EQ(0, kq_DynClass_DeclareAttribute(cls_, 0x07000010, NULL, "a", 2, 0x10004, -8));
  const kqControlledAttribute* d = cls_->attributes[0];
  ASSERT_TRUE(d != NULL);
  EXPECT_EQ(7, d->type_code);
  EXPECT_EQ(16u, d->size);
  EXPECT_EQ(2, d->parts);
  EXPECT_EQ(4, d->offsets[0]) << "the low 16 bits of the offset";
  EXPECT_EQ(-8, d->offsets[1]);
  EXPECT_TRUE(d->replay == NULL);
  EXPECT_EQ(1, kq_DynClass_DeclareFieldAttribute(cls_, 4, 8, OnChange, "b"));
  EXPECT_EQ(4, cls_->attributes[1]->type_code);
  // Only slot 1 was given a callback, so its bit alone is set here, while the declared mask has
  // the bits of both slots.
  EXPECT_EQ(0x2u, cls_->callback_mask);
  EXPECT_EQ(0x3u, cls_->declared_mask);
  EXPECT_EQ(0, cls_->first_attribute);
  EXPECT_EQ(1, cls_->last_attribute);

  // Six offsets is the limit, and seven are refused with an error of their own; a count of zero
  // gives -1. Neither refusal uses up a slot, so the six-part declaration after them still gets
  // slot 2.
  EXPECT_EQ(KQ_ERROR_DYN_TOO_MANY_OFFSETS,
            kq_DynClass_DeclareAttribute(cls_, 4, NULL, "c", 7, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(-1, kq_DynClass_DeclareAttribute(cls_, 4, NULL, "c", 0));
  EXPECT_TRUE(cls_->attributes[2] == NULL) << "nothing declared";
  EXPECT_EQ(2, kq_DynClass_DeclareAttribute(cls_, 4, NULL, "six", 6, 0, 0, 0, 0, 0, 0));
  // Fills the remaining slots up to 31. Each slot needs a bit in a 32-bit mask, so the next
  // declaration has nowhere to go and returns -1, leaving last_attribute and the full mask as they
  // were.
  for (int i = 3; i < 32; i++)
    ASSERT_EQ(i, kq_DynClass_DeclareFieldAttribute(cls_, 4, 8, NULL, ""));
  EXPECT_EQ(-1, kq_DynClass_DeclareFieldAttribute(cls_, 4, 8, NULL, "33rd"));
  EXPECT_EQ(31, cls_->last_attribute);
  EXPECT_EQ(0xFFFFFFFFu, cls_->declared_mask);
}

TEST_F(DynAttributes, TheOffsetChainFollowsPointersAndStopsAtNull) {
  DeclareStandard();
  Owner& o = owners_[0];
  uint32_t size = 0;
  // A chain of one part follows no pointer: the address is just the owner plus the offset.
  EXPECT_EQ(&o.value, kq_DynElement_GetAttributePtr(&o, 0, &size));
  EXPECT_EQ(4u, size);
  EXPECT_EQ(&bodies_[0].velocity, kq_DynElement_GetAttributePtr(&o, 3, &size));
  EXPECT_EQ(12u, size);
  // The size argument is optional; NULL simply leaves the size unreported.
  EXPECT_EQ(&inners_[0].b, kq_DynElement_GetAttributePtr(&o, 4, NULL));

  const kqV3 v = {{1.0f, 2.0f, 3.0f}};
  EXPECT_EQ(0, kq_DynElement_WriteAttribute(&o, 3, &v));
  kqV3 read;
  EXPECT_EQ(0, kq_DynElement_ReadAttribute(&o, 3, &read));
  EXPECT_EQ(0, memcmp(&v, &read, sizeof v));
  // Written directly, behind the controller's back, so the read below has to go through both
  // pointers to find 2.5.
  inners_[0].b = 2.5f;
  EXPECT_EQ(2.5f, kq_DynElement_ReadFloatAttribute(&o, 4));

  // No body, no descriptor, no element: nothing to reach.
  bodies_[0].inner = NULL;
  // The inner pointer is broken before the body pointer. The other way round, the NULL body would
  // end the chain first and the NULL in the middle would never be tried.
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(&o, 4, NULL) == NULL);
  o.body = NULL;
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(&o, 3, NULL) == NULL);
  // One unreachable attribute, three different answers: the raw read and write report an invalid
  // parameter, the float reader gives 0.0, which looks the same as a stored zero, and the tracked
  // setter reports its general write error.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynElement_ReadAttribute(&o, 3, &read));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynElement_WriteAttribute(&o, 3, &v));
  EXPECT_EQ(0.0f, kq_DynElement_ReadFloatAttribute(&o, 3));
  EXPECT_EQ(KQ_ERROR_DYN_ATTRIBUTE_WRITE, kq_DynElement_SetAttribute(&o, 3, &v));
  // Slot 9 is in range but undeclared, -1 is out of range, and the bare owner below was never
  // attached, so its element is NULL.
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(&o, 9, NULL) == NULL);
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(&o, -1, NULL) == NULL);
  Owner bare = {};
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(&bare, 0, NULL) == NULL);
}

TEST_F(DynAttributes, AnUntrackedWriteIsAPlainCopy) {
  DeclareStandard();
  Owner& a = owners_[0];
  Owner& b = owners_[1];
  // This dependency would mark b's word if the write to a's value propagated. Without it, b's
  // empty changed mask would prove nothing.
  ASSERT_TRUE(kq_Dependency_Create(&a, 0x1, &b, 0x2, OnUpdate) != NULL);
  const float value = 4.0f;
  EXPECT_EQ(0, kq_DynElement_SetAttribute(&a, 0, &value));
  EXPECT_EQ(4.0f, a.value);
  // The value attribute has neither a change callback nor a bit in tracked_mask, so the write
  // leaves no record, no mask bits and no pool use behind.
  EXPECT_TRUE(a.element->changes[0] == NULL);
  EXPECT_EQ(0u, a.element->changed_mask | a.element->request_mask);
  EXPECT_TRUE(change_calls.empty());
  EXPECT_EQ(0u, b.element->changed_mask) << "no propagation";
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.changes));
}

TEST_F(DynAttributes, ATrackedWriteCallsBackFirstThenCopiesAndPropagates) {
  DeclareStandard();
  Owner& a = owners_[0];
  Owner& b = owners_[1];
  // Set directly, so the old value 3 differs from the 9 written later and OnChange can show which
  // of them it saw.
  a.word = 3;
  kqDependency* d = kq_Dependency_Create(&a, 0x2, &b, 0x2 | 0x4, OnUpdate);
  ASSERT_TRUE(d != NULL);
  // A change callback makes an attribute tracked for the whole class; tracked_mask adds attributes
  // for a single element. Without this line b's other would not be marked.
  b.element->tracked_mask = 0x4;  // "other" is tracked for b only

  const uint32_t nine = 9;
  ASSERT_EQ(0, kq_DynElement_SetAttribute(&a, 1, &nine));
  EXPECT_EQ(9u, a.word);
  // Three attributes are marked but only two calls arrive: a's word and b's word have the
  // callback, while b's other is tracked through the mask and has none.
  ASSERT_EQ(2u, change_calls.size());
  EXPECT_EQ(&a, change_calls[0].owner);
  EXPECT_EQ(1, change_calls[0].index);
  EXPECT_EQ(4u, change_calls[0].a);
  EXPECT_EQ(3u, change_calls[0].b) << "called before the value is copied";
  EXPECT_TRUE(change_calls[0].pointer == NULL);
  EXPECT_EQ(&b, change_calls[1].owner) << "b's word was marked through the dependency";
  const kqChangedAttribute* record = a.element->changes[1];
  ASSERT_TRUE(record != NULL);
  // The record of the directly written attribute carries no request and no dependency, since
  // nothing but the caller caused it.
  EXPECT_EQ(0u, record->request);
  EXPECT_TRUE(record->dependency == NULL);
  EXPECT_EQ(0x2u, a.element->changed_mask);
  // The write sets bit 0x2 in a, the dependency listens for 0x2, and its target mask 0x2 | 0x4
  // becomes 0x6 in b.
  EXPECT_EQ(0x6u, b.element->changed_mask);
  for (int i : {1, 2}) {
    const kqChangedAttribute* marked = b.element->changes[i];
    ASSERT_TRUE(marked != NULL) << i;
    EXPECT_EQ(d, marked->dependency);
    EXPECT_EQ(0x2u, marked->influencing_bits);
    // The records sit on b and name b as source owner, not a, although a's write led to them; the
    // link back to the cause is the dependency together with influencing_bits.
    EXPECT_EQ(&b, marked->source_owner);
  }
  EXPECT_TRUE(update_calls.empty()) << "update functions run at flush";

  // The attribute's own address: nothing copied, still marked and propagated.
  change_calls.clear();
  ASSERT_EQ(0, kq_DynElement_SetAttribute(&a, 1, &a.word));
  EXPECT_EQ(9u, a.word);
  EXPECT_EQ(2u, change_calls.size());
}

TEST_F(DynAttributes, ARequestFlushesAPlainChangeFirstAndReplacesAPendingOne) {
  DeclareStandard();
  Owner& a = owners_[0];
  // With NULL as the dependent owner the dependency stays within a: other influences word.
  kqDependency* d = kq_Dependency_Create(&a, 0x4, NULL, 0x2, OnUpdate);
  ASSERT_TRUE(d != NULL);
  ASSERT_TRUE(kq_DynClass_Subscribe(cls_, 0x2, OnFlush) != NULL);
  // Leaves a plain change pending, meaning a record with request 0, caused by bit 0x4 through d.
  // This is the state a later request has to clear first.
  ASSERT_EQ(0, MarkAttributeChanged(&a, 1, 0x4, d));
  ASSERT_TRUE(a.element->changes[1] != NULL);
  EXPECT_EQ(d, a.element->changes[1]->dependency);

  const uint32_t value = 5;
  // Request 7 meets the pending plain change. That change is flushed, calling OnUpdate with bits
  // 0x4 and the subscriber with changed 0x2 and requests 0, and then a fresh record is made for
  // the request.
  ASSERT_EQ(0, SetAttributeInternal(&a, 1, &value, 7, 0, NULL));
  ASSERT_EQ(1u, update_calls.size()) << "the plain change was flushed";
  EXPECT_EQ(&a, update_calls[0].owner);
  EXPECT_EQ(1, update_calls[0].index);
  EXPECT_EQ(0x4u, update_calls[0].a);
  ASSERT_EQ(1u, subscriber_calls.size());
  EXPECT_EQ(0x2u, subscriber_calls[0].a);
  EXPECT_EQ(0u, subscriber_calls[0].b) << "no request was pending";
  EXPECT_EQ(d, subscriber_calls[0].pointer);
  const kqChangedAttribute* record = a.element->changes[1];
  ASSERT_TRUE(record != NULL);
  EXPECT_EQ(7u, record->request);
  EXPECT_TRUE(record->dependency == NULL) << "a new record";
  EXPECT_EQ(0x2u, a.element->request_mask);
  EXPECT_EQ(5u, a.word);

  // The pending record now carries request 7, so nothing needs flushing; the number is overwritten
  // with 9 and the call counts stay at one.
  ASSERT_EQ(0, SetAttributeInternal(&a, 1, &value, 9, 0, NULL));
  EXPECT_EQ(1u, update_calls.size()) << "a pending request is simply replaced";
  EXPECT_EQ(1u, subscriber_calls.size());
  EXPECT_EQ(9u, a.element->changes[1]->request);

  // The flush of a request reports it to the subscribers, then ends it.
  ASSERT_EQ(0, FlushChangedAttributes(&a, 0x2, 0));
  ASSERT_EQ(2u, subscriber_calls.size());
  // The second subscriber call has word's bit in its request mask, where the first had 0.
  EXPECT_EQ(0x2u, subscriber_calls[1].b);
  EXPECT_TRUE(a.element->changes[1] == NULL);
  EXPECT_EQ(0u, a.element->request_mask);
  EXPECT_EQ(0x2u, a.element->changed_mask) << "the changed mask keeps its bits";
}

TEST_F(DynAttributes, FlushingStopsAtClosedElementsUntrackedMasksAndLoopsThroughTheOwner) {
  DeclareStandard();
  Owner& a = owners_[0];
  kqDependency* d = kq_Dependency_Create(&a, 0x4, NULL, 0x2, OnUpdate);
  ASSERT_EQ(0, MarkAttributeChanged(&a, 1, 0x4, d));

  // The three guards are tried one after another on the same pending change. Each returns 0, so
  // success alone doesn't mean that something was flushed; the empty call log and the surviving
  // record show that nothing was.
  EXPECT_EQ(0, FlushChangedAttributes(&a, 0x1, 0)) << "nothing tracked in the mask";
  EXPECT_EQ(0, FlushChangedAttributes(&a, 0x2, 0x2)) << "the guard covers every change";
  // The third argument is a guard mask. The pending change was influenced by a's own bit 0x4, so a
  // guard holding that bit means the flush has come round to where it started.
  EXPECT_EQ(0, FlushChangedAttributes(&a, 0x2, 0x4)) << "a loop through the owner itself";
  EXPECT_TRUE(update_calls.empty());
  EXPECT_TRUE(a.element->changes[1] != NULL);

  a.element->flags |= KQ_DYN_ELEMENT_CLOSED;
  // Unlike the guards above, a closed element gives an error, and the record stays for later.
  EXPECT_EQ(KQ_ERROR_DYN_ELEMENT_CLOSED, FlushChangedAttributes(&a, 0x2, 0));
  const uint32_t value = 1;
  // The request value 3 is what forces the flush here: the plain change from the start of the test
  // is still pending.
  EXPECT_EQ(KQ_ERROR_DYN_ELEMENT_CLOSED, SetAttributeInternal(&a, 1, &value, 3, 0, NULL))
      << "a request that must flush a closed element stops";
  a.element->flags &= ~KQ_DYN_ELEMENT_CLOSED;
  // Once the element is open again the same record is delivered, once, and goes back to the pool.
  EXPECT_EQ(0, FlushChangedAttributes(&a, 0x2, 0));
  EXPECT_EQ(1u, update_calls.size());
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.changes));
}

TEST_F(DynAttributes, LocksRefuseTrackedWritesUntilTheirLastControllerGoes) {
  DeclareStandard();
  Owner& a = owners_[0];
  Owner& b = owners_[1];
  // Two records share the lock on word, and the first also locks value. The element's mask is the
  // union: 0x3 | 0x2 = 0x3.
  kqControllerRecord* first = kq_DynElement_AddController(&a, 0x2 | 0x1);
  kqControllerRecord* second = kq_DynElement_AddController(&a, 0x2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0x3u, a.element->locked_mask);

  const uint32_t value = 8;
  // The internal setter names the lock as the reason, while the public one folds it into the
  // general write error. Marking without a write is refused as well.
  EXPECT_EQ(KQ_ERROR_DYN_ATTRIBUTE_LOCKED, SetAttributeInternal(&a, 1, &value, 0, 0, NULL));
  EXPECT_EQ(KQ_ERROR_DYN_ATTRIBUTE_WRITE, kq_DynElement_SetAttribute(&a, 1, &value));
  EXPECT_EQ(KQ_ERROR_DYN_ATTRIBUTE_LOCKED, MarkAttributeChanged(&a, 1, 0, NULL));
  EXPECT_EQ(0u, a.word);
  EXPECT_TRUE(change_calls.empty());
  EXPECT_TRUE(a.element->changes[1] == NULL);
  const float f = 2.0f;
  // Bit 0x1 is locked too, but value is untracked, and an untracked write goes through without the
  // lock being consulted.
  EXPECT_EQ(0, kq_DynElement_SetAttribute(&a, 0, &f)) << "locks hold only tracked attributes";
  EXPECT_EQ(2.0f, a.value);

  // A record can be removed only through the element that holds it: NULL, another owner's record
  // and, further down, one that was already removed get the same error.
  EXPECT_EQ(KQ_ERROR_DYN_NO_CONTROLLER, kq_DynElement_RemoveController(&a, NULL, 0xFFFFFFFF));
  EXPECT_EQ(KQ_ERROR_DYN_NO_CONTROLLER, kq_DynElement_RemoveController(&b, first, 0xFFFFFFFF));
  EXPECT_EQ(0, kq_DynElement_RemoveController(&a, first, 0xFFFFFFFF));
  // The mask is worked out from the records that remain: taking away 0x3 leaves the second
  // record's 0x2. Bit 0x1 is released here, but value is untracked and so isn't marked.
  EXPECT_EQ(0x2u, a.element->locked_mask) << "the other record still locks the word";
  EXPECT_TRUE(change_calls.empty()) << "the word is still locked, so it is not marked";
  EXPECT_EQ(KQ_ERROR_DYN_NO_CONTROLLER, kq_DynElement_RemoveController(&a, first, 0xFFFFFFFF));

  EXPECT_EQ(0, kq_DynElement_RemoveController(&a, second, 0x2));
  EXPECT_EQ(0u, a.element->locked_mask);
  // With the last lock gone, word counts as changed although nobody wrote it, so whoever depends
  // on it takes another look.
  ASSERT_EQ(1u, change_calls.size()) << "released tracked attributes are marked changed";
  EXPECT_EQ(1, change_calls[0].index);
  EXPECT_EQ(0x2u, a.element->changed_mask);
  EXPECT_EQ(0u, PoolUsed(kqgDyn_pools.possessions));
  EXPECT_EQ(0, kq_DynElement_SetAttribute(&a, 1, &value));
  EXPECT_EQ(8u, a.word);
}

TEST_F(DynAttributes, PropagationRoundACycleEndsInOnePass) {
  DeclareStandard();
  Owner& a = owners_[0];
  Owner& b = owners_[1];
  // Makes other tracked for both elements. Otherwise the inner loop through a's other would not
  // mark anything and just the outer cycle would be tested.
  b.element->tracked_mask = a.element->tracked_mask = 0x4;
  // a.word -> b.word -> a.word, and inside a: word -> other -> word.
  ASSERT_TRUE(kq_Dependency_Create(&a, 0x2, &b, 0x2, NULL));
  ASSERT_TRUE(kq_Dependency_Create(&b, 0x2, &a, 0x2, NULL));
  ASSERT_TRUE(kq_Dependency_Create(&a, 0x2, NULL, 0x4, NULL));
  ASSERT_TRUE(kq_Dependency_Create(&a, 0x4, NULL, 0x2, NULL));
  const uint32_t value = 1;
  // Path of the write: a.word is marked, then b.word and a.other through the dependencies. Both
  // lead back to a.word, which this pass has already visited, so it isn't marked again and the
  // walk ends.
  ASSERT_EQ(0, kq_DynElement_SetAttribute(&a, 1, &value));
  ASSERT_EQ(2u, change_calls.size()) << "a's word once, b's word once";
  EXPECT_EQ(&a, change_calls[0].owner);
  EXPECT_EQ(&b, change_calls[1].owner);
  EXPECT_EQ(0x6u, a.element->changed_mask);
  EXPECT_EQ(0x2u, b.element->changed_mask);

  change_calls.clear();
  // The note of what was visited must last for one pass only. If it stayed, this second write
  // would stop before reaching b.
  ASSERT_EQ(0, kq_DynElement_SetAttribute(&a, 1, &value));
  EXPECT_EQ(2u, change_calls.size()) << "the next write is a new pass";
  change_calls.clear();
  // The announcement doesn't mark b.word itself first: a.word comes first and b.word is then
  // reached from a, so the order is the reverse of the one for a write to a.
  kq_DynElement_AttributeChanged(&b, 1);
  ASSERT_EQ(2u, change_calls.size()) << "an announcement marks from the dependents on";
  EXPECT_EQ(&a, change_calls[0].owner);
  EXPECT_EQ(&b, change_calls[1].owner) << "reached back through the cycle, once";
}

TEST_F(DynAttributes, ClassAnnouncementsSkipClosedElements) {
  DeclareStandard();
  // A class dependency applies within each element of the class: a change of value marks word in
  // the same owner.
  ASSERT_TRUE(kq_DynClass_CreateDependency(cls_, 0x1, 0x2, NULL) != NULL);
  owners_[1].element->flags |= KQ_DYN_ELEMENT_CLOSED;
  kq_DynClass_AttributeChanged(cls_, 0);
  // Three owners are attached and one is closed, so two calls are due. The loop checks who was
  // called but not in which order.
  ASSERT_EQ(2u, change_calls.size());
  for (const Call& c : change_calls) {
    EXPECT_NE(&owners_[1], c.owner);
    EXPECT_EQ(1, c.index);
  }
  change_calls.clear();
  const float f = 1.0f;
  kq_DynElement_SetAttribute(&owners_[2], 0, &f);
  EXPECT_TRUE(change_calls.empty()) << "an untracked write does not propagate";
  // Tracking value for this one element is enough to turn its plain copy into a write that
  // propagates.
  owners_[2].element->tracked_mask = 0x1;
  kq_DynElement_SetAttribute(&owners_[2], 0, &f);
  ASSERT_EQ(1u, change_calls.size()) << "a class dependency marks the owner's own attribute";
  EXPECT_EQ(&owners_[2], change_calls[0].owner);
}

// ---- Replay ----------------------------------------------------------------

struct RingRecord {
  // Taken from the packet header, not from the record, and copied into each record so that a test
  // can check records without knowing how they were packed.
  uint32_t type_id;
  uint32_t key;
  // An owned copy of the bytes after the key, so a record can still be played after the ring has
  // changed.
  std::vector<uint8_t> data;
};

// The records of the ring in order; every packet holds records of
// record_size bytes after their key word.
std::vector<RingRecord> ReadRing(uint32_t record_size) {
  // A ring with nothing in it has no oldest packet and gives an empty list, which is what the
  // tests for unrecorded writes look for.
  kqARRingView v;
  AR_GetRing(&v);
  std::vector<RingRecord> out;
  if (!v.oldest) return out;
  // A packet has a four-byte header with the type id in byte 2 and the record count in byte 3.
  // With records of 4 bytes, a packet of two takes 4 + 2 * (4 + 4) = 20 bytes. The size comes from
  // the caller, so a wrong one would lose the packet boundaries. The walk runs straight from
  // oldest to write, so a test must not fill the ring until it wraps.
  for (const uint8_t* p = v.oldest; p < v.write;) {
    const uint32_t count = p[3];
    const uint8_t* r = p + 4;
    for (uint32_t i = 0; i < count; i++) {
      RingRecord rec;
      rec.type_id = p[2];
      memcpy(&rec.key, r, 4);
      rec.data.assign(r + 4, r + 4 + record_size);
      out.push_back(rec);
      r += 4 + record_size;
    }
    p = r;
  }
  return out;
}

// Uses the machine's own byte order, as the recorded copies do, so the comparison holds on any
// platform.
std::vector<uint8_t> Bytes(uint32_t value) {
  uint8_t b[4];
  memcpy(b, &value, 4);
  return std::vector<uint8_t>(b, b + 4);
}

// The packed form of a word: its value times 2.
int PackDouble(void*, void* record, const void* value, uint32_t, uint32_t) {
  // Doubling makes a packed record differ from the plain value, so a test can see whether the pack
  // function ran: 5 is recorded as 10.
  uint32_t v;
  memcpy(&v, value, 4);
  v *= 2;
  memcpy(record, &v, 4);
  return 0;
}
// Undoes PackDouble, so a record of 30 decodes to 15. The destination comes before the record in
// the arguments.
int UnpackHalf(void*, void* destination, const void* record, uint32_t, uint32_t) {
  uint32_t v;
  memcpy(&v, record, 4);
  v /= 2;
  memcpy(destination, &v, 4);
  return 0;
}
uint32_t SizeOfOwner(void*) { return 4; }
// The answer SizeFromTest gives, read anew at each call. A test sets it just before the write or
// playback it wants to try; it keeps its value from one test to the next.
uint32_t g_record_size = 0;
uint32_t SizeFromTest(void*) { return g_record_size; }

// The value may be NULL, when a reverse playback has no second record; v is then 0, and the stored
// pointer tells this case from a real zero. The decoded record is read without a check.
int OnPlayback(void* owner, int index, void* value, void* decoded) {
  uint32_t v = 0, d = 0;
  if (value) memcpy(&v, value, 4);
  memcpy(&d, decoded, 4);
  playback_calls.push_back({owner, index, v, d, value});
  return 0;
}

class DynReplay : public DynAttributes {
protected:
  void SetUp() override {
    // The base SetUp has to come first, since declaring needs the class and AR_SetUp needs the
    // recorder to be initialised.
    DynAttributes::SetUp();
    DeclareStandard();
    ASSERT_EQ(0, AR_SetUp(NULL, 4096, 4, 256));
    // The tests use three modes: 3, 1, 0 records, 3, 0, 1 plays back, and 3, 1, 1 is playback with
    // recording also switched on, in which nothing may be recorded.
    AR_SetMode(3, 1, 0, 0);
  }
  // A key holds the owner's table slot above an eight-bit attribute index: slot 5 and attribute 2
  // give 0x502. HashOwnerPointer also enters an owner that has no slot yet, so calling this can
  // change the table.
  uint32_t Key(Owner* o, int index) { return (HashOwnerPointer(o) << 8) | (uint32_t)index; }
};

TEST_F(DynReplay, AnAttributeGetsItsOwnKQDSessionType) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, NULL, NULL, 0));
  ASSERT_EQ(
      0, kq_DynClass_SetAttributeReplay(cls_, 2, 4, SizeOfOwner, PackDouble, NULL, NULL, NULL, 1));
  const kqAttributeReplay* plain = cls_->attributes[1]->replay;
  const kqAttributeReplay* packed = cls_->attributes[2]->replay;
  ASSERT_TRUE(plain && packed);
  // A plain record is copied straight from the attribute and needs no buffer in between.
  EXPECT_TRUE(plain->scratch == NULL);
  EXPECT_TRUE(packed->scratch != NULL) << "packing needs the scratch buffer";
  for (const kqAttributeReplay* r : {plain, packed}) {
    EXPECT_STREQ("KQD", r->session->name);
    EXPECT_EQ(4u, r->session->record_size);
    EXPECT_EQ(4u, r->session->flags);
    EXPECT_EQ(6u, r->session->playback_word);
    EXPECT_EQ(0u, r->session->callback_argument);
    EXPECT_TRUE(r->session->playback != NULL && r->session->reverse_playback != NULL);
  }
  // The name is shared, but each attribute has its own session type, and with it its own id in the
  // ring.
  EXPECT_NE(plain->session, packed->session);
  EXPECT_TRUE(plain->session->size_callback == NULL);
  ASSERT_TRUE(packed->session->size_callback != NULL);
  const uint32_t key = Key(&owners_[0], 2);
  // The recorder passes the key where a pointer is expected. The callback must find the owner
  // through its slot and then ask SizeOfOwner, which answers 4.
  EXPECT_EQ(4u, packed->session->size_callback((const void*)(uintptr_t)key, NULL));
  // Slot 20 is empty in the standard set, so there is no attribute to give a replay form to.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER,
            kq_DynClass_SetAttributeReplay(cls_, 20, 4, NULL, NULL, NULL, NULL, NULL, 0));
  // A record size the 4-byte value cannot fill, or that cannot fill it.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER,
            kq_DynClass_SetAttributeReplay(cls_, 0, 8, NULL, NULL, NULL, NULL, NULL, 0));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER,
            kq_DynClass_SetAttributeReplay(cls_, 0, 2, NULL, PackDouble, NULL, NULL, NULL, 0));
  // A refused call must leave the attribute without a replay form, not with half of one.
  EXPECT_TRUE(cls_->attributes[0]->replay == NULL);
}

TEST_F(DynReplay, RecordedElementsWriteEachChangeUnderItsKey) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 2, 4, NULL, PackDouble, NULL, NULL, NULL, 0));
  const uint32_t id1 = cls_->attributes[1]->replay->session->id;
  const uint32_t id2 = cls_->attributes[2]->replay->session->id;
  Owner& a = owners_[0];
  a.word = 3;
  a.other = 5;
  const uint32_t value = 40;
  // This write happens before StartRecording. It leaves no record, but its value 40 is what the
  // snapshot at the start of recording picks up.
  kq_DynElement_SetAttribute(&a, 1, &value);
  EXPECT_TRUE(ReadRing(4).empty()) << "not recorded yet";

  kq_DynElement_StartRecording(&a);
  // The second start must not write the snapshot again; otherwise four records would follow
  // instead of two.
  kq_DynElement_StartRecording(&a);
  std::vector<RingRecord> rec = ReadRing(4);
  ASSERT_EQ(2u, rec.size()) << "every replayed attribute once";
  EXPECT_EQ(id1, rec[0].type_id);
  EXPECT_EQ(Key(&a, 1), rec[0].key);
  EXPECT_EQ(Bytes(40), rec[0].data);
  EXPECT_EQ(id2, rec[1].type_id);
  EXPECT_EQ(Key(&a, 2), rec[1].key);
  EXPECT_EQ(Bytes(10), rec[1].data) << "through the pack function";

  const uint32_t next = 41;
  kq_DynElement_SetAttribute(&a, 1, &next);
  const uint32_t other = 7;
  // The other attribute is untracked, yet its write is recorded: recording depends on the replay
  // form, not on tracking.
  kq_DynElement_SetAttribute(&a, 2, &other);
  kq_DynElement_SetAttribute(&a, 0, &other);  // no replay form
  kq_DynElement_RecordForReplay(&a);
  rec = ReadRing(4);
  // Two records from the start, two from the single writes and two from RecordForReplay, which
  // writes the current value of each replayed attribute again.
  ASSERT_EQ(6u, rec.size());
  EXPECT_EQ(Bytes(41), rec[2].data);
  EXPECT_EQ(Bytes(14), rec[3].data);
  EXPECT_EQ(Bytes(41), rec[4].data);
  EXPECT_EQ(Bytes(14), rec[5].data);

  // Refused writes, playback and a stopped element record nothing.
  kqControllerRecord* lock = kq_DynElement_AddController(&a, 0x2);
  EXPECT_EQ(KQ_ERROR_DYN_ATTRIBUTE_WRITE, kq_DynElement_SetAttribute(&a, 1, &value));
  // The lock is released before the next steps, so that the writes below go through and their
  // missing records are due to the mode and to the stop, not to a refusal.
  kq_DynElement_RemoveController(&a, lock, 0);
  AR_SetMode(3, 1, 1, 0);
  kq_DynElement_SetAttribute(&a, 1, &value);
  kq_DynElement_RecordForReplay(&a);
  AR_SetMode(3, 1, 0, 0);
  kq_DynElement_StopRecording(&a);
  kq_DynElement_SetAttribute(&a, 1, &value);
  kq_DynElement_RecordForReplay(&a);
  EXPECT_EQ(6u, ReadRing(4).size());
}

TEST_F(DynReplay, AnOwnerTheFullTableCannotNameIsNotRecorded) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, NULL, NULL, 0));
  // Fills each slot with a distinct made-up address, so the owner is neither found in the table
  // nor given a free slot. TearDown clears the table afterwards.
  for (uint32_t i = 0; i < KQ_DYN_OWNER_TABLE_SIZE; i++)
    kqgOwner_table[i] = (void*)(uintptr_t)(0x100000 + 4 * i);
  kq_DynElement_StartRecording(&owners_[0]);
  const uint32_t value = 2;
  EXPECT_EQ(0, kq_DynElement_SetAttribute(&owners_[0], 1, &value));
  EXPECT_EQ(2u, owners_[0].word) << "the write itself goes on";
  EXPECT_TRUE(ReadRing(4).empty());
}

TEST_F(DynReplay, PlayingARecordSetsTheAttributeAndRecordsNothing) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, OnPlayback, OnPlayback,
                                              KQ_DYN_REPLAY_CALLS_PLAYBACK));
  const kqARSessionType* session = cls_->attributes[1]->replay->session;
  Owner& a = owners_[0];
  kq_DynElement_StartRecording(&a);
  const uint32_t value = 21;
  kq_DynElement_SetAttribute(&a, 1, &value);
  std::vector<RingRecord> rec = ReadRing(4);
  // One record from the start of recording and one from the write; the second holds 21 and is the
  // one played below.
  ASSERT_EQ(2u, rec.size());
  const size_t recorded = rec.size();

  a.word = 0;
  change_calls.clear();
  AR_SetMode(3, 0, 1, 0);
  // Forward playback takes the record second and the key, cast to a pointer, fourth.
  session->playback(0, rec[1].data.data(), 0, (void*)(uintptr_t)rec[1].key, 1);
  EXPECT_EQ(21u, a.word);
  ASSERT_EQ(1u, playback_calls.size());
  EXPECT_EQ(&a.word, playback_calls[0].pointer) << "the attribute's address, then the record";
  EXPECT_EQ(21u, playback_calls[0].b);
  EXPECT_EQ(1u, change_calls.size()) << "set through the tracked write";
  EXPECT_EQ(0x2u, a.element->changed_mask);

  // Kind 1 takes its record, second record and key one word later.
  a.word = 0;
  // Here the record's address travels as a 32-bit number, which relies on 32-bit pointers. The
  // NULL after it is the second record, and the key comes last as an int.
  session->reverse_playback(0, NULL, (uint32_t)(uintptr_t)rec[1].data.data(), NULL,
                            (int)rec[1].key);
  EXPECT_EQ(21u, a.word);
  EXPECT_EQ(2u, playback_calls.size());

  // Keys that name no owner, or no attribute, play nothing.
  a.word = 0;
  // In order: the next slot, which no owner has taken; slot number 8192; attribute 0, which is
  // declared but has no replay form; and index 40, past the 32 attribute slots.
  const uint32_t bad_keys[] = {Key(&a, 1) + (1u << 8), (8192u << 8) | 1, Key(&a, 0), Key(&a, 40)};
  for (uint32_t key : bad_keys)
    session->playback(0, rec[1].data.data(), 0, (void*)(uintptr_t)key, 1);
  // A good key with no record must be ignored as well.
  session->playback(0, NULL, 0, (void*)(uintptr_t)rec[1].key, 1);
  EXPECT_EQ(0u, a.word);
  EXPECT_EQ(2u, playback_calls.size());
  AR_SetMode(3, 1, 0, 0);
  EXPECT_EQ(recorded, ReadRing(4).size()) << "nothing recorded during playback";
}

TEST_F(DynReplay, PlaybackWithAnUnpackFunctionDecodesThroughTheScratchBuffer) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, PackDouble, UnpackHalf, OnPlayback,
                                              OnPlayback, KQ_DYN_REPLAY_CALLS_PLAYBACK));
  // OnPlayback is passed here too, but without the flag, so the last part of the test can show
  // that it is the flag that decides.
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 2, 4, NULL, PackDouble, UnpackHalf, OnPlayback,
                                              NULL, 0));
  const kqARSessionType* session = cls_->attributes[1]->replay->session;
  Owner& a = owners_[0];
  // Called for its effect: it enters the owner in the table, which StartRecording does in the
  // other tests.
  HashOwnerPointer(&a);
  AR_SetMode(3, 0, 1, 0);
  const uint32_t first = 30, second = 50;
  a.word = 1;
  // The record 30 decodes to 15. The callback runs before the write and so still sees the old 1 in
  // the attribute.
  session->playback(0, (void*)&first, 0, (void*)(uintptr_t)Key(&a, 1), 1);
  ASSERT_EQ(1u, playback_calls.size());
  EXPECT_EQ(&a.word, playback_calls[0].pointer);
  EXPECT_EQ(1u, playback_calls[0].a) << "the attribute before the write";
  EXPECT_EQ(15u, playback_calls[0].b) << "the decoded record";
  EXPECT_EQ(15u, a.word);

  // Both records are decoded before the callback runs, 50 to 25 and 30 to 15, so the two results
  // need separate room in the scratch buffer. The attribute takes the first record's value.
  session->reverse_playback(0, NULL, (uint32_t)(uintptr_t)&first, (void*)&second, (int)Key(&a, 1));
  ASSERT_EQ(2u, playback_calls.size());
  EXPECT_EQ(25u, playback_calls[1].a) << "the second record's half";
  EXPECT_EQ(15u, playback_calls[1].b) << "the first record's half";
  EXPECT_EQ(15u, a.word);
  session->reverse_playback(0, NULL, (uint32_t)(uintptr_t)&second, NULL, (int)Key(&a, 1));
  ASSERT_EQ(3u, playback_calls.size());
  EXPECT_TRUE(playback_calls[2].pointer == NULL) << "kind 1 without a second record";
  EXPECT_EQ(25u, a.word);

  // Without the playback flag the record is unpacked straight into the
  // attribute and the attribute is marked changed.
  a.element->tracked_mask = 0x4;
  cls_->attributes[2]->replay->session->playback(0, (void*)&second, 0, (void*)(uintptr_t)Key(&a, 2),
                                                 1);
  EXPECT_EQ(25u, a.other);
  EXPECT_EQ(3u, playback_calls.size());
  // The direct unpack bypasses the setter, so the mark has to be made separately. The tracked mask
  // set above is needed for it, since other has no change callback.
  EXPECT_TRUE(a.element->changes[2] != NULL);
}

// A size callback's answer is held to what the record is read from and what
// playback reads: the 12-byte velocity is recorded only into a record of 12
// bytes, and a record shorter than 12 bytes plays nothing.
TEST_F(DynReplay, ASizeCallbackIsBoundByTheAttributeAndTheRecord) {
  struct Case {
    uint32_t size;
    bool recorded;
    bool played;
  };
  // A size of 16 would read past the 12-byte attribute when recording, yet holds enough for
  // playback. The 11 passes because it is rounded up to 12. The largest value would wrap to 0 when
  // rounded in 32 bits, so it has to be refused before that.
  const Case cases[] = {{12, true, true},  {16, false, true}, {8, false, false},
                        {0, false, false}, {11, true, true},  {0xFFFFFFFFu, false, false}};
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 3, 0, SizeFromTest, NULL, NULL, NULL, NULL, 0));
  const kqARSessionType* session = cls_->attributes[3]->replay->session;
  Owner& a = owners_[0];
  // Whatever the start itself writes doesn't count, because the loop resets the ring before each
  // case.
  kq_DynElement_StartRecording(&a);
  for (const Case& c : cases) {
    g_record_size = c.size;
    ASSERT_EQ(0, kq_AR_Reset());
    AR_SetMode(3, 1, 0, 0);
    const kqV3 velocity = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(0, kq_DynElement_SetAttribute(&a, 3, &velocity)) << c.size;
    EXPECT_EQ(2.0f, bodies_[0].velocity.v[1]) << "the write goes on: " << c.size;
    EXPECT_EQ(c.recorded ? 1u : 0u, ReadRing(12).size()) << c.size;

    // A record of the size the recorder keeps (rounded up to 4), played back.
    bodies_[0].velocity = kqV3{0.0f, 0.0f, 0.0f};
    // The buffer is exactly as long as the rounded size: 11 gives (11 + 3) & ~3 = 12 bytes. For
    // the huge size it stays empty. Each byte is 0x3F, so a played first float reads back as
    // 0x3F3F3F3F, and an unplayed one stays 0.
    std::vector<uint8_t> record(c.size <= 64 ? (c.size + 3) & ~3u : 0, 0x3F);
    AR_SetMode(3, 0, 1, 0);
    session->playback(0, record.data(), 0, (void*)(uintptr_t)Key(&a, 3), 1);
    uint32_t x;
    memcpy(&x, &bodies_[0].velocity.v[0], sizeof x);
    EXPECT_EQ(c.played ? 0x3F3F3F3Fu : 0u, x) << c.size;
  }
}

// With a pack function the record is read from the scratch buffer (twice the
// attribute): a size past it is refused.
TEST_F(DynReplay, APackedRecordStaysInTheScratchBuffer) {
  ASSERT_EQ(
      0, kq_DynClass_SetAttributeReplay(cls_, 1, 0, SizeFromTest, PackDouble, NULL, NULL, NULL, 0));
  Owner& a = owners_[0];
  kq_DynElement_StartRecording(&a);
  // The attribute has 4 bytes and the scratch buffer 8, so 4 and 8 are recorded while 12 and 64
  // are refused. These sizes are multiples of 4, so ReadRing can use them without rounding.
  for (uint32_t size : {4u, 8u, 12u, 64u}) {
    g_record_size = size;
    ASSERT_EQ(0, kq_AR_Reset());
    AR_SetMode(3, 1, 0, 0);
    const uint32_t value = 5;
    kq_DynElement_SetAttribute(&a, 1, &value);
    EXPECT_EQ(size <= 8 ? 1u : 0u, ReadRing(size).size()) << size;
  }
}

// A detached owner's slot names no owner: its records play nothing, also
// once the owner is freed, until the same owner is attached and recorded again.
TEST_F(DynReplay, RecordsOfADetachedOrFreedOwnerPlayNothing) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, NULL, NULL, 0));
  const kqARSessionType* session = cls_->attributes[1]->replay->session;
  // On the heap, so that its memory is really gone when the old key is played.
  Owner* freed = new Owner();
  freed->body = &bodies_[0];
  ASSERT_EQ(0, kq_DynElement_Attach(freed, cls_));
  kq_DynElement_StartRecording(freed);
  Owner& kept = owners_[1];
  kq_DynElement_StartRecording(&kept);
  const uint32_t value = 9;
  kq_DynElement_SetAttribute(freed, 1, &value);
  kq_DynElement_SetAttribute(&kept, 1, &value);
  const std::vector<RingRecord> rec = ReadRing(4);
  // The order is the start of freed, the start of kept, the write to freed and the write to kept;
  // hence the keys are taken from records 2 and 3.
  ASSERT_EQ(4u, rec.size());
  const uint32_t freed_key = rec[2].key, kept_key = rec[3].key;
  ASSERT_EQ(Key(&kept, 1), kept_key);
  // The detach must come before the delete: it makes the slot stop naming the owner, so playback
  // no longer leads to the released memory.
  kq_DynElement_Detach(freed);
  delete freed;
  kq_DynElement_Detach(&kept);

  AR_SetMode(3, 0, 1, 0);
  const uint32_t played = 77;
  kept.word = 0;
  // Both playback directions are tried for each key, since each of them looks up the owner.
  for (uint32_t key : {freed_key, kept_key}) {
    session->playback(0, (void*)&played, 0, (void*)(uintptr_t)key, 1);
    session->reverse_playback(0, NULL, (uint32_t)(uintptr_t)&played, NULL, (int)key);
  }
  EXPECT_EQ(0u, kept.word);

  // Attached and recorded again, the owner has its slot back.
  ASSERT_EQ(0, kq_DynElement_Attach(&kept, cls_));
  AR_SetMode(3, 1, 0, 0);
  kq_DynElement_StartRecording(&kept);
  // The owner gets the same key as before, so records made before the detach can be played on it
  // again.
  EXPECT_EQ(kept_key, ReadRing(4).back().key);
  AR_SetMode(3, 0, 1, 0);
  session->playback(0, (void*)&played, 0, (void*)(uintptr_t)kept_key, 1);
  EXPECT_EQ(77u, kept.word);
}

// The controller's "KQD" session types stay in the recorder after its
// shutdown; their entries then play and size nothing.
TEST_F(DynReplay, ControllerShutdownDisarmsItsSessionTypes) {
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 1, 4, NULL, NULL, NULL, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynClass_SetAttributeReplay(cls_, 3, 0, SizeFromTest, NULL, NULL, NULL, NULL, 0));
  // The session pointers are fetched now, because they are reached through the class, while the
  // session types themselves stay with the recorder.
  const kqARSessionType* fixed = cls_->attributes[1]->replay->session;
  const kqARSessionType* sized = cls_->attributes[3]->replay->session;
  g_record_size = 12;
  Owner& a = owners_[0];
  kq_DynElement_StartRecording(&a);
  // The keys are also made before the shutdown, while the owner's slot is in place.
  const void* key1 = (void*)(uintptr_t)Key(&a, 1);
  const void* key3 = (void*)(uintptr_t)Key(&a, 3);
  // Shows that the callback does answer 12 while the controller is up, so the 0 after the shutdown
  // comes from the disarming.
  EXPECT_EQ(12u, sized->size_callback(key3, NULL));

  // The owners outlive the controller, their first words still naming the
  // elements that went with its pools.
  ASSERT_EQ(0, kq_DynController_Shutdown());
  AR_SetMode(3, 0, 1, 0);
  // Three words, enough for the 12-byte velocity as well as for the single word.
  const uint32_t played[3] = {5, 6, 7};
  a.word = 0;
  fixed->playback(0, (void*)played, 0, (void*)key1, 1);
  fixed->reverse_playback(0, NULL, (uint32_t)(uintptr_t)played, NULL, (int)(uintptr_t)key1);
  sized->playback(0, (void*)played, 0, (void*)key3, 1);
  EXPECT_EQ(0u, sized->size_callback(key3, NULL));
  EXPECT_EQ(0u, a.word);
  EXPECT_EQ(0.0f, bodies_[0].velocity.v[0]);
  // The elements went with the pools, so TearDown must not detach them; a NULL element makes it
  // skip the owner.
  for (Owner& o : owners_) o.element = NULL;
  // Starts the controller again so that the shutdown in TearDown has one to end.
  ASSERT_EQ(0, kq_DynController_Init());
}

}  // namespace

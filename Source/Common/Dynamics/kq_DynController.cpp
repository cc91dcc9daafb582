// The dynamics controller: pools, classes, elements and the owner table
// (see kq_DynController.h).
#include "kq_DynController.h"

#include <stddef.h>
#include <stdint.h>

#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynControllerLocal.h"
#include "kq_DynObjects.h"
#include "kq_Memory.h"

// Owns the start-up, life and shutdown of the dynamics layer. Start-up makes the pools first and
// then the classes, because the flush points come from one of those pools; shutdown runs the other
// way, and also cleans up after a start-up that failed halfway. In between, attaching puts an
// element into the first word of an owner, and the element lookups here go through that word.
// Detaching empties the word, gives the element's records back to their pools and marks the
// owner's slot as forgotten. The slot table is separate from the elements: it turns an owner's
// address into a small number that stays the same, and back again.
kqDynControllerPools kqgDyn_pools;
kqDependency* kqgDyn_dependencies = NULL;

kqDynClass* kqgDyn_object_class = NULL;
kqDynClass* kqgDyn_model_class = NULL;
kqDynClass* kqgDyn_material_class = NULL;
kqDynClass* kqgDyn_shape_class = NULL;
kqElementClass* kqgDyn_element_classes = NULL;
kqDynClass* kqgDyn_classes = NULL;
kqFlushPoint* kqgDyn_flush_points = NULL;
void* kqgOwner_table[KQ_DYN_OWNER_TABLE_SIZE];

// Slots whose owner was detached: the slot keeps the address, so that probes
// pass it and the owner gets it back, but names no owner until then.
static uint8_t forgotten_slots[KQ_DYN_OWNER_TABLE_SIZE];

namespace {

const char kErrorTitle[] = "Dynamics Error";

struct PoolDef {
  uint32_t kqDynControllerPools::*handle;
  uint32_t element_size;
  uint32_t per_block;
  uint32_t blocks;
  const char* name;
};

// One table drives both creation and destruction, so a pool added here gets both. The possessions
// pool hands out controller records; the list that kq_DynElement_GetPossessions answers holds
// trigger links, a different type.
const PoolDef kPools[] = {
    {&kqDynControllerPools::elements, sizeof(kqDynElement), 32, 20, "[Dyn] Dynamic element pool"},
    {&kqDynControllerPools::changes, sizeof(kqChangedAttribute), 16, 12,
     "[Dyn] Changed attributes pool"},
    {&kqDynControllerPools::dependencies, sizeof(kqDependency), 16, 1, "[Dyn] Dependencies pool"},
    {&kqDynControllerPools::dependency_links, sizeof(kqDependencyLink), 16, 2,
     "[Dyn] Dependency links pool"},
    {&kqDynControllerPools::flush_points, sizeof(kqFlushPoint), 16, 1, "[Dyn] Flush points pool"},
    {&kqDynControllerPools::flush_events, sizeof(kqFlushEvent), 16, 1, "[Dyn] Flush events pool"},
    {&kqDynControllerPools::possessions, sizeof(kqControllerRecord), 32, 8,
     "[Dyn] Possessions pool"},
};
const int kPoolCount = static_cast<int>(sizeof kPools / sizeof kPools[0]);

// Two pools of dynamics data that a loader would keep for reading; nothing
// in the engine creates them, so their handles stay 0.
struct DataBlockNode {
  uint32_t unused;
  void* block;
  DataBlockNode* next;
};
uint32_t data_block_pool = 0;
DataBlockNode* data_block_list[2];  // the list head and the word after it
uint32_t data_pool = 0;

kqDynElement** OwnerWord(const void* owner) {
  return static_cast<kqDynElement**>(const_cast<void*>(owner));
}

// Reads the first word of whatever it is given, so an owner's memory must start with that word,
// NULL until an element is attached.
kqDynElement* ElementOf(const void* owner) { return owner ? *OwnerWord(owner) : NULL; }

// ---- Start-up -------------------------------------------------------------------

int CreateControllerPools(void) {
  for (int i = 0; i < kPoolCount; i++) {
    const PoolDef& def = kPools[i];
    kqgDyn_pools.*def.handle =
        MemCreatePool(def.element_size, def.per_block, def.blocks, def.name, 0);
    // Stops at the first failure and leaves the later handles at 0; kq_DynController_Init then
    // calls the shutdown, which skips those.
    if (kqgDyn_pools.*def.handle == 0) return KQ_ERROR_NO_MEMORY;
  }
  return 0;
}

void DestroyControllerPools(void) {
  for (int i = 0; i < kPoolCount; i++) {
    uint32_t& handle = kqgDyn_pools.*kPools[i].handle;
    if (handle != 0) MemDestroyPool(handle);
    // Clearing the handle makes a second shutdown harmless for this pool and lets a later start-up
    // begin from 0.
    handle = 0;
  }
}

kqDynClass* CreateDynamicsClass(kqElementClass* element_class) {
  kqDynClass* c = static_cast<kqDynClass*>(MemAlloc(sizeof(kqDynClass), KQ_MEM_ZERO));
  if (!c) return NULL;
  c->element_class = element_class;
  // A new class is its own attribute owner, with an empty attribute range: -1 to -1 makes loops
  // that test for i >= 0 stop at once.
  c->attribute_owner = c;
  c->first_attribute = -1;
  c->last_attribute = -1;
  LinkAtHead(&kqgDyn_classes, c);
  return c;
}

// The element classes of lumps, models, materials and shapes, a dynamics
// class on each, the dynamic objects' attributes and the flush points.
int CreateDynamicsClasses(void) {
  enum { KINDS = 4 };
  kqElementClass* element_classes[KINDS];
  for (int i = 0; i < KINDS; i++) {
    element_classes[i] =
        static_cast<kqElementClass*>(MemAlloc(sizeof(kqElementClass), KQ_MEM_ZERO));
    if (!element_classes[i]) return KQ_ERROR_NO_MEMORY;
    // Linked before the next allocation, so that if a later one fails the shutdown finds this
    // block on the list and frees it.
    LinkAtHead(&kqgDyn_element_classes, element_classes[i]);
  }
  // The order pairs each global with the element class of the same index. As each class is linked
  // at the head, the shape class ends up first in kqgDyn_classes and the object class last.
  kqDynClass** const classes[KINDS] = {&kqgDyn_object_class, &kqgDyn_model_class,
                                       &kqgDyn_material_class, &kqgDyn_shape_class};
  for (int i = 0; i < KINDS; i++) {
    *classes[i] = CreateDynamicsClass(element_classes[i]);
    if (!*classes[i]) return KQ_ERROR_NO_MEMORY;
  }
  const int code = DeclareDynObjectAttributes(kqgDyn_object_class);
  if (code != 0) return code;
  for (int i = 0; i < KQ_DYN_FLUSH_POINTS; i++) {
    kqFlushPoint* point =
        static_cast<kqFlushPoint*>(MemPoolAllocArg(kqgDyn_pools.flush_points, KQ_MEM_ZERO, NULL));
    if (!point) return KQ_ERROR_NO_MEMORY;
    LinkAtHead(&kqgDyn_flush_points, point);
  }
  return 0;
}

// ---- Shutdown -------------------------------------------------------------------

void FreeFlushEvent(kqFlushEvent* event) {
  // Unlinking also moves the list head on when the event is first, which is what ends the loop
  // that empties a flush point.
  Unlink(event);
  MemPoolFree(kqgDyn_pools.flush_events, event);
}

// Frees the dependency named by each link of the list until it is empty. A
// link that is not one of its deciding dependency's own links is unlinked
// and freed by itself, so the walk always ends.
void FreeLinkedDependencies(kqDependencyLink** list) {
  // The head is read again on each round instead of keeping a next pointer, since freeing a
  // dependency can take more than one link away.
  while (*list) {
    kqDependencyLink* link = *list;
    kqDependency* d = link->deciding;
    if (d && (d->links[0] == link || d->links[1] == link)) {
      kq_Dependency_Free(d);
    } else {
      Unlink(link);
      MemPoolFree(kqgDyn_pools.dependency_links, link);
    }
  }
}

void FreeDynamicsClass(kqDynClass* c) {
  if (!c) return;
  // Subclasses go first, while this class still exists: each reads its parent's declared mask, and
  // may clear descriptors in the table of its attribute owner. The next pointer is saved because
  // the call frees sub.
  for (kqDynClass* sub = c->first_subclass; sub;) {
    kqDynClass* next = sub->next;
    FreeDynamicsClass(sub);
    sub = next;
  }
  while (kqgDyn_dependencies) kq_Dependency_Free(kqgDyn_dependencies);
  FreeLinkedDependencies(&c->dependency_links);
  FreeLinkedDependencies(&c->propagation_links);

  while (c->subscribers) {
    kqSubscriber* s = c->subscribers;
    // A subscriber is a child block of the class it names, so it must leave that class's list and
    // be freed against that class, even when it was found through c.
    kqDynClass* named = s->dynamics_class ? s->dynamics_class : c;
    kqSubscriber** at = &named->subscribers;
    while (*at && *at != s) at = &(*at)->next;
    if (*at) *at = s->next;
    if (c->subscribers == s) c->subscribers = s->next;  // listed here but naming another class
    MemFreeChild(s, named);
  }

  if (c->parent) {
    kqDynClass* owner = c->attribute_owner ? c->attribute_owner : c;
    // Declared masks include the ancestors' bits, so removing the parent's leaves what this class
    // added. With 0x0F here and 0x03 in the parent, own is 0x0C, and only descriptors 2 and 3 are
    // freed; 0 and 1 belong higher up.
    const uint32_t own = c->declared_mask & ~c->parent->declared_mask;
    for (int i = c->first_attribute; i >= 0 && i <= c->last_attribute; i++) {
      if (!(own & AttributeBit(i))) continue;
      kqControlledAttribute* d = owner->attributes[i];
      if (!d) continue;
      // The replay record is disarmed before its memory goes, and before the descriptor that is
      // its parent block.
      if (d->replay && c->attributes[i]) {
        DisarmAttributeReplay(d->replay);
        MemFreeChild(d->replay, d);
      }
      MemFreeChild(d, owner);
      owner->attributes[i] = NULL;
      c->attributes[i] = NULL;
    }
  }

  for (kqFlushPoint* point = kqgDyn_flush_points; point; point = point->next) {
    for (kqFlushEvent* event = point->events; event;) {
      kqFlushEvent* next = event->next;
      if (!event->element && event->dynamics_class == c) FreeFlushEvent(event);
      event = next;
    }
  }
  Unlink(c);
  MemFree(c);
}

void DisarmClassReplays(kqDynClass* c) {
  // Subclasses share the descriptors in their owner's table, so going through the owner alone
  // reaches each of them once.
  if (c->attribute_owner && c->attribute_owner != c) return;  // the owning class does it
  for (kqControlledAttribute* d : c->attributes)
    if (d && d->replay) DisarmAttributeReplay(d->replay);
}

void FreeDynamicsClasses(void) {
  // Flush points go back to their pool here, so this must run before DestroyControllerPools.
  while (kqgDyn_flush_points) {
    kqFlushPoint* point = kqgDyn_flush_points;
    while (point->events) FreeFlushEvent(point->events);
    Unlink(point);
    MemPoolFree(kqgDyn_pools.flush_points, point);
  }
  // Records of the classes' session types outlive the classes in the
  // recorder: their entries must no longer reach elements or descriptors.
  for (kqDynClass* c = kqgDyn_classes; c; c = c->next) DisarmClassReplays(c);
  while (kqgDyn_classes) FreeDynamicsClass(kqgDyn_classes);
  kqgDyn_object_class = kqgDyn_model_class = kqgDyn_material_class = kqgDyn_shape_class = NULL;
  // Element classes go last, because the dynamics classes hold pointers to them.
  while (kqgDyn_element_classes) {
    kqElementClass* element_class = kqgDyn_element_classes;
    Unlink(element_class);
    MemFree(element_class);
  }
}

}  // namespace

// ---- Controller -------------------------------------------------------------------

int kq_DynController_Init(void) {
  int code = CreateControllerPools();
  if (code == 0) code = CreateDynamicsClasses();
  // Shutdown copes with any partial state: the lists may be empty and the pool handles 0.
  if (code != 0) kq_DynController_Shutdown();
  return code;
}

int kq_DynController_Shutdown(void) {
  FreeDynamicsClasses();
  DestroyControllerPools();
  return 0;
}

void kq_DynController_DestroyReadPools(void) {
  ReleaseDataBlockPool();
  ReleaseDataPool();
}

void ReleaseDataBlockPool(void) {
  if (data_block_pool == 0) return;
  // The blocks are freed one by one, since they come from the general heap and destroying the node
  // pool would not release them. The next pointer is read before the node is returned.
  for (DataBlockNode* node = data_block_list[0]; node;) {
    DataBlockNode* next = node->next;
    MemFree(node->block);
    MemPoolFree(data_block_pool, node);
    node = next;
  }
  data_block_list[0] = data_block_list[1] = NULL;
  MemDestroyPool(data_block_pool);
  data_block_pool = 0;
}

void ReleaseDataPool(void) {
  if (data_pool == 0) return;
  MemDestroyPool(data_pool);
  data_pool = 0;
}

// ---- Elements ---------------------------------------------------------------------

int kq_DynElement_Attach(void* owner, kqDynClass* dynamics_class) {
  if (!owner || !dynamics_class) return KQ_ERROR_INVALID_PARAMETER;
  if (ElementOf(owner)) return KQ_ERROR_DYN_HAS_ELEMENT;
  // The zeroing matters: detaching treats each non-NULL entry of changes as a record to free, and
  // the masks and list heads must start empty.
  kqDynElement* element =
      static_cast<kqDynElement*>(MemPoolAllocArg(kqgDyn_pools.elements, KQ_MEM_ZERO, NULL));
  if (!element) return KQ_ERROR_DYN_NO_ELEMENT_MEMORY;
  *OwnerWord(owner) = element;
  element->owner = owner;
  element->dynamics_class = dynamics_class;
  LinkAtHead(&dynamics_class->elements, element);
  // The owner's word is already set and the element linked, so a hook can look the element up.
  // Hooks run from the class itself up to its root, and an element class shared by several levels
  // is called once for each level.
  for (kqDynClass* c = dynamics_class; c; c = c->parent) {
    if (c->element_class && c->element_class->attach)
      c->element_class->attach(owner, dynamics_class);
    if (c->attach) c->attach(owner);
  }
  return 0;
}

int kq_DynElement_AttachWith(void* owner, kqDynClass* dynamics_class, uint32_t) {
  return kq_DynElement_Attach(owner, dynamics_class);
}

void kq_DynElement_Detach(void* owner) {
  kqDynElement* element = ElementOf(owner);
  KQ_CHECK(element != NULL, kErrorTitle, "Detaching an owner without a dynamics element.");
  if (!element) return;
  element->changed_mask = 0;
  element->request_mask = 0;
  // Bindings are removed while the owner's word still leads to the element, because the possession
  // list is reached through it.
  kq_Bindings_RemoveAllOfObject(owner);
  *OwnerWord(owner) = NULL;
  // By now the word is NULL, so a detach hook that looks up the owner's element finds none. The
  // element's memory is still valid, which the walk over the classes relies on.
  for (kqDynClass* c = element->dynamics_class; c; c = c->parent) {
    if (c->detach) c->detach(owner);
    if (c->element_class && c->element_class->detach) c->element_class->detach(owner, c);
  }
  FreeLinkedDependencies(&element->dependency_links);
  FreeLinkedDependencies(&element->propagation_links);
  ForgetOwnerSlot(owner);
  Unlink(element);
  // Change records come from a pool of their own and would stay allocated if only the element were
  // returned.
  for (int i = 0; i < KQ_DYN_ATTRIBUTE_SLOTS; i++) {
    if (element->changes[i]) MemPoolFree(kqgDyn_pools.changes, element->changes[i]);
  }
  MemPoolFree(kqgDyn_pools.elements, element);
}

int kq_DynElement_Release(void* owner) {
  kq_DynElement_Detach(owner);
  return 0;
}

int kq_DynElement_GetState(const void* owner) {
  const kqDynElement* element = ElementOf(owner);
  if (!element) return 0;
  return (element->flags & KQ_DYN_ELEMENT_CLOSED) ? 2 : 1;
}

kqDynClass* kq_DynElement_GetClass(const void* owner) {
  // The closed flag is not tested here: a closed element still answers its class, and only
  // kq_DynElement_GetState tells the two apart.
  const kqDynElement* element = ElementOf(owner);
  return element ? element->dynamics_class : NULL;
}

kqElementClass* kq_DynElement_GetElementClass(const void* owner) {
  const kqDynClass* c = kq_DynElement_GetClass(owner);
  return c ? c->element_class : NULL;
}

kqTriggerLink** kq_DynElement_GetPossessions(const void* owner) {
  kqDynElement* element = ElementOf(owner);
  return element ? &element->possessions : NULL;
}

kqControllerRecord* kq_DynElement_AddController(void* owner, uint32_t mask) {
  kqDynElement* element = ElementOf(owner);
  if (!element) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  kqControllerRecord* record = static_cast<kqControllerRecord*>(
      MemPoolAllocArg(kqgDyn_pools.possessions, KQ_MEM_ZERO, NULL));
  if (!record) return NULL;
  record->locked_mask = mask;
  LinkAtHead(&element->controllers, record);
  // Keeps the element's mask equal to the union of its records: locks 0x3 and 0x6 give 0x7.
  element->locked_mask |= mask;
  return record;
}

// The mask keeps the shift within 0 to 31, where it is defined. Index 32 therefore wraps to bit 0,
// so callers must keep to the 32 attribute slots.
uint32_t AttributeBit(int index) { return 1u << (index & 31); }

void SetClassMaskBits(kqDynClass* dynamics_class, uint32_t mask) {
  dynamics_class->declared_mask |= mask;
  // Descends the whole subclass tree, which keeps the rule that a class's declared mask contains
  // its ancestors' bits; freeing a class depends on it.
  for (kqDynClass* sub = dynamics_class->first_subclass; sub; sub = sub->next)
    SetClassMaskBits(sub, mask);
}

static uint32_t HomeSlot(const void* owner) {
  // Drops the two low bits, which are 0 for word-aligned owners, and keeps 13 bits. Address
  // 0x12340 gives 0x48D0, then slot 0x8D0 (2256). Addresses 0x8000 bytes apart share a home slot
  // and are separated by probing.
  return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)) >> 2) & 0x1FFF;
}

// Linear probing from the slot of the address. No slot is ever freed (a
// forgotten one keeps its owner's address), so the probe gives up after one
// lap of a full table instead of circling for ever.
uint32_t HashOwnerPointer(const void* owner) {
  uint32_t slot = HomeSlot(owner);
  for (int probes = 0; probes < KQ_DYN_OWNER_TABLE_SIZE; probes++) {
    const void* held = kqgOwner_table[slot];
    // Owners are compared by address alone, so an object made later at the same address gets the
    // same slot, and the slot names an owner again.
    if (!held || held == owner) {
      kqgOwner_table[slot] = const_cast<void*>(owner);
      forgotten_slots[slot] = 0;
      return slot;
    }
    slot = (slot + 1) & 0x1FFF;
  }
  return KQ_DYN_NO_OWNER_SLOT;
}

void ForgetOwnerSlot(const void* owner) {
  if (!owner) return;
  uint32_t slot = HomeSlot(owner);
  // An empty slot ends the search: slots are never emptied, so an owner that had one would have
  // been met before it.
  for (int probes = 0; probes < KQ_DYN_OWNER_TABLE_SIZE && kqgOwner_table[slot]; probes++) {
    if (kqgOwner_table[slot] == owner) {
      // The address stays in place. If owners A and B both start at slot 5 and B sits in 6,
      // emptying 5 would make the next request for B stop there and give it a second slot.
      forgotten_slots[slot] = 1;
      return;
    }
    slot = (slot + 1) & 0x1FFF;
  }
}

void* OwnerInSlot(uint32_t slot) {
  // The range test also turns KQ_DYN_NO_OWNER_SLOT into NULL, so the answer of a full table can be
  // passed straight in.
  if (slot >= KQ_DYN_OWNER_TABLE_SIZE || forgotten_slots[slot]) return NULL;
  return kqgOwner_table[slot];
}

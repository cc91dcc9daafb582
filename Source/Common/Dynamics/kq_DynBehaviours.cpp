// Behaviour and trigger bindings (see kq_DynBehaviours.h).
#include "kq_DynBehaviours.h"

#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynBehaviourTypes.h"
#include "kq_DynController.h"
#include "kq_Memory.h"

namespace {

enum { POOL_BINDINGS, POOL_TRIGGER_LINKS, POOL_BEHAVIOUR_LINKS, POOL_COUNT };

struct PoolDef {
  const char* name;
  uint32_t element_size;
  uint32_t per_block;
  uint32_t blocks;
};

// The behaviour-link pool is kept for hosts; no record of the engine uses it.
const PoolDef kPools[POOL_COUNT] = {
    {"[Dyn] Behaviour bindings pool", sizeof(kqBehaviourBinding), 16, 4},
    {"[Dyn] Trigger link pool", sizeof(kqTriggerLink), 16, 3},
    {"[Dyn] Behaviour link pool", sizeof(kqTriggerLink), 16, 2},
};

uint32_t pools[POOL_COUNT];

// ---- Walks that survive removal ----------------------------------------------
//
// A walk over a list holds the link it visits next. Every walk in progress
// (firings nest when an act fires another type) is on a stack; a removal
// moves any walk that holds the removed link on to the link after it, in the
// list that walk follows. An evaluation in progress is on a second stack, so
// that the removal of its binding is seen after the act even when the
// record has been reused since.

struct Walk {
  kqTriggerLink* next;
  int by_owner;  // follows owner_next, else next
  Walk* outer;
};

struct Evaluation {
  kqBehaviourBinding* binding;  // NULL once removed
  Evaluation* outer;
};

Walk* walks = NULL;
Evaluation* evaluations = NULL;

void ForgetLink(kqTriggerLink* link) {
  for (Walk* w = walks; w; w = w->outer) {
    if (w->next == link) w->next = w->by_owner ? link->owner_next : link->next;
  }
}

void ForgetBinding(const kqBehaviourBinding* binding) {
  for (Evaluation* e = evaluations; e; e = e->outer) {
    if (e->binding == binding) e->binding = NULL;
  }
}

// ---- Lists ---------------------------------------------------------------------------

void LinkIntoTrigger(kqTriggerLink* link, kqTriggerType* trigger) {
  link->next = trigger->bindings;
  if (link->next) link->next->back = &link->next;
  link->back = &trigger->bindings;
  trigger->bindings = link;
}

void LinkIntoOwner(kqTriggerLink* link, kqTriggerLink** head) {
  link->owner_next = *head;
  if (link->owner_next) link->owner_next->owner_back = &link->owner_next;
  link->owner_back = head;
  *head = link;
}

void UnlinkLink(kqTriggerLink* link) {
  if (link->back) {
    *link->back = link->next;
    if (link->next) link->next->back = link->back;
  }
  if (link->owner_back) {
    *link->owner_back = link->owner_next;
    if (link->owner_next) link->owner_next->owner_back = link->owner_back;
  }
  link->next = link->owner_next = NULL;
  link->back = link->owner_back = NULL;
}

// ---- Parameters ----------------------------------------------------------------------

// The storage of one parameter set: a zeroed block from the pool, or the
// binding's word. NULL when the block cannot be had.
void* TakeStorage(uint32_t pool, void** word) {
  if (pool == 0) return word;
  return MemPoolAllocArg(pool, KQ_MEM_ZERO, NULL);
}

void ReturnStorage(uint32_t pool, void* block) {
  if (pool != 0 && block) MemPoolFree(pool, block);
}

// The bind function, or the plain copy of a non-NULL source.
void FillParameters(kqBindFn bind, uint32_t size, void* owner, kqBehaviourType* behaviour,
                    kqTriggerType* trigger, const void* source, void* storage) {
  if (bind) {
    bind(owner, behaviour, trigger, source, storage);
  } else if (source && size != 0) {
    MemCopy(storage, source, size);
  }
}

kqBehaviourBinding* FailBind(int code) {
  kqgLast_error = code;
  return NULL;
}

// A zeroed type record with its parameter size and pool; NULL without memory.
template <typename T>
T* CreateType(uint32_t parameter_size) {
  T* type = static_cast<T*>(MemAlloc(sizeof(T), KQ_MEM_ZERO));
  if (!type) return NULL;
  type->parameter_size = parameter_size;
  if (parameter_size > 4) {
    type->parameter_pool = MemPoolForSize(parameter_size);
    if (type->parameter_pool == 0) {
      MemFree(type);
      kqgLast_error = KQ_ERROR_NO_MEMORY;
      return NULL;
    }
  }
  kqgLast_error = KQ_ERROR_NONE;
  return type;
}

}  // namespace

// ---- Pools ---------------------------------------------------------------------------

int kq_Behaviours_CreatePools(void) {
  for (int i = 0; i < POOL_COUNT; i++) {
    if (pools[i] != 0) continue;
    const PoolDef& def = kPools[i];
    pools[i] = MemCreatePool(def.element_size, def.per_block, def.blocks, def.name, 0);
    if (pools[i] == 0) return KQ_ERROR_NO_MEMORY;
  }
  return 0;
}

int kq_Behaviours_DestroyPools(void) {
  for (int i = 0; i < POOL_COUNT; i++) {
    if (pools[i] != 0) MemDestroyPool(pools[i]);
    pools[i] = 0;
  }
  return 0;
}

uint32_t kq_Behaviours_PoolHandle(int index) {
  return index >= 0 && index < POOL_COUNT ? pools[index] : 0;
}

// ---- Types ---------------------------------------------------------------------------

kqBehaviourType* kq_BehaviourType_Create(const kqBehaviourFunctions* functions,
                                         uint32_t parameter_size) {
  kqBehaviourType* type = CreateType<kqBehaviourType>(parameter_size);
  if (type && functions) {
    type->bind = functions->bind;
    type->unbind = functions->unbind;
    type->act = functions->act;
  }
  return type;
}

kqTriggerType* kq_TriggerType_Create(const kqTriggerFunctions* functions, uint32_t parameter_size) {
  kqTriggerType* type = CreateType<kqTriggerType>(parameter_size);
  if (type && functions) {
    type->bind = functions->bind;
    type->unbind = functions->unbind;
    type->test = functions->test;
  }
  return type;
}

kqBehaviourTemplate* kq_BehaviourTemplate_Create(kqBehaviourType* behaviour, kqTriggerType* trigger,
                                                 uint32_t one_shot) {
  kqBehaviourTemplate* t =
      static_cast<kqBehaviourTemplate*>(MemAlloc(sizeof(kqBehaviourTemplate), KQ_MEM_ZERO));
  if (!t) return NULL;
  t->behaviour = behaviour;
  t->trigger = trigger;
  t->one_shot = one_shot;
  return t;
}

// ---- Binding and removing ------------------------------------------------------------

kqBehaviourBinding* kq_Behaviour_Bind(void* owner, kqTriggerType* trigger,
                                      kqBehaviourType* behaviour, int one_shot,
                                      const void* trigger_source, const void* behaviour_source) {
  if (!trigger || !behaviour) return FailBind(KQ_ERROR_INVALID_PARAMETER);
  if (owner && kq_DynElement_GetState(owner) == 0) return FailBind(KQ_ERROR_DYN_NOT_DYNAMIC);

  // Every record first, so that a failure has called nothing.
  kqBehaviourBinding* binding =
      static_cast<kqBehaviourBinding*>(MemPoolAllocArg(pools[POOL_BINDINGS], KQ_MEM_ZERO, NULL));
  if (!binding) return FailBind(KQ_ERROR_NO_MEMORY);
  void* behaviour_storage = TakeStorage(behaviour->parameter_pool, &binding->behaviour_parameters);
  void* trigger_storage = TakeStorage(trigger->parameter_pool, &binding->trigger_parameters);
  kqTriggerLink* link =
      static_cast<kqTriggerLink*>(MemPoolAllocArg(pools[POOL_TRIGGER_LINKS], KQ_MEM_ZERO, NULL));
  if (!behaviour_storage || !trigger_storage || !link) {
    if (behaviour_storage != &binding->behaviour_parameters)
      ReturnStorage(behaviour->parameter_pool, behaviour_storage);
    if (trigger_storage != &binding->trigger_parameters)
      ReturnStorage(trigger->parameter_pool, trigger_storage);
    if (link) MemPoolFree(pools[POOL_TRIGGER_LINKS], link);
    MemPoolFree(pools[POOL_BINDINGS], binding);
    return FailBind(KQ_ERROR_NO_MEMORY);
  }

  binding->owner = owner;
  binding->behaviour = behaviour;
  binding->trigger = trigger;
  binding->one_shot = static_cast<uint32_t>(one_shot);
  if (behaviour->parameter_pool) binding->behaviour_parameters = behaviour_storage;
  if (trigger->parameter_pool) binding->trigger_parameters = trigger_storage;

  FillParameters(behaviour->bind, behaviour->parameter_size, owner, behaviour, trigger,
                 behaviour_source, behaviour_storage);
  FillParameters(trigger->bind, trigger->parameter_size, owner, behaviour, trigger, trigger_source,
                 trigger_storage);

  link->binding = binding;
  LinkIntoTrigger(link, trigger);
  binding->link = link;
  if (owner) {
    kqTriggerLink** possessions = kq_DynElement_GetPossessions(owner);
    if (possessions) LinkIntoOwner(link, possessions);
  }
  kqgLast_error = KQ_ERROR_NONE;
  return binding;
}

int kq_Binding_Remove(kqBehaviourBinding* binding) {
  if (!binding) return 0;
  kqBehaviourType* behaviour = binding->behaviour;
  kqTriggerType* trigger = binding->trigger;
  if (behaviour->unbind)
    behaviour->unbind(binding->owner, behaviour, trigger, binding->behaviour_parameters);
  if (trigger->unbind)
    trigger->unbind(binding->owner, behaviour, trigger, binding->trigger_parameters);

  kqTriggerLink* link = binding->link;
  ForgetBinding(binding);
  if (link) {
    ForgetLink(link);
    UnlinkLink(link);
  }
  if (behaviour->parameter_pool)
    ReturnStorage(behaviour->parameter_pool, binding->behaviour_parameters);
  if (trigger->parameter_pool) ReturnStorage(trigger->parameter_pool, binding->trigger_parameters);
  if (link) MemPoolFree(pools[POOL_TRIGGER_LINKS], link);
  MemPoolFree(pools[POOL_BINDINGS], binding);
  return 0;
}

int kq_Bindings_RemoveAllOfObject(void* owner) {
  if (!owner || kq_DynElement_GetState(owner) == 0) return 0;
  // The head is read again after each removal: an unbind may remove others.
  for (;;) {
    kqTriggerLink** possessions = kq_DynElement_GetPossessions(owner);
    if (!possessions || !*possessions) return 0;
    kq_Binding_Remove((*possessions)->binding);
  }
}

int kq_Bindings_RemoveAllOfTrigger(kqTriggerType* trigger) {
  if (!trigger) return 0;
  while (trigger->bindings) kq_Binding_Remove(trigger->bindings->binding);
  return 0;
}

// ---- Evaluating and firing -----------------------------------------------------------

namespace {

// The owner's element state as kq_DynElement_GetState gives it, read here
// from the owner's first word: a firing asks it of every binding.
inline int ElementState(const void* owner) {
  if (!owner) return 0;
  const kqDynElement* element = *static_cast<kqDynElement* const*>(owner);
  if (!element) return 0;
  return (element->flags & KQ_DYN_ELEMENT_CLOSED) ? 2 : 1;
}

// The trigger's test. The frame test fires on a set word whatever the
// owner, which most bindings give it: that answer needs no call.
inline int Tested(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                  void* parameters) {
  if (!trigger->test) return 1;
  if (trigger->test == FrameTriggerTest && parameters) return 1;
  return trigger->test(owner, behaviour, trigger, parameters);
}

// The behaviour's act; the call-function behaviour calls its function directly.
inline int Acted(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                 void* parameters) {
  if (behaviour->act == CallFunctionBehaviour) {
    if (!parameters) return 0;
    return reinterpret_cast<kqBehaviourFunction>(parameters)(owner, trigger);
  }
  if (!behaviour->act) return 0;
  return behaviour->act(owner, behaviour, trigger, parameters);
}

// Asks for the records the evaluation of the link's binding reads.
inline void Prefetch(const kqTriggerLink* link) {
  const kqBehaviourBinding* binding = link->binding;
  __builtin_prefetch(binding);
  if (link->next) __builtin_prefetch(link->next);
  if (binding->owner) __builtin_prefetch(*static_cast<kqDynElement* const*>(binding->owner));
}

inline int Evaluate(kqBehaviourBinding* binding) {
  void* owner = binding->owner;
  const int state = ElementState(owner);
  if (state == 2) return KQ_ERROR_DYN_ELEMENT_CLOSED;
  if (state == 0) return KQ_ERROR_DYN_NOT_DYNAMIC;

  Evaluation evaluation = {binding, evaluations};
  evaluations = &evaluation;
  kqBehaviourType* behaviour = binding->behaviour;
  kqTriggerType* trigger = binding->trigger;
  int acted = 0;
  // The test may remove the binding, and the act the binding or its owner.
  if (Tested(owner, behaviour, trigger, binding->trigger_parameters) && evaluation.binding)
    acted = Acted(owner, behaviour, trigger, binding->behaviour_parameters);
  evaluations = evaluation.outer;
  // A binding its own act removed is not removed again.
  if (acted && evaluation.binding && binding->one_shot) kq_Binding_Remove(binding);
  return 0;
}

}  // namespace

int EvaluateBinding(kqBehaviourBinding* binding) {
  if (!binding) return 0;
  return Evaluate(binding);
}

int kq_Trigger_Fire(kqTriggerType* trigger) {
  if (!trigger) return 0;
  Walk walk = {trigger->bindings, 0, walks};
  walks = &walk;
  while (kqTriggerLink* link = walk.next) {
    walk.next = link->next;
    // The records of a long list are far apart: the next binding and its
    // owner's element are asked for while this one is evaluated.
    if (walk.next) Prefetch(walk.next);
    Evaluate(link->binding);
  }
  walks = walk.outer;
  return 0;
}

int kq_Trigger_FireForObject(void* owner, kqTriggerType* trigger) {
  if (!trigger) return 0;
  if (!owner) return kq_Trigger_Fire(trigger);
  kqTriggerLink** possessions = kq_DynElement_GetPossessions(owner);
  if (!possessions) return 0;
  Walk walk = {*possessions, 1, walks};
  walks = &walk;
  while (kqTriggerLink* link = walk.next) {
    walk.next = link->owner_next;
    if (link->binding->trigger == trigger) Evaluate(link->binding);
  }
  walks = walk.outer;
  return 0;
}

// Behaviour and trigger bindings.
//
// A behaviour type says what is done, a trigger type when; a binding ties
// one of each to one owner (an object with a dynamics element, or NULL),
// each with its own parameters. Firing a trigger type evaluates its
// bindings: the trigger's test decides, the behaviour's act does the work,
// and a one-shot binding whose act answers non-zero is removed.
//
// Parameters of at most 4 bytes live in the binding's parameter word and are
// passed by value; larger ones are a zeroed block from the type's pool
// (MemPoolForSize) and are passed by pointer. Bind functions get the
// binder's source as it was passed and the address of the word or block.
//
// One trigger link serves two intrusive lists (next pointer and back link,
// insertion at the head): its trigger type's list of bindings and the
// owner's possession list (the element's possessions head).
//
// An act or test may remove any binding, its own included, or destroy its
// owner: a walk never visits a binding removed before its turn.
#ifndef KQ_DYNBEHAVIOURS_H
#define KQ_DYNBEHAVIOURS_H

#include <stdint.h>

struct kqBehaviourType;
struct kqTriggerType;
struct kqBehaviourBinding;
struct kqTriggerLink;

// (owner, behaviour type, trigger type, source, storage): makes the
// parameters from the source. The answer is not read.
typedef int (*kqBindFn)(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                        const void* source, void* storage);
// (owner, behaviour type, trigger type, parameters): before the binding goes.
typedef int (*kqUnbindFn)(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                          void* parameters);
// (owner, behaviour type, trigger type, parameters): a behaviour's act
// (non-zero: it did its work) or a trigger's test (non-zero: fire).
typedef int (*kqActFn)(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                       void* parameters);

// The block of three functions a type is made from; any may be NULL.
struct kqBehaviourFunctions {
  kqBindFn bind;
  kqUnbindFn unbind;
  kqActFn act;
};
struct kqTriggerFunctions {
  kqBindFn bind;
  kqUnbindFn unbind;
  kqActFn test;  // NULL: always fires
};

struct kqBehaviourType {
  uint32_t parameter_size;  // bytes
  uint32_t parameter_pool;  // MemPoolForSize (parameter_size) above 4 bytes, else 0
  kqBindFn bind;            // NULL: parameter_size bytes are copied from a non-NULL source
  kqUnbindFn unbind;
  kqActFn act;
};

struct kqTriggerType {
  uint32_t parameter_size;
  uint32_t parameter_pool;
  kqBindFn bind;
  kqUnbindFn unbind;
  kqActFn test;
  kqTriggerLink* bindings;  // every binding made under this type, newest first
};

// A ready pairing for hosts; binding does not read it.
struct kqBehaviourTemplate {
  kqBehaviourType* behaviour;
  kqTriggerType* trigger;
  uint32_t one_shot;
  uint32_t unused;
};

struct kqBehaviourBinding {
  void* owner;  // NULL: only in its trigger type's list
  uint32_t unused;
  kqBehaviourType* behaviour;
  kqTriggerType* trigger;
  uint32_t one_shot;           // non-zero: removed after its first act that answers non-zero
  void* behaviour_parameters;  // the value itself, or the block (see above)
  void* trigger_parameters;
  kqTriggerLink* link;
};

struct kqTriggerLink {
  kqBehaviourBinding* binding;
  kqTriggerLink* next;  // in the trigger type's list
  kqTriggerLink** back;
  kqTriggerLink* owner_next;   // in the owner's possession list
  kqTriggerLink** owner_back;  // NULL while in none
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqBehaviourType) == 20, "five words");
static_assert(sizeof(kqTriggerType) == 24, "five words and the list head");
static_assert(sizeof(kqBehaviourTemplate) == 16, "four words");
static_assert(sizeof(kqBehaviourBinding) == 32, "eight words");
static_assert(sizeof(kqTriggerLink) == 20, "five words");
#endif

// The three pools: "[Dyn] Behaviour bindings pool", "[Dyn] Trigger link
// pool" and "[Dyn] Behaviour link pool". 0, or KQ_ERROR_NO_MEMORY.
int kq_Behaviours_CreatePools(void);
// Destroys them, bindings first; 0.
int kq_Behaviours_DestroyPools(void);
// The handles of the three pools in that order (0 when absent).
uint32_t kq_Behaviours_PoolHandle(int index);

// A zeroed heap block with the functions (NULL: none) and parameter size;
// NULL with KQ_ERROR_NO_MEMORY.
kqBehaviourType* kq_BehaviourType_Create(const kqBehaviourFunctions* functions,
                                         uint32_t parameter_size);
kqTriggerType* kq_TriggerType_Create(const kqTriggerFunctions* functions, uint32_t parameter_size);
kqBehaviourTemplate* kq_BehaviourTemplate_Create(kqBehaviourType* behaviour, kqTriggerType* trigger,
                                                 uint32_t one_shot);

// Binds the behaviour under the trigger for the owner and answers the
// binding. NULL with kqgLast_error: KQ_ERROR_INVALID_PARAMETER for a NULL
// type, KQ_ERROR_DYN_NOT_DYNAMIC for an owner without an element,
// KQ_ERROR_NO_MEMORY when a record cannot be had (no bind function has run
// and nothing is kept).
kqBehaviourBinding* kq_Behaviour_Bind(void* owner, kqTriggerType* trigger,
                                      kqBehaviourType* behaviour, int one_shot,
                                      const void* trigger_source, const void* behaviour_source);
// The behaviour's unbind, the trigger's unbind, then out of both lists and
// back to the pools. NULL does nothing. 0.
int kq_Binding_Remove(kqBehaviourBinding* binding);
// Removes every binding of the owner's possession list; nothing for an
// owner without a dynamics element. 0.
int kq_Bindings_RemoveAllOfObject(void* owner);
// Removes every binding made under the trigger type. 0.
int kq_Bindings_RemoveAllOfTrigger(kqTriggerType* trigger);

// ---- The standard types --------------------------------------------------------------
//
// 22 trigger types (0 to 21), 54 behaviour types in 55 slots (slot 4 stays
// empty) and 98 templates; their parameters and acts are in
// kq_DynBehaviourTypes.h.

enum {
  KQ_TRIGGER_TYPES = 22,
  KQ_BEHAVIOUR_SLOTS = 55,
  KQ_BEHAVIOUR_TYPES = 54,
  KQ_BEHAVIOUR_TEMPLATES = 98
};

// Trigger types by number, with who fires them.
enum {
  KQ_TRIGGER_STEP_START = 0,           // the mechanics step, at its start
  KQ_TRIGGER_BEFORE_COLLISIONS = 1,    // after actions and springs
  KQ_TRIGGER_STEP_END = 2,             // after the collision pass
  KQ_TRIGGER_AFTER_TICKS_ASKED = 3,    // after a frame's ticks, when asked for
  KQ_TRIGGER_TEMPLATE = 4,             // the templates' pairing; not fired
  KQ_TRIGGER_TEMPLATE_AXES = 5,        // slots 15 and 35's templates; not fired
  KQ_TRIGGER_SPARE = 6,                // not fired
  KQ_TRIGGER_RESIMULATION = 7,         // mechanics resimulation
  KQ_TRIGGER_AFTER_TICKS = 8,          // after a frame's ticks
  KQ_TRIGGER_PERIODIC_STEP_START = 9,  // 9 to 16: periodic, fired with 0, 1, 2, -, -, -, 7, 8
  KQ_TRIGGER_PERIODIC_AFTER_TICKS = 16,
  KQ_TRIGGER_COLLISION = 17,     // collision events, per object
  KQ_TRIGGER_BODY_MOVED = 18,    // a body was moved, per object
  KQ_TRIGGER_BODY_SLEEPS = 19,   // a body was flagged for a move (put to sleep), per object
  KQ_TRIGGER_VOLUME_ENTER = 20,  // per object
  KQ_TRIGGER_VOLUME_LEAVE = 21
};

// Behaviour slots named elsewhere in the dynamics.
enum {
  KQ_BEHAVIOUR_CALL_FUNCTION = 0,
  KQ_BEHAVIOUR_SET_FLAGS = 1,
  KQ_BEHAVIOUR_CLEAR_FLAGS = 2,
  KQ_BEHAVIOUR_RESET_ACTIONS = 3
};

// The dynamics flags slots 1 and 2 set and clear, and the flag a collision
// binding asks for.
enum : uint32_t { KQ_BEHAVIOUR_FLAG_SET = 0x16E07, KQ_TRIGGER_COLLISION_FLAG = 0x1000 };

// Slot 0's function: (owner, trigger type); its answer is the act's, so a
// one-shot binding goes once it answers non-zero.
typedef int (*kqBehaviourFunction)(void* owner, kqTriggerType* trigger);

// The tables (NULL outside kq_Behaviours_Init .. kq_Behaviours_Shutdown;
// behaviour slot 4 is always NULL).
extern kqTriggerType* kqgTrigger_types[KQ_TRIGGER_TYPES];
extern kqBehaviourType* kqgBehaviour_types[KQ_BEHAVIOUR_SLOTS];
extern kqBehaviourTemplate* kqgBehaviour_templates[KQ_BEHAVIOUR_TEMPLATES];

// The trigger types, the behaviour slots, the templates and the "[Dyn]
// texture animation pool". 0, or KQ_ERROR_NO_MEMORY (what was made stays,
// for kq_Behaviours_Shutdown).
int kq_Behaviours_Init(void);
// Nothing before kq_Behaviours_Init made trigger type 0. Else every binding
// of the standard trigger types is removed (their unbinds run), then the
// types, the templates and the texture animation pool are freed. 0.
int kq_Behaviours_Shutdown(void);

// ---- Evaluating and firing -----------------------------------------------------------

// Evaluates one binding: KQ_ERROR_DYN_ELEMENT_CLOSED or
// KQ_ERROR_DYN_NOT_DYNAMIC for its owner's element, else 0.
int EvaluateBinding(kqBehaviourBinding* binding);
// Evaluates every binding of the type, newest first. NULL does nothing. 0.
int kq_Trigger_Fire(kqTriggerType* trigger);
// The owner's bindings of the type, newest first; a NULL owner fires the
// whole type. 0.
int kq_Trigger_FireForObject(void* owner, kqTriggerType* trigger);

#endif

// Behaviour and trigger bindings and the standard behaviour types.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNBEHAVIOURS_H
#define KQ_DYNBEHAVIOURS_H

// The binding, trigger-link and behaviour-link pools; 0 or an error.
int kq_Behaviours_CreatePools(void);
// The standard behaviour and trigger types; 0 or an error.
int kq_Behaviours_Init(void);
// Releases the standard types; 0 or an error.
int kq_Behaviours_Shutdown(void);
// Destroys the three behaviour pools; 0 or an error.
int kq_Behaviours_DestroyPools(void);
// Removes every behaviour binding in the owner's possession list; nothing
// for an owner without a dynamics element. 0.
int kq_Bindings_RemoveAllOfObject(void* owner);

// ---- Bindings and firing (for now: no types, nothing bound, nothing fired) ----

struct kqTriggerType;
struct kqBehaviourType;
struct kqBehaviourBinding;

enum { KQ_TRIGGER_TYPES = 22, KQ_BEHAVIOUR_SLOTS = 55 };
enum {
  KQ_TRIGGER_STEP_END = 2,        // mechanics step, after the collision pass
  KQ_TRIGGER_BODY_SLEEPS = 19,    // a body was put to sleep
  KQ_BEHAVIOUR_CALL_FUNCTION = 0  // calls a kqBehaviourFunction
};

// The function of the call-function behaviour: (owner, trigger type); a
// one-shot binding is removed once it answers non-zero.
typedef int (*kqBehaviourFunction)(void* owner, kqTriggerType* trigger);

// The standard trigger types by number and behaviour types by slot (NULL
// while none is made).
extern kqTriggerType* kqgTrigger_types[KQ_TRIGGER_TYPES];
extern kqBehaviourType* kqgBehaviour_types[KQ_BEHAVIOUR_SLOTS];

// Binds the behaviour type to the owner under the trigger type; the sources
// initialise the parameters. The binding, or NULL.
kqBehaviourBinding* kq_Behaviour_Bind(void* owner, kqTriggerType* trigger,
                                      kqBehaviourType* behaviour, int one_shot,
                                      const void* trigger_source, const void* behaviour_source);
// Evaluates the owner's bindings of the type (every binding of it for a
// NULL owner). 0.
int kq_Trigger_FireForObject(void* owner, kqTriggerType* trigger);

#endif

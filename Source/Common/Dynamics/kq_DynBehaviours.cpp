#include "kq_DynBehaviours.h"

#include <stddef.h>

int kq_Behaviours_CreatePools(void) { return 0; }
int kq_Behaviours_Init(void) { return 0; }
int kq_Behaviours_Shutdown(void) { return 0; }
int kq_Behaviours_DestroyPools(void) { return 0; }
int kq_Bindings_RemoveAllOfObject(void*) { return 0; }

kqTriggerType* kqgTrigger_types[KQ_TRIGGER_TYPES];
kqBehaviourType* kqgBehaviour_types[KQ_BEHAVIOUR_SLOTS];

kqBehaviourBinding* kq_Behaviour_Bind(void*, kqTriggerType*, kqBehaviourType*, int, const void*,
                                      const void*) {
  return NULL;
}
int kq_Trigger_FireForObject(void*, kqTriggerType*) { return 0; }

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

#endif

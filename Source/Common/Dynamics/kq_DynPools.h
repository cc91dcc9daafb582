// Object pools.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNPOOLS_H
#define KQ_DYNPOOLS_H

// The object-pool table; 0 or an error.
int kq_DynPools_Init(void);
// Releases the object pools; 0 or an error.
int kq_DynPools_Shutdown(void);
// The per-frame update of the pooled objects; for now it does nothing.
void kq_DynPools_Update(void);

#endif

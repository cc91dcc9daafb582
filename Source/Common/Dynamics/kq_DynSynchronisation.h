// Network synchronisation of dynamic objects.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNSYNCHRONISATION_H
#define KQ_DYNSYNCHRONISATION_H

// Releases the synchronisation state; 0 or an error.
int kq_DynSync_Shutdown(void);

#endif

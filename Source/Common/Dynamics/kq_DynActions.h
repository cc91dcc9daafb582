// Transient and continuous actions.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNACTIONS_H
#define KQ_DYNACTIONS_H

// The action pools; 0 or an error.
int kq_Actions_Init(void);
// Destroys the action pools; 0 or an error.
int kq_Actions_Shutdown(void);

#endif

// Dynamic objects, object lists and the MECHANICS process.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNOBJECTS_H
#define KQ_DYNOBJECTS_H

// The default object list, the MECHANICS process and its replay session types; 0.
int kq_DynObjects_Init(void);
// Empties and frees the default object list and frees the MECHANICS slot; 0 or an error.
int kq_DynObjects_Shutdown(void);

#endif

// The dynamics controller: elements, classes and the pools kept for reading dynamics data.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNCONTROLLER_H
#define KQ_DYNCONTROLLER_H

// The controller pools, element classes and flush points; 0 or an error.
int kq_DynController_Init(void);
// Releases the controller; 0 or an error.
int kq_DynController_Shutdown(void);
// Destroys the two pools kept for reading dynamics data, when they exist.
void kq_DynController_DestroyReadPools(void);

#endif

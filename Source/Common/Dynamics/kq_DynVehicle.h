// The vehicle list and its car-handling table.
//
// Entry points only for now: each does nothing and answers success (the
// weakness callbacks answer 9, keep), so that start-up and shutdown run
// their full order.
#ifndef KQ_DYNVEHICLE_H
#define KQ_DYNVEHICLE_H

// Empties the vehicle list; 0.
int kq_DynVehicle_ResetList(void);

#endif

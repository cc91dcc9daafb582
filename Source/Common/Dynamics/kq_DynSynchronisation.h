// Network synchronisation of dynamic objects.
//
// Entry points only for now: each does nothing and answers success or, for
// the questions, 0 (no received frames, no history, no time sync sent), so
// that start-up, shutdown and the mechanics step run their full order.
#ifndef KQ_DYNSYNCHRONISATION_H
#define KQ_DYNSYNCHRONISATION_H

#include <stdint.h>

struct kqLump;
struct kqPhysBody;

// Releases the synchronisation state; 0 or an error.
int kq_DynSync_Shutdown(void);

// Per-object callback: applies the object's received state (argument not
// read).
void ApplyIncomingObjectState(kqLump* object, void* argument);
// Brings the queued received objects of the list (the address of its
// first-body word) up to date.
void kq_DynSync_ProcessIncoming(kqPhysBody** first_body);
// Stores every body's state in the history slot of the frame time.
void kq_DynSync_StoreHistory(uint32_t frame_time);
// 1 when every body's state of the frame time was restored, else 0.
int kq_DynSync_RestoreHistory(uint32_t frame_time);
// Keeps and gives back the controls of the vehicles around a resimulation.
void kq_DynSync_SaveControls(void);
void kq_DynSync_RestoreControls(void);
// 1 when the vehicles' controls of the frame time were restored, else 0.
int kq_DynSync_RestoreVehicleControls(uint32_t frame_time);
// The number of 40 ms frames (0 to 4) between the earliest received state
// and the frame time.
uint32_t kq_DynSync_FramesSince(uint32_t frame_time);
// 1 when the send interval had passed and the time-sync message went out.
int kq_DynSync_SendTimeSync(void);
// Advances the sent-frame ring.
void RememberSentFrame(void);
// Per-object callback: sends the object's state (argument not read).
void SendObjectState(kqLump* object, void* argument);

#endif

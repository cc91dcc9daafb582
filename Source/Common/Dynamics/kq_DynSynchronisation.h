// Network synchronisation of dynamic objects: the sending side and the
// history the mechanics step rolls back to.
//
// While the session state is 3 every mechanics step stores each body's
// state in a three-slot history; received states (delivered into the
// bodies' received-message words by a receiving side outside this module)
// are applied at the start of the step whose frame time is their taken-in
// time + 40 ms; the mechanics step can rewind the bodies to a kept frame
// and simulate forward. After the steps of a frame, once the send interval
// has passed, a time sync goes out and then the state of every
// synchronised object, per destination full, reduced or delta-compressed.
//
// A received message is held as the state message it was sent as (deltas
// already expanded); its length byte bounds every read. Frame times and
// clocks are compared as signed differences of their u32 values.
#ifndef KQ_DYNSYNCHRONISATION_H
#define KQ_DYNSYNCHRONISATION_H

#include <stdint.h>

#include "kq_DataDist.h"

struct kqLump;
struct kqPhysBody;

// (object, four descriptors 180 bytes apart): non-zero when the object is
// to be sent; fills the descriptors (style 0: unused).
typedef int (*kqDynSyncDestinationsHook)(kqLump* object, kqDDMessageDesc* descriptors);
// (object, buffer, size in/out): writes up to *size bytes of extra data,
// sets *size to the bytes used and answers a byte ORed into the kind byte.
typedef uint8_t (*kqDynSyncExtraDataHook)(kqLump* object, uint8_t* buffer, int* size);

// A vehicle's controls kept on the temporary stack across a resimulation.
struct kqDynSavedControls {
  struct kqDynVehicle* vehicle;
  float throttle;
  float brake;
  float steer_left;
  float steer_right;
  float handbrake;
  kqDynSavedControls* next;
};

enum {
  KQ_DYN_SYNC_SENT_FRAMES = 6,
  KQ_DYN_SYNC_HISTORY_SLOTS = 3,
  KQ_DYN_SYNC_MEMBERS = 32,
  // What an element of the message pool must hold: the largest state
  // message and its frame time.
  KQ_DYN_SYNC_MESSAGE_ELEMENT = 255 + 4
};

#define KQ_DYN_SYNC_NO_EARLIEST 0x7FFFFFFF

extern int32_t kqgDynSync_send_interval;    // 80 ms (the host uses 40)
extern float kqgDynSync_urgency_threshold;  // -15.0
extern int32_t kqgDynSync_next_sync_time;   // ms
extern uint32_t kqgDynSync_sync_parity;
extern uint32_t kqgDynSync_sync_parity_mask;
extern uint32_t kqgDynSync_sync_parity_last;
extern uint16_t kqgDynSync_state_class;
extern uint16_t kqgDynSync_delta_class;
extern uint16_t kqgDynSync_timesync_class;
extern kqDynSyncDestinationsHook kqgDynSync_destinations_hook;
extern kqDynSyncExtraDataHook kqgDynSync_extra_data_hook;
extern uint32_t kqgDynSync_sent_frames[KQ_DYN_SYNC_SENT_FRAMES];
extern int32_t kqgDynSync_sent_index;
// Per member id, filled by the receiving side: the frame of ours the member
// last acknowledged (0 none), its entry in the sent-frame ring (-1 none),
// the stamp and the sync value echoed in time syncs.
extern uint32_t kqgDynSync_peer_ack_frame[KQ_DYN_SYNC_MEMBERS];
extern int32_t kqgDynSync_peer_ack_index[KQ_DYN_SYNC_MEMBERS];
extern uint32_t kqgDynSync_peer_stamp[KQ_DYN_SYNC_MEMBERS];
extern float kqgDynSync_peer_sync_value[KQ_DYN_SYNC_MEMBERS];
extern uint32_t kqgDynSync_history_frames[KQ_DYN_SYNC_HISTORY_SLOTS];  // 0 none
extern int32_t kqgDynSync_history_index;
// The earliest frame time received since the last rollback; 0 or
// 0x7FFFFFFF for none. Set by the receiving side.
extern int32_t kqgDynSync_earliest_received;
extern kqLump* kqgDynSync_incoming;  // linked through the lump's sync_next
extern kqDynSavedControls* kqgDynSync_saved_controls;
extern uint32_t kqgDynSync_message_pool;  // made by the session start-up
extern kqLump* kqgDynSync_found_object;

// 1 when the interval had passed and the time syncs were built, else 0.
int kq_DynSync_SendTimeSync(void);
// Advances the sent-frame ring and finds every member's reference entry.
void RememberSentFrame(void);
// Per-object callback: sends the object's state (argument not read).
void SendObjectState(kqLump* object, void* argument);
// How urgent the object is for the member: 0.0 within 2 m of one of its
// bodies, -FLT_MAX for a member without bodies.
float EstimateSendUrgency(const kqDDMember* member, const kqLump* object);
// Per-object callback of the urgency estimate: keeps the first object
// whose body's network id is the argument in kqgDynSync_found_object.
void MatchObjectNetworkId(kqLump* object, void* id);

// Stores every body's state of the default list in the next history slot.
void kq_DynSync_StoreHistory(uint32_t frame_time);
void StoreBodyHistory(kqPhysBody* body, uint32_t frame_time, int slot);
// 1 when every body's state of the frame time was restored; 0 when the
// frame is not kept or a body lacks its slot (unless its flags hold both
// infinite mass and inertia).
int kq_DynSync_RestoreHistory(uint32_t frame_time);
// 1 when the locally controlled vehicles took their controls of the frame
// time, 0 when the frame is not kept.
int kq_DynSync_RestoreVehicleControls(uint32_t frame_time);
// Keeps and gives back (most recent first) the controls of the vehicles
// around a resimulation.
void kq_DynSync_SaveControls(void);
void kq_DynSync_RestoreControls(void);
// The number of 40 ms frames (0 to 4) from the earliest received state to
// the frame time; the earliest received is forgotten.
uint32_t kq_DynSync_FramesSince(uint32_t frame_time);

// Per-object callback: applies the object's received state due this step
// (argument not read).
void ApplyIncomingObjectState(kqLump* object, void* argument);
// Brings the queued received objects up to date against the list (the
// address of its first-body word); empties the queue.
void kq_DynSync_ProcessIncoming(kqPhysBody** first_body);

// Destroys the message pool; 0.
int kq_DynSync_Shutdown(void);

#endif

// The action-replay recorder. Subsystems that change state over time
// register a session type when they start and record items of it while a recording
// runs. Records are gathered per item in a chunk and packed into a ring
// buffer that drops its oldest packets when full.
//
// Ring-buffer packet, little-endian, all lengths multiples of 4:
//
//   offset  size  content
//   0       2     length of the previous packet in 32-bit words
//   2       1     session type id
//   3       1     number of records (at most 255)
//   4       n     records: a 4-byte pointer word (absent with
//                 KQ_AR_FLAG_NO_POINTER), then the record data
//   4 + n   2     this packet's length in words, (n + 4) / 4, which is the
//                 first field of the next packet
//
// The engine holds no front end that allocates the ring and chunks or starts
// recording or playback, so the recorder stays in state 0 or 1 and every
// record call answers KQ_ERROR_AR_WRONG_STATE.
#ifndef KQ_ACTION_REPLAY_H
#define KQ_ACTION_REPLAY_H

#include <stdint.h>

struct kq_IMGMAP;

#define KQ_AR_NAME_LENGTH 32          // characters of a session type's name
#define KQ_AR_MAX_SESSION_TYPES 256   // ids must fit the packet's id byte
#define KQ_AR_MAX_PACKET_RECORDS 255  // the packet's count byte
#define KQ_AR_PACKET_HEADER_BYTES 4
#define KQ_AR_FLAG_NO_POINTER 0x2  // records carry no pointer word

// Recorder states.
#define KQ_AR_STATE_OFF 0
#define KQ_AR_STATE_STOPPED 1  // initialised or stopped
#define KQ_AR_STATE_ACTIVE 2   // 2 and above: a front end runs recording or playback

// Bytes of a record's data for a type whose record size is 0 (rounded up to
// a multiple of 4 by the recorder).
typedef uint32_t (*kqARSizeFn)(const void* object, const void* record);
// Playback entries, kept for the playback side: direction is positive when
// playing forward.
typedef int (*kqARPlaybackFn)(uint32_t argument, void* record, uint32_t size, void* object,
                              int direction);

struct kqARSessionType {
  uint32_t record_size;  // bytes, a multiple of 4; 0: the size callback decides
  kqARSizeFn size_callback;
  uint32_t callback_argument;
  kqARPlaybackFn playback;
  uint32_t flags;
  uint32_t playback_word;
  kqARPlaybackFn reverse_playback;
  kqARSessionType* next;  // all types, newest first
  uint32_t record_count;  // records written into the ring
  uint32_t gross_bytes;   // bytes written into the ring, packet headers included
  char name[KQ_AR_NAME_LENGTH + 1];
  uint32_t id;  // from 0 in registration order
};

// State 0, no session types, no chunks, no buffer.
void kq_AR_Init(void);
// A zeroed record: record size rounded up to 4, the name cut to 32
// characters ("[anonymous]" for NULL), the next id. NULL when it cannot be
// allocated or all 256 ids are taken.
kqARSessionType* kq_AR_RegisterSessionType(uint32_t record_size, kqARSizeFn size_callback,
                                           uint32_t callback_argument, kqARPlaybackFn playback,
                                           uint32_t flags, uint32_t playback_word,
                                           kqARPlaybackFn reverse_playback, const char* name);
int kq_AR_GetState(void);
// One record as its own packet: 0; KQ_ERROR_AR_WRONG_STATE unless
// recording; KQ_ERROR_AR_NO_FREE_CHUNK; KQ_ERROR_AR_CHUNK_FULL when the
// record does not fit a chunk.
int kq_AR_Record(kqARSessionType* type, const void* object, const void* record);
// Frees and rewinds every chunk and empties the ring: 0, or
// KQ_ERROR_AR_WRONG_STATE below state 2.
int kq_AR_Reset(void);

// A part that records several items in one packet: open a chunk (its number
// from 1, 0 unless recording or when none is free), write each item, close
// it into the ring. Write and close answer 0, KQ_ERROR_AR_WRONG_STATE unless
// recording or for a chunk not open, and KQ_ERROR_AR_CHUNK_FULL when the
// record, or the packet, does not fit.
uint32_t AR_OpenChunk(kqARSessionType* type);
int AR_WriteRecord(uint32_t chunk, const void* object, const void* record);
int AR_CloseChunk(uint32_t chunk);

// kq_AR_Reset, then the ring is freed unless the host supplied it; state 1.
// KQ_ERROR_AR_WRONG_STATE below state 2.
int kq_AR_Stop(void);
// Non-zero while a replay plays back.
int kq_AR_IsPlaying(void);
// The played-back frame's step; 0.0 unless playing back (the active step
// also 0.0 while paused).
float kq_AR_GetFrameStep(void);
float kq_AR_GetActiveFrameStep(void);
float kq_AR_GetFrameTime(void);
float kq_AR_GetFramePeriod(void);
// Makes an image map of that size and name in the display's frame-buffer
// format, or NULL. The graphics layer fills it at start-up, so that the
// recorder, below graphics, needs to know nothing of image maps.
typedef struct kq_IMGMAP* (*kqARImageMaker)(uint16_t width, uint16_t height, const char* name);
void kq_AR_SetImageMaker(kqARImageMaker make_image);
// Creates once the 170 x 84 image "AR_Diagnostics" through the image maker:
// 0, or KQ_ERROR_UNKNOWN when it cannot be made (or there is no maker).
int kq_AR_ShowDiagnostics(void);
// Forgets the image; 0.
int kq_AR_HideDiagnostics(void);
// Logs the memory diagnostics (channel 64), frees every session type, stops
// and frees the chunks: 0, or KQ_ERROR_AR_NOT_STARTED in state 0.
int kq_AR_Shutdown(void);
// A diagnostics line to the log on channel 64.
void AR_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif

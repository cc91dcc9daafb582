// What a recording or playback front end sets up in the recorder. The
// engine holds no such front end; these exist for it and for the tests.
#ifndef KQ_ACTION_REPLAY_LOCAL_H
#define KQ_ACTION_REPLAY_LOCAL_H

#include <stdint.h>

// Gives the recorder chunk_count chunks of chunk_bytes each and a ring of
// buffer_bytes (rounded down to 4): the host's buffer when one is given (it
// is never freed), else one from the heap. The ring is emptied; state 0
// becomes 1. 0, KQ_ERROR_INVALID_PARAMETER for sizes that cannot hold a
// packet, or KQ_ERROR_NO_MEMORY.
int AR_SetUp(void* buffer, uint32_t buffer_bytes, uint32_t chunk_count, uint32_t chunk_bytes);
// Sets the state and the recording, playing and paused flags.
void AR_SetMode(int state, int recording, int playing, int paused);
// The played-back frame's time, period and step.
void AR_SetFrame(float time, float period, float step);

struct kqARRingView {
  uint8_t* start;
  uint8_t* end;
  uint8_t* write;     // where the next packet starts
  uint8_t* oldest;    // the oldest packet; NULL while the ring is empty
  uint8_t* wrap_end;  // where the packets of the current lap end
};
void AR_GetRing(kqARRingView* out);

#endif

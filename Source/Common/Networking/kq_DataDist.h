// The DataDist message layer (send side): session state, hosting and the
// players of a session.
//
// For now no session ever runs: no session, not the host, no players.
#ifndef KQ_DATADIST_H
#define KQ_DATADIST_H

#include <stdint.h>

struct kqDDPlayer;

// The session state (3: in a session); 0 for now.
uint32_t kq_DataDist_GetSessionState(void);
// Non-zero when this machine hosts the session; 0 for now.
int kq_DataDist_IsHost(void);
// The first player of the running session that is not gone (or NULL) into
// *out, answering 0; 128 (not in a session) and *out untouched when no
// session runs. For now no session runs: always 128.
int kq_DataDist_GetFirstPlayer(kqDDPlayer** out);

#endif

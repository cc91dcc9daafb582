// The DataDist message layer (send side).
//
// For now only the session query exists, and no session ever runs.
#ifndef KQ_DATADIST_H
#define KQ_DATADIST_H

struct kqDDPlayer;

// The first player of the running session that is not gone (or NULL) into
// *out, answering 0; 128 (not in a session) and *out untouched when no
// session runs. For now no session runs: always 128.
int kq_DataDist_GetFirstPlayer(kqDDPlayer** out);

#endif

// The DataDist message layer: session state and hosting.
//
// For now only the two questions the mechanics step asks: no session, not
// the host.
#ifndef KQ_DATADIST_H
#define KQ_DATADIST_H

#include <stdint.h>

// The session state (3: in a session); 0 for now.
uint32_t kq_DataDist_GetSessionState(void);
// Non-zero when this machine hosts the session; 0 for now.
int kq_DataDist_IsHost(void);

#endif

#include "kq_DataDist.h"

uint32_t kq_DataDist_GetSessionState(void) { return 0; }
int kq_DataDist_IsHost(void) { return 0; }

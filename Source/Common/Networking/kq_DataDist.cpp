// The DataDist message layer (send side).
#include "kq_DataDist.h"

int kq_DataDist_GetFirstPlayer(kqDDPlayer**) { return 128; }

#include "kq_DynSynchronisation.h"

int kq_DynSync_Shutdown(void) { return 0; }

#include "kq_DynPools.h"

int kq_DynPools_Init(void) { return 0; }
int kq_DynPools_Shutdown(void) { return 0; }
void kq_DynPools_Update(void) {}

#include "kq_DynController.h"

int kq_DynController_Init(void) { return 0; }
int kq_DynController_Shutdown(void) { return 0; }
void kq_DynController_DestroyReadPools(void) {}

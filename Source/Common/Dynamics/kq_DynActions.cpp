#include "kq_DynActions.h"

int kq_Actions_Init(void) { return 0; }
int kq_Actions_Shutdown(void) { return 0; }

#include "kq_DynObjects.h"

int kq_DynObjects_Init(void) { return 0; }
int kq_DynObjects_Shutdown(void) { return 0; }
void kq_DynObject_Destroy(kqLump*) {}

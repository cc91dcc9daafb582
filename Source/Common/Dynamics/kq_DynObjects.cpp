#include "kq_DynObjects.h"

#include <stddef.h>

kqARSessionType* kqgAR_make_matrix_global = NULL;

int kq_DynObjects_Init(void) { return 0; }
int kq_DynObjects_Shutdown(void) { return 0; }
void kq_DynObject_Destroy(kqLump*) {}
int DeclareDynObjectAttributes(kqDynClass*) { return 0; }

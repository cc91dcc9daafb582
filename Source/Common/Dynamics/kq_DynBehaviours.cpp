#include "kq_DynBehaviours.h"

int kq_Behaviours_CreatePools(void) { return 0; }
int kq_Behaviours_Init(void) { return 0; }
int kq_Behaviours_Shutdown(void) { return 0; }
int kq_Behaviours_DestroyPools(void) { return 0; }
int kq_Bindings_RemoveAllOfObject(void*) { return 0; }

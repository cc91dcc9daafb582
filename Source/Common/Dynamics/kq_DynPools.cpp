#include "kq_DynPools.h"

#include <stddef.h>

int kq_DynPools_Init(void) { return 0; }
int kq_DynPools_Shutdown(void) { return 0; }
void kq_DynPools_Update(void) {}
int kq_DynPool_Bind(kqLump*, kqLump*) { return 0; }
const kqBBox* kq_DynPool_GetTemplateBox(const kqLump*) { return NULL; }
int kq_DynObject_IsUnbound(const kqLump*) { return 0; }
void kq_DynObject_FlagUnbound(kqLump*) {}

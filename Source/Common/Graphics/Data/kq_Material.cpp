// The material library is not built yet: this entry keeps the callers' calls
// in place and does nothing until it exists.
#include "kq_Material.h"

#include <stddef.h>

void kq_ReleaseMaterial(kqMaterial*) {}

void kq_OpenMaterialLibrary(void) {}

void kq_CloseMaterialLibrary(void) {}

uint32_t kqgMultitexture_level = 3;

kqMaterial* kqgMaterials = NULL;

kqMaterial* kq_Material_GetNext(const kqMaterial*) { return NULL; }

int kq_UpdateMaterial(kqMaterial*, uint32_t) { return 0; }

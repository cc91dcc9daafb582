// The material library is not built yet: this entry keeps the callers' calls
// in place and does nothing until it exists.
#include "kq_Material.h"

void kq_ReleaseMaterial(kqMaterial*) {}

void kq_OpenMaterialLibrary(void) {}

void kq_CloseMaterialLibrary(void) {}

// Reference-counted materials.
#pragma once

struct kqMaterial;

// One reference released; the material is freed when its count reaches 0.
// NULL does nothing.
void kq_ReleaseMaterial(kqMaterial* material);

// Opens and closes the material library (engine start-up and shutdown).
void kq_OpenMaterialLibrary(void);
void kq_CloseMaterialLibrary(void);

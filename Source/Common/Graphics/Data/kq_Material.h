// Reference-counted materials.
#pragma once

#include <stdint.h>

struct kqMaterial;

// The single-pass multitexture level the pass preparation works to: 0 off,
// 1, 2 or 3 (the default). Set by the console's kq_Multitexture.
extern uint32_t kqgMultitexture_level;

// Head of the material list; NULL while it is empty.
extern kqMaterial* kqgMaterials;
// The material after material in the list; NULL at its end or for NULL.
kqMaterial* kq_Material_GetNext(const kqMaterial* material);
// Derives the material's counts, state bits and render flags from its layers
// and prepares its passes again; flags select what is redone. Returns 0.
int kq_UpdateMaterial(kqMaterial* material, uint32_t flags);

// One reference released; the material is freed when its count reaches 0.
// NULL does nothing.
void kq_ReleaseMaterial(kqMaterial* material);

// Opens and closes the material library (engine start-up and shutdown).
void kq_OpenMaterialLibrary(void);
void kq_CloseMaterialLibrary(void);

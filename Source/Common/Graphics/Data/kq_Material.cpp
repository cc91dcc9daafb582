// Material library: the list, creation, layers and their transforms, the
// update that derives a material's render flags and state, and release.
#include "kq_Material.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynController.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

uint32_t kqgMultitexture_level = 3;
kqMaterial* kqgMaterials = NULL;
int32_t kqgMaterial_count = 0;
kqMaterial* kqgDefault_material = NULL;

static const float kByteToUnit = 0.003921569f;  // 1/255

// Blend types 1, 2, 4 and 5 blend.
static bool IsBlendingType(uint8_t blend_type) {
  return blend_type == 1 || blend_type == 2 || blend_type == 4 || blend_type == 5;
}

// A layer shows its image through a coordinate set unless its blend type
// blends or takes generated coordinates (1, 2, 4, 5 and 11).
static bool IsTexturedLayer(const kqMaterialLayer* layer) {
  return layer->image != NULL && !IsBlendingType(layer->blend_type) && layer->blend_type != 11;
}

static void Material_Link(kqMaterial* material) {
  material->next = NULL;
  if (kqgMaterials == NULL) {
    kqgMaterials = material;
    material->prev = material;
    return;
  }
  kqMaterial* const tail = kqgMaterials->prev;
  tail->next = material;
  material->prev = tail;
  kqgMaterials->prev = material;
}

static void Material_Unlink(kqMaterial* material) {
  if (material->prev == NULL) return;  // not listed
  kqgMaterial_count--;
  if (material == kqgMaterials) {
    kqgMaterials = material->next;
    if (kqgMaterials != NULL) kqgMaterials->prev = material->prev;
  } else {
    material->prev->next = material->next;
    if (material->next != NULL)
      material->next->prev = material->prev;
    else
      kqgMaterials->prev = material->prev;
  }
  material->prev = NULL;
  material->next = NULL;
}

// Just past the last backslash of name, or name itself.
static char* Material_FindFileName(char* name) {
  char* const slash = strrchr(name, '\\');
  return slash != NULL ? slash + 1 : name;
}

// A copy of name that ends at the dot of a three-letter extension
// ("rock.mtl" is kept as "rock"); NULL without memory.
static char* CopyMaterialName(const char* name) {
  size_t length = strlen(name);
  if (length >= 4 && name[length - 4] == '.') length -= 4;
  char* const copy = (char*)MemAlloc((uint32_t)length + 1, 0);
  if (copy == NULL) return NULL;
  memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

kqMaterial* kq_Material_Alloc(const char* name) {
  kqMaterial* const material = (kqMaterial*)MemAlloc(sizeof(kqMaterial), KQ_MEM_ZERO);
  if (material == NULL) return NULL;
  if (name != NULL) {
    material->name = CopyMaterialName(name);
    if (material->name == NULL) {
      MemFree(material);
      return NULL;
    }
    material->name_hash = kq_NameHash(material->name);
    material->file_name = Material_FindFileName(material->name);
  }
  Material_Link(material);
  kqgMaterial_count++;
  material->ref_count = 1;
  return material;
}

static void InitLayer(kqMaterialLayer* layer, int index) {
  memset(layer, 0, sizeof *layer);
  layer->alpha = 1.0f;
  layer->blend_type = 0;
  layer->wrap_u = 1;
  layer->wrap_v = 1;
  layer->coord_set = (uint8_t)(index & 1);
}

void kq_SetMaterialLayerCount(kqMaterial* material, int32_t count) {
  if (count < 0 || count > KQ_MATERIAL_MAX_LAYERS) return;
  const int32_t old_count = material->layer_count;
  if (count == old_count) return;
  if (count == 0) {
    MemFree(material->layers);
    material->layers = NULL;
    material->layer_count = 0;
    return;
  }
  kqMaterialLayer* const layers = (kqMaterialLayer*)MemRealloc(
      material->layers, (uint32_t)count * (uint32_t)sizeof(kqMaterialLayer), 0);
  if (layers == NULL) return;
  for (int32_t i = old_count; i < count; i++) InitLayer(&layers[i], i);
  material->layers = layers;
  material->layer_count = (uint8_t)count;
}

// The transform blocks are children of the material record, so that they
// go with it, also those of layers dropped by a shrink; the layer array is
// reallocated and could not keep children.
int kq_SetMaterialTransformPtr(kqMaterial* material, int32_t index, const kqM23* transform) {
  if (index < 0 || index >= KQ_MATERIAL_MAX_LAYERS) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  if (index >= material->layer_count) kq_SetMaterialLayerCount(material, index + 1);
  kqMaterialLayer* const layer = index < material->layer_count ? &material->layers[index] : NULL;
  if (layer != NULL && layer->transform == NULL) {
    layer->transform = (kqM23*)MemAlloc(sizeof(kqM23), KQ_MEM_PARENT, (void*)material);
    // Without its child record the block would never go with the material.
    if (layer->transform != NULL && kqgMemory_error == KQ_ERROR_MEM_CHILD_RECORD) {
      MemFree(layer->transform);
      layer->transform = NULL;
    }
  }
  if (layer == NULL || layer->transform == NULL) {
    kq_LogChannelPrintf(KQ_LOG_CHANNEL_MATERIAL, "kq_SetMaterialTransformPtr::KQ_ERROR_NO_MEMORY");
    return KQ_ERROR_NO_MEMORY;
  }
  memcpy(layer->transform, transform, sizeof(kqM23));
  return 0;
}

int kq_FreeMaterialTransform(kqMaterial* material, int32_t index) {
  if (index < 0 || index >= material->layer_count) return 0;
  kqMaterialLayer* const layer = &material->layers[index];
  if (layer->transform != NULL) MemFreeChild(layer->transform, material);
  layer->transform = NULL;
  return 0;
}

kqMaterial* kq_CreateMaterial(const char* name, int32_t update) {
  kqMaterial* const material = kq_Material_Alloc(name);
  if (material == NULL) return NULL;
  kq_SetMaterialLayerCount(material, 1);
  if (material->layer_count != 1) {
    kq_ReleaseMaterial(material);
    return NULL;
  }
  // Shading word: high byte 63 - 128 as a signed byte, low byte
  // cos(7.5 degrees) x 255 truncated (252): 0xBFFC. Built from unsigned
  // bytes, so no negative number is shifted.
  const int32_t high = (int32_t)63.5f - 128;
  const int32_t low = (int32_t)(cosf(7.5f * 0.017453292f) * 255.0f);
  material->shading = (uint16_t)(((uint32_t)(uint8_t)(int8_t)high << 8) | (uint32_t)(uint8_t)low);
  material->emissive_red = material->emissive_green = material->emissive_blue = 0.0f;
  material->diffuse_red = material->diffuse_green = material->diffuse_blue = 1.0f;
  material->layers[0].flags = KQ_LAYER_LIT | KQ_LAYER_SPECULAR;
  material->flags = KQ_MATERIAL_CREATED_FLAGS;
  if (update) kq_UpdateMaterial(material, KQ_MATERIAL_UPDATE_ALL);
  return material;
}

kqMaterial* kq_CreateMaterialWithColour(const char* name, uint32_t colour) {
  kqMaterial* const material = kq_CreateMaterial(name, 0);
  if (material == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    kq_LogChannelPrintf(KQ_LOG_CHANNEL_MATERIAL, "kq_CreateMaterialWithColour::KQ_ERROR_NO_MEMORY");
    return NULL;
  }
  material->diffuse_red = (float)((colour >> 16) & 0xFFu) * kByteToUnit;
  material->diffuse_green = (float)((colour >> 8) & 0xFFu) * kByteToUnit;
  material->diffuse_blue = (float)(colour & 0xFFu) * kByteToUnit;
  material->layers[0].alpha = (float)(colour >> 24) * kByteToUnit;
  kq_UpdateMaterial(material, KQ_MATERIAL_UPDATE_ALL);
  return material;
}

void kq_ReleaseMaterial(kqMaterial* material) {
  if (material == NULL) return;
  if (material->chained != NULL) {
    kqMaterial* const chained = material->chained;
    material->chained = NULL;
    kq_ReleaseMaterial(chained);
  }
  if (--material->ref_count > 0) return;
  if (kq_DynElement_GetState(material) != 0) kq_DynElement_Detach(material);
  for (int i = 0; i < material->layer_count; i++) kq_ReleaseImgMap(material->layers[i].image);
  Material_Unlink(material);
  MemFree(material->layers);
  MemFree(material->name);
  // The transforms are children of the record and go with it.
  MemFree(material);
}

kqMaterial* kq_Material_GetNext(const kqMaterial* material) {
  return material != NULL ? material->next : NULL;
}

kqVertexFormat Material_ComputeRenderFlags(const kqMaterial* material) {
  kqVertexFormat flags = KQ_VF_FLOAT3(1);
  uint32_t sets = 0;
  for (int i = 0; i < material->layer_count; i++) {
    const kqMaterialLayer* const layer = &material->layers[i];
    if (!IsTexturedLayer(layer)) continue;
    const uint32_t wanted = layer->coord_set + 1u < 7u ? layer->coord_set + 1u : 7u;
    if (wanted > sets) sets = wanted;
    flags |= KQ_VF_PACKED_COORDS;
  }
  flags |= KQ_VF_COORDS(sets);
  if (material->flags & KQ_MATERIAL_BRIGHTEN) flags |= KQ_VF_COLOURS(1);
  return flags | KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS;
}

// The first enabled layer (layer 0 when none is) decides: blend types 7, 9
// and 10 never show through; otherwise a layer below full alpha, with an
// alpha kind or with an alpha image does (an untextured layer only by the
// first two).
static bool IsSeeThrough(const kqMaterial* material) {
  if (material->flags & KQ_MATERIAL_TRANSLUCENT) return true;
  if (material->layers == NULL || material->layer_count == 0) return false;
  const kqMaterialLayer* layer = &material->layers[0];
  for (int i = 0; i < material->layer_count; i++) {
    if (!(material->layers[i].flags & KQ_LAYER_DISABLED)) {
      layer = &material->layers[i];
      break;
    }
  }
  const uint8_t blend_type = layer->blend_type;
  if (blend_type == 7 || blend_type == 9 || blend_type == 10) return false;
  return layer->alpha < 1.0f || layer->alpha_kind != 0 ||
         (layer->image != NULL && (layer->image->flags & KQ_IMGMAP_ALPHA));
}

int kq_UpdateMaterial(kqMaterial* material, uint32_t mask) {
  material->render_flags = Material_ComputeRenderFlags(material);
  material->flags &= ~KQ_MATERIAL_HAS_BLEND_LAYER;
  material->active_layers = 0;
  material->state_bits &=
      ~(uint32_t)(KQ_MATERIAL_STATE_SET0 | KQ_MATERIAL_STATE_SET1 | KQ_MATERIAL_STATE_BLEND);
  for (int i = 0; i < material->layer_count; i++) {
    kqMaterialLayer* const layer = &material->layers[i];
    if (layer->flags & KQ_LAYER_DISABLED) continue;
    material->active_layers++;
    material->last_active_layer = (uint8_t)i;
    if (layer->alpha > 1.0f) layer->alpha = 1.0f;
    if (layer->alpha < 0.0f) layer->alpha = 0.0f;
    if (IsTexturedLayer(layer)) {
      if (layer->coord_set == 0) material->state_bits |= KQ_MATERIAL_STATE_SET0;
      if (layer->coord_set == 1) material->state_bits |= KQ_MATERIAL_STATE_SET1;
    }
    if (IsBlendingType(layer->blend_type)) {
      material->state_bits |= KQ_MATERIAL_STATE_BLEND;
      material->flags |= KQ_MATERIAL_HAS_BLEND_LAYER;
    }
  }
  if (material->flags & KQ_MATERIAL_LIGHTING) material->state_bits |= KQ_MATERIAL_STATE_BLEND;
  material->flags &= ~KQ_MATERIAL_SEE_THROUGH;
  if (IsSeeThrough(material)) material->flags |= KQ_MATERIAL_SEE_THROUGH;
  return PDPrepareMaterial(material, mask);
}

// Materials a host keeps across the engine's shutdown and start-up are then
// on no list: emptying the list unlinks every member, so that releasing one
// later touches no list.
int kq_OpenMaterialLibrary(void) {
  for (kqMaterial* material = kqgMaterials; material != NULL;) {
    kqMaterial* const next = material->next;
    material->prev = NULL;
    material->next = NULL;
    material = next;
  }
  kqgMaterials = NULL;
  kqgMaterial_count = 0;
  kqgDefault_material = kq_CreateMaterialWithColour("Default", 0xFFA0A0A0u);
  if (kqgDefault_material != NULL) kqgDefault_material->flags |= KQ_MATERIAL_DEFAULT_FLAGS;
  return 0;
}

void kq_CloseMaterialLibrary(void) {
  kq_ReleaseMaterial(kqgDefault_material);
  kqgDefault_material = NULL;
}

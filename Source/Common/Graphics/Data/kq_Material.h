// Reference-counted materials: a diffuse colour, a shading word, flags and
// up to 255 layers, each with an image map, an alpha, a blend type, a
// texture-coordinate set and an optional 2x3 texture transform. Materials
// live in one list (the head's previous link is the tail); the library
// always holds "Default". kq_UpdateMaterial derives a material's counts,
// state bits, render flags and see-through flag and hands it to the pass
// preparation (kq_MaterialPass.h).
#pragma once

#include <stdint.h>

#include "kq_MaterialPass.h"
#include "kq_VertexFormat.h"

struct kqDynElement;
struct kq_IMGMAP;
struct kqM23;

// Material flags set or derived here (the pass preparation reads more,
// kq_MaterialPass.h).
enum : uint32_t {
  KQ_MATERIAL_CREATED_FLAGS = 0x6000A,      // after kq_CreateMaterial
  KQ_MATERIAL_DEFAULT_FLAGS = 0x40000001,   // added to "Default"
  KQ_MATERIAL_DOUBLE_SIDED = 0x40,          // read by the physics
  KQ_MATERIAL_NO_COLLISION = 0x4000,        // read by the physics
  KQ_MATERIAL_SEE_THROUGH = 0x08000000,     // derived: the first enabled layer shows through
  KQ_MATERIAL_HAS_BLEND_LAYER = 0x20000000  // derived: an enabled layer blends
};

// State bits derived by the update.
enum : uint32_t {
  KQ_MATERIAL_STATE_SET0 = 0x1,  // a textured layer uses coordinate set 0
  KQ_MATERIAL_STATE_SET1 = 0x2,  // one uses set 1
  KQ_MATERIAL_STATE_BLEND = 0x4
};

enum { KQ_MATERIAL_MAX_LAYERS = 255 };  // the u8 layer count

// The update mask of creation and of the multitexture command.
enum : uint32_t { KQ_MATERIAL_UPDATE_ALL = 0xFFFFFFEFu };

// One layer (the animation values lie between the alpha and the blend type).
struct kqMaterialLayer {
  kq_IMGMAP* image;          // NULL: untextured; the material holds one reference
  float alpha;               // clamped to 0..1 by the update
  float scroll_u, scroll_v;  // scroll speeds
  union {
    int32_t frame;     // flipbook at a fixed frame
    float frame_rate;  // running flipbook, frames per second
  };
  float columns, rows;  // flipbook grid
  // 1, 2, 4 and 5 blend; 1, 2, 4, 5 and 11 are not textured layers (4, 5
  // and 11 take generated coordinates); 7, 9 and 10 are never see-through.
  uint8_t blend_type;
  uint8_t alpha_kind;     // KQ_ALPHA_KIND_*
  uint8_t coord_set;      // 0 or 1
  int8_t wrap_u, wrap_v;  // texture address modes; 1 and 1 when created
  uint8_t flags;          // KQ_LAYER_*
  kqM23* transform;       // NULL, or a 24-byte copy owned by the material
};

struct kqMaterial {
  kqDynElement* dynamics_element;  // NULL unless attached to the dynamics
  uint32_t flags;
  uint16_t shading;  // 0xBFFC after creation
  float emissive_red, emissive_green, emissive_blue;
  float diffuse_red, diffuse_green, diffuse_blue;  // 0..1
  uint8_t active_layers;                           // enabled layers, counted by the update
  uint8_t layer_count;                             // entries in layers
  uint8_t last_active_layer;                       // index of the last enabled layer
  float specular_red, specular_green, specular_blue, specular_power;
  kqMaterialLayer* layers;
  int32_t ref_count;   // 1 at creation
  uint32_t name_hash;  // kq_NameHash of the name, 0 without one
  // The renderer's part, filled by PDPrepareMaterial.
  kqPassSetupFunction fast_setup;  // the validated single-pass set-up, or NULL
  uint32_t pass_flags;             // bit 0: a specular pass is needed
  kqMaterialPass passes[KQ_MATERIAL_PASSES];
  kqVertexFormat render_flags;  // the vertex layout the material needs
  uint32_t state_bits;          // KQ_MATERIAL_STATE_*
  char* name;                   // without a three-letter extension; NULL without a name
  char* file_name;              // into name, past its last backslash
  kqMaterial *prev, *next;
  kqMaterial* chained;  // released together with this one, or NULL
  // The physics side: a substance index (0: none) and collision group bits.
  uint32_t substance;
  uint32_t collision_groups;
};

// The single-pass multitexture level the pass preparation works to: 0 off,
// 1, 2 or 3 (the default). Set by the console's kq_Multitexture.
extern uint32_t kqgMultitexture_level;

// Head of the material list; NULL while it is empty.
extern kqMaterial* kqgMaterials;
// Materials in the list.
extern int32_t kqgMaterial_count;
// "Default", made when the library opens; NULL while it is closed.
extern kqMaterial* kqgDefault_material;

// Empties the list and makes "Default" (colour 0xFFA0A0A0, flags
// 0x40000001 added). Needs no device. Answers 0.
int kq_OpenMaterialLibrary(void);
// Releases "Default".
void kq_CloseMaterialLibrary(void);

// A zeroed material at the list's tail with reference count 1, its name
// (NULL allowed), hash and file name; NULL without memory.
kqMaterial* kq_Material_Alloc(const char* name);
// A material with the defaults and one layer; with update non-zero it is
// updated with the mask 0xFFFFFFEF. NULL without memory.
kqMaterial* kq_CreateMaterial(const char* name, int32_t update);
// kq_CreateMaterial with the diffuse colour and the first layer's alpha
// taken from colour 0xAARRGGBB, then updated. NULL (kqgLast_error 14, a line
// on log channel 32) without memory.
kqMaterial* kq_CreateMaterialWithColour(const char* name, uint32_t colour);
// Releases the chained material (on every call), then one reference; at 0
// the material leaves the dynamics, releases its images and is freed with
// its layers, transforms and name. NULL does nothing.
void kq_ReleaseMaterial(kqMaterial* material);
// The material after material in the list; NULL at its end or for NULL.
kqMaterial* kq_Material_GetNext(const kqMaterial* material);

// Resizes the layer array to count entries (0 to 255; any other count
// changes nothing). New layers: blend type 0, wrap modes 1 and 1, coordinate
// set index & 1, alpha 1.0. Dropped layers keep their image references and
// transforms (the transforms go with the material).
void kq_SetMaterialLayerCount(kqMaterial* material, int32_t count);
// Gives layer index a copy of the 24-byte transform, growing the layer array
// when needed. 0; KQ_ERROR_NO_MEMORY (a line on log channel 32);
// KQ_ERROR_PARAMETER_OUT_OF_RANGE for an index of 255 or more.
int kq_SetMaterialTransformPtr(kqMaterial* material, int32_t index, const kqM23* transform);
// Frees layer index's transform (nothing for an index past the layers). 0.
int kq_FreeMaterialTransform(kqMaterial* material, int32_t index);

// Derives the render flags, active-layer count, last active layer, state
// bits, blending and see-through flags, clamps the enabled layers' alphas,
// then answers PDPrepareMaterial (material, mask).
int kq_UpdateMaterial(kqMaterial* material, uint32_t mask);
// The vertex layout the material's layers need.
kqVertexFormat Material_ComputeRenderFlags(const kqMaterial* material);

// Material passes: the per-layer pass descriptors that PDPrepareMaterial
// derives from a material's layers and flags, and the nine hand-written
// single-pass set-ups that draw two or three layers at once, kept only when
// the device validates them. The descriptor rules are platform-free; the
// set-ups, their validation and their helpers are the Direct3D 8 layer's
// (kqDX8_MaterialPass.cpp; the host build has stand-ins without a device).
#pragma once

#include <stdint.h>

struct kqMaterial;
struct kqMaterialLayer;
struct kqM34;

// Direct3D 8 enumeration values the descriptors hold (their documented
// numbers, checked against the headers in the Direct3D layer).
enum : uint32_t {
  // Texture operations (D3DTOP_*).
  KQ_D3DTOP_DISABLE = 1,
  KQ_D3DTOP_SELECTARG1 = 2,
  KQ_D3DTOP_SELECTARG2 = 3,
  KQ_D3DTOP_MODULATE = 4,
  KQ_D3DTOP_MODULATE2X = 5,
  KQ_D3DTOP_MODULATE4X = 6,
  KQ_D3DTOP_ADD = 7,
  KQ_D3DTOP_SUBTRACT = 10,
  KQ_D3DTOP_BLENDTEXTUREALPHA = 13,
  KQ_D3DTOP_BLENDFACTORALPHA = 14,
  KQ_D3DTOP_MODULATEALPHA_ADDCOLOR = 18,
  KQ_D3DTOP_MULTIPLYADD = 25,
  // Texture arguments (D3DTA_*).
  KQ_D3DTA_DIFFUSE = 0,
  KQ_D3DTA_CURRENT = 1,
  KQ_D3DTA_TEXTURE = 2,
  KQ_D3DTA_TFACTOR = 3,
  KQ_D3DTA_SPECULAR = 4,
  KQ_D3DTA_TEMP = 5,
  KQ_D3DTA_ALPHAREPLICATE = 0x20,
  // Blend factors (D3DBLEND_*) and operations (D3DBLENDOP_*).
  KQ_D3DBLEND_ZERO = 1,
  KQ_D3DBLEND_ONE = 2,
  KQ_D3DBLEND_SRCCOLOR = 3,
  KQ_D3DBLEND_INVSRCCOLOR = 4,
  KQ_D3DBLEND_SRCALPHA = 5,
  KQ_D3DBLEND_INVSRCALPHA = 6,
  KQ_D3DBLENDOP_ADD = 1,
  KQ_D3DBLENDOP_REVSUBTRACT = 3,
  // A blend_op that leaves the three blend fields unchanged when set.
  KQ_PASS_BLEND_KEEP = 0x7FFFFFFFu
};

// One layer's pass (all words; values are Direct3D 8 enumerations).
struct kqMaterialPass {
  uint32_t uses_previous;  // 1: folds in the previous layer's result
  uint32_t drawn;          // 1: drawn on its own
  uint32_t colour_arg1, colour_op, colour_arg2;
  uint32_t alpha_arg1, alpha_op, alpha_arg2;
  uint32_t blend;       // alpha blending on
  uint32_t alpha_test;  // alpha test on
  uint32_t alpha_ref;
  uint32_t z_write;
  uint32_t lit;       // vertex lighting on
  uint32_t specular;  // specular mode 0, 1 or 2 of the vertex-shader state
  uint32_t src_blend, blend_op, dest_blend;
  uint32_t coord_source;  // 0-3 a coordinate set, 4-7 generated (stage source bits)
};

static_assert(sizeof(kqMaterialPass) == 18 * 4, "a pass descriptor is 18 words");

enum { KQ_MATERIAL_PASSES = 8 };

// Called by a set-up once the device is ready for the pass, with the
// caller's argument and the pass number (0).
typedef void (*kqPassDrawCallback)(void* argument, int pass);
// A single-pass set-up: sets the device up for the material's first two or
// three layers, calls the callback when there is one, and answers the
// number of layers it drew (2 or 3). The transform is not read.
typedef int (*kqPassSetupFunction)(kqMaterial* material, kqM34* transform,
                                   kqPassDrawCallback callback, void* argument);

// Material flags the pass preparation reads.
enum : uint32_t {
  KQ_MATERIAL_GLOBAL_COLOUR = 0x1,   // modulate by kqgGlobal_colour
  KQ_MATERIAL_DIFFUSE_COLOUR = 0x2,  // use the material's diffuse colour
  KQ_MATERIAL_BRIGHTEN = 0x4,        // brighten unlit modulation; adds a colour element
  KQ_MATERIAL_LIGHTING = 0x8,
  KQ_MATERIAL_SPECULAR = 0x10,
  KQ_MATERIAL_TRANSLUCENT = 0x80,
  KQ_MATERIAL_NO_Z_WRITE = 0x400,
  KQ_MATERIAL_BOOST = 0x80000,               // boost modulation
  KQ_MATERIAL_NO_SPECULAR_ALPHA = 0x8000000  // no specular alpha cut (same bit as see-through)
};

// Layer flags.
enum : uint8_t {
  KQ_LAYER_DISABLED = 0x01,
  KQ_LAYER_FLIPBOOK_FIXED = 0x02,    // flipbook at the layer's frame
  KQ_LAYER_FLIPBOOK_RUNNING = 0x08,  // flipbook running at the layer's frame rate
  KQ_LAYER_SCROLL = 0x10,
  KQ_LAYER_LIT = 0x20,
  KQ_LAYER_SPECULAR = 0x40
};

// Alpha kinds of a layer.
enum : uint8_t {
  KQ_ALPHA_KIND_ALPHA = 0,
  KQ_ALPHA_KIND_ADD = 1,
  KQ_ALPHA_KIND_MULTIPLY = 2,
  KQ_ALPHA_KIND_SUBTRACT = 3,
  KQ_ALPHA_KIND_INVERSE_MULTIPLY = 4,
  KQ_ALPHA_KIND_SPECULAR_ADD = 5
};

// Four floats, 1.0 each; nothing in the engine writes them.
extern float kqgGlobal_colour[4];
// 0; at 2, boosted materials modulate twice or four times. No writer.
extern int32_t kqgModulate_boost_mode;
// 0; non-zero stops the layers' flipbooks and scrolling. No writer.
extern int32_t kqgTexture_animation_off;

// Mask bits 0x02, 0x04, 0x08 or 0x80 rebuild the descriptors (and try a
// single-pass set-up), 0x20 the coordinate sources. At most
// KQ_MATERIAL_PASSES layers get a descriptor. Touches no device unless a
// set-up is to be validated, and validation without a device fails. Answers 0.
int PDPrepareMaterial(kqMaterial* material, uint32_t mask);
// Picks the single-pass set-up for the first layers, or folds two layers'
// descriptors into one, and sets fast_setup (NULL when none validates).
void ChooseMaterialPassSetup(kqMaterial* material);
// Runs the set-up without a callback and asks the device to validate the
// state: 0, or the device's failure (also a failure without a device).
int32_t ValidatePassSetup(kqMaterial* material, kqPassSetupFunction setup);
// Non-zero when the device's texture operations include MODULATE4X.
int PDDeviceHasModulate4X(void);

// The nine set-ups.
int SetupPassSpecularMap(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                         void* argument);
int SetupPassTextureBlend(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                          void* argument);
int SetupPassTextureAddSubtract(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                                void* argument);
int SetupPassTextureMaskedAdd(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                              void* argument);
int SetupPassScaledTextureAdd(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                              void* argument);
int SetupPassScaledTextureOp(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                             void* argument);
int SetupPassScaledTextureOpAdd(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                                void* argument);
int SetupPassScaledTextureAddSubtract(kqMaterial* material, kqM34* transform,
                                      kqPassDrawCallback callback, void* argument);
int SetupPassTwoTextureAddSubtract(kqMaterial* material, kqM34* transform,
                                   kqPassDrawCallback callback, void* argument);

// The flipbook frame of a running layer at time t seconds: t x rate wrapped
// into 0 .. columns x rows - 1 (floors toward minus infinity). Columns or
// rows of 0 or less count as 1. Platform-free, so that it can be checked
// without a device.
float FlipbookFrameAt(double t, float frame_rate, float columns, float rows);
// The flipbook constant register (1/columns, 1/rows, frame/columns,
// frame/rows); columns or rows of 0 or less count as 1.
void FlipbookConstants(float out[4], float columns, float rows, float frame);

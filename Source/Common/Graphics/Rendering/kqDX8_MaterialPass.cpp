// The Direct3D 8 side of the material passes (see kq_MaterialPass.h): the
// nine single-pass set-ups, their validation and their helpers. Every
// device state goes through the engine's caches.
#include "kqDX8_MaterialPass.h"

#include <windows.h>
#include <d3d8.h>
#include <stddef.h>
#include <string.h>

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kq_Debug.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Timer.h"
#include "kq_VertexShaderText.h"

// The descriptors hold Direct3D's numbers.
static_assert(KQ_D3DTOP_DISABLE == (uint32_t)D3DTOP_DISABLE &&
                  KQ_D3DTOP_SELECTARG1 == (uint32_t)D3DTOP_SELECTARG1 &&
                  KQ_D3DTOP_SELECTARG2 == (uint32_t)D3DTOP_SELECTARG2 &&
                  KQ_D3DTOP_MODULATE == (uint32_t)D3DTOP_MODULATE &&
                  KQ_D3DTOP_MODULATE2X == (uint32_t)D3DTOP_MODULATE2X &&
                  KQ_D3DTOP_MODULATE4X == (uint32_t)D3DTOP_MODULATE4X &&
                  KQ_D3DTOP_ADD == (uint32_t)D3DTOP_ADD &&
                  KQ_D3DTOP_SUBTRACT == (uint32_t)D3DTOP_SUBTRACT &&
                  KQ_D3DTOP_BLENDTEXTUREALPHA == (uint32_t)D3DTOP_BLENDTEXTUREALPHA &&
                  KQ_D3DTOP_BLENDFACTORALPHA == (uint32_t)D3DTOP_BLENDFACTORALPHA &&
                  KQ_D3DTOP_MODULATEALPHA_ADDCOLOR == (uint32_t)D3DTOP_MODULATEALPHA_ADDCOLOR &&
                  KQ_D3DTOP_MULTIPLYADD == (uint32_t)D3DTOP_MULTIPLYADD,
              "texture operations");
// Direct3D defines these as plain macros, not enumerators, hence no casts. A descriptor's argument
// can be used without conversion only while both sets agree; a mismatch stops the build instead of
// selecting another colour source at run time.
static_assert(KQ_D3DTA_DIFFUSE == D3DTA_DIFFUSE && KQ_D3DTA_CURRENT == D3DTA_CURRENT &&
                  KQ_D3DTA_TEXTURE == D3DTA_TEXTURE && KQ_D3DTA_TFACTOR == D3DTA_TFACTOR &&
                  KQ_D3DTA_SPECULAR == D3DTA_SPECULAR && KQ_D3DTA_TEMP == D3DTA_TEMP &&
                  KQ_D3DTA_ALPHAREPLICATE == D3DTA_ALPHAREPLICATE,
              "texture arguments");
// The last comparison is between two engine values, not Direct3D ones: a pass's "keep" operation
// has to be the same number that SetBlendStateCached tests for, or it would be sent to the device
// as a blend operation.
static_assert(KQ_D3DBLEND_ZERO == (uint32_t)D3DBLEND_ZERO &&
                  KQ_D3DBLEND_ONE == (uint32_t)D3DBLEND_ONE &&
                  KQ_D3DBLEND_SRCCOLOR == (uint32_t)D3DBLEND_SRCCOLOR &&
                  KQ_D3DBLEND_INVSRCCOLOR == (uint32_t)D3DBLEND_INVSRCCOLOR &&
                  KQ_D3DBLEND_SRCALPHA == (uint32_t)D3DBLEND_SRCALPHA &&
                  KQ_D3DBLEND_INVSRCALPHA == (uint32_t)D3DBLEND_INVSRCALPHA &&
                  KQ_D3DBLENDOP_ADD == (uint32_t)D3DBLENDOP_ADD &&
                  KQ_D3DBLENDOP_REVSUBTRACT == (uint32_t)D3DBLENDOP_REVSUBTRACT &&
                  KQ_PASS_BLEND_KEEP == KQ_BLEND_OP_KEEP,
              "blend factors and operations");

// Short names keep the stage set-ups below readable as formulas. The two _ALPHA values replicate
// the alpha channel into red, green and blue, so that a colour operation can multiply by an alpha.
// With four stages the flipbook registers are c18 to c21, clear of the colours in c13 to c15.
enum : uint32_t {
  REG_DIFFUSE = 13,   // c13 diffuse colour and alpha, c14 specular, c15 emissive
  REG_FLIPBOOK = 18,  // c(18 + stage)
  T = D3DTA_TEXTURE,
  D = D3DTA_DIFFUSE,
  C = D3DTA_CURRENT,
  TF_ALPHA = D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE,
  D_ALPHA = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE
};

// Tests the engine's caps copy, which ReadDeviceCaps refreshes; the device itself is not asked.
int PDDeviceHasModulate4X(void) {
  return (kqgDevice_caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE4X) != 0;
}

// ---- Helpers
// ---------------------------------------------------------------------

void SetPassAlphaStates(void) {
  // The set-ups combine their layers inside the texture stages in a single pass, so the result
  // replaces the frame buffer's pixel and needs no blending with it.
  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
  if (kqgVertex_shader_state.flags & KQ_VS_CLIP_ALPHA) {
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, 1);
    SetRenderStateCached(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    SetRenderStateCached(D3DRS_ALPHAREF, 0x7F);
  } else {
    // Switched off explicitly, since an earlier draw may have left the test on. The function and
    // reference value can stay as they are: they have no effect while the test is off.
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
  }
}

// Builds c13 to c15 in one local block, so that one comparison and one device call cover all three
// registers. The alpha comes from the caller because the set-ups differ in which layer supplies
// it: some pass layer 0's, others layer 1's.
void SetMaterialColourConstants(kqMaterial* material, float alpha) {
  const uint32_t flags = material->flags;
  float c[3][4];
  const bool own = (flags & KQ_MATERIAL_DIFFUSE_COLOUR) != 0;
  c[0][0] = own ? material->diffuse_red : 1.0f;
  c[0][1] = own ? material->diffuse_green : 1.0f;
  c[0][2] = own ? material->diffuse_blue : 1.0f;
  c[0][3] = alpha;
  // The global colour scales the alpha as well as red, green and blue: an alpha of 0.5 with a
  // global alpha of 0.5 is sent as 0.25.
  if (flags & KQ_MATERIAL_GLOBAL_COLOUR)
    for (int i = 0; i < 4; i++) c[0][i] *= kqgGlobal_colour[i];
  c[1][0] = material->specular_red;
  c[1][1] = material->specular_green;
  c[1][2] = material->specular_blue;
  c[1][3] = material->specular_power;
  c[2][0] = material->emissive_red;
  c[2][1] = material->emissive_green;
  c[2][2] = material->emissive_blue;
  c[2][3] = (flags & KQ_MATERIAL_NO_SPECULAR_ALPHA) ? -2.0f : 0.5f;
  if (!VertexShaderConstantsDiffer(REG_DIFFUSE, c, 3)) return;
  Direct3DDevice8->SetVertexShaderConstant(REG_DIFFUSE, c, 3);
  // The block was sent directly, not through SetVertexShaderConstantCached, so the cache must be
  // updated by hand. Without this copy a later comparison would work from old values and could
  // drop a needed change.
  memcpy(kqgVertex_shader_constants[REG_DIFFUSE], c, sizeof c);
}

// Uses the same register, c(18 + stage), as SetStageTextureScroll. A stage can therefore have a
// flipbook or a scroll, not both, and whichever is set last owns the register.
void SetFlipbookConstants(uint32_t stage, float columns, float rows, float frame) {
  float c[4];
  FlipbookConstants(c, columns, rows, frame);
  SetVertexShaderConstantCached(REG_FLIPBOOK + stage, c);
}

// Flipbooks run with the running clock (kq_GetTime): the frame period is a
// duration and would leave them standing still.
void SetupStageAnimation(uint32_t stage, const kqMaterialLayer* layer) {
  // A reference, so each branch edits the live generator state. The branches form a priority
  // order: animation switched off, fixed frame, running flipbook, scroll, none. A layer with
  // several of these flags gets the first that matches.
  uint8_t& coords = kqgVertex_shader_state.stage_coords[stage];
  const uint8_t flipbook_bits =
      KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX | KQ_VS_STAGE_SCROLL;
  if (kqgTexture_animation_off) {
    coords &= (uint8_t)~flipbook_bits;
  } else if (layer->flags & KQ_LAYER_FLIPBOOK_FIXED) {
    // Sets the flipbook bit and clears its two rivals in one assignment; a scroll bit left from an
    // earlier material would claim the register that is about to receive the frame constants.
    coords = (uint8_t)((coords | KQ_VS_STAGE_FLIPBOOK) &
                       ~(KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX | KQ_VS_STAGE_SCROLL));
    SetFlipbookConstants(stage, layer->columns, layer->rows, (float)layer->frame);
  } else if (layer->flags & KQ_LAYER_FLIPBOOK_RUNNING) {
    coords = (uint8_t)((coords | KQ_VS_STAGE_FLIPBOOK) &
                       ~(KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX | KQ_VS_STAGE_SCROLL));
    SetFlipbookConstants(
        stage, layer->columns, layer->rows,
        FlipbookFrameAt(kq_GetTime(), layer->frame_rate, layer->columns, layer->rows));
  } else if (layer->flags & KQ_LAYER_SCROLL) {
    // Only the flipbook bits are cleared here. SetStageTextureScroll sets the scroll bit itself
    // after writing the offset.
    coords &= (uint8_t) ~(KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX);
    SetStageTextureScroll(stage, 1, layer->scroll_u, layer->scroll_v);
  } else {
    coords &= (uint8_t)~flipbook_bits;
  }
}

// ---- Steps the set-ups share
// -------------------------------------------------------

// The first steps of every set-up: lighting and specular, depth writes.
static void BeginPass(const kqMaterial* material, uint32_t specular_mode) {
  // Lighting and depth writing come from pass 0 whatever layers the set-up shows, because all of
  // them are drawn in one go.
  const kqMaterialPass& p0 = material->passes[0];
  SetSpecularModeCached(p0.lit, specular_mode);
  SetRenderStateCached(D3DRS_ZWRITEENABLE, p0.z_write);
}

// The usual form, with pass 0's own specular mode. SetupPassSpecularMap uses the other overload to
// force mode 1.
static void BeginPass(const kqMaterial* material) {
  BeginPass(material, material->passes[0].specular);
}

// Binds the stage's texture (NULL: none) and clears its from-colour bit.
static void BindStage(uint32_t stage, const kqMaterialLayer* layer) {
  SetTextureCached(stage, layer != NULL ? layer->image : NULL);
  // The coordinate bits outlive a draw, so a from-colour bit set for an earlier material has to be
  // removed when the stage is taken over.
  kqgVertex_shader_state.stage_coords[stage] &= (uint8_t)~KQ_VS_STAGE_FROM_COLOUR;
}

// Wrap modes and coordinate source of a stage from the layer it shows.
static void StageAddressing(kqMaterial* material, uint32_t stage, int layer_index) {
  // Stage and layer are separate numbers: SetupPassTextureBlend shows layer 1 on stage 0, so stage
  // 0 gets the wrap modes of layers[1] and the coordinate source of passes[1].
  const kqMaterialLayer* const layer = &material->layers[layer_index];
  SetTextureStageStateCached(stage, D3DTSS_ADDRESSU, (uint32_t)(int32_t)layer->wrap_u);
  SetTextureStageStateCached(stage, D3DTSS_ADDRESSV, (uint32_t)(int32_t)layer->wrap_v);
  uint8_t& coords = kqgVertex_shader_state.stage_coords[stage];
  // A layer that has a pass of its own takes the source from that pass. The index test also keeps
  // a higher layer from reading past the passes array; such a layer uses its own coord_set.
  const uint32_t source = layer_index < KQ_MATERIAL_PASSES
                              ? material->passes[layer_index].coord_source
                              : layer->coord_set;
  // Replaces only the source field, so flipbook and scroll bits are untouched and this step may
  // come before or after SetupStageAnimation.
  coords = (uint8_t)((coords & ~KQ_VS_STAGE_SOURCE_MASK) | (source & KQ_VS_STAGE_SOURCE_MASK));
}

// Overwrites the count that DisableTextureStagesFrom records, so it must be called after that
// function to have any effect.
static void SetActiveStages(uint32_t count) {
  uint32_t& flags = kqgVertex_shader_state.flags;
  flags = (flags & ~KQ_VS_ACTIVE_STAGES_MASK) | (count & KQ_VS_ACTIVE_STAGES_MASK);
}

// A null callback means "set the states only". ValidatePassSetup relies on this, and so do the
// set-ups that extend another one.
static void Draw(kqPassDrawCallback callback, void* argument) {
  if (callback != NULL) callback(argument, 0);
}

// The end of a two-layer set-up: stages from first_unused off, two layers'
// worth of generated stages, then the draw.
static void DrawTwoLayerPass(uint32_t first_unused, kqPassDrawCallback callback, void* argument) {
  // The order matters: disabling from stage 3 records 3 active stages and disabling from stage 1
  // records 1. The next call then replaces either number with 2.
  DisableTextureStagesFrom(first_unused);
  SetActiveStages(2);
  Draw(callback, argument);
}

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. For 1.0 the sum is 255.5, which the
// upper limit brings to 255.
static uint32_t AlphaByte(float alpha) {
  float value = alpha * 255.0f + 0.5f;
  // Written as a negated comparison so that a NaN, which fails every comparison, also becomes 0.
  // Converting a NaN or a negative number to an unsigned integer would be undefined.
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 255.0f) value = 255.0f;
  return (uint32_t)value;
}

// The alpha of layer 2 when the material has one, else of layer 1.
static float ThirdLayerAlpha(const kqMaterial* material) {
  return material->layers[material->layer_count > 2 ? 2 : 1].alpha;
}

// ---- The set-ups
// ---------------------------------------------------------------------

int SetupPassSpecularMap(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                         void* argument) {
  const kqMaterialLayer* const L = material->layers;
  // Specular mode 1 is forced, whatever pass 0 says, because stage 1 multiplies its texture by the
  // interpolated specular colour.
  BeginPass(material, 1);
  BindStage(0, &L[0]);
  BindStage(1, &L[1]);
  BindStage(2, NULL);
  SetPassAlphaStates();
  SetTextureStageStateCached(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  SetTextureStageStateCached(1, D3DTSS_RESULTARG, D3DTA_TEMP);
  SetTextureStageStateCached(2, D3DTSS_RESULTARG, D3DTA_CURRENT);
  // The three stages compute diffuse x texture 0 + specular x texture 1. Stage 0 leaves the first
  // product in the current register, stage 1 puts the second into the temporary register so as not
  // to overwrite it, and stage 2 adds the two.
  SetTextureStageOpsCached(0, T, D3DTOP_MODULATE, D, T, D3DTOP_DISABLE, C);
  SetTextureStageOpsCached(1, T, D3DTOP_MODULATE, D3DTA_SPECULAR, T, D3DTOP_DISABLE, C);
  SetTextureStageOpsCached(2, C, D3DTOP_ADD, D3DTA_TEMP, T, D3DTOP_DISABLE, C);
  StageAddressing(material, 0, 0);
  StageAddressing(material, 1, 1);
  SetMaterialColourConstants(material, L[1].alpha);
  SetupStageAnimation(0, &L[0]);
  SetupStageAnimation(1, &L[1]);
  // Stage 2 only adds and samples nothing, so disabling starts at 3 while the generator is told of
  // two stages.
  DrawTwoLayerPass(3, callback, argument);
  return 2;
}

int SetupPassTextureBlend(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                          void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[1]);
  SetPassAlphaStates();
  // Only the factor's alpha byte matters to BLENDFACTORALPHA, so the colour bytes stay 0. An alpha
  // of 0.5 gives 0x80000000.
  SetRenderStateCached(D3DRS_TEXTUREFACTOR, AlphaByte(L[1].alpha) << 24);
  // The result is texture x a + diffuse x (1 - a), with a the factor's alpha. Layer 0's texture is
  // not sampled; the diffuse colour takes its place. The output alpha is the diffuse alpha.
  SetTextureStageOpsCached(0, T, D3DTOP_BLENDFACTORALPHA, D, D, D3DTOP_SELECTARG1, C);
  StageAddressing(material, 0, 1);
  SetMaterialColourConstants(material, L[1].alpha);
  SetupStageAnimation(0, &L[1]);
  DrawTwoLayerPass(1, callback, argument);
  return 2;
}

int SetupPassTextureAddSubtract(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                                void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[1]);
  SetPassAlphaStates();
  SetTextureStageStateCached(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  const uint32_t op = L[1].alpha_kind == KQ_ALPHA_KIND_ADD ? D3DTOP_ADD : D3DTOP_SUBTRACT;
  // SUBTRACT computes argument 1 minus argument 2, so the diffuse colour has to come first: the
  // texture is taken away from it. For ADD the order makes no difference.
  SetTextureStageOpsCached(0, D, op, T, D, D3DTOP_SELECTARG1, C);
  StageAddressing(material, 0, 1);
  SetMaterialColourConstants(material, L[1].alpha);
  SetupStageAnimation(0, &L[1]);
  DrawTwoLayerPass(1, callback, argument);
  return 2;
}

int SetupPassTextureMaskedAdd(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                              void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[0]);
  BindStage(1, &L[1]);
  SetTextureCached(2, NULL);
  SetPassAlphaStates();
  SetTextureStageStateCached(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  SetTextureStageStateCached(1, D3DTSS_RESULTARG, D3DTA_CURRENT);
  SetTextureStageOpsCached(0, T, D3DTOP_MODULATE, D, D, D3DTOP_SELECTARG1, C);
  // MODULATEALPHA_ADDCOLOR gives argument 1's colour plus argument 1's alpha times argument 2's
  // colour. Stage 0 selected the diffuse alpha, so the sum is texture 0 x diffuse + diffuse alpha
  // x texture 1.
  SetTextureStageOpsCached(1, C, D3DTOP_MODULATEALPHA_ADDCOLOR, T, C, D3DTOP_SELECTARG1, C);
  StageAddressing(material, 0, 0);
  StageAddressing(material, 1, 1);
  SetMaterialColourConstants(material, L[1].alpha);
  SetupStageAnimation(0, &L[0]);
  SetupStageAnimation(1, &L[1]);
  DrawTwoLayerPass(2, callback, argument);
  return 2;
}

int SetupPassScaledTextureAdd(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                              void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[1]);
  SetPassAlphaStates();
  const uint32_t scale = AlphaByte(L[1].alpha);
  // One factor carries two scales: its colour bytes hold layer 1's alpha for stage 0 here, and its
  // alpha byte is what SetupPassScaledTextureAddSubtract reads through TF_ALPHA for layer 2.
  SetRenderStateCached(D3DRS_TEXTUREFACTOR, (AlphaByte(ThirdLayerAlpha(material)) << 24) |
                                                (scale << 16) | (scale << 8) | scale);
  // MULTIPLYADD has a third input, argument 0, which is added to the product of the other two:
  // diffuse + texture x factor. SetTextureStageOpsCached does not cover argument 0, so it is set
  // separately.
  SetTextureStageStateCached(0, D3DTSS_COLORARG0, D);
  SetTextureStageOpsCached(0, T, D3DTOP_MULTIPLYADD, D3DTA_TFACTOR, T, D3DTOP_SELECTARG2, D);
  StageAddressing(material, 0, 1);
  SetMaterialColourConstants(material, L[0].alpha);
  SetupStageAnimation(0, &L[1]);
  // Without a callback the later stages are left alone, since SetupPassScaledTextureAddSubtract
  // calls this for stage 0 and then fills stages 1 and 2 itself.
  if (callback != NULL) {
    DisableTextureStagesFrom(1);
    Draw(callback, argument);
  }
  return 2;
}

int SetupPassScaledTextureOp(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                             void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[1]);
  BindStage(1, NULL);
  SetPassAlphaStates();
  const uint32_t scale = AlphaByte(L[1].alpha);
  // Without a third layer the alpha byte repeats layer 1's scale, and layers[2] is not read.
  const uint32_t alpha = material->layer_count >= 3 ? AlphaByte(L[2].alpha) : scale;
  SetRenderStateCached(D3DRS_TEXTUREFACTOR, (alpha << 24) | (scale << 16) | (scale << 8) | scale);
  SetTextureStageOpsCached(0, T, D3DTOP_MODULATE, D3DTA_TFACTOR, T, D3DTOP_SELECTARG2, D);
  // Stage 0 has left texture x factor in the current register; the material's second pass chooses
  // how it meets the diffuse colour. The diffuse colour is argument 1, so a subtraction removes
  // the scaled texture from it.
  SetTextureStageOpsCached(1, D, material->passes[1].colour_op, C, T, D3DTOP_SELECTARG2, D);
  StageAddressing(material, 0, 1);
  SetMaterialColourConstants(material, L[0].alpha);
  SetupStageAnimation(0, &L[1]);
  if (callback != NULL) {
    DrawTwoLayerPass(2, callback, argument);
  }
  return 2;
}

int SetupPassScaledTextureOpAdd(kqMaterial* material, kqM34* transform, kqPassDrawCallback callback,
                                void* argument) {
  const kqMaterialLayer* const L = material->layers;
  // The null callback stops the inner set-up before it disables stages or draws. It has also put
  // layer 2's alpha into the factor's alpha byte, which stage 2 uses below; this set-up therefore
  // needs a material with three layers.
  SetupPassScaledTextureOp(material, transform, NULL, NULL);
  BindStage(2, &L[2]);
  SetTextureStageStateCached(2, D3DTSS_COLORARG0, C);
  // Adds texture 2 x layer 2's alpha to what stages 0 and 1 produced, which enters as argument 0.
  SetTextureStageOpsCached(2, TF_ALPHA, D3DTOP_MULTIPLYADD, T, T, D3DTOP_DISABLE, C);
  StageAddressing(material, 2, 2);
  SetupStageAnimation(2, &L[2]);
  DisableTextureStagesFrom(3);
  Draw(callback, argument);
  return 3;
}

int SetupPassScaledTextureAddSubtract(kqMaterial* material, kqM34* transform,
                                      kqPassDrawCallback callback, void* argument) {
  const kqMaterialLayer* const L = material->layers;
  // Prepares stage 0 as diffuse + texture 1 x scale without drawing, and the factor whose alpha
  // byte scales layer 2.
  SetupPassScaledTextureAdd(material, transform, NULL, NULL);
  BindStage(1, &L[2]);
  BindStage(2, NULL);
  // Stage 1 writes its product to the temporary register so that stage 0's sum survives in the
  // current one. Stage 2 then subtracts: sum - texture 2 x layer 2's alpha.
  SetTextureStageStateCached(1, D3DTSS_RESULTARG, D3DTA_TEMP);
  SetTextureStageOpsCached(1, TF_ALPHA, D3DTOP_MODULATE, T, T, D3DTOP_DISABLE, C);
  SetTextureStageOpsCached(2, C, D3DTOP_SUBTRACT, D3DTA_TEMP, T, D3DTOP_DISABLE, C);
  StageAddressing(material, 1, 2);
  SetupStageAnimation(1, &L[2]);
  DisableTextureStagesFrom(3);
  Draw(callback, argument);
  // Restored only after the draw, which still needs the temporary target. SetupPassScaledTextureOp
  // uses stage 1 without setting its result register and expects the current one.
  SetTextureStageStateCached(1, D3DTSS_RESULTARG, D3DTA_CURRENT);
  return 3;
}

int SetupPassTwoTextureAddSubtract(kqMaterial* material, kqM34*, kqPassDrawCallback callback,
                                   void* argument) {
  const kqMaterialLayer* const L = material->layers;
  BeginPass(material);
  BindStage(0, &L[0]);
  BindStage(1, &L[1]);
  BindStage(2, NULL);
  SetPassAlphaStates();
  // Here the first product waits in the temporary register and the second goes to the current one,
  // so stage 2 can compute texture 0 x diffuse plus or minus texture 1 x diffuse alpha, in that
  // order.
  SetTextureStageStateCached(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  SetTextureStageStateCached(1, D3DTSS_RESULTARG, D3DTA_CURRENT);
  SetTextureStageStateCached(2, D3DTSS_RESULTARG, D3DTA_CURRENT);
  SetTextureStageOpsCached(0, T, D3DTOP_MODULATE, D, D, D3DTOP_SELECTARG1, C);
  // The alpha is taken from the diffuse colour again, because stage 0's alpha went to the
  // temporary register with its colour.
  SetTextureStageOpsCached(1, T, D3DTOP_MODULATE, D_ALPHA, T, D3DTOP_SELECTARG2, D);
  const uint32_t op = L[1].alpha_kind == KQ_ALPHA_KIND_ADD ? D3DTOP_ADD : D3DTOP_SUBTRACT;
  SetTextureStageOpsCached(2, D3DTA_TEMP, op, C, T, D3DTOP_DISABLE, C);
  StageAddressing(material, 0, 0);
  StageAddressing(material, 1, 1);
  SetMaterialColourConstants(material, L[1].alpha);
  SetupStageAnimation(0, &L[0]);
  SetupStageAnimation(1, &L[1]);
  DisableTextureStagesFrom(3);
  Draw(callback, argument);
  // Several set-ups, such as SetupPassTextureBlend, use stage 0 without choosing its result
  // register, so it goes back to the current one once the draw is done.
  SetTextureStageStateCached(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  return 2;
}

// ---- Validation
// ---------------------------------------------------------------------

int32_t ValidatePassSetup(kqMaterial* material, kqPassSetupFunction setup) {
  // A material made before the device (the library's "Default") is
  // prepared without one: nothing validates.
  if (Direct3DDevice8 == NULL) return (int32_t)D3DERR_INVALIDCALL;
  // Runs the real set-up with no callback, so nothing is drawn, but its states stay on the device
  // and in the caches afterwards. ValidateDevice judges whatever is set at that moment, so it has
  // to follow directly.
  setup(material, kq_M34_Identity(), NULL, NULL);
  DWORD passes = 0;
  const HRESULT result = Direct3DDevice8->ValidateDevice(&passes);
  if (FAILED(result)) {
    kq_DebugPrintf("%s", DX8ErrorString(result));
    return (int32_t)result;
  }
  return 0;
}

// Material passes on a recording device: which single-pass set-up a
// material gets from a device that validates every set-up and from one that
// refuses, the device state a set-up leaves (through the caches, so a
// repeat costs no device call), the restored result arguments, the colour,
// flipbook and scroll constants, and a material made before any device.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kqDX8_MaterialPass.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_RecordedDeviceTest.h"
#include "kq_VertexShaderText.h"

namespace {

// A recording device whose ValidateDevice answers are scripted: each call
// takes the front one; an empty script validates.
class ScriptedValidation : public kqtest::RecordingDevice {
public:
  std::deque<HRESULT> validate_results;
  // While this holds a failure code, each call answers it and validate_results is left untouched,
  // since it is tested before the script is read.
  HRESULT refuse_all = D3D_OK;
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* passes) override {
    // The note comes before any answer, so a refused validation counts in the log just like an
    // accepted one.
    log.Note("ValidateDevice");
    if (passes != NULL) *passes = 1;
    if (FAILED(refuse_all)) return refuse_all;
    if (validate_results.empty()) return D3D_OK;
    const HRESULT result = validate_results.front();
    validate_results.pop_front();
    return result;
  }
};

// Image() turns NONE into a null pointer, PLAIN into a KQ_IMAGE_888 image and ALPHA_IMAGE into a
// KQ_IMAGE_8888 image with the alpha flag.
enum ImageKind { NONE, PLAIN, ALPHA_IMAGE };

// The cases fill this by position, so the field order matters: {PLAIN, 0.5f, 1, 0} is a plain
// image at alpha 0.5 with alpha_kind 1 and no flags.
struct LayerSpec {
  ImageKind image;
  float alpha;
  uint8_t alpha_kind;
  uint8_t flags;
};

// Puts the scripted device in place of the base fixture's own. The two keep separate logs, so
// checks in these tests must ask scripted and not device.
class MaterialPassDevice : public kqtest::RecordedDeviceTest {
protected:
  void SetUp() override {
    // The base set-up has to run first: it points Direct3DDevice8 at its own device and resets the
    // caches there. The calls it causes therefore land in the other log, and scripted starts with
    // an empty one.
    RecordedDeviceTest::SetUp();
    Direct3DDevice8 = &scripted;
    kqgMaterials = NULL;
    kqgMaterial_count = 0;
    // Level 3 lets the three-layer set-ups be chosen. The choice test changes it for each case, so
    // TearDown puts it back.
    kqgMultitexture_level = 3;
    kqgVertex_shader_state = kqVertexShaderState();
  }
  // Takes the images away from the materials before releasing them, because the fixture owns the
  // images and frees them itself just after. The base TearDown must come last, since it shuts down
  // the memory system that MemFree needs.
  void TearDown() override {
    for (kqMaterial* m : materials_) {
      for (int i = 0; i < m->layer_count; i++) m->layers[i].image = NULL;
      kq_ReleaseMaterial(m);
    }
    for (kq_IMGMAP* image : images_) MemFree(image);
    kqgMultitexture_level = 3;
    RecordedDeviceTest::TearDown();
  }

  // Makes a zeroed image header with just the fields set here and no pixels. It is remembered in
  // images_, so a test must not free it. NONE answers NULL, which is how a layer has no texture.
  kq_IMGMAP* Image(ImageKind kind) {
    if (kind == NONE) return NULL;
    kq_IMGMAP* image = (kq_IMGMAP*)MemAlloc(sizeof(kq_IMGMAP), KQ_MEM_ZERO);
    image->format = kind == ALPHA_IMAGE ? KQ_IMAGE_8888 : KQ_IMAGE_888;
    image->flags = kind == ALPHA_IMAGE ? KQ_IMGMAP_ALPHA : 0;
    image->surface_format = KQ_D3DFMT_R5G6B5;
    image->ref_count = 1;
    images_.push_back(image);
    return image;
  }

  // A material of the given layers (material flags 0), not yet updated.
  kqMaterial* Material(const std::vector<LayerSpec>& layers) {
    // The layers must be counted out before the loop writes to them, and clearing the flags drops
    // whatever creation set. No set-up has been chosen yet: a test first changes what it needs and
    // then calls kq_UpdateMaterial.
    kqMaterial* m = kq_CreateMaterial(NULL, 0);
    kq_SetMaterialLayerCount(m, (int32_t)layers.size());
    m->flags = 0;
    for (size_t i = 0; i < layers.size(); i++) {
      kqMaterialLayer& layer = m->layers[i];
      layer.image = Image(layers[i].image);
      layer.alpha = layers[i].alpha;
      layer.alpha_kind = layers[i].alpha_kind;
      layer.flags = layers[i].flags;
    }
    materials_.push_back(m);
    return m;
  }

  ScriptedValidation scripted;
  std::vector<kqMaterial*> materials_;
  std::vector<kq_IMGMAP*> images_;
};

// One row of the choice table: the layers, the value for kqgMultitexture_level and the set-up
// expected from a validating device. A NULL setup means that no single-pass set-up may be chosen.
struct ChoiceCase {
  const char* what;
  std::vector<LayerSpec> layers;
  uint32_t level;
  kqPassSetupFunction setup;
};

const uint8_t LIT = KQ_LAYER_LIT, OFF = KQ_LAYER_DISABLED;

// Going by the row names, alpha_kind 0 blends, 1 adds and 3 subtracts. The same three layers with
// alphas 1, 0.5 and 0.25 appear at levels 3, 2 and 1 and expect a different function each time; at
// level 1 it is the one that also serves two layers.
std::vector<ChoiceCase> ChoiceCases() {
  const LayerSpec colour = {NONE, 1.0f, 0, 0};
  const LayerSpec plain = {PLAIN, 1.0f, 0, 0};
  return {
      {"blend over a colour", {colour, {PLAIN, 0.5f, 0, 0}}, 3, SetupPassTextureBlend},
      {"add over a colour", {colour, {PLAIN, 1.0f, 1, 0}}, 3, SetupPassTextureAddSubtract},
      {"subtract over a colour", {colour, {PLAIN, 1.0f, 3, 0}}, 3, SetupPassTextureAddSubtract},
      {"scaled add, two layers", {colour, {PLAIN, 0.5f, 1, 0}}, 3, SetupPassScaledTextureOp},
      {"scaled add then add, level 3",
       {colour, {PLAIN, 0.5f, 1, 0}, {PLAIN, 0.25f, 1, 0}},
       3,
       SetupPassScaledTextureOpAdd},
      {"scaled add then subtract, level 2",
       {colour, {PLAIN, 0.5f, 1, 0}, {PLAIN, 0.25f, 1, 0}},
       2,
       SetupPassScaledTextureAddSubtract},
      {"scaled add, level 1",
       {colour, {PLAIN, 0.5f, 1, 0}, {PLAIN, 0.25f, 1, 0}},
       1,
       SetupPassScaledTextureOp},
      {"scaled subtract over a subtracting third layer",
       {colour, {PLAIN, 0.5f, 3, 0}, {PLAIN, 0.25f, 3, 0}},
       3,
       SetupPassScaledTextureOp},
      {"masked add", {plain, {ALPHA_IMAGE, 1.0f, 1, 0}}, 3, SetupPassTextureMaskedAdd},
      {"masked subtract", {plain, {ALPHA_IMAGE, 1.0f, 3, 0}}, 3, SetupPassTwoTextureAddSubtract},
      {"specular map", {{PLAIN, 1.0f, 5, 0}, {PLAIN, 1.0f, 5, LIT}}, 3, SetupPassSpecularMap},
      {"multitexturing off", {colour, {PLAIN, 0.5f, 0, 0}}, 0, NULL},
      {"second layer disabled", {colour, {PLAIN, 0.5f, 0, OFF}}, 3, NULL},
      {"first layer disabled", {{NONE, 1.0f, 0, OFF}, {PLAIN, 0.5f, 0, 0}}, 3, NULL},
      {"second layer untextured", {colour, {NONE, 0.5f, 0, 0}}, 3, NULL},
      {"alpha image over a colour", {colour, {ALPHA_IMAGE, 1.0f, 0, 0}}, 3, NULL},
      {"folded plain layers", {plain, {PLAIN, 1.0f, 1, 0}}, 3, NULL},
      {"one layer", {{PLAIN, 0.5f, 0, 0}}, 3, NULL},
  };
}

TEST_F(MaterialPassDevice, ASetUpIsChosenOnlyWhenTheDeviceValidatesIt) {
  for (const ChoiceCase& c : ChoiceCases()) {
    kqgMultitexture_level = c.level;
    scripted.refuse_all = D3D_OK;
    // The log is cleared for each row, otherwise the count of one validation below would add up
    // over the table.
    scripted.ClearLog();
    kqMaterial* m = Material(c.layers);
    kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
    EXPECT_EQ(c.setup, m->fast_setup) << c.what;
    // Rows without a set-up leave the number of validations open; rows with one must be accepted
    // at the first attempt.
    if (c.setup != NULL) {
      EXPECT_EQ(1, scripted.Count("ValidateDevice")) << c.what;
    }

    // The same material is updated again, so this also shows that an update replaces an earlier
    // choice with NULL instead of keeping it when the device refuses.
    scripted.refuse_all = D3DERR_CONFLICTINGRENDERSTATE;
    kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
    EXPECT_TRUE(m->fast_setup == NULL) << c.what << " on a refusing device";
  }
}

TEST_F(MaterialPassDevice, MaskedAddFallsBackToTheTwoTextureSetUp) {
  kqMaterial* m = Material({{PLAIN, 1.0f, 0, 0}, {ALPHA_IMAGE, 1.0f, 1, 0}});
  // One scripted failure refuses the masked add. The second validation finds the script empty and
  // succeeds, which gives the two calls counted below.
  scripted.validate_results = {D3DERR_TOOMANYOPERATIONS};
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(SetupPassTwoTextureAddSubtract, m->fast_setup);
  EXPECT_EQ(2, scripted.Count("ValidateDevice"));
}

TEST_F(MaterialPassDevice, ValidationRunsTheSetUpWithoutDrawingAndAnswersTheFailure) {
  kqMaterial* m = Material({{NONE, 1.0f, 0, 0}, {PLAIN, 0.5f, 0, 0}});
  kq_UpdateMaterial(m, 0x20);
  scripted.ClearLog();
  scripted.validate_results = {D3DERR_UNSUPPORTEDCOLOROPERATION};
  // The device's own failure code must come back unchanged, not as a general error.
  EXPECT_EQ((int32_t)D3DERR_UNSUPPORTEDCOLOROPERATION, ValidatePassSetup(m, SetupPassTextureBlend));
  // The stage 0 colour operation shows that the set-up really ran, and ValidateDevice as the last
  // call shows that nothing was drawn or changed after it.
  EXPECT_EQ(1, scripted.Count("SetTextureStageState", 0, D3DTSS_COLOROP));
  EXPECT_EQ("ValidateDevice", scripted.log.calls.back().name);
  // The script was used up by the call before, so the same set-up now validates.
  EXPECT_EQ(0, ValidatePassSetup(m, SetupPassTextureBlend));

  // Without a device nothing is called and nothing validates.
  Direct3DDevice8 = NULL;
  EXPECT_NE(0, ValidatePassSetup(m, SetupPassTextureBlend));
  // The device is put back because TearDown still has materials and buffers to release.
  Direct3DDevice8 = &scripted;
}

TEST_F(MaterialPassDevice, AMaterialMadeBeforeTheDeviceTouchesNone) {
  // The device goes away before the library opens, so that the default material is made without
  // one too.
  Direct3DDevice8 = NULL;
  ASSERT_EQ(0, kq_OpenMaterialLibrary());
  kqMaterial* m = Material({{NONE, 1.0f, 0, 0}, {PLAIN, 0.5f, 0, 0}});
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_TRUE(m->fast_setup == NULL);
  EXPECT_TRUE(kqgDefault_material->fast_setup == NULL);
  // No ClearLog is needed before this: nothing has used scripted since the fixture was made.
  EXPECT_TRUE(scripted.log.calls.empty());
  kq_CloseMaterialLibrary();
  Direct3DDevice8 = &scripted;
}

// What RecordDraw saw. The pass starts at -1 so that a draw which never happened cannot pass for
// pass 0.
struct Drawn {
  int calls = 0;
  int pass = -1;
  uint32_t result_arg[3] = {0, 0, 0};
};

// Stands in for the real draw; the argument must point to a Drawn. It copies the result arguments
// of the three stages during the draw, because the set-up puts them back before it returns and a
// later look would miss them.
void RecordDraw(void* argument, int pass) {
  Drawn* drawn = (Drawn*)argument;
  drawn->calls++;
  drawn->pass = pass;
  for (int s = 0; s < 3; s++) drawn->result_arg[s] = kqgStage_state_cache[s][D3DTSS_RESULTARG];
}

TEST_F(MaterialPassDevice, TextureBlendSetsItsStageFactorAndConstantsOnce) {
  kqMaterial* m = Material({{NONE, 1.0f, 0, 0}, {PLAIN, 0.5f, 0, 0}});
  // These values go on the second layer and are checked on stage 0 below: the first layer has no
  // image, so the second layer's texture takes the first stage.
  m->layers[1].coord_set = 1;
  m->layers[1].wrap_u = D3DTADDRESS_CLAMP;
  m->layers[1].wrap_v = D3DTADDRESS_MIRROR;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  ASSERT_EQ(SetupPassTextureBlend, m->fast_setup);
  // The validation ran the set-up already: start from empty caches.
  ResetRenderStateCache();
  ResetTextureStageCache();
  ResetVertexShaderConstantCache();
  scripted.ClearLog();
  Drawn drawn;
  // The answer is 2 for this two-layer set-up, although the draw is called just once, as pass 0.
  EXPECT_EQ(2, m->fast_setup(m, kq_M34_Identity(), RecordDraw, &drawn));
  EXPECT_EQ(1, drawn.calls);
  EXPECT_EQ(0, drawn.pass);

  // The second layer's alpha of 0.5 becomes 0x80 in the top byte of the texture factor; the colour
  // bytes stay zero.
  EXPECT_EQ(1, scripted.Count("SetRenderState", D3DRS_TEXTUREFACTOR, 0x80000000u));
  EXPECT_EQ(1, scripted.Count("SetRenderState", D3DRS_ZWRITEENABLE, 1));
  EXPECT_EQ(1, scripted.Count("SetRenderState", D3DRS_ALPHABLENDENABLE, 0));
  // This operation mixes texture and diffuse colour by the factor's alpha, here about half of
  // each, so one opaque draw does the work of a base pass and a blended one.
  EXPECT_EQ((uint32_t)D3DTOP_BLENDFACTORALPHA, kqgStage_state_cache[0][D3DTSS_COLOROP]);
  EXPECT_EQ((uint32_t)D3DTA_TEXTURE, kqgStage_state_cache[0][D3DTSS_COLORARG1]);
  EXPECT_EQ((uint32_t)D3DTA_DIFFUSE, kqgStage_state_cache[0][D3DTSS_COLORARG2]);
  EXPECT_EQ((uint32_t)D3DTOP_SELECTARG1, kqgStage_state_cache[0][D3DTSS_ALPHAOP]);
  EXPECT_EQ((uint32_t)D3DTA_DIFFUSE, kqgStage_state_cache[0][D3DTSS_ALPHAARG1]);
  EXPECT_EQ((uint32_t)D3DTADDRESS_CLAMP, kqgStage_state_cache[0][D3DTSS_ADDRESSU]);
  EXPECT_EQ((uint32_t)D3DTADDRESS_MIRROR, kqgStage_state_cache[0][D3DTSS_ADDRESSV]);
  EXPECT_EQ((uint32_t)D3DTOP_DISABLE, kqgStage_state_cache[1][D3DTSS_COLOROP]);
  EXPECT_EQ(m->layers[1].image, kqgStage_binding[0]);
  EXPECT_EQ(1u, kqgVertex_shader_state.stage_coords[0] & KQ_VS_STAGE_SOURCE_MASK);
  EXPECT_EQ(2u, kqgVertex_shader_state.flags & KQ_VS_ACTIVE_STAGES_MASK);
  // c13: white (no diffuse flag) at the second layer's alpha.
  ASSERT_EQ(1, scripted.Count("SetVertexShaderConstant", 13, 3));
  const float* c13 = (const float*)kqgVertex_shader_constants[13];
  EXPECT_EQ(1.0f, c13[0]);
  EXPECT_EQ(0.5f, c13[3]);

  // Again: everything is cached.
  scripted.ClearLog();
  // A null draw function runs the set-up alone. The empty name list then proves that no device
  // call of any kind was repeated.
  m->fast_setup(m, kq_M34_Identity(), NULL, NULL);
  EXPECT_EQ("", scripted.log.Names());
}

TEST_F(MaterialPassDevice, ResultArgumentsAreRestoredAfterTheDraw) {
  kqMaterial* two = Material({{PLAIN, 1.0f, 0, 0}, {ALPHA_IMAGE, 1.0f, 3, 0}});
  Drawn drawn;
  kq_UpdateMaterial(two, KQ_MATERIAL_UPDATE_ALL);
  // The set-up functions are called directly here, so the test does not depend on which one the
  // update chose.
  EXPECT_EQ(2, SetupPassTwoTextureAddSubtract(two, kq_M34_Identity(), RecordDraw, &drawn));
  // Stage 0 writes to the temporary register during the draw and must be back on the current one
  // afterwards. Otherwise a later set-up that does not write this state would send its stage
  // result to the wrong register.
  EXPECT_EQ((uint32_t)D3DTA_TEMP, drawn.result_arg[0]);
  EXPECT_EQ((uint32_t)D3DTOP_SUBTRACT, kqgStage_state_cache[2][D3DTSS_COLOROP]);
  EXPECT_EQ((uint32_t)D3DTA_CURRENT, kqgStage_state_cache[0][D3DTSS_RESULTARG]);
  EXPECT_EQ((uint32_t)(D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE),
            kqgStage_state_cache[1][D3DTSS_COLORARG2]);

  kqMaterial* three = Material({{NONE, 1.0f, 0, 0}, {PLAIN, 0.5f, 1, 0}, {PLAIN, 0.25f, 1, 0}});
  kq_UpdateMaterial(three, KQ_MATERIAL_UPDATE_ALL);
  // A fresh record, so that the call count and the result arguments come from the second draw
  // alone.
  drawn = Drawn();
  EXPECT_EQ(3, SetupPassScaledTextureAddSubtract(three, kq_M34_Identity(), RecordDraw, &drawn));
  EXPECT_EQ(1, drawn.calls);
  EXPECT_EQ((uint32_t)D3DTA_TEMP, drawn.result_arg[1]);
  EXPECT_EQ((uint32_t)D3DTA_CURRENT, kqgStage_state_cache[1][D3DTSS_RESULTARG]);
  // TF: alpha from the third layer, colour from the second.
  EXPECT_EQ(0x40808080u, kqgRender_state_cache[D3DRS_TEXTUREFACTOR]);
  // Multiply-add yields argument 0 plus the product of arguments 1 and 2, so the diffuse colour is
  // the base to which the scaled texture is added.
  EXPECT_EQ((uint32_t)D3DTOP_MULTIPLYADD, kqgStage_state_cache[0][D3DTSS_COLOROP]);
  EXPECT_EQ((uint32_t)D3DTA_DIFFUSE, kqgStage_state_cache[0][D3DTSS_COLORARG0]);
  EXPECT_EQ(three->layers[2].image, kqgStage_binding[1]);
}

TEST_F(MaterialPassDevice, ColourConstantsFollowTheMaterialFlags) {
  kqMaterial* m = Material({{NONE, 1.0f, 0, 0}});
  m->diffuse_red = 0.5f;
  m->diffuse_green = 0.25f;
  m->diffuse_blue = 1.0f;
  m->specular_red = 0.1f;
  m->specular_power = 8.0f;
  m->emissive_green = 0.75f;
  m->flags = KQ_MATERIAL_DIFFUSE_COLOUR | KQ_MATERIAL_GLOBAL_COLOUR | KQ_MATERIAL_SEE_THROUGH;
  // The global colour is shared engine state, so it is saved here and restored right after the
  // call that needs it.
  const float saved[4] = {kqgGlobal_colour[0], kqgGlobal_colour[1], kqgGlobal_colour[2],
                          kqgGlobal_colour[3]};
  kqgGlobal_colour[0] = 0.5f;
  kqgGlobal_colour[3] = 0.5f;
  SetMaterialColourConstants(m, 0.8f);
  for (int i = 0; i < 4; i++) kqgGlobal_colour[i] = saved[i];
  const float(*c)[4] = (const float(*)[4])kqgVertex_shader_constants[13];
  // Red is 0.5 times the global red of 0.5. The alpha two lines down is the 0.8 passed in times
  // the global alpha of 0.5, which is 0.4.
  EXPECT_EQ(0.25f, c[0][0]);
  EXPECT_EQ(0.25f, c[0][1]);
  EXPECT_EQ(0.4f, c[0][3]);
  EXPECT_EQ(0.1f, c[1][0]);
  EXPECT_EQ(8.0f, c[1][3]);
  EXPECT_EQ(0.75f, c[2][1]);
  EXPECT_EQ(-2.0f, c[2][3]);
  EXPECT_EQ(1, scripted.Count("SetVertexShaderConstant", 13, 3));

  // Without flags the material's own red of 0.5 is ignored and white is used. c points into the
  // constant cache, so it shows the new values without being fetched again.
  m->flags = 0;
  SetMaterialColourConstants(m, 1.0f);
  EXPECT_EQ(1.0f, c[0][0]);
  EXPECT_EQ(0.5f, c[2][3]);
  SetMaterialColourConstants(m, 1.0f);
  // The log was not cleared: the first two calls sent one write each, and the third repeats the
  // same values and sends none.
  EXPECT_EQ(2, scripted.Count("SetVertexShaderConstant", 13, 3));
}

TEST_F(MaterialPassDevice, StageAnimationSetsFlipbooksAndScrolls) {
  kqMaterialLayer layer = {};
  layer.columns = 4.0f;
  layer.rows = 2.0f;
  layer.frame = 3;
  layer.flags = KQ_LAYER_FLIPBOOK_FIXED;
  uint8_t& coords = kqgVertex_shader_state.stage_coords[1];
  // Starts with a flipbook bit and a scroll bit that do not fit the layer, to show that they are
  // cleared. The low value 2 must survive each call in this test.
  coords = KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX | KQ_VS_STAGE_SCROLL | 2;
  SetupStageAnimation(1, &layer);
  EXPECT_EQ(KQ_VS_STAGE_FLIPBOOK | 2, coords);
  const float* c19 = (const float*)kqgVertex_shader_constants[19];
  // Four columns and two rows give a frame size of 1/4 by 1/2. Frame 3 is the last of the first
  // row, so its left edge lies at 3 * 0.25 = 0.75.
  EXPECT_EQ(0.25f, c19[0]);
  EXPECT_EQ(0.5f, c19[1]);
  EXPECT_EQ(0.75f, c19[2]);
  EXPECT_EQ(1.5f, c19[3]);

  // Running at rate 0 stays on frame 0.
  layer.flags = KQ_LAYER_FLIPBOOK_RUNNING;
  layer.frame_rate = 0.0f;
  SetupStageAnimation(1, &layer);
  EXPECT_EQ(KQ_VS_STAGE_FLIPBOOK | 2, coords);
  EXPECT_EQ(0.0f, c19[2]);

  // Changing from flipbook to scroll must drop the flipbook bit as well as set the scroll bit.
  layer.flags = KQ_LAYER_SCROLL;
  layer.scroll_u = 1.0f;
  SetupStageAnimation(1, &layer);
  EXPECT_EQ(KQ_VS_STAGE_SCROLL | 2, coords);

  layer.flags = 0;
  SetupStageAnimation(1, &layer);
  EXPECT_EQ(2, coords);

  // Animation off: only cleared bits, no constant.
  coords = KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_SCROLL | 2;
  layer.flags = KQ_LAYER_FLIPBOOK_FIXED;
  kqgTexture_animation_off = 1;
  scripted.ClearLog();
  SetupStageAnimation(1, &layer);
  // The switch is global, so it goes back before the checks.
  kqgTexture_animation_off = 0;
  EXPECT_EQ(2, coords);
  EXPECT_EQ(0, scripted.Count("SetVertexShaderConstant"));
}

}  // namespace

// Material pass descriptors without a device: the table of layer and
// material cases against the descriptors they give, coordinate sources,
// pass flags, the two-layer fold that needs no set-up, the clamp at the
// pass array's size, and the flipbook arithmetic. (No set-up validates
// without a device; the choice among the set-ups is tested under Wine.)
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "kq_Image.h"
#include "kq_Material.h"
#include "kq_MaterialPass.h"
#include "kq_Memory.h"

namespace {

const uint32_t T = KQ_D3DTA_TEXTURE, D = KQ_D3DTA_DIFFUSE;
const uint32_t MOD = KQ_D3DTOP_MODULATE, SEL1 = KQ_D3DTOP_SELECTARG1, SEL2 = KQ_D3DTOP_SELECTARG2;
const uint32_t ANY = 0xFFFFFFFFu;  // not looked at

// Owns what a test makes: materials in materials_ and images in images_, both freed by TearDown.
// The material list, its count and the multitexture level are globals, so SetUp resets them before
// each test. Level 3 leaves layer folding on, and a test that wants separate passes sets the level
// to 0 itself.
class MaterialPassTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The memory system has to be up before Material() or Image() allocates anything.
    MemInit(NULL);
    kqgMaterials = NULL;
    kqgMaterial_count = 0;
    kqgMultitexture_level = 3;
  }
  void TearDown() override {
    // The images belong to images_ and the layers only point at them. Those pointers are cleared
    // before the material is released, and the next loop then frees each image exactly once.
    for (kqMaterial* m : materials_) {
      for (int i = 0; i < m->layer_count; i++) m->layers[i].image = NULL;
      kq_ReleaseMaterial(m);
    }
    for (kq_IMGMAP* image : images_) MemFree(image);
    kqgMultitexture_level = 3;
    // Shutdown comes last, after the materials and images allocated from this memory system have
    // been given back.
    MemShutdown();
  }

  // Sets the layer count before touching layers[], then clears each layer's flags so that a test
  // starts from unlit, non-specular layers whatever creation put there. The material is recorded
  // for TearDown, so tests must not release it themselves.
  kqMaterial* Material(int layers, uint32_t flags = 0) {
    kqMaterial* m = kq_CreateMaterial(NULL, 0);
    kq_SetMaterialLayerCount(m, layers);
    m->flags = flags;
    for (int i = 0; i < layers; i++) m->layers[i].flags = 0;
    materials_.push_back(m);
    return m;
  }

  // Builds only the image record, zero-filled, with no pixels or texture behind it. The defaults
  // describe a plain image: no alpha flags, an 888 format and an R5G6B5 surface. Tests get an
  // alpha image by changing the flags and formats alone.
  kq_IMGMAP* Image(uint8_t flags = 0, int8_t format = KQ_IMAGE_888,
                   uint32_t surface_format = KQ_D3DFMT_R5G6B5) {
    kq_IMGMAP* image = (kq_IMGMAP*)MemAlloc(sizeof(kq_IMGMAP), KQ_MEM_ZERO);
    image->flags = flags;
    image->format = format;
    image->surface_format = surface_format;
    image->ref_count = 1;
    images_.push_back(image);
    return image;
  }

  std::vector<kqMaterial*> materials_;
  std::vector<kq_IMGMAP*> images_;
};

// The field order is a contract: the table rows fill this struct by position, and ExpectPass lists
// the same fields in the same order.
struct Expected {
  uint32_t colour_arg1, colour_op, colour_arg2;
  uint32_t alpha_arg1, alpha_op, alpha_arg2;
  uint32_t blend, alpha_test, alpha_ref, z_write, lit, specular;
  uint32_t src_blend, blend_op, dest_blend;
};

// Compares a descriptor with a row field by field through three parallel arrays: expected values,
// actual values and names. A new field has to go into all three at the same position, and into the
// loop's count of 15. A field whose expected value is ANY is skipped, so 0xFFFFFFFF itself can't
// be asked for.
void ExpectPass(const Expected& e, const kqMaterialPass& p, const char* what) {
  const uint32_t expected[] = {e.colour_arg1, e.colour_op,  e.colour_arg2, e.alpha_arg1,
                               e.alpha_op,    e.alpha_arg2, e.blend,       e.alpha_test,
                               e.alpha_ref,   e.z_write,    e.lit,         e.specular,
                               e.src_blend,   e.blend_op,   e.dest_blend};
  const uint32_t actual[] = {p.colour_arg1, p.colour_op, p.colour_arg2, p.alpha_arg1, p.alpha_op,
                             p.alpha_arg2,  p.blend,     p.alpha_test,  p.alpha_ref,  p.z_write,
                             p.lit,         p.specular,  p.src_blend,   p.blend_op,   p.dest_blend};
  static const char* const names[] = {"colour_arg1", "colour_op",  "colour_arg2", "alpha_arg1",
                                      "alpha_op",    "alpha_arg2", "blend",       "alpha_test",
                                      "alpha_ref",   "z_write",    "lit",         "specular",
                                      "src_blend",   "blend_op",   "dest_blend"};
  for (int i = 0; i < 15; i++)
    if (expected[i] != ANY) {
      // A non-fatal check, so one run reports each wrong field of a descriptor with its case name.
      EXPECT_EQ(expected[i], actual[i]) << what << ": " << names[i];
    }
}

// Names the image set-ups of the table; the switch in the test below turns each into image flags
// and formats.
enum ImageKind { NO_IMAGE, PLAIN, FULL_ALPHA, FULL_ALPHA_A8_FORMAT, ALPHA_FORMAT, ONE_BIT };

TEST_F(MaterialPassTest, OneLayerCasesGiveTheirDescriptors) {
  const uint32_t SA = KQ_D3DBLEND_SRCALPHA, ISA = KQ_D3DBLEND_INVSRCALPHA, ONE = KQ_D3DBLEND_ONE,
                 ZERO = KQ_D3DBLEND_ZERO, ADD = KQ_D3DBLENDOP_ADD;
  // One row: the material and layer inputs, then the descriptor they must give. Each row has a
  // single layer, so no folding between layers can alter the result.
  struct Case {
    const char* what;
    uint32_t material_flags;
    ImageKind image;
    // Below 1 the layer blends even without the translucent flag. A plain image at 0.5 expects
    // blend 1 and no depth write, while the same image at 1.0 expects blend 0 and depth writes on.
    float alpha;
    // alpha_kind picks the blend factors and operation. Kind 3, for instance, expects SRCALPHA,
    // REVSUBTRACT, ONE. Blend type 9 overrides translucency: at alpha 0.5 its row expects blend 0
    // and an alpha test against 254.
    uint8_t alpha_kind, blend_type, layer_flags;
    // ANY marks values the chosen state doesn't use, such as alpha_ref while alpha_test is 0, or
    // argument 1 of SELECTARG2. The opaque one-bit row pins the reference: it tests against 254
    // and still writes depth, whereas the opaque full-alpha row blends with no test and no depth
    // write.
    Expected e;
  } cases[] = {
      {"opaque plain image",
       0,
       PLAIN,
       1.0f,
       0,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
      {"plain image at half alpha",
       0,
       PLAIN,
       0.5f,
       0,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"opaque untextured",
       0,
       NO_IMAGE,
       1.0f,
       0,
       0,
       0,
       {ANY, SEL2, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
      {"translucent untextured",
       KQ_MATERIAL_TRANSLUCENT,
       NO_IMAGE,
       1.0f,
       0,
       0,
       0,
       {ANY, SEL2, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"translucent full-alpha image",
       0,
       FULL_ALPHA,
       0.5f,
       0,
       0,
       0,
       {T, MOD, D, T, MOD, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"translucent alpha-format image",
       0,
       ALPHA_FORMAT,
       0.5f,
       0,
       0,
       0,
       {ANY, SEL2, D, T, MOD, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"translucent one-bit image",
       0,
       ONE_BIT,
       0.5f,
       0,
       0,
       0,
       {T, MOD, D, T, MOD, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"opaque one-bit image",
       0,
       ONE_BIT,
       1.0f,
       0,
       0,
       0,
       {T, MOD, D, T, SEL1, ANY, 1, 1, 254, 1, 0, 0, SA, ADD, ISA}},
      {"opaque full-alpha image",
       0,
       FULL_ALPHA,
       1.0f,
       0,
       0,
       0,
       {T, MOD, D, T, SEL1, ANY, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"opaque full-alpha A8 texture",
       0,
       FULL_ALPHA_A8_FORMAT,
       1.0f,
       0,
       0,
       0,
       {D, SEL2, D, T, SEL1, ANY, 1, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"additive untextured",
       0,
       NO_IMAGE,
       1.0f,
       1,
       0,
       0,
       {ANY, SEL2, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, ONE, ADD, ONE}},
      {"additive at half alpha",
       0,
       PLAIN,
       0.5f,
       1,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, SA, ADD, ONE}},
      {"multiply",
       0,
       PLAIN,
       1.0f,
       2,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, ZERO, ADD, KQ_D3DBLEND_SRCCOLOR}},
      {"subtract",
       0,
       PLAIN,
       1.0f,
       3,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, SA, KQ_D3DBLENDOP_REVSUBTRACT, ONE}},
      {"inverse multiply",
       0,
       PLAIN,
       1.0f,
       4,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 1, 0, ANY, 0, 0, 0, ZERO, ADD, KQ_D3DBLEND_INVSRCCOLOR}},
      {"specular add",
       0,
       PLAIN,
       0.5f,
       5,
       0,
       0,
       {T, MOD, D, ANY, KQ_D3DTOP_DISABLE, ANY, 1, 0, ANY, 1, 1, 2, ONE, ADD, ONE}},
      {"blend type 9 over translucency",
       0,
       PLAIN,
       0.5f,
       0,
       9,
       0,
       {T, MOD, D, T, SEL1, ANY, 0, 1, 254, 0, 0, 0, SA, ADD, ISA}},
      {"no depth writes",
       KQ_MATERIAL_NO_Z_WRITE,
       PLAIN,
       1.0f,
       0,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 0, 0, 0, SA, ADD, ISA}},
      {"lit layer of a lit material",
       KQ_MATERIAL_LIGHTING,
       PLAIN,
       1.0f,
       0,
       0,
       KQ_LAYER_LIT,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 1, 0, SA, ADD, ISA}},
      {"lit specular layer",
       KQ_MATERIAL_LIGHTING | KQ_MATERIAL_SPECULAR,
       PLAIN,
       1.0f,
       0,
       0,
       KQ_LAYER_LIT | KQ_LAYER_SPECULAR,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 1, 1, SA, ADD, ISA}},
      {"specular layer without the material's specular",
       KQ_MATERIAL_LIGHTING,
       PLAIN,
       1.0f,
       0,
       0,
       KQ_LAYER_LIT | KQ_LAYER_SPECULAR,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 1, 0, SA, ADD, ISA}},
      {"lit layer of an unlit material",
       0,
       PLAIN,
       1.0f,
       0,
       0,
       KQ_LAYER_LIT,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
      {"brightened textured",
       KQ_MATERIAL_BRIGHTEN,
       PLAIN,
       1.0f,
       0,
       0,
       0,
       {T, KQ_D3DTOP_MODULATE2X, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
      {"brightened untextured",
       KQ_MATERIAL_BRIGHTEN,
       NO_IMAGE,
       1.0f,
       0,
       0,
       0,
       {D, KQ_D3DTOP_ADD, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
      {"brightened but lit",
       KQ_MATERIAL_BRIGHTEN | KQ_MATERIAL_LIGHTING,
       PLAIN,
       1.0f,
       0,
       0,
       0,
       {T, MOD, D, ANY, SEL2, D, 0, 0, ANY, 1, 0, 0, SA, ADD, ISA}},
  };
  for (const Case& c : cases) {
    // A new material for each row keeps descriptor fields from one case out of the next.
    kqMaterial* m = Material(1, c.material_flags);
    kqMaterialLayer& layer = m->layers[0];
    switch (c.image) {
      case NO_IMAGE: break;
      case PLAIN: layer.image = Image(); break;
      case FULL_ALPHA: layer.image = Image(KQ_IMGMAP_ALPHA, KQ_IMAGE_8888); break;
      // Differs from FULL_ALPHA in the surface format alone. An A8 texture carries no colour, so
      // the expected colour is the diffuse one instead of texture times diffuse.
      case FULL_ALPHA_A8_FORMAT:
        layer.image = Image(KQ_IMGMAP_ALPHA, KQ_IMAGE_8888, KQ_D3DFMT_A8);
        break;
      case ALPHA_FORMAT: layer.image = Image(KQ_IMGMAP_ALPHA, KQ_IMAGE_ALPHA); break;
      case ONE_BIT: layer.image = Image(KQ_IMGMAP_ONE_BIT_ALPHA, KQ_IMAGE_1555); break;
    }
    layer.alpha = c.alpha;
    layer.alpha_kind = c.alpha_kind;
    layer.blend_type = c.blend_type;
    layer.flags = c.layer_flags;
    // The inputs must all be in place by now, because this call is what derives passes[0] from
    // them.
    EXPECT_EQ(0, kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL));
    ExpectPass(c.e, m->passes[0], c.what);
    // A lone layer has no earlier pass to take in, so it is drawn by itself and needs no
    // multitexture set-up.
    EXPECT_EQ(1u, m->passes[0].drawn) << c.what;
    EXPECT_EQ(0u, m->passes[0].uses_previous) << c.what;
    EXPECT_TRUE(m->fast_setup == NULL) << c.what;
  }
}

TEST_F(MaterialPassTest, UpperLayersShowUnlitTexturesAsTheyAreAndSkipUntexturedOnes) {
  kqMaterial* m = Material(3, KQ_MATERIAL_LIGHTING);
  m->layers[0].image = Image();
  m->layers[1].image = Image();
  m->layers[2].image = Image();
  m->layers[2].flags = KQ_LAYER_LIT;
  // Level 0 keeps the three passes apart; folding would rewrite the upper layers' colour
  // operations that are checked here.
  kqgMultitexture_level = 0;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(MOD, m->passes[0].colour_op);   // layer 0 is never changed
  EXPECT_EQ(SEL1, m->passes[1].colour_op);  // unlit upper layer
  EXPECT_EQ(T, m->passes[1].colour_arg1);
  EXPECT_EQ(MOD, m->passes[2].colour_op);  // lit upper layer
  EXPECT_EQ(1u, m->passes[2].lit);

  // An upper layer without an image keeps whatever its descriptor held.
  m->layers[1].image = NULL;
  // Marker values that a rebuild would overwrite. Finding 0x55 and 0 again after the update shows
  // that the layer was passed over.
  m->passes[1].colour_op = 0x55;
  m->passes[1].drawn = 0;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(0x55u, m->passes[1].colour_op);
  EXPECT_EQ(0u, m->passes[1].drawn);
  // A mask without 0x8E rebuilds no descriptor.
  m->passes[0].colour_op = 0x66;
  // 0x20 shares no bit with 0x8E, so the marker 0x66 has to survive this update.
  kq_UpdateMaterial(m, 0x20);
  EXPECT_EQ(0x66u, m->passes[0].colour_op);
}

TEST_F(MaterialPassTest, CoordinateSourcesFollowTheBlendTypeUnderMask0x20) {
  // Each row becomes one layer of a single material. Blend types 4, 5 and 11 have fixed sources
  // that win over coord_set: row {5, 1, 4} ignores set 1 and gives 4. The other rows pass
  // coord_set through, so {0, 1, 1} gives 1.
  const struct {
    uint8_t blend_type, coord_set;
    uint32_t source;
  } cases[] = {{4, 0, 7}, {5, 1, 4}, {11, 0, 5}, {0, 1, 1}, {9, 0, 0}, {1, 1, 1}};
  kqMaterial* m = Material(6);
  for (int i = 0; i < 6; i++) {
    m->layers[i].blend_type = cases[i].blend_type;
    m->layers[i].coord_set = cases[i].coord_set;
    // A marker no row expects, so a source that was never written can't be mistaken for a right
    // one.
    m->passes[i].coord_source = 0x99;
  }
  // Mask 0x02 lacks the coordinate bit 0x20, so the marker must still be there afterwards.
  PDPrepareMaterial(m, 0x02);
  EXPECT_EQ(0x99u, m->passes[0].coord_source);
  PDPrepareMaterial(m, 0x20);
  for (int i = 0; i < 6; i++) EXPECT_EQ(cases[i].source, m->passes[i].coord_source) << i;
}

TEST_F(MaterialPassTest, PassFlagsAskForASpecularPass) {
  kqMaterial* m = Material(2);
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(0u, m->pass_flags & 1);
  // One specular-add layer is enough to raise bit 0, even when it isn't the first layer and the
  // material has no specular flag.
  m->layers[1].alpha_kind = KQ_ALPHA_KIND_SPECULAR_ADD;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(1u, m->pass_flags & 1);
  m->layers[1].alpha_kind = 0;
  m->flags = KQ_MATERIAL_SPECULAR;
  kq_UpdateMaterial(m, 0);
  EXPECT_EQ(1u, m->pass_flags & 1);
}

TEST_F(MaterialPassTest, NoMoreDescriptorsThanThePassArrayHolds) {
  // Twelve layers are more than passes[] has room for, so preparing them without the clamp would
  // write past the array.
  kqMaterial* m = Material(12);
  for (int i = 0; i < 12; i++) m->layers[i].image = Image();
  // The fields after the pass array must survive.
  m->render_flags = 0x12345678u;
  m->state_bits = 0x9ABCDEF0u;
  char* const name = m->name;
  // Called directly with all mask bits set, so that each kind of per-layer write is attempted.
  PDPrepareMaterial(m, 0xFFFFFFFFu);
  EXPECT_EQ(0x12345678u, m->render_flags);
  EXPECT_EQ(0x9ABCDEF0u, m->state_bits);
  // Both sides are char pointers, so this compares the address and not the characters.
  EXPECT_EQ(name, m->name);
  // The clamp must not stop early either: the last slot of the array is still filled.
  EXPECT_EQ(1u, m->passes[KQ_MATERIAL_PASSES - 1].drawn);
}

// Two plain images, additive or subtractive second layer: the second pass
// takes the first one in and the first is not drawn; no set-up is needed.
TEST_F(MaterialPassTest, TwoPlainLayersFoldIntoTheSecondPass) {
  for (uint8_t kind : {KQ_ALPHA_KIND_ADD, KQ_ALPHA_KIND_SUBTRACT}) {
    kqMaterial* m = Material(2, KQ_MATERIAL_LIGHTING | KQ_MATERIAL_NO_Z_WRITE);
    m->layers[0].image = Image();
    m->layers[0].flags = KQ_LAYER_LIT;
    m->layers[1].image = Image();
    m->layers[1].alpha_kind = kind;
    kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
    const kqMaterialPass& p0 = m->passes[0];
    const kqMaterialPass& p1 = m->passes[1];
    EXPECT_EQ(0u, p0.drawn);
    EXPECT_EQ(1u, p1.uses_previous);
    // The argument order matters for the subtractive kind. SUBTRACT computes argument 1 minus
    // argument 2, so CURRENT first gives the lower layer minus this texture.
    EXPECT_EQ(KQ_D3DTA_CURRENT, p1.colour_arg1);
    EXPECT_EQ(kind == KQ_ALPHA_KIND_ADD ? KQ_D3DTOP_ADD : KQ_D3DTOP_SUBTRACT, p1.colour_op);
    EXPECT_EQ(T, p1.colour_arg2);
    EXPECT_EQ(KQ_D3DTOP_DISABLE, p1.alpha_op);
    EXPECT_EQ(0u, p1.blend);
    EXPECT_EQ(0u, p1.alpha_test);
    EXPECT_EQ(KQ_PASS_BLEND_KEEP, p1.blend_op);
    // Layer 1 has no flags of its own here, so a value of 1 can only have come from layer 0.
    EXPECT_EQ(1u, p1.lit);  // the first layer's
    EXPECT_EQ(0u, p1.z_write);
    EXPECT_TRUE(m->fast_setup == NULL);
  }
  // Multitexturing off: nothing is folded.
  kqgMultitexture_level = 0;
  kqMaterial* m = Material(2);
  m->layers[0].image = Image();
  m->layers[1].image = Image();
  m->layers[1].alpha_kind = KQ_ALPHA_KIND_ADD;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(1u, m->passes[0].drawn);
  EXPECT_EQ(0u, m->passes[1].uses_previous);
}

TEST_F(MaterialPassTest, AnAlphaImageOverAPlainOneFoldsWithItsTextureAlpha) {
  kqMaterial* m = Material(2);
  m->layers[0].image = Image();
  m->layers[1].image = Image(KQ_IMGMAP_ALPHA, KQ_IMAGE_8888);
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  const kqMaterialPass& p1 = m->passes[1];
  EXPECT_EQ(0u, m->passes[0].drawn);
  // TEXTURE over CURRENT by the texture's alpha: the decal shows where its alpha is 1.
  EXPECT_EQ(T, p1.colour_arg1);
  // The operation gives argument 1 times the texture's alpha plus argument 2 times the rest. At
  // alpha 0.25 the result is a quarter decal and three quarters of the first layer.
  EXPECT_EQ(KQ_D3DTOP_BLENDTEXTUREALPHA, p1.colour_op);
  EXPECT_EQ(KQ_D3DTA_CURRENT, p1.colour_arg2);
  // The additive and subtractive folds disable the alpha operation; this one leaves the SELECTARG1
  // that the layer gets as an opaque full-alpha image.
  EXPECT_EQ(SEL1, p1.alpha_op);  // kept
  EXPECT_EQ(1u, p1.uses_previous);
}

// Without a device no set-up validates, but the chosen operations are still
// written into the upper layers' descriptors.
TEST_F(MaterialPassTest, SetUpChoiceWithoutADeviceKeepsNoSetUp) {
  kqMaterial* m = Material(2);
  // Only the upper layer gets an image, which keeps the fold of two plain images from applying and
  // sends the material on to the choice of a set-up.
  m->layers[1].image = Image();
  m->layers[1].alpha_kind = KQ_ALPHA_KIND_SUBTRACT;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(KQ_D3DTOP_SUBTRACT, m->passes[1].colour_op);
  EXPECT_TRUE(m->fast_setup == NULL);
  // A non-zero result means the set-up was not accepted.
  EXPECT_NE(0, ValidatePassSetup(m, SetupPassTextureAddSubtract));
}

TEST_F(MaterialPassTest, FlipbookFramesWrapAndNeverDivideByZero) {
  // Time times rate is floored, then wrapped at the number of cells. Here 1.25 * 10 = 12.5 floors
  // to 12, and 12 wrapped at 4 * 2 = 8 cells leaves 4.
  EXPECT_EQ(4.0f, FlipbookFrameAt(1.25, 10.0f, 4.0f, 2.0f));
  // 0.8 * 10 = 8 is one past the last cell, number 7, so the book starts again at 0.
  EXPECT_EQ(0.0f, FlipbookFrameAt(0.8, 10.0f, 4.0f, 2.0f));
  // -0.05 * 10 = -0.5 floors to -1, which wraps to 7. Truncation would have given frame 0.
  EXPECT_EQ(7.0f, FlipbookFrameAt(-0.05, 10.0f, 4.0f, 2.0f));  // floors toward minus infinity
  float c[4];
  // The first two constants are the size of a cell, 1/4 and 1/2. The last two are the frame times
  // those sizes: 4 * 0.25 = 1 and 4 * 0.5 = 2.
  FlipbookConstants(c, 4.0f, 2.0f, 4.0f);
  EXPECT_EQ(0.25f, c[0]);
  EXPECT_EQ(0.5f, c[1]);
  EXPECT_EQ(1.0f, c[2]);
  EXPECT_EQ(2.0f, c[3]);
  // A grid of 0 counts as one cell.
  EXPECT_EQ(0.0f, FlipbookFrameAt(3.7, 10.0f, 0.0f, 0.0f));
  // With both grid sizes taken as 1, the cell size is 1 and frame 3 gives 3 * 1 = 3, where
  // dividing by the raw 0 would give infinities.
  FlipbookConstants(c, 0.0f, 0.0f, 3.0f);
  for (float v : c) EXPECT_TRUE(isfinite(v));
  EXPECT_EQ(1.0f, c[0]);
  EXPECT_EQ(3.0f, c[2]);
}

}  // namespace

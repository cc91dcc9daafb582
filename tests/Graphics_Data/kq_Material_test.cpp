// Materials without a device: creation defaults, names, the list, layers and
// their transforms, render flags, the update's derived state and
// see-through rule, release with chained materials, and the library's
// "Default".
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kq_Callback.h"
#include "kq_Debug.h"
#include "kq_DynController.h"
#include "kq_DynStartup.h"
#include "kq_Image.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

namespace {

// Checks the material functions by building materials, writing their fields directly and comparing
// what the library derives from them, with no graphics device present. Every test runs on a fresh
// heap with an emptied global material list, and the heap figures taken at the start serve as the
// baseline for leak checks. Image records are made and freed by the fixture, so a test either
// takes them back from its layers before releasing a material or counts on their spare reference.
// Tests of failing memory swap the platform's allocation hook and must put it back before they go
// on, as the hook is shared by the whole process.
class MaterialTest : public ::testing::Test {
protected:
  // The heap must be up before the figures are read, and the baseline is read last so that
  // whatever the heap itself holds is already in it. The list head and count are process-wide, so
  // they are cleared here: pointers left by an earlier test would lead into a heap that has been
  // shut down.
  void SetUp() override {
    MemInit(NULL);
    kqgMaterials = NULL;
    kqgMaterial_count = 0;
    MemGetStats(&start_);
  }
  // Images are freed whatever their reference count says, and before the heap they came from is
  // shut down.
  void TearDown() override {
    for (kq_IMGMAP* image : images_) MemFree(image);
    MemShutdown();
  }

  // Live heap blocks and bytes are back where the test started.
  void ExpectNothingLeft() {
    // Records made by Image() are live heap blocks too, so a test that uses them can pass this
    // check only after freeing them itself.
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
  }

  // An image record without a device object, held by the test (a second
  // reference is the material's).
  kq_IMGMAP* Image(uint8_t flags = 0, int8_t format = KQ_IMAGE_888) {
    kq_IMGMAP* image = (kq_IMGMAP*)MemAlloc(sizeof(kq_IMGMAP), KQ_MEM_ZERO);
    image->flags = flags;
    image->format = format;
    // One release by a material brings the count from 2 to 1, so the record stays valid until
    // TearDown frees it.
    image->ref_count = 2;
    images_.push_back(image);
    return image;
  }

  kqMemStats start_;
  std::vector<kq_IMGMAP*> images_;
};

// Follows the forward links from head to tail, so the result shows list order and not just
// membership. The walk ends only because the tail's forward link gives NULL, although the backward
// links close into a ring.
std::vector<kqMaterial*> Listed() {
  std::vector<kqMaterial*> out;
  for (kqMaterial* m = kqgMaterials; m != NULL; m = kq_Material_GetNext(m)) out.push_back(m);
  return out;
}

TEST_F(MaterialTest, CreateGivesTheDefaultsAndOneLayer) {
  kqMaterial* m = kq_CreateMaterial("rock.mtl", 0);
  ASSERT_TRUE(m != NULL);
  EXPECT_EQ(0x6000Au, m->flags);
  EXPECT_EQ(0xBFFC, m->shading);
  EXPECT_EQ(0.0f, m->emissive_red + m->emissive_green + m->emissive_blue);
  EXPECT_EQ(1.0f, m->diffuse_red);
  EXPECT_EQ(1.0f, m->diffuse_green);
  EXPECT_EQ(1.0f, m->diffuse_blue);
  EXPECT_EQ(1, m->ref_count);
  EXPECT_EQ(0u, m->substance);
  EXPECT_EQ(0u, m->collision_groups);
  EXPECT_TRUE(m->dynamics_element == NULL && m->chained == NULL);
  ASSERT_EQ(1, m->layer_count);
  const kqMaterialLayer& layer = m->layers[0];
  EXPECT_TRUE(layer.image == NULL && layer.transform == NULL);
  EXPECT_EQ(1.0f, layer.alpha);
  EXPECT_EQ(0, layer.blend_type);
  EXPECT_EQ(0, layer.coord_set);
  EXPECT_EQ(1, layer.wrap_u);
  EXPECT_EQ(1, layer.wrap_v);
  EXPECT_EQ(0x60, layer.flags);
  // Without update nothing is derived yet.
  EXPECT_EQ(0, m->active_layers);
  EXPECT_EQ(0u, m->render_flags);
  EXPECT_EQ(1, kqgMaterial_count);
  kq_ReleaseMaterial(m);
  EXPECT_EQ(0, kqgMaterial_count);
  EXPECT_TRUE(kqgMaterials == NULL);
  ExpectNothingLeft();
}

// The cases fix the cut as exactly a dot and three characters at the end: "stone.tga" loses four
// characters, "x.jpeg" has its dot too far forward and stays whole, and "ab" is too short to hold
// an extension. The directory part stays in name, while file_name begins after the last backslash
// and is empty when the name ends in one. The hash is taken from the shortened name, so
// "stone.tga" and "stone" hash alike.
TEST_F(MaterialTest, NamesLoseAThreeLetterExtensionAndPointPastTheLastBackslash) {
  struct Case {
    const char* given;
    const char* name;
    const char* file_name;
  } cases[] = {
      {"stone.tga", "stone", "stone"},
      {"a\\b\\c.mtl", "a\\b\\c", "c"},
      {"rock", "rock", "rock"},
      {"ab", "ab", "ab"},
      {".tga", "", ""},
      {"x.jpeg", "x.jpeg", "x.jpeg"},
      {"dir\\", "dir\\", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // An exact-size copy, so that a read before its start is caught.
    std::vector<char> given(c.given, c.given + strlen(c.given) + 1);
    kqMaterial* m = kq_Material_Alloc(given.data());
    ASSERT_TRUE(m != NULL);
    EXPECT_STREQ(c.name, m->name) << c.given;
    EXPECT_STREQ(c.file_name, m->file_name) << c.given;
    EXPECT_EQ(kq_NameHash(c.name), m->name_hash) << c.given;
    kq_ReleaseMaterial(m);
  }
  // A NULL name is allowed and differs from an empty one: both name pointers stay NULL and the
  // hash is 0. Allocation alone also gives no layers, whereas creation adds one.
  kqMaterial* unnamed = kq_Material_Alloc(NULL);
  ASSERT_TRUE(unnamed != NULL);
  EXPECT_TRUE(unnamed->name == NULL && unnamed->file_name == NULL);
  EXPECT_EQ(0u, unnamed->name_hash);
  EXPECT_EQ(0, unnamed->layer_count);
  kq_ReleaseMaterial(unnamed);
  ExpectNothingLeft();
}

TEST_F(MaterialTest, ColourSetsDiffuseAndFirstLayerAlphaAndUpdates) {
  // The colour is packed as alpha, red, green, blue from the top byte down: 0x80 gives the layer
  // alpha 128/255, about 0.502, and 0xFF gives red 1.0. The test never calls the update itself, so
  // the active layer count and render flags below show that this way of creating runs it.
  kqMaterial* m = kq_CreateMaterialWithColour("red", 0x80FF0000u);
  ASSERT_TRUE(m != NULL);
  EXPECT_FLOAT_EQ(1.0f, m->diffuse_red);
  EXPECT_EQ(0.0f, m->diffuse_green);
  EXPECT_EQ(0.0f, m->diffuse_blue);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, m->layers[0].alpha);
  EXPECT_TRUE(m->flags & KQ_MATERIAL_SEE_THROUGH);
  EXPECT_EQ(1, m->active_layers);
  EXPECT_EQ(0x284u, m->render_flags);
  kq_ReleaseMaterial(m);
}

TEST_F(MaterialTest, ListKeepsTheTailInTheHeadsPreviousLink) {
  kqMaterial* a = kq_Material_Alloc("a");
  kqMaterial* b = kq_Material_Alloc("b");
  kqMaterial* c = kq_Material_Alloc("c");
  EXPECT_EQ((std::vector<kqMaterial*>{a, b, c}), Listed());
  // The head's prev link names the tail, so the end of the list can be reached from the head
  // without a walk.
  EXPECT_EQ(c, kqgMaterials->prev);
  EXPECT_EQ(3, kqgMaterial_count);
  kq_ReleaseMaterial(b);
  EXPECT_EQ((std::vector<kqMaterial*>{a, c}), Listed());
  // Releasing the tail has to move the head's prev link back to a; otherwise the link would still
  // name the freed c when d is added.
  kq_ReleaseMaterial(c);
  EXPECT_EQ(a, kqgMaterials->prev);
  kqMaterial* d = kq_Material_Alloc("d");
  EXPECT_EQ((std::vector<kqMaterial*>{a, d}), Listed());
  // Releasing the head makes d the head and the tail at once, so its prev link must end up naming
  // d itself and not the freed a.
  kq_ReleaseMaterial(a);
  EXPECT_EQ(d, kqgMaterials);
  EXPECT_EQ(d, d->prev);
  kq_ReleaseMaterial(d);
  EXPECT_TRUE(kqgMaterials == NULL);
  EXPECT_EQ(0, kqgMaterial_count);
  EXPECT_TRUE(kq_Material_GetNext(NULL) == NULL);
  ExpectNothingLeft();
}

TEST_F(MaterialTest, LayerCountGrowsWithAlternatingSetsAndRefusesMoreThan255) {
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  m->layers[0].alpha = 0.25f;
  // Growing keeps the existing layer's values, which the alpha of 0.25 set just before makes
  // visible.
  kq_SetMaterialLayerCount(m, 4);
  ASSERT_EQ(4, m->layer_count);
  EXPECT_EQ(0.25f, m->layers[0].alpha);  // kept
  for (int i = 1; i < 4; i++) {
    // Added layers take coordinate sets by the parity of their index: layer 1 gets set 1, layer 2
    // set 0, layer 3 set 1.
    EXPECT_EQ(i & 1, m->layers[i].coord_set) << i;
    EXPECT_EQ(1.0f, m->layers[i].alpha) << i;
    EXPECT_EQ(1, m->layers[i].wrap_u);
    EXPECT_EQ(1, m->layers[i].wrap_v);
    EXPECT_EQ(0, m->layers[i].flags);
    EXPECT_TRUE(m->layers[i].image == NULL && m->layers[i].transform == NULL);
  }
  // A count of 256 would become 0 in an 8-bit field, so it is refused outright, as is a negative
  // one, and the old layers remain.
  kq_SetMaterialLayerCount(m, 256);
  EXPECT_EQ(4, m->layer_count);
  kq_SetMaterialLayerCount(m, -1);
  EXPECT_EQ(4, m->layer_count);
  kq_SetMaterialLayerCount(m, 255);
  EXPECT_EQ(255, m->layer_count);
  kq_SetMaterialLayerCount(m, 2);
  EXPECT_EQ(2, m->layer_count);
  kq_SetMaterialLayerCount(m, 0);
  EXPECT_EQ(0, m->layer_count);
  EXPECT_TRUE(m->layers == NULL);
  kq_ReleaseMaterial(m);
  ExpectNothingLeft();
}

TEST_F(MaterialTest, TransformsAreCopiedGrowTheArrayAndGoWithTheMaterial) {
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  kqM23 t = {{{1, 2}, {3, 4}, {5, 6}}};
  // Layer 2 does not exist yet on a one-layer material, so setting its transform first grows the
  // array to three layers.
  EXPECT_EQ(0, kq_SetMaterialTransformPtr(m, 2, &t));
  ASSERT_EQ(3, m->layer_count);
  ASSERT_TRUE(m->layers[2].transform != NULL);
  t.row[2].x = 50;
  EXPECT_EQ(5.0f, m->layers[2].transform->row[2].x);  // a copy
  // Setting a transform where one already exists replaces its values; the leak check at the end
  // would show a former matrix left behind.
  EXPECT_EQ(0, kq_SetMaterialTransformPtr(m, 2, &t));
  EXPECT_EQ(50.0f, m->layers[2].transform->row[2].x);
  EXPECT_EQ(0, kq_SetMaterialTransformPtr(m, 0, &t));
  EXPECT_EQ(0, kq_FreeMaterialTransform(m, 0));
  EXPECT_TRUE(m->layers[0].transform == NULL);
  EXPECT_EQ(0, kq_FreeMaterialTransform(m, 0));
  // Freeing at an index past the array succeeds and, unlike setting, does not grow it: the count
  // is still 3 further down.
  EXPECT_EQ(0, kq_FreeMaterialTransform(m, 200));
  // The u8 count cannot wrap: 254 is the last layer index.
  EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, kq_SetMaterialTransformPtr(m, 255, &t));
  EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, kq_SetMaterialTransformPtr(m, -1, &t));
  EXPECT_EQ(3, m->layer_count);
  EXPECT_EQ(0, kq_SetMaterialTransformPtr(m, 254, &t));
  EXPECT_EQ(255, m->layer_count);
  // A shrink drops layer 254 with its transform still owned by the material.
  kq_SetMaterialLayerCount(m, 3);
  kq_ReleaseMaterial(m);
  ExpectNothingLeft();
}

TEST_F(MaterialTest, TransformWithoutMemoryAnswers14AndKeepsNone) {
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  const kqM23 t = {};
  void* (*const saved)(uint32_t, uint32_t) = kqgMem_platform.alloc;
  // A lambda without captures converts to the plain function pointer the hook needs. The real
  // allocator is put back before any result is checked or the material released.
  kqgMem_platform.alloc = [](uint32_t, uint32_t) -> void* { return NULL; };
  const int result = kq_SetMaterialTransformPtr(m, 0, &t);
  // Index 5 lies past the single layer, so this call also needs a larger array; after the failure
  // the count must still be 1, not 6.
  const int grown = kq_SetMaterialTransformPtr(m, 5, &t);
  kqgMem_platform.alloc = saved;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, result);
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, grown);
  EXPECT_TRUE(m->layers[0].transform == NULL);
  EXPECT_EQ(1, m->layer_count);
  kq_ReleaseMaterial(m);
  ExpectNothingLeft();
}

TEST_F(MaterialTest, RenderFlagsFollowTexturedLayersAndTheColourFlag) {
  // Every result holds 0x284, and material flag 0x4 adds 0x400. A textured layer adds 0x8000 plus
  // its coordinate set plus one, shifted left by 12: set 0 gives 0x9000 and set 1 gives 0xA000.
  // The shifted value is capped at 7, so set 200 gives 0xF000 and does not spill into higher bits.
  // An image alone does not make a layer count as textured: blend types 1, 2, 4, 5 and 11 leave
  // the result at 0x284, while 0, 7 and 9 count.
  struct Case {
    uint32_t flags;
    bool image;
    uint8_t blend_type, coord_set;
    uint32_t expected;
  } cases[] = {
      {0, false, 0, 0, 0x284},
      {0x4, false, 0, 0, 0x684},
      {0, true, 0, 1, 0x284 | 0xA000},
      {0, true, 0, 0, 0x284 | 0x9000},
      {0, true, 1, 0, 0x284},
      {0, true, 2, 0, 0x284},
      {0, true, 4, 0, 0x284},
      {0, true, 5, 0, 0x284},
      {0, true, 11, 0, 0x284},
      {0, true, 9, 0, 0x284 | 0x9000},
      {0x4, true, 7, 1, 0x684 | 0xA000},
      {0, true, 0, 200, 0x284 | 0xF000},
  };
  for (const Case& c : cases) {
    kqMaterial* m = kq_CreateMaterial(NULL, 0);
    m->flags = c.flags;
    m->layers[0].image = c.image ? Image() : NULL;
    m->layers[0].blend_type = c.blend_type;
    m->layers[0].coord_set = c.coord_set;
    EXPECT_EQ(c.expected, Material_ComputeRenderFlags(m))
        << "flags " << c.flags << " blend " << (int)c.blend_type << " set " << (int)c.coord_set;
    // The image is taken back first, so the release leaves its reference count alone.
    m->layers[0].image = NULL;
    kq_ReleaseMaterial(m);
  }
  // The largest set of all layers counts.
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  kq_SetMaterialLayerCount(m, 2);
  m->layers[0].image = Image();
  m->layers[0].coord_set = 1;
  m->layers[1].image = Image();
  m->layers[1].coord_set = 0;
  // The larger set sits on the first layer here, so a result taken from the last layer would be
  // 0x9000, and combining both layers' bits would give 0xB000.
  EXPECT_EQ(0x284u | 0xA000u, Material_ComputeRenderFlags(m));
  m->layers[0].image = m->layers[1].image = NULL;
  kq_ReleaseMaterial(m);
}

TEST_F(MaterialTest, UpdateCountsEnabledLayersClampsAlphaAndSetsStateBits) {
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  m->flags = 0;
  kq_SetMaterialLayerCount(m, 5);
  // Taken only after the array has its final size, since changing the layer count may move the
  // layers and leave this pointer dangling.
  kqMaterialLayer* L = m->layers;
  L[0].image = Image();  // textured, set 0
  L[0].alpha = 2.0f;
  L[1].flags = KQ_LAYER_DISABLED;  // skipped, alpha untouched
  L[1].alpha = 3.0f;
  L[1].blend_type = 1;
  L[2].image = Image();  // blending, not textured
  L[2].blend_type = 4;
  L[2].alpha = -1.0f;
  L[3].image = Image();  // textured, set 1
  L[3].coord_set = 1;
  L[4].flags = KQ_LAYER_DISABLED;
  m->state_bits = 0x100;  // bits above 0x7 are not the update's
  EXPECT_EQ(0, kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL));
  // Layers 0, 2 and 3 are enabled, so the count is 3. The last active layer is an index, also 3
  // here, and it skips the disabled layer 4.
  EXPECT_EQ(3, m->active_layers);
  EXPECT_EQ(3, m->last_active_layer);
  EXPECT_EQ(1.0f, L[0].alpha);
  EXPECT_EQ(3.0f, L[1].alpha);
  EXPECT_EQ(0.0f, L[2].alpha);
  EXPECT_EQ(0x107u, m->state_bits);
  EXPECT_TRUE(m->flags & KQ_MATERIAL_HAS_BLEND_LAYER);

  // Without the blending layer the flag and bit 0x4 go; lighting sets 0x4.
  L[2].blend_type = 0;
  L[2].image = NULL;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  // Only bit 0x4 followed the blending layer: 0x107 becomes 0x103, and the two textured layers
  // still account for the low bits.
  EXPECT_EQ(0x103u, m->state_bits);
  EXPECT_FALSE(m->flags & KQ_MATERIAL_HAS_BLEND_LAYER);
  m->flags |= KQ_MATERIAL_LIGHTING;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_EQ(0x107u, m->state_bits);
  for (int i = 0; i < 4; i++) L[i].image = NULL;
  kq_ReleaseMaterial(m);
}

TEST_F(MaterialTest, SeeThroughIsDecidedByTheFirstEnabledLayer) {
  // The translucent flag settles the matter whatever the blend type. Without it, blend types 7, 9
  // and 10 make the material opaque even when the layer's alpha, alpha kind or image would say
  // otherwise. For the other layers here, an alpha below one, an alpha kind of 1 or an image with
  // the alpha flag is each enough, but one-bit alpha is not.
  struct Case {
    const char* what;
    uint32_t flags;
    bool first_disabled;  // layer 0 disabled, layer 1 decides
    float alpha;
    uint8_t alpha_kind, blend_type, image_flags;
    bool image;
    bool see_through;
  } cases[] = {
      {"opaque untextured", 0, false, 1.0f, 0, 0, 0, false, false},
      {"translucent flag", KQ_MATERIAL_TRANSLUCENT, false, 1.0f, 0, 0, 0, false, true},
      {"alpha below one", 0, false, 0.5f, 0, 0, 0, false, true},
      {"alpha kind", 0, false, 1.0f, 1, 0, 0, false, true},
      {"alpha image", 0, false, 1.0f, 0, 0, KQ_IMGMAP_ALPHA, true, true},
      {"one-bit image", 0, false, 1.0f, 0, 0, KQ_IMGMAP_ONE_BIT_ALPHA, true, false},
      {"plain image", 0, false, 1.0f, 0, 0, 0, true, false},
      {"blend type 7", 0, false, 0.5f, 1, 7, KQ_IMGMAP_ALPHA, true, false},
      {"blend type 9", 0, false, 0.5f, 0, 9, 0, false, false},
      {"blend type 10", 0, false, 0.5f, 0, 10, 0, false, false},
      {"blend type 10 translucent", KQ_MATERIAL_TRANSLUCENT, false, 1.0f, 0, 10, 0, false, true},
      {"second layer decides", 0, true, 0.5f, 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    kqMaterial* m = kq_CreateMaterial(NULL, 0);
    kq_SetMaterialLayerCount(m, 2);
    m->flags = c.flags | KQ_MATERIAL_SEE_THROUGH;  // cleared by the update unless it holds
    kqMaterialLayer* decides = &m->layers[c.first_disabled ? 1 : 0];
    // Layer 0 keeps its default alpha of 1.0, so a see-through answer in this case can come only
    // from layer 1.
    if (c.first_disabled) m->layers[0].flags = KQ_LAYER_DISABLED;
    decides->alpha = c.alpha;
    decides->alpha_kind = c.alpha_kind;
    decides->blend_type = c.blend_type;
    decides->image = c.image ? Image(c.image_flags) : NULL;
    kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
    EXPECT_EQ(c.see_through, (m->flags & KQ_MATERIAL_SEE_THROUGH) != 0) << c.what;
    decides->image = NULL;
    kq_ReleaseMaterial(m);
  }
  // Every layer disabled: layer 0 decides.
  kqMaterial* m = kq_CreateMaterial(NULL, 0);
  kq_SetMaterialLayerCount(m, 2);
  // With nothing enabled, the 0.5 on layer 1 is ignored, and the result changes only once layer 0
  // itself gets that alpha.
  m->layers[0].flags = m->layers[1].flags = KQ_LAYER_DISABLED;
  m->layers[1].alpha = 0.5f;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_FALSE(m->flags & KQ_MATERIAL_SEE_THROUGH);
  EXPECT_EQ(0, m->active_layers);
  m->layers[0].alpha = 0.5f;
  kq_UpdateMaterial(m, KQ_MATERIAL_UPDATE_ALL);
  EXPECT_TRUE(m->flags & KQ_MATERIAL_SEE_THROUGH);
  kq_ReleaseMaterial(m);
}

TEST_F(MaterialTest, ReleaseFreesAtZeroWithItsImagesAndChainedMaterialsAtOnce) {
  kqMaterial* m = kq_CreateMaterial("held", 1);
  kqMaterial* chained = kq_CreateMaterial("chained", 1);
  // The link takes over the test's only reference to the chained material, so the test must not
  // release or use it after releasing m.
  m->chained = chained;
  kq_IMGMAP* image = Image();
  m->layers[0].image = image;
  m->ref_count = 2;
  kq_ReleaseMaterial(m);
  // Still alive, but the chained one went at once and the link is cleared.
  EXPECT_EQ(1, m->ref_count);
  EXPECT_TRUE(m->chained == NULL);
  EXPECT_EQ((std::vector<kqMaterial*>{m}), Listed());
  // Images are let go only when the material itself is freed: the count stays at 2 after the first
  // release and drops to 1 after the second.
  EXPECT_EQ(2, image->ref_count);
  kq_ReleaseMaterial(m);
  EXPECT_EQ(1, image->ref_count);
  EXPECT_TRUE(kqgMaterials == NULL);
  kq_ReleaseMaterial(NULL);
  MemFree(image);
  // The image has just been freed by hand so that the heap can reach its baseline; leaving the
  // pointer in the list would make TearDown free it twice.
  images_.clear();
  ExpectNothingLeft();
}

TEST_F(MaterialTest, LastReleaseDetachesTheDynamicsElement) {
  ASSERT_EQ(0, kq_Dynamics_Startup());
  kqMaterial* m = kq_CreateMaterial("animated", 1);
  ASSERT_EQ(0, kq_DynElement_Attach(m, kqgDyn_material_class));
  EXPECT_EQ(1, kq_DynElement_GetState(m));
  ASSERT_TRUE(kqgDyn_material_class->elements != NULL);
  m->ref_count = 2;
  kq_ReleaseMaterial(m);
  // The first release only takes the count from 2 to 1, so the element must stay attached to its
  // living material.
  EXPECT_TRUE(kqgDyn_material_class->elements != NULL);
  kq_ReleaseMaterial(m);
  EXPECT_TRUE(kqgDyn_material_class->elements == NULL);
  kq_Dynamics_Shutdown();
  kq_FreeCallbacks();
  kqgDynamics_started = 0;
}

TEST_F(MaterialTest, LibraryOpensWithDefaultWithoutADeviceAndCloseReleasesIt) {
  EXPECT_EQ(0, kq_OpenMaterialLibrary());
  kqMaterial* d = kqgDefault_material;
  ASSERT_TRUE(d != NULL);
  EXPECT_EQ((std::vector<kqMaterial*>{d}), Listed());
  EXPECT_EQ(1, kqgMaterial_count);
  EXPECT_STREQ("Default", d->name);
  EXPECT_EQ(kq_NameHash("Default"), d->name_hash);
  // The combined value is 0x4006000B, in which 0x4 is not set. That is why the render flags below
  // are the plain 0x284 and not 0x684.
  EXPECT_EQ(0x6000Au | 0x40000001u, d->flags);
  EXPECT_FLOAT_EQ(160.0f / 255.0f, d->diffuse_red);
  EXPECT_FLOAT_EQ(160.0f / 255.0f, d->diffuse_blue);
  EXPECT_FLOAT_EQ(1.0f, d->layers[0].alpha);
  EXPECT_EQ(1, d->active_layers);
  EXPECT_EQ(0x284u, d->render_flags);
  EXPECT_TRUE(d->fast_setup == NULL);
  // The pass of its lit, untextured, opaque layer.
  EXPECT_EQ(1u, d->passes[0].lit);
  EXPECT_EQ(1u, d->passes[0].z_write);
  EXPECT_EQ(0u, d->passes[0].blend);
  kq_CloseMaterialLibrary();
  EXPECT_TRUE(kqgDefault_material == NULL);
  EXPECT_TRUE(kqgMaterials == NULL);
  EXPECT_EQ(0, kqgMaterial_count);
  ExpectNothingLeft();
}

// Materials a host keeps across the engine's shutdown and start-up: the new
// library knows nothing of them, and releasing them touches no list.
TEST_F(MaterialTest, MaterialsKeptAcrossALibraryRestartAreReleasedOffAnyList) {
  // One, two and three materials cover a kept material that is alone, those at both ends, and one
  // with neighbours on either side.
  struct Case {
    int kept;  // materials made while the first library was open
  };
  const Case cases[] = {{1}, {2}, {3}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, kq_OpenMaterialLibrary());
    std::vector<kqMaterial*> kept;
    for (int i = 0; i < c.kept; i++) kept.push_back(kq_CreateMaterial("kept", 1));
    kq_CloseMaterialLibrary();
    ASSERT_EQ(0, kq_OpenMaterialLibrary());
    for (kqMaterial* material : kept) {
      // A listed material has a prev link even when it is alone, as it then names itself, so two
      // NULL links are the mark of a material that is on no list.
      EXPECT_TRUE(material->prev == NULL && material->next == NULL) << c.kept;
      kq_ReleaseMaterial(material);
    }
    EXPECT_EQ((std::vector<kqMaterial*>{kqgDefault_material}), Listed()) << c.kept;
    EXPECT_EQ(kqgDefault_material, kqgDefault_material->prev) << c.kept;
    // The new library counts only its own default material; releasing the kept ones must not lower
    // that count or disturb the head's link to itself.
    EXPECT_EQ(1, kqgMaterial_count) << c.kept;
    kqMaterial* made = kq_CreateMaterial("made", 1);
    EXPECT_EQ((std::vector<kqMaterial*>{kqgDefault_material, made}), Listed()) << c.kept;
    kq_ReleaseMaterial(made);
    kq_CloseMaterialLibrary();
    EXPECT_TRUE(kqgMaterials == NULL);
    EXPECT_EQ(0, kqgMaterial_count);
  }
  ExpectNothingLeft();
}

TEST_F(MaterialTest, CreateWithoutMemoryGivesNullAndCountsNothing) {
  void* (*const saved)(uint32_t, uint32_t) = kqgMem_platform.alloc;
  kqgMem_platform.alloc = [](uint32_t, uint32_t) -> void* { return NULL; };
  // Cleared beforehand so that the code read after the call must come from this creation and not
  // from an earlier failure.
  kqgLast_error = 0;
  kqMaterial* m = kq_CreateMaterialWithColour("none", 0xFFFFFFFFu);
  const uint32_t error = kqgLast_error;
  kqgMem_platform.alloc = saved;
  EXPECT_TRUE(m == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_NO_MEMORY, error);
  EXPECT_EQ(0, kqgMaterial_count);
  EXPECT_TRUE(kqgMaterials == NULL);
  ExpectNothingLeft();
}

// Every allocation of a creation fails in turn: each gives NULL with
// nothing counted or left, or a whole material.
int gAllocations_left = 0;
// Grants as many requests as the counter allows and then answers NULL: with 2 allowed, the first
// two succeed and the third fails. Granted requests go to the real platform allocator, so the
// blocks can be freed in the usual way after the hook is put back.
void* CountedAlloc(uint32_t kind, uint32_t size) {
  if (gAllocations_left-- <= 0) return NULL;
  return PDMemAlloc(kind, size);
}

TEST_F(MaterialTest, CreateFailingAtAnyAllocationLeavesNothing) {
  int failures = 0;
  // With 0, 1 or 2 requests allowed, creation stops at its first, second or third allocation; from
  // 3 on it succeeds. The limits run past that point to show that a larger allowance changes
  // nothing. If creation gains or loses an allocation, the expected number of failures at the end
  // changes with it.
  for (int allowed = 0; allowed < 8; allowed++) {
    gAllocations_left = allowed;
    kqgMem_platform.alloc = CountedAlloc;
    kqMaterial* m = kq_CreateMaterialWithColour("name.mtl", 0xFF102030u);
    kqgMem_platform.alloc = PDMemAlloc;
    if (m == NULL) {
      failures++;
      EXPECT_EQ(0, kqgMaterial_count) << allowed;
      EXPECT_TRUE(kqgMaterials == NULL) << allowed;
      // Whatever was allocated before the failing step must already have been given back, because
      // the caller receives no pointer through which to free it.
      ExpectNothingLeft();
      continue;
    }
    EXPECT_EQ(1, m->layer_count) << allowed;
    EXPECT_STREQ("name", m->name);
    kq_ReleaseMaterial(m);
    ExpectNothingLeft();
  }
  // The record, the name and the layer array each failed once.
  EXPECT_EQ(3, failures);
}

}  // namespace

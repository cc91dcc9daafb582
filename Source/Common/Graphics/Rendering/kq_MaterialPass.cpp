// Material passes (see kq_MaterialPass.h): the pass descriptors of a
// material's layers and the choice of a single-pass set-up. Platform-free;
// the set-ups and their validation are the Direct3D layer's.
#include "kq_MaterialPass.h"

#include <math.h>
#include <stddef.h>

#include "kq_Image.h"
#include "kq_Material.h"

// Turns a material's layers and flags into one Direct3D pass descriptor per layer, then looks for
// a way to draw the first two or three layers in a single pass. PDPrepareMaterial is the entry:
// its mask decides whether descriptors, coordinate sources or both are rebuilt. Each descriptor is
// built by successive overrides, so later steps see and replace what earlier ones wrote. The
// choice of a set-up then matches patterns in the finished descriptors, and either stores a
// validated function in fast_setup or rewrites the second descriptor to absorb the first. The
// flipbook functions at the end are pure arithmetic and share no state with the rest.
float kqgGlobal_colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
int32_t kqgModulate_boost_mode = 0;
int32_t kqgTexture_animation_off = 0;

// MASK_DESCRIPTORS is the union of the four rebuild bits, 0x80 + 0x08 + 0x04 + 0x02 = 0x8E, so any
// one of them rebuilds the descriptors.
enum : uint32_t {
  MASK_DESCRIPTORS = 0x8E,
  MASK_COORD_SOURCES = 0x20,
  BLEND_TYPE_ALPHA_TESTED = 9,
  ALPHA_REF_OPAQUE = 254
};

static void SetColour(kqMaterialPass* pass, uint32_t arg1, uint32_t op, uint32_t arg2) {
  pass->colour_arg1 = arg1;
  pass->colour_op = op;
  pass->colour_arg2 = arg2;
}

static void SetAlpha(kqMaterialPass* pass, uint32_t arg1, uint32_t op, uint32_t arg2) {
  pass->alpha_arg1 = arg1;
  pass->alpha_op = op;
  pass->alpha_arg2 = arg2;
}

// "SELECTARG2 of x": the op and its argument; the other argument stays.
static void SetColourArg2(kqMaterialPass* pass, uint32_t op, uint32_t arg2) {
  pass->colour_op = op;
  pass->colour_arg2 = arg2;
}
static void SetAlphaArg2(kqMaterialPass* pass, uint32_t op, uint32_t arg2) {
  pass->alpha_op = op;
  pass->alpha_arg2 = arg2;
}
static void SetAlphaArg1(kqMaterialPass* pass, uint32_t op, uint32_t arg1) {
  pass->alpha_op = op;
  pass->alpha_arg1 = arg1;
}

// Sets the frame-buffer blend for an alpha kind; an unlisted kind returns early and leaves the
// three fields as they were. Subtract uses REVSUBTRACT, which is destination minus source: a
// source of 0.5 at alpha 0.5 over 1.0 gives 1.0 - 0.25 = 0.75. Multiply scales the destination by
// the source colour, and inverse multiply by one minus it.
static void SetBlendFactors(kqMaterialPass* pass, uint8_t alpha_kind) {
  uint32_t source, destination, op = KQ_D3DBLENDOP_ADD;
  switch (alpha_kind) {
    case KQ_ALPHA_KIND_ALPHA:
      source = KQ_D3DBLEND_SRCALPHA, destination = KQ_D3DBLEND_INVSRCALPHA;
      break;
    case KQ_ALPHA_KIND_ADD: source = KQ_D3DBLEND_SRCALPHA, destination = KQ_D3DBLEND_ONE; break;
    case KQ_ALPHA_KIND_MULTIPLY:
      source = KQ_D3DBLEND_ZERO, destination = KQ_D3DBLEND_SRCCOLOR;
      break;
    case KQ_ALPHA_KIND_SUBTRACT:
      source = KQ_D3DBLEND_SRCALPHA, destination = KQ_D3DBLEND_ONE;
      op = KQ_D3DBLENDOP_REVSUBTRACT;
      break;
    case KQ_ALPHA_KIND_INVERSE_MULTIPLY:
      source = KQ_D3DBLEND_ZERO, destination = KQ_D3DBLEND_INVSRCCOLOR;
      break;
    case KQ_ALPHA_KIND_SPECULAR_ADD: source = KQ_D3DBLEND_ONE, destination = KQ_D3DBLEND_ONE; break;
    default: return;
  }
  pass->src_blend = source;
  pass->blend_op = op;
  pass->dest_blend = destination;
}

// Overrides the z_write of 1 that BuildPass sets beforehand, so a blended layer does not hide what
// is drawn behind it later.
static void SetBlended(kqMaterialPass* pass) {
  pass->z_write = 0;
  pass->blend = 1;
  pass->alpha_test = 0;
}

// The texture and blend operations of a layer, by its translucency and its
// image's alpha.
static void SetOperations(kqMaterialPass* pass, const kqMaterial* material,
                          const kqMaterialLayer* layer) {
  // The branches run from most to least specific and the first match wins. A specular-add layer is
  // taken before its translucency is looked at, and an opaque layer whose image has both alpha
  // flags is treated as one-bit alpha.
  const kq_IMGMAP* const image = layer->image;
  const bool translucent = layer->alpha < 1.0f || (material->flags & KQ_MATERIAL_TRANSLUCENT);
  const bool full_alpha = image != NULL && (image->flags & KQ_IMGMAP_ALPHA);
  const bool one_bit_alpha = image != NULL && (image->flags & KQ_IMGMAP_ONE_BIT_ALPHA);
  const uint32_t T = KQ_D3DTA_TEXTURE, D = KQ_D3DTA_DIFFUSE;

  // Replaces the lit and specular values BuildPass has already derived from the flags, so this
  // layer is lit with specular mode 2 even when the material has no lighting. z_write keeps its
  // earlier 1.
  if (layer->alpha_kind == KQ_ALPHA_KIND_SPECULAR_ADD) {
    pass->blend = 1;
    pass->alpha_test = 0;
    pass->lit = 1;
    pass->specular = 2;
    SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
    pass->alpha_op = KQ_D3DTOP_DISABLE;
  } else if (translucent && image == NULL) {
    SetBlended(pass);
    SetColourArg2(pass, KQ_D3DTOP_SELECTARG2, D);
    SetAlphaArg2(pass, KQ_D3DTOP_SELECTARG2, D);
  } else if (translucent && (full_alpha || one_bit_alpha)) {
    SetBlended(pass);
    SetAlpha(pass, T, KQ_D3DTOP_MODULATE, D);
    // An alpha-only image supplies no colour, so the colour comes from the diffuse alone while the
    // texture still scales the alpha.
    if (full_alpha && image->format == KQ_IMAGE_ALPHA)
      SetColourArg2(pass, KQ_D3DTOP_SELECTARG2, D);
    else
      SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
  } else if (translucent) {
    SetBlended(pass);
    SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
    SetAlphaArg2(pass, KQ_D3DTOP_SELECTARG2, D);
  } else if (one_bit_alpha) {
    // Unlike the other alpha branches this one does not call SetBlended, so depth writing stays on
    // while the alpha test is in force.
    pass->blend = 1;
    pass->alpha_test = 1;
    pass->alpha_ref = ALPHA_REF_OPAQUE;
    SetAlphaArg1(pass, KQ_D3DTOP_SELECTARG1, T);
    SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
  } else if (full_alpha) {
    SetBlended(pass);
    SetAlphaArg1(pass, KQ_D3DTOP_SELECTARG1, T);
    if (image->surface_format == KQ_D3DFMT_A8)
      SetColour(pass, D, KQ_D3DTOP_SELECTARG2, D);
    else
      SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
  } else {
    pass->alpha_test = 0;
    // An opaque layer of the plain alpha kind needs no blending and writes depth. Other kinds must
    // still combine with the frame buffer, so they blend without writing depth.
    if (layer->alpha_kind == KQ_ALPHA_KIND_ALPHA) {
      pass->blend = 0;
      pass->z_write = 1;
    } else {
      pass->blend = 1;
      pass->z_write = 0;
      // With no alpha to scale by, an opaque added layer uses ONE and ONE in place of the SRCALPHA
      // and ONE from SetBlendFactors.
      if (layer->alpha_kind == KQ_ALPHA_KIND_ADD) {
        pass->src_blend = KQ_D3DBLEND_ONE;
        pass->blend_op = KQ_D3DBLENDOP_ADD;
        pass->dest_blend = KQ_D3DBLEND_ONE;
      }
    }
    SetAlphaArg2(pass, KQ_D3DTOP_SELECTARG2, D);
    if (image == NULL)
      SetColourArg2(pass, KQ_D3DTOP_SELECTARG2, D);
    else
      SetColour(pass, T, KQ_D3DTOP_MODULATE, D);
  }
  // Every branch ends with diffuse as the second colour argument, which SelectToAdd and the
  // pattern tests below depend on.
  pass->colour_arg2 = D;
}

// A SELECTARG2 colour becomes the sum of its argument and the diffuse colour.
static void SelectToAdd(kqMaterialPass* pass) {
  // The second argument is diffuse by now, so the sum doubles it: 0.4 becomes 0.8. This is the
  // untextured counterpart of MODULATE2X.
  if (pass->colour_op != KQ_D3DTOP_SELECTARG2) return;
  pass->colour_op = KQ_D3DTOP_ADD;
  pass->colour_arg1 = KQ_D3DTA_DIFFUSE;
}

// Steps 1.1 to 1.10 for one layer.
static void BuildPass(kqMaterial* material, int index) {
  // The order of steps matters: lighting comes first because a specular-add layer overrides it,
  // and blend factors come before the operations because an opaque added layer replaces them.
  kqMaterialPass* const pass = &material->passes[index];
  const kqMaterialLayer* const layer = &material->layers[index];
  const uint32_t flags = material->flags;
  pass->drawn = 1;
  pass->uses_previous = 0;
  pass->z_write = 1;

  if ((flags & KQ_MATERIAL_LIGHTING) && (layer->flags & KQ_LAYER_LIT)) {
    pass->lit = 1;
    pass->specular = ((layer->flags & KQ_LAYER_SPECULAR) && (flags & KQ_MATERIAL_SPECULAR)) ? 1 : 0;
  } else {
    pass->lit = 0;
    pass->specular = 0;
  }
  SetBlendFactors(pass, layer->alpha_kind);
  SetOperations(pass, material, layer);

  // Runs after SetOperations to turn its blending off in favour of the alpha test. z_write stays
  // as that function left it.
  if (layer->blend_type == BLEND_TYPE_ALPHA_TESTED) {
    pass->blend = 0;
    pass->alpha_test = 1;
    pass->alpha_ref = ALPHA_REF_OPAQUE;
    SetAlphaArg1(pass, KQ_D3DTOP_SELECTARG1, KQ_D3DTA_TEXTURE);
  }
  // Must follow SetOperations, which can set z_write back to 1.
  if (flags & KQ_MATERIAL_NO_Z_WRITE) pass->z_write = 0;
  if ((flags & KQ_MATERIAL_BRIGHTEN) && !(flags & KQ_MATERIAL_LIGHTING)) {
    if (pass->colour_op == KQ_D3DTOP_MODULATE) pass->colour_op = KQ_D3DTOP_MODULATE2X;
    SelectToAdd(pass);
  }
  // Sees the result of the brighten step: a modulation already raised to MODULATE2X no longer
  // equals MODULATE, so it stays at twice and is not raised to four times. An untextured colour
  // already turned into a sum is likewise left alone.
  if ((flags & KQ_MATERIAL_BOOST) && kqgModulate_boost_mode == 2) {
    if (pass->colour_op == KQ_D3DTOP_MODULATE) {
      pass->colour_op = KQ_D3DTOP_MODULATE2X;
      if (PDDeviceHasModulate4X()) pass->colour_op = KQ_D3DTOP_MODULATE4X;
    } else {
      SelectToAdd(pass);
    }
  }
  // A layer above the first that is not lit shows its texture as it is.
  if (index > 0 && !(layer->flags & KQ_LAYER_LIT) && pass->colour_arg1 == KQ_D3DTA_TEXTURE &&
      pass->colour_op == KQ_D3DTOP_MODULATE)
    pass->colour_op = KQ_D3DTOP_SELECTARG1;
}

// Three blend types replace the layer's own coordinate set with a generated source; blend type 5,
// for example, gives source 4 whatever coord_set holds.
static uint32_t CoordSource(const kqMaterialLayer* layer) {
  switch (layer->blend_type) {
    case 4: return 7;
    case 5: return 4;
    case 11: return 5;
    default: return layer->coord_set;
  }
}

int PDPrepareMaterial(kqMaterial* material, uint32_t mask) {
  // The pass array holds KQ_MATERIAL_PASSES; further layers get none.
  const int passes = material->layer_count < (int)KQ_MATERIAL_PASSES ? material->layer_count
                                                                     : (int)KQ_MATERIAL_PASSES;
  bool try_fast_path = false;
  if (mask & MASK_DESCRIPTORS) {
    for (int i = passes - 1; i >= 0; i--) {
      // A layer above the first without an image is skipped, so its descriptor keeps its previous
      // contents. The first layer is built even without one, from the diffuse colour.
      if (i > 0 && material->layers[i].image == NULL) continue;
      BuildPass(material, i);
    }
    // The old set-up was chosen for the old descriptors, so it is dropped even when no new choice
    // follows.
    material->fast_setup = NULL;
    try_fast_path = material->layer_count > 1 && kqgMultitexture_level != 0;
  }
  if (mask & MASK_COORD_SOURCES) {
    for (int i = 0; i < passes; i++)
      material->passes[i].coord_source = CoordSource(&material->layers[i]);
  }
  // Comes last because validation runs the set-up on the material, so descriptors and coordinate
  // sources asked for in the same call must already be in place.
  if (try_fast_path) ChooseMaterialPassSetup(material);

  // Recomputed on every call, whatever the mask. Bit 0 of pass_flags is set by the material's
  // specular flag or by any specular-add layer; the other bits are kept.
  uint32_t specular_pass = (material->flags & KQ_MATERIAL_SPECULAR) ? 1 : 0;
  for (int i = 0; !specular_pass && i < material->layer_count; i++)
    if (material->layers[i].alpha_kind == KQ_ALPHA_KIND_SPECULAR_ADD) specular_pass = 1;
  material->pass_flags = (material->pass_flags & ~1u) | specular_pass;
  return 0;
}

// ---- The choice of a single-pass set-up ------------------------------------------

static bool IsPlainImage(const kq_IMGMAP* image) {
  // A missing image is not plain, so callers may use the image after this test without checking
  // for NULL.
  return image != NULL && !(image->flags & (KQ_IMGMAP_ALPHA | KQ_IMGMAP_ONE_BIT_ALPHA));
}

static bool ColourIs(const kqMaterialPass* pass, uint32_t arg1, uint32_t op, uint32_t arg2) {
  return pass->colour_arg1 == arg1 && pass->colour_op == op && pass->colour_arg2 == arg2;
}

// The first argument is not compared, because SELECTARG2 ignores it and SetColourArg2 leaves an
// old value there.
static bool ColourIsSelectArg2(const kqMaterialPass* pass, uint32_t arg2) {
  return pass->colour_op == KQ_D3DTOP_SELECTARG2 && pass->colour_arg2 == arg2;
}

static bool ColourIsSelectArg1(const kqMaterialPass* pass, uint32_t arg1) {
  return pass->colour_op == KQ_D3DTOP_SELECTARG1 && pass->colour_arg1 == arg1;
}

// Keeps the set-up when the device validates it.
static void ChooseIfValid(kqMaterial* material, kqPassSetupFunction setup) {
  material->fast_setup = ValidatePassSetup(material, setup) == 0 ? setup : NULL;
}

// The second layer takes over the first's drawing: the first is not drawn,
// the second folds its result in with colour (arg1 op arg2). An added or
// subtracted layer is CURRENT op TEXTURE; a decal is TEXTURE BLENDTEXTUREALPHA
// CURRENT, which shows the second layer where its alpha is 1.
static void FoldFirstLayer(kqMaterial* material, uint32_t arg1, uint32_t op, uint32_t arg2,
                           bool keep_alpha) {
  // Lighting and depth writing come from the first layer, since the folded pass stands in for it.
  // The order of the arguments counts: subtract is arg1 minus arg2, so CURRENT must come first. In
  // a decal with texture 0.8, alpha 0.25 and current 0.4, the result is 0.2 + 0.3 = 0.5.
  kqMaterialPass* const p0 = &material->passes[0];
  kqMaterialPass* const p1 = &material->passes[1];
  p1->lit = p0->lit;
  p1->specular = p0->specular;
  p1->z_write = p0->z_write;
  p0->drawn = 0;
  p1->colour_arg1 = arg1;
  p1->colour_op = op;
  p1->colour_arg2 = arg2;
  if (!keep_alpha) p1->alpha_op = KQ_D3DTOP_DISABLE;
  p1->uses_previous = 1;
  // The layers now combine in the texture stages, so the second must not be blended again with the
  // frame buffer. fast_setup stays NULL, because a fold is drawn from the descriptors and is not
  // validated here.
  p1->blend = 0;
  p1->alpha_test = 0;
  p1->blend_op = KQ_PASS_BLEND_KEEP;
}

// Case A: an untextured first layer under a plain second image.
static void ChooseOverColour(kqMaterial* material) {
  const kqMaterialLayer* const l1 = &material->layers[1];
  kqMaterialPass* const p1 = &material->passes[1];
  if (!IsPlainImage(l1->image)) return;
  kqPassSetupFunction setup = NULL;
  if (l1->alpha_kind == KQ_ALPHA_KIND_ALPHA) {
    setup = SetupPassTextureBlend;
  } else if (l1->alpha_kind == KQ_ALPHA_KIND_ADD || l1->alpha_kind == KQ_ALPHA_KIND_SUBTRACT) {
    p1->colour_op = l1->alpha_kind == KQ_ALPHA_KIND_ADD ? KQ_D3DTOP_ADD : KQ_D3DTOP_SUBTRACT;
    // A layer at full alpha can be added or subtracted as it is; any other alpha needs a set-up
    // that scales the texture first. That two-layer set-up remains the choice when no third layer
    // qualifies.
    if (l1->alpha == 1.0f) {
      setup = SetupPassTextureAddSubtract;
    } else {
      setup = SetupPassScaledTextureOp;
      if (material->layer_count > 2) {
        const kqMaterialLayer* const l2 = &material->layers[2];
        kqMaterialPass* const p2 = &material->passes[2];
        // The third pass selects its texture only when its layer is unlit and its modulation was
        // neither brightened nor boosted.
        if (ColourIsSelectArg1(p2, KQ_D3DTA_TEXTURE) && IsPlainImage(l2->image) &&
            (l2->alpha_kind == KQ_ALPHA_KIND_ADD || l2->alpha_kind == KQ_ALPHA_KIND_SUBTRACT)) {
          if (l2->alpha_kind == KQ_ALPHA_KIND_ADD && kqgMultitexture_level > 2) {
            p2->colour_op = KQ_D3DTOP_ADD;
            setup = SetupPassScaledTextureOpAdd;
          } else if (l1->alpha_kind == KQ_ALPHA_KIND_ADD && kqgMultitexture_level > 1) {
            p2->colour_op = KQ_D3DTOP_SUBTRACT;
            setup = SetupPassScaledTextureAddSubtract;
          }
        }
      }
    }
  }
  if (setup != NULL) ChooseIfValid(material, setup);
}

// Case B: a textured first layer. Answers false when neither form applies.
static bool ChooseOverTexture(kqMaterial* material) {
  const kqMaterialLayer* const l0 = &material->layers[0];
  const kqMaterialLayer* const l1 = &material->layers[1];
  const kqMaterialPass* const p0 = &material->passes[0];
  const kqMaterialPass* const p1 = &material->passes[1];
  const uint32_t T = KQ_D3DTA_TEXTURE, D = KQ_D3DTA_DIFFUSE;
  const bool p0_modulates = ColourIs(p0, T, KQ_D3DTOP_MODULATE, D);
  const bool p1_selects = ColourIsSelectArg1(p1, T);
  const bool l1_adds = l1->alpha_kind == KQ_ALPHA_KIND_ADD;
  const bool l1_subtracts = l1->alpha_kind == KQ_ALPHA_KIND_SUBTRACT;

  // First form: both images plain and both layers at full alpha, so adding or subtracting is a
  // simple fold. Other kinds also answer true, which ends the search with fast_setup still NULL.
  if (p0_modulates && p1_selects && l0->alpha_kind == KQ_ALPHA_KIND_ALPHA && l0->alpha == 1.0f &&
      l1->alpha == 1.0f && IsPlainImage(l0->image) && IsPlainImage(l1->image)) {
    if (l1_adds || l1_subtracts)
      FoldFirstLayer(material, KQ_D3DTA_CURRENT, l1_adds ? KQ_D3DTOP_ADD : KQ_D3DTOP_SUBTRACT, T,
                     false);
    return true;
  }
  // Second form: reached when the second image has alpha or its layer is below full alpha, since
  // everything else was covered by the first form.
  if (p0_modulates && p0->alpha_op == KQ_D3DTOP_SELECTARG2 && p0->alpha_arg2 == D && p1_selects &&
      l0->alpha == 1.0f && IsPlainImage(l0->image) && l0->alpha_kind == KQ_ALPHA_KIND_ALPHA) {
    if (l1_adds) {
      // The masked add is tried first and the two-texture set-up is the fallback; if the device
      // refuses both, fast_setup stays NULL.
      if (ValidatePassSetup(material, SetupPassTextureMaskedAdd) == 0)
        material->fast_setup = SetupPassTextureMaskedAdd;
      else if (ValidatePassSetup(material, SetupPassTwoTextureAddSubtract) == 0)
        material->fast_setup = SetupPassTwoTextureAddSubtract;
    } else if (l1_subtracts) {
      ChooseIfValid(material, SetupPassTwoTextureAddSubtract);
    } else if (l1->alpha_kind == KQ_ALPHA_KIND_ALPHA && l1->alpha == 1.0f) {
      // The second image must have alpha here, as a plain one at full alpha was caught above. That
      // alpha is the decal's blend weight, so its alpha operation is kept.
      FoldFirstLayer(material, T, KQ_D3DTOP_BLENDTEXTUREALPHA, KQ_D3DTA_CURRENT, true);
    }
    return true;
  }
  return false;
}

// Expects freshly built descriptors. Folding and the add or subtract cases overwrite the colour
// operation that these patterns test, so a second call without a rebuild can miss the match and
// clear fast_setup.
void ChooseMaterialPassSetup(kqMaterial* material) {
  material->fast_setup = NULL;
  if (material->layer_count < 2) return;
  const kqMaterialLayer* const l0 = &material->layers[0];
  const kqMaterialLayer* const l1 = &material->layers[1];
  if (l1->image == NULL || (l0->flags & KQ_LAYER_DISABLED) || (l1->flags & KQ_LAYER_DISABLED))
    return;
  const kqMaterialPass* const p0 = &material->passes[0];
  const kqMaterialPass* const p1 = &material->passes[1];

  // The second pass has this form only when BuildPass reduced an unlit layer's plain modulation to
  // its texture. Brightened or boosted layers therefore do not match.
  if (ColourIsSelectArg2(p0, KQ_D3DTA_DIFFUSE) && ColourIsSelectArg1(p1, KQ_D3DTA_TEXTURE) &&
      l0->alpha == 1.0f) {
    ChooseOverColour(material);
    return;
  }
  if (p0->colour_arg1 == KQ_D3DTA_TEXTURE && ChooseOverTexture(material)) return;
  const uint32_t T = KQ_D3DTA_TEXTURE, D = KQ_D3DTA_DIFFUSE;
  // The second pass must still modulate, so its layer has to carry KQ_LAYER_LIT; without it
  // BuildPass would have changed the operation to SELECTARG1.
  if (l1->alpha_kind == KQ_ALPHA_KIND_SPECULAR_ADD && ColourIs(p0, T, KQ_D3DTOP_MODULATE, D) &&
      p0->alpha_op == KQ_D3DTOP_DISABLE && ColourIs(p1, T, KQ_D3DTOP_MODULATE, D) &&
      p1->alpha_op == KQ_D3DTOP_DISABLE)
    ChooseIfValid(material, SetupPassSpecularMap);
}

// ---- Flipbook arithmetic -----------------------------------------------------------

static float AtLeastOne(float count) { return count > 0.0f ? count : 1.0f; }

float FlipbookFrameAt(double t, float frame_rate, float columns, float rows) {
  // Zero counts become 1 first, so the division by frames below cannot be by zero.
  const double frames = (double)AtLeastOne(columns) * (double)AtLeastOne(rows);
  const double position = t * (double)frame_rate;
  // Subtracting whole cycles with floor keeps negative times in range. With 4 x 4 frames at rate
  // 10, t = 2.5 gives 25 - 16 = 9, and t = -0.5 gives -5 + 16 = 11. The work is done in double so
  // that a large t keeps its fraction.
  return (float)floor(position - frames * floor(position / frames));
}

void FlipbookConstants(float out[4], float columns, float rows, float frame) {
  columns = AtLeastOne(columns);
  rows = AtLeastOne(rows);
  out[0] = 1.0f / columns;
  out[1] = 1.0f / rows;
  // The quotients are stored whole, not split into a column and a row: 4 columns, 2 rows and frame
  // 5 give 0.25, 0.5, 1.25 and 2.5.
  out[2] = frame / columns;
  out[3] = frame / rows;
}

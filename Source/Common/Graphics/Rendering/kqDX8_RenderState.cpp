// Device-state helpers (see kqDX8_RenderState.h).
#include "kqDX8_RenderState.h"

#include <string.h>

#include "kqDX8_Display.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_VertexShader.h"
#include "kq_Debug.h"
#include "kq_Image.h"
#include "kq_Timer.h"

// Keeps a copy of what was last sent to the device and drops calls that would change nothing. The
// setters compare with these arrays, store the new value and then call the device, so a state set
// behind their back leaves a copy that no longer matches. The reset functions fill the arrays with
// marker values, which makes the next set go through. Specular mode, active stages and coordinate
// bits are also written to the shared vertex-shader state. ReadDeviceCaps needs a created device
// and derives the limits and the blend table from its caps.
uint32_t kqgRender_state_cache[KQ_RENDER_STATE_COUNT];
uint32_t kqgStage_state_cache[KQ_TEXTURE_STAGES][KQ_STAGE_STATE_COUNT];
kq_IMGMAP* kqgStage_binding[KQ_TEXTURE_STAGES];
uint32_t kqgVertex_shader_constants[KQ_VS_CONSTANT_REGISTERS][4];
int32_t kqgMax_active_lights = KQ_MAX_ACTIVE_LIGHTS;
uint32_t kqgEdge_antialias_available = 0;
kqBlendMode kqgBlend_modes[KQ_BLEND_MODE_ROWS];
uint32_t kqgReport_ref_counts = 0;

void ReleaseDX8Object(IUnknown** object, int report, const char* name, const char* file, int line) {
  if (object == NULL || *object == NULL) return;
  const ULONG count = (*object)->Release();
  // The pointer is cleared below whatever the count, so the caller's reference is gone even when
  // other holders keep the object alive.
  if (count != 0 && report && kqgReport_ref_counts) {
    kq_DebugPrintf(
        "\n----------\n   D3D8 Object '%s' returns a ref count of %d on release. \n%s(%d)\n"
        "----------\n",
        name, (int)count, file, line);
  }
  *object = NULL;
}

// ---- Render and texture-stage states -------------------------------------

void SetRenderStateCached(uint32_t state, uint32_t value) {
  // Such a state has no slot in the array, so it is sent on each call, repeated or not.
  if (state >= KQ_RENDER_STATE_COUNT) {
    Direct3DDevice8->SetRenderState((D3DRENDERSTATETYPE)state, value);
    return;
  }
  if (kqgRender_state_cache[state] == value) return;
  kqgRender_state_cache[state] = value;
  Direct3DDevice8->SetRenderState((D3DRENDERSTATETYPE)state, value);
}

void SetBlendStateCached(uint32_t source, uint32_t op, uint32_t destination) {
  // Returns before any of the three is touched, so source and destination are ignored too.
  if (op == KQ_BLEND_OP_KEEP) return;
  SetRenderStateCached(D3DRS_SRCBLEND, source);
  SetRenderStateCached(D3DRS_BLENDOP, op);
  SetRenderStateCached(D3DRS_DESTBLEND, destination);
}

void SetDepthStateCached(uint32_t enable, uint32_t write_enable, uint32_t function) {
  SetRenderStateCached(D3DRS_ZENABLE, enable);
  SetRenderStateCached(D3DRS_ZWRITEENABLE, write_enable);
  SetRenderStateCached(D3DRS_ZFUNC, function);
}

void SetTextureStageStateCached(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= KQ_TEXTURE_STAGES || state >= KQ_STAGE_STATE_COUNT) {
    Direct3DDevice8->SetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)state, value);
    return;
  }
  if (kqgStage_state_cache[stage][state] == value) return;
  kqgStage_state_cache[stage][state] = value;
  Direct3DDevice8->SetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)state, value);
}

// Up to six device calls, fewer when values repeat. Argument 0 and the result register are not
// among them: they keep their last value unless a caller sets them with
// SetTextureStageStateCached.
void SetTextureStageOpsCached(uint32_t stage, uint32_t colour_arg1, uint32_t colour_op,
                              uint32_t colour_arg2, uint32_t alpha_arg1, uint32_t alpha_op,
                              uint32_t alpha_arg2) {
  SetTextureStageStateCached(stage, D3DTSS_COLORARG1, colour_arg1);
  SetTextureStageStateCached(stage, D3DTSS_COLOROP, colour_op);
  SetTextureStageStateCached(stage, D3DTSS_COLORARG2, colour_arg2);
  SetTextureStageStateCached(stage, D3DTSS_ALPHAARG1, alpha_arg1);
  SetTextureStageStateCached(stage, D3DTSS_ALPHAOP, alpha_op);
  SetTextureStageStateCached(stage, D3DTSS_ALPHAARG2, alpha_arg2);
}

void SetTextureCached(uint32_t stage, kq_IMGMAP* image) {
  // Unlike the state setters, which forward an unknown stage to the device, this ignores it.
  if (stage >= KQ_TEXTURE_STAGES) return;
  // The comparison is by image address, not content. An image that gets a new texture or palette
  // while bound is not sent again until its binding has been dropped, for instance by
  // ForgetTextureBinding.
  if (kqgStage_binding[stage] == image) return;
  if (image == NULL) {
    Direct3DDevice8->SetTexture(stage, NULL);
    kqgStage_binding[stage] = NULL;
    return;
  }
  if (image->surface_format == KQ_D3DFMT_P8 && image->palette != NULL) {
    // kqPaletteEntry has PALETTEENTRY's layout: red, green, blue, flags.
    Direct3DDevice8->SetPaletteEntries(0, reinterpret_cast<const PALETTEENTRY*>(image->palette));
    Direct3DDevice8->SetCurrentTexturePalette(0);
  }
  Direct3DDevice8->SetTexture(stage, image->texture);
  kqgStage_binding[stage] = image;
}

// SetTextureCached casts the palette pointer instead of converting the entries, which needs both
// structures to be the same size.
static_assert(sizeof(kqPaletteEntry) == sizeof(PALETTEENTRY), "palette entry layout");

void ForgetTextureBinding(const kq_IMGMAP* image) {
  for (uint32_t stage = 0; stage < KQ_TEXTURE_STAGES; ++stage) {
    if (image == NULL || kqgStage_binding[stage] != image) continue;
    // The device may already be gone when images are freed; the binding is forgotten all the same.
    if (Direct3DDevice8) Direct3DDevice8->SetTexture(stage, NULL);
    kqgStage_binding[stage] = NULL;
  }
}

// ---- States that are part of the generator state --------------------------

void SetSpecularModeCached(uint32_t lighting, uint32_t mode) {
  uint32_t& flags = kqgVertex_shader_state.flags;
  // Both fields are cleared first because the lines below only set bits. Mode 2 with lighting 1
  // stores 2 in the specular field and sets the lighting bit, yet SPECULARENABLE becomes 0.
  flags &= ~(KQ_VS_SPECULAR_MASK | KQ_VS_LIGHTING);
  flags |= (mode & 3) << KQ_VS_SPECULAR_SHIFT;
  if (lighting & 1) flags |= KQ_VS_LIGHTING;
  // Mode 2 puts the specular light into the diffuse colour itself.
  SetRenderStateCached(D3DRS_SPECULARENABLE, mode == 2 ? 0 : mode);
}

void DisableTextureStagesFrom(uint32_t first) {
  // Two stages at most: Direct3D stops at the first stage whose colour operation is DISABLE, so
  // later ones need no change. From 1, stages 1 and 2 are disabled and stage 3 keeps its states,
  // while the loop at the end clears the coordinate bytes of 1, 2 and 3.
  for (uint32_t stage = first; stage <= first + 1 && stage < KQ_TEXTURE_STAGES; ++stage) {
    SetTextureStageStateCached(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    SetTextureStageStateCached(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    SetTextureCached(stage, NULL);
  }
  uint32_t& flags = kqgVertex_shader_state.flags;
  // The count equals the first unused stage, since stages are filled from 0. A value of 4 would
  // not fit the field and is recorded as 0.
  const uint32_t active = first < KQ_TEXTURE_STAGES ? first : 0;
  flags = (flags & ~KQ_VS_ACTIVE_STAGES_MASK) | active;
  for (uint32_t stage = first; stage < KQ_TEXTURE_STAGES; ++stage) {
    kqgVertex_shader_state.stage_coords[stage] = 0;
  }
}

// The scroll's offset grows with the running clock; the frame period would
// stay constant and nothing would move.
void SetStageTextureScroll(uint32_t stage, int on, float u_speed, float v_speed) {
  if (stage >= KQ_TEXTURE_STAGES) return;
  uint8_t& coords = kqgVertex_shader_state.stage_coords[stage];
  if (!on) {
    // The constant register keeps its last offset; only the bit decides whether it counts as a
    // scroll.
    coords &= (uint8_t)~KQ_VS_STAGE_SCROLL;
    return;
  }
  const float t = (float)kq_GetTime();
  // The offset is absolute, not a step: at 10 seconds a speed of 0.25 gives 2.5. Calling this
  // twice in a frame therefore does not scroll twice as fast. It is not wrapped and keeps growing.
  const float offset[4] = {t * u_speed, t * v_speed, 0.0f, 0.0f};
  SetVertexShaderConstantCached(18 + stage, offset);
  coords |= KQ_VS_STAGE_SCROLL;
}

// ---- Vertex-shader constants ---------------------------------------------

int VertexShaderConstantsDiffer(uint32_t first, const void* values, uint32_t count) {
  if (count == 0) return 0;
  // Written as a subtraction because first + count could wrap around for large values; the test
  // before it keeps the subtraction from going below zero. Ranges outside the cache are reported
  // as different so that the caller sends them.
  if (first >= KQ_VS_CONSTANT_REGISTERS || count > KQ_VS_CONSTANT_REGISTERS - first) return 1;
  return memcmp(kqgVertex_shader_constants[first], values, count * 4 * sizeof(uint32_t)) != 0;
}

void SetVertexShaderConstantCached(uint32_t reg, const void* values) {
  if (reg < KQ_VS_CONSTANT_REGISTERS) {
    // Compares raw bits, so any four 32-bit values will do, and a NaN with the same bits counts as
    // unchanged.
    if (memcmp(kqgVertex_shader_constants[reg], values, sizeof kqgVertex_shader_constants[reg]) ==
        0) {
      return;
    }
    memcpy(kqgVertex_shader_constants[reg], values, sizeof kqgVertex_shader_constants[reg]);
  }
  Direct3DDevice8->SetVertexShaderConstant(reg, values, 1);
}

// ---- Resets --------------------------------------------------------------

void ResetRenderStateCache(void) {
  // Touches only the copy. The device keeps its states until each is next set, and that first set
  // is then sent even if the value is the same.
  for (uint32_t& value : kqgRender_state_cache) value = KQ_RENDER_STATE_RESET;
}

void ResetTextureStageCache(void) {
  for (int stage = KQ_TEXTURE_STAGES - 1; stage >= 0; --stage) {
    if (kqgStage_binding[stage] != NULL) {
      Direct3DDevice8->SetTexture(stage, NULL);
      kqgStage_binding[stage] = NULL;
    }
    // Sent even where the binding was already NULL, so the stage ends up empty on the device
    // whatever the copy claimed.
    Direct3DDevice8->SetTexture(stage, NULL);
    for (uint32_t& value : kqgStage_state_cache[stage]) value = KQ_STAGE_STATE_RESET;
  }
}

void ResetVertexShaderConstantCache(void) {
  for (auto& reg : kqgVertex_shader_constants) {
    for (uint32_t& value : reg) value = KQ_VS_CONSTANT_RESET;
  }
}

// ---- Device caps ---------------------------------------------------------

namespace {

void SetBlendRow(int row, uint32_t source, uint32_t op, uint32_t destination, uint32_t exact) {
  kqgBlend_modes[row].source = source;
  kqgBlend_modes[row].op = op;
  kqgBlend_modes[row].destination = destination;
  kqgBlend_modes[row].exact = exact;
}

}  // namespace

// Each row takes the first case that the device's source (S) and
// destination (D) blend caps allow; the fallbacks are marked inexact.
void BuildBlendModeTable(void) {
  memset(kqgBlend_modes, 0, sizeof kqgBlend_modes);
  // Works from the caps copy, so the caps must have been read before this is called.
  const DWORD s = kqgDevice_caps.SrcBlendCaps;
  const DWORD d = kqgDevice_caps.DestBlendCaps;
  const bool blend_op = (kqgDevice_caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;

  SetBlendRow(0, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, D3DBLEND_INVSRCALPHA, 1);

  // The exact form adds source x alpha to the destination. The first fallback adds the source
  // unscaled, and the last is ordinary alpha blending as in row 0.
  if ((s & D3DPBLENDCAPS_SRCALPHA) && (d & D3DPBLENDCAPS_ONE))
    SetBlendRow(1, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, 1);
  else if ((s & D3DPBLENDCAPS_ONE) && (d & D3DPBLENDCAPS_ONE))
    SetBlendRow(1, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE, 0);
  else
    SetBlendRow(1, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, D3DBLEND_INVSRCALPHA, 0);

  // The first two cases are the same product, source x destination, with the factor on either
  // side, so both count as exact.
  if ((s & D3DPBLENDCAPS_DESTCOLOR) && (d & D3DPBLENDCAPS_ZERO))
    SetBlendRow(2, D3DBLEND_DESTCOLOR, D3DBLENDOP_ADD, D3DBLEND_ZERO, 1);
  else if ((s & D3DPBLENDCAPS_ZERO) && (d & D3DPBLENDCAPS_SRCCOLOR))
    SetBlendRow(2, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_SRCCOLOR, 1);
  else if ((s & D3DPBLENDCAPS_SRCCOLOR) && (d & D3DPBLENDCAPS_INVSRCCOLOR))
    SetBlendRow(2, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, D3DBLEND_INVSRCCOLOR, 1);
  else
    SetBlendRow(2, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, D3DBLEND_INVSRCALPHA, 0);

  const DWORD zero_or_srccolor = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_SRCCOLOR;
  if ((s & zero_or_srccolor) && blend_op && (d & D3DPBLENDCAPS_ONE))
    SetBlendRow(3, D3DBLEND_SRCALPHA, D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, 1);
  else if ((s & zero_or_srccolor) && (d & D3DPBLENDCAPS_ONE))
    SetBlendRow(3, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_INVSRCCOLOR, 0);
  else
    SetBlendRow(3, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, D3DBLEND_INVSRCALPHA, 0);

  // Destination x (1 - source). Without the caps both factors are zero, so the pixel turns black.
  if ((s & D3DPBLENDCAPS_ZERO) && (d & D3DPBLENDCAPS_INVSRCCOLOR))
    SetBlendRow(4, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_INVSRCCOLOR, 1);
  else
    SetBlendRow(4, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_ZERO, 0);

  SetBlendRow(5, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE, 1);
}

void ReadDeviceCaps(void) {
  // GetDeviceCaps overwrites the whole structure, so the version is saved before the call and put
  // back after it.
  const DWORD chosen_shader_version = kqgDevice_caps.VertexShaderVersion;
  Direct3DDevice8->GetDeviceCaps(&kqgDevice_caps);
  kqgDevice_caps.VertexShaderVersion = chosen_shader_version;
  BuildBlendModeTable();
  const DWORD lights = kqgDevice_caps.MaxActiveLights;
  // A reported limit of 8 is kept; 0 or anything above 28 becomes 28, so the result stays within 1
  // to 28.
  kqgMax_active_lights =
      (lights >= 1 && lights <= KQ_MAX_ACTIVE_LIGHTS) ? (int32_t)lights : KQ_MAX_ACTIVE_LIGHTS;
  kqgEdge_antialias_available =
      (kqgDevice_caps.RasterCaps & D3DPRASTERCAPS_ANTIALIASEDGES) != 0 ? 1 : 0;
  // The bit is only ever set here: a device without the cap leaves it as it was.
  if (kqgDevice_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) {
    kqgFrame_buffer_effects.effect_flags |= KQ_FB_EFFECTS_ENABLED;
  }
}

// Frame-buffer effects (see kqDX8_FrameBufferEffects.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\Effects\\kqDX8_FrameBufferEffects"
#include "kqDX8_FrameBufferEffects.h"

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_VertexShader.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_ScreenQuads.h"

// Redirects drawing into a texture of the frame buffer's size and then draws that texture to the
// device's own target. CreateFrameBufferEffects builds the textures and quads,
// BeginPrivateRenderTarget saves the device's surfaces and switches away from them, and
// EndPrivateRenderTarget switches back and runs DrawFrameBufferEffectPass. The saved surfaces are
// held only while the private target is set, and s_private_target_set pairs each switch with its
// return. Creation and release share one set of globals, so creating again replaces the earlier
// set.
kqFrameBufferEffects kqgFrame_buffer_effects;
IDirect3DSurface8* ThisIsPrivate_RenderTarget = NULL;
IDirect3DSurface8* ThisIsPrivate_ZBuffer = NULL;

namespace {

// The device's depth surface cannot serve a render target larger than
// itself, nor one of another multisample type: the private target then has
// its own, of its size.
IDirect3DSurface8* s_private_depth = NULL;
// BeginPrivateRenderTarget switched the target; EndPrivateRenderTarget
// switches back.
int s_private_target_set = 0;

// Vertex-format keys: bit 0 gives one 16-byte position and bits 12-14 the number of 8-byte
// coordinate sets, so a kFourSets vertex takes 16 + 4 x 8 = 48 bytes.
enum : uint32_t {
  kOneSet = 0x1001,  // pre-transformed position, one coordinate set
  kTwoSets = 0x2001,
  kFourSets = 0x4001,
  kAlphaFromVertex = 0x80  // vertex-shader state flags bit 7
};

void Release(IUnknown** object, const char* name, int line) {
  ReleaseDX8Object(object, 1, name, KQ_SOURCE_FILE, line);
}
// A macro, so that __LINE__ is the line of the release itself and not of the helper; the cast lets
// one helper serve every COM interface type used here.
#define KQ_RELEASE(object, name) Release((IUnknown**)&(object), name, __LINE__)

void ReleaseQuad(kqVertexBuffer** quad) {
  ReleaseVertexBufferRecord(*quad);
  *quad = NULL;
}

IDirect3DTexture8* CreateTargetTexture(int32_t width, int32_t height, D3DFORMAT format) {
  IDirect3DTexture8* texture = NULL;
  // Direct3D 8 render targets live in the default pool, which does not survive a device reset:
  // these textures must be released before one and made again after it.
  const HRESULT hr = Direct3DDevice8->CreateTexture(
      (UINT)width, (UINT)height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
  return SUCCEEDED(hr) ? texture : NULL;
}

// A depth surface of the private target's size when the device's own does
// not fit it.
void CreatePrivateDepth(int32_t width, int32_t height) {
  IDirect3DSurface8* device_depth = NULL;
  if (FAILED(Direct3DDevice8->GetDepthStencilSurface(&device_depth)) || device_depth == NULL)
    return;
  D3DSURFACE_DESC desc;
  // For a 1024x768 target, a 640x480 device surface fails the width test and a 1024x768 one is
  // made in the same format. A 1024x768 device surface without multisampling passes,
  // s_private_depth stays NULL and the device's surface is shared.
  if (SUCCEEDED(device_depth->GetDesc(&desc)) &&
      (desc.Width < (UINT)width || desc.Height < (UINT)height ||
       desc.MultiSampleType != D3DMULTISAMPLE_NONE)) {
    Direct3DDevice8->CreateDepthStencilSurface((UINT)width, (UINT)height, desc.Format,
                                               D3DMULTISAMPLE_NONE, &s_private_depth);
  }
  KQ_RELEASE(device_depth, "device_depth");
}

// Keeps the device's target and depth surface and makes level 0 of the
// private texture the target. 1 when the device took it; otherwise the
// saved references are dropped again and 0 is returned.
int SwitchToPrivateTarget(void) {
  // Both getters add a reference, which is held until SwitchToDeviceTarget or the failure path
  // below drops it.
  Direct3DDevice8->GetDepthStencilSurface(&ThisIsPrivate_ZBuffer);
  Direct3DDevice8->GetRenderTarget(&ThisIsPrivate_RenderTarget);
  IDirect3DSurface8* level = NULL;
  // Stands when the surface level cannot be had, so that case takes the same path as a refused
  // target.
  HRESULT hr = E_FAIL;
  if (SUCCEEDED(kqgFrame_buffer_effects.alt_framebuffer_texture->GetSurfaceLevel(0, &level))) {
    hr = Direct3DDevice8->SetRenderTarget(
        level, s_private_depth != NULL ? s_private_depth : ThisIsPrivate_ZBuffer);
    // The device keeps its own reference to a target it has accepted, so this one can go at once.
    KQ_RELEASE(level, "temp");
  }
  if (SUCCEEDED(hr)) return 1;
  kq_DebugPrintf("The private render target was refused: %s", DX8ErrorString(hr));
  KQ_RELEASE(ThisIsPrivate_RenderTarget, "ThisIsPrivate_RenderTarget");
  KQ_RELEASE(ThisIsPrivate_ZBuffer, "ThisIsPrivate_ZBuffer");
  return 0;
}

void SwitchToDeviceTarget(void) {
  // Bound again before the references are dropped, as the call still needs both surfaces alive.
  Direct3DDevice8->SetRenderTarget(ThisIsPrivate_RenderTarget, ThisIsPrivate_ZBuffer);
  KQ_RELEASE(ThisIsPrivate_RenderTarget, "ThisIsPrivate_RenderTarget");
  KQ_RELEASE(ThisIsPrivate_ZBuffer, "ThisIsPrivate_ZBuffer");
}

// Locks a quad over its whole size with its locked flag set; NULL (and the
// flag clear) when the lock fails.
float* LockQuad(kqVertexBuffer* quad) {
  // A record that could not be made ends here, and its fill function then writes nothing.
  if (quad == NULL) return NULL;
  BYTE* data = NULL;
  quad->flags |= KQ_VERTEX_BUFFER_LOCKED;
  if (FAILED(quad->vb->Lock(0, quad->stride * quad->count, &data, 0)) || data == NULL) {
    quad->flags &= ~(uint32_t)KQ_VERTEX_BUFFER_LOCKED;
    return NULL;
  }
  quad->data = data;
  return (float*)data;
}

// Only for a quad that LockQuad returned data for; the fill functions leave early otherwise.
void UnlockQuad(kqVertexBuffer* quad) {
  quad->vb->Unlock();
  quad->data = NULL;
  quad->flags &= ~(uint32_t)KQ_VERTEX_BUFFER_LOCKED;
}

// Direct3D 8 puts pixel centres at whole coordinates, so the outer edge lies half a pixel lower: a
// width of 640 ends at 639.5.
float FrameRight(void) { return (float)kqgDisplay_state.fb_width - 0.5f; }
float FrameBottom(void) { return (float)kqgDisplay_state.fb_height - 0.5f; }

// Measured by the window and not by the frame buffer, because this quad is drawn to the device's
// own target after the switch back.
void FillPresentQuad(kqVertexBuffer* quad) {
  float* const data = LockQuad(quad);
  if (data == NULL) return;
  kq_WritePresentTriangles(data, (float)kqgDisplay_state.window_width - 0.5f,
                           (float)kqgDisplay_state.window_height - 0.5f);
  UnlockQuad(quad);
}

void FillHalfScreenQuad(kqVertexBuffer* quad) {
  float* const data = LockQuad(quad);
  if (data == NULL) return;
  // The shift drops an odd pixel just as it does for the half-size work textures: a width of 641
  // gives 320 and a right edge of 319.5.
  kq_WriteScreenStrip(data, 1, (float)(kqgDisplay_state.fb_width >> 1) - 0.5f,
                      (float)(kqgDisplay_state.fb_height >> 1) - 0.5f);
  UnlockQuad(quad);
}

void FillScreenQuad(kqVertexBuffer* quad) {
  float* const data = LockQuad(quad);
  if (data == NULL) return;
  kq_WriteScreenStrip(data, 1, FrameRight(), FrameBottom());
  UnlockQuad(quad);
}

// The number of sets must agree with the key the quad was created with, 1 for kOneSet and 2 for
// kTwoSets, or the vertices written would not match its stride.
void FillScreenTriangles(kqVertexBuffer* quad, int sets) {
  float* const data = LockQuad(quad);
  if (data == NULL) return;
  kq_WriteScreenTriangles(data, sets, FrameRight(), FrameBottom());
  UnlockQuad(quad);
}

void FillZoomTapsQuad(kqVertexBuffer* quad) {
  float* const data = LockQuad(quad);
  if (data == NULL) return;
  kq_WriteZoomTapsStrip(data, kqgDisplay_state.fb_width >> 1, kqgDisplay_state.fb_height >> 1);
  UnlockQuad(quad);
}

// With this bit clear PrivateTargetReady fails, so Begin and End do nothing and drawing stays on
// the device's target. Creation does not set the bit again.
void DisableEffects(void) {
  kqgFrame_buffer_effects.effect_flags &= ~(uint32_t)KQ_FB_EFFECTS_ENABLED;
}

}  // namespace

void CreateFrameBufferEffects(void) {
  kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  // Goes first because the pointers below are overwritten, and because it clears
  // KQ_FB_TARGET_IN_USE, which is set again further down.
  ReleaseFrameBufferEffectTextures();
  if (kqgDevice_caps.MaxSimultaneousTextures < 4) {
    DisableEffects();
    return;
  }
  const int32_t W = kqgDisplay_state.fb_width, H = kqgDisplay_state.fb_height;
  fx->target_flags |= KQ_FB_TARGET_IN_USE;
  fx->alt_framebuffer_texture = CreateTargetTexture(W, H, D3DFMT_A8R8G8B8);
  if (fx->alt_framebuffer_texture == NULL) {
    ReleaseFrameBufferEffectTextures();
    DisableEffects();
    return;
  }
  // Must precede the switch, which uses s_private_depth when there is one.
  CreatePrivateDepth(W, H);

  // Cleared once, which also proves that the device draws into it; a
  // target it refuses turns the effects off, so that the frame buffer
  // takes the window's size and drawing goes to the back buffer.
  if (!SwitchToPrivateTarget()) {
    ReleaseFrameBufferEffectTextures();
    DisableEffects();
    return;
  }
  Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
  SwitchToDeviceTarget();

  fx->present_quad = CreateVertexBufferRecord(KQ_QUAD_TRIANGLE_VERTICES, kOneSet);
  FillPresentQuad(fx->present_quad);

  // The work textures follow the back buffer's format, while the private target is A8R8G8B8
  // whatever that format is.
  const D3DFORMAT back_buffer = kqgPresent_parameters.BackBufferFormat;
  fx->work_texture[0] = CreateTargetTexture(W >> 1, H >> 1, back_buffer);
  fx->work_texture[1] = CreateTargetTexture(W >> 1, H >> 1, back_buffer);
  fx->big_work_texture = CreateTargetTexture(W, H, back_buffer);

  fx->full_triangles = CreateVertexBufferRecord(KQ_QUAD_TRIANGLE_VERTICES, kOneSet);
  FillScreenTriangles(fx->full_triangles, 1);
  fx->zoom_taps_quad = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kFourSets);
  FillZoomTapsQuad(fx->zoom_taps_quad);
  fx->half_quad = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kOneSet);
  FillHalfScreenQuad(fx->half_quad);
  fx->full_quad = CreateVertexBufferRecord(KQ_QUAD_STRIP_VERTICES, kOneSet);
  FillScreenQuad(fx->full_quad);
  fx->full_triangles_two_sets = CreateVertexBufferRecord(KQ_QUAD_TRIANGLE_VERTICES, kTwoSets);
  FillScreenTriangles(fx->full_triangles_two_sets, 2);
}

void ReleaseFrameBufferEffectTextures(void) {
  kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  // Released between Begin and End (a reset inside a frame): the device
  // gets its own target back first.
  if (s_private_target_set) {
    SwitchToDeviceTarget();
    s_private_target_set = 0;
  }
  KQ_RELEASE(fx->alt_framebuffer_texture, "kqgFrame_buffer_effects.alt_framebuffer_texture");
  ReleaseQuad(&fx->present_quad);
  KQ_RELEASE(fx->work_texture[0], "kqgFrame_buffer_effects.work_texture[0]");
  KQ_RELEASE(fx->work_texture[1], "kqgFrame_buffer_effects.work_texture[1]");
  KQ_RELEASE(fx->big_work_texture, "kqgFrame_buffer_effects.big_work_texture");
  ReleaseQuad(&fx->full_triangles_two_sets);
  ReleaseQuad(&fx->zoom_taps_quad);
  ReleaseQuad(&fx->half_quad);
  ReleaseQuad(&fx->full_quad);
  ReleaseQuad(&fx->full_triangles);
  KQ_RELEASE(s_private_depth, "private_depth");
  // Both failure paths that follow the setting of this flag in CreateFrameBufferEffects come
  // through here, so it does not outlive a failed creation.
  fx->target_flags &= ~(uint32_t)KQ_FB_TARGET_IN_USE;
}

static int PrivateTargetReady(void) {
  const kqFrameBufferEffects* const fx = &kqgFrame_buffer_effects;
  return (fx->effect_flags & KQ_FB_EFFECTS_ENABLED) && (fx->target_flags & KQ_FB_TARGET_IN_USE) &&
         fx->alt_framebuffer_texture != NULL;
}

void BeginPrivateRenderTarget(void) {
  // A second Begin is ignored: it would save the private target as if it were the device's, and
  // the switch back would then lead to the wrong surface.
  if (!PrivateTargetReady() || s_private_target_set) return;
  // Stays 0 when the device refuses the target, so the matching End neither switches nor draws.
  s_private_target_set = SwitchToPrivateTarget();
}

void EndPrivateRenderTarget(void) {
  if (!PrivateTargetReady() || !s_private_target_set) return;
  // The switch comes before the pass because the pass samples the private texture, which must not
  // be the render target at the same time.
  SwitchToDeviceTarget();
  s_private_target_set = 0;
  DrawFrameBufferEffectPass();
}

void DrawFrameBufferEffectPass(void) {
  kqVertexBuffer* const quad = kqgFrame_buffer_effects.present_quad;
  if (quad == NULL || kqgFrame_buffer_effects.alt_framebuffer_texture == NULL) return;

  // Clamping keeps samples at the border from wrapping round to the opposite edge, and point
  // sampling takes texels without blending neighbours.
  SetTextureStageStateCached(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  SetTextureStageStateCached(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  SetTextureStageStateCached(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  SetTextureStageStateCached(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  SetTextureStageStateCached(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  SetTextureStageStateCached(0, D3DTSS_MAXMIPLEVEL, 0);
  kqgVertex_shader_state.stage_coords[0] = 0;

  SetRenderStateCached(D3DRS_FOGENABLE, 0);
  SetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
  SetRenderStateCached(D3DRS_FILLMODE, D3DFILL_SOLID);
  // Depth is neither tested nor written, so the quad covers the target whatever the depth buffer
  // holds.
  SetDepthStateCached(D3DZB_FALSE, 0, D3DCMP_ALWAYS);
  SetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);

  SetSpecularModeCached(0, 0);
  uint32_t& flags = kqgVertex_shader_state.flags;
  // A reference into the shared state, so the other bits are kept: only the diffuse field becomes
  // 1 and bit 7 is set.
  flags = (flags & ~KQ_VS_DIFFUSE_MASK) | (1u << KQ_VS_DIFFUSE_SHIFT) | kAlphaFromVertex;
  DisableTextureStagesFrom(1);

  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 1);
  const kqBlendMode& blend = kqgBlend_modes[0];
  SetBlendStateCached(blend.source, blend.op, blend.destination);
  // Supplies an alpha of 0xFF to stage 0, so whatever alpha was drawn into the private texture has
  // no effect on the blend; the colour comes from the texture alone.
  SetRenderStateCached(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
  SetTextureStageStateCached(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  SetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  SetTextureStageStateCached(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  SetTextureStageStateCached(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);

  // Bound behind the stage cache's back, so the cache forgets its binding.
  Direct3DDevice8->SetTexture(0, kqgFrame_buffer_effects.alt_framebuffer_texture);
  kqgStage_binding[0] = NULL;

  SetStreamSourceCached(0, quad->vb, quad->stride);
  quad->shader_hint = SelectVertexShader(quad->shader_hint, quad->key);
  Direct3DDevice8->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
  // Unbound so that the texture is no longer a source when the next Begin makes it the target; the
  // cache entry is already NULL and still agrees.
  Direct3DDevice8->SetTexture(0, NULL);
}

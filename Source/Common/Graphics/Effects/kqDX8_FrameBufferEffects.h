// Frame-buffer effects: the private render target, work textures and screen
// quads. Windows only.
#ifndef KQDX8_FRAMEBUFFEREFFECTS_H
#define KQDX8_FRAMEBUFFEREFFECTS_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

struct kqVertexBuffer;

enum {
  KQ_FB_EFFECTS_ENABLED = 0x1,  // effect_flags bit 0
  KQ_FB_GLOW_READY = 0x2,
  KQ_FB_ZOOM_BLUR_READY = 0x4
};
enum {
  KQ_FB_TARGET_IN_USE = 0x1,  // target_flags bit 0: the private target exists
  KQ_FB_GLOW_CREATED = 0x2
};

typedef struct kqFrameBufferEffects {
  IDirect3DTexture8* alt_framebuffer_texture;
  kqVertexBuffer* present_quad;
  kqVertexBuffer* zoom_taps_quad;
  kqVertexBuffer* half_quad;
  kqVertexBuffer* full_quad;
  kqVertexBuffer* full_triangles;
  kqVertexBuffer* full_triangles_two_sets;
  IDirect3DTexture8* work_texture[2];
  IDirect3DTexture8* big_work_texture;
  kqVertexBuffer* glow_quad[2];
  float glow_width, glow_height;
  uint32_t effect_flags;
  uint32_t target_flags;
} kqFrameBufferEffects;

// Zeroed at engine start-up.
extern kqFrameBufferEffects kqgFrame_buffer_effects;
// The device's own render target and depth surface while drawing goes to
// the private target (one reference each), else NULL.
extern IDirect3DSurface8* ThisIsPrivate_RenderTarget;
extern IDirect3DSurface8* ThisIsPrivate_ZBuffer;

// Creates the private target (frame-buffer size, with a depth surface of
// its own when the device's is smaller or multisampled), clears it, creates
// the work textures and the quads. Clears KQ_FB_EFFECTS_ENABLED when the
// device has fewer than four texture stages or the private target cannot
// be made or drawn into. Whatever an earlier call made is released first.
void CreateFrameBufferEffects(void);
// Releases every texture and quad of the block (the glow quads excepted)
// and clears the fields and KQ_FB_TARGET_IN_USE.
void ReleaseFrameBufferEffectTextures(void);
// With the effects on and the private target ready: drawing goes to the
// private target until EndPrivateRenderTarget, which puts the device's own
// target back and draws the private one onto it. Otherwise nothing; a
// private target the device refuses is reported as a debug message and
// drawing then goes to the device's own target.
void BeginPrivateRenderTarget(void);
void EndPrivateRenderTarget(void);
// Draws the private target over the current render target through the
// present quad, point-sampled and opaque. Inside a scene.
void DrawFrameBufferEffectPass(void);

#endif

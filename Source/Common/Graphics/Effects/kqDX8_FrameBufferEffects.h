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

// Creates the private target, work textures and quads; clears
// KQ_FB_EFFECTS_ENABLED on failure.
void CreateFrameBufferEffects(void);
// Releases every texture and quad of the block.
void ReleaseFrameBufferEffectTextures(void);
// With the effects on and the private target ready: drawing goes to the
// private target until EndPrivateRenderTarget, which puts the device's own
// target back and draws the private one onto it. Otherwise nothing.
void BeginPrivateRenderTarget(void);
void EndPrivateRenderTarget(void);

#endif

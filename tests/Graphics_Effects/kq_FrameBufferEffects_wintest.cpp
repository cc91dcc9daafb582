// Frame-buffer effects, glow and zoom blur on a real Direct3D 8 device
// (Wine, virtual X server): drawing into the private target and the effect
// pass read back from a lockable back buffer, the objects made and released
// through start-up, reset and shutdown, counted by the references the
// device holds.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>

#include <vector>

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_Fonts.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_GlowEffect.h"
#include "kqDX8_Render.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"
#include "kqDX8_ViewPort.h"
#include "kqDX8_Window.h"
#include "kqDX8_ZoomBlur.h"
#include "kq_TestSupport.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Font.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_ScreenQuads.h"
#include "kq_Startup.h"

namespace {

const uint32_t kTexture = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_SINGLE_LEVEL |
                          KQ_IMGMAP_CREATE_UNCOMPRESSED | KQ_IMGMAP_CREATE_32BIT;
const uint32_t kFlags = KQ_DISPLAY_32BIT | KQ_DISPLAY_LOCKABLE_BACKBUFFER;

int s_failed_checks = 0;

ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The display opened the way graphics start-up opens it, with the engine's
// own window, and closed the way engine shutdown closes it.
class EffectsDevice : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_OpenImageMapLibrary();
    s_failed_checks = 0;
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = [](const char*, const char*) { ++s_failed_checks; };
    kqgWindow_handle = NULL;
    kqgDisplay_state = kqDisplayState();
    MemFill(&kqgFrame_buffer_effects, 0, sizeof kqgFrame_buffer_effects);
    kqStartupParams params = {};
    params.application_name = "Corvane";
    params.instance = GetModuleHandleA(NULL);
    kq_SetApplicationName(&params);
    PDCreateDX8Object();
    ASSERT_TRUE(Direct3D8 != NULL);
  }
  // kq_StartGraphics without the emitters and the console. Wine's device
  // takes textures of any size and so reports no conditional non-power-of-
  // two support, which is what turns the effects on: the enabled bit is set
  // beforehand as such a device's caps would set it.
  void Open(int width, int height, int fb_width, int fb_height, uint32_t flags = kFlags) {
    kqgFrame_buffer_effects.effect_flags |= KQ_FB_EFFECTS_ENABLED;
    ASSERT_EQ(0, kq_Display_SetMode(0, width, height, fb_width, fb_height, 0.0f, flags, 0));
    ASSERT_TRUE(Direct3DDevice8 != NULL);
    kq_CreateGlow();
    kq_CreateZoomBlur();
  }
  bool EffectsOn() const {
    return (kqgFrame_buffer_effects.effect_flags & KQ_FB_EFFECTS_ENABLED) != 0;
  }
  // The engine's shutdown order for what belongs to the device.
  void Close() {
    for (kq_IMGMAP* image : images_) kq_ReleaseImgMap(image);
    images_.clear();
    kq_ReleaseGlow();
    kq_ReleaseZoomBlur();
    kq_ShutdownFonts();
    ReleaseBlitTempImgMap();
    PDReleaseDX8();
  }
  void TearDown() override {
    if (Direct3DDevice8 != NULL) Close();
    UnloadD3D8Library();
    if (kqgWindow_handle != NULL && IsWindow(kqgWindow_handle)) DestroyWindow(kqgWindow_handle);
    kqgWindow_handle = NULL;
    kqgWindow_active = 0;
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    kqgFatal_error_handler = saved_handler_;
    EXPECT_EQ(0, s_failed_checks);
    EXPECT_EQ(0, kqgImage_count);
    kq_CloseImageMapLibrary();
    MemShutdown();
  }

  kq_IMGMAP* Solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    kq_IMGMAP* image =
        kq_CreateImgMap((uint16_t)width, (uint16_t)height, KQ_IMAGE_888, kTexture, "solid");
    EXPECT_TRUE(image != NULL);
    if (image == NULL) return NULL;
    images_.push_back(image);
    EXPECT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) kq_PutImgMapPixel(image, x, y, 255, red, green, blue);
    EXPECT_EQ(0, kq_UnlockImgMap(image));
    return image;
  }

  // The back buffer's pixels as 0xRRGGBB, row by row.
  std::vector<uint32_t> ReadBack() {
    BackBufferPixels back = ReadBackBuffer(Direct3DDevice8);
    EXPECT_EQ(D3D_OK, back.get_result);
    if (FAILED(back.get_result)) return back.pixels;
    EXPECT_EQ(D3D_OK, back.lock_result);
    width_ = back.width;
    return back.pixels;
  }
  uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) const {
    return pixels.at(y * width_ + x);
  }

  // Draws a red square into the private target over a dark blue clear and
  // presents it through the effect pass onto a green back buffer.
  std::vector<uint32_t> DrawThroughThePrivateTarget(int x, int y, int size) {
    kq_IMGMAP* red = Solid(4, 4, 255, 0, 0);
    Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET, 0x0000FF00, 1.0f, 0);
    PDBeginScene();
    BeginPrivateRenderTarget();
    IDirect3DSurface8* target = NULL;
    IDirect3DSurface8* level = NULL;
    Direct3DDevice8->GetRenderTarget(&target);
    kqgFrame_buffer_effects.alt_framebuffer_texture->GetSurfaceLevel(0, &level);
    EXPECT_EQ(level, target) << "drawing goes to the private target";
    target->Release();
    level->Release();
    Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000040, 1.0f, 0);
    EXPECT_EQ(0, DrawScreenRect(x, y, size, size, 0, 0, red, NULL));
    EndPrivateRenderTarget();
    PDEndScene();
    EXPECT_EQ(NULL, ThisIsPrivate_RenderTarget);
    EXPECT_EQ(NULL, ThisIsPrivate_ZBuffer);
    return ReadBack();
  }

  std::vector<kq_IMGMAP*> images_;
  UINT width_ = 0;

private:
  kqFatalErrorHandler saved_handler_ = NULL;
};

TEST_F(EffectsDevice, PrivateTargetIsStretchedOverTheWindow) {
  Open(320, 240, 160, 120);
  ASSERT_TRUE(EffectsOn()) << "the private target was not made or refused";
  EXPECT_EQ(160, kqgDisplay_state.fb_width);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(D3D_OK, kqgFrame_buffer_effects.alt_framebuffer_texture->GetLevelDesc(0, &desc));
  EXPECT_EQ(160u, desc.Width);
  EXPECT_EQ(120u, desc.Height);
  EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
  EXPECT_EQ((DWORD)D3DUSAGE_RENDERTARGET, desc.Usage);

  // A square of 20 at (10, 30) of the frame buffer covers 40 at (20, 60) of
  // the window; point sampling keeps its edges sharp.
  const std::vector<uint32_t> pixels = DrawThroughThePrivateTarget(10, 30, 20);
  ASSERT_EQ(320u * 240u, pixels.size());
  EXPECT_EQ(0xFF0000u, At(pixels, 20, 60));
  EXPECT_EQ(0xFF0000u, At(pixels, 59, 99));
  EXPECT_EQ(0x000040u, At(pixels, 19, 60));
  EXPECT_EQ(0x000040u, At(pixels, 60, 99));
  EXPECT_EQ(0x000040u, At(pixels, 0, 0));
  EXPECT_EQ(0x000040u, At(pixels, 319, 239)) << "the pass covers the whole window";
}

TEST_F(EffectsDevice, TiledBlitIntoThePrivateTargetReachesTheWindow) {
  // A 40 x 36 image in another format than the back buffer's goes through
  // the blit's 32 x 32 tiles (each copied by BlitImgMapSurface) into the
  // private target, which the effect pass doubles onto the window.
  Open(320, 240, 160, 120);
  ASSERT_TRUE(EffectsOn()) << "the private target was not made or refused";
  kq_IMGMAP* image = kq_CreateImgMap(
      40, 36, KQ_IMAGE_565, KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED, "tiles");
  ASSERT_TRUE(image != NULL);
  images_.push_back(image);
  ASSERT_NE((uint32_t)kqgPresent_parameters.BackBufferFormat, image->surface_format);
  ASSERT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x)
      kq_PutImgMapPixel(image, x, y, 255, y < 32 && x < 32 ? 255 : 0, y >= 32 ? 255 : 0,
                        y < 32 && x >= 32 ? 255 : 0);
  ASSERT_EQ(0, kq_UnlockImgMap(image));

  Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET, 0x0000FF00, 1.0f, 0);
  PDBeginScene();
  BeginPrivateRenderTarget();
  Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000040, 1.0f, 0);
  ASSERT_EQ(0, BlitImgMapToScreen(image, 10, 20));
  EndPrivateRenderTarget();
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  ASSERT_EQ(320u * 240u, pixels.size());
  EXPECT_EQ(0xFF0000u, At(pixels, 20, 40));
  EXPECT_EQ(0xFF0000u, At(pixels, 83, 103));
  EXPECT_EQ(0x0000FFu, At(pixels, 84, 40));
  EXPECT_EQ(0x0000FFu, At(pixels, 99, 103));
  EXPECT_EQ(0x00FF00u, At(pixels, 20, 104));
  EXPECT_EQ(0x00FF00u, At(pixels, 99, 111));
  EXPECT_EQ(0x000040u, At(pixels, 19, 40));
  EXPECT_EQ(0x000040u, At(pixels, 100, 40));
  EXPECT_EQ(0x000040u, At(pixels, 20, 112));
}

TEST_F(EffectsDevice, FrameBufferLargerThanTheWindowHasItsOwnDepthSurface) {
  // The device's depth surface is the window's size: too small for the
  // private target, which gets one of its own.
  Open(160, 120, 320, 240);
  ASSERT_TRUE(EffectsOn()) << "the private target was not made or refused";
  EXPECT_EQ(320, kqgDisplay_state.fb_width);
  const std::vector<uint32_t> pixels = DrawThroughThePrivateTarget(40, 80, 40);
  ASSERT_EQ(160u * 120u, pixels.size());
  EXPECT_EQ(0xFF0000u, At(pixels, 20, 40));
  EXPECT_EQ(0xFF0000u, At(pixels, 39, 59));
  EXPECT_EQ(0x000040u, At(pixels, 18, 40));
  EXPECT_EQ(0x000040u, At(pixels, 41, 59));
}

TEST_F(EffectsDevice, QuadsHoldTheirVertices) {
  Open(320, 240, 160, 120);
  ASSERT_TRUE(EffectsOn()) << "the private target was not made or refused";
  const kqFrameBufferEffects& fx = kqgFrame_buffer_effects;
  EXPECT_EQ((uint32_t)(KQ_FB_EFFECTS_ENABLED | KQ_FB_GLOW_READY | KQ_FB_ZOOM_BLUR_READY),
            fx.effect_flags);
  EXPECT_EQ((uint32_t)(KQ_FB_TARGET_IN_USE | KQ_FB_GLOW_CREATED), fx.target_flags);
  EXPECT_EQ(80.0f, fx.glow_width);
  EXPECT_EQ(60.0f, fx.glow_height);
  EXPECT_EQ(0xFF4C4C4Cu, kqgGlow_colour);
  for (IDirect3DTexture8* work : {fx.work_texture[0], fx.work_texture[1]}) {
    D3DSURFACE_DESC desc;
    ASSERT_TRUE(work != NULL);
    work->GetLevelDesc(0, &desc);
    EXPECT_EQ(80u, desc.Width);
    EXPECT_EQ(60u, desc.Height);
    EXPECT_EQ(kqgPresent_parameters.BackBufferFormat, desc.Format);
  }

  // Each quad's contents against what the vertex writer gives.
  const float spread[2] = {1.0f, 2.0f};
  std::vector<float> expected(6 * kq_QuadVertexFloats(4));
  const struct {
    kqVertexBuffer* quad;
    uint32_t key, count;
    int sets;
  } quads[] = {{fx.present_quad, 0x1001, 6, 1},   {fx.full_triangles, 0x1001, 6, 1},
               {fx.zoom_taps_quad, 0x4001, 4, 4}, {fx.half_quad, 0x1001, 4, 1},
               {fx.full_quad, 0x1001, 4, 1},      {fx.full_triangles_two_sets, 0x2001, 6, 2},
               {fx.glow_quad[0], 0x4001, 4, 4},   {fx.glow_quad[1], 0x4001, 4, 4},
               {kqgZoom_blur_quad, 0x2001, 4, 2}};
  for (size_t i = 0; i < sizeof quads / sizeof quads[0]; ++i) {
    SCOPED_TRACE(i);
    const auto& q = quads[i];
    ASSERT_TRUE(q.quad != NULL);
    EXPECT_EQ(q.key, q.quad->key);
    EXPECT_EQ(q.count, q.quad->count);
    EXPECT_EQ(0u, q.quad->flags);
    switch (i) {
      case 0: kq_WritePresentTriangles(expected.data(), 319.5f, 239.5f); break;
      case 1: kq_WriteScreenTriangles(expected.data(), 1, 159.5f, 119.5f); break;
      case 2: kq_WriteZoomTapsStrip(expected.data(), 80, 60); break;
      case 3: kq_WriteScreenStrip(expected.data(), 1, 79.5f, 59.5f); break;
      case 4: kq_WriteScreenStrip(expected.data(), 1, 159.5f, 119.5f); break;
      case 5: kq_WriteScreenTriangles(expected.data(), 2, 159.5f, 119.5f); break;
      case 6: kq_WriteGlowStrip(expected.data(), 0, 80.0f, 60.0f, spread); break;
      case 7: kq_WriteGlowStrip(expected.data(), 1, 80.0f, 60.0f, spread); break;
      default: kq_WriteScreenStrip(expected.data(), 2, 159.5f, 119.5f); break;
    }
    BYTE* data = NULL;
    ASSERT_EQ(D3D_OK, q.quad->vb->Lock(0, 0, &data, D3DLOCK_READONLY));
    const size_t floats = q.count * kq_QuadVertexFloats(q.sets);
    EXPECT_EQ(std::vector<float>(expected.begin(), expected.begin() + floats),
              std::vector<float>((const float*)data, (const float*)data + floats));
    q.quad->vb->Unlock();
  }
}

TEST_F(EffectsDevice, StartUpResetAndShutdownLeaveNoDeviceObjectBehind) {
  IDirect3DDevice8* device = NULL;
  {
    Open(320, 240, 160, 120);
    device = Direct3DDevice8;
    // Our own reference, to count the device's after the engine let go.
    device->AddRef();
  }
  const bool effects = EffectsOn();
  EXPECT_TRUE(effects) << "the private target could not be made";
  kq_Font_GetLineHeight(NULL);  // the default font's texture
  ASSERT_TRUE(GetDefaultFont()->image != NULL);
  ASSERT_TRUE(kqgFonts_vertex_buffer.vb != NULL);
  const ULONG after_start = References(device);

  // Every default-pool object goes before the reset and comes back after it,
  // the font vertex buffer among them; the first reset also makes the two
  // shared vertex buffers.
  ASSERT_EQ(D3D_OK, ResetDX8Device());
  EXPECT_TRUE(kqgFonts_vertex_buffer.vb != NULL);
  EXPECT_EQ(effects, kqgFrame_buffer_effects.alt_framebuffer_texture != NULL);
  ASSERT_TRUE(kqgColour_pair_buffer != NULL && kqgShort_buffer != NULL);
  EXPECT_EQ(after_start + 2, References(device));
  ASSERT_EQ(D3D_OK, ResetDX8Device());
  EXPECT_EQ(after_start + 2, References(device));

  // A reset inside a frame, between begin and end of the private target:
  // the device gets its own target back before the target goes.
  PDBeginScene();
  BeginPrivateRenderTarget();
  ASSERT_TRUE(ThisIsPrivate_RenderTarget != NULL);
  PDEndScene();
  ASSERT_EQ(D3D_OK, ResetDX8Device());
  EXPECT_EQ(NULL, ThisIsPrivate_RenderTarget);
  EXPECT_EQ(after_start + 2, References(device));

  // The glow and the zoom blur made again replace their quads.
  kq_CreateGlow();
  kq_CreateZoomBlur();
  EXPECT_EQ(after_start + 2, References(device));
  // A second frame-buffer creation releases what the first one made.
  CreateFrameBufferEffects();
  EXPECT_EQ(after_start + 2, References(device));

  Close();
  EXPECT_EQ(NULL, Direct3DDevice8);
  EXPECT_EQ(NULL, kqgFonts_vertex_buffer.vb);
  EXPECT_EQ(NULL, kqgFrame_buffer_effects.present_quad);
  EXPECT_EQ(NULL, kqgFrame_buffer_effects.glow_quad[0]);
  EXPECT_EQ(NULL, kqgZoom_blur_quad);
  EXPECT_EQ(0u, kqgFrame_buffer_effects.effect_flags & (KQ_FB_GLOW_READY | KQ_FB_ZOOM_BLUR_READY));
  EXPECT_EQ(0u, kqgFrame_buffer_effects.target_flags);
  EXPECT_EQ(0u, device->Release()) << "objects of the device outlived the shutdown";
}

TEST_F(EffectsDevice, WithoutTheEffectsNothingIsMade) {
  // The display flag turns the effects off whatever the caps say.
  Open(320, 240, 160, 120, kFlags | KQ_DISPLAY_NO_FB_EFFECTS);
  const kqFrameBufferEffects& fx = kqgFrame_buffer_effects;
  EXPECT_EQ(0u, fx.effect_flags);
  EXPECT_EQ(NULL, fx.alt_framebuffer_texture);
  EXPECT_EQ(NULL, fx.glow_quad[0]);
  EXPECT_EQ(NULL, kqgZoom_blur_quad);
  EXPECT_EQ(320, kqgDisplay_state.fb_width) << "the frame buffer takes the window's size";
  // Begin and end do nothing: drawing stays on the back buffer.
  kq_IMGMAP* red = Solid(4, 4, 255, 0, 0);
  Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET, 0x00000040, 1.0f, 0);
  PDBeginScene();
  BeginPrivateRenderTarget();
  EXPECT_EQ(NULL, ThisIsPrivate_RenderTarget);
  EXPECT_EQ(0, DrawScreenRect(10, 10, 20, 20, 0, 0, red, NULL));
  EndPrivateRenderTarget();
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  EXPECT_EQ(0xFF0000u, At(pixels, 10, 10));
  EXPECT_EQ(0x000040u, At(pixels, 30, 10));
}

}  // namespace

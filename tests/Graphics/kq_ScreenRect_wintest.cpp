// Screen rectangles, blits and frame presentation on a real Direct3D 8
// device (Wine, virtual X server): what is drawn into the back buffer is
// read back through a lockable back buffer.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_Render.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"
#include "kqDX8_ViewPort.h"
#include "kqDX8_Window.h"
#include "kq_TestSupport.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Startup.h"
#include "kq_Particle.h"

namespace {

const uint32_t kTexture = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_SINGLE_LEVEL |
                          KQ_IMGMAP_CREATE_UNCOMPRESSED | KQ_IMGMAP_CREATE_32BIT;

int s_failed_checks = 0;

class RealDevice : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_OpenImageMapLibrary();
    s_failed_checks = 0;
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = [](const char*, const char*) { ++s_failed_checks; };
    kqgWindow_handle = NULL;
    kqgDisplay_state = kqDisplayState();
    kqStartupParams params = {};
    params.application_name = "Corvane";
    params.instance = GetModuleHandleA(NULL);
    kq_SetApplicationName(&params);
    PDCreateDX8Object();
    ASSERT_TRUE(Direct3D8 != NULL);
    ASSERT_EQ(0, kq_StartGraphics(0, 320, 240, 0, 0, 0.0f,
                                  KQ_DISPLAY_32BIT | KQ_DISPLAY_LOCKABLE_BACKBUFFER, 0));
    ASSERT_TRUE(Direct3DDevice8 != NULL);
  }
  void TearDown() override {
    for (kq_IMGMAP* image : images_) kq_ReleaseImgMap(image);
    kq_PPEmit_ReleaseAll();  // made by kq_StartGraphics
    PDReleaseDX8();
    // Nothing of the device outlives it (the reset test made shared buffers).
    EXPECT_TRUE(kqgColour_pair_buffer == NULL && kqgShort_buffer == NULL);
    EXPECT_TRUE(kqgDynamic_vb_list == NULL);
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

  // A texture of one colour.
  kq_IMGMAP* Solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue,
                   int32_t format = KQ_IMAGE_888, uint8_t alpha = 255) {
    kq_IMGMAP* image =
        kq_CreateImgMap((uint16_t)width, (uint16_t)height, format, kTexture, "solid");
    EXPECT_TRUE(image != NULL);
    if (image == NULL) return NULL;
    images_.push_back(image);
    EXPECT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) kq_PutImgMapPixel(image, x, y, alpha, red, green, blue);
    EXPECT_EQ(0, kq_UnlockImgMap(image));
    return image;
  }

  void Clear(D3DCOLOR colour) { Direct3DDevice8->Clear(0, NULL, D3DCLEAR_TARGET, colour, 1.0f, 0); }

  // The back buffer's pixels as 0xRRGGBB, row by row.
  std::vector<uint32_t> ReadBack() {
    BackBufferPixels back = ReadBackBuffer(Direct3DDevice8);
    EXPECT_EQ(D3D_OK, back.get_result);
    if (FAILED(back.get_result)) return back.pixels;
    EXPECT_EQ(D3DFMT_X8R8G8B8, back.format);
    EXPECT_EQ(D3D_OK, back.lock_result);
    width_ = back.width;
    return back.pixels;
  }
  uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) const {
    return pixels.at(y * width_ + x);
  }
  // Every pixel inside the rectangle has the colour and those just outside
  // it have the background.
  void ExpectRect(const std::vector<uint32_t>& pixels, int x, int y, int w, int h, uint32_t colour,
                  uint32_t background) {
    const int inside[][2] = {
        {x, y}, {x + w - 1, y}, {x, y + h - 1}, {x + w - 1, y + h - 1}, {x + w / 2, y + h / 2}};
    for (const auto& p : inside)
      EXPECT_EQ(colour, At(pixels, p[0], p[1])) << "inside " << p[0] << "," << p[1];
    const int outside[][2] = {{x - 1, y}, {x + w, y}, {x, y - 1}, {x, y + h}, {x + w, y + h}};
    for (const auto& p : outside)
      EXPECT_EQ(background, At(pixels, p[0], p[1])) << "outside " << p[0] << "," << p[1];
  }

  std::vector<kq_IMGMAP*> images_;
  UINT width_ = 0;

private:
  kqFatalErrorHandler saved_handler_ = NULL;
};

TEST_F(RealDevice, ScreenRectangleLandsWhereItShould) {
  kq_IMGMAP* red = Solid(8, 8, 250, 20, 10);
  kq_IMGMAP* green = Solid(16, 4, 0, 200, 100);
  ASSERT_TRUE(red != NULL && green != NULL);
  Clear(0x00000000);
  PDBeginScene();
  EXPECT_EQ(0, DrawScreenRect(40, 30, 50, 20, 0, 0, red, NULL));
  EXPECT_EQ(0, DrawScreenRect(200, 100, 33, 77, 0, 0, green, NULL));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  ASSERT_EQ(320u * 240u, pixels.size());
  ExpectRect(pixels, 40, 30, 50, 20, 0xFA140A, 0);
  ExpectRect(pixels, 200, 100, 33, 77, 0x00C864, 0);
  EXPECT_EQ(0u, At(pixels, 0, 0));
  EXPECT_EQ(0u, At(pixels, 319, 239));
}

TEST_F(RealDevice, TextureRectanglePicksPartOfTheImage) {
  // Left half blue, right half yellow: the right half alone is drawn.
  kq_IMGMAP* image = Solid(8, 8, 0, 0, 255);
  ASSERT_TRUE(image != NULL);
  ASSERT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) kq_PutImgMapPixel(image, x, y, 255, 255, 255, 0);
  ASSERT_EQ(0, kq_UnlockImgMap(image));
  // From texel centre to texel centre, so that no sample lands on an edge.
  const float right_half[4] = {0.5625f, 0.0625f, 0.9375f, 0.9375f};
  Clear(0x00101010);
  PDBeginScene();
  EXPECT_EQ(0, DrawScreenRect(10, 10, 40, 40, 0, 0, image, right_half));
  EXPECT_EQ(0, DrawScreenRect(100, 10, 40, 40, 0, 0, image, NULL));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  ExpectRect(pixels, 10, 10, 40, 40, 0xFFFF00, 0x101010);
  EXPECT_EQ(0x0000FFu, At(pixels, 105, 30));
  EXPECT_EQ(0xFFFF00u, At(pixels, 135, 30));
}

TEST_F(RealDevice, OneBitAlphaIsTestedAndFullAlphaBlended) {
  // The one-bit image's transparent half leaves the background; a half
  // transparent image mixes with it.
  kq_IMGMAP* cut = Solid(8, 8, 255, 255, 255, KQ_IMAGE_1555);
  kq_IMGMAP* half = Solid(8, 8, 0, 0, 0, KQ_IMAGE_8888, 128);
  ASSERT_TRUE(cut != NULL && half != NULL);
  ASSERT_EQ(0, kq_LockImgMap(cut, KQ_IMGMAP_LOCK_WRITE));
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) kq_PutImgMapPixel(cut, x, y, 0, 0, 0, 0);
  ASSERT_EQ(0, kq_UnlockImgMap(cut));
  Clear(0x00C8C8C8);
  PDBeginScene();
  EXPECT_EQ(0, DrawScreenRect(10, 10, 80, 40, 0, 0, cut, NULL));
  EXPECT_EQ(0, DrawScreenRect(100, 10, 40, 40, 0, 0, half, NULL));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  EXPECT_EQ(0xFFFFFFu, At(pixels, 20, 30));
  EXPECT_EQ(0xC8C8C8u, At(pixels, 70, 30));
  const uint32_t mixed = At(pixels, 120, 30);
  EXPECT_NEAR(100, (int)(mixed & 0xFF), 3);
  EXPECT_EQ(mixed & 0xFF, (mixed >> 16) & 0xFF);
}

TEST_F(RealDevice, FramesPresentOneAfterAnother) {
  kq_IMGMAP* image = Solid(4, 4, 40, 80, 160);
  ASSERT_TRUE(image != NULL);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    const D3DCOLOR background = 0x00000000u | (uint32_t)(frame * 20) << 8;
    Clear(background);
    PDBeginScene();
    ASSERT_EQ(0, DrawScreenRect(10 + frame * 30, 50, 20, 20, 0, 0, image, NULL));
    ASSERT_TRUE(kqgDynamic_vb_list != NULL);
    // Within a frame the rectangles append; after each present they start
    // the buffer again.
    EXPECT_EQ(4u, kqgDynamic_vb_list->used);
    ASSERT_EQ(0, DrawScreenRect(10 + frame * 30, 150, 20, 20, 0, 0, image, NULL));
    EXPECT_EQ(8u, kqgDynamic_vb_list->used);
    PDEndScene();
    const std::vector<uint32_t> pixels = ReadBack();
    ExpectRect(pixels, 10 + frame * 30, 50, 20, 20, 0x2850A0, background);
    ExpectRect(pixels, 10 + frame * 30, 150, 20, 20, 0x2850A0, background);
    PDFlip();
    EXPECT_EQ(1u, kqgDynamic_vb_list->discard);
    EXPECT_EQ(D3D_OK, Direct3DDevice8->TestCooperativeLevel());
  }
  EXPECT_TRUE(kqgDynamic_vb_list->next == NULL);
}

TEST_F(RealDevice, BlitCopiesAnImageInTheBackBufferFormat) {
  kq_IMGMAP* image = Solid(24, 10, 90, 180, 30);
  ASSERT_TRUE(image != NULL);
  ASSERT_EQ((uint32_t)kqgPresent_parameters.BackBufferFormat, image->surface_format);
  Clear(0x00000000);
  EXPECT_EQ(0, BlitImgMapToScreen(image, 296, 5));
  EXPECT_EQ(0, BlitImgMapToScreen(image, 0, 230));
  EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, BlitImgMapToScreen(image, 297, 231));
  const std::vector<uint32_t> pixels = ReadBack();
  EXPECT_EQ(0x5AB41Eu, At(pixels, 296, 5));
  EXPECT_EQ(0x5AB41Eu, At(pixels, 319, 14));
  EXPECT_EQ(0u, At(pixels, 295, 5));
  EXPECT_EQ(0u, At(pixels, 296, 15));
  EXPECT_EQ(0x5AB41Eu, At(pixels, 23, 239));
  EXPECT_EQ(0u, At(pixels, 24, 239));
}

// An image in another format than the back buffer's goes through the
// temporary map in 32 x 32 tiles; edge tiles draw only the part of the map
// they filled, never what an earlier tile left there.
TEST_F(RealDevice, BlitInAnotherFormatDrawsItTileByTile) {
  const int width = 70, height = 40, left = 100, top = 50;
  kq_IMGMAP* image = Solid(width, height, 0, 0, 0, KQ_IMAGE_8888);
  ASSERT_TRUE(image != NULL);
  ASSERT_NE((uint32_t)kqgPresent_parameters.BackBufferFormat, image->surface_format);
  // Each tile has its own colour: red tells its column, green its row.
  const auto colour_of = [](int x, int y) {
    return (uint32_t)(60 + 60 * (x / 32)) << 16 | (uint32_t)(80 + 100 * (y / 32)) << 8 | 200;
  };
  ASSERT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour_of(x, y);
      kq_PutImgMapPixel(image, x, y, 255, (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
    }
  }
  ASSERT_EQ(0, kq_UnlockImgMap(image));
  Clear(0x00000000);
  PDBeginScene();
  EXPECT_EQ(0, BlitImgMapToScreen(image, left, top));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  // Every pixel but those next to a tile's border (where a sample may fall on
  // the neighbouring texel) shows its tile's colour: an edge tile drawn from
  // the whole map would show the previous tile's colour in its middle.
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool border = x % 32 == 0 || x % 32 == 31 || x == width - 1 || y % 32 == 0 ||
                          y % 32 == 31 || y == height - 1;
      if (border) continue;
      const uint32_t got = At(pixels, left + x, top + y);
      if (got != colour_of(x, y) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
    }
  }
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0u, At(pixels, left - 1, top));
  EXPECT_EQ(0u, At(pixels, left + width, top + height - 1));
  EXPECT_EQ(0u, At(pixels, left, top + height));
}

// A tile that cannot be copied (an eight-bit image without a palette) ends
// the blit with the copy's error; nothing of it is drawn.
TEST_F(RealDevice, BlitStopsAtTheFirstTileThatCannotBeCopied) {
  IDirect3DSurface8* surface = NULL;
  ASSERT_EQ(D3D_OK, Direct3DDevice8->CreateImageSurface(40, 8, D3DFMT_P8, &surface));
  kq_IMGMAP image = {};
  image.width = 40;
  image.height = 8;
  image.surface_format = D3DFMT_P8;
  image.system_surface = surface;
  Clear(0x00102030);
  PDBeginScene();
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, BlitImgMapToScreen(&image, 10, 10));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  EXPECT_EQ(0x102030u, At(pixels, 10, 10));
  EXPECT_EQ(0x102030u, At(pixels, 49, 17));
  surface->Release();
}

TEST_F(RealDevice, DrawingGoesOnAfterADeviceReset) {
  kq_IMGMAP* image = Solid(4, 4, 255, 0, 255);
  ASSERT_TRUE(image != NULL);
  PDBeginScene();
  ASSERT_EQ(0, DrawScreenRect(0, 0, 10, 10, 0, 0, image, NULL));
  PDEndScene();
  PDFlip();
  // A mode change resets the device: the dynamic buffers are made again at
  // their next use, and the shared buffers exist from now on.
  ASSERT_EQ(0, kq_Display_SetMode(0, 256, 200, 0, 0, 0.0f,
                                  KQ_DISPLAY_32BIT | KQ_DISPLAY_LOCKABLE_BACKBUFFER, 0));
  EXPECT_TRUE(kqgDynamic_vb_list->vb == NULL);
  EXPECT_TRUE(kqgColour_pair_buffer != NULL && kqgShort_buffer != NULL);
  Clear(0x00000000);
  PDBeginScene();
  ASSERT_EQ(0, DrawScreenRect(100, 100, 56, 50, 0, 0, image, NULL));
  PDEndScene();
  const std::vector<uint32_t> pixels = ReadBack();
  ASSERT_EQ(256u * 200u, pixels.size());
  ExpectRect(pixels, 100, 100, 56, 50, 0xFF00FF, 0);
  PDFlip();
}

// Gives the application back to a full-screen window a while after it lost it.
DWORD WINAPI GiveBackLater(LPVOID window) {
  Sleep(300);
  PostMessageA(static_cast<HWND>(window), WM_ACTIVATEAPP, TRUE, 0);
  return 0;
}

// A full-screen device whose application loses the activation is lost;
// PDFlip waits for the activation, resets the device and goes on.
TEST(RealDeviceLost, FullScreenDeviceLostAndResetByTheFlip) {
  MemInit(NULL);
  s_failed_checks = 0;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = [](const char*, const char*) { ++s_failed_checks; };
  kqgWindow_handle = NULL;
  kqgDisplay_state = kqDisplayState();
  kqStartupParams params = {};
  params.application_name = "Corvane";
  params.instance = GetModuleHandleA(NULL);
  kq_SetApplicationName(&params);
  PDCreateDX8Object();
  ASSERT_TRUE(Direct3D8 != NULL);
  ASSERT_EQ(
      0, kq_StartGraphics(0, 1280, 1024, 0, 0, 0.0f, KQ_DISPLAY_32BIT | KQ_DISPLAY_FULLSCREEN, 0));
  HWND window = kqgWindow_handle;
  kqgWindow_active = 1;
  PDFlip();
  EXPECT_EQ(D3D_OK, Direct3DDevice8->TestCooperativeLevel());

  SetRenderStateCached(D3DRS_ZENABLE, 0);
  SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
  ASSERT_EQ(D3DERR_DEVICELOST, Direct3DDevice8->TestCooperativeLevel());
  kqgWindow_active = 1;
  HANDLE giver = CreateThread(NULL, 0, GiveBackLater, window, 0, NULL);
  const DWORD start = GetTickCount();
  PDFlip();
  const DWORD elapsed = GetTickCount() - start;
  WaitForSingleObject(giver, INFINITE);
  CloseHandle(giver);
  EXPECT_GE(elapsed, 900u);
  EXPECT_EQ(D3D_OK, Direct3DDevice8->TestCooperativeLevel());
  // The device was reset: the caches start again.
  EXPECT_EQ(KQ_RENDER_STATE_RESET, kqgRender_state_cache[D3DRS_ZENABLE]);
  PDFlip();

  kq_PPEmit_ReleaseAll();
  PDReleaseDX8();
  UnloadD3D8Library();
  if (IsWindow(window)) DestroyWindow(window);
  kqgWindow_handle = NULL;
  kqgWindow_active = 0;
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  kqgFatal_error_handler = saved;
  EXPECT_EQ(0, s_failed_checks);
  MemShutdown();
}

}  // namespace

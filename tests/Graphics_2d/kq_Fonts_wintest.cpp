// Fonts, surface copies and texture blits on a real Direct3D 8 device
// (Wine, virtual X server): the default font's pixels read back, the font
// vertex buffer and its release, copies between formats with each filter,
// and the references the device holds afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>

#include <vector>

#include "kqD3DX8.h"
#include "kqSurfaceCopy.h"
#include "kqDX8_Blitting.h"
#include "kqDX8_Display.h"
#include "kqDX8_Fonts.h"
#include "kqDX8_Startup.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Font.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"

namespace {

// A windowed device on a hidden window, handed to the engine through the
// display's device pointers.
class FontDeviceTest : public ::testing::Test {
protected:
  // One device serves the whole suite, since opening a window and device for each test would be
  // slow. If opening fails, the assertion returns before device_ is set, so it stays null and
  // SetUp fails in every test.
  static void SetUpTestSuite() {
    ASSERT_EQ("", d3d_.Open("fonts"));
    device_ = d3d_.device;
  }
  static void TearDownTestSuite() {
    d3d_.Close();
    device_ = NULL;
  }
  // Memory comes up first, then the image library, then the globals through which the engine
  // reaches the device. These globals are borrowed: the suite keeps the ownership, and TearDown
  // just sets the two interface pointers back to null.
  void SetUp() override {
    ASSERT_TRUE(device_ != NULL);
    MemInit(NULL);
    kq_OpenImageMapLibrary();
    Direct3D8 = d3d_.d3d;
    Direct3DDevice8 = device_;
    kqgPresent_parameters = d3d_.present;
    kqgDisplay_state.adapter = D3DADAPTER_DEFAULT;
    ASSERT_EQ(D3D_OK, device_->GetDeviceCaps(&kqgDevice_caps));
    // Taken last, as the baseline for TearDown. Whatever a test makes on the device must be gone
    // again by then.
    device_refs_ = References(device_);
  }
  // Undoes SetUp in reverse order. The fonts go first, while the device pointers are still set, so
  // that their image and vertex buffer are released before the two counts are checked. A test must
  // release its own image maps and surfaces itself, or the checks here fail for it.
  void TearDown() override {
    kq_ShutdownFonts();
    EXPECT_EQ(0, kqgImage_count);
    EXPECT_EQ(device_refs_, References(device_)) << "a device object was left behind";
    Direct3D8 = NULL;
    Direct3DDevice8 = NULL;
    kq_CloseImageMapLibrary();
    MemShutdown();
  }
  // COM has no plain query for the count, but Release returns the new one. With 3 references,
  // AddRef makes 4 and Release brings back and returns 3, so the object is left as it was.
  static ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }
  // An image surface filled by fill(x, y) through the copy layer's writer.
  template <typename Fill>
  IDirect3DSurface8* MakeSurface(uint32_t width, uint32_t height, D3DFORMAT format, Fill fill) {
    IDirect3DSurface8* surface = NULL;
    // A format the device refuses gives NULL and no test failure, so each caller has to check the
    // result. On success the caller owns the surface and must release it.
    if (FAILED(device_->CreateImageSurface(width, height, format, &surface))) return NULL;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, surface->LockRect(&locked, NULL, 0));
    // The pitch comes from the lock because the driver may pad its rows. Stepping by width times
    // pixel size would slant the picture on such a surface.
    kqSurfacePixels pixels = {(uint8_t*)locked.pBits, locked.Pitch, width, height,
                              (uint32_t)format};
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) fill(&pixels, x, y);
    surface->UnlockRect();
    return surface;
  }
  // Every pixel of a surface as ARGB.
  static std::vector<uint32_t> ReadBack(IDirect3DSurface8* surface) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    D3DLOCKED_RECT locked;
    std::vector<uint32_t> argb;
    // A failed lock returns an empty vector. Otherwise the pixels lie row by row without padding,
    // so that (x, y) is found at y * width + x.
    if (FAILED(surface->LockRect(&locked, NULL, D3DLOCK_READONLY))) return argb;
    const kqSurfacePixels pixels = {(uint8_t*)locked.pBits, locked.Pitch, desc.Width, desc.Height,
                                    (uint32_t)desc.Format};
    for (uint32_t y = 0; y < desc.Height; ++y)
      for (uint32_t x = 0; x < desc.Width; ++x)
        argb.push_back(kqReadSurfacePixel(&pixels, NULL, x, y));
    surface->UnlockRect();
    return argb;
  }

  // Static, because the suite-wide set-up runs without a fixture object. The reference baseline
  // below is kept per test.
  static HiddenWindowDevice d3d_;
  static IDirect3DDevice8* device_;
  ULONG device_refs_ = 0;
};
HiddenWindowDevice FontDeviceTest::d3d_;
IDirect3DDevice8* FontDeviceTest::device_;

TEST_F(FontDeviceTest, DefaultFontImageHoldsTheBitmap) {
  kq_InitFonts();
  kqFont* font = GetDefaultFont();
  ASSERT_TRUE(font->image != NULL);
  kq_IMGMAP* image = font->image;
  EXPECT_STREQ("DefaultFont", image->name);
  EXPECT_EQ(256, image->width);
  EXPECT_EQ(64, image->height);
  EXPECT_EQ(KQ_IMAGE_1555, image->format);
  EXPECT_TRUE(image->more_flags & 0x02);
  EXPECT_TRUE(image->flags & KQ_IMGMAP_UNCOMPRESSED);
  EXPECT_FLOAT_EQ(15.0f, kq_Font_GetLineHeight(NULL));
  EXPECT_EQ(8, kq_Font_GetMaxCharWidth(NULL));
  EXPECT_FLOAT_EQ(8.0f, kq_Font_GetCharWidth(NULL, 'A'));
  EXPECT_FLOAT_EQ(0.0f, kq_Font_GetCharWidth(NULL, '\n'));
  EXPECT_FLOAT_EQ(8.0f / 256, font->glyphs['A'].u0);

  IDirect3DSurface8* level = NULL;
  // GetSurfaceLevel adds a reference, which has to be given back once the pixels are copied out.
  ASSERT_EQ(D3D_OK, image->texture->GetSurfaceLevel(0, &level));
  const std::vector<uint32_t> pixels = ReadBack(level);
  level->Release();
  ASSERT_EQ(256u * 64u, pixels.size());
  int set = 0, wrong = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 256; ++x) {
      // A row of 256 pixels takes eight 32-bit words, with the leftmost pixel in the lowest bit.
      // Pixel (40, 2) is thus bit 8 of word 2 * 8 + 1 = 17.
      const bool bit = (kqgDefault_font_bitmap[y * 8 + x / 32] >> (x % 32)) & 1u;
      set += bit;
      // Opaque white or all zero, whatever the texture's format.
      if (pixels[y * 256 + x] != (bit ? 0xFFFFFFFFu : 0u)) ++wrong;
    }
  }
  // Guards the comparison below: an empty bitmap and an empty texture would agree on every pixel.
  EXPECT_GT(set, 500);
  EXPECT_EQ(0, wrong);
}

TEST_F(FontDeviceTest, FontVertexBufferIsMadeOnceAndReleased) {
  InitTextColours();
  kq_InitFonts();
  IDirect3DVertexBuffer8* vb = kqgFonts_vertex_buffer.vb;
  ASSERT_TRUE(vb != NULL);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(D3D_OK, vb->GetDesc(&desc));
  // The largest whole number of vertices below 1 MiB: 37449 * 28 = 1048572, which leaves 4 of the
  // 1048576 bytes over.
  EXPECT_EQ(1048572u, desc.Size);
  // A transformed position, a diffuse colour and one pair of texture coordinates: 16 + 4 + 8 bytes
  // give the vertex size of 28 checked below.
  EXPECT_EQ((DWORD)0x144, desc.FVF);
  EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
  const DWORD usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
  // The software processing bit is masked out, so the check holds whether or not the buffer was
  // made with it.
  EXPECT_EQ(usage, desc.Usage & ~(DWORD)D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_EQ(28u, kqgFonts_vertex_buffer.vertex_size);
  EXPECT_EQ(37449u, kqgFonts_vertex_buffer.capacity);
  EXPECT_EQ(0xFFFF0000u, kqgText_colours[1].corners[2]);

  kq_InitFonts();  // a second call changes nothing
  EXPECT_EQ(vb, kqgFonts_vertex_buffer.vb);
  // Direct3D 8 refuses to reset a device while a buffer in the default pool is alive, so this one
  // must be released and made anew around a reset.
  ReleaseFontVertexBuffer();  // as before a device reset
  EXPECT_EQ(NULL, kqgFonts_vertex_buffer.vb);
  CreateFontVertexBuffer();  // as after it
  EXPECT_TRUE(kqgFonts_vertex_buffer.vb != NULL);
  // The look-up two lines down builds the font again while the device is still set, so TearDown
  // has to shut the fonts down a second time. The shutdown must therefore bear being repeated.
  kq_ShutdownFonts();
  EXPECT_EQ(NULL, kqgFonts_vertex_buffer.vb);
  EXPECT_TRUE(GetDefaultFont()->image != NULL);  // built again at its next use
}

// Source pixel (x, y): a distinct opaque colour per pixel.
uint32_t Pattern(uint32_t x, uint32_t y) {
  // The odd factor 37 keeps the red values of different columns apart up to x = 255, and 53 does
  // the same for the green of the rows. Pixel (1, 1) gives red 0x25, green 0x35 and blue 0x16, so
  // 0xFF253516.
  return 0xFF000000u | ((x * 37) & 0xFF) << 16 | ((y * 53) & 0xFF) << 8 | ((x + y) * 11 & 0xFF);
}

TEST_F(FontDeviceTest, SurfaceCopiesConvertBetweenFormats) {
  const struct {
    D3DFORMAT from, to;
  } pairs[] = {{D3DFMT_A8R8G8B8, D3DFMT_R5G6B5},
               {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8},
               {D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5},
               {D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8}};
  for (const auto& pair : pairs) {
    IDirect3DSurface8* from =
        MakeSurface(20, 6, pair.from, [](kqSurfacePixels* p, uint32_t x, uint32_t y) {
          kqWriteSurfacePixel(p, x, y, Pattern(x, y));
        });
    IDirect3DSurface8* to =
        MakeSurface(32, 8, pair.to, [](kqSurfacePixels* p, uint32_t x, uint32_t y) {
          kqWriteSurfacePixel(p, x, y, 0xFFFFFFFFu);
        });
    // The destination starts out white, so a pixel the copy fails to clear or to write shows up in
    // the comparison.
    ASSERT_TRUE(from && to) << pair.from << " " << pair.to;
    // What the source holds, already narrowed to its format.
    const std::vector<uint32_t> source = ReadBack(from);

    // No filter: 20 x 6 into 32 x 8 at (0, 0), the rest transparent black.
    ASSERT_EQ(D3D_OK,
              D3DXLoadSurfaceFromSurface(to, NULL, NULL, from, NULL, NULL, D3DX_FILTER_NONE, 0));
    const std::vector<uint32_t> copied = ReadBack(to);
    // The expected picture goes through the same writer and reader as the copy, because a format
    // may not keep what is written. Zero in a format without alpha, for instance, reads back as
    // opaque black, 0xFF000000.
    IDirect3DSurface8* expect =
        MakeSurface(32, 8, pair.to, [&](kqSurfacePixels* p, uint32_t x, uint32_t y) {
          kqWriteSurfacePixel(p, x, y, x < 20 && y < 6 ? source[y * 20 + x] : 0);
        });
    EXPECT_EQ(ReadBack(expect), copied) << pair.from << " to " << pair.to;
    expect->Release();

    // Point: a 10 x 3 rectangle doubled into a 20 x 6 one at (4, 1).
    const RECT half = {0, 0, 10, 3}, doubled = {4, 1, 24, 7};
    ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromSurface(to, NULL, &doubled, from, NULL, &half,
                                                 D3DX_FILTER_POINT, 0));
    const std::vector<uint32_t> scaled = ReadBack(to);
    for (uint32_t y = 1; y < 7; ++y) {
      for (uint32_t x = 4; x < 24; ++x) {
        // Undoes the offset and the doubling: destination (7, 4) comes from source (1, 1), as (7 -
        // 4) / 2 and (4 - 1) / 2 both round down to 1.
        const uint32_t sx = (x - 4) / 2, sy = (y - 1) / 2;
        // The same narrowing as the no-filter copy of that source pixel.
        EXPECT_EQ(copied[sy * 32 + sx], scaled[y * 32 + x]) << x << "," << y;
      }
    }
    EXPECT_EQ(copied[0 * 32 + 31], scaled[0 * 32 + 31]);  // outside the rectangle: kept
    from->Release();
    to->Release();
  }
}

TEST_F(FontDeviceTest, SurfaceCopiesReadPalettesAndRefuseWhatTheyCannotWrite) {
  IDirect3DSurface8* p8 =
      MakeSurface(4, 4, D3DFMT_P8, [](kqSurfacePixels* p, uint32_t x, uint32_t y) {
        // Palette indices are stored directly, since the pixel writer does not take this format.
        // The pixels hold the indices 0 to 15 in reading order.
        p->bits[y * p->pitch + x] = (uint8_t)(y * 4 + x);
      });
  IDirect3DSurface8* to =
      MakeSurface(4, 4, D3DFMT_A8R8G8B8, [](kqSurfacePixels*, uint32_t, uint32_t) {});
  ASSERT_TRUE(to != NULL);
  // A device may refuse palette surfaces. The palette checks are then passed over, while those
  // below still run.
  if (p8 != NULL) {
    PALETTEENTRY palette[256] = {};
    // The fourth member, named as flags in Windows, carries the alpha here. The cast wraps i * 16
    // from entry 16 on, which does not matter as the surface uses entries 0 to 15.
    for (int i = 0; i < 256; ++i) palette[i] = {(BYTE)i, (BYTE)(255 - i), 7, (BYTE)(i * 16)};
    EXPECT_EQ(D3DERR_INVALIDCALL,
              D3DXLoadSurfaceFromSurface(to, NULL, NULL, p8, NULL, NULL, D3DX_FILTER_NONE, 0));
    ASSERT_EQ(D3D_OK,
              D3DXLoadSurfaceFromSurface(to, NULL, NULL, p8, palette, NULL, D3DX_FILTER_NONE, 0));
    const std::vector<uint32_t> argb = ReadBack(to);
    EXPECT_EQ(0x5005FA07u, argb[5]);  // entry 5: alpha 80, red 5, green 250, blue 7
    EXPECT_EQ(E_NOTIMPL,
              D3DXLoadSurfaceFromSurface(p8, NULL, NULL, to, NULL, NULL, D3DX_FILTER_NONE, 0));
    p8->Release();
  }
  // The right edge of 5 lies one past the width of 4.
  const RECT outside = {0, 0, 5, 4};
  EXPECT_EQ(D3DERR_INVALIDCALL,
            D3DXLoadSurfaceFromSurface(to, NULL, &outside, to, NULL, NULL, D3DX_FILTER_NONE, 0));
  EXPECT_EQ(E_NOTIMPL, D3DXLoadSurfaceFromSurface(to, NULL, NULL, to, NULL, NULL, 3, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL,
            D3DXLoadSurfaceFromSurface(NULL, NULL, NULL, to, NULL, NULL, D3DX_FILTER_NONE, 0));
  to->Release();
}

TEST_F(FontDeviceTest, BlitCopiesBetweenImageMapsUnscaled) {
  // An uncompressed 32-bit texture keeps all eight bits of each colour, so the copied pixels can
  // be compared with the pattern exactly.
  const int32_t flags = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED |
                        KQ_IMGMAP_CREATE_32BIT | KQ_IMGMAP_CREATE_SINGLE_LEVEL;
  kq_IMGMAP* source = kq_CreateImgMap(32, 32, KQ_IMAGE_8888, 0, "source");  // system surface
  kq_IMGMAP* dest = kq_CreateImgMap(32, 32, KQ_IMAGE_888, flags, "dest");   // texture
  ASSERT_TRUE(source && dest);
  ASSERT_EQ(0, kq_LockImgMap(source, KQ_IMGMAP_LOCK_READ));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t c = Pattern(x, y);
      kq_PutImgMapPixel(source, x, y, 0xFF, c >> 16, c >> 8, c);
    }
  kq_UnlockImgMap(source);
  // A blit has to give back each surface reference it takes. Both counts are compared again after
  // the good copies and after the refused ones.
  const ULONG texture_refs = References(dest->texture);
  const ULONG surface_refs = References(source->system_surface);

  // 20 x 4 from (3, 2) into 32 x 8 at (0, 10).
  const int32_t from[4] = {3, 2, 20, 4}, to[4] = {0, 10, 32, 8};
  // The destination comes before the source, for the maps and for the rectangles. The rectangles
  // hold x, y, width and height, not the edges a RECT has.
  ASSERT_EQ(0, BlitImgMapSurface(dest, source, to, from));
  IDirect3DSurface8* level = NULL;
  ASSERT_EQ(D3D_OK, dest->texture->GetSurfaceLevel(0, &level));
  const std::vector<uint32_t> pixels = ReadBack(level);
  level->Release();
  for (int y = 10; y < 18; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Destination (5, 12) shows source (8, 4). The part of the rectangle past the 20 x 4 pixels
      // is filled with zero, which reads as opaque black because this map has no alpha.
      const uint32_t expected = (x < 20 && y < 14) ? Pattern(x + 3, y - 10 + 2) : 0xFF000000u;
      EXPECT_EQ(expected, pixels[y * 32 + x]) << x << "," << y;
    }
  }
  EXPECT_EQ(texture_refs, References(dest->texture));
  EXPECT_EQ(surface_refs, References(source->system_surface));

  // Within one map: a row moved one pixel right reads what it held before.
  const int32_t row[4] = {0, 10, 8, 1}, moved[4] = {1, 10, 8, 1};
  ASSERT_EQ(0, BlitImgMapSurface(dest, dest, moved, row));
  ASSERT_EQ(D3D_OK, dest->texture->GetSurfaceLevel(0, &level));
  const std::vector<uint32_t> shifted = ReadBack(level);
  level->Release();
  // A copy running left to right in place would spread pixel 0 along the whole row. Comparing with
  // the pixels read before the move catches that.
  for (int x = 1; x <= 8; ++x) EXPECT_EQ(pixels[10 * 32 + x - 1], shifted[10 * 32 + x]) << x;
  EXPECT_EQ(pixels[10 * 32], shifted[10 * 32]);
  EXPECT_EQ(texture_refs, References(dest->texture));

  // Starts inside the map but ends at 30 + 4 = 34, past its width of 32.
  const int32_t outside[4] = {30, 0, 4, 4};
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, BlitImgMapSurface(dest, source, to, outside));
  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, BlitImgMapSurface(NULL, source, to, from));
  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, BlitImgMapSurface(dest, NULL, to, from));
  // All zero, so it has neither a texture nor a system surface to copy from or to.
  kq_IMGMAP empty = {};
  EXPECT_EQ(KQ_ERROR_CREATE_TEXTURE, BlitImgMapSurface(&empty, source, to, from));
  EXPECT_EQ(KQ_ERROR_CREATE_TEXTURE, BlitImgMapSurface(dest, &empty, to, from));
  EXPECT_EQ(texture_refs, References(dest->texture));
  EXPECT_EQ(surface_refs, References(source->system_surface));
  // Both maps must go before TearDown, which expects an image count of zero.
  kq_ReleaseImgMap(source);
  kq_ReleaseImgMap(dest);
}

}  // namespace

// Image maps on a real Direct3D 8 device (Wine, virtual X server): every
// format created, written through a lock and read back; reference counts.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>

#include "kq_Debug.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Display.h"
#include "kqDX8_Display.h"
#include "kqDX8_Startup.h"
#include "kq_TestSupport.h"

namespace {

// A windowed device on a hidden window, handed to the engine through the
// display's device pointers.
class ImageDeviceTest : public ::testing::Test {
protected:
  // One device serves the whole suite, so these members are static and the window and device are
  // opened only once.
  static void SetUpTestSuite() {
    ASSERT_EQ("", d3d_.Open("images"));
    device_ = d3d_.device;
  }
  static void TearDownTestSuite() {
    d3d_.Close();
    device_ = NULL;
  }
  void SetUp() override {
    // A failed assertion in SetUpTestSuite does not keep gtest from running the tests, so each one
    // checks for the device itself.
    ASSERT_TRUE(device_ != NULL);
    MemInit(NULL);
    kq_OpenImageMapLibrary();
    // The engine's globals only borrow these pointers. The device still belongs to d3d_, which
    // closes it after the last test.
    Direct3D8 = d3d_.d3d;
    Direct3DDevice8 = device_;
    kqgPresent_parameters = d3d_.present;
    kqgDisplay_state.adapter = D3DADAPTER_DEFAULT;
    ASSERT_EQ(D3D_OK, device_->GetDeviceCaps(&kqgDevice_caps));
    // Taken last, so that what the image library allocates on opening is part of the baseline and
    // not counted as a leak.
    MemGetStats(&start_);
  }
  void TearDown() override {
    // The comparison comes before the library is closed, because the baseline was measured with it
    // open. It holds every test to releasing the images it made.
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
    EXPECT_EQ(0, kqgImage_count);
    EXPECT_EQ(NULL, kqgImage_maps);
    // The globals are cleared without a Release, since the device has to stay alive for the next
    // test.
    Direct3D8 = NULL;
    Direct3DDevice8 = NULL;
    kq_CloseImageMapLibrary();
    MemShutdown();
  }

  static HiddenWindowDevice d3d_;
  static IDirect3DDevice8* device_;  // d3d_'s device
  kqMemStats start_;
};
HiddenWindowDevice ImageDeviceTest::d3d_;
IDirect3DDevice8* ImageDeviceTest::device_;

// The bytes a pixel of (alpha 0xC0, red 0xFF, green 0x80, blue 0x10) takes in
// the surface format, and their count.
int Expected(uint32_t format, int image_format, uint32_t* value) {
  // A size of 0 means that the pixel writer refuses the format, and callers then expect an error
  // and no stored value.
  switch (format) {
    case D3DFMT_R8G8B8: *value = 0xFF8010; return 3;
    // Three bytes and not four: the writer leaves the unused fourth byte alone, so its content
    // cannot be predicted.
    case D3DFMT_X8R8G8B8: *value = 0xFF8010; return 3;
    case D3DFMT_A8R8G8B8: *value = 0xC0FF8010; return 4;
    // Red gives 0xF800, green 0x0400 and blue 0x0002, together 0xFC02.
    case D3DFMT_R5G6B5: *value = 0xF800 | (0x80 << 3) | (0x10 >> 3); return 2;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: *value = 0x8000 | (0xF8 << 7) | (0x80 << 2) | (0x10 >> 3); return 2;
    // The upper four bits of each channel, C, F, 8 and 1, make 0xCF81.
    case D3DFMT_A4R4G4B4: *value = 0xC000 | 0x0F00 | 0x80 | 0x01; return 2;
    case D3DFMT_A8: *value = 0xC0; return 1;
    // P8 can be written only when the image holds alpha; for the palette formats the size is 0.
    case D3DFMT_P8: *value = 0xC0; return image_format == KQ_IMAGE_ALPHA ? 1 : 0;
    default: return 0;
  }
}

uint32_t ReadPixel(const kq_IMGMAP* image, int x, int y, int size) {
  // Rows are found by the pitch, which the driver chooses and which may be larger than the width
  // times the pixel size.
  const uint8_t* p = (const uint8_t*)image->pixels + image->pitch * y + image->bytes_per_pixel * x;
  uint32_t v = 0;
  for (int i = 0; i < size; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

// Creates, writes one pixel through a write lock, unlocks, locks again and
// reads it back.
void WriteAndReadBack(kq_IMGMAP* image, int mode) {
  const int format = image->format;
  ASSERT_EQ(0, kq_LockImgMap(image, mode)) << format;
  EXPECT_TRUE(image->flags & KQ_IMGMAP_LOCKED);
  EXPECT_TRUE(image->pixels != NULL);
  EXPECT_EQ(BytesPerPixelOfFormat(image->surface_format), image->bytes_per_pixel);
  uint32_t expected = 0;
  // The device may have given a different format from the one asked for, so the expected value
  // follows surface_format and not the image's format.
  const int size = Expected(image->surface_format, format, &expected);
  const int put = kq_PutImgMapPixel(image, 3, 2, 0xC0, 0xFF, 0x80, 0x10);
  EXPECT_EQ(size ? 0 : KQ_ERROR_UNSUPPORTED_FUNCTION, put)
      << format << " surface " << image->surface_format;
  // A second lock is refused while the first is held, and the first stays valid, as the unlock
  // that follows shows.
  EXPECT_EQ(KQ_ERROR_IMGMAP_LOCKED, kq_LockImgMap(image, mode));
  ASSERT_EQ(0, kq_UnlockImgMap(image));
  EXPECT_EQ(NULL, image->pixels);
  // Unlocking cleared the pixel pointer, so unlocking again reports that there are no pixels.
  EXPECT_EQ(KQ_ERROR_IMGMAP_NO_PIXELS, kq_UnlockImgMap(image));
  if (size == 0) return;
  // Locking afresh shows that the value reached the Direct3D object and was not just left in the
  // earlier mapping.
  ASSERT_EQ(0, kq_LockImgMap(image, mode));
  EXPECT_EQ(expected, ReadPixel(image, 3, 2, size))
      << format << " surface " << image->surface_format;
  kq_UnlockImgMap(image);
}

TEST_F(ImageDeviceTest, EveryFormatAsATextureIsWrittenAndReadBack) {
  // Without the uncompressed flag many formats would become DXT, where single pixels cannot be
  // written.
  const uint32_t flags =
      KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED | KQ_IMGMAP_CREATE_32BIT;
  for (int format = KQ_IMAGE_888; format <= KQ_IMAGE_ALPHA; format++) {
    kq_IMGMAP* image = kq_CreateImgMap(16, 8, format, flags, "probe");
    ASSERT_TRUE(image != NULL) << kq_GetImageFormatName(format);
    EXPECT_TRUE(image->texture != NULL);
    EXPECT_EQ(NULL, image->system_surface);
    EXPECT_NE(0u, image->surface_format);
    EXPECT_GE(image->mip_levels, 4);  // the full chain: 16x8 .. 1x1
    D3DSURFACE_DESC desc;
    ASSERT_EQ(D3D_OK, image->texture->GetLevelDesc(0, &desc));
    // Direct3D lets managed textures be locked directly, while ordinary ones in the default pool
    // cannot be, so the write below depends on this pool.
    EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
    EXPECT_EQ((D3DFORMAT)image->surface_format, desc.Format);
    EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_LockImgMap(image, KQ_IMGMAP_LOCK_READ));
    WriteAndReadBack(image, KQ_IMGMAP_LOCK_WRITE);
    kq_ReleaseImgMap(image);
  }
}

TEST_F(ImageDeviceTest, SystemSurfacesTakeTheSurfaceColumn) {
  for (int format = KQ_IMAGE_888; format <= KQ_IMAGE_ALPHA; format++) {
    kq_IMGMAP* image = kq_CreateImgMap(8, 8, format, 0, NULL);
    const uint32_t wanted = ImageFormatToSurfaceFormat(format);
    // A format without a plain surface has to fail on every device, so this is checked before any
    // allowance is made for what the driver lacks.
    if (wanted == 0) {
      EXPECT_EQ(NULL, image) << "no surface format for " << format;
      continue;
    }
    if (image == NULL) {
      // The device may lack a surface format (Wine lacks some 8-bit ones).
      IDirect3DSurface8* probe = NULL;
      // Asking the device for the same surface directly shows whether the refusal is its own. If
      // this call succeeded, the null image would be the library's failure.
      EXPECT_NE(D3D_OK, device_->CreateImageSurface(8, 8, (D3DFORMAT)wanted, &probe)) << format;
      if (probe) probe->Release();
      continue;
    }
    EXPECT_EQ(wanted, image->surface_format);
    EXPECT_TRUE(image->system_surface != NULL);
    EXPECT_EQ(NULL, image->texture);
    if (format == KQ_IMAGE_CLUT4 || format == KQ_IMAGE_CLUT8) {
      ASSERT_TRUE(image->palette != NULL);
      // The starting palette is a grey scale in which entry i has the value i. Its flags are 255
      // throughout, unlike the alpha palette, whose flags repeat the index.
      EXPECT_EQ(200, image->palette[200].green);
      EXPECT_EQ(255, image->palette[200].flags);
    }
    // Read mode, which textures refuse, is accepted here, and a pixel written under it is kept.
    WriteAndReadBack(image, KQ_IMGMAP_LOCK_READ);
    kq_ReleaseImgMap(image);
  }
}

TEST_F(ImageDeviceTest, TheLastReleaseFreesTheTexture) {
  kq_IMGMAP* image = kq_CreateImgMap(
      32, 32, KQ_IMAGE_565, KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED, "font.img");
  ASSERT_TRUE(image != NULL);
  // The extension is dropped before the name is stored and hashed, so "font.img" can be found as
  // "font".
  EXPECT_STREQ("font", image->name);
  EXPECT_EQ(kq_NameHash("font"), image->name_hash);
  EXPECT_EQ(1, image->ref_count);
  EXPECT_EQ(1, kqgImage_count);
  IDirect3DTexture8* texture = image->texture;
  texture->AddRef();  // our own reference, to watch the image's go
  image->ref_count++;
  // The count goes from 2 to 1, so the image and its texture must both survive this call.
  kq_ReleaseImgMap(image);
  EXPECT_EQ(1, kqgImage_count);
  // AddRef returns the new count: one for the image, one for the test and one for this call. The
  // Release that follows takes the last one off again.
  EXPECT_EQ(3u, texture->AddRef());  // ours and the image's are both still held
  texture->Release();
  kq_ReleaseImgMap(image);
  EXPECT_EQ(0, kqgImage_count);
  // Release returns what is left. Zero shows that the image gave up its reference and that the
  // texture is now gone.
  EXPECT_EQ(0u, texture->Release());  // the image let go of its reference
}

TEST_F(ImageDeviceTest, ReleasingASubImageReleasesTheFamilyRoot) {
  const uint32_t flags = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED;
  kq_IMGMAP* root = kq_CreateImgMap(8, 8, KQ_IMAGE_565, flags, "root");
  kq_IMGMAP* sub = kq_CreateImgMap(4, 4, KQ_IMAGE_565, flags, "sub");
  kq_IMGMAP* third = kq_CreateImgMap(4, 4, KQ_IMAGE_565, flags, "third");
  ASSERT_TRUE(root && sub && third);
  // The family is linked by hand in both directions: the parent link leads a release from the
  // sub-image to the root, and the sub_image link lets the root take the sub-image with it.
  root->sub_image = sub;
  sub->parent = root;
  root->ref_count = 2;
  EXPECT_EQ(3, kqgImage_count);
  kq_ReleaseImgMap(sub);  // the root's count goes down; nothing is freed
  EXPECT_EQ(3, kqgImage_count);
  // This brings the root's count to 0 and frees root and sub together, so the total drops from 3
  // to 1.
  kq_ReleaseImgMap(sub);
  EXPECT_EQ(1, kqgImage_count);
  EXPECT_EQ(third, kqgImage_maps);
  EXPECT_EQ(third, kqgImage_maps->prev);  // the head's previous link is the tail
  kq_ReleaseImgMap(third);
}

TEST_F(ImageDeviceTest, RenderTargetsAndCompressedRequests) {
  kq_IMGMAP* target = kq_CreateImgMap(64, 64, KQ_IMAGE_RENDER_TARGET, 0, NULL);
  ASSERT_TRUE(target != NULL);
  EXPECT_EQ(NULL, target->name);
  // An image without a name gets this fixed value in place of a computed hash.
  EXPECT_EQ(0xFFFFFFFFu, target->name_hash);
  EXPECT_EQ(1, target->mip_levels);
  EXPECT_TRUE(target->more_flags & KQ_IMGMAP_MORE_SINGLE_LEVEL);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(D3D_OK, target->texture->GetLevelDesc(0, &desc));
  // Direct3D allows render targets only in the default pool, unlike the managed textures above.
  EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
  EXPECT_TRUE(desc.Usage & D3DUSAGE_RENDERTARGET);
  // Wanted format none: the common fallback, R5G6B5 first.
  const bool has_565 = IsDX8TextureFormatSupported(D3DFMT_R5G6B5, D3DRTYPE_TEXTURE);
  if (has_565) {
    EXPECT_EQ((uint32_t)D3DFMT_R5G6B5, target->surface_format);
  }
  kq_ReleaseImgMap(target);

  // With no uncompressed flag, the 8888 format asks for DXT5. The result is checked only where the
  // device supports that format, as another one is chosen otherwise.
  kq_IMGMAP* compressed = kq_CreateImgMap(16, 16, KQ_IMAGE_8888, KQ_IMGMAP_CREATE_TEXTURE, NULL);
  ASSERT_TRUE(compressed != NULL);
  if (IsDX8TextureFormatSupported(D3DFMT_DXT5, D3DRTYPE_TEXTURE)) {
    EXPECT_EQ((uint32_t)D3DFMT_DXT5, compressed->surface_format);
  }
  kq_ReleaseImgMap(compressed);
}

TEST_F(ImageDeviceTest, RampImageRowsFollowTheRamp) {
  // Laid out like the engine's ramp, a count followed directly by its keys, so that the cast below
  // can stand in for building one.
  struct {
    int32_t count;
    uint32_t keys[2];
  } ramp = {2, {0xFF000000, 0xFFFFFFFF}};
  const kqColourRamp* r = reinterpret_cast<const kqColourRamp*>(&ramp);
  kq_IMGMAP* image = kq_CreateRampImage(KQ_IMAGE_8888, 8, "ramp", r);
  ASSERT_TRUE(image != NULL);
  ASSERT_EQ(0, kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE));
  // The device may have chosen another format, and only these two are worked out below.
  if (image->surface_format == D3DFMT_A4R4G4B4 || image->surface_format == D3DFMT_A8R8G8B8) {
    const int size = image->bytes_per_pixel;
    const uint32_t top = ReadPixel(image, 5, 0, size);
    const uint32_t middle = ReadPixel(image, 5, 2, size);  // 25 %
    EXPECT_EQ(size == 4 ? 0xFF000000u : 0xF000u, top);
    // Row 2 of 8 is at 25 percent, halfway between the two keys. That gives 0x7F per channel, of
    // which the four-bit format keeps the upper 7.
    EXPECT_EQ(size == 4 ? 0xFF7F7F7Fu : 0xF777u, middle);
  }
  kq_UnlockImgMap(image);
  kq_ReleaseImgMap(image);
}

TEST_F(ImageDeviceTest, WithoutADeviceNothingIsMade) {
  // Only the engine's pointer is cleared. The device itself lives on in d3d_, and the next SetUp
  // puts the pointer back.
  Direct3DDevice8 = NULL;
  EXPECT_EQ(NULL, kq_CreateImgMap(8, 8, KQ_IMAGE_565, KQ_IMGMAP_CREATE_TEXTURE, "none"));
  EXPECT_EQ(NULL, kq_CreateImgMap(8, 8, KQ_IMAGE_565, 0, "none"));
  Direct3D8 = NULL;
  // The support query goes through the Direct3D8 object and not the device, so that pointer is
  // cleared separately. Without it the answer is no.
  EXPECT_EQ(0, IsDX8TextureFormatSupported(D3DFMT_R5G6B5, D3DRTYPE_TEXTURE));
}

}  // namespace

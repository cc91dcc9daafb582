// Image maps without a device: the name hash, format tables and fallback,
// pixel packing, lock checks, colour ramps and failed creation.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kq_Debug.h"
#include "kq_Image.h"
#include "kq_Memory.h"

namespace {

// Characters are taken four at a time in upper case, first one lowest. "abc" gives 0x00434241 with
// a zero for the missing character, and rotating left by one bit gives 0x00868482.
TEST(NameHash, FoldsCaseAndPadsTheLastGroup) {
  EXPECT_EQ(0x00868482u, kq_NameHash("abc"));
  EXPECT_EQ(0x00868482u, kq_NameHash("ABC"));
  EXPECT_EQ(0u, kq_NameHash(""));
  // Two full groups: ("ABCD" rotl 1) ^ "EFGH", rotl 1.
  const uint32_t g1 = 0x44434241u, g2 = 0x48474645u;
  // The rotation carries the top bit round to the bottom. The second group is then combined with
  // the rotated result, so the order of the groups matters.
  const uint32_t s1 = (g1 << 1) | (g1 >> 31);
  const uint32_t s2 = s1 ^ g2;
  EXPECT_EQ((s2 << 1) | (s2 >> 31), kq_NameHash("abcdEFGH"));
  EXPECT_NE(kq_NameHash("font"), kq_NameHash("fonts"));
}

// The probes 0, 13 and -1 sit just outside the valid range, where a lookup without bounds would
// leave the name table.
TEST(ImageFormats, NamesCoverOneToTwelve) {
  EXPECT_STREQ("KQ_IMAGE_888", kq_GetImageFormatName(KQ_IMAGE_888));
  EXPECT_STREQ("KQ_IMAGE_CLUT8", kq_GetImageFormatName(KQ_IMAGE_CLUT8));
  EXPECT_STREQ("KQ_IMAGE_ALPHA", kq_GetImageFormatName(KQ_IMAGE_ALPHA));
  EXPECT_STREQ("KQ_IMAGE_INVALID", kq_GetImageFormatName(0));
  EXPECT_STREQ("KQ_IMAGE_INVALID", kq_GetImageFormatName(13));
  EXPECT_STREQ("KQ_IMAGE_INVALID", kq_GetImageFormatName(-1));
}

TEST(ImageFormats, TextureAndSurfaceFormatsFollowTheImageFlags) {
  const uint8_t U = KQ_IMGMAP_UNCOMPRESSED, W = KQ_IMGMAP_32BIT, A1 = KQ_IMGMAP_ONE_BIT_ALPHA;
  // For the colour formats, uncompressed with 32 bits gives eight bits per channel and
  // uncompressed alone a 16-bit format. Without either, the result is DXT1 for no alpha or one-bit
  // alpha, and DXT5 for fuller alpha. A zero means there is no matching texture format.
  struct Case {
    int format;
    uint8_t flags;
    uint32_t texture;
  } cases[] = {
      {KQ_IMAGE_888, U | W, KQ_D3DFMT_X8R8G8B8},
      {KQ_IMAGE_888, U, KQ_D3DFMT_R5G6B5},
      {KQ_IMAGE_888, 0, KQ_D3DFMT_DXT1},
      {KQ_IMAGE_565, U, KQ_D3DFMT_R5G6B5},
      {KQ_IMAGE_4444, U, KQ_D3DFMT_A4R4G4B4},
      {KQ_IMAGE_4444, 0, KQ_D3DFMT_DXT5},
      {KQ_IMAGE_4444, A1, KQ_D3DFMT_DXT1},
      {KQ_IMAGE_8888, U | W, KQ_D3DFMT_A8R8G8B8},
      {KQ_IMAGE_8888, U, KQ_D3DFMT_A4R4G4B4},
      {KQ_IMAGE_8888, 0, KQ_D3DFMT_DXT5},
      {KQ_IMAGE_1555, U | A1, KQ_D3DFMT_A1R5G5B5},
      {KQ_IMAGE_1555, A1, KQ_D3DFMT_DXT1},
      {KQ_IMAGE_332, U, KQ_D3DFMT_R5G6B5},
      {KQ_IMAGE_BUMPMAP, U, 0},
      {KQ_IMAGE_CUBEMAP, 0, 0},
      {KQ_IMAGE_CLUT4, U | W | A1, KQ_D3DFMT_A8R8G8B8},
      {KQ_IMAGE_CLUT4, U | W, KQ_D3DFMT_X8R8G8B8},
      {KQ_IMAGE_CLUT8, U | A1, KQ_D3DFMT_A1R5G5B5},
      {KQ_IMAGE_CLUT8, U, KQ_D3DFMT_R5G6B5},
      {KQ_IMAGE_CLUT8, 0, KQ_D3DFMT_DXT1},
      {KQ_IMAGE_ALPHA, U, KQ_D3DFMT_A8},
      {KQ_IMAGE_ALPHA, 0, KQ_D3DFMT_A8},
      {KQ_IMAGE_NO_PIXELS, U, 0},
      {KQ_IMAGE_RENDER_TARGET, U, KQ_D3DFMT_X8R8G8B8},
      {KQ_IMAGE_RENDER_TARGET, 0, 0},
  };
  for (const Case& c : cases) {
    // Only the format and the flags are filled in, so the mapping has to work from these two
    // before any Direct3D object exists.
    kq_IMGMAP image = {};
    image.format = (int8_t)c.format;
    image.flags = c.flags;
    EXPECT_EQ(c.texture, PDImageFormatToD3DFormat(&image)) << c.format << " flags " << (int)c.flags;
  }
  // Indexed by image format from 0 to 14. A zero marks a format that has no plain surface,
  // including both ends, which lie outside the named range.
  const uint32_t surfaces[] = {0,
                               KQ_D3DFMT_R8G8B8,
                               KQ_D3DFMT_R5G6B5,
                               KQ_D3DFMT_A4R4G4B4,
                               KQ_D3DFMT_A8R8G8B8,
                               KQ_D3DFMT_A1R5G5B5,
                               KQ_D3DFMT_R3G3B2,
                               0,
                               0,
                               0,
                               KQ_D3DFMT_P8,
                               KQ_D3DFMT_P8,
                               KQ_D3DFMT_A8,
                               0,
                               0};
  for (int format = 0; format <= 14; format++)
    EXPECT_EQ(surfaces[format], ImageFormatToSurfaceFormat(format)) << format;
}

TEST(ImageFormats, BytesPerPixelFollowTheDirect3DSizes) {
  // The last entry is no known format and gets the default of one byte.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {KQ_D3DFMT_R8G8B8, 3}, {KQ_D3DFMT_X8R8G8B8, 4}, {KQ_D3DFMT_D24S8, 4}, {KQ_D3DFMT_V16U16, 4},
      {KQ_D3DFMT_R5G6B5, 2}, {KQ_D3DFMT_A8L8, 2},     {KQ_D3DFMT_D16, 2},   {KQ_D3DFMT_DXT1, 2},
      {KQ_D3DFMT_YUY2, 2},   {KQ_D3DFMT_A8, 1},       {KQ_D3DFMT_P8, 1},    {12345, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, BytesPerPixelOfFormat(c.first)) << c.first;
  // The levels 4x4, 2x2 and 1x1 take 32 + 8 + 2 = 42 bytes. The fourth level asked for adds
  // nothing.
  EXPECT_EQ(4u * 4 * 2 + 2 * 2 * 2 + 2,
            GetTextureBytes(4, 4, 4, KQ_D3DFMT_R5G6B5));  // stops at 1x1
  // A side that has reached 1 stays there while the other goes on halving: 8x2, 4x1, 2x1 and 1x1
  // take 64 + 16 + 8 + 4 = 92 bytes.
  EXPECT_EQ(8u * 2 * 4 + 4 * 1 * 4 + 2 * 4 + 4, GetTextureBytes(8, 2, 10, KQ_D3DFMT_A8R8G8B8));
}

// accept() over a set of formats the fake device takes, recording the order.
struct FakeDevice {
  std::set<uint32_t> takes;
  std::vector<uint32_t> asked;
  // The chooser takes a plain function pointer, so this is static and gets the device back through
  // the context argument.
  static int Accept(uint32_t format, void* context) {
    FakeDevice* device = static_cast<FakeDevice*>(context);
    device->asked.push_back(format);
    return device->takes.count(format) ? 1 : 0;
  }
};

TEST(TextureFormatChoice, TriesTheRowThenTheCommonFallback) {
  // The order counts, because the chooser takes the first of these that the device accepts.
  const uint32_t fallback[] = {KQ_D3DFMT_R5G6B5, KQ_D3DFMT_X1R5G5B5, KQ_D3DFMT_R8G8B8,
                               KQ_D3DFMT_X8R8G8B8, KQ_D3DFMT_A8R8G8B8};
  struct Case {
    uint32_t wanted;
    // The A8 rows show what the two switches do: uncompressed replaces DXT5 with A8R8G8B8 as the
    // second choice, and alpha_palette adds P8 at the end of the compressed row.
    int uncompressed, alpha_palette;
    std::vector<uint32_t> row;
  } cases[] = {
      {KQ_D3DFMT_R8G8B8, 0, 0, {KQ_D3DFMT_R8G8B8, KQ_D3DFMT_X8R8G8B8}},
      {KQ_D3DFMT_A8R8G8B8, 0, 0, {KQ_D3DFMT_A8R8G8B8, KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A1R5G5B5}},
      {KQ_D3DFMT_A1R5G5B5, 0, 0, {KQ_D3DFMT_A1R5G5B5, KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A8R8G8B8}},
      {KQ_D3DFMT_A4R4G4B4, 0, 0, {KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A8R8G8B8}},
      {KQ_D3DFMT_A8, 1, 0, {KQ_D3DFMT_A8, KQ_D3DFMT_A8R8G8B8}},
      {KQ_D3DFMT_A8, 0, 0, {KQ_D3DFMT_A8, KQ_D3DFMT_DXT5}},
      {KQ_D3DFMT_A8, 0, 1, {KQ_D3DFMT_A8, KQ_D3DFMT_DXT5, KQ_D3DFMT_P8}},
      {KQ_D3DFMT_A2B10G10R10,
       0,
       0,
       {KQ_D3DFMT_A2B10G10R10, KQ_D3DFMT_A8R8G8B8, KQ_D3DFMT_A4R4G4B4}},
      {KQ_D3DFMT_L8, 0, 0, {KQ_D3DFMT_L8, KQ_D3DFMT_P8}},
      {KQ_D3DFMT_DXT3, 0, 0, {KQ_D3DFMT_DXT3}},
      {KQ_D3DFMT_V8U8, 0, 0, {KQ_D3DFMT_V8U8}},
      {0, 0, 0, {}},
      {KQ_D3DFMT_D24S8, 0, 0, {}},  // no row of its own
  };
  for (const Case& c : cases) {
    // A device that takes nothing is asked the row, then the fallback, in order.
    FakeDevice none;
    // An empty set refuses everything, so the search runs to its end, returns 0 and leaves the
    // complete list of questions in asked.
    EXPECT_EQ(0u, PickTextureFormatFrom(c.wanted, c.uncompressed, c.alpha_palette,
                                        FakeDevice::Accept, &none));
    std::vector<uint32_t> expected = c.row;
    // The fallback follows in full even where it repeats the row: for R8G8B8, that format and
    // X8R8G8B8 are each asked twice.
    expected.insert(expected.end(), std::begin(fallback), std::end(fallback));
    EXPECT_EQ(expected, none.asked) << c.wanted;
    // A device that takes only the row's last candidate gets that one.
    if (!c.row.empty()) {
      FakeDevice last;
      // Accepting only the last candidate shows that the chooser goes on through the whole row
      // before it turns to the fallback.
      last.takes = {c.row.back()};
      EXPECT_EQ(c.row.back(), PickTextureFormatFrom(c.wanted, c.uncompressed, c.alpha_palette,
                                                    FakeDevice::Accept, &last));
    }
  }
  // The fallback takes the first format the device accepts.
  FakeDevice wide;
  wide.takes = {KQ_D3DFMT_X8R8G8B8, KQ_D3DFMT_A8R8G8B8};
  // Both formats are accepted, but X8R8G8B8 comes earlier in the fallback order.
  EXPECT_EQ(KQ_D3DFMT_X8R8G8B8, PickTextureFormatFrom(0, 0, 0, FakeDevice::Accept, &wide));
}

// A locked-looking image over a host buffer.
struct FakeLock {
  // Room for 4x4 pixels of four bytes. The pitch is 16 for the narrower formats too, so their rows
  // end in unused bytes.
  uint8_t bytes[4 * 4 * 4] = {};
  kq_IMGMAP image = {};
  FakeLock(uint32_t surface_format, int format) {
    image.format = (int8_t)format;
    image.surface_format = surface_format;
    image.bytes_per_pixel = (uint8_t)BytesPerPixelOfFormat(surface_format);
    image.pitch = 16;
    // The image points into this same object, so a copied FakeLock would still write to the
    // original's bytes.
    image.pixels = bytes;
    image.flags = KQ_IMGMAP_LOCKED;
  }
  uint32_t At(int x, int y, int size) const {
    uint32_t v = 0;
    // Puts the bytes together lowest first, whatever the byte order of the host.
    for (int i = 0; i < size; i++)
      v |= (uint32_t)bytes[y * 16 + x * image.bytes_per_pixel + i] << (8 * i);
    return v;
  }
};

TEST(PutPixel, PacksEachSurfaceFormat) {
  struct Case {
    uint32_t surface;
    int format;
    int size;
    // The colour is alpha 0xFF, red 0xFF, green 0x80 and blue 0. In R5G6B5, red gives 0xF800 and
    // green (0x80 >> 2) << 5 = 0x0400, together 0xFC00. In A4R4G4B4 each channel keeps its upper
    // four bits, which gives 0xFF80.
    uint32_t expected;
  } cases[] = {
      {KQ_D3DFMT_A4R4G4B4, KQ_IMAGE_4444, 2, 0xFF80},
      {KQ_D3DFMT_R5G6B5, KQ_IMAGE_565, 2, 0xFC00},
      {KQ_D3DFMT_A1R5G5B5, KQ_IMAGE_1555, 2, 0xFE00},
      {KQ_D3DFMT_X1R5G5B5, KQ_IMAGE_1555, 2, 0xFE00},
      {KQ_D3DFMT_A8R8G8B8, KQ_IMAGE_8888, 4, 0xFFFF8000},
      {KQ_D3DFMT_X8R8G8B8, KQ_IMAGE_888, 4, 0x00FF8000},  // the fourth byte untouched
      {KQ_D3DFMT_R8G8B8, KQ_IMAGE_888, 3, 0xFF8000},
      {KQ_D3DFMT_A8, KQ_IMAGE_ALPHA, 1, 0xFF},
      {KQ_D3DFMT_P8, KQ_IMAGE_ALPHA, 1, 0xFF},
  };
  for (const Case& c : cases) {
    FakeLock lock(c.surface, c.format);
    // Pixel (2, 3) starts at byte 3 * 16 + 2 * bytes_per_pixel, for instance 52 for a two-byte
    // format.
    EXPECT_EQ(0, kq_PutImgMapPixel(&lock.image, 2, 3, 0xFF, 0xFF, 0x80, 0x00)) << c.surface;
    EXPECT_EQ(c.expected, lock.At(2, 3, c.size)) << c.surface;
    EXPECT_EQ(0u, lock.At(1, 3, 1)) << c.surface;  // neighbours untouched
  }
  // P8 only for alpha images; other formats are refused without a write.
  for (const auto& refused : {std::make_pair(KQ_D3DFMT_P8, (int)KQ_IMAGE_CLUT8),
                              std::make_pair(KQ_D3DFMT_DXT1, (int)KQ_IMAGE_565),
                              std::make_pair(KQ_D3DFMT_L8, (int)KQ_IMAGE_ALPHA)}) {
    FakeLock lock(refused.first, refused.second);
    EXPECT_EQ(KQ_ERROR_UNSUPPORTED_FUNCTION,
              kq_PutImgMapPixel(&lock.image, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF));
    // The buffer began as zeros, so a non-zero byte would mean that the refused call had written
    // something.
    for (uint8_t b : lock.bytes) ASSERT_EQ(0, b);
  }
}

TEST(LockImgMap, ChecksComeInTheirOrder) {
  // Both arguments are bad here, and the mode is reported first. With a valid mode, the next line
  // gets the error for the missing image.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_LockImgMap(NULL, 0));
  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, kq_LockImgMap(NULL, KQ_IMGMAP_LOCK_WRITE));
  kq_IMGMAP image = {};
  image.format = KQ_IMAGE_565;
  // The image is both locked and a texture. The lock is what gets reported, and the texture's own
  // rule shows only after the flag is cleared.
  image.flags = KQ_IMGMAP_LOCKED | KQ_IMGMAP_TEXTURE;
  EXPECT_EQ(KQ_ERROR_IMGMAP_LOCKED, kq_LockImgMap(&image, KQ_IMGMAP_LOCK_WRITE));
  image.flags = KQ_IMGMAP_TEXTURE;
  // A texture cannot be locked for reading.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_LockImgMap(&image, KQ_IMGMAP_LOCK_READ));
  image.flags = 0;
  image.format = KQ_IMAGE_NO_PIXELS;
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_LockImgMap(&image, KQ_IMGMAP_LOCK_READ));
  // No surface behind it: no pixels, and the image stays unlocked.
  image.format = KQ_IMAGE_565;
  EXPECT_EQ(KQ_ERROR_IMGMAP_NO_PIXELS, kq_LockImgMap(&image, KQ_IMGMAP_LOCK_READ));
  EXPECT_EQ(0, image.flags & KQ_IMGMAP_LOCKED);

  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, kq_UnlockImgMap(NULL));
  EXPECT_EQ(KQ_ERROR_IMGMAP_NO_PIXELS, kq_UnlockImgMap(&image));
}

// Lays out a ramp as a count followed by its keys, in bytes that the caller owns. The returned
// pointer is good only while the storage lives and is not resized.
kqColourRamp* Ramp(std::vector<uint32_t> keys, std::vector<uint8_t>& storage) {
  storage.assign(sizeof(int32_t) + keys.size() * sizeof(uint32_t) + 4, 0);
  kqColourRamp* ramp = reinterpret_cast<kqColourRamp*>(storage.data());
  ramp->count = (int32_t)keys.size();
  for (size_t i = 0; i < keys.size(); i++) ramp->keys[i] = keys[i];
  return ramp;
}

TEST(ColourRamp, BlendsNeighbouringKeysAndStaysInsideTheRamp) {
  // Each ramp has its own storage, because filling the same vector again would invalidate the
  // earlier ramp.
  std::vector<uint8_t> s2, s1, s3;
  const kqColourRamp* two = Ramp({0xFF000000, 0xFFFFFFFF}, s2);
  // Two keys are 100 / 2 = 50 percent apart, so 25 lies halfway: 255 * 0.5 is cut down to 127, or
  // 0x7F. Both alphas are 0xFF, so alpha stays there.
  EXPECT_EQ(0xFF7F7F7Fu, kq_ColourRamp_Evaluate(two, 25.0f));
  EXPECT_EQ(0xFF000000u, kq_ColourRamp_Evaluate(two, 0.0f));
  // The last key is reached at 50 percent and holds from there on, since there is no further key
  // to blend with.
  EXPECT_EQ(0xFFFFFFFFu, kq_ColourRamp_Evaluate(two, 50.0f));
  // At and past the end, and before the start, the index stays on a key.
  EXPECT_EQ(0xFFFFFFFFu, kq_ColourRamp_Evaluate(two, 100.0f));
  EXPECT_EQ(0xFFFFFFFFu, kq_ColourRamp_Evaluate(two, 250.0f));
  // Only the colour is compared; the mask leaves the alpha out of this check.
  EXPECT_EQ(0u, kq_ColourRamp_Evaluate(two, -40.0f) & 0x00FFFFFFu);

  const kqColourRamp* one = Ramp({0x80402010}, s1);
  EXPECT_EQ(0x80402010u, kq_ColourRamp_Evaluate(one, 0.0f));
  EXPECT_EQ(0x80402010u, kq_ColourRamp_Evaluate(one, 100.0f));

  const kqColourRamp* three =
      Ramp({0xFF0000FF, 0xFF00FF00, 0xFFFF0000}, s3);  // keys at 0, 33, 66 %
  EXPECT_EQ(0xFF00FF00u, kq_ColourRamp_Evaluate(three, 33.0f));
  // With keys 33 percent apart, 99 / 33 gives index 3, one past the last key, so the index has to
  // be held at 2.
  EXPECT_EQ(0xFFFF0000u, kq_ColourRamp_Evaluate(three, 99.0f));
}

TEST(ColourRamp, MoreKeysThanPercentsNeverDivideByZero) {
  // With 150 keys, 100 / 150 is 0 in whole numbers, so the distance between keys cannot be that
  // plain quotient. Only key 0 is white, which makes the two ends of the ramp easy to tell apart.
  std::vector<uint32_t> keys(150, 0xFF000000);
  keys[0] = 0xFFFFFFFF;
  std::vector<uint8_t> storage;
  const kqColourRamp* many = Ramp(keys, storage);
  EXPECT_EQ(0xFFFFFFFFu, kq_ColourRamp_Evaluate(many, 0.0f));
  EXPECT_EQ(0xFF000000u, kq_ColourRamp_Evaluate(many, 100.0f));
}

TEST(AlphaPalette, EntriesRepeatTheirIndex) {
  InitAlphaPalette();
  // In a palette of 256 entries, steps of 51 visit 0, 51, 102, 153, 204 and 255, so both ends are
  // covered.
  for (int i = 0; i < KQ_PALETTE_ENTRIES; i += 51) {
    EXPECT_EQ(i, kqgAlpha_palette[i].red);
    EXPECT_EQ(i, kqgAlpha_palette[i].flags);
  }
}

// The image library is opened after memory and closed before it. No display device is set up, so
// creating an image here has to fail.
class ImageLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_OpenImageMapLibrary();
  }
  void TearDown() override {
    kq_CloseImageMapLibrary();
    MemShutdown();
  }
};

TEST_F(ImageLibraryTest, CreationThatCannotMakeTheDirect3DObjectLeavesNothing) {
  kqMemStats before, after;
  MemGetStats(&before);
  const int32_t count = kqgImage_count;
  EXPECT_EQ(NULL, kq_CreateImgMap(16, 16, KQ_IMAGE_565, KQ_IMGMAP_CREATE_TEXTURE, "wall.img"));
  // The first call asks for a texture and this one for a plain surface, so both ways of creating
  // an image are seen to fail.
  EXPECT_EQ(NULL, kq_CreateImgMap(16, 16, KQ_IMAGE_565, 0, NULL));
  MemGetStats(&after);
  // Equal byte counts show that whatever was allocated before the failure, such as the image or
  // its name, has been given back.
  EXPECT_EQ(before.live_bytes, after.live_bytes);
  EXPECT_EQ(count, kqgImage_count);
  EXPECT_EQ(NULL, kqgImage_maps);
  // Releasing a null image must simply return.
  kq_ReleaseImgMap(NULL);
  // Both arguments are null, and the missing image is the one reported.
  EXPECT_EQ(KQ_ERROR_IMGMAP_VOID, FillImageWithRamp(NULL, NULL));
  // Palette images are refused before anything is locked.
  kq_IMGMAP clut = {};
  clut.format = KQ_IMAGE_CLUT4;
  EXPECT_EQ(KQ_ERROR_UNSUPPORTED_FUNCTION, FillImageWithRamp(&clut, NULL));
  EXPECT_EQ(0, clut.flags & KQ_IMGMAP_LOCKED);
}

TEST_F(ImageLibraryTest, TextureFacePoolComesAndGoes) {
  kqMemStats before, during, after;
  MemGetStats(&before);
  kq_TXFace_CreatePool();
  MemGetStats(&during);
  EXPECT_EQ(before.pools + 1, during.pools);
  // Creating the pool reserves at least 2 * 16 * 1024 = 32768 bytes at once, before a single face
  // is taken from it.
  EXPECT_GE(during.live_bytes, before.live_bytes + 2 * 16 * 1024);
  kq_TXFace_DestroyPool();
  MemGetStats(&after);
  EXPECT_EQ(before.pools, after.pools);
  EXPECT_EQ(before.live_bytes, after.live_bytes);
}

}  // namespace

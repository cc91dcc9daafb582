// Image maps: reference-counted pictures held in Direct3D 8 textures or
// system-memory surfaces, their formats, pixel access, palettes, the asset
// name hash and colour ramps.
#pragma once

#include <stdint.h>

#include "kq_Formats.h"

struct IDirect3DTexture8;
struct IDirect3DSurface8;

enum {
  KQ_IMAGE_888 = 1,
  KQ_IMAGE_565 = 2,
  KQ_IMAGE_4444 = 3,
  KQ_IMAGE_8888 = 4,
  KQ_IMAGE_1555 = 5,
  KQ_IMAGE_332 = 6,
  KQ_IMAGE_BUMPMAP = 7,
  KQ_IMAGE_NORMALMAP = 8,
  KQ_IMAGE_CUBEMAP = 9,
  KQ_IMAGE_CLUT4 = 10,
  KQ_IMAGE_CLUT8 = 11,
  KQ_IMAGE_ALPHA = 12,
  // 13 has no pixels to lock; 14 is a render-target texture.
  KQ_IMAGE_NO_PIXELS = 13,
  KQ_IMAGE_RENDER_TARGET = 14
};

// Creation flags of kq_CreateImgMap.
enum : uint32_t {
  KQ_IMGMAP_CREATE_TEXTURE = 0x1,       // a texture; without it a system-memory surface
  KQ_IMGMAP_CREATE_SINGLE_LEVEL = 0x2,  // no mipmap chain
  KQ_IMGMAP_CREATE_UNCOMPRESSED = 0x4,
  KQ_IMGMAP_CREATE_32BIT = 0x8
};

// kq_IMGMAP flags and more_flags.
enum : uint8_t {
  KQ_IMGMAP_TEXTURE = 0x01,
  KQ_IMGMAP_LOCKED = 0x02,
  KQ_IMGMAP_ONE_BIT_ALPHA = 0x04,
  KQ_IMGMAP_ALPHA = 0x08,
  KQ_IMGMAP_UNCOMPRESSED = 0x40,
  KQ_IMGMAP_32BIT = 0x80,
  KQ_IMGMAP_MORE_SINGLE_LEVEL = 0x08
};

// Lock modes of kq_LockImgMap.
enum { KQ_IMGMAP_LOCK_READ = 1, KQ_IMGMAP_LOCK_WRITE = 2 };

struct kqPaletteEntry {
  uint8_t red, green, blue, flags;
};

enum { KQ_PALETTE_ENTRIES = 256 };

struct kq_IMGMAP {
  uint16_t width, height;
  int8_t format;  // KQ_IMAGE_*
  uint8_t mip_levels;
  uint8_t flags;
  uint8_t more_flags;
  uint32_t name_hash;  // 0xFFFFFFFF without a name
  char* name;          // without its file extension
  int32_t ref_count;   // kept on the family's root only
  uint16_t pitch;      // while locked
  uint8_t bytes_per_pixel;
  void* pixels;  // first byte of the locked rectangle, NULL when unlocked
  void* pixel_data;
  uint32_t pixel_data_size;
  uint32_t surface_format;  // D3DFORMAT
  IDirect3DTexture8* texture;
  IDirect3DSurface8* system_surface;
  kqPaletteEntry* palette;
  kq_IMGMAP* sub_image;
  kq_IMGMAP* parent;
  kq_IMGMAP *prev, *next;  // the head's prev is the tail
};

// Count n (at least 1) and n keys 0xAARRGGBB spread evenly over 0..100 %.
struct kqColourRamp {
  int32_t count;
  uint32_t keys[1];
};

// Image-map library state.
extern kq_IMGMAP* kqgImage_maps;
extern int32_t kqgImage_count;
extern kqPaletteEntry kqgAlpha_palette[KQ_PALETTE_ENTRIES];
// Bytes of every texture level created so far.
extern uint32_t kqgTexture_bytes;

// Open sets the library's open flag; close clears it and the live count
// (images still listed are not freed).
void kq_OpenImageMapLibrary(void);
void kq_CloseImageMapLibrary(void);
// New image with reference count 1 and its Direct3D object; NULL when the
// texture or surface cannot be made. name may be NULL.
kq_IMGMAP* kq_CreateImgMap(uint16_t width, uint16_t height, int32_t format, uint32_t create_flags,
                           const char* name);
// Releases one reference of the image's family; the family goes at 0. NULL ok.
void kq_ReleaseImgMap(kq_IMGMAP* image);
// "KQ_IMAGE_888" ... "KQ_IMAGE_ALPHA", "KQ_IMAGE_INVALID" for other values.
const char* kq_GetImageFormatName(int32_t format);
// Locks the pixels (mode 1 read, 2 write): 0, 30, 24, 13 or 12.
int kq_LockImgMap(kq_IMGMAP* image, int32_t mode);
// 0, 24 (NULL) or 12 (not locked).
int kq_UnlockImgMap(kq_IMGMAP* image);
// Writes one pixel of a locked image in its surface format; 0 or 69. x and y
// must lie inside the image.
int kq_PutImgMapPixel(kq_IMGMAP* image, int x, int y, uint8_t alpha, uint8_t red, uint8_t green,
                      uint8_t blue);
// Case-insensitive 32-bit hash of an asset name.
uint32_t kq_NameHash(const char* text);
// Colour of the ramp at a percentage, 0xAARRGGBB.
uint32_t kq_ColourRamp_Evaluate(const kqColourRamp* ramp, float percent);
// Square texture of the format, filled row by row from the ramp; NULL on failure.
kq_IMGMAP* kq_CreateRampImage(int32_t format, uint16_t size, const char* name,
                              const kqColourRamp* ramp);
// 0, 24, 69 or the lock's code.
int FillImageWithRamp(kq_IMGMAP* image, const kqColourRamp* ramp);

// Format tables (plain data, Direct3D format numbers).
uint32_t PDImageFormatToD3DFormat(const kq_IMGMAP* image);
uint32_t ImageFormatToSurfaceFormat(int32_t format);
// Bytes of a texture of that size, level count and format, all levels.
uint32_t GetTextureBytes(uint32_t width, uint32_t height, uint32_t levels, uint32_t d3d_format);
// The first candidate for wanted that accept() takes, then the common
// fallback; 0 when none is taken. alpha_palette: the device can use P8 alpha.
uint32_t PickTextureFormatFrom(uint32_t wanted, int uncompressed, int alpha_palette,
                               int (*accept)(uint32_t d3d_format, void* context), void* context);
// PickTextureFormatFrom with the device's answers.
uint32_t PickSupportedTextureFormat(uint32_t wanted, int uncompressed);

// 256 grey entries {i, i, i, 255} in a new heap block, NULL without memory.
kqPaletteEntry* MakeGreyPalette(void);
// Fills the shared alpha palette with {i, i, i, i}.
void InitAlphaPalette(void);

// The option word the launcher's engine host sets.
enum : uint32_t { KQ_IMAGE_OPTION_HOST = 1 };
// Keeps the option word; no operation reads it.
void kq_Image_SetOption(uint32_t option);
void kq_Image_ClearGlobals(void);
// The "TXFace pool" and its two 16 KB buffers, made at start-up.
void kq_TXFace_CreatePool(void);
void kq_TXFace_DestroyPool(void);

// Platform side (Direct3D 8 in the Windows build).
// 1 when the device takes the format for the resource type (3 = texture).
int IsDX8TextureFormatSupported(uint32_t d3d_format, uint32_t resource_type);
// Creates the texture or surface of a new image: 0 or KQ_ERROR_CREATE_TEXTURE.
int PDCreateImgMapTexture(kq_IMGMAP* image);
// Releases texture, surface and own palette.
void PDFreeImgMapTexture(kq_IMGMAP* image);
// Locks level 0 of the texture (texture images) or the system surface and
// fills pitch, bytes per pixel, pixels and surface format: 0 or 12.
int PDLockImgMapPixels(kq_IMGMAP* image);
void PDUnlockImgMapPixels(kq_IMGMAP* image);
// Non-zero when the device's texture caps include the alpha palette.
int PDDeviceHasAlphaPalette(void);

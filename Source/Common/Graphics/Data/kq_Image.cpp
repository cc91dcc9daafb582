// Image-map library: the list, names, reference counts, creation and release,
// pixel access through the platform's lock, the format tables, palettes, the
// asset name hash and colour ramps.
#include "kq_Image.h"

#include <stddef.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_FileIO.h"
#include "kq_Memory.h"

// Creates, lists, locks, fills and frees pictures whose pixels live in Direct3D objects made by
// the platform functions. kq_CreateImgMap puts a new image on the list headed by kqgImage_maps and
// turns the creation flags into image flags before the platform builds the object; a release frees
// the family once its root's count runs out. Pixel writes belong between kq_LockImgMap and
// kq_UnlockImgMap, because the lock supplies the pointer, pitch and surface format that
// kq_PutImgMapPixel relies on. The format functions are lookups, and the picker asks the device
// through a callback.
kq_IMGMAP* kqgImage_maps;
int32_t kqgImage_count;
kqPaletteEntry kqgAlpha_palette[KQ_PALETTE_ENTRIES];
uint32_t kqgTexture_bytes;

static int s_library_open;
// Engine setting: textures of formats 10 and 11 as P8. Off; nothing turns it on.
static int s_palette_switch;
static uint32_t s_image_option;
static uint32_t s_image_globals[18];

// 0 stands for no pool; kq_TXFace_DestroyPool tests for it.
static int s_txface_pool;
static void* s_txface_buffers[2];

enum {
  TXFACE_ELEMENT_SIZE = 24,
  TXFACE_PER_BLOCK = 32,
  TXFACE_FIRST_BLOCKS = 16,
  TXFACE_BUFFER_BYTES = 16 * 1024
};

// The action replay's diagnostics image, in the frame buffer's format.
static kq_IMGMAP* MakeFrameBufferImage(uint16_t width, uint16_t height, const char* name) {
  // Creation flags of 0 ask for a system-memory surface instead of a texture, so kq_LockImgMap
  // accepts a read lock on this image as well as a write lock.
  return kq_CreateImgMap(width, height, (int32_t)kqgDisplay_state.fb_image_format, 0, name);
}

// The image maker of the action replay is filled here, once the image maps
// exist; it stays filled for the rest of the run.
void kq_OpenImageMapLibrary(void) {
  s_library_open = 1;
  kq_AR_SetImageMaker(MakeFrameBufferImage);
}

void kq_CloseImageMapLibrary(void) {
  s_library_open = 0;
  kqgImage_count = 0;
}

// Stores the name without its file extension and the hash of what is stored.
static void ImgMap_SetName(kq_IMGMAP* image, const char* name) {
  image->name = NULL;
  // Set before the early returns, so a NULL name and a failed allocation leave the same state: no
  // name and this hash.
  image->name_hash = 0xFFFFFFFFu;
  if (name == NULL) return;
  const size_t length = strlen(name);
  const size_t extension = strlen(GetFileExtension(name));
  // The lengths are unsigned, so subtracting a longer extension would wrap to a huge size; in that
  // case the whole name is kept.
  const size_t kept = extension <= length ? length - extension : length;
  char* const copy = (char*)MemAlloc((uint32_t)kept + 1, 0);
  if (copy == NULL) return;
  memcpy(copy, name, kept);
  copy[kept] = '\0';
  image->name = copy;
  // The hash covers the shortened copy, so a value compared with name_hash must also be computed
  // from a name without its extension.
  image->name_hash = kq_NameHash(copy);
}

// Appends at the tail; the head's previous link is the tail.
static void ImgMap_Link(kq_IMGMAP* image) {
  // A single image is its own tail, so its prev points to itself. Only the prev links wrap round;
  // next ends in NULL, which is where a forward walk stops.
  if (kqgImage_maps == NULL) {
    kqgImage_maps = image;
    image->prev = image;
    image->next = NULL;
    return;
  }
  // The head's prev gives the tail directly, so appending needs no walk. The head's prev must move
  // to the new image last, or the next append would start from the wrong tail.
  kq_IMGMAP* const tail = kqgImage_maps->prev;
  tail->next = image;
  image->prev = tail;
  image->next = NULL;
  kqgImage_maps->prev = image;
}

// Takes an image off the list and keeps the rule that the head's prev is the tail, whichever end
// is removed.
static void ImgMap_Unlink(kq_IMGMAP* image) {
  if (image->prev == NULL) return;  // never listed
  if (image == kqgImage_maps) {
    // The new head inherits the tail link. With A and B listed, A's prev is B; removing A makes B
    // the head with prev set to B itself, the correct form for a list of one.
    kqgImage_maps = image->next;
    if (kqgImage_maps != NULL) kqgImage_maps->prev = image->prev;
  } else {
    // An image that is not the head has a real predecessor. If it was the tail, it has no next,
    // and the head's prev moves back to that predecessor instead.
    image->prev->next = image->next;
    if (image->next != NULL)
      image->next->prev = image->prev;
    else
      kqgImage_maps->prev = image->prev;
  }
  image->prev = NULL;
  image->next = NULL;
}

static kq_IMGMAP* ImgMap_Alloc(const char* name) {
  // Zeroed memory matters here: parent NULL makes the image the root of its own family, sub_image
  // NULL ends the recursion in ImgMap_Free, and the flags start out unlocked.
  kq_IMGMAP* const image = (kq_IMGMAP*)MemAlloc(sizeof(kq_IMGMAP), KQ_MEM_ZERO);
  if (image == NULL) return NULL;
  kqgImage_count++;
  ImgMap_SetName(image, name);
  ImgMap_Link(image);
  image->ref_count = 1;
  return image;
}

// Frees an image whatever its count; kq_ReleaseImgMap decides when. Sub-images go first, by
// recursion, because the pointer to them is lost with this block. The platform objects are
// released while the fields that hold them still exist, and the unlink must come before the final
// MemFree because it reads prev and next.
static void ImgMap_Free(kq_IMGMAP* image) {
  if (image->sub_image != NULL) ImgMap_Free(image->sub_image);
  PDFreeImgMapTexture(image);
  MemFree(image->name);
  image->name = NULL;
  MemFree(image->pixel_data);
  image->pixel_data = NULL;
  image->pixel_data_size = 0;
  ImgMap_Unlink(image);
  // Balances the increment in ImgMap_Alloc, once for each image in the family.
  kqgImage_count--;
  MemFree(image);
}

kq_IMGMAP* kq_CreateImgMap(uint16_t width, uint16_t height, int32_t format, uint32_t create_flags,
                           const char* name) {
  // A render target replaces the caller's flags completely, so a request for uncompressed or
  // 32-bit storage is dropped for this format.
  if (format == KQ_IMAGE_RENDER_TARGET)
    create_flags = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_SINGLE_LEVEL;
  kq_IMGMAP* const image = ImgMap_Alloc(name);
  if (image == NULL) return NULL;
  if (create_flags & KQ_IMGMAP_CREATE_SINGLE_LEVEL)
    image->more_flags |= KQ_IMGMAP_MORE_SINGLE_LEVEL;
  if (create_flags & KQ_IMGMAP_CREATE_UNCOMPRESSED) image->flags |= KQ_IMGMAP_UNCOMPRESSED;
  if (create_flags & KQ_IMGMAP_CREATE_32BIT) image->flags |= KQ_IMGMAP_32BIT;
  image->width = width;
  image->height = height;
  // All fields and flags must be set before PDCreateImgMapTexture, which receives nothing but the
  // image.
  image->format = (int8_t)format;
  if (format == KQ_IMAGE_1555) image->flags |= KQ_IMGMAP_ONE_BIT_ALPHA;
  if (format == KQ_IMAGE_4444 || format == KQ_IMAGE_8888 || format == KQ_IMAGE_ALPHA)
    image->flags |= KQ_IMGMAP_ALPHA;
  if (create_flags & KQ_IMGMAP_CREATE_TEXTURE) image->flags |= KQ_IMGMAP_TEXTURE;
  // The new image holds one reference and has no parent, so this release brings its count to 0 and
  // takes it off the list, frees its name and lowers the live count.
  if (PDCreateImgMapTexture(image) != 0) {
    kq_ReleaseImgMap(image);
    return NULL;
  }
  return image;
}

void kq_ReleaseImgMap(kq_IMGMAP* image) {
  if (image == NULL) return;
  // Sub-images carry no count of their own: releasing any member walks up to the root and lowers
  // the count there, so the family lives and dies as a whole.
  kq_IMGMAP* root = image;
  while (root->parent != NULL) root = root->parent;
  if (--root->ref_count <= 0) ImgMap_Free(root);
}

const char* kq_GetImageFormatName(int32_t format) {
  static const char* const names[] = {"KQ_IMAGE_888",     "KQ_IMAGE_565",       "KQ_IMAGE_4444",
                                      "KQ_IMAGE_8888",    "KQ_IMAGE_1555",      "KQ_IMAGE_332",
                                      "KQ_IMAGE_BUMPMAP", "KQ_IMAGE_NORMALMAP", "KQ_IMAGE_CUBEMAP",
                                      "KQ_IMAGE_CLUT4",   "KQ_IMAGE_CLUT8",     "KQ_IMAGE_ALPHA"};
  if (format < KQ_IMAGE_888 || format > KQ_IMAGE_ALPHA) return "KQ_IMAGE_INVALID";
  // The names follow the enum order and the first format is 1, so format 4 reads names[3],
  // KQ_IMAGE_8888. A format added within this range needs its name at the same place.
  return names[format - KQ_IMAGE_888];
}

int kq_LockImgMap(kq_IMGMAP* image, int32_t mode) {
  // The checks run in a fixed order, so a mode of 0 is reported even for a NULL image. Locks do
  // not nest: a second lock fails until the first is undone.
  if (mode == 0) return KQ_ERROR_INVALID_PARAMETER;
  if (image == NULL) return KQ_ERROR_IMGMAP_VOID;
  if (image->flags & KQ_IMGMAP_LOCKED) return KQ_ERROR_IMGMAP_LOCKED;
  // Reading a texture would need a system-memory copy, which textures lack.
  if ((image->flags & KQ_IMGMAP_TEXTURE) && mode != KQ_IMGMAP_LOCK_WRITE)
    return KQ_ERROR_INVALID_PARAMETER;
  if (image->format == KQ_IMAGE_NO_PIXELS) return KQ_ERROR_INVALID_PARAMETER;
  const int result = PDLockImgMapPixels(image);
  if (result != 0) return result;
  // Set only after the platform lock succeeds, so a failed lock needs no unlock and can be tried
  // again.
  image->flags |= KQ_IMGMAP_LOCKED;
  return 0;
}

int kq_UnlockImgMap(kq_IMGMAP* image) {
  if (image == NULL) return KQ_ERROR_IMGMAP_VOID;
  if (!(image->flags & KQ_IMGMAP_LOCKED)) return KQ_ERROR_IMGMAP_NO_PIXELS;
  // The pointer and pitch are valid only during the lock; clearing them keeps a stale address from
  // outliving it.
  image->pixels = NULL;
  image->pitch = 0;
  image->bytes_per_pixel = 0;
  image->flags &= (uint8_t)~KQ_IMGMAP_LOCKED;
  PDUnlockImgMapPixels(image);
  return 0;
}

// Stores the low byte first, the order Direct3D surfaces use, and needs no 16-bit alignment of the
// address.
static void Put16(uint8_t* pixel, uint32_t value) {
  pixel[0] = (uint8_t)value;
  pixel[1] = (uint8_t)(value >> 8);
}

int kq_PutImgMapPixel(kq_IMGMAP* image, int x, int y, uint8_t alpha, uint8_t red, uint8_t green,
                      uint8_t blue) {
  // The image must be locked, as pixels, pitch and pixel size come from the lock. Pitch is the
  // byte distance between rows and can exceed width times pixel size, so rows must not be stepped
  // by width.
  uint8_t* const pixel = (uint8_t*)image->pixels + image->pitch * y + image->bytes_per_pixel * x;
  switch (image->surface_format) {
    case KQ_D3DFMT_R8G8B8:
    case KQ_D3DFMT_X8R8G8B8:
      // Direct3D names channels from the highest bits down, so in memory blue comes first. The
      // unused fourth byte of X8R8G8B8 is left as it was.
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      return 0;
    case KQ_D3DFMT_A8R8G8B8:
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = alpha;
      return 0;
    case KQ_D3DFMT_R5G6B5:
      // Keeps the top 5, 6 and 5 bits. Red 255, green 128, blue 64 gives 0xF800 | 0x0400 | 0x0008
      // = 0xFC08.
      Put16(pixel, ((red & 0xF8u) << 8) | ((green & 0xFCu) << 3) | (blue >> 3));
      return 0;
    case KQ_D3DFMT_X1R5G5B5:
    case KQ_D3DFMT_A1R5G5B5:
      // Alpha shrinks to its top bit, so 128 and above sets bit 15 and 127 and below clears it.
      Put16(pixel,
            ((alpha & 0x80u) << 8) | ((red & 0xF8u) << 7) | ((green & 0xF8u) << 2) | (blue >> 3));
      return 0;
    case KQ_D3DFMT_A4R4G4B4:
      // Keeps the top four bits of each channel: alpha 255, red 128, green 64, blue 32 gives
      // 0xF842.
      Put16(pixel, ((alpha & 0xF0u) << 8) | ((red & 0xF0u) << 4) | (green & 0xF0u) | (blue >> 4));
      return 0;
    case KQ_D3DFMT_A8: pixel[0] = alpha; return 0;
    case KQ_D3DFMT_P8:
      // A palette index can stand for a colour only in an alpha image, where the index is the
      // alpha itself, matching kqgAlpha_palette, whose entry i holds i.
      if (image->format != KQ_IMAGE_ALPHA) return KQ_ERROR_UNSUPPORTED_FUNCTION;
      pixel[0] = alpha;
      return 0;
    default: return KQ_ERROR_UNSUPPORTED_FUNCTION;
  }
}

// Each group of four bytes (case folded with 0xDF, the last group padded with
// zeros) is XORed into the sum as a little-endian word; the sum then turns
// left by one bit.
uint32_t kq_NameHash(const char* text) {
  uint32_t sum = 0;
  const uint8_t* p = (const uint8_t*)text;
  while (*p != 0) {
    uint32_t word = 0;
    // The mask clears bit 5 of every byte, not just letters, so '0' (0x30) enters as 0x10. For
    // "ab" the word is 0x4241 and the sum after the turn is 0x8482. An empty string hashes to 0.
    for (int i = 0; i < 4 && *p != 0; i++, p++) word |= (uint32_t)(*p & 0xDFu) << (8 * i);
    sum ^= word;
    sum = (sum << 1) | (sum >> 31);
  }
  return sum;
}

static float Clamp01(float value) {
  // Written as a negated test so that NaN also gives 0.
  if (!(value >= 0.0f)) return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

static uint32_t Channel(uint32_t key, int shift) { return (key >> shift) & 0xFFu; }

// Key i stands at i x (100 / n) percent; a colour between two keys is their
// linear blend. The key index is kept inside the ramp and the step is never
// zero, whatever the percentage and the count.
uint32_t kq_ColourRamp_Evaluate(const kqColourRamp* ramp, float percent) {
  const int32_t n = ramp->count;
  if (n < 1) return 0;
  // With 2 keys and 25 percent, position is 0.5, so i is 0, j is 1, step is 50 and t is 0.5. Keys
  // 0xFF000000 and 0xFFFFFFFF then blend to 0xFF7F7F7F, as 127.5 is cut to 127.
  float position = (float)n * percent * 0.01f;
  if (!(position >= 0.0f)) position = 0.0f;
  if (position > (float)(n - 1)) position = (float)(n - 1);
  const int32_t i = (int32_t)position;
  // Past the last key both indices name it, and since s and t add up to 1 its colour stays
  // constant. With 4 keys this holds from 75 percent upward.
  const int32_t j = i + 1 < n ? i + 1 : n - 1;
  int32_t step = 100 / n;
  if (step < 1) step = 1;
  const float t = (percent - (float)(i * step)) / (float)step;
  const float s = 1.0f - t;
  uint32_t colour = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const float value = (float)Channel(ramp->keys[i], shift) / 255.0f * s +
                        (float)Channel(ramp->keys[j], shift) / 255.0f * t;
    // t can leave 0..1, so the clamp is needed before the cast: a negative percentage makes t
    // negative, and 3 keys give a whole-number step of 33, so 33.3 percent still uses key 0 with t
    // just above 1.
    colour |= (uint32_t)(Clamp01(value) * 255.0f) << shift;
  }
  return colour;
}

int FillImageWithRamp(kq_IMGMAP* image, const kqColourRamp* ramp) {
  if (image == NULL) return KQ_ERROR_IMGMAP_VOID;
  if (image->format == KQ_IMAGE_CLUT4 || image->format == KQ_IMAGE_CLUT8)
    return KQ_ERROR_UNSUPPORTED_FUNCTION;
  const int locked = kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE);
  if (locked != 0) return locked;
  for (int y = 0; y < image->height; y++) {
    // Row 0 takes the colour at 0 percent and the last row stops short of 100: with 256 rows it is
    // 255 / 256, about 99.6 percent. An image of height 0 never reaches the division.
    const uint32_t colour = kq_ColourRamp_Evaluate(ramp, (float)y / (float)image->height * 100.0f);
    for (int x = 0; x < image->width; x++)
      kq_PutImgMapPixel(image, x, y, (uint8_t)(colour >> 24), (uint8_t)(colour >> 16),
                        (uint8_t)(colour >> 8), (uint8_t)colour);
  }
  kq_UnlockImgMap(image);
  return 0;
}

kq_IMGMAP* kq_CreateRampImage(int32_t format, uint16_t size, const char* name,
                              const kqColourRamp* ramp) {
  // Uncompressed is requested because kq_PutImgMapPixel writes single pixels and has no case for
  // the block-compressed DXT formats.
  kq_IMGMAP* const image = kq_CreateImgMap(
      size, size, format, KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED, name);
  if (image == NULL) return NULL;
  FillImageWithRamp(image, ramp);
  return image;
}

uint32_t PDImageFormatToD3DFormat(const kq_IMGMAP* image) {
  const uint8_t flags = image->flags;
  const bool one_bit_alpha = (flags & KQ_IMGMAP_ONE_BIT_ALPHA) != 0;
  const bool wide = (flags & KQ_IMGMAP_32BIT) != 0;
  // Compression is the default, and the 32-bit flag has no effect on this branch. DXT1 can hold at
  // most one bit of alpha, so 4444 and 8888 images use DXT5 unless marked as one-bit alpha.
  if (!(flags & KQ_IMGMAP_UNCOMPRESSED)) {
    switch (image->format) {
      case KQ_IMAGE_888:
      case KQ_IMAGE_565:
      case KQ_IMAGE_1555:
      case KQ_IMAGE_332:
      case KQ_IMAGE_CLUT4:
      case KQ_IMAGE_CLUT8: return KQ_D3DFMT_DXT1;
      case KQ_IMAGE_4444:
      case KQ_IMAGE_8888: return one_bit_alpha ? KQ_D3DFMT_DXT1 : KQ_D3DFMT_DXT5;
      case KQ_IMAGE_ALPHA: return KQ_D3DFMT_A8;
      default: return KQ_D3DFMT_UNKNOWN;
    }
  }
  switch (image->format) {
    case KQ_IMAGE_888: return wide ? KQ_D3DFMT_X8R8G8B8 : KQ_D3DFMT_R5G6B5;
    case KQ_IMAGE_565:
    case KQ_IMAGE_332: return KQ_D3DFMT_R5G6B5;
    case KQ_IMAGE_4444: return KQ_D3DFMT_A4R4G4B4;
    case KQ_IMAGE_8888: return wide ? KQ_D3DFMT_A8R8G8B8 : KQ_D3DFMT_A4R4G4B4;
    case KQ_IMAGE_1555: return KQ_D3DFMT_A1R5G5B5;
    case KQ_IMAGE_CLUT4:
    case KQ_IMAGE_CLUT8:
      // For paletted images the switch overrides both the 32-bit and the one-bit alpha flag.
      if (s_palette_switch) return KQ_D3DFMT_P8;
      if (wide) return one_bit_alpha ? KQ_D3DFMT_A8R8G8B8 : KQ_D3DFMT_X8R8G8B8;
      return one_bit_alpha ? KQ_D3DFMT_A1R5G5B5 : KQ_D3DFMT_R5G6B5;
    case KQ_IMAGE_ALPHA: return KQ_D3DFMT_A8;
    case KQ_IMAGE_RENDER_TARGET: return KQ_D3DFMT_X8R8G8B8;
    default: return KQ_D3DFMT_UNKNOWN;
  }
}

// Maps the picture format to its own pixel layout, ignoring flags, so paletted formats stay P8
// here and nothing is compressed.
uint32_t ImageFormatToSurfaceFormat(int32_t format) {
  switch (format) {
    case KQ_IMAGE_888: return KQ_D3DFMT_R8G8B8;
    case KQ_IMAGE_565: return KQ_D3DFMT_R5G6B5;
    case KQ_IMAGE_4444: return KQ_D3DFMT_A4R4G4B4;
    case KQ_IMAGE_8888: return KQ_D3DFMT_A8R8G8B8;
    case KQ_IMAGE_1555: return KQ_D3DFMT_A1R5G5B5;
    case KQ_IMAGE_332: return KQ_D3DFMT_R3G3B2;
    case KQ_IMAGE_CLUT4:
    case KQ_IMAGE_CLUT8: return KQ_D3DFMT_P8;
    case KQ_IMAGE_ALPHA: return KQ_D3DFMT_A8;
    default: return KQ_D3DFMT_UNKNOWN;
  }
}

uint32_t GetTextureBytes(uint32_t width, uint32_t height, uint32_t levels, uint32_t d3d_format) {
  const uint32_t bytes_per_pixel = BytesPerPixelOfFormat(d3d_format);
  uint32_t total = 0;
  for (uint32_t level = 0; level < levels; level++) {
    // Each side halves per level but never falls below 1. A 4 x 2 texture with 3 levels at 2 bytes
    // per pixel takes 16 + 4 + 2 = 22 bytes. Levels requested after 1 x 1 add nothing.
    const uint32_t w = width >> level ? width >> level : 1;
    const uint32_t h = height >> level ? height >> level : 1;
    total += w * h * bytes_per_pixel;
    if (w == 1 && h == 1) break;
  }
  return total;
}

namespace {

// The candidates tried in order for one wanted texture format. A row may name
// another second candidate for an uncompressed choice, and may try its third
// only when the device has the alpha palette.
struct TextureFormatRow {
  uint32_t wanted;
  uint32_t candidates[3];        // 0: no candidate
  uint32_t uncompressed_second;  // 0: the second candidate either way
  int third_needs_alpha_palette;
};

}  // namespace

// Formats not listed have no candidates of their own: only the fallback.
static const TextureFormatRow kTextureFormatRows[] = {
    {KQ_D3DFMT_R8G8B8, {KQ_D3DFMT_R8G8B8, KQ_D3DFMT_X8R8G8B8, 0}, 0, 0},
    {KQ_D3DFMT_A8R8G8B8, {KQ_D3DFMT_A8R8G8B8, KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A1R5G5B5}, 0, 0},
    {KQ_D3DFMT_X8R8G8B8, {KQ_D3DFMT_X8R8G8B8, KQ_D3DFMT_R8G8B8, 0}, 0, 0},
    {KQ_D3DFMT_A1R5G5B5, {KQ_D3DFMT_A1R5G5B5, KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A8R8G8B8}, 0, 0},
    {KQ_D3DFMT_A4R4G4B4, {KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A8R8G8B8, 0}, 0, 0},
    {KQ_D3DFMT_A8, {KQ_D3DFMT_A8, KQ_D3DFMT_DXT5, KQ_D3DFMT_P8}, KQ_D3DFMT_A8R8G8B8, 1},
    {KQ_D3DFMT_A8R3G3B2, {KQ_D3DFMT_A8R3G3B2, KQ_D3DFMT_A4R4G4B4, KQ_D3DFMT_A8R8G8B8}, 0, 0},
    {KQ_D3DFMT_X4R4G4B4, {KQ_D3DFMT_X4R4G4B4, KQ_D3DFMT_A4R4G4B4, 0}, 0, 0},
    {KQ_D3DFMT_A2B10G10R10, {KQ_D3DFMT_A2B10G10R10, KQ_D3DFMT_A8R8G8B8, KQ_D3DFMT_A4R4G4B4}, 0, 0},
    {KQ_D3DFMT_L8, {KQ_D3DFMT_L8, KQ_D3DFMT_P8, 0}, 0, 0},
    {KQ_D3DFMT_P8, {KQ_D3DFMT_P8, 0, 0}, 0, 0},
    {KQ_D3DFMT_R5G6B5, {KQ_D3DFMT_R5G6B5, 0, 0}, 0, 0},
    {KQ_D3DFMT_X1R5G5B5, {KQ_D3DFMT_X1R5G5B5, 0, 0}, 0, 0},
    {KQ_D3DFMT_R3G3B2, {KQ_D3DFMT_R3G3B2, 0, 0}, 0, 0},
    {KQ_D3DFMT_G16R16, {KQ_D3DFMT_G16R16, 0, 0}, 0, 0},
    {KQ_D3DFMT_A8P8, {KQ_D3DFMT_A8P8, 0, 0}, 0, 0},
    {KQ_D3DFMT_A8L8, {KQ_D3DFMT_A8L8, 0, 0}, 0, 0},
    {KQ_D3DFMT_A4L4, {KQ_D3DFMT_A4L4, 0, 0}, 0, 0},
    {KQ_D3DFMT_V8U8, {KQ_D3DFMT_V8U8, 0, 0}, 0, 0},
    {KQ_D3DFMT_L6V5U5, {KQ_D3DFMT_L6V5U5, 0, 0}, 0, 0},
    {KQ_D3DFMT_X8L8V8U8, {KQ_D3DFMT_X8L8V8U8, 0, 0}, 0, 0},
    {KQ_D3DFMT_Q8W8V8U8, {KQ_D3DFMT_Q8W8V8U8, 0, 0}, 0, 0},
    {KQ_D3DFMT_V16U16, {KQ_D3DFMT_V16U16, 0, 0}, 0, 0},
    {KQ_D3DFMT_W11V11U10, {KQ_D3DFMT_W11V11U10, 0, 0}, 0, 0},
    {KQ_D3DFMT_A2W10V10U10, {KQ_D3DFMT_A2W10V10U10, 0, 0}, 0, 0},
    {KQ_D3DFMT_DXT1, {KQ_D3DFMT_DXT1, 0, 0}, 0, 0},
    {KQ_D3DFMT_DXT2, {KQ_D3DFMT_DXT2, 0, 0}, 0, 0},
    {KQ_D3DFMT_DXT3, {KQ_D3DFMT_DXT3, 0, 0}, 0, 0},
    {KQ_D3DFMT_DXT4, {KQ_D3DFMT_DXT4, 0, 0}, 0, 0},
    {KQ_D3DFMT_DXT5, {KQ_D3DFMT_DXT5, 0, 0}, 0, 0},
    {KQ_D3DFMT_YUY2, {KQ_D3DFMT_YUY2, 0, 0}, 0, 0},
    {KQ_D3DFMT_UYVY, {KQ_D3DFMT_UYVY, 0, 0}, 0, 0},
};

// Tried after a row's candidates, in order.
static const uint32_t kTextureFallback[] = {KQ_D3DFMT_R5G6B5, KQ_D3DFMT_X1R5G5B5, KQ_D3DFMT_R8G8B8,
                                            KQ_D3DFMT_X8R8G8B8, KQ_D3DFMT_A8R8G8B8};

// For A8 with compression allowed the order is A8, DXT5, then P8 if the alpha palette exists;
// uncompressed replaces DXT5 with A8R8G8B8. The context goes to accept unchanged.
uint32_t PickTextureFormatFrom(uint32_t wanted, int uncompressed, int alpha_palette,
                               int (*accept)(uint32_t d3d_format, void* context), void* context) {
  for (const TextureFormatRow& row : kTextureFormatRows) {
    if (row.wanted != wanted) continue;
    for (int i = 0; i < 3; i++) {
      uint32_t candidate = row.candidates[i];
      if (i == 1 && uncompressed && row.uncompressed_second != 0)
        candidate = row.uncompressed_second;
      if (i == 2 && row.third_needs_alpha_palette && !alpha_palette) candidate = 0;
      // A zero candidate is skipped rather than ending the row, so a later one can still be tried.
      if (candidate != 0 && accept(candidate, context)) return candidate;
    }
    // Each wanted format has one row, so the search ends here and goes on to the fallback, which
    // may offer accept a format it has already refused.
    break;
  }
  for (uint32_t candidate : kTextureFallback) {
    if (accept(candidate, context)) return candidate;
  }
  return 0;
}

static int AcceptedByDevice(uint32_t d3d_format, void*) {
  enum { RESOURCE_TEXTURE = 3 };
  return IsDX8TextureFormatSupported(d3d_format, RESOURCE_TEXTURE);
}

uint32_t PickSupportedTextureFormat(uint32_t wanted, int uncompressed) {
  return PickTextureFormatFrom(wanted, uncompressed, PDDeviceHasAlphaPalette(), AcceptedByDevice,
                               NULL);
}

kqPaletteEntry* MakeGreyPalette(void) {
  // The block belongs to the caller, who must free it.
  kqPaletteEntry* const palette =
      (kqPaletteEntry*)MemAlloc(sizeof(kqPaletteEntry) * KQ_PALETTE_ENTRIES, 0);
  if (palette == NULL) return NULL;
  for (int i = 0; i < KQ_PALETTE_ENTRIES; i++)
    palette[i] = kqPaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 255};
  return palette;
}

void InitAlphaPalette(void) {
  // Direct3D 8 reads the flags byte of a palette entry as alpha, so entry i has opacity i. Until
  // this runs the static table is all zero.
  for (int i = 0; i < KQ_PALETTE_ENTRIES; i++)
    kqgAlpha_palette[i] = kqPaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, (uint8_t)i};
}

void kq_Image_SetOption(uint32_t option) { s_image_option = option; }

void kq_Image_ClearGlobals(void) { memset(s_image_globals, 0, sizeof s_image_globals); }

void kq_TXFace_CreatePool(void) {
  // Each call needs a matching kq_TXFace_DestroyPool before the next one, as a second call would
  // overwrite the only handle and buffer pointers.
  s_txface_pool =
      MemCreatePool(TXFACE_ELEMENT_SIZE, TXFACE_PER_BLOCK, TXFACE_FIRST_BLOCKS, "TXFace pool", 0);
  for (void*& buffer : s_txface_buffers) buffer = MemAlloc(TXFACE_BUFFER_BYTES, KQ_MEM_ZERO);
}

void kq_TXFace_DestroyPool(void) {
  if (s_txface_pool != 0) MemDestroyPool(s_txface_pool);
  // The handle and pointers are reset so that a repeated destroy does not touch the old pool or
  // buffers, and create can run again.
  s_txface_pool = 0;
  for (void*& buffer : s_txface_buffers) {
    MemFree(buffer);
    buffer = NULL;
  }
}

// The Direct3D 8 side of image maps: textures and system-memory surfaces on
// the display's device, format checks and pixel locks.
#include <windows.h>
#include <d3d8.h>
#include <stddef.h>

#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"

// Creates, frees and locks the Direct3D objects behind an image map. The image's texture flag
// decides between a device texture and a system-memory surface, and creating, locking and
// unlocking all branch on it, so it must not change while the object exists. Creation settles the
// surface format first, then makes the object, and attaches a palette only after that worked.
// Locking refreshes the format and pixel size from the object itself before it publishes the pixel
// pointer and pitch in the image.
static const char* const kImageSource = ".\\Source\\Common\\Graphics\\Data\\kqDX8_Image";

// Asked of the display's adapter for the HAL device, with the display's
// back-buffer format as the adapter format.
int IsDX8TextureFormatSupported(uint32_t d3d_format, uint32_t resource_type) {
  if (Direct3D8 == NULL) return 0;
  const HRESULT result = Direct3D8->CheckDeviceFormat(
      kqgDisplay_state.adapter, D3DDEVTYPE_HAL, kqgPresent_parameters.BackBufferFormat, 0,
      (D3DRESOURCETYPE)resource_type, (D3DFORMAT)d3d_format);
  // Only a malformed query is logged; an unsupported format is an ordinary answer and just gives
  // 0.
  if (result == D3DERR_INVALIDCALL)
    kq_DebugPrintf("CheckDeviceFormat(%u): %s", d3d_format, DX8ErrorString(result));
  return SUCCEEDED(result) ? 1 : 0;
}

int PDDeviceHasAlphaPalette(void) {
  return (kqgDevice_caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0;
}

static int CreateTexture(kq_IMGMAP* image) {
  const bool render_target = image->format == KQ_IMAGE_RENDER_TARGET;
  const uint32_t wanted = PDImageFormatToD3DFormat(image);
  // The wanted format may be replaced by one the device supports, so later steps use
  // surface_format and not the format asked for.
  image->surface_format =
      PickSupportedTextureFormat(wanted, (image->flags & KQ_IMGMAP_UNCOMPRESSED) ? 1 : 0);
  // Zero levels asks Direct3D for the whole mip chain down to 1 x 1.
  const UINT levels = (image->more_flags & KQ_IMGMAP_MORE_SINGLE_LEVEL) ? 1 : 0;
  IDirect3DTexture8* texture = NULL;
  // Render targets have to live in the default pool. Other textures are managed, so the runtime
  // keeps a system copy and restores them after a reset.
  const HRESULT result = Direct3DDevice8->CreateTexture(
      image->width, image->height, levels, render_target ? D3DUSAGE_RENDERTARGET : 0,
      (D3DFORMAT)image->surface_format, render_target ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
      &texture);
  if (FAILED(result) || texture == NULL) return KQ_ERROR_CREATE_TEXTURE;
  image->texture = texture;
  // Read back because the request may have been 0: a full chain for 256 x 256 has 9 levels.
  image->mip_levels = (uint8_t)texture->GetLevelCount();
  kqgTexture_bytes +=
      GetTextureBytes(image->width, image->height, image->mip_levels, image->surface_format);
  return 0;
}

static int CreateSurface(kq_IMGMAP* image) {
  // Unlike a texture's, this format follows from the image format alone, without a search for a
  // supported one.
  image->surface_format = ImageFormatToSurfaceFormat(image->format);
  IDirect3DSurface8* surface = NULL;
  const HRESULT result = Direct3DDevice8->CreateImageSurface(
      image->width, image->height, (D3DFORMAT)image->surface_format, &surface);
  if (FAILED(result) || surface == NULL) return KQ_ERROR_CREATE_TEXTURE;
  image->system_surface = surface;
  return 0;
}

int PDCreateImgMapTexture(kq_IMGMAP* image) {
  if (Direct3DDevice8 == NULL) return KQ_ERROR_CREATE_TEXTURE;
  // Evict managed resources first, so that video memory is free for this one.
  Direct3DDevice8->ResourceManagerDiscardBytes(0);
  const int result =
      (image->flags & KQ_IMGMAP_TEXTURE) ? CreateTexture(image) : CreateSurface(image);
  if (result != 0) return result;
  // Colour-indexed images get a palette of their own, to be freed with the image. Alpha images
  // that ended up as P8 share the global alpha palette.
  if (image->format == KQ_IMAGE_CLUT4 || image->format == KQ_IMAGE_CLUT8)
    image->palette = MakeGreyPalette();
  else if (image->format == KQ_IMAGE_ALPHA && image->surface_format == KQ_D3DFMT_P8)
    image->palette = kqgAlpha_palette;
  return 0;
}

void PDFreeImgMapTexture(kq_IMGMAP* image) {
  // The cached binding is dropped before the texture is released, so that the cache does not go on
  // naming a dead object.
  ForgetTextureBinding(image);
  ReleaseDX8Object((IUnknown**)&image->texture, 1, "Image->HardWareTexture", kImageSource,
                   __LINE__);
  ReleaseDX8Object((IUnknown**)&image->system_surface, 1, "Image->SystemSurface", kImageSource,
                   __LINE__);
  // The shared alpha palette serves other images too and must outlive this one.
  if (image->palette != kqgAlpha_palette) MemFree(image->palette);
  image->palette = NULL;
}

// Format and bytes per pixel of a surface description; 1 byte when the
// description cannot be read.
static void Describe(kq_IMGMAP* image, HRESULT described, const D3DSURFACE_DESC& desc) {
  // The description comes by reference, so the callers can fill it in the same argument list: the
  // call that writes it has finished before this body reads it.
  if (SUCCEEDED(described)) {
    image->surface_format = (uint32_t)desc.Format;
    image->bytes_per_pixel = (uint8_t)BytesPerPixelOfFormat((uint32_t)desc.Format);
  } else {
    image->bytes_per_pixel = 1;
  }
}

int PDLockImgMapPixels(kq_IMGMAP* image) {
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT locked;
  HRESULT result;
  if (image->flags & KQ_IMGMAP_TEXTURE) {
    if (image->texture == NULL) return KQ_ERROR_IMGMAP_NO_PIXELS;
    Describe(image, image->texture->GetLevelDesc(0, &desc), desc);
    // Locks the top mip level only, for reading and writing; surfaces below are locked read-only.
    result = image->texture->LockRect(0, &locked, NULL, D3DLOCK_NOSYSLOCK);
  } else {
    IDirect3DSurface8* const surface = image->system_surface;
    if (surface == NULL) return KQ_ERROR_IMGMAP_NO_PIXELS;
    Describe(image, surface->GetDesc(&desc), desc);
    result = surface->LockRect(&locked, NULL, D3DLOCK_READONLY);
    if (FAILED(result)) {
      // A surface left locked by an earlier failure: unlock once and retry.
      surface->UnlockRect();
      result = surface->LockRect(&locked, NULL, D3DLOCK_READONLY);
      if (FAILED(result)) kq_DebugPrintf("kq_LockImgMap failed. [%s]", DX8ErrorString(result));
    }
  }
  // On failure pitch and pixels keep their earlier values, so callers must go by the result and
  // not by the pointer.
  if (FAILED(result)) return KQ_ERROR_IMGMAP_NO_PIXELS;
  image->pitch = (uint16_t)locked.Pitch;
  image->pixels = locked.pBits;
  return 0;
}

void PDUnlockImgMapPixels(kq_IMGMAP* image) {
  // Takes the same branch as the lock. The pixel pointer stays in the image but is no longer valid
  // after this.
  if (image->flags & KQ_IMGMAP_TEXTURE) {
    if (image->texture != NULL) image->texture->UnlockRect(0);
  } else if (image->system_surface != NULL) {
    image->system_surface->UnlockRect();
  }
}

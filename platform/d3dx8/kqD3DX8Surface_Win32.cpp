// D3DXLoadSurfaceFromSurface over the platform-free pixel conversion.
#include "kqD3DX8.h"

#include "kqSurfaceCopy.h"

namespace {

// Copies pixels between two Direct3D 8 surfaces by locking them and handing plain descriptions of
// the locked memory to kqCopySurfaceRect. Small helpers turn the Direct3D rectangle, lock and
// surface description into that function's types, and ResultOf turns its code back into an
// HRESULT. The source is locked first, and each return after a successful lock releases what is
// held.
kqSurfaceRect ToRect(const RECT* rect, const D3DSURFACE_DESC& desc) {
  // A null rectangle means the whole surface: 64 by 32 gives {0, 0, 64, 32}.
  if (rect == NULL) return kqSurfaceRect{0, 0, (int32_t)desc.Width, (int32_t)desc.Height};
  return kqSurfaceRect{rect->left, rect->top, rect->right, rect->bottom};
}

kqSurfacePixels ToPixels(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc) {
  kqSurfacePixels pixels;
  pixels.bits = (uint8_t*)locked.pBits;
  pixels.pitch = locked.Pitch;
  pixels.width = desc.Width;
  pixels.height = desc.Height;
  pixels.format = (uint32_t)desc.Format;
  return pixels;
}

HRESULT ResultOf(int code) {
  switch (code) {
    case KQ_SC_OK: return S_OK;
    case KQ_SC_BAD_FORMAT:
    case KQ_SC_BAD_FILTER: return E_NOTIMPL;
    case KQ_SC_NO_MEMORY: return E_OUTOFMEMORY;
    // KQ_SC_BAD_RECT and KQ_SC_NO_PALETTE end here.
    default: return D3DERR_INVALIDCALL;
  }
}

}  // namespace

HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destination,
                                          const PALETTEENTRY* /*destination_palette*/,
                                          const RECT* destination_rect, IDirect3DSurface8* source,
                                          const PALETTEENTRY* source_palette,
                                          const RECT* source_rect, DWORD filter,
                                          D3DCOLOR colour_key) {
  if (destination == NULL || source == NULL) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC destination_desc, source_desc;
  HRESULT hr = destination->GetDesc(&destination_desc);
  if (FAILED(hr)) return hr;
  hr = source->GetDesc(&source_desc);
  if (FAILED(hr)) return hr;
  // Tested before either lock, so an unsupported format leaves nothing to undo.
  if (!kqSurfaceFormatReadable((uint32_t)source_desc.Format) ||
      !kqSurfaceFormatWritable((uint32_t)destination_desc.Format))
    return E_NOTIMPL;

  // Whole surfaces are locked, so that compressed blocks need no aligned
  // rectangle; one surface is locked once.
  const bool same = destination == source;
  D3DLOCKED_RECT source_locked;
  // With one surface on both sides this lock is also written through, so it must not be read-only.
  hr = source->LockRect(&source_locked, NULL, same ? 0 : D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  // Kept as it is for a single surface, so that both sides share the same bits and pitch.
  D3DLOCKED_RECT destination_locked = source_locked;
  if (!same) {
    hr = destination->LockRect(&destination_locked, NULL, 0);
    if (FAILED(hr)) {
      source->UnlockRect();
      return hr;
    }
  }

  const kqSurfacePixels to = ToPixels(destination_locked, destination_desc);
  const kqSurfacePixels from = ToPixels(source_locked, source_desc);
  const kqSurfaceRect to_rect = ToRect(destination_rect, destination_desc);
  const kqSurfaceRect from_rect = ToRect(source_rect, source_desc);
  const int code = kqCopySurfaceRect(&to, &to_rect, &from, (const uint8_t*)source_palette,
                                     &from_rect, filter, colour_key);
  if (!same) destination->UnlockRect();
  source->UnlockRect();
  return ResultOf(code);
}

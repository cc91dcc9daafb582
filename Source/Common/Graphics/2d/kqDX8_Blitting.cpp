// Texture blits (see kqDX8_Blitting.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\2d\\kqDX8_Blitting"
#include "kqDX8_Blitting.h"

#include <windows.h>
#include <d3d8.h>

#include "kqD3DX8.h"
#include "kqDX8_RenderState.h"
#include "kq_Debug.h"
#include "kq_Image.h"

static_assert(sizeof(kqPaletteEntry) == sizeof(PALETTEENTRY), "palette entries of four bytes");

// The map's level-0 surface, or its own surface; each with one reference
// for the caller. NULL when it has neither.
static IDirect3DSurface8* MapSurface(kq_IMGMAP* map) {
  IDirect3DSurface8* surface = NULL;
  if (map->texture != NULL && SUCCEEDED(map->texture->GetSurfaceLevel(0, &surface)) &&
      surface != NULL)
    return surface;
  surface = map->system_surface;
  if (surface != NULL) surface->AddRef();
  return surface;
}

static RECT ToRect(const int32_t rect[4]) {
  RECT r;
  r.left = rect[0];
  r.top = rect[1];
  r.right = rect[0] + rect[2];
  r.bottom = rect[1] + rect[3];
  return r;
}

int BlitImgMapSurface(kq_IMGMAP* destination, kq_IMGMAP* source, const int32_t destination_rect[4],
                      const int32_t source_rect[4]) {
  if (destination == NULL || source == NULL) return KQ_ERROR_IMGMAP_VOID;
  IDirect3DSurface8* source_surface = MapSurface(source);
  IDirect3DSurface8* destination_surface = source_surface ? MapSurface(destination) : NULL;
  if (destination_surface == NULL) {
    ReleaseDX8Object((IUnknown**)&source_surface, 1, "DX8Source", KQ_SOURCE_FILE, __LINE__);
    return KQ_ERROR_CREATE_TEXTURE;
  }
  const RECT to = ToRect(destination_rect);
  const RECT from = ToRect(source_rect);
  // The palette records have the platform's layout: red, green, blue, and
  // flags, which the copy reads as alpha.
  const HRESULT hr = D3DXLoadSurfaceFromSurface(
      destination_surface, (const PALETTEENTRY*)destination->palette, &to, source_surface,
      (const PALETTEENTRY*)source->palette, &from, D3DX_FILTER_NONE, 0);
  ReleaseDX8Object((IUnknown**)&source_surface, 1, "DX8Source", KQ_SOURCE_FILE, __LINE__);
  ReleaseDX8Object((IUnknown**)&destination_surface, 1, "DX8Dest", KQ_SOURCE_FILE, __LINE__);
  return SUCCEEDED(hr) ? 0 : KQ_ERROR_INVALID_PARAMETER;
}

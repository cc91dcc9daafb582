// Frame presentation and device loss (see kqDX8_ViewPort.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\System\\kqDX8_ViewPort"
#include "kqDX8_ViewPort.h"

#include "kqDX8_Blitting.h"
#include "kqDX8_Display.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_FrameBufferEffects.h"
#include "kqDX8_Render.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Vector.h"

kq_IMGMAP* kqgScreen_overlay_image = NULL;
uint32_t kqgLost_device_wait_ms = 1000;

namespace {

const int kBlitTile = 32;
// Texture, uncompressed, 32-bit.
const uint32_t kBlitTempFlags = 13;

kq_IMGMAP* s_blit_temp = NULL;

// Without render-ahead the driver must not queue frames: a read lock of the
// back buffer makes it finish the frame before the present.
void LockBackBufferOnce(void) {
  IDirect3DSurface8* target = NULL;
  HRESULT result = Direct3DDevice8->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &target);
  if (FAILED(result)) {
    kq_DebugPrintf("%s", DX8ErrorString(result));
    return;
  }
  D3DLOCKED_RECT locked;
  result = target->LockRect(&locked, NULL,
                            D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE);
  if (FAILED(result)) {
    kq_DebugPrintf("%s", DX8ErrorString(result));
  } else {
    target->UnlockRect();
  }
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&target), 1, "render_target", KQ_SOURCE_FILE,
                   __LINE__);
}

// Waits for the device until it works again: at least one wait and test;
// a device that asks for a reset is reset. Any answer but success is waited
// on again, so a failure never ends the frame as if all were well and the
// test is never repeated without a wait. A lost device is waited for as long
// as it stays lost; any other failure that persists through
// KQ_LOST_DEVICE_ATTEMPTS tests is a failed check instead of a hang.
void WaitForDevice(void) {
  HRESULT result;
  int failures = 0;
  do {
    Sleep(kqgLost_device_wait_ms);
    PDProcessMessages();
    kq_DebugPrintf("Testing cooperative level");
    result = Direct3DDevice8->TestCooperativeLevel();
    if (result == D3DERR_DEVICENOTRESET) {
      kq_DebugPrintf("Resetting device");
      result = ResetDX8Device();
    }
    if (FAILED(result) && result != D3DERR_DEVICELOST) {
      kq_DebugPrintf("%s", DX8ErrorString(result));
      if (++failures >= KQ_LOST_DEVICE_ATTEMPTS) {
        kq_NoteErrorLocation(KQ_SOURCE_FILE, __LINE__);
        kq_ReportError("Direct3D Error", "The device could not be restored: %s",
                       DX8ErrorString(result));
        return;
      }
    } else {
      failures = 0;
    }
  } while (result != D3D_OK);
  kq_DebugPrintf("Device reset ok");
}

// The copy of an image in the back buffer's format.
int CopyToBackBuffer(kq_IMGMAP* image, int x, int y) {
  IDirect3DSurface8* source = NULL;
  if (image->texture != NULL) {
    image->texture->GetSurfaceLevel(0, &source);
  } else if (image->system_surface != NULL) {
    source = image->system_surface;
    source->AddRef();
  }
  if (source == NULL) return KQ_ERROR_IMGMAP_VOID;
  IDirect3DSurface8* back = NULL;
  Direct3DDevice8->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  const int width =
      image->width < kqgDisplay_state.fb_width ? image->width : kqgDisplay_state.fb_width;
  const int height =
      image->height < kqgDisplay_state.fb_height ? image->height : kqgDisplay_state.fb_height;
  const RECT rect = {0, 0, width, height};
  const POINT point = {x, y};
  if (back != NULL) Direct3DDevice8->CopyRects(source, &rect, 1, back, &point);
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&back), 1, "Dest", KQ_SOURCE_FILE, __LINE__);
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&source), 1, "Source", KQ_SOURCE_FILE, __LINE__);
  return 0;
}

// Any other format: tile by tile through the temporary map. An edge tile
// fills only part of the map, and only that part is drawn. A tile that
// cannot be copied ends the blit with the copy's error: the map would still
// hold the previous tile.
int DrawInTiles(kq_IMGMAP* image, int x, int y) {
  if (s_blit_temp == NULL) {
    s_blit_temp = kq_CreateImgMap(kBlitTile, kBlitTile, (int32_t)kqgDisplay_state.fb_image_format,
                                  kBlitTempFlags, "BlitToScreenTempImgMap");
    if (s_blit_temp == NULL) return KQ_ERROR_CREATE_TEXTURE;
  }
  for (int tile_y = 0; tile_y < image->height; tile_y += kBlitTile) {
    const int height = image->height - tile_y < kBlitTile ? image->height - tile_y : kBlitTile;
    for (int tile_x = 0; tile_x < image->width; tile_x += kBlitTile) {
      const int width = image->width - tile_x < kBlitTile ? image->width - tile_x : kBlitTile;
      const int32_t to[4] = {0, 0, width, height};
      const int32_t from[4] = {tile_x, tile_y, width, height};
      const int copied = BlitImgMapSurface(s_blit_temp, image, to, from);
      if (copied != 0) return copied;
      const float uv[4] = {0.0f, 0.0f, (float)width / kBlitTile, (float)height / kBlitTile};
      DrawScreenRect(x + tile_x, y + tile_y, width, height, 0, 0, s_blit_temp, uv);
    }
  }
  return 0;
}

}  // namespace

HRESULT PresentFrame(const RECT* source, const RECT* destination, HWND window) {
  SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
  DiscardDynamicVertexBuffers();
  kq_IMGMAP* const overlay = kqgScreen_overlay_image;
  if (overlay != NULL) {
    PDBeginScene();
    BeginPrivateRenderTarget();
    BlitImgMapToScreen(overlay, kqgDisplay_state.centre_x - overlay->width / 2,
                       kqgDisplay_state.centre_y - overlay->height / 2);
    EndPrivateRenderTarget();
    PDEndScene();
  }
  return Direct3DDevice8->Present(source, destination, window, NULL);
}

void PDFlip(void) {
  PDEndScene();
  if (!kqgRender_ahead_allowed) LockBackBufferOnce();
  HRESULT result = PresentFrame(NULL, NULL, NULL);
  for (;;) {
    const uint32_t activated = PDProcessMessages();
    if (!activated && result != D3DERR_DEVICELOST) break;
    WaitForDevice();
    result = D3D_OK;
  }
  kq_SetFPUSinglePrecision();
}

int BlitImgMapToScreen(kq_IMGMAP* image, int x, int y) {
  const kqDisplayState& display = kqgDisplay_state;
  if (x < 0 || y < 0 || x >= display.fb_width || y >= display.fb_height)
    return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  if (image == NULL) return KQ_ERROR_IMGMAP_VOID;
  if (x + image->width > display.fb_width || y + image->height > display.fb_height)
    return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  if (image->surface_format == (uint32_t)kqgPresent_parameters.BackBufferFormat)
    return CopyToBackBuffer(image, x, y);
  return DrawInTiles(image, x, y);
}

void ReleaseBlitTempImgMap(void) {
  kq_ReleaseImgMap(s_blit_temp);
  s_blit_temp = NULL;
}

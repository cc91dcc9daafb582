// Frames per second of a loop that draws N screen rectangles and presents,
// through the engine (state caches, dynamic vertex buffer, PDFlip) and the
// same loop written directly on the device, every state sent for every
// rectangle. Prints both and their ratio for several N; not a test. Run
// under Wine with a display (xvfb-run).
#include <windows.h>
#include <d3d8.h>

#include <cstdio>
#include <cstring>

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_DynamicVertexBuffer.h"
#include "kqDX8_Render.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_Startup.h"
#include "kqDX8_VertexShader.h"
#include "kqDX8_ViewPort.h"
#include "kqDX8_Window.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Startup.h"

namespace {

const int kWidth = 640, kHeight = 480;

double Now(void) {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return (double)counter.QuadPart / (double)frequency.QuadPart;
}

void Place(int i, int* x, int* y) {
  *x = (i * 37) % (kWidth - 16);
  *y = (i * 53) % (kHeight - 16);
}

void EngineFrame(int rects, kq_IMGMAP* image) {
  PDBeginScene();
  for (int i = 0; i < rects; ++i) {
    int x, y;
    Place(i, &x, &y);
    DrawScreenRect(x, y, 16, 16, 0, 0, image, NULL);
  }
  PDFlip();
}

struct Vertex {
  float x, y, z, rhw, u, v;
};

// The same drawing with no caches: every state, the texture, the shader and
// the stream for every rectangle; one buffer appended and discarded per
// frame like the engine's.
void DirectFrame(int rects, kq_IMGMAP* image, IDirect3DVertexBuffer8* buffer, UINT* used) {
  IDirect3DDevice8* const d = Direct3DDevice8;
  d->BeginScene();
  bool restart = true;
  for (int i = 0; i < rects; ++i) {
    int x, y;
    Place(i, &x, &y);
    if (*used + 4 > 65535 / sizeof(Vertex)) restart = true;
    if (restart) *used = 0;
    BYTE* data = NULL;
    buffer->Lock(*used * sizeof(Vertex), 4 * sizeof(Vertex), &data,
                 restart ? (D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK)
                         : (D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK));
    restart = false;
    if (data != NULL) {
      const float fx = (float)x, fy = (float)y;
      const Vertex quad[4] = {{fx, fy, 0, 1, 0, 0},
                              {fx + 16, fy, 0, 1, 1, 0},
                              {fx + 16, fy + 16, 0, 1, 1, 1},
                              {fx, fy + 16, 0, 1, 0, 1}};
      memcpy(data, quad, sizeof quad);
    }
    buffer->Unlock();
    D3DVIEWPORT8 viewport = {0, 0, (DWORD)kWidth, (DWORD)kHeight, 0.0f, 1.0f};
    d->SetViewport(&viewport);
    d->SetRenderState(D3DRS_CLIPPING, 1);
    d->SetTexture(0, image->texture);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage < 3; ++stage) {
      d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
      d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
      d->SetTexture(stage, NULL);
    }
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetRenderState(D3DRS_SPECULARENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    d->SetStreamSource(0, buffer, sizeof(Vertex));
    d->DrawPrimitive(D3DPT_TRIANGLEFAN, *used, 2);
    *used += 4;
  }
  d->EndScene();
  d->Present(NULL, NULL, NULL, NULL);
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// Frames per second over about the given time.
template <typename Frame>
double FramesPerSecond(double seconds, Frame frame) {
  for (int i = 0; i < 5; ++i) frame();  // warm up
  int frames = 0;
  const double start = Now();
  double elapsed = 0.0;
  do {
    frame();
    ++frames;
    elapsed = Now() - start;
  } while (elapsed < seconds);
  return frames / elapsed;
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_OpenImageMapLibrary();
  kqStartupParams params = {};
  params.application_name = "Screen rectangle bench";
  params.instance = GetModuleHandleA(NULL);
  kq_SetApplicationName(&params);
  PDCreateDX8Object();
  if (Direct3D8 == NULL || kq_StartGraphics(0, kWidth, kHeight, 0, 0, 0.0f, KQ_DISPLAY_32BIT, 0)) {
    std::printf("no Direct3D 8 device\n");
    return 1;
  }
  kqgWindow_active = 1;
  kq_IMGMAP* image = kq_CreateImgMap(16, 16, KQ_IMAGE_888,
                                     KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_32BIT, "bench");
  IDirect3DVertexBuffer8* buffer = NULL;
  Direct3DDevice8->CreateVertexBuffer(65535 / sizeof(Vertex) * sizeof(Vertex),
                                      D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      D3DFVF_XYZRHW | D3DFVF_TEX1, D3DPOOL_DEFAULT, &buffer);
  if (image == NULL || buffer == NULL) {
    std::printf("no image or buffer\n");
    return 1;
  }

  std::printf("screen rectangles per frame, frames per second (%dx%d window)\n", kWidth, kHeight);
  std::printf("%8s %12s %12s %8s\n", "N", "engine", "direct", "ratio");
  const int counts[] = {1, 10, 100, 500, 2000};
  for (int n : counts) {
    UINT used = 0;
    // Best of three alternating rounds, so that a busy moment of the
    // machine does not decide the ratio.
    double engine = 0.0, direct = 0.0;
    for (int round = 0; round < 3; ++round) {
      const double e = FramesPerSecond(0.7, [&] { EngineFrame(n, image); });
      // The direct loop sets the device behind the caches' back: they start
      // again before the engine's next turn.
      const double d = FramesPerSecond(0.7, [&] { DirectFrame(n, image, buffer, &used); });
      ResetRenderStateCache();
      ResetTextureStageCache();
      kqgCurrent_vertex_shader = 0;
      SetStreamSourceCached(0, NULL, 0);
      engine = e > engine ? e : engine;
      direct = d > direct ? d : direct;
    }
    std::printf("%8d %12.1f %12.1f %8.2f\n", n, engine, direct, engine / direct);
  }
  std::printf("ratio = engine / direct; above 1 the caches save more than they cost\n");

  buffer->Release();
  kq_ReleaseImgMap(image);
  PDReleaseDX8();
  UnloadD3D8Library();
  kq_CloseImageMapLibrary();
  MemShutdown();
  return 0;
}

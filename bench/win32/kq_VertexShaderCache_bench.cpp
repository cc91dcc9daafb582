// The vertex-shader cache on a real device under Wine: the first selection
// of a key and state (generation, assembly, creation) against the second
// (through the caller's hint, and through the list), as a ratio.
#include <windows.h>
#include <d3d8.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "kqDX8_Display.h"
#include "kqDX8_VertexShader.h"
#include "kq_Memory.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

typedef IDirect3D8*(WINAPI* Direct3DCreate8Fn)(UINT);

// Returns NULL when the window, the library, the entry point or the device cannot be had. The
// first of these failures returns before *d3d is written, so the caller must set it to NULL
// beforehand. On success the caller owns both interfaces and releases them.
IDirect3DDevice8* CreateDevice(IDirect3D8** d3d) {
  HWND window = CreateWindowExA(0, "STATIC", "bench", WS_POPUP, 0, 0, 64, 64, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  HMODULE library = LoadLibraryA("d3d8.dll");
  if (!window || !library) return NULL;
  Direct3DCreate8Fn create = reinterpret_cast<Direct3DCreate8Fn>(
      reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate8")));
  *d3d = create ? create(D3D_SDK_VERSION) : NULL;
  if (!*d3d) return NULL;
  D3DDISPLAYMODE mode;
  (*d3d)->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  D3DPRESENT_PARAMETERS pp;
  ZeroMemory(&pp, sizeof pp);
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // A windowed Direct3D 8 device presents into the desktop, so the back buffer takes the current
  // display mode's format rather than a fixed one.
  pp.BackBufferFormat = mode.Format;
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.hDeviceWindow = window;
  IDirect3DDevice8* device = NULL;
  (*d3d)->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

// A mix of keys, each with its own state: the stage-0 coordinate byte.
const kqVertexFormat kKeys[] = {
    KQ_VF_FLOAT3(1),
    KQ_VF_FLOAT3(1) | KQ_VF_COLOURS(1),
    KQ_VF_FLOAT3(1) | KQ_VF_COORDS(1),
    KQ_VF_FLOAT3(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(2),
    KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_COORDS(1),
    KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1),
    KQ_VF_FLOAT3(1) | KQ_VF_COORDS(2) | KQ_VF_PACKED_COORDS,
    KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS | KQ_VF_COORDS(1),
};
const int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Derives the state from the key's index, so a key meets the same state in every loop and a repeat
// can match its first selection. Odd indices get lighting with one light, multiples of three get
// the scroll byte: 0 is scroll only, 1 lighting only, 2 neither, 3 both.
void SetState(int i) {
  memset(&kqgVertex_shader_state, 0, sizeof kqgVertex_shader_state);
  kqgVertex_shader_state.flags = (i % 2 ? KQ_VS_LIGHTING : 0u) | 1u << KQ_VS_DIFFUSE_SHIFT | 1;
  kqgVertex_shader_state.stage_coords[0] = (uint8_t)(i % 3 == 0 ? KQ_VS_STAGE_SCROLL : 0u);
  kqgVertex_shader_state.light_count = i % 2;
}

}  // namespace

int main() {
  IDirect3D8* d3d = NULL;
  IDirect3DDevice8* device = CreateDevice(&d3d);
  if (!device) {
    printf("no Direct3D 8 device\n");
    return 1;
  }
  MemInit(NULL);
  // The selections take no device argument, so the global device and its caps are filled in before
  // the first one.
  Direct3DDevice8 = device;
  device->GetDeviceCaps(&kqgDevice_caps);

  // First selections: a fresh cache each round.
  const int first_rounds = 30;
  int failed = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < first_rounds; ++r) {
    ResetVertexShaderConstants();
    for (int i = 0; i < kKeyCount; ++i) {
      SetState(i);
      kqVertexShaderRecord* record = SelectVertexShader(NULL, kKeys[i]);
      // Counts a missing record or a zero handle as one failure; the short circuit keeps a NULL
      // record from being dereferenced.
      failed += !record || !record->handle;
    }
    // Emptying the cache here makes the next round's eight selections first ones again, 30 * 8 =
    // 240 in all. The release falls inside the timed span, so the average includes it.
    ReleaseVertexShaders();
  }
  const double first = Seconds(start) / (first_rounds * kKeyCount);

  // Second selections, with every key cached: through the hint (the callers'
  // common case) and through the list (no hint).
  ResetVertexShaderConstants();
  // Filled before the clock restarts, so these creations do not count towards the repeat times.
  kqVertexShaderRecord* hints[kKeyCount];
  for (int i = 0; i < kKeyCount; ++i) {
    SetState(i);
    hints[i] = SelectVertexShader(NULL, kKeys[i]);
  }
  const int repeat_rounds = 200000;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat_rounds; ++r) {
    // Runs 7, 6, ... 0 and then 7 again, so consecutive selections never share a key.
    const int i = kKeyCount - 1 - r % kKeyCount;  // the oldest records are deepest in the list
    SetState(i);
    // The returned record is stored back, so the next pass hints with the latest one.
    hints[i] = SelectVertexShader(hints[i], kKeys[i]);
  }
  const double hinted = Seconds(start) / repeat_rounds;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat_rounds; ++r) {
    const int i = r % kKeyCount;
    SetState(i);
    SelectVertexShader(NULL, kKeys[i]);
  }
  const double listed = Seconds(start) / repeat_rounds;
  // Done while the device and the memory system are both still up; the teardown below ends them.
  ReleaseVertexShaders();

  printf("vertex-shader cache, %d keys and states\n", kKeyCount);
  printf("  first selection (generate, assemble, create): %10.2f us\n", first * 1e6);
  printf("  second selection through the hint:            %10.3f us  (first / second = %.0f)\n",
         hinted * 1e6, first / hinted);
  printf("  second selection through the list:            %10.3f us  (first / second = %.0f)\n",
         listed * 1e6, first / listed);
  printf("  (each second selection here changes the device's shader, as the keys alternate)\n");
  if (failed) printf("  FAILED SHADERS: %d\n", failed);
  Direct3DDevice8 = NULL;
  MemShutdown();
  device->Release();
  d3d->Release();
  return failed ? 1 : 0;
}

// Support shared by the tests of every area: failed checks recorded instead
// of shown, a whole file read into a string, a scratch folder of the test's
// own, the zeroed start-up block and,
// on Windows, a Direct3D 8 device on a hidden window.
#ifndef KQ_TESTSUPPORT_H
#define KQ_TESTSUPPORT_H

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_EngineParams.h"

#ifdef KQ_WIN32
#include <windows.h>
#include <d3d8.h>
#endif

// ---- Failed checks ----------------------------------------------------------

struct FatalReport {
  std::string caption;
  std::string text;
};

// The failed checks recorded since the record was last emptied: every report
// in order, and the count, caption and text of the last one.
struct FatalRecord {
  int count = 0;
  std::string caption;
  std::string text;
  std::vector<FatalReport> reports;
};
inline FatalRecord g_fatal;

// A kqFatalErrorHandler that adds the report to g_fatal and returns.
inline void RecordFatal(const char* caption, const char* text) {
  ++g_fatal.count;
  g_fatal.caption = caption;
  g_fatal.text = text;
  g_fatal.reports.push_back({caption, text});
}

// ---- Files --------------------------------------------------------------------

// The whole file as bytes; empty when it cannot be opened.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ---- Scratch folders ----------------------------------------------------------

// A new, empty folder below the system's temporary folder, current while the
// object lives: tests whose code writes files by bare name (console pipes
// and scripts among them) write them there, never where the test was
// started. The destructor makes the earlier folder current again and
// removes this one with everything in it.
class ScratchFolder {
public:
  ScratchFolder() : home_(std::filesystem::current_path()) {
    std::random_device entropy;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path candidate = temp / ("kq_test_" + std::to_string(entropy()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (!path_.empty()) std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::current_path(home_, error);
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Empty when no folder could be made (the test then stays where it was).
  const std::filesystem::path& path() const { return path_; }
  // The folder that was current before.
  const std::filesystem::path& home() const { return home_; }

private:
  std::filesystem::path home_;
  std::filesystem::path path_;
};

// ---- Start-up -----------------------------------------------------------------

// A start-up block with every byte 0: each service's defaults.
inline kqStartupParams ZeroStartupParams() {
  kqStartupParams params;
  memset(&params, 0, sizeof params);
  return params;
}

// ---- Direct3D 8 -----------------------------------------------------------------

#ifdef KQ_WIN32
// A windowed device (software vertex processing, a 64x64 back buffer in the
// desktop's format) on a hidden 1x1 window, made without the engine.
struct HiddenWindowDevice {
  HWND window = NULL;
  HMODULE library = NULL;
  IDirect3D8* d3d = NULL;
  IDirect3DDevice8* device = NULL;
  D3DPRESENT_PARAMETERS present = {};

  // Empty when the device is made, else the step that failed.
  std::string Open(const char* caption) {
    typedef IDirect3D8*(WINAPI * Direct3DCreate8Fn)(UINT);
    window = CreateWindowExA(0, "STATIC", caption, WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    if (window == NULL) return "no window";
    library = LoadLibraryA("d3d8.dll");
    if (library == NULL) return "no d3d8.dll";
    Direct3DCreate8Fn create = reinterpret_cast<Direct3DCreate8Fn>(
        reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate8")));
    if (create == NULL) return "no Direct3DCreate8";
    d3d = create(D3D_SDK_VERSION);
    if (d3d == NULL) return "no Direct3D object";
    D3DDISPLAYMODE mode;
    if (d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode) != D3D_OK) return "no display mode";
    ZeroMemory(&present, sizeof present);
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.BackBufferFormat = mode.Format;
    present.BackBufferWidth = 64;
    present.BackBufferHeight = 64;
    present.hDeviceWindow = window;
    const HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, &device);
    if (hr != D3D_OK || device == NULL) return "CreateDevice failed";
    return std::string();
  }

  // Releases what Open made (a caller may have released and cleared the
  // device and the Direct3D object already).
  void Close() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    device = NULL;
    d3d = NULL;
    if (library) FreeLibrary(library);
    if (window) DestroyWindow(window);
    library = NULL;
    window = NULL;
  }
};

// Back buffer 0 of a device read back: the results of getting and locking
// it, its format and width, and (for a 32-bit format that locked) its
// pixels as 0xRRGGBB, row by row.
struct BackBufferPixels {
  HRESULT get_result = E_FAIL;
  HRESULT lock_result = E_FAIL;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0;
  std::vector<uint32_t> pixels;
};

inline BackBufferPixels ReadBackBuffer(IDirect3DDevice8* device) {
  BackBufferPixels out;
  IDirect3DSurface8* back = NULL;
  out.get_result = device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  if (back == NULL) return out;
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  out.format = desc.Format;
  out.width = desc.Width;
  D3DLOCKED_RECT locked;
  out.lock_result = back->LockRect(&locked, NULL, D3DLOCK_READONLY);
  if (SUCCEEDED(out.lock_result)) {
    for (UINT y = 0; y < desc.Height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(
          static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) out.pixels.push_back(row[x] & 0xFFFFFF);
    }
    back->UnlockRect();
  }
  back->Release();
  return out;
}
#endif

#endif

// Direct3D 8 start-up (see kqDX8_Startup.h).
#include "kqDX8_Startup.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_Timer.h"
#include "kq_Vector.h"

// Binds Direct3D 8 at run time, so a machine without the library reaches an error path here rather
// than failing to load the program. PDCreateDX8Object drives the loader and leaves its outcome in
// Direct3D8, which callers must test for NULL.
IDirect3D8* Direct3D8 = NULL;
HMODULE kqgD3D8_library = NULL;
kqDirect3DCreate8Fn kqgDirect3DCreate8 = NULL;
char kqgApplication_name[KQ_APPLICATION_NAME_SIZE];
HINSTANCE kqgApplication_instance = NULL;

int LoadD3D8Library(void) {
  kqgD3D8_library = LoadLibraryA("d3d8.dll");
  if (kqgD3D8_library != NULL) {
    // Through void* because the entry's type is only known by its name.
    kqgDirect3DCreate8 = reinterpret_cast<kqDirect3DCreate8Fn>(
        reinterpret_cast<void*>(GetProcAddress(kqgD3D8_library, "Direct3DCreate8")));
  }
  // Also reached when the library loaded but lacks the entry; unloading then clears both globals
  // together.
  if (kqgD3D8_library == NULL || kqgDirect3DCreate8 == NULL) {
    UnloadD3D8Library();
    return KQ_ERROR_NO_D3D;
  }
  return 0;
}

// Release Direct3D8 before this, since its code lives in the library.
void UnloadD3D8Library(void) {
  if (kqgD3D8_library != NULL) FreeLibrary(kqgD3D8_library);
  kqgD3D8_library = NULL;
  kqgDirect3DCreate8 = NULL;
}

void PDCreateDX8Object(void) {
  if (LoadD3D8Library() == 0) {
    Direct3D8 = kqgDirect3DCreate8(D3D_SDK_VERSION);
  }
  // One test covers both a failed load and a creator that returned NULL.
  if (Direct3D8 == NULL) kq_DebugPrintf("Unable to create DX8 object");
  kq_SetFPUSinglePrecision();
}

int kq_SetApplicationName(const kqStartupParams* params) {
  kqgApplication_instance = static_cast<HINSTANCE>(params->instance);
  const char* name = params->application_name ? params->application_name : "My Application";
  strncpy(kqgApplication_name, name, KQ_APPLICATION_NAME_SIZE - 1);
  // strncpy writes no terminator when the name has 31 or more characters.
  kqgApplication_name[KQ_APPLICATION_NAME_SIZE - 1] = '\0';
  kq_InitTimer();
  return 0;
}

// Direct3D 8 start-up: "d3d8.dll" loaded at run time, the Direct3D 8 object,
// and the application name and instance handle from the start-up block.
// Windows only.
#ifndef KQDX8_STARTUP_H
#define KQDX8_STARTUP_H

#include <windows.h>
#include <d3d8.h>

#include "kq_EngineParams.h"

#define KQ_APPLICATION_NAME_SIZE 32

// The Direct3D 8 object; NULL when the library or its creator is missing.
extern IDirect3D8* Direct3D8;
// "d3d8.dll" and its "Direct3DCreate8" entry while loaded.
extern HMODULE kqgD3D8_library;
typedef IDirect3D8*(WINAPI* kqDirect3DCreate8Fn)(UINT sdk_version);
extern kqDirect3DCreate8Fn kqgDirect3DCreate8;

// The engine window's title and the host module's instance handle.
extern char kqgApplication_name[KQ_APPLICATION_NAME_SIZE];
extern HINSTANCE kqgApplication_instance;

// Loads "d3d8.dll" and finds "Direct3DCreate8". Returns 0 or KQ_ERROR_NO_D3D
// (the library is then not held).
int LoadD3D8Library(void);
// Frees "d3d8.dll" when it is loaded and forgets the entry.
void UnloadD3D8Library(void);
// Engine start-up: loads the library and creates Direct3D8 (left NULL on
// failure, with a debug message); leaves the FPU at 24-bit precision and
// round-to-nearest. Failures are not reported to the caller.
void PDCreateDX8Object(void);
// Takes the application name (cut to 31 characters; NULL gives
// "My Application") and instance handle from the block, then starts the
// millisecond timer. Returns 0.
int kq_SetApplicationName(const kqStartupParams* params);

#endif

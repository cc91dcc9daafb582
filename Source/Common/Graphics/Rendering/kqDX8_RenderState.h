// Device-state helpers: the render-state and texture-stage caches, the device
// caps and the release of Direct3D, DirectInput and DirectSound objects.
// Windows only.
#ifndef KQDX8_RENDERSTATE_H
#define KQDX8_RENDERSTATE_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

struct kq_IMGMAP;

// Releases the object held in *object (nothing when either is NULL) and
// sets *object to NULL. A non-zero remaining reference count is printed as a
// debug message with name, file and line when report is set and the
// reference-count report switch is on.
void ReleaseDX8Object(IUnknown** object, int report, const char* name, const char* file, int line);

// The reference-count report switch of ReleaseDX8Object; off.
extern uint32_t kqgReport_ref_counts;

// Sets a render state when it differs from the cached value.
void SetRenderStateCached(uint32_t state, uint32_t value);
// Binds an image map's texture to a stage unless already bound; NULL unbinds.
void SetTextureCached(uint32_t stage, kq_IMGMAP* image);
void ResetRenderStateCache(void);
void ResetTextureStageCache(void);
// Invalidates the vertex-shader constant cache, so that the next write of
// any register reaches the device.
void ResetVertexShaderConstantCache(void);
// Refills the caps copy from the device and derives the device limits.
void ReadDeviceCaps(void);

#endif

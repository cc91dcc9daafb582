// Device-state helpers (see kqDX8_RenderState.h). The caches are not built
// yet: their entries do nothing.
#include "kqDX8_RenderState.h"

#include "kq_Debug.h"

uint32_t kqgReport_ref_counts = 0;

void ReleaseDX8Object(IUnknown** object, int report, const char* name, const char* file, int line) {
  if (object == NULL || *object == NULL) return;
  const ULONG count = (*object)->Release();
  if (count != 0 && report && kqgReport_ref_counts) {
    kq_DebugPrintf(
        "\n----------\n   D3D8 Object '%s' returns a ref count of %d on release. \n%s(%d)\n"
        "----------\n",
        name, (int)count, file, line);
  }
  *object = NULL;
}

void SetRenderStateCached(uint32_t, uint32_t) {}

void SetTextureCached(uint32_t, kq_IMGMAP*) {}

void ResetRenderStateCache(void) {}

void ResetTextureStageCache(void) {}

void ResetVertexShaderConstantCache(void) {}

void ReadDeviceCaps(void) {}

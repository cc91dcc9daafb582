// The vertex-shader cache (see kqDX8_VertexShader.h). Not built yet: only
// pre-transformed keys are selected (by their FVF code), the reset clears
// the state and the constant cache, and the release does nothing.
#include "kqDX8_VertexShader.h"

#include <string.h>

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"

kqVertexShaderState kqgVertex_shader_state;
uint32_t kqgCurrent_vertex_shader = 0;

kqVertexShaderRecord* SelectVertexShader(kqVertexShaderRecord*, kqVertexFormat key) {
  if (!kq_VertexFormatIsPretransformed(key)) return NULL;
  const uint32_t fvf = VertexFormatToFVF(key);
  if (fvf != kqgCurrent_vertex_shader) {
    kqgCurrent_vertex_shader = fvf;
    Direct3DDevice8->SetVertexShader(fvf);
  }
  return NULL;
}

void ResetVertexShaderConstants(void) {
  kqgVertex_shader_state.flags = 0;
  kqgVertex_shader_state.extra = 0;
  memset(kqgVertex_shader_state.stage_coords, 0, sizeof kqgVertex_shader_state.stage_coords);
  ResetVertexShaderConstantCache();
}

void ReleaseVertexShaders(void) {}

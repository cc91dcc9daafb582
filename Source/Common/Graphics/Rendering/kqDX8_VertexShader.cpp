// The vertex-shader cache (see kqDX8_VertexShader.h). Not built yet: the
// entries do nothing.
#include "kqDX8_VertexShader.h"

uint32_t kqgCurrent_vertex_shader = 0;

void ResetVertexShaderConstants(void) {}

void ReleaseVertexShaders(void) {}

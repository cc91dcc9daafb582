// The generated vertex-shader cache and the shader constants. Windows only.
#ifndef KQDX8_VERTEXSHADER_H
#define KQDX8_VERTEXSHADER_H

#include <stdint.h>

// The handle or FVF code last passed to SetVertexShader; 0 after a reset.
extern uint32_t kqgCurrent_vertex_shader;

// Clears the generator state and the constant cache, opens the record pool.
void ResetVertexShaderConstants(void);
// Deletes every generated shader and closes the pool.
void ReleaseVertexShaders(void);

#endif

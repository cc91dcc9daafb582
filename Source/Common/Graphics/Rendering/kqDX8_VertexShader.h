// The generated vertex-shader cache, the generator state and the shader
// constants. Windows only.
#ifndef KQDX8_VERTEXSHADER_H
#define KQDX8_VERTEXSHADER_H

#include <stdint.h>

#include "kq_VertexFormat.h"

// The generator state: part of every generated shader's key.
//   stage_coords, per stage: bits 0-2 coordinate source, 3 2x3 transform,
//     4 flipbook, 5 flipbook frame from the vertex, 6 coordinate scroll,
//     7 coordinates from a colour element
//   flags: bits 0-1 active stages, 2-3 specular mode, 4 lighting, 5-6
//     diffuse source, 7 alpha from the vertex colour, further bits unused here
struct kqVertexShaderState {
  uint8_t stage_coords[8];
  uint32_t flags;
  uint32_t extra;
  int32_t light_count;
  uint8_t light_types[8];
};

extern kqVertexShaderState kqgVertex_shader_state;

enum : uint32_t {
  KQ_VS_ACTIVE_STAGES_MASK = 0x3,
  KQ_VS_SPECULAR_SHIFT = 2,
  KQ_VS_SPECULAR_MASK = 0xC,
  KQ_VS_LIGHTING = 0x10,
  KQ_VS_DIFFUSE_SHIFT = 5,
  KQ_VS_DIFFUSE_MASK = 0x60,
  KQ_VS_STAGE_FLIPBOOK = 0x10,
  KQ_VS_STAGE_SCROLL = 0x40
};

// One generated shader of the cache.
struct kqVertexShaderRecord;

// The handle or FVF code last passed to SetVertexShader; 0 after a reset.
extern uint32_t kqgCurrent_vertex_shader;

// Makes the device use the right vertex shader for the key and the current
// state; a pre-transformed key sets its FVF code (only when it differs from
// the current one) and answers NULL. hint is the record the caller got last.
kqVertexShaderRecord* SelectVertexShader(kqVertexShaderRecord* hint, kqVertexFormat key);
// Clears the generator state and the constant cache, opens the record pool.
void ResetVertexShaderConstants(void);
// Deletes every generated shader and closes the pool.
void ReleaseVertexShaders(void);

#endif

// The generated vertex-shader cache: one record per distinct vertex-format
// key and generator state, selection of the device's vertex shader, assembly
// and the cache's reset and release. Windows only; the generator itself is
// kq_VertexShaderText.h.
#ifndef KQDX8_VERTEXSHADER_H
#define KQDX8_VERTEXSHADER_H

#include <stdint.h>

#include "kq_VertexFormat.h"
#include "kq_VertexShaderText.h"

// One generated shader: its nine key fields and its handle.
struct kqVertexShaderRecord {
  kqVertexShaderRecord* next;
  uint32_t stage_coords[2];  // copy of kqgVertex_shader_state.stage_coords
  int32_t light_count;
  uint32_t light_types[2];  // copy of kqgVertex_shader_state.light_types
  uint32_t flags;
  uint32_t extra;
  kqVertexFormat key;
  uint32_t handle;  // from CreateVertexShader; 0 when generation, assembly or creation failed
};

// The record pool (0 while the cache is closed) and the list, newest first.
extern uint32_t kqgVertex_shader_pool;
extern kqVertexShaderRecord* kqgVertex_shader_list;
// The handle or FVF code last passed to SetVertexShader; 0 after a reset.
extern uint32_t kqgCurrent_vertex_shader;

// Makes the device use the right vertex shader for the key and the current
// state. A pre-transformed key sets its FVF code and answers NULL; any other
// key answers the record in use (made, generated and assembled on first use;
// NULL only when the cache is closed or its pool is exhausted). hint, the
// record the caller got last or NULL, is tried before the list. The device's
// shader is set only when it differs from the current one.
kqVertexShaderRecord* SelectVertexShader(kqVertexShaderRecord* hint, kqVertexFormat key);
// The first record whose nine key fields equal the key and the current
// state, or NULL.
kqVertexShaderRecord* FindCachedVertexShader(kqVertexFormat key);
// Assembles the program text and creates the shader on the device with the
// declaration; the handle, or 0 on any failure.
uint32_t AssembleVertexShader(const char* text, const uint32_t* declaration);
// Clears the state (not the lights) and the constant cache, and opens the
// record pool when it is closed; cached shaders survive a device reset.
void ResetVertexShaderConstants(void);
// Deletes every generated shader and closes the pool.
void ReleaseVertexShaders(void);

#endif

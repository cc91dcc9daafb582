// The vertex-shader generator: the generator state, the vertex declaration
// of a key and the vs.1.1 program text for a key and the current state.
// Platform-free; kqDX8_VertexShader.h assembles and caches the programs.
#pragma once

#include <stdint.h>

#include "kq_VertexFormat.h"

// The generator state: written by the material passes, the effect passes and
// the screen rectangles before drawing, copied whole into each cache record.
struct kqVertexShaderState {
  // Per texture stage: KQ_VS_STAGE_* bits.
  uint8_t stage_coords[8];
  // KQ_VS_* bits.
  uint32_t flags;
  // Part of the cache key only.
  uint32_t extra;
  // Lights the program evaluates, 0 to KQ_VS_LIGHTS_MAX.
  int32_t light_count;
  // Per light: bits 0-2 the KQ_LIGHT_KIND_*, bit 3 (KQ_LIGHT_SPECULAR) specular.
  uint8_t light_types[8];
};

extern kqVertexShaderState kqgVertex_shader_state;

// stage_coords bits (per texture stage). The coordinate source in bits 0-2:
// 0 to 3 the coordinate set of that index, 4 the reflection vector, 5 the
// view direction, 6 a two-row projection, 7 the normal in camera space.
enum : uint32_t {
  KQ_VS_STAGE_SOURCE_MASK = 0x07,
  KQ_VS_STAGE_TRANSFORM = 0x08,  // 2x3 coordinate transform
  KQ_VS_STAGE_FLIPBOOK = 0x10,
  KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX = 0x20,
  KQ_VS_STAGE_SCROLL = 0x40,
  KQ_VS_STAGE_FROM_COLOUR = 0x80,  // coordinates taken from a colour element
  KQ_VS_STAGE_SOURCE_REFLECTION = 4,
  KQ_VS_STAGE_SOURCE_VIEW = 5,
  KQ_VS_STAGE_SOURCE_PROJECTION = 6,
  KQ_VS_STAGE_SOURCE_NORMAL = 7
};

// flags bits. Specular modes: 0 none, 1 specular to the second colour, 2
// specular alone into the diffuse colour, 3 kept but not output. Diffuse
// sources: 0 material colour, 1 vertex colour, 2 and 3 vertex times material.
// Extrusion light kinds: 0 directional, 1 point. Special position modes: 0
// none, 1 colour-packed, 2 short-packed, 3 as 0 but without colour and point
// size.
enum : uint32_t {
  KQ_VS_ACTIVE_STAGES_MASK = 0x3,
  KQ_VS_SPECULAR_SHIFT = 2,
  KQ_VS_SPECULAR_MASK = 0xC,
  KQ_VS_LIGHTING = 1u << 4,
  KQ_VS_DIFFUSE_SHIFT = 5,
  KQ_VS_DIFFUSE_MASK = 0x60,
  KQ_VS_VERTEX_ALPHA = 1u << 7,
  KQ_VS_POINT_SIZE = 1u << 8,
  KQ_VS_SKINNING = 1u << 9,
  KQ_VS_EXTRUSION = 1u << 13,
  KQ_VS_EXTRUSION_SHIFT = 14,
  KQ_VS_CLIP_ALPHA = 1u << 16,
  KQ_VS_POSITION_SHIFT = 17,
  KQ_VS_FORCED_ALPHA = 1u << 19
};

// light_types bits.
enum : uint8_t {
  KQ_LIGHT_KIND_DIRECTIONAL = 0,
  KQ_LIGHT_KIND_POINT = 1,
  KQ_LIGHT_KIND_POINT_NO_FACING = 3,
  KQ_LIGHT_KIND_MASK = 0x07,
  KQ_LIGHT_SPECULAR = 0x08
};

enum {
  KQ_VS_TEXT_SIZE = 20480,
  KQ_VS_DECLARATION_TOKENS = 256,
  KQ_VS_LIGHTS_MAX = 8,
  KQ_VS_DECLARATION_SLOTS = 4  // elements of one kind a declaration can bind
};

// The program text and the declaration of the last generated shader.
extern char kqgVertex_shader_text[KQ_VS_TEXT_SIZE];
extern uint32_t kqgVertex_declaration[KQ_VS_DECLARATION_TOKENS];

// Direct3D 8 declaration tokens (their documented values).
enum : uint32_t {
  KQ_VSD_STREAM_0 = 0x20000000u,
  KQ_VSD_END = 0xFFFFFFFFu,
  KQ_VSD_SKIP_BASE = 0x50000000u,  // | dwords << 16
  KQ_VSD_REG_BASE = 0x40000000u,   // | type << 16 | register
  KQ_VSDT_FLOAT2 = 1,
  KQ_VSDT_FLOAT3 = 2,
  KQ_VSDT_D3DCOLOR = 4,
  KQ_VSDT_SHORT2 = 6,
  KQ_VSDT_SHORT4 = 7
};

// Where BuildVertexDeclaration put each element's token (an index into the
// token buffer), -1 for none: the i-th element of a kind is in slot i.
struct kqVertexDeclarationSlots {
  int16_t shorts, skin_a, skin_b;
  int16_t rhw[KQ_VS_DECLARATION_SLOTS];
  int16_t float3[KQ_VS_DECLARATION_SLOTS];
  int16_t normal[KQ_VS_DECLARATION_SLOTS];
  int16_t colour[KQ_VS_DECLARATION_SLOTS];
  int16_t coords[KQ_VS_DECLARATION_SLOTS];
};

// Writes the stream-0 token, one skip token per element in layout order and
// the end token into tokens (room for KQ_VS_DECLARATION_TOKENS); slots may be
// NULL. Returns the number of tokens.
int BuildVertexDeclaration(kqVertexFormat key, uint32_t* tokens, kqVertexDeclarationSlots* slots);

// Writes the program for key and kqgVertex_shader_state into
// kqgVertex_shader_text and its declaration into kqgVertex_declaration.
// Returns 0, or KQ_ERROR_PARAMETER_OUT_OF_RANGE when the state asks for more
// lights than it holds or the program would read an element the key or the
// declaration does not hold (a colour past the key's colours, a coordinate
// set beyond the four slots), or KQ_ERROR_NO_MEMORY when the text would not
// fit; the buffers then hold no usable program.
int GenerateVertexShaderText(kqVertexFormat key);

// Appends one line to the program text: the format with every VECTOR_SOURCE
// replaced by the current position source, then printf-formatted. Only for
// use while GenerateVertexShaderText runs.
void EmitShaderLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

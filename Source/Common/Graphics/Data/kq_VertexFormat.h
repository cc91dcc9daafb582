// The vertex-format key: one 32-bit word naming every vertex layout the
// engine draws, the layout it names (element order and sizes), the vertex
// size and the fixed-function FVF code of a key. Platform-free.
#pragma once

#include <stdint.h>

// Fields by bit:
//   0-1   pre-transformed (x, y, z, rhw) positions; non-zero makes the key a
//         pre-transformed one
//   2-3   three-float elements; the first is the model-space position
//   4-6   skin weights W: 0 none, 1 to 4 bones per vertex
//   7-8   normals
//   9     packed normals (one dword of four unsigned bytes each)
//   10-11 colours (one D3DCOLOR dword each)
//   12-14 texture-coordinate sets
//   15    packed coordinates (two signed shorts each)
//   16-18 signed 16-bit values of the short-value element
//   19-31 not used, but part of the key
typedef uint32_t kqVertexFormat;

enum : uint32_t {
  KQ_VF_RHW_SHIFT = 0,
  KQ_VF_FLOAT3_SHIFT = 2,
  KQ_VF_WEIGHTS_SHIFT = 4,
  KQ_VF_NORMALS_SHIFT = 7,
  KQ_VF_PACKED_NORMALS = 1u << 9,
  KQ_VF_COLOURS_SHIFT = 10,
  KQ_VF_COORDS_SHIFT = 12,
  KQ_VF_PACKED_COORDS = 1u << 15,
  KQ_VF_SHORTS_SHIFT = 16
};

// Key builders: KQ_VF_FLOAT3(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(2).
#define KQ_VF_RHW(n) ((uint32_t)(n) << KQ_VF_RHW_SHIFT)
#define KQ_VF_FLOAT3(n) ((uint32_t)(n) << KQ_VF_FLOAT3_SHIFT)
#define KQ_VF_WEIGHTS(n) ((uint32_t)(n) << KQ_VF_WEIGHTS_SHIFT)
#define KQ_VF_NORMALS(n) ((uint32_t)(n) << KQ_VF_NORMALS_SHIFT)
#define KQ_VF_COLOURS(n) ((uint32_t)(n) << KQ_VF_COLOURS_SHIFT)
#define KQ_VF_COORDS(n) ((uint32_t)(n) << KQ_VF_COORDS_SHIFT)
#define KQ_VF_SHORTS(n) ((uint32_t)(n) << KQ_VF_SHORTS_SHIFT)

// Field readers.
inline uint32_t kq_VertexFormatRhwCount(kqVertexFormat key) {
  return (key >> KQ_VF_RHW_SHIFT) & 3u;
}
inline uint32_t kq_VertexFormatFloat3Count(kqVertexFormat key) {
  return (key >> KQ_VF_FLOAT3_SHIFT) & 3u;
}
inline uint32_t kq_VertexFormatWeights(kqVertexFormat key) {
  return (key >> KQ_VF_WEIGHTS_SHIFT) & 7u;
}
inline uint32_t kq_VertexFormatNormalCount(kqVertexFormat key) {
  return (key >> KQ_VF_NORMALS_SHIFT) & 3u;
}
inline uint32_t kq_VertexFormatColourCount(kqVertexFormat key) {
  return (key >> KQ_VF_COLOURS_SHIFT) & 3u;
}
inline uint32_t kq_VertexFormatCoordCount(kqVertexFormat key) {
  return (key >> KQ_VF_COORDS_SHIFT) & 7u;
}
inline uint32_t kq_VertexFormatShortCount(kqVertexFormat key) {
  return (key >> KQ_VF_SHORTS_SHIFT) & 7u;
}
inline bool kq_VertexFormatIsPretransformed(kqVertexFormat key) {
  return kq_VertexFormatRhwCount(key) != 0;
}

// The kinds of vertex element, in the order they lie in a vertex.
enum kqVertexElementKind {
  KQ_VE_RHW_POSITION = 0,  // 16 bytes
  KQ_VE_FLOAT3 = 1,        // 12 bytes
  KQ_VE_SHORTS = 2,        // 2 bytes per value
  KQ_VE_SKIN_B = 3,        // 4 bytes, only for W = 3 or 4: the weights
  KQ_VE_SKIN_A = 4,        // 4 bytes, W = 1 to 4: bone indices (and the weights for W = 1 or 2)
  KQ_VE_NORMAL = 5,        // 12 bytes, or 4 packed
  KQ_VE_COLOUR = 6,        // 4 bytes
  KQ_VE_COORDS = 7         // 8 bytes, or 4 packed
};

// One element of a key's layout.
struct kqVertexElement {
  uint8_t kind;     // kqVertexElementKind
  uint8_t index;    // i-th element of its kind
  uint8_t dwords;   // declaration width in dwords; 0 for a short-value element of 0 or more than 4
                    // values
  uint8_t bytes;    // size in the vertex
  uint16_t offset;  // byte offset in the vertex
};

// At most 3 + 3 + 1 + 1 + 1 + 3 + 3 + 7 elements.
enum { KQ_VERTEX_ELEMENTS_MAX = 22 };

// Writes the key's elements in layout order into elements (room for
// KQ_VERTEX_ELEMENTS_MAX) and returns their number. A short-value element
// takes 2 bytes per value but a whole dword per one or two values in the
// declaration; only the four-value form is read by any shader.
int kq_VertexFormatLayout(kqVertexFormat key, kqVertexElement* elements);

// Bytes per vertex: the sum of the element sizes of the key's layout.
uint32_t kq_VertexFormatSize(kqVertexFormat key);

// Direct3D 8 FVF bits used by VertexFormatToFVF (their documented values).
enum : uint32_t {
  KQ_FVF_XYZ = 0x002,
  KQ_FVF_XYZRHW = 0x004,
  KQ_FVF_XYZB1 = 0x006,
  KQ_FVF_XYZB2 = 0x008,
  KQ_FVF_XYZB3 = 0x00A,
  KQ_FVF_XYZB4 = 0x00C,
  KQ_FVF_NORMAL = 0x010,
  KQ_FVF_DIFFUSE = 0x040,
  KQ_FVF_SPECULAR = 0x080,
  KQ_FVF_TEXCOUNT_SHIFT = 8
};

// The FVF code of a key: XYZRHW for a pre-transformed key, else XYZB1 to
// XYZB4 for W = 1 to 4, else XYZ; NORMAL with normals; DIFFUSE for one
// colour, DIFFUSE and SPECULAR for two, nothing for 0 or 3; the texture count
// in bits 8-10.
uint32_t VertexFormatToFVF(kqVertexFormat key);

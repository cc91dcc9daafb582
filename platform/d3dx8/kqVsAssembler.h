// The vs.1.0 / vs.1.1 vertex-shader assembler: program text in, the Direct3D 8
// shader token stream out, with line-numbered error messages. Platform-free;
// kqD3DX8.h wraps it as D3DXAssembleShader.
#pragma once

#include <stdint.h>

// Token layout (all 32-bit words):
//   version      0xFFFE0100 | minor             (vs.1.1 = 0xFFFE0101)
//   instruction  opcode in bits 0-15
//   destination  bit 31 | type << 28 | write mask << 16 | register number
//   source       bit 31 | type << 28 | modifier << 24 | swizzle << 16 |
//                relative (a0.x) << 13 | register number
//   end          0x0000FFFF
enum : uint32_t {
  KQ_VSASM_VERSION_1_0 = 0xFFFE0100u,
  KQ_VSASM_VERSION_1_1 = 0xFFFE0101u,
  KQ_VSASM_END = 0x0000FFFFu,
  KQ_VSASM_PARAM = 0x80000000u,
  KQ_VSASM_TYPE_SHIFT = 28,
  KQ_VSASM_MASK_SHIFT = 16,
  KQ_VSASM_SWIZZLE_SHIFT = 16,
  KQ_VSASM_NEGATE = 1u << 24,
  KQ_VSASM_RELATIVE = 1u << 13
};

// Register types.
enum {
  KQ_VSASM_REG_TEMP = 0,
  KQ_VSASM_REG_INPUT = 1,
  KQ_VSASM_REG_CONST = 2,
  KQ_VSASM_REG_ADDR = 3,
  KQ_VSASM_REG_RASTOUT = 4,   // 0 oPos, 1 oFog, 2 oPts
  KQ_VSASM_REG_ATTROUT = 5,   // oD0, oD1
  KQ_VSASM_REG_TEXCRDOUT = 6  // oT0 to oT7
};

// Register file sizes of vs.1.1, and its instruction-slot limit.
enum {
  KQ_VSASM_TEMPS = 12,
  KQ_VSASM_INPUTS = 16,
  KQ_VSASM_CONSTANTS = 96,
  KQ_VSASM_TEXCOORDS = 8,
  KQ_VSASM_COLOURS = 2,
  KQ_VSASM_SLOTS = 128
};

struct kqVsAssembly {
  uint32_t* tokens;  // NULL when assembly failed
  uint32_t token_count;
  char* errors;  // NULL when there were none; one "line N: ..." message per line, zero-terminated
  uint32_t errors_length;  // without the terminator
};

// Assembles length bytes of text (a zero byte ends it early). Returns 1 and
// the tokens, or 0 and the messages; result->errors may be set in both cases
// only when there is text in it. Out of memory fails with no messages.
// Free the result with kqVsAssemblyFree.
int kqVsAssemble(const char* text, uint32_t length, kqVsAssembly* result);
// Frees what kqVsAssemble gave and clears the record.
void kqVsAssemblyFree(kqVsAssembly* result);

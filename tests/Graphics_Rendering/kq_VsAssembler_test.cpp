// The vs.1.x assembler: token streams of hand-checked lines (every
// instruction, every register kind, masks, swizzles, negation, relative
// addressing), comments and the version line, and the rejection of invalid
// lines with messages naming the line.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kqVsAssembler.h"

namespace {

typedef std::vector<uint32_t> Tokens;

// A copy of one assembly's outcome that stays valid after the assembler's own memory is freed.
struct Result {
  int ok;
  Tokens tokens;
  std::string errors;
};

// Assembles the text, copies tokens and messages, then frees the assembly. The struct is passed in
// uninitialised, so the assembler must fill it on failure too: the token count is read whether or
// not it succeeded.
Result Assemble(const std::string& text) {
  kqVsAssembly assembly;
  Result r;
  r.ok = kqVsAssemble(text.c_str(), (uint32_t)text.size(), &assembly);
  r.tokens.assign(assembly.tokens, assembly.tokens + assembly.token_count);
  // A null errors pointer means there were no messages and leaves the string empty.
  if (assembly.errors) {
    r.errors = assembly.errors;
    // The length leaves out the terminating zero, unlike the size of the D3DX error buffer.
    EXPECT_EQ(strlen(assembly.errors), assembly.errors_length);
  }
  kqVsAssemblyFree(&assembly);
  return r;
}

// The tokens of one instruction line, without the version and end tokens.
Tokens Line(const std::string& line) {
  const Result r = Assemble("vs.1.1\n" + line + "\n");
  EXPECT_EQ(1, r.ok) << line << ": " << r.errors;
  // With fewer than two tokens the range below would run backwards. The empty result then fails
  // the caller's size check, with the messages already reported above.
  if (r.tokens.size() < 2) return {};
  EXPECT_EQ(KQ_VSASM_VERSION_1_1, r.tokens.front());
  EXPECT_EQ(KQ_VSASM_END, r.tokens.back());
  return Tokens(r.tokens.begin() + 1, r.tokens.end() - 1);
}

TEST(VsAssembler, HandCheckedLines) {
  // In a parameter token bit 31 is set, bits 28 to 30 hold the register type and the low bits its
  // number. A destination has its write mask at bits 16 to 19. A source has two bits per component
  // from bit 16 and negation at bit 24: -c5.zw reads z, w, w, w, which is 2 + 12 + 48 + 192 =
  // 0xFE, giving 0xA1FE0005. Bit 13 marks indexing by a0.x, so c[a0.x + 35] ends in 0x2023.
  const struct {
    const char* line;
    Tokens tokens;
  } cases[] = {
      // temp destination, full mask; input source, identity swizzle
      {"mov r1, v2", {0x00000001, 0x800F0001, 0x90E40002}},
      // partial mask; negated constant with a short swizzle (zw -> zwww)
      {"add r0.xy, -c5.zw, r11", {0x00000002, 0x80030000, 0xA1FE0005, 0x80E4000B}},
      // colour output; replicated swizzle; relative constant (xyz -> xyzz)
      {"mad oD1.xyz, r0.x, c[a0.x + 35].xyz, v3.w",
       {0x00000004, 0xD0070001, 0x80000000, 0xA0A42023, 0x90FF0003}},
      {"mov r2,c[a0.x + 34]", {0x00000001, 0x800F0002, 0xA0E42022}},
      {"mov r2, c[ a0.x ]", {0x00000001, 0x800F0002, 0xA0E42000}},
      {"mov r2, c[7 + a0.x]", {0x00000001, 0x800F0002, 0xA0E42007}},
      {"mov r2, c[95]", {0x00000001, 0x800F0002, 0xA0E4005F}},
      // position, fog and point-size outputs; texture coordinate output
      {"m4x4 oPos, v0, c4", {0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004}},
      {"mad oFog.x, -r0.x, c16.z, c16.w",
       {0x00000004, 0xC0010001, 0x81000000, 0xA0AA0010, 0xA0FF0010}},
      {"mov oPts.x,c2.w", {0x00000001, 0xC0010002, 0xA0FF0002}},
      {"mov oT7.xy,v1.xy", {0x00000001, 0xE0030007, 0x90540001}},
      {"mov oD0.w,c13.w", {0x00000001, 0xD0080000, 0xA0FF000D}},
      // the address register
      {"mov a0.x, r3.y", {0x00000001, 0xB0010000, 0x80550003}},
      // full swizzles
      {"mad r0.xyz,-r2.zxy,v0.yzx,r0.xyz",
       {0x00000004, 0x80070000, 0x81520002, 0x90090000, 0x80A40000}},
      {"mov r0, r1.wzyx", {0x00000001, 0x800F0000, 0x801B0001}},
      // spacing and letter case
      {"  MOV\tR0 ,  V15  ", {0x00000001, 0x800F0000, 0x90E4000F}},
      {"mad r0.xyz,r2.xxx,r1.xyz, -r0.xyz",
       {0x00000004, 0x80070000, 0x80000002, 0x80A40001, 0x81A40000}},
      // the same constant or input register read twice
      {"mad r2,c71.y,v1.z,c71.z", {0x00000004, 0x800F0002, 0xA0550047, 0x90AA0001, 0xA0AA0047}},
      {"add r0, v1, -v1.x", {0x00000002, 0x800F0000, 0x90E40001, 0x91000001}},
      {"nop", {0x00000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Tokens got = Line(c.line);
    // The size must match before the loop, which indexes both lists by the length of the result.
    ASSERT_EQ(c.tokens.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(c.tokens[i], got[i]) << "token " << i;
  }
}

TEST(VsAssembler, EveryInstructionHasItsOpcode) {
  const struct {
    const char* line;
    // The expected first token as a whole: its upper bits must be zero, because vs.1.x opcodes
    // carry no instruction length.
    uint32_t opcode;
    // Number of source operands. It fixes the token count, so a dropped or extra operand shows up
    // even when the opcode is right.
    size_t sources;
  } cases[] = {
      {"mov r0, r1", 1, 1},         {"add r0, r1, r2", 2, 2},      {"sub r0, r1, r2", 3, 2},
      {"mad r0, r1, r2, r3", 4, 3}, {"mul r0, r1, r2", 5, 2},      {"rcp r0, r1.x", 6, 1},
      {"rsq r0, r1", 7, 1},         {"dp3 r0, r1, r2", 8, 2},      {"dp4 r0, r1, c2", 9, 2},
      {"min r0, r1, r2", 10, 2},    {"max r0, r1, r2", 11, 2},     {"slt r0, r1, r2", 12, 2},
      {"sge r0, r1, r2", 13, 2},    {"exp r0, r1.w", 14, 1},       {"log r0, r1.w", 15, 1},
      {"lit r0, r1", 16, 1},        {"dst r0, r1, r2", 17, 2},     {"frc r0.xy, r1", 19, 1},
      {"m4x4 r0, v0, c4", 20, 2},   {"m4x3 r0, v0, c8", 21, 2},    {"m3x4 r0, v0, c8", 22, 2},
      {"m3x3 r1, r7, c8", 23, 2},   {"m3x2 r0.xy, v0, c8", 24, 2}, {"expp r0, r1.x", 78, 1},
      {"logp r0, r1.x", 79, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Tokens got = Line(c.line);
    // One opcode and one destination come before the sources. For mad with three sources that
    // makes 5 tokens.
    ASSERT_EQ(2 + c.sources, got.size());
    EXPECT_EQ(c.opcode, got[0]);
  }
}

TEST(VsAssembler, VersionCommentsAndBlankLines) {
  // Both comment signs are used, before the version as well as after a statement, together with
  // blank lines and one line ending in a carriage return. None of them may leave a token.
  Result r =
      Assemble("; header comment\n\n  vs.1.0  // the version\r\nmov r0, v0 ; copy\n// end\n");
  ASSERT_EQ(1, r.ok) << r.errors;
  EXPECT_EQ((Tokens{KQ_VSASM_VERSION_1_0, 1, 0x800F0000, 0x90E40000, KQ_VSASM_END}), r.tokens);
  EXPECT_EQ("", r.errors);

  // Without a final newline; the length stops the text, and so does a zero.
  const char text[] = "vs.1.1\nmov r0, v0\nmov r1, v1";
  kqVsAssembly assembly;
  ASSERT_EQ(1, kqVsAssemble(text, (uint32_t)strlen(text), &assembly));
  // Two moves of three tokens each, plus version and end. The last line counts although no newline
  // closes it.
  EXPECT_EQ(8u, assembly.token_count);
  kqVsAssemblyFree(&assembly);
  // The first line takes 7 characters with its newline and the move 10, so 17 ends just before the
  // second newline. The second move is not read, which leaves 3 + 2 = 5 tokens.
  ASSERT_EQ(1, kqVsAssemble(text, 17, &assembly));  // "vs.1.1\nmov r0, v0"
  EXPECT_EQ(5u, assembly.token_count);
  kqVsAssemblyFree(&assembly);
  // The zero comes at index 6, well before the given length of 18. The text behind it names r12,
  // which is out of range, so reading on would make the call fail. What remains is the version and
  // the end token.
  ASSERT_EQ(1, kqVsAssemble("vs.1.1\0mov r12, v0", 18, &assembly));
  EXPECT_EQ(2u, assembly.token_count);
  kqVsAssemblyFree(&assembly);
  // Freeing also resets the fields, so the struct holds no pointer to freed memory.
  EXPECT_EQ(NULL, assembly.tokens);
  EXPECT_EQ(0u, assembly.token_count);
}

TEST(VsAssembler, RejectsInvalidLinesNamingTheLine) {
  const struct {
    // The limits are tried one past their end. A matrix reads consecutive constants, so m4x4 from
    // c93 would need c93 to c96, and m3x2 from c95 would need c96. With an index relative to a0.x
    // just the fixed part can be checked, as the register's value is unknown until the program
    // runs.
    std::string text;
    // The complete expected output, not a part of it: each message is one line with its own
    // newline, in the order of the source. One source line may give two messages, as vs.2.0 does,
    // being both a missing version and an unknown instruction.
    std::string message;
  } cases[] = {
      {"vs.1.1\nmov r0, c1\nadd r0, c1, c2\n", "line 3: more than one constant register read\n"},
      {"vs.1.1\nadd r0, c[a0.x + 1], c1\n", "line 2: more than one constant register read\n"},
      {"vs.1.1\nmad r0, v1, r1, v2\n", "line 2: more than one input register read\n"},
      {"vs.1.1\nmov r12, v0\n", "line 2: register r12 is out of range (r0 to r11)\n"},
      {"vs.1.1\nmov r0, v16\n", "line 2: register v16 is out of range (v0 to v15)\n"},
      {"vs.1.1\nmov r0, c96\n", "line 2: register c96 is out of range (c0 to c95)\n"},
      {"vs.1.1\nmov r0, c[a0.x + 96]\n", "line 2: constant index 96 is out of range (0 to 95)\n"},
      {"vs.1.1\nm4x4 r0, v0, c93\n", "line 2: matrix c93 runs past c95\n"},
      {"vs.1.1\nm3x2 r0, v0, c95\n", "line 2: matrix c95 runs past c95\n"},
      {"vs.1.1\nmov oT8, v0\n", "line 2: register oT8 is out of range (oT0 to oT7)\n"},
      {"vs.1.1\nmov oD2, v0\n", "line 2: register oD2 is out of range (oD0 to oD1)\n"},
      {"vs.1.1\nmov a1.x, r0\n", "line 2: register a1 is out of range (only a0)\n"},
      {"vs.1.1\nmov a0, r0.x\n", "line 2: a0 takes only the .x write mask\n"},
      {"vs.1.1\nmov a0.y, r0.x\n", "line 2: a0 takes only the .x write mask\n"},
      {"vs.1.1\nadd a0.x, r0, r1\n", "line 2: a0 is written only by mov\n"},
      {"vs.1.1\nmov r0, a0.x\n", "line 2: a0 can be read only as a constant index\n"},
      {"vs.1.1\nmov r0, oPos\n", "line 2: output register oPos cannot be read\n"},
      {"vs.1.1\nmov v0, r0\n", "line 2: register v0 cannot be written\n"},
      {"vs.1.1\nmov c3, r0\n", "line 2: register c3 cannot be written\n"},
      {"vs.1.1\nmov -r0, r1\n", "line 2: a destination cannot be negated\n"},
      {"vs.1.1\nmov r0.yx, v0\n", "line 2: invalid write mask '.yx'\n"},
      {"vs.1.1\nmov r0.xx, v0\n", "line 2: invalid write mask '.xx'\n"},
      {"vs.1.1\nmov r0, v0.xq\n", "line 2: invalid swizzle '.xq'\n"},
      {"vs.1.1\nmov r0, v0.xyzwx\n", "line 2: invalid swizzle '.xyzwx'\n"},
      {"vs.1.1\nmov r0, v0.\n", "line 2: invalid swizzle '.'\n"},
      {"vs.1.1\nfrc r0, c1\n", "line 2: frc writes only .y or .xy\n"},
      {"vs.1.1\nmad r0, r1, r2\n", "line 2: mad takes 4 operands, found 3\n"},
      {"vs.1.1\nmov r0, r1, r2\n", "line 2: mov takes 2 operands, found 3\n"},
      {"vs.1.1\nmov r0,\n", "line 2: missing operand\n"},
      {"vs.1.1\nnop r0\n", "line 2: nop takes 0 operands, found 1\n"},
      {"vs.1.1\nmovx r0, r1\n", "line 2: unknown instruction 'movx'\n"},
      {"vs.1.1\nmov r0, q1\n", "line 2: unknown register 'q1'\n"},
      {"vs.1.1\nmov r0, r\n", "line 2: unknown register 'r'\n"},
      {"vs.1.1\nmov r0, r1x\n", "line 2: unknown register 'r1x'\n"},
      {"vs.1.1\nmov r0, c[a0.y]\n", "line 2: malformed constant index in 'c[a0.y]'\n"},
      {"vs.1.1\nmov r0, c[a0.x + ]\n", "line 2: malformed constant index in 'c[a0.x + ]'\n"},
      {"vs.1.1\nmov r0, c[a0.x\n", "line 2: malformed constant index in 'c[a0.x'\n"},
      {"vs.1.1\nmov r0, v0 v1\n", "line 2: unexpected 'v1' after v0\n"},
      {"mov r0, v0\n", "line 1: the program must start with vs.1.1 or vs.1.0\n"},
      {"; only a comment\n", "line 1: the program must start with vs.1.1 or vs.1.0\n"},
      {"", "line 1: the program must start with vs.1.1 or vs.1.0\n"},
      {"vs.1.1\nvs.1.1\n", "line 2: the version must be the first statement, once\n"},
      {"vs.2.0\n",
       "line 1: the program must start with vs.1.1 or vs.1.0\nline 1: unknown instruction "
       "'vs.2.0'\n"},
      // every faulty line is reported in one pass
      {"vs.1.1\nmov r0, v0\nmov r20, v0\nmov r0, v0\nadd r0, c1, c2\n",
       "line 3: register r20 is out of range (r0 to r11)\nline 5: more than one constant register "
       "read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result r = Assemble(c.text);
    EXPECT_EQ(0, r.ok);
    // A failure gives no tokens at all, even when the lines around the faulty one were valid.
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_EQ(c.message, r.errors);
  }
}

TEST(VsAssembler, InstructionSlotLimit) {
  // 128 slots fit: 124 moves and one m4x4; one more move does not.
  std::string text = "vs.1.1\n";
  // m4x4 stands for four dot products and takes four slots, so 124 + 4 = 128 fills the program
  // exactly although it has 125 instructions.
  for (int i = 0; i < 124; ++i) text += "mov r0, v0\n";
  text += "m4x4 oPos, r0, c4\n";
  EXPECT_EQ(1, Assemble(text).ok);
  text += "mov oD0, c13\n";
  const Result r = Assemble(text);
  EXPECT_EQ(0, r.ok);
  EXPECT_EQ("line 127: the program needs more than 128 instruction slots\n", r.errors);
}

}  // namespace

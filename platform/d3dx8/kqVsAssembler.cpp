// The vs.1.x assembler (see kqVsAssembler.h). One statement per line: the
// version line first, then instructions "op dest, src, ..."; "//" and ";"
// start comments. Every line is checked whole, so one pass reports every
// faulty line.
#include "kqVsAssembler.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns shader text into an array of 32-bit tokens, or into a list of messages with line numbers.
// kqVsAssemble cuts the text into lines, AssembleLine strips comments and handles the version, and
// AssembleInstruction looks up the name, parses the operands, checks the register rules and only
// then emits tokens. Output gathers tokens and messages for the whole run, while State holds what
// one line must know of those before it. After a rejected line the run goes on, to find further
// errors, but a single failure discards all tokens at the end.
struct OpInfo {
  const char* name;
  uint16_t opcode;
  uint8_t sources;
  uint8_t slots;  // instruction slots the macro takes
};

// Columns are name, opcode, number of sources and slots. Names must be in lower case, because
// Equal lowers only the text it is given. The destination is not counted in the sources: mad has 3
// and takes four operands.
const OpInfo kOps[] = {
    {"nop", 0, 0, 1},   {"mov", 1, 1, 1},   {"add", 2, 2, 1},   {"sub", 3, 2, 1},
    {"mad", 4, 3, 1},   {"mul", 5, 2, 1},   {"rcp", 6, 1, 1},   {"rsq", 7, 1, 1},
    {"dp3", 8, 2, 1},   {"dp4", 9, 2, 1},   {"min", 10, 2, 1},  {"max", 11, 2, 1},
    {"slt", 12, 2, 1},  {"sge", 13, 2, 1},  {"exp", 14, 1, 10}, {"log", 15, 1, 10},
    {"lit", 16, 1, 1},  {"dst", 17, 2, 1},  {"frc", 19, 1, 3},  {"m4x4", 20, 2, 4},
    {"m4x3", 21, 2, 3}, {"m3x4", 22, 2, 4}, {"m3x3", 23, 2, 3}, {"m3x2", 24, 2, 2},
    {"expp", 78, 1, 1}, {"logp", 79, 1, 1},
};

// These repeat opcodes from kOps and must stay equal to them.
enum { OP_MOV = 1, OP_FRC = 19 };

// Rows of the matrix a macro reads from its second source.
int MatrixRows(uint16_t opcode) {
  switch (opcode) {
    case 20:
    case 22: return 4;
    case 21:
    case 23: return 3;
    case 24: return 2;
    default: return 1;
  }
}

struct Output {
  uint32_t* tokens;
  uint32_t count, capacity;
  char* errors;
  uint32_t errors_length, errors_capacity;
  int failed;  // some line was rejected
  int out_of_memory;
};

// Once memory has run out this does nothing, so callers need not test each push; kqVsAssemble
// looks at the flag at the end. Capacity goes 256, 512, 1024 and so on.
void PushToken(Output* out, uint32_t token) {
  if (out->out_of_memory) return;
  if (out->count == out->capacity) {
    const uint32_t capacity = out->capacity ? out->capacity * 2 : 256;
    uint32_t* grown = (uint32_t*)realloc(out->tokens, capacity * sizeof(uint32_t));
    // The old block is still valid after a failed realloc and stays in out->tokens, to be freed at
    // the end.
    if (!grown) {
      out->out_of_memory = 1;
      return;
    }
    out->tokens = grown;
    out->capacity = capacity;
  }
  out->tokens[out->count++] = token;
}

// Marks the run as failed even when the message cannot be stored. Messages are cut to 255
// characters, joined with newlines and kept terminated after each call.
void Error(Output* out, int line, const char* format, ...) {
  out->failed = 1;
  if (out->out_of_memory) return;
  char message[256];
  int used = snprintf(message, sizeof message, "line %d: ", line);
  va_list args;
  va_start(args, format);
  vsnprintf(message + used, sizeof message - (size_t)used, format, args);
  va_end(args);
  const uint32_t length = (uint32_t)strlen(message);
  // The 2 extra bytes are the newline and the terminator. errors_length counts the newline but not
  // the terminator.
  const uint32_t needed = out->errors_length + length + 2;
  if (needed > out->errors_capacity) {
    const uint32_t capacity = needed * 2;
    char* grown = (char*)realloc(out->errors, capacity);
    if (!grown) {
      out->out_of_memory = 1;
      return;
    }
    out->errors = grown;
    out->errors_capacity = capacity;
  }
  memcpy(out->errors + out->errors_length, message, length);
  out->errors_length += length;
  out->errors[out->errors_length++] = '\n';
  out->errors[out->errors_length] = 0;
}

// A statement's text: [at, end) of the line, comments removed.
struct Cursor {
  const char* at;
  const char* end;
};

// A carriage return counts as space, so lines ending in CR LF need no special care; the line feed
// is already gone when lines are split.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '.';
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

void SkipSpace(Cursor* c) {
  while (c->at < c->end && IsSpace(*c->at)) ++c->at;
}

// Ignores case in text only. The lengths must match, so a prefix such as "exp" does not match
// "expp".
bool Equal(const char* text, int length, const char* word) {
  if ((int)strlen(word) != length) return false;
  for (int i = 0; i < length; ++i)
    if (Lower(text[i]) != word[i]) return false;
  return true;
}

// Reads a decimal number of at most five digits; false when there is none.
bool ReadNumber(Cursor* c, int* value) {
  int digits = 0, v = 0;
  while (c->at < c->end && IsDigit(*c->at)) {
    // The limit keeps v at 99999 or less, so it cannot overflow an int.
    if (++digits > 5) return false;
    v = v * 10 + (*c->at++ - '0');
  }
  *value = v;
  return digits > 0;
}

struct Register {
  int type;
  int number;
  bool relative;  // c[a0.x + number]
  char name[24];  // as written, for messages
};

// Reads a register name ("r3", "oPos", "c[a0.x + 4]"), checking its range.
bool ReadRegister(Cursor* c, Register* reg, Output* out, int line) {
  const char* start = c->at;
  // Only letters are taken here, so "oT3" splits into the bank "oT" and the number 3 that is read
  // later.
  while (c->at < c->end && ((*c->at >= 'a' && *c->at <= 'z') || (*c->at >= 'A' && *c->at <= 'Z')))
    ++c->at;
  const int letters = (int)(c->at - start);
  reg->relative = false;
  reg->number = 0;
  // The name for messages is at most 20 characters, which fits name[24], and is cut at the first
  // comma, dot or space: "r12.xyz" is shown as "r12".
  const int shown = (int)(c->end - start) < 20 ? (int)(c->end - start) : 20;
  snprintf(reg->name, sizeof reg->name, "%.*s", shown, start);
  for (char* p = reg->name; *p; ++p)
    if (*p == ',' || *p == '.' || IsSpace(*p)) *p = 0;

  if (Equal(start, letters, "opos") || Equal(start, letters, "ofog") ||
      Equal(start, letters, "opts")) {
    reg->type = KQ_VSASM_REG_RASTOUT;
    // The second and third letters tell the three names apart: oPos gives 0, oFog 1 and oPts 2.
    reg->number = Lower(start[1]) == 'p' ? (Lower(start[2]) == 'o' ? 0 : 2) : 1;
    return true;
  }
  if (Equal(start, letters, "c") && c->at < c->end && *c->at == '[') {
    // c[n], c[a0.x], c[a0.x + n] or c[n + a0.x]
    ++c->at;
    // expect_term switches between wanting a term and wanting '+' or ']'. Each kind of term is
    // accepted once, in either order. Starting with true makes "c[]" malformed, and "c[4 +]" fails
    // the same way.
    bool have_a0 = false, have_offset = false, expect_term = true;
    int offset = 0;
    for (;;) {
      SkipSpace(c);
      if (c->at >= c->end) break;
      if (*c->at == ']') break;
      if (!expect_term) {
        if (*c->at != '+') break;
        ++c->at;
        expect_term = true;
        continue;
      }
      // The length is tested first because Equal would otherwise read past the end of the operand.
      if (c->end - c->at >= 4 && Equal(c->at, 4, "a0.x") && !have_a0) {
        have_a0 = true;
        c->at += 4;
      } else if (IsDigit(*c->at) && !have_offset) {
        if (!ReadNumber(c, &offset)) break;
        have_offset = true;
      } else {
        break;
      }
      expect_term = false;
    }
    if (c->at >= c->end || *c->at != ']' || expect_term) {
      Error(out, line, "malformed constant index in '%.*s'", (int)(c->end - start), start);
      return false;
    }
    ++c->at;
    // The name is rewritten in one form, so "c[4]" is shown as c4 and "c[4 + a0.x]" as c[a0.x +
    // 4].
    snprintf(reg->name, sizeof reg->name, have_a0 ? "c[a0.x + %d]" : "c%d", offset);
    reg->type = KQ_VSASM_REG_CONST;
    reg->number = offset;
    reg->relative = have_a0;
    // Only the fixed part can be checked here, since the value of a0 is known only when the shader
    // runs.
    if (offset >= KQ_VSASM_CONSTANTS) {
      Error(out, line, "constant index %d is out of range (0 to %d)", offset,
            KQ_VSASM_CONSTANTS - 1);
      return false;
    }
    return true;
  }

  struct Bank {
    const char* prefix;  // in lower case
    const char* shown;
    int type, count;
  };
  static const Bank kBanks[] = {{"r", "r", KQ_VSASM_REG_TEMP, KQ_VSASM_TEMPS},
                                {"v", "v", KQ_VSASM_REG_INPUT, KQ_VSASM_INPUTS},
                                {"c", "c", KQ_VSASM_REG_CONST, KQ_VSASM_CONSTANTS},
                                {"a", "a", KQ_VSASM_REG_ADDR, 1},
                                {"od", "oD", KQ_VSASM_REG_ATTROUT, KQ_VSASM_COLOURS},
                                {"ot", "oT", KQ_VSASM_REG_TEXCRDOUT, KQ_VSASM_TEXCOORDS}};
  // The whole letter run must equal a prefix, so the order of the banks does not matter.
  for (const Bank& bank : kBanks) {
    if (!Equal(start, letters, bank.prefix)) continue;
    int number;
    // A word character straight after the number, as in "r1x", spoils the name; a dot is left for
    // ParseOperand to read as a suffix.
    if (!ReadNumber(c, &number) || (c->at < c->end && IsWordChar(*c->at) && *c->at != '.')) {
      Error(out, line, "unknown register '%s'", reg->name);
      return false;
    }
    if (number >= bank.count) {
      if (bank.count == 1)
        Error(out, line, "register %s is out of range (only %s0)", reg->name, bank.shown);
      else
        Error(out, line, "register %s is out of range (%s0 to %s%d)", reg->name, bank.shown,
              bank.shown, bank.count - 1);
      return false;
    }
    reg->type = bank.type;
    reg->number = number;
    return true;
  }
  Error(out, line, "unknown register '%s'", reg->name);
  return false;
}

// Component letter to index, -1 for anything else.
int Component(char c) {
  switch (Lower(c)) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: return -1;
  }
}

// The letters after a '.', up to the end of the operand.
int ReadSuffix(Cursor* c, char* letters) {
  int n = 0;
  while (c->at < c->end && !IsSpace(*c->at)) {
    if (n < 8) letters[n] = *c->at;
    ++n;
    ++c->at;
  }
  letters[n < 8 ? n : 8] = 0;
  return n;
}

struct Operand {
  Register reg;
  bool negate;
  uint32_t mask;     // destination: bits x=1, y=2, z=4, w=8
  uint32_t swizzle;  // source: two bits per channel
  bool has_suffix;
};

// Parses one operand, whole: [-]register[.suffix]. dest selects a write mask
// suffix, else a swizzle.
bool ParseOperand(Cursor c, bool dest, Operand* op, Output* out, int line) {
  SkipSpace(&c);
  while (c.end > c.at && IsSpace(c.end[-1])) --c.end;
  op->negate = false;
  op->mask = 0xF;
  op->swizzle = 0xE4;  // .xyzw
  op->has_suffix = false;
  if (c.at >= c.end) {
    Error(out, line, "missing operand");
    return false;
  }
  if (*c.at == '-') {
    op->negate = true;
    ++c.at;
    SkipSpace(&c);
  }
  if (!ReadRegister(&c, &op->reg, out, line)) return false;
  if (c.at < c.end && *c.at == '.') {
    ++c.at;
    op->has_suffix = true;
    char letters[9];
    const int n = ReadSuffix(&c, letters);
    if (dest) {
      uint32_t mask = 0;
      int last = -1;
      bool ok = n >= 1 && n <= 4;
      for (int i = 0; ok && i < n; ++i) {
        const int k = Component(letters[i]);
        // Each letter must come after the one before in x, y, z, w order, which also rules out
        // repeats. An unknown letter is -1 and never exceeds last. ".xz" gives 1 | 4 = 5.
        ok = k > last;
        last = k;
        mask |= 1u << (k < 0 ? 0 : k);
      }
      if (!ok) {
        Error(out, line, "invalid write mask '.%s'", letters);
        return false;
      }
      op->mask = mask;
    } else {
      uint32_t swizzle = 0;
      bool ok = n >= 1 && n <= 4;
      int k = 0;
      for (int i = 0; ok && i < 4; ++i) {
        // With ".xy" the channels read x, y, y, y, giving 0 | 1 << 2 | 1 << 4 | 1 << 6 = 0x54.
        if (i < n) k = Component(letters[i]);  // a short swizzle repeats its last letter
        ok = k >= 0;
        swizzle |= (uint32_t)(k < 0 ? 0 : k) << (2 * i);
      }
      if (!ok) {
        Error(out, line, "invalid swizzle '.%s'", letters);
        return false;
      }
      op->swizzle = swizzle;
    }
  }
  SkipSpace(&c);
  // Catches anything the register and suffix did not use up, such as a second word after a missing
  // comma.
  if (c.at < c.end) {
    Error(out, line, "unexpected '%.*s' after %s", (int)(c.end - c.at), c.at, op->reg.name);
    return false;
  }
  return true;
}

// Carries no negate or relative bit: AssembleInstruction has by then refused negated destinations
// and constant registers, the only ones that can be relative.
uint32_t DestToken(const Operand& op) {
  return KQ_VSASM_PARAM | (uint32_t)op.reg.type << KQ_VSASM_TYPE_SHIFT |
         op.mask << KQ_VSASM_MASK_SHIFT | (uint32_t)op.reg.number;
}

uint32_t SourceToken(const Operand& op) {
  return KQ_VSASM_PARAM | (uint32_t)op.reg.type << KQ_VSASM_TYPE_SHIFT |
         (op.negate ? KQ_VSASM_NEGATE : 0u) | op.swizzle << KQ_VSASM_SWIZZLE_SHIFT |
         (op.reg.relative ? KQ_VSASM_RELATIVE : 0u) | (uint32_t)op.reg.number;
}

struct State {
  bool have_version;
  int slots;
  bool slots_reported;
};

// Checks and encodes one instruction statement.
void AssembleInstruction(Cursor c, State* state, Output* out, int line) {
  const char* name = c.at;
  while (c.at < c.end && IsWordChar(*c.at)) ++c.at;
  const int name_length = (int)(c.at - name);
  const OpInfo* op = NULL;
  for (const OpInfo& candidate : kOps)
    if (Equal(name, name_length, candidate.name)) op = &candidate;
  if (!op) {
    Error(out, line, "unknown instruction '%.*s'", name_length, name);
    return;
  }
  if (c.at < c.end && !IsSpace(*c.at)) {
    Error(out, line, "unexpected '%.*s' after %s", (int)(c.end - c.at), c.at, op->name);
    return;
  }

  // Split the operands at the commas.
  Cursor operands[5];
  int count = 0;
  SkipSpace(&c);
  if (c.at < c.end) {
    const char* from = c.at;
    for (const char* p = c.at;; ++p) {
      if (p == c.end || *p == ',') {
        // Operands past the fifth are counted but not stored, so the message below gives the true
        // number. An empty piece counts as well: "mov r0," has two, and the second is reported as
        // missing.
        if (count < 5) operands[count] = Cursor{from, p};
        ++count;
        if (p == c.end) break;
        from = p + 1;
      }
    }
  }
  const int wanted = op->sources ? op->sources + 1 : 0;
  // Past this check count is at most 4, the size of parsed.
  if (count != wanted) {
    Error(out, line, "%s takes %d operands, found %d", op->name, wanted, count);
    return;
  }

  Operand parsed[4];
  // The call stands before "&& ok" below so that each operand is parsed, and its error reported,
  // even after an earlier one failed.
  bool ok = true;
  for (int i = 0; i < count; ++i)
    ok = ParseOperand(operands[i], i == 0, &parsed[i], out, line) && ok;
  if (!ok) return;

  if (count) {
    const Operand& dest = parsed[0];
    if (dest.negate) {
      Error(out, line, "a destination cannot be negated");
      return;
    }
    if (dest.reg.type == KQ_VSASM_REG_INPUT || dest.reg.type == KQ_VSASM_REG_CONST) {
      Error(out, line, "register %s cannot be written", dest.reg.name);
      return;
    }
    if (dest.reg.type == KQ_VSASM_REG_ADDR) {
      if (op->opcode != OP_MOV) {
        Error(out, line, "a0 is written only by mov");
        return;
      }
      if (dest.mask != 1 || !dest.has_suffix) {
        Error(out, line, "a0 takes only the .x write mask");
        return;
      }
    }
    // The masks 2 and 3 are .y and .xy.
    if (op->opcode == OP_FRC && dest.mask != 2 && dest.mask != 3) {
      Error(out, line, "frc writes only .y or .xy");
      return;
    }
  }

  // Sources: no outputs or a0 read; one constant and one input register.
  int constant = -1, input = -1;
  bool constant_relative = false;
  for (int i = 1; i < count; ++i) {
    const Register& r = parsed[i].reg;
    // Tested before the output registers so that a0 gets its own message.
    if (r.type == KQ_VSASM_REG_ADDR) {
      Error(out, line, "a0 can be read only as a constant index");
      return;
    }
    // Relies on the numbering of the register types: those from KQ_VSASM_REG_RASTOUT upwards are
    // taken as outputs.
    if (r.type >= KQ_VSASM_REG_RASTOUT) {
      Error(out, line, "output register %s cannot be read", r.name);
      return;
    }
    if (r.type == KQ_VSASM_REG_CONST) {
      // Only the second source of a macro is a matrix. Its last row must exist too, so m4x4 can
      // start no higher than KQ_VSASM_CONSTANTS - 4.
      const int rows = i == 2 ? MatrixRows(op->opcode) : 1;
      if (r.number + rows > KQ_VSASM_CONSTANTS) {
        Error(out, line, "matrix %s runs past c%d", r.name, KQ_VSASM_CONSTANTS - 1);
        return;
      }
      // c4 and c[a0.x + 4] share the number 4 but count as different registers, hence the second
      // comparison.
      if (constant >= 0 && (constant != r.number || constant_relative != r.relative)) {
        Error(out, line, "more than one constant register read");
        return;
      }
      constant = r.number;
      constant_relative = r.relative;
    }
    if (r.type == KQ_VSASM_REG_INPUT) {
      if (input >= 0 && input != r.number) {
        Error(out, line, "more than one input register read");
        return;
      }
      input = r.number;
    }
  }

  // Only instructions that passed the checks above are counted. The overrun is reported once, at
  // the instruction that crosses the limit.
  state->slots += op->slots;
  if (state->slots > KQ_VSASM_SLOTS && !state->slots_reported) {
    state->slots_reported = true;
    Error(out, line, "the program needs more than %d instruction slots", KQ_VSASM_SLOTS);
    return;
  }
  // The order is opcode, destination, then sources as written: "mov oPos, v0" gives three tokens
  // and nop one.
  PushToken(out, op->opcode);
  if (count) PushToken(out, DestToken(parsed[0]));
  for (int i = 1; i < count; ++i) PushToken(out, SourceToken(parsed[i]));
}

void AssembleLine(Cursor c, State* state, Output* out, int line) {
  // Comments go first, so a line holding only a comment becomes empty and is skipped, and one may
  // stand before the version.
  for (const char* p = c.at; p < c.end; ++p)
    if (*p == ';' || (*p == '/' && p + 1 < c.end && p[1] == '/')) {
      c.end = p;
      break;
    }
  SkipSpace(&c);
  while (c.end > c.at && IsSpace(c.end[-1])) --c.end;
  if (c.at == c.end) return;

  const int length = (int)(c.end - c.at);
  const bool v10 = Equal(c.at, length, "vs.1.0") || Equal(c.at, length, "vs_1_0");
  const bool v11 = Equal(c.at, length, "vs.1.1") || Equal(c.at, length, "vs_1_1");
  if (v10 || v11) {
    if (state->have_version) {
      Error(out, line, "the version must be the first statement, once");
      return;
    }
    state->have_version = true;
    PushToken(out, v11 ? KQ_VSASM_VERSION_1_1 : KQ_VSASM_VERSION_1_0);
    return;
  }
  if (!state->have_version) {
    state->have_version = true;  // report it once
    Error(out, line, "the program must start with vs.1.1 or vs.1.0");
    // Stands in for the missing version so that this line and the rest can still be checked; the
    // error already ensures the tokens are discarded.
    PushToken(out, KQ_VSASM_VERSION_1_1);
  }
  AssembleInstruction(c, state, out, line);
}

}  // namespace

int kqVsAssemble(const char* text, uint32_t length, kqVsAssembly* result) {
  Output out = {};
  State state = {};
  // The text ends at the first zero byte or after length bytes, whichever comes first. Null text
  // leaves at equal to end, so the loop does not run.
  const char* end = text ? (const char*)memchr(text, 0, length) : NULL;
  if (!end) end = text + (text ? length : 0);

  int line = 1;
  for (const char* at = text; at < end; ++line) {
    const char* stop = (const char*)memchr(at, '\n', (size_t)(end - at));
    if (!stop) stop = end;
    AssembleLine(Cursor{at, stop}, &state, &out, line);
    at = stop + 1;
  }
  // Reached without a version only if no line held a statement. The loop leaves line one past the
  // last, hence the step back.
  if (!state.have_version)
    Error(&out, line > 1 ? line - 1 : 1, "the program must start with vs.1.1 or vs.1.0");
  PushToken(&out, KQ_VSASM_END);

  if (out.failed || out.out_of_memory) {
    free(out.tokens);
    out.tokens = NULL;
    out.count = 0;
  }
  // Messages may be incomplete here, so they are dropped. D3DXAssembleShader relies on this to
  // tell lack of memory from faulty source.
  if (out.out_of_memory) {
    free(out.errors);
    out.errors = NULL;
    out.errors_length = 0;
  }
  result->tokens = out.tokens;
  result->token_count = out.count;
  result->errors = out.errors;
  result->errors_length = out.errors_length;
  return out.failed || out.out_of_memory ? 0 : 1;
}

// Pointers the caller has taken over must be set to null first. Clearing the fields makes a second
// call harmless.
void kqVsAssemblyFree(kqVsAssembly* result) {
  free(result->tokens);
  free(result->errors);
  result->tokens = NULL;
  result->token_count = 0;
  result->errors = NULL;
  result->errors_length = 0;
}

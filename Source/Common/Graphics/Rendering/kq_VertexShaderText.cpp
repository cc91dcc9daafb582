// The vertex-shader generator (see kq_VertexShaderText.h). The program is
// written line by line from fixed fragments; the vertex elements it reads are
// bound to input registers v0, v1, ... in the order it reads them, by turning
// their skip tokens in the declaration into register tokens.
//
// Registers of a lit program: r9 the diffuse colour, r11 emissive plus the
// diffuse sum, r8 the specular colour and power (w), r10 the specular sum
// (r10.w stays 1 until some light's specular term reaches c1.x).
#include "kq_VertexShaderText.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kq_Debug.h"

// Turns a vertex format key and the global shader state into vs.1.1 assembly text and a matching
// vertex declaration. GenerateVertexShaderText clears the working state s, lays out the
// declaration as skip tokens, then runs the steps for position, normal, extrusion, colour,
// coordinates and fog in that order. The steps talk through s: position_source and normal_source
// name the register holding the current value, and each step that moves the value renames it for
// the steps after. The first error stays in s.result while emission continues, so the text counts
// only if the result is 0. All of this is static storage, so one program is built at a time and
// the next call overwrites it.
kqVertexShaderState kqgVertex_shader_state;
char kqgVertex_shader_text[KQ_VS_TEXT_SIZE];
uint32_t kqgVertex_declaration[KQ_VS_DECLARATION_TOKENS];

// Generation state of the program being written.
static struct {
  // Offset of the text's terminator; the next line starts by overwriting it.
  uint32_t write_position;
  int result;  // first failure, 0 while all is well
  kqVertexFormat key;
  kqVertexDeclarationSlots slots;
  char position_source[32];  // PS: "v0" or "r6", at most 13 characters
  char normal_source[32];    // NS: empty, "v<n>" or "r7"
  int next_register;         // n
  // Also the index of the element BindNextColour takes next, which is why both colour binders must
  // raise it.
  int colours_counted;
  int skin_a, skin_b;  // input registers of the skin elements
} s;

// Keeps the first code, since later failures may merely follow from it.
static void Fail(int code) {
  if (!s.result) s.result = code;
}

// ---- Declaration ---------------------------------------------------------

int BuildVertexDeclaration(kqVertexFormat key, uint32_t* tokens, kqVertexDeclarationSlots* slots) {
  kqVertexDeclarationSlots local;
  // A caller that needs just the tokens may pass null; the local copy spares the loop any null
  // tests.
  if (!slots) slots = &local;
  memset(slots, 0xFF, sizeof *slots);  // every slot -1

  kqVertexElement elements[KQ_VERTEX_ELEMENTS_MAX];
  const int count = kq_VertexFormatLayout(key, elements);
  int n = 0;
  tokens[n++] = KQ_VSD_STREAM_0;
  for (int i = 0; i < count; ++i) {
    const kqVertexElement& e = elements[i];
    // Such an element gets no token and its slot stays -1, so binding it later fails.
    if (!e.dwords) continue;  // a short-value element of more than four values
    // A slot is an index into the token array, not an offset into the vertex.
    const int16_t at = (int16_t)n;
    // The dword count sits from bit 16 up: an element of 3 dwords adds 0x30000 to the base.
    // Elements the program does not read stay skips, which keeps the offsets of those behind them
    // right.
    tokens[n++] = KQ_VSD_SKIP_BASE | (uint32_t)e.dwords << 16;
    int16_t* kind_slots = NULL;
    switch (e.kind) {
      case KQ_VE_SHORTS: slots->shorts = at; break;
      case KQ_VE_SKIN_A: slots->skin_a = at; break;
      case KQ_VE_SKIN_B: slots->skin_b = at; break;
      case KQ_VE_RHW_POSITION: kind_slots = slots->rhw; break;
      case KQ_VE_FLOAT3: kind_slots = slots->float3; break;
      case KQ_VE_NORMAL: kind_slots = slots->normal; break;
      case KQ_VE_COLOUR: kind_slots = slots->colour; break;
      case KQ_VE_COORDS: kind_slots = slots->coords; break;
    }
    // An element beyond the slot table keeps its skip token, so the layout holds, but it cannot be
    // bound.
    if (kind_slots && e.index < KQ_VS_DECLARATION_SLOTS) kind_slots[e.index] = at;
  }
  tokens[n++] = KQ_VSD_END;
  // The count includes the stream and end tokens: three non-empty elements give 5.
  return n;
}

// Binds the element whose token is at slot to the next input register with
// the data type, and answers its register; an element already bound keeps
// its register. An element the declaration does not hold fails the program.
static int BindElement(int16_t slot, uint32_t type) {
  // Register 0 is a placeholder that lets emission go on; the recorded failure is what counts.
  if (slot < 0) {
    Fail(KQ_ERROR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  // The new token replaces the skip, so its data type must span as many dwords as the skip did.
  // Otherwise the elements behind it would be read from the wrong offsets.
  uint32_t* token = &kqgVertex_declaration[slot];
  if (!(*token & 0x10000000u)) return (int)(*token & 0x1Fu);  // no longer a skip token
  *token = KQ_VSD_REG_BASE | type << 16 | (uint32_t)s.next_register;
  return s.next_register++;
}

// False for a missing element as well as for one still skipped, so callers need no separate slot
// test.
static bool IsBound(int16_t slot) {
  return slot >= 0 && !(kqgVertex_declaration[slot] & 0x10000000u);
}

// Colour element i; a new binding counts.
static int BindColour(int i) {
  const int16_t slot = s.slots.colour[i];
  // Asking again for the same colour returns its register without raising the count.
  if (IsBound(slot)) return (int)(kqgVertex_declaration[slot] & 0x1Fu);
  const int reg = BindElement(slot, KQ_VSDT_D3DCOLOR);
  ++s.colours_counted;
  return reg;
}

// The first colour element not counted yet.
static int BindNextColour(void) {
  if (s.colours_counted >= KQ_VS_DECLARATION_SLOTS) {
    Fail(KQ_ERROR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  // Colours taken by BindColour are passed over through the shared count. If the diffuse colour
  // has used element 0, the first stage asking here gets element 1; if no colour was read, it gets
  // element 0.
  const int reg = BindElement(s.slots.colour[s.colours_counted], KQ_VSDT_D3DCOLOR);
  ++s.colours_counted;
  return reg;
}

// A set past the table becomes -1, which BindElement reports as an error and IsBound as unbound.
static int16_t CoordSlot(int set) {
  if (set >= KQ_VS_DECLARATION_SLOTS) return -1;
  return s.slots.coords[set];
}

static int BindCoords(int set) {
  // Packed sets are two shorts in one dword, the others two floats in two. Packed values reach the
  // shader unscaled, so the lines reading them multiply by c2.z.
  return BindElement(CoordSlot(set),
                     (s.key & KQ_VF_PACKED_COORDS) ? KQ_VSDT_SHORT2 : KQ_VSDT_FLOAT2);
}

// ---- Lines ---------------------------------------------------------------

void EmitShaderLine(const char* format, ...) {
  // Copy the format and put the position source in place of each
  // VECTOR_SOURCE; the name is never longer than the word.
  static const char kWord[] = "VECTOR_SOURCE";
  const size_t word_length = sizeof kWord - 1;
  char line[64];
  const size_t format_length = strlen(format);
  const size_t name_length = strlen(s.position_source);
  // The format may have at most 63 characters. Since the name is no longer than the word it
  // replaces, substitution cannot make the line outgrow the buffer.
  if (format_length >= sizeof line || name_length > word_length) {
    Fail(KQ_ERROR_NO_MEMORY);
    return;
  }
  memcpy(line, format, format_length + 1);
  // The name goes over the start of the word, then the tail closes up together with its
  // terminator: with r6, "dp4 r0,VECTOR_SOURCE,c%d" becomes "dp4 r0,r6,c%d". The result is still a
  // format string, so a source name must not contain a percent sign.
  for (char* at = strstr(line, kWord); at; at = strstr(at, kWord)) {
    memcpy(at, s.position_source, name_length);
    memmove(at + name_length, at + word_length, strlen(at + word_length) + 1);
    at += name_length;
  }

  // Format at the write position; a line that does not fit with its newline
  // and the terminator is not written.
  char* out = kqgVertex_shader_text + s.write_position;
  const size_t room = KQ_VS_TEXT_SIZE - s.write_position;
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(out, room, line, args);
  va_end(args);
  // The 2 covers newline and terminator: with 10 bytes of room, a line of 8 characters is the
  // longest that fits. Cutting the text at out removes whatever part vsnprintf wrote.
  if (written < 0 || (size_t)written + 2 > room) {
    *out = 0;
    Fail(KQ_ERROR_NO_MEMORY);
    return;
  }
  out[written] = '\n';
  out[written + 1] = 0;
  // Steps over the newline but not the terminator, so the text is a complete string after each
  // line.
  s.write_position += (uint32_t)written + 1;
}

// ---- Light fragments (light index, first register b) -----------------------

static void EmitPointLightSpecular(int, int b) {
  // The light's constants are c(b) colour, c(b+1) position and c(b+2) attenuation, with the two w
  // components multiplied into a linear falloff. r0 becomes the unit vector to the light.
  const char* ps = s.position_source;
  const char* ns = s.normal_source;
  EmitShaderLine("add r0,c%d,-%s", b + 1, ps);
  EmitShaderLine("dp3 r1,r0,r0");
  EmitShaderLine("rsq r2,r1");
  EmitShaderLine("mul r0,r0,r2");
  // r1 holds the squared distance and r2 its inverse root, so dst yields (1, d, d*d, 1/d), ready
  // for the three attenuation factors in c(b+2).
  EmitShaderLine("dst r2,r1,r2");
  EmitShaderLine("mul r1.x,r2.y,c%d.w", b);
  EmitShaderLine("dp3 r2,r2,c%d", b + 2);
  EmitShaderLine("rcp r2,r2");
  // Strength is 1/(a0 + a1*d + a2*d*d) less d*c(b).w*c(b+2).w, so it can drop below zero far away;
  // the later max against c0.x puts a floor under it.
  EmitShaderLine("mad r4.x,r1.x,-c%d.w,r2.x", b + 2);
  EmitShaderLine("add r1,c%d,-%s", 12, ps);
  EmitShaderLine("dp3 r2,r1,r1");
  EmitShaderLine("rsq r3,r2");
  // Adds the unit vector towards c12 to the light vector; normalising the sum gives the half
  // vector for the highlight.
  EmitShaderLine("mad r1,r1,r3,r0");
  EmitShaderLine("dp3 r2,r1,r1");
  EmitShaderLine("rsq r2,r2");
  EmitShaderLine("mul r1,r1,r2");
  EmitShaderLine("dp3 r0.x,r0,%s", ns);
  EmitShaderLine("dp3 r0.y,r1,%s", ns);
  EmitShaderLine("mov r0.w,r%d", 8);
  // lit takes N.L in x, N.H in y and the power in w, and gives diffuse in y and highlight in z.
  // Both are then scaled by the strength in r4.x.
  EmitShaderLine("lit r0,r0");
  EmitShaderLine("mul r0,r0,r4.xxxx");
  EmitShaderLine("max r0,c%d.xxxx,r0", 0);
  EmitShaderLine("mul r1,c%d,r%d", b, 9);
  EmitShaderLine("mad r%d,r1,r0.yyyy,r%d", 11, 11);
  EmitShaderLine("mul r1.xyz,c%d,r%d", b, 8);
  // The slt gives 0 once the highlight reaches c1.x, and the product keeps r10.w at 0 through the
  // lights that follow.
  EmitShaderLine("slt r2,r0.zzzz,c%d.xxxx", 1);
  EmitShaderLine("mul r%d.w,r%d.w,r2.w", 10, 10);
  EmitShaderLine("mad r%d.xyz,r1.xyz,r0.zzz,r%d.xyz", 10, 10);
}

// Same distance terms as the specular version, but no half vector and no lit; the result goes into
// r11 alone.
static void EmitPointLightDiffuse(int, int b) {
  EmitShaderLine("add r0,c%d,-%s", b + 1, s.position_source);
  EmitShaderLine("dp3 r1,r0,r0");
  EmitShaderLine("rsq r2,r1");
  EmitShaderLine("mul r0,r0,r2");
  EmitShaderLine("dp3 r0,r0,%s", s.normal_source);
  EmitShaderLine("dst r1,r1,r2");
  EmitShaderLine("mul r2.x,r1.y,c%d.w", b);
  EmitShaderLine("dp3 r1,r1,c%d", b + 2);
  EmitShaderLine("rcp r1,r1");
  EmitShaderLine("mad r1.x,r2.x,-c%d.w,r1.x", b + 2);
  // Strength is floored before it meets N.L, not after. With c0.x at 0, a strength of -0.2 and N.L
  // of -0.5 would otherwise multiply to +0.1 and light a surface facing away.
  EmitShaderLine("max r1.x,c%d.x,r1.x", 0);
  EmitShaderLine("mul r0.x,r0.x,r1.x");
  EmitShaderLine("max r0.x,c%d.x,r0.x", 0);
  EmitShaderLine("mul r1,c%d,r%d", b, 9);
  EmitShaderLine("mad r%d,r1,r0.xxxx,r%d", 11, 11);
}

static void EmitDirLightSpecular(int, int b) {
  // c(b+1) points the way the light travels, hence the negated normal. The half vector comes ready
  // made in c(b+2), so neither the vertex position nor c12 is read, and there is no attenuation.
  EmitShaderLine("dp3 r0.x,c%d,-%s", b + 1, s.normal_source);
  EmitShaderLine("dp3 r0.y,c%d,-%s", b + 2, s.normal_source);
  EmitShaderLine("mov r0.w,r%d.w", 8);
  EmitShaderLine("lit r1,r0");
  EmitShaderLine("mul r0,c%d,r%d", b, 9);
  EmitShaderLine("mad r%d,r0,r1.yyyy,r%d", 11, 11);
  EmitShaderLine("mul r0.xyz,c%d.xyz,r%d.xyz", b, 8);
  EmitShaderLine("slt r2,r1.zzzz,c%d.xxxx", 1);
  EmitShaderLine("mul r%d.w,r%d.w,r2.w", 10, 10);
  EmitShaderLine("mad r%d.xyz,r0.xyz,r1.zzz,r%d.xyz", 10, 10);
}

static void EmitDirLightDiffuse(int, int b) {
  EmitShaderLine("dp3 r0,c%d,-%s", b + 1, s.normal_source);
  EmitShaderLine("max r0.x,r0.x,c%d.x", 0);
  EmitShaderLine("mul r1,c%d,r%d", b, 9);
  EmitShaderLine("mad r%d,r1,r0.xxxx,r%d", 11, 11);
}

// Reads no normal, so the light adds to r11 whichever way the surface faces. There is no highlight
// either, and r11.w is left alone.
static void EmitPointLightNoFacing(int, int b) {
  EmitShaderLine("sub r0,c%d,%s", b + 1, s.position_source);
  EmitShaderLine("dp3 r1,r0,r0");
  EmitShaderLine("rsq r2,r1");
  EmitShaderLine("dst r0,r2,r1");
  EmitShaderLine("rcp r0,r0");
  EmitShaderLine("dp3 r0,r0,c%d", b + 2);
  EmitShaderLine("mul r1,c%d,r%d", b, 9);
  EmitShaderLine("mad r%d.xyz,r1,r0,r%d.xyz", 11, 11);
}

// ---- Skinning fragments --------------------------------------------------
// Bone b: c(34 + 2b) rotation quaternion, c(35 + 2b) translation, addressed
// through a0.x (the bone index already scaled by c2.x).

// D = v0 rotated by the bone's quaternion, plus its translation.
static void EmitBoneTransform(const char* d) {
  // First r0.xyz = w*v + q x v and r0.w = q.v, then D = w*r0.xyz + (q.v)*q + q x r0.xyz +
  // translation. The quaternion must have unit length, or the result is scaled. A quarter turn
  // about z, q = (0, 0, 0.707, 0.707), takes (1, 0, 0) to (0, 1, 0). d must not be r0 or r2, which
  // are in use; r2 still holds q afterwards for the normal.
  EmitShaderLine("mov r2,c[a0.x + %d]", 34);
  EmitShaderLine("mul r0.xyz,r2.www,v0.xyz");
  EmitShaderLine("mad r0.xyz,r2.yzx,v0.zxy,r0.xyz");
  EmitShaderLine("mad r0.xyz,-r2.zxy,v0.yzx,r0.xyz");
  EmitShaderLine("dp3 r0.w,r2.xyz,v0.xyz");
  EmitShaderLine("mad %s.xyz,r0.xyz,r2.www,c[a0.x + %d].xyz", d, 35);
  EmitShaderLine("mad %s.xyz,r0.www,r2.xyz,%s.xyz", d, d);
  EmitShaderLine("mad %s.xyz,-r0.yzx,r2.zxy,%s.xyz", d, d);
  EmitShaderLine("mad %s.xyz,r0.zxy,r2.yzx,%s.xyz", d, d);
}

// r7 = the source rotated by the quaternion left in r2 by the first bone.
static void EmitSkinNormalRotation(const char* source) {
  char src[32];
  snprintf(src, sizeof src, "%s", source);  // the source may be the normal-source field itself
  EmitShaderLine("mul r0.xyz,r2.www,%s.xyz", src);
  EmitShaderLine("mad r0.xyz,r2.yzx,%s.zxy,r0.xyz", src);
  EmitShaderLine("mad r0.xyz,-r2.zxy,%s.yzx,r0.xyz", src);
  EmitShaderLine("dp3 r0.w,r2.xyz,%s.xyz", src);
  // Same steps as for the position, but without the translation, since a direction does not move.
  // The source has been fully read into r0 by now, so it may be r7 itself.
  EmitShaderLine("mul r%d.xyz,r0.xyz,r2.www", 7);
  EmitShaderLine("mad r7.xyz,r0.www,r2.xyz,r7.xyz");
  EmitShaderLine("mad r7.xyz,-r0.yzx,r2.zxy,r7.xyz");
  EmitShaderLine("mad r7.xyz,r0.zxy,r2.yzx,r7.xyz");
}

// After the first bone: normals follow it when lighting or extrusion reads them.
static void ApplyNormalRotationRule(void) {
  const uint32_t flags = kqgVertex_shader_state.flags;
  // Must run between the first and the second bone transform, because the second overwrites r2. A
  // normal read just for generated coordinates is left unrotated.
  if (!(flags & (KQ_VS_EXTRUSION | KQ_VS_LIGHTING)) || !kq_VertexFormatNormalCount(s.key)) return;
  EmitSkinNormalRotation(s.normal_source);
  snprintf(s.normal_source, sizeof s.normal_source, "r7");
}

static void EmitSkinOneWeight(kqVertexFormat) {
  const char* ps = s.position_source;
  // One instruction fills two components: x gets the bone index A.z times c2.x, w gets A.x times
  // c2.y. The index must move to a0.x before the transform overwrites x; w survives because the
  // transform writes xyz alone.
  EmitShaderLine("mul %s.xw,c%d.xy,v%d.zx", ps, 2, s.skin_a);
  EmitShaderLine("mov a0.x,%s.x", ps);
  EmitBoneTransform(ps);
  ApplyNormalRotationRule();
}

// Bone indices in A.x and A.w, weights in A.z and A.y.
static void EmitSkinTwoWeights(kqVertexFormat) {
  const char* ps = s.position_source;
  EmitShaderLine("mul r3.xy,v%d.xw,c%d.xx", s.skin_a, 2);
  // The position accumulates here, so xyz must start from c1.y and w is set once from c1.z. Each
  // bone's result goes to r1 first and is added by weight.
  EmitShaderLine("mov %s.xyzw,c%d.yyyz", ps, 1);
  EmitShaderLine("mov a0.x,r3.x");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.zzz,%s.xyz", ps, s.skin_a, ps);
  // Placed here so that r2 is still the first bone's quaternion; the normal follows that bone
  // alone, whatever the weights.
  ApplyNormalRotationRule();
  EmitShaderLine("mov a0.x,r3.y");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.yyy,%s.xyz", ps, s.skin_a, ps);
}

// Bone indices are the bytes of A, weights the bytes of B.
static void EmitSkinThreeWeights(kqVertexFormat) {
  const char* ps = s.position_source;
  // All four indices are scaled although three are used here; EmitSkinFourWeights picks up r3.w
  // afterwards. The bone transform leaves r3 untouched.
  EmitShaderLine("mul r3.xyzw,v%d.xyzw,c%d.xxxx", s.skin_a, 2);
  EmitShaderLine("mov %s.xyzw,c%d.yyyz", ps, 1);
  // The z byte comes first and decides the normal's rotation. A D3DCOLOR input puts its lowest
  // byte in z, so z, y, x, w follows the bytes in memory.
  EmitShaderLine("mov a0.x,r3.z");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.zzz,%s.xyz", ps, s.skin_b, ps);
  ApplyNormalRotationRule();
  EmitShaderLine("mov a0.x,r3.y");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.yyy,%s.xyz", ps, s.skin_b, ps);
  EmitShaderLine("mov a0.x,r3.x");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.xxx,%s.xyz", ps, s.skin_b, ps);
}

static void EmitSkinFourWeights(kqVertexFormat key) {
  const char* ps = s.position_source;
  // Relies on what the three-bone code leaves behind: the scaled fourth index in r3.w and the
  // partial sum in the position register.
  EmitSkinThreeWeights(key);
  EmitShaderLine("mov a0.x,r3.w");
  EmitBoneTransform("r1");
  EmitShaderLine("mad %s.xyz,r1.xyz,v%d.www,%s.xyz", ps, s.skin_b, ps);
}

// ---- Program steps -------------------------------------------------------

// r7 = the packed normal unpacked from 0..1 to -1..1.
static void BindPackedNormal(void) {
  const int reg = BindElement(s.slots.normal[0], KQ_VSDT_D3DCOLOR);
  snprintf(s.normal_source, sizeof s.normal_source, "r7");
  // The range change needs c0.z = 2 and c0.w = 1; an input of 0.75 then becomes 0.5.
  EmitShaderLine("mad r%d,v%d,c%d.zzzz,-c%d.wwww", 7, reg, 0, 0);
}

static void EmitColourPackedPosition(void) {
  // Position, colour and point size are all worked out from these two colour elements. They are
  // bound in order, so they take input registers 0 and 1.
  const int v0 = BindColour(0), v1 = BindColour(1);
  snprintf(s.position_source, sizeof s.position_source, "r%d", 6);
  const char* ps = s.position_source;
  EmitShaderLine("mad r0,v%d,c%d.zzzz,-c%d.wwww", v0, 0, 0);
  EmitShaderLine("mad r2,r0,c%d.wwww,c%d", 67, 67);
  EmitShaderLine("mul r3,v%d.wwww,c%d.xxxx", v0, 72);
  EmitShaderLine("mul r3,r3,r2");
  EmitShaderLine("mad %s,r3,c%d.wwwx,c%d.xzxy", ps, 68, 68);
  EmitShaderLine("mad %s.xyz,r0,c%d.www,%s.xyz", ps, 71, ps);
  EmitShaderLine("mad r2,c%d.y,v%d.z,c%d.z", 71, v1, 71);
  EmitShaderLine("mul r0,c%d,r2.xxxx", 69);
  EmitShaderLine("mul r1,c%d,r2.xxxx", 70);
  EmitShaderLine("sub r2.x,%s.w,c%d.w", ps, 66);
  EmitShaderLine("mul r0,r0,r2.xxxx");
  // The colour is written here, so GenerateVertexShaderText leaves out the unlit colour step in
  // this mode.
  EmitShaderLine("mad oD0,r1,c%d.wwww,r0", 66);
  // c7 is the last row of the matrix at c4, so this is the clip-space w. Dividing by it shrinks
  // the point with distance.
  EmitShaderLine("dp4 r0.x,%s,c%d", ps, 7);
  EmitShaderLine("mul r0.x,r0.x,c%d.x", 71);
  EmitShaderLine("mad r1.x,v%d.y,c%d.y,c%d.z", v1, 72, 72);
  EmitShaderLine("rcp r0.x,r0.x");
  EmitShaderLine("mul oPts.x,r0.x,r1.x");
}

static void EmitShortPackedPosition(void) {
  const int v0 = BindElement(s.slots.shorts, KQ_VSDT_SHORT4);
  // Must be set before the lines below, whose VECTOR_SOURCE is replaced by this name.
  snprintf(s.position_source, sizeof s.position_source, "r%d", 6);
  EmitShaderLine("mad r5.xyzw,v%d.xyzw,c%d.zzzz,c%d.xyyy", v0, 72, 72);
  // Takes 1 off when the sum has passed c0.w. With c0.w at 1, a phase of 1.3 wraps to 0.3, and t
  // fills all components of the position register.
  EmitShaderLine("slt r1,c%d.wwww,r5.xxxx", 0);
  EmitShaderLine("sub VECTOR_SOURCE,r5.xxxx,r1");
  EmitShaderLine("mad r2,VECTOR_SOURCE.xxxx,c%d.yyyy,c%d.xxxx", 70, 70);
  EmitShaderLine("mad r1,r5.wwww,c%d.xxxx,c%d.yyyy", 71, 71);
  EmitShaderLine("mul r1,VECTOR_SOURCE.xxxx,r1");
  EmitShaderLine("mul r1,r1,c%d", 69);
  EmitShaderLine("mul r1.w,VECTOR_SOURCE.x,c%d.w", 69);
  EmitShaderLine("add oD0,r1,c%d", 68);
  // Builds the powers of t: after these two lines the register holds t^3, t^2, t in x, y, z, and w
  // is filled next. The dot products with c66 and c67 are then cubics in t.
  EmitShaderLine("mul VECTOR_SOURCE.xy,VECTOR_SOURCE.xy,VECTOR_SOURCE.xy");
  EmitShaderLine("mul VECTOR_SOURCE.x,VECTOR_SOURCE.x,VECTOR_SOURCE.z");
  EmitShaderLine("mov VECTOR_SOURCE.w,c%d.w", 0);
  EmitShaderLine("dp4 r1.x,VECTOR_SOURCE,c%d", 66);
  // Has to follow the c66 product, because it replaces z, which that product needs as t.
  EmitShaderLine("dp4 VECTOR_SOURCE.z,VECTOR_SOURCE,c%d", 67);
  EmitShaderLine("mov r5.x,c%d.x", 0);
  // Brings (r5.y, r5.z) to about unit length without rsq, using 1 - 0.5*(len2 - 1) when c0.y is
  // 0.5 and c0.w is 1. For a squared length of 1.1 this gives 0.95, against an exact 0.953; it
  // holds near length 1. The c66 cubic in r1.x then scales the direction as a radius.
  EmitShaderLine("dp3 VECTOR_SOURCE.x,r5.yzx,r5.yzx");
  EmitShaderLine("sub VECTOR_SOURCE.x,VECTOR_SOURCE.x,c%d.w", 0);
  EmitShaderLine("mad VECTOR_SOURCE.x,VECTOR_SOURCE.x,-c%d.y,c%d.w", 0, 0);
  EmitShaderLine("mul VECTOR_SOURCE.xy,VECTOR_SOURCE.xx,r5.yz");
  EmitShaderLine("mul VECTOR_SOURCE.xy,VECTOR_SOURCE.xy,r1.xx");
  EmitShaderLine("dp4 r0,VECTOR_SOURCE,c%d", 7);
  EmitShaderLine("rcp r0.x,r0.x");
  EmitShaderLine("mul oPts.x,r0.x,r2.x");
}

// Mode 0 or 3: the first three-float element, skinned or not. Answers
// whether the normal was already bound (a packed normal is unpacked before
// the skinning rotates it).
static bool EmitModelPosition(bool need_normal) {
  // Has to be the first binding, because the bone fragments name v0 outright.
  BindElement(s.slots.float3[0], KQ_VSDT_FLOAT3);
  // Skinning of a key without bone weights has nothing to blend: such a
  // vertex stays where it is rather than reading a position never written.
  const uint32_t weights = kq_VertexFormatWeights(s.key);
  if (!(kqgVertex_shader_state.flags & KQ_VS_SKINNING) || weights < 1 || weights > 4) {
    snprintf(s.position_source, sizeof s.position_source, "v0");
    return false;
  }
  snprintf(s.position_source, sizeof s.position_source, "r6");
  // One or two bones keep indices and weights together in A. Three or four need B for the weights,
  // and it is bound first, so B is v1 and A is v2.
  if (weights <= 2) {
    s.skin_a = BindElement(s.slots.skin_a, KQ_VSDT_D3DCOLOR);
  } else {
    s.skin_b = BindElement(s.slots.skin_b, KQ_VSDT_D3DCOLOR);
    s.skin_a = BindElement(s.slots.skin_a, KQ_VSDT_D3DCOLOR);
  }
  // Names the normal's register before it is bound, since the skinning lines already read it. This
  // is right only while nothing else is bound between here and the normal step.
  snprintf(s.normal_source, sizeof s.normal_source, "v%d", s.next_register);
  const bool packed_first = need_normal && (s.key & KQ_VF_PACKED_NORMALS);
  if (packed_first) BindPackedNormal();
  switch (weights) {
    case 1: EmitSkinOneWeight(s.key); break;
    case 2: EmitSkinTwoWeights(s.key); break;
    case 3: EmitSkinThreeWeights(s.key); break;
    default: EmitSkinFourWeights(s.key); break;
  }
  return packed_first;
}

static void EmitExtrusion(void) {
  const char* ps = s.position_source;
  const char* ns = s.normal_source;
  switch ((kqgVertex_shader_state.flags >> KQ_VS_EXTRUSION_SHIFT) & 3u) {
    case 1:
      // Here c17 is a point: the vertex moves straight away from it by c17.w when its normal
      // points the same way, as judged by the sge. Other vertices stay where they are.
      EmitShaderLine("sub r0,%s,c%d", ps, 17);
      EmitShaderLine("dp3 r1,r0,r0");
      EmitShaderLine("rsq r1,r1");
      EmitShaderLine("mul r3,r0,r1");
      EmitShaderLine("dp3 r0,r3,%s", ns);
      EmitShaderLine("sge r1,r0,c%d.xxxx", 0);
      EmitShaderLine("mul r0,r3,c%d.wwww", 17);
      // Clears w so that adding the offset leaves the position's w unchanged.
      EmitShaderLine("sub r0.w,r0.w,r0.w");
      EmitShaderLine("mad r%d,r0,r1,%s", 6, ps);
      break;
    case 0:
      // Here c17.xyz is itself the direction, used as it stands without normalising.
      EmitShaderLine("dp3 r0,c%d,%s", 17, ns);
      EmitShaderLine("sge r1,r0,c%d.xxxx", 0);
      EmitShaderLine("mul r0,c%d,c%d.wwww", 17, 17);
      EmitShaderLine("sub r0.w,r0.w,r0.w");
      EmitShaderLine("mad r%d,r0,r1,%s", 6, ps);
      break;
    // Modes 2 and 3 emit nothing, and the position keeps its old name.
    default: return;
  }
  // From here on the clip position, coordinates and fog read the extruded vertex.
  snprintf(s.position_source, sizeof s.position_source, "r6");
}

// The clip test: alpha 0 on the far side of the plane c17.
static void EmitClipTest(void) {
  // Leaves 1 or 0 in r0.w, which the caller must multiply into the alpha at once, as other
  // fragments reuse r0. c17 is the register extrusion reads too.
  EmitShaderLine("dp3 r0.w,%s,c%d", s.position_source, 17);
  EmitShaderLine("sge r0.w,r0.w,c%d.w", 17);
}

static void EmitUnlitColour(void) {
  const uint32_t flags = kqgVertex_shader_state.flags;
  const uint32_t source = (flags >> KQ_VS_DIFFUSE_SHIFT) & 3u;
  if (!kq_VertexFormatColourCount(s.key) || source == 0) {
    EmitShaderLine("mov oD0,c%d", 13);
    // The clip test wins over forced alpha when both flags are set.
    if (flags & KQ_VS_CLIP_ALPHA) {
      EmitClipTest();
      EmitShaderLine("mul oD0.w,r0.w,c%d.w", 13);
    } else if (flags & KQ_VS_FORCED_ALPHA) {
      EmitShaderLine("mov oD0.w,c%d.x", 0);
    }
    return;
  }
  const int colour = BindColour(0);
  if (source == 1)
    EmitShaderLine("mov oD0,v%d", colour);
  else
    EmitShaderLine("mul oD0,v%d,c%d", colour, 13);
  // The line above has already written a full colour, so what follows settles just the alpha. With
  // vertex alpha and no clip test that value stands; otherwise alpha is replaced.
  if (flags & KQ_VS_CLIP_ALPHA) {
    EmitClipTest();
    if (flags & KQ_VS_VERTEX_ALPHA)
      EmitShaderLine("mul oD0.w,r0.w,v%d.w", colour);
    else
      EmitShaderLine("mul oD0.w,r0.w,c%d.w", 13);
  } else if (!(flags & KQ_VS_VERTEX_ALPHA)) {
    if (flags & KQ_VS_FORCED_ALPHA)
      EmitShaderLine("mov oD0.w,c%d.x", 0);
    else
      EmitShaderLine("mov oD0.w,c%d.w", 13);
  }
}

static void EmitLitColour(void) {
  const kqVertexShaderState& state = kqgVertex_shader_state;
  const uint32_t flags = state.flags;
  const uint32_t source = (flags >> KQ_VS_DIFFUSE_SHIFT) & 3u;
  const uint32_t specular = (flags >> KQ_VS_SPECULAR_SHIFT) & 3u;

  if (!kq_VertexFormatColourCount(s.key) || source == 0)
    EmitShaderLine("mov r%d,c%d", 9, 13);
  else if (source == 1)
    EmitShaderLine("mov r%d,v%d", 9, BindColour(0));
  else
    EmitShaderLine("mul r%d,v%d,c%d", 9, BindColour(0), 13);
  EmitShaderLine("mov r%d,c%d", 11, 15);
  if (specular) {
    EmitShaderLine("mov r%d,c%d", 8, 14);
    EmitShaderLine("mov r%d,c%d.xxxw", 10, 0);
  }

  for (int i = 0; i < state.light_count; ++i) {
    // Three constants per light from c22: light 0 has c22 to c24, light 1 c25 to c27. Four lights
    // end at c33, right below the first bone at c34.
    const int b = 22 + 3 * i;
    const uint8_t type = state.light_types[i];
    // Specular mode 3 sets up r8 and r10 as well, but its lights use the diffuse fragments.
    const bool with_specular = (type & KQ_LIGHT_SPECULAR) && (specular == 1 || specular == 2);
    switch (type & KQ_LIGHT_KIND_MASK) {
      case KQ_LIGHT_KIND_DIRECTIONAL:
        if (with_specular)
          EmitDirLightSpecular(i, b);
        else
          EmitDirLightDiffuse(i, b);
        break;
      case KQ_LIGHT_KIND_POINT:
        if (with_specular)
          EmitPointLightSpecular(i, b);
        else
          EmitPointLightDiffuse(i, b);
        break;
      case KQ_LIGHT_KIND_POINT_NO_FACING: EmitPointLightNoFacing(i, b); break;
      default: break;
    }
  }

  if (specular == 2) {
    // This mode outputs the highlights alone, without r11. The mov also writes w, so the alpha
    // line has to come after it.
    EmitShaderLine("mov oD0,r%d.xyz", 10);
    if (flags & KQ_VS_CLIP_ALPHA) {
      EmitClipTest();
      EmitShaderLine("mul oD0.w,r0.w,r%d.w", 9);
    } else {
      EmitShaderLine("mov oD0.w,r%d.w", 9);
    }
    return;
  }
  // c11 acts as ambient light on the diffuse colour, with the sum of the lights added.
  EmitShaderLine("mad oD0.xyz,c%d,r%d,r%d", 11, 9, 11);
  if (flags & KQ_VS_CLIP_ALPHA) {
    EmitClipTest();
    EmitShaderLine("mul oD0.w,r0.w,r%d.w", 9);
  } else if (flags & KQ_VS_FORCED_ALPHA) {
    EmitShaderLine("mov oD0.w,c%d.x", 0);
  } else if (specular) {
    // With c15.w at 0 or more, a highlight that has set r10.w to 0 fails this test and makes the
    // alpha 0.
    EmitShaderLine("slt r0.w,c%d.w,r%d.w", 15, 10);
    EmitShaderLine("mul oD0.w,r0.w,r%d.w", 9);
  } else {
    EmitShaderLine("mov oD0.w,r%d.w", 9);
  }
  if (specular == 1) EmitShaderLine("mov oD1.xyz,r%d", 10);
}

// Coordinates generated from the position and the normal (sources 4, 5, 7).
static void EmitGeneratedCoords(int stage, int source, bool has_normals) {
  const char* ps = s.position_source;
  const char* ns = s.normal_source;
  // Without normals in the key this source writes no coordinates here.
  if (source == KQ_VS_STAGE_SOURCE_REFLECTION && has_normals) {
    EmitShaderLine("m4x3 r0,%s,c%d", ps, 8);
    EmitShaderLine("dp3 r2,r0,r0");
    EmitShaderLine("rsq r2,r2");
    EmitShaderLine("mul r0.xyz,r0.xyz,r2.xxx");
    EmitShaderLine("m3x3 r1,%s,c%d", ns, 8);
    EmitShaderLine("dp3 r2,r0.xyz,r1.xyz");
    // Doubling N.E gives the mirrored vector 2*(N.E)*N - E in the next line. Its x and y are then
    // mapped to 0..1 with c0.y at 0.5, so -1 becomes 0 and 1 becomes 1.
    EmitShaderLine("add r2.x,r2.x,r2.x");
    EmitShaderLine("mad r0.xyz,r2.xxx,r1.xyz, -r0.xyz");
    EmitShaderLine("mad oT%d.xy,r0.xy,c%d.yy,c%d.yy", stage, 0, 0);
  } else if (source == KQ_VS_STAGE_SOURCE_VIEW) {
    EmitShaderLine("m4x3 r0,%s,c%d", ps, 8);
    EmitShaderLine("dp3 r2,r0,r0");
    EmitShaderLine("rsq r2,r2");
    EmitShaderLine("mul r0.xyz,r0.xyz,r2.xxx");
    EmitShaderLine("mad oT%d.xy,r0.xy,c%d.yy,c%d.yy", stage, 0, 0);
  } else if (source == KQ_VS_STAGE_SOURCE_NORMAL && has_normals) {
    // Two rows are enough, as just x and y are used. The negated factor below flips both: with
    // c0.y at 0.5, x = 1 maps to 0.
    EmitShaderLine("dp3 r0.x,%s,c%d    ", ns, 8);
    EmitShaderLine("dp3 r0.y,%s,c%d   ", ns, 9);
    EmitShaderLine("mad oT%d.xy,r0.xy,-c%d.yy,c%d.yy", stage, 0, 0);
  }
}

// A coordinate set or colour copied, transformed or scrolled into oT<stage>.
static void EmitCopiedCoords(int stage, uint8_t c, int set) {
  const bool packed = (s.key & KQ_VF_PACKED_COORDS) != 0;
  int copy_register;
  if (c & KQ_VS_STAGE_FROM_COLOUR) {
    copy_register = BindNextColour();
  } else {
    copy_register = BindCoords(set);
  }
  if (!(c & (KQ_VS_STAGE_TRANSFORM | KQ_VS_STAGE_SCROLL))) {
    if (packed)
      EmitShaderLine("mul oT%d.xy,v%d.xy,c%d.zz", stage, copy_register, 2);
    else
      EmitShaderLine("mov oT%d.xy,v%d.xy", stage, copy_register);
    return;
  }
  // Transform and scroll read the coordinate set itself, which must be bound.
  const int16_t slot = CoordSlot(set);
  // Matters when the stage copies from a colour: that binds the colour, not the set, so an earlier
  // step must have bound the set.
  if (!IsBound(slot)) {
    Fail(KQ_ERROR_PARAMETER_OUT_OF_RANGE);
    return;
  }
  const int r = (int)(kqgVertex_declaration[slot] & 0x1Fu);
  if (c & KQ_VS_STAGE_TRANSFORM) {
    if (packed) {
      // A two-value input is filled up to (u, v, 0, 1). The xyw swizzle below therefore feeds (u,
      // v, w) to dp3, and the z of each constant row acts as the translation.
      EmitShaderLine("mul r0,v%d,c%d.zzyy", r, 2);
      EmitShaderLine("dp3 oT%d.x,r0.xyw,c%d.xyz", stage, 34 + 4 * stage);
      EmitShaderLine("dp3 oT%d.y,r0.xyw,c%d.xyz", stage, 35 + 4 * stage);
    } else {
      EmitShaderLine("dp3 oT%d.x,v%d.xyw,c%d.xyz", stage, r, 34 + 4 * stage);
      EmitShaderLine("dp3 oT%d.y,v%d.xyw,c%d.xyz", stage, r, 35 + 4 * stage);
    }
    return;
  }
  // frc in vs.1.1 can write just y or xy, so the first line fills both from c.x and the second
  // corrects y. The order cannot be swapped. A scroll of 3.25 becomes 0.25.
  EmitShaderLine("frc r0.xy,c%d.x", 18 + stage);
  EmitShaderLine("frc r0.y,c%d.y", 18 + stage);
  if (packed)
    EmitShaderLine("mad oT%d.xy,c%d.zz,v%d.xy,r0.xy", stage, 2, r);
  else
    EmitShaderLine("add oT%d.xy,r0.xy,v%d.xy", stage, r);
}

static void EmitStageCoords(int stage) {
  const uint8_t c = kqgVertex_shader_state.stage_coords[stage];
  const int source = c & KQ_VS_STAGE_SOURCE_MASK;
  const bool has_normals = kq_VertexFormatNormalCount(s.key) != 0;
  const bool packed = (s.key & KQ_VF_PACKED_COORDS) != 0;
  EmitGeneratedCoords(stage, source, has_normals);

  // Both the normal and the position go through the same two rows, and the coordinates are the
  // products of the results.
  if (source == KQ_VS_STAGE_SOURCE_PROJECTION && has_normals) {
    EmitShaderLine("dp4 r0.x,%s,c%d    ", s.normal_source, 18 + 2 * stage);
    EmitShaderLine("dp4 r0.y,%s,c%d   ", s.normal_source, 19 + 2 * stage);
    EmitShaderLine("dp4 r1.x,%s,c%d    ", s.position_source, 18 + 2 * stage);
    EmitShaderLine("dp4 r1.y,%s,c%d   ", s.position_source, 19 + 2 * stage);
    EmitShaderLine("mul oT%d.xy,r0.xy,r1.xy", stage);
  } else if (!(c & KQ_VS_STAGE_FLIPBOOK)) {
    // The source number doubles as the coordinate set. A set the key does not hold leaves oT
    // unwritten here, unless the stage reads a colour.
    if (source < (int)kq_VertexFormatCoordCount(s.key) || (c & KQ_VS_STAGE_FROM_COLOUR))
      EmitCopiedCoords(stage, c, source);
  } else if (!(c & KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX)) {
    const int r = BindCoords(source);
    // The frame is packed in c.z: the fraction is the column offset, the whole part the row, which
    // is then multiplied by the cell height c.y. With c.xy at 0.25, 1.75 gives the offset (0.75,
    // 0.25), the last column of the second row.
    EmitShaderLine("frc r1.xy,c%d.zw", 18 + stage);
    EmitShaderLine("add r1.y,c%d.z,-r1.x", 18 + stage);
    EmitShaderLine("mul r1.y,r1.y,c%d.y", 18 + stage);
    if (packed) {
      EmitShaderLine("mul r0.xy,v%d.xy,c%d.zz", r, 2);
      EmitShaderLine("mad oT%d.xy,r0.xy,c%d.xy,r1.xy", stage, 18 + stage);
    } else {
      EmitShaderLine("mad oT%d.xy,v%d.xy,c%d.xy,r1.xy", stage, r, 18 + stage);
    }
  } else {
    const int n = BindNextColour();
    EmitShaderLine("mul r2.w,v%d.w,c%d.x", n, 2);
    // Both z and w get frame * c.y, because a two-letter swizzle repeats its last letter. With
    // c.xy at 0.25, frame 7 gives 1.75, which splits into the offset (0.75, 0.25). One colour
    // element supplies the coordinates in xy and the frame in w.
    EmitShaderLine("mul r0.zw,r2.ww,c%d.xy", 18 + stage);
    EmitShaderLine("frc r1.xy,r0.zw");
    EmitShaderLine("add r1.y,r0.z,-r1.x");
    EmitShaderLine("mul r1.y,r1.y,c%d.y", 18 + stage);
    EmitShaderLine("mad oT%d.xy,v%d.xy,c%d.xy,r1.xy", stage, n, 18 + stage);
  }
}

// The caller fills kqgVertex_shader_state first. The declaration is ready only after this returns,
// since binding goes on rewriting its tokens during emission.
int GenerateVertexShaderText(kqVertexFormat key) {
  const kqVertexShaderState& state = kqgVertex_shader_state;
  const uint32_t flags = state.flags;
  const int stages = (int)(flags & KQ_VS_ACTIVE_STAGES_MASK);
  const bool has_normals = kq_VertexFormatNormalCount(key) != 0;
  const bool lit = has_normals && (flags & KQ_VS_LIGHTING);
  const uint32_t position_mode = (flags >> KQ_VS_POSITION_SHIFT) & 3u;

  // 1. Fresh program, fresh declaration.
  memset(&s, 0, sizeof s);
  s.key = key;
  kqgVertex_shader_text[0] = 0;
  BuildVertexDeclaration(key, kqgVertex_declaration, &s.slots);
  // Stops before anything is written: the text is empty and the declaration holds nothing but
  // skips.
  if (state.light_count > KQ_VS_LIGHTS_MAX) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;

  // 2. The normal is read for lighting, extrusion and generated coordinates.
  bool need_normal = false;
  if (has_normals) {
    need_normal = (flags & (KQ_VS_LIGHTING | KQ_VS_EXTRUSION)) != 0;
    // Sources above 3 count as generated and bind the normal, even the view source, which does not
    // read it.
    for (int i = 0; i < stages; ++i)
      if ((state.stage_coords[i] & KQ_VS_STAGE_SOURCE_MASK) > 3) need_normal = true;
  }

  // 3-4. Version and position.
  EmitShaderLine("vs.1.1");
  bool normal_bound = false;
  if (position_mode == 1)
    EmitColourPackedPosition();
  else if (position_mode == 2)
    EmitShortPackedPosition();
  else
    normal_bound = EmitModelPosition(need_normal);

  // 5. Normal.
  if (need_normal && !normal_bound) {
    // Skinning may have left r7 here, the rotated normal; that name must survive while the element
    // itself is bound now.
    if (!s.normal_source[0])
      snprintf(s.normal_source, sizeof s.normal_source, "v%d", s.next_register);
    if (key & KQ_VF_PACKED_NORMALS)
      BindPackedNormal();
    else
      BindElement(s.slots.normal[0], KQ_VSDT_FLOAT3);
  }

  // 6-7. Extrusion and the clip-space position.
  if ((flags & KQ_VS_EXTRUSION) && has_normals) EmitExtrusion();
  // Expands to four dp4 with c4 to c7 and comes after extrusion, so the moved vertex is what gets
  // projected.
  EmitShaderLine("m4x4 oPos,VECTOR_SOURCE,c%d", 4);

  // 8-9. Colour.
  if (lit)
    EmitLitColour();
  else if (position_mode == 0)
    EmitUnlitColour();

  // 10-12. Texture coordinates, fog, point size.
  for (int stage = 0; stage < stages; ++stage) EmitStageCoords(stage);
  EmitShaderLine("dp4 r0,%s,c%d", s.position_source, 7);
  EmitShaderLine("add r0, r0, -c%d.x", 16);
  // Fog is c16.w - (w - c16.x)*c16.z, with w the clip-space w. For x = 10, z = 0.01 and w = 1 in
  // c16, a vertex at w = 60 gets 0.5.
  EmitShaderLine("mad oFog.x, -r0.x, c%d.z, c%d.w", 16, 16);
  // Modes 1 and 2 have already written oPts themselves.
  if (position_mode == 0 && (flags & KQ_VS_POINT_SIZE)) EmitShaderLine("mov oPts.x,c%d.w", 2);
  return s.result;
}

// The vertex-shader generator: program texts for a table of keys and states
// against texts worked out by hand, the declaration's bindings, refused
// states, and every program of a wide sweep accepted by the assembler.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kqVsAssembler.h"
#include "kq_Debug.h"
#include "kq_VertexShaderText.h"

namespace {

// One entry for each program line, without its newline.
typedef std::vector<std::string> Lines;

const uint32_t F3 = KQ_VF_FLOAT3(1);
const uint32_t N1 = KQ_VF_NORMALS(1);

// Builds the declaration token that loads an element into input register v<reg>: the data type
// sits at bit 16 and the register number in the low bits.
uint32_t Reg(uint32_t reg, uint32_t type) { return KQ_VSD_REG_BASE | type << 16 | reg; }
// Builds the token that steps over stream data no register needs. The count is in 32-bit words, so
// an unused pair of floats is Skip(2). Leaving the token out would shift the elements after it.
uint32_t Skip(uint32_t dwords) { return KQ_VSD_SKIP_BASE | dwords << 16; }

// Cuts a program at its newlines. A last line without one gets a marker appended, so it can't
// equal an expected line and the missing newline shows up as a failure. An empty text gives no
// lines.
Lines Split(const char* text) {
  Lines lines;
  const char* at = text;
  while (*at) {
    const char* end = strchr(at, '\n');
    if (!end) {
      lines.push_back(std::string(at) + "<no newline>");
      break;
    }
    lines.push_back(std::string(at, end));
    at = end + 1;
  }
  return lines;
}

Lines Fog(const char* position) {
  return {std::string("dp4 r0,") + position + ",c7", "add r0, r0, -c16.x",
          "mad oFog.x, -r0.x, c16.z, c16.w"};
}

// Strings program fragments together in the order given, which has to be the order in which the
// generator writes them.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The nine lines of one bone's transform into d.
Lines Bone(const char* d) {
  const std::string D = d;
  // A bone is two constants: a rotation quaternion at a0.x + 34 and a translation at a0.x + 35.
  // The first five lines multiply quaternion and position into r0, the rest multiply by the
  // conjugate and add the translation. r0 and r2 are scratch, so d can be neither. Only d.xyz is
  // written, so the caller has to supply w.
  return {"mov r2,c[a0.x + 34]",
          "mul r0.xyz,r2.www,v0.xyz",
          "mad r0.xyz,r2.yzx,v0.zxy,r0.xyz",
          "mad r0.xyz,-r2.zxy,v0.yzx,r0.xyz",
          "dp3 r0.w,r2.xyz,v0.xyz",
          "mad " + D + ".xyz,r0.xyz,r2.www,c[a0.x + 35].xyz",
          "mad " + D + ".xyz,r0.www,r2.xyz," + D + ".xyz",
          "mad " + D + ".xyz,-r0.yzx,r2.zxy," + D + ".xyz",
          "mad " + D + ".xyz,r0.zxy,r2.yzx," + D + ".xyz"};
}

// Rotates a normal by the quaternion that the preceding Bone lines left in r2, without a
// translation, and leaves it in r7. It must therefore come before the next bone loads r2. The
// source is read only in the first four lines and r7 is first written in the fifth, so r7 may also
// be the source.
Lines NormalRotation(const char* source) {
  const std::string S = source;
  return {"mul r0.xyz,r2.www," + S + ".xyz",
          "mad r0.xyz,r2.yzx," + S + ".zxy,r0.xyz",
          "mad r0.xyz,-r2.zxy," + S + ".yzx,r0.xyz",
          "dp3 r0.w,r2.xyz," + S + ".xyz",
          "mul r7.xyz,r0.xyz,r2.www",
          "mad r7.xyz,r0.www,r2.xyz,r7.xyz",
          "mad r7.xyz,-r0.yzx,r2.zxy,r7.xyz",
          "mad r7.xyz,r0.zxy,r2.yzx,r7.xyz"};
}

// The generator's input in short form. The number of lights is the length of lights, but the
// number of texture stages is not taken from stages: it has to be given in the low bits of flags,
// as in "| 2" for two stages.
struct State {
  uint32_t flags;
  std::vector<uint8_t> stages;
  std::vector<uint8_t> lights;
};

// Clears the whole global state first, so that stages and lights of the previous case can't leak
// into this one. The vectors are copied without a bound check, so they must not be longer than the
// arrays in the state.
void SetState(const State& state) {
  memset(&kqgVertex_shader_state, 0, sizeof kqgVertex_shader_state);
  kqgVertex_shader_state.flags = state.flags;
  for (size_t i = 0; i < state.stages.size(); ++i)
    kqgVertex_shader_state.stage_coords[i] = state.stages[i];
  kqgVertex_shader_state.light_count = (int32_t)state.lights.size();
  for (size_t i = 0; i < state.lights.size(); ++i)
    kqgVertex_shader_state.light_types[i] = state.lights[i];
}

// A key and state, with the exact program text and declaration tokens they must produce.
struct Case {
  const char* name;
  kqVertexFormat key;
  State state;
  Lines text;
  std::vector<uint32_t> declaration;
};

const uint32_t LIT = KQ_VS_LIGHTING;
// Mode 1 puts the highlights in oD1, mode 2 puts them alone in oD0, and mode 3 leaves the specular
// part of the lights out.
uint32_t Specular(uint32_t mode) { return mode << KQ_VS_SPECULAR_SHIFT; }
// Source 0 is the constant colour c13, 1 the vertex colour, and 2 the product of the two.
uint32_t Diffuse(uint32_t source) { return source << KQ_VS_DIFFUSE_SHIFT; }
// Mode 0 reads a plain float position, 1 unpacks it from colours, 2 from shorts, and 3 positions
// as mode 0 does but writes no colour.
uint32_t Position(uint32_t mode) { return mode << KQ_VS_POSITION_SHIFT; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const uint32_t S = KQ_VSD_STREAM_0, E = KQ_VSD_END;

  // The smallest program: transform, constant colour, fog. Other cases expect this same text to
  // show that something in their key or state was ignored.
  cases.push_back({"position only",
                   F3,
                   {0, {}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13"}, Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), E}});

  // Without the vertex-alpha flag the copied colour keeps only its rgb, and a second line replaces
  // its alpha with c13.w.
  cases.push_back(
      {"vertex colour",
       F3 | KQ_VF_COLOURS(1),
       {Diffuse(1), {}, {}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,v1", "mov oD0.w,c13.w"}, Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), E}});

  // The clip test is done through alpha: sge gives 1 when the dot product of position and c17
  // reaches c17.w, else 0, and that scales the alpha. With c17.w = 3, a dot product of 5 keeps the
  // alpha and one of 2 makes it 0. The vertex-alpha flag makes v1.w the factor instead of the
  // product's alpha.
  cases.push_back({"modulated colour, clip test, vertex alpha",
                   F3 | KQ_VF_COLOURS(1),
                   {Diffuse(2) | KQ_VS_CLIP_ALPHA | KQ_VS_VERTEX_ALPHA, {}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mul oD0,v1,c13", "dp3 r0.w,v0,c17",
                          "sge r0.w,r0.w,c17.w", "mul oD0.w,r0.w,v1.w"},
                         Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), E}});

  // The key has a colour but the diffuse source doesn't read it, so its token is a skip of one
  // word and no register is spent on it. The point size line comes after the fog.
  cases.push_back({"material colour, forced alpha, point size, unused colour",
                   F3 | KQ_VF_COLOURS(1),
                   {KQ_VS_FORCED_ALPHA | KQ_VS_POINT_SIZE, {}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "mov oD0.w,c0.x"},
                         Fog("v0"),
                         {"mov oPts.x,c2.w"}}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Skip(1), E}});

  // r9 holds the surface colour, r11 gathers diffuse light and r10 specular light. Light n owns
  // three constants from c22 + 3n, so light 2 starts at c28. Light 1 fades as 1 / (c27.xyz dot (1,
  // d, d*d)) - d * c25.w * c27.w, held at c0.x or above. At d = 2 with c27.xyz = (1, 0.5, 0) the
  // first term is 1 / 2. Trailing blanks in the stage lines count, because whole lines are
  // compared.
  cases.push_back(
      {"lit: directional specular, point diffuse, point without facing; stages from a set and the "
       "normal",
       F3 | N1 | KQ_VF_COLOURS(1) | KQ_VF_COORDS(2),
       {LIT | Specular(1) | Diffuse(1) | 2,
        {0, KQ_VS_STAGE_SOURCE_NORMAL},
        {KQ_LIGHT_KIND_DIRECTIONAL | KQ_LIGHT_SPECULAR, KQ_LIGHT_KIND_POINT,
         KQ_LIGHT_KIND_POINT_NO_FACING}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov r9,v2", "mov r11,c15", "mov r8,c14",
              "mov r10,c0.xxxw",
              // light 0, c22 to c24
              "dp3 r0.x,c23,-v1", "dp3 r0.y,c24,-v1", "mov r0.w,r8.w", "lit r1,r0", "mul r0,c22,r9",
              "mad r11,r0,r1.yyyy,r11", "mul r0.xyz,c22.xyz,r8.xyz", "slt r2,r1.zzzz,c1.xxxx",
              "mul r10.w,r10.w,r2.w", "mad r10.xyz,r0.xyz,r1.zzz,r10.xyz",
              // light 1, c25 to c27
              "add r0,c26,-v0", "dp3 r1,r0,r0", "rsq r2,r1", "mul r0,r0,r2", "dp3 r0,r0,v1",
              "dst r1,r1,r2", "mul r2.x,r1.y,c25.w", "dp3 r1,r1,c27", "rcp r1,r1",
              "mad r1.x,r2.x,-c27.w,r1.x", "max r1.x,c0.x,r1.x", "mul r0.x,r0.x,r1.x",
              "max r0.x,c0.x,r0.x", "mul r1,c25,r9", "mad r11,r1,r0.xxxx,r11",
              // light 2, c28 to c30
              "sub r0,c29,v0", "dp3 r1,r0,r0", "rsq r2,r1", "dst r0,r2,r1", "rcp r0,r0",
              "dp3 r0,r0,c30", "mul r1,c28,r9", "mad r11.xyz,r1,r0,r11.xyz",
              // colour out
              "mad oD0.xyz,c11,r9,r11", "slt r0.w,c15.w,r10.w", "mul oD0.w,r0.w,r9.w",
              "mov oD1.xyz,r10",
              // stages
              "mov oT0.xy,v3.xy", "dp3 r0.x,v1,c8    ", "dp3 r0.y,v1,c9   ",
              "mad oT1.xy,r0.xy,-c0.yy,c0.yy"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT3), Reg(2, KQ_VSDT_D3DCOLOR),
        Reg(3, KQ_VSDT_FLOAT2), Skip(2), E}});

  // The highlight uses a half vector: the normalised direction to c12 plus the direction to the
  // light, normalised again. Its dot product with the normal goes into lit beside the diffuse one.
  // In this mode r10 goes to oD0 and there is no oD1 line, although r11 is still gathered. The
  // clip test then supplies the alpha from r9.w.
  cases.push_back(
      {"specular alone: a specular point light, clip test",
       F3 | N1,
       {LIT | Specular(2) | KQ_VS_CLIP_ALPHA, {}, {KQ_LIGHT_KIND_POINT | KQ_LIGHT_SPECULAR}},
       Join({{"vs.1.1",
              "m4x4 oPos,v0,c4",
              "mov r9,c13",
              "mov r11,c15",
              "mov r8,c14",
              "mov r10,c0.xxxw",
              "add r0,c23,-v0",
              "dp3 r1,r0,r0",
              "rsq r2,r1",
              "mul r0,r0,r2",
              "dst r2,r1,r2",
              "mul r1.x,r2.y,c22.w",
              "dp3 r2,r2,c24",
              "rcp r2,r2",
              "mad r4.x,r1.x,-c24.w,r2.x",
              "add r1,c12,-v0",
              "dp3 r2,r1,r1",
              "rsq r3,r2",
              "mad r1,r1,r3,r0",
              "dp3 r2,r1,r1",
              "rsq r2,r2",
              "mul r1,r1,r2",
              "dp3 r0.x,r0,v1",
              "dp3 r0.y,r1,v1",
              "mov r0.w,r8",
              "lit r0,r0",
              "mul r0,r0,r4.xxxx",
              "max r0,c0.xxxx,r0",
              "mul r1,c22,r9",
              "mad r11,r1,r0.yyyy,r11",
              "mul r1.xyz,c22,r8",
              "slt r2,r0.zzzz,c1.xxxx",
              "mul r10.w,r10.w,r2.w",
              "mad r10.xyz,r1.xyz,r0.zzz,r10.xyz",
              "mov oD0,r10.xyz",
              "dp3 r0.w,v0,c17",
              "sge r0.w,r0.w,c17.w",
              "mul oD0.w,r0.w,r9.w"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT3), E}});

  // The light carries the specular flag, yet it gets the short dp3 and max form with no lit
  // instruction. r8 and r10 are still loaded, since the alpha lines go on comparing r10.w with
  // c15.w.
  cases.push_back({"specular kept: diffuse-only fragments, no second colour",
                   F3 | N1,
                   {LIT | Specular(3), {}, {KQ_LIGHT_KIND_DIRECTIONAL | KQ_LIGHT_SPECULAR}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov r9,c13", "mov r11,c15", "mov r8,c14",
                          "mov r10,c0.xxxw", "dp3 r0,c23,-v1", "max r0.x,r0.x,c0.x",
                          "mul r1,c22,r9", "mad r11,r1,r0.xxxx,r11", "mad oD0.xyz,c11,r9,r11",
                          "slt r0.w,c15.w,r10.w", "mul oD0.w,r0.w,r9.w"},
                         Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT3), E}});

  // Lighting needs a normal. Without one in the key the flag has no effect, the light adds no
  // lines, and the text equals the position-only program.
  cases.push_back({"lighting without normals is unlit; light count ignored",
                   F3,
                   {LIT, {}, {KQ_LIGHT_KIND_POINT}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13"}, Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), E}});

  // Only set 1 is read, so set 0 is skipped and set 1 lands in v1, which both stages share. Set 3
  // isn't in the key and its plain stage simply writes nothing. Shorts are scaled by c2.z. The
  // scroll takes two frc lines because vs.1.1 allows frc only the masks .xy and .y, so x is
  // written through .xy and y is then corrected.
  cases.push_back(
      {"packed coordinates: scroll, a reused set, a set not in the key",
       F3 | KQ_VF_COORDS(2) | KQ_VF_PACKED_COORDS,
       {3, {1 | KQ_VS_STAGE_SCROLL, 1, 3}, {}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "frc r0.xy,c18.x", "frc r0.y,c18.y",
              "mad oT0.xy,c2.zz,v1.xy,r0.xy", "mul oT1.xy,v1.xy,c2.zz"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Skip(1), Reg(1, KQ_VSDT_SHORT2), E}});

  // Stage n has its matrix at c34 + 4n, which puts stage 1 at c38, and its scroll at c18 + n,
  // which puts stage 2 at c20. A two-float input is filled out to (x, y, 0, 1), so reading .xyw
  // lets the third matrix column act as the translation.
  cases.push_back(
      {"float coordinates: transforms per stage, scroll",
       F3 | KQ_VF_COORDS(1),
       {3, {KQ_VS_STAGE_TRANSFORM, KQ_VS_STAGE_TRANSFORM, KQ_VS_STAGE_SCROLL}, {}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "dp3 oT0.x,v1.xyw,c34.xyz",
              "dp3 oT0.y,v1.xyw,c35.xyz", "dp3 oT1.x,v1.xyw,c38.xyz", "dp3 oT1.y,v1.xyw,c39.xyz",
              "frc r0.xy,c20.x", "frc r0.y,c20.y", "add oT2.xy,r0.xy,v1.xy"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT2), E}});

  // The scale has to come before the transform, and it goes into r0 because input registers can't
  // be written. c2.zzyy scales x and y by c2.z but w by c2.y, so the translation term isn't shrunk
  // along with the coordinates.
  cases.push_back({"packed transform",
                   F3 | KQ_VF_COORDS(1) | KQ_VF_PACKED_COORDS,
                   {1, {KQ_VS_STAGE_TRANSFORM}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "mul r0,v1,c2.zzyy",
                          "dp3 oT0.x,r0.xyw,c34.xyz", "dp3 oT0.y,r0.xyw,c35.xyz"},
                         Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_SHORT2), E}});

  // The fraction of c18.z is the column offset, and its whole part times c18.y is the row offset:
  // with c18 = (0.25, 0.5, 1.25, 2.5) the offsets are 0.25 and 1 * 0.5. Stage 1 works out its
  // frame from v3.w instead. The diffuse colour takes the key's first colour and stages 1 and 2
  // the next two. Tokens follow the vertex layout, though register numbers need not, hence v2
  // last.
  cases.push_back(
      {"flipbooks: constant frame, frame from the vertex; coordinates from a colour",
       F3 | KQ_VF_COLOURS(3) | KQ_VF_COORDS(1),
       {Diffuse(1) | KQ_VS_VERTEX_ALPHA | 3,
        {KQ_VS_STAGE_FLIPBOOK, KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX,
         KQ_VS_STAGE_FROM_COLOUR},
        {}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,v1", "frc r1.xy,c18.zw", "add r1.y,c18.z,-r1.x",
              "mul r1.y,r1.y,c18.y", "mad oT0.xy,v2.xy,c18.xy,r1.xy", "mul r2.w,v3.w,c2.x",
              "mul r0.zw,r2.ww,c19.xy", "frc r1.xy,r0.zw", "add r1.y,r0.z,-r1.x",
              "mul r1.y,r1.y,c19.y", "mad oT1.xy,v3.xy,c19.xy,r1.xy", "mov oT2.xy,v4.xy"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), Reg(3, KQ_VSDT_D3DCOLOR),
        Reg(4, KQ_VSDT_D3DCOLOR), Reg(2, KQ_VSDT_FLOAT2), E}});

  // The offset is worked out in r1 first, so that r0 is free for the scaled coordinates that the
  // final mad needs.
  cases.push_back({"packed flipbook",
                   F3 | KQ_VF_COORDS(1) | KQ_VF_PACKED_COORDS,
                   {1, {KQ_VS_STAGE_FLIPBOOK}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "frc r1.xy,c18.zw",
                          "add r1.y,c18.z,-r1.x", "mul r1.y,r1.y,c18.y", "mul r0.xy,v1.xy,c2.zz",
                          "mad oT0.xy,r0.xy,c18.xy,r1.xy"},
                         Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_SHORT2), E}});

  // The normal is unpacked into r7 before anything reads it. Reflection is 2(E.N)N - E with both
  // vectors in the space of c8: E = N = (0, 0, 1) gives a dot product of 1, doubled to 2, and the
  // result (0, 0, 1). Projection reads c22 and c23, the registers light 0 would use. No stage
  // reads the coordinate set, so it is skipped.
  cases.push_back(
      {"packed normal, reflection, view direction and projection",
       F3 | N1 | KQ_VF_PACKED_NORMALS | KQ_VF_COORDS(1),
       {3,
        {KQ_VS_STAGE_SOURCE_REFLECTION, KQ_VS_STAGE_SOURCE_VIEW, KQ_VS_STAGE_SOURCE_PROJECTION},
        {}},
       Join({{"vs.1.1",
              "mad r7,v1,c0.zzzz,-c0.wwww",
              "m4x4 oPos,v0,c4",
              "mov oD0,c13",
              "m4x3 r0,v0,c8",
              "dp3 r2,r0,r0",
              "rsq r2,r2",
              "mul r0.xyz,r0.xyz,r2.xxx",
              "m3x3 r1,r7,c8",
              "dp3 r2,r0.xyz,r1.xyz",
              "add r2.x,r2.x,r2.x",
              "mad r0.xyz,r2.xxx,r1.xyz, -r0.xyz",
              "mad oT0.xy,r0.xy,c0.yy,c0.yy",
              "m4x3 r0,v0,c8",
              "dp3 r2,r0,r0",
              "rsq r2,r2",
              "mul r0.xyz,r0.xyz,r2.xxx",
              "mad oT1.xy,r0.xy,c0.yy,c0.yy",
              "dp4 r0.x,r7,c22    ",
              "dp4 r0.y,r7,c23   ",
              "dp4 r1.x,v0,c22    ",
              "dp4 r1.y,v0,c23   ",
              "mul oT2.xy,r0.xy,r1.xy"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), Skip(2), E}});

  // Only the position is needed for the view direction, so a key without normals is accepted here.
  cases.push_back(
      {"view direction without normals",
       F3,
       {1, {KQ_VS_STAGE_SOURCE_VIEW}, {}},
       Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13", "m4x3 r0,v0,c8", "dp3 r2,r0,r0",
              "rsq r2,r2", "mul r0.xyz,r0.xyz,r2.xxx", "mad oT0.xy,r0.xy,c0.yy,c0.yy"},
             Fog("v0")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), E}});

  // r3 is the unit direction from c17 to the vertex. When its dot product with the normal reaches
  // c0.x the vertex moves by r3 * c17.w, otherwise it stays. From c17 at the origin with c17.w =
  // 10, the vertex (3, 0, 4) moves by (6, 0, 8) to (9, 0, 12). Subtracting r0.w from itself keeps
  // the move out of the position's w.
  cases.push_back(
      {"point extrusion",
       F3 | N1,
       {KQ_VS_EXTRUSION | 1u << KQ_VS_EXTRUSION_SHIFT, {}, {}},
       Join({{"vs.1.1", "sub r0,v0,c17", "dp3 r1,r0,r0", "rsq r1,r1", "mul r3,r0,r1",
              "dp3 r0,r3,v1", "sge r1,r0,c0.xxxx", "mul r0,r3,c17.wwww", "sub r0.w,r0.w,r0.w",
              "mad r6,r0,r1,v0", "m4x4 oPos,r6,c4", "mov oD0,c13"},
             Fog("r6")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT3), E}});

  // c17 is the direction itself here, so the lines that subtract and normalise drop out. The clip
  // test reads the moved position r6, not v0.
  cases.push_back({"directional extrusion with clip test",
                   F3 | N1,
                   {KQ_VS_EXTRUSION | KQ_VS_CLIP_ALPHA, {}, {}},
                   Join({{"vs.1.1", "dp3 r0,c17,v1", "sge r1,r0,c0.xxxx", "mul r0,c17,c17.wwww",
                          "sub r0.w,r0.w,r0.w", "mad r6,r0,r1,v0", "m4x4 oPos,r6,c4", "mov oD0,c13",
                          "dp3 r0.w,r6,c17", "sge r0.w,r0.w,c17.w", "mul oD0.w,r0.w,c13.w"},
                         Fog("r6")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_FLOAT3), E}});

  // Both position and colour come out of two packed colours and the constants from c66 to c72. The
  // point size is (v1.y * c72.y + c72.z) divided by the clip-space w times c71.x, so points shrink
  // with distance. That takes the place of the usual constant point size line even though the flag
  // is set.
  cases.push_back({"colour-packed position",
                   KQ_VF_COLOURS(2),
                   {Position(1) | KQ_VS_POINT_SIZE, {}, {}},
                   Join({{"vs.1.1", "mad r0,v0,c0.zzzz,-c0.wwww", "mad r2,r0,c67.wwww,c67",
                          "mul r3,v0.wwww,c72.xxxx", "mul r3,r3,r2", "mad r6,r3,c68.wwwx,c68.xzxy",
                          "mad r6.xyz,r0,c71.www,r6.xyz", "mad r2,c71.y,v1.z,c71.z",
                          "mul r0,c69,r2.xxxx", "mul r1,c70,r2.xxxx", "sub r2.x,r6.w,c66.w",
                          "mul r0,r0,r2.xxxx", "mad oD0,r1,c66.wwww,r0", "dp4 r0.x,r6,c7",
                          "mul r0.x,r0.x,c71.x", "mad r1.x,v1.y,c72.y,c72.z", "rcp r0.x,r0.x",
                          "mul oPts.x,r0.x,r1.x", "m4x4 oPos,r6,c4"},
                         Fog("r6")}),
                   {S, Reg(0, KQ_VSDT_D3DCOLOR), Reg(1, KQ_VSDT_D3DCOLOR), E}});

  // r5.x is a phase that wraps once: slt gives 1 when it exceeds c0.w, so 1.25 against a c0.w of 1
  // becomes 0.25. r6 is then made into (t*t*t, t*t, t, c0.w), and its dot products with c66 and
  // c67 evaluate two cubics. At t = 0.5 the powers are 0.125, 0.25 and 0.5. The point size is
  // written without the flag being set.
  cases.push_back({"short-packed position",
                   KQ_VF_SHORTS(4),
                   {Position(2), {}, {}},
                   Join({{"vs.1.1",
                          "mad r5.xyzw,v0.xyzw,c72.zzzz,c72.xyyy",
                          "slt r1,c0.wwww,r5.xxxx",
                          "sub r6,r5.xxxx,r1",
                          "mad r2,r6.xxxx,c70.yyyy,c70.xxxx",
                          "mad r1,r5.wwww,c71.xxxx,c71.yyyy",
                          "mul r1,r6.xxxx,r1",
                          "mul r1,r1,c69",
                          "mul r1.w,r6.x,c69.w",
                          "add oD0,r1,c68",
                          "mul r6.xy,r6.xy,r6.xy",
                          "mul r6.x,r6.x,r6.z",
                          "mov r6.w,c0.w",
                          "dp4 r1.x,r6,c66",
                          "dp4 r6.z,r6,c67",
                          "mov r5.x,c0.x",
                          "dp3 r6.x,r5.yzx,r5.yzx",
                          "sub r6.x,r6.x,c0.w",
                          "mad r6.x,r6.x,-c0.y,c0.w",
                          "mul r6.xy,r6.xx,r5.yz",
                          "mul r6.xy,r6.xy,r1.xx",
                          "dp4 r0,r6,c7",
                          "rcp r0.x,r0.x",
                          "mul oPts.x,r0.x,r2.x",
                          "m4x4 oPos,r6,c4"},
                         Fog("r6")}),
                   {S, Reg(0, KQ_VSDT_SHORT4), E}});

  // Both the diffuse source and the point size flag are ignored in this mode, so the colour in the
  // key is skipped rather than loaded.
  cases.push_back({"mode 3: positioned as usual, no colour, no point size",
                   F3 | KQ_VF_COLOURS(1),
                   {Position(3) | Diffuse(1) | KQ_VS_POINT_SIZE, {}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4"}, Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Skip(1), E}});

  // One element holds both: indices in x and w, weights in z and y. The first mov to r6 starts the
  // weighted sum and also fills r6.w, which the bone lines never write. The normal is rotated
  // right after the first bone, while r2 still holds that bone's quaternion. With no lights, r11
  // stays at c15.
  cases.push_back(
      {"two-bone skin, lit: the normal follows the first bone",
       F3 | KQ_VF_WEIGHTS(2) | N1,
       {KQ_VS_SKINNING | LIT, {}, {}},
       Join({{"vs.1.1", "mul r3.xy,v1.xw,c2.xx", "mov r6.xyzw,c1.yyyz", "mov a0.x,r3.x"},
             Bone("r1"),
             {"mad r6.xyz,r1.xyz,v1.zzz,r6.xyz"},
             NormalRotation("v2"),
             {"mov a0.x,r3.y"},
             Bone("r1"),
             {"mad r6.xyz,r1.xyz,v1.yyy,r6.xyz", "m4x4 oPos,r6,c4", "mov r9,c13", "mov r11,c15",
              "mad oD0.xyz,c11,r9,r11", "mov oD0.w,r9.w"},
             Fog("r6")}),
       {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), Reg(2, KQ_VSDT_FLOAT3), E}});

  // A weight count of 5 contributes neither a token nor any skinning lines, so the flag alone
  // changes nothing and v0 stays the position.
  cases.push_back({"skinning without weights keeps the model position",
                   F3 | KQ_VF_WEIGHTS(5),
                   {KQ_VS_SKINNING, {}, {}},
                   Join({{"vs.1.1", "m4x4 oPos,v0,c4", "mov oD0,c13"}, Fog("v0")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), E}});

  // There is no weighted sum, so the bone writes straight into r6. Its first line prepares the
  // index in r6.x and also r6.w, because Bone fills only xyz. The index reaches a0.x before r6.x
  // is overwritten. Nothing reads the normal, so its three words are skipped.
  cases.push_back({"one-bone skin, unlit",
                   F3 | KQ_VF_WEIGHTS(1) | N1,
                   {KQ_VS_SKINNING, {}, {}},
                   Join({{"vs.1.1", "mul r6.xw,c2.xy,v1.zx", "mov a0.x,r6.x"},
                         Bone("r6"),
                         {"m4x4 oPos,r6,c4", "mov oD0,c13"},
                         Fog("r6")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), Skip(3), E}});

  // With four bones the indices have their own element, v2, and the weights are in v1. They pair
  // up by component in the order z, y, x, w. The unpacked normal in r7 is both source and target
  // of the rotation, which the line order in NormalRotation allows, and it follows the z bone
  // only.
  cases.push_back({"four-bone skin with a packed normal: unpacked, then rotated",
                   F3 | KQ_VF_WEIGHTS(4) | N1 | KQ_VF_PACKED_NORMALS,
                   {KQ_VS_SKINNING | LIT, {}, {}},
                   Join({{"vs.1.1", "mad r7,v3,c0.zzzz,-c0.wwww", "mul r3.xyzw,v2.xyzw,c2.xxxx",
                          "mov r6.xyzw,c1.yyyz", "mov a0.x,r3.z"},
                         Bone("r1"),
                         {"mad r6.xyz,r1.xyz,v1.zzz,r6.xyz"},
                         NormalRotation("r7"),
                         {"mov a0.x,r3.y"},
                         Bone("r1"),
                         {"mad r6.xyz,r1.xyz,v1.yyy,r6.xyz", "mov a0.x,r3.x"},
                         Bone("r1"),
                         {"mad r6.xyz,r1.xyz,v1.xxx,r6.xyz", "mov a0.x,r3.w"},
                         Bone("r1"),
                         {"mad r6.xyz,r1.xyz,v1.www,r6.xyz", "m4x4 oPos,r6,c4", "mov r9,c13",
                          "mov r11,c15", "mad oD0.xyz,c11,r9,r11", "mov oD0.w,r9.w"},
                         Fog("r6")}),
                   {S, Reg(0, KQ_VSDT_FLOAT3), Reg(1, KQ_VSDT_D3DCOLOR), Reg(2, KQ_VSDT_D3DCOLOR),
                    Reg(3, KQ_VSDT_D3DCOLOR), E}});

  return cases;
}

TEST(VertexShaderText, ProgramsForKeysAndStates) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SetState(c.state);
    // Stops the test on a refusal, since the text buffer would then not hold this case's program.
    ASSERT_EQ(0, GenerateVertexShaderText(c.key));
    const Lines actual = Split(kqgVertex_shader_text);
    // Runs to the end of the longer text, with "<end>" standing in for the shorter one, so missing
    // and surplus lines both fail.
    for (size_t i = 0; i < actual.size() || i < c.text.size(); ++i) {
      const std::string want = i < c.text.size() ? c.text[i] : "<end>";
      const std::string got = i < actual.size() ? actual[i] : "<end>";
      EXPECT_EQ(want, got) << "line " << i + 1;
      // After an inserted or lost line all later ones would differ too, so only the first mismatch
      // is reported.
      if (want != got) break;
    }
    // The expected list sets the length of the comparison. It closes with the end token, so an
    // additional element in the real declaration fails as well.
    for (size_t i = 0; i < c.declaration.size(); ++i)
      EXPECT_EQ(c.declaration[i], kqgVertex_declaration[i]) << "declaration token " << i;
  }
}

TEST(VertexShaderText, DeclarationSkipsEveryElementInLayoutOrder) {
  const kqVertexFormat key = KQ_VF_FLOAT3(2) | KQ_VF_SHORTS(3) | KQ_VF_WEIGHTS(4) |
                             KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS | KQ_VF_COLOURS(2) |
                             KQ_VF_COORDS(5);
  uint32_t tokens[KQ_VS_DECLARATION_TOKENS];
  kqVertexDeclarationSlots slots;
  // The count covers the stream token, 13 elements and the end token. No program has claimed an
  // element yet, so each is a skip of its own size. Three shorts take 6 bytes and are rounded up
  // to two words, and the packed normal takes one word instead of three.
  ASSERT_EQ(15, BuildVertexDeclaration(key, tokens, &slots));
  const uint32_t expected[15] = {KQ_VSD_STREAM_0, Skip(3), Skip(3), Skip(2), Skip(1),
                                 Skip(1),         Skip(1), Skip(1), Skip(1), Skip(2),
                                 Skip(2),         Skip(2), Skip(2), Skip(2), KQ_VSD_END};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(expected[i], tokens[i]) << i;
  // A slot holds the index of its element's token. Index 0 is the stream token, so the first
  // element is at 1.
  EXPECT_EQ(1, slots.float3[0]);
  EXPECT_EQ(2, slots.float3[1]);
  EXPECT_EQ(3, slots.shorts);
  // Four weights need two skin elements, and element B lies before element A in the vertex.
  EXPECT_EQ(4, slots.skin_b);
  EXPECT_EQ(5, slots.skin_a);
  EXPECT_EQ(6, slots.normal[0]);
  EXPECT_EQ(8, slots.colour[1]);
  EXPECT_EQ(12, slots.coords[3]);  // the fifth set has a token but no slot
  // An element the key lacks has -1, which can't be confused with a token index.
  EXPECT_EQ(-1, slots.rhw[0]);
  EXPECT_EQ(-1, slots.colour[2]);

  // No token for a short-value element of more than four values; none for
  // skin element B with two weights.
  EXPECT_EQ(3, BuildVertexDeclaration(KQ_VF_SHORTS(5) | KQ_VF_FLOAT3(1), tokens, &slots));
  EXPECT_EQ(-1, slots.shorts);
  BuildVertexDeclaration(KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(2), tokens, &slots);
  EXPECT_EQ(-1, slots.skin_b);
  EXPECT_EQ(2, slots.skin_a);
}

TEST(VertexShaderText, RefusesWhatTheRecordsDoNotHold) {
  const struct {
    const char* name;
    kqVertexFormat key;
    State state;
    // Zero keeps the count that SetState derived. Larger counts are given here because putting
    // nine entries in lights would overrun the state's light array.
    int light_count;
  } cases[] = {
      {"nine lights", F3 | N1, {LIT, {}, {}}, 9},
      {"huge light count", F3 | N1, {LIT, {}, {}}, 0x7FFFFFFF},
      {"coordinates from a colour the key lacks", F3, {1, {KQ_VS_STAGE_FROM_COLOUR}, {}}, 0},
      {"a colour past the key's colours",
       F3 | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1),
       {Diffuse(1) | 1, {KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX}, {}},
       0},
      {"colours counted past the slots",
       F3 | KQ_VF_COLOURS(3) | KQ_VF_COORDS(1),
       {Diffuse(1) | 3,
        {KQ_VS_STAGE_FROM_COLOUR, KQ_VS_STAGE_FROM_COLOUR, KQ_VS_STAGE_FROM_COLOUR},
        {}},
       0},
      {"a fifth coordinate set", F3 | KQ_VF_COORDS(5), {1, {KQ_VS_STAGE_SOURCE_REFLECTION}, {}}, 0},
      {"flipbook of a set the key lacks", F3, {1, {KQ_VS_STAGE_FLIPBOOK}, {}}, 0},
      {"transform of a colour without the set",
       F3 | KQ_VF_COLOURS(1),
       {1, {KQ_VS_STAGE_FROM_COLOUR | KQ_VS_STAGE_TRANSFORM}, {}},
       0},
      {"short-packed position without shorts", F3, {Position(2), {}, {}}, 0},
      {"colour-packed position with one colour", KQ_VF_COLOURS(1), {Position(1), {}, {}}, 0},
      {"no position element", KQ_VF_COLOURS(1), {0, {}, {}}, 0},
  };
  // Two rules explain the colour rows. The diffuse source takes the first colour and each stage
  // reading a colour takes the next, so three such stages need a fourth colour that a key with
  // three doesn't have. A flipbook of an absent set is refused, unlike the plain stage on an
  // absent set in the table above, which is just left out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetState(c.state);
    if (c.light_count) kqgVertex_shader_state.light_count = c.light_count;
    EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, GenerateVertexShaderText(c.key));
  }
  // Eight lights of the longest kind fit the text buffer.
  SetState(
      {LIT | Specular(1) | KQ_VS_CLIP_ALPHA | 3,
       {KQ_VS_STAGE_SOURCE_REFLECTION, KQ_VS_STAGE_SOURCE_PROJECTION, KQ_VS_STAGE_SOURCE_NORMAL},
       std::vector<uint8_t>(8, KQ_LIGHT_KIND_POINT | KQ_LIGHT_SPECULAR)});
  EXPECT_EQ(0, GenerateVertexShaderText(F3 | N1 | KQ_VF_COORDS(3)));
  // Strictly less, because the terminating zero needs a place in the buffer too.
  EXPECT_LT(strlen(kqgVertex_shader_text), (size_t)KQ_VS_TEXT_SIZE);
  // A specular point light takes 28 lines, as in the specular-alone case. The other 31 are 6
  // opening lines, 9 + 5 + 3 for the reflection, projection and normal stages, 3 of fog, and 5 for
  // colour and clip test.
  EXPECT_EQ(8u * 28u + 31u, Split(kqgVertex_shader_text).size());
}

TEST(VertexShaderText, SelectedStatesRepeatTheSameText) {
  // Generation starts afresh: the same key and state give the same text and
  // declaration after another program was written.
  SetState({LIT | Diffuse(1), {}, {KQ_LIGHT_KIND_POINT}});
  ASSERT_EQ(0, GenerateVertexShaderText(F3 | N1 | KQ_VF_COLOURS(1)));
  // Copied into a string, because the next generation overwrites the global buffer.
  const std::string first = kqgVertex_shader_text;
  // Token 3 is the colour, after the stream, position and normal tokens.
  const uint32_t colour = kqgVertex_declaration[3];
  SetState({0, {}, {}});
  // A different layout in between: here token 3 is the skip over an unused colour, so a leftover
  // from this program would show in the final comparison.
  ASSERT_EQ(0, GenerateVertexShaderText(F3 | KQ_VF_COLOURS(2) | KQ_VF_SHORTS(4)));
  SetState({LIT | Diffuse(1), {}, {KQ_LIGHT_KIND_POINT}});
  ASSERT_EQ(0, GenerateVertexShaderText(F3 | N1 | KQ_VF_COLOURS(1)));
  EXPECT_EQ(first, kqgVertex_shader_text);
  EXPECT_EQ(colour, kqgVertex_declaration[3]);
}

// Every program a wide sweep of keys and states produces is accepted by
// the assembler, unless it runs past the instruction slots.
TEST(VertexShaderText, EveryProgramAssembles) {
  // A fixed seed, so that a failure can be reproduced by running the test again.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, and the small remainders taken
    // below depend on them, so the bottom eight are dropped.
    return seed >> 8;
  };
  int generated = 0, too_long = 0;
  for (int i = 0; i < 20000; ++i) {
    // There is at least one float position. The other counts start at 0, and weights go up to 5,
    // the count that brings no skin elements.
    kqVertexFormat key = KQ_VF_FLOAT3(1 + next() % 3) | KQ_VF_NORMALS(next() % 2) |
                         KQ_VF_COLOURS(next() % 4) | KQ_VF_COORDS(next() % 5) |
                         KQ_VF_WEIGHTS(next() % 6) | KQ_VF_SHORTS(next() % 5);
    if (next() % 4 == 0) key |= KQ_VF_PACKED_NORMALS;
    if (next() % 4 == 0) key |= KQ_VF_PACKED_COORDS;
    kqVertexShaderState& state = kqgVertex_shader_state;
    // Random flag bits include combinations the generator refuses; those rounds are skipped below.
    state.flags = next() & 0xFFFFF;
    // At most three lights, since a specular point light alone takes 28 lines and vs.1.1 has 128
    // instruction slots.
    state.light_count = (int32_t)(next() % 4);
    for (int k = 0; k < 8; ++k) {
      state.light_types[k] = (uint8_t)(next() & 0xF);
      // Half of the time the mask 0x47 clears bits 3 to 5, which makes stages without those
      // options more frequent than purely random bytes would.
      state.stage_coords[k] = (uint8_t)(next() & (next() % 2 ? 0x7F : 0x47));
    }
    if (GenerateVertexShaderText(key) != 0) continue;
    ++generated;
    kqVsAssembly assembly;
    const int ok =
        kqVsAssemble(kqgVertex_shader_text, (uint32_t)strlen(kqgVertex_shader_text), &assembly);
    // Running out of instruction slots is the one error let through. It is counted, and any other
    // error fails with the program text and the assembler's message.
    if (!ok && assembly.errors && strstr(assembly.errors, "instruction slots"))
      ++too_long;
    else
      EXPECT_EQ(1, ok) << kqgVertex_shader_text << (assembly.errors ? assembly.errors : "");
    // Freed on success and failure alike, and only after the error text has been used.
    kqVsAssemblyFree(&assembly);
    // Stops at the first bad program, so that the log isn't flooded with thousands of similar
    // ones.
    if (HasFailure()) break;
  }
  // Guards against an empty sweep: if nearly all of the 20000 rounds were refused, the loop would
  // pass without having checked much.
  EXPECT_GT(generated, 2000);
  // Keeps the tolerated error rare, so that programs growing too long can't quietly escape the
  // check.
  EXPECT_LT(too_long, generated / 10);
}

}  // namespace

// Vertex shaders generated, and generated and assembled, per second for a
// mixed set of keys and states (the work a cache miss costs before the
// device creates the shader).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kqVsAssembler.h"
#include "kq_VertexShaderText.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One row of the workload: key is passed to the generator as an argument, while the other fields
// reach it through the global shader state that SetMix fills.
struct Mix {
  kqVertexFormat key;
  uint32_t flags;
  uint8_t stages[3];
  int lights;
};

const uint32_t F3 = KQ_VF_FLOAT3(1), N1 = KQ_VF_NORMALS(1);
// The plain number in flags equals the count of stage entries listed in that row. Stages left out
// of the braces are zero.
const Mix kMix[] = {
    {F3, 0, {}, 0},
    {F3 | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1), 1u << KQ_VS_DIFFUSE_SHIFT | 1, {0}, 0},
    {F3 | KQ_VF_COORDS(2), 2, {0, 1}, 0},
    {F3 | KQ_VF_COORDS(2) | KQ_VF_PACKED_COORDS, 2, {KQ_VS_STAGE_SCROLL, 1}, 0},
    {F3 | N1 | KQ_VF_COORDS(1), KQ_VS_LIGHTING | 1u << KQ_VS_SPECULAR_SHIFT | 1, {0}, 2},
    {F3 | N1 | KQ_VF_COORDS(1),
     KQ_VS_LIGHTING | 3,
     {0, KQ_VS_STAGE_SOURCE_REFLECTION, KQ_VS_STAGE_SOURCE_VIEW},
     3},
    {F3 | N1 | KQ_VF_COLOURS(1), KQ_VS_LIGHTING | 2u << KQ_VS_DIFFUSE_SHIFT, {}, 1},
    {F3 | KQ_VF_WEIGHTS(2) | N1, KQ_VS_SKINNING | KQ_VS_LIGHTING, {}, 1},
    {F3 | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1), 1, {KQ_VS_STAGE_FLIPBOOK}, 0},
    {KQ_VF_COLOURS(2), 1u << KQ_VS_POSITION_SHIFT, {}, 0},
};
const int kMixCount = sizeof kMix / sizeof kMix[0];

// Clears the whole state first, so nothing from the previous row leaks into the next shader. Light
// types alternate, so three lights get 0, 1, 0. Call it before each generation.
void SetMix(const Mix& m) {
  memset(&kqgVertex_shader_state, 0, sizeof kqgVertex_shader_state);
  kqgVertex_shader_state.flags = m.flags;
  memcpy(kqgVertex_shader_state.stage_coords, m.stages, sizeof m.stages);
  kqgVertex_shader_state.light_count = m.lights;
  for (int i = 0; i < m.lights; ++i) kqgVertex_shader_state.light_types[i] = (uint8_t)(i % 2);
}

}  // namespace

int main() {
  const int rounds = 4000;
  uint64_t bytes = 0, tokens = 0;
  int failures = 0;

  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < kMixCount; ++i) {
      SetMix(kMix[i]);
      failures += GenerateVertexShaderText(kMix[i].key) != 0;
      // The text sits in one global buffer that the next generation reuses, so its length is taken
      // now.
      bytes += strlen(kqgVertex_shader_text);
    }
  const double generate = Seconds(start);

  start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < kMixCount; ++i) {
      SetMix(kMix[i]);
      // The result is ignored because the first loop has already counted failures for these same
      // rows.
      GenerateVertexShaderText(kMix[i].key);
      kqVsAssembly assembly;
      failures +=
          !kqVsAssemble(kqgVertex_shader_text, (uint32_t)strlen(kqgVertex_shader_text), &assembly);
      tokens += assembly.token_count;
      // Freed on every turn, so the time for releasing an assembly is part of the second
      // measurement.
      kqVsAssemblyFree(&assembly);
    }
  const double both = Seconds(start);

  const double shaders = (double)rounds * kMixCount;
  printf("vertex shaders, %d keys and states mixed, %.0f shaders per run\n", kMixCount, shaders);
  printf(
      "  generated:               %10.0f per second (%.1f us each, %.0f bytes of text on "
      "average)\n",
      shaders / generate, generate / shaders * 1e6, (double)bytes / shaders);
  printf("  generated and assembled: %10.0f per second (%.1f us each, %.0f tokens on average)\n",
         shaders / both, both / shaders * 1e6, (double)tokens / shaders);
  // Both loops set the state, generate and call strlen once per shader, so the difference is left
  // to assembling and freeing. With 0.5 s and 2.0 s the share is 0.75.
  printf("  assembly share:          %10.2f of the time\n", (both - generate) / both);
  if (failures) printf("  FAILURES: %d\n", failures);
  return failures ? 1 : 0;
}

// Steps every physics scene 1000 times and writes, after each step, the
// state of every body (start pose, velocity, spin) as hex words, one line
// per body: "<scene> <step> <body> <18 words>". Both builds run it and
// their outputs must be identical. Writes to the file named by the first
// argument (in binary, so that both builds write the same bytes), or to
// the standard output. Answers 0, or 1 when a scene could
// not be started, did not come back to its memory baseline or the output
// could not be written.
#include <stdint.h>
#include <stdio.h>

#include "kq_DynScenes.h"

namespace {

const int kSteps = 1000;

int WriteScene(FILE* out, scenes::SceneKind kind) {
  scenes::Scene scene;
  if (scene.Start() != 0) return 1;
  scenes::BuildScene(scene, kind);
  const char* name = scenes::SceneInfos()[kind].name;
  for (int step = 0; step < kSteps; step++) {
    scene.Step();
    for (size_t i = 0; i < scene.objects().size(); i++) {
      uint32_t words[scenes::kStateWords];
      scenes::StateWords(scene.body(i), words);
      fprintf(out, "%s %d %u", name, step, (unsigned)i);
      for (uint32_t w : words) fprintf(out, " %08X", (unsigned)w);
      fputc('\n', out);
    }
  }
  return scene.Stop() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  FILE* out = argc > 1 ? fopen(argv[1], "wb") : stdout;
  if (out == NULL) return 1;
  int status = 0;
  for (int k = 0; k < scenes::kSceneCount; k++) status |= WriteScene(out, (scenes::SceneKind)k);
  if (fflush(out) != 0) status = 1;
  if (out != stdout && fclose(out) != 0) status = 1;
  return status;
}

// Small models for the tests that read faces: a prep with positions,
// faces and material groups, built from the memory manager so that
// kq_Model_Release frees it all.
#ifndef KQ_TESTMODELS_H
#define KQ_TESTMODELS_H

#include <vector>

#include "kq_Memory.h"
#include "kq_Model.h"

struct TestFace {
  uint32_t a, b, c;
  uint16_t group;
  uint16_t flags;
};

// A listed model (count 1) whose prep holds the positions, the faces and
// group_count material groups without materials (a test that puts
// materials there takes them out again before the release).
inline kqModel* MakeTestModel(const std::vector<kqV3>& positions,
                              const std::vector<TestFace>& faces, int group_count = 1) {
  kqModel* const model = kq_Model_Alloc();
  kqModelPrep* const prep = (kqModelPrep*)MemAlloc(sizeof(kqModelPrep), KQ_MEM_ZERO);
  model->prep = prep;
  prep->vertex_count = (int32_t)positions.size();
  if (!positions.empty()) {
    prep->float3[0] = (kqV3*)MemAlloc((uint32_t)(positions.size() * sizeof(kqV3)), KQ_MEM_ZERO);
    for (size_t i = 0; i < positions.size(); i++) prep->float3[0][i] = positions[i];
  }
  prep->face_count = (int32_t)faces.size();
  if (!faces.empty()) {
    prep->faces =
        (kqModelFace*)MemAlloc((uint32_t)(faces.size() * sizeof(kqModelFace)), KQ_MEM_ZERO);
    for (size_t i = 0; i < faces.size(); i++) {
      kqModelFace& f = prep->faces[i];
      f.v[0] = faces[i].a;
      f.v[1] = faces[i].b;
      f.v[2] = faces[i].c;
      f.group = faces[i].group;
      f.flags = faces[i].flags;
    }
  }
  prep->material_group_count = group_count;
  if (group_count > 0) {
    prep->material_groups = (kqModelMaterialGroup*)MemAlloc(
        (uint32_t)(group_count * sizeof(kqModelMaterialGroup)), KQ_MEM_ZERO);
  }
  return model;
}

#endif

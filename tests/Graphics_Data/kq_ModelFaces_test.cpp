// Model face access: counts, corners, flags and materials of faces, and
// the vertex lock pair with its re-upload (no device here, so an upload of
// vertices fails with KQ_ERROR_NO_MEMORY and one of no vertices succeeds).
#include <gtest/gtest.h>

#include "kq_Debug.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_ModelFaces.h"
#include "kq_TestModels.h"

namespace {

class ModelFacesTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Model_InitList();
    MemGetStats(&start_);
  }
  void TearDown() override {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    MemShutdown();
  }

  // Two faces over four corners, in two material groups.
  static kqModel* Quad() {
    const kqV3 p[4] = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    return MakeTestModel({p[0], p[1], p[2], p[3]}, {{0, 1, 2, 1, 0x20}, {3, 2, 0, 0, 0xE0}}, 2);
  }

  kqMemStats start_;
};

kqMaterial* const kRed = reinterpret_cast<kqMaterial*>(0x1000);
kqMaterial* const kBlue = reinterpret_cast<kqMaterial*>(0x2000);
kqMaterial* const kSource[3] = {reinterpret_cast<kqMaterial*>(0x3000),
                                reinterpret_cast<kqMaterial*>(0x4000),
                                reinterpret_cast<kqMaterial*>(0x5000)};

}  // namespace

TEST_F(ModelFacesTest, CountsCornersAndFlags) {
  kqModel* model = Quad();
  EXPECT_EQ(4, kq_Model_GetVertexCount(model));
  EXPECT_EQ(2, kq_Model_GetFaceCount(model));
  kqV3 a, b, c;
  kq_Model_GetFaceVertices(model, 1, &a, &b, &c);  // corners 3, 2, 0 in that order
  EXPECT_EQ(0.0f, a.v[0]);
  EXPECT_EQ(1.0f, a.v[1]);
  EXPECT_EQ(1.0f, b.v[0]);
  EXPECT_EQ(1.0f, b.v[1]);
  EXPECT_EQ(0.0f, c.v[0]);
  EXPECT_EQ(0.0f, c.v[1]);
  EXPECT_EQ(0x20, kq_Model_GetFaceFlags(model, 0));
  EXPECT_EQ(0xE0, kq_Model_GetFaceFlags(model, 1));
  kq_Model_Release(model);

  kqModel* bare = kq_Model_Alloc();  // no prep: no vertices, no faces
  EXPECT_EQ(0, kq_Model_GetVertexCount(bare));
  EXPECT_EQ(0, kq_Model_GetFaceCount(bare));
  kq_Model_Release(bare);
}

// The source face record's material wins only when both source arrays are
// there and the index names a record; otherwise the face's group decides.
TEST_F(ModelFacesTest, FaceMaterialFromSourceRecordOrGroup) {
  kqModel* model = Quad();
  model->prep->material_groups[0].material = kRed;
  model->prep->material_groups[1].material = kBlue;
  EXPECT_EQ(kBlue, kq_Model_GetFaceMaterial(model, 0));
  EXPECT_EQ(kRed, kq_Model_GetFaceMaterial(model, 1));

  kqModelSourceGeometry* source =
      (kqModelSourceGeometry*)MemAlloc(sizeof(kqModelSourceGeometry), KQ_MEM_ZERO);
  model->source = source;
  source->faces = (kqModelSourceFace*)MemAlloc(3 * sizeof(kqModelSourceFace), KQ_MEM_ZERO);
  source->face_count = 3;
  for (int i = 0; i < 3; i++) source->faces[i].material = kSource[i];
  EXPECT_EQ(kBlue, kq_Model_GetFaceMaterial(model, 0));  // records but no index array

  source->face_indices = (uint32_t*)MemAlloc(2 * sizeof(uint32_t), KQ_MEM_ZERO);
  source->face_indices[0] = 2;
  source->face_indices[1] = 7;  // past the last record
  EXPECT_EQ(kSource[2], kq_Model_GetFaceMaterial(model, 0));
  EXPECT_EQ(kRed, kq_Model_GetFaceMaterial(model, 1));

  MemFree(source->faces);
  source->faces = NULL;  // an index array but no records
  EXPECT_EQ(kBlue, kq_Model_GetFaceMaterial(model, 0));

  model->prep->material_groups[0].material = NULL;
  model->prep->material_groups[1].material = NULL;
  kq_Model_Release(model);
}

TEST_F(ModelFacesTest, LockModes) {
  const struct {
    int32_t mode;
    uint32_t flags;
  } cases[] = {
      {0, KQ_PREP_VERTICES_LOCKED | KQ_PREP_VERTICES_MODIFIED},
      {1, KQ_PREP_VERTICES_LOCKED},
      {2, KQ_PREP_VERTICES_MODIFIED},
      {3, 0},
      {-1, 0},
  };
  kqModel* model = Quad();
  for (const auto& c : cases) {
    model->prep->flags = 0x1;
    EXPECT_EQ(0, kq_Model_LockVertices(model, c.mode)) << c.mode;
    EXPECT_EQ(0x1u | c.flags, model->prep->flags) << c.mode;
  }
  kq_Model_Release(model);
}

TEST_F(ModelFacesTest, UnlockUploadsOnlyModifiedVerticesAndKeepsModifiedOnFailure) {
  kqModel* model = Quad();
  kqModelPrep* prep = model->prep;
  prep->vertex_stride = 12;  // positions only
  const uint32_t both = KQ_PREP_VERTICES_LOCKED | KQ_PREP_VERTICES_MODIFIED;

  // Without the upload option both flags go and nothing is uploaded.
  kq_Model_LockVertices(model, 0);
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, 0));
  EXPECT_EQ(0u, prep->flags & both);

  // Locked for reading only: the option uploads nothing.
  kq_Model_LockVertices(model, 1);
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_EQ(0u, prep->flags & both);

  // A failed upload is answered and leaves modified set for a retry.
  kq_Model_LockVertices(model, 0);
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_EQ((uint32_t)KQ_PREP_VERTICES_MODIFIED, prep->flags & both);

  // The retry succeeds (no vertices to upload) and clears modified.
  const int32_t vertices = prep->vertex_count;
  prep->vertex_count = 0;
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_EQ(0u, prep->flags & both);
  prep->vertex_count = vertices;
  kq_Model_Release(model);
}

TEST_F(ModelFacesTest, LockPairWithoutPrepAnswers77AndChangesNothing) {
  kqModel* bare = kq_Model_Alloc();
  EXPECT_EQ(77, KQ_ERROR_MODEL_NO_PREP);
  EXPECT_EQ(KQ_ERROR_MODEL_NO_PREP, kq_Model_LockVertices(bare, 0));
  EXPECT_EQ(KQ_ERROR_MODEL_NO_PREP, kq_Model_UnlockVertices(bare, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_TRUE(bare->prep == NULL);
  kq_Model_Release(bare);
}

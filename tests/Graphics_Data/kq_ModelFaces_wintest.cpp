// The vertex lock pair on a real Direct3D 8 device (Wine, virtual X
// server): positions changed between lock and unlock reach the vertex
// buffer when the unlock asks for the upload, and only then.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>
#include <string.h>

#include "kqDX8_Display.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_ModelFaces.h"
#include "kq_TestModels.h"
#include "kq_TestSupport.h"

namespace {

class ModelLockDevice : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string failed = device_.Open("model lock");
    ASSERT_EQ("", failed);
    MemInit(NULL);
    kq_Model_InitList();
    Direct3DDevice8 = device_.device;
    ZeroMemory(&kqgDevice_caps, sizeof kqgDevice_caps);
  }
  void TearDown() override {
    Direct3DDevice8 = NULL;
    MemShutdown();
    device_.Close();
  }

  // The first vertex's position as the buffer holds it.
  static kqV3 FirstInBuffer(IDirect3DVertexBuffer8* vb) {
    BYTE* data = NULL;
    kqV3 p = {{-1, -1, -1}};
    EXPECT_EQ(D3D_OK, vb->Lock(0, 0, &data, D3DLOCK_READONLY));
    if (data != NULL) memcpy(&p, data, sizeof p);
    vb->Unlock();
    return p;
  }

  HiddenWindowDevice device_;
};

}  // namespace

TEST_F(ModelLockDevice, UnlockWithTheOptionUploadsTheNewPositions) {
  kqModel* model = MakeTestModel({{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}}, {{0, 1, 2, 0, 0}});
  kqModelPrep* prep = model->prep;
  prep->vertex_format = KQ_VF_FLOAT3(1);
  prep->vertex_stride = 12;

  // Lock, write, unlock with the upload: the buffer is made and filled.
  ASSERT_EQ(0, kq_Model_LockVertices(model, KQ_MODEL_LOCK_WRITE));
  prep->float3[0][0] = kqV3{{10, 20, 30}};
  ASSERT_EQ(0, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  ASSERT_TRUE(prep->vb != NULL);
  kqV3 held = FirstInBuffer(prep->vb);
  EXPECT_EQ(10.0f, held.v[0]);
  EXPECT_EQ(30.0f, held.v[2]);
  EXPECT_EQ(0u, prep->flags & (KQ_PREP_VERTICES_LOCKED | KQ_PREP_VERTICES_MODIFIED));

  // Without the option the buffer keeps what it had.
  kq_Model_LockVertices(model, KQ_MODEL_LOCK_WRITE);
  prep->float3[0][0] = kqV3{{-5, -5, -5}};
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, 0));
  held = FirstInBuffer(prep->vb);
  EXPECT_EQ(10.0f, held.v[0]);

  // A read-only lock uploads nothing even with the option.
  kq_Model_LockVertices(model, KQ_MODEL_LOCK_READ);
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_EQ(10.0f, FirstInBuffer(prep->vb).v[0]);

  kq_Model_LockVertices(model, KQ_MODEL_LOCK_MODIFIED);
  EXPECT_EQ(0, kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD));
  EXPECT_EQ(-5.0f, FirstInBuffer(prep->vb).v[0]);
  kq_Model_Release(model);
}

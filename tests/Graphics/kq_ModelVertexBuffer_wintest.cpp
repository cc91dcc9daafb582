// A model's vertex buffer on a recording device: the creation call the
// engine makes (size, usage, FVF, pool), a refused creation, a refused lock
// and the lock flags.
#include <gtest/gtest.h>

#include "kqDX8_ModelUpdate.h"
#include "kq_Model.h"
#include "kq_RecordedDeviceTest.h"

namespace {

// Holds a model of two vertices with a single float3 array. Tests reach the buffer through prep,
// which also hangs on the model; TearDown releases just the model.
class ModelVertexBuffer : public kqtest::RecordedDeviceTest {
protected:
  void SetUp() override {
    RecordedDeviceTest::SetUp();
    kq_Model_InitList();
    model = kq_Model_Alloc();
    prep = (kqModelPrep*)MemAlloc(sizeof(kqModelPrep), KQ_MEM_ZERO);
    model->prep = prep;
    prep->vertex_format = KQ_VF_FLOAT3(1);
    // Three floats of four bytes; the 24 bytes expected of the creation call are two such
    // vertices.
    prep->vertex_stride = 12;
    prep->vertex_count = 2;
    prep->float3[0] = (kqV3*)MemAlloc(2 * sizeof(kqV3), KQ_MEM_ZERO);
    // The first vertex stays zero, so finding these values at byte 12 proves that the fill steps
    // by the stride.
    prep->float3[0][1] = kqV3{{4.0f, 5.0f, 6.0f}};
  }
  void TearDown() override {
    kq_Model_Release(model);
    RecordedDeviceTest::TearDown();
  }
  kqModel* model = NULL;
  kqModelPrep* prep = NULL;
};

TEST_F(ModelVertexBuffer, CreationAsksForAManagedWriteOnlyBufferWithoutFVF) {
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  const std::vector<kqtest::DeviceCall> created = device.log.Of("CreateVertexBuffer");
  ASSERT_EQ(1u, created.size());
  // The log keeps the creation arguments in order as length, usage, FVF and pool.
  EXPECT_EQ(24u, created[0].a);
  EXPECT_EQ((DWORD)D3DUSAGE_WRITEONLY, created[0].b);
  EXPECT_EQ(0u, created[0].c);
  EXPECT_EQ((DWORD)D3DPOOL_MANAGED, created[0].d);
  const std::vector<kqtest::DeviceCall> locks = device.log.Of("VB::Lock");
  ASSERT_EQ(1u, locks.size());
  EXPECT_EQ(0u, locks[0].a);
  EXPECT_EQ(0u, locks[0].b);  // the whole buffer
  EXPECT_EQ((DWORD)D3DLOCK_NOSYSLOCK, locks[0].c);
  EXPECT_EQ(1, device.Count("VB::Unlock"));
  kqtest::RecordingVertexBuffer* vb = device.Buffer(prep->vb);
  ASSERT_TRUE(vb != NULL);
  float xyz[3];
  memcpy(xyz, &vb->data[12], 12);
  EXPECT_EQ(5.0f, xyz[1]);

  // Without vertex shaders the buffer is for software processing.
  kq_Model_FreePrep(model);
  EXPECT_EQ(1, device.Count("VB::Release"));
  // Both pointers must take the new record: FreePrep has dealt with the old one, and TearDown
  // releases whatever the model holds.
  model->prep = prep = (kqModelPrep*)MemAlloc(sizeof(kqModelPrep), KQ_MEM_ZERO);
  prep->vertex_format = KQ_VF_FLOAT3(1);
  prep->vertex_stride = 12;
  prep->vertex_count = 1;
  kqgDevice_caps.VertexShaderVersion = 0;
  // Drops the first creation from the log, so that entry 0 below is the new one.
  device.ClearLog();
  PDCreateModelVertexBuffer(prep);
  ASSERT_EQ(1, device.Count("CreateVertexBuffer"));
  EXPECT_EQ((DWORD)(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING),
            device.log.Of("CreateVertexBuffer")[0].b);
}

TEST_F(ModelVertexBuffer, ARefusedCreationAnswers14AndFillsNothing) {
  device.create_buffer_result = E_OUTOFMEMORY;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, PDUpdateModelVertexBuffer(model));
  EXPECT_TRUE(prep->vb == NULL);
  // After a refused creation the fill must not be attempted, as there is no buffer to lock.
  EXPECT_EQ(0, device.Count("VB::Lock"));
}

TEST_F(ModelVertexBuffer, ARefusedLockAnswers12AndLeavesTheBuffer) {
  // Creating and filling are called apart here, because the lock can be made to fail only once the
  // buffer exists.
  PDCreateModelVertexBuffer(prep);
  ASSERT_EQ(0u, kqgLast_error);
  kqtest::RecordingVertexBuffer* vb = device.Buffer(prep->vb);
  ASSERT_TRUE(vb != NULL);
  vb->lock_result = D3DERR_INVALIDCALL;
  EXPECT_EQ(D3DERR_INVALIDCALL, PDFillModelVertexBuffer(prep));
  EXPECT_EQ((uint32_t)KQ_ERROR_IMGMAP_NO_PIXELS, kqgLast_error);
  EXPECT_EQ(vb, device.Buffer(prep->vb));
  // A lock that failed must not be followed by an unlock.
  EXPECT_EQ(0, device.Count("VB::Unlock"));
}

TEST_F(ModelVertexBuffer, ARefusedUnlockIsNoSuccess) {
  PDCreateModelVertexBuffer(prep);
  ASSERT_EQ(0u, kqgLast_error);
  kqtest::RecordingVertexBuffer* vb = device.Buffer(prep->vb);
  ASSERT_TRUE(vb != NULL);
  vb->unlock_result = D3DERR_INVALIDCALL;
  // The data has been written by now, but the failed unlock must still be passed on, with the same
  // engine error as a refused lock.
  EXPECT_EQ(D3DERR_INVALIDCALL, PDFillModelVertexBuffer(prep));
  EXPECT_EQ((uint32_t)KQ_ERROR_IMGMAP_NO_PIXELS, kqgLast_error);
}

}  // namespace

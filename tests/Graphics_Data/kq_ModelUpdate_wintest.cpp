// A model's vertex buffer on a real Direct3D 8 device (Wine, virtual X
// server): the buffer holds the vertices the prep gives, read back through a
// lock (packed normal and coordinate bytes included), is refilled while large
// enough and made again when not, follows the device's vertex processing in
// its usage, is skipped for an empty prep, and every buffer of the prep is
// released with the model's last reference.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqDX8_Display.h"
#include "kqDX8_ModelUpdate.h"
#include "kq_Debug.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_TestSupport.h"

namespace {

// Builds small models whose streams hold values computed from the vertex index, has
// PDUpdateModelVertexBuffer turn them into a Direct3D vertex buffer, and compares the buffer's
// size, usage and bytes with what the index predicts. One device serves the whole suite, while the
// heap, the model list and the record of failed checks start afresh for each test. PackedModel
// hands its streams to the prep, so releasing the model frees them along with the buffer. The
// format gives 24 bytes a vertex: position at 0, normal at 12, colour at 16 and coordinates at 20.
const kqVertexFormat kPacked = KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS |
                               KQ_VF_COLOURS(1) | KQ_VF_COORDS(1) | KQ_VF_PACKED_COORDS;

class ModelBufferDevice : public ::testing::Test {
protected:
  // Opened once for the suite; SetUp only lends the pointer to the engine and TearDown takes it
  // back without closing the device.
  static void SetUpTestSuite() { ASSERT_EQ("", d3d_.Open("models")); }
  static void TearDownTestSuite() { d3d_.Close(); }
  void SetUp() override {
    ASSERT_TRUE(d3d_.device != NULL);
    device_ = d3d_.device;
    saved_handler_ = kqgFatal_error_handler;
    // A failed check now lands in g_fatal, where a test can count it and read its caption and
    // text.
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    // The heap must exist before the model list and before any model, because the models and their
    // streams come from MemAlloc.
    MemInit(NULL);
    kq_Model_InitList();
    Direct3DDevice8 = device_;
    ZeroMemory(&kqgDevice_caps, sizeof kqgDevice_caps);
    // With shader version 1.1 the buffers are made without the software processing flag; a test
    // that wants the flag sets the version to 0.
    kqgDevice_caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  }
  void TearDown() override {
    Direct3DDevice8 = NULL;
    MemShutdown();
    kqgFatal_error_handler = saved_handler_;
  }

  // A model of n vertices in the packed 24-byte format with positions
  // (i, 2i, 3i), normal (0, 1, 0), colour 0xFF000000 + i and coordinates
  // (0.5, -0.25 i).
  static kqModel* PackedModel(int n, uint32_t stride = 24) {
    kqModel* model = kq_Model_Alloc();
    kqModelPrep* prep = (kqModelPrep*)MemAlloc(sizeof(kqModelPrep), KQ_MEM_ZERO);
    model->prep = prep;
    prep->vertex_format = kPacked;
    prep->vertex_stride = stride;
    SetVertices(prep, n);
    return model;
  }
  static void SetVertices(kqModelPrep* prep, int n) {
    // The prep owns its streams, so the old ones go before new ones are stored. On the call from
    // PackedModel the pointers are still NULL from the zeroed prep. The vertex buffer is left
    // alone, which lets a test change the vertices and then watch what the update does with the
    // existing buffer.
    MemFree(prep->float3[0]);
    MemFree(prep->normals[0]);
    MemFree(prep->colours[0]);
    MemFree(prep->coords[0]);
    prep->vertex_count = n;
    // With n = 0 the streams still get one element, so an empty prep differs from a full one by
    // its vertex_count and not by missing arrays.
    const uint32_t count = n > 0 ? (uint32_t)n : 1;
    prep->float3[0] = (kqV3*)MemAlloc(count * sizeof(kqV3), KQ_MEM_ZERO);
    prep->normals[0] = (kqV3*)MemAlloc(count * sizeof(kqV3), KQ_MEM_ZERO);
    prep->colours[0] = (uint32_t*)MemAlloc(count * 4, KQ_MEM_ZERO);
    prep->coords[0] = (kqV2*)MemAlloc(count * sizeof(kqV2), KQ_MEM_ZERO);
    for (int i = 0; i < n; i++) {
      prep->float3[0][i] = kqV3{{(float)i, 2.0f * i, 3.0f * i}};
      prep->normals[0][i] = kqV3{{0.0f, 1.0f, 0.0f}};
      prep->colours[0][i] = 0xFF000000u + (uint32_t)i;
      prep->coords[0][i] = kqV2{0.5f, -0.25f * i};
    }
  }

  static D3DVERTEXBUFFER_DESC Desc(IDirect3DVertexBuffer8* vb) {
    D3DVERTEXBUFFER_DESC desc;
    ZeroMemory(&desc, sizeof desc);
    EXPECT_EQ(D3D_OK, vb->GetDesc(&desc));
    return desc;
  }

  // The buffer's bytes, read through a lock.
  static std::vector<uint8_t> Contents(IDirect3DVertexBuffer8* vb) {
    // The size comes from the buffer itself, so the bytes include any gap that the stride leaves
    // between vertices.
    const UINT size = Desc(vb).Size;
    BYTE* data = NULL;
    EXPECT_EQ(D3D_OK, vb->Lock(0, 0, &data, D3DLOCK_READONLY));
    std::vector<uint8_t> bytes(data, data + size);
    vb->Unlock();
    return bytes;
  }

  // Vertex i of the packed model at offset in bytes.
  static void ExpectPackedVertex(const std::vector<uint8_t>& bytes, size_t offset, int i) {
    float xyz[3];
    memcpy(xyz, &bytes[offset], 12);
    EXPECT_EQ((float)i, xyz[0]) << "vertex " << i;
    EXPECT_EQ(2.0f * i, xyz[1]) << "vertex " << i;
    EXPECT_EQ(3.0f * i, xyz[2]) << "vertex " << i;
    // A normal component n is stored as trunc(n x 127 + 127): 0 gives 127 and 1 gives 254. The
    // bytes run z, y, x and then a zero.
    EXPECT_EQ((std::vector<uint8_t>{127, 254, 127, 0}),
              std::vector<uint8_t>(&bytes[offset + 12], &bytes[offset + 16]))
        << "vertex " << i;
    uint32_t colour;
    memcpy(&colour, &bytes[offset + 16], 4);
    EXPECT_EQ(0xFF000000u + (uint32_t)i, colour) << "vertex " << i;
    int16_t uv[2];
    memcpy(uv, &bytes[offset + 20], 4);
    EXPECT_EQ(1023, uv[0]) << "vertex " << i;
    // Coordinates are scaled by 2047.9375 and cut towards zero. So 0.5 gives 1023.97, stored as
    // 1023, and for i = 1 the value -0.25 gives -511.98, stored as -511.
    EXPECT_EQ((int16_t)(-0.25f * i * 2047.9375f), uv[1]) << "vertex " << i;
  }

  static HiddenWindowDevice d3d_;
  IDirect3DDevice8* device_ = NULL;
  kqFatalErrorHandler saved_handler_ = NULL;
};
HiddenWindowDevice ModelBufferDevice::d3d_;

TEST_F(ModelBufferDevice, BufferHoldsThePackedVertices) {
  kqModel* model = PackedModel(5);
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  IDirect3DVertexBuffer8* vb = model->prep->vb;
  ASSERT_TRUE(vb != NULL);
  const D3DVERTEXBUFFER_DESC desc = Desc(vb);
  EXPECT_EQ(5u * 24u, desc.Size);
  EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
  // The comparison is exact, so a stray software processing flag would fail here as well.
  EXPECT_EQ((DWORD)D3DUSAGE_WRITEONLY, desc.Usage);
  EXPECT_EQ(0u, desc.FVF);
  const std::vector<uint8_t> bytes = Contents(vb);
  for (int i = 0; i < 5; i++) ExpectPackedVertex(bytes, 24u * i, i);
  kq_Model_Release(model);
  EXPECT_EQ(0, g_fatal.count);
}

TEST_F(ModelBufferDevice, RefilledWhileLargeEnoughAndMadeAgainWhenNot) {
  kqModel* model = PackedModel(4);
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  IDirect3DVertexBuffer8* first = model->prep->vb;
  // The extra reference also keeps the old buffer's address in use, so a new buffer cannot turn up
  // at the same address and pass for the old one.
  first->AddRef();  // to see whether it is released

  // Edited vertices, fewer of them: the same buffer, refilled.
  SetVertices(model->prep, 3);
  // Vertex 2 starts at byte 2 x 24 = 48, which is where its x is read back below.
  model->prep->float3[0][2].v[0] = 42.0f;
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  // Three vertices need 72 bytes and the buffer holds 4 x 24 = 96, so it is kept.
  EXPECT_EQ(first, model->prep->vb);
  std::vector<uint8_t> bytes = Contents(model->prep->vb);
  float x;
  memcpy(&x, &bytes[48], 4);
  EXPECT_EQ(42.0f, x);

  // More vertices than it holds: a new buffer, the old one released.
  SetVertices(model->prep, 9);
  // Nine vertices need 216 bytes, more than the 96 at hand.
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  EXPECT_NE(first, model->prep->vb);
  // Release returns the references left; zero means the update had already dropped the prep's own.
  EXPECT_EQ(0u, first->Release());
  EXPECT_EQ(9u * 24u, Desc(model->prep->vb).Size);
  bytes = Contents(model->prep->vb);
  for (int i = 0; i < 9; i++) ExpectPackedVertex(bytes, 24u * i, i);
  kq_Model_Release(model);
}

TEST_F(ModelBufferDevice, VerticesLieAtTheStrideAndSoftwareProcessingIsAskedWithoutShaders) {
  kqgDevice_caps.VertexShaderVersion = 0;
  // A stride of 32 leaves 8 bytes after each 24-byte vertex, so vertex 2 starts at 64 and not at
  // 48.
  kqModel* model = PackedModel(3, 32);
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  const D3DVERTEXBUFFER_DESC desc = Desc(model->prep->vb);
  EXPECT_EQ(3u * 32u, desc.Size);
  EXPECT_EQ((DWORD)(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING), desc.Usage);
  const std::vector<uint8_t> bytes = Contents(model->prep->vb);
  for (int i = 0; i < 3; i++) ExpectPackedVertex(bytes, 32u * i, i);
  kq_Model_Release(model);
}

TEST_F(ModelBufferDevice, AStrideBelowTheVertexSizeIsAFailedCheckAndWritesNothing) {
  // At a stride of 20 the fourth vertex would start at 60 and end at 84, past the 80 bytes of the
  // buffer. The update has to refuse before it unpacks anything.
  kqModel* model = PackedModel(4, 20);
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, PDUpdateModelVertexBuffer(model));
  ASSERT_EQ(1, g_fatal.count);
  EXPECT_EQ("Model Error", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.text.find("kqDX8_ModelUpdate"));
  // The buffer was made (80 bytes) but never locked or written.
  ASSERT_TRUE(model->prep->vb != NULL);
  const std::vector<uint8_t> bytes = Contents(model->prep->vb);
  EXPECT_EQ(80u, bytes.size());
  kq_Model_Release(model);
}

TEST_F(ModelBufferDevice, AnEmptyPrepGetsNoBufferAndNoLock) {
  kqModel* model = PackedModel(0);
  EXPECT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  EXPECT_TRUE(model->prep->vb == NULL);
  // The fill succeeds although there is no buffer, because there are no vertices to write. With
  // vertices and no buffer it fails, as the creation failure test shows.
  EXPECT_EQ(D3D_OK, PDFillModelVertexBuffer(model->prep));
  EXPECT_EQ(0u, kqgLast_error);
  kq_Model_Release(model);
  EXPECT_EQ(0, g_fatal.count);
}

TEST_F(ModelBufferDevice, CreationFailureAnswers14WithoutABuffer) {
  kqModel* model = PackedModel(2);
  // The engine creates buffers through this global, so clearing it makes creation fail. The
  // fixture's device_ keeps the pointer for putting it back.
  Direct3DDevice8 = NULL;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, PDUpdateModelVertexBuffer(model));
  EXPECT_TRUE(model->prep->vb == NULL);
  Direct3DDevice8 = device_;
  // A size past 32 bits is never asked of the device.
  model->prep->vertex_count = 0x10000000;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, PDUpdateModelVertexBuffer(model));
  EXPECT_TRUE(model->prep->vb == NULL);
  // The count must match the streams again, and must not be zero, or the fill below would succeed
  // as for an empty prep.
  model->prep->vertex_count = 2;
  // Filling without a buffer fails as a lock would.
  EXPECT_TRUE(FAILED(PDFillModelVertexBuffer(model->prep)));
  EXPECT_EQ((uint32_t)KQ_ERROR_IMGMAP_NO_PIXELS, kqgLast_error);
  kq_Model_Release(model);
}

TEST_F(ModelBufferDevice, LastReleaseReleasesEveryBufferAndEachMaterialOnce) {
  kqMaterial* material = kq_CreateMaterial("groups", 1);
  kqModel* model = PackedModel(3);
  ASSERT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(model));
  kqModelPrep* prep = model->prep;
  prep->material_group_count = 2;
  prep->material_groups =
      (kqModelMaterialGroup*)MemAlloc(2 * sizeof(kqModelMaterialGroup), KQ_MEM_ZERO);
  // Both vertex and index buffers are kept as IUnknown, since only AddRef and Release are needed.
  // The list ends with six: one vertex buffer, two index buffers for each of the two groups, and
  // the shadow index buffer.
  std::vector<IUnknown*> buffers = {prep->vb};
  for (int g = 0; g < 2; g++) {
    kqModelMaterialGroup& group = prep->material_groups[g];
    group.material = material;
    // Each group holds a reference of its own, so the count reaches 3 with the one from creation.
    material->ref_count++;
    ASSERT_EQ(D3D_OK,
              device_->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                         &group.tri_strip.d3d_index_buffer));
    ASSERT_EQ(D3D_OK,
              device_->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                         &group.tri_list.d3d_index_buffer));
    buffers.push_back(group.tri_strip.d3d_index_buffer);
    buffers.push_back(group.tri_list.d3d_index_buffer);
  }
  ASSERT_EQ(D3D_OK,
            device_->CreateIndexBuffer(24, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                       &prep->stencil_shadow_index_buffer));
  buffers.push_back(prep->stencil_shadow_index_buffer);
  for (IUnknown* buffer : buffers) buffer->AddRef();

  // With two references on the model, the first release must leave the prep and the material's
  // count of 3 as they are.
  kq_Model_AddRef(model);
  kq_Model_Release(model);
  EXPECT_EQ(3, material->ref_count);
  kq_Model_Release(model);
  EXPECT_EQ(1, material->ref_count);
  // Each buffer lost the prep's reference: ours is the last.
  for (IUnknown* buffer : buffers) EXPECT_EQ(0u, buffer->Release());
  // This gives up the reference from kq_CreateMaterial, the one left after both groups let go of
  // theirs.
  kq_ReleaseMaterial(material);
  EXPECT_EQ(0, kqgModel_count);
}

}  // namespace

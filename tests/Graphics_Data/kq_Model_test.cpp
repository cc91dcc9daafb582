// Models without a device: the list, reference counts, release of the prep
// with its groups' materials, the source geometry and the extra block,
// source face access, and the vertex unpacking in every element form.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Model.h"

namespace {

// Exercises the model list, reference counting, teardown and vertex unpacking using heap memory
// alone, with no Direct3D device. SetUp takes a snapshot of the heap once the lists are empty, and
// the tests that allocate end by comparing against it, so a block that a release forgets shows up
// as a difference. Block and FullPrep make the owned parts on that same heap, because the release
// code frees them there. The unpacking tests instead point a prep on the stack at local arrays and
// inspect the bytes that UnpackModelVertex writes.
class ModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Model_InitList();
    kqgMaterials = NULL;
    kqgMaterial_count = 0;
    // Taken last, so that whatever the set-up itself allocated belongs to the baseline.
    MemGetStats(&start_);
  }
  void TearDown() override { MemShutdown(); }

  void ExpectNothingLeft() {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
  }

  kqMemStats start_;
};

// Zeroed memory from the engine's heap: pointers that a test does not fill stay NULL, and the
// blocks count in the statistics that ExpectNothingLeft reads.
template <typename T>
T* Block(int count) {
  return (T*)MemAlloc((uint32_t)(count * sizeof(T)), KQ_MEM_ZERO);
}

// A prep with every stream, two material groups (both holding material)
// and faces.
kqModelPrep* FullPrep(kqMaterial* material, int vertices) {
  kqModelPrep* prep = Block<kqModelPrep>(1);
  prep->vertex_count = vertices;
  prep->face_count = 2;
  prep->faces = Block<kqModelFace>(2);
  // Looping by reference to the pointer fills each slot of the array, so a slot that the release
  // skips leaves a live block behind.
  for (kqV3*& s : prep->float3) s = Block<kqV3>(vertices);
  for (kqV3*& s : prep->normals) s = Block<kqV3>(vertices);
  for (uint32_t*& s : prep->colours) s = Block<uint32_t>(vertices);
  for (kqV2*& s : prep->coords) s = Block<kqV2>(vertices);
  for (uint8_t*& s : prep->bone_indices) s = Block<uint8_t>(vertices);
  for (uint8_t*& s : prep->weights) s = Block<uint8_t>(vertices);
  prep->material_group_count = 2;
  prep->material_groups = Block<kqModelMaterialGroup>(2);
  for (int g = 0; g < 2; g++) {
    kqModelMaterialGroup& group = prep->material_groups[g];
    group.material = material;
    // Each group counts as a holder of its own although both name the same material; the release
    // drops one reference per group.
    material->ref_count++;
    group.tri_strip.indices = Block<uint16_t>(4);
    group.tri_list.indices = Block<uint16_t>(6);
  }
  return prep;
}

TEST_F(ModelTest, ListAndReferenceCounts) {
  kqModel* a = kq_Model_Alloc();
  kqModel* b = kq_Model_Alloc();
  kqModel* c = kq_Model_Alloc();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(3, kqgModel_count);
  EXPECT_EQ(a, kqgModels);
  // The head's prev points at the last model, so a new model can be appended without walking the
  // list. The last model's next is NULL.
  EXPECT_EQ(c, kqgModels->prev);
  EXPECT_EQ(1, a->ref_count);
  kq_Model_AddRef(b);
  kq_Model_Release(b);
  EXPECT_EQ(3, kqgModel_count);
  kq_Model_Release(b);
  EXPECT_EQ(2, kqgModel_count);
  // Taking out the middle model joins its neighbours in both directions.
  EXPECT_EQ(c, a->next);
  EXPECT_EQ(a, c->prev);
  kq_Model_Release(a);
  EXPECT_EQ(c, kqgModels);
  // A model alone in the list is its own last one, so its prev points to itself.
  EXPECT_EQ(c, c->prev);
  kq_Model_Release(c);
  EXPECT_TRUE(kqgModels == NULL);
  EXPECT_EQ(0, kqgModel_count);
  // Both calls accept NULL and leave the list and the heap as they are.
  kq_Model_Release(NULL);
  kq_Model_AddRef(NULL);
  ExpectNothingLeft();
}

// Models a host keeps across the engine's shutdown and start-up: the new
// list knows nothing of them, and releasing them touches no list.
TEST_F(ModelTest, ModelsKeptAcrossAnEmptiedListAreReleasedOffAnyList) {
  struct Case {
    int kept;  // models made before the list is emptied
  };
  // One, two and three kept models cover a model alone, a list of two ends, and a list with a
  // middle model.
  const Case cases[] = {{1}, {2}, {3}};
  for (const Case& c : cases) {
    std::vector<kqModel*> kept;
    for (int i = 0; i < c.kept; i++) kept.push_back(kq_Model_Alloc());
    // Emptying the list also clears the links of the models in it. With old links left in place, a
    // later release would write into neighbours or move the head of the new list.
    kq_Model_InitList();
    kqModel* fresh = kq_Model_Alloc();
    ASSERT_TRUE(fresh != NULL);
    for (kqModel* model : kept) {
      EXPECT_TRUE(model->prev == NULL && model->next == NULL) << c.kept;
      kq_Model_Release(model);
    }
    EXPECT_EQ(fresh, kqgModels) << c.kept;
    EXPECT_EQ(fresh, fresh->prev) << c.kept;
    EXPECT_TRUE(fresh->next == NULL) << c.kept;
    // The kept models are no longer counted, so releasing them must not lower the count below the
    // one fresh model.
    EXPECT_EQ(1, kqgModel_count) << c.kept;
    // Appending after those releases shows that the head's link to the last model is still right.
    kqModel* second = kq_Model_Alloc();
    EXPECT_EQ(second, fresh->next) << c.kept;
    kq_Model_Release(fresh);
    kq_Model_Release(second);
    EXPECT_TRUE(kqgModels == NULL);
    EXPECT_EQ(0, kqgModel_count);
  }
  ExpectNothingLeft();
}

TEST_F(ModelTest, LastReleaseFreesEverythingAndReleasesEachGroupsMaterialOnce) {
  kqMaterial* material = kq_CreateMaterial("shared", 1);
  kqMemStats with_material;
  // This second snapshot includes the material, which outlives the model; the blocks left after
  // the model's last release are compared with it.
  MemGetStats(&with_material);
  kqModel* model = kq_Model_Alloc();
  model->prep = FullPrep(material, 5);
  model->source = Block<kqModelSourceGeometry>(1);
  model->source->block = Block<uint8_t>(8);
  model->source->faces = Block<kqModelSourceFace>(3);
  model->source->face_indices = Block<uint32_t>(2);
  // The pointers in both block arrays are filled, so leaving out any single one in the release
  // changes the number of live blocks.
  for (void*& p : model->source->blocks) p = Block<uint8_t>(4);
  for (void*& p : model->source->sub.blocks) p = Block<uint8_t>(4);
  model->extra = Block<kqModelExtraBlock>(1);
  model->extra->block = Block<uint8_t>(4);
  // The entries array carries no length of its own; the release relies on this count to find the
  // block in each entry.
  model->extra->count = 3;
  model->extra->entries = Block<kqModelExtraEntry>(3);
  for (uint32_t i = 0; i < 3; i++) model->extra->entries[i].block = Block<uint8_t>(16);
  for (void*& p : model->extra->blocks) p = Block<uint8_t>(4);
  // One reference from creation and one from each of the two groups.
  EXPECT_EQ(3, material->ref_count);

  kq_Model_AddRef(model);
  kq_Model_Release(model);  // held twice: nothing goes
  EXPECT_EQ(3, material->ref_count);
  EXPECT_TRUE(model->prep != NULL);
  kq_Model_Release(model);
  EXPECT_EQ(1, material->ref_count);
  EXPECT_EQ(0, kqgModel_count);
  kqMemStats now;
  MemGetStats(&now);
  EXPECT_EQ(with_material.live_blocks, now.live_blocks);
  kq_ReleaseMaterial(material);
  ExpectNothingLeft();
}

TEST_F(ModelTest, ModelsWithoutPrepOrWithEmptyPartsAreReleasedSafely) {
  kqModel* bare = kq_Model_Alloc();
  // Freeing the prep of a model that has none does nothing.
  kq_Model_FreePrep(bare);
  kq_Model_Release(bare);

  kqModel* empty = kq_Model_Alloc();
  empty->prep = Block<kqModelPrep>(1);
  // The count and the array can disagree, so the release has to test the array pointer as well as
  // the count before it walks the groups. The extra block below sets the same trap with 7 entries.
  empty->prep->material_group_count = 4;  // but no group array
  empty->source = Block<kqModelSourceGeometry>(1);
  empty->extra = Block<kqModelExtraBlock>(1);
  empty->extra->count = 7;                                     // but no entries
  EXPECT_EQ(KQ_ERROR_NONE, PDUpdateModelVertexBuffer(empty));  // no vertices: nothing to build
  kq_Model_FreePrep(empty);
  // The pointer is cleared after the free, so the release that follows does not free the prep a
  // second time.
  EXPECT_TRUE(empty->prep == NULL);
  kq_Model_Release(empty);
  ExpectNothingLeft();
}

TEST_F(ModelTest, SourceFacesAreReadWithinTheirCount) {
  kqModel* model = kq_Model_Alloc();
  // NULL is the answer while there is no source geometry, and also below when the source has
  // neither faces nor a count.
  EXPECT_TRUE(kq_Model_GetSourceFace(model, 0) == NULL);
  model->source = Block<kqModelSourceGeometry>(1);
  EXPECT_TRUE(kq_Model_GetSourceFace(model, 0) == NULL);
  model->source->faces = Block<kqModelSourceFace>(2);
  model->source->face_count = 2;
  model->source->faces[1].a = 7;
  model->source->faces[1].edge_flags = 0x5;
  const kqModelSourceFace* face = kq_Model_GetSourceFace(model, 1);
  ASSERT_TRUE(face != NULL);
  EXPECT_EQ(7u, face->a);
  EXPECT_EQ(0x5, face->edge_flags);
  // Index 2 equals the face count and is the first one out of range; index 1 was the last valid
  // one.
  EXPECT_TRUE(kq_Model_GetSourceFace(model, 2) == NULL);
  EXPECT_TRUE(kq_Model_GetSourceFace(NULL, 0) == NULL);
  kq_Model_Release(model);
  ExpectNothingLeft();
}

// A vertex unpacked over a buffer of 0xEE bytes.
std::vector<uint8_t> Unpacked(const kqModelPrep& prep, int index, size_t room = 128) {
  // The filler shows which bytes the unpacking left alone. None of the values the tests expect to
  // be written is 0xEE, so an untouched byte cannot be mistaken for a stored one.
  std::vector<uint8_t> bytes(room, 0xEE);
  UnpackModelVertex(bytes.data(), &prep, index);
  return bytes;
}

TEST_F(ModelTest, PackedVertexOfTwentyFourBytes) {
  // Element 0 holds other values, so an unpack that ignored the index would be noticed.
  kqV3 position[2] = {{{9, 9, 9}}, {{1.0f, 2.0f, 3.0f}}};
  kqV3 normal[2] = {{{0, 0, 0}}, {{0.0f, 1.0f, 0.0f}}};
  uint32_t colour[2] = {0, 0x11223344u};
  kqV2 coord[2] = {{0, 0}, {0.5f, -1.0f}};
  kqModelPrep prep = {};
  prep.vertex_format = KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS |
                       KQ_VF_COLOURS(1) | KQ_VF_COORDS(1) | KQ_VF_PACKED_COORDS;
  ASSERT_EQ(24u, kq_VertexFormatSize(prep.vertex_format));
  prep.float3[0] = position;
  prep.normals[0] = normal;
  prep.colours[0] = colour;
  prep.coords[0] = coord;
  const std::vector<uint8_t> b = Unpacked(prep, 1);
  float xyz[3];
  memcpy(xyz, &b[0], 12);
  EXPECT_EQ(1.0f, xyz[0]);
  EXPECT_EQ(3.0f, xyz[2]);
  // The order is z, y, x and a zero byte: 0 x 127 + 127 = 127 for z and x, and 1 x 127 + 127 = 254
  // for y.
  EXPECT_EQ((std::vector<uint8_t>{127, 254, 127, 0}), std::vector<uint8_t>(&b[12], &b[16]));
  uint32_t c;
  memcpy(&c, &b[16], 4);
  EXPECT_EQ(0x11223344u, c);
  int16_t uv[2];
  memcpy(uv, &b[20], 4);
  EXPECT_EQ(1023, uv[0]);
  // -1 x 2047.9375 is cut towards zero to -2047, not rounded down to -2048.
  EXPECT_EQ(-2047, uv[1]);
  EXPECT_EQ(0xEE, b[24]);
}

TEST_F(ModelTest, PackingKeepsOutOfRangeValuesInsideTheirFields) {
  kqV3 normal = {{2.0f, -3.0f, 0.5f}};
  kqV2 coord = {100.0f, -100.0f};
  kqModelPrep prep = {};
  prep.vertex_format =
      KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS | KQ_VF_COORDS(1) | KQ_VF_PACKED_COORDS;
  prep.normals[0] = &normal;
  prep.coords[0] = &coord;
  const std::vector<uint8_t> b = Unpacked(prep, 0);
  EXPECT_EQ(190, b[0]);  // z: trunc(0.5 x 127 + 127)
  // y: -3 x 127 + 127 = -254 is held at 0.
  EXPECT_EQ(0, b[1]);
  // x: 2 x 127 + 127 = 381 is held at 255; unheld, it would not fit its byte.
  EXPECT_EQ(255, b[2]);
  int16_t uv[2];
  memcpy(uv, &b[4], 4);
  // 100 x 2047.9375 is far beyond 16 bits, so both coordinates stop at the ends of the signed
  // range instead of wrapping.
  EXPECT_EQ(32767, uv[0]);
  EXPECT_EQ(-32768, uv[1]);
}

TEST_F(ModelTest, SkinBytesByWeightCount) {
  // The values tell the streams apart: 10 and up are weights, 20 and up are bone indices, and the
  // last digit is the stream.
  uint8_t w[4][1] = {{10}, {11}, {12}, {13}};
  uint8_t b[4][1] = {{20}, {21}, {22}, {23}};
  kqModelPrep prep = {};
  for (int k = 0; k < 4; k++) {
    prep.weights[k] = w[k];
    prep.bone_indices[k] = b[k];
  }
  const uint8_t E = 0xEE;
  // One weight stores no weight at all: just the bone index, two 0xFF bytes and a fourth byte left
  // as it was. Two weights fill four bytes. Three and four take eight, weights first and bones
  // from byte 4, and with three the last byte of each half is left alone. Five writes nothing.
  struct Case {
    uint32_t weights;
    std::vector<uint8_t> bytes;  // then the first untouched byte
  } cases[] = {
      {1, {20, 0xFF, 0xFF, E, E}},
      {2, {10, 11, 20, 21, E}},
      {3, {10, 11, 12, E, 20, 21, 22, E, E}},
      {4, {10, 11, 12, 13, 20, 21, 22, 23, E}},
      {5, {E}},
  };
  for (const Case& c : cases) {
    prep.vertex_format = KQ_VF_WEIGHTS(c.weights);
    const std::vector<uint8_t> out = Unpacked(prep, 0);
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(out.begin(), out.begin() + c.bytes.size()))
        << c.weights << " weights";
  }
}

TEST_F(ModelTest, UnpackedElementsAndMissingStreamsKeepTheirRoom) {
  kqV3 position = {{1, 2, 3}}, normal = {{0.25f, 0.5f, 0.75f}};
  uint32_t colour = 0xAABBCCDDu;
  kqV2 coord = {0.125f, 0.25f};
  kqModelPrep prep = {};
  // Two positions (the second stream missing), two normals (the first
  // missing), one colour, two coordinate sets (the first missing).
  prep.vertex_format = KQ_VF_FLOAT3(2) | KQ_VF_NORMALS(2) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(2);
  prep.float3[0] = &position;
  prep.normals[1] = &normal;
  prep.colours[0] = &colour;
  prep.coords[1] = &coord;
  const uint32_t size = kq_VertexFormatSize(prep.vertex_format);
  // The parts start at 0 and 12 for positions, 24 and 36 for normals, 48 for the colour, and 52
  // and 60 for the coordinate sets. A missing stream still advances the offset, or the parts after
  // it would land too early.
  ASSERT_EQ(24u + 24u + 4u + 16u, size);
  const std::vector<uint8_t> b = Unpacked(prep, 0);
  float f[3];
  memcpy(f, &b[0], 12);
  EXPECT_EQ(3.0f, f[2]);
  EXPECT_EQ(0xEE, b[12]);  // second position: room only
  EXPECT_EQ(0xEE, b[24]);  // first normal: room only
  memcpy(f, &b[36], 12);
  EXPECT_EQ(0.75f, f[2]);
  uint32_t c;
  memcpy(&c, &b[48], 4);
  EXPECT_EQ(0xAABBCCDDu, c);
  EXPECT_EQ(0xEE, b[52]);  // first coordinate set: room only
  memcpy(f, &b[60], 8);
  EXPECT_EQ(0.125f, f[0]);
  EXPECT_EQ(0.25f, f[1]);
  EXPECT_EQ(0xEE, b[size]);
}

// Whatever the key, nothing is written past the key's vertex size, and a
// key of more coordinate sets than the prep's streams reads none of them.
TEST_F(ModelTest, UnpackNeverWritesPastTheVertexSize) {
  // Each stream holds a single element, so only index 0 may be unpacked here.
  kqV3 v3[1] = {{{1, 1, 1}}};
  uint32_t c[1] = {0x01020304};
  kqV2 v2[1] = {{1, 1}};
  uint8_t byte[1] = {1};
  kqModelPrep prep = {};
  for (int k = 0; k < KQ_PREP_STREAMS; k++) {
    prep.float3[k] = prep.normals[k] = v3;
    prep.colours[k] = c;
    prep.coords[k] = v2;
  }
  for (int k = 0; k < KQ_PREP_SKIN_STREAMS; k++) prep.weights[k] = prep.bone_indices[k] = byte;
  // The keys ask for high counts in several parts at once, for weight and coordinate counts alone,
  // and for nothing at all.
  const kqVertexFormat keys[] = {
      KQ_VF_FLOAT3(3) | KQ_VF_WEIGHTS(4) | KQ_VF_NORMALS(3) | KQ_VF_COLOURS(3) | KQ_VF_COORDS(7),
      KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(3) | KQ_VF_NORMALS(3) | KQ_VF_PACKED_NORMALS |
          KQ_VF_COORDS(7) | KQ_VF_PACKED_COORDS,
      KQ_VF_WEIGHTS(6),
      KQ_VF_COORDS(5),
      0,
  };
  for (kqVertexFormat key : keys) {
    prep.vertex_format = key;
    const uint32_t size = kq_VertexFormatSize(key);
    // Exactly the vertex size, so that a write past it is caught.
    std::vector<uint8_t> exact(size ? size : 1);
    UnpackModelVertex(exact.data(), &prep, 0);
    // The same vertex again with 16 spare bytes behind it, so that an overrun shows as a changed
    // filler byte.
    const std::vector<uint8_t> b = Unpacked(prep, 0, size + 16);
    for (uint32_t i = size; i < size + 16; i++) ASSERT_EQ(0xEE, b[i]) << "key " << key;
  }
}

}  // namespace

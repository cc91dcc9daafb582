// Flare meshes: the three rings and five discs by their counts, their first
// and last vertices and their triangles; freeing empties every slot.
#include <gtest/gtest.h>

#include "kq_Flare.h"
#include "kq_Memory.h"

namespace {

class FlareTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    // Taken before the meshes are built, so that the figures exclude them and the last test can
    // compare against them after freeing.
    MemGetStats(&start_);
    kq_Flare_Init();
  }
  void TearDown() override {
    // Also runs after the test that has already freed the meshes, so freeing must accept slots
    // that are empty. It comes before MemShutdown because the blocks belong to that allocator.
    kq_Flare_FreeMeshes();
    MemShutdown();
  }
  kqMemStats start_;
};

// Positions get a tolerance because they come from sines and cosines; z and rhw are constants and
// must match exactly.
void ExpectVertex(const kqFlareVertex& v, float x, float y, float u, float vv) {
  EXPECT_NEAR(x, v.x, 1e-4f);
  EXPECT_NEAR(y, v.y, 1e-4f);
  EXPECT_EQ(0.0f, v.z);
  EXPECT_EQ(1.0f, v.rhw);
  EXPECT_FLOAT_EQ(u, v.u);
  EXPECT_FLOAT_EQ(vv, v.v);
}

TEST_F(FlareTest, SlotCounts) {
  struct Slot {
    uint32_t vertices, indices;
  };
  // Rings 16, 20, 24 segments; discs 48, 12, 24, 36, 60.
  const Slot expected[KQ_FLARE_MESHES] = {{34, 96}, {42, 120}, {50, 144}, {50, 144},
                                          {14, 36}, {26, 72},  {38, 108}, {62, 180}};
  for (int i = 0; i < KQ_FLARE_MESHES; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].vertices, kqgFlare_meshes[i].vertex_count);
    EXPECT_EQ(expected[i].indices, kqgFlare_meshes[i].index_count);
    ASSERT_NE(nullptr, kqgFlare_meshes[i].vertices);
    ASSERT_NE(nullptr, kqgFlare_meshes[i].indices);
    for (uint32_t k = 0; k < kqgFlare_meshes[i].index_count; k++)
      ASSERT_LT(kqgFlare_meshes[i].indices[k], kqgFlare_meshes[i].vertex_count);
  }
}

TEST_F(FlareTest, RingStartsOnTopAndClosesOnItself) {
  const kqFlareMesh& ring = kqgFlare_meshes[0];
  ExpectVertex(ring.vertices[0], 0.0f, 18.0f, 0.0f, 0.0f);
  ExpectVertex(ring.vertices[1], 0.0f, 16.0f, 0.0f, 1.0f);
  // Vertices come in pairs, outer then inner. Pair 1 is 22.5 degrees round towards negative x, and
  // u alternates between 0 and 1 from pair to pair.
  ExpectVertex(ring.vertices[2], 18.0f * -0.38268343f, 18.0f * 0.92387953f, 1.0f, 0.0f);
  ExpectVertex(ring.vertices[32], 0.0f, 18.0f, 0.0f, 0.0f);  // k = 16, even
  ExpectVertex(ring.vertices[33], 0.0f, 16.0f, 0.0f, 1.0f);
  // Segment k joins vertices 2k to 2k + 3 with two triangles, so the last one, k = 15, starts at
  // index 90 with vertex 30.
  const uint16_t first[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(first[i], ring.indices[i]);
  const uint16_t last[6] = {30, 31, 32, 32, 31, 33};
  for (int i = 0; i < 6; i++) EXPECT_EQ(last[i], ring.indices[90 + i]);
  ExpectVertex(kqgFlare_meshes[2].vertices[0], 0.0f, 60.0f, 0.0f, 0.0f);
  ExpectVertex(kqgFlare_meshes[2].vertices[1], 0.0f, 48.0f, 0.0f, 1.0f);
}

TEST_F(FlareTest, DiscIsAFanFromTheCentre) {
  const kqFlareMesh& disc = kqgFlare_meshes[4];
  ExpectVertex(disc.vertices[0], 0.0f, 0.0f, 0.5f, 0.5f);
  // Rim vertex i has u = i / 13, one more than the 12 segments, because the first rim position is
  // repeated as vertex 13 to close the fan with u = 1.
  ExpectVertex(disc.vertices[1], 0.0f, 12.0f, 1.0f / 13.0f, 0.0f);
  ExpectVertex(disc.vertices[2], -6.0f, 12.0f * 0.8660254f, 2.0f / 13.0f, 0.0f);
  ExpectVertex(disc.vertices[13], 0.0f, 12.0f, 1.0f, 0.0f);  // on the first rim vertex
  // Triangle k is (0, k + 2, k + 1); the last, k = 11, starts at index 33 and gives 0, 13, 12.
  EXPECT_EQ(0, disc.indices[0]);
  EXPECT_EQ(2, disc.indices[1]);
  EXPECT_EQ(1, disc.indices[2]);
  EXPECT_EQ(0, disc.indices[33]);
  EXPECT_EQ(13, disc.indices[34]);
  EXPECT_EQ(12, disc.indices[35]);
  ExpectVertex(kqgFlare_meshes[7].vertices[61], 0.0f, 60.0f, 1.0f, 0.0f);
}

TEST_F(FlareTest, FreeEmptiesTheSlotsAndReturnsTheirBlocks) {
  kq_Flare_FreeMeshes();
  for (const kqFlareMesh& mesh : kqgFlare_meshes) {
    EXPECT_EQ(0u, mesh.vertex_count);
    EXPECT_EQ(0u, mesh.index_count);
    EXPECT_EQ(nullptr, mesh.vertices);
    EXPECT_EQ(nullptr, mesh.indices);
  }
  kqMemStats now;
  MemGetStats(&now);
  EXPECT_EQ(start_.live_blocks, now.live_blocks);
  EXPECT_EQ(start_.live_bytes, now.live_bytes);
}

}  // namespace

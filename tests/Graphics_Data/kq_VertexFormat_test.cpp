// The vertex-format key: layout order, element sizes, vertex size, FVF code.
#include <gtest/gtest.h>

#include "kq_VertexFormat.h"

namespace {

TEST(VertexFormat, LayoutFollowsTheElementOrder) {
  // Every kind once (skin W = 3 gives both skin elements), listed out of order.
  const kqVertexFormat key = KQ_VF_COORDS(1) | KQ_VF_COLOURS(1) | KQ_VF_NORMALS(1) |
                             KQ_VF_WEIGHTS(3) | KQ_VF_SHORTS(4) | KQ_VF_FLOAT3(1) | KQ_VF_RHW(1);
  kqVertexElement e[KQ_VERTEX_ELEMENTS_MAX];
  // Stops the test on a wrong count, since the loop below reads e[0] to e[7] and entries the call
  // did not fill would be uninitialised.
  ASSERT_EQ(8, kq_VertexFormatLayout(key, e));
  const struct {
    uint8_t kind, bytes, dwords;
    uint16_t offset;
  } expected[8] = {{KQ_VE_RHW_POSITION, 16, 4, 0}, {KQ_VE_FLOAT3, 12, 3, 16},
                   {KQ_VE_SHORTS, 8, 2, 28},       {KQ_VE_SKIN_B, 4, 1, 36},
                   {KQ_VE_SKIN_A, 4, 1, 40},       {KQ_VE_NORMAL, 12, 3, 44},
                   {KQ_VE_COLOUR, 4, 1, 56},       {KQ_VE_COORDS, 8, 2, 60}};
  // Elements are packed without gaps, so each offset is the sum of the sizes before it: 16, 16 +
  // 12 = 28, 28 + 8 = 36, and so on to 60 + 8 = 68.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].kind, e[i].kind);
    EXPECT_EQ(expected[i].bytes, e[i].bytes);
    EXPECT_EQ(expected[i].dwords, e[i].dwords);
    EXPECT_EQ(expected[i].offset, e[i].offset);
    EXPECT_EQ(0, e[i].index);
  }
  EXPECT_EQ(68u, kq_VertexFormatSize(key));
}

TEST(VertexFormat, FullestKeyFitsTheElementTable) {
  kqVertexElement e[KQ_VERTEX_ELEMENTS_MAX];
  // The 19 key bits are all set, then the weight field is cleared and set to 4: left at 7 it would
  // add no skin elements and the key would not be the fullest.
  const kqVertexFormat key = 0x7FFFFu & ~KQ_VF_WEIGHTS(7);
  const kqVertexFormat fullest = key | KQ_VF_WEIGHTS(4);
  EXPECT_EQ(KQ_VERTEX_ELEMENTS_MAX, kq_VertexFormatLayout(fullest, e));
  EXPECT_EQ(KQ_VE_COORDS, e[KQ_VERTEX_ELEMENTS_MAX - 1].kind);
  // The index counts within one kind from 0, so the last of seven coordinate sets has 6.
  EXPECT_EQ(6, e[KQ_VERTEX_ELEMENTS_MAX - 1].index);
}

// The packed flags cut a normal from 12 bytes to 4 and a coordinate set from 8 to 4. Shorts count
// 2 bytes each with no padding, so three take 6.
TEST(VertexFormat, SizesOfTypicalKeys) {
  const struct {
    kqVertexFormat key;
    uint32_t size;
  } cases[] = {
      {0, 0},
      {KQ_VF_RHW(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1), 28},
      {KQ_VF_FLOAT3(1), 12},
      {KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_COORDS(2), 12 + 12 + 16},
      {KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_PACKED_NORMALS | KQ_VF_COORDS(2) |
           KQ_VF_PACKED_COORDS,
       12 + 4 + 8},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(1), 16},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(2), 16},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(4), 20},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(5), 12},  // W above 4 adds nothing
      {KQ_VF_SHORTS(1), 2},
      {KQ_VF_SHORTS(3), 6},
      {KQ_VF_SHORTS(7), 14},
      {KQ_VF_COLOURS(3), 12},
      {KQ_VF_FLOAT3(1) | 0xFFF80000u, 12},  // unused bits count nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.size, kq_VertexFormatSize(c.key));
  }
}

TEST(VertexFormat, ShortValueDeclarationWidth) {
  kqVertexElement e[KQ_VERTEX_ELEMENTS_MAX];
  // Indexed by the number of shorts. One or two fit in one dword, three or four need two, and five
  // to seven give 0 although their bytes still count towards the vertex size. Entry 0 is not read,
  // as the loop starts at 1.
  const uint8_t dwords[8] = {0, 1, 1, 2, 2, 0, 0, 0};
  for (uint32_t n = 1; n < 8; ++n) {
    ASSERT_EQ(1, kq_VertexFormatLayout(KQ_VF_SHORTS(n), e));
    EXPECT_EQ(dwords[n], e[0].dwords) << n;
  }
}

// The codes are Direct3D's FVF bits: position type, 0x010 for a normal, 0x040 and 0x080 for the
// two colours, and the coordinate count from bit 8, so seven sets give 0x700. Counts the code
// cannot express drop out: three colours set no colour bit and five weights leave the plain
// position.
TEST(VertexFormat, FVFCodes) {
  const struct {
    kqVertexFormat key;
    uint32_t fvf;
  } cases[] = {
      {KQ_VF_RHW(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1), 0x004 | 0x040 | 0x100},
      {KQ_VF_RHW(1) | KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(2), 0x004},  // pre-transformed wins
      {KQ_VF_FLOAT3(1), 0x002},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(1), 0x006},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(2), 0x008},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(3), 0x00A},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(4), 0x00C},
      {KQ_VF_FLOAT3(1) | KQ_VF_WEIGHTS(5), 0x002},
      {KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(2), 0x012},
      {KQ_VF_FLOAT3(1) | KQ_VF_COLOURS(2), 0x0C2},
      {KQ_VF_FLOAT3(1) | KQ_VF_COLOURS(3), 0x002},
      {KQ_VF_FLOAT3(1) | KQ_VF_COORDS(7) | KQ_VF_PACKED_COORDS, 0x702},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.fvf, VertexFormatToFVF(c.key));
  }
}

}  // namespace

// The effect quads' vertices for a 640 x 480 frame buffer and the glow colour.
#include "kq_ScreenQuads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Has room for the largest case, four coordinate sets; Vertices leaves the sets a quad lacks at
// zero.
struct Vertex {
  float x, y, u[4], v[4];
};

// The vertices of a written quad, sets unpacked.
std::vector<Vertex> Vertices(const std::vector<float>& data, int sets) {
  std::vector<Vertex> out;
  const int floats = kq_QuadVertexFloats(sets);
  // The set count must be the one the quad was written with, as it fixes the stride. A trailing
  // partial vertex is skipped.
  for (size_t i = 0; i + floats <= data.size(); i += floats) {
    EXPECT_EQ(0.0f, data[i + 2]);
    // The callers' buffers start out zeroed, so a vertex the writer skipped fails here.
    EXPECT_EQ(1.0f, data[i + 3]);
    Vertex vertex = {data[i], data[i + 1], {}, {}};
    for (int k = 0; k < sets; ++k) {
      vertex.u[k] = data[i + 4 + 2 * k];
      vertex.v[k] = data[i + 5 + 2 * k];
    }
    out.push_back(vertex);
  }
  return out;
}

TEST(ScreenQuads, StripsAndTrianglesCoverTheirRectangle) {
  std::vector<float> strip(4 * kq_QuadVertexFloats(2));
  kq_WriteScreenStrip(strip.data(), 2, 319.5f, 239.5f);
  const std::vector<Vertex> s = Vertices(strip, 2);
  // Direct3D 8 puts pixel centres on whole coordinates, so a 320 x 240 area runs from -0.5 to
  // 319.5 and -0.5 to 239.5 to line texels up with pixels.
  const float corners[4][4] = {// x, y, u, v: top left, top right, bottom left, bottom right
                               {-0.5f, -0.5f, 0, 0},
                               {319.5f, -0.5f, 1, 0},
                               {-0.5f, 239.5f, 0, 1},
                               {319.5f, 239.5f, 1, 1}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(corners[c][0], s[c].x) << c;
    EXPECT_EQ(corners[c][1], s[c].y) << c;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(corners[c][2], s[c].u[k]) << c;
      EXPECT_EQ(corners[c][3], s[c].v[k]) << c;
    }
  }

  // Frame-buffer triangles: (TL, TR, BR), (TL, BR, BL).
  std::vector<float> triangles(6 * kq_QuadVertexFloats(1));
  kq_WriteScreenTriangles(triangles.data(), 1, 639.5f, 479.5f);
  const std::vector<Vertex> t = Vertices(triangles, 1);
  // Corner numbers are bit pairs: bit 0 set means right, bit 1 means bottom. Corner 3 is therefore
  // bottom right, and the checks below derive each expected value from the bits.
  const int order[6] = {0, 1, 3, 0, 3, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((order[i] & 1) ? 639.5f : -0.5f, t[i].x) << i;
    EXPECT_EQ((order[i] & 2) ? 479.5f : -0.5f, t[i].y) << i;
    EXPECT_EQ((order[i] & 1) ? 1.0f : 0.0f, t[i].u[0]) << i;
  }

  // The present quad over an 800 x 600 window: (TL, TR, BL), (TR, BR, BL).
  std::vector<float> present(6 * kq_QuadVertexFloats(1));
  kq_WritePresentTriangles(present.data(), 799.5f, 599.5f);
  const std::vector<Vertex> p = Vertices(present, 1);
  // The split runs along the other diagonal here, from top right to bottom left, so the two
  // triangle writers are not interchangeable in vertex order.
  const int present_order[6] = {0, 1, 2, 1, 3, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((present_order[i] & 1) ? 799.5f : -0.5f, p[i].x) << i;
    EXPECT_EQ((present_order[i] & 2) ? 599.5f : -0.5f, p[i].y) << i;
    EXPECT_EQ((present_order[i] & 2) ? 1.0f : 0.0f, p[i].v[0]) << i;
  }
}

TEST(ScreenQuads, ZoomTapsReachOutsideAndInside) {
  // 640 x 480: half size 320 x 240, corners at 318.5 and 238.5.
  std::vector<float> data(4 * kq_QuadVertexFloats(4));
  kq_WriteZoomTapsStrip(data.data(), 320, 240);
  const std::vector<Vertex> q = Vertices(data, 4);
  EXPECT_EQ(318.5f, q[3].x);
  EXPECT_EQ(238.5f, q[3].y);
  EXPECT_EQ(-0.5f, q[0].x);
  // The quad is 319 x 239 units, from -0.5 to 318.5 and 238.5, so a step of 3 / 319 in u is three
  // units across it. Set k is moved by k - 1 steps: -1, 0, 1 and 2.
  const float du = 3.0f / 319.0f, dv = 3.0f / 239.0f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ((k - 1) * du, q[0].u[k]) << k;
    EXPECT_FLOAT_EQ((k - 1) * dv, q[0].v[k]) << k;
    // On the right and bottom edges the shift is mirrored, so set 0 goes past 1 while sets 2 and 3
    // fall short of it. Each set thus scales about the centre instead of sliding sideways.
    EXPECT_FLOAT_EQ(1.0f - (k - 1) * du, q[3].u[k]) << k;
    EXPECT_FLOAT_EQ(1.0f - (k - 1) * dv, q[3].v[k]) << k;
    EXPECT_FLOAT_EQ(1.0f - (k - 1) * du, q[1].u[k]) << k;
    EXPECT_FLOAT_EQ((k - 1) * dv, q[1].v[k]) << k;
  }
  EXPECT_EQ(0.0f, q[0].u[1]);  // set 1 is the plain mapping
  EXPECT_LT(q[0].u[0], 0.0f);  // set 0 reaches beyond the edge
}

TEST(ScreenQuads, GlowTapsAreOffsetAlongOneAxis) {
  const float spread[2] = {1.0f, 2.0f};
  std::vector<float> data(4 * kq_QuadVertexFloats(4));
  for (int vertical = 0; vertical < 2; ++vertical) {
    kq_WriteGlowStrip(data.data(), vertical, 320.0f, 240.0f, spread);
    const std::vector<Vertex> q = Vertices(data, 4);
    EXPECT_EQ(319.5f, q[3].x);
    EXPECT_EQ(239.5f, q[3].y);
    // One step is a texel of the 320 x 240 size along the blurred axis. The spread values 1 and 2
    // each give a pair of taps, one on either side, and the other coordinate stays unshifted.
    const float step = vertical ? 1.0f / 240 : 1.0f / 320;
    const float offsets[4] = {-step, step, -2 * step, 2 * step};
    for (int c = 0; c < 4; ++c) {
      const float u = (c & 1) ? 1.0f : 0.0f, v = (c & 2) ? 1.0f : 0.0f;
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(vertical ? u : u + offsets[k], q[c].u[k]) << vertical << c << k;
        EXPECT_FLOAT_EQ(vertical ? v + offsets[k] : v, q[c].v[k]) << vertical << c << k;
      }
    }
  }
}

TEST(ScreenQuads, GlowColourScalesEachChannel) {
  // Products are cut, not rounded: 255 * 0.3 = 76.5 becomes 76, or 0x4C, and below 127 * 0.5 =
  // 63.5 becomes 0x3F.
  EXPECT_EQ(0xFF4C4C4Cu, kq_GlowColour(0xFFFFFFFFu, 0.3f));
  EXPECT_EQ(0xFF7F3F00u, kq_GlowColour(0x00FF7F00u, 0.5f));  // alpha always 255
  EXPECT_EQ(0xFF000000u, kq_GlowColour(0xFFFFFFFFu, 0.0f));
  // Channels are clamped, never spilling into their neighbours.
  EXPECT_EQ(0xFFFFFFFFu, kq_GlowColour(0xFFFFFFFFu, 2.0f));
  // A negative scale stops at 0: 64 * -0.5 = -32 gives a black channel, not a wrapped byte.
  EXPECT_EQ(0xFF000000u, kq_GlowColour(0xFF404040u, -0.5f));
  // Clamping is per channel: red 510 is held at 255 while green 0x40 still doubles to 0x80.
  EXPECT_EQ(0xFFFF8000u, kq_GlowColour(0x00FF4000u, 2.0f));
}

}  // namespace

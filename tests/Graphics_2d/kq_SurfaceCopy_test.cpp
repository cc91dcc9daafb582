// The surface-copy layer's pixel conversion: every format's packing and
// rounding, palettes, the compressed blocks it reads, the two filters, the
// colour key, copies within one surface and the refused requests.
#include "kqSurfaceCopy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A surface in memory, its rows padded past their pixels.
struct Surface {
  // Three spare bytes per row make the pitch differ from the packed row size, so code that steps
  // by width reads the wrong pixels. The 0xCD filling marks bytes nobody wrote.
  Surface(uint32_t width, uint32_t height, uint32_t format, int bytes_per_pixel)
      : bytes((size_t)(width * bytes_per_pixel + 3) * height, 0xCD) {
    // Points into this object's own vector. Moving a Surface keeps the pointer good, because the
    // vector hands its buffer over, but a copy would still point at the bytes of the first object.
    pixels.bits = bytes.data();
    pixels.pitch = (int32_t)(width * bytes_per_pixel + 3);
    pixels.width = width;
    pixels.height = height;
    pixels.format = format;
  }
  uint32_t Read(uint32_t x, uint32_t y, const uint8_t* palette = nullptr) const {
    return kqReadSurfacePixel(&pixels, palette, x, y);
  }
  void Write(uint32_t x, uint32_t y, uint32_t argb) { kqWriteSurfacePixel(&pixels, x, y, argb); }
  std::vector<uint8_t> bytes;
  kqSurfacePixels pixels;
};

// Each value is rounded to the nearest step of its narrower channel and widened again on reading.
// For A4R4G4B4, green 0x80 is 128 * 15 / 255 = 7.5, stored as 8 and read as 0x88. One-bit alpha
// turns on at 0x80 and is off at 0x7F. Formats without alpha read as opaque, and A8 reads with
// black as its colour.
TEST(SurfaceCopy, FormatsPackRoundAndReadBack) {
  const struct {
    uint32_t format;
    int bytes;
    uint32_t written;
    std::vector<uint8_t> stored;
    // The bytes in memory order, lowest first: the 16-bit value 0x8F80 appears as 0x80, 0x8F.
    uint32_t read;
  } cases[] = {
      {KQ_SC_R8G8B8, 3, 0x80123456u, {0x56, 0x34, 0x12}, 0xFF123456u},
      {KQ_SC_A8R8G8B8, 4, 0x80123456u, {0x56, 0x34, 0x12, 0x80}, 0x80123456u},
      {KQ_SC_X8R8G8B8, 4, 0x00123456u, {0x56, 0x34, 0x12, 0xFF}, 0xFF123456u},
      {KQ_SC_R5G6B5, 2, 0x00FF0000u, {0x00, 0xF8}, 0xFFFF0000u},
      // Blue 14 of 255 is nearer 2 than 1 of 31; 2 widens to 16.
      {KQ_SC_R5G6B5, 2, 0xFF00000Eu, {0x02, 0x00}, 0xFF000010u},
      {KQ_SC_R5G6B5, 2, 0xFF008000u, {0x00, 0x04}, 0xFF008200u},
      {KQ_SC_X1R5G5B5, 2, 0x00FFFFFFu, {0xFF, 0xFF}, 0xFFFFFFFFu},
      {KQ_SC_A1R5G5B5, 2, 0x80FF0000u, {0x00, 0xFC}, 0xFFFF0000u},
      {KQ_SC_A1R5G5B5, 2, 0x7F00FF00u, {0xE0, 0x03}, 0x0000FF00u},
      {KQ_SC_A4R4G4B4, 2, 0x88FF8000u, {0x80, 0x8F}, 0x88FF8800u},
      {KQ_SC_R3G3B2, 1, 0xFFFF00FFu, {0xE3}, 0xFFFF00FFu},
      {KQ_SC_A8, 1, 0x80123456u, {0x80}, 0x80000000u},
  };
  for (const auto& c : cases) {
    // Three pixels wide, so that the pixel written at (1, 1) has a neighbour on its right whose
    // first byte is checked below.
    Surface s(3, 2, c.format, c.bytes);
    s.Write(1, 1, c.written);
    const uint8_t* at = s.bytes.data() + s.pixels.pitch + c.bytes;
    EXPECT_EQ(c.stored, std::vector<uint8_t>(at, at + c.bytes)) << c.format << " " << c.written;
    EXPECT_EQ(c.read, s.Read(1, 1)) << c.format;
    EXPECT_EQ(0xCD, at[c.bytes]) << "the neighbour stays untouched, format " << c.format;
  }
}

// Repeated copies through a narrow format must not drift. In five bits, blue 14 is stored as 2 and
// read as 16, and 16 is stored as 2 again.
TEST(SurfaceCopy, EveryNarrowedValueWidensBackToItself) {
  for (uint32_t format : {KQ_SC_R5G6B5, KQ_SC_A4R4G4B4, KQ_SC_R3G3B2}) {
    Surface s(1, 1, format, format == KQ_SC_R3G3B2 ? 1 : 2);
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t grey = 0xFF000000u | v * 0x010101u;
      s.Write(0, 0, grey);
      const uint32_t once = s.Read(0, 0);
      s.Write(0, 0, once);
      EXPECT_EQ(once, s.Read(0, 0)) << format << " " << v;
    }
  }
}

TEST(SurfaceCopy, PaletteEntriesGiveColourAndAlpha) {
  std::vector<uint8_t> palette(256 * 4, 0);
  const uint8_t entry[4] = {0x11, 0x22, 0x33, 0x44};  // red, green, blue, alpha
  std::copy(entry, entry + 4, palette.begin() + 4 * 200);
  Surface s(2, 1, KQ_SC_P8, 1);
  // The index is put in by hand because this format cannot be written, as the last check says.
  // Entry 200 starts at byte 800 of the palette, and its red, green, blue, alpha order becomes
  // ARGB on reading.
  s.bytes[1] = 200;
  EXPECT_EQ(0x44112233u, s.Read(1, 0, palette.data()));
  EXPECT_FALSE(kqSurfaceFormatWritable(KQ_SC_P8));
}

// One 4 x 4 block of a compressed surface.
struct Block {
  // The pitch of a compressed surface counts the bytes of one row of blocks, not of pixels. With a
  // single block that is the size of the whole block. As in Surface, the pointer refers to the
  // object's own vector, so a Block must not be copied.
  explicit Block(uint32_t format, std::vector<uint8_t> block) : bytes(std::move(block)) {
    pixels.bits = bytes.data();
    pixels.pitch = (int32_t)bytes.size();
    pixels.width = pixels.height = 4;
    pixels.format = format;
  }
  uint32_t Read(uint32_t i) const { return kqReadSurfacePixel(&pixels, nullptr, i % 4, i / 4); }
  std::vector<uint8_t> bytes;
  kqSurfacePixels pixels;
};

TEST(SurfaceCopy, CompressedBlocksDecode) {
  // Red then blue, texels 0 to 3 taking indices 0 to 3.
  const Block four(KQ_SC_DXT1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00});
  EXPECT_EQ(0xFFFF0000u, four.Read(0));
  EXPECT_EQ(0xFF0000FFu, four.Read(1));
  // Two thirds of the first end colour and one third of the second: red 2 * 255 / 3 = 170 (0xAA),
  // blue 255 / 3 = 85 (0x55). The next texel has the weights the other way round.
  EXPECT_EQ(0xFFAA0055u, four.Read(2));
  EXPECT_EQ(0xFF5500AAu, four.Read(3));
  EXPECT_EQ(0xFFFF0000u, four.Read(15));
  // End colours in rising order: a mean and transparent black.
  const Block three(KQ_SC_DXT1, {0x1F, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0xE4});
  EXPECT_EQ(0xFF0000FFu, three.Read(0));
  // The mean is cut, not rounded: 255 / 2 gives 127, or 0x7F.
  EXPECT_EQ(0xFF7F007Fu, three.Read(14));
  EXPECT_EQ(0x00000000u, three.Read(15));

  // Alpha 255 to 0 in six steps; texel i takes alpha index i % 8. The colour
  // block is all white.
  const std::vector<uint8_t> white = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  std::vector<uint8_t> falling = {255, 0, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
  falling.insert(falling.end(), white.begin(), white.end());
  const Block dxt5(KQ_SC_DXT5, falling);
  // Indices 0 and 1 are the two ends, and the rest are sevenths cut to whole numbers: index 2 is 6
  // * 255 / 7 = 218.6, stored as 218. The first end being the larger selects this mode.
  const uint32_t steps[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(steps[i % 8] << 24 | 0xFFFFFFu, dxt5.Read(i)) << i;
  // 0 to 255 in four steps, then 0 and 255.
  std::vector<uint8_t> rising = {0, 255, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
  rising.insert(rising.end(), white.begin(), white.end());
  const Block dxt5b(KQ_SC_DXT5, rising);
  // With the first end smaller, the steps are fifths, 255 / 5 = 51 apart, and the last two indices
  // stand for fixed 0 and 255.
  const uint32_t four_steps[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(four_steps[i] << 24 | 0xFFFFFFu, dxt5b.Read(i)) << i;
}

// A source whose pixel (x, y) is 0xFF0000xx | y << 8 | x.
Surface Gradient(uint32_t width, uint32_t height) {
  // A format with eight bits per channel keeps the coordinates exact, so each copied pixel tells
  // where it came from. That works for sizes up to 256.
  Surface s(width, height, KQ_SC_A8R8G8B8, 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) s.Write(x, y, 0xFF000000u | y << 8 | x);
  return s;
}

TEST(SurfaceCopy, NoFilterCopiesUnscaledAndLeavesTheRestTransparentBlack) {
  // The rectangles hold left, top, right and bottom, with the right and bottom edges outside. The
  // source part is 22 - 2 = 20 wide, so of the destination's columns 4 to 35 those from 24 on get
  // no source pixel.
  const Surface source = Gradient(24, 8);
  Surface dest(40, 8, KQ_SC_A8R8G8B8, 4);
  const kqSurfaceRect from = {2, 1, 22, 5};  // 20 x 4
  const kqSurfaceRect to = {4, 2, 36, 8};    // 32 x 6
  ASSERT_EQ(KQ_SC_OK, kqCopySurfaceRect(&dest.pixels, &to, &source.pixels, nullptr, &from,
                                        KQ_SC_FILTER_NONE, 0));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      // No lower bound is needed for y, since the rectangle ends at the surface's last row.
      // Destination (4, 2) is the first copied pixel and shows source (2, 1), which is 0xFF000102.
      const bool inside = x >= 4 && x < 36 && y >= 2;
      uint32_t expected = 0xCDCDCDCDu;  // outside the destination rectangle: untouched
      if (inside && x < 24 && y < 6)
        expected = 0xFF000000u | (y - 2 + 1) << 8 | (x - 4 + 2);
      else if (inside)
        expected = 0;
      ASSERT_EQ(expected, dest.Read(x, y)) << x << "," << y;
    }
  }
}

TEST(SurfaceCopy, PointFilterScalesToTheNearestPixel) {
  const Surface source = Gradient(2, 2);
  const kqSurfaceRect from = {0, 0, 2, 2}, to = {0, 0, 4, 4};
  Surface wide(4, 4, KQ_SC_A8R8G8B8, 4);
  // The dither flag is accepted beside the point filter and leaves these pixels exact.
  ASSERT_EQ(KQ_SC_OK, kqCopySurfaceRect(&wide.pixels, &to, &source.pixels, nullptr, &from,
                                        KQ_SC_FILTER_POINT | KQ_SC_FILTER_DITHER, 0));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(0xFF000000u | (y / 2) << 8 | (x / 2), wide.Read(x, y)) << x << "," << y;
  // Down again: 4 x 4 to 2 x 2 takes every second pixel.
  Surface small(2, 2, KQ_SC_A8R8G8B8, 4);
  // The two rectangles change roles here: the 4 x 4 one is now the source and the 2 x 2 one the
  // destination.
  ASSERT_EQ(KQ_SC_OK, kqCopySurfaceRect(&small.pixels, &from, &wide.pixels, nullptr, &to,
                                        KQ_SC_FILTER_POINT, 0));
  // Comparing whole vectors covers the row padding too. It still holds 0xCD in both, so a write
  // past a row's end would show.
  EXPECT_EQ(source.bytes, small.bytes);
}

TEST(SurfaceCopy, ColourKeyAndCopiesWithinOneSurface) {
  Surface s = Gradient(6, 1);
  const kqSurfaceRect from = {0, 0, 5, 1}, to = {1, 0, 6, 1};
  // Overlapping: the source is read whole before anything is written.
  ASSERT_EQ(KQ_SC_OK, kqCopySurfaceRect(&s.pixels, &to, &s.pixels, nullptr, &from,
                                        KQ_SC_FILTER_NONE, 0xFF000002u));
  // Pixel 0 lies outside the destination and keeps its value. The others move one to the right,
  // and the source pixel equal to the key, 0xFF000002, arrives at x = 3 as zero.
  const uint32_t expected[6] = {0xFF000000u, 0xFF000000u, 0xFF000001u,
                                0x00000000u, 0xFF000003u, 0xFF000004u};
  for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(expected[x], s.Read(x, 0)) << x;
}

TEST(SurfaceCopy, RefusedRequestsWriteNothing) {
  const Surface source = Gradient(4, 4);
  Surface dest(4, 4, KQ_SC_A8R8G8B8, 4);
  const std::vector<uint8_t> untouched = dest.bytes;
  const kqSurfaceRect all = {0, 0, 4, 4};
  // One passes the right edge, one has equal left and right edges, and one starts left of the
  // surface.
  const kqSurfaceRect outside = {1, 1, 5, 4}, empty = {2, 2, 2, 4}, negative = {-1, 0, 2, 2};
  std::vector<uint8_t> palette(1024, 0);
  Surface p8(4, 4, KQ_SC_P8, 1), dxt(4, 4, KQ_SC_DXT1, 2);
  // Each case spoils one argument of a good request, so the result must name that one. The palette
  // surface as destination is given a palette, for example, so that its format is what gets
  // refused.
  const struct {
    const kqSurfacePixels* to;
    const kqSurfaceRect* to_rect;
    const kqSurfacePixels* from;
    const uint8_t* palette;
    const kqSurfaceRect* from_rect;
    uint32_t filter;
    int result;
  } cases[] = {
      {&dest.pixels, &all, &source.pixels, nullptr, &all, 3, KQ_SC_BAD_FILTER},        // linear
      {&dest.pixels, &all, &source.pixels, nullptr, &all, 0x10001, KQ_SC_BAD_FILTER},  // mirror
      {&dest.pixels, &all, &source.pixels, nullptr, &all, 0, KQ_SC_BAD_FILTER},
      {&dest.pixels, &outside, &source.pixels, nullptr, &all, 1, KQ_SC_BAD_RECT},
      {&dest.pixels, &all, &source.pixels, nullptr, &empty, 1, KQ_SC_BAD_RECT},
      {&dest.pixels, &all, &source.pixels, nullptr, &negative, 1, KQ_SC_BAD_RECT},
      {&dest.pixels, &all, &p8.pixels, nullptr, &all, 1, KQ_SC_NO_PALETTE},
      {&p8.pixels, &all, &source.pixels, palette.data(), &all, 1, KQ_SC_BAD_FORMAT},
      {&dxt.pixels, &all, &source.pixels, nullptr, &all, 1, KQ_SC_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result,
              kqCopySurfaceRect(c.to, c.to_rect, c.from, c.palette, c.from_rect, c.filter, 0));
  }
  // Checked once after the loop, as a write by any one of the cases would still be visible here.
  EXPECT_EQ(untouched, dest.bytes);
  Surface odd(4, 4, 0x12345, 4);
  EXPECT_EQ(KQ_SC_BAD_FORMAT,
            kqCopySurfaceRect(&dest.pixels, &all, &odd.pixels, nullptr, &all, 1, 0));
}

// A source rectangle of 2^30 pixels or more needs more scratch than a 32-bit
// size can say: refused as no memory, the destination untouched. A pitch of
// 0 lets one short row stand for every row of such a source.
TEST(SurfaceCopy, ScratchLargerThanAnAddressSizeIsRefused) {
  // With 64-bit sizes these requests would not wrap, and the expected refusal could not be relied
  // on.
  if (sizeof(size_t) > 4) GTEST_SKIP() << "sizes do not wrap with a 64-bit size";
  // At four bytes a pixel, 2^30 pixels need 2^32 bytes, which wraps to 0 in 32 bits, and one pixel
  // more wraps to 4. In the last case the pixel count itself wraps: 3 * 0x55555556 is 2^32 + 2. A
  // wrapped size would let a tiny allocation pass for a huge one.
  const struct {
    uint32_t width, height;
  } cases[] = {
      {1, 1u << 30}, {1, (1u << 30) + 1}, {1, 0x7FFFFFFFu}, {1u << 16, 1u << 14}, {3, 0x55555556u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<uint8_t> row(c.width, 0x40);
    kqSurfacePixels from = {row.data(), 0, c.width, c.height, KQ_SC_A8};
    // The casts stay positive, as the largest height used, 0x7FFFFFFF, is the highest value a
    // signed 32-bit edge can hold.
    const kqSurfaceRect from_rect = {0, 0, (int32_t)c.width, (int32_t)c.height};
    Surface dest(2, 2, KQ_SC_A8, 1);
    const std::vector<uint8_t> untouched = dest.bytes;
    const kqSurfaceRect to_rect = {0, 0, 2, 2};
    // Both filters must refuse, even the point filter, which would need just four source pixels
    // for this 2 x 2 destination.
    for (uint32_t filter : {KQ_SC_FILTER_NONE, KQ_SC_FILTER_POINT}) {
      EXPECT_EQ(KQ_SC_NO_MEMORY,
                kqCopySurfaceRect(&dest.pixels, &to_rect, &from, nullptr, &from_rect, filter, 0));
    }
    EXPECT_EQ(untouched, dest.bytes);
  }
}

}  // namespace

// The default font's metrics and bitmap, the glyph look-ups and line-height
// walk on hand-made fonts, and the text colour table. No device: the default
// font has no image here, only its metrics.
#include "kq_Font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kq_Image.h"
#include "kq_Memory.h"

namespace {

class Fonts : public ::testing::Test {
protected:
  void SetUp() override { MemInit(nullptr); }
  void TearDown() override {
    ReleaseDefaultFont();
    MemShutdown();
  }
};

bool BitmapPixel(int x, int y) { return (kqgDefault_font_bitmap[y * 8 + x / 32] >> (x % 32)) & 1u; }

// The glyph of a code as rows of '#' and '.', from the stored bitmap and
// metrics.
std::vector<std::string> GlyphRows(const kqFont* font, int code) {
  const kqGlyph& g = font->glyphs[code];
  const int x0 = (int)(g.u0 * KQ_DEFAULT_FONT_WIDTH + 0.5f);
  const int y0 = (int)(g.v0 * KQ_DEFAULT_FONT_HEIGHT + 0.5f);
  std::vector<std::string> rows;
  for (int y = 0; y < (int)font->height; ++y) {
    std::string row;
    for (int x = 0; x < (int)g.width; ++x) row += BitmapPixel(x0 + x, y0 + y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST_F(Fonts, DefaultFontMetrics) {
  EXPECT_FLOAT_EQ(15.0f, kq_Font_GetLineHeight(nullptr));
  EXPECT_EQ(8, kq_Font_GetMaxCharWidth(nullptr));
  const struct {
    char c;
    float advance;
  } cases[] = {{'A', 8.0f},
               {' ', 8.0f},
               {'~', 8.0f},
               {'\t', 0.0f},
               {'\0', 0.0f},
               {'\x7f', 0.0f},
               // Negative codes of a signed char lie outside the table.
               {(char)0xC8, 0.0f},
               {(char)0x80, 0.0f},
               {(char)0xFF, 0.0f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(c.advance, kq_Font_GetCharWidth(nullptr, c.c)) << (int)c.c;

  const kqFont* font = GetDefaultFont();
  EXPECT_EQ(nullptr, font->image);  // no device
  EXPECT_FLOAT_EQ(8.0f, font->widest_digit);
  EXPECT_FLOAT_EQ(8.0f, font->widest_glyph);
  EXPECT_FLOAT_EQ(1.0f, font->scale_x);
  EXPECT_FLOAT_EQ(1.0f, font->scale_y);
  EXPECT_EQ(0xFFFFFFFFu, font->colour);
  EXPECT_EQ(KQ_DEFAULT_FONT_GLYPHS, font->glyph_count);
  // 'A' (65) sits in cell 1 of the third row of cells.
  const kqGlyph& a = font->glyphs['A'];
  EXPECT_FLOAT_EQ(8.0f / 256, a.u0);
  EXPECT_FLOAT_EQ(16.0f / 256, a.u1);
  EXPECT_FLOAT_EQ(30.0f / 64, a.v0);
  EXPECT_FLOAT_EQ(45.0f / 64, a.v1);
  EXPECT_FLOAT_EQ(8.0f, a.width_again);
  EXPECT_EQ(0u, a.zero);
  const kqGlyph& control = font->glyphs[7];
  EXPECT_FLOAT_EQ(control.u0, control.u1);
  EXPECT_FLOAT_EQ(0.0f, control.width);
  // Built once: the same table answers every later look-up.
  EXPECT_EQ(font->glyphs, GetDefaultFont()->glyphs);
}

TEST_F(Fonts, DefaultBitmapHoldsOneDistinctGlyphPerPrintableCode) {
  const kqFont* font = GetDefaultFont();
  // Every set pixel lies in the cell of a printable code, inside its glyph
  // rectangle.
  int set_pixels = 0;
  for (int y = 0; y < KQ_DEFAULT_FONT_HEIGHT; ++y) {
    for (int x = 0; x < KQ_DEFAULT_FONT_WIDTH; ++x) {
      if (!BitmapPixel(x, y)) continue;
      ++set_pixels;
      const int code = (y / 15) * 32 + x / 8;
      ASSERT_LT(y, 60) << x;
      EXPECT_TRUE(code >= 33 && code <= 126) << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(set_pixels, 94 * 5);
  std::set<std::vector<std::string>> seen;
  for (int code = 33; code <= 126; ++code) {
    const std::vector<std::string> rows = GlyphRows(font, code);
    ASSERT_EQ(15u, rows.size());
    EXPECT_TRUE(seen.insert(rows).second) << "code " << code << " repeats an earlier glyph";
    // One blank column on the right, so glyphs never touch.
    for (const std::string& row : rows) EXPECT_EQ('.', row[7]) << code;
  }
  // A few glyphs by their drawing.
  const std::vector<std::string> minus = GlyphRows(font, '-');
  EXPECT_EQ(".#####..", minus[7]);
  EXPECT_EQ("........", minus[6]);
  const std::vector<std::string> bar = GlyphRows(font, '|');
  for (int row = 3; row <= 12; ++row) EXPECT_EQ("...#....", bar[row]) << row;
  const std::vector<std::string> g = GlyphRows(font, 'g');
  EXPECT_EQ("..###...", g[13]);  // a descender below the baseline
  for (const std::string& row : GlyphRows(font, ' ')) EXPECT_EQ("........", row);
}

// A font of two pages (64 and 32 rows high) with hand-set glyph rectangles.
class HandMadeFont : public Fonts {
protected:
  void SetUp() override {
    Fonts::SetUp();
    page0_.height = 64;
    page1_.height = 32;
    page0_.sub_image = &page1_;
    font_.image = &page0_;
    font_.scale_x = 2.0f;
    font_.scale_y = 0.5f;
    font_.spacing = 1.0f;
    font_.glyph_count = (int32_t)glyphs_.size();
    font_.glyphs = glyphs_.data();
  }
  // A glyph rows pixels high from row top of page.
  void SetGlyph(int code, int page, float top, float rows) {
    kqGlyph& g = glyphs_[code];
    g.u0 = 0.0f;
    g.u1 = 0.25f;
    const float height = page == 1 ? 32.0f : 64.0f;
    g.v0 = page + top / height;
    g.v1 = page + (top + rows) / height;
    g.width = 4.0f;
  }
  kq_IMGMAP page0_ = {}, page1_ = {};
  std::vector<kqGlyph> glyphs_ = std::vector<kqGlyph>(300);
  kqFont font_ = {};
};

TEST_F(HandMadeFont, LineHeightWalksTheExistingPagesOfTheFirst256Glyphs) {
  SetGlyph('a', 0, 8.0f, 10.0f);
  SetGlyph('b', 1, 4.0f, 12.0f);  // the tallest glyph on an existing page
  SetGlyph('c', 5, 0.0f, 30.0f);  // page 5 does not exist: not counted, not followed
  SetGlyph(270, 0, 0.0f, 40.0f);  // past the 256 records walked
  // Each height has half a texel of slack: (rows + 0.5 / H x H).
  EXPECT_FLOAT_EQ(0.5f * 12.5f, kq_Font_GetLineHeight(&font_));
  // Known once: not walked again.
  SetGlyph('d', 0, 0.0f, 20.0f);
  EXPECT_FLOAT_EQ(0.5f * 12.5f, kq_Font_GetLineHeight(&font_));
}

// Page numbers no page answers (huge, negative, not a number) count as
// missing pages: the glyph is left out, never read as page 0.
TEST_F(HandMadeFont, GlyphsOnPagesOutsideTheFontAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float v0, v1;
  } cases[] = {{2.0f, 2.5f},
               {2147483648.0f, 2147484672.0f},  // page 2^31, a rectangle of 1024 rows
               {4294967296.0f, 4294971392.0f},
               {1e30f, 1.0001e30f},
               {inf, inf},
               {-1.0f, -0.5f},
               {-3e9f, -2e9f},
               {nan, nan},
               {0.5f, nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v0);
    glyphs_.assign(glyphs_.size(), kqGlyph{});
    font_.height = 0.0f;
    SetGlyph('a', 0, 0.0f, 15.0f);
    kqGlyph& odd = glyphs_['b'];
    odd.u0 = 0.0f;
    odd.u1 = 0.25f;
    odd.v0 = c.v0;
    odd.v1 = c.v1;
    EXPECT_FLOAT_EQ(0.5f * 15.5f, kq_Font_GetLineHeight(&font_));
  }
}

TEST_F(HandMadeFont, AdvanceAddsSpacingAndScalesWithinTheTable) {
  SetGlyph('a', 0, 0.0f, 8.0f);
  EXPECT_FLOAT_EQ((4.0f + 1.0f) * 2.0f, kq_Font_GetCharWidth(&font_, 'a'));
  EXPECT_FLOAT_EQ((0.0f + 1.0f) * 2.0f, kq_Font_GetCharWidth(&font_, 'b'));
  EXPECT_FLOAT_EQ(0.0f, kq_Font_GetCharWidth(&font_, (char)-1));
  font_.glyph_count = 'a';  // a shorter table ends before 'a'
  EXPECT_FLOAT_EQ(0.0f, kq_Font_GetCharWidth(&font_, 'a'));
  font_.widest_glyph = 7.9f;
  EXPECT_EQ(7, kq_Font_GetMaxCharWidth(&font_));
}

TEST_F(Fonts, ReleasedDefaultFontIsBuiltAgain) {
  EXPECT_FLOAT_EQ(8.0f, kq_Font_GetCharWidth(nullptr, 'x'));
  ReleaseDefaultFont();
  EXPECT_FLOAT_EQ(8.0f, kq_Font_GetCharWidth(nullptr, 'x'));
  EXPECT_NE(nullptr, GetDefaultFont()->glyphs);
  // With no device (as here) it has no image, and says so, so that the next
  // display set-up builds it again with one.
  EXPECT_TRUE(GetDefaultFont()->image == NULL);
  EXPECT_EQ(1, DefaultFontHasNoImage());
  ReleaseDefaultFont();
  EXPECT_EQ(0, DefaultFontHasNoImage());
}

TEST(TextColours, TableAsSet) {
  memset(kqgText_colours, 0xAB, sizeof kqgText_colours);
  InitTextColours();
  const uint32_t expected[KQ_TEXT_COLOURS] = {
      0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FFFFu, 0xFF000000u, 0xC8000000u, 0xFFFFFFFFu, 0xFFFFFFFFu,
      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0,           0,           0,           0,
      0,           0,           0,           0,           0,           0,           0,
      0,           0,           0,           0,           0,           0,           0,
      0,           0,           0,           0xFF000000u};
  for (int i = 0; i < KQ_TEXT_COLOURS; ++i) {
    for (int corner = 0; corner < 4; ++corner)
      EXPECT_EQ(expected[i], kqgText_colours[i].corners[corner]) << i;
    EXPECT_EQ(0u, kqgText_colours[i].zero) << i;
  }
}

}  // namespace

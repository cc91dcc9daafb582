// The engine's fonts and text colours: the font record, the built-in default
// font (a 256 x 64 image map and its metrics) and the text metrics.
// Platform-free: the console lays out its help text with them; the default
// font's image exists only where a device can make it.
#ifndef KQ_FONT_H
#define KQ_FONT_H

#include <stdint.h>

struct kq_IMGMAP;

enum {
  KQ_DEFAULT_FONT_GLYPHS = 128,
  // Fonts with more glyph records are walked no further than this.
  KQ_FONT_MAX_GLYPHS = 256,
  KQ_DEFAULT_FONT_WIDTH = 256,
  KQ_DEFAULT_FONT_HEIGHT = 64,
  KQ_TEXT_COLOURS = 32
};

// One character's rectangle in the font's pages. The integer part of v0 is
// the page: the font's image map followed that many times along its
// sub-image links.
struct kqGlyph {
  float u0, u1, v0, v1;
  float width;  // pixels, 0 for an empty glyph
  float width_again;
  uint32_t zero;
  uint32_t spare;
};
static_assert(sizeof(kqGlyph) == 32, "a glyph record is 32 bytes");

struct kqFont {
  float height;        // pixels; 0 until known (ComputeFontLineHeight)
  float widest_digit;  // of '0' to '9'
  float widest_glyph;
  kq_IMGMAP* image;  // first page; NULL where no device could make it
  float spacing;     // pixels added to every advance
  float scale_x, scale_y;
  kqGlyph* glyphs;  // from the memory manager
  uint32_t colour;  // ARGB
  // Records in glyphs: look-ups outside 0 .. glyph_count - 1 find no glyph.
  int32_t glyph_count;
};

// Four corner colours (ARGB) of one text colour, and a word 0.
struct kqTextColour {
  uint32_t corners[4];
  uint32_t zero;
};

// The colours "@C(%i)" selects; set by InitTextColours.
extern kqTextColour kqgText_colours[KQ_TEXT_COLOURS];

// The built-in font data (read-only): 64 rows of eight little-endian 32-bit
// words, pixel x of a row in bit x % 32 of word x / 32, a set bit an opaque
// white pixel; then the metrics: a 32-bit height (low 16 bits used), and
// for each of 128 codes the 32-bit x, y of its top-left pixel and its width.
// (KQ_DEFAULT_FONT_HEIGHT x 8 words and 4 + KQ_DEFAULT_FONT_GLYPHS x 12
// bytes.)
extern const uint32_t* const kqgDefault_font_bitmap;
extern const uint8_t* const kqgDefault_font_metrics;

// Clears the colour table and fills entries 0 to 9 and 31.
void InitTextColours(void);

// The default font, built at its first use: its metrics and glyph table,
// and its image map when one can be made. Never NULL.
kqFont* GetDefaultFont(void);
// Frees the default font's image map and glyph table and clears its record,
// so that the next use builds it again.
void ReleaseDefaultFont(void);
// Non-zero when the default font was built while no device could hold its
// image (text would draw nothing until it is built again).
int DefaultFontHasNoImage(void);
// Reads height, glyph table and widest values from metric data laid out as
// the built-in one (font->glyph_count records). Texture coordinates are
// relative to the font's image map, or to a KQ_DEFAULT_FONT_WIDTH x
// KQ_DEFAULT_FONT_HEIGHT page when it has none.
void ReadFontMetrics(kqFont* font, const uint8_t* data);
// Height from the glyph rectangles: the tallest glyph whose page exists.
void ComputeFontLineHeight(kqFont* font);

// The line height of font (NULL: the default font): vertical scale x height.
float kq_Font_GetLineHeight(kqFont* font);
// The widest glyph of font (NULL: the default font), truncated.
int32_t kq_Font_GetMaxCharWidth(kqFont* font);
// The advance of character c in font (NULL: the default font): glyph width
// plus spacing, times the horizontal scale. 0.0 for a character without a
// glyph, negative codes included.
float kq_Font_GetCharWidth(const kqFont* font, char c);

#endif

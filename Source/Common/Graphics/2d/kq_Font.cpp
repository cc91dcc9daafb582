// Fonts, text metrics and text colours (see kq_Font.h).
#include "kq_Font.h"

#include <math.h>
#include <stddef.h>

#include "kq_FileIO.h"
#include "kq_Image.h"
#include "kq_Memory.h"

kqTextColour kqgText_colours[KQ_TEXT_COLOURS];

// The default font; its glyph table marks it built.
static kqFont s_default_font;

enum : uint32_t {
  kWhite = 0xFFFFFFFFu,
  kRed = 0xFFFF0000u,
  kCyan = 0xFF00FFFFu,
  kBlack = 0xFF000000u,
  kTranslucentBlack = 0xC8000000u
};
// The default font's image: uncompressed texture; its more-flags byte
// carries the font-page mark.
enum : uint32_t { kFontImageFlags = KQ_IMGMAP_CREATE_TEXTURE | KQ_IMGMAP_CREATE_UNCOMPRESSED };
enum : uint8_t { kFontPageMark = 0x02 };

static void SetTextColour(int entry, uint32_t colour) {
  for (int corner = 0; corner < 4; ++corner) kqgText_colours[entry].corners[corner] = colour;
  kqgText_colours[entry].zero = 0;
}

void InitTextColours(void) {
  MemFill(kqgText_colours, 0, sizeof kqgText_colours);
  SetTextColour(0, kWhite);
  SetTextColour(1, kRed);
  SetTextColour(2, kCyan);
  SetTextColour(3, kBlack);
  SetTextColour(4, kTranslucentBlack);
  for (int entry = 5; entry <= 9; ++entry) SetTextColour(entry, kWhite);
  SetTextColour(31, kBlack);
}

void ReadFontMetrics(kqFont* font, const uint8_t* data) {
  const float page_width = font->image ? (float)font->image->width : (float)KQ_DEFAULT_FONT_WIDTH;
  const float page_height =
      font->image ? (float)font->image->height : (float)KQ_DEFAULT_FONT_HEIGHT;
  font->height = (float)(ReadStreamInt(&data) & 0xFFFF);
  font->widest_digit = 0.0f;
  font->widest_glyph = 0.0f;
  for (int32_t code = 0; code < font->glyph_count; ++code) {
    const float x = (float)ReadStreamInt(&data);
    const float y = (float)ReadStreamInt(&data);
    const float width = (float)ReadStreamInt(&data);
    if (width > font->widest_glyph) font->widest_glyph = width;
    if (code >= '0' && code <= '9' && width > font->widest_digit) font->widest_digit = width;
    kqGlyph* const glyph = &font->glyphs[code];
    glyph->width = width > 0.0f ? width : 0.0f;
    glyph->width_again = glyph->width;
    glyph->u0 = x / page_width;
    glyph->u1 = (x + width) / page_width;
    glyph->v0 = y / page_height;
    glyph->v1 = (y + font->height) / page_height;
    glyph->zero = 0;
  }
}

// The page of a glyph: the font's image followed trunc(v0) times along the
// sub-image links; NULL for a page number no page answers (negative, not a
// number, or past the end of the chain). The number is compared as a float,
// never converted, so that no value reads as another page.
static const kq_IMGMAP* GlyphPage(const kqFont* font, const kqGlyph* glyph) {
  if (!(glyph->v0 >= 0.0f)) return NULL;
  const kq_IMGMAP* page = font->image;
  for (float next = 1.0f; page != NULL && next <= glyph->v0; next += 1.0f) page = page->sub_image;
  return page;
}

void ComputeFontLineHeight(kqFont* font) {
  if (font->glyphs == NULL) return;
  const int32_t count =
      font->glyph_count < KQ_FONT_MAX_GLYPHS ? font->glyph_count : KQ_FONT_MAX_GLYPHS;
  for (int32_t code = 0; code < count; ++code) {
    const kqGlyph* const glyph = &font->glyphs[code];
    if (glyph->u0 == glyph->u1) continue;
    const kq_IMGMAP* const page = GlyphPage(font, glyph);
    if (page == NULL || page->height == 0) continue;
    // The glyph's rows on its page, with half a texel of slack:
    //   ((v1 - trunc(v1 - h)) - (v0 - trunc(v0)) + h) x H,  h = 0.5 / H.
    const float H = (float)page->height;
    const float h = 0.5f / H;
    const float a = truncf(glyph->v1 - h);
    const float b = truncf(glyph->v0);
    const float height = ((glyph->v1 - a) - (glyph->v0 - b) + h) * H;
    if (height > font->height) font->height = height;
  }
}

// Writes the built-in bitmap into the locked image: white with alpha 255
// for a set bit, all zero for a clear one.
static void WriteDefaultFontPixels(kq_IMGMAP* image) {
  for (int y = 0; y < KQ_DEFAULT_FONT_HEIGHT; ++y) {
    for (int x = 0; x < KQ_DEFAULT_FONT_WIDTH; ++x) {
      const uint32_t word = kqgDefault_font_bitmap[y * 8 + x / 32];
      const uint8_t value = ((word >> (x % 32)) & 1u) ? 0xFF : 0x00;
      kq_PutImgMapPixel(image, x, y, value, value, value, value);
    }
  }
}

kqFont* GetDefaultFont(void) {
  kqFont* const font = &s_default_font;
  // Built once, image or not: without a device no image can be made, and a
  // second attempt would only fail again. The display set-up (kq_InitFonts)
  // starts it afresh once a device exists.
  if (font->glyphs != NULL) return font;
  // An image left by an attempt whose glyph table could not be had is not
  // made a second time.
  kq_ReleaseImgMap(font->image);
  font->image = NULL;

  kq_IMGMAP* const image = kq_CreateImgMap(KQ_DEFAULT_FONT_WIDTH, KQ_DEFAULT_FONT_HEIGHT,
                                           KQ_IMAGE_1555, kFontImageFlags, "DefaultFont");
  if (image != NULL) image->more_flags |= kFontPageMark;
  font->image = image;
  font->glyphs = (kqGlyph*)MemAlloc(KQ_DEFAULT_FONT_GLYPHS * sizeof(kqGlyph), KQ_MEM_ZERO);
  font->glyph_count = font->glyphs ? KQ_DEFAULT_FONT_GLYPHS : 0;
  font->spacing = 0.0f;
  font->scale_x = 1.0f;
  font->scale_y = 1.0f;
  font->colour = 0xFFFFFFFFu;
  if (font->glyphs != NULL) {
    ReadFontMetrics(font, kqgDefault_font_metrics);
  } else {
    font->height = (float)(kqgDefault_font_metrics[0] | (kqgDefault_font_metrics[1] << 8));
  }

  if (image != NULL && kq_LockImgMap(image, KQ_IMGMAP_LOCK_WRITE) == 0) {
    WriteDefaultFontPixels(image);
    kq_UnlockImgMap(image);
  }
  return font;
}

int DefaultFontHasNoImage(void) {
  return s_default_font.glyphs != NULL && s_default_font.image == NULL;
}

void ReleaseDefaultFont(void) {
  kq_ReleaseImgMap(s_default_font.image);
  MemFree(s_default_font.glyphs);
  MemFill(&s_default_font, 0, sizeof s_default_font);
}

static const kqFont* FontOrDefault(const kqFont* font) { return font ? font : GetDefaultFont(); }

float kq_Font_GetLineHeight(kqFont* font) {
  if (font == NULL) font = GetDefaultFont();
  if (font->height == 0.0f) ComputeFontLineHeight(font);
  return font->scale_y * font->height;
}

int32_t kq_Font_GetMaxCharWidth(kqFont* font) { return (int32_t)FontOrDefault(font)->widest_glyph; }

float kq_Font_GetCharWidth(const kqFont* font, char c) {
  font = FontOrDefault(font);
  // The code as the signed character it is: codes outside the table (the
  // negative ones of a signed char among them) have no glyph.
  const int32_t code = (signed char)c;
  if (font->glyphs == NULL || code < 0 || code >= font->glyph_count) return 0.0f;
  // The 2D horizontal scale factor multiplies and divides this, so it cancels.
  return (font->glyphs[code].width + font->spacing) * font->scale_x;
}

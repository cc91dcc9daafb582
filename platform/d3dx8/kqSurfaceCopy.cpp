// Pixel conversion for surface copies (see kqSurfaceCopy.h).
#include "kqSurfaceCopy.h"

#include <stdlib.h>

namespace {

uint32_t Load16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t Load32(const uint8_t* p) { return Load16(p) | (Load16(p + 2) << 16); }
void Store16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  Store16(p, v);
  Store16(p + 2, v >> 16);
}

// An n-bit channel value (n from 1 to 8) widened to 8 bits by repeating its
// bits from the top: 0 stays 0, the largest value becomes 255, and
// narrowing the result gives the value back.
uint32_t Widen(uint32_t value, int bits) {
  uint32_t wide = 0;
  for (int filled = 0; filled < 8; filled += bits) wide = (wide << bits) | value;
  return (wide >> (((8 + bits - 1) / bits) * bits - 8)) & 0xFF;
}
// An 8-bit channel value narrowed to n bits, rounded to the nearest.
uint32_t Narrow(uint32_t value, int bits) {
  const uint32_t max = (1u << bits) - 1;
  return (value * max + 127) / 255;
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// One channel field of a packed pixel: shift and width.
struct Field {
  int shift, bits;
};
// A packed 8- or 16-bit format; an alpha field of 0 bits reads as opaque.
struct Packed {
  uint32_t format;
  int bytes;
  Field a, r, g, b;
};
const Packed kPacked[] = {
    {KQ_SC_R5G6B5, 2, {0, 0}, {11, 5}, {5, 6}, {0, 5}},
    {KQ_SC_X1R5G5B5, 2, {0, 0}, {10, 5}, {5, 5}, {0, 5}},
    {KQ_SC_A1R5G5B5, 2, {15, 1}, {10, 5}, {5, 5}, {0, 5}},
    {KQ_SC_A4R4G4B4, 2, {12, 4}, {8, 4}, {4, 4}, {0, 4}},
    {KQ_SC_R3G3B2, 1, {0, 0}, {5, 3}, {2, 3}, {0, 2}},
};

const Packed* FindPacked(uint32_t format) {
  for (const Packed& p : kPacked)
    if (p.format == format) return &p;
  return NULL;
}

uint32_t ReadField(uint32_t pixel, Field f) {
  return f.bits ? Widen((pixel >> f.shift) & ((1u << f.bits) - 1), f.bits) : 0xFF;
}
uint32_t WriteField(uint32_t channel, Field f) {
  return f.bits ? Narrow(channel, f.bits) << f.shift : 0;
}

// A 5:6:5 colour widened to 0x00RRGGBB channels.
void Colour565(uint32_t c, uint32_t rgb[3]) {
  rgb[0] = Widen((c >> 11) & 31, 5);
  rgb[1] = Widen((c >> 5) & 63, 6);
  rgb[2] = Widen(c & 31, 5);
}

// The colour of texel i (0 to 15) of a colour block: two 5:6:5 end colours
// and 2-bit indices. With three_colour (DXT1 with c0 <= c1) index 2 is the
// mean and index 3 transparent black; otherwise 2 and 3 lie a third and two
// thirds of the way from c0 to c1.
uint32_t ColourBlockTexel(const uint8_t* block, int i, bool allow_three_colour) {
  const uint32_t c0 = Load16(block), c1 = Load16(block + 2);
  const uint32_t index = (Load32(block + 4) >> (2 * i)) & 3;
  uint32_t e0[3], e1[3], out[3];
  Colour565(c0, e0);
  Colour565(c1, e1);
  const bool three = allow_three_colour && c0 <= c1;
  if (three && index == 3) return 0;
  for (int k = 0; k < 3; ++k) {
    switch (index) {
      case 0: out[k] = e0[k]; break;
      case 1: out[k] = e1[k]; break;
      case 2: out[k] = three ? (e0[k] + e1[k]) / 2 : (2 * e0[k] + e1[k]) / 3; break;
      default: out[k] = (e0[k] + 2 * e1[k]) / 3; break;
    }
  }
  return Argb(0xFF, out[0], out[1], out[2]);
}

// The alpha of texel i of an interpolated alpha block: two end values and
// 3-bit indices; a0 > a1 gives six steps between them, else four steps and
// the values 0 and 255.
uint32_t AlphaBlockTexel(const uint8_t* block, int i) {
  const uint32_t a0 = block[0], a1 = block[1];
  const uint64_t bits = (uint64_t)Load32(block + 2) | ((uint64_t)Load16(block + 6) << 32);
  const uint32_t index = (uint32_t)(bits >> (3 * i)) & 7;
  if (index == 0) return a0;
  if (index == 1) return a1;
  if (a0 > a1) return (a0 * (8 - index) + a1 * (index - 1)) / 7;
  if (index == 6) return 0;
  if (index == 7) return 255;
  return (a0 * (6 - index) + a1 * (index - 1)) / 5;
}

uint32_t ReadCompressed(const kqSurfacePixels* s, uint32_t x, uint32_t y) {
  const int block_bytes = s->format == KQ_SC_DXT1 ? 8 : 16;
  const uint8_t* const block = s->bits + (int32_t)(y / 4) * s->pitch + (x / 4) * block_bytes;
  const int i = (int)((y % 4) * 4 + x % 4);
  if (s->format == KQ_SC_DXT1) return ColourBlockTexel(block, i, true);
  const uint32_t colour = ColourBlockTexel(block + 8, i, false);
  return (colour & 0x00FFFFFFu) | (AlphaBlockTexel(block, i) << 24);
}

bool Inside(const kqSurfacePixels* s, const kqSurfaceRect* r) {
  return r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
         (uint32_t)r->right <= s->width && (uint32_t)r->bottom <= s->height;
}

}  // namespace

int kqSurfaceFormatReadable(uint32_t format) {
  return kqSurfaceFormatWritable(format) || format == KQ_SC_P8 || format == KQ_SC_DXT1 ||
         format == KQ_SC_DXT5;
}

int kqSurfaceFormatWritable(uint32_t format) {
  return format == KQ_SC_R8G8B8 || format == KQ_SC_A8R8G8B8 || format == KQ_SC_X8R8G8B8 ||
         format == KQ_SC_A8 || FindPacked(format) != NULL;
}

uint32_t kqReadSurfacePixel(const kqSurfacePixels* s, const uint8_t* palette, uint32_t x,
                            uint32_t y) {
  if (s->format == KQ_SC_DXT1 || s->format == KQ_SC_DXT5) return ReadCompressed(s, x, y);
  const uint8_t* const row = s->bits + (int32_t)y * s->pitch;
  switch (s->format) {
    case KQ_SC_R8G8B8: return Argb(0xFF, row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case KQ_SC_A8R8G8B8: return Load32(row + 4 * x);
    case KQ_SC_X8R8G8B8: return 0xFF000000u | Load32(row + 4 * x);
    case KQ_SC_A8: return (uint32_t)row[x] << 24;
    case KQ_SC_P8: {
      const uint8_t* const entry = palette + 4 * row[x];
      return Argb(entry[3], entry[0], entry[1], entry[2]);
    }
    default: break;
  }
  const Packed* const p = FindPacked(s->format);
  const uint32_t pixel = p->bytes == 2 ? Load16(row + 2 * x) : row[x];
  return Argb(ReadField(pixel, p->a), ReadField(pixel, p->r), ReadField(pixel, p->g),
              ReadField(pixel, p->b));
}

void kqWriteSurfacePixel(const kqSurfacePixels* s, uint32_t x, uint32_t y, uint32_t argb) {
  uint8_t* const row = s->bits + (int32_t)y * s->pitch;
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (s->format) {
    case KQ_SC_R8G8B8:
      row[3 * x] = (uint8_t)b;
      row[3 * x + 1] = (uint8_t)g;
      row[3 * x + 2] = (uint8_t)r;
      return;
    case KQ_SC_A8R8G8B8: Store32(row + 4 * x, argb); return;
    // The unused byte and bit are written set.
    case KQ_SC_X8R8G8B8: Store32(row + 4 * x, 0xFF000000u | argb); return;
    case KQ_SC_A8: row[x] = (uint8_t)a; return;
    default: break;
  }
  const Packed* const p = FindPacked(s->format);
  uint32_t pixel =
      WriteField(a, p->a) | WriteField(r, p->r) | WriteField(g, p->g) | WriteField(b, p->b);
  if (s->format == KQ_SC_X1R5G5B5) pixel |= 0x8000u;
  if (p->bytes == 2)
    Store16(row + 2 * x, pixel);
  else
    row[x] = (uint8_t)pixel;
}

int kqCopySurfaceRect(const kqSurfacePixels* destination, const kqSurfaceRect* destination_rect,
                      const kqSurfacePixels* source, const uint8_t* source_palette,
                      const kqSurfaceRect* source_rect, uint32_t filter, uint32_t colour_key) {
  if (!kqSurfaceFormatReadable(source->format) || !kqSurfaceFormatWritable(destination->format))
    return KQ_SC_BAD_FORMAT;
  const uint32_t kind = filter & 0xFF;
  if ((kind != KQ_SC_FILTER_NONE && kind != KQ_SC_FILTER_POINT) ||
      (filter & ~(0xFFu | KQ_SC_FILTER_DITHER)) != 0)
    return KQ_SC_BAD_FILTER;
  if (!Inside(source, source_rect) || !Inside(destination, destination_rect)) return KQ_SC_BAD_RECT;
  if (source->format == KQ_SC_P8 && source_palette == NULL) return KQ_SC_NO_PALETTE;

  // The source first, whole, into ARGB: the two surfaces may be one.
  const uint32_t sw = (uint32_t)(source_rect->right - source_rect->left);
  const uint32_t sh = (uint32_t)(source_rect->bottom - source_rect->top);
  // The scratch size is worked out in 64 bits: in 32 it would wrap for 2^30
  // pixels or more and the reads below would run past a short block.
  const uint64_t scratch_bytes = (uint64_t)sw * sh * sizeof(uint32_t);
  if (scratch_bytes > SIZE_MAX) return KQ_SC_NO_MEMORY;
  uint32_t* const argb = (uint32_t*)malloc((size_t)scratch_bytes);
  if (argb == NULL) return KQ_SC_NO_MEMORY;
  for (uint32_t y = 0; y < sh; ++y) {
    for (uint32_t x = 0; x < sw; ++x) {
      const uint32_t pixel =
          kqReadSurfacePixel(source, source_palette, source_rect->left + x, source_rect->top + y);
      argb[(size_t)y * sw + x] = (colour_key != 0 && pixel == colour_key) ? 0 : pixel;
    }
  }

  const uint32_t dw = (uint32_t)(destination_rect->right - destination_rect->left);
  const uint32_t dh = (uint32_t)(destination_rect->bottom - destination_rect->top);
  for (uint32_t y = 0; y < dh; ++y) {
    for (uint32_t x = 0; x < dw; ++x) {
      uint32_t pixel = 0;
      if (kind == KQ_SC_FILTER_POINT) {
        // The source pixel under the centre of the destination pixel.
        const uint32_t sx = (uint32_t)(((uint64_t)x * 2 + 1) * sw / (2 * (uint64_t)dw));
        const uint32_t sy = (uint32_t)(((uint64_t)y * 2 + 1) * sh / (2 * (uint64_t)dh));
        pixel = argb[(size_t)sy * sw + sx];
      } else if (x < sw && y < sh) {
        pixel = argb[(size_t)y * sw + x];
      }
      kqWriteSurfacePixel(destination, destination_rect->left + x, destination_rect->top + y,
                          pixel);
    }
  }
  free(argb);
  return KQ_SC_OK;
}

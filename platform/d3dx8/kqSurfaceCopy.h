// Pixel conversion for surface copies: rectangles of one pixel format read
// into 32-bit ARGB, scaled by a filter, and written in another format.
// Platform-free; kqD3DX8.h wraps it as D3DXLoadSurfaceFromSurface.
#pragma once

#include <stdint.h>

// Pixel formats, by their Direct3D 8 numbers.
enum : uint32_t {
  KQ_SC_R8G8B8 = 20,
  KQ_SC_A8R8G8B8 = 21,
  KQ_SC_X8R8G8B8 = 22,
  KQ_SC_R5G6B5 = 23,
  KQ_SC_X1R5G5B5 = 24,
  KQ_SC_A1R5G5B5 = 25,
  KQ_SC_A4R4G4B4 = 26,
  KQ_SC_R3G3B2 = 27,
  KQ_SC_A8 = 28,
  KQ_SC_P8 = 41,
  KQ_SC_DXT1 = 0x31545844u,  // 'D' 'X' 'T' '1'
  KQ_SC_DXT5 = 0x35545844u
};

// Filters: the low byte one of NONE or POINT; DITHER may be added and is
// not applied.
enum : uint32_t {
  KQ_SC_FILTER_NONE = 1,   // unscaled; what the source does not cover is transparent black
  KQ_SC_FILTER_POINT = 2,  // scaled to the destination, the nearest source pixel
  KQ_SC_FILTER_DITHER = 0x80000
};

enum {
  KQ_SC_OK = 0,
  KQ_SC_BAD_FORMAT = 1,  // a format this layer cannot read or write
  KQ_SC_BAD_FILTER = 2,
  KQ_SC_BAD_RECT = 3,    // empty, inverted or outside its surface
  KQ_SC_NO_PALETTE = 4,  // a P8 source without its palette
  KQ_SC_NO_MEMORY = 5
};

// A locked surface: bits of its row 0 (for the compressed formats its first
// row of 4 x 4 blocks), the bytes from one row (block row) to the next, its
// size and format.
struct kqSurfacePixels {
  uint8_t* bits;
  int32_t pitch;
  uint32_t width, height;
  uint32_t format;
};

// A rectangle: left and top inside, right and bottom outside.
struct kqSurfaceRect {
  int32_t left, top, right, bottom;
};

// 1 when a surface of the format can be read (any listed format) or written
// (all but P8 and the compressed formats).
int kqSurfaceFormatReadable(uint32_t format);
int kqSurfaceFormatWritable(uint32_t format);

// Reads pixel (x, y) of a surface as 0xAARRGGBB; palette (256 entries of
// red, green, blue, alpha bytes) is needed for P8 only. x and y must lie
// inside the surface and the format be readable.
uint32_t kqReadSurfacePixel(const kqSurfacePixels* surface, const uint8_t* palette, uint32_t x,
                            uint32_t y);
// Writes 0xAARRGGBB to pixel (x, y), rounding each channel to the nearest
// value of the format. x and y inside, the format writable.
void kqWriteSurfacePixel(const kqSurfacePixels* surface, uint32_t x, uint32_t y, uint32_t argb);

// Copies the source rectangle into the destination rectangle. A colour key
// other than 0 turns source pixels of that ARGB value transparent black.
// source and destination may be the same surface, the rectangles
// overlapping. Returns a KQ_SC_* code; on failure nothing is written. The
// source rectangle is read whole into ARGB first: one whose copy cannot be
// sized in an address (2^30 pixels or more in 32 bits) is KQ_SC_NO_MEMORY.
int kqCopySurfaceRect(const kqSurfacePixels* destination, const kqSurfaceRect* destination_rect,
                      const kqSurfacePixels* source, const uint8_t* source_palette,
                      const kqSurfaceRect* source_rect, uint32_t filter, uint32_t colour_key);

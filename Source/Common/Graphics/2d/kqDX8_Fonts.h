// The font set-up on the device and the vertex buffer that text drawing
// fills. Windows only; the fonts themselves are in kq_Font.h.
#ifndef KQDX8_FONTS_H
#define KQDX8_FONTS_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

enum : uint32_t {
  KQ_FONT_VERTEX_SIZE = 28,  // x, y, z, rhw, diffuse colour, u, v
  KQ_FONT_VERTEX_CAPACITY = 37449,
  KQ_FONT_VERTEX_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1  // 0x144
};

struct kqFontVertexBuffer {
  IDirect3DVertexBuffer8* vb;  // NULL when it could not be made
  uint32_t vertex_size;
  uint32_t used;      // vertices
  uint32_t capacity;  // vertices
};

extern kqFontVertexBuffer kqgFonts_vertex_buffer;

// At every device creation: once per run the colour table and a fresh
// default font, then the font vertex buffer when it is missing.
void kq_InitFonts(void);
// Makes the font vertex buffer on the device (its result is not checked: a
// failure leaves the buffer NULL).
void CreateFontVertexBuffer(void);
// Releases the font vertex buffer (before a device reset or release).
void ReleaseFontVertexBuffer(void);

// Engine shutdown: releases the default font's image map and glyph table,
// then the font vertex buffer. The once-per-run set-up stays done.
void kq_ShutdownFonts(void);

#endif

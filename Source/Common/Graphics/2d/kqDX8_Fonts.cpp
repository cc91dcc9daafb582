// The font set-up and the font vertex buffer (see kqDX8_Fonts.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\2d\\kqDX8_Fonts"
#include "kqDX8_Fonts.h"

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kq_Font.h"

kqFontVertexBuffer kqgFonts_vertex_buffer;

static int s_fonts_set_up;

void kq_InitFonts(void) {
  if (!s_fonts_set_up) {
    s_fonts_set_up = 1;
    InitTextColours();
  }
  // A default font built while no device existed (before the first display,
  // or between an engine shutdown and the next start) has no image: it is
  // built again at its next use.
  if (DefaultFontHasNoImage()) ReleaseDefaultFont();
  // Each new device (an engine started again in the same run) needs its own
  // buffer; an existing one is kept.
  if (kqgFonts_vertex_buffer.vb == NULL) CreateFontVertexBuffer();
}

void CreateFontVertexBuffer(void) {
  kqgFonts_vertex_buffer.vertex_size = KQ_FONT_VERTEX_SIZE;
  kqgFonts_vertex_buffer.capacity = KQ_FONT_VERTEX_CAPACITY;
  kqgFonts_vertex_buffer.used = 0;
  if (Direct3DDevice8 == NULL) return;
  DWORD usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
  if (kqgDevice_caps.VertexShaderVersion == 0) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  IDirect3DVertexBuffer8* vb = NULL;
  Direct3DDevice8->CreateVertexBuffer(KQ_FONT_VERTEX_CAPACITY * KQ_FONT_VERTEX_SIZE, usage,
                                      KQ_FONT_VERTEX_FVF, D3DPOOL_DEFAULT, &vb);
  kqgFonts_vertex_buffer.vb = vb;
}

void ReleaseFontVertexBuffer(void) {
  ReleaseDX8Object((IUnknown**)&kqgFonts_vertex_buffer.vb, 1, "kqgFonts_vertex_buffer",
                   KQ_SOURCE_FILE, __LINE__);
  kqgFonts_vertex_buffer.used = 0;
}

void kq_ShutdownFonts(void) {
  // Released whether or not the display set the fonts up: the console may
  // have built the default font's metrics without a device.
  ReleaseDefaultFont();
  ReleaseFontVertexBuffer();
}

// Text metrics of the engine's fonts. Platform-free: the console lays out
// its help text with them.
#ifndef KQ_FONT_H
#define KQ_FONT_H

struct kqFont;

// The advance of character c in font (NULL: the default font): glyph width
// plus spacing, times the horizontal scale. 0.0 for a character without a
// glyph.
float kq_Font_GetCharWidth(const kqFont* font, char c);

#endif

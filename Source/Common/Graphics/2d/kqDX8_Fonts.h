// Fonts and their vertex buffer. Windows only.
#ifndef KQDX8_FONTS_H
#define KQDX8_FONTS_H

// Once per run: colour table, font vertex buffer, default font record.
void kq_InitFonts(void);
// Releases the font vertex buffer (before a device reset).
void ReleaseFontVertexBuffer(void);

// Frees the fonts (engine shutdown).
void kq_ShutdownFonts(void);

#endif

// Fonts (see kqDX8_Fonts.h). Not built yet: the entries do nothing.
#include "kqDX8_Fonts.h"

void kq_InitFonts(void) {}

void ReleaseFontVertexBuffer(void) {}
void kq_ShutdownFonts(void) {}

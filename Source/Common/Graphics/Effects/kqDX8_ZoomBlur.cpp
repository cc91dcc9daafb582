// The zoom-blur effect (see kqDX8_ZoomBlur.h). Not built yet: the entry does
// nothing.
#include "kqDX8_ZoomBlur.h"

void kq_CreateZoomBlur(void) {}
void kq_ReleaseZoomBlur(void) {}

// Texture blits (see kqDX8_Blitting.h). Not built yet: the entry copies
// nothing and answers 0.
#include "kqDX8_Blitting.h"

int BlitImgMapSurface(kq_IMGMAP*, kq_IMGMAP*, const int32_t[4], const int32_t[4]) { return 0; }

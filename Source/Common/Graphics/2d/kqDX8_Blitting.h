// Rectangle copies between the Direct3D 8 surfaces of two image maps.
// Windows only.
#ifndef KQDX8_BLITTING_H
#define KQDX8_BLITTING_H

#include <stdint.h>

struct kq_IMGMAP;

// Copies the source rectangle of the source map's surface into the
// destination rectangle of the destination map's, unscaled and unfiltered.
// Rectangles are x, y, width, height; where the destination rectangle is
// larger, the rest of it becomes transparent black. Returns 0,
// KQ_ERROR_IMGMAP_VOID (a NULL map), KQ_ERROR_CREATE_TEXTURE (a map without
// a surface) or KQ_ERROR_INVALID_PARAMETER (the copy refused: a rectangle
// outside its map, a format the copy cannot convert, an unlockable surface).
int BlitImgMapSurface(kq_IMGMAP* destination, kq_IMGMAP* source, const int32_t destination_rect[4],
                      const int32_t source_rect[4]);

#endif

// Host stand-ins for the Direct3D 8 side of image maps: there is no device,
// so no texture or surface can be made and nothing can be locked.
#include "kq_Image.h"

#include "kq_Debug.h"

int IsDX8TextureFormatSupported(uint32_t, uint32_t) { return 0; }

int PDDeviceHasAlphaPalette(void) { return 0; }

int PDCreateImgMapTexture(kq_IMGMAP*) { return KQ_ERROR_CREATE_TEXTURE; }

void PDFreeImgMapTexture(kq_IMGMAP*) {}

int PDLockImgMapPixels(kq_IMGMAP*) { return KQ_ERROR_IMGMAP_NO_PIXELS; }

void PDUnlockImgMapPixels(kq_IMGMAP*) {}

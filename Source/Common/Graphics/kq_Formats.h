// Direct3D 8 format numbers, one vocabulary for the display modes, images
// and everything that names a surface format, so that plain-data code needs
// no platform header. The kqDX8_ layer checks every number against d3d8.h.
// Platform-free.
#ifndef KQ_FORMATS_H
#define KQ_FORMATS_H

#include <stdint.h>

enum : uint32_t {
  KQ_D3DFMT_UNKNOWN = 0,
  KQ_D3DFMT_R8G8B8 = 20,
  KQ_D3DFMT_A8R8G8B8 = 21,
  KQ_D3DFMT_X8R8G8B8 = 22,
  KQ_D3DFMT_R5G6B5 = 23,
  KQ_D3DFMT_X1R5G5B5 = 24,
  KQ_D3DFMT_A1R5G5B5 = 25,
  KQ_D3DFMT_A4R4G4B4 = 26,
  KQ_D3DFMT_R3G3B2 = 27,
  KQ_D3DFMT_A8 = 28,
  KQ_D3DFMT_A8R3G3B2 = 29,
  KQ_D3DFMT_X4R4G4B4 = 30,
  KQ_D3DFMT_A2B10G10R10 = 31,
  KQ_D3DFMT_G16R16 = 34,
  KQ_D3DFMT_A8P8 = 40,
  KQ_D3DFMT_P8 = 41,
  KQ_D3DFMT_L8 = 50,
  KQ_D3DFMT_A8L8 = 51,
  KQ_D3DFMT_A4L4 = 52,
  KQ_D3DFMT_V8U8 = 60,
  KQ_D3DFMT_L6V5U5 = 61,
  KQ_D3DFMT_X8L8V8U8 = 62,
  KQ_D3DFMT_Q8W8V8U8 = 63,
  KQ_D3DFMT_V16U16 = 64,
  KQ_D3DFMT_W11V11U10 = 65,
  KQ_D3DFMT_A2W10V10U10 = 67,
  KQ_D3DFMT_D16_LOCKABLE = 70,
  KQ_D3DFMT_D32 = 71,
  KQ_D3DFMT_D15S1 = 73,
  KQ_D3DFMT_D24S8 = 75,
  KQ_D3DFMT_D16 = 80,
  KQ_D3DFMT_D24X8 = 77,
  KQ_D3DFMT_D24X4S4 = 79,
  KQ_D3DFMT_UYVY = 0x59565955,
  KQ_D3DFMT_YUY2 = 0x32595559,
  KQ_D3DFMT_DXT1 = 0x31545844,
  KQ_D3DFMT_DXT2 = 0x32545844,
  KQ_D3DFMT_DXT3 = 0x33545844,
  KQ_D3DFMT_DXT4 = 0x34545844,
  KQ_D3DFMT_DXT5 = 0x35545844
};

// Bytes per pixel of a Direct3D 8 surface format: 3 for R8G8B8, 4 for the
// 32-bit formats, 2 for the 16-bit ones (and, as the size tables count them,
// YUY2, UYVY and DXT1 to DXT5), 1 for the 8-bit formats and any other number.
uint32_t BytesPerPixelOfFormat(uint32_t d3d_format);

#endif

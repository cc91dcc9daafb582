// Sizes of the Direct3D 8 surface formats (see kq_Formats.h).
#include "kq_Formats.h"

// Maps a surface format number to a byte count through one switch, with no state and no failure
// result.
uint32_t BytesPerPixelOfFormat(uint32_t d3d_format) {
  switch (d3d_format) {
    case KQ_D3DFMT_R8G8B8: return 3;
    case KQ_D3DFMT_A8R8G8B8:
    case KQ_D3DFMT_X8R8G8B8:
    case KQ_D3DFMT_A2B10G10R10:
    case KQ_D3DFMT_G16R16:
    case KQ_D3DFMT_X8L8V8U8:
    case KQ_D3DFMT_Q8W8V8U8:
    case KQ_D3DFMT_V16U16:
    case KQ_D3DFMT_W11V11U10:
    case KQ_D3DFMT_A2W10V10U10:
    case KQ_D3DFMT_D32:
    case KQ_D3DFMT_D24S8:
    case KQ_D3DFMT_D24X8:
    case KQ_D3DFMT_D24X4S4: return 4;
    case KQ_D3DFMT_R5G6B5:
    case KQ_D3DFMT_X1R5G5B5:
    case KQ_D3DFMT_A1R5G5B5:
    case KQ_D3DFMT_A4R4G4B4:
    case KQ_D3DFMT_A8R3G3B2:
    case KQ_D3DFMT_X4R4G4B4:
    case KQ_D3DFMT_A8P8:
    case KQ_D3DFMT_A8L8:
    case KQ_D3DFMT_V8U8:
    case KQ_D3DFMT_L6V5U5:
    case KQ_D3DFMT_D16_LOCKABLE:
    case KQ_D3DFMT_D15S1:
    case KQ_D3DFMT_D16:
    case KQ_D3DFMT_YUY2:
    case KQ_D3DFMT_UYVY:
    // This is a nominal figure: DXT1 stores a block of 16 pixels in 8 bytes, which is half a byte
    // per pixel.
    case KQ_D3DFMT_DXT1:
    case KQ_D3DFMT_DXT2:
    case KQ_D3DFMT_DXT3:
    case KQ_D3DFMT_DXT4:
    case KQ_D3DFMT_DXT5: return 2;
    // KQ_D3DFMT_UNKNOWN lands here along with A8, P8, L8, R3G3B2 and A4L4, so a result of 1 does
    // not show that the format was recognised.
    default: return 1;
  }
}

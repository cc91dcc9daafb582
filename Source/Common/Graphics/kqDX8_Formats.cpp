// The format numbers of kq_Formats.h are Direct3D 8's: checked here, where
// d3d8.h may be included, so that a wrong number cannot build.
#include <windows.h>
#include <d3d8.h>

#include "kq_Formats.h"

// Compares each KQ_D3DFMT_ number with the enumerator of the same name in d3d8.h at compile time,
// and produces no code or data. The cast brings the Direct3D side to uint32_t, the underlying type
// of the other enumeration. Nothing walks the list automatically, so a number added to
// kq_Formats.h is covered only once it gets its own line here.
static_assert(KQ_D3DFMT_UNKNOWN == (uint32_t)D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN");
static_assert(KQ_D3DFMT_R8G8B8 == (uint32_t)D3DFMT_R8G8B8, "D3DFMT_R8G8B8");
static_assert(KQ_D3DFMT_A8R8G8B8 == (uint32_t)D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8");
static_assert(KQ_D3DFMT_X8R8G8B8 == (uint32_t)D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8");
static_assert(KQ_D3DFMT_R5G6B5 == (uint32_t)D3DFMT_R5G6B5, "D3DFMT_R5G6B5");
static_assert(KQ_D3DFMT_X1R5G5B5 == (uint32_t)D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5");
static_assert(KQ_D3DFMT_A1R5G5B5 == (uint32_t)D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5");
static_assert(KQ_D3DFMT_A4R4G4B4 == (uint32_t)D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4");
static_assert(KQ_D3DFMT_R3G3B2 == (uint32_t)D3DFMT_R3G3B2, "D3DFMT_R3G3B2");
static_assert(KQ_D3DFMT_A8 == (uint32_t)D3DFMT_A8, "D3DFMT_A8");
static_assert(KQ_D3DFMT_A8R3G3B2 == (uint32_t)D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2");
static_assert(KQ_D3DFMT_X4R4G4B4 == (uint32_t)D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4");
static_assert(KQ_D3DFMT_A2B10G10R10 == (uint32_t)D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10");
// The numbering has gaps, here from 31 to 34 and then on to 40, so a value cannot be found by
// counting on from its neighbour.
static_assert(KQ_D3DFMT_G16R16 == (uint32_t)D3DFMT_G16R16, "D3DFMT_G16R16");
static_assert(KQ_D3DFMT_A8P8 == (uint32_t)D3DFMT_A8P8, "D3DFMT_A8P8");
static_assert(KQ_D3DFMT_P8 == (uint32_t)D3DFMT_P8, "D3DFMT_P8");
static_assert(KQ_D3DFMT_L8 == (uint32_t)D3DFMT_L8, "D3DFMT_L8");
static_assert(KQ_D3DFMT_A8L8 == (uint32_t)D3DFMT_A8L8, "D3DFMT_A8L8");
static_assert(KQ_D3DFMT_A4L4 == (uint32_t)D3DFMT_A4L4, "D3DFMT_A4L4");
static_assert(KQ_D3DFMT_V8U8 == (uint32_t)D3DFMT_V8U8, "D3DFMT_V8U8");
static_assert(KQ_D3DFMT_L6V5U5 == (uint32_t)D3DFMT_L6V5U5, "D3DFMT_L6V5U5");
static_assert(KQ_D3DFMT_X8L8V8U8 == (uint32_t)D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8");
static_assert(KQ_D3DFMT_Q8W8V8U8 == (uint32_t)D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8");
static_assert(KQ_D3DFMT_V16U16 == (uint32_t)D3DFMT_V16U16, "D3DFMT_V16U16");
static_assert(KQ_D3DFMT_W11V11U10 == (uint32_t)D3DFMT_W11V11U10, "D3DFMT_W11V11U10");
static_assert(KQ_D3DFMT_A2W10V10U10 == (uint32_t)D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10");
// D16_LOCKABLE (70) and D16 (80) are distinct formats of the same size. Swapping them would not
// change any result of BytesPerPixelOfFormat, but it fails here.
static_assert(KQ_D3DFMT_D16_LOCKABLE == (uint32_t)D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE");
static_assert(KQ_D3DFMT_D32 == (uint32_t)D3DFMT_D32, "D3DFMT_D32");
static_assert(KQ_D3DFMT_D15S1 == (uint32_t)D3DFMT_D15S1, "D3DFMT_D15S1");
static_assert(KQ_D3DFMT_D24S8 == (uint32_t)D3DFMT_D24S8, "D3DFMT_D24S8");
static_assert(KQ_D3DFMT_D16 == (uint32_t)D3DFMT_D16, "D3DFMT_D16");
static_assert(KQ_D3DFMT_D24X8 == (uint32_t)D3DFMT_D24X8, "D3DFMT_D24X8");
static_assert(KQ_D3DFMT_D24X4S4 == (uint32_t)D3DFMT_D24X4S4, "D3DFMT_D24X4S4");
// From here on the numbers are four-character codes with the first character in the lowest byte:
// 0x59565955 holds 0x55, 0x59, 0x56, 0x59, which spells UYVY.
static_assert(KQ_D3DFMT_UYVY == (uint32_t)D3DFMT_UYVY, "D3DFMT_UYVY");
static_assert(KQ_D3DFMT_YUY2 == (uint32_t)D3DFMT_YUY2, "D3DFMT_YUY2");
// The DXT codes differ only in the top byte, 0x31 to 0x35, the characters 1 to 5.
static_assert(KQ_D3DFMT_DXT1 == (uint32_t)D3DFMT_DXT1, "D3DFMT_DXT1");
static_assert(KQ_D3DFMT_DXT2 == (uint32_t)D3DFMT_DXT2, "D3DFMT_DXT2");
static_assert(KQ_D3DFMT_DXT3 == (uint32_t)D3DFMT_DXT3, "D3DFMT_DXT3");
static_assert(KQ_D3DFMT_DXT4 == (uint32_t)D3DFMT_DXT4, "D3DFMT_DXT4");
static_assert(KQ_D3DFMT_DXT5 == (uint32_t)D3DFMT_DXT5, "D3DFMT_DXT5");

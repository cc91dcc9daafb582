// Names of Direct3D results in failed-check texts: every Direct3D 8 result
// and the common COM results by name, others through the error-text
// library, the rest as a number.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>

#include "kqDX8_Display.h"
#include "kq_DisplayMode.h"

namespace {

// The mode choice tests depth formats without the Direct3D headers.
static_assert(KQ_D3DERR_NOTAVAILABLE == D3DERR_NOTAVAILABLE, "the no-match answer");

// The # operator takes its argument before macro expansion, so the string keeps the spelling in
// the table while the first member becomes the value: KQ_NAMED(E_FAIL) gives {0x80004005,
// "E_FAIL"}.
#define KQ_NAMED(code) \
  { code, #code }

// Zero must come out as D3D_OK, although S_OK has the same value.
TEST(DX8ErrorString, NamesEveryDirect3D8Result) {
  const struct {
    HRESULT result;
    const char* name;
  } cases[] = {
      KQ_NAMED(D3D_OK),
      KQ_NAMED(D3DERR_WRONGTEXTUREFORMAT),
      KQ_NAMED(D3DERR_UNSUPPORTEDCOLOROPERATION),
      KQ_NAMED(D3DERR_UNSUPPORTEDCOLORARG),
      KQ_NAMED(D3DERR_UNSUPPORTEDALPHAOPERATION),
      KQ_NAMED(D3DERR_UNSUPPORTEDALPHAARG),
      KQ_NAMED(D3DERR_TOOMANYOPERATIONS),
      KQ_NAMED(D3DERR_CONFLICTINGTEXTUREFILTER),
      KQ_NAMED(D3DERR_UNSUPPORTEDFACTORVALUE),
      KQ_NAMED(D3DERR_CONFLICTINGRENDERSTATE),
      KQ_NAMED(D3DERR_UNSUPPORTEDTEXTUREFILTER),
      KQ_NAMED(D3DERR_CONFLICTINGTEXTUREPALETTE),
      KQ_NAMED(D3DERR_DRIVERINTERNALERROR),
      KQ_NAMED(D3DERR_NOTFOUND),
      KQ_NAMED(D3DERR_MOREDATA),
      KQ_NAMED(D3DERR_DEVICELOST),
      KQ_NAMED(D3DERR_DEVICENOTRESET),
      KQ_NAMED(D3DERR_NOTAVAILABLE),
      KQ_NAMED(D3DERR_OUTOFVIDEOMEMORY),
      KQ_NAMED(D3DERR_INVALIDDEVICE),
      KQ_NAMED(D3DERR_INVALIDCALL),
      KQ_NAMED(D3DERR_DRIVERINVALIDCALL),
      KQ_NAMED(E_OUTOFMEMORY),
      KQ_NAMED(E_INVALIDARG),
      KQ_NAMED(E_NOTIMPL),
      KQ_NAMED(E_NOINTERFACE),
      KQ_NAMED(E_POINTER),
      KQ_NAMED(E_ABORT),
      KQ_NAMED(E_FAIL),
      KQ_NAMED(E_UNEXPECTED),
      KQ_NAMED(E_ACCESSDENIED),
      KQ_NAMED(E_HANDLE),
  };
  // EXPECT_STREQ compares the characters, not the pointers, and the streamed name tells which row
  // failed.
  for (const auto& c : cases) EXPECT_STREQ(c.name, DX8ErrorString(c.result)) << c.name;
}

TEST(DX8ErrorString, OtherResultsThroughTheLibraryThenAsANumber) {
  EXPECT_STREQ("S_FALSE", DX8ErrorString(S_FALSE));
  // The cast is needed because the literal is above 0x7FFFFFFF and HRESULT is signed.
  EXPECT_STREQ("DSERR_BUFFERLOST", DX8ErrorString((HRESULT)0x88780096));
  // The numeric fallback is 0x and eight upper-case hex digits.
  EXPECT_STREQ("0x12345678", DX8ErrorString((HRESULT)0x12345678));
  // The upper half, 0x8876, is the one Direct3D results carry, but no result has the code 0xFFFF,
  // so the facility alone must not produce a name.
  EXPECT_STREQ("0x8876FFFF", DX8ErrorString((HRESULT)0x8876FFFF));
}

}  // namespace

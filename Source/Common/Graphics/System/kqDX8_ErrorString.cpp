// Names of Direct3D 8 result codes for failed-check texts and debug lines.
// The DirectX error-text library names none of the Direct3D 8 results, so
// they and the common COM results come from a table of our own.
#include <windows.h>
#include <dxerr8.h>
#include <stdio.h>
#include <string.h>

#include "kqDX8_Display.h"

namespace {

struct kqResultName {
  HRESULT result;
  const char* name;
};

// Direct3D 8 results are failures of facility 0x876 (0x88760000 plus the
// code); the E_ rows are the COM results that Direct3D 8 also answers.
const kqResultName kResultNames[] = {
    {(HRESULT)0x00000000, "D3D_OK"},
    {(HRESULT)0x88760818, "D3DERR_WRONGTEXTUREFORMAT"},
    {(HRESULT)0x88760819, "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {(HRESULT)0x8876081A, "D3DERR_UNSUPPORTEDCOLORARG"},
    {(HRESULT)0x8876081B, "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {(HRESULT)0x8876081C, "D3DERR_UNSUPPORTEDALPHAARG"},
    {(HRESULT)0x8876081D, "D3DERR_TOOMANYOPERATIONS"},
    {(HRESULT)0x8876081E, "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {(HRESULT)0x8876081F, "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {(HRESULT)0x88760821, "D3DERR_CONFLICTINGRENDERSTATE"},
    {(HRESULT)0x88760822, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {(HRESULT)0x88760826, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {(HRESULT)0x88760827, "D3DERR_DRIVERINTERNALERROR"},
    {(HRESULT)0x88760866, "D3DERR_NOTFOUND"},
    {(HRESULT)0x88760867, "D3DERR_MOREDATA"},
    {(HRESULT)0x88760868, "D3DERR_DEVICELOST"},
    {(HRESULT)0x88760869, "D3DERR_DEVICENOTRESET"},
    {(HRESULT)0x8876086A, "D3DERR_NOTAVAILABLE"},
    {(HRESULT)0x8876017C, "D3DERR_OUTOFVIDEOMEMORY"},
    {(HRESULT)0x8876086B, "D3DERR_INVALIDDEVICE"},
    {(HRESULT)0x8876086C, "D3DERR_INVALIDCALL"},
    {(HRESULT)0x8876086D, "D3DERR_DRIVERINVALIDCALL"},
    {(HRESULT)0x8000FFFF, "E_UNEXPECTED"},
    {(HRESULT)0x80004001, "E_NOTIMPL"},
    {(HRESULT)0x80004002, "E_NOINTERFACE"},
    {(HRESULT)0x80004003, "E_POINTER"},
    {(HRESULT)0x80004004, "E_ABORT"},
    {(HRESULT)0x80004005, "E_FAIL"},
    {(HRESULT)0x80070005, "E_ACCESSDENIED"},
    {(HRESULT)0x80070006, "E_HANDLE"},
    {(HRESULT)0x8007000E, "E_OUTOFMEMORY"},
    {(HRESULT)0x80070057, "E_INVALIDARG"},
};

}  // namespace

const char* DX8ErrorString(HRESULT result) {
  for (const kqResultName& entry : kResultNames)
    if (entry.result == result) return entry.name;
  const char* text = DXGetErrorString8A(result);
  if (text != NULL && text[0] != '\0' && strcmp(text, "Unknown") != 0) return text;
  static char number[16];
  snprintf(number, sizeof number, "0x%08lX", (unsigned long)result);
  return number;
}

// Win32 debugger output. The fatal exit, PDFatalError, belongs to the
// display (kqDX8_Display), which takes the screen back to the desktop first.
#include "kq_DebugPlatform.h"

#include <windows.h>

void PDDebugOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

void PDDebugBreak(const char* text) {
  PDDebugOutput(text);
  DebugBreak();
}

// Win32 debugger output and fatal exit.
#include "kq_DebugPlatform.h"

#include <windows.h>

void PDFatalError(const char* caption, const char* text) {
  ShowCursor(TRUE);
  MessageBoxA(NULL, text ? text : "", caption ? caption : "", MB_OK);
  ExitProcess(1);
}

void PDDebugOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

void PDDebugBreak(const char* text) {
  PDDebugOutput(text);
  DebugBreak();
}

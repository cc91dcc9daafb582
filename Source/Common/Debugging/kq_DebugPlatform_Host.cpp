// Host stand-ins for the debugger output and the fatal exit.
#include "kq_DebugPlatform.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

void PDFatalError(const char* caption, const char* text) {
  fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
  exit(1);
}

void PDDebugOutput(const char* text) {
  if (text) fputs(text, stderr);
}

void PDDebugBreak(const char* text) {
  PDDebugOutput(text);
  raise(SIGTRAP);
}

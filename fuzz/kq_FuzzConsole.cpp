// The console output of the harnesses: every message is formatted into a
// bounded buffer (so that each format meets its arguments) and dropped.
#include <stdarg.h>
#include <stdio.h>

#include "kq_Console.h"

void kq_Console_Printf(const char* format, ...) {
  char text[KQ_CONSOLE_PRINT_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
}

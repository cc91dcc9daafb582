// The engine log "MOTHER.TXT", debug messages and the failed-check report.
#include "kq_Debug.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kq_DebugPlatform.h"
#include "kq_FileIO.h"

uint32_t kqgLast_error = KQ_ERROR_NONE;
uint32_t kqgLog_channels = 0;
kqFile* kqgLog_file = NULL;
char kqgLog_file_name[64] = "";
kqFatalErrorHandler kqgFatal_error_handler = PDFatalError;

// Held at 1 while kq_LogPrintf writes its line, so a nested call returns at once.
// kq_LogChannelPrintf neither tests nor sets it.
static int s_printing = 0;

// Place of the latest failed check. It stays set after a report and is overwritten by the next
// kq_NoteErrorLocation.
static const char* s_noted_file = NULL;
static int s_noted_line = 0;
static int s_reporting = 0;

// Opens the log on the first line; a failed open is tried again next time.
static int OpenLog() {
  if (kqgLog_file) return 1;
  strcpy(kqgLog_file_name, KQ_LOG_FILE_NAME);
  kqgLog_file = kq_fopen(kqgLog_file_name, "wb");
  return kqgLog_file != NULL;
}

// The message is formatted first and then written through "%s\n", so percent signs in the finished
// text are not read as a format again.
static void WriteLine(const char* format, va_list args) {
  char message[KQ_LOG_BUFFER_SIZE];
  vsnprintf(message, sizeof message, format, args);
  if (!OpenLog()) return;
  kq_fprintf(kqgLog_file, "%s\n", message);
  kq_fflush(kqgLog_file);
  fflush(NULL);
}

void kq_InitLog(void) { s_printing = 0; }

void kq_FreeLog(void) {}

int kq_LogChannelEnabled(uint32_t channels) { return (channels & kqgLog_channels) != 0; }

void kq_LogChannelPrintf(uint32_t channels, const char* format, ...) {
  if (!kq_LogChannelEnabled(channels)) return;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void kq_LogPrintf(const char* format, ...) {
  if (s_printing) return;
  s_printing = 1;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
  s_printing = 0;
}

void kq_DebugPrintf(const char* format, ...) { (void)format; }

int kq_NoteErrorLocation(const char* file, int line) {
  s_noted_file = file;
  s_noted_line = line;
  return 0;
}

void kq_SourceFileName(const char* path, char* out, uint32_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!path) return;
  // The last "Source" folder of the path, preceded by a separator or the start.
  const char* from = NULL;
  // Searching on from p + 1 leaves from at the last match: "/Source/a/Source/b.cpp" gives
  // ".\Source\b".
  for (const char* p = strstr(path, "Source"); p; p = strstr(p + 1, "Source")) {
    // p == path is tested first, so p[-1] is not read before the start of the string.
    const int starts = p == path || p[-1] == '/' || p[-1] == '\\';
    if (starts && (p[6] == '/' || p[6] == '\\')) from = p;
  }
  if (!from) {
    snprintf(out, size, "%s", path);
    return;
  }
  char* w = out;
  // Keeps one byte back for the terminator; with size 1 both copy loops stop at once.
  char* const last = out + size - 1;
  const char prefix[] = ".\\";
  for (const char* c = prefix; *c && w < last; ++c) *w++ = *c;
  char* name_start = w;
  for (const char* c = from; *c && w < last; ++c) {
    *w = *c == '/' ? '\\' : *c;
    // Remembers where the last path component begins, so a dot in a folder name is not taken for
    // an extension.
    if (*w == '\\') name_start = w + 1;
    ++w;
  }
  *w = '\0';
  char* dot = strrchr(name_start, '.');
  if (dot && dot != name_start) *dot = '\0';
}

int kq_ReportError(const char* title, const char* format, ...) {
  if (s_reporting) return 0;
  s_reporting = 1;
  char text[KQ_LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (s_noted_file) {
    char file[KQ_LOG_BUFFER_SIZE];
    kq_SourceFileName(s_noted_file, file, sizeof file);
    // vsnprintf left at most 1023 characters, so at least the terminator's byte remains for the
    // location, which is cut to fit.
    const size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "\n%s %d", file, s_noted_line);
  }
  kqFatalErrorHandler handler = kqgFatal_error_handler ? kqgFatal_error_handler : PDFatalError;
  handler(title ? title : "", text);
  // Reached only with a handler that returns; later reports then get through again.
  s_reporting = 0;
  return 0;
}

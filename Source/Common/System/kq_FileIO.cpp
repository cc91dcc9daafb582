// The file-function table, its default functions over the runtime's streams,
// the handle table and the small path and byte-stream helpers.
#include "kq_FileIO.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_Directory.h"
#include "kq_Memory.h"
#include "kq_Progress.h"
#include "kq_Vector.h"

// Serves the engine's file access through a table of function pointers whose default entries wrap
// the runtime's streams. An open takes a free record from the fixed handle array, attaches a
// stream and marks the record in use; a close clears that mark, and the record can then be handed
// out again. The engine entry points call through the current table, so a replaced slot takes
// effect at the next call. Memory files share the same records but carry a heap block where a
// plain file has its stream, so the default functions test the flag before they touch a stream.
static kqFile s_handles[KQ_MAX_OPEN_FILES];

static FILE* StreamOf(kqFile* file) { return (FILE*)file->stream; }

static int IsMemoryFile(const kqFile* file) { return (file->flags & KQ_FILE_MEMORY) != 0; }

// The result may point into buffer, so each caller keeps the buffer in its own frame until the
// runtime call that uses the name has returned. When the conversion leaves result alone, the name
// is used as given.
static const char* ConvertName(const char* name, char* buffer) {
  const char* result = name;
  PDConvertFileName(name, buffer, &result);
  return result;
}

// Length of an open stream; the stream is left at its start.
static uint32_t StreamLength(FILE* stream) {
  // A stream that cannot seek counts as length 0 instead of failing the open.
  if (fseek(stream, 0, SEEK_END) != 0) return 0;
  const long length = ftell(stream);
  fseek(stream, 0, SEEK_SET);
  return length < 0 ? 0 : (uint32_t)length;
}

// ---- Default functions ------------------------------------------------------------

static kqFile* Default_fopen(const char* name, const char* mode) {
  // The record is looked for before the stream is opened, so a full table leaves no stream behind.
  // It is marked in use only after the open succeeded, so the failure return has nothing to give
  // back.
  kqFile* file = AllocFileHandle();
  if (file == NULL) return NULL;
  char buffer[KQ_MAX_PATH];
  FILE* stream = fopen(ConvertName(name, buffer), mode);
  if (stream == NULL) return NULL;
  file->stream = stream;
  file->size = StreamLength(stream);
  file->in_use = 1;
  file->position = 0;
  file->flags = 0;
  return file;
}

// The new stream is opened before the old one is closed: a runtime freopen
// that fails closes the old stream too, which would leave the handle with a
// closed stream (on Windows a slot the runtime hands to the next open). The
// old stream's pending writes go out first (a seek to where it stands; an
// fflush would drop a read stream's buffer on Windows), so that they land
// before a reopen for writing truncates the same file.
static kqFile* Default_freopen(const char* name, const char* mode, kqFile* file) {
  if (IsMemoryFile(file) || name == NULL) return NULL;
  char buffer[KQ_MAX_PATH];
  fseek(StreamOf(file), 0, SEEK_CUR);
  FILE* stream = fopen(ConvertName(name, buffer), mode);
  if (stream == NULL) return NULL;
  fclose(StreamOf(file));
  file->stream = stream;
  file->position = 0;
  return file;
}

static int Default_fclose(kqFile* file) {
  // The record is given up before the stream is closed, so it becomes free even when fclose
  // reports an error.
  file->in_use = 0;
  if (IsMemoryFile(file)) {
    // The memory file owns its data block, which has to come from the memory manager, since it is
    // given back with MemFree here.
    MemFree(file->stream);
    file->stream = NULL;
    file->flags = 0;
    return 0;
  }
  return fclose(StreamOf(file));
}

static int Default_fflush(kqFile* file) {
  if (IsMemoryFile(file)) return EOF;
  return fflush(StreamOf(file));
}

static int Default_remove(const char* name) {
  char buffer[KQ_MAX_PATH];
  return remove(ConvertName(name, buffer));
}

static int Default_rename(const char* old_name, const char* new_name) {
  // Both converted names must exist at the same time for the rename, so each needs a buffer of its
  // own.
  char old_buffer[KQ_MAX_PATH];
  char new_buffer[KQ_MAX_PATH];
  return rename(ConvertName(old_name, old_buffer), ConvertName(new_name, new_buffer));
}

static kqFile* Default_tmpfile(void) {
  kqFile* file = AllocFileHandle();
  if (file == NULL) return NULL;
  FILE* stream = tmpfile();
  if (stream == NULL) return NULL;
  // AllocFileHandle has zero-filled the record, so size and flags are already 0 and are not set
  // here.
  file->stream = stream;
  file->in_use = 1;
  file->position = 0;
  return file;
}

static char* Default_tmpnam(char* buffer) { return PDTempFileName(buffer); }

static int Default_setvbuf(kqFile* file, char* buffer, int mode, size_t size) {
  if (IsMemoryFile(file)) return -1;
  return setvbuf(StreamOf(file), buffer, mode, size);
}

static void Default_setbuf(kqFile* file, char* buffer) {
  if (IsMemoryFile(file)) return;
  setbuf(StreamOf(file), buffer);
}

static int Default_fgetc(kqFile* file) {
  if (IsMemoryFile(file)) return EOF;
  return fgetc(StreamOf(file));
}

static char* Default_fgets(char* buffer, int count, kqFile* file) {
  if (IsMemoryFile(file) || buffer == NULL || count <= 0) return NULL;
  return fgets(buffer, count, StreamOf(file));
}

static int Default_fputc(int character, kqFile* file) {
  if (IsMemoryFile(file)) return EOF;
  return fputc(character, StreamOf(file));
}

static int Default_fputs(const char* text, kqFile* file) {
  if (IsMemoryFile(file)) return EOF;
  return fputs(text, StreamOf(file));
}

static int Default_getchar(void) { return getchar(); }

// The runtime's gets has no bound; this reads at most count - 1 characters of
// one line from the standard input and drops its newline.
static char* Default_gets(char* buffer, int count) {
  if (buffer == NULL || count <= 0) return NULL;
  if (fgets(buffer, count, stdin) == NULL) return NULL;
  const size_t length = strlen(buffer);
  // A line too long for the buffer has no newline yet, so nothing is cut and the rest waits for
  // the next call. With count 4, the input "abcdef" gives "abc" first and "def" next.
  if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
  return buffer;
}

static int Default_putchar(int character) { return putchar(character); }

static int Default_puts(const char* text) { return puts(text); }

static int Default_ungetc(int character, kqFile* file) {
  if (IsMemoryFile(file)) return EOF;
  return ungetc(character, StreamOf(file));
}

// The kept position moves by the amount asked for, whatever is read.
static size_t Default_fread(void* buffer, size_t size, size_t count, kqFile* file) {
  file->position += (uint32_t)(size * count);
  if (IsMemoryFile(file)) return 0;
  return fread(buffer, size, count, StreamOf(file));
}

// The kept position does not move on a write.
static size_t Default_fwrite(const void* buffer, size_t size, size_t count, kqFile* file) {
  if (IsMemoryFile(file)) return 0;
  return fwrite(buffer, size, count, StreamOf(file));
}

static int Default_fseek(kqFile* file, long offset, int origin) {
  // The kept position is worked out first, for memory files as well, although those then get -1.
  // Negative offsets work through unsigned wrap-around: position 10 with offset -4 from SEEK_CUR
  // gives 6, and size 100 with offset -10 from SEEK_END gives 90. An unknown origin leaves the
  // position as it was.
  switch (origin) {
    case SEEK_SET: file->position = (uint32_t)offset; break;
    case SEEK_CUR: file->position += (uint32_t)offset; break;
    case SEEK_END: file->position = file->size + (uint32_t)offset; break;
    default: break;
  }
  if (IsMemoryFile(file)) return -1;
  return fseek(StreamOf(file), offset, origin);
}

// Answers the layer's own position, not the runtime's. The default character and line functions do
// not change it, so after fgetc or fgets it still tells where the last fread, fseek or rewind left
// it.
static long Default_ftell(kqFile* file) { return (long)file->position; }

static void Default_rewind(kqFile* file) {
  file->position = 0;
  if (IsMemoryFile(file)) return;
  // A seek is used because the runtime's rewind would also clear the stream's error flag, which
  // stays set this way until clearerr.
  fseek(StreamOf(file), 0, SEEK_SET);
}

static int Default_fgetpos(kqFile* file, fpos_t* position) {
  if (IsMemoryFile(file)) return -1;
  return fgetpos(StreamOf(file), position);
}

static int Default_fsetpos(kqFile* file, const fpos_t* position) {
  (void)file;
  (void)position;
  KQ_FAIL("file error", "Default_fsetpos obsolete.");
  return 0;
}

static void Default_clearerr(kqFile* file) {
  if (IsMemoryFile(file)) return;
  clearerr(StreamOf(file));
}

static int Default_feof(kqFile* file) {
  // A memory file has no runtime stream to ask, so its end is judged from the kept position: with
  // size 100, position 99 answers 0 and position 100 answers 1.
  if (IsMemoryFile(file)) return file->position >= file->size;
  return feof(StreamOf(file)) != 0;
}

static int Default_ferror(kqFile* file) {
  if (IsMemoryFile(file)) return 0;
  return ferror(StreamOf(file)) != 0;
}

static int Default_vfprintf(kqFile* file, const char* format, va_list args) {
  if (IsMemoryFile(file)) return -1;
  return vfprintf(StreamOf(file), format, args);
}

static int Default_fscanf(kqFile* file, const char* format, ...) {
  (void)file;
  (void)format;
  KQ_FAIL("file error", "Default_fscanf obsolete.");
  return 0;
}

// The entries are matched to the slots by position alone, so their order must follow the members
// of kqFileFunctions. Two swapped entries of the same type would compile without a word.
// Default_fgetc and Default_fputc appear twice because they also fill the getc and putc slots.
static const kqFileFunctions s_default_functions = {
    Default_fopen,   Default_freopen, Default_fclose,    Default_fflush,   Default_remove,
    Default_rename,  Default_tmpfile, Default_tmpnam,    Default_setvbuf,  Default_setbuf,
    Default_fgetc,   Default_fgets,   Default_fputc,     Default_fputs,    Default_fgetc,
    Default_getchar, Default_gets,    Default_fputc,     Default_putchar,  Default_puts,
    Default_ungetc,  Default_fread,   Default_fwrite,    Default_fseek,    Default_ftell,
    Default_rewind,  Default_fgetpos, Default_fsetpos,   Default_clearerr, Default_feof,
    Default_ferror,  PDMakeDirectory, PDChangeDirectory, Default_vfprintf, Default_fscanf,
};

kqFileFunctions kqgFile_functions = s_default_functions;

// ---- Table -------------------------------------------------------------------

void kq_InitFileFunctions(void) {
  kqgFile_functions = s_default_functions;
  memset(s_handles, 0, sizeof(s_handles));
}

const kqFileFunctions* kq_GetDefaultFileFunctions(void) { return &s_default_functions; }

void kq_SetFileFunctions(const kqFileFunctions* table) {
#define KQ_TAKE_SLOT(slot) \
  if (table->slot != NULL) kqgFile_functions.slot = table->slot
  // Every slot needs its own line here; a slot added to the structure but not to this list would
  // silently keep its current function. The table pointer itself is read without a test and must
  // not be NULL.
  KQ_TAKE_SLOT(fn_fopen);
  KQ_TAKE_SLOT(fn_freopen);
  KQ_TAKE_SLOT(fn_fclose);
  KQ_TAKE_SLOT(fn_fflush);
  KQ_TAKE_SLOT(fn_remove);
  KQ_TAKE_SLOT(fn_rename);
  KQ_TAKE_SLOT(fn_tmpfile);
  KQ_TAKE_SLOT(fn_tmpnam);
  KQ_TAKE_SLOT(fn_setvbuf);
  KQ_TAKE_SLOT(fn_setbuf);
  KQ_TAKE_SLOT(fn_fgetc);
  KQ_TAKE_SLOT(fn_fgets);
  KQ_TAKE_SLOT(fn_fputc);
  KQ_TAKE_SLOT(fn_fputs);
  KQ_TAKE_SLOT(fn_getc);
  KQ_TAKE_SLOT(fn_getchar);
  KQ_TAKE_SLOT(fn_gets);
  KQ_TAKE_SLOT(fn_putc);
  KQ_TAKE_SLOT(fn_putchar);
  KQ_TAKE_SLOT(fn_puts);
  KQ_TAKE_SLOT(fn_ungetc);
  KQ_TAKE_SLOT(fn_fread);
  KQ_TAKE_SLOT(fn_fwrite);
  KQ_TAKE_SLOT(fn_fseek);
  KQ_TAKE_SLOT(fn_ftell);
  KQ_TAKE_SLOT(fn_rewind);
  KQ_TAKE_SLOT(fn_fgetpos);
  KQ_TAKE_SLOT(fn_fsetpos);
  KQ_TAKE_SLOT(fn_clearerr);
  KQ_TAKE_SLOT(fn_feof);
  KQ_TAKE_SLOT(fn_ferror);
  KQ_TAKE_SLOT(fn_mkdir);
  KQ_TAKE_SLOT(fn_chdir);
  KQ_TAKE_SLOT(fn_vfprintf);
  KQ_TAKE_SLOT(fn_fscanf);
#undef KQ_TAKE_SLOT
}

// ---- Engine entry points --------------------------------------------------------

kqFile* kq_fopen(const char* name, const char* mode) {
  if (name == NULL || mode == NULL) {
    kqgLast_error = KQ_ERROR_FILE_NOT_FOUND;
    return NULL;
  }
  const size_t length = strlen(mode);
  // The length is checked before the copy, so a mode of 31 characters and its terminator just fill
  // the 32-byte buffer.
  if (length > KQ_FILE_MODE_MAX) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  char binary_mode[KQ_FILE_MODE_MAX + 1];
  memcpy(binary_mode, mode, length + 1);
  // The change is made in a copy, since the caller's mode may be a constant. "rt" becomes "rb" and
  // "wt+" becomes "wb+"; a mode with neither letter passes unchanged.
  char* t = strchr(binary_mode, 't');
  if (t != NULL) *t = 'b';
  char* big_t = strchr(binary_mode, 'T');
  if (big_t != NULL) *big_t = 'B';
  kq_CallProgressCallback();
  return kqgFile_functions.fn_fopen(name, binary_mode);
}

int kq_fclose(kqFile* file) { return kqgFile_functions.fn_fclose(file); }

int kq_fflush(kqFile* file) { return kqgFile_functions.fn_fflush(file); }

int kq_rename(const char* old_name, const char* new_name) {
  return kqgFile_functions.fn_rename(old_name, new_name);
}

int kq_fprintf(kqFile* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // This goes through the va_list slot, so a replacement table has to supply just that one form of
  // formatted output.
  const int result = kqgFile_functions.fn_vfprintf(file, format, args);
  va_end(args);
  return result;
}

int kq_chdir(const char* folder) { return kqgFile_functions.fn_chdir(folder); }

int kq_fseek(kqFile* file, long offset, int origin) {
  return kqgFile_functions.fn_fseek(file, offset, origin);
}

uint32_t kq_fread(kqFile* file, void* buffer, uint32_t bytes) {
  kq_CallProgressCallback();
  // The whole request is read as a single item, so the slot answers 1 or 0 and the product is all
  // or nothing. When 100 bytes are asked for and 60 are left, the answer is 0, though the buffer
  // may already hold some of the data.
  return (uint32_t)kqgFile_functions.fn_fread(buffer, bytes, 1, file) * bytes;
}

uint32_t kq_FileSize(kqFile* file) {
  if (file == NULL) {
    kqgLast_error = KQ_ERROR_FILE_NOT_FOUND;
    return 0;
  }
  return file->size;
}

// ---- Helpers -------------------------------------------------------------------

kqFile* AllocFileHandle(void) {
  // The record is not reserved by this call: until the caller sets in_use, a second call returns
  // the same record and clears it again.
  for (int i = 0; i < KQ_MAX_OPEN_FILES; ++i) {
    if (!s_handles[i].in_use) {
      memset(&s_handles[i], 0, sizeof(s_handles[i]));
      return &s_handles[i];
    }
  }
  return NULL;
}

void AppendBackslash(char* path) {
  const size_t length = strlen(path);
  // An empty path stays empty, because a lone separator would turn the current folder into the
  // root.
  if (length > 0 && path[length - 1] != '\\') {
    path[length] = '\\';
    path[length + 1] = '\0';
  }
}

const char* GetFileExtension(const char* name) {
  static char extension[KQ_MAX_EXT];
  PDSplitPath(name, NULL, NULL, NULL, extension);
  return extension;
}

void CutFileExtension(char* name) {
  char* dot = strrchr(name, '.');
  if (dot == NULL || dot == name) return;
  // A separator after the last dot means that the dot belongs to a folder name. "a.b.c" becomes
  // "a.b", while "dir.x\file" and ".cfg" stay whole.
  if (strchr(dot, '\\') != NULL || strchr(dot, '/') != NULL) return;
  *dot = '\0';
}

int32_t ReadStreamInt(const uint8_t** data) {
  const uint8_t* p = *data;
  *data = p + 4;
  // The value is built from single bytes, so neither the alignment of the data nor the byte order
  // of the machine matters: the bytes 78 56 34 12 (hex) give 0x12345678. The casts keep the top
  // shift out of signed overflow. The caller must make sure that four bytes are left.
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                   ((uint32_t)p[3] << 24));
}

float ReadStreamFloat(const uint8_t** data) {
  const uint32_t bits = (uint32_t)ReadStreamInt(data);
  float value;
  // The bits are copied, not converted, so the float comes out exactly as stored.
  memcpy(&value, &bits, sizeof(value));
  return value;
}

void ReadStreamM34(const uint8_t** data, kqM34* out) {
  // The values are stored row by row, and each read moves the caller's pointer, so the loop order
  // is the data's layout.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) out->row[r].v[c] = ReadStreamFloat(data);
}

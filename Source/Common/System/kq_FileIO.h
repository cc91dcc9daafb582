// The engine's file layer: every engine file access goes through one
// replaceable table of 35 stdio-like functions (kqgFile_functions), so that a
// file system of another kind (the zip pre-load, kq_ZipPreLoad.h) can be laid
// over the plain files by replacing some slots. Files are kqFile records from
// a static table of 32.
//
// The default functions map each slot onto the runtime's streams and keep a
// byte position of their own. Every open is made in binary mode: kq_fopen
// turns the first 't' of a mode into 'b' and the first 'T' into 'B'.
//
// A memory file (flags & KQ_FILE_MEMORY) holds its whole content in a heap
// block (stream); the default functions never hand that block to the runtime:
// the slots a memory file cannot serve (writes, reopen, character and line
// reads, buffering, fgetpos) answer their error value for it.
#ifndef KQ_FILEIO_H
#define KQ_FILEIO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct kqM34;

enum {
  KQ_MAX_OPEN_FILES = 32,
  KQ_FILE_FUNCTION_COUNT = 35,
  KQ_FILE_MEMORY = 0x10000000,  // kqFile.flags: a memory file of the zip pre-load
  KQ_FILE_MODE_MAX = 31         // longest mode text kq_fopen accepts
};

// One handle record.
struct kqFile {
  void* stream;       // the runtime FILE* of a plain file, or the data of a memory file
  uint32_t size;      // file length in bytes, taken at open
  uint32_t in_use;    // 1 while an open file (plain or memory) holds the record
  uint32_t position;  // byte position kept by the layer
  uint32_t flags;     // KQ_FILE_MEMORY for a memory file
};

static_assert(sizeof(kqFile) == 20, "a file handle is five words");

// The table of 35 slots, in this order. Arguments are those of the runtime's
// stream functions of the same names with kqFile* in place of the stream,
// except gets, which takes the buffer's length and reads at most one
// buffer's length (count - 1 characters) from the standard input.
struct kqFileFunctions {
  kqFile* (*fn_fopen)(const char* name, const char* mode);                           // 0
  kqFile* (*fn_freopen)(const char* name, const char* mode, kqFile* file);           // 1
  int (*fn_fclose)(kqFile* file);                                                    // 2
  int (*fn_fflush)(kqFile* file);                                                    // 3
  int (*fn_remove)(const char* name);                                                // 4
  int (*fn_rename)(const char* old_name, const char* new_name);                      // 5
  kqFile* (*fn_tmpfile)(void);                                                       // 6
  char* (*fn_tmpnam)(char* buffer);                                                  // 7
  int (*fn_setvbuf)(kqFile* file, char* buffer, int mode, size_t size);              // 8
  void (*fn_setbuf)(kqFile* file, char* buffer);                                     // 9
  int (*fn_fgetc)(kqFile* file);                                                     // 10
  char* (*fn_fgets)(char* buffer, int count, kqFile* file);                          // 11
  int (*fn_fputc)(int character, kqFile* file);                                      // 12
  int (*fn_fputs)(const char* text, kqFile* file);                                   // 13
  int (*fn_getc)(kqFile* file);                                                      // 14
  int (*fn_getchar)(void);                                                           // 15
  char* (*fn_gets)(char* buffer, int count);                                         // 16
  int (*fn_putc)(int character, kqFile* file);                                       // 17
  int (*fn_putchar)(int character);                                                  // 18
  int (*fn_puts)(const char* text);                                                  // 19
  int (*fn_ungetc)(int character, kqFile* file);                                     // 20
  size_t (*fn_fread)(void* buffer, size_t size, size_t count, kqFile* file);         // 21
  size_t (*fn_fwrite)(const void* buffer, size_t size, size_t count, kqFile* file);  // 22
  int (*fn_fseek)(kqFile* file, long offset, int origin);                            // 23
  long (*fn_ftell)(kqFile* file);                                                    // 24
  void (*fn_rewind)(kqFile* file);                                                   // 25
  int (*fn_fgetpos)(kqFile* file, fpos_t* position);                                 // 26
  int (*fn_fsetpos)(kqFile* file, const fpos_t* position);                           // 27
  void (*fn_clearerr)(kqFile* file);                                                 // 28
  int (*fn_feof)(kqFile* file);                                                      // 29
  int (*fn_ferror)(kqFile* file);                                                    // 30
  int (*fn_mkdir)(const char* name);                                                 // 31
  int (*fn_chdir)(const char* name);                                                 // 32
  int (*fn_vfprintf)(kqFile* file, const char* format, va_list args);                // 33
  int (*fn_fscanf)(kqFile* file, const char* format, ...);                           // 34
};

static_assert(sizeof(kqFileFunctions) == KQ_FILE_FUNCTION_COUNT * sizeof(void*),
              "the file-function table has 35 slots");

// The current table. Holds the defaults from program start; engine start-up
// reinstalls them with kq_InitFileFunctions.
extern kqFileFunctions kqgFile_functions;

// ---- Table -------------------------------------------------------------------

// Installs the defaults in all 35 slots and frees the 32 handles (without
// closing anything still open in them).
void kq_InitFileFunctions(void);
// Installs every non-NULL slot of table, keeping the current function of
// each NULL slot.
void kq_SetFileFunctions(const kqFileFunctions* table);
// The table of default functions (what kq_InitFileFunctions installs).
const kqFileFunctions* kq_GetDefaultFileFunctions(void);

// ---- Engine entry points (through the table) -----------------------------------

// Opens name with mode made binary (see above). NULL when the open fails; a
// NULL name or mode or a mode longer than KQ_FILE_MODE_MAX also answers NULL,
// with kqgLast_error set.
kqFile* kq_fopen(const char* name, const char* mode);
int kq_fclose(kqFile* file);
int kq_fflush(kqFile* file);
int kq_rename(const char* old_name, const char* new_name);
int kq_fprintf(kqFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kq_chdir(const char* folder);
int kq_fseek(kqFile* file, long offset, int origin);
// Reads bytes bytes: answers bytes when all were read, else 0.
uint32_t kq_fread(kqFile* file, void* buffer, uint32_t bytes);
// The file's size taken at open; a NULL file sets kqgLast_error to
// KQ_ERROR_FILE_NOT_FOUND and answers 0.
uint32_t kq_FileSize(kqFile* file);

// ---- Helpers -------------------------------------------------------------------

// The first free handle, zero-filled, or NULL when all 32 are in use. The
// caller marks it in use.
kqFile* AllocFileHandle(void);
// Appends "\" to a non-empty path that does not end with one. The buffer
// must have room for one more character.
void AppendBackslash(char* path);
// The extension of name with its dot, as the platform's path split finds it
// (empty when there is none), in a static buffer valid until the next call.
const char* GetFileExtension(const char* name);
// Cuts name at its last dot, unless that dot is the first character or a
// folder separator follows it.
void CutFileExtension(char* name);

// Readers of little-endian values at any alignment in data held in memory;
// each advances *data past what it read.
int32_t ReadStreamInt(const uint8_t** data);
float ReadStreamFloat(const uint8_t** data);
// Four rows of three floats (48 bytes).
void ReadStreamM34(const uint8_t** data, kqM34* out);

#endif

// Win32 folder services: the raw folder search on FindFirstFileA and its
// relatives, current folder, path split and temporary names.
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kq_Debug.h"
#include "kq_DirectoryLocal.h"

// Holds the one open search between calls: PDSearchOpen stores the handle, PDSearchNext reads on
// from it, and PDSearchClose puts back INVALID_HANDLE_VALUE, which stands for no search.
static HANDLE s_search = INVALID_HANDLE_VALUE;

static void TakeEntry(const WIN32_FIND_DATAA* data, kqSearchEntry* entry) {
  strncpy(entry->name, data->cFileName, sizeof(entry->name) - 1);
  // strncpy writes no terminator when the name fills the buffer.
  entry->name[sizeof(entry->name) - 1] = '\0';
  // A system-only file masks to 4; the comparison makes that 1.
  entry->hidden = (data->dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  entry->folder = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int PDSearchOpen(const char* search_path, kqSearchEntry* first) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(search_path, &data);
  if (search == INVALID_HANDLE_VALUE) return 1;
  // Stored only on success, so a failed open leaves s_search as it was.
  s_search = search;
  TakeEntry(&data, first);
  return 0;
}

int PDSearchNext(kqSearchEntry* entry) {
  WIN32_FIND_DATAA data;
  if (s_search == INVALID_HANDLE_VALUE || !FindNextFileA(s_search, &data)) return 0;
  TakeEntry(&data, entry);
  return 1;
}

int PDSearchClose(void) {
  if (!FindClose(s_search)) return 1;
  s_search = INVALID_HANDLE_VALUE;
  return 0;
}

void PDSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  // Every part of a path shorter than KQ_MAX_DIR fits its buffer.
  char kept[KQ_MAX_DIR];
  // A longer path loses its end, so the name and extension go first.
  strncpy(kept, path, sizeof(kept) - 1);
  kept[sizeof(kept) - 1] = '\0';
  _splitpath(kept, drive, dir, fname, ext);
}

// Answers 1 on success, whereas PDChangeDirectory answers 0.
int PDSetCurrentDirectory(const char* folder) { return SetCurrentDirectoryA(folder) ? 1 : 0; }

int PDChangeDirectory(const char* folder) { return _chdir(folder); }

int PDMakeDirectory(const char* folder) { return _mkdir(folder); }

// The result is the caller's own pointer, valid only as long as name is.
void PDConvertFileName(const char* name, char* buffer, const char** result) {
  (void)buffer;
  *result = name;
}

char* PDTempFileName(char* buffer) { return tmpnam(buffer); }

int PDGetCurrentDirectory(char* buffer, uint32_t size) {
  const DWORD length = GetCurrentDirectoryA(size, buffer);
  // On success the length excludes the terminator; for a short buffer it is the size needed,
  // terminator included. "C:\Games" gives 8 with size 9, but 9 with size 8, which fails here.
  if (length == 0 || length >= size) {
    if (size > 0) buffer[0] = '\0';
    return KQ_ERROR_UNKNOWN;
  }
  return 0;
}

// A loader and installer for the zip pre-load, as a host would write one:
// it reads an archive's end record and central directory into a record of
// its own making, links the record into kqgPreloaded_archives and lays the
// zip table over the file functions. The engine has none of this; the tests
// and the benchmark use it to put archives in front of the zip slots.
//
// Each record is one heap block: the record, its entry table and, for an
// archive read from its file, a copy of the central directory.
#ifndef KQ_ZIPTESTLOADER_H
#define KQ_ZIPTESTLOADER_H

#include <stdint.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_FileIO.h"
#include "kq_Memory.h"
#include "kq_ZipPreLoad.h"

namespace zip_test_loader {

inline int g_installed = 0;

inline uint32_t Read16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t Read32(const uint8_t* p) { return Read16(p) | (Read16(p + 2) << 16); }

// How many final bytes of an archive can hold the end record and its comment.
inline uint32_t TailSize(uint32_t archive_size) {
  const uint32_t most = 0xFFFF + KQ_ZIP_END_RECORD_SIZE;
  return archive_size < most ? archive_size : most;
}

// The end record's offset in tail (an archive's final tail_size bytes), or -1.
inline int FindEndRecord(const uint8_t* tail, uint32_t tail_size) {
  if (tail_size < KQ_ZIP_END_RECORD_SIZE) return -1;
  for (int at = (int)(tail_size - KQ_ZIP_END_RECORD_SIZE); at >= 0; --at) {
    if (Read32(tail + at) != KQ_ZIP_END_SIGNATURE) continue;
    if (at + KQ_ZIP_END_RECORD_SIZE + Read16(tail + at + 20) == tail_size) return at;
  }
  return -1;
}

// The directory named by the end record (at record_offset in the archive).
struct Directory {
  uint32_t offset;
  uint32_t size;
  uint32_t count;
};

// Reads the end record; the directory must lie before it.
inline int ParseEndRecord(const uint8_t* record, uint32_t record_offset, Directory* out) {
  out->count = Read16(record + 10);
  out->size = Read32(record + 12);
  out->offset = Read32(record + 16);
  if (out->offset > record_offset || out->size > record_offset - out->offset)
    return KQ_ERROR_INVALID_PARAMETER;
  return 0;
}

// A zeroed record with room for count entries and copy_bytes of directory.
inline kqPreloadedArchive* NewRecord(const char* archive_path, const char* base_path,
                                     uint32_t count, uint32_t copy_bytes) {
  const uint64_t size =
      sizeof(kqPreloadedArchive) + (uint64_t)count * sizeof(uint8_t*) + copy_bytes;
  if (size > 0x7FFFFFFF) return NULL;
  kqPreloadedArchive* record = (kqPreloadedArchive*)MemAlloc((uint32_t)size, KQ_MEM_ZERO);
  if (record == NULL) return NULL;
  strcpy(record->archive_path, archive_path);
  strcpy(record->base_path, base_path);
  record->entries = (const uint8_t**)(record + 1);
  return record;
}

// Points the record's entries at the count headers of its directory, each
// checked to lie whole inside it.
inline int IndexDirectory(kqPreloadedArchive* record, uint32_t count) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t left = record->directory_size - at;
    if (left < KQ_ZIP_CENTRAL_HEADER_SIZE) return KQ_ERROR_INVALID_PARAMETER;
    const uint8_t* header = record->directory + at;
    if (Read32(header) != KQ_ZIP_CENTRAL_SIGNATURE) return KQ_ERROR_INVALID_PARAMETER;
    const uint32_t length = KQ_ZIP_CENTRAL_HEADER_SIZE + Read16(header + 28) + Read16(header + 30) +
                            Read16(header + 32);
    if (left < length) return KQ_ERROR_INVALID_PARAMETER;
    record->entries[i] = header;
    at += length;
  }
  record->entry_count = (int)count;
  return 0;
}

// Indexes a record and puts it at the end of the list, or frees it.
inline int LinkRecord(kqPreloadedArchive* record, uint32_t count) {
  const int result = IndexDirectory(record, count);
  if (result != 0) {
    MemFree(record);
    return result;
  }
  kqPreloadedArchive** link = &kqgPreloaded_archives;
  while (*link != NULL) link = &(*link)->next;
  *link = record;
  return 0;
}

inline int ReadAt(kqFile* file, uint32_t offset, void* buffer, uint32_t count) {
  if (count == 0) return 1;
  if (kq_fseek(file, (long)offset, SEEK_SET) != 0) return 0;
  return kq_fread(file, buffer, count) == count;
}

inline int FindDirectoryInFile(kqFile* file, uint32_t archive_size, Directory* out) {
  const uint32_t tail = TailSize(archive_size);
  uint8_t* end = (uint8_t*)MemAlloc(tail > 0 ? tail : 1, 0);
  if (end == NULL) return KQ_ERROR_NO_MEMORY;
  int result = KQ_ERROR_FILE_NOT_FOUND;
  if (ReadAt(file, archive_size - tail, end, tail)) {
    const int at = FindEndRecord(end, tail);
    result = at < 0 ? KQ_ERROR_INVALID_PARAMETER
                    : ParseEndRecord(end + at, archive_size - tail + (uint32_t)at, out);
  }
  MemFree(end);
  return result;
}

inline int LoadFromFile(kqFile* file, const char* archive_path, const char* base_path) {
  const uint32_t archive_size = kq_FileSize(file);
  Directory directory = {};
  const int found = FindDirectoryInFile(file, archive_size, &directory);
  if (found != 0) return found;
  kqPreloadedArchive* record = NewRecord(archive_path, base_path, directory.count, directory.size);
  if (record == NULL) return KQ_ERROR_NO_MEMORY;
  uint8_t* copy = (uint8_t*)(record->entries + directory.count);
  if (!ReadAt(file, directory.offset, copy, directory.size)) {
    MemFree(record);
    return KQ_ERROR_FILE_NOT_FOUND;
  }
  record->archive_size = archive_size;
  record->directory = copy;
  record->directory_size = directory.size;
  return LinkRecord(record, directory.count);
}

}  // namespace zip_test_loader

// Reads the central directory of the zip file archive_path and adds the
// archive to the end of the list, for names starting with base_path. Answers
// 0; KQ_ERROR_FILE_NOT_FOUND when the file cannot be opened or read;
// KQ_ERROR_INVALID_PARAMETER for a damaged directory or a path that does not
// fit; KQ_ERROR_NO_MEMORY.
inline int ZipTest_AddArchive(const char* archive_path, const char* base_path) {
  if (strlen(archive_path) >= KQ_MAX_PATH || strlen(base_path) >= KQ_MAX_PATH)
    return KQ_ERROR_INVALID_PARAMETER;
  kqFile* file = kq_fopen(archive_path, "rb");
  if (file == NULL) return KQ_ERROR_FILE_NOT_FOUND;
  const int result = zip_test_loader::LoadFromFile(file, archive_path, base_path);
  kq_fclose(file);
  return result;
}

// As ZipTest_AddArchive for an archive held in memory (size bytes at data),
// which must stay valid until ZipTest_Shutdown.
inline int ZipTest_AddArchiveData(const void* data, uint32_t size, const char* base_path) {
  using namespace zip_test_loader;
  if (strlen(base_path) >= KQ_MAX_PATH) return KQ_ERROR_INVALID_PARAMETER;
  const uint8_t* bytes = (const uint8_t*)data;
  const uint32_t tail = TailSize(size);
  const int at = FindEndRecord(bytes + size - tail, tail);
  if (at < 0) return KQ_ERROR_INVALID_PARAMETER;
  Directory directory = {};
  if (ParseEndRecord(bytes + size - tail + at, size - tail + (uint32_t)at, &directory) != 0)
    return KQ_ERROR_INVALID_PARAMETER;
  kqPreloadedArchive* record = NewRecord("", base_path, directory.count, 0);
  if (record == NULL) return KQ_ERROR_NO_MEMORY;
  record->archive_data = bytes;
  record->archive_size = size;
  record->directory = bytes + directory.offset;
  record->directory_size = directory.size;
  return LinkRecord(record, directory.count);
}

// Saves the current file functions and lays the zip table over them; a
// second call while installed does nothing.
inline void ZipTest_Install(void) {
  if (zip_test_loader::g_installed) return;
  kqgZip_saved_functions = kqgFile_functions;
  kq_SetFileFunctions(kq_ZipPreLoad_FileFunctions());
  zip_test_loader::g_installed = 1;
}

// Puts the saved file functions back (when installed) and frees every
// archive on the list. Memory files still open stay readable and close
// normally.
inline void ZipTest_Shutdown(void) {
  if (zip_test_loader::g_installed) {
    kq_SetFileFunctions(&kqgZip_saved_functions);
    zip_test_loader::g_installed = 0;
  }
  while (kqgPreloaded_archives != NULL) {
    kqPreloadedArchive* next = kqgPreloaded_archives->next;
    MemFree(kqgPreloaded_archives);
    kqgPreloaded_archives = next;
  }
}

#endif

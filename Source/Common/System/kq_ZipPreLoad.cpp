// The zip pre-load file system: the zip table, entry look-up, unpacking
// through zlib (raw deflate) and the five zip slots; and the archive file
// system's shutdown.

#include "kq_ZipPreLoad.h"

#include <ctype.h>
#include <string.h>
#include <zlib.h>

#include "kq_Debug.h"
#include "kq_Memory.h"

kqPreloadedArchive* kqgPreloaded_archives = NULL;
kqFileFunctions kqgZip_saved_functions;
static int s_unpacking = 0;

static uint32_t Read16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }

static uint32_t Read32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static int IsMemoryFile(const kqFile* file) { return (file->flags & KQ_FILE_MEMORY) != 0; }

// ---- The zip table -------------------------------------------------------------

static kqFileFunctions MakeZipTable(void) {
  kqFileFunctions zip;
  memset(&zip, 0, sizeof(zip));
  zip.fn_fopen = Zip_fopen;
  zip.fn_fclose = Zip_fclose;
  zip.fn_fread = Zip_fread;
  zip.fn_fseek = Zip_fseek;
  zip.fn_ftell = Zip_ftell;
  return zip;
}

const kqFileFunctions* kq_ZipPreLoad_FileFunctions(void) {
  static const kqFileFunctions zip = MakeZipTable();
  return &zip;
}

// ---- Directory headers ---------------------------------------------------------

// An entry's central-directory header when the fixed part and the file name
// lie inside the record's directory, else NULL. The entries come from
// whoever loaded the archive, the name length from the archive itself.
static const uint8_t* EntryHeader(const kqPreloadedArchive* archive, int index) {
  if (index < 0 || index >= archive->entry_count || archive->entries == NULL) return NULL;
  const uint8_t* header = archive->entries[index];
  if (header == NULL || archive->directory == NULL) return NULL;
  const uintptr_t start = (uintptr_t)archive->directory;
  const uintptr_t at = (uintptr_t)header;
  if (at < start || at - start > archive->directory_size) return NULL;
  const uintptr_t room = archive->directory_size - (at - start);
  if (room < KQ_ZIP_CENTRAL_HEADER_SIZE) return NULL;
  if (room - KQ_ZIP_CENTRAL_HEADER_SIZE < Read16(header + 28)) return NULL;
  return header;
}

// ---- Look-up -----------------------------------------------------------------

static int FoldChar(int c) {
  if (c == '/') return '\\';
  return tolower((unsigned char)c);
}

// The asked rest of a name against a stored entry name of stored_length
// bytes (not terminated): equal over the rest's length, which must not
// exceed the stored name.
static int EntryNameMatches(const char* rest, const uint8_t* stored, uint32_t stored_length) {
  const size_t length = strlen(rest);
  if (length > stored_length) return 0;
  for (size_t i = 0; i < length; ++i)
    if (FoldChar((unsigned char)rest[i]) != FoldChar(stored[i])) return 0;
  return 1;
}

static int StartsWithIgnoringCase(const char* name, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++name)
    if (FoldChar((unsigned char)*name) != FoldChar((unsigned char)*prefix)) return 0;
  return 1;
}

int FindPreloadedFile(const char* name, kqPreloadedArchive** archive, int* index) {
  for (kqPreloadedArchive* a = kqgPreloaded_archives; a != NULL; a = a->next) {
    if (!StartsWithIgnoringCase(name, a->base_path)) continue;
    const char* rest = name + strlen(a->base_path);
    for (int i = 0; i < a->entry_count; ++i) {
      const uint8_t* header = EntryHeader(a, i);
      if (header != NULL &&
          EntryNameMatches(rest, header + KQ_ZIP_CENTRAL_HEADER_SIZE, Read16(header + 28))) {
        *archive = a;
        *index = i;
        return 1;
      }
    }
  }
  return 0;
}

uint32_t kq_ZipPreLoad_EntrySize(const kqPreloadedArchive* archive, int index) {
  const uint8_t* header = EntryHeader(archive, index);
  return header != NULL ? Read32(header + 24) : 0;
}

// ---- Unpacking ---------------------------------------------------------------

// zlib writes its state and window before it reads them: no zero-fill.
static voidpf ZipAlloc(voidpf opaque, uInt items, uInt size) {
  (void)opaque;
  if (size != 0 && items > UINT32_MAX / size) return Z_NULL;
  return MemAlloc(items * size, 0);
}

static void ZipFree(voidpf opaque, voidpf address) {
  (void)opaque;
  MemFree(address);
}

// Raw deflate data of `compressed` bytes into exactly `size` bytes.
static int InflateInto(const uint8_t* data, uint32_t compressed, void* destination, uint32_t size) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  stream.zalloc = ZipAlloc;
  stream.zfree = ZipFree;
  stream.opaque = Z_NULL;
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return KQ_ZIP_INFLATE_FAILED;
  stream.next_in = (Bytef*)data;
  stream.avail_in = compressed;
  stream.next_out = (Bytef*)destination;
  stream.avail_out = size;
  const int result = inflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END && produced == size ? KQ_ZIP_OK : KQ_ZIP_INFLATE_FAILED;
}

// Reads count bytes at offset of an open archive; 1 when all were read.
static int ReadAt(kqFile* file, uint32_t offset, void* buffer, uint32_t count) {
  if (count == 0) return 1;
  if (kq_fseek(file, (long)offset, SEEK_SET) != 0) return 0;
  return kq_fread(file, buffer, count) == count;
}

// Where an entry lives, from its central-directory header.
struct kqZipEntryInfo {
  uint32_t flags;
  uint32_t method;
  uint32_t compressed;
  uint32_t uncompressed;
  uint32_t local_offset;
};

// Checks a local header against the directory and the archive's size; sets
// *data_offset to the first byte of the entry's data. A KQ_ZIP_* result.
static int CheckLocalHeader(const uint8_t* local, const kqZipEntryInfo* entry,
                            uint32_t archive_size, uint32_t* data_offset) {
  if (Read32(local) != KQ_ZIP_LOCAL_SIGNATURE) return KQ_ZIP_BAD_HEADER;
  if (Read16(local + 8) != entry->method) return KQ_ZIP_BAD_HEADER;
  // With a data descriptor (flag bit 3) the local sizes may be zero.
  const uint32_t local_compressed = Read32(local + 18);
  const uint32_t local_uncompressed = Read32(local + 22);
  const int deferred =
      (entry->flags & 0x8) != 0 && local_compressed == 0 && local_uncompressed == 0;
  if (!deferred &&
      (local_compressed != entry->compressed || local_uncompressed != entry->uncompressed))
    return KQ_ZIP_BAD_HEADER;
  const uint64_t start = (uint64_t)entry->local_offset + KQ_ZIP_LOCAL_HEADER_SIZE +
                         Read16(local + 26) + Read16(local + 28);
  if (start + entry->compressed > archive_size) return KQ_ZIP_TRUNCATED;
  *data_offset = (uint32_t)start;
  return KQ_ZIP_OK;
}

static int CheckEntry(const kqZipEntryInfo* entry) {
  if (entry->flags & 0x1) return KQ_ZIP_BAD_HEADER;  // encrypted
  if (entry->method == KQ_ZIP_METHOD_STORED && entry->compressed != entry->uncompressed)
    return KQ_ZIP_BAD_HEADER;
  if (entry->method != KQ_ZIP_METHOD_STORED && entry->method != KQ_ZIP_METHOD_DEFLATE)
    return KQ_ZIP_BAD_HEADER;
  return KQ_ZIP_OK;
}

// Unpacks an entry whose data lies at data in memory.
static int UnpackFrom(const uint8_t* data, const kqZipEntryInfo* entry, void* destination) {
  if (entry->method == KQ_ZIP_METHOD_STORED) {
    if (entry->uncompressed > 0) memcpy(destination, data, entry->uncompressed);
    return KQ_ZIP_OK;
  }
  return InflateInto(data, entry->compressed, destination, entry->uncompressed);
}

static int InflateFromMemory(const kqPreloadedArchive* archive, const kqZipEntryInfo* entry,
                             void* destination) {
  if ((uint64_t)entry->local_offset + KQ_ZIP_LOCAL_HEADER_SIZE > archive->archive_size)
    return KQ_ZIP_TRUNCATED;
  uint32_t data_offset = 0;
  const int checked = CheckLocalHeader(archive->archive_data + entry->local_offset, entry,
                                       archive->archive_size, &data_offset);
  if (checked != KQ_ZIP_OK) return checked;
  return UnpackFrom(archive->archive_data + data_offset, entry, destination);
}

static int InflateFromFile(kqFile* file, const kqZipEntryInfo* entry, void* destination) {
  const uint32_t archive_size = kq_FileSize(file);
  if ((uint64_t)entry->local_offset + KQ_ZIP_LOCAL_HEADER_SIZE > archive_size)
    return KQ_ZIP_TRUNCATED;
  uint8_t local[KQ_ZIP_LOCAL_HEADER_SIZE];
  if (!ReadAt(file, entry->local_offset, local, sizeof(local))) return KQ_ZIP_TRUNCATED;
  uint32_t data_offset = 0;
  const int checked = CheckLocalHeader(local, entry, archive_size, &data_offset);
  if (checked != KQ_ZIP_OK) return checked;
  if (entry->method == KQ_ZIP_METHOD_STORED)
    return ReadAt(file, data_offset, destination, entry->uncompressed) ? KQ_ZIP_OK
                                                                       : KQ_ZIP_TRUNCATED;

  // Filled by the read at once, so not zeroed.
  uint8_t* packed = (uint8_t*)MemAlloc(entry->compressed > 0 ? entry->compressed : 1, 0);
  if (packed == NULL) return KQ_ZIP_NO_MEMORY;
  int result = KQ_ZIP_TRUNCATED;
  if (ReadAt(file, data_offset, packed, entry->compressed))
    result = InflateInto(packed, entry->compressed, destination, entry->uncompressed);
  MemFree(packed);
  return result;
}

int InflatePreloadedFile(kqPreloadedArchive* archive, int index, void* destination) {
  if (index < 0 || index >= archive->entry_count) return KQ_ZIP_BAD_INDEX;
  const uint8_t* header = EntryHeader(archive, index);
  if (header == NULL) return KQ_ZIP_TRUNCATED;
  kqZipEntryInfo entry;
  entry.flags = Read16(header + 8);
  entry.method = Read16(header + 10);
  entry.compressed = Read32(header + 20);
  entry.uncompressed = Read32(header + 24);
  entry.local_offset = Read32(header + 42);
  const int checked = CheckEntry(&entry);
  if (checked != KQ_ZIP_OK) return checked;

  if (archive->archive_data != NULL) return InflateFromMemory(archive, &entry, destination);
  kqFile* file = kq_fopen(archive->archive_path, "rb");
  if (file == NULL) return KQ_ZIP_CANNOT_OPEN;
  const int result = InflateFromFile(file, &entry, destination);
  kq_fclose(file);
  return result;
}

// ---- The zip slots ---------------------------------------------------------------

static int ModeWrites(const char* mode) {
  return strchr(mode, 'w') != NULL || strchr(mode, 'W') != NULL;
}

static uint32_t ErrorForUnpack(int result) {
  switch (result) {
    case KQ_ZIP_CANNOT_OPEN: return KQ_ERROR_FILE_NOT_FOUND;
    case KQ_ZIP_NO_MEMORY: return KQ_ERROR_NO_MEMORY;
    default: return KQ_ERROR_INVALID_PARAMETER;
  }
}

kqFile* Zip_fopen(const char* name, const char* mode) {
  kqPreloadedArchive* archive = NULL;
  int index = 0;
  if (s_unpacking || ModeWrites(mode) || !FindPreloadedFile(name, &archive, &index))
    return kqgZip_saved_functions.fn_fopen(name, mode);

  kqFile* file = AllocFileHandle();
  if (file == NULL) return NULL;
  const uint32_t size = kq_ZipPreLoad_EntrySize(archive, index);
  void* data = MemAlloc(size > 0 ? size : 1, 0);
  if (data == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  // The handle is taken before the unpack so that the archive's own open
  // cannot take it too.
  file->stream = data;
  file->size = size;
  file->in_use = 1;
  file->position = 0;
  file->flags = KQ_FILE_MEMORY;
  s_unpacking = 1;
  const int result = InflatePreloadedFile(archive, index, data);
  s_unpacking = 0;
  if (result != KQ_ZIP_OK) {
    MemFree(data);
    memset(file, 0, sizeof(*file));
    kqgLast_error = ErrorForUnpack(result);
    return NULL;
  }
  return file;
}

int Zip_fclose(kqFile* file) {
  if (!IsMemoryFile(file)) return kqgZip_saved_functions.fn_fclose(file);
  MemFree(file->stream);
  file->stream = NULL;
  file->in_use = 0;
  file->flags = 0;
  return 0;
}

size_t Zip_fread(void* buffer, size_t size, size_t count, kqFile* file) {
  if (!IsMemoryFile(file)) return kqgZip_saved_functions.fn_fread(buffer, size, count, file);
  if (size == 0 || count == 0) return 0;
  const uint32_t left = file->position < file->size ? file->size - file->position : 0;
  const uint64_t asked = (uint64_t)size * count;
  const uint32_t copied = asked > left ? left : (uint32_t)asked;
  if (copied > 0) memcpy(buffer, (const uint8_t*)file->stream + file->position, copied);
  file->position += copied;
  return asked > left ? copied / size : count;
}

int Zip_fseek(kqFile* file, long offset, int origin) {
  if (!IsMemoryFile(file)) return kqgZip_saved_functions.fn_fseek(file, offset, origin);
  switch (origin) {
    case SEEK_SET: file->position = (uint32_t)offset; break;
    case SEEK_CUR: file->position += (uint32_t)offset; break;
    case SEEK_END: file->position = file->size + (uint32_t)offset; break;
    default: break;
  }
  return 0;
}

long Zip_ftell(kqFile* file) {
  if (!IsMemoryFile(file)) return kqgZip_saved_functions.fn_ftell(file);
  return (long)file->position;
}

// ---- Archive file system ----------------------------------------------------------

// The archive file system's state. Its loader is not part of this engine, so
// it never becomes active; its records are a chain of heap blocks, each
// owning its entry table.
struct kqArchiveRecord {
  kqArchiveRecord* next;
  void* entries;
};

static int s_archive_fs_active = 0;
static kqFileFunctions s_archive_fs_saved;
static kqFile* s_archive_fs_file = NULL;
static kqArchiveRecord* s_archive_fs_records = NULL;

void kq_ShutdownArchiveFileSystem(void) {
  if (!s_archive_fs_active) return;
  kq_SetFileFunctions(&s_archive_fs_saved);
  if (s_archive_fs_file != NULL) {
    kq_fclose(s_archive_fs_file);
    s_archive_fs_file = NULL;
  }
  while (s_archive_fs_records != NULL) {
    kqArchiveRecord* next = s_archive_fs_records->next;
    MemFree(s_archive_fs_records->entries);
    MemFree(s_archive_fs_records);
    s_archive_fs_records = next;
  }
  s_archive_fs_active = 0;
}

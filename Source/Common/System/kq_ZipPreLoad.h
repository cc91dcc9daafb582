// The zip pre-load file system: serves files out of zip archives whose
// central directories were read in advance (the archive itself may also be
// held in memory). Laid over the current file functions, it answers an open
// of a name inside a pre-loaded archive with a memory file holding the whole
// entry, unpacked at once, and passes every other file to the functions it
// replaced. It replaces five slots: fopen, fclose, fread, fseek and ftell.
//
// The engine holds the look-up, the unpacking and the zip slots, but nothing
// that reads an archive's directory or lays the zip table over the file
// functions: a host that wants archives served links its records into
// kqgPreloaded_archives, saves the current table in kqgZip_saved_functions
// and installs kq_ZipPreLoad_FileFunctions(). Until then every open goes to
// the plain files.
//
// An archive is outside input: every size and offset read from it is checked
// when it is used, against the record's directory and the archive's own size;
// entry data is sized from the central directory (so entries with a data
// descriptor work), and a damaged entry gives an error instead of a read or
// write out of bounds.
//
// Also here: the shutdown of the archive file system, a second layered file
// system of which only the shutdown exists.
#ifndef KQ_ZIPPRELOAD_H
#define KQ_ZIPPRELOAD_H

#include <stddef.h>
#include <stdint.h>

#include "kq_Directory.h"
#include "kq_FileIO.h"

// Zip record layout (all values little-endian):
//
//   local file header (30 bytes + name + extra, then the entry's data)
//     0 signature 0x04034B50   6 flags   8 method   14 crc   18 compressed size
//     22 uncompressed size     26 name length       28 extra length
//   central-directory file header (46 bytes + name + extra + comment)
//     0 signature 0x02014B50   8 flags   10 method  20 compressed size
//     24 uncompressed size     28 name length       30 extra length
//     32 comment length        42 local-header offset   46 file name
//   end of central directory (22 bytes + comment, at the archive's end)
//     0 signature 0x06054B50   10 entries   12 directory size   16 directory offset
enum {
  KQ_ZIP_LOCAL_SIGNATURE = 0x04034B50,
  KQ_ZIP_CENTRAL_SIGNATURE = 0x02014B50,
  KQ_ZIP_END_SIGNATURE = 0x06054B50,
  KQ_ZIP_LOCAL_HEADER_SIZE = 30,
  KQ_ZIP_CENTRAL_HEADER_SIZE = 46,
  KQ_ZIP_END_RECORD_SIZE = 22,
  KQ_ZIP_METHOD_STORED = 0,
  KQ_ZIP_METHOD_DEFLATE = 8
};

// Results of InflatePreloadedFile.
enum {
  KQ_ZIP_OK = 0,
  KQ_ZIP_CANNOT_OPEN = 1,    // the archive file cannot be opened
  KQ_ZIP_BAD_HEADER = 2,     // bad local header signature, unknown or encrypted method,
                             // or a local header that disagrees with the directory
  KQ_ZIP_TRUNCATED = 3,      // the entry's directory header or name lies outside the
                             // directory, or its local header or data outside the archive
  KQ_ZIP_BAD_INDEX = 4,      // index outside the entries
  KQ_ZIP_NO_MEMORY = 5,      // no block for the compressed data
  KQ_ZIP_INFLATE_FAILED = 6  // the data does not inflate to the directory's size
};

// One pre-loaded archive, made and linked in by the host that loads it (it
// also frees it; nothing in the engine does).
struct kqPreloadedArchive {
  char archive_path[KQ_MAX_PATH];  // the zip file to open for unpacking
  char base_path[KQ_MAX_PATH];     // names starting with this (ignoring case) are looked up here
  int entry_count;
  const uint8_t** entries;      // each the entry's central-directory file header, inside directory
  const uint8_t* archive_data;  // the whole archive in memory, or NULL to read the file
  uint32_t archive_size;        // bytes at archive_data (unused when reading the file)
  const uint8_t* directory;     // the central directory the entries point into
  uint32_t directory_size;  // its bytes: an entry whose header or name runs past them is refused
  kqPreloadedArchive* next;
};

// ---- State for the host that installs archives ------------------------------

// The first pre-loaded archive, or NULL; look-ups walk the list in order.
extern kqPreloadedArchive* kqgPreloaded_archives;
// The file functions the zip slots pass other files to: the host copies the
// current table here before it lays the zip table over it, and puts it back
// with kq_SetFileFunctions when it takes the zip table away.
extern kqFileFunctions kqgZip_saved_functions;
// The zip table: the five zip slots set, every other slot NULL (so that
// kq_SetFileFunctions keeps the current functions there).
const kqFileFunctions* kq_ZipPreLoad_FileFunctions(void);

// ---- Look-up and unpacking --------------------------------------------------------

// Finds name (its part after an archive's base path, '/' and '\' alike, case
// ignored, compared over its own length) among the entries, skipping any
// whose header or name lies outside the directory; 1 when found with
// *archive and *index set, else 0.
int FindPreloadedFile(const char* name, kqPreloadedArchive** archive, int* index);
// Unpacks entry index of archive into destination, which holds the entry's
// uncompressed size from the central directory. Answers a KQ_ZIP_* result.
int InflatePreloadedFile(kqPreloadedArchive* archive, int index, void* destination);
// The uncompressed size of an entry from its central-directory header; 0 for
// an index outside the entries or a header outside the directory.
uint32_t kq_ZipPreLoad_EntrySize(const kqPreloadedArchive* archive, int index);

// ---- The zip slots ---------------------------------------------------------------

// An open of a pre-loaded name (not for writing, not while an unpack runs)
// answers a memory file; NULL when no handle or memory is free or the entry
// is damaged (kqgLast_error KQ_ERROR_NO_MEMORY, KQ_ERROR_FILE_NOT_FOUND when
// its archive cannot be opened, else KQ_ERROR_INVALID_PARAMETER). Other
// names go to the saved fopen.
kqFile* Zip_fopen(const char* name, const char* mode);
// 0 for a memory file (its data freed), else the saved fclose's result.
int Zip_fclose(kqFile* file);
// Copies what is asked, or what is left before the end, of a memory file;
// answers the whole elements copied. Other files: the saved fread.
size_t Zip_fread(void* buffer, size_t size, size_t count, kqFile* file);
// Memory file: origin 0 sets, 1 adds, 2 sets size + offset; no bounds
// (reads past the end read nothing); answers 0. Other files: the saved fseek.
int Zip_fseek(kqFile* file, long offset, int origin);
long Zip_ftell(kqFile* file);

// ---- Archive file system ----------------------------------------------------------

// When the archive file system is active: puts back the file functions it
// saved, closes its open archive file and frees its archives. Nothing
// activates it in this engine.
void kq_ShutdownArchiveFileSystem(void);

#endif

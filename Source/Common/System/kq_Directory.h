// Folder services of the engine: one folder search at a time that yields the
// names of visible files or sub-folders, changing and making folders,
// splitting a path, converting a file name for the platform, and returning to
// the start and home folders recorded at engine start-up.
//
// The PD functions are the platform's: Win32 calls on Windows, POSIX calls on
// the host (where no file is hidden or system, and '\' in a path is taken as
// '/').
#ifndef KQ_DIRECTORY_H
#define KQ_DIRECTORY_H

#include <stdint.h>

enum {
  KQ_MAX_PATH = 260,           // longest path, terminator included
  KQ_SEARCH_FOLDER_MAX = 259,  // characters of the searched folder that are kept
  KQ_FOLDER_BUFFER_SIZE = 512,
  // Output sizes of PDSplitPath, terminators included.
  KQ_MAX_DRIVE = 3,
  KQ_MAX_DIR = 256,
  KQ_MAX_FNAME = 256,
  KQ_MAX_EXT = 256
};

// ---- Folder search -------------------------------------------------------------

// Opens the search of folder for pattern ("*.*", a name...). Answers 0;
// KQ_ERROR_FILE_NOT_FOUND for a NULL folder or when nothing matches;
// KQ_ERROR_SEARCH_IN_PROGRESS when a search is already open (it is left as
// it was).
int PDFindFirstFile(const char* folder, const char* pattern);
// The next name of the open search (without the folder) that is a visible
// file (want_files) or folder (want_folders), never "." or "..". Each call
// answers the name read one call earlier and reads the following one ahead,
// so a visible file that is the search's first entry is answered first
// whatever the wanted kinds. The text is valid until the next call. NULL at
// the end (kqgLast_error 0) or when no search is open (KQ_ERROR_NO_SEARCH).
const char* PDFindNextFile(int want_files, int want_folders);
// Closes the search opened on folder (compared ignoring case). Answers 0;
// KQ_ERROR_FILE_NOT_FOUND for a NULL folder; KQ_ERROR_SEARCH_IN_PROGRESS when
// the folder differs or the platform cannot close the search (it stays open);
// KQ_ERROR_NO_SEARCH when no search is open.
int PDFindClose(const char* folder);

// PDFindNextFile for files, for folders, and for both.
const char* kq_NextFileInFolder(void);
const char* kq_NextFolderInFolder(void);
const char* kq_NextEntryInFolder(void);

// ---- Folders and names -----------------------------------------------------------

// The runtime's path split. Each out may be NULL, else holds at least
// KQ_MAX_DRIVE, KQ_MAX_DIR, KQ_MAX_FNAME and KQ_MAX_EXT bytes; a path of
// KQ_MAX_PATH characters or more is split as its first KQ_MAX_DIR - 1.
void PDSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext);
// Non-zero when the current folder became folder.
int PDSetCurrentDirectory(const char* folder);
// The runtime's chdir and mkdir: 0 on success, -1 on failure.
int PDChangeDirectory(const char* folder);
int PDMakeDirectory(const char* folder);
// *result = the name to hand to the runtime for name; buffer is never used
// (kept for the callers' sake). Windows: name itself. Host: name itself when
// it holds no '\' or is KQ_MAX_PATH characters or longer, else a copy with
// '\' turned into '/' in storage of the directory layer's own, valid until
// three further conversions.
void PDConvertFileName(const char* name, char* buffer, const char** result);
// A name for a temporary file (the runtime's tmpnam on Windows): in buffer
// (at least L_tmpnam bytes) or, for a NULL buffer, in a static one; NULL
// when none can be made.
char* PDTempFileName(char* buffer);
// Copies the current folder into buffer (size bytes); 0 on success, else
// KQ_ERROR_UNKNOWN with buffer emptied.
int PDGetCurrentDirectory(char* buffer, uint32_t size);

// ---- Start and home folders --------------------------------------------------------

// Records the current folder as both the start folder and the home folder.
// Engine start-up calls it, before anything changes the current folder, so
// that the two restore functions below work.
void kq_InitDirectories(void);
// PDSetCurrentDirectory with the start or the home folder; an empty folder
// (none recorded) leaves the current folder unchanged.
int kq_RestoreStartDirectory(void);
int kq_RestoreHomeDirectory(void);
// The recorded folders (empty when none was recorded).
const char* kq_GetStartDirectory(void);
const char* kq_GetHomeDirectory(void);

#endif

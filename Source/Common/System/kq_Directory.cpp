// The folder search (one at a time, read one entry ahead) and the start and
// home folders. The platform's raw search lies below in
// kq_Directory_Win32.cpp and kq_Directory_Host.cpp.
#include "kq_Directory.h"

#include <ctype.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DirectoryLocal.h"
#include "kq_FileIO.h"

// Search state.
static int s_idle = 1;
// The folder text is kept only so that PDFindClose can check that the caller is closing its own
// search.
static char s_folder[KQ_SEARCH_FOLDER_MAX + 1];
static kqSearchEntry s_entry;
// The entry read ahead, or empty when there is none. It is separate from s_answer because the
// caller still holds a pointer to that one.
static char s_next_name[KQ_MAX_PATH];
static char s_answer[KQ_MAX_PATH];

static char s_start_folder[KQ_FOLDER_BUFFER_SIZE];
static char s_home_folder[KQ_FOLDER_BUFFER_SIZE];

static void CopyText(char* out, size_t size, const char* text) {
  const size_t length = strlen(text);
  const size_t kept = length < size ? length : size - 1;
  memcpy(out, text, kept);
  out[kept] = '\0';
}

// Compares the first `count` characters of a and b ignoring case.
static int SameFolderName(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    const int ca = tolower((unsigned char)a[i]);
    const int cb = tolower((unsigned char)b[i]);
    if (ca != cb) return 0;
    // Both characters are equal here, so a zero means both names ended together; stopping keeps
    // the loop from reading past the terminators.
    if (ca == 0) return 1;
  }
  return 1;
}

static int IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

int PDFindFirstFile(const char* folder, const char* pattern) {
  if (folder == NULL || pattern == NULL) return KQ_ERROR_FILE_NOT_FOUND;
  if (!s_idle) return KQ_ERROR_SEARCH_IN_PROGRESS;

  // Room for the kept folder and its backslash; the whole search path must
  // fit the platform's path length.
  char search_path[KQ_SEARCH_FOLDER_MAX + 2];
  CopyText(search_path, KQ_SEARCH_FOLDER_MAX + 1, folder);
  AppendBackslash(search_path);
  // At most 259 characters pass, which leaves a byte for the terminator in full.
  if (strlen(search_path) + strlen(pattern) >= KQ_MAX_PATH) return KQ_ERROR_FILE_NOT_FOUND;
  char full[KQ_MAX_PATH];
  strcpy(full, search_path);
  strcat(full, pattern);

  kqSearchEntry first;
  // The result goes into a local, so a failed open leaves the search state idle and unchanged.
  if (PDSearchOpen(full, &first) != 0) return KQ_ERROR_FILE_NOT_FOUND;

  CopyText(s_folder, sizeof(s_folder), folder);
  s_entry = first;
  s_next_name[0] = '\0';
  s_answer[0] = '\0';
  // The wanted kinds are not known until PDFindNextFile is called, so only a visible plain file is
  // held back as the first answer.
  if (!first.hidden && !first.folder) CopyText(s_next_name, sizeof(s_next_name), first.name);
  s_idle = 0;
  return 0;
}

static int Accepted(const kqSearchEntry* entry, int want_files, int want_folders) {
  if (entry->hidden) return 0;
  if (entry->folder && !want_folders) return 0;
  if (!entry->folder && !want_files) return 0;
  return !IsDotEntry(entry->name);
}

const char* PDFindNextFile(int want_files, int want_folders) {
  if (s_idle) {
    kqgLast_error = KQ_ERROR_NO_SEARCH;
    return NULL;
  }
  CopyText(s_answer, sizeof(s_answer), s_next_name);
  s_next_name[0] = '\0';

  int found = 0;
  while (!found && PDSearchNext(&s_entry)) found = Accepted(&s_entry, want_files, want_folders);
  if (found) {
    // With "a" held from the open, this call answers "a" and stores "b" ahead. If nothing was
    // held, the entry just found is the answer and nothing is stored ahead.
    if (s_answer[0] != '\0')
      CopyText(s_next_name, sizeof(s_next_name), s_entry.name);
    else
      CopyText(s_answer, sizeof(s_answer), s_entry.name);
  } else {
    // This is also set while the last held name is being answered, so callers must take NULL as
    // the end.
    kqgLast_error = KQ_ERROR_NONE;
  }
  return s_answer[0] != '\0' ? s_answer : NULL;
}

int PDFindClose(const char* folder) {
  if (folder == NULL) return KQ_ERROR_FILE_NOT_FOUND;
  if (s_idle) return KQ_ERROR_NO_SEARCH;
  // The folder is cut to the same length as at the open, so an overlong name still matches itself.
  char kept[KQ_SEARCH_FOLDER_MAX + 1];
  CopyText(kept, sizeof(kept), folder);
  if (!SameFolderName(kept, s_folder, sizeof(kept))) return KQ_ERROR_SEARCH_IN_PROGRESS;
  if (PDSearchClose() != 0) return KQ_ERROR_SEARCH_IN_PROGRESS;
  // The search counts as closed only after the platform has closed it, so a failed close can be
  // tried again.
  s_idle = 1;
  s_next_name[0] = '\0';
  return 0;
}

const char* kq_NextFileInFolder(void) { return PDFindNextFile(1, 0); }
const char* kq_NextFolderInFolder(void) { return PDFindNextFile(0, 1); }
const char* kq_NextEntryInFolder(void) { return PDFindNextFile(1, 1); }

// ---- Start and home folders --------------------------------------------------------

void kq_InitDirectories(void) {
  if (PDGetCurrentDirectory(s_start_folder, sizeof(s_start_folder)) != 0) s_start_folder[0] = '\0';
  memcpy(s_home_folder, s_start_folder, sizeof(s_home_folder));
}

static int RestoreFolder(const char* folder) {
  // Zero means the current folder was not changed, the same sense as a failed
  // PDSetCurrentDirectory.
  if (folder[0] == '\0') return 0;
  return PDSetCurrentDirectory(folder);
}

int kq_RestoreStartDirectory(void) { return RestoreFolder(s_start_folder); }
int kq_RestoreHomeDirectory(void) { return RestoreFolder(s_home_folder); }

const char* kq_GetStartDirectory(void) { return s_start_folder; }
const char* kq_GetHomeDirectory(void) { return s_home_folder; }

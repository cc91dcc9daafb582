// Host stand-ins for the platform's folder services, on POSIX calls. A path
// may use '\' or '/'. POSIX has no hidden or system attribute, so every
// entry is visible. A search lists "." and ".." first and then the matching
// names in byte order, a symbolic link as an entry that is not a folder,
// and patterns match as on Windows: '*' and '?',
// letters in either case, and a trailing ".*" also matches names without a
// dot ("*.*" matches everything).
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kq_Debug.h"
#include "kq_DirectoryLocal.h"

static kqSearchEntry* s_entries = NULL;
static int s_entry_count = 0;
static int s_entry_next = 0;

static void ToSlashes(char* path) {
  for (; *path != '\0'; ++path)
    if (*path == '\\') *path = '/';
}

static int SameLetter(char a, char b) {
  return tolower((unsigned char)a) == tolower((unsigned char)b);
}

// Greedy match with one back-up point: a '*' first takes nothing, and on a
// mismatch the latest '*' takes one more character. Going back to an earlier
// '*' is never needed (the later one can take whatever it would have), so
// the time is bounded by the product of the lengths, whatever the pattern.
static int GlobMatch(const char* pattern, const char* name) {
  const char* star = NULL;   // just after the latest '*'
  const char* taken = NULL;  // where the name stood when that '*' was reached
  while (*name != '\0') {
    if (*pattern == '*') {
      star = ++pattern;
      taken = name;
    } else if (*pattern != '\0' && (*pattern == '?' || SameLetter(*pattern, *name))) {
      ++pattern;
      ++name;
    } else if (star != NULL) {
      pattern = star;
      name = ++taken;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

static int PatternMatch(const char* pattern, const char* name) {
  if (GlobMatch(pattern, name)) return 1;
  const size_t length = strlen(pattern);
  if (length >= 2 && strcmp(pattern + length - 2, ".*") == 0 && strchr(name, '.') == NULL) {
    char shorter[KQ_MAX_PATH];
    memcpy(shorter, pattern, length - 2);
    shorter[length - 2] = '\0';
    return GlobMatch(shorter, name);
  }
  return 0;
}

static int DotRank(const char* name) {
  if (strcmp(name, ".") == 0) return 0;
  if (strcmp(name, "..") == 0) return 1;
  return 2;
}

static int CompareEntries(const void* a, const void* b) {
  const kqSearchEntry* ea = (const kqSearchEntry*)a;
  const kqSearchEntry* eb = (const kqSearchEntry*)b;
  const int ra = DotRank(ea->name);
  const int rb = DotRank(eb->name);
  if (ra != rb) return ra - rb;
  return strcmp(ea->name, eb->name);
}

static void FreeEntries(void) {
  free(s_entries);
  s_entries = NULL;
  s_entry_count = 0;
  s_entry_next = 0;
}

int PDSearchOpen(const char* search_path, kqSearchEntry* first) {
  char folder[KQ_MAX_PATH];
  strncpy(folder, search_path, sizeof(folder) - 1);
  folder[sizeof(folder) - 1] = '\0';
  ToSlashes(folder);
  char* slash = strrchr(folder, '/');
  const char* pattern = folder;
  if (slash != NULL) {
    *slash = '\0';
    pattern = slash + 1;
  }
  const char* opened = slash == NULL ? "." : (folder[0] == '\0' ? "/" : folder);

  DIR* dir = opendir(opened);
  if (dir == NULL) return 1;
  FreeEntries();
  int capacity = 0;
  for (struct dirent* item = readdir(dir); item != NULL; item = readdir(dir)) {
    if (strlen(item->d_name) >= KQ_MAX_PATH || !PatternMatch(pattern, item->d_name)) continue;
    if (s_entry_count == capacity) {
      const int larger = capacity == 0 ? 32 : capacity * 2;
      kqSearchEntry* grown = (kqSearchEntry*)realloc(s_entries, larger * sizeof(kqSearchEntry));
      if (grown == NULL) break;
      s_entries = grown;
      capacity = larger;
    }
    kqSearchEntry* entry = &s_entries[s_entry_count++];
    strcpy(entry->name, item->d_name);
    entry->hidden = 0;
    char full[2 * KQ_MAX_PATH + 2];
    snprintf(full, sizeof(full), "%s/%s", opened, item->d_name);
    // A symbolic link is listed as it is, never as the folder it may lead
    // to, so that a walk over folders does not follow it out of its tree.
    struct stat info;
    entry->folder = lstat(full, &info) == 0 && S_ISDIR(info.st_mode);
  }
  closedir(dir);
  if (s_entry_count == 0) {
    FreeEntries();
    return 1;
  }
  qsort(s_entries, s_entry_count, sizeof(kqSearchEntry), CompareEntries);
  *first = s_entries[0];
  s_entry_next = 1;
  return 0;
}

int PDSearchNext(kqSearchEntry* entry) {
  if (s_entry_next >= s_entry_count) return 0;
  *entry = s_entries[s_entry_next++];
  return 1;
}

int PDSearchClose(void) {
  FreeEntries();
  return 0;
}

// Splits as the Windows runtime does: an optional drive "X:", the folder up
// to its last separator, the name, and the extension from the name's last dot.
void PDSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  char kept[KQ_MAX_DIR];
  strncpy(kept, path, sizeof(kept) - 1);
  kept[sizeof(kept) - 1] = '\0';
  const char* p = kept;
  if (drive != NULL) drive[0] = '\0';
  if (p[0] != '\0' && p[1] == ':') {
    if (drive != NULL) {
      drive[0] = p[0];
      drive[1] = ':';
      drive[2] = '\0';
    }
    p += 2;
  }
  const char* name = p;
  for (const char* c = p; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  const char* dot = strrchr(name, '.');
  if (dot == NULL) dot = name + strlen(name);
  if (dir != NULL) {
    memcpy(dir, p, name - p);
    dir[name - p] = '\0';
  }
  if (fname != NULL) {
    memcpy(fname, name, dot - name);
    fname[dot - name] = '\0';
  }
  if (ext != NULL) strcpy(ext, dot);
}

// Converted names live in rows of this layer's own, used in turn, so that a
// caller's buffer is never written and the two names of a rename are valid
// at once.
enum { KQ_CONVERTED_NAMES = 4 };
static char s_converted[KQ_CONVERTED_NAMES][KQ_MAX_PATH];
static int s_converted_next = 0;

void PDConvertFileName(const char* name, char* buffer, const char** result) {
  (void)buffer;
  *result = name;
  if (strchr(name, '\\') == NULL || strlen(name) >= KQ_MAX_PATH) return;
  char* row = s_converted[s_converted_next];
  s_converted_next = (s_converted_next + 1) % KQ_CONVERTED_NAMES;
  strcpy(row, name);
  ToSlashes(row);
  *result = row;
}

static int ChangeFolder(const char* folder) {
  const char* converted;
  PDConvertFileName(folder, NULL, &converted);
  return chdir(converted) == 0 ? 0 : -1;
}

int PDSetCurrentDirectory(const char* folder) { return ChangeFolder(folder) == 0 ? 1 : 0; }

int PDChangeDirectory(const char* folder) { return ChangeFolder(folder); }

int PDMakeDirectory(const char* folder) {
  const char* converted;
  PDConvertFileName(folder, NULL, &converted);
  return mkdir(converted, 0777) == 0 ? 0 : -1;
}

// The runtime's tmpnam warns at link time on this platform; a name made of
// the process id and a counter serves the same purpose here.
char* PDTempFileName(char* buffer) {
  static char own[L_tmpnam];
  static unsigned counter = 0;
  char* out = buffer != NULL ? buffer : own;
  snprintf(out, L_tmpnam, "/tmp/kq%x_%x", (unsigned)getpid() & 0xFFFFFu, ++counter & 0xFFFFu);
  return out;
}

int PDGetCurrentDirectory(char* buffer, uint32_t size) {
  if (getcwd(buffer, size) == NULL) {
    if (size > 0) buffer[0] = '\0';
    return KQ_ERROR_UNKNOWN;
  }
  return 0;
}

// The 8.3 renaming tool.
#include "kq_Rename83.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_Directory.h"
#include "kq_FileIO.h"
#include "kq_Memory.h"
#include "kq_Random.h"
#include "kq_ValueRamp.h"

enum {
  KQ_RENAME83_MAX_PASSES = 1000,  // passes that make one folder's short names distinct
  KQ_RENAME83_FREE_TRIES = 200    // random names tried for a target that is taken
};

// Rule rows by kind: the character class of FilterChar83 and the longest
// short name.
struct kqRename83Rule {
  int char_class;
  int longest;
};
static const kqRename83Rule s_rules[KQ_RENAME83_KINDS] = {{0, 8}, {0, 8}, {1, 8}, {0, 8}};

static kqFile* s_summary = NULL;
// The folder the outermost call was given, "/" appended; empty between walks.
static char s_root[KQ_MAX_PATH];

// ---- Names -------------------------------------------------------------------

int FilterChar83(int character, int char_class) {
  const int c = character & 0xFF;
  switch (char_class) {
    case 0:
    case 5:
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return c;
      if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
      return '_';
    case 1:
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && strchr("@_-^!$%&()#~", c)))
        return c;
      if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
      return '_';
    case 2: return (c < 32 || c == ':') ? '_' : c;
    case 3:
    case 4:
    case 6:
    case 7: return (c < 32 || (c != 0 && strchr("*/:;?\\", c))) ? '_' : c;
    default: return character;
  }
}

// Copies text into a record field, cut to what fits.
static void SetText(char* field, const char* text) {
  const size_t length = strlen(text);
  const size_t kept = length < KQ_RENAME83_TEXT ? length : KQ_RENAME83_TEXT - 1;
  memmove(field, text, kept);
  field[kept] = '\0';
}

static void EraseAt(char* text, size_t at) { memmove(text + at, text + at + 1, strlen(text + at)); }

// Erases the first character at index `from` or later for which `match`
// holds; 1 when one was erased.
static int EraseFirst(char* text, size_t from, int (*match)(int)) {
  for (size_t i = from; text[i] != '\0'; ++i) {
    if (match((unsigned char)text[i])) {
      EraseAt(text, i);
      return 1;
    }
  }
  return 0;
}

static int IsUnderscore(int c) { return c == '_'; }
static int IsVowel(int c) { return c != 0 && strchr("aeiouAEIOU", c) != NULL; }
static int IsY(int c) { return c == 'y' || c == 'Y'; }
static int IsLower(int c) { return c >= 'a' && c <= 'z'; }

static void RemoveFirstText(char* text, const char* part) {
  char* found = strstr(text, part);
  if (found != NULL) memmove(found, found + strlen(part), strlen(found + strlen(part)) + 1);
}

static void ShortenName(char* s, int char_class, size_t longest) {
  while (strlen(s) > longest && EraseFirst(s, 0, IsUnderscore)) {
  }
  static const char* const numbers[3] = {"64", "128", "256"};
  for (int i = 0; i < 3; ++i)
    if (strlen(s) > longest) RemoveFirstText(s, numbers[i]);
  int (*const droppable[3])(int) = {IsVowel, IsY, IsLower};
  for (int i = 0; i < 3; ++i)
    while (strlen(s) > longest && EraseFirst(s, 1, droppable[i])) {
    }
  while (strlen(s) > longest) EraseAt(s, strlen(s) / 2);
  for (char* c = s; *c != '\0'; ++c) *c = (char)FilterChar83((unsigned char)*c, char_class);
}

int MakeName83(int kind, int count, kqRename83Record** records) {
  if (kind < 0 || kind >= KQ_RENAME83_KINDS) return 0;
  const kqRename83Rule* rule = &s_rules[kind];
  for (int r = 0; r < count; ++r) {
    char* s = records[r]->short_name;
    const char* name = records[r]->name;
    size_t i = 0;
    for (; name[i] != '\0' && i < KQ_RENAME83_TEXT - 1; ++i) {
      const int c = (unsigned char)name[i];
      s[i] = (char)(IsLower(c) ? c : FilterChar83(c, rule->char_class));
    }
    s[i] = '\0';
    ShortenName(s, rule->char_class, (size_t)rule->longest);
  }
  return 0;
}

int CompareEntryNames(const void* a, const void* b) {
  const kqRename83Record* ra = *(const kqRename83Record* const*)a;
  const kqRename83Record* rb = *(const kqRename83Record* const*)b;
  const unsigned char* sa = (const unsigned char*)ra->short_name;
  const unsigned char* sb = (const unsigned char*)rb->short_name;
  while (*sa != '\0' && *sa == *sb) ++sa, ++sb;
  return (int)*sa - (int)*sb;
}

// Replaces one character before the extension's dot by a random capital
// letter; 0 when the name has no such character.
static int RandomizeShortName(kqRename83Record* record) {
  const int length = (int)strlen(record->short_name);
  const int last = record->has_extension ? length - (int)strlen(record->extension) - 2 : length - 1;
  if (last < 0) return 0;
  const int letter = 'A' + kq_RandomRange(0, 25);
  record->short_name[kq_RandomRange(0, last)] = (char)letter;
  return 1;
}

int MakeRandomName83(int kind, kqRename83Record** records, int count) {
  if (kind < 0 || kind >= KQ_RENAME83_KINDS) return 0;
  const int char_class = s_rules[kind].char_class;
  for (int r = 0; r < count; ++r) {
    kqRename83Record* record = records[r];
    if (!record->has_extension) continue;
    char full[2 * KQ_RENAME83_TEXT];
    snprintf(full, sizeof(full), "%s.%s", record->name, record->extension);
    SetText(record->name, full);
    char extension[KQ_RENAME83_TEXT];
    SetText(extension, record->extension);
    for (char* c = extension; *c != '\0'; ++c)
      *c = (char)FilterChar83((unsigned char)*c, char_class);
    snprintf(full, sizeof(full), "%s.%s", record->short_name, extension);
    SetText(record->short_name, full);
  }
  if (count > 1) kq_QuickSort(records, (uint32_t)count, sizeof(records[0]), CompareEntryNames);

  // Bounded: a folder may hold more colliding names than there are letters
  // to tell them apart; those left over are kept from being renamed later.
  int changed = 1;
  for (int pass = 0; changed && pass < KQ_RENAME83_MAX_PASSES; ++pass) {
    changed = 0;
    for (int r = 1; r < count; ++r)
      if (strcmp(records[r - 1]->short_name, records[r]->short_name) == 0)
        changed |= RandomizeShortName(records[r]);
  }
  return 0;
}

void AppendSlash(char* path) {
  const size_t length = strlen(path);
  if (length == 0 || path[length - 1] != '/') {
    path[length] = '/';
    path[length + 1] = '\0';
  }
}

// ---- Staying inside the folder given ---------------------------------------------------

// 1 for a name that stands for one entry of the folder it is listed in. The
// host lists names holding '\\', which its file functions read as '/', so
// such a name (and "." or "..") could lead out of the folder.
static int IsPlainEntryName(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  return strpbrk(name, "/\\") == NULL;
}

// 1 when path is the walk's folder followed by plain names, each ended by
// "/": every rename and folder change of the walk stays below that folder.
static int InsideRoot(const char* path) {
  const size_t root_length = strlen(s_root);
  if (root_length == 0 || strncmp(path, s_root, root_length) != 0) return 0;
  char name[KQ_MAX_PATH];
  for (const char* rest = path + root_length; *rest != '\0';) {
    const char* slash = strchr(rest, '/');
    if (slash == NULL) return 0;
    memcpy(name, rest, slash - rest);
    name[slash - rest] = '\0';
    if (!IsPlainEntryName(name)) return 0;
    rest = slash + 1;
  }
  return 1;
}

// ---- Renaming one folder ------------------------------------------------------------

static int SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
  return 1;
}

// 1 when an entry of that name is in the current folder (or cannot be ruled
// out).
static int EntryExists(const char* name) {
  const int result = PDFindFirstFile(".", name);
  if (result == KQ_ERROR_FILE_NOT_FOUND) return 0;
  if (result == 0) PDFindClose(".");
  return 1;
}

// 1 when the record's short name is taken: by another record's new name or
// by an entry on disk.
static int TargetTaken(kqRename83Record** records, int count, int r) {
  for (int other = 0; other < count; ++other)
    if (other != r && SameIgnoringCase(records[other]->short_name, records[r]->short_name))
      return 1;
  return EntryExists(records[r]->short_name);
}

// Makes sure the record's short name is free to rename to, drawing other
// random letters when it is taken; 0 (and the short name set back to the
// old name) when no free name was found.
static int ChooseFreeName(kqRename83Record** records, int count, int r) {
  kqRename83Record* record = records[r];
  for (int tries = 0; TargetTaken(records, count, r); ++tries) {
    if (tries == KQ_RENAME83_FREE_TRIES || !RandomizeShortName(record)) {
      SetText(record->short_name, record->name);
      return 0;
    }
  }
  return 1;
}

// A record for a folder entry; NULL when its name does not fit or no
// memory is left.
static kqRename83Record* NewRecord(const char* entry, const char* path) {
  if (strlen(entry) >= KQ_RENAME83_TEXT || strlen(path) >= KQ_RENAME83_TEXT) return NULL;
  kqRename83Record* record = (kqRename83Record*)MemAlloc(sizeof(kqRename83Record), KQ_MEM_ZERO);
  if (record == NULL) return NULL;
  strcpy(record->name, entry);
  strcpy(record->folder, path);
  // A leading dot starts the name, not an extension (".cfg" has none).
  const char* extension = GetFileExtension(entry);
  record->has_extension = extension[0] == '.' && strlen(extension) < strlen(entry);
  if (record->has_extension) {
    strcpy(record->extension, extension + 1);
    CutFileExtension(record->name);
  }
  return record;
}

// Lists a folder's entries into records (at most KQ_MUNGE_MAX_ENTRIES); the
// count.
static int ListEntries(const char* path, kqRename83Record** records) {
  if (PDFindFirstFile(path, "*.*") != 0) return 0;
  int count = 0;
  for (const char* entry = kq_NextEntryInFolder(); entry != NULL && count < KQ_MUNGE_MAX_ENTRIES;
       entry = kq_NextEntryInFolder()) {
    if (!IsPlainEntryName(entry)) continue;
    kqRename83Record* record = NewRecord(entry, path);
    if (record != NULL) records[count++] = record;
  }
  PDFindClose(path);
  return count;
}

static void RenameEntries(kqRename83Record** records, int count, kqFile* change_list) {
  for (int r = 0; r < count; ++r) {
    kqRename83Record* record = records[r];
    if (SameIgnoringCase(record->name, record->short_name)) continue;
    if (!ChooseFreeName(records, count, r)) continue;
    if (!IsPlainEntryName(record->name) || !IsPlainEntryName(record->short_name)) continue;
    if (kq_rename(record->name, record->short_name) != 0) {
      SetText(record->short_name, record->name);
      continue;
    }
    if (s_summary != NULL)
      kq_fprintf(s_summary, "%32s changed to %s\n", record->name, record->short_name);
    if (change_list != NULL) kq_fprintf(change_list, "%s,%s\n", record->name, record->short_name);
  }
}

static void RenameFolder(const char* path, int kind, uint32_t flags) {
  kqRename83Record** records =
      (kqRename83Record**)MemAlloc(KQ_MUNGE_MAX_ENTRIES * sizeof(kqRename83Record*), 0);
  if (records == NULL) return;
  const int count = ListEntries(path, records);
  MakeName83(kind, count, records);
  MakeRandomName83(kind, records, count);

  if (s_summary != NULL) kq_fprintf(s_summary, "DIRECTORY: %s\n", path);
  // Renames are made by bare name in the folder; when it cannot be made
  // current nothing is renamed.
  char previous[KQ_FOLDER_BUFFER_SIZE];
  const int have_previous = PDGetCurrentDirectory(previous, sizeof(previous)) == 0;
  if (kq_chdir(path) == 0) {
    kqFile* change_list =
        (flags & KQ_MUNGE_CHANGE_LIST) ? kq_fopen(KQ_MUNGE_CHANGE_FILE, "at") : NULL;
    kq_ValueRamp_Step();
    RenameEntries(records, count, change_list);
    if (s_summary != NULL) kq_fprintf(s_summary, "\n");
    if (change_list != NULL) kq_fclose(change_list);
    if (!kq_RestoreHomeDirectory() && have_previous) PDSetCurrentDirectory(previous);
  }
  for (int r = 0; r < count; ++r) MemFree(records[r]);
  MemFree(records);
}

// ---- The walk ------------------------------------------------------------------

// The sub-folders of path, each as path + name + "/", in a block of
// KQ_MAX_PATH-byte rows; the count in *count.
static char* ListSubFolders(const char* path, int* count) {
  *count = 0;
  if (PDFindFirstFile(path, "*.*") != 0) return NULL;
  char* rows = (char*)MemAlloc(KQ_MUNGE_MAX_ENTRIES * KQ_MAX_PATH, 0);
  if (rows != NULL) {
    for (const char* name = kq_NextFolderInFolder(); name != NULL && *count < KQ_MUNGE_MAX_ENTRIES;
         name = kq_NextFolderInFolder()) {
      if (!IsPlainEntryName(name)) continue;
      const size_t path_length = strlen(path);
      const size_t name_length = strlen(name);
      if (path_length + name_length + 1 >= KQ_MAX_PATH) continue;
      char* row = rows + *count * KQ_MAX_PATH;
      memcpy(row, path, path_length);
      memcpy(row + path_length, name, name_length);
      strcpy(row + path_length + name_length, "/");
      ++*count;
    }
  }
  PDFindClose(path);
  return rows;
}

void kq_MungeFolder(const char* folder, int kind, uint32_t flags, uint32_t word1, uint32_t word2) {
  // An empty name would make the walk start at the file system's root.
  if (kind < 0 || kind >= KQ_RENAME83_KINDS || folder == NULL || folder[0] == '\0') return;
  const int owns_summary = s_summary == NULL && (flags & KQ_MUNGE_SUMMARY) != 0;
  if (owns_summary) {
    kq_RestoreHomeDirectory();
    s_summary = kq_fopen(KQ_MUNGE_SUMMARY_FILE, "wt");
  }

  // The outermost call's folder is the root: no folder outside it is
  // entered, listed or renamed in.
  char path[KQ_MAX_PATH];
  const int owns_root = s_root[0] == '\0';
  if (strlen(folder) + 1 < sizeof(path)) {
    strcpy(path, folder);
    AppendSlash(path);
    if (owns_root) strcpy(s_root, path);
  }
  if (strlen(folder) + 1 < sizeof(path) && InsideRoot(path)) {
    RenameFolder(path, kind, flags);

    int count = 0;
    char* sub_folders = ListSubFolders(path, &count);
    for (int i = 0; i < count; ++i)
      kq_MungeFolder(sub_folders + i * KQ_MAX_PATH, kind, flags, word1, word2);
    MemFree(sub_folders);
  }
  if (owns_root) s_root[0] = '\0';

  if (owns_summary && s_summary != NULL) {
    kq_fclose(s_summary);
    s_summary = NULL;
  }
}

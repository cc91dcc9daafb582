// The 8.3 renaming tool: walks a data folder tree and renames every file and
// folder to a short name of at most 8 characters before the extension, built
// from the long name by a fixed chain of shortening rules, with random
// letters to keep the names of one folder distinct. It never renames onto a
// name that is already taken: such a target gets other random letters, and
// an entry for which no free name is found keeps its name.
//
// Reports: "SUMMRY83.TXT" in the home folder (flag KQ_MUNGE_SUMMARY) and
// "CHANGE83.TXT", appended to in each renamed folder (KQ_MUNGE_CHANGE_LIST).
#ifndef KQ_RENAME83_H
#define KQ_RENAME83_H

#include <stdint.h>

enum {
  KQ_MUNGE_SUMMARY = 0x20000,
  KQ_MUNGE_CHANGE_LIST = 0x40000,
  KQ_MUNGE_MAX_ENTRIES = 1000,  // entries renamed, and sub-folders walked, per folder
  KQ_RENAME83_TEXT = 256,
  KQ_RENAME83_KINDS = 4
};

#define KQ_MUNGE_SUMMARY_FILE "SUMMRY83.TXT"
#define KQ_MUNGE_CHANGE_FILE "CHANGE83.TXT"

// One folder entry being renamed.
struct kqRename83Record {
  char name[KQ_RENAME83_TEXT];  // without its extension; the full old name once it is added back
  char short_name[KQ_RENAME83_TEXT];  // the new name being built
  char extension[KQ_RENAME83_TEXT];   // after the last dot, without it (empty when none)
  int has_extension;                  // 1 when the entry had an extension
  char folder[KQ_RENAME83_TEXT];      // the folder the entry lies in
};

// Renames the entries of folder and of every sub-folder below it with the
// rules of kind (0..3; any other kind does nothing). Paths are taken from the
// home folder, to which the tool returns after each folder. The two words
// are handed on to the sub-folders. Nothing outside folder is renamed or
// entered: a listed name holding '\\' or '/' (the host lists such names) is
// left as it is and not walked into, a symbolic link is renamed as the entry
// it is but never followed, and an empty folder name does nothing.
void kq_MungeFolder(const char* folder, int kind, uint32_t flags, uint32_t word1, uint32_t word2);

// The character to use for character in class (0..7; other classes keep
// the character).
int FilterChar83(int character, int char_class);
// Builds every record's short name from its name. Answers 0.
int MakeName83(int kind, int count, kqRename83Record** records);
// Adds the extensions back, sorts the records by short name and makes the
// short names distinct. Answers 0.
int MakeRandomName83(int kind, kqRename83Record** records, int count);
// qsort order of two kqRename83Record* by short name (byte values).
int CompareEntryNames(const void* a, const void* b);
// Appends "/" unless the path already ends with one. The buffer must have
// room for one more character.
void AppendSlash(char* path);

#endif

// Salads: the engine's trees of settings. A salad holds named items (kept
// sorted by name in a balanced tree) and unnamed items (kept in order); an
// item is a number, a string, a nested salad or a binding to a program
// variable. Salad text: items separated by commas or line breaks, nested
// salads in braces, names given with '=', "//" comments to the end of a line.
//
//   a = 1, b = "two words", c = { 1, 2, 3 }
//   d = { e = 1 }
//
// Salads live in banks, each with its own pools (or memory stack) and string
// storage and one named root salad. Opening, loading, saving and closing a
// bank belong to its owner, which fills the bank record below.
#ifndef KQ_SALAD_H
#define KQ_SALAD_H

#include <stdint.h>

// Item types.
enum {
  KQ_SALAD_NUMBER = 1,      // value: float bits
  KQ_SALAD_STRING = 2,      // value: char* in the bank's string storage
  KQ_SALAD_SALAD = 3,       // value: kqSalad*
  KQ_SALAD_BIND_INT = 4,    // value: int32_t* of a program variable
  KQ_SALAD_BIND_INT2 = 5,   // value: int32_t* (same handling as 4)
  KQ_SALAD_BIND_FLOAT = 6,  // value: float*
  KQ_SALAD_BIND_STRING = 7  // value: char** (assigned, printed as 0)
};

enum {
  KQ_SALAD_NAMED = 1,  // kqSaladItem.flags: a named item

  KQ_SALAD_BANKS = 16,
  KQ_SALAD_STRING_BLOCKS = 16,  // string blocks per bank
  KQ_SALAD_BLOCK_SIZE = 4096,
  KQ_SALAD_TOKEN_SIZE = 512,    // longest token or path: 511 characters
  KQ_SALAD_MAX_DEPTH = 64,      // deepest salad of a tree read from text (the root: 0)
  KQ_SALAD_MAX_UNNAMED = 32767  // unnamed items per salad
};

struct kqSaladItem;

struct kqSalad {
  int16_t count;  // unnamed items
  uint8_t bank;   // 0 to 15
  uint8_t flags;
  kqSaladItem* named;     // root of the tree of named items
  kqSaladItem* unnamed;   // first unnamed item
  kqSaladItem* iterator;  // next unnamed item handed out by lookup and insertion
};

// Unnamed items end after next: only named items have left and right.
struct kqSaladItem {
  uint16_t type;   // KQ_SALAD_*
  int8_t balance;  // named items: height of left minus right subtree
  uint8_t flags;   // KQ_SALAD_NAMED
  uint32_t value;  // by type
  union {
    char* name;         // named items, in the bank's string storage
    kqSaladItem* next;  // unnamed items
  };
  kqSaladItem* left;
  kqSaladItem* right;
};

static_assert(sizeof(void*) == 4, "salad values keep pointers in 32-bit words");
static_assert(sizeof(kqSalad) == 16, "kqSalad layout");
static_assert(sizeof(kqSaladItem) == 20, "kqSaladItem layout");

enum {
  KQ_SALAD_UNNAMED_ITEM_SIZE = 12,  // an unnamed item: up to and including next
  KQ_SALAD_NAMED_ITEM_SIZE = 20
};

// One bank. With a memory stack, salads, items and string blocks come from
// that stack; otherwise from the three pools and string blocks from the heap.
struct kqSaladBank {
  uint32_t in_use;
  kqSalad* root;
  const char* root_name;
  char* blocks[KQ_SALAD_STRING_BLOCKS];
  int current_block;
  uint32_t block_used;  // bytes used in the current block
  uint32_t stack;       // memory stack handle, 0 none
  uint32_t salad_pool;
  uint32_t named_pool;
  uint32_t unnamed_pool;
};

extern kqSaladBank kqgSalad_banks[KQ_SALAD_BANKS];

// The parser's state: where SaladParse and kq_SaladItem_Assign read, the bank
// they build in, and the first error (NULL when none).
struct kqSaladParser {
  const char* pos;
  int bank;
  const char* error;
  int depth;  // tree depth of the salad SaladParse fills, or of the one holding the assigned item
  char token[KQ_SALAD_TOKEN_SIZE];
};

extern kqSaladParser kqgSalad_parser;

// Printer state: the sink takes every piece of output.
extern int kqgSalad_continue_line;  // the next piece stays on the current line
extern int kqgSalad_indent;
extern void (*kqgSalad_sink)(const char* format, ...);

// Parses one salad level from kqgSalad_parser.pos into its bank, up to the end
// of the text or a '}'. Stops at the first error (kqgSalad_parser.error) and
// returns what was read so far; NULL when the salad itself cannot be had.
kqSalad* SaladParse(void);

// The item at the dotted path (NULL: the iterator's item, advancing the
// iterator when advance is set); NULL when missing.
kqSaladItem* kq_Salad_Find(kqSalad* salad, const char* path, int advance);
// The item at the dotted path, creating what is missing (items on the way
// become nested salads); with no path an unnamed item (the iterator's, else
// a new one at the end). NULL when it cannot be had (no memory, no string
// storage, a path longer than 511 characters or without a name).
kqSaladItem* kq_Salad_Insert(kqSalad* salad, const char* path);
// Gives the item the value of the next token at kqgSalad_parser.pos: a
// number, a string, or a nested salad; a binding receives the value instead.
void kq_SaladItem_Assign(kqSaladItem* item);
// Writes the salad through the sink.
void kq_Salad_Print(kqSalad* salad);
// Writes an item's value through the sink.
void SaladPrintValue(const kqSaladItem* item);
// The sink that writes to the console.
void SaladConsoleSink(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The root salad of the first bank in use with that root name.
kqSalad* SaladFindRoot(const char* name);

#endif

// Salad settings trees: the text parser, path lookup and insertion, the AVL
// tree of named items, assignment from text, the printer and the console
// command salad.
#include "kq_Salad.h"

#include "kq_ConsoleLocal.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

kqSaladBank kqgSalad_banks[KQ_SALAD_BANKS];
kqSaladParser kqgSalad_parser;
int kqgSalad_continue_line;
int kqgSalad_indent;
void (*kqgSalad_sink)(const char* format, ...);

namespace {

enum SaladToken {
  TOKEN_END = 0,
  TOKEN_NUMBER = 1,
  TOKEN_STRING = 2,
  TOKEN_OPEN = 3,
  TOKEN_CLOSE = 4,
  TOKEN_SEPARATOR = 5,
  TOKEN_EQUALS = 6,
  TOKEN_OTHER = 7
};

}  // namespace

static const char* const kNoMemory = "Out of memory";
static const char* const kNoStringStorage = "Out of string storage";

static int SaladIsWordStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

static int SaladIsWordChar(char c) {
  return SaladIsWordStart(c) || (c >= '0' && c <= '9') || c == '.';
}

static int SaladIsBlank(char c) {
  return c == '\b' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Records the first error of a parse.
static void SaladSetError(const char* message) {
  if (!kqgSalad_parser.error) kqgSalad_parser.error = message;
}

static float SaladFloatOf(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

static uint32_t SaladBitsOf(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

//--------------------------------------------------------------------------
// Bank memory
//--------------------------------------------------------------------------

static void* SaladBankAlloc(int bank, uint32_t pool, uint32_t size) {
  const kqSaladBank& b = kqgSalad_banks[bank];
  if (b.stack) return MemStackAlloc(b.stack, size, KQ_MEM_ZERO);
  if (!pool) return NULL;
  return MemPoolAlloc(pool, KQ_MEM_ZERO, NULL);
}

static kqSalad* SaladNewSalad(int bank) {
  kqSalad* s = (kqSalad*)SaladBankAlloc(bank, kqgSalad_banks[bank].salad_pool, sizeof(kqSalad));
  if (!s) return NULL;
  s->bank = (uint8_t)bank;
  return s;
}

// A zero-filled unnamed item from the bank.
static kqSaladItem* SaladNewItem(int bank) {
  return (kqSaladItem*)SaladBankAlloc(bank, kqgSalad_banks[bank].unnamed_pool,
                                      KQ_SALAD_UNNAMED_ITEM_SIZE);
}

static kqSaladItem* SaladNewNamedItem(int bank) {
  kqSaladItem* item =
      (kqSaladItem*)SaladBankAlloc(bank, kqgSalad_banks[bank].named_pool, KQ_SALAD_NAMED_ITEM_SIZE);
  if (item) item->flags = KQ_SALAD_NAMED;
  return item;
}

// A copy of the first length characters of s in the bank's string storage;
// NULL when the last block is full or a block cannot be had.
static char* SaladStrDupN(const char* s, size_t length, int bank) {
  kqSaladBank& b = kqgSalad_banks[bank];
  if (length + 1 > KQ_SALAD_BLOCK_SIZE) return NULL;
  if (b.current_block < 0 || b.current_block >= KQ_SALAD_STRING_BLOCKS) return NULL;
  if (b.blocks[b.current_block] && b.block_used + length + 1 > KQ_SALAD_BLOCK_SIZE) {
    if (b.current_block + 1 >= KQ_SALAD_STRING_BLOCKS) return NULL;
    b.current_block++;
    b.block_used = 0;
  }
  if (!b.blocks[b.current_block]) {
    b.blocks[b.current_block] =
        b.stack ? (char*)MemStackAlloc(b.stack, KQ_SALAD_BLOCK_SIZE, KQ_MEM_ZERO)
                : (char*)MemAlloc(KQ_SALAD_BLOCK_SIZE, 0);
    b.block_used = 0;
    if (!b.blocks[b.current_block]) return NULL;
  }
  char* copy = b.blocks[b.current_block] + b.block_used;
  memcpy(copy, s, length);
  copy[length] = 0;
  b.block_used += (uint32_t)(length + 1);
  return copy;
}

static char* SaladStrDup(const char* s, int bank) { return SaladStrDupN(s, strlen(s), bank); }

//--------------------------------------------------------------------------
// Tokens
//--------------------------------------------------------------------------

// Copies n characters into the token buffer; 0 (and an error) when they do
// not fit.
static int SaladSetToken(const char* s, size_t n) {
  if (n >= KQ_SALAD_TOKEN_SIZE) {
    SaladSetError("Token too long");
    return 0;
  }
  memcpy(kqgSalad_parser.token, s, n);
  kqgSalad_parser.token[n] = 0;
  return 1;
}

static SaladToken SaladNextToken(float* number) {
  const char*& p = kqgSalad_parser.pos;
  if (!p) return TOKEN_END;
  for (;;) {
    while (SaladIsBlank(*p)) p++;
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') p++;
      if (*p) p++;
      continue;
    }
    break;
  }
  const char c = *p;
  if (c == 0 || (unsigned char)c >= 128) return TOKEN_END;
  if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    const char* start = p + (c == '-');
    char* end = NULL;
    const double v = strtod(start, &end);
    if (end == start) {
      p++;  // not a number after all: one character, never nothing
      return TOKEN_OTHER;
    }
    p = end;
    *number = c == '-' ? -(float)v : (float)v;
    return TOKEN_NUMBER;
  }
  if (SaladIsWordStart(c)) {
    const char* start = p;
    while (SaladIsWordChar(*p)) p++;
    return SaladSetToken(start, p - start) ? TOKEN_STRING : TOKEN_OTHER;
  }
  if (c == '"') {
    const char* start = ++p;
    while (*p && *p != '"') p++;
    if (!*p) {
      // Never read past the end of the text for the missing quote.
      SaladSetError("Unterminated string");
      return TOKEN_OTHER;
    }
    const size_t n = p - start;
    p++;
    return SaladSetToken(start, n) ? TOKEN_STRING : TOKEN_OTHER;
  }
  p++;
  switch (c) {
    case '{': return TOKEN_OPEN;
    case '}': return TOKEN_CLOSE;
    case ',':
    case '\n': return TOKEN_SEPARATOR;
    case '=': return TOKEN_EQUALS;
    default: return TOKEN_OTHER;
  }
}

//--------------------------------------------------------------------------
// Named-item tree
//--------------------------------------------------------------------------

static kqSaladItem* SaladTreeFind(kqSaladItem* node, const char* name) {
  while (node) {
    const int order = strcmp(name, node->name);
    if (order == 0) return node;
    node = order < 0 ? node->left : node->right;
  }
  return NULL;
}

static void SaladRotateLeft(kqSaladItem** root) {
  kqSaladItem* r = (*root)->right;
  (*root)->right = r->left;
  r->left = *root;
  *root = r;
}

static void SaladRotateRight(kqSaladItem** root) {
  kqSaladItem* l = (*root)->left;
  (*root)->left = l->right;
  l->right = *root;
  *root = l;
}

// Restores balance at *root after its left subtree grew to +2.
static void SaladBalanceLeft(kqSaladItem** root) {
  kqSaladItem* a = *root;
  kqSaladItem* l = a->left;
  if (l->balance == 1) {
    SaladRotateRight(root);
    a->balance = 0;
    l->balance = 0;
    return;
  }
  kqSaladItem* lr = l->right;
  SaladRotateLeft(&a->left);
  SaladRotateRight(root);
  a->balance = lr->balance == 1 ? -1 : 0;
  l->balance = lr->balance == -1 ? 1 : 0;
  lr->balance = 0;
}

static void SaladBalanceRight(kqSaladItem** root) {
  kqSaladItem* a = *root;
  kqSaladItem* r = a->right;
  if (r->balance == -1) {
    SaladRotateLeft(root);
    a->balance = 0;
    r->balance = 0;
    return;
  }
  kqSaladItem* rl = r->left;
  SaladRotateRight(&a->right);
  SaladRotateLeft(root);
  a->balance = rl->balance == -1 ? 1 : 0;
  r->balance = rl->balance == 1 ? -1 : 0;
  rl->balance = 0;
}

// Inserts a named item; an equal name inserts nothing. 1 when the subtree grew.
static int SaladTreeInsert(kqSaladItem** root, kqSaladItem* item) {
  if (!*root) {
    item->left = item->right = NULL;
    item->balance = 0;
    *root = item;
    return 1;
  }
  kqSaladItem* node = *root;
  const int order = strcmp(item->name, node->name);
  if (order == 0) return 0;
  if (order < 0) {
    if (!SaladTreeInsert(&node->left, item)) return 0;
    if (++node->balance == 2) {
      SaladBalanceLeft(root);
      return 0;
    }
    return node->balance == 1;
  }
  if (!SaladTreeInsert(&node->right, item)) return 0;
  if (--node->balance == -2) {
    SaladBalanceRight(root);
    return 0;
  }
  return node->balance == -1;
}

//--------------------------------------------------------------------------
// Lookup and insertion
//--------------------------------------------------------------------------

// The next path component (empty ones skipped) into out; 0 at the end.
static int SaladNextComponent(const char*& path, char* out) {
  while (*path == '.') path++;
  if (!*path) return 0;
  size_t n = 0;
  while (*path && *path != '.') out[n++] = *path++;
  out[n] = 0;
  return 1;
}

// Appends an unnamed item to the salad (after tail when given, the last item).
static kqSaladItem* SaladAppendUnnamed(kqSalad* salad, kqSaladItem* tail) {
  if (salad->count >= KQ_SALAD_MAX_UNNAMED) return NULL;
  kqSaladItem* item = SaladNewItem(salad->bank);
  if (!item) return NULL;
  if (!tail) {
    tail = salad->unnamed;
    while (tail && tail->next) tail = tail->next;
  }
  if (tail)
    tail->next = item;
  else
    salad->unnamed = item;
  salad->count++;
  return item;
}

// A new named item in salad, or NULL (nothing is left behind).
static kqSaladItem* SaladAddNamed(kqSalad* salad, const char* name) {
  kqSaladItem* item = SaladNewNamedItem(salad->bank);
  if (!item) return NULL;
  item->name = SaladStrDup(name, salad->bank);
  if (!item->name) {
    if (!kqgSalad_banks[salad->bank].stack)
      MemPoolFree(kqgSalad_banks[salad->bank].named_pool, item);
    return NULL;
  }
  SaladTreeInsert(&salad->named, item);
  return item;
}

// The item at a dotted path below salad, or NULL. With create, what is missing
// is made on the way: a named item for each missing component, and a nested
// salad in place of the value of each item on the way that holds no salad.
static kqSaladItem* SaladWalkPath(kqSalad* salad, const char* path, int create) {
  if (strlen(path) >= KQ_SALAD_TOKEN_SIZE) return NULL;
  char component[KQ_SALAD_TOKEN_SIZE];
  kqSaladItem* item = NULL;
  kqSalad* current = salad;
  while (SaladNextComponent(path, component)) {
    if (item) {
      if (item->type != KQ_SALAD_SALAD) {
        if (!create) return NULL;
        kqSalad* nested = SaladNewSalad(current->bank);
        if (!nested) return NULL;
        item->type = KQ_SALAD_SALAD;
        item->value = (uint32_t)(uintptr_t)nested;
      }
      current = (kqSalad*)(uintptr_t)item->value;
    }
    item = SaladTreeFind(current->named, component);
    if (item) continue;
    if (!create) return NULL;
    item = SaladAddNamed(current, component);
    if (!item) return NULL;
  }
  return item;
}

kqSaladItem* kq_Salad_Insert(kqSalad* salad, const char* path) {
  if (!salad) return NULL;
  if (!path) {
    if (salad->iterator) {
      kqSaladItem* item = salad->iterator;
      salad->iterator = item->next;
      return item;
    }
    return SaladAppendUnnamed(salad, NULL);
  }
  return SaladWalkPath(salad, path, 1);
}

kqSaladItem* kq_Salad_Find(kqSalad* salad, const char* path, int advance) {
  if (!salad) return NULL;
  if (!path) {
    kqSaladItem* item = salad->iterator;
    if (item && advance) salad->iterator = item->next;
    return item;
  }
  return SaladWalkPath(salad, path, 0);
}

//--------------------------------------------------------------------------
// Parser
//--------------------------------------------------------------------------

static const char* const kTooDeep = "Salad nested too deeply";

// The number of names in a dotted path (empty components do not count).
static int SaladPathLength(const char* path) {
  int names = 0;
  for (const char* p = path; *p; p++) {
    if (*p != '.' && (p == path || p[-1] == '.')) names++;
  }
  return names;
}

// A nested salad for an OPEN token already read, held by an item of a salad
// at tree depth parent_depth; NULL (error set) when it would be deeper than
// the limit. The limit is on the tree, however the text reached the depth,
// so that every tree the parser accepts prints to text that it reads back.
static kqSalad* SaladParseNested(int parent_depth) {
  if (parent_depth >= KQ_SALAD_MAX_DEPTH) {
    SaladSetError(kTooDeep);
    return NULL;
  }
  const int saved = kqgSalad_parser.depth;
  kqgSalad_parser.depth = parent_depth + 1;
  kqSalad* nested = SaladParse();
  kqgSalad_parser.depth = saved;
  return nested;
}

static void SaladSetNumber(kqSaladItem* item, float v) {
  item->type = KQ_SALAD_NUMBER;
  item->value = SaladBitsOf(v);
}

static int SaladSetString(kqSaladItem* item, const char* text, int bank) {
  char* copy = SaladStrDup(text, bank);
  if (!copy) {
    SaladSetError(kNoStringStorage);
    return 0;
  }
  item->type = KQ_SALAD_STRING;
  item->value = (uint32_t)(uintptr_t)copy;
  return 1;
}

static void SaladSetSalad(kqSaladItem* item, kqSalad* nested) {
  item->type = KQ_SALAD_SALAD;
  item->value = (uint32_t)(uintptr_t)nested;
}

namespace {

// The parser's place in one salad. The states: 1 expecting an item, 2 after
// an item, 3 after a word, 4 expecting a value.
struct SaladParseFrame {
  kqSalad* salad;
  int bank;
  int state;
  int depth;                       // the salad's depth in the tree (the root's is 0)
  kqSaladItem* tail;               // last unnamed item, for appending
  kqSaladItem* named;              // item awaiting its value (state 4)
  int named_depth;                 // depth of the salad holding it
  char word[KQ_SALAD_TOKEN_SIZE];  // word awaiting '=' or a separator (state 3)
};

}  // namespace

// Each state step takes one token and answers 1 when the salad is complete.
typedef int (*SaladStateStep)(SaladParseFrame* f, SaladToken token, float number);

// A new unnamed item after the tail, or NULL (error set).
static kqSaladItem* SaladNewUnnamed(SaladParseFrame* f) {
  kqSaladItem* item = SaladAppendUnnamed(f->salad, f->tail);
  if (!item)
    SaladSetError(f->salad->count >= KQ_SALAD_MAX_UNNAMED ? "Too many items" : kNoMemory);
  else
    f->tail = item;
  return item;
}

static int SaladExpectItem(SaladParseFrame* f, SaladToken token, float number) {
  if (token == TOKEN_NUMBER) {
    if (kqSaladItem* item = SaladNewUnnamed(f)) SaladSetNumber(item, number);
    f->state = 2;
  } else if (token == TOKEN_STRING) {
    memcpy(f->word, kqgSalad_parser.token, sizeof(f->word));
    f->state = 3;
  } else if (token == TOKEN_OPEN) {
    kqSaladItem* item = SaladNewUnnamed(f);
    if (!item) return 0;
    kqSalad* nested = SaladParseNested(f->depth);
    if (nested) SaladSetSalad(item, nested);
    f->state = 2;
  } else if (token == TOKEN_END || token == TOKEN_CLOSE)
    return 1;
  else if (token == TOKEN_EQUALS)
    SaladSetError("Unexpected '='");
  else if (token == TOKEN_OTHER)
    SaladSetError("Unrecognised token");
  return 0;
}

static int SaladAfterItem(SaladParseFrame* f, SaladToken token, float) {
  if (token == TOKEN_SEPARATOR)
    f->state = 1;
  else if (token == TOKEN_END || token == TOKEN_CLOSE)
    return 1;
  else
    SaladSetError("Expecting separator");
  return 0;
}

static int SaladAfterWord(SaladParseFrame* f, SaladToken token, float) {
  if (token == TOKEN_EQUALS) {
    // A dotted name makes a level of the tree for each name before the last.
    f->named_depth = f->depth + SaladPathLength(f->word) - 1;
    if (f->named_depth > KQ_SALAD_MAX_DEPTH) {
      SaladSetError(kTooDeep);
      return 0;
    }
    f->named = kq_Salad_Insert(f->salad, f->word);
    if (!f->named) SaladSetError("Cannot create item");
    f->state = 4;
  } else if (token == TOKEN_SEPARATOR || token == TOKEN_END || token == TOKEN_CLOSE) {
    // The string first, so that a full string storage leaves no empty item.
    if (char* copy = SaladStrDup(f->word, f->bank)) {
      if (kqSaladItem* item = SaladNewUnnamed(f)) {
        item->type = KQ_SALAD_STRING;
        item->value = (uint32_t)(uintptr_t)copy;
      }
    } else
      SaladSetError(kNoStringStorage);
    if (token != TOKEN_SEPARATOR && !kqgSalad_parser.error) return 1;
    f->state = 1;
  } else
    SaladSetError("Expecting separator or '='");
  return 0;
}

static int SaladExpectValue(SaladParseFrame* f, SaladToken token, float number) {
  if (token == TOKEN_NUMBER) {
    SaladSetNumber(f->named, number);
    f->state = 2;
  } else if (token == TOKEN_STRING) {
    SaladSetString(f->named, kqgSalad_parser.token, f->bank);
    f->state = 2;
  } else if (token == TOKEN_OPEN) {
    kqSalad* nested = SaladParseNested(f->named_depth);
    if (nested) SaladSetSalad(f->named, nested);
    f->state = 1;
  } else if (token == TOKEN_OTHER)
    SaladSetError("Unrecognized token");
  else if (token != TOKEN_SEPARATOR)
    SaladSetError("Expecting string, number, or salad");
  return 0;
}

static const SaladStateStep kSaladStates[] = {SaladExpectItem, SaladAfterItem, SaladAfterWord,
                                              SaladExpectValue};

kqSalad* SaladParse(void) {
  const int bank = kqgSalad_parser.bank;
  if (bank < 0 || bank >= KQ_SALAD_BANKS) {
    SaladSetError(kNoMemory);
    return NULL;
  }
  SaladParseFrame f;
  f.salad = SaladNewSalad(bank);
  if (!f.salad) {
    SaladSetError(kNoMemory);
    return NULL;
  }
  f.bank = bank;
  f.state = 1;
  f.depth = kqgSalad_parser.depth;
  f.tail = NULL;
  f.named = NULL;
  f.named_depth = f.depth;
  while (!kqgSalad_parser.error) {
    float number = 0.0f;
    const SaladToken token = SaladNextToken(&number);
    if (kqgSalad_parser.error) break;
    if (kSaladStates[f.state - 1](&f, token, number)) break;
  }
  return f.salad;
}

void kq_SaladItem_Assign(kqSaladItem* item) {
  if (!item) return;
  const int bank = kqgSalad_parser.bank;
  if (bank < 0 || bank >= KQ_SALAD_BANKS) return;
  float number = 0.0f;
  const SaladToken token = SaladNextToken(&number);
  if (token == TOKEN_NUMBER) {
    if (item->type == KQ_SALAD_BIND_INT || item->type == KQ_SALAD_BIND_INT2)
      *(int32_t*)(uintptr_t)item->value = kq_FloatToIntTrunc(number);
    else if (item->type == KQ_SALAD_BIND_FLOAT)
      *(float*)(uintptr_t)item->value = number;
    else
      SaladSetNumber(item, number);
  } else if (token == TOKEN_STRING) {
    char* copy = SaladStrDup(kqgSalad_parser.token, bank);
    if (!copy) {
      SaladSetError(kNoStringStorage);
      return;
    }
    if (item->type == KQ_SALAD_BIND_STRING)
      *(char**)(uintptr_t)item->value = copy;
    else {
      item->type = KQ_SALAD_STRING;
      item->value = (uint32_t)(uintptr_t)copy;
    }
  } else if (token == TOKEN_OPEN) {
    kqgSalad_parser.error = NULL;
    kqSalad* nested = SaladParseNested(kqgSalad_parser.depth);
    if (nested) SaladSetSalad(item, nested);
  }
}

//--------------------------------------------------------------------------
// Printer
//--------------------------------------------------------------------------

static void SaladPiece(int same_line, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// One piece through the sink; same_line keeps it on the current line. The
// console sink cuts what it is handed at 511 characters, its line break and
// indent included, so a long piece (a quoted string of up to 511
// characters) goes in parts, each after the first continuing the line.
static void SaladPiece(int same_line, const char* format, ...) {
  const size_t PART = 128;
  if (same_line) kqgSalad_continue_line = 1;
  char piece[2 * KQ_SALAD_TOKEN_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(piece, sizeof(piece), format, args);
  va_end(args);
  const size_t length = strlen(piece);
  size_t at = 0;
  do {
    char part[PART + 1];
    const size_t n = length - at < PART ? length - at : PART;
    memcpy(part, piece + at, n);
    part[n] = 0;
    if (at > 0) kqgSalad_continue_line = 1;
    if (kqgSalad_sink) kqgSalad_sink("%s", part);
    at += n;
  } while (at < length);
  kqgSalad_continue_line = 0;
}

void SaladConsoleSink(const char* format, ...) {
  char piece[KQ_SALAD_TOKEN_SIZE];
  size_t n = 0;
  if (!kqgSalad_continue_line) {
    piece[n++] = '\n';
    for (int i = 0; i < kqgSalad_indent && n + 2 < sizeof(piece); i++) {
      piece[n++] = ' ';
      piece[n++] = ' ';
    }
  }
  kqgSalad_continue_line = 0;
  va_list args;
  va_start(args, format);
  vsnprintf(piece + n, sizeof(piece) - n, format, args);
  va_end(args);
  kq_Console_Printf("%s", piece);
}

static int SaladIsFlat(const kqSalad* salad) {
  if (salad->named) return 0;
  for (const kqSaladItem* item = salad->unnamed; item; item = item->next) {
    if (item->type == KQ_SALAD_SALAD) return 0;
  }
  return 1;
}

static void SaladPrintString(const char* s, int same_line) {
  int bare = SaladIsWordStart(s[0]);
  for (const char* p = s + 1; bare && *p; p++) bare = SaladIsWordChar(*p);
  if (bare)
    SaladPiece(same_line, "%s", s);
  else
    SaladPiece(same_line, "\"%s\"", s);
}

static void SaladPrintNamedItems(const kqSaladItem* node) {
  if (!node) return;
  SaladPrintNamedItems(node->left);
  // A name read from a quoted string is written quoted again.
  SaladPrintString(node->name, 0);
  SaladPiece(1, " = ");
  kqgSalad_continue_line = 1;
  SaladPrintValue(node);
  SaladPrintNamedItems(node->right);
}

// The first piece of a value stays on the current line when the caller set
// the continue-line flag.
void SaladPrintValue(const kqSaladItem* item) {
  const int same_line = kqgSalad_continue_line;
  switch (item->type) {
    case KQ_SALAD_NUMBER: SaladPiece(same_line, "%g", SaladFloatOf(item->value)); break;
    case KQ_SALAD_STRING: SaladPrintString((const char*)(uintptr_t)item->value, same_line); break;
    case KQ_SALAD_SALAD: {
      kqSalad* nested = (kqSalad*)(uintptr_t)item->value;
      if (SaladIsFlat(nested)) {
        SaladPiece(same_line, "{ ");
        kqgSalad_continue_line = 1;
        kq_Salad_Print(nested);
        SaladPiece(1, " }");
      } else {
        kqgSalad_continue_line = 0;  // the braces stand on lines of their own
        SaladPiece(0, "{");
        kqgSalad_indent++;
        kq_Salad_Print(nested);
        kqgSalad_indent--;
        SaladPiece(0, "}");
      }
      break;
    }
    case KQ_SALAD_BIND_INT:
    case KQ_SALAD_BIND_INT2:
      SaladPiece(same_line, "%d", (int)*(const int32_t*)(uintptr_t)item->value);
      break;
    case KQ_SALAD_BIND_FLOAT:
      SaladPiece(same_line, "%g", *(const float*)(uintptr_t)item->value);
      break;
    default: SaladPiece(same_line, "0"); break;
  }
}

void kq_Salad_Print(kqSalad* salad) {
  if (!salad) return;
  if (SaladIsFlat(salad)) {
    int first = 1;
    for (const kqSaladItem* item = salad->unnamed; item; item = item->next) {
      if (!first) SaladPiece(1, ", ");
      first = 0;
      kqgSalad_continue_line = 1;
      SaladPrintValue(item);
    }
    return;
  }
  for (const kqSaladItem* item = salad->unnamed; item; item = item->next) SaladPrintValue(item);
  SaladPrintNamedItems(salad->named);
}

//--------------------------------------------------------------------------
// The console command
//--------------------------------------------------------------------------

kqSalad* SaladFindRoot(const char* name) {
  for (const kqSaladBank& b : kqgSalad_banks) {
    if (b.in_use && b.root_name && strcmp(b.root_name, name) == 0) return b.root;
  }
  return NULL;
}

void ConCmd_Salad(int argc, char** argv) {
  if (argc <= 0) {
    for (const kqSaladBank& b : kqgSalad_banks) {
      if (b.in_use) kq_Console_Printf("%s\n", b.root_name ? b.root_name : "");
    }
    kq_Console_Printf("\n");
    return;
  }
  char name[KQ_CONSOLE_PRINT_SIZE];
  snprintf(name, sizeof(name), "%s", argv[0]);
  char* dot = strchr(name, '.');
  const char* path = NULL;
  if (dot) {
    *dot = 0;
    path = dot + 1;
  }
  kqSalad* root = SaladFindRoot(name);
  if (!root) {
    kq_Console_Printf("\n");
    return;
  }
  kqgSalad_indent = 0;
  kqgSalad_continue_line = 1;
  kqgSalad_sink = SaladConsoleSink;
  if (!path)
    kq_Salad_Print(root);
  else if (argc == 3 && argv[1][0] == '=') {
    // The item's salad lies one level below the root for each name before
    // the last; a path deeper than the tree may be is not made.
    const int depth = SaladPathLength(path) - 1;
    kqSaladItem* item = depth <= KQ_SALAD_MAX_DEPTH ? kq_Salad_Insert(root, path) : NULL;
    if (item) {
      kqgSalad_parser.pos = argv[2];
      kqgSalad_parser.bank = root->bank;
      const int saved = kqgSalad_parser.depth;
      kqgSalad_parser.depth = depth;
      kq_SaladItem_Assign(item);
      kqgSalad_parser.depth = saved;
      kqgSalad_continue_line = 1;
      SaladPrintValue(item);
    }
  } else if (kqSaladItem* item = kq_Salad_Find(root, path, 0))
    SaladPrintValue(item);
  kq_Console_Printf("\n");
}

// The command console core: row table, line execution, argument splitting,
// variable rows, key input with line editing and Tab completion, and the
// scroll-back text.
#include "kq_ConsoleLocal.h"

#include "kq_Display.h"
#include "kq_Evaluate.h"
#include "kq_FileIO.h"
#include "kq_Memory.h"
#include "kq_Random.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keys travel from kq_Console_KeyInput into the edit line history[0]; Enter hands that line to
// kq_Console_ExecuteLine, which tries a table row, then a reply group, and lastly the expression
// evaluator. Output from the handlers' printf calls, the variable setters and the evaluator meets
// in ConsolePrintV, which feeds either the print hook or the growing text. Rows, layout, text,
// history and completion state all live in this one object. kq_Console_Init clears it whole, so
// rows, layout and hook have to be set after that call, and kq_Console_Shutdown has to precede a
// second one so that the text and string buffers are freed.
kqConsoleState kqgConsole;
int kqgDebug_fatal_returns;

namespace {

// The constant part of a row. It has no argument limit, so kq_Console_Init registers each entry
// with limit 0 and adjusts the salad row afterwards.
struct ConsoleBuiltin {
  const char* name;
  uint32_t flags;
  const char* help;
  kqConsoleHandler handler;
};

}  // namespace

// The flags are the plain KQ_CONCMD_ values: 1 command, 2 debug, 4 hidden. Table order is
// registration order, which decides the row a lookup finds when names repeat.
static const ConsoleBuiltin kBuiltins[] = {
    {"Close", 1, "CLOSE\nRemove this console display", ConCmd_Close},
    {"Help", 1, "HELP\nLists all commands", ConCmd_Help},
    {"Debug", 4, "DEBUG\nActivates hidden debug commands", ConCmd_Debug},
    {"Pipe", 1,
     "PIPE <filename>\nSubsequent commands saved to filename.CFG\nPIPE <nothing> will close the "
     "file.\n",
     ConCmd_Pipe},
    {"List", 1, "LIST <filename>\nDisplay the contents of the given file (in ASCII)\n",
     ConCmd_List},
    {"Exec", 1, "EXEC <filename>\nInterpret the supplied filename.CFG\n", ConCmd_Exec},
    {"Build", 1, "BUILD\nDisplay current build number\n", ConCmd_Build},
    {"kq_Dir", 2, "kq_DIR [wildcard]\nPerform relative directory listing", ConCmd_Dir},
    {"kq_ClampFPS", 2, "kq_CLAMPFPS <val>\nClamp frame-rate to given value (0=Reset)",
     ConCmd_ClampFPS},
    {"kq_Video", 2, "kq_VIDEO\nPrint info on current mode etc...", ConCmd_Video},
    {"kq_SetFOV", 2, "kq_SETFOV <vp> <angle>\nSet the camera fov for a viewport", ConCmd_SetFOV},
    {"kq_SetYON", 2, "kq_SETYON <vp> <dist>\nSet the Far-Clip for a viewport", ConCmd_SetYON},
    {"kq_SetHither", 2, "kq_SETHITHER <vp> <dist>\nSet the Near-Clip for a viewport",
     ConCmd_SetHither},
    {"kq_ShowFPS", 2, "kq_SHOWFPS\nTurns on the internal FPS monitor", ConCmd_ShowFPS},
    {"kq_HideFPS", 2, "kq_HIDEFPS\nTurns off the internal FPS monitor", ConCmd_HideFPS},
    {"kq_ShowAR", 2, "kq_SHOWAR\nTurns on action replay & timing diagnostics", ConCmd_ShowAR},
    {"kq_HideAR", 2, "kq_HIDEAR\nTurns off action replay & timing diagnostics", ConCmd_HideAR},
    {"kq_Wireframe", 2, "kq_WIREFRAME < on / off >\nRender everything wireframe or not.",
     ConCmd_Wireframe},
    {"kq_DrawPoint", 2, "kq_DRAWPOINT < on / off >\nRender everything as points or not.",
     ConCmd_DrawPoint},
    {"kq_NoTriStrip", 2,
     "kq_NOTRISTRIP < on / off >\nIf on, tri strips in models are not rendered.",
     ConCmd_NoTriStrip},
    {"kq_NoTriList", 2, "kq_NOTRILIST < on / off >\nIf on tri lists in models are not rendered.",
     ConCmd_NoTriList},
    {"kq_ModelDebug", 2,
     "kq_MODELDEBUG < one or more of [fnorms][vnorms][centres][boxes][ticks][all][none][shadshape] "
     ">\nSelect various visual aids for models.",
     ConCmd_ModelDebug},
    {"kq_NoAlpha", 2, "kq_NOALPHA < on / off >\n", ConCmd_NoAlpha},
    {"kq_MungeFiles", 2, "kq_MUNGEFILES <Help to come...>\n", ConCmd_MungeFiles},
    {"kq_SetAmbient", 2, "kq_SETAMBIENT <vp> <r> <g> <b>\n", ConCmd_SetAmbient},
    {"Version", 1, "VERSION \n", ConCmd_Version},
    {"kq_DeactivateWindow", 1,
     "kq_DeactivateWindow <0/1>\nDeactivate app when window is in background\n",
     ConCmd_DeactivateWindow},
    // Registered twice on purpose: lookup finds the first, Help lists both.
    {"kq_FogColour", 2, "kq_FogColour <r> <g> <b> {<a>}\nkq_FogColour <rgba as hex>\n",
     ConCmd_FogColour},
    {"kq_FogColour", 2, "kq_FogColour <r> <g> <b> {<a>}\nkq_FogColour <rgba as hex>\n",
     ConCmd_FogColour},
    {"kq_Multitexture", 2, "kq_Multitexture < on / off >\n", ConCmd_Multitexture},
    {"salad", 1, "salad [<salad_path [= <value>]]", ConCmd_Salad},
};

// Two words and the rest: "path = a b" splits into "path", "=" and "a b", so a value may contain
// spaces.
static const int kSaladArgLimit = 3;
static const int kDebugBlocks = 16;

static void* s_debug_blocks[kDebugBlocks];
static int s_debug_blocks_in_use;

// Folds ASCII letters without consulting the locale; other bytes pass unchanged.
static char ConsoleUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Orders like strcmp on the upper-case forms, with bytes taken as unsigned. Equal characters that
// are both the terminator end the loop with 0; a shorter name sorts before its extensions.
static int ConsoleNameCompare(const char* a, const char* b) {
  for (;; a++, b++) {
    const int ca = (unsigned char)ConsoleUpper(*a);
    const int cb = (unsigned char)ConsoleUpper(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// An empty word matches every name. A name shorter than the word fails at its terminator, so the
// loop does not read past it.
static int ConsolePrefixMatches(const char* name, const char* word) {
  for (; *word; name++, word++) {
    if (ConsoleUpper(*name) != ConsoleUpper(*word)) return 0;
  }
  return 1;
}

// The casts keep bytes above 127 from turning negative where char is signed.
static int ConsoleIsPrintable(char c) { return (unsigned char)c >= 32 && (unsigned char)c < 127; }

// A reply word as a C string (the stored words need not be terminated).
static void ConsoleReplyWord(const kqConsoleReplyGroup& g, int i, char* out) {
  // The caller's buffer must hold KQ_CONSOLE_REPLY_WORD_SIZE + 1 bytes, one more than a stored
  // word, for the terminator added here.
  memcpy(out, g.words[i], KQ_CONSOLE_REPLY_WORD_SIZE);
  out[KQ_CONSOLE_REPLY_WORD_SIZE] = 0;
}

static int ConsoleIsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

//--------------------------------------------------------------------------
// Start-up, shutdown and layout
//--------------------------------------------------------------------------

kqConsoleCommand* kq_Console_AddCommand(const char* name, const char* help, uint32_t flags,
                                        kqConsoleHandler handler, int arg_limit) {
  // Duplicate names are accepted, but kq_Console_FindCommand stops at the earlier row, so a later
  // one cannot replace a built-in.
  if (!name || kqgConsole.command_count >= KQ_CONSOLE_MAX_COMMANDS) return NULL;
  // The setters of every flagged kind write the one value word; a string row
  // owns a buffer there that a number setter would overwrite.
  if ((flags & KQ_CONCMD_STRING) && (flags & (KQ_CONCMD_BOOL | KQ_CONCMD_INT | KQ_CONCMD_FLOAT))) {
    kqgLast_error = KQ_ERROR_CONSOLE_STRING_AND_NUMBER;
    return NULL;
  }
  // Zero is a valid start for every number kind: FALSE, 0, and the bit pattern of 0.0f.
  uint32_t value = 0;
  if (flags & KQ_CONCMD_STRING) {
    // Zero-filled so that the variable reads as an empty string before its first assignment.
    // Allocating before a row is taken means a failure leaves the table unchanged.
    void* buffer = MemAlloc(KQ_CONSOLE_STRING_SIZE, KQ_MEM_ZERO);
    if (!buffer) return NULL;
    value = (uint32_t)(uintptr_t)buffer;
  }
  // The count rises only here, once nothing further can fail.
  kqConsoleCommand& row = kqgConsole.commands[kqgConsole.command_count++];
  row.name = name;
  row.help = help;
  row.flags = flags;
  row.handler = handler;
  row.arg_limit = arg_limit;
  row.value = value;
  return &row;
}

void kq_Console_Init(void) {
  memset(&kqgConsole, 0, sizeof(kqgConsole));
  for (const ConsoleBuiltin& b : kBuiltins) {
    if (!kq_Console_AddCommand(b.name, b.help, b.flags, b.handler, 0)) break;
  }
  for (int i = 0; i < kqgConsole.command_count; i++) {
    // Found by handler rather than by position, so reordering the built-in table does not break
    // the limit.
    if (kqgConsole.commands[i].handler == ConCmd_Salad) {
      kqgConsole.commands[i].arg_limit = kSaladArgLimit;
      break;
    }
  }
}

// Rows stay in the table, and number rows keep their values. With text NULL and capacity 0, a
// later kq_Console_PutChar starts a fresh buffer.
void kq_Console_Shutdown(void) {
  ConsolePipeClose();
  MemFree(kqgConsole.text);
  kqgConsole.text = NULL;
  kqgConsole.text_capacity = 0;
  kqgConsole.text_length = 0;
  kqgConsole.first_shown = 0;
  kqgConsole.line_feeds = 0;
  for (int i = 0; i < kqgConsole.command_count; i++) {
    kqConsoleCommand& row = kqgConsole.commands[i];
    if ((row.flags & KQ_CONCMD_STRING) && row.value) {
      MemFree((void*)(uintptr_t)row.value);
      // The zero makes ConsoleSetString do nothing for this row and keeps a second shutdown from
      // freeing the buffer again.
      row.value = 0;
    }
  }
}

static void ConsoleScrollToEnd();

int kq_Console_SetLayout(const kqConsoleLayout* layout) {
  kqConsoleLayout& l = kqgConsole.layout;
  l = *layout;
  l.work_x = l.x;
  l.work_y = l.y;
  l.work_width = l.width;
  l.work_height = l.height;
  // These indices are later printed into "@C(%i)" codes. The correction is made on the stored
  // copy, so the caller's layout is not changed.
  int* colours[] = {&l.text_colour, &l.error_colour, &l.command_colour};
  for (int* c : colours) {
    if (*c < 0 || *c >= KQ_CONSOLE_COLOURS) *c = 0;
  }
  // visible_lines may have changed, which moves the first shown character even though the text did
  // not.
  ConsoleScrollToEnd();
  return 0;
}

// For a 640 x 480 frame buffer this gives width 540, height 440, x = 320 - 270 = 50 and y = 20.
void kq_Console_DefaultLayout(void) {
  const int w = kqgDisplay_state.fb_width;
  const int h = kqgDisplay_state.fb_height;
  kqConsoleLayout l = kqConsoleLayout();
  l.font = NULL;
  l.width = w - 100;
  l.height = h - 40;
  l.x = w / 2 - l.width / 2;
  l.y = 20;
  l.background = 0x96000080;
  // kq_Console_SetLayout replaces the whole structure, so the host's line count has to be carried
  // over here.
  l.visible_lines = kqgConsole.layout.visible_lines;
  l.text_colour = 0;
  l.error_colour = 1;
  l.command_colour = 2;
  kq_Console_SetLayout(&l);
}

const kqConsoleLayout* kq_Console_GetLayout(void) { return &kqgConsole.layout; }

void kq_Console_Close(void) {
  ConsolePipeClose();
  kqgConsole.shown = 0;
}

// The hook receives formatted output only; characters given directly to kq_Console_PutChar still
// go to the text.
void kq_Console_SetPrintHook(void (*hook)(const char* format, va_list args)) {
  kqgConsole.print_hook = hook;
}

//--------------------------------------------------------------------------
// Scroll-back text
//--------------------------------------------------------------------------

// The first shown character follows the visible_lines-th line feed from the
// end (a trailing line feed counts), or is 0 when there are fewer.
static void ConsoleScrollToEnd() {
  // A negative count is treated as 0, and 0 then behaves like 1: the loop below stops at the first
  // line feed it meets.
  const uint32_t visible =
      kqgConsole.layout.visible_lines > 0 ? (uint32_t)kqgConsole.layout.visible_lines : 0;
  const char* text = kqgConsole.text;
  kqgConsole.first_shown = 0;
  // Having at least one counted line feed also means text_length is not 0, so the subtraction
  // below cannot wrap around.
  if (!text || kqgConsole.line_feeds < visible || kqgConsole.line_feeds == 0) return;
  uint32_t count = 0;
  // With "a\nb\nc\n" and two visible lines, the feeds at 5 and 3 are met and first_shown becomes
  // 4, the "c". Index 0 is left out because kq_Console_PutChar does not count a line feed there.
  for (uint32_t i = kqgConsole.text_length - 1; i >= 1; i--) {
    if (text[i] != '\n') continue;
    kqgConsole.first_shown = i + 1;
    if (++count >= visible) return;
  }
}

// Keeps KQ_CONSOLE_TEXT_RESERVE bytes free; 0 when the text cannot grow.
static int ConsoleMakeRoom() {
  if (kqgConsole.text &&
      kqgConsole.text_length + KQ_CONSOLE_TEXT_RESERVE < kqgConsole.text_capacity)
    return 1;
  // Grows by a fixed block. The old text is released only after the new buffer exists, so a failed
  // allocation loses nothing already printed.
  const uint32_t capacity = kqgConsole.text_capacity + KQ_CONSOLE_TEXT_BLOCK;
  // The zero fill is what terminates the text, since kq_Console_PutChar writes no terminator.
  char* text = (char*)MemAlloc(capacity, KQ_MEM_ZERO);
  if (!text) return 0;
  if (kqgConsole.text) {
    memcpy(text, kqgConsole.text, kqgConsole.text_length);
    MemFree(kqgConsole.text);
  }
  kqgConsole.text = text;
  kqgConsole.text_capacity = capacity;
  return 1;
}

void kq_Console_PutChar(char c) {
  if (!ConsoleMakeRoom()) return;
  kqgConsole.text[kqgConsole.text_length] = c;
  // A line feed as the very first character is not counted, in step with ConsoleScrollToEnd, which
  // does not examine index 0.
  if (c == '\n' && kqgConsole.text_length > 0) kqgConsole.line_feeds++;
  kqgConsole.text_length++;
  // Only a new line feed can move the first shown character.
  if (c == '\n') ConsoleScrollToEnd();
}

static void ConsolePrintV(const char* format, va_list args) {
  // The argument list can be walked only once, so the hook replaces the formatting below instead
  // of preceding it.
  if (kqgConsole.print_hook) {
    kqgConsole.print_hook(format, args);
    return;
  }
  char buffer[KQ_CONSOLE_PRINT_SIZE];
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  if (n <= 0) return;
  // vsnprintf returns the length the full message would have had: 2000 for a 2000-character
  // message, of which the buffer holds 1023.
  const int length = n < (int)sizeof(buffer) ? n : (int)sizeof(buffer) - 1;
  for (int i = 0; i < length; i++) kq_Console_PutChar(buffer[i]);
}

void kq_Console_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsolePrintV(format, args);
  va_end(args);
}

void kq_Console_PrintEvalError(int code) {
  const char* text;
  switch (code) {
    case KQ_EVAL_BAD_SYNTAX: text = "@C(%i)Bad Syntax"; break;
    case KQ_EVAL_UNKNOWN_FUNCTION: text = "@C(%i)Unknown function"; break;
    case KQ_EVAL_UNKNOWN_VARIABLE: text = "@C(%i)Unknown variable/constant"; break;
    default: text = "@C(%i)Generic"; break;
  }
  const int colour = kqgConsole.layout.error_colour;
  char inner[64];
  // The chosen text has its own colour code, filled in here because the final print inserts it as
  // a plain string. With colour 1 the result is "@C(1)error:@C(1)Bad Syntax", a line feed and ">".
  snprintf(inner, sizeof(inner), text, colour);
  kq_Console_Printf("@C(%i)error:%s\n>", colour, inner);
}

//--------------------------------------------------------------------------
// Rows and lines
//--------------------------------------------------------------------------

int CompareCommandNames(const void* a, const void* b) {
  return ConsoleNameCompare(*(const char* const*)a, *(const char* const*)b);
}

// Hidden wins over debug mode: a row with that flag stays unlisted even when debug mode is on.
int ConsoleIsListed(const kqConsoleCommand* row) {
  if (row->flags & KQ_CONCMD_HIDDEN) return 0;
  if ((row->flags & KQ_CONCMD_DEBUG) && !kqgConsole.debug_mode) return 0;
  return 1;
}

kqConsoleCommand* kq_Console_FindCommand(const char* word) {
  if (!word) return NULL;
  for (int i = 0; i < kqgConsole.command_count; i++) {
    if (ConsoleNameCompare(kqgConsole.commands[i].name, word) == 0) return &kqgConsole.commands[i];
  }
  return NULL;
}

// A stored count may exceed the array, so the loops over a group's words take their bound from
// here.
static int ConsoleReplyWordCount(const kqConsoleReplyGroup& g) {
  return g.word_count < KQ_CONSOLE_REPLY_WORDS ? g.word_count : KQ_CONSOLE_REPLY_WORDS;
}

// The first reply group that lists word, or NULL.
static const kqConsoleReplyGroup* ConsoleFindReplyGroup(const char* word) {
  for (const kqConsoleReplyGroup& g : kqgConsole.replies) {
    const int words = ConsoleReplyWordCount(g);
    char w[KQ_CONSOLE_REPLY_WORD_SIZE + 1];
    for (int i = 0; i < words; i++) {
      ConsoleReplyWord(g, i, w);
      if (ConsoleNameCompare(w, word) == 0) return &g;
    }
  }
  return NULL;
}

// Writes reply into answer (terminated, cut to size): '$' becomes word, '*'
// a random usable word of the group (nothing when the group has none).
static void ConsoleExpandReply(const kqConsoleReplyGroup& g, const char* reply, const char* word,
                               char* answer, size_t size) {
  const int words = ConsoleReplyWordCount(g);
  // Counting the usable words first lets one random number choose evenly among them, whatever gaps
  // lie between.
  int usable = 0;
  for (int i = 0; i < words; i++) usable += g.usable[i] != 0;

  char w[KQ_CONSOLE_REPLY_WORD_SIZE + 1];
  size_t n = 0;
  auto append = [&](const char* s) {
    while (*s && n + 1 < size) answer[n++] = *s++;
  };
  // Bounded by the array size because a reply that fills its slot may lack a terminator. Inserted
  // words are not scanned again, so a '$' within the typed word stays as it is.
  for (int k = 0; k < KQ_CONSOLE_REPLY_SIZE && reply[k]; k++) {
    if (reply[k] == '$')
      append(word);
    else if (reply[k] == '*') {
      // Without this the random range would run from 0 to -1.
      if (usable == 0) continue;
      int pick = kq_RandomRange(0, usable - 1);
      // pick counts down over usable words only. With usable flags 1, 0, 1 and pick 1, word 0
      // lowers it to 0, word 1 is passed over and word 2 is taken.
      for (int i = 0; i < words; i++) {
        if (g.usable[i] && pick-- == 0) {
          ConsoleReplyWord(g, i, w);
          append(w);
          break;
        }
      }
    } else {
      const char c[2] = {reply[k], 0};
      append(c);
    }
  }
  answer[n] = 0;
}

// Answers an unknown word from the reply groups; 1 when a group had it.
static int ConsoleReplyToWord(const char* word) {
  const kqConsoleReplyGroup* g = ConsoleFindReplyGroup(word);
  if (!g) return 0;
  const int replies = g->reply_count < KQ_CONSOLE_REPLIES ? g->reply_count : KQ_CONSOLE_REPLIES;
  // A group without replies counts as no answer, so the line still reaches the evaluator.
  if (replies <= 0) return 0;
  char answer[KQ_CONSOLE_PRINT_SIZE];
  ConsoleExpandReply(*g, g->replies[kq_RandomRange(0, replies - 1)], word, answer, sizeof answer);
  // Printed through "%s" because the answer can contain typed text, whose percent signs must not
  // act as format codes.
  kq_Console_Printf("%s\n", answer);
  return 1;
}

// Splits text in place by the row's argument limit; separators are comma,
// space and TAB, runs of them count as one. Answers the argument count (at
// most KQ_CONSOLE_MAX_ARGS; further words are dropped).
static int ConsoleSplitArgs(char* text, int arg_limit, char** argv) {
  // The whole text becomes one argument, leading separators included; empty text gives no
  // argument.
  if (arg_limit == 1) {
    if (!*text) return 0;
    argv[0] = text;
    return 1;
  }
  int argc = 0;
  char* p = text;
  while (argc < KQ_CONSOLE_MAX_ARGS) {
    // Only the single separator that ended the previous word has been consumed, so further
    // separators remain at the front of the rest.
    if (arg_limit >= 2 && argc == arg_limit - 1) {
      // The rest after the separator that ended the last word.
      if (*p) argv[argc++] = p;
      break;
    }
    while (ConsoleIsSeparator(*p)) p++;
    // Separators at the end of the text do not produce an empty argument.
    if (!*p) break;
    argv[argc++] = p;
    while (*p && !ConsoleIsSeparator(*p)) p++;
    // At the end of the text p must stay on the terminator; stepping over it would read beyond the
    // string.
    if (!*p) break;
    *p++ = 0;
  }
  return argc;
}

// "TRUE" in any case gives 1, otherwise the leading decimal number decides: "2" is true, while
// "yes" and "on" parse as 0 and give FALSE. Without an argument the value is just printed, as in
// the other setters.
static void ConsoleSetBool(kqConsoleCommand* row, int argc, char** argv) {
  if (argc > 0) {
    if (ConsoleNameCompare(argv[0], "TRUE") == 0)
      row->value = 1;
    else
      row->value = strtol(argv[0], NULL, 10) != 0;
  }
  kq_Console_Printf("%s = %s\n", row->name, row->value ? "TRUE" : "FALSE");
}

static void ConsoleSetInt(kqConsoleCommand* row, int argc, char** argv) {
  if (argc > 0) {
    const char c = argv[0][0];
    // Only the first character is checked, so "12abc" stores 12 and "0x10" stores 0. A refused
    // argument leaves the value alone, and the old value is printed after the error.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+')
      row->value = (uint32_t)(int32_t)strtol(argv[0], NULL, 10);
    else
      kq_Console_Printf("Error: Expected decimal got character\n");
  }
  kq_Console_Printf("%s = %d\n", row->name, (int)(int32_t)row->value);
}

static void ConsoleSetFloat(kqConsoleCommand* row, int argc, char** argv) {
  float f;
  if (argc > 0) {
    const char c = argv[0][0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      f = strtof(argv[0], NULL);
      // The bits are copied rather than converted, since value is an integer word that holds the
      // float's representation.
      memcpy(&row->value, &f, sizeof(f));
    } else
      kq_Console_Printf("Error: Expected decimal got character\n");
  }
  // Reloading from the row gives the print below a defined value when there was no argument or it
  // was refused.
  memcpy(&f, &row->value, sizeof(f));
  kq_Console_Printf("%s = %f\n", row->name, f);
}

// Stores the first argument only, so a row meant to take text with spaces needs arg_limit 1.
static void ConsoleSetString(kqConsoleCommand* row, int argc, char** argv) {
  char* buffer = (char*)(uintptr_t)row->value;
  if (!buffer) return;
  if (argc > 0) {
    // At most 127 characters, so that the terminator always fits.
    strncpy(buffer, argv[0], KQ_CONSOLE_STRING_SIZE - 1);
    buffer[KQ_CONSOLE_STRING_SIZE - 1] = 0;
  }
  kq_Console_Printf("%s = %s\n", row->name, buffer);
}

int kq_Console_RunCommand(const char* word, const char* rest) {
  // A line that begins with a space yields an empty word; answering 0 sends it to the evaluator.
  if (!word || !*word) return 0;
  kqConsoleCommand* row = kq_Console_FindCommand(word);
  // Reply groups are consulted only when no row has the name, so a row hides a reply for the same
  // word.
  if (!row) return ConsoleReplyToWord(word);
  // Outside debug mode the name is treated as unclaimed and the line goes on to the evaluator; the
  // replies are not tried.
  if ((row->flags & KQ_CONCMD_DEBUG) && !kqgConsole.debug_mode) return 0;

  char buffer[KQ_CONSOLE_PRINT_SIZE];
  // ConsoleSplitArgs writes terminators into its text, so it works on a copy of the constant
  // argument. The pointers in argv are valid only during this call.
  snprintf(buffer, sizeof(buffer), "%s", rest ? rest : "");
  // The extra zeroed slot keeps argv[argc] NULL even with the full number of arguments.
  char* argv[KQ_CONSOLE_MAX_ARGS + 1] = {};
  const int argc = ConsoleSplitArgs(buffer, row->arg_limit, argv);

  if (!(row->flags & KQ_CONCMD_VARIABLE)) {
    // A command row counts as handled whatever its handler did, and even when it has none.
    if (row->handler) row->handler(argc, argv);
    return 1;
  }
  // The tests are independent: a row with several number flags runs each matching setter in turn
  // on the same value word.
  if (row->flags & KQ_CONCMD_BOOL) ConsoleSetBool(row, argc, argv);
  if (row->flags & KQ_CONCMD_INT) ConsoleSetInt(row, argc, argv);
  if (row->flags & KQ_CONCMD_FLOAT) ConsoleSetFloat(row, argc, argv);
  if (row->flags & KQ_CONCMD_STRING) ConsoleSetString(row, argc, argv);
  return 1;
}

// Prints an evaluated value: "=%i\n" for an integral value, "=%f\n" otherwise.
static void ConsolePrintValue(float v) {
  // 3.0 prints as "=3" and 2.5 as "=2.500000". A NaN fails the equality and takes the last print.
  if (nearbyintf(v) == v) {
    // The upper bound is exclusive because 2147483647 has no exact float; 2147483648.0f itself
    // would overflow the conversion to int.
    if (v >= -2147483648.0f && v < 2147483648.0f)
      kq_Console_Printf("=%i\n", (int)v);
    else
      kq_Console_Printf("=%.0f\n", v);  // integral, but past the range of %i
    return;
  }
  kq_Console_Printf("=%f\n", v);
}

int kq_Console_ExecuteLine(const char* line) {
  if (!line || !*line) return 0;

  // The word is the text before the first space; the rest keeps only the
  // printable characters after it.
  char word[KQ_CONSOLE_PRINT_SIZE];
  char rest[KQ_CONSOLE_PRINT_SIZE];
  size_t w = 0;
  const char* p = line;
  while (*p && *p != ' ') {
    // An overlong word is cut but still scanned to its end, so that the arguments start at the
    // right place.
    if (w + 1 < sizeof(word)) word[w++] = *p;
    p++;
  }
  word[w] = 0;
  size_t r = 0;
  if (*p == ' ') {
    for (p++; *p; p++) {
      // A TAB is not printable and is dropped, so "a\tb" after the command word arrives as "ab",
      // not as two arguments.
      if (ConsoleIsPrintable(*p) && r + 1 < sizeof(rest)) rest[r++] = *p;
    }
  }
  rest[r] = 0;

  if (kq_Console_RunCommand(word, rest)) return 1;

  int error = 0;
  // The evaluator gets the entire line, not just the part after the word. The result is narrowed
  // to float, which holds whole numbers exactly only up to 16777216.
  const float v = (float)kq_Evaluate(line, &error);
  if (error) {
    kq_Console_PrintEvalError(error);
    // Answering 0 keeps a failed line out of an open PIPE file.
    return 0;
  }
  ConsolePrintValue(v);
  return 1;
}

//--------------------------------------------------------------------------
// Key input, editing and completion
//--------------------------------------------------------------------------

int kq_TextLine_Edit(char* line, int key, int cursor, int size) {
  const int len = (int)strlen(line);
  // The result is a movement to add to the cursor, so 0 means it stays; a cursor outside the line
  // changes nothing.
  if (cursor < 0 || cursor > len) return 0;
  switch (key) {
    // Keys 29 and 28 step left and right, 11 and 12 jump to the start and the end. These move the
    // cursor without touching the text.
    case 29: return cursor > 0 ? -1 : 0;
    case 28: return cursor < len ? 1 : 0;
    case 11: return -cursor;
    case 12: return len - cursor;
    case 8:
      if (cursor == 0) return 0;
      // The count includes the terminator: in "abcd" at cursor 2, three bytes move down and leave
      // "acd".
      memmove(line + cursor - 1, line + cursor, len - cursor + 1);
      return -1;
    case 127:
      // Removes the character under the cursor, so the cursor stays put; the moved bytes again
      // include the terminator.
      if (cursor < len) memmove(line + cursor, line + cursor + 1, len - cursor);
      return 0;
    default: break;
  }
  if (key < 32 || key >= 127 || cursor >= size - 1) return 0;
  // A full line loses its last character.
  const int new_len = len + 1 < size - 1 ? len + 1 : size - 1;
  // With size 5, "abcd" and X typed at cursor 1, new_len is 4, "bc" moves up by two bytes in all
  // and the line becomes "aXbc".
  memmove(line + cursor + 1, line + cursor, new_len - cursor - 1);
  line[cursor] = (char)key;
  line[new_len] = 0;
  return 1;
}

static void ConsoleTabComplete() {
  // The first Tab after an edit starts at the first match and repeated Tabs step on. Matching uses
  // the saved stem, not the edit line, which already holds the previous completion.
  if (kqgConsole.edited)
    kqgConsole.completion_index = 0;
  else
    kqgConsole.completion_index++;

  const char* stem = kqgConsole.tab_stem;
  const int stem_len = (int)strnlen(stem, KQ_CONSOLE_STEM_SIZE - 1);
  int split = -1;
  // Finds the last space so that only the final word is completed: "Help kq_sh" gives split 4,
  // prefix_len 5 and the word "kq_sh". Without a space split stays -1 and the prefix is empty.
  for (int i = stem_len - 1; i >= 1; i--) {
    if (stem[i] == ' ') {
      split = i;
      break;
    }
  }
  const int prefix_len = split + 1;
  const char* word = stem + prefix_len;

  const char* names[KQ_CONSOLE_MAX_COMMANDS];
  int count = 0;
  for (int i = 0; i < kqgConsole.command_count; i++) {
    if (ConsoleIsListed(&kqgConsole.commands[i])) names[count++] = kqgConsole.commands[i].name;
  }
  // Sorting makes repeated Tabs go through the matches alphabetically instead of in table order.
  qsort(names, count, sizeof(names[0]), CompareCommandNames);

  const char* matches[KQ_CONSOLE_MAX_COMMANDS];
  int found = 0;
  for (int i = 0; i < count; i++) {
    if (ConsolePrefixMatches(names[i], word)) matches[found++] = names[i];
  }
  // The edit line and cursor are left as typed when nothing matches.
  if (found == 0) {
    kqgConsole.edited = 0;
    return;
  }
  // Wraps around: two matches are offered as 0, 1, 0. It also catches an index left over from a
  // longer list of matches.
  if (kqgConsole.completion_index >= found || kqgConsole.completion_index < 0)
    kqgConsole.completion_index = 0;

  // prefix + match, cut to what the edit line holds.
  char* line = kqgConsole.history[0];
  const int limit = KQ_CONSOLE_EDIT_SIZE - 1;
  int n = 0;
  for (int i = 0; i < prefix_len && n < limit; i++) line[n++] = stem[i];
  for (const char* m = matches[kqgConsole.completion_index]; *m && n < limit; m++) line[n++] = *m;
  line[n] = 0;
  kqgConsole.cursor = n;
  // Marks the line as completed rather than typed, so that the next Tab advances.
  kqgConsole.edited = 0;
}

static void ConsoleEnterLine() {
  char* line = kqgConsole.history[0];
  // Echoed before it runs, so the line stands above its own output.
  kq_Console_Printf("@C(%i)%s\n", kqgConsole.layout.command_colour, line);
  const int ran = kq_Console_ExecuteLine(line);

  // A command may have changed the edit line (a script leaves its last
  // text there): what follows sees it as it now stands.
  if (ran == 1 && kqgConsole.pipe_file) {
    char upper[KQ_CONSOLE_LINE_SIZE];
    size_t i = 0;
    for (; line[i] && i + 1 < sizeof(upper); i++) upper[i] = ConsoleUpper(line[i]);
    upper[i] = 0;
    // A line with PIPE anywhere in it, in any case, is not saved, which keeps the commands that
    // open and close the file out of it.
    if (!strstr(upper, "PIPE")) kq_fprintf(kqgConsole.pipe_file, "%s\n", line);
  }
  if (line[0]) {
    for (int i = KQ_CONSOLE_HISTORY - 2; i >= 0; i--)
      memcpy(kqgConsole.history[i + 1], kqgConsole.history[i], KQ_CONSOLE_LINE_SIZE);
    memset(kqgConsole.history[0], 0, KQ_CONSOLE_LINE_SIZE);
  }
  kqgConsole.cursor = 0;
  // The stem does not follow the edit line by itself; left in place, it would make a Tab on the
  // new line complete the old text.
  memset(kqgConsole.tab_stem, 0, sizeof(kqgConsole.tab_stem));
}

void kq_Console_KeyInput(char key) {
  if (key == 9) {
    ConsoleTabComplete();
    // Returns before edited is set below, which would restart the completion at every Tab.
    return;
  }
  if (key == 13 || key == 10)
    ConsoleEnterLine();
  else {
    char* line = kqgConsole.history[0];
    kqgConsole.cursor +=
        kq_TextLine_Edit(line, (unsigned char)key, kqgConsole.cursor, KQ_CONSOLE_EDIT_SIZE);
    // Refreshed after cursor keys as well, so moving the cursor after a completion makes the
    // completed line the new stem.
    snprintf(kqgConsole.tab_stem, sizeof(kqgConsole.tab_stem), "%s", line);
  }
  kqgConsole.edited = 1;
}

//--------------------------------------------------------------------------
// Debugging services
//--------------------------------------------------------------------------

void kq_Debug_Init(void) {
  // On this platform failed-check reports always end the program.
  kqgDebug_fatal_returns = 0;
}

void kq_Debug_ReleaseBlocks(void) {
  // Taken by reference so that clearing reaches the table itself; a second call then finds no
  // stale pointers to free.
  for (void*& block : s_debug_blocks) {
    MemFree(block);
    block = NULL;
  }
  s_debug_blocks_in_use = 0;
}

// The command console: a table of named commands and variables, a one-line
// editor with Tab completion, the execution of a typed line (a command with
// arguments, or else an expression for the evaluator) and a growing
// scroll-back text. The console draws nothing: a display reads the layout,
// the text from its first shown character, and the edit line.
//
// Console text carries inline codes for whatever displays it: "@C(%i)"
// selects colour 0 to 9, "@J(%03i)" places the following text that many
// pixels from the line start, "@M" starts fixed-width text.
#ifndef KQ_CONSOLE_H
#define KQ_CONSOLE_H

#include <stdarg.h>
#include <stdint.h>

struct kqFont;

// Row flags.
enum {
  KQ_CONCMD_COMMAND = 1,  // plain command, listed by Help and offered by Tab
  KQ_CONCMD_DEBUG = 2,    // engine command: found, listed and completed only in debug mode
  KQ_CONCMD_HIDDEN = 4,   // runs when typed, never listed or completed
  KQ_CONCMD_BOOL = 8,     // boolean variable row
  KQ_CONCMD_INT = 16,     // integer variable row
  KQ_CONCMD_FLOAT = 32,   // float variable row (value holds the float's bits)
  KQ_CONCMD_STRING = 64,  // string variable row (value points to an owned buffer)
  KQ_CONCMD_VARIABLE = KQ_CONCMD_BOOL | KQ_CONCMD_INT | KQ_CONCMD_FLOAT | KQ_CONCMD_STRING
};

enum {
  KQ_CONSOLE_MAX_COMMANDS = 511,
  KQ_CONSOLE_MAX_ARGS = 16,   // arguments handed to a handler; further words are dropped
  KQ_CONSOLE_LINE_SIZE = 96,  // an edit or history line, NUL included
  KQ_CONSOLE_EDIT_SIZE = 95,  // the size the editor works to: lines of at most 94 characters
  KQ_CONSOLE_HISTORY = 32,
  KQ_CONSOLE_STRING_SIZE = 128,  // the buffer of a string variable row, NUL included
  KQ_CONSOLE_PRINT_SIZE = 1024,  // one formatted message, NUL included; longer ones are cut
  KQ_CONSOLE_COLOURS = 10
};

typedef void (*kqConsoleHandler)(int argc, char** argv);

struct kqConsoleCommand {
  const char* name;          // matched without regard to case
  const char* help;          // "NAME <args>\nOne line of explanation"
  uint32_t flags;            // KQ_CONCMD_*
  kqConsoleHandler handler;  // command rows: called with the arguments after the word
  int arg_limit;             // 0 every word, 1 the whole text, n >= 2 n-1 words and the rest
  uint32_t value;            // variable rows: 0/1, an int, float bits or a buffer pointer
};

static_assert(sizeof(void*) == 4, "console rows keep pointers in 32-bit words");
static_assert(sizeof(kqConsoleCommand) == 24, "kqConsoleCommand layout");

struct kqConsoleLayout {
  kqFont* font;                                 // NULL: the default font
  int x, y, width, height;                      // the console rectangle in pixels
  uint32_t background;                          // ARGB
  int work_x, work_y, work_width, work_height;  // copy of the rectangle
  int visible_lines;                            // lines of output kept in view
  int text_colour;                              // colour table entries 0 to 9
  int error_colour;
  int command_colour;
};

// Clears the console, registers the built-in rows (the salad row splits its
// arguments with limit 3).
void kq_Console_Init(void);
// Frees the scroll-back text and the buffers of string variable rows, and
// closes an open PIPE file.
void kq_Console_Shutdown(void);

// Stores the layout and copies its rectangle into the working rectangle; a
// colour index outside 0 to 9 is stored as 0. Returns 0.
int kq_Console_SetLayout(const kqConsoleLayout* layout);
// The layout for the current frame-buffer size W x H: a rectangle of
// (W - 100) x (H - 40) centred horizontally, 20 pixels from the top, the
// default font, background 0x96000080, colours 0, 1 and 2. The number of
// visible lines is kept as a host last set it.
void kq_Console_DefaultLayout(void);
// The current layout.
const kqConsoleLayout* kq_Console_GetLayout(void);

// Closes an open PIPE file and clears the shown flag.
void kq_Console_Close(void);

// Appends one character to the scroll-back text and scrolls to its end. When
// the text cannot grow the character is dropped.
void kq_Console_PutChar(char c);
// printf-style output to the scroll-back text (or to the print hook when one
// is set); messages longer than 1023 characters are cut.
void kq_Console_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One character of typed input: Tab completes, carriage return or line feed
// runs the edit line, the editing keys edit, printable characters insert.
void kq_Console_KeyInput(char key);

// Runs one entered line: a command, else an expression whose value is
// printed. Returns 1 when something ran, 0 otherwise.
int kq_Console_ExecuteLine(const char* line);
// Finds and runs the row named word with the argument text rest. Returns 1
// when handled, 0 when no row (or reply) takes the word.
int kq_Console_RunCommand(const char* word, const char* rest);
// The first row, in table order, named word (any case); NULL when none.
// Debug mode is not consulted.
kqConsoleCommand* kq_Console_FindCommand(const char* word);
// Adds a row (string variable rows get their 128-character buffer here);
// name and help must outlive the row.
// Returns the row, or NULL when the table is full or the buffer cannot be
// allocated, and NULL with kqgLast_error = KQ_ERROR_CONSOLE_STRING_AND_NUMBER
// (nothing added) for a row flagged both a string and a number variable.
kqConsoleCommand* kq_Console_AddCommand(const char* name, const char* help, uint32_t flags,
                                        kqConsoleHandler handler, int arg_limit);

// Prints the text of an evaluator error in the error colour.
void kq_Console_PrintEvalError(int code);

// One editing step on the NUL-terminated line (a buffer of size characters,
// NUL included) at cursor; returns how far the cursor moves.
int kq_TextLine_Edit(char* line, int key, int cursor, int size);

// Case-insensitive comparison of two names, given as pointers to name
// pointers (qsort's shape).
int CompareCommandNames(const void* a, const void* b);

// Sets the print hook that takes all console output instead of the text
// (NULL removes it).
void kq_Console_SetPrintHook(void (*hook)(const char* format, va_list args));

// ---- Switches set by the built-in commands -----------------------------------

// Render debug switches, 0 or 1 (kq_Wireframe, kq_DrawPoint, kq_NoTriStrip,
// kq_NoTriList, kq_NoAlpha); 0 by default. No drawing code here reads them.
extern uint32_t kqgRender_wireframe;
extern uint32_t kqgRender_points;
extern uint32_t kqgRender_no_tri_strips;
extern uint32_t kqgRender_no_tri_lists;
extern uint32_t kqgRender_no_alpha;

// Deepest nesting of scripts run by Exec from inside scripts; a script that
// is already running is not run again either.
enum { KQ_CONSOLE_MAX_EXEC_DEPTH = 16 };

// ---- Debugging services started beside the console ---------------------------

// Stores the platform's answer to whether failed-check reports return
// instead of ending the program (always 0 here).
void kq_Debug_Init(void);
// Frees every block of the debug-block table and clears it.
void kq_Debug_ReleaseBlocks(void);

// Non-zero when failed-check reports should return; read by the fatal exit.
extern int kqgDebug_fatal_returns;

#endif

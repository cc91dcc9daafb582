// Handlers of the console's built-in rows and the PIPE file helpers.
//
// Every handler takes the words after the command, prints through
// kq_Console_Printf and changes nothing when its arguments are wrong. Error
// and usage texts start with the error colour; Help uses the command colour.
#include "kq_ConsoleLocal.h"

#include "kq_ActionReplay.h"
#include "kq_BuildText.h"
#include "kq_Directory.h"
#include "kq_Display.h"
#include "kq_Evaluate.h"
#include "kq_FileIO.h"
#include "kq_Font.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Rename83.h"
#include "kq_Timer.h"
#include "kq_Viewport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// These five switches hold 0 or 1 and start off; the on/off handlers near the end of the file
// write them through SetOnOffSwitch.
uint32_t kqgRender_wireframe = 0;
uint32_t kqgRender_points = 0;
uint32_t kqgRender_no_tri_strips = 0;
uint32_t kqgRender_no_tri_lists = 0;
uint32_t kqgRender_no_alpha = 0;

static const char kRule[] = "============================\n";

// Scripts being run by Exec, innermost last: their names as reported.
static int sExec_depth = 0;
// Entries 0 to sExec_depth - 1 are in use. RunScript pushes and pops them, and ConCmd_Exec
// searches them before it starts another script.
static char sExec_running[KQ_CONSOLE_MAX_EXEC_DEPTH][KQ_CONSOLE_NAME_SIZE];

static int ErrorColour() { return kqgConsole.layout.error_colour; }
static int CommandColour() { return kqgConsole.layout.command_colour; }

static char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static void UpperCase(char* text) {
  for (; *text; text++) *text = Upper(*text);
}

// CompareCommandNames also serves qsort in HelpListAll, so it takes pointers to the name pointers,
// hence the address-of operators.
static int SameWord(const char* a, const char* b) { return CompareCommandNames(&a, &b) == 0; }

// The integer the text starts with (optional sign, then digits), saturated to
// the 32-bit range; 0 when it starts with no digit.
static int32_t LeadingInt(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  const int negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    // Capping at 2147483648 after each digit keeps the next multiplication by ten far inside 64
    // bits, however long the digit string. The cap is one above INT32_MAX so that "-2147483648"
    // still comes out exactly; the positive case is trimmed after the sign is applied.
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return (int32_t)value;
}

// A double as an integer, truncated toward zero and saturated; NaN gives 0.
static int32_t ToInt(double value) {
  // Only NaN differs from itself. It must go first, because the two range tests below are false
  // for NaN and the cast would then be undefined.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int32_t)value;
}

// A script name: the argument cut at the first '.' of its last path
// component, with ".CFG" appended (so "../x" keeps its folder part). At most
// KQ_CONSOLE_NAME_SIZE bytes, terminator included.
static void ScriptName(const char* argument, char* out) {
  // The search for the dot starts after the last slash, so dots in folder names do not cut the
  // name: "../x.txt" becomes "../x.CFG", and "a.b.c" becomes "a.CFG".
  const char* base = argument;
  for (const char* p = argument; *p; p++) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const char* dot = strchr(base, '.');
  size_t n = dot ? (size_t)(dot - argument) : strlen(argument);
  // Five bytes are kept back for ".CFG" and its terminator, which the second memcpy brings along,
  // so at most 251 characters of the argument survive.
  if (n > KQ_CONSOLE_NAME_SIZE - 5) n = KQ_CONSOLE_NAME_SIZE - 5;
  memcpy(out, argument, n);
  memcpy(out + n, ".CFG", 5);
}

// Opens name for reading as given, then upper-cased (the name the system
// reports), so that a script is found on a case-sensitive file system too.
// upper receives the upper-cased name.
static kqFile* OpenAnyCase(const char* name, char* upper) {
  snprintf(upper, KQ_CONSOLE_NAME_SIZE, "%s", name);
  UpperCase(upper);
  kqFile* file = kq_fopen(name, "rt");
  // The second attempt is made only when upper-casing changed something; otherwise it would repeat
  // the open that has just failed. The caller closes the file it gets.
  if (!file && strcmp(name, upper) != 0) file = kq_fopen(upper, "rt");
  return file;
}

// The whole file in a heap block (size in *size), or NULL for an empty file,
// one that cannot be held in memory or one that cannot be read.
static char* ReadWholeFile(kqFile* file, uint32_t* size) {
  *size = kq_FileSize(file);
  // Callers get the same NULL for an empty file and for a failure, so Exec and List both do
  // nothing further with it and print no error.
  if (*size == 0) return NULL;
  // The block has no terminator, so it must be read by *size and not as a string. The caller
  // releases it with MemFree.
  char* block = (char*)MemAlloc(*size, 0);
  if (!block) return NULL;
  if (kq_fread(file, block, *size) != *size) {
    MemFree(block);
    return NULL;
  }
  return block;
}

//--------------------------------------------------------------------------
// PIPE file
//--------------------------------------------------------------------------

int ConsolePipeOpen(const char* name) {
  // The caller must have closed any earlier pipe, because pipe_file is overwritten below without
  // being closed. ConCmd_Pipe does this through PipeFinish.
  if (!name) return 0;
  char built[KQ_CONSOLE_NAME_SIZE];
  ScriptName(name, built);
  UpperCase(built);
  // The name is stored before the open is tried, so that ConCmd_Pipe can report it on failure as
  // well as on success.
  memcpy(kqgConsole.pipe_name, built, sizeof(built));
  kqgConsole.pipe_file = kq_fopen(kqgConsole.pipe_name, "wt");
  return kqgConsole.pipe_file != NULL;
}

void ConsolePipeClose(void) {
  if (!kqgConsole.pipe_file) return;
  kq_fclose(kqgConsole.pipe_file);
  kqgConsole.pipe_file = NULL;
}

//--------------------------------------------------------------------------
// Console control
//--------------------------------------------------------------------------

void ConCmd_Close(int /*argc*/, char** /*argv*/) { kq_Console_Close(); }

void ConCmd_Debug(int /*argc*/, char** /*argv*/) {
  // From now on ConsoleIsListed lets the engine rows through, so a later Help shows them; this
  // handler itself prints only a banner.
  kqgConsole.debug_mode = 1;
  kq_Console_Printf("%s", kRule);
  kq_Console_Printf("DEBUG COMMANDS AVAILABLE\n");
  kq_Console_Printf("%s", kRule);
}

// Every listed name in columns of 17 advances of 'H'. When not even one
// column fits (a narrow console or a font without an advance) the names
// go one to a line.
static void HelpListAll() {
  const int w = (int)kq_Font_GetCharWidth(kqgConsole.layout.font, 'H');
  const int width = kqgConsole.layout.width;
  // With an advance of 8 and a width of 640, a column needs 136, so 4 columns fit and each is then
  // widened to 160. A zero advance skips the division.
  int columns = w > 0 ? width / (17 * w) : 0;
  if (columns < 1) columns = 1;
  const int column_width = width / columns;

  // Only pointers are gathered, so sorting them leaves the order of the command table alone. The
  // array is as large as the table and cannot overflow.
  const char* names[KQ_CONSOLE_MAX_COMMANDS];
  int count = 0;
  for (int i = 0; i < kqgConsole.command_count; i++) {
    if (ConsoleIsListed(&kqgConsole.commands[i])) names[count++] = kqgConsole.commands[i].name;
  }
  qsort(names, count, sizeof(names[0]), CompareCommandNames);

  kq_Console_Printf("%s", kRule);
  for (int i = 0; i < count; i++) {
    const int column = i % columns;
    // The first column starts at the left edge; the others are moved to a computed position, 480
    // for column 3 when columns are 160 wide.
    if (column == 0)
      kq_Console_Printf("@C(%i)%s", CommandColour(), names[i]);
    else
      kq_Console_Printf("@C(%i)@J(%03i)%s", CommandColour(), column * column_width, names[i]);
    // A row ends at its last column or at the last name, so a part-filled row is closed too: 6
    // names in 4 columns break after the fourth and the sixth.
    if (column == columns - 1 || i == count - 1) kq_Console_Printf("\n");
  }
  kq_Console_Printf("%s", kRule);
}

void ConCmd_Help(int argc, char** argv) {
  if (argc == 0) {
    HelpListAll();
    return;
  }
  if (argc > 1) {
    kq_Console_Printf("@C(%i)Supply one command as an argument", ErrorColour());
    return;
  }
  // The loop goes on after a match, so rows that share a name each print their help. An unknown
  // name prints nothing, and neither does a row that is currently unlisted.
  for (int i = 0; i < kqgConsole.command_count; i++) {
    const kqConsoleCommand* row = &kqgConsole.commands[i];
    if (!SameWord(row->name, argv[0]) || !ConsoleIsListed(row)) continue;
    kq_Console_Printf("%s", kRule);
    kq_Console_Printf("@C(%i)%s\n", CommandColour(), row->help ? row->help : "");
    kq_Console_Printf("%s", kRule);
  }
}

//--------------------------------------------------------------------------
// Scripts
//--------------------------------------------------------------------------

// Feeds a script through key input as if typed, from an empty edit line.
static void RunScript(const char* name, const char* text, uint32_t size) {
  kq_Console_Printf("Executing '%s'\n", name);
  // Text left on the edit line would otherwise become the start of the script's first line.
  memset(kqgConsole.history[0], 0, KQ_CONSOLE_LINE_SIZE);
  // The slot is filled before the depth is raised. ConCmd_Exec has already refused a depth of
  // KQ_CONSOLE_MAX_EXEC_DEPTH, so the index stays in range.
  snprintf(sExec_running[sExec_depth], KQ_CONSOLE_NAME_SIZE, "%s", name);
  sExec_depth++;
  // An Exec line inside the script re-enters ConCmd_Exec from within this loop, so the name has to
  // stay on the stack until the last character is fed.
  for (uint32_t i = 0; i < size; i++) kq_Console_KeyInput(text[i]);
  sExec_depth--;
}

void ConCmd_Exec(int argc, char** argv) {
  if (argc != 1) {
    kq_Console_Printf("@C(%i)Supply one filename argument only.\n", ErrorColour());
    return;
  }
  char name[KQ_CONSOLE_NAME_SIZE];
  char upper[KQ_CONSOLE_NAME_SIZE];
  ScriptName(argv[0], name);
  // A script that is already running is not run again: a script that runs
  // itself, or runs another twice, would otherwise run exponentially often.
  snprintf(upper, sizeof(upper), "%s", name);
  // Running scripts are recorded in upper case, so this copy makes "init" and "INIT" count as the
  // same script and lets a plain strcmp decide.
  UpperCase(upper);
  // Reaching the depth limit and finding the name on the stack lead to the same refusal. A script
  // that has finished is off the stack, so it may be run again.
  int running = sExec_depth >= KQ_CONSOLE_MAX_EXEC_DEPTH;
  for (int i = 0; i < sExec_depth && !running; i++) running = strcmp(sExec_running[i], upper) == 0;
  if (running) {
    kq_Console_Printf("@C(%i)Scripts nested too deeply: '%s' not run.\n", ErrorColour(), upper);
    return;
  }
  kqFile* file = OpenAnyCase(name, upper);
  if (!file) {
    kq_Console_Printf("@C(%i)file '%s' does not exist.\n", ErrorColour(), upper);
    return;
  }
  // The cursor goes back to the start to match the edit line that RunScript clears. A script that
  // cannot be opened leaves the cursor where it was.
  kqgConsole.cursor = 0;
  uint32_t size = 0;
  char* text = ReadWholeFile(file, &size);
  if (text) {
    RunScript(upper, text, size);
    MemFree(text);
  }
  // The file is closed only after the whole script has run, so nested scripts each hold a file and
  // a text block open.
  kq_fclose(file);
}

// Ends an open pipe. Closing comes before the message, so pipe_file is already NULL when the
// message is printed.
static void PipeFinish() {
  char name[KQ_CONSOLE_NAME_SIZE];
  memcpy(name, kqgConsole.pipe_name, sizeof(name));
  ConsolePipeClose();
  kq_Console_Printf("Piping to '%s' complete.\n", name);
}

void ConCmd_Pipe(int argc, char** argv) {
  if (argc > 1) {
    kq_Console_Printf("@C(%i)Supply nothing, or one command as a filename.\n", ErrorColour());
    return;
  }
  if (argc == 0) {
    if (kqgConsole.pipe_file)
      PipeFinish();
    else
      kq_Console_Printf("@C(%i)I wasn't piping.\n", ErrorColour());
    return;
  }
  // The old pipe is finished before the new name is tried, so if the new file cannot be created no
  // pipe is left open.
  if (kqgConsole.pipe_file) PipeFinish();
  if (ConsolePipeOpen(argv[0]))
    kq_Console_Printf("Subsequent commands piping to '%s'.\n", kqgConsole.pipe_name);
  else
    kq_Console_Printf("@C(%i)Unable to create '%s'.\n", ErrorColour(), kqgConsole.pipe_name);
}

void ConCmd_List(int argc, char** argv) {
  if (argc != 1) {
    kq_Console_Printf("@C(%i)Supply one filename argument only.\n", ErrorColour());
    return;
  }
  char upper[KQ_CONSOLE_NAME_SIZE];
  // The name is used as typed, without the ".CFG" that Exec adds: "x" looks for "x" and then "X",
  // so a script must be listed with its extension.
  kqFile* file = OpenAnyCase(argv[0], upper);
  if (!file) {
    kq_Console_Printf("@C(%i)file '%s' does not exist.\n", ErrorColour(), upper);
    return;
  }
  uint32_t size = 0;
  char* text = ReadWholeFile(file, &size);
  if (text) {
    kq_Console_Printf("%s", kRule);
    // Characters go out one by one because the block has no terminator and a '%' in the file must
    // not be read as a format.
    for (uint32_t i = 0; i < size; i++) kq_Console_PutChar(text[i]);
    kq_Console_Printf("%s", kRule);
    MemFree(text);
  }
  kq_fclose(file);
}

//--------------------------------------------------------------------------
// Information
//--------------------------------------------------------------------------

void ConCmd_Build(int argc, char** /*argv*/) {
  if (argc != 0) {
    kq_Console_Printf("@C(%i)No arguments please.\n", ErrorColour());
    return;
  }
  kq_Console_Printf("%s\n", kq_GetBuildString());
}

void ConCmd_Version(int /*argc*/, char** /*argv*/) {
  // These macros give the time this source file was compiled, so the date moves only when this
  // file is built again. The versions below are literals to be changed by hand.
  kq_Console_Printf("Last full rebuild date %s %s\n", __DATE__, __TIME__);
  kq_Console_Printf("material version %d.%d\n", 5, 0);
  kq_Console_Printf("model version %d.%d\n", 6, 0);
  kq_Console_Printf("lump version %d.%d\n", 4, 0);
}

// The display keeps no adapter description or driver text, so both print
// empty.
void ConCmd_Video(int /*argc*/, char** /*argv*/) {
  kq_Console_Printf("============VIDEO============\n");
  kq_Console_Printf("VIDEO HARDWARE:\n\t%s\n", "");
  kq_Console_Printf("DRIVER:\n\t%s\n", "");
  kq_Console_Printf("\n");
  kq_Console_Printf("Window Size:%ix%ix\n", kqgDisplay_state.fb_width, kqgDisplay_state.fb_height);
  kq_Console_Printf("Window format:%s\n",
                    kq_GetImageFormatName((int32_t)kqgDisplay_state.fb_image_format));
  kq_Console_Printf("\n");
  kq_Console_Printf("%s", kRule);
}

// Lists the plain files of a folder or pattern relative to the folder the
// command started in, and leaves the current folder as it found it.
void ConCmd_Dir(int argc, char** argv) {
  kq_Console_Printf("%s", kRule);
  char start[KQ_MAX_PATH];
  if (PDGetCurrentDirectory(start, sizeof(start)) != 0) {
    kq_Console_Printf("%s", kRule);
    return;
  }
  char pattern[KQ_MAX_PATH];
  snprintf(pattern, sizeof(pattern), "*.*");
  if (argc > 0) {
    // Changing into the argument is a test of whether it names a folder. "DATA" then searches
    // "DATA\*.*", while "*.CFG" fails the test and is used as the pattern itself.
    if (kq_chdir(argv[0]) == 0) {
      // The test has moved the current folder, so it is put back at once; the pattern built next
      // is relative to the starting folder.
      PDSetCurrentDirectory(start);
      snprintf(pattern, sizeof(pattern), "%s\\*.*", argv[0]);
    } else {
      snprintf(pattern, sizeof(pattern), "%s", argv[0]);
    }
  }
  // Only one search can be open at a time, so it must be closed before leaving, and with the same
  // folder text, which PDFindClose compares. A pattern that matches nothing prints an empty
  // listing.
  if (PDFindFirstFile(start, pattern) == 0) {
    for (const char* name = kq_NextFileInFolder(); name; name = kq_NextFileInFolder())
      kq_Console_Printf("%s\n", name);
    PDFindClose(start);
  }
  kq_Console_Printf("%s", kRule);
}

//--------------------------------------------------------------------------
// Viewports
//--------------------------------------------------------------------------

// Evaluates text; prints the evaluator's error and answers 0 on failure.
static int EvaluateArgument(const char* text, double* value) {
  int error = 0;
  *value = kq_Evaluate(text, &error);
  if (error != 0) {
    kq_Console_PrintEvalError(error);
    return 0;
  }
  return 1;
}

// The one- and two-argument forms of the viewport setters: *all is set for
// the one-argument form, else *index names the viewport. Answers 0 when the
// arguments do not evaluate or their count is wrong (nothing to do).
static int ViewportValue(int argc, char** argv, int* all, int32_t* index, float* value) {
  // One argument such as "90" is a value for all viewports; two such as "1 90" are an index and a
  // value. Both go through the evaluator, so expressions work too.
  double v = 0.0;
  if (argc == 1) {
    if (!EvaluateArgument(argv[0], &v)) return 0;
    *all = 1;
    *value = (float)v;
    return 1;
  }
  if (argc != 2) return 0;
  double n = 0.0;
  // The second argument is not evaluated once the first has failed, so a single error is printed.
  if (!EvaluateArgument(argv[0], &n) || !EvaluateArgument(argv[1], &v)) return 0;
  *all = 0;
  *index = ToInt(n);
  *value = (float)v;
  return 1;
}

static kqViewport* ViewportOrComplain(int32_t index) {
  kqViewport* viewport = kq_Viewport_GetByIndex(index);
  // The message is printed here, so callers need only return on NULL.
  if (!viewport) kq_Console_Printf("@C(%i)viewport Too Big\n", ErrorColour());
  return viewport;
}

void ConCmd_SetFOV(int argc, char** argv) {
  int all = 0;
  int32_t index = 0;
  float v = 0.0f;
  if (!ViewportValue(argc, argv, &all, &index, &v)) return;
  if (all) {
    for (kqViewport* vp = kqgViewports; vp; vp = vp->next) {
      // Viewports without a camera are passed over silently here, while naming one by index gives
      // an error.
      if (vp->camera) kq_Viewport_SetFOV(vp, v);
    }
    kq_Console_Printf("Setting all viewport fov's to:%3.3f\n", v);
    return;
  }
  kqViewport* viewport = ViewportOrComplain(index);
  if (!viewport) return;
  if (!viewport->camera) {
    kq_Console_Printf("@C(%i)viewport %i has no camera\n", ErrorColour(), index);
    return;
  }
  kq_Viewport_SetFOV(viewport, v);
  // This prints the value read back from the viewport, not the one typed; the form for all
  // viewports prints the typed one.
  kq_Console_Printf("Setting viewport %i fov to:%3.3f\n", index, kq_Viewport_GetFOV(viewport));
}

void ConCmd_SetYON(int argc, char** argv) {
  int all = 0;
  int32_t index = 0;
  float v = 0.0f;
  if (!ViewportValue(argc, argv, &all, &index, &v)) return;
  // The limit is applied before the two forms part, so the stored and the printed value agree:
  // 20000 is set and reported as 10000.
  if (v > 10000.0f) v = 10000.0f;
  if (all) {
    for (kqViewport* vp = kqgViewports; vp; vp = vp->next) vp->far_plane = v;
    kq_Console_Printf("Setting all viewport YON's to:%3.3f\n", v);
    return;
  }
  kqViewport* viewport = ViewportOrComplain(index);
  if (!viewport) return;
  viewport->far_plane = v;
  kq_Console_Printf("Setting viewport %i YON to:%3.3f\n", index, v);
}

void ConCmd_SetHither(int argc, char** argv) {
  int all = 0;
  int32_t index = 0;
  float v = 0.0f;
  if (!ViewportValue(argc, argv, &all, &index, &v)) return;
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0.01, as do
  // zero and negative values.
  if (!(v >= 0.01f)) v = 0.01f;
  if (all) {
    for (kqViewport* vp = kqgViewports; vp; vp = vp->next) vp->near_plane = v;
    kq_Console_Printf("Setting all viewport HITHER's to:%3.3f\n", v);
    return;
  }
  kqViewport* viewport = ViewportOrComplain(index);
  if (!viewport) return;
  viewport->near_plane = v;
  kq_Console_Printf("Setting viewport %i HITHER to:%3.3f\n", index, v);
}

static uint32_t Channel(const char* text) {
  const int32_t v = LeadingInt(text);
  // "300" gives 255, "-4" gives 0, and text with no leading number gives 0.
  return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v;
}

static void AmbientUsage() {
  kq_Console_Printf(
      "USAGE1: kq_SetAmbient <ViewPort> <X> where X is brightness (0 to 255, R=X, G=X, B=X)\n");
  kq_Console_Printf("USAGE2: kq_SetAmbient <ViewPort> <R> <G> <B>  (0 to 255)\n");
  kq_Console_Printf("USAGE3: kq_SetAmbient <ViewPort> (Display current settings for viewport)\n");
}

void ConCmd_SetAmbient(int argc, char** argv) {
  // Three arguments are refused because they would give red and green without blue.
  if (argc != 1 && argc != 2 && argc != 4) {
    AmbientUsage();
    return;
  }
  // The arguments are read as plain integers and not evaluated as in SetFOV: "1+1" means viewport
  // 1, and a word means viewport 0. An index with no viewport returns without a message.
  const int32_t index = LeadingInt(argv[0]);
  kqViewport* viewport = kq_Viewport_GetByIndex(index);
  if (!viewport) return;
  if (argc == 1) {
    const uint32_t c = viewport->ambient_colour;
    kq_Console_Printf("ambient for viewport %i : %d, %d, %d\n", index, (int)((c >> 16) & 0xFF),
                      (int)((c >> 8) & 0xFF), (int)(c & 0xFF));
    AmbientUsage();
    return;
  }
  uint32_t r, g, b;
  if (argc == 2) {
    r = g = b = Channel(argv[1]);
  } else {
    r = Channel(argv[1]);
    g = Channel(argv[2]);
    b = Channel(argv[3]);
  }
  // Channel keeps each part within one byte, so the parts cannot overlap. The top byte is always
  // 255: 10, 20, 30 is stored as 0xFF0A141E.
  viewport->ambient_colour = 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Components are ORed into place unclamped, so one above 255 spills into the
// next byte.
void ConCmd_FogColour(int argc, char** argv) {
  if (!kqgViewports) {
    kq_Console_Printf("@C(%i)There is no viewport.\n", ErrorColour());
    return;
  }
  // The first viewport stands for all of them: its colour is the one displayed, and its alpha is
  // the one kept when three numbers are given. The result is then written to every viewport.
  uint32_t c = kqgViewports->fog_colour;
  if (argc == 0) {
    kq_Console_Printf("alpha %d\nred %d\ngreen %d\nblue %d\n", (int)(c >> 24),
                      (int)((c >> 16) & 0xFF), (int)((c >> 8) & 0xFF), (int)(c & 0xFF));
    return;
  }
  if (argc == 2 || argc > 4) {
    kq_Console_Printf("Incorrect parameters\n");
    return;
  }
  if (argc == 1) {
    // A single argument is the whole colour in hexadecimal, alpha first. "FF102030" sets alpha
    // 255, but "102030" sets alpha 0 and does not keep the old one.
    c = (uint32_t)strtoul(argv[0], NULL, 16);
  } else {
    const uint32_t r = (uint32_t)LeadingInt(argv[0]);
    const uint32_t g = (uint32_t)LeadingInt(argv[1]);
    const uint32_t b = (uint32_t)LeadingInt(argv[2]);
    // The cast and the shift bind before the choice, so only the fourth argument is shifted. Its
    // bits above the low eight fall off the top: 256 gives alpha 0.
    const uint32_t a = argc == 4 ? (uint32_t)LeadingInt(argv[3]) << 24 : (c & 0xFF000000u);
    c = a | (r * 0x10000u) | (g * 0x100u) | b;
  }
  for (kqViewport* vp = kqgViewports; vp; vp = vp->next) vp->fog_colour = c;
}

//--------------------------------------------------------------------------
// Frame rate and diagnostics
//--------------------------------------------------------------------------

void ConCmd_ClampFPS(int argc, char** argv) {
  if (argc == 0) return;
  const int32_t n = LeadingInt(argv[0]);
  // The mode passed is 3 for v-sync, 1 for no clamp and 2 for a fixed rate, the only one given a
  // rate. Text without a leading number reads as 0 and so removes the clamp.
  if (n == -1) {
    kq_SetFrameRateClamp(3, 0.0f);
    kq_Console_Printf("FPS Clamped to v-sync\n");
  } else if (n == 0) {
    kq_SetFrameRateClamp(1, 0.0f);
    kq_Console_Printf("FPS Clamp removed\n");
  } else {
    kq_SetFrameRateClamp(2, (float)n);
    kq_Console_Printf("FPS Clamped to %i\n", n);
  }
}

void ConCmd_ShowFPS(int /*argc*/, char** /*argv*/) {
  ShowFrameRate();
  kq_Console_Printf("FPS Monitor Activated\n");
}

void ConCmd_HideFPS(int /*argc*/, char** /*argv*/) {
  HideFrameRate();
  kq_Console_Printf("FPS Monitor Deactivated\n");
}

void ConCmd_ShowAR(int /*argc*/, char** /*argv*/) {
  kq_AR_ShowDiagnostics();
  kq_Console_Printf("Action replay & timing diagnostics activated\n");
}

void ConCmd_HideAR(int /*argc*/, char** /*argv*/) {
  kq_AR_HideDiagnostics();
  kq_Console_Printf("Action replay & timing diagnostics deactivated\n");
}

//--------------------------------------------------------------------------
// Render debug switches
//--------------------------------------------------------------------------

// "ON" sets the switch, "OFF" clears it; anything else prints the usage.
static void SetOnOffSwitch(uint32_t* value, const char* usage, int argc, char** argv) {
  if (argc == 1 && SameWord(argv[0], "ON")) {
    *value = 1;
  } else if (argc == 1 && SameWord(argv[0], "OFF")) {
    *value = 0;
  } else {
    // The usage text is itself the format, so it must contain exactly one %i, for the colour, and
    // no other conversion.
    kq_Console_Printf(usage, ErrorColour());
  }
}

void ConCmd_Wireframe(int argc, char** argv) {
  SetOnOffSwitch(&kqgRender_wireframe, "@C(%i)Invalid usage, WIREFRAME < on / off >\n", argc, argv);
}

void ConCmd_DrawPoint(int argc, char** argv) {
  SetOnOffSwitch(&kqgRender_points, "@C(%i)Invalid usage, DRAWPOINT < on / off >\n", argc, argv);
}

void ConCmd_NoTriStrip(int argc, char** argv) {
  SetOnOffSwitch(&kqgRender_no_tri_strips,
                 "@C(%i)Invalid usage,NOTRISTRIP < on / off >\nIf on tri strips in models are not "
                 "rendered.",
                 argc, argv);
}

void ConCmd_NoTriList(int argc, char** argv) {
  SetOnOffSwitch(&kqgRender_no_tri_lists,
                 "@C(%i)Invalid usage,NOTRILIST < on / off >\nIf on tri lists in models are not "
                 "rendered.",
                 argc, argv);
}

void ConCmd_NoAlpha(int argc, char** argv) {
  SetOnOffSwitch(&kqgRender_no_alpha, "@C(%i)Invalid usage,DRAWNOALPHA < on / off >\n", argc, argv);
}

void ConCmd_ModelDebug(int argc, char** argv) {
  if (argc == 0) {
    kq_Console_Printf(
        "@C(%i)Invalid usage, modeldebug "
        "[fnorms][vnorms][centres][boxes][ticks][all][none][shadshape]",
        ErrorColour());
    return;
  }
  // Each word maps to the flag bits it adds. "boxes" covers two bits, both spellings of centres
  // share one, and "all" is the union of the other rows.
  struct Keyword {
    const char* word;
    uint16_t bits;
  };
  static const Keyword kKeywords[] = {{"ticks", 0x800}, {"fnorms", 0x8},  {"vnorms", 0x10},
                                      {"centres", 0x1}, {"centers", 0x1}, {"boxes", 0x6},
                                      {"all", 0x81F}};
  // Bits start from zero on every call, so the words given replace the earlier setting and do not
  // add to it. A word not in the table adds nothing.
  uint16_t bits = 0;
  for (int i = 0; i < argc; i++) {
    // "none" drops only what came before it, so order matters: "boxes none ticks" ends as 0x800.
    if (SameWord(argv[i], "none")) bits = 0;
    for (const Keyword& k : kKeywords) {
      if (SameWord(argv[i], k.word)) bits |= k.bits;
    }
  }
  for (kqViewport* vp = kqgViewports; vp; vp = vp->next) {
    // Lumps are reached only through active viewports that have both a camera and a world; other
    // worlds keep their flags.
    if (!vp->camera || !vp->active || !vp->world) continue;
    for (kqLump* lump = vp->world; lump; lump = kq_Lump_NextInTree(lump, vp->world))
      lump->debug_display_flags = bits;
  }
}

void ConCmd_Multitexture(int argc, char** argv) {
  if (argc == 1) {
    // Any word other than those tested selects level 1, so "on", "1" and "5" all do the same.
    if (SameWord(argv[0], "0") || SameWord(argv[0], "off"))
      kqgMultitexture_level = 0;
    else if (SameWord(argv[0], "3"))
      kqgMultitexture_level = 3;
    else if (SameWord(argv[0], "2"))
      kqgMultitexture_level = 2;
    else
      kqgMultitexture_level = 1;
    // Existing materials are updated after a level is given, even if it is the same as before. The
    // mask has every bit set except 0x10.
    for (kqMaterial* m = kqgMaterials; m; m = kq_Material_GetNext(m))
      kq_UpdateMaterial(m, 0xFFFFFFEFu);
  }
  kq_Console_Printf("Single pass multitexture ");
  if (kqgMultitexture_level == 0)
    kq_Console_Printf("off\n");
  else
    kq_Console_Printf("Level %d\n", (int)kqgMultitexture_level);
}

//--------------------------------------------------------------------------
// Files and the window
//--------------------------------------------------------------------------

void ConCmd_MungeFiles(int argc, char** /*argv*/) {
  if (argc != 0) {
    kq_Console_Printf("@C(%i)No arguments please !\n", ErrorColour());
    return;
  }
  kq_MungeFolder("DATA", 1, 0x60000, 0, 0);
}

void ConCmd_DeactivateWindow(int argc, char** argv) {
  if (argc == 0) {
    kq_Console_Printf("Deactivate Window = %d\n", kqgKeep_active_in_background ? 0 : 1);
  } else if (argc == 1) {
    // The stored flag has the opposite sense to the command: 0 sets keep-active to 1. Text with no
    // leading number reads as 0 and does the same.
    kqgKeep_active_in_background = LeadingInt(argv[0]) == 0 ? 1 : 0;
  } else {
    kq_Console_Printf("@C(%i)Incorrect Parameters", ErrorColour());
  }
}

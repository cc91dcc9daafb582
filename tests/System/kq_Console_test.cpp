/*
 * Exercises the console core: running lines, looking up and adding rows, splitting arguments,
 * completing and editing the typed line, recording pipes, scrolling and layout. Tests enter text
 * as a whole line, by command name or key by key, then compare what the scroll-back gained with
 * exact strings or look into kqgConsole itself. A recording handler stands in for real commands,
 * so the arguments it receives can be inspected. The fixture sets up the evaluator before the
 * console and shuts the console down after each test.
 */
#include "kq_ConsoleLocal.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Evaluate.h"
#include "kq_FileIO.h"

#include <gtest/gtest.h>

#include "kq_ConsoleTranscript.h"
#include "kq_TestSupport.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records the arguments a row's handler receives.
std::vector<std::string> gArgs;
// Counts handler runs, so a row that was found but refused shows up as no call.
int gCalls;

// Clears the list first, so gArgs holds the arguments of the latest call alone. They are copied
// into strings to be compared after the handler has returned.
void RecordArgs(int argc, char** argv) {
  gCalls++;
  gArgs.clear();
  for (int i = 0; i < argc; i++) gArgs.push_back(argv[i]);
}

class Console : public ::testing::Test, public ConsoleTranscript {
protected:
  void SetUp() override {
    kq_Eval_Init(NULL);
    kq_Console_Init();
    // These are globals and would otherwise carry over from the test before.
    gArgs.clear();
    gCalls = 0;
    kqConsoleLayout layout = {};
    layout.visible_lines = 20;
    layout.error_colour = 1;
    layout.command_colour = 2;
    kq_Console_SetLayout(&layout);
  }
  void TearDown() override { kq_Console_Shutdown(); }

  static void Type(const std::string& keys) {
    for (char c : keys) kq_Console_KeyInput(c);
  }
  // Entry 0 of the history is the line being typed; lines that were run start at entry 1.
  static std::string EditLine() { return kqgConsole.history[0]; }

  ScratchFolder scratch_;  // pipe files are written here
};

TEST_F(Console, ExecuteLinePrintsValueOrError) {
  struct Case {
    const char* line;
    int result;
    const char* printed;
  };
  // Integral values print without decimals and others with six. The remainder takes the sign of
  // its left side, so -7%3 is -1, and @ raises to a power, so 2@40 is 1099511627776.
  const Case cases[] = {
      {"2*3", 1, "=6\n"},
      {"1/4", 1, "=0.250000\n"},
      {"-7%3", 1, "=-1\n"},
      {"2@40", 1, "=1099511627776\n"},  // integral, past the range of %i
      {"1+", 0, "@C(1)error:@C(1)Bad Syntax\n>"},
      {"FOO(1)", 0, "@C(1)error:@C(1)Unknown function\n>"},
      {"kq_Video", 0, "@C(1)error:@C(1)Unknown variable/constant\n>"},  // engine row, debug off
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, kq_Console_ExecuteLine(c.line)) << c.line;
    EXPECT_EQ(c.printed, Output()) << c.line;
  }
  // An error number without a text of its own falls back to "Generic".
  kq_Console_PrintEvalError(9);
  EXPECT_EQ("@C(1)error:@C(1)Generic\n>", Output());
}

TEST_F(Console, BuiltInRows) {
  ASSERT_EQ(31, kqgConsole.command_count);
  const kqConsoleCommand* rows = kqgConsole.commands;
  EXPECT_STREQ("Close", rows[0].name);
  EXPECT_STREQ("HELP\nLists all commands", rows[1].help);
  EXPECT_EQ(4u, rows[2].flags);
  EXPECT_STREQ("salad", rows[30].name);
  EXPECT_EQ(3, rows[30].arg_limit);
  EXPECT_EQ(0, rows[29].arg_limit);
  EXPECT_EQ(&rows[1], kq_Console_FindCommand("Help"));
  EXPECT_EQ(&rows[1], kq_Console_FindCommand("HELP"));
  // Two rows share this name, and the lookup stops at the first of them in table order, row 27.
  EXPECT_EQ(&rows[27], kq_Console_FindCommand("KQ_FOGCOLOUR"));
  EXPECT_STREQ(rows[27].help, rows[28].help);
  // The whole name has to match; only tab completion works with a prefix.
  EXPECT_EQ(nullptr, kq_Console_FindCommand("Hel"));

  // The table holds 511 rows; further ones are refused.
  while (kq_Console_AddCommand("extra", "", KQ_CONCMD_COMMAND, RecordArgs, 0))
    ;
  EXPECT_EQ(KQ_CONSOLE_MAX_COMMANDS, kqgConsole.command_count);
}

TEST_F(Console, EngineRowsNeedDebugMode) {
  kq_Console_AddCommand("kq_Probe", "", KQ_CONCMD_DEBUG, RecordArgs, 0);
  EXPECT_EQ(0, kq_Console_RunCommand("kq_probe", "1"));
  EXPECT_EQ(0, gCalls);
  kqgConsole.debug_mode = 1;
  EXPECT_EQ(1, kq_Console_RunCommand("kq_probe", "1"));
  EXPECT_EQ(1, gCalls);
  // An empty or null name is answered with 0, even with debug mode on.
  EXPECT_EQ(0, kq_Console_RunCommand("", "1"));
  EXPECT_EQ(0, kq_Console_RunCommand(nullptr, "1"));
}

TEST_F(Console, ArgumentSplitting) {
  struct Case {
    int limit;
    const char* rest;
    std::vector<std::string> args;
  };
  // Limit 0 splits at spaces, tabs and commas, drops empty pieces and stops after 16 arguments.
  // Limit 1 passes the rest untouched. A higher limit splits off words until the last argument
  // takes what remains: in "one  ,two three" the first space ends "one" and is used up, leaving "
  // ,two three".
  const Case cases[] = {
      {0, "x, y z", {"x", "y", "z"}},
      {0, " ,\t a,,b  ", {"a", "b"}},
      {0, "", {}},
      {1, "  a b ", {"  a b "}},
      {1, "", {}},
      {2, "one  ,two three", {"one", " ,two three"}},
      {2, "one", {"one"}},
      {3, "a.b = 1, 2", {"a.b", "=", "1, 2"}},
      {3, "a.b", {"a.b"}},
      {0,
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"}},
  };
  for (const Case& c : cases) {
    // The console starts afresh for each case, or the lookup would find the first "rec" row with
    // its old limit.
    kq_Console_Init();
    kq_Console_AddCommand("rec", "", KQ_CONCMD_COMMAND, RecordArgs, c.limit);
    EXPECT_EQ(1, kq_Console_RunCommand("REC", c.rest));
    EXPECT_EQ(c.args, gArgs) << c.limit << " '" << c.rest << "'";
  }

  // The line's rest keeps only printable characters after the first space.
  kq_Console_Init();
  kq_Console_AddCommand("rec", "", KQ_CONCMD_COMMAND, RecordArgs, 1);
  // The tab and the 0x7f character are dropped without leaving a space, so "a" and "b" join to
  // "ab".
  EXPECT_EQ(1, kq_Console_ExecuteLine("rec a\tb\x7f c"));
  EXPECT_EQ(std::vector<std::string>{"ab c"}, gArgs);

  // A rest longer than the argument buffer is cut, not overrun.
  const std::string long_rest(3000, 'w');
  EXPECT_EQ(1, kq_Console_RunCommand("rec", long_rest.c_str()));
  ASSERT_EQ(1u, gArgs.size());
  // The argument buffer holds 1024 characters, the last of them the terminator.
  EXPECT_EQ(1023u, gArgs[0].size());
}

TEST_F(Console, VariableRows) {
  kq_Console_AddCommand("flag", "", KQ_CONCMD_BOOL, NULL, 0);
  kq_Console_AddCommand("count", "", KQ_CONCMD_INT, NULL, 0);
  kq_Console_AddCommand("scale", "", KQ_CONCMD_FLOAT, NULL, 0);
  kqConsoleCommand* title = kq_Console_AddCommand("title", "", KQ_CONCMD_STRING, NULL, 1);
  ASSERT_NE(nullptr, title);
  // A string row gets its buffer when it is added, and the value word holds that buffer's address.
  ASSERT_NE(0u, title->value);

  struct Case {
    const char* line;
    const char* printed;
  };
  // The rows build on each other. Text that is neither "true" nor a number turns a flag off, while
  // a number row reports an error and keeps its old value, so "count x" still shows 3. Reading
  // stops at the first character that doesn't fit, so "+3x" gives 3.
  const Case cases[] = {
      {"flag true", "flag = TRUE\n"},
      {"flag 0", "flag = FALSE\n"},
      {"flag 7", "flag = TRUE\n"},
      {"flag yes", "flag = FALSE\n"},
      {"flag", "flag = FALSE\n"},
      {"count -12", "count = -12\n"},
      {"count +3x", "count = 3\n"},
      {"count x", "Error: Expected decimal got character\ncount = 3\n"},
      {"scale .5", "scale = 0.500000\n"},
      {"scale -2e1", "scale = -20.000000\n"},
      {"scale abc", "Error: Expected decimal got character\nscale = -20.000000\n"},
      {"title hello world", "title = hello world\n"},
      {"title", "title = hello world\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1, kq_Console_ExecuteLine(c.line)) << c.line;
    EXPECT_EQ(c.printed, Output()) << c.line;
  }

  // A long string keeps its terminator inside the row's buffer.
  const std::string long_text(300, 's');
  kq_Console_RunCommand("title", long_text.c_str());
  const char* buffer = (const char*)(uintptr_t)title->value;
  EXPECT_EQ(std::string(KQ_CONSOLE_STRING_SIZE - 1, 's'), std::string(buffer));

  // Shutting down releases the string buffer and clears the word that pointed to it. TearDown
  // shuts the console down once more, so a second call has to be harmless.
  kq_Console_Shutdown();
  EXPECT_EQ(0u, title->value);
  EXPECT_EQ(nullptr, kqgConsole.text);
}

// A row's value word holds either a number or the string buffer: a row
// flagged as both is refused and leaves the table as it was.
TEST_F(Console, StringAndNumberRowIsRefused) {
  const int count = kqgConsole.command_count;
  for (const uint32_t number : {KQ_CONCMD_BOOL, KQ_CONCMD_INT, KQ_CONCMD_FLOAT}) {
    // Cleared on every pass, so the error checked below comes from this combination and not from
    // the one before.
    kqgLast_error = 0;
    EXPECT_EQ(nullptr, kq_Console_AddCommand("both", "", KQ_CONCMD_STRING | number, nullptr, 1));
    EXPECT_EQ((uint32_t)KQ_ERROR_CONSOLE_STRING_AND_NUMBER, kqgLast_error) << number;
  }
  EXPECT_EQ(count, kqgConsole.command_count);
  EXPECT_EQ(nullptr, kq_Console_FindCommand("both"));
  EXPECT_EQ(0, kq_Console_ExecuteLine("both 7"));  // falls through to the evaluator

  // Number kinds may share a row: each setter only writes a number.
  kqConsoleCommand* numbers =
      kq_Console_AddCommand("numbers", "", KQ_CONCMD_BOOL | KQ_CONCMD_INT, nullptr, 0);
  ASSERT_NE(nullptr, numbers);
  EXPECT_EQ(1, kq_Console_ExecuteLine("numbers 7"));
  EXPECT_EQ(7u, numbers->value);
}

TEST_F(Console, TabCompletion) {
  Type("x\b");  // an edit leaves an empty stem
  // Names come in alphabetical order regardless of case, which puts "salad" between "Pipe" and
  // "Version", and after the last one the list begins again.
  const char* const visible[] = {"Build", "Close", "Exec",  "Help",    "kq_DeactivateWindow",
                                 "List",  "Pipe",  "salad", "Version", "Build"};
  for (const char* name : visible) {
    // Repeated tabs go on from the stem that was typed, not from the name just filled in;
    // otherwise "Build" would match nothing but itself.
    kq_Console_KeyInput(9);
    EXPECT_EQ(name, EditLine());
    EXPECT_EQ((int)strlen(name), kqgConsole.cursor);
  }

  // Without debug mode no engine row matches and the line stays.
  kq_Console_Init();
  Type("kq_s\t");
  EXPECT_EQ("kq_s", EditLine());

  kq_Console_Init();
  kqgConsole.debug_mode = 1;
  Type("kq_s");
  for (const char* name : {"kq_SetAmbient", "kq_SetFOV", "kq_SetHither", "kq_SetYON", "kq_ShowAR",
                           "kq_ShowFPS", "kq_SetAmbient"}) {
    kq_Console_KeyInput(9);
    EXPECT_EQ(name, EditLine());
  }
  // The first edit starts a new stem; the word after the last space completes.
  Type("\b\b\b\b\b\b\b\b\b\b\b\b\bhelp cl\t");
  EXPECT_EQ("help Close", EditLine());
}

TEST_F(Console, TabCompletionStaysInsideTheEditLine) {
  const std::string long_name(200, 'z');
  kq_Console_AddCommand(long_name.c_str(), "", KQ_CONCMD_COMMAND, RecordArgs, 0);
  // Fills the next history entry with a known text, so a completion that wrote past the edit line
  // would show up there.
  memset(kqgConsole.history[1], 'h', KQ_CONSOLE_LINE_SIZE - 1);
  Type("say it zz\t");
  // "say it " takes 7 characters and the terminator one, and the long name is cut to what is left.
  EXPECT_EQ("say it " + std::string(KQ_CONSOLE_EDIT_SIZE - 1 - 7, 'z'), EditLine());
  EXPECT_EQ(KQ_CONSOLE_EDIT_SIZE - 1, kqgConsole.cursor);
  EXPECT_EQ(std::string(KQ_CONSOLE_LINE_SIZE - 1, 'h'), std::string(kqgConsole.history[1]));
}

TEST_F(Console, LineEditing) {
  // The function edits the line in place and returns how far the cursor moves. The size counts the
  // terminator, so a size of 4 leaves room for three characters.
  struct Case {
    const char* line;
    int key;
    int cursor;
    int size;
    const char* after;
    int move;
  };
  // Keys 29 and 28 step left and right, 11 and 12 jump to the start and end, 8 deletes before the
  // cursor and 127 at it. Code 0x141 has the low byte of 'A' and must be refused whole, not cut
  // down to a letter.
  const Case cases[] = {
      {"abc", 29, 0, 16, "abc", 0},   {"abc", 29, 2, 16, "abc", -1},
      {"abc", 28, 3, 16, "abc", 0},   {"abc", 28, 1, 16, "abc", 1},
      {"abc", 11, 2, 16, "abc", -2},  {"abc", 12, 1, 16, "abc", 2},
      {"abc", 8, 0, 16, "abc", 0},    {"abc", 8, 2, 16, "ac", -1},
      {"abc", 127, 3, 16, "abc", 0},  {"abc", 127, 1, 16, "ac", 0},
      {"abc", 'X', 1, 16, "aXbc", 1}, {"abc", 'X', 3, 16, "abcX", 1},
      {"abc", 'X', 4, 16, "abc", 0},  // cursor beyond the line
      {"abc", 1, 1, 16, "abc", 0},    {"abc", 200, 1, 16, "abc", 0},
      {"abc", 9, 1, 16, "abc", 0},    {"abc", 0x141, 1, 16, "abc", 0},
      {"abc", 'X', 2, 4, "abX", 1},  // a full line loses its last character
      {"abc", 'X', 3, 4, "abc", 0},  // no room at the end
  };
  for (const Case& c : cases) {
    char line[16];
    snprintf(line, sizeof(line), "%s", c.line);
    EXPECT_EQ(c.move, kq_TextLine_Edit(line, c.key, c.cursor, c.size)) << c.line << " " << c.key;
    EXPECT_STREQ(c.after, line) << c.line << " " << c.key;
  }

  // The console's edit line holds at most 94 characters.
  const std::string line94(94, 'a');
  Type(line94 + "b");
  EXPECT_EQ(line94, EditLine());
  // Key 0x1d is the step to the left, so 47 of them take the cursor from 94 to 47. The new letter
  // pushes the last "a" out of the full line: 47 + 1 + 46 = 94.
  Type(std::string(47, '\x1d') + "c");
  EXPECT_EQ(std::string(47, 'a') + "c" + std::string(46, 'a'), EditLine());
  EXPECT_EQ(48, kqgConsole.cursor);
}

TEST_F(Console, KeyInputRunsLinesAndKeepsHistory) {
  // A script of CRLF lines runs each line once and echoes an empty line after each.
  Type("1+1\r\n2*3\r\n4");
  EXPECT_EQ("@C(2)1+1\n=2\n@C(2)\n@C(2)2*3\n=6\n@C(2)\n", Output());
  EXPECT_EQ("4", EditLine());  // a last line without a break does not run
  // The empty lines between the two were echoed but did not enter the history.
  EXPECT_EQ("2*3", std::string(kqgConsole.history[1]));
  EXPECT_EQ("1+1", std::string(kqgConsole.history[2]));

  // Of the 40 lines run, the latest 31 are kept: entry 1 holds "39" and entry 31 holds "9", as 40
  // - 31 = 9.
  for (int i = 0; i < 40; i++) Type(std::to_string(i) + "\n");
  EXPECT_EQ("39", std::string(kqgConsole.history[1]));
  EXPECT_EQ("9", std::string(kqgConsole.history[31]));
  EXPECT_EQ("", EditLine());
}

TEST_F(Console, PipeRecordsLinesThatRan) {
  remove("LOG.CFG");
  ASSERT_EQ(1, ConsolePipeOpen("log.txt"));
  EXPECT_STREQ("LOG.CFG", kqgConsole.pipe_name);
  Type("1+1\n");         // ran: recorded
  Type("1+\n");          // failed: not recorded
  Type("\n");            // empty: not recorded
  Type("PIPELINE=3\n");  // contains PIPE: never recorded
  Type("help\n");        // a command: recorded
  Type("x=2\n");
  // Closing the console ends the recording too, so the file is complete before it is read back.
  kq_Console_Close();
  EXPECT_EQ(nullptr, kqgConsole.pipe_file);

  kqFile* f = kq_fopen("LOG.CFG", "rb");
  ASSERT_NE(nullptr, f);
  char buffer[256] = {};
  const uint32_t size = kq_FileSize(f);
  ASSERT_LT(size, sizeof(buffer));
  EXPECT_EQ(size, kq_fread(f, buffer, size));
  kq_fclose(f);
  EXPECT_EQ("1+1\nhelp\nx=2\n", std::string(buffer, size));

  EXPECT_EQ(1, ConsolePipeOpen("a.b.c"));
  EXPECT_STREQ("A.CFG", kqgConsole.pipe_name);
  ConsolePipeClose();
  remove("A.CFG");
  remove("LOG.CFG");
}

TEST_F(Console, ScrollKeepsTheLastLinesInView) {
  kqConsoleLayout layout = *kq_Console_GetLayout();
  layout.visible_lines = 2;
  kq_Console_SetLayout(&layout);
  kq_Console_Printf("a\nb\nc\n");
  // The empty line after the last break counts as a line in view, so with two visible lines the
  // view starts at "c". Printing "dd" fills that empty line and doesn't scroll; the break after it
  // does.
  EXPECT_EQ('c', kqgConsole.text[kqgConsole.first_shown]);
  kq_Console_Printf("dd");
  EXPECT_EQ('c', kqgConsole.text[kqgConsole.first_shown]);
  kq_Console_Printf("\n");
  EXPECT_EQ('d', kqgConsole.text[kqgConsole.first_shown]);

  // All the text fits into ten lines, so the view returns to the beginning.
  layout.visible_lines = 10;
  kq_Console_SetLayout(&layout);
  EXPECT_EQ(0u, kqgConsole.first_shown);
}

TEST_F(Console, TextGrowsAndLongMessagesAreCut) {
  std::string expected;
  for (int i = 0; i < 400; i++) {
    const std::string line = "line " + std::to_string(i) + " of the scroll-back text\n";
    kq_Console_Printf("%s", line.c_str());
    expected += line;
  }
  EXPECT_EQ(expected, Output());
  // The buffer grows in whole blocks and is the smallest number of blocks that is larger than the
  // text plus the reserve. The two checks below bound it from both sides.
  EXPECT_EQ(0u, kqgConsole.text_capacity % KQ_CONSOLE_TEXT_BLOCK);
  EXPECT_LT(kqgConsole.text_length + KQ_CONSOLE_TEXT_RESERVE, kqgConsole.text_capacity);
  EXPECT_GE(kqgConsole.text_length + KQ_CONSOLE_TEXT_RESERVE + KQ_CONSOLE_TEXT_BLOCK,
            kqgConsole.text_capacity);

  const std::string huge(5000, 'q');
  kq_Console_Printf("%s", huge.c_str());
  // One print is limited by the formatting buffer, so the text beyond it is lost, not continued in
  // a second piece.
  EXPECT_EQ(std::string(KQ_CONSOLE_PRINT_SIZE - 1, 'q'), Output());
}

std::string gHooked;

// Appends each formatted piece, since one executed line may print in several calls.
void Hook(const char* format, va_list args) {
  char buffer[256];
  vsnprintf(buffer, sizeof(buffer), format, args);
  gHooked += buffer;
}

TEST_F(Console, PrintHookTakesAllOutput) {
  gHooked.clear();
  kq_Console_SetPrintHook(Hook);
  kq_Console_ExecuteLine("6*7");
  // The hook is a global setting and is removed before the check, so later output reaches the
  // scroll-back again.
  kq_Console_SetPrintHook(NULL);
  EXPECT_EQ("=42\n", gHooked);
  EXPECT_EQ("", Output());
}

TEST_F(Console, Layouts) {
  kqConsoleLayout layout = {};
  layout.x = 5;
  layout.width = 70;
  layout.text_colour = -1;
  layout.error_colour = 10;
  layout.command_colour = 9;
  kq_Console_SetLayout(&layout);
  const kqConsoleLayout* l = kq_Console_GetLayout();
  // Colours outside the accepted range fall back to 0, as -1 and 10 do here, while 9 is kept.
  EXPECT_EQ(0, l->text_colour);
  EXPECT_EQ(0, l->error_colour);
  EXPECT_EQ(9, l->command_colour);
  EXPECT_EQ(5, l->work_x);
  EXPECT_EQ(70, l->work_width);

  struct Case {
    int w, h, x, width, height;
  };
  // The default leaves 50 pixels free on each side and takes 40 off the height: 1024 by 512 gives
  // 924 by 472. The pointer l refers to the console's own layout, so it shows each new default
  // without being fetched again.
  for (const Case& c : {Case{1024, 512, 50, 924, 472}, Case{1023, 601, 50, 923, 561},
                        Case{640, 480, 50, 540, 440}}) {
    kqgDisplay_state.fb_width = c.w;
    kqgDisplay_state.fb_height = c.h;
    kq_Console_DefaultLayout();
    EXPECT_EQ(nullptr, l->font);
    EXPECT_EQ(c.x, l->x);
    EXPECT_EQ(20, l->y);
    EXPECT_EQ(c.width, l->width);
    EXPECT_EQ(c.height, l->height);
    EXPECT_EQ(c.width, l->work_width);
    EXPECT_EQ(0x96000080u, l->background);
    EXPECT_EQ(0, l->text_colour);
    EXPECT_EQ(1, l->error_colour);
    EXPECT_EQ(2, l->command_colour);
  }
}

// A line that matches a word of the group gets one of the group's replies. In a reply "$" stands
// for the word as it was typed, capitals included, and "*" for a word of the group that is marked
// usable.
TEST_F(Console, RepliesToUnknownWords) {
  kqConsoleReplyGroup& g = kqgConsole.replies[1];
  g.word_count = 2;
  snprintf(g.words[0], sizeof(g.words[0]), "hello");
  snprintf(g.words[1], sizeof(g.words[1]), "world");
  g.reply_count = 1;
  snprintf(g.replies[0], sizeof(g.replies[0]), "$ to * then");

  // No usable word: '*' inserts nothing instead of searching forever.
  EXPECT_EQ(1, kq_Console_ExecuteLine("HELLO"));
  EXPECT_EQ("HELLO to  then\n", Output());

  // Only "world" is usable now, so "*" has a single choice and the reply can be compared exactly.
  g.usable[1] = 1;
  EXPECT_EQ(1, kq_Console_ExecuteLine("hello"));
  EXPECT_EQ("hello to world then\n", Output());

  // A group without replies leaves the word to the evaluator.
  g.reply_count = 0;
  EXPECT_EQ(0, kq_Console_ExecuteLine("hello"));
}

}  // namespace

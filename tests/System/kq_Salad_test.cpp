/*
 * Drives the salad parser, printer, path functions and console command on real allocations. Text
 * goes in through the global parser state, SaladParse builds a tree in the bank the parser names,
 * and the printer writes that tree through the console sink, where it can be compared as a string.
 * The banks, the parser state and the printer state are globals shared by the tests, so the
 * fixture clears the banks and the parser before each one. Several tests print a salad, parse that
 * text and print again, because named items come out sorted and the first print need not match the
 * input.
 */
#include "kq_ConsoleLocal.h"
#include "kq_Memory.h"
#include "kq_Salad.h"

#include <gtest/gtest.h>

#include "kq_ConsoleTranscript.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens bank 0 as a bank's owner would: its pools (or a memory stack), the
// first string block and a root salad named "game".
class Salad : public ::testing::Test, public ConsoleTranscript {
protected:
  using ConsoleTranscript::Run;  // not the test framework's own Run
  // Memory comes up first because OpenBank allocates from it. The banks are cleared before the
  // bank is opened; clearing them afterwards would lose its pools and its string block.
  void SetUp() override {
    MemInit(NULL);
    kq_Console_Init();
    memset(kqgSalad_banks, 0, sizeof(kqgSalad_banks));
    memset(&kqgSalad_parser, 0, sizeof(kqgSalad_parser));
    OpenBank(0, 0);
  }
  // Reverse order of SetUp: the bank gives back its memory while the memory system is still
  // running. Only bank 0 is closed here, so a test that opens another bank closes it itself.
  void TearDown() override {
    CloseBank(0);
    kq_Console_Shutdown();
    MemShutdown();
  }

  // A stack_size of 0 selects three pools plus separately allocated string blocks; any other size
  // puts everything on one memory stack. The root pointer stays null, so a test that uses the
  // console command sets it afterwards. The bank is overwritten without being freed, so an open
  // bank has to go through CloseBank first.
  static void OpenBank(int bank, uint32_t stack_size) {
    kqSaladBank& b = kqgSalad_banks[bank];
    memset(&b, 0, sizeof(b));
    if (stack_size)
      b.stack = MemCreateStack(stack_size, 0, "salad");
    else {
      b.salad_pool = MemCreatePool(sizeof(kqSalad), 64, 1, "salads", 0);
      b.named_pool = MemCreatePool(KQ_SALAD_NAMED_ITEM_SIZE, 64, 1, "named", 0);
      b.unnamed_pool = MemCreatePool(KQ_SALAD_UNNAMED_ITEM_SIZE, 64, 1, "unnamed", 0);
    }
    b.blocks[0] = b.stack ? (char*)MemStackAlloc(b.stack, KQ_SALAD_BLOCK_SIZE, 0)
                          : (char*)MemAlloc(KQ_SALAD_BLOCK_SIZE, 0);
    b.in_use = 1;
    b.root_name = "game";
  }
  // With a stack, one call frees items and strings together, since the string blocks were cut from
  // it too. With pools, the blocks are freed one by one. The final clear leaves a bank with
  // neither pools nor stack, a state that AllocationFailuresAreErrors uses on purpose.
  static void CloseBank(int bank) {
    kqSaladBank& b = kqgSalad_banks[bank];
    if (b.stack)
      MemDestroyStack(b.stack);
    else {
      for (char* block : b.blocks) MemFree(block);
      MemDestroyPool(b.salad_pool);
      MemDestroyPool(b.named_pool);
      MemDestroyPool(b.unnamed_pool);
    }
    memset(&b, 0, sizeof(b));
  }

  // The parser reads from global state, so position and bank are set for each call. The error is
  // reset as well, which means Error() speaks of the latest parse only. The text must stay alive
  // while the parse runs.
  static kqSalad* Parse(const char* text, int bank = 0) {
    kqgSalad_parser.pos = text;
    kqgSalad_parser.bank = bank;
    kqgSalad_parser.error = NULL;
    return SaladParse();
  }
  // No error becomes an empty string, so tests can compare with "" and no std::string is built
  // from a null pointer.
  static std::string Error() { return kqgSalad_parser.error ? kqgSalad_parser.error : ""; }

  // The salad as the console sink writes it, starting on the current line.
  std::string Print(kqSalad* salad) {
    // This first result is dropped on purpose: it takes away console text from earlier, so that
    // the second call answers the salad alone.
    Output();
    kqgSalad_indent = 0;
    kqgSalad_continue_line = 1;
    kqgSalad_sink = SaladConsoleSink;
    kq_Salad_Print(salad);
    return Output();
  }
  // A number item keeps the bits of a float in its value, so they are copied, not converted: 1.0f
  // is stored as 0x3F800000, which a plain cast would turn into 1065353216.
  static float Number(const kqSaladItem* item) {
    float f;
    memcpy(&f, &item->value, sizeof(f));
    return f;
  }
};

TEST_F(Salad, ParsesAndPrints) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // The expected texts fix the printer's layout. Unnamed items come before named ones, and named
  // ones come in name order whatever the input order, as z, y, x shows. Quotes stay only where a
  // bare word would not do: on an empty string, on one with a space, or on one that starts with a
  // digit. A dot in a name splits it even inside quotes, so "x.y z" makes a salad x that holds "y
  // z".
  const Case cases[] = {
      {"a = 1, b = \"two words\", c = { 1, 2, 3 }", "a = 1\nb = \"two words\"\nc = { 1, 2, 3 }"},
      {"d = { e = 1 }", "d = \n{\n  e = 1\n}"},
      {"1, 2, 3", "1, 2, 3"},
      {"1, { 2 }", "1\n{ 2 }"},
      {"z = 1\ny = 2, // two\r\nx = -1.5e2 //", "x = -150\ny = 2\nz = 1"},
      {"hello_world.1, \"1abc\", \"\", word", "hello_world.1, \"1abc\", \"\", word"},
      {"a = 1, a = 2", "a = 2"},
      {"{ { 1 }, k = { } }", "\n{\n  { 1 }\n  k = {  }\n}"},
      {"n = {1}x = 2", "n = { 1 }\nx = 2"},  // no separator needed after a named salad
      {"", ""},
      {"1, 2 } 3", "1, 2"},  // a '}' ends the text's salad
      {"\"two words\" = 1, \"x.y z\" = \"\"", "\"two words\" = 1\nx = \n{\n  \"y z\" = \"\"\n}"},
  };
  for (const Case& c : cases) {
    kqSalad* salad = Parse(c.text);
    // Empty text still gives a salad, one without items, so null is not the answer for "nothing
    // read".
    ASSERT_NE(nullptr, salad);
    EXPECT_EQ("", Error()) << c.text;
    EXPECT_EQ(c.printed, Print(salad)) << c.text;
  }
}

TEST_F(Salad, PrintedTextParsesToTheSameSalad) {
  const char* text =
      "speed = 12.5, name = \"Red car\", gears = { 1, 2.5, -3 }\n"
      "engine = { rpm = 7000, parts = { a, \"b c\", { x = 1 } } }, 42, tag";
  const std::string once = Print(Parse(text));
  const std::string twice = Print(Parse(once.c_str()));
  EXPECT_EQ("", Error());
  EXPECT_EQ(once, twice);
  // Two empty prints would also be equal, so this checks that real content came through, with its
  // quotes.
  EXPECT_NE(std::string::npos, once.find("name = \"Red car\""));
}

// Strings up to the longest token print whole, however deep they stand: the
// printer's pieces are cut at 511 characters, so a long piece goes in parts.
TEST_F(Salad, LongStringsPrintWholeAndReadBack) {
  // One character less than the token size is the longest string the parser takes. The second and
  // third texts swap one 'w' for a space or a '-', which keeps that length but forces quotes.
  const std::string longest(KQ_SALAD_TOKEN_SIZE - 1, 'w');
  const std::string texts[] = {
      "\"" + longest + "\"",
      "a = \"" + longest.substr(1) + " \"",
      std::string(KQ_SALAD_MAX_DEPTH, '{') + "x = \"" + longest.substr(1) + "-\"" +
          std::string(KQ_SALAD_MAX_DEPTH, '}'),
      longest,
  };
  for (const std::string& text : texts) {
    kqSalad* salad = Parse(text.c_str());
    ASSERT_EQ("", Error()) << text.size();
    const std::string once = Print(salad);
    // The search leaves out one character because two of the texts hold only that many 'w's in a
    // row.
    EXPECT_NE(std::string::npos, once.find(longest.substr(1))) << text.size();
    kqSalad* again = Parse(once.c_str());
    EXPECT_EQ("", Error()) << text.size();
    EXPECT_EQ(once, Print(again)) << text.size();
  }
}

TEST_F(Salad, ErrorsStopTheParse) {
  struct Case {
    std::string text;
    const char* error;
    int unnamed;
  };
  // The messages are compared letter by letter, and the two spellings are distinct: "Unrecognized"
  // comes where a value is expected after '=', "Unrecognised" where a new item should start. The
  // last column is the number of unnamed items in the outer salad when the parse stopped. "1, 2, /
  // 3" keeps 2, and a hundred open braces leave 1, the outermost nested salad.
  const Case cases[] = {
      {"1 a", "Expecting separator", 1},
      {"a = = 1", "Expecting string, number, or salad", 0},
      {"= 1", "Unexpected '='", 0},
      {"a ;", "Expecting separator or '='", 0},
      {"a = ;", "Unrecognized token", 0},
      {"1, ;", "Unrecognised token", 1},
      {"1, 2, / 3", "Unrecognised token", 2},
      {"1, \"open", "Unterminated string", 1},
      {"a = -", "Unrecognized token", 0},
      {"x = " + std::string(600, 'w'), "Token too long", 0},
      {std::string(100, '{'), "Salad nested too deeply", 1},
      {"a = }", "Expecting string, number, or salad", 0},
  };
  for (const Case& c : cases) {
    kqSalad* salad = Parse(c.text.c_str());
    ASSERT_NE(nullptr, salad) << c.text;
    EXPECT_EQ(c.error, Error()) << c.text;
    EXPECT_EQ(c.unnamed, salad->count) << c.text;  // what was read stays
  }
  // A byte above 127 ends the text.
  kqSalad* salad = Parse("1, 2\x80, 3");
  EXPECT_EQ("", Error());
  EXPECT_EQ(2, salad->count);
}

// The nesting limit is on the tree: dotted names make levels without braces,
// and whatever the parser accepts prints to text that reads back the same.
TEST_F(Salad, TheDepthLimitCountsTheTreeSoPrintedTextReadsBack) {
  const auto braces = [](int n, const std::string& inside) {
    return std::string(n, '{') + inside + std::string(n, '}');
  };
  // Builds a path of that many names: dotted(3) is "p.p.p". Each name but the last becomes a
  // salad, so n names make n - 1 levels.
  const auto dotted = [](int names) {
    std::string path = "p";
    for (int i = 1; i < names; i++) path += ".p";
    return path;
  };
  const int max = KQ_SALAD_MAX_DEPTH;
  struct Case {
    std::string text;
    bool accepted;
  };
  // Levels are counted below the outer salad, and names and braces add up. "x.y = 1" adds one
  // level and "x.y = { 1 }" adds two, so inside max - 1 braces the first just fits and the second
  // does not. Likewise dotted(max + 1) = 1 makes exactly max levels.
  const Case cases[] = {
      {braces(max, "1"), true},
      {braces(max + 1, "1"), false},
      {braces(max - 1, "x.y = 1"), true},
      {braces(max - 1, "x.y.z = 1"), false},
      {braces(max - 2, "x.y = { 1 }"), true},
      {braces(max - 1, "x.y = { 1 }"), false},
      {dotted(max + 1) + " = 1", true},
      {dotted(max + 2) + " = 1", false},
      {dotted(max) + " = { 1 }", true},
      {dotted(max + 1) + " = { 1 }", false},
      {"a.b = 1, " + dotted(max + 2) + " = 2", false},
  };
  for (const Case& c : cases) {
    kqSalad* salad = Parse(c.text.c_str());
    ASSERT_NE(nullptr, salad) << c.text;
    if (!c.accepted) {
      EXPECT_EQ("Salad nested too deeply", Error()) << c.text;
      continue;
    }
    EXPECT_EQ("", Error()) << c.text;
    const std::string once = Print(salad);
    kqSalad* again = Parse(once.c_str());
    EXPECT_EQ("", Error()) << c.text;
    EXPECT_EQ(once, Print(again)) << c.text;
  }

  // The command counts the levels of its path too.
  kqgSalad_banks[0].root = Parse("");
  // The leading "game" picks the bank and adds no level. With max + 1 names the path itself just
  // fits, so its item is made, although the braces of the value would go one level too deep. With
  // max + 2 names the path is refused. In all three cases the root must still print to text that
  // parses without error.
  for (int names : {max, max + 1, max + 2}) {
    std::string path = "game." + dotted(names);
    char equals[] = "=";
    char value[] = "{ 1 }";
    char* argv[] = {&path[0], equals, value};
    ConCmd_Salad(3, argv);
    kqgSalad_parser.pos = "";
    const bool made = kq_Salad_Find(kqgSalad_banks[0].root, dotted(names).c_str(), 0) != nullptr;
    EXPECT_EQ(names <= max + 1, made) << names;
    const std::string once = Print(kqgSalad_banks[0].root);
    kqgSalad_parser.error = NULL;
    kqSalad* again = Parse(once.c_str());
    EXPECT_EQ("", Error()) << names;
    EXPECT_EQ(once, Print(again)) << names;
  }
}

TEST_F(Salad, PathsInsertAndFind) {
  kqSalad* salad = Parse("b = 5");
  // Insert makes the salads missing on the way, here a and a.b, and answers the last item.
  kqSaladItem* c = kq_Salad_Insert(salad, "a.b.c");
  ASSERT_NE(nullptr, c);
  kqSaladItem* a = kq_Salad_Find(salad, "a", 0);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(KQ_SALAD_SALAD, a->type);
  EXPECT_EQ(KQ_SALAD_SALAD, kq_Salad_Find(salad, "a.b", 0)->type);
  // Empty parts between dots are skipped, so this is the same path as a.b.c. A path of dots alone
  // names nothing and gives null below.
  EXPECT_EQ(c, kq_Salad_Find(salad, "..a..b.c.", 0));
  // Inserting an existing path answers the item already there, not a second one.
  EXPECT_EQ(c, kq_Salad_Insert(salad, "a.b.c"));
  EXPECT_STREQ("c", c->name);
  EXPECT_EQ(KQ_SALAD_NAMED, c->flags);

  EXPECT_EQ(nullptr, kq_Salad_Find(salad, "x.b", 0));  // also with a top-level b
  EXPECT_EQ(nullptr, kq_Salad_Find(salad, "b.c", 0));  // b is no salad
  EXPECT_EQ(nullptr, kq_Salad_Find(nullptr, "b", 0));
  EXPECT_EQ(nullptr, kq_Salad_Insert(salad, "..."));
  EXPECT_EQ(nullptr, kq_Salad_Insert(salad, std::string(600, 'p').c_str()));

  // Inserting below a number turns it into a salad.
  kqSaladItem* x = kq_Salad_Insert(salad, "b.x");
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(KQ_SALAD_SALAD, kq_Salad_Find(salad, "b", 0)->type);
  EXPECT_EQ(x, kq_Salad_Find(salad, "b.x", 0));
}

TEST_F(Salad, UnnamedItemsAndTheIterator) {
  kqSalad* salad = Parse("1, 2, 3");
  // After a parse the iterator is null, so a lookup without a name finds nothing until the test
  // points it at the first item.
  EXPECT_EQ(nullptr, kq_Salad_Find(salad, nullptr, 1));
  salad->iterator = salad->unnamed;
  EXPECT_EQ(1.0f, Number(kq_Salad_Find(salad, nullptr, 0)));
  // The third argument decides whether the iterator moves. The call above passed 0 and left it on
  // the 1; this one passes 1 and steps past it, so the next Insert answers the 2.
  EXPECT_EQ(1.0f, Number(kq_Salad_Find(salad, nullptr, 1)));
  EXPECT_EQ(2.0f, Number(kq_Salad_Insert(salad, nullptr)));  // handed out in order
  EXPECT_EQ(3.0f, Number(kq_Salad_Insert(salad, nullptr)));
  // Still 3: while the iterator has items left, Insert reuses them and adds none.
  EXPECT_EQ(3, salad->count);
  kqSaladItem* fresh = kq_Salad_Insert(salad, NULL);  // at the end: a new one
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(0u, fresh->type);
  EXPECT_EQ(4, salad->count);
  EXPECT_EQ(fresh, salad->unnamed->next->next->next);
}

// Checks the AVL invariants; answers the height.
int CheckTree(const kqSaladItem* node, std::vector<std::string>* names) {
  if (!node) return 0;
  const int l = CheckTree(node->left, names);
  // Adding the name between the two subtrees collects the names in tree order, which the caller
  // compares with a sorted list.
  names->push_back(node->name);
  const int r = CheckTree(node->right, names);
  // Balance is left height minus right height: subtrees of height 2 and 1 give 1. EXPECT is used
  // because ASSERT returns without a value and cannot stand in a function that returns int.
  EXPECT_EQ(l - r, node->balance) << node->name;
  EXPECT_LE(std::abs(l - r), 1) << node->name;
  return 1 + std::max(l, r);
}

TEST_F(Salad, NamedItemsStayBalancedAndSorted) {
  kqSalad* salad = Parse("");
  std::vector<std::string> inserted;
  for (int i = 0; i < 300; i++)  // ascending, descending and zig-zag runs
  {
    // Gives 0 to 99 rising, then 299 down to 200, then 1201, 1203 and so on rising in turn with
    // 1800, 1798 and so on falling. No number repeats, which matters because a repeated name would
    // add no node.
    const int k = i < 100 ? i : i < 200 ? 399 - i : (i % 2 ? 1000 + i : 2000 - i);
    char name[16];
    snprintf(name, sizeof(name), "n%04d", k);
    ASSERT_NE(nullptr, kq_Salad_Insert(salad, name));
    inserted.push_back(name);
  }
  std::sort(inserted.begin(), inserted.end());
  std::vector<std::string> names;
  const int height = CheckTree(salad->named, &names);
  EXPECT_EQ(inserted, names);
  EXPECT_LE(height, 12);  // 1.44 log2(300) + 1
}

TEST_F(Salad, BindingsReadAndWriteTheVariable) {
  int32_t gear = 2;
  float speed = 1.5f;
  char* label = NULL;
  kqSalad* salad = Parse("gear = 0, speed = 0, label = 0");
  kqSaladItem* items[] = {kq_Salad_Find(salad, "gear", 0), kq_Salad_Find(salad, "speed", 0),
                          kq_Salad_Find(salad, "label", 0)};
  // From here the value is the address of a variable, no longer the parsed 0. Only 32 bits of the
  // address are kept, so the variable must lie within that range, and it must outlive any use of
  // the item.
  items[0]->type = KQ_SALAD_BIND_INT;
  items[0]->value = (uint32_t)(uintptr_t)&gear;
  items[1]->type = KQ_SALAD_BIND_FLOAT;
  items[1]->value = (uint32_t)(uintptr_t)&speed;
  items[2]->type = KQ_SALAD_BIND_STRING;
  items[2]->value = (uint32_t)(uintptr_t)&label;
  // The numbers come from the variables, not from the parsed zeros, and a null string prints as 0.
  EXPECT_EQ("gear = 2\nlabel = 0\nspeed = 1.5", Print(salad));

  kqgSalad_parser.bank = 0;
  // Assign reads its value from the parser's current position, so the text is set before each
  // call. A fraction is cut towards zero: -7.9 becomes -7.
  kqgSalad_parser.pos = "-7.9";
  kq_SaladItem_Assign(items[0]);
  EXPECT_EQ(-7, gear);
  kqgSalad_parser.pos = " 1e40";
  kq_SaladItem_Assign(items[0]);
  EXPECT_EQ(INT32_MIN, gear);  // out of range, no undefined conversion
  kqgSalad_parser.pos = "\"fast one\"";
  kq_SaladItem_Assign(items[2]);
  ASSERT_NE(nullptr, label);
  // The label has to be a terminated copy, since in the parsed text a closing quote follows the
  // word.
  EXPECT_STREQ("fast one", label);
  EXPECT_EQ(KQ_SALAD_BIND_STRING, items[2]->type);
  kqgSalad_parser.pos = "}";
  kq_SaladItem_Assign(items[1]);  // not a value: nothing changes
  EXPECT_EQ(1.5f, speed);

  // The console command assigns through the binding and prints the value.
  kqgSalad_banks[0].root = salad;
  EXPECT_EQ("3.25\n", Run("salad game.speed = 3.25"));
  EXPECT_EQ(3.25f, speed);
  EXPECT_EQ(KQ_SALAD_BIND_FLOAT, items[1]->type);
  // Changing the variable directly shows that the command reads through the binding each time and
  // keeps no copy.
  gear = 11;
  EXPECT_EQ("11\n", Run("salad game.gear"));
}

TEST_F(Salad, ConsoleCommand) {
  kqgSalad_banks[0].root = Parse("a = 1, b = { c = \"x y\" }");
  // Bank 3 leaves unused banks in between; the bare command must list only the banks in use.
  OpenBank(3, 0);
  kqgSalad_banks[3].root_name = "menu";
  kqgSalad_banks[3].root = Parse("1, 2", 3);

  struct Case {
    const char* line;
    const char* printed;
  };
  // The lines run in order on the same salads, so later ones depend on earlier ones: game.b.d
  // reads the 4 set just before. An unknown path or bank prints an empty line.
  const Case cases[] = {
      {"salad", "game\nmenu\n\n"},
      {"salad game", "a = 1\nb = \n{\n  c = \"x y\"\n}\n"},
      {"salad menu", "1, 2\n"},
      {"salad game.b.c", "\"x y\"\n"},
      {"salad game.missing", "\n"},
      {"salad nothere.a", "\n"},
      {"salad game.b.d = 4", "4\n"},
      {"salad game.b.d", "4\n"},
      {"salad game.n = { 1, two }", "{ 1, two }\n"},
      {"salad game.a =", "1\n"},      // two arguments: shown, not set
      {"salad game.a = ;", "1\n"},    // not a value: unchanged
      {"salad game.s = \"x", "0\n"},  // unterminated string refused: s stays empty
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, Run(c.line)) << c.line;
  CloseBank(3);
}

TEST_F(Salad, StringStorageEndsWithAnError) {
  // 16 blocks of 4096 bytes: 400-byte strings fill them after about 160.
  std::string text;
  // Each string takes 400 bytes with its terminator. The letter changes from one string to the
  // next, so an overwritten neighbour would show.
  for (int i = 0; i < 200; i++) text += "\"" + std::string(399, (char)('a' + i % 26)) + "\",";
  kqSalad* salad = Parse(text.c_str());
  ASSERT_NE(nullptr, salad);
  EXPECT_EQ("Out of string storage", Error());
  const kqSaladBank& b = kqgSalad_banks[0];
  EXPECT_EQ(KQ_SALAD_STRING_BLOCKS - 1, b.current_block);
  for (char* block : b.blocks) EXPECT_NE(nullptr, block);
  // Strings do not run across blocks: 4096 / 400 gives 10 per block with 96 bytes left over, and
  // 16 blocks hold 160 of the 200.
  EXPECT_EQ(KQ_SALAD_STRING_BLOCKS * (KQ_SALAD_BLOCK_SIZE / 400), salad->count);

  // Every stored string is intact.
  int i = 0;
  for (const kqSaladItem* item = salad->unnamed; item; item = item->next, i++) {
    ASSERT_EQ(KQ_SALAD_STRING, item->type);
    EXPECT_EQ(std::string(399, (char)('a' + i % 26)), (const char*)(uintptr_t)item->value);
  }
}

TEST_F(Salad, AllocationFailuresAreErrors) {
  CloseBank(0);  // a bank without pools or stack has no memory
  // Here even the outer salad cannot be allocated, so the answer is null. When memory runs out
  // later, as below, the salad read so far comes back with the error set.
  EXPECT_EQ(nullptr, Parse("1, 2"));
  EXPECT_EQ("Out of memory", Error());

  // A small memory stack runs out part way.
  OpenBank(0, 256);
  kqSalad* salad = Parse("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18");
  ASSERT_NE(nullptr, salad);
  EXPECT_EQ("Out of memory", Error());
  EXPECT_GT(salad->count, 0);
  EXPECT_LT(salad->count, 18);

  // With enough stack everything comes from it.
  CloseBank(0);
  OpenBank(0, 0x10000);
  salad = Parse("a = 1, b = { 2, \"three\" }");
  EXPECT_EQ("", Error());
  EXPECT_EQ("a = 1\nb = { 2, three }", Print(salad));
}

}  // namespace

// Random and mutated text for the three readers of outside text: the
// evaluator, the console and the salad parser. Each input must simply come
// back; the sanitizers of the host build catch any read or write out of
// bounds on the way.
#include "kq_ConsoleLocal.h"
#include "kq_Evaluate.h"
#include "kq_Memory.h"
#include "kq_Salad.h"

#include <gtest/gtest.h>

#include "kq_TestSupport.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const int kInputs = 3000;

class TextSource {
public:
  TextSource(std::vector<std::string> seeds, const char* alphabet)
      : seeds_(std::move(seeds)), alphabet_(alphabet), random_(20061218u) {}

  // Every other input is a mutated seed, the rest is random text.
  std::string Next() {
    if (Pick(2) == 0) return Random(Pick(120));
    std::string s = seeds_[Pick((int)seeds_.size())];
    const int edits = 1 + Pick(6);
    for (int i = 0; i < edits; i++) Mutate(s);
    return s;
  }

  int Pick(int n) { return n <= 0 ? 0 : (int)(random_() % (uint32_t)n); }

private:
  char Char() {
    // Mostly the grammar's own characters, sometimes any byte.
    if (Pick(8) == 0) return (char)(1 + Pick(255));
    return alphabet_[Pick((int)strlen(alphabet_))];
  }
  std::string Random(int length) {
    std::string s;
    for (int i = 0; i < length; i++) s += Char();
    return s;
  }
  void Mutate(std::string& s) {
    const int at = Pick((int)s.size() + 1);
    switch (Pick(5)) {
      case 0: s.insert(at, 1, Char()); break;
      case 1:
        if (at < (int)s.size()) s.erase(at, 1 + Pick(4));
        break;
      case 2:
        if (at < (int)s.size()) s[at] = Char();
        break;
      case 3: s.insert(at, s.substr(Pick((int)s.size() + 1), Pick(20))); break;
      default: s.insert(at, std::string(Pick(600), Char())); break;  // long runs
    }
  }

  std::vector<std::string> seeds_;
  const char* alphabet_;
  std::mt19937 random_;
};

TEST(TextFuzz, Evaluator) {
  kq_Eval_Init(NULL);
  TextSource source({"2+3*4", "(2+3)*4", "-7%3", "X=5", "2*A=7", "0?5:6", "1<2<3",
                     "POW(2,POW(3,2))", "ATAN2(1,0)", "FMOD(7,-3)", "1&0.5|0^1", "SIN(90)*PI",
                     "LDEXP(1,40000)", "7%0", "A=B=C", "((((1))))", "1.2.3 4"},
                    "0123456789.+-*/%@&|^=!<>?:(),_ \tABCXYZabcSINPOWFMOD");
  for (int i = 0; i < kInputs; i++) {
    const std::string text = source.Next();
    int error = -1;
    kq_Evaluate(text.c_str(), &error);
    ASSERT_TRUE(error >= 0 && error <= 3) << text;
  }
  kq_Eval_Init(NULL);
}

// The names in a folder.
std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(TextFuzz, Console) {
  // The lines run include pipes and scripts: what they write stays in the
  // scratch folder.
  const std::set<std::string> before = Names(std::filesystem::current_path());
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  kq_Eval_Init(NULL);
  kq_Console_Init();
  kqgConsole.debug_mode = 1;
  kqConsoleLayout layout = {};
  layout.visible_lines = 5;
  kq_Console_SetLayout(&layout);
  TextSource source(
      {"help", "2*3", "salad game.a = 1", "salad", "kq_SetFOV 0 30", "Help kq_FogColour",
       "pipe log", "x, y z", "kq_s\t\t\t", "abc\x1d\x1d\x08\x7f\x0b\x0c\x1cq\n"},
      "abcdehlpqsxyz_kqKQ0123456789 ,.=+-*()\t\n\r\x08\x0b\x0c\x1c\x1d\x7f");
  for (int i = 0; i < kInputs; i++) {
    const std::string text = source.Next();
    if (i % 2) {
      kq_Console_ExecuteLine(text.c_str());
    } else {
      for (char c : text) kq_Console_KeyInput(c);
    }
    ASSERT_LT((int)strlen(kqgConsole.history[0]), KQ_CONSOLE_EDIT_SIZE) << text;
    ASSERT_LE(kqgConsole.cursor, (int)strlen(kqgConsole.history[0])) << text;
    if (i % 500 == 499) {
      // Keep the scroll-back text from growing for the whole run.
      kq_Console_Shutdown();
      kq_Console_Init();
      kqgConsole.debug_mode = 1;
      kq_Console_SetLayout(&layout);
    }
  }
  kq_Console_Shutdown();
  EXPECT_EQ(before, Names(scratch.home()));
}

// The salad as the console sink writes it, read back from the console's text.
std::string PrintSalad(kqSalad* salad) {
  const uint32_t mark = kqgConsole.text_length;
  kqgSalad_indent = 0;
  kqgSalad_continue_line = 1;
  kqgSalad_sink = SaladConsoleSink;
  kq_Salad_Print(salad);
  return kqgConsole.text ? std::string(kqgConsole.text + mark, kqgConsole.text_length - mark)
                         : std::string();
}

TEST(TextFuzz, Salad) {
  ScratchFolder scratch;  // console lines run here too
  MemInit(NULL);
  kq_Console_Init();
  TextSource source({"a = 1, b = \"two words\", c = { 1, 2, 3 }", "d = { e = 1 }", "1, { 2 }",
                     "x = -1.5e2 // note\n y = z.w", "{{{{}}}}", "a.b.c = { q = \"\" }, \"open"},
                    "abcxyz_.019-e{}=,\n\r\t \"/");
  const char* paths[] = {"a", "a.b", "b.c.d", "..", "c", "x.y", "d.e"};
  for (int i = 0; i < kInputs; i++) {
    // A fresh bank for each input, small enough that its storage runs out.
    kqSaladBank& b = kqgSalad_banks[0];
    memset(&b, 0, sizeof(b));
    b.stack = MemCreateStack(i % 3 ? 0x8000 : 600, 0, "fuzz");
    ASSERT_NE(0u, b.stack);
    b.in_use = 1;
    b.root_name = "game";

    const std::string text = source.Next();
    kqgSalad_parser.pos = text.c_str();
    kqgSalad_parser.bank = 0;
    kqgSalad_parser.error = NULL;
    kqgSalad_parser.depth = 0;
    b.root = SaladParse();
    if (b.root && !kqgSalad_parser.error) {
      // An accepted salad prints to text that reads back to the same salad
      // (read into a bank large enough for anything the text can hold).
      const std::string once = PrintSalad(b.root);
      kqSaladBank& copy = kqgSalad_banks[1];
      memset(&copy, 0, sizeof(copy));
      copy.stack = MemCreateStack(0x40000, 0, "copy");
      ASSERT_NE(0u, copy.stack);
      copy.in_use = 1;
      kqgSalad_parser.pos = once.c_str();
      kqgSalad_parser.bank = 1;
      kqSalad* again = SaladParse();
      EXPECT_TRUE(kqgSalad_parser.error == NULL) << kqgSalad_parser.error << "\n" << text;
      EXPECT_EQ(once, PrintSalad(again)) << text;
      MemDestroyStack(copy.stack);
      memset(&copy, 0, sizeof(copy));
      kqgSalad_parser.bank = 0;
      kqgSalad_parser.error = NULL;
    }
    if (b.root) {
      kqgSalad_indent = 0;
      kqgSalad_continue_line = 1;
      kqgSalad_sink = SaladConsoleSink;
      kq_Salad_Print(b.root);
      const char* path = paths[source.Pick(7)];
      kq_Salad_Find(b.root, path, 0);
      if (kqSaladItem* item = kq_Salad_Insert(b.root, path)) {
        kqgSalad_parser.pos = text.c_str() + source.Pick((int)text.size() + 1);
        kq_SaladItem_Assign(item);
      }
      const std::string line = std::string("salad game.") + path + " = " + text.substr(0, 60);
      kq_Console_ExecuteLine(line.c_str());
    }
    MemDestroyStack(b.stack);
    memset(&b, 0, sizeof(b));
    if (i % 500 == 499) {
      kq_Console_Shutdown();
      kq_Console_Init();
    }
  }
  kq_Console_Shutdown();
  MemShutdown();
}

}  // namespace

// The launcher's switch parser, language-name check and game path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LauncherLogic.h"

namespace {

struct Switch {
  std::string name;
  std::string value;
  bool operator==(const Switch& o) const { return name == o.name && value == o.value; }
};

void PrintTo(const Switch& s, std::ostream* os) { *os << s.name << "=[" << s.value << "]"; }

// Walks the switches of a whole process command line as every reader does:
// the first read from 0, then the next ones while a read succeeds.
std::vector<Switch> WalkSwitches(const std::string& commandLine) {
  const std::string line = StripProgramPath(commandLine);
  std::vector<Switch> switches;
  int pos = 0;
  std::string name;
  std::string value;
  while (ReadLauncherSwitch(line, pos, name, value)) {
    switches.push_back({name, value});
    if (switches.size() > 20) break;  // a parser that stops moving
  }
  return switches;
}

struct SwitchCase {
  const char* commandLine;
  std::vector<Switch> expected;
};

TEST(LauncherSwitches, CommandLinesGiveTheirSwitches) {
  const SwitchCase cases[] = {
      {"\"C:\\Program Files\\Skarnfall\\launcher.exe\" -game -page Advanced -d",
       {{"game", ""}, {"page", "Advanced"}, {"d", ""}}},
      {"launcher.exe -GAME", {{"game", ""}}},
      {"launcher.exe /game", {{"game", ""}}},
      {"launcher.exe -page Advanced -d", {{"page", "Advanced"}, {"d", ""}}},
      // No switch follows the value, so it is not read; the walk ends at it.
      {"launcher.exe -page Advanced", {{"page", ""}}},
      {"launcher.exe -game -d", {{"game", ""}, {"d", ""}}},
      {"launcher.exe -page \"Big -small thing\" -d", {{"page", "\"Big -small thing\""}, {"d", ""}}},
      {"launcher.exe game -game", {}},
      {"launcher.exe", {}},
      {"\"C:\\My Games\\launcher.exe\"", {}},
      {"   \"C:\\My Games\\launcher.exe\"    -safemode   ", {{"safemode", ""}}},
      // A value may hold blanks; extra blanks around it are trimmed.
      {"launcher.exe -page  Two Words   /D", {{"page", "Two Words"}, {"d", ""}}},
      {"launcher.exe -page Advanced -game", {{"page", "Advanced"}, {"game", ""}}},
      // An unclosed quote in the program path swallows the whole line.
      {"\"C:\\My Games\\launcher.exe -game", {}},
      {"launcher.exe\t-game\t-d", {{"game", ""}, {"d", ""}}},
  };
  for (const SwitchCase& c : cases) {
    EXPECT_EQ(c.expected, WalkSwitches(c.commandLine)) << c.commandLine;
  }
}

TEST(LauncherSwitches, ProgramPathIsCutOff) {
  EXPECT_EQ("-game -d", StripProgramPath("  \"C:\\A B\\launcher.exe\"   -game -d  "));
  EXPECT_EQ("-game", StripProgramPath("C:\\launcher.exe -game"));
  EXPECT_EQ("", StripProgramPath("C:\\launcher.exe"));
  EXPECT_EQ("", StripProgramPath(""));
  EXPECT_EQ("", StripProgramPath("\"unclosed -game"));
}

TEST(LauncherSwitches, ValueEndsOnlyAtABlankBeforeASwitchOutsideQuotes) {
  EXPECT_EQ(9, FindSwitchValueEnd("Advanced -d"));
  EXPECT_EQ(-1, FindSwitchValueEnd("-d"));
  EXPECT_EQ(-1, FindSwitchValueEnd("Advanced"));
  EXPECT_EQ(-1, FindSwitchValueEnd("\"a -b\""));
  EXPECT_EQ(7, FindSwitchValueEnd("\"a -b\" /c"));
  EXPECT_EQ(-1, FindSwitchValueEnd("trailing "));
}

TEST(LauncherSwitches, NoSwitchLeavesTheOutputsAlone) {
  std::string name = "keep";
  std::string value = "this";
  int pos = 0;
  EXPECT_FALSE(ReadLauncherSwitch("word -game", pos, name, value));
  EXPECT_EQ("keep", name);
  EXPECT_EQ("this", value);
  pos = 0;
  EXPECT_FALSE(ReadLauncherSwitch("", pos, name, value));
  EXPECT_EQ("keep", name);
}

TEST(LauncherLanguage, OnlyPlainNamesAreAccepted) {
  for (const char* good : {"ENG", "DEU", "en-GB", "pt_BR", "X1"})
    EXPECT_TRUE(IsPlainLanguageName(good)) << good;
  for (const char* bad : {"", "..\\evil", "C:\\x", "a/b", "ENG.", "EN G", "%TEMP%", "\\\\srv\\s"}) {
    EXPECT_FALSE(IsPlainLanguageName(bad)) << bad;
  }
}

TEST(LauncherGameStart, GameBesideTheLauncherOrTheBareName) {
  const std::string path = "C:\\My Games\\Skarnfall\\launcher.exe";
  const unsigned long n = static_cast<unsigned long>(path.size());

  GameStart start = BuildGameStart(path.c_str(), n, 260, false);
  EXPECT_EQ("C:\\My Games\\Skarnfall\\gamecore.exe", start.file);
  EXPECT_EQ("C:\\My Games\\Skarnfall\\", start.folder);
  start = BuildGameStart(path.c_str(), n, 260, true);
  EXPECT_EQ("C:\\My Games\\Skarnfall\\gamecore_d.exe", start.file);

  // Failed or cut-short module paths start the bare name without a folder.
  for (unsigned long length : {0ul, 260ul}) {
    start = BuildGameStart(path.c_str(), length, 260, false);
    EXPECT_EQ("gamecore.exe", start.file) << length;
    EXPECT_EQ("", start.folder) << length;
  }
  start = BuildGameStart("launcher.exe", 12, 260, true);
  EXPECT_EQ("gamecore_d.exe", start.file);
  EXPECT_EQ("", start.folder);
}

TEST(LauncherGameStart, LongFolderIsNotCut) {
  // 250 characters of folder leave less room than the game's name needs in
  // a 260-byte buffer; the path must still come out whole.
  const std::string folder = "C:\\" + std::string(246, 'f') + "\\";
  const std::string path = folder + "l.exe";
  ASSERT_LT(path.size(), 260u);
  const GameStart start =
      BuildGameStart(path.c_str(), static_cast<unsigned long>(path.size()), 260, true);
  EXPECT_EQ(folder + "gamecore_d.exe", start.file);
  EXPECT_GT(start.file.size(), 260u);
}

}  // namespace

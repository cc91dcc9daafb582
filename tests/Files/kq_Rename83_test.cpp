// The 8.3 renaming tool: character classes, the shortening chain, distinct
// names, and a walk over a small folder tree with both reports.
#include <ctype.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kq_FilesTestSupport.h"
#include "kq_Random.h"
#include "kq_Rename83.h"

namespace {

class Rename83 : public FilesTest {};

TEST_F(Rename83, FilterChar83Classes) {
  const struct {
    int c;
    int char_class;
    int expected;
  } cases[] = {
      {'a', 0, 'A'},   {'Z', 0, 'Z'},  {'5', 0, '5'}, {'_', 0, '_'},  {'-', 0, '_'}, {' ', 0, '_'},
      {'@', 0, '_'},   {0xE9, 0, '_'}, {'q', 5, 'Q'}, {'-', 5, '_'},  {'-', 1, '-'}, {'@', 1, '@'},
      {'~', 1, '~'},   {'(', 1, '('},  {'^', 1, '^'}, {'.', 1, '_'},  {' ', 1, '_'}, {'+', 1, '_'},
      {'q', 1, 'Q'},   {'a', 2, 'a'},  {':', 2, '_'}, {0x1F, 2, '_'}, {'*', 2, '*'}, {' ', 2, ' '},
      {0xE9, 2, 0xE9}, {'*', 3, '_'},  {'/', 4, '_'}, {':', 6, '_'},  {';', 7, '_'}, {'?', 3, '_'},
      {'\\', 3, '_'},  {0x1F, 3, '_'}, {'a', 3, 'a'}, {' ', 7, ' '},  {'-', 3, '-'}, {':', 8, ':'},
      {'a', -1, 'a'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, FilterChar83(c.c, c.char_class))
        << (char)c.c << " class " << c.char_class;
}

std::vector<kqRename83Record> Records(const std::vector<std::string>& names) {
  std::vector<kqRename83Record> records(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    memset(&records[i], 0, sizeof(kqRename83Record));
    strcpy(records[i].name, names[i].c_str());
  }
  return records;
}

std::vector<kqRename83Record*> Pointers(std::vector<kqRename83Record>& records) {
  std::vector<kqRename83Record*> pointers;
  for (kqRename83Record& r : records) pointers.push_back(&r);
  return pointers;
}

TEST_F(Rename83, ShorteningChain) {
  const struct {
    const char* name;
    int kind;
    const char* expected;
  } cases[] = {
      {"my_texture_256", 1, "MYTXTURE"},  // underscores, then "256", then a vowel
      {"short", 0, "SHORT"},
      {"abcdefgh", 3, "ABCDEFGH"},
      {"ab-cd", 1, "AB_CD"},
      {"ab-cd", 2, "AB-CD"},              // kind 2 keeps the wider class
      {"a_b_c_d_e_f", 1, "ABCD_E_F"},     // underscores only while too long
      {"level64map128x", 0, "LVELMAPX"},  // "64", then "128"
      {"Rhythmically", 1, "RHTHMCLL"},    // vowels, then y
      {"ABCDEFGHijk", 1, "ABCDFGHK"},     // capital vowels too, then lower-case letters
      {"BCDFGHJKLMNP", 1, "BCDFLMNP"},    // the middle character while too long
      {"Hello World!", 1, "HLLWORLD"},
      {"Hello World!", 2, "HLLWRLD!"},
  };
  for (const auto& c : cases) {
    std::vector<kqRename83Record> records = Records({c.name});
    std::vector<kqRename83Record*> p = Pointers(records);
    EXPECT_EQ(0, MakeName83(c.kind, 1, p.data()));
    EXPECT_STREQ(c.expected, records[0].short_name) << c.name << " kind " << c.kind;
  }
  std::vector<kqRename83Record> records = Records({"unchanged"});
  std::vector<kqRename83Record*> p = Pointers(records);
  MakeName83(4, 1, p.data());
  EXPECT_STREQ("", records[0].short_name);
}

TEST_F(Rename83, NamesOfOneFolderAreMadeDistinct) {
  kq_SetRandomSeed(1);
  std::vector<kqRename83Record> records = Records({"a-b", "photo", "a_b", "plain"});
  const char* extensions[] = {"txt", "tiff", "txt", ""};
  for (size_t i = 0; i < records.size(); ++i) {
    strcpy(records[i].extension, extensions[i]);
    records[i].has_extension = extensions[i][0] != '\0';
  }
  std::vector<kqRename83Record*> p = Pointers(records);
  MakeName83(1, 4, p.data());
  MakeRandomName83(1, p.data(), 4);
  std::map<std::string, std::string> by_old;
  for (kqRename83Record* r : p) by_old[r->name] = r->short_name;
  EXPECT_EQ("PHOTO.TIFF", by_old["photo.tiff"]);  // a four-letter extension stays whole
  EXPECT_EQ("PLAIN", by_old["plain"]);
  const std::string x = by_old["a-b.txt"], y = by_old["a_b.txt"];
  ASSERT_EQ(7u, x.size());
  ASSERT_EQ(7u, y.size());
  EXPECT_NE(x, y);
  EXPECT_TRUE(x == "A_B.TXT" || y == "A_B.TXT");
  const std::string& other = x == "A_B.TXT" ? y : x;
  EXPECT_EQ(".TXT", other.substr(3));
  int differing = 0;
  for (int i = 0; i < 3; ++i)
    if (other[i] != "A_B"[i]) {
      ++differing;
      EXPECT_TRUE(isupper((unsigned char)other[i]));
    }
  EXPECT_EQ(1, differing);

  // More equal names than letters can tell apart: the passes end.
  std::vector<kqRename83Record> many = Records(std::vector<std::string>(60, "a"));
  std::vector<kqRename83Record*> mp = Pointers(many);
  MakeName83(1, 60, mp.data());
  EXPECT_EQ(0, MakeRandomName83(1, mp.data(), 60));
}

TEST_F(Rename83, AppendSlash) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"", "/"}, {"DATA", "DATA/"}, {"DATA/", "DATA/"}, {"a\\", "a\\/"}};
  for (const auto& c : cases) {
    char buffer[16];
    strcpy(buffer, c.path);
    AppendSlash(buffer);
    EXPECT_STREQ(c.expected, buffer);
  }
}

// ---- The walk ------------------------------------------------------------------

// Every file below root: path from root -> content.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file())
      files[fs::relative(item.path(), root).generic_string()] = ReadWholeFile(item.path());
  return files;
}

std::multiset<std::string> Contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> contents;
  for (const auto& f : files)
    if (fs::path(f.first).filename() != KQ_MUNGE_CHANGE_FILE) contents.insert(f.second);
  return contents;
}

class MungeFolder : public FilesTest {
protected:
  void SetUp() override {
    FilesTest::SetUp();
    const std::map<std::string, std::string> files = {
        {"DATA/my_texture_256.tga", "texture"},
        {"DATA/Long File Name.txt", "long"},
        {"DATA/.hidden", "dot"},
        {"DATA/readme.txt", "readme"},
        {"DATA/ab_cd.txt", "ab_cd"},
        {"DATA/abcd.txt", "abcd"},
        {"DATA/ABCDEFGH.TXT", "upper"},
        {"DATA/ab_cd_efgh.txt", "underscored"},
        {"DATA/abcd_efgh.txt", "underscored once"},
        {"DATA/sub_folder_long/another_long_name.dat", "inner"},
    };
    for (const auto& f : files) {
      fs::create_directories(fs::path(f.first).parent_path());
      WriteFile(f.first, f.second);
    }
    before_ = Tree("DATA");
    if (PDFindFirstFile("DATA", ".hidden") == 0) {
      dot_visible_ = kq_NextEntryInFolder() != NULL;
      PDFindClose("DATA");
    }
    kq_InitDirectories();
    kq_SetRandomSeed(1);
  }
  std::map<std::string, std::string> before_;
  bool dot_visible_ = false;
};

// At most 8 characters before a single dot, none of them a blank.
bool IsShortName(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  if (base.empty() || base.size() > 8 || name.find(' ') != std::string::npos) return false;
  return dot == std::string::npos || name.find('.', dot + 1) == std::string::npos;
}

TEST_F(MungeFolder, RenamesATreeWithoutLosingAFile) {
  kq_MungeFolder("DATA", 1, KQ_MUNGE_SUMMARY | KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(work_, fs::current_path());  // back in the home folder

  const std::map<std::string, std::string> after = Tree("DATA");
  EXPECT_EQ(Contents(before_), Contents(after));
  for (const auto& f : after) {
    const std::string name = fs::path(f.first).filename().string();
    if (name == KQ_MUNGE_CHANGE_FILE || (name == ".hidden" && !dot_visible_)) continue;
    EXPECT_TRUE(IsShortName(name)) << f.first;
  }
  EXPECT_EQ("readme", after.at("readme.txt"));  // already 8.3 in other letter case
  EXPECT_EQ("texture", after.at("MYTXTURE.TGA"));
  // A name starting with a dot is renamed like any other unless the platform
  // hides it (Wine marks such files hidden).
  EXPECT_EQ("dot", after.at(dot_visible_ ? "_HIDDEN" : ".hidden"));
  EXPECT_EQ("inner", after.at("SFLDRLNG/AHRLNGNM.DAT"));
  EXPECT_FALSE(fs::exists("DATA/sub_folder_long"));

  // Each change line names a rename that happened in its folder.
  const struct {
    const char* folder;  // now
    const char* before;  // the same folder's prefix in before_
    const char* after;   // and in after
  } folders[] = {{"DATA", "", ""}, {"DATA/SFLDRLNG", "sub_folder_long/", "SFLDRLNG/"}};
  int lines = 0;
  for (const auto& f : folders) {
    std::istringstream change(ReadWholeFile(fs::path(f.folder) / KQ_MUNGE_CHANGE_FILE));
    for (std::string line; std::getline(change, line); ++lines) {
      const size_t comma = line.find(',');
      ASSERT_NE(std::string::npos, comma) << line;
      const std::string old_name = line.substr(0, comma), new_name = line.substr(comma + 1);
      EXPECT_FALSE(fs::exists(fs::path(f.folder) / old_name)) << line;
      if (fs::is_directory(fs::path(f.folder) / new_name)) continue;
      EXPECT_EQ(before_.at(f.before + old_name), after.at(f.after + new_name)) << line;
    }
  }
  EXPECT_GE(lines, dot_visible_ ? 7 : 6);

  const std::string summary = ReadWholeFile(KQ_MUNGE_SUMMARY_FILE);
  EXPECT_NE(std::string::npos, summary.find("DIRECTORY: DATA/\n"));
  EXPECT_NE(std::string::npos, summary.find("DIRECTORY: DATA/SFLDRLNG/\n"));
  char line[128];
  snprintf(line, sizeof line, "%32s changed to %s\n", "my_texture_256.tga", "MYTXTURE.TGA");
  EXPECT_NE(std::string::npos, summary.find(line)) << summary;
  EXPECT_EQ(0u, summary.find("DIRECTORY: DATA/\n"));

  // A second run finds nothing left to rename.
  kq_MungeFolder("DATA", 1, KQ_MUNGE_SUMMARY | KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(after, Tree("DATA"));
  EXPECT_EQ(std::string::npos, ReadWholeFile(KQ_MUNGE_SUMMARY_FILE).find("changed to"));
}

TEST_F(MungeFolder, WithoutReportsOrWithAnUnknownKind) {
  kq_MungeFolder("DATA", 4, KQ_MUNGE_SUMMARY | KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(before_, Tree("DATA"));
  EXPECT_FALSE(fs::exists(KQ_MUNGE_SUMMARY_FILE));

  kq_MungeFolder("DATA/", 0, 0, 0, 0);
  const std::map<std::string, std::string> after = Tree("DATA");
  EXPECT_EQ(Contents(before_), Contents(after));
  EXPECT_EQ(1u, after.count("MYTXTURE.TGA"));
  EXPECT_FALSE(fs::exists(KQ_MUNGE_SUMMARY_FILE));
  EXPECT_FALSE(fs::exists("DATA/" KQ_MUNGE_CHANGE_FILE));

  kq_MungeFolder("NO_SUCH_FOLDER", 1, KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(work_, fs::current_path());
}

#if !defined(KQ_WIN32)
// On the host a name may hold '\\', which the file functions read as '/': a
// sub-folder named "..\\.." must not lead the walk two folders up, nor a
// file named "..\\x" make it rename x one folder up. The folders above DATA
// lie inside the test's own folder, so even a walk that got out stays there.
TEST_F(Rename83, WalkNeverLeavesTheFolderItWasGiven) {
  const std::map<std::string, std::string> files = {
      {"a/keep_this_long_name.txt", "outside 1"},
      {"a/b/another_long_name.txt", "outside 2"},
      {"a/b/DATA/..\\another_long_name.txt", "escaping file"},
      {"a/b/DATA/..\\../inner_long_name.txt", "escaping folder"},
      {"a/b/DATA/long_file_name.txt", "plain"},
      {"a/b/DATA/sub_folder_long/x_long_name.dat", "plain inner"},
  };
  for (const auto& f : files) {
    fs::create_directories(fs::path(f.first).parent_path());
    WriteFile(f.first, f.second);
  }
  // Everything outside DATA, the summary the tool writes at home aside.
  auto outside = [](std::map<std::string, std::string> tree) {
    for (auto it = tree.begin(); it != tree.end();)
      it = it->first.rfind("b/DATA/", 0) == 0 || it->first == "b/" KQ_MUNGE_SUMMARY_FILE
               ? tree.erase(it)
               : std::next(it);
    return tree;
  };
  const std::map<std::string, std::string> before = Tree(work_ / "a");
  fs::current_path("a/b");
  kq_InitDirectories();
  kq_SetRandomSeed(1);

  kq_MungeFolder("DATA", 1, KQ_MUNGE_SUMMARY | KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(work_ / "a" / "b", fs::current_path());
  const std::map<std::string, std::string> after = Tree(work_ / "a");
  EXPECT_EQ(outside(before), outside(after));
  EXPECT_EQ("escaping file", after.at("b/DATA/..\\another_long_name.txt"));
  EXPECT_EQ("escaping folder", after.at("b/DATA/..\\../inner_long_name.txt"));
  EXPECT_EQ("plain", after.at("b/DATA/LNGFLNME.TXT"));
  EXPECT_EQ("plain inner", after.at("b/DATA/SFLDRLNG/XLNGNAME.DAT"));
}

// A symbolic link in the folder leads nowhere: the walk neither enters a
// link to a folder outside nor renames anything through one; a link is an
// entry of its folder and keeps leading where it did. An empty folder name
// names no folder (and so not the file system's root).
TEST_F(Rename83, WalkFollowsNoSymbolicLink) {
  const std::map<std::string, std::string> files = {
      {"outside_folder/outside_long_name.txt", "outside"},
      {"outside_long_file.txt", "outside file"},
      {"DATA/long_file_name.txt", "plain"},
  };
  for (const auto& f : files) {
    if (fs::path(f.first).has_parent_path())
      fs::create_directories(fs::path(f.first).parent_path());
    WriteFile(f.first, f.second);
  }
  fs::create_directory_symlink(work_ / "outside_folder", "DATA/link_to_folder_outside");
  fs::create_symlink(work_ / "outside_long_file.txt", "DATA/link_to_file_outside.txt");
  const std::map<std::string, std::string> outside = Tree(work_ / "outside_folder");
  kq_InitDirectories();
  kq_SetRandomSeed(1);

  kq_MungeFolder("DATA", 1, KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_EQ(outside, Tree(work_ / "outside_folder"));
  EXPECT_TRUE(fs::exists("outside_long_file.txt"));
  EXPECT_EQ("plain", ReadWholeFile("DATA/LNGFLNME.TXT"));
  int links = 0;
  for (const auto& item : fs::directory_iterator("DATA")) {
    if (!fs::is_symlink(item.symlink_status())) continue;
    links++;
    const fs::path target = fs::read_symlink(item.path());
    EXPECT_TRUE(target == work_ / "outside_folder" || target == work_ / "outside_long_file.txt")
        << target;
  }
  EXPECT_EQ(2, links);

  kq_MungeFolder("", 1, KQ_MUNGE_CHANGE_LIST, 0, 0);
  EXPECT_TRUE(fs::exists("outside_long_file.txt"));
  EXPECT_FALSE(fs::exists(KQ_MUNGE_CHANGE_FILE));
  EXPECT_EQ(work_, fs::current_path());
}
#endif

}  // namespace

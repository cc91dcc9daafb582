// The folder search, the folder functions, the path split and the start and
// home folders.
#include <set>
#include <string>

#include "kq_FilesTestSupport.h"

namespace {

// Runs the folder search and path functions on real folders: a small tree with two files and one
// folder is made for each test. A search is process-wide state and goes through PDFindFirstFile,
// repeated calls of one of the kq_Next functions, and PDFindClose with the same folder. Only one
// can be open, so TearDown closes whatever a failed test left behind, or the next test could not
// start its own. Drain collects a search into a set, which makes the checks independent of the
// order of entries.
class Directory : public FilesTest {
protected:
  void SetUp() override {
    // The base set-up comes first, because the paths below are relative to the current folder.
    FilesTest::SetUp();
    fs::create_directories("tree/S");
    WriteFile("tree/A", "a");
    WriteFile("tree/b.txt", "b");
  }
  void TearDown() override {
    // The result is ignored: after a test that closed its own search this reports that none is
    // open.
    PDFindClose("tree");
    FilesTest::TearDown();
  }
};

std::set<std::string> Drain(const char* (*next)(void)) {
  std::set<std::string> names;
  for (const char* name = next(); name != NULL; name = next()) {
    // The set stores a copy of the name, so the next call may reuse its buffer; a failed insert
    // means an entry came twice.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_LT(names.size(), 100u);
  }
  return names;
}

TEST_F(Directory, SearchYieldsTheWantedKinds) {
  const struct {
    const char* (*next)(void);
    std::set<std::string> names;
  } cases[] = {
      {kq_NextFileInFolder, {"A", "b.txt"}},
      {kq_NextFolderInFolder, {"S"}},
      {kq_NextEntryInFolder, {"A", "b.txt", "S"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, PDFindFirstFile("tree", "*.*"));
    // A marker, so that the 0 expected below must have been written by the search.
    kqgLast_error = 99;
    EXPECT_EQ(c.names, Drain(c.next));
    EXPECT_EQ(0u, kqgLast_error);  // the end of the entries
    // Asking again after the end still gives NULL and does not restart the search.
    EXPECT_EQ(nullptr, c.next());
    EXPECT_EQ(0, PDFindClose("tree"));
  }
  ASSERT_EQ(0, PDFindFirstFile("tree\\", "*.txt"));
  EXPECT_EQ((std::set<std::string>{"b.txt"}), Drain(kq_NextFileInFolder));
  EXPECT_EQ(0, PDFindClose("tree\\"));
}

// A visible file that is the first entry of a search is answered first
// whatever kinds are wanted.
TEST_F(Directory, FirstEntryFileIsAnsweredFirst) {
  ASSERT_EQ(0, PDFindFirstFile("tree", "A"));
  // The pattern matches only the file A, yet the folder function returns it; the next call filters
  // by kind and finds nothing.
  EXPECT_STREQ("A", kq_NextFolderInFolder());
  EXPECT_EQ(nullptr, kq_NextFolderInFolder());
  EXPECT_EQ(0, PDFindClose("tree"));
}

TEST_F(Directory, OneSearchAtATime) {
  ASSERT_EQ(0, PDFindFirstFile("tree", "*.*"));
  const char* first = kq_NextEntryInFolder();
  ASSERT_NE(nullptr, first);
  // Copied, since later calls may overwrite the returned text.
  const std::string first_name = first;
  // A refused start must leave the open search where it was, which the drained rest then shows.
  EXPECT_EQ(KQ_ERROR_SEARCH_IN_PROGRESS, PDFindFirstFile("tree/S", "*.*"));
  std::set<std::string> rest = Drain(kq_NextEntryInFolder);  // the first search goes on
  rest.insert(first_name);
  EXPECT_EQ((std::set<std::string>{"A", "b.txt", "S"}), rest);

  // Closing needs the folder the search was opened with; letter case does not matter, as "TREE"
  // shows below.
  EXPECT_EQ(KQ_ERROR_SEARCH_IN_PROGRESS, PDFindClose("tree/S"));
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindClose(nullptr));
  EXPECT_EQ(0, PDFindClose("TREE"));
  EXPECT_EQ(KQ_ERROR_NO_SEARCH, PDFindClose("tree"));
  kqgLast_error = 0;
  EXPECT_EQ(nullptr, kq_NextFileInFolder());
  // NULL alone is ambiguous: kqgLast_error is 0 at the end of a search but KQ_ERROR_NO_SEARCH when
  // none is open.
  EXPECT_EQ((uint32_t)KQ_ERROR_NO_SEARCH, kqgLast_error);
}

TEST_F(Directory, SearchesThatFindNothing) {
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindFirstFile(nullptr, "*.*"));
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindFirstFile("tree", "*.none"));
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindFirstFile("no such folder", "*.*"));
  // Overlong folder names and patterns get the same answer as missing ones.
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindFirstFile(std::string(300, 'f').c_str(), "*.*"));
  EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, PDFindFirstFile("tree", std::string(300, 'p').c_str()));
  EXPECT_EQ(KQ_ERROR_NO_SEARCH, PDFindClose("tree"));  // nothing was left open
}

// Patterns match letters in either case, '?' one character and '*' any run;
// a pattern of many '*' that cannot match answers at once, as the console
// hands typed wildcards to the search.
TEST_F(Directory, PatternsMatchAsTyped) {
  const std::string many_a(40, 'a');
  fs::create_directories("patterns");
  for (const std::string& name : {std::string("report.txt"), std::string("Read.me"), many_a})
    WriteFile(fs::path("patterns") / name, "x");
  const std::string stars(24, '*');
  // A pattern must cover the whole name, so "report.tx" finds nothing, and "*e*t*" leaves out
  // Read.me, which has no t.
  const struct {
    std::string pattern;
    std::set<std::string> names;
  } cases[] = {
      {"R*", {"report.txt", "Read.me"}},
      {"*.TXT", {"report.txt"}},
      {"re?d.*", {"Read.me"}},
      {"*e*t*", {"report.txt"}},
      {"**.me", {"Read.me"}},
      {"*a*a*b", {}},
      {"report.tx", {}},
      {stars + "a", {many_a}},
      {stars + "b", {}},
      {stars + "a" + stars + "b", {}},
  };
  for (const auto& c : cases) {
    const int result = PDFindFirstFile("patterns", c.pattern.c_str());
    // A pattern without a match already fails at the start, so there is no search to drain or
    // close.
    if (c.names.empty()) {
      EXPECT_EQ(KQ_ERROR_FILE_NOT_FOUND, result) << c.pattern;
      continue;
    }
    ASSERT_EQ(0, result) << c.pattern;
    EXPECT_EQ(c.names, Drain(kq_NextFileInFolder)) << c.pattern;
    EXPECT_EQ(0, PDFindClose("patterns"));
  }
}

// The caller's buffer is never written, whatever its size; the file layer
// still reaches names given with '\', two of them at once in a rename.
TEST_F(Directory, ConvertFileNameLeavesTheBufferAlone) {
  const char name[] = "Data\\Maps\\level.map";
  char small[16];
  memset(small, 0x5A, sizeof small);
  const char* result = nullptr;
  PDConvertFileName(name, small, &result);
  for (char c : small) EXPECT_EQ(0x5A, c);
#if defined(KQ_WIN32)
  // This compares pointers: on Windows the name itself comes back, while elsewhere the result is a
  // converted text.
  EXPECT_EQ(name, result);
#else
  EXPECT_STREQ("Data/Maps/level.map", result);
#endif
  PDConvertFileName("plain.txt", nullptr, &result);
  EXPECT_STREQ("plain.txt", result);

  // Both names need converting in one call, so the second conversion must not overwrite the first.
  EXPECT_EQ(0, kq_rename("tree\\b.txt", "tree\\S\\c.txt"));
  EXPECT_EQ("b", ReadWholeFile("tree/S/c.txt"));
  kqFile* file = kq_fopen("tree\\S\\c.txt", "rb");
  ASSERT_NE(nullptr, file);
  kq_fclose(file);
}

TEST_F(Directory, FolderFunctions) {
  EXPECT_EQ(0, PDMakeDirectory("made"));
  EXPECT_NE(0, PDMakeDirectory("made"));
  EXPECT_EQ(0, PDMakeDirectory("made\\inner"));
  EXPECT_TRUE(fs::is_directory("made/inner"));
  EXPECT_EQ(0, PDChangeDirectory("made\\inner"));
  EXPECT_EQ(work_ / "made" / "inner", fs::current_path());
  // The two functions report in opposite ways: PDSetCurrentDirectory gives non-zero for success
  // and 0 for failure, PDChangeDirectory 0 for success and -1 for failure.
  EXPECT_NE(0, PDSetCurrentDirectory(".."));
  EXPECT_EQ(work_ / "made", fs::current_path());
  EXPECT_EQ(0, PDSetCurrentDirectory("absent"));
  EXPECT_EQ(-1, PDChangeDirectory("absent"));

  char buffer[KQ_MAX_PATH];
  ASSERT_EQ(0, PDGetCurrentDirectory(buffer, sizeof buffer));
  // Still "made", so the two failed changes above did not move the current folder.
  EXPECT_EQ(work_ / "made", fs::path(buffer));
  EXPECT_EQ(KQ_ERROR_UNKNOWN, PDGetCurrentDirectory(buffer, 2));
  // A buffer that is too small ends up holding an empty string, not a cut path.
  EXPECT_STREQ("", buffer);
}

TEST_F(Directory, StartAndHomeFoldersAreRestored) {
  // Records the current folder as both start and home, so it has to run before the folder changes.
  kq_InitDirectories();
  EXPECT_EQ(work_, fs::path(kq_GetStartDirectory()));
  EXPECT_STREQ(kq_GetStartDirectory(), kq_GetHomeDirectory());
  fs::current_path("tree/S");
  EXPECT_NE(0, kq_RestoreHomeDirectory());
  EXPECT_EQ(work_, fs::current_path());
  // Relative to the start folder, which the restore above has just made current again.
  fs::current_path("tree");
  EXPECT_NE(0, kq_RestoreStartDirectory());
  EXPECT_EQ(work_, fs::current_path());
}

TEST_F(Directory, SplitPath) {
  // The extension starts at the last dot after the last separator, so "dir.x\file" has none and
  // ".cfg" is all extension. The folder keeps its final separator, and in each case the four parts
  // joined give the path again.
  const struct {
    const char* path;
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
  } cases[] = {
      {"C:\\dir\\sub\\name.ext", "C:", "\\dir\\sub\\", "name", ".ext"},
      {"name", "", "", "name", ""},
      {".cfg", "", "", "", ".cfg"},
      {"a.b.c", "", "", "a.b", ".c"},
      {"dir.x\\file", "", "dir.x\\", "file", ""},
      {"data/tex.tga", "", "data/", "tex", ".tga"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    char drive[KQ_MAX_DRIVE], dir[KQ_MAX_DIR], fname[KQ_MAX_FNAME], ext[KQ_MAX_EXT];
    PDSplitPath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(c.drive, drive) << c.path;
    EXPECT_STREQ(c.dir, dir) << c.path;
    EXPECT_STREQ(c.fname, fname) << c.path;
    EXPECT_STREQ(c.ext, ext) << c.path;
  }
  // Long paths are cut, never written past the buffers.
  const std::string long_path =
      "C:\\" + std::string(400, 'd') + "\\" + std::string(300, 'n') + ".e";
  char drive[KQ_MAX_DRIVE], dir[KQ_MAX_DIR], fname[KQ_MAX_FNAME], ext[KQ_MAX_EXT];
  PDSplitPath(long_path.c_str(), drive, dir, fname, ext);
  EXPECT_STREQ("C:", drive);
  // A length below the buffer size shows that the cut folder is still terminated inside its
  // buffer.
  EXPECT_LT(strlen(dir), (size_t)KQ_MAX_DIR);
}

}  // namespace

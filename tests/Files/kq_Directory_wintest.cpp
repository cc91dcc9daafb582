// The folder search skips hidden and system entries (Windows attributes).
#include <windows.h>

#include <set>
#include <string>

#include "kq_FilesTestSupport.h"

namespace {

// The empty subclass gives the suite its own name, which FilesTest::SetUp builds into the name of
// the scratch folder.
class DirectoryAttributes : public FilesTest {};

TEST_F(DirectoryAttributes, HiddenAndSystemEntriesAreSkipped) {
  fs::create_directories("tree/S");
  fs::create_directories("tree/HS");
  WriteFile("tree/A", "a");
  WriteFile("tree/H", "h");
  WriteFile("tree/Y", "y");
  ASSERT_TRUE(SetFileAttributesA("tree\\H", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA("tree\\Y", FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesA("tree\\HS", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

  const struct {
    const char* (*next)(void);
    std::set<std::string> names;
  } cases[] = {{kq_NextFileInFolder, {"A"}},
               {kq_NextFolderInFolder, {"S"}},
               {kq_NextEntryInFolder, {"A", "S"}}};
  for (const auto& c : cases) {
    // Every round starts a search of its own, because the round before walked its search to the
    // end. Names are gathered in a set, so the order in which the file system lists them does not
    // matter.
    ASSERT_EQ(0, PDFindFirstFile("tree", "*.*"));
    std::set<std::string> names;
    for (const char* name = c.next(); name != NULL; name = c.next()) names.insert(name);
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(0, PDFindClose("tree"));
  }
  // A hidden first entry is not answered either.
  ASSERT_EQ(0, PDFindFirstFile("tree", "H"));
  EXPECT_EQ(nullptr, kq_NextFileInFolder());
  EXPECT_EQ(0, PDFindClose("tree"));
  // SetUp of a later run deletes this folder with remove_all; the two files are plain again by
  // then.
  SetFileAttributesA("tree\\H", FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA("tree\\Y", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

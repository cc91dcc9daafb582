// Failed-check reports: the text layout, the guard, the source names and
// the fatal exit of the host build.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_DebugPlatform.h"

namespace {

struct Report {
  std::string caption, text;
};
std::vector<Report> g_reports;

void Record(const char* caption, const char* text) { g_reports.push_back({caption, text}); }

// A handler that fails a second check while the first is being shown.
void RecordAndReportAgain(const char* caption, const char* text) {
  Record(caption, text);
  kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysForce", 99);
  kq_ReportError("Second", "inner");
}

class FailedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    kqgFatal_error_handler = Record;
  }
  void TearDown() override { kqgFatal_error_handler = PDFatalError; }
};

TEST_F(FailedCheck, ReportShowsMessageNewlineFileBlankLine) {
  EXPECT_EQ(0, kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 12));
  EXPECT_EQ(0, kq_ReportError("Physics Error", "Body %d has no shape", 7));
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("Physics Error", g_reports[0].caption);
  EXPECT_EQ("Body 7 has no shape\n.\\Source\\Common\\Physics\\kq_PhysCore 12", g_reports[0].text);

  // The location stays noted until the next check notes its own.
  kq_ReportError("file error", "Default_fsetpos obsolete.");
  EXPECT_EQ("Default_fsetpos obsolete.\n.\\Source\\Common\\Physics\\kq_PhysCore 12", g_reports[1].text);
}

TEST_F(FailedCheck, MacroNotesThisFileAndLineOnlyWhenTheCheckFails) {
  int evaluated = 0;
  EXPECT_EQ(0, KQ_CHECK(1 + 1 == 2, "Never", "%d", ++evaluated));
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(g_reports.empty());

  const int line = __LINE__ + 1;
  KQ_CHECK(evaluated == 1, "Check Error", "evaluated %d", evaluated);
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("Check Error", g_reports[0].caption);
  char file[512];
  kq_SourceFileName(__FILE__, file, sizeof file);
  EXPECT_EQ("evaluated 0\n" + std::string(file) + " " + std::to_string(line), g_reports[0].text);

  KQ_FAIL("Fail", "plain");
  ASSERT_EQ(2u, g_reports.size());
  EXPECT_EQ(0u, g_reports[1].text.find("plain\n"));
}

TEST_F(FailedCheck, ReportDuringAReportIsIgnored) {
  kqgFatal_error_handler = RecordAndReportAgain;
  kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 1);
  kq_ReportError("First", "outer");
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ("First", g_reports[0].caption);
  // The guard is cleared afterwards: the next report is shown.
  kqgFatal_error_handler = Record;
  kq_ReportError("Third", "after");
  ASSERT_EQ(2u, g_reports.size());
  EXPECT_EQ("Third", g_reports[1].caption);
}

TEST_F(FailedCheck, LongMessagesAreCutToTheBuffer) {
  const std::string long_text(3000, 'x');
  kq_NoteErrorLocation(".\\Source\\Common\\System\\kq_Memory", 5);
  kq_ReportError("Long", "%s", long_text.c_str());
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(std::string(KQ_LOG_BUFFER_SIZE - 1, 'x'), g_reports[0].text);
}

TEST(SourceFileName, EngineRootForm) {
  const char* const cases[][2] = {
      {"/work/tree/Source/Common/System/kq_Memory.cpp", ".\\Source\\Common\\System\\kq_Memory"},
      {"C:\\game\\Source\\Common\\Maths\\kq_Matrix.cpp", ".\\Source\\Common\\Maths\\kq_Matrix"},
      {".\\Source\\Common\\Physics\\kq_PhysCore", ".\\Source\\Common\\Physics\\kq_PhysCore"},
      {"Source/Common/Source/kq_Twice.cpp", ".\\Source\\kq_Twice"},
      {"/a/Source.d/b/MySource/kq_x.cpp", "/a/Source.d/b/MySource/kq_x.cpp"},
      {"/x/Source/Common/kq_Name.with.dots.h", ".\\Source\\Common\\kq_Name.with.dots"},
      {"/x/Source.v2/Source/.hidden", ".\\Source\\.hidden"},
      {"plain.cpp", "plain.cpp"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[256];
    kq_SourceFileName(c[0], out, sizeof out);
    EXPECT_STREQ(c[1], out) << c[0];
  }
  char tiny[8];
  kq_SourceFileName("/x/Source/Common/System/kq_Memory.cpp", tiny, sizeof tiny);
  EXPECT_STREQ(".\\Sourc", tiny);
  kq_SourceFileName(nullptr, tiny, sizeof tiny);
  EXPECT_STREQ("", tiny);
}

#if !defined(_WIN32)
// The host's fatal exit prints caption and text and ends with a failure code.
TEST(FatalExitDeathTest, FailedCheckEndsTheProcessWithAFailureCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kqgFatal_error_handler = PDFatalError;
        kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 12);
        kq_ReportError("Physics Error", "boom");
      },
      ::testing::ExitedWithCode(1), "Physics Error\nboom\n\\.\\\\Source\\\\Common\\\\Physics\\\\kq_PhysCore 12");
}
#endif

}  // namespace

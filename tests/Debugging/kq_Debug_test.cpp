// The engine log and failed-check reports: the text layout, the guards,
// the source names and the fatal exit of the host build.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_DebugPlatform.h"
#include "kq_FileIO.h"
#include "kq_TestSupport.h"

namespace {

// ---- Log -------------------------------------------------------------------------

// What engine shutdown does with the log: close it and forget the handle.
void CloseLog() {
  if (kqgLog_file) kq_fclose(kqgLog_file);
  // With the handle NULL the next printed line opens the log anew, and that log starts empty.
  kqgLog_file = NULL;
}

bool LogExists() { return std::filesystem::exists(KQ_LOG_FILE_NAME); }

// The log's bytes as they are on disk now.
std::string LogOnDisk() { return ReadWholeFile(KQ_LOG_FILE_NAME); }

// Each test starts with no log file and no open handle, since the log opens its file at the first
// line written.
class Log : public ::testing::Test {
protected:
  void SetUp() override {
    // Closed before the removal, because Windows refuses to delete a file that is open without
    // delete sharing.
    CloseLog();
    std::error_code ignored;
    // The error_code form keeps a missing file from throwing, and remove_all also clears a
    // directory left under that name.
    std::filesystem::remove_all(KQ_LOG_FILE_NAME, ignored);
    kq_InitLog();
  }
  void TearDown() override {
    CloseLog();
    // The channel mask is global and would otherwise carry over into later tests.
    kqgLog_channels = 0;
  }
};

// No channel bit is set here, so the channel message is filtered out before a file is opened, and
// kq_DebugPrintf does not reach the log at all.
TEST_F(Log, NothingLoggedCreatesNoFile) {
  kq_LogChannelPrintf(KQ_LOG_CHANNEL_MATERIAL, "material %d", 1);
  kq_DebugPrintf("debug %d", 2);
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(kqgLog_file == NULL);
}

TEST_F(Log, EachLineIsOnDiskAtOnce) {
  kq_LogPrintf("Value %d", 5);
  ASSERT_TRUE(kqgLog_file != NULL);
  EXPECT_STREQ(KQ_LOG_FILE_NAME, kqgLog_file_name);
  EXPECT_EQ("Value 5\n", LogOnDisk());
  kq_LogPrintf("%s", "second");
  EXPECT_EQ("Value 5\nsecond\n", LogOnDisk());

  // A new log after shutdown starts empty.
  CloseLog();
  kq_LogPrintf("fresh");
  EXPECT_EQ("fresh\n", LogOnDisk());
}

// A message passes when mask and channel share at least one bit: 32 & 96 is 32, so it is written,
// while 64 & 32 is 0 and it is dropped. The file is compared after each case, so a wrongly written
// line shows up at once.
TEST_F(Log, ChannelMessagesNeedTheirBit) {
  struct Case {
    uint32_t mask, channel;
    bool written;
  };
  const Case cases[] = {{0, 32, false}, {32, 32, true},         {64, 32, false},
                        {96, 64, true}, {0xFFFFFFFFu, 1, true}, {32, 96, true}};
  std::string expected;
  for (const Case& c : cases) {
    kqgLog_channels = c.mask;
    EXPECT_EQ(c.written, kq_LogChannelEnabled(c.channel) != 0) << c.mask << " " << c.channel;
    kq_LogChannelPrintf(c.channel, "mask %u channel %u", c.mask, c.channel);
    if (c.written)
      expected += "mask " + std::to_string(c.mask) + " channel " + std::to_string(c.channel) + "\n";
    EXPECT_EQ(expected, LogOnDisk());
  }
  kqgLog_channels = 0;
  kq_LogPrintf("unconditional");
  EXPECT_EQ(expected + "unconditional\n", LogOnDisk());
}

// The text is cut to the buffer less its terminator, and the newline is added after the cut, so
// even a shortened line ends properly. The 5000 characters must stay above KQ_LOG_BUFFER_SIZE.
TEST_F(Log, LongLinesAreCut) {
  const std::string long_text(5000, 'y');
  kq_LogPrintf("%s", long_text.c_str());
  EXPECT_EQ(std::string(KQ_LOG_BUFFER_SIZE - 1, 'y') + "\n", LogOnDisk());
}

TEST_F(Log, ALogThatCannotBeOpenedDropsTheLineAndTriesAgain) {
  // A directory under the log's name makes the open fail. The handle stays NULL, which is what
  // lets the later call try again.
  std::filesystem::create_directory(KQ_LOG_FILE_NAME);
  kq_LogPrintf("dropped");
  EXPECT_TRUE(kqgLog_file == NULL);
  std::filesystem::remove(KQ_LOG_FILE_NAME);
  kq_LogPrintf("kept");
  EXPECT_EQ("kept\n", LogOnDisk());
}

// A printer that logs again while the log is printing.
int (*g_real_vfprintf)(kqFile*, const char*, va_list) = NULL;
int ReenteringVfprintf(kqFile* file, const char* format, va_list args) {
  // This hook is still installed when the inner call runs, so without the log's guard the two
  // functions would call each other without end.
  kq_LogPrintf("inner");
  return g_real_vfprintf(file, format, args);
}

TEST_F(Log, ALineLoggedWhilePrintingIsDropped) {
  // Opens the log through the ordinary functions before the printer is replaced.
  kq_LogPrintf("open");
  g_real_vfprintf = kqgFile_functions.fn_vfprintf;
  kqFileFunctions table;
  // Only fn_vfprintf is filled in, and the log has to go on working with the other entries NULL in
  // the table.
  memset(&table, 0, sizeof table);
  table.fn_vfprintf = ReenteringVfprintf;
  kq_SetFileFunctions(&table);
  kq_LogPrintf("outer");
  // The function table is global, so the real printer goes back before the test ends.
  table.fn_vfprintf = g_real_vfprintf;
  kq_SetFileFunctions(&table);
  kq_LogPrintf("after");
  EXPECT_EQ("open\nouter\nafter\n", LogOnDisk());
}

// ---- Failed checks -------------------------------------------------------------------

// A handler that fails a second check while the first is being shown.
void RecordAndReportAgain(const char* caption, const char* text) {
  // The outer report is stored first, so a nested one that slipped through would appear as a
  // second entry.
  RecordFatal(caption, text);
  kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysForce", 99);
  kq_ReportError("Second", "inner");
}

// The recording handler returns to its caller, which lets a test look at a report instead of
// ending the process.
class FailedCheck : public ::testing::Test {
protected:
  void SetUp() override {
    g_fatal = FatalRecord();
    kqgFatal_error_handler = RecordFatal;
  }
  void TearDown() override { kqgFatal_error_handler = PDFatalError; }
};

TEST_F(FailedCheck, ReportShowsMessageNewlineFileBlankLine) {
  // Location and message arrive in two calls: the first stores file and line, the second formats
  // the text and appends them.
  EXPECT_EQ(0, kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 12));
  EXPECT_EQ(0, kq_ReportError("Physics Error", "Body %d has no shape", 7));
  ASSERT_EQ(1u, g_fatal.reports.size());
  EXPECT_EQ("Physics Error", g_fatal.reports[0].caption);
  EXPECT_EQ("Body 7 has no shape\n.\\Source\\Common\\Physics\\kq_PhysCore 12",
            g_fatal.reports[0].text);

  // The location stays noted until the next check notes its own.
  kq_ReportError("file error", "Default_fsetpos obsolete.");
  EXPECT_EQ("Default_fsetpos obsolete.\n.\\Source\\Common\\Physics\\kq_PhysCore 12",
            g_fatal.reports[1].text);
}

TEST_F(FailedCheck, MacroNotesThisFileAndLineOnlyWhenTheCheckFails) {
  int evaluated = 0;
  // The message arguments sit inside the macro's failing branch, so ++evaluated must not run when
  // the condition holds.
  EXPECT_EQ(0, KQ_CHECK(1 + 1 == 2, "Never", "%d", ++evaluated));
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(g_fatal.reports.empty());

  // Must stay directly above the KQ_CHECK, as the expected line number is counted from here.
  const int line = __LINE__ + 1;
  KQ_CHECK(evaluated == 1, "Check Error", "evaluated %d", evaluated);
  ASSERT_EQ(1u, g_fatal.reports.size());
  EXPECT_EQ("Check Error", g_fatal.reports[0].caption);
  char file[512];
  // The macro's file name goes through the same conversion, so the expected text does not depend
  // on where the tree is built.
  kq_SourceFileName(__FILE__, file, sizeof file);
  EXPECT_EQ("evaluated 0\n" + std::string(file) + " " + std::to_string(line),
            g_fatal.reports[0].text);

  KQ_FAIL("Fail", "plain");
  ASSERT_EQ(2u, g_fatal.reports.size());
  EXPECT_EQ(0u, g_fatal.reports[1].text.find("plain\n"));
}

TEST_F(FailedCheck, ReportDuringAReportIsIgnored) {
  kqgFatal_error_handler = RecordAndReportAgain;
  kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 1);
  kq_ReportError("First", "outer");
  ASSERT_EQ(1u, g_fatal.reports.size());
  EXPECT_EQ("First", g_fatal.reports[0].caption);
  // The guard is cleared afterwards: the next report is shown.
  kqgFatal_error_handler = RecordFatal;
  kq_ReportError("Third", "after");
  ASSERT_EQ(2u, g_fatal.reports.size());
  EXPECT_EQ("Third", g_fatal.reports[1].caption);
}

// The message alone fills the buffer, leaving no room for the newline and location that normally
// follow it.
TEST_F(FailedCheck, LongMessagesAreCutToTheBuffer) {
  const std::string long_text(3000, 'x');
  kq_NoteErrorLocation(".\\Source\\Common\\System\\kq_Memory", 5);
  kq_ReportError("Long", "%s", long_text.c_str());
  ASSERT_EQ(1u, g_fatal.reports.size());
  EXPECT_EQ(std::string(KQ_LOG_BUFFER_SIZE - 1, 'x'), g_fatal.reports[0].text);
}

// The last directory named exactly Source becomes the root and the final extension is dropped.
// Source.d and MySource do not match, so that path comes back unchanged, extension included. A
// leading dot, as in .hidden, does not start an extension.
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
  // Eight bytes hold seven characters and the terminator, so the result stops inside the word
  // Source.
  char tiny[8];
  kq_SourceFileName("/x/Source/Common/System/kq_Memory.cpp", tiny, sizeof tiny);
  EXPECT_STREQ(".\\Sourc", tiny);
  kq_SourceFileName(NULL, tiny, sizeof tiny);
  EXPECT_STREQ("", tiny);
}

#ifndef KQ_WIN32
// The host's fatal exit prints caption and text and ends with a failure code.
TEST(FatalExitDeathTest, FailedCheckEndsTheProcessWithAFailureCode) {
  // This style starts the test binary afresh for the child instead of going on from a fork of the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kqgFatal_error_handler = PDFatalError;
        kq_NoteErrorLocation(".\\Source\\Common\\Physics\\kq_PhysCore", 12);
        kq_ReportError("Physics Error", "boom");
      },
      ::testing::ExitedWithCode(1),
      "Physics Error\nboom\n\\.\\\\Source\\\\Common\\\\Physics\\\\kq_PhysCore 12");
}
#endif

}  // namespace

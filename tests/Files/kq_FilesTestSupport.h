// Shared set-up of the file tests: each test runs in a fresh folder below
// the test's scratch folder, with the memory manager started, the default
// file functions installed and failed checks recorded instead of shown.
#ifndef KQ_FILESTESTSUPPORT_H
#define KQ_FILESTESTSUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kq_Debug.h"
#include "kq_DebugPlatform.h"
#include "kq_Directory.h"
#include "kq_FileIO.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"
#include "kq_ZipTestLoader.h"

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    kqStartupParams params = ZeroStartupParams();
    MemInit(&params);
    ResetFiles();
    g_fatal = FatalRecord();
    kqgFatal_error_handler = RecordFatal;
    home_ = fs::current_path();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    work_ = home_ / ("work_" + name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::current_path(work_);
  }
  void TearDown() override {
    ZipTest_Shutdown();
    ResetFiles();
    kqgFatal_error_handler = PDFatalError;
    fs::current_path(home_);
    MemShutdown();
  }
  // All 32 handles free and the default functions; an open log is closed
  // first so that its handle is not freed from under it.
  static void ResetFiles() {
    if (kqgLog_file != NULL) {
      kq_fclose(kqgLog_file);
      kqgLog_file = NULL;
    }
    kq_InitFileFunctions();
  }
  fs::path home_;
  fs::path work_;
};

#endif

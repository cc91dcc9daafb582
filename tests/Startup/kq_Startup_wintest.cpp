// Engine start-up and shutdown under Wine: the defaults of an empty block,
// a memory manager that could not start, the shutdown callback, the log
// handed to "wordpad", the build check and a second start in one process.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kqDX8_Startup.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_DebugPlatform.h"
#include "kq_Display.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Startup.h"
#include "kq_TestSupport.h"
#include "kq_Timer.h"

namespace {

// The stand-in's Windows path and the record it writes beside itself.
std::string StandinPath() {
  // Adjacent string literals join at compile time, so the macro must expand to a literal. Under
  // Wine, drive Z: normally maps the Unix root, and the slashes must become backslashes because
  // RecordPath() searches for the last backslash.
  std::string path = "Z:" KQ_WORDPAD_STANDIN;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string RecordPath() {
  const std::string exe = StandinPath();
  return exe.substr(0, exe.rfind('\\') + 1) + "wordpad.txt";
}

// Waits up to a few seconds for the stand-in's record; empty when none.
std::string WaitForRecord(DWORD milliseconds) {
  // Polls every 100 ms because the record is written by another process. With 1500 the loop reads
  // 15 times, and the read after it catches a record that appears during the last sleep.
  for (DWORD waited = 0; waited < milliseconds; waited += 100) {
    const std::string text = ReadWholeFile(RecordPath());
    if (!text.empty()) return text;
    Sleep(100);
  }
  return ReadWholeFile(RecordPath());
}

// There is no TearDown: each test calls kq_EngineShutdown() itself, and the registry keys stay
// behind for the next SetUp() to overwrite.
class StartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // "wordpad" is found through App Paths and runs the recording stand-in.
    // Windows looks the name up with ".exe" added, Wine as it is given.
    const std::string path = StandinPath();
    for (const char* name : {"wordpad.exe", "wordpad"}) {
      const std::string subkey =
          std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name;
      HKEY key = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, NULL, 0,
                                               KEY_ALL_ACCESS, NULL, &key, NULL));
      // A NULL value name sets the key's default value, which is where App Paths keeps the
      // program's full path. The size counts the terminating zero, as REG_SZ data requires.
      RegSetValueExA(key, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>(path.size() + 1));
      RegCloseKey(key);
    }
    DeleteFileA(RecordPath().c_str());
    DeleteFileA("MOTHER.TXT");
  }
};

TEST_F(StartupTest, EmptyBlockTakesTheDefaults) {
  const kqStartupParams params = ZeroStartupParams();
  ASSERT_EQ(0, kq_EngineStartup(&params));

  EXPECT_STREQ("My Application", kqgApplication_name);
  kqMemStats stats;
  MemGetStats(&stats);
  EXPECT_EQ(4u, stats.alignment);
  EXPECT_EQ(0u, stats.heap_limit);
  kqMemStack temp;
  ASSERT_EQ(0, MemGetStackInfo(KQ_MEM_TEMP_STACK, &temp));
  EXPECT_EQ(0x60000u, temp.size);
  int mode = 0;
  float value = 0.0f;
  // The expected clamp is asked from the platform layer instead of written as numbers, so this
  // check follows a change of the default.
  PDDefaultFrameRateClamp(&mode, &value);
  EXPECT_EQ(mode, kqgFrame_timer.clamp_mode);
  EXPECT_EQ(value, kqgFrame_timer.clamp_value);
  EXPECT_TRUE(kqgWindow_hook == NULL);
  EXPECT_TRUE(kqgShutdown_callback == NULL);
  EXPECT_TRUE(Direct3D8 != NULL) << "the Direct3D 8 object is made at start-up";
  EXPECT_TRUE(kqgFatal_shutdown == kq_EngineShutdown) << "a failed check shuts the engine down";

  kq_EngineShutdown();
  EXPECT_TRUE(Direct3D8 == NULL);
  EXPECT_TRUE(kqgFatal_shutdown == NULL) << "no second shutdown after a late failed check";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("MOTHER.TXT")) << "nothing was logged";
  // Passing takes the full 1.5 seconds, since only silence over the whole wait shows that nothing
  // was launched.
  EXPECT_EQ("", WaitForRecord(1500)) << "an empty log is not opened";
}

TEST_F(StartupTest, BadAlignmentLeavesMemoryWithoutPoolsAndStartupGoesOn) {
  kqStartupParams params = ZeroStartupParams();
  // 12 is not a power of two. Start-up still returns 0, so the failure is visible only through the
  // memory calls and kqgMemory_error below.
  params.memory_alignment = 12;
  EXPECT_EQ(0, kq_EngineStartup(&params));
  kqMemStack temp;
  EXPECT_NE(0, MemGetStackInfo(KQ_MEM_TEMP_STACK, &temp));
  EXPECT_TRUE(MemStackAlloc(KQ_MEM_TEMP_STACK, 64, 0) == NULL);
  EXPECT_NE(0u, kqgMemory_error);
  // Services built on the pools answer their error instead of crashing.
  kqLump* lump = kq_Lump_Create(0, "NoPools");
  // Either result of the creation is accepted; what matters is that the call returns.
  if (lump != NULL) kq_Lump_Destroy(lump);
  kq_EngineShutdown();
}

// The callback takes no arguments and returns nothing, so it leaves its findings in these globals
// for the test to check after the shutdown.
int callback_calls = 0;
int callback_saw_log_open = 0;
int callback_saw_d3d = 0;
int callback_could_allocate = 0;
void RecordingShutdownCallback(void) {
  ++callback_calls;
  callback_saw_log_open = kqgLog_file != NULL;
  callback_saw_d3d = Direct3D8 != NULL;
  void* block = MemAlloc(32, 0);
  callback_could_allocate = block != NULL;
  MemFree(block);
}

TEST_F(StartupTest, ShutdownCallbackRunsFirstAndANonEmptyLogIsOpened) {
  kqStartupParams params = ZeroStartupParams();
  params.application_name = "Probe";
  params.shutdown_callback = RecordingShutdownCallback;
  ASSERT_EQ(0, kq_EngineStartup(&params));
  EXPECT_STREQ("Probe", kqgApplication_name);
  kq_LogPrintf("a line for the user");
  // Cleared after start-up, so the count covers the shutdown alone.
  callback_calls = 0;
  kq_EngineShutdown();

  EXPECT_EQ(1, callback_calls);
  EXPECT_TRUE(callback_saw_log_open);
  EXPECT_TRUE(callback_saw_d3d);
  EXPECT_TRUE(callback_could_allocate);
  EXPECT_TRUE(kqgLog_file == NULL);
  EXPECT_EQ("a line for the user\n", ReadWholeFile("MOTHER.TXT"));
  const std::string record = WaitForRecord(10000);
  EXPECT_NE(std::string::npos, record.find("MOTHER.TXT")) << record;
}

TEST_F(StartupTest, SecondStartInOneProcessWorksAndNothingLeaks) {
  // Both rounds are compared with this one baseline, taken before the first start, so a block lost
  // in either round shows up.
  kqMemStats before;
  MemGetStats(&before);
  for (int round = 0; round < 2; ++round) {
    const kqStartupParams params = ZeroStartupParams();
    ASSERT_EQ(0, kq_EngineStartup(&params)) << round;
    kqLump* world = kq_Lump_Create(0, "TheWorld");
    ASSERT_TRUE(world != NULL) << round;
    kqLump* model = kq_Lump_Create(1, "Model");
    ASSERT_TRUE(model != NULL) << round;
    EXPECT_EQ(0, kq_Lump_Attach(world, model));
    // The model is never destroyed by name: being attached to the world, it must go with the tree,
    // or the live counts below would differ.
    EXPECT_EQ(0, kq_Lump_DestroyTree(world));
    kq_EngineShutdown();
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before.live_blocks, after.live_blocks) << "round " << round;
    EXPECT_EQ(before.live_bytes, after.live_bytes) << "round " << round;
  }
}

int failed_checks = 0;
void CountFailedCheck(const char*, const char*) { ++failed_checks; }

TEST(BuildSettings, MatchingSettingsPass) {
  failed_checks = 0;
  // The handler is a process-wide global. This one only counts and returns, so the test carries on
  // and can put PDFatalError back before checking.
  kqgFatal_error_handler = CountFailedCheck;
  kq_TestBuildSettings(0, 0, 12, 48, 172, "Sep 22 2005", "10:50:30");
  kqgFatal_error_handler = PDFatalError;
  EXPECT_EQ(0, failed_checks);
}

// Ends the process with code 3, which EXPECT_EXIT looks for along with the "caption|text" line.
// _Exit skips the normal clean-up, hence the explicit flush first.
void ReportToStderr(const char* caption, const char* text) {
  std::fprintf(stderr, "%s|%s\n", caption, text);
  std::fflush(stderr);
  std::_Exit(3);
}

struct Mismatch {
  int hardware_vector, debug_build, v3, m34, lump;
  // A regular expression matched against the child's stderr, so the bar and the parentheses are
  // escaped.
  const char* text;
};

TEST(BuildSettingsDeathTest, EachMismatchIsAFailedCheck) {
  // The threadsafe style runs the test binary afresh for each death test instead of continuing
  // from the current process state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Mismatch cases[] = {
      {1, 0, 12, 48, 172, "kq_TestBuildSettings\\|HardwareVector defined in game but not in lib"},
      {0, 1, 12, 48, 172, "kq_TestBuildSettings\\|DebugBuild defined in game but not in lib"},
      {0, 0, 16, 48, 172, "kq_TestBuildSettings\\|sizeof\\(kqV3\\) miss match"},
      {0, 0, 12, 64, 172, "kq_TestBuildSettings\\|sizeof\\(kqM34\\) miss match"},
      {0, 0, 12, 48, 176, "kq_TestBuildSettings\\|sizeof\\(kqLump\\) miss match"},
  };
  // Each row changes one value of the passing set 0, 0, 12, 48, 172, so the message can be tied to
  // that value. The handler is set in the child process and needs no restoring here.
  for (const Mismatch& m : cases) {
    EXPECT_EXIT(
        {
          kqgFatal_error_handler = ReportToStderr;
          kq_TestBuildSettings(m.hardware_vector, m.debug_build, m.v3, m.m34, m.lump, "", "");
        },
        ::testing::ExitedWithCode(3), m.text);
  }
}

}  // namespace

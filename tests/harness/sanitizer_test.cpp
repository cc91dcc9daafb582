// The host build runs with AddressSanitizer and UndefinedBehaviorSanitizer;
// these cases prove that a fault in a test would really fail the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sys/wait.h>
#endif

namespace {

// Reads one byte at an index the compiler cannot see through.
int ReadAt(const char* block, volatile int index) { return block[index]; }

TEST(Harness, EdgesOfAHeapBlockAreReadable) {
  char* block = static_cast<char*>(std::malloc(16));
  std::memset(block, 7, 16);
  EXPECT_EQ(7, ReadAt(block, 0));
  EXPECT_EQ(7, ReadAt(block, 15));
  std::free(block);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HarnessDeathTest, ReadPastAHeapBlockIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        char* block = static_cast<char*>(std::malloc(16));
        std::memset(block, 7, 16);
        std::exit(ReadAt(block, 16));
      },
      "heap-buffer-overflow");
}

// A block that nothing points at when the program ends: leak detection is on
// in the tests' environment, so a shutdown path that forgets a block fails.
__attribute__((noinline)) void LoseABlock(void) {
  void* volatile block = std::malloc(48);
  std::memset(block, 1, 48);
  block = nullptr;
}

bool ExitedWithAFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(HarnessDeathTest, ALeakedBlockFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoseABlock();
        std::exit(0);
      },
      ExitedWithAFailure, "detected memory leaks");
}
#endif

}  // namespace

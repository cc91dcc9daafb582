// The host build runs with AddressSanitizer and UndefinedBehaviorSanitizer;
// these cases prove that a fault in a test would really fail the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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
#endif

}  // namespace

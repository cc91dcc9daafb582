// The shared random generator and its ranges.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>

#include "kq_Random.h"

namespace {

// The seed after which the next value is the given one.
uint32_t SeedBefore(int value) {
  for (uint32_t seed = 1;; ++seed)
    if (static_cast<int>(((seed * 214013u + 2531011u) >> 16) & 0x7FFF) == value) return seed;
}

TEST(Random, SequenceFromAGivenSeed) {
  kq_SetRandomSeed(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int value : expected) EXPECT_EQ(value, kq_Random());
  kq_SetRandomSeed(0);  // 0 is taken as 1
  EXPECT_EQ(1u, kq_GetRandomSeed());
  EXPECT_EQ(41, kq_Random());
  kq_SetRandomSeed(0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu * 214013u + 2531011u, (kq_Random(), kq_GetRandomSeed()));

  // Seeded once: the clock does not reseed.
  kq_SetRandomSeed(1);
  kq_SeedRandomFromClock();
  EXPECT_EQ(1u, kq_GetRandomSeed());
}

TEST(Random, FloatsSpanZeroToOne) {
  kq_SetRandomSeed(SeedBefore(32767));
  EXPECT_FLOAT_EQ(32767 * 3.0518509e-5f, kq_RandomFloat());
  kq_SetRandomSeed(SeedBefore(0));
  EXPECT_EQ(0.0f, kq_RandomFloat());
}

TEST(Random, IntegerRanges) {
  kq_SetRandomSeed(77);
  EXPECT_EQ(5, kq_RandomRange(5, 5));
  EXPECT_EQ(77u, kq_GetRandomSeed());

  // Reversed bounds draw from the same range as ordered ones.
  for (int i = 0; i < 200; ++i) {
    const uint32_t seed = kq_GetRandomSeed();
    const int reversed = kq_RandomRange(10, 1);
    kq_SetRandomSeed(seed);
    EXPECT_EQ(reversed, kq_RandomRange(1, 10));
    EXPECT_GE(reversed, 1);
    EXPECT_LE(reversed, 10);
  }

  // Where the 32-bit formula did not overflow the results are the same.
  const int ranges[][2] = {{0, 99}, {-50, 50}, {1000, 66535}, {-3, -1}};
  for (const auto& r : ranges) {
    kq_SetRandomSeed(12345);
    for (int i = 0; i < 100; ++i) {
      const uint32_t seed = kq_GetRandomSeed();
      const int got = kq_RandomRange(r[0], r[1]);
      kq_SetRandomSeed(seed);
      const int value = kq_Random();
      EXPECT_EQ(r[0] + ((r[1] - r[0] + 1) * value) / 32768, got);
    }
  }

  // Wide ranges no longer wrap.
  struct Wide {
    int a, b, value;
    long long expected;
  };
  const Wide wide[] = {{INT_MIN, INT_MAX, 32767, 2147352576LL},
                       {INT_MIN, INT_MAX, 0, INT_MIN},
                       {0, INT_MAX, 32767, 2147418112LL},
                       {-1000000000, 1000000000, 16384, 0}};
  for (const Wide& w : wide) {
    kq_SetRandomSeed(SeedBefore(w.value));
    EXPECT_EQ(w.expected, kq_RandomRange(w.a, w.b)) << w.a << ".." << w.b << " value " << w.value;
  }
}

TEST(Random, FloatRangesStayBelowTheUpperBound) {
  kq_SetRandomSeed(9);
  EXPECT_EQ(2.5f, kq_RandomFloatRange(2.5f, 2.5f));
  EXPECT_EQ(9u, kq_GetRandomSeed());

  kq_SetRandomSeed(SeedBefore(32767));
  const float top = kq_RandomFloatRange(0.0f, 1.0f);
  EXPECT_LT(top, 1.0f);
  EXPECT_FLOAT_EQ(0.99996948f, top);
  kq_SetRandomSeed(SeedBefore(32767));
  EXPECT_FLOAT_EQ(-1.0f + 2.0f * 32767 / 32768, kq_RandomFloatRange(1.0f, -1.0f));

  // Where rounding would land on b the answer stays just below it.
  kq_SetRandomSeed(SeedBefore(32767));
  EXPECT_LT(kq_RandomFloatRange(1000000.0f, 1000001.0f), 1000001.0f);
  kq_SetRandomSeed(SeedBefore(0));
  EXPECT_EQ(-4.0f, kq_RandomFloatRange(-4.0f, 4.0f));
}

}  // namespace

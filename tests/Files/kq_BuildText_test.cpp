// The build stamp and its text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kq_BuildText.h"

namespace {

std::string Text(uint32_t stamp) {
  char out[KQ_BUILD_TEXT_SIZE];
  kq_FormatBuildString(stamp, out);
  return out;
}

TEST(BuildText, StampAndText) {
  const uint32_t stamp = kq_MakeBuildStamp("Sep 12 2005", "14:07:59");
  EXPECT_EQ(59u | (7u << 6) | (14u << 12) | (12u << 17) | (8u << 22) | (5u << 26), stamp);
  EXPECT_EQ("Built on 12-09-2005 at 14:07.59 (RELEASE) - kqInternalBuild", Text(stamp));
  EXPECT_EQ("Built on 02-01-2026 at 00:00.00 (RELEASE) - kqInternalBuild",
            Text(kq_MakeBuildStamp("JAN  2 2026", "00:00:00")));
  // The debug mark is the stamp's top bit, which is also the year's top bit.
  EXPECT_EQ("Built on 12-09-2037 at 14:07.59 (DEBUG) - kqInternalBuild", Text(stamp | 0x80000000u));
  EXPECT_EQ(0u,
            (kq_MakeBuildStamp("Xyz 01 2001", "01:02:03") >> 22) & 0xF);  // unknown month: "jan"
  EXPECT_EQ(0u, kq_MakeBuildStamp("", ""));
}

TEST(BuildText, LibraryBuildText) {
  const std::string text = kq_GetBuildString();
  EXPECT_EQ(0u, text.find("Built on "));
  EXPECT_NE(std::string::npos, text.find(" - kqInternalBuild"));
  EXPECT_EQ(kq_GetBuildStamp(), kq_GetBuildStamp());
  EXPECT_LT(text.size(), (size_t)KQ_BUILD_TEXT_SIZE);
}

}  // namespace

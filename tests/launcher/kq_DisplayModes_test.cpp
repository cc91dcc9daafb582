// The Graphics page's mode lists, nearest-size choice and refresh items.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "DisplayModes.h"

namespace {

// The three fields the list tests compare, so that an expected entry can be written as {1024, 768,
// {60, 75, 85}}.
struct Size {
  int width;
  int height;
  std::vector<int> rates;
};

std::vector<Size> Sizes(const DisplayModeList& modes) {
  std::vector<Size> sizes;
  for (const DisplayMode& m : modes) sizes.push_back({m.width, m.height, m.refreshRates});
  return sizes;
}

// Compares sizes and their order, naming the failing index. The fatal count check leaves only this
// helper, and the calling test goes on to its next list.
void ExpectSizes(const std::vector<Size>& expected, const DisplayModeList& modes) {
  const std::vector<Size> got = Sizes(modes);
  // Must come before the loop, which indexes both vectors up to the size of the second.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(expected[i].width, got[i].width) << i;
    EXPECT_EQ(expected[i].height, got[i].height) << i;
    EXPECT_EQ(expected[i].rates, got[i].rates) << i;
  }
}

TEST(DisplayModes, ListsHoldOfferedSizesGroupedAndSorted) {
  const std::vector<ReportedMode> reported = {
      {1280, 1024, 32, 75}, {1024, 768, 32, 85}, {1024, 768, 32, 60},
      {1024, 768, 32, 75},  {1024, 768, 32, 60},  // the same rate twice
      {800, 600, 16, 60},   {1024, 768, 16, 70}, {1024, 600, 32, 60},
      {640, 480, 32, 60},   {800, 599, 32, 60},  {799, 600, 32, 60},  // too small
      {1024, 768, 8, 60},   {1024, 768, 24, 60},                      // other depths
      {1600, 1200, 32, 0},  {1600, 1200, 32, 1},                      // hardware default only
      {1152, 864, 32, 1},   {1152, 864, 32, 60},
  };
  DisplayModeList modes16, modes32;
  BuildDisplayModeLists(reported, modes16, modes32);
  ExpectSizes({{800, 600, {60}}, {1024, 768, {70}}}, modes16);
  // The rates 0 and 1 are left out but do not remove their size: 1600x1200 stays with no rates,
  // and 1152x864 keeps just 60.
  ExpectSizes({{1024, 600, {60}},
               {1024, 768, {60, 75, 85}},
               {1152, 864, {60}},
               {1280, 1024, {75}},
               {1600, 1200, {}}},
              modes32);
}

TEST(DisplayModes, NearestSize) {
  const DisplayModeList modes = {
      {800, 600, {}}, {1024, 600, {}}, {1024, 768, {}}, {1280, 1024, {}}};
  struct Case {
    int width, height, index;
  };
  // For 70000x600 the width difference to 1280 is 68720, whose square no longer fits in 32 bits.
  const Case cases[] = {
      {1024, 768, 2},
      {800, 600, 0},
      {1000, 700, 2},  // width 24 for both 1024s, then height 68 against 100
      {1024, 650, 1},
      {1024, 684, 1},  // height tie goes to the first
      {1, 1, 0},
      {5000, 5000, 3},
      {1152, 864, 2},  // 1152 is 128 from both 1024 and 1280: the first
      {INT_MAX, INT_MAX, 3},
      {INT_MIN, INT_MIN, 0},  // no overflow in the squared differences
      {70000, 600, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.index, FindNearestMode(modes, c.width, c.height)) << c.width << "x" << c.height;
  // An empty list also answers 0, so a caller has to check for emptiness before using the result
  // as an index.
  EXPECT_EQ(0, FindNearestMode(DisplayModeList(), 1024, 768));
}

TEST(DisplayModes, RefreshItemsAndTheirChoice) {
  EXPECT_EQ((std::vector<int>{-1, 60, 75, 85, 0}), RefreshItemData({1024, 768, {60, 75, 85}}));
  EXPECT_EQ((std::vector<int>{-1}), RefreshItemData({1024, 768, {60}}));
  EXPECT_EQ((std::vector<int>{-1}), RefreshItemData({1024, 768, {}}));

  const std::vector<int> items = {-1, 60, 75, 85, 0};
  struct Case {
    int wanted, index;
  };
  // A wanted 0 picks the last item by its value, not the nearest rate. 72 is 12 from 60 and 3 from
  // 75, so item 2; 80 is 5 from both 75 and 85, and the lower item wins.
  const Case cases[] = {{-1, 0},   {0, 4}, {72, 2},      {80, 2},         {60, 1},
                        {1000, 3}, {2, 1}, {INT_MAX, 3}, {INT_MIN + 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.index, SelectRefreshItem(items, c.wanted)) << c.wanted;
  // A size with a single rate offers only "Default", whatever is wanted.
  for (int wanted : {-1, 0, 60, 85}) EXPECT_EQ(0, SelectRefreshItem({-1}, wanted)) << wanted;
}

}  // namespace

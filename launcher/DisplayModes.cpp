/*
 * Turns the raw list of reported screen modes into two sorted lists, one for each colour depth,
 * and answers lookups in them by index. BuildDisplayModeLists filters and merges the reports, so a
 * size occurs once in a list however many rates it came with. The refresh functions work on a list
 * of data words in which -1 and 0 are markers, not rates.
 */
#include "DisplayModes.h"

#include <algorithm>
#include <cstdint>

// Squared difference in 64 bits: display sizes and rates come from outside.
static int64_t SquaredDifference(int a, int b) {
  // Both operands are widened before subtracting; a difference of 100000 already has a square that
  // 32 bits cannot hold.
  const int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
  return d * d;
}

void DisplayMode::AddRefreshRate(int rate) {
  if (std::find(refreshRates.begin(), refreshRates.end(), rate) != refreshRates.end()) return;
  refreshRates.push_back(rate);
  std::sort(refreshRates.begin(), refreshRates.end());
}

bool IsOfferedMode(const ReportedMode& mode) {
  return (mode.bits == 16 || mode.bits == 32) && mode.width >= 800 && mode.height >= 600;
}

void AddReportedMode(DisplayModeList& modes16, DisplayModeList& modes32, const ReportedMode& mode) {
  if (!IsOfferedMode(mode)) return;
  DisplayModeList& modes = mode.bits == 32 ? modes32 : modes16;
  auto it = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) {
    return m.width == mode.width && m.height == mode.height;
  });
  if (it == modes.end()) {
    modes.push_back(DisplayMode{mode.width, mode.height, {}});
    // push_back may move the elements, so the iterator is taken again.
    it = modes.end() - 1;
  }
  // The size stays listed even when its rate is dropped here, so refreshRates may be empty.
  if (mode.refreshRate > 1) it->AddRefreshRate(mode.refreshRate);
}

bool CompareDisplayModes(const DisplayMode& a, const DisplayMode& b) {
  if (a.width != b.width) return a.width < b.width;
  return a.height < b.height;
}

void SortDisplayModes(DisplayModeList& modes) {
  std::stable_sort(modes.begin(), modes.end(), CompareDisplayModes);
}

void BuildDisplayModeLists(const std::vector<ReportedMode>& reported, DisplayModeList& modes16,
                           DisplayModeList& modes32) {
  modes16.clear();
  modes32.clear();
  for (const ReportedMode& mode : reported) AddReportedMode(modes16, modes32, mode);
  SortDisplayModes(modes16);
  SortDisplayModes(modes32);
}

int FindNearestMode(const DisplayModeList& modes, int width, int height) {
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width == width && modes[i].height == height) return static_cast<int>(i);
  }
  // Also the result for an empty list, so a caller must check the size before indexing with it.
  int best = 0;
  for (size_t i = 1; i < modes.size(); ++i) {
    const int64_t dw = SquaredDifference(modes[i].width, width);
    const int64_t bestDw = SquaredDifference(modes[best].width, width);
    // Width decides first: for 1100x700, 1152x864 (52 squared) beats 1024x768 (76 squared),
    // although its height is further off.
    if (dw < bestDw || (dw == bestDw && SquaredDifference(modes[i].height, height) <
                                            SquaredDifference(modes[best].height, height))) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::vector<int> RefreshItemData(const DisplayMode& mode) {
  std::vector<int> items(1, -1);
  // A single rate would offer no choice beside the default, so the list is then just -1.
  if (mode.refreshRates.size() >= 2) {
    items.insert(items.end(), mode.refreshRates.begin(), mode.refreshRates.end());
    items.push_back(0);
  }
  return items;
}

int SelectRefreshItem(const std::vector<int>& items, int wanted) {
  if (items.empty() || wanted == -1) return 0;
  // The 0 marker is the last item when present; in the list {-1} this gives 0, the default.
  if (wanted == 0) return static_cast<int>(items.size()) - 1;
  int best = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    // The markers must not compete as rates. With {-1, 60, 75, 0} and 70 wanted, 75 wins by 25 to
    // 100 and the result is 2.
    if (items[i] == -1 || items[i] == 0) continue;
    if (best < 0 || SquaredDifference(items[i], wanted) <
                        SquaredDifference(items[static_cast<size_t>(best)], wanted)) {
      best = static_cast<int>(i);
    }
  }
  return best < 0 ? 0 : best;
}

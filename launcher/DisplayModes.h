// The Graphics page's list of screen modes and its choices, as plain data:
// sizes of one colour depth with their refresh rates, the nearest size to a
// wanted one, and the items of the refresh list.
#pragma once

#include <vector>

// One screen size at one colour depth.
struct DisplayMode {
  int width;
  int height;
  std::vector<int> refreshRates;  // ascending, no duplicates

  // A rate already present is ignored; the list stays sorted.
  void AddRefreshRate(int rate);
};

typedef std::vector<DisplayMode> DisplayModeList;

// A mode as the system reports it.
struct ReportedMode {
  int width;
  int height;
  int bits;
  int refreshRate;
};

// Only 16- and 32-bit modes of at least 800x600 are offered; rates 0 and 1
// (the hardware's default rate) are not listed as rates of their own.
bool IsOfferedMode(const ReportedMode& mode);
void AddReportedMode(DisplayModeList& modes16, DisplayModeList& modes32, const ReportedMode& mode);
// By width, then height, ascending.
bool CompareDisplayModes(const DisplayMode& a, const DisplayMode& b);
void SortDisplayModes(DisplayModeList& modes);
void BuildDisplayModeLists(const std::vector<ReportedMode>& reported, DisplayModeList& modes16,
                           DisplayModeList& modes32);

// Index of the entry of exactly that size, else the nearest: smallest squared
// width difference, then smallest squared height difference, then the first.
// 0 for an empty list.
int FindNearestMode(const DisplayModeList& modes, int width, int height);

// Data words of the refresh list for a size: -1 "Default", then, when the
// size has two or more rates, each rate ascending and 0 "Max".
std::vector<int> RefreshItemData(const DisplayMode& mode);
// The item to select for a wanted rate: -1 the first, 0 the last, any other
// rate the nearest listed rate (the first on ties), else the first.
int SelectRefreshItem(const std::vector<int>& items, int wanted);

// Times the launcher as a player meets it: from the start of its process to
// its dialog being shown (engine start-up, Direct3D 8 device and scene
// included), and from a click on Start to the end of the process (engine
// teardown included). Prints the figures of a few runs; not a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kq_LauncherRun.h"
#include "kq_LauncherTestUtil.h"

using namespace launchertest;

static double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to,
                      const LARGE_INTEGER& frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

static double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int main() {
  const int kRuns = 5;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> to_dialog, to_end;
  for (int i = 0; i < kRuns; ++i) {
    DeleteSettings();
    LauncherRun run("bench run");
    LARGE_INTEGER start, shown, clicked, ended;
    QueryPerformanceCounter(&start);
    if (!run.Start("")) {
      std::printf("the launcher could not be started\n");
      return 1;
    }
    HWND dialog = run.WaitForDialog(60);
    QueryPerformanceCounter(&shown);
    if (dialog == NULL) {
      std::printf("no dialog appeared\n");
      return 1;
    }
    QueryPerformanceCounter(&clicked);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    if (!run.WaitForExit(60)) {
      std::printf("the launcher did not end\n");
      return 1;
    }
    QueryPerformanceCounter(&ended);
    to_dialog.push_back(Seconds(start, shown, frequency));
    to_end.push_back(Seconds(clicked, ended, frequency));
    std::printf("run %d: start to dialog %.3f s, Start to exit %.3f s\n", i + 1, to_dialog.back(),
                to_end.back());
  }
  DeleteSettings();
  std::printf("median of %d runs: start to dialog %.3f s, Start to exit %.3f s\n", kRuns,
              Median(to_dialog), Median(to_end));
  return 0;
}

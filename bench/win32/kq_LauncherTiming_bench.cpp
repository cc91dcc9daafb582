// Times the launcher as a player meets it: from the start of its process to
// its dialog being shown (engine start-up, Direct3D 8 device and scene
// included), against the floor (bench_launcher_floor.exe: only what the
// engine host must do before the dialog, then a dialog), the two started in
// turn from this one process, which alternates which goes first. Also times
// the launcher from a click on Start to the end of its process (engine
// teardown included). Prints every run, the medians and ranges and the
// median of the per-repetition ratios launcher / floor; not a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kq_LauncherRun.h"
#include "kq_LauncherTestUtil.h"

using namespace launchertest;

namespace {

enum { kRepetitions = 9, kPollMilliseconds = 2, kTimeoutSeconds = 60 };

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Summary {
  double median, low, high;
};

Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

struct Search {
  DWORD process;
  HWND found;
};

// A visible dialog (class "#32770", wider than 100 pixels) of the process.
BOOL CALLBACK FindDialog(HWND window, LPARAM lparam) {
  Search* search = reinterpret_cast<Search*>(lparam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window)) return TRUE;
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  RECT rect;
  GetWindowRect(window, &rect);
  if (lstrcmpA(name, "#32770") != 0 || rect.right - rect.left <= 100) return TRUE;
  search->found = window;
  return FALSE;
}

// Polls finely for the dialog; NULL when the process ended or the time ran out.
HWND WaitForDialog(const PROCESS_INFORMATION& process) {
  for (int i = 0; i < kTimeoutSeconds * 1000 / kPollMilliseconds; ++i) {
    Search search = {process.dwProcessId, NULL};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    if (WaitForSingleObject(process.hProcess, kPollMilliseconds) == WAIT_OBJECT_0) return NULL;
  }
  return NULL;
}

bool WaitForEnd(const PROCESS_INFORMATION& process) {
  if (WaitForSingleObject(process.hProcess, kTimeoutSeconds * 1000) == WAIT_OBJECT_0) return true;
  TerminateProcess(process.hProcess, 1);
  return false;
}

// Start to visible dialog of the floor, which is then closed; < 0 on failure.
double RunFloor() {
  std::string command = "\"" + ProgramFolder() + "bench_launcher_floor.exe\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER start, shown;
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return -1;
  HWND dialog = WaitForDialog(process);
  QueryPerformanceCounter(&shown);
  if (dialog) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  const bool ended = WaitForEnd(process);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return dialog && ended ? Seconds(start, shown) : -1;
}

// Start to visible dialog of the launcher, then Start to the end of its
// process in *to_end; < 0 on failure.
double RunLauncher(double* to_end) {
  DeleteSettings();
  LauncherRun run("bench run");
  LARGE_INTEGER start, shown, ended;
  QueryPerformanceCounter(&start);
  if (!run.Start("")) return -1;
  PROCESS_INFORMATION process = {};
  process.dwProcessId = run.ProcessId();
  process.hProcess = OpenProcess(SYNCHRONIZE, FALSE, run.ProcessId());
  HWND dialog = WaitForDialog(process);
  QueryPerformanceCounter(&shown);
  if (process.hProcess) CloseHandle(process.hProcess);
  if (!dialog) return -1;
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  if (!run.WaitForExit(kTimeoutSeconds)) return -1;
  QueryPerformanceCounter(&ended);
  *to_end = Seconds(shown, ended);
  return Seconds(start, shown);
}

}  // namespace

int main() {
  // One unmeasured run of each, so that both meet warm file caches.
  double to_end = 0;
  if (RunFloor() < 0 || RunLauncher(&to_end) < 0) {
    std::printf("the floor or the launcher did not show its dialog\n");
    return 1;
  }
  std::vector<double> floor_times, launcher_times, ratios, end_times;
  for (int r = 0; r < kRepetitions; ++r) {
    double floor_time, launcher_time;
    if (r % 2 == 0) {
      floor_time = RunFloor();
      launcher_time = RunLauncher(&to_end);
    } else {
      launcher_time = RunLauncher(&to_end);
      floor_time = RunFloor();
    }
    if (floor_time < 0 || launcher_time < 0) {
      std::printf("run %d: the floor or the launcher did not show its dialog\n", r + 1);
      return 1;
    }
    floor_times.push_back(floor_time);
    launcher_times.push_back(launcher_time);
    ratios.push_back(launcher_time / floor_time);
    end_times.push_back(to_end);
    std::printf(
        "run %d: start to dialog: floor %.3f s, launcher %.3f s (ratio %.2f); Start to "
        "exit %.3f s\n",
        r + 1, floor_time, launcher_time, ratios.back(), to_end);
  }
  DeleteSettings();
  const Summary f = Summarise(floor_times), l = Summarise(launcher_times), q = Summarise(ratios);
  const Summary e = Summarise(end_times);
  std::printf("%d repetitions, interleaved; medians (range):\n", kRepetitions);
  std::printf("start to dialog: floor %.3f s (%.3f-%.3f), launcher %.3f s (%.3f-%.3f)\n", f.median,
              f.low, f.high, l.median, l.low, l.high);
  std::printf("launcher / floor: ratio %.2f (%.2f-%.2f)\n", q.median, q.low, q.high);
  std::printf("launcher Start to exit: %.3f s (%.3f-%.3f)\n", e.median, e.low, e.high);
  return 0;
}

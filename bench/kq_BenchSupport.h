// Shared by the benchmark programs: timing, interleaved repetitions and the
// ratio line they all print.
//
// Every contender of a comparison runs once per repetition, in turn, so that
// a slow spell of the machine touches them alike. A ratio is engine time /
// reference time within one repetition (under 1: the engine is faster); the
// line gives the median and the range over the repetitions.
#ifndef KQ_BENCH_SUPPORT_H
#define KQ_BENCH_SUPPORT_H

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

enum { KQ_BENCH_REPETITIONS = 9 };

inline double BenchSeconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per repetition of each contender, measured interleaved after one
// warm-up round: result[c][r].
inline std::vector<std::vector<double>> BenchInterleaved(
    const std::vector<std::function<void()>>& contenders, int repetitions = KQ_BENCH_REPETITIONS) {
  for (const auto& run : contenders) run();
  std::vector<std::vector<double>> times(contenders.size());
  for (int r = 0; r < repetitions; ++r)
    for (size_t c = 0; c < contenders.size(); ++c) times[c].push_back(BenchSeconds(contenders[c]));
  return times;
}

struct BenchSummary {
  double median, low, high;
};

inline BenchSummary BenchSummarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// Per-repetition ratios engine / reference.
inline BenchSummary BenchRatio(const std::vector<double>& engine,
                               const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (size_t r = 0; r < engine.size() && r < reference.size(); ++r)
    ratios.push_back(engine[r] / reference[r]);
  return BenchSummarise(ratios);
}

// "what vs reference: engine 1.23 ns, ref 2.34 ns, ratio 0.53 (0.51-0.55)":
// median times per operation (seconds / operations) in the unit given, and
// the ratio's median and range.
inline void BenchPrintRatio(const char* what, const char* reference_name,
                            const std::vector<double>& engine, const std::vector<double>& reference,
                            double operations, double unit_seconds = 1e-9,
                            const char* unit = "ns") {
  const BenchSummary e = BenchSummarise(engine);
  const BenchSummary f = BenchSummarise(reference);
  const BenchSummary ratio = BenchRatio(engine, reference);
  const double scale = 1.0 / (operations * unit_seconds);
  printf("%-44s vs %-18s engine %8.2f %s  ref %8.2f %s  ratio %5.2f (%4.2f-%4.2f)\n", what,
         reference_name, e.median * scale, unit, f.median * scale, unit, ratio.median, ratio.low,
         ratio.high);
}

#endif

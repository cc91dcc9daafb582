// Complementarity solves per second for random contact systems of 8, 32, 64
// and 152 unknowns with joint blocks, against a projected Gauss-Seidel solve
// written here and run until it reaches the same residual. Prints the ratio
// (engine rate / reference rate; above 1 the engine is faster) and the
// residual reached.
#include <math.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "kq_Memory.h"
#include "kq_PhysMemory.h"
#include "kq_PhysSolver.h"
#include "kq_PhysTypes.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Packed(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

struct System {
  int n, m;
  std::vector<double> dense;  // n x n
  std::vector<float> packed;
  std::vector<float> b;
  std::vector<int> block_sizes;
  std::vector<std::vector<float>> factors;
  std::vector<kqJointSystem> records;
  std::vector<kqJointSystem*> blocks;
};

// A = J M^-1 J^T for bodies of unit mass: joint rows couple the bodies of
// their own tree (blocks of 6 rows), contact rows any body with a few of the
// others; each row has 6 Jacobian entries per body it touches.
System MakeSystem(int n, int m, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  System s;
  s.n = n;
  s.m = m;
  for (int left = m; left > 0; left -= 6) s.block_sizes.push_back(left < 6 ? left : 6);
  const int trees = (int)s.block_sizes.size();
  const int bodies = trees * 2 + 8;
  const int columns = bodies * 6;
  std::vector<std::vector<double>> j(n, std::vector<double>(columns, 0.0));
  int row = 0;
  for (int t = 0; t < trees; t++) {
    for (int i = 0; i < s.block_sizes[t]; i++, row++) {
      for (int c = 0; c < 12; c++) j[row][t * 12 + c] = value(rng);
    }
  }
  for (; row < n; row++) {
    const int a = (int)(rng() % bodies), b = (int)(rng() % bodies);
    for (int c = 0; c < 6; c++) {
      j[row][a * 6 + c] += value(rng);
      j[row][b * 6 + c] -= value(rng);
    }
  }
  s.dense.assign(n * n, 0.0);
  for (int r = 0; r < n; r++)
    for (int q = 0; q < n; q++) {
      double sum = r == q ? 1e-3 : 0.0;  // a little softness keeps every system definite
      for (int c = 0; c < columns; c++) sum += j[r][c] * j[q][c];
      s.dense[r * n + q] = sum;
    }
  s.packed.assign(n * (n + 1) / 2, 0.0f);
  for (int r = 0; r < n; r++)
    for (int q = 0; q <= r; q++) s.packed[Packed(r, q)] = (float)s.dense[r * n + q];
  for (int r = 0; r < n; r++) s.b.push_back((float)(r < m ? 0.2 * value(rng) : value(rng)));
  int first = 0;
  for (int size : s.block_sizes) {
    std::vector<float> f(size * (size + 1) / 2);
    for (int r = 0; r < size; r++)
      for (int q = 0; q <= r; q++) f[Packed(r, q)] = s.packed[Packed(first + r, first + q)];
    kq_CholeskyFactor(f.data(), size, size);
    s.factors.push_back(f);
    first += size;
  }
  s.records.resize(s.factors.size());
  for (size_t k = 0; k < s.factors.size(); k++) {
    s.records[k] = kqJointSystem{(uint32_t)s.block_sizes[k], s.factors[k].data(), 0, NULL};
    s.blocks.push_back(&s.records[k]);
  }
  return s;
}

// Natural residual: |w| of equality rows, |min(x, w)| of one-sided rows.
double Residual(const System& s, const float* x) {
  double worst = 0.0;
  for (int r = 0; r < s.n; r++) {
    double w = -s.b[r];
    for (int q = 0; q < s.n; q++) w += s.dense[r * s.n + q] * x[q];
    const double e = r < s.m ? fabs(w) : fabs(fmin((double)x[r], w));
    if (e > worst) worst = e;
  }
  return worst;
}

int SolveEngine(const System& s, float* x) {
  std::vector<float> b = s.b;
  uint8_t inactive[KQ_LCP_MAX_ROWS];
  int count = 0;
  uint32_t deps[KQ_LCP_DEPENDENCY_WORDS] = {};
  return kq_SolveLCP(s.packed.data() + s.m * (s.m + 1) / 2, b.data(), x, s.n, KQ_LCP_ROW_LENGTH,
                     inactive, &count, s.m, s.n, (kqJointSystem**)s.blocks.data(),
                     (int)s.blocks.size(), deps);
}

// Projected Gauss-Seidel sweeps until the residual is reached; answers the
// sweeps taken.
int SolvePGS(const System& s, float* x, double target) {
  for (int r = 0; r < s.n; r++) x[r] = 0.0f;
  for (int sweep = 1; sweep <= 100000; sweep++) {
    for (int r = 0; r < s.n; r++) {
      double w = -s.b[r];
      for (int q = 0; q < s.n; q++) w += s.dense[r * s.n + q] * x[q];
      double v = x[r] - w / s.dense[r * s.n + r];
      if (r >= s.m && v < 0.0) v = 0.0;
      x[r] = (float)v;
    }
    if (sweep % 4 == 0 && Residual(s, x) <= target) return sweep;
  }
  return -1;
}

void Measure(int n, int m) {
  std::mt19937 rng(42 + n);
  const int kSystems = 16;
  std::vector<System> systems;
  for (int i = 0; i < kSystems; i++) systems.push_back(MakeSystem(n, m, rng));
  std::vector<float> x(n);

  double target = 0.0;
  int unsolved = 0;
  for (const System& s : systems) {
    if (SolveEngine(s, x.data()) != 0) unsolved++;
    const double r = Residual(s, x.data());
    if (r > target) target = r;
  }
  if (target < 1e-4) target = 1e-4;

  const int kRepeats = n <= 32 ? 200 : 20;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kRepeats; k++)
    for (const System& s : systems) SolveEngine(s, x.data());
  const double engine = kRepeats * kSystems / Seconds(start);

  int sweeps = 0;
  const int ref_repeats = n <= 32 ? 20 : 2;
  start = std::chrono::steady_clock::now();
  for (int k = 0; k < ref_repeats; k++)
    for (const System& s : systems) sweeps = SolvePGS(s, x.data(), target);
  const double reference = ref_repeats * kSystems / Seconds(start);

  printf(
      "%4d unknowns (%3d joint): engine %9.0f solves/s, PGS %9.0f solves/s, ratio %6.2f, "
      "residual %.1e, last PGS sweeps %d, unsolved by the engine %d/%d\n",
      n, m, engine, reference, engine / reference, target, sweeps, unsolved, kSystems);
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_PhysMemory_Init();
  Measure(8, 2);
  Measure(32, 12);
  Measure(64, 24);
  Measure(152, 92);
  kq_PhysMemory_Shutdown();
  MemShutdown();
  return 0;
}

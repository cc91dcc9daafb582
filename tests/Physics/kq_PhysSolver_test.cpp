// The packed Cholesky pair and the complementarity solve: hand-checked
// systems and random positive-definite problems against a brute-force solve.
#include "kq_PhysSolver.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_Memory.h"
#include "kq_PhysMemory.h"

namespace {

int Packed(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// A dense symmetric matrix in packed form.
std::vector<float> Pack(const std::vector<std::vector<double>>& a) {
  const int n = (int)a.size();
  std::vector<float> p(n * (n + 1) / 2);
  for (int i = 0; i < n; i++)
    for (int j = 0; j <= i; j++) p[Packed(i, j)] = (float)a[i][j];
  return p;
}

// Rows m..n-1 of a packed matrix, as the solve takes them.
std::vector<float> OneSidedRows(const std::vector<float>& packed, int m) {
  return std::vector<float>(packed.begin() + m * (m + 1) / 2, packed.end());
}

// Everything one solve needs, for a problem of order n with the equality
// rows split into blocks.
struct Problem {
  std::vector<std::vector<double>> a;
  std::vector<float> b;
  int m = 0;
  std::vector<int> block_sizes;
};

struct Outcome {
  int result;
  std::vector<float> x;
  std::vector<float> b;
  std::vector<uint8_t> inactive;
  uint32_t deps[KQ_LCP_DEPENDENCY_WORDS];
};

Outcome Solve(const Problem& p) {
  const int n = (int)p.a.size();
  const std::vector<float> packed = Pack(p.a);
  const std::vector<float> rows = OneSidedRows(packed, p.m);
  // Each block's factor, from its part of the matrix.
  std::vector<std::vector<float>> factors;
  std::vector<kqJointSystem> systems(p.block_sizes.size());
  std::vector<kqJointSystem*> blocks;
  int first = 0;
  for (size_t k = 0; k < p.block_sizes.size(); k++) {
    const int s = p.block_sizes[k];
    std::vector<float> f(s * (s + 1) / 2);
    for (int i = 0; i < s; i++)
      for (int j = 0; j <= i; j++) f[Packed(i, j)] = (float)p.a[first + i][first + j];
    kq_CholeskyFactor(f.data(), s, s);
    factors.push_back(f);
    first += s;
  }
  for (size_t k = 0; k < systems.size(); k++) {
    systems[k] = kqJointSystem{(uint32_t)p.block_sizes[k], factors[k].data(), 0, nullptr};
    blocks.push_back(&systems[k]);
  }
  Outcome o;
  o.b = p.b;
  o.x.assign(n, 99.0f);
  o.inactive.assign(KQ_LCP_MAX_ROWS, 0xEE);
  memset(o.deps, 0, sizeof(o.deps));
  int inactive_count = -1;
  o.result =
      kq_SolveLCP(rows.data(), o.b.data(), o.x.data(), n, KQ_LCP_ROW_LENGTH, o.inactive.data(),
                  &inactive_count, p.m, n, blocks.data(), (int)blocks.size(), o.deps);
  o.inactive.resize(inactive_count);
  return o;
}

// The solve works in the physics memory's factor area.
class SolveLCP : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(nullptr);
    kq_PhysMemory_Init();
    ASSERT_NE(nullptr, kqgLCP_factor_area);
  }
  void TearDown() override {
    kq_PhysMemory_Shutdown();
    MemShutdown();
  }
};

TEST(Cholesky, FactorAndSolveInPlaceSkippingLeadingZeros) {
  // Block-sparse: rows 2 and 3 start with zeros.
  const std::vector<std::vector<double>> a = {
      {4, 2, 0, 0}, {2, 5, 0, 0}, {0, 0, 9, 3}, {0, 0, 3, 5}};
  std::vector<float> l = Pack(a);
  kq_CholeskyFactor(l.data(), 4, 4);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j <= i; j++) {
      double s = 0;
      for (int t = 0; t <= j; t++) s += l[Packed(i, t)] * l[Packed(j, t)];
      EXPECT_NEAR(a[i][j], s, 1e-5) << i << "," << j;
    }
  }
  EXPECT_FLOAT_EQ(2.0f, l[Packed(0, 0)]);
  EXPECT_FLOAT_EQ(0.0f, l[Packed(2, 0)]);
  EXPECT_FLOAT_EQ(3.0f, l[Packed(2, 2)]);

  const float rhs[4] = {2, 9, 15, 11};
  float bx[4] = {2, 9, 15, 11};  // solved over itself
  float expect[4];
  kq_CholeskySolve(l.data(), 4, 4, bx, expect);
  kq_CholeskySolve(l.data(), 4, 4, bx, bx);
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(expect[i], bx[i]);
    double r = 0;
    for (int j = 0; j < 4; j++) r += a[i][j] * bx[j];
    EXPECT_NEAR(rhs[i], r, 1e-4);
  }

  std::vector<float> m = Pack(a);
  float x[4];
  const float b[4] = {1, 2, 3, 4};
  kq_CholeskyFactorAndSolve(m.data(), b, x, 4);
  EXPECT_EQ(l, m);
  for (int i = 0; i < 4; i++) {
    double r = 0;
    for (int j = 0; j < 4; j++) r += a[i][j] * x[j];
    EXPECT_NEAR(b[i], r, 1e-5);
  }
  kq_CholeskyFactorAndSolve(m.data(), nullptr, nullptr, 0);  // nothing to do
}

TEST_F(SolveLCP, SingleRowShortcut) {
  struct Case {
    double a;
    float b, x;
  };
  const Case cases[] = {
      {2.0, 4.0f, 2.0f},
      {1e-6, 5.0f, 0.0f},  // at or below the threshold: no impulse
      {1e-5, 1e-5f, 1.0f},
      {2.0, -4.0f, 0.0f},  // never a pulling impulse
  };
  for (const Case& c : cases) {
    Problem p;
    p.a = {{c.a}};
    p.b = {c.b};
    const Outcome o = Solve(p);
    EXPECT_EQ(KQ_LCP_SOLVED, o.result);
    EXPECT_FLOAT_EQ(c.x, o.x[0]) << c.a << " " << c.b;
  }
}

TEST_F(SolveLCP, ZeroFirstDemandStartsWithTheLastRow) {
  Problem p;
  p.a = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  p.b = {0, 1, 0};
  Outcome o = Solve(p);
  EXPECT_EQ(KQ_LCP_SOLVED, o.result);
  EXPECT_EQ((std::vector<float>{0, 1, 0}), o.x);
  EXPECT_EQ((std::vector<uint8_t>{0}), o.inactive);  // row 2 was active from the start

  p.b = {2, 1, 0};
  o = Solve(p);
  EXPECT_EQ((std::vector<float>{2, 1, 0}), o.x);
  EXPECT_EQ((std::vector<uint8_t>{2}), o.inactive);
}

TEST_F(SolveLCP, DuplicateOneSidedRowsKeepTheStrongerDemand) {
  const double a = 4.0;
  Problem p;
  p.a = {{a, a}, {a, a}};
  p.b = {1, 2};
  const Outcome o = Solve(p);
  EXPECT_EQ(KQ_LCP_SOLVED, o.result);
  EXPECT_FLOAT_EQ(0.0f, o.x[0]);
  EXPECT_FLOAT_EQ(2.0f / 4.0f, o.x[1]);
}

TEST_F(SolveLCP, RowMadeOfJointRowsOnlyNamesTheJointRow) {
  Problem p;
  p.a = {{1, 0, 0}, {0, 1, 1}, {0, 1, 1}};  // row 2 repeats joint row 1
  p.b = {0.5f, 0.25f, 1.0f};
  p.m = 2;
  p.block_sizes = {2};
  const Outcome o = Solve(p);
  EXPECT_EQ(1 + 1, o.result);
  EXPECT_EQ(KQ_LCP_NEVER_VIOLATED, o.b[2]);
  EXPECT_FLOAT_EQ(0.5f, o.x[0]);
  EXPECT_FLOAT_EQ(0.25f, o.x[1]);
  EXPECT_FLOAT_EQ(0.0f, o.x[2]);
  EXPECT_EQ((1u << 2) | 1u, o.deps[0]);  // the row and its block (by its first row)
}

TEST_F(SolveLCP, AddAndRemoveThresholds) {
  Problem p;
  p.a = {{1, 0}, {0, 1}};
  p.b = {1, 0.0009f};  // w = -0.0009: not violated enough to join
  EXPECT_EQ((std::vector<float>{1, 0}), Solve(p).x);
  p.b = {1, 0.0011f};
  EXPECT_EQ((std::vector<float>{1, 0.0011f}), Solve(p).x);

  // Both rows active; row 0's impulse comes out at -0.00009 (kept) or
  // -0.0002 (given up).
  p.a = {{1, 0.5}, {0.5, 1}};
  p.b = {1, 2.000135f};
  Outcome o = Solve(p);
  EXPECT_NEAR(-0.00009f, o.x[0], 2e-6);
  EXPECT_GT(o.x[1], 2.0f);
  p.b = {1, 2.0003f};
  o = Solve(p);
  EXPECT_EQ(0.0f, o.x[0]);
  EXPECT_FLOAT_EQ(2.0003f, o.x[1]);
}

TEST_F(SolveLCP, EqualitiesOnlyAndUnsolvableRows) {
  Problem p;
  p.a = {{4, 2}, {2, 5}};
  p.b = {2, 9};
  p.m = 2;
  p.block_sizes = {2};
  Outcome o = Solve(p);
  EXPECT_EQ(KQ_LCP_SOLVED, o.result);
  EXPECT_NEAR(-0.5f, o.x[0], 1e-6);
  EXPECT_NEAR(2.0f, o.x[1], 1e-6);

  // A contact on two immovable bodies: no response at all. It cannot be
  // solved and gets no impulse (never a division by its zero pivot).
  p.a = {{0, 0}, {0, 1}};
  p.b = {1, 1};
  p.m = 0;
  p.block_sizes.clear();
  o = Solve(p);
  EXPECT_EQ(KQ_LCP_DEPENDENT, o.result);
  EXPECT_EQ(0.0f, o.x[0]);
  EXPECT_FLOAT_EQ(1.0f, o.x[1]);
}

TEST_F(SolveLCP, AProblemThatNeverSettlesStopsAtTheIterationLimit) {
  // Semi-definite: the active set keeps changing until the limit.
  Problem p;
  p.a = {{2, 1, -1}, {1, 2, -2}, {-1, -2, 2}};
  p.b = {-1, 0, 3};
  EXPECT_EQ(KQ_LCP_ITERATION_LIMIT, Solve(p).result);
}

// ---- Random positive-definite problems against a brute-force solve ---------

// Solves the dense system M z = r in double (Gaussian elimination with
// partial pivoting); false when singular.
bool DenseSolve(std::vector<std::vector<double>> mtx, std::vector<double> r,
                std::vector<double>* z) {
  const int n = (int)r.size();
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int i = c + 1; i < n; i++)
      if (fabs(mtx[i][c]) > fabs(mtx[p][c])) p = i;
    if (fabs(mtx[p][c]) < 1e-12) return false;
    std::swap(mtx[c], mtx[p]);
    std::swap(r[c], r[p]);
    for (int i = c + 1; i < n; i++) {
      const double f = mtx[i][c] / mtx[c][c];
      for (int j = c; j < n; j++) mtx[i][j] -= f * mtx[c][j];
      r[i] -= f * r[c];
    }
  }
  z->assign(n, 0);
  for (int i = n - 1; i >= 0; i--) {
    double s = r[i];
    for (int j = i + 1; j < n; j++) s -= mtx[i][j] * (*z)[j];
    (*z)[i] = s / mtx[i][i];
  }
  return true;
}

// Tries every active set of the one-sided rows; the problem is positive
// definite, so exactly one is feasible.
std::vector<double> BruteForce(const Problem& p) {
  const int n = (int)p.a.size();
  for (uint32_t set = 0; set < (1u << (n - p.m)); set++) {
    std::vector<int> active;
    for (int i = 0; i < n; i++)
      if (i < p.m || (set >> (i - p.m)) & 1) active.push_back(i);
    std::vector<std::vector<double>> mtx(active.size(), std::vector<double>(active.size()));
    std::vector<double> r(active.size()), z;
    for (size_t i = 0; i < active.size(); i++) {
      r[i] = p.b[active[i]];
      for (size_t j = 0; j < active.size(); j++) mtx[i][j] = p.a[active[i]][active[j]];
    }
    if (!DenseSolve(mtx, r, &z)) continue;
    std::vector<double> x(n, 0);
    bool ok = true;
    for (size_t i = 0; i < active.size(); i++) {
      x[active[i]] = z[i];
      if (active[i] >= p.m && z[i] < -1e-9) ok = false;
    }
    for (int u = p.m; u < n && ok; u++) {
      double w = -p.b[u];
      for (int j = 0; j < n; j++) w += p.a[u][j] * x[j];
      if (!((set >> (u - p.m)) & 1) && w < -1e-9) ok = false;
    }
    if (ok) return x;
  }
  return {};
}

// A = J J^T with each equality block's rows on columns of their own (blocks
// do not couple), one-sided rows on every column plus one of their own.
Problem RandomProblem(std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const int n = 1 + (int)(rng() % 8);
  Problem p;
  p.m = (int)(rng() % n);
  for (int left = p.m; left > 0;) {
    const int s = 1 + (int)(rng() % left);
    p.block_sizes.push_back(s);
    left -= s;
  }
  int columns = 0;
  std::vector<int> row_first(n), row_count(n);
  int row = 0;
  for (int s : p.block_sizes) {
    for (int i = 0; i < s; i++, row++) {
      row_first[row] = columns;
      row_count[row] = s + 1;
    }
    columns += s + 1;
  }
  const int shared = columns;
  columns += n + 2;
  std::vector<std::vector<double>> j(n, std::vector<double>(columns, 0.0));
  for (int r = 0; r < n; r++) {
    if (r < p.m) {
      for (int c = row_first[r]; c < row_first[r] + row_count[r]; c++) j[r][c] = value(rng);
    } else {
      for (int c = 0; c < columns; c++) j[r][c] = 0.5 * value(rng);
      j[r][shared + r] += 2.0;
    }
  }
  p.a.assign(n, std::vector<double>(n, 0.0));
  for (int r = 0; r < n; r++)
    for (int s = 0; s < n; s++)
      for (int c = 0; c < columns; c++) p.a[r][s] += j[r][c] * j[s][c];
  for (int r = 0; r < n; r++) p.b.push_back((float)(2.0 * value(rng)));
  return p;
}

TEST_F(SolveLCP, RandomProblemsMeetTheComplementarityConditions) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 2000; trial++) {
    const Problem p = RandomProblem(rng);
    const int n = (int)p.a.size();
    const Outcome o = Solve(p);
    ASSERT_EQ(KQ_LCP_SOLVED, o.result) << "trial " << trial;
    const std::vector<double> expect = BruteForce(p);
    ASSERT_EQ((size_t)n, expect.size()) << "trial " << trial;
    for (int u = 0; u < n; u++) {
      double w = -p.b[u];
      for (int k = 0; k < n; k++) w += p.a[u][k] * o.x[k];
      if (u < p.m) {
        EXPECT_NEAR(0.0, w, 1e-3) << "trial " << trial << " row " << u;
      } else {
        EXPECT_GE(o.x[u], -1e-4) << "trial " << trial << " row " << u;
        EXPECT_GE(w, -1e-3) << "trial " << trial << " row " << u;
        EXPECT_NEAR(0.0, o.x[u] * w, 1e-3) << "trial " << trial << " row " << u;
      }
      EXPECT_NEAR(expect[u], o.x[u], 1e-3 * (1.0 + fabs(expect[u])))
          << "trial " << trial << " row " << u;
    }
  }
}

}  // namespace

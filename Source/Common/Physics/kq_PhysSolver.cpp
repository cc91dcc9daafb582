// Packed Cholesky factorisation and the active-set complementarity solve.
#include "kq_PhysSolver.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysMemory.h"

//--------------------------------------------------------------------------
// Packed Cholesky
//--------------------------------------------------------------------------

static inline int PackedIndex(int i, int j) { return i * (i + 1) / 2 + j; }

// Row i: L[i][j] = (A[i][j] - sum_{t<j} L[j][t] L[i][t]) / L[j][j] for j < i,
// L[i][i] = sqrt(A[i][i] - sum_{t<i} L[i][t]^2). The sums start at the first
// non-zero entry of row i, which keeps block-sparse systems cheap.
void kq_CholeskyFactor(float* A, int /*count*/, int n) {
  for (int i = 0; i < n; i++) {
    float* row = A + PackedIndex(i, 0);
    int first = -1;
    for (int j = 0; j <= i; j++) {
      const float* row_j = A + PackedIndex(j, 0);
      float s = row[j];
      if (first >= 0) {
        for (int t = first; t < j; t++) s -= row_j[t] * row[t];
      }
      if (j == i) {
        row[i] = sqrtf(s);
      } else if (s == 0.0f) {
        row[j] = 0.0f;
      } else {
        row[j] = s / row_j[j];
        if (first < 0) first = j;
      }
    }
  }
}

// Forward L y = b, then backward L^T x = y walking up each packed column.
void kq_CholeskySolve(const float* L, int /*count*/, int n, const float* b, float* x) {
  for (int i = 0; i < n; i++) {
    const float* row = L + PackedIndex(i, 0);
    float s = b[i];
    for (int t = 0; t < i; t++) s -= row[t] * x[t];
    x[i] = s / row[i];
  }
  for (int i = n - 1; i >= 0; i--) {
    float s = x[i];
    for (int t = i + 1; t < n; t++) s -= L[PackedIndex(t, i)] * x[t];
    x[i] = s / L[PackedIndex(i, i)];
  }
}

void kq_CholeskyFactorAndSolve(float* A, const float* b, float* x, int n) {
  kq_CholeskyFactor(A, n, n);
  if (b && x) kq_CholeskySolve(A, n, n, b, x);
}

//--------------------------------------------------------------------------
// Complementarity solve
//--------------------------------------------------------------------------

namespace {

const float kAddThreshold = -0.001f;      // w below this makes an inactive row violated
const float kRemoveThreshold = -0.0001f;  // an impulse below this leaves the active set
const float kDependentRatio = 100000.0f;  // off-diagonal / pivot beyond this: dependent row
const float kInvolved = 1e-5f;            // weight of a row in a dependent combination
const float kDuplicateLoser = -10000.0f;  // b of the weaker row of a duplicate pair

// An equality block: positions first..first+size-1 with their packed factor.
struct Block {
  int first;
  int size;
  const float* L;
};

struct Solve {
  const float* A;
  int a_base;  // packed index of element (m, 0)
  float* b;
  int n, m;
  uint8_t* Q;
  int* q_count;
  Block blocks[KQ_LCP_MAX_BLOCKS];
  int block_count;
  float* F;  // factor rows of the active one-sided positions
  uint32_t* deps;
  uint8_t P[KQ_LCP_MAX_ROWS];
  int c;
  uint64_t mask;
  uint64_t history[KQ_LCP_MAX_ITERATIONS];
  int iteration;
  float y[KQ_LCP_MAX_ROWS];
  float x_act[KQ_LCP_MAX_ROWS];
  float d[KQ_LCP_MAX_ROWS];
};

}  // namespace

static inline float Elem(const Solve& s, int i, int j) {
  if (j > i) {
    const int t = i;
    i = j;
    j = t;
  }
  return s.A[PackedIndex(i, j) - s.a_base];
}

// L[k][*] for an active position k >= m.
static inline float* FactorRow(const Solve& s, int k) {
  return s.F + (k - s.m) * KQ_LCP_ROW_LENGTH;
}

// L_block[j][t] for positions j >= t inside block b.
static inline float BlockL(const Block& b, int j, int t) {
  return b.L[PackedIndex(j - b.first, t - b.first)];
}

static inline uint64_t RowBit(const Solve& s, int u) {
  const int bit = u - s.m;
  return bit >= 0 && bit < KQ_LCP_MAX_ONE_SIDED ? (uint64_t)1 << bit : 0;
}

static inline void SetDependency(const Solve& s, int u) { s.deps[u >> 5] |= 1u << (u & 31); }
static inline int HasDependency(const Solve& s, int u) { return (s.deps[u >> 5] >> (u & 31)) & 1; }

// y = L_block^-1 b over each block's positions.
static void BlockForwardSolve(Solve& s) {
  for (int i = 0; i < s.m; i++) s.y[i] = 0.0f;
  for (int k = 0; k < s.block_count; k++) {
    const Block& blk = s.blocks[k];
    for (int i = blk.first; i < blk.first + blk.size; i++) {
      float v = s.b[i];
      for (int t = blk.first; t < i; t++) v -= BlockL(blk, i, t) * s.y[t];
      s.y[i] = v / BlockL(blk, i, i);
    }
  }
}

// Equality impulses from the active ones: for positions m-1..0, last block
// first, x[i] = (y[i] - sum_{j=m..last} L[j][i] x[j] - sum_{t>i in block}
// L_block[t][i] x[t]) / L_block[i][i].
static void BlockBackSolve(Solve& s, int last) {
  for (int i = 0; i < s.m; i++) s.x_act[i] = 0.0f;
  for (int k = s.block_count - 1; k >= 0; k--) {
    const Block& blk = s.blocks[k];
    const int end = blk.first + blk.size;
    for (int i = end - 1; i >= blk.first; i--) {
      float v = s.y[i];
      for (int j = s.m; j <= last; j++) v -= FactorRow(s, j)[i] * s.x_act[j];
      for (int t = i + 1; t < end; t++) v -= BlockL(blk, t, i) * s.x_act[t];
      s.x_act[i] = v / BlockL(blk, i, i);
    }
  }
}

// Forward-substitution value of position k from its factor row; flagged
// (answers 1, y[k] not computed) when its pivot was not positive.
static int FinishFactorRow(Solve& s, int k, int flagged) {
  if (flagged) return 1;
  const float* row = FactorRow(s, k);
  float v = s.b[s.P[k]];
  for (int t = 0; t < k; t++) v -= row[t] * s.y[t];
  s.y[k] = v / row[k];
  return 0;
}

// Dense columns from..k of factor row k, the sums starting at column start.
static int DenseColumns(Solve& s, int k, int from, int start) {
  float* row = FactorRow(s, k);
  const int u = s.P[k];
  int flagged = 0;
  for (int j = from; j <= k; j++) {
    const float* row_j = FactorRow(s, j);
    float v = Elem(s, u, s.P[j]);
    for (int t = start; t < j; t++) v -= row_j[t] * row[t];
    if (j < k) {
      row[j] = v / row_j[j];
    } else {
      if (v <= 0.0f) {
        flagged = 1;
        v = 0.0f;
      }
      row[k] = sqrtf(v);
    }
  }
  return flagged;
}

// Factor row of the row just placed at position k: first its coupling to
// each equality block, then the dense columns m..k.
static int AppendFactorRow(Solve& s, int k) {
  float* row = FactorRow(s, k);
  const int u = s.P[k];
  for (int j = 0; j < s.m; j++) row[j] = 0.0f;
  int start = 0;
  for (int b = 0; b < s.block_count; b++) {
    const Block& blk = s.blocks[b];
    int first = -1;
    for (int j = blk.first; j < blk.first + blk.size; j++) {
      float v = Elem(s, u, j);
      if (first >= 0) {
        for (int t = first; t < j; t++) v -= BlockL(blk, j, t) * row[t];
      }
      if (v == 0.0f) {
        row[j] = 0.0f;
      } else {
        row[j] = v / BlockL(blk, j, j);
        if (first < 0) first = j;
      }
    }
    // The dense sums start where the row first couples to the first block
    // (its entries before that are zero).
    if (b == 0) start = first >= 0 ? first : blk.first + blk.size;
  }
  return FinishFactorRow(s, k, DenseColumns(s, k, s.m, start));
}

// Factor row i from column p on, after the rows above it moved up.
static int RefactorRowFrom(Solve& s, int i, int p) {
  return FinishFactorRow(s, i, DenseColumns(s, i, p, 0));
}

// x_act of the active one-sided positions by back substitution; answers the
// position of the most negative impulse below the removal threshold, or -1
// after also back-solving the equality positions.
static int BackSolveActive(Solve& s, int k) {
  float minimum = kRemoveThreshold;
  int found = -1;
  for (int i = k; i >= s.m; i--) {
    float v = s.y[i];
    for (int j = i + 1; j <= k; j++) v -= FactorRow(s, j)[i] * s.x_act[j];
    s.x_act[i] = v * (1.0f / FactorRow(s, i)[i]);
    if (s.x_act[i] < minimum) {
      minimum = s.x_act[i];
      found = i;
    }
  }
  if (found >= 0) return found;
  BlockBackSolve(s, k);
  return -1;
}

// d[p] = (A_active^-1)[p][p] for the active one-sided positions, from two
// triangular solves per position.
static void InverseDiagonal(Solve& s) {
  float z[KQ_LCP_MAX_ROWS];
  float w[KQ_LCP_MAX_ROWS];
  for (int cp = s.m; cp < s.c; cp++) {
    z[cp] = 1.0f / FactorRow(s, cp)[cp];
    for (int i = cp + 1; i < s.c; i++) {
      const float* row = FactorRow(s, i);
      float v = 0.0f;
      for (int t = cp; t < i; t++) v -= row[t] * z[t];
      z[i] = v / row[i];
    }
    for (int i = s.c - 1; i >= cp; i--) {
      float v = z[i];
      for (int t = i + 1; t < s.c; t++) v -= FactorRow(s, t)[i] * w[t];
      w[i] = v / FactorRow(s, i)[i];
    }
    s.d[cp] = w[cp];
  }
}

// 1 when an earlier iteration recorded the current mask with bit flipped.
static int ActiveSetSeenBefore(const Solve& s, uint64_t bit) {
  const uint64_t wanted = s.history[s.iteration] ^ bit;
  for (int i = 0; i < s.iteration; i++) {
    if (s.history[i] == wanted) return 1;
  }
  return 0;
}

// Takes position p out of the active set and rebuilds the factor rows below
// it. A row whose pivot is no longer positive is dropped too, unless it is
// the last active row (the conditioning test catches that one).
static void RemoveActiveRow(Solve& s, int p) {
  s.Q[(*s.q_count)++] = s.P[p];
  s.mask &= ~RowBit(s, s.P[p]);
  s.c--;
  const int limit = s.c - 1;  // stays (c + shift - 2) as rows are dropped
  int shift = 1;
  for (int i = p; i < s.c;) {
    s.P[i] = s.P[i + shift];
    if (p > 0) memcpy(FactorRow(s, i), FactorRow(s, i + shift), (size_t)p * sizeof(float));
    const int flagged = RefactorRowFrom(s, i, p);
    if (flagged && i < limit) {
      s.Q[(*s.q_count)++] = s.P[i];
      s.mask &= ~RowBit(s, s.P[i]);
      shift++;
      s.c--;
      continue;
    }
    i++;
  }
}

// Chooses the most violated inactive row, steering away from active sets
// seen before when the solve is cycling. The chosen row moves to the slot
// just past the end of the inactive list. Answers it, or -1 when none is
// violated.
static int PickViolatedRow(Solve& s) {
  const int cycling = ActiveSetSeenBefore(s, 0);
  float best = 0.0f;
  int chosen = -1;
  for (int q = 0; q < *s.q_count; q++) {
    const int u = s.Q[q];
    float w = -s.b[u];
    for (int j = 0; j < s.m; j++) w += Elem(s, u, j) * s.x_act[j];
    for (int i = s.m; i < s.c; i++) w += Elem(s, u, s.P[i]) * s.x_act[i];
    if (!(w < kAddThreshold && w < best)) continue;
    if (!cycling || !ActiveSetSeenBefore(s, RowBit(s, u))) {
      chosen = q;
      best = w;
    } else if (chosen < 0) {
      chosen = q;
    }
  }
  if (chosen < 0) return -1;
  const uint8_t u = s.Q[chosen];
  const int last = *s.q_count - 1;
  memmove(s.Q + chosen, s.Q + chosen + 1, (size_t)(last - chosen));
  s.Q[last] = u;
  *s.q_count = last;
  return u;
}

// The new row at position k is (nearly) a combination of the active rows.
// Answers an active position to remove, or -1 after marking the rows
// involved in the dependency set.
static int ResolveDependentRow(Solve& s, int k) {
  float v[KQ_LCP_MAX_ROWS];
  // v: the combination of active rows that reproduces the new row.
  v[k] = 1.0f;
  int largest = -1;
  float largest_v = kInvolved;
  for (int i = k - 1; i >= s.m; i--) {
    float sum = 0.0f;
    for (int j = i + 1; j <= k; j++) sum += FactorRow(s, j)[i] * v[j];
    v[i] = -sum / FactorRow(s, i)[i];
    if (fabsf(v[i]) > largest_v) {
      largest_v = fabsf(v[i]);
      largest = i;
    }
  }
  if (largest >= 0) {
    if (!ActiveSetSeenBefore(s, RowBit(s, s.P[largest]))) return largest;
    int pick = -1;
    float pick_v = kInvolved;
    for (int i = s.m; i < k; i++) {
      if (fabsf(v[i]) > pick_v && !ActiveSetSeenBefore(s, RowBit(s, s.P[i]))) {
        pick_v = fabsf(v[i]);
        pick = i;
      }
    }
    if (pick >= 0) return pick;
  }

  int one_sided = 0;
  for (int i = s.m; i <= k; i++) {
    if (fabsf(v[i]) > kInvolved) {
      SetDependency(s, s.P[i]);
      one_sided++;
    }
  }
  int total = one_sided;
  for (int b = s.block_count - 1; b >= 0; b--) {
    const Block& blk = s.blocks[b];
    const int end = blk.first + blk.size;
    for (int i = end - 1; i >= blk.first; i--) {
      float sum = 0.0f;
      for (int j = s.m; j <= k; j++) sum += FactorRow(s, j)[i] * v[j];
      for (int t = i + 1; t < end; t++) sum += BlockL(blk, t, i) * v[t];
      v[i] = -sum / BlockL(blk, i, i);
      if (fabsf(v[i]) > kInvolved) {
        SetDependency(s, blk.first);
        total++;
      }
    }
  }

  // Two one-sided rows pushing the same way: the one asking less gives way.
  if (total == 2 && one_sided == 2) {
    int i0 = s.m;
    while (i0 < k && !HasDependency(s, s.P[i0])) i0++;
    const int u1 = s.P[i0];
    const int u2 = s.P[k];
    if (Elem(s, u1, u2) > 0.0f) {
      if (s.b[u2] <= s.b[u1]) {
        s.b[u2] = kDuplicateLoser;
        return k;
      }
      s.b[u1] = kDuplicateLoser;
      return i0;
    }
  }
  return -1;
}

// Position of the impulse to give up once the back solve found r negative.
static int RowToRemove(Solve& s, int r, int prev) {
  const int k = s.c - 1;
  int c0;
  if (s.x_act[k] < 0.0f) {
    c0 = 0;
  } else if (prev >= s.c) {
    c0 = s.c;  // no row was added since the last removal
  } else {
    c0 = prev;
    for (int i = k; i >= prev; i--) {
      if (s.x_act[i] > 0.0f) {
        c0 = i;
        break;
      }
    }
  }
  if (r < c0) return r;
  InverseDiagonal(s);
  int pick = s.m;
  float pick_d = -1.0f;
  for (int i = s.m; i < s.c; i++) {
    if (s.x_act[i] / s.d[i] < 0.0f && fabsf(s.d[i]) > pick_d) {
      pick_d = fabsf(s.d[i]);
      pick = i;
    }
  }
  return pick;
}

// The equality column most strongly coupled to the new row at position k.
static int DependentResult(const Solve& s, int k) {
  const float* row = FactorRow(s, k);
  int column = -1;
  float largest = 0.0f;
  for (int j = 0; j < s.m; j++) {
    if (fabsf(row[j]) > largest) {
      largest = fabsf(row[j]);
      column = j;
    }
  }
  return column >= 0 ? 1 + column : KQ_LCP_DEPENDENT;
}

// The new row is nearly dependent when an off-diagonal entry dwarfs its
// pivot (a zero pivot with no coupling counts too: it cannot be solved).
static int IsDependent(const Solve& s, int k) {
  const float* row = FactorRow(s, k);
  const float limit = fabsf(kDependentRatio * row[k]);
  if (row[k] == 0.0f) return 1;
  for (int j = 0; j < k; j++) {
    if (fabsf(row[j]) > limit) return 1;
  }
  return 0;
}

static void SetUpBlocks(Solve& s, kqJointSystem** blocks, int block_count) {
  s.block_count = 0;
  int first = 0;
  for (int i = 0; i < block_count && s.block_count < KQ_LCP_MAX_BLOCKS; i++) {
    const int size = (int)blocks[i]->n;
    if (size <= 0 || first + size > s.m) break;
    s.blocks[s.block_count++] = Block{first, size, blocks[i]->factor};
    first += size;
  }
}

// No one-sided rows: the equality rows alone, through their blocks.
static void SolveEqualitiesOnly(Solve& s, float* x) {
  BlockForwardSolve(s);
  BlockBackSolve(s, s.m - 1);
  for (int i = 0; i < s.n; i++) x[i] = s.x_act[i];
}

static void InitialActiveSet(Solve& s) {
  for (int i = 0; i < s.m; i++) s.P[i] = (uint8_t)i;
  int q = 0;
  if (s.b[s.m] == 0.0f) {
    s.P[s.m] = (uint8_t)(s.n - 1);
    for (int u = s.m; u < s.n - 1; u++) s.Q[q++] = (uint8_t)u;
  } else {
    s.P[s.m] = (uint8_t)s.m;
    for (int u = s.m + 1; u < s.n; u++) s.Q[q++] = (uint8_t)u;
  }
  *s.q_count = q;
  s.c = s.m + 1;
  s.mask = RowBit(s, s.P[s.m]);
  BlockForwardSolve(s);
  AppendFactorRow(s, s.m);
}

// Step of the check: x from the active impulses, then the most violated
// inactive row joins. Answers 1 when a row joined.
static int CheckAndExtend(Solve& s, float* x) {
  for (int u = s.m; u < s.n; u++) x[u] = 0.0f;
  for (int i = 0; i < s.c; i++) x[s.P[i]] = s.x_act[i];
  const int u = PickViolatedRow(s);
  if (u < 0) return 0;
  s.P[s.c] = (uint8_t)u;
  s.mask |= RowBit(s, u);
  AppendFactorRow(s, s.c);
  s.c++;
  return 1;
}

int kq_SolveLCP(const float* A, float* b, float* x, int n, int /*rowLength*/, uint8_t* inactive,
                int* inactiveCount, int m, int /*extraCount*/, kqJointSystem** blocks,
                int blockCount, uint32_t* dependencySet) {
  *inactiveCount = 0;
  if (n <= 0) return KQ_LCP_SOLVED;
  if (n > KQ_LCP_MAX_ROWS || m < 0 || m > n) {
    kq_NoteErrorLocation(__FILE__, __LINE__);
    kq_ReportError("Physics Error", "Constraint solve of %d rows with %d equalities", n, m);
    return KQ_LCP_ITERATION_LIMIT;
  }
  uint32_t own_set[KQ_LCP_DEPENDENCY_WORDS] = {};
  Solve s;
  s.A = A;
  s.a_base = PackedIndex(m, 0);
  s.b = b;
  s.n = n;
  s.m = m;
  s.Q = inactive;
  s.q_count = inactiveCount;
  s.F = kqgLCP_factor_area;
  s.deps = dependencySet ? dependencySet : own_set;
  s.iteration = 0;
  SetUpBlocks(s, blocks, blocks ? blockCount : 0);

  if (m == n) {
    SolveEqualitiesOnly(s, x);
    return KQ_LCP_SOLVED;
  }
  // A single one-sided row: its impulse directly, never pulling.
  if (n == 1) {
    const float a = A[0];
    x[0] = a > 1e-6f ? b[0] / a : 0.0f;
    if (x[0] < 0.0f) x[0] = 0.0f;
    return KQ_LCP_SOLVED;
  }

  InitialActiveSet(s);
  int prev = s.c;
  int last_dependent = -1;
  int result = KQ_LCP_SOLVED;
  for (s.iteration = 0; s.iteration < KQ_LCP_MAX_ITERATIONS; s.iteration++) {
    s.history[s.iteration] = s.mask;
    if (s.c == s.m) {
      BlockBackSolve(s, s.m - 1);
      if (!CheckAndExtend(s, x)) return result;
      continue;
    }
    const int k = s.c - 1;
    if (IsDependent(s, k)) {
      const int p = ResolveDependentRow(s, k);
      if (p >= 0) {
        last_dependent = p;
        RemoveActiveRow(s, p);
      } else {
        result = DependentResult(s, k);
        s.b[s.P[k]] = KQ_LCP_NEVER_VIOLATED;
        last_dependent = k;
        RemoveActiveRow(s, k);
      }
      prev = s.c;
      continue;
    }
    const int r = BackSolveActive(s, k);
    if (last_dependent >= 0) {
      last_dependent = -1;
      if (*s.q_count > 0 && s.b[s.Q[*s.q_count - 1]] == 0.0f)
        s.b[s.Q[*s.q_count - 1]] = kDuplicateLoser;
    }
    if (r < 0) {
      if (!CheckAndExtend(s, x)) return result;
      continue;
    }
    RemoveActiveRow(s, RowToRemove(s, r, prev));
    prev = s.c;
  }
  kq_DebugPrintf("matrix solve loop overflow");
  return KQ_LCP_ITERATION_LIMIT;
}

// The constraint solver: a packed Cholesky factoriser for the equality
// systems of jointed trees, and the mixed complementarity solve that turns a
// round's joint, contact and limit rows into impulses.
//
// Packed symmetric storage: the lower triangle row by row, element (i, j)
// with j <= i at index i(i+1)/2 + j; (i, j) with j > i is read as (j, i). A
// matrix of order n takes n(n+1)/2 floats. A Cholesky factor L (A = L L^T)
// uses the same packing and overwrites the matrix.
#ifndef KQ_PHYSSOLVER_H
#define KQ_PHYSSOLVER_H

#include <stdint.h>

#include "kq_PhysTypes.h"

enum {
  KQ_LCP_MAX_ROWS = 152,                   // unknowns of one solve, the limit its callers enforce
  KQ_LCP_MAX_ONE_SIDED = 64,               // one-sided rows the active-set mask can tell apart
  KQ_LCP_MAX_BLOCKS = KQ_PHYS_MAX_BLOCKS,  // equality blocks used; further ones are ignored
  KQ_LCP_MAX_ITERATIONS = 50,              // active-set changes before the solve gives up
  KQ_LCP_ROW_LENGTH = 152,                 // floats per row of the factor work area
  KQ_LCP_DEPENDENCY_WORDS = 5              // 32-bit words of a dependency set (152 bits)
};

// kq_SolveLCP results besides 1 + j (j the equality row most coupled to a
// row that could not be told apart from the active set).
enum {
  KQ_LCP_SOLVED = 0,
  KQ_LCP_ITERATION_LIMIT = -1,
  KQ_LCP_DEPENDENT = -2  // a dependent row coupled to no equality row
};

// The right-hand side a dependent row is given so it is never violated again.
#define KQ_LCP_NEVER_VIOLATED (-3.4028235e38f)

// Factorises the packed matrix A of order n in place (A = L L^T). Leading
// zeros of a row are skipped. The sign of a pivot is not checked. count is
// not read (callers pass n).
void kq_CholeskyFactor(float* A, int count, int n);
// Solves L L^T x = b with a packed factor of order n; x may be b. count is
// not read.
void kq_CholeskySolve(const float* L, int count, int n, const float* b, float* x);
// Factorises A, then solves for x when both b and x are non-NULL.
void kq_CholeskyFactorAndSolve(float* A, const float* b, float* x, int n);

// The mixed complementarity problem w = A x - b with rows 0..m-1 equalities
// (w = 0, x free; their factors come as blocks, in order, whose row counts
// add up to m) and rows m..n-1 one-sided (x >= 0, w >= 0, x w = 0).
//
// A holds rows m..n-1 of the packed system of order n: element (i, j) with
// i >= m at A[i(i+1)/2 + j - m(m+1)/2] (the ordinary packed matrix when
// m = 0); elements with both indices below m are never read. b may come back
// changed for dependent rows. x receives one impulse per row, 0 outside the
// final active set. inactive and *inactiveCount receive the one-sided rows
// left inactive. rowLength and extraCount are not read. dependencySet, when
// not NULL, is a set of KQ_LCP_DEPENDENCY_WORDS words that the solve only
// sets bits in (bit k: word k >> 5, bit k & 31); the caller clears it.
// n <= KQ_LCP_MAX_ROWS. The factor work area kqgLCP_factor_area must hold
// KQ_LCP_MAX_ROWS rows of KQ_LCP_ROW_LENGTH floats.
// Returns KQ_LCP_SOLVED, KQ_LCP_ITERATION_LIMIT, KQ_LCP_DEPENDENT or 1 + j.
int kq_SolveLCP(const float* A, float* b, float* x, int n, int rowLength, uint8_t* inactive,
                int* inactiveCount, int m, int extraCount, kqJointSystem** blocks, int blockCount,
                uint32_t* dependencySet);

#endif

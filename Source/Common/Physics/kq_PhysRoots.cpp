// Polynomial roots on [0,1]: stationary points bracket the roots, Newton
// steps refine them and bisection takes over where Newton wanders.
#include "kq_PhysRoots.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_PhysGeometryLocal.h"

namespace {

// Coefficients beyond these magnitudes are scaled by a power of two (exact)
// first, so that squares and products stay within the float range.
constexpr float kLargeCoefficient = 1e18f;
constexpr float kSmallCoefficient = 1e-18f;

// Scales c[0..n-1] by a power of two that brings the largest magnitude near
// 1, when it lies outside the range above. The roots do not change.
void NormaliseCoefficients(float* c, int n) {
  float largest = 0.0f;
  for (int i = 0; i < n; i++) {
    // Finite magnitudes: the plain comparison picks what fmaxf would.
    const float m = fabsf(c[i]);
    if (m > largest) largest = m;
  }
  if (largest == 0.0f || (largest <= kLargeCoefficient && largest >= kSmallCoefficient)) return;
  int exponent;
  frexpf(largest, &exponent);
  for (int i = 0; i < n; i++) c[i] = ldexpf(c[i], -exponent);
}

int AllFinite(const float* c, int n) {
  for (int i = 0; i < n; i++)
    if (!isfinite(c[i])) return 0;
  return 1;
}

// Horner: f and f' at x, coefficients c[0..degree], highest first.
void Evaluate(const float* c, int degree, float x, float* f, float* df) {
  float p = c[0], dp = 0.0f;
  for (int i = 1; i <= degree; i++) {
    dp = dp * x + p;
    p = p * x + c[i];
  }
  *f = p;
  *df = dp;
}

float EvaluateOnly(const float* c, int degree, float x) {
  float p = c[0];
  for (int i = 1; i <= degree; i++) p = p * x + c[i];
  return p;
}

int Differs(float a, float b) { return (a < 0.0f && b > 0.0f) || (a > 0.0f && b < 0.0f); }

// Newton-Raphson inside [lo, hi]. Every evaluation narrows the bracket by
// the sign of f; a Newton step that leaves the bracket, fails to shrink or
// is not a number is replaced by the bisection of the current bracket.
float Refine(const float* c, int degree, float lo, float hi, float flo, float fhi,
             const char* name) {
  float tol = 0.0f;
  for (int i = 0; i <= degree; i++) tol += fabsf(c[i]);
  tol *= 1e-07f;
  float x = (hi * flo - lo * fhi) / (flo - fhi);
  if (!(x >= lo && x <= hi)) x = 0.5f * (lo + hi);
  float previous_step = FLT_MAX;
  for (int pass = 1;; pass++) {
    float f, df;
    Evaluate(c, degree, x, &f, &df);
    if (f == 0.0f || fabsf(f) < tol) return x;
    if (Differs(f, flo)) {
      hi = x;
      fhi = f;
    } else if (Differs(f, fhi)) {
      lo = x;
      flo = f;
    } else {
      kq_DebugPrintf("%s went wrong", name);
    }
    if (hi - lo < kqgRoot_bracket_width || pass >= KQ_ROOT_MAX_PASSES) return x;
    if (degree == 3 && pass >= 502) kq_DebugPrintf("CubicNewtonRaphson count = %d", pass);
    float next = df != 0.0f ? x - f / df : lo - 1.0f;
    float step = fabsf(next - x);
    if (!(next > lo && next < hi) || !(step < previous_step)) {
      next = 0.5f * (lo + hi);
      step = fabsf(next - x);
    }
    previous_step = step;
    x = next;
  }
}

// The roots of the polynomial between consecutive nodes t[0..nodes-1]
// (ascending, from 0 to 1, the stationary points between), f[i] its value
// at t[i]. A node where f is exactly 0 is a root.
int RootsBetweenNodes(const float* c, int degree, const float* t, const float* f, int nodes,
                      float* roots, int capacity, const char* name) {
  int count = 0;
  if (f[0] == 0.0f) roots[count++] = t[0];
  for (int i = 0; i + 1 < nodes && count < capacity; i++) {
    if (f[i + 1] == 0.0f) {
      if (count == 0 || t[i + 1] > roots[count - 1]) roots[count++] = t[i + 1];
    } else if (Differs(f[i], f[i + 1])) {
      float root = Refine(c, degree, t[i], t[i + 1], f[i], f[i + 1], name);
      if (count > 0 && root < roots[count - 1]) root = roots[count - 1];
      roots[count++] = root;
    }
  }
  return count;
}

int KeepIn01(float* roots, int count, float r) {
  if (r >= 0.0f && r <= 1.0f) roots[count++] = r;
  return count;
}

}  // namespace

int SolveQuadratic01(float* roots, float a, float b, float c) {
  KQ_CHECK(roots != NULL, KQ_PHYS_CHECK_TITLE, "SolveQuadratic01: no root array");
  if (roots == NULL) return 0;
  float k[3] = {a, b, c};
  if (!AllFinite(k, 3)) return 0;
  NormaliseCoefficients(k, 3);
  a = k[0];
  b = k[1];
  c = k[2];
  if (a == 0.0f) return b == 0.0f ? 0 : KeepIn01(roots, 0, -c / b);
  // Sign tests first: no root when f(0), f(1) and (with the vertex inside
  // [0,1]) f(vertex) all have one sign.
  const float f1 = a + b + c;
  const int vertex_inside =
      a > 0.0f ? (0.0f <= -b && -b <= 2.0f * a) : (b >= 0.0f && 2.0f * a <= -b);
  if (vertex_inside) {
    const float fv = c - b * b / (4.0f * a);
    if (c * f1 > 0.0f && c * fv > 0.0f) return 0;
  } else if (c * f1 > 0.0f) {
    return 0;
  }
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return 0;
  float r1, r2;
  if (fabsf(4.0f * a * c) < 0.001f * b * b) {
    // One root much smaller than the other: -c/b - a c^2 / b^3 and its partner.
    const float y = c / b;
    r1 = -y - a * y * y / b;
    r2 = -b / a - r1;
  } else {
    // Without cancellation: q = -(b + sign(b) sqrt(disc)) / 2, roots q/a, c/q.
    const float root = sqrtf(disc);
    const float q = -0.5f * (b < 0.0f ? b - root : b + root);
    r1 = q / a;
    r2 = q != 0.0f ? c / q : r1;
  }
  if (r2 < r1) {
    const float swap = r1;
    r1 = r2;
    r2 = swap;
  }
  return KeepIn01(roots, KeepIn01(roots, 0, r1), r2);
}

int SolveCubic01(float a, float b, float c, float d, float* roots) {
  KQ_CHECK(roots != NULL, KQ_PHYS_CHECK_TITLE, "SolveCubic01: no root array");
  if (roots == NULL) return 0;
  float k[4] = {a, b, c, d};
  if (!AllFinite(k, 4)) return 0;
  NormaliseCoefficients(k, 4);
  float t[4], f[4];
  t[0] = 0.0f;
  int nodes = 1 + SolveQuadratic01(&t[1], 3.0f * k[0], 2.0f * k[1], k[2]);
  t[nodes++] = 1.0f;
  f[0] = k[3];
  for (int i = 1; i + 1 < nodes; i++) f[i] = EvaluateOnly(k, 3, t[i]);
  f[nodes - 1] = k[0] + k[1] + k[2] + k[3];
  return RootsBetweenNodes(k, 3, t, f, nodes, roots, 3, "CubicNewtonRaphson");
}

int SolveQuartic01(float a, float b, float c, float d, float e, float* roots) {
  KQ_CHECK(roots != NULL, KQ_PHYS_CHECK_TITLE, "SolveQuartic01: no root array");
  if (roots == NULL) return 0;
  float k[5] = {a, b, c, d, e};
  if (!AllFinite(k, 5)) return 0;
  NormaliseCoefficients(k, 5);
  float t[5], f[5];
  t[0] = 0.0f;
  int nodes = 1 + SolveCubic01(4.0f * k[0], 3.0f * k[1], 2.0f * k[2], k[3], &t[1]);
  t[nodes++] = 1.0f;
  f[0] = k[4];
  for (int i = 1; i + 1 < nodes; i++) f[i] = EvaluateOnly(k, 4, t[i]);
  f[nodes - 1] = k[0] + k[1] + k[2] + k[3] + k[4];
  return RootsBetweenNodes(k, 4, t, f, nodes, roots, 4, "QuarticNewtonRaphson");
}

float CubicNewtonRaphson(float a, float b, float c, float d, float lo, float hi, float flo,
                         float fhi) {
  const float k[4] = {a, b, c, d};
  return Refine(k, 3, lo, hi, flo, fhi, "CubicNewtonRaphson");
}

float QuarticNewtonRaphson(float a, float b, float c, float d, float e, float lo, float hi,
                           float flo, float fhi) {
  const float k[5] = {a, b, c, d, e};
  return Refine(k, 4, lo, hi, flo, fhi, "QuarticNewtonRaphson");
}

int SolveSweptDistanceQuartic(const kqV3* u, const kqV3* w, float r, const kqV3* P, float* roots,
                              float* value, const kqV3* Q, const kqV3* s) {
  KQ_CHECK(u && w && P && roots && value && Q && s, KQ_PHYS_CHECK_TITLE,
           "SolveSweptDistanceQuartic: a required pointer is NULL");
  if (!(u && w && P && roots && value && Q && s)) return 0;
  if (!kq_Phys_Finite(u) || !kq_Phys_Finite(w) || !kq_Phys_Finite(P) || !kq_Phys_Finite(Q) ||
      !kq_Phys_Finite(s) || !isfinite(r)) {
    *value = FLT_MAX;
    return 0;
  }
  kqV3 x0;
  kq_V3_Sub(&x0, P, Q);
  const float g0 = kq_Phys_Dot(&x0, w);
  const float g1 = kq_Phys_Dot(&x0, u) + kq_Phys_Dot(s, w);
  const float g2 = kq_Phys_Dot(s, u);
  const float uu = kq_Phys_Dot(u, u), ww = kq_Phys_Dot(w, w), uw = kq_Phys_Dot(u, w);
  const float r2 = r * r;
  const float qa = g2 * g2;
  const float qb = 2.0f * g1 * g2;
  const float qc = g1 * g1 + 2.0f * g0 * g2 - r2 * uu;
  const float qd = 2.0f * g0 * g1 - 2.0f * r2 * uw;
  const float qe = g0 * g0 - r2 * ww;
  *value = qa + qb + qc + qd + qe;
  if (ww < FLT_EPSILON && uu < FLT_EPSILON) return -1;
  const int k = SolveQuartic01(qa, qb, qc, qd, qe, roots);
  return qe < 0.0f ? -1 - k : k;
}

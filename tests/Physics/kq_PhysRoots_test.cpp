// Root finders on [0,1] against an oracle in doubles, and the swept
// distance quartic against sampled distances.
#include "kq_PhysRoots.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "kq_Debug.h"
#include "kq_TestSupport.h"

namespace {

double EvalDouble(const float* c, int degree, double x) {
  double p = c[0];
  for (int i = 1; i <= degree; i++) p = p * x + c[i];
  return p;
}

double SumAbs(const float* c, int degree) {
  double s = 0.0;
  for (int i = 0; i <= degree; i++) s += fabs((double)c[i]);
  return s;
}

// The noise of evaluating the polynomial in float at x: a few roundings of
// the largest terms, sum |c_i| x^i.
double Band(const float* c, int degree, double x) {
  double s = fabs((double)c[0]);
  for (int i = 1; i <= degree; i++) s = s * fabs(x) + fabs((double)c[i]);
  return 1e-6 * s;
}

int Solve(const float* c, int degree, float* roots) {
  switch (degree) {
    case 2: return SolveQuadratic01(roots, c[0], c[1], c[2]);
    case 3: return SolveCubic01(c[0], c[1], c[2], c[3], roots);
    default: return SolveQuartic01(c[0], c[1], c[2], c[3], c[4], roots);
  }
}

// Every sign change of the polynomial (float coefficients, evaluated in
// double) between 4096 samples whose values both lie clear of the float
// noise band has a reported root within one sample; every reported root is
// finite, in [0,1], ascending and a root (its value within the band, or a
// sign change within 1e-5 of it).
void CheckAgainstOracle(const float* c, int degree, const char* what) {
  float roots[4] = {NAN, NAN, NAN, NAN};
  const int count = Solve(c, degree, roots);
  ASSERT_GE(count, 0) << what;
  ASSERT_LE(count, degree) << what;
  for (int i = 0; i < count; i++) {
    ASSERT_TRUE(isfinite(roots[i])) << what;
    EXPECT_GE(roots[i], 0.0f) << what;
    EXPECT_LE(roots[i], 1.0f) << what;
    if (i > 0) {
      EXPECT_GE(roots[i], roots[i - 1]) << what;
    }
    const double r = roots[i];
    // The refinement stops once |f| < 1e-7 x the sum of the coefficients.
    const double band = fmax(Band(c, degree, r), 1.01e-7 * SumAbs(c, degree));
    const double f = EvalDouble(c, degree, r);
    const double lo = EvalDouble(c, degree, fmax(0.0, r - 1e-5));
    const double hi = EvalDouble(c, degree, fmin(1.0, r + 1e-5));
    EXPECT_TRUE(fabs(f) <= band || (lo <= 0.0) != (hi <= 0.0) || lo == 0.0 || hi == 0.0)
        << what << " root " << r << " value " << f << " band " << band << " c " << c[0] << " "
        << c[1] << " " << c[2] << " " << (degree > 2 ? c[3] : 0.0f) << " "
        << (degree > 3 ? c[4] : 0.0f);
  }
  const int samples = 4096;
  const double h = 1.0 / samples;
  double previous = EvalDouble(c, degree, 0.0);
  for (int j = 1; j <= samples; j++) {
    const double x = j * h;
    const double f = EvalDouble(c, degree, x);
    if (fabs(previous) > Band(c, degree, x - h) && fabs(f) > Band(c, degree, x) &&
        (previous < 0.0) != (f < 0.0)) {
      bool found = false;
      for (int i = 0; i < count; i++)
        if (roots[i] >= x - 2.0 * h && roots[i] <= x + h) found = true;
      EXPECT_TRUE(found) << what << " sign change near " << x << " with " << count << " roots";
    }
    previous = f;
  }
}

// Coefficients of scale * prod (t - r_i), highest first, rounded to float.
std::vector<float> FromRoots(const std::vector<double>& r, double scale) {
  std::vector<double> p = {scale};
  for (double root : r) {
    std::vector<double> next(p.size() + 1, 0.0);
    for (size_t i = 0; i < p.size(); i++) {
      next[i] += p[i];
      next[i + 1] -= p[i] * root;
    }
    p = next;
  }
  return std::vector<float>(p.begin(), p.end());
}

struct RootCase {
  const char* what;
  std::vector<float> coefficients;
  std::vector<float> roots;
  float tolerance;
};

TEST(PhysRoots, TableOfCases) {
  const RootCase cases[] = {
      {"t^2 - 0.25", {1, 0, -0.25f}, {0.5f}, 1e-6f},
      {"(t - 0.2)(t - 0.7)", {1, -0.9f, 0.14f}, {0.2f, 0.7f}, 1e-6f},
      {"root exactly at 1 kept", {1, 0, -1}, {1.0f}, 0.0f},
      {"root exactly at 0 kept", {1, -0.5f, 0}, {0.0f, 0.5f}, 0.0f},
      {"linear: a = 0 gives -c/b", {0, 2, -1}, {0.5f}, 0.0f},
      {"a = b = 0: none", {0, 0, 1}, {}, 0.0f},
      {"a = b = c = 0: none", {0, 0, 0}, {}, 0.0f},
      {"negative discriminant", {1, -1, 1}, {}, 0.0f},
      {"vertex inside, all one side", {1, -1, 0.3f}, {}, 0.0f},
      {"both roots beyond 1", {1, -3.5f, 3}, {}, 0.0f},
      // The small-root series is -c/b - a c^2/b^3: this root lies just below 1.
      {"small root near 1", {0.0002f, 1, -0.9999f}, {0.99970f}, 2e-6f},
      // |4ac| just below and above 0.001 b^2: the same roots either way.
      {"series branch boundary", {0.00024f, 1, -0.5f}, {0.49994f}, 1e-5f},
      {"closed branch boundary", {0.00026f, 1, -0.5f}, {0.499935f}, 1e-5f},
      {"NaN coefficient", {NAN, 1, -0.5f}, {}, 0.0f},
      {"infinite coefficient", {1, INFINITY, -0.5f}, {}, 0.0f},
      {"cubic with f(0) = 0", {1, -1.4f, 0.45f, 0}, {0.0f, 0.5f, 0.9f}, 1e-5f},
      {"cubic root at 1", {1, -1.5f, 0.5f, 0}, {0.0f, 0.5f, 1.0f}, 1e-5f},
      {"cubic, no root", {1, 0, 0, 1}, {}, 0.0f},
      {"cubic, linear", {0, 0, 1, -0.25f}, {0.25f}, 1e-6f},
      {"quartic positive on [0,1], roots outside", {1, 0, -13, 0, 36}, {}, 0.0f},
      {"quartic (t^2 - 0.25)^2 - 0.01", {1, 0, -0.5f, 0, 0.0525f}, {0.38730f, 0.59161f}, 1e-5f},
      {"quartic with a NaN", {1, 0, NAN, 0, 1}, {}, 0.0f},
  };
  for (const RootCase& c : cases) {
    float roots[4] = {-7, -7, -7, -7};
    const int degree = (int)c.coefficients.size() - 1;
    const int count = Solve(c.coefficients.data(), degree, roots);
    ASSERT_EQ((int)c.roots.size(), count) << c.what;
    for (int i = 0; i < count; i++) EXPECT_NEAR(c.roots[i], roots[i], c.tolerance) << c.what;
    if (count < 4) {
      EXPECT_EQ(-7.0f, roots[count]) << c.what << ": written past the count";
    }
  }
}

// The closed form (v +- h) drops roots within 1e-4 of 1 when the other
// root is far; computed without cancellation every such root is kept.
TEST(PhysRoots, QuadraticRootsNearOneWithFarPartner) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> close(0.9999, 0.999999);
  std::uniform_real_distribution<double> partner(20.0, 3900.0);
  int checked = 0;
  for (int i = 0; i < 2000; i++) {
    const std::vector<float> c = FromRoots({close(random), partner(random)}, 1.0);
    // Only the cases whose float coefficients still put the root inside.
    if (!(EvalDouble(c.data(), 2, 0.0) * EvalDouble(c.data(), 2, 1.0) < 0.0)) continue;
    float roots[2];
    EXPECT_EQ(1, SolveQuadratic01(roots, c[0], c[1], c[2])) << c[0] << " " << c[1] << " " << c[2];
    checked++;
  }
  EXPECT_GT(checked, 1000);
}

// A Newton loop that stops when one step fails to shrink returns 0.02084
// for the bracket [0.0208, 0.9346] of this quartic; the root is 0.0697.
TEST(PhysRoots, RefinementKeepsGoingUntilTheRoot) {
  const std::vector<float> c = FromRoots({1.2545, 0.0697, -0.0522, -0.1113}, 1.0);
  const float lo = 0.0208f, hi = 0.9346f;
  const float flo = (float)EvalDouble(c.data(), 4, lo), fhi = (float)EvalDouble(c.data(), 4, hi);
  ASSERT_LT(flo * fhi, 0.0f);
  const float root = QuarticNewtonRaphson(c[0], c[1], c[2], c[3], c[4], lo, hi, flo, fhi);
  EXPECT_NEAR(0.0697f, root, 1e-5f);
  float roots[4];
  ASSERT_EQ(1, SolveQuartic01(c[0], c[1], c[2], c[3], c[4], roots));
  EXPECT_NEAR(0.0697f, roots[0], 1e-5f);
}

TEST(PhysRoots, RefinementEndsOnFlatAndBadBrackets) {
  // (t - 0.5)^3: f' vanishes at the root, Newton crawls; bisection ends it.
  const float r = CubicNewtonRaphson(1, -1.5f, 0.75f, -0.125f, 0, 1, -0.125f, 0.125f);
  EXPECT_NEAR(0.5f, r, 2e-3f);
  // A bracket without a sign change still ends, inside its bracket.
  const float wrong = CubicNewtonRaphson(0, 0, 1, 1, 0.25f, 0.75f, 1.25f, 1.75f);
  EXPECT_GE(wrong, 0.25f);
  EXPECT_LE(wrong, 0.75f);
  // A nearly flat quartic whose value is far below its tolerance at every point.
  const float flat = QuarticNewtonRaphson(1e-30f, 0, 0, 1e-30f, -5e-31f, 0, 1, -5e-31f, 1.5e-30f);
  EXPECT_GE(flat, 0.0f);
  EXPECT_LE(flat, 1.0f);
  // Coefficients too large to square in float still give their roots.
  float roots[4];
  ASSERT_EQ(1, SolveQuartic01(1e30f, 0, 0, 0, -0.0625e30f, roots));
  EXPECT_NEAR(0.5f, roots[0], 1e-5f);
}

TEST(PhysRoots, ChosenRootsAgainstTheOracle) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> outside(-2.0, 3.0);
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  std::uniform_real_distribution<double> far_exponent(1.0, 6.0);
  for (int i = 0; i < 2000; i++) {
    const int degree = 2 + i % 3;
    std::vector<double> r;
    for (int k = 0; k < degree; k++) {
      switch ((i / 3 + k) % 6) {
        case 0:
          r.push_back(unit(random) * 1e-6);  // within 1e-6 of 0
          break;
        case 1:
          r.push_back(1.0 - unit(random) * 1e-6);  // within 1e-6 of 1
          break;
        case 2:
          r.push_back(r.empty() ? unit(random) : r.back() + 1e-3);  // pairs 1e-3 apart
          break;
        case 3:
          r.push_back((unit(random) < 0.5 ? -1.0 : 1.0) * pow(10.0, far_exponent(random)));
          break;
        case 4: r.push_back(outside(random)); break;
        default: r.push_back(unit(random));
      }
    }
    const std::vector<float> c = FromRoots(r, pow(10.0, exponent(random)));
    char what[64];
    snprintf(what, sizeof what, "chosen roots case %d", i);
    CheckAgainstOracle(c.data(), degree, what);
  }
}

TEST(PhysRoots, RandomCoefficientsAgainstTheOracle) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coefficient(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  for (int i = 0; i < 2000; i++) {
    const int degree = 2 + i % 3;
    std::vector<float> c(degree + 1);
    const float scale = (float)pow(10.0, exponent(random));
    for (float& k : c) k = coefficient(random) * scale;
    char what[64];
    snprintf(what, sizeof what, "random case %d", i);
    CheckAgainstOracle(c.data(), degree, what);
  }
}

// Roots 1e-3 apart inside [0,1] are both found wherever the float
// coefficients still hold them (the bump between them clear of the noise).
TEST(PhysRoots, CloseRootsAreCounted) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> start(0.01, 0.98);
  int checked = 0;
  for (int i = 0; i < 1500; i++) {
    const double a = start(random);
    const int degree = 2 + i % 3;
    std::vector<double> r = {a, a + 1e-3};
    if (degree >= 3) r.push_back(-1.5);
    if (degree == 4) r.push_back(2.5);
    const std::vector<float> c = FromRoots(r, 1.0);
    const double bump = EvalDouble(c.data(), degree, a + 5e-4);
    if (!(fabs(bump) > 3.0 * Band(c.data(), degree, a + 5e-4))) continue;
    float roots[4];
    ASSERT_EQ(2, Solve(c.data(), degree, roots)) << a << " degree " << degree;
    EXPECT_NEAR(a, roots[0], 2e-4) << a;
    EXPECT_NEAR(a + 1e-3, roots[1], 2e-4) << a;
    checked++;
  }
  EXPECT_GT(checked, 150);
}

// ---- The swept distance quartic ------------------------------------------------------

struct Vec {
  double x, y, z;
};
double DotD(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// q(t) = ((P - Q + s t).N(t))^2 - r^2 |N(t)|^2 in doubles.
double SweptQ(const kqV3& u, const kqV3& w, float r, const kqV3& P, const kqV3& Q, const kqV3& s,
              double t) {
  const Vec n = {w.v[0] + t * u.v[0], w.v[1] + t * u.v[1], w.v[2] + t * u.v[2]};
  const Vec x = {P.v[0] - Q.v[0] + t * s.v[0], P.v[1] - Q.v[1] + t * s.v[1],
                 P.v[2] - Q.v[2] + t * s.v[2]};
  const double g = DotD(x, n);
  return g * g - (double)r * r * DotD(n, n);
}

TEST(PhysRoots, SweptDistanceQuarticCases) {
  const kqV3 zero = {{0, 0, 0}};
  const kqV3 up = {{0, 0, 1}};
  const kqV3 Q = {{0, 0, 0}};
  float roots[4], value = -1.0f;
  // A point falling from z = 2 to z = -2 against the plane z = 0 with r = 0.5.
  const kqV3 P = {{0, 0, 2}}, s = {{0, 0, -4}};
  ASSERT_EQ(2, SolveSweptDistanceQuartic(&zero, &up, 0.5f, &P, roots, &value, &Q, &s));
  EXPECT_NEAR(0.375f, roots[0], 1e-5f);
  EXPECT_NEAR(0.625f, roots[1], 1e-5f);
  EXPECT_NEAR(4.0f - 0.25f, value, 1e-4f);
  // Starting within r: a negative count.
  const kqV3 P_in = {{0, 0, 0.25f}}, s_out = {{0, 0, 1}};
  EXPECT_EQ(-2, SolveSweptDistanceQuartic(&zero, &up, 0.5f, &P_in, roots, &value, &Q, &s_out));
  EXPECT_NEAR(0.25f, roots[0], 1e-5f);
  // Both normals degenerate: -1 and the value is still q(1).
  value = -7.0f;
  EXPECT_EQ(-1, SolveSweptDistanceQuartic(&zero, &zero, 0.5f, &P, roots, &value, &Q, &s));
  EXPECT_EQ(0.0f, value);
  // Inputs that are not finite: no root, a value that is a number.
  const kqV3 bad = {{NAN, 0, 0}};
  EXPECT_EQ(0, SolveSweptDistanceQuartic(&zero, &up, 0.5f, &bad, roots, &value, &Q, &s));
  EXPECT_EQ(FLT_MAX, value);
  EXPECT_EQ(0, SolveSweptDistanceQuartic(&zero, &up, INFINITY, &P, roots, &value, &Q, &s));
}

TEST(PhysRoots, SweptDistanceQuarticAgainstSampledDistance) {
  std::mt19937 random(13);
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  std::uniform_real_distribution<float> radius(0.05f, 1.0f);
  for (int i = 0; i < 1500; i++) {
    kqV3 u, w, P, Q, s;
    for (kqV3* v : {&u, &w, &P, &Q, &s})
      for (float& x : v->v) x = coordinate(random);
    const float r = radius(random);
    float roots[4], value;
    const int k = SolveSweptDistanceQuartic(&u, &w, r, &P, roots, &value, &Q, &s);
    const int count = k >= 0 ? k : -1 - k;
    EXPECT_EQ(k < 0, SweptQ(u, w, r, P, Q, s, 0.0) < 0.0) << i;
    EXPECT_NEAR(SweptQ(u, w, r, P, Q, s, 1.0), value, 1e-3 * (1.0 + fabs(value))) << i;
    // Each sign change of q between samples clear of the noise has a root.
    double scale = 0.0;
    for (int j = 0; j <= 200; j++) scale = fmax(scale, fabs(SweptQ(u, w, r, P, Q, s, j / 200.0)));
    const double band = 1e-5 * scale;
    double previous = SweptQ(u, w, r, P, Q, s, 0.0);
    for (int j = 1; j <= 1024; j++) {
      const double t = j / 1024.0;
      const double q = SweptQ(u, w, r, P, Q, s, t);
      if (fabs(q) > band && fabs(previous) > band && (q < 0) != (previous < 0)) {
        bool found = false;
        for (int m = 0; m < count; m++)
          if (roots[m] >= t - 2.0 / 1024 && roots[m] <= t + 1.0 / 1024) found = true;
        EXPECT_TRUE(found) << i << " near " << t;
      }
      previous = q;
    }
  }
}

TEST(PhysRoots, MissingArraysAreFailedChecks) {
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  g_fatal = FatalRecord();
  EXPECT_EQ(0, SolveQuadratic01(NULL, 1, 0, -0.25f));
  EXPECT_EQ(0, SolveCubic01(1, 0, 0, -0.125f, NULL));
  EXPECT_EQ(0, SolveQuartic01(1, 0, 0, 0, -0.0625f, NULL));
  const kqV3 v = {{0, 0, 1}};
  float roots[4];
  EXPECT_EQ(0, SolveSweptDistanceQuartic(&v, &v, 1.0f, &v, roots, NULL, &v, &v));
  kqgFatal_error_handler = saved;
  ASSERT_EQ(4, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.reports[0].text.find("SolveQuadratic01"));
  EXPECT_NE(std::string::npos, g_fatal.text.find("SolveSweptDistanceQuartic"));
}

}  // namespace

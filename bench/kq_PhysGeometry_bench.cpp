// The physics geometry's hot paths: the quartic root finder against Eigen's
// polynomial solver (real roots filtered to [0,1]) when its headers are
// found at build time, the hull cast against the form query on the same
// hulls, and the swept sphere-triangle and capsule-capsule tests per pair.
// Interleaved repetitions (see kq_BenchSupport.h); a ratio is engine time /
// reference time (under 1: the engine is faster).
#include <math.h>
#include <stdio.h>

#include <functional>
#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_FormQuery.h"
#include "kq_Matrix.h"
#include "kq_PhysCasts.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysRoots.h"
#include "kq_PhysSweeps.h"

#if KQ_BENCH_HAVE_EIGEN
#include <unsupported/Eigen/Polynomials>
#endif

namespace {

// Measures how fast the engine's root finder, hull cast and sweep tests run over kCount random
// inputs each. Every Bench function draws its inputs once from a fixed seed, wraps each contender
// in a lambda that walks the whole set, and hands the lambdas to BenchInterleaved. The times come
// back in the order the lambdas were listed, one entry per contender, and each covers a full walk,
// so dividing by kCount gives the cost of one item. Each lambda writes its sum to s_sink, which
// keeps the measured work alive.
enum { kCount = 4096 };

// Volatile makes the store an observable effect, so the optimiser cannot drop the loops whose
// results end here.
volatile float s_sink;

// c[0] multiplies t^4 and c[4] is the constant term.
struct Quartic {
  float c[5];
};

// scale * prod (t - r_i), highest power first, in float.
Quartic FromRoots(const double r[4], double scale) {
  // Starts as the constant polynomial scale and gains one degree per root.
  double p[5] = {scale, 0, 0, 0, 0};
  // Multiplies by (t - r[k]) in place. The index runs downwards so that p[i - 1] still holds its
  // value from before this root. With scale 1 and roots 2 then 3, p goes from 1 to 1, -2 and then
  // to 1, -5, 6.
  for (int k = 0; k < 4; k++)
    for (int i = k + 1; i >= 1; i--) p[i] -= p[i - 1] * r[k];
  Quartic q;
  // Rounding to float happens only here, so the roots of the stored polynomial can differ slightly
  // from r.
  for (int i = 0; i < 5; i++) q.c[i] = (float)p[i];
  return q;
}

#if KQ_BENCH_HAVE_EIGEN
// Eigen's real roots in [0,1] of the same float coefficients, in double.
int EigenRoots01(const Quartic& q, Eigen::PolynomialSolver<double, 4>* solver) {
  Eigen::Matrix<double, 5, 1> lowest_first;
  // Eigen wants the constant term first, the reverse of Quartic, so lowest_first[0] is c[4].
  for (int i = 0; i < 5; i++) lowest_first[i] = q.c[4 - i];
  solver->compute(lowest_first);
  std::vector<double> real;
  // A root counts as real when its imaginary part is below 1e-9, so a close pair that rounding has
  // turned complex is left out.
  solver->realRoots(real, 1e-9);
  int n = 0;
  for (double r : real)
    if (r >= 0.0 && r <= 1.0) n++;
  return n;
}
#endif

// Two sets are built: polys is for timing, close_pairs only for comparing root counts with Eigen.
void BenchQuartic() {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0), wide(-3.0, 4.0), exponent(-3.0, 3.0);
  std::vector<Quartic> polys, close_pairs;
  for (int i = 0; i < kCount; i++) {
    // The first two roots fall in the unit interval, the others between -3 and 4, and the scale
    // spans 1e-3 to 1e3, so coefficient sizes vary widely.
    const double r[4] = {unit(random), unit(random), wide(random), wide(random)};
    polys.push_back(FromRoots(r, pow(10.0, exponent(random))));
    const double a = 0.01 + 0.97 * unit(random);
    // Between two roots 1e-3 apart the curve dips by only (5e-4)^2 = 2.5e-7 times the other
    // factors, close to float precision. The roots -1.5 and 2.5 stay outside [0,1], so the
    // unrounded polynomial has exactly two roots to find.
    const double pair[4] = {a, a + 1e-3, -1.5, 2.5};
    close_pairs.push_back(FromRoots(pair, 1.0));
  }
  auto engine = [&]() {
    float sum = 0.0f;
    for (const Quartic& q : polys) {
      float roots[4];
      sum += (float)SolveQuartic01(q.c[0], q.c[1], q.c[2], q.c[3], q.c[4], roots);
    }
    s_sink = sum;
  };
#if KQ_BENCH_HAVE_EIGEN
  // One solver object serves all polynomials, so its construction is not part of the measured
  // time.
  Eigen::PolynomialSolver<double, 4> solver;
  auto reference = [&]() {
    int sum = 0;
    for (const Quartic& q : polys) sum += EigenRoots01(q, &solver);
    s_sink = (float)sum;
  };
  const auto times = BenchInterleaved({engine, reference});
  BenchPrintRatio("SolveQuartic01 (per polynomial)", "Eigen polynomials", times[0], times[1],
                  kCount);
  // The last figure is Eigen time over engine time, the inverse of the ratio printed above it: 1
  // ms against 4 ms gives 4.0 x.
  printf("  polynomials per second: engine %.3g, Eigen %.3g, engine/Eigen %.1f x\n",
         kCount / BenchSummarise(times[0]).median, kCount / BenchSummarise(times[1]).median,
         BenchSummarise(times[1]).median / BenchSummarise(times[0]).median);
  int same = 0, counted = 0, same_all = 0;
  for (const Quartic& q : close_pairs) {
    float roots[4];
    const int mine = SolveQuartic01(q.c[0], q.c[1], q.c[2], q.c[3], q.c[4], roots);
    const int theirs = EigenRoots01(q, &solver);
    // Eigen sees the same rounded coefficients in double, so this second tally covers just the
    // pairs that survived the rounding.
    if (theirs == 2) {
      counted++;
      if (mine == 2) same++;
    }
    if (mine == theirs) same_all++;
  }
  printf("  roots 1e-3 apart: equal counts %d of %d (both pairs seen by Eigen: %d of %d)\n",
         same_all, kCount, same, counted);
#else
  const auto times = BenchInterleaved({engine});
  printf("SolveQuartic01: %.1f ns per polynomial (no Eigen headers: no reference)\n",
         BenchSummarise(times[0]).median / kCount * 1e9);
#endif
}

// A cube and random tangent-plane hulls with 20 planes, as Polyhedron forms.
struct HullSet {
  // Each form points into this array, so it must not be resized once the forms are filled.
  std::vector<kqPlane> planes;
  std::vector<kqForm> forms;
};

void BenchHullCast() {
  enum { kHulls = 64, kPlanes = 20 };
  std::mt19937 random(2);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  HullSet set;
  set.planes.resize(kHulls * kPlanes);
  for (kqPlane& p : set.planes) {
    // Normalised Gaussian triples give directions spread evenly over the sphere. With distance 1
    // each plane touches the unit sphere.
    const float x = gauss(random), y = gauss(random), z = gauss(random);
    const float l = sqrtf(x * x + y * y + z * z);
    p = kqPlane{x / l, y / l, z / l, 1.0f};
  }
  for (int h = 0; h < kHulls; h++) {
    kqForm form = {};
    form.type = KQ_FORM_POLYHEDRON;
    form.poly.face_count = kPlanes;
    form.poly.faces = &set.planes[h * kPlanes];
    set.forms.push_back(form);
  }
  std::vector<kqV3> starts(kCount), ends(kCount);
  for (int i = 0; i < kCount; i++) {
    // Endpoints lie in a cube reaching 2 from the origin, so segments can start inside a hull,
    // cross it or miss it.
    starts[i] = kqV3{{unit(random), unit(random), unit(random)}};
    ends[i] = kqV3{{unit(random), unit(random), unit(random)}};
  }
  auto engine = [&]() {
    float sum = 0.0f;
    for (int i = 0; i < kCount; i++) {
      kqV3 hit;
      float time;
      sum += (float)CastSegmentAtHull(&starts[i], &ends[i], &set.forms[i % kHulls], &hit, 0.0f,
                                      &time) +
             time;
    }
    s_sink = sum;
  };
  auto reference = [&]() {
    float sum = 0.0f;
    for (int i = 0; i < kCount; i++) {
      kqRay ray;
      ray.origin = starts[i];
      // The direction keeps its full length, end minus start. Building the ray is part of the
      // reference's measured time.
      kq_V3_Sub(&ray.direction, &ends[i], &starts[i]);
      ray.unbounded = 0;
      kqV3 hit;
      float time;
      sum +=
          (float)kq_Form_IntersectsSegment(&set.forms[i % kHulls], &ray, &time, &hit, NULL) + time;
    }
    s_sink = sum;
  };
  const auto times = BenchInterleaved({engine, reference});
  BenchPrintRatio("CastSegmentAtHull, 20 planes (per cast)", "form query", times[0], times[1],
                  kCount);
  // Form query time over cast time, so here a value above 1 means the cast is faster.
  printf("  speed relative to the form query: %.2f\n",
         BenchSummarise(times[1]).median / BenchSummarise(times[0]).median);
}

void BenchSweptPairs() {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  struct SpherePair {
    kqFace face;
    kqV3 c0, c1;
  };
  struct CapsulePair {
    kqV3 p1, e1, s2, e2, ds2, de2;
  };
  std::vector<SpherePair> spheres(kCount);
  std::vector<CapsulePair> capsules(kCount);
  for (int i = 0; i < kCount; i++) {
    SpherePair& s = spheres[i];
    s.face = kqFace{};
    // The corners are random, so the face normal may point up or down while the sphere always
    // comes from above.
    s.face.flags = KQ_FACE_DOUBLE_SIDED;
    for (kqV3& v : s.face.v) v = kqV3{{unit(random), unit(random), 0.1f * unit(random)}};
    kqPlane plane;
    kq_Plane_FromPoints(&plane, &s.face.v[0], &s.face.v[1], &s.face.v[2]);
    s.face.plane = plane;
    // The centre starts at z 0 to 2 and ends at z -2 to 0, so it passes the level of the triangle,
    // whose corners lie within 0.1 of z = 0.
    s.c0 = kqV3{{unit(random), unit(random), 1.0f + unit(random)}};
    s.c1 = kqV3{{unit(random), unit(random), -1.0f + unit(random)}};
    CapsulePair& c = capsules[i];
    c.p1 = kqV3{{unit(random), unit(random), unit(random)}};
    c.e1 = kqV3{{unit(random), unit(random), unit(random)}};
    c.s2 = kqV3{{unit(random), unit(random), 2.0f + unit(random)}};
    c.e2 = kqV3{{unit(random), unit(random), unit(random)}};
    c.ds2 = kqV3{{unit(random), unit(random), -3.0f + unit(random)}};
    c.de2 = kqV3{{0.2f * unit(random), 0.2f * unit(random), 0.2f * unit(random)}};
  }
  kqForm sphere = {};
  sphere.type = KQ_FORM_SPHERE;
  sphere.sphere.radius = 0.25f;
  // Must stay the square of the radius, 0.25 x 0.25 = 0.0625. SweepSphereAtFace below gets the
  // same 0.25 as a literal, so all three change together.
  sphere.sphere.radius2 = 0.0625f;
  kqPhysBody moving = {};
  moving.dyn_matrix = *kq_M34_Identity();
  auto sphere_triangle = [&]() {
    float sum = 0.0f;
    for (const SpherePair& s : spheres) {
      kqV3 normal, point;
      float time, best;
      SweepSphereAtFace(&s.face, &s.c0, &s.c1, 0.25f, &normal, &best);
      // All three edges are tested even after a face hit, so a pair costs four sweeps whatever its
      // outcome. The modulo closes the triangle: edge 2 runs from v[2] to v[0].
      for (int e = 0; e < 3; e++) {
        SweepSphereAtEdge(&s.face.v[e], &s.face.v[(e + 1) % 3], &s.c0, &s.c1, &sphere, &point,
                          &normal, &time, 0, 0);
        if (time < best) best = time;
      }
      sum += best;
    }
    s_sink = sum;
  };
  auto capsule_capsule = [&]() {
    float sum = 0.0f;
    for (const CapsulePair& c : capsules) {
      kqContactRow record;
      record.fraction = 2.0f;
      sum += (float)SweptCapsuleEdges(0.1f, 0.15f, &c.p1, &c.e1, &c.s2, &c.e2, &c.ds2, &c.de2,
                                      &record, NULL, &moving) +
             record.fraction;
    }
    s_sink = sum;
  };
  const auto times = BenchInterleaved({sphere_triangle, capsule_capsule});
  // Seconds per pair: a median run of 0.8192 ms over 4096 pairs is 200 ns each, or 5e6 pairs/s.
  const double sphere_pair = BenchSummarise(times[0]).median / kCount;
  const double capsule_pair = BenchSummarise(times[1]).median / kCount;
  printf("Sphere against triangle (face, 3 edges, corners): %7.1f ns per pair, %.3g pairs/s\n",
         sphere_pair * 1e9, 1.0 / sphere_pair);
  printf("Capsule against capsule (SweptCapsuleEdges):      %7.1f ns per pair, %.3g pairs/s\n",
         capsule_pair * 1e9, 1.0 / capsule_pair);
}

}  // namespace

int main() {
  // Each benchmark seeds its own generator, so reordering or dropping one leaves the inputs of the
  // others unchanged.
  BenchQuartic();
  BenchHullCast();
  BenchSweptPairs();
  return 0;
}

// The engine's 3x4 product, point transform, cross product and rotation-row
// transform against a plain loop written here and, when its headers are
// found at build time, Eigen's affine transforms; interleaved repetitions
// (see kq_BenchSupport.h). Ratio: engine time / reference time.
//
// A kqM34 (rows: the three axes, then the origin; points are row vectors)
// has the memory layout of Eigen's column-major 3x4 compact affine matrix,
// whose columns are those rows; the product a x b (a first) is b * a there.
#include <cstdio>
#include <functional>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_Matrix.h"

#if KQ_BENCH_HAVE_EIGEN
#include <Eigen/Geometry>
#endif

namespace {

enum {
  kCount = 1024,
  kMask = kCount - 1
};  // matrices and points per pass, small enough for the cache

kqM34 s_a[kCount], s_b[kCount], s_out[kCount];
kqV3 s_points[kCount], s_others[kCount], s_moved[kCount];
volatile float s_sink;

// out = a x b, row by row, the translation carried through b.
void PlainMul(kqM34* out, const kqM34* a, const kqM34* b) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      float sum = 0.0f;
      for (int k = 0; k < 3; k++) sum += a->row[i].v[k] * b->row[k].v[j];
      out->row[i].v[j] = sum;
    }
  for (int j = 0; j < 3; j++) {
    float sum = b->row[3].v[j];
    for (int k = 0; k < 3; k++) sum += a->row[3].v[k] * b->row[k].v[j];
    out->row[3].v[j] = sum;
  }
}

void PlainTransform(kqV3* out, const kqV3* p, const kqM34* m) {
  for (int j = 0; j < 3; j++) {
    float sum = m->row[3].v[j];
    for (int k = 0; k < 3; k++) sum += p->v[k] * m->row[k].v[j];
    out->v[j] = sum;
  }
}

void PlainMulM33(kqV3* out, const kqV3* v, const kqM34* m) {
  for (int j = 0; j < 3; j++) {
    float sum = 0.0f;
    for (int k = 0; k < 3; k++) sum += v->v[k] * m->row[k].v[j];
    out->v[j] = sum;
  }
}

void PlainCross(kqV3* out, const kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    out->v[i] = a->v[j] * b->v[k] - a->v[k] * b->v[j];
  }
}

float Checksum() {
  float sum = 0.0f;
  for (int i = 0; i < kCount; i++)
    sum += s_out[i].row[3].v[0] + s_out[i].row[1].v[2] + s_moved[i].v[1];
  return sum;
}

// One pass over the arrays per call of op(i, partner), partner shifting
// with the pass so that nothing is hoisted out of the loop.
template <typename Op>
std::function<void()> Passes(int passes, Op op) {
  return [passes, op] {
    for (int p = 0; p < passes; p++)
      for (int i = 0; i < kCount; i++) op(i, (i + p) & kMask);
    s_sink = Checksum();
  };
}

#if KQ_BENCH_HAVE_EIGEN
typedef Eigen::Transform<float, 3, Eigen::AffineCompact, Eigen::DontAlign> EigenAffine;
typedef Eigen::Matrix<float, 3, 1, Eigen::DontAlign> EigenVector;
typedef Eigen::Map<const Eigen::Matrix<float, 3, 4>> ConstAffineMap;
typedef Eigen::Map<Eigen::Matrix<float, 3, 4>> AffineMap;

std::vector<EigenAffine> s_ea(kCount), s_eb(kCount), s_eo(kCount);
std::vector<EigenVector> s_ep(kCount), s_eq(kCount), s_em(kCount);
// Eigen's own choice for speed: 4x4 storage, aligned for its vector code.
typedef std::vector<Eigen::Affine3f, Eigen::aligned_allocator<Eigen::Affine3f>> AlignedAffines;
AlignedAffines s_fa(kCount), s_fb(kCount), s_fo(kCount);

void FillEigen() {
  for (int i = 0; i < kCount; i++) {
    s_ea[i].matrix() = ConstAffineMap(s_a[i].row[0].v);
    s_eb[i].matrix() = ConstAffineMap(s_b[i].row[0].v);
    s_fa[i] = Eigen::Affine3f(s_ea[i].matrix());
    s_fb[i] = Eigen::Affine3f(s_eb[i].matrix());
    s_ep[i] = EigenVector(s_points[i].v[0], s_points[i].v[1], s_points[i].v[2]);
    s_eq[i] = EigenVector(s_others[i].v[0], s_others[i].v[1], s_others[i].v[2]);
  }
}

// Eigen's side of the checksum: its results copied where the others write.
void EigenChecksum() {
  for (int i = 0; i < kCount; i++) {
    AffineMap(s_out[i].row[0].v) = s_eo[i].matrix() + s_fo[i].affine();
    s_moved[i].v[1] = s_em[i](1);
  }
}
#endif

void Fill() {
  for (int i = 0; i < kCount; i++) {
    kqV3 axis = {{1.0f + i % 7, 2.0f - i % 5, 0.5f + i % 3}};
    kq_M34_RotationAxis(&s_a[i], &axis, (float)(i % 360));
    kq_V3_Set(&s_a[i].row[3], (float)i, 1.0f, -2.0f);
    kq_M34_RotationAxis(&s_b[i], &axis, (float)(i % 90) - 45.0f);
    kq_V3_Set(&s_b[i].row[3], 3.0f, (float)(i % 11), 4.0f);
    kq_V3_Set(&s_points[i], (float)(i % 13), (float)(i % 17) * 0.5f, -(float)(i % 19));
    kq_V3_Set(&s_others[i], -(float)(i % 7), (float)(i % 5) + 0.25f, (float)(i % 3) * 2.0f);
  }
}

bool Near(float a, float b) { return a - b < 1e-3f && b - a < 1e-3f; }

// The routes must agree before their speed means anything.
bool RoutesAgree() {
  kqM34 product, plain;
  kq_M34_MulInto(&product, &s_a[5], &s_b[9]);
  PlainMul(&plain, &s_a[5], &s_b[9]);
  kqV3 moved, point, cross, plain_cross;
  kq_M34_TransformPoint(&moved, &s_points[3], &s_a[7]);
  PlainTransform(&point, &s_points[3], &s_a[7]);
  kq_V3_Cross(&cross, &s_points[3], &s_others[4]);
  PlainCross(&plain_cross, &s_points[3], &s_others[4]);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (!Near(product.row[r].v[c], plain.row[r].v[c])) return false;
  for (int c = 0; c < 3; c++)
    if (!Near(moved.v[c], point.v[c]) || !Near(cross.v[c], plain_cross.v[c])) return false;
#if KQ_BENCH_HAVE_EIGEN
  const EigenAffine eigen_product = s_eb[9] * s_ea[5];
  const Eigen::Affine3f aligned_product = s_fb[9] * s_fa[5];
  const EigenVector eigen_point = s_ea[7] * s_ep[3];
  const EigenVector eigen_cross = s_ep[3].cross(s_eq[4]);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (!Near(eigen_product.matrix()(c, r), plain.row[r].v[c]) ||
          !Near(aligned_product.affine()(c, r), plain.row[r].v[c]))
        return false;
  for (int c = 0; c < 3; c++)
    if (!Near(eigen_point(c), point.v[c]) || !Near(eigen_cross(c), plain_cross.v[c])) return false;
#endif
  return true;
}

// Engine, plain loop and (when built with it) Eigen on the same layout and
// on its aligned 4x4 one, interleaved; one ratio line per reference.
void Compare(const char* what, int passes, const std::function<void()>& engine,
             const std::function<void()>& plain, const std::function<void()>& eigen,
             const std::function<void()>& eigen_aligned = std::function<void()>()) {
  std::vector<std::function<void()>> runs = {engine, plain};
  if (eigen) runs.push_back(eigen);
  if (eigen_aligned) runs.push_back(eigen_aligned);
  const auto times = BenchInterleaved(runs);
  const double operations = (double)passes * kCount;
  BenchPrintRatio(what, "plain loop", times[0], times[1], operations);
  if (eigen) BenchPrintRatio(what, "Eigen (3x4)", times[0], times[2], operations);
  if (eigen_aligned) BenchPrintRatio(what, "Eigen Affine3f", times[0], times[3], operations);
}

}  // namespace

int main() {
  Fill();
#if KQ_BENCH_HAVE_EIGEN
  FillEigen();
  printf("references: a plain loop and Eigen %d.%d.%d\n", EIGEN_WORLD_VERSION, EIGEN_MAJOR_VERSION,
         EIGEN_MINOR_VERSION);
#else
  printf(
      "references: a plain loop (Eigen's headers were not found at build time: Debian "
      "libeigen3-dev)\n");
#endif
  if (!RoutesAgree()) {
    printf("the engine and a reference disagree\n");
    return 1;
  }
  std::function<void()> none;
  const int passes = 4000;

  Compare(
      "kq_M34_MulInto", passes,
      Passes(passes, [](int i, int j) { kq_M34_MulInto(&s_out[i], &s_a[i], &s_b[j]); }),
      Passes(passes, [](int i, int j) { PlainMul(&s_out[i], &s_a[i], &s_b[j]); }),
#if KQ_BENCH_HAVE_EIGEN
      [] {
        for (int p = 0; p < passes; p++)
          for (int i = 0; i < kCount; i++) s_eo[i] = s_eb[(i + p) & kMask] * s_ea[i];
        EigenChecksum();
        s_sink = Checksum();
      },
      [] {
        for (int p = 0; p < passes; p++)
          for (int i = 0; i < kCount; i++) s_fo[i] = s_fb[(i + p) & kMask] * s_fa[i];
        EigenChecksum();
        s_sink = Checksum();
      }
#else
          none
#endif
  );

  Compare("kq_M34_TransformPoint", passes,
          Passes(passes,
                 [](int i, int j) { kq_M34_TransformPoint(&s_moved[i], &s_points[i], &s_a[j]); }),
          Passes(passes, [](int i, int j) { PlainTransform(&s_moved[i], &s_points[i], &s_a[j]); }),
#if KQ_BENCH_HAVE_EIGEN
          [] {
            for (int p = 0; p < passes; p++)
              for (int i = 0; i < kCount; i++) s_em[i] = s_ea[(i + p) & kMask] * s_ep[i];
            EigenChecksum();
            s_sink = Checksum();
          }
#else
          none
#endif
  );

  Compare("kq_V3_MulM33", passes,
          Passes(passes, [](int i, int j) { kq_V3_MulM33(&s_moved[i], &s_points[i], &s_a[j]); }),
          Passes(passes, [](int i, int j) { PlainMulM33(&s_moved[i], &s_points[i], &s_a[j]); }),
#if KQ_BENCH_HAVE_EIGEN
          [] {
            for (int p = 0; p < passes; p++)
              for (int i = 0; i < kCount; i++) s_em[i] = s_ea[(i + p) & kMask].linear() * s_ep[i];
            EigenChecksum();
            s_sink = Checksum();
          }
#else
          none
#endif
  );

  Compare(
      "kq_V3_Cross", passes,
      Passes(passes, [](int i, int j) { kq_V3_Cross(&s_moved[i], &s_points[i], &s_others[j]); }),
      Passes(passes, [](int i, int j) { PlainCross(&s_moved[i], &s_points[i], &s_others[j]); }),
#if KQ_BENCH_HAVE_EIGEN
      [] {
        for (int p = 0; p < passes; p++)
          for (int i = 0; i < kCount; i++) s_em[i] = s_ep[i].cross(s_eq[(i + p) & kMask]);
        EigenChecksum();
        s_sink = Checksum();
      }
#else
          none
#endif
  );
  return 0;
}

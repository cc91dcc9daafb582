// 3x4 matrix products and point transforms per second, through the engine's
// routines and through a straightforward reference loop written here, as a
// ratio (engine / reference; 1.0 or more means the engine is no slower).
#include <chrono>
#include <cstdio>

#include "kq_Matrix.h"

static double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static const int kCount = 1024;  // matrices and points per pass, small enough for the cache

static kqM34 s_a[kCount], s_b[kCount], s_out[kCount];
static kqV3 s_points[kCount], s_moved[kCount];
static volatile float s_sink;

// out = a x b, row by row, the translation carried through b.
static void ReferenceMul(float out[4][3], const float a[4][3], const float b[4][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      float sum = 0.0f;
      for (int k = 0; k < 3; k++) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  for (int j = 0; j < 3; j++) {
    float sum = b[3][j];
    for (int k = 0; k < 3; k++) sum += a[3][k] * b[k][j];
    out[3][j] = sum;
  }
}

static void ReferenceTransform(float out[3], const float p[3], const float m[4][3]) {
  for (int j = 0; j < 3; j++) {
    float sum = m[3][j];
    for (int k = 0; k < 3; k++) sum += p[k] * m[k][j];
    out[j] = sum;
  }
}

static float Checksum() {
  float sum = 0.0f;
  for (int i = 0; i < kCount; i++)
    sum += s_out[i].row[3].v[0] + s_out[i].row[1].v[2] + s_moved[i].v[1];
  return sum;
}

namespace {

struct Rates {
  double engine, reference;
};

}  // namespace

static Rates MeasureProducts(int passes) {
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      kq_M34_MulInto(&s_out[i], &s_a[i], &s_b[(i + p) & (kCount - 1)]);
  const double engine = Seconds(start);
  s_sink = Checksum();
  start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      ReferenceMul(reinterpret_cast<float(*)[3]>(&s_out[i]),
                   reinterpret_cast<const float(*)[3]>(&s_a[i]),
                   reinterpret_cast<const float(*)[3]>(&s_b[(i + p) & (kCount - 1)]));
  const double reference = Seconds(start);
  s_sink = Checksum();
  const double n = (double)passes * kCount;
  return {n / engine, n / reference};
}

static Rates MeasureTransforms(int passes) {
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      kq_M34_TransformPoint(&s_moved[i], &s_points[i], &s_a[(i + p) & (kCount - 1)]);
  const double engine = Seconds(start);
  s_sink = Checksum();
  start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      ReferenceTransform(s_moved[i].v, s_points[i].v,
                         reinterpret_cast<const float(*)[3]>(&s_a[(i + p) & (kCount - 1)]));
  const double reference = Seconds(start);
  s_sink = Checksum();
  const double n = (double)passes * kCount;
  return {n / engine, n / reference};
}

int main() {
  for (int i = 0; i < kCount; i++) {
    kqV3 axis = {{1.0f + i % 7, 2.0f - i % 5, 0.5f + i % 3}};
    kq_M34_RotationAxis(&s_a[i], &axis, (float)(i % 360));
    kq_V3_Set(&s_a[i].row[3], (float)i, 1.0f, -2.0f);
    kq_M34_RotationAxis(&s_b[i], &axis, (float)(i % 90) - 45.0f);
    kq_V3_Set(&s_b[i].row[3], 3.0f, (float)(i % 11), 4.0f);
    kq_V3_Set(&s_points[i], (float)(i % 13), (float)(i % 17) * 0.5f, -(float)(i % 19));
  }

  // The two routes must agree before their speed means anything.
  float reference[4][3], point[3];
  kqM34 product;
  kqV3 moved;
  kq_M34_MulInto(&product, &s_a[5], &s_b[9]);
  ReferenceMul(reference, reinterpret_cast<const float(*)[3]>(&s_a[5]),
               reinterpret_cast<const float(*)[3]>(&s_b[9]));
  kq_M34_TransformPoint(&moved, &s_points[3], &s_a[7]);
  ReferenceTransform(point, s_points[3].v, reinterpret_cast<const float(*)[3]>(&s_a[7]));
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) {
      const float d = product.row[r].v[c] - reference[r][c];
      if (d > 1e-3f || d < -1e-3f) {
        printf("kq_M34_MulInto disagrees with the reference at [%d][%d]\n", r, c);
        return 1;
      }
    }
  for (int c = 0; c < 3; c++) {
    const float d = moved.v[c] - point[c];
    if (d > 1e-3f || d < -1e-3f) {
      printf("kq_M34_TransformPoint disagrees with the reference at [%d]\n", c);
      return 1;
    }
  }

  MeasureProducts(200);  // warm up
  const Rates products = MeasureProducts(20000);
  const Rates transforms = MeasureTransforms(40000);
  printf("kq_M34_MulInto:          %.0f products/s\n", products.engine);
  printf("reference product:       %.0f products/s\n", products.reference);
  printf("products engine/ref:     %.2f\n", products.engine / products.reference);
  printf("kq_M34_TransformPoint:   %.0f points/s\n", transforms.engine);
  printf("reference transform:     %.0f points/s\n", transforms.reference);
  printf("transforms engine/ref:   %.2f\n", transforms.engine / transforms.reference);
  return 0;
}

// Vectors, planes and numeric helpers.
#include "kq_Vector.h"

#include <float.h>
#include <math.h>

#include "kq_MathsLocal.h"

static kqV3 s_zero_vector;

kqV3* kq_V3_Zero(void) {
  s_zero_vector.v[0] = 0.0f;
  s_zero_vector.v[1] = 0.0f;
  s_zero_vector.v[2] = 0.0f;
  return &s_zero_vector;
}

kqV3* kq_V3_Set(kqV3* v, float x, float y, float z) {
  v->v[0] = x;
  v->v[1] = y;
  v->v[2] = z;
  return v;
}

void kq_V3_Copy(kqV3* dst, const kqV3* src) { *dst = *src; }

void kq_V3_ReverseSub(kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) a->v[i] = b->v[i] - a->v[i];
}

void kq_V3_Normalise(kqV3* out, const kqV3* a) {
  const float x = a->v[0], y = a->v[1], z = a->v[2];
  const float inv = 1.0f / sqrtf(x * x + y * y + z * z);
  out->v[0] = x * inv;
  out->v[1] = y * inv;
  out->v[2] = z * inv;
}

// The M33 operations work on a pointer to the first of three rows, so that
// a kqM34 passes its rotation rows without being read as another type.
static void MulRows(kqV3* out, const kqV3* v, const kqV3* rows) {
  const float x = v->v[0], y = v->v[1], z = v->v[2];
  for (int j = 0; j < 3; j++) out->v[j] = x * rows[0].v[j] + y * rows[1].v[j] + z * rows[2].v[j];
}

void kq_V3_MulM33InPlace(kqV3* v, const kqM33* m) { MulRows(v, v, m->row); }
void kq_V3_MulM33InPlace(kqV3* v, const kqM34* m) { MulRows(v, v, m->row); }

void kq_V3_ReduceToZero(kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) {
    if (a->v[i] * b->v[i] < 0.0f) continue;
    const float old = a->v[i];
    a->v[i] = old - b->v[i];
    if (old * a->v[i] <= 0.0f) a->v[i] = 0.0f;
  }
}

void kq_V3_RotateX(kqV3* v, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float y = v->v[1], z = v->v[2];
  v->v[1] = c * y - s * z;
  v->v[2] = s * y + c * z;
}

void kq_V3_RotateY(kqV3* v, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float x = v->v[0], z = v->v[2];
  v->v[0] = c * x + s * z;
  v->v[2] = -s * x + c * z;
}

void kq_V3_RotateZ(kqV3* v, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float x = v->v[0], y = v->v[1];
  v->v[0] = c * x - s * y;
  v->v[1] = s * x + c * y;
}

void kq_V2_Copy(kqV2* dst, const kqV2* src) { *dst = *src; }

void kq_V2_Sub(kqV2* out, const kqV2* a, const kqV2* b) {
  out->x = a->x - b->x;
  out->y = a->y - b->y;
}

void kq_V2_Scale(kqV2* v, float s) {
  v->x *= s;
  v->y *= s;
}

float kq_V2_Length(const kqV2* v) { return sqrtf(v->x * v->x + v->y * v->y); }

void kq_V2_Rotate(kqV2* v, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float x = v->x, y = v->y;
  v->x = c * x - s * y;
  v->y = s * x + c * y;
}

void kq_V4_Copy(kqV4* dst, const kqV4* src) { *dst = *src; }

kqV4* kq_V4_Set(kqV4* v, float x, float y, float z, float w) {
  v->x = x;
  v->y = y;
  v->z = z;
  v->w = w;
  return v;
}

// Cramer's rule: x = (c.e - b.f) / det, y = (a.f - c.d) / det.
int kq_Solve2x2(float a, float b, float c, float d, float e, float f, float* x, float* y) {
  const float det = a * e - b * d;
  if (!(fabsf(det) >= FLT_EPSILON)) return 0;
  if (x) *x = (c * e - b * f) / det;
  if (y) *y = (a * f - c * d) / det;
  return 1;
}

// r = (-b -+ sqrt(b^2 - 4ac)) / 2a; a negligible a leaves the linear root.
int kq_SolveQuadratic(float a, float b, float c, float* r1, float* r2) {
  if (fabsf(a) < FLT_EPSILON) {
    if (fabsf(b) < FLT_EPSILON) return 0;
    *r1 = *r2 = -c / b;
    return 1;
  }
  const float disc = b * b - a * c * 4.0f;
  if (!(disc >= 0.0f)) return 0;
  const float root = sqrtf(disc);
  *r1 = (-b - root) / (2.0f * a);
  *r2 = (root - b) / (2.0f * a);
  return 1;
}

// atan x = x - x^3/3 + x^5/5 - ... to x^15, for |x| up to about 0.59.
static float AtanSeries(float x) {
  const float x2 = x * x;
  return x *
         (1.0f - x2 * (0.33333334f -
                       x2 * (0.2f - x2 * (0.14285715f -
                                          x2 * (0.11111111f -
                                                x2 * (0.09090909f -
                                                      x2 * (0.07692308f - x2 * 0.06666667f)))))));
}

// asin x by its Taylor series to x^15, for |x| <= 0.5.
static float AsinSeries(float x) {
  const float x2 = x * x;
  return x * (1.0f +
              x2 * (0.16666667f +
                    x2 * (0.075f + x2 * (0.04464286f +
                                         x2 * (0.030381944f +
                                               x2 * (0.022372158f +
                                                     x2 * (0.017352764f + x2 * 0.013964844f)))))));
}

// The argument is brought into the series' range by the half-angle and
// double-angle identities: with x = tan t,
//   tan(t/2) = (sqrt(x^2 + 1) - 1) / x,  cot 2t = (1 - x^2) / 2x,
//   tan 2t = 2x / (1 - x^2),             atan x = pi/2 - atan(1/x) (x > 0).
float kq_ArcTan(float x) {
  const float a = fabsf(x);
  if (a < 0.4142135f) return AtanSeries(x);
  if (a < 1.0f) return 2.0f * AtanSeries((sqrtf(x * x + 1.0f) - 1.0f) / x);
  if (a <= 1.74f) {
    const float t = (1.0f - x * x) / (2.0f * x);
    return x > 0.0f ? (KQ_HALF_PI - AtanSeries(t)) * 0.5f : (-KQ_HALF_PI - AtanSeries(t)) * 0.5f;
  }
  if (a <= 2.414f) {
    const float t = 2.0f * x / (1.0f - x * x);
    return x >= 0.0f ? (kq_ArcTan(t) + KQ_PI) * 0.5f : (kq_ArcTan(t) - KQ_PI) * 0.5f;
  }
  return x > 0.0f ? KQ_HALF_PI - AtanSeries(1.0f / x) : -KQ_HALF_PI - AtanSeries(1.0f / x);
}

// Outside |x| < 0.5: asin x = pi/2 - 2 asin(sqrt((1 - x) / 2)).
float kq_ArcSin(float x) {
  if (fabsf(x) < 0.5f) return AsinSeries(x);
  if (x >= 0.5f) return KQ_HALF_PI - 2.0f * AsinSeries(sqrtf((1.0f - x) * 0.5f));
  return KQ_HALF_PI - 2.0f * (KQ_HALF_PI - AsinSeries(sqrtf((x + 1.0f) * 0.5f)));
}

// acos x = pi/2 - asin x, with the same range reduction as kq_ArcSin.
float kq_ArcCos(float x) {
  const float h = 1.570796f;
  if (fabsf(x) < 0.5f) return h - AsinSeries(x);
  if (x >= 0.5f) return 2.0f * AsinSeries(sqrtf((1.0f - x) * 0.5f));
  return 2.0f * (h - AsinSeries(sqrtf((x + 1.0f) * 0.5f)));
}

float kq_ArcTan2(float y, float x) {
  if (fabsf(y) * 1.4210855e-14f >= fabsf(x)) return y >= 0.0f ? KQ_HALF_PI : -KQ_HALF_PI;
  const float r = kq_ArcTan(y / x);
  if (x >= 0.0f) return r;
  return r <= 0.0f ? r + KQ_PI : r - KQ_PI;
}

void kq_SetFPUSinglePrecision(void) {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw = (uint16_t)(cw & ~0x0F00u);  // precision control 00 (24 bits), rounding 00 (nearest)
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
}

// The conversion truncates by itself (SSE2), so the rounding mode is never
// changed. Values the 32-bit range cannot hold are caught first: converting
// them would be undefined.
int32_t kq_FloatToIntTrunc(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return (int32_t)f;
}

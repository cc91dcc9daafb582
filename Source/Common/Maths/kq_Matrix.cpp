// 3x4 transforms, rotation rows and texture transforms.
#include "kq_Matrix.h"

#include <float.h>
#include <math.h>

#include "kq_Debug.h"
#include "kq_MathsLocal.h"

static kqM34 s_identity_m34;
static int s_identity_m34_filled;
static kqM23 s_identity_m23;

kqM34* kq_M34_Identity(void) {
  if (!s_identity_m34_filled) {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) s_identity_m34.row[r].v[c] = r == c ? 1.0f : 0.0f;
    s_identity_m34_filled = 1;
  }
  return &s_identity_m34;
}

kqM23* kq_M23_Identity(void) {
  s_identity_m23.row[0].x = 1.0f;
  s_identity_m23.row[0].y = 0.0f;
  s_identity_m23.row[1].x = 0.0f;
  s_identity_m23.row[1].y = 1.0f;
  s_identity_m23.row[2].x = 0.0f;
  s_identity_m23.row[2].y = 0.0f;
  return &s_identity_m23;
}

void kq_M34_Copy(kqM34* dst, const kqM34* src) { *dst = *src; }

// The rotation-row operations take a pointer to the first of three rows, so
// that a kqM34 passes its rotation rows without being read as a kqM33.

// out[i][j] = a[i][0].b[0][j] + a[i][1].b[1][j] + a[i][2].b[2][j]
static void MulRows(kqV3* out, const kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out[i].v[j] = a[i].v[0] * b[0].v[j] + a[i].v[1] * b[1].v[j] + a[i].v[2] * b[2].v[j];
}

void kq_M34_PreMul(kqM34* m, const kqM34* a) {
  kqM34 t;
  kq_M34_MulInto(&t, a, m);
  *m = t;
}

void kq_M34_PostMul(kqM34* m, const kqM34* b) {
  kqM34 t;
  kq_M34_MulInto(&t, m, b);
  *m = t;
}

static void SetRows(kqV3* rows, float a0, float a1, float a2, float b0, float b1, float b2,
                    float c0, float c1, float c2) {
  kq_V3_Set(&rows[0], a0, a1, a2);
  kq_V3_Set(&rows[1], b0, b1, b2);
  kq_V3_Set(&rows[2], c0, c1, c2);
}

static void RotationX(kqV3* rows, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  SetRows(rows, 1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c);
}

static void RotationY(kqV3* rows, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  SetRows(rows, c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c);
}

static void RotationZ(kqV3* rows, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  SetRows(rows, c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f);
}

void kq_M33_RotationX(kqM33* m, float degrees) { RotationX(m->row, degrees); }
void kq_M33_RotationX(kqM34* m, float degrees) { RotationX(m->row, degrees); }
void kq_M33_RotationY(kqM33* m, float degrees) { RotationY(m->row, degrees); }
void kq_M33_RotationY(kqM34* m, float degrees) { RotationY(m->row, degrees); }
void kq_M33_RotationZ(kqM33* m, float degrees) { RotationZ(m->row, degrees); }
void kq_M33_RotationZ(kqM34* m, float degrees) { RotationZ(m->row, degrees); }

// Rodrigues' formula for a unit axis (x, y, z), t = 1 - c:
//   | x.x.t + c    x.y.t + s.z  x.z.t - s.y |
//   | x.y.t - s.z  y.y.t + c    y.z.t + s.x |
//   | x.z.t + s.y  y.z.t - s.x  z.z.t + c   |
void kq_M34_RotationAxis(kqM34* m, const kqV3* axis, float degrees) {
  kqV3 u;
  kq_V3_Normalise(&u, axis);
  const float x = u.v[0], y = u.v[1], z = u.v[2];
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float t = 1.0f - c;
  SetRows(m->row, x * x * t + c, x * y * t + s * z, x * z * t - s * y, x * y * t - s * z,
          y * y * t + c, y * z * t + s * x, x * z * t + s * y, y * z * t - s * x, z * z * t + c);
  kq_V3_Set(&m->row[3], 0.0f, 0.0f, 0.0f);
}

void kq_M33_Multiply(kqM33* out, const kqM33* a, const kqM33* b) {
  MulRows(out->row, a->row, b->row);
}
void kq_M33_Multiply(kqM34* out, const kqM34* a, const kqM34* b) {
  MulRows(out->row, a->row, b->row);
}

void kq_M34_PreTranslate(kqM34* m, float x, float y, float z) {
  for (int j = 0; j < 3; j++)
    m->row[3].v[j] += x * m->row[0].v[j] + y * m->row[1].v[j] + z * m->row[2].v[j];
}

void kq_M34_PivotAbout(kqM34* m, const kqV3* pivot) {
  kq_M34_PreTranslate(m, -pivot->v[0], -pivot->v[1], -pivot->v[2]);
  for (int j = 0; j < 3; j++) m->row[3].v[j] += pivot->v[j];
}

// row0' = row0 / |row0|; row2' = row0' x row1; row1' = row2' x row0'; then
// rows 1 and 2 normalised. in.row2 is never read, so out may be in.
static void OrthonormaliseRows(kqV3* out, const kqV3* in) {
  kqV3 r0, r1, r2;
  kq_V3_Normalise(&r0, &in[0]);
  kq_V3_Cross(&r2, &r0, &in[1]);
  kq_V3_Cross(&r1, &r2, &r0);
  kq_V3_Normalise(&out[1], &r1);
  kq_V3_Normalise(&out[2], &r2);
  out[0] = r0;
}

void kq_M33_Orthonormalise(kqM33* out, const kqM33* in) { OrthonormaliseRows(out->row, in->row); }
void kq_M33_Orthonormalise(kqM34* out, const kqM34* in) { OrthonormaliseRows(out->row, in->row); }

void kq_M34_Orthonormalise(kqM34* out, const kqM34* in) {
  OrthonormaliseRows(out->row, in->row);
  out->row[3] = in->row[3];
}

void kq_M33_OrthonormaliseInPlace(kqM33* m) { OrthonormaliseRows(m->row, m->row); }
void kq_M33_OrthonormaliseInPlace(kqM34* m) { OrthonormaliseRows(m->row, m->row); }

// The six triple products are summed by sign, so that the size of the terms
// is known when judging how close to singular the matrix is.
struct DetSums {
  float det, positive, negative;
};

static DetSums DeterminantSums(const kqV3* m) {
  const float p[6] = {
      m[1].v[1] * m[0].v[0] * m[2].v[2],    m[1].v[2] * m[2].v[0] * m[0].v[1],
      m[0].v[2] * m[1].v[0] * m[2].v[1],    -(m[0].v[2] * m[2].v[0] * m[1].v[1]),
      -(m[1].v[0] * m[2].v[2] * m[0].v[1]), -(m[1].v[2] * m[0].v[0] * m[2].v[1]),
  };
  // Each product goes to one sum and +0 to the other, without a branch on
  // its sign: neither sum is ever -0 (the positive one starts at +0 and
  // takes terms >= 0, the negative one takes terms below 0 or not a
  // number), so adding +0 leaves it as it is.
  __m128 positive = _mm_setzero_ps(), negative = _mm_setzero_ps();
  for (int i = 0; i < 6; i++) {
    const __m128 term = _mm_set_ss(p[i]);
    const __m128 at_least_zero = _mm_cmpge_ss(term, _mm_setzero_ps());
    positive = _mm_add_ss(positive, _mm_and_ps(at_least_zero, term));
    negative = _mm_add_ss(negative, _mm_andnot_ps(at_least_zero, term));
  }
  DetSums s;
  s.positive = _mm_cvtss_f32(positive);
  s.negative = _mm_cvtss_f32(negative);
  s.det = s.negative + s.positive;
  return s;
}

// Singular when |det| is at most the limit, or when det is below the limit
// relative to the size of its terms (a quotient that is not a number counts
// as below).
static int IsSingular(const DetSums* s, float limit) {
  if (fabsf(s->det) <= limit) return 1;
  return !(fabsf(s->det) / (s->positive - s->negative) >= limit);
}

static float Determinant(const kqV3* m, uint32_t* flag) {
  const DetSums s = DeterminantSums(m);
  if (flag) *flag = (uint32_t)IsSingular(&s, 1e-14f);
  return s.det;
}

float kq_M33_Determinant(const kqM33* m, uint32_t* flag) { return Determinant(m->row, flag); }
float kq_M33_Determinant(const kqM34* m, uint32_t* flag) { return Determinant(m->row, flag); }

// Adjugate of the rotation rows times inv; reads all of in before writing,
// so out may be in.
static void AdjugateRows(kqV3* out, const kqV3* in, float inv) {
  const float m00 = in[0].v[0], m01 = in[0].v[1], m02 = in[0].v[2];
  const float m10 = in[1].v[0], m11 = in[1].v[1], m12 = in[1].v[2];
  const float m20 = in[2].v[0], m21 = in[2].v[1], m22 = in[2].v[2];
  out[0].v[0] = (m11 * m22 - m21 * m12) * inv;
  out[1].v[0] = -(m10 * m22 - m20 * m12) * inv;
  out[2].v[0] = (m21 * m10 - m20 * m11) * inv;
  out[0].v[1] = -(m01 * m22 - m21 * m02) * inv;
  out[1].v[1] = (m00 * m22 - m02 * m20) * inv;
  out[2].v[1] = -(m21 * m00 - m01 * m20) * inv;
  out[0].v[2] = (m01 * m12 - m02 * m11) * inv;
  out[1].v[2] = -(m00 * m12 - m02 * m10) * inv;
  out[2].v[2] = (m11 * m00 - m01 * m10) * inv;
}

// out.row3 = -(t x out's rotation rows).
static void InverseTranslation(kqM34* out, const kqV3* t) {
  const float x = t->v[0], y = t->v[1], z = t->v[2];
  for (int j = 0; j < 3; j++)
    out->row[3].v[j] = -(x * out->row[0].v[j] + y * out->row[1].v[j] + z * out->row[2].v[j]);
}

void kq_InverseM34Into(kqM34* m) {
  const DetSums s = DeterminantSums(m->row);
  KQ_CHECK(!(fabsf(s.det) <= FLT_EPSILON), "kq_InverseM34Into", "matrix has no inverse(1)");
  KQ_CHECK(fabsf(s.det) / (s.positive - s.negative) >= FLT_EPSILON, "kq_InverseM34Into",
           "matrix has no inverse(2)");
  const kqV3 t = m->row[3];
  AdjugateRows(m->row, m->row, 1.0f / s.det);
  InverseTranslation(m, &t);
}

static void InvertRows(kqV3* out, const kqV3* in) {
  AdjugateRows(out, in, 1.0f / DeterminantSums(in).det);
}

void kq_M33_Invert(kqM33* out, const kqM33* in) { InvertRows(out->row, in->row); }
void kq_M33_Invert(kqM34* out, const kqM34* in) { InvertRows(out->row, in->row); }

// The four rows of m in four lanes each (lane 3 spare). Row 3 is loaded
// from one float earlier and turned, so no load reads past the matrix.
static void LoadRows(const kqM34* m, __m128* r) {
  r[0] = _mm_loadu_ps(m->row[0].v);
  r[1] = _mm_loadu_ps(m->row[1].v);
  r[2] = _mm_loadu_ps(m->row[2].v);
  const __m128 shifted = _mm_loadu_ps(&m->row[2].v[2]);
  r[3] = _mm_shuffle_ps(shifted, shifted, _MM_SHUFFLE(0, 3, 2, 1));
}

// Rows 0 to 2 are stored with a spare lane that the next row's store
// overwrites; row 3 as two floats and one.
static void StoreRows(kqM34* m, const __m128* r) {
  _mm_storeu_ps(m->row[0].v, r[0]);
  _mm_storeu_ps(m->row[1].v, r[1]);
  _mm_storeu_ps(m->row[2].v, r[2]);
  _mm_storel_pi(reinterpret_cast<__m64*>(m->row[3].v), r[3]);
  _mm_store_ss(&m->row[3].v[2], _mm_movehl_ps(r[3], r[3]));
}

// The columns of the rotation rows: c[k] lane j = row j, element k.
static void RotationColumns(const __m128* r, __m128* c) {
  __m128 r0 = r[0], r1 = r[1], r2 = r[2], r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  c[0] = r0;
  c[1] = r1;
  c[2] = r2;
}

// Lane j of v . c: the dot product of v with row j, added left to right
// like KqDot, so each lane gives its bits.
static __m128 DotRows(const kqV3& v, const __m128* c) {
  return kq_M34_RowTimes(v, c[0], c[1], c[2]);
}

// The same sums as DeterminantSums, the positive and the negative side in
// two lanes added together term by term: a term goes to the positive lane
// as max(p, +0) (+0 for a term below 0 or not a number) and to the negative
// lane as min(+0, p) (the term itself when below 0 or not a number, else
// +0, or -0 for a term of -0, which adds like +0 to a sum that is never
// -0), so each lane takes the additions of its scalar sum in order.
static DetSums DeterminantSumsFast(const kqV3* m) {
  const __m128 first =
      _mm_setr_ps(m[1].v[1] * m[0].v[0] * m[2].v[2], m[1].v[2] * m[2].v[0] * m[0].v[1],
                  m[0].v[2] * m[1].v[0] * m[2].v[1], -(m[0].v[2] * m[2].v[0] * m[1].v[1]));
  const __m128 last = _mm_setr_ps(-(m[1].v[0] * m[2].v[2] * m[0].v[1]),
                                  -(m[1].v[2] * m[0].v[0] * m[2].v[1]), 0.0f, 0.0f);
  const __m128 zero = _mm_setzero_ps();
  // Lanes (positive, negative) of terms 0 and 1, 2 and 3, 4 and 5.
  const __m128 t01 = _mm_unpacklo_ps(_mm_max_ps(first, zero), _mm_min_ps(zero, first));
  const __m128 t23 = _mm_unpackhi_ps(_mm_max_ps(first, zero), _mm_min_ps(zero, first));
  const __m128 t45 = _mm_unpacklo_ps(_mm_max_ps(last, zero), _mm_min_ps(zero, last));
  __m128 sums = _mm_add_ps(zero, t01);
  sums = _mm_add_ps(sums, _mm_movehl_ps(t01, t01));
  sums = _mm_add_ps(sums, t23);
  sums = _mm_add_ps(sums, _mm_movehl_ps(t23, t23));
  sums = _mm_add_ps(sums, t45);
  sums = _mm_add_ps(sums, _mm_movehl_ps(t45, t45));
  DetSums s;
  s.positive = _mm_cvtss_f32(sums);
  s.negative = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
  s.det = s.negative + s.positive;
  return s;
}

// The adjugate and translation of AdjugateRows and InverseTranslation, row
// by row in four lanes: each lane is its scalar formula (the same products,
// the same subtraction, negated after), so the bits are the same. Every
// input is read before out is written.
kqM34* kq_M34_Invert(kqM34* out, const kqM34* in) {
  __m128 r[4];
  LoadRows(in, r);
  const DetSums s = DeterminantSumsFast(in->row);
  KQ_CHECK(!IsSingular(&s, 1e-14f), "kq_M34_Invert", "matrix has no inverse(1)");
  const __m128 inv = _mm_set1_ps(1.0f / s.det);
  // (m10 m00 m11 m01), (m12 m02 . .), (m20 m10 m21 m11), (m22 m12 . .).
  const __m128 lo10 = _mm_unpacklo_ps(r[1], r[0]), hi10 = _mm_unpackhi_ps(r[1], r[0]);
  const __m128 lo21 = _mm_unpacklo_ps(r[2], r[1]), hi21 = _mm_unpackhi_ps(r[2], r[1]);
  const __m128 a0 = _mm_shuffle_ps(lo10, lo10, _MM_SHUFFLE(3, 3, 3, 2));  // m11 m01 m01
  const __m128 a1 = _mm_shuffle_ps(lo10, lo10, _MM_SHUFFLE(1, 1, 1, 0));  // m10 m00 m00
  const __m128 k = _mm_shuffle_ps(hi10, hi10, _MM_SHUFFLE(1, 1, 1, 0));   // m12 m02 m02
  const __m128 z = _mm_shuffle_ps(lo21, lo21, _MM_SHUFFLE(1, 1, 0, 0));   // m20 m20 m10
  const __m128 w = _mm_shuffle_ps(lo21, lo21, _MM_SHUFFLE(3, 3, 2, 2));   // m21 m21 m11
  const __m128 b = _mm_shuffle_ps(hi21, hi21, _MM_SHUFFLE(1, 1, 0, 0));   // m22 m22 m12
  // Row 0: m11 m22 - m21 m12, -(m01 m22 - m21 m02), m01 m12 - m02 m11.
  // Row 1: -(m10 m22 - m20 m12), m00 m22 - m02 m20, -(m00 m12 - m02 m10).
  // Row 2: m21 m10 - m20 m11, -(m21 m00 - m01 m20), m11 m00 - m01 m10.
  const __m128 plus_minus = _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f);
  const __m128 minus_plus = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
  __m128 o[4];
  o[0] = _mm_mul_ps(_mm_xor_ps(_mm_sub_ps(_mm_mul_ps(a0, b), _mm_mul_ps(k, w)), plus_minus), inv);
  o[1] = _mm_mul_ps(_mm_xor_ps(_mm_sub_ps(_mm_mul_ps(a1, b), _mm_mul_ps(k, z)), minus_plus), inv);
  o[2] = _mm_mul_ps(_mm_xor_ps(_mm_sub_ps(_mm_mul_ps(a1, w), _mm_mul_ps(a0, z)), plus_minus), inv);
  const kqV3 t = in->row[3];
  o[3] = _mm_xor_ps(kq_M34_RowTimes(t, o[0], o[1], o[2]), _mm_set1_ps(-0.0f));
  StoreRows(out, o);
  return out;
}

// Transposed rotation; out.row3[j] = -(t . in.row j). Every input is read
// before out is written.
void kq_M34_InvertRigid(kqM34* out, const kqM34* in) {
  __m128 r[4], c[4];
  LoadRows(in, r);
  RotationColumns(r, c);
  const kqV3 t = in->row[3];
  c[3] = _mm_xor_ps(DotRows(t, c), _mm_set1_ps(-0.0f));
  StoreRows(out, c);
}

// out[i][j] = a.row i . r.row j; out.row3[j] = (a.row3 - r.row3) . r.row j.
void kq_M34_MulInverseRigid(kqM34* out, const kqM34* a, const kqM34* r) {
  __m128 rows[4], c[4], o[4];
  LoadRows(r, rows);
  RotationColumns(rows, c);
  for (int i = 0; i < 3; i++) o[i] = DotRows(a->row[i], c);
  kqV3 d;
  kq_V3_Sub(&d, &a->row[3], &r->row[3]);
  o[3] = DotRows(d, c);
  StoreRows(out, o);
}

void kq_M34_MakeRelative(const kqM34* a, const kqM34* b, kqM34* a_in_b, kqM34* b_in_a) {
  if (!a && !b) {
    *a_in_b = *kq_M34_Identity();
    *b_in_a = *kq_M34_Identity();
  } else if (!a) {
    kq_M34_Invert(a_in_b, b);
    *b_in_a = *b;
  } else if (!b) {
    *a_in_b = *a;
    kq_M34_Invert(b_in_a, a);
  } else {
    kqM34 b_inverse;
    kq_M34_Invert(&b_inverse, b);
    kq_M34_MulInto(a_in_b, a, &b_inverse);
    kq_M34_Invert(b_in_a, a_in_b);
  }
}

void kq_M23_SetRotation(kqM23* m, float degrees) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  m->row[0].x = c;
  m->row[0].y = s;
  m->row[1].x = -s;
  m->row[1].y = c;
}

// row 2 = (-p) x R + p
void kq_M23_RotationAbout(kqM23* m, float degrees, const kqV2* pivot) {
  float c, s;
  KqCosSin(degrees, &c, &s);
  const float px = pivot->x, py = pivot->y;
  m->row[0].x = c;
  m->row[0].y = s;
  m->row[1].x = -s;
  m->row[1].y = c;
  m->row[2].x = -px * c + py * s + px;
  m->row[2].y = -px * s - py * c + py;
}

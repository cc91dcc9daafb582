// 3x4 transforms, their 3x3 rotation part and the 2x3 texture transform.
//
// Row vectors: a point p maps to p x M = x.row0 + y.row1 + z.row2 + row3, a
// direction ignores row 3. In a product A x B, A applies first. Rotation
// builders take degrees; a positive angle turns +Y toward +Z about X, +Z
// toward +X about Y and +X toward +Y about Z.
//
// Out-parameters come first. Where a line says "out may be in", the
// operation reads all its input before writing; elsewhere out must differ
// from every input. Every kqM33 operation also accepts a kqM34 and then reads
// and writes only its rotation rows.
#ifndef KQ_MATRIX_H
#define KQ_MATRIX_H

#include <xmmintrin.h>

#include "kq_Vector.h"

// The shared identity matrices. Callers read them and never change them.
kqM34* kq_M34_Identity(void);
kqM23* kq_M23_Identity(void);

void kq_M34_Copy(kqM34* dst, const kqM34* src);
// out = point x m; out may be point. Inline: it is the engine's most
// frequent matrix operation and a call would cost as much as its work.
inline void kq_M34_TransformPoint(kqV3* out, const kqV3* point, const kqM34* m) {
  const float x = point->v[0], y = point->v[1], z = point->v[2];
  for (int j = 0; j < 3; j++)
    out->v[j] = x * m->row[0].v[j] + y * m->row[1].v[j] + z * m->row[2].v[j] + m->row[3].v[j];
}
// One row of a product: r.x.b0 + r.y.b1 + r.z.b2 in four lanes, added left
// to right like the scalar formula, so each lane gives the same bits.
inline __m128 kq_M34_RowTimes(const kqV3& r, __m128 b0, __m128 b1, __m128 b2) {
  return _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.v[0]), b0), _mm_mul_ps(_mm_set1_ps(r.v[1]), b1)),
      _mm_mul_ps(_mm_set1_ps(r.v[2]), b2));
}

// out = a x b (a applies first); out must differ from a and b. Inline, for
// the same reason as the point transform. Rotation rows: a's times b's;
// translation: a's translation carried by b, b's own added last.
// Rows are 12 bytes: b's last row is loaded from one float earlier and
// turned, and each of rows 0 to 2 is stored with a spare lane that the next
// row's store overwrites (out differs from a and b, so nothing read later
// is hit).
inline void kq_M34_MulInto(kqM34* out, const kqM34* a, const kqM34* b) {
  const __m128 b0 = _mm_loadu_ps(b->row[0].v);
  const __m128 b1 = _mm_loadu_ps(b->row[1].v);
  const __m128 b2 = _mm_loadu_ps(b->row[2].v);
  const __m128 shifted = _mm_loadu_ps(&b->row[2].v[2]);
  const __m128 b3 = _mm_shuffle_ps(shifted, shifted, _MM_SHUFFLE(0, 3, 2, 1));
  _mm_storeu_ps(out->row[0].v, kq_M34_RowTimes(a->row[0], b0, b1, b2));
  _mm_storeu_ps(out->row[1].v, kq_M34_RowTimes(a->row[1], b0, b1, b2));
  _mm_storeu_ps(out->row[2].v, kq_M34_RowTimes(a->row[2], b0, b1, b2));
  const __m128 origin = _mm_add_ps(kq_M34_RowTimes(a->row[3], b0, b1, b2), b3);
  _mm_storel_pi(reinterpret_cast<__m64*>(out->row[3].v), origin);
  _mm_store_ss(&out->row[3].v[2], _mm_movehl_ps(origin, origin));
}
// m = a x m.
void kq_M34_PreMul(kqM34* m, const kqM34* a);
// m = m x b.
void kq_M34_PostMul(kqM34* m, const kqM34* b);

// Set the rotation rows; row 3 of a kqM34 is left alone.
void kq_M33_RotationX(kqM33* m, float degrees);
void kq_M33_RotationX(kqM34* m, float degrees);
void kq_M33_RotationY(kqM33* m, float degrees);
void kq_M33_RotationY(kqM34* m, float degrees);
void kq_M33_RotationZ(kqM33* m, float degrees);
void kq_M33_RotationZ(kqM34* m, float degrees);
// Rotation about an axis through the origin (any non-zero length; the
// caller's axis is not changed); translation zero.
void kq_M34_RotationAxis(kqM34* m, const kqV3* axis, float degrees);
// out = a x b over the rotation rows; out must differ from a and b.
void kq_M33_Multiply(kqM33* out, const kqM33* a, const kqM33* b);
void kq_M33_Multiply(kqM34* out, const kqM34* a, const kqM34* b);

// m = T(x, y, z) x m: a move along the frame's own axes.
void kq_M34_PreTranslate(kqM34* m, float x, float y, float z);
// m = T(-p) x m x T(p): the transform then turns about p.
void kq_M34_PivotAbout(kqM34* m, const kqV3* pivot);

// Orthonormal, right-handed rows: row 0 keeps its direction, row 1 stays on
// its side of row 0, in.row2 is not read. out may be in.
void kq_M33_Orthonormalise(kqM33* out, const kqM33* in);
void kq_M33_Orthonormalise(kqM34* out, const kqM34* in);
// The rotation rows orthonormalised, row 3 copied; out may be in.
void kq_M34_Orthonormalise(kqM34* out, const kqM34* in);
void kq_M33_OrthonormaliseInPlace(kqM33* m);
void kq_M33_OrthonormaliseInPlace(kqM34* m);

// Determinant of the rotation rows. With a flag, *flag = 1 when the matrix
// counts as singular (|det| <= 1e-14, or tiny against its terms), else 0.
float kq_M33_Determinant(const kqM33* m, uint32_t* flag);
float kq_M33_Determinant(const kqM34* m, uint32_t* flag);

// General inverse; a singular matrix is a failed check. out must differ
// from in. Answers out.
kqM34* kq_M34_Invert(kqM34* out, const kqM34* in);
// General inverse written over m, with the stricter singularity checks.
void kq_InverseM34Into(kqM34* m);
// Inverse of the rotation rows, no singularity check; out must differ from in.
void kq_M33_Invert(kqM33* out, const kqM33* in);
void kq_M33_Invert(kqM34* out, const kqM34* in);
// Inverse of a matrix with orthonormal rotation rows; out must differ from in.
void kq_M34_InvertRigid(kqM34* out, const kqM34* in);
// out = a x r^-1 for a rigid r: frame a expressed in frame r. out must
// differ from a and r.
void kq_M34_MulInverseRigid(kqM34* out, const kqM34* a, const kqM34* r);
// AinB = A x B^-1 and BinA = its inverse; a NULL A or B is the identity.
void kq_M34_MakeRelative(const kqM34* a, const kqM34* b, kqM34* a_in_b, kqM34* b_in_a);

// Rows 0-1 become (c, s), (-s, c); row 2 is left alone.
void kq_M23_SetRotation(kqM23* m, float degrees);
// Rotation by degrees about the pivot: (u, v) -> (u.c - v.s, u.s + v.c) about p.
void kq_M23_RotationAbout(kqM23* m, float degrees, const kqV2* pivot);

#endif

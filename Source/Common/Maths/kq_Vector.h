// Small vector records, planes and the numeric helpers the rest of the
// maths builds on. Row vectors; rotation builders take degrees, the arc
// functions answer radians. Every function works on caller-owned floats,
// allocates nothing and checks nothing.
#ifndef KQ_VECTOR_H
#define KQ_VECTOR_H

#include <math.h>
#include <stdint.h>

struct kqV2 {
  float x, y;
};

// A point or direction; also a row of kqM33 and kqM34.
struct kqV3 {
  float v[3];
};

struct kqV4 {
  float x, y, z, w;
};

// Unit normal n and distance d: the plane holds the points p with n.p = d.
struct kqPlane {
  float nx, ny, nz, d;
};

// Rotation rows 0-2 (the local axes in parent space).
struct kqM33 {
  kqV3 row[3];
};

// Rows 0-2 the axes, row 3 the origin: p' = x.row0 + y.row1 + z.row2 + row3.
struct kqM34 {
  kqV3 row[4];
};

// Texture-coordinate transform: (u, v) -> u.row0 + v.row1 + row2.
struct kqM23 {
  kqV2 row[3];
};

struct kqM44 {
  float m[4][4];
};

// Rotation as a unit quaternion, w last.
struct kqQuat {
  float x, y, z, w;
};

static_assert(sizeof(kqV2) == 8, "kqV2 is two floats");
static_assert(sizeof(kqV3) == 12, "kqV3 is three floats");
static_assert(sizeof(kqV4) == 16, "kqV4 is four floats");
static_assert(sizeof(kqPlane) == 16, "kqPlane has the layout of kqV4");
static_assert(sizeof(kqM33) == 36, "kqM33 is three rows");
static_assert(sizeof(kqM34) == 48, "kqM34 is four rows of three floats");
static_assert(sizeof(kqM23) == 24, "kqM23 is six floats");
static_assert(sizeof(kqM44) == 64, "kqM44 is sixteen floats");
static_assert(sizeof(kqQuat) == 16, "kqQuat has the layout of kqV4");

// Degrees to radians, as the single-precision constant the engine uses.
#define KQ_DEG_TO_RAD 0.017453292f
#define KQ_PI 3.1415927f
#define KQ_HALF_PI 1.5707964f

// Unless a line says otherwise, out may be the same vector as an input.

// The shared zero vector, set to (0, 0, 0) again on every call.
kqV3* kq_V3_Zero(void);
kqV3* kq_V3_Set(kqV3* v, float x, float y, float z);
void kq_V3_Copy(kqV3* dst, const kqV3* src);
// The small component-wise operations are inline: a call would cost as
// much as the arithmetic.
inline void kq_V3_Sub(kqV3* out, const kqV3* a, const kqV3* b) {
  for (int i = 0; i < 3; i++) out->v[i] = a->v[i] - b->v[i];
}
// a = b - a.
void kq_V3_ReverseSub(kqV3* a, const kqV3* b);
inline void kq_V3_Scale(kqV3* out, const kqV3* a, float s) {
  for (int i = 0; i < 3; i++) out->v[i] = s * a->v[i];
}
// out = a + s.b
inline void kq_V3_AddScaled(kqV3* out, const kqV3* a, const kqV3* b, float s) {
  for (int i = 0; i < 3; i++) out->v[i] = a->v[i] + s * b->v[i];
}
inline void kq_V3_Negate(kqV3* out, const kqV3* a) {
  for (int i = 0; i < 3; i++) out->v[i] = -a->v[i];
}
// No zero check: a zero vector gives values that are not numbers.
void kq_V3_Normalise(kqV3* out, const kqV3* a);
// Right-handed; out must differ from a and b. Inline, like the other small
// products that a call would cost as much as.
inline void kq_V3_Cross(kqV3* out, const kqV3* a, const kqV3* b) {
  out->v[0] = a->v[1] * b->v[2] - a->v[2] * b->v[1];
  out->v[1] = a->v[2] * b->v[0] - a->v[0] * b->v[2];
  out->v[2] = a->v[0] * b->v[1] - a->v[1] * b->v[0];
}
// out = v.x.row0 + v.y.row1 + v.z.row2: a direction from local to parent
// space. A kqM34 is accepted and only its rotation rows are read. Inline.
inline void kq_V3_MulM33(kqV3* out, const kqV3* v, const kqM33* m) {
  const float x = v->v[0], y = v->v[1], z = v->v[2];
  for (int j = 0; j < 3; j++)
    out->v[j] = x * m->row[0].v[j] + y * m->row[1].v[j] + z * m->row[2].v[j];
}
inline void kq_V3_MulM33(kqV3* out, const kqV3* v, const kqM34* m) {
  const float x = v->v[0], y = v->v[1], z = v->v[2];
  for (int j = 0; j < 3; j++)
    out->v[j] = x * m->row[0].v[j] + y * m->row[1].v[j] + z * m->row[2].v[j];
}
void kq_V3_MulM33InPlace(kqV3* v, const kqM33* m);
void kq_V3_MulM33InPlace(kqV3* v, const kqM34* m);
// out = (v.row0, v.row1, v.row2): parent to local for orthonormal rows. Inline.
inline void kq_V3_MulM33Transposed(kqV3* out, const kqV3* v, const kqM33* m) {
  const float x = v->v[0], y = v->v[1], z = v->v[2];
  for (int i = 0; i < 3; i++)
    out->v[i] = x * m->row[i].v[0] + y * m->row[i].v[1] + z * m->row[i].v[2];
}
inline void kq_V3_MulM33Transposed(kqV3* out, const kqV3* v, const kqM34* m) {
  const float x = v->v[0], y = v->v[1], z = v->v[2];
  for (int i = 0; i < 3; i++)
    out->v[i] = x * m->row[i].v[0] + y * m->row[i].v[1] + z * m->row[i].v[2];
}
// Moves each component of a toward zero by b's component, never past zero;
// a component whose sign differs from b's is left alone.
void kq_V3_ReduceToZero(kqV3* a, const kqV3* b);
// In-place rotations by degrees; they agree with kq_M33_RotationX/Y/Z.
void kq_V3_RotateX(kqV3* v, float degrees);
void kq_V3_RotateY(kqV3* v, float degrees);
void kq_V3_RotateZ(kqV3* v, float degrees);

void kq_V2_Copy(kqV2* dst, const kqV2* src);
void kq_V2_Sub(kqV2* out, const kqV2* a, const kqV2* b);
void kq_V2_Scale(kqV2* v, float s);
float kq_V2_Length(const kqV2* v);
// Counter-clockwise by degrees.
void kq_V2_Rotate(kqV2* v, float degrees);

void kq_V4_Copy(kqV4* dst, const kqV4* src);
kqV4* kq_V4_Set(kqV4* v, float x, float y, float z, float w);

// The plane through p1, p2, p3, normal by the right-hand rule; three points
// on one line (or equal) give the normal (1, 0, 0) through p1: n = (p2 -
// p1) x (p3 - p1), normalised, falls back when |n|^2 <= 2^-46; d = n.p1
// either way. Inline, so that a caller holding the edges already shares
// them.
inline void kq_Plane_FromPoints(kqPlane* out, const kqV3* p1, const kqV3* p2, const kqV3* p3) {
  kqV3 e1, e2, n;
  kq_V3_Sub(&e1, p2, p1);
  kq_V3_Sub(&e2, p3, p1);
  kq_V3_Cross(&n, &e1, &e2);
  const float len2 = n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2];
  if (len2 <= 1.4210855e-14f) {
    n = {{1.0f, 0.0f, 0.0f}};
  } else {
    kq_V3_Scale(&n, &n, 1.0f / sqrtf(len2));
  }
  out->nx = n.v[0];
  out->ny = n.v[1];
  out->nz = n.v[2];
  out->d = n.v[0] * p1->v[0] + n.v[1] * p1->v[1] + n.v[2] * p1->v[2];
}

// Solves a.x + b.y = c, d.x + e.y = f. Answers 0 and writes nothing when the
// system is singular; x or y may be NULL.
int kq_Solve2x2(float a, float b, float c, float d, float e, float f, float* x, float* y);
// Real roots of a.x^2 + b.x + c = 0; answers 0 and writes nothing when there
// are none. For a > 0, *r1 <= *r2; a linear equation gives its root twice.
int kq_SolveQuadratic(float a, float b, float c, float* r1, float* r2);

// Arc functions by power series, in radians. ArcSin and ArcCos expect x in
// [-1, 1]; ArcTan2 answers the angle of (x, y) in (-pi, pi].
float kq_ArcTan(float x);
float kq_ArcSin(float x);
float kq_ArcCos(float x);
float kq_ArcTan2(float y, float x);

// x87 control word to 24-bit precision and round-to-nearest, exception
// masks kept. Called once by engine start-up.
void kq_SetFPUSinglePrecision(void);
// Truncation toward zero; NaN and values outside the 32-bit range give
// INT32_MIN. The rounding mode is left at round-to-nearest.
int32_t kq_FloatToIntTrunc(float f);

#endif

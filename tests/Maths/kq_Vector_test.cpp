/*
 * Pins down the results of the vector, plane, solver, arc and number conversion functions, mostly
 * with small tables of inputs and expected values. Elsewhere one path is checked against another:
 * vector rotations against matrices, a rotation against its transpose, the arc functions against
 * the C library. A tolerance of 0 asks for an exact match; small ones allow for rounding or series
 * error. Outputs are preset to odd values where a call has to leave them untouched. The last test
 * changes the processor's floating-point control word and has to put it back.
 */
#include <math.h>
#include <stdint.h>

#include "kq_MathsTestUtil.h"
#include "kq_Matrix.h"
#include "kq_Vector.h"

TEST(Vector, BasicOperationsAllowOutToBeAnInput) {
  kqV3 a = V3(1, 2, 3);
  const kqV3 b = V3(4, -5, 6);
  kq_V3_Sub(&a, &a, &b);
  EXPECT_V3_NEAR(a, -3, 7, -3, 0);
  kq_V3_ReverseSub(&a, &b);  // a = b - a
  EXPECT_V3_NEAR(a, 7, -12, 9, 0);
  // a + 0.5 * b: (7 + 2, -12 - 2.5, 9 + 3). Halves and whole numbers are exact in floats, so the
  // tolerance can be 0.
  kq_V3_AddScaled(&a, &a, &b, 0.5f);
  EXPECT_V3_NEAR(a, 9, -14.5f, 12, 0);
  kq_V3_Negate(&a, &a);
  EXPECT_V3_NEAR(a, -9, 14.5f, -12, 0);
  kq_V3_Scale(&a, &a, 2.0f);
  EXPECT_V3_NEAR(a, -18, 29, -24, 0);
  kqV3 n = V3(3, 0, 4);
  kq_V3_Normalise(&n, &n);
  EXPECT_V3_NEAR(n, 0.6f, 0, 0.8f, 1e-7);
}

TEST(Vector, SharedZeroIsResetOnEveryCall) {
  // The pointer leads to one shared vector. Writing through it is allowed, but the next call
  // clears it, so a value kept there is lost.
  kqV3* z = kq_V3_Zero();
  z->v[1] = 5.0f;
  EXPECT_EQ(z, kq_V3_Zero());
  EXPECT_V3_NEAR(*z, 0, 0, 0, 0);
}

TEST(Vector, CrossIsRightHanded) {
  const kqV3 x = V3(1, 0, 0), y = V3(0, 1, 0);
  kqV3 out;
  kq_V3_Cross(&out, &x, &y);
  EXPECT_V3_NEAR(out, 0, 0, 1, 0);
  const kqV3 a = V3(1, 2, 3), b = V3(-2, 0.5f, 4);
  kq_V3_Cross(&out, &a, &b);
  EXPECT_V3_NEAR(out, 2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2, 0);
}

TEST(Vector, MulM33UsesRotationRowsOnlyAndTransposedInverts) {
  kqM34 m;
  // The shared zero vector serves as scratch space for the axis, which works because kq_V3_Set
  // returns its output pointer. The axis has length 3, so the builder has to cope with one that
  // isn't of unit length.
  kq_M34_RotationAxis(&m, kq_V3_Set(kq_V3_Zero(), 1, 2, 2), 50.0f);
  kq_V3_Set(&m.row[3], 100, 200, 300);  // a direction ignores the translation
  const kqV3 v = V3(0.25f, -1.5f, 2.0f);
  kqV3 rotated, back, in_place = v;
  kq_V3_MulM33(&rotated, &v, &m);
  kq_V3_MulM33InPlace(&in_place, &m);
  EXPECT_V3_NEAR(in_place, rotated.v[0], rotated.v[1], rotated.v[2], 0);
  kqV3 expect;
  kq_M34_TransformPoint(&expect, &v, &m);
  // The point transform adds row 3, so it is taken off again. The tolerance is wider because
  // floats near 300 keep fewer digits after the point.
  EXPECT_V3_NEAR(rotated, expect.v[0] - 100, expect.v[1] - 200, expect.v[2] - 300, 1e-4);
  // For a pure rotation the transpose is the inverse, so this has to return the original vector.
  kq_V3_MulM33Transposed(&back, &rotated, &m);
  EXPECT_V3_NEAR(back, v.v[0], v.v[1], v.v[2], 1e-6);
}

TEST(Vector, ReduceToZeroNeverCrossesZero) {
  // A component moves toward zero only if b has the same sign, and it stops at zero: 1 less 0.3 is
  // 0.7, -1 with 0.3 stays, 0.5 less 1 gives 0.
  struct Case {
    kqV3 a, b, expect;
  } cases[] = {
      {V3(1, -1, 0.5f), V3(0.3f, 0.3f, 1),
       V3(0.7f, -1, 0)},                                 // opposite sign kept, crossing stops at 0
      {V3(-2, 0, 3), V3(-0.5f, 1, 3), V3(-1.5f, 0, 0)},  // zero stays zero, exact reach gives 0
      {V3(4, 4, -4), V3(0, 5, -1), V3(4, 0, -3)},
  };
  for (const Case& c : cases) {
    kqV3 a = c.a;
    kq_V3_ReduceToZero(&a, &c.b);
    EXPECT_V3_NEAR(a, c.expect.v[0], c.expect.v[1], c.expect.v[2], 1e-6);
  }
}

// v x RotationX(a) equals RotateX(v, a), and likewise for Y and Z.
TEST(Vector, RotationsAgreeWithMatrixBuilders) {
  const kqV3 v = V3(0.3f, -1.2f, 2.5f);
  // Degrees, including a negative angle and one beyond 180.
  const float angles[] = {-135.0f, 0.0f, 30.0f, 90.0f, 271.0f};
  for (float a : angles) {
    SCOPED_TRACE(a);
    kqM33 m;
    kqV3 by_matrix, by_vector;
    kq_M33_RotationX(&m, a);
    kq_V3_MulM33(&by_matrix, &v, &m);
    // The vector versions rotate in place, so the input is copied again before each axis.
    by_vector = v;
    kq_V3_RotateX(&by_vector, a);
    EXPECT_V3_NEAR(by_vector, by_matrix.v[0], by_matrix.v[1], by_matrix.v[2], 1e-6);
    kq_M33_RotationY(&m, a);
    kq_V3_MulM33(&by_matrix, &v, &m);
    by_vector = v;
    kq_V3_RotateY(&by_vector, a);
    EXPECT_V3_NEAR(by_vector, by_matrix.v[0], by_matrix.v[1], by_matrix.v[2], 1e-6);
    kq_M33_RotationZ(&m, a);
    kq_V3_MulM33(&by_matrix, &v, &m);
    by_vector = v;
    kq_V3_RotateZ(&by_vector, a);
    EXPECT_V3_NEAR(by_vector, by_matrix.v[0], by_matrix.v[1], by_matrix.v[2], 1e-6);
  }
  kqV3 z = V3(0, 0, 1);
  // Fixes the direction of turning: +z goes to +x. The loop above would still pass if matrix and
  // vector versions both turned the wrong way.
  kq_V3_RotateY(&z, 90.0f);
  EXPECT_V3_NEAR(z, 1, 0, 0, 1e-7);
}

TEST(Vector, TwoDimensional) {
  kqV2 v = {1, 0};
  kq_V2_Rotate(&v, 90.0f);
  EXPECT_NEAR(v.x, 0, 1e-7);
  EXPECT_NEAR(v.y, 1, 1e-7);
  kqV2 a = {3, 4}, b = {1, 1}, d;
  kq_V2_Sub(&d, &a, &b);
  kq_V2_Scale(&d, 2.0f);
  EXPECT_FLOAT_EQ(d.x, 4);
  EXPECT_FLOAT_EQ(d.y, 6);
  EXPECT_FLOAT_EQ(kq_V2_Length(&a), 5);
}

TEST(Plane, FromPoints) {
  // The normal is the unit vector along (p2 - p1) x (p3 - p1), and d is its dot product with p1.
  // In the third row (0, 0, 5) x (3, 0, 0) = (0, 15, 0), so the normal is +y and d is 2. Without a
  // usable cross product the normal falls back to +x and d to the x of p1.
  struct Case {
    kqV3 p1, p2, p3;
    kqPlane expect;
  } cases[] = {
      {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), {0, 0, 1, 0}},
      {V3(0, 0, 0), V3(0, 1, 0), V3(1, 0, 0), {0, 0, -1, 0}},  // right-hand rule over the order
      {V3(0, 2, 0), V3(0, 2, 5), V3(3, 2, 0), {0, 1, 0, 2}},
      {V3(5, 5, 5), V3(5, 5, 5), V3(5, 5, 5), {1, 0, 0, 5}},  // degenerate: fallback normal
      {V3(1, 1, 1), V3(2, 2, 2), V3(4, 4, 4), {1, 0, 0, 1}},  // collinear: fallback normal
  };
  for (const Case& c : cases) {
    kqPlane p;
    kq_Plane_FromPoints(&p, &c.p1, &c.p2, &c.p3);
    EXPECT_NEAR(p.nx, c.expect.nx, 1e-7);
    EXPECT_NEAR(p.ny, c.expect.ny, 1e-7);
    EXPECT_NEAR(p.nz, c.expect.nz, 1e-7);
    EXPECT_NEAR(p.d, c.expect.d, 1e-6);
  }
}

TEST(Solvers, Solve2x2) {
  float x = -7, y = -7;
  // The arguments are two rows of coefficients with their right-hand sides: x + y = 3 and x - y =
  // 1.
  EXPECT_EQ(kq_Solve2x2(1, 1, 3, 1, -1, 1, &x, &y), 1);
  EXPECT_FLOAT_EQ(x, 2);
  EXPECT_FLOAT_EQ(y, 1);
  // A null output is accepted for an unknown the caller doesn't need.
  EXPECT_EQ(kq_Solve2x2(2, 0, 1, 0, 4, 2, NULL, &y), 1);
  EXPECT_FLOAT_EQ(y, 0.5f);
  // Singular, nearly singular and not-a-number systems write nothing.
  x = y = -7;
  EXPECT_EQ(kq_Solve2x2(1, 2, 3, 2, 4, 6, &x, &y), 0);
  // The determinant is 1e-8: not zero, but small enough to be refused as singular.
  EXPECT_EQ(kq_Solve2x2(1e-4f, 0, 1, 0, 1e-4f, 1, &x, &y), 0);
  EXPECT_EQ(kq_Solve2x2(NAN, 0, 1, 0, 1, 1, &x, &y), 0);
  EXPECT_EQ(x, -7);
  EXPECT_EQ(y, -7);
}

TEST(Solvers, SolveQuadratic) {
  // With a = 0 the equation is linear and its one root goes to both outputs: 2x - 4 = 0 gives 2
  // and 2. The roots follow the sign of a, not their size: -x^2 + 9 gives 3 first, then -3.
  struct Case {
    float a, b, c;
    int result;
    float r1, r2;
  } cases[] = {
      {1, 0, -4, 1, -2, 2}, {0, 2, -4, 1, 2, 2}, {2, -6, 4, 1, 1, 2},
      {-1, 0, 9, 1, 3, -3}, {1, -2, 1, 1, 1, 1},  // double root
      {0, 0, 1, 0, 0, 0},   {1, 0, 1, 0, 0, 0},  {NAN, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    float r1 = -99, r2 = -99;
    EXPECT_EQ(kq_SolveQuadratic(c.a, c.b, c.c, &r1, &r2), c.result)
        << c.a << " " << c.b << " " << c.c;
    if (c.result) {
      EXPECT_FLOAT_EQ(r1, c.r1);
      EXPECT_FLOAT_EQ(r2, c.r2);
    } else {
      EXPECT_EQ(r1, -99);
      EXPECT_EQ(r2, -99);
    }
  }
}

TEST(ArcFunctions, KnownValues) {
  // kq_ArcTan2 takes y first and differs from the library at special points: (0, 0) gives pi/2
  // instead of 0, and (-0.0, -1) gives +pi instead of -pi.
  struct Case {
    float value, expect;
  } cases[] = {
      {kq_ArcTan(0), 0},
      {kq_ArcTan(1), 0.78539819f},
      {kq_ArcTan(-1), -0.78539819f},
      {kq_ArcSin(1), 1.5707964f},
      {kq_ArcSin(-1), -1.5707964f},
      {kq_ArcCos(1), 0},
      {kq_ArcCos(-1), 3.141592f},
      {kq_ArcCos(0), 1.570796f},
      {kq_ArcTan2(0, 0), 1.5707964f},
      {kq_ArcTan2(0, -1), 3.1415927f},
      {kq_ArcTan2(-1, -1), -2.3561945f},
      {kq_ArcTan2(1, -1e-20f), 1.5707964f},
      {kq_ArcTan2(-1, 1e-20f), -1.5707964f},
      {kq_ArcTan2(-0.0f, -1), 3.1415927f},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_NEAR(cases[i].value, cases[i].expect, 2e-7) << "case " << i;
}

// Every branch of the range reduction stays close to the library functions;
// the series are weakest at the ends of their ranges (about 2e-6 near 1.74).
TEST(ArcFunctions, MatchLibraryAcrossTheirRange) {
  for (float x = -6.0f; x <= 6.0f; x += 0.0137f) EXPECT_NEAR(kq_ArcTan(x), atan(x), 3e-6) << x;
  // Hand-picked values that the sweep's step of 0.0137 could jump over, some in close pairs such
  // as 1.74 and 1.7401, plus one far outside the sweep.
  const float branches[] = {0.4142134f, 0.4142136f, 0.9999f, 1.74f, 1.7401f, 2.414f, 2.4141f, 1e6f};
  for (float x : branches) {
    EXPECT_NEAR(kq_ArcTan(x), atan(x), 3e-6) << x;
    EXPECT_NEAR(kq_ArcTan(-x), atan(-x), 3e-6) << x;
  }
  // The step ends the loop near 0.998, so the input 1 itself is covered by KnownValues.
  for (float x = -1.0f; x <= 1.0f; x += 0.003f) {
    EXPECT_NEAR(kq_ArcSin(x), asin(x), 2e-6) << x;
    EXPECT_NEAR(kq_ArcCos(x), acos(x), 3e-6) << x;
  }
  // Runs from -179 to 178 and so misses the half turn, where the sign of the result is ambiguous.
  // The factor 3 shows that just the ratio and the signs matter.
  for (float a = -179.0f; a <= 180.0f; a += 7.0f) {
    const double r = a * 3.14159265358979323846 / 180.0;
    EXPECT_NEAR(kq_ArcTan2((float)(3 * sin(r)), (float)(3 * cos(r))), r, 2e-6) << a;
  }
}

TEST(Numeric, FloatToIntTruncTowardZero) {
  // 2147483520 is the largest float below 2^31. Input out of range or not a number gives
  // INT32_MIN, which is also the correct result for -2^31, so it isn't a clear error mark.
  struct Case {
    float in;
    int32_t out;
  } cases[] = {
      {1.9f, 1},
      {-1.9f, -1},
      {0.5f, 0},
      {-0.5f, 0},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, INT32_MIN},
      {3e9f, INT32_MIN},
      {-3e9f, INT32_MIN},
      {NAN, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(kq_FloatToIntTrunc(c.in), c.out) << c.in;
}

#if defined(__i386__) || defined(__x86_64__)
static uint16_t ReadControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

static void WriteControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

TEST(Numeric, SetFPUSinglePrecisionClearsPrecisionAndRounding) {
  const uint16_t saved = ReadControlWord();
  // Double precision, round toward zero, one exception unmasked.
  const uint16_t start = (uint16_t)((saved & ~0x0F3Fu) | 0x0E00u | 0x003Bu);
  // The mask clears the exception, precision and rounding bits. 0x0E00 then sets precision to
  // binary 10 and rounding to 11, and 0x003B leaves bit 2 clear, which unmasks division by zero.
  WriteControlWord(start);
  kq_SetFPUSinglePrecision();
  const uint16_t cw = ReadControlWord();
  // Restored before the checks, so that neither they nor later tests run with the altered
  // precision and exception settings.
  WriteControlWord(saved);
  // Zero in bits 8 to 11 means single precision and rounding to nearest.
  EXPECT_EQ(cw & 0x0F00u, 0u);
  EXPECT_EQ(cw & 0x003Fu, 0x003Bu);  // exception masks kept
}
#endif

#include "kq_Matrix.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_MathsTestUtil.h"
#include "kq_Quat.h"
#include "kq_TestSupport.h"

namespace {

// Report i of the recorded failed checks as "caption|text".
std::string Report(size_t i) { return g_fatal.reports[i].caption + "|" + g_fatal.reports[i].text; }

class MatrixReports : public ::testing::Test {
protected:
  void SetUp() override {
    g_fatal = FatalRecord();
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
  }
  void TearDown() override { kqgFatal_error_handler = saved_; }
  kqFatalErrorHandler saved_;
};

kqM34 Rotation(float ax, float ay, float az, float degrees, kqV3 translation) {
  kqM34 m;
  kqV3 axis = V3(ax, ay, az);
  kq_M34_RotationAxis(&m, &axis, degrees);
  m.row[3] = translation;
  return m;
}

// A general (non-rigid) transform: rotation, shear and scale.
kqM34 General() {
  return M34(V3(2, 0.5f, -1), V3(0.25f, 3, 0.5f), V3(-1, 0.75f, 1.5f), V3(4, -2, 7));
}

kqV3 Apply(const kqM34& m, kqV3 p) {
  kqV3 out;
  kq_M34_TransformPoint(&out, &p, &m);
  return out;
}

}  // namespace

TEST(Matrix, IdentitiesAreShared) {
  kqM34* i = kq_M34_Identity();
  EXPECT_EQ(i, kq_M34_Identity());
  EXPECT_EQ(MaxDiff(*i, M34(V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1), V3(0, 0, 0))), 0.0f);
  kqM23* t = kq_M23_Identity();
  t->row[2].x = 9;  // written again on every call
  t = kq_M23_Identity();
  const float expect[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_EQ(memcmp(t, expect, sizeof expect), 0);
}

TEST(Matrix, RotationBuildersTurnCounterClockwise) {
  struct Case {
    void (*build)(kqM34*, float);
    kqV3 in, out;
  } cases[] = {
      {kq_M33_RotationZ, V3(1, 0, 0), V3(0, 1, 0)},
      {kq_M33_RotationX, V3(0, 1, 0), V3(0, 0, 1)},
      {kq_M33_RotationY, V3(0, 0, 1), V3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    kqM34 m;
    kq_V3_Set(&m.row[3], 5, 6, 7);
    c.build(&m, 90.0f);
    EXPECT_V3_NEAR(m.row[3], 5, 6, 7, 0);  // translation left alone
    kq_V3_Set(&m.row[3], 0, 0, 0);
    const kqV3 p = Apply(m, c.in);
    EXPECT_V3_NEAR(p, c.out.v[0], c.out.v[1], c.out.v[2], 1e-7);
  }
}

TEST(Matrix, RotationAxis) {
  kqM34 by_axis, by_x;
  kqV3 axis = V3(2, 0, 0);
  kq_V3_Set(&by_axis.row[3], 9, 9, 9);
  kq_M34_RotationAxis(&by_axis, &axis, 37.0f);
  EXPECT_V3_NEAR(axis, 2, 0, 0, 0);  // the caller's axis is not normalised
  kq_M33_RotationX(&by_x, 37.0f);
  kq_V3_Set(&by_x.row[3], 0, 0, 0);
  EXPECT_LT(MaxDiff(by_axis, by_x), 1e-7f);
  // A general axis is left fixed, and the matrix is the quaternion's.
  const kqM34 m = Rotation(1, 2, -2, 70.0f, V3(0, 0, 0));
  EXPECT_V3_NEAR(Apply(m, V3(1, 2, -2)), 1, 2, -2, 1e-5);
  const float h = 35.0f * 3.14159265f / 180.0f;
  kqQuat q = {sinf(h) / 3, 2 * sinf(h) / 3, -2 * sinf(h) / 3, cosf(h)};
  kqM34 from_q = m;
  kq_Quat_ToM33(&from_q, &q);
  EXPECT_LT(MaxDiff(from_q, m), 1e-6f);
}

TEST(Matrix, ProductsApplyTheLeftMatrixFirst) {
  const kqM34 a = Rotation(0, 0, 1, 90.0f, V3(1, 0, 0));  // turn about Z, then move +x
  const kqM34 b = M34(V3(2, 0, 0), V3(0, 2, 0), V3(0, 0, 2), V3(0, 0, 5));  // scale 2, move +z
  kqM34 ab;
  kq_M34_MulInto(&ab, &a, &b);
  // (1, 0, 0) -> a -> (1, 1, 0) -> b -> (2, 2, 5)
  EXPECT_V3_NEAR(Apply(ab, V3(1, 0, 0)), 2, 2, 5, 1e-6);
  EXPECT_LT(MaxDiff(ab, M34(V3(0, 2, 0), V3(-2, 0, 0), V3(0, 0, 2), V3(2, 0, 5))), 1e-6f);
  // For any point, p x (a x b) = (p x a) x b.
  const kqM34 g = General();
  kqM34 ag;
  kq_M34_MulInto(&ag, &a, &g);
  const kqV3 p = V3(0.5f, -3, 2);
  const kqV3 two_steps = Apply(g, Apply(a, p));
  EXPECT_V3_NEAR(Apply(ag, p), two_steps.v[0], two_steps.v[1], two_steps.v[2], 1e-5);
  kqV3 in_place = p;  // the point may be transformed over itself
  kq_M34_TransformPoint(&in_place, &in_place, &ag);
  const kqV3 moved = Apply(ag, p);
  EXPECT_V3_NEAR(in_place, moved.v[0], moved.v[1], moved.v[2], 0);
  kqM34 pre = g, post = a;
  kq_M34_PreMul(&pre, &a);    // a x g
  kq_M34_PostMul(&post, &g);  // a x g
  EXPECT_EQ(MaxDiff(pre, ag), 0.0f);
  EXPECT_EQ(MaxDiff(post, ag), 0.0f);
  kqM34 m33;
  kq_M33_Multiply(&m33, &a, &g);
  for (int r = 0; r < 3; r++)
    EXPECT_V3_NEAR(m33.row[r], ag.row[r].v[0], ag.row[r].v[1], ag.row[r].v[2], 0);
}

// The product written term by term in the order the engine adds them.
static kqM34 PlainProduct(const kqM34& a, const kqM34& b) {
  kqM34 out;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) {
      float sum = a.row[i].v[0] * b.row[0].v[j];
      sum = sum + a.row[i].v[1] * b.row[1].v[j];
      sum = sum + a.row[i].v[2] * b.row[2].v[j];
      out.row[i].v[j] = i == 3 ? sum + b.row[3].v[j] : sum;
    }
  return out;
}

// Finite floats of any exponent and sign, zeros and subnormals among them.
static float RandomFloat(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  uint32_t bits = *seed;
  if ((bits & 0xFF) == 0) return (bits & 0x100) ? -0.0f : 0.0f;
  // Exponents 1..253 (or 0 now and then: subnormal), never inf or NaN.
  const uint32_t exponent = (bits >> 8 & 0x3F) == 0 ? 0 : 97 + (bits >> 16) % 60;
  bits = (bits & 0x807FFFFFu) | exponent << 23;
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(Matrix, ProductMatchesThePlainFormBitForBit) {
  uint32_t seed = 20261219;
  for (int trial = 0; trial < 20000; trial++) {
    kqM34 a, b;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) {
        a.row[r].v[c] = RandomFloat(&seed);
        b.row[r].v[c] = RandomFloat(&seed);
      }
    kqM34 out;
    kq_M34_MulInto(&out, &a, &b);
    const kqM34 plain = PlainProduct(a, b);
    ASSERT_EQ(0, memcmp(&out, &plain, sizeof out)) << "trial " << trial;
  }
}

TEST(Matrix, PreTranslateAndPivot) {
  kqM34 m = Rotation(0, 0, 1, 90.0f, V3(10, 0, 0));
  kq_M34_PreTranslate(&m, 1, 2, 3);  // along the frame's own axes: x -> +y, y -> -x
  EXPECT_V3_NEAR(m.row[3], 10 - 2, 1, 3, 1e-6);
  kqM34 r = Rotation(1, 1, 0, 50.0f, V3(0, 0, 0));
  const kqV3 pivot = V3(3, -1, 2);
  kq_M34_PivotAbout(&r, &pivot);
  EXPECT_V3_NEAR(Apply(r, pivot), 3, -1, 2, 1e-5);  // the pivot stays put
  const kqM34 plain = Rotation(1, 1, 0, 50.0f, V3(0, 0, 0));
  const kqV3 turned = Apply(plain, V3(1, 0, 0));  // offset from the pivot turns as before
  EXPECT_V3_NEAR(Apply(r, V3(4, -1, 2)), 3 + turned.v[0], -1 + turned.v[1], 2 + turned.v[2], 1e-5);
}

TEST(Matrix, OrthonormaliseGivesRightHandedRows) {
  // Row 2 pointing the wrong way is flipped to row0 x row1.
  kqM34 flipped = M34(V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, -1), V3(1, 2, 3));
  kq_M34_Orthonormalise(&flipped, &flipped);
  EXPECT_V3_NEAR(flipped.row[2], 0, 0, 1, 0);
  EXPECT_V3_NEAR(flipped.row[3], 1, 2, 3, 0);
  // An orthonormal right-handed matrix comes back unchanged.
  const kqM34 r = Rotation(3, -1, 2, 123.0f, V3(0, 0, 0));
  kqM34 same;
  kq_M34_Orthonormalise(&same, &r);
  EXPECT_LT(MaxDiff(same, r), 1e-6f);
  // A skewed, scaled matrix: row 0 keeps its direction, row 1 stays on its side.
  const kqM34 g = General();
  kqM34 o = g;
  kq_M33_OrthonormaliseInPlace(&o);
  kqM34 out_of_place;
  kq_M33_Orthonormalise(&out_of_place, &g);
  for (int i = 0; i < 3; i++)
    EXPECT_V3_NEAR(o.row[i], out_of_place.row[i].v[0], out_of_place.row[i].v[1],
                   out_of_place.row[i].v[2], 0);
  const float len0 = sqrtf(2 * 2 + 0.5f * 0.5f + 1);
  EXPECT_V3_NEAR(o.row[0], 2 / len0, 0.5f / len0, -1 / len0, 1e-6);
  kqM34 ot, product;
  kq_V3_Set(&o.row[3], 0, 0, 0);
  kq_M34_InvertRigid(&ot, &o);
  kq_M34_MulInto(&product, &o, &ot);
  EXPECT_LT(MaxDiff(product, *kq_M34_Identity()), 1e-6f);
  EXPECT_NEAR(kq_M33_Determinant(&o, NULL), 1.0f, 1e-6);
  const float side =
      o.row[1].v[0] * g.row[1].v[0] + o.row[1].v[1] * g.row[1].v[1] + o.row[1].v[2] * g.row[1].v[2];
  EXPECT_GT(side, 0.0f);
}

// The determinant's sums by sign written with a branch per term, as the
// engine's first form added them.
static float PlainDeterminant(const kqM33& m, float* positive, float* negative) {
  const kqV3* r = m.row;
  const float p[6] = {
      r[1].v[1] * r[0].v[0] * r[2].v[2],    r[1].v[2] * r[2].v[0] * r[0].v[1],
      r[0].v[2] * r[1].v[0] * r[2].v[1],    -(r[0].v[2] * r[2].v[0] * r[1].v[1]),
      -(r[1].v[0] * r[2].v[2] * r[0].v[1]), -(r[1].v[2] * r[0].v[0] * r[2].v[1]),
  };
  *positive = *negative = 0.0f;
  for (int i = 0; i < 6; i++) {
    if (p[i] >= 0.0f) {
      *positive += p[i];
    } else {
      *negative += p[i];
    }
  }
  return *negative + *positive;
}

// The threshold test of the singular flag on the plain sums (size is the
// sum of the terms' magnitudes).
static uint32_t PlainSingular(float det, float size) {
  return fabsf(det) <= 1e-14f || !(fabsf(det) / size >= 1e-14f);
}

// The general inverse by the plain formulas: the row-major 3x3 adjugate
// times 1 / det, then the moved origin.
static kqM34 PlainInverse(const kqM34& m, float det) {
  const float inv = 1.0f / det;
  const float* a = &m.row[0].v[0];
  const float c[9] = {(a[4] * a[8] - a[7] * a[5]) * inv, -(a[1] * a[8] - a[7] * a[2]) * inv,
                      (a[1] * a[5] - a[2] * a[4]) * inv, -(a[3] * a[8] - a[6] * a[5]) * inv,
                      (a[0] * a[8] - a[2] * a[6]) * inv, -(a[0] * a[5] - a[2] * a[3]) * inv,
                      (a[7] * a[3] - a[6] * a[4]) * inv, -(a[7] * a[0] - a[1] * a[6]) * inv,
                      (a[4] * a[0] - a[1] * a[3]) * inv};
  kqM34 out;
  for (int i = 0; i < 9; i++) out.row[i / 3].v[i % 3] = c[i];
  for (int j = 0; j < 3; j++)
    out.row[3].v[j] = -(m.row[3].v[0] * out.row[0].v[j] + m.row[3].v[1] * out.row[1].v[j] +
                        m.row[3].v[2] * out.row[2].v[j]);
  return out;
}

// The determinant, the singular flag and the general inverse match the
// branch-per-term sums bit for bit: random floats of every size with zeros
// of both signs, and now and then a value not finite or a row of zeros.
TEST(Matrix, DeterminantMatchesThePlainSumsBitForBit) {
  uint32_t seed = 1219;
  const float odd[] = {INFINITY, -INFINITY, NAN, 0.0f, -0.0f};
  for (int trial = 0; trial < 40000; trial++) {
    kqM34 m;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) m.row[r].v[c] = RandomFloat(&seed);
    if (trial % 5 == 0) m.row[seed % 3].v[(seed >> 8) % 3] = odd[(seed >> 12) % 5];
    if (trial % 50 == 1) m.row[seed % 3] = V3(0, 0, 0);
    kqM33 m33 = {{m.row[0], m.row[1], m.row[2]}};
    float positive, negative;
    const float plain = PlainDeterminant(m33, &positive, &negative);
    uint32_t flag = 7;
    const float det = kq_M33_Determinant(&m33, &flag);
    // Which of two operands that are not numbers an addition keeps is the
    // compiler's choice, so those compare as not numbers only.
    if (isnan(plain)) {
      ASSERT_TRUE(isnan(det)) << "trial " << trial;
    } else {
      ASSERT_EQ(0, memcmp(&det, &plain, sizeof det)) << "trial " << trial;
    }
    const uint32_t singular = PlainSingular(plain, positive - negative);
    ASSERT_EQ(singular, flag) << "trial " << trial;
    if (singular) continue;
    kqM34 inverse;
    kq_M34_Invert(&inverse, &m);
    const kqM34 expect = PlainInverse(m, plain);
    ASSERT_EQ(0, memcmp(&inverse, &expect, sizeof inverse)) << "trial " << trial;
  }
}

// The general inverse gives the bits of the term-by-term formulas on every
// input, singular ones included (computed all the same, after the failed
// check): random floats of every size with zeros of both signs, values not
// finite, rows of zeros and equal rows, and turned, scaled frames. A lane
// that is not a number compares as not a number only.
TEST_F(MatrixReports, InverseMatchesThePlainFormOnEveryInput) {
  uint32_t seed = 4242;
  const float odd[] = {INFINITY, -INFINITY, NAN, 0.0f, -0.0f, 1e-40f, 3e38f};
  for (int trial = 0; trial < 40000; trial++) {
    kqM34 m;
    if (trial % 4 == 3) {
      m = Rotation(RandomFloat(&seed), 1.0f, 0.5f, (float)(trial % 360), V3(3, -2, 7));
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m.row[r].v[c] *= (float)(1 + trial % 7) * 0.37f;
    } else {
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) m.row[r].v[c] = RandomFloat(&seed);
    }
    if (trial % 5 == 0) m.row[seed % 4].v[(seed >> 8) % 3] = odd[(seed >> 12) % 7];
    if (trial % 50 == 1) m.row[seed % 3] = V3(0, 0, 0);
    if (trial % 50 == 2) m.row[seed % 3] = m.row[(seed + 1) % 3];
    const kqM33 m33 = {{m.row[0], m.row[1], m.row[2]}};
    float positive, negative;
    const float det = PlainDeterminant(m33, &positive, &negative);
    const size_t singular = PlainSingular(det, positive - negative);
    const kqM34 expect = PlainInverse(m, det);
    g_fatal = FatalRecord();
    kqM34 inverse;
    ASSERT_EQ(&inverse, kq_M34_Invert(&inverse, &m));
    ASSERT_EQ(singular, g_fatal.reports.size()) << "trial " << trial;
    for (int i = 0; i < 12; i++) {
      const float got = inverse.row[i / 3].v[i % 3], want = expect.row[i / 3].v[i % 3];
      if (isnan(want)) {
        ASSERT_TRUE(isnan(got)) << "trial " << trial << ", element " << i;
      } else {
        ASSERT_EQ(0, memcmp(&got, &want, sizeof got)) << "trial " << trial << ", element " << i;
      }
    }
  }
}

TEST(Matrix, DeterminantAndSingularFlag) {
  struct Case {
    kqM33 m;
    float det;
    uint32_t flag;
  } cases[] = {
      {{{V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)}}, 1.0f, 0},
      {{{V3(1, 2, 3), V3(0, 0, 0), V3(4, 5, 6)}}, 0.0f, 1},                // zero row
      {{{V3(1e-5f, 0, 0), V3(0, 1e-5f, 0), V3(0, 0, 1e-5f)}}, 1e-15f, 1},  // absolute test
      {{{V3(1e-3f, 0, 0), V3(0, 1e-3f, 0), V3(0, 0, 1e-3f)}}, 1e-9f, 0},
      {{{V3(2, 0, 0), V3(0, 4, 0), V3(0, 0, 0.5f)}}, 4.0f, 0},
      {{{V3(1, 2, 3), V3(2, 4, 6), V3(0, 1, 1)}}, 0.0f, 1},   // dependent rows
      {{{V3(0, 1, 0), V3(1, 0, 0), V3(0, 0, 1)}}, -1.0f, 0},  // reflection
      {{{V3(NAN, 0, 0), V3(0, 1, 0), V3(0, 0, 1)}}, NAN, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    uint32_t flag = 7;
    const float det = kq_M33_Determinant(&cases[i].m, &flag);
    if (isnan(cases[i].det)) {
      EXPECT_TRUE(isnan(det)) << i;
    } else {
      EXPECT_NEAR(det, cases[i].det, fabsf(cases[i].det) * 1e-6f) << i;
    }
    EXPECT_EQ(flag, cases[i].flag) << i;
  }
}

TEST(Matrix, GeneralInverse) {
  const kqM34 m = M34(V3(2, 0, 0), V3(0, 4, 0), V3(0, 0, 0.5f), V3(1, 2, 3));
  kqM34 inv;
  EXPECT_EQ(kq_M34_Invert(&inv, &m), &inv);
  EXPECT_LT(MaxDiff(inv, M34(V3(0.5f, 0, 0), V3(0, 0.25f, 0), V3(0, 0, 2), V3(-0.5f, -0.5f, -6))),
            1e-7f);
  // Both inverses undo a general transform, from either side.
  const kqM34 g = General();
  kqM34 gi, in_place = g, product;
  kq_M34_Invert(&gi, &g);
  kq_InverseM34Into(&in_place);
  EXPECT_LT(MaxDiff(in_place, gi), 1e-6f);
  kq_M34_MulInto(&product, &g, &gi);
  EXPECT_LT(MaxDiff(product, *kq_M34_Identity()), 1e-5f);
  kq_M34_MulInto(&product, &gi, &g);
  EXPECT_LT(MaxDiff(product, *kq_M34_Identity()), 1e-5f);
  kqM34 m33 = g;
  kq_M33_Invert(&m33, &g);
  for (int r = 0; r < 3; r++)
    EXPECT_V3_NEAR(m33.row[r], gi.row[r].v[0], gi.row[r].v[1], gi.row[r].v[2], 1e-7);
  EXPECT_V3_NEAR(m33.row[3], 4, -2, 7, 0);
  // A small uniform scale is invertible for kq_M34_Invert.
  const kqM34 small = M34(V3(1e-3f, 0, 0), V3(0, 1e-3f, 0), V3(0, 0, 1e-3f), V3(1, 1, 1));
  kq_M34_Invert(&inv, &small);
  EXPECT_V3_NEAR(inv.row[0], 1000, 0, 0, 1e-2);
  EXPECT_V3_NEAR(inv.row[3], -1000, -1000, -1000, 1e-1);
}

TEST(Matrix, RigidInverses) {
  const kqM34 r = Rotation(1, -2, 0.5f, 65.0f, V3(3, -4, 5));
  const kqM34 a = Rotation(0, 1, 1, -20.0f, V3(-1, 2, 8));
  kqM34 ri, product, expect, relative;
  kq_M34_InvertRigid(&ri, &r);
  kq_M34_MulInto(&product, &r, &ri);
  EXPECT_LT(MaxDiff(product, *kq_M34_Identity()), 1e-6f);
  kq_M34_MulInto(&expect, &a, &ri);
  kq_M34_MulInverseRigid(&relative, &a, &r);
  EXPECT_LT(MaxDiff(relative, expect), 1e-5f);
}

TEST(Matrix, MakeRelative) {
  kqM34 ainb, bina;
  kq_M34_MakeRelative(NULL, NULL, &ainb, &bina);
  EXPECT_EQ(MaxDiff(ainb, *kq_M34_Identity()), 0.0f);
  EXPECT_EQ(MaxDiff(bina, *kq_M34_Identity()), 0.0f);
  const kqM34 a = Rotation(1, 0, 1, 40.0f, V3(1, 2, 3));
  const kqM34 b = General();
  kq_M34_MakeRelative(&a, &a, &ainb, &bina);
  EXPECT_LT(MaxDiff(ainb, *kq_M34_Identity()), 1e-6f);
  EXPECT_LT(MaxDiff(bina, *kq_M34_Identity()), 1e-6f);
  // A in B, carried by B, is A again; B in A is its inverse.
  kqM34 back, product;
  kq_M34_MakeRelative(&a, &b, &ainb, &bina);
  kq_M34_MulInto(&back, &ainb, &b);
  EXPECT_LT(MaxDiff(back, a), 1e-5f);
  kq_M34_MulInto(&product, &ainb, &bina);
  EXPECT_LT(MaxDiff(product, *kq_M34_Identity()), 1e-5f);
  // NULL stands for the identity.
  kqM34 b_inverse;
  kq_M34_Invert(&b_inverse, &b);
  kq_M34_MakeRelative(NULL, &b, &ainb, &bina);
  EXPECT_EQ(MaxDiff(ainb, b_inverse), 0.0f);
  EXPECT_EQ(MaxDiff(bina, b), 0.0f);
  kq_M34_MakeRelative(&b, NULL, &ainb, &bina);
  EXPECT_EQ(MaxDiff(ainb, b), 0.0f);
  EXPECT_EQ(MaxDiff(bina, b_inverse), 0.0f);
}

TEST(Matrix, TextureRotations) {
  kqM23 m = *kq_M23_Identity();
  m.row[2].x = 0.25f;
  m.row[2].y = -0.5f;
  kq_M23_SetRotation(&m, 90.0f);
  EXPECT_NEAR(m.row[0].x, 0, 1e-7);
  EXPECT_NEAR(m.row[0].y, 1, 1e-7);
  EXPECT_NEAR(m.row[1].x, -1, 1e-7);
  EXPECT_NEAR(m.row[1].y, 0, 1e-7);
  EXPECT_EQ(m.row[2].x, 0.25f);
  EXPECT_EQ(m.row[2].y, -0.5f);
  const kqV2 pivot = {0.5f, 0.5f};
  kq_M23_RotationAbout(&m, 90.0f, &pivot);
  struct {
    float u, v, eu, ev;
  } points[] = {{0.5f, 0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f, 1.5f}, {0.5f, 0, 1.0f, 0.5f}};
  for (const auto& p : points) {
    const float u = p.u * m.row[0].x + p.v * m.row[1].x + m.row[2].x;
    const float v = p.u * m.row[0].y + p.v * m.row[1].y + m.row[2].y;
    EXPECT_NEAR(u, p.eu, 1e-6);
    EXPECT_NEAR(v, p.ev, 1e-6);
  }
}

// The in-place inverse judges singularity against FLT_EPSILON, the general
// inverse against 1e-14: a uniform scale of 1e-3 (det 1e-9) passes only the
// second.
TEST_F(MatrixReports, SingularMatricesAreFailedChecks) {
  const kqM34 small = M34(V3(1e-3f, 0, 0), V3(0, 1e-3f, 0), V3(0, 0, 1e-3f), V3(0, 0, 0));
  kqM34 inv, m = small;
  kq_M34_Invert(&inv, &small);
  EXPECT_TRUE(g_fatal.reports.empty());
  kq_InverseM34Into(&m);
  ASSERT_EQ(g_fatal.reports.size(), 1u);
  EXPECT_EQ(Report(0).find(
                "kq_InverseM34Into|matrix has no inverse(1)\n.\\Source\\Common\\Maths\\kq_Matrix "),
            0u)
      << Report(0);
  g_fatal = FatalRecord();
  // Terms that cancel: |det| is large but tiny against them.
  m = M34(V3(1e4f, 1e4f, 0), V3(1e4f, 10000.001f, 0), V3(0, 0, 1), V3(0, 0, 0));
  kq_InverseM34Into(&m);
  ASSERT_EQ(g_fatal.reports.size(), 1u);
  EXPECT_EQ(Report(0).find("kq_InverseM34Into|matrix has no inverse(2)"), 0u) << Report(0);
  g_fatal = FatalRecord();
  const kqM34 flat = M34(V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 0), V3(1, 2, 3));
  kq_M34_Invert(&inv, &flat);
  ASSERT_EQ(g_fatal.reports.size(), 1u);
  EXPECT_EQ(Report(0).find("kq_M34_Invert|matrix has no inverse(1)"), 0u) << Report(0);
}

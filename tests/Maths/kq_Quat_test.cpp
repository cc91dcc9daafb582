/*
 * Checks conversion between quaternions and rotation matrices, and normalisation, against known
 * values. Test quaternions come from an axis and an angle in degrees, and an absolute tolerance is
 * applied to each component. The round trip compares up to sign, because q and -q give the same
 * matrix.
 */
#include "kq_Quat.h"

#include "kq_MathsTestUtil.h"
#include "kq_Matrix.h"

namespace {

// The axis may have any length but zero, since it is divided by len. Half the angle goes in: 30
// degrees about X gives x = sin 15 = 0.259 and w = cos 15 = 0.966.
kqQuat AxisAngle(float x, float y, float z, float degrees) {
  const float len = sqrtf(x * x + y * y + z * z);
  const float h = degrees * 0.5f * 3.14159265f / 180.0f;
  kqQuat q = {x / len * sinf(h), y / len * sinf(h), z / len * sinf(h), cosf(h)};
  return q;
}

void ExpectQuatNear(const kqQuat& q, float x, float y, float z, float w, float tol) {
  EXPECT_NEAR(q.x, x, tol);
  EXPECT_NEAR(q.y, y, tol);
  EXPECT_NEAR(q.z, z, tol);
  EXPECT_NEAR(q.w, w, tol);
}

}  // namespace

TEST(Quat, FromMatrixKnownResults) {
  kqQuat q;
  kq_Quat_FromM34(&q, kq_M34_Identity());
  ExpectQuatNear(q, 0, 0, 0, 1, 0);
  // Half turns have trace -1 and take the branch of the largest diagonal
  // element: about X it is element 0, about Y 1, about Z 2.
  struct Case {
    void (*build)(kqM33*, float);
    float x, y, z;
  } half_turns[] = {
      {kq_M33_RotationX, 1, 0, 0}, {kq_M33_RotationY, 0, 1, 0}, {kq_M33_RotationZ, 0, 0, 1}};
  for (const Case& c : half_turns) {
    kqM33 m;
    c.build(&m, 180.0f);
    kq_Quat_FromM33(&q, &m);
    ExpectQuatNear(q, c.x, c.y, c.z, 0, 1e-6);
  }
}

// Matrix to quaternion and back, over both branches and all three choices
// of the largest diagonal element.
TEST(Quat, RoundTripsThroughTheMatrix) {
  const kqQuat cases[] = {
      AxisAngle(1, 0, 0, 30),     AxisAngle(0, 1, 1, 100),       AxisAngle(1, -2, 0.5f, 170),
      AxisAngle(3, 1, 0.2f, 179), AxisAngle(0.1f, 4, 0.3f, 200), AxisAngle(0.2f, 0.1f, -5, 250),
      AxisAngle(1, 1, 1, 359),
  };
  for (const kqQuat& q : cases) {
    kqM34 m;
    // Row 3 is filled first to prove that the conversion writes the three rotation rows and leaves
    // this one alone.
    kq_V3_Set(&m.row[3], 1, 2, 3);
    EXPECT_EQ(kq_Quat_ToM33(&m, &q), &m);
    EXPECT_V3_NEAR(m.row[3], 1, 2, 3, 0);
    kqQuat back;
    kq_Quat_FromM34(&back, &m);
    // A turn of 359 degrees has w near -1 but comes back with w near +1, so the dot product picks
    // the sign to compare with.
    const float sign = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0 ? -1.0f : 1.0f;
    ExpectQuatNear(back, sign * q.x, sign * q.y, sign * q.z, sign * q.w, 2e-6f);
    const float trace = m.row[0].v[0] + m.row[1].v[1] + m.row[2].v[2];
    if (trace >= 0) {
      EXPECT_GE(back.w, 0.0f);
    }
  }
}

TEST(Quat, MatrixRotatesLikeTheBuilders) {
  kqM34 from_q, built;
  const kqQuat q = AxisAngle(0, 0, 1, 90);
  kq_Quat_ToM33(&from_q, &q);
  kq_M33_RotationZ(&built, 90.0f);
  for (int r = 0; r < 3; r++)
    EXPECT_V3_NEAR(from_q.row[r], built.row[r].v[0], built.row[r].v[1], built.row[r].v[2], 1e-6);
}

TEST(Quat, Normalise) {
  // The length is sqrt(1 + 4 + 4 + 16) = 5.
  kqQuat q = {1, -2, 2, 4};
  kq_Quat_Normalise(&q);
  ExpectQuatNear(q, 0.2f, -0.4f, 0.4f, 0.8f, 1e-7f);
}

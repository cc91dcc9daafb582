// Target speeds of angular rows.
#include "kq_PhysRows.h"

#include <gtest/gtest.h>

namespace {

TEST(PhysRows, AngularRowSpeed) {
  struct Case {
    float fraction, value;
    float spin_a, spin_b;  // each body's spin along the row's direction
    bool has_b;
    float speed;
  };
  const Case cases[] = {
      {0.0f, -0.004f, 0.0f, 0.0f, false, 0.051f},  // at rest beyond a limit: halfway to the floor
      {0.0f, 0.0f, 1.0f, 0.0f, false, 0.24975f},   // turning apart: a quarter, above the floor
      {0.0f, -0.04f, 1.0f, 0.0f, false, 1.001f},   // turning apart, the floor is larger
      {0.0f, 0.0f, -1.0f, 0.0f, false, 1.001f},    // closing faster than the floor
      {1.0f, 0.0f, -1.0f, 0.0f, false, 0.101f},    // late in the step: damped to a tenth
      {0.0f, 0.0f, 1.0f, 1.0f, true, 0.001f},      // both turning alike: nothing between them
      {0.0f, 0.0f, 0.0f, -2.0f, true, 0.49975f},   // B turning away
      {0.5f, 0.0f, 0.0f, 0.0f, false, 0.001f},
  };
  for (const Case& c : cases) {
    kqPhysBody a = {}, b = {};
    a.omega = kqV3{{0.0f, c.spin_a, 0.0f}};
    b.omega = kqV3{{0.0f, 0.0f, c.spin_b}};
    kqContactRow row = {};
    row.type = KQ_ROW_ANGULAR;
    row.fraction = c.fraction;
    row.value = c.value;
    row.bodyA = &a;
    row.bodyB = c.has_b ? &b : nullptr;
    row.normalA = kqV3{{0.0f, 1.0f, 0.0f}};
    row.normalB = kqV3{{0.0f, 0.0f, 1.0f}};
    float speed = -1.0f;
    EXPECT_EQ(1, AngularRowSpeed(&row, &speed));
    EXPECT_NEAR(c.speed, speed, 1e-6f) << c.fraction << " " << c.value << " " << c.spin_a;
  }
  kqContactRow row = {};
  row.type = KQ_ROW_ANGULAR_WEAK;
  EXPECT_TRUE(kq_Row_IsAngular(&row));
  EXPECT_TRUE(kq_Row_IsConstraint(&row));
  row.type = KQ_ROW_LINEAR_WEAK;  // a weak linear limit is not a contact
  EXPECT_FALSE(kq_Row_IsAngular(&row));
  EXPECT_TRUE(kq_Row_IsConstraint(&row));
  row.type = KQ_ROW_VERTEX_FACE | KQ_ROW_BIT_FINISHED;
  EXPECT_FALSE(kq_Row_IsConstraint(&row));
}

}  // namespace

// Value ramps: one step of the selected ramp, clamped to its maximum, and
// the callback that receives the value.
#include <gtest/gtest.h>

#include <vector>

#include "kq_ValueRamp.h"

namespace {

std::vector<float> g_values;

void Record(float value) { g_values.push_back(value); }

class ValueRampTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (kqValueRamp& ramp : kqgValue_ramps) ramp = kqValueRamp();
    kqgValue_ramp_selected = 0;
    kqgValue_ramp_callback = NULL;
    g_values.clear();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ValueRampTest, StepsTheSelectedRampUpToItsMaximum) {
  kqgValue_ramp_selected = 200;
  kqgValue_ramps[200] = {7u, 1.0f, 0.2f, 0.5f};
  kqgValue_ramp_callback = Record;
  kq_ValueRamp_Step();
  kq_ValueRamp_Step();
  kq_ValueRamp_Step();  // 0.9 + 0.2 is clamped
  ASSERT_EQ(3u, g_values.size());
  EXPECT_FLOAT_EQ(0.7f, g_values[0]);
  EXPECT_FLOAT_EQ(0.9f, g_values[1]);
  EXPECT_EQ(1.0f, g_values[2]);
  EXPECT_EQ(1.0f, kqgValue_ramps[200].value);
  EXPECT_EQ(7u, kqgValue_ramps[200].user);
  EXPECT_EQ(0.0f, kqgValue_ramps[0].value);  // the others are left alone
}

TEST_F(ValueRampTest, WithoutACallbackOnlyTheValueMoves) {
  kqgValue_ramps[0] = {0u, 1.0f, 0.2f, 0.9f};
  kq_ValueRamp_Step();
  EXPECT_EQ(1.0f, kqgValue_ramps[0].value);
  kqgValue_ramps[0].step = -0.5f;  // a falling ramp has no floor
  kq_ValueRamp_Step();
  EXPECT_EQ(0.5f, kqgValue_ramps[0].value);
  EXPECT_TRUE(g_values.empty());
}

}  // namespace

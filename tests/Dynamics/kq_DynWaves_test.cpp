// Waves: the shapes, skew, phase and the guards against a period of 0 and
// missing sources; values stay within their range and are the same bits in
// every build.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_DynWaves.h"
#include "kq_Timer.h"

namespace {

// The frame timer's time is whole milliseconds.
void SetTime(uint32_t ms) { kqgFrame_timer.frame_period = ms; }

// Fills the wave with 0xCD bytes before kq_Wave_Init, so a field that the init leaves unset holds
// junk and not a lucky zero. A wave made without a source gets NULL, which the external case below
// relies on.
kqWave Make(uint32_t type, float period, float phase, float minimum, float maximum,
            float skew = 0.0f, float mix = 0.0f, const float* source = NULL) {
  const kqWaveDesc desc = {type, period, phase, minimum, maximum, skew, mix, source};
  kqWave wave;
  memset(&wave, 0xCD, sizeof wave);
  EXPECT_EQ(0, kq_Wave_Init(NULL, NULL, NULL, &desc, &wave));
  return wave;
}

class DynWaves : public ::testing::Test {
protected:
  // The time is a global, so it goes back to 0 here; otherwise the last SetTime of one test would
  // reach the next.
  void TearDown() override { SetTime(0); }
};

TEST_F(DynWaves, InitCopiesTheDescriptionAndTheRange) {
  const float source = 0.25f;
  // The range is derived: 3 - (-1) = 4. The source is compared by address, because the wave keeps
  // the pointer and not the value behind it.
  const kqWave w = Make(KQ_WAVE_BLEND, 2.0f, 0.1f, -1.0f, 3.0f, 0.2f, 0.4f, &source);
  EXPECT_EQ(KQ_WAVE_BLEND, w.type);
  EXPECT_EQ(2.0f, w.period);
  EXPECT_EQ(0.1f, w.phase);
  EXPECT_EQ(-1.0f, w.minimum);
  EXPECT_EQ(3.0f, w.maximum);
  EXPECT_EQ(4.0f, w.range);
  EXPECT_EQ(0.2f, w.skew);
  EXPECT_EQ(0.4f, w.mix);
  EXPECT_EQ(&source, w.source);

  // With no description the init still succeeds and has to overwrite the 0xCD type with
  // KQ_WAVE_NONE, which evaluates to 0, as does a NULL wave.
  kqWave none;
  memset(&none, 0xCD, sizeof none);
  EXPECT_EQ(0, kq_Wave_Init(NULL, NULL, NULL, NULL, &none));
  EXPECT_EQ(KQ_WAVE_NONE, none.type);
  EXPECT_EQ(0.0f, kq_Wave_Evaluate(&none));
  EXPECT_EQ(0.0f, kq_Wave_Evaluate(NULL));
}

struct WaveCase {
  const char* what;
  uint32_t type;
  float period, phase, minimum, maximum, skew, mix;
  uint32_t ms;
  float expected;
};

TEST_F(DynWaves, ShapesAtChosenTimes) {
  // Positive skew stretches the rising half of the cycle to (1 + skew) / 2 of the period. With
  // skew 0.5 that half lasts 0.75 s, so at 375 ms the wave is at 0.375 / 0.75 * 0.5 = 0.25 of its
  // cycle and the triangle is half way up. The result is then scaled: a ramp from 2 to 4 at a
  // quarter gives 2 + 0.25 * 2 = 2.5.
  const WaveCase cases[] = {
      {"ramp 2..4 at a quarter", KQ_WAVE_RAMP, 1, 0, 2, 4, 0, 0, 250, 2.5f},
      {"square, first half", KQ_WAVE_SQUARE, 1, 0, 0, 1, 0, 0, 100, 0.0f},
      {"square, just before half", KQ_WAVE_SQUARE, 1, 0, 0, 1, 0, 0, 499, 0.0f},
      {"square, second half", KQ_WAVE_SQUARE, 1, 0, 0, 1, 0, 0, 500, 1.0f},
      {"square, next cycle's first half", KQ_WAVE_SQUARE, 1, 0, 0, 1, 0, 0, 1200, 0.0f},
      {"triangle peak at half", KQ_WAVE_TRIANGLE, 1, 0, 0, 1, 0, 0, 500, 1.0f},
      {"skew 0.5: triangle peaks at three quarters", KQ_WAVE_TRIANGLE, 1, 0, 0, 1, 0.5f, 0, 750,
       1.0f},
      {"skew 0.5: half way up at three eighths", KQ_WAVE_TRIANGLE, 1, 0, 0, 1, 0.5f, 0, 375, 0.5f},
      {"skew 1: the whole cycle is the rising half", KQ_WAVE_RAMP, 1, 0, 0, 1, 1.0f, 0, 500, 0.25f},
      {"type 0 ignores the minimum", KQ_WAVE_NONE, 1, 0, 5, 9, 0, 0, 300, 0.0f},
      {"a type above 6 gives the minimum", 7, 1, 0, 5, 9, 0, 0, 300, 5.0f},
      {"sine u(0) = 0", KQ_WAVE_SINE, 1, 0, 0, 1, 0, 0, 0, 0.0f},
      {"sine u(0.5) = 1", KQ_WAVE_SINE, 1, 0, 0, 1, 0, 0, 500, 1.0f},
      {"sine 10..20 at half", KQ_WAVE_SINE, 2, 0, 10, 20, 0, 0, 1000, 20.0f},
      {"negative phase shifts back", KQ_WAVE_RAMP, 1, -0.25f, 0, 1, 0, 0, 0, 0.75f},
      {"period 0 stands at the phase", KQ_WAVE_RAMP, 0, 0.25f, 0, 8, 0, 0, 12345, 2.0f},
      {"period 0, triangle at its phase", KQ_WAVE_TRIANGLE, 0, 0.5f, 0, 1, 0, 0, 777, 1.0f},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetTime(c.ms);
    const kqWave w = Make(c.type, c.period, c.phase, c.minimum, c.maximum, c.skew, c.mix);
    EXPECT_NEAR(c.expected, kq_Wave_Evaluate(&w), 1e-5f);
  }
}

TEST_F(DynWaves, BlendEndsAreTheTriangleAndTheSine) {
  // Mix 1 must equal the triangle and mix -1 the sine exactly, with no tolerance. Steps of 37 ms
  // up to 2 s cover more than one period of 1.5 s.
  for (uint32_t ms = 0; ms < 2000; ms += 37) {
    SetTime(ms);
    const kqWave tri = Make(KQ_WAVE_TRIANGLE, 1.5f, 0.1f, -2, 3);
    const kqWave sine = Make(KQ_WAVE_SINE, 1.5f, 0.1f, -2, 3);
    const kqWave to_tri = Make(KQ_WAVE_BLEND, 1.5f, 0.1f, -2, 3, 0, 1.0f);
    const kqWave to_sine = Make(KQ_WAVE_BLEND, 1.5f, 0.1f, -2, 3, 0, -1.0f);
    EXPECT_EQ(kq_Wave_Evaluate(&tri), kq_Wave_Evaluate(&to_tri)) << ms;
    EXPECT_EQ(kq_Wave_Evaluate(&sine), kq_Wave_Evaluate(&to_sine)) << ms;
  }
}

TEST_F(DynWaves, ExternalReadsItsSourceAndNoSourceGivesTheMinimum) {
  float source = 0.5f;
  const kqWave w = Make(KQ_WAVE_EXTERNAL, 1, 0, 10, 20, 0, 0, &source);
  EXPECT_EQ(15.0f, kq_Wave_Evaluate(&w));
  // The wave is not made again: each evaluation reads the source anew, so 0.5 gives 10 + 0.5 * 10
  // = 15 and then 1 gives 20.
  source = 1.0f;
  EXPECT_EQ(20.0f, kq_Wave_Evaluate(&w));
  const kqWave missing = Make(KQ_WAVE_EXTERNAL, 1, 0, 10, 20);
  EXPECT_EQ(10.0f, kq_Wave_Evaluate(&missing));
}

TEST_F(DynWaves, ExtremeFieldsStillGiveFiniteValues) {
  SetTime(4000);
  // 4 s divided by 1e-38 is 4e38, above the largest float (about 3.4e38), so a plain division
  // would give infinity.
  const kqWave tiny_period = Make(KQ_WAVE_RAMP, 1e-38f, 0, 0, 1);
  EXPECT_TRUE(isfinite(kq_Wave_Evaluate(&tiny_period)));
  // Here maximum - minimum is 6e38, which also overflows a float, yet the value must stay finite
  // and between the two ends.
  const kqWave wide = Make(KQ_WAVE_TRIANGLE, 3, 0, -3e38f, 3e38f);
  const float v = kq_Wave_Evaluate(&wide);
  EXPECT_TRUE(isfinite(v));
  EXPECT_GE(v, -3e38f);
  EXPECT_LE(v, 3e38f);
}

// An exact generator, so that the property and the table need no runtime maths.
struct Generator {
  uint32_t state;
  float Unit() {  // [0, 1)
    // The unsigned product wraps modulo 2^32. The top 24 bits fit a float's mantissa exactly, and
    // scaling by 2^-24 is exact too, so the largest result is 16777215 / 16777216, just below 1.
    state = state * 1664525u + 1013904223u;
    return (float)(state >> 8) * (1.0f / 16777216.0f);
  }
  float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

kqWave RandomWave(Generator& g) {
  // Unit() stays below 1, so the type is 1 to 5. No source is passed to Make.
  const uint32_t type = 1 + (uint32_t)(g.Unit() * 5.0f);
  // The maximum is built as the minimum plus 0 to 50, so the ends are never reversed. About three
  // waves in ten have no skew.
  const float minimum = g.In(-100, 100);
  const float skew = g.Unit() < 0.3f ? 0.0f : g.In(-0.99f, 0.99f);
  return Make(type, g.In(0.01f, 10), g.In(-3, 3), minimum, minimum + g.In(0, 50), skew,
              g.In(-1, 1));
}

TEST_F(DynWaves, ShapedWavesStayWithinTheirRange) {
  Generator g = {12345};
  for (int i = 0; i < 2000; i++) {
    const kqWave w = RandomWave(g);
    SetTime((uint32_t)(g.Unit() * 100000.0f));
    const float v = kq_Wave_Evaluate(&w);
    ASSERT_TRUE(isfinite(v)) << i;
    // The slack is relative to each end, to allow for rounding: an end of 100 may be passed by
    // 0.01, an end of 0 not at all.
    EXPECT_GE(v, w.minimum - 1e-4f * fabsf(w.minimum)) << "case " << i << " type " << w.type;
    EXPECT_LE(v, w.maximum + 1e-4f * fabsf(w.maximum)) << "case " << i << " type " << w.type;
  }
}

// ---- The same bits in every build ----

enum { kTableWaves = 16, kTableTimes = 24 };

// Comparing bits is stricter than comparing floats: it tells -0 from 0 and lets equal NaN patterns
// match.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

std::vector<uint32_t> TableRow(int index) {
  // Each row has a seed of its own, so it can be computed without the rows before it. The test and
  // the printer share this function; changing the seed, the times or RandomWave means printing the
  // table again.
  Generator g = {0x9E3779B9u ^ (uint32_t)index * 2654435761u};
  const kqWave w = RandomWave(g);
  std::vector<uint32_t> row;
  for (int k = 0; k < kTableTimes; k++) {
    // Row 2, for example, is sampled at 62, 479, 896 ms and so on.
    SetTime((uint32_t)k * 417u + (uint32_t)index * 31u);
    row.push_back(Bits(kq_Wave_Evaluate(&w)));
  }
  return row;
}

// Too many rows or values fail to compile, but missing ones are silently filled with 0.
const uint32_t kTable[kTableWaves][kTableTimes] = {
#include "kq_DynWaves_table.inc"
};

TEST_F(DynWaves, EveryBuildGivesTheTabledValues) {
  for (int i = 0; i < kTableWaves; i++) {
    const std::vector<uint32_t> row = TableRow(i);
    for (int k = 0; k < kTableTimes; k++)
      EXPECT_EQ(kTable[i][k], row[k]) << "wave " << i << " time " << k;
  }
}

// Prints kq_DynWaves_table.inc (run once with --gtest_also_run_disabled_tests).
TEST_F(DynWaves, DISABLED_PrintTable) {
  for (int i = 0; i < kTableWaves; i++) {
    const std::vector<uint32_t> row = TableRow(i);
    // Each row is printed as a braced initialiser with a trailing comma, the form kTable includes.
    printf("    {");
    for (size_t k = 0; k < row.size(); k++) printf("%s0x%08Xu", k ? ", " : "", row[k]);
    printf("},\n");
  }
}

}  // namespace

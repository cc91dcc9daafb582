// Float quantisation: the code range of every width, clamping, the signed
// fixed point, the packed vector and rotation, round trips, and the same
// bytes in every build (checked against a table generated once).
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_Matrix.h"
#include "kq_Quantise.h"
#include "kq_Quat.h"

namespace {

// Checks float quantisation codecs by their numeric results. The scalar codecs are reached through
// one table of function pointers, so the same loops run every width over every range, while the
// signed, packed vector and rotation codecs have tests with hand-computed codes. The last part
// turns a case number into inputs through an integer generator, runs all the codecs on them and
// compares the raw words with a stored table. That table depends on the order in which TableRow
// draws numbers and appends words, so a change to either needs a newly printed table.
struct Width {
  const char* name;
  uint32_t steps;
  uint32_t (*encode)(float, float, float);
  float (*decode)(uint32_t, float, float);  // NULL: no scalar decoder
};

// steps is the highest code a width gives, 2^n - 2, so 30 for 5 bits. The lambdas capture nothing
// and so convert to plain function pointers; they also widen and narrow the codes to one common
// signature.
const Width kWidths[] = {
    {"U5", 30, [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU5(v, a, b); },
     [](uint32_t c, float a, float b) { return kq_Quant_DecodeU5((uint8_t)c, a, b); }},
    {"U7", 126, [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU7(v, a, b); },
     [](uint32_t c, float a, float b) { return kq_Quant_DecodeU7((uint8_t)c, a, b); }},
    {"U8", 254, [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU8(v, a, b); },
     [](uint32_t c, float a, float b) { return kq_Quant_DecodeU8((uint8_t)c, a, b); }},
    {"U14", 16382,
     [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU14(v, a, b); },
     [](uint32_t c, float a, float b) { return kq_Quant_DecodeU14(c, a, b); }},
    {"U16", 65534,
     [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU16(v, a, b); },
     [](uint32_t c, float a, float b) { return kq_Quant_DecodeU16((uint16_t)c, a, b); }},
    {"U21", 2097150,
     [](float v, float a, float b) -> uint32_t { return kq_Quant_EncodeU21(v, a, b); }, NULL},
};

struct Range {
  float min, max;
};
// The last range does not contain zero, so a codec that forgot to subtract min would fail there.
const Range kRanges[] = {
    {0.0f, 1.0f}, {-1.0f, 1.0f}, {-500.0f, 500.0f}, {-10000.0f, 10000.0f}, {2.5f, 3.75f}};

TEST(Quantise, EveryWidthCoversZeroToNAndClamps) {
  for (const Width& w : kWidths) {
    for (const Range& r : kRanges) {
      SCOPED_TRACE(testing::Message() << w.name << " [" << r.min << ", " << r.max << "]");
      const float mid = (r.min + r.max) * 0.5f;
      EXPECT_EQ(0u, w.encode(r.min, r.min, r.max));
      EXPECT_EQ(w.steps, w.encode(r.max, r.min, r.max));
      // steps is even for every width, so half of it is a whole code: 15 of 30 for U5.
      EXPECT_EQ(w.steps / 2, w.encode(mid, r.min, r.max)) << "the middle has an exact code";
      EXPECT_EQ(w.steps, w.encode(r.max + 1.0f, r.min, r.max));
      // Clamping has to come before the conversion to an integer, because a float this large does
      // not fit one.
      EXPECT_EQ(w.steps, w.encode(1e30f, r.min, r.max));
      EXPECT_EQ(0u, w.encode(r.min - 1.0f, r.min, r.max));
      EXPECT_EQ(0u, w.encode(-1e30f, r.min, r.max));
      // U21 has no scalar decoder and is checked here on the encoding side only.
      if (!w.decode) continue;
      // The tolerance grows with the range: 1e-6 for [0, 1] but 0.02 for [-10000, 10000], where
      // floats are coarser.
      const float tolerance = (r.max - r.min) * 1e-6f;
      EXPECT_NEAR(r.min, w.decode(0, r.min, r.max), tolerance);
      EXPECT_NEAR(r.max, w.decode(w.steps, r.min, r.max), tolerance);
      EXPECT_NEAR(mid, w.decode(w.steps / 2, r.min, r.max), tolerance);
    }
  }
}

TEST(Quantise, TheTopCodeIsNeverProduced) {
  for (const Width& w : kWidths) {
    uint32_t highest = 0;
    // The sweep runs from -0.01 to 1.01, so it passes both ends and includes clamped values.
    for (int i = -100; i <= 10100; i++) {
      const uint32_t code = w.encode((float)i * 0.0001f, 0.0f, 1.0f);
      if (code > highest) highest = code;
    }
    // Equality shows both that steps is reached and that the code above it, 31 for U5, is not.
    EXPECT_EQ(w.steps, highest) << w.name;
  }
}

TEST(Quantise, RoundTripsStayWithinOneStep) {
  for (const Width& w : kWidths) {
    if (!w.decode) continue;
    for (const Range& r : kRanges) {
      // For U5 over [0, 1] a step is 1/30, about 0.033.
      const float step = (r.max - r.min) / (float)w.steps;
      float worst = 0.0f;
      for (int i = 0; i <= 1000; i++) {
        const float v = r.min + (r.max - r.min) * ((float)i / 1000.0f);
        const float back = w.decode(w.encode(v, r.min, r.max), r.min, r.max);
        worst = fmaxf(worst, fabsf(back - v));
      }
      // Rounding to the nearest code leaves at most half a step of error; the second term allows
      // for float rounding, which matters most where steps are small.
      EXPECT_LE(worst, step * 0.5f + (r.max - r.min) * 1e-6f) << w.name << " " << r.max;
    }
  }
}

TEST(Quantise, DecodersTakeTheCodeBitsTheyAreGiven) {
  EXPECT_EQ(kq_Quant_DecodeU14(1234, -5.0f, 5.0f), kq_Quant_DecodeU14(0xC000 | 1234, -5.0f, 5.0f))
      << "bits 14 and 15 carry flags";
  // The low 14 bits are zero here, so every higher bit has to be ignored, not just the two flags.
  EXPECT_EQ(kq_Quant_DecodeU14(0, -5.0f, 5.0f), kq_Quant_DecodeU14(0xFFFFC000u, -5.0f, 5.0f));
  // 0x80 | 5 is 133, and 133 / 126 is about 1.06, above the range. A caller that stores a flag in
  // bit 7 must strip it first.
  EXPECT_GT(kq_Quant_DecodeU7(0x80 | 5, 0.0f, 1.0f), 1.0f) << "the 7-bit decoder does not mask";
  const uint16_t codes[3] = {0, 32767, 65534};
  kqV3 v;
  kq_Quant_DecodeV3U16(&v, codes, -500.0f, 500.0f);
  // The vector decoder must give exactly the scalar results, so no tolerance is used. Code 32767
  // is the middle of 65534 and gives exactly 0.
  for (int i = 0; i < 3; i++) EXPECT_EQ(kq_Quant_DecodeU16(codes[i], -500.0f, 500.0f), v.v[i]);
  EXPECT_EQ(-500.0f, v.v[0]);
  EXPECT_EQ(0.0f, v.v[1]);
}

TEST(Quantise, SignedFixedPointSaturatesAndRoundsTowardZeroBelowZero) {
  const float unit = 1.0f / 2147483648.0f;  // one code of range 1
  struct Case {
    float value, range;
    int32_t code;
  };
  // The codes fit adding 0.5 to the scaled value and then truncating. 1.4 units become 1.9 and
  // give 1, while -1.6 become -1.1 and give -1. Even an exact -0.5 therefore ends one code nearer
  // zero, at -1073741823. Positive full scale would be 2^31, which does not fit, hence 2147483647.
  const Case cases[] = {
      {1.0f, 1.0f, 2147483647},
      {-1.0f, 1.0f, -2147483647},
      {250.0f, 250.0f, 2147483647},
      {-250.0f, 250.0f, -2147483647},
      {1e9f, 1.0f, 2147483647},
      {-1e9f, 1.0f, -2147483647},
      {0.0f, 1.0f, 0},
      {0.5f, 1.0f, 1073741824},
      {-0.5f, 1.0f, -1073741823},
      {0.7f * unit, 1.0f, 1},
      {-0.7f * unit, 1.0f, 0},
      {1.4f * unit, 1.0f, 1},
      {-1.6f * unit, 1.0f, -1},
      {3.0f, 4.0f, 1610612736},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.code, kq_Quant_EncodeS32(c.value, c.range)) << c.value << " of " << c.range;
  // The decoder divides by 2^31, so the lowest int32 gives exactly minus the range, although full
  // negative scale is encoded as -2147483647.
  EXPECT_EQ(-10.0f, kq_Quant_DecodeS32(-2147483647 - 1, 10.0f));
  EXPECT_EQ(4.0f, kq_Quant_DecodeS32(1 << 30, 8.0f));
  EXPECT_NEAR(10.0f, kq_Quant_DecodeS32(2147483647, 10.0f), 1e-5f);
}

TEST(Quantise, PackedVectorLayoutAndRoundTrip) {
  const kqV3 corners = {{-1.0f, 1.0f, 1.0f}};
  uint32_t w[2];
  kq_Quant_EncodeV3Packed21(w, &corners, -1.0f, 1.0f);
  // x = 0, y = z = 0x1FFFFE.
  EXPECT_EQ(0xFFC00000u, w[0]);
  // x fills bits 0 to 20 of the first word and y starts at bit 21. The low 11 bits of y, 0x7FE,
  // make 0xFFC00000 there; its upper 10 bits, 0x3FF, open the second word, and z follows from bit
  // 10 as 0x7FFFF800.
  EXPECT_EQ(0x7FFFFBFFu, w[1]);
  const kqV3 other = {{1.0f, -1.0f, -1.0f}};
  kq_Quant_EncodeV3Packed21(w, &other, -1.0f, 1.0f);
  EXPECT_EQ(0x1FFFFEu, w[0]);
  EXPECT_EQ(0u, w[1]);

  const float min = -10000.0f, max = 10000.0f;
  // About 0.0095. The loop below allows a whole step instead of half, as floats near 10000 are
  // themselves about 0.001 apart.
  const float step = (max - min) / 2097150.0f;
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; i++) {
    kqV3 v;
    for (float& c : v.v) {
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits of the seed convert to float exactly, and the quotient stays below 1.
      c = min + (max - min) * ((float)(seed >> 8) / 16777216.0f);
    }
    kq_Quant_EncodeV3Packed21(w, &v, min, max);
    // Three 21-bit codes take 63 bits, so the top bit of the second word stays clear.
    ASSERT_EQ(0u, w[1] & 0x80000000u);
    kqV3 back;
    kq_Quant_DecodeV3Packed21(&back, w, min, max);
    for (int k = 0; k < 3; k++) ASSERT_LE(fabsf(back.v[k] - v.v[k]), step) << i << " " << k;
  }
}

float RowDot(const kqM34& m, int a, int b) {
  return m.row[a].v[0] * m.row[b].v[0] + m.row[a].v[1] * m.row[b].v[1] +
         m.row[a].v[2] * m.row[b].v[2];
}

// A row's dot with itself is its squared length and must be 1; the dot of two different rows must
// be 0.
void ExpectOrthonormal(const kqM34& m) {
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) EXPECT_NEAR(a == b ? 1.0f : 0.0f, RowDot(m, a, b), 2e-5f);
}

TEST(Quantise, PackedRotationBytesAndDecoding) {
  const uint8_t identity_bytes[8] = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFE, 0xFF};
  uint8_t bytes[8];
  kq_Quant_EncodeQuaternionM34(bytes, kq_M34_Identity());
  // Four 16-bit codes, low byte first, in the order x, y, z, w over [-1, 1]: 0x7FFF is the middle,
  // 0, and 0xFFFE is 1.
  EXPECT_EQ(0, memcmp(identity_bytes, bytes, 8));

  kqM34 half_turn;
  kq_M34_Copy(&half_turn, kq_M34_Identity());
  half_turn.row[1].v[1] = -1.0f;
  half_turn.row[2].v[2] = -1.0f;  // 180 degrees about x: q = (1, 0, 0, 0)
  kq_Quant_EncodeQuaternionM34(bytes, &half_turn);
  const uint8_t half_turn_bytes[8] = {0xFE, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};
  EXPECT_EQ(0, memcmp(half_turn_bytes, bytes, 8));

  const kqV3 axes[] = {{{1, 0, 0}}, {{0.3f, -0.8f, 0.52f}}, {{0, 0, -1}}};
  // 135 and 200 degrees give a negative trace (1 + 2 cos 135 is about -0.41), where w cannot
  // simply be taken from the root of 1 + trace with good accuracy near a half turn.
  const float angles[] = {0.0f, 37.0f, 135.0f, 200.0f, -90.0f};
  for (const kqV3& axis : axes) {
    for (float degrees : angles) {
      kqM34 m;
      kq_M34_RotationAxis(&m, &axis, degrees);
      kq_Quant_EncodeQuaternionM34(bytes, &m);
      kqM34 out;
      // Marker values show which rows the decoder writes.
      for (int r = 0; r < 4; r++) out.row[r] = {{7.0f, 8.0f, 9.0f}};
      EXPECT_EQ(&out, kq_Quant_DecodeQuaternionM34(&out, bytes));
      // Matrices are compared, not quaternions, because q and -q stand for the same rotation.
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
          EXPECT_NEAR(m.row[r].v[c], out.row[r].v[c], 1e-4f) << degrees << " " << r << c;
      EXPECT_EQ(7.0f, out.row[3].v[0]) << "the translation row is left alone";
      EXPECT_EQ(9.0f, out.row[3].v[2]);
      ExpectOrthonormal(out);
    }
  }

  // Rows that are neither unit nor perpendicular still give a rotation.
  kqM34 skewed;
  kq_M34_RotationAxis(&skewed, &axes[1], 60.0f);
  for (int c = 0; c < 3; c++) {
    skewed.row[0].v[c] *= 1.7f;
    // Row 0 has already been scaled by 1.7 in this pass, so row 1 receives 0.34 of the original
    // row 0 and the two are clearly not perpendicular.
    skewed.row[1].v[c] = skewed.row[1].v[c] * 0.6f + skewed.row[0].v[c] * 0.2f;
  }
  kq_Quant_EncodeQuaternionM34(bytes, &skewed);
  kqM34 out = *kq_M34_Identity();
  kq_Quant_DecodeQuaternionM34(&out, bytes);
  ExpectOrthonormal(out);

  // Four middle codes decode to a zero quaternion: the identity, not NaN.
  const uint8_t zero[8] = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};
  // out still holds the rotation decoded above, so the identity must really be written.
  // Normalising a zero quaternion would divide by zero.
  kq_Quant_DecodeQuaternionM34(&out, zero);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(r == c ? 1.0f : 0.0f, out.row[r].v[c]) << r << c;
}

// ---- The same bytes in every build ------------------------------------------------
//
// Inputs come from an integer generator and exact conversions; the rotation
// inputs avoid the runtime's trigonometry. Every output (codes and the bits
// of decoded floats) is compared against kq_Quantise_table.inc, printed once
// by the disabled test below.

enum { kTableCases = 64, kTableWords = 32 };

struct Generator {
  uint32_t state;
  // 24 bits fit a float's significand and the factor is a power of two, so nothing is rounded.
  float Unit() {  // [0, 1), exact
    state = state * 1664525u + 1013904223u;
    return (float)(state >> 8) * (1.0f / 16777216.0f);
  }
  float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
  // Shares its state with Unit, so each call shifts all later draws.
  uint32_t Word() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
};

// Comparing bits also tells -0 from +0, which a float comparison does not.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Appends 7 codes, 6 decoded scalars, 5 words for the packed vector, 3 for the U16 vector, 2 for
// the rotation bytes and 9 matrix elements: 32, which must equal kTableWords.
std::vector<uint32_t> TableRow(int index) {
  // The multiplier is odd, so different indexes always give different seeds.
  Generator g = {0x9E3779B9u ^ (uint32_t)index * 2654435761u};
  const float min = g.In(-100.0f, 0.0f);
  const float max = min + g.In(0.01f, 200.0f);
  // The value may lie up to 10 outside either end, which brings clamping into the table.
  const float value = g.In(min - 10.0f, max + 10.0f);
  std::vector<uint32_t> row;
  const uint32_t u5 = kq_Quant_EncodeU5(value, min, max);
  const uint32_t u7 = kq_Quant_EncodeU7(value, min, max);
  const uint32_t u8 = kq_Quant_EncodeU8(value, min, max);
  const uint32_t u14 = kq_Quant_EncodeU14(value, min, max);
  const uint32_t u16 = kq_Quant_EncodeU16(value, min, max);
  const int32_t s32 = kq_Quant_EncodeS32(value, max - min);
  row.insert(row.end(), {u5, u7, u8, u14, u16, kq_Quant_EncodeU21(value, min, max), (uint32_t)s32});
  const uint32_t code = g.Word();
  // The remainders keep to codes the encoders can give, 0 to 30 here. The U14 decoder below gets
  // the whole word because it ignores the upper bits.
  row.push_back(Bits(kq_Quant_DecodeU5((uint8_t)(code % 31), min, max)));
  row.push_back(Bits(kq_Quant_DecodeU7((uint8_t)(code % 127), min, max)));
  row.push_back(Bits(kq_Quant_DecodeU8((uint8_t)(code % 255), min, max)));
  row.push_back(Bits(kq_Quant_DecodeU14(code, min, max)));
  row.push_back(Bits(kq_Quant_DecodeU16((uint16_t)code, min, max)));
  row.push_back(Bits(kq_Quant_DecodeS32((int32_t)g.Word(), max - min)));

  const kqV3 v = {{g.In(min - 5.0f, max + 5.0f), g.In(min, max), g.In(min, max)}};
  uint32_t packed[2];
  kq_Quant_EncodeV3Packed21(packed, &v, min, max);
  kqV3 back;
  kq_Quant_DecodeV3Packed21(&back, packed, min, max);
  row.insert(row.end(), {packed[0], packed[1], Bits(back.v[0]), Bits(back.v[1]), Bits(back.v[2])});
  // A braced list is evaluated from left to right, so the draws have a fixed order; as function
  // arguments they would not.
  const uint16_t codes[3] = {(uint16_t)g.Word(), (uint16_t)g.Word(), (uint16_t)g.Word()};
  kq_Quant_DecodeV3U16(&back, codes, min, max);
  row.insert(row.end(), {Bits(back.v[0]), Bits(back.v[1]), Bits(back.v[2])});

  // A rotation from a random quaternion, its rows scaled unevenly.
  kqQuat q = {g.In(-1, 1), g.In(-1, 1), g.In(-1, 1), g.In(-1, 1)};
  kq_Quat_Normalise(&q);
  kqM34 m;
  kq_Quat_ToM33(&m, &q);
  for (int r = 0; r < 3; r++) {
    const float scale = g.In(0.8f, 1.25f);
    for (float& c : m.row[r].v) c *= scale;
  }
  m.row[3] = {{0, 0, 0}};
  uint8_t bytes[8];
  kq_Quant_EncodeQuaternionM34(bytes, &m);
  uint32_t words[2];
  // The words are the bytes as they lie in memory, so their values follow the host's byte order.
  memcpy(words, bytes, 8);
  row.insert(row.end(), {words[0], words[1]});
  kqM34 out = m;
  kq_Quant_DecodeQuaternionM34(&out, bytes);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) row.push_back(Bits(out.row[r].v[c]));
  return row;
}

const uint32_t kTable[kTableCases][kTableWords] = {
#include "kq_Quantise_table.inc"
};

TEST(Quantise, EveryBuildGivesTheTabledBytes) {
  for (int i = 0; i < kTableCases; i++) {
    const std::vector<uint32_t> row = TableRow(i);
    // An assertion, since the loop below would read past the end of a shorter row.
    ASSERT_EQ((size_t)kTableWords, row.size());
    for (int k = 0; k < kTableWords; k++)
      EXPECT_EQ(kTable[i][k], row[k]) << "case " << i << " word " << k;
  }
}

// Prints kq_Quantise_table.inc (run once with --gtest_also_run_disabled_tests).
TEST(Quantise, DISABLED_PrintTable) {
  // The test runner writes to the same output, so only the lines in braces belong in the table.
  for (int i = 0; i < kTableCases; i++) {
    const std::vector<uint32_t> row = TableRow(i);
    printf("    {");
    for (size_t k = 0; k < row.size(); k++) printf("%s0x%08Xu", k ? ", " : "", row[k]);
    printf("},\n");
  }
}

}  // namespace

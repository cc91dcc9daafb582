// Animation keys: the kind table, the bounded little-endian readers, the
// Hermite, linear, rotation and parent interpolators, AnimEase and Slerp.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "kq_AnimKey.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Quat.h"

namespace {

// ---- Kind table and readers -----------------------------------------------------------------

TEST(AnimKeyKinds, SevenRowsWithTheirCodesAndInterpolators) {
  struct Row {
    uint32_t code;
    kqAnimInterpolator interpolate;
    kqAnimKeyReader read;
  };
  // Row order matters because the loop compares by index and the last two rows share one code. The
  // low 16 bits of a code are the key's size in bytes: 0x1003C gives 0x3C, or 60, which is a flag
  // word and 14 floats, and 0x10034 gives 52, an index and 12 floats.
  const Row expected[KQ_ANIM_KEY_KINDS] = {{0x1000C, HermiteFloatKey, ReadFloatKey3},
                                           {0x10024, HermiteV3Key, ReadV3Key},
                                           {0x1003C, RotationKey, ReadRotationKey},
                                           {0x10034, ParentKey, ReadParentKey},
                                           {0x10004, LinearFloatKey, ReadFloatKey},
                                           {0x20004, NULL, ReadFloatKey},
                                           {0x20004, NULL, ReadIntKey}};
  for (int i = 0; i < KQ_ANIM_KEY_KINDS; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].code, kqgAnim_key_kinds[i].code);
    EXPECT_EQ(expected[i].interpolate, kqgAnim_key_kinds[i].interpolate);
    EXPECT_EQ(expected[i].read, kqgAnim_key_kinds[i].read);
  }
  // The lookup returns the first matching row, so 0x20004 finds row 5 and not row 6, which has the
  // same code but reads integers. Swapping the two would change the reader that a search by code
  // yields. A code without a row gives NULL.
  EXPECT_EQ(&kqgAnim_key_kinds[5], kq_AnimKey_FindKind(0x20004));
  EXPECT_EQ(&kqgAnim_key_kinds[2], kq_AnimKey_FindKind(0x1003C));
  EXPECT_EQ(NULL, kq_AnimKey_FindKind(0x10008));
}

// Shifting sends the lowest byte first on any host: 0x12345678 becomes 78 56 34 12.
void PutWord(std::vector<uint8_t>& bytes, uint32_t word) {
  for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(word >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& bytes, float value) {
  uint32_t word;
  memcpy(&word, &value, 4);
  PutWord(bytes, word);
}

// Every reader takes exactly its kind's size in bytes, from an odd address,
// and refuses data one byte short, leaving key and pointer as they were.
TEST(AnimKeyReaders, EachTakesItsSizeAndRefusesShortData) {
  for (const kqAnimKeyKind& kind : kqgAnim_key_kinds) {
    SCOPED_TRACE(kind.code);
    const uint32_t size = kind.code & 0xFFFF;
    std::vector<uint8_t> bytes(1, 0xEE);
    for (uint32_t i = 0; i < size / 4; i++) PutFloat(bytes, (float)(i + 1));
    bytes.push_back(0xEE);
    // The largest key takes 60 bytes, so 64 leave room for the guard byte at key[size]. The 0xAB
    // fill exposes a write by the refused read as well as one just past a complete key.
    uint8_t key[64];
    memset(key, 0xAB, sizeof key);

    const uint8_t* data = bytes.data() + 1;
    // With one byte missing the reader has to refuse before it writes or advances at all, since
    // the next call reads the same key again from the unmoved pointer.
    EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, kind.read(key, &data, data + size - 1));
    EXPECT_EQ(bytes.data() + 1, data);
    for (uint8_t b : key) ASSERT_EQ(0xAB, b);

    EXPECT_EQ(0, kind.read(key, &data, data + size));
    EXPECT_EQ(bytes.data() + 1 + size, data);
    EXPECT_EQ(0xAB, key[size]) << "wrote past the key";
  }
}

TEST(AnimKeyReaders, FieldsArriveInTheirPlaces) {
  std::vector<uint8_t> bytes(3, 0);  // odd start
  PutWord(bytes, 0x12345678);        // rotation flags come first
  // Float i holds i / 2, so each value tells its place: q takes floats 0 to 3 (0 to 1.5), a takes
  // 4 to 7, b takes 8 to 11 and ends at 5.5, and the eases are floats 12 and 13, or 6 and 6.5.
  for (int i = 0; i < 14; i++) PutFloat(bytes, 0.5f * (float)i);
  PutWord(bytes, 7);  // parent index, then the matrix
  for (int i = 0; i < 12; i++) PutFloat(bytes, (float)(10 + i));
  PutWord(bytes, 0x7FA00001);  // a signalling-NaN pattern kept bit for bit

  const uint8_t* data = bytes.data() + 3;
  const uint8_t* const end = bytes.data() + bytes.size();
  kqRotationKey rotation;
  ASSERT_EQ(0, ReadRotationKey(&rotation, &data, end));
  EXPECT_EQ(0x12345678u, rotation.flags);
  EXPECT_EQ(0.0f, rotation.q.x);
  EXPECT_EQ(1.5f, rotation.q.w);
  EXPECT_EQ(2.0f, rotation.a.x);
  EXPECT_EQ(5.5f, rotation.b.w);
  EXPECT_EQ(6.0f, rotation.ease_in);
  EXPECT_EQ(6.5f, rotation.ease_out);

  kqParentKey parent;
  ASSERT_EQ(0, ReadParentKey(&parent, &data, end));
  EXPECT_EQ(7u, parent.parent_index);
  EXPECT_EQ(10.0f, parent.matrix.row[0].v[0]);
  EXPECT_EQ(21.0f, parent.matrix.row[3].v[2]);

  // A second pointer lets both readers take the same last word. The float reader writes into an
  // integer so that bits are compared; as floats the check would fail, because a NaN is unequal
  // even to itself.
  const uint8_t* again = data;
  uint32_t stepped_int = 0, stepped_float = 0;
  ASSERT_EQ(0, ReadIntKey(&stepped_int, &data, end));
  ASSERT_EQ(0, ReadFloatKey(&stepped_float, &again, end));
  EXPECT_EQ(0x7FA00001u, stepped_int);
  EXPECT_EQ(0x7FA00001u, stepped_float);
  EXPECT_EQ(end, data);
  EXPECT_EQ(KQ_ERROR_PARAMETER_OUT_OF_RANGE, ReadFloatKey(&stepped_float, &data, end));
}

// ---- AnimEase ---------------------------------------------------------------------------------

TEST(AnimEase, ValueTable) {
  struct Case {
    float t, a, b, expected;
  };
  // The expected values fit three pieces, with d = 2 - a - b. Below a the result is t * t / (a *
  // d): 0.25 with 0.5 and 0.5 gives 0.0625 / 0.5 = 0.125. In the middle it is (2t - a) / d. In the
  // last b of the range it mirrors the start: 0.75 gives 1 - 0.125 = 0.875.
  const Case cases[] = {
      {0.5f, 0.0f, 0.0f, 0.5f},    {0.25f, 0.5f, 0.5f, 0.125f},    {0.5f, 0.5f, 0.5f, 0.5f},
      {0.75f, 0.5f, 0.5f, 0.875f}, {0.25f, 1.0f, 1.0f, 0.125f},  // scaled to 0.5 each
      {0.5f, 0.2f, 0.2f, 0.5f},    {0.1f, 0.2f, 0.0f, 0.0277778f}, {0.9f, 0.0f, 0.2f, 0.9722222f},
      {0.0f, 0.3f, 0.3f, 0.0f},    {1.0f, 0.3f, 0.3f, 1.0f},       {0.3f, 0.0f, 0.0f, 0.3f},
      {1.5f, 0.3f, 0.0f, 1.0f},    {-0.5f, 0.0f, 0.3f, 0.0f},  // outside 0..1: the ends
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expected, AnimEase(c.t, c.a, c.b), 1e-6f)
        << "t " << c.t << " in " << c.a << " out " << c.b;
  }
}

// ---- Float and vector keys ---------------------------------------------------------------------

TEST(HermiteKeys, ValueTable) {
  struct Case {
    kqFloatKey k0, k1;
    float t, expected;
  };
  // A key lists its value, its incoming tangent and its outgoing tangent. A segment uses k0's
  // outgoing and k1's incoming one, so the 9s in the fifth row must not affect the result. The
  // second row works out as 0.5 * 1 + 0.5 * 3 + 0.125 * 2 - 0.125 * 4 = 1.75.
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, 0.5f, 0.5f},
      {{1, 0, 2}, {3, 4, 0}, 0.5f, 1.75f},  // h = 0.5, 0.5, 0.125, -0.125
      {{1, 0, 2}, {3, 4, 0}, 0.0f, 1.0f},
      {{1, 0, 2}, {3, 4, 0}, 1.0f, 3.0f},
      {{1, 9, 2}, {3, 4, 9}, 0.25f, 1.40625f},  // h = 0.84375, 0.15625, 0.140625, -0.046875
      {{5, 0, KQ_ANIM_HOLD_TANGENT}, {9, 1, 1}, 0.7f, 5.0f},  // held until the next key
  };
  for (const Case& c : cases) {
    float out = -1.0f;
    HermiteFloatKey(&c.k0, &c.k1, c.t, &out);
    EXPECT_NEAR(c.expected, out, 1e-5f) << "t " << c.t;
  }

  kqV3Key v0 = {{{1, 0, 5}}, {{0, 0, 0}}, {{2, 0, 0}}};
  kqV3Key v1 = {{{3, 1, 5}}, {{4, 0, 0}}, {{0, 0, 0}}};
  kqV3 out;
  HermiteV3Key(&v0, &v1, 0.5f, &out);
  EXPECT_NEAR(1.75f, out.v[0], 1e-5f);
  EXPECT_NEAR(0.5f, out.v[1], 1e-5f);
  EXPECT_NEAR(5.0f, out.v[2], 1e-5f);
  // The hold value in x alone holds the whole vector: y now stays at k0's 0, where the same t gave
  // 0.5 before.
  v0.out_tangent.v[0] = KQ_ANIM_HOLD_TANGENT;
  HermiteV3Key(&v0, &v1, 0.5f, &out);
  EXPECT_EQ(1.0f, out.v[0]);
  EXPECT_EQ(0.0f, out.v[1]);
  EXPECT_EQ(5.0f, out.v[2]);
}

TEST(LinearFloatKey, ValueTable) {
  const float k0 = 2.0f, k1 = 6.0f;
  const float ts[] = {0.0f, 0.25f, 1.0f};
  const float expected[] = {2.0f, 3.0f, 6.0f};
  for (int i = 0; i < 3; i++) {
    float out;
    LinearFloatKey(&k0, &k1, ts[i], &out);
    EXPECT_FLOAT_EQ(expected[i], out);
  }
}

// ---- Rotations
// ------------------------------------------------------------------------------------

kqQuat AboutZ(float degrees) {
  const float half = degrees * 0.5f * KQ_DEG_TO_RAD;
  const kqQuat q = {0.0f, 0.0f, sinf(half), cosf(half)};
  return q;
}

// The comparison is by component, so q and -q count as different here although they are the same
// rotation. Expected values must therefore have the right sign too.
void ExpectQuatNear(const kqQuat& expected, const kqQuat& actual, float tolerance) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
  EXPECT_NEAR(expected.w, actual.w, tolerance);
}

TEST(Slerp, ValueTable) {
  struct Case {
    kqQuat q0, q1;
    float t;
    int16_t turns;
    kqQuat expected;
  };
  const kqQuat identity = {0, 0, 0, 1};
  // Slerp works on the quaternion's angle, which is half the rotation's. Identity and 90 degrees
  // lie 45 apart; one turn adds 180, and half of 225 is 112.5, the half angle of a 225 degree
  // rotation.
  const Case cases[] = {
      {identity, AboutZ(90), 0.0f, 0, identity},
      {identity, AboutZ(90), 0.5f, 0, AboutZ(45)},
      {identity, AboutZ(90), 1.0f, 0, AboutZ(90)},
      {AboutZ(30), AboutZ(90), 0.5f, 0, AboutZ(60)},
      // One extra half turn of the quaternion: 225 degrees about z halfway.
      {identity, AboutZ(90), 0.5f, 1, AboutZ(225)},
      // Equal quaternions keep the near-equal weights 1 - c t and t.
      {AboutZ(40), AboutZ(40), 0.3f, 0, AboutZ(40)},
  };
  for (const Case& c : cases) {
    kqQuat out;
    Slerp(&out, &c.q0, &c.q1, c.t, c.turns);
    ExpectQuatNear(c.expected, out, 2e-5f);
  }
}

TEST(Slerp, OppositeAndOverUnitQuaternionsGiveNumbers) {
  const kqQuat q = AboutZ(70);
  const kqQuat minus_q = {-q.x, -q.y, -q.z, -q.w};
  // A little over unit length, so that the dot product leaves [-1, 1].
  const kqQuat big = {0.0f, 0.0f, 0.6f * 1.00001f, 0.8f * 1.00001f};
  // The dot product of these two is about -1.00002, and an arc cosine of that is NaN unless the
  // value is limited first.
  const kqQuat minus_big = {-big.x, -big.y, -big.z, -big.w};
  const float ts[] = {0.0f, 0.3f, 0.5f, 1.0f};
  for (float t : ts) {
    SCOPED_TRACE(t);
    kqQuat out;
    Slerp(&out, &q, &minus_q, t, 0);
    ExpectQuatNear(q, out, 1e-5f);  // q and -q are one rotation
    Slerp(&out, &big, &minus_big, t, 0);
    ExpectQuatNear(big, out, 1e-5f);
    Slerp(&out, &big, &big, t, 0);
    ExpectQuatNear(big, out, 1e-4f);
    Slerp(&out, &q, &minus_q, t, 1);
    EXPECT_FALSE(isnan(out.x) || isnan(out.w) || isinf(out.w));
  }
}

void ExpectRotationNear(const kqQuat& expected, const kqM34& m) {
  // Starting from a copy of m makes any element that kq_Quat_ToM33 does not write compare equal,
  // so a caller that cares about row 3 has to check it separately.
  kqM34 want = m;
  kq_Quat_ToM33(&want, &expected);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(want.row[r].v[c], m.row[r].v[c], 2e-5f);
}

TEST(RotationKey, SquadWithItsOwnControlPointsFollowsTheEasedSlerp) {
  // With both control points equal to the key's own rotation the squad reduces to a plain slerp,
  // which makes the result easy to predict. The flags are last in the struct but first in the
  // stored data, so ReadRotationKey cannot be one straight copy.
  kqRotationKey k0 = {AboutZ(0), AboutZ(0), AboutZ(0), 0.0f, 0.0f, 0};
  kqRotationKey k1 = {AboutZ(90), AboutZ(90), AboutZ(90), 0.0f, 0.0f, 0};
  kqM34 m = *kq_M34_Identity();
  m.row[3].v[0] = 7.0f;  // row 3 is not the key's

  RotationKey(&k0, &k1, 0.5f, &m);
  ExpectRotationNear(AboutZ(45), m);
  EXPECT_EQ(7.0f, m.row[3].v[0]);

  k0.ease_out = 0.5f;  // s = AnimEase(0.25, 0.5, 0.5) = 0.125
  k1.ease_in = 0.5f;
  // The eased 0.125 of 90 degrees is 11.25. Without easing this t would give 22.5.
  RotationKey(&k0, &k1, 0.25f, &m);
  ExpectRotationNear(AboutZ(11.25f), m);

  k0.q = AboutZ(30);  // t = 0 is k0's rotation whatever the rest
  RotationKey(&k0, &k1, 0.0f, &m);
  ExpectRotationNear(AboutZ(30), m);
}

// ---- Parent keys
// ------------------------------------------------------------------------------------

class ParentKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    a_ = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "a");
    b_ = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "b");
    lump_ = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "animated");
    kq_Lump_Attach(a_, lump_);
    parents_[0] = a_;
    parents_[1] = b_;
    // The global table borrows the fixture's array, so TearDown has to clear it before the fixture
    // goes away.
    kqgAnim_parents.lumps = parents_;
    kqgAnim_parents.count = 2;
  }
  void TearDown() override {
    kqgAnim_parents.lumps = NULL;
    kqgAnim_parents.count = 0;
    // The animated lump is under one of these two roots in every test, so destroying both trees
    // frees it wherever ParentKey left it.
    kq_Lump_DestroyTree(a_);
    kq_Lump_DestroyTree(b_);
    MemShutdown();
  }

  static kqParentKey Key(uint32_t index, float x) {
    kqParentKey key;
    key.parent_index = index;
    key.matrix = *kq_M34_Identity();
    key.matrix.row[3].v[0] = x;
    return key;
  }

  kqLump* a_ = NULL;
  kqLump* b_ = NULL;
  kqLump* lump_ = NULL;
  kqLump* parents_[2] = {};
};

TEST_F(ParentKeyTest, MovesUnderTheEntryAndAppliesTheMatrix) {
  const kqParentKey to_b = Key(1, 2.0f);
  ParentKey(&to_b, &to_b, 0.5f, lump_);
  EXPECT_EQ(b_, lump_->parent);
  EXPECT_EQ(lump_, b_->first_child);
  EXPECT_EQ(NULL, a_->first_child);
  EXPECT_EQ(2.0f, lump_->matrix.row[3].v[0]);

  // The key's matrix is multiplied onto the lump's and does not replace it, so a second call moves
  // x from 2 to 4. Calling it twice for one key is not the same as calling it once.
  ParentKey(&to_b, &to_b, 0.5f, lump_);  // already there: only the matrix
  EXPECT_EQ(b_, lump_->parent);
  EXPECT_EQ(4.0f, lump_->matrix.row[3].v[0]);
}

TEST_F(ParentKeyTest, AnIndexPastTheTableChangesNothing) {
  // Index 2 equals the table's count and is the first one out of range. Neither the parent nor the
  // matrix may change, so the check has to come before both steps.
  const kqParentKey past = Key(2, 5.0f);
  ParentKey(&past, &past, 0.0f, lump_);
  EXPECT_EQ(a_, lump_->parent);
  EXPECT_EQ(0.0f, lump_->matrix.row[3].v[0]);
  // The count is still 2 here, so index 0 passes the range check and the NULL table has to be
  // caught on its own.
  kqgAnim_parents.lumps = NULL;  // no table at all
  const kqParentKey first = Key(0, 5.0f);
  ParentKey(&first, &first, 0.0f, lump_);
  EXPECT_EQ(0.0f, lump_->matrix.row[3].v[0]);
}

}  // namespace

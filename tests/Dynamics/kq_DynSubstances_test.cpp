// Substances: the standard rows, registration into the 64 slots, the pair
// values with and without pair records, removal and bad indices, and the
// same pair values in every build.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_Memory.h"

namespace {

// The expected values of one standard substance, typed out apart from the code's own table so that
// a changed entry there shows as a difference.
struct Row {
  const char* name;
  uint16_t id;
  float density, static_friction, sliding_friction, restitution;
  float bump_magnitude, bump_wavelength, bump_third, value8, value9;
};

// The standard table as the design lists it, slot by slot.
const Row kRows[KQ_STANDARD_SUBSTANCES] = {
    {"DEFAULT", 1, 1000.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"SOFT_WOOD", 2, 600.0f, 0.58f, 0.46f, 0.45f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"PAINTED_SOFT_WOOD", 3, 600.0f, 0.5f, 0.42f, 0.45f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"HARD_WOOD", 4, 720.0f, 0.55f, 0.5f, 0.46f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"CARPETED_FLOOR", 5, 700.0f, 0.38f, 0.29f, 0.14f, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f},
    {"PLANT", 6, 800.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"FLESH", 7, 900.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"RUBBER", 8, 1000.0f, 0.63f, 0.58f, 0.5f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f},
    {"TEXTILE_LOOSE", 9, 300.0f, 0.42f, 0.42f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f},
    {"TEXTILE_TAUT", 10, 300.0f, 0.25f, 0.25f, 0.71f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f},
    {"CARBON_FIBRE", 14, 1500.0f, 0.25f, 0.21f, 0.77f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    {"PLASTIC", 16, 950.0f, 0.25f, 0.21f, 0.63f, 0.0f, 0.0f, 0.0f, 0.5f, 0.8f},
    {"GLASS", 17, 2500.0f, 0.33f, 0.33f, 0.89f, 0.0f, 0.0f, 0.0f, 0.1f, 1.0f},
    {"BRICKS", 19, 1650.0f, 0.33f, 0.33f, 0.77f, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f},
    {"SMOOTH_CONCRETE", 20, 2300.0f, 0.33f, 0.33f, 0.77f, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f},
    {"ROUGH_CONCRETE", 21, 2300.0f, 0.67f, 0.5f, 0.77f, 0.005f, 0.02f, 80.0f, 0.9f, 0.0f},
    {"STONE", 22, 3750.0f, 0.67f, 0.5f, 0.89f, 0.02f, 0.05f, 100.0f, 0.9f, 0.0f},
    {"WATER", 23, 1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"OIL", 24, 750.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"GREASE", 26, 750.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"STAIRS", 40, 1000.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f},
    {"STICKY", 41, 1000.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"ASTROTURF", 38, 1000.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f},
    {"LONG_GRASS", 36, 2000.0f, 0.92f, 0.92f, 0.14f, 0.1f, 0.5f, 100.0f, 0.2f, 0.0f},
    {"SOFT_MUD", 34, 2000.0f, 0.92f, 0.92f, 0.0f, 0.03f, 2.0f, 100.0f, 0.2f, 0.0f},
    {"SOFT_TARMAC", 39, 1000.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f},
    {"GOLD", 11, 19000.0f, 0.21f, 0.21f, 0.14f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f},
    {"STEEL", 12, 7700.0f, 0.25f, 0.25f, 0.32f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f},
    {"FIBRE_GLASS", 15, 2000.0f, 0.25f, 0.21f, 0.55f, 0.0f, 0.0f, 0.0f, 0.2f, 0.5f},
    {"PERSPEX", 18, 1200.0f, 0.63f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f},
    {"ALUMINIUM", 13, 2700.0f, 0.29f, 0.29f, 0.24f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f},
    {"GOOP", 27, 750.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {"ROAD_TARMAC", 28, 2100.0f, 0.77f, 0.71f, 0.58f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f},
    {"RACE_TARMAC", 29, 2100.0f, 0.84f, 0.79f, 0.67f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f},
    {"SAND", 30, 3750.0f, 0.25f, 0.17f, 0.0f, 0.05f, 1.0f, 50.0f, 0.6f, 0.0f},
    {"ROCK", 31, 3750.0f, 0.89f, 0.67f, 0.5f, 0.2f, 1.0f, 100.0f, 0.9f, 0.0f},
    {"DIRT_TRACK", 32, 3000.0f, 0.58f, 0.58f, 0.14f, 0.05f, 0.5f, 100.0f, 0.8f, 0.0f},
    {"MUD", 33, 2500.0f, 0.25f, 0.25f, 0.1f, 0.03f, 2.0f, 100.0f, 0.8f, 0.0f},
    {"SHORT_GRASS", 35, 2000.0f, 0.83f, 0.83f, 0.24f, 0.05f, 0.5f, 100.0f, 0.7f, 0.0f},
    {"GRAVEL_TRAP", 37, 3000.0f, 1.0f, 1.0f, 0.0f, 0.05f, 0.02f, 20.0f, 0.9f, 0.0f},
    {"ICE", 25, 950.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
};

// These are slot numbers, which follow the order of kRows, and not substance ids: RUBBER sits in
// slot 7 but has id 8. The pair functions take slots.
enum { RUBBER = 7, GLASS = 12, STONE = 16, WATER = 17, OIL = 18, SAND = 34, ROCK = 35 };
enum { RACE_TARMAC = 33 };

// The substance tables are global, so each test starts a fresh memory manager and hands the tables
// back empty. The count of live blocks before and after shows whether each allocation was freed.
class DynSubstances : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    MemGetStats(&before_);
  }
  void TearDown() override {
    // The standard rows go first through their own list, then each slot is cleared, which does
    // nothing for an empty one. Both must happen before the count is taken and before the memory
    // manager shuts down.
    kq_Substances_RemoveStandard();
    for (int i = 0; i < KQ_SUBSTANCE_SLOTS; i++) kq_Substance_Remove(i);
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before_.live_blocks, after.live_blocks) << "every substance and pair record freed";
    MemShutdown();
  }
  kqMemStats before_;
};

// All other fields are zero. A no_clamp of 0 keeps the upper limit on restitution.
kqSubstance Plain(float restitution, uint32_t no_clamp = 0) {
  kqSubstance s = {};
  s.restitution = restitution;
  s.no_clamp = no_clamp;
  return s;
}

// A pair record placed as a table writer would place it.
kqSubstance* PlacePair(uint32_t a, uint32_t b, uint8_t n) {
  kqSubstance* record = static_cast<kqSubstance*>(MemAlloc(sizeof(kqSubstance), KQ_MEM_ZERO));
  kqgSubstance_pair_records[n] = record;
  kqgSubstance_pairs[a * KQ_SUBSTANCE_SLOTS + b] = n;
  return record;
}

TEST_F(DynSubstances, StandardRowsAreRegisteredFieldByFieldWithoutNames) {
  ASSERT_EQ(0, kq_Substances_RegisterStandard());
  for (int i = 0; i < KQ_STANDARD_SUBSTANCES; i++) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.name);
    // Ties slot i of the code's table to row i here, so the comparisons below are between the same
    // substances.
    EXPECT_STREQ(r.name, kqgStandard_substances[i].name);
    const kqSubstance* s = kqgSubstances[i];
    ASSERT_TRUE(s != NULL);
    EXPECT_EQ(r.id, s->id);
    EXPECT_EQ(r.density, s->density);
    EXPECT_EQ(r.static_friction, s->static_friction);
    EXPECT_EQ(r.sliding_friction, s->sliding_friction);
    EXPECT_EQ(r.restitution, s->restitution);
    EXPECT_EQ(0u, s->no_clamp);
    EXPECT_EQ(r.bump_magnitude, s->bump_magnitude);
    EXPECT_EQ(r.bump_wavelength, s->bump_wavelength);
    EXPECT_EQ(r.bump_third, s->bump_third);
    EXPECT_EQ(r.value8, s->value8);
    EXPECT_EQ(r.value9, s->value9);
    EXPECT_TRUE(s->callback == NULL && s->callback2 == NULL);
    // The stored substance has no name, even though the standard table entry it comes from has
    // one.
    EXPECT_TRUE(s->name == NULL);
  }
  // The slot behind the last row is still empty, so the rows fill the slots from 0 without a gap.
  EXPECT_TRUE(kqgSubstances[KQ_STANDARD_SUBSTANCES] == NULL);

  EXPECT_EQ(0, kq_Substances_RemoveStandard());
  for (int i = 0; i < KQ_SUBSTANCE_SLOTS; i++) EXPECT_TRUE(kqgSubstances[i] == NULL) << i;
}

TEST_F(DynSubstances, PairValuesCombineTheTwoSubstances) {
  ASSERT_EQ(0, kq_Substances_RegisterStandard());
  // Friction is the square root of the product of the two values, and restitution is their plain
  // mean: (0.5 + 0.67) / 2 = 0.585.
  EXPECT_FLOAT_EQ(sqrtf(0.63f * 0.84f), kq_Substance_PairStaticFriction(RUBBER, RACE_TARMAC));
  EXPECT_FLOAT_EQ(sqrtf(0.58f * 0.79f), kq_Substance_PairFriction(RUBBER, RACE_TARMAC));
  EXPECT_FLOAT_EQ(0.585f, kq_Substance_PairRestitution(RUBBER, RACE_TARMAC));

  float m, w, t;
  EXPECT_FLOAT_EQ(0.89f, kq_Substance_PairRestitution(GLASS, STONE));
  // GLASS has no bumps, so STONE's three values are used as they are; averaging would have halved
  // 100 to 50.
  EXPECT_EQ(0, kq_Substance_PairBumps(GLASS, STONE, &m, &w, &t));
  EXPECT_EQ(0.02f, m);
  EXPECT_EQ(0.05f, w);
  EXPECT_EQ(100.0f, t);
  EXPECT_EQ(0, kq_Substance_PairBumps(STONE, GLASS, &m, &w, &t)) << "either order";
  EXPECT_EQ(0.02f, m);
  EXPECT_EQ(0.05f, w);

  // Both have bumps here: the larger magnitude wins, 0.2 over 0.05, and the third value is the
  // mean of 100 and 50.
  EXPECT_EQ(0, kq_Substance_PairBumps(ROCK, SAND, &m, &w, &t));
  EXPECT_EQ(0.2f, m);
  EXPECT_EQ(1.0f, w);
  EXPECT_EQ(75.0f, t);

  EXPECT_EQ(0.0f, kq_Substance_PairStaticFriction(WATER, OIL));
  EXPECT_EQ(0.0f, kq_Substance_PairFriction(WATER, OIL));
  EXPECT_EQ(0.0f, kq_Substance_PairRestitution(WATER, OIL));
}

TEST_F(DynSubstances, RestitutionIsClampedUnlessEitherSideSaysNot) {
  struct Case {
    float a, b;
    // These go into no_clamp, so a 1 switches the upper limit off for that side.
    uint32_t clamp_a, clamp_b;
    float expected;
  } const cases[] = {
      {0.9f, 1.3f, 0, 0, 1.0f},  {0.9f, 1.3f, 1, 0, 1.1f},  {0.9f, 1.3f, 0, 1, 1.1f},
      {-0.4f, 0.2f, 0, 0, 0.0f}, {-0.4f, 0.2f, 1, 1, 0.0f}, {NAN, 0.5f, 0, 0, 0.0f},
  };
  // The mean of 0.9 and 1.3 is 1.1, cut to 1 unless either side has no_clamp set. The mean of -0.4
  // and 0.2 is -0.1 and becomes 0 even with both set, so the lower limit stays in force. A NaN
  // also ends as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    const kqSubstance a = Plain(c.a, c.clamp_a), b = Plain(c.b, c.clamp_b);
    const int sa = kq_Substance_Register(&a);
    const int sb = kq_Substance_Register(&b);
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);
    EXPECT_FLOAT_EQ(c.expected, kq_Substance_PairRestitution(sa, sb));
    kq_Substance_Remove(sa);
    kq_Substance_Remove(sb);
  }
}

TEST_F(DynSubstances, NegativeFrictionProductGivesZero) {
  kqSubstance a = {}, b = {};
  // The product is -0.25, whose square root would be NaN; that must not reach the contact forces,
  // so the answer is 0.
  a.static_friction = a.sliding_friction = -0.5f;
  b.static_friction = b.sliding_friction = 0.5f;
  const int sa = kq_Substance_Register(&a), sb = kq_Substance_Register(&b);
  EXPECT_EQ(0.0f, kq_Substance_PairFriction(sa, sb));
  EXPECT_EQ(0.0f, kq_Substance_PairStaticFriction(sa, sb));
}

// These are never called; the tests only compare their addresses.
void CallbackA(kqCollisionEvent*) {}
void CallbackB(kqCollisionEvent*) {}
void PairCallback(kqCollisionEvent*) {}

TEST_F(DynSubstances, APairRecordAnswersForItsPairOnlyAndGoesWithEitherSubstance) {
  kqSubstance a = {}, b = {};
  a.static_friction = a.sliding_friction = 0.4f;
  a.callback = CallbackA;
  b.static_friction = b.sliding_friction = 0.9f;
  b.callback = CallbackB;
  const int sa = kq_Substance_Register(&a), sb = kq_Substance_Register(&b);
  kqSubstance* record = PlacePair(sa, sb, 5);
  record->static_friction = 0.11f;
  record->sliding_friction = 0.22f;
  record->restitution = 0.33f;
  record->bump_magnitude = 1;
  record->bump_wavelength = 2;
  record->bump_third = 3;
  record->callback = PairCallback;
  // The pair (sb, sb) gets a byte beyond the usable record numbers, which has to be treated like
  // no record at all.
  kqgSubstance_pairs[sb * KQ_SUBSTANCE_SLOTS + sb] = 200;  // names no record

  // Exact comparison works here because the record's values are returned as stored, without
  // combining anything.
  EXPECT_EQ(0.11f, kq_Substance_PairStaticFriction(sa, sb));
  EXPECT_EQ(0.22f, kq_Substance_PairFriction(sa, sb));
  EXPECT_EQ(0.33f, kq_Substance_PairRestitution(sa, sb));
  float m, w, t;
  kq_Substance_PairBumps(sa, sb, &m, &w, &t);
  EXPECT_EQ(1.0f, m);
  EXPECT_EQ(2.0f, w);
  EXPECT_EQ(3.0f, t);
  kqSubstanceCallback ca, cb;
  kq_Substance_PairCallbacks(sa, sb, &ca, &cb);
  // The record's callback replaces those of both substances, so the second comes back null and the
  // event is not handled twice.
  EXPECT_TRUE(ca == PairCallback && cb == NULL);
  // The other order has no record.
  EXPECT_FLOAT_EQ(sqrtf(0.4f * 0.9f), kq_Substance_PairFriction(sb, sa));
  kq_Substance_PairCallbacks(sb, sa, &ca, &cb);
  // Without a record each side keeps its own callback, in the order in which the slots were
  // passed.
  EXPECT_TRUE(ca == CallbackB && cb == CallbackA);
  EXPECT_FLOAT_EQ(0.9f, kq_Substance_PairFriction(sb, sb)) << "a byte above 128";

  // Only one side of the pair is removed, yet its record goes too. The whole row and column of
  // that slot are cleared, so a substance registered there later does not inherit old pairs.
  kq_Substance_Remove(sb);
  EXPECT_TRUE(kqgSubstance_pair_records[5] == NULL);
  for (int j = 0; j < KQ_SUBSTANCE_SLOTS; j++) {
    EXPECT_EQ(0, kqgSubstance_pairs[sb * KQ_SUBSTANCE_SLOTS + j]) << j;
    EXPECT_EQ(0, kqgSubstance_pairs[j * KQ_SUBSTANCE_SLOTS + sb]) << j;
  }
  EXPECT_TRUE(kqgSubstances[sb] == NULL);
  EXPECT_TRUE(kqgSubstances[sa] != NULL);
}

TEST_F(DynSubstances, BadIndicesAndEmptySlotsFallBack) {
  // With nothing registered every pair is a substance of zeros.
  EXPECT_EQ(0.0f, kq_Substance_PairFriction(3, 9));
  EXPECT_EQ(0.0f, kq_Substance_PairRestitution(70, 1000));
  // Both start as non-null, so finding null afterwards shows that they were written.
  kqSubstanceCallback ca = CallbackA, cb = CallbackA;
  EXPECT_EQ(0, kq_Substance_PairCallbacks(5, 6, &ca, &cb));
  EXPECT_TRUE(ca == NULL && cb == NULL);

  ASSERT_EQ(0, kq_Substances_RegisterStandard());
  // 64 and above count as 0 ("DEFAULT"), an empty slot answers slot 0.
  EXPECT_FLOAT_EQ(sqrtf(0.3f * 0.46f), kq_Substance_PairFriction(64, 1));
  EXPECT_FLOAT_EQ(sqrtf(0.3f * 0.46f), kq_Substance_PairFriction(0xFFFFFFFFu, 1));
  EXPECT_FLOAT_EQ(sqrtf(0.3f * 0.46f), kq_Substance_PairFriction(50, 1));
  float m = -1, w = -1, t = -1;
  EXPECT_EQ(0, kq_Substance_PairBumps(63, 64, &m, &w, &t));
  EXPECT_EQ(0.0f, m);
  // Null outputs are accepted, for a caller that does not want the values.
  EXPECT_EQ(0, kq_Substance_PairBumps(63, 64, NULL, NULL, NULL));

  // Removing what is not there does nothing.
  kq_Substance_Remove(-1);
  kq_Substance_Remove(64);
  kq_Substance_Remove(50);
  EXPECT_TRUE(kqgSubstances[0] != NULL);
}

TEST_F(DynSubstances, AFullTableRefusesWithAnErrorAndStoresNothing) {
  kqSubstance s = Plain(0.5f);
  // Each registration takes the lowest free slot, so the returned numbers count up from 0 to 63.
  for (int i = 0; i < KQ_SUBSTANCE_SLOTS; i++) ASSERT_EQ(i, kq_Substance_Register(&s));
  kqMemStats before;
  // Counted with the table already full, so a block that the refused call left behind would show.
  MemGetStats(&before);
  EXPECT_EQ(-1, kq_Substance_Register(&s));
  EXPECT_EQ(KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL, kqgLast_error);
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(before.live_blocks, after.live_blocks);

  // Registering the standard rows into a full table fails at once.
  EXPECT_EQ(KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL, kq_Substances_RegisterStandard());
  kq_Substance_Remove(10);
  EXPECT_EQ(10, kq_Substance_Register(&s)) << "the first empty slot";
}

TEST_F(DynSubstances, StandardRowsStoredBeforeAFailureAreListedAndFreed) {
  kqSubstance s = Plain(0.5f);
  // This leaves room for three rows: DEFAULT, SOFT_WOOD and PAINTED_SOFT_WOOD go into slots 61 to
  // 63 and the fourth row fails.
  for (int i = 0; i < KQ_SUBSTANCE_SLOTS - 3; i++) ASSERT_GE(kq_Substance_Register(&s), 0);
  EXPECT_EQ(KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL, kq_Substances_RegisterStandard());
  EXPECT_EQ(1, kqgSubstances[KQ_SUBSTANCE_SLOTS - 3]->id) << "DEFAULT went to the first free slot";
  // Removal goes by the slots that the rows really received. Taking slots 0 to 40 instead would
  // delete the caller's own substances and leave these three behind.
  EXPECT_EQ(0, kq_Substances_RemoveStandard());
  for (int i = KQ_SUBSTANCE_SLOTS - 3; i < KQ_SUBSTANCE_SLOTS; i++)
    EXPECT_TRUE(kqgSubstances[i] == NULL) << i;
  EXPECT_TRUE(kqgSubstances[0] != NULL) << "the others stay";
}

// ---- The same pair values in every build ----

uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Static friction, sliding friction, restitution and the three bump values
// of pair (a, b), hashed per row so that the table stays small but any
// changed bit shows.
uint32_t PairRowHash(int a) {
  uint32_t h = 2166136261u;
  for (int b = 0; b < KQ_STANDARD_SUBSTANCES; b++) {
    float m, w, t;
    // The bump values are fetched first, because the array below copies m, w and t.
    kq_Substance_PairBumps(a, b, &m, &w, &t);
    const float values[6] = {kq_Substance_PairStaticFriction(a, b),
                             kq_Substance_PairFriction(a, b),
                             kq_Substance_PairRestitution(a, b),
                             m,
                             w,
                             t};
    for (float v : values) h = (h ^ Bits(v)) * 16777619u;
  }
  return h;
}

// One hash for each slot a, in the order of kRows. A deliberate change to a standard row or to a
// pair formula calls for a new table.
const uint32_t kPairTable[KQ_STANDARD_SUBSTANCES] = {
#include "kq_DynSubstances_table.inc"
};

TEST_F(DynSubstances, EveryBuildGivesTheTabledPairValues) {
  // The table was empty before, so slot a holds row a, as the hashes assume. They are compared bit
  // for bit, with no tolerance for a build that rounds differently.
  ASSERT_EQ(0, kq_Substances_RegisterStandard());
  for (int a = 0; a < KQ_STANDARD_SUBSTANCES; a++)
    EXPECT_EQ(kPairTable[a], PairRowHash(a)) << kRows[a].name;
}

// Prints kq_DynSubstances_table.inc (run once with --gtest_also_run_disabled_tests).
TEST_F(DynSubstances, DISABLED_PrintTable) {
  ASSERT_EQ(0, kq_Substances_RegisterStandard());
  // Each line is written as an array element with its comma, ready to be included in kPairTable's
  // initialiser.
  for (int a = 0; a < KQ_STANDARD_SUBSTANCES; a++) printf("    0x%08Xu,\n", PairRowHash(a));
}

}  // namespace

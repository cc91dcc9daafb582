// Substances and substance pairs (see kq_DynSubstances.h).
#include "kq_DynSubstances.h"

#include <stddef.h>

#include "kq_Debug.h"
#include "kq_Memory.h"

// Owns a fixed table of heap-allocated substance records and answers what a touching pair of them
// yields. Registration copies a record into the table and removal frees it along with the pair
// records tied to it, so a pointer obtained from the table must not be kept across a removal. The
// pair queries try a pair record first and otherwise combine two substances through
// kq_Substance_Get, which falls back to a record of zeros, so they need no NULL checks. All of
// this state is global and changed without a lock.
kqSubstance* kqgSubstances[KQ_SUBSTANCE_SLOTS];
// The order of a pair matters: (3, 5) is byte 3 x 64 + 5 = 197, while (5, 3) is byte 325.
uint8_t kqgSubstance_pairs[KQ_SUBSTANCE_SLOTS * KQ_SUBSTANCE_SLOTS];
kqSubstance* kqgSubstance_pair_records[KQ_SUBSTANCE_PAIR_RECORDS + 1];
// Its callbacks are NULL and its numbers 0, so a look-up in an empty table still gives a readable
// record.
const kqSubstance kqgZero_substance = {};

// density, static and sliding friction, restitution, no-clamp, the three
// bump values, values 8 and 9, the two callbacks, id, name.
const kqSubstance kqgStandard_substances[KQ_STANDARD_SUBSTANCES] = {
    {1000.0f, 0.3f, 0.3f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 1, "DEFAULT"},
    {600.0f, 0.58f, 0.46f, 0.45f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 2, "SOFT_WOOD"},
    {600.0f, 0.5f, 0.42f, 0.45f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 3,
     "PAINTED_SOFT_WOOD"},
    {720.0f, 0.55f, 0.5f, 0.46f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 4, "HARD_WOOD"},
    {700.0f, 0.38f, 0.29f, 0.14f, 0, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f, NULL, NULL, 5, "CARPETED_FLOOR"},
    {800.0f, 0.5f, 0.5f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, 6, "PLANT"},
    {900.0f, 0.5f, 0.5f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, 7, "FLESH"},
    {1000.0f, 0.63f, 0.58f, 0.5f, 0, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, NULL, NULL, 8, "RUBBER"},
    {300.0f, 0.42f, 0.42f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f, NULL, NULL, 9, "TEXTILE_LOOSE"},
    {300.0f, 0.25f, 0.25f, 0.71f, 0, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f, NULL, NULL, 10, "TEXTILE_TAUT"},
    {1500.0f, 0.25f, 0.21f, 0.77f, 0, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, NULL, NULL, 14, "CARBON_FIBRE"},
    {950.0f, 0.25f, 0.21f, 0.63f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.8f, NULL, NULL, 16, "PLASTIC"},
    {2500.0f, 0.33f, 0.33f, 0.89f, 0, 0.0f, 0.0f, 0.0f, 0.1f, 1.0f, NULL, NULL, 17, "GLASS"},
    {1650.0f, 0.33f, 0.33f, 0.77f, 0, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f, NULL, NULL, 19, "BRICKS"},
    {2300.0f, 0.33f, 0.33f, 0.77f, 0, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f, NULL, NULL, 20,
     "SMOOTH_CONCRETE"},
    {2300.0f, 0.67f, 0.5f, 0.77f, 0, 0.005f, 0.02f, 80.0f, 0.9f, 0.0f, NULL, NULL, 21,
     "ROUGH_CONCRETE"},
    {3750.0f, 0.67f, 0.5f, 0.89f, 0, 0.02f, 0.05f, 100.0f, 0.9f, 0.0f, NULL, NULL, 22, "STONE"},
    {1000.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, 23, "WATER"},
    {750.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, 24, "OIL"},
    {750.0f, 0.0f, 0.0f, 0.5f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, 26, "GREASE"},
    {1000.0f, 0.3f, 0.3f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, NULL, NULL, 40, "STAIRS"},
    {1000.0f, 0.3f, 0.3f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 41, "STICKY"},
    {1000.0f, 0.3f, 0.3f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f, NULL, NULL, 38, "ASTROTURF"},
    {2000.0f, 0.92f, 0.92f, 0.14f, 0, 0.1f, 0.5f, 100.0f, 0.2f, 0.0f, NULL, NULL, 36, "LONG_GRASS"},
    {2000.0f, 0.92f, 0.92f, 0.0f, 0, 0.03f, 2.0f, 100.0f, 0.2f, 0.0f, NULL, NULL, 34, "SOFT_MUD"},
    {1000.0f, 0.3f, 0.3f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, NULL, NULL, 39, "SOFT_TARMAC"},
    {19000.0f, 0.21f, 0.21f, 0.14f, 0, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, NULL, NULL, 11, "GOLD"},
    {7700.0f, 0.25f, 0.25f, 0.32f, 0, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, NULL, NULL, 12, "STEEL"},
    {2000.0f, 0.25f, 0.21f, 0.55f, 0, 0.0f, 0.0f, 0.0f, 0.2f, 0.5f, NULL, NULL, 15, "FIBRE_GLASS"},
    {1200.0f, 0.63f, 0.25f, 0.25f, 0, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f, NULL, NULL, 18, "PERSPEX"},
    {2700.0f, 0.29f, 0.29f, 0.24f, 0, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, NULL, NULL, 13, "ALUMINIUM"},
    {750.0f, 0.5f, 0.25f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, NULL, NULL, 27, "GOOP"},
    {2100.0f, 0.77f, 0.71f, 0.58f, 0, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, NULL, NULL, 28, "ROAD_TARMAC"},
    {2100.0f, 0.84f, 0.79f, 0.67f, 0, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f, NULL, NULL, 29, "RACE_TARMAC"},
    {3750.0f, 0.25f, 0.17f, 0.0f, 0, 0.05f, 1.0f, 50.0f, 0.6f, 0.0f, NULL, NULL, 30, "SAND"},
    {3750.0f, 0.89f, 0.67f, 0.5f, 0, 0.2f, 1.0f, 100.0f, 0.9f, 0.0f, NULL, NULL, 31, "ROCK"},
    {3000.0f, 0.58f, 0.58f, 0.14f, 0, 0.05f, 0.5f, 100.0f, 0.8f, 0.0f, NULL, NULL, 32,
     "DIRT_TRACK"},
    {2500.0f, 0.25f, 0.25f, 0.1f, 0, 0.03f, 2.0f, 100.0f, 0.8f, 0.0f, NULL, NULL, 33, "MUD"},
    {2000.0f, 0.83f, 0.83f, 0.24f, 0, 0.05f, 0.5f, 100.0f, 0.7f, 0.0f, NULL, NULL, 35,
     "SHORT_GRASS"},
    {3000.0f, 1.0f, 1.0f, 0.0f, 0, 0.05f, 0.02f, 20.0f, 0.9f, 0.0f, NULL, NULL, 37, "GRAVEL_TRAP"},
    {950.0f, 0.0f, 0.0f, 0.5f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, NULL, NULL, 25, "ICE"},
};

namespace {

// The slots the standard rows were registered into, in table order.
int standard_slots[KQ_STANDARD_SUBSTANCES];
// Only the first standard_count entries of standard_slots are valid.
int standard_count = 0;

// The caller keeps the index below 64 x 64. Several bytes may name the same record: setting its
// pointer to NULL prevents a second free, and a byte still naming it then finds no record, so that
// pair is combined from its substances.
void FreePairByte(uint32_t at) {
  const uint32_t n = kqgSubstance_pairs[at];
  if (n == 0) return;
  // A byte can reach 255 but the array ends at index 128, so a value such as 200 frees nothing and
  // is only cleared.
  if (n <= KQ_SUBSTANCE_PAIR_RECORDS && kqgSubstance_pair_records[n]) {
    MemFree(kqgSubstance_pair_records[n]);
    kqgSubstance_pair_records[n] = NULL;
  }
  kqgSubstance_pairs[at] = 0;
}

}  // namespace

int kq_Substance_Register(const kqSubstance* record) {
  // A NULL record is refused before the table is searched, and the table stays as it was.
  if (!record) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return -1;
  }
  // The search takes the lowest gap: with slots 0, 1 and 3 filled the answer is 2. A slot is
  // therefore unrelated to the record's id and is reused after a removal.
  int slot = 0;
  while (slot < KQ_SUBSTANCE_SLOTS && kqgSubstances[slot]) slot++;
  if (slot == KQ_SUBSTANCE_SLOTS) {
    kqgLast_error = KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL;
    return -1;
  }
  kqSubstance* copy = static_cast<kqSubstance*>(MemAlloc(sizeof(kqSubstance), KQ_MEM_ZERO));
  if (!copy) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return -1;
  }
  *copy = *record;
  // The copy must not depend on how long the caller's string lives.
  copy->name = NULL;
  kqgSubstances[slot] = copy;
  kqgLast_error = KQ_ERROR_NONE;
  return slot;
}

// In an empty table the rows land in slots 0 to 40, which makes DEFAULT, in slot 0, the fallback
// for bad indices. Slots follow row order, not id: CARBON_FIBRE has id 14 but gets slot 10.
int kq_Substances_RegisterStandard(void) {
  // A second registration starts from an empty list, so no row is listed twice.
  if (standard_count != 0) kq_Substances_RemoveStandard();
  for (int i = 0; i < KQ_STANDARD_SUBSTANCES; i++) {
    const int slot = kq_Substance_Register(&kqgStandard_substances[i]);
    if (slot < 0) return kqgLast_error;
    // Counted only after success, so a run that stops early leaves a list that matches what was
    // stored.
    standard_slots[standard_count++] = slot;
  }
  return 0;
}

void kq_Substance_Remove(int slot) {
  if (slot < 0 || slot >= KQ_SUBSTANCE_SLOTS || !kqgSubstances[slot]) return;
  MemFree(kqgSubstances[slot]);
  kqgSubstances[slot] = NULL;
  // For slot 3 the row is bytes 192 to 255 and the column is bytes 3, 67, 131 and so on. Both
  // calls meet at the diagonal byte when j equals slot; the second finds 0 and returns.
  for (uint32_t j = 0; j < KQ_SUBSTANCE_SLOTS; j++) {
    FreePairByte(static_cast<uint32_t>(slot) * KQ_SUBSTANCE_SLOTS + j);
    FreePairByte(j * KQ_SUBSTANCE_SLOTS + static_cast<uint32_t>(slot));
  }
}

int kq_Substances_RemoveStandard(void) {
  for (int i = 0; i < standard_count; i++) kq_Substance_Remove(standard_slots[i]);
  // Emptying the list keeps a repeated call from freeing slots that have since been given to other
  // substances.
  standard_count = 0;
  return 0;
}

int kq_Substance_PairBumps(uint32_t a, uint32_t b, float* magnitude, float* wavelength,
                           float* third) {
  float m, w, t;
  // A pair record's bump values are used as they stand, with no maximum or mean.
  if (const kqSubstance* pair = kq_Substance_PairRecord(a, b)) {
    m = pair->bump_magnitude;
    w = pair->bump_wavelength;
    t = pair->bump_third;
  } else {
    const kqSubstance* sa = kq_Substance_Get(a);
    const kqSubstance* sb = kq_Substance_Get(b);
    // ROUGH_CONCRETE (0.005, 0.02, 80) against STONE (0.02, 0.05, 100) gives magnitude 0.02,
    // wavelength 0.035 and third value 90.
    m = sa->bump_magnitude > sb->bump_magnitude ? sa->bump_magnitude : sb->bump_magnitude;
    if (sa->bump_magnitude != 0.0f && sb->bump_magnitude != 0.0f) {
      w = (sa->bump_wavelength + sb->bump_wavelength) * 0.5f;
      t = (sa->bump_third + sb->bump_third) * 0.5f;
    } else {
      // A surface with zero magnitude must not dilute the other's values: DEFAULT against STONE
      // keeps STONE's 0.05 and 100 instead of halving them.
      const kqSubstance* from = sa->bump_magnitude == 0.0f ? sb : sa;
      w = from->bump_wavelength;
      t = from->bump_third;
    }
  }
  // NaN is replaced only here, after the combining, so one check covers both the pair record and
  // the combined values.
  if (magnitude) *magnitude = kq_Substance_NotNaN(m);
  if (wavelength) *wavelength = kq_Substance_NotNaN(w);
  if (third) *third = kq_Substance_NotNaN(t);
  return 0;
}

// Either result may be NULL, as it is for the standard rows, so the caller tests before calling.
// Without a pair record, swapping a and b swaps the results; with one, (b, a) is looked up through
// its own byte.
int kq_Substance_PairCallbacks(uint32_t a, uint32_t b, kqSubstanceCallback* callback_a,
                               kqSubstanceCallback* callback_b) {
  kqSubstanceCallback first, second;
  if (const kqSubstance* pair = kq_Substance_PairRecord(a, b)) {
    first = pair->callback;
    second = pair->callback2;
  } else {
    first = kq_Substance_Get(a)->callback;
    second = kq_Substance_Get(b)->callback;
  }
  if (callback_a) *callback_a = first;
  if (callback_b) *callback_b = second;
  return 0;
}

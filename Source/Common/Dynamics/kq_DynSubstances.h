// Substances and substance pairs.
//
// A substance says what a surface or a body is made of. It is named by its
// slot, 0 to 63, in the substance table; an index of 64 or more counts as 0,
// and an empty slot answers as slot 0 (or, when slot 0 is empty too, as a
// substance of zeros). The contact code asks for the values of a pair: a
// pair record, when the pair byte of (a, b) names one, answers for the
// pair; otherwise the values are combined from the two substances.
//
// Pair tables: one byte per ordered pair at a x 64 + b, 0 for none or n (1
// to 128) for pair record n; a byte above 128 names no record. Pair records
// have the layout of kqSubstance and are heap blocks; nothing in the engine
// makes them, Remove frees them.
#ifndef KQ_DYNSUBSTANCES_H
#define KQ_DYNSUBSTANCES_H

#include <stdint.h>
#include <xmmintrin.h>

struct kqCollisionEvent;

enum { KQ_SUBSTANCE_SLOTS = 64, KQ_SUBSTANCE_PAIR_RECORDS = 128, KQ_STANDARD_SUBSTANCES = 41 };

// Called with a collision event of the pair.
typedef void (*kqSubstanceCallback)(kqCollisionEvent* event);

struct kqSubstance {
  float density;  // kg / m^3; stored, not read
  float static_friction;
  float sliding_friction;
  float restitution;
  uint32_t no_clamp;  // non-zero lets a pair's restitution exceed 1
  float bump_magnitude;
  float bump_wavelength;
  float bump_third;
  float value8;  // stored, not read
  float value9;  // stored, not read
  kqSubstanceCallback callback;
  kqSubstanceCallback callback2;  // a pair record's callback of b; else unused
  uint16_t id;
  const char* name;  // rows of the standard table only; a registered copy has none
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqSubstance) == 56, "twelve words, the id and the name");
#endif

// The table, the pair bytes and the pair records (index 1 to 128; 0 unused).
extern kqSubstance* kqgSubstances[KQ_SUBSTANCE_SLOTS];
extern uint8_t kqgSubstance_pairs[KQ_SUBSTANCE_SLOTS * KQ_SUBSTANCE_SLOTS];
extern kqSubstance* kqgSubstance_pair_records[KQ_SUBSTANCE_PAIR_RECORDS + 1];
// The standard rows, in registration order, with their names.
extern const kqSubstance kqgStandard_substances[KQ_STANDARD_SUBSTANCES];

// Copies the record (without its name) into the first empty slot; answers
// the slot. -1 with kqgLast_error KQ_ERROR_DYN_SUBSTANCE_TABLE_FULL when
// every slot is taken, or KQ_ERROR_NO_MEMORY; nothing is stored then.
int kq_Substance_Register(const kqSubstance* record);
// Registers the 41 standard rows in order and keeps their slots. 0, or the
// code of the first row that cannot be stored (the rows stored so far stay
// listed, so kq_Substances_RemoveStandard frees them).
int kq_Substances_RegisterStandard(void);
// Frees the substance and every pair record named in its row and column of
// the pair bytes, and clears those bytes and the slot. A slot outside 0-63
// or an empty slot: nothing.
void kq_Substance_Remove(int slot);
// kq_Substance_Remove of every listed standard slot; empties the list. 0.
int kq_Substances_RemoveStandard(void);

// ---- Pair values ---------------------------------------------------------------------
//
// Never NaN. Inline: the contact code asks for them at every contact, and a
// call would cost more than the look-up.

// A substance of zeros, for an empty slot 0.
extern const kqSubstance kqgZero_substance;

// The substance of an index: 64 and above count as 0, an empty slot answers
// slot 0, an empty slot 0 the substance of zeros.
inline const kqSubstance* kq_Substance_Get(uint32_t index) {
  if (index >= KQ_SUBSTANCE_SLOTS) index = 0;
  if (const kqSubstance* s = kqgSubstances[index]) return s;
  return kqgSubstances[0] ? kqgSubstances[0] : &kqgZero_substance;
}

// The pair record of (a, b), or NULL.
inline const kqSubstance* kq_Substance_PairRecord(uint32_t a, uint32_t b) {
  if (a >= KQ_SUBSTANCE_SLOTS) a = 0;
  if (b >= KQ_SUBSTANCE_SLOTS) b = 0;
  const uint32_t n = kqgSubstance_pairs[a * KQ_SUBSTANCE_SLOTS + b];
  if (n == 0 || n > KQ_SUBSTANCE_PAIR_RECORDS) return (const kqSubstance*)0;
  return kqgSubstance_pair_records[n];
}

// 0 for NaN.
inline float kq_Substance_NotNaN(float f) { return f == f ? f : 0.0f; }

// sqrt(x y) through the SSE square root (correctly rounded, no library
// call); a product that is negative or NaN gives 0 (the maximum with 0
// answers 0 for NaN), without a branch to mispredict.
inline float kq_Substance_RootOfProduct(float x, float y) {
  const __m128 product = _mm_max_ss(_mm_set_ss(x * y), _mm_setzero_ps());
  return _mm_cvtss_f32(_mm_sqrt_ss(product));
}

// sqrt(a.static x b.static); a negative product gives 0.
inline float kq_Substance_PairStaticFriction(uint32_t a, uint32_t b) {
  if (const kqSubstance* pair = kq_Substance_PairRecord(a, b))
    return kq_Substance_NotNaN(pair->static_friction);
  return kq_Substance_RootOfProduct(kq_Substance_Get(a)->static_friction,
                                    kq_Substance_Get(b)->static_friction);
}
// sqrt(a.sliding x b.sliding); a negative product gives 0.
inline float kq_Substance_PairFriction(uint32_t a, uint32_t b) {
  if (const kqSubstance* pair = kq_Substance_PairRecord(a, b))
    return kq_Substance_NotNaN(pair->sliding_friction);
  return kq_Substance_RootOfProduct(kq_Substance_Get(a)->sliding_friction,
                                    kq_Substance_Get(b)->sliding_friction);
}
// The mean of the two; at or below 0 (or NaN) 0; at or above 1 clamped to 1
// unless a or b has the no-clamp flag.
inline float kq_Substance_PairRestitution(uint32_t a, uint32_t b) {
  if (const kqSubstance* pair = kq_Substance_PairRecord(a, b))
    return kq_Substance_NotNaN(pair->restitution);
  const kqSubstance* sa = kq_Substance_Get(a);
  const kqSubstance* sb = kq_Substance_Get(b);
  const float r = (sa->restitution + sb->restitution) * 0.5f;
  if (!(r > 0.0f)) return 0.0f;
  if (r >= 1.0f && !sa->no_clamp && !sb->no_clamp) return 1.0f;
  return r;
}
// The larger magnitude (b's on a tie); wavelength and third value are the
// means when both magnitudes are non-zero, b's when a's is 0, else a's.
// Any out pointer may be NULL. 0.
int kq_Substance_PairBumps(uint32_t a, uint32_t b, float* magnitude, float* wavelength,
                           float* third);
// a's and b's collision callbacks (the pair record's two words for a pair
// with one). Either out pointer may be NULL. 0.
int kq_Substance_PairCallbacks(uint32_t a, uint32_t b, kqSubstanceCallback* callback_a,
                               kqSubstanceCallback* callback_b);

#endif

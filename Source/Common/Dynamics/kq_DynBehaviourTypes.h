// The standard trigger and behaviour types: 22 trigger types (0 to 21), 54
// behaviour types in 55 slots (slot 4 stays empty) and 98 templates, made by
// kq_Behaviours_Init at dynamics start-up and freed by kq_Behaviours_Shutdown.
// The rest of the dynamics reaches them by number through the two tables.
//
// Time t is kq_GetFramePeriod () in seconds, read when a test or act runs.
// Angles are degrees. A spin of rate r (turns per second) keeps the period
// 1 / r and turns by a = 360 x (t - floor (t / period) x period) / period;
// a rate of 0 or one that is not finite gives a = 0.
//
// Body slots (1 to 3, 5 to 14) act on a lump with a body; layer slots (16 to
// 24) on a material with the layer (and, but for slot 16's bind, only while
// the layer has a texture transform); attribute slots on any owner whose
// class declares the attribute at least as large as what they write. A
// binding whose source should be a record but is NULL changes nothing. Every
// act answers 0 but slot 0's.
#ifndef KQ_DYNBEHAVIOURTYPES_H
#define KQ_DYNBEHAVIOURTYPES_H

#include <stdint.h>

#include "kq_DynBehaviours.h"
#include "kq_DynWaves.h"
#include "kq_Vector.h"

struct kqLump;

// ---- Trigger parameters ------------------------------------------------------------

// Word types (0 to 8, 18, 19): the source itself is the word; non-zero
// fires whatever the owner.
struct kqPeriodicTrigger {  // 9 to 16: copied from the source (zero without one)
  uint32_t word;
  float period;  // seconds; 0: the frame test on the word
  float next;    // 0 until the first test
};
struct kqCollisionTrigger {  // 17
  uint32_t word;
  uint32_t saved_flags;  // the object's dynamics flags at binding
};
struct kqPairTrigger {  // 20, 21
  uint32_t word;
  uint32_t unused;
};

// ---- Behaviour parameters, as stored --------------------------------------------------

struct kqRateIndexParams {  // 16, 25 to 27, 36; the source is {float rate, index}
  float period;
  int32_t index;  // the layer or attribute
};
struct kqIndexedWaveParams {  // 17 to 21; the source is {index, const kqWaveDesc*}
  int32_t index;
  kqWave wave;
};
struct kqAttributeWaveParams {  // 28 to 33, 37 to 39, 41 to 54; source as above
  int32_t index;
  kqWave wave;
  float previous;  // 41 to 43 and 45
  uint32_t first;  // 1 until the first act
};
struct kqWaveLine3Params {  // 14; source {desc, start x y z, end x y z}
  kqWave wave;
  kqV3 start;
  kqV3 delta;  // end - start
};
struct kqAttributeWaveLine3Params {  // 34; source as 14, then the attribute index
  kqWave wave;
  kqV3 start;
  kqV3 delta;
  int32_t index;
};
struct kqWaveLine2Params {  // 22 (layer) and 40 (attribute); source {desc, start u v, end u v,
                            // index}
  kqWave wave;
  kqV2 start;
  kqV2 delta;
  int32_t index;
};
struct kqFrameTableParams {  // 23, 24; source {desc, layer, count, const void* const* table}
  kqWave wave;
  int32_t layer;
  int32_t count;
  void** frames;  // an owned copy of the table; NULL without one
};
struct kqAxesParams {  // 15, copied
  kqLump* lump;
  uint32_t mask;  // bits 0, 1, 2: rotation rows taken from the lump
};
struct kqAttributeAxesParams {  // 35, copied
  int32_t index;
  kqLump* lump;
  uint32_t mask;
};

// What binders pass for the sources that are not copied as they stand.
struct kqRateIndexSource {
  float rate;  // turns per second
  int32_t index;
};
struct kqIndexedWaveSource {
  int32_t index;
  const kqWaveDesc* wave;
};
struct kqWaveLine3Source {
  const kqWaveDesc* wave;
  kqV3 start;
  kqV3 end;
};
struct kqAttributeWaveLine3Source {
  const kqWaveDesc* wave;
  kqV3 start;
  kqV3 end;
  int32_t index;
};
struct kqWaveLine2Source {
  const kqWaveDesc* wave;
  kqV2 start;
  kqV2 end;
  int32_t index;
};
struct kqFrameTableSource {
  const kqWaveDesc* wave;
  int32_t layer;
  int32_t count;
  void* const* table;  // count image maps
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqPeriodicTrigger) == 12, "periodic parameters");
static_assert(sizeof(kqCollisionTrigger) == 8 && sizeof(kqPairTrigger) == 8, "8-byte triggers");
static_assert(sizeof(kqRateIndexParams) == 8, "rate and index");
static_assert(sizeof(kqIndexedWaveParams) == 40, "indexed wave");
static_assert(sizeof(kqAttributeWaveParams) == 48, "attribute wave");
static_assert(sizeof(kqWaveLine3Params) == 60, "wave line 3D");
static_assert(sizeof(kqAttributeWaveLine3Params) == 64, "attribute wave line 3D");
static_assert(sizeof(kqWaveLine2Params) == 56, "wave line 2D");
static_assert(sizeof(kqFrameTableParams) == 48, "frame table");
static_assert(sizeof(kqAxesParams) == 8 && sizeof(kqAttributeAxesParams) == 12, "axes");
#endif

// The handle of the texture animation pool (0 when absent).
uint32_t kq_Behaviours_TextureAnimationPool(void);

// The frame test: fires on a non-zero word, for an owner that is not a
// lump, and for a lump with flag 0x4000 or 0x8000.
int FrameTriggerTest(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger, void* word);
// The periodic test on a kqPeriodicTrigger (at most five periods caught up).
int PeriodicTriggerTest(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                        void* parameters);
// Slot 0's act: calls the function held in the word with (owner, trigger).
int CallFunctionBehaviour(void* owner, kqBehaviourType* behaviour, kqTriggerType* trigger,
                          void* function);

#endif

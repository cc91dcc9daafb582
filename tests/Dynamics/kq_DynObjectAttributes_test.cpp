// The attributes of the dynamic-objects class: where each lies, their bits,
// the replay form of the dynamics matrix with its velocity callbacks, and
// the playback of "MAKE_MATRIX_GLOBAL" records.
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"

namespace {

// Checks the attribute table that the dynamic-object class declares and the replay code that rests
// on it. The fixture starts memory, replay and dynamics in that order, makes one object with no
// shape, then undoes this in reverse and compares the count of live memory blocks. The tests go
// from the table itself to the 16-byte packed form of a matrix, the velocity that playback derives
// from two matrices, and the playback of switches between local and global matrices.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

kqM34 Turned(const kqV3& axis, float degrees, const kqV3& origin) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  m.row[3] = origin;
  return m;
}

class DynObjectAttributes : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    MakeBehaviourSizeClasses();
    MemGetStats(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    lump_ = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
    ASSERT_EQ(lump_, kq_DynObject_Create(lump_, NULL, NULL));
  }
  void TearDown() override {
    kq_Lump_Destroy(lump_);
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    kq_AR_Shutdown();
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before_.live_blocks, after.live_blocks);
    MemShutdown();
  }
  kqMemStats before_;
  kqLump* lump_ = NULL;
};

// Each index is tied to the address of its field, its size in bytes and its bit, which is 1
// shifted by the index, so index 11 gives 0x800. A matrix takes 48 bytes as 4 rows of 3 floats.
TEST_F(DynObjectAttributes, EachIndexIsItsFieldWithItsSizeAndBit) {
  kqPhysBody* b = lump_->body;
  struct Case {
    int index;
    const void* field;
    uint32_t size;
    int global;
  } const cases[] = {
      {0, &lump_->matrix, 48, kqgAttr_render_matrix},
      {1, &b->dyn_matrix, 48, kqgAttr_dyn_matrix},
      {2, &b->velocity, 12, kqgAttr_velocity},
      {3, &b->omega, 12, kqgAttr_omega},
      {4, &b->mass, 4, kqgAttr_mass},
      {5, &b->com, 12, kqgAttr_com},
      {6, &b->moments, 12, kqgAttr_moments},
      {7, &b->density, 4, kqgAttr_density},
      {8, &b->shape, 4, kqgAttr_shape},
      {9, &b->substance, 4, kqgAttr_substance},
      {10, &b->velocity_at_start, 12, kqgAttr_velocity_at_start},
      {11, &b->local_to_parent, 48, kqgAttr_local_to_parent},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    EXPECT_EQ(c.field, kq_DynElement_GetAttributePtr(lump_, c.index, &size)) << c.index;
    EXPECT_EQ(c.size, size) << c.index;
    EXPECT_EQ(c.index, c.global);
    EXPECT_EQ(1u << c.index, kqgAttr_bits[c.index]);
  }
  EXPECT_TRUE(kq_DynElement_GetAttributePtr(lump_, 12, NULL) == NULL);
  // Only the dynamics matrix has a replay form.
  for (int i = 0; i < KQ_DYN_OBJECT_ATTRIBUTES; i++)
    EXPECT_EQ(i == 1, kqgDyn_object_class->attributes[i]->replay != NULL) << i;
  const kqAttributeReplay* replay = kqgDyn_object_class->attributes[1]->replay;
  EXPECT_EQ(16u, replay->record_size);
  EXPECT_TRUE(replay->pack == PackMatrixForReplay && replay->unpack == UnpackMatrixFromReplay);
  EXPECT_TRUE(replay->playback[0] == ReplayMatrixForward &&
              replay->playback[1] == ReplayMatrixBackward);
  EXPECT_EQ(1u, replay->flags);
}

TEST_F(DynObjectAttributes, DeclaringTwiceOrOnNoClassIsRefused) {
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, DeclareDynObjectAttributes(kqgDyn_object_class));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, DeclareDynObjectAttributes(NULL));
  EXPECT_EQ(11, kqgDyn_object_class->last_attribute) << "nothing declared beyond the twelve";
}

TEST_F(DynObjectAttributes, TheReplayFormKeepsTheRotationAndTheOriginWithinOneStep) {
  // Origins are packed over -10000 to 10000, a width of 20000, so one code step is 20000 /
  // 2097150, about 0.0095. The first row's z of 0.003 is smaller than a step and may come back as
  // a neighbouring code.
  const float step = 20000.0f / 2097150.0f;
  kqV3 axis = V(0.3f, -0.5f, 0.81f);
  kq_V3_Normalise(&axis, &axis);
  // In the third row each component is clamped by itself: x 15000 becomes 10000 and y -20000
  // becomes -10000, while z stays 5.
  struct Case {
    kqV3 origin, expected;
    float tolerance;
  } const cases[] = {
      {V(1234.567f, -9876.54f, 0.003f), V(1234.567f, -9876.54f, 0.003f), step},
      {V(10000, -10000, 0), V(10000, -10000, 0), step},
      {V(15000, -20000, 5), V(10000, -10000, 5), step},  // outside: clamped
  };
  for (const Case& c : cases) {
    const kqM34 m = Turned(axis, 37, c.origin);
    uint8_t record[16];
    ASSERT_EQ(0, PackMatrixForReplay(NULL, record, &m, 16, 48));
    kqM34 back;
    // All bits set is a NaN in each float, and a NaN fails EXPECT_NEAR, so a component that the
    // unpacking leaves unwritten is caught.
    memset(&back, 0xFF, sizeof back);
    ASSERT_EQ(0, UnpackMatrixFromReplay(NULL, &back, record, 48, 16));
    for (int r = 0; r < 3; r++)
      for (int k = 0; k < 3; k++) EXPECT_NEAR(m.row[r].v[k], back.row[r].v[k], 1e-4f) << r << k;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(c.expected.v[k], back.row[3].v[k], c.tolerance) << k;
  }
  // A quaternion of no length (every code in the middle of its range).
  uint8_t zero[16];
  // Bytes 0 to 7 hold four 16-bit codes, low byte first; FF 7F reads as 0x7FFF, or 32767. All four
  // decode to zero, and a zero quaternion can't be normalised, so the unpacking must fall back to
  // the identity rotation.
  for (int i = 0; i < 8; i += 2) {
    zero[i] = 0xFF;
    zero[i + 1] = 0x7F;
  }
  memset(zero + 8, 0, 8);
  kqM34 back;
  ASSERT_EQ(0, UnpackMatrixFromReplay(NULL, &back, zero, 48, 16));
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(r == k ? 1.0f : 0.0f, back.row[r].v[k]) << r << k;
}

TEST_F(DynObjectAttributes, PlaybackDerivesTheVelocityOfTheCentreOfMass) {
  kqPhysBody* b = lump_->body;
  // With the centre of mass away from the origin, the turn of 10 degrees moves it as well as the
  // shift does. Using the origin alone would give 0.2 / 0.04 = 5 along x, which the check would
  // reject.
  b->com = V(1, 0.5f, 0);  // off the origin
  const kqM34 first = Turned(V(0, 0, 1), 0, V(0, 0, 0));
  const kqM34 second = Turned(V(0, 0, 1), 10, V(0.2f, -0.1f, 0.05f));
  kqV3 p1, p2;
  kq_M34_TransformPoint(&p1, &b->com, &first);
  kq_M34_TransformPoint(&p2, &b->com, &second);
  // Both directions get the earlier matrix first and the later one second, and so derive the same
  // velocity. It is reset to 9s each time so that the second callback can't pass on the first
  // one's result.
  for (auto callback : {ReplayMatrixForward, ReplayMatrixBackward}) {
    b->velocity = V(9, 9, 9);
    EXPECT_EQ(0, callback(lump_, 1, (void*)&first, (void*)&second));
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ((p2.v[k] - p1.v[k]) / 0.04f, b->velocity.v[k]);
  }
  // Backward with no earlier record: the object stands still.
  b->velocity = b->omega = b->omega_step = V(1, 2, 3);
  EXPECT_EQ(0, ReplayMatrixBackward(lump_, 1, NULL, (void*)&second));
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(0.0f, b->velocity.v[k]);
    EXPECT_EQ(0.0f, b->omega.v[k]);
    EXPECT_EQ(0.0f, b->omega_step.v[k]);
  }
  // An owner without a body is left alone.
  kqLump plain = {};
  EXPECT_EQ(0, ReplayMatrixForward(&plain, 1, (void*)&first, (void*)&second));
}

// The record value and direction decide the call; for 2 and 3 the type byte
// is hidden during it, so a skinned model's own matrix stays as it was.
TEST_F(DynObjectAttributes, MakeMatrixGlobalPlaybackAsATable) {
  struct SkinnedPayload {  // the skinned model's payload: its model, then its matrix
    void* model;
    kqM34 matrix;
  };
  // Bit 0 of the value names the state reached with direction 1, where 1 means global; directions
  // 0 and -1 reverse it, as {0, 0} ending global shows. Bit 1 asks for the type to be hidden, so
  // the payload matrix moves just for values 0 and 1.
  struct Case {
    uint32_t value;
    int direction;
    bool starts_global, ends_global, payload_moves;
  } const cases[] = {
      {1, 1, false, true, true},  {1, -1, true, false, true},  {0, 1, true, false, true},
      {0, 0, false, true, true},  {3, 1, false, true, false},  {3, -1, true, false, false},
      {2, 1, true, false, false}, {2, -1, false, true, false},
  };
  kqLump* parent = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
  parent->matrix.row[3] = V(5, 0, 0);
  for (const Case& c : cases) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_SKINNED_MODEL, NULL);
    kq_Lump_Attach(parent, lump);
    SkinnedPayload payload = {NULL, {}};
    kq_M34_Copy(&payload.matrix, kq_M34_Identity());
    lump->payload = &payload;
    lump->matrix.row[3] = V(1, 0, 0);
    if (c.starts_global) kq_Lump_MakeMatrixGlobal(lump);
    // Taken after the optional switch to global, which may itself move the payload, so that the
    // comparison sees the playback alone.
    const kqM34 payload_before = payload.matrix;
    EXPECT_EQ(0, PlayMakeMatrixGlobal(0, (void*)&c.value, 4, lump, c.direction));
    EXPECT_EQ(c.ends_global, (lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) != 0) << c.value;
    EXPECT_EQ(KQ_LUMP_TYPE_SKINNED_MODEL, lump->type);
    EXPECT_FLOAT_EQ(c.ends_global ? 6.0f : 1.0f, lump->matrix.row[3].v[0]) << c.value;
    EXPECT_EQ(c.payload_moves, memcmp(&payload_before, &payload.matrix, sizeof(kqM34)) != 0)
        << c.value << " " << c.direction;
    // The payload is a local variable, so the lump must let go of it before it is destroyed.
    lump->payload = NULL;
    kq_Lump_Destroy(lump);
  }
  kq_Lump_Destroy(parent);
  EXPECT_EQ(0, PlayMakeMatrixGlobal(0, NULL, 4, NULL, 1));
}

}  // namespace

// The "DENT" replay session: its registration, the record size as the
// recorder packs it, and playback forward then backward restoring the
// vertices.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Particle.h"
#include "kq_TestModels.h"

namespace {

// Setup and teardown mirror each other: memory opens before the replay library and closes after
// it, and the model is released while both are still up.
class DentTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_AR_Init();
    kq_Dent_RegisterReplay();
    std::vector<kqV3> positions;
    // The vertices run from (0, 1, -2) to (5, 1, -2), so a push applied to the wrong vertex shows
    // up in the comparison.
    for (int i = 0; i < 6; i++) positions.push_back(kqV3{{(float)i, 1.0f, -2.0f}});
    model_ = MakeTestModel(positions, {}, 0);
  }
  void TearDown() override {
    kq_Model_Release(model_);
    kq_AR_Shutdown();
    // The session pointer is a global that outlives the fixture. Clearing it means the next test
    // can only find a session that its own SetUp registered.
    kqgDent_session = NULL;
    MemShutdown();
  }

  // A record for the model: direction, strength and one weight per vertex.
  std::vector<uint8_t> Record(kqModel* model, kqV3 direction, float strength,
                              const std::vector<uint8_t>& weights) {
    // The eight spare bytes keep a rounded size inside the buffer: six weights give a record size
    // of 29, which rounds to 32, while header and weights alone take 26.
    std::vector<uint8_t> bytes(KQ_DENT_HEADER_BYTES + weights.size() + 8, 0);
    kqDentRecord* const dent = (kqDentRecord*)bytes.data();
    dent->model = model;
    dent->direction = direction;
    dent->strength = strength;
    if (!weights.empty()) memcpy(dent->weights, weights.data(), weights.size());
    return bytes;
  }
  // Rounds up to a multiple of four: 29 becomes 32, and 24 stays 24.
  static uint32_t Rounded(uint32_t size) { return (size + 3) & ~3u; }

  kqV3* Positions() { return model_->prep->float3[0]; }

  kqModel* model_ = NULL;
};

TEST_F(DentTest, RegisteredAsASizedTypeWithoutPointerWords) {
  ASSERT_NE(nullptr, kqgDent_session);
  EXPECT_STREQ("DENT", kqgDent_session->name);
  // The fixed size is zero because the length varies with the model's vertex count, which the size
  // callback works out from the record.
  EXPECT_EQ(0u, kqgDent_session->record_size);
  EXPECT_EQ(DentRecordSize, kqgDent_session->size_callback);
  EXPECT_EQ(DentPlayback, kqgDent_session->playback);
  EXPECT_EQ((uint32_t)KQ_AR_FLAG_NO_POINTER, kqgDent_session->flags);

  std::vector<uint8_t> dent = Record(model_, kqV3{{0, 1, 0}}, 0.5f, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(6u + 23u, DentRecordSize(NULL, dent.data()));
  std::vector<uint8_t> none = Record(NULL, kqV3{{0, 1, 0}}, 0.5f, {});
  // A record with a null model counts no vertices, which leaves the constant 23.
  EXPECT_EQ(23u, DentRecordSize(NULL, none.data()));
}

TEST_F(DentTest, RecorderPacksTheRecordWithoutAPointerWord) {
  ASSERT_EQ(0, AR_SetUp(NULL, 4096, 2, 1024));
  AR_SetMode(3, 1, 0, 0);
  std::vector<uint8_t> dent = Record(model_, kqV3{{0, 1, 0}}, 0.5f, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(0, kq_AR_Record(kqgDent_session, NULL, dent.data()));
  kqARRingView ring;
  AR_GetRing(&ring);
  const uint32_t size = Rounded(6 + 23);  // 32, where the bare 26 bytes would round to 28
  // Bytes 2 and 3 of the entry are checked here; the packed record starts at byte 4, and its
  // length in words follows the record.
  EXPECT_EQ(kqgDent_session->id, ring.start[2]);
  EXPECT_EQ(1, ring.start[3]);
  EXPECT_EQ(0, memcmp(ring.start + 4, dent.data(), KQ_DENT_HEADER_BYTES + 6));
  // The word count is stored low byte first, right behind the padded record: with a size of 32 it
  // sits at offset 36.
  const uint16_t words = (uint16_t)(ring.start[4 + size] | (ring.start[5 + size] << 8));
  // For this record the count is (32 + 4) / 4 = 9.
  EXPECT_EQ((size + 4) / 4, words);
  kq_AR_Stop();
}

TEST_F(DentTest, ForwardThenBackwardRestoresTheVertices) {
  // Playback writes the vertices in place, so the starting positions have to be copied first.
  const std::vector<kqV3> before(Positions(), Positions() + 6);
  std::vector<uint8_t> dent =
      Record(model_, kqV3{{0.0f, -1.0f, 0.5f}}, 0.1f, {0, 10, 255, 1, 3, 7});
  const std::vector<uint8_t> record_before = dent;
  const uint32_t size = Rounded(DentRecordSize(NULL, dent.data()));

  EXPECT_EQ(0, DentPlayback(0, dent.data(), size, NULL, 1));
  EXPECT_EQ(record_before, dent);  // the record is left as it was
  const uint8_t weights[6] = {0, 10, 255, 1, 3, 7};
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    // Vertex 2 has weight 255, so its push is 25.5: y goes from 1 to -24.5 and z from -2 to 10.75.
    // Vertex 0 has weight 0 and stays where it is.
    const float push = weights[i] * 0.1f;
    EXPECT_FLOAT_EQ(before[i].v[0], Positions()[i].v[0]);
    EXPECT_FLOAT_EQ(before[i].v[1] - push, Positions()[i].v[1]);
    EXPECT_FLOAT_EQ(before[i].v[2] + 0.5f * push, Positions()[i].v[2]);
  }
  EXPECT_FALSE(model_->prep->flags & KQ_PREP_VERTICES_LOCKED);

  // The last argument turns the direction round. Adding and then subtracting floats need not
  // cancel exactly, hence the small tolerance below.
  EXPECT_EQ(0, DentPlayback(0, dent.data(), size, NULL, -1));
  for (int i = 0; i < 6; i++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(before[i].v[k], Positions()[i].v[k], 1e-5f);
}

TEST_F(DentTest, RecordsThatCannotApplyChangeNothing) {
  const std::vector<kqV3> before(Positions(), Positions() + 6);
  // Weights for five vertices of a model that now has six.
  std::vector<uint8_t> shorter = Record(model_, kqV3{{1, 0, 0}}, 1.0f, {9, 9, 9, 9, 9});
  // Playback still returns 0 when the weights do not match the vertex count, so a stale record is
  // skipped without an error.
  EXPECT_EQ(0, DentPlayback(0, shorter.data(), KQ_DENT_HEADER_BYTES + 5, NULL, 1));
  std::vector<uint8_t> no_model = Record(NULL, kqV3{{1, 0, 0}}, 1.0f, {});
  EXPECT_EQ(0, DentPlayback(0, no_model.data(), 24, NULL, 1));
  // Comparing x is enough here, because these records push along x only.
  for (int i = 0; i < 6; i++) EXPECT_EQ(before[i].v[0], Positions()[i].v[0]);

  kqModel* const bare = kq_Model_Alloc();  // no prep: nothing to lock
  std::vector<uint8_t> unprepared = Record(bare, kqV3{{1, 0, 0}}, 1.0f, {});
  // A model without prep counts as having no vertices, just like a null model.
  EXPECT_EQ(23u, DentRecordSize(NULL, unprepared.data()));
  EXPECT_EQ(0, DentPlayback(0, unprepared.data(), 24, NULL, 1));
  kq_Model_Release(bare);
}

}  // namespace

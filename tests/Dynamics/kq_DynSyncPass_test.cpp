// Received states through the real mechanics step and collision pass: the
// host refusing a pose that overlaps a synchronised body, a client's
// locally controlled body brought up to date through the placement probe,
// and no contacts delivered while a rollback repeats steps.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_DynActions.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynStateRecords.h"
#include "kq_DynSynchronisation.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysPass.h"
#include "kq_Shapes.h"
#include "kq_TestTransport.h"

namespace {

const uint32_t kSynchronised = KQ_DYN_FLAG_IN_PHYSICS | KQ_DYN_FLAG_SYNCHRONISED | 0x7;

int g_contact_calls = 0;
int CountContacts(kqContactRow**, int count) {
  if (count > 0) ++g_contact_calls;
  return 0;
}

// Unit boxes in the default list of a started dynamics layer, in a session.
class DynSyncPass : public ::testing::Test {
protected:
  void SetUp() override {
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
  }
  void TearDown() override {
    for (kqLump* lump : lumps_) {
      for (void*& m : lump->body->recv_msg) m = NULL;
      kq_Lump_Destroy(lump);
    }
    session_.Close();
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(before_);
  }

  kqLump* Box(const kqV3& at, uint16_t net_id, float half = 0.5f) {
    shapes_.emplace_back(new kqShape());
    kqShape* shape = shapes_.back().get();
    shape->first = forms_.Box(P3(-half, -half, -half), P3(half, half, half));
    Shape_Update(shape, 0);
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "box");
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, shape, NULL));
    lump->matrix = Move(at.v[0], at.v[1], at.v[2]);
    lump->body->dyn_matrix = lump->matrix;
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, kSynchronised));
    kqPhysBody* b = lump->body;
    b->mass = 1.0f;
    const float side = 2.0f * half;
    b->moments = P3(side * side / 6, side * side / 6, side * side / 6);
    b->net_id = net_id;
    return lump;
  }

  // The received full state of a lone body at the position, at rest.
  std::vector<uint8_t>* StateAt(const kqV3& at, uint8_t net_id) {
    messages_.emplace_back(new std::vector<uint8_t>(64, 0));
    std::vector<uint8_t>& m = *messages_.back();
    kqPhysBody sender;
    memset(&sender, 0, sizeof sender);
    sender.dyn_matrix = Move(at.v[0], at.v[1], at.v[2]);
    m[KQ_DYN_MESSAGE_NET_ID] = net_id;
    m[KQ_DYN_MESSAGE_KIND] = 1;
    const int n = HierarchyToBuffer(&sender, &m[5], 48, 0, &m[KQ_DYN_MESSAGE_KIND]);
    m[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(5 + n);
    return &m;
  }

  // Delivers the message as received frame time `frame`, due in the step at
  // `due`.
  static void Deliver(kqPhysBody* b, std::vector<uint8_t>* m, uint32_t frame, uint32_t due) {
    b->recv_msg[0] = m->data();
    b->recv_frame[0] = frame;
    b->recv_apply[0] = due - 40;
  }

  kqMemStats before_ = {};
  TestSession session_;
  FormMaker forms_;
  std::vector<std::unique_ptr<kqShape>> shapes_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> messages_;
  std::vector<kqLump*> lumps_;
};

TEST_F(DynSyncPass, TheHostRefusesAPoseOverlappingASynchronisedBodyAndTakesAClearOne) {
  session_.Open(1, 2);
  kqLump* a = Box(P3(0, 0, 0), 1);
  kqLump* b = Box(P3(3, 0, 0), 2);
  MechanicsTick(40, 0);  // the pass leaves every body's boxes
  // Into b: refused, a stays where it is.
  Deliver(a->body, StateAt(P3(2.6f, 0, 0), 1), 0, 40);
  MechanicsTick(40, 40);
  EXPECT_NEAR(0.0f, a->body->dyn_matrix.row[3].v[0], 1e-3f);
  EXPECT_NEAR(3.0f, b->body->dyn_matrix.row[3].v[0], 1e-3f);
  // Clear of b: taken.
  Deliver(a->body, StateAt(P3(-2.0f, 1.0f, 0.5f), 1), 40, 80);
  MechanicsTick(40, 80);
  // Within the position code's step of about 1 mm.
  EXPECT_NEAR(-2.0f, a->body->dyn_matrix.row[3].v[0], 2e-3f);
  EXPECT_NEAR(1.0f, a->body->dyn_matrix.row[3].v[1], 2e-3f);
  EXPECT_NEAR(0.5f, a->body->dyn_matrix.row[3].v[2], 2e-3f);
  EXPECT_NEAR(3.0f, b->body->dyn_matrix.row[3].v[0], 1e-3f);
}

TEST_F(DynSyncPass, AQueuedLocalBodyTakesTheStateOnlyWhereItsPlacementMeetsABody) {
  session_.Open(0, 2);
  kqLump* a = Box(P3(0, 0, 0), 1);
  kqLump* b = Box(P3(3, 0, 0), 2);
  a->body->flags |= KQ_BODY_LOCAL_CONTROLS;
  MechanicsTick(40, 0);
  a->body->state_frame_time = 400;
  // Clear of b: queued, probed and left; the stamp stays.
  Deliver(a->body, StateAt(P3(-2.0f, 0, 0), 1), 360, 40);
  MechanicsTick(40, 40);
  EXPECT_EQ(nullptr, kqgDynSync_incoming);
  EXPECT_EQ(400u, a->body->state_frame_time);
  EXPECT_NEAR(0.0f, a->body->dyn_matrix.row[3].v[0], 1e-3f);
  // Placed into b: the state is taken with its frame time.
  Deliver(a->body, StateAt(P3(2.7f, 0, 0), 1), 380, 80);
  MechanicsTick(40, 80);
  EXPECT_EQ(nullptr, kqgDynSync_incoming);
  EXPECT_EQ(nullptr, a->sync_next);
  EXPECT_EQ(380u, a->body->state_frame_time);
  EXPECT_GT(a->body->dyn_matrix.row[3].v[0], 1.5f);
  (void)b;
}

TEST_F(DynSyncPass, ARollbackRepeatsStepsWithoutDeliveringContacts) {
  session_.Open(0, 2);
  kqLump* ground = Box(P3(0, -5.0f, 0), 9, 4.5f);
  ground->body->flags |= KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA | KQ_BODY_ACTS_AS_WORLD;
  kqLump* a = Box(P3(0, 0.0f, 0), 1);
  kqLump* c = Box(P3(2.0f, 0.0f, 0), 3);
  for (kqLump* o : {a, c}) {
    o->body->flags |= KQ_BODY_NEVER_RESTS;  // in contact every step
    const kqV3 gravity = P3(0.0f, -9.80665f, 0.0f);
    kq_DynObject_AddAccelerationAction(o, &gravity, 0, 0);
  }
  const kqContactCollector saved = kqgContact_collector;
  kqgContact_collector.contact = CountContacts;
  g_contact_calls = 0;
  for (uint32_t t = 0; t <= 480; t += 40) MechanicsTick(40, t);
  const int real = g_contact_calls;
  EXPECT_GE(real, 10) << "the boxes rest on the ground";
  // A state for c that arrives late rolls the steps back; the repeated steps
  // collide as the real ones did but deliver nothing.
  Deliver(c->body, StateAt(P3(2.5f, 0.0f, 0.0f), 3), 400, 440);
  kqgDynSync_earliest_received = 400;
  EXPECT_EQ(0, MechanicsResimulate(40, 480));
  EXPECT_EQ(400u, c->body->state_frame_time) << "the rollback took the state";
  EXPECT_EQ(real, g_contact_calls);
  MechanicsTick(40, 520);
  EXPECT_GT(g_contact_calls, real) << "the next real step delivers again";
  kqgContact_collector = saved;
}

}  // namespace

// Rollback through the real mechanics step: a received state that arrives
// late is applied by rewinding the bodies to the kept frame and stepping
// forward again; the bodies end where a run that had the state in time ends.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynStateRecords.h"
#include "kq_DynSynchronisation.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"
#include "kq_TestTransport.h"

namespace {

struct End {
  kqV3 position[3];
  kqV3 velocity[3];
};

// Three synchronised free bodies under gravity on a client. The received
// state for body 1 is due in the step at 400 ms (taken in at 360); with
// late set it is delivered only after the step at 480 and the mechanics
// roll back to it.
End RunSession(bool late) {
  End end;
  MemInit(NULL);
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  kq_AR_Init();
  kq_Lump_ResetCounters();
  EXPECT_EQ(0, kq_Dynamics_Startup());
  TestSession session;
  session.Open(0, 2);
  kqForm form = {};
  kqShape shape = {};
  shape.first = &form;
  std::vector<kqLump*> lumps;
  for (int i = 0; i < 3; ++i) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "body");
    lumps.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape, NULL));
    const kqV3 at = {{3.0f * i, 10.0f, 0.0f}};
    EXPECT_EQ(0,
              kq_DynObjectList_AddObject(kqgDyn_default_list, lump, &at, NULL,
                                         0x7 | KQ_DYN_FLAG_IN_PHYSICS | KQ_DYN_FLAG_SYNCHRONISED));
    kqPhysBody* b = lump->body;
    b->mass = 1.0f + i;
    b->moments = kqV3{{1.0f, 1.0f, 1.0f}};
    b->velocity = kqV3{{0.5f * i, 1.0f, 0.0f}};
    b->net_id = static_cast<uint16_t>(i + 1);
    const kqV3 gravity = {{0.0f, -9.80665f, 0.0f}};
    kq_DynObject_AddAccelerationAction(lump, &gravity, 0, 0);
  }
  // The received state: body 1 pushed sideways and up.
  std::vector<uint8_t> message(64, 0);
  {
    kqPhysBody sender = {};
    sender.dyn_matrix = *kq_M34_Identity();
    sender.dyn_matrix.row[3] = kqV3{{2.5f, 12.0f, -1.0f}};
    sender.velocity = kqV3{{-4.0f, 6.0f, 2.0f}};
    sender.omega = kqV3{{0.5f, 0.0f, 0.25f}};
    message[KQ_DYN_MESSAGE_NET_ID] = 2;
    message[KQ_DYN_MESSAGE_KIND] = 1;
    int n = HierarchyToBuffer(&sender, &message[5], 48, 0, &message[KQ_DYN_MESSAGE_KIND]);
    message[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(5 + n);
  }
  kqPhysBody* target = lumps[1]->body;
  auto Deliver = [&]() {
    target->recv_msg[0] = message.data();
    target->recv_frame[0] = 360;
    target->recv_apply[0] = 360;
  };
  if (!late) Deliver();
  for (uint32_t t = 0; t <= 480; t += 40) MechanicsTick(40, t);
  if (late) {
    Deliver();
    kqgDynSync_earliest_received = 400;
    EXPECT_EQ(0, MechanicsResimulate(40, 480));
  }
  for (int i = 0; i < 3; ++i) {
    end.position[i] = lumps[i]->body->dyn_matrix.row[3];
    end.velocity[i] = lumps[i]->body->velocity;
  }
  EXPECT_EQ(360u, target->state_frame_time);
  target->recv_msg[0] = NULL;
  for (kqLump* lump : lumps) kq_Lump_Destroy(lump);
  session.Close();
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  kq_AR_Shutdown();
  memset(kqgOwner_table, 0, sizeof kqgOwner_table);
  MemShutdown();
  return end;
}

TEST(DynResimulation, AStateArriving80msLateEndsWhereOneInTimeEnds) {
  End in_time = RunSession(false);
  End late = RunSession(true);
  // The body that took the state moved off its own path.
  EXPECT_GT(fabsf(in_time.position[1].v[0] - 3.0f), 0.1f);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Within the quantisation of the kept history: 1 mm, and 300 / 65535 m/s.
      EXPECT_NEAR(in_time.position[i].v[k], late.position[i].v[k], 2e-3f) << i << " " << k;
      EXPECT_NEAR(in_time.velocity[i].v[k], late.velocity[i].v[k], 0.01f) << i << " " << k;
    }
  }
}

}  // namespace

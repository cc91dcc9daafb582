// The synchronisation of dynamic objects through the test transport: time
// syncs, the sent-frame ring, rounds of state sends over two members with
// a receiver that rebuilds each member's messages, the urgency estimate,
// the history, the saved controls and the application of received states.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <vector>

#include "kq_DataDist.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStateRecords.h"
#include "kq_DynSynchronisation.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Quantise.h"
#include "kq_TestSupport.h"
#include "kq_TestTransport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Writes the three components in place, so it can fill a velocity as well as the position row of a
// matrix.
void SetV3(kqV3* v, float x, float y, float z) {
  v->v[0] = x;
  v->v[1] = y;
  v->v[2] = z;
}

// A synchronised object: a lump and a heap body (its child blocks hang on
// it) whose transform is the lump's matrix.
struct Obj {
  kqLump lump;
  kqPhysBody* body;
  // The body comes zeroed from the Mem heap, so every link, slot pointer and frame stamp starts
  // null or 0. MemInit must have run first, and the object must be gone before MemShutdown; a
  // test's locals meet both, as they live between SetUp and TearDown.
  Obj(uint16_t net_id) {
    memset(&lump, 0, sizeof(lump));
    body = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
    lump.body = body;
    body->lump = &lump;
    body->net_id = net_id;
    body->dyn_flags = KQ_DYN_FLAG_SYNCHRONISED;
    body->dyn_matrix = *kq_M34_Identity();
    lump.matrix = *kq_M34_Identity();
    body->transform = &lump.matrix;
  }
  ~Obj() { MemFree(body); }
  // Moves only the position row of the body's dyn_matrix. The rotation and the lump's own matrix
  // stay as they were.
  void Place(float x, float y, float z) { SetV3(&body->dyn_matrix.row[3], x, y, z); }
};

// Reads four bytes, lowest first: D4 C3 B2 A1 gives 0xA1B2C3D4. The cast on the top byte keeps a
// value of 0x80 or more from being shifted into the sign bit of an int.
uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What the Destinations hook hands out. SetUp puts the style and the member list back for each
// test but not the call count, so a test that reads the count must zero it first.
int g_style = KQ_DD_STYLE_MEMBERS;
std::vector<kqDDMember*> g_destinations;
int g_hook_calls = 0;

// Fills the first descriptor only, from the globals above, and returns 1. The member list is
// copied without a bounds check, so it must fit the descriptor's member array.
int Destinations(kqLump*, kqDDMessageDesc* d) {
  ++g_hook_calls;
  d[0].style = static_cast<uint8_t>(g_style);
  for (size_t i = 0; i < g_destinations.size(); ++i) d[0].members[i] = g_destinations[i];
  d[0].member_count = static_cast<uint8_t>(g_destinations.size());
  return 1;
}

// Gives each test a fresh memory system, an open session of three members with this side as host
// (member 0), cleared synchronisation globals and an object list of its own. A test links its
// objects into that list, sets the frame time and acknowledgements, sends through Round or applies
// received messages, and then looks at the split packets or at the bodies.
class DynSync : public ::testing::Test {
protected:
  void SetUp() override {
    // Memory comes first, because the message pool below and the bodies of the test's objects are
    // allocated from it.
    MemInit(NULL);
    g_fatal = FatalRecord();
    kqgFatal_error_handler = RecordFatal;
    session.Open(1, 3);
    kqgDynSync_state_class = TEST_CLASS_STATE;
    kqgDynSync_delta_class = TEST_CLASS_DELTA;
    kqgDynSync_timesync_class = TEST_CLASS_TIMESYNC;
    // An element has to hold a whole stored message. 260 bytes are enough; with a pool of 200 the
    // send gives up, as one of the tests checks.
    kqgDynSync_message_pool = MemCreatePool(260, 32, 1, "messages", 0);
    kqgDynSync_destinations_hook = Destinations;
    kqgDynSync_extra_data_hook = NULL;
    kqgDynSync_next_sync_time = 0;
    kqgDynSync_sent_index = 0;
    kqgDynSync_history_index = 0;
    kqgDynSync_incoming = NULL;
    kqgDynSync_saved_controls = NULL;
    kqgDynSync_earliest_received = 0;
    memset(kqgDynSync_sent_frames, 0, sizeof(kqgDynSync_sent_frames));
    memset(kqgDynSync_history_frames, 0, sizeof(kqgDynSync_history_frames));
    memset(kqgDynSync_peer_ack_frame, 0, sizeof(kqgDynSync_peer_ack_frame));
    memset(kqgDynSync_peer_stamp, 0, sizeof(kqgDynSync_peer_stamp));
    memset(kqgDynSync_peer_sync_value, 0, sizeof(kqgDynSync_peer_sync_value));
    // -1 means that no ring entry matches the member's acknowledged frame. 0 would not do as a
    // cleared value, since it is a real ring entry.
    for (int32_t& i : kqgDynSync_peer_ack_index) i = -1;
    g_style = KQ_DD_STYLE_MEMBERS;
    g_destinations = {&session.members[1], &session.members[2]};
    memset(&list, 0, sizeof(list));
    list.active = 1;
    saved_lists = kqgDyn_object_lists;
    saved_default = kqgDyn_default_list;
    kqgDyn_object_lists = &list;
    kqgDyn_default_list = &list;
    // Frame times start at 400 and not at 0, because 0 stands for no frame in the cleared rings
    // and acknowledgements.
    kqgMechanics_frame_time = 400;
  }
  // The two list globals point into the fixture, so they are put back before it goes. The
  // synchronisation shutdown destroys the message pool and therefore has to run while the memory
  // system is still up.
  void TearDown() override {
    kqgDyn_object_lists = saved_lists;
    kqgDyn_default_list = saved_default;
    kq_DynSync_Shutdown();
    kqgDynSync_destinations_hook = NULL;
    session.Close();
    MemShutdown();
  }

  // Puts the objects in the list: top-level chain and body chain.
  void Link(const std::vector<Obj*>& objects) {
    // Objects and bodies are chained separately: next_obj leads from lump to lump, next from body
    // to body. The last object's own links are not written and rely on the nulls of a new Obj, so
    // linking again suits a list that grows, not one that shrinks.
    list.first_object = objects.empty() ? NULL : &objects[0]->lump;
    list.first_body = objects.empty() ? NULL : objects[0]->body;
    for (size_t i = 0; i + 1 < objects.size(); ++i) {
      objects[i]->body->next_obj = &objects[i + 1]->lump;
      objects[i]->body->next = objects[i + 1]->body;
    }
  }

  // One send round at the current frame time; every member's bundle is
  // flushed and split by destination member (address byte 0 = id + 1).
  std::map<int, std::vector<TestMessage>> Round(std::vector<Obj*> objects) {
    // Packets of earlier rounds are dropped first, so the result holds this round alone. The frame
    // has to be remembered before the sends, because that moves the ring index under which the
    // sends record what each member got. A member that was sent nothing has no key in the returned
    // map.
    g_transport.sent.clear();
    RememberSentFrame();
    for (Obj* o : objects) SendObjectState(&o->lump, NULL);
    session.FlushAll();
    std::map<int, std::vector<TestMessage>> by_member;
    for (const TestPacket& p : g_transport.sent) {
      EXPECT_TRUE(SplitBundle(p.bytes.data(), p.bytes.size(), session.classes, 8,
                              &by_member[p.address[0] - 1]));
    }
    return by_member;
  }

  TestSession session;
  kqDynObjectList list;
  kqDynObjectList* saved_lists = NULL;
  kqDynObjectList* saved_default = NULL;
};

// ---- Session state and frames ------------------------------------------------------------

TEST_F(DynSync, OutsideSessionState3NothingIsSent) {
  Obj a(5);
  Link({&a});
  // Byte 0 of the session info is the session state; 2 stands for any state short of the required
  // one. The unchanged hook count and the null slot show that the send stops before it asks for
  // destinations or allocates a message.
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[0] = 2;
  g_test_clock = 1000;
  g_hook_calls = 0;
  EXPECT_EQ(0, kq_DynSync_SendTimeSync());
  SendObjectState(&a.lump, NULL);
  EXPECT_EQ(0, g_hook_calls);
  EXPECT_EQ(nullptr, a.body->sent_msg[0]);
  session.FlushAll();
  EXPECT_TRUE(g_transport.sent.empty());
  SendObjectState(NULL, NULL);  // no object, no body: nothing
}

TEST_F(DynSync, FramesSinceCountsWholeStepsUpToFour) {
  // The result is the whole 40 ms steps from the earliest received time to t, held between 0 and
  // 4: 1120 - 1000 gives 3, 1039 - 1000 gives 0, and 9000 - 1000 stops at 4. Both 0 and 0x7FFFFFFF
  // mean that nothing was received. The difference is signed, so -40 to 0 is one step.
  struct Case {
    int32_t earliest;
    uint32_t t;
    uint32_t expected;
  } cases[] = {{0, 1000, 0},    {0x7FFFFFFF, 1000, 0}, {1000, 1000, 0},
               {1000, 1039, 0}, {1000, 1040, 1},       {1000, 1120, 3},
               {1000, 1160, 4}, {1000, 9000, 4},       {1000, 960, 0},
               {-40, 0, 1}};  // a received time not earlier gives 0
  for (const Case& c : cases) {
    kqgDynSync_earliest_received = c.earliest;
    EXPECT_EQ(c.expected, kq_DynSync_FramesSince(c.t)) << c.earliest << " " << c.t;
    // Asking uses the value up: each call leaves the marker for nothing received, so a second call
    // would give 0 until another state arrives.
    EXPECT_EQ(0x7FFFFFFF, kqgDynSync_earliest_received);
  }
}

TEST_F(DynSync, AClientSendsItsTimeSyncToTheHostEvery80ms) {
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;  // not the host
  // Index 0 in the peer arrays is the host, the one member a client reports to. The values differ
  // from one another so that each field of the message can be told apart.
  kqgDynSync_peer_sync_value[0] = 1234.4f;
  kqgDynSync_peer_stamp[0] = 0xA1B2C3D4u;
  kqgDynSync_peer_ack_frame[0] = 360;
  g_test_clock = 5000;
  EXPECT_EQ(1, kq_DynSync_SendTimeSync());
  // The next time is the clock plus 80, so 5079 is still too early and 5080 is due.
  EXPECT_EQ(5080, kqgDynSync_next_sync_time);
  g_test_clock = 5079;
  EXPECT_EQ(0, kq_DynSync_SendTimeSync());
  kqDDBundle* h = kqgDataDist_host_bundle;
  ASSERT_NE(nullptr, h);
  // Byte 2 of the bundle is its length: 16 bytes of header and one message of 20. The message
  // holds the sync value in bytes 2 and 3 (1234.4 goes out as 1234), then the frame time at 8, the
  // peer's stamp at 12 and the acknowledged frame at 16.
  EXPECT_EQ(16 + 20, h->data[2]);
  const uint8_t* m = h->first_message;
  EXPECT_EQ(TEST_CLASS_TIMESYNC, m[0]);
  EXPECT_EQ(1234, m[2] | (m[3] << 8));
  EXPECT_EQ(400u, Get32(m + 8));
  EXPECT_EQ(0xA1B2C3D4u, Get32(m + 12));
  EXPECT_EQ(360u, Get32(m + 16));
  g_test_clock = 5080;
  EXPECT_EQ(1, kq_DynSync_SendTimeSync());
  // Nothing was flushed in between, so the second message joins the same bundle and the length
  // grows by another 20.
  EXPECT_EQ(16 + 40, h->data[2]);
}

TEST_F(DynSync, TheHostAlternatesOddAndEvenMembersAndSendsToAllWhenLate) {
  // Two odd and three even members are needed to see the alternation. Member 4 is flagged out of
  // broadcasts, so it must be missing both from its even turn and from the late send to everyone.
  session.Close();
  session.Open(1, 5);
  session.members[4].flags = KQ_DD_MEMBER_NO_BROADCAST;
  std::vector<std::vector<int>> got;
  // Forgets every member's bundle before the call, so that a bundle found afterwards was started
  // by this call and its owner counts as reached.
  auto Call = [&](uint32_t now) {
    g_test_clock = now;
    for (int i = 0; i < 5; ++i) session.members[i].bundle = NULL;
    int r = kq_DynSync_SendTimeSync();
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i)
      if (session.members[i].bundle) ids.push_back(i);
    got.push_back(ids);
    return r;
  };
  kqgDynSync_next_sync_time = 1000;
  EXPECT_EQ(0, Call(999));
  EXPECT_EQ(1, Call(1000));  // on time: parity 1
  EXPECT_EQ(1, Call(1040));  // parity 0
  EXPECT_EQ(1, Call(1080));
  EXPECT_EQ(1, Call(1160));  // 40 ms late: everyone but the member left out
  EXPECT_EQ((std::vector<int>{}), got[0]);
  EXPECT_EQ((std::vector<int>{1, 3}), got[1]);
  EXPECT_EQ((std::vector<int>{0, 2}), got[2]);
  EXPECT_EQ((std::vector<int>{1, 3}), got[3]);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), got[4]);
  // The next time is counted from the late call, 1160 + 40 = 1200, not from the missed slot at
  // 1120, so lost turns are not made up.
  EXPECT_EQ(1200, kqgDynSync_next_sync_time);
}

TEST_F(DynSync, TheSentFrameRingFindsEachMembersAcknowledgedEntry) {
  // The acknowledgement is set before its frame is sent. Each RememberSentFrame looks the entries
  // up again, so the index appears once 440 is in the ring.
  kqgDynSync_peer_ack_frame[1] = 440;
  kqgDynSync_peer_ack_frame[2] = 0;
  for (uint32_t t = 400; t <= 600; t += 40) {
    kqgMechanics_frame_time = t;
    RememberSentFrame();
  }
  // Frames 400..600 fill entries 1..5 and 0.
  EXPECT_EQ(600u, kqgDynSync_sent_frames[0]);
  // The index moves on before the frame is stored: 400 goes to entry 1, 440 to entry 2, and 600,
  // the sixth, wraps round to entry 0.
  EXPECT_EQ(0, kqgDynSync_sent_index);
  EXPECT_EQ(2, kqgDynSync_peer_ack_index[1]);
  EXPECT_EQ(-1, kqgDynSync_peer_ack_index[2]);
  kqgMechanics_frame_time = 640;
  RememberSentFrame();
  kqgMechanics_frame_time = 680;
  RememberSentFrame();  // 440 has left the ring
  // 640 replaced 400 in entry 1 and 680 replaced 440 in entry 2. With its frame overwritten the
  // member has no reference left, and its index goes back to -1.
  EXPECT_EQ(-1, kqgDynSync_peer_ack_index[1]);
}

// ---- Sending -----------------------------------------------------------------------------

TEST_F(DynSync, RoundsOfStateSendsRebuildEveryMembersReferenceByteForByte) {
  // Member 1 has no bodies (the reduced form); member 2's body is nearby (full form).
  Obj a(5), nearby(7);
  a.Place(1.0f, 0.5f, 0.0f);
  nearby.Place(2.0f, 0.5f, 0.0f);
  nearby.body->dyn_flags = 0;
  // The body id ties member 2 to the nearby body; member 1 keeps the zeroed ids and so counts as
  // having none. This alone decides which of the two forms each of them gets.
  session.members[2].body_ids[0] = 7;
  Link({&a, &nearby});
  TestReceiver rx[3];
  for (int round = 0; round < 12; ++round) {
    kqgMechanics_frame_time = 400 + 40 * static_cast<uint32_t>(round);
    a.body->state_frame_time = kqgMechanics_frame_time;
    // Position and velocity change by differing amounts, and z starts to move only in round 6, so
    // the set of changed bytes differs between deltas and a wrongly applied one shows in the
    // comparison below.
    a.Place(1.0f + 0.01f * round, 0.5f, round < 6 ? 0.0f : 0.002f * round);
    SetV3(&a.body->velocity, 0.25f * (round % 3), 0.0f, 0.0f);
    std::map<int, std::vector<TestMessage>> got = Round({&a});
    for (int k = 1; k <= 2; ++k) {
      rx[k].Take(got[k]);
      ASSERT_EQ(0, rx[k].bad) << round;
      // Each member acknowledges the frame just taken, so the next round finds it in the ring and
      // sends a delta against it. This is why just the first of the twelve rounds is full.
      kqgDynSync_peer_ack_frame[k] = kqgMechanics_frame_time;
    }
    // Member 2 holds the full message: its records are the body's records now.
    uint8_t records[64];
    uint8_t kind = 1;
    ASSERT_EQ(32, HierarchyToBuffer(a.body, records, 64, 0, &kind));
    const Bytes& full = rx[2].last[5];
    // Five header bytes, 32 for the record of a lone body and 4 for the frame time make 41; the
    // frame time therefore starts at byte 37.
    ASSERT_EQ(5u + 32u + 4u, full[KQ_DYN_MESSAGE_LENGTH]) << round;
    EXPECT_EQ(0xC1, full[KQ_DYN_MESSAGE_KIND]);  // single body, first descriptor, frame time
    EXPECT_EQ(0, memcmp(records, &full[5], 32)) << round;
    EXPECT_EQ(kqgMechanics_frame_time, Get32(&full[37]));
    // Member 1 holds the reduced message: the pose and the forward speed byte.
    const Bytes& reduced = rx[1].last[5];
    ASSERT_EQ(5u + 21u + 4u, reduced[KQ_DYN_MESSAGE_LENGTH]) << round;
    // The same bits as 0xC1 with 0x02 added, which marks the reduced form. Its 20 pose bytes are
    // cut from the full record and the speed byte follows at 25, which puts the frame time at 26.
    EXPECT_EQ(0xC3, reduced[KQ_DYN_MESSAGE_KIND]);
    EXPECT_EQ(0, memcmp(records + KQ_DYN_MINIMAL_ROTATION, &reduced[5], 20)) << round;
    EXPECT_EQ(kqgMechanics_frame_time, Get32(&reduced[26]));
    // Each ring entry keeps a mask with one bit per member id, set for those who got the reduced
    // form in that frame. Here that is member 1 alone, giving the value 2.
    EXPECT_EQ(1u << 1, a.body->reduced_masks[kqgDynSync_sent_index]);
  }
  // The first round was full for both; later rounds went as deltas.
  EXPECT_EQ(1, rx[2].fulls);
  EXPECT_EQ(11, rx[2].deltas);
  EXPECT_EQ(1, rx[1].fulls);
  EXPECT_EQ(11, rx[1].deltas);
}

TEST_F(DynSync, AMemberWithoutAReferenceInTheRingGetsTheFullMessage) {
  Obj a(5), nearby(7);
  nearby.body->dyn_flags = 0;
  session.members[1].body_ids[0] = 7;
  session.members[2].body_ids[0] = 7;
  Link({&a, &nearby});
  g_destinations = {&session.members[1]};
  TestReceiver rx;
  // The frame of round 0 sits in entry 1 of the six. Rounds 1 to 5 fill entries 2 to 5 and 0 and
  // can still refer to it; round 6 overwrites it, so from there on the message is full again.
  for (int round = 0; round < 10; ++round) {
    kqgMechanics_frame_time = 400 + 40 * static_cast<uint32_t>(round);
    std::map<int, std::vector<TestMessage>> got = Round({&a});
    rx.Take(got[1]);
    // Acknowledge only the first round: it leaves the ring after six.
    if (round == 0) kqgDynSync_peer_ack_frame[1] = kqgMechanics_frame_time;
  }
  EXPECT_EQ(0, rx.bad);
  EXPECT_EQ(1 + 4, rx.fulls);  // round 0 (no ack), rounds 6-9 (left the ring)
  EXPECT_EQ(5, rx.deltas);
}

TEST_F(DynSync, TheHostLeavesTheFrameTimeOutForOthersOfAnOwnedBody) {
  Obj a(5), nearby(7);
  nearby.body->dyn_flags = 0;
  session.members[1].body_ids[0] = 7;
  session.members[2].body_ids[0] = 7;
  // The owner field is the member id plus one, so that 0 can mean no owner.
  a.body->owner = 3;  // member 2's
  a.body->state_frame_time = 480;
  a.body->recv_frame[1] = 440;
  Link({&a, &nearby});
  std::map<int, std::vector<TestMessage>> got = Round({&a});
  ASSERT_EQ(1u, got[1].size());
  ASSERT_EQ(1u, got[2].size());
  EXPECT_EQ(0x41, got[1][0].bytes[KQ_DYN_MESSAGE_KIND]);  // no frame time for a non-owner
  // Without the frame time the message ends after the record: 5 + 32 = 37 bytes, 4 fewer than the
  // owner's.
  EXPECT_EQ(5u + 32u, got[1][0].bytes.size());
  EXPECT_EQ(0xC1, got[2][0].bytes[KQ_DYN_MESSAGE_KIND]);  // the owner gets it
  // The owner's received frame equal to the stamp: the owner gets the reduced form.
  a.body->recv_frame[2] = 480;
  // A new frame takes a new ring entry. No acknowledgement was ever set, so this round is not sent
  // as a delta either and the kind bytes compare directly with the first round's.
  kqgMechanics_frame_time = 440;
  got = Round({&a});
  ASSERT_EQ(1u, got[2].size());
  // The owner has a body nearby and would otherwise get the full form, so the match of its
  // received frame with the stamp is what changes it.
  EXPECT_EQ(0xC3, got[2][0].bytes[KQ_DYN_MESSAGE_KIND]);
  EXPECT_EQ(0x41, got[1][0].bytes[KQ_DYN_MESSAGE_KIND]);
}

TEST_F(DynSync, AHierarchyGoesWholeEvenToAMemberWithoutBodies) {
  // Only the root is linked into the list and carries a net id. The child is reached through
  // first_child and is named by its hierarchy id.
  Obj root(9), child(0);
  child.body->parent = root.body;
  child.body->hierarchy_id = 1;
  root.body->first_child = child.body;
  Link({&root});
  TestReceiver rx;
  for (int round = 0; round < 3; ++round) {
    kqgMechanics_frame_time = 400 + 40 * static_cast<uint32_t>(round);
    std::map<int, std::vector<TestMessage>> got = Round({&root});
    rx.Take(got[1]);
    kqgDynSync_peer_ack_frame[1] = kqgMechanics_frame_time;
  }
  EXPECT_EQ(0, g_fatal.count);
  EXPECT_EQ(1, rx.fulls);
  EXPECT_EQ(2, rx.deltas);
  // A hierarchy record takes 36 bytes against 32 for a lone body, so two bodies make 72. The kind
  // lacks 0x40, the mark of a single body, and the mask stays 0 because no member got the reduced
  // form.
  EXPECT_EQ(5u + 72u + 4u, rx.last[9][KQ_DYN_MESSAGE_LENGTH]);
  EXPECT_EQ(0x81, rx.last[9][KQ_DYN_MESSAGE_KIND]);
  EXPECT_EQ(0u, root.body->reduced_masks[kqgDynSync_sent_index]);
}

TEST_F(DynSync, StylesOtherThan4And8EndTheSendAndAClientSendsToTheHost) {
  Obj a(5);
  Link({&a});
  g_style = KQ_DD_STYLE_SESSION;
  std::map<int, std::vector<TestMessage>> got = Round({&a});
  EXPECT_TRUE(got.empty());
  // Byte 2 of the session info says whether this side is the host. With the host style the message
  // goes to member 0, although the hook still lists members 1 and 2.
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  g_style = KQ_DD_STYLE_HOST;
  got = Round({&a});
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(1u, got[0].size());  // the host is member 0
  EXPECT_EQ(0xC1, got[0][0].bytes[KQ_DYN_MESSAGE_KIND]);
  // Without a hook, a pool that is too small, or a body: nothing.
  kqgDynSync_destinations_hook = NULL;
  EXPECT_TRUE(Round({&a}).empty());
  kqgDynSync_destinations_hook = Destinations;
  uint32_t pool = kqgDynSync_message_pool;
  kqgDynSync_message_pool = MemCreatePool(200, 8, 1, "small", 0);
  // A new object is needed here: the first one already holds a message slot from the larger pool,
  // while this one would have to take its slot from the small pool.
  Obj b(6);
  EXPECT_TRUE(Round({&b}).empty());
  EXPECT_EQ(nullptr, b.body->sent_msg[0]);
  MemDestroyPool(kqgDynSync_message_pool);
  // The fixture's own pool has to be back in the global before the test ends, because TearDown
  // destroys whichever pool it finds there.
  kqgDynSync_message_pool = pool;
}

// On entry size holds the room, 128 bytes, and on return the bytes used. The returned 0x08 is
// added to the kind byte of the message.
uint8_t ExtraHook(kqLump*, uint8_t* buffer, int* size) {
  EXPECT_EQ(128, *size);
  for (int i = 0; i < 10; ++i) buffer[i] = static_cast<uint8_t>(0xE0 + i);
  *size = 10;
  return 0x08;
}

TEST_F(DynSync, ExtraDataFollowsTheRecords) {
  Obj a(5), nearby(7);
  nearby.body->dyn_flags = 0;
  session.members[1].body_ids[0] = 7;
  Link({&a, &nearby});
  g_destinations = {&session.members[1]};
  kqgDynSync_extra_data_hook = ExtraHook;
  std::map<int, std::vector<TestMessage>> got = Round({&a});
  ASSERT_EQ(1u, got[1].size());
  const Bytes& m = got[1][0].bytes;
  // The extra bytes lie between the record and the frame time: 5 + 32 = 37 is the first and 46 the
  // last, the frame time takes 47 to 50, and the whole is 51 bytes.
  EXPECT_EQ(5u + 32u + 10u + 4u, m.size());
  EXPECT_EQ(0xC9, m[KQ_DYN_MESSAGE_KIND]);
  EXPECT_EQ(0xE0, m[37]);
  EXPECT_EQ(0xE9, m[46]);
}

// ---- Urgency ------------------------------------------------------------------------------

TEST_F(DynSync, UrgencyFollowsItsFormula) {
  Obj local(5), peer(7);
  peer.body->dyn_flags = 0;
  Link({&local, &peer});
  kqDDMember m;
  memset(&m, 0, sizeof(m));
  // A member with no body ids gives the lowest float, so it ranks below any member that has a
  // body.
  EXPECT_EQ(-FLT_MAX, EstimateSendUrgency(&m, &local.lump));
  m.body_ids[0] = 7;
  struct Case {
    float x, y, z;
  } cases[] = {{1.9f, 0, 0}, {0, 0, 3}, {0, 0, -3}, {10, 0, 0}, {0, 0, 40}, {0, 0, -40}, {5, 5, 5}};
  for (const Case& c : cases) {
    local.Place(c.x, c.y, c.z);
    float D2 = c.x * c.x + c.y * c.y + c.z * c.z;
    float expected = 0.0f;
    if (D2 >= 4.0f) {
      // The bracket is the positive root t of 0.21 t*t + B t = D2 - 4, scaled by -1.1. At (10, 0,
      // 0) B is 4.4, the root term is sqrt(100) = 10, t is 13.33 and the result -14.67. At 40
      // ahead it is about -19.9, at 40 behind -418, so what lies in front of the peer is far more
      // urgent. Within 2 m it is 0.
      float B = 2.0f * c.z + 4.4f;  // the peer faces +z
      expected = (sqrtf(B * B - 0.84f * (4.0f - D2)) - B) * 2.380952f * -1.1f;
    }
    // The comparison is exact, so the expected value has to be computed in float with the same
    // constants and in the same order of operations as the estimate.
    EXPECT_EQ(expected, EstimateSendUrgency(&m, &local.lump)) << c.x << " " << c.z;
  }
  m.body_ids[1] = 99;  // a body nobody has
  // The last case, (5, 5, 5), gives about -5.1 for the known peer alone. The id without a body
  // raises the result to 0, as if that body were within 2 m.
  EXPECT_EQ(0.0f, EstimateSendUrgency(&m, &local.lump));
}

// ---- History ------------------------------------------------------------------------------

TEST_F(DynSync, HistoryKeepsThreeFramesAndRestoresThem) {
  Obj a(5), b(6);
  Link({&a, &b});
  // Four frames go into three places, so 520 takes the place of 400.
  for (uint32_t t = 400; t <= 520; t += 40) {
    a.Place(0.001f * t, 0.0f, 0.0f);
    SetV3(&b.body->velocity, 0.0f, 0.01f * t, 0.0f);
    kq_DynSync_StoreHistory(t);
  }
  EXPECT_EQ(0, kq_DynSync_RestoreHistory(400));  // replaced by the fourth
  for (uint32_t t : {440u, 520u, 480u}) {
    // The state is spoilt before each restore, so the values checked can only come from the
    // history. They match to about a millimetre, not exactly, because the history keeps packed
    // records. The times are asked for out of order, as a restore must not depend on it.
    a.Place(9.0f, 9.0f, 9.0f);
    SetV3(&b.body->velocity, 0, 0, 0);
    ASSERT_EQ(1, kq_DynSync_RestoreHistory(t)) << t;
    EXPECT_NEAR(0.001f * t, a.body->dyn_matrix.row[3].v[0], 1e-3f) << t;
    EXPECT_NEAR(0.0f, a.body->dyn_matrix.row[3].v[1], 1e-3f);
    EXPECT_NEAR(0.01f * t, b.body->velocity.v[1], 0.01f) << t;
  }
  // 0 marks an empty entry and is refused as a frame time.
  EXPECT_EQ(0, kq_DynSync_RestoreHistory(0));
  // A body without its slot fails the restore unless it has infinite mass and inertia.
  Obj c(8);
  Link({&a, &b, &c});
  // The new body was not in the list when 480 was stored, so it has nothing to go back to.
  EXPECT_EQ(0, kq_DynSync_RestoreHistory(480));
  c.body->flags = KQ_BODY_INFINITE_MASS | KQ_BODY_INFINITE_INERTIA;
  EXPECT_EQ(1, kq_DynSync_RestoreHistory(480));
  // Storing a kept frame again clears its old entry.
  kq_DynSync_StoreHistory(480);
  int kept = 0;
  for (uint32_t f : kqgDynSync_history_frames) kept += f == 480;
  EXPECT_EQ(1, kept);
}

TEST_F(DynSync, AGrowingHierarchyKeepsTheOlderSlots) {
  Obj root(5), child(0);
  // The pointer is never followed; being non-null is enough to make the lone body write a 36-byte
  // hierarchy record instead of the 32-byte one. It is cleared again at the end of the test.
  root.body->world_joint = reinterpret_cast<kqPhysJoint*>(1);  // a one-record hierarchy
  Link({&root});
  root.Place(1.0f, 0.0f, 0.0f);
  kq_DynSync_StoreHistory(400);
  EXPECT_EQ(36u + 8u, root.body->history_slot_size);
  child.body->parent = root.body;
  child.body->hierarchy_id = 1;
  root.body->first_child = child.body;
  root.Place(2.0f, 0.0f, 0.0f);
  kq_DynSync_StoreHistory(440);
  // A second record no longer fits the old slots, so the storage is made anew at 72 + 8 bytes per
  // slot. The frame of 400 has to be carried over, which the first restore below shows.
  EXPECT_EQ(72u + 8u, root.body->history_slot_size);
  root.Place(7.0f, 0.0f, 0.0f);
  // The restore expects as many records as the hierarchy has bodies, so the child is unhooked for
  // the older frame and hooked up again for the newer one.
  root.body->first_child = NULL;  // the old slot holds one record
  ASSERT_EQ(1, kq_DynSync_RestoreHistory(400));
  EXPECT_NEAR(1.0f, root.body->dyn_matrix.row[3].v[0], 1e-3f);
  root.body->first_child = child.body;
  ASSERT_EQ(1, kq_DynSync_RestoreHistory(440));
  EXPECT_NEAR(2.0f, root.body->dyn_matrix.row[3].v[0], 1e-3f);
  root.body->world_joint = NULL;
  root.body->first_child = NULL;
  child.body->parent = NULL;
}

TEST_F(DynSync, SavedControlsComeBackMostRecentFirstAndFreeTheStack) {
  Obj a(5), b(6);
  Link({&a, &b});
  kqDynVehicle va, vb;
  memset(&va, 0, sizeof(va));
  memset(&vb, 0, sizeof(vb));
  va.id = &a.lump;
  vb.id = &b.lump;
  va.next = &vb;
  kqDynVehicle* saved_list = kqgDynVehicle_list;
  kqgDynVehicle_list = &va;
  va.throttle = 0.5f;
  va.steer_left = 0.25f;
  vb.brake = 1.0f;
  vb.handbrake = 1.0f;
  kqMemStack before;
  ASSERT_EQ(0, MemGetStackInfo(KQ_MEM_TEMP_STACK, &before));
  kq_DynSync_SaveControls();  // on the host: every vehicle
  ASSERT_NE(nullptr, kqgDynSync_saved_controls);
  // The list is walked from the first vehicle to the second and each record is put in front, so
  // the second heads the saved chain.
  EXPECT_EQ(&vb, kqgDynSync_saved_controls->vehicle);
  EXPECT_EQ(&va, kqgDynSync_saved_controls->next->vehicle);
  // Clears the controls so that the values checked next can only come from the saved records.
  va.throttle = vb.brake = vb.handbrake = va.steer_left = 0.0f;
  kq_DynSync_RestoreControls();
  EXPECT_EQ(0.5f, va.throttle);
  EXPECT_EQ(0.25f, va.steer_left);
  EXPECT_EQ(1.0f, vb.brake);
  EXPECT_EQ(1.0f, vb.handbrake);
  EXPECT_EQ(nullptr, kqgDynSync_saved_controls);
  kqMemStack after;
  ASSERT_EQ(0, MemGetStackInfo(KQ_MEM_TEMP_STACK, &after));
  // The records live on the temp stack, and the restore has to give all of it back; a top that
  // stayed higher would leak a little at every rollback.
  EXPECT_EQ(before.top, after.top);
  // A client keeps only the locally controlled vehicles.
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  b.body->flags = KQ_BODY_LOCAL_CONTROLS;
  kq_DynSync_SaveControls();
  ASSERT_NE(nullptr, kqgDynSync_saved_controls);
  EXPECT_EQ(&vb, kqgDynSync_saved_controls->vehicle);
  EXPECT_EQ(nullptr, kqgDynSync_saved_controls->next);
  kq_DynSync_RestoreControls();
  kqgDynSync_saved_controls = NULL;
  kqgDynVehicle_list = saved_list;
}

// ---- Applying -------------------------------------------------------------------------------

// A received full message of a body's current state.
Bytes StateMessageOf(kqPhysBody* body, uint8_t net_id) {
  // Zeroed and longer than needed: the header takes 5 bytes and at most 48 follow. A lone body
  // gives a length of 5 + 32 = 37, and no frame time is added.
  Bytes m(64, 0);
  m[KQ_DYN_MESSAGE_NET_ID] = net_id;
  m[KQ_DYN_MESSAGE_KIND] = 1;
  int n = HierarchyToBuffer(body, &m[5], 48, 0, &m[KQ_DYN_MESSAGE_KIND]);
  m[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(5 + n);
  return m;
}

TEST_F(DynSync, AClientTakesAReceivedStateAtItsTakenInTimePlus40) {
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  Obj a(5), sender(5);
  Link({&a});
  sender.Place(3.0f, 1.0f, -2.0f);
  SetV3(&sender.body->velocity, 1.0f, 0.0f, 0.5f);
  Bytes m = StateMessageOf(sender.body, 5);
  a.body->recv_msg[1] = m.data();
  a.body->recv_frame[1] = 360;
  a.body->recv_apply[1] = 400;
  a.body->recv_msg[0] = m.data();
  // This slot falls due at 1 + 40 = 41. The frame times 400 and 440 are later, yet it is not
  // applied, since the step has to match exactly; were a late state taken, the check at 400 would
  // already see x = 3.
  a.body->recv_apply[0] = 1;  // never due
  a.body->placement = KQ_BODY_PLACED;
  kqgMechanics_frame_time = 400;
  ApplyIncomingObjectState(&a.lump, NULL);
  EXPECT_EQ(0.0f, a.body->dyn_matrix.row[3].v[0]);  // not yet
  kqgMechanics_frame_time = 440;
  ApplyIncomingObjectState(&a.lump, NULL);
  EXPECT_NEAR(3.0f, a.body->dyn_matrix.row[3].v[0], 1e-3f);
  EXPECT_NEAR(0.5f, a.body->velocity.v[2], 0.01f);
  // The stamp is the frame time that came with the state, 360, not the time of the step that
  // applied it. Taking the state also clears the placement mark.
  EXPECT_EQ(360u, a.body->state_frame_time);
  EXPECT_EQ(0u, a.body->placement);
}

TEST_F(DynSync, AReducedRecordCorrectsTheVelocity) {
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  Obj a(5), sender(5);
  Link({&a});
  a.Place(0.0f, 0.0f, 0.0f);
  sender.Place(0.0f, 0.0f, 1.0f);  // 1 m along the forward axis
  SetV3(&sender.body->velocity, 0.0f, 0.0f, 20.0f);
  Bytes full = StateMessageOf(sender.body, 5);
  Bytes reduced(64, 0);
  ASSERT_GT(ConvertMessageToMinimal(reduced.data(), full.data(), &sender.lump, 1, 60), 0);
  a.body->recv_msg[0] = reduced.data();
  a.body->recv_frame[0] = 400;
  a.body->recv_apply[0] = 400;
  kqgMechanics_frame_time = 440;
  ApplyIncomingObjectState(&a.lump, NULL);
  // v = 2e = 2 m/s along z, then the speed byte (about 20) beyond 0.625 sets the forward speed.
  float s = kq_Quant_DecodeU8(reduced[25], -60.0f, 100.0f);
  EXPECT_NEAR(1.0f, a.body->dyn_matrix.row[3].v[2], 1e-3f);
  EXPECT_FLOAT_EQ(s, a.body->velocity.v[2]);
  EXPECT_EQ(0.0f, a.body->velocity.v[0]);
}

TEST_F(DynSync, RefusedReceivedMessagesChangeNothing) {
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  Obj a(5), sender(5), root(5), child(0);
  Link({&a});
  sender.Place(3.0f, 1.0f, -2.0f);
  Bytes good = StateMessageOf(sender.body, 5);
  child.body->parent = root.body;
  // The id differs from that of the receiving body, so the records name a body which the
  // receiver's hierarchy does not have.
  child.body->hierarchy_id = 4;
  root.body->first_child = child.body;
  Bytes other_hierarchy = StateMessageOf(child.body, 5);  // names body 4
  Bytes cut = good;
  // 20 leaves 15 bytes after the header, less than one record of 32; the 3 below does not even
  // cover the header.
  cut[KQ_DYN_MESSAGE_LENGTH] = 20;
  Bytes too_short = good;
  too_short[KQ_DYN_MESSAGE_LENGTH] = 3;
  Bytes bad_kind = good;
  bad_kind[KQ_DYN_MESSAGE_KIND] = 0x03;  // a hierarchy kind of 3
  Bytes* cases[] = {&cut, &too_short, &bad_kind, &other_hierarchy};
  kqgMechanics_frame_time = 440;
  a.body->state_frame_time = 77;
  for (Bytes* m : cases) {
    a.body->recv_msg[0] = m->data();
    a.body->recv_frame[0] = 400;
    a.body->recv_apply[0] = 400;
    // The copy is taken after the slot is filled, so any byte that differs afterwards was changed
    // by the refused message. An accepted one would at least have moved the stamp from 77 to 400.
    kqPhysBody before = *a.body;
    ApplyIncomingObjectState(&a.lump, NULL);
    EXPECT_EQ(0, memcmp(&before, a.body, sizeof(before))) << (m - cases[0]);
  }
  EXPECT_EQ(0, g_fatal.count);
  root.body->first_child = NULL;
  child.body->parent = NULL;
}

TEST_F(DynSync, ALocallyControlledClientBodyIsQueuedOnce) {
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = 0;
  Obj a(5), sender(5);
  Link({&a});
  Bytes m = StateMessageOf(sender.body, 5);
  a.body->flags = KQ_BODY_LOCAL_CONTROLS;
  a.body->state_frame_time = 400;
  a.body->recv_msg[0] = m.data();
  a.body->recv_frame[0] = 400;
  a.body->recv_apply[0] = 400;
  kqgMechanics_frame_time = 440;
  ApplyIncomingObjectState(&a.lump, NULL);
  // The second call meets a body that is already queued. Queued again it would link to itself
  // through sync_next, and the walk over the chain would not end.
  ApplyIncomingObjectState(&a.lump, NULL);
  EXPECT_EQ(&a.lump, kqgDynSync_incoming);
  EXPECT_EQ(nullptr, a.lump.sync_next);
  kq_DynSync_ProcessIncoming(kq_DynObjectList_GetBodies(&list));
  EXPECT_EQ(nullptr, kqgDynSync_incoming);
}

// Seeded rounds of a mixed scene (single bodies, a hierarchy, an owned
// vehicle; members near and far, with and without bodies; acknowledgements
// current, old, gone and none; extra data up to its limit; host and
// client; styles that end the send) folded into one digest of every
// bundle sent and of every stored slot and mask, recorded from a plain
// build of the send.
uint32_t g_seed = 1;
// Gives 0 to n - 1; n must not be 0. The state wraps at 32 bits, and the low eight bits are
// dropped because they repeat with short periods. Adding or removing a single call shifts all
// later values and with them the recorded digest.
uint32_t NextRandom(uint32_t n) {
  g_seed = g_seed * 1664525u + 1013904223u;
  return (g_seed >> 8) % n;
}

// The first descriptor is filled in 14 of 16 cases, 12 of them with the member style; each further
// one in 2 of 40, always with the member style. A null now and then in a member list, and a return
// of 0 in one call of ten, cover the sends that have to skip a member or stop.
int RandomDestinations(kqLump*, kqDDMessageDesc* d) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t pick = NextRandom(i == 0 ? 16 : 40);
    if (pick >= (i == 0 ? 14u : 2u)) continue;
    d[i].style = pick == 0 && i == 0   ? KQ_DD_STYLE_SESSION
                 : pick == 1 && i == 0 ? KQ_DD_STYLE_HOST
                                       : KQ_DD_STYLE_MEMBERS;
    d[i].member_count = static_cast<uint8_t>(g_destinations.size());
    for (size_t m = 0; m < g_destinations.size(); ++m)
      d[i].members[m] = NextRandom(8) == 0 ? NULL : g_destinations[m];
  }
  return NextRandom(10) != 0;
}

uint8_t RandomExtra(kqLump*, uint8_t* buffer, int* size) {
  // Mostly six bytes (deltas), now and then any size, or all the room
  // filled with bytes that all change (a delta too long for its header).
  const uint32_t choice = NextRandom(8);
  const int n = choice == 0   ? static_cast<int>(NextRandom(static_cast<uint32_t>(*size) + 1))
                : choice == 1 ? *size
                              : 6;
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(NextRandom(choice == 1 ? 256 : 2));
  *size = n;
  // Either 0 or 0x08, the kind bit for extra data, drawn independently of how many bytes were
  // written.
  return static_cast<uint8_t>(NextRandom(2) << 3);
}

TEST_F(DynSync, SeededRoundsSendTheRecordedBytes) {
  // The session is opened again with five members, so the destination list is rebuilt to name
  // members 1 to 4.
  session.Close();
  session.Open(1, 5);
  g_destinations = {&session.members[1], &session.members[2], &session.members[3],
                    &session.members[4]};
  kqgDynSync_destinations_hook = RandomDestinations;
  kqgDynSync_extra_data_hook = RandomExtra;
  std::vector<Obj*> objects;
  for (uint16_t id = 1; id <= 8; ++id) objects.push_back(new Obj(id));
  // The seventh object becomes a hierarchy of two, the eighth the vehicle of member 1, and the
  // fourth belongs to member 3. Members 1 to 3 have the bodies 1 to 3 and member 4 has none, so
  // both the full and the reduced form occur.
  Obj child(0);
  child.body->parent = objects[6]->body;
  child.body->hierarchy_id = 1;
  objects[6]->body->first_child = child.body;
  kqPhysBody* car = objects[7]->body;
  car->flags = KQ_BODY_VEHICLE;
  car->owner = 2;  // member 1's
  kqDynVehicle vehicle;
  memset(&vehicle, 0, sizeof(vehicle));
  vehicle.id = &objects[7]->lump;
  vehicle.steer_range = 0.5f;
  for (float& w : vehicle.wheel_limits) w = 40.0f;
  kqDynVehicle* saved_list = kqgDynVehicle_list;
  kqgDynVehicle_list = &vehicle;
  objects[3]->body->owner = 4;
  Link(objects);
  for (int m = 1; m <= 4; ++m)
    session.members[m].body_ids[0] = static_cast<uint8_t>(m == 4 ? 0 : m);
  g_seed = 4242;
  // The start value and the multiplier are those of the 32-bit FNV-1a hash. It depends on the
  // order of the bytes, so messages sent in another order also change the result.
  uint32_t hash = 2166136261u;
  auto Mix = [&](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  for (int round = 0; round < 150; ++round) {
    kqgMechanics_frame_time = 400 + 40 * static_cast<uint32_t>(round);
    // About one round in eight runs as a client; in the others this side is the host.
    reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[2] = NextRandom(8) != 0;
    for (Obj* o : objects) {
      kqPhysBody* b = o->body;
      const uint32_t move = NextRandom(4);
      if (move == 1) {
        b->dyn_matrix.row[3].v[NextRandom(3)] += 0.01f * static_cast<float>(NextRandom(50));
      } else if (move == 2) {
        SetV3(&b->velocity, 0.3f * NextRandom(40), -0.2f * NextRandom(40), 0.1f * NextRandom(9));
        SetV3(&b->omega, 0.1f * NextRandom(30), 0.0f, -0.3f * NextRandom(5));
      } else if (move == 3) {
        // A turn about a random axis by an angle whose cosine and sine are
        // exact (3-4-5 and 7-24-25 triangles), so that both builds agree.
        static const float turns[][2] = {{0.6f, 0.8f}, {0.28f, 0.96f}, {-0.8f, 0.6f}, {0.0f, 1.0f}};
        const float* t = turns[NextRandom(4)];
        const int a = static_cast<int>(NextRandom(3)), p = (a + 1) % 3, q = (a + 2) % 3;
        // Starting from the identity drops the earlier turn, and the row of the chosen axis stays
        // as it is. For axis 1, p is 2 and q is 0, so the turn is written into rows 2 and 0.
        b->dyn_matrix = *kq_M34_Identity();
        b->dyn_matrix.row[p].v[p] = b->dyn_matrix.row[q].v[q] = t[0];
        b->dyn_matrix.row[p].v[q] = t[1];
        b->dyn_matrix.row[q].v[p] = -t[1];
        o->Place(static_cast<float>(NextRandom(30)), 0.5f, static_cast<float>(NextRandom(30)));
      }
      if (NextRandom(3) != 0) b->state_frame_time = kqgMechanics_frame_time;
      // A received frame equal to the stamp is what gives an owner the reduced form, so both
      // outcomes come up over the rounds.
      b->recv_frame[NextRandom(3)] = NextRandom(2) ? b->state_frame_time : 0;
    }
    vehicle.throttle = 0.1f * NextRandom(10);
    vehicle.steering = 0.05f * NextRandom(10);
    g_transport.sent.clear();
    RememberSentFrame();
    for (Obj* o : objects) SendObjectState(&o->lump, NULL);
    session.FlushAll();
    for (const TestPacket& p : g_transport.sent) {
      // The address byte is mixed in too, so the same bytes sent to another member change the
      // digest.
      Mix(p.address[0]);
      for (uint8_t byte : p.bytes) Mix(byte);
    }
    for (int m = 1; m <= 4; ++m) {
      const uint32_t ack = NextRandom(6);
      if (ack == 0) kqgDynSync_peer_ack_frame[m] = 0;
      if (ack <= 1) continue;  // none, or the one before stays
      // Half of the draws acknowledge the current frame and one in six a frame up to 8 steps back.
      // One that is 5 or more steps old has left the six-entry ring by the next round and leads to
      // a full message.
      kqgDynSync_peer_ack_frame[m] = kqgMechanics_frame_time - (ack == 2 ? 40 * NextRandom(9) : 0);
    }
  }
  for (Obj* o : objects) {
    for (void* slot : o->body->sent_msg)
      for (int k = 0; slot && k < KQ_DYN_SYNC_MESSAGE_ELEMENT; ++k)
        Mix(static_cast<const uint8_t*>(slot)[k]);
    // An object that never got a mask array is skipped. With five members the bits reach no higher
    // than bit 4, so the low byte holds all of a mask.
    for (int e = 0; o->body->reduced_masks && e < KQ_DYN_SYNC_SENT_FRAMES; ++e)
      Mix(static_cast<uint8_t>(o->body->reduced_masks[e]));
  }
  // Any change to the message layout, the choice of form, the delta coding or the sequence of
  // random draws changes this number. It has to be recorded again only when such a change is
  // intended.
  EXPECT_EQ(4167578694u, hash);
  EXPECT_EQ(0, g_fatal.count);
  objects[6]->body->first_child = NULL;
  child.body->parent = NULL;
  kqgDynVehicle_list = saved_list;
  kqgDynSync_extra_data_hook = NULL;
  // The bodies go back to the Mem heap here, since TearDown shuts it down. The hierarchy links and
  // the vehicle list were undone first because they point at locals of this test.
  for (Obj* o : objects) delete o;
}

TEST_F(DynSync, ShutdownDestroysTheMessagePool) {
  EXPECT_NE(0u, kqgDynSync_message_pool);
  EXPECT_EQ(0, kq_DynSync_Shutdown());
  EXPECT_EQ(0u, kqgDynSync_message_pool);
  // The second call finds no pool and still returns 0. TearDown relies on this, as it calls the
  // shutdown once more.
  EXPECT_EQ(0, kq_DynSync_Shutdown());
}

}  // namespace

namespace {

// The bundles a fixed scene sends over five rounds, hashed (FNV-1a): the
// same value in both builds.
TEST_F(DynSync, AFixedSceneSendsTheSameBundlesInEveryBuild) {
  Obj a(5), b(6), nearby(7);
  nearby.body->dyn_flags = 0;
  session.members[2].body_ids[0] = 7;
  b.body->owner = 2;
  // A non-null joint makes this body write hierarchy records, so the scene sends both record
  // kinds. The pointer is never followed and is cleared before the test ends.
  b.body->world_joint = reinterpret_cast<kqPhysJoint*>(1);
  Link({&a, &b, &nearby});
  uint32_t hash = 2166136261u;
  size_t total = 0;
  for (int round = 0; round < 5; ++round) {
    kqgMechanics_frame_time = 400 + 40 * static_cast<uint32_t>(round);
    float f = static_cast<float>(round);
    a.Place(1.0f + 0.37f * f, 0.5f, -0.21f * f);
    SetV3(&a.body->velocity, 0.3f * f, -1.7f, 0.01f);
    SetV3(&a.body->omega, 0.5f, 0.25f * f, -3.0f);
    b.Place(-4.0f, 0.1f * f, 2.0f);
    SetV3(&b.body->velocity, 0.0f, 0.1f, 9.0f * f);
    a.body->state_frame_time = b.body->state_frame_time = kqgMechanics_frame_time;
    g_transport.sent.clear();
    RememberSentFrame();
    SendObjectState(&a.lump, NULL);
    SendObjectState(&b.lump, NULL);
    session.FlushAll();
    for (const TestPacket& p : g_transport.sent) {
      for (uint8_t byte : p.bytes) hash = (hash ^ byte) * 16777619u;
      total += p.bytes.size();
    }
    // With every round acknowledged the first round goes out full and the later ones as deltas, so
    // the hash covers both kinds.
    for (int k = 1; k <= 2; ++k) kqgDynSync_peer_ack_frame[k] = kqgMechanics_frame_time;
  }
  b.body->world_joint = NULL;
  EXPECT_EQ(1862319663u, hash) << total;
  // The byte count is checked apart from the hash: if only the hash differs, the contents changed
  // and not the total length.
  EXPECT_EQ(552u, total);
}

}  // namespace

// The send side of the message layer through the test transport: headers,
// bundles per style and address, the guarantee ring and the address table.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "kq_DataDist.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"
#include "kq_TestTransport.h"

namespace {

// Each case gets a fresh memory layer and an open test session, builds a descriptor, sends it and
// then reads the results in three places: the descriptor the send wrote back into, the
// kqgDataDist_ globals, and the packets g_transport recorded. Ordinary messages gather in a bundle
// per style or member until a later send or FlushAll hands it to the transport; guaranteed ones go
// into the ring instead. Since that state is global, a case that swaps the class table or the
// transport's functions sets them back itself.
class DataDistTest : public ::testing::Test {
protected:
  // The memory layer comes up before the session, since bundles live in one of its pools, and
  // TearDown undoes the two in reverse. RecordFatal returns to its caller, so a case can count
  // fatal errors and still look at the code the send answers.
  void SetUp() override {
    MemInit(NULL);
    session.Open(1, 4);
    g_fatal = FatalRecord();
    kqgFatal_error_handler = RecordFatal;
  }
  void TearDown() override {
    session.Close();
    MemShutdown();
  }

  // Zeroing the whole descriptor leaves every field a case does not set at 0 or NULL. The size
  // counts only through the size-given flag: a case that clears flags gets the class's default
  // size instead.
  kqDDMessageDesc Desc(uint8_t style, uint16_t class_id, uint32_t size) {
    kqDDMessageDesc d;
    memset(&d, 0, sizeof(d));
    d.flags = KQ_DD_DESC_SIZE_GIVEN;
    d.style = style;
    d.class_id = class_id;
    d.size = size;
    return d;
  }

  // Names member 2 whatever the style is; the host style, for one, ignores it. The descriptor is
  // copied out after the send, so the caller sees the message pointer written into it.
  int Guaranteed(uint8_t style, uint32_t size, kqDDMessageDesc* out = NULL) {
    kqDDMessageDesc d = Desc(style, TEST_CLASS_STATE, size);
    d.second_flags = KQ_DD_SEND_GUARANTEED;
    d.members[0] = &session.members[2];
    int result = kq_DataDist_SendMessage(&d);
    if (out) *out = d;
    return result;
  }

  // Follows the links, not the bytes: an unlinked entry is not counted though its bytes may still
  // lie in the ring.
  int RingCount() {
    int n = 0;
    for (kqDDGuaranteedEntry* e = kqgDataDist_guarantee_oldest; e; e = e->next) ++n;
    return n;
  }

  TestSession session;
};

TEST_F(DataDistTest, HeaderTakesSixteenBitsOnlyOver255) {
  // Class 0x201 shows the class bits 8-9 in byte 1.
  static kqDDMessageClass big[0x202];
  // The table is static and keeps its counts if the case runs again in one process, while the
  // check at the end wants exactly 4.
  memset(big, 0, sizeof(big));
  kqgDataDist_classes = big;
  // One more than 0x201, so the class under test is the last id the table accepts.
  kqgDataDist_class_count = 0x202;
  struct Case {
    uint32_t size;
    uint8_t byte1, byte2, byte3;
  } cases[] = {{3, 0x00, 3, 0}, {255, 0x00, 255, 0}, {256, 0x04, 0x00, 0x01}, {700, 0x04, 0xBC, 2}};
  for (const Case& c : cases) {
    kqDDMessageDesc d = Desc(KQ_DD_STYLE_MEMBER, 0x201, c.size);
    d.members[0] = &session.members[1];
    // The sizes add up to 1214, more than the 1008 bytes of a bundle, so the 700-byte send pushes
    // the earlier three out. Each message is therefore read right after its own send.
    ASSERT_EQ(0, kq_DataDist_SendMessage(&d)) << c.size;
    EXPECT_EQ(0x01, d.message[0]);
    EXPECT_EQ(0x02 | c.byte1, d.message[1]) << c.size;
    EXPECT_EQ(c.byte2, d.message[2]) << c.size;
    // Only the long form has a length byte here: 700 is 0x2BC, giving 0xBC then 2. In the short
    // form the header ends at byte 2, and for size 3 this byte already lies outside the message.
    if (c.size > 255) {
      EXPECT_EQ(c.byte3, d.message[3]);
    }
    EXPECT_EQ(c.size, GetQueuedMessageSize(d.message));
  }
  EXPECT_EQ(4u, big[0x201].count);
  kqgDataDist_classes = session.classes;
  kqgDataDist_class_count = 8;
}

TEST_F(DataDistTest, SendsToOneDestinationShareABundleAndCountTheMessage) {
  kqDDMessageDesc a = Desc(KQ_DD_STYLE_HOST, TEST_CLASS_STATE, 10);
  kqDDMessageDesc b = Desc(KQ_DD_STYLE_HOST, TEST_CLASS_SMALL, 0);
  b.flags = 0;  // the class's default size, 8
  // An upper bit of the second flags, followed below into byte 0 of the bundle's header.
  b.second_flags = 0x20;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&a));
  ASSERT_EQ(0, kq_DataDist_SendMessage(&b));
  EXPECT_EQ(8u, b.size);
  // Messages are packed end to end without padding, unlike the ring's entries, which are rounded
  // up to four bytes.
  EXPECT_EQ(a.message + 10, b.message);
  EXPECT_TRUE(g_transport.sent.empty());
  kqDDBundle* h = kqgDataDist_host_bundle;
  // The length in the bundle header is low byte first and includes the 16 header bytes: 16 + 10 +
  // 8 = 34.
  EXPECT_EQ(16 + 18, h->data[2] | (h->data[3] << 8));
  EXPECT_EQ(0x20, h->data[0]);
  EXPECT_EQ(1024 - 16 - 18, h->free_capacity);
  EXPECT_EQ(34u, h->bytes_used);
  EXPECT_EQ(1, h->address[0]);  // the host's address from the session information
  // Counts messages, not bundles: it is already 2 while nothing has reached the transport.
  EXPECT_EQ(2u, kqgDataDist_session_info[KQ_DD_SESSION_SENT_WORD]);
  EXPECT_EQ(1u, session.classes[TEST_CLASS_STATE].count);
  EXPECT_EQ(10u, session.classes[TEST_CLASS_STATE].bytes);
  session.FlushAll();
  ASSERT_EQ(1u, g_transport.sent.size());
  std::vector<TestMessage> split;
  // Takes the packet apart again with the class table, which shows that the lengths in the headers
  // alone are enough to find the second message.
  ASSERT_TRUE(SplitBundle(g_transport.sent[0].bytes.data(), g_transport.sent[0].bytes.size(),
                          session.classes, 8, &split));
  ASSERT_EQ(2u, split.size());
  EXPECT_EQ(TEST_CLASS_SMALL, split[1].class_id);
}

TEST_F(DataDistTest, ANewAddressOrAFullBundleSendsThePendingOneFirst) {
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_ADDRESS, TEST_CLASS_STATE, 100);
  d.address[0] = 0x40;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_TRUE(g_transport.sent.empty());
  d.address[0] = 0x41;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(1u, g_transport.sent.size());
  EXPECT_EQ(0x40, g_transport.sent[0].address[0]);
  // The 16-byte header and the two messages to 0x40; the message to 0x41 that pushed them out is
  // not among them.
  EXPECT_EQ(216u, g_transport.sent[0].bytes.size());
  // Ten messages of 100 fill 1000 of the 1008 bytes free: the eleventh starts a fresh bundle.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(2u, g_transport.sent.size());
  EXPECT_EQ(16u + 1000u, g_transport.sent[1].bytes.size());
  EXPECT_EQ(0x41, g_transport.sent[1].address[0]);
  EXPECT_EQ(0x41, kqgDataDist_address_bundle->address[0]);
  EXPECT_EQ(16 + 100, kqgDataDist_address_bundle->data[2]);
  // The second flag 0x02 sends what is pending even to the same address.
  d.second_flags = KQ_DD_SEND_FLUSH_FIRST;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(3u, g_transport.sent.size());
}

// Whether a pending bundle goes first is the transport's compare's call at
// every send, however often it found the address the same before.
int NothingIsTheSame(const uint8_t*, const uint8_t*) { return 0; }
// Nonzero means the same address, hence the turned-round memcmp. Byte 17, which the test changes
// as the port, lies past the 16 compared.
int SameHostAnyPort(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) == 0; }

TEST_F(DataDistTest, TheTransportsCompareDecidesAtEverySend) {
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_MEMBER, TEST_CLASS_STATE, 10);
  d.members[0] = &session.members[1];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_TRUE(g_transport.sent.empty());
  // A compare installed now finds no address the same: each send sends what is pending.
  kqgDataDist_compare_addresses = NothingIsTheSame;
  // The first of these sends pushes out the four messages pending (40 bytes), the second and third
  // push out one message each (10 bytes). The third message itself stays pending.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(3u, g_transport.sent.size());
  EXPECT_EQ(16u + 40u, g_transport.sent[0].bytes.size());
  EXPECT_EQ(16u + 10u, g_transport.sent[2].bytes.size());
  // One that ignores the port bytes keeps the bundle when the member's port
  // changes, and the bundle takes the new address; a later change of the
  // host bytes sends it.
  kqgDataDist_compare_addresses = SameHostAnyPort;
  // These join the message left over from before, so 40 bytes are pending; the send after the port
  // change makes it 50.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  session.members[1].address[17] = 9;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(3u, g_transport.sent.size());
  EXPECT_EQ(9, session.members[1].bundle->address[17]);
  session.members[1].address[3] = 7;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(4u, g_transport.sent.size());
  EXPECT_EQ(16u + 50u, g_transport.sent[3].bytes.size());
  // The bundle goes out with the address of the last message that joined it: the new port, but
  // still the old byte 3, since the change to 7 only reaches its successor.
  EXPECT_EQ(9, g_transport.sent[3].address[17]);
  EXPECT_EQ(0, g_transport.sent[3].address[3]);
  // Bytes written into the bundle's address behind the sender's back are compared too.
  kqgDataDist_compare_addresses = TestCompareAddresses;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  // The member's own address is unchanged, so only a compare against the bundle's stored bytes can
  // notice this. The packet then goes to the altered address.
  session.members[1].bundle->address[5] = 1;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(5u, g_transport.sent.size());
  EXPECT_EQ(1, g_transport.sent[4].address[5]);
}

TEST_F(DataDistTest, ABundleTheTransportHoldsIsLetGoAndReplaced) {
  g_transport.hold = 1;
  // Two messages of 600 exceed the 1008 bytes free, so the second send must hand the first bundle
  // over.
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_MEMBER, TEST_CLASS_STATE, 600);
  d.members[0] = &session.members[3];
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  kqDDBundle* first = session.members[3].bundle;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  ASSERT_EQ(1u, g_transport.held.size());
  EXPECT_EQ(first, g_transport.held[0]);
  EXPECT_NE(0u, first->flags & KQ_DD_BUNDLE_LET_GO);
  kqDDBundle* second = session.members[3].bundle;
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(4, second->address[0]);  // the replacement keeps the member's address
  // A held bundle no longer belongs to the send side, which has only marked it and dropped its
  // pointer. Whoever holds it returns it to the pool; here the test does so for the transport.
  MemPoolFree(kqgDataDist_bundle_pool, first);
}

TEST_F(DataDistTest, Style8BundlesGoToTheMadeAddressOfTheListedMembers) {
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_MEMBERS, TEST_CLASS_STATE, 5);
  d.members[0] = &session.members[1];
  d.members[1] = &session.members[3];
  d.member_count = 2;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  // Byte 2 is the set of members, one bit per id: members 1 and 3 give 0x02 + 0x08 = 0x0A. The
  // bytes not listed are zero and are compared too.
  uint8_t expected[KQ_DD_ADDRESS_SIZE] = {7, 4, 0x0A};
  EXPECT_EQ(0, memcmp(expected, kqgDataDist_list_bundle->address, KQ_DD_ADDRESS_SIZE));
  d.member_count = 33;
  EXPECT_NE(0, kq_DataDist_SendMessage(&d));
}

TEST_F(DataDistTest, RefusalsWriteNothing) {
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_HOST, TEST_CLASS_STATE, 10);
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DataDist_SendMessage(NULL));
  struct Case {
    uint16_t class_id;
    uint32_t size;
    uint8_t second_flags;
    int expected;
  } cases[] = {
      {8, 10, 0, KQ_ERROR_DATADIST_BAD_CLASS},
      {0x4000, 10, 0, KQ_ERROR_DATADIST_BAD_CLASS},  // a system class without a record
      {TEST_CLASS_STATE, 1009, 0, KQ_ERROR_DATADIST_BAD_SIZE},
      {TEST_CLASS_STATE, 2, 0, KQ_ERROR_DATADIST_BAD_SIZE},
      {TEST_CLASS_STATE, 20480 - 24 + 1, KQ_DD_SEND_GUARANTEED, KQ_ERROR_DATADIST_BAD_SIZE},
  };
  // The style is set again on every turn because a send may rewrite it in the descriptor, as it
  // does for system classes. The size limits checked here are 1024 - 16 = 1008 for a bundle, 3 for
  // the shortest header with a length, and the whole 20480-byte ring less the 24 bytes of an
  // entry's header for a guaranteed send.
  for (const Case& c : cases) {
    d.class_id = c.class_id;
    d.size = c.size;
    d.second_flags = c.second_flags;
    d.style = KQ_DD_STYLE_HOST;
    EXPECT_EQ(c.expected, kq_DataDist_SendMessage(&d)) << c.class_id << " " << c.size;
  }
  // Both are still NULL, so a refusal comes before a bundle is taken or a ring entry is made.
  EXPECT_EQ(nullptr, kqgDataDist_host_bundle);
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_newest);
  // The largest that fits: exactly the empty bundle's room; a fixed-size class's 2 bytes.
  d = Desc(KQ_DD_STYLE_HOST, TEST_CLASS_STATE, 1008);
  EXPECT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(0, kqgDataDist_host_bundle->free_capacity);
  // A fixed-size class has no length byte in its header, so 2 bytes are a complete message here
  // while the same size was refused for the state class.
  session.classes[TEST_CLASS_TIMESYNC].default_size = 2;
  d = Desc(KQ_DD_STYLE_SESSION, TEST_CLASS_TIMESYNC, 2);
  EXPECT_EQ(0, kq_DataDist_SendMessage(&d));
  // No transport: nothing is sent.
  kqgDataDist_send_bundle = NULL;
  EXPECT_EQ(KQ_ERROR_DATADIST_NOT_SET_UP, kq_DataDist_SendMessage(&d));
  kqgDataDist_send_bundle = TestSendBundle;
  // A transport that fails the pending bundle's send: its code, no message.
  g_transport.answer = 77;
  d = Desc(KQ_DD_STYLE_HOST, TEST_CLASS_STATE, 10);
  // The full 1008-byte bundle from above is still pending for the host; the flag forces its send,
  // which is where the 77 comes from.
  d.second_flags = KQ_DD_SEND_FLUSH_FIRST;
  EXPECT_EQ(77, kq_DataDist_SendMessage(&d));
  // Bad parameters and transport failures are only answered as codes; the unknown style that
  // follows also raises a fatal error.
  EXPECT_EQ(0, g_fatal.count);
  d.style = 9;
  EXPECT_NE(0, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_EQ("DataDist", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.text.find("Unsupported style 9"));
}

TEST_F(DataDistTest, SystemClassesMapByTheirTopBitsAndGoAsStyle6) {
  // Each slot gets its index plus one, so a mapped value of 1 means slot 0 and a wrong slot would
  // show.
  for (int i = 0; i < KQ_DD_SYSTEM_CLASSES; ++i)
    kqgDataDist_system_classes[i].registered_id = static_cast<uint16_t>(i + 1);
  struct Case {
    uint16_t id, mapped;
  } cases[] = {{0x5000, 1}, {0x6123, 2}, {0x3000, 3},      {0x7000, 4},
               {0x8000, 5}, {0x9000, 6}, {0x1000, 0xFFFF}, {0xF000, 0xFFFF}};
  // Only the top four bits choose the slot: 0x6123 maps like 0x6000. Top bits without a slot give
  // 0xFFFF.
  for (const Case& c : cases) EXPECT_EQ(c.mapped, MapSystemMessageClass(c.id)) << c.id;
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_HOST, 0x6000, 12);
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  // The host style asked for is overwritten in the descriptor, and byte 0 of the message carries
  // the registered id, not the 0x6000 given.
  EXPECT_EQ(KQ_DD_STYLE_SYSTEM, d.style);
  EXPECT_EQ(2, d.message[0]);
  EXPECT_EQ(0x51, kqgDataDist_system_bundle->address[0]);
  // So does a send to a member with a bundle pending, even when the id as
  // given lies below the count of a large class table.
  static kqDDMessageClass many[0x6001];
  memcpy(many, session.classes, sizeof(session.classes));
  kqgDataDist_classes = many;
  // Makes 0x6000 a valid index into the table, so a send that tested the id against the count
  // first would take it for an ordinary class.
  kqgDataDist_class_count = 0x6001;
  kqDDMessageDesc m = Desc(KQ_DD_STYLE_MEMBER, TEST_CLASS_STATE, 12);
  m.members[0] = &session.members[1];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, kq_DataDist_SendMessage(&m));
  m.class_id = 0x6000;
  ASSERT_EQ(0, kq_DataDist_SendMessage(&m));
  EXPECT_EQ(KQ_DD_STYLE_SYSTEM, m.style);
  EXPECT_EQ(2, m.message[0]);
  // Second in the system bundle, right behind the 12-byte message sent to the host style earlier.
  EXPECT_EQ(kqgDataDist_system_bundle->first_message + 12, m.message);
  // The record at the raw id was not touched, so the id was mapped before any class was looked up.
  EXPECT_EQ(0u, many[0x6000].count);
  kqgDataDist_classes = session.classes;
  kqgDataDist_class_count = 8;
}

TEST_F(DataDistTest, GuaranteedSendsFillTheRingInOrder) {
  // Leaves members 0 and 2 for the session style: bits 1 + 4 = 0x5. The members style lists 2 and
  // 1, and only 2 survives: 0x4.
  session.members[1].flags = KQ_DD_MEMBER_NO_BROADCAST;
  session.members[3].flags = KQ_DD_GONE;
  struct Case {
    uint8_t style;
    uint8_t kind;
    uint32_t destination;
  } cases[] = {
      {KQ_DD_STYLE_PLAYER, KQ_DD_ENTRY_MEMBER, 0},  // player 0 is id 10, member 0
      {KQ_DD_STYLE_SESSION, KQ_DD_ENTRY_MEMBERS, 0x5}, {KQ_DD_STYLE_HOST, KQ_DD_ENTRY_HOST, 0},
      {KQ_DD_STYLE_SYSTEM, KQ_DD_ENTRY_SYSTEM, 0},     {KQ_DD_STYLE_MEMBER, KQ_DD_ENTRY_MEMBER, 0},
      {KQ_DD_STYLE_MEMBERS, KQ_DD_ENTRY_MEMBERS, 0x4},
  };
  // What a destination holds depends on the entry's kind: the low 32 bits of the member's address
  // for a single member or the host, a bit set for several members, 0 for the system style.
  uint32_t expected_destination[] = {
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&session.members[0])), 0x5,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&session.members[0])), 0,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&session.members[2])), 0x4};
  uint8_t* expected_place = kqgDataDist_guarantee_ring;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    kqDDMessageDesc d = Desc(cases[i].style, TEST_CLASS_STATE, 10 + static_cast<uint32_t>(i));
    d.player_id = 10;
    d.second_flags = KQ_DD_SEND_GUARANTEED;
    d.members[0] = &session.members[2];
    d.members[1] = &session.members[1];  // left out of broadcasts: not in the set
    d.member_count = 2;
    ASSERT_EQ(0, kq_DataDist_SendMessage(&d)) << i;
    kqDDGuaranteedEntry* e = kqgDataDist_guarantee_newest;
    EXPECT_EQ(expected_place, reinterpret_cast<uint8_t*>(e)) << i;
    EXPECT_EQ(d.message, reinterpret_cast<uint8_t*>(e) + 24);
    EXPECT_EQ(cases[i].kind, e->kind) << i;
    EXPECT_EQ(expected_destination[i], e->destination) << i;
    EXPECT_EQ(666 + i, e->sequence);
    EXPECT_EQ(10 + i, d.message[2]);
    EXPECT_EQ(10 + i, GetQueuedMessageSize(d.message));
    // An entry is its 24-byte header plus the message, rounded up to four bytes: 24 + 10 takes 36,
    // 24 + 13 takes 40.
    expected_place += (24 + 10 + i + 3) / 4 * 4;
    EXPECT_EQ(expected_place, kqgDataDist_guarantee_write);
  }
  EXPECT_EQ(6, RingCount());
  // A guaranteed send only queues: no packet goes out and no session bundle is opened.
  EXPECT_TRUE(g_transport.sent.empty());
  EXPECT_EQ(nullptr, kqgDataDist_session_bundle);
}

TEST_F(DataDistTest, GuaranteedSendsWithoutADestinationLeaveNoEntry) {
  for (int i = 0; i < 4; ++i) session.members[i].flags = KQ_DD_MEMBER_NO_BROADCAST;
  // An empty set of receivers is not an error: the send answers 0 but makes no entry.
  EXPECT_EQ(0, Guaranteed(KQ_DD_STYLE_SESSION, 10));
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_newest);
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_PLAYER, TEST_CLASS_STATE, 10);
  d.player_id = 99;
  d.second_flags = KQ_DD_SEND_GUARANTEED;
  EXPECT_EQ(KQ_ERROR_DATADIST_NO_PLAYER, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(KQ_ERROR_DATADIST_NO_PLAYER, static_cast<int>(kqgLast_error));
  d.second_flags = 0;
  EXPECT_EQ(KQ_ERROR_DATADIST_NO_PLAYER, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_newest);
  EXPECT_EQ(0, g_fatal.count);
  EXPECT_NE(0, Guaranteed(KQ_DD_STYLE_BROADCAST, 10));
  EXPECT_EQ(1, g_fatal.count);
  EXPECT_NE(std::string::npos, g_fatal.text.find("Can't guarantee a broadcast"));
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_newest);
  // None of these sends used up a sequence number, so the next entry would still be the first,
  // 666.
  EXPECT_EQ(666u, kqgDataDist_guarantee_sequence);
}

TEST_F(DataDistTest, TheRingWrapsDroppingExactlyTheEntriesItOverlaps) {
  // Entries of 1000 bytes (976 + 24): twenty fill 20,000 bytes.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 976));
  EXPECT_EQ(20, RingCount());
  // 2,000 more pass the end: the entry goes to the start over the first two.
  ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 1976));
  EXPECT_EQ(19, RingCount());
  EXPECT_EQ(kqgDataDist_guarantee_ring, reinterpret_cast<uint8_t*>(kqgDataDist_guarantee_newest));
  EXPECT_EQ(kqgDataDist_guarantee_ring + 2000,
            reinterpret_cast<uint8_t*>(kqgDataDist_guarantee_oldest));
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_oldest->previous);
  EXPECT_EQ(668, kqgDataDist_guarantee_oldest->sequence);
  // The next one starts exactly at the oldest: that one is dropped, not written over.
  ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 976));
  EXPECT_EQ(19, RingCount());
  EXPECT_EQ(kqgDataDist_guarantee_ring + 3000,
            reinterpret_cast<uint8_t*>(kqgDataDist_guarantee_oldest));
  EXPECT_EQ(kqgDataDist_guarantee_ring + 2000,
            reinterpret_cast<uint8_t*>(kqgDataDist_guarantee_newest));
  // The chain runs oldest to newest with every link both ways.
  kqDDGuaranteedEntry* previous = NULL;
  for (kqDDGuaranteedEntry* e = kqgDataDist_guarantee_oldest; e; e = e->next) {
    EXPECT_EQ(previous, e->previous);
    EXPECT_EQ(KQ_DD_ENTRY_HOST, e->kind);
    previous = e;
  }
  EXPECT_EQ(kqgDataDist_guarantee_newest, previous);
}

TEST_F(DataDistTest, UnlinkingTheNewestRollsTheWritePositionBack) {
  kqDDMessageDesc a, b, c;
  ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 10, &a));
  ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 300, &b));
  ASSERT_EQ(0, Guaranteed(KQ_DD_STYLE_HOST, 7, &c));
  // The message starts 24 bytes into its entry, so stepping back by the header finds the entry.
  kqDDGuaranteedEntry* ea = reinterpret_cast<kqDDGuaranteedEntry*>(a.message - 24);
  kqDDGuaranteedEntry* eb = reinterpret_cast<kqDDGuaranteedEntry*>(b.message - 24);
  kqDDGuaranteedEntry* ec = reinterpret_cast<kqDDGuaranteedEntry*>(c.message - 24);
  EXPECT_EQ(300u, GetQueuedMessageSize(b.message));
  UnlinkGuaranteedEntry(eb);  // from the middle: the write position stays
  EXPECT_EQ(KQ_DD_ENTRY_UNLINKED, eb->kind);
  EXPECT_EQ(ec, ea->next);
  EXPECT_EQ(ea, ec->previous);
  EXPECT_EQ(c.message - 24 + 32, kqgDataDist_guarantee_write);
  // The write position goes back to the end of the entry that is now newest, not to the start of
  // the one removed: a ends at 24 + 10 rounded up, 36, which also wins back the gap b left.
  UnlinkGuaranteedEntry(ec);
  EXPECT_EQ(ea, kqgDataDist_guarantee_newest);
  EXPECT_EQ(a.message - 24 + 36, kqgDataDist_guarantee_write);
  // The unlinked kind marks the entry as done; following its old links a second time would damage
  // the chain.
  UnlinkGuaranteedEntry(ec);  // twice: nothing more
  UnlinkGuaranteedEntry(ea);
  EXPECT_EQ(nullptr, kqgDataDist_guarantee_oldest);
  EXPECT_EQ(kqgDataDist_guarantee_ring, kqgDataDist_guarantee_write);
}

TEST_F(DataDistTest, QueuedSizesReadTheHeaderAndFixedClasses) {
  uint8_t fixed[] = {TEST_CLASS_TIMESYNC, 0x00, 0x77};
  uint8_t short_form[] = {TEST_CLASS_STATE, 0x08, 40};
  uint8_t long_form[] = {TEST_CLASS_STATE, 0x04, 0x2C, 0x01};
  uint8_t past_table[] = {0xFF, 0x03, 9};  // class 0x3FF: not fixed-size, read as its length
  // The size comes from the class record; 0x77 is payload and is not read as a length.
  EXPECT_EQ(20u, GetQueuedMessageSize(fixed));
  // With 0x08 in byte 1 the size is two more than the length byte: 40 + 2.
  EXPECT_EQ(42u, GetQueuedMessageSize(short_form));
  // Low byte first: 0x2C + 0x01 * 256 = 44 + 256 = 300.
  EXPECT_EQ(300u, GetQueuedMessageSize(long_form));
  EXPECT_EQ(9u, GetQueuedMessageSize(past_table));
}

TEST_F(DataDistTest, TheAddressTableReusesOnlyAnOwnerlessSlotIdleLongEnough) {
  uint8_t address[KQ_DD_ADDRESS_SIZE] = {0};
  g_test_clock = 1000;
  for (int i = 0; i < KQ_DD_ADDRESS_SLOTS; ++i) {
    address[0] = static_cast<uint8_t>(i);
    // Slots below 30 get an owner and the last two none, so only slots 30 and 31 can ever be
    // reused in this case.
    kqDDAddressSlot* s = LookupAddressSlot(i < 30 ? 5u : 0u, address);
    ASSERT_EQ(&kqgDataDist_addresses[i], s);
    EXPECT_EQ(1000u, s->last_use);  // a fresh slot is not the oldest at once
  }
  address[0] = 31;
  g_test_clock = 5000;
  // A hit also renews the last use to 5000, which is what later keeps slot 31 from being taken.
  EXPECT_EQ(&kqgDataDist_addresses[31], LookupAddressSlot(0, address));  // found: used again
  address[0] = 200;
  g_test_clock = 1000 + 29999;
  // One tick short of 30000 idle: a full table answers NULL rather than give up a slot early.
  EXPECT_EQ(nullptr, LookupAddressSlot(0, address));
  g_test_clock = 1000 + 30000;
  kqDDAddressSlot* s = LookupAddressSlot(0, address);
  EXPECT_EQ(&kqgDataDist_addresses[30], s);  // the ownerless one idle the longest
  EXPECT_EQ(200, s->address[0]);
  address[0] = 201;
  EXPECT_EQ(nullptr, LookupAddressSlot(0, address));  // slot 31 has been idle 26 s only
  // A guaranteed send to an address names its slot.
  kqDDMessageDesc d = Desc(KQ_DD_STYLE_ADDRESS, TEST_CLASS_STATE, 10);
  d.address[0] = 200;
  d.second_flags = KQ_DD_SEND_GUARANTEED;
  // The address was put in slot 30 just above, so the send finds it there and needs no free slot.
  ASSERT_EQ(0, kq_DataDist_SendMessage(&d));
  EXPECT_EQ(KQ_DD_ENTRY_ADDRESS, kqgDataDist_guarantee_newest->kind);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)),
            kqgDataDist_guarantee_newest->destination);
}

TEST_F(DataDistTest, PlayersAndMembersSkipTheGone) {
  session.players[0].flags = KQ_DD_GONE;
  session.members[0].flags = KQ_DD_GONE;
  session.members[2].flags = KQ_DD_GONE;
  kqDDPlayer* p = NULL;
  EXPECT_EQ(0, kq_DataDist_GetFirstPlayer(&p));
  EXPECT_EQ(&session.players[1], p);
  // A failed lookup also clears the pointer, so the player found before does not linger in p.
  EXPECT_EQ(KQ_ERROR_DATADIST_NO_PLAYER, kq_DataDist_FindPlayer(10, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(0, kq_DataDist_FindPlayer(13, &p));
  EXPECT_EQ(&session.players[3], p);
  kqDDMember* m = NULL;
  std::vector<int> ids;
  for (kq_DataDist_FirstMember(&m); m; kq_DataDist_NextMember(&m)) ids.push_back(m->id);
  EXPECT_EQ((std::vector<int>{1, 3}), ids);
  // Unlike the walk over the members, a lookup by id still finds one that is gone; a caller that
  // cares must check its flags.
  EXPECT_EQ(&session.members[2], kq_DataDist_FindMember(2));
  EXPECT_EQ(nullptr, kq_DataDist_FindMember(9));
  EXPECT_EQ(1, kq_DataDist_IsHost());
  EXPECT_EQ(3u, kq_DataDist_GetSessionState());
  uint32_t info[49];
  EXPECT_EQ(0, kq_DataDist_GetSessionInfo(info));
  EXPECT_EQ(0, memcmp(info, kqgDataDist_session_info, sizeof(info)));
  reinterpret_cast<uint8_t*>(kqgDataDist_session_info)[0] = 2;
  EXPECT_EQ(KQ_ERROR_DATADIST_NOT_IN_SESSION, kq_DataDist_GetFirstPlayer(&p));
  EXPECT_EQ(nullptr, p);
}

// A long seeded sequence of sends of every style (sizes from below a header
// to past a bundle, default and given sizes, system and unknown classes,
// flush-first and guaranteed sends, a transport that now and then fails or
// keeps a bundle, addresses that age out of the table) folded into one
// digest of the answers, the bytes handed to the transport, the ring and
// the counters, recorded from a plain build of the send path.
TEST_F(DataDistTest, ASeededSequenceGivesTheRecordedAnswersAndBytes) {
  uint32_t seed = 20261219u;
  // The recorded digest depends on the number and order of these draws: one more, one less or two
  // swapped changes everything after it. The low eight bits of the seed are dropped because in
  // such a generator they repeat after short periods.
  auto Next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  uint32_t hash = 2166136261u;
  // Takes the value a byte at a time, lowest first, by shifting, so the digest does not depend on
  // the machine's byte order.
  auto Mix = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) hash = (hash ^ (v & 0xFF)) * 16777619u;
  };
  const uint16_t classes[] = {TEST_CLASS_STATE,
                              TEST_CLASS_DELTA,
                              TEST_CLASS_TIMESYNC,
                              TEST_CLASS_SMALL,
                              0,
                              0x5123,
                              0x2000,
                              9};
  uint8_t addresses[3][KQ_DD_ADDRESS_SIZE] = {{9, 1}, {9, 2}, {9, 3}};
  g_test_clock = 1000;
  for (int i = 0; i < 6000; ++i) {
    g_test_clock += 700;
    kqDDMessageDesc d = Desc(static_cast<uint8_t>(1 + Next(8)), classes[Next(8)], 0);
    const uint32_t kind = Next(20);
    // One send in twenty is 0 to 3 bytes, around the shortest header; one in twenty is 200 to
    // 1099, across both the long header and the bundle limit; the rest are 3 to 62.
    d.size = kind == 0 ? Next(4) : kind == 1 ? 200 + Next(900) : 3 + Next(60);
    if (Next(6) == 0) d.flags = 0;  // the class's default size
    d.player_id = static_cast<uint8_t>(10 + Next(5));
    // The NULL survives only when the member count drawn next is 0, since the loop after it
    // overwrites the first place otherwise.
    d.members[0] = Next(12) == 0 ? NULL : &session.members[Next(4)];
    d.member_count = static_cast<uint8_t>(Next(5));
    for (int m = 0; m < d.member_count; ++m) d.members[m] = &session.members[Next(4)];
    memcpy(d.address, addresses[Next(3)], KQ_DD_ADDRESS_SIZE);
    d.second_flags = static_cast<uint8_t>(Next(4) << 4);
    if (Next(16) == 0) d.second_flags |= KQ_DD_SEND_FLUSH_FIRST;
    // The draw stands before the style test so that it is made for every style and the sequence
    // stays in step. Broadcasts are left out because guaranteeing one is a fatal error.
    if (Next(8) == 0 && d.style != KQ_DD_STYLE_BROADCAST) d.second_flags |= KQ_DD_SEND_GUARANTEED;
    g_transport.answer = Next(60) == 0 ? 7 : 0;
    g_transport.hold = Next(80) == 0;
    const int result = kq_DataDist_SendMessage(&d);
    Mix(static_cast<uint32_t>(result));
    Mix(d.size);
    // A send can succeed without a message, as a guaranteed one with no receivers does; there is
    // then nothing to fill.
    if (result != 0 || !d.message) continue;
    const uint32_t c = d.class_id & 0xF000 ? 0 : d.class_id;
    const uint32_t header = (session.classes[c].flags & KQ_DD_CLASS_FIXED_SIZE) ? 2u
                            : d.size > 255                                      ? 4u
                                                                                : 3u;
    // Starts behind the header, since overwriting it would spoil the length. Every payload byte
    // gets a known value, because these bytes go into the digest once the bundle is sent.
    for (uint32_t k = header; k < d.size; ++k) d.message[k] = static_cast<uint8_t>(i + 3 * k);
    if (d.second_flags & KQ_DD_SEND_GUARANTEED)
      Mix(static_cast<uint32_t>(d.message - kqgDataDist_guarantee_ring));
  }
  // Sends what is still pending, so its bytes are in the digest too.
  session.FlushAll();
  for (const TestPacket& p : g_transport.sent) {
    for (uint8_t byte : p.address) Mix(byte);
    Mix(static_cast<uint32_t>(p.bytes.size()));
    for (uint8_t byte : p.bytes) Mix(byte);
  }
  // Gives NULL a value no offset in the ring can have, so an empty ring is told apart from an
  // entry at its start.
  auto RingOffset = [](const void* p) {
    return p ? static_cast<uint32_t>(static_cast<const uint8_t*>(p) - kqgDataDist_guarantee_ring)
             : 0xFFFFFFFFu;
  };
  Mix(kqgDataDist_guarantee_sequence);
  Mix(RingOffset(kqgDataDist_guarantee_oldest));
  Mix(RingOffset(kqgDataDist_guarantee_newest));
  Mix(RingOffset(kqgDataDist_guarantee_write));
  for (int c = 0; c < 8; ++c) {
    Mix(session.classes[c].count);
    Mix(session.classes[c].bytes);
  }
  Mix(kqgDataDist_session_info[KQ_DD_SESSION_SENT_WORD]);
  for (const kqDDAddressSlot& a : kqgDataDist_addresses) Mix(a.in_use ? a.address[1] : 0);
  // The digest only shows that something differs, not where; the two counts printed with it are a
  // first hint.
  EXPECT_EQ(525155960u, hash) << g_transport.sent.size() << " bundles, " << g_fatal.count
                              << " failed checks";
}

}  // namespace

// What the network layer leaves to the host, made for the tests: a
// transport whose bundles land in a list of packets (and, through a link
// with seeded loss, reordering and duplication, at the other end), the
// session set-up its start-up would make, a reader that splits bundles
// into messages and a receiver that rebuilds each sender object's state
// message, deltas expanded against the message it last took.
#ifndef KQ_TESTTRANSPORT_H
#define KQ_TESTTRANSPORT_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "kq_DataDist.h"
#include "kq_DynStateRecords.h"
#include "kq_Memory.h"
#include "kq_Timer.h"

// One bundle as the transport got it: its address and wire bytes.
struct TestPacket {
  uint8_t address[KQ_DD_ADDRESS_SIZE];
  std::vector<uint8_t> bytes;
};

// The transport's state: what was sent, the answer it gives, and whether
// it keeps (holds) the bundles it is given.
struct TestTransport {
  std::vector<TestPacket> sent;
  int answer = 0;
  int hold = 0;
  std::vector<kqDDBundle*> held;
};
inline TestTransport g_transport;

inline int TestSendBundle(kqDDBundle* b) {
  TestPacket p;
  memcpy(p.address, b->address, KQ_DD_ADDRESS_SIZE);
  uint32_t length = b->data[2] | (b->data[3] << 8);
  p.bytes.assign(b->data, b->data + length);
  g_transport.sent.push_back(p);
  if (g_transport.hold) {
    b->flags |= 0x04;
    g_transport.held.push_back(b);
  }
  return g_transport.answer;
}

inline int TestCompareAddresses(const uint8_t* a, const uint8_t* b) {
  return memcmp(a, b, KQ_DD_ADDRESS_SIZE) == 0;
}

inline void TestAddressToText(char* text, int size, const uint8_t* address) {
  snprintf(text, static_cast<size_t>(size), "%02x%02x", address[0], address[1]);
}

inline uint32_t g_test_clock = 0;
inline uint32_t TestClock() { return g_test_clock; }

// ---- The session a transport's start-up would make ---------------------------------

enum { TEST_CLASS_STATE = 1, TEST_CLASS_DELTA = 2, TEST_CLASS_TIMESYNC = 3, TEST_CLASS_SMALL = 4 };

struct TestSession {
  kqDDMessageClass classes[8];
  kqDDMember members[KQ_DD_MAX_MEMBERS];
  kqDDPlayer players[KQ_DD_MAX_MEMBERS];
  int member_count = 0;

  // Session state 3, host or not, the given number of members (ids 0..n-1,
  // address byte 0 = id + 1; member 0 is the host), a player per member,
  // bundles of the given size.
  void Open(int host, int count, uint32_t bundle_size = 1024) {
    memset(kqgDataDist_session_info, 0, sizeof(kqgDataDist_session_info));
    uint8_t* info = reinterpret_cast<uint8_t*>(kqgDataDist_session_info);
    info[KQ_DD_SESSION_STATE] = KQ_DD_SESSION_IN_SESSION;
    info[KQ_DD_SESSION_HOST_FLAGS] = host ? 1 : 0;
    memset(classes, 0, sizeof(classes));
    classes[TEST_CLASS_STATE] = {TEST_CLASS_STATE, 0, 0, 0, "kqNmDynbase", 0, 0};
    classes[TEST_CLASS_DELTA] = {TEST_CLASS_DELTA, 0, 0, 0, "Dyn Diff", 0, 0};
    classes[TEST_CLASS_TIMESYNC] = {
        TEST_CLASS_TIMESYNC, KQ_DD_CLASS_FIXED_SIZE, 20, 0, "kqNmTimesync", 0, 0};
    classes[TEST_CLASS_SMALL] = {TEST_CLASS_SMALL, 0, 8, 0, NULL, 0, 0};
    kqgDataDist_classes = classes;
    kqgDataDist_class_count = 8;
    memset(kqgDataDist_system_classes, 0, sizeof(kqgDataDist_system_classes));
    for (int i = 0; i < KQ_DD_SYSTEM_CLASSES; ++i)
      kqgDataDist_system_classes[i].registered_id = static_cast<uint16_t>(i == 0 ? 5 : 0xFFFF);
    memset(members, 0, sizeof(members));
    memset(players, 0, sizeof(players));
    member_count = count;
    for (int i = 0; i < count; ++i) {
      members[i].id = static_cast<uint8_t>(i);
      members[i].address[0] = static_cast<uint8_t>(i + 1);
      members[i].next = i + 1 < count ? &members[i + 1] : NULL;
      players[i].id = static_cast<uint8_t>(i + 10);
      players[i].member = &members[i];
      players[i].next = i + 1 < count ? &players[i + 1] : NULL;
    }
    kqgDataDist_members = count ? &members[0] : NULL;
    kqgDataDist_players = count ? &players[0] : NULL;
    kqgDataDist_host_member = count ? &members[0] : NULL;
    if (count) memcpy(info + KQ_DD_SESSION_HOST_ADDRESS, members[0].address, KQ_DD_ADDRESS_SIZE);
    kqgDataDist_bundle_size = bundle_size;
    kqgDataDist_bundle_pool = MemCreatePool(KQ_DD_BUNDLE_HEADER + bundle_size, 8, 1, "bundle", 0);
    kqgDataDist_chain_pool = MemCreatePool(64, 8, 1, "chain", 0);
    memset(kqgDataDist_broadcast_address, 0xB0, KQ_DD_ADDRESS_SIZE);
    memset(kqgDataDist_session_address, 0x5E, KQ_DD_ADDRESS_SIZE);
    memset(kqgDataDist_system_address, 0x51, KQ_DD_ADDRESS_SIZE);
    kqgDataDist_broadcast_bundle = kqgDataDist_session_bundle = kqgDataDist_host_bundle = NULL;
    kqgDataDist_address_bundle = kqgDataDist_system_bundle = kqgDataDist_list_bundle = NULL;
    kqgDataDist_guarantee_oldest = kqgDataDist_guarantee_newest = NULL;
    kqgDataDist_guarantee_write = kqgDataDist_guarantee_ring;
    kqgDataDist_guarantee_sequence = KQ_DD_RING_FIRST_SEQUENCE;
    memset(kqgDataDist_addresses, 0, sizeof(kqgDataDist_addresses));
    kqgDataDist_send_bundle = TestSendBundle;
    kqgDataDist_compare_addresses = TestCompareAddresses;
    kqgDataDist_address_to_text = TestAddressToText;
    kqgDataDist_clock = TestClock;
    g_transport = TestTransport();
  }

  // Sends what every bundle slot still holds.
  void FlushAll() {
    kqDDBundle** slots[] = {&kqgDataDist_broadcast_bundle, &kqgDataDist_session_bundle,
                            &kqgDataDist_host_bundle,      &kqgDataDist_address_bundle,
                            &kqgDataDist_system_bundle,    &kqgDataDist_list_bundle};
    std::vector<kqDDBundle**> all(slots, slots + 6);
    for (int i = 0; i < member_count; ++i) all.push_back(&members[i].bundle);
    for (kqDDBundle** s : all) {
      if (*s && ((*s)->flags & KQ_DD_BUNDLE_HAS_MESSAGES) &&
          ((*s)->data[2] | ((*s)->data[3] << 8)) > KQ_DD_WIRE_HEADER) {
        kqgDataDist_send_bundle(*s);
        ResetBundle(s);
      }
    }
  }

  void Close() {
    kqgDataDist_broadcast_bundle = kqgDataDist_session_bundle = kqgDataDist_host_bundle = NULL;
    kqgDataDist_address_bundle = kqgDataDist_system_bundle = kqgDataDist_list_bundle = NULL;
    MemDestroyPool(kqgDataDist_bundle_pool);
    MemDestroyPool(kqgDataDist_chain_pool);
    kqgDataDist_bundle_pool = kqgDataDist_chain_pool = 0;
    kqgDataDist_classes = NULL;
    kqgDataDist_class_count = 0;
    kqgDataDist_members = NULL;
    kqgDataDist_players = NULL;
    kqgDataDist_host_member = NULL;
    memset(kqgDataDist_session_info, 0, sizeof(kqgDataDist_session_info));
    kqgDataDist_send_bundle = NULL;
    kqgDataDist_compare_addresses = NULL;
    kqgDataDist_address_to_text = NULL;
    kqgDataDist_clock = kq_GetMilliseconds;
  }
};

// ---- Receiving ---------------------------------------------------------------------

struct TestMessage {
  uint16_t class_id;
  std::vector<uint8_t> bytes;  // header included
};

// The messages of a bundle's wire bytes, or false when the bundle is
// malformed (a length past the end, below its header, or a bundle length
// that disagrees with its bytes). Reads only within bytes.
inline bool SplitBundle(const uint8_t* bytes, size_t size, const kqDDMessageClass* classes,
                        uint32_t class_count, std::vector<TestMessage>* out) {
  if (size < KQ_DD_WIRE_HEADER) return false;
  size_t length = bytes[2] | (bytes[3] << 8);
  if (length != size) return false;
  size_t at = KQ_DD_WIRE_HEADER;
  while (at < size) {
    if (size - at < 2) return false;
    uint16_t c = static_cast<uint16_t>((bytes[at] | (bytes[at + 1] << 8)) & 0x3FF);
    size_t n;
    if (c < class_count && (classes[c].flags & KQ_DD_CLASS_FIXED_SIZE)) {
      n = classes[c].default_size;
      if (n < 2) return false;
    } else if (bytes[at + 1] & KQ_DD_HEADER_LONG) {
      if (size - at < 4) return false;
      n = bytes[at + 2] | (bytes[at + 3] << 8);
      if (n < 4) return false;
    } else {
      if (size - at < 3) return false;
      n = bytes[at + 2];
      if (n < 3) return false;
    }
    if (n > size - at) return false;
    out->push_back({c, std::vector<uint8_t>(bytes + at, bytes + at + n)});
    at += n;
  }
  return true;
}

// ---- The receiving side of the state messages --------------------------------------------

// What the receiving side of one member holds: per sender object, the
// state message it last took, deltas expanded against it.
struct TestReceiver {
  std::map<uint8_t, std::vector<uint8_t>> last;  // by network id
  int fulls = 0, deltas = 0, syncs = 0, bad = 0;

  void Take(const std::vector<TestMessage>& messages) {
    for (const TestMessage& m : messages) {
      if (m.class_id == TEST_CLASS_STATE) {
        ++fulls;
        last[m.bytes[KQ_DYN_MESSAGE_NET_ID]] = m.bytes;
      } else if (m.class_id == TEST_CLASS_DELTA) {
        ++deltas;
        Expand(m.bytes);
      } else if (m.class_id == TEST_CLASS_TIMESYNC) {
        ++syncs;
      }
    }
  }

  void Expand(const std::vector<uint8_t>& d) {
    auto it = last.find(d[KQ_DYN_DELTA_NET_ID]);
    if (it == last.end()) {
      ++bad;
      return;
    }
    std::vector<uint8_t>& ref = it->second;
    size_t length = ref[KQ_DYN_MESSAGE_LENGTH];
    size_t at = KQ_DYN_DELTA_DATA;
    for (size_t i = 4; i < length;) {
      if (at >= d.size()) {
        ++bad;
        return;
      }
      uint8_t mask = d[at++];
      for (int k = 0; k < 8 && i < length; ++k, ++i) {
        if (mask & (1u << k)) continue;
        if (at >= d.size()) {
          ++bad;
          return;
        }
        ref[i] = d[at++];
      }
    }
  }
};

// ---- A link between two endpoints -----------------------------------------------------

// Packets in flight from one endpoint to the other: each is lost with the
// given chance, duplicated with another, and may be overtaken by up to
// `reorder` later packets. Seeded: the same run gives the same deliveries.
struct TestLink {
  std::mt19937 random;
  double loss = 0.0;
  double duplicate = 0.0;
  int reorder = 0;
  std::vector<std::vector<uint8_t>> in_flight;

  explicit TestLink(uint32_t seed) : random(seed) {}

  void Put(const std::vector<uint8_t>& bytes) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(random) < loss) return;
    int copies = chance(random) < duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      size_t at = in_flight.size();
      if (reorder > 0) {
        size_t back = std::uniform_int_distribution<int>(0, reorder)(random);
        at -= std::min(back, at);
      }
      in_flight.insert(in_flight.begin() + static_cast<std::ptrdiff_t>(at), bytes);
    }
  }

  std::vector<std::vector<uint8_t>> Take() {
    std::vector<std::vector<uint8_t>> out;
    out.swap(in_flight);
    return out;
  }
};

#endif

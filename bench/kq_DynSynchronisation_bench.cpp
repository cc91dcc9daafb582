// Sending states and messages: SendObjectState for 200 objects and 8
// members (full, delta and reduced forms mixed) against a loop written here
// that writes the same records, delta-compresses them and copies them into
// flat buffers; and kq_DataDist_SendMessage of 10,000 small messages over 8
// members (50 times over) against a copy loop into the same bundles.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kq_BenchSupport.h"
#include "kq_DataDist.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStateRecords.h"
#include "kq_DynSynchronisation.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"

namespace {

// Sets up a session by hand, with one host, eight peers and hooks that take the place of a
// network, then times two engine paths against simple loops. In the first, every round moves the
// objects, sends each one to all peers and marks the frame as acknowledged, so that later rounds
// have a base for deltas. The second sends fixed 8-byte messages to the peers in turn, and its
// copy loop writes into the bundles hanging on the same members. Both parts share the globals
// filled by OpenSession, which needs the memory system started first.
enum {
  OBJECTS = 200,
  MEMBERS = 8,
  ROUNDS = 20,
  SMALL_MESSAGES = 10000,
  PASSES = 50,
  BUNDLE = 1400
};

uint64_t g_sent_bytes = 0;

int SendBundle(kqDDBundle* b) {
  // Adds the 16-bit number held low byte first in bytes 2 and 3 of the bundle; main prints the
  // total.
  g_sent_bytes += b->data[2] | (b->data[3] << 8);
  return 0;
}
// Answers 1 for equal addresses, the reverse of memcmp's zero.
int Compare(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, KQ_DD_ADDRESS_SIZE) == 0; }
uint32_t Clock() { return 0; }

kqDDMessageClass g_classes[4];
// Entry 0 is the host and entries 1 to 8 are the peers, which is why loops over receivers start at
// 1.
kqDDMember g_members[MEMBERS + 1];
kqDDPlayer g_player;

void OpenSession() {
  uint8_t* info = reinterpret_cast<uint8_t*>(kqgDataDist_session_info);
  info[0] = KQ_DD_SESSION_IN_SESSION;
  info[2] = 1;
  g_classes[1] = {1, 0, 0, 0, "kqNmDynbase", 0, 0};
  g_classes[2] = {2, 0, 0, 0, "Dyn Diff", 0, 0};
  g_classes[3] = {3, KQ_DD_CLASS_FIXED_SIZE, 20, 0, "kqNmTimesync", 0, 0};
  kqgDataDist_classes = g_classes;
  kqgDataDist_class_count = 4;
  for (int i = 0; i <= MEMBERS; ++i) {
    g_members[i].id = static_cast<uint8_t>(i);
    g_members[i].address[0] = static_cast<uint8_t>(i + 1);
    g_members[i].next = i < MEMBERS ? &g_members[i + 1] : NULL;
  }
  kqgDataDist_members = &g_members[0];
  kqgDataDist_host_member = &g_members[0];
  g_player.member = &g_members[1];
  kqgDataDist_players = &g_player;
  kqgDataDist_bundle_size = BUNDLE;
  kqgDataDist_bundle_pool = MemCreatePool(KQ_DD_BUNDLE_HEADER + BUNDLE, 16, 1, "bundle", 0);
  kqgDataDist_chain_pool = MemCreatePool(64, 8, 1, "chain", 0);
  kqgDataDist_send_bundle = SendBundle;
  kqgDataDist_compare_addresses = Compare;
  kqgDataDist_clock = Clock;
  kqgDynSync_state_class = 1;
  kqgDynSync_delta_class = 2;
  kqgDynSync_timesync_class = 3;
  kqgDynSync_message_pool = MemCreatePool(260, 6 * OBJECTS, 1, "messages", 0);
}

// Fills a single descriptor that names all eight peers and leaves out the host, and answers 1 for
// that one entry.
int Destinations(kqLump*, kqDDMessageDesc* d) {
  d[0].style = KQ_DD_STYLE_MEMBERS;
  for (int i = 0; i < MEMBERS; ++i) d[0].members[i] = &g_members[i + 1];
  d[0].member_count = MEMBERS;
  return 1;
}

// Bodies, list and engine globals hold pointers into this object, so lumps must not be resized and
// the scene must outlive the sends.
struct Scene {
  std::vector<kqLump> lumps;
  std::vector<kqPhysBody*> bodies;
  kqDynObjectList list;

  Scene() : lumps(OBJECTS) {
    memset(&list, 0, sizeof(list));
    list.active = 1;
    memset(lumps.data(), 0, sizeof(kqLump) * OBJECTS);
    for (int i = 0; i < OBJECTS; ++i) {
      kqPhysBody* b = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
      lumps[i].body = b;
      b->lump = &lumps[i];
      // Ids run from 1 to 200, so they fit the single byte FlatSender gives them; 20, 60, 100 and
      // 140 are also the bodies of the odd members.
      b->net_id = static_cast<uint16_t>(i + 1);
      b->dyn_flags = KQ_DYN_FLAG_SYNCHRONISED;
      b->dyn_matrix = *kq_M34_Identity();
      b->dyn_matrix.row[3].v[0] = 3.0f * static_cast<float>(i % 20);
      b->dyn_matrix.row[3].v[2] = 3.0f * static_cast<float>(i / 20);
      lumps[i].matrix = b->dyn_matrix;
      b->transform = &lumps[i].matrix;
      // Runs before the push_back, while back() is still the previous body, so the objects chain
      // in index order.
      if (i > 0) bodies.back()->next_obj = &lumps[i];
      bodies.push_back(b);
    }
    list.first_object = &lumps[0];
    kqgDyn_object_lists = &list;
    kqgDyn_default_list = &list;
    // Even members have no bodies (reduced form); odd ones have one among the objects.
    for (int m = 1; m <= MEMBERS; ++m)
      g_members[m].body_ids[0] = m % 2 ? static_cast<uint8_t>(m * 20) : 0;
  }

  void Move(int round) {
    for (int i = 0; i < OBJECTS; ++i) {
      kqPhysBody* b = bodies[i];
      // Height cycles through seven steps and velocity through three, while the other record
      // fields stay put, so successive records differ in only a few fields.
      b->dyn_matrix.row[3].v[1] = 0.01f * static_cast<float>((round + i) % 7);
      b->velocity.v[0] = 0.1f * static_cast<float>(round % 3);
      b->state_frame_time = kqgMechanics_frame_time;
    }
  }
};

// The reference: the same records, delta-compressed against the previous
// round, copied into a flat buffer per member.
struct FlatSender {
  std::vector<std::vector<uint8_t>> previous;
  std::vector<uint8_t> out;
  size_t used = 0;
  FlatSender() : previous(OBJECTS, std::vector<uint8_t>(260, 0)), out(1 << 22) {}

  // Builds a 4-byte head, the kind byte, the record and the frame time. With a 36-byte record the
  // length is 45, and the delta skips the head and covers 41 bytes, 328 bits.
  void Send(kqPhysBody* b, int i) {
    uint8_t message[260];
    message[0] = 1;
    message[1] = 0;
    message[3] = static_cast<uint8_t>(b->net_id);
    message[4] = 1;
    int r = HierarchyToBuffer(b, message + 5, 250, 0, &message[4]);
    int length = 5 + r + 4;
    message[2] = static_cast<uint8_t>(length);
    memcpy(message + 5 + r, &b->state_frame_time, 4);
    for (int m = 0; m < MEMBERS; ++m) {
      uint8_t delta[300];
      int bits = 0;
      DeltaCompressState(delta, &bits, message + 4, NULL, previous[i].data() + 4, 8 * length - 32);
      size_t c = static_cast<size_t>(bits + 7) / 8;
      // Nothing reads the buffer back, so it simply wraps to the start when the next copy would
      // not fit.
      if (used + c + 4 > out.size()) used = 0;
      memcpy(&out[used], delta, c);
      used += c + 4;
    }
    // Saved only after the member loop; any earlier, the remaining members would be compressed
    // against the current message itself.
    memcpy(previous[i].data(), message, static_cast<size_t>(length));
  }
};

}  // namespace

int main() {
  MemInit(NULL);
  OpenSession();
  kqgDynSync_destinations_hook = Destinations;
  Scene scene;
  FlatSender flat;
  uint32_t frame = 400;
  auto engine = [&]() {
    for (int round = 0; round < ROUNDS; ++round) {
      kqgMechanics_frame_time = frame;
      scene.Move(round);
      RememberSentFrame();
      for (int i = 0; i < OBJECTS; ++i) SendObjectState(&scene.lumps[i], NULL);
      // Stands in for acknowledgements from the peers, so each round starts with the preceding
      // frame acknowledged by all of them.
      for (int m = 1; m <= MEMBERS; ++m) kqgDynSync_peer_ack_frame[m] = frame;
      frame += 40;
    }
  };
  auto reference = [&]() {
    for (int round = 0; round < ROUNDS; ++round) {
      kqgMechanics_frame_time = frame;
      scene.Move(round);
      for (int i = 0; i < OBJECTS; ++i) flat.Send(scene.bodies[i], i);
      frame += 40;
    }
  };
  std::vector<std::vector<double>> t = BenchInterleaved({engine, reference});
  BenchPrintRatio("SendObjectState, 200 objects x 8 members", "flat records", t[0], t[1],
                  static_cast<double>(ROUNDS) * OBJECTS * MEMBERS);

  // Small messages: 8 bytes each, style 7 round the members.
  kqDDMessageDesc d;
  memset(&d, 0, sizeof(d));
  d.flags = KQ_DD_DESC_SIZE_GIVEN;
  d.style = KQ_DD_STYLE_MEMBER;
  d.class_id = 1;
  d.size = 8;
  auto send = [&]() {
    for (int i = 0; i < SMALL_MESSAGES * PASSES; ++i) {
      d.members[0] = &g_members[1 + i % MEMBERS];
      d.style = KQ_DD_STYLE_MEMBER;
      // The payload is written after the call, and only when it succeeds, through the message
      // pointer left in the descriptor; 3 head bytes and 5 payload bytes make up the size of 8.
      if (kq_DataDist_SendMessage(&d) == 0) memset(d.message + 3, i, 5);
    }
  };
  auto copy = [&]() {
    for (int i = 0; i < SMALL_MESSAGES * PASSES; ++i) {
      kqDDBundle* b = g_members[1 + i % MEMBERS].bundle;
      // A bundle without room for 8 bytes is handed over and rewound. The 1384 bytes then
      // available hold exactly 173 messages.
      if (b->free_capacity < 8) {
        SendBundle(b);
        b->write = b->first_message;
        b->free_capacity = BUNDLE - 16;
      }
      uint8_t* m = b->write;
      m[0] = 1;
      m[1] = 0;
      m[2] = 8;
      memset(m + 3, i, 5);
      b->write += 8;
      b->free_capacity -= 8;
    }
  };
  t = BenchInterleaved({send, copy});
  BenchPrintRatio("kq_DataDist_SendMessage, 10,000 x 8 bytes", "copy loop", t[0], t[1],
                  static_cast<double>(SMALL_MESSAGES) * PASSES);
  printf("(%llu bytes handed to the transport)\n", static_cast<unsigned long long>(g_sent_bytes));
  return 0;
}

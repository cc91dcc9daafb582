/*
 * Packs outgoing network messages for players, members, the host, the session or a bare address,
 * and hands them to a transport through callbacks. An ordinary message gets its space and header
 * in a bundle, which is sent when it lacks room, when the destination changes or when a flush is
 * asked for; the caller finds the place of its message in the descriptor. A guaranteed message
 * goes into a ring of linked entries instead, where old ones make way for new. The state is global
 * and no lock is taken. The class table, bundle pool, bundle size, send callback and compare
 * callback must be set before a send can succeed.
 */
#include "kq_DataDist.h"

#include <string.h>

#include "kq_Console.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_Timer.h"

uint32_t kqgDataDist_session_info[KQ_DD_SESSION_WORDS];
kqDDPlayer* kqgDataDist_players = NULL;
kqDDMember* kqgDataDist_members = NULL;
kqDDMember* kqgDataDist_host_member = NULL;
kqDDMessageClass* kqgDataDist_classes = NULL;
uint32_t kqgDataDist_class_count = 0;
kqDDMessageClass kqgDataDist_system_classes[KQ_DD_SYSTEM_CLASSES];
// Pending bundles for destinations without a member record; player and member sends use the bundle
// kept in the member instead. A slot is NULL until a send allocates for it, and turns NULL again
// when ResetBundle finds its bundle held.
kqDDBundle* kqgDataDist_broadcast_bundle = NULL;
kqDDBundle* kqgDataDist_session_bundle = NULL;
kqDDBundle* kqgDataDist_host_bundle = NULL;
kqDDBundle* kqgDataDist_address_bundle = NULL;
kqDDBundle* kqgDataDist_system_bundle = NULL;
kqDDBundle* kqgDataDist_list_bundle = NULL;
uint8_t kqgDataDist_broadcast_address[KQ_DD_ADDRESS_SIZE];
uint8_t kqgDataDist_session_address[KQ_DD_ADDRESS_SIZE];
uint8_t kqgDataDist_system_address[KQ_DD_ADDRESS_SIZE];
alignas(4) uint8_t kqgDataDist_guarantee_ring[KQ_DD_RING_SIZE];
kqDDGuaranteedEntry* kqgDataDist_guarantee_oldest = NULL;
kqDDGuaranteedEntry* kqgDataDist_guarantee_newest = NULL;
// The end of the newest entry, where the next one is tried first. It is ignored while the list is
// empty, since entries then start at the ring's first byte.
uint8_t* kqgDataDist_guarantee_write = kqgDataDist_guarantee_ring;
uint32_t kqgDataDist_guarantee_sequence = KQ_DD_RING_FIRST_SEQUENCE;
kqDDAddressSlot kqgDataDist_addresses[KQ_DD_ADDRESS_SLOTS];
uint32_t kqgDataDist_bundle_pool = 0;
uint32_t kqgDataDist_chain_pool = 0;
uint32_t kqgDataDist_bundle_size = 0;
kqDDSendBundle kqgDataDist_send_bundle = NULL;
kqDDCompareAddresses kqgDataDist_compare_addresses = NULL;
kqDDAddressToText kqgDataDist_address_to_text = NULL;
kqDDClock kqgDataDist_clock = kq_GetMilliseconds;

namespace {

const char kTitle[] = "DataDist";

// The session block is counted in words but read by byte offset for the state, the host flags and
// the host address; only the sent counter is reached by word index.
const uint8_t* SessionBytes() { return reinterpret_cast<const uint8_t*>(kqgDataDist_session_info); }

uint32_t Now() { return kqgDataDist_clock ? kqgDataDist_clock() : 0; }

// The trace printer prints nothing; the texts stay for a build that wants
// them.
void Trace(const char* format, ...) { (void)format; }

// Adds 3 and clears the two low bits: 13 becomes 16, and 16 stays 16.
uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// The bundle length is read and written whole, so that the next send reads
// what one store wrote (both builds are little-endian, as the wire is).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bundle length is stored as a little-endian 16-bit word"
#endif
// Copied with memcpy because a message may start at an odd address: one of 3 bytes leaves the next
// write position unaligned.
uint32_t Get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

void Put16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  memcpy(p, &w, sizeof(w));
}

// Whether two transport addresses have the same bytes, a word at a time.
inline int SameBytes(const uint8_t* a, const uint8_t* b) {
  static_assert(KQ_DD_ADDRESS_SIZE == 18, "an address is four words and a half");
  uint32_t diff = 0;
  for (int i = 0; i < 16; i += 4) {
    uint32_t x, y;
    memcpy(&x, a + i, sizeof(x));
    memcpy(&y, b + i, sizeof(y));
    diff |= x ^ y;
  }
  uint16_t xs, ys;
  memcpy(&xs, a + 16, sizeof(xs));
  memcpy(&ys, b + 16, sizeof(ys));
  return (diff | static_cast<uint32_t>(xs ^ ys)) == 0;
}

uint8_t* RingEnd() { return kqgDataDist_guarantee_ring + KQ_DD_RING_SIZE; }

// An index past the table, or no table at all, counts as not fixed, so GetQueuedMessageSize then
// reads the size from the message.
int IsFixedSize(uint32_t class_index) {
  return class_index < kqgDataDist_class_count && kqgDataDist_classes &&
         (kqgDataDist_classes[class_index].flags & KQ_DD_CLASS_FIXED_SIZE);
}

// The size counts the header itself. Class 5 with size 40 gives the bytes 05 00 28; with size 300
// it gives 05, the long flag, then 2C 01. For a fixed-size class the reader takes the size from
// the class record, which is why such a message can do with 2 bytes.
void WriteHeader(uint8_t* message, uint16_t class_id, uint32_t size) {
  if (size > 255) {
    Put16(message, class_id | (KQ_DD_HEADER_LONG << 8));
    Put16(message + 2, size);
    return;
  }
  Put16(message, class_id);
  if (size > 2) message[2] = static_cast<uint8_t>(size);  // a 2-byte message has no room for it
}

void FreeChain(kqDDBundle* bundle) {
  void* element = bundle->chain;
  while (element) {
    // The first word of an element links to the next, so it must be read before the element goes
    // back to the pool.
    void* next = *static_cast<void**>(element);
    MemPoolFree(kqgDataDist_chain_pool, element);
    element = next;
  }
  bundle->chain = NULL;
}

// Hands the slot's bundle to the transport and resets it; the transport's
// answer.
int SendAndReset(kqDDBundle** slot) {
  // The slot must hold a bundle and the callback must be set; neither is tested here. The reset
  // follows whatever the transport answers, so a failed send does not leave its messages in the
  // slot.
  int result = kqgDataDist_send_bundle(*slot);
  ResetBundle(slot);
  return result;
}

void MadeListAddress(const kqDDMessageDesc* d, uint8_t* address) {
  memset(address, 0, KQ_DD_ADDRESS_SIZE);
  address[0] = 7;
  address[1] = 4;
  for (uint32_t i = 0; i < d->member_count; ++i) {
    const kqDDMember* m = d->members[i];
    // After the two leading bytes come 128 bits, one for each id, which fill the 18-byte address
    // exactly. Id 10 sets bit 2 of byte 3, since 10 / 8 is 1 and 10 % 8 is 2.
    if (m && m->id < 128) address[2 + m->id / 8] |= static_cast<uint8_t>(1u << (m->id % 8));
  }
}

// The member-id set of a guaranteed session message: every member neither
// gone nor left out of broadcasts.
uint32_t SessionMemberSet() {
  uint32_t set = 0;
  for (const kqDDMember* m = kqgDataDist_members; m; m = m->next) {
    // The id limit also guards the shift below, which is undefined from 32 upward. Members 3 and 5
    // alone give the set 0x28.
    if ((m->flags & (KQ_DD_GONE | KQ_DD_MEMBER_NO_BROADCAST)) == 0 && m->id < KQ_DD_MAX_MEMBERS)
      set |= 1u << m->id;
  }
  return set;
}

// Applies the same filter as SessionMemberSet to the descriptor's own list and passes over NULL
// entries. The result may be 0 even when the list is not empty.
uint32_t ListMemberSet(const kqDDMessageDesc* d) {
  uint32_t set = 0;
  for (uint32_t i = 0; i < d->member_count; ++i) {
    const kqDDMember* m = d->members[i];
    if (m && (m->flags & (KQ_DD_GONE | KQ_DD_MEMBER_NO_BROADCAST)) == 0 &&
        m->id < KQ_DD_MAX_MEMBERS)
      set |= 1u << m->id;
  }
  return set;
}

void DropOldest() {
  kqDDGuaranteedEntry* oldest = kqgDataDist_guarantee_oldest;
  // The mark makes UnlinkGuaranteedEntry ignore an entry that has already left the list.
  oldest->kind = KQ_DD_ENTRY_UNLINKED;
  kqgDataDist_guarantee_oldest = oldest->next;
  if (kqgDataDist_guarantee_oldest)
    kqgDataDist_guarantee_oldest->previous = NULL;
  else
    kqgDataDist_guarantee_newest = NULL;
}

// Where an entry of n bytes goes; the oldest entries it overlaps are
// dropped. After a wrap the entry may start exactly at the oldest, which
// is then dropped too, so a linked entry is never written over.
uint8_t* PlaceEntry(uint32_t n) {
  if (!kqgDataDist_guarantee_oldest) return kqgDataDist_guarantee_ring;
  uint8_t* entry = kqgDataDist_guarantee_write;
  // An entry is not split over the end of the ring, because the message must lie in one piece
  // behind d->message.
  if (entry + n > RingEnd()) entry = kqgDataDist_guarantee_ring;
  while (kqgDataDist_guarantee_oldest) {
    uint8_t* oldest = reinterpret_cast<uint8_t*>(kqgDataDist_guarantee_oldest);
    if (!(entry <= oldest && entry + n > oldest)) break;
    DropOldest();
  }
  // With the list emptied the whole ring is available again, so the entry moves to the start. The
  // caller has made sure that n is no larger than the ring.
  if (!kqgDataDist_guarantee_oldest) entry = kqgDataDist_guarantee_ring;
  return entry;
}

// The destination kind and word of a guaranteed message; 0, or the code
// of a destination that cannot be had (KQ_ERROR_DATADIST_NO_PLAYER, or
// -1 for an empty member set, which is no failure).
int GuaranteedDestination(const kqDDMessageDesc* d, uint8_t* kind, uint32_t* destination) {
  switch (d->style) {
    case KQ_DD_STYLE_PLAYER: {
      kqDDPlayer* player = NULL;
      if (kq_DataDist_FindPlayer(d->player_id, &player) != 0 || !player->member)
        return KQ_ERROR_DATADIST_NO_PLAYER;
      *kind = KQ_DD_ENTRY_MEMBER;
      *destination = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(player->member));
      return 0;
    }
    case KQ_DD_STYLE_BROADCAST:
      KQ_FAIL(kTitle, "Can't guarantee a broadcast");
      return KQ_ERROR_INVALID_PARAMETER;
    case KQ_DD_STYLE_SESSION:
    case KQ_DD_STYLE_MEMBERS:
      *kind = KQ_DD_ENTRY_MEMBERS;
      *destination = d->style == KQ_DD_STYLE_SESSION ? SessionMemberSet() : ListMemberSet(d);
      // An empty set answers -1, which QueueGuaranteedMessage turns into success without making an
      // entry.
      return *destination ? 0 : -1;
    case KQ_DD_STYLE_HOST:
      *kind = KQ_DD_ENTRY_HOST;
      *destination = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kqgDataDist_host_member));
      return 0;
    // Owner 0 leaves the owner of a known address unchanged; a slot newly taken this way may be
    // reused once it has been idle long enough.
    case KQ_DD_STYLE_ADDRESS:
      *kind = KQ_DD_ENTRY_ADDRESS;
      *destination =
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LookupAddressSlot(0, d->address)));
      return 0;
    case KQ_DD_STYLE_SYSTEM:
      *kind = KQ_DD_ENTRY_SYSTEM;
      *destination = 0;
      return 0;
    case KQ_DD_STYLE_MEMBER:
      *kind = KQ_DD_ENTRY_MEMBER;
      *destination = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d->members[0]));
      return 0;
    default: KQ_FAIL(kTitle, "Unsupported style %d", d->style); return KQ_ERROR_INVALID_PARAMETER;
  }
}

// The slot and address of a style (a made address goes in made); NULL
// with kqgLast_error set.
kqDDBundle** SlotForStyle(const kqDDMessageDesc* d, uint8_t* made, const uint8_t** address) {
  // The address handed back points at storage that lives elsewhere, except for the member list,
  // where it points into made. The caller must therefore keep made alive for as long as it uses
  // the address.
  switch (d->style) {
    case KQ_DD_STYLE_PLAYER: {
      kqDDPlayer* player = NULL;
      int result = kq_DataDist_FindPlayer(d->player_id, &player);
      if (result != 0 || !player->member) {
        kqgLast_error = KQ_ERROR_DATADIST_NO_PLAYER;
        return NULL;
      }
      *address = player->member->address;
      return &player->member->bundle;
    }
    case KQ_DD_STYLE_BROADCAST:
      *address = kqgDataDist_broadcast_address;
      return &kqgDataDist_broadcast_bundle;
    case KQ_DD_STYLE_SESSION:
      *address = kqgDataDist_session_address;
      return &kqgDataDist_session_bundle;
    case KQ_DD_STYLE_HOST:
      *address = SessionBytes() + KQ_DD_SESSION_HOST_ADDRESS;
      return &kqgDataDist_host_bundle;
    case KQ_DD_STYLE_ADDRESS: *address = d->address; return &kqgDataDist_address_bundle;
    case KQ_DD_STYLE_SYSTEM:
      *address = kqgDataDist_system_address;
      return &kqgDataDist_system_bundle;
    case KQ_DD_STYLE_MEMBER:
      if (!d->members[0]) {
        kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
        return NULL;
      }
      *address = d->members[0]->address;
      return &d->members[0]->bundle;
    case KQ_DD_STYLE_MEMBERS:
      if (d->member_count > KQ_DD_MAX_MEMBERS) {
        kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
        return NULL;
      }
      MadeListAddress(d, made);
      *address = made;
      return &kqgDataDist_list_bundle;
    default:
      KQ_FAIL(kTitle, "Unsupported style %d", d->style);
      kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
      return NULL;
  }
}

int SetUp() {
  // The size must exceed the wire header because CheckSize subtracts the one from the other, and
  // an unsigned difference would wrap.
  return kqgDataDist_classes && kqgDataDist_send_bundle && kqgDataDist_compare_addresses &&
         kqgDataDist_bundle_pool != 0 && kqgDataDist_bundle_size > KQ_DD_WIRE_HEADER;
}

// 0 when a message of the size fits its header and the place it goes to.
int CheckSize(const kqDDMessageClass* c, uint32_t size, int guaranteed) {
  // A variable-size message needs 3 bytes of header up to size 255 and 4 from 256 on; a fixed-size
  // one needs 2. The upper limit is what the 16-bit size field can hold.
  uint32_t header = (c->flags & KQ_DD_CLASS_FIXED_SIZE) ? 2u : (size > 255 ? 4u : 3u);
  if (size < header || size > 0xFFFF) return KQ_ERROR_DATADIST_BAD_SIZE;
  // A guaranteed message is measured against the ring, not the bundle. The answer here is just 1
  // or 0; the caller turns anything but 0 into the bad-size error.
  if (guaranteed) return RoundUp4(size + KQ_DD_ENTRY_HEADER) > KQ_DD_RING_SIZE;
  return size > kqgDataDist_bundle_size - KQ_DD_WIRE_HEADER ? KQ_ERROR_DATADIST_BAD_SIZE : 0;
}

// Counts messages accepted into a bundle or by the guaranteed path, not what the transport has
// sent.
void CountSend(kqDDMessageClass* c, uint32_t size, const kqDDMessageDesc* d) {
  c->last_send = kq_GetFrameElapsedMs();
  ++kqgDataDist_session_info[KQ_DD_SESSION_SENT_WORD];
  ++c->count;
  c->bytes += size;
  Trace("%s %u%s%s", c->name ? c->name : "(unnamed)", c->last_send,
        (d->second_flags & KQ_DD_SEND_GUARANTEED) ? " - G" : "",
        d->style == KQ_DD_STYLE_SYSTEM ? " - L" : "");
}

// The bundle steps of a send, shared with the public entries.
inline void MakeRoom(kqDDBundle** slot, uint32_t size) {
  if (!slot) return;
  kqDDBundle* b = *slot;
  // A bundle without messages is taken without looking at its capacity, so the caller must know
  // that the size fits an empty one; SendByTheSteps learns this from CheckSize.
  if (b &&
      (!(b->flags & KQ_DD_BUNDLE_HAS_MESSAGES) || b->free_capacity >= static_cast<int32_t>(size))) {
    b->flags |= KQ_DD_BUNDLE_HAS_MESSAGES;
    return;
  }
  uint8_t address[KQ_DD_ADDRESS_SIZE] = {0};
  uint8_t wire_flags = 0;
  if (b) {
    // Saved before the send, because the reset clears the flag byte and, for a held bundle,
    // empties the slot, after which the old bundle can no longer be reached from here.
    memcpy(address, b->address, KQ_DD_ADDRESS_SIZE);
    wire_flags = b->data[0];
    SendAndReset(slot);
  }
  if (!*slot) {
    // A bundle the transport kept is replaced by one for the same place.
    *slot = AllocateBundle();
    if (!*slot) return;
    memcpy((*slot)->address, address, KQ_DD_ADDRESS_SIZE);
  }
  (*slot)->data[0] = wire_flags;
  (*slot)->flags |= KQ_DD_BUNDLE_HAS_MESSAGES;
}

// Whether the bundle's address and the one asked for are the same
// destination. The transport's compare answers the same for the same
// bytes, so it is asked again only for bytes other than those it last
// found the same as themselves in this bundle.
inline int SameDestination(kqDDBundle* b, const uint8_t* address) {
  const kqDDCompareAddresses compare = kqgDataDist_compare_addresses;
  const int bytes_same = SameBytes(b->address, address);
  if (bytes_same && b->same_by == compare && SameBytes(b->same_address, address)) return 1;
  const int same = compare(b->address, address);
  // Only a match between identical bytes is remembered, together with the callback that gave it,
  // so that installing another callback makes the question be asked again.
  if (same && bytes_same) {
    b->same_by = compare;
    memcpy(b->same_address, address, KQ_DD_ADDRESS_SIZE);
  }
  return same;
}

inline kqDDBundle** SlotWithBundle(kqDDMessageDesc* d) {
  if (!d) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  uint8_t made[KQ_DD_ADDRESS_SIZE];
  const uint8_t* address = made;
  kqDDBundle** slot = SlotForStyle(d, made, &address);
  if (!slot) return NULL;
  if (!kqgDataDist_send_bundle || !kqgDataDist_compare_addresses) {
    kqgLast_error = KQ_ERROR_DATADIST_NOT_SET_UP;
    return NULL;
  }
  kqDDBundle* b = *slot;
  // Slots such as the address and list ones serve many destinations in turn, so pending messages
  // for another place must leave before the address is overwritten. If that send fails, the new
  // message is not added, and the slot has already been reset.
  if (b && (b->flags & KQ_DD_BUNDLE_HAS_MESSAGES) &&
      (!SameDestination(b, address) || (d->second_flags & KQ_DD_SEND_FLUSH_FIRST))) {
    int result = SendAndReset(slot);
    if (result != 0) {
      kqgLast_error = static_cast<uint32_t>(result);
      return NULL;
    }
  }
  if (!*slot) *slot = AllocateBundle();
  if (!*slot) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  b = *slot;
  // The address never lies partly inside the bundle's own.
  if (b->address != address) memcpy(b->address, address, KQ_DD_ADDRESS_SIZE);
  // The flag byte belongs to the whole bundle and is written anew for each message that joins it.
  b->data[0] = static_cast<uint8_t>(d->second_flags & KQ_DD_SEND_BUNDLE_FLAGS);
  b->flags |= KQ_DD_BUNDLE_HAS_MESSAGES;
  return slot;
}

}  // namespace

// ---- Session, players, members ----------------------------------------------------

int kq_DataDist_GetSessionInfo(void* out) {
  if (!out) return KQ_ERROR_INVALID_PARAMETER;
  memcpy(out, kqgDataDist_session_info, sizeof(kqgDataDist_session_info));
  return 0;
}

uint32_t kq_DataDist_GetSessionState(void) { return SessionBytes()[KQ_DD_SESSION_STATE]; }

int kq_DataDist_IsHost(void) { return SessionBytes()[KQ_DD_SESSION_HOST_FLAGS] & 1; }

kqDDMember* kq_DataDist_GetHostMember(void) { return kqgDataDist_host_member; }

// In a session without a live player the answer is 0 and *out is NULL, so callers must test both.
// Outside a session *out is set to NULL as well.
int kq_DataDist_GetFirstPlayer(kqDDPlayer** out) {
  kqDDPlayer* found = NULL;
  int result = KQ_ERROR_DATADIST_NOT_IN_SESSION;
  if (kq_DataDist_GetSessionState() == KQ_DD_SESSION_IN_SESSION) {
    result = 0;
    for (found = kqgDataDist_players; found && (found->flags & KQ_DD_GONE); found = found->next) {
    }
  }
  if (out) *out = found;
  return result;
}

int kq_DataDist_FindPlayer(uint8_t id, kqDDPlayer** out) {
  kqDDPlayer* p = kqgDataDist_players;
  while (p && ((p->flags & KQ_DD_GONE) || p->id != id)) p = p->next;
  if (out) *out = p;
  return p ? 0 : KQ_ERROR_DATADIST_NO_PLAYER;
}

namespace {
kqDDMember* LiveFrom(kqDDMember* m) {
  while (m && (m->flags & KQ_DD_GONE)) m = m->next;
  return m;
}
}  // namespace

int kq_DataDist_FirstMember(kqDDMember** member) {
  if (member) *member = LiveFrom(kqgDataDist_members);
  return 0;
}

int kq_DataDist_NextMember(kqDDMember** member) {
  // Steps on from the given member even if that one has since been marked gone. At the end of the
  // list *member becomes NULL, and a further call leaves it so.
  if (member) *member = *member ? LiveFrom((*member)->next) : NULL;
  return 0;
}

// Unlike the first and next calls, this does not pass over members marked gone.
kqDDMember* kq_DataDist_FindMember(uint8_t id) {
  kqDDMember* m = kqgDataDist_members;
  while (m && m->id != id) m = m->next;
  return m;
}

// ---- Sending ---------------------------------------------------------------------------

namespace {

// The common send decided in one pass: an ordinary class's message of a
// given size, not guaranteed nor flushing first, to one member whose
// bundle already holds messages for the same address and has room. What
// the full path would do then comes down to the writes here; any other
// send answers NULL and takes the full path.
inline uint8_t* SendToMemberBundle(kqDDMessageDesc* d) {
  // A refusal must come before the first write, since the full path then starts afresh with the
  // same descriptor. The writes must stay in step with those of SlotWithBundle and SendByTheSteps,
  // or the two routes would leave different bundles.
  const uint32_t c = d->class_id;
  const uint32_t size = d->size;
  kqDDMember* m = d->members[0];
  if (d->style != KQ_DD_STYLE_MEMBER || !(d->flags & KQ_DD_DESC_SIZE_GIVEN) ||
      (d->second_flags & (KQ_DD_SEND_GUARANTEED | KQ_DD_SEND_FLUSH_FIRST)) || !m || (c & 0xF000) ||
      c >= kqgDataDist_class_count || !SetUp())
    return NULL;
  kqDDBundle* b = m->bundle;
  kqDDMessageClass* record = &kqgDataDist_classes[c];
  // Sizes above 255 are left to the full path, so the short header is always right here. The
  // remembered address stands in for a call to the compare callback.
  if (!b || !(b->flags & KQ_DD_BUNDLE_HAS_MESSAGES) || size > 255 ||
      size < ((record->flags & KQ_DD_CLASS_FIXED_SIZE) ? 2u : 3u) ||
      size > kqgDataDist_bundle_size - KQ_DD_WIRE_HEADER ||
      b->free_capacity < static_cast<int32_t>(size) ||
      b->same_by != kqgDataDist_compare_addresses || !SameBytes(b->same_address, m->address) ||
      !SameBytes(b->address, m->address))
    return NULL;
  b->data[0] = static_cast<uint8_t>(d->second_flags & KQ_DD_SEND_BUNDLE_FLAGS);
  uint8_t* message = b->write;
  // The length in bytes 2 and 3 covers the wire header and all messages so far, and grows in step
  // with bytes_used.
  Put16(b->data + 2, Get16(b->data + 2) + size);
  b->write = message + size;
  b->free_capacity -= static_cast<int32_t>(size);
  b->bytes_used += size;
  Put16(message, c);
  if (size > 2) message[2] = static_cast<uint8_t>(size);
  CountSend(record, size, d);
  return message;
}

// Every other send, through the steps one by one.
int SendByTheSteps(kqDDMessageDesc* d);

}  // namespace

int kq_DataDist_SendMessage(kqDDMessageDesc* d) {
  if (!d) return KQ_ERROR_INVALID_PARAMETER;
  if (uint8_t* message = SendToMemberBundle(d)) {
    d->message = message;
    return 0;
  }
  return SendByTheSteps(d);
}

namespace {

__attribute__((noinline)) int SendByTheSteps(kqDDMessageDesc* d) {
  uint16_t given = d->class_id;
  uint16_t c = given;
  // Any of the top four bits marks a system class. The descriptor's style is replaced, so whatever
  // destination the caller chose no longer counts.
  if (c & 0xF000) {
    c = MapSystemMessageClass(c);
    d->style = KQ_DD_STYLE_SYSTEM;
  }
  // Also turns away system classes without a record, which the mapping answers as 0xFFFF.
  if (c >= kqgDataDist_class_count) return KQ_ERROR_DATADIST_BAD_CLASS;
  if (!SetUp()) return KQ_ERROR_DATADIST_NOT_SET_UP;
  kqDDMessageClass* record = &kqgDataDist_classes[c];
  // Written back to the descriptor because QueueGuaranteedMessage reads the size from there.
  if (!(d->flags & KQ_DD_DESC_SIZE_GIVEN)) d->size = record->default_size;
  const uint32_t size = d->size;
  int guaranteed = d->second_flags & KQ_DD_SEND_GUARANTEED;
  if (CheckSize(record, size, guaranteed) != 0) return KQ_ERROR_DATADIST_BAD_SIZE;
  if (guaranteed) {
    int result = QueueGuaranteedMessage(d);
    if (result != 0) return result;
  } else {
    kqDDBundle** slot = SlotWithBundle(d);
    if (!slot) return static_cast<int>(kqgLast_error);
    // SlotWithBundle settles the destination, then MakeRoom the space. MakeRoom may replace the
    // bundle, so it is read from the slot again afterwards.
    MakeRoom(slot, size);
    kqDDBundle* b = *slot;
    if (!b) return static_cast<int>(kqgLast_error = KQ_ERROR_NO_MEMORY);
    uint8_t* message = b->write;
    // Only the header is written here. The pointer leads into the bundle, so the body has to be
    // filled in before the bundle is sent.
    d->message = message;
    Put16(b->data + 2, Get16(b->data + 2) + size);
    b->write = message + size;
    b->free_capacity -= static_cast<int32_t>(size);
    b->bytes_used += size;
    WriteHeader(message, c, size);
  }
  CountSend(record, size, d);
  return 0;
}

}  // namespace

uint16_t MapSystemMessageClass(uint16_t class_id) {
  static const uint8_t kRecordOfTopBits[16] = {0xFF, 0xFF, 0xFF, 2,    0xFF, 0,    1,    3,
                                               4,    5,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The top four bits pick the record: 0x5000 gives 5 and so record 0, while 0x3000 gives record
  // 2. The id it was registered under is the answer.
  uint8_t record = kRecordOfTopBits[class_id >> 12];
  return record == 0xFF ? 0xFFFF : kqgDataDist_system_classes[record].registered_id;
}

// Works out the size from the header alone, as WriteHeader left it. UnlinkGuaranteedEntry relies
// on this to find where an entry ends.
uint32_t GetQueuedMessageSize(const uint8_t* m) {
  if (!m) return 0;
  uint16_t c = static_cast<uint16_t>(m[0] | (m[1] << 8));
  if (c & 0xF000) c = MapSystemMessageClass(c);
  uint32_t index = c & 0x3FFu;
  uint32_t size;
  if (IsFixedSize(index))
    size = kqgDataDist_classes[index].default_size;
  else if (m[1] & KQ_DD_HEADER_LONG)
    size = m[2] | (m[3] << 8);
  else
    size = m[2];
  // This flag stands for two bytes that neither the stored size nor the class's default size
  // includes.
  return size + ((m[1] & KQ_DD_HEADER_PLUS_TWO) ? 2u : 0u);
}

int QueueGuaranteedMessage(kqDDMessageDesc* d) {
  if (!d) return KQ_ERROR_INVALID_PARAMETER;
  Trace("<C> Guaranteed %d", static_cast<int>(kqgDataDist_guarantee_sequence));
  uint8_t kind = 0;
  uint32_t destination = 0;
  int result = GuaranteedDestination(d, &kind, &destination);
  if (result == -1) return 0;  // no addressable member: nothing to keep
  if (result != 0) {
    kqgLast_error = static_cast<uint32_t>(result);
    return result;
  }
  // Rounding keeps the next entry on a four-byte boundary. UnlinkGuaranteedEntry repeats this sum,
  // so the two must change together.
  uint32_t n = RoundUp4(d->size + KQ_DD_ENTRY_HEADER);
  // Checked again for direct callers: a larger entry would run past the end of the ring even from
  // its start.
  if (n > KQ_DD_RING_SIZE) return KQ_ERROR_DATADIST_BAD_SIZE;
  uint8_t* place = PlaceEntry(n);
  kqDDGuaranteedEntry* e = reinterpret_cast<kqDDGuaranteedEntry*>(place);
  e->previous = kqgDataDist_guarantee_newest;
  e->next = NULL;
  if (kqgDataDist_guarantee_newest) kqgDataDist_guarantee_newest->next = e;
  if (!kqgDataDist_guarantee_oldest) kqgDataDist_guarantee_oldest = e;
  kqgDataDist_guarantee_newest = e;
  kqgDataDist_guarantee_write = place + n;
  e->kind = kind;
  e->zero = 0;
  // The counter has 32 bits but the entry keeps 16, so after 65535 the stored sequence goes on
  // from 0.
  e->sequence = static_cast<uint16_t>(kqgDataDist_guarantee_sequence++);
  e->destination = destination;
  e->words[0] = e->words[1] = 0;
  d->message = place + KQ_DD_ENTRY_HEADER;
  // The class id goes in as the caller gave it, system bits included; GetQueuedMessageSize maps
  // such an id when it reads the header back.
  WriteHeader(d->message, d->class_id, d->size);
  return 0;
}

void UnlinkGuaranteedEntry(kqDDGuaranteedEntry* e) {
  // Unlinking twice does no harm, as the first call leaves the mark that is tested here.
  if (!e || e->kind == KQ_DD_ENTRY_UNLINKED) return;
  e->kind = KQ_DD_ENTRY_UNLINKED;
  if (e->previous) e->previous->next = e->next;
  if (e->next) e->next->previous = e->previous;
  if (e == kqgDataDist_guarantee_oldest) kqgDataDist_guarantee_oldest = e->next;
  // Taking out the newest entry gives its space back: the write position returns to the end of the
  // one before, worked out from that message's header. Removing any other entry leaves the write
  // position alone.
  if (e == kqgDataDist_guarantee_newest) {
    kqDDGuaranteedEntry* newest = e->previous;
    kqgDataDist_guarantee_newest = newest;
    if (newest) {
      const uint8_t* message = reinterpret_cast<const uint8_t*>(newest) + KQ_DD_ENTRY_HEADER;
      kqgDataDist_guarantee_write = reinterpret_cast<uint8_t*>(newest) +
                                    RoundUp4(GetQueuedMessageSize(message) + KQ_DD_ENTRY_HEADER);
    }
  }
  if (!kqgDataDist_guarantee_oldest || !kqgDataDist_guarantee_newest) {
    kqgDataDist_guarantee_oldest = kqgDataDist_guarantee_newest = NULL;
    kqgDataDist_guarantee_write = kqgDataDist_guarantee_ring;
  }
  e->previous = e->next = NULL;
}

kqDDAddressSlot* LookupAddressSlot(uint32_t owner, const uint8_t* address) {
  if (!address || !kqgDataDist_compare_addresses) return NULL;
  uint32_t now = Now();
  kqDDAddressSlot* free_slot = NULL;
  // One pass looks for the address and notes the first free slot, so a match further down the
  // table still wins over a free slot before it.
  for (kqDDAddressSlot& s : kqgDataDist_addresses) {
    if (s.in_use && kqgDataDist_compare_addresses(s.address, address)) {
      s.last_use = now;
      // Owner 0 means that the caller claims nothing, so it does not erase an owner already set.
      if (owner) s.owner = owner;
      return &s;
    }
    if (!s.in_use && !free_slot) free_slot = &s;
  }
  kqDDAddressSlot* taken = free_slot;
  if (!taken) {
    int32_t oldest_age = 0;
    for (kqDDAddressSlot& s : kqgDataDist_addresses) {
      // The signed difference stays right when the clock wraps: now 5 and last use 0xFFFFFFFB give
      // 10.
      int32_t age = static_cast<int32_t>(now - s.last_use);
      if (s.owner == 0 && age > oldest_age) {
        oldest_age = age;
        taken = &s;
      }
    }
    // With no free slot, the unowned one idle the longest is reused, but only after the idle
    // limit. If all are owned or too recent the answer is NULL.
    if (!taken || oldest_age < KQ_DD_ADDRESS_IDLE_MS) return NULL;
  }
  char text[128] = "";
  if (kqgDataDist_address_to_text) kqgDataDist_address_to_text(text, sizeof(text), address);
  // Ends the text even when the callback has filled the whole buffer.
  text[sizeof(text) - 1] = '\0';
  kq_Console_Printf("New address:%s\n", text);
  taken->in_use = 1;
  memcpy(taken->address, address, KQ_DD_ADDRESS_SIZE);
  taken->owner = owner;
  taken->field16 = 0;
  taken->field8 = 0;
  taken->last_use = now;
  return taken;
}

// ---- Bundles -------------------------------------------------------------------------

kqDDBundle* AllocateBundle(void) {
  if (kqgDataDist_bundle_pool == 0 || kqgDataDist_bundle_size <= KQ_DD_WIRE_HEADER) return NULL;
  kqMemPool info;
  // Header and data share one pool element, so an element too small for both is refused before
  // anything is taken from the pool.
  if (MemGetPoolInfo(kqgDataDist_bundle_pool, &info) != 0 ||
      info.element_size < KQ_DD_BUNDLE_HEADER + kqgDataDist_bundle_size)
    return NULL;
  kqDDBundle* b =
      static_cast<kqDDBundle*>(MemPoolAlloc(kqgDataDist_bundle_pool, KQ_MEM_ZERO, NULL));
  if (!b) return NULL;
  // The data pointers must be set before ResetBundle, which writes through them, and the chain
  // must be NULL because the reset walks it.
  b->data = reinterpret_cast<uint8_t*>(b) + KQ_DD_BUNDLE_HEADER;
  b->first_message = b->data + KQ_DD_WIRE_HEADER;
  b->chain = NULL;
  // ResetBundle wants a slot and may set it to NULL, so it is given a local one. Zeroed memory
  // means the held flag is clear and the full reset runs.
  kqDDBundle* slot = b;
  ResetBundle(&slot);
  return b;
}

void ResetBundle(kqDDBundle** slot) {
  if (!slot || !*slot) return;
  kqDDBundle* b = *slot;
  // A held bundle is still in use elsewhere, so its contents and chain are left as they are. It is
  // only marked as let go and detached, and the slot's next send allocates another.
  if (b->flags & KQ_DD_BUNDLE_HELD) {
    b->flags |= KQ_DD_BUNDLE_LET_GO;
    *slot = NULL;
    return;
  }
  b->flags &= ~0x3Au;
  b->write = b->first_message;
  // The capacity leaves out the wire header, while bytes_used and the length in the data start
  // with it counted. The address and the remembered match are kept, so the next send to the same
  // place need not ask the transport again.
  b->free_capacity = static_cast<int32_t>(kqgDataDist_bundle_size) - KQ_DD_WIRE_HEADER;
  b->bytes_used = KQ_DD_WIRE_HEADER;
  b->data[2] = KQ_DD_WIRE_HEADER;
  b->data[3] = 0;
  b->data[0] = 0;
  FreeChain(b);
}

void FlushBundle(kqDDBundle** slot, uint32_t size) { MakeRoom(slot, size); }

kqDDBundle** GetBundleForStyle(kqDDMessageDesc* d) { return SlotWithBundle(d); }

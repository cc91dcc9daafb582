#include "kq_DynSynchronisation.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStateRecords.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysSleep.h"
#include "kq_Quantise.h"
#include "kq_Timer.h"

int32_t kqgDynSync_send_interval = 80;
float kqgDynSync_urgency_threshold = -15.0f;
int32_t kqgDynSync_next_sync_time = 0;
uint32_t kqgDynSync_sync_parity = 0;
uint32_t kqgDynSync_sync_parity_mask = 0;
uint32_t kqgDynSync_sync_parity_last = 0;
uint16_t kqgDynSync_state_class = 0;
uint16_t kqgDynSync_delta_class = 0;
uint16_t kqgDynSync_timesync_class = 0;
kqDynSyncDestinationsHook kqgDynSync_destinations_hook = NULL;
kqDynSyncExtraDataHook kqgDynSync_extra_data_hook = NULL;
uint32_t kqgDynSync_sent_frames[KQ_DYN_SYNC_SENT_FRAMES];
int32_t kqgDynSync_sent_index = 0;
uint32_t kqgDynSync_peer_ack_frame[KQ_DYN_SYNC_MEMBERS];
int32_t kqgDynSync_peer_ack_index[KQ_DYN_SYNC_MEMBERS];
uint32_t kqgDynSync_peer_stamp[KQ_DYN_SYNC_MEMBERS];
float kqgDynSync_peer_sync_value[KQ_DYN_SYNC_MEMBERS];
uint32_t kqgDynSync_history_frames[KQ_DYN_SYNC_HISTORY_SLOTS];
int32_t kqgDynSync_history_index = 0;
int32_t kqgDynSync_earliest_received = 0;
kqLump* kqgDynSync_incoming = NULL;
kqDynSavedControls* kqgDynSync_saved_controls = NULL;
uint32_t kqgDynSync_message_pool = 0;
kqLump* kqgDynSync_found_object = NULL;

namespace {

const uint32_t kPeriod = 40;  // ms of one mechanics step
const uint32_t kInfiniteMassAndInertia = KQ_BODY_INFINITE_INERTIA | KQ_BODY_INFINITE_MASS;
// A message's counted bytes and the frame time behind them, with room to
// spare for the transforms.
const int kMessageCapacity = KQ_DYN_MESSAGE_MAX_LENGTH + KQ_DYN_FRAME_TIME_SIZE;

// The objects of the members' bodies, looked up once per send round: the
// round count advances with the sent-frame ring, and an entry is good while
// its stamp equals it.
struct FoundObjects {
  uint32_t round = 1;
  uint32_t stamp[256] = {0};
  kqLump* object[256] = {NULL};
};
FoundObjects s_found;
// Set while SendObjectState runs: only the sends of a round use the
// lookups kept for it.
int s_sending = 0;

// The normalised forward axis of a peer's body, (1, 0, 0) when it has no
// length; kept per body id with the axis it was made from.
struct ForwardAxes {
  kqV3 from[256];
  kqV3 axis[256];
  uint8_t made[256] = {0};
};
ForwardAxes s_axes;

kqV3 ForwardAxis(uint8_t id, const kqV3& row) {
  if (s_axes.made[id] && memcmp(&s_axes.from[id], &row, sizeof(row)) == 0) return s_axes.axis[id];
  kqV3 u = row;
  float l2 = u.v[0] * u.v[0] + u.v[1] * u.v[1] + u.v[2] * u.v[2];
  if (l2 <= 1.4210855e-14f) {
    u.v[0] = 1.0f;
    u.v[1] = 0.0f;
    u.v[2] = 0.0f;
  } else {
    float inv = 1.0f / sqrtf(l2);
    u.v[0] *= inv;
    u.v[1] *= inv;
    u.v[2] *= inv;
  }
  s_axes.from[id] = row;
  s_axes.axis[id] = u;
  s_axes.made[id] = 1;
  return u;
}

kqLump* FindObjectOfBody(uint8_t id) {
  if (!s_sending || s_found.stamp[id] != s_found.round) {
    kqgDynSync_found_object = NULL;
    kq_DynObjects_ForEachInTrees(MatchObjectNetworkId,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(id)), 0);
    s_found.object[id] = kqgDynSync_found_object;
    s_found.stamp[id] = s_found.round;
  }
  kqgDynSync_found_object = s_found.object[id];
  return kqgDynSync_found_object;
}

int InSession() { return kq_DataDist_GetSessionState() == KQ_DD_SESSION_IN_SESSION; }

uint32_t Now() { return kqgDataDist_clock ? kqgDataDist_clock() : 0; }

// The trace printer prints nothing.
void Trace(const char* text) { (void)text; }

int Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

kqPhysBody* FirstBody() {
  kqPhysBody** first = kq_DynObjectList_GetBodies(kqgDyn_default_list);
  return first ? *first : NULL;
}

int IsVehicle(const kqPhysBody* b) { return (b->flags & KQ_BODY_VEHICLE) != 0; }

// Copies the few bytes of a message in word moves, writing nothing past n
// (the copies of a send are short, and a string move costs more to start
// than they take). The two places do not overlap.
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      memcpy(&word, from + i, 8);
      memcpy(to + i, &word, 8);
    }
    if (i < n) {
      uint64_t word;
      memcpy(&word, from + n - 8, 8);
      memcpy(to + n - 8, &word, 8);
    }
  } else if (n >= 4) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + n - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Whether two runs of n bytes are the same, a word at a time.
inline int SameRun(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 8) return memcmp(a, b, n) == 0;
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  if (i < n) {
    uint64_t x, y;
    memcpy(&x, a + n - 8, 8);
    memcpy(&y, b + n - 8, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

kqV3 Transform(const kqM34& m, const kqV3& p) {
  kqV3 r;
  r.v[0] = p.v[0] * m.row[0].v[0] + p.v[1] * m.row[1].v[0] + p.v[2] * m.row[2].v[0] + m.row[3].v[0];
  r.v[1] = p.v[0] * m.row[0].v[1] + p.v[1] * m.row[1].v[1] + p.v[2] * m.row[2].v[1] + m.row[3].v[1];
  r.v[2] = p.v[0] * m.row[0].v[2] + p.v[1] * m.row[1].v[2] + p.v[2] * m.row[2].v[2] + m.row[3].v[2];
  return r;
}

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

// ---- Time sync -------------------------------------------------------------------------

void FillTimeSync(uint8_t* m, uint32_t k) {
  float value = kqgDynSync_peer_sync_value[k];
  uint16_t code = kq_Quant_EncodeU16(value, 0.0f, 65534.0f);
  m[KQ_TIME_SYNC_VALUE] = static_cast<uint8_t>(code);
  m[KQ_TIME_SYNC_VALUE + 1] = static_cast<uint8_t>(code >> 8);
  Put32(m + KQ_TIME_SYNC_CLOCK, kq_GetFrameStartMs());
  Put32(m + KQ_TIME_SYNC_FRAME, kq_Mechanics_GetFrameTime());
  Put32(m + KQ_TIME_SYNC_STAMP, kqgDynSync_peer_stamp[k]);
  Put32(m + KQ_TIME_SYNC_ACK, kqgDynSync_peer_ack_frame[k]);
}

// ---- Sending one object ----------------------------------------------------------------

// The six sent-message slots and the mask block, taken zero-filled the
// first time the body is sent; 0 when they cannot all be had.
int TakeSentSlots(kqPhysBody* b) {
  if (b->sent_msg[0]) return 1;
  void* slots[KQ_DYN_SYNC_SENT_FRAMES] = {NULL};
  uint32_t* masks = static_cast<uint32_t*>(
      MemAlloc(KQ_DYN_SYNC_SENT_FRAMES * sizeof(uint32_t), KQ_MEM_ZERO | KQ_MEM_PARENT, b));
  int ok = masks != NULL;
  for (int i = 0; ok && i < KQ_DYN_SYNC_SENT_FRAMES; ++i) {
    slots[i] = MemPoolAllocArg(kqgDynSync_message_pool, KQ_MEM_ZERO | KQ_MEM_PARENT, b);
    ok = slots[i] != NULL;
  }
  if (!ok) {
    for (void* s : slots)
      if (s) MemFreeChild(s, b);
    if (masks) MemFreeChild(masks, b);
    return 0;
  }
  memcpy(b->sent_msg, slots, sizeof(slots));
  b->reduced_masks = masks;
  return 1;
}

int MessagePoolFits() {
  kqMemPool info;
  return kqgDynSync_message_pool != 0 && MemGetPoolInfo(kqgDynSync_message_pool, &info) == 0 &&
         info.element_size >= KQ_DYN_SYNC_MESSAGE_ELEMENT;
}

// Builds the state message of descriptor i in out from the body's stored
// slot M (bytes 22-23 of each full record keep what the slot held); its
// length, or 0 when the object does not fit one message or its records
// cannot be written. M is not changed.
int BuildStateMessage(kqLump* o, kqPhysBody* b, int i, const uint8_t* M, uint8_t* out) {
  int r = GetHierarchyBufferSize(b, i);
  int v = IsVehicle(b) ? KQ_DYN_VEHICLE_SIZE : 0;
  // The counted bytes, frame time included, stay within the length byte.
  int room = KQ_DYN_MESSAGE_MAX_LENGTH - KQ_DYN_FRAME_TIME_SIZE - KQ_DYN_MESSAGE_RECORDS - r - v;
  if (r < 0 || room < 0) return 0;
  uint8_t extra[KQ_DYN_MESSAGE_MAX_EXTRA];
  int extra_size = 0;
  uint8_t extra_flags = 0;
  if (i == 0 && kqgDynSync_extra_data_hook) {
    extra_size = room < KQ_DYN_MESSAGE_MAX_EXTRA ? room : KQ_DYN_MESSAGE_MAX_EXTRA;
    int offered = extra_size;
    extra_flags = kqgDynSync_extra_data_hook(o, extra, &extra_size);
    if (extra_size < 0 || extra_size > offered) extra_size = 0;
  }
  uint8_t kind = static_cast<uint8_t>((i + 1) | extra_flags | (v ? KQ_DYN_KIND_VEHICLE : 0));
  int length = extra_size + r + v + KQ_DYN_MESSAGE_RECORDS;
  CopyBytes(out + KQ_DYN_MESSAGE_RECORDS, M + KQ_DYN_MESSAGE_RECORDS, static_cast<size_t>(r));
  out[KQ_DYN_MESSAGE_CLASS] = static_cast<uint8_t>(kqgDynSync_state_class);
  out[KQ_DYN_MESSAGE_CLASS + 1] = static_cast<uint8_t>(kqgDynSync_state_class >> 8);
  out[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(length);
  out[KQ_DYN_MESSAGE_NET_ID] = static_cast<uint8_t>(b->net_id);
  out[KQ_DYN_MESSAGE_KIND] = kind;
  if (HierarchyToBuffer(b, out + KQ_DYN_MESSAGE_RECORDS, r, i, &out[KQ_DYN_MESSAGE_KIND]) != r)
    return 0;
  if (v && WriteVehicleState(o, out + KQ_DYN_MESSAGE_RECORDS + r) != v) return 0;
  CopyBytes(out + KQ_DYN_MESSAGE_RECORDS + r + v, extra, static_cast<size_t>(extra_size));
  return length;
}

// The delta of cur against ref from the kind byte on (their length);
// the bits written. The mask bits past the last byte compared are 0.
int DeltaOf(const uint8_t* cur, const uint8_t* ref, int length, uint8_t* delta) {
  int bits = 0;
  DeltaCompressState(delta, &bits, cur + KQ_DYN_MESSAGE_KIND, NULL, ref + KQ_DYN_MESSAGE_KIND,
                     8 * length - 32);
  const int count = length - KQ_DYN_MESSAGE_KIND;
  const int rest = count % 8;
  if (rest != 0 && bits > 0) {
    // The last group's mask byte comes before that group's changed bytes.
    int changed = 0;
    for (int k = count - rest; k < count; ++k)
      changed += cur[KQ_DYN_MESSAGE_KIND + k] != ref[KQ_DYN_MESSAGE_KIND + k];
    delta[bits / 8 - 1 - changed] &= static_cast<uint8_t>((1u << rest) - 1u);
  }
  return bits;
}

// Sets or clears the counted frame time of a message in place.
void SetFrameTimeCounted(uint8_t* m, int counted) {
  uint8_t& kind = m[KQ_DYN_MESSAGE_KIND];
  if (counted && !(kind & KQ_DYN_KIND_FRAME_TIME)) {
    kind |= KQ_DYN_KIND_FRAME_TIME;
    m[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(m[KQ_DYN_MESSAGE_LENGTH] + 4);
  } else if (!counted && (kind & KQ_DYN_KIND_FRAME_TIME)) {
    kind &= static_cast<uint8_t>(~KQ_DYN_KIND_FRAME_TIME);
    m[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(m[KQ_DYN_MESSAGE_LENGTH] - 4);
  }
}

// The buffers of one destination's send: the current message and its
// reference, each either a stored slot or a buffer of the send.
struct SendForms {
  uint8_t cur_buffer[2][kMessageCapacity + 4];
  uint8_t ref_buffer[2][kMessageCapacity + 4];
  uint8_t* cur;
  uint8_t* ref;
  // The reference may be changed where it lies: a buffer of the send, or a
  // reduced form of the object's send (whose first five bytes, all a send
  // changes, are put back before it is handed out again).
  int ref_changeable = 0;
  int cur_turn = 0;
  int ref_turn = 0;

  uint8_t* NextCur() { return cur_buffer[cur_turn++ & 1]; }
  uint8_t* NextRef() {
    ref_changeable = 1;
    return ref_buffer[ref_turn++ & 1];
  }
  // A reference that may be changed, so that a stored slot keeps its bytes.
  void OwnRef() {
    if (!ref || ref_changeable) return;
    uint8_t* copy = NextRef();
    CopyBytes(copy, ref, ref[KQ_DYN_MESSAGE_LENGTH] + KQ_DYN_FRAME_TIME_SIZE);
    ref = copy;
  }
};

int ForOwner(const kqPhysBody* b, uint32_t k) { return b->owner != 0 && b->owner - 1u == k; }

int ReceivedAtStamp(const kqPhysBody* b) {
  for (int j = 0; j < 3; ++j)
    if (b->recv_frame[j] == b->state_frame_time) return 1;
  return 0;
}

// What one descriptor's send of an object makes once for all the members
// that need it: the reduced forms, and the last delta with the bytes it was
// made from (members that acknowledged the same frame in the same form get
// the same delta).
struct ObjectSend {
  // A reduced form is good while its source's first five bytes are those
  // it was made from.
  uint8_t bytes[1 + KQ_DYN_SYNC_SENT_FRAMES][kMessageCapacity + 4];
  uint8_t key[1 + KQ_DYN_SYNC_SENT_FRAMES][KQ_DYN_MESSAGE_RECORDS];
  uint8_t head[1 + KQ_DYN_SYNC_SENT_FRAMES][KQ_DYN_MESSAGE_RECORDS];
  int made[1 + KQ_DYN_SYNC_SENT_FRAMES] = {0};

  int delta_length = 0;
  int delta_bytes = 0;
  uint8_t delta_cur[kMessageCapacity];
  uint8_t delta_ref[kMessageCapacity];
  uint8_t delta[KQ_DYN_MESSAGE_MAX_LENGTH + 40];

  // The reduced form of in (form 0 the current message, 1 + e the
  // reference of ring entry e), or NULL when it has none. The form is
  // handed out in place: a send may change its frame-time bit and length
  // (and rewrite its header with the same bytes), so its first five bytes
  // are put back as made before it is handed out again.
  uint8_t* Reduced(int form, const uint8_t* in, const kqLump* o) {
    uint8_t* out = bytes[form];
    if (made[form] == 0 || memcmp(key[form], in, KQ_DYN_MESSAGE_RECORDS) != 0) {
      made[form] = ConvertMessageToMinimal(out, in, o, 1, kMessageCapacity) < 0 ? -1 : 1;
      memcpy(key[form], in, KQ_DYN_MESSAGE_RECORDS);
      memcpy(head[form], out, KQ_DYN_MESSAGE_RECORDS);
    } else {
      memcpy(out, head[form], KQ_DYN_MESSAGE_RECORDS);
    }
    return made[form] > 0 ? out : NULL;
  }

  // The delta of cur against ref (both of the length) and its bytes.
  const uint8_t* Delta(const uint8_t* cur, const uint8_t* ref, int length, int* count) {
    const size_t n = static_cast<size_t>(length - KQ_DYN_MESSAGE_KIND);
    const int same = delta_length == length && SameRun(delta_cur, cur + KQ_DYN_MESSAGE_KIND, n) &&
                     SameRun(delta_ref, ref + KQ_DYN_MESSAGE_KIND, n);
    if (!same) {
      delta_bytes = (DeltaOf(cur, ref, length, delta) + 7) / 8;
      delta_length = length;
      CopyBytes(delta_cur, cur + KQ_DYN_MESSAGE_KIND, n);
      CopyBytes(delta_ref, ref + KQ_DYN_MESSAGE_KIND, n);
    }
    *count = delta_bytes;
    return delta;
  }
};

void SendToMember(kqLump* o, kqPhysBody* b, kqDDMessageDesc* d, kqDDMember* m, uint8_t* M, int host,
                  ObjectSend* forms) {
  uint32_t k = m->id;
  if (k >= KQ_DYN_SYNC_MEMBERS) return;
  d->members[0] = m;
  SendForms f;
  f.cur = M;
  f.ref = NULL;
  int32_t ref_entry = kqgDynSync_peer_ack_index[k];
  if (ref_entry >= 0 && ref_entry < KQ_DYN_SYNC_SENT_FRAMES) {
    uint8_t* slot = static_cast<uint8_t*>(b->sent_msg[ref_entry]);
    if (slot && (slot[0] | slot[1]) != 0) f.ref = slot;
  }
  if (m->bundle) m->bundle->flags |= 0x20;
  uint32_t bit = 1u << k;
  uint32_t* masks = b->reduced_masks;
  int owner = ForOwner(b, k);
  // Only a single body's message has a reduced form.
  int reduce =
      host && (M[KQ_DYN_MESSAGE_KIND] & KQ_DYN_KIND_SINGLE) &&
      (owner ? ReceivedAtStamp(b) : EstimateSendUrgency(m, o) < kqgDynSync_urgency_threshold);
  if (reduce) {
    f.cur = forms->Reduced(0, f.cur, o);
    if (!f.cur) return;
    if (f.ref) {
      f.ref = forms->Reduced(1 + ref_entry, f.ref, o);
      f.ref_changeable = 1;
    }
    masks[kqgDynSync_sent_index] |= bit;
  }
  int controls = 1;
  if (owner && IsVehicle(b)) {
    controls = 0;
    uint8_t* out = f.NextCur();
    if (StripVehicleControls(out, f.cur, kMessageCapacity) < 0) return;
    f.cur = out;
    if (f.ref) {
      uint8_t* r = f.NextRef();
      f.ref = StripVehicleControls(r, f.ref, kMessageCapacity) < 0 ? NULL : r;
    }
  }
  if (f.ref) {
    int cur_bit = (masks[kqgDynSync_sent_index] & bit) != 0;
    int ref_bit = (masks[ref_entry] & bit) != 0;
    if (!cur_bit && ref_bit) {
      // The member took the reference reduced: it holds the expanded form.
      uint8_t reduced[kMessageCapacity + 4];
      uint8_t* r = f.NextRef();
      if (ConvertMessageToMinimal(reduced, f.ref, o, controls, kMessageCapacity) < 0 ||
          ExpandReducedMessage(r, reduced, controls, kMessageCapacity, kMessageCapacity) < 0)
        f.ref = NULL;
      else
        f.ref = r;
    } else if (cur_bit && !ref_bit) {
      f.OwnRef();
      f.ref[KQ_DYN_MESSAGE_KIND] =
          static_cast<const uint8_t*>(b->sent_msg[ref_entry])[KQ_DYN_MESSAGE_KIND];
    }
  }
  int counted = !(host && !owner && b->owner != 0);
  SetFrameTimeCounted(f.cur, counted);
  if (f.ref && ((f.ref[KQ_DYN_MESSAGE_KIND] & KQ_DYN_KIND_FRAME_TIME) != 0) != (counted != 0)) {
    f.OwnRef();
    SetFrameTimeCounted(f.ref, counted);
  }
  int length = f.cur[KQ_DYN_MESSAGE_LENGTH];
  if (f.ref && f.ref[KQ_DYN_MESSAGE_LENGTH] == length && length > KQ_DYN_MESSAGE_KIND) {
    int c = 0;
    const uint8_t* delta = forms->Delta(f.cur, f.ref, length, &c);
    if (c <= KQ_DYN_DELTA_MAX_BYTES) {
      d->class_id = kqgDynSync_delta_class;
      d->size = static_cast<uint32_t>(c + 4);
      if (kq_DataDist_SendMessage(d) == 0 && d->message) {
        d->message[KQ_DYN_DELTA_NET_ID] = f.cur[KQ_DYN_MESSAGE_NET_ID];
        CopyBytes(d->message + KQ_DYN_DELTA_DATA, delta, static_cast<size_t>(c));
      }
      return;
    }
    // Too many changed bytes for the delta's 3-byte header: the full message goes.
  }
  d->class_id = kqgDynSync_state_class;
  d->size = static_cast<uint32_t>(length);
  if (kq_DataDist_SendMessage(d) == 0 && d->message) {
    f.cur[0] = d->message[0];
    f.cur[1] = d->message[1];
    f.cur[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(d->size);
    CopyBytes(d->message + 3, f.cur + 3, d->size - 3);
  }
}

// ---- History -------------------------------------------------------------------------------

int FindHistoryEntry(uint32_t t) {
  if (t == 0) return -1;
  for (int k = 0; k < KQ_DYN_SYNC_HISTORY_SLOTS; ++k)
    if (kqgDynSync_history_frames[k] == t) return k;
  return -1;
}

uint8_t* HistorySlot(const kqPhysBody* b, int k) {
  return static_cast<uint8_t*>(b->history) + static_cast<uint32_t>(k) * b->history_slot_size;
}

int SlotHolds(const kqPhysBody* b, int k, uint32_t t) {
  return b->history && Get32(HistorySlot(b, k) + KQ_DYN_HISTORY_FRAME) == t;
}

// A buffer of three slots of the size, every slot empty, or NULL.
void* NewHistory(kqPhysBody* b, uint32_t slot_size) {
  uint8_t* h = static_cast<uint8_t*>(
      MemAlloc(slot_size * KQ_DYN_SYNC_HISTORY_SLOTS, KQ_MEM_ZERO | KQ_MEM_PARENT, b));
  if (!h) return NULL;
  for (int k = 0; k < KQ_DYN_SYNC_HISTORY_SLOTS; ++k)
    Put32(h + static_cast<uint32_t>(k) * slot_size, KQ_DYN_HISTORY_EMPTY);
  return h;
}

// Makes the buffer hold slots of the size, keeping the older slots; 0 when
// no buffer could be had (the old one stays).
int FitHistory(kqPhysBody* b, uint32_t slot_size) {
  if (b->history && b->history_slot_size >= slot_size) return 1;
  uint8_t* h = static_cast<uint8_t*>(NewHistory(b, slot_size));
  if (!h) return 0;
  if (b->history) {
    for (int k = 0; k < KQ_DYN_SYNC_HISTORY_SLOTS; ++k)
      memcpy(h + static_cast<uint32_t>(k) * slot_size, HistorySlot(b, k), b->history_slot_size);
    MemFreeChild(b->history, b);
  }
  b->history = h;
  b->history_slot_size = slot_size;
  return 1;
}

// The vehicle block behind a slot's records, or NULL.
const uint8_t* SlotVehicleBlock(const kqPhysBody* b, int k, int* size) {
  const uint8_t* slot = HistorySlot(b, k);
  int space = static_cast<int>(b->history_slot_size) - KQ_DYN_HISTORY_RECORDS;
  int n = GetBufferSize(slot + KQ_DYN_HISTORY_RECORDS, slot[KQ_DYN_HISTORY_KIND], space);
  if (n < 0 || space - n < KQ_DYN_VEHICLE_SIZE) return NULL;
  *size = space - n;
  return slot + KQ_DYN_HISTORY_RECORDS + n;
}

// ---- Applying ---------------------------------------------------------------------------------

// The received state due this step: its index, or -1.
int DueReceived(const kqPhysBody* b) {
  uint32_t now = kq_Mechanics_GetFrameTime();
  for (int k = 0; k < 3; ++k)
    if (b->recv_msg[k] && b->recv_apply[k] + kPeriod == now) return k;
  return -1;
}

struct Received {
  const uint8_t* records;
  int size;  // counted bytes from the records on
  uint8_t kind;
};

int ReadReceived(const kqPhysBody* b, int k, Received* r) {
  const uint8_t* m = static_cast<const uint8_t*>(b->recv_msg[k]);
  int length = m[KQ_DYN_MESSAGE_LENGTH];
  if (length < KQ_DYN_MESSAGE_RECORDS) return 0;
  r->records = m + KQ_DYN_MESSAGE_RECORDS;
  r->size = length - KQ_DYN_MESSAGE_RECORDS;
  r->kind = m[KQ_DYN_MESSAGE_KIND];
  return 1;
}

int IsReduced(uint8_t kind) {
  return (kind & KQ_DYN_KIND_SINGLE) && (kind & KQ_DYN_KIND_DESTINATION) == KQ_DYN_KIND_REDUCED;
}

// The controls behind n bytes of records: the block, or a reduced
// message's control byte behind its speed byte.
void ReadControlsBehind(kqLump* o, const Received& r, int n) {
  int at = n + (IsReduced(r.kind) ? 1 : 0);
  if (at <= r.size) ReadVehicleControls(r.kind, r.records + at, o, r.size - at);
}

void ApplyOnHost(kqLump* o, kqPhysBody* b, int k, const Received& r) {
  if (Later(b->state_frame_time, b->recv_frame[k])) {
    if (b->flags & KQ_BODY_LOCAL_CONTROLS) return;
    int n = GetBufferSize(r.records, r.kind, r.size);
    if (n >= 0 && IsVehicle(b)) ReadControlsBehind(o, r, n);
    return;
  }
  if (!b->transform) return;
  int n = BufferToHierarchy(r.records, b, KQ_DYN_READ_TRANSFORM, r.kind, r.size);
  if (n < 0) return;
  if (kq_Body_IntersectsBodyList(b, kq_DynObjectList_GetBodies(kqgDyn_default_list))) return;
  if (IsVehicle(b)) {
    if (!IsReduced(r.kind)) ReadVehicleState(o, r.kind, r.records + n, r.size - n);
    if (!(b->flags & KQ_BODY_LOCAL_CONTROLS)) ReadControlsBehind(o, r, n);
  }
  Trace("Using incomming dynamics data");
}

int Queued(const kqLump* o) {
  for (const kqLump* q = kqgDynSync_incoming; q; q = q->sync_next)
    if (q == o) return 1;
  return 0;
}

// Corrections of a reduced record, which carries no velocities: the pose
// change over the step as velocity, and the forward speed byte.
void CorrectReduced(kqPhysBody* b, const kqV3& p0, const Received& r, int n) {
  kqV3 p1 = Transform(b->dyn_matrix, b->com);
  kqV3 e = {{p1.v[0] - p0.v[0], p1.v[1] - p0.v[1], p1.v[2] - p0.v[2]}};
  if (Dot(e, e) < 9.0f) {
    b->velocity.v[0] += 2.0f * e.v[0];
    b->velocity.v[1] += 2.0f * e.v[1];
    b->velocity.v[2] += 2.0f * e.v[2];
  }
  if (n >= r.size) return;
  float s = kq_Quant_DecodeU8(r.records[n], KQ_DYN_FORWARD_SPEED_MIN, KQ_DYN_FORWARD_SPEED_MAX);
  const kqV3& u = b->dyn_matrix.row[2];
  float c = Dot(b->velocity, u);
  int both_low = s <= KQ_DYN_FORWARD_SPEED_MIN && c <= KQ_DYN_FORWARD_SPEED_MIN;
  int both_high = s >= KQ_DYN_FORWARD_SPEED_MAX && c >= KQ_DYN_FORWARD_SPEED_MAX;
  if (fabsf(s - c) > 0.625f && !both_low && !both_high) {
    b->velocity.v[0] += (s - c) * u.v[0];
    b->velocity.v[1] += (s - c) * u.v[1];
    b->velocity.v[2] += (s - c) * u.v[2];
  }
}

void ApplyOnClient(kqLump* o, kqPhysBody* b, int k, const Received& r) {
  if ((b->flags & KQ_BODY_LOCAL_CONTROLS) && !Later(b->recv_frame[k], b->state_frame_time)) {
    if (!Queued(o)) {
      o->sync_next = kqgDynSync_incoming;
      kqgDynSync_incoming = o;
    }
    return;
  }
  kqV3 p0 = Transform(b->dyn_matrix, b->com);
  int n = BufferToHierarchy(r.records, b, KQ_DYN_READ_STATE, r.kind, r.size);
  if (n < 0) return;
  if (IsReduced(r.kind)) CorrectReduced(b, p0, r, n);
  if (IsVehicle(b)) {
    if (!IsReduced(r.kind)) ReadVehicleState(o, r.kind, r.records + n, r.size - n);
    if (!(b->flags & KQ_BODY_LOCAL_CONTROLS)) ReadControlsBehind(o, r, n);
  }
  b->placement = 0;
  b->state_frame_time = b->recv_frame[k];
  Trace("Using incomming dynamics data");
}

}  // namespace

// ---- Time sync and the sent-frame ring -----------------------------------------------------

int kq_DynSync_SendTimeSync(void) {
  if (!InSession()) return 0;
  uint32_t now = Now();
  int32_t late = static_cast<int32_t>(now - static_cast<uint32_t>(kqgDynSync_next_sync_time));
  if (late < 0) return 0;
  int host = kq_DataDist_IsHost();
  int32_t interval = kqgDynSync_send_interval;
  if (host) {
    interval = kqgDynSync_send_interval / 2;
    if (late < interval) {
      kqgDynSync_sync_parity = kqgDynSync_sync_parity_last ^ 1u;
      kqgDynSync_sync_parity_last = kqgDynSync_sync_parity;
      kqgDynSync_sync_parity_mask = 1;
    } else {
      kqgDynSync_sync_parity = 0;
      kqgDynSync_sync_parity_mask = 0;
    }
  }
  kqgDynSync_next_sync_time = static_cast<int32_t>(now + static_cast<uint32_t>(interval));
  kqDDMessageDesc d;
  memset(&d, 0, sizeof(d));
  d.flags = 0x61;
  d.class_id = kqgDynSync_timesync_class;
  if (!host) {
    d.style = KQ_DD_STYLE_HOST;
    if (kq_DataDist_SendMessage(&d) != 0 || !d.message) return 0;
    FillTimeSync(d.message, 0);
    return 1;
  }
  kqDDMember* m = NULL;
  for (kq_DataDist_FirstMember(&m); m; kq_DataDist_NextMember(&m)) {
    if ((m->flags & KQ_DD_MEMBER_NO_BROADCAST) || m->id >= KQ_DYN_SYNC_MEMBERS) continue;
    if ((m->id & kqgDynSync_sync_parity_mask) != kqgDynSync_sync_parity) continue;
    d.style = KQ_DD_STYLE_MEMBER;
    d.class_id = kqgDynSync_timesync_class;
    d.members[0] = m;
    if (kq_DataDist_SendMessage(&d) != 0 || !d.message) return 0;
    FillTimeSync(d.message, m->id);
  }
  return 1;
}

void RememberSentFrame(void) {
  if (++s_found.round == 0) {
    memset(s_found.stamp, 0, sizeof(s_found.stamp));
    s_found.round = 1;
  }
  kqgDynSync_sent_index = (kqgDynSync_sent_index + 1) % KQ_DYN_SYNC_SENT_FRAMES;
  kqgDynSync_sent_frames[kqgDynSync_sent_index] = kq_Mechanics_GetFrameTime();
  kqDDMember* m = NULL;
  for (kq_DataDist_FirstMember(&m); m; kq_DataDist_NextMember(&m)) {
    if (m->id >= KQ_DYN_SYNC_MEMBERS) continue;
    int32_t& index = kqgDynSync_peer_ack_index[m->id];
    uint32_t ack = kqgDynSync_peer_ack_frame[m->id];
    index = -1;
    for (int i = 0; ack != 0 && i < KQ_DYN_SYNC_SENT_FRAMES && index < 0; ++i)
      if (kqgDynSync_sent_frames[i] == ack) index = i;
  }
}

void SendObjectState(kqLump* o, void*) {
  kqPhysBody* b = o ? o->body : NULL;
  if (!b || !InSession() || !kqgDynSync_destinations_hook) return;
  kqDDMessageDesc d[4];
  memset(d, 0, sizeof(d));
  if (!kqgDynSync_destinations_hook(o, d) || !MessagePoolFits()) return;
  int host = kq_DataDist_IsHost();
  for (int i = 0; i < 4; ++i) {
    if (d[i].style == 0) continue;
    d[i].flags |= 0x09;
    d[i].class_id = kqgDynSync_state_class;
    d[i].second_flags = 0;
    if (!TakeSentSlots(b)) return;
    uint8_t* M = static_cast<uint8_t*>(b->sent_msg[kqgDynSync_sent_index]);
    b->reduced_masks[kqgDynSync_sent_index] = 0;
    // Build in a buffer first: an object that does not fit leaves its slot as it was.
    uint8_t built[kMessageCapacity + 4];
    int length = BuildStateMessage(o, b, i, M, built);
    if (length == 0) return;
    CopyBytes(M, built, static_cast<size_t>(length));
    kqDDMember* destinations[KQ_DD_MAX_MEMBERS];
    int count = 0;
    if (d[i].style == KQ_DD_STYLE_HOST) {
      destinations[count++] = kq_DataDist_GetHostMember();
    } else if (d[i].style == KQ_DD_STYLE_MEMBERS) {
      if (d[i].member_count > KQ_DD_MAX_MEMBERS) return;
      for (int j = 0; j < d[i].member_count; ++j) destinations[count++] = d[i].members[j];
      d[i].style = KQ_DD_STYLE_MEMBER;
    } else {
      return;
    }
    Put32(M + M[KQ_DYN_MESSAGE_LENGTH], b->state_frame_time);
    ObjectSend forms;
    s_sending = 1;
    for (int j = 0; j < count; ++j)
      if (destinations[j]) SendToMember(o, b, &d[i], destinations[j], M, host, &forms);
    s_sending = 0;
  }
}

float EstimateSendUrgency(const kqDDMember* m, const kqLump* o) {
  float best = -FLT_MAX;
  if (!m || !o || !o->body) return best;
  const kqPhysBody* b = o->body;
  for (int j = 0; j < 4 && m->body_ids[j] != 0; ++j) {
    const kqLump* found = FindObjectOfBody(m->body_ids[j]);
    if (!found || !found->body) return 0.0f;
    const kqPhysBody* f = found->body;
    const kqV3 u = ForwardAxis(m->body_ids[j], f->dyn_matrix.row[2]);
    kqV3 d = {{b->dyn_matrix.row[3].v[0] - f->dyn_matrix.row[3].v[0],
               b->dyn_matrix.row[3].v[1] - f->dyn_matrix.row[3].v[1],
               b->dyn_matrix.row[3].v[2] - f->dyn_matrix.row[3].v[2]}};
    float D2 = Dot(d, d);
    if (D2 < 4.0f) return 0.0f;
    float B = 2.0f * Dot(u, d) + 4.4f;
    float t = (sqrtf(B * B - 0.84f * (4.0f - D2)) - B) * 2.380952f;
    float x = t * -1.1f;
    if (x > best) best = x;
  }
  return best;
}

void MatchObjectNetworkId(kqLump* o, void* id) {
  if (kqgDynSync_found_object || !o || !o->body) return;
  if (o->body->net_id == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(id)))
    kqgDynSync_found_object = o;
}

// ---- History ------------------------------------------------------------------------------------

void kq_DynSync_StoreHistory(uint32_t t) {
  for (uint32_t& frame : kqgDynSync_history_frames)
    if (frame == t) frame = 0;
  kqgDynSync_history_index = (kqgDynSync_history_index + 1) % KQ_DYN_SYNC_HISTORY_SLOTS;
  kqgDynSync_history_frames[kqgDynSync_history_index] = t;
  for (kqPhysBody* b = FirstBody(); b; b = b->next)
    StoreBodyHistory(b, t, kqgDynSync_history_index);
}

void StoreBodyHistory(kqPhysBody* b, uint32_t t, int k) {
  if (!b || k < 0 || k >= KQ_DYN_SYNC_HISTORY_SLOTS) return;
  int r = GetHierarchyBufferSize(b, 0);
  if (r < 0) return;
  int v = IsVehicle(b) ? KQ_DYN_VEHICLE_SIZE : 0;
  uint32_t slot_size = static_cast<uint32_t>(r + KQ_DYN_HISTORY_RECORDS + v);
  if (!FitHistory(b, slot_size)) {
    // The slot cannot hold this frame: it is marked empty so that a restore
    // fails instead of reading an older frame.
    if (b->history) Put32(HistorySlot(b, k), KQ_DYN_HISTORY_EMPTY);
    return;
  }
  uint8_t* slot = HistorySlot(b, k);
  Put32(slot + KQ_DYN_HISTORY_FRAME, t);
  slot[KQ_DYN_HISTORY_KIND] = 0;
  int space = static_cast<int>(b->history_slot_size) - KQ_DYN_HISTORY_RECORDS - v;
  int n = HierarchyToBuffer(b, slot + KQ_DYN_HISTORY_RECORDS, space, 0, &slot[KQ_DYN_HISTORY_KIND]);
  if (n < 0 || (v && WriteVehicleState(b->lump, slot + KQ_DYN_HISTORY_RECORDS + n) != v))
    Put32(slot + KQ_DYN_HISTORY_FRAME, KQ_DYN_HISTORY_EMPTY);
}

int kq_DynSync_RestoreHistory(uint32_t t) {
  int k = FindHistoryEntry(t);
  if (k < 0) return 0;
  for (kqPhysBody* b = FirstBody(); b; b = b->next) {
    if (!SlotHolds(b, k, t)) {
      if ((b->flags & kInfiniteMassAndInertia) != kInfiniteMassAndInertia) return 0;
      continue;
    }
    const uint8_t* slot = HistorySlot(b, k);
    int space = static_cast<int>(b->history_slot_size) - KQ_DYN_HISTORY_RECORDS;
    int n = BufferToHierarchy(slot + KQ_DYN_HISTORY_RECORDS, b, KQ_DYN_READ_STATE,
                              slot[KQ_DYN_HISTORY_KIND], space);
    if (n < 0) return 0;
    if (IsVehicle(b))
      ReadVehicleState(b->lump, slot[KQ_DYN_HISTORY_KIND], slot + KQ_DYN_HISTORY_RECORDS + n,
                       space - n);
  }
  return 1;
}

int kq_DynSync_RestoreVehicleControls(uint32_t t) {
  int k = FindHistoryEntry(t);
  if (k < 0) return 0;
  const uint32_t local_vehicle = KQ_BODY_LOCAL_CONTROLS | KQ_BODY_VEHICLE;
  for (kqPhysBody* b = FirstBody(); b; b = b->next) {
    if ((b->flags & local_vehicle) != local_vehicle || !SlotHolds(b, k, t)) continue;
    int size = 0;
    const uint8_t* block = SlotVehicleBlock(b, k, &size);
    if (block) ReadVehicleControls(HistorySlot(b, k)[KQ_DYN_HISTORY_KIND], block, b->lump, size);
  }
  return 1;
}

void kq_DynSync_SaveControls(void) {
  int host = kq_DataDist_IsHost();
  for (kqPhysBody* b = FirstBody(); b; b = b->next) {
    kqDynVehicle* v = kq_DynVehicle_Find(b->lump);
    if (!v || (!host && !(b->flags & KQ_BODY_LOCAL_CONTROLS))) continue;
    kqDynSavedControls* s = static_cast<kqDynSavedControls*>(
        MemStackAlloc(KQ_MEM_TEMP_STACK, sizeof(kqDynSavedControls), 0));
    if (!s) return;
    s->vehicle = v;
    s->throttle = v->throttle;
    s->brake = v->brake;
    s->steer_left = v->steer_left;
    s->steer_right = v->steer_right;
    s->handbrake = v->handbrake;
    s->next = kqgDynSync_saved_controls;
    kqgDynSync_saved_controls = s;
  }
}

void kq_DynSync_RestoreControls(void) {
  while (kqgDynSync_saved_controls) {
    kqDynSavedControls* s = kqgDynSync_saved_controls;
    kqgDynSync_saved_controls = s->next;
    s->vehicle->throttle = s->throttle;
    s->vehicle->brake = s->brake;
    s->vehicle->steer_left = s->steer_left;
    s->vehicle->steer_right = s->steer_right;
    s->vehicle->handbrake = s->handbrake;
    MemStackFree(KQ_MEM_TEMP_STACK, s);
  }
}

uint32_t kq_DynSync_FramesSince(uint32_t t) {
  int32_t s = kqgDynSync_earliest_received;
  kqgDynSync_earliest_received = KQ_DYN_SYNC_NO_EARLIEST;
  if (s == 0 || s == KQ_DYN_SYNC_NO_EARLIEST) return 0;
  int32_t since = static_cast<int32_t>(t - static_cast<uint32_t>(s));
  if (since <= 0) return 0;
  uint32_t frames = static_cast<uint32_t>(since) / kPeriod;
  return frames < 4 ? frames : 4;
}

// ---- Applying
// ------------------------------------------------------------------------------------

void ApplyIncomingObjectState(kqLump* o, void*) {
  kqPhysBody* b = o ? o->body : NULL;
  if (!b || !b->recv_msg[0]) return;
  int k = DueReceived(b);
  Received r;
  if (k < 0 || !ReadReceived(b, k, &r)) return;
  if (kq_DataDist_IsHost())
    ApplyOnHost(o, b, k, r);
  else
    ApplyOnClient(o, b, k, r);
}

void kq_DynSync_ProcessIncoming(kqPhysBody** first_body) {
  kqLump* q = kqgDynSync_incoming;
  kqgDynSync_incoming = NULL;
  while (q) {
    kqLump* next = q->sync_next;
    q->sync_next = NULL;
    kqPhysBody* b = q->body;
    int k = b ? DueReceived(b) : -1;
    Received r;
    if (k >= 0 && b->transform && ReadReceived(b, k, &r) &&
        BufferToHierarchy(r.records, b, KQ_DYN_READ_TRANSFORM | KQ_DYN_READ_NO_VELOCITIES, r.kind,
                          r.size) >= 0 &&
        kq_Body_IntersectsBodyListAtNewTransform(b, first_body)) {
      b->state_frame_time = b->recv_frame[k] - 1;
      ApplyIncomingObjectState(q, NULL);
    }
    q = next;
  }
}

int kq_DynSync_Shutdown(void) {
  if (kqgDynSync_message_pool != 0) MemDestroyPool(kqgDynSync_message_pool);
  kqgDynSync_message_pool = 0;
  return 0;
}

// The DataDist message layer, send side: the session, player and member
// records senders query, the message classes and header, the packing of
// messages into one bundle per destination and delivery style, the ring of
// guaranteed messages and the table of known addresses.
//
// The transport is reached only through the three functions the host
// installs; the tables, pools and sizes read here are set up by the
// session start-up that comes with the transport. Without them nothing is
// sent and the send answers a code.
//
// Message header (3 or 4 bytes): 0 class id low 8 bits; 1 bits 0-1 class
// id bits 8-9, 0x04 the length takes 16 bits, 0x08 two bytes more than the
// length says, bits 4-7 the system class bits (in the guarantee ring only);
// 2 the length of the whole message, 16 bits (low byte first) over 255. A
// fixed-size class takes its default size and its body may start at 2.
//
// Bundle data: a 16-byte wire header (byte 0 the 0x10/0x20 flags of the
// last message, bytes 2-3 the bundle length, 16 when empty), then the
// messages back to back.
#ifndef KQ_DATADIST_H
#define KQ_DATADIST_H

#include <stdint.h>

// DataDist's answer codes.
enum {
  KQ_ERROR_DATADIST_NOT_IN_SESSION = 128,  // the session state is not 3
  KQ_ERROR_DATADIST_BAD_CLASS = 129,       // a class id not below the class count
  KQ_ERROR_DATADIST_BAD_SIZE = 130,        // a message too large for a bundle or the ring,
                                           // or smaller than its header
  KQ_ERROR_DATADIST_NOT_SET_UP = 131,      // no transport, bundle pool or class table
  KQ_ERROR_DATADIST_NO_PLAYER = 34         // no such player
};

// Delivery styles.
enum {
  KQ_DD_STYLE_PLAYER = 1,
  KQ_DD_STYLE_BROADCAST = 2,
  KQ_DD_STYLE_SESSION = 3,
  KQ_DD_STYLE_HOST = 4,
  KQ_DD_STYLE_ADDRESS = 5,
  KQ_DD_STYLE_SYSTEM = 6,
  KQ_DD_STYLE_MEMBER = 7,
  KQ_DD_STYLE_MEMBERS = 8
};

enum {
  KQ_DD_ADDRESS_SIZE = 18,
  KQ_DD_MAX_MEMBERS = 32,
  KQ_DD_SESSION_WORDS = 49,
  KQ_DD_SESSION_IN_SESSION = 3,
  KQ_DD_SESSION_STATE = 0,       // byte
  KQ_DD_SESSION_HOST_FLAGS = 2,  // byte; bit 0 this machine hosts
  KQ_DD_SESSION_HOST_ADDRESS = 4,
  KQ_DD_SESSION_SENT_WORD = 42,  // messages sent

  // Descriptor flags and second flags.
  KQ_DD_DESC_SIZE_GIVEN = 0x08,
  KQ_DD_SEND_GUARANTEED = 0x01,
  KQ_DD_SEND_FLUSH_FIRST = 0x02,
  KQ_DD_SEND_BUNDLE_FLAGS = 0x30,

  // Header byte 1.
  KQ_DD_HEADER_LONG = 0x04,
  KQ_DD_HEADER_PLUS_TWO = 0x08,

  // Member and player flags.
  KQ_DD_MEMBER_NO_BROADCAST = 0x01,
  KQ_DD_GONE = 0x02,

  // Class flags.
  KQ_DD_CLASS_FIXED_SIZE = 0x04,

  // Bundle flags.
  KQ_DD_BUNDLE_HAS_MESSAGES = 0x02,
  KQ_DD_BUNDLE_HELD = 0x0C,  // set by the transport while it holds the bundle
  KQ_DD_BUNDLE_LET_GO = 0x10,
  KQ_DD_BUNDLE_HEADER = 72,  // the data starts this far into the element
  KQ_DD_WIRE_HEADER = 16,

  // Guarantee ring.
  KQ_DD_RING_SIZE = 20480,
  KQ_DD_RING_FIRST_SEQUENCE = 666,
  KQ_DD_ENTRY_HEADER = 24,
  KQ_DD_ENTRY_MEMBERS = 3,
  KQ_DD_ENTRY_HOST = 4,
  KQ_DD_ENTRY_ADDRESS = 5,
  KQ_DD_ENTRY_SYSTEM = 6,
  KQ_DD_ENTRY_MEMBER = 7,
  KQ_DD_ENTRY_UNLINKED = 0xFF,

  // Address table.
  KQ_DD_ADDRESS_SLOTS = 32,
  KQ_DD_ADDRESS_IDLE_MS = 30000,

  KQ_DD_SYSTEM_CLASSES = 6
};

struct kqDDBundle;

// The transport's functions, installed by the host.
typedef int (*kqDDSendBundle)(kqDDBundle* bundle);
typedef int (*kqDDCompareAddresses)(const uint8_t* a, const uint8_t* b);
typedef void (*kqDDAddressToText)(char* text, int size, const uint8_t* address);

struct kqDDMember {
  uint8_t flags;  // KQ_DD_MEMBER_NO_BROADCAST, KQ_DD_GONE
  uint8_t id;     // 0 to 31
  uint8_t address[KQ_DD_ADDRESS_SIZE];
  kqDDBundle* bundle;   // styles 1 and 7
  uint8_t body_ids[4];  // network ids of the member's bodies; 0 ends the list
  kqDDMember* next;
};

struct kqDDPlayer {
  uint8_t flags;  // KQ_DD_GONE
  uint8_t id;
  kqDDMember* member;
  kqDDPlayer* next;
};

struct kqDDMessageClass {
  uint16_t registered_id;
  uint8_t flags;  // KQ_DD_CLASS_FIXED_SIZE
  uint16_t default_size;
  uint32_t last_send;  // kq_GetFrameElapsedMs at the last send
  const char* name;
  uint32_t count;  // messages sent
  uint32_t bytes;  // bytes sent
};

// What a sender fills for kq_DataDist_SendMessage; senders keep four side
// by side, 180 bytes apart.
struct kqDDMessageDesc {
  uint8_t flags;  // KQ_DD_DESC_SIZE_GIVEN
  uint8_t style;  // 1 to 8
  uint16_t class_id;
  uint8_t player_id;                       // style 1
  uint32_t size;                           // header included
  uint8_t* message;                        // out: where the message was placed, header first
  uint8_t address[KQ_DD_ADDRESS_SIZE];     // style 5
  uint8_t second_flags;                    // KQ_DD_SEND_*
  kqDDMember* members[KQ_DD_MAX_MEMBERS];  // style 7 the first, style 8 all
  uint8_t member_count;                    // style 8
  uint8_t reserved[15];
};

struct kqDDBundle {
  uint32_t flags;  // KQ_DD_BUNDLE_*
  uint8_t* data;   // element + 72
  uint8_t* write;
  uint8_t* first_message;  // data + 16
  int32_t free_capacity;
  uint32_t bytes_used;
  uint8_t address[KQ_DD_ADDRESS_SIZE];
  void* chain;  // chain-pool elements linked through their first word
  // The compare function that found same_address the same destination as
  // itself, and those bytes: while that function is installed, a send to
  // those bytes in a bundle holding them needs no compare (the function
  // answers the same for the same bytes).
  kqDDCompareAddresses same_by;
  uint8_t same_address[KQ_DD_ADDRESS_SIZE];
  uint8_t reserved[KQ_DD_BUNDLE_HEADER - 48 - 4 - KQ_DD_ADDRESS_SIZE];
};

struct kqDDGuaranteedEntry {
  kqDDGuaranteedEntry* previous;
  kqDDGuaranteedEntry* next;
  uint8_t kind;  // KQ_DD_ENTRY_*
  uint8_t zero;
  uint16_t sequence;
  uint32_t destination;  // member, address slot or member-id set
  uint32_t words[2];
};

struct kqDDAddressSlot {
  uint8_t address[KQ_DD_ADDRESS_SIZE];
  uint32_t owner;  // a slot with an owner is never reused
  uint16_t field16;
  uint8_t field8;
  uint8_t in_use;
  uint32_t last_use;  // ms
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqDDMessageDesc) == 180, "descriptors are 180 bytes apart");
static_assert(sizeof(kqDDBundle) == KQ_DD_BUNDLE_HEADER, "the data follows the header");
static_assert(sizeof(kqDDGuaranteedEntry) == KQ_DD_ENTRY_HEADER, "an entry header is 24 bytes");
static_assert(sizeof(kqDDAddressSlot) == 32, "an address slot is 32 bytes");
#endif

// The millisecond clock read by DataDist and the synchronisation
// (kq_GetMilliseconds unless a test installs another).
typedef uint32_t (*kqDDClock)(void);

extern uint32_t kqgDataDist_session_info[KQ_DD_SESSION_WORDS];
extern kqDDPlayer* kqgDataDist_players;
extern kqDDMember* kqgDataDist_members;
extern kqDDMember* kqgDataDist_host_member;
extern kqDDMessageClass* kqgDataDist_classes;
extern uint32_t kqgDataDist_class_count;
extern kqDDMessageClass kqgDataDist_system_classes[KQ_DD_SYSTEM_CLASSES];
extern kqDDBundle* kqgDataDist_broadcast_bundle;
extern kqDDBundle* kqgDataDist_session_bundle;
extern kqDDBundle* kqgDataDist_host_bundle;
extern kqDDBundle* kqgDataDist_address_bundle;
extern kqDDBundle* kqgDataDist_system_bundle;
extern kqDDBundle* kqgDataDist_list_bundle;
extern uint8_t kqgDataDist_broadcast_address[KQ_DD_ADDRESS_SIZE];
extern uint8_t kqgDataDist_session_address[KQ_DD_ADDRESS_SIZE];
extern uint8_t kqgDataDist_system_address[KQ_DD_ADDRESS_SIZE];
extern uint8_t kqgDataDist_guarantee_ring[KQ_DD_RING_SIZE];
extern kqDDGuaranteedEntry* kqgDataDist_guarantee_oldest;
extern kqDDGuaranteedEntry* kqgDataDist_guarantee_newest;
extern uint8_t* kqgDataDist_guarantee_write;
extern uint32_t kqgDataDist_guarantee_sequence;
extern kqDDAddressSlot kqgDataDist_addresses[KQ_DD_ADDRESS_SLOTS];
extern uint32_t kqgDataDist_bundle_pool;
extern uint32_t kqgDataDist_chain_pool;
extern uint32_t kqgDataDist_bundle_size;  // the transport's largest bundle, wire header included
extern kqDDSendBundle kqgDataDist_send_bundle;
extern kqDDCompareAddresses kqgDataDist_compare_addresses;
extern kqDDAddressToText kqgDataDist_address_to_text;
extern kqDDClock kqgDataDist_clock;

// ---- Session, players, members ------------------------------------------------------

// Copies the 196 bytes of session information; 0 (KQ_ERROR_INVALID_PARAMETER
// for NULL).
int kq_DataDist_GetSessionInfo(void* out);
uint32_t kq_DataDist_GetSessionState(void);
// Non-zero when this machine hosts the session.
int kq_DataDist_IsHost(void);
kqDDMember* kq_DataDist_GetHostMember(void);
// KQ_ERROR_DATADIST_NOT_IN_SESSION (and none) outside session state 3;
// else 0 and the first player that is not gone, or none.
int kq_DataDist_GetFirstPlayer(kqDDPlayer** out);
// 0 and the first player with the id that is not gone, or
// KQ_ERROR_DATADIST_NO_PLAYER and none.
int kq_DataDist_FindPlayer(uint8_t id, kqDDPlayer** out);
// The first / next member that is not gone, or none; 0.
int kq_DataDist_FirstMember(kqDDMember** member);
int kq_DataDist_NextMember(kqDDMember** member);
// The first member with the id, gone or not, or NULL.
kqDDMember* kq_DataDist_FindMember(uint8_t id);

// ---- Sending ---------------------------------------------------------------------------

// Places a message of the descriptor's class and size (the class's default
// size unless KQ_DD_DESC_SIZE_GIVEN) in the destination's bundle, or in the
// guarantee ring when guaranteed, writes its header and points the
// descriptor's message at it; the caller writes the body behind the header.
// 0; KQ_ERROR_INVALID_PARAMETER for NULL; 129 for a class not below the
// count; 130 for a size no bundle or the ring can hold or below the header;
// 131 without the set-up; else the code of the failed bundle step (34 no
// such player). Nothing is written on failure.
int kq_DataDist_SendMessage(kqDDMessageDesc* descriptor);

// The registered id of a system class (any of bits 12-15 set), or 0xFFFF.
uint16_t MapSystemMessageClass(uint16_t class_id);
// Bytes of a message as the ring holds it.
uint32_t GetQueuedMessageSize(const uint8_t* message);
// Places the descriptor's message in the guarantee ring; 0, or the code of
// a destination that cannot be had (no entry is left).
int QueueGuaranteedMessage(kqDDMessageDesc* descriptor);
void UnlinkGuaranteedEntry(kqDDGuaranteedEntry* entry);
// The slot of the address (taken when new; owner 0 keeps the slot's
// owner), or NULL when the table is full of owned or recently used slots.
kqDDAddressSlot* LookupAddressSlot(uint32_t owner, const uint8_t* address);

// A reset bundle from the bundle pool, or NULL.
kqDDBundle* AllocateBundle(void);
// Empties the slot's bundle, or lets it go (the slot becomes empty) while
// the transport holds it.
void ResetBundle(kqDDBundle** slot);
// Sends the slot's bundle when size no longer fits; the slot then holds a
// bundle with room (NULL when none could be had).
void FlushBundle(kqDDBundle** slot, uint32_t size);
// The bundle slot of the descriptor's destination, holding a bundle
// addressed to it; NULL with kqgLast_error set when none could be had.
kqDDBundle** GetBundleForStyle(kqDDMessageDesc* descriptor);

#endif

// Controlled attributes of the dynamics classes: declaration, reading and
// writing with change tracking, locks, requests, dependencies and their
// propagation, subscribers, and recording into the action replay.
//
// An attribute is found from its owner through a chain of offsets: for each
// of the first (parts - 1) offsets the pointer stored at address + offset is
// followed; the attribute lies at address + the last offset. Attribute i of
// an owner is tracked when bit i is in its class's callback mask or in its
// element's own tracked mask; only tracked attributes get change records,
// locks, requests and propagation.
//
// Replay record of an attribute (session type "KQD", one per attribute
// given a replay form): the key word (HashOwnerPointer (owner) << 8) |
// index, then the record bytes (packed, or the value itself).
#ifndef KQ_DYNATTRIBUTES_H
#define KQ_DYNATTRIBUTES_H

#include <stdint.h>

#include "kq_DynController.h"

struct kqARSessionType;
struct kqDependency;

enum {
  KQ_DYN_MAX_OFFSET_PARTS = 6,
  KQ_DYN_ATTRIBUTE_KIND_FIELD = 0x4000000,  // type code 4 in the kind's top byte
  KQ_DYN_REPLAY_CALLS_PLAYBACK = 0x1        // replay flag: playback calls the callback
};

// Called before a tracked attribute's value is changed.
typedef int (*kqAttributeChangeFn)(kqDynClass* dynamics_class, int index, void* owner,
                                   uint32_t size, void* address, void* reserved);
// Recomputes a dependent attribute at flush.
typedef int (*kqDependencyUpdateFn)(void* owner, int index, void* source_owner,
                                    uint32_t influencing_bits, kqDependency* dependency);
typedef int (*kqSubscriberFn)(void* owner, struct kqSubscriber* subscriber, uint32_t changed_bits,
                              uint32_t request_bits, kqDependency* dependency);
// Replay forms: the record size of an owner, packing a value into a record
// and unpacking it, and the playback callbacks (owner, index, value address
// or NULL, decoded value).
typedef uint32_t (*kqAttributeSizeFn)(void* owner);
typedef int (*kqAttributePackFn)(void* owner, void* record, const void* value, uint32_t record_size,
                                 uint32_t attribute_size);
typedef int (*kqAttributeUnpackFn)(void* owner, void* destination, const void* record,
                                   uint32_t attribute_size, uint32_t record_size);
typedef int (*kqAttributePlaybackFn)(void* owner, int index, void* value, void* decoded);

struct kqAttributeReplay {
  uint32_t record_size;
  kqAttributeSizeFn size_callback;  // NULL: every record has record_size bytes
  kqARSessionType* session;
  kqAttributePackFn pack;             // NULL: the value is recorded as it is
  kqAttributeUnpackFn unpack;         // NULL: the record is the value
  kqAttributePlaybackFn playback[2];  // kind 0 (forward entry), kind 1 (backward entry)
  uint32_t flags;                     // KQ_DYN_REPLAY_*
  uint8_t* scratch;  // max(2 x attribute size, record size) bytes, with pack or unpack
};

// A descriptor: a zeroed child block of its class.
struct kqControlledAttribute {
  uint16_t type_code;  // the kind's top byte; not interpreted
  uint16_t parts;      // offset parts, 1 to 6
  uint32_t size;       // bytes, the kind's low 24 bits
  int16_t offsets[KQ_DYN_MAX_OFFSET_PARTS];
  kqAttributeChangeFn change_callback;  // NULL: none
  kqAttributeReplay* replay;            // NULL: not recorded
};

// One per tracked attribute changed since its last flush.
struct kqChangedAttribute {
  uint32_t request;  // non-zero while a request is pending
  void* source_owner;
  uint32_t influencing_bits;
  kqDependency* dependency;  // recomputes the attribute at flush, or NULL
  uint32_t pass;             // the marking pass that marked it last
};

struct kqDependency {
  // Non-NULL for a dependency inside one owner: the dependent attributes
  // are on the owner that changed. NULL: they are on dependent_owner.
  kqDynClass* dynamics_class;
  void* dependent_owner;
  uint32_t influencing_mask;
  uint32_t dependent_mask;  // attribute indices of the dependent owner's class
  uint32_t unused[4];
  struct kqDependencyLink* links[2];
  kqDependency* next;  // in the global dependency list
  kqDependency** back;
  kqDependencyUpdateFn update;
};

struct kqDependencyLink {
  kqDependency* deciding;  // whose masks decide what is marked
  kqDependency* handed;    // handed to the marked attributes
  kqDependencyLink* next;
  kqDependencyLink** back;
  uint32_t disabled;  // non-zero: skipped
};

// A child block of the class it is subscribed to, in that class's list.
struct kqSubscriber {
  kqSubscriber* next;
  uint32_t mask;
  kqSubscriberFn callback;
  kqDynClass* dynamics_class;
};

// ---- Declaration ---------------------------------------------------------------

// kind = type code << 24 | size; count offsets follow as ints. Answers the
// index 0..31; KQ_ERROR_DYN_TOO_MANY_OFFSETS for a count above 6; -1 for a
// count below 1, a class whose 32 slots are taken, or no memory. The name
// is not stored.
int kq_DynClass_DeclareAttribute(kqDynClass* dynamics_class, uint32_t kind,
                                 kqAttributeChangeFn change_callback, const char* name, int count,
                                 ...);
// A plain field of the owner at offset (type code 4).
int kq_DynClass_DeclareFieldAttribute(kqDynClass* dynamics_class, uint32_t size, int offset,
                                      kqAttributeChangeFn change_callback, const char* name);
// Leaves the replay form's session type in the recorder with entries that
// play nothing and size nothing: its records outlive the form (a replaced
// form, a freed class).
void DisarmAttributeReplay(kqAttributeReplay* replay);
// Gives the attribute a replay form and its own "KQD" session type. 0;
// KQ_ERROR_INVALID_PARAMETER for an index the class does not declare;
// KQ_ERROR_NO_MEMORY when the information, its scratch or the session type
// cannot be had (the attribute keeps its earlier form, or none).
int kq_DynClass_SetAttributeReplay(kqDynClass* dynamics_class, int index, uint32_t record_size,
                                   kqAttributeSizeFn size_callback, kqAttributePackFn pack,
                                   kqAttributeUnpackFn unpack, kqAttributePlaybackFn playback0,
                                   kqAttributePlaybackFn playback1, uint32_t flags);

// ---- Reading and writing ----------------------------------------------------------

// The attribute's address (its size in *size when asked); NULL when the
// owner has no element, its class declares no such index, or a pointer on
// the offset chain is NULL.
void* kq_DynElement_GetAttributePtr(const void* owner, int index, uint32_t* size);
// Copies the value out; 0, or KQ_ERROR_INVALID_PARAMETER when
// kq_DynElement_GetAttributePtr finds none.
int kq_DynElement_ReadAttribute(const void* owner, int index, void* destination);
// The float at the attribute; 0.0 when there is none.
float kq_DynElement_ReadFloatAttribute(const void* owner, int index);
// Copies the value in and marks nothing; 0 or KQ_ERROR_INVALID_PARAMETER.
int kq_DynElement_WriteAttribute(const void* owner, int index, const void* value);
// A tracked write without request or dependency; 0, or
// KQ_ERROR_DYN_ATTRIBUTE_WRITE when it fails (locked, no attribute, no
// memory for the change record).
int kq_DynElement_SetAttribute(void* owner, int index, const void* value);

// The write behind kq_DynElement_SetAttribute: records the value when the
// element is recorded, then copies an untracked value, or for a tracked one
// makes or reuses its change record (a request flushes a plain change
// first), calls its change callback, copies the value (unless it is the
// attribute's own address), stores the request and propagates to the
// dependents. 0; KQ_ERROR_DYN_ATTRIBUTE_LOCKED (nothing written or
// recorded); KQ_ERROR_DYN_ELEMENT_CLOSED from the flush of a closed element;
// KQ_ERROR_INVALID_PARAMETER or KQ_ERROR_NO_MEMORY.
int SetAttributeInternal(void* owner, int index, const void* value, uint32_t request,
                         uint32_t influencing_bits, kqDependency* dependency);
// The same without a value or request. An attribute already marked in the
// current marking pass is left alone, so a cyclic dependency graph ends.
int MarkAttributeChanged(void* owner, int index, uint32_t influencing_bits,
                         kqDependency* dependency);
// Marks the dependent attributes of every enabled link of the list whose
// deciding dependency is influenced by bits.
void PropagateToDependents(void* owner, kqDependencyLink* links, uint32_t bits);
// Runs the update functions of the changed attributes in mask and the
// subscribers, then frees their change records and clears their request
// bits. 0; KQ_ERROR_DYN_ELEMENT_CLOSED; KQ_ERROR_INVALID_PARAMETER without
// an element.
int FlushChangedAttributes(void* owner, uint32_t mask, uint32_t guard);
// An attribute was changed in place: propagates its bit through the
// element's and its class's propagation links.
void kq_DynElement_AttributeChanged(void* owner, int index);
// The same for every element of the class that is not closed, and of every
// subclass.
void kq_DynClass_AttributeChanged(kqDynClass* dynamics_class, int index);

// ---- Controllers and dependencies -----------------------------------------------------

// Unlocks what the record locked (attributes another record of the element
// locks stay locked), marks its tracked attributes in mask changed and
// frees the record. 0, or KQ_ERROR_DYN_NO_CONTROLLER when the record is NULL
// or not in the element's controller list.
int kq_DynElement_RemoveController(void* owner, kqControllerRecord* record, uint32_t mask);
// A dependency of dependent_mask (attributes of the dependent owner) on
// influencing_mask (attributes of the source owner); dependent_owner NULL or
// the source itself makes it a dependency inside the source. Its first link
// is in the source's propagation links, its second in the dependent's
// dependency links. NULL (kqgLast_error set) without elements or memory.
kqDependency* kq_Dependency_Create(void* source_owner, uint32_t influencing_mask,
                                   void* dependent_owner, uint32_t dependent_mask,
                                   kqDependencyUpdateFn update);
// A dependency inside every owner of the class, linked from the class.
kqDependency* kq_DynClass_CreateDependency(kqDynClass* dynamics_class, uint32_t influencing_mask,
                                           uint32_t dependent_mask, kqDependencyUpdateFn update);
// Unlinks and frees the dependency's links and the dependency; 0.
int kq_Dependency_Free(kqDependency* dependency);
// A subscriber of the class for the attributes in mask; NULL without memory.
kqSubscriber* kq_DynClass_Subscribe(kqDynClass* dynamics_class, uint32_t mask,
                                    kqSubscriberFn callback);

// ---- Replay recording --------------------------------------------------------------------

// Records every attribute with a replay form once (unless already
// recorded), then marks the element recorded.
void kq_DynElement_StartRecording(void* owner);
void kq_DynElement_StopRecording(void* owner);
// Records every attribute with a replay form while the element is recorded.
void kq_DynElement_RecordForReplay(void* owner);

#endif

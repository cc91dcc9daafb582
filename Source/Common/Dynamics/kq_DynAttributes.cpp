// Controlled attributes, changes, dependencies and replay recording (see
// kq_DynAttributes.h).
#include "kq_DynAttributes.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Debug.h"
#include "kq_DynControllerLocal.h"
#include "kq_Memory.h"

// Replay keys and owners travel in the recorder's 32-bit pointer word.
static_assert(sizeof(void*) == 4, "pointer words are 32 bits");

namespace {

// Every top-level write, mark or announcement opens a marking pass; the
// marks and writes that it causes belong to the same pass. A change record
// stamped with the current pass is not marked again, which ends the walk
// round a cycle of dependencies.
uint32_t current_pass = 0;
// Nesting depth of the live MarkingPass objects. Just the step from 0 to 1 opens a new pass, so a
// write made from inside a change callback shares the number of the write that caused it.
int pass_depth = 0;

// Scope guard held by SetAttributeInternal, MarkAttributeChanged and
// kq_DynElement_AttributeChanged. The depth drops again on every return path, so the early returns
// in those functions need no bookkeeping.
struct MarkingPass {
  MarkingPass() {
    // The number skips 0 when the counter wraps, so 0 is never a pass: change records come zeroed
    // from their pool and must not look stamped.
    if (pass_depth++ == 0 && ++current_pass == 0) current_pass = 1;
  }
  ~MarkingPass() { --pass_depth; }
};

// An owner is known by its first word, which has to be the pointer to its element. A NULL result
// means the owner is NULL or has no element. Callbacks can change that word, so callers compare it
// again after calling out.
kqDynElement* ElementOf(const void* owner) {
  return owner ? *static_cast<kqDynElement* const*>(owner) : NULL;
}

// A class with an attribute_owner reads its descriptors from that class's table, so an index means
// the same attribute in both. An index out of range and an empty slot both give NULL.
kqControlledAttribute* Descriptor(const kqDynElement* element, int index) {
  if (index < 0 || index >= KQ_DYN_ATTRIBUTE_SLOTS) return NULL;
  const kqDynClass* c = element->dynamics_class;
  const kqDynClass* table = c->attribute_owner ? c->attribute_owner : c;
  return table->attributes[index];
}

// The offset chain; NULL when a pointer on the way is NULL.
void* AttributeAddress(const void* owner, const kqControlledAttribute* d) {
  // All offsets but the last lead to a pointer that is followed; the last is only added. With
  // offsets 8, 4, 12 the pointer at owner + 8 is read, then the pointer 4 bytes into that block,
  // and the result lies 12 bytes into the second block.
  const uint8_t* p = static_cast<const uint8_t*>(owner);
  for (int i = 0; i + 1 < d->parts; i++) {
    const uint8_t* next;
    memcpy(&next, p + d->offsets[i], sizeof next);
    if (!next) return NULL;
    p = next;
  }
  return const_cast<uint8_t*>(p + d->offsets[d->parts - 1]);
}

// The descriptor and address of an owner's attribute, found together.
struct Found {
  kqDynElement* element;
  kqControlledAttribute* descriptor;
  void* address;
};

// Returns 1 only when element, descriptor and address were all found, so after success no field
// needs its own NULL test. Results go stale once a callback has run, as the owner may be detached
// or a pointer in the chain replaced.
int Find(const void* owner, int index, Found* out) {
  out->element = ElementOf(owner);
  out->descriptor = out->element ? Descriptor(out->element, index) : NULL;
  out->address = out->descriptor ? AttributeAddress(owner, out->descriptor) : NULL;
  return out->address != NULL;
}

// An attribute is tracked when its class has a bit for it in callback_mask or the element has one
// in tracked_mask. Untracked attributes are written directly: no change record, no lock test and
// no propagation.
int IsTracked(const kqDynElement* element, uint32_t bit) {
  return ((element->dynamics_class->callback_mask | element->tracked_mask) & bit) != 0;
}

// ---- Replay recording ---------------------------------------------------------

// Bytes of the scratch buffer: two values, or one record when that is larger.
uint32_t ScratchBytes(const kqAttributeReplay* replay, const kqControlledAttribute* d) {
  // Two values are needed because playback unpacks a record and its neighbour side by side. A
  // value of 12 bytes with records of 20 needs 24 bytes; with records of 32 it needs 32.
  // replay->record_size must be set before this is called.
  return d->size * 2 > replay->record_size ? d->size * 2 : replay->record_size;
}

// Bytes the recorder keeps of a record of the owner's, as it counts them: the
// session's fixed size, else the size callback's answer rounded up to 4 (0
// for one that the rounding would wrap, which the recorder refuses).
uint32_t RecordBytes(const kqAttributeReplay* replay, void* owner) {
  // A fixed session size wins over the callback. Otherwise a callback answer of 13 counts as 16,
  // which is the figure that both recording and playback compare with the sizes they read.
  if (replay->session->record_size || !replay->size_callback) return replay->session->record_size;
  const uint32_t size = replay->size_callback(owner);
  return size > 0xFFFFFFF0u ? 0 : (size + 3u) & ~3u;
}

// One record of the attribute's value under the key (slot << 8) | index. An
// owner for which the owner table has no slot cannot be named, and no free
// chunk means no record: both are skipped. So is a record larger than what
// it is read from (the value, or the packed scratch buffer), and one too
// short to give the value back without an unpack function.
void RecordAttributeChange(const kqAttributeReplay* replay, const kqControlledAttribute* d,
                           void* owner, int index, const void* value) {
  const uint32_t source = replay->pack ? ScratchBytes(replay, d) : d->size;
  const uint32_t bytes = RecordBytes(replay, owner);
  if (bytes > source || (!replay->unpack && bytes < d->size)) return;
  const uint32_t slot = HashOwnerPointer(owner);
  if (slot == KQ_DYN_NO_OWNER_SLOT) return;
  const uint32_t chunk = AR_OpenChunk(replay->session);
  if (!chunk) return;
  // The index takes the low 8 bits and the owner's slot the rest: slot 5, index 3 gives 0x503.
  // FindByKey takes it apart the same way, so both must change together.
  const uint32_t key = (slot << 8) | static_cast<uint32_t>(index);
  const void* key_word = reinterpret_cast<const void*>(static_cast<uintptr_t>(key));
  if (replay->pack) {
    replay->pack(owner, replay->scratch, value, replay->record_size, d->size);
    AR_WriteRecord(chunk, key_word, replay->scratch);
  } else {
    AR_WriteRecord(chunk, key_word, value);
  }
  AR_CloseChunk(chunk);
}

// Nothing is recorded during playback, since playback writes through SetAttributeInternal and
// MarkAttributeChanged, which come back here and would record the replayed values again.
void RecordIfWanted(const Found& f, void* owner, int index, const void* value) {
  if (!(f.element->flags & KQ_DYN_ELEMENT_RECORDED)) return;
  if (!f.descriptor->replay || kq_AR_IsPlaying()) return;
  RecordAttributeChange(f.descriptor->replay, f.descriptor, owner, index, value);
}

// Writes the present value of each attribute that has a replay form, whether or not it changed. A
// first_attribute of -1 means the class declared none and ends the loop at once; gaps in the range
// are passed over by Find.
void RecordElementAttributes(void* owner, const kqDynElement* element) {
  const kqDynClass* c = element->dynamics_class;
  for (int i = c->first_attribute; i >= 0 && i <= c->last_attribute; i++) {
    if (kq_AR_IsPlaying()) return;
    Found f;
    if (!Find(owner, i, &f) || !f.descriptor->replay) continue;
    RecordAttributeChange(f.descriptor->replay, f.descriptor, owner, i, f.address);
  }
}

// The owner, index and replay form named by a record key; 0 when the key
// names no live owner or no attribute with a replay form.
int FindByKey(uint32_t key, void** owner, int* index, Found* f) {
  // The key holds a slot and no pointer, so the owner is looked up afresh for each record. Both
  // parts are range-checked before use because the key comes back from recorded data.
  const uint32_t slot = key >> 8;
  *index = static_cast<int>(key & 0xFF);
  if (slot >= KQ_DYN_OWNER_TABLE_SIZE || *index >= KQ_DYN_ATTRIBUTE_SLOTS) return 0;
  *owner = OwnerInSlot(slot);
  if (!*owner || !Find(*owner, *index, f)) return 0;
  return f->descriptor->replay != NULL;
}

// Size callback handed to the recorder for attributes whose records vary in size. It receives only
// the key, so the owner has to be found again from it; a key that no longer resolves gives size 0.
uint32_t AttributeRecordSize(const void* key_word, const void*) {
  void* owner;
  int index;
  Found f;
  if (!FindByKey(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key_word)), &owner, &index, &f))
    return 0;
  const kqAttributeReplay* replay = f.descriptor->replay;
  return replay->size_callback ? replay->size_callback(owner) : replay->record_size;
}

// Plays one record of kind 0 (forward) or 1 (backward); second is the
// neighbouring record or NULL.
void PlaybackAttributeRecord(int kind, const void* record, const void* second, uint32_t key) {
  void* owner;
  int index;
  Found f;
  if (!record || !FindByKey(key, &owner, &index, &f)) return;
  const kqAttributeReplay* replay = f.descriptor->replay;
  const kqAttributePlaybackFn callback = replay->playback[kind];
  // The playback callback runs only if it is set for this direction and the replay flags ask for
  // it. Otherwise the record is applied without consulting it.
  const int calls = callback && (replay->flags & KQ_DYN_REPLAY_CALLS_PLAYBACK);
  const uint32_t size = f.descriptor->size;
  // A record shorter than what playback reads from it (the value, or what
  // the unpack function is told) plays nothing.
  if (RecordBytes(replay, owner) < (replay->unpack ? replay->record_size : size)) return;
  if (!replay->unpack) {
    // The callback runs before the write, so f.address still holds the value from before this
    // record and the callback can compare the two.
    if (calls) callback(owner, index, f.address, const_cast<void*>(record));
    SetAttributeInternal(owner, index, record, 0, 0, NULL);
    return;
  }
  if (!calls) {
    // The value is unpacked straight into the attribute, so no write follows. Marking it changed
    // is what runs the change callback and reaches the dependents.
    replay->unpack(owner, f.address, record, size, replay->record_size);
    MarkAttributeChanged(owner, index, 0, NULL);
    return;
  }
  // The scratch buffer is used as two values: this record's at the start, the neighbour's size
  // bytes further on. Whatever the callback leaves in the first half is what is finally set, so it
  // may adjust or blend the value there.
  uint8_t* first_half = replay->scratch;
  replay->unpack(owner, first_half, record, size, replay->record_size);
  if (second) {
    uint8_t* second_half = first_half + size;
    replay->unpack(owner, second_half, second, size, replay->record_size);
    callback(owner, index, second_half, first_half);
  } else {
    // Without a neighbour, forward playback offers the attribute's present value as the other
    // value, while backward playback passes NULL, which the callback must accept.
    callback(owner, index, kind == 0 ? f.address : NULL, first_half);
  }
  kq_DynElement_SetAttribute(owner, index, first_half);
}

// The entries of a disarmed session type: its records name nothing.
uint32_t NoRecordSize(const void*, const void*) { return 0; }
int PlaybackNothing(uint32_t, void*, uint32_t, void*, int) { return 0; }

// The recorder's playback entries. Kind 0 takes the record, the second
// record or NULL and the key as its second to fourth words, kind 1 as its
// third to fifth.
int PlaybackAttributeKind0(uint32_t, void* record, uint32_t second, void* key, int) {
  PlaybackAttributeRecord(0, record, reinterpret_cast<const void*>(static_cast<uintptr_t>(second)),
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
  return 0;
}

int PlaybackAttributeKind1(uint32_t, void*, uint32_t record, void* second, int key) {
  PlaybackAttributeRecord(1, reinterpret_cast<const void*>(static_cast<uintptr_t>(record)), second,
                          static_cast<uint32_t>(key));
  return 0;
}

// ---- Changes ----------------------------------------------------------------------

kqChangedAttribute* ChangeRecord(kqDynElement* element, int index) {
  // The reference aliases the element's slot, so a new record is installed by the assignment
  // itself. An existing record is reused with its earlier contents, and a failed allocation leaves
  // the slot NULL for the caller to report.
  kqChangedAttribute*& record = element->changes[index];
  if (!record)
    record =
        static_cast<kqChangedAttribute*>(MemPoolAllocArg(kqgDyn_pools.changes, KQ_MEM_ZERO, NULL));
  return record;
}

void PropagateFromElement(void* owner, kqDynElement* element, uint32_t bit) {
  // The class is fetched before the first walk, because marks made there can run callbacks that
  // detach the owner. Links of this owner go first, then those shared through its class; links of
  // parent classes are not walked here.
  kqDynClass* c = element->dynamics_class;
  PropagateToDependents(owner, element->propagation_links, bit);
  PropagateToDependents(owner, c->propagation_links, bit);
}

}  // namespace

// ---- Declaration --------------------------------------------------------------------

int kq_DynClass_DeclareAttribute(kqDynClass* dynamics_class, uint32_t kind,
                                 kqAttributeChangeFn change_callback, const char*, int count, ...) {
  if (count > KQ_DYN_MAX_OFFSET_PARTS) return KQ_ERROR_DYN_TOO_MANY_OFFSETS;
  if (count < 1 || !dynamics_class) return -1;
  // The slot is chosen in the shared table, so classes that use the same attribute_owner never
  // receive the same index for different attributes.
  kqDynClass* table =
      dynamics_class->attribute_owner ? dynamics_class->attribute_owner : dynamics_class;
  int index = 0;
  while (index < KQ_DYN_ATTRIBUTE_SLOTS && table->attributes[index]) index++;
  if (index == KQ_DYN_ATTRIBUTE_SLOTS) return -1;
  kqControlledAttribute* d = static_cast<kqControlledAttribute*>(
      MemAlloc(sizeof(kqControlledAttribute), KQ_MEM_ZERO | KQ_MEM_NAME | KQ_MEM_PARENT,
               "Controlled attribute", table));
  if (!d) return -1;
  // The top byte of kind is the type code and the low 24 bits the size in bytes: 0x0200000C means
  // type 2, size 12.
  d->type_code = static_cast<uint16_t>(kind >> 24);
  d->parts = static_cast<uint16_t>(count);
  d->size = kind & 0xFFFFFF;
  va_list args;
  va_start(args, count);
  // Offsets arrive as int and keep their low 16 bits as a signed value, so 0xFFFC becomes -4. An
  // offset outside -32768 to 32767 cannot be represented.
  for (int i = 0; i < count; i++) d->offsets[i] = static_cast<int16_t>(va_arg(args, int) & 0xFFFF);
  va_end(args);
  d->change_callback = change_callback;
  table->attributes[index] = d;
  dynamics_class->attributes[index] = d;

  const uint32_t bit = AttributeBit(index);
  if (change_callback) dynamics_class->callback_mask |= bit;
  // The first and last index only bound the class's attributes. Declaring indexes 3 and 7 gives
  // the range 3 to 7, so loops over it also meet 4 to 6 and have to test the mask or the slot
  // themselves.
  if (dynamics_class->first_attribute == -1 || dynamics_class->first_attribute > index)
    dynamics_class->first_attribute = static_cast<int16_t>(index);
  if (dynamics_class->last_attribute == -1 || dynamics_class->last_attribute < index)
    dynamics_class->last_attribute = static_cast<int16_t>(index);
  SetClassMaskBits(dynamics_class, bit);
  return index;
}

int kq_DynClass_DeclareFieldAttribute(kqDynClass* dynamics_class, uint32_t size, int offset,
                                      kqAttributeChangeFn change_callback, const char* name) {
  return kq_DynClass_DeclareAttribute(dynamics_class, size | KQ_DYN_ATTRIBUTE_KIND_FIELD,
                                      change_callback, name, 1, offset);
}

// The scratch buffer is made whenever a pack or an unpack function is
// given: packing writes the record there before it is written.
int kq_DynClass_SetAttributeReplay(kqDynClass* dynamics_class, int index, uint32_t record_size,
                                   kqAttributeSizeFn size_callback, kqAttributePackFn pack,
                                   kqAttributeUnpackFn unpack, kqAttributePlaybackFn playback0,
                                   kqAttributePlaybackFn playback1, uint32_t flags) {
  if (!dynamics_class || index < 0 || index >= KQ_DYN_ATTRIBUTE_SLOTS)
    return KQ_ERROR_INVALID_PARAMETER;
  kqDynClass* table =
      dynamics_class->attribute_owner ? dynamics_class->attribute_owner : dynamics_class;
  kqControlledAttribute* d = table->attributes[index];
  if (!d) return KQ_ERROR_INVALID_PARAMETER;
  // Without a pack function a record is the value itself, and without an
  // unpack function playback takes the value from the record: a record size
  // that disagrees would read past one or the other.
  if (!size_callback && ((!pack && record_size > d->size) || (!unpack && record_size < d->size)))
    return KQ_ERROR_INVALID_PARAMETER;
  // The new form is completed before d->replay is touched, so each failure below frees only the
  // new block and leaves the attribute's earlier form working.
  kqAttributeReplay* replay = static_cast<kqAttributeReplay*>(
      MemAlloc(sizeof(kqAttributeReplay), KQ_MEM_ZERO | KQ_MEM_NAME | KQ_MEM_PARENT,
               "Action replay info", d));
  if (!replay) return KQ_ERROR_NO_MEMORY;
  if (pack || unpack) {
    // Set ahead of the other fields because ScratchBytes reads it to size the buffer.
    replay->record_size = record_size;
    const uint32_t bytes = ScratchBytes(replay, d);
    replay->scratch = static_cast<uint8_t*>(
        MemAlloc(bytes, KQ_MEM_ZERO | KQ_MEM_PARENT, static_cast<void*>(replay)));
    if (!replay->scratch) {
      MemFreeChild(replay, d);
      return KQ_ERROR_NO_MEMORY;
    }
  }
  replay->session =
      kq_AR_RegisterSessionType(record_size, size_callback ? AttributeRecordSize : NULL, 0,
                                PlaybackAttributeKind0, 4, 6, PlaybackAttributeKind1, "KQD");
  if (!replay->session) {
    MemFreeChild(replay, d);
    return KQ_ERROR_NO_MEMORY;
  }
  replay->record_size = record_size;
  replay->size_callback = size_callback;
  replay->pack = pack;
  replay->unpack = unpack;
  replay->playback[0] = playback0;
  replay->playback[1] = playback1;
  replay->flags = flags;
  if (d->replay) {
    // The old session type outlives its replay form. Its records carry only owner and index, so
    // without disarming they would resolve to the new form and be decoded with the wrong sizes.
    // This has to precede the free, which takes the session pointer with it.
    DisarmAttributeReplay(d->replay);
    MemFreeChild(d->replay, d);
  }
  d->replay = replay;
  return 0;
}

void DisarmAttributeReplay(kqAttributeReplay* replay) {
  kqARSessionType* session = replay ? replay->session : NULL;
  if (!session) return;
  // Only a variable-size session gets the zero-size answer; a fixed-size one has no size callback
  // and keeps its size. In both cases the playback entries are replaced, so existing records do
  // nothing.
  if (session->size_callback) session->size_callback = NoRecordSize;
  session->playback = PlaybackNothing;
  session->reverse_playback = PlaybackNothing;
}

// ---- Reading and writing -------------------------------------------------------------

void* kq_DynElement_GetAttributePtr(const void* owner, int index, uint32_t* size) {
  Found f;
  if (!Find(owner, index, &f)) return NULL;
  if (size) *size = f.descriptor->size;
  return f.address;
}

int kq_DynElement_ReadAttribute(const void* owner, int index, void* destination) {
  Found f;
  if (!Find(owner, index, &f)) return KQ_ERROR_INVALID_PARAMETER;
  memmove(destination, f.address, f.descriptor->size);
  return 0;
}

float kq_DynElement_ReadFloatAttribute(const void* owner, int index) {
  Found f;
  // An attribute smaller than four bytes reads as 0, like a missing one, so that memcpy never runs
  // past the value. The type code is not checked.
  if (!Find(owner, index, &f) || f.descriptor->size < sizeof(float)) return 0.0f;
  float value;
  memcpy(&value, f.address, sizeof value);
  return value;
}

// A raw write: it ignores locks, records nothing for replay, runs no change callback and leaves
// dependents unaware. kq_DynElement_SetAttribute is the route that does those things.
int kq_DynElement_WriteAttribute(const void* owner, int index, const void* value) {
  Found f;
  if (!Find(owner, index, &f)) return KQ_ERROR_INVALID_PARAMETER;
  memmove(f.address, value, f.descriptor->size);
  return 0;
}

int kq_DynElement_SetAttribute(void* owner, int index, const void* value) {
  // Every failure, whether a lock, a bad index or lack of memory, becomes one code here. Callers
  // that must tell them apart need SetAttributeInternal.
  return SetAttributeInternal(owner, index, value, 0, 0, NULL) ? KQ_ERROR_DYN_ATTRIBUTE_WRITE : 0;
}

// A locked write is refused before anything is recorded. The value is
// recorded once, even when a request has to flush a plain change first.
int SetAttributeInternal(void* owner, int index, const void* value, uint32_t request,
                         uint32_t influencing_bits, kqDependency* dependency) {
  MarkingPass pass;
  const uint32_t bit = AttributeBit(index);
  int recorded = 0;
  int flushed = 0;
  Found f;
  // Runs at most twice. The second round follows a flush, whose update functions and subscribers
  // may have detached the owner, locked the attribute or moved its storage, so everything is
  // looked up and tested again.
  for (;;) {
    if (!Find(owner, index, &f)) return KQ_ERROR_INVALID_PARAMETER;
    const int tracked = IsTracked(f.element, bit);
    if (tracked && (f.element->locked_mask & bit)) return KQ_ERROR_DYN_ATTRIBUTE_LOCKED;
    if (!recorded) {
      RecordIfWanted(f, owner, index, value ? value : f.address);
      recorded = 1;
    }
    if (!tracked) {
      if (value && value != f.address) memmove(f.address, value, f.descriptor->size);
      return 0;
    }
    const kqChangedAttribute* existing = f.element->changes[index];
    // A record holds a single request word. If a plain change (request 0) is pending and a
    // non-zero request arrives, the plain one is flushed first, so subscribers see it before the
    // request replaces it.
    if (!existing || !request || existing->request || flushed) break;
    const int code = FlushChangedAttributes(owner, bit, 0);
    if (code != 0) return code;
    flushed = 1;
  }

  kqDynElement* element = f.element;
  kqChangedAttribute* record = ChangeRecord(element, index);
  if (!record) return KQ_ERROR_NO_MEMORY;
  // Stamped before the callback and the propagation, so a dependency that leads back to this
  // attribute finds the current pass in MarkAttributeChanged and stops.
  record->pass = current_pass;
  if (f.descriptor->change_callback) {
    // Called before the new value is stored: the address still shows the old value, unless the
    // caller passed no value or already wrote it in place.
    f.descriptor->change_callback(element->dynamics_class, index, owner, f.descriptor->size,
                                  f.address, NULL);
    // The callback may detach the owner: nothing of its element is left.
    if (ElementOf(owner) != element) return 0;
  }
  if (value) {
    if (value != f.address) memmove(f.address, value, f.descriptor->size);
  } else if (dependency) {
    record->source_owner = owner;
    record->influencing_bits = influencing_bits;
    record->dependency = dependency;
  }
  record->request = request;
  element->changed_mask |= bit;
  if (request)
    element->request_mask |= bit;
  else
    element->request_mask &= ~bit;
  PropagateFromElement(owner, element, bit);
  return 0;
}

int MarkAttributeChanged(void* owner, int index, uint32_t influencing_bits,
                         kqDependency* dependency) {
  MarkingPass pass;
  const uint32_t bit = AttributeBit(index);
  Found f;
  if (!Find(owner, index, &f)) return KQ_ERROR_INVALID_PARAMETER;
  kqDynElement* element = f.element;
  const int tracked = IsTracked(element, bit);
  if (tracked) {
    if (element->locked_mask & bit) return KQ_ERROR_DYN_ATTRIBUTE_LOCKED;
    const kqChangedAttribute* existing = element->changes[index];
    // Already marked in this pass. If A influences B and B influences A, marking A marks B, and
    // B's mark of A ends here.
    if (existing && existing->pass == current_pass) return 0;
  }
  RecordIfWanted(f, owner, index, f.address);
  if (!tracked) return 0;

  kqChangedAttribute* record = ChangeRecord(element, index);
  if (!record) return KQ_ERROR_NO_MEMORY;
  record->pass = current_pass;
  if (f.descriptor->change_callback) {
    f.descriptor->change_callback(element->dynamics_class, index, owner, f.descriptor->size,
                                  f.address, NULL);
    if (ElementOf(owner) != element) return 0;
  }
  // A mark without a dependency leaves an earlier one in the record, so the pending update
  // function still runs at the flush.
  if (dependency) {
    record->source_owner = owner;
    record->influencing_bits = influencing_bits;
    record->dependency = dependency;
  }
  record->request = 0;
  element->changed_mask |= bit;
  element->request_mask &= ~bit;
  PropagateFromElement(owner, element, bit);
  return 0;
}

void PropagateToDependents(void* owner, kqDependencyLink* links, uint32_t bits) {
  for (kqDependencyLink* link = links; link;) {
    // Taken before marking, since the marks run change callbacks that may free this link.
    kqDependencyLink* const next = link->next;
    const kqDependency* d = link->deciding;
    // Only the overlap counts and is passed on as the cause: a dependency on 0x6 hit by bits 0x4
    // hands 0x4 to the marks, and the update function later receives that value.
    const uint32_t hit = d && !link->disabled ? d->influencing_mask & bits : 0;
    if (hit) {
      // A dependency with a class acts inside the owner that changed, which lets one class-wide
      // dependency serve every element of the class. Otherwise it acts on its stored dependent
      // owner.
      void* target = d->dynamics_class ? owner : d->dependent_owner;
      const kqDynElement* element = ElementOf(target);
      if (element) {
        const kqDynClass* c = element->dynamics_class;
        for (int i = c->first_attribute; i >= 0 && i <= c->last_attribute; i++) {
          if (d->dependent_mask & AttributeBit(i))
            MarkAttributeChanged(target, i, hit, link->handed);
        }
      }
    }
    link = next;
  }
}

int FlushChangedAttributes(void* owner, uint32_t mask, uint32_t guard) {
  kqDynElement* element = ElementOf(owner);
  if (!element) return KQ_ERROR_INVALID_PARAMETER;
  if (element->flags & KQ_DYN_ELEMENT_CLOSED) return KQ_ERROR_DYN_ELEMENT_CLOSED;
  const kqDynClass* c = element->dynamics_class;
  if (!(mask & (c->callback_mask | element->tracked_mask))) return 0;
  // Guarded bits do not count as changes here: mask 0x6 with changed bits 0x2 and guard 0x2 leaves
  // 0, and the flush ends.
  if (!(mask & element->changed_mask & ~guard)) return 0;

  kqDependency* last = NULL;
  for (int i = c->first_attribute; i >= 0 && i <= c->last_attribute; i++) {
    if (!(mask & AttributeBit(i))) continue;
    const kqChangedAttribute* record = element->changes[i];
    if (!record || !record->dependency || !record->dependency->update) continue;
    // A value derived from a guarded attribute of the same owner ends the whole flush with 0,
    // before subscribers are called or records freed. Updates already made for lower indexes
    // stand.
    if ((guard & record->influencing_bits) && record->source_owner == owner) return 0;
    last = record->dependency;
    last->update(owner, i, record->source_owner, record->influencing_bits, last);
    // An update function may detach the owner.
    if (ElementOf(owner) != element) return 0;
  }
  // Subscribers come after all updates, so they read derived values that are up to date. The
  // class's own are called first, then each parent's; last is the final dependency updated, or
  // NULL if none was.
  for (const kqDynClass* k = c; k; k = k->parent) {
    for (kqSubscriber* s = k->subscribers; s; s = s->next) {
      if (!(s->mask & mask)) continue;
      s->callback(owner, s, s->mask & mask, element->request_mask & s->mask & mask, last);
      // A subscriber may detach the owner: its element and records are gone.
      if (ElementOf(owner) != element) return 0;
    }
  }
  for (int i = 0; i < KQ_DYN_ATTRIBUTE_SLOTS; i++) {
    if (!(mask & AttributeBit(i)) || !element->changes[i]) continue;
    MemPoolFree(kqgDyn_pools.changes, element->changes[i]);
    element->changes[i] = NULL;
  }
  element->request_mask &= ~mask;
  return 0;
}

void kq_DynElement_AttributeChanged(void* owner, int index) {
  kqDynElement* element = ElementOf(owner);
  if (!element) return;
  MarkingPass pass;
  // Only the dependents are marked. The attribute itself gets no change record, lock test,
  // recording or callback, which suits a value that was changed directly in memory.
  PropagateFromElement(owner, element, AttributeBit(index));
}

void kq_DynClass_AttributeChanged(kqDynClass* dynamics_class, int index) {
  if (!dynamics_class) return;
  for (kqDynElement* element = dynamics_class->elements; element;) {
    kqDynElement* const next = element->next;
    if (!(element->flags & KQ_DYN_ELEMENT_CLOSED))
      kq_DynElement_AttributeChanged(element->owner, index);
    element = next;
  }
  // Subclasses follow by recursion, so one call reaches the open elements of the whole tree below
  // the class. Unless a pass is already open, each element gets its own.
  for (kqDynClass* sub = dynamics_class->first_subclass; sub; sub = sub->next)
    kq_DynClass_AttributeChanged(sub, index);
}

// ---- Controllers and dependencies ------------------------------------------------------

int kq_DynElement_RemoveController(void* owner, kqControllerRecord* record, uint32_t mask) {
  kqDynElement* element = ElementOf(owner);
  if (!element || !record) return KQ_ERROR_DYN_NO_CONTROLLER;
  // The record must be in this owner's list before it is unlinked; one that belongs to another
  // owner is refused with nothing changed.
  const kqControllerRecord* held = element->controllers;
  while (held && held != record) held = held->next;
  if (!held) return KQ_ERROR_DYN_NO_CONTROLLER;

  Unlink(record);
  element->locked_mask = 0;
  // Locks are rebuilt from the remaining controllers before the marking. An attribute that another
  // controller still holds is therefore refused by MarkAttributeChanged, and only those really
  // released are marked.
  for (const kqControllerRecord* r = element->controllers; r; r = r->next)
    element->locked_mask |= r->locked_mask;
  const kqDynClass* c = element->dynamics_class;
  const uint32_t released = record->locked_mask & mask;
  for (int i = c->first_attribute; i >= 0 && i <= c->last_attribute; i++) {
    if (ElementOf(owner) != element) break;
    const uint32_t bit = AttributeBit(i);
    if ((released & bit) && IsTracked(element, bit)) MarkAttributeChanged(owner, i, 0, NULL);
  }
  MemPoolFree(kqgDyn_pools.possessions, record);
  return 0;
}

static kqDependency* NewDependency(kqDynClass* dynamics_class, void* dependent_owner,
                                   uint32_t influencing_mask, uint32_t dependent_mask,
                                   kqDependencyUpdateFn update) {
  kqDependency* d =
      static_cast<kqDependency*>(MemPoolAllocArg(kqgDyn_pools.dependencies, KQ_MEM_ZERO, NULL));
  if (!d) return NULL;
  // One link for each end: links[0] goes into the propagation list of the influencing side,
  // links[1] into the dependency list of the dependent side. Both point back to the same
  // dependency.
  for (int i = 0; i < 2; i++) {
    d->links[i] = static_cast<kqDependencyLink*>(
        MemPoolAllocArg(kqgDyn_pools.dependency_links, KQ_MEM_ZERO, NULL));
    if (!d->links[i]) {
      MemPoolFree(kqgDyn_pools.dependency_links, d->links[0]);
      MemPoolFree(kqgDyn_pools.dependencies, d);
      return NULL;
    }
    d->links[i]->deciding = d;
    d->links[i]->handed = d;
  }
  d->dynamics_class = dynamics_class;
  d->dependent_owner = dependent_owner;
  d->influencing_mask = influencing_mask;
  d->dependent_mask = dependent_mask;
  d->update = update;
  // Joined to the global list only when both links exist, so a failed creation has nothing to
  // unlink.
  LinkAtHead(&kqgDyn_dependencies, d);
  return d;
}

kqDependency* kq_Dependency_Create(void* source_owner, uint32_t influencing_mask,
                                   void* dependent_owner, uint32_t dependent_mask,
                                   kqDependencyUpdateFn update) {
  if (!dependent_owner) dependent_owner = source_owner;
  kqDynElement* source = ElementOf(source_owner);
  kqDynElement* dependent = ElementOf(dependent_owner);
  if (!source || !dependent) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  // When both ends are the same element the class is stored in place of an owner, which makes
  // PropagateToDependents use the changed owner as target. The links still hang on this element,
  // so others of its class are unaffected.
  kqDynClass* inside = dependent == source ? source->dynamics_class : NULL;
  kqDependency* d = NewDependency(inside, inside ? NULL : dependent_owner, influencing_mask,
                                  dependent_mask, update);
  if (!d) return NULL;
  LinkAtHead(&source->propagation_links, d->links[0]);
  LinkAtHead(&dependent->dependency_links, d->links[1]);
  return d;
}

kqDependency* kq_DynClass_CreateDependency(kqDynClass* dynamics_class, uint32_t influencing_mask,
                                           uint32_t dependent_mask, kqDependencyUpdateFn update) {
  if (!dynamics_class) return NULL;
  kqDependency* d = NewDependency(dynamics_class, NULL, influencing_mask, dependent_mask, update);
  if (!d) return NULL;
  LinkAtHead(&dynamics_class->propagation_links, d->links[0]);
  LinkAtHead(&dynamics_class->dependency_links, d->links[1]);
  return d;
}

int kq_Dependency_Free(kqDependency* dependency) {
  if (!dependency) return 0;
  // Each link leaves its list before going back to the pool, so neither end's list keeps a pointer
  // to it. A slot already NULL is skipped.
  for (int i = 0; i < 2; i++) {
    kqDependencyLink* link = dependency->links[i];
    if (!link) continue;
    Unlink(link);
    MemPoolFree(kqgDyn_pools.dependency_links, link);
    dependency->links[i] = NULL;
  }
  Unlink(dependency);
  MemPoolFree(kqgDyn_pools.dependencies, dependency);
  return 0;
}

kqSubscriber* kq_DynClass_Subscribe(kqDynClass* dynamics_class, uint32_t mask,
                                    kqSubscriberFn callback) {
  if (!dynamics_class) return NULL;
  kqSubscriber* s = static_cast<kqSubscriber*>(
      MemAlloc(sizeof(kqSubscriber), KQ_MEM_ZERO | KQ_MEM_PARENT, dynamics_class));
  if (!s) return NULL;
  s->mask = mask;
  s->callback = callback;
  s->dynamics_class = dynamics_class;
  // Added at the head, so a flush calls the newest subscriber of a class first.
  s->next = dynamics_class->subscribers;
  dynamics_class->subscribers = s;
  return s;
}

// ---- Replay recording ------------------------------------------------------------------

void kq_DynElement_StartRecording(void* owner) {
  kqDynElement* element = ElementOf(owner);
  if (!element) return;
  // The starting values are written only when recording was off, giving playback a state to begin
  // from. A repeated start records nothing more.
  if (!(element->flags & KQ_DYN_ELEMENT_RECORDED)) RecordElementAttributes(owner, element);
  element->flags |= KQ_DYN_ELEMENT_RECORDED;
}

void kq_DynElement_StopRecording(void* owner) {
  kqDynElement* element = ElementOf(owner);
  if (element) element->flags &= ~KQ_DYN_ELEMENT_RECORDED;
}

void kq_DynElement_RecordForReplay(void* owner) {
  kqDynElement* element = ElementOf(owner);
  if (element && (element->flags & KQ_DYN_ELEMENT_RECORDED))
    RecordElementAttributes(owner, element);
}

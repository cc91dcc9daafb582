// The dynamics controller: elements, element classes, dynamics classes,
// controller records, flush points and the owner table.
//
// An owner (a lump, model, material or shape) keeps its kqDynElement in its
// first 32-bit word; NULL means it has none. Every element belongs to a
// dynamics class, built on the element class of its owner kind. The
// controlled attributes of a class, their changes and dependencies and
// their replay recording are in kq_DynAttributes.h.
//
// Lists are intrusive and doubly linked: a next pointer and a back link
// holding the address of the word that points at the record (the list head
// or the previous record's next field); insertion is at the head.
#ifndef KQ_DYNCONTROLLER_H
#define KQ_DYNCONTROLLER_H

#include <stdint.h>

struct kqDynClass;
struct kqDynElement;
struct kqChangedAttribute;
struct kqControlledAttribute;
struct kqControllerRecord;
struct kqDependencyLink;
struct kqSubscriber;
struct kqTriggerLink;

enum {
  KQ_DYN_ATTRIBUTE_SLOTS = 32,    // attributes per class, one mask bit each
  KQ_DYN_FLUSH_POINTS = 9,        // flush points made at start-up
  KQ_DYN_OWNER_TABLE_SIZE = 8192  // slots of kqgOwner_table
};

// Answer of HashOwnerPointer when the owner table is full: names no slot.
#define KQ_DYN_NO_OWNER_SLOT 0xFFFFFFFFu

// Element flags.
enum : uint32_t {
  KQ_DYN_ELEMENT_CLOSED = 0x1,   // treated as gone by every reader
  KQ_DYN_ELEMENT_RECORDED = 0x2  // recorded for the action replay
};

typedef void (*kqElementClassHook)(void* owner, kqDynClass* dynamics_class);
typedef void (*kqDynClassHook)(void* owner);

// One per owner kind: lumps, models, materials, shapes.
struct kqElementClass {
  kqElementClassHook attach;  // NULL: none
  kqElementClassHook detach;
  kqElementClass* next;
  kqElementClass** back;
};

struct kqDynClass {
  kqElementClass* element_class;
  kqDynClassHook attach;  // NULL: none
  kqDynClassHook detach;
  // The class whose descriptor table holds this class's attributes (itself
  // for the four classes made at start-up).
  kqDynClass* attribute_owner;
  kqDynClass* parent;
  kqDynClass* first_subclass;  // subclasses are chained through next
  kqDynClass* next;
  kqDynClass** back;
  int16_t first_attribute;  // -1 while the class declares none
  int16_t last_attribute;
  kqSubscriber* subscribers;
  uint32_t declared_mask;  // attributes declared here or in an ancestor
  uint32_t callback_mask;  // attributes with a change callback: tracked
  kqControlledAttribute* attributes[KQ_DYN_ATTRIBUTE_SLOTS];
  kqDynElement* elements;
  kqDependencyLink* dependency_links;   // freed with the class
  kqDependencyLink* propagation_links;  // walked when any element changes
};

struct kqDynElement {
  void* owner;  // the object whose first word points here
  kqDynClass* dynamics_class;
  uint32_t flags;         // KQ_DYN_ELEMENT_*
  uint32_t changed_mask;  // attributes marked changed
  uint32_t request_mask;  // attributes holding a pending request
  uint32_t tracked_mask;  // tracked for this element besides the class's callback mask
  kqChangedAttribute* changes[KQ_DYN_ATTRIBUTE_SLOTS];
  kqDynElement* next;  // in the class's element list
  kqDynElement** back;
  kqDependencyLink* dependency_links;
  kqDependencyLink* propagation_links;
  uint32_t locked_mask;  // the union of the controller records' masks
  kqControllerRecord* controllers;
  kqTriggerLink* possessions;  // trigger links of the owner's behaviour bindings
};

// A lock on attributes, held in an element's controller list.
struct kqControllerRecord {
  uint32_t locked_mask;
  kqControllerRecord* next;
  kqControllerRecord** back;
};

struct kqFlushEvent {
  uint32_t unused0;
  uint32_t unused1;
  kqDynElement* element;  // NULL for an event that belongs to a class
  uint32_t unused2;
  kqDynClass* dynamics_class;
  kqFlushEvent* next;
  kqFlushEvent** back;
};

struct kqFlushPoint {
  kqFlushEvent* events;
  kqFlushPoint* next;
  kqFlushPoint** back;
};

// The four dynamics classes (NULL outside the controller's life).
extern kqDynClass* kqgDyn_object_class;  // dynamic objects, on the lumps' element class
extern kqDynClass* kqgDyn_model_class;
extern kqDynClass* kqgDyn_material_class;
extern kqDynClass* kqgDyn_shape_class;
// The lists of element classes, dynamics classes and flush points.
extern kqElementClass* kqgDyn_element_classes;
extern kqDynClass* kqgDyn_classes;
extern kqFlushPoint* kqgDyn_flush_points;
// Owners by slot; a slot once given keeps its owner for the whole run.
extern void* kqgOwner_table[KQ_DYN_OWNER_TABLE_SIZE];

// The seven controller pools, then the element classes, the four dynamics
// classes (the dynamic-objects class with its attributes) and the nine
// flush points. 0, or KQ_ERROR_NO_MEMORY when a pool, class or flush point
// cannot be made; what was made is then freed again.
int kq_DynController_Init(void);
// Frees the flush points, the classes and the element classes, then
// destroys the seven pools; 0.
int kq_DynController_Shutdown(void);
// Destroys the two pools kept for reading dynamics data, when they exist
// (nothing in the engine creates them).
void kq_DynController_DestroyReadPools(void);

// Gives the owner a zeroed element of the class and calls the attach hooks
// of the class and its ancestors. 0; KQ_ERROR_DYN_HAS_ELEMENT when the
// owner already has one (nothing changes); KQ_ERROR_DYN_NO_ELEMENT_MEMORY
// when the pool gives none (the owner's word stays NULL).
int kq_DynElement_Attach(void* owner, kqDynClass* dynamics_class);
// kq_DynElement_Attach for callers that pass a third word; it is not used.
int kq_DynElement_AttachWith(void* owner, kqDynClass* dynamics_class, uint32_t unused);
// Removes the owner's element: behaviour bindings first, then the owner's
// word, the detach hooks, the dependencies, the change records and the
// element itself. An owner without an element is a failed check.
void kq_DynElement_Detach(void* owner);
// kq_DynElement_Detach answering 0 (object release, object pools).
int kq_DynElement_Release(void* owner);
// 0 without an element, 2 for a closed one, else 1.
int kq_DynElement_GetState(const void* owner);
// The element's dynamics class and its element class; NULL without an element.
kqDynClass* kq_DynElement_GetClass(const void* owner);
kqElementClass* kq_DynElement_GetElementClass(const void* owner);
// The address of the element's possession-list head; NULL without an element.
kqTriggerLink** kq_DynElement_GetPossessions(const void* owner);
// A zeroed controller record locking mask, at the head of the element's
// controller list; NULL (kqgLast_error set) without an element or memory.
kqControllerRecord* kq_DynElement_AddController(void* owner, uint32_t mask);

// 1 << (index & 31).
uint32_t AttributeBit(int index);
// ORs mask into the declared mask of the class and of every subclass.
void SetClassMaskBits(kqDynClass* dynamics_class, uint32_t mask);
// The owner's slot in kqgOwner_table (0 to 8191), given on first request;
// KQ_DYN_NO_OWNER_SLOT for a new owner once every slot is taken.
uint32_t HashOwnerPointer(const void* owner);
// Detaching forgets the owner's slot: the slot names no owner until the same
// owner asks for it again (records keyed to it then play nothing).
void ForgetOwnerSlot(const void* owner);
// The owner a slot names, or NULL (empty, forgotten or out of range).
void* OwnerInSlot(uint32_t slot);

// Release two optional pools at dynamics shutdown; each does nothing while
// its pool does not exist.
void ReleaseDataBlockPool(void);
void ReleaseDataPool(void);

#endif

/*
 * Places dynamic objects in trees of nested volumes, calls back when they enter, stay in or leave
 * one, and builds on that the media that give bodies weight and drag. A link joins an object to a
 * tree and stands on two lists, the tree's and the body's; its current volume is where the next
 * update begins. The update walks the links of a due tree, and the media tree's callbacks pass the
 * volume's medium on to the body's actions. kq_Volumes_Init has to run before trees are made,
 * because it clears the slot table, and kq_Media_Release before kq_Volumes_DestroyLinkPool, which
 * frees the trees still registered.
 */
#include "kq_DynVolumes.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynBehaviours.h"
#include "kq_DynObjects.h"
#include "kq_DynReadAhead.h"
#include "kq_FormOverlap.h"
#include "kq_FormQuery.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"
#include "kq_Timer.h"

kqVolumeTree* kqgVolume_trees[KQ_VOLUME_TREES];
kqM34 kqgVolume_identity;
// Read afresh whenever weight is applied, so a change reaches a body at its next medium update.
// kq_Media_Init puts the default back.
kqV3 kqgMedium_gravity = {{0.0f, -9.80665f, 0.0f}};
kqMedium* kqgMedia[2];
// The record behind the media tree's root. The root is allocated as owned by it, so freeing the
// record frees the root as well.
kqMediumVolume* kqgMedium_default_volume = NULL;
kqVolumeTree* kqgMedia_tree = NULL;
void (*kqgMedium_change_hook)(kqLump*, kqMedium*, kqMedium*) = NULL;

namespace {

const kqMedium kDefaultMedia[2] = {{0.0f, 1.0f, 1.0f, 0, {0, 0, 0, 0}},
                                   {1000.0f, 1.0f, 50.0f, 3, {0, 0, 0, 0}}};
const float kDragScale = 0.0005f;

// Zero means no pool: kq_Volumes_Init then makes one, and kq_VolumeTree_AddObject answers
// KQ_ERROR_NO_MEMORY until it has.
uint32_t s_link_pool = 0;
// The link the update goes on with and the one it is working on: removing
// either moves the first on and marks the second gone.
kqVolumeTreeLink* s_update_next = NULL;
kqVolumeTreeLink* s_update_link = NULL;
int s_update_link_gone = 0;
// Counts removed links, so that an update knows its run-ahead cursors
// still stand on links of the list.
uint32_t s_link_removals = 0;

// Infinity minus itself and NaN minus itself are both NaN, which compares unequal to zero, so the
// test fails for either. It relies on the compiler keeping IEEE rules.
bool IsFinite(float f) { return f - f == 0.0f; }

void FireForObject(kqLump* object, int trigger) {
  if (kqgTrigger_types[trigger] != NULL)
    kq_Trigger_FireForObject(object, kqgTrigger_types[trigger]);
}

// The one place where a link is taken off its lists, so the bookkeeping of a running update stays
// right when a callback removes objects. The back fields hold the address of the pointer that
// leads to the link, so a list head and a middle link unlink alike.
void UnlinkAndFree(kqVolumeTreeLink* link) {
  if (link == s_update_next) s_update_next = link->next;
  if (link == s_update_link) s_update_link_gone = 1;
  s_link_removals++;
  *link->back = link->next;
  if (link->next != NULL) link->next->back = link->back;
  if (link->object_back != NULL) {
    *link->object_back = link->object_next;
    if (link->object_next != NULL) link->object_next->object_back = link->object_back;
  }
  MemPoolFree(s_link_pool, link);
}

// Ends because the first link's back field is the address of tree->links, which each removal moves
// on to the following link.
void FreeLinks(kqVolumeTree* tree) {
  while (tree->links != NULL) UnlinkAndFree(tree->links);
}

void ClearSlot(kqVolumeTree* tree) {
  // The slot number counts from 1, so 0 in a zeroed tree means no slot. The entry is cleared if it
  // still holds this very tree, so another tree's registration stays untouched.
  if (tree->slot >= 1 && tree->slot <= KQ_VOLUME_TREES && kqgVolume_trees[tree->slot - 1] == tree)
    kqgVolume_trees[tree->slot - 1] = NULL;
}

// A volume's own callback goes before the tree's; the tree's serves volumes that set none. The
// same holds for leave and stay.
kqVolumeCrossFn EnterOf(const kqVolume* v, const kqVolumeTree* t) {
  return v->enter != NULL ? v->enter : t->enter;
}
kqVolumeCrossFn LeaveOf(const kqVolume* v, const kqVolumeTree* t) {
  return v->leave != NULL ? v->leave : t->leave;
}
kqVolumeStayFn StayOf(const kqVolume* v, const kqVolumeTree* t) {
  return v->stay != NULL ? v->stay : t->stay;
}

// Whether the link is still there and its object still has a body.
int Alive(const kqVolumeTreeLink* link) {
  // The gone flag has to be tested first: once it is set, the link's memory is back in the pool
  // and must not be read. The flag speaks for the link UpdateTree is working on, so this is of use
  // during an update alone.
  return !s_update_link_gone && link->object != NULL && link->object->body != NULL;
}

// Calls the leave callback; answers 1 when the link or its object went.
int Leave(kqVolumeTreeLink* link, kqVolume* volume, int into_child) {
  const kqVolumeCrossFn fn = LeaveOf(volume, link->tree);
  if (fn != NULL) fn(link->object, volume, into_child);
  return !Alive(link);
}

// Whether the tree is due at t; moves its next time on. A tree more than
// one interval behind starts again from t.
int TreeIsDue(kqVolumeTree* tree, float t) {
  // An interval that is zero, negative or not finite makes the tree due at each call.
  const float interval = IsFinite(tree->interval) && tree->interval > 0.0f ? tree->interval : 0.0f;
  if (interval == 0.0f) return 1;
  if (tree->next_time != 0.0f && t < tree->next_time) return 0;
  float base = tree->next_time != 0.0f ? tree->next_time : t;
  // With interval 0.5 and next_time 10.0, a call at 10.2 sets 10.5, which keeps the rhythm. A call
  // at 11.0 is 1.0 behind, so the base becomes 11.0 and the next time 11.5, and missed rounds are
  // not made up one by one.
  if (t - base > interval) base = t;
  tree->next_time = base + interval;
  return 1;
}

kqV3 OriginIn(const kqV3& p, const kqM34* m) {
  kqV3 out;
  kq_M34_InverseTransformPoint(&out, &p, m);
  return out;
}

// ---- Media ----------------------------------------------------------------------

int Same(const kqV3& a, const kqV3& b) {
  return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
}
int IsZero(const kqV3& a) { return a.v[0] == 0.0f && a.v[1] == 0.0f && a.v[2] == 0.0f; }
float Length(const kqV3& a) { return sqrtf(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]); }

// The word has to be cleared with the removal: SetDrag writes straight through a word that is not
// NULL, and ApplyWeight takes it as a sign that the action exists.
void DropAction(kqLump* object, void** word) {
  if (*word != NULL) kq_DynObject_RemoveAction(object, static_cast<kqContinuousAction*>(*word));
  *word = NULL;
}

typedef kqContinuousAction* (*AddDragFn)(kqLump*, const kqV3*, float, int);

// A drag action with the vector: removed for zero, else added or set (in
// place, as kq_DynObject_SetActionVector sets it: every object of the media
// tree sets both drags at every update).
void SetDrag(kqLump* object, void** word, const kqV3& vector, AddDragFn add) {
  if (IsZero(vector)) {
    DropAction(object, word);
  } else if (*word != NULL) {
    static_cast<kqContinuousAction*>(*word)->action->vector = vector;
  } else {
    *word = add(object, &vector, 0.0f, 0);
  }
}

void ApplyWeight(kqLump* object, kqPhysBody* body, const kqMedium* medium) {
  const kqV3 f = {{kqgMedium_gravity.v[0] * medium->weight, kqgMedium_gravity.v[1] * medium->weight,
                   kqgMedium_gravity.v[2] * medium->weight}};
  if (IsZero(f)) {
    DropAction(object, &body->weight_action);
  } else if (body->weight_action == NULL || !Same(f, body->weight_force)) {
    DropAction(object, &body->weight_action);
    body->weight_action = kq_DynObject_AddAccelerationAction(object, &f, 0.0f, 0);
  }
  body->weight_force = f;
}

// Linear: D = |v| drag 0.0005 / m v; angular: A = |w| drag 0.0005 w / I.
void ApplyDrag(kqLump* object, kqPhysBody* body, const kqMedium* medium) {
  kqV3 d = {{0.0f, 0.0f, 0.0f}};
  const float mass = body->mass;
  if (mass != 0.0f && IsFinite(mass)) {
    // Drag grows with the square of speed. For speed 20, drag 50 and mass 1000, k is 20 x 50 x
    // 0.0005 / 1000 = 0.0005, and the vector has length 0.0005 x 20 = 0.01.
    const float k = Length(body->velocity) * medium->drag * kDragScale / mass;
    for (int i = 0; i < 3; i++) d.v[i] = k * body->velocity.v[i];
  }
  // One overflowed component drops the whole vector. SetDrag then sees zero and removes the
  // action, so no infinity or NaN reaches the simulation.
  if (!IsFinite(d.v[0]) || !IsFinite(d.v[1]) || !IsFinite(d.v[2])) d = kqV3{{0, 0, 0}};
  SetDrag(object, &body->lin_drag_action, d, kq_DynObject_AddLinearDragAction);
  kqV3 a = {{0.0f, 0.0f, 0.0f}};
  const float k = Length(body->omega) * medium->drag * kDragScale;
  for (int i = 0; i < 3; i++) {
    // Each axis is divided by its own moment, and an axis with a zero or non-finite moment gets no
    // drag. With omega (0, 2, 0), drag 50 and a y moment of 4, k is 0.05 and a.y is 0.05 x 2 / 4 =
    // 0.025.
    const float moment = body->moments.v[i];
    if (moment != 0.0f && IsFinite(moment)) a.v[i] = k * body->omega.v[i] / moment;
  }
  if (!IsFinite(a.v[0]) || !IsFinite(a.v[1]) || !IsFinite(a.v[2])) a = kqV3{{0, 0, 0}};
  SetDrag(object, &body->ang_drag_action, a, kq_DynObject_AddAngularDragAction);
}

// Bit 0x1 asks for weight and bit 0x2 for drag. A clear bit leaves an action of that kind as it
// stands. The object must have a body, which ApplyMediumToBody makes sure of.
void ApplyToOne(kqLump* object, const kqMedium* medium, uint32_t flags) {
  kqPhysBody* const body = object->body;
  if (flags & 0x1) ApplyWeight(object, body, medium);
  if (flags & 0x2) ApplyDrag(object, body, medium);
}

// Shared by enter and stay. It reads volume->user as a kqMediumVolume, so volumes of the media
// tree must hold such a record or NULL there; without a record or a medium the body keeps what it
// had.
void TakeMedium(kqLump* object, kqVolume* volume, int hook) {
  kqPhysBody* const body = object != NULL ? object->body : NULL;
  const kqMediumVolume* const record = static_cast<const kqMediumVolume*>(volume->user);
  if (body == NULL || record == NULL || record->medium == NULL) return;
  kqMedium* const old_medium = body->medium;
  body->medium = record->medium;
  // Mode 1 carries the medium down to the child bodies from here. In mode 2 kq_DynObject_SetMedium
  // gives the children links of their own, so passing it down would apply it twice.
  ApplyMediumToBody(object, record->medium, body->medium_effects, 0, body->medium_mode == 1);
  // The hook comes last, after the body has its new medium and actions, and nothing reads the body
  // after it. Re-entering a volume with the same medium does not call it.
  if (hook && kqgMedium_change_hook != NULL && old_medium != record->medium)
    kqgMedium_change_hook(object, old_medium, record->medium);
}

// Nothing to undo on leaving: when the object falls back to a parent volume, the parent's stay
// callback applies its own medium in the same update.
void MediumLeaveCallback(kqLump*, kqVolume*, int) {}

int LinkedToMedia(const kqLump* object) {
  for (const kqVolumeTreeLink* l = static_cast<const kqVolumeTreeLink*>(object->body->volume_links);
       l != NULL; l = l->object_next)
    if (l->tree == kqgMedia_tree) return 1;
  return 0;
}

// The link is looked for first because kq_VolumeTree_AddObject does not check for duplicates. When
// adding fails the body's medium fields are left alone. An object already linked just has its
// fields reset, and its volume's medium returns at the next update.
int JoinMedia(kqLump* object, uint32_t flags, uint32_t mode) {
  kqPhysBody* const body = object->body;
  if (kqgMedia_tree != NULL && !LinkedToMedia(object)) {
    const int code = kq_VolumeTree_AddObject(kqgMedia_tree, object, KQ_VOLUME_TEST_ORIGIN);
    if (code != 0) return code;
  }
  body->medium_effects = flags;
  body->medium = kqgMedia[0];
  body->medium_mode = mode;
  return 0;
}

// Frees a volume of the media subtree with its medium-volume record.
int FreeMediaVolume(kqVolume* volume, void*) {
  // The record has to be read before FreeVolume, which may free the volume it is stored in.
  kqMediumVolume* const record = static_cast<kqMediumVolume*>(volume->user);
  FreeVolume(volume, NULL);
  if (record != NULL) MemFree(record);  // an owned volume goes with it
  return 0;
}

// ---- The update of a tree -----------------------------------------------------------

// The update runs ahead of the link it works on, so that a pass over objects
// far apart in memory waits less: kLead[0] links ahead it prefetches the
// object; kLead[1] ahead (the object is in by then) it reads the body word
// and prefetches the body lines the stay path reads; kLead[2] ahead it
// reads those lines and prefetches the records of the drag actions;
// kLead[3] ahead it reads those and prefetches the vectors they hold. The
// reads bring in the address translations of the pages, without which a
// prefetch may be dropped. A removed link puts the cursors back behind the
// update's next link.
enum { kStages = 4 };
const int kLead[kStages] = {10, 7, 4, 2};

struct Cursors {
  kqVolumeTreeLink* at[kStages];
  uint32_t removals;
};

// The body lines of the stay path: the mass, motion and moments, the
// medium fields with the action words, the needs-move byte.
const size_t kBodyLines[] = {
    offsetof(kqPhysBody, mass), offsetof(kqPhysBody, moments) + 8, offsetof(kqPhysBody, medium),
    offsetof(kqPhysBody, ang_drag_action) + 3, offsetof(kqPhysBody, asleep)};

const kqPhysBody* BodyAt(const kqVolumeTreeLink* link) {
  return link != NULL && link->object != NULL ? link->object->body : NULL;
}

const kqContinuousAction* ActionOf(void* word) { return static_cast<kqContinuousAction*>(word); }

void RunAhead(const Cursors& c) {
  if (c.at[0] != NULL) {
    __builtin_prefetch(c.at[0]->next);
    __builtin_prefetch(c.at[0]->object);
  }
  if (const kqPhysBody* const body = BodyAt(c.at[1]))
    for (size_t offset : kBodyLines)
      __builtin_prefetch(reinterpret_cast<const char*>(body) + offset);
  if (const kqPhysBody* const body = BodyAt(c.at[2])) {
    for (size_t offset : kBodyLines) kq_ReadAhead_Touch(body, offset);
    if (body->lin_drag_action != NULL) __builtin_prefetch(body->lin_drag_action);
    if (body->ang_drag_action != NULL) __builtin_prefetch(body->ang_drag_action);
  }
  if (const kqPhysBody* const body = BodyAt(c.at[3])) {
    if (body->lin_drag_action != NULL)
      __builtin_prefetch(&ActionOf(body->lin_drag_action)->action->vector);
    if (body->ang_drag_action != NULL)
      __builtin_prefetch(&ActionOf(body->ang_drag_action)->action->vector);
  }
}

// Moves the cursors on with the update's link (the next one it works on);
// after a removal they start again from the link.
void Advance(Cursors* c, kqVolumeTreeLink* link) {
  kq_ReadAhead_Advance(c->at, kLead, &c->removals, s_link_removals, link);
  RunAhead(*c);
}

// A link resting in a volume that holds everything and has no children:
// the test passes with a zero point, the link stays and the stay callback
// runs, as UpdateObjectInVolumes does it. 0 when the link is not so.
int Stayed(kqVolumeTreeLink* link, kqLump* object) {
  // Saves the common case, an object at rest in the shapeless root, the walk through
  // UpdateObjectInVolumes. Once a volume gains a child this path no longer applies, since the
  // child has to be tested.
  kqVolume* const volume = link->current;
  if (volume == NULL || volume->shape != NULL || volume->first_child != NULL) return 0;
  link->point = kqV3{{0.0f, 0.0f, 0.0f}};
  const kqVolumeStayFn stay = StayOf(volume, link->tree);
  // The media stay callback is called directly, not through the pointer, with the same effect. The
  // result stays 1 even if a callback removed the link, as nothing here reads it afterwards.
  if (stay == MediumStayCallback) {
    TakeMedium(object, volume, 0);
  } else if (stay != NULL) {
    stay(object, volume);
  }
  return 1;
}

void UpdateTree(kqVolumeTree* tree) {
  // Starting one off the real count makes the first Advance see a removal, so it places the
  // cursors from the first link.
  Cursors cursors = {{NULL, NULL, NULL, NULL}, s_link_removals - 1};
  for (kqVolumeTreeLink* link = tree->links; link != NULL; link = s_update_next) {
    // The next link is noted before callbacks run, since they may free this link or the next one;
    // UnlinkAndFree moves s_update_next on when that happens. A link added to this tree meanwhile
    // goes to the head and is first visited by the next update.
    s_update_next = link->next;
    s_update_link = link;
    s_update_link_gone = 0;
    Advance(&cursors, link);
    kqLump* const object = link->object;
    if (object == NULL || object->body == NULL || Stayed(link, object)) continue;
    if (link->current != NULL) {
      UpdateObjectInVolumes(link, link->current, 1);
    } else if (tree->root != NULL) {
      UpdateObjectInVolumes(link, tree->root, 0);
    }
  }
  // Cleared so that a removal outside an update matches neither pointer; the pool may hand out the
  // same address again for a new link.
  s_update_link = NULL;
  s_update_next = NULL;
  s_update_link_gone = 0;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------------

int kq_Volumes_Init(void) {
  // A start-up retried after a later step failed keeps the trees it made.
  if (s_link_pool != 0) return 0;
  memset(kqgVolume_trees, 0, sizeof kqgVolume_trees);
  kq_M34_Copy(&kqgVolume_identity, kq_M34_Identity());
  s_link_pool = MemCreatePool(sizeof(kqVolumeTreeLink), KQ_VOLUME_LINKS_PER_BLOCK,
                              KQ_VOLUME_LINK_INITIAL_BLOCKS, "[Dyn] Volume tree links pool", 0);
  return s_link_pool != 0 ? 0 : KQ_ERROR_NO_MEMORY;
}

int kq_Volumes_DestroyLinkPool(void) {
  // Trees go before the pool, because freeing a tree gives its links back to that pool.
  for (int i = 0; i < KQ_VOLUME_TREES; i++)
    if (kqgVolume_trees[i] != NULL) kq_VolumeTree_Free(kqgVolume_trees[i]);
  if (s_link_pool != 0) MemDestroyPool(s_link_pool);
  s_link_pool = 0;
  return 0;
}

int kq_Media_Init(void) {
  if (kqgMedia_tree != NULL) return 0;
  for (int i = 0; i < 2; i++) {
    kqgMedia[i] = static_cast<kqMedium*>(MemAlloc(sizeof(kqMedium), 0));
    if (kqgMedia[i] != NULL) kqgMedia[i][0] = kDefaultMedia[i];
  }
  kqMediumVolume* const record =
      static_cast<kqMediumVolume*>(MemAlloc(sizeof(kqMediumVolume), KQ_MEM_ZERO));
  kqgMedium_default_volume = record;
  kqVolume* const root = record != NULL ? kq_Volume_Create(record, NULL, NULL) : NULL;
  if (root != NULL) {
    // Noted before the tree is made, so that kq_Media_Release finds the root through the record if
    // a later step fails.
    record->volume = root;
    record->medium = kqgMedia[0];
    root->user = record;
    kqgMedia_tree = kq_VolumeTree_Create(root, 1, 0.0f, MediumEnterCallback, MediumLeaveCallback,
                                         MediumStayCallback, KQ_MEDIA_TREE_TAG);
  }
  if (kqgMedia[0] == NULL || kqgMedia[1] == NULL || kqgMedia_tree == NULL) {
    kq_Media_Release();
    return KQ_ERROR_NO_MEMORY;
  }
  // A new tree is zeroed and therefore inactive; kq_VolumeTrees_Update passes it over until this
  // call.
  kq_VolumeTree_SetActive(kqgMedia_tree, 1);
  root->flags &= ~KQ_VOLUME_DEFAULT_ROOT;
  root->enter = MediumEnterCallback;
  root->leave = MediumLeaveCallback;
  root->stay = MediumStayCallback;
  kqgMedium_gravity = kqV3{{0.0f, -9.80665f, 0.0f}};
  return 0;
}

int kq_Media_Release(void) {
  // The links and the slot first, then the volumes, which belong to the
  // media records, then the tree.
  if (kqgMedia_tree != NULL) {
    FreeLinks(kqgMedia_tree);
    ClearSlot(kqgMedia_tree);
  }
  if (kqgMedium_default_volume != NULL) {
    kq_Media_Free(kqgMedium_default_volume);
    kqgMedium_default_volume = NULL;
  }
  // The tree must outlive its volumes: FreeVolume writes through the root's back field, which
  // points at tree->root, and walks tree->links.
  if (kqgMedia_tree != NULL) {
    MemFree(kqgMedia_tree);
    kqgMedia_tree = NULL;
  }
  for (int i = 0; i < 2; i++) {
    MemFree(kqgMedia[i]);
    kqgMedia[i] = NULL;
  }
  return 0;
}

void kq_Media_Free(kqMediumVolume* record) {
  if (record == NULL) return;
  kqVolume* const root = record->volume;
  if (root == NULL) {
    MemFree(record);
    return;
  }
  // The walk starts at the first child, not the root, because WalkVolumes also visits the siblings
  // of the volume it is given. The root is freed last, after its descendants.
  if (root->first_child != NULL) WalkVolumes(root->first_child, FreeMediaVolume, NULL);
  if (root->user != record) MemFree(record);
  FreeMediaVolume(root, NULL);
}

// ---- Volumes and trees ---------------------------------------------------------------

kqVolume* kq_Volume_Create(void* owner, const kqM34* matrix, kqShape* shape) {
  kqVolume* const volume = static_cast<kqVolume*>(
      owner != NULL ? MemAlloc(sizeof(kqVolume), KQ_MEM_ZERO | KQ_MEM_PARENT, owner)
                    : MemAlloc(sizeof(kqVolume), KQ_MEM_ZERO));
  if (volume == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  if (owner != NULL) volume->flags |= KQ_VOLUME_OWNED;
  if (matrix != NULL) {
    volume->matrix = *matrix;
  } else {
    kq_M34_Copy(&volume->matrix, kq_M34_Identity());
    // While this is set, TestObjectInVolume uses the shared identity and does not look at
    // volume->matrix. Code that writes the matrix later must clear it.
    volume->identity = 1;
  }
  if (shape != NULL) kq_Shape_Rebuild(shape);
  volume->shape = shape;
  return volume;
}

kqVolumeTree* kq_VolumeTree_Create(kqVolume* root, int make_default, float interval,
                                   kqVolumeCrossFn enter, kqVolumeCrossFn leave,
                                   kqVolumeStayFn stay, uint16_t tag) {
  int slot = 0;
  while (slot < KQ_VOLUME_TREES && kqgVolume_trees[slot] != NULL) slot++;
  if (slot == KQ_VOLUME_TREES) return NULL;
  // A volume belongs to one tree at most, so a root that already has one is refused before
  // anything is allocated.
  if (root != NULL && root->tree != NULL) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  kqVolumeTree* const tree =
      static_cast<kqVolumeTree*>(MemAlloc(sizeof(kqVolumeTree), KQ_MEM_ZERO));
  if (tree == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  if (root == NULL && make_default) {
    root = kq_Volume_Create(tree, NULL, NULL);
    if (root == NULL) {
      MemFree(tree);
      return NULL;
    }
    root->flags |= KQ_VOLUME_DEFAULT_ROOT;
  }
  tree->root = root;
  if (root != NULL) {
    root->tree = tree;
    root->back = &tree->root;
  }
  // The first free index plus one: with entries 0 and 1 taken the tree goes into entry 2 and its
  // slot is 3.
  tree->slot = static_cast<uint32_t>(slot + 1);
  tree->tag = tag;
  tree->interval = interval;
  tree->enter = enter;
  tree->leave = leave;
  tree->stay = stay;
  kqgVolume_trees[slot] = tree;
  return tree;
}

int kq_VolumeTree_AddVolume(kqVolumeTree* tree, kqVolume* volume) {
  if (tree == NULL || volume == NULL || volume->tree != NULL || volume->parent != NULL)
    return KQ_ERROR_INVALID_PARAMETER;
  volume->tree = tree;
  kqVolume* const root = tree->root;
  if (root == NULL) {
    tree->root = volume;
    volume->back = &tree->root;
    return 0;
  }
  // New volumes go to the front of the root's children, and the update takes the first child that
  // holds the object. If A and then B are added and overlap, B wins.
  volume->parent = root;
  volume->next = root->first_child;
  if (volume->next != NULL) volume->next->back = &volume->next;
  volume->back = &root->first_child;
  root->first_child = volume;
  return 0;
}

void kq_VolumeTree_SetActive(kqVolumeTree* tree, uint32_t value) {
  if (tree != NULL) tree->active = value;
}

kqVolume* kq_VolumeTree_GetRoot(const kqVolumeTree* tree) { return tree ? tree->root : NULL; }

// Does not test the object at once: current stays NULL, and the next due update starts from the
// root. The link points into the body's volume_links, so the object must leave its trees before
// its body is freed.
int kq_VolumeTree_AddObject(kqVolumeTree* tree, kqLump* object, uint32_t test_kind) {
  if (tree == NULL || object == NULL) return KQ_ERROR_INVALID_PARAMETER;
  kqPhysBody* const body = object->body;
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqVolumeTreeLink* const link =
      s_link_pool != 0 ? static_cast<kqVolumeTreeLink*>(MemPoolAlloc(s_link_pool, 0, NULL)) : NULL;
  if (link == NULL) return KQ_ERROR_NO_MEMORY;
  memset(link, 0, sizeof *link);
  link->tree = tree;
  link->object = object;
  link->test_kind = test_kind;
  link->next = tree->links;
  if (link->next != NULL) link->next->back = &link->next;
  link->back = &tree->links;
  tree->links = link;
  kqVolumeTreeLink** const head = reinterpret_cast<kqVolumeTreeLink**>(&body->volume_links);
  link->object_next = *head;
  if (link->object_next != NULL) link->object_next->object_back = &link->object_next;
  link->object_back = head;
  *head = link;
  return 0;
}

int kq_VolumeTree_RemoveObject(kqVolumeTree* tree, kqLump* object) {
  if (object == NULL || object->body == NULL) return KQ_ERROR_DYN_NOT_IN_TREE;
  for (kqVolumeTreeLink* l = static_cast<kqVolumeTreeLink*>(object->body->volume_links); l != NULL;
       l = l->object_next) {
    // A NULL tree matches whichever link comes first on the body. One link goes per call.
    if (tree == NULL || l->tree == tree) {
      UnlinkAndFree(l);
      return 0;
    }
  }
  return KQ_ERROR_DYN_NOT_IN_TREE;
}

int kq_VolumeTrees_RemoveObject(kqLump* object) {
  for (int i = 0; i < KQ_VOLUME_TREES; i++)
    if (kqgVolume_trees[i] != NULL) kq_VolumeTree_RemoveObject(kqgVolume_trees[i], object);
  return 0;
}

void kq_VolumeTree_Free(kqVolumeTree* tree) {
  if (tree == NULL) return;
  if (tree->root != NULL) WalkVolumes(tree->root, FreeVolume, tree);
  FreeLinks(tree);
  ClearSlot(tree);
  MemFree(tree);  // with the default root
}

// ---- The update ------------------------------------------------------------------------

void kq_VolumeTrees_Update(void) {
  const float t = kq_GetFramePeriod();
  for (int i = 0; i < KQ_VOLUME_TREES; i++) {
    kqVolumeTree* const tree = kqgVolume_trees[i];
    if (tree == NULL || tree->active == 0) continue;
    if (TreeIsDue(tree, t)) UpdateTree(tree);
  }
}

// Answers whether the volume holds the object, by the link's test kind. A volume without a shape
// holds everything. The point is in the volume's own space and stays zero unless the volume has
// KQ_VOLUME_LOCAL_POINT.
int TestObjectInVolume(const kqVolume* volume, const kqLump* object, uint32_t kind, kqV3* point) {
  const kqV3 zero = {{0.0f, 0.0f, 0.0f}};
  if (point != NULL) *point = zero;
  if (volume->shape == NULL) return 1;
  const kqPhysBody* const body = object != NULL ? object->body : NULL;
  if (body == NULL) return 0;
  const kqM34* const m = volume->identity ? &kqgVolume_identity : &volume->matrix;
  const int local = (volume->flags & KQ_VOLUME_LOCAL_POINT) != 0;
  switch (kind) {
    case KQ_VOLUME_TEST_ORIGIN:
    case KQ_VOLUME_TEST_COM: {
      kqV3 p = body->dyn_matrix.row[3];
      if (kind == KQ_VOLUME_TEST_COM) kq_M34_TransformPoint(&p, &body->com, &body->dyn_matrix);
      // The point is brought into the volume's space, not the shape into the world. With a volume
      // moved by (10, 0, 0) and not turned, an origin at (12, 0, 0) is tested as (2, 0, 0).
      p = OriginIn(p, m);
      if (point != NULL && local) *point = p;
      return kq_Shape_ContainsPoint(volume->shape, &p) != 0;
    }
    case KQ_VOLUME_TEST_BOX:
    case KQ_VOLUME_TEST_SHAPE: {
      if (body->shape == NULL) return 0;
      const int hit =
          kind == KQ_VOLUME_TEST_BOX
              ? kq_Shape_IntersectsBox(volume->shape, &body->shape->bounds, m, &body->dyn_matrix) ==
                    1
              : kq_Shape_IntersectsShape(volume->shape, body->shape, m, &body->dyn_matrix) != 0;
      if (hit && point != NULL && local) *point = OriginIn(body->dyn_matrix.row[3], m);
      return hit;
    }
    default: return 0;
  }
}

// Settles a link from the given volume; resident is 1 when the object was already there. Say it
// moves from child A to sibling B under root R. A is left with 0, R holds it, then B is entered,
// and last R is left with into_child 1. The link ends with B as current. Callbacks may free the
// link, so Alive is asked after them and before the link is read again.
int UpdateObjectInVolumes(kqVolumeTreeLink* link, kqVolume* volume, int resident) {
  kqLump* const object = link->object;
  if (object == NULL || object->body == NULL) return 0;
  const kqVolumeTree* const tree = link->tree;
  // Not inside: leave volume after volume up the tree until one holds it.
  while (!TestObjectInVolume(volume, object, link->test_kind, &link->point)) {
    if (!resident) return 0;
    link->current = NULL;
    if (Leave(link, volume, 0)) return 0;
    FireForObject(object, KQ_TRIGGER_VOLUME_LEAVE);
    if (!Alive(link)) return 0;
    volume = volume->parent;
    if (volume == NULL) return 0;
  }
  // Set before the children are tried, so that a child that holds the object can overwrite it with
  // a deeper volume.
  link->current = volume;
  int into_child = 0, child_won = 0;
  for (kqVolume* child = volume->first_child; child != NULL; child = child->next) {
    if (UpdateObjectInVolumes(link, child, 0)) {
      child_won = 1;
      if (!Alive(link)) return 0;
      // A transparent child takes the object without its parent being left: into_child stays 0, so
      // the parent's enter callback counts as a real entry.
      if ((child->flags & KQ_VOLUME_TRANSPARENT) == 0) {
        into_child = 1;
        if (Leave(link, volume, 1)) return 0;
      }
      break;
    }
    if (!Alive(link)) return 0;
  }
  if (resident) {
    // Stay goes to the innermost holding volume; when a child has just taken the object, its enter
    // callback has run instead. This also serves a parent the object has fallen back to, which
    // gets stay and no enter.
    if (!child_won) {
      const kqVolumeStayFn stay = StayOf(volume, tree);
      if (stay != NULL) stay(object, volume);
    }
    return 1;
  }
  const kqVolumeCrossFn enter = EnterOf(volume, tree);
  if (enter != NULL) enter(object, volume, into_child);
  if (!Alive(link)) return 1;
  FireForObject(object, KQ_TRIGGER_VOLUME_ENTER);
  return 1;
}

// Children first, then later siblings, then the volume itself, so the function may free what it is
// given. A non-zero code ends the walk. Recursion runs along siblings too, so stack use grows with
// the length of a sibling list.
int WalkVolumes(kqVolume* volume, kqVolumeWalkFn function, void* argument) {
  if (volume == NULL) return 0;
  if (volume->first_child != NULL) {
    const int code = WalkVolumes(volume->first_child, function, argument);
    if (code != 0) return code;
  }
  if (volume->next != NULL) {
    const int code = WalkVolumes(volume->next, function, argument);
    if (code != 0) return code;
  }
  return function(volume, argument);
}

int FreeVolume(kqVolume* volume, void* argument) {
  if (volume == NULL) return 0;
  kqVolumeTree* const tree = argument != NULL ? static_cast<kqVolumeTree*>(argument) : volume->tree;
  // Links resting in the volume must let go of it, or the next update would start from freed
  // memory. With current NULL they begin again at the root.
  if (tree != NULL)
    for (kqVolumeTreeLink* l = tree->links; l != NULL; l = l->next)
      if (l->current == volume) l->current = NULL;
  if (volume->back != NULL) *volume->back = volume->next;
  if (volume->next != NULL) volume->next->back = volume->back;
  for (kqVolume* child = volume->first_child; child != NULL; child = child->next) {
    child->parent = NULL;  // an orphan: its own walk frees it
  }
  volume->next = NULL;
  volume->back = NULL;
  volume->parent = NULL;
  volume->tree = NULL;
  if ((volume->flags & KQ_VOLUME_OWNED) == 0) MemFree(volume);
  return 0;
}

// ---- Media -------------------------------------------------------------------------------

void MediumEnterCallback(kqLump* object, kqVolume* volume, int into_child) {
  // The child's enter callback runs before its parent's, so the parent applying its medium here
  // would overwrite the one the child just gave.
  if (into_child) return;
  TakeMedium(object, volume, 1);
}

void MediumStayCallback(kqLump* object, kqVolume* volume) { TakeMedium(object, volume, 0); }

int kq_DynObject_SetMedium(kqLump* object, uint32_t flags, uint32_t mode, int recurse) {
  for (; object != NULL && object->body != NULL;) {
    const int code = JoinMedia(object, flags, mode);
    if (code != 0) return code;
    if (mode != 2) return 0;
    kqPhysBody* const body = object->body;
    // The recursive call passes recurse 1, so it covers the first child and its following bodies.
    // A caller passing 0 keeps the object's own siblings out of it.
    if (body->first_child != NULL && body->first_child->lump != NULL)
      kq_DynObject_SetMedium(body->first_child->lump, flags, 2, 1);
    if (!recurse || body->next == NULL) return 0;
    object = body->next->lump;
  }
  return object == NULL ? KQ_ERROR_INVALID_PARAMETER : KQ_ERROR_DYN_NOT_DYNAMIC;
}

int kq_DynObject_EnterMedia(kqLump* object, uint32_t flags, uint32_t mode) {
  // No flags means both effects, 0x1 for weight and 0x2 for drag.
  if (flags == 0) flags = 3;
  if (object == NULL) return KQ_ERROR_INVALID_PARAMETER;
  if (object->body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  for (; object != NULL && object->body != NULL;) {
    const int code = JoinMedia(object, flags, mode);
    if (code != 0 || mode != 2) return code;
    // Mode 2 goes down the chain of first children, one body per level, and ends at a body without
    // a child.
    const kqPhysBody* const child = object->body->first_child;
    object = child != NULL ? child->lump : NULL;
  }
  return 0;
}

void ApplyMediumToBody(kqLump* object, kqMedium* medium, uint32_t flags, int next, int children) {
  if (object == NULL || medium == NULL) return;
  // The following bodies in a loop, the children by recursion: a long chain
  // costs no stack.
  for (kqPhysBody* body = object->body; body != NULL; body = next ? body->next : NULL) {
    kqLump* const lump = body->lump;
    // A sleeping body is passed over together with its children, while the bodies that follow it
    // are still reached.
    if (lump == NULL || body->asleep != 0) continue;
    ApplyToOne(lump, medium, flags);
    if (children && body->first_child != NULL)
      ApplyMediumToBody(body->first_child->lump, medium, flags, 1, 1);
  }
}

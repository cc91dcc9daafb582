// Volumes, volume trees and media.
//
// A volume is a shape placed by a matrix (a volume without a shape contains
// everything); volumes form trees by first child and next sibling. Each of
// up to 32 volume trees keeps a list of linked objects; once per mechanics
// step kq_VolumeTrees_Update moves each linked object to the deepest volume
// that contains it, calling the volumes' enter, leave and stay callbacks
// (the tree's where a volume has none) and firing trigger type 20 on
// entering and 21 on leaving a volume. Callbacks and the acts they fire may
// remove any link or release any object.
//
// Media are one use of this: the media tree (tag 42, made by kq_Media_Init,
// its shape-less root carrying medium 0) gives each linked object a medium
// whose weight and drag factors become continuous actions on its body.
#ifndef KQ_DYNVOLUMES_H
#define KQ_DYNVOLUMES_H

#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;
struct kqShape;
struct kqVolume;
struct kqVolumeTree;

enum {
  KQ_VOLUME_TREES = 32,
  KQ_VOLUME_LINKS_PER_BLOCK = 16,
  KQ_VOLUME_LINK_INITIAL_BLOCKS = 8,
  KQ_MEDIA_TREE_TAG = 42
};

// kqVolume.flags.
enum : uint32_t {
  KQ_VOLUME_TRANSPARENT = 0x1,   // the parent is not told the object passed into it
  KQ_VOLUME_DEFAULT_ROOT = 0x2,  // a tree's own default root
  KQ_VOLUME_LOCAL_POINT = 0x4,   // tests report the object's point in local space
  KQ_VOLUME_OWNED = 0x10000      // a child block of another record, which frees it
};

// Test kinds of a link.
enum {
  KQ_VOLUME_TEST_ORIGIN = 0,
  KQ_VOLUME_TEST_COM = 1,
  KQ_VOLUME_TEST_BOX = 2,
  KQ_VOLUME_TEST_SHAPE = 3
};

// (object, volume, into-child flag) and (object, volume).
typedef void (*kqVolumeCrossFn)(kqLump* object, kqVolume* volume, int into_child);
typedef void (*kqVolumeStayFn)(kqLump* object, kqVolume* volume);
typedef int (*kqVolumeWalkFn)(kqVolume* volume, void* argument);

struct kqVolume {
  kqShape* shape;  // NULL: contains every object
  kqM34 matrix;
  uint32_t flags;         // KQ_VOLUME_*
  kqVolumeCrossFn enter;  // NULL: the tree's
  kqVolumeCrossFn leave;
  kqVolumeStayFn stay;
  void* user;  // a media volume's kqMediumVolume
  kqVolumeTree* tree;
  uint32_t identity;  // non-zero: the matrix is the identity
  kqVolume* next;
  kqVolume** back;  // the word that points at this volume
  kqVolume* first_child;
  kqVolume* parent;
};

struct kqVolumeTreeLink {
  kqVolume* current;  // the deepest volume that held the object, or NULL
  kqVolumeTree* tree;
  kqLump* object;
  uint32_t test_kind;  // KQ_VOLUME_TEST_*; others are contained only by shape-less volumes
  kqV3 point;          // written by the tests
  kqVolumeTreeLink* next;
  kqVolumeTreeLink** back;
  kqVolumeTreeLink* object_next;  // the object's links, from its body's volume_links
  kqVolumeTreeLink** object_back;
};

struct kqVolumeTree {
  kqVolume* root;
  uint32_t slot;  // slot number + 1
  kqVolumeTreeLink* links;
  uint32_t active;  // updated only while non-zero
  uint16_t tag;
  uint16_t pad;
  float interval;   // seconds; 0: every step
  float next_time;  // 0: not yet updated
  kqVolumeCrossFn enter;
  kqVolumeCrossFn leave;
  kqVolumeStayFn stay;
};

// Only the weight and drag factors have effects.
struct kqMedium {
  float density;
  float weight;
  float drag;
  uint32_t flags;
  uint32_t spare[4];
};

struct kqMediumVolume {
  kqVolume* volume;
  kqMedium* medium;
};

// The 32 tree slots (NULL: free), the shared identity, gravity, the two
// default media, the default medium volume and the media tree (NULL outside
// kq_Media_Init .. kq_Media_Release), and a hook told of an object's medium
// change (object, old, new), which nothing sets.
extern kqVolumeTree* kqgVolume_trees[KQ_VOLUME_TREES];
extern kqM34 kqgVolume_identity;
extern kqV3 kqgMedium_gravity;
extern kqMedium* kqgMedia[2];
extern kqMediumVolume* kqgMedium_default_volume;
extern kqVolumeTree* kqgMedia_tree;
extern void (*kqgMedium_change_hook)(kqLump* object, kqMedium* old_medium, kqMedium* new_medium);

// ---- Start and stop ------------------------------------------------------------------

// Clears the slots, makes the link pool, sets the identity. 0 or
// KQ_ERROR_NO_MEMORY; while the pool exists (a start-up retried), nothing.
int kq_Volumes_Init(void);
// Frees every tree still in a slot, then destroys the link pool. 0.
int kq_Volumes_DestroyLinkPool(void);
// The two default media, the default medium volume and the active media
// tree. 0 or KQ_ERROR_NO_MEMORY (what was made is released).
int kq_Media_Init(void);
// The media tree's links and slot, every volume below the default medium
// volume with its medium-volume record, then the two media. 0; safe twice.
int kq_Media_Release(void);
// Frees the volumes of the record's subtree, children first, each with its
// medium-volume record.
void kq_Media_Free(kqMediumVolume* record);

// ---- Volumes and trees ---------------------------------------------------------------

// A zero-filled volume, a child block of owner (KQ_VOLUME_OWNED) or from the
// heap; the matrix copied (rigid), else the identity; a shape is rebuilt
// first. NULL with KQ_ERROR_NO_MEMORY.
kqVolume* kq_Volume_Create(void* owner, const kqM34* matrix, kqShape* shape);
// The first free slot's tree: the root given (refused when it is in a tree
// already), else with make_default an identity shape-less root allocated
// under the tree. Callbacks may be NULL. NULL when no slot is free (or
// KQ_ERROR_NO_MEMORY, KQ_ERROR_INVALID_PARAMETER).
kqVolumeTree* kq_VolumeTree_Create(kqVolume* root, int make_default, float interval,
                                   kqVolumeCrossFn enter, kqVolumeCrossFn leave,
                                   kqVolumeStayFn stay, uint16_t tag);
// The root of an empty tree, else the first child of the root. 0, or
// KQ_ERROR_INVALID_PARAMETER for NULL or a volume already in a tree.
int kq_VolumeTree_AddVolume(kqVolumeTree* tree, kqVolume* volume);
void kq_VolumeTree_SetActive(kqVolumeTree* tree, uint32_t value);
kqVolume* kq_VolumeTree_GetRoot(const kqVolumeTree* tree);
// A new link (no current volume) at the head of the tree's and the object's
// lists. 0, KQ_ERROR_INVALID_PARAMETER, KQ_ERROR_DYN_NOT_DYNAMIC (no body)
// or KQ_ERROR_NO_MEMORY.
int kq_VolumeTree_AddObject(kqVolumeTree* tree, kqLump* object, uint32_t test_kind);
// Removes the object's first link to the tree (to any tree for NULL),
// calling nothing. 0, or KQ_ERROR_DYN_NOT_IN_TREE.
int kq_VolumeTree_RemoveObject(kqVolumeTree* tree, kqLump* object);
// The same for every tree in a slot. 0.
int kq_VolumeTrees_RemoveObject(kqLump* object);
// Frees the volumes, the links and the tree, and clears its slot.
void kq_VolumeTree_Free(kqVolumeTree* tree);

// ---- The update ------------------------------------------------------------------------

// Every active tree whose interval allows: each link moves to the deepest
// volume holding its object.
void kq_VolumeTrees_Update(void);
// 1 when the volume holds the object by the test kind; the point is written
// when asked for (the local point with KQ_VOLUME_LOCAL_POINT, else zero).
int TestObjectInVolume(const kqVolume* volume, const kqLump* object, uint32_t kind, kqV3* point);
// One link against a volume it was inside (resident) or not; 1 when the
// object ends inside it. The callbacks run as described above.
int UpdateObjectInVolumes(kqVolumeTreeLink* link, kqVolume* volume, int resident);
// Children first, then the following siblings, then the volume; stops at
// the first non-zero answer, which it returns.
int WalkVolumes(kqVolume* volume, kqVolumeWalkFn function, void* argument);
// Takes the volume out of its tree (argument: the tree, or NULL for the
// volume's own), clearing the links that stand in it, and frees it unless
// KQ_VOLUME_OWNED. 0.
int FreeVolume(kqVolume* volume, void* argument);

// ---- Media -------------------------------------------------------------------------------

// The media callbacks: the object takes the volume's medium (a volume
// without a medium record changes nothing) and its effects.
void MediumEnterCallback(kqLump* object, kqVolume* volume, int into_child);
void MediumStayCallback(kqLump* object, kqVolume* volume);
// Links the object into the media tree (once), with the effect flags (bit
// 0 weight, bit 1 drag), medium 0 and the mode; mode 2 does the same for the
// whole hierarchy (with recurse, the next bodies of the chain too).
int kq_DynObject_SetMedium(kqLump* object, uint32_t flags, uint32_t mode, int recurse);
// The same with flags 0 taken as 3; mode 2 goes on down the first children.
int kq_DynObject_EnterMedia(kqLump* object, uint32_t flags, uint32_t mode);
// The medium's weight and drag as continuous actions on the body (nothing
// while its needs-move byte is set), then with next its following bodies
// and with children its child bodies, each passing both on.
void ApplyMediumToBody(kqLump* object, kqMedium* medium, uint32_t flags, int next, int children);

#endif

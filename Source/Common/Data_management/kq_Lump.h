// Lumps: the nodes of the engine's scene graph.
//
// A lump has a type, a place in a tree (first child, parent, next sibling),
// a 3x4 matrix relative to its parent (or to the world with
// KQ_LUMP_FLAG_GLOBAL_MATRIX) and a payload whose kind depends on the type.
// Trees belong to whoever holds their root; kq_Lump_DestroyTree frees one.
#pragma once

#include <stdint.h>

#include "kq_Matrix.h"

struct kqDynElement;
struct kqPhysBody;
struct kqMaterial;
struct kqModel;
struct kqEmitter;
struct kq_IMGMAP;

enum {
  KQ_LUMP_TYPE_NULL = 0,
  KQ_LUMP_TYPE_MODEL = 1,
  KQ_LUMP_TYPE_SPLINE = 2,
  KQ_LUMP_TYPE_SKINNED_MODEL = 3,
  KQ_LUMP_TYPE_POLYLINE = 4,
  KQ_LUMP_TYPE_LOD = 5,
  KQ_LUMP_TYPE_DIRLIGHT = 6,
  KQ_LUMP_TYPE_POINTLIGHT = 7,
  KQ_LUMP_TYPE_SPOTLIGHT = 8,
  KQ_LUMP_TYPE_FLARELIGHT = 9,
  KQ_LUMP_TYPE_AMBIENTLIGHT = 10,
  KQ_LUMP_TYPE_CAMERA = 11,
  KQ_LUMP_TYPE_BOUNDS = 12,
  KQ_LUMP_TYPE_SOUND = 13,
  KQ_LUMP_TYPE_PARTICLE_EMITTER = 14,
  KQ_LUMP_TYPE_STENCIL_SHADOW = 15,
  KQ_LUMP_TYPE_CLIPPED_MODEL = 16,
  KQ_LUMP_TYPE_LIGHT = 17,
  KQ_LUMP_TYPE_PORTALS_ROOT = 18,
  KQ_LUMP_TYPE_SKIDMARKS = 19,
  KQ_LUMP_TYPE_QUADBLOCKARRAY = 20,
  KQ_LUMP_TYPE_UNKNOWN = 21,
  // Type 22 is a second model type without a name of its own.
  KQ_LUMP_TYPE_MODEL2 = 22
};

enum {
  KQ_LUMP_TYPE_COUNT = 23  // per-type counters for types 0..22
};

enum : uint32_t {
  KQ_LUMP_FLAG_CREATED = 0x1,
  KQ_LUMP_FLAG_MIRRORED = 0x2,
  KQ_LUMP_FLAG_BORROWED_MATERIAL = 0x400,
  KQ_LUMP_FLAG_TRIGGER_A = 0x4000,
  KQ_LUMP_FLAG_TRIGGER_B = 0x8000,
  KQ_LUMP_FLAG_MOVING_PORTAL = 0x200000,
  KQ_LUMP_FLAG_OWNS_OCTREE = 0x400000,
  KQ_LUMP_FLAG_GLOBAL_MATRIX = 0x40000000
};

// Byte layout (32-bit build, 172 bytes), read by the dynamics by word:
//   0 dyn_element   4 body   8 flags   12 type  14 debug_display_flags
//  16 sync_next (the dynamics' incoming-state queue link)
//  20 first_child  24 parent  28 next_sibling  32 matrix (48 bytes)
//  80 object_pool_index  82 pool_flags  84 octree_or_bounds  88 payload
//  92 material  96 collision_group_bits  100 name  104 portal_holders
// 108 reserved words for the dynamics, zero.
struct kqLump {
  kqDynElement* dyn_element;
  kqPhysBody* body;
  uint32_t flags;
  uint8_t type;
  uint8_t pad0;
  uint16_t debug_display_flags;
  kqLump* sync_next;
  kqLump* first_child;
  kqLump* parent;
  kqLump* next_sibling;
  kqM34 matrix;
  uint16_t object_pool_index;
  uint16_t pool_flags;
  void* octree_or_bounds;
  void* payload;
  kqMaterial* material;
  uint32_t collision_group_bits;
  char* name;
  void* portal_holders;
  uint32_t reserved[16];
};

#if defined(KQ_WIN32) || UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqLump) == 172, "kqLump is 172 bytes in the 32-bit builds");
#endif

// Payload records handled by the lump code.
struct kqPolylineNode {
  kqPolylineNode* next;
};

struct kqPolyline {
  int32_t ref_count;
  void* cleared_on_release;
  kqPolylineNode* head;
  kqPolylineNode* tail;
};

struct kqQuadBlockArray {
  void* block;
  kq_IMGMAP* image;
  int32_t ref_count;
};

struct kqSkidmarkEntry {
  void* block;
};

struct kqSkidmarks {
  uint32_t count;
  kqSkidmarkEntry* entries;
  kq_IMGMAP* image;
  kqLump* lump;
};

struct kqStencilShadow {
  kqModel* model;
};

// Live lump statistics, raised by create and lowered by destroy.
struct kqLumpStats {
  int32_t count;
  int32_t bytes;
  int32_t per_type[KQ_LUMP_TYPE_COUNT];
};
extern kqLumpStats kqgLump_stats;

// New lump of the type, zeroed, flag bit 0 set, identity matrix, name copied.
// NULL with kqgLast_error = KQ_ERROR_NO_MEMORY when the block cannot be had.
kqLump* kq_Lump_Create(uint8_t type, const char* name);
// Light lump of type 6..10 with its kqLight payload; matrix copied or identity.
// flare_data is NULL or six words. NULL for another type or without memory.
kqLump* kq_Lump_CreateLight(uint8_t type, const kqM34* matrix, uint32_t colour, uint32_t extra,
                            const uint32_t* flare_data);
// Camera lump named "camera" with its kqCamera payload (field of view in degrees).
kqLump* kq_Lump_CreateCamera(const kqM34* matrix, float fov_degrees);

// Makes child the first child of parent, detaching it first. 30 for NULL or
// equal lumps and when parent lies inside child's own subtree (a cycle).
// Attaching a camera is a fatal failed check.
int kq_Lump_Attach(kqLump* parent, kqLump* child);
// Unlinks the lump from its parent: 0, or 51 when the parent does not list it.
int kq_Lump_Detach(kqLump* lump);

// Replaces the name with a copy of name (NULL clears); name may be the
// lump's own current name.
void kq_Lump_SetName(kqLump* lump, const char* name);
char* kq_Lump_GetName(const kqLump* lump);

// Replaces the payload, letting go of the old one and taking the new one as
// the lump's type requires. Setting the current payload again does nothing.
void kq_Lump_SetObject(kqLump* lump, void* payload);

// What a lump does with a payload of one type, for payloads whose owners sit
// above the lumps (the particles): each owner fills its types' entries when
// its library opens, so that the lumps need to know nothing of it. A NULL
// function does nothing (no model).
struct kqLumpPayloadOps {
  void (*destroy)(kqLump* lump);                // the lump is destroyed: let go of its payload
  void (*leave)(kqLump* lump, void* payload);   // kq_Lump_SetObject replaces the payload
  void (*arrive)(kqLump* lump, void* payload);  // kq_Lump_SetObject gives the payload
  kqModel* (*model)(const void* payload);       // for kq_Lump_GetModel
};
// Fills the entry of a type below KQ_LUMP_TYPE_COUNT (NULL empties it); the
// record is kept, not copied.
void kq_Lump_SetPayloadOps(uint32_t type, const kqLumpPayloadOps* ops);
// The model a lump shows, by its type; NULL for none.
kqModel* kq_Lump_GetModel(const kqLump* lump);

// out = the matrix taking coordinates of a's space into b's; NULL is the world.
void kq_Lump_GetRelativeM34(kqM34* out, const kqLump* a, const kqLump* b);
// Turns a parent-relative matrix into a world one (sets the global flag) and back.
void kq_Lump_MakeMatrixGlobal(kqLump* lump);
void kq_Lump_MakeMatrixLocal(kqLump* lump);

// One step of a depth-first walk of root's subtree (root itself excluded);
// current must lie in that subtree. NULL at the end.
kqLump* kq_Lump_NextInTree(const kqLump* current, const kqLump* root);

// Destroys one lump (detached first; its children are left alone). Returns 0.
int kq_Lump_Destroy(kqLump* lump);
// Destroys the lump and everything below it, children first. NULL is fine.
int kq_Lump_DestroyTree(kqLump* lump);
// Clears the per-type counters (engine start-up).
void kq_Lump_ResetCounters(void);

// Reference count +1 (the polyline must not be NULL).
void kq_Polyline_AddRef(kqPolyline* polyline);
// Reference count -1; below 1 the polyline and its nodes are freed. NULL is ignored.
void kq_Polyline_Release(kqPolyline* polyline);
// Reference count +1 (the array must not be NULL).
void kq_QuadBlockArray_AddRef(kqQuadBlockArray* array);
// Reference count -1; below 1 the array, its blocks and one reference of its
// image are freed. NULL is ignored.
void kq_QuadBlockArray_Release(kqQuadBlockArray* array);
// Frees the skid marks, their blocks and one reference of their image. NULL is ignored.
void kq_Skidmarks_Release(kqSkidmarks* marks);
// Frees the shadow and releases its model. NULL is ignored.
void kq_StencilShadow_Release(kqStencilShadow* shadow);

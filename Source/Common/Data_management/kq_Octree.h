// Loose octrees over the faces of a world's models and the scene objects
// placed in it, queried by box.
//
// Octrees are made by loaders; this file gives the records as the query
// reads them, the query and the destruction. A lump (KQ_LUMP_FLAG_OWNS_OCTREE)
// or a model may own one; it goes with its owner.
//
// Queries do not nest: one query state exists, and kq_Octree_IsQueryRunning
// and kq_Octree_GetCurrent tell other code (the dynamics, which defer moves
// while a query walks the scene) that one is under way. Every face and every
// object is offered at most once per query, although loose leaves share
// them: faces carry visited bits per face group, cleared lazily at the next
// query for the groups the last one touched; objects carry the stamp of the
// query that last saw them.
#pragma once

#include <stdint.h>

#include "kq_BBox.h"

struct kqLump;
struct kqModel;
struct kqOctreeLeaf;
struct kqOctreeObject;
struct kqOctreeObjectRef;

// An inner node. Octant i takes the upper half of each split axis whose bit
// is set in i (bit 0 x, bit 1 y, bit 2 z) and the lower half otherwise; an
// axis the node does not split keeps the node's extent, and an octant that
// uses an unsplit axis's bit does not exist.
struct kqOctreeNode {
  uint8_t split;   // bit 0: splits x, bit 1: y, bit 2: z
  uint8_t leaves;  // bit i: child i is a kqOctreeLeaf, else a kqOctreeNode
  uint16_t pad;
  void* child[8];  // NULL: an empty octant
};

// Face list of a leaf: a sequence of groups of u16 values. A group starts
// with a face-group index, followed by face entries: v <= 0xFF00 names face
// v; 0xFF01 to 0xFFFD names the (v & 0xFF) faces after the last face named
// (a run; before any face it starts at face 0). The last face named carries
// over from one group to the next within a leaf; a group the query skips
// (its lump not selected) names none. 0xFFFE ends the group and another
// follows; 0xFFFF ends the group and the list. The lists come from loaders:
// a group index from group_count on, and a face from the group's face_count
// on, are skipped.
enum : uint16_t {
  KQ_OCTREE_LAST_FACE = 0xFF00,
  KQ_OCTREE_RUN_FIRST = 0xFF01,
  KQ_OCTREE_RUN_LAST = 0xFFFD,
  KQ_OCTREE_NEXT_GROUP = 0xFFFE,
  KQ_OCTREE_END = 0xFFFF
};

struct kqOctreeLeaf {
  uint16_t* faces;  // NULL: none
  kqOctreeObjectRef* objects;
};

// The faces of one model in the octree.
struct kqOctreeFaceGroup {
  kqLump* lump;         // its collision group bits select the group
  kqM34* transform;     // model space to octree space; NULL: none
  uint16_t face_count;  // faces the leaves may name, and the visited bits
  uint16_t dirty_link;  // 1 + the next group on the dirty list, 0 at its end
  kqModel* model;       // faces read through kq_Model_GetFaceVertices
  uint32_t* visited;    // (face_count + 31) / 32 words, a bit per face
  uint32_t on_dirty;    // non-zero while the group is on the dirty list
};

struct kqOctreeObjectRef {
  kqOctreeObjectRef* next;
  kqOctreeObject* object;
};

// A scene object, as far as the query reads it.
struct kqOctreeObject {
  kqBBox* box;       // in the object's own space
  kqM34* transform;  // object space to octree space; NULL: none
  kqLump* lump;      // its collision group bits select the object
  uint32_t stamp;    // the query that last saw it
};

// The pools of an octree's records, in this order.
enum {
  KQ_OCTREE_POOL_NODE = 0,    // "kqOctreeNode"
  KQ_OCTREE_POOL_LEAF,        // "kqOctreeLeaf"
  KQ_OCTREE_POOL_OBJECT,      // "kqOctreeObject"
  KQ_OCTREE_POOL_OBJECT_REF,  // "kqOctreeObjectRef"
  KQ_OCTREE_POOL_LEAF_REF,    // "kqOctreeLeafRef"
  KQ_OCTREE_POOL_BBOX,        // "kqBBox"
  KQ_OCTREE_POOLS
};

// Nodes, leaves, objects and their references lie in the six pools; the
// face-group array, the visited bits and the leaf face lists are child
// blocks of the record, freed with it.
struct kqOctree {
  kqOctreeNode* root;
  kqBBox bounds;  // the root's box, octree space
  kqOctreeFaceGroup* groups;
  uint32_t stamp;  // raised at each query, never 0
  uint32_t pools[KQ_OCTREE_POOLS];
  kqOctreeObjectRef* objects;  // every object of the octree
  uint16_t dirty;              // 1 + the first group on the dirty list, 0: empty
  uint16_t group_count;        // entries of groups; larger indices are skipped
};

// Face callback: (face group, face index, user value); 0 goes on, any
// other value ends the query with it.
typedef int (*kqOctreeFaceCallback)(kqOctreeFaceGroup* group, int face, void* user);
// Object callback: (object, user value); 0 goes on, any other value ends
// the query with it.
typedef int (*kqOctreeObjectCallback)(kqOctreeObject* object, void* user);

// Offers the faces and objects of the octree that meet box (query space)
// to the callbacks; each may be NULL. octree_to_query and query_to_octree
// map between the spaces (NULL: derived from the other by inverting it, or
// none when both are NULL). octree_box is the query box already in octree
// space, or NULL to derive it. Faces and objects are offered only when
// (their lump's collision group bits & mask) == match. Answers 0, the first
// non-zero callback answer, or KQ_ERROR_SEARCH_IN_PROGRESS when called while
// a query runs (that query goes on unharmed).
int kq_Octree_Query(kqOctree* octree, const kqBBox* box, const kqM34* octree_to_query,
                    const kqM34* query_to_octree, const kqBBox* octree_box,
                    kqOctreeFaceCallback face_callback, kqOctreeObjectCallback object_callback,
                    void* user, uint32_t mask, uint32_t match);
// 1 while a query runs (inside its callbacks), else 0.
int kq_Octree_IsQueryRunning(void);
// The octree of the running query, NULL when none runs.
kqOctree* kq_Octree_GetCurrent(void);
// Frees the record (with its child blocks), then destroys its six pools.
// NULL does nothing.
void kq_Octree_Destroy(kqOctree* octree);

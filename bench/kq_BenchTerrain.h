// The terrain of the octree benchmarks: four models of 112 x 112 cells of
// 2 m (100,352 faces) on a gentle height field, and a loose octree over
// their faces built by splitting x and z until a node holds 24 faces.
#ifndef KQ_BENCH_TERRAIN_H
#define KQ_BENCH_TERRAIN_H

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Octree.h"

namespace bench_terrain {

// Makes a height-field mesh and the octree that indexes it. TerrainModel fills one model's vertex
// and face arrays; BuildOctree boxes every face of the models it is given and passes those boxes,
// with the box around them all, to a Builder. The Builder recurses from that box down to leaves,
// which store only group and face numbers, a group number being the model's index in the array.
// Nodes and leaves come from the octree's pools, so the pools have to exist before Build runs.
enum {
  kCells = 112,     // cells per model side; two faces per cell
  kModels = 4,      // 2 x 2 models
  kLeafFaces = 24,  // a node with at most this many faces becomes a leaf
  kMaxDepth = 12
};
const float kCell = 2.0f;

// Stays between 1 and 9. It depends only on world position, so models that share an edge get the
// same heights along it.
inline float Height(float x, float z) { return 5.0f + 4.0f * sinf(x * 0.05f) * cosf(z * 0.07f); }

// One model of kCells x kCells cells whose corner lies at (x0, z0).
inline kqModel* TerrainModel(float x0, float z0) {
  kqModel* model = kq_Model_Alloc();
  kqModelPrep* prep = (kqModelPrep*)MemAlloc(sizeof(kqModelPrep), KQ_MEM_ZERO);
  model->prep = prep;
  // One more vertex than cells per side: 113 x 113 = 12,769 vertices.
  const int side = kCells + 1;
  prep->vertex_count = side * side;
  prep->float3[0] = (kqV3*)MemAlloc((uint32_t)(side * side * sizeof(kqV3)), 0);
  for (int i = 0; i < side; i++)
    for (int j = 0; j < side; j++) {
      const float x = x0 + (float)i * kCell, z = z0 + (float)j * kCell;
      prep->float3[0][i * side + j] = {{x, Height(x, z), z}};
    }
  // 25,088 faces, which fits the 16-bit face numbers used in FaceRef and in the leaf lists.
  prep->face_count = kCells * kCells * 2;
  prep->faces =
      (kqModelFace*)MemAlloc((uint32_t)(prep->face_count * sizeof(kqModelFace)), KQ_MEM_ZERO);
  int f = 0;
  for (int i = 0; i < kCells; i++)
    for (int j = 0; j < kCells; j++) {
      // Vertices run along z first, so b is a's neighbour in z and c its neighbour in x. Cell i =
      // 1, j = 2 gives a = 115, b = 116, c = 228, d = 229. Both triangles wind the same way round.
      const uint32_t a = (uint32_t)(i * side + j), b = a + 1, c = a + (uint32_t)side, d = c + 1;
      prep->faces[f].v[0] = a;
      prep->faces[f].v[1] = b;
      prep->faces[f].v[2] = c;
      f++;
      prep->faces[f].v[0] = b;
      prep->faces[f].v[1] = d;
      prep->faces[f].v[2] = c;
      f++;
    }
  prep->material_group_count = 1;
  prep->material_groups =
      (kqModelMaterialGroup*)MemAlloc(sizeof(kqModelMaterialGroup), KQ_MEM_ZERO);
  return model;
}

struct FaceRef {
  uint16_t group;
  uint16_t face;
  kqBBox box;
};

class Builder {
public:
  explicit Builder(kqOctree* octree) : octree_(octree) {}

  // A child for the faces within box: a leaf, or a node splitting x and z.
  void* Build(const kqBBox& box, const std::vector<FaceRef>& faces, int depth, bool* is_leaf) {
    // A face on a split plane goes to both sides, so splitting may not bring the count down; the
    // depth limit ends the recursion then.
    if ((int)faces.size() <= kLeafFaces || depth >= kMaxDepth) {
      *is_leaf = true;
      return Leaf(faces);
    }
    kqOctreeNode* node =
        (kqOctreeNode*)MemPoolAllocArg(octree_->pools[KQ_OCTREE_POOL_NODE], KQ_MEM_ZERO, NULL);
    // Bits 0 and 2: split on x and z, not on y.
    node->split = 5;
    for (int i = 0; i < 8; i++) {
      // Bit 1 would be the upper y half; only children 0, 1, 4 and 5 are used, each with the full
      // y range of its parent.
      if (i & 2) continue;
      kqBBox child = box;
      for (int axis = 0; axis < 3; axis += 2) {
        const float mid = (box.min.v[axis] + box.max.v[axis]) * 0.5f;
        if (i & (1 << axis)) {
          child.min.v[axis] = mid;
        } else {
          child.max.v[axis] = mid;
        }
      }
      // A face overlapping several children is listed in each of them.
      std::vector<FaceRef> inside;
      for (const FaceRef& f : faces)
        if (kq_BBox_Overlaps(&f.box, &child)) inside.push_back(f);
      if (inside.empty()) continue;
      bool leaf = false;
      node->child[i] = Build(child, inside, depth + 1, &leaf);
      // Children are untyped pointers; this bit tells a leaf from a node.
      if (leaf) node->leaves |= (uint8_t)(1 << i);
    }
    *is_leaf = false;
    return node;
  }

private:
  // The run-length face list of the faces, grouped and sorted.
  kqOctreeLeaf* Leaf(std::vector<FaceRef> faces) {
    kqOctreeLeaf* leaf =
        (kqOctreeLeaf*)MemPoolAllocArg(octree_->pools[KQ_OCTREE_POOL_LEAF], KQ_MEM_ZERO, NULL);
    std::sort(faces.begin(), faces.end(), [](const FaceRef& a, const FaceRef& b) {
      return a.group != b.group ? a.group < b.group : a.face < b.face;
    });
    std::vector<uint16_t> list;
    for (size_t i = 0; i < faces.size(); i++) {
      if (i == 0 || faces[i].group != faces[i - 1].group) {
        if (i != 0) list.push_back(KQ_OCTREE_NEXT_GROUP);
        list.push_back(faces[i].group);
        list.push_back(faces[i].face);
        continue;
      }
      const uint16_t last = faces[i - 1].face;
      // The last value is a run only if it lies in the run range, so face numbers must stay below
      // KQ_OCTREE_RUN_FIRST. A run already at KQ_OCTREE_RUN_LAST is followed by a new one.
      if (faces[i].face == last + 1 && list.back() >= KQ_OCTREE_RUN_FIRST &&
          list.back() < KQ_OCTREE_RUN_LAST) {
        list.back()++;
      } else if (faces[i].face == last + 1) {
        list.push_back(KQ_OCTREE_RUN_FIRST);
      } else {
        list.push_back(faces[i].face);
      }
    }
    list.push_back(KQ_OCTREE_END);
    leaf->faces =
        (uint16_t*)MemAlloc((uint32_t)(list.size() * sizeof(uint16_t)), KQ_MEM_PARENT, octree_);
    memcpy(leaf->faces, list.data(), list.size() * sizeof(uint16_t));
    list_values_ += list.size();
    return leaf;
  }

  kqOctree* octree_;

public:
  // Total 16-bit values over all leaf lists, group numbers and markers included.
  size_t list_values_ = 0;
};

inline kqOctree* BuildOctree(kqModel* const models[kModels], size_t* list_values,
                             kqLump* const* group_lumps = NULL) {
  kqOctree* octree = (kqOctree*)MemAlloc(sizeof(kqOctree), KQ_MEM_ZERO);
  // Names and sizes must both follow the order of the pool indices.
  const char* const names[KQ_OCTREE_POOLS] = {"kqOctreeNode",    "kqOctreeLeaf",
                                              "kqOctreeObject",  "kqOctreeObjectRef",
                                              "kqOctreeLeafRef", "kqBBox"};
  const uint32_t sizes[KQ_OCTREE_POOLS] = {sizeof(kqOctreeNode),   sizeof(kqOctreeLeaf),
                                           sizeof(kqOctreeObject), sizeof(kqOctreeObjectRef),
                                           2 * sizeof(void*),      sizeof(kqBBox)};
  for (int i = 0; i < KQ_OCTREE_POOLS; i++)
    octree->pools[i] = MemCreatePool(sizes[i], 256, 1, names[i], 0);
  octree->group_count = kModels;
  octree->groups = (kqOctreeFaceGroup*)MemAlloc(kModels * sizeof(kqOctreeFaceGroup),
                                                KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
  static kqLump no_lump_record;
  kqLump* const no_lump = &no_lump_record;
  std::vector<FaceRef> faces;
  // Inside out, so that the first face added sets every bound.
  kqBBox all = {{{1e30f, 1e30f, 1e30f}}, {{-1e30f, -1e30f, -1e30f}}};
  for (int g = 0; g < kModels; g++) {
    kqOctreeFaceGroup& group = octree->groups[g];
    group.lump = group_lumps != NULL ? group_lumps[g] : no_lump;
    group.model = models[g];
    group.face_count = (uint16_t)kq_Model_GetFaceCount(models[g]);
    // One bit per face, rounded up to whole 32-bit words: 25,088 faces take 784 words.
    group.visited = (uint32_t*)MemAlloc((group.face_count + 31u) / 32u * 4u,
                                        KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    for (int f = 0; f < group.face_count; f++) {
      kqV3 v[3];
      kq_Model_GetFaceVertices(models[g], f, &v[0], &v[1], &v[2]);
      FaceRef ref = {(uint16_t)g, (uint16_t)f, {v[0], v[0]}};
      for (int k = 1; k < 3; k++)
        for (int i = 0; i < 3; i++) {
          ref.box.min.v[i] = std::min(ref.box.min.v[i], v[k].v[i]);
          ref.box.max.v[i] = std::max(ref.box.max.v[i], v[k].v[i]);
        }
      kq_BBox_Add(&all, &ref.box);
      faces.push_back(ref);
    }
  }
  octree->bounds = all;
  Builder builder(octree);
  bool leaf = false;
  void* root = builder.Build(all, faces, 0, &leaf);
  // The root is typed as a node, so a lone leaf is hung under one as child 0.
  if (leaf) {
    kqOctreeNode* node =
        (kqOctreeNode*)MemPoolAllocArg(octree->pools[KQ_OCTREE_POOL_NODE], KQ_MEM_ZERO, NULL);
    node->child[0] = root;
    node->leaves = 1;
    root = node;
  }
  octree->root = (kqOctreeNode*)root;
  *list_values = builder.list_values_;
  return octree;
}

}  // namespace bench_terrain

#endif

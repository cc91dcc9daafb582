// Loose octree: the run-length face lists, visited bits and their lazy
// clearing, object stamps, the walk's octant order and closed boxes, the
// triangle-box test's stages, the two transforms, callbacks that stop a
// query or start another, and destruction with the owner.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "kq_Debug.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_ModelFaces.h"
#include "kq_Octree.h"
#include "kq_OctreeLocal.h"
#include "kq_OctreeReference.h"
#include "kq_TestModels.h"

namespace {

kqV3 P(float x, float y, float z) {
  kqV3 v = {{x, y, z}};
  return v;
}

kqBBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  kqBBox b = {P(x0, y0, z0), P(x1, y1, z1)};
  return b;
}

kqM34 Translation(float x, float y, float z) {
  kqM34 m = *kq_M34_Identity();
  m.row[3] = P(x, y, z);
  return m;
}

const kqBBox kEverywhere = Box(-1000, -1000, -1000, 1000, 1000, 1000);

// A model whose face i is a small triangle with its first corner at
// corners[i].
kqModel* TrianglesAt(const std::vector<kqV3>& corners) {
  std::vector<kqV3> positions;
  std::vector<TestFace> faces;
  for (const kqV3& c : corners) {
    const uint32_t n = (uint32_t)positions.size();
    positions.push_back(c);
    positions.push_back(P(c.v[0] + 0.1f, c.v[1], c.v[2]));
    positions.push_back(P(c.v[0], c.v[1] + 0.1f, c.v[2]));
    faces.push_back({n, n + 1, n + 2, 0, 0});
  }
  return MakeTestModel(positions, faces);
}

// n faces all at one point.
kqModel* TrianglesAtOrigin(int n) { return TrianglesAt(std::vector<kqV3>(n, P(0, 0, 0))); }

// What the callbacks saw.
struct Seen {
  std::vector<std::pair<int, int>> faces;  // (group index, face)
  std::vector<kqOctreeObject*> objects;
  int stop_after = -1;  // answer 7 at this many calls
  int calls = 0;
  kqOctree* octree = NULL;
};

int RecordFace(kqOctreeFaceGroup* group, int face, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->faces.push_back({(int)(group - seen->octree->groups), face});
  return ++seen->calls == seen->stop_after ? 7 : 0;
}

int RecordObject(kqOctreeObject* object, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->objects.push_back(object);
  return ++seen->calls == seen->stop_after ? 7 : 0;
}

class OctreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Model_InitList();
    MemGetStats(&start_);
  }
  void TearDown() override {
    if (octree_ != NULL) kq_Octree_Destroy(octree_);
    for (kqModel* m : models_) kq_Model_Release(m);
    for (kqLump* l : lumps_) kq_Lump_Destroy(l);
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(start_.pools, now.pools);
    MemShutdown();
  }

  // An octree record with its six pools, `groups` empty face groups and the
  // root's bounds.
  kqOctree* MakeOctree(const kqBBox& bounds, int groups) {
    static const char* const names[KQ_OCTREE_POOLS] = {"kqOctreeNode",    "kqOctreeLeaf",
                                                       "kqOctreeObject",  "kqOctreeObjectRef",
                                                       "kqOctreeLeafRef", "kqBBox"};
    static const uint32_t sizes[KQ_OCTREE_POOLS] = {
        sizeof(kqOctreeNode),      sizeof(kqOctreeLeaf), sizeof(kqOctreeObject),
        sizeof(kqOctreeObjectRef), 2 * sizeof(void*),    sizeof(kqBBox)};
    octree_ = (kqOctree*)MemAlloc(sizeof(kqOctree), KQ_MEM_ZERO);
    for (int i = 0; i < KQ_OCTREE_POOLS; i++)
      octree_->pools[i] = MemCreatePool(sizes[i], 16, 1, names[i], 0);
    octree_->bounds = bounds;
    octree_->group_count = (uint16_t)groups;
    octree_->groups = (kqOctreeFaceGroup*)MemAlloc((uint32_t)(groups * sizeof(kqOctreeFaceGroup)),
                                                   KQ_MEM_ZERO | KQ_MEM_PARENT, octree_);
    seen_.octree = octree_;
    return octree_;
  }

  void* FromPool(int pool) { return MemPoolAllocArg(octree_->pools[pool], KQ_MEM_ZERO, NULL); }

  kqOctreeNode* Node(uint8_t split) {
    kqOctreeNode* node = (kqOctreeNode*)FromPool(KQ_OCTREE_POOL_NODE);
    node->split = split;
    return node;
  }

  kqOctreeLeaf* Leaf(const std::vector<uint16_t>& faces) {
    kqOctreeLeaf* leaf = (kqOctreeLeaf*)FromPool(KQ_OCTREE_POOL_LEAF);
    if (!faces.empty()) {
      leaf->faces =
          (uint16_t*)MemAlloc((uint32_t)(faces.size() * sizeof(uint16_t)), KQ_MEM_PARENT, octree_);
      memcpy(leaf->faces, faces.data(), faces.size() * sizeof(uint16_t));
    }
    return leaf;
  }

  static void SetLeaf(kqOctreeNode* node, int i, kqOctreeLeaf* leaf) {
    node->child[i] = leaf;
    node->leaves |= (uint8_t)(1u << i);
  }

  // Face group index over model (taken over by the fixture), selected by
  // lump's bits (NULL: the shared lump with bits 0).
  void SetGroup(int index, kqModel* model, const kqM34* transform = NULL, kqLump* lump = NULL) {
    models_.push_back(model);
    kqOctreeFaceGroup& g = octree_->groups[index];
    g.lump = lump ? lump : Lump(0);
    g.model = model;
    g.transform = const_cast<kqM34*>(transform);
    g.face_count = (uint16_t)kq_Model_GetFaceCount(model);
    g.visited = (uint32_t*)MemAlloc(((g.face_count + 31u) / 32u) * 4u, KQ_MEM_ZERO | KQ_MEM_PARENT,
                                    octree_);
  }

  kqLump* Lump(uint32_t bits) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
    lump->collision_group_bits = bits;
    lumps_.push_back(lump);
    return lump;
  }

  kqOctreeObjectRef* Ref(kqOctreeObject* object, kqOctreeObjectRef* next) {
    kqOctreeObjectRef* ref = (kqOctreeObjectRef*)FromPool(KQ_OCTREE_POOL_OBJECT_REF);
    ref->object = object;
    ref->next = next;
    return ref;
  }

  // An object with its box from the pool, listed in the octree's list.
  kqOctreeObject* Object(const kqBBox& box, const kqM34* transform = NULL, uint32_t bits = 0) {
    kqOctreeObject* object = (kqOctreeObject*)FromPool(KQ_OCTREE_POOL_OBJECT);
    object->box = (kqBBox*)FromPool(KQ_OCTREE_POOL_BBOX);
    *object->box = box;
    object->transform = const_cast<kqM34*>(transform);
    object->lump = Lump(bits);
    octree_->objects = Ref(object, octree_->objects);
    return object;
  }

  // Faces of one query over everything, as (group, face).
  std::vector<std::pair<int, int>> QueryFaces(const kqBBox& box = kEverywhere, uint32_t mask = 0,
                                              uint32_t match = 0) {
    seen_.faces.clear();
    seen_.calls = 0;
    EXPECT_EQ(
        0, kq_Octree_Query(octree_, &box, NULL, NULL, NULL, RecordFace, NULL, &seen_, mask, match));
    return seen_.faces;
  }

  // The groups on the dirty list, walked with a bound.
  std::vector<int> DirtyGroups() {
    std::vector<int> list;
    for (uint32_t link = octree_->dirty; link != 0 && list.size() <= octree_->group_count;
         link = octree_->groups[link - 1].dirty_link)
      list.push_back((int)link - 1);
    return list;
  }

  kqMemStats start_;
  kqOctree* octree_ = NULL;
  std::vector<kqModel*> models_;
  std::vector<kqLump*> lumps_;
  Seen seen_;
};

typedef std::vector<std::pair<int, int>> Faces;

}  // namespace

// ---- Face lists ---------------------------------------------------------------------

TEST_F(OctreeTest, RunLengthFaceLists) {
  const struct {
    const char* what;
    std::vector<uint16_t> list;
    Faces faces;
  } cases[] = {
      {"a face, then a run after it",
       {5, 10, 0xFF03, 0xFFFF},
       {{5, 10}, {5, 11}, {5, 12}, {5, 13}}},
      {"a run before any face starts at face 0", {1, 0xFF03, 0xFFFF}, {{1, 0}, {1, 1}, {1, 2}}},
      {"the last face carries over to the next group",
       {0, 2, 0xFFFE, 1, 0xFF02, 4, 0xFFFF},
       {{0, 2}, {1, 3}, {1, 4}, {1, 4}}},
      {"single faces in any order", {3, 7, 1, 30, 0xFFFF}, {{3, 7}, {3, 1}, {3, 30}}},
      {"a group without faces", {2, 0xFFFE, 4, 6, 0xFFFF}, {{4, 6}}},
      {"faces past the group's count and group indices past the count are skipped",
       {5, 31, 32, 40, 0xFF02, 0xFFFE, 200, 1, 2, 0xFFFE, 6, 0, 0xFFFF},
       {{5, 31}, {6, 0}}},
      {"a run over the end of the group's faces", {0, 30, 0xFF05, 0xFFFF}, {{0, 30}, {0, 31}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeOctree(kEverywhere, 8);
    for (int g = 0; g < 8; g++) SetGroup(g, TrianglesAtOrigin(32));
    kqOctreeNode* root = Node(0);
    SetLeaf(root, 0, Leaf(c.list));
    octree_->root = root;
    Faces got = QueryFaces();
    // A face offered once per query: the repeated {1, 4} of the third case
    // is named twice but offered once.
    Faces expected;
    for (const auto& f : c.faces)
      if (std::find(expected.begin(), expected.end(), f) == expected.end()) expected.push_back(f);
    EXPECT_EQ(expected, got);
    kq_Octree_Destroy(octree_);
    octree_ = NULL;
    for (kqModel* m : models_) kq_Model_Release(m);
    models_.clear();
  }
}

// Groups whose lump bits do not match are skipped to their end (their
// faces are walked, not offered: the last face named still advances), and
// never reach the dirty list.
TEST_F(OctreeTest, GroupMaskAndMatch) {
  MakeOctree(kEverywhere, 3);
  SetGroup(0, TrianglesAtOrigin(8), NULL, Lump(0x3));
  SetGroup(1, TrianglesAtOrigin(8), NULL, Lump(0x5));
  SetGroup(2, TrianglesAtOrigin(8), NULL, Lump(0x2));
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 2, 0xFFFE, 1, 5, 0xFFFE, 2, 0xFF01, 0xFFFF}));
  EXPECT_EQ((Faces{{0, 2}, {2, 6}}), QueryFaces(kEverywhere, 0x6, 0x2));
  EXPECT_EQ((std::vector<int>{2, 0}), DirtyGroups());
  EXPECT_EQ(0u, octree_->groups[1].visited[0]);
  EXPECT_EQ((Faces{{1, 5}}), QueryFaces(kEverywhere, 0x6, 0x4));
  EXPECT_EQ((Faces{{0, 2}, {1, 5}, {2, 6}}), QueryFaces(kEverywhere, 0, 0));
}

// A run in a later group counts from the same face whatever the mask
// selects: group 1's run names faces 8 and 9 with or without group 0.
TEST_F(OctreeTest, ASkippedGroupStillAdvancesTheLastFace) {
  const struct {
    const char* what;
    uint32_t mask, match;
    Faces faces;
  } cases[] = {
      {"both groups", 0, 0, {{0, 5}, {0, 6}, {0, 7}, {1, 8}, {1, 9}}},
      {"group 0 skipped by its bits", 0x1, 0, {{1, 8}, {1, 9}}},
      {"group 0 skipped by the match", 0x2, 0x2, {{1, 8}, {1, 9}}},
      {"group 1 skipped", 0x3, 0x1, {{0, 5}, {0, 6}, {0, 7}}},
  };
  MakeOctree(kEverywhere, 2);
  SetGroup(0, TrianglesAtOrigin(16), NULL, Lump(0x1));
  SetGroup(1, TrianglesAtOrigin(16), NULL, Lump(0x2));
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 5, 0xFF02, 0xFFFE, 1, 0xFF02, 0xFFFF}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.faces, QueryFaces(kEverywhere, c.mask, c.match));
  }
}

// Two leaves share faces: each is offered once per query, and again in the
// next query after the lazy clearing.
TEST_F(OctreeTest, VisitedBitsAndLazyClearing) {
  MakeOctree(Box(0, 0, 0, 8, 8, 8), 3);
  SetGroup(0, TrianglesAtOrigin(40));
  SetGroup(1, TrianglesAtOrigin(40));
  SetGroup(2, TrianglesAtOrigin(40));
  kqOctreeNode* root = Node(1);
  SetLeaf(root, 0, Leaf({0, 1, 35, 0xFFFE, 1, 2, 0xFFFF}));
  SetLeaf(root, 1, Leaf({1, 2, 3, 0xFFFE, 0, 35, 0xFFFF}));
  octree_->root = root;
  const Faces once = {{0, 1}, {0, 35}, {1, 2}, {1, 3}};
  EXPECT_EQ(once, QueryFaces());
  const uint32_t stamp = octree_->stamp;
  EXPECT_NE(0u, stamp);
  // Group 0 is the list's tail with link 0; the second leaf names it again,
  // which must not add it twice (a loop the next clearing would never leave).
  EXPECT_EQ((std::vector<int>{1, 0}), DirtyGroups());
  EXPECT_EQ((1u << 1), octree_->groups[0].visited[0]);
  EXPECT_EQ((1u << 3), octree_->groups[0].visited[1]);
  EXPECT_EQ(once, QueryFaces());
  EXPECT_EQ(stamp + 1, octree_->stamp);

  // A query with neither callback still clears the bits and raises the stamp.
  EXPECT_EQ(0, kq_Octree_Query(octree_, &kEverywhere, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0));
  EXPECT_EQ(stamp + 2, octree_->stamp);
  EXPECT_EQ(0u, octree_->dirty);
  for (int g = 0; g < 3; g++) {
    EXPECT_EQ(0u, octree_->groups[g].visited[0] | octree_->groups[g].visited[1]) << g;
    EXPECT_EQ(0u, octree_->groups[g].dirty_link) << g;
  }
  // The stamp skips 0.
  octree_->stamp = 0xFFFFFFFFu;
  QueryFaces();
  EXPECT_EQ(1u, octree_->stamp);
}

TEST_F(OctreeTest, CallbackAnswerEndsTheQuery) {
  MakeOctree(kEverywhere, 1);
  SetGroup(0, TrianglesAtOrigin(10));
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 0xFF0A, 0xFFFF}));
  seen_.stop_after = 3;
  EXPECT_EQ(
      7, kq_Octree_Query(octree_, &kEverywhere, NULL, NULL, NULL, RecordFace, NULL, &seen_, 0, 0));
  EXPECT_EQ((Faces{{0, 0}, {0, 1}, {0, 2}}), seen_.faces);
  EXPECT_EQ(0, kq_Octree_IsQueryRunning());
  EXPECT_TRUE(kq_Octree_GetCurrent() == NULL);
  seen_.stop_after = -1;
  EXPECT_EQ(10u, QueryFaces().size());
}

// ---- The walk ---------------------------------------------------------------------------

// Octants in order 0 to 7, children's boxes halved on split axes only, an
// octant using an unsplit axis's bit skipped, and boxes that only touch
// the query box visited.
TEST_F(OctreeTest, OctantOrderAndChildBoxes) {
  MakeOctree(Box(0, 0, 0, 8, 8, 8), 1);
  std::vector<kqV3> corners;
  for (int i = 0; i < 8; i++)
    corners.push_back(P(i & 1 ? 6.0f : 2.0f, i & 2 ? 6.0f : 2.0f, i & 4 ? 6.0f : 2.0f));
  corners.push_back(P(2, 2, 2));
  SetGroup(0, TrianglesAt(corners));
  kqOctreeNode* root = Node(7);
  const int order[8] = {5, 0, 7, 2, 4, 1, 3, 6};
  for (int k = 0; k < 8; k++) {
    const int i = order[k];
    SetLeaf(root, i, Leaf({0, (uint16_t)i, 0xFFFF}));
  }
  octree_->root = root;
  EXPECT_EQ((Faces{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}), QueryFaces());

  // Only the upper-x octants.
  EXPECT_EQ((Faces{{0, 1}, {0, 3}, {0, 5}, {0, 7}}), QueryFaces(Box(5, 0, 0, 9, 9, 9)));
  kqOctreeNode* x_only = Node(1);
  SetLeaf(x_only, 0, Leaf({0, 0, 0xFFFF}));
  SetLeaf(x_only, 1, Leaf({0, 1, 0xFFFF}));
  SetLeaf(x_only, 2, Leaf({0, 8, 0xFFFF}));  // uses the unsplit y: does not exist
  root->child[0] = x_only;
  root->leaves &= (uint8_t)~1u;
  // Octant 0 of the root, [0,4]^3, is now a node halving x only: [0,2]
  // and [2,4]. The box meets [0,2] only on its face x = 2, which is enough
  // to reach face 0; face 8, named only in the octant that would use the
  // unsplit y, is never offered.
  const kqBBox touching = Box(2.0f, 1.5f, 1.5f, 2.5f, 2.5f, 2.5f);
  EXPECT_EQ((Faces{{0, 0}}), QueryFaces(touching));
}

// A child box that shares only a face with the query box is still visited.
TEST_F(OctreeTest, ChildTouchingTheQueryBoxIsVisited) {
  MakeOctree(Box(0, 0, 0, 8, 8, 8), 1);
  SetGroup(0, TrianglesAt({P(4, 1, 1), P(4.5f, 1, 1)}));
  kqOctreeNode* root = Node(1);
  SetLeaf(root, 1, Leaf({0, 0, 1, 0xFFFF}));  // octant [4,8] x [0,8] x [0,8]
  octree_->root = root;
  // The query box ends at x = 4: the child only touches it, and face 0's
  // corner lies on the box's face.
  EXPECT_EQ((Faces{{0, 0}}), QueryFaces(Box(3, 0, 0, 4, 2, 2)));
  EXPECT_EQ((Faces{}), QueryFaces(Box(3, 0, 0, 3.999f, 2, 2)));
}

// ---- Transforms ----------------------------------------------------------------------------

// Octree space is query space moved by +10 on x: the query box round the
// origin in query space finds the face at x = 10 in octree space.
TEST_F(OctreeTest, BothMatricesAndTheDerivedInverse) {
  MakeOctree(Box(-20, -20, -20, 20, 20, 20), 2);
  SetGroup(0, TrianglesAt({P(10, 0, 0), P(-10, 0, 0)}));
  // Group 1's model space is octree space turned 90 degrees about y and moved.
  static kqM34 model_to_octree;
  kq_M33_RotationY(&model_to_octree, 90.0f);  // +x to -z
  model_to_octree.row[3] = P(10, 0, 5);
  SetGroup(1, TrianglesAt({P(5, 0, 0)}), &model_to_octree);  // octree (10, 0, 0)
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 0, 1, 0xFFFE, 1, 0, 0xFFFF}));
  const kqM34 octree_to_query = Translation(-10, 0, 0), query_to_octree = Translation(10, 0, 0);
  const kqBBox box = Box(-1, -1, -1, 1, 1, 1);
  const Faces at_ten = {{0, 0}, {1, 0}};
  struct Case {
    const char* what;
    const kqM34* o2q;
    const kqM34* q2o;
    const kqBBox* octree_box;
  } cases[] = {
      {"octree-to-query only", &octree_to_query, NULL, NULL},
      {"query-to-octree only", NULL, &query_to_octree, NULL},
      {"both", &octree_to_query, &query_to_octree, NULL},
  };
  for (const Case& c : cases) {
    seen_.faces.clear();
    EXPECT_EQ(0, kq_Octree_Query(octree_, &box, c.o2q, c.q2o, c.octree_box, RecordFace, NULL,
                                 &seen_, 0, 0))
        << c.what;
    EXPECT_EQ(at_ten, seen_.faces) << c.what;
  }
  // The matrices in each other's places look 20 units the wrong way.
  seen_.faces.clear();
  kq_Octree_Query(octree_, &box, &query_to_octree, &octree_to_query, NULL, RecordFace, NULL, &seen_,
                  0, 0);
  EXPECT_EQ((Faces{{0, 1}}), seen_.faces);
  // A given octree-space box decides the walk; the face test stays in
  // query space. A box that misses the root finds nothing.
  const kqBBox outside = Box(30, 30, 30, 31, 31, 31);
  seen_.faces.clear();
  kq_Octree_Query(octree_, &box, &octree_to_query, NULL, &outside, RecordFace, NULL, &seen_, 0, 0);
  EXPECT_TRUE(seen_.faces.empty());
  const kqBBox root_box = octree_->bounds;
  seen_.faces.clear();
  kq_Octree_Query(octree_, &box, &octree_to_query, NULL, &root_box, RecordFace, NULL, &seen_, 0, 0);
  EXPECT_EQ(at_ten, seen_.faces);
  // No matrices: the query box is in octree space.
  EXPECT_EQ((Faces{}), QueryFaces(box));
  EXPECT_EQ((Faces{{0, 1}}), QueryFaces(Box(-11, -1, -1, -9, 1, 1)));
}

// ---- Objects ----------------------------------------------------------------------------------

TEST_F(OctreeTest, ObjectsOfferedOncePerQueryByStampAndMask) {
  MakeOctree(Box(0, 0, 0, 8, 8, 8), 0);
  static const kqM34 at_five = Translation(5, 5, 5);
  kqOctreeObject* a = Object(Box(1, 1, 1, 2, 2, 2));
  kqOctreeObject* b = Object(Box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), &at_five, 0x2);
  kqOctreeObject* c = Object(Box(7, 7, 7, 8, 8, 8));  // only in the octree's list
  kqOctreeNode* root = Node(1);
  kqOctreeLeaf* low = Leaf({});
  kqOctreeLeaf* high = Leaf({});
  low->objects = Ref(a, Ref(b, NULL));
  high->objects = Ref(b, Ref(a, NULL));
  SetLeaf(root, 0, low);
  SetLeaf(root, 1, high);
  octree_->root = root;
  auto query = [this](const kqBBox& box, uint32_t mask, uint32_t match, const kqM34* q2o) {
    seen_.objects.clear();
    EXPECT_EQ(0, kq_Octree_Query(octree_, &box, NULL, q2o, NULL, NULL, RecordObject, &seen_, mask,
                                 match));
    return seen_.objects;
  };
  typedef std::vector<kqOctreeObject*> Objects;
  EXPECT_EQ((Objects{a, b, c}), query(kEverywhere, 0, 0, NULL));
  EXPECT_EQ(octree_->stamp, a->stamp);
  EXPECT_EQ((Objects{a, b, c}), query(kEverywhere, 0, 0, NULL));  // offered again
  EXPECT_EQ((Objects{b}), query(kEverywhere, 0x2, 0x2, NULL));
  EXPECT_EQ((Objects{a, c}), query(kEverywhere, 0x2, 0, NULL));
  // The object's box is placed by its transform: b lies at 4.5 to 5.5.
  EXPECT_EQ((Objects{b}), query(Box(4, 4, 4, 4.5f, 4.5f, 4.5f), 0, 0, NULL));
  // The query box is placed by query-to-octree: round the origin, moved to 5.
  static const kqM34 to_five = Translation(5, 5, 5);
  EXPECT_EQ((Objects{b}), query(Box(-0.2f, -0.2f, -0.2f, 0.2f, 0.2f, 0.2f), 0, 0, &to_five));
  // A stop answer ends the object walk.
  seen_.stop_after = 2;
  seen_.calls = 0;
  seen_.objects.clear();
  EXPECT_EQ(7, kq_Octree_Query(octree_, &kEverywhere, NULL, NULL, NULL, NULL, RecordObject, &seen_,
                               0, 0));
  EXPECT_EQ((Objects{a, b}), seen_.objects);
}

// ---- Running queries ---------------------------------------------------------------------------

struct Nested {
  kqOctree* octree;
  int running = -1;
  kqOctree* current = NULL;
  int nested_result = 0;
  int faces = 0;
};

int StartAnotherQuery(kqOctreeFaceGroup*, int, void* user) {
  Nested* n = static_cast<Nested*>(user);
  n->running = kq_Octree_IsQueryRunning();
  n->current = kq_Octree_GetCurrent();
  const uint32_t stamp = n->octree->stamp;
  n->nested_result = kq_Octree_Query(n->octree, &kEverywhere, NULL, NULL, NULL, StartAnotherQuery,
                                     NULL, user, 0, 0);
  EXPECT_EQ(stamp, n->octree->stamp);  // the refused query touched nothing
  n->faces++;
  return 0;
}

TEST_F(OctreeTest, AQueryFromACallbackIsRefused) {
  MakeOctree(kEverywhere, 1);
  SetGroup(0, TrianglesAtOrigin(5));
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 0xFF05, 0xFFFF}));
  EXPECT_EQ(0, kq_Octree_IsQueryRunning());
  EXPECT_TRUE(kq_Octree_GetCurrent() == NULL);
  Nested n;
  n.octree = octree_;
  EXPECT_EQ(0, kq_Octree_Query(octree_, &kEverywhere, NULL, NULL, NULL, StartAnotherQuery, NULL, &n,
                               0, 0));
  EXPECT_EQ(1, n.running);
  EXPECT_EQ(octree_, n.current);
  EXPECT_EQ(KQ_ERROR_SEARCH_IN_PROGRESS, n.nested_result);
  EXPECT_EQ(5, n.faces);  // the running query went on to its end
  EXPECT_EQ(0, kq_Octree_IsQueryRunning());
  EXPECT_TRUE(kq_Octree_GetCurrent() == NULL);
}

// ---- Destruction --------------------------------------------------------------------------------

TEST_F(OctreeTest, DestroyFreesRecordChildrenAndPools) {
  MakeOctree(kEverywhere, 2);
  SetGroup(0, TrianglesAtOrigin(3));
  octree_->root = Node(0);
  SetLeaf(octree_->root, 0, Leaf({0, 1, 0xFFFF}));
  Object(Box(0, 0, 0, 1, 1, 1));
  kq_Octree_Destroy(octree_);  // TearDown checks blocks and pools
  octree_ = NULL;
  kq_Octree_Destroy(NULL);
}

TEST_F(OctreeTest, OwnersDestroyTheirOctrees) {
  kqOctree* first = MakeOctree(kEverywhere, 0);
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "world");
  lump->octree_or_bounds = first;
  lump->flags |= KQ_LUMP_FLAG_OWNS_OCTREE;
  kq_Lump_Destroy(lump);
  kqOctree* second = MakeOctree(kEverywhere, 0);
  kqModel* model = kq_Model_Alloc();
  model->octree = second;
  kq_Model_Release(model);
  octree_ = NULL;  // TearDown checks that both went
}

// ---- The triangle-box test ---------------------------------------------------------------------

TEST(OctreeTriangleBox, Stages) {
  const kqBBox box = Box(0, 0, 0, 1, 1, 1);
  const struct {
    const char* what;
    kqV3 a, b, c;
    int meets;
  } cases[] = {
      {"a corner inside", P(0.5f, 0.5f, 0.5f), P(5, 5, 5), P(5, 6, 5), 1},
      {"a corner on a face", P(1, 0.5f, 0.5f), P(5, 0.5f, 0.5f), P(5, 1, 0.5f), 1},
      {"wholly inside", P(0.1f, 0.1f, 0.1f), P(0.9f, 0.1f, 0.1f), P(0.1f, 0.9f, 0.9f), 1},
      {"an edge through the box", P(-1, 0.5f, 0.5f), P(2, 0.5f, 0.5f), P(2, 5, 0.5f), 1},
      {"an edge along a box edge", P(-1, 0, 0), P(2, 0, 0), P(0.5f, -3, -3), 1},
      {"a large triangle through a small box", P(-10, -10, 0.5f), P(10, -10, 0.5f), P(0, 20, 0.5f),
       1},
      {"slanted through the box, no corner or edge in it", P(-10, 0.5f, -10), P(10, 0.5f, -10),
       P(0, 0.5f, 30), 1},
      {"beyond the maximum x", P(1.5f, -5, -5), P(1.5f, 5, -5), P(2, 0, 9), 0},
      {"just beyond the maximum x", P(1.0001f, -5, -5), P(1.0001f, 5, -5), P(1.0001f, 0, 9), 0},
      {"a plane passing the corner", P(1.6f, 0, 0), P(0, 1.6f, 0), P(0, 0, 1.6f), 1},
      {"a plane just past the corner", P(3.01f, 0, 0), P(0, 3.01f, 0), P(0, 0, 3.01f), 0},
      {"round a corner, missing it", P(1.2f, -3, 0.5f), P(1.2f, 3, 0.5f), P(4, 0, 0.5f), 0},
      {"a small triangle in the plane of the box's diagonal, beside it", P(2, 2, -1), P(3, 3, -1),
       P(2.5f, 2.5f, 3), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.meets, Octree_TriangleMeetsBox(&c.a, &c.b, &c.c, &box)) << c.what;
    EXPECT_EQ(c.meets, Octree_TriangleMeetsBox(&c.c, &c.a, &c.b, &box)) << c.what;
  }
}

namespace {

// The straightforward separating-axis test: box normals, triangle normal,
// nine edge cross products. Answers the largest gap between the two
// projections over the axes: positive when some axis separates them,
// negative when they overlap on every axis.
float SeparationSAT(const kqV3 t[3], const kqBBox& box) {
  kqV3 centre, half;
  for (int i = 0; i < 3; i++) {
    centre.v[i] = (box.min.v[i] + box.max.v[i]) * 0.5f;
    half.v[i] = (box.max.v[i] - box.min.v[i]) * 0.5f;
  }
  kqV3 v[3], e[3];
  for (int k = 0; k < 3; k++) kq_V3_Sub(&v[k], &t[k], &centre);
  for (int k = 0; k < 3; k++) kq_V3_Sub(&e[k], &v[(k + 1) % 3], &v[k]);
  std::vector<kqV3> axes;
  for (int i = 0; i < 3; i++) {
    kqV3 a = P(0, 0, 0);
    a.v[i] = 1;
    axes.push_back(a);
  }
  kqV3 n;
  kq_V3_Cross(&n, &e[0], &e[1]);
  axes.push_back(n);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) {
      kqV3 u = P(0, 0, 0), a;
      u.v[i] = 1;
      kq_V3_Cross(&a, &u, &e[k]);
      axes.push_back(a);
    }
  float best = -1e30f;
  for (const kqV3& a : axes) {
    const float len = sqrtf(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]);
    if (len < 1e-6f) continue;
    float lo = 1e30f, hi = -1e30f;
    for (int k = 0; k < 3; k++) {
      const float p = v[k].v[0] * a.v[0] + v[k].v[1] * a.v[1] + v[k].v[2] * a.v[2];
      lo = p < lo ? p : lo;
      hi = p > hi ? p : hi;
    }
    const float r =
        half.v[0] * fabsf(a.v[0]) + half.v[1] * fabsf(a.v[1]) + half.v[2] * fabsf(a.v[2]);
    const float gap = (lo - r > -r - hi ? lo - r : -r - hi) / len;
    best = gap > best ? gap : best;
  }
  return best;
}

}  // namespace

// Against the separating-axis test on random triangles, away from the
// touching cases that rounding may decide either way.
TEST(OctreeTriangleBox, AgreesWithSeparatingAxes) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 16777216.0f;
  };
  const kqBBox box = Box(-1, -0.5f, -2, 1, 0.5f, 2);
  int meets = 0, misses = 0;
  for (int n = 0; n < 20000; n++) {
    kqV3 t[3];
    const float scale = n % 3 == 0 ? 12.0f : 5.0f;
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 3; i++) t[k].v[i] = (next() - 0.5f) * scale;
    const float s = SeparationSAT(t, box);
    if (fabsf(s) < 1e-3f) continue;
    const int expected = s < 0 ? 1 : 0;
    ASSERT_EQ(expected, Octree_TriangleMeetsBox(&t[0], &t[1], &t[2], &box))
        << n << " separation " << s;
    (expected ? meets : misses)++;
  }
  EXPECT_GT(meets, 2000);
  EXPECT_GT(misses, 2000);
}

// The same answer as the test it replaced, answer for answer: random
// triangles and boxes, and coordinates on a coarse grid so that corners lie
// on faces, edges along box edges and planes through box corners, the same
// grid nudged by a few units in the last place either way so that rounding
// decides, and each at several scales; degenerate triangles (repeated or
// collinear corners) included.
TEST(OctreeTriangleBox, SameAnswersAsBefore) {
  uint32_t seed = 777;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  enum Kind { kRandom, kGrid, kNudged, kKinds };
  auto coordinate = [&](Kind kind, float scale) {
    if (kind == kRandom) return ((float)next() / 16777216.0f - 0.5f) * 6.0f * scale;
    float x = (float)((int)(next() % 9) - 4) * 0.5f * scale;
    if (kind == kNudged)
      for (int steps = (int)(next() % 5) - 2; steps != 0; steps += steps < 0 ? 1 : -1)
        x = nextafterf(x, steps < 0 ? -INFINITY : INFINITY);
    return x;
  };
  const float scales[] = {1.0f, 1e-3f, 1e3f, 3e6f};
  int meets[kKinds] = {}, total[kKinds] = {};
  for (int n = 0; n < 600000; n++) {
    const Kind kind = (Kind)(n % kKinds);
    const float scale = scales[(n / kKinds) % 4];
    kqV3 t[3];
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 3; i++) t[k].v[i] = coordinate(kind, scale);
    if (n % 17 == 0) t[2] = t[n % 2];  // a repeated corner
    if (n % 19 == 0)
      for (int i = 0; i < 3; i++) t[2].v[i] = 2 * t[1].v[i] - t[0].v[i];  // collinear
    kqBBox box;
    for (int i = 0; i < 3; i++) {
      const float a = coordinate(kind, scale), b = coordinate(kind, scale);
      box.min.v[i] = a < b ? a : b;
      box.max.v[i] = a < b ? b : a;
    }
    const int expected = reference::Octree_TriangleMeetsBox(&t[0], &t[1], &t[2], &box);
    ASSERT_EQ(expected, Octree_TriangleMeetsBox(&t[0], &t[1], &t[2], &box)) << n;
    meets[kind] += expected;
    total[kind]++;
  }
  for (int kind = 0; kind < kKinds; kind++) {
    EXPECT_GT(meets[kind], total[kind] / 10) << kind;
    EXPECT_LT(meets[kind], total[kind] - total[kind] / 10) << kind;
  }
}

// Face caches: the gathered faces against a brute-force oracle in doubles
// over a scene of model lumps, group lumps, octree lumps and model octrees;
// the refill rule and the cached region; the shared buffer as a ring with
// its stamps, the move of a full window and window limits; materials and
// group masks; pooled lumps; the filtered list; lumps and faces that cannot
// be used; bad input; and the gathered bits of a fixed scene.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kq_CollisionCache.h"
#include "kq_Debug.h"
#include "kq_DynFaceCache.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Octree.h"
#include "kq_TestModels.h"
#include "kq_TestSupport.h"

namespace {

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }
kqBBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return kqBBox{{{x0, y0, z0}}, {{x1, y1, z1}}};
}

// A rotation from a quaternion (normalised here) and an origin; sqrtf only,
// so that both builds make the same bits.
kqM34 Pose(float qx, float qy, float qz, float qw, kqV3 origin) {
  // The four components must not all be zero, or the divisions below give NaN.
  const float n = sqrtf(qx * qx + qy * qy + qz * qz + qw * qw);
  const float x = qx / n, y = qy / n, z = qz / n, w = qw / n;
  kqM34 m;
  // Each of the first three rows is the image of a body axis in the parent's space, so points
  // multiply from the left as row vectors. Pose(0, 1, 0, 1) has y = w = 0.7071, which makes row 0
  // about (0, 0, -1): body x turns to parent -z.
  m.row[0] = V(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
  m.row[1] = V(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
  m.row[2] = V(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
  m.row[3] = origin;
  return m;
}
kqM34 Translation(float x, float y, float z) { return Pose(0, 0, 0, 1, V(x, y, z)); }

// The remainder is 0 to 4 for indices that are not negative, so heights run from -0.5 to 0.5 in
// steps of 0.25, all exact in a float. For i = 1, j = 0 it is 7 % 5 = 2 and the height is 0.
// GridModel's bounds rely on this range.
float Height(int i, int j) { return 0.25f * (float)((i * 7 + j * 3) % 5) - 0.5f; }

// A grid of n x n unit cells in x and z, two faces per cell, with a bumpy
// height; face 2k and 2k + 1 are cell k. Faces of odd cells use material
// group 1. Edge flags vary with the face.
kqModel* GridModel(int n, float x0 = 0, float z0 = 0) {
  std::vector<kqV3> positions;
  for (int i = 0; i <= n; i++)
    for (int j = 0; j <= n; j++) positions.push_back(V(x0 + (float)i, Height(i, j), z0 + (float)j));
  std::vector<TestFace> faces;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      // Vertices are numbered row by row with n + 1 per row: b is one step in z from a, c one step
      // in x, d both. With n = 2, cell (1, 0) has a = 3, b = 4, c = 6, d = 7. The corner orders a,
      // b, c and b, d, c both wind so that the normals point up.
      const uint32_t a = (uint32_t)(i * (n + 1) + j), b = a + 1, c = a + (uint32_t)(n + 1),
                     d = c + 1;
      const uint16_t group = (uint16_t)((i + j) & 1);
      // The cell number goes into bits 5 to 7, the 0xE0 that a gathered face keeps, while 0x101
      // sets bits outside them that must be dropped. Cell 1 gives 0x121 for its first face, and
      // the XOR with 0x60 gives 0x141 for its second.
      const uint16_t flags = (uint16_t)(((i * n + j) % 8) << 5 | 0x101);
      faces.push_back({a, b, c, group, flags});
      faces.push_back({b, d, c, group, (uint16_t)(flags ^ 0x60)});
    }
  kqModel* model = MakeTestModel(positions, faces, 2);
  // The six floats are the minimum corner followed by the maximum corner.
  model->bounds[0] = x0;
  model->bounds[1] = -0.5f;
  model->bounds[2] = z0;
  model->bounds[3] = x0 + (float)n;
  model->bounds[4] = 0.5f;
  model->bounds[5] = z0 + (float)n;
  return model;
}

// An octree of one leaf naming every face of each group; objects are
// offered from the octree's object chain. Records are child blocks of the
// octree; the pools stay 0.
kqOctree* OctreeOf(const std::vector<kqOctreeFaceGroup>& groups,
                   const std::vector<kqOctreeObject>& objects) {
  kqOctree* octree = (kqOctree*)MemAlloc(sizeof(kqOctree), KQ_MEM_ZERO);
  octree->bounds = Box(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
  octree->group_count = (uint16_t)groups.size();
  // The leaf's list is a stream of 16-bit words: a group index, that group's face numbers, a
  // separator before each further group, and an end mark. Two groups of two faces and one face
  // give 0, 0, 1, NEXT_GROUP, 1, 0, END.
  std::vector<uint16_t> list;
  if (!groups.empty()) {
    octree->groups = (kqOctreeFaceGroup*)MemAlloc(
        (uint32_t)(groups.size() * sizeof(kqOctreeFaceGroup)), KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    for (size_t g = 0; g < groups.size(); g++) {
      octree->groups[g] = groups[g];
      // One bit per face, rounded up to whole 32-bit words: 72 faces need (72 + 31) / 32 = 3
      // words, which is 12 bytes.
      octree->groups[g].visited = (uint32_t*)MemAlloc((groups[g].face_count + 31u) / 32u * 4u,
                                                      KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
      if (g != 0) list.push_back(KQ_OCTREE_NEXT_GROUP);
      list.push_back((uint16_t)g);
      for (uint16_t f = 0; f < groups[g].face_count; f++) list.push_back(f);
    }
  }
  list.push_back(KQ_OCTREE_END);
  kqOctreeLeaf* leaf =
      (kqOctreeLeaf*)MemAlloc(sizeof(kqOctreeLeaf), KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
  leaf->faces = (uint16_t*)MemAlloc((uint32_t)(list.size() * 2), KQ_MEM_PARENT, octree);
  memcpy(leaf->faces, list.data(), list.size() * 2);
  kqOctreeNode* node =
      (kqOctreeNode*)MemAlloc(sizeof(kqOctreeNode), KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
  node->child[0] = leaf;
  node->leaves = 1;
  octree->root = node;
  // tail points at the link to fill next, first the head and then each new record's next. This
  // keeps the objects in the order given, also when the chain starts empty; the test of held lumps
  // relies on that order for the first face it reads.
  kqOctreeObjectRef** tail = &octree->objects;
  for (const kqOctreeObject& o : objects) {
    kqOctreeObject* record =
        (kqOctreeObject*)MemAlloc(sizeof(kqOctreeObject), KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    *record = o;
    kqOctreeObjectRef* ref = (kqOctreeObjectRef*)MemAlloc(sizeof(kqOctreeObjectRef),
                                                          KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    ref->object = record;
    *tail = ref;
    tail = &ref->next;
  }
  return octree;
}

// The group keeps the pointers it is given, and OctreeOf copies only the group record. The lump,
// the model and the transform must therefore outlive every query of the octree, which is why
// callers hold the matrix in a local variable.
kqOctreeFaceGroup GroupOf(kqLump* lump, kqModel* model, kqM34* transform = NULL) {
  kqOctreeFaceGroup g = {};
  g.lump = lump;
  g.model = model;
  g.transform = transform;
  g.face_count = (uint16_t)kq_Model_GetFaceCount(model);
  return g;
}

// ---- The oracle ---------------------------------------------------------------------------

// Signed separation of a triangle and a box by separating axes in doubles
// (positive: apart by that much along the best axis, unit length).
double Separation(const double t[3][3], const kqBBox& box) {
  double c[3], h[3], v[3][3];
  for (int i = 0; i < 3; i++) {
    c[i] = 0.5 * ((double)box.min.v[i] + box.max.v[i]);
    h[i] = 0.5 * ((double)box.max.v[i] - box.min.v[i]);
    for (int k = 0; k < 3; k++) v[k][i] = t[k][i] - c[i];
  }
  // The result is the largest gap over the tested axes. One axis with a positive gap proves the
  // two shapes apart; if every gap is negative they overlap, and the value is the smallest depth.
  double best = -1e300;
  auto test = [&](const double a[3]) {
    const double len = sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // Parallel edges and triangles without area give a cross product of about zero length, which
    // is no axis and would make the division below meaningless.
    if (len < 1e-12) return;
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < 3; k++) {
      const double d = v[k][0] * a[0] + v[k][1] * a[1] + v[k][2] * a[2];
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    // r is the half width of the box projected on the axis, so the box covers -r to r around its
    // centre. A triangle that spans 3 to 5 against r = 1 gives a gap of 3 - 1 = 2 before the
    // division by the axis length.
    const double r = h[0] * fabs(a[0]) + h[1] * fabs(a[1]) + h[2] * fabs(a[2]);
    best = std::max(best, std::max(lo - r, -r - hi) / len);
  };
  double e[3][3];
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) e[k][i] = v[(k + 1) % 3][i] - v[k][i];
  // Thirteen axes decide a box and a triangle: the three box axes, the nine cross products of a
  // box axis with a triangle edge, and the triangle's normal after the loop.
  for (int i = 0; i < 3; i++) {
    double a[3] = {0, 0, 0};
    a[i] = 1;
    test(a);
    for (int k = 0; k < 3; k++) {
      double x[3] = {0, 0, 0};
      const int j = (i + 1) % 3, l = (i + 2) % 3;
      // This is the cross product of unit axis i with edge k, written out. For i = 0 it is (0,
      // -ez, ey).
      x[j] = -e[k][l];
      x[l] = e[k][j];
      test(x);
    }
  }
  const double n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                       e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  test(n);
  return best;
}

// One face the scene holds, with everything a gathered face must carry.
struct SceneFace {
  kqFace face;
  bool selectable;  // passes the material and lump filters of the test
};

// Faces are identified by the lump they are stored under and their index in its model. Two lumps
// over one model therefore have separate keys, and faces from a lump octree go under the lump its
// group names.
typedef std::pair<const kqLump*, int32_t> FaceKey;

// The scene's faces as the gathering must store them: model faces carried
// by the product of their matrices, with their materials and flags.
void AddModelFaces(std::map<FaceKey, SceneFace>* out, kqLump* lump, const kqModel* model,
                   const kqM34& m, kqMaterial* fallback) {
  for (int32_t f = 0; f < kq_Model_GetFaceCount(model); f++) {
    SceneFace s = {};
    kqFace& face = s.face;
    face.lump = lump;
    face.index = f;
    face.material = kq_Model_GetFaceMaterial(model, f);
    if (face.material == NULL) face.material = fallback;
    // Only the three bits in 0xE0 come over from the model; the double-sided bit is added from the
    // material, after the fallback has been chosen.
    face.flags = kq_Model_GetFaceFlags(model, f) & 0xE0u;
    if (face.material && (face.material->flags & KQ_MATERIAL_DOUBLE_SIDED))
      face.flags |= KQ_FACE_DOUBLE_SIDED;
    kq_Model_GetFaceVertices(model, f, &face.v[0], &face.v[1], &face.v[2]);
    // The corners go to world space first and the plane is built from the results. ExpectSameFace
    // compares bytes, so carrying a model-space plane through the matrix, or taking the corners in
    // another order, would differ in the last bits.
    for (int k = 0; k < 3; k++) kq_M34_TransformPoint(&face.v[k], &face.v[k], &m);
    kq_Plane_FromPoints(&face.plane, &face.v[0], &face.v[1], &face.v[2]);
    // Mirroring negates all four plane terms and leaves the corners alone: the plane stays in
    // place and faces the other way.
    if (lump->flags & KQ_LUMP_FLAG_MIRRORED) {
      face.plane.nx = -face.plane.nx;
      face.plane.ny = -face.plane.ny;
      face.plane.nz = -face.plane.nz;
      face.plane.d = -face.plane.d;
    }
    s.selectable = true;
    (*out)[FaceKey(lump, f)] = s;
  }
}

// Reads both forms of a list: with kind nonzero the entries are pointers to faces, with zero they
// are the faces themselves. The returned pointers lead into the list's storage or the window
// behind it, so they hold only until a later fill overwrites those entries.
std::map<FaceKey, const kqFace*> Gathered(const kqFaceList* list) {
  std::map<FaceKey, const kqFace*> out;
  for (int32_t i = 0; i < list->count; i++) {
    const kqFace* f = list->kind ? ((kqFace**)list->entries)[i] : &((kqFace*)list->entries)[i];
    EXPECT_TRUE(out.emplace(FaceKey(f->lump, f->index), f).second) << "a face gathered twice";
  }
  return out;
}

// Plane and corners are compared as bytes, which is stricter than comparing floats: 0 and -0 count
// as different.
void ExpectSameFace(const kqFace& want, const kqFace& got) {
  EXPECT_EQ(want.lump, got.lump);
  EXPECT_EQ(want.index, got.index);
  EXPECT_EQ(want.flags, got.flags) << want.index;
  EXPECT_EQ(want.material, got.material) << want.index;
  EXPECT_EQ(0, memcmp(&want.plane, &got.plane, sizeof want.plane)) << want.index;
  EXPECT_EQ(0, memcmp(want.v, got.v, sizeof want.v)) << want.index;
}

// ---- The fixture ---------------------------------------------------------------------------

class FaceCache : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Model_InitList();
    // Taken before the shared buffer exists, so the buffer counts as a leak too unless the
    // teardown frees it.
    MemGetStats(&before_);
    g_fatal = FatalRecord();
    saved_handler_ = kqgFatal_error_handler;
    // Fatal errors are recorded during the test, and the teardown then requires that there were
    // none, so each test also checks that no fatal error was raised.
    kqgFatal_error_handler = RecordFatal;
    buffer_ = kq_DynFaceBuffer_Create(4000);
    ASSERT_TRUE(buffer_ != NULL);
  }
  void TearDown() override {
    // The caches go before the buffer their windows point into, and the octrees before the models
    // their groups name.
    for (kqCollisionCache* c : caches_) MemFree(c);
    for (kqOctree* o : octrees_) kq_Octree_Destroy(o);
    for (kqModel* m : models_) {
      // The materials are mostly local variables of the test body, which has ended by now, so the
      // groups are cleared before the release can meet pointers to dead objects.
      m->prep->material_groups[0].material = NULL;
      m->prep->material_groups[1].material = NULL;
      kq_Model_Release(m);
    }
    MemFree(buffer_);
    kqgFatal_error_handler = saved_handler_;
    EXPECT_EQ(0, g_fatal.count) << g_fatal.caption << ": " << g_fatal.text;
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(before_.live_blocks, after.live_blocks);
    MemShutdown();
  }

  kqLump* Lump(uint8_t type, kqLump* parent, const kqM34& matrix, uint32_t flags = 0) {
    // The new element is value-initialised, so fields that the helper does not set, such as the
    // body, the material and the pool index, start as zero.
    lumps_.emplace_back();
    kqLump* l = &lumps_.back();
    l->type = type;
    l->flags = flags;
    l->matrix = matrix;
    if (parent != NULL) {
      // Appended, so that children keep the order they were made in.
      kqLump** link = &parent->first_child;
      while (*link != NULL) link = &(*link)->next_sibling;
      *link = l;
      l->parent = parent;
    }
    return l;
  }
  kqLump* ModelLump(kqLump* parent, kqModel* model, const kqM34& matrix, uint32_t flags = 0) {
    kqLump* l = Lump(KQ_LUMP_TYPE_MODEL, parent, matrix, flags);
    l->payload = model;
    return l;
  }
  kqModel* Grid(int n, float x0 = 0, float z0 = 0) {
    kqModel* m = GridModel(n, x0, z0);
    models_.push_back(m);
    return m;
  }
  kqOctree* Octree(const std::vector<kqOctreeFaceGroup>& groups,
                   const std::vector<kqOctreeObject>& objects = {}) {
    kqOctree* o = OctreeOf(groups, objects);
    octrees_.push_back(o);
    return o;
  }
  // The flag has to go with the pointer: octree_or_bounds also serves for the bounds of pooled
  // lumps, as another test uses it, and the flag marks it as an octree.
  kqLump* OctreeLump(kqLump* parent, kqOctree* octree, const kqM34& matrix, uint32_t flags = 0) {
    kqLump* l = Lump(KQ_LUMP_TYPE_NULL, parent, matrix, flags | KQ_LUMP_FLAG_OWNS_OCTREE);
    l->octree_or_bounds = octree;
    return l;
  }
  // Without a pool the cache takes its window from the shared buffer_. A nonzero own gives it a
  // filtered list of its own beside the window.
  kqCollisionCache* Cache(kqLump* world, kqFaceList* pool = NULL, int32_t own = 0) {
    kqCollisionCache* c =
        kq_CollisionCache_Create(NULL, world, pool ? pool : buffer_, own, 1, 0, 0, 0, 0);
    caches_.push_back(c);
    return c;
  }
  // Only membership is left here, so comparing two key sets says nothing about planes, flags or
  // materials.
  std::set<FaceKey> Keys(const kqFaceList* list) {
    std::set<FaceKey> out;
    for (auto& e : Gathered(list)) out.insert(e.first);
    return out;
  }
  // Every face of the model lump's model, by index.
  std::set<FaceKey> AllOf(const kqLump* lump) {
    std::set<FaceKey> out;
    for (int32_t f = 0; f < kq_Model_GetFaceCount((kqModel*)lump->payload); f++)
      out.insert(FaceKey(lump, f));
    return out;
  }
  int Update(kqCollisionCache* c, const kqBBox& box, const kqM34& m, const kqM34* prev = NULL,
             const kqV3* d = NULL, kqLump* object = NULL) {
    return kq_DynFaceCache_Update(c, &box, &m, prev, d, object);
  }

  kqMemStats before_;
  kqFatalErrorHandler saved_handler_ = NULL;
  kqFaceList* buffer_ = NULL;
  // A deque, because lumps point at each other and tests hold such pointers: appending to a deque
  // leaves its elements where they are, while a growing vector would move them.
  std::deque<kqLump> lumps_;
  std::vector<kqModel*> models_;
  std::vector<kqOctree*> octrees_;
  std::vector<kqCollisionCache*> caches_;
};

const kqBBox kEverywhere = Box(-1000, -1000, -1000, 1000, 1000, 1000);

// ---- Against the oracle ---------------------------------------------------------------------

// The scene: group lumps with local and global matrices over model lumps
// (one mirrored, one with a borrowed material), an octree lump rotated and
// translated over the same grid, and a model lump whose model owns an
// octree. Random poses, boxes, displacements and previous poses; the
// gathered set must be the oracle's up to faces within 1e-5 of touching,
// every field exact.
TEST_F(FaceCache, GatheredFacesMatchABruteForceOracle) {
  kqMaterial plain = {}, lump_material = {}, double_sided = {};
  double_sided.flags = KQ_MATERIAL_DOUBLE_SIDED;
  kqModel* grid = Grid(6);
  grid->prep->material_groups[0].material = &plain;
  kqModel* octree_grid = Grid(6);
  octree_grid->prep->material_groups[1].material = &double_sided;

  // The world lump is placed far off on purpose. The expected matrices below never include its
  // matrix, so a walk that applied the root's own placement would move every face by 100 and fail.
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(100, 100, 100));
  kqLump* a = Lump(KQ_LUMP_TYPE_NULL, world, Pose(0.1f, 0.9f, 0.2f, 0.4f, V(1, 0.5f, -2)));
  kqLump* m1 = ModelLump(a, grid, Translation(-3, 0, -3));
  m1->material = &lump_material;
  kqLump* m2 = ModelLump(a, grid, Pose(0, 0, 1, 0.2f, V(2, 1, 2)),
                         KQ_LUMP_FLAG_MIRRORED | KQ_LUMP_FLAG_BORROWED_MATERIAL);
  m2->material = &lump_material;
  // With this flag the lump's matrix is already the world matrix. The expected matrices of m3 and
  // m5 therefore start from b's matrix directly, with no product with a parent.
  kqLump* b = Lump(KQ_LUMP_TYPE_NULL, world, Pose(0.3f, 0.1f, 0.0f, 0.9f, V(-4, 0, 3)),
                   KQ_LUMP_FLAG_GLOBAL_MATRIX);
  kqLump* m3 = ModelLump(b, grid, Pose(0.5f, 0, 0, 0.5f, V(0, -1, 0)));
  m3->material = &double_sided;
  // Octree faces belong to a model lump outside the tree.
  kqLump holder = {};
  holder.type = KQ_LUMP_TYPE_MODEL;
  holder.payload = octree_grid;
  kqM34 group_transform = Translation(-3, 0, -3);
  kqLump* o = OctreeLump(world, Octree({GroupOf(&holder, octree_grid, &group_transform)}),
                         Pose(0.2f, 0.3f, 0.4f, 0.8f, V(3, -1, -3)));
  // Group 0 of this model has no material, so its faces fall back to the octree lump's one; group
  // 1 brings its own double-sided material.
  o->material = &lump_material;
  kqModel* owning = Grid(6);
  // The group names the holder, yet the faces are expected under m5: for an octree that belongs to
  // a model, the lump that shows the model is stored in the face.
  owning->octree = OctreeOf({GroupOf(&holder, owning)}, {});
  kqLump* m5 = ModelLump(b, owning, Translation(-2, 0.5f, -4));

  // The scene's faces with their world matrices, composed as the walk does.
  std::map<FaceKey, SceneFace> scene;
  kqM34 ma, m, mo;
  // The product with the identity is kept so that the expected matrix goes through the same float
  // operations as the walk. The child's matrix stands first and the parent's second.
  kq_M34_MulInto(&ma, &a->matrix, kq_M34_Identity());
  kq_M34_MulInto(&m, &m1->matrix, &ma);
  AddModelFaces(&scene, m1, grid, m, &lump_material);
  kq_M34_MulInto(&m, &m2->matrix, &ma);
  // The borrowed material of m2 is no fallback, so its faces of material group 1, which has none,
  // must be gathered with a null material.
  AddModelFaces(&scene, m2, grid, m, NULL);
  kq_M34_MulInto(&m, &m3->matrix, &b->matrix);
  AddModelFaces(&scene, m3, grid, m, &double_sided);
  kq_M34_MulInto(&mo, &o->matrix, kq_M34_Identity());
  kq_M34_MulInto(&m, &group_transform, &mo);
  AddModelFaces(&scene, &holder, octree_grid, m, &lump_material);
  kq_M34_MulInto(&m, &m5->matrix, &b->matrix);
  AddModelFaces(&scene, m5, owning, m, NULL);

  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1, 1), pos(-6, 6), size(0.2f, 3.0f);
  int compared = 0, gathered_total = 0;
  for (int trial = 0; trial < 300; trial++) {
    kqCollisionCache* c = Cache(world);
    // The margin is 0 for every third trial and otherwise 0 to 0.3 on the minimum side, with half
    // of that on the maximum side. Trial 7 gets 0.3 and 0.15. The uneven sides would show a mix-up
    // of minimum and maximum.
    const float margin = trial % 3 == 0 ? 0.0f : 0.1f * (float)(trial % 4);
    for (int i = 0; i < 3; i++) {
      c->margin.min.v[i] = -margin;
      c->margin.max.v[i] = margin * 0.5f;
    }
    const kqM34 pose = Pose(u(rng), u(rng), u(rng), u(rng), V(pos(rng), u(rng) * 2, pos(rng)));
    const kqM34 prev = Pose(u(rng), u(rng), u(rng), u(rng), V(pos(rng), u(rng) * 2, pos(rng)));
    const kqV3 d = V(u(rng) * 2, u(rng) * 2, u(rng) * 2);
    const float sx = size(rng), sy = size(rng), sz = size(rng);
    const kqBBox box = Box(-sx, -sy, -sz, sx * 0.5f, sy, sz * 0.7f);
    // Each trial starts at the beginning of the buffer again, so 300 fills cannot wrap it. This
    // overwrites the windows of earlier trials, which are no longer read.
    buffer_->count = 0;
    // The two divisors mix the optional inputs: trial 0 has neither, trial 1 both, trial 2 only
    // the displacement and trial 5 only the previous pose.
    ASSERT_EQ(0, Update(c, box, pose, trial % 2 ? &prev : NULL, trial % 5 ? &d : NULL));
    const auto got = Gathered(c->window);
    gathered_total += (int)got.size();
    for (const auto& e : scene) {
      const kqFace& f = e.second.face;
      double t[3][3];
      for (int k = 0; k < 3; k++) {
        double w[3];
        // The corner is taken into the cache's frame by subtracting the origin and projecting on
        // the three rows. This inverts the pose because its rows are unit length and
        // perpendicular. The work is done in doubles, so its rounding stays far below the
        // tolerance.
        for (int i = 0; i < 3; i++) w[i] = (double)f.v[k].v[i] - c->rebuild_frame.row[3].v[i];
        for (int i = 0; i < 3; i++)
          t[k][i] = w[0] * c->rebuild_frame.row[i].v[0] + w[1] * c->rebuild_frame.row[i].v[1] +
                    w[2] * c->rebuild_frame.row[i].v[2];
      }
      const double s = Separation(t, c->region);
      // This close to touching, float rounding in the gathering may decide either way, so such
      // faces are not judged.
      if (fabs(s) < 1e-5) continue;
      compared++;
      auto it = got.find(e.first);
      if (s < 0) {
        EXPECT_TRUE(it != got.end()) << "trial " << trial << " face " << f.index << " missed";
        if (it != got.end()) ExpectSameFace(f, *it->second);
      } else {
        EXPECT_TRUE(it == got.end()) << "trial " << trial << " face " << f.index << " extra";
      }
    }
    if (HasFailure()) break;
  }
  // Without these two checks the test could pass with boxes that miss the scene or with nearly
  // every face skipped as too close.
  EXPECT_GT(gathered_total, 1000) << "the trials meet the scene";
  EXPECT_GT(compared, 10000);
  holder.payload = NULL;
}

// ---- The region and the refill rule ---------------------------------------------------------

TEST_F(FaceCache, TheRegionIsTheBoxWidenedByMotionThePreviousPoseAndTheMargin) {
  kqCollisionCache* c = Cache(NULL);
  c->margin = Box(-0.5f, -0.25f, -1, 1, 0.5f, 2);
  // Turned a quarter about y: body x is world -z, body z is world x.
  kqM34 pose = Pose(0, 1, 0, 1, V(10, 0, 0));
  // The square roots in Pose leave rounding errors, for example a tiny value where 0 belongs. The
  // region is compared by bytes below, so the rows are set to exact values.
  pose.row[0] = V(0, 0, -1);
  pose.row[1] = V(0, 1, 0);
  pose.row[2] = V(1, 0, 0);
  const kqBBox box = Box(-1, -1, -1, 1, 1, 1);
  const kqV3 d = V(3, -2, 4);  // body space: x = -4, y = -2, z = 3
  ASSERT_EQ(0, Update(c, box, pose, NULL, &d));
  // Each component of the motion widens only the side it points to. Body x moves by -4, so the
  // minimum goes to -1 - 4 - 0.5 = -5.5 while the maximum gets just its margin, 1 + 1 = 2. Body z
  // moves by +3, so its maximum is 1 + 3 + 2 = 6. All these values are exact in a float.
  const kqBBox expect = Box(-1 - 4 - 0.5f, -1 - 2 - 0.25f, -1 - 1, 1 + 1, 1 + 0.5f, 1 + 3 + 2);
  EXPECT_EQ(0, memcmp(&expect, &c->region, sizeof expect));
  EXPECT_EQ(0, memcmp(&pose, &c->rebuild_frame, sizeof pose));
  EXPECT_EQ(1u, c->valid);
  EXPECT_EQ(0, c->window->count) << "no world: an empty source";

  // The previous pose 5 along world x is 5 along body z.
  kqCollisionCache* p = Cache(NULL);
  const kqM34 previous = [&] {
    kqM34 m = pose;
    m.row[3] = V(15, 0, 0);
    return m;
  }();
  ASSERT_EQ(0, Update(p, box, pose, &previous, NULL));
  // This cache has no margin. In the present frame the box at the previous pose spans 4 to 6 along
  // body z, and joined with -1 to 1 that gives -1 to 6.
  const kqBBox joined = Box(-1, -1, -1, 1, 1, 6);
  EXPECT_EQ(0, memcmp(&joined, &p->region, sizeof joined));
}

TEST_F(FaceCache, RefillRuleTable) {
  kqModel* grid = Grid(4);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));
  enum Stamp { kSame, kOneWrapBehind, kOneWrapPast, kTwoWraps };
  enum Where { kInside, kTouching, kOutside };
  struct Case {
    bool valid;
    Stamp stamp;
    Where where;
    bool refill;
  };
  const Case cases[] = {
      {true, kSame, kInside, false},       {true, kOneWrapBehind, kInside, false},
      {true, kOneWrapPast, kInside, true}, {true, kTwoWraps, kInside, true},
      {false, kSame, kInside, true},       {true, kSame, kTouching, true},
      {true, kSame, kOutside, true},       {false, kTwoWraps, kOutside, true},
  };
  for (const Case& k : cases) {
    kqCollisionCache* c = Cache(world);
    c->margin = Box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    // The first fill puts the window at entry 100 with stamp 7. The stamp cases below are chosen
    // around that start; the buffer holds 4000, so this fill does not wrap by itself.
    buffer_->count = 100;
    buffer_->stamp = 7;
    const kqBBox box = Box(0, 0, 0, 1, 1, 1);
    ASSERT_EQ(0, Update(c, box, Translation(1, 0, 1)));
    ASSERT_GT(c->window->count, 0);
    c->valid = k.valid ? 1 : 0;
    // After one wrap the window is intact as long as the buffer has not been written past its
    // start: a count of 50 has not reached entry 100, a count of 101 has overwritten it. After two
    // wraps the window is stale whatever the count is.
    switch (k.stamp) {
      case kSame: break;
      case kOneWrapBehind: buffer_->stamp = 8, buffer_->count = 50; break;
      case kOneWrapPast: buffer_->stamp = 8, buffer_->count = 101; break;
      case kTwoWraps: buffer_->stamp = 9, buffer_->count = 0; break;
    }
    // The region runs from -0.5 to 1.5 along x. A shift of 0.25 puts the box's far side at 1.25,
    // inside; 0.5 puts it at 1.5, which touches and already needs a refill; 0.75 puts it outside.
    const float shift = k.where == kInside ? 0.25f : k.where == kTouching ? 0.5f : 0.75f;
    const kqM34 moved = Translation(1 + shift, 0, 1);
    ASSERT_EQ(0, Update(c, box, moved));
    // A refill stores the pose it was made with. The shift is never zero, so the stored frame
    // equals the new pose only if the second update filled again.
    const bool refilled = memcmp(&c->rebuild_frame, &moved, sizeof moved) == 0;
    EXPECT_EQ(k.refill, refilled) << k.valid << " " << k.stamp << " " << k.where;
  }
}

TEST_F(FaceCache, AnUnmovedBodyRefillsOnceTheBufferWrappedTwice) {
  kqModel* grid = Grid(2);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));
  kqFaceList* small = kq_DynFaceBuffer_Create(12);
  kqCollisionCache* a = Cache(world, small);
  kqCollisionCache* other = Cache(world, small);
  const kqBBox box = Box(-5, -5, -5, 5, 5, 5);
  ASSERT_EQ(0, Update(a, box, Translation(0, 0, 0)));
  ASSERT_EQ(8, a->window->count);
  const void* first = a->window->entries;
  // Each fill of the other cache wraps the buffer (8 > 12 - 5).
  for (int i = 0; i < 2; i++) {
    // The other cache's body does not move either, so its window has to be marked invalid by hand
    // to make it fill.
    other->valid = 0;
    ASSERT_EQ(0, Update(other, box, Translation(0, 0, 0)));
  }
  EXPECT_EQ(2u, small->stamp);
  ASSERT_EQ(0, Update(a, box, Translation(0, 0, 0)));
  EXPECT_EQ(3u, small->stamp) << "a's refill wrapped again";
  // The refill wraps as well, since 8 entries are in use again, and so a's window starts at the
  // same address as before. Its stamp, not its address, tells that it is new.
  EXPECT_EQ(first, a->window->entries);
  EXPECT_EQ(small->stamp, a->window->stamp);
  MemFree(small);
}

// ---- The buffer -------------------------------------------------------------------------------

TEST_F(FaceCache, WindowsFollowEachOtherAndTheBufferWrapsBelowFiveFree) {
  kqModel* grid = Grid(1);  // two faces
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));
  kqFaceList* ring = kq_DynFaceBuffer_Create(10);
  const kqBBox box = Box(-5, -5, -5, 5, 5, 5);
  // (count before the fill, where the window starts, stamp afterwards)
  const int32_t table[][3] = {{0, 0, 0}, {2, 2, 0}, {4, 4, 0}, {5, 5, 0}, {6, 0, 1}, {9, 0, 1}};
  for (const auto& row : table) {
    ring->count = row[0];
    ring->stamp = 0;
    kqCollisionCache* c = Cache(world, ring);
    ASSERT_EQ(0, Update(c, box, Translation(0, 0, 0))) << row[0];
    EXPECT_EQ((kqFace*)ring->entries + row[1], c->window->entries) << row[0];
    EXPECT_EQ((uint32_t)row[2], ring->stamp) << row[0];
    EXPECT_EQ(row[1] + 2, ring->count) << row[0];
    EXPECT_EQ(2, c->window->capacity) << "cut to its count";
    EXPECT_EQ(ring->stamp, c->window->stamp);
  }
  MemFree(ring);
}

TEST_F(FaceCache, AFullWindowMovesToTheBufferStartAndTheOthersGoInvalid) {
  kqModel* grid = Grid(2);  // eight faces
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* lump = ModelLump(world, grid, Translation(0, 0, 0));
  kqFaceList* ring = kq_DynFaceBuffer_Create(10);
  const kqBBox box = Box(-5, -5, -5, 5, 5, 5);
  // This cache takes the same faces from the large buffer, where no window has to move. It gives
  // the values to compare with after the move.
  kqCollisionCache* reference = Cache(world);
  ASSERT_EQ(0, Update(reference, box, Translation(0, 0, 0)));

  kqCollisionCache* first = Cache(world, ring);
  first->window->growth = 3;  // a window limit: three faces, then 141
  EXPECT_EQ(KQ_ERROR_DYN_FACE_LIST_FULL, Update(first, box, Translation(0, 0, 0)));
  EXPECT_EQ(3, first->window->count) << "the faces so far are kept";
  EXPECT_EQ(3, ring->count);
  // A window that ran full still counts as valid with the faces it has; the error code is what
  // tells the caller that some are missing.
  EXPECT_EQ(1u, first->valid);

  // The next window starts at 3 with room for 7: it moves to the start,
  // overlapping itself, and takes the whole buffer.
  kqCollisionCache* second = Cache(world, ring);
  // Seven faces fit behind the first window. The eighth does not, so the seven move from entry 3
  // to entry 0 and the eighth follows them. That counts as a wrap, which is why the stamp becomes
  // 1 and the first window, now overwritten, is no longer valid.
  ASSERT_EQ(0, Update(second, box, Translation(0, 0, 0)));
  EXPECT_EQ(ring->entries, second->window->entries);
  EXPECT_EQ(8, second->window->count);
  EXPECT_EQ(8, ring->count);
  EXPECT_EQ(1u, ring->stamp);
  EXPECT_EQ(1u, second->window->stamp);
  EXPECT_EQ(0, kq_CollisionCache_IsValid(first->window));
  EXPECT_EQ(1, kq_CollisionCache_IsValid(second->window));
  const auto want = Gathered(reference->window);
  const auto got = Gathered(second->window);
  ASSERT_EQ(want.size(), got.size());
  for (const auto& e : want) ExpectSameFace(*e.second, *got.at(e.first));
  EXPECT_EQ(AllOf(lump), Keys(second->window));

  // A window at the buffer's start that fills the buffer has nowhere to go.
  ModelLump(world, grid, Translation(0, 0, 0));
  kqCollisionCache* third = Cache(world, ring);
  ring->count = 6;  // wraps: the window starts at the buffer's start
  EXPECT_EQ(KQ_ERROR_DYN_FACE_LIST_FULL, Update(third, box, Translation(0, 0, 0)));
  EXPECT_EQ(ring->entries, third->window->entries);
  EXPECT_EQ(10, third->window->count);
  EXPECT_EQ(10, ring->count);
  MemFree(ring);
}

// ---- Materials, masks and flags -----------------------------------------------------------

TEST_F(FaceCache, MaterialsAndGroupMasksSelectFaces) {
  kqMaterial a = {}, b = {}, off = {}, fallback = {};
  a.collision_groups = 0x3;
  b.collision_groups = 0x5;
  off.flags = KQ_MATERIAL_NO_COLLISION;
  fallback.collision_groups = 0x1;
  kqModel* grid = Grid(2);  // cells 0 and 3 use group 0, cells 1 and 2 group 1
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* lump = ModelLump(world, grid, Translation(0, 0, 0));
  const kqBBox box = Box(-5, -5, -5, 5, 5, 5);
  struct Case {
    kqMaterial* group0;
    kqMaterial* group1;
    kqMaterial* lump_material;
    uint32_t lump_flags;
    uint32_t material_mask, material_value;
    uint32_t lump_bits, lump_mask, lump_value;
    int faces;  // of eight
  };
  // A face passes when its material's groups under the mask equal the value. Under 0x2 and 0x2
  // material a (0x3) passes and b (0x5) does not, which leaves four faces; under 0x7 and 0x5 only
  // b passes. The lump test works the same way on the lump's bits: 0x6 under mask 0x1 is 0, not 1,
  // and the whole lump drops out.
  const Case cases[] = {
      {&a, &b, NULL, 0, 0, 0, 0, 0, 0, 8},
      {&a, &b, NULL, 0, 0x1, 0x1, 0, 0, 0, 8},
      {&a, &b, NULL, 0, 0x2, 0x2, 0, 0, 0, 4},
      {&a, &b, NULL, 0, 0x7, 0x5, 0, 0, 0, 4},
      {&a, &off, NULL, 0, 0, 0, 0, 0, 0, 4},
      {&a, NULL, NULL, 0, 0x2, 0x2, 0, 0, 0, 8},  // no material at all: always added
      {&a, NULL, &fallback, 0, 0x2, 0x2, 0, 0, 0, 4},
      {&a, NULL, &fallback, KQ_LUMP_FLAG_BORROWED_MATERIAL, 0x2, 0x2, 0, 0, 0, 8},
      {&a, &b, NULL, 0, 0, 0, 0x6, 0x2, 0x2, 8},
      {&a, &b, NULL, 0, 0, 0, 0x6, 0x1, 0x1, 0},
  };
  for (const Case& k : cases) {
    grid->prep->material_groups[0].material = k.group0;
    grid->prep->material_groups[1].material = k.group1;
    lump->material = k.lump_material;
    lump->flags = k.lump_flags;
    lump->collision_group_bits = k.lump_bits;
    // A new cache for each case, because a window filled under earlier masks would not show what
    // the changed materials and masks do.
    kqCollisionCache* c = Cache(world);
    c->material_mask = k.material_mask;
    c->material_value = k.material_value;
    c->lump_mask = k.lump_mask;
    c->lump_value = k.lump_value;
    ASSERT_EQ(0, Update(c, box, Translation(0, 0, 0)));
    EXPECT_EQ(k.faces, c->window->count) << (&k - cases);
    for (auto& e : Gathered(c->window)) {
      // The index divided by 2 is the cell, and of the cells 0 to 3 those divisible by 3 use group
      // 0. This holds only for a grid of two by two cells.
      const kqMaterial* want = e.second->index / 2 % 3 == 0 ? k.group0 : k.group1;
      if (want == NULL && !(k.lump_flags & KQ_LUMP_FLAG_BORROWED_MATERIAL)) want = k.lump_material;
      EXPECT_EQ(want, e.second->material) << (&k - cases) << " face " << e.second->index;
    }
  }
  lump->material = NULL;
}

// Both lumps show the same model in the same place, so differences between their faces can come
// only from the mirrored flag: the plane must be negated and the corners byte for byte the same.
TEST_F(FaceCache, DoubleSidedMaterialsAndMirroredLumpsMarkTheirFaces) {
  kqMaterial two = {};
  two.flags = KQ_MATERIAL_DOUBLE_SIDED;
  kqModel* grid = Grid(1);
  grid->prep->material_groups[0].material = &two;
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* plain = ModelLump(world, grid, Translation(0, 0, 0));
  kqLump* mirrored = ModelLump(world, grid, Translation(0, 0, 0), KQ_LUMP_FLAG_MIRRORED);
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, Box(-5, -5, -5, 5, 5, 5), Translation(0, 0, 0)));
  const auto got = Gathered(c->window);
  ASSERT_EQ(4u, got.size());
  for (int f = 0; f < 2; f++) {
    const kqFace* p = got.at(FaceKey(plain, f));
    const kqFace* m = got.at(FaceKey(mirrored, f));
    EXPECT_EQ(KQ_FACE_DOUBLE_SIDED, p->flags & KQ_FACE_DOUBLE_SIDED);
    EXPECT_EQ((uint32_t)(kq_Model_GetFaceFlags(grid, f) & 0xE0) | KQ_FACE_DOUBLE_SIDED, p->flags);
    EXPECT_EQ(-p->plane.nx, m->plane.nx);
    EXPECT_EQ(-p->plane.ny, m->plane.ny);
    EXPECT_EQ(-p->plane.nz, m->plane.nz);
    EXPECT_EQ(-p->plane.d, m->plane.d);
    EXPECT_GT(p->plane.ny, 0.5f) << "the grid's faces point up, corners in order";
    EXPECT_EQ(0, memcmp(p->v, m->v, sizeof p->v));
  }
}

// ---- Octrees ---------------------------------------------------------------------------------

TEST_F(FaceCache, OctreeLumpsGiveTheFacesOfTheSameLumpsPlacedPlainly) {
  kqModel* grid = Grid(5);
  const kqM34 placement = Pose(0.3f, -0.5f, 0.2f, 0.7f, V(4, -2, 1));
  const kqM34 entry = Pose(0, 0.4f, 0, 0.9f, V(-1, 0, -2));
  // Plain: a model lump under a group lump.
  kqLump* plain_world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* group = Lump(KQ_LUMP_TYPE_NULL, plain_world, placement);
  kqLump* model_lump = ModelLump(group, grid, entry);
  // The same through a lump octree whose group entry carries the entry
  // matrix and names the same model lump.
  kqLump* octree_world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  // The octree group stores the address of this matrix and takes it as not const, so a copy is
  // made that lives until the end of the test.
  kqM34 entry_copy = entry;
  OctreeLump(octree_world, Octree({GroupOf(model_lump, grid, &entry_copy)}), placement);
  kqV3 centre = V(2.5f, 0, 2.5f);
  // The middle of the five by five grid is carried through the entry and then the placement, the
  // order in which the faces are placed. The random poses stay near it, so that the boxes meet the
  // grid.
  kq_M34_TransformPoint(&centre, &centre, &entry);
  kq_M34_TransformPoint(&centre, &centre, &placement);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  size_t total = 0;
  for (int trial = 0; trial < 40; trial++) {
    const kqM34 pose =
        Pose(u(rng), u(rng), u(rng), u(rng),
             V(centre.v[0] + u(rng) * 2, centre.v[1] + u(rng), centre.v[2] + u(rng) * 2));
    const kqBBox box = Box(-1, -1, -1, 1, 1.5f, 0.5f);
    kqCollisionCache* p = Cache(plain_world);
    kqCollisionCache* o = Cache(octree_world);
    ASSERT_EQ(0, Update(p, box, pose));
    ASSERT_EQ(0, Update(o, box, pose));
    const auto want = Gathered(p->window);
    const auto got = Gathered(o->window);
    // The octree's exact triangle test may keep a face the clipping loses
    // at a touch; none here touch.
    EXPECT_EQ(Keys(p->window), Keys(o->window)) << trial;
    total += want.size();
    for (const auto& e : want)
      if (got.count(e.first)) {
        // Same corners up to the order of the matrix products.
        for (int k = 0; k < 3; k++)
          for (int i = 0; i < 3; i++)
            EXPECT_NEAR(e.second->v[k].v[i], got.at(e.first)->v[k].v[i], 1e-4f);
      }
  }
  // Guards against trials that compare one empty set with another.
  EXPECT_GT(total, 40u);
}

TEST_F(FaceCache, ModelOctreesAndLumpGroupMasks) {
  kqModel* plain_grid = Grid(4);
  kqModel* octree_grid = Grid(4);
  kqLump unused = {};
  // The group names a lump that is otherwise not used. The faces must still come out under the
  // model lump, which is what the split by lump below relies on.
  octree_grid->octree = OctreeOf({GroupOf(&unused, octree_grid)}, {});
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* a = ModelLump(world, plain_grid, Translation(0, 0, 0));
  ModelLump(world, octree_grid, Translation(0, 0, 0));
  // The box's sides lie off the grid's lines at whole numbers, so the faces that count do not hang
  // on a bare touch.
  const kqBBox box = Box(0.55f, -1, 0.6f, 2.45f, 1, 1.35f);
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, box, Translation(0, 0, 0)));
  std::set<int32_t> from_a, from_b;
  for (auto& e : Gathered(c->window)) (e.first.first == a ? from_a : from_b).insert(e.first.second);
  EXPECT_FALSE(from_a.empty());
  EXPECT_EQ(from_a, from_b) << "the model's octree gives the faces of the three tests";

  // The lump group mask selects the octree's groups by their lump's bits.
  kqLump* ow = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump g1 = {}, g2 = {};
  g1.collision_group_bits = 0x1;
  g2.collision_group_bits = 0x2;
  OctreeLump(ow, Octree({GroupOf(&g1, plain_grid), GroupOf(&g2, plain_grid)}),
             Translation(0, 0, 0));
  // The columns are mask, value and the number of lumps expected. A zero mask lets both groups
  // through; 0x3 with 0x1 or 0x2 picks one of them; 0x3 with 0x3 needs both bits in one lump, and
  // neither has them.
  const uint32_t masks[][3] = {{0, 0, 2}, {0x3, 0x1, 1}, {0x3, 0x2, 1}, {0x3, 0x3, 0}};
  for (const auto& k : masks) {
    kqCollisionCache* q = Cache(ow);
    q->lump_mask = k[0];
    q->lump_value = k[1];
    ASSERT_EQ(0, Update(q, box, Translation(0, 0, 0)));
    std::set<const kqLump*> lumps;
    for (auto& e : Gathered(q->window)) lumps.insert(e.first.first);
    EXPECT_EQ(k[2], (uint32_t)lumps.size()) << k[0] << " " << k[1];
  }
}

// A lump held by an octree may own an octree itself, or stand for a model
// whose model owns one: they are walked once the outer query is over, so
// every face is found.
TEST_F(FaceCache, LumpsHeldByAnOctreeAreWalkedAfterItsQuery) {
  kqModel* grid = Grid(3);
  kqModel* owning = Grid(3);
  kqLump unused = {};
  owning->octree = OctreeOf({GroupOf(&unused, owning)}, {});
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  // The held lumps are not in the tree: the octree holds them.
  kqLump inner_holder = {};
  inner_holder.type = KQ_LUMP_TYPE_MODEL;
  inner_holder.payload = grid;
  kqLump* model_lump = Lump(KQ_LUMP_TYPE_MODEL, NULL, Translation(0, 0, 0));
  model_lump->payload = owning;
  kqLump* inner = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0), KQ_LUMP_FLAG_OWNS_OCTREE);
  inner->octree_or_bounds = Octree({GroupOf(&inner_holder, grid)});
  kqBBox big = Box(-100, -100, -100, 100, 100, 100);
  kqM34 shift = Translation(10, 0, 0);
  std::vector<kqOctreeObject> held;
  // Twenty lumps so that the list of lumps to walk grows past one chunk.
  for (int i = 0; i < 20; i++) held.push_back({&big, i == 0 ? &shift : NULL, model_lump, 0});
  held.push_back({&big, &shift, inner, 0});
  OctreeLump(world, Octree({}, held), Translation(0, 0, 0));
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, Box(-50, -50, -50, 50, 50, 50), Translation(0, 0, 0)));
  // Counted by hand, because the repeated lump gives the same lump and index twenty times and
  // Gathered would report these as duplicates.
  std::map<const kqLump*, int> count;
  for (int32_t i = 0; i < c->window->count; i++) count[((kqFace*)c->window->entries)[i].lump]++;
  EXPECT_EQ(18 * 20, count[model_lump]) << "every held model lump, in full";
  EXPECT_EQ(18, count[&inner_holder]) << "the nested octree lump's faces";
  // The first held lump was carried 10 along x.
  const kqFace* first = (const kqFace*)c->window->entries;
  kqV3 a, b2, c2;
  kq_Model_GetFaceVertices(owning, 0, &a, &b2, &c2);
  EXPECT_EQ(model_lump, first->lump);
  EXPECT_EQ(a.v[0] + 10, first->v[0].v[0]);
  EXPECT_FALSE(kq_Octree_IsQueryRunning());
  inner_holder.payload = NULL;
  kq_Octree_Destroy(owning->octree);
  // Cleared so that the model's release in the teardown does not meet an octree that has already
  // been destroyed.
  owning->octree = NULL;
}

int g_raw_allocations = 0;
int g_fail_from = 0;  // refuse every raw allocation from this one on (0: none)
void* FailingAlloc(uint32_t kind, uint32_t size) {
  // Calls are counted from 1, refused ones included. With g_fail_from at 1 every request is
  // refused; at 3 the first two would still succeed.
  ++g_raw_allocations;
  if (g_fail_from && g_raw_allocations >= g_fail_from) return NULL;
  return PDMemAlloc(kind, size);
}

TEST_F(FaceCache, AWalkThatCannotKeepItsHeldLumpsEndsWithTheFacesSoFar) {
  kqModel* grid = Grid(1);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* before = ModelLump(world, grid, Translation(0, 0, 0));
  kqLump* held = Lump(KQ_LUMP_TYPE_MODEL, NULL, Translation(0, 0, 0));
  held->payload = grid;
  kqBBox big = Box(-100, -100, -100, 100, 100, 100);
  OctreeLump(world, Octree({}, {{&big, NULL, held, 0}}), Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));  // after the octree lump: never reached
  // Leave the temporary stack too little room, and refuse the heap.
  kqMemStack* stack = kqgMem_stacks[KQ_MEM_TEMP_STACK - 1];
  ASSERT_TRUE(stack != NULL);
  void* filler = MemStackAlloc(KQ_MEM_TEMP_STACK, (uint32_t)(stack->end - stack->top) - 64, 0);
  ASSERT_TRUE(filler != NULL);
  // Created before the allocator is replaced, because the cache needs memory of its own. From here
  // to the restored allocator only the update may allocate.
  kqCollisionCache* c = Cache(world);
  kqgMem_platform.alloc = FailingAlloc;
  g_raw_allocations = 0;
  g_fail_from = 1;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, Update(c, Box(-5, -5, -5, 5, 5, 5), Translation(0, 0, 0)));
  g_fail_from = 0;
  kqgMem_platform.alloc = PDMemAlloc;
  // Only the lump walked ahead of the octree lump has delivered its two faces. The one placed
  // after it must be absent, since the walk ends at the failed allocation.
  EXPECT_EQ(AllOf(before), Keys(c->window));
  EXPECT_EQ(2, buffer_->count);
  // The filler goes back only now, as the stack had to stay nearly full during the update.
  MemStackFree(KQ_MEM_TEMP_STACK, filler);
}

TEST_F(FaceCache, PooledLumpsEndTheirWalkUnlessAPlaceholderWithoutATemplate) {
  kqModel* grid = Grid(1);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqBBox bounds_box = Box(-1, -1, -1, 1, 1, 1);
  // Mirrors the record a pooled lump's octree_or_bounds points to, a box pointer followed by a
  // matrix pointer, here without a matrix.
  struct {
    kqBBox* box;
    kqM34* matrix;
  } bounds = {&bounds_box, NULL};
  kqPhysBody body = {};
  kqLump* with_bounds = ModelLump(world, grid, Translation(0, 0, 0));
  // Of the three pooled lumps, the one with bounds and the one with a body must give no faces,
  // neither their own nor their child's. The third has only a pool index and is walked like any
  // other lump, child included.
  with_bounds->object_pool_index = 3;
  with_bounds->octree_or_bounds = &bounds;
  ModelLump(with_bounds, grid, Translation(0, 0, 0));
  kqLump* dynamic = ModelLump(world, grid, Translation(0, 0, 0));
  dynamic->object_pool_index = 4;
  dynamic->body = &body;
  ModelLump(dynamic, grid, Translation(0, 0, 0));
  kqLump* placeholder = ModelLump(world, grid, Translation(0, 0, 0));
  placeholder->object_pool_index = 5;
  kqLump* below = ModelLump(placeholder, grid, Translation(0, 0, 0));
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, Box(-5, -5, -5, 5, 5, 5), Translation(0, 0, 0)));
  std::set<FaceKey> want = AllOf(placeholder);
  for (const FaceKey& k : AllOf(below)) want.insert(k);
  EXPECT_EQ(want, Keys(c->window));
}

// ---- The filtered list ---------------------------------------------------------------------

TEST_F(FaceCache, TheFilteredListIsRefilteredAtEveryUpdate) {
  kqModel* grid = Grid(6);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* lump = ModelLump(world, grid, Translation(0, 0, 0));
  const kqBBox box = Box(0, -1, 0, 1, 1, 1);
  for (int32_t kind : {1, 0}) {
    kqCollisionCache* c = Cache(world, NULL, 2);            // pointers, growing by 10
    // The list was made for pointers, and an array for that many pointers is too small for as many
    // faces. With the capacity at 0 the list has no room it could misuse and must get a new array
    // before the first copy.
    if (kind == 0) c->own->kind = 0, c->own->capacity = 0;  // copies: grows its own array
    // The first fill at x = 1.3 covers world x from -1.7 to 5.3. At 1.8 and 3.3 the box reaches
    // 2.8 and 4.3, so it stays inside: the window is kept and only the filtered list has to
    // change.
    c->margin = Box(-3, -3, -3, 3, 3, 3);
    // A plain cache of the box alone tells which faces the list must hold.
    for (float x : {1.3f, 1.8f, 3.3f}) {
      ASSERT_EQ(0, Update(c, box, Translation(x, 0, 1.2f))) << kind;
      kqCollisionCache* just = Cache(world);
      ASSERT_EQ(0, Update(just, box, Translation(x, 0, 1.2f)));
      EXPECT_EQ(Keys(just->window), Keys(c->own)) << kind << " " << x;
      // The window holds the faces of the widened region, so a list of the same length would mean
      // that nothing was filtered out.
      EXPECT_LT(c->own->count, c->window->count);
      if (kind == 0 && c->own->count > 0) {
        const kqFace* f = (const kqFace*)c->own->entries;
        EXPECT_EQ(lump, f->lump);
        EXPECT_NE((const void*)f, c->window->entries) << "copies";
      }
    }
    const kqV3 first_pose = V(1.3f, 0, 1.2f);
    EXPECT_EQ(0, memcmp(&c->rebuild_frame.row[3], &first_pose, sizeof(kqV3)))
        << "the moves stayed inside the region: one walk";
  }
}

// ---- Unusable lumps and faces, and bad input ---------------------------------------------------

TEST_F(FaceCache, NoWorldFacesWalksWithoutAList) {
  kqModel* grid = Grid(2);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));
  kqLump object = {};
  kqPhysBody body = {};
  body.flags = KQ_BODY_NO_WORLD_FACES;
  object.body = &body;
  kqCollisionCache* c = Cache(world);
  buffer_->count = 10;
  // The object's body asks for no world faces, so the update succeeds with an empty window, marks
  // the cache valid and takes no entries from the buffer, whose count stays at 10.
  ASSERT_EQ(0, Update(c, Box(-5, -5, -5, 5, 5, 5), Translation(0, 0, 0), NULL, NULL, &object));
  EXPECT_EQ(0, c->window->count);
  EXPECT_EQ(1u, c->valid);
  EXPECT_EQ(10, buffer_->count);
}

TEST_F(FaceCache, FacesWithoutAreaOrFiniteCornersAndLumpsWithoutAnInverseAreLeftOut) {
  kqModel* grid = Grid(2);  // eight faces
  kqModel* bad = Grid(2);
  kqV3* p = bad->prep->float3[0];
  // Face 0 has corners 0, 1 and 3, so moving vertex 1 onto vertex 0 collapses it. Faces 1 and 2
  // also use vertex 1 but keep an area. The NaN goes into vertex 5, which faces 3, 6 and 7 share,
  // and so 1, 2, 4 and 5 remain.
  p[bad->prep->faces[0].v[1]] = p[bad->prep->faces[0].v[0]];  // face 0 loses its area
  p[bad->prep->faces[7].v[0]].v[1] = NAN;                     // faces 3, 6 and 7 share it
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* hidden = Lump(KQ_LUMP_TYPE_NULL, world, Translation(0, 0, 0));
  // A zero row makes the matrix singular, and the child's product with it is singular too, so the
  // model below has to be left out without an attempt to invert it.
  hidden->matrix.row[0] = V(0, 0, 0);  // scaled to nothing
  ModelLump(hidden, grid, Translation(0, 0, 0));
  // The infinite origin passes to the child through the matrix product, so neither this lump nor
  // the one below it may give a face.
  kqLump* infinite = ModelLump(world, grid, Translation(INFINITY, 0, 0));
  ModelLump(infinite, grid, Translation(0, 0, 0));
  kqLump* good = ModelLump(world, bad, Translation(0, 0, 0));
  kqLump* last = ModelLump(world, grid, Translation(0, 0, 0));
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, Box(-5, -5, -5, 5, 5, 5), Translation(0, 0, 0)));
  std::set<FaceKey> want = AllOf(last);
  for (int32_t f : {1, 2, 4, 5}) want.insert(FaceKey(good, f));
  EXPECT_EQ(want, Keys(c->window));
  for (auto& e : Gathered(c->window))
    EXPECT_TRUE(isfinite(e.second->plane.nx) && isfinite(e.second->plane.d));
  EXPECT_EQ(0, g_fatal.count) << "no inverse was attempted";
}

TEST_F(FaceCache, ATriangleCutByAllSixPlanesKeepsItsCorners) {
  // A large triangle through the middle of a small box, tilted so that
  // every plane of the box cuts it.
  std::vector<kqV3> corners = {V(-10, 8, 2), V(9, -10, 1), V(1, 2, -10)};
  kqModel* tri = MakeTestModel(corners, {{0, 1, 2, 0, 0}}, 2);
  models_.push_back(tri);
  for (int i = 0; i < 3; i++) tri->bounds[i] = -10, tri->bounds[3 + i] = 10;
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, tri, Translation(0, 0, 0));
  const kqV3 centre = V(0, 0, -7.0f / 3.0f);  // the triangle's centroid
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, Box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f),
                      Translation(centre.v[0], centre.v[1], centre.v[2])));
  EXPECT_EQ(1, c->window->count);
}

TEST_F(FaceCache, BadInputIsRefused) {
  kqModel* grid = Grid(2);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  ModelLump(world, grid, Translation(0, 0, 0));
  const kqBBox box = Box(-5, -5, -5, 5, 5, 5);
  const kqM34 id = Translation(0, 0, 0);
  kqCollisionCache* c = Cache(world);
  ASSERT_EQ(0, Update(c, box, id));
  ASSERT_EQ(8, c->window->count);
  // A null argument is refused before the cache is touched, so the whole record must still equal
  // this copy. The values that are not finite, further down, are handled differently: they empty
  // the window and clear valid.
  const kqCollisionCache before = *c;
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynFaceCache_Update(NULL, &box, &id, NULL, NULL, NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynFaceCache_Update(c, NULL, &id, NULL, NULL, NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynFaceCache_Update(c, &box, NULL, NULL, NULL, NULL));
  EXPECT_EQ(0, memcmp(&before, c, sizeof before));

  kqBBox nan_box = box;
  nan_box.max.v[1] = NAN;
  kqM34 inf_matrix = id;
  inf_matrix.row[3].v[0] = INFINITY;
  const kqV3 nan_d = V(0, NAN, 0);
  for (int k = 0; k < 4; k++) {
    // Valid and the count are set again in each round, because the refusal before has cleared them
    // and the checks would otherwise pass without proving anything.
    c->valid = 1;
    c->window->count = 8;
    const kqBBox* b = k == 0 ? &nan_box : &box;
    const kqM34* m = k == 1 ? &inf_matrix : &id;
    const kqM34* prev = k == 2 ? &inf_matrix : NULL;
    const kqV3* d = k == 3 ? &nan_d : NULL;
    const kqBBox region = c->region;
    EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_DynFaceCache_Update(c, b, m, prev, d, NULL)) << k;
    EXPECT_EQ(0, c->window->count) << k;
    EXPECT_EQ(0u, c->valid) << k;
    EXPECT_EQ(0, memcmp(&region, &c->region, sizeof region)) << "no region with a NaN";
  }

  // A margin that is not finite stores no region either.
  c->valid = 0;
  c->window->count = 8;
  const kqBBox region = c->region;
  c->margin.max.v[2] = NAN;
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, Update(c, box, id));
  EXPECT_EQ(0, c->window->count);
  EXPECT_EQ(0u, c->valid);
  EXPECT_EQ(0, memcmp(&region, &c->region, sizeof region));

  // A reversed box gathers nothing, and no NaN reaches a face.
  kqCollisionCache* r = Cache(world);
  // A box with its corners swapped is not an error: the update succeeds and the window stays
  // empty.
  EXPECT_EQ(0, Update(r, Box(1, 1, 1, -1, -1, -1), id));
  EXPECT_EQ(0, r->window->count);

  // A cache without a world ends with an empty source.
  kqCollisionCache* none = Cache(NULL);
  // A leftover count that the update has to clear although there is no world to walk.
  none->window->count = 3;
  EXPECT_EQ(0, Update(none, box, id));
  EXPECT_EQ(0, none->window->count);
}

TEST_F(FaceCache, BufferCreation) {
  kqFaceList* list = kq_DynFaceBuffer_Create(1000);
  ASSERT_TRUE(list != NULL);
  EXPECT_EQ(1000, list->capacity);
  EXPECT_EQ(0, list->count);
  EXPECT_EQ(0, list->growth);
  EXPECT_EQ(0, list->kind);
  EXPECT_TRUE(list->pool == NULL);
  EXPECT_EQ(0u, list->stamp);
  EXPECT_EQ(0u, kqgLast_error);
  MemFree(list);  // the array goes with it: the teardown's baseline checks
  // Counts below 1 are invalid parameters, while counts too large for one block are out of memory.
  // The last row is the smallest count whose array exceeds the largest block; 0x7FFFFFFF faces
  // would also overflow a 32-bit byte size.
  const int32_t refused[][2] = {
      {0, KQ_ERROR_INVALID_PARAMETER},
      {-1, KQ_ERROR_INVALID_PARAMETER},
      {0x7FFFFFFF, KQ_ERROR_NO_MEMORY},
      {(int32_t)(KQ_MEM_MAX_BLOCK_SIZE / sizeof(kqFace)) + 1, KQ_ERROR_NO_MEMORY}};
  for (const auto& k : refused) {
    // Cleared before each call, so that the code read below comes from this row and not from the
    // one before.
    kqgLast_error = 0;
    EXPECT_TRUE(kq_DynFaceBuffer_Create(k[0]) == NULL) << k[0];
    EXPECT_EQ((uint32_t)k[1], kqgLast_error) << k[0];
  }
}

// ---- Determinism -------------------------------------------------------------------------------

// The corners and planes of a fixed scene as bit patterns, the same in both
// builds.
const uint32_t kGatheredBits[] = {
#include "kq_DynFaceCache_table.inc"
};

TEST_F(FaceCache, GatheredBitsOfAFixedSceneAreTheTable) {
  kqModel* grid = Grid(3);
  kqLump* world = Lump(KQ_LUMP_TYPE_NULL, NULL, Translation(0, 0, 0));
  kqLump* a = Lump(KQ_LUMP_TYPE_NULL, world, Pose(0.1f, 0.7f, 0.2f, 0.6f, V(0.3f, 0.1f, -0.7f)));
  ModelLump(a, grid, Pose(0.4f, 0, 0.1f, 0.9f, V(-1.5f, 0, -1.5f)), KQ_LUMP_FLAG_MIRRORED);
  kqLump unused = {};
  kqM34 entry = Pose(0, 0.2f, 0, 1, V(-1, 0.2f, -1));
  OctreeLump(world, Octree({GroupOf(&unused, grid, &entry)}),
             Pose(0.05f, 0.1f, 0.3f, 0.95f, V(0.5f, -0.3f, 0.2f)));
  kqCollisionCache* c = Cache(world);
  const kqV3 d = V(0.3f, -0.2f, 0.1f);
  const kqM34 prev = Pose(0.2f, 0.1f, 0, 1, V(-0.2f, 0, 0.1f));
  ASSERT_EQ(0, Update(c, Box(-0.6f, -0.4f, -0.5f, 0.6f, 0.4f, 0.5f),
                      Pose(0.1f, 0.2f, 0.3f, 0.9f, V(0.2f, 0.1f, 0.3f)), &prev, &d));
  std::vector<uint32_t> bits;
  for (int32_t i = 0; i < c->window->count; i++) {
    const kqFace& f = ((kqFace*)c->window->entries)[i];
    // Thirteen words per face: four for the plane and nine for the three corners. The lump and
    // material pointers are left out because addresses change from run to run.
    uint32_t w[13];
    memcpy(w, &f.plane, 16);
    memcpy(w + 4, f.v, 36);
    bits.insert(bits.end(), w, w + 13);
  }
  ASSERT_GT(c->window->count, 4);
  std::string printed;
  char line[16];
  for (size_t i = 0; i < bits.size(); i++) {
    snprintf(line, sizeof line, "0x%08X,%s", bits[i], i % 13 == 12 ? "\n" : " ");
    printed += line;
  }
  // The sizes must agree before the comparison below, which reads as many bytes from bits as the
  // table has. On failure the message prints the new words, thirteen to a line, in the form the
  // table uses.
  ASSERT_EQ(sizeof kGatheredBits / sizeof kGatheredBits[0], bits.size()) << printed;
  EXPECT_EQ(0, memcmp(kGatheredBits, bits.data(), sizeof kGatheredBits)) << printed;
}

}  // namespace

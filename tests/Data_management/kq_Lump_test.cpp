// Lump trees: links, walks, destruction, names, payload ownership and the
// matrices between lump spaces.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_Flare.h"
#include "kq_Light.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"

namespace {

class LumpTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    // The counters are reset before the starting figures are read. Tests that expect exact values,
    // such as a per-type count of 1, rely on this, and so does ExpectNothingLeft, which compares
    // against the figures saved here.
    kq_Lump_ResetCounters();
    MemGetStats(&start_);
    lumps_at_start_ = kqgLump_stats.count;
  }
  void TearDown() override {
    // Flare meshes built by a flare light live in engine memory.
    kq_Flare_FreeMeshes();
    // The heap closes last, because the flare meshes above are blocks in it. For the same reason a
    // test calls ExpectNothingLeft in its body, while the heap is still open.
    MemShutdown();
  }

  // Live heap bytes and lumps are back where the test started.
  void ExpectNothingLeft() {
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
    EXPECT_EQ(start_.live_blocks, now.live_blocks);
    EXPECT_EQ(lumps_at_start_, kqgLump_stats.count);
  }

  static std::vector<kqLump*> Children(const kqLump* parent) {
    std::vector<kqLump*> list;
    for (kqLump* c = parent->first_child; c != NULL; c = c->next_sibling) list.push_back(c);
    return list;
  }

  kqMemStats start_;
  int32_t lumps_at_start_ = 0;
};

void ExpectM34Near(const kqM34& expected, const kqM34& actual) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(expected.row[r].v[c], actual.row[r].v[c], 1e-5f) << "row " << r << " col " << c;
}

// Translation sits in row 3, so points are row vectors and a product applies its left matrix
// first.
kqM34 Translation(float x, float y, float z) {
  kqM34 m = *kq_M34_Identity();
  m.row[3].v[0] = x;
  m.row[3].v[1] = y;
  m.row[3].v[2] = z;
  return m;
}

// Scale 2 about every axis and a translation, so that inverses are not
// their own transposes.
kqM34 ScaleAndMove(float s, float x, float y, float z) {
  kqM34 m = Translation(x, y, z);
  m.row[0].v[0] = m.row[1].v[1] = m.row[2].v[2] = s;
  return m;
}

TEST_F(LumpTest, CreateSetsTypeFlagIdentityNameAndCounters) {
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_MODEL, "Model");
  ASSERT_TRUE(lump != NULL);
  EXPECT_EQ(KQ_LUMP_TYPE_MODEL, lump->type);
  EXPECT_EQ(KQ_LUMP_FLAG_CREATED, lump->flags);
  ExpectM34Near(*kq_M34_Identity(), lump->matrix);
  EXPECT_STREQ("Model", kq_Lump_GetName(lump));
  EXPECT_EQ(lumps_at_start_ + 1, kqgLump_stats.count);
  // The byte counter covers the lump record alone: the name "Model" is a separate allocation that
  // it leaves out.
  EXPECT_EQ((int32_t)sizeof(kqLump), kqgLump_stats.bytes);
  EXPECT_EQ(1, kqgLump_stats.per_type[KQ_LUMP_TYPE_MODEL]);
  kq_Lump_Destroy(lump);
  EXPECT_EQ(0, kqgLump_stats.per_type[KQ_LUMP_TYPE_MODEL]);
  EXPECT_EQ(0, kqgLump_stats.bytes);
  ExpectNothingLeft();
}

TEST_F(LumpTest, AttachPutsNewChildrenFirstAndMovesBetweenParents) {
  kqLump* p = kq_Lump_Create(0, "p");
  kqLump* q = kq_Lump_Create(0, "q");
  kqLump* a = kq_Lump_Create(0, "a");
  kqLump* b = kq_Lump_Create(0, "b");
  kqLump* c = kq_Lump_Create(0, "c");
  ASSERT_EQ(0, kq_Lump_Attach(p, a));
  ASSERT_EQ(0, kq_Lump_Attach(p, b));
  ASSERT_EQ(0, kq_Lump_Attach(p, c));
  EXPECT_EQ((std::vector<kqLump*>{c, b, a}), Children(p));

  // Moving the middle child: it leaves p's list and heads q's.
  ASSERT_EQ(0, kq_Lump_Attach(q, b));
  EXPECT_EQ((std::vector<kqLump*>{c, a}), Children(p));
  EXPECT_EQ((std::vector<kqLump*>{b}), Children(q));
  EXPECT_EQ(q, b->parent);

  ASSERT_EQ(0, kq_Lump_Detach(a));
  EXPECT_EQ((std::vector<kqLump*>{c}), Children(p));
  EXPECT_TRUE(a->parent == NULL && a->next_sibling == NULL);
  EXPECT_EQ(0, kq_Lump_Detach(a));  // no parent: nothing to do

  // Each tree frees what is linked under it now: c goes with p, and b goes with q because it was
  // moved. The detached a belongs to no tree and has to be destroyed by itself.
  kq_Lump_DestroyTree(p);
  kq_Lump_DestroyTree(q);
  kq_Lump_Destroy(a);
  ExpectNothingLeft();
}

TEST_F(LumpTest, AttachRefusesNullSelfAndCyclesWithoutChangingAnything) {
  kqLump* root = kq_Lump_Create(0, "root");
  kqLump* mid = kq_Lump_Create(0, "mid");
  kqLump* leaf = kq_Lump_Create(0, "leaf");
  ASSERT_EQ(0, kq_Lump_Attach(root, mid));
  ASSERT_EQ(0, kq_Lump_Attach(mid, leaf));

  // Each case would break the tree if it were let through. Putting root under leaf, for example,
  // would make the parent chain leaf, mid, root, leaf, and a climb to the top would never end. The
  // checks after each call show that a refusal leaves every link as it was, so the cases can share
  // one tree.
  struct Case {
    const char* what;
    kqLump* parent;
    kqLump* child;
  } cases[] = {
      {"null parent", NULL, leaf},
      {"null child", root, NULL},
      {"itself", mid, mid},
      {"under its own child", leaf, mid},
      {"under its own grandchild", leaf, root},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Lump_Attach(c.parent, c.child)) << c.what;
    EXPECT_EQ(NULL, root->parent) << c.what;
    EXPECT_EQ(root, mid->parent) << c.what;
    EXPECT_EQ(mid, leaf->parent) << c.what;
    EXPECT_EQ((std::vector<kqLump*>{mid}), Children(root)) << c.what;
    EXPECT_EQ((std::vector<kqLump*>{leaf}), Children(mid)) << c.what;
    EXPECT_TRUE(Children(leaf).empty()) << c.what;
  }
  kq_Lump_DestroyTree(root);
  ExpectNothingLeft();
}

TEST_F(LumpTest, DetachOfALumpMissingFromItsParentsListChangesNothing) {
  kqLump* parent = kq_Lump_Create(0, NULL);
  kqLump* listed = kq_Lump_Create(0, NULL);
  kqLump* stray = kq_Lump_Create(0, NULL);
  ASSERT_EQ(0, kq_Lump_Attach(parent, listed));
  stray->parent = parent;  // claims a parent that does not list it
  EXPECT_EQ(KQ_ERROR_NO_PARENT, kq_Lump_Detach(stray));
  EXPECT_EQ(parent, stray->parent);
  EXPECT_EQ((std::vector<kqLump*>{listed}), Children(parent));
  // The forged link is cleared before the parent is freed, as it would otherwise point at released
  // memory when stray is destroyed.
  stray->parent = NULL;
  kq_Lump_DestroyTree(parent);
  kq_Lump_Destroy(stray);
  ExpectNothingLeft();
}

std::string Walk(const kqLump* root) {
  std::string order;
  // Passing the root as the current node gives its first child, and NULL ends the walk. The root
  // itself is therefore not part of the result, and a caller that needs it has to handle it
  // separately.
  for (const kqLump* l = kq_Lump_NextInTree(root, root); l != NULL; l = kq_Lump_NextInTree(l, root))
    order += std::string(kq_Lump_GetName(l)) + " ";
  return order;
}

TEST_F(LumpTest, NextInTreeVisitsChildrenBeforeSiblingsAndStaysInsideTheRoot) {
  kqLump* outer = kq_Lump_Create(0, "outer");
  kqLump* root = kq_Lump_Create(0, "root");
  kqLump* after = kq_Lump_Create(0, "after");
  kqLump* a = kq_Lump_Create(0, "a");
  kqLump* a1 = kq_Lump_Create(0, "a1");
  kqLump* a2 = kq_Lump_Create(0, "a2");
  kqLump* a2x = kq_Lump_Create(0, "a2x");
  kqLump* b = kq_Lump_Create(0, "b");
  EXPECT_EQ("", Walk(root));  // no children: NULL at once

  // The root has a sibling, so a walk that climbs past it would show "after".
  kq_Lump_Attach(outer, after);
  kq_Lump_Attach(outer, root);
  // Attach puts the new child first, so siblings are attached in reverse: b before a, and a2
  // before a1, give the order a, b and a1, a2.
  kq_Lump_Attach(root, b);
  kq_Lump_Attach(root, a);
  kq_Lump_Attach(a, a2);
  kq_Lump_Attach(a, a1);
  kq_Lump_Attach(a2, a2x);
  EXPECT_EQ("a a1 a2 a2x b ", Walk(root));
  // A walk may also start in the middle of a tree. After a2x the climb stops at a2, though a2's
  // parent still has the sibling b.
  EXPECT_EQ("a2x ", Walk(a2));
  kq_Lump_DestroyTree(outer);
  ExpectNothingLeft();
}

TEST_F(LumpTest, DestroyTreeFreesEveryNodeChildrenFirst) {
  // A wide and deep tree with names on every node.
  kqLump* root = kq_Lump_Create(0, "root");
  std::vector<kqLump*> level = {root};
  int made = 1;
  // Four rounds of three children per node make 1 + 3 + 9 + 27 + 81 = 121 lumps, of which the walk
  // should visit 120.
  for (int depth = 0; depth < 4; depth++) {
    std::vector<kqLump*> next;
    for (kqLump* parent : level)
      for (int i = 0; i < 3; i++) {
        kqLump* child = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "child");
        ASSERT_EQ(0, kq_Lump_Attach(parent, child));
        next.push_back(child);
        made++;
      }
    level = next;
  }
  EXPECT_EQ(lumps_at_start_ + made, kqgLump_stats.count);
  std::set<kqLump*> seen;
  int walked = 0;
  for (kqLump* l = kq_Lump_NextInTree(root, root); l != NULL; l = kq_Lump_NextInTree(l, root)) {
    // The set drops repeats while the counter does not, so equal sizes prove that no node was
    // visited twice.
    seen.insert(l);
    walked++;
  }
  EXPECT_EQ(made - 1, walked);
  EXPECT_EQ((size_t)walked, seen.size());  // each node once, the root not at all
  EXPECT_EQ(0u, seen.count(root));
  EXPECT_EQ(0, kq_Lump_DestroyTree(root));
  EXPECT_EQ(0, kq_Lump_DestroyTree(NULL));
  ExpectNothingLeft();
}

TEST_F(LumpTest, SetNameReplacesClearsAndSurvivesItsOwnName) {
  kqLump* lump = kq_Lump_Create(0, "first");
  kq_Lump_SetName(lump, "second name");
  EXPECT_STREQ("second name", kq_Lump_GetName(lump));
  // Renaming to the name the lump already holds must not read the freed copy.
  kq_Lump_SetName(lump, kq_Lump_GetName(lump));
  EXPECT_STREQ("second name", kq_Lump_GetName(lump));
  kq_Lump_SetName(lump, NULL);
  EXPECT_EQ(NULL, kq_Lump_GetName(lump));
  kq_Lump_Destroy(lump);
  ExpectNothingLeft();
}

TEST_F(LumpTest, CameraAttachIsAFatalCheckAndChangesNothing) {
  // The record is emptied first so that text from an earlier fatal check cannot satisfy the
  // expectations. The recording handler is in place just long enough for the attach and is taken
  // out before the results are examined.
  g_fatal = FatalRecord();
  kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  kqLump* world = kq_Lump_Create(0, "TheWorld");
  kqLump* camera = kq_Lump_CreateCamera(NULL, 30.0f);
  ASSERT_TRUE(camera != NULL);
  kq_Lump_Attach(world, camera);
  kqgFatal_error_handler = saved;
  EXPECT_EQ("Error whilst trying to attach a lump.", g_fatal.caption);
  // Position 0 means that the text begins with this message. More may follow it, and the next
  // check looks for the source name anywhere in the text.
  EXPECT_EQ(0u, g_fatal.text.find("Attaching camera's to lumps is illegal.\n")) << g_fatal.text;
  EXPECT_NE(std::string::npos, g_fatal.text.find("kq_Lump")) << g_fatal.text;
  EXPECT_EQ(NULL, camera->parent);
  EXPECT_EQ(NULL, world->first_child);
  kq_Lump_Destroy(camera);
  kq_Lump_Destroy(world);
  ExpectNothingLeft();
}

TEST_F(LumpTest, RelativeMatricesBetweenLumpSpaces) {
  kqLump* world = kq_Lump_Create(0, "world");
  kqLump* parent = kq_Lump_Create(0, "parent");
  kqLump* child = kq_Lump_Create(0, "child");
  kqLump* other = kq_Lump_Create(0, "other");
  parent->matrix = ScaleAndMove(2.0f, 10.0f, 0.0f, 0.0f);
  child->matrix = ScaleAndMove(0.5f, 1.0f, 2.0f, 3.0f);
  other->matrix = Translation(0.0f, 5.0f, 0.0f);
  kq_Lump_Attach(world, parent);
  kq_Lump_Attach(parent, child);
  kq_Lump_Attach(world, other);

  kqM34 out, expected;
  kq_Lump_GetRelativeM34(&out, child, parent);
  ExpectM34Near(child->matrix, out);
  kq_Lump_GetRelativeM34(&out, parent, child);
  kq_M34_Invert(&expected, &child->matrix);
  ExpectM34Near(expected, out);
  kq_Lump_GetRelativeM34(&out, child, child);
  ExpectM34Near(*kq_M34_Identity(), out);
  // NULL stands for world space on either side of the query, so NULL to NULL is the identity.
  kq_Lump_GetRelativeM34(&out, NULL, NULL);
  ExpectM34Near(*kq_M34_Identity(), out);

  // Child into the world: child x parent (world is identity).
  kq_M34_MulInto(&expected, &child->matrix, &parent->matrix);
  kq_Lump_GetRelativeM34(&out, child, NULL);
  ExpectM34Near(expected, out);
  // And back.
  kqM34 back;
  kq_M34_Invert(&back, &expected);
  kq_Lump_GetRelativeM34(&out, NULL, child);
  ExpectM34Near(back, out);

  // Across branches: a point of the child's space lands at the same world
  // place as its image in the other's space.
  kq_Lump_GetRelativeM34(&out, child, other);
  // In numbers, p goes to (13, 5, 7) in the world. The other lump sits at y = 5, so in its space
  // the point is (13, 0, 7), and its own matrix brings that back to (13, 5, 7).
  kqV3 p = {{1.0f, 1.0f, 1.0f}}, in_other, world_a, world_b;
  kq_M34_TransformPoint(&in_other, &p, &out);
  kqM34 child_world, other_world;
  kq_Lump_GetRelativeM34(&child_world, child, NULL);
  kq_Lump_GetRelativeM34(&other_world, other, NULL);
  kq_M34_TransformPoint(&world_a, &p, &child_world);
  kq_M34_TransformPoint(&world_b, &in_other, &other_world);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(world_a.v[i], world_b.v[i], 1e-4f);

  // A global matrix ends the chain: the ancestors no longer apply, on
  // either side of the query.
  child->flags |= KQ_LUMP_FLAG_GLOBAL_MATRIX;
  // With the flag set, the child's matrix is read as its world matrix, so its origin is now (1, 2,
  // 3) and no longer (12, 4, 6).
  kq_Lump_GetRelativeM34(&out, child, NULL);
  ExpectM34Near(child->matrix, out);
  kqM34 into_child;
  kq_M34_Invert(&into_child, &child->matrix);
  kq_M34_MulInto(&expected, &other->matrix, &into_child);
  kq_Lump_GetRelativeM34(&out, other, child);
  ExpectM34Near(expected, out);
  // kq_M34_Invert returns its output, which lets the inverse be used directly as the right factor.
  // This is the reverse query: out of the child's world matrix and into the other's space.
  kq_M34_MulInto(&expected, &child->matrix, kq_M34_Invert(&back, &other->matrix));
  kq_Lump_GetRelativeM34(&out, child, other);
  ExpectM34Near(expected, out);
  kq_Lump_DestroyTree(world);
  ExpectNothingLeft();
}

TEST_F(LumpTest, MakeMatrixGlobalAndLocalRoundTripOnlyWhenTheFlagAllows) {
  kqLump* grand = kq_Lump_Create(0, NULL);
  kqLump* parent = kq_Lump_Create(0, NULL);
  kqLump* child = kq_Lump_Create(0, NULL);
  grand->matrix = Translation(0.0f, 0.0f, -7.0f);
  parent->matrix = ScaleAndMove(2.0f, 1.0f, 2.0f, 3.0f);
  child->matrix = Translation(4.0f, 0.0f, 0.0f);
  const kqM34 local = child->matrix;
  kq_Lump_Attach(grand, parent);
  kq_Lump_Attach(parent, child);

  kqM34 world;
  // The expected world matrix is taken while the child is still local. Its x is 4 * 2 + 1 = 9, and
  // its z is 3 - 7 = -4 after both ancestors.
  kq_Lump_GetRelativeM34(&world, child, NULL);
  kq_Lump_MakeMatrixGlobal(child);
  EXPECT_TRUE(child->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  ExpectM34Near(world, child->matrix);
  // Without the flag test a second call would apply the ancestors again and take x from 9 to 19.
  // The flag and the matrix therefore have to change together, in both directions.
  kq_Lump_MakeMatrixGlobal(child);  // already global: unchanged
  ExpectM34Near(world, child->matrix);

  kq_Lump_MakeMatrixLocal(child);
  EXPECT_FALSE(child->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  ExpectM34Near(local, child->matrix);
  kq_Lump_MakeMatrixLocal(child);  // already local: unchanged
  ExpectM34Near(local, child->matrix);
  kq_Lump_DestroyTree(grand);
  ExpectNothingLeft();
}

kqPolyline* NewPolyline(int nodes) {
  kqPolyline* line = (kqPolyline*)MemAlloc(sizeof(kqPolyline), KQ_MEM_ZERO);
  // The single reference belongs to the caller. A lump given the line through kq_Lump_SetObject
  // adds its own, so the caller still has to release this one.
  line->ref_count = 1;
  for (int i = 0; i < nodes; i++) {
    kqPolylineNode* node = (kqPolylineNode*)MemAlloc(sizeof(kqPolylineNode), KQ_MEM_ZERO);
    // Zeroed memory makes tail NULL in a new line, which is how the first node is recognised and
    // becomes the head.
    if (line->tail)
      line->tail->next = node;
    else
      line->head = node;
    line->tail = node;
  }
  return line;
}

TEST_F(LumpTest, PayloadsAreTakenAndLetGoByType) {
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_POLYLINE, "line");
  kqPolyline* first = NewPolyline(3);
  kqPolyline* second = NewPolyline(2);
  kq_Lump_SetObject(lump, first);
  // The caller's reference and the lump's make 2. Replacing the payload then takes one from the
  // old line and adds one to the new, leaving 1 and 2.
  EXPECT_EQ(2, first->ref_count);
  kq_Lump_SetObject(lump, first);  // the same payload again: counts unchanged
  EXPECT_EQ(2, first->ref_count);
  kq_Lump_SetObject(lump, second);
  EXPECT_EQ(1, first->ref_count);
  EXPECT_EQ(2, second->ref_count);
  kq_Polyline_Release(first);  // our own reference: frees it and its nodes
  kq_Lump_Destroy(lump);       // the lump's reference of second
  EXPECT_EQ(1, second->ref_count);
  kq_Polyline_Release(second);

  // The light and camera payloads (with a flare) go with their lumps.
  const uint32_t flare[KQ_FLARE_DATA_WORDS] = {1, 2, 3, 4, 5, 6};
  kqLump* light = kq_Lump_CreateLight(KQ_LUMP_TYPE_FLARELIGHT, NULL, 0xDFDFDF, 0, flare);
  ASSERT_TRUE(light != NULL);
  ASSERT_TRUE(((kqLight*)light->payload)->flare != NULL);
  kq_Lump_Destroy(light);
  kq_Lump_Destroy(kq_Lump_CreateCamera(NULL, 30.0f));
  // The first flare light built the flare meshes, which engine shutdown frees.
  EXPECT_TRUE(kqgFlare_meshes[0].vertices != NULL);
  // The meshes are shared and outlive the light that caused them to be built, so they have to be
  // freed before the heap is compared with its starting state.
  kq_Flare_FreeMeshes();
  EXPECT_TRUE(kqgFlare_meshes[0].vertices == NULL);
  ExpectNothingLeft();
  // After a shutdown the next flare light builds them again.
  light = kq_Lump_CreateLight(KQ_LUMP_TYPE_FLARELIGHT, NULL, 0xDFDFDF, 0, flare);
  EXPECT_TRUE(kqgFlare_meshes[0].vertices != NULL);
  kq_Lump_Destroy(light);
  kq_Flare_FreeMeshes();
}

TEST_F(LumpTest, OwnedRecordsAreFreedWithTheirLastHolder) {
  // Quad-block array: counted; the lump's reference goes with the lump.
  kqQuadBlockArray* blocks = (kqQuadBlockArray*)MemAlloc(sizeof(kqQuadBlockArray), KQ_MEM_ZERO);
  blocks->ref_count = 1;
  blocks->block = MemAlloc(64, 0);
  kqLump* quads = kq_Lump_Create(KQ_LUMP_TYPE_QUADBLOCKARRAY, NULL);
  kq_Lump_SetObject(quads, blocks);
  EXPECT_EQ(2, blocks->ref_count);
  // Our reference goes first while the lump still holds the other, so the record can still be read
  // for the count of 1. After the lump is destroyed, blocks must not be touched.
  kq_QuadBlockArray_Release(blocks);
  EXPECT_EQ(1, blocks->ref_count);
  kq_Lump_Destroy(quads);  // the last reference: record and block freed

  // Skid marks: not counted; the lump takes the record and links it back.
  kqSkidmarks* marks = (kqSkidmarks*)MemAlloc(sizeof(kqSkidmarks), KQ_MEM_ZERO);
  marks->count = 3;
  marks->entries = (kqSkidmarkEntry*)MemAlloc(3 * sizeof(kqSkidmarkEntry), KQ_MEM_ZERO);
  // Each entry has a block of its own, so destroying the lump has to free five allocations: three
  // blocks, the entry array and the record.
  for (uint32_t i = 0; i < marks->count; i++) marks->entries[i].block = MemAlloc(16, 0);
  kqLump* skids = kq_Lump_Create(KQ_LUMP_TYPE_SKIDMARKS, NULL);
  kq_Lump_SetObject(skids, marks);
  EXPECT_EQ(skids, marks->lump);
  kq_Lump_Destroy(skids);

  // Polyline and clipped-model block on destroy.
  kqLump* line = kq_Lump_Create(KQ_LUMP_TYPE_POLYLINE, NULL);
  // The payload is stored directly, so the count stays at 1 and that reference becomes the lump's.
  // Going through kq_Lump_SetObject would make it 2 and need a separate release.
  line->payload = NewPolyline(4);
  kq_Lump_Destroy(line);
  kqLump* clipped = kq_Lump_Create(KQ_LUMP_TYPE_CLIPPED_MODEL, NULL);
  clipped->payload = MemAlloc(sizeof(void*), KQ_MEM_ZERO);
  kq_Lump_Destroy(clipped);
  ExpectNothingLeft();
}

TEST_F(LumpTest, GetModelFollowsTheLumpType) {
  // Stand-in model addresses; the payloads are cleared before destruction.
  kqModel* const m1 = reinterpret_cast<kqModel*>(0x1000);
  kqModel* const m2 = reinterpret_cast<kqModel*>(0x2000);
  // Just the first pointer is m1, so a result of m1 shows that the lookup read the start of the
  // block and not a later entry.
  void* five[5] = {m1, m2, m2, m2, m2};
  kqStencilShadow shadow = {m1};
  struct Case {
    uint8_t type;
    void* payload;
    kqModel* model;
  } cases[] = {
      {KQ_LUMP_TYPE_MODEL, m1, m1},
      {KQ_LUMP_TYPE_SKINNED_MODEL, five, m1},
      {KQ_LUMP_TYPE_LOD, five, m1},
      {KQ_LUMP_TYPE_CLIPPED_MODEL, five, m1},
      {KQ_LUMP_TYPE_STENCIL_SHADOW, &shadow, m1},
      {KQ_LUMP_TYPE_MODEL2, m1, NULL},
      {KQ_LUMP_TYPE_NULL, m1, NULL},
      {KQ_LUMP_TYPE_DIRLIGHT, m1, NULL},
      {KQ_LUMP_TYPE_MODEL, NULL, NULL},
  };
  for (const Case& c : cases) {
    kqLump* lump = kq_Lump_Create(c.type, NULL);
    lump->payload = c.payload;
    EXPECT_EQ(c.model, kq_Lump_GetModel(lump)) << (int)c.type;
    // These payloads are made-up addresses or objects on the stack, and kq_Lump_Destroy lets go of
    // payloads by type, so none of them may still be set when it runs.
    lump->payload = NULL;
    kq_Lump_Destroy(lump);
  }
  ExpectNothingLeft();
}

TEST_F(LumpTest, LightLumpsAreNamedByTypeAndCarryTheirPayload) {
  struct Case {
    uint8_t type;
    const char* name;
  } cases[] = {{KQ_LUMP_TYPE_DIRLIGHT, "DirLight"},
               {KQ_LUMP_TYPE_POINTLIGHT, "PointLight"},
               {KQ_LUMP_TYPE_SPOTLIGHT, "SpotLight"},
               {KQ_LUMP_TYPE_FLARELIGHT, "FlareLight"},
               {KQ_LUMP_TYPE_AMBIENTLIGHT, "PointLight"}};
  const kqM34 placed = Translation(1.0f, 2.0f, 3.0f);
  for (const Case& c : cases) {
    // Without flare data even a flare light gets no flare record, which is why the NULL check
    // below holds for every type.
    kqLump* lump = kq_Lump_CreateLight(c.type, &placed, 0xDFDFDF, 7, NULL);
    ASSERT_TRUE(lump != NULL) << c.name;
    EXPECT_STREQ(c.name, kq_Lump_GetName(lump));
    ExpectM34Near(placed, lump->matrix);
    const kqLight* light = (const kqLight*)lump->payload;
    ASSERT_TRUE(light != NULL);
    EXPECT_EQ(c.type, light->light_type);
    EXPECT_EQ(0xDFDFDFu, light->colour);
    EXPECT_EQ(7u, light->extra);
    EXPECT_EQ(22.5f, light->first_angle);
    EXPECT_EQ(45.0f, light->second_angle);
    EXPECT_EQ(0.4f, light->factor);
    EXPECT_EQ(NULL, light->flare);
    kq_Lump_Destroy(lump);
  }
  // A type outside the five above gives NULL, the general KQ_LUMP_TYPE_LIGHT included, and the
  // final check shows that the refusal leaves nothing allocated.
  EXPECT_EQ(NULL, kq_Lump_CreateLight(KQ_LUMP_TYPE_CAMERA, NULL, 0, 0, NULL));
  EXPECT_EQ(NULL, kq_Lump_CreateLight(KQ_LUMP_TYPE_LIGHT, NULL, 0, 0, NULL));
  ExpectNothingLeft();
}

TEST_F(LumpTest, FlaresFromEqualSeedsAreEqualAndUseTheFlareColours) {
  const uint32_t data[KQ_FLARE_DATA_WORDS] = {0, 0, 0, 1234, 0, 0};
  kqLight* a = kq_Light_CreatePayload(KQ_LUMP_TYPE_FLARELIGHT, 0, 0, data);
  kqLight* b = kq_Light_CreatePayload(KQ_LUMP_TYPE_FLARELIGHT, 0, 0, data);
  ASSERT_TRUE(a && a->flare && b && b->flare);
  EXPECT_EQ(1234u, a->flare->data[3]);
  for (int i = 0; i < KQ_FLARE_ELEMENTS; i++) {
    const kqFlareElement& e = a->flare->elements[i];
    EXPECT_EQ(e.colour, b->flare->elements[i].colour);
    EXPECT_EQ(e.shape, b->flare->elements[i].shape);
    EXPECT_EQ(e.scale, b->flare->elements[i].scale);
    EXPECT_EQ(0xFF000000u, e.colour & 0xFF000000u);
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t channel = (e.colour >> shift) & 0xFF;
      // Each colour channel is one of four steps of 32, from 0 to 96, below an alpha byte that is
      // always 255.
      EXPECT_TRUE(channel == 0 || channel == 32 || channel == 64 || channel == 96)
          << i << " " << channel;
    }
    EXPECT_LE(e.shape, 7u);
    EXPECT_GE(e.scale, 0.5f);
    EXPECT_LT(e.scale, 2.0f);
  }
  // These payloads were made without a lump, so the test owns both parts. The flare goes first,
  // because its address is stored in the light.
  MemFree(a->flare);
  MemFree(a);
  MemFree(b->flare);
  MemFree(b);
  kq_Flare_FreeMeshes();  // built by the first flare light of the test
  ExpectNothingLeft();
}

}  // namespace

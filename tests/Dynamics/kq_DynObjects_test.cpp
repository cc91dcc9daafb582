// Dynamic objects and object lists: creation, lists and their back links,
// trees, the flag change with its world matrix and replay records, the
// physics chains, the pending-move protocol, release and destroy, the
// iterators, and start-up and shutdown.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Octree.h"
#include "kq_PhysTouching.h"
#include "kq_PhysMemory.h"
#include "kq_Shapes.h"

namespace {

// Drives dynamic objects through their life: creation on a lump, membership of a list, parent and
// child trees, flag changes, release and destruction. In these tests flag 0x800 puts a listed
// object's body in the physics chain and 0x1000 gives its lump a global matrix, so many checks
// change flags and read the chains back. Chains are compared as strings of one-letter names,
// newest first because additions go to the front. The fixture records the lumps and destroys them
// at the end; a list that a test makes must be emptied and freed by that test.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// A frame turned about z by degrees with the origin o.
kqM34 Frame(float degrees, kqV3 o) {
  kqM34 m;
  kq_M34_Copy(&m, kq_M34_Identity());
  kq_M33_RotationZ(&m, degrees);
  m.row[3] = o;
  return m;
}

void ExpectNear(const kqM34& a, const kqM34& b, float eps, const char* what) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(a.row[r].v[c], b.row[r].v[c], eps) << what << r << c;
}

// Shared start and end for the object tests. Each lump made through the helpers is kept in lumps_
// and destroyed in reverse order of creation while the dynamics layer is still up, since
// destroying a lump also takes its object out of its list and tree.
class DynObjects : public ::testing::Test {
protected:
  void SetUp() override {
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    // AddObject refuses a shape with no forms, so the shared shape gets one zeroed form.
    shape_.first = &form_;
  }
  void TearDown() override {
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    lumps_.clear();
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(before_);
  }

  kqLump* Lump(const char* name, kqLump* lump_parent = NULL) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    if (lump_parent) kq_Lump_Attach(lump_parent, lump);
    lumps_.push_back(lump);
    return lump;
  }
  kqLump* Object(const char* name, kqLump* lump_parent = NULL) {
    kqLump* lump = Lump(name, lump_parent);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    return lump;
  }
  kqLump* Listed(const char* name, uint32_t flags, kqDynObjectList* list = NULL) {
    kqLump* o = Object(name);
    EXPECT_EQ(0,
              kq_DynObjectList_AddObject(list ? list : kqgDyn_default_list, o, NULL, NULL, flags));
    return o;
  }
  // Called when a test destroys the lump itself, so that TearDown doesn't destroy it a second
  // time. The lump must still be recorded, because erasing the end iterator is undefined.
  void Forget(kqLump* lump) { lumps_.erase(std::find(lumps_.begin(), lumps_.end(), lump)); }

  // The list's top-level chain by name, checking every back link.
  static std::string Chain(kqLump** head) {
    std::string names;
    // word is the address of the pointer that leads to the object: the head first, then next_obj
    // of the one before. An object's back_link must hold that same address, so it can be unlinked
    // without a separate case for the head.
    kqLump** word = head;
    for (kqLump* o = *head; o != NULL; o = o->body->next_obj) {
      EXPECT_EQ(word, o->body->back_link) << o->name;
      word = &o->body->next_obj;
      names += o->name;
    }
    return names;
  }
  // A body chain by object name, checking every previous link.
  static std::string Bodies(kqPhysBody* first) {
    std::string names;
    // Body chains link back with a plain pointer to the previous body, not to the word that leads
    // here as object chains do, so the first body must have a NULL prev.
    const kqPhysBody* prev = NULL;
    for (const kqPhysBody* b = first; b != NULL; b = b->next) {
      EXPECT_EQ(prev, b->prev) << b->lump->name;
      prev = b;
      names += b->lump->name;
    }
    return names;
  }

  kqMemStats before_;
  kqForm form_ = {};
  kqShape shape_ = {};
  std::vector<kqLump*> lumps_;
};

// ---- Creation -------------------------------------------------------------------------

TEST_F(DynObjects, CreateMakesAZeroBodyButForItsLumpMatrixAndShape) {
  kqLump* lump = Lump("a");
  lump->matrix = Frame(30, V(1, 2, 3));
  ASSERT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
  ASSERT_TRUE(lump->body != NULL);
  EXPECT_EQ(kqgDyn_object_class, kq_DynElement_GetClass(lump));
  kqPhysBody b = *lump->body;
  EXPECT_EQ(lump, b.lump);
  EXPECT_EQ(&lump->matrix, b.transform);
  EXPECT_EQ(&shape_, b.shape);
  EXPECT_EQ(0, memcmp(&b.dyn_matrix, &lump->matrix, sizeof(kqM34)));
  // The four fields already checked are blanked in a local copy, so one compare with a zeroed body
  // covers all the remaining fields, including ones added later, and the live body keeps its
  // pointers.
  b.lump = NULL;
  b.transform = NULL;
  b.shape = NULL;
  memset(&b.dyn_matrix, 0, sizeof b.dyn_matrix);
  const kqPhysBody zero = {};
  EXPECT_EQ(0, memcmp(&zero, &b, sizeof b)) << "nothing else is set";

  // A given body keeps its own shape.
  kqShape own = {};
  kqPhysBody* given = (kqPhysBody*)MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO);
  given->shape = &own;
  kqLump* other = Lump("b");
  ASSERT_EQ(other, kq_DynObject_Create(other, &shape_, given));
  EXPECT_EQ(given, other->body);
  EXPECT_EQ(&own, given->shape);
  EXPECT_EQ(other, given->lump);
}

TEST_F(DynObjects, CreateRefusesBadInputAndChangesNothing) {
  EXPECT_TRUE(kq_DynObject_Create(NULL, &shape_, NULL) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_DYN_NOT_DYNAMIC, kqgLast_error);

  // Word 1 already holds another body.
  kqLump* held = Object("h");
  kqPhysBody* const body = held->body;
  kqPhysBody other = {};
  EXPECT_TRUE(kq_DynObject_Create(held, &shape_, &other) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_DYN_HAS_ELEMENT, kqgLast_error);
  EXPECT_EQ(body, held->body);
  EXPECT_TRUE(other.lump == NULL);

  // An element that cannot be attached (the lump has one of another class):
  // the body made for it is freed and word 1 put back.
  kqLump* plain = Lump("p");
  ASSERT_EQ(0, kq_DynElement_Attach(plain, kqgDyn_model_class));
  kqMemStats start, now;
  // Counted after the foreign element is attached, so the equal counts below speak for the failed
  // creation alone: the body it had allocated must be gone.
  MemGetStats(&start);
  EXPECT_TRUE(kq_DynObject_Create(plain, &shape_, NULL) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_DYN_HAS_ELEMENT, kqgLast_error);
  EXPECT_TRUE(plain->body == NULL);
  MemGetStats(&now);
  EXPECT_EQ(start.live_blocks, now.live_blocks);
  kq_DynElement_Detach(plain);
}

// ---- Lists -------------------------------------------------------------------------------

TEST_F(DynObjects, ANewListHasItsDefaultsAndGoesToTheFront) {
  kqDynObjectList* list = kq_DynObjectList_Create(0x1000);
  ASSERT_TRUE(list != NULL);
  EXPECT_EQ(0x1000u, list->list_flags);
  EXPECT_EQ(0u, list->active);
  for (int i = 0; i < KQ_PHYS_COLLISION_PARAMETERS; i++)
    EXPECT_EQ(i == 2 ? 0xFFFFFFFFu : 0u, kq_DynObjectList_GetCollisionDefaults(list)[i]) << i;
  EXPECT_EQ(list, kqgDyn_object_lists);
  EXPECT_EQ(kqgDyn_default_list, list->next);
  // Lists are chained like objects: back holds the address of the pointer to this list, which is
  // the global head for the first list and the next field of the list before it for the others.
  EXPECT_EQ(&kqgDyn_object_lists, list->back);
  EXPECT_EQ(&list->next, kqgDyn_default_list->back);
  EXPECT_EQ(&list->first_body, kq_DynObjectList_GetBodies(list));
  EXPECT_EQ(&list->first_cache, kq_DynObjectList_GetCacheChain(list));
  EXPECT_TRUE(kq_DynObjectList_GetFirst(NULL) == NULL && kq_DynObjectList_GetBodies(NULL) == NULL);
  kq_DynObjectList_Free(list);
  EXPECT_EQ(kqgDyn_default_list, kqgDyn_object_lists);
  EXPECT_EQ(&kqgDyn_object_lists, kqgDyn_default_list->back);
}

TEST_F(DynObjects, AddObjectRefusalsLeaveTheObjectInNoList) {
  kqShape empty = {};
  kqLump* in_list = Listed("l", 0);
  kqLump* plain = Lump("p");
  kqLump* no_shape = Object("n");
  no_shape->body->shape = NULL;
  kqLump* no_forms = Object("f");
  no_forms->body->shape = &empty;
  kqLump* parent = Object("P");
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0));
  // The first row shows the order of the checks: its object has no shape either, yet the NULL list
  // is what gets reported. The object in the last row is valid and has a shape, but a child
  // follows its parent's list and can't be added alone.
  struct Case {
    kqDynObjectList* list;
    kqLump* object;
    int code;
  } const cases[] = {
      {NULL, no_shape, KQ_ERROR_INVALID_PARAMETER},
      {kqgDyn_default_list, NULL, KQ_ERROR_DYN_NOT_DYNAMIC},
      {kqgDyn_default_list, plain, KQ_ERROR_DYN_NOT_DYNAMIC},
      {kqgDyn_default_list, in_list, KQ_ERROR_DYN_ALREADY_IN_LIST},
      {kqgDyn_default_list, no_shape, KQ_ERROR_DYN_NO_SHAPE},
      {kqgDyn_default_list, no_forms, KQ_ERROR_DYN_NO_SHAPE},
      {kqgDyn_default_list, child, KQ_ERROR_DYN_HAS_PARENT},
  };
  for (const Case& c : cases) {
    // The flags 0x1000 are passed so that a refusal which had already stored them would show in
    // the check below.
    EXPECT_EQ(c.code, kq_DynObjectList_AddObject(c.list, c.object, NULL, NULL, 0x1000));
    if (c.object && c.object->body && c.object != in_list) {
      EXPECT_TRUE(kq_DynObject_GetList(c.object) == NULL) << c.object->name;
      EXPECT_EQ(0u, kq_DynObject_GetFlags(c.object)) << c.object->name;
    }
  }
  EXPECT_EQ("l", Chain(&kqgDyn_default_list->first_object));
  EXPECT_EQ(child, parent->body->first_child_obj);
}

TEST_F(DynObjects, BackLinksHoldAfterAddsAndRemovalsAtHeadMiddleAndTail) {
  kqLump** head = &kqgDyn_default_list->first_object;
  kqLump* a = Listed("a", 0);
  kqLump* b = Listed("b", 0);
  Listed("c", 0);
  kqLump* d = Listed("d", 0);
  EXPECT_EQ("dcba", Chain(head));
  EXPECT_EQ(0, kq_DynObject_RemoveFromList(d));  // head
  EXPECT_EQ("cba", Chain(head));
  EXPECT_EQ(0, kq_DynObject_RemoveFromList(b));  // middle
  EXPECT_EQ("ca", Chain(head));
  EXPECT_EQ(0, kq_DynObject_RemoveFromList(a));  // tail
  EXPECT_EQ("c", Chain(head));
  EXPECT_TRUE(b->body->back_link == NULL && b->body->next_obj == NULL && b->body->list == NULL);
  EXPECT_EQ(KQ_ERROR_DYN_NOT_IN_LIST, kq_DynObject_RemoveFromList(b));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_RemoveFromList(NULL));
  EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, b, NULL, NULL, 0));
  EXPECT_EQ("bc", Chain(head));
  EXPECT_EQ(kqgDyn_default_list, kq_DynObject_GetList(b));
}

TEST_F(DynObjects, PositionAndOffsetWriteTheOriginOfTheDynamicsMatrix) {
  struct Case {
    const kqV3* position;
    const kqV3* offset;
    kqV3 origin;
  };
  const kqV3 p = V(1, 2, 3), o = V(0.5f, 0, 1);
  // The origin is position minus offset: (1, 2, 3) - (0.5, 0, 1) = (0.5, 2, 2). A missing position
  // counts as zero, which gives minus the offset, and so does a missing offset. With neither, the
  // old origin (7, 8, 9) stays.
  const Case cases[] = {{&p, &o, V(0.5f, 2, 2)},
                        {&p, NULL, V(1, 2, 3)},
                        {NULL, &o, V(-0.5f, 0, -1)},
                        {NULL, NULL, V(7, 8, 9)}};
  for (const Case& c : cases) {
    kqLump* lump = Object("o");
    // The turn of 45 degrees must survive each case, since the call writes the origin and not the
    // rotation. The lump's matrix is set to match and marked global before the add, so both
    // matrices start out in world terms.
    lump->body->dyn_matrix = Frame(45, V(7, 8, 9));
    lump->matrix = lump->body->dyn_matrix;
    lump->flags |= KQ_LUMP_FLAG_GLOBAL_MATRIX;
    ASSERT_EQ(0,
              kq_DynObjectList_AddObject(kqgDyn_default_list, lump, c.position, c.offset, 0x1000));
    const kqM34 expected = Frame(45, c.origin);
    ExpectNear(expected, lump->body->dyn_matrix, 1e-6f, "dynamics matrix ");
  }
}

TEST_F(DynObjects, EveryDescendantTakesTheList) {
  kqLump* root = Object("r");
  kqLump* child = Object("c");
  kqLump* grandchild = Object("g");
  kqLump* second = Object("s");
  // The tree is built bottom up while no object has a list, so the list can reach the grandchild
  // just through the later AddObject on the root.
  ASSERT_EQ(0, kq_DynObject_AttachChild(child, grandchild, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(root, child, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(root, second, NULL, NULL, 0));
  for (kqLump* o : {root, child, grandchild, second}) EXPECT_TRUE(kq_DynObject_GetList(o) == NULL);
  ASSERT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, root, NULL, NULL, 0x1000));
  for (kqLump* o : {root, child, grandchild, second})
    EXPECT_EQ(kqgDyn_default_list, kq_DynObject_GetList(o)) << o->name;
  // The root alone stands in the list's own chain. Descendants carry the list pointer but hang
  // from their parent's child chain, where second comes first because it was attached last.
  EXPECT_EQ("r", Chain(&kqgDyn_default_list->first_object));
  EXPECT_EQ("sc", Chain(&root->body->first_child_obj));
}

// ---- Trees -----------------------------------------------------------------------------------

TEST_F(DynObjects, AttachChildGivesAPointJointTheParentsListAndMedium) {
  // The list carries 0x10000 and the attach passes 0x4000, so the child ends with 0x14000. The
  // parent's own 0x1000 isn't inherited.
  kqDynObjectList* list = kq_DynObjectList_Create(0x10000);
  kqLump* parent = Listed("P", 0x1000, list);
  parent->body->medium_effects = 0x5;
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0x4000));
  kqPhysBody* b = child->body;
  ASSERT_TRUE(b->parent_joint != NULL);
  EXPECT_EQ(0x0003, b->parent_joint->kind);
  EXPECT_EQ(list, b->list);
  EXPECT_EQ(parent, b->parent_obj);
  EXPECT_EQ(0x5u, b->medium_effects);
  EXPECT_EQ(0x14000u, kq_DynObject_GetFlags(child)) << "list flags OR the given flags";
  EXPECT_EQ("c", Chain(&parent->body->first_child_obj));

  // Detaching doesn't take the child out of the list: it moves to the front of the top-level
  // chain, with its flags unchanged.
  ASSERT_EQ(0, kq_DynObject_DetachChild(child));
  EXPECT_TRUE(b->parent_joint == NULL && b->parent_obj == NULL);
  EXPECT_EQ(list, b->list);
  EXPECT_EQ(0x14000u, kq_DynObject_GetFlags(child)) << "back at the top with its old flags";
  EXPECT_EQ("cP", Chain(&list->first_object));
  EXPECT_TRUE(parent->body->first_child_obj == NULL);
  // Both objects must leave before the list is freed. Their lumps live until TearDown and would
  // otherwise still point into the freed list.
  kq_DynObject_RemoveFromList(child);
  kq_DynObject_RemoveFromList(parent);
  kq_DynObjectList_Free(list);
}

TEST_F(DynObjects, AttachChildRefusesPlacedChildrenAndCyclesAndChangesNothing) {
  kqLump* top = Listed("T", 0x1000);
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqLump* c = Object("c");
  kqLump* plain = Lump("p");
  ASSERT_EQ(0, kq_DynObject_AttachChild(a, b, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, c, NULL, NULL, 0));
  // a holds b, and b holds c; none of the three is in a list. The last two rows would close a
  // loop: a under itself, and a under its own grandchild.
  struct Case {
    kqLump* parent;
    kqLump* child;
    int code;
  } const cases[] = {
      {a, plain, KQ_ERROR_DYN_NOT_DYNAMIC}, {a, NULL, KQ_ERROR_DYN_NOT_DYNAMIC},
      {plain, a, KQ_ERROR_DYN_NOT_DYNAMIC}, {a, top, KQ_ERROR_DYN_ALREADY_IN_LIST},
      {top, c, KQ_ERROR_DYN_HAS_PARENT},    {a, a, KQ_ERROR_INVALID_PARAMETER},
      {c, a, KQ_ERROR_INVALID_PARAMETER},  // c lies under a
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.code, kq_DynObject_AttachChild(k.parent, k.child, NULL, NULL, 0));
  EXPECT_EQ("b", Chain(&a->body->first_child_obj));
  EXPECT_EQ("c", Chain(&b->body->first_child_obj));
  EXPECT_TRUE(top->body->first_child_obj == NULL && a->body->parent_obj == NULL);
  EXPECT_TRUE(a->body->parent_joint == NULL && top->body->parent_joint == NULL);
}

TEST_F(DynObjects, AJointTheBodyDoesNotOwnIsLeftAloneAndTheBitCleared) {
  kqLump* parent = Listed("P", 0);
  kqLump* child = Object("c");
  // A joint is put on the child before the attach, with the bit that says the body doesn't own it.
  // The attach must then use it instead of making one of kind 0x0003.
  kqPhysJoint* joint = (kqPhysJoint*)MemAlloc(sizeof(kqPhysJoint), KQ_MEM_ZERO);
  joint->kind = 0x0303;
  child->body->parent_joint = joint;
  child->body->joint_ownership = KQ_OWNS_NOT_PARENT_JOINT | KQ_OWNS_NOT_WORLD_JOINT;
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0x1000));
  EXPECT_EQ(joint, child->body->parent_joint);
  EXPECT_EQ(0x0303, joint->kind);
  // The detach forgets the joint without freeing it and clears just the parent-joint bit; the
  // world-joint bit is independent and stays. The child is now top level in the parent's list, so
  // it has to leave that list before it can be attached again.
  ASSERT_EQ(0, kq_DynObject_DetachChild(child));
  EXPECT_TRUE(child->body->parent_joint == NULL);
  EXPECT_EQ((uint32_t)KQ_OWNS_NOT_WORLD_JOINT, child->body->joint_ownership);
  EXPECT_EQ(0x0303, joint->kind) << "the record is still there";
  MemFree(joint);

  // An owned joint goes with the detach.
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(child));
  kqMemStats start, now;
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0));
  // Counted after the attach, which this time makes a joint of the body's own. The detach frees
  // that one block, hence the difference of exactly 1.
  MemGetStats(&start);
  ASSERT_EQ(0, kq_DynObject_DetachChild(child));
  MemGetStats(&now);
  EXPECT_EQ(start.live_blocks - 1, now.live_blocks);
}

// The children of a parent that leaves its list stay in it as top-level
// objects with their old flags; those in the physics rejoin at the head of
// the body chain although their bodies had already left with the parent's.
TEST_F(DynObjects, RemovingAParentLeavesItsChildrenTopLevelWithTheirFlags) {
  kqLump* parent = Listed("P", 0x800 | 0x1000);
  kqLump* other = Listed("o", 0x800);
  kqLump* physical = Object("c");
  kqLump* plain = Object("d");
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, physical, NULL, NULL, 0x800));
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, plain, NULL, NULL, 0x1000));
  // P was listed first and so stands behind o. Of the two children c alone has 0x800 and enters
  // P's chain of child bodies; d is in the object tree alone.
  kqPhysBody* first = kqgDyn_default_list->first_body;
  EXPECT_EQ("oP", Bodies(first));
  EXPECT_EQ("c", Bodies(parent->body->first_child));
  EXPECT_EQ(parent->body, physical->body->parent);

  // P's child chain reads d, c, as c was attached first. Each child in turn goes to the front of
  // the list, d and then c, which gives c, d, o once P has gone.
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(parent));
  EXPECT_TRUE(kq_DynObject_GetList(parent) == NULL);
  EXPECT_EQ(0u, kq_DynObject_GetFlags(parent));
  EXPECT_EQ("cdo", Chain(&kqgDyn_default_list->first_object));
  EXPECT_EQ(0x800u, kq_DynObject_GetFlags(physical));
  EXPECT_EQ(0x1000u, kq_DynObject_GetFlags(plain));
  EXPECT_EQ("co", Bodies(kqgDyn_default_list->first_body));
  EXPECT_TRUE(physical->body->parent == NULL);
  EXPECT_TRUE(parent->body->next == NULL && parent->body->prev == NULL &&
              parent->body->first_child == NULL);
  (void)other;
}

// ---- The flag change ---------------------------------------------------------------------

// A recording front end and the "MAKE_MATRIX_GLOBAL" records it holds, as
// (lump, value), oldest first.
class DynObjectsRecorded : public DynObjects {
protected:
  void SetUp() override {
    DynObjects::SetUp();
    ASSERT_EQ(0, AR_SetUp(NULL, 1 << 16, 4, 1 << 12));
    AR_SetMode(3, 1, 0, 0);
  }
  struct Record {
    const void* lump;
    uint32_t value;
    bool operator==(const Record& o) const { return lump == o.lump && value == o.value; }
  };
  // Every packet in these tests is one of "MAKE_MATRIX_GLOBAL": a 4-byte
  // header, then per record the lump word and the value.
  std::vector<Record> MatrixRecords() {
    std::vector<Record> out;
    kqARRingView v;
    AR_GetRing(&v);
    if (!v.oldest) return out;
    // The walk ends at the write position. When the writer has gone round, the older packets stop
    // at wrap_end and the walk continues at start.
    for (const uint8_t* p = v.oldest; p != v.write;) {
      if (p == v.wrap_end) {
        p = v.start;
        continue;
      }
      // Byte 2 of the header is the record type and byte 3 the record count. A packet with 2
      // records takes 4 + 8 * 2 = 20 bytes and must end within the ring. The size of a packet of
      // another type can't be worked out this way, so the walk stops there.
      if (p[2] != kqgAR_make_matrix_global->id || p + 4 + 8 * p[3] > v.end) {
        ADD_FAILURE() << "a packet of another type";
        break;
      }
      for (uint32_t i = 0; i < p[3]; i++) {
        // The ring keeps a lump as a 32-bit word, so comparing it with real pointers needs lump
        // addresses that fit in 32 bits. memcpy avoids any demand on alignment.
        uint32_t pointer;
        Record r;
        memcpy(&pointer, p + 4 + 8 * i, 4);
        memcpy(&r.value, p + 8 + 8 * i, 4);
        r.lump = reinterpret_cast<const void*>(static_cast<uintptr_t>(pointer));
        out.push_back(r);
      }
      p += 4 + 8 * p[3];
    }
    return out;
  }
};

TEST_F(DynObjectsRecorded, AnObjectUnderADynamicParentTakesItsWorldMatrixThroughTheDynamicsMatrix) {
  kqLump* parent = Object("P");
  parent->matrix = Frame(90, V(10, 0, 0));
  ASSERT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, parent, NULL, NULL, 0x1000));
  // The parent's dynamics matrix differs from its lump matrix.
  const kqM34 dynamics = Frame(-30, V(0, 5, 0));
  ASSERT_EQ(0, kq_DynElement_WriteAttribute(parent, KQ_DYN_ATTR_DYN_MATRIX, &dynamics));
  kqLump* middle = Lump("m", parent);
  middle->matrix = Frame(0, V(0, 0, 2));
  kqLump* child = Object("c", middle);
  const kqM34 local = Frame(15, V(1, 0, 0));
  child->matrix = local;
  // Matrices are multiplied from the child outwards: local, then the plain lump between, then the
  // parent's dynamics matrix in place of its lump matrix. The turns add up to 15 + 0 - 30 = -15
  // degrees and the z origin to 0 + 2 + 0 = 2; the parent's lump matrix would have given 105
  // degrees.
  kqM34 relative, expected;
  kq_M34_MulInto(&relative, &local, &middle->matrix);
  kq_M34_MulInto(&expected, &relative, &dynamics);

  ASSERT_EQ(0, kq_DynObject_SetFlags(child, 0x1000));
  ExpectNear(expected, child->matrix, 1e-5f, "world matrix ");
  ExpectNear(expected, child->body->dyn_matrix, 1e-5f, "dynamics matrix ");
  EXPECT_TRUE(child->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  EXPECT_EQ(&child->matrix, child->body->transform);

  // Back to 0: relative to its parent lump again.
  ASSERT_EQ(0, kq_DynObject_SetFlags(child, 0));
  EXPECT_FALSE(child->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  // The way back divides by the world matrix of the middle lump as the lump tree gives it, so the
  // result isn't expected to be the original local matrix.
  kqM34 parent_world, inverse, back;
  kq_Lump_GetRelativeM34(&parent_world, middle, NULL);
  kq_M34_Invert(&inverse, &parent_world);
  kq_M34_MulInto(&back, &expected, &inverse);
  ExpectNear(back, child->matrix, 1e-4f, "parent-relative ");
  const std::vector<Record> records = MatrixRecords();
  // Value 3 is a switch to global and 2 the switch back, both with the lump's type hidden in
  // playback. The first record comes from adding the parent with 0x1000.
  const std::vector<Record> wanted = {{parent, 3}, {child, 3}, {child, 2}};
  EXPECT_TRUE(records == wanted) << records.size();
}

TEST_F(DynObjectsRecorded, ClearedFlagsKeepAGlobalMatrixForOctreeBoundsOrPoolLumps) {
  int dummy = 0;
  enum { OCTREE, POOL_INDEX, POOL_FLAGS, NONE };
  // Each object goes to global and then to flags 0. A lump with an octree or bounds pointer, a
  // pool index or pool flags must keep its world matrix; just the NONE case turns local again.
  for (int kind : {OCTREE, POOL_INDEX, POOL_FLAGS, NONE}) {
    kqLump* lump = Object("o");
    ASSERT_EQ(0, kq_DynObject_SetFlags(lump, 0x1000));
    if (kind == OCTREE) lump->octree_or_bounds = &dummy;
    if (kind == POOL_INDEX) lump->object_pool_index = 1;
    if (kind == POOL_FLAGS) lump->pool_flags = 1;
    ASSERT_EQ(0, kq_DynObject_SetFlags(lump, 0));
    EXPECT_EQ(kind != NONE, (lump->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) != 0) << kind;
    // Reset before TearDown, because the destruction of the lump could otherwise take the address
    // of a local int for an octree entry.
    lump->octree_or_bounds = NULL;
    lump->object_pool_index = lump->pool_flags = 0;
  }
  EXPECT_EQ(5u, MatrixRecords().size()) << "four switches to global, one back";
}

TEST_F(DynObjectsRecorded, FlagRecordedStartsAndStopsRecordingTheElement) {
  kqLump* lump = Listed("o", 0x1000);
  kqARSessionType* session =
      kqgDyn_object_class->attributes[KQ_DYN_ATTR_DYN_MATRIX]->replay->session;
  const uint32_t records = session->record_count;
  ASSERT_EQ(0, kq_DynObject_AddFlags(lump, KQ_DYN_FLAG_RECORDED));
  EXPECT_TRUE(lump->dyn_element->flags & KQ_DYN_ELEMENT_RECORDED);
  EXPECT_EQ(records + 1, session->record_count) << "the dynamics matrix recorded at the start";
  // SetFlags replaces the whole word, where AddFlags adds to it, so leaving the recorded bit out
  // here is what stops the recording.
  ASSERT_EQ(0, kq_DynObject_SetFlags(lump, 0x1000));
  EXPECT_FALSE(lump->dyn_element->flags & KQ_DYN_ELEMENT_RECORDED);
  EXPECT_EQ(0x1000u, kq_DynObject_GetFlags(lump));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_SetFlags(Lump("p"), 1));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_AddFlags(NULL, 1));
}

// ---- The physics chains ----------------------------------------------------------------

TEST_F(DynObjects, BodiesJoinAtTheFrontAndLeaveDepthFirst) {
  kqLump* a = Listed("a", 0x800);
  kqLump* b = Listed("b", 0x800);
  kqLump* c = Listed("c", 0x800);
  EXPECT_EQ("cba", Bodies(kqgDyn_default_list->first_body));
  kqLump* child = Object("x");
  kqLump* grandchild = Object("y");
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, child, NULL, NULL, 0x800));
  ASSERT_EQ(0, kq_DynObject_AttachChild(child, grandchild, NULL, NULL, 0x800));
  EXPECT_EQ("x", Bodies(b->body->first_child));
  EXPECT_EQ("y", Bodies(child->body->first_child));
  EXPECT_EQ(child->body, grandchild->body->parent);

  // b gives up 0x800 but its child and grandchild were given their own. Their bodies leave all the
  // same, since a child's body hangs from its parent's body, and the four links of each are
  // cleared.
  ASSERT_EQ(0, kq_DynObject_SetFlags(b, 0x1000));  // the middle, with its subtree
  EXPECT_EQ("ca", Bodies(kqgDyn_default_list->first_body));
  for (kqLump* o : {b, child, grandchild})
    EXPECT_TRUE(o->body->next == NULL && o->body->prev == NULL && o->body->parent == NULL &&
                o->body->first_child == NULL)
        << o->name;
  ASSERT_EQ(0, kq_DynObject_SetFlags(c, 0));  // the head
  EXPECT_EQ("a", Bodies(kqgDyn_default_list->first_body));
  ASSERT_EQ(0, kq_DynObject_SetFlags(c, 0x800));
  ASSERT_EQ(0, kq_DynObject_SetFlags(a, 0));  // the tail
  EXPECT_EQ("c", Bodies(kqgDyn_default_list->first_body));

  // No list, no physics.
  kqLump* loose = Object("l");
  // Without a list there is no chain for the body to join, so 0x800 is dropped from the flag word
  // and 0x1000 is what reads back.
  ASSERT_EQ(0, kq_DynObject_SetFlags(loose, 0x800 | 0x1000));
  EXPECT_EQ(0x1000u, kq_DynObject_GetFlags(loose));
  EXPECT_EQ("c", Bodies(kqgDyn_default_list->first_body));
}

TEST_F(DynObjects, DestroyDropsTheTouchingPairsThatNameTheObject) {
  kqLump* a = Listed("a", 0x800);
  kqLump* b = Listed("b", 0x800);
  kqPhysBody* const owner = a->body;
  owner->touching_pairs = static_cast<kqTouchingPair*>(MemAlloc(
      KQ_TOUCHING_PAIRS_PER_BODY * sizeof(kqTouchingPair), KQ_MEM_ZERO | KQ_MEM_PARENT, owner));
  ASSERT_NE(owner->touching_pairs, nullptr);
  owner->touching_pairs[0].object_a = a;
  owner->touching_pairs[0].object_b = b;
  owner->touching_pairs[1].object_a = a;
  owner->touching_count = 2;
  ASSERT_EQ(b, kq_DynObject_Destroy(b));
  Forget(b);
  kq_Lump_Destroy(b);
  // The pair of a and b is dropped and the one in slot 1 moves down to slot 0, so the count goes
  // from 2 to 1.
  EXPECT_EQ(owner->touching_count, 1);
  EXPECT_EQ(owner->touching_pairs[0].object_b, nullptr) << "the pair with the world stays";
}

TEST_F(DynObjects, LeavingClearsThePassFieldsAndTheRing) {
  kqLump* x = Listed("x", 0x800);
  kqLump* y = Listed("y", 0x800);
  kqLump* z = Listed("z", 0x800);
  kqPhysBody *bx = x->body, *by = y->body, *bz = z->body;
  // The ring is x, y, z and round again. With y out, x must lead to z directly, or a later walk
  // would step into a body that is no longer in the physics.
  bx->ring_next = by;
  by->ring_next = bz;
  bz->ring_next = bx;
  bx->island = by->island = bz->island = 3;
  // Local records play the part of data from a collision pass. The leaving body must drop its
  // pointers to such data, which need not outlive the pass.
  kqJointSystem system = {};
  kqContactRow rows[1] = {};
  by->joint_system = &system;
  by->joint_rows = rows;
  by->joint_row_count = 4;
  by->pair = KQ_PAIR_REQUESTED;
  ASSERT_EQ(0, kq_DynObject_SetFlags(y, 0));
  EXPECT_EQ(bz, bx->ring_next);
  EXPECT_EQ(bx, bz->ring_next);
  EXPECT_TRUE(by->ring_next == NULL);
  EXPECT_EQ(0, by->island);
  EXPECT_TRUE(by->joint_system == NULL && by->joint_rows == NULL && by->pair == NULL);
  EXPECT_EQ(0, by->joint_row_count);
  // A body alone in its ring stays as it is.
  bx->ring_next = bx;
  bz->ring_next = bz;
  ASSERT_EQ(0, kq_DynObject_SetFlags(x, 0));
  EXPECT_EQ(bx, bx->ring_next);
  EXPECT_EQ("z", Bodies(kqgDyn_default_list->first_body));
}

TEST_F(DynObjects, JoiningDuringACollisionPassKeepsTheChains) {
  kq_PhysScratch_Attach();
  ASSERT_TRUE(kq_PhysMemory_HasScratch());
  kqLump* a = Listed("a", 0x800);
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(a, child, NULL, NULL, 0x800));
  // Scratch memory is reset and detached before the chains are read, so a link that had been kept
  // in scratch memory would not survive to the checks.
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  EXPECT_EQ("a", Bodies(kqgDyn_default_list->first_body));
  EXPECT_EQ("c", Bodies(a->body->first_child));
}

// ---- Pending moves ----------------------------------------------------------------------

int SetNeedsMoveInQuery(kqOctreeObject*, void* user) {
  // Runs inside an octree query, which the current octree being set confirms. The pair carries the
  // lump and the value to set, with 0xFFFFFFFF meaning that the move is to be completed instead.
  std::pair<kqLump*, uint32_t>* call = static_cast<std::pair<kqLump*, uint32_t>*>(user);
  EXPECT_TRUE(kq_Octree_GetCurrent() != NULL);
  if (call->second == 0xFFFFFFFFu)
    kq_DynObject_CompleteMove(call->first);
  else
    kq_DynObject_SetNeedsMove(call->first, call->second);
  return 0;
}

TEST_F(DynObjects, PendingMovesAsATable) {
  enum { COMPLETE = -1 };
  // The pending state is written to the body's asleep byte and the held value to placement.
  // Setting stores the given value, 3 included, except that 0 is ignored inside an octree query.
  // Completing clears the byte just outside a query and with nothing held; a held value doesn't
  // stop a plain set to 0.
  struct Case {
    uint8_t pending;
    int value;  // COMPLETE: kq_DynObject_CompleteMove
    uint32_t held;
    bool query;  // inside an octree query
    bool physics;
    uint8_t byte;
  } const cases[] = {
      {0, 1, 0, false, true, 1},         {0, 1, 0, false, false, 1},
      {0, 0, 0, false, false, 0},        {1, 0, 0, false, false, 0},
      {1, 0, 0, true, false, 1},         {1, 0, 2, false, false, 0},
      {1, 3, 0, false, false, 3},        {1, 1, 2, false, false, 1},
      {1, COMPLETE, 0, false, false, 0}, {1, COMPLETE, 0, true, true, 1},
      {1, COMPLETE, 2, false, false, 1}, {0, COMPLETE, 0, false, false, 0},
  };
  // An octree with one object whose box is also the query box, so the query is sure to reach the
  // callback.
  kqLump octree_lump = {};
  kqBBox box = {{{-1, -1, -1}}, {{1, 1, 1}}};
  kqOctreeObject object = {&box, NULL, &octree_lump, 0};
  kqOctreeObjectRef ref = {NULL, &object};
  kqOctree octree = {};
  octree.objects = &ref;
  int row = 0;
  for (const Case& c : cases) {
    kqLump* lump = Listed("o", c.physics ? 0x800 : 0x1000);
    lump->body->asleep = c.pending;
    lump->body->placement = c.held;
    const uint32_t value = c.value == COMPLETE ? 0xFFFFFFFFu : (uint32_t)c.value;
    if (c.query) {
      std::pair<kqLump*, uint32_t> call(lump, value);
      ASSERT_EQ(0, kq_Octree_Query(&octree, &box, NULL, NULL, NULL, NULL, SetNeedsMoveInQuery,
                                   &call, 0, 0));
    } else if (c.value == COMPLETE) {
      EXPECT_EQ(0, kq_DynObject_CompleteMove(lump));
    } else {
      EXPECT_EQ(0, kq_DynObject_SetNeedsMove(lump, value));
    }
    EXPECT_EQ(c.byte, lump->body->asleep) << "row " << row;
    row++;
  }
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_SetNeedsMove(Lump("p"), 1));
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_CompleteMove(NULL));
}

// ---- Release and destroy -------------------------------------------------------------------

TEST_F(DynObjects, ReleaseKeepsOrFreesTheBody) {
  kqLump* kept = Listed("k", 0x800);
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(kept, child, NULL, NULL, 0x800));
  kqPhysBody* body = kept->body;
  // With 0 the body comes off the lump with its links cleared but is not freed; from here the test
  // owns it and has to free it.
  ASSERT_EQ(0, kq_DynObject_Release(kept, 0));
  EXPECT_TRUE(kept->body == NULL && kept->dyn_element == NULL);
  EXPECT_TRUE(body->lump == NULL && body->list == NULL && body->parent_obj == NULL);
  EXPECT_EQ("c", Chain(&kqgDyn_default_list->first_object)) << "the child stays in the list";
  EXPECT_EQ("c", Bodies(kqgDyn_default_list->first_body));
  MemFree(body);

  kqMemStats start, now;
  MemGetStats(&start);
  ASSERT_EQ(0, kq_DynObject_Release(child, 1));
  MemGetStats(&now);
  EXPECT_LT(now.live_blocks, start.live_blocks);
  EXPECT_TRUE(child->body == NULL && child->dyn_element == NULL);
  EXPECT_TRUE(kqgDyn_default_list->first_object == NULL && kqgDyn_default_list->first_body == NULL);
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_DynObject_Release(child, 1));
  EXPECT_TRUE(kq_DynObject_Free(child) == NULL);
  EXPECT_EQ((uint32_t)KQ_ERROR_DYN_NOT_DYNAMIC, kqgLast_error);
}

TEST_F(DynObjects, ReleaseWithoutAnElementAndDestroyOfAnElementWithoutABody) {
  kqLump* lump = Object("o");
  kq_DynElement_Detach(lump);  // the element went first
  EXPECT_EQ(0, kq_DynObject_Release(lump, 1)) << "no failed check for the missing element";
  EXPECT_TRUE(lump->body == NULL);
  // An element of another class on a plain lump goes with the lump.
  kqLump* plain = Lump("p");
  ASSERT_EQ(0, kq_DynElement_Attach(plain, kqgDyn_model_class));
  kq_DynObject_Destroy(plain);
  EXPECT_TRUE(plain->dyn_element == NULL);
}

TEST_F(DynObjects, ALeavingCacheIsUnlinkedFromTheListsChain) {
  kqLump* objects[3];
  kqCollisionCache* caches[3];
  kqCollisionCache** first = kq_DynObjectList_GetCacheChain(kqgDyn_default_list);
  for (int i = 0; i < 3; i++) {
    objects[i] = Listed("o", 0x800);
    caches[i] = (kqCollisionCache*)MemAlloc(sizeof(kqCollisionCache), KQ_MEM_ZERO | KQ_MEM_PARENT,
                                            objects[i]->body);
    objects[i]->body->cache = caches[i];
    caches[i]->next = *first;
    if (*first) (*first)->prev = caches[i];
    *first = caches[i];
  }
  // Chain: 2, 1, 0. The middle, then the head.
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(objects[1]));
  EXPECT_TRUE(caches[1]->next == NULL && caches[1]->prev == NULL);
  // With the middle gone, 2 and 0 must point at each other; then, with the head gone, the list's
  // own pointer must move to 0.
  EXPECT_EQ(caches[0], caches[2]->next);
  EXPECT_EQ(caches[2], caches[0]->prev);
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(objects[2]));
  EXPECT_EQ(caches[0], *first);
  EXPECT_TRUE(caches[0]->prev == NULL && caches[0]->next == NULL);
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(objects[0]));
  EXPECT_TRUE(*first == NULL);
}

TEST_F(DynObjects, ASubtreeAttachedIntoAListTakesItAndDetachFreesTheController) {
  kqLump* parent = Listed("P", 0x1000);
  kqLump* child = Object("c");
  kqLump* grandchild = Object("g");
  ASSERT_EQ(0, kq_DynObject_AttachChild(child, grandchild, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0));
  EXPECT_EQ(kqgDyn_default_list, kq_DynObject_GetList(grandchild));
  // Mask 0x6 is bits 1 and 2, the dynamics matrix and the velocity in the attribute table. The
  // controller locks both on the element, and the detach has to lift the lock along with the
  // record.
  child->body->phys_controller = kq_DynElement_AddController(child, 0x6);
  child->body->changed_attributes = 0x6;
  ASSERT_TRUE(child->body->phys_controller != NULL);
  EXPECT_EQ(0x6u, child->dyn_element->locked_mask);
  ASSERT_EQ(0, kq_DynObject_DetachChild(child));
  EXPECT_TRUE(child->body->phys_controller == NULL) << "the record was freed";
  EXPECT_EQ(0u, child->dyn_element->locked_mask);
  EXPECT_TRUE(child->dyn_element->controllers == NULL);
  EXPECT_EQ(0, kq_DynObject_DetachChild(child)) << "a second detach has nothing to do";
}

// A body that cannot be freed stays with its lump.
kqDynObjectList* s_hold_list = NULL;
// Used as the class's detach callback: it sets the list pointer during the release, on an object
// that was in no list, so the freeing step meets a body still marked as listed.
void HoldInList(void* owner) { static_cast<kqLump*>(owner)->body->list = s_hold_list; }

TEST_F(DynObjects, ABodyThatCannotBeFreedStaysWithItsLump) {
  kqLump* lump = Object("o");
  kqPhysBody* body = lump->body;
  s_hold_list = kqgDyn_default_list;
  // The class is shared by all dynamic objects, so the callback is taken out again right after the
  // one call; later releases would run into it otherwise.
  kqgDyn_object_class->detach = HoldInList;  // something keeps the body in a list
  EXPECT_EQ(KQ_ERROR_DYN_STILL_IN_LIST, kq_DynObject_Release(lump, 1));
  kqgDyn_object_class->detach = NULL;
  EXPECT_EQ(body, lump->body);
  // The failed release left the body on the lump. The mark is removed and the body freed by hand,
  // and the pointer is cleared so that destroying the lump in TearDown doesn't free it again.
  body->list = NULL;
  MemFree(body);
  lump->body = NULL;
}

TEST_F(DynObjects, DestroyAnswersTheObjectAndLeavesPlainLumpsAlone) {
  kqLump* lump = Listed("o", 0x800 | 0x1000);
  EXPECT_EQ(lump, kq_DynObject_Destroy(lump));
  EXPECT_TRUE(lump->body == NULL && lump->dyn_element == NULL);
  EXPECT_TRUE(kqgDyn_default_list->first_object == NULL && kqgDyn_default_list->first_body == NULL);
  kqLump* plain = Lump("p");
  EXPECT_TRUE(kq_DynObject_Destroy(plain) == NULL);
  EXPECT_TRUE(kq_DynObject_Destroy(NULL) == NULL);
  // A lump destroyed while in a list and under a parent leaves both.
  kqLump* parent = Listed("P", 0x800);
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0x800));
  Forget(child);
  kq_Lump_Destroy(child);
  EXPECT_TRUE(parent->body->first_child_obj == NULL && parent->body->first_child == NULL);
  EXPECT_EQ("P", Chain(&kqgDyn_default_list->first_object));
}

// The removal order of a small tree, read from the replay records that the
// flag change writes, and a list of 50,000 top-level objects.
TEST_F(DynObjectsRecorded, RemoveTreeGoesDepthFirstWithoutRecursingAlongSiblings) {
  kqLump* a = Listed("a", 0x1000);
  kqLump* b = Listed("b", 0x1000);  // chain: b, a
  kqLump* b1 = Object("1");
  kqLump* b2 = Object("2");
  kqLump* b11 = Object("3");
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b1, NULL, NULL, 0x1000));
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b2, NULL, NULL, 0x1000));  // children: 2, 1
  ASSERT_EQ(0, kq_DynObject_AttachChild(b1, b11, NULL, NULL, 0x1000));
  const size_t made = MatrixRecords().size();
  ASSERT_EQ(0, kq_DynObject_RemoveTree(b));
  std::string order;
  const std::vector<Record> records = MatrixRecords();
  for (size_t i = made; i < records.size(); i++) {
    EXPECT_EQ(2u, records[i].value);
    order += static_cast<const kqLump*>(records[i].lump)->name;
  }
  // b's children chain (2, then 1 with 3 under it), then b's next sibling a,
  // then b: under each object its first child's tree, then its next
  // sibling's, then itself.
  EXPECT_EQ("312ab", order);
  // a goes as well although the call named b, because the walk follows the next sibling; called on
  // the head, it empties the whole list.
  EXPECT_TRUE(kqgDyn_default_list->first_object == NULL);
  for (kqLump* o : {a, b, b1, b2, b11}) EXPECT_TRUE(kq_DynObject_GetList(o) == NULL) << o->name;
}

TEST_F(DynObjects, RemoveTreeTakesFiftyThousandTopLevelObjects) {
  // So many siblings would need 50,000 nested calls if the walk recursed along the chain, likely
  // more than the stack holds. The test is about depth, not speed.
  enum { COUNT = 50000 };
  std::vector<kqLump*> objects;
  for (int i = 0; i < COUNT; i++) objects.push_back(Listed(NULL, 0x800));
  ASSERT_EQ(0, kq_DynObject_RemoveTree(kqgDyn_default_list->first_object));
  EXPECT_TRUE(kqgDyn_default_list->first_object == NULL && kqgDyn_default_list->first_body == NULL);
  for (kqLump* o : objects) ASSERT_TRUE(kq_DynObject_GetList(o) == NULL);
}

// ---- Iterators ---------------------------------------------------------------------------

void Visit(kqLump* object, void* arg) { *static_cast<std::string*>(arg) += object->name; }
void VisitList(kqDynObjectList* list, void* arg) {
  static_cast<std::vector<kqDynObjectList*>*>(arg)->push_back(list);
}

TEST_F(DynObjects, IteratorsWalkActiveListsDepthFirstInChainOrder) {
  kqDynObjectList* hidden = kq_DynObjectList_Create(0);
  kqDynObjectList* other = kq_DynObjectList_Create(0);
  // A new list isn't active, so hidden is passed over by the iterators although it holds an object
  // and stands in the chain of lists.
  other->active = 1;
  Listed("h", 0x1000, hidden);
  kqLump* a = Listed("a", 0x1000);
  kqLump* b = Listed("b", 0x1000);  // default list: b, a
  kqLump* x = Listed("x", 0x1000, other);
  kqLump* b1 = Object("1");
  kqLump* b2 = Object("2");
  kqLump* b11 = Object("3");
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b1, NULL, NULL, 0x4000));
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b2, NULL, NULL, 0));  // children: 2, 1
  ASSERT_EQ(0, kq_DynObject_AttachChild(b1, b11, NULL, NULL, 0x4000));
  ASSERT_EQ(0, kq_DynObject_SetFlags(a, 0x4000));
  (void)x;

  std::vector<kqDynObjectList*> lists;
  kq_DynObjectLists_ForEach(VisitList, &lists);
  EXPECT_TRUE(lists == std::vector<kqDynObjectList*>({other, kqgDyn_default_list}));
  std::string seen;
  kq_DynObjects_ForEachInTrees(Visit, &seen, 0);
  // The newest active list comes first, and each object comes before its children: x, then b with
  // 2, 1 and 3 under 1, then a.
  EXPECT_EQ("xb213a", seen);
  seen.clear();
  kq_DynObjects_ForEachInTrees(Visit, &seen, 0x4000);
  // The mask picks single objects and doesn't prune: 1 and 3 are visited although b above them
  // lacks 0x4000.
  EXPECT_EQ("13a", seen);
  seen.clear();
  kq_DynObjects_ForEachRoot(Visit, &seen);
  EXPECT_EQ("xba", seen);
  kq_DynObjects_ForEachRoot(NULL, NULL);

  kq_DynObject_RemoveTree(hidden->first_object);
  kq_DynObject_RemoveTree(other->first_object);
  kq_DynObjectList_Free(hidden);
  kq_DynObjectList_Free(other);
}

TEST_F(DynObjects, AnIteratorFunctionMayDestroyItsObject) {
  kqLump* a = Listed("a", 0x1000);
  kqLump* b = Listed("b", 0x1000);
  kqLump* c = Listed("c", 0x1000);
  kqLump* b1 = Object("1");
  kqLump* b2 = Object("2");
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b1, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(b, b2, NULL, NULL, 0));
  ASSERT_EQ(0, kq_DynObject_AttachChild(b2, Object("3"), NULL, NULL, 0));
  // A lambda without captures converts to the plain function pointer the iterators take, so what
  // it needs is held in statics. s_seen is cleared because a static outlives one run of the test.
  static std::vector<kqLump*>* s_lumps;
  static std::set<const kqLump*> s_seen;
  s_lumps = &lumps_;
  s_seen.clear();
  auto destroy = [](kqLump* object, void*) {
    EXPECT_TRUE(s_seen.insert(object).second) << "visited once";
    s_lumps->erase(std::find(s_lumps->begin(), s_lumps->end(), object));
    kq_Lump_Destroy(object);
  };
  // Leaves first: the children of b are destroyed in the walk, then b.
  ASSERT_EQ(0, kq_DynObject_SetFlags(c, 0));
  // The mask leaves out c and also b's children, which were attached with flags 0, so the walk
  // destroys b and a.
  kq_DynObjects_ForEachInTrees(destroy, NULL, 0x1000);
  EXPECT_EQ(2u, s_seen.size()) << "b and a; c has no flags";
  // b's children left with it and are top-level objects now.
  EXPECT_EQ("12c", Chain(&kqgDyn_default_list->first_object));
  s_seen.clear();
  // 2 is destroyed in this walk, and its child 3 becomes top level during it. The count of 3 shows
  // that the walk takes 1, 2 and c but not the newcomer.
  kq_DynObjects_ForEachRoot(destroy, NULL);
  EXPECT_EQ(3u, s_seen.size());
  kq_DynObjects_ForEachInTrees(destroy, NULL, 0);  // the grandchild, now alone
  EXPECT_TRUE(kqgDyn_default_list->first_object == NULL);
  (void)a;
}

// ---- Start-up and shutdown ------------------------------------------------------------

TEST_F(DynObjects, InitTwiceMakesOneListAndShutdownEmptiesIt) {
  kqDynObjectList* const list = kqgDyn_default_list;
  ASSERT_TRUE(list != NULL && list->active == 1 && list->list_flags == 0);
  ASSERT_TRUE(kqgAR_make_matrix_global != NULL);
  EXPECT_STREQ("MAKE_MATRIX_GLOBAL", kqgAR_make_matrix_global->name);
  EXPECT_EQ(4u, kqgAR_make_matrix_global->record_size);
  EXPECT_EQ(1u, kqgAR_make_matrix_global->playback_word);
  EXPECT_TRUE(kqgAR_make_matrix_global->playback == PlayMakeMatrixGlobal);
  EXPECT_EQ(0, kq_DynObjects_Init());
  EXPECT_EQ(list, kqgDyn_default_list);
  EXPECT_TRUE(list->next == NULL);

  kqLump* a = Listed("a", 0x800);
  kqLump* child = Object("c");
  ASSERT_EQ(0, kq_DynObject_AttachChild(a, child, NULL, NULL, 0x800));
  Listed("b", 0x1000);
  // Shutdown frees the list while a, c and b still exist as objects. Each must lose its list
  // pointer, as the lumps are destroyed later, in TearDown.
  ASSERT_EQ(0, kq_DynObjects_Shutdown());
  EXPECT_TRUE(kqgDyn_default_list == NULL && kqgDyn_object_lists == NULL);
  for (kqLump* o : lumps_) EXPECT_TRUE(kq_DynObject_GetList(o) == NULL) << o->name;
  EXPECT_EQ(0, kq_DynObjects_Shutdown()) << "twice is safe";
  EXPECT_EQ(0, kq_DynObjects_Init()) << "the layer's own shutdown finds it again";
}

int FailStep(void) { return KQ_ERROR_NO_MEMORY; }

TEST(DynObjectsStartup, AFailedStartUpLeavesNothingBehind) {
  MemInit(NULL);
  kq_AR_Init();
  kqMemStats before, after;
  MemGetStats(&before);
  kqDynStep steps[KQ_DYN_STARTUP_STEPS];
  memcpy(steps, kqgDyn_startup_order, sizeof steps);
  // The steps before index 3, the objects' own among them, have run when the failure comes.
  steps[3].run = FailStep;  // after the objects' start
  kqgDyn_startup_steps = steps;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Dynamics_Startup());
  kqgDyn_startup_steps = kqgDyn_startup_order;
  // A failed start-up doesn't undo its earlier steps: the default list still exists, and it is the
  // shutdown that removes it.
  EXPECT_TRUE(kqgDyn_default_list != NULL);
  EXPECT_EQ(0, kq_Dynamics_Shutdown());
  EXPECT_TRUE(kqgDyn_default_list == NULL && kqgDyn_object_lists == NULL);
  kq_AR_Shutdown();
  MemGetStats(&after);
  EXPECT_EQ(before.live_blocks, after.live_blocks);
  MemShutdown();
}

TEST(DynObjectsMaths, InverseTransformPointOfTheOriginIsZero) {
  const kqM34 frame = Frame(33, V(4, -2, 7));
  kqV3 out, p = V(1, 2, 3), back;
  kq_M34_InverseTransformPoint(&out, &frame.row[3], &frame);
  // Compared exactly, not within a tolerance: subtracting the frame's own origin from itself gives
  // zero in each component, and turning a zero vector keeps it zero.
  EXPECT_TRUE(out.v[0] == 0 && out.v[1] == 0 && out.v[2] == 0);
  kq_M34_InverseTransformPoint(&out, &p, &frame);
  kq_M34_TransformPoint(&back, &out, &frame);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(p.v[i], back.v[i], 1e-5f);
}

}  // namespace

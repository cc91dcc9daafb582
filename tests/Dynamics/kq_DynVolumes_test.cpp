// Volume trees and media: the trace of enter, leave and stay callbacks and
// triggers through nested volumes, removal from inside a callback, update
// intervals, bad input, the media tree's weight and drag actions and an
// object falling to the speed where weight and drag balance.
#include <gtest/gtest.h>

#include <string>

#include "kq_DynActions.h"
#include "kq_DynBehaviours.h"
#include "kq_DynMechanics.h"
#include "kq_DynSceneFixture.h"
#include "kq_DynVolumes.h"
#include "kq_Timer.h"

namespace {

std::string trace;
kqLump* remove_on_enter = NULL;
kqLump* release_on_enter = NULL;

const char* NameOf(const kqVolume* v) { return v->user ? static_cast<const char*>(v->user) : "?"; }
void Enter(kqLump* o, kqVolume* v, int into) {
  trace += std::string(" enter ") + NameOf(v) + (into ? "1" : "0");
  if (remove_on_enter != NULL) kq_VolumeTree_RemoveObject(NULL, remove_on_enter);
  if (release_on_enter != NULL) kq_DynObject_Release(release_on_enter, 1);
  (void)o;
}
void Leave(kqLump*, kqVolume* v, int into) {
  trace += std::string(" leave ") + NameOf(v) + (into ? "1" : "0");
}
void Stay(kqLump*, kqVolume* v) { trace += std::string(" stay ") + NameOf(v); }
int Entered(void*, kqTriggerType*) {
  trace += " t20";
  return 0;
}
int Left(void*, kqTriggerType*) {
  trace += " t21";
  return 0;
}

class DynVolumes : public DynScene {
protected:
  void TearDown() override {
    for (kqVolumeTree* tree : trees_) kq_VolumeTree_Free(tree);
    remove_on_enter = release_on_enter = NULL;
    kqgFrame_timer.frame_period = 0;
    DynScene::TearDown();
  }
  kqVolumeTree* Tree(float interval = 0.0f) {
    kqVolumeTree* tree = kq_VolumeTree_Create(NULL, 1, interval, Enter, Leave, Stay, 7);
    EXPECT_NE(nullptr, tree);
    kq_VolumeTree_SetActive(tree, 1);
    trees_.push_back(tree);
    kq_VolumeTree_GetRoot(tree)->user = const_cast<char*>("root");
    return tree;
  }
  kqVolume* Volume(kqVolumeTree* tree, const char* name, kqV3 at, float radius) {
    kqM34 m;
    kq_M34_Copy(&m, kq_M34_Identity());
    m.row[3] = at;
    kqVolume* v = kq_Volume_Create(tree, &m, Sphere(radius));
    EXPECT_NE(nullptr, v);
    v->user = const_cast<char*>(name);
    return v;
  }
  void MoveTo(kqLump* o, kqV3 p) { o->body->dyn_matrix.row[3] = p; }
  std::string Step() {
    trace.clear();
    kq_VolumeTrees_Update();
    return trace;
  }
  void Watch(kqLump* o) {
    const void* every = reinterpret_cast<const void*>(static_cast<uintptr_t>(1));
    kq_Behaviour_Bind(o, kqgTrigger_types[KQ_TRIGGER_VOLUME_ENTER],
                      kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, every,
                      reinterpret_cast<const void*>(&Entered));
    kq_Behaviour_Bind(o, kqgTrigger_types[KQ_TRIGGER_VOLUME_LEAVE],
                      kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, every,
                      reinterpret_cast<const void*>(&Left));
  }
  std::vector<kqVolumeTree*> trees_;
};

// A root, two sphere children (b transparent) and a grandchild linked by
// hand under a, as a loader would.
TEST_F(DynVolumes, EnterLeaveAndStayThroughNestedVolumes) {
  kqVolumeTree* tree = Tree();
  kqVolume* b = Volume(tree, "b", V(10, 0, 0), 2.0f);
  b->flags |= KQ_VOLUME_TRANSPARENT;
  kqVolume* a = Volume(tree, "a", V(0, 0, 0), 3.0f);
  ASSERT_EQ(0, kq_VolumeTree_AddVolume(tree, b));
  ASSERT_EQ(0, kq_VolumeTree_AddVolume(tree, a));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_VolumeTree_AddVolume(tree, a)) << "already in a tree";
  kqVolume* g = Volume(tree, "g", V(1, 0, 0), 1.0f);
  g->parent = a;
  g->back = &a->first_child;
  a->first_child = g;
  kqLump* o = Object("o");
  Watch(o);
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o, KQ_VOLUME_TEST_ORIGIN));
  const struct {
    kqV3 at;
    const char* trace;
    const kqVolume* current;
  } steps[] = {
      {V(0, 20, 0), " enter root0 t20", NULL},
      {V(0, 20, 0), " stay root", NULL},
      // Into a through root: a's callbacks run before the root's.
      {V(-2, 0, 0), " enter a0 t20 leave root1", a},
      {V(-2, 0, 0), " stay a", a},
      {V(1.5f, 0, 0), " enter g0 t20 leave a1", g},
      {V(1.5f, 0, 0), " stay g", g},
      // Out of g: g's leave with 0 and trigger 21, then a stays.
      {V(-2.5f, 0, 0), " leave g0 t21 stay a", a},
      // Out of a into b, which is transparent: the root is not told.
      {V(10, 1, 0), " leave a0 t21 enter b0 t20", b},
      {V(0, 20, 0), " leave b0 t21 stay root", NULL},
  };
  int i = 0;
  for (const auto& s : steps) {
    MoveTo(o, s.at);
    EXPECT_EQ(s.trace, Step()) << "step " << i;
    const kqVolumeTreeLink* link = static_cast<kqVolumeTreeLink*>(o->body->volume_links);
    EXPECT_EQ(s.current ? s.current : kq_VolumeTree_GetRoot(tree), link->current) << "step " << i;
    i++;
  }
  // Removing the object from a tree it is not linked to: 169, nothing changes.
  kqVolumeTree* other = Tree();
  EXPECT_EQ(KQ_ERROR_DYN_NOT_IN_TREE, kq_VolumeTree_RemoveObject(other, o));
  EXPECT_NE(nullptr, o->body->volume_links);
  EXPECT_EQ(0, kq_VolumeTree_RemoveObject(tree, o));
  EXPECT_EQ(nullptr, o->body->volume_links);
  EXPECT_EQ(nullptr, tree->links);
}

TEST_F(DynVolumes, PointsOfTheTestKinds) {
  kqVolumeTree* tree = Tree();
  kqVolume* v = Volume(tree, "v", V(5, 0, 0), 2.0f);
  kqLump* o = Object("o");
  o->body->com = V(0, 1.5f, 0);
  MoveTo(o, V(5, 0, 0));
  kqV3 p = V(9, 9, 9);
  EXPECT_EQ(1, TestObjectInVolume(v, o, KQ_VOLUME_TEST_ORIGIN, &p));
  EXPECT_EQ(0.0f, p.v[0]) << "no local point without the flag";
  v->flags |= KQ_VOLUME_LOCAL_POINT;
  MoveTo(o, V(6, 1, 0));
  EXPECT_EQ(1, TestObjectInVolume(v, o, KQ_VOLUME_TEST_ORIGIN, &p));
  EXPECT_EQ(1.0f, p.v[0]);
  EXPECT_EQ(0, TestObjectInVolume(v, o, KQ_VOLUME_TEST_COM, &p))
      << "the centre of mass is at y 2.5";
  EXPECT_EQ(1, TestObjectInVolume(v, o, KQ_VOLUME_TEST_SHAPE, &p));
  EXPECT_EQ(0, TestObjectInVolume(v, o, 9, &p)) << "an unknown kind";
  EXPECT_EQ(1, TestObjectInVolume(kq_VolumeTree_GetRoot(tree), o, 9, &p)) << "a shape-less volume";
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_VolumeTree_AddObject(NULL, o, 0));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_VolumeTree_AddObject(tree, NULL, 0));
}

TEST_F(DynVolumes, ACallbackMayRemoveLinksAndReleaseObjects) {
  kqVolumeTree* tree = Tree();
  kqLump* o1 = Object("o1");
  kqLump* o2 = Object("o2");
  kqLump* o3 = Object("o3");
  // Links are at the head: o3 is updated first, then o2, then o1.
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o1, 0));
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o2, 0));
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o3, 0));
  remove_on_enter = o2;  // o3's enter removes the next link
  EXPECT_EQ(" enter root0 enter root0", Step());
  remove_on_enter = NULL;
  release_on_enter = o3;  // o3 is gone from its list and the tree
  kq_VolumeTree_RemoveObject(tree, o1);
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o1, 0));
  EXPECT_EQ(" enter root0", Step()) << "o3, the next link, went";
  EXPECT_EQ(nullptr, o3->body);
  release_on_enter = NULL;
  EXPECT_EQ(" stay root", Step());
}

TEST_F(DynVolumes, AnIntervalUpdatesAtMostOncePerInterval) {
  kqVolumeTree* tree = Tree(0.5f);
  kqLump* o = Object("o");
  ASSERT_EQ(0, kq_VolumeTree_AddObject(tree, o, 0));
  const struct {
    uint32_t ms;
    bool updated;
  } times[] = {{1000, true}, {1200, false}, {1499, false}, {1500, true}, {1600, false},
               {9000, true}, {9100, false}, {9499, false}, {9500, true}};
  for (const auto& t : times) {
    kqgFrame_timer.frame_period = t.ms;
    EXPECT_EQ(t.updated, !Step().empty()) << t.ms;
  }
  // A negative interval counts as 0: every step.
  tree->interval = -1.0f;
  EXPECT_FALSE(Step().empty());
  EXPECT_FALSE(Step().empty());
  // An inactive tree is not updated.
  kq_VolumeTree_SetActive(tree, 0);
  EXPECT_TRUE(Step().empty());
}

TEST_F(DynVolumes, SlotsRunOut) {
  int made = 0;
  while (made < 40 && kq_VolumeTree_Create(NULL, 0, 0.0f, NULL, NULL, NULL, 1) != NULL) made++;
  EXPECT_EQ(KQ_VOLUME_TREES - 1, made) << "the media tree holds one slot";
  for (int i = 0; i < KQ_VOLUME_TREES; i++)
    if (kqgVolume_trees[i] != kqgMedia_tree) kq_VolumeTree_Free(kqgVolume_trees[i]);
}

// ---- Media ----------------------------------------------------------------------

const kqContinuousAction* Action(void* word) { return static_cast<kqContinuousAction*>(word); }

TEST_F(DynVolumes, TheMediaTreeGivesWeightAndDrag) {
  ASSERT_NE(nullptr, kqgMedia_tree);
  EXPECT_EQ(KQ_MEDIA_TREE_TAG, kqgMedia_tree->tag);
  EXPECT_EQ(1.0f, kqgMedia[0]->weight);
  EXPECT_EQ(50.0f, kqgMedia[1]->drag);
  EXPECT_EQ(3u, kqgMedia[1]->flags);
  kqLump* o = Object("o");
  o->body->velocity = V(2, 0, 0);
  o->body->omega = V(0, 0, 4);
  o->body->moments = V(1, 1, 2);
  ASSERT_EQ(0, kq_DynObject_SetMedium(o, 3, 0, 0));
  ASSERT_EQ(0, kq_DynObject_SetMedium(o, 3, 0, 0));
  const kqVolumeTreeLink* link = static_cast<kqVolumeTreeLink*>(o->body->volume_links);
  EXPECT_EQ(nullptr, link->object_next) << "one link to the media tree";
  kq_VolumeTrees_Update();
  EXPECT_EQ(kqgMedia[0], o->body->medium);
  ASSERT_NE(nullptr, o->body->weight_action);
  EXPECT_EQ(-9.80665f, Action(o->body->weight_action)->action->vector.v[1]);
  ASSERT_NE(nullptr, o->body->lin_drag_action);
  EXPECT_FLOAT_EQ(2.0f * 1.0f * 0.0005f * 2.0f,
                  Action(o->body->lin_drag_action)->action->vector.v[0]);
  ASSERT_NE(nullptr, o->body->ang_drag_action);
  EXPECT_FLOAT_EQ(4.0f * 0.0005f * 4.0f / 2.0f,
                  Action(o->body->ang_drag_action)->action->vector.v[2]);
  // Later updates keep the weight action and set the drag anew.
  const void* weight = o->body->weight_action;
  o->body->velocity = V(0, 0, 0);
  kq_VolumeTrees_Update();
  EXPECT_EQ(weight, o->body->weight_action);
  EXPECT_EQ(nullptr, o->body->lin_drag_action) << "no speed, no drag";
  // A weight factor of 0 removes the weight action.
  kqgMedia[0]->weight = 0.0f;
  kq_VolumeTrees_Update();
  EXPECT_EQ(nullptr, o->body->weight_action);
  kqgMedia[0]->weight = 1.0f;
  // A mass of 0 gives no linear drag and no NaN.
  o->body->velocity = V(3, 0, 0);
  o->body->mass = 0.0f;
  kq_VolumeTrees_Update();
  EXPECT_EQ(nullptr, o->body->lin_drag_action);
}

// A volume of medium 1 under the media root, with a child of its own: the
// release frees both with their records (the fixture checks the memory).
kqMediumVolume* Water(kqMediumVolume** child_record) {
  kqMediumVolume* record =
      static_cast<kqMediumVolume*>(MemAlloc(sizeof(kqMediumVolume), KQ_MEM_ZERO));
  record->volume = kq_Volume_Create(record, NULL, NULL);
  record->volume->user = record;
  record->medium = kqgMedia[1];
  EXPECT_EQ(0, kq_VolumeTree_AddVolume(kqgMedia_tree, record->volume));
  kqMediumVolume* child =
      static_cast<kqMediumVolume*>(MemAlloc(sizeof(kqMediumVolume), KQ_MEM_ZERO));
  child->volume = kq_Volume_Create(NULL, NULL, NULL);  // on the heap
  child->volume->user = child;
  child->medium = kqgMedia[1];
  child->volume->parent = record->volume;
  child->volume->back = &record->volume->first_child;
  record->volume->first_child = child->volume;
  *child_record = child;
  return record;
}

TEST_F(DynVolumes, AFallingObjectApproachesTheSpeedOfBalance) {
  kqMediumVolume* child = NULL;
  Water(&child);
  const kqM34 high = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{0, 100000, 0}}}};
  kqLump* o = Object("o", &high);
  o->body->mass = 2.0f;
  ASSERT_EQ(0, kq_DynObject_EnterMedia(o, 0, 0));
  EXPECT_EQ(3u, o->body->medium_effects);
  kq_VolumeTrees_Update();
  EXPECT_EQ(kqgMedia[1], o->body->medium);
  EXPECT_NE(nullptr, o->body->weight_action);
  const float balance = sqrtf(9.80665f * 2.0f / 0.025f);
  float last = 0.0f;
  for (int i = 0; i < 1000; i++) {
    MechanicsStep(40, (uint32_t)i * 40);
    const float speed = -o->body->velocity.v[1];
    EXPECT_GE(speed, last) << "step " << i;
    EXPECT_LE(speed, balance * 1.0001f) << "from below, step " << i;
    last = speed;
  }
  EXPECT_EQ(kqgMedia[1], o->body->medium);
  EXPECT_NEAR(balance, last, 0.01f * balance);
}

// Thousands of objects grow the memory manager's shared size-class pools,
// which live until it stops: grown once before the baseline.
class DynVolumesMany : public DynVolumes {
protected:
  void Prepare() override {
    Cycle();
    // The replay keeps the session types a start-up registers.
    kq_AR_Shutdown();
    kq_AR_Init();
  }
  void Cycle() {
    ASSERT_EQ(0, kq_Dynamics_Startup());
    std::vector<kqLump*> many;
    for (int i = 0; i < kChain + 10; i++) {
      many.push_back(kq_Lump_Create(KQ_LUMP_TYPE_NULL, "c"));
      kq_DynObject_Create(many.back(), &shape_, NULL);
      kq_DynObjectList_AddObject(kqgDyn_default_list, many.back(), NULL, NULL, 0x807);
      kq_DynObject_AddAccelerationAction(many.back(), &kqgMedium_gravity, 0.0f, 0);
      kq_VolumeTree_AddObject(kqgMedia_tree, many.back(), 0);
    }
    for (kqLump* lump : many) kq_Lump_Destroy(lump);
    ASSERT_EQ(0, kq_Dynamics_Shutdown());
  }
  static const int kChain = 3000;
};

TEST_F(DynVolumesMany, MediaPassDownTheHierarchyAndAlongLongChains) {
  // A chain of thousands of bodies takes the medium in a loop.
  std::vector<kqLump*> chain;
  for (int i = 0; i < kChain; i++) {
    chain.push_back(Object("c"));
    kq_DynObject_AddFlags(chain.back(), KQ_DYN_FLAG_IN_PHYSICS);
    chain.back()->body->asleep = 0;
  }
  kqLump* first = kqgDyn_default_list->first_body->lump;
  ApplyMediumToBody(first, kqgMedia[0], 1, 1, 0);
  for (kqLump* o : chain) EXPECT_NE(nullptr, o->body->weight_action);
  // A mode-1 object passes its medium to its subtree.
  kqLump* parent = Object("parent");
  kqLump* child = Object("child");
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(child));
  kq_DynObject_AddFlags(parent, KQ_DYN_FLAG_IN_PHYSICS);
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, child, NULL, NULL, 0x807));
  ASSERT_EQ(child->body, parent->body->first_child);
  parent->body->asleep = child->body->asleep = 0;
  ASSERT_EQ(0, kq_DynObject_SetMedium(parent, 1, 1, 0));
  kq_VolumeTrees_Update();
  EXPECT_NE(nullptr, parent->body->weight_action);
  EXPECT_NE(nullptr, child->body->weight_action);
  // Mode 2 links the whole hierarchy.
  kqLump* p2 = Object("p2");
  kqLump* c2 = Object("c2");
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(c2));
  kq_DynObject_AddFlags(p2, KQ_DYN_FLAG_IN_PHYSICS);
  ASSERT_EQ(0, kq_DynObject_AttachChild(p2, c2, NULL, NULL, 0x807));
  ASSERT_EQ(0, kq_DynObject_EnterMedia(p2, 2, 2));
  EXPECT_NE(nullptr, c2->body->volume_links);
  EXPECT_EQ(2u, c2->body->medium_mode);
  EXPECT_EQ(2u, c2->body->medium_effects);
}

}  // namespace

namespace {

// A start-up retried after a later step failed runs these steps again.
TEST_F(DynVolumes, SecondInitsKeepTheMediaTreeInItsSlot) {
  kqVolumeTree* const media = kqgMedia_tree;
  ASSERT_NE(nullptr, media);
  EXPECT_EQ(0, kq_Volumes_Init());
  EXPECT_EQ(0, kq_Media_Init());
  EXPECT_EQ(media, kqgMedia_tree);
  EXPECT_EQ(media, kqgVolume_trees[media->slot - 1]);
}

}  // namespace

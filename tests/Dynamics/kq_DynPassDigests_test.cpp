// The spring pass and the volume update over seeded random scenes end with
// recorded bytes: every output of the bodies, springs, links and actions
// they touch is folded into a 64-bit digest after each pass, and the digest
// must match the one recorded for the scene. The scenes mix every spring
// type, the world as second object, detached and closed elements, pending
// moves, masses and moments of 0, break callbacks (some deleting springs
// during the pass), the media tree with a medium-1 volume, a traced tree of
// nested sphere volumes with every test kind, and links removed from inside
// the callbacks. Any change to an answer, or to the order of the float
// operations behind it, changes the digest.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynSceneFixture.h"
#include "kq_DynSprings.h"
#include "kq_DynVolumes.h"

namespace {

// FNV-1a over the bytes folded in.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void Bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  void Word(uint32_t w) { Bytes(&w, sizeof w); }
  void Float(float f) { Bytes(&f, sizeof f); }
  void Vector(const kqV3& v) { Bytes(&v, sizeof v); }
};

// What the callbacks see: the digest, the scene's records by index, and
// the deletions or removals they are to make.
struct Scene {
  Digest digest;
  std::vector<kqLump*> objects;
  std::vector<kqSpring*> springs;  // NULL once deleted
  std::vector<kqVolume*> volumes;
  kqVolumeTree* tree = NULL;
  int deletions_left = 0;
  int deleted = 0;
  int removals_left = 0;
};
Scene* scene = NULL;

uint32_t IndexOf(const kqLump* o) {
  for (size_t i = 0; i < scene->objects.size(); i++)
    if (scene->objects[i] == o) return (uint32_t)i;
  return 0xFFFFFFFFu;
}
uint32_t IndexOf(const kqSpring* s) {
  for (size_t i = 0; i < scene->springs.size(); i++)
    if (scene->springs[i] == s) return (uint32_t)i;
  return 0xFFFFFFFFu;
}
uint32_t IndexOf(const kqVolume* v) {
  for (size_t i = 0; i < scene->volumes.size(); i++)
    if (scene->volumes[i] == v) return (uint32_t)i;
  return 0xFFFFFFFFu;
}

void Deleted(kqSpring* s) {
  for (kqSpring*& t : scene->springs)
    if (t == s) t = NULL;
}

// Break callbacks: each folds in its arguments and answers.
int Record(kqLump* a, kqLump* b, kqSpring* s, float threshold, int answer) {
  scene->digest.Word(IndexOf(a));
  scene->digest.Word(IndexOf(b));
  scene->digest.Word(IndexOf(s));
  scene->digest.Float(threshold);
  return answer;
}
int Answer12(kqLump* a, kqLump* b, kqSpring* s, float t) { return Record(a, b, s, t, 12); }
int Answer13(kqLump* a, kqLump* b, kqSpring* s, float t) { return Record(a, b, s, t, 13); }
int Answer0(kqLump* a, kqLump* b, kqSpring* s, float t) { return Record(a, b, s, t, 0); }
// Deletes the next spring of the list, or this one when it is the last.
int DeleteNext(kqLump* a, kqLump* b, kqSpring* s, float t) {
  Record(a, b, s, t, 0);
  if (scene->deletions_left > 0) {
    scene->deletions_left--;
    scene->deleted++;
    kqSpring* const victim = s->next != NULL ? s->next : s;
    Deleted(victim);
    EXPECT_EQ(0, kq_Spring_Delete(victim));
    return victim == s ? 12 : 0;
  }
  return 0;
}
const kqSpringBreakCallback kCallbacks[] = {Answer12, Answer13, Answer0, DeleteNext};

// Volume callbacks of the traced tree; a stay may remove another object's link.
void TraceEnter(kqLump* o, kqVolume* v, int into) {
  scene->digest.Word(1);
  scene->digest.Word(IndexOf(o));
  scene->digest.Word(IndexOf(v));
  scene->digest.Word((uint32_t)into);
}
void TraceLeave(kqLump* o, kqVolume* v, int into) {
  scene->digest.Word(2);
  scene->digest.Word(IndexOf(o));
  scene->digest.Word(IndexOf(v));
  scene->digest.Word((uint32_t)into);
}
void TraceStay(kqLump* o, kqVolume* v) {
  scene->digest.Word(3);
  scene->digest.Word(IndexOf(o));
  scene->digest.Word(IndexOf(v));
  if (scene->removals_left > 0) {
    const uint32_t i = IndexOf(o);
    kqLump* const other = scene->objects[(i + 1) % scene->objects.size()];
    if (kq_VolumeTree_RemoveObject(scene->tree, other) == 0) scene->removals_left--;
  }
}

class DynPassDigests : public DynScene, public ::testing::WithParamInterface<int> {
protected:
  // The spring pool lives for the program: grown to the scene's size
  // before the baseline.
  void Prepare() override {
    kqPhysBody body = {};
    std::vector<kqSpring*> made;
    for (int i = 0; i < kSprings; i++) made.push_back(kq_Spring_Create(&body));
    for (kqSpring* s : made) kq_Spring_Delete(s);
  }
  static const int kSprings = 96;
  void TearDown() override {
    for (kqLump* o : closed_) o->dyn_element->flags &= ~KQ_DYN_ELEMENT_CLOSED;
    closed_.clear();
    if (tree_ != NULL) kq_VolumeTree_Free(tree_);
    tree_ = NULL;
    kq_Media_Release();  // the water volume goes with the media
    scene = NULL;
    DynScene::TearDown();
  }

  static kqV3 Unit(TestRandom& g) {
    kqV3 v = g.Vector(1.0f);
    const float l = sqrtf(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    if (!(l > 1e-3f)) return V(0, 0, 1);
    return V(v.v[0] / l, v.v[1] / l, v.v[2] / l);
  }

  // Free objects with random frames and motions; every few an unusual one.
  void MakeObjects(TestRandom& g, int count, float spread) {
    for (int i = 0; i < count; i++) {
      const kqM34 frame = g.Frame(spread);
      kqLump* o = Object("o", &frame);
      kqPhysBody* b = o->body;
      b->mass = g.In(0.5f, 5.0f);
      b->moments = V(g.In(0.2f, 2), g.In(0.2f, 2), g.In(0.2f, 2));
      b->com = g.Vector(0.2f);
      b->velocity = g.Vector(4.0f);
      b->omega = g.Vector(3.0f);
      b->asleep = i % 9 == 4 ? 1 : 0;  // a pending move
      if (i % 11 == 3) b->mass = 0.0f;
      if (i % 13 == 5) b->moments.v[1] = 0.0f;
      if (i % 7 == 2) b->flags |= KQ_BODY_INFINITE_INERTIA;
      if (i % 17 == 8) b->flags |= KQ_BODY_INFINITE_MASS;
      if (i % 10 == 7) {
        o->dyn_element->flags |= KQ_DYN_ELEMENT_CLOSED;
        closed_.push_back(o);
      }
      s_.objects.push_back(o);
    }
  }

  void FoldBodies() {
    Digest& d = s_.digest;
    for (const kqLump* o : s_.objects) {
      const kqPhysBody* b = o->body;
      d.Bytes(&b->dyn_matrix, sizeof b->dyn_matrix);
      d.Vector(b->velocity);
      d.Vector(b->omega);
      d.Word(b->changed_attributes);
      d.Word(b->asleep);
    }
  }

  // The test's own motion between passes: positions follow the velocities.
  void Move() {
    for (kqLump* o : s_.objects)
      for (int k = 0; k < 3; k++) o->body->dyn_matrix.row[3].v[k] += o->body->velocity.v[k] * 0.04f;
  }

  uint64_t Springs(uint32_t seed) {
    scene = &s_;
    TestRandom g = {seed};
    MakeObjects(g, 24, 6.0f);
    const int n = (int)s_.objects.size();
    for (int i = 0; i < kSprings; i++) {
      kqLump* a = s_.objects[(size_t)(g.Unit() * (float)n)];
      kqLump* b = g.Unit() < 0.25f ? NULL : s_.objects[(size_t)(g.Unit() * (float)n)];
      if (b == a) b = NULL;
      kqSpring* s = kq_Spring_Create(a->body);
      EXPECT_NE(nullptr, s);
      s->first = a;
      s->second = b;
      s->type = i % 31 == 30 ? 9 : (int32_t)(g.Unit() * 8.0f);
      s->stiffness = g.In(1.0f, 40.0f);
      s->torque_limit = g.In(0.5f, 10.0f);
      s->friction_force = g.In(0.5f, 10.0f);
      s->damping = g.In(0.2f, 5.0f);
      s->point_a = g.Vector(0.5f);
      s->point_b = b != NULL ? g.Vector(0.5f) : g.Vector(6.0f);
      s->axis_a = Unit(g);
      s->axis_b = Unit(g);
      s->reference_a = Unit(g);
      s->reference_b = Unit(g);
      if (s->type == KQ_SPRING_ANGULAR_DRAG) s->reference_a = V(0.99f, 0.97f, 0.95f);
      s->rest_length = g.In(0.5f, 4.0f);
      s->break_threshold = g.Unit() < 0.5f ? 1e30f : g.In(0.5f, 30.0f);
      if (g.Unit() < 0.4f) s->break_callback = kCallbacks[(int)(g.Unit() * 4.0f)];
      if (i % 23 == 11) s->last_angle = 1.0f / 0.0f;  // not finite: does nothing
      if (i % 16 == 5) {
        s->type = KQ_SPRING_LINEAR;
        s->break_threshold = 0.01f;
        s->break_callback = DeleteNext;
      }
      s_.springs.push_back(s);
    }
    for (int pass = 0; pass < 40; pass++) {
      if (pass % 6 == 3) s_.deletions_left = 1;  // one deletion in this pass
      kq_Springs_Apply();
      FoldBodies();
      for (const kqSpring* s : s_.springs) {
        if (s == NULL) continue;
        s_.digest.Float(s->last_angle);
        s_.digest.Float(s->turns);
        s_.digest.Word(s->active);
      }
      Move();
    }
    EXPECT_EQ(7, s_.deleted) << "callbacks deleted springs during the passes";
    return s_.digest.h;
  }

  void FoldAction(const void* word) {
    const kqContinuousAction* c = static_cast<const kqContinuousAction*>(word);
    s_.digest.Word(c != NULL);
    if (c != NULL) {
      s_.digest.Word(c->action->kind);
      s_.digest.Vector(c->action->vector);
      s_.digest.Float(c->remaining);
    }
  }

  void FoldMedia() {
    Digest& d = s_.digest;
    for (const kqLump* o : s_.objects) {
      const kqPhysBody* b = o->body;
      d.Word(b->medium == NULL          ? 9
             : b->medium == kqgMedia[0] ? 0
             : b->medium == kqgMedia[1] ? 1
                                        : 2);
      d.Vector(b->weight_force);
      d.Word(b->medium_effects);
      FoldAction(b->weight_action);
      FoldAction(b->lin_drag_action);
      FoldAction(b->ang_drag_action);
      for (const kqContinuousAction* c = b->continuous_actions; c != NULL; c = c->next)
        FoldAction(c);
    }
    for (const kqVolumeTree* t : {kqgMedia_tree, tree_}) {
      for (const kqVolumeTreeLink* l = t->links; l != NULL; l = l->next) {
        d.Word(IndexOf(l->object));
        d.Word(IndexOf(l->current));
        d.Word(l->test_kind);
        d.Vector(l->point);
      }
    }
  }

  uint64_t Volumes(uint32_t seed) {
    scene = &s_;
    TestRandom g = {seed};
    // Medium 1 in a sphere of radius 6 about (3, 0, 0) under the media root.
    kqMediumVolume* water =
        static_cast<kqMediumVolume*>(MemAlloc(sizeof(kqMediumVolume), KQ_MEM_ZERO));
    kqM34 m;
    kq_M34_Copy(&m, kq_M34_Identity());
    m.row[3] = V(3, 0, 0);
    water->volume = kq_Volume_Create(water, &m, Sphere(6.0f));
    water->volume->user = water;
    water->medium = kqgMedia[1];
    EXPECT_EQ(0, kq_VolumeTree_AddVolume(kqgMedia_tree, water->volume));
    s_.volumes.push_back(kq_VolumeTree_GetRoot(kqgMedia_tree));
    s_.volumes.push_back(water->volume);
    // The traced tree: a root, spheres a (local points) and b (transparent),
    // and a grandchild c under a.
    tree_ = kq_VolumeTree_Create(NULL, 1, 0.0f, TraceEnter, TraceLeave, TraceStay, 7);
    EXPECT_NE(nullptr, tree_);
    kq_VolumeTree_SetActive(tree_, 1);
    s_.tree = tree_;
    s_.volumes.push_back(kq_VolumeTree_GetRoot(tree_));
    const struct {
      kqV3 at;
      float radius;
      uint32_t flags;
    } spheres[] = {{V(-4, 0, 0), 5.0f, KQ_VOLUME_LOCAL_POINT},
                   {V(6, 2, 0), 3.0f, KQ_VOLUME_TRANSPARENT},
                   {V(-5, 1, 0), 2.0f, KQ_VOLUME_LOCAL_POINT}};
    for (const auto& s : spheres) {
      m.row[3] = s.at;
      kqVolume* v = kq_Volume_Create(tree_, &m, Sphere(s.radius));
      v->flags |= s.flags;
      s_.volumes.push_back(v);
    }
    EXPECT_EQ(0, kq_VolumeTree_AddVolume(tree_, s_.volumes[4]));
    EXPECT_EQ(0, kq_VolumeTree_AddVolume(tree_, s_.volumes[3]));
    kqVolume* a = s_.volumes[3];
    kqVolume* c = s_.volumes[5];
    c->parent = a;
    c->back = &a->first_child;
    a->first_child = c;
    c->tree = tree_;

    MakeObjects(g, 30, 10.0f);
    for (size_t i = 0; i < s_.objects.size(); i++) {
      kqLump* o = s_.objects[i];
      if (i % 6 == 1) o->body->velocity = V(0, 0, 0);
      if (i % 8 == 6) o->body->omega = V(0, 0, 0);
      EXPECT_EQ(0, kq_DynObject_EnterMedia(o, (uint32_t)(i % 4), 0));
      if (i % 3 != 2) {
        EXPECT_EQ(0, kq_VolumeTree_AddObject(tree_, o, (uint32_t)(i % 5)));
      }
    }
    s_.removals_left = 3;
    for (int pass = 0; pass < 30; pass++) {
      if (pass == 10) kqgMedium_gravity = V(0.5f, -9.0f, 0.25f);
      if (pass == 15) kqgMedia[1]->weight = 0.0f;
      if (pass == 20) kqgMedia[1]->weight = 0.75f;
      if (pass == 25) kqgMedia[0]->drag = 3.0f;
      kq_VolumeTrees_Update();
      FoldMedia();
      Move();
      for (kqLump* o : s_.objects) {
        const kqV3 dv = g.Vector(0.5f);
        for (int k = 0; k < 3; k++) o->body->velocity.v[k] += dv.v[k];
        if (g.Unit() < 0.1f) o->body->velocity = V(0, 0, 0);
      }
    }
    kqgMedia[0]->drag = 1.0f;
    kqgMedia[1]->weight = 1.0f;
    EXPECT_EQ(0, s_.removals_left) << "callbacks removed links during the updates";
    return s_.digest.h;
  }

  Scene s_;
  kqVolumeTree* tree_ = NULL;
  std::vector<kqLump*> closed_;
};

// Recorded once from the code the digests guard; never recorded again.
const struct {
  uint32_t seed;
  uint64_t springs, volumes;
} kRecorded[] = {
    {1, 0x455E2BACC91E28C3ull, 0x628C4055DCAA3D1Dull},
    {47, 0xFAC02142239E7C73ull, 0x6D4D9568A5E91585ull},
    {2026, 0x5B2F1EA5E84EB54Eull, 0xA76CCA5501DA4E69ull},
};

TEST_P(DynPassDigests, TheSpringPassGivesTheRecordedBytes) {
  const auto& r = kRecorded[GetParam()];
  const uint64_t digest = Springs(r.seed);
  EXPECT_EQ(r.springs, digest) << "seed " << r.seed << ": 0x" << std::hex << digest;
}

TEST_P(DynPassDigests, TheVolumeUpdateGivesTheRecordedBytes) {
  const auto& r = kRecorded[GetParam()];
  const uint64_t digest = Volumes(r.seed);
  EXPECT_EQ(r.volumes, digest) << "seed " << r.seed << ": 0x" << std::hex << digest;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DynPassDigests, ::testing::Range(0, 3));

}  // namespace

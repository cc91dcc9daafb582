// Physics scenes built as a game would build them: a world of triangles
// (model lumps whose models own an octree, under a world lump) and dynamic
// objects with box and sphere bodies in the default object list, stepped
// with gravity from a continuous acceleration action, the collision pass
// of the list and the delivery of the step's collision events.
//
// Shared by the scene tests, the runner that writes the scenes' state
// bytes for the comparison of the two builds, and the collision-pass
// benchmark. No test framework here: a scene reports what happened (the
// triggers each object got, the collision events of the step) and the
// callers check it.
#ifndef KQ_DYNSCENES_H
#define KQ_DYNSCENES_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynActions.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisionEvents.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Octree.h"
#include "kq_PhysSleep.h"
#include "kq_PhysTypes.h"
#include "kq_Random.h"
#include "kq_Shapes.h"
#include "kq_TestModels.h"

namespace scenes {

constexpr float kStep = 0.04f;
constexpr float kGravity = 9.80665f;
constexpr float kTolerance = 0.01f;  // the collision tolerance
constexpr float kBoxHalf = 0.25f;    // 0.5 m boxes
constexpr float kBoxMass = 1.0f;
constexpr uint32_t kSeed = 4646;

inline kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

inline kqM34 At(float x, float y, float z) {
  kqM34 m = *kq_M34_Identity();
  m.row[3] = V(x, y, z);
  return m;
}

// What one object got in the scene, by step.
struct ObjectLog {
  std::vector<int> collided;  // steps of trigger type 17
  std::vector<int> moved;     // 18
  std::vector<int> slept;     // 19
};

// One side of a delivered collision event: the object and the event's
// normal in that object's space.
struct EventSide {
  int step;
  kqLump* object;
  kqLump* other;  // NULL: the world
  kqV3 normal;
};

// The body state the builds must agree on: the start pose, the velocity
// and the spin, as 18 words.
enum { kStateWords = 18 };
inline void StateWords(const kqPhysBody* b, uint32_t out[kStateWords]) {
  memcpy(out, &b->dyn_matrix, 12 * 4);
  memcpy(out + 12, &b->velocity, 3 * 4);
  memcpy(out + 15, &b->omega, 3 * 4);
}

class Scene;
inline Scene*& CurrentScene() {
  static Scene* scene = NULL;
  return scene;
}

// A world and its objects over one start-up of the dynamics. Start() takes
// the memory baseline; Stop() frees everything and answers whether the
// memory came back to it.
class Scene {
public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() {
    if (started_) Stop();
  }

  // The memory manager, the recorder, the dynamics, the random generator
  // seeded. 0, or the start-up's code.
  int Start() {
    MemInit(NULL);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    kq_Lump_ResetCounters();
    kq_Model_InitList();
    // The behaviour parameter blocks come from size-class pools that live
    // until MemShutdown once made: make them before the baseline.
    kq_Behaviours_CreatePools();
    kq_Behaviours_Init();
    kq_Behaviours_Shutdown();
    kq_Behaviours_DestroyPools();
    MemGetStats(&baseline_);
    kq_SetRandomSeed(kSeed);
    started_ = true;
    const int code = kq_Dynamics_Startup();
    if (code != 0) return code;
    world_ = Lump(KQ_LUMP_TYPE_NULL, NULL);
    CurrentScene() = this;
    kqgDyn_collision_events_hook = RecordEvents;
    return 0;
  }

  // Frees the objects, the dynamics, the world and the memory manager.
  // Answers 1 when the live blocks came back to the baseline.
  bool Stop() {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) kq_Lump_Destroy(*it);
    objects_.clear();
    kq_Dynamics_Shutdown();
    for (kqModel* m : models_) kq_Model_Release(m);
    models_.clear();
    kq_AR_Shutdown();
    kqMemStats after;
    MemGetStats(&after);
    const bool back = after.live_blocks == baseline_.live_blocks;
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    MemShutdown();
    if (CurrentScene() == this) CurrentScene() = NULL;
    started_ = false;
    return back;
  }

  // ---- The world ------------------------------------------------------------------

  // A grid of cells x cells squares of side cell from (x0, z0), two faces
  // a square wound to look up, on the plane through the origin whose
  // height falls by tan(slope) per metre of x. The model owns a one-leaf octree over its faces, as
  // a loader would give it, and hangs under the world lump.
  kqLump* Ground(int cells, float cell, float x0, float z0, float slope_degrees = 0.0f) {
    const float rise = -tanf(slope_degrees * 0.017453292f);
    std::vector<kqV3> positions;
    for (int i = 0; i <= cells; i++)
      for (int j = 0; j <= cells; j++) {
        const float x = x0 + cell * (float)i, z = z0 + cell * (float)j;
        positions.push_back(V(x, rise * x, z));
      }
    std::vector<TestFace> faces;
    for (int i = 0; i < cells; i++)
      for (int j = 0; j < cells; j++) {
        const uint32_t a = (uint32_t)(i * (cells + 1) + j), b = a + 1,
                       c = a + (uint32_t)(cells + 1), d = c + 1;
        // Edges inside the plane are marked smooth (0x20, 0x40, 0x80 for
        // edges 0, 1, 2), as a loader marks the edges of coplanar faces:
        // only the grid's border is an edge a body can meet.
        const uint16_t a_b = i > 0 ? 0x20 : 0, c_a = j > 0 ? 0x80 : 0;
        const uint16_t b_d = j + 1 < cells ? 0x20 : 0, d_c = i + 1 < cells ? 0x40 : 0;
        faces.push_back({a, b, c, 0, (uint16_t)(a_b | 0x40 | c_a)});
        faces.push_back({b, d, c, 0, (uint16_t)(b_d | d_c | 0x80)});
      }
    kqModel* model = MakeTestModel(positions, faces, 1);
    models_.push_back(model);
    float lo = 1e30f, hi = -1e30f;
    for (const kqV3& p : positions) lo = fminf(lo, p.v[1]), hi = fmaxf(hi, p.v[1]);
    model->bounds[0] = x0;
    model->bounds[1] = lo;
    model->bounds[2] = z0;
    model->bounds[3] = x0 + cell * (float)cells;
    model->bounds[4] = hi;
    model->bounds[5] = z0 + cell * (float)cells;
    kqLump* lump = Lump(KQ_LUMP_TYPE_MODEL, world_);
    lump->payload = model;
    model->octree = OneLeafOctree(lump, model);
    return lump;
  }
  // The plane y = 0 from -20 to 20 m in x and z.
  kqLump* FlatGround() { return Ground(8, 5.0f, -20.0f, -20.0f); }
  kqLump* World() const { return world_; }

  // ---- Objects --------------------------------------------------------------------

  // A box of the half sizes and mass at the pose, in the physics, with
  // collision events, gravity and the world.
  kqLump* Box(kqV3 half, const kqM34& pose, float mass = kBoxMass, kqLump* parent = NULL,
              kqV3 parent_anchor = kqV3{}, kqV3 anchor = kqV3{}) {
    forms_.emplace_back();
    kqForm* f = &forms_.back();
    memset(f, 0, sizeof *f);
    f->type = KQ_FORM_ALIGNED_CUBOID;
    f->bounds.min = V(-half.v[0], -half.v[1], -half.v[2]);
    f->bounds.max = half;
    corners_.emplace_back(8);
    planes_.emplace_back(6);
    f->poly.vertices = corners_.back().data();
    f->poly.faces = planes_.back().data();
    kq_Form_Create(f);
    const float x = 2 * half.v[0], y = 2 * half.v[1], z = 2 * half.v[2];
    const kqV3 moments =
        V(mass * (y * y + z * z) / 12, mass * (x * x + z * z) / 12, mass * (x * x + y * y) / 12);
    return Object(f, pose, mass, moments, parent, parent_anchor, anchor);
  }
  kqLump* Cube(const kqM34& pose) { return Box(V(kBoxHalf, kBoxHalf, kBoxHalf), pose); }
  kqLump* Sphere(float radius, const kqM34& pose, float mass = 1.0f) {
    forms_.emplace_back();
    kqForm* f = &forms_.back();
    memset(f, 0, sizeof *f);
    f->type = KQ_FORM_SPHERE;
    f->sphere.radius = radius;
    kq_Form_Create(f);
    const float i = 0.4f * mass * radius * radius;
    return Object(f, pose, mass, V(i, i, i), NULL, kqV3{}, kqV3{});
  }
  // A point joint of the object to the world at pivot (world space); the
  // object's anchor is the pivot seen from its present pose.
  void Pin(kqLump* object, kqV3 pivot) {
    kqPhysJoint* joint = NULL;
    kq_Joint_GetOrCreate(object, NULL, &joint);
    if (joint == NULL) return;
    joint->kind = KQ_JOINT_LINEAR_POINT;
    kqV3 local;
    kq_M34_InverseTransformPoint(&local, &pivot, &object->body->dyn_matrix);
    kq_Joint_Reanchor(object, NULL, &local, &pivot);
  }
  // The object asleep before the scene starts (its triggers are cleared).
  void Sleep(kqLump* object) {
    kq_Phys_PutBodyToSleep(object->body);
    logs_[Index(object)] = ObjectLog();
  }

  // ---- Stepping -------------------------------------------------------------------

  // One mechanics step as far as the physics goes: the actions of every
  // top-level object (gravity for the awake ones), the collision pass of
  // the default list, the step's collision events.
  void Step() {
    kq_DynObjects_ForEachRoot(RunActions, NULL);
    kq_Dynamics_CollisionPass(kqgDyn_default_list);
    ProcessCollisionEvents();
    step_++;
  }

  int step() const { return step_; }
  const std::vector<kqLump*>& objects() const { return objects_; }
  kqLump* object(size_t i) const { return objects_[i]; }
  kqPhysBody* body(size_t i) const { return objects_[i]->body; }
  const ObjectLog& log(size_t i) const { return logs_[i]; }
  const std::vector<EventSide>& events() const { return events_; }
  size_t Index(const kqLump* object) const {
    for (size_t i = 0; i < objects_.size(); i++)
      if (objects_[i] == object) return i;
    return objects_.size();
  }

private:
  static void RunActions(kqLump* object, void*) {
    const kqPhysBody* b = object->body;
    if (b->dyn_flags & 0x10007u) kq_DynObject_RunActions(object, kStep, b->dyn_flags & 0xFFu, 0, 0);
  }
  static int RecordTrigger(void* owner, kqTriggerType* trigger) {
    Scene* s = CurrentScene();
    if (s == NULL) return 0;
    const size_t i = s->Index((kqLump*)owner);
    if (i >= s->logs_.size()) return 0;
    ObjectLog& log = s->logs_[i];
    if (trigger == kqgTrigger_types[KQ_TRIGGER_COLLISION]) log.collided.push_back(s->step_);
    if (trigger == kqgTrigger_types[KQ_TRIGGER_BODY_MOVED]) log.moved.push_back(s->step_);
    if (trigger == kqgTrigger_types[KQ_TRIGGER_BODY_SLEEPS]) log.slept.push_back(s->step_);
    return 0;
  }
  static void RecordEvents(int32_t count, kqCollisionEvent* events) {
    Scene* s = CurrentScene();
    if (s == NULL) return;
    for (int32_t i = 0; i < count; i++) {
      const kqCollisionEvent& e = events[i];
      s->events_.push_back({s->step_, e.a.object, e.b.object, e.a.normal});
      if (e.b.object != NULL) s->events_.push_back({s->step_, e.b.object, e.a.object, e.b.normal});
    }
  }

  // A top-level object of the default list, or (with a parent) one hung
  // under parent on a point joint at the two anchors, each in its own
  // object's space.
  kqLump* Object(kqForm* form, const kqM34& pose, float mass, kqV3 moments, kqLump* parent,
                 kqV3 parent_anchor, kqV3 anchor) {
    shapes_.emplace_back();
    kqShape* shape = &shapes_.back();
    memset(shape, 0, sizeof *shape);
    shape->first = form;
    kq_Shape_Rebuild(shape);
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "body");
    objects_.push_back(lump);
    logs_.emplace_back();
    kq_DynObject_Create(lump, shape, NULL);
    lump->matrix = pose;
    lump->body->dyn_matrix = pose;
    lump->body->mass = mass;
    lump->body->moments = moments;
    for (int t : {KQ_TRIGGER_COLLISION, KQ_TRIGGER_BODY_MOVED, KQ_TRIGGER_BODY_SLEEPS})
      kq_Behaviour_Bind(lump, kqgTrigger_types[t], kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION],
                        0, reinterpret_cast<const void*>(uintptr_t{1}),
                        reinterpret_cast<const void*>(&RecordTrigger));
    const uint32_t flags =
        KQ_DYN_FLAG_ACTION_KINDS | KQ_DYN_FLAG_IN_PHYSICS | KQ_DYN_FLAG_COLLISION_EVENTS;
    if (parent == NULL)
      kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, flags);
    else
      kq_DynObject_AttachChild(parent, lump, &parent_anchor, &anchor, flags);
    kq_DynObject_SetWorld(lump, world_);
    const kqV3 gravity = V(0.0f, -kGravity, 0.0f);
    kq_DynObject_AddAccelerationAction(lump, &gravity, 0.0f, 0);
    return lump;
  }

  kqLump* Lump(uint8_t type, kqLump* parent) {
    lumps_.emplace_back();
    kqLump* l = &lumps_.back();
    memset(l, 0, sizeof *l);
    l->type = type;
    l->matrix = *kq_M34_Identity();
    if (parent != NULL) {
      kqLump** link = &parent->first_child;
      while (*link != NULL) link = &(*link)->next_sibling;
      *link = l;
      l->parent = parent;
    }
    return l;
  }

  // An octree of one leaf that names every face of the model; its records
  // are child blocks of the octree, which the model frees.
  static kqOctree* OneLeafOctree(kqLump* lump, kqModel* model) {
    kqOctree* octree = (kqOctree*)MemAlloc(sizeof(kqOctree), KQ_MEM_ZERO);
    octree->bounds = kqBBox{{{-1e6f, -1e6f, -1e6f}}, {{1e6f, 1e6f, 1e6f}}};
    octree->group_count = 1;
    octree->groups = (kqOctreeFaceGroup*)MemAlloc(sizeof(kqOctreeFaceGroup),
                                                  KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    kqOctreeFaceGroup* g = &octree->groups[0];
    g->lump = lump;
    g->model = model;
    g->face_count = (uint16_t)kq_Model_GetFaceCount(model);
    g->visited =
        (uint32_t*)MemAlloc((g->face_count + 31u) / 32u * 4u, KQ_MEM_ZERO | KQ_MEM_PARENT, octree);
    std::vector<uint16_t> list;
    list.push_back(0);
    for (uint16_t f = 0; f < g->face_count; f++) list.push_back(f);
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
    return octree;
  }

  bool started_ = false;
  int step_ = 0;
  kqMemStats baseline_ = {};
  kqLump* world_ = NULL;
  std::deque<kqLump> lumps_;
  std::deque<kqForm> forms_;
  std::deque<kqShape> shapes_;
  std::deque<std::vector<kqV3>> corners_;
  std::deque<std::vector<kqPlane>> planes_;
  std::vector<kqModel*> models_;
  std::vector<kqLump*> objects_;
  std::vector<ObjectLog> logs_;
  std::vector<EventSide> events_;
};

// ---- The scenes -------------------------------------------------------------------------

// Boxes start this far above what they rest on: within the tolerance.
constexpr float kRestGap = 0.0125f;
// The pendulum: a sphere on a massless arm to a world pivot, released at
// rest kPendulumDegrees from the vertical (swinging through twice that).
constexpr float kPendulumArm = 1.0f;
constexpr float kPendulumDegrees = 30.0f;
constexpr float kPendulumRadius = 0.15f;
constexpr float kPendulumPivotY = 3.0f;
// The slope and the sphere rolling down it.
constexpr float kSlopeDegrees = 25.0f;
constexpr float kRollerRadius = 0.25f;
// The chain: boxes of 0.5 x 0.2 x 0.2 joined end to end 0.1 apart.
constexpr float kLinkHalf = 0.25f, kLinkThin = 0.1f, kLinkGap = 0.1f;

enum SceneKind {
  kDrop,
  kStack2,
  kStack5,
  kStack10,
  kPyramid,
  kPendulum,
  kChain,
  kSlope,
  kSleepers,
  kSceneCount
};

struct SceneInfo {
  SceneKind kind;
  const char* name;
};
inline const SceneInfo* SceneInfos() {
  static const SceneInfo infos[kSceneCount] = {
      {kDrop, "drop"},       {kStack2, "stack2"},   {kStack5, "stack5"},
      {kStack10, "stack10"}, {kPyramid, "pyramid"}, {kPendulum, "pendulum"},
      {kChain, "chain"},     {kSlope, "slope"},     {kSleepers, "sleepers"}};
  return infos;
}

// A column of n cubes standing on y = 0 at (x, z).
inline void Column(Scene& s, int n, float x, float z) {
  for (int i = 0; i < n; i++)
    s.Cube(At(x, kRestGap + kBoxHalf + (float)i * (2 * kBoxHalf + kRestGap), z));
}

// A pyramid of rows rows of cubes in the x-y plane at z, each row resting
// on the gaps of the row below (cubes 0.05 apart).
inline void Pyramid(Scene& s, int rows, float z) {
  const float pitch = 2 * kBoxHalf + 0.05f;
  for (int r = 0; r < rows; r++) {
    const int n = rows - r;
    const float y = kRestGap + kBoxHalf + (float)r * (2 * kBoxHalf + kRestGap);
    for (int i = 0; i < n; i++) s.Cube(At(((float)i - 0.5f * (float)(n - 1)) * pitch, y, z));
  }
}

// A chain of n links lying along x at height y above the ground, each
// link hanging under the one before it.
inline void Chain(Scene& s, int n, float y, float z) {
  const kqV3 half = V(kLinkHalf, kLinkThin, kLinkThin);
  const float pitch = 2 * kLinkHalf + kLinkGap;
  kqLump* before = NULL;
  for (int i = 0; i < n; i++) {
    before = s.Box(half, At((float)i * pitch, y, z), kBoxMass, before, V(0.5f * pitch, 0, 0),
                   V(-0.5f * pitch, 0, 0));
  }
}

// Builds the scene on a started Scene.
inline void BuildScene(Scene& s, SceneKind kind) {
  switch (kind) {
    case kDrop:
      s.FlatGround();
      s.Cube(At(0.1f, kBoxHalf + 0.5f, -0.2f));
      break;
    case kStack2:
    case kStack5:
    case kStack10:
      s.FlatGround();
      Column(s, kind == kStack2 ? 2 : kind == kStack5 ? 5 : 10, 0.0f, 0.0f);
      break;
    case kPyramid:
      s.FlatGround();
      Pyramid(s, 4, 0.0f);
      break;
    case kPendulum: {
      s.FlatGround();
      const float a = kPendulumDegrees * 0.017453292f;
      kqLump* bob = s.Sphere(kPendulumRadius, At(kPendulumArm * sinf(a),
                                                 kPendulumPivotY - kPendulumArm * cosf(a), 0.0f));
      s.Pin(bob, V(0.0f, kPendulumPivotY, 0.0f));
      break;
    }
    case kChain:
      s.FlatGround();
      Chain(s, 5, kLinkThin + 0.3f, 0.0f);
      break;
    case kSlope: {
      s.Ground(10, 5.0f, -5.0f, -25.0f, kSlopeDegrees);
      const float a = kSlopeDegrees * 0.017453292f;
      const float r = kRollerRadius + kRestGap;
      s.Sphere(kRollerRadius, At(r * sinf(a), r * cosf(a), 0.0f));
      break;
    }
    case kSleepers: {
      s.FlatGround();
      kqLump* left = s.Cube(At(-1.5f, kBoxHalf, 0.0f));
      kqLump* right = s.Cube(At(1.5f, kBoxHalf, 0.0f));
      s.Cube(At(1.5f, 3 * kBoxHalf + 0.5f, 0.0f));
      s.Sleep(left);
      s.Sleep(right);
      break;
    }
    case kSceneCount: break;
  }
}

}  // namespace scenes

#endif

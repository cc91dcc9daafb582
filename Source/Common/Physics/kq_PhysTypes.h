// The records shared by the physics core, the constraint rows and solver,
// body and world collision, and the dynamics: the physics body, contact and
// constraint rows, joints with their limits and weaknesses, joint systems
// and pairs, collision caches with their face lists, object lists, the
// contact collector and collision events.
//
// Every record keeps its fields in the order given here. The byte offsets
// are those of the 32-bit builds (4-byte pointers, 4-byte alignment) and are
// checked below; code reaches fields by name only.
#ifndef KQ_PHYSTYPES_H
#define KQ_PHYSTYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kq_BBox.h"
#include "kq_Vector.h"

struct kqLump;
struct kqMaterial;
struct kqShape;
struct kqForm;
struct kqMedium;
struct kqSpring;
struct kqTransientAction;
struct kqContinuousAction;
struct kqTouchingPair;
struct kqDynElement;

struct kqPhysBody;
struct kqPhysJoint;
struct kqPhysLimit;
struct kqPhysWeakness;
struct kqContactRow;
struct kqJointSystem;
struct kqJointPairHalf;
struct kqCollisionCache;
struct kqFaceList;
struct kqFace;
struct kqDynObjectList;

// ---- Limits --------------------------------------------------------------------

enum {
  KQ_PHYS_ROW_BUFFER_ROWS = 60,       // rows of one contact-row buffer
  KQ_PHYS_MAX_UNKNOWNS = 152,         // unknowns of one solve
  KQ_PHYS_MAX_JOINT_UNKNOWNS = 128,   // joint unknowns among them
  KQ_PHYS_MAX_BLOCKS = 50,            // joint blocks of one solve
  KQ_PHYS_MAX_TREE_ROWS = 255,        // joint rows of one tree (a u8 count)
  KQ_PHYS_FAILED_WORDS = 5,           // words of the solve's failure bitset (152 bits)
  KQ_PHYS_FRICTION_ROWS = 300,        // contact rows saved for friction in one pass
  KQ_PHYS_COLLISION_PARAMETERS = 17,  // collision parameters 0 to 16
  KQ_COLLISION_EVENT_MAX = 200,       // events of one mechanics step
  KQ_COLLISION_EVENT_POINTS = 10      // points of one event
};

// Answers of the physics callbacks. Joint weakness callbacks answer keep or
// break; limit weakness callbacks also scale; any other answer is a failed
// check. A body without a collision callback counts as answering 10.
enum {
  KQ_WEAKNESS_KEEP = 9,
  KQ_WEAKNESS_SCALE = 10,
  KQ_WEAKNESS_BREAK = 11,
  KQ_COLLISION_NO_CHANGE = 10
};

// ---- Callbacks kept in the records ---------------------------------------------

// Joint weakness: (object, other object or NULL, 1 for the angular half else
// 0, square root of the half's threshold); KQ_WEAKNESS_KEEP or _BREAK.
typedef int (*kqJointWeaknessCallback)(kqLump* object, kqLump* other, int is_angular,
                                       float strength);
// Limit weakness: (object A, object B or NULL, the limit, threshold, impulse);
// KQ_WEAKNESS_KEEP, _SCALE or _BREAK.
typedef int (*kqLimitWeaknessCallback)(kqLump* object, kqLump* other, kqPhysLimit* limit,
                                       float threshold, float impulse);
// Limit notification: (the body's object, NULL, the limit, code 0, 1 or 2);
// the answer is not read.
typedef int (*kqLimitNotifyCallback)(kqLump* object, kqLump* other, kqPhysLimit* limit, int code);
// Called after the body is re-integrated in a collision round; non-zero
// means that something changed.
typedef uint32_t (*kqPhysAfterMoveHook)(kqPhysBody* body);
// Asked when a placed body collides: (object, other object or NULL).
typedef int32_t (*kqPhysCollisionCallback)(kqLump* object, kqLump* other);
// Called after each friction impulse the body takes: (object, other object
// or NULL, world face or NULL, friction impulse, sliding speed, normal
// impulse, impulse direction, contact point, other's contact point or NULL),
// all in the body's frames.
typedef void (*kqPhysFrictionCallback)(kqLump* object, kqLump* other, kqFace* face, float impulse,
                                       float speed, float normal_impulse, const kqV3* direction,
                                       const kqV3* point, const kqV3* other_point);
// Asked at an unsolvable contact: (object, squeeze, load); 10 means no change.
typedef int32_t (*kqPhysCrushCallback)(kqLump* object, float squeeze, float load);
// Writes rows for the body from free_row on; answers how many it wrote.
typedef int32_t (*kqPhysExtraRowsCallback)(kqLump* object, kqContactRow* free_row);

// ---- Contact and constraint rows -------------------------------------------------

// Row types. 0-4 against the world, 5-8 between bodies; bit 0x20 marks
// joint and limit rows, 0x40 angular rows, 0x80 (low byte) a finished row.
enum : uint32_t {
  KQ_ROW_WORLD_EDGE_EDGE = 0,
  KQ_ROW_WORLD_POINT_FACE = 1,
  KQ_ROW_WORLD_VERTEX_INSIDE = 2,
  KQ_ROW_WORLD_SPHERE_FACE = 3,
  KQ_ROW_WORLD_ROUND_EDGE = 4,  // sphere or capsule against an edge
  KQ_ROW_VERTEX_FACE = 5,       // also the proximity row
  KQ_ROW_EDGE_EDGE = 6,
  KQ_ROW_ROUNDED_CORES = 7,
  KQ_ROW_SPHERE_POLYHEDRON = 8,
  KQ_ROW_CORE = 9,        // a core row; the friction row (fraction 1.0)
  KQ_ROW_ONE_SIDED = 12,  // against a body acting as the world
  KQ_ROW_FIXED_SPEED = 13,
  KQ_ROW_LINEAR = 32,        // linear joint or limit row
  KQ_ROW_LINEAR_WEAK = 33,   // the same with a weakness
  KQ_ROW_ANGULAR = 96,       // angular joint, limit, spin-limit or separating row
  KQ_ROW_ANGULAR_WEAK = 97,  // the same with a weakness

  KQ_ROW_BIT_CONSTRAINT = 0x20,  // joint or limit row
  KQ_ROW_BIT_ANGULAR = 0x40,
  KQ_ROW_BIT_FINISHED = 0x80  // not to be carried into the next round
};

// A contact or constraint row (136 bytes). Points are relative to the
// body's centre of mass in the body's frame. While the contact collector
// runs, bodyA and bodyB hold the bodies' objects instead.
//
//   0 fraction      4 bodyA     8 bodyB     12 feature   16 type    20 value
//  24 formA        28 formB    32 pointA    44 normalA   56 responseA
//  68 pointB       80 normalB  92 responseB 104 partnerA 120 partnerB
struct kqContactRow {
  // Time of impact within the step: 2.0 empty, 1.01/1.05/1.1 end-of-step
  // touch, 10 to 11.2 world vertex inside, 100.0 no hit; a saved friction
  // row holds its impulse here.
  float fraction;
  kqPhysBody* bodyA;  // never NULL
  kqPhysBody* bodyB;  // NULL: the world
  union {
    kqFace* face;    // world rows: the face touched
    uint32_t group;  // joint rows: k, the row occupies k + 1 unknowns
    float budget;    // friction rows between bodies: the budget
  } feature;
  uint32_t type;  // KQ_ROW_*
  // Angular-limit excess or fixed speed before the solve; max(impulse, 0) after it.
  float value;
  kqForm* formA;  // NULL for joint and limit rows
  union {
    kqForm* form;
    uint32_t edge;  // world rows: edge 0 to 2
  } formB;
  kqV3 pointA;
  kqV3 normalA;    // push direction on A
  kqV3 responseA;  // written by the system assembly
  // World rows: the second point, then A's contact velocity after the speed
  // pass; a world friction row keeps its budget in the first component.
  kqV3 pointB;
  kqV3 normalB;  // B's frame; not written for world rows
  kqV3 responseB;
  float partnerA[4];  // pair response (3) and its scale
  float partnerB[4];
};

// ---- Joints, limits and weaknesses ----------------------------------------------

// Joint kinds: low byte linear, high byte angular.
enum : uint16_t {
  KQ_JOINT_LINEAR_FREE = 0,
  KQ_JOINT_LINEAR_PLANE =
      1,                     // the anchor stays in the plane through the other anchor, normal axis1
  KQ_JOINT_LINEAR_LINE = 2,  // held on axis1 and axis2: slides along one line
  KQ_JOINT_LINEAR_POINT = 3,          // the anchors coincide
  KQ_JOINT_ANGULAR_HINGE = 2,         // hinge_axis kept on parent_hinge_axis
  KQ_JOINT_ANGULAR_FIXED = 3,         // parent joint: the local rotation is kept; world: none
  KQ_JOINT_ANGULAR_HINGE_POINT = 4,   // parent joints only: a hinge whose anchor is also a point
  KQ_JOINT_WELDED = 0x303,            // world joint: point and no rotation
  KQ_JOINT_HINGE_WITH_POINT = 0x402,  // one per owner; the others become 0x203
  KQ_JOINT_HINGE_DEMOTED = 0x203
};
#define KQ_JOINT_LINEAR_KIND(kind) ((kind)&0xFF)
#define KQ_JOINT_ANGULAR_KIND(kind) (((kind) >> 8) & 0xFF)

// kqPhysJoint.flags: a world joint's linear axes are in the body's frame
// (carried by the start rotation); clear, they are world directions.
enum : uint32_t { KQ_JOINT_FLAG_BODY_FRAME_AXES = 0x1 };

// A joint of a body to its parent body or to the world (112 bytes); a
// zero-filled child block of its owner (kq_PhysJoint_Alloc).
struct kqPhysJoint {
  uint16_t kind;  // KQ_JOINT_*
  uint16_t pad0;
  uint32_t flags;            // KQ_JOINT_FLAG_*, kept by the dynamics
  kqPhysLimit* limits;       // first limit, or NULL
  kqPhysWeakness* weakness;  // or NULL (kq_PhysWeakness_Alloc)
  kqV3 anchor;               // own frame
  kqV3 parent_anchor;        // parent's frame (a world joint uses the body's world_anchor)
  kqV3 axis1;                // linear axes: parent's frame, world for a world joint
  kqV3 axis2;
  kqV3 ang_axis1;  // angular axes: second body's frame, or world
  kqV3 ang_axis2;
  kqV3 hinge_axis;         // paired direction (the hinge), own frame
  kqV3 parent_hinge_axis;  // the same in the parent's or the world frame
};

// One half of a weakness (28 bytes). The half is weak when its threshold
// is above 0; 0 or below means no weakness.
struct kqPhysWeaknessHalf {
  float threshold;                   // the load that breaks the joint
  kqJointWeaknessCallback callback;  // NULL while disabled
  union {
    kqJointWeaknessCallback callback;  // where the dynamics park the callback
    float threshold;                   // angular half: the threshold saved while disabled
  } saved;
  uint32_t spare;
  kqV3 accumulated;  // impulse of this half's rows, cleared when the rows are written
};

// The breaking strength of a joint (56 bytes): an element of the "Physics
// Weakness Pool", a child of its owner.
struct kqPhysWeakness {
  kqPhysWeaknessHalf linear;
  kqPhysWeaknessHalf angular;
};

// kqPhysLimit.kind values besides the limit kinds themselves.
enum { KQ_LIMIT_NO_ROW = 0, KQ_LIMIT_REMOVED = -1 };

// One limit of a joint (80 bytes): an element of the "Physics Limit Pool",
// a child of its joint, chained from kqPhysJoint.limits.
struct kqPhysLimit {
  int32_t kind;  // the limit kind; KQ_LIMIT_NO_ROW, KQ_LIMIT_REMOVED
  kqPhysJoint* joint;
  kqPhysLimit* next;
  float value1;
  float value2;
  kqLimitWeaknessCallback weakness_callback;
  kqLimitNotifyCallback notify_callback;
  kqV3 vec1;
  kqV3 vec2;
  float threshold;  // weakness threshold
  kqV3 vec3;
  kqV3 vec4;
};

// kqJointSystem.state.
enum { KQ_JOINT_SYSTEM_PLAIN = 0, KQ_JOINT_SYSTEM_WEAK = 1, KQ_JOINT_SYSTEM_REBUILD = -1 };

// The joint system of a jointed tree (16 bytes, in the physics scratch
// area, held by the root). The packed factor follows the record: n(n+1)/2
// floats, element (i, j <= i) at i(i+1)/2 + j, factorised in place. The n
// joint rows are the root's joint_rows.
struct kqJointSystem {
  uint32_t n;
  float* factor;
  int32_t state;         // KQ_JOINT_SYSTEM_*: weak rows, or rebuild at the next solve
  float* stored_speeds;  // factor-only systems (flags2 0x1), else NULL
};

// One half of a joint pair (92 bytes; a pair of two halves lies in the
// scratch area). kqPhysBody.pair is NULL, KQ_PAIR_REQUESTED or a half.
struct kqJointPairHalf {
  int32_t state;
  kqPhysBody* other;
  float Kinv[9];
  kqM34 rel;
};

struct kqJointPair {
  kqJointPairHalf half[2];
};

#define KQ_PAIR_REQUESTED (reinterpret_cast<kqJointPairHalf*>(static_cast<intptr_t>(-1)))

// ---- Faces, face lists and collision caches --------------------------------------

// kqFace.flags. The world collision adds bits of its own (0x1, 0x2000).
enum : uint32_t {
  KQ_FACE_EDGE0 = 0x20,  // the model face's flags for edges 0, 1, 2
  KQ_FACE_EDGE1 = 0x40,
  KQ_FACE_EDGE2 = 0x80,
  KQ_FACE_NEVER_COLLIDE = 0x1000,  // the swept sphere tests never hit it
  KQ_FACE_DOUBLE_SIDED = 0x8000    // may be hit from behind
};

// One gathered world triangle (68 bytes).
struct kqFace {
  kqLump* lump;          // the model lump the face comes from
  int32_t index;         // in its model
  uint32_t flags;        // KQ_FACE_*
  kqMaterial* material;  // or NULL
  kqPlane plane;         // from the corners in order; negated for a mirrored lump
  kqV3 v[3];             // corners, world space
};

// A growable list of faces or face pointers, also a shared rolling pool and
// a window on such a pool (28 bytes).
struct kqFaceList {
  int32_t capacity;
  int32_t count;
  // A list of its own: faces added when it grows (0: it does not). A
  // window: the most faces it may take from its pool (0: no limit).
  int32_t growth;
  int32_t kind;      // 0: kqFace entries; non-zero: kqFace pointers
  kqFaceList* pool;  // a window's pool, else NULL
  uint32_t stamp;    // a pool's generation; a window's: the pool's when taken
  void* entries;
};

// A body's cache of nearby world faces (260 bytes), a zero-filled child
// block of the body.
struct kqCollisionCache {
  kqLump* world;       // collision parameter 7; NULL: no world faces
  kqFaceList* window;  // the faces of the last rebuild, a window on a pool
  kqFaceList* own;     // pointers into the window chosen for the body's box, or NULL
  uint32_t lump_mask;  // collision parameters 5, 6, 3 and 4, for the face walk
  uint32_t lump_value;
  uint32_t material_mask;
  uint32_t material_value;
  uint32_t valid;          // 0: rebuild before use
  float size;              // the region's diagonal, set when the cache is sorted
  kqCollisionCache* next;  // the list's cache chain, kept ordered by the physics
  kqCollisionCache* prev;
  kqBBox margin;    // collision parameter 14
  kqM34 own_frame;  // body frame and box the own list was chosen for
  kqBBox own_box;
  kqM34 rebuild_frame;    // body frame at the last rebuild
  kqM34 rebuild_inverse;  // its rigid inverse
  kqBBox region;          // body box at the rebuild plus the margin, body space
};

// ---- Object list, collector and events ----------------------------------------------

// An object list (96 bytes).
struct kqDynObjectList {
  kqLump* first_object;    // top-level objects, linked through the body's next_obj
  kqPhysBody* first_body;  // the body chain the collision pass resolves
  uint32_t list_flags;     // dynamics flags given to every object added
  uint32_t active;         // non-zero: the list's iterators visit it
  uint32_t defaults[KQ_PHYS_COLLISION_PARAMETERS];
  kqDynObjectList* next;          // the global chain of lists
  kqDynObjectList** back;         // the word that points to this list
  kqCollisionCache* first_cache;  // the caches of the list's bodies, kept ordered
};

// What the collision pass is handed to report its rounds (12 bytes).
struct kqContactCollector {
  // The round's contact rows in object terms; the answer is not read.
  int (*contact)(kqContactRow** rows, int count);
  void* unused;
  void (*ring_join)(kqPhysBody* a, kqPhysBody* b);  // NULL in this system
};

// One side of a collision event (188 bytes).
struct kqCollisionEventSide {
  kqLump* object;  // NULL on side B for the world
  kqV3 normal;     // the opening row's direction in this side's space
  kqV3 points[KQ_COLLISION_EVENT_POINTS];
  kqV3 mean;  // while collecting: sum of impulse x point
  kqForm* forms[KQ_COLLISION_EVENT_POINTS];
};

// The contacts of one pair of objects in one direction within a step (464 bytes).
struct kqCollisionEvent {
  float total;    // sum of the merged rows' impulses
  int32_t count;  // points, 1 to 10
  kqCollisionEventSide a;
  kqCollisionEventSide b;
  int32_t types[KQ_COLLISION_EVENT_POINTS];
  kqFace* faces[KQ_COLLISION_EVENT_POINTS];
};

// ---- The physics body ------------------------------------------------------------------

// kqPhysBody.flags. Above each bit: what sets it; what reads it ("host": the
// host or the data that sets up the body).
enum : uint32_t {
  // parameter 12 on a root; the face cache fills over the swept box, the world collision cuts faces
  // below the height margin
  KQ_BODY_ROOT_SWEPT_CACHE = 0x1,
  // parameter 12 on a child; the physics core takes the parent's cache at each use
  KQ_BODY_SHARED_CACHE = 0x2,
  // host, or the collision pass at an unsolvable contact of a yielding body; body pair tests skip
  // it
  KQ_BODY_NO_BODY_COLLISION = 0x4,
  // host; pair gathering tests no pairs inside its own tree
  KQ_BODY_NO_TREE_PAIRS = 0x8,
  // host; pair gathering skips two bodies that both have it
  KQ_BODY_NO_MUTUAL_COLLISION = 0x10,
  // host; the limit rows skip the body
  KQ_BODY_NO_LIMIT_ROWS = 0x20,
  // host; the rest test puts a placed body back to sleep
  KQ_BODY_SLEEP_AFTER_PLACEMENT = 0x40,
  // parameter 0, or the core when a limited cache window overflows (141); the face walk gathers
  // nothing; only parameter 0 clears it
  KQ_BODY_NO_WORLD_FACES = 0x80,
  // rest test (from 0x400) and placement probes; body pairs are only tested for overlap
  KQ_BODY_OVERLAP_ONLY = 0x200,
  // body collision on a start-pose overlap; cleared by the frame preparation, copied into 0x200 by
  // the rest test
  KQ_BODY_OVERLAP_FOUND = 0x400,
  // joints of the dynamics; joint rows, touching pairs and world collision treat it as part of its
  // parent
  KQ_BODY_MERGED = 0x800,
  // joints of the dynamics; the frame preparation raises the merged-rows gate, impulses move merged
  // children
  KQ_BODY_HAS_MERGED = 0x1000,
  // parameter 9; inverse moments 0
  KQ_BODY_INFINITE_INERTIA = 0x2000,
  // parameter 10; inverse mass 0
  KQ_BODY_INFINITE_MASS = 0x4000,
  // cleared by the frame preparation; read by nothing
  KQ_BODY_FRAME_SCRATCH = 0x8000,
  // host; world gathering skips the body while it is placed
  KQ_BODY_NO_WORLD_WHILE_PLACED = 0x10000,
  // host; the core uses tree_box in place of swept_box
  KQ_BODY_USE_TREE_BOX = 0x20000,
  // host; its contacts become one-sided rows
  KQ_BODY_ACTS_AS_WORLD = 0x40000,
  // host; world gathering skips the body
  KQ_BODY_NO_WORLD_CONTACTS = 0x80000,
  // host; the rest test puts it to sleep and stops it
  KQ_BODY_FORCED_ASLEEP = 0x100000,
  // parameter 16; the rest test skips it
  KQ_BODY_NEVER_RESTS = 0x200000,
  // host; the jointed solve re-solves separating joints
  KQ_BODY_SEPARATING_RESOLVE = 0x400000,
  // host; the synchronisation reads no controls from the network
  KQ_BODY_LOCAL_CONTROLS = 0x800000,
  // vehicle bodies; the synchronisation restores their controls
  KQ_BODY_VEHICLE = 0x1000000,
  // host; the rest test skips its corner-speed test
  KQ_BODY_NO_CORNER_SPEED = 0x2000000,
  // host, copied by the pools; spin limits double, contact speeds also take the start-pose normal
  KQ_BODY_DOUBLE_SPIN_START_NORMAL = 0x4000000,
  // object pools; the pool update does not visit it
  KQ_BODY_POOL_SKIP = 0x8000000,
  // object pools; the pooled region comes from the lump's bounds record
  KQ_BODY_POOL_BOUNDS_REGION = 0x10000000,
  // integration, when it did not turn; read by the rest test
  KQ_BODY_NOT_TURNING = 0x20000000,
  // copied from the pool template's body; spin limits clamp the spin by time scaling
  KQ_BODY_SPIN_TIME_SCALED = 0x80000000
};

// kqPhysBody.flags2, the same way.
enum : uint32_t {
  // host; factor-only joint system, a welded world joint keeps its world contacts, no world-joint
  // contact filter
  KQ_BODY2_SOLVE_WORLD_JOINT = 0x1,
  // host; world-vertex casts skip the containment check
  KQ_BODY2_CAST_NO_CONTAINMENT = 0x2,
  // host; read by the rest test
  KQ_BODY2_NO_REST_COUNTDOWN = 0x4,
  // host, copied from the pool template; only it takes the impulse in a solve, and it stops
  // colliding at an unsolvable contact
  KQ_BODY2_YIELDING = 0x8
};

// kqPhysBody.contact_kinds, written with the solved rows.
enum : uint8_t {
  KQ_CONTACT_WORLD = 0x1,
  KQ_CONTACT_BODY = 0x2,
  KQ_CONTACT_PROXIMITY = 0x4,
  KQ_CONTACT_SPIN_LIMIT = 0x8,
  KQ_CONTACT_LINEAR_ROW = 0x20,   // a type-32 row
  KQ_CONTACT_ANGULAR_ROW = 0x40,  // a type-96 row
  KQ_CONTACT_FIXED_SPEED = 0x80   // a type-13 row
};

// kqPhysBody.joint_ownership: records the body does not own.
enum : uint32_t {
  KQ_OWNS_NOT_PARENT_JOINT = 0x2,
  KQ_OWNS_NOT_WORLD_JOINT = 0x4,
  KQ_OWNS_NOT_OTHER_JOINT = 0x8,
  KQ_OWNS_NOT_PARENT_LIMITS = 0x10,
  KQ_OWNS_NOT_WORLD_LIMITS = 0x20,
  KQ_OWNS_NOT_OTHER_LIMITS = 0x40,
  KQ_OWNS_NOT_WEAKNESS_A = 0x80,
  KQ_OWNS_NOT_WEAKNESS_B = 0x100
};

// kqPhysBody.placement.
enum : uint32_t { KQ_BODY_PLACED = 2 };

// The physics body of a dynamic object (716 bytes): made zero-filled by the
// dynamic objects and freed with its child blocks (joints, cache, history,
// reduced-form masks, touching pairs). It has no operations of its own.
struct kqPhysBody {
  // Identity, mass and shape.
  kqLump* lump;  // the object; its word 1 points back here
  float mass;    // "Mass", kg; 0 is physics error 13
  float density;
  kqShape* shape;    // "Collision shape"
  kqV3 velocity;     // "Global velocity", world
  kqV3 omega;        // "Local omega", body frame
  kqV3 omega_step;   // the omega the step was integrated with
  kqV3 com;          // "Centre of mass", body frame
  kqV3 moments;      // "Moments of inertia", principal
  kqM34 dyn_matrix;  // "Global dynamics matrix": the start pose
  kqM34* transform;  // the lump's matrix: the trial (end) pose

  // Object tree and list.
  kqLump* next_obj;  // also the free-list link of a pooled body
  kqLump* first_child_obj;
  kqLump* parent_obj;
  kqLump** back_link;  // the word that points to this object
  kqDynObjectList* list;
  uint32_t dyn_flags;  // 0x8000: synchronised over the network
  void* phys_controller;
  uint32_t changed_attributes;  // controller bits of attributes 1, 2 and 3
  uint32_t substance;           // 0 to 63; larger values count as 0

  // Actions, volumes, media and springs.
  kqTransientAction* transient_actions;
  kqContinuousAction* continuous_actions;
  void* volume_links;
  kqMedium* medium;
  uint32_t medium_mode;
  uint32_t medium_effects;
  kqSpring* springs;
  kqV3 action_dv;  // velocity change of the last continuous-action run
  kqV3 action_dw;
  kqV3 weight_force;
  float time_scale;       // 1.0 at the frame preparation
  int16_t changed_round;  // pass stamps, compared as signed 16-bit numbers
  int16_t checked_round;
  void* weight_action;
  void* lin_drag_action;
  void* ang_drag_action;
  uint32_t override_mask;  // bit i: collision parameter i set explicitly

  // Network synchronisation.
  uint16_t net_id;
  uint8_t owner;  // owning member id + 1, 0 for none
  uint8_t pad0;
  uint32_t recv_frame[3];
  uint32_t recv_apply[3];
  void* recv_msg[3];
  void* sent_msg[6];
  uint32_t* reduced_masks;  // child block
  uint32_t state_frame_time;
  uint32_t history_slot_size;
  void* history;  // child block

  // Per-frame physics state.
  float proximity_radius;  // 0: no proximity rows
  float rest_speed2;
  float rest_spin2;
  uint8_t rest_count;
  uint8_t asleep;           // 1: asleep, stale until a wake brings it up to date
  uint8_t world_intersect;  // parameter 11
  uint8_t busy;             // being woken or its cache updated
  uint32_t placement;       // KQ_BODY_PLACED for a placement this step
  kqV3 world_com;
  kqBBox box;
  kqBBox swept_box;
  kqBBox tree_box;          // with KQ_BODY_USE_TREE_BOX
  kqCollisionCache* cache;  // may be the parent's (KQ_BODY_SHARED_CACHE)
  kqBBox cache_box;         // parameter 13, body space
  float height_margin;      // world height cut-off; 0 = off
  kqV3 world_anchor;

  // Joints and rows.
  kqPhysJoint* parent_joint;
  kqPhysJoint* world_joint;
  uint8_t hierarchy_id;
  uint8_t pad1[3];
  kqPhysBody* other_body;
  kqPhysJoint* other_joint;
  kqPhysBody* contact_partner;
  kqContactRow* joint_rows;  // scratch area, roots only
  uint8_t joint_row_count;
  uint8_t pad2[3];

  // Callbacks and flags.
  kqPhysAfterMoveHook after_move_hook;
  kqPhysCollisionCallback collision_callback;  // NULL answers KQ_COLLISION_NO_CHANGE
  uint32_t template_settings;
  kqPhysFrictionCallback friction_callback;
  kqPhysCrushCallback crush_callback;
  kqPhysExtraRowsCallback extra_rows_callback;
  uint32_t flags;            // KQ_BODY_*
  uint32_t flags2;           // KQ_BODY2_*
  uint32_t joint_ownership;  // KQ_OWNS_NOT_*
  uint32_t group;            // parameter 1
  uint32_t ignore;         // ~parameter 2; bodies meet when neither group meets the other's ignore
  kqV3 body_velocity;      // "Global velocity" along the start pose's axes
  kqV3 velocity_at_start;  // "Velocity at start of frame"
  kqV3 omega_at_start;
  kqM34 local_to_parent;  // "Local space to parent space transform"
  kqV3 inverse_moments;   // 0 with infinite inertia
  float inverse_mass;     // 0 with infinite mass

  // Rings, hierarchy and lists of the physics core.
  kqPhysBody* ring_next;  // circular; a body alone points to itself
  uint16_t island;        // 0: in no ring
  uint8_t contact_kinds;  // KQ_CONTACT_*
  uint8_t saved_contact_kinds;
  uint8_t frame_byte;  // cleared by the frame preparation, read by nothing
  uint8_t rest_state;  // 0x1 resting, 0x2 ready to sleep
  uint8_t asleep_at_start;
  uint8_t pad3;
  kqJointPairHalf* pair;        // NULL, KQ_PAIR_REQUESTED or its half
  kqJointSystem* joint_system;  // scratch area; never survives a pass
  kqPhysBody* next;             // body chain or the parent's child chain
  kqPhysBody* first_child;
  kqPhysBody* parent;
  kqPhysBody* prev;          // previous body of the chain, NULL at its head
  kqPhysBody* merge_root;    // nearest ancestor that is not merged
  kqPhysBody* pending_next;  // candidate lists of the pair search
  kqPhysBody* active_next;   // the wake queue, or the pass's leaving bodies (NULL at the tail)
  int32_t touching_count;    // 0 to 10
  kqTouchingPair* touching_pairs;  // ten records, a child block
  uint8_t resolve_request;         // the jointed solve runs again
  // KQ_BODY_LEAVING*: left the physics while a collision pass ran over its
  // chain; the pass unlinks it after its rounds (kq_PhysPass.h).
  uint8_t leaving;
  uint8_t pad4[2];
};

// ---- Layout of the 32-bit builds --------------------------------------------------------

#if defined(KQ_WIN32) || UINTPTR_MAX == 0xFFFFFFFFu
#define KQ_PHYS_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " lies at " #offset)

static_assert(sizeof(kqContactRow) == 136, "kqContactRow is 136 bytes");
KQ_PHYS_AT(kqContactRow, fraction, 0);
KQ_PHYS_AT(kqContactRow, bodyA, 4);
KQ_PHYS_AT(kqContactRow, bodyB, 8);
KQ_PHYS_AT(kqContactRow, feature, 12);
KQ_PHYS_AT(kqContactRow, type, 16);
KQ_PHYS_AT(kqContactRow, value, 20);
KQ_PHYS_AT(kqContactRow, formA, 24);
KQ_PHYS_AT(kqContactRow, formB, 28);
KQ_PHYS_AT(kqContactRow, pointA, 32);
KQ_PHYS_AT(kqContactRow, normalA, 44);
KQ_PHYS_AT(kqContactRow, responseA, 56);
KQ_PHYS_AT(kqContactRow, pointB, 68);
KQ_PHYS_AT(kqContactRow, normalB, 80);
KQ_PHYS_AT(kqContactRow, responseB, 92);
KQ_PHYS_AT(kqContactRow, partnerA, 104);
KQ_PHYS_AT(kqContactRow, partnerB, 120);

static_assert(sizeof(kqPhysJoint) == 112, "kqPhysJoint is 112 bytes");
KQ_PHYS_AT(kqPhysJoint, kind, 0);
KQ_PHYS_AT(kqPhysJoint, flags, 4);
KQ_PHYS_AT(kqPhysJoint, limits, 8);
KQ_PHYS_AT(kqPhysJoint, weakness, 12);
KQ_PHYS_AT(kqPhysJoint, anchor, 16);
KQ_PHYS_AT(kqPhysJoint, parent_anchor, 28);
KQ_PHYS_AT(kqPhysJoint, axis1, 40);
KQ_PHYS_AT(kqPhysJoint, axis2, 52);
KQ_PHYS_AT(kqPhysJoint, ang_axis1, 64);
KQ_PHYS_AT(kqPhysJoint, ang_axis2, 76);
KQ_PHYS_AT(kqPhysJoint, hinge_axis, 88);
KQ_PHYS_AT(kqPhysJoint, parent_hinge_axis, 100);

static_assert(sizeof(kqPhysWeaknessHalf) == 28, "a weakness half is 28 bytes");
static_assert(sizeof(kqPhysWeakness) == 56, "kqPhysWeakness is 56 bytes");
KQ_PHYS_AT(kqPhysWeakness, linear.threshold, 0);
KQ_PHYS_AT(kqPhysWeakness, linear.callback, 4);
KQ_PHYS_AT(kqPhysWeakness, linear.saved, 8);
KQ_PHYS_AT(kqPhysWeakness, linear.spare, 12);
KQ_PHYS_AT(kqPhysWeakness, linear.accumulated, 16);
KQ_PHYS_AT(kqPhysWeakness, angular.threshold, 28);
KQ_PHYS_AT(kqPhysWeakness, angular.saved.threshold, 36);
KQ_PHYS_AT(kqPhysWeakness, angular.accumulated, 44);

static_assert(sizeof(kqPhysLimit) == 80, "kqPhysLimit is 80 bytes");
KQ_PHYS_AT(kqPhysLimit, kind, 0);
KQ_PHYS_AT(kqPhysLimit, joint, 4);
KQ_PHYS_AT(kqPhysLimit, next, 8);
KQ_PHYS_AT(kqPhysLimit, value1, 12);
KQ_PHYS_AT(kqPhysLimit, value2, 16);
KQ_PHYS_AT(kqPhysLimit, weakness_callback, 20);
KQ_PHYS_AT(kqPhysLimit, notify_callback, 24);
KQ_PHYS_AT(kqPhysLimit, vec1, 28);
KQ_PHYS_AT(kqPhysLimit, vec2, 40);
KQ_PHYS_AT(kqPhysLimit, threshold, 52);
KQ_PHYS_AT(kqPhysLimit, vec3, 56);
KQ_PHYS_AT(kqPhysLimit, vec4, 68);

static_assert(sizeof(kqJointSystem) == 16, "kqJointSystem is four words");
KQ_PHYS_AT(kqJointSystem, n, 0);
KQ_PHYS_AT(kqJointSystem, factor, 4);
KQ_PHYS_AT(kqJointSystem, state, 8);
KQ_PHYS_AT(kqJointSystem, stored_speeds, 12);

static_assert(sizeof(kqJointPairHalf) == 92, "a joint pair half is 92 bytes");
static_assert(sizeof(kqJointPair) == 184, "a joint pair is 184 bytes");
KQ_PHYS_AT(kqJointPairHalf, state, 0);
KQ_PHYS_AT(kqJointPairHalf, other, 4);
KQ_PHYS_AT(kqJointPairHalf, Kinv, 8);
KQ_PHYS_AT(kqJointPairHalf, rel, 44);

static_assert(sizeof(kqFace) == 68, "kqFace is 68 bytes");
KQ_PHYS_AT(kqFace, lump, 0);
KQ_PHYS_AT(kqFace, index, 4);
KQ_PHYS_AT(kqFace, flags, 8);
KQ_PHYS_AT(kqFace, material, 12);
KQ_PHYS_AT(kqFace, plane, 16);
KQ_PHYS_AT(kqFace, v, 32);

static_assert(sizeof(kqFaceList) == 28, "kqFaceList is seven words");
KQ_PHYS_AT(kqFaceList, capacity, 0);
KQ_PHYS_AT(kqFaceList, count, 4);
KQ_PHYS_AT(kqFaceList, growth, 8);
KQ_PHYS_AT(kqFaceList, kind, 12);
KQ_PHYS_AT(kqFaceList, pool, 16);
KQ_PHYS_AT(kqFaceList, stamp, 20);
KQ_PHYS_AT(kqFaceList, entries, 24);

static_assert(sizeof(kqCollisionCache) == 260, "kqCollisionCache is 260 bytes");
KQ_PHYS_AT(kqCollisionCache, world, 0);
KQ_PHYS_AT(kqCollisionCache, window, 4);
KQ_PHYS_AT(kqCollisionCache, own, 8);
KQ_PHYS_AT(kqCollisionCache, lump_mask, 12);
KQ_PHYS_AT(kqCollisionCache, lump_value, 16);
KQ_PHYS_AT(kqCollisionCache, material_mask, 20);
KQ_PHYS_AT(kqCollisionCache, material_value, 24);
KQ_PHYS_AT(kqCollisionCache, valid, 28);
KQ_PHYS_AT(kqCollisionCache, size, 32);
KQ_PHYS_AT(kqCollisionCache, next, 36);
KQ_PHYS_AT(kqCollisionCache, prev, 40);
KQ_PHYS_AT(kqCollisionCache, margin, 44);
KQ_PHYS_AT(kqCollisionCache, own_frame, 68);
KQ_PHYS_AT(kqCollisionCache, own_box, 116);
KQ_PHYS_AT(kqCollisionCache, rebuild_frame, 140);
KQ_PHYS_AT(kqCollisionCache, rebuild_inverse, 188);
KQ_PHYS_AT(kqCollisionCache, region, 236);

static_assert(sizeof(kqDynObjectList) == 96, "kqDynObjectList is 96 bytes");
KQ_PHYS_AT(kqDynObjectList, first_object, 0);
KQ_PHYS_AT(kqDynObjectList, first_body, 4);
KQ_PHYS_AT(kqDynObjectList, list_flags, 8);
KQ_PHYS_AT(kqDynObjectList, active, 12);
KQ_PHYS_AT(kqDynObjectList, defaults, 16);
KQ_PHYS_AT(kqDynObjectList, next, 84);
KQ_PHYS_AT(kqDynObjectList, back, 88);
KQ_PHYS_AT(kqDynObjectList, first_cache, 92);

static_assert(sizeof(kqContactCollector) == 12, "kqContactCollector is three words");
KQ_PHYS_AT(kqContactCollector, contact, 0);
KQ_PHYS_AT(kqContactCollector, unused, 4);
KQ_PHYS_AT(kqContactCollector, ring_join, 8);

static_assert(sizeof(kqCollisionEventSide) == 188, "an event side is 188 bytes");
static_assert(sizeof(kqCollisionEvent) == 464, "kqCollisionEvent is 464 bytes");
KQ_PHYS_AT(kqCollisionEvent, total, 0);
KQ_PHYS_AT(kqCollisionEvent, count, 4);
KQ_PHYS_AT(kqCollisionEvent, a.object, 8);
KQ_PHYS_AT(kqCollisionEvent, a.normal, 12);
KQ_PHYS_AT(kqCollisionEvent, a.points, 24);
KQ_PHYS_AT(kqCollisionEvent, a.mean, 144);
KQ_PHYS_AT(kqCollisionEvent, a.forms, 156);
KQ_PHYS_AT(kqCollisionEvent, b.object, 196);
KQ_PHYS_AT(kqCollisionEvent, types, 384);
KQ_PHYS_AT(kqCollisionEvent, faces, 424);

static_assert(sizeof(kqPhysBody) == 716, "kqPhysBody is 716 bytes");
KQ_PHYS_AT(kqPhysBody, lump, 0);
KQ_PHYS_AT(kqPhysBody, mass, 4);
KQ_PHYS_AT(kqPhysBody, density, 8);
KQ_PHYS_AT(kqPhysBody, shape, 12);
KQ_PHYS_AT(kqPhysBody, velocity, 16);
KQ_PHYS_AT(kqPhysBody, omega, 28);
KQ_PHYS_AT(kqPhysBody, omega_step, 40);
KQ_PHYS_AT(kqPhysBody, com, 52);
KQ_PHYS_AT(kqPhysBody, moments, 64);
KQ_PHYS_AT(kqPhysBody, dyn_matrix, 76);
KQ_PHYS_AT(kqPhysBody, transform, 124);
KQ_PHYS_AT(kqPhysBody, next_obj, 128);
KQ_PHYS_AT(kqPhysBody, first_child_obj, 132);
KQ_PHYS_AT(kqPhysBody, parent_obj, 136);
KQ_PHYS_AT(kqPhysBody, back_link, 140);
KQ_PHYS_AT(kqPhysBody, list, 144);
KQ_PHYS_AT(kqPhysBody, dyn_flags, 148);
KQ_PHYS_AT(kqPhysBody, phys_controller, 152);
KQ_PHYS_AT(kqPhysBody, changed_attributes, 156);
KQ_PHYS_AT(kqPhysBody, substance, 160);
KQ_PHYS_AT(kqPhysBody, transient_actions, 164);
KQ_PHYS_AT(kqPhysBody, continuous_actions, 168);
KQ_PHYS_AT(kqPhysBody, volume_links, 172);
KQ_PHYS_AT(kqPhysBody, medium, 176);
KQ_PHYS_AT(kqPhysBody, medium_mode, 180);
KQ_PHYS_AT(kqPhysBody, medium_effects, 184);
KQ_PHYS_AT(kqPhysBody, springs, 188);
KQ_PHYS_AT(kqPhysBody, action_dv, 192);
KQ_PHYS_AT(kqPhysBody, action_dw, 204);
KQ_PHYS_AT(kqPhysBody, weight_force, 216);
KQ_PHYS_AT(kqPhysBody, time_scale, 228);
KQ_PHYS_AT(kqPhysBody, changed_round, 232);
KQ_PHYS_AT(kqPhysBody, checked_round, 234);
KQ_PHYS_AT(kqPhysBody, weight_action, 236);
KQ_PHYS_AT(kqPhysBody, lin_drag_action, 240);
KQ_PHYS_AT(kqPhysBody, ang_drag_action, 244);
KQ_PHYS_AT(kqPhysBody, override_mask, 248);
KQ_PHYS_AT(kqPhysBody, net_id, 252);
KQ_PHYS_AT(kqPhysBody, owner, 254);
KQ_PHYS_AT(kqPhysBody, recv_frame, 256);
KQ_PHYS_AT(kqPhysBody, recv_apply, 268);
KQ_PHYS_AT(kqPhysBody, recv_msg, 280);
KQ_PHYS_AT(kqPhysBody, sent_msg, 292);
KQ_PHYS_AT(kqPhysBody, reduced_masks, 316);
KQ_PHYS_AT(kqPhysBody, state_frame_time, 320);
KQ_PHYS_AT(kqPhysBody, history_slot_size, 324);
KQ_PHYS_AT(kqPhysBody, history, 328);
KQ_PHYS_AT(kqPhysBody, proximity_radius, 332);
KQ_PHYS_AT(kqPhysBody, rest_speed2, 336);
KQ_PHYS_AT(kqPhysBody, rest_spin2, 340);
KQ_PHYS_AT(kqPhysBody, rest_count, 344);
KQ_PHYS_AT(kqPhysBody, asleep, 345);
KQ_PHYS_AT(kqPhysBody, world_intersect, 346);
KQ_PHYS_AT(kqPhysBody, busy, 347);
KQ_PHYS_AT(kqPhysBody, placement, 348);
KQ_PHYS_AT(kqPhysBody, world_com, 352);
KQ_PHYS_AT(kqPhysBody, box, 364);
KQ_PHYS_AT(kqPhysBody, swept_box, 388);
KQ_PHYS_AT(kqPhysBody, tree_box, 412);
KQ_PHYS_AT(kqPhysBody, cache, 436);
KQ_PHYS_AT(kqPhysBody, cache_box, 440);
KQ_PHYS_AT(kqPhysBody, height_margin, 464);
KQ_PHYS_AT(kqPhysBody, world_anchor, 468);
KQ_PHYS_AT(kqPhysBody, parent_joint, 480);
KQ_PHYS_AT(kqPhysBody, world_joint, 484);
KQ_PHYS_AT(kqPhysBody, hierarchy_id, 488);
KQ_PHYS_AT(kqPhysBody, other_body, 492);
KQ_PHYS_AT(kqPhysBody, other_joint, 496);
KQ_PHYS_AT(kqPhysBody, contact_partner, 500);
KQ_PHYS_AT(kqPhysBody, joint_rows, 504);
KQ_PHYS_AT(kqPhysBody, joint_row_count, 508);
KQ_PHYS_AT(kqPhysBody, after_move_hook, 512);
KQ_PHYS_AT(kqPhysBody, collision_callback, 516);
KQ_PHYS_AT(kqPhysBody, template_settings, 520);
KQ_PHYS_AT(kqPhysBody, friction_callback, 524);
KQ_PHYS_AT(kqPhysBody, crush_callback, 528);
KQ_PHYS_AT(kqPhysBody, extra_rows_callback, 532);
KQ_PHYS_AT(kqPhysBody, flags, 536);
KQ_PHYS_AT(kqPhysBody, flags2, 540);
KQ_PHYS_AT(kqPhysBody, joint_ownership, 544);
KQ_PHYS_AT(kqPhysBody, group, 548);
KQ_PHYS_AT(kqPhysBody, ignore, 552);
KQ_PHYS_AT(kqPhysBody, body_velocity, 556);
KQ_PHYS_AT(kqPhysBody, velocity_at_start, 568);
KQ_PHYS_AT(kqPhysBody, omega_at_start, 580);
KQ_PHYS_AT(kqPhysBody, local_to_parent, 592);
KQ_PHYS_AT(kqPhysBody, inverse_moments, 640);
KQ_PHYS_AT(kqPhysBody, inverse_mass, 652);
KQ_PHYS_AT(kqPhysBody, ring_next, 656);
KQ_PHYS_AT(kqPhysBody, island, 660);
KQ_PHYS_AT(kqPhysBody, contact_kinds, 662);
KQ_PHYS_AT(kqPhysBody, saved_contact_kinds, 663);
KQ_PHYS_AT(kqPhysBody, frame_byte, 664);
KQ_PHYS_AT(kqPhysBody, rest_state, 665);
KQ_PHYS_AT(kqPhysBody, asleep_at_start, 666);
KQ_PHYS_AT(kqPhysBody, pair, 668);
KQ_PHYS_AT(kqPhysBody, joint_system, 672);
KQ_PHYS_AT(kqPhysBody, next, 676);
KQ_PHYS_AT(kqPhysBody, first_child, 680);
KQ_PHYS_AT(kqPhysBody, parent, 684);
KQ_PHYS_AT(kqPhysBody, prev, 688);
KQ_PHYS_AT(kqPhysBody, merge_root, 692);
KQ_PHYS_AT(kqPhysBody, pending_next, 696);
KQ_PHYS_AT(kqPhysBody, active_next, 700);
KQ_PHYS_AT(kqPhysBody, touching_count, 704);
KQ_PHYS_AT(kqPhysBody, touching_pairs, 708);
KQ_PHYS_AT(kqPhysBody, resolve_request, 712);
KQ_PHYS_AT(kqPhysBody, leaving, 713);

#undef KQ_PHYS_AT
#endif

#endif

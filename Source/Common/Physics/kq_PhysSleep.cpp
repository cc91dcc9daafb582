// Rest, sleep, waking, the cache chain and the placement probes.
#include "kq_PhysSleep.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include "kq_BBox.h"
#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynFaceCache.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynSprings.h"
#include "kq_DynObjects.h"
#include "kq_Matrix.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"

// Decides when bodies have come to rest, puts them to sleep and wakes them, and also keeps
// collision caches in order and probes placements. RestTest leaves ready bits in rest_state, from
// which SleepRestingRings puts whole rings to sleep. kq_Phys_WakeBody wakes a jointed hierarchy
// and then spreads to the sleepers touching it; a wake asked for while a hierarchy is being woken
// is queued and run afterwards. The depth, the queue and the frame stack are shared by all wakes,
// so two threads must not wake bodies at once.
int32_t kqgPhys_wake_depth = 0;
// Head of a first-in, first-out list linked through active_next, which a body must not use for
// another list while it is queued.
kqPhysBody* kqgPhys_wake_queue = NULL;
static kqPhysBody* s_wake_queue_tail = NULL;

// A sleeper whose bottom lies up to this far above a woken body's top
// still touches it.
static const float kTouchGap = 0.01f;

static const kqV3 kZero = {{0.0f, 0.0f, 0.0f}};

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

static void Fire(kqPhysBody* body, int type) {
  if (body->lump != NULL && kqgTrigger_types[type] != NULL)
    kq_Trigger_FireForObject(body->lump, kqgTrigger_types[type]);
}

static int Immovable(const kqPhysBody* body) {
  const uint32_t both = KQ_BODY_INFINITE_INERTIA | KQ_BODY_INFINITE_MASS;
  return (body->flags & both) == both;
}

static int WeldedToWorld(const kqPhysBody* body) {
  return body->world_joint != NULL && body->world_joint->kind == KQ_JOINT_WELDED;
}

static kqPhysBody* JointedTop(kqPhysBody* body) {
  while (body->parent_joint != NULL && body->parent != NULL) body = body->parent;
  return body;
}

// ---- Sleep -----------------------------------------------------------------------------

static void SleepDescendants(kqPhysBody* body) {
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    child->asleep = 1;
    child->rest_state = 0;
    child->velocity = kZero;
    child->omega = kZero;
    Fire(child, KQ_TRIGGER_BODY_SLEEPS);
    SleepDescendants(child);
  }
}

// The body's own velocity and omega keep their values here, while those of its descendants are
// cleared. The asleep flag is set before the trigger fires, so a handler already sees a sleeping
// body.
void kq_Phys_PutBodyToSleep(kqPhysBody* body) {
  if (body == NULL) return;
  body->asleep = 1;
  body->rest_state = 0;
  Fire(body, KQ_TRIGGER_BODY_SLEEPS);
  SleepDescendants(body);
}

// One member without the ready bit keeps the whole ring awake. The walk ends back at its start, or
// at a NULL link if the ring is open.
static int RingReady(kqPhysBody* body) {
  kqPhysBody* other = body;
  do {
    if (!(other->rest_state & 0x2)) return 0;
    other = other->ring_next;
  } while (other != NULL && other != body);
  return 1;
}

void SleepRestingRings(kqPhysBody* first_body) {
  for (kqPhysBody* b = first_body; b != NULL; b = b->next) {
    // Once a ring has been put to sleep, its other members are passed over here when the chain
    // reaches them, so their triggers don't fire a second time.
    if (b->asleep || !(b->rest_state & 0x2) || !RingReady(b)) continue;
    kqPhysBody* body = b;
    do {
      body->asleep = 1;
      body->rest_state = 0;
      body->velocity = kZero;
      body->omega = kZero;
      Fire(body, KQ_TRIGGER_BODY_SLEEPS);
      SleepDescendants(body);
      body = body->ring_next;
    } while (body != NULL && body != b);
  }
}

// ---- Rest test ----------------------------------------------------------------------------

// Speed below which a body counts as still, and its square doubled.
static const float kRestSpeed = 0.25f;
// This is compared with squared spins, so the limit is a spin of about 0.071.
static const float kRestSpin2 = 0.005f;

// Every corner of the shape's box moves slower than twice the rest speed.
static int CornersSlow(const kqPhysBody* body) {
  if (body->flags & KQ_BODY_NO_CORNER_SPEED) return 1;
  const kqBBox* b = &body->shape->bounds;
  const float limit2 = (2.0f * kRestSpeed) * (2.0f * kRestSpeed);
  for (int i = 0; i < 8; i++) {
    const kqV3 corner = {{(i & 1) ? b->max.v[0] : b->min.v[0], (i & 2) ? b->max.v[1] : b->min.v[1],
                          (i & 4) ? b->max.v[2] : b->min.v[2]}};
    kqV3 r, v;
    kq_V3_Sub(&r, &corner, &body->com);
    // The spin's share at the corner is omega x r, with r measured from the centre of mass;
    // body_velocity is added to it. The squared limit is 0.5 * 0.5 = 0.25.
    kq_V3_Cross(&v, &body->omega, &r);
    for (int k = 0; k < 3; k++) v.v[k] += body->body_velocity.v[k];
    if (!(Dot(&v, &v) <= limit2)) return 0;
  }
  return 1;
}

static int IsStill(const kqPhysBody* body, float v2, float w2) {
  // The speed must be under 0.5 and the spin small both now and at the last test, whose value is
  // in rest_spin2. The negated comparisons make a NaN count as moving.
  const int moving = !(v2 < 4.0f * kRestSpeed * kRestSpeed) || !(w2 < kRestSpin2) ||
                     !(body->rest_spin2 < kRestSpin2);
  if (moving) return 0;
  // A member of a hierarchy that was already resting stays still without the stricter test below.
  if (body->rest_state != 0 && (body->parent != NULL || body->first_child != NULL)) return 1;
  const kqV3* a = &body->action_dv;
  const float s = sqrtf(Dot(a, a));
  kqV3 dir = kZero;
  if (s > 0.0f) kq_V3_Scale(&dir, a, 1.0f / s);
  const float p = -Dot(&dir, &body->velocity);
  const float q = -Dot(&dir, &body->velocity_at_start);
  // The velocity must have changed against the action by at least 0.9 of the action's size, as it
  // does when a support holds the body up. With an action of 0.4 downwards, a start velocity of
  // 0.4 downwards and an end velocity of 0, p is 0 and q is -0.4, so 0.4 >= 0.36 passes. With no
  // action, dir is zero and this part holds trivially.
  return fabsf(p) < 1.2f * kRestSpeed && p - q >= 0.9f * s && CornersSlow(body) &&
         !body->asleep_at_start;
}

// The still body follows its action's spin.
static int FollowsActionSpin(const kqPhysBody* body) {
  // Dividing the comparison by len shows its meaning: the spin along the action's axis must exceed
  // 0.005. An action shorter than 0.0001 has no usable axis and counts as none.
  const kqV3* alpha = &body->action_dw;
  const float len = sqrtf(Dot(alpha, alpha));
  return len >= 0.0001f && Dot(&body->omega, alpha) > 0.005f * len &&
         !(body->flags & KQ_BODY_NOT_TURNING);
}

// Steps 6 to 9 of the rest test for an awake body.
static void RestAwake(kqPhysBody* body) {
  body->changed_attributes |= AttributeBit(1) | AttributeBit(2) | AttributeBit(3);
  if (body->flags & KQ_BODY_NEVER_RESTS) {
    body->rest_state = 0;
    return;
  }
  // A body alone in its ring loses its earlier resting state, so it has to pass the full stillness
  // test again.
  if (body->rest_state != 0 && body->ring_next == body) body->rest_state = 0;
  const float w2 = Dot(&body->omega, &body->omega);
  float v2 = Dot(&body->velocity, &body->velocity);
  // A resting body without contacts is judged by its spin alone. The zero is also what rest_speed2
  // receives below.
  if (body->contact_kinds == 0 && body->rest_state != 0) v2 = 0.0f;
  int resting = 0;
  if (IsStill(body, v2, w2)) {
    if (FollowsActionSpin(body)) {
      // Not resting; the countdown is left as it is.
    } else if ((body->rest_count == 0 || body->contact_kinds != body->saved_contact_kinds ||
                body->rest_count == 5) &&
               (body->contact_kinds & KQ_CONTACT_WORLD) &&
               !(body->flags2 & KQ_BODY2_NO_REST_COUNTDOWN)) {
      // A body on the world needs more than one still test: the first sets the count to 5, the
      // second to 4, and the third goes on to the spring check if the contact kinds are unchanged.
      // A change of kinds holds it back for another test. Without a world contact this branch is
      // skipped, and the body may rest at once.
      body->rest_count = body->rest_count == 0 ? 5 : 4;
      body->saved_contact_kinds = body->contact_kinds;
    } else if (!kq_DynObject_HasActiveSpring(body->lump)) {
      resting = 1;
      // Only a body outside any hierarchy is stopped dead here; a member of one keeps its
      // velocities.
      if (body->parent == NULL && body->first_child == NULL) {
        body->velocity = kZero;
        body->omega = kZero;
        body->omega_step = kZero;
      }
    }
  } else if (body->rest_count != 0) {
    // Movement wears the count down one test at a time, so a short disturbance with unchanged
    // contacts need not start the wait over. Changed contacts do.
    body->rest_count--;
    if (body->contact_kinds != body->saved_contact_kinds) body->rest_count = 0;
  }
  body->rest_speed2 = v2;
  body->rest_spin2 = w2;
  body->rest_state = resting ? 1 : 0;
}

static void RestOne(kqPhysBody* body) {
  if (body->touching_count > 0) {
    const kqV3* a = &body->action_dv;
    kqV3 d;
    kq_V3_Sub(&d, &body->velocity, &body->velocity_at_start);
    for (int k = 0; k < 3; k++) d.v[k] += a->v[k];
    // The touching count is dropped when the velocity change cancels the action to within half its
    // size. For an action of 0.4 and an opposite change of 0.3, the remainder of 0.1 gives 0.01 <
    // 0.04. With no action the strict comparison fails and the count stays.
    if (Dot(&d, &d) < 0.25f * Dot(a, a)) body->touching_count = 0;
  }
  if (body->placement != 0) {
    body->placement = 0;
    body->asleep = (body->flags & KQ_BODY_SLEEP_AFTER_PLACEMENT) ? 1 : 0;
  }
  // An overlap found in this pass makes the body overlap-only for the next one; otherwise the flag
  // is cleared.
  body->flags = (body->flags & ~KQ_BODY_OVERLAP_ONLY) |
                ((body->flags & KQ_BODY_OVERLAP_FOUND) ? (uint32_t)KQ_BODY_OVERLAP_ONLY : 0u);
  body->joint_system = NULL;
  body->pair = NULL;
  if (body->flags & KQ_BODY_FORCED_ASLEEP) {
    body->asleep = 1;
    body->velocity = kZero;
    body->omega = kZero;
  }
  if (body->asleep)
    body->rest_state = 2;
  else
    RestAwake(body);
  // The pose reached becomes the next start pose. This must come before world_com, which is worked
  // out from dyn_matrix.
  if (body->transform != NULL) body->dyn_matrix = *body->transform;
  kq_M34_TransformPoint(&body->world_com, &body->com, &body->dyn_matrix);
}

int RestTest(kqPhysBody* chain) {
  int ready = 1;
  for (kqPhysBody* body = chain; body != NULL; body = body->next) {
    RestOne(body);
    if (body->first_child != NULL) {
      const int r = RestTest(body->first_child);
      // Ready to sleep (0x2) exactly when the body itself is and so is its
      // whole subtree.
      if (body->rest_state != 0)
        body->rest_state = (uint8_t)((body->rest_state & 0x1) | (r ? 0x2 : 0));
    } else {
      // Without children the body's own state decides: 1 becomes 3 and a sleeper's 2 becomes 6,
      // both with the ready bit 0x2 set, while 0 stays 0.
      body->rest_state = (uint8_t)(3 * body->rest_state);
    }
    if (!(body->rest_state & 0x2)) ready = 0;
  }
  return ready;
}

// ---- Waking -----------------------------------------------------------------------------

static int OnWakeQueue(const kqPhysBody* body) {
  // The last body in the queue has a NULL link like an unqueued one, so it is recognised by the
  // tail pointer.
  return body->active_next != NULL || body == s_wake_queue_tail;
}

static void Enqueue(kqPhysBody* body) {
  if (OnWakeQueue(body)) return;
  body->active_next = NULL;
  if (s_wake_queue_tail != NULL)
    s_wake_queue_tail->active_next = body;
  else
    kqgPhys_wake_queue = body;
  s_wake_queue_tail = body;
}

static kqPhysBody* Dequeue(void) {
  kqPhysBody* body = kqgPhys_wake_queue;
  if (body == NULL) return NULL;
  kqgPhys_wake_queue = body->active_next;
  if (kqgPhys_wake_queue == NULL) s_wake_queue_tail = NULL;
  // Clearing the link lets the body be queued again while it is being handled.
  body->active_next = NULL;
  return body;
}

// The queue holds plain pointers, so a body must leave it before its memory goes away. If the tail
// leaves, the body before it becomes the tail, or NULL when the queue is then empty.
void kq_Phys_LeaveWakeQueue(kqPhysBody* body) {
  if (body == NULL || !OnWakeQueue(body)) return;
  kqPhysBody* before = NULL;
  for (kqPhysBody* b = kqgPhys_wake_queue; b != NULL && b != body; b = b->active_next) before = b;
  if (before == NULL && kqgPhys_wake_queue != body) return;
  if (before != NULL)
    before->active_next = body->active_next;
  else
    kqgPhys_wake_queue = body->active_next;
  if (s_wake_queue_tail == body) s_wake_queue_tail = before;
  body->active_next = NULL;
}

static void WakeDescendants(kqPhysBody* body) {
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    if (child->asleep) {
      Fire(child, KQ_TRIGGER_BODY_MOVED);
      if (child->cache != NULL && !(child->flags & KQ_BODY_SHARED_CACHE))
        UpdateCollisionCache(child);
      child->asleep = 0;
      kq_DynElement_RecordForReplay(child->lump);
    }
    // The walk goes on below children that were already awake, since sleepers may hang under them.
    WakeDescendants(child);
  }
}

// Steps 1 to 8 of a wake: the body's jointed top and its hierarchy. Answers
// the top when it was woken here, else NULL.
static kqPhysBody* WakeHierarchy(kqPhysBody* body, kqPhysBody* first_body) {
  kqPhysBody* top = JointedTop(body);
  // A busy top is already being woken or having its cache updated, and the caller gets NULL, as it
  // does for a queued one.
  if (top->busy) return NULL;
  if (kqgPhys_wake_depth > 0) {
    Enqueue(top);
    return NULL;
  }
  if (top->asleep) Fire(top, KQ_TRIGGER_BODY_MOVED);
  kqgPhys_wake_depth++;
  if (top->cache != NULL && !(top->flags & KQ_BODY_SHARED_CACHE) &&
      (!WeldedToWorld(top) || (top->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT)) && !Immovable(top) &&
      top->transform != NULL) {
    *top->transform = top->dyn_matrix;
    // The cache update has to come before busy is set, because UpdateCollisionCache turns busy
    // bodies away.
    UpdateCollisionCache(top);
  }
  top->asleep = 0;
  top->busy = 1;
  kq_DynElement_RecordForReplay(top->lump);
  if (top->first_child != NULL || top->parent_joint != NULL || top->world_joint != NULL) {
    if (top->joint_system == NULL && kqgPhys_in_pass) kq_Phys_SolveHierarchy(top, 0.0f);
    WakeDescendants(top);
  }
  // The depth must be back at zero before the queue is drained, or each queued wake would only put
  // itself back on the queue.
  kqgPhys_wake_depth--;
  top->busy = 0;
  if (kqgPhys_wake_depth == 0) {
    for (kqPhysBody* queued = Dequeue(); queued != NULL; queued = Dequeue())
      if (queued->lump != NULL && !WeldedToWorld(queued) && !Immovable(queued))
        kq_Phys_WakeBody(queued, queued->list != NULL ? queued->list->first_body : first_body);
  }
  return top;
}

// The sleeper touches the woken body's box; its bottom may lie a little
// above the woken body's top.
static int Touches(const kqPhysBody* sleeper, const kqPhysBody* woken) {
  const kqBBox* s = &sleeper->box;
  const kqBBox* w = &woken->box;
  for (int k = 0; k < 3; k++) {
    const float gap = k == 1 ? kTouchGap : 0.0f;
    if (!(s->min.v[k] <= w->max.v[k] + gap) || !(s->max.v[k] >= w->min.v[k])) return 0;
  }
  return 1;
}

// Besides the woken top itself, only its direct children are tested.
static int TouchesTree(const kqPhysBody* sleeper, const kqPhysBody* woken) {
  if (Touches(sleeper, woken)) return 1;
  for (const kqPhysBody* child = woken->first_child; child != NULL; child = child->next)
    if (Touches(sleeper, child)) return 1;
  return 0;
}

// The body after this one in a depth-first walk of the chain and children.
static kqPhysBody* NextInWalk(kqPhysBody* body) {
  // Children come first, then the next sibling, then the next sibling of the nearest ancestor that
  // has one. NULL ends the walk.
  if (body->first_child != NULL) return body->first_child;
  while (body != NULL && body->next == NULL) body = body->parent;
  return body != NULL ? body->next : NULL;
}

// A woken top and where its search for touching sleepers stands.
struct WakeFrame {
  kqPhysBody* top;
  // The next body to look at, so a search interrupted by a deeper one resumes where it stopped.
  kqPhysBody* cursor;
};

// The frames of the running wakes, shared by nested calls (each works above
// the frames it found).
static WakeFrame* s_frames = NULL;
static int s_frame_capacity = 0;
static int s_frame_count = 0;

static int PushFrame(kqPhysBody* top, kqPhysBody* cursor) {
  if (s_frame_count == s_frame_capacity) {
    const int capacity = s_frame_capacity == 0 ? 64 : 2 * s_frame_capacity;
    // Growing (64, 128, 256 and so on) may move the array, so no WakeFrame pointer stays valid
    // across a push. On failure the old array and its frames are kept.
    WakeFrame* grown = (WakeFrame*)realloc(s_frames, (size_t)capacity * sizeof(WakeFrame));
    if (grown == NULL) return 0;
    s_frames = grown;
    s_frame_capacity = capacity;
  }
  s_frames[s_frame_count].top = top;
  s_frames[s_frame_count].cursor = cursor;
  s_frame_count++;
  return 1;
}

void kq_Phys_WakeBody(kqPhysBody* body, kqPhysBody* first_body) {
  // Bodies already awake are turned away, which also keeps the spreading finite: a body is picked
  // as a sleeper and loses that state when woken.
  if (body == NULL || !body->asleep || Immovable(body) || body->leaving) return;
  kqPhysBody* top = WakeHierarchy(body, first_body);
  if (top == NULL || first_body == NULL) return;
  // The sleepers that touch a woken body are woken in turn, depth first, as
  // a recursion would, with the search of each woken body kept here.
  const int base = s_frame_count;
  if (!PushFrame(top, first_body)) return;
  while (s_frame_count > base) {
    WakeFrame* frame = &s_frames[s_frame_count - 1];
    kqPhysBody* s = frame->cursor;
    while (s != NULL && !(s->asleep && s->placement != KQ_BODY_PLACED && !Immovable(s) &&
                          TouchesTree(s, frame->top)))
      s = NextInWalk(s);
    if (s == NULL) {
      s_frame_count--;
      continue;
    }
    // The cursor moves on before the wake, because the wake can drain the queue, run nested
    // searches and move s_frames, leaving frame dangling.
    frame->cursor = NextInWalk(s);
    kqPhysBody* woken = WakeHierarchy(s, first_body);
    if (woken != NULL && !PushFrame(woken, first_body)) {
      // Out of memory for the search: the rest of this wake's search is
      // dropped, the bodies woken so far stay awake.
      s_frame_count = base;
    }
  }
}

// Nothing happens outside a pass. During a wake the body is also queued, so it is looked at once
// that wake ends, and kq_Phys_WakeBody ignores it if it is awake.
void kq_Phys_AddBody(kqPhysBody* root, kqPhysBody** first_body) {
  if (root == NULL || !kqgPhys_in_pass) return;
  root->joint_system = NULL;
  PrepareBodyForFrame(root);
  StampBodyChanged(root);
  if (first_body != NULL) ResortBodyByX(root, first_body);
  if (kqgPhys_wake_depth > 0 && root->placement != KQ_BODY_PLACED) Enqueue(root);
}

int kq_Phys_IsBodyBusy(const kqPhysBody* body) {
  if (body == NULL) return 0;
  if (body->busy || body == kqgPhys_current_root) return 1;
  // Island 0 means no island, so two bodies that both have 0 do not count as connected.
  return kqgPhys_current_root != NULL && kqgPhys_current_root->island != 0 &&
         body->island == kqgPhys_current_root->island;
}

// ---- Collision caches ----------------------------------------------------------------------

static float CacheKey(const kqCollisionCache* cache) { return cache->rebuild_frame.row[3].v[2]; }

static void CacheUnlink(kqCollisionCache* cache, kqCollisionCache** head) {
  if (cache->prev != NULL)
    cache->prev->next = cache->next;
  else
    *head = cache->next;
  if (cache->next != NULL) cache->next->prev = cache->prev;
  cache->next = NULL;
  cache->prev = NULL;
}

static void CacheLinkAfter(kqCollisionCache* cache, kqCollisionCache* prev,
                           kqCollisionCache** head) {
  kqCollisionCache* next = prev != NULL ? prev->next : *head;
  cache->prev = prev;
  cache->next = next;
  if (prev != NULL)
    prev->next = cache;
  else
    *head = cache;
  if (next != NULL) next->prev = cache;
}

// Puts the cache at its place in the chain ascending by rebuild-frame z; a
// cache not yet in the chain (neither its head nor with a previous cache)
// first goes to its head.
static void KeepCacheOrder(kqCollisionCache* cache, kqCollisionCache** head) {
  // The head also has no previous cache, so both conditions are needed to tell a newcomer from it.
  if (*head != cache && cache->prev == NULL) {
    cache->next = NULL;
    CacheLinkAfter(cache, NULL, head);
  }
  const float key = CacheKey(cache);
  kqCollisionCache* after = cache->prev;
  while (after != NULL && CacheKey(after) > key) after = after->prev;
  if (after != cache->prev) {
    CacheUnlink(cache, head);
    CacheLinkAfter(cache, after, head);
    return;
  }
  kqCollisionCache* last = cache;
  // If keys 1, 3, 5 become 4, 3, 5, last stops at the 3 and the cache is linked in behind it,
  // giving 3, 4, 5. Equal keys are not passed in either direction, so such caches stay put.
  for (kqCollisionCache* c = cache->next; c != NULL && CacheKey(c) < key; c = c->next) last = c;
  if (last != cache) {
    CacheUnlink(cache, head);
    CacheLinkAfter(cache, last, head);
  }
}

void UpdateCollisionCache(kqPhysBody* body) {
  if (body == NULL || body->busy) return;
  if ((body->flags & KQ_BODY_SHARED_CACHE) && body->parent != NULL) {
    // A sharing body takes over its parent's pointer as it stands; the cache itself is not updated
    // here.
    body->cache = body->parent->cache;
    return;
  }
  kqCollisionCache* cache = body->cache;
  if (cache == NULL || body->transform == NULL) return;
  // While busy is set, a wake or another update that reaches this body turns back instead of
  // entering the cache halfway through.
  body->busy = 1;
  if (!(body->flags & KQ_BODY_ROOT_SWEPT_CACHE)) {
    kqV3 look_ahead;
    // The look-ahead is the distance covered in three steps: a speed of 5 with a step of 0.02
    // gives 0.3.
    kq_V3_Scale(&look_ahead, &body->velocity, 3.0f * kqgPhys_step);
    const int answer = kq_DynFaceCache_Update(cache, &body->cache_box, body->transform,
                                              &body->dyn_matrix, &look_ahead, body->lump);
    if (answer == 141 && cache->window != NULL && cache->window->growth != 0)
      body->flags |= KQ_BODY_NO_WORLD_FACES;
  } else {
    kqM34 identity = *kq_M34_Identity();
    kq_DynFaceCache_Update(cache, &body->swept_box, &identity, NULL, NULL, body->lump);
  }
  kqV3 diagonal;
  kq_V3_Sub(&diagonal, &cache->region.max, &cache->region.min);
  cache->size = sqrtf(Dot(&diagonal, &diagonal));
  if (body->list != NULL) {
    kqCollisionCache** head = kq_DynObjectList_GetCacheChain(body->list);
    // Sorting comes after the update, since the update may change the rebuild frame that supplies
    // the key.
    if (head != NULL) KeepCacheOrder(cache, head);
  }
  body->busy = 0;
}

// ---- Placement probes ----------------------------------------------------------------------

// What a probe changes on a body, kept to be given back.
struct ProbeSaved {
  kqM34* transform;
  uint32_t flags;
  kqPhysBody* partner;
};

static ProbeSaved Save(const kqPhysBody* body) {
  return ProbeSaved{body->transform, body->flags, body->contact_partner};
}

static void Restore(kqPhysBody* body, const ProbeSaved& saved) {
  body->transform = saved.transform;
  body->flags = saved.flags;
  body->contact_partner = saved.partner;
}

// The overlap of body (as it stands) with other held at its start pose.
static int PairOverlaps(kqPhysBody* body, kqPhysBody* other) {
  kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
  const ProbeSaved body_saved = Save(body);
  const ProbeSaved other_saved = Save(other);
  // With transform pointing at its own start pose, the other body has the same start and end and
  // so stands still for the test. Restore must undo this.
  other->transform = &other->dyn_matrix;
  // An overlap flag left from earlier would read as a hit, so it is cleared on both bodies first.
  // The result is read before Restore brings the old flags back.
  body->flags = (body->flags | KQ_BODY_OVERLAP_ONLY) & ~KQ_BODY_OVERLAP_FOUND;
  other->flags &= ~KQ_BODY_OVERLAP_FOUND;
  const int32_t kept = kq_Phys_CollideBodies(body, other, rows, 0);
  const int overlap = kept > 0 || ((body->flags | other->flags) & KQ_BODY_OVERLAP_FOUND) != 0;
  Restore(body, body_saved);
  Restore(other, other_saved);
  return overlap;
}

// The body's boxes for a probe, leaving the reaches of a running pass alone.
static int ProbeBoxes(kqPhysBody* body) {
  if (body->shape == NULL || body->transform == NULL) return 0;
  // ComputeBodyBoxes may widen these pass-wide values, and a probe must not influence the pass.
  const float high = kqgPhys_max_reach, low = kqgPhys_min_reach;
  ComputeBodyBoxes(body, body, NULL);
  kqgPhys_max_reach = high;
  kqgPhys_min_reach = low;
  return kq_Phys_BoxIsFinite(&body->box);
}

static int Probeable(const kqPhysBody* body, const kqPhysBody* other) {
  return other != body && other->shape != NULL && kq_Phys_MayCollide(body, other);
}

int kq_Body_IntersectsBodyList(kqPhysBody* body, kqPhysBody** first_body) {
  if (body == NULL || first_body == NULL || !ProbeBoxes(body)) return 0;
  for (kqPhysBody* other = *first_body; other != NULL; other = other->next) {
    // Only synchronised bodies count here, and they are tested with the box they already hold.
    if (!Probeable(body, other) || !(other->dyn_flags & KQ_DYN_FLAG_SYNCHRONISED)) continue;
    if (!kq_BBox_Overlaps(&body->box, &other->box)) continue;
    if (PairOverlaps(body, other)) return 1;
  }
  // Only when nothing overlaps does the tested placement become the start pose; a hit returns
  // earlier and leaves dyn_matrix alone.
  body->dyn_matrix = *body->transform;
  return 0;
}

int kq_Body_IntersectsBodyListAtNewTransform(kqPhysBody* body, kqPhysBody** first_body) {
  if (body == NULL || first_body == NULL || !ProbeBoxes(body)) return 0;
  for (kqPhysBody* other = *first_body; other != NULL; other = other->next) {
    if (!Probeable(body, other)) continue;
    kqBBox at_start;
    // The other's box is rebuilt at its start pose, because that is the pose PairOverlaps holds it
    // at.
    kq_BBox_TransformM34(&at_start, &other->shape->bounds, &other->dyn_matrix);
    if (!kq_BBox_Overlaps(&at_start, &body->box)) continue;
    // The placement is tested as the body's start pose.
    const kqM34 start = body->dyn_matrix;
    // The two poses are swapped for the test and swapped back afterwards. PairOverlaps saves only
    // the transform pointer, not the matrix behind it, so the contents must be put back here.
    body->dyn_matrix = *body->transform;
    *body->transform = start;
    const int hit = PairOverlaps(body, other);
    *body->transform = body->dyn_matrix;
    body->dyn_matrix = start;
    if (hit) {
      // A hit makes the placement the start pose. After a miss both matrices are as they were on
      // entry.
      body->dyn_matrix = *body->transform;
      return 1;
    }
  }
  return 0;
}

// The physics core: pass state, frame preparation, the x-sorted list and
// the re-integration of a ring.
#include "kq_PhysCore.h"

#include <math.h>
#include <stddef.h>

#include "kq_Debug.h"
#include "kq_DynController.h"
#include "kq_Matrix.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_PhysRings.h"

// Holds the state shared by one collision pass and readies bodies for it. Preparation goes down a
// tree from parent to child, resetting pass fields, deriving inverses and start velocities, and
// choosing between a sleeping, a placed and an awake path to the trial pose. The list functions
// order bodies by the x of the start pose and keep a separate sorted copy in step with the links.
// While a ring is resolved, its trial poses can be rebuilt from the start poses, and a placed
// body's callback decides whether its placement lasts.
uint32_t kqgPhys_in_pass = 0;
kqCollisionCache** kqgPhys_template_list = NULL;
int32_t kqgPhys_next_island = 1;
kqPhysBody* kqgPhys_current_root = NULL;
float kqgPhys_max_reach = 0.0f;
float kqgPhys_min_reach = 0.0f;
uint32_t kqgPhys_ring_has_crush = 0;
float kqgPhys_energy_before = 0.0f;
uint32_t kqgPhys_energy_clamp = 0;

// A trial pose further than this (squared, metres) from the start pose is
// worth a note in the debug output.
static const float kFarTrialDistance2 = 5.0f;

int kq_Phys_IsInCollisionPass(void) { return kqgPhys_in_pass != 0 ? 1 : 0; }

// ---- Frame preparation -------------------------------------------------------------

static int M34Finite(const kqM34* m) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (!isfinite(m->row[r].v[c])) return 0;
  return 1;
}

// Compares exactly, without a tolerance, so the smallest change of a placed pose counts.
static int M34Differs(const kqM34* a, const kqM34* b) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      if (a->row[r].v[c] != b->row[r].v[c]) return 1;
  return 0;
}

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

// 1 / moment, or 0 for a moment that is 0, negative or not finite (the body
// does not turn about that axis).
static float InverseMoment(float moment) {
  return (moment > 0.0f && isfinite(moment)) ? 1.0f / moment : 0.0f;
}

static uint32_t ControllerBits(void) { return AttributeBit(1) | AttributeBit(2) | AttributeBit(3); }

// Recurses through PrepareBodyForFrame, which copies the parent's sleep state into the child, so
// the parent's asleep must be final before this call.
static void PrepareChildren(kqPhysBody* body) {
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    PrepareBodyForFrame(child);
}

static kqPhysBody* TopOf(kqPhysBody* body) {
  while (body->parent != NULL) body = body->parent;
  return body;
}

// The boxes of a placed or sleeping body: a root grows the reaches; a child
// is boxed on its own (its root boxes the whole tree again).
static void BoxBody(kqPhysBody* body) {
  if (body->parent == NULL) {
    ComputeBodyBoxes(body, body, NULL);
  } else {
    kqBBox own = body->box;
    ComputeBodyBoxes(body, TopOf(body), &own);
  }
}

static void ResetPassState(kqPhysBody* body) {
  body->flags &= ~(KQ_BODY_NOT_TURNING | KQ_BODY_FRAME_SCRATCH | KQ_BODY_OVERLAP_FOUND);
  body->island = 0;
  body->contact_kinds = 0;
  body->contact_partner = NULL;
  body->changed_round = 0;
  body->checked_round = 0;
  body->frame_byte = 0;
  // A ring of one links to itself, so a walk such as ReintegrateRing's ends after this body.
  body->ring_next = body;
  body->time_scale = 1.0f;
  if (body->flags & KQ_BODY_HAS_MERGED) kqgPhys_ring_merged = 1;
}

// Must run before PrepareStartVelocities, because the infinite flags zero omega and velocity here
// and the start copies have to show that. Moments of 2, 0 and -1 give inverses of 0.5, 0 and 0.
static void PrepareInverses(kqPhysBody* body) {
  if (body->flags & KQ_BODY_INFINITE_INERTIA) {
    body->inverse_moments = kqV3{{0.0f, 0.0f, 0.0f}};
    body->omega = kqV3{{0.0f, 0.0f, 0.0f}};
  } else {
    for (int i = 0; i < 3; i++) body->inverse_moments.v[i] = InverseMoment(body->moments.v[i]);
  }
  if (body->flags & KQ_BODY_INFINITE_MASS) {
    body->inverse_mass = 0.0f;
    body->velocity = kqV3{{0.0f, 0.0f, 0.0f}};
  } else {
    // PrepareBodyForFrame has already found the mass positive and finite.
    body->inverse_mass = 1.0f / body->mass;
  }
}

static void PrepareStartVelocities(kqPhysBody* body) {
  // Taken before the parent's state or a placement can overwrite asleep, so this is the body's own
  // state.
  body->asleep_at_start = body->asleep;
  // The pose rows are the body's axes in world coordinates, so the dot products give the world
  // velocity in the body's frame.
  for (int i = 0; i < 3; i++)
    body->body_velocity.v[i] = Dot(&body->velocity, &body->dyn_matrix.row[i]);
  body->velocity_at_start = body->velocity;
  body->omega_at_start = body->omega;
}

static void PreparePlaced(kqPhysBody* body) {
  body->merge_root = body->parent;
  kqV3 d;
  kq_V3_Sub(&d, &body->transform->row[3], &body->dyn_matrix.row[3]);
  // The note changes nothing and the placement is still used. A shift of 3 m gives 9 and is
  // reported; one of 2 m gives 4 and is not.
  if (Dot(&d, &d) > kFarTrialDistance2) kq_DebugPrintf("Stupid trial position");
  // A sleeper placed exactly at its start pose stays asleep. Waking comes before the children are
  // prepared because they copy this field.
  if (M34Differs(body->transform, &body->dyn_matrix)) body->asleep = 0;
  PrepareChildren(body);
  BoxBody(body);
}

void PrepareBodyForFrame(kqPhysBody* body) {
  if (body == NULL) return;
  // The negated comparison also catches a NaN mass; isfinite is there for infinity. A refused body
  // returns before its children are visited.
  if (!(body->mass > 0.0f) || !isfinite(body->mass)) {
    kq_PhysError(13, "");
    return;
  }
  if (body->shape == NULL || body->transform == NULL) {
    KQ_FAIL("Physics Error", "Body without %s in the collision pass",
            body->shape == NULL ? "a shape" : "a transform");
    return;
  }
  ResetPassState(body);
  PrepareInverses(body);
  PrepareStartVelocities(body);
  // Parents are prepared first, so sleep passes down from the root; a placed child that has moved
  // can still wake itself below.
  if (body->parent != NULL) body->asleep = body->parent->asleep;
  // A placement that is not finite is refused: the body stays at its start.
  if (body->placement == KQ_BODY_PLACED && !M34Finite(body->transform)) {
    *body->transform = body->dyn_matrix;
    body->placement = 0;
  }
  // Read after the refusal above, so a body whose placement was dropped takes one of the two
  // unplaced paths.
  const int placed = body->placement == KQ_BODY_PLACED;
  // A placed sleeper does not stop here, because the placed path is where a changed pose can wake
  // it.
  if (body->asleep && !placed) {
    *body->transform = body->dyn_matrix;
    body->omega_step = body->omega;
    PrepareChildren(body);
    if (body->parent == NULL) ComputeBodyBoxes(body, body, NULL);
    return;
  }
  if (placed) {
    PreparePlaced(body);
    return;
  }
  body->changed_attributes |= ControllerBits();
  kq_M34_Orthonormalise(body->transform, &body->dyn_matrix);
  PrepareChildren(body);
  if (body->parent == NULL) {
    // Runs after the children have their own starting transforms, since the solve is made once,
    // from the root.
    kq_Phys_SolveHierarchy(body, kqgPhys_step);
    ComputeBodyBoxes(body, body, NULL);
  }
}

// ---- The x-sorted list ---------------------------------------------------------------

static float StartX(const kqPhysBody* body) { return body->dyn_matrix.row[3].v[0]; }

// Merges two sorted runs; on equal x the body of run a comes first.
static kqPhysBody* MergeRuns(kqPhysBody* a, kqPhysBody* b, kqPhysBody** tail) {
  // A local dummy node spares the first append a special case. Run a must hold a body, which the
  // sort ensures by cutting it while rest is not empty; with two empty runs *tail would point at
  // this local.
  kqPhysBody head;
  kqPhysBody* last = &head;
  while (a != NULL && b != NULL) {
    // Strictly less, so a tie takes a and the sort stays stable. A NaN on either side takes a too,
    // and the loop still ends.
    if (StartX(b) < StartX(a)) {
      last->next = b;
      b = b->next;
    } else {
      last->next = a;
      a = a->next;
    }
    last = last->next;
  }
  last->next = a != NULL ? a : b;
  while (last->next != NULL) last = last->next;
  *tail = last;
  return head.next;
}

// Cuts the first n bodies off *rest and answers them as a chain.
static kqPhysBody* CutRun(kqPhysBody** rest, int n) {
  // With n = 2 and five bodies, body steps once to the second, *rest becomes the third and the
  // second's next is cut. Fewer than n bodies are handed over whole, and an empty *rest gives
  // NULL.
  kqPhysBody* first = *rest;
  kqPhysBody* body = first;
  for (int i = 1; body != NULL && i < n; i++) body = body->next;
  if (body == NULL) {
    *rest = NULL;
  } else {
    *rest = body->next;
    body->next = NULL;
  }
  return first;
}

// Relinks prev along the chain; answers 1 when its x never decrease (a NaN
// counts as out of order, so such a chain goes through the sort).
static int RelinkAndCheckOrder(kqPhysBody* first) {
  // The walk goes on after finding a disorder, since every prev has to be set.
  int sorted = 1;
  kqPhysBody* prev = NULL;
  for (kqPhysBody* body = first; body != NULL; body = body->next) {
    if (prev != NULL && !(StartX(prev) <= StartX(body))) sorted = 0;
    body->prev = prev;
    prev = body;
  }
  return sorted;
}

void SortBodyListByX(kqPhysBody** head) {
  if (head == NULL || *head == NULL) return;
  if (kqgPhys_in_pass) kq_Phys_SortedCopy_PrefetchLast();
  if (RelinkAndCheckOrder(*head)) {
    kq_Phys_SortedCopy_Build(*head);
    return;
  }
  // Bottom-up merge sort of the chain: stable, no memory of its own.
  for (int width = 1;; width *= 2) {
    // For x of 3, 1, 2 the first pass gives 1, 3, 2 in two merges, and the second, with width 2,
    // gives 1, 2, 3 in one.
    kqPhysBody* rest = *head;
    kqPhysBody* sorted = NULL;
    kqPhysBody* sorted_tail = NULL;
    int merges = 0;
    while (rest != NULL) {
      kqPhysBody* a = CutRun(&rest, width);
      kqPhysBody* b = CutRun(&rest, width);
      kqPhysBody* tail = NULL;
      kqPhysBody* run = MergeRuns(a, b, &tail);
      if (sorted == NULL)
        sorted = run;
      else
        sorted_tail->next = run;
      sorted_tail = tail;
      merges++;
    }
    *head = sorted;
    // A pass with a single merge has joined sorted runs that cover the whole chain.
    if (merges <= 1) break;
  }
  // Merging follows next alone and leaves prev stale; this call is for the links, and its answer
  // is not needed.
  RelinkAndCheckOrder(*head);
  kq_Phys_SortedCopy_Build(*head);
}

static void Unlink(kqPhysBody* body, kqPhysBody** head) {
  if (body->prev != NULL)
    body->prev->next = body->next;
  else if (*head == body)
    *head = body->next;
  if (body->next != NULL) body->next->prev = body->prev;
  body->next = NULL;
  body->prev = NULL;
}

// Links body in after prev (NULL: at the head).
static void LinkAfter(kqPhysBody* body, kqPhysBody* prev, kqPhysBody** head) {
  kqPhysBody* next = prev != NULL ? prev->next : *head;
  body->prev = prev;
  body->next = next;
  if (prev != NULL)
    prev->next = body;
  else
    *head = body;
  if (next != NULL) next->prev = body;
}

void ResortBodyByX(kqPhysBody* body, kqPhysBody** head) {
  if (body == NULL || head == NULL) return;
  // The rest of the chain must already be in order, as both walks stop at the first body that
  // fits. Equal x does not move the body.
  const float x = StartX(body);
  kqPhysBody* after = body->prev;
  while (after != NULL && StartX(after) > x) after = after->prev;
  // When the body is to become first, after is NULL while prev is not. A body already at the head
  // has both NULL and goes on to the forward walk.
  if (after != body->prev) {
    Unlink(body, head);
    LinkAfter(body, after, head);
  } else {
    kqPhysBody* before = body->next;
    kqPhysBody* last = body;
    while (before != NULL && StartX(before) < x) {
      last = before;
      before = before->next;
    }
    if (last != body) {
      Unlink(body, head);
      LinkAfter(body, last, head);
    }
  }
  // Told even when the links stay as they were.
  kq_Phys_SortedCopy_Moved(body);
}

// ---- Re-integration of a ring ------------------------------------------------------------

static void ResetSubtreeTransforms(kqPhysBody* body) {
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    // A placed child keeps its transform, but the walk still goes on below it.
    if (child->placement != KQ_BODY_PLACED && child->transform != NULL)
      kq_M34_Orthonormalise(child->transform, &child->dyn_matrix);
    ResetSubtreeTransforms(child);
  }
}

uint32_t ReintegrateRing(kqPhysBody* root) {
  if (root == NULL) return 0;
  uint32_t changed = 0;
  kqPhysBody* body = root;
  do {
    if (!body->asleep && !body->leaving && body->transform != NULL) {
      if (body->placement != KQ_BODY_PLACED)
        kq_M34_Orthonormalise(body->transform, &body->dyn_matrix);
      // Unplaced bodies begin again at the start pose, so trial motion of earlier rounds does not
      // add up. The children must be reset before the tree is positioned.
      ResetSubtreeTransforms(body);
      PositionHierarchy(body, kqgPhys_step);
      ComputeBodyBoxes(body, body, NULL);
      // The hook sees the new pose and boxes, and it is called even when changed is already set.
      if (body->after_move_hook != NULL) changed |= body->after_move_hook(body);
    }
    body = body->ring_next;
  } while (body != NULL && body != root);
  return changed;
}

// ---- Collision callback of placed bodies ----------------------------------------------------

static void EndPlacement(kqPhysBody* body) {
  body->placement = 0;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    EndPlacement(child);
}

int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* body, kqPhysBody* other,
                                      const void* /*contact*/) {
  if (body == NULL) return KQ_COLLISION_NO_CHANGE;
  int32_t answer = KQ_COLLISION_NO_CHANGE;
  if (body->collision_callback != NULL)
    answer = body->collision_callback(body->lump, other != NULL ? other->lump : NULL);
  if (answer != KQ_COLLISION_NO_CHANGE) return answer;
  // A body without a parent_joint ends the climb even when it has a parent.
  kqPhysBody* top = body;
  while (top->parent_joint != NULL && top->parent != NULL) top = top->parent;
  EndPlacement(top);
  // Placements are ended for the whole tree before the solve, and a top that already has a joint
  // system is left alone.
  if ((top->first_child != NULL || top->world_joint != NULL) && top->joint_system == NULL)
    kq_Phys_SolveHierarchy(top, -1.0f);
  return KQ_COLLISION_NO_CHANGE;
}

/*
 * Changes the velocities of physics bodies through queued one-shot actions and lasting ones, then
 * moves and turns bodies by the result. Records of both kinds come from two pools, so
 * kq_Actions_Init has to succeed before anything is queued or added. kq_DynObject_RunActions
 * applies the lasting actions of the object's subtree first and drains the queues after them, so a
 * queued set-velocity overrides what a force or drag did to that body in the same step. Unless the
 * body takes part in the physics, MoveBodyByVelocities then carries velocity and omega into
 * dyn_matrix and keeps the asleep byte up to date.
 */
#include "kq_DynActions.h"

#include <math.h>
#include <stddef.h>

#include "kq_Debug.h"
#include "kq_DynBehaviours.h"
#include "kq_DynImpulse.h"
#include "kq_DynObjects.h"
#include "kq_DynObjectAttributes.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"
#include "kq_Quat.h"

namespace {

// Indexes s_pools, kPoolNames and kPoolSizes alike, so the three must keep this order.
enum { POOL_TRANSIENT, POOL_CONTINUOUS, POOL_COUNT };

// A handle of 0 means the pool does not exist; init and shutdown both go by that.
uint32_t s_pools[POOL_COUNT];

const char* const kPoolNames[POOL_COUNT] = {"[Dyn] Transient actions pool",
                                            "[Dyn] Continuous actions pool"};
const uint32_t kPoolSizes[POOL_COUNT] = {sizeof(kqTransientAction), sizeof(kqContinuousAction)};

// Angles are worked out in radians here, while kq_M34_RotationAxis is given degrees. The second
// factor also halves the angle, for the midpoint step.
const float kRadToDeg = 57.29578f;
const float kHalfRadToDeg = 28.64789f;
// (|w| dt)^2 below this is no turn at all.
const float kNoTurn2 = 1e-7f;
// (5 degrees in radians)^2: at or below it one step is exact enough.
const float kSingleStep2 = 0.0076154354f;
// (180 / pi)^2 / 100: sqrt((|w| dt)^2 x this) is the turn in tens of degrees.
const float kTenDegreeSteps2 = 32.828064f;
// Bounds the cost of a very fast spin. Above about 4000 degrees in one step the sub-steps grow
// longer than ten degrees instead of more numerous.
const int kMaxSubSteps = 400;
// In radians; TurnOnce skips turns smaller than this.
const float kNoAngle = 0.0001f;
const float kNoSine = 1.1920929e-7f;

kqPhysBody* BodyOf(const kqLump* object) { return object ? object->body : NULL; }

// The difference is 0 for a finite number and NaN for an infinity or NaN, and NaN compares unequal
// to 0.
bool IsFinite(float f) { return f - f == 0.0f; }

bool IsFiniteV3(const kqV3* v) {
  return IsFinite(v->v[0]) && IsFinite(v->v[1]) && IsFinite(v->v[2]);
}

float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

bool IsZero(const kqV3* v) { return v->v[0] == 0.0f && v->v[1] == 0.0f && v->v[2] == 0.0f; }

void SetOrZero(kqV3* out, const kqV3* v) {
  if (v != NULL)
    *out = *v;
  else
    kq_V3_Set(out, 0.0f, 0.0f, 0.0f);
}

void MarkChanged(kqPhysBody* body, int attribute) {
  body->changed_attributes |= kqgAttr_bits[attribute];
}

// Only a usable mass divides.
bool HasMass(const kqPhysBody* body) { return body->mass != 0.0f && IsFinite(body->mass); }

// The moments are divisors in OmegaFromMomentum. The negated comparison turns away NaN along with
// zero and negative values.
bool HasThreeMoments(const kqPhysBody* body) {
  for (int i = 0; i < 3; i++) {
    const float m = body->moments.v[i];
    if (!(m > 0.0f) || !IsFinite(m)) return false;
  }
  return true;
}

// ---- Records --------------------------------------------------------------------

kqTransientAction* NewTransient(uint32_t kind, const kqV3* vector, int children) {
  // Every field is set here, so nothing depends on what the pool block held before. The record is
  // not in a list yet; the caller links or frees it.
  kqTransientAction* const a =
      static_cast<kqTransientAction*>(MemPoolAlloc(s_pools[POOL_TRANSIENT], 0, NULL));
  if (a == NULL) return NULL;
  a->kind = kind;
  a->children = children != 0;
  a->next = NULL;
  SetOrZero(&a->vector, vector);
  kq_V3_Set(&a->point, 0.0f, 0.0f, 0.0f);
  return a;
}

void FreeTransient(kqTransientAction* action) { MemPoolFree(s_pools[POOL_TRANSIENT], action); }

// Pushes at the head, which leaves the list newest first; TransientOfBody turns it round before
// applying it.
int Queue(kqLump* object, uint32_t kind, const kqV3* vector, int children) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kqTransientAction* const a = NewTransient(kind, vector, children);
  if (a == NULL) return KQ_ERROR_NO_MEMORY;
  a->next = body->transient_actions;
  body->transient_actions = a;
  return 0;
}

// The body also points directly at its weight and drag actions. These links have to go before the
// record returns to the pool, or they would point at a freed block.
void ForgetMediumLink(kqPhysBody* body, const kqContinuousAction* action) {
  if (body->weight_action == action) body->weight_action = NULL;
  if (body->lin_drag_action == action) body->lin_drag_action = NULL;
  if (body->ang_drag_action == action) body->ang_drag_action = NULL;
}

bool IsMediumAction(const kqPhysBody* body, const kqContinuousAction* action) {
  return body->weight_action == action || body->lin_drag_action == action ||
         body->ang_drag_action == action;
}

// Unlinks and frees; the needs-move byte is cleared, as a removed action
// may have been what held the body.
void Remove(kqPhysBody* body, kqContinuousAction* action) {
  *action->back = action->next;
  // back is the address of the pointer that leads to this record, either the list head or the
  // previous record's next. That is why the unlinking needs no separate case for the head.
  if (action->next != NULL) action->next->back = action->back;
  ForgetMediumLink(body, action);
  FreeTransient(action->action);
  MemPoolFree(s_pools[POOL_CONTINUOUS], action);
  body->asleep = 0;
}

// Allocates a pair of records, the lasting one and the transient one holding kind and vector, and
// links the pair at the head of the body's list. On failure the answer is NULL with the code in
// kqgLast_error, and the list is unchanged.
kqContinuousAction* AddAction(kqLump* object, uint32_t kind, const kqV3* vector, float duration,
                              int children) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return NULL;
  }
  if (kind >= KQ_ACTION_KINDS) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  kqTransientAction* const a = NewTransient(kind, vector, children);
  kqContinuousAction* const c =
      a ? static_cast<kqContinuousAction*>(MemPoolAlloc(s_pools[POOL_CONTINUOUS], 0, NULL)) : NULL;
  // Covers a failure of either allocation; a transient record already obtained goes back to its
  // pool.
  if (c == NULL) {
    if (a != NULL) FreeTransient(a);
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  c->object = object;
  c->action = a;
  // A duration of 0 means no time limit: ContinuousOfBody counts down only values other than 0.
  c->remaining = duration;
  c->next = body->continuous_actions;
  if (c->next != NULL) c->next->back = &c->next;
  c->back = &body->continuous_actions;
  body->continuous_actions = c;
  // ContinuousOfBody skips a sleeping body, so an action that can set it moving has to wake it. A
  // drag only slows motion and leaves a resting body asleep.
  if (kind != KQ_ACTION_LINEAR_DRAG && kind != KQ_ACTION_ANGULAR_DRAG) body->asleep = 0;
  return c;
}

// The action before this one in its list, or NULL at the head.
kqContinuousAction* Previous(const kqPhysBody* body, const kqContinuousAction* action) {
  if (action->back == &body->continuous_actions) return NULL;
  // back holds the address of the previous record's next field; stepping back by that field's
  // offset gives the record itself.
  return reinterpret_cast<kqContinuousAction*>(reinterpret_cast<char*>(action->back) -
                                               offsetof(kqContinuousAction, next));
}

// ---- Body walks -------------------------------------------------------------------

// The next body of a depth-first walk over root's physics subtree; NULL at
// its end.
kqPhysBody* NextInSubtree(kqPhysBody* b, const kqPhysBody* root) {
  if (b->first_child != NULL) return b->first_child;
  // Climbs from a leaf to the nearest ancestor with a following sibling. Stopping at root keeps
  // the walk out of root's own siblings, which ForEachBody visits only on request.
  for (; b != NULL && b != root; b = b->parent) {
    if (b->next != NULL) return b->next;
  }
  return NULL;
}

// fn (body) over the body's subtree, and with siblings over the bodies
// after it in its chain and their subtrees.
template <typename Fn>
void ForEachBody(kqPhysBody* body, int siblings, Fn fn) {
  // For A with children B and C, followed by sibling D, the order is A, B, C, and then D only when
  // siblings is set. The links are read after fn has run, so fn must not free or unlink the body
  // it is given.
  for (kqPhysBody* top = body; top != NULL; top = siblings ? top->next : NULL) {
    for (kqPhysBody* b = top; b != NULL; b = NextInSubtree(b, top)) fn(b);
  }
}

// Applies each lasting action of one body, counts its time down and records the total change of
// velocity and omega.
void ContinuousOfBody(kqPhysBody* body, float dt) {
  const kqV3 v = body->velocity;
  const kqV3 w = body->omega;
  for (kqContinuousAction* c = body->continuous_actions; c != NULL;) {
    // What follows is read first: an expired action goes below.
    kqContinuousAction* const next = c->next;
    // asleep is read again for each action, because a Remove earlier in this loop clears it and
    // lets the remaining actions run. The time below runs down even for a body that is skipped
    // here.
    if (body->asleep == 0 && body->placement != 2) ApplyAction(body, c->action, dt, 0);
    if (c->remaining != 0.0f) {
      // The action is applied with the full dt before its time is reduced. With 0.05 left and dt
      // 0.02 it runs three times, leaving 0.03, 0.01 and then less than 0, when it is removed.
      c->remaining -= dt;
      if (c->remaining <= 0.0f) Remove(body, c);
    }
    c = next;
  }
  // Only this body's own list counts here. What a parent's action with the children flag gave this
  // body came earlier in the walk, before v and w were saved.
  for (int i = 0; i < 3; i++) {
    body->action_dv.v[i] = body->velocity.v[i] - v.v[i];
    body->action_dw.v[i] = body->omega.v[i] - w.v[i];
  }
}

void TransientOfBody(kqPhysBody* body, float dt) {
  // The list is newest first; it is applied oldest first.
  kqTransientAction* oldest = NULL;
  // Reverses the links in place. Queueing A and then B gives the list B, A; after this loop it is
  // A, B, so the later of two set-velocity actions wins.
  for (kqTransientAction* a = body->transient_actions; a != NULL;) {
    kqTransientAction* const next = a->next;
    a->next = oldest;
    oldest = a;
    a = next;
  }
  // The body lets go of the list before any record is applied and freed, so it never points at a
  // freed one.
  body->transient_actions = NULL;
  for (kqTransientAction* a = oldest; a != NULL;) {
    kqTransientAction* const next = a->next;
    ApplyAction(body, a, dt, 0);
    FreeTransient(a);
    a = next;
  }
}

// ---- Kinds ----------------------------------------------------------------------------

void AddScaled(kqV3* to, const kqV3* v, float scale) {
  for (int i = 0; i < 3; i++) to->v[i] += v->v[i] * scale;
}

// The drag vector is a rate: times dt it is the amount to take off in this step. Mass plays no
// part in it.
void Reduce(kqV3* to, const kqV3* v, float dt) {
  kqV3 by;
  kq_V3_Scale(&by, v, dt);
  kq_V3_ReduceToZero(to, &by);
}

// Forces and accelerations scale with dt, impulses do not. With mass 2 and dt 0.1, a force of 10
// adds 0.5 to the velocity and an impulse of 10 adds 5.
void ApplyKind(kqPhysBody* body, const kqTransientAction* a, float dt) {
  switch (a->kind) {
    case KQ_ACTION_FORCE:
      // A body without a usable mass ignores plain forces and impulses. Accelerations, drags and
      // the set kinds do not divide by mass and still act on it.
      if (!HasMass(body)) return;
      AddScaled(&body->velocity, &a->vector, dt / body->mass);
      MarkChanged(body, KQ_DYN_ATTR_VELOCITY);
      return;
    case KQ_ACTION_IMPULSE:
      if (!HasMass(body)) return;
      AddScaled(&body->velocity, &a->vector, 1.0f / body->mass);
      MarkChanged(body, KQ_DYN_ATTR_VELOCITY);
      return;
    // A force over dt is an impulse of force times dt, so both point kinds share one function and
    // differ only in the factor.
    case KQ_ACTION_FORCE_AT_POINT: ApplyImpulseAtPoint(body, &a->vector, &a->point, dt); return;
    case KQ_ACTION_IMPULSE_AT_POINT: ApplyImpulseAtPoint(body, &a->vector, &a->point, 1.0f); return;
    case KQ_ACTION_ACCELERATION:
      AddScaled(&body->velocity, &a->vector, dt);
      MarkChanged(body, KQ_DYN_ATTR_VELOCITY);
      return;
    case KQ_ACTION_LINEAR_DRAG:
      Reduce(&body->velocity, &a->vector, dt);
      MarkChanged(body, KQ_DYN_ATTR_VELOCITY);
      return;
    case KQ_ACTION_SET_VELOCITY:
      body->velocity = a->vector;
      MarkChanged(body, KQ_DYN_ATTR_VELOCITY);
      return;
    case KQ_ACTION_ANGULAR_ACCELERATION:
      AddScaled(&body->omega, &a->vector, dt);
      MarkChanged(body, KQ_DYN_ATTR_OMEGA);
      return;
    case KQ_ACTION_ANGULAR_DRAG:
      Reduce(&body->omega, &a->vector, dt);
      MarkChanged(body, KQ_DYN_ATTR_OMEGA);
      return;
    case KQ_ACTION_SET_SPIN:
      body->omega = a->vector;
      MarkChanged(body, KQ_DYN_ATTR_OMEGA);
      return;
    default: return;
  }
}

// ---- Turns ------------------------------------------------------------------------------

// R = the turn about axis by radians, about the centre of mass; the
// dynamics matrix = R x it. R's rotation rows are left in turn.
void TurnMatrix(kqPhysBody* body, const kqV3* axis, float degrees, kqM34* turn) {
  // The angle arrives here in degrees; both callers have already converted it with kRadToDeg.
  kq_M34_RotationAxis(turn, axis, degrees);
  // Pivoting about com makes the body spin in place rather than swing about its origin.
  kq_M34_PivotAbout(turn, &body->com);
  kq_M34_PreMul(&body->dyn_matrix, turn);
}

// w = (L taken through the transposed turn) / I.
void OmegaFromMomentum(kqV3* w, const kqV3* momentum, const kqM34* turn, const kqV3* moments) {
  // Divides by each moment, so none may be zero. RotateBody makes sure of it with HasThreeMoments
  // before asking for momentum to be kept.
  kqV3 l;
  kq_V3_MulM33Transposed(&l, momentum, turn);
  for (int i = 0; i < 3; i++) w->v[i] = l.v[i] / moments->v[i];
}

// Three moments stand for the whole inertia, so momentum and omega are taken along the body's
// principal axes.
void Momentum(kqV3* l, const kqPhysBody* body) {
  for (int i = 0; i < 3; i++) l->v[i] = body->moments.v[i] * body->omega.v[i];
}

// The turn by angle (radians) about w, with keep momentum w carried so that
// the world angular momentum stays.
void TurnOnce(kqPhysBody* body, float angle, bool keep_momentum) {
  // Written as a negated comparison so that a NaN angle also returns before the matrix is touched.
  if (!(angle >= kNoAngle)) return;
  kqV3 momentum;
  // Taken before the turn, from the old omega; it is the quantity that has to come out unchanged.
  Momentum(&momentum, body);
  kqM34 turn;
  TurnMatrix(body, &body->omega, angle * kRadToDeg, &turn);
  if (!keep_momentum) return;
  // The same momentum has new components along the turned axes, and with unequal moments that
  // means a new omega.
  OmegaFromMomentum(&body->omega, &momentum, &turn, &body->moments);
  MarkChanged(body, KQ_DYN_ATTR_OMEGA);
}

// The step runs the top-level objects of a list in turn and their records
// lie far apart: the next object's body and lump matrix are asked for while
// this one runs.
void PrefetchNext(const kqPhysBody* body) {
  const kqLump* const next = body->next_obj;
  if (next == NULL || next->body == NULL) return;
  const char* const b = reinterpret_cast<const char*>(next->body);
  // Asks for one 64-byte stretch at a time, up to world_com. Prefetches are hints and do not
  // affect the result.
  for (size_t line = 0; line < offsetof(kqPhysBody, world_com); line += 64)
    __builtin_prefetch(b + line);
  __builtin_prefetch(&next->matrix);
}

void FireForBody(kqPhysBody* body, int trigger) {
  // A NULL owner would fire every binding of the type.
  if (body->lump != NULL) kq_Trigger_FireForObject(body->lump, kqgTrigger_types[trigger]);
}

}  // namespace

// ---- Pools -------------------------------------------------------------------------

int kq_Actions_Init(void) {
  // May be called again: pools that exist are kept. After a failure the pools already made stay,
  // and the next call goes on with the missing one.
  for (int i = 0; i < POOL_COUNT; i++) {
    if (s_pools[i] != 0) continue;
    s_pools[i] = MemCreatePool(kPoolSizes[i], KQ_ACTIONS_PER_BLOCK, KQ_ACTIONS_INITIAL_BLOCKS,
                               kPoolNames[i], 0);
    if (s_pools[i] == 0) return KQ_ERROR_NO_MEMORY;
  }
  return 0;
}

// Clearing the handles makes a second call harmless and lets init build the pools anew. Records
// still linked to bodies go with the pools, so those lists must not be walked afterwards.
int kq_Actions_Shutdown(void) {
  for (int i = 0; i < POOL_COUNT; i++) {
    if (s_pools[i] == 0) continue;
    MemDestroyPool(s_pools[i]);
    s_pools[i] = 0;
  }
  return 0;
}

uint32_t kq_Actions_PoolHandle(int index) {
  return index >= 0 && index < POOL_COUNT ? s_pools[index] : 0;
}

// ---- Queues and lists -----------------------------------------------------------

int kq_DynObject_QueueSetVelocity(kqLump* object, const kqV3* vector, int children) {
  return Queue(object, KQ_ACTION_SET_VELOCITY, vector, children);
}

int kq_DynObject_QueueSetSpin(kqLump* object, const kqV3* vector, int children) {
  return Queue(object, KQ_ACTION_SET_SPIN, vector, children);
}

// Drops the queued actions without applying them.
int kq_DynObject_ClearTransientActions(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  for (kqTransientAction* a = body->transient_actions; a != NULL;) {
    kqTransientAction* const next = a->next;
    FreeTransient(a);
    a = next;
  }
  body->transient_actions = NULL;
  return 0;
}

// The returned record belongs to the body's list. It is freed when its duration runs out, so a
// caller may keep the pointer only for an action without a time limit or until that moment.
kqContinuousAction* kq_DynObject_AddAccelerationAction(kqLump* object, const kqV3* vector,
                                                       float duration, int children) {
  return AddAction(object, KQ_ACTION_ACCELERATION, vector, duration, children);
}

kqContinuousAction* kq_DynObject_AddLinearDragAction(kqLump* object, const kqV3* vector,
                                                     float duration, int children) {
  return AddAction(object, KQ_ACTION_LINEAR_DRAG, vector, duration, children);
}

kqContinuousAction* kq_DynObject_AddAngularDragAction(kqLump* object, const kqV3* vector,
                                                      float duration, int children) {
  return AddAction(object, KQ_ACTION_ANGULAR_DRAG, vector, duration, children);
}

// The action starts with a zero vector and has no effect of its own until
// kq_DynObject_SetActionVector fills it in.
kqContinuousAction* AddContinuousAction(kqLump* object, uint32_t kind, float duration,
                                        int children) {
  return AddAction(object, kind, NULL, duration, children);
}

void kq_DynObject_SetActionVector(kqContinuousAction* action, const kqV3* vector) {
  if (action == NULL) return;
  // The inner record is always there, as AddAction makes both or neither. Changing the vector does
  // not wake a sleeping body.
  SetOrZero(&action->action->vector, vector);
}

int kq_DynObject_RemoveAction(kqLump* object, kqContinuousAction* action) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // Removing through the wrong body would leave the owner's weight and drag links pointing at a
  // freed record. The test reads the action, so it must not have been freed already.
  if (action == NULL || action->object != object) return 0;
  Remove(body, action);
  return 0;
}

int kq_DynObject_ClearContinuousActions(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  while (body->continuous_actions != NULL) Remove(body, body->continuous_actions);
  // Remove has cleared the links to records of this list; these lines leave all three NULL
  // whatever they held.
  body->weight_action = NULL;
  body->lin_drag_action = NULL;
  body->ang_drag_action = NULL;
  return 0;
}

int kq_DynObject_ClearOwnActions(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  for (kqContinuousAction* c = body->continuous_actions; c != NULL;) {
    kqContinuousAction* const next = c->next;
    // The weight and drag actions the body links to stay in place; everything else goes, and each
    // removal wakes the body.
    if (!IsMediumAction(body, c)) Remove(body, c);
    c = next;
  }
  return 0;
}

int kq_DynObject_CopyContinuousActions(kqLump* destination, const kqLump* source) {
  const kqPhysBody* const from = BodyOf(source);
  if (from == NULL || BodyOf(destination) == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // Copying onto itself would double every action in the list.
  if (destination == source) return 0;
  // Finds the tail first. For a source list A, B, C the copies go in as C, B, A, each at the head,
  // and end up as A, B, C.
  const kqContinuousAction* last = from->continuous_actions;
  while (last != NULL && last->next != NULL) last = last->next;
  // Added at the head from the source's last on: the copies keep its order.
  for (const kqContinuousAction* c = last; c != NULL; c = Previous(from, c)) {
    // Weight and drag actions are tied to the source through its own links, so they are not
    // carried over.
    if (IsMediumAction(from, c)) continue;
    const kqTransientAction* const a = c->action;
    // The copy gets the time still left, not the original duration.
    kqContinuousAction* const copy =
        AddAction(destination, a->kind, &a->vector, c->remaining, static_cast<int>(a->children));
    // Copies made before the failure stay in the destination's list.
    if (copy == NULL) return KQ_ERROR_NO_MEMORY;
    // AddAction leaves the point at zero, so it has to be copied separately.
    copy->action->point = a->point;
  }
  return 0;
}

// Lasting actions go at once, but the velocities become zero only when the queue next runs. The
// two stops are applied after everything queued earlier and before anything queued later.
int kq_DynObject_ResetActions(kqLump* object, int children) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  kq_DynObject_ClearContinuousActions(object);
  const int code = kq_DynObject_QueueSetVelocity(object, NULL, children);
  if (code != 0) return code;
  return kq_DynObject_QueueSetSpin(object, NULL, children);
}

// Points into the body, so the value changes with each run of its continuous actions.
kqV3* kq_DynObject_GetActionLinearVelocity(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  return body ? &body->action_dv : NULL;
}

kqV3* kq_DynObject_GetActionAngularVelocity(kqLump* object) {
  kqPhysBody* const body = BodyOf(object);
  return body ? &body->action_dw : NULL;
}

// ---- The run ----------------------------------------------------------------------

int kq_DynObject_RunActions(kqLump* object, float dt, uint32_t flags, int skip_transient,
                            int skip_continuous) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_ERROR_DYN_NOT_DYNAMIC;
  // A zero, negative, infinite or NaN step does nothing and still answers 0; queued actions wait
  // for the next proper step.
  if (!(dt > 0.0f) || !IsFinite(dt)) return 0;
  PrefetchNext(body);
  if (!skip_continuous) RunContinuousActions(body, dt, 0);
  if (!skip_transient) RunTransientActions(body, dt, 0);
  // The physics moves a body that takes part in it.
  if (body->dyn_flags & KQ_DYN_FLAG_IN_PHYSICS) return 0;
  MoveBodyByVelocities(body, (flags & KQ_ACTION_RUN_MOVE) != 0, dt,
                       (flags & KQ_ACTION_RUN_TURN) != 0,
                       (flags & KQ_ACTION_RUN_KEEP_MOMENTUM) != 0);
  return 0;
}

void RunContinuousActions(kqPhysBody* body, float dt, int siblings) {
  if (body == NULL) return;
  ForEachBody(body, siblings, [dt](kqPhysBody* b) { ContinuousOfBody(b, dt); });
}

void RunTransientActions(kqPhysBody* body, float dt, int siblings) {
  if (body == NULL) return;
  ForEachBody(body, siblings, [dt](kqPhysBody* b) { TransientOfBody(b, dt); });
}

// With the children flag the action goes on to the first child with siblings set, which covers all
// children and, by recursion, their descendants. The first level follows the caller's siblings
// argument instead.
void ApplyAction(kqPhysBody* body, const kqTransientAction* action, float dt, int siblings) {
  if (action == NULL) return;
  for (kqPhysBody* b = body; b != NULL; b = siblings ? b->next : NULL) {
    ApplyKind(b, action, dt);
    if (action->children && b->first_child != NULL) ApplyAction(b->first_child, action, dt, 1);
  }
}

void ApplyImpulseAtPoint(kqPhysBody* body, const kqV3* vector, const kqV3* point, float factor) {
  if (body == NULL || vector == NULL) return;
  kq_Body_PushAtPoint(body, vector, point, factor);
}

// ---- Integration ------------------------------------------------------------------

void MoveBodyByVelocities(kqPhysBody* body, int move, float dt, int turn, int keep_momentum) {
  if (body == NULL) return;
  // The body is taken to be asleep until a move or a turn below shows otherwise; the old value is
  // kept to detect the change.
  const uint8_t before = body->asleep;
  body->asleep = 1;
  bool moved = false;
  // A velocity that is not finite is left out, as adding it would ruin the position for good.
  if (move && !IsZero(&body->velocity) && IsFiniteV3(&body->velocity)) {
    AddScaled(&body->dyn_matrix.row[3], &body->velocity, dt);
    body->asleep = 0;
    moved = true;
  }
  if (turn) {
    // RotateBody clears asleep exactly when it has taken a turn step, which is how the next line
    // learns of it.
    RotateBody(body, keep_momentum, dt);
    moved = moved || body->asleep == 0;
  }
  if (moved) {
    MarkChanged(body, KQ_DYN_ATTR_DYN_MATRIX);
    // The lump of an object outside the physics follows its body.
    if (body->transform != NULL) kq_M34_Copy(body->transform, &body->dyn_matrix);
  }
  // Triggers fire on a change only, so a body that stays at rest fires once. One already woken by
  // AddAction or Remove comes in with 0 and fires no moved trigger.
  if (before == 0 && body->asleep == 1)
    FireForBody(body, KQ_TRIGGER_BODY_SLEEPS);
  else if (before == 1 && body->asleep == 0)
    FireForBody(body, KQ_TRIGGER_BODY_MOVED);
}

void RotateBody(kqPhysBody* body, int keep_momentum, float dt) {
  if (body == NULL) return;
  // Saves the omega this step starts with, since keeping the momentum may change omega below.
  body->omega_step = body->omega;
  // Also false for a zero w and for one that is not finite or overflows.
  const float turn2 = Dot(&body->omega, &body->omega) * dt * dt;
  if (!(turn2 >= kNoTurn2) || !IsFinite(turn2)) return;
  const bool keep = keep_momentum && HasThreeMoments(body);
  // Without momentum to keep, the axis stays fixed and one turn is right for any angle. With it,
  // the axis wanders during the turn, so larger angles are split up.
  if (!keep || turn2 <= kSingleStep2) {
    TurnOnce(body, sqrtf(Dot(&body->omega, &body->omega)) * dt, keep);
  } else {
    // A turn of 0.5 radians gives turn2 0.25 and tens about 2.86, so n is 3 and each sub-step
    // turns about 9.5 degrees.
    const float tens = sqrtf(turn2 * kTenDegreeSteps2);
    const int n =
        tens < static_cast<float>(kMaxSubSteps - 1) ? static_cast<int>(tens) + 1 : kMaxSubSteps;
    // The cap was compared as a float before the cast, so a huge turn cannot overflow the int.
    const float sub = dt / static_cast<float>(n);
    for (int i = 0; i < n; i++) IntegrateRotationGyroscopic(body, sub);
  }
  body->asleep = 0;
}

void IntegrateRotation(kqPhysBody* body, float dt, int keep_momentum) {
  if (body == NULL) return;
  // Leaves asleep and the dynamics matrix's changed bit alone; a caller outside
  // MoveBodyByVelocities has to see to them.
  TurnOnce(body, sqrtf(Dot(&body->omega, &body->omega)) * dt, keep_momentum != 0);
}

// A midpoint step: omega is estimated half way through, the whole turn is made about that
// estimate, and the new omega comes from the momentum at the start. The moments must be non-zero.
void IntegrateRotationGyroscopic(kqPhysBody* body, float dt) {
  if (body == NULL) return;
  const float speed = sqrtf(Dot(&body->omega, &body->omega));
  if (!(speed > 0.0f)) return;
  kqV3 momentum;
  Momentum(&momentum, body);
  kqM34 half;
  // Half the step's angle in degrees: speed 2 and dt 0.05 make 0.1 radians, of which half is about
  // 2.86 degrees. This matrix only carries the momentum and does not move the body.
  kq_M34_RotationAxis(&half, &body->omega, speed * dt * kHalfRadToDeg);
  kqV3 mid;
  OmegaFromMomentum(&mid, &momentum, &half, &body->moments);
  const float mid_speed = sqrtf(Dot(&mid, &mid));
  if (!(mid_speed > 0.0f)) return;
  kqM34 turn;
  TurnMatrix(body, &mid, mid_speed * dt * kRadToDeg, &turn);
  // Uses the starting momentum with the full turn, so the half-step estimate affects only the axis
  // and angle of the turn.
  OmegaFromMomentum(&body->omega, &momentum, &turn, &body->moments);
  MarkChanged(body, KQ_DYN_ATTR_OMEGA);
}

void AngularVelocityFromMatrices(kqV3* out, const kqM34* first, const kqM34* second, float dt) {
  kq_V3_Set(out, 0.0f, 0.0f, 0.0f);
  // An unusable dt leaves the zero vector set above.
  if (!(dt > 0.0f) || !IsFinite(dt)) return;
  kqM34 inverse, rel;
  kq_M34_InvertRigid(&inverse, first);
  // TurnMatrix puts the turn in front of the old matrix, so second times the inverse of first
  // gives that turn back.
  kq_M34_MulInto(&rel, second, &inverse);
  kqQuat q;
  kq_Quat_FromM33(&q, &rel);
  // q and -q are one rotation; w >= 0 takes the turn of at most 180 degrees.
  const float sign = q.w < 0.0f ? -1.0f : 1.0f;
  float s = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z);
  // No measurable turn: out stays zero and the division by s below is avoided. NaN ends here too.
  if (!(s >= kNoSine)) return;
  // Rounding can push the length slightly above 1, outside the range of the arc sine.
  if (s > 1.0f) s = 1.0f;
  // q = (sin(a/2) u, cos(a/2)) for the turn by a about u: w = u a / dt.
  const float k = sign * 2.0f * kq_ArcSin(s) / (s * dt);
  // For 90 degrees about z in dt 0.5, q.z and s are about 0.7071, the arc sine is 0.7854 and k is
  // 4.443, so out.z is 3.1416 radians per unit of time.
  kq_V3_Set(out, q.x * k, q.y * k, q.z * k);
}

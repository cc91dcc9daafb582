// Transient and continuous actions of dynamic objects, and the integration
// of a free body's position and orientation from its velocities.
//
// A transient action is applied once, at the object's next action run, in
// the order the actions were queued (the newest request wins). A continuous
// action is applied at every run until its time runs out or it is removed.
// Records come from two pools of 64 per block, made by kq_Actions_Init.
//
// Kinds (dt: the step in seconds, m: "Mass"):
//   0 force            v += vector dt / m
//   1 impulse          v += vector / m
//   2 force at point   ApplyImpulseAtPoint (vector, point, dt)
//   3 impulse at point ApplyImpulseAtPoint (vector, point, 1)
//   4 acceleration     v += vector dt
//   5 linear drag      v reduced toward 0 by vector dt, never past 0
//   6 set velocity     v = vector
//   7 angular accel.   w += vector dt
//   8 angular drag     w reduced toward 0 by vector dt, never past 0
//   9 set spin         w = vector
// A zero or non-finite mass makes kinds 0 to 3 change nothing. Changing v
// ORs the "Global velocity" bit, changing w the "Local omega" bit and moving
// or turning the matrix the "Global dynamics matrix" bit into the body's
// changed_attributes.
//
// The needs-move byte is the body's asleep byte, the held word its
// placement word: a body whose byte is set, or whose held word is 2, takes
// no continuous actions.
//
// A NULL object answers KQ_ERROR_DYN_NOT_DYNAMIC from the functions with a
// code and does nothing in the others; a NULL vector counts as zero.
#ifndef KQ_DYNACTIONS_H
#define KQ_DYNACTIONS_H

#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;
struct kqPhysBody;

enum {
  KQ_ACTION_FORCE = 0,
  KQ_ACTION_IMPULSE = 1,
  KQ_ACTION_FORCE_AT_POINT = 2,
  KQ_ACTION_IMPULSE_AT_POINT = 3,
  KQ_ACTION_ACCELERATION = 4,
  KQ_ACTION_LINEAR_DRAG = 5,
  KQ_ACTION_SET_VELOCITY = 6,
  KQ_ACTION_ANGULAR_ACCELERATION = 7,
  KQ_ACTION_ANGULAR_DRAG = 8,
  KQ_ACTION_SET_SPIN = 9,
  KQ_ACTION_KINDS = 10,
  KQ_ACTIONS_PER_BLOCK = 64,
  KQ_ACTIONS_INITIAL_BLOCKS = 4
};

// Bits of the flags handed to kq_DynObject_RunActions (the low byte of the
// object's dynamics flags in the mechanics step).
enum : uint32_t {
  KQ_ACTION_RUN_MOVE = 0x1,          // move the origin by v dt
  KQ_ACTION_RUN_TURN = 0x2,          // turn by w dt
  KQ_ACTION_RUN_KEEP_MOMENTUM = 0x4  // turn keeping the angular momentum
};

// The action itself; alone, an element of the transient list.
struct kqTransientAction {
  uint32_t kind;      // KQ_ACTION_*
  uint32_t children;  // non-zero: also applied to the child bodies
  kqTransientAction* next;
  kqV3 vector;
  kqV3 point;  // body space; kinds 2 and 3
};

// A standing action in its object's continuous list.
struct kqContinuousAction {
  kqLump* object;
  kqTransientAction* action;
  float remaining;  // seconds; 0: until removed
  kqContinuousAction* next;
  kqContinuousAction** back;  // the word that points to this action
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqTransientAction) == 36, "kind, children, next, vector, point");
static_assert(sizeof(kqContinuousAction) == 20, "five words");
#endif

// ---- Pools ----------------------------------------------------------------------

// "[Dyn] Transient actions pool" and "[Dyn] Continuous actions pool", 64
// records a block, 4 blocks at once. 0, or KQ_ERROR_NO_MEMORY (what was made
// stays for kq_Actions_Shutdown). A second call makes nothing new.
int kq_Actions_Init(void);
// Destroys the pools that exist; 0. Every action must be gone by then.
int kq_Actions_Shutdown(void);
// The pool handles (0 when absent): 0 transient, 1 continuous.
uint32_t kq_Actions_PoolHandle(int index);

// ---- Queues and lists -----------------------------------------------------------

// Queues v = vector (kind 6) or w = vector (kind 9) for the next action run.
// 0, KQ_ERROR_DYN_NOT_DYNAMIC, or KQ_ERROR_NO_MEMORY (nothing queued).
int kq_DynObject_QueueSetVelocity(kqLump* object, const kqV3* vector, int children);
int kq_DynObject_QueueSetSpin(kqLump* object, const kqV3* vector, int children);
// Frees the transient list. 0 or KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_ClearTransientActions(kqLump* object);

// A continuous action of kind 4, 5 or 8 at the head of the continuous list
// (duration 0: until removed). Kind 4 clears the needs-move byte, 5 and 8 do
// not. NULL with kqgLast_error KQ_ERROR_DYN_NOT_DYNAMIC or
// KQ_ERROR_NO_MEMORY (nothing added).
kqContinuousAction* kq_DynObject_AddAccelerationAction(kqLump* object, const kqV3* vector,
                                                       float duration, int children);
kqContinuousAction* kq_DynObject_AddLinearDragAction(kqLump* object, const kqV3* vector,
                                                     float duration, int children);
kqContinuousAction* kq_DynObject_AddAngularDragAction(kqLump* object, const kqV3* vector,
                                                      float duration, int children);
// The same for any kind, with a zero vector and point; the byte is cleared
// unless the kind is 5 or 8. A kind above 9 is KQ_ERROR_INVALID_PARAMETER.
kqContinuousAction* AddContinuousAction(kqLump* object, uint32_t kind, float duration,
                                        int children);
// Sets the action's vector (NULL: zero); a NULL action is ignored.
void kq_DynObject_SetActionVector(kqContinuousAction* action, const kqV3* vector);
// Unlinks and frees the action and its record, forgets a medium link that
// names it and clears the needs-move byte. An action that is not the
// object's is left alone. 0 or KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_RemoveAction(kqLump* object, kqContinuousAction* action);
// Removes every continuous action and forgets the three medium links.
// 0 or KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_ClearContinuousActions(kqLump* object);
// Removes every continuous action but the medium's weight, linear drag and
// angular drag actions. 0 or KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_ClearOwnActions(kqLump* object);
// Gives the destination a copy (kind, remaining time, children flag, vector,
// point) of each continuous action of the source but its medium ones, in
// the source's order, ahead of its own. Onto the source itself: nothing.
// 0, KQ_ERROR_DYN_NOT_DYNAMIC, or KQ_ERROR_NO_MEMORY (the copies made so far
// stay).
int kq_DynObject_CopyContinuousActions(kqLump* destination, const kqLump* source);
// Clears the continuous actions, then queues v = 0 and w = 0 with the
// children flag. 0, KQ_ERROR_DYN_NOT_DYNAMIC or KQ_ERROR_NO_MEMORY.
int kq_DynObject_ResetActions(kqLump* object, int children);
// The body's change of v and of w made by its last continuous-action run;
// NULL without a body.
kqV3* kq_DynObject_GetActionLinearVelocity(kqLump* object);
kqV3* kq_DynObject_GetActionAngularVelocity(kqLump* object);

// ---- The run ----------------------------------------------------------------------

// The continuous actions (unless skip_continuous), the transient actions
// (unless skip_transient), then, for a body outside the physics, the move
// and turn the flags ask for (KQ_ACTION_RUN_*). A dt that is not a positive
// finite number does nothing. 0 or KQ_ERROR_DYN_NOT_DYNAMIC.
int kq_DynObject_RunActions(kqLump* object, float dt, uint32_t flags, int skip_transient,
                            int skip_continuous);
// The continuous actions of the body and of its physics subtree (and with
// siblings, of the bodies after it in its chain and their subtrees). Each
// body's change of v and w is kept in action_dv and action_dw.
void RunContinuousActions(kqPhysBody* body, float dt, int siblings);
// The transient actions of the same bodies, oldest first; the lists empty.
void RunTransientActions(kqPhysBody* body, float dt, int siblings);
// Applies the action to the body; with siblings also to the bodies after it
// in its chain, and with the action's children flag to its child bodies.
void ApplyAction(kqPhysBody* body, const kqTransientAction* action, float dt, int siblings);
// J = vector factor: v += J / m; w += (r x j) / I per component for r =
// point - centre of mass and j = J in the body's axes. A zero or non-finite
// mass changes nothing; a zero moment leaves that component of w alone.
void ApplyImpulseAtPoint(kqPhysBody* body, const kqV3* vector, const kqV3* point, float factor);

// ---- Integration ------------------------------------------------------------------

// Sets the needs-move byte; with move, the origin moves by v dt; with turn,
// RotateBody. The byte is cleared by a move or a turn. A non-finite v or w
// neither moves nor turns. The lump's matrix then takes the moved matrix.
// Fires trigger type 19 for a body that stopped (byte 0 before, still set)
// and 18 for one that started moving again (byte set before, now clear).
void MoveBodyByVelocities(kqPhysBody* body, int move, float dt, int turn, int keep_momentum);
// omega_step = w, then turns the matrix by w dt about the centre of mass:
// nothing for (|w| dt)^2 below 1e-7; one step without keep momentum, below
// 5 degrees, or without three positive moments; else ten-degree sub-steps
// (at most 400) that keep the angular momentum. A turn clears the byte.
void RotateBody(kqPhysBody* body, int keep_momentum, float dt);
// One turn by |w| dt about w (nothing below 1e-4 rad); with keep momentum
// w is carried so that the world angular momentum stays.
void IntegrateRotation(kqPhysBody* body, float dt, int keep_momentum);
// One midpoint turn that keeps the angular momentum: w at the half step from
// the momentum, then the turn by it and w from the momentum again.
void IntegrateRotationGyroscopic(kqPhysBody* body, float dt);
// out = the angular velocity, in the space of first, with which
// IntegrateRotation turns first into second within dt seconds (turns up to
// 180 degrees); zero for equal rotations or a dt that is not positive.
void AngularVelocityFromMatrices(kqV3* out, const kqM34* first, const kqM34* second, float dt);

#endif

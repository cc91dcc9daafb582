// The MECHANICS process: every piece of the dynamics run in a fixed order in
// steps of 40 ms, the rolling back to an older network state and stepping
// forward again, and the work after a frame's steps.
//
// Dynamics start-up registers the process in the frame timer (period 40 ms,
// kind 3, at most 5 steps a frame) and its "MECHANICS" replay session type.
// Nothing in the engine steps the timer's table: whatever drives the frame
// calls MechanicsTick for each step that falls due, MechanicsResimulate and
// MechanicsAfterTicks.
//
// One step (MechanicsStep): the frame time; received states of synchronised
// objects (0x8000) and the incoming queue; trigger types 0 and 9; the volume
// trees; the actions of every top-level object whose flags share a bit with
// 0x10007; the springs; the step hook; trigger types 1 and 10; the collision
// pass of every active list; trigger types 2 and 11; on the session host,
// the host stamp of every 0x20000 body in a ring with others; the collision
// events.
#ifndef KQ_DYNMECHANICS_H
#define KQ_DYNMECHANICS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

struct kqLump;
struct kqARSessionType;
struct kqDynObjectList;

// The step in ms, as the synchronisation code counts it.
enum { KQ_MECHANICS_PERIOD_MS = 40, KQ_MECHANICS_MAX_STEPS = 5, KQ_MECHANICS_PROCESS_KIND = 3 };

// Hooks a host may set; cleared at start-up and set by nothing in the engine.
typedef void (*kqDynStepHook)(void);
// (rows, count): called by the collector before anything else; its answer
// is the collector's.
typedef int (*kqDynContactHook)(kqContactRow** rows, int count);
// (count, events): called with the step's events before they are delivered.
typedef void (*kqDynCollisionEventsHook)(int32_t count, kqCollisionEvent* events);

// The frame time in ms of the step being run, a multiple of 40.
extern uint32_t kqgMechanics_frame_time;
// The frame's length in seconds as last given to the after-ticks callback
// or played back.
extern float kqgMechanics_step_length;
// The "MECHANICS" session type; NULL until registered.
extern kqARSessionType* kqgAR_mechanics;
extern kqDynStepHook kqgDyn_step_hook;
extern kqDynContactHook kqgDyn_contact_hook;
extern kqDynCollisionEventsHook kqgDyn_collision_events_hook;
// What the collision pass hands to DoCollisions; .contact is
// CollectCollisionEvents after start-up, NULL within a resimulated step.
extern kqContactCollector kqgContact_collector;

// The pieces the step, the resimulation and the after-ticks call outside
// the mechanics, in one table so that a test may point them at fakes.
struct kqMechanicsCalls {
  void (*apply_incoming_state)(kqLump* object, void* argument);
  void (*process_incoming)(kqPhysBody** first_body);
  void (*update_volume_trees)(void);
  int (*run_actions)(kqLump* object, float dt, uint32_t flags, int skip_transient,
                     int skip_continuous);
  void (*apply_springs)(void);
  int (*collision_pass)(kqDynObjectList* list);
  void (*process_collision_events)(void);
  uint32_t (*session_state)(void);
  int (*is_host)(void);
  void (*store_history)(uint32_t frame_time);
  int (*restore_history)(uint32_t frame_time);
  uint32_t (*frames_since)(uint32_t frame_time);
  void (*save_controls)(void);
  void (*restore_controls)(void);
  int (*restore_vehicle_controls)(uint32_t frame_time);
  int (*send_time_sync)(void);
  void (*remember_sent_frame)(void);
  void (*send_object_state)(kqLump* object, void* argument);
  void (*update_pools)(void);
};
// The real pieces, and the table the mechanics call through (the real one
// unless a test points it elsewhere).
extern const kqMechanicsCalls kqgMechanics_real_calls;
extern const kqMechanicsCalls* kqgMechanics_calls;

// Clears the three hooks.
void kq_Mechanics_ClearHooks(void);
// Claims the timer slot (kqgMechanics_process) and registers "MECHANICS"
// (record 4 bytes, no pointer word). 0, or KQ_ERROR_NO_MEMORY when the frame
// timer has no free slot. A process already registered is kept.
int RegisterMechanics(void);
// Installs CollectCollisionEvents as the contact collector.
void kq_Mechanics_InstallCollector(void);

// The tick of a step: 1, doing nothing while a replay plays back; in a
// session (state 3) the history of the frame is stored first.
int MechanicsTick(uint32_t ms, uint32_t frame_time);
// One step of ms milliseconds at the frame time. 0.
int MechanicsStep(uint32_t ms, uint32_t frame_time);
// Rolls back to the earliest restorable frame of the last received states
// and steps forward to frame_time again, without collision events. 0.
int MechanicsResimulate(uint32_t ms, uint32_t frame_time);
// After a frame's ticks: the step length, with b the frame time from the
// frame period, announcements, trigger types 3 (with a), 8 and 16, the
// object states when the time sync went out (a = 0), the pools and the
// "MECHANICS" record. 0.
int MechanicsAfterTicks(uint32_t ms, uint32_t a, uint32_t b);
// kqgMechanics_frame_time and the process's accumulated time = ms rounded up
// to a multiple of 40; above the largest multiple, that multiple.
void SetMechanicsFrameTime(uint32_t ms);
uint32_t kq_Mechanics_GetFrameTime(void);
uint32_t kq_Mechanics_GetPeriodMs(void);
// Playback of a "MECHANICS" record: the step length, then "Global dynamics
// matrix" announced for the whole dynamic-objects class. 0.
int PlayMechanics(uint32_t argument, void* record, uint32_t size, void* object, int direction);

#endif

/*
 * Runs the fixed 40 ms physics step and ties it to the timer, the network session and the replay
 * recorder. RegisterMechanics hands three callbacks to a timed process: MechanicsTick stores
 * history and steps, MechanicsResimulate rewinds to a stored frame and steps forward again, and
 * MechanicsAfterTicks announces matrices, fires the closing triggers and sends states. Both
 * stepping paths meet in MechanicsStep, where the order of incoming states, actions, springs,
 * collisions and events matters. They share kqgMechanics_frame_time as their clock and reach much
 * of the outside work through kqgMechanics_calls.
 */
#include "kq_DynMechanics.h"

#include <stddef.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_DataDist.h"
#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisionEvents.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynSprings.h"
#include "kq_DynObjects.h"
#include "kq_DynPools.h"
#include "kq_DynSynchronisation.h"
#include "kq_DynVolumes.h"
#include "kq_Lump.h"
#include "kq_Timer.h"

uint32_t kqgMechanics_frame_time = 0;
float kqgMechanics_step_length = 0.0f;
kqARSessionType* kqgAR_mechanics = NULL;
kqDynStepHook kqgDyn_step_hook = NULL;
kqDynContactHook kqgDyn_contact_hook = NULL;
kqDynCollisionEventsHook kqgDyn_collision_events_hook = NULL;
kqContactCollector kqgContact_collector = {NULL, NULL, NULL};

// The entries are matched to the fields of kqMechanicsCalls by position, so the two orders must
// change together.
const kqMechanicsCalls kqgMechanics_real_calls = {
    ApplyIncomingObjectState,
    kq_DynSync_ProcessIncoming,
    kq_VolumeTrees_Update,
    kq_DynObject_RunActions,
    kq_Springs_Apply,
    kq_Dynamics_CollisionPass,
    ProcessCollisionEvents,
    kq_DataDist_GetSessionState,
    kq_DataDist_IsHost,
    kq_DynSync_StoreHistory,
    kq_DynSync_RestoreHistory,
    kq_DynSync_FramesSince,
    kq_DynSync_SaveControls,
    kq_DynSync_RestoreControls,
    kq_DynSync_RestoreVehicleControls,
    kq_DynSync_SendTimeSync,
    RememberSentFrame,
    SendObjectState,
    kq_DynPools_Update,
};
// The step code calls through this pointer, so aiming it at another table replaces these functions
// without touching the step.
const kqMechanicsCalls* kqgMechanics_calls = &kqgMechanics_real_calls;

namespace {

// The period from the step of 0.04 s: the 0.0001 keeps the
// single-precision product from truncating to 39.
constexpr uint32_t kPeriodMs = static_cast<uint32_t>(0.04f * 1000.0f + 0.0001f);
static_assert(kPeriodMs == KQ_MECHANICS_PERIOD_MS, "the step is 40 ms");
// The largest multiple of the period an unsigned frame time holds.
const uint32_t kLastFrameTime = 0xFFFFFFFFu / KQ_MECHANICS_PERIOD_MS * KQ_MECHANICS_PERIOD_MS;

const uint32_t kSessionStateInSession = 3;

void Fire(int trigger) { kq_Trigger_Fire(kqgTrigger_types[trigger]); }

float Seconds(uint32_t ms) { return static_cast<float>(static_cast<double>(ms) * 0.001); }

// ---- Per-object pieces --------------------------------------------------------------

void ApplyIncoming(kqLump* object, void*) {
  kqgMechanics_calls->apply_incoming_state(object, NULL);
}

struct ActionRun {
  float dt;
};

void RunObjectActions(kqLump* object, void* arg) {
  const uint32_t flags = object->body->dyn_flags;
  // Objects with neither flag are skipped before the call; the low byte of the flags goes on to
  // the actions as it stands.
  if (!(flags & (KQ_DYN_FLAG_RUN_ACTIONS | KQ_DYN_FLAG_ACTION_KINDS))) return;
  kqgMechanics_calls->run_actions(object, static_cast<ActionRun*>(arg)->dt, flags & 0xFFu, 0, 0);
}

void CollisionPass(kqDynObjectList* list, void*) { kqgMechanics_calls->collision_pass(list); }

void StampHostFrame(kqLump* object, void*) {
  kqPhysBody* const body = object->body;
  // A body whose ring_next is itself is not stamped.
  if (body->ring_next != body) body->state_frame_time = kqgMechanics_frame_time;
}

void AnnounceMatrix(kqLump* object, void*) {
  kq_DynElement_AttributeChanged(object, KQ_DYN_ATTR_DYN_MATRIX);
}

void SendState(kqLump* object, void*) { kqgMechanics_calls->send_object_state(object, NULL); }

// ---- Resimulation ------------------------------------------------------------------

// The first frame from first up to last whose history can be restored;
// answers 0 and leaves *restart alone when none can.
int FindRestartFrame(uint32_t first, uint32_t last, uint32_t* restart) {
  // The end is tested after the try, so last itself is tried too. A successful try has already put
  // that frame's state back, and the caller steps on from there.
  for (uint32_t t = first;; t += KQ_MECHANICS_PERIOD_MS) {
    if (kqgMechanics_calls->restore_history(t) != 0) {
      *restart = t;
      return 1;
    }
    if (t >= last) return 0;
  }
}

void StepForward(uint32_t ms, uint32_t from, uint32_t to) {
  // to is stepped as well. History is stored before the step, as in MechanicsTick, so the entry
  // for t holds the state from which step t starts.
  for (uint32_t t = from;; t += KQ_MECHANICS_PERIOD_MS) {
    kqgMechanics_calls->restore_vehicle_controls(t);
    kqgMechanics_calls->store_history(t);
    // A repeated step delivers no collision events.
    const kqContactCollector saved = kqgContact_collector;
    // With no contact callback the repeated step collects nothing, so contacts already reported
    // are not reported again; the callback is put back straight after.
    kqgContact_collector.contact = NULL;
    MechanicsStep(ms, t);
    kqgContact_collector.contact = saved.contact;
    if (t >= to) return;
  }
}

}  // namespace

// ---- Registration ----------------------------------------------------------------

void kq_Mechanics_ClearHooks(void) {
  kqgDyn_step_hook = NULL;
  kqgDyn_contact_hook = NULL;
  kqgDyn_collision_events_hook = NULL;
}

int RegisterMechanics(void) {
  if (kqgMechanics_process == NULL) {
    kqgMechanics_process =
        kq_AddTimedProcess(kPeriodMs, KQ_MECHANICS_PROCESS_KIND, MechanicsTick, MechanicsResimulate,
                           MechanicsAfterTicks, KQ_MECHANICS_MAX_STEPS);
    // A later call may try again, since whatever is already registered is kept and not made twice.
    if (kqgMechanics_process == NULL) return KQ_ERROR_NO_MEMORY;
  }
  if (kqgAR_mechanics == NULL)
    kqgAR_mechanics = kq_AR_RegisterSessionType(sizeof(float), NULL, 0, PlayMechanics,
                                                KQ_AR_FLAG_NO_POINTER, 3, NULL, "MECHANICS");
  return 0;
}

void kq_Mechanics_InstallCollector(void) {
  kqgContact_collector.contact = CollectCollisionEvents;
  kqgContact_collector.unused = NULL;
  kqgContact_collector.ring_join = NULL;
}

// ---- The callbacks -----------------------------------------------------------------

int MechanicsTick(uint32_t ms, uint32_t frame_time) {
  if (kq_AR_IsPlaying()) return 1;
  // The state is stored before the step changes it, and only in a session, so that
  // MechanicsResimulate has frames to go back to.
  if (kqgMechanics_calls->session_state() == kSessionStateInSession)
    kqgMechanics_calls->store_history(frame_time);
  MechanicsStep(ms, frame_time);
  return 1;
}

int MechanicsStep(uint32_t ms, uint32_t frame_time) {
  // The clock is set first because later parts of the step, such as StampHostFrame, read it.
  SetMechanicsFrameTime(frame_time);
  // Received states come before any force.
  kq_DynObjects_ForEachInTrees(ApplyIncoming, NULL, KQ_DYN_FLAG_SYNCHRONISED);
  kqgMechanics_calls->process_incoming(kq_DynObjectList_GetBodies(kqgDyn_default_list));
  Fire(KQ_TRIGGER_STEP_START);
  Fire(KQ_TRIGGER_PERIODIC_STEP_START);
  kqgMechanics_calls->update_volume_trees();

  ActionRun run = {Seconds(ms)};
  kq_DynObjects_ForEachRoot(RunObjectActions, &run);
  // Springs act after the actions.
  kqgMechanics_calls->apply_springs();
  if (kqgDyn_step_hook != NULL) kqgDyn_step_hook();
  Fire(KQ_TRIGGER_BEFORE_COLLISIONS);
  // The periodic triggers are reached by offset from KQ_TRIGGER_PERIODIC_STEP_START, so their
  // numbers must stay in sequence.
  Fire(KQ_TRIGGER_PERIODIC_STEP_START + 1);

  kq_DynObjectLists_ForEach(CollisionPass, NULL);
  Fire(KQ_TRIGGER_STEP_END);
  Fire(KQ_TRIGGER_PERIODIC_STEP_START + 2);

  if (kqgMechanics_calls->is_host())
    kq_DynObjects_ForEachInTrees(StampHostFrame, NULL, KQ_DYN_FLAG_HOST_FRAME_STAMP);
  // Collision events go out only after the step's last triggers.
  kqgMechanics_calls->process_collision_events();
  return 0;
}

int MechanicsResimulate(uint32_t ms, uint32_t frame_time) {
  if (kq_AR_IsPlaying()) return 0;
  Fire(KQ_TRIGGER_RESIMULATION);
  Fire(KQ_TRIGGER_PERIODIC_STEP_START + 6);
  // Frames are replayed only when the last one stepped is the one asked about; the two triggers
  // above fire either way.
  if (kqgMechanics_frame_time != frame_time) return 0;
  const uint32_t n = kqgMechanics_calls->frames_since(frame_time + KQ_MECHANICS_PERIOD_MS);
  if (n < 1) return 0;

  kqgMechanics_calls->save_controls();
  // No frame before time 0 is tried.
  uint32_t back = n - 1;
  // With frame_time 400 and n = 3, back is 2 and first is 320, so 320, 360 and 400 are tried. With
  // frame_time 40 and n = 5, back is cut from 4 to 1 and first is 0, where the subtraction would
  // otherwise wrap.
  if (back > frame_time / KQ_MECHANICS_PERIOD_MS) back = frame_time / KQ_MECHANICS_PERIOD_MS;
  const uint32_t first = frame_time - back * KQ_MECHANICS_PERIOD_MS;
  uint32_t restart = first;
  if (FindRestartFrame(first, frame_time, &restart)) StepForward(ms, restart, frame_time);
  // StepForward loads the vehicle controls of old frames, so the present controls are saved before
  // the replay and put back here, even when no frame could be restored.
  kqgMechanics_calls->restore_controls();
  return 0;
}

int MechanicsAfterTicks(uint32_t ms, uint32_t a, uint32_t b) {
  if (kq_AR_IsPlaying()) return 0;
  kqgMechanics_step_length = Seconds(ms);
  if (b != 0) SetMechanicsFrameTime(kq_GetFramePeriodMs());
  kq_DynObjects_ForEachInTrees(AnnounceMatrix, NULL, KQ_DYN_FLAG_ANNOUNCE_MATRIX);
  if (a != 0) Fire(KQ_TRIGGER_AFTER_TICKS_ASKED);
  Fire(KQ_TRIGGER_AFTER_TICKS);
  Fire(KQ_TRIGGER_PERIODIC_AFTER_TICKS);
  // States go out only when send_time_sync answers 1, and the sent frame is remembered before the
  // first of them.
  if (a == 0 && kqgMechanics_calls->send_time_sync() == 1) {
    kqgMechanics_calls->remember_sent_frame();
    kq_DynObjects_ForEachInTrees(SendState, NULL, KQ_DYN_FLAG_SYNCHRONISED);
  }
  kqgMechanics_calls->update_pools();
  if (kqgAR_mechanics != NULL) kq_AR_Record(kqgAR_mechanics, NULL, &kqgMechanics_step_length);
  return 0;
}

void SetMechanicsFrameTime(uint32_t ms) {
  const uint32_t period = KQ_MECHANICS_PERIOD_MS;
  uint32_t t = ms / period * period;
  // Times round up to a multiple of the period: 1 gives 40, 41 gives 80 and 80 stays. Near the top
  // of the range, 4294967290 is held at 4294967280, since one more period would wrap round to a
  // small time.
  if (t < ms) t = t >= kLastFrameTime ? kLastFrameTime : t + period;
  kqgMechanics_frame_time = t;
  // The timer's own count follows, so during a replay it goes back with the old frames and ends on
  // the current one again.
  if (kqgMechanics_process != NULL) kqgMechanics_process->accumulated_time = t;
}

uint32_t kq_Mechanics_GetFrameTime(void) { return kqgMechanics_frame_time; }

uint32_t kq_Mechanics_GetPeriodMs(void) { return KQ_MECHANICS_PERIOD_MS; }

int PlayMechanics(uint32_t, void* record, uint32_t, void*, int) {
  if (record == NULL) return 0;
  // The record is the one float that MechanicsAfterTicks wrote; copying its bytes needs no
  // alignment of record.
  memcpy(&kqgMechanics_step_length, record, sizeof kqgMechanics_step_length);
  if (kqgDyn_object_class != NULL)
    kq_DynClass_AttributeChanged(kqgDyn_object_class, KQ_DYN_ATTR_DYN_MATRIX);
  return 0;
}

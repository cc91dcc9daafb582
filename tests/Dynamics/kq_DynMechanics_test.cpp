// The MECHANICS process: its registration, the frame time, the order of one
// step (as a trace of trigger bindings and of fakes in place of the pieces
// outside the mechanics), playback, the resimulation and the work after the
// ticks.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviourTypes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisionEvents.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjectAttributes.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"
#include "kq_Timer.h"

namespace {

// Shared log that the fakes, the step hook and the bound triggers append to as they are called.
// Because they all write to one vector, comparing it with an expected list checks both which calls
// were made and their relative order. It has file scope because the fakes are plain functions with
// no context argument, so each test must start from a cleared log.
std::vector<std::string> trace;

// Falls back to "?" for a null lump or a lump with no name, so a bad argument shows up as a trace
// mismatch instead of a crash.
std::string Name(const kqLump* o) { return o && o->name ? o->name : "?"; }

// ---- Fakes ---------------------------------------------------------------------------

uint32_t fake_session_state = 0;
int fake_is_host = 0;
uint32_t fake_frames_since = 0;
// Frame times for which FakeRestoreHistory reports success. An empty vector makes every restore
// fail.
std::vector<uint32_t> restorable;
int fake_time_sync = 0;

void FakeIncoming(kqLump* o, void*) { trace.push_back("incoming " + Name(o)); }
// Logs the global frame time as it stands at the moment of the call, so each entry shows which
// frame the step ran for. The suffix appears only while the contact collector is unset, which is
// how the resimulation test sees that it was taken away during the steps.
void FakeProcessIncoming(kqPhysBody** first) {
  EXPECT_EQ(kq_DynObjectList_GetBodies(kqgDyn_default_list), first);
  trace.push_back("process incoming " + std::to_string(kqgMechanics_frame_time) +
                  (kqgContact_collector.contact == NULL ? " no collector" : ""));
}
void FakeVolumes() { trace.push_back("volumes"); }
// The expected 0.04f is the 40 ms step in seconds, so a caller passing milliseconds fails here.
// The flags go into the trace to show which of an object's flag bits reach the actions.
int FakeRunActions(kqLump* o, float dt, uint32_t flags, int skip_transient, int skip_continuous) {
  EXPECT_EQ(0.04f, dt);
  EXPECT_EQ(0, skip_transient);
  EXPECT_EQ(0, skip_continuous);
  trace.push_back("actions " + Name(o) + " " + std::to_string(flags));
  return 0;
}
void FakeSprings() { trace.push_back("springs"); }
int FakePass(kqDynObjectList* list) {
  trace.push_back(list == kqgDyn_default_list ? "pass default" : "pass other");
  return 0;
}
void FakeEvents() { trace.push_back("events"); }
uint32_t FakeSessionState() { return fake_session_state; }
// The query is logged as well as answered, which fixes the point in the step at which the host
// check happens.
int FakeIsHost() {
  trace.push_back("is host");
  return fake_is_host;
}
void FakeStoreHistory(uint32_t t) { trace.push_back("store " + std::to_string(t)); }
// Logs the attempt before looking it up, so failed restores appear in the trace too and the search
// for a restart frame can be followed.
int FakeRestoreHistory(uint32_t t) {
  trace.push_back("restore " + std::to_string(t));
  for (uint32_t r : restorable)
    if (r == t) return 1;
  return 0;
}
uint32_t FakeFramesSince(uint32_t t) {
  trace.push_back("frames since " + std::to_string(t));
  return fake_frames_since;
}
void FakeSaveControls() { trace.push_back("save controls"); }
void FakeRestoreControls() { trace.push_back("restore controls"); }
int FakeVehicleControls(uint32_t t) {
  trace.push_back("vehicle " + std::to_string(t));
  return 1;
}
int FakeTimeSync() {
  trace.push_back("time sync");
  return fake_time_sync;
}
void FakeRememberSent() { trace.push_back("remember sent"); }
void FakeSendState(kqLump* o, void*) { trace.push_back("send " + Name(o)); }
void FakePools() { trace.push_back("pools"); }

// Filled by position, so the order must match the fields of kqMechanicsCalls. Several of these
// fakes share the signature void(), and swapping two of them would still compile but would log the
// wrong names.
const kqMechanicsCalls kFakes = {
    FakeIncoming,     FakeProcessIncoming, FakeVolumes,
    FakeRunActions,   FakeSprings,         FakePass,
    FakeEvents,       FakeSessionState,    FakeIsHost,
    FakeStoreHistory, FakeRestoreHistory,  FakeFramesSince,
    FakeSaveControls, FakeRestoreControls, FakeVehicleControls,
    FakeTimeSync,     FakeRememberSent,    FakeSendState,
    FakePools,
};

void StepHook() { trace.push_back("hook"); }

// Turns the trigger pointer back into its index in kqgTrigger_types, so the expected traces can
// name triggers by number.
int RecordTrigger(void*, kqTriggerType* trigger) {
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++)
    if (kqgTrigger_types[i] == trigger) trace.push_back("trigger " + std::to_string(i));
  return 0;
}

// Starts the dynamics for each test and owns the lumps and lists made through its helpers. The
// calls table stays the real one until a test points it at kFakes, usually after its objects and
// bindings exist.
class DynMechanics : public ::testing::Test {
protected:
  void SetUp() override {
    // Taken before the startup so that the matching EndDynamicsTest, the last call in TearDown,
    // covers everything in between.
    BeginDynamicsTest(&before_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    shape_.first = &form_;
    // The log and the fakes' answers are globals that outlive the fixture object, so they are
    // reset here or one test's settings would leak into the next.
    trace.clear();
    fake_session_state = 0;
    fake_is_host = 0;
    fake_frames_since = 0;
    restorable.clear();
    fake_time_sync = 0;
  }
  void TearDown() override {
    // The real calls and the empty hook go back first, so that nothing in the teardown or in a
    // later test reaches a fake.
    kqgMechanics_calls = &kqgMechanics_real_calls;
    kqgDyn_step_hook = NULL;
    // Lumps go in reverse order of creation and before the lists, so no list is freed while an
    // object made by Object() is still in it. The shutdown has to come after both.
    for (auto it = lumps_.rbegin(); it != lumps_.rend(); ++it) kq_Lump_Destroy(*it);
    lumps_.clear();
    for (kqDynObjectList* list : lists_) kq_DynObjectList_Free(list);
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(before_);
  }

  // Creates a dynamic object and puts it in the given list, or in the default list when none is
  // given. The flags decide which parts of the step touch it. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  kqLump* Object(const char* name, uint32_t flags, kqDynObjectList* list = NULL) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    EXPECT_EQ(
        0, kq_DynObjectList_AddObject(list ? list : kqgDyn_default_list, lump, NULL, NULL, flags));
    return lump;
  }
  // The active word decides whether a step visits the list. TearDown frees the list, so callers
  // must not.
  kqDynObjectList* List(uint32_t active) {
    kqDynObjectList* list = kq_DynObjectList_Create(0);
    list->active = active;
    lists_.push_back(list);
    return list;
  }
  // Bindings on a dynamic object in no list record the firings of the
  // trigger types.
  void BindAll() {
    // The watcher is kept out of every list so that it adds no "actions", "incoming" or "send"
    // entries of its own to the traces.
    kqLump* watcher = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "watcher");
    lumps_.push_back(watcher);
    ASSERT_EQ(watcher, kq_DynObject_Create(watcher, &shape_, NULL));
    // Word 1 (or a periodic word 1 with period 0) fires every time.
    static const kqPeriodicTrigger periodic = {1, 0.0f, 0.0f};
    // Only these indices are recorded; a firing of another type leaves no trace. Those from 9 to
    // 16 get a pointer to the periodic record, the others the bare word 1 cast to a pointer.
    for (int t : {0, 1, 2, 3, 7, 8, 9, 10, 11, 15, 16}) {
      const void* source = t >= 9 && t <= 16 ? static_cast<const void*>(&periodic)
                                             : reinterpret_cast<const void*>(1);
      ASSERT_TRUE(kq_Behaviour_Bind(watcher, kqgTrigger_types[t],
                                    kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0, source,
                                    reinterpret_cast<const void*>(&RecordTrigger)) != NULL);
    }
  }

  kqMemStats before_;
  kqForm form_ = {};
  kqShape shape_ = {};
  std::vector<kqLump*> lumps_;
  std::vector<kqDynObjectList*> lists_;
};

using Trace = std::vector<std::string>;

// ---- Registration and the frame time --------------------------------------------------

TEST_F(DynMechanics, StartupRegistersTheProcessSessionTypeAndCollector) {
  const kqTimedProcess* p = kqgMechanics_process;
  ASSERT_TRUE(p != NULL);
  EXPECT_EQ(40u, p->period);
  EXPECT_EQ(3u, p->kind);
  EXPECT_EQ(5u, p->max_steps);
  EXPECT_TRUE(p->tick == MechanicsTick);
  EXPECT_TRUE(p->resimulate == MechanicsResimulate);
  EXPECT_TRUE(p->after_ticks == MechanicsAfterTicks);
  const kqARSessionType* t = kqgAR_mechanics;
  ASSERT_TRUE(t != NULL);
  EXPECT_STREQ("MECHANICS", t->name);
  // Four bytes are one float: the step length that PlayMechanics reads back and
  // MechanicsAfterTicks records.
  EXPECT_EQ(4u, t->record_size);
  EXPECT_TRUE(t->size_callback == NULL);
  EXPECT_EQ(0u, t->callback_argument);
  EXPECT_TRUE(t->playback == PlayMechanics);
  EXPECT_EQ(2u, t->flags);
  EXPECT_EQ(3u, t->playback_word);
  EXPECT_TRUE(t->reverse_playback == NULL);
  EXPECT_TRUE(kqgContact_collector.contact == CollectCollisionEvents);
  EXPECT_TRUE(kqgContact_collector.ring_join == NULL);
  EXPECT_TRUE(kqgDyn_step_hook == NULL && kqgDyn_contact_hook == NULL &&
              kqgDyn_collision_events_hook == NULL);
  EXPECT_EQ(40u, kq_Mechanics_GetPeriodMs());

  // A second call registers nothing new.
  int used = 0;
  // Counts the occupied process slots, so a duplicate registration would show up below even if
  // kqgMechanics_process still held the old pointer.
  for (const kqTimedProcess& slot : kqgTimed_processes) used += slot.kind != 0;
  ASSERT_EQ(0, kq_DynObjects_Init());
  EXPECT_EQ(p, kqgMechanics_process);
  EXPECT_EQ(t, kqgAR_mechanics);
  int again = 0;
  for (const kqTimedProcess& slot : kqgTimed_processes) again += slot.kind != 0;
  EXPECT_EQ(used, again);
}

// Rounds up to a multiple of 40: 41 gives 80, while 40 stays 40. The top of the range is the hard
// part. 4294967257 + 39 is exactly 2^32, so adding first and dividing afterwards would wrap to 0
// instead of giving 4294967280. That value is the largest multiple of 40 in 32 bits, so anything
// above it comes down to it.
TEST_F(DynMechanics, FrameTimeRoundsUpToTheStepAndNeverWraps) {
  struct Case {
    uint32_t ms, frame_time;
  } const cases[] = {{0, 0},
                     {1, 40},
                     {40, 40},
                     {41, 80},
                     {79, 80},
                     {80, 80},
                     {4294967280u, 4294967280u},
                     {4294967257u, 4294967280u},
                     {4294967281u, 4294967280u},
                     {0xFFFFFFFFu, 4294967280u}};
  for (const Case& c : cases) {
    SetMechanicsFrameTime(c.ms);
    EXPECT_EQ(c.frame_time, kq_Mechanics_GetFrameTime()) << c.ms;
    // The process's accumulated time must move together with the frame time.
    EXPECT_EQ(c.frame_time, kqgMechanics_process->accumulated_time) << c.ms;
  }
}

TEST_F(DynMechanics, PlayMechanicsSetsTheStepLengthAndAnnouncesTheMatrix) {
  kqLump* o = Object("o", 0);
  const uint32_t watched = kqgAttr_bits[KQ_DYN_ATTR_VELOCITY_AT_START];
  o->dyn_element->tracked_mask |= watched;
  // The dependency turns an announced change of the matrix into a changed bit for the watched
  // attribute, which makes the announcement visible in changed_mask.
  kqDependency* d =
      kq_Dependency_Create(o, kqgAttr_bits[KQ_DYN_ATTR_DYN_MATRIX], NULL, watched, NULL);
  ASSERT_TRUE(d != NULL);
  // Clears bits left over from creating the object; otherwise the check after the playback could
  // pass without any announcement.
  FlushChangedAttributes(o, 0xFFFFFFFFu, 0);
  ASSERT_EQ(0u, o->dyn_element->changed_mask & watched);
  const float length = 0.033f;
  EXPECT_EQ(0, PlayMechanics(0, const_cast<float*>(&length), 4, NULL, 1));
  EXPECT_EQ(length, kqgMechanics_step_length);
  EXPECT_NE(0u, o->dyn_element->changed_mask & watched) << "announced for the class";
  FlushChangedAttributes(o, 0xFFFFFFFFu, 0);
  kq_Dependency_Free(d);
  // A null record is accepted: the call still returns 0 and the step length keeps its earlier
  // value.
  EXPECT_EQ(0, PlayMechanics(0, NULL, 4, NULL, 1));
  EXPECT_EQ(length, kqgMechanics_step_length);
}

// ---- The step ---------------------------------------------------------------------------

TEST_F(DynMechanics, StepRunsItsPiecesInOrder) {
  kqDynObjectList* other = List(1);
  List(0);  // inactive: no pass
  kqLump* synced = Object("synced", 0x8000);
  kqLump* kinds = Object("kinds", 0x5);
  Object("still", 0x1000);
  // Flag 0x10000 alone is enough to have the actions run, but they receive flags 0, whereas
  // "kinds" passes its 5 through. "still" with 0x1000 has no actions at all.
  kqLump* visited = Object("visited", 0x10000, other);
  kqLump* stamped = Object("stamped", 0x20000);
  kqLump* alone = Object("alone", 0x20000);
  (void)synced;
  (void)kinds;
  (void)visited;
  // Two objects with the same flag that differ only in their ring: a null link gets the stamp, a
  // link to itself does not.
  stamped->body->ring_next = NULL;
  alone->body->ring_next = alone->body;
  BindAll();
  kqgDyn_step_hook = StepHook;
  kqgMechanics_calls = &kFakes;
  fake_is_host = 1;

  EXPECT_EQ(0, MechanicsStep(40, 121));
  const Trace expected = {
      "incoming synced", "process incoming 160", "trigger 0", "trigger 9", "volumes",
      // Top-level objects of the active lists, newest list first.
      "actions visited 0", "actions kinds 5", "springs", "hook", "trigger 1", "trigger 10",
      "pass other", "pass default", "trigger 2", "trigger 11", "is host", "events"};
  EXPECT_EQ(expected, trace);
  EXPECT_EQ(160u, stamped->body->state_frame_time);
  EXPECT_EQ(0u, alone->body->state_frame_time) << "a ring of itself is not stamped";

  // Not the host: no stamp. Without the hook: no call.
  trace.clear();
  fake_is_host = 0;
  kqgDyn_step_hook = NULL;
  // Uses 200 so that a wrongly written stamp would differ from the 160 left by the first step.
  EXPECT_EQ(0, MechanicsStep(40, 200));
  EXPECT_EQ(160u, stamped->body->state_frame_time);
  EXPECT_EQ(std::string("events"), trace.back());
  for (const std::string& s : trace) EXPECT_NE("hook", s);
}

TEST_F(DynMechanics, TickStepsUnlessPlayingBackAndStoresHistoryInASession) {
  BindAll();
  kqgMechanics_calls = &kFakes;
  AR_SetMode(3, 0, 1, 0);
  EXPECT_EQ(1, MechanicsTick(40, 400));
  // Passes the current frame time on purpose, so that only the playback mode can be what stops the
  // resimulation, not a frame mismatch.
  EXPECT_EQ(0, MechanicsResimulate(40, kqgMechanics_frame_time));
  EXPECT_EQ(0, MechanicsAfterTicks(40, 1, 1));
  EXPECT_TRUE(trace.empty()) << "nothing while a replay plays back";
  AR_SetMode(0, 0, 0, 0);

  fake_session_state = 3;
  EXPECT_EQ(1, MechanicsTick(40, 400));
  ASSERT_GE(trace.size(), 2u);
  // The history is stored before the step runs, so it holds the state at the start of frame 400.
  // With session state 2 below, the trace begins directly with the step.
  EXPECT_EQ("store 400", trace[0]);
  EXPECT_EQ("process incoming 400", trace[1]);
  trace.clear();
  fake_session_state = 2;
  EXPECT_EQ(1, MechanicsTick(40, 440));
  EXPECT_EQ("process incoming 440", trace[0]);
}

// The frames to redo end at the current one. With frame time 400 and 3 frames, the oldest is 440 -
// 3 * 40 = 320. Restores are tried forward from there until one succeeds, and every frame from
// that point to 400 is stepped again. If none succeeds, no step runs, but the saved controls are
// still put back.
TEST_F(DynMechanics, ResimulationStepsFromTheRestartFrameWithoutCollector) {
  struct Case {
    const char* what;
    uint32_t frame_time;  // kqgMechanics_frame_time
    uint32_t asked;       // the frame time handed to the callback
    // Answer of FakeFramesSince. With 4 frames at time 40 the start would be 80 - 160, below zero,
    // so it is held at 0 instead of wrapping.
    uint32_t frames;
    std::vector<uint32_t> restorable;
    Trace tail;  // after the two triggers
  } const cases[] = {
      {"restart at the oldest",
       400,
       400,
       3,
       {320},
       {"frames since 440", "save controls", "restore 320", "vehicle 320", "store 320",
        "process incoming 320 no collector", "vehicle 360", "store 360",
        "process incoming 360 no collector", "vehicle 400", "store 400",
        "process incoming 400 no collector", "restore controls"}},
      {"restart later",
       400,
       400,
       3,
       {360, 400},
       {"frames since 440", "save controls", "restore 320", "restore 360", "vehicle 360",
        "store 360", "process incoming 360 no collector", "vehicle 400", "store 400",
        "process incoming 400 no collector", "restore controls"}},
      {"nothing restorable",
       400,
       400,
       3,
       {},
       {"frames since 440", "save controls", "restore 320", "restore 360", "restore 400",
        "restore controls"}},
      {"never before time 0",
       40,
       40,
       4,
       {0},
       {"frames since 80", "save controls", "restore 0", "vehicle 0", "store 0",
        "process incoming 0 no collector", "vehicle 40", "store 40",
        "process incoming 40 no collector", "restore controls"}},
      {"no received frames", 400, 400, 0, {0}, {"frames since 440"}},
      {"another frame", 400, 360, 3, {320}, {}},
  };
  BindAll();
  kqgMechanics_calls = &kFakes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace.clear();
    // Set anew for each case, because the resimulation compares it with the time it is handed. In
    // "another frame" 360 differs from 400, so nothing follows the two triggers.
    SetMechanicsFrameTime(c.frame_time);
    fake_frames_since = c.frames;
    restorable = c.restorable;
    EXPECT_EQ(0, MechanicsResimulate(40, c.asked));
    Trace expected = {"trigger 7", "trigger 15"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // The steps' own triggers and pieces are left out of the comparison.
    Trace seen;
    for (const std::string& s : trace) {
      // rfind with position 0 is a prefix test. Triggers 7 and 15 are kept, so firing them again
      // inside a step would still fail the comparison.
      const bool step_piece = s.rfind("trigger", 0) == 0 && s != "trigger 7" && s != "trigger 15";
      if (!step_piece && s != "volumes" && s != "springs" && s != "is host" && s != "events" &&
          s != "pass default")
        seen.push_back(s);
    }
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(kqgContact_collector.contact == CollectCollisionEvents) << "restored";
    // The steps move the global frame time through the older frames, so it must be back at the
    // current frame afterwards.
    EXPECT_EQ(c.frame_time, kqgMechanics_frame_time);
  }
}

// ---- After the ticks --------------------------------------------------------------------

TEST_F(DynMechanics, AfterTicksAnnouncesFiresSendsAndRecords) {
  kqLump* announced = Object("announced", 0x4000);
  kqLump* synced = Object("synced", 0x8000);
  Object("plain", 0x1);
  (void)synced;
  const uint32_t watched = kqgAttr_bits[KQ_DYN_ATTR_VELOCITY_AT_START];
  announced->dyn_element->tracked_mask |= watched;
  kqDependency* d =
      kq_Dependency_Create(announced, kqgAttr_bits[KQ_DYN_ATTR_DYN_MATRIX], NULL, watched, NULL);
  ASSERT_TRUE(d != NULL);
  // Clears earlier changes so that the bit checked after the first call can only come from that
  // call.
  FlushChangedAttributes(announced, 0xFFFFFFFFu, 0);
  BindAll();
  kqgMechanics_calls = &kFakes;
  fake_time_sync = 1;
  // Recording, so the MECHANICS record can be read back.
  static uint8_t ring[4096];
  // The buffer is static, so the address handed to the replay stays valid after the test body
  // returns.
  ASSERT_EQ(0, AR_SetUp(ring, sizeof ring, 2, 512));
  AR_SetMode(3, 1, 0, 0);

  // a = 1: trigger 3, no states sent.
  SetMechanicsFrameTime(400);
  // The time sync fake would answer 1 here, yet it is not even asked: a = 1 skips the whole
  // sending branch. With b = 0 the frame time stays at 400.
  EXPECT_EQ(0, MechanicsAfterTicks(33, 1, 0));
  EXPECT_EQ((Trace{"trigger 3", "trigger 8", "trigger 16", "pools"}), trace);
  EXPECT_EQ(400u, kqgMechanics_frame_time);
  EXPECT_NE(0u, announced->dyn_element->changed_mask & watched);
  FlushChangedAttributes(announced, 0xFFFFFFFFu, 0);
  // The product is formed in double and then narrowed. The exact comparison relies on the same
  // order of operations, since 33 * 0.001f could round differently.
  EXPECT_EQ(static_cast<float>(33 * 0.001), kqgMechanics_step_length);
  kqARRingView view;
  AR_GetRing(&view);
  ASSERT_TRUE(view.oldest != NULL);
  EXPECT_EQ(kqgAR_mechanics->id, view.oldest[2]);
  EXPECT_EQ(1u, view.oldest[3]);
  float recorded;
  memcpy(&recorded, view.oldest + 4, 4);
  EXPECT_EQ(kqgMechanics_step_length, recorded) << "no pointer word before the value";

  // a = 0 with the time sync sent; b takes the frame time from the period.
  trace.clear();
  const uint32_t period = kqgFrame_timer.frame_period;
  // A period of 57 is not a multiple of 40, so the 80 expected below shows that it goes through
  // the same rounding. The timer is global, so the old period is put back right after the call.
  kqgFrame_timer.frame_period = 57;
  EXPECT_EQ(0, MechanicsAfterTicks(40, 0, 1));
  kqgFrame_timer.frame_period = period;
  EXPECT_EQ(80u, kqgMechanics_frame_time);
  // Only the object with 0x8000 is sent, and only after the time sync has succeeded and the sent
  // state has been remembered. The pools come last on every path tested here.
  EXPECT_EQ(
      (Trace{"trigger 8", "trigger 16", "time sync", "remember sent", "send synced", "pools"}),
      trace);
  // Without the time sync: nothing sent.
  trace.clear();
  fake_time_sync = 0;
  EXPECT_EQ(0, MechanicsAfterTicks(40, 0, 0));
  EXPECT_EQ((Trace{"trigger 8", "trigger 16", "time sync", "pools"}), trace);
  // Leaves the recording mode so that later tests do not write into the ring. Pending changes are
  // then flushed while the dependency still exists, and only after that is it freed.
  AR_SetMode(1, 0, 0, 0);
  FlushChangedAttributes(announced, 0xFFFFFFFFu, 0);
  kq_Dependency_Free(d);
}

}  // namespace

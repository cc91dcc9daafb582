// The sound front end: start-up and shutdown, instance flags and the voice
// changes they cause, which instances get voices, play ranges, speeds and
// frequencies, volumes, 3D placement, reverse playback and the replay
// records. The sources hold no sample data, so no driver gives their voices
// buffers and both builds see the same front end.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_ActionReplayLocal.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Sound.h"
#include "kq_SoundDriver.h"
#include "kq_Timer.h"

namespace {

// The running clock at the given time: with timing off the platform clock
// reads 0, so the time is minus the frame start.
void SetClock(float seconds) {
  // For 1.5 s the frame start is 0 - 1500, which wraps round; subtracting it from a clock of 0
  // wraps back to 1500 ms. The added 0.5 rounds to the nearest millisecond. The time must not be
  // negative, since it is converted to an unsigned number.
  kqgFrame_timer.timing_on = 0;
  kqgFrame_timer.frame_start = 0u - (uint32_t)(seconds * 1000.0f + 0.5f);
}

class SoundTest : public ::testing::Test {
protected:
  // The order matters: the sound front end takes its pools from the memory system and registers
  // its replay session types, so both of those systems have to be up before it starts.
  void SetUp() override {
    MemInit(NULL);
    kq_AR_Init();
    SetClock(0.0f);
    kq_InitSound();
    ASSERT_EQ(1u, kqgSound.started);
    // The device's rates play no part unless a test sets them.
    kqgSound.min_sample_rate = kqgSound.max_sample_rate = 0;
    // Zeroing leaves the source without sample data, sets or default flags. A voice given to it
    // therefore has nothing to play, and the update after the one that hands out the voice finds
    // the sound finished. Many tests count updates on that basis.
    memset(&source_, 0, sizeof source_);
    source_.base_frequency = 1000.0f;
    source_.length = 2.0f;
    source_.kind = 5;
    source_.default_volume = 0.8f;
    source_.default_frequency_scale = 1.0f;
    source_.default_speed = 1.0f;
    // Longer than the 2 s of the source, so it does not shorten a sound unless a test lowers it.
    source_.default_longest_play_time = 100.0f;
  }
  // Takes things down in the reverse order of SetUp, because sound still has pools to destroy and
  // session types in use while it shuts down.
  void TearDown() override {
    kq_ShutdownSound();
    kq_AR_Shutdown();
    SetClock(0.0f);
    MemShutdown();
  }

  // The five zeros are volume, frequency scale, duration, range start and range end, and a zero in
  // each asks for the source's own value. The instance is freed after it finishes, so the pointer
  // returned is good only until the update that frees it.
  kqSoundInstance* Play(uint32_t flags = 0) {
    return kq_Sound_Play(&source_, flags, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NULL, NULL, NULL, NULL,
                         NULL, NULL);
  }

  // A playing instance that holds a voice, its changes cleared.
  kqSoundInstance* PlayWithVoice(uint32_t flags) {
    // Exactly one update is run: it hands out the voice, while a second would already end the
    // sound, whose voice has no buffer.
    kqSoundInstance* instance = Play(flags);
    kq_Sound_Update();
    EXPECT_TRUE(instance->voice != NULL);
    EXPECT_EQ(0, instance->voice->changes);
    return instance;
  }

  // Usable only while sound is started, since shutdown sets the group array to null.
  kqVoiceGroup& Group() { return kqgSound.voice_groups[0]; }

  kqSoundSource source_;
};

// Follows only the next links, so it serves the free list and the used list alike and counts an
// empty list as 0.
int CountList(const kqVoice* voice) {
  int n = 0;
  for (; voice; voice = voice->next) n++;
  return n;
}

// Checks the state that the other tests start from: one group, with all its voices on the free
// list and none in use.
TEST_F(SoundTest, StartUpMakesOneGroupOfSixteenFreeVoices) {
  EXPECT_FLOAT_EQ(1.0f, kqgSound.master_volume);
  EXPECT_EQ(1u, kqgSound.speed_follows_frequency);
  ASSERT_EQ(1, kqgSound.voice_group_count);
  EXPECT_EQ(16, Group().voice_count);
  EXPECT_EQ(16, Group().free_count);
  EXPECT_EQ(16, CountList(Group().free));
  EXPECT_TRUE(Group().used == NULL);
  std::vector<int> indices;
  for (kqVoice* v = Group().free; v; v = v->next) {
    EXPECT_EQ(0, v->group);
    EXPECT_TRUE(v->instance == NULL);
    indices.push_back(v->index);
  }
  // Voices are pushed at the head in index order, so voice 15 comes out first and voice 0 last.
  for (int i = 0; i < 16; i++) EXPECT_EQ(15 - i, indices[i]) << "pushed on the free list";

  // A sound is recorded once when it starts and once when it finishes. Running forwards, only the
  // start record may play it; running backwards, only the finish record may, because that is where
  // the sound begins in reversed time. A change applies in both directions, so it has both
  // callbacks.
  struct Expected {
    kqARSessionType* type;
    const char* name;
    uint32_t size, word;
    bool forward, reverse;
  } sessions[] = {{kqgSound.sound_session, "Sound", 20, 0, true, false},
                  {kqgSound.rev_sound_session, "RevSound", 20, 5, false, true},
                  {kqgSound.change_session, "Sound Change", 12, 5, true, true}};
  for (const Expected& e : sessions) {
    ASSERT_TRUE(e.type != NULL) << e.name;
    EXPECT_STREQ(e.name, e.type->name);
    EXPECT_EQ(e.size, e.type->record_size) << e.name;
    EXPECT_EQ(e.word, e.type->playback_word) << e.name;
    EXPECT_EQ(e.forward, e.type->playback != NULL) << e.name;
    EXPECT_EQ(e.reverse, e.type->reverse_playback != NULL) << e.name;
    EXPECT_EQ(0u, e.type->flags);
  }

  // A second start (the display opening its device again) changes nothing.
  const uint32_t voice_pool = kqgSound.voice_pool;
  // Were the pools made again here, the pool id would differ and voices already handed out would
  // be lost.
  kq_InitSound();
  EXPECT_EQ(voice_pool, kqgSound.voice_pool);
  EXPECT_EQ(16, Group().free_count);
}

// The finished callback is a plain function that gets only the instance, so the count has to be
// global. Each test that uses it sets it back to 0 first.
int gFinished_calls = 0;
void CountFinished(kqSoundInstance*) { gFinished_calls++; }

// Twenty-one instances compete for sixteen voices, so shutdown meets sounds that hold a voice,
// sounds that went without one and an instance that is not freed on finishing. It must release
// them all without calling back.
TEST_F(SoundTest, ShutdownFreesEverythingWithoutCallbacks) {
  gFinished_calls = 0;
  source_.default_flags = KQ_SOUND_LOOPING;
  for (int i = 0; i < 20; i++) {
    kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, CountFinished);
  }
  kqSoundInstance* kept = CreateSoundInstance(&source_);  // not freed when finished
  StartSoundInstance(kept);
  kq_Sound_Update();
  // The ids are copied now so that the pools can still be asked about after the shutdown.
  const uint32_t pools[] = {kqgSound.set_pool, kqgSound.source_pool, kqgSound.instance_pool,
                            kqgSound.voice_pool};
  kq_ShutdownSound();
  EXPECT_EQ(0, gFinished_calls);
  EXPECT_EQ(0u, kqgSound.started);
  EXPECT_TRUE(kqgSound.voice_groups == NULL);
  for (uint32_t pool : pools) {
    // A pool id of 0 could make the next check pass although no pool had ever existed.
    EXPECT_NE(0u, pool);
    EXPECT_NE(0, MemGetPoolInfo(pool, NULL)) << "pool " << pool << " destroyed";
  }
  // Stopped, sound plays nothing and a second stop does nothing.
  EXPECT_TRUE(Play() == NULL);
  kq_Sound_Update();
  kq_ShutdownSound();
  EXPECT_EQ(0u, kqgSound.started);
}

// Follows one sound through its whole life: the first update gives it a voice, the second finds
// that voice stopped, and by the third the callback has run once and the instance is back in its
// pool.
TEST_F(SoundTest, FinishedCallbackRunsOnceAndTheInstanceIsFreed) {
  gFinished_calls = 0;
  kqSoundInstance* instance =
      kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, CountFinished);
  ASSERT_TRUE(instance != NULL);
  EXPECT_EQ(1, kqgSound.instance_count);
  // kq_Sound_Play adds this bit by itself; an instance from CreateSoundInstance lacks it and stays
  // until someone frees it.
  EXPECT_EQ((uint32_t)KQ_SOUND_FREE_WHEN_FINISHED, instance->flags & KQ_SOUND_FREE_WHEN_FINISHED);
  EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, instance->state);
  kq_Sound_Update();  // a voice, which has no buffer to play
  kq_Sound_Update();  // so it finished
  kq_Sound_Update();
  EXPECT_EQ(1, gFinished_calls);
  EXPECT_EQ(0, kqgSound.instance_count);
  EXPECT_TRUE(kqgSound.active == NULL);
  EXPECT_EQ(16, Group().free_count);
}

// ---- Flags -------------------------------------------------------------------------

TEST_F(SoundTest, FlagChangesReachTheVoiceAsChanges) {
  // Each case starts a sound with some flags, sets or clears bits, and compares both the flags
  // left and the exact set of changes noted for the voice. Setting a bit that is already set must
  // note nothing. Changes add up when one call alters several bits, as muting and looping together
  // do.
  struct Case {
    uint32_t start;
    uint32_t bits;
    bool clear;
    uint32_t flags;  // afterwards, without the free-when-finished bit
    uint8_t changes;
  } cases[] = {
      {0, KQ_SOUND_MUTED, false, KQ_SOUND_MUTED, KQ_VOICE_CHANGE_VOLUME},
      {KQ_SOUND_MUTED, KQ_SOUND_MUTED, false, KQ_SOUND_MUTED, 0},  // no change, nothing
      {KQ_SOUND_MUTED, KQ_SOUND_MUTED, true, 0, KQ_VOICE_CHANGE_VOLUME},
      {0, KQ_SOUND_LOOPING, false, KQ_SOUND_LOOPING, KQ_VOICE_CHANGE_RESTART},
      {KQ_SOUND_LOOPING, KQ_SOUND_LOOPING, true, 0, KQ_VOICE_CHANGE_RESTART},
      {0, KQ_SOUND_KEEP_CONE, false, KQ_SOUND_KEEP_CONE, KQ_VOICE_CHANGE_3D_POSITION},
      {0, KQ_SOUND_UPDATE_3D_EVERY_FRAME, false, KQ_SOUND_UPDATE_3D_EVERY_FRAME, 0},
      {0, KQ_SOUND_ATTACHED_TO_LUMP, false, KQ_SOUND_ATTACHED_TO_LUMP, KQ_VOICE_CHANGE_LUMP},
      // Becoming 3D lets go of the lump attachment.
      {KQ_SOUND_ATTACHED_TO_LUMP, KQ_SOUND_3D_FOLLOW, false, KQ_SOUND_3D_FOLLOW,
       KQ_VOICE_CHANGE_3D_POSITION | KQ_VOICE_CHANGE_LUMP},
      // A 3D sound may still be attached afterwards.
      {KQ_SOUND_3D_OWN_DIRECTION, KQ_SOUND_ATTACHED_TO_LUMP, false,
       KQ_SOUND_3D_OWN_DIRECTION | KQ_SOUND_ATTACHED_TO_LUMP, KQ_VOICE_CHANGE_LUMP},
      {0, KQ_SOUND_LATE_START_CATCHES_UP, false, KQ_SOUND_LATE_START_CATCHES_UP, 0},
      {0, KQ_SOUND_MUTED | KQ_SOUND_LOOPING, false, KQ_SOUND_MUTED | KQ_SOUND_LOOPING,
       KQ_VOICE_CHANGE_VOLUME | KQ_VOICE_CHANGE_RESTART},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "start " << c.start << " bits " << c.bits << " clear " << c.clear);
    kqSoundInstance* instance = PlayWithVoice(c.start);
    if (c.clear) {
      kq_SoundInstance_ClearFlags(instance, c.bits);
    } else {
      kq_SoundInstance_SetFlags(instance, c.bits);
    }
    // The free-when-finished bit comes from kq_Sound_Play and not from the case, so it is masked
    // out.
    EXPECT_EQ(c.flags, instance->flags & ~(uint32_t)KQ_SOUND_FREE_WHEN_FINISHED);
    EXPECT_EQ(c.changes, instance->voice->changes);
    // Stopping only marks the sound finished; the update then frees it and gives its voice back,
    // so that the next case starts with a full free list.
    kq_Sound_StopAll();
    kq_Sound_Update();
  }
}

// Each setter must note exactly its own changes on the voice and still store the value in the
// instance. Without a voice only the value is stored, and it is there to be used when a voice
// arrives later.
TEST_F(SoundTest, SettersRecordTheirChangesOnlyWithAVoice) {
  kqSoundInstance* idle = CreateSoundInstance(&source_);
  kq_SoundInstance_SetVolume(idle, 0.5f);  // no voice: nothing to record, nothing breaks
  EXPECT_FLOAT_EQ(0.5f, idle->volume);

  kqSoundInstance* instance = PlayWithVoice(KQ_SOUND_3D_FOLLOW);
  kqVoice* voice = instance->voice;
  struct Step {
    void (*apply)(kqSoundInstance*);
    uint8_t change;
  } steps[] = {
      {[](kqSoundInstance* i) { kq_SoundInstance_SetVolume(i, 0.3f); }, KQ_VOICE_CHANGE_VOLUME},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetFrequency(i, 2.0f); },
       KQ_VOICE_CHANGE_FREQUENCY},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetFrequencyScale(i, 2.0f); },
       KQ_VOICE_CHANGE_FREQUENCY | KQ_VOICE_CHANGE_SPEED},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetSpeed(i, 0.5f); },
       KQ_VOICE_CHANGE_FREQUENCY | KQ_VOICE_CHANGE_SPEED},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetPlayRange(i, 0.5f, 1.0f); },
       KQ_VOICE_CHANGE_PLAY_RANGE},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetDistances(i, 1.0f, 9.0f); },
       KQ_VOICE_CHANGE_3D_DISTANCES},
      {[](kqSoundInstance* i) { kq_SoundInstance_SetVectors(i, NULL, NULL, NULL); },
       KQ_VOICE_CHANGE_3D_POSITION},
  };
  for (const Step& s : steps) {
    // Cleared before each step, because changes accumulate and the comparison is exact.
    voice->changes = 0;
    s.apply(instance);
    EXPECT_EQ(s.change, voice->changes);
  }
  // Moving the play cursor is a request in the voice's flags, not one of its change bits.
  voice->flags = 0;
  kq_SoundInstance_SetPosition(instance, 0.7f);
  EXPECT_EQ(KQ_VOICE_MOVE_CURSOR, voice->flags);
  // The volume and distance set in earlier steps must have survived the later setters.
  EXPECT_FLOAT_EQ(0.3f, instance->volume);
  EXPECT_FLOAT_EQ(9.0f, instance->max_distance);
}

// ---- Voices --------------------------------------------------------------------------

TEST_F(SoundTest, SeventeenSoundsOnSixteenVoicesTheLastCreatedLoses) {
  std::vector<kqSoundInstance*> instances;
  for (int i = 0; i < 17; i++) {
    kqSoundInstance* instance = Play(KQ_SOUND_LOOPING);
    ASSERT_TRUE(instance != NULL);
    // A position away from the start makes it visible that the loser is put back to 0.
    instance->position = 0.5f;
    instances.push_back(instance);
  }
  kq_Sound_Update();
  for (int i = 0; i < 16; i++) {
    EXPECT_TRUE(instances[i]->voice != NULL) << i;
    // The link between instance and voice must agree from both sides, or freeing one would leave
    // the other pointing at it.
    EXPECT_EQ(instances[i], instances[i]->voice->instance);
    EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, instances[i]->state);
  }
  EXPECT_TRUE(instances[16]->voice == NULL);
  EXPECT_EQ((uint32_t)KQ_SOUND_FINISHED, instances[16]->state);
  EXPECT_FLOAT_EQ(0.0f, instances[16]->position) << "finished at its start";
  EXPECT_EQ(0, Group().free_count);
  EXPECT_TRUE(Group().free == NULL);
  EXPECT_EQ(16, CountList(Group().used));
  EXPECT_EQ(0, Group().waiting_count);
  EXPECT_TRUE(Group().waiting == NULL);
  // The used list is linked both ways.
  for (kqVoice* v = Group().used; v && v->next; v = v->next) EXPECT_EQ(v, v->next->previous);

  // The loser is freed; the voices without buffers stop, and come back.
  kq_Sound_Update();
  EXPECT_EQ(16, kqgSound.instance_count);
  kq_Sound_Update();
  EXPECT_EQ(0, kqgSound.instance_count);
  EXPECT_EQ(16, Group().free_count);
  EXPECT_EQ(16, CountList(Group().free));
  EXPECT_TRUE(Group().used == NULL);
}

// Drives instances through the states by writing state and times directly, so that each transition
// can be seen without the ones before it.
TEST_F(SoundTest, StatesOfTheUpdate) {
  // Waiting for a start time.
  kqSoundInstance* later = CreateSoundInstance(&source_);
  later->state = KQ_SOUND_WAITING_FOR_START;
  // The start time is inclusive: at 1.0 s the instance still waits, and at exactly 2.0 s it plays.
  later->start_time = 2.0f;
  SetClock(1.0f);
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_WAITING_FOR_START, later->state);
  SetClock(2.0f);
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, later->state);

  // An end time that has passed without a voice finishes the sound; kept
  // instances go idle and can start again.
  kq_Sound_StopAll();
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_IDLE, later->state);
  // The sound would last 2 s, but the cap of 0.5 s wins: it starts at 2.0 s and so ends at 2.5 s.
  source_.default_longest_play_time = 0.5f;
  kqSoundInstance* brief = CreateSoundInstance(&source_);
  StartSoundInstance(brief);
  EXPECT_FLOAT_EQ(2.0f, brief->start_time);
  EXPECT_FLOAT_EQ(2.5f, brief->end_time);
  // Take every voice away so that the instance stays without one.
  std::vector<kqVoice*> taken;
  // The voices are unhooked from the free list but their pointers are kept, so that they can be
  // given back below. The free count has to be changed together with the list, both here and when
  // they return.
  while (Group().free) {
    taken.push_back(Group().free);
    Group().free = Group().free->next;
  }
  Group().free_count = 0;
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_FINISHED, brief->state) << "no voice: finished at once";
  // Set back to playing by hand so that the clock reaching the end time is met by an instance that
  // never had a voice.
  brief->state = KQ_SOUND_PLAYING;
  SetClock(2.5f);
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_FINISHED, brief->state);
  for (kqVoice* v : taken) {
    v->next = Group().free;
    Group().free = v;
    Group().free_count++;
  }

  // Finish-and-free takes two updates; a paused sound stays paused.
  kqSoundInstance* doomed = CreateSoundInstance(&source_);
  // The first update turns this state into finished and adds the free-when-finished bit; the
  // second one frees the instance. Of the four instances created in this test only this one goes,
  // so the count drops by one.
  doomed->state = KQ_SOUND_FINISH_AND_FREE;
  kqSoundInstance* paused = CreateSoundInstance(&source_);
  paused->state = KQ_SOUND_PAUSED;
  const int32_t count = kqgSound.instance_count;
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_FINISHED, doomed->state);
  EXPECT_TRUE(doomed->flags & KQ_SOUND_FREE_WHEN_FINISHED);
  kq_Sound_Update();
  EXPECT_EQ(count - 1, kqgSound.instance_count);
  EXPECT_EQ((uint32_t)KQ_SOUND_PAUSED, paused->state);
}

// A flagged sound whose voice comes late skips what it has missed: 1.5 s at a frequency scale of 2
// puts it at 3.0 s. An unflagged one starts at 0 however late it is.
TEST_F(SoundTest, ALateVoiceStartsWhereTheSoundWouldBe) {
  // Long enough to hold the 3.0 s position; in a loop of 2 s it would wrap round to 1.0.
  source_.length = 10.0f;
  kqSoundInstance* catches_up = Play(KQ_SOUND_LATE_START_CATCHES_UP | KQ_SOUND_LOOPING);
  kqSoundInstance* plain = Play(KQ_SOUND_LOOPING);
  kq_SoundInstance_SetFrequencyScale(catches_up, 2.0f);
  SetClock(1.5f);
  kq_Sound_Update();
  ASSERT_TRUE(catches_up->voice != NULL);
  EXPECT_FLOAT_EQ(3.0f, catches_up->position) << "1.5 s late at twice the speed";
  EXPECT_FLOAT_EQ(0.0f, plain->position);
}

// The callback adds an instance to the active list while the update is walking that list to remove
// the finished one. The new sound must stay listed and must not link to the freed instance.
TEST_F(SoundTest, AFinishedCallbackMayPlayANewSound) {
  // The callback may not capture anything, so it reaches the source and hands back the new
  // instance through statics. They are set on each run because statics keep their old values.
  static kqSoundSource* source;
  static kqSoundInstance* started;
  source = &source_;
  started = NULL;
  kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, [](kqSoundInstance*) {
    started =
        kq_Sound_Play(source, KQ_SOUND_LOOPING, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  });
  for (int i = 0; i < 3; i++) kq_Sound_Update();
  ASSERT_TRUE(started != NULL);
  EXPECT_EQ(1, kqgSound.instance_count);
  EXPECT_EQ(started, kqgSound.active) << "the new sound stays listed";
  EXPECT_TRUE(started->next == NULL);
}

// A finished callback may stop every sound or update sound again: its own
// instance is done by then and is finished once, whatever it asks for.
int gNested_calls = 0;
// Selects what the callback asks for; with kBoth it stops first, so that the nested update meets
// sounds that have only just been stopped.
enum NestedCall { kStopAll, kUpdate, kBoth };
NestedCall gNested = kStopAll;
void CallSoundFromCallback(kqSoundInstance*) {
  gNested_calls++;
  if (gNested == kStopAll || gNested == kBoth) kq_Sound_StopAll();
  if (gNested == kUpdate || gNested == kBoth) kq_Sound_Update();
}

// Guards against running a callback twice and freeing an instance twice when the callback
// re-enters the sound code. Every case ends with all voices free and only the kept instance
// listed.
TEST_F(SoundTest, AFinishedCallbackMayStopAllOrUpdate) {
  for (NestedCall call : {kStopAll, kUpdate, kBoth}) {
    SCOPED_TRACE(call);
    gNested = call;
    gNested_calls = 0;
    // Three sounds that call back, one looping sound without a callback and
    // one kept instance: the first to finish stops the others.
    for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL,
                                CallSoundFromCallback) != NULL);
    }
    ASSERT_TRUE(Play(KQ_SOUND_LOOPING) != NULL);
    kqSoundInstance* kept = CreateSoundInstance(&source_);
    kept->finished_callback = CallSoundFromCallback;
    StartSoundInstance(kept);
    for (int i = 0; i < 4; i++) kq_Sound_Update();
    if (call == kUpdate) kq_Sound_StopAll();  // nothing stopped the looping sound
    // Sounds stopped late still need updates to be finished and freed before the counts are
    // checked.
    for (int i = 0; i < 2; i++) kq_Sound_Update();
    // Three played sounds and the kept instance have the callback; the looping sound has none.
    EXPECT_EQ(4, gNested_calls) << "each callback once";
    EXPECT_EQ(1, kqgSound.instance_count) << "only the kept instance is left";
    EXPECT_EQ(kept, kqgSound.active);
    EXPECT_EQ((uint32_t)KQ_SOUND_IDLE, kept->state);
    EXPECT_EQ(16, Group().free_count);
    EXPECT_EQ(16, CountList(Group().free));
    EXPECT_TRUE(Group().used == NULL);
    EXPECT_TRUE(Group().waiting == NULL);
    // Nested updates must leave this at 0 once the outermost call has returned.
    EXPECT_EQ(0u, kqgSound.updating);
    // The kept instance goes for the next case.
    kqgSound.active = NULL;
    MemPoolFree(kqgSound.instance_pool, kept);
    kqgSound.instance_count = 0;
  }
}

// A callback that starts its own instance again and updates keeps it.
TEST_F(SoundTest, AFinishedCallbackMayStartItsInstanceAgain) {
  static int calls;
  calls = 0;
  kqSoundInstance* instance = kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL,
                                            NULL, [](kqSoundInstance* self) {
                                              // Only the first call starts the sound again;
                                              // otherwise it would never end and the second half
                                              // of the test could not see it freed.
                                              if (++calls == 1) {
                                                StartSoundInstance(self);
                                                kq_Sound_Update();
                                              }
                                            });
  ASSERT_TRUE(instance != NULL);
  for (int i = 0; i < 3; i++) kq_Sound_Update();
  EXPECT_EQ(1, calls);
  EXPECT_EQ(1, kqgSound.instance_count);
  EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, instance->state);
  // The second run needs its own updates to get a voice and finish. This time the callback does
  // nothing, so the instance is freed.
  for (int i = 0; i < 3; i++) kq_Sound_Update();
  EXPECT_EQ(2, calls);
  EXPECT_EQ(0, kqgSound.instance_count);
}

// ---- Ranges, speeds and frequencies ----------------------------------------------------

TEST_F(SoundTest, PositionsStayInTheirRange) {
  struct Case {
    float start, end;
    bool looping;
    float t, expected;
  } cases[] = {
      {1.0f, 2.0f, false, 0.5f, 1.0f},                                     // below the start
      {1.0f, 2.0f, false, 1.25f, 1.25f}, {1.0f, 2.0f, false, 4.5f, 2.0f},  // past the end
      {1.0f, 2.0f, true, 4.5f, 1.5f},  // 2.5 s past the end of a 1 s loop
      {1.0f, 2.0f, true, 3.0f, 1.0f},    {0.0f, 0.5f, true, 0.625f, 0.125f},
      {1.0f, 1.0f, true, 3.0f, 1.0f},  // an empty loop
      {1.0f, 1.0f, false, 3.0f, 1.0f},
  };
  for (const Case& c : cases) {
    kqSoundInstance* instance = CreateSoundInstance(&source_);
    // Looping and range have to be set before the position, because the position is fitted when it
    // is set.
    if (c.looping) kq_SoundInstance_SetFlags(instance, KQ_SOUND_LOOPING);
    kq_SoundInstance_SetPlayRange(instance, c.start, c.end);
    kq_SoundInstance_SetPosition(instance, c.t);
    EXPECT_FLOAT_EQ(c.expected, instance->position)
        << "range " << c.start << ".." << c.end << " looping " << c.looping << " t " << c.t;
  }
}

TEST_F(SoundTest, PlayRangesAndDurations) {
  kqSoundInstance* instance = CreateSoundInstance(&source_);
  // The position starts at 1.8 so that each range set below moves it: an end of 1.5 pulls it back
  // to 1.5, and a start of 1.75 then pushes it up to 1.75.
  kq_SoundInstance_SetPosition(instance, 1.8f);
  kq_SoundInstance_SetPlayRange(instance, 0.25f, 0.0f);
  EXPECT_FLOAT_EQ(2.0f, instance->end) << "an end of 0 is the source's length";
  kq_SoundInstance_SetPlayRange(instance, 0.25f, 1.5f);
  EXPECT_FLOAT_EQ(1.5f, instance->position) << "moved inside the range";
  kq_SoundInstance_SetPlayRange(instance, 1.75f, 1.9f);
  EXPECT_FLOAT_EQ(1.75f, instance->position);

  // Speed here is a stretch of time, so a larger value means slower: it is the duration divided by
  // the length of the range. Playing 2 s over 4 s gives speed 2, and the frequency scale is its
  // inverse, 0.5. With no duration or an empty range there is nothing to divide, and the source's
  // speed stays.
  struct Case {
    float start, end, duration;
    float speed, scale;
  } cases[] = {
      {0.0f, 0.0f, 4.0f, 2.0f, 0.5f},   // the source's whole 2 s over 4 s
      {0.5f, 1.5f, 2.0f, 2.0f, 0.5f},   // the range given, over 2 s
      {0.5f, 1.0f, 0.25f, 0.5f, 2.0f},  // faster
      {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},   // no duration: the source's speed
      {1.0f, 1.0f, 3.0f, 1.0f, 1.0f},   // an empty range takes no duration
  };
  for (const Case& c : cases) {
    kqSoundInstance* played = kq_Sound_Play(&source_, 0, 0, 0, c.duration, c.start, c.end, NULL,
                                            NULL, NULL, NULL, NULL, NULL);
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " in " << c.duration);
    EXPECT_FLOAT_EQ(c.speed, played->speed);
    EXPECT_FLOAT_EQ(c.scale, played->frequency_scale);
    const float range = played->end - played->start;
    // Ties the end time to the speed: a range of 0.5 s at speed 0.5 ends 0.25 s after the start.
    EXPECT_FLOAT_EQ(range * c.speed, played->end_time - played->start_time);
  }

  // Not-a-number speeds and scales are ignored like 0.
  kqSoundInstance* odd = CreateSoundInstance(&source_);
  // Speed and scale are inverses of each other, so accepting 0 or not-a-number for one would spoil
  // the other and, through it, the end time.
  kq_SoundInstance_SetSpeed(odd, NAN);
  kq_SoundInstance_SetSpeed(odd, 0.0f);
  kq_SoundInstance_SetFrequencyScale(odd, NAN);
  kq_SoundInstance_SetFrequencyScale(odd, 0.0f);
  EXPECT_FLOAT_EQ(1.0f, odd->speed);
  EXPECT_FLOAT_EQ(1.0f, odd->frequency_scale);
  StartSoundInstance(odd);
  EXPECT_TRUE(isfinite(odd->end_time));

  // A looping sound has no end time; the longest play time caps the rest.
  kq_SoundInstance_SetFlags(odd, KQ_SOUND_LOOPING);
  // An end time of 0 stands for none. Changing the flags works it out again at once, even before
  // the sound has a voice.
  EXPECT_FLOAT_EQ(0.0f, odd->end_time);
  kq_SoundInstance_ClearFlags(odd, KQ_SOUND_LOOPING);
  // Writing the field does not move the end time by itself, and starting a sound that already
  // plays does not either. The muted flag set below changes no timing, but setting it works the
  // end time out again with the new cap.
  odd->longest_play_time = 0.5f;
  StartSoundInstance(odd);  // already playing: only the record
  kq_SoundInstance_SetFlags(odd, KQ_SOUND_MUTED);
  EXPECT_FLOAT_EQ(odd->start_time + 0.5f, odd->end_time);
}

// The scale is turned into a frequency with the source's 1000 Hz, kept in range and turned back:
// 0.04 gives 40 Hz, is raised to 100 Hz and comes back as 0.1. A device rate of 0 means no device
// limit.
TEST_F(SoundTest, FrequenciesAreKeptInRange) {
  struct Case {
    uint32_t device_min, device_max;
    float scale, expected;
  } cases[] = {
      {0, 0, 0.04f, 0.1f},                                  // 40 Hz raised to 100 Hz
      {0, 0, 96.0f, 48.0f},                                 // 96000 Hz lowered to 48000 Hz
      {0, 0, 1.5f, 1.5f},       {0, 22050, 96.0f, 22.05f},  // the device's maximum first
      {0, 96000, 96.0f, 48.0f}, {200, 0, 0.04f, 0.2f},      // the device's minimum
  };
  for (const Case& c : cases) {
    kqgSound.min_sample_rate = c.device_min;
    kqgSound.max_sample_rate = c.device_max;
    kqSoundInstance* instance = CreateSoundInstance(&source_);
    EXPECT_EQ(1, kq_SoundInstance_SetFrequency(instance, c.scale));
    EXPECT_NEAR(c.expected, instance->frequency_scale, 1e-5f)
        << "scale " << c.scale << " device " << c.device_min << ".." << c.device_max;
  }
  kqgSound.min_sample_rate = kqgSound.max_sample_rate = 0;

  // Speed follows frequency both ways; switched off, they are independent.
  kqSoundInstance* instance = CreateSoundInstance(&source_);
  // A scale of 4 makes the speed 0.25, and a speed of 0.5 makes the scale 2. Once the link is off,
  // a speed of 4 leaves that scale alone.
  kq_SoundInstance_SetFrequencyScale(instance, 4.0f);
  EXPECT_FLOAT_EQ(0.25f, instance->speed);
  kq_SoundInstance_SetSpeed(instance, 0.5f);
  EXPECT_FLOAT_EQ(2.0f, instance->frequency_scale);
  kqgSound.speed_follows_frequency = 0;
  kq_SoundInstance_SetSpeed(instance, 4.0f);
  EXPECT_FLOAT_EQ(2.0f, instance->frequency_scale);

  // A source without a base frequency keeps the scale as given.
  source_.base_frequency = 0.0f;
  kqSoundInstance* bare = CreateSoundInstance(&source_);
  kq_SoundInstance_SetFrequency(bare, 3.0f);
  EXPECT_FLOAT_EQ(3.0f, bare->frequency_scale);
}

// ---- Volumes --------------------------------------------------------------------------

TEST_F(SoundTest, VolumesMultiplyAndClamp) {
  kqSoundSet sets[2] = {{0.5f, NULL}, {0.5f, NULL}};
  sets[0].next = &sets[1];
  source_.sets = &sets[0];
  kqSoundInstance* instance = CreateSoundInstance(&source_);
  EXPECT_FLOAT_EQ(0.8f, instance->volume) << "the source's default";
  EXPECT_FLOAT_EQ(0.2f, SoundInstanceVolume(instance));
  kqgSound.master_volume = 0.5f;
  EXPECT_FLOAT_EQ(0.1f, SoundInstanceVolume(instance));
  // The clamp comes after the whole product, so a master of 100 reaches 1 but cannot make up for a
  // set at 0.
  kqgSound.master_volume = 100.0f;
  EXPECT_FLOAT_EQ(1.0f, SoundInstanceVolume(instance));
  sets[1].volume = 0.0f;
  EXPECT_FLOAT_EQ(0.0f, SoundInstanceVolume(instance));
  sets[1].volume = 0.5f;
  kqgSound.master_volume = 1.0f;
  // Muting affects the result only; the instance keeps its own volume for when it is unmuted.
  kq_SoundInstance_SetFlags(instance, KQ_SOUND_MUTED);
  EXPECT_FLOAT_EQ(0.0f, SoundInstanceVolume(instance));
  EXPECT_FLOAT_EQ(0.0f, SoundInstanceVolume(NULL));

  // A volume that is not a number fails ordinary range comparisons, so it needs to be caught on
  // its own to end up as 0.
  const float in[] = {-1.0f, 0.25f, 7.0f, NAN};
  const float out[] = {0.0f, 0.25f, 1.0f, 0.0f};
  for (int i = 0; i < 4; i++) {
    kq_SoundInstance_SetVolume(instance, in[i]);
    EXPECT_FLOAT_EQ(out[i], instance->volume) << in[i];
  }

  // Played with volume 0: the source's default stays.
  kqSoundInstance* played = Play();
  EXPECT_FLOAT_EQ(0.8f, played->volume);
  played = kq_Sound_Play(&source_, 0, 0.4f, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  EXPECT_FLOAT_EQ(0.4f, played->volume);
}

// ---- 3D placement ----------------------------------------------------------------------

TEST_F(SoundTest, AVoiceGetsTheThreeDPlacementOfItsInstance) {
  // The distance from the listener at the origin is 5, so the direction back to it is -3/5 and
  // -4/5.
  kqV3 where = {{3.0f, 0.0f, 4.0f}};
  kqSoundInstance* instance = kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW, 0, 0, 0, 0, 0, &where,
                                            NULL, NULL, NULL, NULL, NULL);
  kq_Sound_Update();
  ASSERT_TRUE(instance->voice != NULL);
  EXPECT_FLOAT_EQ(3.0f, instance->relative_position.v[0]);
  EXPECT_FLOAT_EQ(4.0f, instance->relative_position.v[2]);
  // No direction or velocity was passed in, yet the 3D placement needs both, so the update has to
  // supply them.
  ASSERT_TRUE(instance->direction_vector != NULL);
  EXPECT_FLOAT_EQ(-0.6f, instance->direction_vector->v[0]) << "towards the listener";
  EXPECT_FLOAT_EQ(-0.8f, instance->direction_vector->v[2]);
  EXPECT_FLOAT_EQ(360.0f, instance->cone_inside);
  ASSERT_TRUE(instance->velocity_vector != NULL);
  EXPECT_FLOAT_EQ(0.0f, instance->velocity_vector->v[0]);
  EXPECT_FLOAT_EQ(5.0f, instance->min_distance);
  EXPECT_FLOAT_EQ(200.0f, instance->max_distance);

  // At the listener the direction is +x; an own direction is kept.
  kqV3 here = {{0.0f, 0.0f, 0.0f}};
  kqV3 facing = {{0.0f, 1.0f, 0.0f}};
  kqSoundInstance* at = kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW, 0, 0, 0, 0, 0, &here, NULL,
                                      NULL, NULL, NULL, NULL);
  kqSoundInstance* own = kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW | KQ_SOUND_3D_OWN_DIRECTION, 0,
                                       0, 0, 0, 0, &where, &facing, NULL, NULL, NULL, NULL);
  kq_Sound_Update();
  EXPECT_FLOAT_EQ(1.0f, at->direction_vector->v[0]);
  // The caller's vector itself is used, not a copy, so it must live as long as the sound follows
  // it.
  EXPECT_EQ(&facing, own->direction_vector);

  // A plain sound's voice drops the 3D changes; a 3D one drops the lump's.
  kqSoundInstance* plain = PlayWithVoice(0);
  // The changes are put on by hand for a sound that has no position vector. The update must not
  // work out a placement from them.
  plain->voice->changes = KQ_VOICE_CHANGE_3D_POSITION | KQ_VOICE_CHANGE_3D_DISTANCES;
  kq_Sound_Update();
  EXPECT_FLOAT_EQ(0.0f, plain->relative_position.v[0]);
}

TEST_F(SoundTest, AThreeDSoundAttachedToALumpFollowsTheLump) {
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "Speaker");
  ASSERT_TRUE(lump != NULL);
  // Row 3 of the matrix holds the position of the lump.
  lump->matrix.row[3] = kqV3{{10.0f, 20.0f, 30.0f}};
  kqSoundInstance* instance = kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW, 0, 0, 0, 0, 0, NULL, NULL,
                                            NULL, lump, NULL, NULL);
  ASSERT_TRUE(instance != NULL);
  EXPECT_EQ(lump, instance->lump);
  // No position was passed in, so the instance points at its own copy, which the update refills
  // from the lump.
  EXPECT_EQ(&instance->lump_position, instance->position_vector);
  // The buffer asks for 3D control only.
  EXPECT_EQ((uint32_t)(KQ_DSB_LOCDEFER | KQ_DSB_CTRLVOLUME | KQ_DSB_CTRLFREQUENCY | KQ_DSB_CTRL3D),
            SoundBufferFlags(instance->flags));
  // Moved after the sound was played, so a position read only once at the start would still show
  // 20.
  lump->matrix.row[3].v[1] = -5.0f;
  kq_Sound_Update();
  ASSERT_TRUE(instance->voice != NULL);
  EXPECT_FLOAT_EQ(10.0f, instance->relative_position.v[0]);
  EXPECT_FLOAT_EQ(-5.0f, instance->relative_position.v[1]) << "where the lump is now";
  // The sound is stopped before the lump it follows goes away.
  kq_Sound_StopAll();
  kq_Lump_Destroy(lump);
}

// ---- Reverse playback -------------------------------------------------------------------

TEST_F(SoundTest, SampleDataIsReversedWhileAReplayRunsBackwards) {
  struct Case {
    uint16_t bits, channels;
    uint32_t kind;
    std::vector<uint8_t> data, reversed;
    bool marked;  // the source says its data is reversed
  } cases[] = {
      // 16-bit stereo: frames of four bytes
      {16,
       2,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4},
       true},
      {16, 1, 0, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}, true},
      {8, 1, 3, {1, 2, 3}, {3, 2, 1}, true},
      {8, 2, 0, {1, 2, 3, 4, 5}, {3, 4, 1, 2, 5}, true},               // a part frame stays
      {24, 1, 0, {1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 1, 2, 3, 7}, true},  // three-byte frames
      {24,
       2,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6},
       true},
      {0, 2, 0, {1, 2}, {1, 2}, false},  // no frames to turn round: not marked
      {16, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, false},  // kind 4: never
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bits << " bits, " << c.channels << " channels, kind " << c.kind);
    // Starting a sound turns the source's data round in place, so each case works on a copy and
    // keeps the original to compare with.
    std::vector<uint8_t> data = c.data;
    source_.kind = c.kind;
    // The reversed mark from an earlier case would make the next start believe its data is already
    // turned round.
    source_.flags = 0;
    source_.data = data.data();
    source_.data_size = (uint32_t)data.size();
    source_.format.bits_per_sample = c.bits;
    source_.format.channels = c.channels;
    kqSoundInstance* instance = CreateSoundInstance(&source_);

    AR_SetMode(3, 0, 1, 0);
    // A negative step is what makes the replay run backwards.
    AR_SetFrame(0.0f, 0.04f, -1.0f);
    StartSoundInstance(instance);
    EXPECT_EQ(c.reversed, data);
    EXPECT_EQ(c.marked ? (uint32_t)KQ_SOURCE_DATA_REVERSED : 0u, source_.flags);
    // A start on a playing instance does not begin it again, so it is set to idle first. The mark
    // on the source then has to prevent a second reversal, which would put the data forwards
    // again.
    instance->state = KQ_SOUND_IDLE;
    StartSoundInstance(instance);  // still backwards: left as it is
    EXPECT_EQ(c.reversed, data);

    AR_SetFrame(0.0f, 0.04f, 1.0f);
    instance->state = KQ_SOUND_IDLE;
    StartSoundInstance(instance);
    EXPECT_EQ(c.data, data) << "forwards again";
    AR_SetMode(1, 0, 0, 0);
    kq_Sound_StopAll();
  }
  // The fixture's source outlives the vectors of the cases, so it must not keep a pointer into one
  // while sound shuts down.
  source_.data = NULL;
  source_.data_size = 0;
}

// ---- Replay records ---------------------------------------------------------------------

// The records of every packet of the ring, by session id.
struct RingRecord {
  uint32_t session;
  // The pointer word says which object a record belongs to; the sound records leave it at 0.
  std::vector<uint8_t> bytes;  // the pointer word, then the record
};

// Walks the ring from the oldest packet to the write position. A packet has its length word, the
// session id, the number of records and then the records, each a pointer word and as many bytes as
// the session type says. The walk does not handle data that wraps round the ring, so tests must
// record little enough to avoid that.
std::vector<RingRecord> RingRecords(void) {
  kqARRingView ring;
  AR_GetRing(&ring);
  std::vector<RingRecord> out;
  if (ring.oldest == NULL) return out;
  for (uint8_t* p = ring.oldest; p != ring.write;) {
    const uint32_t id = p[2], count = p[3];
    const kqARSessionType* type = NULL;
    for (kqARSessionType* t :
         {kqgSound.sound_session, kqgSound.rev_sound_session, kqgSound.change_session}) {
      if (t && t->id == id) type = t;
    }
    // Without a known type the record size is unknown and the next packet cannot be found, so the
    // walk ends here.
    if (type == NULL) break;
    uint8_t* r = p + 4;
    for (uint32_t i = 0; i < count; i++) {
      out.push_back({id, std::vector<uint8_t>(r, r + 4 + type->record_size)});
      r += 4 + type->record_size;
    }
    p = r;  // this packet's closing length word opens the next one
  }
  return out;
}

kqSoundReplayRecord RecordOf(const RingRecord& r) {
  kqSoundReplayRecord record;
  // Copied out because the bytes in the vector need not be aligned for the record's fields.
  memcpy(&record, r.bytes.data() + 4, sizeof record);
  return record;
}

TEST_F(SoundTest, SoundEventsAreRecorded) {
  // Static because the replay code keeps using this memory until the fixture shuts it down, after
  // the test's locals are gone.
  static uint8_t ring[4096];
  ASSERT_EQ(0, AR_SetUp(ring, sizeof ring, 4, 512));
  kqV3 where = {{1.5f, -2.0f, 8.0f}};
  // Not recording: nothing.
  Play();
  EXPECT_TRUE(RingRecords().empty());

  AR_SetMode(3, 1, 0, 0);
  kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW, 0.5f, 1.5f, 0, 0, 0, &where, NULL, NULL, NULL, NULL,
                NULL);
  kq_Sound_Play(&source_, 0, 1.0f, 0.75f, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  std::vector<RingRecord> records = RingRecords();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(kqgSound.sound_session->id, records[0].session);
  EXPECT_EQ(24u, records[0].bytes.size()) << "a pointer word and 20 bytes";
  uint32_t object_word;
  memcpy(&object_word, records[0].bytes.data(), 4);
  EXPECT_EQ(0u, object_word) << "no object";
  const kqSoundReplayRecord first = RecordOf(records[0]);
  EXPECT_EQ(&source_, first.source);
  EXPECT_EQ(1, first.has_position);
  // Volume is stored in 255ths and the fraction is dropped: 0.5 gives 127.5, kept as 127. The
  // scale is stored in 256ths, so 1.5 becomes 384.
  EXPECT_EQ(127, first.volume);
  EXPECT_EQ(384, first.frequency_scale);
  EXPECT_FLOAT_EQ(-2.0f, first.position[1]);
  const kqSoundReplayRecord second = RecordOf(records[1]);
  EXPECT_EQ(0, second.has_position);
  EXPECT_EQ(255, second.volume);
  EXPECT_EQ(192, second.frequency_scale);

  // Finishing records "RevSound".
  kq_Sound_StopAll();
  records = RingRecords();
  // The two start records are still there. The sound played before recording began left no start
  // record, but it finishes now and so adds one of its own.
  ASSERT_EQ(5u, records.size()) << "one for each of the three instances";
  for (size_t i = 2; i < records.size(); i++) {
    EXPECT_EQ(kqgSound.rev_sound_session->id, records[i].session);
  }
  // Recording is switched off so that the shutdown in the fixture adds nothing to the ring.
  AR_SetMode(1, 0, 0, 0);
}

TEST_F(SoundTest, RecordsPlayBackForwardsAndInReverse) {
  kqSoundReplayRecord record;
  memset(&record, 0, sizeof record);
  record.source = &source_;
  // 51 of 255 is 0.2, and the 512 below stands for a scale of 2.
  record.volume = 51;  // 0.2
  record.frequency_scale = 512;
  kqARSessionType* sound = kqgSound.sound_session;
  kqARSessionType* rev = kqgSound.rev_sound_session;

  // The replay step multiplies the recorded scale, so a sound keeps pace with the replay: step 3
  // with scale 2 plays at 6. Running backwards the sign is dropped, and step -4 gives 8. Steps
  // beyond 10 either way start nothing.
  struct Case {
    kqARSessionType* type;
    bool reverse;
    float step;
    bool plays;
    float scale;
  } cases[] = {
      {sound, false, 1.0f, true, 2.0f},  // the active step x 512 / 256
      {sound, false, 3.0f, true, 6.0f}, {sound, false, 10.5f, false, 0.0f},  // too fast to play
      {rev, true, -1.0f, true, 2.0f},   {rev, true, -4.0f, true, 8.0f},
      {rev, true, -11.0f, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step);
    AR_SetMode(3, 0, 1, 0);
    AR_SetFrame(0.0f, 0.04f, c.step);
    kqARPlaybackFn callback = c.reverse ? c.type->reverse_playback : c.type->playback;
    ASSERT_TRUE(callback != NULL);
    // Stopping leaves finished instances listed until an update, and none runs in this loop, so
    // the count is compared with its value just before the call.
    const int32_t before = kqgSound.instance_count;
    callback(0, &record, sizeof record, NULL, c.reverse ? -1 : 1);
    ASSERT_EQ(before + (c.plays ? 1 : 0), kqgSound.instance_count);
    if (c.plays) {
      // New instances go to the head of the active list, which is how the test finds the one that
      // the callback made.
      kqSoundInstance* played = kqgSound.active;
      EXPECT_FLOAT_EQ(0.2f, played->volume);
      EXPECT_FLOAT_EQ(c.scale, played->frequency_scale);
      EXPECT_FALSE(played->flags & KQ_SOUND_3D);
    }
    AR_SetMode(1, 0, 0, 0);
    kq_Sound_StopAll();
  }

  // A record with a position plays a 3D sound at the recorded scale, which
  // follows a copy of the position that the instance owns.
  record.has_position = 1;
  record.position[0] = 4.0f;
  record.position[2] = -3.0f;
  AR_SetMode(3, 0, 1, 0);
  // The step is 2 and the scale must still come out as 2.0, not 4.0, since sounds with a position
  // ignore the step.
  AR_SetFrame(0.0f, 0.04f, 2.0f);
  // The record is overwritten and deleted before the sound is updated, so an instance that had
  // kept a pointer into it would not show the right position.
  kqSoundReplayRecord* transient = new kqSoundReplayRecord(record);
  sound->playback(0, transient, sizeof record, NULL, 1);
  memset(transient, 0xEE, sizeof *transient);
  delete transient;
  kqSoundInstance* placed = kqgSound.active;
  ASSERT_TRUE(placed != NULL);
  EXPECT_TRUE(placed->flags & KQ_SOUND_3D_FOLLOW);
  EXPECT_FLOAT_EQ(2.0f, placed->frequency_scale);
  EXPECT_EQ(&placed->lump_position, placed->position_vector);
  AR_SetMode(1, 0, 0, 0);
  kq_Sound_Update();
  EXPECT_FLOAT_EQ(4.0f, placed->relative_position.v[0]);
  EXPECT_FLOAT_EQ(-3.0f, placed->relative_position.v[2]);

  // A record without a source and without a position plays nothing.
  record.source = NULL;
  record.has_position = 0;
  const int32_t before = kqgSound.instance_count;
  sound->playback(0, &record, sizeof record, NULL, 1);
  EXPECT_EQ(before, kqgSound.instance_count);
}

// A change record holds the value before and the value after, so running forwards applies the
// second and running backwards restores the first.
TEST_F(SoundTest, SoundChangeRecordsSetVolumeAndFrequency) {
  kqARSessionType* change = kqgSound.change_session;
  kqSoundInstance* instance = CreateSoundInstance(&source_);
  kqSoundChangeRecord volume = {KQ_SOUND_CHANGE_VOLUME, 0.25f, 0.75f};
  // These values are in hertz, and are divided by the source's 1000 Hz to give the scales 3.0 and
  // 0.5.
  kqSoundChangeRecord frequency = {KQ_SOUND_CHANGE_FREQUENCY, 500.0f, 3000.0f};

  change->playback(0, &volume, sizeof volume, instance, 1);
  EXPECT_FLOAT_EQ(0.75f, instance->volume);
  change->reverse_playback(0, &volume, sizeof volume, instance, -1);
  EXPECT_FLOAT_EQ(0.25f, instance->volume);
  change->playback(0, &frequency, sizeof frequency, instance, 1);
  EXPECT_FLOAT_EQ(3.0f, instance->frequency_scale);
  change->reverse_playback(0, &frequency, sizeof frequency, instance, -1);
  EXPECT_FLOAT_EQ(0.5f, instance->frequency_scale);

  // No instance: nothing.
  change->playback(0, &volume, sizeof volume, NULL, 1);
  // The volume is still the 0.25 that the last reverse playback set.
  EXPECT_FLOAT_EQ(0.25f, instance->volume);
}

// A record may outlive its instance: played back on an instance that the
// update has freed, a change writes nothing into the pool's free element.
TEST_F(SoundTest, SoundChangesOnAFreedInstanceChangeNothing) {
  kqARSessionType* change = kqgSound.change_session;
  const kqSoundChangeRecord records[] = {{KQ_SOUND_CHANGE_VOLUME, 0.25f, 0.75f},
                                         {KQ_SOUND_CHANGE_FREQUENCY, 500.0f, 3000.0f}};
  for (const kqSoundChangeRecord& record : records) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << record.type << " reverse " << reverse);
      kqSoundInstance* instance = Play();
      ASSERT_TRUE(instance != NULL);
      // Stops as soon as the instance is freed; three updates are enough for a sound whose voice
      // has no buffer.
      for (int i = 0; i < 3 && kqgSound.instance_count > 0; i++) kq_Sound_Update();
      ASSERT_EQ(0, kqgSound.instance_count) << "freed when it finished";
      // The freed element's bytes, which nothing may write now.
      uint8_t freed[sizeof(kqSoundInstance)];
      // The pool still owns this memory, so it can be read. The copy is taken after the free and
      // so includes whatever the pool itself wrote into the element.
      memcpy(freed, instance, sizeof freed);
      if (reverse) {
        change->reverse_playback(0, (void*)&record, sizeof record, instance, -1);
      } else {
        change->playback(0, (void*)&record, sizeof record, instance, 1);
      }
      // Every byte is compared, since a single changed one could damage what the pool keeps in a
      // free element or show up in the next instance made from it.
      EXPECT_EQ(0, memcmp(freed, instance, sizeof freed));
    }
  }
}

}  // namespace

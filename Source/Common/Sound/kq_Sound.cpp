// Sound front end (see kq_Sound.h).
#include "kq_Sound.h"

#include <math.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_SoundDriver.h"
#include "kq_Timer.h"

// Keeps the list of playing sounds, lends them the driver's few voices and steps both forward on
// each update. kq_Sound_Play creates an instance from its source, puts it at the head of
// kqgSound.active and starts it; no voice is taken until kq_Sound_Update walks that list. The walk
// moves instances between states, finishes and frees them and queues those without a voice, after
// which the groups hand out their free voices. Setters store values in the instance and mark
// change bits on its voice, which the next update passes to the driver through the PD functions.
// Starts and finishes are also recorded for the action replay, whose callbacks play them again.
// kq_InitSound must run first, as pools, voices and sessions all hang from kqgSound.
kqSoundState kqgSound;

// Direction and velocity of 3D sounds that keep none of their own; they do
// not reach the driver.
static kqV3 sShared_direction;
static kqV3 sZero_velocity;

static float Now(void) { return (float)kq_GetTime(); }

static int Is3D(const kqSoundInstance* instance) { return (instance->flags & KQ_SOUND_3D) != 0; }

// Without a voice the mark is dropped, and nothing is lost: AssignVoicesInGroup sets every change
// bit when the instance gets a voice, so the driver then receives all the current values.
static void MarkChange(kqSoundInstance* instance, uint8_t change) {
  if (instance->voice) instance->voice->changes |= change;
}

// ---- Start-up and shutdown -----------------------------------------------------

static void CreateSoundPools(void) {
  kqgSound.set_pool = MemCreatePool(KQ_SOUND_SET_ELEMENT_SIZE, 32, 4, "kqSoundSet", 0);
  kqgSound.source_pool = MemCreatePool(KQ_SOUND_SOURCE_ELEMENT_SIZE, 64, 6, "kqSoundSource", 0);
  kqgSound.instance_pool =
      MemCreatePool(KQ_SOUND_INSTANCE_ELEMENT_SIZE, 16, 4, "kqSoundInstance", 0);
  kqgSound.voice_pool = MemCreatePool(KQ_VOICE_ELEMENT_SIZE, 16, 1, "kqVoice", 0);
}

// A zero handle means the pool was not created. Handles are cleared after use, so a second call
// does nothing.
static void DestroySoundPools(void) {
  uint32_t* pools[] = {&kqgSound.set_pool, &kqgSound.source_pool, &kqgSound.instance_pool,
                       &kqgSound.voice_pool};
  for (uint32_t* pool : pools) {
    if (*pool) MemDestroyPool(*pool);
    *pool = 0;
  }
}

// Builds each group's free list from voice_pool, so the pools must exist and the driver must have
// started. Each voice is pushed in front, so the highest index is handed out first. When the pool
// runs dry the group keeps the voices it has, and voice_count says how many.
static void CreateVoices(void) {
  const int32_t groups = PDGetNumVoiceGroups();
  if (groups <= 0) return;
  kqgSound.voice_groups =
      (kqVoiceGroup*)MemAlloc((uint32_t)groups * (uint32_t)sizeof(kqVoiceGroup), KQ_MEM_ZERO);
  if (!kqgSound.voice_groups) return;
  kqgSound.voice_group_count = groups;
  for (int32_t g = 0; g < groups; g++) {
    kqVoiceGroup* group = &kqgSound.voice_groups[g];
    const int32_t count = PDGetNumVoices(g);
    for (int32_t i = 0; i < count; i++) {
      kqVoice* voice = (kqVoice*)MemPoolAllocArg(kqgSound.voice_pool, KQ_MEM_ZERO, NULL);
      if (!voice) break;
      voice->group = (uint8_t)g;
      voice->index = (uint8_t)i;
      voice->next = group->free;
      group->free = voice;
      group->voice_count++;
      group->free_count++;
    }
  }
}

// Three kinds of event are registered. A start is replayed by the forward callback, a finish by
// the reverse one: run backwards, a sound begins where it used to end. A change of volume or
// frequency has a callback for each direction and carries a value for both.
static void RegisterSoundReplaySessions(void) {
  kqgSound.sound_session = kq_AR_RegisterSessionType(sizeof(kqSoundReplayRecord), NULL, 0,
                                                     SoundReplayCallback, 0, 0, NULL, "Sound");
  kqgSound.rev_sound_session = kq_AR_RegisterSessionType(sizeof(kqSoundReplayRecord), NULL, 0, NULL,
                                                         0, 5, RevSoundReplayCallback, "RevSound");
  kqgSound.change_session =
      kq_AR_RegisterSessionType(sizeof(kqSoundChangeRecord), NULL, 0, SoundChangeReplayCallback, 0,
                                5, SoundChangeReverseCallback, "Sound Change");
}

void kq_InitSound(void) {
  // Sound starts once per engine run; the display may open its device again.
  if (kqgSound.started) return;
  // Clears everything, including callbacks_suppressed, which a previous shutdown leaves at 1. It
  // must come before PDStartSound, which writes the sample rate limits into the same structure.
  memset(&kqgSound, 0, sizeof kqgSound);
  PDStartSound(&kqgSound.min_sample_rate, &kqgSound.max_sample_rate);
  StartSoundNotificationThread();
  CreateSoundPools();
  // Set before the voices are made, but only after the driver and the pools are up.
  // kq_Sound_Update does nothing while this is 0.
  kqgSound.started = 1;
  kqgSound.master_volume = 1.0f;
  kqgSound.speed_follows_frequency = 1;
  CreateVoices();
  RegisterSoundReplaySessions();
}

// Takes things down in the reverse order of need: instances give back their voices, voices release
// their driver buffers, the notification thread stops, then the driver and last the pools that
// held it all. Finished callbacks stay suppressed from here until the next kq_InitSound.
void kq_ShutdownSound(void) {
  kqgSound.callbacks_suppressed = 1;
  if (!kqgSound.started) return;
  kq_Sound_StopAll();
  // kq_Sound_StopAll has already updated once, but it skips instances in KQ_SOUND_FINISH_AND_FREE.
  // That first update only turns them into finished ones; this second one finishes them and
  // returns their voices to the free lists, which are all that the loop below releases.
  kq_Sound_Update();
  for (int32_t g = 0; g < kqgSound.voice_group_count; g++) {
    kqVoiceGroup* group = &kqgSound.voice_groups[g];
    while (group->free) {
      kqVoice* voice = group->free;
      group->free = voice->next;
      PDReleaseVoice(voice);
      MemPoolFree(kqgSound.voice_pool, voice);
    }
  }
  MemFree(kqgSound.voice_groups);
  kqgSound.voice_groups = NULL;
  kqgSound.voice_group_count = 0;
  // The thread refills the streamed sound's buffer, so it has to end before the driver is stopped.
  StopSoundNotificationThread();
  PDStopSound();
  DestroySoundPools();
  kqgSound.active = NULL;
  kqgSound.instance_count = 0;
  // The recorder frees the session types at its own shutdown.
  kqgSound.sound_session = kqgSound.rev_sound_session = kqgSound.change_session = NULL;
  kqgSound.started = 0;
}

// ---- Replay records ------------------------------------------------------------

static uint8_t VolumeByte(float volume) {
  if (!(volume > 0.0f)) return 0;
  if (volume >= 1.0f) return 255;
  return (uint8_t)(volume * 255.0f);
}

// Stores a scale as fixed point with 8 fraction bits: 1.5 becomes 384, and the replay divides by
// 256 to get it back. Values near 256 and above are held at 0xFFFF; zero, negative and NaN become
// 0.
static uint16_t ScaleWord(float scale) {
  if (!(scale > 0.0f)) return 0;
  if (scale * 256.0f >= 65535.0f) return 0xFFFF;
  return (uint16_t)(scale * 256.0f);
}

// Records only while the recorder is in state 3 and the session exists. The position is taken at
// the moment of the event, and only for a following sound that has a position vector; otherwise
// has_position stays 0 from the memset.
static void RecordSoundEvent(const kqSoundInstance* instance, kqARSessionType* session) {
  if (kq_AR_GetState() != 3 || session == NULL) return;
  kqSoundReplayRecord record;
  memset(&record, 0, sizeof record);
  record.source = instance->source;
  record.volume = VolumeByte(instance->volume);
  record.frequency_scale = ScaleWord(instance->frequency_scale);
  if ((instance->flags & KQ_SOUND_3D_FOLLOW) && instance->position_vector) {
    record.has_position = 1;
    for (int i = 0; i < 3; i++) record.position[i] = instance->position_vector->v[i];
  }
  kq_AR_Record(session, NULL, &record);
}

// Plays a recorded sound. A recorded position is copied into the
// instance, which follows its own copy: the record does not outlive the
// callback.
static void PlayRecordedSound(const kqSoundReplayRecord* record, float scale_without_position) {
  const float volume = (float)record->volume / 255.0f;
  if (record->has_position) {
    kqSoundInstance* instance = kq_Sound_Play(record->source, KQ_SOUND_3D_FOLLOW, volume,
                                              (float)record->frequency_scale / 256.0f, 0.0f, 0.0f,
                                              0.0f, NULL, NULL, NULL, NULL, NULL, NULL);
    if (!instance) return;
    // Setting the position after kq_Sound_Play is early enough, because the new instance has no
    // voice before the next update and the driver reads nothing until then.
    kq_V3_Set(&instance->lump_position, record->position[0], record->position[1],
              record->position[2]);
    instance->position_vector = &instance->lump_position;
    MarkChange(instance, KQ_VOICE_CHANGE_3D_POSITION);
    return;
  }
  if (record->source == NULL) return;
  kq_Sound_Play(record->source, 0, volume, scale_without_position, 0.0f, 0.0f, 0.0f, NULL, NULL,
                NULL, NULL, NULL, NULL);
}

// Starts recorded sounds during forward replay, but skips them when the frame step is above 10.
// The pitch of a sound without position follows the replay speed: a step of 0.5 and a stored 512
// give 0.5 x 512 / 256 = 1.0.
int SoundReplayCallback(uint32_t, void* record, uint32_t, void*, int) {
  if (record == NULL || kq_AR_GetFrameStep() > 10.0f) return 0;
  const kqSoundReplayRecord* r = (const kqSoundReplayRecord*)record;
  PlayRecordedSound(r, kq_AR_GetActiveFrameStep() * (float)r->frequency_scale / 256.0f);
  return 0;
}

// The mirror of SoundReplayCallback for steps down to -10. The step is negative here, so the
// factor -1/256 makes the scale positive: a step of -0.5 with a stored 256 gives 0.5.
int RevSoundReplayCallback(uint32_t, void* record, uint32_t, void*, int) {
  if (record == NULL || kq_AR_GetFrameStep() < -10.0f) return 0;
  const kqSoundReplayRecord* r = (const kqSoundReplayRecord*)record;
  PlayRecordedSound(r, kq_AR_GetActiveFrameStep() * (float)r->frequency_scale * (-1.0f / 256.0f));
  return 0;
}

// A frequency change holds an absolute frequency, while instances keep a scale, so it is divided
// by the source's base: 22050 on a base of 44100 gives 0.5. Without a positive base there is
// nothing to divide by and the change is ignored.
static void ApplySoundChange(const kqSoundChangeRecord* record, kqSoundInstance* instance,
                             float value) {
  if (record == NULL || instance == NULL || instance->state == KQ_SOUND_INSTANCE_FREED) return;
  if (record->type == KQ_SOUND_CHANGE_VOLUME) {
    kq_SoundInstance_SetVolume(instance, value);
  } else if (record->type == KQ_SOUND_CHANGE_FREQUENCY && instance->source &&
             instance->source->base_frequency > 0.0f) {
    kq_SoundInstance_SetFrequencyScale(instance, value / instance->source->base_frequency);
  }
}

int SoundChangeReplayCallback(uint32_t, void* record, uint32_t, void* object, int) {
  const kqSoundChangeRecord* r = (const kqSoundChangeRecord*)record;
  if (r) ApplySoundChange(r, (kqSoundInstance*)object, r->forward_value);
  return 0;
}

int SoundChangeReverseCallback(uint32_t, void* record, uint32_t, void* object, int) {
  const kqSoundChangeRecord* r = (const kqSoundChangeRecord*)record;
  if (r) ApplySoundChange(r, (kqSoundInstance*)object, r->reverse_value);
  return 0;
}

// ---- Instances -------------------------------------------------------------------

// 0 for a looping instance; otherwise the start time plus the shorter of
// the rest of its range at its speed and its longest play time.
static float EndTime(const kqSoundInstance* instance) {
  if (instance->flags & KQ_SOUND_LOOPING) return 0.0f;
  float play = (instance->end - instance->position) * instance->speed;
  if (!(play < instance->longest_play_time)) play = instance->longest_play_time;
  return instance->start_time + play;
}

// Fills a new instance from the source's defaults and puts it at the head of the active list,
// still idle. NULL for no source or an exhausted pool. The instance has no voice yet, so the
// setters used here only store values.
kqSoundInstance* CreateSoundInstance(kqSoundSource* source) {
  if (source == NULL) return NULL;
  kqSoundInstance* instance =
      (kqSoundInstance*)MemPoolAllocArg(kqgSound.instance_pool, KQ_MEM_ZERO, NULL);
  if (instance == NULL) return NULL;
  instance->source = source;
  instance->state = KQ_SOUND_IDLE;
  instance->next = kqgSound.active;
  kqgSound.active = instance;
  instance->cone_inside = instance->cone_outside = 360.0f;
  kq_SoundInstance_SetFlags(instance, source->default_flags);
  kq_SoundInstance_SetVolume(instance, source->default_volume);
  kq_SoundInstance_SetFrequencyScale(instance, source->default_frequency_scale);
  // While speed_follows_frequency is set, a non-zero default speed also replaces the frequency
  // scale just set, with 1 / speed. The later of the two calls wins.
  kq_SoundInstance_SetSpeed(instance, source->default_speed);
  kq_SoundInstance_SetPlayRange(instance, source->default_start, source->default_end);
  // Comes after the play range, because the position is limited to the start and end stored there.
  kq_SoundInstance_SetPosition(instance, source->default_position);
  instance->longest_play_time = source->default_longest_play_time;
  instance->min_distance = 5.0f;
  instance->max_distance = 200.0f;
  if (Is3D(instance)) {
    kq_SoundInstance_SetDistances(instance, source->default_min_distance,
                                  source->default_max_distance);
    kq_SoundInstance_SetVectors(instance, source->default_position_vector,
                                source->default_direction_vector, source->default_velocity_vector);
  } else if (instance->flags & KQ_SOUND_ATTACHED_TO_LUMP) {
    kq_SoundInstance_AttachToLump(instance, source->default_lump, source->default_lump_position);
  }
  kqgSound.instance_count++;
  return instance;
}

// Takes the translation row of the lump's matrix as the position. Without a lump the stored
// position stays as it is, which is what lets a replayed sound follow a fixed copy.
static void UpdateInstanceLumpPosition(kqSoundInstance* instance) {
  if (instance->lump == NULL) return;
  kqM34 world;
  kq_Lump_GetRelativeM34(&world, instance->lump, NULL);
  instance->lump_position = world.row[3];
}

// Starts an idle, paused or finished instance. One that is already playing or waiting is not
// restarted, though the start is still recorded. Playing here is only a state: the sound is heard
// once an update has given it a voice.
void StartSoundInstance(kqSoundInstance* instance) {
  // The sample data must face the replay's direction before a voice is given a buffer made from
  // it.
  ReverseSoundSourceData(instance);
  const uint32_t state = instance->state;
  if (state == KQ_SOUND_IDLE || state == KQ_SOUND_PAUSED || state == KQ_SOUND_FINISHED) {
    if (Is3D(instance) && (instance->flags & KQ_SOUND_3D_FOLLOW)) {
      UpdateInstanceLumpPosition(instance);
    }
    instance->state = KQ_SOUND_PLAYING;
    instance->start_time = Now();
    instance->end_time = EndTime(instance);
  }
  RecordSoundEvent(instance, kqgSound.sound_session);
}

// Plays a source once with the given overrides. Zero or NULL keeps the source's default, so a
// volume of 0 cannot be asked for here. The instance is freed after it finishes unless the
// callback starts it again, so the caller must not keep the pointer beyond that. The vectors are
// kept as pointers and must outlive the instance's use of them.
kqSoundInstance* kq_Sound_Play(kqSoundSource* source, uint32_t flags, float volume, float scale,
                               float duration, float start, float end, kqV3* position,
                               kqV3* direction, kqV3* velocity, kqLump* lump, kqV3* lump_position,
                               kqSoundFinishedFn callback) {
  kqSoundInstance* instance = CreateSoundInstance(source);
  if (instance == NULL) return NULL;
  kq_SoundInstance_SetFlags(instance, flags | KQ_SOUND_FREE_WHEN_FINISHED);
  if (volume != 0.0f) kq_SoundInstance_SetVolume(instance, volume);
  if (scale != 0.0f) kq_SoundInstance_SetFrequencyScale(instance, scale);
  if (start != 0.0f || end != 0.0f) kq_SoundInstance_SetPlayRange(instance, start, end);
  // The duration is the play time of the range being played, so it is
  // applied once the range is set; an empty range takes no duration.
  const float range = instance->end - instance->start;
  // Speed is play time over range length: a range of 2 with a duration of 4 gives speed 2, and
  // with speed_follows_frequency a frequency scale of 0.5.
  if (duration != 0.0f && range != 0.0f) kq_SoundInstance_SetSpeed(instance, duration / range);
  if (Is3D(instance)) kq_SoundInstance_SetVectors(instance, position, direction, velocity);
  // Done after SetVectors, so a lump or lump position replaces the position vector set there.
  if (lump != NULL || lump_position != NULL) {
    kq_SoundInstance_AttachToLump(instance, lump, lump_position);
  }
  if (callback != NULL) instance->finished_callback = callback;
  StartSoundInstance(instance);
  return instance;
}

// Limits the volume to 0 to 1, with NaN becoming 0. Master volume, set volumes and muting are
// applied later, in SoundInstanceVolume.
void kq_SoundInstance_SetVolume(kqSoundInstance* instance, float volume) {
  if (!(volume > 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  instance->volume = volume;
  MarkChange(instance, KQ_VOICE_CHANGE_VOLUME);
}

// Limits the resulting frequency, not the scale: with a base of 22050 and an upper limit of
// 100000, a scale of 10 is stored as about 4.54. NaN leaves the instance unchanged. The speed is
// not touched, which lets SetSpeed call this without overwriting its own value.
int kq_SoundInstance_SetFrequency(kqSoundInstance* instance, float scale) {
  if (scale != scale) return 1;
  const float base = instance->source ? instance->source->base_frequency : 0.0f;
  if (!(base > 0.0f)) {
    // Without a base frequency there is no frequency to keep in range.
    instance->frequency_scale = scale;
  } else {
    float frequency = scale * base;
    // A limit of 0 is not applied. The fixed limits below come last and so win over the driver's.
    if (kqgSound.min_sample_rate && frequency < (float)kqgSound.min_sample_rate)
      frequency = (float)kqgSound.min_sample_rate;
    if (kqgSound.max_sample_rate && frequency > (float)kqgSound.max_sample_rate)
      frequency = (float)kqgSound.max_sample_rate;
    if (frequency < KQ_SOUND_MIN_FREQUENCY) frequency = KQ_SOUND_MIN_FREQUENCY;
    if (frequency > KQ_SOUND_MAX_FREQUENCY) frequency = KQ_SOUND_MAX_FREQUENCY;
    instance->frequency_scale = frequency / base;
  }
  MarkChange(instance, KQ_VOICE_CHANGE_FREQUENCY);
  return 1;
}

// Zero and NaN are ignored, as the speed is the inverse of the scale: a scale of 2 gives a speed
// of 0.5, half the play time.
int kq_SoundInstance_SetFrequencyScale(kqSoundInstance* instance, float scale) {
  if (scale == 0.0f || scale != scale) return 1;
  kq_SoundInstance_SetFrequency(instance, scale);
  if (kqgSound.speed_follows_frequency) {
    instance->speed = 1.0f / scale;
    MarkChange(instance, KQ_VOICE_CHANGE_SPEED);
  }
  return 1;
}

void kq_SoundInstance_SetSpeed(kqSoundInstance* instance, float speed) {
  if (speed == 0.0f || speed != speed) return;
  instance->speed = speed;
  MarkChange(instance, KQ_VOICE_CHANGE_SPEED);
  if (kqgSound.speed_follows_frequency) kq_SoundInstance_SetFrequency(instance, 1.0f / speed);
}

// Times before the start are moved to the start. Beyond the end, a looping instance wraps and
// others stop at the end; a looping one with an empty range goes to the start, which avoids
// dividing by zero.
void kq_SoundInstance_SetPosition(kqSoundInstance* instance, float t) {
  const float start = instance->start, end = instance->end;
  const float length = end - start;
  if (t < start) {
    t = start;
  } else if (t > end) {
    if ((instance->flags & KQ_SOUND_LOOPING) && length > 0.0f) {
      // start + (t - end) - floor((t - end) / length) x length
      const float over = t - end;
      // With a range of 1 to 3 and t = 8, over is 5 and the length 2, so two whole loops come off:
      // 1 + 5 - 4 = 2.
      t = start + over - floorf(over / length) * length;
    } else {
      t = (instance->flags & KQ_SOUND_LOOPING) ? start : end;
    }
  }
  instance->position = t;
  // The cursor request is a voice flag apart from the change bits; UpdateVoiceFromInstance hands
  // both to the driver and clears both.
  if (instance->voice) instance->voice->flags |= KQ_VOICE_MOVE_CURSOR;
}

void kq_SoundInstance_SetPlayRange(kqSoundInstance* instance, float start, float end) {
  instance->start = start;
  // An end of 0 stands for the source's whole length.
  if (end == 0.0f) end = instance->source ? instance->source->length : 0.0f;
  instance->end = end;
  // The speed survives a range change: it is the rate of play, whatever
  // the range.
  if (instance->position < instance->start) instance->position = instance->start;
  if (instance->position > instance->end) instance->position = instance->end;
  MarkChange(instance, KQ_VOICE_CHANGE_PLAY_RANGE);
}

void kq_SoundInstance_SetDistances(kqSoundInstance* instance, float minimum, float maximum) {
  instance->min_distance = minimum;
  instance->max_distance = maximum;
  MarkChange(instance, KQ_VOICE_CHANGE_3D_DISTANCES);
}

// Only the pointers are stored, so the vectors can be moved by their owner and are read again on
// later updates. NULL keeps the vector already set.
void kq_SoundInstance_SetVectors(kqSoundInstance* instance, kqV3* position, kqV3* direction,
                                 kqV3* velocity) {
  if (position) instance->position_vector = position;
  if (direction) instance->direction_vector = direction;
  if (velocity) instance->velocity_vector = velocity;
  MarkChange(instance, KQ_VOICE_CHANGE_3D_POSITION);
}

// A given lump_position is followed in place and takes precedence. With only a lump, the instance
// follows its own lump_position, which UpdateInstanceLumpPosition refreshes. With neither, the
// position vector is left alone.
void kq_SoundInstance_AttachToLump(kqSoundInstance* instance, kqLump* lump, kqV3* lump_position) {
  kq_SoundInstance_SetFlags(instance, KQ_SOUND_ATTACHED_TO_LUMP);
  instance->lump = lump;
  if (lump_position) {
    instance->position_vector = lump_position;
  } else if (lump) {
    instance->position_vector = &instance->lump_position;
  }
  MarkChange(instance, KQ_VOICE_CHANGE_LUMP);
}

// The voice changes of the bits that change.
static void MarkFlagChanges(kqSoundInstance* instance, uint32_t changed) {
  if (changed & KQ_SOUND_MUTED) MarkChange(instance, KQ_VOICE_CHANGE_VOLUME);
  if (changed & KQ_SOUND_LOOPING) MarkChange(instance, KQ_VOICE_CHANGE_RESTART);
  if (changed & KQ_SOUND_3D_PLACEMENT_FLAGS) MarkChange(instance, KQ_VOICE_CHANGE_3D_POSITION);
  if (changed & KQ_SOUND_ATTACHED_TO_LUMP) MarkChange(instance, KQ_VOICE_CHANGE_LUMP);
}

void kq_SoundInstance_SetFlags(kqSoundInstance* instance, uint32_t bits) {
  uint32_t flags = instance->flags;
  // A 3D sound is placed by its vectors, not attached for panning.
  if (bits & ~flags & KQ_SOUND_3D) flags &= ~(uint32_t)KQ_SOUND_ATTACHED_TO_LUMP;
  flags |= bits;
  MarkFlagChanges(instance, flags ^ instance->flags);
  instance->flags = flags;
  // Looping decides whether there is an end time at all, so it is worked out again from the new
  // flags.
  instance->end_time = EndTime(instance);
}

void kq_SoundInstance_ClearFlags(kqSoundInstance* instance, uint32_t bits) {
  const uint32_t flags = instance->flags & ~bits;
  MarkFlagChanges(instance, flags ^ instance->flags);
  instance->flags = flags;
  instance->end_time = EndTime(instance);
}

// Multiplies master, instance and set volumes: 1.0 x 0.5 with one set at 0.5 gives 0.25. A muted
// instance, or any set at or below 0, gives silence. Instance volumes cannot exceed 1, but master
// and sets are not limited here, so the product is.
float SoundInstanceVolume(const kqSoundInstance* instance) {
  if (instance == NULL || (instance->flags & KQ_SOUND_MUTED)) return 0.0f;
  float volume = kqgSound.master_volume * instance->volume;
  for (const kqSoundSet* set = instance->source ? instance->source->sets : NULL; set;
       set = set->next) {
    if (set->volume <= 0.0f) return 0.0f;
    volume *= set->volume;
  }
  if (volume < 0.0f) return 0.0f;
  if (volume > 1.0f) return 1.0f;
  return volume;
}

// Swaps the frames of count x frame_size bytes end for end.
template <typename Frame>
static void ReverseFrames(void* data, uint32_t count) {
  Frame* frames = (Frame*)data;
  // With a count of 0, j wraps round but the loop does not run. The middle frame of an odd count
  // stays in place.
  for (uint32_t i = 0, j = count - 1; i < count / 2; i++, j--) {
    const Frame t = frames[i];
    frames[i] = frames[j];
    frames[j] = t;
  }
}

// Frames of any size up to KQ_SOUND_MAX_FRAME_BYTES, first with last.
static void ReverseFrameBytes(void* data, uint32_t frames, uint32_t frame_size) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  uint8_t t[KQ_SOUND_MAX_FRAME_BYTES];
  for (uint32_t i = 0, j = frames ? frames - 1 : 0; i < j; i++, j--) {
    memcpy(t, bytes + i * frame_size, frame_size);
    memcpy(bytes + i * frame_size, bytes + j * frame_size, frame_size);
    memcpy(bytes + j * frame_size, t, frame_size);
  }
}

// Turns the source's samples end for end when the replay direction no longer matches them. The
// data belongs to the source, so the turn is in place and shared by all its instances;
// KQ_SOURCE_DATA_REVERSED remembers which way it lies and prevents a second turn.
void ReverseSoundSourceData(kqSoundInstance* instance) {
  kqSoundSource* source = instance->source;
  if (source == NULL || source->kind >= KQ_SOUND_REVERSIBLE_KINDS || source->data == NULL) return;
  const int want_reversed = kq_AR_IsPlaying() && kq_AR_GetFrameStep() < 0.0f;
  const int reversed = (source->flags & KQ_SOURCE_DATA_REVERSED) != 0;
  if (want_reversed == reversed) return;
  // A frame holds one sample per channel and moves as a unit, so left and right do not change
  // places: 16 bits in stereo give 2 x 2 = 4 bytes. Samples below 8 bits give 0 and are left
  // alone.
  const uint32_t frame_size = source->format.bits_per_sample / 8u * source->format.channels;
  if (frame_size == 0) return;
  const uint32_t frames = source->data_size / frame_size;
  switch (frame_size) {
    case 1: ReverseFrames<uint8_t>(source->data, frames); break;
    case 2: ReverseFrames<uint16_t>(source->data, frames); break;
    case 4: ReverseFrames<uint32_t>(source->data, frames); break;
    default:
      // Other frame sizes (24-bit samples, say) byte by byte; the flag
      // below only ever says what the data is.
      if (frame_size > KQ_SOUND_MAX_FRAME_BYTES) return;
      ReverseFrameBytes(source->data, frames, frame_size);
      break;
  }
  source->flags ^= KQ_SOURCE_DATA_REVERSED;
}

// ---- Voices ------------------------------------------------------------------------

static kqVoiceGroup* GroupOf(const kqSoundInstance* instance) {
  if (instance->voice_group >= (uint32_t)kqgSound.voice_group_count) return NULL;
  return &kqgSound.voice_groups[instance->voice_group];
}

// Brings the voice up to date with its instance and passes it to the driver. Change bits that do
// not apply are dropped first: 3D bits for a flat sound, the lump bit for a 3D one.
static void UpdateVoiceFromInstance(kqVoice* voice) {
  kqSoundInstance* instance = voice->instance;
  if (instance->flags & KQ_SOUND_UPDATE_3D_EVERY_FRAME) {
    voice->changes |= KQ_VOICE_CHANGE_3D_POSITION;
  }
  if (voice->changes || voice->flags) {
    if (voice->changes & KQ_VOICE_CHANGE_VOLUME) voice->volume = SoundInstanceVolume(instance);
    if (!Is3D(instance)) {
      voice->changes &= ~(uint8_t)(KQ_VOICE_CHANGE_3D_POSITION | KQ_VOICE_CHANGE_3D_DISTANCES);
    } else {
      voice->changes &= ~(uint8_t)KQ_VOICE_CHANGE_LUMP;
      if ((voice->changes & KQ_VOICE_CHANGE_3D_POSITION) &&
          (instance->flags & KQ_SOUND_3D_FOLLOW)) {
        UpdateInstanceLumpPosition(instance);
        // The position is copied before the direction is worked out from it below.
        if (instance->position_vector) instance->relative_position = *instance->position_vector;
      }
      if (voice->changes & KQ_VOICE_CHANGE_3D_POSITION) {
        if (!(instance->flags & KQ_SOUND_3D_OWN_DIRECTION)) {
          const kqV3& r = instance->relative_position;
          const float squared = r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2];
          if (squared > 1.0f / 70368744177664.0f) {  // 2^-46
            // Points from the sound back to the origin with length 1: for (0, 3, 4) the squared
            // length is 25 and k is -0.2, giving (0, -0.6, -0.8). A position almost at the origin
            // has no usable direction, so a fixed one is taken.
            const float k = -1.0f / sqrtf(squared);
            kq_V3_Set(&sShared_direction, r.v[0] * k, r.v[1] * k, r.v[2] * k);
          } else {
            kq_V3_Set(&sShared_direction, 1.0f, 0.0f, 0.0f);
          }
          instance->direction_vector = &sShared_direction;
        }
        if (!(instance->flags & KQ_SOUND_KEEP_CONE)) {
          instance->cone_inside = instance->cone_outside = 360.0f;
        }
        if (!(instance->flags & KQ_SOUND_KEEP_VELOCITY)) {
          kq_V3_Set(&sZero_velocity, 0.0f, 0.0f, 0.0f);
          instance->velocity_vector = &sZero_velocity;
        }
      }
    }
  }
  PDUpdateVoice(voice);
  // Cleared only after the driver has read them; whatever is marked from now on goes out with the
  // next update.
  voice->changes = 0;
  voice->flags = 0;
}

// Moves a voice from its group's used list to the free list and breaks the links in both
// directions. The used list is linked both ways so that a voice can leave from the middle; the
// free list uses next alone.
static void ReleaseInstanceVoice(kqVoice* voice) {
  kqVoiceGroup* group = &kqgSound.voice_groups[voice->group];
  if (voice->previous) {
    voice->previous->next = voice->next;
  } else if (group->used == voice) {
    group->used = voice->next;
  }
  if (voice->next) voice->next->previous = voice->previous;
  voice->previous = NULL;
  voice->next = group->free;
  group->free = voice;
  group->free_count++;
  if (voice->buffer) PDStopVoice(voice);
  if (voice->instance) voice->instance->voice = NULL;
  voice->instance = NULL;
}

// Pairs free voices with waiting instances until one of the lists is empty. Instances that get
// nothing are finished at once rather than kept for a later update.
static void AssignVoicesInGroup(kqVoiceGroup* group) {
  while (group->free && group->waiting) {
    kqSoundInstance* instance = group->waiting;
    group->waiting = instance->next_waiting;
    instance->next_waiting = NULL;
    group->waiting_count--;

    kqVoice* voice = group->free;
    group->free = voice->next;
    group->free_count--;
    voice->previous = NULL;
    voice->next = group->used;
    if (group->used) group->used->previous = voice;
    group->used = voice;

    if (voice->instance) voice->instance->voice = NULL;
    voice->instance = instance;
    instance->voice = voice;
    // The instance may have started some time before a voice was found. With this flag it skips
    // what was missed: 0.5 late at a frequency scale of 2 moves the position on by 1.0, wrapped or
    // limited by SetPosition.
    if (instance->flags & KQ_SOUND_LATE_START_CATCHES_UP) {
      kq_SoundInstance_SetPosition(
          instance,
          (Now() - instance->start_time) * instance->frequency_scale + instance->position);
    }
    // The voice may still hold the settings of its last instance, so everything is sent again and
    // its buffers are made anew for this source.
    voice->changes = 0xFF;
    voice->flags = KQ_VOICE_MOVE_CURSOR | KQ_VOICE_RECREATE_BUFFERS;
    UpdateVoiceFromInstance(voice);
    PDPlayVoice(voice);
  }
  // No priority order: whoever found no voice finishes at its start.
  for (kqSoundInstance* instance = group->waiting; instance;) {
    kqSoundInstance* next = instance->next_waiting;
    instance->next_waiting = NULL;
    if (instance->state != KQ_SOUND_IDLE) {
      instance->state = KQ_SOUND_FINISHED;
      instance->position = instance->start;
    }
    instance = next;
  }
  group->waiting = NULL;
  group->waiting_count = 0;
}

// Handles a finished instance; answers 1 when it was freed, *link then
// pointing at the link that held it. The instance leaves the finished state
// before its callback runs, so that a stop-all or update the callback asks
// for finds it done instead of finishing it again.
static int FinishInstance(kqSoundInstance* instance, kqSoundInstance*** link) {
  // Recorded at the finish so that a backward replay can start the sound here.
  RecordSoundEvent(instance, kqgSound.rev_sound_session);
  // The voice goes back before the callback, so an instance started again from there queues for a
  // voice like a new one.
  if (instance->voice) ReleaseInstanceVoice(instance->voice);
  instance->state = KQ_SOUND_IDLE;
  if (instance->finished_callback && !kqgSound.callbacks_suppressed) {
    instance->finished_callback(instance);
    // A callback that started the instance again keeps it.
    if (instance->state != KQ_SOUND_IDLE) return 0;
  }
  // Instances without this flag stay in the active list, idle, and can be started again.
  if (!(instance->flags & KQ_SOUND_FREE_WHEN_FINISHED)) return 0;
  // A callback that played a sound pushed it in front of the list's head.
  while (**link != instance) *link = &(**link)->next;
  **link = instance->next;
  instance->state = KQ_SOUND_INSTANCE_FREED;
  MemPoolFree(kqgSound.instance_pool, instance);
  kqgSound.instance_count--;
  return 1;
}

// One walk of the active list, then the voices. Finished callbacks run
// inside it; the only change they can make to the list is a new instance in
// front of its head (updates they ask for wait until the walk is done).
static void UpdatePass(void) {
  const float now = Now();
  kqSoundInstance** link = &kqgSound.active;
  while (*link) {
    kqSoundInstance* instance = *link;
    switch (instance->state) {
      case KQ_SOUND_WAITING_FOR_START:
        if (now >= instance->start_time) instance->state = KQ_SOUND_PLAYING;
        break;
      case KQ_SOUND_PLAYING:
        if (instance->voice) {
          // A voice that has stopped only marks the instance here; its callback and release follow
          // when a walk next meets it in the finished state.
          if (PDIsVoicePlaying(instance->voice)) {
            UpdateVoiceFromInstance(instance->voice);
          } else {
            instance->state = KQ_SOUND_FINISHED;
          }
        } else if (instance->end_time != 0.0f && instance->end_time <= now) {
          instance->state = KQ_SOUND_FINISHED;
        } else if (kqVoiceGroup* group = GroupOf(instance)) {
          // New instances stand at the head of the active list and each one is pushed in front
          // here, so the waiting list ends with the oldest first. When voices are short, older
          // sounds are served before newer ones.
          instance->next_waiting = group->waiting;
          group->waiting = instance;
          group->waiting_count++;
        }
        break;
      case KQ_SOUND_PAUSED:
        if (instance->voice) PDStopVoiceIfAny(instance->voice);
        break;
      case KQ_SOUND_FINISHED:
        // After a free, link already leads to the next instance, so stepping on would read the
        // freed one.
        if (FinishInstance(instance, &link)) continue;
        break;
      case KQ_SOUND_FINISH_AND_FREE:
        // Takes two walks: this one turns it into a finished instance, the next finishes and frees
        // it.
        instance->flags |= KQ_SOUND_FREE_WHEN_FINISHED;
        instance->state = KQ_SOUND_FINISHED;
        break;
      default: break;
    }
    link = &instance->next;
  }
  // Runs after the walk so that voices given back during it can be used again in the same pass.
  for (int32_t g = 0; g < kqgSound.voice_group_count; g++) {
    AssignVoicesInGroup(&kqgSound.voice_groups[g]);
  }
}

void kq_Sound_Update(void) {
  if (!kqgSound.started) return;
  // Asked for by a finished callback: the walk under way must not be walked
  // again from inside (the list and the waiting lists are in its hands).
  if (kqgSound.updating) {
    kqgSound.update_again = 1;
    return;
  }
  kqgSound.updating = 1;
  // A request made by a callback becomes one more full pass here, however many were made in the
  // pass. The loop also ends once sound is no longer started.
  do {
    kqgSound.update_again = 0;
    UpdatePass();
  } while (kqgSound.update_again && kqgSound.started);
  kqgSound.updating = 0;
}

// Ends playing, paused and waiting instances at their start and updates at once, so their
// callbacks run before this returns. Called from a finished callback, it only marks them, and the
// update under way deals with them.
void kq_Sound_StopAll(void) {
  for (kqSoundInstance* instance = kqgSound.active; instance; instance = instance->next) {
    // An idle instance has nothing to finish and gets no callback. One in KQ_SOUND_FINISH_AND_FREE
    // is left alone, as overwriting that state would lose the request to free it.
    if (instance->state == KQ_SOUND_IDLE || instance->state == KQ_SOUND_FINISH_AND_FREE) continue;
    instance->state = KQ_SOUND_FINISHED;
    instance->position = instance->start;
  }
  kq_Sound_Update();
}

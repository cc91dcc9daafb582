// Sound front end: sound sets, sources, instances and voices.
//
// A source holds sample data and the defaults of its sounds; playing it
// makes an instance with its own volume, frequency, speed, play range,
// position and 3D placement. kq_Sound_Update, once a frame, moves every
// instance through its states and hands out the driver's voices (one group
// of 16 DirectSound buffers). Sound events are recorded into the action
// replay and played back from it, forwards and in reverse. Main thread only.
//
// Times are in seconds on the engine's running clock (kq_GetTime).
#ifndef KQ_SOUND_H
#define KQ_SOUND_H

#include <stddef.h>
#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;
struct kqARSessionType;
struct kqSoundInstance;

// ---- Instance flags ----------------------------------------------------------
enum {
  KQ_SOUND_LOOPING = 0x1,
  KQ_SOUND_MUTED = 0x2,
  KQ_SOUND_FREE_WHEN_FINISHED = 0x4,
  KQ_SOUND_3D_FOLLOW = 0x20,  // 3D, following its position vector
  KQ_SOUND_3D_OWN_DIRECTION = 0x40,
  KQ_SOUND_KEEP_VELOCITY = 0x80,
  KQ_SOUND_KEEP_CONE = 0x100,
  KQ_SOUND_UPDATE_3D_EVERY_FRAME = 0x200,
  KQ_SOUND_ATTACHED_TO_LUMP = 0x400,
  KQ_SOUND_LATE_START_CATCHES_UP = 0x800,  // a late voice starts where the sound would be
  KQ_SOUND_3D = KQ_SOUND_3D_FOLLOW | KQ_SOUND_3D_OWN_DIRECTION,
  KQ_SOUND_3D_PLACEMENT_FLAGS = 0x1F0
};

// Instance states.
enum {
  KQ_SOUND_IDLE = 0,
  KQ_SOUND_WAITING_FOR_START = 1,
  KQ_SOUND_PLAYING = 2,
  KQ_SOUND_PAUSED = 3,
  KQ_SOUND_FINISHED = 4,
  KQ_SOUND_FINISH_AND_FREE = 5
};

// Pending changes of a voice: what the driver still has to apply.
enum {
  KQ_VOICE_CHANGE_VOLUME = 0x01,
  KQ_VOICE_CHANGE_FREQUENCY = 0x02,
  KQ_VOICE_CHANGE_SPEED = 0x04,
  KQ_VOICE_CHANGE_PLAY_RANGE = 0x08,
  KQ_VOICE_CHANGE_3D_POSITION = 0x10,
  KQ_VOICE_CHANGE_3D_DISTANCES = 0x20,
  KQ_VOICE_CHANGE_LUMP = 0x40,
  KQ_VOICE_CHANGE_RESTART = 0x80
};

// Voice flags.
enum {
  KQ_VOICE_MOVE_CURSOR = 0x01,  // place the play cursor at the instance's position
  KQ_VOICE_RECREATE_BUFFERS = 0x02
};

// Source flags.
enum { KQ_SOURCE_DATA_REVERSED = 0x1, KQ_SOURCE_DELAY_BY_DISTANCE = 0x2 };

// The largest sample frame reverse playback turns round (bytes per sample x
// channels); data of larger frames stays as it is and is not marked reversed.
enum { KQ_SOUND_MAX_FRAME_BYTES = 32 };

// Sources of a kind below this have their data reversed for reverse playback.
#define KQ_SOUND_REVERSIBLE_KINDS 4
// The state word of an instance that has been freed (replay records may
// still name it). The mark is kept out of the first word, which the pool's
// free-list link takes over.
#define KQ_SOUND_INSTANCE_FREED 0xFECC0FFFu

#define KQ_SOUND_MIN_FREQUENCY 100.0f
#define KQ_SOUND_MAX_FREQUENCY 48000.0f

typedef void (*kqSoundFinishedFn)(kqSoundInstance* instance);

// The layout of the platform's wave format record (all fields at their
// natural offsets, so the driver hands it to DirectSound as it is).
struct kqWaveFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t average_bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
};

struct kqSoundSet {
  float volume;
  kqSoundSet* next;  // the next set of the source's chain
};

struct kqSoundSource {
  uint32_t flags;      // KQ_SOURCE_*
  uint32_t data_size;  // bytes of sample data
  float base_frequency;
  float distance_scale;
  float length;  // seconds
  uint32_t kind;
  // The defaults of its instances.
  uint32_t default_flags;
  float default_volume;
  float default_frequency_scale;
  float default_speed;
  float default_start;
  float default_end;
  float default_position;
  float default_longest_play_time;
  kqLump* default_lump;
  kqV3* default_position_vector;
  kqV3* default_direction_vector;
  kqV3* default_velocity_vector;
  kqV3* default_lump_position;
  float default_min_distance;
  float default_max_distance;
  kqSoundSet* sets;  // the first set of its chain
  kqWaveFormat format;
  void* data;  // data_size bytes; reversed in place for reverse playback
};

struct kqVoice;

struct kqSoundInstance {
  uint32_t flags;  // KQ_SOUND_*
  float volume;    // 0 to 1
  float frequency_scale;
  float speed;  // seconds of play per second of sound
  float start;  // the play range and position, seconds into the source
  float end;
  float position;
  float longest_play_time;
  kqLump* lump;
  kqV3* position_vector;
  kqV3* direction_vector;
  kqV3* velocity_vector;
  kqV3 relative_position;  // to the listener; no listener is placed, so world
  kqV3 lump_position;      // the attached lump's world origin (or a replayed position)
  float cone_inside;       // degrees
  float cone_outside;
  float min_distance;
  float max_distance;
  kqSoundFinishedFn finished_callback;
  kqSoundSource* source;
  kqVoice* voice;  // NULL without one
  uint32_t voice_group;
  uint32_t state;  // KQ_SOUND_IDLE...
  kqSoundInstance* next;
  kqSoundInstance* next_waiting;
  float start_time;
  float end_time;  // 0: no end
};

struct kqVoice {
  kqSoundInstance* instance;
  uint8_t group;
  uint8_t index;
  uint8_t changes;  // KQ_VOICE_CHANGE_*
  uint8_t flags;    // KQ_VOICE_*
  float volume;     // linear, 0 to 1
  void* buffer;     // the driver's buffer and its 3D interface, or NULL
  void* buffer_3d;
  kqVoice* previous;  // in the group's used list
  kqVoice* next;      // in the group's used or free list
};

struct kqVoiceGroup {
  int32_t voice_count;
  int32_t free_count;
  kqVoice* free;
  kqVoice* used;
  int32_t waiting_count;
  kqSoundInstance* waiting;  // most recently queued first
};

// Pool element sizes, which the records must fit.
#define KQ_SOUND_SET_ELEMENT_SIZE 56
#define KQ_SOUND_SOURCE_ELEMENT_SIZE 256
#define KQ_SOUND_INSTANCE_ELEMENT_SIZE 136
#define KQ_VOICE_ELEMENT_SIZE 28
static_assert(sizeof(kqSoundSet) <= KQ_SOUND_SET_ELEMENT_SIZE, "sound set fits its pool");
static_assert(sizeof(kqSoundSource) <= KQ_SOUND_SOURCE_ELEMENT_SIZE, "source fits its pool");
static_assert(sizeof(kqSoundInstance) <= KQ_SOUND_INSTANCE_ELEMENT_SIZE, "instance fits its pool");
static_assert(sizeof(kqVoice) == KQ_VOICE_ELEMENT_SIZE, "a voice is seven words");
static_assert(sizeof(kqWaveFormat) == 20 && offsetof(kqWaveFormat, extra_size) == 16,
              "the wave format's fields lie where the platform's record has them");

// Replay record of the sessions "Sound" and "RevSound" (20 bytes):
//   0  4  the sound source (a pointer word: this is a 32-bit build)
//   4  1  has position (0 or 1)
//   5  1  volume x 255, truncated
//   6  2  frequency scale x 256, truncated (saturated at 65535)
//   8 12  position x, y, z, valid with has position
struct kqSoundReplayRecord {
  kqSoundSource* source;
  uint8_t has_position;
  uint8_t volume;
  uint16_t frequency_scale;
  float position[3];
};
static_assert(sizeof(kqSoundSource*) == 4, "the record's source word is a 32-bit pointer");
static_assert(sizeof(kqSoundReplayRecord) == 20 && offsetof(kqSoundReplayRecord, position) == 8,
              "the sound replay record is 20 bytes");

// Replay record of the session "Sound Change" (12 bytes).
enum { KQ_SOUND_CHANGE_VOLUME = 0, KQ_SOUND_CHANGE_FREQUENCY = 1 };
struct kqSoundChangeRecord {
  uint32_t type;        // KQ_SOUND_CHANGE_*
  float reverse_value;  // the value for reverse playback
  float forward_value;  // the value for forward playback
};
static_assert(sizeof(kqSoundChangeRecord) == 12, "the sound change record is 12 bytes");

// The sound state, zeroed by kq_InitSound.
struct kqSoundState {
  uint32_t min_sample_rate;  // the device's secondary rates; 0 when unknown
  uint32_t max_sample_rate;
  uint32_t started;
  int32_t instance_count;
  kqSoundInstance* active;  // newest first
  float master_volume;
  int32_t voice_group_count;
  kqVoiceGroup* voice_groups;
  uint32_t speed_follows_frequency;
  uint32_t set_pool;
  uint32_t source_pool;
  uint32_t instance_pool;
  uint32_t voice_pool;
  kqARSessionType* sound_session;
  kqARSessionType* rev_sound_session;
  kqARSessionType* change_session;
  uint32_t callbacks_suppressed;
  // kq_Sound_Update is running (finished callbacks run inside it); an
  // update asked for meanwhile sets update_again and is made as one more
  // pass once the running one is done.
  uint32_t updating;
  uint32_t update_again;
};
extern kqSoundState kqgSound;

// Starts the sound system: the driver, its notification thread, the pools,
// the voices and the replay session types (display set-up). A second call
// while sound is started does nothing.
void kq_InitSound(void);
// Stops every sound without running finished callbacks, releases the
// voices, stops the notification thread and the driver and destroys the
// pools (engine shutdown). Nothing when sound is not started.
void kq_ShutdownSound(void);

// Plays a source: an instance freed when it finishes, or NULL (no source,
// or no memory). A volume, scale or duration of exactly 0 keeps the
// source's default; start and end both 0 keep its range; the duration is
// the play time of the instance's range. The vectors are used by a 3D
// sound, the lump and its position pointer attach the sound to a lump.
kqSoundInstance* kq_Sound_Play(kqSoundSource* source, uint32_t flags, float volume, float scale,
                               float duration, float start, float end, kqV3* position,
                               kqV3* direction, kqV3* velocity, kqLump* lump, kqV3* lump_position,
                               kqSoundFinishedFn callback);
// The per-frame update: states, finished callbacks, voices. A finished
// instance is idle (or freed) by the time its callback runs; a callback may
// call kq_Sound_Update or kq_Sound_StopAll, whose update is then made as one
// more pass after the running one.
void kq_Sound_Update(void);
// Every busy instance finishes at its start, then kq_Sound_Update.
void kq_Sound_StopAll(void);

// A new idle instance of the source with the source's defaults; NULL for no
// source or no memory.
kqSoundInstance* CreateSoundInstance(kqSoundSource* source);
// Starts (or restarts) the instance at the current time and records it.
void StartSoundInstance(kqSoundInstance* instance);

// Clamped to 0..1 (not a number counts as 0).
void kq_SoundInstance_SetVolume(kqSoundInstance* instance, float volume);
// The frequency kept within the device's rates and 100 to 48000 Hz; 1.
int kq_SoundInstance_SetFrequency(kqSoundInstance* instance, float scale);
// 0 or not a number is ignored; with speed following frequency the speed
// becomes 1 / scale. 1.
int kq_SoundInstance_SetFrequencyScale(kqSoundInstance* instance, float scale);
// 0 or not a number is ignored; with speed following frequency the
// frequency scale becomes 1 / speed.
void kq_SoundInstance_SetSpeed(kqSoundInstance* instance, float speed);
// Within the play range; past the end a looping instance wraps.
void kq_SoundInstance_SetPosition(kqSoundInstance* instance, float seconds);
// An end of 0 means the source's length; the position is kept inside.
void kq_SoundInstance_SetPlayRange(kqSoundInstance* instance, float start, float end);
void kq_SoundInstance_SetDistances(kqSoundInstance* instance, float minimum, float maximum);
// Each vector is stored only when not NULL.
void kq_SoundInstance_SetVectors(kqSoundInstance* instance, kqV3* position, kqV3* direction,
                                 kqV3* velocity);
// Sets KQ_SOUND_ATTACHED_TO_LUMP and stores the lump and the position
// pointer; without a pointer the sound follows its own copy of the lump's
// origin.
void kq_SoundInstance_AttachToLump(kqSoundInstance* instance, kqLump* lump, kqV3* lump_position);
void kq_SoundInstance_SetFlags(kqSoundInstance* instance, uint32_t bits);
void kq_SoundInstance_ClearFlags(kqSoundInstance* instance, uint32_t bits);

// master x instance x every set of the source's chain, 0 to 1; 0 for NULL
// or a muted instance.
float SoundInstanceVolume(const kqSoundInstance* instance);
// Puts the source's sample data the right way round for the replay's
// direction (sources of kind below 4 only).
void ReverseSoundSourceData(kqSoundInstance* instance);

// The replay callbacks of "Sound", "RevSound" and "Sound Change".
int SoundReplayCallback(uint32_t argument, void* record, uint32_t size, void* object,
                        int direction);
int RevSoundReplayCallback(uint32_t argument, void* record, uint32_t size, void* object,
                           int direction);
int SoundChangeReplayCallback(uint32_t argument, void* record, uint32_t size, void* object,
                              int direction);
int SoundChangeReverseCallback(uint32_t argument, void* record, uint32_t size, void* object,
                               int direction);

#endif

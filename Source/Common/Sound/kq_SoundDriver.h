// The sound driver as the front end sees it: the voice layout, the voices'
// buffers and the notification thread. The DirectSound driver lives in
// kqDX8_Sound2.cpp; the host has a driver without a device. Results are the
// platform's codes: 0 success, 1 nothing done, negative failures.
//
// Also the driver's arithmetic, which needs no platform.
#ifndef KQ_SOUND_DRIVER_H
#define KQ_SOUND_DRIVER_H

#include <stdint.h>

struct kqVoice;
struct kqSoundInstance;

// Platform result codes.
#define KQ_SOUND_OK 0
#define KQ_SOUND_NOTHING_DONE 1
#define KQ_SOUND_NOT_INITIALISED ((int32_t)0x800401F0)
#define KQ_SOUND_FAILED ((int32_t)0x80004005)
#define KQ_SOUND_INVALID_ARGUMENT ((int32_t)0x80070057)
#define KQ_SOUND_UNEXPECTED ((int32_t)0x8000FFFF)

#define KQ_SOUND_VOICE_GROUPS 1
#define KQ_SOUND_VOICES_PER_GROUP 16

// Loads the device and writes its secondary sample-rate range (left alone
// when unknown); 0. Without the device library sound goes on without one.
int32_t PDStartSound(uint32_t* min_rate, uint32_t* max_rate);
// Releases the device and frees its library.
void PDStopSound(void);
int32_t PDGetNumVoiceGroups(void);
int32_t PDGetNumVoices(int32_t group);
// Releases the voice's buffers.
void PDReleaseVoice(kqVoice* voice);
// Plays from the current position, looping with the instance's looping
// flag: 0, or 1 when the voice has no buffer.
int32_t PDPlayVoice(kqVoice* voice);
// Stops a voice that has a buffer: the device's result.
int32_t PDStopVoice(kqVoice* voice);
// Stops the voice: 0, or 1 when it has no buffer.
int32_t PDStopVoiceIfAny(kqVoice* voice);
// 1 while the voice's buffer plays; 0 without a buffer.
int32_t PDIsVoicePlaying(kqVoice* voice);
// Applies the voice flags and pending changes (the caller clears them); 0.
int32_t PDUpdateVoice(kqVoice* voice);
// The notification thread with its event: started by sound start-up when
// the primary buffer takes its format, stopped by sound shutdown.
void StartSoundNotificationThread(void);
void StopSoundNotificationThread(void);

// ---- Arithmetic of the driver ---------------------------------------------------

// DirectSound buffer capability bits the voices use.
enum {
  KQ_DSB_CTRL3D = 0x10,
  KQ_DSB_CTRLFREQUENCY = 0x20,
  KQ_DSB_CTRLPAN = 0x40,
  KQ_DSB_CTRLVOLUME = 0x80,
  KQ_DSB_LOCDEFER = 0x40000
};
#define KQ_SOUND_SILENT_ATTENUATION (-10000)

// Hundredths of a decibel: 2000 x log10(volume), truncated toward zero;
// -10000 for 0.00001 or less and for not a number.
int32_t SoundVolumeToAttenuation(float volume);
// The capabilities of a voice's buffer for the instance flags: volume and
// frequency always, 3D for a 3D sound, pan for one attached to a lump that
// is not 3D (DirectSound refuses pan and 3D together).
uint32_t SoundBufferFlags(uint32_t instance_flags);
// The play cursor in bytes for a position in seconds, truncated toward
// zero; 0 for positions not above 0 and for not a number.
uint32_t SoundCursorBytes(uint32_t average_bytes_per_second, float seconds);
// The buffer frequency in hertz, truncated toward zero; 0 for values not
// above 0 or not a number.
uint32_t SoundBufferFrequency(float base_frequency, float scale);
// The silence byte: 0x80 for 8-bit samples, 0 otherwise.
uint8_t SoundSilenceByte(uint16_t bits_per_sample);
// Bytes played from last to position in a circular buffer of size bytes.
uint32_t SoundPlayedBytes(uint32_t last, uint32_t position, uint32_t buffer_size);

// A reader the stream fill draws from: read answers a result code and the
// bytes it gave; rewind goes back to the start of the data.
struct kqSoundReader {
  void* context;
  int32_t (*read)(void* context, uint8_t* buffer, uint32_t size, uint32_t* read);
  int32_t (*rewind)(void* context);
};
// Fills size bytes at area from the reader. When less arrives: with repeat
// the reader is rewound and read again until the area is full; without, the
// rest becomes silence and *ended is set (ended may be NULL). A reader that
// gives nothing even from its start fills the rest with silence. A failed
// read or rewind is returned (the area is then filled with silence).
int32_t FillSoundArea(const kqSoundReader* reader, uint8_t* area, uint32_t size, int repeat,
                      uint8_t silence, int* ended);

#endif

// Host stand-in for the DirectSound driver: the host has no sound device,
// so the driver behaves as the Windows one does without "Dsound.dll": one
// group of 16 voices that never get buffers, and no notification thread.
#include "kq_Sound.h"
#include "kq_SoundDriver.h"

int32_t PDStartSound(uint32_t*, uint32_t*) { return KQ_SOUND_OK; }

void PDStopSound(void) {}

int32_t PDGetNumVoiceGroups(void) { return KQ_SOUND_VOICE_GROUPS; }

int32_t PDGetNumVoices(int32_t) { return KQ_SOUND_VOICES_PER_GROUP; }

void PDReleaseVoice(kqVoice*) {}

int32_t PDPlayVoice(kqVoice*) { return KQ_SOUND_NOTHING_DONE; }

int32_t PDStopVoice(kqVoice*) { return KQ_SOUND_OK; }

int32_t PDStopVoiceIfAny(kqVoice*) { return KQ_SOUND_NOTHING_DONE; }

int32_t PDIsVoicePlaying(kqVoice*) { return 0; }

int32_t PDUpdateVoice(kqVoice*) { return KQ_SOUND_OK; }

void StartSoundNotificationThread(void) {}

void StopSoundNotificationThread(void) {}

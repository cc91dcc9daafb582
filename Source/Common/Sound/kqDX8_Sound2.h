// The DirectSound driver: "Dsound.dll" loaded at run time, the voices'
// buffers, the WAV reader on the multimedia file functions, the streamed
// sound and the notification thread that refills it. Windows only; the
// driver's entries for the front end are in kq_SoundDriver.h.
//
// Threads: the notification thread touches only the streamed sound, its
// buffer and its WAV reader, without locks; the main thread must not change
// the streamed sound while the thread runs.
#ifndef KQDX8_SOUND2_H
#define KQDX8_SOUND2_H

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <stdint.h>

#include "kq_SoundDriver.h"

// The DirectSound object; NULL when "Dsound.dll" is missing.
extern IDirectSound8* gDX8_sound;
extern HMODULE kqgDsound_library;
// The device caps (read at start-up).
extern DSCAPS kqgSound_caps;

// Reader modes.
enum { KQ_WAVE_READ = 1, KQ_WAVE_WRITE = 2 };

// A WAV reader: a RIFF file through mmio, or sample data in memory. Nothing
// in the engine opens one; whoever does fills these fields (for a file: the
// format read from its "fmt " chunk, the handle, the RIFF chunk and the data
// size).
struct kqWaveReader {
  WAVEFORMATEX* format;
  HMMIO file;
  MMCKINFO data_chunk;
  MMCKINFO riff_chunk;
  uint32_t data_size;  // bytes of sample data
  MMIOINFO info;
  uint32_t mode;         // KQ_WAVE_READ or KQ_WAVE_WRITE
  uint32_t from_memory;  // 1: the fields below hold the data
  uint8_t* memory_start;
  uint8_t* memory_position;
  uint32_t memory_size;
  void* resource_copy;  // freed on close
};

// The streamed sound: eight 32-bit words.
struct kqSoundStream {
  uint32_t last_play_position;
  uint32_t play_progress;  // bytes played so far
  uint32_t notify_size;    // bytes refilled per notification
  uint32_t next_write_offset;
  uint32_t fill_with_silence;
  IDirectSoundBuffer* buffer;
  uint32_t buffer_size;
  kqWaveReader* reader;
};
static_assert(sizeof(kqSoundStream) == 32, "the streamed sound is eight words");

// NULL unless a player sets it. Sound shutdown releases its buffer and
// deletes its reader (which must then come from the memory manager),
// forgetting both; the record itself stays the player's.
extern kqSoundStream* kqgSound_stream;

// The notification thread: its event (auto-reset; a streamed sound's
// notification positions signal it), handle and id. NULL and 0 while none
// runs.
extern HANDLE kqgSound_notify_event;
extern HANDLE kqgSound_thread;
extern DWORD kqgSound_thread_id;

// (Re)creates the voice's buffer (and its 3D interface for a 3D sound) with
// the source's data. Without a DirectSound object or sample data the voice
// keeps no buffer.
void CreateVoiceBuffers(kqVoice* voice);
// Creates the primary buffer to set its PCM format: 0, 0x800401F0 without
// a DirectSound object, or the failing call's result.
HRESULT SetPrimaryBufferFormat(uint32_t channels, uint32_t samples_per_second,
                               uint32_t bits_per_sample);
// Restores a lost buffer (retrying every 10 ms): 0 with *restored 1; 1 when
// the buffer was not lost; 0x800401F0 for no buffer, or the status error.
HRESULT RestoreSoundBuffer(IDirectSoundBuffer* buffer, int* restored);
// Fills the whole streamed buffer from the start of the wave; what the
// reader cannot give (none of it, or the rest after a failed read) becomes
// silence. 0 once the buffer is filled; the buffer's own failures (no
// buffer, restore, lock) are returned.
HRESULT FillSoundBuffer(IDirectSoundBuffer* buffer, int repeat);
// Refills the notify-size area at the next write offset (the notification
// thread's work).
HRESULT RefillStreamBuffer(int looping);

HRESULT WaveRewind(kqWaveReader* reader);
// Reads at most size bytes of sample data; *read the count. A file read
// that fails part-way answers the failure; the bytes left in the data chunk
// drop by the bytes it took, so a later read goes on from there.
HRESULT WaveRead(kqWaveReader* reader, uint8_t* buffer, uint32_t size, uint32_t* read);
HRESULT WaveClose(kqWaveReader* reader);
// WaveClose, then frees the format (unless reading from memory) and the
// reader itself, both taken from the memory manager.
HRESULT WaveDelete(kqWaveReader* reader);

#endif

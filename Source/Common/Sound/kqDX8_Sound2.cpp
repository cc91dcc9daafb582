// The DirectSound driver (see kqDX8_Sound2.h and kq_SoundDriver.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Sound\\kqDX8_Sound2"
#include "kqDX8_Sound2.h"

#include <stddef.h>
#include <string.h>

#include "kqDX8_RenderState.h"
#include "kqDX8_Window.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_Sound.h"

// The description holds a pointer, so this ties the driver to 32-bit builds: four DWORDs, a 4-byte
// format pointer and a 16-byte GUID make 36.
static_assert(sizeof(DSBUFFERDESC) == 36, "the buffer description is 36 bytes");
static_assert(sizeof(DSCAPS) == 96, "the caps record is 96 bytes");
// SoundBufferFlags hands its result straight to dwFlags in CreateVoiceBuffers, with no translation
// between the two sets of bits.
static_assert(KQ_DSB_CTRL3D == DSBCAPS_CTRL3D && KQ_DSB_CTRLFREQUENCY == DSBCAPS_CTRLFREQUENCY &&
                  KQ_DSB_CTRLPAN == DSBCAPS_CTRLPAN && KQ_DSB_CTRLVOLUME == DSBCAPS_CTRLVOLUME &&
                  KQ_DSB_LOCDEFER == DSBCAPS_LOCDEFER,
              "the voices' capability bits are DirectSound's");
// CreateVoiceBuffers casts a source's format to WAVEFORMATEX in place, so a field that moved in
// either structure would be misread without any error at run time.
static_assert(offsetof(kqWaveFormat, format_tag) == offsetof(WAVEFORMATEX, wFormatTag) &&
                  offsetof(kqWaveFormat, channels) == offsetof(WAVEFORMATEX, nChannels) &&
                  offsetof(kqWaveFormat, samples_per_second) ==
                      offsetof(WAVEFORMATEX, nSamplesPerSec) &&
                  offsetof(kqWaveFormat, average_bytes_per_second) ==
                      offsetof(WAVEFORMATEX, nAvgBytesPerSec) &&
                  offsetof(kqWaveFormat, block_align) == offsetof(WAVEFORMATEX, nBlockAlign) &&
                  offsetof(kqWaveFormat, bits_per_sample) ==
                      offsetof(WAVEFORMATEX, wBitsPerSample) &&
                  offsetof(kqWaveFormat, extra_size) == offsetof(WAVEFORMATEX, cbSize),
              "a source's wave format is read as WAVEFORMATEX");

// NULL whenever sound is off, either before PDStartSound or after it failed.
// SetPrimaryBufferFormat and CreateVoiceBuffers test it and do nothing then, which is how the rest
// of the driver runs silently.
IDirectSound8* gDX8_sound = NULL;
HMODULE kqgDsound_library = NULL;
DSCAPS kqgSound_caps;
// Read by the notification thread through RefillStreamBuffer, so its buffer and reader may only be
// released once that thread has ended.
kqSoundStream* kqgSound_stream = NULL;
HANDLE kqgSound_notify_event = NULL;
HANDLE kqgSound_thread = NULL;
DWORD kqgSound_thread_id = 0;

// Set when the quit message could not be posted: the thread then ends at
// its next wake-up, which shutdown causes by signalling the event.
static volatile LONG sStop_requested = 0;

// Both types must keep WINAPI and the exact parameters of the library's entries: the pointers come
// from GetProcAddress, so the compiler cannot check them.
typedef HRESULT(WINAPI* DirectSoundCreate8Fn)(LPCGUID, IDirectSound8**, IUnknown*);
typedef HRESULT(WINAPI* DirectSoundCreateFn)(LPCGUID, IDirectSound**, IUnknown*);

static IDirectSoundBuffer* BufferOf(const kqVoice* voice) {
  return static_cast<IDirectSoundBuffer*>(voice->buffer);
}

// NULL for a voice whose buffer was made without DSBCAPS_CTRL3D or whose 3D interface could not be
// had; callers test for it.
static IDirectSound3DBuffer* Buffer3DOf(const kqVoice* voice) {
  return static_cast<IDirectSound3DBuffer*>(voice->buffer_3d);
}

// ---- Device ----------------------------------------------------------------------

// Creates gDX8_sound with whichever creation entry the library has.
static HRESULT CreateDirectSound(void) {
  // Through void* because the entries' types are only known by their names.
  DirectSoundCreate8Fn create8 = reinterpret_cast<DirectSoundCreate8Fn>(
      reinterpret_cast<void*>(GetProcAddress(kqgDsound_library, "DirectSoundCreate8")));
  if (create8) return create8(NULL, &gDX8_sound, NULL);
  DirectSoundCreateFn create = reinterpret_cast<DirectSoundCreateFn>(
      reinterpret_cast<void*>(GetProcAddress(kqgDsound_library, "DirectSoundCreate")));
  if (create == NULL) return KQ_SOUND_FAILED;
  // The older object's interface starts like the newer one's, and only its
  // methods are called.
  IDirectSound* sound = NULL;
  const HRESULT hr = create(NULL, &sound, NULL);
  // IDirectSound8 adds VerifyProfile behind the methods of IDirectSound, so calling that one
  // through gDX8_sound would run past the older object's method table.
  gDX8_sound = reinterpret_cast<IDirectSound8*>(sound);
  return hr;
}

// Answers KQ_SOUND_OK even when the library or the device is missing; gDX8_sound is then NULL and
// the game goes on without sound. The two rates are written only when the caps could be read and
// span a real range, so the caller must set usable values beforehand.
int32_t PDStartSound(uint32_t* min_rate, uint32_t* max_rate) {
  kqgDsound_library = LoadLibraryA("Dsound.dll");
  if (kqgDsound_library == NULL) return KQ_SOUND_OK;
  const HRESULT hr = CreateDirectSound();
  if (FAILED(hr) || gDX8_sound == NULL) {
    KQ_FAIL("Sound Error", "Unable to start Direct Sound");
    // Only a handler that returns gets here: go on without sound.
    PDStopSound();
    return KQ_SOUND_OK;
  }
  // Setting the primary buffer's format, as SetPrimaryBufferFormat does, needs a level above
  // DSSCL_NORMAL.
  gDX8_sound->SetCooperativeLevel(kqgWindow_handle, DSSCL_EXCLUSIVE);
  memset(&kqgSound_caps, 0, sizeof kqgSound_caps);
  // DirectSound checks the size field and refuses a caps record that lacks it.
  kqgSound_caps.dwSize = sizeof kqgSound_caps;
  if (SUCCEEDED(gDX8_sound->GetCaps(&kqgSound_caps)) &&
      kqgSound_caps.dwMinSecondarySampleRate < kqgSound_caps.dwMaxSecondarySampleRate) {
    *min_rate = kqgSound_caps.dwMinSecondarySampleRate;
    *max_rate = kqgSound_caps.dwMaxSecondarySampleRate;
  }
  return KQ_SOUND_OK;
}

// The object goes before the library because its methods are code inside the library: releasing it
// after FreeLibrary would call into unmapped memory. It also serves to clean up after a start that
// failed half-way.
void PDStopSound(void) {
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&gDX8_sound), 1, "gDX8_sound", KQ_SOURCE_FILE,
                   __LINE__);
  if (kqgDsound_library != NULL) FreeLibrary(kqgDsound_library);
  kqgDsound_library = NULL;
}

int32_t PDGetNumVoiceGroups(void) { return KQ_SOUND_VOICE_GROUPS; }

// Every group has the same number of voices, so the group asked about is ignored.
int32_t PDGetNumVoices(int32_t) { return KQ_SOUND_VOICES_PER_GROUP; }

HRESULT SetPrimaryBufferFormat(uint32_t channels, uint32_t samples_per_second,
                               uint32_t bits_per_sample) {
  if (gDX8_sound == NULL) return KQ_SOUND_NOT_INITIALISED;
  DSBUFFERDESC desc;
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // A primary buffer must be described with no size and no format, which the memset above leaves
  // at zero; the format is set by a separate call below.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = NULL;
  HRESULT hr = gDX8_sound->CreateSoundBuffer(&desc, &primary, NULL);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX format;
  memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = (WORD)channels;
  format.nSamplesPerSec = samples_per_second;
  format.wBitsPerSample = (WORD)bits_per_sample;
  // Block align is the bytes of one sample across all channels, and the byte rate follows from it.
  // For the 2 channels, 22050 Hz and 16 bits the notification thread asks for: 16 / 8 * 2 = 4
  // bytes, and 4 * 22050 = 88200 bytes per second.
  format.nBlockAlign = (WORD)(bits_per_sample / 8 * channels);
  format.nAvgBytesPerSec = format.nBlockAlign * samples_per_second;
  hr = primary->SetFormat(&format);
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&primary), 1, "primary", KQ_SOURCE_FILE, __LINE__);
  return FAILED(hr) ? hr : KQ_SOUND_OK;
}

// ---- Voices ------------------------------------------------------------------------

void PDReleaseVoice(kqVoice* voice) {
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&voice->buffer), 1, "pVoice->buffer",
                   KQ_SOURCE_FILE, __LINE__);
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&voice->buffer_3d), 1, "pVoice->buffer_3d",
                   KQ_SOURCE_FILE, __LINE__);
}

// Copies the source's data into the whole buffer: 0 or the failing call's
// result.
static HRESULT CopyIntoBuffer(IDirectSoundBuffer* buffer, const kqSoundSource* source) {
  void* area = NULL;
  DWORD bytes = 0;
  // DSBLOCK_ENTIREBUFFER makes DirectSound ignore the byte count given. A lock of the whole buffer
  // from offset 0 cannot wrap, so no second area is asked for.
  const HRESULT hr = buffer->Lock(0, 0, &area, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER);
  if (FAILED(hr)) return hr;
  // Copies the smaller of the two sizes, so neither the locked area nor the source's data is
  // overrun should they differ.
  MemCopy(area, source->data, bytes < source->data_size ? bytes : source->data_size);
  return buffer->Unlock(area, bytes, NULL, 0);
}

// Replaces the voice's buffers with new ones made from its instance's source. The old pair is
// stopped and released first, even if no new one can be made. The voice receives a buffer only
// after it has been created and filled, so a failure on the way never leaves it with a half-made
// one.
void CreateVoiceBuffers(kqVoice* voice) {
  if (voice->buffer) {
    BufferOf(voice)->Stop();
    PDReleaseVoice(voice);
  }
  const kqSoundInstance* instance = voice->instance;
  const kqSoundSource* source = instance ? instance->source : NULL;
  if (gDX8_sound == NULL || source == NULL || source->data == NULL || source->data_size == 0) {
    return;
  }
  DSBUFFERDESC desc;
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = SoundBufferFlags(instance->flags);
  desc.dwBufferBytes = source->data_size;
  // The description wants a pointer to non-const, hence the const_cast; the layout checks at the
  // top of the file make the reinterpret_cast valid.
  desc.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(const_cast<kqWaveFormat*>(&source->format));
  IDirectSoundBuffer* buffer = NULL;
  if (FAILED(gDX8_sound->CreateSoundBuffer(&desc, &buffer, NULL)) || buffer == NULL) return;
  if (FAILED(CopyIntoBuffer(buffer, source))) {
    ReleaseDX8Object(reinterpret_cast<IUnknown**>(&buffer), 1, "pVoice->buffer", KQ_SOURCE_FILE,
                     __LINE__);
    return;
  }
  voice->buffer = buffer;
  // A voice that cannot get the 3D interface keeps its plain buffer and still plays; PDUpdateVoice
  // then skips its position and distances.
  if (desc.dwFlags & DSBCAPS_CTRL3D) {
    IDirectSound3DBuffer* buffer_3d = NULL;
    if (SUCCEEDED(buffer->QueryInterface(IID_IDirectSound3DBuffer,
                                         reinterpret_cast<void**>(&buffer_3d)))) {
      // Head-relative mode makes DirectSound read positions as offsets from the listener, which
      // matches the relative_position that PDUpdateVoice passes.
      buffer_3d->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE);
      voice->buffer_3d = buffer_3d;
    }
  }
}

int32_t PDPlayVoice(kqVoice* voice) {
  if (voice->buffer == NULL) return KQ_SOUND_NOTHING_DONE;
  // A voice without an instance can still have a buffer; it then plays once.
  const int looping = voice->instance && (voice->instance->flags & KQ_SOUND_LOOPING);
  BufferOf(voice)->Play(0, 0, looping ? DSBPLAY_LOOPING : 0);
  return KQ_SOUND_OK;
}

// Uses the buffer without a test, so the voice must have one. PDStopVoiceIfAny is for voices that
// may not.
int32_t PDStopVoice(kqVoice* voice) { return BufferOf(voice)->Stop(); }

int32_t PDStopVoiceIfAny(kqVoice* voice) {
  if (voice->buffer == NULL) return KQ_SOUND_NOTHING_DONE;
  BufferOf(voice)->Stop();
  return KQ_SOUND_OK;
}

// A buffer whose status cannot be read counts as not playing.
static int BufferPlays(IDirectSoundBuffer* buffer) {
  DWORD status = 0;
  return SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
}

int32_t PDIsVoicePlaying(kqVoice* voice) {
  if (voice->buffer == NULL) return 0;
  return BufferPlays(BufferOf(voice)) ? 1 : 0;
}

// Applies the voice's pending flags and changes to its DirectSound buffers. It reads flags and
// changes but does not clear them; that is left to the caller. A voice with no buffer, instance or
// source is not an error.
int32_t PDUpdateVoice(kqVoice* voice) {
  if (voice->flags & KQ_VOICE_RECREATE_BUFFERS) CreateVoiceBuffers(voice);
  // Fetched only after a possible re-creation, which releases the old buffer; a pointer taken
  // earlier would dangle.
  IDirectSoundBuffer* buffer = BufferOf(voice);
  const kqSoundInstance* instance = voice->instance;
  if (buffer == NULL || instance == NULL || instance->source == NULL) return KQ_SOUND_OK;
  const kqSoundSource* source = instance->source;
  if (voice->flags & KQ_VOICE_MOVE_CURSOR) {
    buffer->SetCurrentPosition(
        SoundCursorBytes(source->format.average_bytes_per_second, instance->position));
  }
  const uint8_t changes = voice->changes;
  // Play on a buffer that already plays does not start it over: it carries on from its cursor with
  // the new looping flag. A stopped buffer is left stopped, since starting is the job of
  // PDPlayVoice.
  if ((changes & KQ_VOICE_CHANGE_RESTART) && BufferPlays(buffer)) {
    buffer->Play(0, 0, (instance->flags & KQ_SOUND_LOOPING) ? DSBPLAY_LOOPING : 0);
  }
  if (changes & KQ_VOICE_CHANGE_VOLUME) buffer->SetVolume(SoundVolumeToAttenuation(voice->volume));
  if (changes & KQ_VOICE_CHANGE_FREQUENCY) {
    buffer->SetFrequency(SoundBufferFrequency(source->base_frequency, instance->frequency_scale));
  }
  IDirectSound3DBuffer* buffer_3d = Buffer3DOf(voice);
  if (buffer_3d && (changes & KQ_VOICE_CHANGE_3D_POSITION)) {
    const kqV3& p = instance->relative_position;
    // DS3D_IMMEDIATE applies each 3D setting at once, so no commit of deferred settings has to
    // follow.
    buffer_3d->SetPosition(p.v[0], p.v[1], p.v[2], DS3D_IMMEDIATE);
  }
  if (buffer_3d && (changes & KQ_VOICE_CHANGE_3D_DISTANCES)) {
    buffer_3d->SetMinDistance(instance->min_distance, DS3D_IMMEDIATE);
    buffer_3d->SetMaxDistance(instance->max_distance, DS3D_IMMEDIATE);
  }
  return KQ_SOUND_OK;
}

// ---- Notification thread -------------------------------------------------------------

static DWORD WINAPI SoundNotificationThread(LPVOID) {
  HANDLE event = kqgSound_notify_event;
  for (int quit = 0; !quit;) {
    // Waits for the event and for messages together: WAIT_OBJECT_0 is the event, WAIT_OBJECT_0 + 1
    // a message in the thread's queue. Both are needed, since refills come by the event and the
    // normal stop comes as a posted WM_QUIT.
    const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0) {
      if (sStop_requested) break;
      // The result is not looked at: a refill that fails does not end the thread, and the next
      // event tries again.
      RefillStreamBuffer(1);
    } else if (result == WAIT_OBJECT_0 + 1) {
      MSG message;
      // The queue is emptied completely because the wait only wakes for messages that arrived
      // since the queue was last looked at; one left behind could go unnoticed.
      while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = 1;
      }
    } else if (result == WAIT_FAILED) {
      // Waiting again would fail at once: end rather than spin.
      break;
    }
  }
  return 0;
}

static void CloseNotifyEvent(void) {
  if (kqgSound_notify_event) CloseHandle(kqgSound_notify_event);
  kqgSound_notify_event = NULL;
}

// Does nothing if the thread already runs. A failure at any step closes the event again, so
// afterwards either both the thread and its event exist or neither does.
void StartSoundNotificationThread(void) {
  if (kqgSound_thread) return;
  // Auto-reset and initially unsignalled: each signal releases one wait and needs no ResetEvent in
  // the thread.
  kqgSound_notify_event = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (kqgSound_notify_event == NULL) return;
  if (FAILED(SetPrimaryBufferFormat(2, 22050, 16))) {
    CloseNotifyEvent();
    return;
  }
  // Cleared before the thread exists; a request left over from an earlier stop would otherwise end
  // the new thread at its first event.
  sStop_requested = 0;
  kqgSound_thread =
      CreateThread(NULL, 0, SoundNotificationThread, kqgWindow_handle, 0, &kqgSound_thread_id);
  if (kqgSound_thread == NULL) {
    kqgSound_thread_id = 0;
    CloseNotifyEvent();
  }
}

void StopSoundNotificationThread(void) {
  // The thread goes first: it may be refilling the streamed buffer.
  if (kqgSound_thread) {
    // The post fails while the thread has no message queue yet; the event
    // then wakes it to end.
    if (!PostThreadMessageA(kqgSound_thread_id, WM_QUIT, 0, 0)) {
      // The flag is set before the event, so the thread woken by this signal is sure to see it
      // instead of refilling and waiting again.
      InterlockedExchange(&sStop_requested, 1);
      SetEvent(kqgSound_notify_event);
    }
    // Waits without limit, so this must not be called from the notification thread itself, which
    // would then wait for its own end.
    WaitForSingleObject(kqgSound_thread, INFINITE);
    CloseHandle(kqgSound_thread);
    kqgSound_thread = NULL;
    kqgSound_thread_id = 0;
  }
  // Closed only now, because the thread was waiting on this handle until it ended.
  CloseNotifyEvent();
  if (kqgSound_stream) {
    ReleaseDX8Object(reinterpret_cast<IUnknown**>(&kqgSound_stream->buffer), 1,
                     "kqgSound_stream->buffer", KQ_SOURCE_FILE, __LINE__);
    // WaveDelete frees the reader, hence the NULL below. The stream record itself is not freed
    // here.
    if (kqgSound_stream->reader) WaveDelete(kqgSound_stream->reader);
    kqgSound_stream->reader = NULL;
  }
}

// ---- Streamed sound --------------------------------------------------------------------

HRESULT RestoreSoundBuffer(IDirectSoundBuffer* buffer, int* restored) {
  if (buffer == NULL) return KQ_SOUND_NOT_INITIALISED;
  if (restored) *restored = 0;
  DWORD status = 0;
  HRESULT hr = buffer->GetStatus(&status);
  if (FAILED(hr)) return hr;
  // Only a lost buffer needs work; a sound one is reported as KQ_SOUND_NOTHING_DONE with restored
  // left at 0. A restored buffer has its memory back but not its contents, so the caller has to
  // fill it again.
  if (!(status & DSBSTATUS_BUFFERLOST)) return KQ_SOUND_NOTHING_DONE;
  while ((hr = buffer->Restore()) == DSERR_BUFFERLOST) Sleep(10);
  if (restored) *restored = 1;
  return KQ_SOUND_OK;
}

// This and ReaderRewind give WaveRead and WaveRewind the signatures a kqSoundReader holds; the
// context is the kqWaveReader that was stored beside them.
static int32_t ReaderRead(void* context, uint8_t* buffer, uint32_t size, uint32_t* read) {
  return WaveRead(static_cast<kqWaveReader*>(context), buffer, size, read);
}

static int32_t ReaderRewind(void* context) {
  return WaveRewind(static_cast<kqWaveReader*>(context));
}

// The byte depends on the sample width: 8-bit PCM samples are unsigned and rest at 128, 16-bit
// ones are signed and rest at 0. Without a reader or format the answer is 0.
static uint8_t StreamSilence(const kqSoundStream* stream) {
  const WAVEFORMATEX* format = stream->reader ? stream->reader->format : NULL;
  return format ? SoundSilenceByte(format->wBitsPerSample) : 0;
}

HRESULT FillSoundBuffer(IDirectSoundBuffer* buffer, int repeat) {
  if (buffer == NULL) return KQ_SOUND_NOT_INITIALISED;
  HRESULT hr = RestoreSoundBuffer(buffer, NULL);
  if (FAILED(hr)) return hr;
  kqSoundStream* stream = kqgSound_stream;
  if (stream == NULL || stream->reader == NULL) return KQ_SOUND_NOT_INITIALISED;
  void* area = NULL;
  DWORD bytes = 0;
  // Starting at 0 and no longer than the buffer, the lock cannot wrap, so one area is enough.
  hr = buffer->Lock(0, stream->buffer_size, &area, &bytes, NULL, NULL, 0);
  if (FAILED(hr)) return hr;
  // Whatever the reader gives, the area ends up filled: a reader that gives
  // nothing, or fails, leaves silence where its data would be.
  const uint8_t silence = StreamSilence(stream);
  // Filling always begins at the start of the wave data, wherever earlier reads had stopped.
  if (SUCCEEDED(WaveRewind(stream->reader))) {
    const kqSoundReader reader = {stream->reader, ReaderRead, ReaderRewind};
    FillSoundArea(&reader, static_cast<uint8_t*>(area), bytes, repeat, silence, NULL);
  } else {
    memset(area, silence, bytes);
  }
  buffer->Unlock(area, bytes, NULL, 0);
  return KQ_SOUND_OK;
}

// Writes the next notify_size bytes of the streamed buffer and works out how far playback has
// come. Called by the notification thread for each event. Once the data has run out it writes
// silence until everything has been heard, then stops the buffer.
HRESULT RefillStreamBuffer(int looping) {
  kqSoundStream* stream = kqgSound_stream;
  if (stream == NULL || stream->buffer == NULL || stream->reader == NULL) {
    return KQ_SOUND_NOT_INITIALISED;
  }
  IDirectSoundBuffer* buffer = stream->buffer;
  DWORD play = 0;
  HRESULT hr = buffer->GetCurrentPosition(&play, NULL);
  if (FAILED(hr)) return hr;
  int restored = 0;
  hr = RestoreSoundBuffer(buffer, &restored);
  if (FAILED(hr)) return hr;
  // The memory came back without its contents, so the whole buffer is filled from the start of the
  // wave instead of one section.
  if (restored) return FillSoundBuffer(buffer, 0);

  void *area = NULL, *area2 = NULL;
  DWORD bytes = 0, bytes2 = 0;
  // The lock wraps if the section crosses the buffer's end. With a buffer of 8000 bytes and
  // sections of 1000, offset 7000 gives one area, but offset 7500 would give two of 500.
  hr = buffer->Lock(stream->next_write_offset, stream->notify_size, &area, &bytes, &area2, &bytes2,
                    0);
  if (FAILED(hr)) return hr;
  // A second area means the notify points and the buffer size are out of
  // step.
  if (area2 != NULL && bytes2 != 0) {
    buffer->Unlock(area, bytes, area2, bytes2);
    return KQ_SOUND_UNEXPECTED;
  }
  const uint8_t silence = StreamSilence(stream);
  if (stream->fill_with_silence) {
    memset(area, silence, bytes);
  } else {
    const kqSoundReader reader = {stream->reader, ReaderRead, ReaderRewind};
    int ended = 0;
    hr = FillSoundArea(&reader, static_cast<uint8_t*>(area), bytes, looping, silence, &ended);
    // Remembered in the stream, so that later calls write silence without asking the reader again.
    if (ended) stream->fill_with_silence = 1;
  }
  // Unlocked before the fill's result is tested, so a failed read does not leave the buffer
  // locked.
  buffer->Unlock(area, bytes, NULL, 0);
  if (FAILED(hr)) return hr;

  hr = buffer->GetCurrentPosition(&play, NULL);
  if (FAILED(hr)) return hr;
  // The play cursor wraps at the buffer's end, so the distance since the last call has to be
  // worked out with the buffer size and added up to give a running total.
  stream->play_progress += SoundPlayedBytes(stream->last_play_position, play, stream->buffer_size);
  stream->last_play_position = play;
  // Reaching the end of the data is not enough to stop, since the last sections written are still
  // waiting to be played; the total played must reach the data size too.
  if (stream->fill_with_silence && stream->play_progress >= stream->reader->data_size) {
    buffer->Stop();
  }
  if (stream->buffer_size) {
    // Wraps to the start after the last section: (7000 + 1000) % 8000 = 0. The test above avoids a
    // division by zero.
    stream->next_write_offset = (stream->next_write_offset + bytes) % stream->buffer_size;
  }
  return KQ_SOUND_OK;
}

// ---- WAV reader ----------------------------------------------------------------------------

namespace {

// The multimedia library's file calls that the reader uses. A file reader
// only exists once its opener has called into the library, so the library
// is found when a reader first needs it: a program that reads no wave file
// never loads it (nor the libraries it pulls in) at start.
struct MmioCalls {
  // decltype only takes the types from the header and does not call the functions, so the table
  // creates no link-time dependency on the library.
  decltype(&mmioAdvance) advance;
  decltype(&mmioAscend) ascend;
  decltype(&mmioClose) close;
  decltype(&mmioCreateChunk) create_chunk;
  decltype(&mmioDescend) descend;
  decltype(&mmioGetInfo) get_info;
  decltype(&mmioSeek) seek;
  decltype(&mmioSetInfo) set_info;
  decltype(&mmioWrite) write;
};

template <typename F>
bool FindCall(HMODULE library, const char* name, F* call) {
  // Through void* because the entry's type is only known by its name.
  *call = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return *call != NULL;
}

}  // namespace

// Looks the calls up once; NULL when the library or one of them is missing.
static const MmioCalls* FindMmioCalls(void) {
  static MmioCalls calls;
  HMODULE library = LoadLibraryA("winmm.dll");
  if (library == NULL) return NULL;
  // Stops at the first missing entry. The table is then incomplete, but callers get NULL and never
  // see it.
  const bool found = FindCall(library, "mmioAdvance", &calls.advance) &&
                     FindCall(library, "mmioAscend", &calls.ascend) &&
                     FindCall(library, "mmioClose", &calls.close) &&
                     FindCall(library, "mmioCreateChunk", &calls.create_chunk) &&
                     FindCall(library, "mmioDescend", &calls.descend) &&
                     FindCall(library, "mmioGetInfo", &calls.get_info) &&
                     FindCall(library, "mmioSeek", &calls.seek) &&
                     FindCall(library, "mmioSetInfo", &calls.set_info) &&
                     FindCall(library, "mmioWrite", &calls.write);
  // The library is not freed here, as the pointers in the table are only valid while it stays
  // loaded.
  return found ? &calls : NULL;
}

// The stream thread reads too: the first use, from either thread, looks up.
static const MmioCalls* Mmio(void) {
  // A failed lookup is kept as well: later calls get the same NULL without another attempt.
  static const MmioCalls* const calls = FindMmioCalls();
  return calls;
}

// Puts the reader at the start of its wave data. A memory reader just resets its pointer, a file
// being read looks for its data chunk again, and a file being written gets a new data chunk begun
// at the current position.
HRESULT WaveRewind(kqWaveReader* reader) {
  if (reader == NULL) return KQ_SOUND_NOT_INITIALISED;
  if (reader->from_memory) {
    reader->memory_position = reader->memory_start;
    return KQ_SOUND_OK;
  }
  if (reader->file == NULL) return KQ_SOUND_NOT_INITIALISED;
  const MmioCalls* mmio = Mmio();
  if (mmio == NULL) return KQ_SOUND_FAILED;
  if (reader->mode == KQ_WAVE_READ) {
    // The RIFF chunk's data starts with the 4-byte form type, and the sub-chunks follow it. For a
    // RIFF chunk at the start of the file the data offset is 8, so the search begins at 12.
    if (mmio->seek(reader->file, (LONG)(reader->riff_chunk.dwDataOffset + sizeof(FOURCC)),
                   SEEK_SET) == -1) {
      return KQ_SOUND_FAILED;
    }
    reader->data_chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // Descending also sets data_chunk.cksize to the chunk's full size again, which WaveRead counts
    // down as it reads.
    if (mmio->descend(reader->file, &reader->data_chunk, &reader->riff_chunk, MMIO_FINDCHUNK) !=
        0) {
      return KQ_SOUND_FAILED;
    }
    return KQ_SOUND_OK;
  }
  reader->data_chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
  reader->data_chunk.cksize = 0;
  if (mmio->create_chunk(reader->file, &reader->data_chunk, 0) != 0) return KQ_SOUND_FAILED;
  // Fetches the file's buffer state, which FinishWrittenWave later hands back through set_info.
  if (mmio->get_info(reader->file, &reader->info, 0) != 0) return KQ_SOUND_FAILED;
  return KQ_SOUND_OK;
}

static HRESULT ReadFromMemory(kqWaveReader* reader, uint8_t* buffer, uint32_t size,
                              uint32_t* read) {
  if (reader->memory_position == NULL) return KQ_SOUND_NOT_INITIALISED;
  if (buffer == NULL || read == NULL) return KQ_SOUND_INVALID_ARGUMENT;
  const uint8_t* end = reader->memory_start + reader->memory_size;
  uint32_t count = size;
  // Tested before the subtraction below, whose result is cast to unsigned. With 1000 bytes held
  // and 900 read, a request for 200 gives 100; the next gives 0 and still KQ_SOUND_OK, which is
  // how the end shows.
  if (reader->memory_position >= end) {
    count = 0;
  } else if ((uint32_t)(end - reader->memory_position) < count) {
    count = (uint32_t)(end - reader->memory_position);
  }
  memcpy(buffer, reader->memory_position, count);
  reader->memory_position += count;
  *read = count;
  return KQ_SOUND_OK;
}

// Reads up to size bytes of wave data, never past the data chunk. The end of the data is not a
// failure: the result is KQ_SOUND_OK with a count of 0.
HRESULT WaveRead(kqWaveReader* reader, uint8_t* buffer, uint32_t size, uint32_t* read) {
  if (reader == NULL) return KQ_SOUND_NOT_INITIALISED;
  if (reader->from_memory) return ReadFromMemory(reader, buffer, size, read);
  if (reader->file == NULL) return KQ_SOUND_NOT_INITIALISED;
  if (buffer == NULL || read == NULL) return KQ_SOUND_INVALID_ARGUMENT;
  *read = 0;
  const MmioCalls* mmio = Mmio();
  if (mmio == NULL) return KQ_SOUND_FAILED;
  // Takes a copy of the file's buffer pointers so that the loop can read the buffer directly. The
  // file does not learn what was consumed until set_info below.
  if (mmio->get_info(reader->file, &reader->info, 0) != 0) return KQ_SOUND_FAILED;
  uint32_t count = size;
  // cksize holds the bytes not yet read. With 500 left, a request for 200 leaves 300, and a later
  // one for 400 gets just those 300.
  if (count > reader->data_chunk.cksize) count = reader->data_chunk.cksize;
  MMIOINFO& info = reader->info;
  uint32_t copied = 0;
  HRESULT result = KQ_SOUND_OK;
  for (; copied < count; copied++) {
    if (info.pchNext == info.pchEndRead) {
      // A failed advance leaves the file's buffer used up: the bytes copied
      // so far are gone from the file, the rest is still to come.
      if (mmio->advance(reader->file, &info, MMIO_READ) != 0 || info.pchNext == info.pchEndRead) {
        result = KQ_SOUND_FAILED;
        break;
      }
    }
    buffer[copied] = (uint8_t)*info.pchNext++;
  }
  // The bytes left in the data chunk drop by what was taken from the file,
  // so that a read that stops part-way makes later reads skip nothing.
  reader->data_chunk.cksize -= copied;
  if (FAILED(result)) return result;
  // Without this the file would keep its old position, and the next read would deliver the same
  // bytes again.
  if (mmio->set_info(reader->file, &info, 0) != 0) return KQ_SOUND_FAILED;
  *read = copied;
  return KQ_SOUND_OK;
}

// Fixes the sizes of a written file's chunks and zeroes its "fact" count.
static HRESULT FinishWrittenWave(kqWaveReader* reader, const MmioCalls* mmio) {
  HMMIO file = reader->file;
  // Marks the buffer as changed, so that the multimedia library writes it out to the file.
  reader->info.dwFlags |= MMIO_DIRTY;
  if (mmio->set_info(file, &reader->info, 0) != 0) return KQ_SOUND_FAILED;
  // Ascending from a chunk that was created writes its true size into its header. The inner data
  // chunk must be finished before the RIFF chunk that contains it.
  if (mmio->ascend(file, &reader->data_chunk, 0) != 0) return KQ_SOUND_FAILED;
  if (mmio->ascend(file, &reader->riff_chunk, 0) != 0) return KQ_SOUND_FAILED;
  if (mmio->seek(file, 0, SEEK_SET) == -1) return KQ_SOUND_FAILED;
  if (mmio->descend(file, &reader->riff_chunk, NULL, 0) != 0) return KQ_SOUND_FAILED;
  MMCKINFO fact;
  memset(&fact, 0, sizeof fact);
  fact.ckid = mmioFOURCC('f', 'a', 'c', 't');
  // A file without this chunk is fine and is left as it is.
  if (mmio->descend(file, &fact, &reader->riff_chunk, MMIO_FINDCHUNK) == 0) {
    DWORD samples = 0;
    if (mmio->write(file, reinterpret_cast<HPSTR>(&samples), sizeof samples) != sizeof samples) {
      return KQ_SOUND_FAILED;
    }
    if (mmio->ascend(file, &fact, 0) != 0) return KQ_SOUND_FAILED;
  }
  if (mmio->ascend(file, &reader->riff_chunk, 0) != 0) return KQ_SOUND_FAILED;
  return KQ_SOUND_OK;
}

HRESULT WaveClose(kqWaveReader* reader) {
  if (reader == NULL) return KQ_SOUND_NOT_INITIALISED;
  HRESULT hr = KQ_SOUND_OK;
  // The library is asked for only if there is a file, so closing a memory reader does not load it.
  const MmioCalls* mmio = reader->file ? Mmio() : NULL;
  if (mmio == NULL && reader->file) hr = KQ_SOUND_FAILED;
  if (mmio && reader->mode == KQ_WAVE_WRITE) hr = FinishWrittenWave(reader, mmio);
  // The file is closed on a failed finish too, so that no handle is left.
  if (mmio) mmio->close(reader->file, 0);
  // A second close finds no file and does not close the handle twice; WaveRead and WaveRewind then
  // answer KQ_SOUND_NOT_INITIALISED for a file reader.
  reader->file = NULL;
  if (reader->mode == KQ_WAVE_READ) {
    MemFree(reader->resource_copy);
    reader->resource_copy = NULL;
  }
  return hr;
}

// Frees the reader even if closing it failed, so the caller must drop its pointer whatever the
// result, which is only that of the close.
HRESULT WaveDelete(kqWaveReader* reader) {
  if (reader == NULL) return KQ_SOUND_NOT_INITIALISED;
  const HRESULT hr = WaveClose(reader);
  // A memory reader does not own its format, so it is left alone.
  if (!reader->from_memory) MemFree(reader->format);
  MemFree(reader);
  return hr;
}

// The DirectSound driver under Wine (sound goes to ALSA's null device): the
// device and the notification thread, a WAVE file made here played on a
// voice, 3D voices, the streamed sound refilled by the thread, the WAV
// reader, shutdown, and sound without "dsound.dll" (run once more with the
// library hidden).
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqDX8_Sound2.h"
#include "kqDX8_Window.h"
#include "kq_ActionReplay.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Sound.h"
#include "kq_Timer.h"

namespace {

// With no buffer the call returns the length the value needs, or 0 when the variable is missing.
// Setting it to "0" therefore still selects the run without the library.
bool ExpectNoLibrary(void) { return GetEnvironmentVariableA("KQ_EXPECT_NO_DSOUND", NULL, 0) != 0; }

// Little-endian whatever the host, as RIFF wants: 1000 (0x3E8) goes out as E8 03 00 00.
void PutU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; i++) s->push_back((char)((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string* s, uint32_t v) {
  s->push_back((char)(v & 0xFF));
  s->push_back((char)((v >> 8) & 0xFF));
}

// A RIFF WAVE file of PCM data, with a "fact" chunk before the data when
// asked.
void WriteWave(const char* name, uint16_t channels, uint32_t rate, uint16_t bits,
               const std::vector<uint8_t>& data) {
  // Built apart from the body so that its size can be written ahead of it. The six fields come to
  // 2+2+4+4+2+2 = 16 bytes, the count OpenWave reads back.
  std::string fmt;
  PutU16(&fmt, WAVE_FORMAT_PCM);
  PutU16(&fmt, channels);
  PutU32(&fmt, rate);
  // Bytes per second, then bytes per sample frame: 22050 Hz, 2 channels and 16 bits give 88200 and
  // 4.
  PutU32(&fmt, rate * channels * bits / 8);
  PutU16(&fmt, channels * bits / 8);
  PutU16(&fmt, bits);
  std::string body = "WAVE";
  body += "fmt ";
  PutU32(&body, (uint32_t)fmt.size());
  body += fmt;
  body += "data";
  PutU32(&body, (uint32_t)data.size());
  body.append(data.begin(), data.end());
  // RIFF chunks start on even offsets. The pad byte is left out of the data chunk's own size,
  // written above, but counts in the RIFF size below.
  if (data.size() % 2) body.push_back('\0');
  std::string file = "RIFF";
  PutU32(&file, (uint32_t)body.size());
  file += body;
  FILE* f = fopen(name, "wb");
  // A fatal assertion in a helper leaves only the helper. The test goes on and stops at its own
  // check of OpenWave's result.
  ASSERT_TRUE(f != NULL);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
}

// What a player would do to open a WAV reader on a file: the RIFF chunk,
// the format from "fmt ", the data size, then a rewind to the data.
kqWaveReader* OpenWave(const char* name) {
  // Zeroed, so that WaveDelete can be given a reader that was only partly opened: the fields not
  // reached yet are still NULL.
  kqWaveReader* reader = (kqWaveReader*)MemAlloc(sizeof(kqWaveReader), KQ_MEM_ZERO);
  reader->mode = KQ_WAVE_READ;
  reader->file = mmioOpenA(const_cast<char*>(name), NULL, MMIO_ALLOCBUF | MMIO_READ);
  if (reader->file == NULL) {
    WaveDelete(reader);
    return NULL;
  }
  // Without a find flag mmioDescend enters whichever chunk comes first, so both its id and its
  // form type are checked. From here each step runs only if the ones before it succeeded, and one
  // exit cleans up.
  bool ok = mmioDescend(reader->file, &reader->riff_chunk, NULL, 0) == 0 &&
            reader->riff_chunk.ckid == FOURCC_RIFF &&
            reader->riff_chunk.fccType == mmioFOURCC('W', 'A', 'V', 'E');
  MMCKINFO fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  ok = ok && mmioDescend(reader->file, &fmt, &reader->riff_chunk, MMIO_FINDCHUNK) == 0;
  if (ok) {
    // WAVEFORMATEX has a cbSize field after the 16 bytes that the file holds; the zeroed
    // allocation leaves it 0.
    reader->format = (WAVEFORMATEX*)MemAlloc(sizeof(WAVEFORMATEX), KQ_MEM_ZERO);
    ok = mmioRead(reader->file, (HPSTR)reader->format, 16) == 16;
  }
  ok = ok && WaveRewind(reader) == 0;
  if (!ok) {
    WaveDelete(reader);
    return NULL;
  }
  // Saved now because WaveRead counts data_chunk.cksize down as it goes; later it would give only
  // what is left.
  reader->data_size = reader->data_chunk.cksize;
  return reader;
}

// Reads blocks until a read succeeds with no bytes, which is how WaveRead reports the end. The
// step must not be 0, or the first read would already look like the end.
std::vector<uint8_t> ReadAll(kqWaveReader* reader, uint32_t step) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> part(step);
  for (;;) {
    // Reset on each pass, so a read that fails without storing a count ends the loop instead of
    // repeating the last one.
    uint32_t got = 0;
    EXPECT_EQ(0, WaveRead(reader, part.data(), step, &got));
    if (got == 0) break;
    // Only the bytes received are kept, as the last block may be short: 88200 bytes in steps of
    // 3000 end with one of 1200.
    all.insert(all.end(), part.begin(), part.begin() + got);
  }
  return all;
}

// 16-bit samples of a tone.
std::vector<uint8_t> Tone(uint32_t samples, uint16_t channels) {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < samples; i++) {
    // The peak of 8000 stays well inside 16 bits, and 0.05 radians a sample is about 175 Hz at
    // 22050 samples a second.
    const int16_t v = (int16_t)(8000.0 * sin(i * 0.05));
    // Channels are interleaved, low byte first, all with the same value. The result has samples *
    // channels * 2 bytes, so 22050 stereo samples make 88200.
    for (uint16_t c = 0; c < channels; c++) {
      data.push_back((uint8_t)(v & 0xFF));
      data.push_back((uint8_t)((v >> 8) & 0xFF));
    }
  }
  return data;
}

// A streamed buffer of two halves over a WAV reader, its notification
// points at the end of each half signalling the thread's event.
struct TestStream {
  kqSoundStream stream;
  // The same pointer as stream.buffer, kept separately because shutdown sets the stream's copy to
  // NULL and the test still needs the buffer to check its reference count.
  IDirectSoundBuffer* buffer = NULL;

  // Needs a started device and a reader whose format is set. With notify false no event is ever
  // signalled for this buffer, and the test drives the refills itself.
  bool Make(kqWaveReader* reader, uint32_t half, bool notify) {
    memset(&stream, 0, sizeof stream);
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // DirectSound hands out IDirectSoundNotify only for a buffer made with CTRLPOSITIONNOTIFY.
    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = 2 * half;
    desc.lpwfxFormat = reader->format;
    if (FAILED(gDX8_sound->CreateSoundBuffer(&desc, &buffer, NULL))) return false;
    // No AddRef here: the stream takes the single reference that creation gave, so its release is
    // the last one unless a test adds another.
    stream.buffer = buffer;
    stream.buffer_size = 2 * half;
    stream.notify_size = half;
    stream.reader = reader;
    if (notify) {
      IDirectSoundNotify* notifier = NULL;
      if (FAILED(buffer->QueryInterface(IID_IDirectSoundNotify, (void**)&notifier))) return false;
      // The offsets are the last byte of each half, 999 and 1999 for a half of 1000. Both signal
      // one event, so a wake-up doesn't say which half ended; the stream's next_write_offset keeps
      // the place. DirectSound takes new points only while the buffer is stopped.
      DSBPOSITIONNOTIFY points[2] = {{half - 1, kqgSound_notify_event},
                                     {2 * half - 1, kqgSound_notify_event}};
      const HRESULT hr = notifier->SetNotificationPositions(2, points);
      // Released before the result is checked, so the failing path gives it back too. The points
      // belong to the buffer and stay set.
      notifier->Release();
      if (FAILED(hr)) return false;
    }
    return true;
  }
  // Copies the whole buffer. A lock from offset 0 over the entire buffer can't wrap, so the second
  // area isn't asked for. A failed lock gives an empty vector, which no comparison here takes for
  // real contents.
  std::vector<uint8_t> Contents() {
    void* area = NULL;
    DWORD bytes = 0;
    std::vector<uint8_t> out;
    if (FAILED(buffer->Lock(0, 0, &area, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER))) return out;
    out.assign((uint8_t*)area, (uint8_t*)area + bytes);
    buffer->Unlock(area, bytes, NULL, 0);
    return out;
  }
};

// Values run from 1 to 97, so no byte can be mistaken for 0 or for 8-bit silence, 0x80. As 97
// doesn't divide 700, a restart shows as well: byte 699 is 21 and the restarted byte is 1.
std::vector<uint8_t> Pattern(uint32_t size) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; i++) data[i] = (uint8_t)(1 + i % 97);
  return data;
}

// Keeps the sound object and its library alive across kq_ShutdownSound, so
// that a buffer the test still holds can be released safely afterwards: the
// object's last release frees every buffer made from it.
struct SoundObjectKept {
  HMODULE library = NULL;
  IDirectSound8* object = NULL;
  // Has to run before kq_ShutdownSound, which clears gDX8_sound. The extra LoadLibraryA keeps the
  // module mapped after shutdown frees its own handle.
  void Keep() {
    library = LoadLibraryA("Dsound.dll");
    object = gDX8_sound;
    object->AddRef();
  }
  // The count left by this last release: 0 once shutdown let go of its own.
  ULONG Release() {
    // The object goes first, since its Release is code inside the library that the next line may
    // unload.
    const ULONG count = object->Release();
    FreeLibrary(library);
    return count;
  }
};

// Brings up memory, the action replay, the window and then sound for each test, and takes them
// down again with sound first. Tests queue sounds with kq_Sound_Play and see their effect after
// kq_Sound_Update, or set kqgSound_stream to work on a streamed buffer.
class SoundDevice : public ::testing::Test {
protected:
  void SetUp() override {
    if (ExpectNoLibrary()) GTEST_SKIP() << "runs with dsound.dll present";
    MemInit(NULL);
    kq_AR_Init();
    kqgFrame_timer.timing_on = 0;
    kqgFrame_timer.frame_start = 0;
    window_ = CreateWindowExA(0, "STATIC", "Texture Display", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                              GetModuleHandleA(NULL), NULL);
    ASSERT_TRUE(window_ != NULL);
    // Set before sound starts and cleared only after it has shut down, so the handle is valid for
    // as long as the device exists.
    kqgWindow_handle = window_;
    kq_InitSound();
    ASSERT_TRUE(gDX8_sound != NULL);
    memset(&source_, 0, sizeof source_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, and then nothing was started that could be taken
    // down.
    if (ExpectNoLibrary()) return;
    // First, so that the thread has ended before the stream and the samples it may use go away.
    // Some tests have already shut sound down, so this call must also work when nothing is
    // running.
    kq_ShutdownSound();
    kqgSound_stream = NULL;
    kq_AR_Shutdown();
    // Still NULL in a test that made no source. It has to come before MemShutdown, as the block is
    // from MemAlloc.
    MemFree(samples_);
    kqgWindow_handle = NULL;
    DestroyWindow(window_);
    MemShutdown();
  }

  // A source over sample data of the given format.
  void MakeSource(const std::vector<uint8_t>& data, uint16_t channels, uint32_t rate,
                  uint16_t bits) {
    // Call this once per test: samples_ holds a single block, the one TearDown frees. The copy
    // lets callers pass a temporary vector.
    samples_ = MemAlloc((uint32_t)data.size(), 0);
    memcpy(samples_, data.data(), data.size());
    source_.data = samples_;
    source_.data_size = (uint32_t)data.size();
    source_.format.format_tag = WAVE_FORMAT_PCM;
    source_.format.channels = channels;
    source_.format.samples_per_second = rate;
    source_.format.bits_per_sample = bits;
    source_.format.block_align = (uint16_t)(channels * bits / 8);
    source_.format.average_bytes_per_second = rate * source_.format.block_align;
    source_.base_frequency = (float)rate;
    // Seconds of sound: 44100 bytes of 16-bit mono at 22050 Hz, 44100 bytes a second, give 1.0.
    source_.length = (float)data.size() / (float)source_.format.average_bytes_per_second;
    source_.kind = 5;
    source_.default_volume = 1.0f;
    source_.default_frequency_scale = 1.0f;
    source_.default_speed = 1.0f;
    source_.default_longest_play_time = 1000.0f;
  }

  // Gives NULL both when the instance has no voice and when the voice has no buffer, so tests
  // assert the result after an update before using it.
  static IDirectSoundBuffer* Buffer(const kqSoundInstance* instance) {
    return instance->voice ? static_cast<IDirectSoundBuffer*>(instance->voice->buffer) : NULL;
  }

  HWND window_ = NULL;
  void* samples_ = NULL;
  TestStream test;  // lives until shutdown has released it
  kqSoundSource source_;
};

TEST_F(SoundDevice, StartUpOpensTheDeviceAndTheThreadShutdownStopsThem) {
  EXPECT_TRUE(kqgDsound_library != NULL);
  ASSERT_TRUE(kqgSound_notify_event != NULL);
  ASSERT_TRUE(kqgSound_thread != NULL);
  EXPECT_NE(0u, kqgSound_thread_id);
  // A wait of zero only polls: a thread handle is signalled once the thread has ended, so a
  // timeout means it is still running.
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(kqgSound_thread, 0)) << "the thread runs";
  // The size of DSCAPS, 24 DWORDs; DirectSound checks dwSize before it fills the structure.
  EXPECT_EQ(96u, kqgSound_caps.dwSize);
  // The limits are compared only when the driver reports a real range.
  if (kqgSound_caps.dwMinSecondarySampleRate < kqgSound_caps.dwMaxSecondarySampleRate) {
    EXPECT_EQ(kqgSound_caps.dwMinSecondarySampleRate, kqgSound.min_sample_rate);
    EXPECT_EQ(kqgSound_caps.dwMaxSecondarySampleRate, kqgSound.max_sample_rate);
  }

  // The primary buffer took 2 channels, 22050 Hz, 16 bits.
  DSBUFFERDESC desc;
  // A primary buffer must be described with no size and no format, which the zeroing provides.
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = NULL;
  ASSERT_EQ(DS_OK, gDX8_sound->CreateSoundBuffer(&desc, &primary, NULL));
  WAVEFORMATEX format;
  DWORD written = 0;
  ASSERT_EQ(DS_OK, primary->GetFormat(&format, sizeof format, &written));
  primary->Release();
  EXPECT_EQ(2, format.nChannels);
  EXPECT_EQ(22050u, format.nSamplesPerSec);
  EXPECT_EQ(16, format.wBitsPerSample);

  // Shutdown ends the thread before closing its handle and releases all.
  MakeSource(Tone(22050, 1), 1, 22050, 16);
  // Looping keeps the one-second sounds playing, so that shutdown meets voices in use.
  source_.default_flags = KQ_SOUND_LOOPING;
  for (int i = 0; i < 3; i++) {
    kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  }
  kq_Sound_Update();
  HANDLE thread = NULL;
  // Shutdown closes kqgSound_thread, so the test needs a handle of its own to see afterwards
  // whether the thread ended.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), kqgSound_thread, GetCurrentProcess(), &thread,
                              SYNCHRONIZE, FALSE, 0));
  IDirectSoundBuffer* held = Buffer(kqgSound.active);
  ASSERT_TRUE(held != NULL);
  // Adds a reference so the buffer outlives shutdown; if the voice released its own, the test's
  // Release below returns 0.
  held->AddRef();
  SoundObjectKept kept;
  kept.Keep();
  kq_ShutdownSound();
  // Polled with no wait: the thread must have ended by the time kq_ShutdownSound returned, not
  // merely have been told to.
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(thread, 0)) << "the thread has ended";
  CloseHandle(thread);
  // The buffer is released before the sound object, whose last release would free it.
  EXPECT_EQ(0u, held->Release()) << "the voice let go of its buffer";
  EXPECT_EQ(0u, kept.Release()) << "shutdown let go of the sound object";
  EXPECT_TRUE(kqgSound_thread == NULL);
  EXPECT_TRUE(kqgSound_notify_event == NULL);
  EXPECT_TRUE(gDX8_sound == NULL);
  EXPECT_TRUE(kqgDsound_library == NULL);
}

TEST_F(SoundDevice, StartingAndStoppingTheThreadAtOnceNeverHangs) {
  // Stopped before it runs, the thread may have no message queue to post
  // the quit message to.
  kq_ShutdownSound();
  // Whether the thread got as far as its message queue depends on scheduling, so the pair is
  // repeated to meet both cases.
  for (int i = 0; i < 30; i++) {
    kq_InitSound();
    ASSERT_TRUE(kqgSound_thread != NULL);
    kq_ShutdownSound();
    ASSERT_TRUE(kqgSound_thread == NULL);
  }
  kq_InitSound();
}

TEST_F(SoundDevice, AWaveFileMadeHerePlaysOnAVoice) {
  const std::vector<uint8_t> tone = Tone(22050, 2);  // 1 s, 16-bit stereo
  WriteWave("tone.wav", 2, 22050, 16, tone);
  kqWaveReader* reader = OpenWave("tone.wav");
  ASSERT_TRUE(reader != NULL);
  EXPECT_EQ(2, reader->format->nChannels);
  EXPECT_EQ(tone.size(), reader->data_size);
  EXPECT_EQ(tone, ReadAll(reader, 3000));
  ASSERT_EQ(0, WaveRewind(reader));
  // A block size that leaves a different remainder, 88200 - 65536 = 22664, must give the same
  // bytes.
  EXPECT_EQ(tone, ReadAll(reader, 65536)) << "from the start again";
  EXPECT_EQ(KQ_SOUND_INVALID_ARGUMENT, WaveRead(reader, NULL, 4, NULL));
  EXPECT_EQ(0, WaveDelete(reader));

  MakeSource(tone, 2, 22050, 16);
  kqSoundInstance* instance =
      kq_Sound_Play(&source_, 0, 0.5f, 1.5f, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  ASSERT_TRUE(instance != NULL);
  kq_Sound_Update();
  IDirectSoundBuffer* buffer = Buffer(instance);
  ASSERT_TRUE(buffer != NULL);
  EXPECT_TRUE(instance->voice->buffer_3d == NULL);
  DSBCAPS caps;
  memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(DS_OK, buffer->GetCaps(&caps));
  // The mask keeps the four control flags, so equality also proves that pan and 3D control were
  // not asked for.
  EXPECT_EQ((DWORD)(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY),
            caps.dwFlags &
                (DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRL3D));
  EXPECT_EQ(tone.size(), caps.dwBufferBytes);
  LONG volume = 0;
  DWORD frequency = 0;
  buffer->GetVolume(&volume);
  buffer->GetFrequency(&frequency);
  // DirectSound volume is in hundredths of a decibel: 2000 * log10(0.5) is about -602. The
  // frequency is the base rate times the scale, 22050 * 1.5 = 33075.
  EXPECT_EQ(-602, volume);
  EXPECT_EQ(33075u, frequency);

  DWORD status = 0, first = 0, later = 0;
  buffer->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_PLAYING);
  buffer->GetCurrentPosition(&first, NULL);
  // Polls for up to a second and leaves as soon as the cursor has moved, so a slow start doesn't
  // fail the test.
  for (int i = 0; i < 40 && later == first; i++) {
    Sleep(25);
    buffer->GetCurrentPosition(&later, NULL);
  }
  EXPECT_NE(first, later) << "the play position moves";

  // Changes reach the playing voice at the next update.
  kq_SoundInstance_SetVolume(instance, 1.0f);
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, instance->state);
  buffer->GetVolume(&volume);
  EXPECT_EQ(0, volume);
  kq_SoundInstance_SetFlags(instance, KQ_SOUND_MUTED);
  kq_Sound_Update();
  buffer->GetVolume(&volume);
  // The lowest volume DirectSound has, used for a muted sound; 0 above means no attenuation.
  EXPECT_EQ(-10000, volume);

  // Stopped, the voice is given back.
  buffer->Stop();
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_FINISHED, instance->state);
  // The first update after the stop marks the instance finished and the next one frees it, so from
  // here only the kqgSound counters are read, not the instance.
  kq_Sound_Update();
  EXPECT_EQ(16, kqgSound.voice_groups[0].free_count);
  EXPECT_EQ(0, kqgSound.instance_count);
}

TEST_F(SoundDevice, ThreeDSoundsAttachedToALumpPlay) {
  MakeSource(Tone(22050, 1), 1, 22050, 16);
  source_.default_flags = KQ_SOUND_LOOPING;
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "Speaker");
  ASSERT_TRUE(lump != NULL);
  lump->matrix.row[3] = kqV3{{1.0f, 2.0f, 3.0f}};
  // Two sounds on one lump: this one asks for 3D, the next passes no flags and should be panned
  // instead.
  kqSoundInstance* placed =
      kq_Sound_Play(&source_, KQ_SOUND_3D_FOLLOW | KQ_SOUND_UPDATE_3D_EVERY_FRAME, 0, 0, 0, 0, 0,
                    NULL, NULL, NULL, lump, NULL, NULL);
  kqSoundInstance* panned =
      kq_Sound_Play(&source_, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, lump, NULL, NULL);
  ASSERT_TRUE(placed != NULL && panned != NULL);
  // Set before the first update, so the values must reach the 3D buffer when it is made.
  kq_SoundInstance_SetDistances(placed, 2.0f, 50.0f);
  kq_Sound_Update();

  ASSERT_TRUE(Buffer(placed) != NULL) << "3D and lump together still make a buffer";
  IDirectSound3DBuffer* buffer_3d = static_cast<IDirectSound3DBuffer*>(placed->voice->buffer_3d);
  ASSERT_TRUE(buffer_3d != NULL);
  DWORD mode = 0;
  buffer_3d->GetMode(&mode);
  EXPECT_EQ((DWORD)DS3DMODE_HEADRELATIVE, mode);
  D3DVECTOR p;
  buffer_3d->GetPosition(&p);
  EXPECT_FLOAT_EQ(2.0f, p.y);
  D3DVALUE distance = 0;
  buffer_3d->GetMinDistance(&distance);
  EXPECT_FLOAT_EQ(2.0f, distance);
  buffer_3d->GetMaxDistance(&distance);
  EXPECT_FLOAT_EQ(50.0f, distance);

  // Every frame the position follows the lump.
  lump->matrix.row[3].v[1] = 7.0f;
  // Only the lump was changed, nothing on the instance: the update itself has to pick up the new
  // position.
  kq_Sound_Update();
  EXPECT_EQ((uint32_t)KQ_SOUND_PLAYING, placed->state);
  buffer_3d->GetPosition(&p);
  EXPECT_FLOAT_EQ(7.0f, p.y);

  ASSERT_TRUE(Buffer(panned) != NULL);
  EXPECT_TRUE(panned->voice->buffer_3d == NULL);
  DSBCAPS caps;
  memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  Buffer(panned)->GetCaps(&caps);
  // DirectSound refuses a buffer with both pan and 3D control, so each of the two sounds must have
  // exactly one of them.
  EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRLPAN);
  EXPECT_FALSE(caps.dwFlags & DSBCAPS_CTRL3D);
  DSBCAPS caps_3d;
  memset(&caps_3d, 0, sizeof caps_3d);
  caps_3d.dwSize = sizeof caps_3d;
  Buffer(placed)->GetCaps(&caps_3d);
  EXPECT_FALSE(caps_3d.dwFlags & DSBCAPS_CTRLPAN);

  // The instances refer to the lump, so they are stopped before it is destroyed.
  kq_Sound_StopAll();
  kq_Lump_Destroy(lump);
}

TEST_F(SoundDevice, TheThreadRefillsALoopingStreamAcrossItsNotificationPoints) {
  // Shorter than one notify size: each refill rewinds and reads again.
  WriteWave("loop.wav", 1, 8000, 8, Pattern(700));
  kqWaveReader* reader = OpenWave("loop.wav");
  ASSERT_TRUE(reader != NULL);
  ASSERT_TRUE(test.Make(reader, 1000, true));
  // Set before the fill, which is handed only the buffer and not the stream or its reader.
  kqgSound_stream = &test.stream;
  ASSERT_EQ(0, FillSoundBuffer(test.buffer, 1));
  std::vector<uint8_t> expected;
  // The 2000 bytes hold the 700-byte file twice and then its first 600 bytes; i % 700 restarts the
  // pattern at 700 and 1400.
  for (uint32_t i = 0; i < 2000; i++) expected.push_back((uint8_t)(1 + (i % 700) % 97));
  EXPECT_EQ(expected, test.Contents());

  // Looping, so the cursor passes both points again on every turn and the event keeps coming.
  ASSERT_EQ(DS_OK, test.buffer->Play(0, 0, DSBPLAY_LOOPING));
  // 8000 bytes a second: a notification every 125 ms.
  for (int i = 0; i < 100 && test.stream.play_progress < 4000; i++) Sleep(20);
  // 4000 bytes are two turns of the 2000-byte buffer, about half a second of play; the loop above
  // allows two seconds.
  EXPECT_GE(test.stream.play_progress, 4000u) << "refilled across both points, more than once";
  EXPECT_EQ(0u, test.stream.fill_with_silence);
  for (uint8_t b : test.Contents()) ASSERT_NE(0x80, b) << "a looping stream never falls silent";

  HANDLE thread = NULL;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), kqgSound_thread, GetCurrentProcess(), &thread,
                              SYNCHRONIZE, FALSE, 0));
  // Shutdown releases the stream's reference; this one keeps the buffer alive so its count can be
  // checked.
  test.buffer->AddRef();
  SoundObjectKept kept;
  kept.Keep();
  kq_ShutdownSound();
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(thread, 0));
  CloseHandle(thread);
  EXPECT_TRUE(test.stream.buffer == NULL);
  EXPECT_TRUE(test.stream.reader == NULL);
  EXPECT_EQ(0u, test.buffer->Release()) << "shutdown released the streamed buffer";
  EXPECT_EQ(0u, kept.Release()) << "shutdown let go of the sound object";
  kqgSound_stream = NULL;
}

TEST_F(SoundDevice, AStreamThatEndsFallsSilentAndStops) {
  WriteWave("once.wav", 1, 8000, 8, Pattern(700));
  kqWaveReader* reader = OpenWave("once.wav");
  ASSERT_TRUE(reader != NULL);
  // No notification points, so the thread isn't woken for this buffer and the calls below are the
  // only refills.
  ASSERT_TRUE(test.Make(reader, 1000, false));
  kqgSound_stream = &test.stream;
  ASSERT_EQ(0, FillSoundBuffer(test.buffer, 0));
  std::vector<uint8_t> contents = test.Contents();
  EXPECT_EQ(Pattern(700), std::vector<uint8_t>(contents.begin(), contents.begin() + 700));
  // The fill was told not to repeat, so the 2000 - 700 bytes after the file's end are silence.
  EXPECT_EQ(std::vector<uint8_t>(1300, 0x80),
            std::vector<uint8_t>(contents.begin() + 700, contents.end()))
      << "8-bit silence";

  // The reader is at its end: the first refill finds nothing and falls
  // silent; once the progress reaches the data size the buffer stops.
  ASSERT_EQ(DS_OK, test.buffer->Play(0, 0, DSBPLAY_LOOPING));
  ASSERT_EQ(0, RefillStreamBuffer(0));
  EXPECT_EQ(1u, test.stream.fill_with_silence);
  // One refill covers one notify size, here the first half, and moves the write offset on to the
  // second.
  EXPECT_EQ(1000u, test.stream.next_write_offset);
  DWORD status = DSBSTATUS_PLAYING;
  // At 8000 bytes a second the 700 bytes have played after about 90 ms. Each pass refills by hand,
  // which also advances the progress and makes the check that stops the buffer.
  for (int i = 0; i < 100 && (status & DSBSTATUS_PLAYING); i++) {
    Sleep(20);
    ASSERT_EQ(0, RefillStreamBuffer(0));
    test.buffer->GetStatus(&status);
  }
  EXPECT_FALSE(status & DSBSTATUS_PLAYING);
  EXPECT_GE(test.stream.play_progress, 700u);
  contents = test.Contents();
  EXPECT_EQ(std::vector<uint8_t>(2000, 0x80), contents) << "only silence was written";
}

TEST_F(SoundDevice, ReadersAndRefillsWithoutTheirPieces) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  kqWaveReader memory;
  memset(&memory, 0, sizeof memory);
  memory.from_memory = 1;
  // The start stays put for WaveRewind while the position moves with each read.
  memory.memory_start = memory.memory_position = bytes;
  memory.memory_size = sizeof bytes;
  uint8_t out[5];
  uint32_t got = 0;
  ASSERT_EQ(0, WaveRead(&memory, out, 5, &got));
  EXPECT_EQ(5u, got);
  ASSERT_EQ(0, WaveRead(&memory, out, 5, &got));
  // 8 bytes read in fives come as 5, 3 and 0: a short read is a success, and so is the empty one
  // at the end.
  EXPECT_EQ(3u, got);
  EXPECT_EQ(6, out[0]);
  ASSERT_EQ(0, WaveRead(&memory, out, 5, &got));
  EXPECT_EQ(0u, got);
  ASSERT_EQ(0, WaveRewind(&memory));
  ASSERT_EQ(0, WaveRead(&memory, out, 2, &got));
  EXPECT_EQ(1, out[0]);

  kqWaveReader closed;
  memset(&closed, 0, sizeof closed);
  // Read mode with no file open; the NULL reader below must give the same result.
  closed.mode = KQ_WAVE_READ;
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, WaveRewind(&closed));
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, WaveRead(&closed, out, 2, &got));
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, WaveRead(NULL, out, 2, &got));

  kqgSound_stream = NULL;
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, RefillStreamBuffer(1));
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, FillSoundBuffer(NULL, 1));
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, RestoreSoundBuffer(NULL, NULL));

  // A notify size that crosses the buffer's end is refused with the
  // buffer unlocked again.
  WriteWave("odd.wav", 1, 8000, 8, Pattern(700));
  kqWaveReader* reader = OpenWave("odd.wav");
  ASSERT_TRUE(reader != NULL);
  ASSERT_TRUE(test.Make(reader, 1000, false));
  // 1500 + 1000 goes past the 2000-byte end, so the lock would come back in two pieces.
  test.stream.next_write_offset = 1500;
  kqgSound_stream = &test.stream;
  EXPECT_EQ(KQ_SOUND_UNEXPECTED, RefillStreamBuffer(1));
  EXPECT_EQ(2000u, test.Contents().size()) << "the buffer can be locked again";
  // Starts at a value other than 0 or 1, which shows that the call stores its answer even when
  // there was nothing to restore.
  int restored = 5;
  EXPECT_EQ(KQ_SOUND_NOTHING_DONE, RestoreSoundBuffer(test.buffer, &restored));
  EXPECT_EQ(0, restored);
  test.stream.next_write_offset = 0;
}

// A fill from a reader that gives nothing (no data pointer, no file, no
// bytes) leaves the whole buffer silent, and that is a filled buffer.
TEST_F(SoundDevice, AFillFromAReaderThatGivesNothingIsSilence) {
  WAVEFORMATEX format;
  memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.wBitsPerSample = 8;
  format.nBlockAlign = 1;
  format.nAvgBytesPerSec = 8000;
  uint8_t none[1] = {0x11};
  enum Kind { kNoDataPointer, kEmptyMemory, kNoFile };
  // Each kind runs with and without repeat. With repeat the fill must give up on an empty reader
  // rather than rewind it for ever.
  const struct {
    Kind kind;
    int repeat;
  } cases[] = {{kNoDataPointer, 0}, {kNoDataPointer, 1}, {kEmptyMemory, 0},
               {kEmptyMemory, 1},   {kNoFile, 0},        {kNoFile, 1}};
  // Make needs only a format from its reader. Each case then puts its own reader into the stream,
  // so one buffer serves them all.
  kqWaveReader maker;
  memset(&maker, 0, sizeof maker);
  maker.format = &format;
  ASSERT_TRUE(test.Make(&maker, 500, false));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " repeat " << c.repeat);
    kqWaveReader reader;
    memset(&reader, 0, sizeof reader);
    reader.format = &format;
    if (c.kind == kNoFile) {
      reader.mode = KQ_WAVE_READ;
    } else {
      reader.from_memory = 1;
      // The size stays 0 in both memory cases. The empty one has a real pointer, and its 0x11
      // would show up in the buffer if it were read.
      reader.memory_start = c.kind == kEmptyMemory ? none : NULL;
    }
    test.stream.reader = &reader;
    kqgSound_stream = &test.stream;
    // Something else in the buffer first, so that the silence is seen.
    void* area = NULL;
    DWORD bytes = 0;
    ASSERT_EQ(DS_OK, test.buffer->Lock(0, 0, &area, &bytes, NULL, NULL, DSBLOCK_ENTIREBUFFER));
    memset(area, 0x33, bytes);
    test.buffer->Unlock(area, bytes, NULL, 0);
    EXPECT_EQ(0, FillSoundBuffer(test.buffer, c.repeat));
    EXPECT_EQ(std::vector<uint8_t>(1000, 0x80), test.Contents());
    test.stream.reader = NULL;  // on the stack: not for shutdown to delete
  }
}

// A file that ends before its data chunk does: the read that meets the end
// fails, and the bytes left in the chunk drop only by what it took.
TEST_F(SoundDevice, AReadThatFailsPartWayCountsWhatItTook) {
  WriteWave("short.wav", 1, 8000, 8, Pattern(300));
  FILE* f = fopen("short.wav", "r+b");
  ASSERT_TRUE(f != NULL);
  const uint8_t claimed[4] = {0xE8, 0x03, 0, 0};  // 1000 bytes of data
  // The data size sits after 12 bytes of RIFF header, 24 of "fmt " chunk and the 4 of "data":
  // offset 40.
  ASSERT_EQ(0, fseek(f, 40, SEEK_SET));
  ASSERT_EQ(4u, fwrite(claimed, 1, 4, f));
  fclose(f);
  kqWaveReader* reader = OpenWave("short.wav");
  ASSERT_TRUE(reader != NULL);
  ASSERT_EQ(1000u, reader->data_chunk.cksize);
  // The file holds 300 bytes but claims 1000. After 200 and 50, the read of 500 finds only 50: it
  // fails and reports 0, yet the count drops from 750 to 700. The last read finds nothing, so the
  // count stays at 700.
  const struct {
    uint32_t size;
    HRESULT result;
    uint32_t got, left;
  } reads[] = {{200, KQ_SOUND_OK, 200, 800},
               {50, KQ_SOUND_OK, 50, 750},
               {500, KQ_SOUND_FAILED, 0, 700},  // the last 50 bytes of the file were there
               {10, KQ_SOUND_FAILED, 0, 700}};
  uint32_t offset = 0;
  for (const auto& r : reads) {
    SCOPED_TRACE(r.size);
    std::vector<uint8_t> part(r.size, 0);
    // Starts as a value no read gives, so a failing read must be seen to store 0.
    uint32_t got = 99;
    EXPECT_EQ(r.result, WaveRead(reader, part.data(), r.size, &got));
    EXPECT_EQ(r.got, got);
    EXPECT_EQ(r.left, reader->data_chunk.cksize);
    // What was taken is the file's data in order.
    const uint32_t taken = 1000 - r.left - offset;
    const std::vector<uint8_t> pattern = Pattern(300);
    EXPECT_EQ(std::vector<uint8_t>(pattern.begin() + offset, pattern.begin() + offset + taken),
              std::vector<uint8_t>(part.begin(), part.begin() + taken));
    offset += taken;
  }
  WaveDelete(reader);
}

TEST_F(SoundDevice, AWrittenWaveGetsItsChunkSizes) {
  kqWaveReader* writer = (kqWaveReader*)MemAlloc(sizeof(kqWaveReader), KQ_MEM_ZERO);
  writer->mode = KQ_WAVE_WRITE;
  writer->file = mmioOpenA(const_cast<char*>("written.wav"), NULL,
                           MMIO_ALLOCBUF | MMIO_READWRITE | MMIO_CREATE);
  ASSERT_TRUE(writer->file != NULL);
  writer->riff_chunk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  ASSERT_EQ(0u, mmioCreateChunk(writer->file, &writer->riff_chunk, MMIO_CREATERIFF));
  MMCKINFO fact;
  memset(&fact, 0, sizeof fact);
  fact.ckid = mmioFOURCC('f', 'a', 'c', 't');
  ASSERT_EQ(0u, mmioCreateChunk(writer->file, &fact, 0));
  // Not zero, so that the zeroing checked below can be seen.
  DWORD samples = 1234;
  mmioWrite(writer->file, (HPSTR)&samples, 4);
  // Leaves the "fact" chunk, so that the data chunk is created after it and not inside it.
  mmioAscend(writer->file, &fact, 0);
  // For a writer the rewind creates the data chunk instead of looking for one; WaveDelete then
  // completes the sizes and closes the file.
  ASSERT_EQ(0, WaveRewind(writer));  // the data chunk
  EXPECT_EQ(0, WaveDelete(writer));

  FILE* f = fopen("written.wav", "rb");
  ASSERT_TRUE(f != NULL);
  // Larger than the 32 bytes expected, so extra output would show in the size: 12 for RIFF and
  // WAVE, 12 for "fact" and 8 for the empty "data" header.
  uint8_t file[64];
  const size_t size = fread(file, 1, sizeof file, f);
  fclose(f);
  ASSERT_EQ(32u, size) << "RIFF, WAVE, fact with its word, an empty data chunk";
  EXPECT_EQ(0, memcmp(file, "RIFF", 4));
  // The RIFF size leaves out its own 8-byte header: 32 - 8 = 24.
  EXPECT_EQ(24, file[4]);
  EXPECT_EQ(0, memcmp(file + 8, "WAVEfact", 8));
  EXPECT_EQ(0, file[20]) << "the fact count is zeroed";
  EXPECT_EQ(0, memcmp(file + 24, "data", 4));
  EXPECT_EQ(0, file[28]);
}

// ---- Without "dsound.dll" ----------------------------------------------------------

TEST(SoundNoLibrary, StartUpGoesOnWithoutADevice) {
  // A plain test and not the fixture, whose SetUp demands a device. It does the same start-up and
  // shutdown by hand.
  if (!ExpectNoLibrary()) GTEST_SKIP() << "runs with dsound.dll hidden";
  MemInit(NULL);
  kq_AR_Init();
  HWND window = CreateWindowExA(0, "STATIC", "Texture Display", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  kqgWindow_handle = window;
  kq_InitSound();
  EXPECT_EQ(1u, kqgSound.started);
  EXPECT_TRUE(gDX8_sound == NULL);
  EXPECT_TRUE(kqgDsound_library == NULL);
  EXPECT_TRUE(kqgSound_thread == NULL) << "no primary format, no thread";
  EXPECT_TRUE(kqgSound_notify_event == NULL) << "the event is closed again";
  EXPECT_EQ(KQ_SOUND_NOT_INITIALISED, SetPrimaryBufferFormat(2, 22050, 16));
  EXPECT_EQ(16, kqgSound.voice_groups[0].free_count);

  // Sounds get voices without buffers and finish.
  std::vector<uint8_t> data = Tone(1000, 1);
  kqSoundSource source;
  memset(&source, 0, sizeof source);
  // The source points straight into the vector, which therefore has to outlive the instance.
  source.data = data.data();
  source.data_size = (uint32_t)data.size();
  source.format.format_tag = WAVE_FORMAT_PCM;
  source.format.channels = 1;
  source.format.samples_per_second = 22050;
  source.format.bits_per_sample = 16;
  source.format.block_align = 2;
  source.format.average_bytes_per_second = 44100;
  source.base_frequency = 22050.0f;
  source.length = 1.0f;
  source.default_longest_play_time = 10.0f;
  kqSoundInstance* instance =
      kq_Sound_Play(&source, KQ_SOUND_3D_FOLLOW, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL);
  ASSERT_TRUE(instance != NULL);
  kq_Sound_Update();
  ASSERT_TRUE(instance->voice != NULL);
  EXPECT_TRUE(instance->voice->buffer == NULL);
  EXPECT_TRUE(instance->voice->buffer_3d == NULL);
  // Asked for again directly, it must leave the voice without buffers when there is no device.
  CreateVoiceBuffers(instance->voice);
  EXPECT_TRUE(instance->voice->buffer == NULL);
  EXPECT_EQ(KQ_SOUND_NOTHING_DONE, PDPlayVoice(instance->voice));
  EXPECT_EQ(0, PDIsVoicePlaying(instance->voice));
  // With no buffer the voice counts as not playing, so the sound ends at once despite its length
  // of one second; two updates are enough to finish the instance and free it.
  kq_Sound_Update();
  kq_Sound_Update();
  EXPECT_EQ(0, kqgSound.instance_count);

  kq_ShutdownSound();
  EXPECT_EQ(0u, kqgSound.started);
  kq_AR_Shutdown();
  kqgWindow_handle = NULL;
  DestroyWindow(window);
  MemShutdown();
}

}  // namespace

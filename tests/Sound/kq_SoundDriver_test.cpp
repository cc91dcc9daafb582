// The sound driver's arithmetic: attenuations, buffer capabilities, play
// cursors, frequencies, silence, played bytes and the stream fill.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Sound.h"
#include "kq_SoundDriver.h"

namespace {

// The expected values follow 2000 x log10(volume), in hundredths of a decibel: 0.5 gives -602.06,
// kept as -602. 0.000011 gives -9917, just above the floor of -10000, which zero, negative and
// not-a-number volumes take as well.
TEST(SoundDriver, VolumeToAttenuation) {
  struct Case {
    float volume;
    int32_t hundredths;
  } cases[] = {{1.0f, 0},      {0.5f, -602},    {0.1f, -2000}, {0.00001f, -10000},
               {0.0f, -10000}, {-1.0f, -10000}, {NAN, -10000}, {0.000011f, -9917}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.hundredths, SoundVolumeToAttenuation(c.volume)) << c.volume;
  }
}

// DirectSound refuses a buffer that asks for both pan and 3D control, so a 3D flag has to win over
// the lump attachment, as the last case checks.
TEST(SoundDriver, BufferFlagsNeverAskForPanAndThreeDTogether) {
  const uint32_t base = KQ_DSB_LOCDEFER | KQ_DSB_CTRLVOLUME | KQ_DSB_CTRLFREQUENCY;
  // The table compares symbols with symbols; this line pins their numeric value.
  EXPECT_EQ(0x400A0u, base);
  struct Case {
    uint32_t instance_flags, buffer_flags;
  } cases[] = {
      {0, base},
      {KQ_SOUND_LOOPING | KQ_SOUND_MUTED, base},
      {KQ_SOUND_ATTACHED_TO_LUMP, base | KQ_DSB_CTRLPAN},
      {KQ_SOUND_3D_FOLLOW, base | KQ_DSB_CTRL3D},
      {KQ_SOUND_3D_OWN_DIRECTION, base | KQ_DSB_CTRL3D},
      {KQ_SOUND_3D_FOLLOW | KQ_SOUND_ATTACHED_TO_LUMP, base | KQ_DSB_CTRL3D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.buffer_flags, SoundBufferFlags(c.instance_flags)) << c.instance_flags;
  }
}

TEST(SoundDriver, CursorsFrequenciesSilenceAndPlayedBytes) {
  EXPECT_EQ(44100u, SoundCursorBytes(88200, 0.5f));
  // 88200 x 0.09999 is 8819.118, and the fraction is dropped, not rounded.
  EXPECT_EQ(8819u, SoundCursorBytes(88200, 0.09999f)) << "truncated";
  EXPECT_EQ(0u, SoundCursorBytes(88200, -1.0f));
  EXPECT_EQ(0u, SoundCursorBytes(88200, NAN));
  EXPECT_EQ(22050u, SoundBufferFrequency(22050.0f, 1.0f));
  EXPECT_EQ(33074u, SoundBufferFrequency(22050.0f, 1.49999f));
  EXPECT_EQ(0u, SoundBufferFrequency(22050.0f, NAN));
  EXPECT_EQ(0x80, SoundSilenceByte(8));
  EXPECT_EQ(0, SoundSilenceByte(16));
  EXPECT_EQ(100u, SoundPlayedBytes(50, 150, 1000));
  // From 900 to the end of a 1000-byte buffer is 100 bytes, plus 50 after the wrap. Equal cursors
  // count as 0, so a full lap cannot be told from no progress.
  EXPECT_EQ(150u, SoundPlayedBytes(900, 50, 1000)) << "wrapped";
  EXPECT_EQ(0u, SoundPlayedBytes(300, 300, 1000));
}

// A reader over a byte string; it can be told to fail.
struct FakeReader {
  std::string data;
  size_t at = 0;
  int rewinds = 0;
  // Counts down to 0, where every read fails; -1 never fails.
  int fail_read_after = -1;  // reads allowed before a failure
  // The end of the data is a successful read of 0 bytes, not a failure. A failing read leaves
  // *read unwritten.
  static int32_t Read(void* context, uint8_t* buffer, uint32_t size, uint32_t* read) {
    FakeReader* r = static_cast<FakeReader*>(context);
    if (r->fail_read_after == 0) return KQ_SOUND_FAILED;
    if (r->fail_read_after > 0) r->fail_read_after--;
    const size_t n = std::min<size_t>(size, r->data.size() - r->at);
    memcpy(buffer, r->data.data() + r->at, n);
    r->at += n;
    *read = (uint32_t)n;
    return KQ_SOUND_OK;
  }
  static int32_t Rewind(void* context) {
    FakeReader* r = static_cast<FakeReader*>(context);
    r->at = 0;
    r->rewinds++;
    return KQ_SOUND_OK;
  }
  // The reader holds a pointer to this object, which must outlive it and stay where it is.
  kqSoundReader Reader() { return kqSoundReader{this, Read, Rewind}; }
};

TEST(SoundDriver, StreamFillRepeatsOrEndsInSilence) {
  struct Case {
    std::string data;
    size_t start;
    uint32_t size;
    int repeat;
    std::string expected;
    int ended;
  } cases[] = {
      {"abcdef", 0, 4, 1, "abcd", 0},
      {"abc", 0, 8, 1, "abcabcab", 0},  // shorter than the area, looping
      {"abc", 1, 8, 1, "bcabcabc", 0},
      {"abc", 1, 6, 0, std::string("bc\0\0\0\0", 6), 1},  // ends: silence after it
      {"", 0, 5, 1, std::string(5, '\0'), 0},             // nothing even from the start
      {"", 0, 3, 0, std::string(3, '\0'), 1},
  };
  for (const Case& c : cases) {
    FakeReader fake;
    fake.data = c.data;
    fake.at = c.start;
    const kqSoundReader reader = fake.Reader();
    // The 0x55 fill shows any byte that the call leaves unwritten.
    std::vector<uint8_t> area(c.size, 0x55);
    int ended = 0;
    EXPECT_EQ(KQ_SOUND_OK, FillSoundArea(&reader, area.data(), c.size, c.repeat, 0, &ended));
    EXPECT_EQ(c.expected, std::string(area.begin(), area.end())) << "'" << c.data << "'";
    EXPECT_EQ(c.ended, ended) << "'" << c.data << "'";
    // A useful rewind yields at least one byte, so the area's size bounds them; an empty source
    // must give up instead of rewinding for ever.
    EXPECT_LE(fake.rewinds, (int)c.size + 1) << "the loop ends";
  }

  // 8-bit silence, and a failing read fills silence and is returned.
  FakeReader failing;
  failing.data = "xy";
  // The first read delivers "xy", the second fails, and the other four bytes must become silence.
  failing.fail_read_after = 1;
  const kqSoundReader reader = failing.Reader();
  uint8_t area[6];
  EXPECT_EQ(KQ_SOUND_FAILED, FillSoundArea(&reader, area, sizeof area, 1, 0x80, NULL));
  EXPECT_EQ('x', area[0]);
  EXPECT_EQ(0x80, area[5]);
}

}  // namespace

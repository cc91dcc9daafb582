// The sound driver's arithmetic (see kq_SoundDriver.h).
#include "kq_SoundDriver.h"

#include <math.h>
#include <string.h>

#include "kq_Sound.h"

int32_t SoundVolumeToAttenuation(float volume) {
  if (!(volume > 0.00001f)) return KQ_SOUND_SILENT_ATTENUATION;
  // 2000 x log10(v) = 2000 x ln(v) x log10(e)
  return (int32_t)(logf(volume) * 0.4342945f * 2000.0f);
}

uint32_t SoundBufferFlags(uint32_t instance_flags) {
  uint32_t flags = KQ_DSB_LOCDEFER | KQ_DSB_CTRLVOLUME | KQ_DSB_CTRLFREQUENCY;
  if (instance_flags & KQ_SOUND_3D) return flags | KQ_DSB_CTRL3D;
  if (instance_flags & KQ_SOUND_ATTACHED_TO_LUMP) flags |= KQ_DSB_CTRLPAN;
  return flags;
}

// A float to an unsigned count, truncated toward zero; 0 for values not
// above 0 or not a number, the largest count for values beyond it.
static uint32_t TruncateToCount(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return (uint32_t)value;
}

uint32_t SoundCursorBytes(uint32_t average_bytes_per_second, float seconds) {
  return TruncateToCount((double)average_bytes_per_second * (double)seconds);
}

uint32_t SoundBufferFrequency(float base_frequency, float scale) {
  return TruncateToCount((double)(base_frequency * scale));
}

uint8_t SoundSilenceByte(uint16_t bits_per_sample) { return bits_per_sample == 8 ? 0x80 : 0; }

uint32_t SoundPlayedBytes(uint32_t last, uint32_t position, uint32_t buffer_size) {
  if (position >= last) return position - last;
  return buffer_size - last + position;
}

int32_t FillSoundArea(const kqSoundReader* reader, uint8_t* area, uint32_t size, int repeat,
                      uint8_t silence, int* ended) {
  uint32_t filled = 0;
  int32_t result = KQ_SOUND_OK;
  uint32_t got = 0;
  result = reader->read(reader->context, area, size, &got);
  if (result >= 0) {
    filled = got < size ? got : size;
    // Each lap starts from the wave's beginning; a lap that gives nothing
    // means the wave holds no data, and the rest stays silent.
    while (repeat && filled < size) {
      result = reader->rewind(reader->context);
      if (result < 0) break;
      got = 0;
      result = reader->read(reader->context, area + filled, size - filled, &got);
      if (result < 0 || got == 0) break;
      filled += got < size - filled ? got : size - filled;
    }
  }
  if (filled < size) {
    memset(area + filled, silence, size - filled);
    if (!repeat && ended) *ended = 1;
  }
  return result < 0 ? result : KQ_SOUND_OK;
}

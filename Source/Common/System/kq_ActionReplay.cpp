// The action-replay recorder: session types, chunks and the packet ring.
#include "kq_ActionReplay.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kq_ActionReplayLocal.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_Timer.h"

// The packet format holds object pointers in 4-byte words.
static_assert(sizeof(void*) == 4, "pointer words are 32 bits");

struct kqARChunk {
  uint8_t* start;
  uint8_t* write;
  uint8_t* end;
  uint32_t count;
  kqARSessionType* type;
  int in_use;
};

static struct {
  int state;
  int recording;
  int playing;
  int paused;
  kqARSessionType* types;  // newest first
  kqARSessionType* types_by_id[KQ_AR_MAX_SESSION_TYPES];
  uint32_t next_id;
  uint32_t chunk_count;
  kqARChunk** chunks;
  uint8_t* start;  // the ring
  uint8_t* end;
  uint8_t* write;
  uint8_t* oldest;
  uint8_t* wrap_end;
  int host_buffer;
  float frame_time;
  float frame_period;
  float frame_step;
  kq_IMGMAP* diagnostics_image;
  kqARImageMaker make_image;  // filled by the graphics layer
} ar;

// The frame timer takes its frame values from the replay while it plays back.
static const kqFrameClock kReplayClock = {kq_AR_GetFrameTime, kq_AR_GetFramePeriod};

// Called after every change of state or mode.
static void UpdateFrameClock(void) { kq_SetFrameClock(kq_AR_IsPlaying() ? &kReplayClock : NULL); }

static uint32_t RoundUp4(uint32_t size) { return (size + 3u) & ~3u; }

static void PutU16(uint8_t* p, uint32_t value) {
  p[0] = (uint8_t)(value & 0xFF);
  p[1] = (uint8_t)((value >> 8) & 0xFF);
}

static void PutU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)((value >> (8 * i)) & 0xFF);
}

static uint32_t GetU32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int IsRecording(void) {
  return ar.state > KQ_AR_STATE_ACTIVE && ar.recording && !ar.playing;
}

// The image maker outlives a restart of the recorder: the graphics layer
// fills it once at its start-up.
void kq_AR_Init(void) {
  const kqARImageMaker make_image = ar.make_image;
  memset(&ar, 0, sizeof ar);
  ar.state = KQ_AR_STATE_OFF;
  ar.make_image = make_image;
  UpdateFrameClock();
}

void kq_AR_SetImageMaker(kqARImageMaker make_image) { ar.make_image = make_image; }

kqARSessionType* kq_AR_RegisterSessionType(uint32_t record_size, kqARSizeFn size_callback,
                                           uint32_t callback_argument, kqARPlaybackFn playback,
                                           uint32_t flags, uint32_t playback_word,
                                           kqARPlaybackFn reverse_playback, const char* name) {
  if (ar.next_id >= KQ_AR_MAX_SESSION_TYPES) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return NULL;
  }
  kqARSessionType* type = (kqARSessionType*)MemAlloc(sizeof(kqARSessionType), KQ_MEM_ZERO);
  if (!type) return NULL;
  type->record_size = RoundUp4(record_size);
  type->size_callback = size_callback;
  type->callback_argument = callback_argument;
  type->playback = playback;
  type->flags = flags;
  type->playback_word = playback_word;
  type->reverse_playback = reverse_playback;
  // The name field keeps a byte for the terminator beyond its 32 characters.
  snprintf(type->name, sizeof type->name, "%s", name ? name : "[anonymous]");
  type->id = ar.next_id++;
  ar.types_by_id[type->id] = type;
  type->next = ar.types;
  ar.types = type;
  return type;
}

int kq_AR_GetState(void) { return ar.state; }

static kqARChunk* ChunkOf(uint32_t number) {
  if (number == 0 || number > ar.chunk_count) return NULL;
  kqARChunk* chunk = ar.chunks[number - 1];
  return chunk->in_use ? chunk : NULL;
}

static void FreeChunk(kqARChunk* chunk) {
  chunk->in_use = 0;
  chunk->write = chunk->start;
  chunk->count = 0;
  chunk->type = NULL;
}

uint32_t AR_OpenChunk(kqARSessionType* type) {
  if (!IsRecording() || !type) return 0;
  for (uint32_t i = 0; i < ar.chunk_count; i++) {
    kqARChunk* chunk = ar.chunks[i];
    if (chunk->in_use) continue;
    chunk->in_use = 1;
    chunk->write = chunk->start;
    chunk->count = 0;
    chunk->type = type;
    return i + 1;
  }
  return 0;
}

// The data size of one record of the type.
static uint32_t RecordDataSize(const kqARSessionType* type, const void* object, const void* record,
                               int* too_large) {
  *too_large = 0;
  if (type->record_size || !type->size_callback) return type->record_size;
  const uint32_t size = type->size_callback(object, record);
  if (size > 0xFFFFFFF0u) *too_large = 1;
  return RoundUp4(size);
}

// A packet's length word counts 32-bit words in 16 bits, and its count byte
// records; a record that would overflow either is refused like one that
// does not fit the chunk, since a wrong length or count would make the ring
// walk lose its place.
int AR_WriteRecord(uint32_t number, const void* object, const void* record) {
  if (!IsRecording()) return KQ_ERROR_AR_WRONG_STATE;
  kqARChunk* chunk = ChunkOf(number);
  if (!chunk) return KQ_ERROR_AR_WRONG_STATE;
  const kqARSessionType* type = chunk->type;
  int too_large;
  const uint32_t size = RecordDataSize(type, object, record, &too_large);
  const uint32_t pointer_bytes = (type->flags & KQ_AR_FLAG_NO_POINTER) ? 0 : 4;
  const uint32_t room = (uint32_t)(chunk->end - chunk->write);
  const uint32_t used = (uint32_t)(chunk->write - chunk->start);
  if (too_large || size > room || pointer_bytes > room - size) return KQ_ERROR_AR_CHUNK_FULL;
  if (chunk->count >= KQ_AR_MAX_PACKET_RECORDS) return KQ_ERROR_AR_CHUNK_FULL;
  if ((used + pointer_bytes + size + KQ_AR_PACKET_HEADER_BYTES) / 4 > 0xFFFF)
    return KQ_ERROR_AR_CHUNK_FULL;
  if (pointer_bytes) {
    PutU32(chunk->write, (uint32_t)(uintptr_t)object);
    chunk->write += 4;
  }
  if (size) {
    if (record) {
      memcpy(chunk->write, record, size);
    } else {
      memset(chunk->write, 0, size);
    }
  }
  chunk->write += size;
  chunk->count++;
  return 0;
}

// Bytes of the packet at p, its closing length word not included, found by
// walking its records with its type's size rule. A packet that does not
// name a known type, or whose walk would leave the lap, ends the lap.
static uint32_t PacketBytes(const uint8_t* p) {
  const uint32_t lap = (uint32_t)(ar.wrap_end - p);
  const kqARSessionType* type = ar.types_by_id[p[2]];
  if (!type) return lap;
  const uint32_t count = p[3];
  uint32_t bytes = KQ_AR_PACKET_HEADER_BYTES;
  for (uint32_t i = 0; i < count; i++) {
    const void* object = NULL;
    if (!(type->flags & KQ_AR_FLAG_NO_POINTER)) {
      if (bytes + 4 > lap) return lap;
      object = (const void*)(uintptr_t)GetU32(p + bytes);
      bytes += 4;
    }
    uint32_t size = type->record_size;
    if (!size && type->size_callback) size = RoundUp4(type->size_callback(object, p + bytes));
    if (size > lap - bytes) return lap;
    bytes += size;
  }
  return bytes;
}

// Drops the oldest packet. When that empties the lap, the lap ends at the
// write pointer and the oldest packet is the first of the buffer again (none
// when the write pointer is at the start).
static void DropOldest(void) {
  ar.oldest += PacketBytes(ar.oldest);
  if (ar.oldest < ar.wrap_end) return;
  ar.wrap_end = ar.write;
  ar.oldest = ar.write == ar.start ? NULL : ar.start;
}

// Writes the chunk's n data bytes as one packet of n + 4 bytes at the write
// pointer; the packet's closing length word lies beyond it and must fit in
// the buffer too. A packet that would pass the end starts again at the
// buffer's start; packets that the new one would overwrite are dropped
// first, oldest first.
static int CloseIntoRing(kqARChunk* chunk) {
  const uint32_t n = (uint32_t)(chunk->write - chunk->start);
  const uint32_t packet = n + KQ_AR_PACKET_HEADER_BYTES;
  if ((uint32_t)(ar.end - ar.start) < packet + 2) return KQ_ERROR_AR_CHUNK_FULL;
  if ((uint32_t)(ar.end - ar.write) < packet + 2) {
    // The packet now at the start follows the one that ends the lap: its
    // previous-length field takes that packet's closing length word.
    ar.start[0] = ar.write[0];
    ar.start[1] = ar.write[1];
    ar.wrap_end = ar.write;
    ar.write = ar.start;
    if (ar.oldest) ar.oldest = ar.start;
  }
  while (ar.oldest && ar.oldest >= ar.write && ar.oldest < ar.write + packet) DropOldest();
  if (!ar.oldest) ar.oldest = ar.write;
  kqARSessionType* type = chunk->type;
  ar.write[2] = (uint8_t)type->id;
  ar.write[3] = (uint8_t)(chunk->count & 0xFF);
  type->record_count += chunk->count;
  type->gross_bytes += packet;
  // A chunk of 0 data bytes has no data block (its start is NULL).
  if (n) memcpy(ar.write + KQ_AR_PACKET_HEADER_BYTES, chunk->start, n);
  ar.write += packet;
  PutU16(ar.write, packet / 4);
  if (ar.write > ar.wrap_end) ar.wrap_end = ar.write;
  // A full ring must not look empty: the write pointer never rests on the
  // oldest packet.
  if (ar.write == ar.oldest) DropOldest();
  return 0;
}

int AR_CloseChunk(uint32_t number) {
  if (!IsRecording()) return KQ_ERROR_AR_WRONG_STATE;
  kqARChunk* chunk = ChunkOf(number);
  if (!chunk) return KQ_ERROR_AR_WRONG_STATE;
  const int result = CloseIntoRing(chunk);
  FreeChunk(chunk);
  return result;
}

int kq_AR_Record(kqARSessionType* type, const void* object, const void* record) {
  if (!IsRecording()) return KQ_ERROR_AR_WRONG_STATE;
  const uint32_t number = AR_OpenChunk(type);
  if (!number) return KQ_ERROR_AR_NO_FREE_CHUNK;
  const int result = AR_WriteRecord(number, object, record);
  if (result) {
    FreeChunk(ar.chunks[number - 1]);
    return result;
  }
  return AR_CloseChunk(number);
}

static void EmptyRing(void) {
  ar.oldest = NULL;
  ar.write = ar.start;
  ar.wrap_end = ar.end;
  if (ar.start) PutU16(ar.start, 0);
}

int kq_AR_Reset(void) {
  if (ar.state < KQ_AR_STATE_ACTIVE) return KQ_ERROR_AR_WRONG_STATE;
  for (uint32_t i = 0; i < ar.chunk_count; i++) FreeChunk(ar.chunks[i]);
  ar.frame_time = ar.frame_period = ar.frame_step = 0.0f;
  ar.playing = 0;
  ar.paused = 0;
  UpdateFrameClock();
  EmptyRing();
  return 0;
}

static void ReleaseRing(void) {
  if (!ar.host_buffer) MemFree(ar.start);
  ar.start = ar.end = ar.write = ar.oldest = ar.wrap_end = NULL;
  ar.host_buffer = 0;
}

int kq_AR_Stop(void) {
  if (ar.state < KQ_AR_STATE_ACTIVE) return KQ_ERROR_AR_WRONG_STATE;
  kq_AR_Reset();
  ReleaseRing();
  ar.recording = 0;
  ar.state = KQ_AR_STATE_STOPPED;
  UpdateFrameClock();
  return 0;
}

int kq_AR_IsPlaying(void) { return ar.state > KQ_AR_STATE_STOPPED && ar.playing; }

float kq_AR_GetFrameStep(void) { return kq_AR_IsPlaying() ? ar.frame_step : 0.0f; }

float kq_AR_GetActiveFrameStep(void) {
  return kq_AR_IsPlaying() && !ar.paused ? ar.frame_step : 0.0f;
}

float kq_AR_GetFrameTime(void) { return ar.frame_time; }

float kq_AR_GetFramePeriod(void) { return ar.frame_period; }

int kq_AR_ShowDiagnostics(void) {
  if (ar.diagnostics_image) return 0;
  if (ar.make_image) ar.diagnostics_image = ar.make_image(170, 84, "AR_Diagnostics");
  return ar.diagnostics_image ? 0 : KQ_ERROR_UNKNOWN;
}

// The image is forgotten, not released: it stays in the image-map list.
int kq_AR_HideDiagnostics(void) {
  ar.diagnostics_image = NULL;
  return 0;
}

void AR_Printf(const char* format, ...) {
  char text[KQ_LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kq_LogChannelPrintf(KQ_LOG_CHANNEL_ACTION_REPLAY, "%s", text);
}

static void PrintDiagnostics(void) {
  static const char kRule[] = "===============================================================";
  AR_Printf("ACTION REPLAY MEMORY DIAGNOSTICS");
  AR_Printf("%s", kRule);
  AR_Printf("session_type                     chunk_size  nchunks gross_data\n");
  uint32_t total = 0;
  for (const kqARSessionType* t = ar.types; t; t = t->next) {
    AR_Printf("%-32s %10i %8i %10i", t->name, (int)t->record_size, (int)t->record_count,
              (int)t->gross_bytes);
    total += t->gross_bytes;
  }
  AR_Printf("%-32s %10s %8s %10i", "total", "", "", (int)total);
  AR_Printf("%s", kRule);
}

int kq_AR_Shutdown(void) {
  PrintDiagnostics();
  while (ar.types) {
    kqARSessionType* next = ar.types->next;
    MemFree(ar.types);
    ar.types = next;
  }
  memset(ar.types_by_id, 0, sizeof ar.types_by_id);
  ar.next_id = 0;
  if (ar.state == KQ_AR_STATE_OFF) return KQ_ERROR_AR_NOT_STARTED;
  if (ar.state >= KQ_AR_STATE_ACTIVE) kq_AR_Stop();
  if (ar.start) ReleaseRing();
  for (uint32_t i = 0; i < ar.chunk_count; i++) {
    MemFree(ar.chunks[i]->start);
    MemFree(ar.chunks[i]);
  }
  MemFree(ar.chunks);
  ar.chunks = NULL;
  ar.chunk_count = 0;
  ar.state = KQ_AR_STATE_OFF;
  UpdateFrameClock();
  return 0;
}

int AR_SetUp(void* buffer, uint32_t buffer_bytes, uint32_t chunk_count, uint32_t chunk_bytes) {
  buffer_bytes &= ~3u;
  chunk_bytes &= ~3u;
  if (buffer_bytes < KQ_AR_PACKET_HEADER_BYTES + 4 || chunk_count == 0)
    return KQ_ERROR_INVALID_PARAMETER;
  if (ar.chunks) return KQ_ERROR_INVALID_PARAMETER;
  kqARChunk** chunks =
      (kqARChunk**)MemAlloc(chunk_count * (uint32_t)sizeof(kqARChunk*), KQ_MEM_ZERO);
  if (!chunks) return KQ_ERROR_NO_MEMORY;
  ar.chunks = chunks;
  for (uint32_t i = 0; i < chunk_count; i++) {
    kqARChunk* chunk = (kqARChunk*)MemAlloc(sizeof(kqARChunk), KQ_MEM_ZERO);
    uint8_t* data = chunk && chunk_bytes ? (uint8_t*)MemAlloc(chunk_bytes, 0) : NULL;
    if (!chunk || (chunk_bytes && !data)) {
      MemFree(chunk);
      break;
    }
    chunk->start = chunk->write = data;
    chunk->end = data + chunk_bytes;
    ar.chunks[ar.chunk_count++] = chunk;
  }
  if (ar.chunk_count < chunk_count) return KQ_ERROR_NO_MEMORY;
  if (ar.start) ReleaseRing();
  ar.host_buffer = buffer != NULL;
  ar.start = buffer ? (uint8_t*)buffer : (uint8_t*)MemAlloc(buffer_bytes, 0);
  if (!ar.start) return KQ_ERROR_NO_MEMORY;
  ar.end = ar.start + buffer_bytes;
  EmptyRing();
  if (ar.state == KQ_AR_STATE_OFF) ar.state = KQ_AR_STATE_STOPPED;
  return 0;
}

void AR_SetMode(int state, int recording, int playing, int paused) {
  ar.state = state;
  ar.recording = recording;
  ar.playing = playing;
  ar.paused = paused;
  UpdateFrameClock();
}

void AR_SetFrame(float time, float period, float step) {
  ar.frame_time = time;
  ar.frame_period = period;
  ar.frame_step = step;
}

void AR_GetRing(kqARRingView* out) {
  out->start = ar.start;
  out->end = ar.end;
  out->write = ar.write;
  out->oldest = ar.oldest;
  out->wrap_end = ar.wrap_end;
}

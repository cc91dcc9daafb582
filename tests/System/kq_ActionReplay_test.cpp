// The action-replay recorder: session types, record writing and the ring.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kq_ActionReplay.h"
#include "kq_FileIO.h"
#include "kq_ActionReplayLocal.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_TestSupport.h"

namespace {

class ActionReplay : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    MemGetStats(&before_);
    kq_AR_Init();
  }
  void TearDown() override {
    kq_AR_Shutdown();
    kqMemStats after;
    MemGetStats(&after);
    EXPECT_EQ(after.live_blocks, before_.live_blocks);  // everything the recorder took is back
    MemShutdown();
  }
  // A recording front end: a ring of ring_bytes (the host's when given) and
  // chunk_count chunks of chunk_bytes.
  void StartRecording(void* host, uint32_t ring_bytes, uint32_t chunk_count, uint32_t chunk_bytes) {
    ASSERT_EQ(AR_SetUp(host, ring_bytes, chunk_count, chunk_bytes), 0);
    AR_SetMode(3, 1, 0, 0);
  }
  kqMemStats before_;
  uint8_t memory_[512];  // host-supplied rings live here, beyond the test body
};

// A variable-sized record: its sequence number, its size in bytes, filler.
uint32_t SizeFromRecord(const void*, const void* record) { return ((const uint32_t*)record)[1]; }

struct Sized {
  uint32_t sequence;
  uint32_t bytes;
  uint8_t filler[56];
};

// Walks the ring from its oldest packet to the write pointer, checking each
// packet's closing length word and bounds, and answers the sequence numbers
// of the variable-sized records (type with no pointer word) and, when asked,
// the bytes of the packets held. Packets of pointer_type_id, when given,
// hold records of the same layout after a pointer word.
std::vector<uint32_t> ReadBack(uint32_t type_id, uint32_t* held = NULL,
                               uint32_t pointer_type_id = 0xFFFFFFFFu) {
  kqARRingView v;
  AR_GetRing(&v);
  std::vector<uint32_t> sequence;
  if (held) *held = 0;
  if (!v.oldest) return sequence;
  const uint8_t* p = v.oldest;
  for (int guard = 0; p != v.write; guard++) {
    if (guard > 10000) {
      ADD_FAILURE() << "ring walk does not end";
      break;
    }
    if (p == v.wrap_end) {
      p = v.start;
      continue;
    }
    EXPECT_TRUE(p[2] == type_id || p[2] == pointer_type_id) << (int)p[2];
    const uint32_t pointer_bytes = p[2] == pointer_type_id ? 4 : 0;
    const uint32_t count = p[3];
    const uint32_t room =
        (uint32_t)(v.end - p);  // a lost walk fails here instead of reading astray
    uint32_t bytes = 4;
    for (uint32_t i = 0; i < count && bytes <= room; i++) {
      uint32_t seq, size;
      if (bytes + pointer_bytes + 8 > room) {
        bytes = room + 1;
        break;
      }
      memcpy(&seq, p + bytes + pointer_bytes, 4);
      memcpy(&size, p + bytes + pointer_bytes + 4, 4);
      sequence.push_back(seq);
      bytes += pointer_bytes + (size > room ? room : (size + 3) & ~3u);
    }
    if (bytes + 2 > room) {
      ADD_FAILURE() << "packet passes the ring's end";
      break;
    }
    EXPECT_EQ(p[bytes] | p[bytes + 1] << 8, (int)(bytes / 4)) << "closing length word";
    if (held) *held += bytes;
    p += bytes;
  }
  return sequence;
}

}  // namespace

TEST_F(ActionReplay, RegisterSessionTypes) {
  kqARSessionType* a = kq_AR_RegisterSessionType(6, NULL, 11, NULL, 2, 5, NULL, NULL);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->record_size, 8u);
  EXPECT_STREQ(a->name, "[anonymous]");
  EXPECT_EQ(a->id, 0u);
  EXPECT_EQ(a->callback_argument, 11u);
  EXPECT_EQ(a->flags, 2u);
  EXPECT_EQ(a->playback_word, 5u);
  const char long_name[] = "A_SESSION_NAME_OF_FORTY_CHARACTERS_XXXXX";
  kqARSessionType* b = kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, 0, 0, NULL, long_name);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->id, 1u);
  EXPECT_EQ(b->next, a);            // newest first
  EXPECT_EQ(strlen(b->name), 32u);  // cut to 32 characters, terminated
  EXPECT_EQ(strncmp(b->name, long_name, 32), 0);
  kqARSessionType* c = kq_AR_RegisterSessionType(20, NULL, 0, NULL, 0, 0, NULL, "Sound");
  EXPECT_STREQ(c->name, "Sound");
  EXPECT_EQ(c->record_size, 20u);
}

TEST_F(ActionReplay, OffRecorderRefusesEverything) {
  kqARSessionType* t =
      kq_AR_RegisterSessionType(4, NULL, 0, NULL, 0, 0, NULL, "MAKE_MATRIX_GLOBAL");
  const uint32_t item = 1;
  EXPECT_EQ(kq_AR_GetState(), 0);
  EXPECT_EQ(kq_AR_Record(t, &item, &item), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(AR_OpenChunk(t), 0u);
  EXPECT_EQ(AR_WriteRecord(1, NULL, &item), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(AR_CloseChunk(1), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(kq_AR_Reset(), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(kq_AR_Stop(), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(kq_AR_IsPlaying(), 0);
  EXPECT_EQ(kq_AR_GetFrameStep(), 0.0f);
  EXPECT_EQ(kq_AR_Shutdown(), KQ_ERROR_AR_NOT_STARTED);  // the types are freed all the same
  kqMemStats after;
  MemGetStats(&after);
  EXPECT_EQ(after.live_blocks, before_.live_blocks);
}

TEST_F(ActionReplay, PlaybackFrameSteps) {
  AR_SetFrame(2.0f, 0.04f, -1.5f);
  AR_SetMode(3, 0, 1, 0);
  EXPECT_NE(kq_AR_IsPlaying(), 0);
  EXPECT_EQ(kq_AR_GetFrameStep(), -1.5f);
  EXPECT_EQ(kq_AR_GetActiveFrameStep(), -1.5f);
  AR_SetMode(3, 0, 1, 1);  // paused
  EXPECT_EQ(kq_AR_GetFrameStep(), -1.5f);
  EXPECT_EQ(kq_AR_GetActiveFrameStep(), 0.0f);
  AR_SetMode(3, 1, 1, 0);  // playing back is not recording
  EXPECT_EQ(kq_AR_Record(NULL, NULL, NULL), KQ_ERROR_AR_WRONG_STATE);
  AR_SetMode(0, 0, 0, 0);
}

// Three records of 8 bytes with pointer words: n = 36, length word 10.
TEST_F(ActionReplay, PacketIsWrittenByteForByte) {
  uint8_t* ring = memory_;
  memset(ring, 0xEE, 128);
  kqARSessionType* t = kq_AR_RegisterSessionType(8, NULL, 0, NULL, 0, 0, NULL, "EIGHT");
  StartRecording(ring, 128, 2, 64);
  const uint32_t chunk = AR_OpenChunk(t);
  ASSERT_EQ(chunk, 1u);
  const uint8_t data[3][8] = {
      {1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}, {17, 18, 19, 20, 21, 22, 23, 24}};
  const uintptr_t objects[3] = {0x11223344u, 0, 0xA0B0C0D0u};
  for (int i = 0; i < 3; i++) ASSERT_EQ(AR_WriteRecord(chunk, (const void*)objects[i], data[i]), 0);
  ASSERT_EQ(AR_CloseChunk(chunk), 0);
  const uint8_t expect[] = {
      0,    0,    0,    3,                                    // previous length, id, count
      0x44, 0x33, 0x22, 0x11, 1,  2,  3,  4,  5,  6,  7,  8,  // pointer word, data
      0,    0,    0,    0,    9,  10, 11, 12, 13, 14, 15, 16, 0xD0,
      0xC0, 0xB0, 0xA0, 17,   18, 19, 20, 21, 22, 23, 24, 10, 0,  // length word: (36 + 4) / 4
  };
  EXPECT_EQ(memcmp(ring, expect, sizeof expect), 0);
  EXPECT_EQ(ring[sizeof expect], 0xEE);
  EXPECT_EQ(t->record_count, 3u);
  EXPECT_EQ(t->gross_bytes, 40u);

  // A second packet by kq_AR_Record, from a type without pointer words whose
  // size comes from its callback (5 bytes rounded to 8).
  kqARSessionType* s =
      kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, KQ_AR_FLAG_NO_POINTER, 0, NULL, "DENT");
  const uint32_t rec[2] = {0x01020304u, 5};
  ASSERT_EQ(kq_AR_Record(s, (const void*)0x99u, rec), 0);
  const uint8_t second[] = {10, 0, 1, 1, 4, 3, 2, 1, 5, 0, 0, 0, 3, 0};
  EXPECT_EQ(memcmp(ring + 40, second, sizeof second), 0);
  EXPECT_EQ(s->gross_bytes, 12u);
  kqARRingView v;
  AR_GetRing(&v);
  EXPECT_EQ(v.oldest, ring);
  EXPECT_EQ(v.write, ring + 52);
}

TEST_F(ActionReplay, ChunkLimits) {
  kqARSessionType* t = kq_AR_RegisterSessionType(8, NULL, 0, NULL, 0, 0, NULL, "EIGHT");
  StartRecording(NULL, 4096, 2, 24);
  const uint8_t data[8] = {0};
  // 24 bytes hold two records of 12; the third does not fit and writes nothing.
  const uint32_t a = AR_OpenChunk(t);
  ASSERT_EQ(AR_WriteRecord(a, NULL, data), 0);
  ASSERT_EQ(AR_WriteRecord(a, NULL, data), 0);
  EXPECT_EQ(AR_WriteRecord(a, NULL, data), KQ_ERROR_AR_CHUNK_FULL);
  EXPECT_EQ(AR_WriteRecord(0, NULL, data), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(AR_WriteRecord(2, NULL, data), KQ_ERROR_AR_WRONG_STATE);  // not open
  const uint32_t b = AR_OpenChunk(t);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(AR_OpenChunk(t), 0u);
  EXPECT_EQ(kq_AR_Record(t, NULL, data), KQ_ERROR_AR_NO_FREE_CHUNK);
  EXPECT_EQ(AR_CloseChunk(a), 0);
  EXPECT_EQ(t->record_count, 2u);
  EXPECT_EQ(AR_CloseChunk(a), KQ_ERROR_AR_WRONG_STATE);  // already closed
  EXPECT_EQ(AR_OpenChunk(t), 1u);                        // and free again
  // A record larger than a chunk is refused by kq_AR_Record, which frees its chunk.
  kqARSessionType* big = kq_AR_RegisterSessionType(64, NULL, 0, NULL, 0, 0, NULL, "BIG");
  EXPECT_EQ(AR_CloseChunk(1), 0);
  EXPECT_EQ(AR_CloseChunk(2), 0);
  uint8_t large[64] = {0};
  EXPECT_EQ(kq_AR_Record(big, NULL, large), KQ_ERROR_AR_CHUNK_FULL);
  EXPECT_EQ(AR_OpenChunk(t), 1u);
  EXPECT_EQ(big->record_count, 0u);
}

// The packet's count byte holds 255 records at most: a chunk refuses the
// 256th, so the count always matches the records and the ring walk keeps
// its place.
TEST_F(ActionReplay, ChunkHoldsAtMost255Records) {
  kqARSessionType* t =
      kq_AR_RegisterSessionType(8, NULL, 0, NULL, KQ_AR_FLAG_NO_POINTER, 0, NULL, "MANY");
  StartRecording(NULL, 8192, 1, 4096);
  const uint32_t chunk = AR_OpenChunk(t);
  uint32_t record[2] = {0, 8};
  for (int i = 0; i < 255; i++) ASSERT_EQ(AR_WriteRecord(chunk, NULL, record), 0);
  EXPECT_EQ(AR_WriteRecord(chunk, NULL, record), KQ_ERROR_AR_CHUNK_FULL);
  ASSERT_EQ(AR_CloseChunk(chunk), 0);
  kqARRingView v;
  AR_GetRing(&v);
  EXPECT_EQ(v.start[3], 255);
  EXPECT_EQ(v.write - v.start, 4 + 255 * 8);
  EXPECT_EQ(t->record_count, 255u);
}

// A ring of 60 bytes takes packets of 12 at 0, 12, 24, 36 and 48; the last
// would end exactly at the ring's end with its closing length word beyond
// it, so it starts again at the beginning and nothing is written past the end.
TEST_F(ActionReplay, PacketEndingAtTheRingsEndWraps) {
  uint8_t* memory = memory_;
  const int total = 64 + 16;
  memset(memory, 0x5A, total);
  uint8_t* ring = memory + 8;
  kqARSessionType* t = kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, KQ_AR_FLAG_NO_POINTER,
                                                 0, NULL, "SIZED");
  StartRecording(ring, 60, 1, 64);
  for (uint32_t i = 0; i < 8; i++) {
    Sized r = {i, 8, {0}};
    ASSERT_EQ(kq_AR_Record(t, NULL, &r), 0);
    for (int g = 0; g < 8; g++) ASSERT_EQ(memory[g], 0x5A);
    for (int g = 8 + 60; g < total; g++) ASSERT_EQ(memory[g], 0x5A) << "record " << i;
    const std::vector<uint32_t> back = ReadBack(t->id);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back(), i);
    for (size_t k = 1; k < back.size(); k++) EXPECT_EQ(back[k], back[k - 1] + 1);
  }
  kqARRingView v;
  AR_GetRing(&v);
  EXPECT_EQ(v.wrap_end, ring + 48);  // the lap ended before the packet that did not fit
}

// Records of many sizes through a small ring: after every record the ring
// holds an unbroken run of the newest records that fills it, every packet's
// length word matches, and nothing is written outside the buffer.
TEST_F(ActionReplay, RingKeepsTheNewestRecordsWhileWrapping) {
  uint8_t* memory = memory_;
  const int total = 200 + 16;
  memset(memory, 0x5A, total);
  kqARSessionType* t = kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, KQ_AR_FLAG_NO_POINTER,
                                                 0, NULL, "SIZED");
  StartRecording(memory + 8, 200, 2, 64);
  const uint32_t sizes[] = {8, 12, 20, 60, 8, 36, 44, 16, 8, 28, 52, 12};
  uint32_t sequence = 0, written = 0;
  for (int round = 0; round < 40; round++) {
    const uint32_t size = sizes[round % 12];
    // Every third packet carries two records.
    const uint32_t chunk = AR_OpenChunk(t);
    ASSERT_NE(chunk, 0u);
    const int records = round % 3 == 0 && size <= 28 ? 2 : 1;
    for (int r = 0; r < records; r++) {
      Sized rec = {sequence++, size, {0}};
      ASSERT_EQ(AR_WriteRecord(chunk, NULL, &rec), 0);
    }
    ASSERT_EQ(AR_CloseChunk(chunk), 0);
    for (int g = 0; g < 8; g++) ASSERT_EQ(memory[g], 0x5A);
    for (int g = 208; g < total; g++) ASSERT_EQ(memory[g], 0x5A) << "round " << round;
    uint32_t held;
    const std::vector<uint32_t> back = ReadBack(t->id, &held);
    written += 4 + records * size;
    // Once full, the ring gives up at most the room of two of the largest
    // packets (64 bytes and a length word): the gap before the oldest
    // packet and the unused end of the lap.
    if (written > 200) {
      EXPECT_GE(held, 200u - 2 * 66) << "round " << round;
    }
    ASSERT_FALSE(back.empty()) << "round " << round;
    EXPECT_EQ(back.back(), sequence - 1) << "round " << round;
    for (size_t k = 1; k < back.size(); k++)
      ASSERT_EQ(back[k], back[k - 1] + 1) << "round " << round;
  }
}

// Packets of two types share the ring: one of fixed-size records behind
// pointer words, one sized by its callback without them. Dropping the
// oldest packets walks each with its own type's rule, so the ring keeps an
// unbroken run of the newest records whichever type they are.
TEST_F(ActionReplay, RingDropsPacketsOfMixedTypes) {
  uint8_t* memory = memory_;
  const int total = 160 + 16;
  memset(memory, 0x5A, total);
  kqARSessionType* sized = kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL,
                                                     KQ_AR_FLAG_NO_POINTER, 0, NULL, "SIZED");
  kqARSessionType* fixed = kq_AR_RegisterSessionType(8, NULL, 0, NULL, 0, 0, NULL, "FIXED");
  StartRecording(memory + 8, 160, 1, 128);
  uint32_t sequence = 0;
  for (int round = 0; round < 60; round++) {
    const int records = 1 + round % 3;
    kqARSessionType* type = round % 4 == 1 ? sized : fixed;
    const uint32_t chunk = AR_OpenChunk(type);
    ASSERT_NE(chunk, 0u);
    for (int r = 0; r < records; r++) {
      Sized rec = {sequence++, type == sized ? 8u + 4u * (uint32_t)(round % 5) : 8u, {0}};
      ASSERT_EQ(AR_WriteRecord(chunk, (const void*)(uintptr_t)(0xC0DE0000u + round), &rec), 0);
    }
    ASSERT_EQ(AR_CloseChunk(chunk), 0);
    for (int g = 0; g < 8; g++) ASSERT_EQ(memory[g], 0x5A);
    for (int g = 168; g < total; g++) ASSERT_EQ(memory[g], 0x5A) << "round " << round;
    const std::vector<uint32_t> back = ReadBack(sized->id, NULL, fixed->id);
    ASSERT_FALSE(back.empty()) << "round " << round;
    EXPECT_EQ(back.back(), sequence - 1) << "round " << round;
    for (size_t k = 1; k < back.size(); k++)
      ASSERT_EQ(back[k], back[k - 1] + 1) << "round " << round;
  }
  EXPECT_GT(fixed->record_count, 40u);
}

// A reset while recording frees the open chunk, clears the frame data and
// empties the ring; the next packet starts the ring again with no previous
// packet.
TEST_F(ActionReplay, ResetEmptiesTheRing) {
  uint8_t* ring = memory_;
  kqARSessionType* t =
      kq_AR_RegisterSessionType(8, NULL, 0, NULL, KQ_AR_FLAG_NO_POINTER, 0, NULL, "EIGHT");
  StartRecording(ring, 128, 1, 64);
  const uint32_t data[2] = {7, 8};
  ASSERT_EQ(kq_AR_Record(t, NULL, data), 0);
  ASSERT_EQ(kq_AR_Record(t, NULL, data), 0);
  const uint32_t open = AR_OpenChunk(t);
  ASSERT_EQ(AR_WriteRecord(open, NULL, data), 0);
  AR_SetFrame(1.0f, 0.04f, 1.0f);
  EXPECT_EQ(kq_AR_Reset(), 0);
  EXPECT_EQ(AR_CloseChunk(open), KQ_ERROR_AR_WRONG_STATE);  // freed by the reset
  EXPECT_EQ(kq_AR_GetFrameTime(), 0.0f);
  EXPECT_EQ(kq_AR_GetFramePeriod(), 0.0f);
  kqARRingView v;
  AR_GetRing(&v);
  EXPECT_EQ(v.oldest, nullptr);
  EXPECT_EQ(v.write, ring);
  EXPECT_EQ(v.wrap_end, ring + 128);
  EXPECT_EQ(kq_AR_GetState(), 3);  // still recording
  const uint32_t again[2] = {9, 8};
  ASSERT_EQ(kq_AR_Record(t, NULL, again), 0);
  const uint8_t expect[] = {0, 0, 0, 1, 9, 0, 0, 0, 8, 0, 0, 0, 3, 0};
  EXPECT_EQ(memcmp(ring, expect, sizeof expect), 0);
  AR_GetRing(&v);
  EXPECT_EQ(v.oldest, ring);
  EXPECT_EQ(v.write, ring + 12);
}

// Chunks of 0 data bytes have no data block: a packet of empty records is
// still written, with no data copied.
TEST_F(ActionReplay, ChunksWithoutDataBytesGiveEmptyPackets) {
  uint8_t* ring = memory_;
  memset(ring, 0x5A, 32);
  kqARSessionType* empty =
      kq_AR_RegisterSessionType(0, NULL, 0, NULL, KQ_AR_FLAG_NO_POINTER, 0, NULL, "EMPTY");
  kqARSessionType* pointer = kq_AR_RegisterSessionType(0, NULL, 0, NULL, 0, 0, NULL, "POINTER");
  StartRecording(ring, 32, 2, 0);
  EXPECT_EQ(kq_AR_Record(empty, NULL, NULL), 0);
  EXPECT_EQ(kq_AR_Record(pointer, NULL, NULL), KQ_ERROR_AR_CHUNK_FULL);  // no room for the word
  const uint32_t chunk = AR_OpenChunk(empty);
  ASSERT_EQ(AR_CloseChunk(chunk), 0);
  const uint8_t expect[] = {0, 0, (uint8_t)empty->id, 1, 1, 0, (uint8_t)empty->id, 0, 1, 0};
  EXPECT_EQ(memcmp(ring, expect, sizeof expect), 0);
  EXPECT_EQ(empty->record_count, 1u);
  EXPECT_EQ(empty->gross_bytes, 8u);
}

// A packet larger than the whole ring is refused and leaves the ring as it was.
TEST_F(ActionReplay, PacketLargerThanTheRingIsRefused) {
  uint8_t* ring = memory_;
  memset(ring, 0x5A, 32);
  kqARSessionType* t = kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, KQ_AR_FLAG_NO_POINTER,
                                                 0, NULL, "SIZED");
  StartRecording(ring, 32, 1, 64);
  Sized big = {0, 28, {0}}, small = {1, 8, {0}};
  EXPECT_EQ(kq_AR_Record(t, NULL, &big), KQ_ERROR_AR_CHUNK_FULL);  // 32 bytes and a length word
  EXPECT_EQ(t->record_count, 0u);
  for (int i = 2; i < 32; i++) EXPECT_EQ(ring[i], 0x5A);
  EXPECT_EQ(kq_AR_Record(t, NULL, &small), 0);  // the chunk was freed
  EXPECT_EQ(ReadBack(t->id), std::vector<uint32_t>{1});
}

TEST_F(ActionReplay, StopAndShutdown) {
  kq_AR_RegisterSessionType(4, NULL, 0, NULL, 0, 0, NULL, "A");
  StartRecording(NULL, 256, 3, 32);  // the ring comes from the heap
  EXPECT_EQ(kq_AR_Reset(), 0);
  EXPECT_EQ(kq_AR_Stop(), 0);
  EXPECT_EQ(kq_AR_GetState(), 1);
  kqARRingView v;
  AR_GetRing(&v);
  EXPECT_EQ(v.start, nullptr);
  EXPECT_EQ(kq_AR_Stop(), KQ_ERROR_AR_WRONG_STATE);
  EXPECT_EQ(kq_AR_Shutdown(), 0);
  EXPECT_EQ(kq_AR_GetState(), 0);
  EXPECT_EQ(kq_AR_Shutdown(), KQ_ERROR_AR_NOT_STARTED);
}

// With channel 64 enabled, shutdown lists every type with its record size
// (0 for a callback-sized type), records and gross bytes.
TEST_F(ActionReplay, ShutdownLogsMemoryDiagnostics) {
  if (kqgLog_file) kq_fclose(kqgLog_file);
  kqgLog_file = NULL;
  std::error_code ignored;
  std::filesystem::remove(KQ_LOG_FILE_NAME, ignored);
  kq_InitLog();
  kqgLog_channels = KQ_LOG_CHANNEL_ACTION_REPLAY;
  kqARSessionType* t = kq_AR_RegisterSessionType(8, NULL, 0, NULL, 0, 0, NULL, "EIGHT");
  kq_AR_RegisterSessionType(0, SizeFromRecord, 0, NULL, KQ_AR_FLAG_NO_POINTER, 0, NULL, "DENT");
  StartRecording(NULL, 256, 1, 64);
  const uint8_t data[8] = {0};
  ASSERT_EQ(kq_AR_Record(t, NULL, data), 0);
  ASSERT_EQ(kq_AR_Record(t, NULL, data), 0);
  EXPECT_EQ(kq_AR_Shutdown(), 0);
  kqgLog_channels = 0;
  if (kqgLog_file) kq_fclose(kqgLog_file);
  kqgLog_file = NULL;
  const std::string log = ReadWholeFile(KQ_LOG_FILE_NAME);
  EXPECT_EQ(log.find("ACTION REPLAY MEMORY DIAGNOSTICS\n"), 0u) << log;
  EXPECT_NE(log.find("session_type                     chunk_size  nchunks gross_data\n"),
            std::string::npos);
  char line[128];
  snprintf(line, sizeof line, "%-32s %10i %8i %10i\n", "EIGHT", 8, 2, 32);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  snprintf(line, sizeof line, "%-32s %10i %8i %10i\n", "DENT", 0, 0, 0);
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// Without a Direct3D device the image cannot be made; each call tries again
// and leaves nothing allocated.
TEST_F(ActionReplay, DiagnosticsImageNeedsADevice) {
  EXPECT_EQ(kq_AR_ShowDiagnostics(), KQ_ERROR_UNKNOWN);
  EXPECT_EQ(kq_AR_ShowDiagnostics(), KQ_ERROR_UNKNOWN);
  EXPECT_EQ(kq_AR_HideDiagnostics(), 0);
}

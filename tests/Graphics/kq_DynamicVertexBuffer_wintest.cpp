// Dynamic vertex buffers and their lock rules, screen rectangles,
// vertex-buffer records, the stream cache and the shared random buffers, on
// a recording device.
#include <gtest/gtest.h>

#include <string.h>

#include "kq_RecordedDeviceTest.h"
#include "kq_Random.h"

namespace {

using kqtest::DeviceCall;
using kqtest::PointerWord;

// Drives the engine's vertex-buffer functions and checks the device's call log, the bytes left in
// the buffers and the engine's global caches. A dynamic buffer goes round a cycle: a lock reserves
// vertices and raises lock_count, a draw undoes one lock, and a present makes the next lock start
// at vertex 0 again. Its records hang in kqgDynamic_vb_list, which several tests read directly to
// see where a record was put or whether it is gone. Cached states and streams suppress repeated
// device calls, so the expected counts depend on the order of the calls in a test and on where the
// log is cleared.
const DWORD kAppend = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;     // 0x1800
// The append flags promise not to touch vertices the device may still be reading. The restart
// flags give up the old contents, so writing can begin at offset 0 without waiting for the device.
const DWORD kRestart = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;        // 0x2800
// Position with RHW takes 16 bytes and one colour takes 4. It serves as a second key, distinct
// from the 24-byte screen-rectangle key.
const kqVertexFormat kColoured = KQ_VF_RHW(1) | KQ_VF_COLOURS(1);  // 20 bytes

// Fixture for all the tests here. The inherited recording device logs each call with its arguments
// in a, b, c and d, and the two helpers read that log and the engine's list of dynamic buffers.
class DynamicBuffers : public kqtest::RecordedDeviceTest {
protected:
  // The lock calls of one buffer: offset, size, flags.
  std::vector<DeviceCall> LocksOf(const kqDynamicVB* record) const {
    // Matches on the record's present vb, so it must be called while the record still holds the
    // buffer whose locks are wanted.
    std::vector<DeviceCall> out;
    // The log keeps the buffer's address in d, which separates the locks of buffers that share a
    // key.
    for (const DeviceCall& call : device.log.Of("VB::Lock"))
      if (call.d == PointerWord(record->vb)) out.push_back(call);
    return out;
  }
  int ListLength() const {
    int n = 0;
    for (const kqDynamicVB* r = kqgDynamic_vb_list; r != NULL; r = r->next) ++n;
    return n;
  }
};

TEST_F(DynamicBuffers, ABufferOfTheScreenRectangleKey) {
  // A start value the lock would not give, so the later check for 0 shows that the index was
  // really written.
  uint32_t first = 99;
  kqDynamicVB* record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  ASSERT_TRUE(record != NULL);
  EXPECT_EQ(24u, record->vertex_size);
  // The capacity is the number of whole vertices in 65535 bytes: 65535 / 24 = 2730, which makes a
  // buffer of 65520 bytes.
  EXPECT_EQ(2730u, record->capacity);
  const DeviceCall create = device.log.Of("CreateVertexBuffer")[0];
  EXPECT_EQ(2730u * 24, create.a);
  EXPECT_EQ((DWORD)(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC), create.b);
  EXPECT_EQ((DWORD)(D3DFVF_XYZRHW | D3DFVF_TEX1), create.c);
  // Direct3D does not allow dynamic usage in the managed pool. Buffers in the default pool must in
  // turn be released before a device reset.
  EXPECT_EQ((DWORD)D3DPOOL_DEFAULT, create.d);
  EXPECT_EQ(0u, first);
  EXPECT_EQ(1u, record->lock_count);
  EXPECT_EQ(4u, record->used);
  // A primitive count of 0 draws nothing but still undoes the lock.
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 0, first);

  // Without hardware vertex shaders the buffers take software processing;
  // a key that is not pre-transformed has no FVF code.
  kqgDevice_caps.VertexShaderVersion = 0;
  // Three floats and one coordinate pair make 12 + 8 = 20 bytes, so the size below is 3276
  // vertices, again 65520 bytes.
  const kqVertexFormat shader_key = KQ_VF_FLOAT3(1) | KQ_VF_COORDS(1);
  ASSERT_TRUE(CreateDynamicVertexBuffer(shader_key) != NULL);
  const DeviceCall second = device.log.Of("CreateVertexBuffer")[1];
  EXPECT_EQ(65535u / 20 * 20, second.a);
  EXPECT_EQ((DWORD)(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING), second.b);
  EXPECT_EQ(0u, second.c);
  // A key that has no record yet goes in front of the existing ones.
  EXPECT_EQ(shader_key, kqgDynamic_vb_list->key);  // pushed at the head
}

// Follows one buffer through two locks in a frame and one after a present, then compares the
// logged offsets, sizes and flags.
TEST_F(DynamicBuffers, LocksAppendWithinAFrameAndDiscardAfterAPresent) {
  uint32_t first = 99;
  kqDynamicVB* record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  EXPECT_EQ(0u, first);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, first);
  // The same record comes back because its buffer has room; the new vertices start behind the four
  // already used.
  EXPECT_EQ(record, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first));
  EXPECT_EQ(4u, first);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, first);
  // Marks the buffer for a restart. Without it the next lock would append at vertex 8.
  PresentFrame(NULL, NULL, NULL);
  EXPECT_EQ(record, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 6, &first));
  EXPECT_EQ(0u, first);
  EXPECT_EQ(6u, record->used);
  // The restarting lock clears the mark. If it stayed set, a second lock in the same frame would
  // discard vertices already written for that frame.
  EXPECT_EQ(0u, record->discard);

  const std::vector<DeviceCall> locks = LocksOf(record);
  ASSERT_EQ(3u, locks.size());
  // Offsets and sizes are in bytes at 24 per vertex: 4 vertices give 96, and 6 give 144. The very
  // first lock of a new buffer already uses the append flags.
  const DWORD offsets[] = {0, 96, 0}, sizes[] = {96, 96, 144},
              flags[] = {kAppend, kAppend, kRestart};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(offsets[i], locks[i].a) << i;
    EXPECT_EQ(sizes[i], locks[i].b) << i;
    EXPECT_EQ(flags[i], locks[i].c) << i;
  }
  // The three locks share one device buffer; a restart does not create another.
  EXPECT_EQ(1, device.Count("CreateVertexBuffer"));
}

// Covers the choice among records of one key: the first with enough room wins, a new one is made
// when none has it, and both restart after a discard.
TEST_F(DynamicBuffers, AFullBufferIsFollowedByAnotherOfTheSameKey) {
  uint32_t first;
  ASSERT_TRUE(CreateDynamicVertexBuffer(kColoured) != NULL);  // another key at the head
  // Takes 2000 of the 2730 vertices. The new record goes ahead of the coloured one, so a is now
  // the head.
  kqDynamicVB* const a = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 2000, &first);
  ASSERT_TRUE(a != NULL);
  ASSERT_EQ(a, kqgDynamic_vb_list);
  DrawDynamicVertexBuffer(a, D3DPT_POINTLIST, 0, first);

  // 730 are left: 1000 go into a second buffer right after the first.
  kqDynamicVB* const b = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 1000, &first);
  ASSERT_TRUE(b != NULL && b != a);
  EXPECT_EQ(b, a->next);
  // The second buffer was inserted between a and the coloured record, which keeps records of one
  // key side by side.
  EXPECT_EQ(kColoured, b->next->key);
  EXPECT_EQ(0u, first);
  // Unlike the first buffer of a key, one made because another was full has the restart flags on
  // its first lock.
  EXPECT_EQ(kRestart, LocksOf(b)[0].c);
  DrawDynamicVertexBuffer(b, D3DPT_POINTLIST, 0, first);
  // What still fits goes into the first again.
  EXPECT_EQ(a, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 730, &first));
  EXPECT_EQ(2000u, first);
  DrawDynamicVertexBuffer(a, D3DPT_POINTLIST, 0, first);
  // More than a buffer holds is refused.
  EXPECT_TRUE(LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 2731, &first) == NULL);

  // After a present: the first restarts, and the second too when the
  // first is full again.
  DiscardDynamicVertexBuffers();
  // The restart empties a before the room is measured; otherwise it would still count as full and
  // the request would go elsewhere.
  EXPECT_EQ(a, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 2000, &first));
  DrawDynamicVertexBuffer(a, D3DPT_POINTLIST, 0, first);
  EXPECT_EQ(b, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 1000, &first));
  EXPECT_EQ(0u, first);
  // Used is 1000 and not 2000, because b restarted instead of appending to its earlier contents.
  EXPECT_EQ(1000u, b->used);
  const std::vector<DeviceCall> b_locks = LocksOf(b);
  EXPECT_EQ(kRestart, b_locks.back().c);
  EXPECT_EQ(0u, b_locks.back().a);
  DrawDynamicVertexBuffer(b, D3DPT_POINTLIST, 0, first);
  // The records are a, b and the coloured one. Reuse after the discard added neither a record nor
  // a device buffer.
  EXPECT_EQ(3, ListLength());
  EXPECT_EQ(3, device.Count("CreateVertexBuffer"));
}

// Separates three outcomes: a refused key and a failed creation give NULL and no record, while a
// failed lock gives the record without data.
TEST_F(DynamicBuffers, RefusalsAndFailures) {
  uint32_t first = 7;
  // A key without elements has no vertex size and no capacity.
  EXPECT_TRUE(CreateDynamicVertexBuffer(0) == NULL);
  EXPECT_TRUE(LockDynamicVertexBuffer(0, 1, &first) == NULL);
  // The empty key is turned away before the device is asked for anything.
  EXPECT_EQ(0, device.Count("CreateVertexBuffer"));
  EXPECT_TRUE(kqgDynamic_vb_list == NULL);

  // A buffer the device refuses leaves no record.
  device.create_buffer_result = D3DERR_OUTOFVIDEOMEMORY;
  EXPECT_TRUE(LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first) == NULL);
  EXPECT_TRUE(kqgDynamic_vb_list == NULL);
  device.create_buffer_result = D3D_OK;

  // A failed lock gives the record with no data and first index 0.
  kqDynamicVB* record = CreateDynamicVertexBuffer(KQ_SCREEN_RECT_KEY);
  ASSERT_TRUE(record != NULL);
  device.Buffer(record->vb)->lock_result = D3DERR_INVALIDCALL;
  first = 7;
  EXPECT_EQ(record, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first));
  // Callers must test data as well as the returned record, because a record that is not NULL does
  // not mean there is memory to write to.
  EXPECT_TRUE(record->data == NULL);
  EXPECT_EQ(0u, first);
  EXPECT_EQ(0u, record->lock_count);
  // A failed lock reserves nothing, so neither the lock count nor the next append position moves.
  EXPECT_EQ(0u, record->used);
}

// Checks that draws balance locks one for one, and that shader and stream go to the device only
// when they differ from what is bound.
TEST_F(DynamicBuffers, DrawingUnlocksAndBindsOnlyWhatChanged) {
  uint32_t first;
  kqDynamicVB* record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  device.ClearLog();
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 0, first);
  // With a count of 0 the unlock is the only device call: nothing is bound or drawn.
  EXPECT_EQ("VB::Unlock", device.log.Names());
  EXPECT_EQ(0u, record->lock_count);

  // Two locks before a draw: each draw undoes one.
  LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  // Both locks are open at once. They start at vertices 4 and 8, since the lock at the top of the
  // test used the first four, so first is now 8.
  LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  device.ClearLog();
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, first);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLELIST, 1, 0);
  // The third draw finds no lock left, so it draws without a further unlock; the count below stays
  // at 2.
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLELIST, 1, 0);
  EXPECT_EQ(2, device.Count("VB::Unlock"));
  EXPECT_EQ(1, device.Count("SetVertexShader", D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(1, device.Count("SetStreamSource", 0, PointerWord(record->vb)));
  EXPECT_EQ(24u, device.log.Of("SetStreamSource")[0].c);
  const std::vector<DeviceCall> draws = device.log.Of("DrawPrimitive");
  ASSERT_EQ(3u, draws.size());
  EXPECT_EQ((DWORD)D3DPT_TRIANGLEFAN, draws[0].a);
  EXPECT_EQ(first, draws[0].b);
  EXPECT_EQ(2u, draws[0].c);

  // A NULL record is ignored, so the count of draws stays at 3.
  DrawDynamicVertexBuffer(NULL, D3DPT_TRIANGLELIST, 1, 0);
  EXPECT_EQ(3, device.Count("DrawPrimitive"));
}

// Separates releasing the interfaces, which keeps the records for reuse after a reset, from the
// shutdown, which removes the records too.
TEST_F(DynamicBuffers, ResetReleasesTheBuffersAndTheNextUseMakesThemAgain) {
  uint32_t first;
  kqDynamicVB* record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  IDirect3DVertexBuffer8* const old = record->vb;
  // Puts the buffer in the stream cache so that its removal can be seen below.
  SetStreamSourceCached(0, old, 24);
  device.ClearLog();
  ReleaseDynamicVertexBufferInterfaces();
  // An open lock is undone before the buffer is released.
  EXPECT_EQ("VB::Unlock VB::Release", device.log.Names());
  EXPECT_TRUE(record->vb == NULL);
  EXPECT_EQ(0u, record->lock_count);
  EXPECT_EQ(record, kqgDynamic_vb_list);
  // The cache must forget a released buffer. A later buffer at the same address would otherwise
  // pass for the one already bound, and the device would not be told.
  EXPECT_TRUE(kqgStream_source[0] == NULL);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, 0);  // no buffer: nothing
  EXPECT_EQ(0, device.Count("DrawPrimitive"));

  // The lock finds the old record by its key and creates a new device buffer for it, starting
  // again at vertex 0.
  EXPECT_EQ(record, LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first));
  EXPECT_TRUE(record->vb != NULL && record->vb != old);
  EXPECT_EQ(0u, first);
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, first);
  EXPECT_EQ(1, device.Count("SetStreamSource", 0, PointerWord(record->vb)));

  // Shutdown releases and frees every record.
  LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  // Saved first, because the shutdown frees the record that holds the pointer.
  IDirect3DVertexBuffer8* const current = record->vb;
  device.ClearLog();
  ReleaseDynamicVertexBuffers();
  EXPECT_EQ(1, device.Count("VB::Unlock", PointerWord(current)));
  EXPECT_EQ(1, device.Count("VB::Release", PointerWord(current)));
  EXPECT_TRUE(kqgDynamic_vb_list == NULL);
  // Also accepts a list that is already empty.
  FreeDynamicVertexBufferRecords();
}

// ---- Screen rectangles --------------------------------------------------

TEST_F(DynamicBuffers, ScreenRectangleVerticesInFanOrder) {
  kq_IMGMAP image = {};
  image.texture = reinterpret_cast<IDirect3DTexture8*>(&image);
  // The first four numbers are x, y, width and height: 10 + 30 = 40 and 20 + 40 = 60 give the far
  // corner. A NULL coordinate array means the whole image, from 0 to 1. The fifth argument does
  // not show up in the vertices.
  EXPECT_EQ(0, DrawScreenRect(10, 20, 30, 40, 0xDEAD, 0, &image, NULL));
  // Order is left, top, right, bottom.
  const float uv[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  EXPECT_EQ(0, DrawScreenRect(1, 2, 3, 4, 0, 0, &image, uv));
  const std::vector<DeviceCall> draws = device.log.Of("DrawPrimitive");
  ASSERT_EQ(2u, draws.size());
  EXPECT_EQ(0u, draws[0].b);
  // The second rectangle is appended in the same frame, so its fan starts at vertex 4.
  EXPECT_EQ(4u, draws[1].b);
  const float* v = reinterpret_cast<const float*>(&device.Buffer(kqgDynamic_vb_list->vb)->data[0]);
  // Each row is x, y, z, RHW, u, v, going round from the top left corner to the top right, bottom
  // right and bottom left. The fan then covers the rectangle with two triangles.
  const float expected[8][6] = {
      {10, 20, 0, 1, 0, 0},      {40, 20, 0, 1, 1, 0},      {40, 60, 0, 1, 1, 1},
      {10, 60, 0, 1, 0, 1},      {1, 2, 0, 1, 0.25f, 0.5f}, {4, 2, 0, 1, 0.75f, 0.5f},
      {4, 6, 0, 1, 0.75f, 1.0f}, {1, 6, 0, 1, 0.25f, 1.0f},
  };
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(expected[i][k], v[6 * i + k]) << i << "," << k;
  // One viewport call for each rectangle, with the width in the high word and the height in the
  // low word.
  EXPECT_EQ(2, device.Count("SetViewport", 0, DWORD(640 << 16 | 480)));
}

// Arguments are checked before the lock, because an error return after it would leave a lock that
// no draw undoes.
TEST_F(DynamicBuffers, ScreenRectangleWithoutAnImageLeavesNothingLocked) {
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, DrawScreenRect(0, 0, 8, 8, 0, 0, NULL, NULL));
  EXPECT_EQ(0, device.Count("VB::Lock"));
  kq_IMGMAP image = {};
  // The sixth argument picks the row of the blend table. Rows 0 and 5 are used in the other tests;
  // 6 is refused.
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, DrawScreenRect(0, 0, 8, 8, 0, 6, &image, NULL));
  EXPECT_EQ(0, device.Count("VB::Lock"));
  // No buffer at all.
  device.create_buffer_result = D3DERR_OUTOFVIDEOMEMORY;
  // The arguments are valid here, so the failed creation is told apart from them by another error
  // code.
  EXPECT_EQ(KQ_ERROR_UNKNOWN, DrawScreenRect(0, 0, 8, 8, 0, 0, &image, NULL));
}

// Draws with images of different kinds in turn and reads the cached states, so a state that one
// kind sets and the next forgets to reset is caught.
TEST_F(DynamicBuffers, ScreenRectangleStatesFollowEachImageKind) {
  kq_IMGMAP alpha = {}, one_bit = {}, plain = {};
  alpha.flags = KQ_IMGMAP_TEXTURE | KQ_IMGMAP_ALPHA;
  one_bit.flags = KQ_IMGMAP_TEXTURE | KQ_IMGMAP_ONE_BIT_ALPHA;
  plain.flags = KQ_IMGMAP_TEXTURE;
  struct Expected {
    kq_IMGMAP* image;
    uint32_t blend, test, alpha_op;
  };
  // Each kind after each other kind: nothing carries over.
  const Expected sequence[] = {
      {&alpha, 1, 0, D3DTOP_SELECTARG1}, {&one_bit, 0, 1, D3DTOP_SELECTARG1},
      {&plain, 0, 0, D3DTOP_DISABLE},    {&one_bit, 0, 1, D3DTOP_SELECTARG1},
      {&alpha, 1, 0, D3DTOP_SELECTARG1}, {&plain, 0, 0, D3DTOP_DISABLE},
  };
  for (const Expected& e : sequence) {
    // Row 5 is used throughout, so differences between the passes come from the image kind alone.
    ASSERT_EQ(0, DrawScreenRect(0, 0, 4, 4, 0, 5, e.image, NULL));
    EXPECT_EQ(e.blend, kqgRender_state_cache[D3DRS_ALPHABLENDENABLE]) << e.image->flags;
    EXPECT_EQ(e.test, kqgRender_state_cache[D3DRS_ALPHATESTENABLE]) << e.image->flags;
    EXPECT_EQ(e.alpha_op, kqgStage_state_cache[0][D3DTSS_ALPHAOP]) << e.image->flags;
    EXPECT_EQ((uint32_t)D3DTOP_SELECTARG1, kqgStage_state_cache[0][D3DTSS_COLOROP]);
    EXPECT_EQ((uint32_t)D3DTA_TEXTURE, kqgStage_state_cache[0][D3DTSS_COLORARG1]);
    // The binding cache holds the image record, not its texture pointer.
    EXPECT_EQ(e.image, kqgStage_binding[0]);
  }
  // The alpha kinds' own states, and the blend row's where the kind leaves it.
  ASSERT_EQ(0, DrawScreenRect(0, 0, 4, 4, 0, 5, &one_bit, NULL));
  // With a reference of 254 and a greater-than test, only an alpha of 255 passes.
  EXPECT_EQ(254u, kqgRender_state_cache[D3DRS_ALPHAREF]);
  EXPECT_EQ((uint32_t)D3DCMP_GREATER, kqgRender_state_cache[D3DRS_ALPHAFUNC]);
  // The one-bit kind leaves the factors of row 5 in place, ONE and ONE, while the alpha kind below
  // replaces them with its own.
  EXPECT_EQ((uint32_t)D3DBLEND_ONE, kqgRender_state_cache[D3DRS_SRCBLEND]);
  EXPECT_EQ((uint32_t)D3DBLEND_ONE, kqgRender_state_cache[D3DRS_DESTBLEND]);
  ASSERT_EQ(0, DrawScreenRect(0, 0, 4, 4, 0, 5, &alpha, NULL));
  EXPECT_EQ((uint32_t)D3DBLEND_SRCALPHA, kqgRender_state_cache[D3DRS_SRCBLEND]);
  EXPECT_EQ((uint32_t)D3DBLEND_INVSRCALPHA, kqgRender_state_cache[D3DRS_DESTBLEND]);
}

TEST_F(DynamicBuffers, ScreenRectangleLeavesTheRestOfThePipelineFlat) {
  kq_IMGMAP image = {};
  // Bits are set beforehand so that those the draw clears become visible: 0xFF turning into 0x8F
  // means bits 4 to 6 were cleared.
  kqgVertex_shader_state.stage_coords[0] = 0xFF;
  kqgVertex_shader_state.stage_coords[1] = 0x11;
  kqgVertex_shader_state.flags = 0xFFFFFFFFu;
  ASSERT_EQ(0, DrawScreenRect(0, 0, 4, 4, 0, 0, &image, NULL));
  EXPECT_EQ(0x8F, kqgVertex_shader_state.stage_coords[0]);
  EXPECT_EQ(0, kqgVertex_shader_state.stage_coords[1]);
  // One active stage, no specular or lighting, diffuse from the vertex.
  EXPECT_EQ(0xFFFFFFA1u, kqgVertex_shader_state.flags);
  const struct {
    DWORD state, value;
  } states[] = {{D3DRS_CLIPPING, 1},
                {D3DRS_FILLMODE, D3DFILL_SOLID},
                {D3DRS_ZWRITEENABLE, 0},
                {D3DRS_SPECULARENABLE, 0},
                {D3DRS_CULLMODE, D3DCULL_NONE}};
  for (const auto& s : states) EXPECT_EQ(s.value, kqgRender_state_cache[s.state]) << s.state;
  const struct {
    DWORD state, value;
  } stage0[] = {{D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP},
                {D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP},
                {D3DTSS_MIPFILTER, D3DTEXF_POINT},
                {D3DTSS_MAGFILTER, D3DTEXF_POINT},
                {D3DTSS_MINFILTER, D3DTEXF_POINT}};
  for (const auto& s : stage0) EXPECT_EQ(s.value, kqgStage_state_cache[0][s.state]) << s.state;
  for (uint32_t stage = 1; stage < 3; ++stage)
    EXPECT_EQ((uint32_t)D3DTOP_DISABLE, kqgStage_state_cache[stage][D3DTSS_COLOROP]);
  // Row 0 of the blend table.
  EXPECT_EQ((uint32_t)D3DBLEND_SRCALPHA, kqgRender_state_cache[D3DRS_SRCBLEND]);
  EXPECT_EQ((uint32_t)D3DBLENDOP_ADD, kqgRender_state_cache[D3DRS_BLENDOP]);
}

// ---- Vertex-buffer records and the stream cache --------------------------

TEST_F(DynamicBuffers, VertexBufferRecords) {
  const kqVertexFormat thirty_two = KQ_VF_FLOAT3(1) | KQ_VF_NORMALS(1) | KQ_VF_COORDS(1);
  const struct {
    int32_t count;
    kqVertexFormat key;
    uint32_t vertices, stride, fvf;
  } cases[] = {{0, thirty_two, 512, 32, 0},
               {0, KQ_SCREEN_RECT_KEY, 682, 24, D3DFVF_XYZRHW | D3DFVF_TEX1},
               {-3, KQ_SCREEN_RECT_KEY, 682, 24, D3DFVF_XYZRHW | D3DFVF_TEX1},
               {100, thirty_two, 100, 32, 0}};
  for (const auto& c : cases) {
    device.ClearLog();
    kqVertexBuffer* record = CreateVertexBufferRecord(c.count, c.key);
    ASSERT_TRUE(record != NULL);
    EXPECT_EQ(c.vertices, record->count);
    EXPECT_EQ(c.stride, record->stride);
    EXPECT_EQ(c.fvf, record->fvf);
    EXPECT_EQ(c.key, record->key);
    EXPECT_TRUE(record->shader_hint == NULL && record->data == NULL && record->flags == 0);
    const DeviceCall create = device.log.Of("CreateVertexBuffer")[0];
    EXPECT_EQ(c.vertices * c.stride, create.a);
    EXPECT_EQ((DWORD)D3DUSAGE_WRITEONLY, create.b);
    EXPECT_EQ(c.fvf, create.c);
    // Managed buffers are restored by Direct3D after a reset, unlike the dynamic ones in the
    // default pool.
    EXPECT_EQ((DWORD)D3DPOOL_MANAGED, create.d);
    // Copied out so that the check after the release does not read a released record.
    IDirect3DVertexBuffer8* const vb = record->vb;
    ReleaseVertexBufferRecord(record);
    EXPECT_EQ(1, device.Count("VB::Release", PointerWord(vb)));
  }
  kqgDevice_caps.VertexShaderVersion = 0;
  ReleaseVertexBufferRecord(CreateVertexBufferRecord(1, thirty_two));
  EXPECT_EQ((DWORD)(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING),
            device.log.Of("CreateVertexBuffer").back().b);
  ReleaseVertexBufferRecord(NULL);
  // A key without elements has a stride of 0, so no default count can be worked out from it.
  EXPECT_TRUE(CreateVertexBufferRecord(0, 0) == NULL);
  device.create_buffer_result = D3DERR_OUTOFVIDEOMEMORY;
  EXPECT_TRUE(CreateVertexBufferRecord(10, thirty_two) == NULL);
}

// The cache compares the buffer pointer for each stream and ignores the stride.
TEST_F(DynamicBuffers, StreamSourcesAreSetOnlyWhenTheBufferChanges) {
  kqtest::RecordingVertexBuffer a(&device.log, 16), b(&device.log, 16);
  SetStreamSourceCached(0, &a, 24);
  SetStreamSourceCached(0, &a, 32);  // another stride alone is no change
  EXPECT_EQ(1, device.Count("SetStreamSource"));
  // Stream 1 has its own entry, so the same buffer is sent again for it.
  SetStreamSourceCached(1, &a, 24);
  SetStreamSourceCached(0, &b, 24);
  EXPECT_EQ(3, device.Count("SetStreamSource"));
  // NULL makes no device call but empties the cache entry, which is why setting b again just below
  // reaches the device a second time.
  SetStreamSourceCached(0, NULL, 0);
  EXPECT_EQ(3, device.Count("SetStreamSource"));
  SetStreamSourceCached(0, &b, 24);
  EXPECT_EQ(2, device.Count("SetStreamSource", 0, PointerWord(&b)));
  SetStreamSourceCached(4, &a, 24);  // no such stream
  EXPECT_EQ(4, device.Count("SetStreamSource"));
}

// ---- Shared random buffers ----------------------------------------------

TEST_F(DynamicBuffers, HalvesRoundToEven) {
  const struct {
    float x;
    int32_t rounded;
  } cases[] = {{190.5f, 190},  {63.5f, 64},    {0.5f, 0},         {1.5f, 2},
               {2.5f, 2},      {-0.5f, 0},     {-1.5f, -2},       {-2.5f, -2},
               {254.49f, 254}, {254.51f, 255}, {32767.0f, 32767}, {-32767.0f, -32767}};
  for (const auto& c : cases) EXPECT_EQ(c.rounded, RoundHalfEven(c.x)) << c.x;
}

// Fills the buffers from a known seed, checks the ranges, then replays the same seed to check the
// order in which the values are drawn.
TEST_F(DynamicBuffers, SharedBuffersHoldRandomValuesInTheirRanges) {
  kq_SetRandomSeed(12345);
  CreateSharedVertexBuffers();
  ASSERT_TRUE(kqgColour_pair_buffer != NULL && kqgShort_buffer != NULL);
  EXPECT_EQ(2048u, kqgColour_pair_buffer->count);
  EXPECT_EQ(8u, kqgColour_pair_buffer->stride);
  EXPECT_EQ(KQ_COLOUR_PAIR_KEY, kqgColour_pair_buffer->key);
  EXPECT_EQ(2048u, kqgShort_buffer->count);
  EXPECT_EQ(KQ_SHORT_VALUES_KEY, kqgShort_buffer->key);
  EXPECT_EQ(0u, kqgColour_pair_buffer->flags);
  EXPECT_EQ(0u, kqgShort_buffer->flags);
  // Each locked whole with flags 0 and unlocked.
  const std::vector<DeviceCall> locks = device.log.Of("VB::Lock");
  ASSERT_EQ(2u, locks.size());
  EXPECT_EQ(0u, locks[0].a);
  EXPECT_EQ(2048u * 8, locks[0].b);
  EXPECT_EQ(0u, locks[0].c);
  EXPECT_EQ(2, device.Count("VB::Unlock"));

  const std::vector<BYTE>& colours = device.Buffer(kqgColour_pair_buffer->vb)->data;
  int lowest = 255, highest = 0;
  for (uint32_t i = 0; i < 2048; ++i) {
    const BYTE* first = &colours[8 * i];  // blue, green, red, alpha
    // Alpha is left out because it is spread over 0 to 255, while the other three channels keep to
    // the narrower range.
    for (int k = 0; k < 3; ++k) {
      lowest = first[k] < lowest ? first[k] : lowest;
      highest = first[k] > highest ? first[k] : highest;
    }
    ASSERT_EQ(0, colours[8 * i + 7]) << i;  // the second colour's alpha
  }
  // A draw r becomes (r - 0.5) * 127 + 127, so 0 gives 63.5, rounded to 64, and 1 gives 190.5,
  // rounded to 190.
  EXPECT_GE(lowest, 64);
  EXPECT_LE(highest, 190);

  // The first vertex of each, drawn in the listed order from the same seed.
  kq_SetRandomSeed(12345);
  // Seven values belong to a vertex: four for the first colour and three for the second, whose
  // alpha is fixed at 0 and takes no draw.
  int c1[4], c2[3];
  for (int k = 0; k < 3; ++k) c1[k] = RoundHalfEven((kq_RandomFloat() - 0.5f) * 127.0f + 127.0f);
  c1[3] = RoundHalfEven(kq_RandomFloat() * 255.0f);
  for (int k = 0; k < 3; ++k) c2[k] = RoundHalfEven(kq_RandomFloat() * 255.0f);
  EXPECT_EQ(c1[2], colours[0]);  // blue is the third value drawn
  EXPECT_EQ(c1[1], colours[1]);
  EXPECT_EQ(c1[0], colours[2]);
  EXPECT_EQ(c1[3], colours[3]);
  EXPECT_EQ(c2[2], colours[4]);
  EXPECT_EQ(c2[0], colours[6]);
  // Skips the seven draws of each of the other 2047 colour vertices, because the short buffer is
  // filled from the same sequence afterwards. A changed number of draws per vertex would shift all
  // that follows.
  for (uint32_t i = 1; i < 2048; ++i) {
    for (int k = 0; k < 7; ++k) kq_RandomFloat();
  }
  const int16_t* shorts =
      reinterpret_cast<const int16_t*>(&device.Buffer(kqgShort_buffer->vb)->data[0]);
  const int16_t r0 = (int16_t)RoundHalfEven(kq_RandomFloat() * 32767.0f);
  // The second short is drawn from -1 to 1 and so may be negative, unlike the first.
  const int16_t s0 = (int16_t)RoundHalfEven(kq_RandomFloatRange(-1.0f, 1.0f) * 32767.0f);
  EXPECT_EQ(r0, shorts[0]);
  EXPECT_EQ(s0, shorts[1]);
  // Each vertex holds four shorts; the first and the last must not be negative.
  for (uint32_t i = 0; i < 2048; ++i) {
    ASSERT_GE(shorts[4 * i], 0);
    ASSERT_GE(shorts[4 * i + 3], 0);
  }
}

// Making the buffers again must give back the old pair, and releasing twice must do no harm.
TEST_F(DynamicBuffers, SharedBuffersMadeAgainReleaseTheOldOnes) {
  CreateSharedVertexBuffers();
  IDirect3DVertexBuffer8* const colours = kqgColour_pair_buffer->vb;
  IDirect3DVertexBuffer8* const shorts = kqgShort_buffer->vb;
  RecreateSharedVertexBuffers();
  EXPECT_EQ(1, device.Count("VB::Release", PointerWord(colours)));
  EXPECT_EQ(1, device.Count("VB::Release", PointerWord(shorts)));
  EXPECT_NE(colours, kqgColour_pair_buffer->vb);
  ReleaseSharedVertexBuffers();
  EXPECT_TRUE(kqgColour_pair_buffer == NULL && kqgShort_buffer == NULL);
  // Two releases came from making the pair again and two from this call. The globals are NULL
  // afterwards, so the next call adds none.
  EXPECT_EQ(4, device.Count("VB::Release"));
  ReleaseSharedVertexBuffers();
  EXPECT_EQ(4, device.Count("VB::Release"));
}

}  // namespace

// Vertex-buffer records and the shared random buffers (see kqDX8_DrawPrim.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\Rendering\\kqDX8_DrawPrim"
#include "kqDX8_DrawPrim.h"

#include <math.h>

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_Random.h"

// Creates and frees vertex-buffer records, skips repeated stream bindings, and keeps two shared
// buffers of random data. CreateSharedVertexBuffers releases the old pair, then CreateSharedBuffer
// makes each record, locks it, fills it with colours or shorts according to its key, and unlocks
// it. The record owns its Direct3D buffer, so both go together through ReleaseVertexBufferRecord.
// The device and its caps must be set up before anything is created.
IDirect3DVertexBuffer8* kqgStream_source[KQ_STREAMS];
kqVertexBuffer* kqgColour_pair_buffer = NULL;
kqVertexBuffer* kqgShort_buffer = NULL;

kqVertexBuffer* CreateVertexBufferRecord(int32_t count, kqVertexFormat key) {
  const uint32_t stride = kq_VertexFormatSize(key);
  // Besides refusing an unusable key, this keeps the default count below from dividing by zero.
  if (stride == 0) return NULL;
  kqVertexBuffer* record = (kqVertexBuffer*)MemAlloc(sizeof(kqVertexBuffer), KQ_MEM_ZERO);
  if (record == NULL) return NULL;
  record->key = key;
  record->stride = stride;
  // The default count is rounded down to whole vertices; a stride of 8 gives 16384 / 8 = 2048.
  record->count = count < 1 ? KQ_VERTEX_BUFFER_DEFAULT_BYTES / stride : (uint32_t)count;
  record->fvf = kq_VertexFormatIsPretransformed(key) ? VertexFormatToFVF(key) : 0;
  DWORD usage = D3DUSAGE_WRITEONLY;
  // A vertex shader version of 0 means the hardware runs no vertex shaders, so the buffer is made
  // for software vertex processing.
  if (kqgDevice_caps.VertexShaderVersion == 0) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  const HRESULT result = Direct3DDevice8->CreateVertexBuffer(
      record->stride * record->count, usage, record->fvf, D3DPOOL_MANAGED, &record->vb);
  if (FAILED(result) || record->vb == NULL) {
    kq_DebugPrintf("CreateVertexBuffer failed: %s", DX8ErrorString(result));
    // There is no buffer to release on this path, so only the record is freed.
    MemFree(record);
    return NULL;
  }
  return record;
}

void ReleaseVertexBufferRecord(kqVertexBuffer* record) {
  if (record == NULL) return;
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&record->vb), 1, "pVertex_buffer->vb",
                   KQ_SOURCE_FILE, __LINE__);
  MemFree(record);
}

void SetStreamSourceCached(unsigned stream, IDirect3DVertexBuffer8* buffer, unsigned stride) {
  if (stream >= KQ_STREAMS) return;
  if (kqgStream_source[stream] == buffer) return;
  kqgStream_source[stream] = buffer;
  // NULL leaves the device's binding as it is and only empties the cache entry, so the next real
  // buffer is set again even if the device still has it bound.
  if (buffer != NULL) Direct3DDevice8->SetStreamSource(stream, buffer, stride);
}

int32_t RoundHalfEven(float x) {
  // Rounding down rather than towards zero keeps the fraction in 0..1 for negative x too: -2.5
  // gives -3 and 0.5, and the odd -3 then steps up to -2.
  const float lower = floorf(x);
  const float fraction = x - lower;
  int32_t result = (int32_t)lower;
  if (fraction > 0.5f || (fraction == 0.5f && (result & 1))) ++result;
  return result;
}

namespace {

// Direct3D colour: bytes blue, green, red, alpha in memory.
uint32_t Colour(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  // Channels are not masked, so each must already be 0 to 255 or it would spill into its
  // neighbour.
  return (uint32_t)alpha << 24 | (uint32_t)red << 16 | (uint32_t)green << 8 | (uint32_t)blue;
}

// Colour 1: red, green, blue each round((r - 0.5) x 127 + 127) (64 to 190),
// alpha round(r x 255); colour 2: red, green, blue each round(r x 255),
// alpha 0. Values are drawn in that order.
void FillColourPairs(uint32_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t c[4];
    // The values are drawn into an array first because C++ does not fix the order in which
    // function arguments are evaluated, and the draw order decides which channel gets which value.
    for (int k = 0; k < 3; ++k) c[k] = RoundHalfEven((kq_RandomFloat() - 0.5f) * 127.0f + 127.0f);
    c[3] = RoundHalfEven(kq_RandomFloat() * 255.0f);
    out[2 * i] = Colour(c[0], c[1], c[2], c[3]);
    int32_t d[3];
    for (int32_t& value : d) value = RoundHalfEven(kq_RandomFloat() * 255.0f);
    out[2 * i + 1] = Colour(d[0], d[1], d[2], 0);
  }
}

// round(r x 32767), round(s x 32767), round(s x 32767), round(r x 32767),
// r from 0 to 1 and s from -1 to 1, drawn in that order.
void FillShorts(int16_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    out[4 * i + 0] = (int16_t)RoundHalfEven(kq_RandomFloat() * 32767.0f);
    // Scaling by 32767 keeps both ends within int16_t: -1 gives -32767 and 1 gives 32767.
    out[4 * i + 1] = (int16_t)RoundHalfEven(kq_RandomFloatRange(-1.0f, 1.0f) * 32767.0f);
    out[4 * i + 2] = (int16_t)RoundHalfEven(kq_RandomFloatRange(-1.0f, 1.0f) * 32767.0f);
    out[4 * i + 3] = (int16_t)RoundHalfEven(kq_RandomFloat() * 32767.0f);
  }
}

kqVertexBuffer* CreateSharedBuffer(kqVertexFormat key) {
  // Count 0 asks for the default size, so the fill below must use record->count rather than a
  // number of its own.
  kqVertexBuffer* record = CreateVertexBufferRecord(0, key);
  if (record == NULL) return NULL;
  record->flags |= KQ_VERTEX_BUFFER_LOCKED;
  BYTE* data = NULL;
  if (FAILED(record->vb->Lock(0, record->stride * record->count, &data, 0)) || data == NULL) {
    return record;  // stays flagged locked with undefined contents
  }
  record->data = data;
  // Both fills write 8 bytes per vertex, and a key other than the colour pair gets shorts, so a
  // new key needs a matching stride or a branch of its own.
  if (key == KQ_COLOUR_PAIR_KEY)
    FillColourPairs(reinterpret_cast<uint32_t*>(data), record->count);
  else
    FillShorts(reinterpret_cast<int16_t*>(data), record->count);
  record->vb->Unlock();
  // The locked pointer is no longer valid after Unlock, so the record must not keep it.
  record->data = NULL;
  record->flags &= ~(uint32_t)KQ_VERTEX_BUFFER_LOCKED;
  return record;
}

}  // namespace

void CreateSharedVertexBuffers(void) {
  // Made again (after a reset, or by a second caller): the old ones go first.
  ReleaseSharedVertexBuffers();
  // The colours are filled before the shorts; swapping the two calls would change which random
  // values each buffer receives.
  kqgColour_pair_buffer = CreateSharedBuffer(KQ_COLOUR_PAIR_KEY);
  kqgShort_buffer = CreateSharedBuffer(KQ_SHORT_VALUES_KEY);
}

void ReleaseSharedVertexBuffers(void) {
  ReleaseVertexBufferRecord(kqgColour_pair_buffer);
  kqgColour_pair_buffer = NULL;
  ReleaseVertexBufferRecord(kqgShort_buffer);
  kqgShort_buffer = NULL;
}

// The contents are drawn anew from the random generator, not restored from the old buffers.
void RecreateSharedVertexBuffers(void) { CreateSharedVertexBuffers(); }

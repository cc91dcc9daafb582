// Vertex-buffer records of static geometry, the cached binding of vertex
// buffers to the device's streams, and the two shared buffers of random
// vertex data. Windows only.
#ifndef KQDX8_DRAWPRIM_H
#define KQDX8_DRAWPRIM_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

#include "kq_VertexFormat.h"

struct kqVertexShaderRecord;

enum {
  KQ_VERTEX_BUFFER_LOCKED = 0x1,  // kqVertexBuffer flags
  KQ_STREAMS = 4,
  // A record made with a count below 1 holds this many bytes' worth.
  KQ_VERTEX_BUFFER_DEFAULT_BYTES = 16384
};

// A managed vertex buffer and the key of its layout (from the memory manager).
struct kqVertexBuffer {
  IDirect3DVertexBuffer8* vb;
  uint32_t count;  // capacity in vertices
  kqVertexFormat key;
  uint32_t stride;                    // kq_VertexFormatSize of the key
  uint32_t fvf;                       // FVF code for pre-transformed keys, else 0
  kqVertexShaderRecord* shader_hint;  // SelectVertexShader's last answer, NULL at creation
  uint8_t* data;                      // while locked
  uint32_t flags;                     // KQ_VERTEX_BUFFER_LOCKED
};

// The buffer last bound to each stream, NULL at start.
extern IDirect3DVertexBuffer8* kqgStream_source[KQ_STREAMS];
// The shared random buffers, NULL when absent.
extern kqVertexBuffer* kqgColour_pair_buffer;  // key 0x800: two colours per vertex
extern kqVertexBuffer* kqgShort_buffer;        // key 0x40000: four shorts per vertex
enum : uint32_t {
  KQ_COLOUR_PAIR_KEY = 0x800,
  KQ_SHORT_VALUES_KEY = 0x40000,
  KQ_SHARED_BUFFER_VERTICES = 2048
};

// A record with a write-only managed buffer of count vertices of the key
// (count below 1: 16384 bytes' worth). NULL when the record cannot be
// allocated, the key has no size, or the buffer cannot be created (the
// record is then freed).
kqVertexBuffer* CreateVertexBufferRecord(int32_t count, kqVertexFormat key);
// Releases the buffer ("pVertex_buffer->vb") and frees the record; NULL ok.
void ReleaseVertexBufferRecord(kqVertexBuffer* record);
// Sets a stream source when the buffer differs from the cached one (a
// different stride alone does not count); NULL only clears the cache entry.
void SetStreamSourceCached(unsigned stream, IDirect3DVertexBuffer8* buffer, unsigned stride);
// Creates and fills both shared buffers, releasing any that exist first.
void CreateSharedVertexBuffers(void);
// Releases each shared buffer that exists and clears its global.
void ReleaseSharedVertexBuffers(void);
// After a successful device reset: the same as CreateSharedVertexBuffers.
void RecreateSharedVertexBuffers(void);
// round(x) with halves to the even neighbour: 190.5 gives 190, 63.5 gives 64.
int32_t RoundHalfEven(float x);

#endif

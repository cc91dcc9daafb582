// Dynamic vertex buffers: geometry written anew every frame goes into
// write-only buffers of 65535 bytes, one list of records per vertex-format
// key, appended with no-overwrite locks within a frame and restarted with a
// discarding lock after every present. Also the screen rectangles drawn
// through them. Windows only.
#ifndef KQDX8_DYNAMICVERTEXBUFFER_H
#define KQDX8_DYNAMICVERTEXBUFFER_H

#include <windows.h>
#include <d3d8.h>
#include <stdint.h>

#include "kq_VertexFormat.h"

struct kq_IMGMAP;
struct kqVertexShaderRecord;

enum : uint32_t {
  KQ_DYNAMIC_VB_BYTES = 65535,
  // x, y, z, rhw, u, v: one pre-transformed position and one coordinate set.
  KQ_SCREEN_RECT_KEY = 0x1001
};

// One dynamic buffer (from the memory manager).
struct kqDynamicVB {
  kqDynamicVB* next;
  IDirect3DVertexBuffer8* vb;  // NULL after a device reset until its next use
  kqVertexShaderRecord* shader;
  uint32_t capacity;  // vertices: KQ_DYNAMIC_VB_BYTES / vertex size
  uint32_t used;      // where the next lock starts
  kqVertexFormat key;
  uint32_t vertex_size;
  uint32_t lock_count;  // locks not yet matched by a draw
  void* data;           // where the last lock placed the caller's vertices
  uint32_t discard;     // the next lock restarts the buffer with DISCARD
};

// The list; records of one key stay together.
extern kqDynamicVB* kqgDynamic_vb_list;
// The 2D scale factors of screen rectangles (1.0).
extern float kqg2D_scale_x, kqg2D_scale_y;

// Forgets every record without releasing anything (after device creation).
void ClearDynamicVertexBufferList(void);
// The first record of the key, its buffer made again when missing; NULL when
// there is none.
kqDynamicVB* FindDynamicVertexBuffer(kqVertexFormat key);
// A new record with its buffer, pushed at the head; NULL for a key of size 0
// or when the record or buffer cannot be made.
kqDynamicVB* CreateDynamicVertexBuffer(kqVertexFormat key);
// Locks room for count vertices of the key; *first receives the index of
// the first one. Returns the record, whose data points at the room (NULL
// when the lock failed, with *first 0), or NULL when count is above a
// buffer's capacity or no record can be had.
kqDynamicVB* LockDynamicVertexBuffer(kqVertexFormat key, uint32_t count, uint32_t* first);
// Undoes the record's outstanding lock and, for a non-zero count, draws
// count primitives from first through the key's vertex shader on stream 0.
// NULL or a record without a buffer does nothing.
void DrawDynamicVertexBuffer(kqDynamicVB* record, D3DPRIMITIVETYPE type, uint32_t count,
                             uint32_t first);
// Every record's next lock discards (called by PresentFrame).
void DiscardDynamicVertexBuffers(void);
// Device reset: releases every buffer and keeps the records.
void ReleaseDynamicVertexBufferInterfaces(void);
// Shutdown: releases every buffer and frees every record.
void ReleaseDynamicVertexBuffers(void);
// Shutdown: frees the records of the second record list, which nothing in
// this system fills.
void FreeDynamicVertexBufferRecords(void);

// Device viewport over the whole frame buffer, depth 0 to 1.
void SetFullFrameBufferViewport(void);
// Draws the image as a rectangle of the frame buffer (x, y, width, height
// in pixels) with the blend-mode row's blend state; uv is the texture
// rectangle u0, v0, u1, v1 (NULL: the whole texture). unused is ignored.
// Returns 0, KQ_ERROR_INVALID_PARAMETER (no image; nothing is locked) or
// KQ_ERROR_UNKNOWN (no buffer).
int DrawScreenRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t unused,
                   uint32_t blend_row, kq_IMGMAP* image, const float* uv);

#endif

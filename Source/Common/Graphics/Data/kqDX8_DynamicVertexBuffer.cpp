// Dynamic vertex buffers and screen rectangles (see
// kqDX8_DynamicVertexBuffer.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\Data\\kqDX8_DynamicVertexBuffer"
#include "kqDX8_DynamicVertexBuffer.h"

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"
#include "kqDX8_RenderState.h"
#include "kqDX8_VertexShader.h"
#include "kq_Debug.h"
#include "kq_Display.h"
#include "kq_Image.h"
#include "kq_Memory.h"
#include "kq_Vector.h"

// Streams per-frame vertices to the device and draws 2D image rectangles with them.
// LockDynamicVertexBuffer finds or makes a record for a vertex format, picks append or restart,
// and hands out room; the caller writes its vertices there and DrawDynamicVertexBuffer unlocks and
// draws them. Each record's used count and discard flag carry the state between locks, and the
// list keeps records of one key adjacent so that a search for room can stop at the first other
// key. Before a device reset the buffers are released but the records stay, and the next lookup
// makes the buffers again. DrawScreenRect is a complete user of this path.
kqDynamicVB* kqgDynamic_vb_list = NULL;
float kqg2D_scale_x = 1.0f;
float kqg2D_scale_y = 1.0f;

namespace {

// Appending promises the driver that vertices already handed to draws stay untouched, so it need
// not wait for them. Restarting with DISCARD may give the buffer fresh memory while earlier draws
// still read the old contents.
const DWORD kAppendLock = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
const DWORD kRestartLock = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;

// The second record list; nothing in this system fills it.
kqDynamicVB* s_second_list = NULL;

HRESULT CreateBuffer(kqDynamicVB* record) {
  DWORD usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
  // Without hardware vertex shaders the vertices are processed in software, which the buffer has
  // to be created for.
  if (kqgDevice_caps.VertexShaderVersion == 0) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  // Pre-transformed vertices are described by a fixed-function FVF code; for other keys the buffer
  // is created with FVF 0, the value for buffers used with vertex shaders.
  const DWORD fvf =
      kq_VertexFormatIsPretransformed(record->key) ? VertexFormatToFVF(record->key) : 0;
  record->vb = NULL;
  return Direct3DDevice8->CreateVertexBuffer(record->capacity * record->vertex_size, usage, fvf,
                                             D3DPOOL_DEFAULT, &record->vb);
}

// A record of the key with its buffer, not yet in the list; NULL for a key
// of size 0 (it would hold no vertices) or when anything cannot be made.
kqDynamicVB* NewRecord(kqVertexFormat key) {
  const uint32_t vertex_size = kq_VertexFormatSize(key);
  if (vertex_size == 0) return NULL;
  // Zeroed memory gives the record its starting state: nothing used, no lock outstanding, no
  // discard pending, no shader and no successor.
  kqDynamicVB* record = (kqDynamicVB*)MemAlloc(sizeof(kqDynamicVB), KQ_MEM_ZERO);
  if (record == NULL) return NULL;
  record->key = key;
  record->vertex_size = vertex_size;
  // Rounds down to whole vertices: 24-byte vertices give 65535 / 24 = 2730, and the last 15 bytes
  // stay unused.
  record->capacity = KQ_DYNAMIC_VB_BYTES / vertex_size;
  const HRESULT result = CreateBuffer(record);
  if (FAILED(result) || record->vb == NULL) {
    kq_DebugPrintf("CreateVertexBuffer failed: %s", DX8ErrorString(result));
    MemFree(record);
    return NULL;
  }
  return record;
}

// After a device reset a record's buffer is made again at its next use and
// the record starts empty.
void RecreateIfMissing(kqDynamicVB* record) {
  if (record->vb != NULL) return;
  // The result is not checked here. A failure leaves vb NULL, which LockDynamicVertexBuffer tests
  // before it locks.
  CreateBuffer(record);
  record->used = 0;
  record->lock_count = 0;
  record->discard = 0;
}

// Undoes an outstanding lock and releases the buffer.
void ReleaseBuffer(kqDynamicVB* record, const char* name, int line) {
  // The unlock has to come before the release, while the interface can still be called.
  if (record->lock_count != 0 && record->vb != NULL) record->vb->Unlock();
  record->lock_count = 0;
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(&record->vb), 1, name, KQ_SOURCE_FILE, line);
}

// Frees the records only, so the buffers they point to must already be released. The successor is
// read before its record is freed, and the emptied head makes a second call do nothing.
void FreeList(kqDynamicVB** head) {
  kqDynamicVB* record = *head;
  while (record != NULL) {
    kqDynamicVB* const next = record->next;
    MemFree(record);
    record = next;
  }
  *head = NULL;
}

// The first record of the key's run that has room for count vertices,
// restarting one that waits for a discard; a new record after the run's
// last when none has. *flags becomes the restart lock for a restarted or
// new record.
kqDynamicVB* RecordWithRoom(kqDynamicVB* first, uint32_t count, DWORD* flags) {
  // The caller has already found the first record full, so the walk starts at the one after it
  // while last still covers a run of one.
  kqDynamicVB* last = first;
  for (kqDynamicVB* record = first->next; record != NULL && record->key == first->key;
       record = record->next) {
    last = record;
    RecreateIfMissing(record);
    // A waiting record is taken without a size check: the caller has made sure that count fits an
    // empty buffer, and records of one key have the same capacity.
    if (record->discard) {
      record->discard = 0;
      record->used = 0;
      *flags = kRestartLock;
      return record;
    }
    if (record->used + count <= record->capacity) return record;
  }
  kqDynamicVB* const added = NewRecord(first->key);
  if (added == NULL) return NULL;
  // Linking behind the run's last record keeps the key's records adjacent and leaves the first one
  // first, where FindDynamicVertexBuffer meets it.
  added->next = last->next;
  last->next = added;
  *flags = kRestartLock;
  return added;
}

}  // namespace

void ClearDynamicVertexBufferList(void) { kqgDynamic_vb_list = NULL; }

kqDynamicVB* FindDynamicVertexBuffer(kqVertexFormat key) {
  // Stops at the first record of the key even if it is full; looking further along the run is left
  // to RecordWithRoom.
  for (kqDynamicVB* record = kqgDynamic_vb_list; record != NULL; record = record->next) {
    if (record->key != key) continue;
    RecreateIfMissing(record);
    return record;
  }
  return NULL;
}

kqDynamicVB* CreateDynamicVertexBuffer(kqVertexFormat key) {
  kqDynamicVB* const record = NewRecord(key);
  if (record == NULL) return NULL;
  // Pushing at the head suits a key that has no record yet, which is when LockDynamicVertexBuffer
  // calls this. For a key already in the list it could split the run.
  record->next = kqgDynamic_vb_list;
  kqgDynamic_vb_list = record;
  return record;
}

kqDynamicVB* LockDynamicVertexBuffer(kqVertexFormat key, uint32_t count, uint32_t* first) {
  DWORD flags = kAppendLock;
  kqDynamicVB* record = FindDynamicVertexBuffer(key);
  if (record == NULL) record = CreateDynamicVertexBuffer(key);
  if (record == NULL) return NULL;
  // Refuses what even an empty buffer could not hold. It also bounds count before it is added to
  // used, so that the sums below cannot wrap.
  if (count > record->capacity) return NULL;
  // The discard flag is looked at before the room, since after a present the old used count no
  // longer matters. Without a restart, 24-byte vertices with 2728 used and 4 wanted need 2732 of
  // 2730, so the search moves on to another record.
  if (record->discard) {
    record->discard = 0;
    record->used = 0;
    flags = kRestartLock;
  } else if (record->used + count > record->capacity) {
    record = RecordWithRoom(record, count, &flags);
    if (record == NULL) return NULL;
  }
  if (record->vb == NULL) return NULL;

  BYTE* data = NULL;
  // Offset and length are in bytes, while used and count are in vertices.
  const HRESULT result = record->vb->Lock(record->used * record->vertex_size,
                                          count * record->vertex_size, &data, flags);
  if (SUCCEEDED(result) && data != NULL) {
    *first = record->used;
    // Counted only when the lock succeeded, so that a failed lock neither uses up room nor makes a
    // later draw unlock the buffer.
    record->lock_count++;
    record->used += count;
    record->data = data;
  } else {
    *first = 0;
    record->data = NULL;
  }
  return record;
}

void DrawDynamicVertexBuffer(kqDynamicVB* record, D3DPRIMITIVETYPE type, uint32_t count,
                             uint32_t first) {
  if (record == NULL || record->vb == NULL) return;
  if (record->lock_count > 1) kq_DebugPrintf("%d", (int)record->lock_count);
  // The buffer is unlocked before it is drawn from, and also when count is 0, so a caller can give
  // up its room without drawing.
  if (record->lock_count != 0) {
    record->vb->Unlock();
    record->lock_count--;
  }
  if (count == 0) return;
  // The selected shader is kept in the record and passed in again at the next draw.
  record->shader = SelectVertexShader(record->shader, record->key);
  // The stream starts at the beginning of the buffer; the caller's first vertex index selects its
  // part of it.
  SetStreamSourceCached(0, record->vb, record->vertex_size);
  Direct3DDevice8->DrawPrimitive(type, first, count);
}

void DiscardDynamicVertexBuffers(void) {
  for (kqDynamicVB* record = kqgDynamic_vb_list; record != NULL; record = record->next) {
    // Only marks the record. The restart itself happens at its next lock, so a buffer not used
    // again costs nothing here.
    record->discard = 1;
  }
}

void ReleaseDynamicVertexBufferInterfaces(void) {
  // A reset follows, after which the device has no stream sources; a buffer
  // made later may even land at a released one's address.
  for (unsigned stream = 0; stream < KQ_STREAMS; ++stream) SetStreamSourceCached(stream, NULL, 0);
  for (kqDynamicVB* record = kqgDynamic_vb_list; record != NULL; record = record->next) {
    // Buffers in the default pool have to be released before the device can be reset.
    ReleaseBuffer(record, "vb->vb", __LINE__);
    record->shader = NULL;
  }
}

void ReleaseDynamicVertexBuffers(void) {
  for (kqDynamicVB* record = kqgDynamic_vb_list; record != NULL; record = record->next) {
    // Draws bind these buffers to stream 0, so that binding is cleared before the buffer it names
    // goes away.
    if (kqgStream_source[0] == record->vb) SetStreamSourceCached(0, NULL, 0);
    ReleaseBuffer(record, "DynamicVBList->vb", __LINE__);
  }
  FreeList(&kqgDynamic_vb_list);
}

void FreeDynamicVertexBufferRecords(void) { FreeList(&s_second_list); }

void SetFullFrameBufferViewport(void) {
  D3DVIEWPORT8 viewport;
  viewport.X = 0;
  viewport.Y = 0;
  viewport.Width = (DWORD)kqgDisplay_state.fb_width;
  viewport.Height = (DWORD)kqgDisplay_state.fb_height;
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  Direct3DDevice8->SetViewport(&viewport);
}

namespace {

// The members follow the order of the vertex format, because the device reads these bytes
// directly.
struct ScreenVertex {
  float x, y, z, rhw, u, v;
};
static_assert(sizeof(ScreenVertex) == 24, "vertex of KQ_SCREEN_RECT_KEY");

void WriteRect(ScreenVertex* out, float x, float y, float w, float h, const float* uv) {
  static const float kWhole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const float* const t = uv != NULL ? uv : kWhole;
  // Corners run clockwise on screen from the top left, giving the triangles 0-1-2 and 0-2-3. For x
  // 10, y 20, w 100, h 50 they are (10, 20), (110, 20), (110, 70) and (10, 70).
  const ScreenVertex fan[4] = {{x, y, 0.0f, 1.0f, t[0], t[1]},
                               {x + w, y, 0.0f, 1.0f, t[2], t[1]},
                               {x + w, y + h, 0.0f, 1.0f, t[2], t[3]},
                               {x, y + h, 0.0f, 1.0f, t[0], t[3]}};
  for (int i = 0; i < 4; ++i) out[i] = fan[i];
}

// Alpha test and alpha blend are both set for every kind of image, so that
// one rectangle's state never carries over to the next.
void SetAlphaStates(const kq_IMGMAP* image) {
  // Tested first, so an image with both flags is blended rather than alpha tested.
  if (image->flags & KQ_IMGMAP_ALPHA) {
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
    SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderStateCached(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderStateCached(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    SetTextureStageOpsCached(0, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE,
                             D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
  } else if (image->flags & KQ_IMGMAP_ONE_BIT_ALPHA) {
    SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, 1);
    // With GREATER, only alpha 255 passes a reference of 254; anything less is dropped.
    SetRenderStateCached(D3DRS_ALPHAREF, 254);
    SetRenderStateCached(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    SetTextureStageOpsCached(0, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE,
                             D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
  } else {
    SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
    SetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
    SetTextureStageOpsCached(0, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE,
                             D3DTOP_DISABLE, D3DTA_DIFFUSE);
  }
}

void SetScreenRectStates(kq_IMGMAP* image, uint32_t blend_row) {
  SetFullFrameBufferViewport();
  SetRenderStateCached(D3DRS_CLIPPING, 1);
  SetTextureCached(0, image);
  kqgVertex_shader_state.stage_coords[0] &= (uint8_t)~0x70;
  const kqBlendMode& blend = kqgBlend_modes[blend_row];
  SetBlendStateCached(blend.source, blend.op, blend.destination);
  SetAlphaStates(image);

  // Only stage 0 carries the image, so stages left on by earlier draws must not add to it.
  DisableTextureStagesFrom(1);
  SetRenderStateCached(D3DRS_FILLMODE, D3DFILL_SOLID);
  // Clamping keeps texels of the opposite edge from showing at the border.
  SetTextureStageStateCached(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  SetTextureStageStateCached(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  SetTextureStageStateCached(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  SetTextureStageStateCached(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  SetTextureStageStateCached(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  SetRenderStateCached(D3DRS_ZWRITEENABLE, 0);
  SetSpecularModeCached(0, 0);
  uint32_t& flags = kqgVertex_shader_state.flags;
  // Replaces just the diffuse field and keeps the other shader flags.
  flags = (flags & ~KQ_VS_DIFFUSE_MASK) | (1u << KQ_VS_DIFFUSE_SHIFT);
  // A rectangle with one negative side winds the other way and would otherwise be culled.
  SetRenderStateCached(D3DRS_CULLMODE, D3DCULL_NONE);
}

}  // namespace

int DrawScreenRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t,
                   uint32_t blend_row, kq_IMGMAP* image, const float* uv) {
  // Checked before the lock, so that a refused rectangle leaves no lock
  // outstanding.
  if (image == NULL || blend_row >= KQ_BLEND_MODE_ROWS) return KQ_ERROR_INVALID_PARAMETER;
  // Position and size are scaled and cut to whole pixels separately: at scale 1.5, x 3 becomes 4
  // and width 5 becomes 7.
  const int32_t px = kq_FloatToIntTrunc((float)x * kqg2D_scale_x);
  const int32_t py = kq_FloatToIntTrunc((float)y * kqg2D_scale_y);
  const int32_t pw = kq_FloatToIntTrunc((float)width * kqg2D_scale_x);
  const int32_t ph = kq_FloatToIntTrunc((float)height * kqg2D_scale_y);

  uint32_t first = 0;
  kqDynamicVB* const record = LockDynamicVertexBuffer(KQ_SCREEN_RECT_KEY, 4, &first);
  // A record without data means that the lock failed; no lock was counted, so there is none to
  // undo.
  if (record == NULL || record->data == NULL) return KQ_ERROR_UNKNOWN;
  WriteRect(static_cast<ScreenVertex*>(record->data), (float)px, (float)py, (float)pw, (float)ph,
            uv);
  SetScreenRectStates(image, blend_row);
  // Four fan vertices make two triangles. This call also undoes the lock taken above.
  DrawDynamicVertexBuffer(record, D3DPT_TRIANGLEFAN, 2, first);
  return 0;
}

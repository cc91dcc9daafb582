// The Direct3D 8 side of models (see kqDX8_ModelUpdate.h).
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\Data\\kqDX8_ModelUpdate"
#include "kqDX8_ModelUpdate.h"

#include <d3d8.h>

#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kq_Debug.h"

// Keeps a model's vertex buffer in step with its prep data and releases the prep's Direct3D
// buffers. An update first makes sure of a large enough buffer, then locks it and unpacks the
// vertices into it one stride apart. The two steps report through kqgLast_error, which each clears
// on entry, so it has to be read after one step and before the next.
static void Release(IDirect3DVertexBuffer8** buffer, const char* name) {
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(buffer), 1, name, KQ_SOURCE_FILE, __LINE__);
}

static void Release(IDirect3DIndexBuffer8** buffer, const char* name) {
  ReleaseDX8Object(reinterpret_cast<IUnknown**>(buffer), 1, name, KQ_SOURCE_FILE, __LINE__);
}

// A missing buffer or an unreadable description counts as size 0, which makes the caller create a
// new one.
static uint32_t BufferSize(IDirect3DVertexBuffer8* buffer) {
  if (buffer == NULL) return 0;
  D3DVERTEXBUFFER_DESC desc;
  ZeroMemory(&desc, sizeof desc);
  if (FAILED(buffer->GetDesc(&desc))) return 0;
  return desc.Size;
}

void PDCreateModelVertexBuffer(kqModelPrep* prep) {
  kqgLast_error = KQ_ERROR_NONE;
  if (prep->vertex_count <= 0) return;
  // Multiplied in 64 bits so that a huge model cannot wrap to a small size; what exceeds 32 bits
  // is refused below.
  const uint64_t wanted = (uint64_t)(uint32_t)prep->vertex_count * prep->vertex_stride;
  // A larger buffer is kept: 1000 vertices of 32 bytes need 32000 bytes, and dropping to 900 needs
  // 28800, which still fits.
  if (BufferSize(prep->vb) >= wanted) return;
  Release(&prep->vb, "pPrep_data->vb");
  if (Direct3DDevice8 == NULL || wanted > 0xFFFFFFFFu) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    return;
  }
  const DWORD usage = kqgDevice_caps.VertexShaderVersion != 0
                          ? D3DUSAGE_WRITEONLY
                          : (D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING);
  IDirect3DVertexBuffer8* buffer = NULL;
  const HRESULT result =
      Direct3DDevice8->CreateVertexBuffer((UINT)wanted, usage, 0, D3DPOOL_MANAGED, &buffer);
  if (FAILED(result) || buffer == NULL) {
    kqgLast_error = KQ_ERROR_NO_MEMORY;
    prep->vb = NULL;
    return;
  }
  prep->vb = buffer;
}

HRESULT PDFillModelVertexBuffer(kqModelPrep* prep) {
  kqgLast_error = KQ_ERROR_NONE;
  if (prep->vertex_count <= 0) return D3D_OK;
  const uint32_t size = kq_VertexFormatSize(prep->vertex_format);
  // With a smaller stride each vertex would run into the next, and the last one past the space
  // reserved for it.
  if (prep->vertex_stride < size) {
    KQ_FAIL("Model Error", "Vertex stride %u is below the vertex format's %u bytes.",
            (unsigned)prep->vertex_stride, (unsigned)size);
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return D3DERR_INVALIDCALL;
  }
  if (prep->vb == NULL) {
    kqgLast_error = KQ_ERROR_IMGMAP_NO_PIXELS;
    return D3DERR_INVALIDCALL;
  }
  BYTE* data = NULL;
  // Offset and size 0 lock the whole buffer.
  const HRESULT locked = prep->vb->Lock(0, 0, &data, D3DLOCK_NOSYSLOCK);
  if (FAILED(locked) || data == NULL) {
    kqgLast_error = KQ_ERROR_IMGMAP_NO_PIXELS;
    return FAILED(locked) ? locked : D3DERR_INVALIDCALL;
  }
  // The pointer advances by the stride, not the format's size, so any padding between vertices is
  // left unwritten.
  for (int32_t i = 0; i < prep->vertex_count; i++, data += prep->vertex_stride)
    UnpackModelVertex(data, prep, i);
  // A refused unlock leaves the buffer's contents undefined: the caller
  // must not take the upload as done.
  const HRESULT unlocked = prep->vb->Unlock();
  if (FAILED(unlocked)) kqgLast_error = KQ_ERROR_IMGMAP_NO_PIXELS;
  return unlocked;
}

int PDUpdateModelVertexBuffer(kqModel* model) {
  kqModelPrep* const prep = model->prep;
  if (prep == NULL) return KQ_ERROR_NONE;
  PDCreateModelVertexBuffer(prep);
  // Must be read before the fill, which clears the error again.
  if (kqgLast_error != KQ_ERROR_NONE) return kqgLast_error;
  PDFillModelVertexBuffer(prep);
  return kqgLast_error;
}

void PDReleaseModelBuffers(kqModel* model) {
  kqModelPrep* const prep = model->prep;
  if (prep == NULL) return;
  if (prep->material_groups != NULL) {
    // Releases the index buffers of each group; the group array and the prep themselves stay
    // allocated.
    for (int32_t n = 0; n < prep->material_group_count; n++) {
      kqModelMaterialGroup* const group = &prep->material_groups[n];
      Release(&group->tri_strip.d3d_index_buffer,
              "model->prep->material_groups[n].tri_strip.d3d_index_buffer");
      Release(&group->tri_list.d3d_index_buffer,
              "model->prep->material_groups[n].tri_list.d3d_index_buffer");
    }
  }
  Release(&prep->vb, "model->prep->vb");
  Release(&prep->stencil_shadow_index_buffer, "model->prep->stencil_shadow_index_buffer");
}

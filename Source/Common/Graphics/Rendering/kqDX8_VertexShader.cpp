// The vertex-shader cache (see kqDX8_VertexShader.h). Records live in a pool
// of the memory manager, newest first in one list; a record whose shader
// could not be made keeps handle 0 and is found again like any other, so a
// failure is never retried.
#include "kqDX8_VertexShader.h"

#include <string.h>

#include "kqD3DX8.h"
#include "kqDX8_Display.h"
#include "kqDX8_RenderState.h"
#include "kq_Debug.h"
#include "kq_Memory.h"

uint32_t kqgVertex_shader_pool = 0;
kqVertexShaderRecord* kqgVertex_shader_list = NULL;
uint32_t kqgCurrent_vertex_shader = 0;

// The state's byte arrays as the record's words.
static void StateWords(uint32_t stage_coords[2], uint32_t light_types[2]) {
  memcpy(stage_coords, kqgVertex_shader_state.stage_coords, 2 * sizeof(uint32_t));
  memcpy(light_types, kqgVertex_shader_state.light_types, 2 * sizeof(uint32_t));
}

// All nine key fields against the key and the current state.
static bool RecordMatches(const kqVertexShaderRecord* record, kqVertexFormat key,
                          const uint32_t stage_coords[2], const uint32_t light_types[2]) {
  const kqVertexShaderState& state = kqgVertex_shader_state;
  return record->key == key && record->light_count == state.light_count &&
         record->flags == state.flags && record->extra == state.extra &&
         record->light_types[0] == light_types[0] && record->light_types[1] == light_types[1] &&
         record->stage_coords[0] == stage_coords[0] && record->stage_coords[1] == stage_coords[1];
}

static void SetCurrentVertexShader(uint32_t shader) {
  if (shader == kqgCurrent_vertex_shader) return;
  kqgCurrent_vertex_shader = shader;
  Direct3DDevice8->SetVertexShader(shader);
}

kqVertexShaderRecord* FindCachedVertexShader(kqVertexFormat key) {
  uint32_t stage_coords[2], light_types[2];
  StateWords(stage_coords, light_types);
  for (kqVertexShaderRecord* record = kqgVertex_shader_list; record; record = record->next)
    if (RecordMatches(record, key, stage_coords, light_types)) return record;
  return NULL;
}

// A new record at the head of the list for the key and the current state,
// with its shader generated, assembled and created; NULL when the pool gives
// none.
static kqVertexShaderRecord* MakeVertexShaderRecord(kqVertexFormat key) {
  if (!kqgVertex_shader_pool) return NULL;
  kqVertexShaderRecord* record =
      (kqVertexShaderRecord*)MemPoolAllocArg(kqgVertex_shader_pool, 0, NULL);
  if (!record) return NULL;
  record->next = kqgVertex_shader_list;
  kqgVertex_shader_list = record;

  const int generated = GenerateVertexShaderText(key);
  if (generated != KQ_ERROR_NONE) {
    kq_DebugPrintf("GenerateVertexShaderText refused key 0x%08X (error %d)", (unsigned)key,
                   generated);
    record->handle = 0;
  } else {
    record->handle = AssembleVertexShader(kqgVertex_shader_text, kqgVertex_declaration);
  }
  const kqVertexShaderState& state = kqgVertex_shader_state;
  record->key = key;
  record->light_count = state.light_count;
  record->flags = state.flags;
  record->extra = state.extra;
  StateWords(record->stage_coords, record->light_types);
  return record;
}

kqVertexShaderRecord* SelectVertexShader(kqVertexShaderRecord* hint, kqVertexFormat key) {
  if (kq_VertexFormatIsPretransformed(key)) {
    SetCurrentVertexShader(VertexFormatToFVF(key));
    return NULL;
  }
  kqVertexShaderRecord* record = NULL;
  if (hint) {
    uint32_t stage_coords[2], light_types[2];
    StateWords(stage_coords, light_types);
    if (RecordMatches(hint, key, stage_coords, light_types)) record = hint;
  }
  if (!record) record = FindCachedVertexShader(key);
  if (!record) record = MakeVertexShaderRecord(key);
  if (!record) return NULL;
  SetCurrentVertexShader(record->handle);
  return record;
}

uint32_t AssembleVertexShader(const char* text, const uint32_t* declaration) {
  LPD3DXBUFFER code = NULL, errors = NULL;
  const HRESULT assembled = D3DXAssembleShader(text, (UINT)strlen(text), 0, NULL, &code, &errors);
  if (errors) {
    // Released on every path.
    kq_DebugPrintf("%s", (const char*)errors->GetBufferPointer());
    errors->Release();
  }
  if (FAILED(assembled) || !code) {
    if (code) code->Release();
    kq_DebugPrintf("D3DXAssembleShader Falied");
    return 0;
  }
  DWORD handle = 0;
  const HRESULT created = Direct3DDevice8->CreateVertexShader(
      (const DWORD*)declaration, (const DWORD*)code->GetBufferPointer(), &handle, 0);
  code->Release();
  return SUCCEEDED(created) ? (uint32_t)handle : 0;
}

void ResetVertexShaderConstants(void) {
  kqVertexShaderState& state = kqgVertex_shader_state;
  state.flags = 0;
  state.extra = 0;
  memset(state.stage_coords, 0, sizeof state.stage_coords);
  ResetVertexShaderConstantCache();
  kq_DebugPrintf("Number of vertex shader constants being used. [%d]", 95);
  kq_DebugPrintf("Number of vertex shader constants avalible. [%d]",
                 (int)kqgDevice_caps.MaxVertexShaderConst);
  if (!kqgVertex_shader_pool)
    kqgVertex_shader_pool = MemCreatePool(sizeof(kqVertexShaderRecord), 16, 3, NULL, 0);
}

void ReleaseVertexShaders(void) {
  while (kqgVertex_shader_list) {
    kqVertexShaderRecord* record = kqgVertex_shader_list;
    kqgVertex_shader_list = record->next;
    if (record->handle && Direct3DDevice8) Direct3DDevice8->DeleteVertexShader(record->handle);
    record->handle = 0;
    MemPoolFree(kqgVertex_shader_pool, record);
  }
  if (kqgVertex_shader_pool) {
    MemDestroyPool(kqgVertex_shader_pool);
    kqgVertex_shader_pool = 0;
  }
  // The deleted handles may be given out again.
  kqgCurrent_vertex_shader = 0;
}

// Model list, reference counts and release, source face access and the
// vertex unpacking of the prep (see kq_Model.h).
#include "kq_Model.h"

#include <stddef.h>
#include <string.h>

#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Octree.h"

// Keeps a doubly linked list of reference-counted models, tears a model down when its last
// reference goes, and packs the prep's separate vertex streams into one interleaved vertex.
// Allocation links a model at the tail with one reference; the last release destroys the octree,
// unlinks the model and then frees its blocks and prep. The head's prev is the tail, so a NULL
// prev marks a model that is on no list. UnpackModelVertex works apart from the list and reads
// just a prep.
kqModel* kqgModels = NULL;
int32_t kqgModel_count = 0;

// A model a host keeps across the engine's shutdown and start-up is then on
// no list: emptying the list unlinks every member, so that releasing such a
// model later touches no list.
void kq_Model_InitList(void) {
  for (kqModel* model = kqgModels; model != NULL;) {
    // Read before the links are cleared, or the walk would stop after the first model.
    kqModel* const next = model->next;
    model->prev = NULL;
    model->next = NULL;
    model = next;
  }
  kqgModels = NULL;
  kqgModel_count = 0;
}

static void Model_Link(kqModel* model) {
  model->next = NULL;
  if (kqgModels == NULL) {
    kqgModels = model;
    // A lone model is its own tail, so a listed model has a non-NULL prev, which Model_Unlink
    // tests.
    model->prev = model;
    return;
  }
  kqModel* const tail = kqgModels->prev;
  tail->next = model;
  model->prev = tail;
  kqgModels->prev = model;
}

static void Model_Unlink(kqModel* model) {
  if (model->prev == NULL) return;  // not listed
  kqgModel_count--;
  if (model == kqgModels) {
    kqgModels = model->next;
    // The new head takes over the link to the tail. With A and B listed, removing A gives B->prev
    // = B.
    if (kqgModels != NULL) kqgModels->prev = model->prev;
  } else {
    model->prev->next = model->next;
    // Without a successor the model was the tail, so the head's prev moves back to its
    // predecessor.
    if (model->next != NULL)
      model->next->prev = model->prev;
    else
      kqgModels->prev = model->prev;
  }
  model->prev = NULL;
  model->next = NULL;
}

kqModel* kq_Model_Alloc(void) {
  kqModel* const model = (kqModel*)MemAlloc(sizeof(kqModel), KQ_MEM_ZERO);
  if (model == NULL) return NULL;
  Model_Link(model);
  kqgModel_count++;
  model->ref_count = 1;
  return model;
}

void kq_Model_AddRef(kqModel* model) {
  if (model != NULL) model->ref_count++;
}

static void FreeSourceGeometry(kqModelSourceGeometry* source) {
  if (source == NULL) return;
  MemFree(source->block);
  MemFree(source->faces);
  MemFree(source->face_indices);
  for (void* block : source->blocks) MemFree(block);
  for (void* block : source->sub.blocks) MemFree(block);
  MemFree(source);
}

static void Model_FreeExtraBlock(kqModelExtraBlock* extra) {
  if (extra == NULL) return;
  MemFree(extra->block);
  for (void* block : extra->blocks) MemFree(block);
  if (extra->entries != NULL)
    for (uint32_t i = 0; i < extra->count; i++) MemFree(extra->entries[i].block);
  MemFree(extra->entries);
  MemFree(extra);
}

static void Model_Free(kqModel* model) {
  FreeSourceGeometry(model->source);
  model->source = NULL;
  Model_FreeExtraBlock(model->extra);
  model->extra = NULL;
  kq_Model_FreePrep(model);
  MemFree(model);
}

void kq_Model_Release(kqModel* model) {
  if (model == NULL) return;
  // A count of 2 drops to 1 and returns; a count of 1 drops to 0 and the teardown runs.
  if (--model->ref_count >= 1) return;
  if (model->octree != NULL) {
    kq_Octree_Destroy(model->octree);
    model->octree = NULL;
  }
  Model_Unlink(model);
  Model_Free(model);
}

void kq_Model_FreePrep(kqModel* model) {
  kqModelPrep* const prep = model->prep;
  // Without a prep there are no buffers and no groups to walk.
  if (prep == NULL) return;
  // Must come first: the prep and its group records hold the buffer pointers, and both are freed
  // below.
  PDReleaseModelBuffers(model);
  for (kqV3* stream : prep->float3) MemFree(stream);
  for (uint8_t* stream : prep->bone_indices) MemFree(stream);
  for (uint8_t* stream : prep->weights) MemFree(stream);
  for (kqV3* stream : prep->normals) MemFree(stream);
  for (uint32_t* stream : prep->colours) MemFree(stream);
  for (kqV2* stream : prep->coords) MemFree(stream);
  if (prep->material_groups != NULL) {
    for (int32_t g = 0; g < prep->material_group_count; g++) {
      kqModelMaterialGroup* const group = &prep->material_groups[g];
      MemFree(group->tri_strip.indices);
      MemFree(group->tri_list.indices);
      // Gives back the group's one reference; the material lives on while others hold it.
      kq_ReleaseMaterial(group->material);
      group->material = NULL;
    }
  }
  MemFree(prep->material_groups);
  MemFree(prep->faces);
  MemFree(prep);
  model->prep = NULL;
}

const kqModelSourceFace* kq_Model_GetSourceFace(const kqModel* model, uint32_t index) {
  if (model == NULL || model->source == NULL || model->source->faces == NULL) return NULL;
  // The index is unsigned, so a negative number passed in becomes huge and is refused here.
  if (index >= model->source->face_count) return NULL;
  return &model->source->faces[index];
}

// ---- Vertex unpacking ---------------------------------------------------------------

// trunc(v x 127 + 127), kept inside a byte.
static uint8_t PackNormalComponent(float v) {
  const float x = v * 127.0f + 127.0f;
  // Written as a negated test so that NaN also gives 0. In range, 0.0 packs to 127, 1.0 to 254 and
  // 0.5 to 190 (190.5 truncated).
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255 : (uint8_t)(int32_t)x;
}

// trunc(v x 2047.9375), kept inside a signed short.
static int16_t PackCoordinate(float v) {
  const float x = v * 2047.9375f;
  // NaN fails the comparison too and is told apart by x != x, giving 0. An input of 1.0 packs to
  // 2047 and 16.0 to exactly 32767, the upper limit.
  if (!(x > -32768.0f)) return x != x ? 0 : -32768;
  return x >= 32767.0f ? 32767 : (int16_t)(int32_t)x;
}

static void PutByte(uint8_t* destination, const uint8_t* stream, int32_t index) {
  if (stream != NULL) *destination = stream[index];
}

// Returns the position just past the skin bytes, so the caller goes on with the normals there;
// without weights it returns d unchanged.
static uint8_t* UnpackSkin(uint8_t* d, const kqModelPrep* prep, int32_t i) {
  const uint8_t* const* const w = prep->weights;
  const uint8_t* const* const b = prep->bone_indices;
  switch (kq_VertexFormatWeights(prep->vertex_format)) {
    case 1:
      // A single bone reads no weight stream. Byte 3 is left unwritten, though the step is 4.
      PutByte(d, b[0], i);
      d[1] = 0xFF;
      d[2] = 0xFF;
      return d + 4;
    case 2:
      PutByte(d, w[0], i);
      PutByte(d + 1, w[1], i);
      PutByte(d + 2, b[0], i);
      PutByte(d + 3, b[1], i);
      return d + 4;
    case 3:
    case 4: {
      // Weights start at byte 0 and bone indices at byte 4. With three of each, bytes 3 and 7 stay
      // unwritten.
      const int n = (int)kq_VertexFormatWeights(prep->vertex_format);
      for (int k = 0; k < n; k++) PutByte(d + k, w[k], i);
      for (int k = 0; k < n; k++) PutByte(d + 4 + k, b[k], i);
      return d + 8;
    }
    default: return d;
  }
}

// Each loop steps d in its header, so a skipped stream does not shift later elements. One float3,
// no skin, one packed normal and two packed sets put the normal at 12 and the sets at 16 and 20.
void UnpackModelVertex(uint8_t* d, const kqModelPrep* prep, int32_t i) {
  const kqVertexFormat key = prep->vertex_format;
  for (uint32_t k = 0; k < kq_VertexFormatFloat3Count(key); k++, d += 12)
    if (prep->float3[k] != NULL) memcpy(d, &prep->float3[k][i], 12);

  d = UnpackSkin(d, prep, i);

  const bool packed_normals = (key & KQ_VF_PACKED_NORMALS) != 0;
  for (uint32_t k = 0; k < kq_VertexFormatNormalCount(key); k++, d += packed_normals ? 4 : 12) {
    const kqV3* const stream = prep->normals[k];
    if (stream == NULL) continue;
    if (!packed_normals) {
      memcpy(d, &stream[i], 12);
      continue;
    }
    // Components go in reverse order: the normal (0, 0, 1) becomes the bytes 254, 127, 127, 0.
    d[0] = PackNormalComponent(stream[i].v[2]);
    d[1] = PackNormalComponent(stream[i].v[1]);
    d[2] = PackNormalComponent(stream[i].v[0]);
    d[3] = 0;
  }

  for (uint32_t k = 0; k < kq_VertexFormatColourCount(key); k++, d += 4)
    if (prep->colours[k] != NULL) memcpy(d, &prep->colours[k][i], 4);

  // The key may name up to seven sets; the prep holds three streams.
  const bool packed_coords = (key & KQ_VF_PACKED_COORDS) != 0;
  for (uint32_t k = 0; k < kq_VertexFormatCoordCount(key); k++, d += packed_coords ? 4 : 8) {
    // k is tested before the array is read, so sets from the fourth on are stepped over as missing
    // streams.
    const kqV2* const stream = k < KQ_PREP_STREAMS ? prep->coords[k] : NULL;
    if (stream == NULL) continue;
    if (!packed_coords) {
      memcpy(d, &stream[i], 8);
      continue;
    }
    const int16_t uv[2] = {PackCoordinate(stream[i].x), PackCoordinate(stream[i].y)};
    memcpy(d, uv, 4);
  }
}

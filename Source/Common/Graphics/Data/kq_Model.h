// Reference-counted models shown by model lumps, with their render-ready
// geometry (the prep): faces, vertex streams, material groups with their
// strip and list index buffers, the Direct3D 8 vertex buffer and the
// stencil-shadow index buffer. Models are made by loaders outside the
// engine; the engine keeps the list, releases models and builds the vertex
// buffer from the prep's streams (kqDX8_ModelUpdate.cpp).
#pragma once

#include <stdint.h>

#include "kq_Vector.h"
#include "kq_VertexFormat.h"

struct kqDynElement;
struct kqMaterial;
struct kqOctree;
struct IDirect3DVertexBuffer8;
struct IDirect3DIndexBuffer8;

// A source face record: corner indices, plane normal and edge flags.
struct kqModelSourceFace {
  uint32_t a, b, c;
  kqV3 normal;
  uint16_t edge_flags;
  uint16_t pad;
  kqMaterial* material;
};

static_assert(sizeof(kqModelSourceFace) == 32, "a source face record is eight words");

// The model's source data; every block is the model's and goes with it.
struct kqModelSourceGeometry {
  void* block;
  kqModelSourceFace* faces;  // the source face records, or NULL
  uint32_t* face_indices;    // per prep face, its source face record; or NULL
  void* blocks[2];
  struct {
    void* blocks[2];
  } sub;
  uint32_t face_count;  // entries in faces
};

struct kqModelExtraEntry {
  void* block;  // owned by the entry
};

// A record of buffers; every block is the model's and goes with it.
struct kqModelExtraBlock {
  void* block;
  uint32_t count;  // entries
  void* blocks[2];
  kqModelExtraEntry* entries;
};

// One prep face: three vertex indices, its material group and flags.
struct kqModelFace {
  uint32_t v[3];
  uint16_t group;
  uint16_t flags;
};

static_assert(sizeof(kqModelFace) == 16, "a prep face is four words");

// An index array and the Direct3D index buffer made from it.
struct kqModelIndices {
  uint16_t* indices;
  uint32_t count;
  IDirect3DIndexBuffer8* d3d_index_buffer;
};

struct kqModelMaterialGroup {
  kqMaterial* material;  // the group holds one reference
  kqModelIndices tri_strip;
  kqModelIndices tri_list;
};

// kqModelPrep.flags (the vertex lock pair of the face accessors).
enum : uint32_t { KQ_PREP_VERTICES_MODIFIED = 0x4000, KQ_PREP_VERTICES_LOCKED = 0x8000 };

enum { KQ_PREP_STREAMS = 3, KQ_PREP_SKIN_STREAMS = 4 };

struct kqModelPrep {
  uint32_t flags;
  int32_t face_count;
  kqModelFace* faces;
  int32_t vertex_count;
  int32_t material_group_count;
  kqModelMaterialGroup* material_groups;
  IDirect3DVertexBuffer8* vb;  // NULL until built
  IDirect3DIndexBuffer8* stencil_shadow_index_buffer;
  kqVertexFormat vertex_format;  // the layout of one vertex in vb
  uint32_t vertex_stride;        // bytes per vertex in vb
  // One array per stream, indexed by vertex; NULL streams are allowed.
  kqV3* float3[KQ_PREP_STREAMS];  // the first holds the positions
  kqV3* normals[KQ_PREP_STREAMS];
  uint32_t* colours[KQ_PREP_STREAMS];
  kqV2* coords[KQ_PREP_STREAMS];
  uint8_t* bone_indices[KQ_PREP_SKIN_STREAMS];
  uint8_t* weights[KQ_PREP_SKIN_STREAMS];
};

struct kqModel {
  kqDynElement* dynamics_element;  // NULL unless attached to the dynamics
  kqModelPrep* prep;               // NULL when freed
  kqModelSourceGeometry* source;   // or NULL
  kqModelExtraBlock* extra;        // or NULL
  kqOctree* octree;                // over the faces, or NULL
  int32_t ref_count;               // one per holder
  float bounds[6];                 // minimum corner, maximum corner
  kqModel *prev, *next;            // the head's previous link is the tail
};

// The model list; emptied at start-up.
extern kqModel* kqgModels;
extern int32_t kqgModel_count;

// Empty list, count 0.
void kq_Model_InitList(void);
// A zeroed model at the list's tail with reference count 1, for loaders;
// NULL without memory.
kqModel* kq_Model_Alloc(void);
// Count +1.
void kq_Model_AddRef(kqModel* model);
// Count -1; below 1 the model goes with its octree, source geometry, extra
// block and prep. NULL does nothing.
void kq_Model_Release(kqModel* model);
// Releases the prep's Direct3D buffers, frees its streams, index arrays and
// faces, releases each group's material and clears the model's prep. A
// model without a prep is left alone.
void kq_Model_FreePrep(kqModel* model);
// Source face record index of a model (for models without a prep): NULL
// without source geometry or face records, and past the last record.
const kqModelSourceFace* kq_Model_GetSourceFace(const kqModel* model, uint32_t index);

// Writes vertex index of the prep in its vertex format at destination:
// three-float elements, skin bytes, normals (packed: bytes z, y, x, 0 of
// trunc(v x 127 + 127)), colours, coordinate sets (packed: two signed
// shorts trunc(v x 2047.9375)). An element of a NULL or missing stream is
// skipped but still takes its room. Writes at most
// kq_VertexFormatSize(vertex_format) bytes.
void UnpackModelVertex(uint8_t* destination, const kqModelPrep* prep, int32_t index);

// Platform side (Direct3D 8 in the Windows build).
// (Re)creates the prep's vertex buffer when it is missing or too small and
// fills it: 0 or the error code (also left in kqgLast_error).
int PDUpdateModelVertexBuffer(kqModel* model);
// Releases every Direct3D buffer of the prep (nothing without a prep).
void PDReleaseModelBuffers(kqModel* model);

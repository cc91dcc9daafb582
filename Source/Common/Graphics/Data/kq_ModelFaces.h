// Model face access: how the physics, the dynamics and the particle denting
// read a model's prepared geometry (faces, vertex positions, face
// materials, face flags) without knowing the prep's layout, and the lock
// pair through which a caller rewrites vertex positions and has the vertex
// buffer refreshed.
//
// Face and vertex indices are the caller's to keep in range: they are not
// checked.
#pragma once

#include <stdint.h>

#include "kq_Vector.h"

struct kqModel;
struct kqMaterial;

// Modes of kq_Model_LockVertices.
enum {
  KQ_MODEL_LOCK_WRITE = 0,    // locked and modified
  KQ_MODEL_LOCK_READ = 1,     // locked only
  KQ_MODEL_LOCK_MODIFIED = 2  // modified only
};
// Option bits of kq_Model_UnlockVertices.
enum : uint32_t { KQ_MODEL_UNLOCK_UPLOAD = 0x1 };

// The prep's vertex and face counts; 0 without a prep.
int32_t kq_Model_GetVertexCount(const kqModel* model);
int32_t kq_Model_GetFaceCount(const kqModel* model);
// The face's material: the material of its source face record when the
// model's source geometry holds both its per-face index array and its
// records (and the index names a record), else its material group's.
kqMaterial* kq_Model_GetFaceMaterial(const kqModel* model, int32_t face);
// Sets the prep's locked and modified flags by mode (KQ_MODEL_LOCK_*; any
// other mode sets nothing); 0, or KQ_ERROR_MODEL_NO_PREP without a prep.
int kq_Model_LockVertices(kqModel* model, int32_t mode);
// Clears locked. When modified is set and options hold
// KQ_MODEL_UNLOCK_UPLOAD, re-uploads the vertex buffer
// (PDUpdateModelVertexBuffer); its error is answered at once with modified
// still set, so a later unlock tries again. Otherwise modified is cleared
// and the answer is 0. KQ_ERROR_MODEL_NO_PREP without a prep.
int kq_Model_UnlockVertices(kqModel* model, uint32_t options);
// Copies the positions of the face's three vertices, in index order.
void kq_Model_GetFaceVertices(const kqModel* model, int32_t face, kqV3* a, kqV3* b, kqV3* c);
// The face's u16 flags.
uint16_t kq_Model_GetFaceFlags(const kqModel* model, int32_t face);

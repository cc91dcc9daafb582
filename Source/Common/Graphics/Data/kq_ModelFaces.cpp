// Model face access and the vertex lock pair (see kq_ModelFaces.h).
#include "kq_ModelFaces.h"

#include <stddef.h>

#include "kq_Debug.h"
#include "kq_Model.h"

// Reads the counts, corner positions, flags and materials of a model's faces, and brackets vertex
// edits with a lock pair. The lock is a pair of flag bits in the prep: locking sets them by mode,
// and unlocking clears them after an optional rebuild of the vertex buffer. The counts answer 0
// without a prep, while the face accessors do not check the face number, so callers keep it below
// the face count.
int32_t kq_Model_GetVertexCount(const kqModel* model) {
  return model->prep != NULL ? model->prep->vertex_count : 0;
}

int32_t kq_Model_GetFaceCount(const kqModel* model) {
  return model->prep != NULL ? model->prep->face_count : 0;
}

kqMaterial* kq_Model_GetFaceMaterial(const kqModel* model, int32_t face) {
  const kqModelSourceGeometry* const source = model->source;
  if (source != NULL && source->face_indices != NULL && source->faces != NULL) {
    const kqModelSourceFace* const record =
        kq_Model_GetSourceFace(model, source->face_indices[face]);
    // A record index past the last record gives NULL, and the prep's material group answers
    // instead.
    if (record != NULL) return record->material;
  }
  const kqModelPrep* const prep = model->prep;
  return prep->material_groups[prep->faces[face].group].material;
}

int kq_Model_LockVertices(kqModel* model, int32_t mode) {
  kqModelPrep* const prep = model->prep;
  if (prep == NULL) return KQ_ERROR_MODEL_NO_PREP;
  switch (mode) {
    case KQ_MODEL_LOCK_WRITE:
      prep->flags |= KQ_PREP_VERTICES_LOCKED | KQ_PREP_VERTICES_MODIFIED;
      break;
    case KQ_MODEL_LOCK_READ: prep->flags |= KQ_PREP_VERTICES_LOCKED; break;
    case KQ_MODEL_LOCK_MODIFIED: prep->flags |= KQ_PREP_VERTICES_MODIFIED; break;
    default: break;
  }
  return 0;
}

int kq_Model_UnlockVertices(kqModel* model, uint32_t options) {
  kqModelPrep* const prep = model->prep;
  if (prep == NULL) return KQ_ERROR_MODEL_NO_PREP;
  prep->flags &= ~KQ_PREP_VERTICES_LOCKED;
  // The upload needs both the modified bit and the caller's option; a read-only lock on an
  // unmodified prep uploads nothing.
  if ((prep->flags & KQ_PREP_VERTICES_MODIFIED) && (options & KQ_MODEL_UNLOCK_UPLOAD)) {
    const int result = PDUpdateModelVertexBuffer(model);
    // Returning here keeps the modified bit, so a later unlock with the upload option tries again.
    if (result != 0) return result;
  }
  prep->flags &= ~KQ_PREP_VERTICES_MODIFIED;
  return 0;
}

void kq_Model_GetFaceVertices(const kqModel* model, int32_t face, kqV3* a, kqV3* b, kqV3* c) {
  const kqModelPrep* const prep = model->prep;
  const kqModelFace* const f = &prep->faces[face];
  const kqV3* const positions = prep->float3[0];
  *a = positions[f->v[0]];
  *b = positions[f->v[1]];
  *c = positions[f->v[2]];
}

uint16_t kq_Model_GetFaceFlags(const kqModel* model, int32_t face) {
  return model->prep->faces[face].flags;
}

// The "DENT" action-replay session: dents pushed into a model's vertices,
// recorded so that a replay can put them in and take them out again.
#include <stddef.h>

#include "kq_ActionReplay.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_Particle.h"

kqARSessionType* kqgDent_session = NULL;

void kq_Dent_RegisterReplay(void) {
  kqgDent_session = kq_AR_RegisterSessionType(0, DentRecordSize, 0, DentPlayback,
                                              KQ_AR_FLAG_NO_POINTER, 0, NULL, "DENT");
}

uint32_t DentRecordSize(const void*, const void* record) {
  const kqModel* const model = ((const kqDentRecord*)record)->model;
  const int32_t vertices = model != NULL ? kq_Model_GetVertexCount(model) : 0;
  return (uint32_t)vertices + KQ_DENT_SIZE_EXTRA;
}

// position += weight x (strength x s) x direction for every vertex, s the
// sign of the replay's direction: backwards takes the same dent out again.
int DentPlayback(uint32_t, void* record, uint32_t size, void*, int direction) {
  const kqDentRecord* const dent = (const kqDentRecord*)record;
  kqModel* const model = dent->model;
  if (model == NULL) return 0;
  const int32_t vertices = kq_Model_GetVertexCount(model);
  // A record written for a model that has since grown holds too few weights.
  if (size < KQ_DENT_HEADER_BYTES || size - KQ_DENT_HEADER_BYTES < (uint32_t)vertices) return 0;
  if (kq_Model_LockVertices(model, KQ_MODEL_LOCK_WRITE) != 0) return 0;
  kqV3* const positions = model->prep->float3[0];
  if (positions != NULL) {
    const float strength = direction < 0 ? -dent->strength : dent->strength;
    for (int32_t i = 0; i < vertices; i++) {
      const float push = (float)dent->weights[i] * strength;
      for (int k = 0; k < 3; k++) positions[i].v[k] += push * dent->direction.v[k];
    }
  }
  kq_Model_UnlockVertices(model, KQ_MODEL_UNLOCK_UPLOAD);
  return 0;
}

// Host stand-ins for the Direct3D side of models: there is no device, so a
// prep never holds a buffer and none can be made.
#include "kq_Model.h"

#include <stddef.h>

#include "kq_Debug.h"

int PDUpdateModelVertexBuffer(kqModel* model) {
  kqgLast_error = KQ_ERROR_NONE;
  if (model->prep == NULL || model->prep->vertex_count <= 0) return KQ_ERROR_NONE;
  kqgLast_error = KQ_ERROR_NO_MEMORY;
  return kqgLast_error;
}

void PDReleaseModelBuffers(kqModel*) {}

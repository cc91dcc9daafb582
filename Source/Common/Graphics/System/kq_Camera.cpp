// Camera payloads.
#include "kq_Camera.h"

#include <stddef.h>

#include "kq_Memory.h"

// Allocates a zeroed camera payload that starts with one reference, or returns NULL when
// allocation fails.
kqCamera* kq_Camera_CreatePayload(float fov_degrees) {
  kqCamera* const camera = (kqCamera*)MemAlloc(sizeof(kqCamera), KQ_MEM_ZERO);
  if (camera == NULL) return NULL;
  camera->fov_degrees = fov_degrees;
  camera->ref_count = 1;
  return camera;
}

// The camera payload of camera lumps.
#pragma once

#include <stdint.h>

struct kqCamera {
  float fov_degrees;
  int32_t ref_count;
};

// Camera payload with the field of view in degrees, reference count 1; NULL
// without memory.
kqCamera* kq_Camera_CreatePayload(float fov_degrees);

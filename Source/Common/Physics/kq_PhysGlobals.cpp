/*
 * Gives the collision pass's shared globals their storage, each starting at zero or NULL until the
 * pass or host sets it.
 */
#include "kq_PhysGlobals.h"

#include <stddef.h>

float kqgPhys_tolerance2 = 0.0f;
int32_t kqgPhys_round = 0;
uint32_t kqgPhys_ring_merged = 0;
uint32_t kqgPhys_static_contact = 0;
uint32_t kqgPhys_lcp_failed[KQ_PHYS_FAILED_WORDS] = {0, 0, 0, 0, 0};
int32_t kqgPhys_friction_rounds = 0;
float kqgRepeat_push = 0.0f;
kqPhysBody* kqgRepeat_body_a = NULL;
kqPhysBody* kqgRepeat_body_b = NULL;
uint32_t kqgLimit_callbacks_pending = 0;

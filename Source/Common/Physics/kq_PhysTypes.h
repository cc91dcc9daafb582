// TEMPORARY stand-in until the shared physics records land.
#ifndef KQ_PHYSTYPES_H
#define KQ_PHYSTYPES_H
#include <stdint.h>
struct kqJointSystem {
  uint32_t n;
  float* factor;
  int32_t state;
  float* stored_speeds;
};
extern float* kqgLCP_factor_area;
#endif

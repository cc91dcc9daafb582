// Target speeds of angular rows.
#include "kq_PhysRows.h"

static inline float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

// s = (1 - 0.9 f) (nB . wB - nA . wA) + 0.001; floor = -value / step + 0.001.
// A row closing slower than 0.001 asks for a quarter of its opening speed,
// or the floor when that is more; otherwise it meets the floor halfway.
int AngularRowSpeed(const kqContactRow* row, float* speed) {
  float s = -Dot(row->normalA, row->bodyA->omega);
  if (row->bodyB) s += Dot(row->normalB, row->bodyB->omega);
  s = (1.0f - 0.9f * row->fraction) * s + 0.001f;
  const float floor = -(row->value / KQ_PHYS_STEP_SECONDS) + 0.001f;
  if (s < 0.001f) {
    s = -0.25f * s;
    if (floor > s) s = floor;
  } else if (floor > s) {
    s = (s + floor) / 2.0f;
  }
  *speed = s;
  return 1;
}

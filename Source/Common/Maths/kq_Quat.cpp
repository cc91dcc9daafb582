// Quaternions and rotation matrices.
#include "kq_Quat.h"

#include <math.h>

void kq_Quat_Normalise(kqQuat* q) {
  const float len = sqrtf(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
  q->x /= len;
  q->y /= len;
  q->z /= len;
  q->w /= len;
}

//   | 1 - 2(y^2 + z^2)   2(xy + zw)         2(xz - yw)       |
//   | 2(xy - zw)         1 - 2(x^2 + z^2)   2(yz + xw)       |
//   | 2(xz + yw)         2(yz - xw)         1 - 2(x^2 + y^2) |
static void QuatToRows(kqV3* m, const kqQuat* q) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  kq_V3_Set(&m[0], 1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w));
  kq_V3_Set(&m[1], 2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w));
  kq_V3_Set(&m[2], 2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y));
}

kqM33* kq_Quat_ToM33(kqM33* m, const kqQuat* q) {
  QuatToRows(m->row, q);
  return m;
}

kqM34* kq_Quat_ToM33(kqM34* m, const kqQuat* q) {
  QuatToRows(m->row, q);
  return m;
}

// With a non-negative trace, w comes from the trace (4w^2 = trace + 1);
// otherwise the component of the largest diagonal element i is found first
// (4q[i]^2 = m[i][i] - m[j][j] - m[k][k] + 1), which keeps the square root
// away from zero.
static void RowsToQuat(kqQuat* q, const kqV3* m) {
  const float trace = m[0].v[0] + m[1].v[1] + m[2].v[2];
  if (trace >= 0.0f) {
    const float r = sqrtf(trace + 1.0f);
    const float f = 0.5f / r;
    q->w = 0.5f * r;
    q->x = (m[1].v[2] - m[2].v[1]) * f;
    q->y = (m[2].v[0] - m[0].v[2]) * f;
    q->z = (m[0].v[1] - m[1].v[0]) * f;
    return;
  }
  int i = 0;
  if (m[1].v[1] > m[0].v[0]) i = 1;
  if (m[2].v[2] > m[i].v[i]) i = 2;
  const int j = (i + 1) % 3;
  const int k = (j + 1) % 3;
  const float r = sqrtf(m[i].v[i] - (m[k].v[k] + m[j].v[j]) + 1.0f);
  const float f = 0.5f / r;
  float v[3];
  v[i] = 0.5f * r;
  v[j] = (m[i].v[j] + m[j].v[i]) * f;
  v[k] = (m[i].v[k] + m[k].v[i]) * f;
  q->x = v[0];
  q->y = v[1];
  q->z = v[2];
  q->w = (m[j].v[k] - m[k].v[j]) * f;
}

void kq_Quat_FromM33(kqQuat* q, const kqM33* m) { RowsToQuat(q, m->row); }
void kq_Quat_FromM33(kqQuat* q, const kqM34* m) { RowsToQuat(q, m->row); }
void kq_Quat_FromM34(kqQuat* q, const kqM34* m) { RowsToQuat(q, m->row); }

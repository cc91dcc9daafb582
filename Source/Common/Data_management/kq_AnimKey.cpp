// Animation keys: the kind table, the bounded key readers, the key
// interpolators and the two blends they share (AnimEase and Slerp).
#include "kq_AnimKey.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_FileIO.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Quat.h"

#define KQ_ANIM_CODE(mode, size) (((uint32_t)(mode) << 16) + (uint32_t)(size))

const kqAnimKeyKind kqgAnim_key_kinds[KQ_ANIM_KEY_KINDS] = {
    {KQ_ANIM_CODE(KQ_ANIM_INTERPOLATED, sizeof(kqFloatKey)), HermiteFloatKey, ReadFloatKey3},
    {KQ_ANIM_CODE(KQ_ANIM_INTERPOLATED, sizeof(kqV3Key)), HermiteV3Key, ReadV3Key},
    {KQ_ANIM_CODE(KQ_ANIM_INTERPOLATED, sizeof(kqRotationKey)), RotationKey, ReadRotationKey},
    {KQ_ANIM_CODE(KQ_ANIM_INTERPOLATED, sizeof(kqParentKey)), ParentKey, ReadParentKey},
    {KQ_ANIM_CODE(KQ_ANIM_INTERPOLATED, sizeof(float)), LinearFloatKey, ReadFloatKey},
    {KQ_ANIM_CODE(KQ_ANIM_STEPPED, sizeof(float)), NULL, ReadFloatKey},
    {KQ_ANIM_CODE(KQ_ANIM_STEPPED, sizeof(uint32_t)), NULL, ReadIntKey},
};

kqAnimParents kqgAnim_parents;

const kqAnimKeyKind* kq_AnimKey_FindKind(uint32_t code) {
  for (const kqAnimKeyKind& kind : kqgAnim_key_kinds) {
    if (kind.code == code) return &kind;
  }
  return NULL;
}

// ---- Readers ----------------------------------------------------------------------------

// Non-zero when bytes more bytes lie between *data and end.
static int Fits(const uint8_t* const* data, const uint8_t* end, uint32_t bytes) {
  return *data <= end && (uint32_t)(end - *data) >= bytes;
}

// count little-endian 32-bit words into consecutive words at out. Floats go
// through as their bit patterns, so every value arrives exactly as stored.
static void ReadWords(const uint8_t** data, void* out, uint32_t count) {
  uint8_t* const bytes = (uint8_t*)out;
  for (uint32_t i = 0; i < count; i++) {
    const int32_t word = ReadStreamInt(data);
    memcpy(bytes + 4 * i, &word, 4);
  }
}

int ReadFloatKey3(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(kqFloatKey))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  ReadWords(data, key, 3);
  return 0;
}

int ReadV3Key(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(kqV3Key))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  ReadWords(data, key, 9);
  return 0;
}

int ReadRotationKey(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(kqRotationKey))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  kqRotationKey* const rotation = (kqRotationKey*)key;
  ReadWords(data, &rotation->flags, 1);
  ReadWords(data, &rotation->q, 14);
  return 0;
}

int ReadParentKey(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(kqParentKey))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  kqParentKey* const parent = (kqParentKey*)key;
  ReadWords(data, &parent->parent_index, 1);
  ReadWords(data, &parent->matrix, 12);
  return 0;
}

int ReadFloatKey(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(float))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  ReadWords(data, key, 1);
  return 0;
}

int ReadIntKey(void* key, const uint8_t** data, const uint8_t* end) {
  if (!Fits(data, end, sizeof(uint32_t))) return KQ_ERROR_PARAMETER_OUT_OF_RANGE;
  ReadWords(data, key, 1);
  return 0;
}

// ---- Interpolators ----------------------------------------------------------------------

// The Hermite basis at t:
//   h1 = 2t^3 - 3t^2 + 1, h2 = 3t^2 - 2t^3, h3 = t^3 - 2t^2 + t, h4 = t^3 - t^2
// value = h1 v0 + h2 v1 + h3 out0 + h4 in1.
struct HermiteBasis {
  float h1, h2, h3, h4;
};

static HermiteBasis Hermite(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  HermiteBasis h;
  h.h1 = 2.0f * t3 - 3.0f * t2 + 1.0f;
  h.h2 = 3.0f * t2 - 2.0f * t3;
  h.h3 = t3 - 2.0f * t2 + t;
  h.h4 = t3 - t2;
  return h;
}

void HermiteFloatKey(const void* k0, const void* k1, float t, void* out) {
  const kqFloatKey* const a = (const kqFloatKey*)k0;
  const kqFloatKey* const b = (const kqFloatKey*)k1;
  float* const value = (float*)out;
  if (t == 0.0f || a->out_tangent == KQ_ANIM_HOLD_TANGENT) {
    *value = a->value;
    return;
  }
  const HermiteBasis h = Hermite(t);
  *value = h.h1 * a->value + h.h2 * b->value + h.h3 * a->out_tangent + h.h4 * b->in_tangent;
}

void HermiteV3Key(const void* k0, const void* k1, float t, void* out) {
  const kqV3Key* const a = (const kqV3Key*)k0;
  const kqV3Key* const b = (const kqV3Key*)k1;
  kqV3* const value = (kqV3*)out;
  if (t == 0.0f || a->out_tangent.v[0] == KQ_ANIM_HOLD_TANGENT) {
    *value = a->value;
    return;
  }
  const HermiteBasis h = Hermite(t);
  for (int i = 0; i < 3; i++) {
    value->v[i] = h.h1 * a->value.v[i] + h.h2 * b->value.v[i] + h.h3 * a->out_tangent.v[i] +
                  h.h4 * b->in_tangent.v[i];
  }
}

// s = AnimEase(t, ease out of k0, ease in of k1); the squad blend
//   Slerp(Slerp(q0, q1, s), Slerp(a0, b1, s), 2 s (1 - s)).
void RotationKey(const void* k0, const void* k1, float t, void* out) {
  const kqRotationKey* const a = (const kqRotationKey*)k0;
  const kqRotationKey* const b = (const kqRotationKey*)k1;
  kqM34* const m = (kqM34*)out;
  if (t == 0.0f) {
    kq_Quat_ToM33(m, &a->q);
    return;
  }
  const float s = AnimEase(t, a->ease_out, b->ease_in);
  kqQuat p, r, q;
  Slerp(&p, &a->q, &b->q, s, 0);
  Slerp(&r, &a->a, &b->b, s, 0);
  Slerp(&q, &p, &r, 2.0f * s * (1.0f - s), 0);
  kq_Quat_ToM33(m, &q);
}

void LinearFloatKey(const void* k0, const void* k1, float t, void* out) {
  const float a = *(const float*)k0;
  const float b = *(const float*)k1;
  *(float*)out = a + (b - a) * t;
}

void ParentKey(const void* k0, const void*, float, void* out) {
  const kqParentKey* const key = (const kqParentKey*)k0;
  kqLump* const lump = (kqLump*)out;
  if (kqgAnim_parents.lumps == NULL || key->parent_index >= kqgAnim_parents.count) return;
  kqLump* const parent = kqgAnim_parents.lumps[key->parent_index];
  if (lump->parent != parent) {
    kq_Lump_Detach(lump);
    // A NULL entry leaves the lump at the top of its own tree.
    if (parent != NULL) kq_Lump_Attach(parent, lump);
  }
  kq_M34_PostMul(&lump->matrix, &key->matrix);
}

// ---- Blends -------------------------------------------------------------------------------

// k = 1 / (2 - a - b); the curve rises as k/a t^2 over [0, a], runs at
// speed 2k over [a, 1 - b] and settles as 1 - k/b (1 - t)^2.
float AnimEase(float t, float ease_in, float ease_out) {
  float a = ease_in, b = ease_out;
  // Outside 0..1 the ease curves divide by zero-length spans.
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  const float sum = a + b;
  if (sum == 0.0f) return t;
  if (sum > 1.0f) {
    a /= sum;
    b /= sum;
  }
  const float k = 1.0f / (2.0f - a - b);
  if (t < a) return k / a * t * t;
  if (t < 1.0f - b) return k * (2.0f * t - a);
  const float u = 1.0f - t;
  return 1.0f - k / b * u * u;
}

// Below this 1 - |c| the two rotations are too close (or too nearly
// opposite) for sin(theta) to divide by.
#define KQ_SLERP_LINEAR_LIMIT 1e-5f

// c = q0.q1, theta = arccos c in degrees, phi = (theta + 180 n) t:
//   out = sin(theta - phi) / sin(theta) q0 + sin(phi) / sin(theta) q1.
void Slerp(kqQuat* out, const kqQuat* q0, const kqQuat* q1, float t, int16_t extra_half_turns) {
  const kqQuat a = *q0;
  kqQuat b = *q1;
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  float w0, w1;
  if (1.0f - c <= KQ_SLERP_LINEAR_LIMIT) {
    w0 = 1.0f - c * t;
    w1 = t;
  } else if (1.0f + c <= KQ_SLERP_LINEAR_LIMIT) {
    // q1 is -q0 up to rounding: the same rotation. Blending towards -q1
    // keeps the result on it instead of dividing by sin(180).
    b.x = -b.x;
    b.y = -b.y;
    b.z = -b.z;
    b.w = -b.w;
    w0 = 1.0f + c * t;
    w1 = t;
  } else {
    const float theta = kq_ArcCos(c) * 57.29578f;
    const float phi = (theta + 180.0f * (float)extra_half_turns) * t;
    const float sin_theta = sinf(theta * KQ_DEG_TO_RAD);
    w0 = sinf((theta - phi) * KQ_DEG_TO_RAD) / sin_theta;
    w1 = sinf(phi * KQ_DEG_TO_RAD) / sin_theta;
  }
  out->x = w0 * a.x + w1 * b.x;
  out->y = w0 * a.y + w1 * b.y;
  out->z = w0 * a.z + w1 * b.z;
  out->w = w0 * a.w + w1 * b.w;
}

// Float quantisation (see kq_Quantise.h).
//
// Every conversion to an integer truncates toward zero explicitly and
// saturates, so the rounding mode of the floating-point unit is never
// touched and a value out of range never reaches an undefined conversion.
#include "kq_Quantise.h"

#include "kq_Quat.h"

namespace {

const float kInvU5 = 1.0f / 30.0f;
const float kInvU7 = 1.0f / 126.0f;
const float kInvU8 = 1.0f / 254.0f;
const float kInvU14 = 1.0f / 16382.0f;
const float kInvU16 = 1.0f / 65534.0f;
const float kInvU21 = 1.0f / 2097150.0f;

// x truncated toward zero, saturated to the 32-bit range; a NaN gives 0.
int32_t TruncateToInt32(double x) {
  if (x != x) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(x);
}

float Clamp(float value, float min, float max) {
  if (value > max) value = max;
  if (value < min) value = min;
  return value;
}

// code = trunc(scaled + 0.5), the sum in single precision.
uint32_t RoundHalfUp(float scaled) {
  return static_cast<uint32_t>(TruncateToInt32(static_cast<double>(scaled + 0.5f)));
}

// (value - min) x N / (max - min): widths 5, 7, 8 and 21.
uint32_t EncodeScaledFirst(float value, float min, float max, float steps) {
  value = Clamp(value, min, max);
  return RoundHalfUp((value - min) * steps / (max - min));
}

// (value - min) / (max - min) x N: widths 14 and 16.
uint32_t EncodeDividedFirst(float value, float min, float max, float steps) {
  value = Clamp(value, min, max);
  return RoundHalfUp((value - min) / (max - min) * steps);
}

// (max - min) x code x (1/N) + min: widths 5, 7 and 8.
float DecodeRangeFirst(uint32_t code, float min, float max, float inverse_steps) {
  return (max - min) * static_cast<float>(code) * inverse_steps + min;
}

// code x (1/N) x (max - min) + min: widths 14 and 16.
float DecodeCodeFirst(uint32_t code, float min, float max, float inverse_steps) {
  return static_cast<float>(code) * inverse_steps * (max - min) + min;
}

// code x (max - min) x (1/2097150) + min: the packed vector's components.
float DecodeU21(uint32_t code, float min, float max) {
  return static_cast<float>(code) * (max - min) * kInvU21 + min;
}

}  // namespace

uint8_t kq_Quant_EncodeU5(float value, float min, float max) {
  return static_cast<uint8_t>(EncodeScaledFirst(value, min, max, 30.0f) & 0xFF);
}

uint8_t kq_Quant_EncodeU7(float value, float min, float max) {
  return static_cast<uint8_t>(EncodeScaledFirst(value, min, max, 126.0f) & 0xFF);
}

uint8_t kq_Quant_EncodeU8(float value, float min, float max) {
  return static_cast<uint8_t>(EncodeScaledFirst(value, min, max, 254.0f) & 0xFF);
}

uint16_t kq_Quant_EncodeU14(float value, float min, float max) {
  return static_cast<uint16_t>(EncodeDividedFirst(value, min, max, 16382.0f) & 0xFFFF);
}

uint16_t kq_Quant_EncodeU16(float value, float min, float max) {
  return static_cast<uint16_t>(EncodeDividedFirst(value, min, max, 65534.0f) & 0xFFFF);
}

uint32_t kq_Quant_EncodeU21(float value, float min, float max) {
  return EncodeScaledFirst(value, min, max, 2097150.0f);
}

// In double precision: -range scales to exactly -2^31, and -2^31 + 0.5
// truncates to -2147483647; in single precision the half would be lost.
int32_t kq_Quant_EncodeS32(float value, float range) {
  value = Clamp(value, -range, range);
  const double scaled = static_cast<double>(value) / static_cast<double>(range) * 2147483648.0;
  return TruncateToInt32(scaled + 0.5);
}

void kq_Quant_EncodeV3Packed21(uint32_t out[2], const kqV3* in, float min, float max) {
  const uint32_t x = kq_Quant_EncodeU21(in->v[0], min, max);
  const uint32_t y = kq_Quant_EncodeU21(in->v[1], min, max);
  const uint32_t z = kq_Quant_EncodeU21(in->v[2], min, max);
  out[0] = x | (y << 21);
  out[1] = (y >> 11) | (z << 10);
}

void kq_Quant_EncodeQuaternionM34(uint8_t out[8], const kqM34* in) {
  kqQuat q;
  kq_Quat_FromM34(&q, in);
  const float components[4] = {q.x, q.y, q.z, q.w};
  for (int i = 0; i < 4; i++) {
    const float c = Clamp(components[i], -1.0f, 1.0f);
    const uint32_t code = RoundHalfUp((c + 1.0f) * 0.5f * 65534.0f);
    out[2 * i] = static_cast<uint8_t>(code & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>((code >> 8) & 0xFF);
  }
}

float kq_Quant_DecodeU5(uint8_t code, float min, float max) {
  return DecodeRangeFirst(code, min, max, kInvU5);
}

float kq_Quant_DecodeU7(uint8_t code, float min, float max) {
  return DecodeRangeFirst(code, min, max, kInvU7);
}

float kq_Quant_DecodeU8(uint8_t code, float min, float max) {
  return DecodeRangeFirst(code, min, max, kInvU8);
}

float kq_Quant_DecodeU14(uint32_t code, float min, float max) {
  return DecodeCodeFirst(code & 0x3FFF, min, max, kInvU14);
}

float kq_Quant_DecodeU16(uint16_t code, float min, float max) {
  return DecodeCodeFirst(code, min, max, kInvU16);
}

float kq_Quant_DecodeS32(int32_t value, float range) {
  return static_cast<float>(value) * (1.0f / 2147483648.0f) * range;
}

void kq_Quant_DecodeV3U16(kqV3* out, const uint16_t in[3], float min, float max) {
  for (int i = 0; i < 3; i++) out->v[i] = DecodeCodeFirst(in[i], min, max, kInvU16);
}

void kq_Quant_DecodeV3Packed21(kqV3* out, const uint32_t in[2], float min, float max) {
  const uint32_t x = in[0] & 0x1FFFFF;
  const uint32_t y = ((in[1] << 11) | (in[0] >> 21)) & 0x1FFFFF;
  const uint32_t z = in[1] >> 10;
  out->v[0] = DecodeU21(x, min, max);
  out->v[1] = DecodeU21(y, min, max);
  out->v[2] = DecodeU21(z, min, max);
}

kqM34* kq_Quant_DecodeQuaternionM34(kqM34* out, const uint8_t in[8]) {
  float components[4];
  for (int i = 0; i < 4; i++) {
    const uint32_t code = static_cast<uint32_t>(in[2 * i]) | static_cast<uint32_t>(in[2 * i + 1])
                                                                 << 8;
    const float c = static_cast<float>(code) * kInvU16;
    components[i] = c + c - 1.0f;
  }
  kqQuat q = {components[0], components[1], components[2], components[3]};
  // Codes that decode to (nearly) zero name no rotation (eight bytes from a
  // message or a replay); they give the identity, never rows of NaN.
  const float length2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(length2 > 1e-12f)) q = kqQuat{0.0f, 0.0f, 0.0f, 1.0f};
  kq_Quat_Normalise(&q);
  return kq_Quat_ToM33(out, &q);
}

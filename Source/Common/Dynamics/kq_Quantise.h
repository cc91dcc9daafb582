// Float quantisation: floats of a closed interval [min, max] as small
// unsigned codes 0..N (N = 2^w - 2, so the middle of the interval has an
// exact code and the top code 2^w - 1 is never produced), signed 32-bit
// fixed point, packed vectors and a packed rotation. The network records,
// the object-pool data types and the action replay carry floats this way.
//
// Pure functions: they read their arguments, write only their output and
// keep no state. min < max is the caller's duty. The codes come out the same
// in every build (the state records of the network depend on it).
//
// Packed 3 x 21-bit vector, two 32-bit words:
//   w0 bits 0-20  x          w0 bits 21-31  y bits 0-10
//   w1 bits 0-9   y bits 11-20   w1 bits 10-31  z (bit 31 always 0)
// Packed rotation, 8 bytes: the quaternion components x, y, z, w, each a
// 16-bit code of [-1, 1] stored low byte first.
#ifndef KQ_QUANTISE_H
#define KQ_QUANTISE_H

#include <stdint.h>

#include "kq_Vector.h"

// Steps N of each code width.
enum {
  KQ_QUANT_STEPS_U5 = 30,
  KQ_QUANT_STEPS_U7 = 126,
  KQ_QUANT_STEPS_U8 = 254,
  KQ_QUANT_STEPS_U14 = 16382,
  KQ_QUANT_STEPS_U16 = 65534,
  KQ_QUANT_STEPS_U21 = 2097150
};

// Encoders: the value is clamped to [min, max] (a NaN converts to an
// unspecified code), scaled to 0..N and rounded half up.
uint8_t kq_Quant_EncodeU5(float value, float min, float max);  // code in the low 5 bits
uint8_t kq_Quant_EncodeU7(float value, float min, float max);
uint8_t kq_Quant_EncodeU8(float value, float min, float max);
uint16_t kq_Quant_EncodeU14(float value, float min, float max);
uint16_t kq_Quant_EncodeU16(float value, float min, float max);
uint32_t kq_Quant_EncodeU21(float value, float min, float max);
// value / range x 2^31 of the value clamped to [-range, +range], the half
// added and truncated toward zero: +range gives 2147483647 (saturated),
// -range -2147483647, and small negative values round toward zero.
int32_t kq_Quant_EncodeS32(float value, float range);
// Three 21-bit codes packed into out[0] and out[1] (layout above).
void kq_Quant_EncodeV3Packed21(uint32_t out[2], const kqV3* in, float min, float max);
// The quaternion of the rotation rows of the matrix (which need not be
// orthonormal), packed into 8 bytes (layout above).
void kq_Quant_EncodeQuaternionM34(uint8_t out[8], const kqM34* in);

// Decoders: code x (max - min) / N + min, with 1/N a single-precision
// constant. The 7-bit decoder takes the byte as it is (callers strip bit
// 7); the 14-bit one ignores every bit above bit 13.
float kq_Quant_DecodeU5(uint8_t code, float min, float max);
float kq_Quant_DecodeU7(uint8_t code, float min, float max);
float kq_Quant_DecodeU8(uint8_t code, float min, float max);
float kq_Quant_DecodeU14(uint32_t code, float min, float max);
float kq_Quant_DecodeU16(uint16_t code, float min, float max);
// code x 2^-31 x range.
float kq_Quant_DecodeS32(int32_t value, float range);
// Three 16-bit codes x, y, z.
void kq_Quant_DecodeV3U16(kqV3* out, const uint16_t in[3], float min, float max);
void kq_Quant_DecodeV3Packed21(kqV3* out, const uint32_t in[2], float min, float max);
// Writes the rotation rows of the normalised packed quaternion into out; its
// translation row is left as it was. Answers out.
kqM34* kq_Quant_DecodeQuaternionM34(kqM34* out, const uint8_t in[8]);

#endif

// Quantisation per second: a 3-vector into the packed 21-bit form and a
// matrix's rotation into the packed quaternion, each against a plain
// truncating conversion of the same floats (ratio engine / plain).
#include <chrono>
#include <cstdio>

#include "kq_Matrix.h"
#include "kq_Quantise.h"
#include "kq_Quat.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Must stay a power of two: the loops wrap their index with & (kCount - 1). With 1000 the mask
// would be 999, which has gaps in its bits, and some inputs would never be picked.
const int kCount = 1024;
kqV3 gVectors[kCount];
kqM34 gMatrices[kCount];
uint32_t gPacked[kCount][2];
uint8_t gBytes[kCount][8];
// Volatile, so the stores of the checksum must happen and the encoded results feeding it count as
// used. Without this the optimiser could drop the timed work.
volatile uint32_t gSink;

uint32_t Checksum() {
  uint32_t sum = 0;
  for (int i = 0; i < kCount; i++) sum += gPacked[i][0] ^ gPacked[i][1] ^ gBytes[i][3];
  return sum;
}

// (v - min) x N / (max - min), truncated, without clamping or rounding.
void PlainVector(uint32_t out[2], const kqV3* v, float min, float max) {
  // Nothing clamps, so v must lie in min..max and max must differ from min. The top code 2097150
  // fits 21 bits. For -10000..10000 the scale is 104.8575, and 0 becomes 1048575.
  const float scale = 2097150.0f / (max - min);
  const uint32_t x = (uint32_t)((v->v[0] - min) * scale);
  const uint32_t y = (uint32_t)((v->v[1] - min) * scale);
  const uint32_t z = (uint32_t)((v->v[2] - min) * scale);
  // y straddles the words: its low 11 bits fill bits 21 to 31 here, its upper 10 bits start the
  // second word, and z follows from bit 10, leaving bit 31 clear.
  out[0] = x | (y << 21);
  out[1] = (y >> 11) | (z << 10);
}

void PlainQuaternion(uint8_t out[8], const kqM34* m) {
  kqQuat q;
  kq_Quat_FromM34(&q, m);
  const float c[4] = {q.x, q.y, q.z, q.w};
  for (int i = 0; i < 4; i++) {
    // Maps -1..1 to 0..65534, stored low byte first: 0.5 gives 49150.5, cut to 49150 (0xBFFE), so
    // bytes FE, BF.
    const uint32_t code = (uint32_t)((c[i] + 1.0f) * 32767.0f);
    out[2 * i] = (uint8_t)code;
    out[2 * i + 1] = (uint8_t)(code >> 8);
  }
}

struct Rates {
  double engine, plain;
};

// Adding p shifts the inputs by one each pass, so slot 0 takes vector 0, then vector 1. The clock
// is read before Checksum, which keeps the summing out of both times.
Rates MeasureVectors(int passes) {
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      kq_Quant_EncodeV3Packed21(gPacked[i], &gVectors[(i + p) & (kCount - 1)], -10000.0f, 10000.0f);
  const double engine = Seconds(start);
  gSink = Checksum();
  start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      PlainVector(gPacked[i], &gVectors[(i + p) & (kCount - 1)], -10000.0f, 10000.0f);
  const double plain = Seconds(start);
  gSink = Checksum();
  const double n = (double)passes * kCount;
  return {n / engine, n / plain};
}

Rates MeasureQuaternions(int passes) {
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++)
      kq_Quant_EncodeQuaternionM34(gBytes[i], &gMatrices[(i + p) & (kCount - 1)]);
  const double engine = Seconds(start);
  gSink = Checksum();
  start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; p++)
    for (int i = 0; i < kCount; i++) PlainQuaternion(gBytes[i], &gMatrices[(i + p) & (kCount - 1)]);
  const double plain = Seconds(start);
  gSink = Checksum();
  const double n = (double)passes * kCount;
  return {n / engine, n / plain};
}

}  // namespace

int main() {
  for (int i = 0; i < kCount; i++) {
    kq_V3_Set(&gVectors[i], (float)(i * 17 % 20000) - 10000.0f, (float)(i % 300) * 3.5f,
              -(float)(i % 977) * 9.0f);
    // x is at least 1, so the axis is never zero, though it isn't unit length.
    kqV3 axis = {{1.0f + i % 7, 2.0f - i % 5, 0.5f + i % 3}};
    kq_M34_RotationAxis(&gMatrices[i], &axis, (float)(i % 360));
  }
  // Both routes must give nearly the same codes before their speed means anything.
  uint32_t a[2], b[2];
  kq_Quant_EncodeV3Packed21(a, &gVectors[5], -10000.0f, 10000.0f);
  PlainVector(b, &gVectors[5], -10000.0f, 10000.0f);
  // Compares the x codes of vector 5: -9915 scales to about 8912.89, which truncates to 8912 but
  // rounds to 8913, hence the tolerance of one.
  const int dx = (int)(a[0] & 0x1FFFFF) - (int)(b[0] & 0x1FFFFF);
  if (dx < -1 || dx > 1) {
    printf("the packed vector disagrees with the plain conversion\n");
    return 1;
  }

  MeasureVectors(100);  // warm up
  const Rates vectors = MeasureVectors(20000);
  const Rates quaternions = MeasureQuaternions(10000);
  printf("kq_Quant_EncodeV3Packed21:    %.0f vectors/s\n", vectors.engine);
  printf("plain truncating vector:      %.0f vectors/s\n", vectors.plain);
  printf("vectors engine/plain:         %.2f\n", vectors.engine / vectors.plain);
  printf("kq_Quant_EncodeQuaternionM34: %.0f matrices/s\n", quaternions.engine);
  printf("plain truncating quaternion:  %.0f matrices/s\n", quaternions.plain);
  printf("quaternions engine/plain:     %.2f\n", quaternions.engine / quaternions.plain);
  return 0;
}

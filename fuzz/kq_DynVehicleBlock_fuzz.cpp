// Vehicle blocks and control bytes read into a vehicle with usable ranges:
// byte 0 the kind, byte 1 the vehicle's control flags, the rest the block.
// Every value read must be finite and within its range, and writing the
// vehicle again must succeed.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "kq_FuzzFixture.h"

namespace {

// Within the range, or the one code step past its top that a received top
// code (never written) reaches: 1% of the range covers every width here.
bool Within(float value, float low, float high) {
  const float slack = (high - low) * 0.01f;
  return isfinite(value) && value >= low - slack && value <= high + slack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FuzzFixture f;
  f.Reset();
  const uint8_t kind = data[0];
  f.vehicle.control_flags = data[1];
  const uint8_t* block = data + 2;
  const int length = static_cast<int>(size - 2);

  ReadVehicleState(&f.lump[0], kind, block, length);
  ReadVehicleControls(kind, block, &f.lump[0], length);
  ReadReducedVehicleControls(&f.lump[0], block, length);
  const kqDynVehicle& v = f.vehicle;
  FUZZ_CHECK(Within(v.speed, -600, 600));
  for (int w = 0; w < 4; ++w) {
    FUZZ_CHECK(Within(v.wheel_spins[w], -600, 600));
    FUZZ_CHECK(Within(v.wheel_values[w], 0, v.wheel_limits[w]));
  }
  FUZZ_CHECK(Within(f.drivetrain.engine_value, 0, 2000));
  FUZZ_CHECK(Within(v.throttle, 0, 1) && Within(v.brake, 0, 1) && Within(v.handbrake, 0, 1));
  // A 5-bit code of 31 lies one step (a fifteenth of the range) past it.
  const float range = v.steer_range * 16.0f / 15.0f;
  const float amount = (16.0f / 15.0f) * (16.0f / 15.0f);
  FUZZ_CHECK(Within(v.steering, -range, range));
  FUZZ_CHECK(Within(v.steer_left, 0, amount) && Within(v.steer_right, 0, amount));

  uint8_t out[KQ_DYN_VEHICLE_SIZE];
  FUZZ_CHECK(WriteVehicleState(&f.lump[0], out) == KQ_DYN_VEHICLE_SIZE);
  return 0;
}

// The message transforms and the delta compression on arbitrary messages.
// Byte 0 sets the output capacity and whether controls are present, the
// rest is the message; the transforms read its counted bytes and the 4
// behind them, so the harness gives them that many (zero-filled past the
// input). No transform writes past its capacity, and every delta decodes
// back to the bytes it was made from.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kq_FuzzFixture.h"

namespace {

void CheckTransform(int length, int capacity) {
  FUZZ_CHECK(length == -1 || (length >= KQ_DYN_MESSAGE_RECORDS && length + 4 <= capacity &&
                              length <= KQ_DYN_MESSAGE_MAX_LENGTH));
}

void CheckDelta(const uint8_t* current, const uint8_t* reference, int n) {
  std::vector<uint8_t> out(n + (n + 7) / 8 + 1, 0);
  int bits = -1;
  DeltaCompressState(out.data(), &bits, current, NULL, reference, 8 * n);
  FUZZ_CHECK(bits >= 0 && bits % 8 == 0 && bits / 8 <= n + (n + 7) / 8);
  int at = 0;
  for (int group = 0; group < n; group += 8) {
    const uint8_t mask = out[at++];
    for (int k = 0; k < 8 && group + k < n; ++k) {
      const uint8_t byte = (mask >> k) & 1 ? reference[group + k] : out[at++];
      FUZZ_CHECK(byte == current[group + k]);
    }
  }
  FUZZ_CHECK(at * 8 == bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + KQ_DYN_MESSAGE_RECORDS) return 0;
  static FuzzFixture f;
  f.Reset();
  const int capacity = data[0] >> 1;
  const int controls = data[0] & 1;
  const int given = static_cast<int>(size - 1);
  const int length = data[1 + KQ_DYN_MESSAGE_LENGTH];
  const int held = given > length + 4 ? given : length + 4;
  std::vector<uint8_t> in(held, 0);
  memcpy(in.data(), data + 1, given);

  std::vector<uint8_t> out(capacity > 0 ? capacity : 1);
  CheckTransform(ConvertMessageToMinimal(out.data(), in.data(), &f.lump[0], controls, capacity),
                 capacity);
  CheckTransform(ExpandReducedMessage(out.data(), in.data(), controls, capacity, given), capacity);
  CheckTransform(StripVehicleControls(out.data(), in.data(), capacity), capacity);

  // Round trip through the reduced form with room to spare.
  std::vector<uint8_t> reduced(300), expanded(300);
  const int r = ConvertMessageToMinimal(reduced.data(), in.data(), &f.lump[0], controls, 300);
  if (r >= 0) {
    const int e = ExpandReducedMessage(expanded.data(), reduced.data(), controls, 300, r + 4);
    FUZZ_CHECK(e == -1 || memcmp(expanded.data() + 17, in.data() + 17, 20) == 0);
  }

  const int half = given / 2;
  const int n = half < KQ_DYN_DELTA_MAX_BYTES ? half : KQ_DYN_DELTA_MAX_BYTES;
  CheckDelta(data + 1, data + 1 + half, n);
  return 0;
}

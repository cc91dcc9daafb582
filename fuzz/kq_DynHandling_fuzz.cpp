// The car-handling rows fed random argument vectors: byte 0 picks the row,
// byte 1 the argument count (-2 to 5) and whether the vector is given, the
// rest are the arguments, separated by zero bytes. The handling values and
// the drivetrain stay from one input to the next, so that sets and later
// listings meet; the torque chart and the listings must always end.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kq_FuzzFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFixture f;
  static bool ready = false;
  if (!ready) {
    f.Reset();
    ready = true;
  }
  if (size < 2) return 0;
  const int row = data[0] % KQ_HANDLING_ROWS;
  const int argc = (data[1] & 0x7) - 2;
  const bool has_vector = (data[1] & 0x8) == 0;
  const bool has_drivetrain = (data[1] & 0x10) == 0;
  const bool has_handling = (data[1] & 0x20) == 0;
  f.vehicle.drivetrain = has_drivetrain ? &f.drivetrain : NULL;
  f.vehicle.handling = has_handling ? &f.handling : NULL;

  std::vector<std::string> words(argc > 0 ? argc : 0);
  size_t at = 2;
  for (std::string& word : words) {
    while (at < size && data[at] != 0) word += static_cast<char>(data[at++]);
    ++at;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  CarHandlingTable[row].handler(argc, has_vector && !argv.empty() ? argv.data() : NULL);
  PrintHandlingValue(row);
  return 0;
}

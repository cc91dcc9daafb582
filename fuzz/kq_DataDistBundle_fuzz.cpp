// The test receiver's bundle reader over arbitrary bytes: it reads only
// within the bundle, and the messages it gives back tile the bundle after
// its wire header exactly.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "kq_TestTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kqDDMessageClass classes[4] = {};
  classes[3].flags = KQ_DD_CLASS_FIXED_SIZE;
  classes[3].default_size = 20;
  std::vector<uint8_t> bundle(data, data + size);  // exactly size bytes, so overreads are caught
  std::vector<TestMessage> messages;
  if (!SplitBundle(bundle.data(), bundle.size(), classes, 4, &messages)) return 0;
  size_t total = KQ_DD_WIRE_HEADER;
  for (const TestMessage& m : messages) {
    if (m.bytes.size() < 2) abort();
    total += m.bytes.size();
  }
  if (total != size) abort();
  return 0;
}

// Received records into the fixed tree: byte 0 the kind, byte 1 the read
// flags, the rest the records and the vehicle block behind them. A refused
// message must leave every body and the vehicle as they were; an accepted
// one never takes more bytes than it was given, and measuring agrees with
// reading.
#include <stddef.h>
#include <stdint.h>

#include "kq_FuzzFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FuzzFixture f;
  f.Reset();
  const uint8_t kind = data[0];
  const uint32_t flags = data[1];
  const uint8_t* records = data + 2;
  const int length = static_cast<int>(size - 2);

  FuzzFixture before;
  memcpy(&before, &f, sizeof(f));
  const int measured = GetBufferSize(records, kind, length);
  const int counted = BufferToHierarchy(records, NULL, flags, kind, length);
  const int read = BufferToHierarchy(records, &f.body[0], flags, kind, length);
  FUZZ_CHECK(measured <= length && read <= length);
  FUZZ_CHECK(counted == measured);
  if (read < 0) FUZZ_CHECK(memcmp(&before.body, &f.body, sizeof(f.body)) == 0);
  if (read >= 0 && measured >= 0) FUZZ_CHECK(read == measured);

  BufferGetRootZVel(records, kind, length);
  ReadFullRecord(records, &f.body[1], flags, length);
  ReadMinimalRecord(records, &f.body[2], flags, length);
  kqV3 v;
  ReadAngularVelocity(&v, records, length);
  ReadLinearVelocity(&v, records, length);

  const int offset = measured > 0 ? measured : 0;
  ReadVehicleState(&f.lump[0], kind, records + offset, length - offset);
  ReadVehicleControls(kind, records + offset, &f.lump[0], length - offset);
  return 0;
}

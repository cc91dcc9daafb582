// State records of a five-body vehicle hierarchy (a chassis with four
// wheels): writing them and delta-compressing the message against the
// previous one, and reading them back into the bodies, each against a plain
// loop written here that packs or unpacks the same fields with the same
// encoders in a flat array of bodies (ratio engine / plain; under 1.5 is
// the goal).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_DynStateRecords.h"
#include "kq_Matrix.h"
#include "kq_Quantise.h"
#include "kq_Quat.h"

namespace {

// Builds 64 random poses of the hierarchy and starts timing only after the engine's records and
// the plain loop's match byte for byte. The messages from that check stay in one static array that
// the four timed lambdas share: the writers overwrite them with the same bytes and use the
// preceding state's message as delta reference, while the readers decode them into a single target
// hierarchy. Results go to a volatile sink so that the measured work can't be dropped.
enum { BODIES = 5, STATES = 64, MESSAGE = 5 * 36, PASSES = 20000 };

volatile uint32_t gSink;

// The bodies point at each other and at the transforms in the same object, so a filled one must
// stay in place: a copy would still link into the original.
struct Hierarchy {
  kqPhysBody body[BODIES];
  kqM34 transform[BODIES];
};

void RandomPose(std::mt19937& random, kqPhysBody* body) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  kqQuat q = {unit(random), unit(random), unit(random), unit(random)};
  kq_Quat_Normalise(&q);
  kq_Quat_ToM33(&body->dyn_matrix, &q);
  for (int c = 0; c < 3; ++c) {
    body->dyn_matrix.row[3].v[c] = 500.0f * unit(random);
    body->velocity.v[c] = 40.0f * unit(random);
    body->omega.v[c] = 10.0f * unit(random);
  }
}

void MakeHierarchy(Hierarchy* h, std::mt19937& random) {
  memset(h, 0, sizeof(*h));
  for (int i = 0; i < BODIES; ++i) {
    h->body[i].hierarchy_id = static_cast<uint8_t>(i);
    h->body[i].transform = &h->transform[i];
    RandomPose(random, &h->body[i]);
  }
  h->body[0].first_child = &h->body[1];
  for (int i = 1; i < BODIES; ++i) {
    h->body[i].parent = &h->body[0];
    h->body[i].next = i + 1 < BODIES ? &h->body[i + 1] : NULL;
  }
}

// ---- The plain loops -------------------------------------------------------------

void Put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

void PlainWrite(const kqPhysBody* bodies, uint8_t* out) {
  const float r = kq_DynRecords_AngularRange();
  for (int i = 0; i < BODIES; ++i, out += 36) {
    const kqPhysBody& b = bodies[i];
    // The top two bits mirror the links set in MakeHierarchy: 0x80 for the chassis, which has a
    // child, 0x40 for wheels 1 to 3, which have a following sibling, and 0 for wheel 4.
    out[0] = i == 0 ? 0x80 : (i + 1 < BODIES ? 0x40 : 0);
    out[1] = b.hierarchy_id;
    for (int c = 0; c < 3; ++c) {
      Put16(out + 2 + 2 * c, kq_Quant_EncodeU16(b.omega.v[c], -r, r));
      Put16(out + 8 + 2 * c, kq_Quant_EncodeU16(b.velocity.v[c], -150.0f, 150.0f));
      // Positions take 32 bits, stored low half first at offsets 24, 28 and 32, so the last axis
      // ends at byte 35 and completes the record.
      const uint32_t p =
          static_cast<uint32_t>(kq_Quant_EncodeS32(b.dyn_matrix.row[3].v[c], 2147483.0f));
      Put16(out + 24 + 4 * c, static_cast<uint16_t>(p));
      Put16(out + 26 + 4 * c, static_cast<uint16_t>(p >> 16));
    }
    kq_Quant_EncodeQuaternionM34(out + 14, &b.dyn_matrix);
  }
}

// A mask byte leads each group of eight: a set bit means the byte equals the reference and is left
// out, a clear bit means it follows. For 180 equal bytes only the 23 masks remain, 184 bits; if
// all differ the result is 203 bytes, exactly the size of the delta buffer in main.
void PlainDelta(uint8_t* out, int* bits, const uint8_t* current, const uint8_t* reference, int n) {
  int written = 0;
  for (int group = 0; group < n; group += 8) {
    const int mask_at = written++;
    uint8_t mask = 0;
    for (int k = 0; k < 8 && group + k < n; ++k) {
      if (current[group + k] == reference[group + k])
        mask = static_cast<uint8_t>(mask | (1 << k));
      else
        out[written++] = current[group + k];
    }
    out[mask_at] = mask;
  }
  *bits = 8 * written;
}

// Goes by array order and skips the first two bytes of each record, so neither the link bits nor
// the id steer the decoding.
void PlainRead(const uint8_t* in, kqPhysBody* bodies) {
  const float r = kq_DynRecords_AngularRange();
  for (int i = 0; i < BODIES; ++i, in += 36) {
    kqPhysBody& b = bodies[i];
    for (int c = 0; c < 3; ++c) {
      b.omega.v[c] = kq_Quant_DecodeU16(Get16(in + 2 + 2 * c), -r, r);
      b.velocity.v[c] = kq_Quant_DecodeU16(Get16(in + 8 + 2 * c), -150.0f, 150.0f);
      const uint32_t p =
          Get16(in + 24 + 4 * c) | (static_cast<uint32_t>(Get16(in + 26 + 4 * c)) << 16);
      b.dyn_matrix.row[3].v[c] = kq_Quant_DecodeS32(static_cast<int32_t>(p), 2147483.0f);
    }
    kq_Quant_DecodeQuaternionM34(&b.dyn_matrix, in + 14);
  }
}

}  // namespace

int main() {
  std::mt19937 random(48);
  static Hierarchy states[STATES];
  for (int s = 0; s < STATES; ++s) MakeHierarchy(&states[s], random);
  static uint8_t messages[STATES][MESSAGE];
  static uint8_t delta[MESSAGE + MESSAGE / 8 + 1];
  static Hierarchy target;
  MakeHierarchy(&target, random);

  // Both ways write the same bytes.
  uint8_t kind = 0;
  uint8_t plain[MESSAGE];
  for (int s = 0; s < STATES; ++s) {
    HierarchyToBuffer(&states[s].body[0], messages[s], MESSAGE, 0, &kind);
    PlainWrite(states[s].body, plain);
    // Bytes 22-23 of each record are left as they were by the engine.
    for (int i = 0; i < BODIES; ++i) plain[36 * i + 22] = plain[36 * i + 23] = 0;
    if (memcmp(plain, messages[s], MESSAGE) != 0) {
      printf("the plain loop writes other bytes\n");
      return 1;
    }
  }

  const auto write_engine = [&] {
    uint32_t sum = 0;
    for (int p = 0; p < PASSES; ++p) {
      const int s = p % STATES;
      uint8_t k = 0;
      HierarchyToBuffer(&states[s].body[0], messages[s], MESSAGE, 0, &k);
      int bits = 0;
      // Adding STATES - 1 before the modulo keeps the index from going negative: state 0 is
      // compressed against message 63, which the check above has already filled.
      DeltaCompressState(delta, &bits, messages[s], NULL, messages[(s + STATES - 1) % STATES],
                         8 * MESSAGE);
      sum += static_cast<uint32_t>(bits) + delta[3];
    }
    gSink = sum;
  };
  const auto write_plain = [&] {
    uint32_t sum = 0;
    for (int p = 0; p < PASSES; ++p) {
      const int s = p % STATES;
      PlainWrite(states[s].body, messages[s]);
      int bits = 0;
      PlainDelta(delta, &bits, messages[s], messages[(s + STATES - 1) % STATES], MESSAGE);
      sum += static_cast<uint32_t>(bits) + delta[3];
    }
    gSink = sum;
  };
  const auto read_engine = [&] {
    uint32_t sum = 0;
    for (int p = 0; p < PASSES; ++p)
      sum += static_cast<uint32_t>(
          BufferToHierarchy(messages[p % STATES], &target.body[0], 1, 1, MESSAGE));
    gSink = sum + static_cast<uint32_t>(target.body[4].velocity.v[0]);
  };
  const auto read_plain = [&] {
    for (int p = 0; p < PASSES; ++p) PlainRead(messages[p % STATES], target.body);
    gSink = static_cast<uint32_t>(target.body[4].velocity.v[0]);
  };

  // The order here fixes the indices below: 0 and 1 are the writers, 2 and 3 the readers, engine
  // first in each pair.
  const auto times = BenchInterleaved({write_engine, write_plain, read_engine, read_plain});
  BenchPrintRatio("HierarchyToBuffer + DeltaCompressState, 5", "plain loop", times[0], times[1],
                  PASSES);
  BenchPrintRatio("BufferToHierarchy, 5 bodies", "plain loop", times[2], times[3], PASSES);
  return 0;
}

// The network state records: golden bytes (the same in both builds), round
// trips over random states, hierarchies with their flags and skipped
// children, the vehicle block in each steering mode, the message transforms,
// the delta compression against a decoder written here, and the refusal of
// records that are cut short or malformed, with the bodies left byte for
// byte as they were.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kq_DynStateRecords.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Quat.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Puts one space between bytes and none after the last, so a golden string can be compared whole.
// A cell needs four chars: two digits, the space and the terminator. A count of zero gives an
// empty string.
std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char cell[4];
  for (size_t i = 0; i < count; ++i) {
    snprintf(cell, sizeof(cell), i + 1 < count ? "%02X " : "%02X", bytes[i]);
    text += cell;
  }
  return text;
}

std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

void SetIdentity(kqM34* m) { *m = *kq_M34_Identity(); }

void SetV3(kqV3* v, float x, float y, float z) {
  v->v[0] = x;
  v->v[1] = y;
  v->v[2] = z;
}

// A body whose start pose is the identity; its transform is the lump matrix.
struct SimBody {
  // The lump and the body point at each other and the transform points into the lump, so a SimBody
  // has to stay where it was built: the pointers of a copy would still lead to the source.
  kqLump lump = {};
  kqPhysBody body = {};
  SimBody() {
    lump.body = &body;
    body.lump = &lump;
    SetIdentity(&body.dyn_matrix);
    SetIdentity(&lump.matrix);
    // dyn_matrix and the lump matrix are separate storage, which lets a test tell which of the two
    // a reader wrote.
    body.transform = &lump.matrix;
  }
};

// Appends at the tail of the sibling list, so siblings keep the order of the calls and the record
// offsets used in the tests follow from it. The child's next pointer is not cleared here; it must
// be null, as it is in a fresh SimBody.
void AddChild(kqPhysBody* parent, kqPhysBody* child, uint8_t id) {
  child->parent = parent;
  child->hierarchy_id = id;
  // link addresses the pointer to be filled, first the parent's first_child and then each
  // sibling's next, so an empty list needs no branch of its own.
  kqPhysBody** link = &parent->first_child;
  while (*link != NULL) link = &(*link)->next;
  *link = child;
}

// ---- Golden bytes ----------------------------------------------------------------

TEST(DynStateRecords, MinimalRecordGoldenBytes) {
  SimBody b;
  // A velocity word spans -150 to 150 in 65534 steps, with zero at 32767. 1.0 lands on 32985.45
  // and is stored as 32985 (D9 80); -1.0 lands on 32548.55 and is stored as 32549 (25 7F).
  SetV3(&b.body.velocity, 1.0f, 0.0f, -1.0f);
  // The origin is stored in units of about a millimetre as 32-bit integers, so 1.0 becomes 1000
  // (E8 03 00 00) and 0.5 becomes 500 (F4 01 00 00).
  SetV3(&b.body.dyn_matrix.row[3], 1.0f, -2.0f, 0.5f);
  // The fill pattern makes a write past the 32 bytes of the record visible in the last eight.
  Bytes out(40, 0xAA);
  uint8_t kind = 0x01;
  ASSERT_EQ(32, HierarchyToBuffer(&b.body, out.data(), 40, 0, &kind));
  // The kind is both input and output: a lone body without a world joint gets 0x40 added, and the
  // readers need that bit to know the short layout. A caller has to store the kind after the
  // write, not before it.
  EXPECT_EQ(0x41, kind);
  // -2 m is -2000.0004 units; with the half added it truncates to -1999.
  EXPECT_EQ(
      "FF 7F FF 7F FF 7F D9 80 FF 7F 25 7F FF 7F FF 7F FF 7F FE FF "
      "E8 03 00 00 31 F8 FF FF F4 01 00 00",
      Hex(out.data(), 32));
  EXPECT_EQ("AA AA AA AA AA AA AA AA", Hex(out.data() + 32, 8));
  EXPECT_EQ(32, GetHierarchyBufferSize(&b.body, 0));
}

// A single body with a world joint is a one-record hierarchy; its bytes
// 22-23 keep what the buffer held.
TEST(DynStateRecords, WorldJointedBodyIsOneFullRecord) {
  SimBody b;
  kqPhysJoint joint = {};
  // The joint alone moves the body from the 32-byte record to the 36-byte one, which starts with a
  // flag byte and the hierarchy id. The kind therefore comes back without 0x40.
  b.body.world_joint = &joint;
  b.body.hierarchy_id = 7;
  const float r = kq_DynRecords_AngularRange();
  // These are the two ends and the middle of the range: r is stored as 65534 (FE FF), -r as 0 and
  // zero as 32767 (FF 7F). The velocity below does the same with 150.
  SetV3(&b.body.omega, r, -r, 0.0f);
  SetV3(&b.body.velocity, 150.0f, -150.0f, 0.0f);
  // Half a turn about z: the quaternion (0, 0, 1, 0).
  SetV3(&b.body.dyn_matrix.row[0], -1.0f, 0.0f, 0.0f);
  SetV3(&b.body.dyn_matrix.row[1], 0.0f, -1.0f, 0.0f);
  // 2147483 is 2^31 units, one more than a signed 32-bit integer holds, so it is stored as
  // 7FFFFFFF. The negative end has the half added and truncates to -2147483647, which is 01 00 00
  // 80.
  SetV3(&b.body.dyn_matrix.row[3], 0.0f, 2147483.0f, -2147483.0f);
  Bytes out(36, 0xAB);
  uint8_t kind = 0x01;
  ASSERT_EQ(36, GetHierarchyBufferSize(&b.body, 0));
  ASSERT_EQ(36, HierarchyToBuffer(&b.body, out.data(), 36, 0, &kind));
  EXPECT_EQ(0x01, kind);
  EXPECT_EQ(
      "00 07 FE FF 00 00 FF 7F FE FF 00 00 FF 7F FF 7F FF 7F FE FF FF 7F "
      "AB AB 00 00 00 00 FF FF FF 7F 01 00 00 80",
      Hex(out));
  EXPECT_FLOAT_EQ(19.634954f, r);
}

TEST(DynStateRecords, TwoChildHierarchyFlagsAndReadBack) {
  SimBody parent, first, second;
  AddChild(&parent.body, &first.body, 1);
  AddChild(&parent.body, &second.body, 2);
  SetV3(&first.body.velocity, 3.0f, 0.0f, 0.0f);
  SetV3(&second.body.dyn_matrix.row[3], 0.0f, 0.0f, 4.0f);
  Bytes out(108, 0);
  uint8_t kind = 0x02;
  // Three full records of 36 bytes each start at 0, 36 and 72; in each the flags are the first
  // byte and the id is the second.
  ASSERT_EQ(108, GetHierarchyBufferSize(&parent.body, 0));
  ASSERT_EQ(108, HierarchyToBuffer(&parent.body, out.data(), 108, 0, &kind));
  EXPECT_EQ(0x02, kind);
  // 0x80 on the root says that child records follow. 0x40 on the first child says that a sibling
  // comes after it, and the second child has neither bit, which ends the list.
  EXPECT_EQ(0x80, out[0]);
  EXPECT_EQ(0x40, out[36]);
  EXPECT_EQ(1, out[37]);
  EXPECT_EQ(0x00, out[72]);
  EXPECT_EQ(2, out[73]);
  EXPECT_EQ(-1, HierarchyToBuffer(&parent.body, out.data(), 107, 0, &kind));
  // No body is passed here: the size is found by following the flag bytes through the records.
  EXPECT_EQ(108, GetBufferSize(out.data(), kind, 108));

  SimBody parent2, first2, second2;
  AddChild(&parent2.body, &first2.body, 1);
  AddChild(&parent2.body, &second2.body, 2);
  // The children are left at placement 0, so the value 2 expected below can only have come from
  // the parent during the read.
  parent2.body.placement = 2;
  ASSERT_EQ(108, BufferToHierarchy(out.data(), &parent2.body, KQ_DYN_READ_STATE, kind, 108));
  // The tolerance is one step of the velocity word, the 300 wide range divided by 65534. The
  // origin is checked to one millimetre in the same way.
  EXPECT_NEAR(3.0, first2.body.velocity.v[0], 300.0 / 65534);
  EXPECT_NEAR(4.0, second2.body.dyn_matrix.row[3].v[2], 0.001);
  EXPECT_EQ(2u, first2.body.placement);
  EXPECT_EQ(2u, second2.body.placement);
}

TEST(DynStateRecords, ChildRecordOfNoChildIsSkipped) {
  SimBody parent, first, second;
  AddChild(&parent.body, &first.body, 1);
  AddChild(&parent.body, &second.body, 2);
  SetV3(&first.body.velocity, 5.0f, 0.0f, 0.0f);
  SetV3(&second.body.velocity, 6.0f, 0.0f, 0.0f);
  Bytes out(108, 0);
  uint8_t kind = 0x01;
  ASSERT_EQ(108, HierarchyToBuffer(&parent.body, out.data(), 108, 0, &kind));
  out[37] = 9;  // the first child's record now names no child

  SimBody parent2, first2, second2;
  AddChild(&parent2.body, &first2.body, 1);
  AddChild(&parent2.body, &second2.body, 2);
  // The record with the unknown id still counts towards the 108 bytes and is stepped over, so the
  // record behind it is matched with the right body.
  ASSERT_EQ(108, BufferToHierarchy(out.data(), &parent2.body, KQ_DYN_READ_STATE, kind, 108));
  EXPECT_EQ(0.0f, first2.body.velocity.v[0]);
  EXPECT_NEAR(6.0, second2.body.velocity.v[0], 300.0 / 65534);
  EXPECT_EQ(0u, first2.body.placement);

  // A root whose id is not the body's is refused.
  out[1] = 3;
  EXPECT_EQ(-1, BufferToHierarchy(out.data(), &parent2.body, KQ_DYN_READ_STATE, kind, 108));
}

// ---- Round trips ------------------------------------------------------------------

struct Random {
  // The seed is fixed and the sequence of mt19937 is set by the C++ standard, so a failing trial
  // comes back on the next run. Each test makes its own Random and does not depend on the order of
  // the tests.
  std::mt19937 engine{20261219u};
  // Dropping eight bits leaves 24, which a float holds exactly. Multiplying by 2^-24 gives a
  // fraction from 0 up to just below 1, which is then stretched over low to high.
  float In(float low, float high) {
    return low + (high - low) * static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f);
  }
};

// Four independent draws are normalised before the conversion, since only a unit quaternion gives
// a pure rotation. The origin row is left for the caller to set.
void RandomRotation(Random& random, kqM34* m) {
  kqQuat q;
  q.x = random.In(-1, 1);
  q.y = random.In(-1, 1);
  q.z = random.In(-1, 1);
  q.w = random.In(-1, 1);
  kq_Quat_Normalise(&q);
  kq_Quat_ToM33(m, &q);
}

// All values stay inside the ranges that the records can hold, so a difference after a round trip
// is rounding and not clamping.
void RandomState(Random& random, kqPhysBody* body) {
  const float r = kq_DynRecords_AngularRange();
  SetV3(&body->omega, random.In(-r, r), random.In(-r, r), random.In(-r, r));
  SetV3(&body->velocity, random.In(-150, 150), random.In(-150, 150), random.In(-150, 150));
  RandomRotation(random, &body->dyn_matrix);
  // The three axes use very different sizes: near the limit of the format, where the spacing of
  // floats dominates the error, then hundreds, then about one, where the millimetre unit
  // dominates.
  SetV3(&body->dyn_matrix.row[3], random.In(-2e6f, 2e6f), random.In(-100, 100), random.In(-1, 1));
}

// Compares a decoded body with its source within the error the format allows. The rotation is
// compared as a matrix, because a quaternion and its negative stand for the same rotation.
void ExpectStateNear(const kqPhysBody& want, const kqPhysBody& got, bool velocities) {
  // One step of an angular word: the range runs from minus to plus the angular range, hence the
  // factor 2, and is cut into 65534 steps.
  const double angular = 2.0 * kq_DynRecords_AngularRange() / 65534;
  const double linear = 300.0 / 65534;
  // One unit of the origin, plus the 1.5 units a negative value can lose to
  // the truncation toward zero, plus the float's own spacing.
  const double unit = 2147483.0 / 2147483648.0;
  for (int c = 0; c < 3; ++c) {
    if (velocities) {
      EXPECT_NEAR(want.omega.v[c], got.omega.v[c], angular);
      EXPECT_NEAR(want.velocity.v[c], got.velocity.v[c], linear);
    }
    const double origin = want.dyn_matrix.row[3].v[c];
    // At an origin of 2000000 the second term allows about 0.48, while near 1 the bound is close
    // to 0.0015. A fixed tolerance would be too tight for the one or too loose for the other.
    EXPECT_NEAR(origin, got.dyn_matrix.row[3].v[c], 1.5 * unit + fabs(origin) * 2.4e-7);
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(want.dyn_matrix.row[row].v[c], got.dyn_matrix.row[row].v[c], 2e-4);
  }
}

TEST(DynStateRecords, RoundTripsWithinTheSteps) {
  Random random;
  for (int trial = 0; trial < 200; ++trial) {
    // Both targets start at the identity with zero velocities, so what they hold afterwards comes
    // from the record alone.
    SimBody source, full, minimal;
    RandomState(random, &source.body);
    uint8_t record[36];
    ASSERT_EQ(36, WriteFullRecord(36, record, &source.body));
    ASSERT_EQ(36, ReadFullRecord(record, &full.body, KQ_DYN_READ_STATE, 36));
    ExpectStateNear(source.body, full.body, true);
    // The minimal record overwrites the first 32 bytes of the same buffer, which is possible
    // because the full record has already been read.
    ASSERT_EQ(32, WriteMinimalRecord(record, &source.body));
    ASSERT_EQ(32, ReadMinimalRecord(record, &minimal.body, KQ_DYN_READ_STATE, 32));
    ExpectStateNear(source.body, minimal.body, true);
  }
}

TEST(DynStateRecords, ReadFlagsChooseTargetAndVelocities) {
  SimBody source;
  SetV3(&source.body.velocity, 7.0f, 0.0f, 0.0f);
  SetV3(&source.body.dyn_matrix.row[3], 1.0f, 2.0f, 3.0f);
  uint8_t record[32];
  ASSERT_EQ(32, WriteMinimalRecord(record, &source.body));

  SimBody target;
  // The first flag sends the pose to the lump matrix in place of dyn_matrix, and the second leaves
  // the velocities alone. The next three checks look at each of these effects.
  ASSERT_EQ(32, ReadMinimalRecord(record, &target.body,
                                  KQ_DYN_READ_TRANSFORM | KQ_DYN_READ_NO_VELOCITIES, 32));
  EXPECT_EQ(0.0f, target.body.velocity.v[0]);
  EXPECT_EQ(0.0f, target.body.dyn_matrix.row[3].v[0]);
  EXPECT_NEAR(2.0, target.lump.matrix.row[3].v[1], 0.001);

  // Without a transform to take the pose nothing is read.
  target.body.transform = NULL;
  const kqPhysBody before = target.body;
  EXPECT_EQ(-1, ReadMinimalRecord(record, &target.body, KQ_DYN_READ_TRANSFORM, 32));
  uint8_t full[36];
  ASSERT_EQ(36, WriteFullRecord(36, full, &source.body));
  EXPECT_EQ(-1, ReadFullRecord(full, &target.body, KQ_DYN_READ_TRANSFORM, 36));
  EXPECT_EQ(0, memcmp(&before, &target.body, sizeof(before)));
  // With a null body the reader only reports the record's size, so the missing transform does not
  // matter.
  EXPECT_EQ(36, ReadFullRecord(full, NULL, KQ_DYN_READ_TRANSFORM, 36));
}

TEST(DynStateRecords, ForwardSpeedOfSingleRecords) {
  SimBody b;
  kqV3 axis;
  SetV3(&axis, 0.0f, 1.0f, 0.0f);
  // The quarter turn about y brings the body's own z axis into the world's x-y plane. A function
  // that returned the plain world z velocity would give about 0 here, not 20.
  kq_M34_RotationAxis(&b.body.dyn_matrix, &axis, 90.0f);
  // Row 2 is the body's z axis in world space; scaled by 20 it is a forward motion of 20.
  b.body.velocity = b.body.dyn_matrix.row[2];
  b.body.velocity.v[0] *= 20.0f;
  b.body.velocity.v[1] *= 20.0f;
  b.body.velocity.v[2] *= 20.0f;
  uint8_t record[32];
  ASSERT_EQ(32, WriteMinimalRecord(record, &b.body));
  EXPECT_NEAR(20.0, BufferGetRootZVel(record, KQ_DYN_KIND_SINGLE | 1, 32), 0.01);
  // The answer falls back to 0 for a kind 3 record, which carries no velocities, for a kind
  // without the single bit, and for a record one byte short.
  EXPECT_EQ(0.0f, BufferGetRootZVel(record, KQ_DYN_KIND_SINGLE | 3, 32));
  EXPECT_EQ(0.0f, BufferGetRootZVel(record, 1, 32));
  EXPECT_EQ(0.0f, BufferGetRootZVel(record, KQ_DYN_KIND_SINGLE | 1, 31));
}

// ---- The vehicle block ----------------------------------------------------------

struct TestVehicle {
  SimBody body;
  kqDynVehicle vehicle = {};
  kqDynDrivetrain drivetrain = {};
  TestVehicle() {
    vehicle.id = &body.lump;
    vehicle.drivetrain = &drivetrain;
    vehicle.steer_range = 0.5f;
    // A wheel value is coded from 0 up to its wheel's limit, so the limits must be set for the
    // wheel values to survive.
    for (int w = 0; w < 4; ++w) vehicle.wheel_limits[w] = 10.0f;
    // Building a TestVehicle drops whichever one was listed before, so a block from an earlier
    // vehicle has to be written before the next vehicle is made.
    kq_DynVehicle_ResetList();
    kqgDynVehicle_list = &vehicle;
  }
  // The list points into this object, so it is emptied before the members go away.
  ~TestVehicle() { kq_DynVehicle_ResetList(); }
  // Picks the ends and simple fractions of the ranges so that the words can be checked by hand: a
  // spin of 300 in -600 to 600 is three quarters of 65534, stored as FF BF, and a wheel value of
  // 2.5 out of 10 is one quarter, stored as 00 40.
  void SetState() {
    drivetrain.engine_value = 2000.0f;
    const float spins[4] = {600.0f, -600.0f, 0.0f, 300.0f};
    const float wheels[4] = {0.0f, 10.0f, 5.0f, 2.5f};
    for (int w = 0; w < 4; ++w) {
      vehicle.wheel_spins[w] = spins[w];
      vehicle.wheel_values[w] = wheels[w];
    }
    vehicle.throttle = 1.0f;
    vehicle.brake = 1.0f;
    vehicle.handbrake = 1.0f;
    // The value is wider than a byte on purpose: the block keeps only the low eight bits, 03 in
    // the golden bytes.
    vehicle.gear = 0x103;
  }
};

TEST(DynStateRecords, VehicleBlockGoldenBytesInEachSteeringMode) {
  // These 22 bytes are the same in each mode: engine value, speed, four spins, four wheel values,
  // then the throttle byte and the byte that brake and handbrake share.
  const char* const kWheelPart =
      "FE FF FF 7F FE FF 00 00 FF 7F FF BF 00 00 FE FF FF 7F 00 40 FE FE ";
  struct Case {
    const char* mode;
    uint32_t flags;
    float steering, left, right;
    const char* control_tail;  // bytes 22-25
  };
  // In digital mode 14 bits hold the steering angle over the steer range and the top two bits hold
  // left and right: 0.5 gives 3FFE plus 8000 for left. In analog mode the whole word is right
  // minus left, so 0.5 in -1 to 1 gives BFFF. The last byte repeats the control flags.
  const Case kCases[] = {
      {"digital", 0x0, 0.5f, 1.0f, 0.0f, "FE BF 03 00"},
      {"digital right", 0x0, -0.5f, 0.0f, 1.0f, "00 40 03 00"},
      {"analog", 0x8, 0.0f, 0.0f, 0.5f, "FF BF 03 08"},
      {"no steering data", 0x4, 0.5f, 1.0f, 0.0f, "5A 5A 03 04"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    TestVehicle v;
    v.SetState();
    v.vehicle.control_flags = c.flags;
    v.vehicle.steering = c.steering;
    v.vehicle.steer_left = c.left;
    v.vehicle.steer_right = c.right;
    // The 5A fill shows up in bytes 22-23 of the case without steering data, where the writer
    // leaves the word as it was.
    Bytes block(26, 0x5A);
    ASSERT_EQ(26, WriteVehicleState(&v.body.lump, block.data()));
    EXPECT_EQ(std::string(kWheelPart) + c.control_tail, Hex(block));
  }
}

TEST(DynStateRecords, VehicleBlockRoundTrip) {
  Random random;
  for (int trial = 0; trial < 50; ++trial) {
    TestVehicle source;
    kqDynVehicle& s = source.vehicle;
    s.control_flags = trial % 3 == 0 ? 0x8 : 0x0;
    s.steering = random.In(-0.5f, 0.5f);
    // Odd trials steer left and even ones right, never both, because the analog word carries only
    // the difference of the two and could not bring back a pair.
    s.steer_left = trial % 2 ? random.In(0, 1) : 0.0f;
    s.steer_right = trial % 2 ? 0.0f : random.In(0, 1);
    // Digital mode has a single bit for each side, so the amounts are made 0 or 1 to be able to
    // return unchanged.
    if (s.control_flags == 0) {
      s.steer_left = s.steer_left != 0.0f ? 1.0f : 0.0f;
      s.steer_right = s.steer_right != 0.0f ? 1.0f : 0.0f;
    }
    s.throttle = random.In(0, 1);
    s.brake = random.In(0, 1);
    s.handbrake = trial % 2 ? 1.0f : 0.0f;
    s.gear = trial % 7;
    s.speed = random.In(-600, 600);
    source.drivetrain.engine_value = random.In(0, 2000);
    for (int w = 0; w < 4; ++w) {
      s.wheel_spins[w] = random.In(-600, 600);
      s.wheel_values[w] = random.In(0, 10);
    }
    uint8_t block[26];
    ASSERT_EQ(26, WriteVehicleState(&source.body.lump, block));
    // The wanted values are kept first, because the block is read back into the same vehicle.
    const kqDynVehicle want = s;
    const float want_engine = source.drivetrain.engine_value;
    // Clears the controls so that matching values below must come from the block. This relies on
    // the seven floats lying next to each other in kqDynVehicle, starting at steering.
    memset(&s.steering, 0, sizeof(float) * 7);  // steering to handbrake
    s.speed = 0;
    // The two readers share the block: the first takes the engine, speed and wheel part, the
    // second the control part. The kind has the vehicle bit 0x20 set.
    ReadVehicleState(&source.body.lump, 0x21, block, 26);
    ReadVehicleControls(0x21, block, &source.body.lump, 26);
    EXPECT_NEAR(want_engine, source.drivetrain.engine_value, 2000.0 / 65534);
    EXPECT_NEAR(want.speed, s.speed, 1200.0 / 65534);
    for (int w = 0; w < 4; ++w) {
      EXPECT_NEAR(want.wheel_spins[w], s.wheel_spins[w], 1200.0 / 65534);
      EXPECT_NEAR(want.wheel_values[w], s.wheel_values[w], 10.0 / 65534);
    }
    EXPECT_NEAR(want.throttle, s.throttle, 1.0 / 254);
    EXPECT_NEAR(want.brake, s.brake, 1.0 / 126);
    EXPECT_EQ(want.handbrake, s.handbrake);
    EXPECT_EQ(want.gear, s.gear);
    EXPECT_NEAR(want.steer_left, s.steer_left, 2.0 / 65534);
    EXPECT_NEAR(want.steer_right, s.steer_right, 2.0 / 65534);
    // Only digital mode sends the steering angle itself. The tolerance is one of the 16382 steps
    // over a range that is 1.0 wide.
    if (want.control_flags == 0) {
      EXPECT_NEAR(want.steering, s.steering, 1.0 / 16382);
    }
  }
}

TEST(DynStateRecords, UnusableRangesCarryZero) {
  // None of these can be divided by to give a usable fraction, so the writer stores zero and the
  // reader returns zero, whatever the bytes say.
  const float kBad[] = {0.0f, -1.0f, NAN, INFINITY};
  for (float bad : kBad) {
    SCOPED_TRACE(bad);
    TestVehicle v;
    v.vehicle.steer_range = bad;
    v.vehicle.wheel_limits[2] = bad;
    v.vehicle.steering = 0.3f;
    v.vehicle.wheel_values[2] = 4.0f;
    uint8_t block[26];
    ASSERT_EQ(26, WriteVehicleState(&v.body.lump, block));
    // The mask leaves out the top two bits of the word, which are the left and right flags and not
    // part of the angle.
    EXPECT_EQ(0, block[22] | (block[23] & 0x3F));
    EXPECT_EQ(0, block[16] | block[17]);
    // Bytes 16-17 are the third wheel's value. Setting them and the low steering byte to nonzero
    // makes the reader's own check of the range count, not just the zeros from the writer.
    block[16] = block[17] = 0xFF;
    block[22] = 0xFF;
    ReadVehicleState(&v.body.lump, 0x21, block, 26);
    ReadVehicleControls(0x21, block, &v.body.lump, 26);
    EXPECT_EQ(0.0f, v.vehicle.wheel_values[2]);
    EXPECT_EQ(0.0f, v.vehicle.steering);

    v.vehicle.control_flags = KQ_VEHICLE_ANALOG_STEERING;
    const uint8_t control = 0x1E;  // full right
    ReadReducedVehicleControls(&v.body.lump, &control, 1);
    EXPECT_EQ(0.0f, v.vehicle.steering);
    EXPECT_EQ(0.0f, v.vehicle.steer_right);
  }
}

TEST(DynStateRecords, ReducedControlByte) {
  TestVehicle v;
  v.vehicle.steer_range = 0.5f;
  v.vehicle.control_flags = KQ_VEHICLE_ANALOG_STEERING;
  // The low five bits are the steering, from 0 for full left over 15 for straight to 30 for full
  // right. The three bits above them switch throttle, brake and handbrake fully on or off.
  const uint8_t control = 0x20 | 0x80 | 0;  // full left, throttle, handbrake
  ReadReducedVehicleControls(&v.body.lump, &control, 1);
  EXPECT_FLOAT_EQ(-0.5f, v.vehicle.steering);
  EXPECT_FLOAT_EQ(1.0f, v.vehicle.steer_left);
  EXPECT_EQ(0.0f, v.vehicle.steer_right);
  EXPECT_EQ(1.0f, v.vehicle.throttle);
  EXPECT_EQ(0.0f, v.vehicle.brake);
  EXPECT_EQ(1.0f, v.vehicle.handbrake);

  // Without a vehicle nothing is read anywhere.
  SimBody stranger;
  uint8_t block[26];
  EXPECT_EQ(-1, WriteVehicleState(&stranger.lump, block));
  // The vehicle is still listed while the calls name another lump, so a reader that took the first
  // vehicle it found would change it and fail the comparison.
  const kqDynVehicle before = v.vehicle;
  const uint8_t other = 0x5F;
  ReadReducedVehicleControls(&stranger.lump, &other, 1);
  ReadVehicleState(&stranger.lump, 0x21, block, 26);
  EXPECT_EQ(0, memcmp(&before, &v.vehicle, sizeof(before)));
}

TEST(DynStateRecords, VehicleReadersRefuseShortBlocksAndKindThree) {
  TestVehicle source;
  source.SetState();
  source.vehicle.speed = 300.0f;
  uint8_t block[26];
  ASSERT_EQ(26, WriteVehicleState(&source.body.lump, block));
  // Each reader that is given the block: the wheel part, the controls.
  struct Case {
    const char* what;
    uint8_t kind;
    int size;
    // These choose which reader gets the case. A block of 25 bytes goes to the controls reader
    // alone, since it already holds the full 20-byte wheel part and the state reader would accept
    // it.
    bool state, controls;
  };
  const Case kCases[] = {
      {"wheel part cut", 0x21, 19, true, true},       {"controls cut", 0x21, 25, false, true},
      {"kind 3 without 0x40", 0x23, 26, true, true},  {"no vehicle data", 0x27, 26, true, false},
      {"control byte missing", 0x63, 0, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TestVehicle v;
    // The copies are taken for each case from a fresh vehicle, whose values differ from those in
    // the block, so a partial read would show.
    const kqDynVehicle before = v.vehicle;
    const kqDynDrivetrain drivetrain = v.drivetrain;
    if (c.state) ReadVehicleState(&v.body.lump, c.kind, block, c.size);
    if (c.controls) ReadVehicleControls(c.kind, block, &v.body.lump, c.size);
    EXPECT_EQ(0, memcmp(&before, &v.vehicle, sizeof(before)));
    EXPECT_EQ(0, memcmp(&drivetrain, &v.drivetrain, sizeof(drivetrain)));
  }
  // The wheel part alone is enough for the wheel state.
  TestVehicle v;
  ReadVehicleState(&v.body.lump, 0x21, block, 20);
  EXPECT_NEAR(300.0, v.vehicle.speed, 0.01);
  EXPECT_EQ(0.0f, v.vehicle.throttle);
}

TEST(DynStateRecords, ReducedRecordSetsThePoseOnly) {
  SimBody source;
  SetV3(&source.body.dyn_matrix.row[3], 4.0f, 5.0f, 6.0f);
  uint8_t minimal[32];
  ASSERT_EQ(32, WriteMinimalRecord(minimal, &source.body));
  SimBody target;
  SetV3(&target.body.velocity, 9.0f, 9.0f, 9.0f);
  // A reduced record is the minimal one's rotation and origin.
  EXPECT_EQ(20, BufferToHierarchy(minimal + 12, &target.body, KQ_DYN_READ_STATE, 0x63, 20));
  EXPECT_EQ(9.0f, target.body.velocity.v[0]);
  EXPECT_NEAR(5.0, target.body.dyn_matrix.row[3].v[1], 0.001);
  EXPECT_EQ(20, BufferToHierarchy(minimal + 12, NULL, KQ_DYN_READ_STATE, 0x63, 20));
}

// ---- Messages ---------------------------------------------------------------------

// A state message of a single vehicle body: header, minimal record, vehicle
// block, extra bytes and the frame time behind the counted bytes.
Bytes VehicleMessage(TestVehicle& v, int extra) {
  Bytes m(5, 0);
  m[0] = 0x34;
  m[1] = 0x12;
  m[3] = 9;
  uint8_t kind = 0x01 | KQ_DYN_KIND_VEHICLE;
  m.resize(5 + 32 + 26);
  EXPECT_EQ(32, HierarchyToBuffer(&v.body.body, m.data() + 5, 32, 0, &kind));
  EXPECT_EQ(26, WriteVehicleState(&v.body.lump, m.data() + 37));
  for (int i = 0; i < extra; ++i) m.push_back(static_cast<uint8_t>(0xE0 + i));
  // The length is taken after the extra bytes but before the frame time, so it counts the header
  // and leaves out the last four bytes. Buffer sizes given to the transforms must allow for those
  // four as well.
  m[2] = static_cast<uint8_t>(m.size());
  m[4] = kind;
  const uint8_t frame[4] = {0x78, 0x56, 0x34, 0x12};
  m.insert(m.end(), frame, frame + 4);
  return m;
}

TEST(DynStateRecords, ReducedVehicleMessageGoldenBytes) {
  TestVehicle v;
  v.SetState();
  v.vehicle.steering = 0.5f;
  SetV3(&v.body.body.velocity, 0.0f, 0.0f, 20.0f);
  SetV3(&v.body.body.dyn_matrix.row[3], 1.0f, -2.0f, 0.5f);
  const Bytes m = VehicleMessage(v, 0);
  ASSERT_EQ(63, m[2]);
  ASSERT_EQ(0x61, m[4]);
  Bytes out(40, 0xCC);
  // The result is 5 header bytes, 20 of pose, one more byte and the control byte, 27 in all or 1B.
  // The frame time follows uncounted, so 31 bytes are needed and a buffer of 30 is refused below.
  ASSERT_EQ(27, ConvertMessageToMinimal(out.data(), m.data(), &v.body.lump, 1, 40));
  EXPECT_EQ(
      "34 12 1B 09 63 "
      "FF 7F FF 7F FF 7F FE FF E8 03 00 00 31 F8 FF FF F4 01 00 00 "
      "7F FE 78 56 34 12 CC CC CC CC CC CC CC CC CC",
      Hex(out));
  EXPECT_EQ(20, GetBufferSize(out.data() + 5, out[4], 22));
  EXPECT_EQ(-1, ConvertMessageToMinimal(out.data(), m.data(), &v.body.lump, 1, 30));

  // Analog steering goes as right - left in [-1, 1] but the control byte
  // re-decodes the word with the steer range: right 0.5 is a quarter range.
  v.vehicle.control_flags = KQ_VEHICLE_ANALOG_STEERING;
  v.vehicle.steer_right = 0.5f;
  const Bytes analog = VehicleMessage(v, 0);
  ASSERT_EQ(27, ConvertMessageToMinimal(out.data(), analog.data(), &v.body.lump, 1, 40));
  // With a steer range of 0.5 the word decodes to 0.25, which is three quarters of the way from
  // -0.5 to 0.5. In 30 steps that is 22.5, rounded up to 23; E0 is throttle, brake and handbrake
  // together.
  EXPECT_EQ(0xE0 | 23, out[26]);
}

TEST(DynStateRecords, TransformsKeepPoseAndDropExactlyTheControls) {
  Random random;
  for (int trial = 0; trial < 20; ++trial) {
    TestVehicle v;
    RandomState(random, &v.body.body);
    v.SetState();
    const int extra = trial % 5;
    const Bytes m = VehicleMessage(v, extra);
    const int length = m[2];

    // Stripped: the control part (bytes 20-25 of the block) goes.
    Bytes stripped(300, 0);
    const int stripped_length = StripVehicleControls(stripped.data(), m.data(), 300);
    ASSERT_EQ(length - 6, stripped_length);
    // The block starts at 37, so its control part is bytes 57-62 of the message. The expected
    // message is built by leaving out those six and lowering the length; the extra bytes and frame
    // time move up unchanged.
    Bytes expect(m.begin(), m.begin() + 57);
    expect.insert(expect.end(), m.begin() + 63, m.end());
    expect[2] = static_cast<uint8_t>(length - 6);
    EXPECT_EQ(Hex(expect), Hex(stripped.data(), stripped_length + 4));

    for (int controls = 0; controls <= 1; ++controls) {
      SCOPED_TRACE(controls);
      // The flag has to match the input: 1 for a message that still has its control part, 0 for
      // the stripped one.
      const Bytes& input = controls ? m : stripped;
      Bytes reduced(300, 0), expanded(300, 0);
      const int reduced_length =
          ConvertMessageToMinimal(reduced.data(), input.data(), &v.body.lump, controls, 300);
      ASSERT_EQ(26 + controls + extra, reduced_length);
      const int expanded_length =
          ExpandReducedMessage(expanded.data(), reduced.data(), controls, 300, reduced_length + 4);
      // Expanding restores the layout and length of the input but not all of its contents. The
      // pose, extra bytes and frame time return, the velocities and the vehicle block come back as
      // zeros, and the kind stays that of the reduced message.
      ASSERT_EQ(input[2], expanded_length);
      EXPECT_EQ(reduced[4], expanded[4]);
      EXPECT_EQ(Hex(input.data(), 4), Hex(expanded.data(), 4));
      EXPECT_EQ(Hex(Bytes(12, 0)), Hex(expanded.data() + 5, 12));
      EXPECT_EQ(Hex(input.data() + 17, 20), Hex(expanded.data() + 17, 20));
      EXPECT_EQ(Hex(Bytes(controls ? 26 : 20, 0)), Hex(expanded.data() + 37, controls ? 26 : 20));
      EXPECT_EQ(Hex(input.data() + input[2] - extra, extra + 4),
                Hex(expanded.data() + expanded_length - extra, extra + 4));

      // The reduced form stripped of its control byte.
      if (controls) {
        Bytes again(300, 0);
        ASSERT_EQ(reduced_length - 1, StripVehicleControls(again.data(), reduced.data(), 300));
        // The control byte is byte 26, so the bytes before it stay in place and those from 27 on
        // move down by one.
        EXPECT_EQ(Hex(reduced.data() + 5, 21), Hex(again.data() + 5, 21));
        EXPECT_EQ(Hex(reduced.data() + 27, extra + 4), Hex(again.data() + 26, extra + 4));
      }
    }
  }
}

TEST(DynStateRecords, TransformsRefuseShortOrWrongInput) {
  TestVehicle v;
  Bytes m = VehicleMessage(v, 0);
  Bytes out(300, 0x77);
  const Bytes untouched = out;
  Bytes hierarchy = m;
  // Without the 0x40 bit the kind no longer names a single body, and this transform works on
  // single bodies only.
  hierarchy[4] = 0x21;
  EXPECT_EQ(-1, ConvertMessageToMinimal(out.data(), hierarchy.data(), &v.body.lump, 1, 300));
  Bytes short_message = m;
  short_message[2] = 62;
  EXPECT_EQ(-1, ConvertMessageToMinimal(out.data(), short_message.data(), &v.body.lump, 1, 300));
  EXPECT_EQ(-1, StripVehicleControls(out.data(), short_message.data(), 62));
  Bytes reduced(300, 0);
  const int length = ConvertMessageToMinimal(reduced.data(), m.data(), &v.body.lump, 1, 300);
  ASSERT_EQ(27, length);
  // Both calls are one byte short: the reduced message is 27 bytes plus 4 of frame time, and its
  // expansion is 63 plus 4.
  EXPECT_EQ(-1, ExpandReducedMessage(out.data(), reduced.data(), 1, 300, 30));
  EXPECT_EQ(-1, ExpandReducedMessage(out.data(), reduced.data(), 1, 66, 31));
  reduced[2] = 26;
  EXPECT_EQ(-1, ExpandReducedMessage(out.data(), reduced.data(), 1, 300, 31));
  // An expansion longer than a message can be is refused.
  Bytes big(300, 0);
  // Expanding adds 36 bytes, 63 against 27, so a length of 255 would become 291, which the
  // one-byte length field cannot hold.
  big[2] = 255;
  big[4] = 0x63;
  EXPECT_EQ(-1, ExpandReducedMessage(out.data(), big.data(), 1, 300, 300));
  EXPECT_EQ(Hex(untouched), Hex(out));
}

// ---- Delta compression ------------------------------------------------------------

// Rebuilds n bytes from a delta and the reference.
Bytes Undelta(const uint8_t* delta, const uint8_t* reference, int n) {
  Bytes out;
  int at = 0;
  for (int group = 0; group < n; group += 8) {
    const uint8_t mask = delta[at++];
    for (int k = 0; k < 8 && group + k < n; ++k)
      out.push_back((mask >> k) & 1 ? reference[group + k] : delta[at++]);
  }
  return out;
}

TEST(DynStateRecords, DeltaDecodesBackToTheCurrentBytes) {
  Random random;
  for (int trial = 0; trial < 300; ++trial) {
    // Lengths run from 0 to 251, the longest that the compressor accepts.
    const int n = static_cast<int>(random.engine() % 252);
    Bytes reference(n), current(n);
    for (int i = 0; i < n; ++i) {
      reference[i] = static_cast<uint8_t>(random.engine());
      // About two bytes in three are kept equal, so most masks mix set and clear bits.
      current[i] = random.engine() % 3 ? reference[i] : static_cast<uint8_t>(random.engine());
    }
    Bytes out(300, 0x5A);
    int bits = -7;
    // The length is given in bits and rounded down to whole bytes, which the five loose bits
    // check. They are left off at 251 bytes, where they would pass the limit.
    DeltaCompressState(out.data(), &bits, current.data(), NULL, reference.data(),
                       8 * n + (n < 251 ? 5 : 0));
    ASSERT_EQ(0, bits % 8);
    int differ = 0;
    for (int i = 0; i < n; ++i) differ += current[i] != reference[i];
    // One mask byte for each started group of eight, plus one byte for each that differs.
    EXPECT_EQ(8 * ((n + 7) / 8 + differ), bits);
    EXPECT_EQ(Hex(current), Hex(Undelta(out.data(), reference.data(), n)));
    EXPECT_EQ(0x5A, out[bits / 8]);  // nothing written past the bits
  }
}

TEST(DynStateRecords, DeltaOfIdenticalBytesAndLooseMaskBits) {
  const Bytes same(20, 0x33);
  Bytes out(8, 0);
  int bits = 0;
  DeltaCompressState(out.data(), &bits, same.data(), NULL, same.data(), 16 * 8);
  EXPECT_EQ(16, bits);
  // Sixteen equal bytes cost just two full masks; the third byte shows that nothing follows them.
  EXPECT_EQ("FF FF 00", Hex(out.data(), 3));

  // 11 bytes: the last mask covers bytes 8-10; its bits 3-7 keep what the
  // buffer held.
  Bytes current = same;
  current[9] = 0x44;
  out.assign(8, 0xA0);
  DeltaCompressState(out.data(), &bits, current.data(), NULL, same.data(), 11 * 8);
  EXPECT_EQ(24, bits);
  // Only byte 9 differs, so the second mask has bits 0 and 2 set and bit 1 clear, which is 05. The
  // upper bits of the A0 fill remain and make it A5, followed by the new byte 44.
  EXPECT_EQ("FF A5 44 A0", Hex(out.data(), 4));

  // One length is negative and the other is a single bit over the limit. Both report zero bits and
  // leave the buffer alone.
  const int kBadBits[] = {-8, 8 * 251 + 1};
  for (int bad : kBadBits) {
    bits = 99;
    out.assign(8, 0xA0);
    DeltaCompressState(out.data(), &bits, current.data(), NULL, same.data(), bad);
    EXPECT_EQ(0, bits);
    EXPECT_EQ(Hex(Bytes(8, 0xA0)), Hex(out));
  }
  DeltaCompressState(out.data(), &bits, NULL, NULL, same.data(), 8);
  EXPECT_EQ(0, bits);
}

// ---- Refusals --------------------------------------------------------------------

// A three-body tree: root 0 with children 1 and 2, child 1 with child 3.
struct Tree {
  SimBody root, a, b, c;
  Tree() {
    AddChild(&root.body, &a.body, 1);
    AddChild(&root.body, &b.body, 2);
    AddChild(&a.body, &c.body, 3);
  }
  // Copies the raw bytes of the bodies, pointers included, so only snapshots of the same Tree can
  // be compared with each other.
  std::string Snapshot() const {
    std::string s;
    for (const SimBody* t : {&root, &a, &b, &c})
      s.append(reinterpret_cast<const char*>(&t->body), sizeof(kqPhysBody));
    return s;
  }
};

Bytes TreeRecords() {
  Tree source;
  // A new generator with the fixed seed gives the same records on each call.
  Random random;
  for (SimBody* t : {&source.root, &source.a, &source.b, &source.c}) RandomState(random, &t->body);
  Bytes out(144, 0);
  uint8_t kind = 1;
  EXPECT_EQ(144, HierarchyToBuffer(&source.root.body, out.data(), 144, 0, &kind));
  return out;
}

TEST(DynStateRecords, ReadersRefuseMalformedRecordsAndTouchNothing) {
  const Bytes good = TreeRecords();
  {
    // The untouched records must be accepted first; otherwise the refusals below could have some
    // other cause than the change made in each case.
    Tree tree;
    ASSERT_EQ(144, BufferToHierarchy(good.data(), &tree.root.body, 1, 1, 144));
  }
  struct Case {
    std::string what;
    Bytes records;
    int size;
    uint8_t kind;
  };
  std::vector<Case> cases;
  // Cuts at 36, 72 and 108 end exactly between records but are refused as well, since the flags
  // before the cut announce more.
  for (int cut = 0; cut < 144; ++cut) cases.push_back({"cut " + std::to_string(cut), good, cut, 1});
  // An empty record has no body data, so it may not announce siblings or children either.
  Bytes empty_sibling = good;
  empty_sibling[72] = 0x41;  // the second child empty yet claiming a sibling
  cases.push_back({"empty record with 0x40", empty_sibling, 144, 1});
  Bytes empty_children = good;
  empty_children[36] = 0x81;
  cases.push_back({"empty record with 0x80", empty_children, 144, 1});
  Bytes empty_root = good;
  empty_root[0] = 0x82;
  cases.push_back({"empty root with 0x80", empty_root, 144, 1});
  cases.push_back({"kind 3 without 0x40", good, 144, 3});
  cases.push_back({"kind 0x23 without 0x40", good, 144, 0x23});
  Bytes past_end = good;
  past_end[108] |= 0x40;  // the last child claims a sibling behind the records
  cases.push_back({"sibling past the end", past_end, 144, 1});
  Bytes grandchildren = good;
  grandchildren[108] |= 0x80;
  cases.push_back({"children past the end", grandchildren, 144, 1});
  // These use the two short layouts, each one byte below its 32 or 20 bytes.
  cases.push_back({"minimal cut", good, 31, 0x41});
  cases.push_back({"reduced cut", good, 19, 0x43});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    const std::string before = tree.Snapshot();
    // Damage in a late record must leave the earlier bodies unchanged too, so the records have to
    // be checked to the end before the first body is written. The null body and GetBufferSize must
    // come to the same verdict.
    EXPECT_EQ(-1, BufferToHierarchy(c.records.data(), &tree.root.body, 1, c.kind, c.size));
    EXPECT_EQ(-1, BufferToHierarchy(c.records.data(), NULL, 1, c.kind, c.size));
    EXPECT_EQ(-1, GetBufferSize(c.records.data(), c.kind, c.size));
    EXPECT_TRUE(before == tree.Snapshot());
  }

  // A child without a transform refuses the whole message when the pose
  // goes to the transforms.
  Tree tree;
  // The body is a grandchild of the root, so the refusal has to come before the root and its other
  // children have been given their new pose.
  tree.c.body.transform = NULL;
  const std::string before = tree.Snapshot();
  EXPECT_EQ(-1, BufferToHierarchy(good.data(), &tree.root.body, KQ_DYN_READ_TRANSFORM, 1, 144));
  EXPECT_TRUE(before == tree.Snapshot());
}

TEST(DynStateRecords, EmptyRecordsAndBadArguments) {
  // An empty record takes no bytes; an empty child ends the child list.
  Bytes records = TreeRecords();
  records[36] = 0x01;
  Tree tree;
  // Only the root's 36 bytes are used: the empty child ends the list, and the records behind it
  // are not reached although the size allows them.
  EXPECT_EQ(36, BufferToHierarchy(records.data(), &tree.root.body, 1, 1, 144));
  EXPECT_EQ(0, ReadFullRecord(records.data() + 36, &tree.a.body, 1, 1));

  SimBody b;
  uint8_t out[40];
  uint8_t kind = 0;
  EXPECT_EQ(-1, WriteFullRecord(35, out, &b.body));
  EXPECT_EQ(-1, WriteFullRecord(36, NULL, &b.body));
  EXPECT_EQ(-1, WriteFullRecord(36, out, NULL));
  EXPECT_EQ(-1, WriteMinimalRecord(out, NULL));
  EXPECT_EQ(-1, HierarchyToBuffer(&b.body, out, 31, 0, &kind));
  // A refused write leaves the kind as it was, without the 0x40 that a lone body would have
  // received.
  EXPECT_EQ(0, kind);
  EXPECT_EQ(-1, HierarchyToBuffer(NULL, out, 40, 0, &kind));
  EXPECT_EQ(-1, GetHierarchyBufferSize(NULL, 0));
  EXPECT_EQ(-1, ReadFullRecord(NULL, &b.body, 1, 36));
  EXPECT_EQ(-1, BufferToHierarchy(NULL, &b.body, 1, 1, 36));
  kqV3 v;
  // A packed vector is three 16-bit words, so five bytes are one too few and a successful write
  // returns 6.
  EXPECT_EQ(-1, ReadAngularVelocity(&v, out, 5));
  EXPECT_EQ(-1, ReadLinearVelocity(&v, out, 5));
  EXPECT_EQ(-1, WriteLinearVelocity(out, NULL));
  EXPECT_EQ(6, WriteAngularVelocity(out, &b.body.omega));
  EXPECT_EQ(NULL, kq_DynVehicle_Find(NULL));
}

}  // namespace

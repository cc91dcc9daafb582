// The network records of the dynamics (see kq_DynStateRecords.h).
#include "kq_DynStateRecords.h"

#include <math.h>
#include <string.h>

#include "kq_DynVehicle.h"
#include "kq_PhysRows.h"
#include "kq_Quantise.h"

namespace {

// A hierarchy's ids are 8-bit, so no hierarchy nests deeper than this; a
// deeper nest of received records is refused before it can exhaust the stack.
const int kMaxHierarchyDepth = 256;

// pi / step x 0.25: a quarter turn per step.
const float kAngularRange = KQ_PI / KQ_PHYS_STEP_SECONDS * 0.25f;

// The steering word: bits 0-13 the steering code, 14 right on, 15 left on.
const uint16_t kSteerCodeBits = 0x3FFF;
// These two bits share the steering word with the 14-bit code, so the code has to be masked with
// kSteerCodeBits before it is decoded. A word of 0xA000 is left on, right off and a code of
// 0x2000.
const uint16_t kSteerRightBit = 0x4000;
const uint16_t kSteerLeftBit = 0x8000;

// Bits of the reduced control byte.
const uint8_t kControlSteerBits = 0x1F;
// The low five bits hold the steering code, and these three bits hold on/off states only. The
// amount of throttle or brake is lost in the reduced form and comes back as 0.0 or 1.0.
const uint8_t kControlThrottle = 0x20;
const uint8_t kControlBrake = 0x40;
const uint8_t kControlHandbrake = 0x80;
// The brake byte of the full block is shared as well: a 7-bit brake code below and the handbrake
// in the top bit. The brake code must therefore never exceed 127.
const uint8_t kBrakeBits = 0x7F;
const uint8_t kHandbrakeBit = 0x80;

// Keeps only the low 16 bits of value, which lets Put32 pass its whole value for the low half.
void Put16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* out, uint32_t value) {
  Put16(out, value);
  Put16(out + 2, value >> 16);
}

uint16_t Get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t Get32(const uint8_t* in) {
  // The high half is widened to unsigned before the shift. A uint16_t would be promoted to a
  // signed int, and a half of 0x8000 or more would then shift into the sign bit.
  return static_cast<uint32_t>(Get16(in)) | (static_cast<uint32_t>(Get16(in + 2)) << 16);
}

// Stores three 16-bit codes in six bytes, in the order x, y, z. The range must be the one
// ReadTriple is given for the same field, since it is not stored with the codes.
void WriteTriple(uint8_t* out, const kqV3* v, float range) {
  for (int c = 0; c < 3; ++c) Put16(out + 2 * c, kq_Quant_EncodeU16(v->v[c], -range, range));
}

void ReadTriple(kqV3* out, const uint8_t* in, float range) {
  for (int c = 0; c < 3; ++c) out->v[c] = kq_Quant_DecodeU16(Get16(in + 2 * c), -range, range);
}

// The rotation rows as a packed quaternion, the origin as three S32 codes.
void WritePose(uint8_t* rotation, uint8_t* position, const kqM34* matrix) {
  // The rotation is taken from the matrix itself. Row 3 is the origin and is stored separately, as
  // signed codes whose bit pattern passes through uint32_t unchanged.
  kq_Quant_EncodeQuaternionM34(rotation, matrix);
  for (int c = 0; c < 3; ++c)
    Put32(position + 4 * c,
          static_cast<uint32_t>(kq_Quant_EncodeS32(matrix->row[3].v[c], KQ_DYN_POSITION_RANGE)));
}

// The inverse of WritePose: the quaternion is decoded into the matrix first, then the three origin
// values go into row 3. The rotation and position pointers are separate because their offsets
// differ between the record kinds.
void ReadPose(kqM34* matrix, const uint8_t* rotation, const uint8_t* position) {
  kq_Quant_DecodeQuaternionM34(matrix, rotation);
  for (int c = 0; c < 3; ++c)
    matrix->row[3].v[c] =
        kq_Quant_DecodeS32(static_cast<int32_t>(Get32(position + 4 * c)), KQ_DYN_POSITION_RANGE);
}

// The matrix a record's pose goes to; NULL when the transform is asked for
// and the body has none.
kqM34* PoseTarget(kqPhysBody* body, uint32_t read_flags) {
  return (read_flags & KQ_DYN_READ_TRANSFORM) ? body->transform : &body->dyn_matrix;
}

// A body with a parent does not count as single even when it has no children, so a leaf written by
// itself still becomes a full record carrying its hierarchy id.
bool IsSingle(const kqPhysBody* body) {
  return body->parent == NULL && body->first_child == NULL && body->world_joint == NULL;
}

bool IsReducedKind(uint8_t kind) {
  // The destination bits are compared as a whole, not tested for the two low bits: 0x43 and 0x63
  // are reduced, while 0x47 has destination 7 and is not.
  return (kind & KQ_DYN_KIND_SINGLE) && (kind & KQ_DYN_KIND_DESTINATION) == KQ_DYN_KIND_REDUCED;
}

// A hierarchy kind whose destination reads as the reduced form: no writer
// makes it, and no reader takes it.
bool IsRefusedKind(uint8_t kind) {
  return !(kind & KQ_DYN_KIND_SINGLE) && (kind & KQ_DYN_KIND_DESTINATION) == KQ_DYN_KIND_REDUCED;
}

// The size of the full record at records: 0 (empty), 36, or -1 when it is
// cut short or is empty yet claims followers.
int FullRecordSize(const uint8_t* records, int size) {
  // One byte is enough to judge an empty record, since it takes no space. Flags 0x01 give 0, flags
  // 0x81 give -1, and flags 0x80 with only 20 bytes left give -1.
  if (size < 1) return -1;
  const uint8_t flags = records[KQ_DYN_FULL_FLAGS];
  if (flags & KQ_DYN_RECORD_EMPTY_BITS)
    return (flags & (KQ_DYN_RECORD_CHILDREN | KQ_DYN_RECORD_SIBLING)) ? -1 : 0;
  return size < KQ_DYN_FULL_SIZE ? -1 : KQ_DYN_FULL_SIZE;
}

// ---- Writing hierarchies -----------------------------------------------------------

int CountBodies(const kqPhysBody* body) {
  // Counts the body itself and then each child's subtree, which matches the one full record per
  // body that WriteSubtree produces.
  int count = 1;
  for (const kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    count += CountBodies(child);
  return count;
}

// Writes depth first: the body's record, then each child's whole subtree. A parent with two leaf
// children takes 108 bytes with flags 0x80, 0x40 and 0x00. When space runs out the answer is -1,
// but records already written stay in out.
int WriteSubtree(const kqPhysBody* body, uint8_t* out, int space) {
  int written = WriteFullRecord(space, out, body);
  if (written < 0) return -1;
  // The link flags are added after the record is written, because WriteFullRecord resets the flag
  // byte to 0.
  if (body->first_child != NULL) out[KQ_DYN_FULL_FLAGS] |= KQ_DYN_RECORD_CHILDREN;
  for (const kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    const int child_bytes = WriteSubtree(child, out + written, space - written);
    if (child_bytes < 0) return -1;
    // The sibling flag goes on the child's own record at the old value of written, so this has to
    // come before written moves past the subtree.
    if (child->next != NULL) out[written + KQ_DYN_FULL_FLAGS] |= KQ_DYN_RECORD_SIBLING;
    written += child_bytes;
  }
  return written;
}

// ---- Reading hierarchies -----------------------------------------------------------

// The child of body whose hierarchy id is that of the (non-empty) record.
kqPhysBody* MatchChild(kqPhysBody* body, const uint8_t* record, int size) {
  // The size check ensures that the id byte is there to read, and an empty record matches nobody.
  // A NULL body also gives NULL, so everything below an unmatched record is measured without being
  // stored.
  if (body == NULL || FullRecordSize(record, size) != KQ_DYN_FULL_SIZE) return NULL;
  // The first child with the id wins, so ids should be unique among the children of one body. The
  // order of the records need not follow the order of the child list.
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    if (child->hierarchy_id == record[KQ_DYN_FULL_ID]) return child;
  return NULL;
}

// The subtree of the record at records: with write false it is checked and
// measured (nothing is written), with write true read into body and its
// children. Answers the bytes it takes, or -1.
int ReadSubtree(const uint8_t* records, int size, kqPhysBody* body, uint32_t read_flags, bool write,
                int depth) {
  // The recursion follows the received flags and not the local bodies, so its depth has to be
  // bounded here.
  if (depth > kMaxHierarchyDepth) return -1;
  int consumed = FullRecordSize(records, size);
  if (consumed <= 0) return consumed;
  if (body != NULL) {
    // Tested in the measuring pass too, so that a body lacking its transform refuses the message
    // before any body has been written.
    if (PoseTarget(body, read_flags) == NULL) return -1;
    if (write) ReadFullRecord(records, body, read_flags, size);
  }
  if (!(records[KQ_DYN_FULL_FLAGS] & KQ_DYN_RECORD_CHILDREN)) return consumed;
  // Each pass takes one child subtree. With the children flag set at least one record must follow;
  // if no bytes are left, the nested call answers -1 and the whole read is refused.
  for (;;) {
    const uint8_t* record = records + consumed;
    const int left = size - consumed;
    kqPhysBody* child = MatchChild(body, record, left);
    const int taken = ReadSubtree(record, left, child, read_flags, write, depth + 1);
    if (taken < 0) return -1;
    if (write && child != NULL) child->placement = body->placement;
    consumed += taken;
    // An empty record takes 0 bytes and ends the list of children. The zero test comes first
    // because the sibling flag has a meaning only for a record that takes space.
    if (taken == 0 || !(record[KQ_DYN_FULL_FLAGS] & KQ_DYN_RECORD_SIBLING)) break;
  }
  return consumed;
}

// ---- Vehicle codes ---------------------------------------------------------------

// A steer range or wheel limit that can bound a code: above 0 and finite;
// any other counts as 0, whose values all encode and decode as 0.
float UsableRange(float range) { return range > 0.0f && isfinite(range) ? range : 0.0f; }

// A limit of 0 gives code 0 without calling the quantiser, so no empty interval reaches it.
// DecodeUpTo mirrors this and answers 0.0 for such a limit whatever the code is.
uint16_t EncodeUpTo(float value, float limit) {
  return limit > 0.0f ? kq_Quant_EncodeU16(value, 0.0f, limit) : 0;
}

float DecodeUpTo(uint16_t code, float limit) {
  return limit > 0.0f ? kq_Quant_DecodeU16(code, 0.0f, limit) : 0.0f;
}

// Passes the vehicle's range through UsableRange and answers 0 for a missing vehicle, so callers
// need only test for a range above 0.
float SteerRange(const kqDynVehicle* vehicle) {
  return vehicle != NULL ? UsableRange(vehicle->steer_range) : 0.0f;
}

void WriteSteeringWord(uint8_t* out, const kqDynVehicle* vehicle) {
  const uint32_t flags = vehicle->control_flags;
  if (flags & KQ_VEHICLE_ANALOG_STEERING) {
    // Analog mode sends only the difference of the two sides. Right 0.3 and left 0.8 give -0.5,
    // which the reader turns into left 0.5 and right 0.0, to within one code step.
    Put16(out, kq_Quant_EncodeU16(vehicle->steer_right - vehicle->steer_left, -1.0f, 1.0f));
    return;
  }
  // Leaves the two bytes of the word as out held them. The reader ignores them because the same
  // flag travels in the block's flag byte.
  if (flags & KQ_VEHICLE_NO_STEERING_DATA) return;
  const float range = SteerRange(vehicle);
  uint16_t word = range > 0.0f ? kq_Quant_EncodeU14(vehicle->steering, -range, range) : 0;
  // Outside analog mode the two sides are sent as on or off, so any non-zero amount comes back as
  // 1.0.
  if (vehicle->steer_left != 0.0f) word |= kSteerLeftBit;
  if (vehicle->steer_right != 0.0f) word |= kSteerRightBit;
  Put16(out, word);
}

void ReadSteeringWord(kqDynVehicle* vehicle, const uint8_t* in) {
  const uint16_t word = Get16(in);
  // The layout of the word depends on the vehicle's control flags, which must already be those of
  // the block being read. ReadVehicleControls stores them before it calls this.
  if (vehicle->control_flags & KQ_VEHICLE_ANALOG_STEERING) {
    const float amount = kq_Quant_DecodeU16(word, -1.0f, 1.0f);
    vehicle->steer_right = amount >= 0.0f ? amount : 0.0f;
    vehicle->steer_left = amount >= 0.0f ? 0.0f : -amount;
    return;
  }
  if (vehicle->control_flags & KQ_VEHICLE_NO_STEERING_DATA) return;
  const float range = SteerRange(vehicle);
  vehicle->steer_left = (word & kSteerLeftBit) ? 1.0f : 0.0f;
  vehicle->steer_right = (word & kSteerRightBit) ? 1.0f : 0.0f;
  vehicle->steering =
      range > 0.0f ? kq_Quant_DecodeU14(word & kSteerCodeBits, -range, range) : 0.0f;
}

// The reduced control byte of a full vehicle block; the steering is taken
// from the block's word (by the block's own flags) with the steer range.
uint8_t ControlByte(const uint8_t* block, float range) {
  // Works from the encoded block and not from the vehicle's live values, so the control byte
  // describes the message being converted. The vehicle supplies only the steer range.
  const uint16_t word = Get16(block + KQ_DYN_VEHICLE_STEERING);
  const uint8_t flags = block[KQ_DYN_VEHICLE_FLAGS];
  float steering = 0.0f;
  if (range > 0.0f) {
    // Analog words hold a code of [-1, 1]. Decoding it with the steer range scales it on the way:
    // a word for 0.5 with a range of 0.6 gives a steering of about 0.3.
    if (flags & KQ_VEHICLE_ANALOG_STEERING)
      steering = kq_Quant_DecodeU16(word, -range, range);
    else if (!(flags & KQ_VEHICLE_NO_STEERING_DATA))
      steering = kq_Quant_DecodeU14(word & kSteerCodeBits, -range, range);
  }
  uint8_t byte = range > 0.0f ? kq_Quant_EncodeU5(steering, -range, range) : 0;
  // Any non-zero throttle code sets the bit, however small. The brake is tested under its mask so
  // that the handbrake bit alone does not count as braking.
  if (block[KQ_DYN_VEHICLE_THROTTLE] != 0) byte |= kControlThrottle;
  if (block[KQ_DYN_VEHICLE_BRAKE] & kBrakeBits) byte |= kControlBrake;
  if (block[KQ_DYN_VEHICLE_BRAKE] & kHandbrakeBit) byte |= kControlHandbrake;
  return byte;
}

}  // namespace

float kq_DynRecords_AngularRange(void) { return kAngularRange; }

// ---- Velocities ------------------------------------------------------------------

int WriteAngularVelocity(uint8_t* out, const kqV3* omega) {
  if (out == NULL || omega == NULL) return -1;
  WriteTriple(out, omega, kAngularRange);
  return KQ_DYN_VELOCITY_SIZE;
}

// Out is left untouched when fewer than six bytes are available. The caller must have checked
// nothing beyond that, since this reads exactly one triple.
int ReadAngularVelocity(kqV3* out, const uint8_t* in, int size) {
  if (out == NULL || in == NULL || size < KQ_DYN_VELOCITY_SIZE) return -1;
  ReadTriple(out, in, kAngularRange);
  return KQ_DYN_VELOCITY_SIZE;
}

int WriteLinearVelocity(uint8_t* out, const kqV3* velocity) {
  if (out == NULL || velocity == NULL) return -1;
  WriteTriple(out, velocity, KQ_DYN_LINEAR_RANGE);
  return KQ_DYN_VELOCITY_SIZE;
}

int ReadLinearVelocity(kqV3* out, const uint8_t* in, int size) {
  if (out == NULL || in == NULL || size < KQ_DYN_VELOCITY_SIZE) return -1;
  ReadTriple(out, in, KQ_DYN_LINEAR_RANGE);
  return KQ_DYN_VELOCITY_SIZE;
}

// ---- Body records ----------------------------------------------------------------

int WriteFullRecord(int space, uint8_t* out, const kqPhysBody* body) {
  if (out == NULL || body == NULL) return -1;
  // The space is checked before the first byte is written, so a refused record leaves out as it
  // was.
  if (space < KQ_DYN_FULL_SIZE) return -1;
  out[KQ_DYN_FULL_FLAGS] = 0;
  out[KQ_DYN_FULL_ID] = body->hierarchy_id;
  WriteAngularVelocity(out + KQ_DYN_FULL_OMEGA, &body->omega);
  WriteLinearVelocity(out + KQ_DYN_FULL_VELOCITY, &body->velocity);
  WritePose(out + KQ_DYN_FULL_ROTATION, out + KQ_DYN_FULL_POSITION, &body->dyn_matrix);
  return KQ_DYN_FULL_SIZE;
}

int WriteMinimalRecord(uint8_t* out, const kqPhysBody* body) {
  if (out == NULL || body == NULL) return -1;
  WriteAngularVelocity(out + KQ_DYN_MINIMAL_OMEGA, &body->omega);
  WriteLinearVelocity(out + KQ_DYN_MINIMAL_VELOCITY, &body->velocity);
  WritePose(out + KQ_DYN_MINIMAL_ROTATION, out + KQ_DYN_MINIMAL_POSITION, &body->dyn_matrix);
  return KQ_DYN_MINIMAL_SIZE;
}

int ReadFullRecord(const uint8_t* record, kqPhysBody* body, uint32_t read_flags, int size) {
  if (record == NULL) return -1;
  const int record_size = FullRecordSize(record, size);
  // An empty record, a refused one and a call without a body all end here with the measured size,
  // before the body is touched.
  if (record_size <= 0 || body == NULL) return record_size;
  kqM34* target = PoseTarget(body, read_flags);
  // The target is resolved before the velocities are stored, so a body without a transform is
  // refused with its velocities unchanged.
  if (target == NULL) return -1;
  if (!(read_flags & KQ_DYN_READ_NO_VELOCITIES)) {
    ReadTriple(&body->omega, record + KQ_DYN_FULL_OMEGA, kAngularRange);
    ReadTriple(&body->velocity, record + KQ_DYN_FULL_VELOCITY, KQ_DYN_LINEAR_RANGE);
  }
  ReadPose(target, record + KQ_DYN_FULL_ROTATION, record + KQ_DYN_FULL_POSITION);
  return KQ_DYN_FULL_SIZE;
}

int ReadMinimalRecord(const uint8_t* record, kqPhysBody* body, uint32_t read_flags, int size) {
  if (record == NULL || size < KQ_DYN_MINIMAL_SIZE) return -1;
  if (body == NULL) return KQ_DYN_MINIMAL_SIZE;
  kqM34* target = PoseTarget(body, read_flags);
  if (target == NULL) return -1;
  if (!(read_flags & KQ_DYN_READ_NO_VELOCITIES)) {
    ReadTriple(&body->omega, record + KQ_DYN_MINIMAL_OMEGA, kAngularRange);
    ReadTriple(&body->velocity, record + KQ_DYN_MINIMAL_VELOCITY, KQ_DYN_LINEAR_RANGE);
  }
  ReadPose(target, record + KQ_DYN_MINIMAL_ROTATION, record + KQ_DYN_MINIMAL_POSITION);
  return KQ_DYN_MINIMAL_SIZE;
}

// ---- Hierarchies -----------------------------------------------------------------

int HierarchyToBuffer(kqPhysBody* body, uint8_t* out, int space, int destination, uint8_t* kind) {
  (void)destination;
  if (body == NULL || out == NULL || kind == NULL) return -1;
  // The kind bit is only ever added here, never cleared. The caller has to pass a kind without
  // KQ_DYN_KIND_SINGLE, or a hierarchy would be marked as a single body.
  if (IsSingle(body)) {
    if (space < KQ_DYN_MINIMAL_SIZE) return -1;
    *kind |= KQ_DYN_KIND_SINGLE;
    return WriteMinimalRecord(out, body);
  }
  return WriteSubtree(body, out, space);
}

int GetHierarchyBufferSize(const kqPhysBody* body, int destination) {
  (void)destination;
  if (body == NULL) return -1;
  if (IsSingle(body)) return KQ_DYN_MINIMAL_SIZE;
  // Must agree with WriteSubtree, which uses one 36-byte record per body: a root with two children
  // needs 108 bytes.
  return CountBodies(body) * KQ_DYN_FULL_SIZE;
}

int GetBufferSize(const uint8_t* records, uint8_t kind, int size) {
  if (records == NULL) return -1;
  if (kind & KQ_DYN_KIND_SINGLE) {
    // The 20 bytes of a reduced record leave out its speed byte. Code that steps on to what
    // follows has to add that byte itself, as StripVehicleControls does.
    const int need = IsReducedKind(kind) ? KQ_DYN_REDUCED_COUNTED : KQ_DYN_MINIMAL_SIZE;
    return size < need ? -1 : need;
  }
  if (IsRefusedKind(kind)) return -1;
  return ReadSubtree(records, size, NULL, 0, false, 0);
}

int BufferToHierarchy(const uint8_t* records, kqPhysBody* body, uint32_t read_flags, uint8_t kind,
                      int size) {
  if (records == NULL) return -1;
  // A reduced record carries no velocities, so the body keeps those it has and
  // KQ_DYN_READ_NO_VELOCITIES makes no difference on this path.
  if (IsReducedKind(kind)) {
    if (size < KQ_DYN_REDUCED_COUNTED) return -1;
    if (body == NULL) return KQ_DYN_REDUCED_COUNTED;
    kqM34* target = PoseTarget(body, read_flags);
    if (target == NULL) return -1;
    ReadPose(target, records + KQ_DYN_REDUCED_ROTATION, records + KQ_DYN_REDUCED_POSITION);
    return KQ_DYN_REDUCED_COUNTED;
  }
  if (kind & KQ_DYN_KIND_SINGLE) return ReadMinimalRecord(records, body, read_flags, size);
  if (IsRefusedKind(kind)) return -1;
  const int root_size = FullRecordSize(records, size);
  if (root_size < 0) return -1;
  // Only the root is held to its id. A child record with an unknown id is skipped instead of
  // refusing the message. An empty root has no id to compare and ends as 0 bytes consumed.
  if (body != NULL && root_size > 0 && records[KQ_DYN_FULL_ID] != body->hierarchy_id) return -1;
  // Measure and check everything first, so that a refused message leaves
  // every body as it was.
  const int consumed = ReadSubtree(records, size, body, read_flags, false, 0);
  if (consumed < 0 || body == NULL) return consumed;
  // The second pass sees the same bytes, bodies and flags that have just passed every check, so
  // its result needs no test.
  ReadSubtree(records, size, body, read_flags, true, 0);
  return consumed;
}

float BufferGetRootZVel(const uint8_t* records, uint8_t kind, int size) {
  // A hierarchy, a reduced record and a short buffer all give 0.0, which a caller cannot tell
  // apart from a body at rest.
  if (records == NULL || !(kind & KQ_DYN_KIND_SINGLE) || IsReducedKind(kind)) return 0.0f;
  if (size < KQ_DYN_MINIMAL_SIZE) return 0.0f;
  kqV3 velocity;
  ReadTriple(&velocity, records + KQ_DYN_MINIMAL_VELOCITY, KQ_DYN_LINEAR_RANGE);
  kqM34 rotation = {};
  kq_Quant_DecodeQuaternionM34(&rotation, records + KQ_DYN_MINIMAL_ROTATION);
  // Row 2 is the forward axis, and the dot product gives the signed speed along it. With a forward
  // of (0, 0, 1) and a velocity of (3, 0, -10) the answer is -10.
  const kqV3& forward = rotation.row[2];
  float dot = velocity.v[0] * forward.v[0];
  dot += velocity.v[1] * forward.v[1];
  dot += velocity.v[2] * forward.v[2];
  return dot;
}

// ---- The vehicle block -------------------------------------------------------------

int WriteVehicleState(const kqLump* object, uint8_t* out) {
  const kqDynVehicle* vehicle = kq_DynVehicle_Find(object);
  if (vehicle == NULL || out == NULL) return -1;
  // A vehicle without a drivetrain sends an engine value of 0, and on the reading side a missing
  // drivetrain simply skips the field.
  const float engine = vehicle->drivetrain != NULL ? vehicle->drivetrain->engine_value : 0.0f;
  const float spin = KQ_DYN_VEHICLE_SPIN_RANGE;
  Put16(out + KQ_DYN_VEHICLE_ENGINE, kq_Quant_EncodeU16(engine, 0.0f, KQ_DYN_ENGINE_RANGE));
  Put16(out + KQ_DYN_VEHICLE_SPEED, kq_Quant_EncodeU16(vehicle->speed, -spin, spin));
  for (int w = 0; w < KQ_VEHICLE_WHEELS; ++w) {
    Put16(out + KQ_DYN_VEHICLE_SPINS + 2 * w,
          kq_Quant_EncodeU16(vehicle->wheel_spins[w], -spin, spin));
    // The wheel value is coded against the limit of its own wheel, which is not sent. Both ends
    // need the same limits for the value to come back unchanged.
    Put16(out + KQ_DYN_VEHICLE_WHEELS + 2 * w,
          EncodeUpTo(vehicle->wheel_values[w], UsableRange(vehicle->wheel_limits[w])));
  }
  out[KQ_DYN_VEHICLE_THROTTLE] = kq_Quant_EncodeU8(vehicle->throttle, 0.0f, 1.0f);
  out[KQ_DYN_VEHICLE_BRAKE] =
      static_cast<uint8_t>(kq_Quant_EncodeU7(vehicle->brake, 0.0f, 1.0f) |
                           (vehicle->handbrake != 0.0f ? kHandbrakeBit : 0));
  WriteSteeringWord(out + KQ_DYN_VEHICLE_STEERING, vehicle);
  // Gear and control flags travel as one byte each, so only their low eight bits reach the other
  // side.
  out[KQ_DYN_VEHICLE_GEAR] = static_cast<uint8_t>(vehicle->gear);
  out[KQ_DYN_VEHICLE_FLAGS] = static_cast<uint8_t>(vehicle->control_flags);
  return KQ_DYN_VEHICLE_SIZE;
}

void ReadVehicleState(const kqLump* object, uint8_t kind, const uint8_t* block, int size) {
  if ((kind & KQ_DYN_KIND_DESTINATION) == KQ_DYN_KIND_NO_VEHICLE || IsRefusedKind(kind)) return;
  kqDynVehicle* vehicle = kq_DynVehicle_Find(object);
  // Twenty bytes are enough here, so this also works on a block whose control part has been
  // stripped.
  if (vehicle == NULL || block == NULL || size < KQ_DYN_VEHICLE_WHEEL_PART) return;
  const float spin = KQ_DYN_VEHICLE_SPIN_RANGE;
  if (vehicle->drivetrain != NULL)
    vehicle->drivetrain->engine_value =
        kq_Quant_DecodeU16(Get16(block + KQ_DYN_VEHICLE_ENGINE), 0.0f, KQ_DYN_ENGINE_RANGE);
  vehicle->speed = kq_Quant_DecodeU16(Get16(block + KQ_DYN_VEHICLE_SPEED), -spin, spin);
  for (int w = 0; w < KQ_VEHICLE_WHEELS; ++w) {
    vehicle->wheel_spins[w] =
        kq_Quant_DecodeU16(Get16(block + KQ_DYN_VEHICLE_SPINS + 2 * w), -spin, spin);
    vehicle->wheel_values[w] = DecodeUpTo(Get16(block + KQ_DYN_VEHICLE_WHEELS + 2 * w),
                                          UsableRange(vehicle->wheel_limits[w]));
  }
}

void ReadVehicleControls(uint8_t kind, const uint8_t* block, const kqLump* object, int size) {
  if (IsRefusedKind(kind)) return;
  // For a reduced kind the block pointer is taken to point at the single control byte, so the
  // 26-byte check below must not apply to it.
  if (IsReducedKind(kind)) {
    ReadReducedVehicleControls(object, block, size);
    return;
  }
  kqDynVehicle* vehicle = kq_DynVehicle_Find(object);
  if (vehicle == NULL || block == NULL || size < KQ_DYN_VEHICLE_SIZE) return;
  vehicle->throttle = kq_Quant_DecodeU8(block[KQ_DYN_VEHICLE_THROTTLE], 0.0f, 1.0f);
  vehicle->brake = kq_Quant_DecodeU7(block[KQ_DYN_VEHICLE_BRAKE] & kBrakeBits, 0.0f, 1.0f);
  vehicle->handbrake = (block[KQ_DYN_VEHICLE_BRAKE] & kHandbrakeBit) ? 1.0f : 0.0f;
  vehicle->gear = block[KQ_DYN_VEHICLE_GEAR];
  vehicle->control_flags = block[KQ_DYN_VEHICLE_FLAGS];
  ReadSteeringWord(vehicle, block + KQ_DYN_VEHICLE_STEERING);
}

void ReadReducedVehicleControls(const kqLump* object, const uint8_t* control, int size) {
  kqDynVehicle* vehicle = kq_DynVehicle_Find(object);
  if (vehicle == NULL || control == NULL || size < 1) return;
  const uint8_t byte = *control;
  // The byte was coded against the sender's steer range, and the local one is used to decode it.
  // Gear and control flags are not in the byte and keep their present values.
  const float range = SteerRange(vehicle);
  const float steering =
      range > 0.0f ? kq_Quant_DecodeU5(byte & kControlSteerBits, -range, range) : 0.0f;
  vehicle->steering = steering;
  vehicle->throttle = (byte & kControlThrottle) ? 1.0f : 0.0f;
  vehicle->brake = (byte & kControlBrake) ? 1.0f : 0.0f;
  vehicle->handbrake = (byte & kControlHandbrake) ? 1.0f : 0.0f;
  float amount = 0.0f;
  if ((vehicle->control_flags & KQ_VEHICLE_ANALOG_STEERING) && range > 0.0f)
    amount = (steering * steering) / (range * range);
  vehicle->steer_left = steering < 0.0f ? amount : 0.0f;
  vehicle->steer_right = steering > 0.0f ? amount : 0.0f;
}

// ---- Message transforms ------------------------------------------------------------

int ConvertMessageToMinimal(uint8_t* out, const uint8_t* in, const kqLump* object,
                            int controls_present, int capacity) {
  if (out == NULL || in == NULL) return -1;
  const uint8_t kind = in[KQ_DYN_MESSAGE_KIND];
  const int length = in[KQ_DYN_MESSAGE_LENGTH];
  if (!(kind & KQ_DYN_KIND_SINGLE)) return -1;
  const uint8_t* record = in + KQ_DYN_MESSAGE_RECORDS;
  const uint8_t* block = record + KQ_DYN_MINIMAL_SIZE;
  const bool has_block = (kind & KQ_DYN_KIND_VEHICLE) != 0;
  // The kind byte tells that a vehicle block is present but not whether its control part is, so
  // the caller has to pass that. A wrong answer would shift the place where the extra data is
  // taken to begin.
  const bool control_byte = has_block && controls_present;
  int in_pos = KQ_DYN_MESSAGE_RECORDS + KQ_DYN_MINIMAL_SIZE;
  if (has_block) in_pos += controls_present ? KQ_DYN_VEHICLE_SIZE : KQ_DYN_VEHICLE_WHEEL_PART;
  if (length < in_pos) return -1;
  const int rest = length - in_pos;
  int out_pos = KQ_DYN_MESSAGE_RECORDS + KQ_DYN_REDUCED_SIZE;
  // A vehicle message with controls and no extra data shrinks from 5 + 32 + 26 = 63 counted bytes
  // to 5 + 21 + 1 = 27; without controls it goes from 57 to 26.
  const int out_length = out_pos + (control_byte ? 1 : 0) + rest;
  if (capacity < out_length + KQ_DYN_FRAME_TIME_SIZE) return -1;

  // The record is a minimal one whatever destination the kind names.
  const float speed = BufferGetRootZVel(record, KQ_DYN_KIND_SINGLE, KQ_DYN_MINIMAL_SIZE);
  // Copies the header with the old length and kind, so both are set again further down.
  memcpy(out, in, KQ_DYN_MESSAGE_RECORDS);
  memcpy(out + KQ_DYN_MESSAGE_RECORDS, record + KQ_DYN_MINIMAL_ROTATION, KQ_DYN_REDUCED_COUNTED);
  out[KQ_DYN_MESSAGE_RECORDS + KQ_DYN_REDUCED_SPEED] =
      kq_Quant_EncodeU8(speed, KQ_DYN_FORWARD_SPEED_MIN, KQ_DYN_FORWARD_SPEED_MAX);
  if (control_byte) out[out_pos++] = ControlByte(block, SteerRange(kq_DynVehicle_Find(object)));
  memcpy(out + out_pos, in + in_pos, rest + KQ_DYN_FRAME_TIME_SIZE);
  out[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(out_length);
  // Clearing bit 2 before setting the two low bits makes every destination 3: 0x64 becomes 0x63,
  // and 7 also becomes 3. The other kind bits are kept.
  out[KQ_DYN_MESSAGE_KIND] = static_cast<uint8_t>((kind & ~0x4) | KQ_DYN_KIND_REDUCED);
  return out_length;
}

int ExpandReducedMessage(uint8_t* out, const uint8_t* in, int controls_present, int capacity,
                         int size) {
  if (out == NULL || in == NULL || size < KQ_DYN_MESSAGE_RECORDS) return -1;
  const uint8_t kind = in[KQ_DYN_MESSAGE_KIND];
  const int length = in[KQ_DYN_MESSAGE_LENGTH];
  if (!(kind & KQ_DYN_KIND_SINGLE)) return -1;
  // The length byte comes from the message, so it is checked against the bytes really held,
  // including the four frame-time bytes behind the counted ones.
  if (size < length + KQ_DYN_FRAME_TIME_SIZE) return -1;
  const bool has_block = (kind & KQ_DYN_KIND_VEHICLE) != 0;
  int in_pos = KQ_DYN_MESSAGE_RECORDS + KQ_DYN_REDUCED_SIZE;
  if (has_block && controls_present) ++in_pos;
  if (length < in_pos) return -1;
  const int rest = length - in_pos;
  const int zeros =
      has_block ? (controls_present ? KQ_DYN_VEHICLE_SIZE : KQ_DYN_VEHICLE_WHEEL_PART) : 0;
  const int block_pos = KQ_DYN_MESSAGE_RECORDS + KQ_DYN_MINIMAL_SIZE;
  const int out_length = block_pos + zeros + rest;
  // The rebuilt message is longer than the reduced one, and its length has to fit the single
  // length byte. With controls it grows by 36 bytes, so an input above 219 is refused.
  if (out_length > KQ_DYN_MESSAGE_MAX_LENGTH) return -1;
  if (capacity < out_length + KQ_DYN_FRAME_TIME_SIZE) return -1;

  memcpy(out, in, KQ_DYN_MESSAGE_RECORDS);
  memset(out + KQ_DYN_MESSAGE_RECORDS, 0, KQ_DYN_MINIMAL_ROTATION);
  // Only the 20 pose bytes are carried over, rotation and origin lying in the same order in both
  // forms. The speed byte and any control byte are dropped, since in_pos has already passed them.
  memcpy(out + KQ_DYN_MESSAGE_RECORDS + KQ_DYN_MINIMAL_ROTATION, in + KQ_DYN_MESSAGE_RECORDS,
         KQ_DYN_REDUCED_COUNTED);
  memset(out + block_pos, 0, zeros);
  memcpy(out + block_pos + zeros, in + in_pos, rest + KQ_DYN_FRAME_TIME_SIZE);
  out[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(out_length);
  return out_length;
}

int StripVehicleControls(uint8_t* out, const uint8_t* in, int capacity) {
  if (out == NULL || in == NULL) return -1;
  const uint8_t kind = in[KQ_DYN_MESSAGE_KIND];
  const int length = in[KQ_DYN_MESSAGE_LENGTH];
  if (length < KQ_DYN_MESSAGE_RECORDS) return -1;
  int keep = length;
  int drop = 0;
  if (kind & KQ_DYN_KIND_VEHICLE) {
    // The records have to be measured because a hierarchy varies in size, and the block begins
    // only behind them. A malformed record refuses the message here.
    const int records =
        GetBufferSize(in + KQ_DYN_MESSAGE_RECORDS, kind, length - KQ_DYN_MESSAGE_RECORDS);
    if (records < 0) return -1;
    const bool reduced = IsReducedKind(kind);
    // For a minimal record with a full block, 5 + 32 + 20 = 57 bytes are kept and 6 dropped. In
    // the reduced form 5 + 20 + 1 = 26 are kept, the 1 being the speed byte, and the control byte
    // is dropped.
    keep = KQ_DYN_MESSAGE_RECORDS + records + (reduced ? 1 : KQ_DYN_VEHICLE_WHEEL_PART);
    drop = reduced ? 1 : KQ_DYN_VEHICLE_CONTROL_PART;
    if (length < keep + drop) return -1;
  }
  const int rest = length - keep - drop;
  const int out_length = keep + rest;
  if (capacity < out_length + KQ_DYN_FRAME_TIME_SIZE) return -1;
  memcpy(out, in, keep);
  // Closes the gap and brings the extra data and the frame time along. The kind byte still has its
  // vehicle bit, so later calls must be told that no controls are present.
  memcpy(out + keep, in + keep + drop, rest + KQ_DYN_FRAME_TIME_SIZE);
  out[KQ_DYN_MESSAGE_LENGTH] = static_cast<uint8_t>(out_length);
  return out_length;
}

// ---- Delta compression -------------------------------------------------------------

void DeltaCompressState(uint8_t* out, int* out_bits, const uint8_t* current, const void* unused,
                        const uint8_t* reference, int bits) {
  (void)unused;
  if (out_bits == NULL) return;
  *out_bits = 0;
  if (out == NULL || current == NULL || reference == NULL) return;
  if (bits < 0 || bits > 8 * KQ_DYN_DELTA_MAX_BYTES) return;
  // Whole bytes only: up to seven left-over bits are ignored and are not reported in the result.
  const int count = bits / 8;
  int written = 0;
  for (int group = 0; group < count; group += 8) {
    // Reserves the place of the mask in front of the group's changed bytes; it is filled in once
    // the group has been compared. For 10 bytes where only byte 3 differs, the output is mask
    // 0xF7, that byte and a second mask: 24 bits.
    const int mask_at = written++;
    uint8_t mask = out[mask_at];
    for (int k = 0; k < 8 && group + k < count; ++k) {
      const uint8_t bit = static_cast<uint8_t>(1u << k);
      if (current[group + k] == reference[group + k]) {
        mask |= bit;
      } else {
        mask &= static_cast<uint8_t>(~bit);
        out[written++] = current[group + k];
      }
    }
    out[mask_at] = mask;
  }
  *out_bits = 8 * written;
}

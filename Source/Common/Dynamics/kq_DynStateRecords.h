// The network records of the dynamics: per-body state records, the vehicle
// block, the state message with its reduced and stripped forms, the
// history slot, the time-sync message, and the delta compression of a
// state message against an earlier one.
//
// Every multi-byte field is little-endian and written or read byte by byte
// at the offsets below; floats travel only as the codes of kq_Quantise.h.
// Encodings: U16 [a, b] a 16-bit code of that interval (U14, U8, U7, U5
// likewise), S32 r a signed fixed-point value of range r.
//
// Full record of one body of a hierarchy (36 bytes):
//    0 flags: 0x80 the children's records follow, 0x40 a sibling's record
//      follows this subtree; bits 0-3 non-zero: an empty record (0 bytes)
//    1 hierarchy id       2 omega (3 x U16 [-R, R])   8 velocity (3 x U16 [-150, 150])
//   14 rotation (packed quaternion)   22 two bytes never written
//   24 origin (3 x S32 2147483.0)
// Minimal record of a single body (32 bytes): 0 omega, 6 velocity,
//   12 rotation, 20 origin.
// Reduced record (20 bytes, then a speed byte U8 [-60, 100] and, for a
//   vehicle whose controls are carried, a control byte): 0 rotation,
//   8 origin.
// Vehicle block (26 bytes): 0 engine U16 [0, 2000], 2 speed U16 [-600, 600],
//   4 wheel spins 4 x U16 [-600, 600], 12 wheel values 4 x U16 [0, limit],
//   20 throttle U8 [0, 1], 21 brake U7 [0, 1] | 0x80 handbrake,
//   22 steering word, 24 gear, 25 control flags. Bytes 0-19 are the wheel
//   part, 20-25 the control part.
// State message: 0 class (2), 2 length (counted bytes, at most 255),
//   3 network id (low byte), 4 kind, 5 records, then the vehicle block
//   (kind 0x20), the extra data and a u32 frame time that is always present
//   behind the counted bytes and counted only with kind 0x80.
//
// Readers take the number of bytes they may read; a record cut short, an
// empty record that claims followers, or a hierarchy kind of 3 is refused
// with -1 and nothing is written. The bodies of a hierarchy are left as
// they were when any of its records is refused.
#ifndef KQ_DYNSTATERECORDS_H
#define KQ_DYNSTATERECORDS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

struct kqLump;

// Record flags and sizes.
enum {
  KQ_DYN_RECORD_CHILDREN = 0x80,
  KQ_DYN_RECORD_SIBLING = 0x40,
  KQ_DYN_RECORD_EMPTY_BITS = 0x0F,

  KQ_DYN_VELOCITY_SIZE = 6,

  KQ_DYN_FULL_SIZE = 36,
  KQ_DYN_FULL_FLAGS = 0,
  KQ_DYN_FULL_ID = 1,
  KQ_DYN_FULL_OMEGA = 2,
  KQ_DYN_FULL_VELOCITY = 8,
  KQ_DYN_FULL_ROTATION = 14,
  KQ_DYN_FULL_RESERVED = 22,
  KQ_DYN_FULL_POSITION = 24,

  KQ_DYN_MINIMAL_SIZE = 32,
  KQ_DYN_MINIMAL_OMEGA = 0,
  KQ_DYN_MINIMAL_VELOCITY = 6,
  KQ_DYN_MINIMAL_ROTATION = 12,
  KQ_DYN_MINIMAL_POSITION = 20,

  KQ_DYN_REDUCED_SIZE = 21,     // with its speed byte
  KQ_DYN_REDUCED_COUNTED = 20,  // what record readers count
  KQ_DYN_REDUCED_ROTATION = 0,
  KQ_DYN_REDUCED_POSITION = 8,
  KQ_DYN_REDUCED_SPEED = 20,
  KQ_DYN_REDUCED_CONTROLS = 21,

  KQ_DYN_VEHICLE_SIZE = 26,
  KQ_DYN_VEHICLE_WHEEL_PART = 20,
  KQ_DYN_VEHICLE_CONTROL_PART = 6,
  KQ_DYN_VEHICLE_ENGINE = 0,
  KQ_DYN_VEHICLE_SPEED = 2,
  KQ_DYN_VEHICLE_SPINS = 4,
  KQ_DYN_VEHICLE_WHEELS = 12,
  KQ_DYN_VEHICLE_THROTTLE = 20,
  KQ_DYN_VEHICLE_BRAKE = 21,
  KQ_DYN_VEHICLE_STEERING = 22,
  KQ_DYN_VEHICLE_GEAR = 24,
  KQ_DYN_VEHICLE_FLAGS = 25,

  KQ_DYN_MESSAGE_CLASS = 0,
  KQ_DYN_MESSAGE_LENGTH = 2,
  KQ_DYN_MESSAGE_NET_ID = 3,
  KQ_DYN_MESSAGE_KIND = 4,
  KQ_DYN_MESSAGE_RECORDS = 5,
  KQ_DYN_MESSAGE_MAX_LENGTH = 255,
  KQ_DYN_MESSAGE_MAX_EXTRA = 128,
  KQ_DYN_FRAME_TIME_SIZE = 4,

  KQ_DYN_DELTA_CLASS = 0,
  KQ_DYN_DELTA_LENGTH = 2,  // compressed bytes + 4
  KQ_DYN_DELTA_NET_ID = 3,
  KQ_DYN_DELTA_DATA = 4,
  KQ_DYN_DELTA_MAX_BYTES = 251,  // the most bytes a delta compares

  KQ_DYN_HISTORY_FRAME = 0,  // 0xFFFFFFFF: an empty slot
  KQ_DYN_HISTORY_KIND = 4,   // 0, or 0x40 for a single-body record
  KQ_DYN_HISTORY_RECORDS = 8,

  KQ_TIME_SYNC_SIZE = 20,
  KQ_TIME_SYNC_CLASS = 0,
  KQ_TIME_SYNC_VALUE = 2,   // U16 [0, 65534]
  KQ_TIME_SYNC_CLOCK = 4,   // ms at the frame's start
  KQ_TIME_SYNC_FRAME = 8,   // mechanics frame time
  KQ_TIME_SYNC_STAMP = 12,  // the peer's stamp
  KQ_TIME_SYNC_ACK = 16     // frame time the peer last acknowledged
};

#define KQ_DYN_HISTORY_EMPTY 0xFFFFFFFFu

// Kind byte of a state message: bits 0-2 the destination (1 to 4), 3 with
// KQ_DYN_KIND_SINGLE a reduced message, 7 no vehicle data.
enum {
  KQ_DYN_KIND_DESTINATION = 0x07,
  KQ_DYN_KIND_REDUCED = 3,
  KQ_DYN_KIND_NO_VEHICLE = 7,
  KQ_DYN_KIND_VEHICLE = 0x20,
  KQ_DYN_KIND_SINGLE = 0x40,
  KQ_DYN_KIND_FRAME_TIME = 0x80
};

// Read flags of the record readers.
enum {
  KQ_DYN_READ_STATE = 0x1,      // matrix and velocities (the default)
  KQ_DYN_READ_TRANSFORM = 0x2,  // the pose goes to the body's transform
  KQ_DYN_READ_NO_VELOCITIES = 0x4
};

// Ranges of the codes (the angular range is pi / step x 0.25 rad/s).
#define KQ_DYN_LINEAR_RANGE 150.0f
#define KQ_DYN_POSITION_RANGE 2147483.0f
#define KQ_DYN_FORWARD_SPEED_MIN -60.0f
#define KQ_DYN_FORWARD_SPEED_MAX 100.0f
#define KQ_DYN_VEHICLE_SPIN_RANGE 600.0f
#define KQ_DYN_ENGINE_RANGE 2000.0f
float kq_DynRecords_AngularRange(void);

// ---- Velocities (6 bytes each); -1 for NULL, else 6 ------------------------------

int WriteAngularVelocity(uint8_t* out, const kqV3* omega);
int ReadAngularVelocity(kqV3* out, const uint8_t* in, int size);
int WriteLinearVelocity(uint8_t* out, const kqV3* velocity);
int ReadLinearVelocity(kqV3* out, const uint8_t* in, int size);

// ---- Body records ------------------------------------------------------------------

// A full record with flags 0 and the body's hierarchy id; bytes 22-23 keep
// what out held. 36, or -1 when space is under 36.
int WriteFullRecord(int space, uint8_t* out, const kqPhysBody* body);
// A minimal record; 32.
int WriteMinimalRecord(uint8_t* out, const kqPhysBody* body);
// Without a body: the record's size (0 for an empty record, else 36). With
// one: the velocities (unless KQ_DYN_READ_NO_VELOCITIES) and the pose into
// the dynamics matrix (or, with KQ_DYN_READ_TRANSFORM, the body's transform,
// which must be set); 0 for an empty record (nothing read), else 36. -1
// for a record cut short or an empty one that claims followers.
int ReadFullRecord(const uint8_t* record, kqPhysBody* body, uint32_t read_flags, int size);
// The same for a minimal record; 32.
int ReadMinimalRecord(const uint8_t* record, kqPhysBody* body, uint32_t read_flags, int size);

// ---- Hierarchies ---------------------------------------------------------------------

// A single body (no parent, no children, no world joint) as a minimal
// record with KQ_DYN_KIND_SINGLE set in *kind; else the body's full record
// and its children's subtrees in child order, 0x80 on a parent and 0x40 on
// every child with a next sibling. The bytes written, or -1 when space ran
// out. The destination is not used.
int HierarchyToBuffer(kqPhysBody* body, uint8_t* out, int space, int destination, uint8_t* kind);
// What HierarchyToBuffer writes: 32 for a single body, else 36 per body of
// the hierarchy; -1 for NULL.
int GetHierarchyBufferSize(const kqPhysBody* body, int destination);
// The bytes of received records: 20 (reduced) or 32 with KQ_DYN_KIND_SINGLE,
// else the full records of one body's subtree; -1 when refused.
int GetBufferSize(const uint8_t* records, uint8_t kind, int size);
// Reads records into a body and its children (matched by hierarchy id;
// records of no child are measured and skipped; each matched child takes
// its parent's placement word). The bytes consumed; -1 when the first
// record's id is not the body's or the records are refused. A reduced
// record sets the pose only and counts 20. With no body only measures.
int BufferToHierarchy(const uint8_t* records, kqPhysBody* body, uint32_t read_flags, uint8_t kind,
                      int size);
// The single-body record's velocity along the third row of its rotation
// (x, y, z in that order); 0.0 for a reduced record or when refused.
float BufferGetRootZVel(const uint8_t* records, uint8_t kind, int size);

// ---- The vehicle block (the object's vehicle, kq_DynVehicle_Find) --------------------

// Writes the 26-byte block; 26, or -1 when the object has no vehicle.
int WriteVehicleState(const kqLump* object, uint8_t* out);
// Decodes the wheel part (20 bytes) unless the kind's destination is 7. The
// vehicle readers write nothing for a block cut short, an object without a
// vehicle, or a hierarchy kind of 3.
void ReadVehicleState(const kqLump* object, uint8_t kind, const uint8_t* block, int size);
// Decodes the control part of a block (26 bytes), or with a reduced kind
// the control byte the block points at.
void ReadVehicleControls(uint8_t kind, const uint8_t* block, const kqLump* object, int size);
void ReadReducedVehicleControls(const kqLump* object, const uint8_t* control, int size);

// ---- Message transforms ----------------------------------------------------------------
//
// Each reads its input's counted bytes and the 4 frame-time bytes behind
// them, writes at most capacity bytes (the output's counted bytes and the 4
// behind them) and answers the output's length byte, or -1 with the output
// untouched. in and out must not overlap.

// The reduced form of a single-body message: pose, speed byte and, for a
// vehicle block with controls present, the control byte (steering with the
// object's vehicle's steer range); the kind's destination becomes 3.
int ConvertMessageToMinimal(uint8_t* out, const uint8_t* in, const kqLump* object,
                            int controls_present, int capacity);
// The single-body message a receiver rebuilds from a reduced one: zero
// velocities and a zero vehicle block (the wheel part alone without
// controls). The kind byte is kept. size: the bytes in holds.
int ExpandReducedMessage(uint8_t* out, const uint8_t* in, int controls_present, int capacity,
                         int size);
// The message without its vehicle block's control part (the control byte
// of a reduced message); a message without a block is copied as it is.
int StripVehicleControls(uint8_t* out, const uint8_t* in, int capacity);

// Compares bits / 8 bytes of current against reference in groups of 8:
// each group writes a mask byte (bit k set: byte k equal, nothing written;
// clear: the current byte follows). Mask bits past the last byte keep what
// out held. *out_bits = 8 x the bytes written. out must hold n + (n + 7) / 8
// bytes for n bytes compared. Bits below 0 or above 8 x 251, or a NULL
// buffer: 0 bits, nothing written.
void DeltaCompressState(uint8_t* out, int* out_bits, const uint8_t* current, const void* unused,
                        const uint8_t* reference, int bits);

#endif

/*
 * Makes a fixed table of lump and body fields known to the dynamics class as attributes, and
 * converts the dynamics matrix to and from a compact replay record. Declaration has to come first:
 * it demands an empty class, fills the index globals and mask bits, and hooks the pack, unpack and
 * playback functions to the matrix attribute. During playback the two matrix callbacks share one
 * helper, which turns a pair of matrices into velocities and writes them back through the
 * attribute setter. Recorded switches between local and global lump matrices are replayed
 * separately, straight on the lump.
 */
#include "kq_DynObjectAttributes.h"

#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_PhysTypes.h"
#include "kq_Quantise.h"

int kqgAttr_render_matrix = -1;
int kqgAttr_dyn_matrix = -1;
int kqgAttr_velocity = -1;
int kqgAttr_omega = -1;
int kqgAttr_mass = -1;
int kqgAttr_com = -1;
int kqgAttr_moments = -1;
int kqgAttr_density = -1;
int kqgAttr_shape = -1;
int kqgAttr_substance = -1;
int kqgAttr_velocity_at_start = -1;
int kqgAttr_local_to_parent = -1;
// Filled only after all twelve declarations have succeeded; zero until then.
uint32_t kqgAttr_bits[KQ_DYN_OBJECT_ATTRIBUTES];

namespace {

// The mechanics step the replay's velocities are derived over, and the
// range of the replay form's origin.
const float kReplayStep = 0.04f;
// The range is 20000 wide, so 21-bit codes lie roughly 0.01 apart. Packing and unpacking must use
// the same range, or origins come back scaled.
const float kOriginRange = 10000.0f;

// One row per attribute stored in the body. Row i is declared as index i + 1, so moving a row
// breaks the KQ_DYN_ATTR constants; "Mass" in row 3 must get index 4.
struct BodyAttribute {
  const char* name;
  uint32_t size;
  int offset;  // in kqPhysBody
  int* global;
};

// Indices 1 to 11, in declaration order.
const BodyAttribute kBodyAttributes[KQ_DYN_OBJECT_ATTRIBUTES - 1] = {
    {"Global dynamics matrix", 48, offsetof(kqPhysBody, dyn_matrix), &kqgAttr_dyn_matrix},
    {"Global velocity", 12, offsetof(kqPhysBody, velocity), &kqgAttr_velocity},
    {"Local omega", 12, offsetof(kqPhysBody, omega), &kqgAttr_omega},
    {"Mass", 4, offsetof(kqPhysBody, mass), &kqgAttr_mass},
    {"Centre of mass", 12, offsetof(kqPhysBody, com), &kqgAttr_com},
    {"Moments of inertia", 12, offsetof(kqPhysBody, moments), &kqgAttr_moments},
    {"Density", 4, offsetof(kqPhysBody, density), &kqgAttr_density},
    {"Collision shape", 4, offsetof(kqPhysBody, shape), &kqgAttr_shape},
    {"substance", 4, offsetof(kqPhysBody, substance), &kqgAttr_substance},
    {"Velocity at start of frame", 12, offsetof(kqPhysBody, velocity_at_start),
     &kqgAttr_velocity_at_start},
    {"Local space to parent space transform", 48, offsetof(kqPhysBody, local_to_parent),
     &kqgAttr_local_to_parent},
};

// The table spells these sizes as plain numbers, so a change to either type has to stop the build
// here.
static_assert(sizeof(kqM34) == 48 && sizeof(kqV3) == 12, "attribute sizes");

// Answers the declaration's own code, or KQ_ERROR_NO_MEMORY for its -1, or
// KQ_ERROR_INVALID_PARAMETER when it landed on another index.
int CheckDeclared(int got, int wanted) {
  if (got == wanted) return 0;
  if (got < 0) return KQ_ERROR_NO_MEMORY;
  // One int carries both results: values below KQ_DYN_ATTRIBUTE_SLOTS are indices, anything from
  // there up is passed on as an error code.
  return got < KQ_DYN_ATTRIBUTE_SLOTS ? KQ_ERROR_INVALID_PARAMETER : got;
}

// "Global velocity" and "Local omega" (with the body's omega copy) of the
// object moving from first to second within one step; zero without first.
void DeriveVelocities(void* owner, const kqM34* first, const kqM34* second) {
  kqPhysBody* const body = static_cast<kqLump*>(owner)->body;
  if (body == NULL) return;
  kqV3 v = {{0.0f, 0.0f, 0.0f}};
  kqV3 w = {{0.0f, 0.0f, 0.0f}};
  if (first != NULL && second != NULL) {
    kqV3 p1, p2;
    kq_M34_TransformPoint(&p1, &body->com, first);
    kq_M34_TransformPoint(&p2, &body->com, second);
    // The centre of mass is tracked, not the origin, so pure spin about it gives no linear
    // velocity. A shift of 0.2 along x in one step gives 0.2 / 0.04 = 5.
    for (int i = 0; i < 3; i++) v.v[i] = (p2.v[i] - p1.v[i]) / kReplayStep;
    AngularVelocityFromMatrices(&w, first, second, kReplayStep);
  }
  kq_DynElement_SetAttribute(owner, KQ_DYN_ATTR_VELOCITY, &v);
  kq_DynElement_SetAttribute(owner, KQ_DYN_ATTR_OMEGA, &w);
  // omega_step is not among the declared attributes, so it is written directly to stay equal to
  // "Local omega".
  body->omega_step = w;
}

}  // namespace

int DeclareDynObjectAttributes(kqDynClass* dynamics_class) {
  if (dynamics_class == NULL) return KQ_ERROR_INVALID_PARAMETER;
  // The attribute table may belong to another class, so both this class and the table's owner are
  // checked for earlier declarations.
  const kqDynClass* table =
      dynamics_class->attribute_owner ? dynamics_class->attribute_owner : dynamics_class;
  // The indices are fixed: a class that already holds attributes would give
  // every reader the wrong field.
  if (dynamics_class->first_attribute != -1 || table->attributes[0] != NULL)
    return KQ_ERROR_INVALID_PARAMETER;
  int code = CheckDeclared(
      kq_DynClass_DeclareFieldAttribute(dynamics_class, sizeof(kqM34), offsetof(kqLump, matrix),
                                        NULL, "Global render matrix"),
      KQ_DYN_ATTR_RENDER_MATRIX);
  if (code != 0) return code;
  kqgAttr_render_matrix = KQ_DYN_ATTR_RENDER_MATRIX;
  for (int i = 0; i < KQ_DYN_OBJECT_ATTRIBUTES - 1; i++) {
    const BodyAttribute& a = kBodyAttributes[i];
    // The two offsets form a path: first to the lump's body pointer, then to the field inside that
    // body. The size shares a word with the kind bits.
    code = CheckDeclared(
        kq_DynClass_DeclareAttribute(dynamics_class, KQ_DYN_ATTRIBUTE_KIND_FIELD | a.size, NULL,
                                     a.name, 2, (int)offsetof(kqLump, body), a.offset),
        i + 1);
    // Stopping at once leaves the rows already declared, and their globals, in place.
    if (code != 0) return code;
    *a.global = i + 1;
  }
  for (int i = 0; i < KQ_DYN_OBJECT_ATTRIBUTES; i++) kqgAttr_bits[i] = AttributeBit(i);
  return kq_DynClass_SetAttributeReplay(dynamics_class, KQ_DYN_ATTR_DYN_MATRIX,
                                        KQ_DYN_MATRIX_REPLAY_BYTES, NULL, PackMatrixForReplay,
                                        UnpackMatrixFromReplay, ReplayMatrixForward,
                                        ReplayMatrixBackward, KQ_DYN_REPLAY_CALLS_PLAYBACK);
}

int PackMatrixForReplay(void*, void* record, const void* matrix, uint32_t, uint32_t) {
  const kqM34* const m = static_cast<const kqM34*>(matrix);
  uint8_t* const out = static_cast<uint8_t*>(record);
  kq_Quant_EncodeQuaternionM34(out, m);
  uint32_t origin[2];
  kq_Quant_EncodeV3Packed21(origin, &m->row[3], -kOriginRange, kOriginRange);
  // Three 21-bit codes take 63 bits and so fit these 8 bytes; memcpy avoids assuming that the
  // record is aligned.
  memcpy(out + 8, origin, sizeof origin);
  return 0;
}

int UnpackMatrixFromReplay(void*, void* matrix, const void* record, uint32_t, uint32_t) {
  kqM34* const m = static_cast<kqM34*>(matrix);
  const uint8_t* const in = static_cast<const uint8_t*>(record);
  kq_Quant_DecodeQuaternionM34(m, in);
  uint32_t origin[2];
  memcpy(origin, in + 8, sizeof origin);
  kq_Quant_DecodeV3Packed21(&m->row[3], origin, -kOriginRange, kOriginRange);
  return 0;
}

int ReplayMatrixForward(void* owner, int, void* first, void* second) {
  DeriveVelocities(owner, static_cast<const kqM34*>(first), static_cast<const kqM34*>(second));
  return 0;
}

int ReplayMatrixBackward(void* owner, int, void* first, void* second) {
  // Nothing is swapped or negated for backward playback: the velocities still describe the motion
  // from first to second.
  DeriveVelocities(owner, static_cast<const kqM34*>(first), static_cast<const kqM34*>(second));
  return 0;
}

int PlayMakeMatrixGlobal(uint32_t, void* record, uint32_t, void* object, int direction) {
  if (record == NULL || object == NULL) return 0;
  kqLump* const lump = static_cast<kqLump*>(object);
  uint32_t value;
  memcpy(&value, record, sizeof value);
  // Backward playback undoes the recorded switch.
  const bool make_global = ((value & 1) != 0) == (direction > 0);
  // The dynamics' own switches leave a skinned model's payload matrix
  // alone: the lump code only applies it to that type.
  const uint8_t type = lump->type;
  // Values 2 and 3 hide the type for the call, for example 5 becomes 251; the saved byte is put
  // back afterwards.
  if (value >= KQ_MAKE_MATRIX_DYN_LOCAL) lump->type = static_cast<uint8_t>(-type);
  // Value 2 has a clear low bit, so it makes the matrix local going forward and global going
  // backward; value 3 does the opposite.
  if (make_global)
    kq_Lump_MakeMatrixGlobal(lump);
  else
    kq_Lump_MakeMatrixLocal(lump);
  lump->type = type;
  return 0;
}

// The controlled attributes of the dynamic-objects class, the action-replay
// form of the "Global dynamics matrix" and the playback of the
// "MAKE_MATRIX_GLOBAL" records.
//
// The twelve attributes are declared in a fixed order when the controller
// makes the class, so their indices are the constants below. Index 0 is the
// lump's own matrix; the others lie in the body behind lump word 1.
//
// Replay form of "Global dynamics matrix" (16 bytes): the rotation as a
// packed quaternion (8 bytes), then the origin as three 21-bit codes over
// -10000 to 10000 (8 bytes). Playing a record back derives the object's
// velocities from the two matrices of one mechanics step (0.04 s).
#ifndef KQ_DYNOBJECTATTRIBUTES_H
#define KQ_DYNOBJECTATTRIBUTES_H

#include <stdint.h>

struct kqDynClass;

enum {
  KQ_DYN_ATTR_RENDER_MATRIX = 0,       // "Global render matrix", kqM34
  KQ_DYN_ATTR_DYN_MATRIX = 1,          // "Global dynamics matrix", kqM34
  KQ_DYN_ATTR_VELOCITY = 2,            // "Global velocity", kqV3
  KQ_DYN_ATTR_OMEGA = 3,               // "Local omega", kqV3
  KQ_DYN_ATTR_MASS = 4,                // "Mass", f32
  KQ_DYN_ATTR_COM = 5,                 // "Centre of mass", kqV3
  KQ_DYN_ATTR_MOMENTS = 6,             // "Moments of inertia", kqV3
  KQ_DYN_ATTR_DENSITY = 7,             // "Density", f32
  KQ_DYN_ATTR_SHAPE = 8,               // "Collision shape", kqShape pointer
  KQ_DYN_ATTR_SUBSTANCE = 9,           // "substance", u32
  KQ_DYN_ATTR_VELOCITY_AT_START = 10,  // "Velocity at start of frame", kqV3
  KQ_DYN_ATTR_LOCAL_TO_PARENT = 11,    // "Local space to parent space transform", kqM34
  KQ_DYN_OBJECT_ATTRIBUTES = 12,
  KQ_DYN_MATRIX_REPLAY_BYTES = 16
};

// Values of a "MAKE_MATRIX_GLOBAL" record: the lump matrix switches of the
// lump code (0 local, 1 global) and of the dynamics flag change (2, 3).
enum : uint32_t {
  KQ_MAKE_MATRIX_LOCAL = 0,
  KQ_MAKE_MATRIX_GLOBAL = 1,
  KQ_MAKE_MATRIX_DYN_LOCAL = 2,
  KQ_MAKE_MATRIX_DYN_GLOBAL = 3
};

// The index of each attribute as declared (-1 until the class is made) and
// the mask bit of each index.
extern int kqgAttr_render_matrix;
extern int kqgAttr_dyn_matrix;
extern int kqgAttr_velocity;
extern int kqgAttr_omega;
extern int kqgAttr_mass;
extern int kqgAttr_com;
extern int kqgAttr_moments;
extern int kqgAttr_density;
extern int kqgAttr_shape;
extern int kqgAttr_substance;
extern int kqgAttr_velocity_at_start;
extern int kqgAttr_local_to_parent;
extern uint32_t kqgAttr_bits[KQ_DYN_OBJECT_ATTRIBUTES];

// Declares the twelve attributes on the class (which must declare none yet)
// and gives attribute 1 its replay form. 0; KQ_ERROR_INVALID_PARAMETER for a
// NULL class or one that already declares attributes; the code of a
// declaration or of the replay form that failed.
int DeclareDynObjectAttributes(kqDynClass* dynamics_class);

// The 16-byte replay form, both ways (owner not read). Unpacking writes the
// rotation rows and the origin row; a quaternion of no length gives the
// identity rotation. Both answer 0.
int PackMatrixForReplay(void* owner, void* record, const void* matrix, uint32_t record_size,
                        uint32_t attribute_size);
int UnpackMatrixFromReplay(void* owner, void* matrix, const void* record, uint32_t attribute_size,
                           uint32_t record_size);
// Playback of attribute 1: "Global velocity" = (c.second - c.first) / 0.04
// for the centre of mass c, "Local omega" (and the body's omega_step) the
// angular velocity turning first into second. The backward callback with no
// first matrix sets all three to zero. Both answer 0; nothing for an owner
// without a body.
int ReplayMatrixForward(void* owner, int index, void* first, void* second);
int ReplayMatrixBackward(void* owner, int index, void* first, void* second);

// Plays back one "MAKE_MATRIX_GLOBAL" record (one u32) against the lump:
// forward (direction > 0) value 1 makes the matrix global and 0 local,
// backward the other way; values 2 and 3 do the same by their lowest bit
// with the lump's type byte negated around the call, so a skinned model's
// own matrix is left alone. Answers 0.
int PlayMakeMatrixGlobal(uint32_t argument, void* record, uint32_t size, void* lump, int direction);

#endif

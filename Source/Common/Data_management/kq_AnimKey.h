// Animation keys: the seven kinds of keyframe, each with a reader that takes
// one key out of the animation data and an interpolator that blends two
// neighbouring keys. The code that plays animations is not part of the
// engine; it finds a kind in kqgAnim_key_kinds by its code.
//
// A kind code is (KQ_ANIM_INTERPOLATED or KQ_ANIM_STEPPED) << 16 plus the
// key's size in bytes, which is also the number of bytes its reader takes.
// Animation data is little-endian and may sit at any alignment.
#ifndef KQ_ANIMKEY_H
#define KQ_ANIMKEY_H

#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;

enum { KQ_ANIM_INTERPOLATED = 1, KQ_ANIM_STEPPED = 2, KQ_ANIM_KEY_KINDS = 7 };

// The largest float: a float key whose out tangent holds it keeps its value
// until the next key.
#define KQ_ANIM_HOLD_TANGENT 3.4028235e38f

// Key records; their sizes are the low 16 bits of their kind codes.
struct kqFloatKey {
  float value;
  float in_tangent;
  float out_tangent;
};

struct kqV3Key {
  kqV3 value;
  kqV3 in_tangent;
  kqV3 out_tangent;
};

// q the key's rotation; a and b the inner quadrangle points of the squad
// blend towards the previous and the next key.
struct kqRotationKey {
  kqQuat q;
  kqQuat a;
  kqQuat b;
  float ease_in;
  float ease_out;
  uint32_t flags;  // read first in the data; no interpolator looks at it
};

// Puts the animated lump under an entry of the animation's parent table.
struct kqParentKey {
  uint32_t parent_index;
  kqM34 matrix;
};

static_assert(sizeof(kqFloatKey) == 0xC, "float key size");
static_assert(sizeof(kqV3Key) == 0x24, "vector key size");
static_assert(sizeof(kqRotationKey) == 0x3C, "rotation key size");
static_assert(sizeof(kqParentKey) == 0x34, "parent key size");

// Reads one key into key from *data and moves *data past it: 0, or
// KQ_ERROR_PARAMETER_OUT_OF_RANGE (key and *data unchanged) when the key
// would run past end.
typedef int (*kqAnimKeyReader)(void* key, const uint8_t** data, const uint8_t* end);
// Writes the value between key k0 (t = 0) and key k1 (t = 1) into out: a
// float, a kqV3, the rotation rows of a kqM34, or for parent keys the lump.
typedef void (*kqAnimInterpolator)(const void* k0, const void* k1, float t, void* out);

struct kqAnimKeyKind {
  uint32_t code;
  kqAnimInterpolator interpolate;  // NULL for stepped kinds
  kqAnimKeyReader read;
};

// The seven rows: Hermite float, Hermite vector, rotation, parent, linear
// float, stepped float, stepped integer. The two stepped rows share the code
// 0x20004; both readers copy the same four bytes unchanged.
extern const kqAnimKeyKind kqgAnim_key_kinds[KQ_ANIM_KEY_KINDS];
// The first row with the code (the stepped float row for 0x20004); NULL for
// an unknown code.
const kqAnimKeyKind* kq_AnimKey_FindKind(uint32_t code);

// The animation's parent table that parent keys index; set by the player.
struct kqAnimParents {
  kqLump** lumps;
  uint32_t count;
};
extern kqAnimParents kqgAnim_parents;

int ReadFloatKey3(void* key, const uint8_t** data, const uint8_t* end);
int ReadV3Key(void* key, const uint8_t** data, const uint8_t* end);
// The u32 flags first, then q, a, b, ease in and ease out (fourteen floats).
int ReadRotationKey(void* key, const uint8_t** data, const uint8_t* end);
int ReadParentKey(void* key, const uint8_t** data, const uint8_t* end);
int ReadFloatKey(void* key, const uint8_t** data, const uint8_t* end);
int ReadIntKey(void* key, const uint8_t** data, const uint8_t* end);

// Cubic Hermite blend of the values with k0's out and k1's in tangents.
void HermiteFloatKey(const void* k0, const void* k1, float t, void* out);
void HermiteV3Key(const void* k0, const void* k1, float t, void* out);
// Squad blend of the rotations, eased by k0's ease out and k1's ease in;
// writes the rotation rows of the kqM34 out (row 3 left alone).
void RotationKey(const void* k0, const void* k1, float t, void* out);
// Keys are plain floats: k0 + (k1 - k0) t.
void LinearFloatKey(const void* k0, const void* k1, float t, void* out);
// out is the lump: it is moved under kqgAnim_parents entry k0.parent_index
// when it is not there yet, then its matrix is post-multiplied by k0's.
// An index past the table changes nothing.
void ParentKey(const void* k0, const void* k1, float t, void* out);

// t eased in over [0, a] and out over [1 - b, 1], constant speed between; a
// and b are scaled down to a sum of 1 when they add up to more.
float AnimEase(float t, float ease_in, float ease_out);
// Spherical blend of q0 (t = 0) and q1 (t = 1) taking extra_half_turns
// further half turns; out may be q0 or q1. Nearly equal quaternions blend
// linearly; q1 nearly -q0 (the same rotation) blends q0 with -q1 the same way.
void Slerp(kqQuat* out, const kqQuat* q0, const kqQuat* q1, float t, int16_t extra_half_turns);

#endif

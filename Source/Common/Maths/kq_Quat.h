// Quaternions (x, y, z, w) as rotations, and their rotation matrices.
#ifndef KQ_QUAT_H
#define KQ_QUAT_H

#include "kq_Vector.h"

// Divides the four components by the length; a zero quaternion gives values
// that are not numbers.
void kq_Quat_Normalise(kqQuat* q);
// Writes the rotation rows of q (not normalised first), so that p x m
// rotates p by q; row 3 of a kqM34 is left alone. Answers m.
kqM33* kq_Quat_ToM33(kqM33* m, const kqQuat* q);
kqM34* kq_Quat_ToM33(kqM34* m, const kqQuat* q);
// The quaternion of the rotation rows of m, the inverse of kq_Quat_ToM33
// for a rotation matrix; w >= 0 whenever the trace is not negative.
void kq_Quat_FromM33(kqQuat* q, const kqM33* m);
void kq_Quat_FromM33(kqQuat* q, const kqM34* m);
void kq_Quat_FromM34(kqQuat* q, const kqM34* m);

#endif

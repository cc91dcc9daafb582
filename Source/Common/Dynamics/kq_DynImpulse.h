// The impulse at a point of a body, inline for the per-step passes that
// push many bodies (ApplyImpulseAtPoint is this, out of line).
#ifndef KQ_DYNIMPULSE_H
#define KQ_DYNIMPULSE_H

#include <stddef.h>

#include "kq_DynObjectAttributes.h"
#include "kq_PhysTypes.h"
#include "kq_Vector.h"

// J = vector factor: v += J / m; w += (r x j) / I per component for r =
// point (NULL: the origin) - centre of mass and j = J in the body's axes. A
// zero or non-finite mass changes nothing; a zero moment leaves that
// component of w alone. Marks the velocity and the omega changed.
inline void kq_Body_PushAtPoint(kqPhysBody* body, const kqV3* vector, const kqV3* point,
                                float factor) {
  const float mass = body->mass;
  if (mass == 0.0f || mass - mass != 0.0f) return;
  kqV3 impulse, at, r, j, torque;
  kq_V3_Scale(&impulse, vector, factor);
  const float inverse = 1.0f / mass;
  for (int i = 0; i < 3; i++) body->velocity.v[i] += impulse.v[i] * inverse;
  if (point != NULL) {
    at = *point;
  } else {
    kq_V3_Set(&at, 0.0f, 0.0f, 0.0f);
  }
  kq_V3_Sub(&r, &at, &body->com);
  kq_V3_MulM33Transposed(&j, &impulse, &body->dyn_matrix);
  kq_V3_Cross(&torque, &r, &j);
  for (int i = 0; i < 3; i++) {
    if (body->moments.v[i] != 0.0f) body->omega.v[i] += torque.v[i] / body->moments.v[i];
  }
  body->changed_attributes |= kqgAttr_bits[KQ_DYN_ATTR_VELOCITY] | kqgAttr_bits[KQ_DYN_ATTR_OMEGA];
}

#endif

// Substances of the two sides of a contact row, shared by the friction and
// the touching pairs. Nothing outside Physics/ includes this header.
#ifndef KQ_PHYSCONTACTLOCAL_H
#define KQ_PHYSCONTACTLOCAL_H

#include <stdint.h>

#include "kq_Material.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

namespace kqphys {

// Substance indices run 0 to 63; anything larger counts as 0.
inline uint32_t SubstanceIndex(uint32_t s) { return s < 64 ? s : 0; }

// A body side's substance: its form's when the form holds one, else the body's.
inline uint32_t BodySideSubstance(const kqForm* form, const kqPhysBody* body) {
  if (form != NULL) {
    const uint32_t s = kq_Form_GetSubstance(form);
    if (s != 0) return s;
  }
  return SubstanceIndex(body->substance);
}

// The world side's substance: the material of the face touched; 0 without
// a face or a material.
inline uint32_t FaceSubstance(const kqFace* face) {
  if (face == NULL || face->material == NULL) return 0;
  return SubstanceIndex(face->material->substance);
}

// Non-zero when f is neither infinite nor a NaN.
inline int IsFinite(float f) { return f - f == 0.0f; }

}  // namespace kqphys

#endif

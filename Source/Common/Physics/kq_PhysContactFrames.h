// Directions and points of contact records carried between a body's frames:
// world directions blended into a body's start and end frames, points
// carried through end poses, and unit vectors that never normalise a zero
// vector.
#ifndef KQ_PHYSCONTACTFRAMES_H
#define KQ_PHYSCONTACTFRAMES_H

#include "kq_PhysContinuous.h"

// The world direction dir in the body's frame at fraction t:
// unit((1 - t) (dir into the start frame) + t (dir into the end frame)). A
// blend shorter than kqgBlend_shortest takes the frame nearer t.
void kq_PhysBody_BlendIntoBody(kqV3* out, const kqV3* dir, const kqPhysBody* body, float t);

// A point of from's end frame (world when from is NULL) carried into to's
// end frame.
void kq_PhysBody_CarryEndPoint(kqV3* out, const kqV3* p, const kqPhysBody* from,
                               const kqPhysBody* to);

// unit(v) into out and 1; a vector shorter than kqgBlend_shortest (or not
// finite) leaves out alone and answers 0.
int kq_Phys_Unit(kqV3* out, const kqV3* v);

// out = a - b, inline for the contact lists' hot paths.
inline void kq_Phys_Sub(kqV3* out, const kqV3* a, const kqV3* b) {
  out->v[0] = a->v[0] - b->v[0];
  out->v[1] = a->v[1] - b->v[1];
  out->v[2] = a->v[2] - b->v[2];
}

// The world direction v in the frame of the pose m: its dot products with
// the three axis rows.
inline void kq_Phys_IntoFrame(kqV3* out, const kqV3* v, const kqM34* m) {
  for (int i = 0; i < 3; i++)
    out->v[i] = v->v[0] * m->row[i].v[0] + v->v[1] * m->row[i].v[1] + v->v[2] * m->row[i].v[2];
}

// 0 for a finite vector, NaN for one with a component that is not finite:
// each component times 0, summed (exact, and cheaper than three tests).
inline float kq_Phys_NonFinitePart(const kqV3* v) {
  return v->v[0] * 0.0f + v->v[1] * 0.0f + v->v[2] * 0.0f;
}

#endif

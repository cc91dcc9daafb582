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

#endif

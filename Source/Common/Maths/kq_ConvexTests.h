// Convex polyhedron and capsule tests: whether two polyhedra grown by radii
// touch. The pair overlap table uses these kernels; the body-against-body
// collision calls the two entry points below with vertex buffers of its own.
// Answers 1 (touch) or 0, with no contact data. Main thread only: both set
// the current pair of the overlap tests.
#ifndef KQ_CONVEX_TESTS_H
#define KQ_CONVEX_TESTS_H

#include "kq_Shapes.h"

// The lower form grown by lower_radius against the higher grown by
// higher_radius (a radius of 0 for a plain polyhedron). The buffers hold
// each form's vertices carried into the other's frame, one point every 24
// bytes (the collision's prepared points).
int kq_RoundedPolyhedra_Touch(const kqForm* lower, const kqForm* higher,
                              const kqV3* lower_in_higher, const kqV3* higher_in_lower,
                              float lower_radius, float higher_radius);
// A box form (its bounds) against a RoundedPolyhedron; the buffers hold the
// box's eight corners in the rounded form's frame and the rounded form's
// vertices in the box's frame, one point every 24 bytes.
int kq_RoundedPolyhedron_TouchesBox(const kqForm* box, const kqForm* rounded,
                                    const kqV3* box_in_rounded, const kqV3* rounded_in_box);

#endif

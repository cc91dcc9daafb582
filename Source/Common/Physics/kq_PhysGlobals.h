// Globals of the collision pass that the physics core, the rows and the
// solver, collision and the dynamics share. Each is one object; the other
// names some code uses for them are in kq_PhysAliases.h.
#ifndef KQ_PHYSGLOBALS_H
#define KQ_PHYSGLOBALS_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// The collision tolerance, metres.
constexpr float kqgCollision_tolerance = 0.01f;
// The collision margin, 1.5 x the tolerance (0.015); set by the pass.
extern float kqgPhys_tolerance2;
// Round counter of the pass. Bodies keep 16-bit copies; compare them as
// (int16_t) on both sides.
extern int32_t kqgPhys_round;
// Non-zero when some body of the pass has merged children (flag 0x1000) or
// rings were joined with one: contact rows of merged children are mapped to
// their merge targets around the solve. Cleared at the start of a pass.
extern uint32_t kqgPhys_ring_merged;
// Non-zero when the ring's rows must be made one-sided (a body acting as
// the world, flag 0x40000, was met); cleared for each ring.
extern uint32_t kqgPhys_static_contact;
// The failure bitset of a solve: bit k (word k >> 5, bit k & 31) for
// unknown k, joint unknowns first. All words are zeroed before every solve.
extern uint32_t kqgPhys_lcp_failed[KQ_PHYS_FAILED_WORDS];
// Speed of the repeat push; 0 when none runs. Reset at the start of a pass.
extern float kqgRepeat_push;
// The pair (bodyA, bodyB) of the earliest row of the round that set the push.
extern kqPhysBody* kqgRepeat_body_a;
extern kqPhysBody* kqgRepeat_body_b;
// Non-zero when the round's limit rows carry weakness callbacks.
extern uint32_t kqgLimit_callbacks_pending;
// Rounds of each root that add friction rows to the solve: 0 (none; friction
// comes from the saved rows at the end of the pass) unless the host sets it.
extern int32_t kqgPhys_friction_rounds;

#endif

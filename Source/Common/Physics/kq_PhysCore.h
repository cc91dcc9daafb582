// The physics core: the state of the collision pass, the preparation of a
// body for the frame, the x-sorted body list, the re-integration of a ring
// and the collision callback of placed bodies. The pass itself is in
// kq_PhysPass.h.
#ifndef KQ_PHYSCORE_H
#define KQ_PHYSCORE_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// ---- Pass state (the pass is not re-entrant) --------------------------------------

// 1 while the collision pass runs.
extern uint32_t kqgPhys_in_pass;
// The list's cache chain during a pass, a cached copy only; NULL outside.
extern kqCollisionCache** kqgPhys_template_list;
// Next island number to hand out; 1 at the start of a pass.
extern int32_t kqgPhys_next_island;
// Root body whose ring is being resolved; NULL between roots.
extern kqPhysBody* kqgPhys_current_root;
// Largest (swept maximum x - start x) and smallest (swept minimum x - start
// x) over the root bodies of the pass; both 0 at its start.
extern float kqgPhys_max_reach;
extern float kqgPhys_min_reach;
// The ring has a crush callback.
extern uint32_t kqgPhys_ring_has_crush;
// The ring's kinetic energy before the round (0: not measured).
extern float kqgPhys_energy_before;
// The energy clamp is armed for this root.
extern uint32_t kqgPhys_energy_clamp;

// The length of one mechanics step, seconds.
constexpr float kqgPhys_step = 0.04f;

// ---- The pass ------------------------------------------------------------------------

// Non-zero while the collision pass runs.
int kq_Phys_IsInCollisionPass(void);

// Prepares the body and its children for the pass: clears the pass state of
// the body (ring of one, no island, round stamps 0, time scale 1), its
// inverse mass and moments (0 on an axis whose moment is 0, negative or not
// finite, and with the infinite-inertia or infinite-mass flags), its start
// velocities, and its trial transform: a sleeper keeps its start pose
// exactly, a placed body keeps the placed transform (one that is not finite
// takes the start pose and ends the placement) and wakes when it differs
// from the start pose, an awake root is moved to its trial pose by the
// jointed solve. A root then computes its boxes. A mass that is 0, negative
// or not finite is physics error 13; a body without a shape or transform is
// a failed check. NULL does nothing.
void PrepareBodyForFrame(kqPhysBody* body);

// Sorts the chain at *head ascending by the x of the start pose, stably
// (equal x keep their order), and relinks next and prev (the first body's
// prev NULL). NULL or an empty chain does nothing.
void SortBodyListByX(kqPhysBody** head);

// Moves one body of the sorted chain at *head backwards or forwards until
// the chain is in order again; *head follows when it becomes first.
void ResortBodyByX(kqPhysBody* body, kqPhysBody** head);

// For every awake body of the ring of root that is not leaving the
// physics: its trial transform from the start pose (orthonormalised, placed
// bodies kept), positioned for a step, its boxes again, and its after-move
// hook. Answers the OR of the hooks.
uint32_t ReintegrateRing(kqPhysBody* root);

// Asks the collision callback of a placed body about a contact with other
// (NULL: the world or a limit). An answer other than KQ_COLLISION_NO_CHANGE
// comes back as it is. KQ_COLLISION_NO_CHANGE (also without a callback)
// makes the top of its jointed chain and every descendant a normal body
// (placement 0) and builds the missing joint system of a jointed top; the
// contact is not read. NULL answers KQ_COLLISION_NO_CHANGE and changes
// nothing.
int32_t kq_Phys_CallCollisionCallBack(kqPhysBody* body, kqPhysBody* other,
                                      const void* contact = nullptr);

#endif

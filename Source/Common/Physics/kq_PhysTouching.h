// Touching pairs, bounce and merged children.
//
// Contacts are solved as inelastic. Every contact impulse of a collision
// pass between two objects (or an object and the world) whose substances
// have a positive restitution is summed into a touching-pair record held
// by the lighter body (ten records a body, a child block of the body). At
// the start of the next pass each record is examined: a sum that stayed
// above the pair's threshold at the previous examination gives the pair a
// bounce of restitution x the impulse; otherwise the newest sum is kept for
// the next examination, or the record is dropped.
#ifndef KQ_PHYSTOUCHING_H
#define KQ_PHYSTOUCHING_H

#include "kq_PhysTypes.h"

enum { KQ_TOUCHING_PAIRS_PER_BODY = 10 };

// One touching pair (96 bytes).
struct kqTouchingPair {
  kqLump* object_a;  // the contact's bodyA's object
  kqLump* object_b;  // bodyB's object; NULL for the world
  float threshold;   // impulse threshold
  float restitution;
  uint32_t substance1;      // A's substance index, or B's when B is the owner by mass
  uint32_t substance2;      // the other one
  kqV3 current_impulse;     // sums of this pass: normal impulses as world vectors,
  kqV3 previous_impulse;    // and as kept from the previous examination
  kqV3 current_response_a;  // impulse x responseA (A's frame)
  kqV3 previous_response_a;
  kqV3 current_response_b;  // -impulse x responseB (B's frame)
  kqV3 previous_response_b;
};

#if defined(KQ_WIN32) || UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqTouchingPair) == 96, "kqTouchingPair is 96 bytes");
static_assert(offsetof(kqTouchingPair, current_impulse) == 24, "the sums follow six words");
static_assert(offsetof(kqTouchingPair, previous_response_b) == 84, "the last sum");
#endif

// Non-zero when some body may hold records.
extern int32_t kqgPairs_pending;

// Adds a contact row's impulse to the record of its pair (A the row's
// bodyA, b its bodyB or NULL), made on the first contact of the pair.
// Answers 0 when the pair's restitution is not positive (nothing
// recorded), else 1 (also when the owner's ten records are taken by other
// pairs, or its records cannot be allocated: then nothing is recorded).
int RecordTouchingPair(kqPhysBody* b, const kqContactRow* row, float impulse);
// Examines every record of the body forest from first (each body, its
// subtree, then its next sibling), when some may exist.
void ResolveAllTouchingPairs(kqPhysBody* first);
// Examines the owner's records in order, bouncing, keeping or dropping
// each; the kept ones close up.
void ResolveTouchingPairs(kqPhysBody* owner);
// Passes root's world-frame velocity change dv and spin change dw on to
// the merged children under parent, as rigid motion about root's centre.
void MoveMergedChildren(kqPhysBody* root, kqPhysBody* parent, const kqV3* dv, const kqV3* dw);
// Drops every record that names object from the bodies of the forest from
// first; for an object that is being destroyed.
void kq_TouchingPairs_ForgetObject(kqPhysBody* first, kqLump* object);
// The body after body in a depth-first walk of top's subtree (body, its
// children, their children in order); NULL at the end.
kqPhysBody* kq_PhysBody_NextInTree(kqPhysBody* body, kqPhysBody* top);

#endif

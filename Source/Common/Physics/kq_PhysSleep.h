// Rest and sleep of bodies, waking, bodies that start physics during a
// collision pass, the order of the collision caches and the placement
// probes of the network synchronisation.
//
// Falling asleep fires trigger type 19 and waking trigger type 18 for the
// body's object. A wake asked while another wake runs is queued (through
// active_next) and done when the outer wake ends.
#ifndef KQ_PHYSSLEEP_H
#define KQ_PHYSSLEEP_H

#include <stdint.h>

#include "kq_PhysTypes.h"

// How many wakes are running.
extern int32_t kqgPhys_wake_depth;
// Bodies whose wake was asked while another wake ran, in order.
extern kqPhysBody* kqgPhys_wake_queue;

// The end-of-pass rest test of a sibling chain and, recursively, its
// children: resting bodies count down to sleep, placements end, the trial
// pose becomes the start pose. Answers 1 when every body of the chain and
// its subtree is ready to sleep (rest_state bit 0x2). NULL answers 1.
int RestTest(kqPhysBody* chain);

// Puts to sleep every awake ring of the list chain all of whose bodies are
// ready: trigger 19 once per body, velocities zeroed.
void SleepRestingRings(kqPhysBody* first_body);

// asleep = 1, rest_state = 0 and trigger 19 for the body and each
// descendant; the descendants' velocity and omega are zeroed. NULL does
// nothing.
void kq_Phys_PutBodyToSleep(kqPhysBody* body);

// Wakes an asleep body with its jointed chain and descendants (trigger 18
// for each that was asleep), then the sleepers of the list chain from
// first_body that touch it. Bodies with infinite mass and inertia, and a
// busy top, stay as they are. NULL does nothing.
void kq_Phys_WakeBody(kqPhysBody* body, kqPhysBody* first_body);

// Takes the body off the wake queue (a body leaving the physics).
void kq_Phys_LeaveWakeQueue(kqPhysBody* body);

// Starts a root body added to the list chain at *first_body while a
// collision pass runs: prepared, stamped, moved to its place in the
// x-sorted chain, and queued for a wake when a wake runs. Outside a pass it
// does nothing.
void kq_Phys_AddBody(kqPhysBody* root, kqPhysBody** first_body);

// Updates the body's collision cache of world faces for its pose and keeps
// the list's cache chain ascending by the z of each cache's rebuild frame.
// Nothing for NULL, a busy body or a body without a cache.
void UpdateCollisionCache(kqPhysBody* body);

// 1 when the body is busy, is the current root of the collision pass or
// shares that root's non-zero island; 0 for NULL.
int kq_Phys_IsBodyBusy(const kqPhysBody* body);

// 1 when the body, at its transform, overlaps a network-synchronised body
// of the chain at *first_body held at its start pose. With none the body's
// start pose takes its transform and the answer is 0.
int kq_Body_IntersectsBodyList(kqPhysBody* body, kqPhysBody** first_body);

// 1 when the body placed at its transform (its start and trial poses
// exchanged for the test) overlaps a body of the chain at *first_body held at
// its start pose; the body's start pose then takes its transform. Else 0.
int kq_Body_IntersectsBodyListAtNewTransform(kqPhysBody* body, kqPhysBody** first_body);

#endif

// Joint-limit rows.
//
// A limit of a joint (kqPhysLimit) that is crossed during the step, or lies
// within the collision tolerance of being crossed, becomes one one-sided
// row per crossed bound, with the fraction of the step at which the bound
// is met, in the row buffer of the ring's contacts. Kinds: 1 cone (an axis
// of the body within a half-angle of a reference axis), 2 twist (a turn
// about an axis, joints to bodies only), 11 band (the anchor between two
// offsets along an axis), 13 box (the body's position in a world box,
// world joints only), 14 radius (a point within a radius of a centre),
// 15 band on a body axis (world joints only). Linear rows are 32 (33 with
// a weakness callback), angular ones 96 (97). A limit with a weakness
// callback raises kqgLimit_callbacks_pending whenever it is visited.
//
// Poses: a body's start pose is dyn_matrix, its end pose *transform. Rows
// are added only while count is below max; a kind not handled, or handled
// only for another joint form, is physics error 8 and makes no row.
#ifndef KQ_PHYSLIMITS_H
#define KQ_PHYSLIMITS_H

#include "kq_PhysTypes.h"

enum {
  KQ_LIMIT_CONE = 1,
  KQ_LIMIT_TWIST = 2,
  KQ_LIMIT_BAND = 11,
  KQ_LIMIT_BOX = 13,
  KQ_LIMIT_RADIUS = 14,
  KQ_LIMIT_BODY_BAND = 15
};

// Codes given to a world limit's notification callback with its row.
enum { KQ_LIMIT_NOTE_CONE = 0, KQ_LIMIT_NOTE_ABOVE = 1, KQ_LIMIT_NOTE_BELOW = 2 };

// The limit rows of every ring body without KQ_BODY_NO_LIMIT_ROWS and of
// its descendants, from rows[count] on; a ring body held by a placement
// (placement 2) that got rows has its collision callback asked (other
// NULL, contact the collector). Answers the new count. max at most 60.
int AddRingLimitRows(kqPhysBody* ring, kqContactRow* rows, int count, int max,
                     const kqContactCollector* contact);
// AddBodyLimitRows for first and its next siblings, each followed by its
// children.
int AddSubtreeLimitRows(kqPhysBody* first, kqContactRow* rows, int count, int max);
// The rows of the body's parent-joint limits (other body: its parent; not
// for a merged body), other-joint limits, then world-joint limits.
int AddBodyLimitRows(kqPhysBody* body, kqContactRow* rows, int count, int max);
// The rows of one limit of joint (body to other, NULL: the world).
int AddJointLimitRow(kqPhysJoint* joint, kqPhysBody* body, kqPhysBody* other, kqPhysLimit* limit,
                     kqContactRow* rows, int count, int max);
// The swing step of the twist: d = v carried from frame M2 into M1; when
// d . c < -0.99 writes u' = f and answers 0; else h = (d + c) normalised
// and u' = u carried the same way and reflected in the plane normal to h,
// answering 1.
int ReflectAboutHalfway(const kqM34* M1, const kqM34* M2, const kqV3* c, const kqV3* f,
                        const kqV3* v, const kqV3* u, kqV3* h, kqV3* u_out);

#endif

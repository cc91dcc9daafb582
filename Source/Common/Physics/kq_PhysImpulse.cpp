// Applying solved impulses: contact rows, joint groups and paired joints.
#include "kq_PhysImpulse.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysAliases.h"
#include "kq_PhysContactLocal.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysJoints.h"
#include "kq_PhysMemory.h"
#include "kq_PhysTouching.h"

using namespace kqphys;

// Floats from one row's field to the same field of the next row.
static const int kRowFloats = static_cast<int>(sizeof(kqContactRow) / sizeof(float));
// kRowFloats comes from an integer division, so a row size with a remainder would round the stride
// down and each step to a later row would land short of its field.
static_assert(sizeof(kqContactRow) % sizeof(float) == 0, "rows are whole floats");

static inline kqV3 At(const float* p) { return V3(p[0], p[1], p[2]); }

// body_velocity is the value the impulses change; velocity is derived from it. Code that alters
// body_velocity has to end with this call, or the two describe different motions.
static inline void SyncWorldVelocity(kqPhysBody* body) {
  body->velocity = DirToWorld(body->body_velocity, body->dyn_matrix);
}

// Accepts NULL for rows without a second body. The pass counter is narrowed to 16 bits before the
// comparison exactly as StampAncestors narrows it when storing: pass 70000 is held as 4464.
static inline void StampIfStale(kqPhysBody* body) {
  if (body != NULL && body->changed_round != static_cast<int16_t>(kqgCollision_pass & 0xFFFF))
    StampAncestors(body);
}

// The body's partner and the paired directions of both sides; 0 when the
// body has no usable pair.
static int PairSides(const kqPhysBody* body, kqPhysBody** partner, kqV3* own, kqV3* other) {
  kqPairGeometry g;
  // The outputs are written only on success, so callers must not read partner, own or other after
  // a 0.
  if (!HasPair(body) || !kq_JointPair_Geometry(body, &g)) return 0;
  // The geometry is always given as child and partner, whichever of the two was asked about; this
  // turns it back into the caller's view, with own belonging to body.
  const int is_child = g.child == body;
  *partner = is_child ? g.partner : g.child;
  *own = is_child ? g.nC : g.nP;
  *other = is_child ? g.nP : g.nC;
  return 1;
}

void ApplyPairRowImpulses(kqPhysBody* body, const float* normal, const float* response,
                          const float* partnerResponse, const float* x, int last,
                          float* magnitudeSum, float sign) {
  if (body == NULL || normal == NULL || response == NULL || partnerResponse == NULL || x == NULL ||
      last < 0)
    return;
  kqPhysBody* P = NULL;
  kqV3 own, other;
  const int paired = PairSides(body, &P, &own, &other);
  float c = 0.0f;
  // Slot 3 of each row's partner response is a linear share along the paired direction, so the
  // rows can be summed first and applied once. With x = {2, 1} and slots {0.5, 0.25}, c is 1.25;
  // for sign -1 and an inverse mass of 2 the body moves by -2.5 along own.
  for (int k = 0; k <= last; k++) c += x[k] * partnerResponse[k * kRowFloats + 3];
  if (paired) {
    body->body_velocity = Add(body->body_velocity, Scale(own, c * sign * body->inverse_mass));
    P->body_velocity = Sub(P->body_velocity, Scale(other, c * sign * P->inverse_mass));
  }
  // The direct effect of each row follows the pair's share and is applied even without a usable
  // pair. The partner only turns here; its linear change was made above from c.
  for (int k = 0; k <= last; k++) {
    const float xk = sign * x[k];
    if (magnitudeSum != NULL) *magnitudeSum += fabsf(x[k]);
    body->omega = Add(body->omega, Scale(At(response + k * kRowFloats), xk));
    if (paired) P->omega = Add(P->omega, Scale(At(partnerResponse + k * kRowFloats), xk));
    body->body_velocity =
        Add(body->body_velocity, Scale(At(normal + k * kRowFloats), xk * body->inverse_mass));
  }
  // One sync after all rows is enough, because nothing in the loop reads the world velocity.
  if (paired) SyncWorldVelocity(P);
  SyncWorldVelocity(body);
}

// Handles only what passes through the pair: the linear shares of both bodies and the partner's
// spin. The body's own spin change is left to the caller, as in ApplyAngularRows. For side B the
// caller passes -x.
void ApplyPairAngularImpulse(kqPhysBody* body, const float* r, float x) {
  if (body == NULL || r == NULL) return;
  kqPhysBody* P = NULL;
  kqV3 own, other;
  if (!PairSides(body, &P, &own, &other)) return;
  const float c = r[3] * x;
  body->body_velocity = Add(body->body_velocity, Scale(own, c * body->inverse_mass));
  P->body_velocity = Sub(P->body_velocity, Scale(other, c * P->inverse_mass));
  SyncWorldVelocity(body);
  SyncWorldVelocity(P);
  P->omega = Add(P->omega, Scale(At(r), x));
}

// Which sides of a linear row between A and B take its impulse.
static inline void Takers(const kqPhysBody* A, const kqPhysBody* B, int* takeA, int* takeB) {
  *takeA = 1;
  *takeB = B != NULL;
  if (B == NULL) return;
  const int a_yields = (A->flags2 & KQ_BODY2_YIELDING) != 0;
  const int b_yields = (B->flags2 & KQ_BODY2_YIELDING) != 0;
  // When both yield or neither does, the defaults stay and both sides take the impulse. When they
  // differ, each flag is its own answer: a yielding A beside a plain B gives 1 and 0.
  if (a_yields != b_yields) {
    *takeA = a_yields;
    *takeB = b_yields;
  }
}

// Linear rows 0..last of one side, on a body without a pair.
static void ApplyLinearSide(kqPhysBody* body, const kqV3* normal, const kqV3* response,
                            const float* x, int last, float sign, float* sum) {
  for (int k = 0; k <= last; k++) {
    const float xk = sign * x[k];
    *sum += fabsf(x[k]);
    // normal points at a field inside the first row, not at an array of vectors, so the step to
    // row k is k whole rows counted in floats.
    const kqV3& n =
        *reinterpret_cast<const kqV3*>(reinterpret_cast<const float*>(normal) + k * kRowFloats);
    const kqV3& r =
        *reinterpret_cast<const kqV3*>(reinterpret_cast<const float*>(response) + k * kRowFloats);
    body->body_velocity = Add(body->body_velocity, Scale(n, xk * body->inverse_mass));
    body->omega = Add(body->omega, Scale(r, xk));
  }
  SyncWorldVelocity(body);
}

// Linear rows 0..last of side A (sign +1) or B (-1) from row first.
static void ApplyLinearRows(kqPhysBody* body, kqContactRow* first, const float* x, int last,
                            float sign, float* sum) {
  // The sign picks the fields as well as the direction of the push, so passing -1 for side A would
  // read the wrong normals and responses.
  const int side_a = sign > 0.0f;
  const kqV3* const n = side_a ? &first->normalA : &first->normalB;
  const kqV3* const r = side_a ? &first->responseA : &first->responseB;
  const float* const p = side_a ? first->partnerA : first->partnerB;
  if (HasPair(body)) {
    ApplyPairRowImpulses(body, n->v, r->v, p, x, last, sum, sign);
  } else {
    ApplyLinearSide(body, n, r, x, last, sign, sum);
  }
}

// Angular rows 0..last from row first.
static void ApplyAngularRows(kqContactRow* first, const float* x, int last, float* sum) {
  kqPhysBody* const A = first->bodyA;
  kqPhysBody* const B = first->bodyB;
  for (int k = 0; k <= last; k++) {
    kqContactRow* const row = first + k;
    if (sum != NULL) *sum += fabsf(x[k]);
    // An angular row leaves the linear velocity alone unless a pair turns part of it into a push.
    // Neither the yielding flags nor the one-sided type are consulted here: B turns whenever it is
    // present.
    A->omega = Add(A->omega, Scale(row->responseA, x[k]));
    if (HasPair(A)) ApplyPairAngularImpulse(A, row->partnerA, x[k]);
    if (B != NULL) {
      B->omega = Sub(B->omega, Scale(row->responseB, x[k]));
      if (HasPair(B)) ApplyPairAngularImpulse(B, row->partnerB, -x[k]);
    }
  }
}

// One linear impulse x on a body without a pair: its velocities in line,
// component by component (the next row often reads them back at once).
static inline void PushBody(kqPhysBody* body, const kqV3& n, const kqV3& r, float x) {
  // The impulse arrives already signed by PushSide, so the same sums serve A and B.
  const float s = x * body->inverse_mass;
  float* const v = body->body_velocity.v;
  float* const w = body->omega.v;
  const float v0 = v[0] + s * n.v[0], v1 = v[1] + s * n.v[1], v2 = v[2] + s * n.v[2];
  v[0] = v0;
  v[1] = v1;
  v[2] = v2;
  w[0] += x * r.v[0];
  w[1] += x * r.v[1];
  w[2] += x * r.v[2];
  // The rows of the matrix are the body's axes in the world, so the world velocity is their sum
  // weighted by v0, v1 and v2. This must follow the update of v, just as SyncWorldVelocity does
  // elsewhere.
  const kqM34& m = body->dyn_matrix;
  for (int j = 0; j < 3; j++)
    body->velocity.v[j] = v0 * m.row[0].v[j] + v1 * m.row[1].v[j] + v2 * m.row[2].v[j];
}

// One side of a linear row: through the pair when the body has one.
static inline void PushSide(kqPhysBody* body, const kqV3& n, const kqV3& r, const float* partner,
                            float x, float sign) {
  if (HasPair(body)) {
    // The paired routine takes arrays, so the single impulse is passed as a group whose last index
    // is 0. The magnitude sum is required by the call and dropped here.
    float sum = 0.0f;
    const float given = x;
    ApplyPairRowImpulses(body, n.v, r.v, partner, &given, 0, &sum, sign);
  } else {
    PushBody(body, n, r, sign * x);
  }
}

void ApplyContactImpulse(kqContactRow* row, float x) {
  kqPhysBody* const A = row != NULL ? row->bodyA : NULL;
  if (A == NULL) {
    KQ_FAIL("Physics Error", "An impulse for a row without its body");
    return;
  }
  kqPhysBody* B = row->bodyB;
  const int16_t stamp = static_cast<int16_t>(kqgCollision_pass & 0xFFFF);
  // Both bodies are stamped before the type is looked at, so the bodyB of a one-sided row is
  // stamped too, although it does not move.
  if (A->changed_round != stamp) StampAncestors(A);
  if (B != NULL && B->changed_round != stamp) StampAncestors(B);
  const uint32_t type = row->type;
  if (type & KQ_ROW_BIT_ANGULAR) {
    ApplyAngularRows(row, &x, 0, NULL);
    return;
  }
  if (type == KQ_ROW_ONE_SIDED) B = NULL;
  if (B == NULL) {
    PushSide(A, row->normalA, row->responseA, row->partnerA, x, 1.0f);
    return;
  }
  // Between a yielding body and one that is not, only the yielding one moves.
  const uint32_t yields_a = A->flags2 & KQ_BODY2_YIELDING;
  // The exclusive or leaves the bit set only when exactly one body yields. If both or neither have
  // it, differ is 0 and both sides are pushed.
  const uint32_t differ = (yields_a ^ B->flags2) & KQ_BODY2_YIELDING;
  if (!differ || yields_a) PushSide(A, row->normalA, row->responseA, row->partnerA, x, 1.0f);
  if (!differ || !yields_a) PushSide(B, row->normalB, row->responseB, row->partnerB, x, -1.0f);
}

void ApplyContactImpulses(kqContactRow* rows, const float* impulse, int count) {
  if (count <= 0) return;
  if (count > KQ_PHYS_ROW_BUFFER_ROWS || rows == NULL || impulse == NULL) {
    KQ_FAIL("Physics Error", "Impulses of %d contact rows", count);
    return;
  }
  int offer = 1;
  for (int i = 0; i < count; i++) {
    kqContactRow* const row = &rows[i];
    const float x = impulse[i];
    // A NaN or infinite impulse would spread into the velocities and from there into later rows,
    // so it is treated like a zero one.
    if (x == 0.0f || !IsFinite(x) || (row->type & KQ_ROW_BIT_FINISHED & 0xFF)) {
      row->type |= KQ_ROW_BIT_FINISHED;
      continue;
    }
    if (row->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Contact row %d has no body", i);
      return;
    }
    ApplyContactImpulse(row, x);
    // Angular and fixed-speed rows have been applied by now, but they are neither kept for
    // friction nor offered as touching pairs.
    if ((row->type & KQ_ROW_BIT_ANGULAR) || row->type == KQ_ROW_FIXED_SPEED) continue;
    if (kqgFriction_rows != NULL && kqgFriction_row_count >= 0 &&
        kqgFriction_row_count < KQ_PHYS_FRICTION_ROWS) {
      kqContactRow& saved = kqgFriction_rows[kqgFriction_row_count++];
      // The impulse replaces the fraction in the saved copy only; the row in the caller's list
      // keeps its own.
      saved = *row;
      saved.fraction = x;
    }
    const int changed =
        i > 0 && (rows[i - 1].bodyA != row->bodyA || rows[i - 1].bodyB != row->bodyB);
    // offer starts at 1, so the first row to get this far is offered even when rows before it were
    // skipped.
    if (offer || changed) offer = RecordTouchingPair(row->bodyB, row, x);
  }
}

// Rows 0..last of the group from first.
static int ApplyGroup(kqContactRow* first, const float* x, int last) {
  kqPhysBody* const A = first->bodyA;
  kqPhysBody* const B = first->bodyB;
  float sum = 0.0f;
  if (first->type & KQ_ROW_BIT_ANGULAR) {
    ApplyAngularRows(first, x, last, &sum);
  } else {
    kqPhysBody* const other = first->type == KQ_ROW_ONE_SIDED ? NULL : B;
    int takeA, takeB;
    Takers(A, other, &takeA, &takeB);
    if (takeA) ApplyLinearRows(A, first, x, last, 1.0f, &sum);
    if (takeB) ApplyLinearRows(other, first, x, last, -1.0f, &sum);
  }
  // The sum only tells whether something was applied. It counts a linear row twice when both sides
  // take it, so it is no measure of the total impulse.
  if (sum != 0.0f) {
    StampAncestors(A);
    StampIfStale(B);
  }
  return last + 1;
}

// A group has at most three rows.
static inline int GroupLast(const kqContactRow* first) {
  // The stored number is the row count less one and is unsigned: 0 means a single row, and 7 is
  // cut to 2.
  const uint32_t g = first->feature.group;
  return g > 2 ? 2 : static_cast<int>(g);
}

int ApplyJointGroupImpulses(kqContactRow* first, const float* x) {
  if (first == NULL || first->bodyA == NULL || x == NULL) {
    KQ_FAIL("Physics Error", "Joint impulses of a group without its row or body");
    // Answering 1 instead of 0 lets a caller that steps by the answer move on past the bad row.
    return 1;
  }
  return ApplyGroup(first, x, GroupLast(first));
}

void ApplyJointImpulses(kqContactRow** rows, const float* impulse, int count) {
  if (count <= 0) return;
  if (count > KQ_PHYS_MAX_TREE_ROWS || rows == NULL || impulse == NULL) {
    KQ_FAIL("Physics Error", "Impulses of %d joint rows", count);
    return;
  }
  int i = 0;
  while (i < count) {
    if (rows[i] == NULL || rows[i]->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Joint row %d is missing or has no body", i);
      return;
    }
    // A group that would run past the rows given is cut at the last one.
    int last = GroupLast(rows[i]);
    // With count 5 and i 4, a row that claims three rows gets last = 0, so no impulse beyond the
    // array is read.
    if (last > count - 1 - i) last = count - 1 - i;
    // Only the group's first pointer is followed; the others are reached as first + k. The rows of
    // a group must therefore lie side by side in memory, even though the list holds pointers.
    i += ApplyGroup(rows[i], &impulse[i], last);
  }
}

void SolveChainedPairedJoints(kqPhysBody* body) {
  for (kqPhysBody* b = body; b != NULL; b = kq_PhysBody_NextInTree(b, body)) {
    // Passing 0 reuses the inverse matrix stored when the pair was made. The call corrects both
    // ends of the joint, so it does not matter whether b is its child or its partner.
    if (HasPair(b) && b->parent != NULL && HasPair(b->parent)) SolvePairedJoint(b, 0);
  }
}

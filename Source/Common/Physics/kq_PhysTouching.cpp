// Touching pairs, bounce, merged children and the tree walk.
#include "kq_PhysTouching.h"

#include <math.h>
#include <string.h>

#include "kq_DynActions.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_PhysContactLocal.h"
#include "kq_PhysForce.h"
#include "kq_PhysJointLocal.h"

using namespace kqphys;

// Nonzero while records may be waiting. It lets ResolveAllTouchingPairs return without walking the
// tree.
int32_t kqgPairs_pending = 0;

static inline float Length(const kqV3& v) { return sqrtf(Dot(v, v)); }

static float ActionSpeed(kqPhysBody* body) {
  const kqV3* const dv = kq_DynObject_GetActionLinearVelocity(body->lump);
  return dv != NULL ? Length(*dv) : 0.0f;
}

// The record owner of a pair: the lighter body (larger inverse mass); on
// a tie the body at the higher address.
static kqPhysBody* PairOwner(kqPhysBody* A, kqPhysBody* B) {
  if (B == NULL) return A;
  if (B->inverse_mass > A->inverse_mass) return B;
  if (A->inverse_mass > B->inverse_mass) return A;
  // The addresses are compared as integers because ordering pointers to unrelated objects is not
  // defined. The choice does not depend on which body is passed as A.
  return reinterpret_cast<uintptr_t>(B) >= reinterpret_cast<uintptr_t>(A) ? B : A;
}

// Answers touching_count when there is no match, which is the slot for a new record. The order of
// a and b matters, and a NULL b matches contacts with the world.
static int FindRecord(const kqPhysBody* owner, const kqLump* a, const kqLump* b) {
  int i = 0;
  for (; i < owner->touching_count; i++) {
    const kqTouchingPair& p = owner->touching_pairs[i];
    if (p.object_a == a && p.object_b == b) break;
  }
  return i;
}

static void StartRecord(kqTouchingPair* p, kqPhysBody* A, kqPhysBody* B, float e, uint32_t s1,
                        uint32_t s2) {
  // Slots are reused after compaction, so old sums must be cleared before impulses are added.
  memset(p, 0, sizeof *p);
  p->object_a = A->lump;
  p->object_b = B != NULL ? B->lump : NULL;
  p->restitution = e;
  p->substance1 = s1;
  p->substance2 = s2;
  float threshold = ActionSpeed(A);
  if (B != NULL) {
    threshold = (threshold + ActionSpeed(B)) * 0.5f * (A->mass + B->mass) / (A->mass * B->mass);
  } else {
    // Against the world, an action speed of 0.5 and a mass of 4 give 2, and the factor below makes
    // the threshold 3. It is set once, when the record starts.
    threshold *= A->mass;
  }
  p->threshold = threshold * 1.5f;
}

// Adds one contact's impulse to the pair's record, kept by the body PairOwner picks. Answers 0
// when the row is unusable or the pair has no restitution, and 1 otherwise, even if no record
// could be stored.
int RecordTouchingPair(kqPhysBody* B, const kqContactRow* row, float impulse) {
  if (row == NULL || row->bodyA == NULL) return 0;
  kqPhysBody* const A = row->bodyA;
  const uint32_t sA = BodySideSubstance(row->formA, A);
  const uint32_t sB =
      B != NULL ? BodySideSubstance(row->formB.form, B) : FaceSubstance(row->feature.face);
  const float e = kq_Substance_PairRestitution(sA, sB);
  if (!(e > 0.0f)) return 0;
  kqPhysBody* const owner = PairOwner(A, B);
  // When B is strictly lighter its substance is stored first; on a tie A's stays first even if B
  // owns the record. The objects keep the row's order in either case.
  const int b_first = B != NULL && owner == B && B->inverse_mass > A->inverse_mass;
  const int index = FindRecord(owner, A->lump, B != NULL ? B->lump : NULL);
  kqgPairs_pending = 1;
  // A full table turns away new pairs only; a pair already recorded has a smaller index and goes
  // on adding up.
  if (index >= KQ_TOUCHING_PAIRS_PER_BODY) return 1;
  if (index == owner->touching_count) {
    if (owner->touching_pairs == NULL) {
      owner->touching_pairs = static_cast<kqTouchingPair*>(
          MemAlloc(KQ_TOUCHING_PAIRS_PER_BODY * sizeof(kqTouchingPair), KQ_MEM_ZERO | KQ_MEM_PARENT,
                   static_cast<void*>(owner)));
      if (owner->touching_pairs == NULL) return 1;
    }
    StartRecord(&owner->touching_pairs[index], A, B, e, b_first ? sB : sA, b_first ? sA : sB);
    owner->touching_count += 1;
  }
  kqTouchingPair& p = owner->touching_pairs[index];
  // The normal is turned to world axes first, so that sums gathered while A rotates stay
  // comparable.
  p.current_impulse =
      Add(p.current_impulse, Scale(DirToWorld(row->normalA, A->dyn_matrix), impulse));
  p.current_response_a = Add(p.current_response_a, Scale(row->responseA, impulse));
  // B takes the opposite impulse, so its response is stored already negated and Bounce applies it
  // without another sign.
  if (B != NULL) p.current_response_b = Add(p.current_response_b, Scale(row->responseB, -impulse));
  return 1;
}

static kqPhysBody* BodyOf(const kqLump* object) { return object != NULL ? object->body : NULL; }

// Whether each body of a bounce may move: not one that acts as the world,
// and between a yielding body and one that is not, only the yielding one.
static void BounceMovers(const kqPhysBody* A, const kqPhysBody* B, int* moveA, int* moveB) {
  *moveA = !(A->flags & KQ_BODY_ACTS_AS_WORLD);
  *moveB = B != NULL && !(B->flags & KQ_BODY_ACTS_AS_WORLD);
  if (B == NULL) return;
  const int a_yields = (A->flags2 & KQ_BODY2_YIELDING) != 0;
  const int b_yields = (B->flags2 & KQ_BODY2_YIELDING) != 0;
  if (a_yields && !b_yields) *moveB = 0;
  if (b_yields && !a_yields) *moveA = 0;
}

// One body's share of a bounce: dv (world) and dw (body frame).
static void BounceBody(kqPhysBody* body, const kqV3& dv, const kqV3& dw) {
  body->velocity = Add(body->velocity, dv);
  // The body-frame velocity is derived again from the world one to keep the two in step.
  body->body_velocity = DirToFrame(body->velocity, body->dyn_matrix);
  body->omega = Add(body->omega, dw);
  if (body->flags & KQ_BODY_HAS_MERGED) {
    // Children have frames of their own, so the spin change is handed to them in world axes.
    const kqV3 dw_world = DirToWorld(dw, body->dyn_matrix);
    MoveMergedChildren(body, body, &dv, &dw_world);
  }
}

static void Bounce(kqTouchingPair* p, kqPhysBody* A, kqPhysBody* B, float previous) {
  RootBody(A)->resolve_request = 1;
  if (B != NULL) RootBody(B)->resolve_request = 1;
  // Examine calls this only when previous exceeds the threshold, so the division is by a positive
  // number and f lies above 0 and up to 1. With previous 10 and threshold 4, f is 0.6.
  const float f = (previous - p->threshold) / previous;
  const kqV3 J = Add(p->current_impulse, Scale(p->previous_impulse, f));
  float m = A->mass;
  if (B != NULL && !(A->mass < B->mass)) m = B->mass;
  float e = p->restitution;
  const float size = Length(J);
  // Limits the impulse by the lighter mass m. With m = 2, restitution 0.5 and size 400, e becomes
  // 0.5 x 200 / 400 = 0.25; the applied impulse is 100, a speed change of 50 for that body.
  if (size > 100.0f * m) e = p->restitution * 100.0f * m / size;
  const kqV3 Jb = Scale(J, e);
  int moveA, moveB;
  BounceMovers(A, B, &moveA, &moveB);
  if (moveA) {
    const kqV3 dw = Scale(Add(Scale(p->current_response_a, f), p->previous_response_a), e);
    BounceBody(A, Scale(Jb, A->inverse_mass), dw);
  }
  if (moveB) {
    const kqV3 dw = Scale(Add(Scale(p->current_response_b, f), p->previous_response_b), e);
    BounceBody(B, Scale(Jb, -B->inverse_mass), dw);
  }
  A->asleep = 0;
  if (B != NULL) B->asleep = 0;
  // With its sums at zero, the record is dropped at the next examination unless new impulses
  // arrive.
  p->current_impulse = p->previous_impulse = Zero3();
  p->current_response_a = p->previous_response_a = Zero3();
  p->current_response_b = p->previous_response_b = Zero3();
}

// Examines one record; answers 0 when it is dropped.
static int Examine(kqTouchingPair* p) {
  kqPhysBody* const A = BodyOf(p->object_a);
  kqPhysBody* const B = BodyOf(p->object_b);
  // A NULL object_b means the world and is valid; an object that has lost its body ends the
  // record.
  if (A == NULL || (p->object_b != NULL && B == NULL)) return 0;
  // A body at its spin limit gets no spin from the bounce, while its linear share remains.
  if (A->contact_kinds & KQ_CONTACT_SPIN_LIMIT)
    p->current_response_a = p->previous_response_a = Zero3();
  if (B != NULL && (B->contact_kinds & KQ_CONTACT_SPIN_LIMIT))
    p->current_response_b = p->previous_response_b = Zero3();
  const float previous = Length(p->previous_impulse);
  // A bounce takes two passes. With threshold 3, a current impulse of 5 is moved to previous in
  // one pass; in the next, previous 5 exceeds 3 and the pair bounces, together with what was
  // gathered in between.
  if (previous > p->threshold) {
    Bounce(p, A, B, previous);
    return 1;
  }
  if (Length(p->current_impulse) > p->threshold) {
    p->previous_impulse = p->current_impulse;
    p->previous_response_a = p->current_response_a;
    if (B != NULL) p->previous_response_b = p->current_response_b;
    p->current_impulse = p->current_response_a = p->current_response_b = Zero3();
    return 1;
  }
  return 0;
}

void ResolveTouchingPairs(kqPhysBody* owner) {
  if (owner == NULL || owner->touching_pairs == NULL) return;
  int count = owner->touching_count;
  if (count > KQ_TOUCHING_PAIRS_PER_BODY) count = KQ_TOUCHING_PAIRS_PER_BODY;
  int kept = 0;
  for (int i = 0; i < count; i++) {
    kqTouchingPair* const p = &owner->touching_pairs[i];
    if (!Examine(p)) continue;
    // Survivors are packed in place; kept never passes i, so no unread record is overwritten.
    if (kept != i) owner->touching_pairs[kept] = *p;
    kept++;
  }
  owner->touching_count = kept;
}

static void ResolveForest(kqPhysBody* first) {
  for (kqPhysBody* body = first; body != NULL; body = body->next) {
    ResolveTouchingPairs(body);
    // Records that remain need another pass, so the flag cleared before the walk is raised again.
    if (body->touching_count != 0) kqgPairs_pending = 1;
    ResolveForest(body->first_child);
  }
}

void ResolveAllTouchingPairs(kqPhysBody* first) {
  if (kqgPairs_pending == 0) return;
  kqgPairs_pending = 0;
  ResolveForest(first);
}

static void ForgetIn(kqPhysBody* owner, const kqLump* object) {
  int kept = 0;
  for (int i = 0; owner->touching_pairs != NULL && i < owner->touching_count; i++) {
    const kqTouchingPair& p = owner->touching_pairs[i];
    if (p.object_a == object || p.object_b == object) continue;
    owner->touching_pairs[kept++] = p;
  }
  owner->touching_count = kept;
}

void kq_TouchingPairs_ForgetObject(kqPhysBody* first, kqLump* object) {
  // NULL must stop here, because it would match object_b of every record against the world and
  // delete them.
  if (object == NULL) return;
  for (kqPhysBody* body = first; body != NULL; body = body->next) {
    ForgetIn(body, object);
    kq_TouchingPairs_ForgetObject(body->first_child, object);
  }
}

// Carries a velocity change of root down to its merged descendants as one rigid body. The lever
// arm is measured from root's centre of mass at every depth, which is why root is passed on
// unchanged.
void MoveMergedChildren(kqPhysBody* root, kqPhysBody* parent, const kqV3* dv, const kqV3* dw) {
  if (root == NULL || parent == NULL || dv == NULL || dw == NULL) return;
  const kqV3 pr = PointToWorld(root->com, root->dyn_matrix);
  for (kqPhysBody* c = parent->first_child; c != NULL; c = c->next) {
    // An unmerged child is skipped with its whole subtree.
    if (!(c->flags & KQ_BODY_MERGED)) continue;
    const kqV3 pc = PointToWorld(c->com, c->dyn_matrix);
    // A dw of (0, 0, 2) and a child 3 along x from root add (0, 6, 0) to dv.
    c->velocity = Add(c->velocity, Add(*dv, Cross(*dw, Sub(pc, pr))));
    c->omega = Add(c->omega, DirToFrame(*dw, c->dyn_matrix));
    c->body_velocity = DirToFrame(c->velocity, c->dyn_matrix);
    MoveMergedChildren(root, c, dv, dw);
  }
}

// Visits a body before its children, then its siblings, without leaving the subtree of top. If top
// has children X and Z, and X has child Y, the order is top, X, Y, Z, NULL.
kqPhysBody* kq_PhysBody_NextInTree(kqPhysBody* body, kqPhysBody* top) {
  if (body == NULL) return NULL;
  if (body->first_child != NULL) return body->first_child;
  // Tested after the children, so top's own subtree is entered but its siblings are not.
  if (body == top) return NULL;
  if (body->next != NULL) return body->next;
  for (kqPhysBody* p = body->parent; p != NULL; p = p->parent) {
    if (p == top) return NULL;
    if (p->next != NULL) return p->next;
  }
  return NULL;
}

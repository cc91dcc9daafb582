// The collision pass and its rounds.
#include "kq_PhysPass.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynObjects.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysCore.h"
#include "kq_PhysForce.h"
#include "kq_PhysGather.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_PhysSolver.h"
#include "kq_PhysTouching.h"
#include "kq_PhysWorldColl.h"

// A joint row's right-hand side smaller than this is taken as 0.
static const float kJointSpeedFloor = 0.25f * 0.001f;
// A ring may gain this share of its kinetic energy in a spin-limit round,
// plus kEnergyGainAllowance per unit mass, before it is scaled back.
static const float kEnergyGainShare = 1.25f;
static const float kEnergyGainAllowance = 0.03f;
// What a crush callback is told of an unsolvable contact.
static const float kUnsolvableSqueeze = 1000.0f;
static const float kUnsolvableLoad = -1.0f;

// The chain of the pass that runs, and its bodies that left the physics
// during it (linked through active_next).
static kqPhysBody** s_pass_chain = NULL;
static kqPhysBody* s_leaving = NULL;
// Poses of released bodies whose own block could not be had.
static kqM34 s_orphan_pose;

static float Dot(const kqV3* a, const kqV3* b) {
  return a->v[0] * b->v[0] + a->v[1] * b->v[1] + a->v[2] * b->v[2];
}

// A body without a parent is its own top. body must not be NULL, as its parent link is read at
// once.
static kqPhysBody* TopOf(kqPhysBody* body) {
  while (body->parent != NULL) body = body->parent;
  return body;
}

// ---- Leaving bodies -----------------------------------------------------------------------

static int Leaving(const kqPhysBody* body) {
  // The mark sits on root bodies, because kq_Phys_LeaveBody refuses a body with a parent. A child
  // is therefore judged by its top, and the NULL second body of a world row does not count as
  // leaving.
  return body != NULL && TopOf(const_cast<kqPhysBody*>(body))->leaving != 0;
}

static int RowLeaves(const kqContactRow* row) { return Leaving(row->bodyA) || Leaving(row->bodyB); }

// Drops the rows [from, to) of bodies that left, closing up; answers the
// new end.
static int DropLeavingRows(kqContactRow* rows, int from, int to) {
  // With nobody on the leaving list the rows stay as they are and the old end is the new end.
  if (s_leaving == NULL) return to;
  int kept = from;
  for (int i = from; i < to; i++) {
    if (RowLeaves(&rows[i])) continue;
    // Rows move down in order, so groups that rely on their position keep it. With rows 0 to 4 and
    // rows 1 and 3 leaving, rows 2 and 4 move to 1 and 2 and the answer is 3. Rows before from are
    // not looked at.
    if (kept != i) rows[kept] = rows[i];
    kept++;
  }
  return kept;
}

// Runs after the rounds and before EndPass applies the saved friction, while s_leaving still names
// the bodies whose rows have to go.
static void DropLeavingFriction(void) {
  if (s_leaving == NULL || kqgFriction_rows == NULL) return;
  int count = kqgFriction_row_count;
  // The counter is capped to the array's length before it serves as a loop bound.
  if (count > KQ_PHYS_FRICTION_ROWS) count = KQ_PHYS_FRICTION_ROWS;
  kqgFriction_row_count = DropLeavingRows(kqgFriction_rows, 0, count);
}

static int InPassChain(const kqPhysBody* body) {
  // s_pass_chain points at the word that holds the first body, not at the body itself, so a sort
  // or an unlink that changes the head is followed. It is NULL outside a pass.
  if (s_pass_chain == NULL) return 0;
  for (const kqPhysBody* b = *s_pass_chain; b != NULL; b = b->next)
    if (b == body) return 1;
  return 0;
}

static void LeaveRing(kqPhysBody* body) {
  // The ring is singly linked, so the predecessor is found by walking round it. With A, B, C in a
  // ring and B leaving, the walk goes from C to A, and A is then linked to C. A body alone in its
  // ring, or with a NULL link, has no predecessor to mend.
  kqPhysBody* before = body->ring_next;
  while (before != NULL && before != body && before->ring_next != body) before = before->ring_next;
  if (before != NULL && before != body) before->ring_next = body->ring_next;
  // The body becomes a ring of one, and island 0 marks it as belonging to no ring, which is what
  // DoCollisions tests before it takes a root.
  body->ring_next = body;
  body->island = 0;
}

static void LeaveChain(kqPhysBody* body) {
  // Without a predecessor the head word is moved on only if it really holds this body. A body that
  // was unlinked before has NULL links and is not the head, so a second call changes nothing.
  if (body->prev != NULL)
    body->prev->next = body->next;
  else if (s_pass_chain != NULL && *s_pass_chain == body)
    *s_pass_chain = body->next;
  if (body->next != NULL) body->next->prev = body->prev;
  body->next = NULL;
  body->prev = NULL;
}

static void TakeOffLeaving(kqPhysBody* body) {
  // Walking the links rather than the bodies lets the first entry, held by s_leaving itself, be
  // removed in the same way as a later one.
  for (kqPhysBody** link = &s_leaving; *link != NULL; link = &(*link)->active_next) {
    if (*link == body) {
      *link = body->active_next;
      break;
    }
  }
  body->active_next = NULL;
}

// What the pass left on a body in the scratch area does not outlive it.
static void ForgetScratch(kqPhysBody* body) {
  // The pointers are dropped without freeing anything, as the records lie in the scratch area,
  // which EndPass resets as a whole.
  body->joint_system = NULL;
  body->joint_rows = NULL;
  body->joint_row_count = 0;
  body->pair = NULL;
}

// Takes a body that left out of the chain and its ring; its children come
// off it as the dynamics would have taken them.
static void UnlinkLeaving(kqPhysBody* body) {
  LeaveRing(body);
  LeaveChain(body);
  // The direct children come off and each keeps its own subtree. The next link is read first
  // because the loop clears it.
  for (kqPhysBody* child = body->first_child; child != NULL;) {
    kqPhysBody* const next = child->next;
    child->next = NULL;
    child->prev = NULL;
    child->parent = NULL;
    child->leaving = 0;
    ForgetScratch(child);
    child = next;
  }
  body->first_child = NULL;
  ForgetScratch(body);
}

int kq_Phys_LeaveBody(kqPhysBody* body) {
  // An answer of 0 tells the caller to do the unlinking itself. A child is refused because the
  // mark belongs on the top of a tree.
  if (body == NULL || !kqgPhys_in_pass || body->parent != NULL) return 0;
  // A body already marked must not be listed again: its active_next would point to itself and the
  // walk over s_leaving would not end.
  if (body->leaving) return 1;
  if (!InPassChain(body)) return 0;
  // The wake queue is left before active_next is taken over for the leaving list.
  kq_Phys_LeaveWakeQueue(body);
  body->leaving = KQ_BODY_LEAVING;
  body->active_next = s_leaving;
  s_leaving = body;
  return 1;
}

int kq_Phys_ReleaseBody(kqPhysBody* body) {
  if (body == NULL || !body->leaving) return 0;
  // The stronger mark hands ownership to the pass: UnlinkAllLeaving calls MemFree for bodies with
  // this value and merely clears the mark of the others.
  body->leaving = KQ_BODY_LEAVING_FREE;
  body->lump = NULL;
  // The pose lived in the object's matrix; it goes with the body now.
  kqM34* const own = static_cast<kqM34*>(MemAlloc(sizeof(kqM34), KQ_MEM_PARENT, body));
  // The fallback pose is shared, so a second body that gets no block overwrites the pose of the
  // first. It serves to keep transform pointing at valid memory until the pass frees the body.
  kqM34* const pose = own != NULL ? own : &s_orphan_pose;
  // The pose is copied before transform is redirected, since afterwards the object's matrix can no
  // longer be reached from the body.
  if (body->transform != NULL) *pose = *body->transform;
  body->transform = pose;
  return 1;
}

int kq_Phys_RejoinBody(kqPhysBody* body) {
  if (body == NULL || !body->leaving) return 0;
  // Taking the body off the list and clearing the mark also cancels a pending free, so the pass
  // will not release a body that is in use again.
  TakeOffLeaving(body);
  body->leaving = 0;
  LeaveRing(body);
  LeaveChain(body);
  // The x-sorted copy would otherwise still hold the body at its former place in the chain.
  kq_Phys_SortedCopy_Forget();
  return 1;
}

// The bodies that left are unlinked; those whose objects let go are freed.
static void UnlinkAllLeaving(void) {
  // The x-sorted copy of the chain must not keep bodies that are unlinked.
  if (s_leaving != NULL) kq_Phys_SortedCopy_Forget();
  while (s_leaving != NULL) {
    // The entry is popped before the body is unlinked and perhaps freed, so the list head does not
    // refer to freed memory.
    kqPhysBody* const body = s_leaving;
    s_leaving = body->active_next;
    body->active_next = NULL;
    UnlinkLeaving(body);
    // The free comes last, when chain, ring, children and list no longer refer to the body.
    if (body->leaving == KQ_BODY_LEAVING_FREE) {
      MemFree(body);
    } else {
      // Clearing the mark lets the body be linked again and take part in a later pass.
      body->leaving = 0;
    }
  }
}

// ---- Velocities ------------------------------------------------------------------------------

void ScaleBodyVelocities(kqPhysBody* body, float factor) {
  if (body == NULL) return;
  // All three velocities take the same factor, so kinetic energy changes with its square: a factor
  // of 0.5 leaves a quarter. ClampEnergyGain relies on this when it takes a square root.
  kq_V3_Scale(&body->velocity, &body->velocity, factor);
  kq_V3_Scale(&body->body_velocity, &body->body_velocity, factor);
  kq_V3_Scale(&body->omega, &body->omega, factor);
  StampBodyChanged(body);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    ScaleBodyVelocities(child, factor);
}

static void StampRowBodies(kqContactRow** rows, int count) {
  for (int i = 0; i < count; i++) {
    StampBodyChanged(rows[i]->bodyA);
    StampBodyChanged(rows[i]->bodyB);
  }
}

// ---- Unsolvable rows ---------------------------------------------------------------------------

static int Failed(const uint32_t* failed, int k) { return (failed[k >> 5] >> (k & 31)) & 1u; }

// The world side of a row has no body and is reported to callbacks as a NULL object.
static kqLump* ObjectOf(const kqPhysBody* body) { return body != NULL ? body->lump : NULL; }

static kqPhysJoint* JointOfRow(const kqContactRow* row) {
  kqPhysBody* const a = row->bodyA;
  // The world case is tested first: a body whose other_body is NULL would otherwise match a world
  // row in the next test. A row that fits neither case belongs to the joint with the parent.
  if (row->bodyB == NULL) return a->world_joint;
  if (row->bodyB == a->other_body) return a->other_joint;
  return a->parent_joint;
}

// Asks one weakness half; a half without a callback keeps the joint.
static int AskWeakness(const kqPhysWeaknessHalf* half, const kqContactRow* row, int is_angular) {
  if (half->callback == NULL) return KQ_WEAKNESS_KEEP;
  // The threshold is handed over as its square root, so a stored 9 reaches the callback as 3.
  return half->callback(ObjectOf(row->bodyA), ObjectOf(row->bodyB), is_angular,
                        sqrtf(half->threshold));
}

// The weakness callbacks of a failed joint row; answers 1 when one did not
// keep the joint. The tree's system is rebuilt when it has one.
static int ResolveJointRow(const kqContactRow* row) {
  kqPhysJoint* const joint = JointOfRow(row);
  // A joint that has no weakness record cannot give way, so its failed row changes nothing and its
  // tree is not rebuilt.
  if (joint == NULL || joint->weakness == NULL) return 0;
  int answer = KQ_WEAKNESS_KEEP;
  int asked = 0;
  // A half with a threshold of 0 or less is switched off and its callback is not asked.
  if (joint->weakness->angular.threshold > 0.0f) {
    answer = AskWeakness(&joint->weakness->angular, row, 1);
    asked = 1;
  }
  if (joint->weakness->linear.threshold > 0.0f) {
    answer = AskWeakness(&joint->weakness->linear, row, 0);
    asked = 1;
  }
  kqPhysBody* const top = TopOf(row->bodyA);
  // The rebuild does not depend on what the callbacks answered; the return value does.
  if (top->joint_system != NULL) {
    top->joint_system->state = KQ_JOINT_SYSTEM_REBUILD;
    kq_Phys_SolveHierarchy(top, -1.0f);
  }
  return asked && answer != KQ_WEAKNESS_KEEP;
}

static int32_t AskCrush(kqPhysBody* body) {
  if (body == NULL || body->crush_callback == NULL) return KQ_COLLISION_NO_CHANGE;
  return body->crush_callback(body->lump, kUnsolvableSqueeze, kUnsolvableLoad);
}

// The crush callbacks of a failed contact row; answers 1 for a change.
static int ResolveContactRow(const kqContactRow* row) {
  kqPhysBody* const a = row->bodyA;
  kqPhysBody* const b = row->bodyB;
  // Both bodies are asked before either answer is looked at, so the second hears of the contact
  // even when the first has already changed something.
  const int32_t answer_a = AskCrush(a);
  const int32_t answer_b = AskCrush(b);
  if (answer_a != KQ_COLLISION_NO_CHANGE || answer_b != KQ_COLLISION_NO_CHANGE) return 1;
  // The exclusive or is set when exactly one of the two bodies yields. With both or neither
  // yielding, or against the world, there is no body to choose and the row stays unsolved.
  if (b == NULL || !((a->flags2 ^ b->flags2) & KQ_BODY2_YIELDING)) return 0;
  kqPhysBody* const yielding = (a->flags2 & KQ_BODY2_YIELDING) ? a : b;
  yielding->flags |= KQ_BODY_NO_BODY_COLLISION;
  return 1;
}

int ResolveUnsolvableRows(kqContactRow** rows, int contact_count, int joint_count,
                          uint32_t* failed) {
  if (rows == NULL || failed == NULL || contact_count < 0 || joint_count < 0 ||
      contact_count + joint_count > KQ_PHYS_MAX_UNKNOWNS)
    return 0;
  // Every failed row is asked, even after an earlier one has reported a change. The bits follow
  // the order of the unknowns: with 4 joint rows, contact row 2 is bit 6.
  int changed = 0;
  for (int k = 0; k < joint_count; k++)
    if (Failed(failed, k)) changed |= ResolveJointRow(rows[k]);
  for (int k = 0; k < contact_count; k++)
    if (Failed(failed, joint_count + k)) changed |= ResolveContactRow(rows[joint_count + k]);
  failed[0] = 0;
  // Without a change a retry would meet the same system, so the round goes on with the impulses it
  // has.
  if (!changed) return 0;
  // The rows get their own bodies back first, because the stamping reads the bodies from the rows.
  RestoreMergedRows(rows + joint_count, contact_count);
  StampRowBodies(rows + joint_count, contact_count);
  return 1;
}

// ---- Crush callbacks ---------------------------------------------------------------------------

static kqV3 ToWorld(const kqV3* v, const kqM34* pose) {
  kqV3 out;
  // Only the 3x3 part of the pose is applied, which is right for a direction: the position must
  // not shift a normal.
  kq_V3_MulM33(&out, v, pose);
  return out;
}

static float TreeMass(const kqPhysBody* body) {
  // The whole tree is weighed, since its parts share the load; call it with the top to get the
  // full mass.
  float mass = body->mass;
  for (const kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    mass += TreeMass(child);
  return mass;
}

// The crush callback of body told the load of the rows touching its tree.
static int32_t AskCrushWithLoad(kqPhysBody* body, const float* impulses, kqContactRow** rows,
                                int count) {
  kqPhysBody* const top = TopOf(body);
  kqV3 sum = {{0.0f, 0.0f, 0.0f}};
  float values = 0.0f;
  for (int i = 0; i < count; i++) {
    const kqContactRow* row = rows[i];
    const float x = impulses[i];
    // A row is counted once. If both of its bodies belong to this tree, the first side is taken
    // and the second branch is skipped.
    if (TopOf(row->bodyA) == top) {
      const kqV3 n = ToWorld(&row->normalA, &row->bodyA->dyn_matrix);
      for (int k = 0; k < 3; k++) sum.v[k] += x * n.v[k];
      values += x;
    } else if (row->bodyB != NULL && TopOf(row->bodyB) == top) {
      const kqV3 n = ToWorld(&row->normalB, &row->bodyB->dyn_matrix);
      // The second body feels the opposite push, hence the minus sign, while values adds the plain
      // size of the impulse.
      for (int k = 0; k < 3; k++) sum.v[k] -= x * n.v[k];
      values += x;
    }
  }
  const float mass = TreeMass(top);
  // Squeeze is the part of the load that cancels out. Two opposing impulses of 10 on a tree of
  // mass 5 give (20 - 0) / 5 = 4; pushing the same way they give (20 - 20) / 5 = 0, with a load of
  // 4 in both cases. The tree's mass must not be 0.
  const float squeeze = (values - sqrtf(Dot(&sum, &sum))) / mass;
  return body->crush_callback(body->lump, squeeze, values / mass);
}

int RunCrushCallbacks(kqPhysBody* root, const float* impulses, kqContactRow** rows, int count) {
  if (root == NULL || impulses == NULL || rows == NULL || count < 0) return 0;
  kqPhysBody* body = root;
  do {
    // The link is read before the callback runs, because a callback can take the body out of the
    // ring.
    kqPhysBody* const next = body->ring_next;
    if (body->crush_callback != NULL && !Leaving(body) &&
        AskCrushWithLoad(body, impulses, rows, count) != KQ_COLLISION_NO_CHANGE) {
      // The bodies behind this one are not asked in this round; the caller gives the round up and
      // a later one starts afresh.
      StampRowBodies(rows, count);
      return 1;
    }
    body = next;
  } while (body != NULL && body != root);
  return 0;
}

// ---- Rows for the collector ------------------------------------------------------------------

void RowsToObjectTerms(int count, kqContactRow** rows, kqRowBodyTerms* saved) {
  for (int i = 0; i < count; i++) {
    kqContactRow* const row = rows[i];
    kqRowBodyTerms* const s = &saved[i];
    // These fields are saved before anything is overwritten. The other fields are not saved, so
    // what the collector writes there stays in the row.
    s->bodyA = row->bodyA;
    s->bodyB = row->bodyB;
    s->pointA = row->pointA;
    s->pointB = row->pointB;
    s->normalB = row->normalB;
    // The centre of mass is read through bodyA, so this must come before bodyA is replaced.
    kq_V3_AddScaled(&row->pointA, &row->pointA, &row->bodyA->com, 1.0f);
    // From here until RowsToBodyTerms the field holds an object pointer under a body's type.
    // Physics code must not read the row in that state.
    row->bodyA = reinterpret_cast<kqPhysBody*>(row->bodyA->lump);
    if (s->bodyB == NULL) continue;
    kq_V3_AddScaled(&row->pointB, &row->pointB, &s->bodyB->com, 1.0f);
    kq_V3_Negate(&row->normalB, &row->normalB);
    row->bodyB = reinterpret_cast<kqPhysBody*>(s->bodyB->lump);
  }
}

void RowsToBodyTerms(int count, kqContactRow** rows, const kqRowBodyTerms* saved) {
  for (int i = 0; i < count; i++) {
    kqContactRow* const row = rows[i];
    const kqRowBodyTerms* const s = &saved[i];
    // Copying the saved values back avoids the rounding that subtracting the centre of mass again
    // would bring into the points.
    row->bodyA = s->bodyA;
    row->bodyB = s->bodyB;
    row->pointA = s->pointA;
    row->pointB = s->pointB;
    row->normalB = s->normalB;
  }
}

// ---- Unresolved rings -----------------------------------------------------------------------

void FlagUnresolvedContacts(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                            const kqContactCollector* collector) {
  if (root == NULL || rows == NULL) return;
  const int count = DropLeavingRows(rows, 0, GatherRingContacts(first_body, root, rows, collector));
  for (int i = 0; i < count; i++) {
    const kqContactRow* row = &rows[i];
    // Joint and limit rows are held, not resolved.
    if (row->type & KQ_ROW_BIT_CONSTRAINT) continue;
    kqPhysBody* const a = row->bodyA;
    kqPhysBody* const b = row->bodyB;
    if (b == NULL) {
      a->world_intersect = 1;
    } else if (!(a->flags & KQ_BODY_OVERLAP_ONLY)) {
      // With masses 10 and 4 the body of mass 4 is flagged. The strict comparison makes bodyA the
      // choice on a tie.
      kqPhysBody* const lighter = b->mass < a->mass ? b : a;
      lighter->flags |= KQ_BODY_OVERLAP_ONLY | KQ_BODY_OVERLAP_FOUND;
    }
  }
}

// ---- One round ------------------------------------------------------------------------------

namespace {

// The unknowns of one round, on the stack of the round.
struct Round {
  kqPhysBody** first_body;
  kqPhysBody* root;
  kqContactRow* rows;
  const kqContactCollector* collector;
  int contacts;  // new contact rows, first among the rows
  int total;     // new rows: the contacts, then friction rows
  // The counts are nested: contacts <= total <= active. Rows from total up to active are the
  // carried ones.
  int active;    // with the rows carried from the previous round
  // In rhs, x and rowptr the joints take 0 to nj - 1 and row i sits at nj + i. With nj = 6, row 2
  // is unknown 8.
  int nj;        // joint unknowns, before the rows
  int nblocks;
  int spin;  // a round of spin-limit rows
  float rhs[KQ_PHYS_MAX_UNKNOWNS];
  float x[KQ_PHYS_MAX_UNKNOWNS];
  kqContactRow* rowptr[KQ_PHYS_MAX_UNKNOWNS];
  // Right-hand sides of the new spin-limit or friction rows, by row.
  float row_rhs[KQ_PHYS_ROW_BUFFER_ROWS];
  uint8_t inactive[KQ_PHYS_MAX_UNKNOWNS];
  // The blocks cover the joint unknowns one after another, each taking as many as its n, so a
  // block's first unknown is the sum of the sizes before it.
  kqJointSystem* blocks[KQ_PHYS_MAX_BLOCKS];
  kqRowBodyTerms saved[KQ_PHYS_ROW_BUFFER_ROWS];
};

// The ring's bodies and their descendants: omega = omega_step.
void RestoreRingOmega(kqPhysBody* root) {
  kqPhysBody* body = root;
  do {
    body->omega = body->omega_step;
    RestoreOmegaTree(body->first_child);
    body = body->ring_next;
  } while (body != NULL && body != root);
}

// The new rows: spin-limit rows of the ring, else its contacts (and friction).
void GatherRows(Round* r, kqContactRow* previous_rows, int* previous_count) {
  int spin = 0;
  kqPhysBody* body = r->root;
  do {
    // The running count goes in and comes back, so the rows of all bodies of the ring are packed
    // from index 0.
    spin = AddSpinLimitRows(body, r->rows, spin, r->row_rhs, previous_count);
    body = body->ring_next;
  } while (body != NULL && body != r->root);
  // One spin-limit row is enough to put off the contacts: this round then handles nothing else
  // new. The energy clamp stays on for the ring's later rounds until ResolveRoot clears it.
  if (spin > 0) {
    r->spin = 1;
    r->contacts = r->total = spin;
    kqgPhys_energy_clamp = 1;
    return;
  }
  r->contacts = GatherRingContacts(r->first_body, r->root, r->rows, r->collector);
  // Rows of leaving bodies go before the friction rows are made, as those are built from the
  // contacts.
  r->contacts = DropLeavingRows(r->rows, 0, r->contacts);
  r->total = AddFrictionRows(r->rows, r->contacts, r->row_rhs, previous_rows, *previous_count);
}

void SetRightHandSides(Round* r) {
  float* const rhs = r->rhs + r->nj;
  if (r->spin) {
    // Rows carried into a spin-limit round get 0 and so take part without asking for a speed of
    // their own.
    for (int i = 0; i < r->active; i++) rhs[i] = i < r->contacts ? r->row_rhs[i] : 0.0f;
  } else {
    ComputeContactSpeeds(rhs, r->rowptr + r->nj, r->active, r->contacts, r->total);
    // Friction rows have their values from AddFrictionRows, which replace whatever the contact
    // speeds put there.
    for (int i = r->contacts; i < r->total; i++) rhs[i] = r->row_rhs[i];
  }
  ComputeJointRowSpeeds(r->rhs, r->rowptr, r->nj);
  // first runs along the joint unknowns block by block. The stored speeds of a system are taken
  // off its own stretch, and the test against nj keeps a write out of the rows behind it.
  int first = 0;
  for (int k = 0; k < r->nblocks; k++) {
    const kqJointSystem* system = r->blocks[k];
    if (system->stored_speeds != NULL)
      for (uint32_t i = 0; i < system->n && first + (int)i < r->nj; i++)
        r->rhs[first + i] -= system->stored_speeds[i];
    first += (int)system->n;
  }
  // The floor is applied after the subtraction, so that a remainder such as 0.0002 becomes exactly
  // 0 and asks for no impulse.
  for (int i = 0; i < r->nj; i++)
    if (fabsf(r->rhs[i]) < kJointSpeedFloor) r->rhs[i] = 0.0f;
}

int Solve(Round* r) {
  const int n = r->nj + r->active;
  // The build starts ahead of kqgPhys_lcp_top by the size of a packed triangle for the joints, 6
  // floats when nj is 3, while the solver is given kqgPhys_lcp_top itself. The area must have that
  // room in front.
  float* const base = kqgPhys_lcp_top - r->nj * (r->nj + 1) / 2;
  kq_BuildConstraintSystem(base, KQ_PHYS_MAX_UNKNOWNS, r->rowptr, n, r->nj, 0);
  // The bits of an earlier round must be gone, as ResolveUnsolvableRows acts on those it finds
  // set.
  memset(kqgPhys_lcp_failed, 0, sizeof kqgPhys_lcp_failed);
  int inactive_count = 0;
  const int result =
      kq_SolveLCP(kqgPhys_lcp_top, r->rhs, r->x, n, KQ_PHYS_MAX_UNKNOWNS, r->inactive,
                  &inactive_count, r->nj, r->total, r->blocks, r->nblocks, kqgPhys_lcp_failed);
  // A degenerate solve gives no impulse rather than a NaN in a velocity.
  for (int i = 0; i < n; i++)
    if (!isfinite(r->x[i])) r->x[i] = 0.0f;
  return result;
}

void MapMerged(Round* r) {
  // Joint rows are not mapped. MapMerged and RestoreMerged are used as a pair: mapped for solving
  // and for applying impulses, restored for storing them and for the collector.
  if (kqgPhys_ring_merged) MapRowsToMergeTargets(r->rowptr + r->nj, r->active);
}

void RestoreMerged(Round* r) {
  if (kqgPhys_ring_merged) RestoreMergedRows(r->rowptr + r->nj, r->active);
}

// The weakness callbacks of limits and joint systems; answers 1 for a change.
int RunWeaknessCallbacks(Round* r) {
  int changed = 0;
  if (kqgLimit_callbacks_pending)
    changed = RunLimitWeaknessCallBacks(r->x, r->rows, r->active, r->nj);
  int first = 0;
  kqPhysBody* const wake = r->first_body != NULL ? *r->first_body : NULL;
  for (int k = 0; k < r->nblocks; k++) {
    const int n = (int)r->blocks[k]->n;
    // The range test skips a block that does not fit within the joint unknowns. first moves on for
    // skipped blocks too, which keeps the later ones aligned.
    if (r->blocks[k]->state == KQ_JOINT_SYSTEM_WEAK && first + n <= r->nj)
      changed |=
          RunConstraintWeaknessCallBacks(r->x, r->rowptr, r->nj + r->active, r->nj, first, n, wake);
    first += n;
  }
  return changed;
}

void MarkKinds(kqPhysBody* a, kqPhysBody* b, uint8_t kinds) {
  a->contact_kinds |= kinds;
  if (b != NULL) b->contact_kinds |= kinds;
}

// Stores each row's impulse and records its kind on its bodies; answers the
// body held alone against the world by a linear row (NULL: none).
kqPhysBody* StoreImpulses(Round* r) {
  kqPhysBody* jointed = NULL;
  for (int i = 0; i < r->active; i++) {
    kqContactRow* const row = &r->rows[i];
    const float x = r->x[r->nj + i];
    kqPhysBody* const a = row->bodyA;
    kqPhysBody* const b = row->bodyB;
    // Written this way the test also catches NaN along with zero and negative values. Of such
    // rows, the new ones have their bodies stamped and the carried ones do not.
    if (!(x > 0.0f)) {
      row->value = 0.0f;
      if (i < r->total) {
        StampBodyChanged(a);
        StampBodyChanged(b);
      }
      continue;
    }
    row->value = x;
    switch (row->type) {
      case KQ_ROW_LINEAR:
        MarkKinds(a, b, KQ_CONTACT_LINEAR_ROW);
        // Row order matters here: an angular row met earlier on the same body rules it out, and
        // among several candidates the last one is answered.
        if (b == NULL && !(a->contact_kinds & KQ_CONTACT_ANGULAR_ROW)) jointed = a;
        break;
      case KQ_ROW_ANGULAR: MarkKinds(a, b, KQ_CONTACT_ANGULAR_ROW); break;
      case KQ_ROW_FIXED_SPEED: a->contact_kinds |= KQ_CONTACT_FIXED_SPEED; break;
      default: MarkKinds(a, b, b != NULL ? KQ_CONTACT_BODY : KQ_CONTACT_WORLD); break;
    }
  }
  return jointed;
}

void CallCollector(Round* r) {
  if (r->collector == NULL || r->collector->contact == NULL) return;
  kqContactRow** const rows = r->rowptr + r->nj;
  // The impulses are already in the rows when the collector sees them. The terms must be put back
  // straight afterwards, since the impulses are applied through the row's bodies.
  RowsToObjectTerms(r->active, rows, r->saved);
  r->collector->contact(rows, r->active);
  RowsToBodyTerms(r->active, rows, r->saved);
}

void ClampEnergyGain(Round* r) {
  const float before = kqgPhys_energy_before;
  const float after = kq_PhysBody_KineticEnergy(r->root);
  // With 4 before, the limit is 4 * 1.25 + 0.03 = 5.03. An energy of 9 exceeds it and gives sqrt(4
  // / 9), about 0.67, which brings the energy back to 4. An energy of 5 is left alone.
  if (!(after > before * kEnergyGainShare + kEnergyGainAllowance)) return;
  const float factor = sqrtf(before / after);
  kqPhysBody* body = r->root;
  do {
    ScaleBodyVelocities(body, factor);
    body = body->ring_next;
  } while (body != NULL && body != r->root);
  kqgPhys_energy_before = after;
}

// Carried rows between the jointed body and a second body are not carried
// again.
void FinishJointedRows(Round* r, const kqPhysBody* jointed) {
  // Only the carried rows are marked; the new rows of this round can still be carried into the
  // next.
  for (int i = r->total; i < r->active; i++) {
    kqContactRow* const row = &r->rows[i];
    if (row->bodyB != NULL && (row->bodyA == jointed || row->bodyB == jointed))
      row->type |= KQ_ROW_BIT_FINISHED;
  }
}

// Joint systems whose joint broke are built again.
void RebuildBrokenSystems(kqPhysBody* root) {
  kqPhysBody* body = root;
  do {
    // A negative state marks a system that has to be built again; the others are left as they are.
    if (body->joint_system != NULL && body->joint_system->state < 0)
      kq_Phys_SolveHierarchy(body, -1.0f);
    body = body->ring_next;
  } while (body != NULL && body != root);
}

}  // namespace

int DoCollisionRound(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* rows,
                     kqContactRow* previous_rows, int previous_count,
                     const kqContactCollector* collector) {
  if (root == NULL || rows == NULL) return 0;
  // The area is there once the pass has attached the scratch memory, so a round cannot be run on
  // its own outside a pass.
  if (kqgPhys_lcp_top == NULL) {
    KQ_FAIL("Physics Error", "A collision round without a system area");
    return 0;
  }
  if (previous_rows == NULL || previous_count < 0) previous_count = 0;
  Round r;
  r.first_body = first_body;
  r.root = root;
  r.rows = rows;
  r.collector = collector;
  r.spin = 0;
  GatherRows(&r, previous_rows, &previous_count);
  // No new rows ends the ring's rounds, even if the previous round left rows that could be
  // carried.
  if (r.total == 0) return 0;
  r.active = r.spin ? CarrySpinLimitRows(rows, r.total, previous_rows, previous_count)
                    : CarryContactRows(rows, r.total, previous_rows, previous_count);
  // Only the carried part is filtered here; GatherRows has dealt with the new contacts.
  r.active = DropLeavingRows(rows, r.total, r.active);
  r.nj = GatherJointBlocks(r.rowptr, root, r.blocks, &r.nblocks);
  // The joints keep their unknowns and the rows are cut from the end: carried rows go first, then
  // friction, then contacts. With room for 40 rows, 50 active rows of which 30 are contacts keep
  // all their contacts.
  if (r.nj + r.active > KQ_PHYS_MAX_UNKNOWNS) {
    r.active = KQ_PHYS_MAX_UNKNOWNS - r.nj;
    if (r.contacts > r.active) r.contacts = r.active;
  }
  if (r.total > r.active) r.total = r.active;
  for (int i = 0; i < r.active; i++) r.rowptr[r.nj + i] = &rows[i];
  // The spin goes back to its value for the step before any speed is computed from it, so the
  // right-hand sides must follow.
  RestoreRingOmega(root);
  SetRightHandSides(&r);
  if (kqgPhys_static_contact) MakeRowsOneSided(rows, r.active);
  MapMerged(&r);
  const int result = Solve(&r);
  // If the callbacks changed something the solution is void, and the round ends before any impulse
  // is applied.
  if (result == KQ_LCP_DEPENDENT &&
      ResolveUnsolvableRows(r.rowptr, r.active, r.nj, kqgPhys_lcp_failed)) {
    RestoreMerged(&r);
    return -r.active;
  }
  ClampFrictionBudgets(r.rowptr + r.nj, r.active, r.nj, r.x);
  int changed = RunWeaknessCallbacks(&r);
  RestoreMerged(&r);
  // This also leaves before impulses are stored or applied, so the velocities are still those the
  // round began with.
  if (kqgPhys_ring_has_crush && RunCrushCallbacks(root, r.x + r.nj, r.rowptr + r.nj, r.active))
    return -r.active;
  const kqPhysBody* const jointed = StoreImpulses(&r);
  CallCollector(&r);
  // The energy is measured before the impulses are applied. A value of 0 stands for not yet
  // measured, which is how ResolveRoot leaves it for each ring.
  if (kqgPhys_energy_clamp && kqgPhys_energy_before == 0.0f)
    kqgPhys_energy_before = kq_PhysBody_KineticEnergy(root);
  MapMerged(&r);
  ApplyJointImpulses(r.rowptr, r.x, r.nj);
  ApplyContactImpulses(rows, r.x + r.nj, r.active);
  if (kqgPhys_energy_clamp) ClampEnergyGain(&r);
  RestoreMerged(&r);
  if (jointed != NULL) FinishJointedRows(&r, jointed);
  if (changed) RebuildBrokenSystems(root);
  if (ReintegrateRing(root) == 0 && !changed) return r.active;
  // Rows that took no impulse have their bodies stamped too, since the moved ring may have altered
  // those contacts. The negative answer also stops the rows from being carried.
  for (int i = 0; i < r.active; i++) {
    if (rows[i].value == 0.0f) {
      StampBodyChanged(rows[i].bodyA);
      StampBodyChanged(rows[i].bodyB);
    }
  }
  return -r.active;
}

// ---- The pass ------------------------------------------------------------------------------

// Bodies of the chain and their trees that still hold scratch records of an
// earlier pass: a failed check; the records are forgotten.
static void CheckNoStaleSystems(kqPhysBody* first) {
  for (kqPhysBody* top = first; top != NULL; top = top->next) {
    for (kqPhysBody* b = top; b != NULL; b = kq_PhysBody_NextInTree(b, top)) {
      if (b->joint_system == NULL && b->joint_rows == NULL && b->pair == NULL) continue;
      KQ_FAIL("Physics Error", "A body holds a joint system of an earlier pass");
      // The records are cleared after the report, so the pass does not follow pointers into an
      // area that has been reset.
      ForgetScratch(b);
    }
  }
}

static void ForgetAllScratch(kqPhysBody* first) {
  for (kqPhysBody* top = first; top != NULL; top = top->next)
    for (kqPhysBody* b = top; b != NULL; b = kq_PhysBody_NextInTree(b, top)) ForgetScratch(b);
}

static void BeginPass(kqPhysBody** first_body) {
  kqPhysBody* const first = first_body != NULL ? *first_body : NULL;
  kqgPhys_tolerance2 = kqgCollision_tolerance * 1.5f;
  kqgRepeat_push = 0.0f;
  kqgPhys_round = 0;
  kqgPhys_max_reach = 0.0f;
  kqgPhys_min_reach = 0.0f;
  kqgPhys_ring_merged = 0;
  kqgPhys_current_root = NULL;
  kqgPhys_in_pass = 1;
  // Islands count from 1 because 0 means that a body is in no ring.
  kqgPhys_next_island = 1;
  kqgPhys_template_list = kq_DynObjectList_GetCacheChain(first != NULL ? first->list : NULL);
  // Together with kqgPhys_in_pass this lets kq_Phys_LeaveBody recognise the bodies of the running
  // pass.
  s_pass_chain = first_body;
  s_leaving = NULL;
  kq_PhysScratch_Attach();
}

static void EndPass(kqPhysBody** first_body) {
  // Unlinking comes first, so friction, rest test and sleep do not meet bodies that left. It may
  // change the head of the chain, which is why the first body is read afterwards.
  UnlinkAllLeaving();
  kqPhysBody* const first = first_body != NULL ? *first_body : NULL;
  if (first != NULL) {
    ApplySavedFriction();
    RestTest(first);
    SleepRestingRings(first);
    // The pointers must be dropped while the chain is at hand and before the reset below makes
    // their targets invalid.
    ForgetAllScratch(first);
  }
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  kq_Phys_SortedCopy_Forget();
  kqgPhys_template_list = NULL;
  kqgPhys_current_root = NULL;
  s_pass_chain = NULL;
  kqgPhys_in_pass = 0;
}

// The rounds of one root body's ring.
static void ResolveRoot(kqPhysBody** first_body, kqPhysBody* root, kqContactRow* buffers[2],
                        const kqContactCollector* collector) {
  // A root with a jointed child gets an island of its own before any contact is looked at.
  if (root->first_child != NULL && root->first_child->parent_joint != NULL)
    SetIsland(root, (uint16_t)kqgPhys_next_island++);
  // These settings belong to one ring and must be cleared here, or the energy clamp of one ring
  // would act on the next.
  kqgPhys_ring_has_crush = root->crush_callback != NULL;
  kqgPhys_energy_before = 0.0f;
  kqgPhys_energy_clamp = 0;
  kqgPhys_static_contact = 0;
  kqgPhys_friction_island = 0;
  kqgPhys_current_root = root;
  JoinTouchingGroup(first_body, root, collector);
  int previous = 0;
  int count = 0;
  for (int round = 0; round < KQ_PHYS_MAX_ROUNDS && !root->leaving; round++) {
    count = DoCollisionRound(first_body, root, buffers[0], buffers[1], previous, collector);
    kqgPhys_round++;
    // A positive count does not end the loop. The rows are carried and one more round runs, and
    // the ring is done when that round finds nothing new.
    if (count == 0) break;
    // The rows just filled become the previous rows and the older buffer is filled next.
    kqContactRow* const swap = buffers[0];
    buffers[0] = buffers[1];
    buffers[1] = swap;
    // The rows of a round that changed something are not carried.
    previous = count > 0 ? count : 0;
  }
  // count is also not 0 when the loop stopped because the root left, so that case is ruled out
  // before the contacts are flagged.
  if (count != 0 && !root->leaving) {
    FlagUnresolvedContacts(first_body, root, buffers[0], collector);
    kq_DebugPrintf("Too many loops in DoCollisions");
  }
  kqgPhys_current_root = NULL;
}

void DoCollisions(kqPhysBody** first_body, const kqContactCollector* collector) {
  // A callback that starts another pass gets nothing done.
  if (kqgPhys_in_pass) return;
  // This runs before BeginPass, so kqgPhys_in_pass is not yet set while the touching pairs are
  // resolved.
  ResolveAllTouchingPairs(first_body != NULL ? *first_body : NULL);
  BeginPass(first_body);
  if (first_body != NULL && *first_body != NULL) {
    CheckNoStaleSystems(*first_body);
    // Every body is prepared before the sort, which works on the chain as it stands after the
    // move. The sort may put another body first, so later loops read the head again.
    for (kqPhysBody* body = *first_body; body != NULL; body = body->next) PrepareBodyForFrame(body);
    SortBodyListByX(first_body);
    kqContactRow buffer_a[KQ_PHYS_ROW_BUFFER_ROWS];
    kqContactRow buffer_b[KQ_PHYS_ROW_BUFFER_ROWS];
    kqContactRow* buffers[2] = {buffer_a, buffer_b};
    SolveSpinLimits(*first_body, buffer_a);
    // The spin limits were solved as round 0, so the first round of the first ring is number 1.
    kqgPhys_round = 1;
    // Resolving one root can draw later bodies of the chain into its ring. They then have an
    // island and are passed over here.
    for (kqPhysBody* body = *first_body; body != NULL; body = body->next)
      if (body->island == 0 && !body->asleep && !body->leaving)
        ResolveRoot(first_body, body, buffers, collector);
    DropLeavingFriction();
  }
  // Runs for an empty chain as well, as BeginPass has attached the scratch area and set the pass
  // flag.
  EndPass(first_body);
}

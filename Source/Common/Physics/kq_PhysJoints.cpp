// Joint rows of jointed trees, paired joints and merged-child velocities.
#include "kq_PhysJoints.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysAliases.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysMemory.h"

using namespace kqphys;

//--------------------------------------------------------------------------
// Row counts
//--------------------------------------------------------------------------

int kq_Joint_LinearRowCount(uint16_t kind) {
  const int linear = KQ_JOINT_LINEAR_KIND(kind);
  // Linear kinds above 3 are not a number of rows and give none, so kind 2 counts two rows and
  // kind 4 counts zero.
  return linear <= 3 ? linear : 0;
}

int kq_Joint_AngularRowCount(uint16_t kind) {
  const int angular = KQ_JOINT_ANGULAR_KIND(kind);
  return angular <= 3 ? angular : 0;
}

static int JointRowCount(const kqPhysJoint* joint) {
  return kq_Joint_LinearRowCount(joint->kind) + kq_Joint_AngularRowCount(joint->kind);
}

// A world joint gives no linear rows on a body of infinite mass and no
// angular rows on one of infinite inertia.
static int WorldJointRowCount(const kqPhysBody* body, const kqPhysJoint* joint) {
  int count = 0;
  // AddWorldJointRows applies the same two flag tests. They must stay alike, or the rows written
  // will differ from the rows counted.
  if (!(body->flags & KQ_BODY_INFINITE_MASS)) count += kq_Joint_LinearRowCount(joint->kind);
  if (!(body->flags & KQ_BODY_INFINITE_INERTIA)) count += kq_Joint_AngularRowCount(joint->kind);
  return count;
}

// Runs over the tree before AddTreeJointRows and prepares it: it sets merge_root, clears old pairs
// and requests new ones. The total is the number of rows the later walk writes, so both must visit
// the same joints under the same conditions.
int CountTreeJointRows(kqPhysBody* body, kqPhysBody* owner) {
  if (body == NULL) return 0;
  body->merge_root = owner;
  // Cleared on the way down, before the children are visited, so that a child can later place its
  // request on this body.
  body->pair = NULL;
  int count = 0;
  kqPhysJoint* const parent = body->parent_joint;
  if (parent != NULL && owner != NULL && !(body->flags & KQ_BODY_MERGED)) {
    if (parent->kind == KQ_JOINT_HINGE_WITH_POINT) {
      // A body can belong to one pair only, so the first hinge with a point claims the owner. If
      // the owner is already claimed, by another child or through its own parent joint, this joint
      // is demoted instead.
      if (owner->pair == NULL) {
        body->pair = KQ_PAIR_REQUESTED;
        owner->pair = KQ_PAIR_REQUESTED;
      } else {
        parent->kind = KQ_JOINT_HINGE_DEMOTED;
      }
    }
    // Counted after the demotion, because the new kind decides how many rows the joint gives.
    count += JointRowCount(parent);
  }
  if (body->other_joint != NULL && body->other_body != NULL)
    count += JointRowCount(body->other_joint);
  if (body->world_joint != NULL) count += WorldJointRowCount(body, body->world_joint);
  // A merged body passes on its own owner, so joints below it act on the nearest unmerged
  // ancestor. With M merged into R and C below M, C's merge_root is R.
  kqPhysBody* const child_owner = (body->flags & KQ_BODY_MERGED) ? owner : body;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    count += CountTreeJointRows(child, child_owner);
  return count;
}

//--------------------------------------------------------------------------
// Rows
//--------------------------------------------------------------------------

static const kqV3 kUnitAxes[3] = {{{1.0f, 0.0f, 0.0f}}, {{0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}}};

static uint32_t LinearType(const kqPhysJoint* joint) {
  // Weakness data alone is not enough; a linear threshold of 0 leaves the ordinary row type.
  return joint->weakness && joint->weakness->linear.threshold > 0.0f ? KQ_ROW_LINEAR_WEAK
                                                                     : KQ_ROW_LINEAR;
}
static uint32_t AngularType(const kqPhysJoint* joint) {
  return joint->weakness && joint->weakness->angular.threshold > 0.0f ? KQ_ROW_ANGULAR_WEAK
                                                                      : KQ_ROW_ANGULAR;
}

// The fields every joint row shares; the rest is zero.
static void StartRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, uint32_t type,
                     uint32_t feature) {
  memset(row, 0, sizeof *row);
  row->bodyA = A;
  row->bodyB = B;
  row->type = type;
  row->feature.group = feature;
}

// Features of a group of k rows: k - 1 on the first, 0 on the others.
static uint32_t GroupFeature(int index, int count) {
  // The value on the first row is the number of rows that follow it, which is how the impulse code
  // finds the group's extent: three rows carry 2, 0, 0.
  return index == 0 ? static_cast<uint32_t>(count - 1) : 0u;
}

void FillJointAxisRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, const kqPhysJoint* joint,
                      const kqV3* direction) {
  row->fraction = 0.0f;
  row->bodyA = A;
  row->bodyB = B;
  row->feature.group = 0;
  row->pointA = Sub(joint->anchor, A->com);
  // A's anchor is carried through the world into B's frame at the start poses, so both points name
  // the same place even if the two anchors have drifted apart.
  const kqV3 world_anchor = PointToWorld(joint->anchor, A->dyn_matrix);
  row->pointB = Sub(PointToFrame(world_anchor, B->dyn_matrix), B->com);
  row->normalB = *direction;
  // The direction comes in B's frame and is re-expressed in A's, so both normals are one world
  // direction and B's opposite push comes from the sign used when the impulse is applied.
  row->normalA = DirToFrame(DirToWorld(*direction, B->dyn_matrix), A->dyn_matrix);
}

void FillJointRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, const kqPhysJoint* joint,
                  const kqV3* direction) {
  FillJointAxisRow(row, A, B, joint, direction);
  row->type = KQ_ROW_LINEAR;
  // Between a child and its direct parent the parent's own anchor is used instead of the projected
  // one, so the two points can differ by the joint's drift. For another B, such as the owner
  // beyond a merged body, parent_anchor is in a different frame and the projection stays.
  if (A->parent == B) row->pointB = Sub(joint->parent_anchor, B->com);
}

// An angular row about direction (B's frame).
static void FillAngularRow(kqContactRow* row, kqPhysBody* A, kqPhysBody* B, const kqV3& direction) {
  row->normalB = direction;
  row->normalA = DirToFrame(DirToWorld(direction, B->dyn_matrix), A->dyn_matrix);
}

int AddJointRows(kqPhysJoint* joint, kqContactRow* rows, kqPhysBody* A, kqPhysBody* B) {
  if (joint == NULL || A == NULL || B == NULL) return 0;
  int n = 0;
  const uint32_t linear_type = LinearType(joint);
  const int linear = kq_Joint_LinearRowCount(joint->kind);
  if (linear == 1 || linear == 2) {
    // Two rows start with axis2 and end with axis1, while a single row uses axis1. The angular
    // rows below keep the same order.
    const kqV3* axes[2] = {linear == 2 ? &joint->axis2 : &joint->axis1, &joint->axis1};
    for (int k = 0; k < linear; k++, n++) {
      StartRow(&rows[n], A, B, linear_type, GroupFeature(k, linear));
      FillJointAxisRow(&rows[n], A, B, joint, axes[k]);
      // FillJointAxisRow has just reset the group to 0, so it is written again; without this a
      // two-row group would be read as two single ones.
      rows[n].feature.group = GroupFeature(k, linear);
    }
  } else if (linear == 3) {
    for (int k = 0; k < 3; k++, n++) {
      StartRow(&rows[n], A, B, linear_type, 0);
      FillJointRow(&rows[n], A, B, joint, &kUnitAxes[k]);
      // FillJointRow sets the plain linear type, which would lose the weak one, so the type is
      // restored after the call, as is the group.
      rows[n].type = linear_type;
      rows[n].feature.group = GroupFeature(k, 3);
    }
  }
  const uint32_t angular_type = AngularType(joint);
  const int angular_kind = KQ_JOINT_ANGULAR_KIND(joint->kind);
  const int angular = kq_Joint_AngularRowCount(joint->kind);
  for (int k = 0; k < angular; k++, n++) {
    // Three angular rows lock the full rotation, so B's own axes serve and no joint axis is
    // needed.
    const kqV3& axis = angular == 3   ? kUnitAxes[k]
                       : angular == 2 ? (k == 0 ? joint->ang_axis2 : joint->ang_axis1)
                                      : joint->ang_axis1;
    StartRow(&rows[n], A, B, angular_type, GroupFeature(k, angular));
    FillAngularRow(&rows[n], A, B, axis);
  }
  // A hinge with a point is a pair, made only where the count requested it.
  if (angular_kind == KQ_JOINT_ANGULAR_HINGE_POINT && joint == A->parent_joint &&
      A->pair == KQ_PAIR_REQUESTED && B->pair == KQ_PAIR_REQUESTED && A->merge_root == B) {
    AllocJointPair(A);
    if (HasPair(A)) {
      InitJointPair(A);
      // The fresh pair has no inverse matrix yet, hence the 1. Solving here makes the two
      // velocities agree with the joint before impulses are applied to them.
      SolvePairedJoint(A, 1);
    }
  }
  return n;
}

// World-joint rows: linear ones through the anchor, angular ones about the
// world axes carried into the body's start frame.
static int AddWorldJointRows(kqPhysBody* body, kqPhysJoint* joint, kqContactRow* rows) {
  int n = 0;
  const kqM34& m = body->dyn_matrix;
  const int linear =
      (body->flags & KQ_BODY_INFINITE_MASS) ? 0 : kq_Joint_LinearRowCount(joint->kind);
  const uint32_t linear_type = LinearType(joint);
  const int body_frame = (joint->flags & KQ_JOINT_FLAG_BODY_FRAME_AXES) != 0;
  for (int k = 0; k < linear; k++, n++) {
    kqV3 axis;
    if (linear == 3) {
      axis = kUnitAxes[k];
    } else {
      const kqV3& given = (linear == 2 && k == 0) ? joint->axis2 : joint->axis1;
      // The flag tells in which frame the linear axes were given; world axes are carried into the
      // body's frame. With three rows the body's own axes are used and the flag has no effect.
      axis = body_frame ? given : DirToFrame(given, m);
    }
    StartRow(&rows[n], body, NULL, linear_type, GroupFeature(k, linear));
    rows[n].pointA = Sub(joint->anchor, body->com);
    rows[n].normalA = axis;
    // There is no second body, so normalB holds the same direction in the world.
    rows[n].normalB = DirToWorld(axis, m);
  }
  const int angular =
      (body->flags & KQ_BODY_INFINITE_INERTIA) ? 0 : kq_Joint_AngularRowCount(joint->kind);
  const uint32_t angular_type = AngularType(joint);
  for (int k = 0; k < angular; k++, n++) {
    kqV3 axis;
    if (angular == 3) {
      axis = kUnitAxes[k];
    } else {
      const kqV3& given = (angular == 2 && k == 0) ? joint->ang_axis2 : joint->ang_axis1;
      // The angular axes are converted whatever the body-frame flag says; that flag concerns the
      // linear axes only.
      axis = DirToFrame(given, m);
    }
    StartRow(&rows[n], body, NULL, angular_type, GroupFeature(k, angular));
    rows[n].normalA = axis;
    rows[n].normalB = DirToWorld(axis, m);
  }
  return n;
}

// Clears the weakness accumulators and notes that the tree has one.
static void NoteWeakness(kqPhysJoint* joint, int32_t* state) {
  kqPhysWeakness* const w = joint->weakness;
  if (w == NULL) return;
  // The accumulators start from zero each time the rows are written. state is only ever raised
  // here, so the caller has to give it its starting value.
  w->linear.accumulated = Zero3();
  w->angular.accumulated = Zero3();
  if (state) *state = KQ_JOINT_SYSTEM_WEAK;
}

int AddTreeJointRows(kqPhysBody* body, kqContactRow* rows, int32_t* state) {
  if (body == NULL) return 0;
  if (rows == NULL) {
    KQ_FAIL("Physics Error", "Joint rows of a tree written to no buffer");
    return 0;
  }
  int n = 0;
  kqPhysJoint* const parent = body->parent_joint;
  // The parent joint is written against merge_root and not against parent, so CountTreeJointRows
  // must have run first; a body without an owner gives no row here.
  if (parent != NULL && parent->kind != 0 && body->merge_root != NULL &&
      !(body->flags & KQ_BODY_MERGED)) {
    NoteWeakness(parent, state);
    n += AddJointRows(parent, rows + n, body, body->merge_root);
  }
  if (body->other_joint != NULL && body->other_body != NULL) {
    NoteWeakness(body->other_joint, state);
    n += AddJointRows(body->other_joint, rows + n, body, body->other_body);
  }
  if (body->world_joint != NULL) {
    NoteWeakness(body->world_joint, state);
    n += AddWorldJointRows(body, body->world_joint, rows + n);
  }
  // Each child continues where the previous one stopped. The buffer's size is not checked, so it
  // must hold the full number counted beforehand.
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    n += AddTreeJointRows(child, rows + n, state);
  return n;
}

//--------------------------------------------------------------------------
// Paired joints
//--------------------------------------------------------------------------

void AllocJointPair(kqPhysBody* child) {
  kqPhysBody* const partner = child->merge_root;
  // Both pointers are cleared before the memory is asked for, so a failed request leaves two plain
  // unpaired bodies and not a request marker that might be taken for a pair.
  child->pair = NULL;
  if (partner == NULL) return;
  partner->pair = NULL;
  const uint32_t size = sizeof(kqJointPair);
  void* const at = kq_PhysScratch_Get(size);
  // The report may return (a host's hook); then nothing is written.
  if (at == NULL || kqgPhys_scratch_base == NULL ||
      kqgPhys_scratch_top + size > kqgPhys_scratch_base + kqgPhys_scratch_size)
    return;
  // Committed only after the space has been checked. The pair lives in scratch memory, so the
  // pointers set below last no longer than that memory does.
  kq_PhysScratch_Commit(size);
  kqJointPair* const pair = static_cast<kqJointPair*>(at);
  memset(pair, 0, sizeof *pair);
  // Each half names the body at the other end: half 0 is the child's and points to the partner,
  // half 1 the reverse.
  pair->half[0].other = partner;
  pair->half[1].other = child;
  child->pair = &pair->half[0];
  partner->pair = &pair->half[1];
}

void InitJointPair(kqPhysBody* child) {
  if (!HasPair(child)) return;
  kqJointPairHalf* const mine = child->pair;
  kqPhysBody* const partner = mine->other;
  if (partner == NULL || !HasPair(partner)) return;
  kqJointPairHalf* const theirs = partner->pair;
  // The child's half holds the partner's pose in the child's frame, and the partner's half the
  // inverse. kq_JointPair_Geometry relies on this to carry the child's axes into the partner's
  // frame.
  kq_M34_MulInverseRigid(&mine->rel, &partner->dyn_matrix, &child->dyn_matrix);
  kq_M34_InvertRigid(&theirs->rel, &mine->rel);
  mine->state = 1;
  theirs->state = 1;
}

int kq_JointPair_Geometry(const kqPhysBody* body, kqPairGeometry* g) {
  if (body == NULL || !HasPair(body)) return 0;
  const kqJointPairHalf* const half = body->pair;
  kqPhysBody* const other = half->other;
  if (other == NULL || !HasPair(other)) return 0;
  // merge_root points from the child to its owner, so the end whose merge_root is the other body
  // is the child. Either end may be passed in and the result is the same.
  const int is_child = other == body->merge_root;
  g->child = is_child ? const_cast<kqPhysBody*>(body) : other;
  g->partner = is_child ? other : const_cast<kqPhysBody*>(body);
  g->cp = g->child->pair;
  const kqPhysJoint* const joint = g->child->parent_joint;
  if (joint == NULL) return 0;
  const kqJointPairHalf* const pp = g->partner->pair;
  g->rC = Sub(joint->anchor, g->child->com);
  g->rP = Sub(joint->parent_anchor, g->partner->com);
  g->nC = joint->hinge_axis;
  g->nP = joint->parent_hinge_axis;
  g->a1 = joint->axis1;
  g->a2 = joint->axis2;
  // The partner's half maps the child's frame into the partner's, so the two hinge-perpendicular
  // axes can be applied to the partner's spin directly.
  g->a1P = DirToWorld(g->a1, pp->rel);
  g->a2P = DirToWorld(g->a2, pp->rel);
  return 1;
}

// The inverse of a symmetric 3x3 matrix (row-major), or zero when it is
// singular (its determinant is negligible against its entries, or not a
// number).
static void InvertSymmetric3(const float K[9], float out[9]) {
  const float c00 = K[4] * K[8] - K[5] * K[7];
  const float c01 = K[5] * K[6] - K[3] * K[8];
  const float c02 = K[3] * K[7] - K[4] * K[6];
  const float det = K[0] * c00 + K[1] * c01 + K[2] * c02;
  float scale = 0.0f;
  for (int i = 0; i < 9; i++) {
    const float a = fabsf(K[i]);
    if (a > scale) scale = a;
  }
  // The limit grows with the cube of the largest entry, so the units do not matter: a diagonal of
  // three 0.001s has determinant 1e-9 against a limit of 1e-15 and is inverted, while 1, 1, 1e-7
  // is refused. A zero matrix or a NaN also ends here.
  if (!(fabsf(det) > 1e-6f * scale * scale * scale)) {
    memset(out, 0, 9 * sizeof(float));
    return;
  }
  const float inv = 1.0f / det;
  out[0] = c00 * inv;
  out[1] = (K[2] * K[7] - K[1] * K[8]) * inv;
  out[2] = (K[1] * K[5] - K[2] * K[4]) * inv;
  out[3] = c01 * inv;
  out[4] = (K[0] * K[8] - K[2] * K[6]) * inv;
  out[5] = (K[2] * K[3] - K[0] * K[5]) * inv;
  out[6] = c02 * inv;
  out[7] = (K[1] * K[6] - K[0] * K[7]) * inv;
  out[8] = (K[0] * K[4] - K[1] * K[3]) * inv;
}

// World velocity from the body-frame one.
static void SyncWorldVelocity(kqPhysBody* body) {
  body->velocity = DirToWorld(body->body_velocity, body->dyn_matrix);
}

void SolvePairedJoint(kqPhysBody* body, int recompute) {
  kqPairGeometry g;
  if (!kq_JointPair_Geometry(body, &g)) return;
  kqPhysBody* const C = g.child;
  kqPhysBody* const P = g.partner;
  // k0, k1 and k2 are the spins that a unit impulse gives each body for the three constraints:
  // sliding along the hinge axis, and turning about a1 and a2. They are needed again below to
  // apply the result, so they are computed even when the matrix is reused.
  const kqV3 k0C = Mul(C->inverse_moments, Cross(g.rC, g.nC));
  const kqV3 k1C = Mul(C->inverse_moments, g.a1);
  const kqV3 k2C = Mul(C->inverse_moments, g.a2);
  const kqV3 k0P = Mul(P->inverse_moments, Cross(g.rP, g.nP));
  const kqV3 k1P = Mul(P->inverse_moments, g.a1P);
  const kqV3 k2P = Mul(P->inverse_moments, g.a2P);
  kqJointPairHalf* const half = C->pair;
  if (recompute) {
    float K[9];
    // K says how much each constraint speed changes per unit impulse of each constraint, summed
    // over both bodies. Only the sliding entry includes the inverse masses, and six entries
    // suffice because the matrix is symmetric.
    K[0] = Dot(g.nC, Cross(k0C, g.rC)) + C->inverse_mass + Dot(g.nP, Cross(k0P, g.rP)) +
           P->inverse_mass;
    K[1] = Dot(k0C, g.a1) + Dot(k0P, g.a1P);
    K[2] = Dot(k0C, g.a2) + Dot(k0P, g.a2P);
    K[4] = Dot(g.a1, k1C) + Dot(g.a1P, k1P);
    K[5] = Dot(g.a2, k1C) + Dot(g.a2P, k1P);
    K[8] = Dot(g.a2, k2C) + Dot(g.a2P, k2P);
    K[3] = K[1];
    K[6] = K[2];
    K[7] = K[5];
    InvertSymmetric3(K, half->Kinv);
  }
  // The errors are the partner's speed minus the child's, so a positive impulse speeds up the
  // child and slows the partner.
  const float e0 = Dot(g.nP, Add(P->body_velocity, Cross(P->omega, g.rP))) -
                   Dot(g.nC, Add(C->body_velocity, Cross(C->omega, g.rC)));
  const float e1 = Dot(g.a1P, P->omega) - Dot(g.a1, C->omega);
  const float e2 = Dot(g.a2P, P->omega) - Dot(g.a2, C->omega);
  const float* const Ki = half->Kinv;
  // If only the sliding term acts, both inverse masses are 1 and the partner moves at 2 while the
  // child rests, then K[0] is 2, e0 is 2 and l0 is 1: both end at 1. A singular matrix was stored
  // as zeros, so all three impulses are 0 and nothing moves.
  const float l0 = e0 * Ki[0] + e1 * Ki[3] + e2 * Ki[6];
  const float l1 = e0 * Ki[1] + e1 * Ki[4] + e2 * Ki[7];
  const float l2 = e0 * Ki[2] + e1 * Ki[5] + e2 * Ki[8];
  const kqV3 dC = Add(Add(Scale(k0C, l0), Scale(k1C, l1)), Scale(k2C, l2));
  const kqV3 dP = Add(Add(Scale(k0P, l0), Scale(k1P, l1)), Scale(k2P, l2));
  C->omega = Add(C->omega, dC);
  P->omega = Sub(P->omega, dP);
  C->body_velocity = Add(C->body_velocity, Scale(g.nC, l0 * C->inverse_mass));
  P->body_velocity = Sub(P->body_velocity, Scale(g.nP, l0 * P->inverse_mass));
  SyncWorldVelocity(C);
  SyncWorldVelocity(P);
}

//--------------------------------------------------------------------------
// Merged children and stamps
//--------------------------------------------------------------------------

// A merged child moves with its parent: its spin changes as the parent's
// did since the start of the frame, and its centre moves with the parent's
// point at the joint's anchors.
static void TakeParentMotion(kqPhysBody* child, const kqPhysBody* P) {
  // The change of spin is taken in the parent's frame and carried through the world, since parent
  // and child need not have parallel axes. The child's spin at the start is then added in its own
  // frame.
  const kqV3 dw_world = DirToWorld(Sub(P->omega, P->omega_at_start), P->dyn_matrix);
  child->omega = Add(DirToFrame(dw_world, child->dyn_matrix), child->omega_at_start);
  const kqPhysJoint* const J = child->parent_joint;
  kqV3 on_parent, on_child;
  if (J != NULL) {
    on_parent = Sub(J->parent_anchor, P->com);
    // With a joint the path runs from the parent's centre to its anchor, then from the child's
    // anchor to the child's centre, and each leg turns with its own body.
    on_child = Sub(child->com, J->anchor);
  } else {
    const kqV3 centre = PointToWorld(child->com, child->dyn_matrix);
    // Without a joint the child's centre is treated as a point fixed to the parent, so the second
    // leg is zero.
    on_parent = Sub(PointToFrame(centre, P->dyn_matrix), P->com);
    on_child = Zero3();
  }
  const kqV3 v = Add(Add(P->velocity, DirToWorld(Cross(P->omega, on_parent), P->dyn_matrix)),
                     DirToWorld(Cross(child->omega, on_child), child->dyn_matrix));
  child->velocity = v;
  // Here the world velocity comes first and the body-frame one is derived from it, the reverse of
  // SyncWorldVelocity.
  child->body_velocity = DirToFrame(v, child->dyn_matrix);
}

void UpdateMergedChildVelocities(kqPhysBody* body) {
  if (body == NULL) return;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    // The child is brought up to date before the recursion, because merged bodies below it read
    // its velocity and spin. Unmerged children keep their own motion but are still descended into.
    if (child->flags & KQ_BODY_MERGED) TakeParentMotion(child, body);
    UpdateMergedChildVelocities(child);
  }
}

void StampAncestors(kqPhysBody* body) {
  if (body == NULL) return;
  const int16_t stamp = static_cast<int16_t>(kqgCollision_pass & 0xFFFF);
  body->changed_round = stamp;
  kqPhysBody* current = body;
  // The climb ends at the root or just below an ancestor that already carries this round's stamp,
  // so repeated calls within a round stay short. The body itself is stamped without a check.
  while (current->parent != NULL && current->parent->changed_round != stamp) {
    current = current->parent;
    current->changed_round = stamp;
  }
  // Only the highest body reached by this climb has its checked_round reset, not each one that was
  // stamped.
  current->checked_round = 0;
}

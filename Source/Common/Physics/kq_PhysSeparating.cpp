// The separating-joint solve.
#include "kq_PhysSeparating.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysAliases.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysMemory.h"
#include "kq_PhysSolver.h"

using namespace kqphys;

// Adds angular braking rows to joint rows that were already solved, and solves the lot again.
// SolveSeparatingJoints walks the joint rows group by group, and SeparatingRow adds the group's
// impulse to its running sum and decides whether a row is due. If one is, the earlier call's rows
// that took an impulse are copied in behind the new ones, and the system is built, solved and
// applied. The sums in accumulated and the entries of impulse from n on carry state between calls,
// so the caller must keep both.
static const float kStep = 0.04f;

static inline float Length(const kqV3& v) { return sqrtf(Dot(v, v)); }

// B's spin in A's start frame.
static inline kqV3 SpinInFrame(const kqPhysBody* B, const kqPhysBody* A) {
  return DirToFrame(DirToWorld(B->omega, B->dyn_matrix), A->dyn_matrix);
}

// The angular row for the group at rows[i], into *R with its speed; 0 when
// the group adds none.
static int SeparatingRow(kqContactRow** rows, int i, int last, const float* impulse,
                         kqV3* accumulated, kqContactRow* R, float* speed) {
  const kqContactRow* const first = rows[i];
  kqPhysBody* const A = first->bodyA;
  kqPhysBody* const B = first->bodyB;
  if ((first->type & KQ_ROW_BIT_ANGULAR) || B == NULL || B != A->parent || A->first_child == NULL)
    return 0;
  // The sum is stored before the load is tested, so impulses too small to matter in one call still
  // count in a later one.
  kqV3 J = accumulated[i];
  for (int k = 0; k <= last; k++) J = Add(J, Scale(rows[i + k]->normalA, impulse[i + k]));
  accumulated[i] = J;
  const float load = Length(J);
  if (!(load > 10.0f * kStep * A->mass)) return 0;
  const kqPhysJoint* const child_joint = A->first_child->parent_joint;
  const kqPhysJoint* const joint = A->parent_joint;
  if (child_joint == NULL || joint == NULL) return 0;
  const kqV3 u = Scale(J, 1.0f / load);
  // The lever from the child's joint to A's own, both from A's centre.
  const kqV3 d = Sub(first->pointA, Sub(child_joint->parent_anchor, A->com));
  const float lever = Length(d);
  if (!(lever > 0.0f)) return 0;
  const kqV3 wB = SpinInFrame(B, A);
  const kqV3 relative = B->world_joint != NULL ? A->omega : Sub(A->omega, wB);
  // e is how far the lever's reach along the load, predicted for the end of the step, falls short
  // of its full length. Without spin, a lever of 1 passes at a reach of 0.996 (e = -0.004) and is
  // refused at 0.99.
  const float e = Dot(u, d) + kStep * Dot(u, Cross(relative, d)) - lever;
  if (!(e > -0.005f)) return 0;
  const kqV3 turn = Sub(wB, A->omega);
  const float turn_rate = Length(turn);
  if (!(turn_rate >= 1.1920929e-7f)) return 0;
  memset(R, 0, sizeof *R);
  R->bodyA = A;
  R->bodyB = B;
  R->type = KQ_ROW_ANGULAR;
  R->normalA = Scale(turn, 1.0f / turn_rate);
  R->pointA = joint->anchor;
  R->pointB = joint->parent_anchor;
  R->normalB = DirToFrame(DirToWorld(R->normalA, A->dyn_matrix), B->dyn_matrix);
  *speed =
      Dot(R->normalB, B->omega) - Dot(R->normalA, A->omega) - Length(Cross(u, d)) / (lever * kStep);
  // The first two terms come to turn_rate, the last is the sine between lever and load over the
  // step. A turn of 3 with a sine of 0.08 asks for 3 - 0.08 / 0.04 = 1; a turn of 2 or less needs
  // no braking.
  return *speed > 0.0f;
}

static int SeparatingChecks(kqPhysBody* root, kqContactRow** rows, int n, int maxRows,
                            const float* impulse, const float* speed, int prevCount,
                            const kqContactRow* dst, const kqContactRow* src,
                            const kqV3* accumulated) {
  if (root == NULL || n < 0 || n > KQ_PHYS_MAX_TREE_ROWS || maxRows < 0 ||
      maxRows > KQ_PHYS_ROW_BUFFER_ROWS || prevCount < 0 || prevCount > KQ_PHYS_ROW_BUFFER_ROWS ||
      (n > 0 &&
       (rows == NULL || impulse == NULL || speed == NULL || dst == NULL || accumulated == NULL)) ||
      (prevCount > 0 && src == NULL)) {
    KQ_FAIL("Physics Error", "Separating solve of %d rows, %d carried, %d at most", n, prevCount,
            maxRows);
    return 0;
  }
  for (int i = 0; i < n; i++) {
    if (rows[i] == NULL || rows[i]->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Joint row %d is missing or has no body", i);
      return 0;
    }
  }
  return 1;
}

int SolveSeparatingJoints(kqPhysBody* root, kqContactRow** rows, int n, int maxRows, float* impulse,
                          float* speed, int prevCount, kqContactRow* dst, const kqContactRow* src,
                          kqV3* accumulated) {
  if (!SeparatingChecks(root, rows, n, maxRows, impulse, speed, prevCount, dst, src, accumulated))
    return 0;
  // Without the solve's work areas (the physics memory is not set up)
  // nothing can be solved, so no row is added.
  if (kqgSystem_area == NULL || kqgLCP_factor_area == NULL) return 0;
  int total = n, count = 0;
  for (int i = 0; i < n;) {
    // The first row of a group holds how many rows follow it, capped here at two and at the rows
    // left. With n = 5, i = 3 and a group of 2, last becomes 1.
    int last = static_cast<int>(rows[i]->feature.group);
    if (last > 2) last = 2;
    if (last > n - 1 - i) last = n - 1 - i;
    float s = 0.0f;
    if (total < maxRows && SeparatingRow(rows, i, last, impulse, accumulated, &dst[count], &s)) {
      rows[total] = &dst[count];
      speed[total] = s;
      count++;
      total++;
    }
    i += last + 1;
  }
  if (count == 0) return 0;
  for (int i = 0; i < n; i++) speed[i] = 0.0f;
  // impulse[n + k] still belongs to src[k], as nothing above writes it. dst and src must be
  // different buffers, because dst is filled while later src rows are still unread.
  for (int k = 0; k < prevCount && n + count < maxRows; k++) {
    if (impulse[n + k] == 0.0f) continue;
    dst[count] = src[k];
    rows[n + count] = &dst[count];
    speed[n + count] = 0.0f;
    count++;
  }
  const int m = n + count;
  float* const base = kqgSystem_area - n * (n + 1) / 2;
  kq_BuildConstraintSystem(base, KQ_LCP_ROW_LENGTH, rows, m, n, 0);
  uint8_t inactive[KQ_LCP_MAX_ROWS];
  int inactive_count = 0;
  kqJointSystem* blocks[1] = {root->joint_system};
  kq_SolveLCP(kqgSystem_area, speed, impulse, m, KQ_LCP_ROW_LENGTH, inactive, &inactive_count, n,
              count, blocks, root->joint_system != NULL ? 1 : 0, NULL);
  ApplyJointImpulses(rows, impulse, n);
  ApplyContactImpulses(dst, &impulse[n], count);
  return count;
}

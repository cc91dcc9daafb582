// Carry of rows between rounds, one-sided rows and limit weakness callbacks.
#include "kq_PhysForce.h"

#include <string.h>

#include "kq_Debug.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"

using namespace kqphys;

static const float kBudgetFloor = 1.1920929e-7f;

static int CarryChecks(const kqContactRow* dst, int count, const kqContactRow* src, int srcCount) {
  if (count < 0 || srcCount < 0 || (dst == NULL && count > 0) || (src == NULL && srcCount > 0) ||
      (dst == NULL && srcCount > 0)) {
    KQ_FAIL("Physics Error", "Carry of %d rows behind %d", srcCount, count);
    return 0;
  }
  if (dst == src && srcCount > 0) {
    KQ_FAIL("Physics Error", "Rows carried into their own buffer");
    return 0;
  }
  return 1;
}

// Non-zero when some row of dst has the type and bodies of row and a
// direction whose dot with row's is below limit.
static int Opposes(const kqContactRow* dst, int count, const kqContactRow& row, float limit) {
  for (int d = 0; d < count; d++) {
    const kqContactRow& o = dst[d];
    if (o.type == row.type && o.bodyA == row.bodyA && o.bodyB == row.bodyB &&
        Dot(o.normalA, row.normalA) < limit)
      return 1;
  }
  return 0;
}

static int StillPushes(const kqContactRow& row) {
  if (row.type & KQ_ROW_BIT_FINISHED & 0xFF) return 0;
  if (row.type == KQ_ROW_CORE) {
    const float budget = row.bodyB ? row.feature.budget : row.pointB.v[0];
    return budget > kBudgetFloor;
  }
  return 1;
}

int CarryContactRows(kqContactRow* dst, int count, const kqContactRow* src, int srcCount) {
  if (!CarryChecks(dst, count, src, srcCount)) return count;
  for (int i = 0; i < srcCount && count < KQ_PHYS_ROW_BUFFER_ROWS; i++) {
    const kqContactRow& row = src[i];
    if (!StillPushes(row)) continue;
    if ((row.type == KQ_ROW_LINEAR || row.type == KQ_ROW_ANGULAR) &&
        Opposes(dst, count, row, -0.995f))
      continue;
    dst[count++] = row;
  }
  return count;
}

int CarrySpinLimitRows(kqContactRow* dst, int count, const kqContactRow* src, int srcCount) {
  if (!CarryChecks(dst, count, src, srcCount)) return count;
  for (int i = 0; i < srcCount && count < KQ_PHYS_ROW_BUFFER_ROWS; i++) {
    const kqContactRow& row = src[i];
    if (row.type != KQ_ROW_ANGULAR || row.bodyB != NULL) continue;
    if (Opposes(dst, count, row, 0.0f)) continue;
    dst[count++] = row;
  }
  return count;
}

static void DropSideB(kqContactRow& row) {
  row.type = KQ_ROW_ONE_SIDED;
  row.responseB = Zero3();
  row.normalB = Zero3();
}

void MakeRowsOneSided(kqContactRow* rows, int count) {
  if (rows == NULL && count > 0) {
    KQ_FAIL("Physics Error", "%d rows to make one-sided without their buffer", count);
    return;
  }
  for (int i = 0; i < count; i++) {
    kqContactRow& row = rows[i];
    if (row.bodyB == NULL || (row.type & KQ_ROW_BIT_CONSTRAINT)) continue;
    if (row.bodyB->flags & KQ_BODY_ACTS_AS_WORLD) {
      DropSideB(row);
    } else if (row.bodyA->flags & KQ_BODY_ACTS_AS_WORLD) {
      row.normalA = Neg(row.normalB);
      const kqV3 point = row.pointA;
      row.pointA = row.pointB;
      row.pointB = point;
      kqPhysBody* const body = row.bodyA;
      row.bodyA = row.bodyB;
      row.bodyB = body;
      kqForm* const form = row.formA;
      row.formA = row.formB.form;
      row.formB.form = form;
      DropSideB(row);
    }
  }
}

kqPhysBody* RootBody(kqPhysBody* body) {
  if (body == NULL) return NULL;
  while (body->parent != NULL) body = body->parent;
  return body;
}

// The joint whose limits made a weak row between A and B.
static kqPhysJoint* RowJoint(const kqContactRow& row) {
  const kqPhysBody* const A = row.bodyA;
  if (row.bodyB == NULL) return A->world_joint;
  if (A->parent_joint != NULL && A->parent == row.bodyB) return A->parent_joint;
  return A->other_joint;
}

// Scales every impulse of the solve by threshold / impulse (0 when that
// would not be a factor in 0..1).
static void ScaleImpulses(float* impulse, int total, float threshold, float v) {
  const float s = (threshold > 0.0f && v > 0.0f) ? threshold / v : 0.0f;
  for (int k = 0; k < total; k++) impulse[k] *= s;
}

int RunLimitWeaknessCallBacks(float* impulse, kqContactRow* rows, int count, int offset) {
  kqgLimit_callbacks_pending = 0;
  if (count <= 0) return 0;
  if (impulse == NULL || rows == NULL || offset < 0) {
    KQ_FAIL("Physics Error", "Weakness callbacks of %d rows without their impulses", count);
    return 0;
  }
  int result = 0;
  for (int i = 0; i < count; i++) {
    kqContactRow& row = rows[i];
    if (row.type != KQ_ROW_LINEAR_WEAK && row.type != KQ_ROW_ANGULAR_WEAK) continue;
    kqPhysJoint* const joint = RowJoint(row);
    if (joint == NULL) continue;
    for (kqPhysLimit* limit = joint->limits; limit != NULL; limit = limit->next) {
      if (limit->weakness_callback == NULL) continue;
      kqgLimit_callbacks_pending = 1;
      const float v = impulse[offset + i];
      if (!(v > limit->threshold)) continue;
      const int answer = limit->weakness_callback(
          row.bodyA->lump, row.bodyB ? row.bodyB->lump : NULL, limit, limit->threshold, v);
      if (answer == KQ_WEAKNESS_KEEP) continue;
      if (answer == KQ_WEAKNESS_BREAK) {
        kqPhysBody* const root = RootBody(row.bodyA);
        if (root->joint_system != NULL) root->joint_system->state = KQ_JOINT_SYSTEM_REBUILD;
      } else if (answer != KQ_WEAKNESS_SCALE) {
        KQ_FAIL("Limit weakness call back", "Invalid return value");
        continue;
      }
      ScaleImpulses(impulse, offset + count, limit->threshold, v);
      result = 1;
    }
  }
  return result;
}

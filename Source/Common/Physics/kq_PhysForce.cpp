// Carry of rows between rounds, one-sided rows, limit weakness callbacks,
// row speeds and friction.
#include "kq_PhysForce.h"

#include <math.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_PhysContactLocal.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysMemory.h"
#include "kq_PhysRows.h"
#include "kq_Random.h"

using namespace kqphys;

// A core row is carried only while its budget is strictly above this.
static const float kBudgetFloor = 1.1920929e-7f;

// Shared guard of both carries. A NULL buffer passes only where nothing would be read or written:
// a NULL src needs srcCount 0, and a NULL dst needs both counts 0. On 0 the caller hands back its
// count unchanged.
static int CarryChecks(const kqContactRow* dst, int count, const kqContactRow* src, int srcCount) {
  if (count < 0 || srcCount < 0 || (dst == NULL && count > 0) || (src == NULL && srcCount > 0) ||
      (dst == NULL && srcCount > 0)) {
    KQ_FAIL("Physics Error", "Carry of %d rows behind %d", srcCount, count);
    return 0;
  }
  // Appending to the array being read would overwrite rows not read yet, or read back rows just
  // appended. Only an equal start address is caught here, so callers must also keep the two
  // buffers from overlapping partly.
  if (dst == src && srcCount > 0) {
    KQ_FAIL("Physics Error", "Rows carried into their own buffer");
    return 0;
  }
  return 1;
}

// Non-zero when some row of dst has the type and bodies of row and a
// direction whose dot with row's is below limit.
static int Opposes(const kqContactRow* dst, int count, const kqContactRow& row, float limit) {
  // The bodies must match in the same order. With unit normals, a limit of -0.995 finds only
  // directions more than about 174 degrees apart, while a limit of 0 finds those more than 90
  // degrees apart.
  for (int d = 0; d < count; d++) {
    const kqContactRow& o = dst[d];
    if (o.type == row.type && o.bodyA == row.bodyA && o.bodyB == row.bodyB &&
        Dot(o.normalA, row.normalA) < limit)
      return 1;
  }
  return 0;
}

// Decides whether CarryContactRows keeps a row: finished rows are dropped, core rows need budget
// left, and the other types pass.
static int StillPushes(const kqContactRow& row) {
  if (row.type & KQ_ROW_BIT_FINISHED & 0xFF) return 0;
  if (row.type == KQ_ROW_CORE) {
    // A core row keeps its budget in a different field by case: feature.budget between two bodies,
    // the first component of pointB against the world.
    const float budget = row.bodyB ? row.feature.budget : row.pointB.v[0];
    return budget > kBudgetFloor;
  }
  return 1;
}

// Appends behind the first count rows and returns the new total. Once the buffer holds
// KQ_PHYS_ROW_BUFFER_ROWS rows, the remaining source rows are left out without a report.
int CarryContactRows(kqContactRow* dst, int count, const kqContactRow* src, int srcCount) {
  if (!CarryChecks(dst, count, src, srcCount)) return count;
  for (int i = 0; i < srcCount && count < KQ_PHYS_ROW_BUFFER_ROWS; i++) {
    const kqContactRow& row = src[i];
    if (!StillPushes(row)) continue;
    // Only plain linear and angular rows are tested for a near-opposite twin; other types are
    // copied regardless. As count grows with each copy, a row is also compared with those carried
    // earlier in this call.
    if ((row.type == KQ_ROW_LINEAR || row.type == KQ_ROW_ANGULAR) &&
        Opposes(dst, count, row, -0.995f))
      continue;
    dst[count++] = row;
  }
  return count;
}

// Takes only angular rows against the world. The limit of 0 is stricter than in CarryContactRows:
// a row whose dot with a matching row is -0.1 is left out, one at exactly 0 is carried.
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

// bodyB and formB stay set on purpose: the type tells ContactRowSpeed and ApplyContactFriction to
// ignore B's motion, while friction still takes the surface substance from B's form.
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
    // World rows have no side to drop, and constraint rows keep both sides even when a body acts
    // as the world.
    if (row.bodyB == NULL || (row.type & KQ_ROW_BIT_CONSTRAINT)) continue;
    // B is tested first, so when both bodies act as the world the row keeps its A side and no swap
    // happens.
    if (row.bodyB->flags & KQ_BODY_ACTS_AS_WORLD) {
      DropSideB(row);
    } else if (row.bodyA->flags & KQ_BODY_ACTS_AS_WORLD) {
      // The body that really moves must be side A, so the sides are exchanged. The negation keeps
      // the closing speed's sign: ContactRowSpeed adds uB . normalB for side B but subtracts uA .
      // normalA for side A, and with normalA = -normalB both give the same value.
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

// Climbs the parent links to the body that has none. The chain must end, as a loop in it would
// never return.
kqPhysBody* RootBody(kqPhysBody* body) {
  if (body == NULL) return NULL;
  while (body->parent != NULL) body = body->parent;
  return body;
}

// The joint whose limits made a weak row between A and B.
static kqPhysJoint* RowJoint(const kqContactRow& row) {
  const kqPhysBody* const A = row.bodyA;
  if (row.bodyB == NULL) return A->world_joint;
  // The parent joint is preferred; other_joint is the fallback for the remaining pairs and may be
  // NULL, which the caller skips.
  if (A->parent_joint != NULL && A->parent == row.bodyB) return A->parent_joint;
  return A->other_joint;
}

// Scales every impulse of the solve by threshold / impulse (0 when that
// would not be a factor in 0..1).
static void ScaleImpulses(float* impulse, int total, float threshold, float v) {
  // With threshold 50 and impulse 200 the factor is 0.25, which brings this limit's own impulse to
  // exactly 50 and cuts the rest of the solve in proportion. A NaN impulse fails the comparison
  // and gives 0.
  const float s = (threshold > 0.0f && v > 0.0f) ? threshold / v : 0.0f;
  for (int k = 0; k < total; k++) impulse[k] *= s;
}

// The impulses of rows start at impulse[offset], but scaling covers everything from impulse[0] to
// the last row. Returns 1 when some answer changed the impulses, so values read before the call
// may be stale.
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
      // Set as soon as a weak row has a limit with a callback, even if its threshold is not passed
      // this time.
      kqgLimit_callbacks_pending = 1;
      // Read again for each limit because an earlier answer may have scaled it. With thresholds 50
      // and then 80 and an impulse of 200, a scaling answer to the first leaves 50, so the second
      // is not called.
      const float v = impulse[offset + i];
      if (!(v > limit->threshold)) continue;
      const int answer = limit->weakness_callback(
          row.bodyA->lump, row.bodyB ? row.bodyB->lump : NULL, limit, limit->threshold, v);
      if (answer == KQ_WEAKNESS_KEEP) continue;
      // Breaking also falls through to the scaling below, so the impulses of this solve are
      // reduced as well as the joint system being marked for rebuilding.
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

//--------------------------------------------------------------------------
// Contact speeds
//--------------------------------------------------------------------------

static const float kStep = KQ_PHYS_STEP_SECONDS;
// Used twice: closing speeds below it are checked against the measured motion, and it is the bias
// ShapeSpeed adds to the result.
static const float kSpeedTolerance = 0.25f;
static const float kLargest = 3.4028235e38f;

// The velocity of a body point r (relative to the centre, body frame).
static inline kqV3 PointVelocity(const kqPhysBody* body, const kqV3& r) {
  return Add(Cross(body->omega, r), body->body_velocity);
}

// A direction from one body's start frame into another's.
static inline kqV3 StartFrameToFrame(const kqV3& d, const kqPhysBody* from, const kqPhysBody* to) {
  return DirToFrame(DirToWorld(d, from->dyn_matrix), to->dyn_matrix);
}

// The closing speed measured from the motion of A's point over the step.
static float MeasuredClosing(const kqContactRow* row, const kqPhysBody* A, const kqPhysBody* B) {
  // Row points are relative to the centre of mass, while the matrices work on body-frame points,
  // so com is added first.
  const kqV3 pA = Add(A->com, row->pointA);
  if (B == NULL) {
    // Out through the current transform and back through the start matrix: q - pA is the point's
    // displacement over the step, expressed in A's start frame where normalA lives.
    const kqV3 q = PointToFrame(PointToWorld(pA, *A->transform), A->dyn_matrix);
    return 0.01f - Dot(Sub(q, pA), row->normalA) / kStep;
  }
  // A's point is seen from B at the start and at the end of the step, so motion the two bodies
  // share cancels out.
  const kqV3 q1 = PointToFrame(PointToWorld(pA, A->dyn_matrix), B->dyn_matrix);
  const kqV3 q2 = PointToFrame(PointToWorld(pA, *A->transform), *B->transform);
  const kqV3 d = Sub(q2, q1);
  float out = -Dot(d, row->normalB) / kStep;
  if (row->type == KQ_ROW_VERTEX_FACE || (A->flags & KQ_BODY_DOUBLE_SPIN_START_NORMAL) ||
      (B->flags & KQ_BODY_DOUBLE_SPIN_START_NORMAL)) {
    // For these rows B's start normal is also taken into its end frame, and the larger of the two
    // closing speeds wins, so B's turning during the step cannot hide an approach.
    const kqV3 n = DirToFrame(DirToWorld(row->normalB, B->dyn_matrix), *B->transform);
    const float alt = -Dot(n, d) / kStep;
    if (alt > out) out = alt;
  }
  return out;
}

// The closing speed shaped by the fraction, biased, and cut to the points'
// speed sqrt(s).
static float ShapeSpeed(float out, float fraction, float s) {
  // Only the part above 0.1 is scaled, by 1 - fraction held to 0.1..1. A speed of 2.1 at fraction
  // 0.25 becomes 2.0 * 0.75 + 0.1 = 1.6, then 1.85 with the bias; at fraction 1.05 the factor is
  // 0.1, giving 0.3 and then about 0.383.
  if (out > 0.1f) {
    float f = 1.0f - fraction;
    if (f > 1.0f) f = 1.0f;
    if (!(f > 0.1f)) f = 0.1f;
    out = (out - 0.1f) * f + 0.1f;
  }
  if (out < 0.0f) out = 0.0f;
  out += fraction < 1.0f ? kSpeedTolerance : kSpeedTolerance * 0.33333334f;
  // ContactRowSpeed passes a real s only for slow closing and kLargest otherwise, so ordinary
  // impacts are not cut. The cut result stays at 0.025 or more.
  if (out * out > s) {
    out = sqrtf(s);
    if (out < kSpeedTolerance * 0.1f) out = kSpeedTolerance * 0.1f;
  }
  return out == out ? out : 0.0f;
}

// Returns non-zero when the row counts as closing. The speed is written in either case, so a row
// answering 0 still gets a usable target.
int ContactRowSpeed(kqContactRow* row, float* speed) {
  if (row->type == KQ_ROW_FIXED_SPEED) {
    *speed = row->value;
    return row->value != 0.0f;
  }
  const kqPhysBody* const A = row->bodyA;
  const kqPhysBody* const B = row->type == KQ_ROW_ONE_SIDED ? NULL : row->bodyB;
  const kqV3 uA = PointVelocity(A, row->pointA);
  float out = -Dot(uA, row->normalA);
  kqV3 uB = Zero3();
  if (B != NULL) {
    uB = PointVelocity(B, row->pointB);
    out += Dot(uB, row->normalB);
  } else {
    // Without a B side, pointB is reused to hold the velocity of A's point; after this call it is
    // no longer a position for such rows.
    row->pointB = uA;
  }
  float s = kLargest;
  int result = 1;
  if (out < kSpeedTolerance) {
    const kqV3 sum = B != NULL ? Add(uA, StartFrameToFrame(uB, B, A)) : uA;
    s = Dot(sum, sum);
    // At or below 0.25 (s of 0.0625) the velocity-based value is kept, and the row counts as
    // closing only if that value is not negative and the fraction is at least 1. Above it, the
    // motion measured over the step replaces the value.
    if (s <= kSpeedTolerance * kSpeedTolerance) {
      if (out < 0.0f || row->fraction < 1.0f) result = 0;
    } else {
      out = MeasuredClosing(row, A, B);
      if (out < kSpeedTolerance) result = 0;
    }
  }
  *speed = ShapeSpeed(out, row->fraction, s);
  return result;
}

static int ContactSpeedChecks(const float* speed, kqContactRow* const* rows, int total, int count,
                              int zeroFrom) {
  if (total < 0 || total > KQ_PHYS_MAX_UNKNOWNS || count < 0 || count > total || zeroFrom < 0 ||
      zeroFrom > total || (speed == NULL && total > 0) || (rows == NULL && count > 0)) {
    KQ_FAIL("Physics Error", "Contact speeds of %d rows of %d from %d", count, total, zeroFrom);
    return 0;
  }
  for (int i = 0; i < count; i++) {
    if (rows[i] == NULL || rows[i]->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Contact row %d has no row or no body", i);
      return 0;
    }
  }
  return 1;
}

// Returns 1 when no row is closing and 0 when some row is or the checks fail. The repeat-push
// globals carry state between calls, so the result depends on the previous call too.
int ComputeContactSpeeds(float* speed, kqContactRow** rows, int total, int count, int zeroFrom) {
  if (!ContactSpeedChecks(speed, rows, total, count, zeroFrom)) return 0;
  // Done before the rows are computed, so a zeroFrom below count does no harm. Entries from count
  // up to a larger zeroFrom keep what they held.
  for (int i = zeroFrom; i < total; i++) speed[i] = 0.0f;
  int closing = 0;
  for (int i = 0; i < count; i++) {
    kqContactRow* const row = rows[i];
    // Takes the offset of 10 off for good: 10.5 becomes 0.5 in the row itself, and the speeds and
    // the earliest-row search below use the reduced value.
    if (row->fraction > 10.0f) row->fraction -= 10.0f;
    closing |=
        kq_Row_IsAngular(row) ? AngularRowSpeed(row, &speed[i]) : ContactRowSpeed(row, &speed[i]);
    if (speed[i] != speed[i]) speed[i] = 0.0f;
  }
  if (closing || count == 0) {
    kqgRepeat_push = 0.0f;
    return closing ? 0 : 1;
  }
  // Finds the row with the smallest fraction; on a tie the lowest index stays.
  int k = 0;
  for (int i = 1; i < count; i++)
    if (rows[i]->fraction < rows[k]->fraction) k = i;
  // The same pair, in the same order, led the previous call that also found nothing closing, so
  // its push doubles. The first such call only stores 0.25 and leaves the speed alone; the
  // following ones set 0.5, 1, 2 and then stay at 2.
  if (kqgRepeat_push != 0.0f && rows[k]->bodyA == kqgRepeat_body_a &&
      rows[k]->bodyB == kqgRepeat_body_b) {
    kqgRepeat_push *= 2.0f;
    if (kqgRepeat_push >= 2.0f) kqgRepeat_push = 2.0f;
    speed[k] = kqgRepeat_push;
    return 1;
  }
  kqgRepeat_push = 0.25f;
  kqgRepeat_body_a = rows[k]->bodyA;
  kqgRepeat_body_b = rows[k]->bodyB;
  return 1;
}

// The body whose point A's joint row is measured against, and the arm of
// that point from the body's centre: a merged body is reached through the
// anchor of the joint it carries.
static kqV3 OtherPointVelocity(const kqContactRow* row, kqPhysBody* A, kqPhysBody* B) {
  // The joint must belong to the chosen body: other_joint with other_body, otherwise parent_joint
  // with the parent. B stands in when A has no parent.
  const int other = B == A->other_body && A->other_joint != NULL;
  kqPhysBody* X = other ? B : A->parent;
  const kqPhysJoint* joint = other ? A->other_joint : A->parent_joint;
  if (X == NULL) X = B;
  kqV3 arm = row->pointB;
  if ((X->flags & KQ_BODY_MERGED) && joint != NULL) arm = Sub(joint->parent_anchor, X->com);
  return StartFrameToFrame(PointVelocity(X, arm), X, A);
}

// Each result is the speed that would cancel the present relative motion along the row. Linear
// rows sharing a point must be contiguous, because only the first row of a group supplies the
// points and bodies.
void ComputeJointRowSpeeds(float* speed, kqContactRow** rows, int count) {
  if (count <= 0) return;
  if (count > KQ_PHYS_MAX_TREE_ROWS || speed == NULL || rows == NULL) {
    KQ_FAIL("Physics Error", "Joint speeds of %d rows", count);
    return;
  }
  int i = 0;
  while (i < count) {
    kqContactRow* const row = rows[i];
    // Only the first row of a group is checked this way; stopping here leaves the later speeds
    // unwritten.
    if (row == NULL || row->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Joint row %d has no row or no body", i);
      return;
    }
    kqPhysBody* const A = row->bodyA;
    kqPhysBody* const B = row->bodyB;
    if (kq_Row_IsAngular(row)) {
      float s = -Dot(row->normalA, A->omega);
      if (B != NULL) s += Dot(row->normalB, B->omega);
      speed[i] = s == s ? s : 0.0f;
      i += 1;
      continue;
    }
    kqV3 u = PointVelocity(A, row->pointA);
    if (B != NULL) u = Sub(u, OtherPointVelocity(row, A, B));
    // feature.group counts the rows that follow the first: a value of 2 makes one velocity serve
    // rows i, i + 1 and i + 2. The clamp below keeps a group from running past count.
    int last = static_cast<int>(row->feature.group);
    if (last > count - 1 - i) last = count - 1 - i;
    for (int k = 0; k <= last; k++) {
      const kqContactRow* const r = rows[i + k];
      const float s = r != NULL ? -Dot(u, r->normalA) : 0.0f;
      speed[i + k] = s == s ? s : 0.0f;
    }
    i += last + 1;
  }
}

//--------------------------------------------------------------------------
// Friction
//--------------------------------------------------------------------------

static inline kqV3 Tangential(const kqV3& u, const kqV3& n) { return Sub(u, Scale(n, Dot(u, n))); }

static inline float Length(const kqV3& v) { return sqrtf(Dot(v, v)); }

void LimitSpin(kqPhysBody* body) {
  if (body == NULL) return;
  const float theta2 = kStep * kStep * Dot(body->omega, body->omega);
  if (theta2 > 2.4649003f)
    body->omega = Scale(body->omega, 1.0f / (2.0f * 0.6369426f * sqrtf(theta2)));
}

void ApplySavedFriction(void) {
  int count = kqgFriction_row_count;
  if (count > KQ_PHYS_FRICTION_ROWS) count = KQ_PHYS_FRICTION_ROWS;
  for (int i = 0; kqgFriction_rows != NULL && i < count; i++)
    ApplyContactFriction(&kqgFriction_rows[i]);
  // Cleared even when there was no buffer, so saved rows are not applied a second time.
  kqgFriction_row_count = 0;
}

// Random bumps of the surface: now and then a small extra normal impulse.
static void ApplyBumps(kqContactRow* row, kqPhysBody* A, uint32_t sA, uint32_t sW, float speed) {
  // A bump needs two things: the distance slid in the step must exceed a random share of the
  // wavelength, and rising by the magnitude within one step must be slower than the sliding
  // itself.
  float magnitude = 0.0f, wavelength = 0.0f;
  kq_Substance_PairBumps(sA, sW, &magnitude, &wavelength, NULL);
  if (magnitude == 0.0f || !(kq_RandomFloat() * wavelength < speed * kStep) ||
      !(magnitude / kStep < speed))
    return;
  // The speed gained along the normal per unit of impulse; dividing magnitude / step by it gives
  // the impulse that lifts the point at that speed.
  const float den = Dot(Cross(row->responseA, row->pointA), row->normalA) + A->inverse_mass;
  if (!(den > 0.0f)) return;
  const float f = (magnitude / kStep) / den;
  // During friction row->fraction holds the normal impulse, so a bump also raises the friction cap
  // computed from it afterwards.
  row->fraction += f;
  A->body_velocity = Add(A->body_velocity, Scale(row->normalA, f * A->inverse_mass));
  A->omega = Add(A->omega, Scale(row->responseA, f));
}

// Opposes the sliding of A's point with an impulse of at most mu times the normal impulse. Rows
// with two live bodies go to ApplyBodyFriction, which leaves the spin limits to this method.
void ApplyContactFriction(kqContactRow* row) {
  if (row == NULL || row->bodyA == NULL) {
    KQ_FAIL("Physics Error", "Friction of a row without its body");
    return;
  }
  kqPhysBody* const A = row->bodyA;
  if (row->bodyB != NULL && row->type != KQ_ROW_ONE_SIDED) {
    ApplyBodyFriction(row);
    LimitSpin(A);
    LimitSpin(row->bodyB);
    return;
  }
  const kqV3 r = row->type == KQ_ROW_WORLD_POINT_FACE ? Scale(row->pointA, 0.995f) : row->pointA;
  const kqV3 u = PointVelocity(A, r);
  // normalA is stored in A's start frame, while the velocities are in its current one, so it goes
  // through the world to be comparable.
  const kqV3 n = DirToFrame(DirToWorld(row->normalA, A->dyn_matrix), *A->transform);
  const kqV3 t = Tangential(u, n);
  // A one-sided row's other side is a body: its substance stands for the world's.
  kqFace* const face = row->bodyB == NULL ? row->feature.face : NULL;
  const uint32_t sW =
      row->bodyB == NULL ? FaceSubstance(face) : BodySideSubstance(row->formB.form, row->bodyB);
  const uint32_t sA = BodySideSubstance(row->formA, A);
  float speed = Length(t);
  // Written as a negated comparison so that a NaN speed also leaves; it also protects the division
  // by speed below.
  if (!(speed >= 0.001f)) return;
  // Has to run before the cap is taken, since it may increase row->fraction.
  ApplyBumps(row, A, sA, sW, speed);
  const float mu = A->asleep_at_start ? kq_Substance_PairStaticFriction(sA, sW)
                                      : kq_Substance_PairFriction(sA, sW);
  const float cap = mu * row->fraction;
  kqV3 dir = Scale(t, -1.0f / speed);
  // The change of spin per unit of friction impulse, reused for the effective mass and for the
  // final update.
  kqV3 k = Mul(A->inverse_moments, Cross(row->pointA, dir));
  const float spin_n = Dot(row->normalA, A->omega);
  // Nearly at rest (speed below 0.625, spin below 0.1) with friction working against the spin, the
  // impulse becomes purely linear: k is zeroed, the spin about the normal is removed, and the
  // impulse is aimed at the whole velocity of the centre rather than the sliding of the point.
  if (fabsf(spin_n) < 0.1f && Dot(k, A->omega) < 0.0f &&
      Dot(A->velocity, A->velocity) < 0.390625f && Dot(A->omega, A->omega) < 0.01f) {
    k = Zero3();
    A->omega = Sub(A->omega, Scale(row->normalA, spin_n));
    speed = Length(A->body_velocity);
    if (!(speed >= 0.001f)) return;
    dir = Scale(A->body_velocity, -1.0f / speed);
  }
  const float den = Dot(dir, Cross(k, row->pointA)) + A->inverse_mass;
  if (!(den > 0.0f)) return;
  // The impulse that would stop the sliding completely. With speed 2 and den 0.5 it is 4; if mu is
  // 0.5 and the normal impulse 6, the cap makes it 3 and a sliding speed of 0.5 remains.
  float j = speed / den;
  if (!(fabsf(j) >= 0.0001f)) return;
  if (j > cap) j = cap;
  A->omega = Add(A->omega, Scale(k, j));
  const kqV3 dv = Scale(dir, j * A->inverse_mass);
  // The world and body-frame velocities describe the same motion, so both must receive the change.
  A->velocity = Add(A->velocity, DirToWorld(dv, *A->transform));
  A->body_velocity = Add(A->body_velocity, dv);
  LimitSpin(A);
  if (A->friction_callback != NULL) {
    const kqV3 point = Add(A->com, row->pointA);
    A->friction_callback(A->lump, NULL, face, j, speed, row->fraction, &dir, &point, NULL);
  }
}

void ApplyBodyFriction(kqContactRow* row) {
  if (row == NULL || row->bodyA == NULL || row->bodyB == NULL) {
    KQ_FAIL("Physics Error", "Body friction of a row without both bodies");
    return;
  }
  kqPhysBody* const A = row->bodyA;
  kqPhysBody* const B = row->bodyB;
  // B's point velocity is brought through the world into A's current frame, where the sliding,
  // normal and direction are all worked out.
  const kqV3 uB =
      DirToFrame(DirToWorld(PointVelocity(B, row->pointB), *B->transform), *A->transform);
  const kqV3 rel = Sub(PointVelocity(A, row->pointA), uB);
  const kqV3 n = DirToFrame(DirToWorld(row->normalA, A->dyn_matrix), *A->transform);
  const kqV3 t = Tangential(rel, n);
  const float cap = kq_Substance_PairFriction(BodySideSubstance(row->formA, A),
                                              BodySideSubstance(row->formB.form, B)) *
                    row->fraction;
  const float speed = Length(t);
  if (!(speed >= 0.001f)) return;
  const kqV3 dir = Scale(t, -1.0f / speed);
  // The same direction in B's frame, needed because B's arm, inverse moments and spin are in that
  // frame.
  const kqV3 dirB = DirToFrame(DirToWorld(dir, *A->transform), *B->transform);
  kqV3 kA = Mul(A->inverse_moments, Cross(row->pointA, dir));
  kqV3 kB = Mul(B->inverse_moments, Cross(row->pointB, dirB));
  float mA = A->inverse_mass, mB = B->inverse_mass;
  const int a_yields = (A->flags2 & KQ_BODY2_YIELDING) != 0;
  const int b_yields = (B->flags2 & KQ_BODY2_YIELDING) != 0;
  // When just one body yields, the other is treated as immovable: its spin and mass terms become
  // 0, so it takes no impulse and adds nothing to K. If both or neither yield, they share the
  // impulse.
  if (a_yields && !b_yields) {
    kB = Zero3();
    mB = 0.0f;
  } else if (b_yields && !a_yields) {
    kA = Zero3();
    mA = 0.0f;
  }
  const float K = Dot(dir, Cross(kA, row->pointA)) + mA + mB + Dot(dirB, Cross(kB, row->pointB));
  if (!(fabsf(K) > 0.0001f)) return;
  float j = speed / K;
  if (j > cap) j = cap;
  A->omega = Add(A->omega, Scale(kA, j));
  // B takes the opposite impulse: kB was built from the direction acting on A, hence the
  // subtraction here and the minus sign in dvB.
  B->omega = Sub(B->omega, Scale(kB, j));
  const kqV3 dvA = Scale(dir, j * mA);
  const kqV3 dvB = Scale(dirB, -j * mB);
  A->velocity = Add(A->velocity, DirToWorld(dvA, *A->transform));
  A->body_velocity = Add(A->body_velocity, dvA);
  B->velocity = Add(B->velocity, DirToWorld(dvB, *B->transform));
  B->body_velocity = Add(B->body_velocity, dvB);
  const kqV3 pointA = Add(A->com, row->pointA);
  const kqV3 pointB = Add(B->com, row->pointB);
  if (A->friction_callback != NULL)
    A->friction_callback(A->lump, B->lump, NULL, j, speed, row->fraction, &dir, &pointA, &pointB);
  // If both bodies share one callback, it is called once, from A's side. A different callback on B
  // gets the bodies and points exchanged.
  if (B->friction_callback != NULL && B->friction_callback != A->friction_callback)
    B->friction_callback(B->lump, A->lump, NULL, j, speed, row->fraction, &dirB, &pointB, &pointA);
}

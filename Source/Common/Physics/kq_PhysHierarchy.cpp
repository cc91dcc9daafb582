// The jointed solve and the integration of a body tree.
#include "kq_PhysHierarchy.h"

#include <math.h>
#include <string.h>

#include "kq_DataDist.h"
#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysAliases.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysContactLocal.h"
#include "kq_PhysForce.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysJointLocal.h"
#include "kq_PhysJoints.h"
#include "kq_PhysMemory.h"
#include "kq_PhysSeparating.h"
#include "kq_PhysSleep.h"
#include "kq_PhysSolver.h"
#include "kq_Quantise.h"
#include "kq_Vector.h"

using namespace kqphys;

static const float kEpsilon = 1.1920929e-7f;
// Weakness thresholds become impulse limits through this fixed time, whatever step the caller
// passes: a threshold of 500 allows an accumulated impulse of 20.
static const float kStepSeconds = 0.04f;

static inline float Length(const kqV3& v) { return sqrtf(Dot(v, v)); }
static inline kqV3& Position(kqPhysBody* body) { return body->transform->row[3]; }

//--------------------------------------------------------------------------
// Rotation
//--------------------------------------------------------------------------

kqM34 RotationFromAxis(const kqV3* axis, float c, float s) {
  // The axis must be a unit vector and c and s must belong to one angle, or the rows are not
  // orthonormal. Axis (0, 0, 1) with c = 0 and s = 1 gives the rows (0, 1, 0), (-1, 0, 0), (0, 0,
  // 1), so x turns onto y.
  const float x = axis->v[0], y = axis->v[1], z = axis->v[2];
  const float t = 1.0f - c;
  kqM34 m;
  m.row[0] = V3(t * x * x + c, t * x * y + s * z, t * x * z - s * y);
  m.row[1] = V3(t * x * y - s * z, t * y * y + c, t * y * z + s * x);
  m.row[2] = V3(t * x * z + s * y, t * y * z - s * x, t * z * z + c);
  m.row[3] = Zero3();
  return m;
}

float SignedAngleAbout(const kqV3* from, const kqV3* to, const kqV3* axis) {
  float s = Dot(Cross(*to, *from), *axis);
  // Rounding can carry the product of unit vectors slightly past 1, outside the domain of the
  // arcsine.
  if (s > 1.0f) s = 1.0f;
  if (s < -1.0f) s = -1.0f;
  float angle = kq_ArcSin(s);
  // The arcsine cannot tell 60 from 120 degrees, as both have sine 0.866. A negative dot product
  // selects the obtuse one: pi - 1.047 = 2.094, with the sign kept.
  if (Dot(*from, *to) < 0.0f) angle = (angle < 0.0f ? -3.14159265f : 3.14159265f) - angle;
  return angle;
}

// sin(theta) from theta^2 by its series to the theta^7 term, times theta.
static inline float SineOf(float theta, float theta2) {
  return theta * (1.0f - theta2 / 6.0f * (1.0f - theta2 / 20.0f * (1.0f - theta2 / 42.0f)));
}

// v carried by the rotation rows of r as a column: the body-frame vector
// v seen from the body frame after the turn r.
static inline kqV3 Carry(const kqM34& r, const kqV3& v) {
  return V3(Dot(r.row[0], v), Dot(r.row[1], v), Dot(r.row[2], v));
}

// Callers turn the momentum back into spin with inverse_moments, so that field must be the
// reciprocal of moments x time_scale; otherwise even a zero turn would change the spin.
static inline kqV3 AngularMomentum(const kqPhysBody* body, const kqV3& w) {
  return Scale(Mul(body->moments, w), body->time_scale);
}

// Turns the trial pose T by the body-frame rotation R about the centre of
// mass c: T' = T(-c) R T(c) T, that is rows R T and origin
// T.origin + (c - c R) T.
static void TurnAboutCentre(kqPhysBody* body, const kqM34& R) {
  kqM34& T = *body->transform;
  const kqV3 c = body->com;
  // The body-frame shift that keeps the centre of mass in place. For c = (1, 0, 0) and a quarter
  // turn about z, c R = (0, 1, 0) and d = (1, -1, 0).
  kqV3 d;
  for (int j = 0; j < 3; j++)
    d.v[j] = c.v[j] - (c.v[0] * R.row[0].v[j] + c.v[1] * R.row[1].v[j] + c.v[2] * R.row[2].v[j]);
  // Each new row mixes all three old ones and T is written in place, so the old rows are copied
  // first.
  const kqV3 t0 = T.row[0], t1 = T.row[1], t2 = T.row[2];
  for (int j = 0; j < 3; j++) {
    T.row[3].v[j] += d.v[0] * t0.v[j] + d.v[1] * t1.v[j] + d.v[2] * t2.v[j];
    for (int i = 0; i < 3; i++)
      T.row[i].v[j] = R.row[i].v[0] * t0.v[j] + R.row[i].v[1] * t1.v[j] + R.row[i].v[2] * t2.v[j];
  }
}

// Turns the trial pose by sine s about the unit body axis u, about the
// centre of mass; R receives the rotation.
static void Turn(kqPhysBody* body, const kqV3& u, float s, kqM34* R) {
  // The cosine is taken as positive, so the angle must stay within a quarter turn either way.
  float c2 = 1.0f - s * s;
  if (c2 < 0.0f) c2 = 0.0f;
  *R = RotationFromAxis(&u, sqrtf(c2), s);
  TurnAboutCentre(body, *R);
}

// The momentum L is fixed in the world, so its body-frame components change as the body turns;
// Carry gives the new ones and inverse_moments the new spin. With unequal moments the spin changes
// although no torque acts. The turn uses the spin at the start of the step, which suits small
// angles only.
void RotateStep(kqPhysBody* body, float h) {
  const kqV3 w = body->omega;
  const float w2 = Dot(w, w);
  const float theta2 = h * h * w2;
  if (theta2 < 1e-8f) return;
  const float len = sqrtf(w2);
  const kqV3 u = Scale(w, 1.0f / len);
  const kqV3 L = AngularMomentum(body, w);
  kqM34 R;
  Turn(body, u, SineOf(len * h, theta2), &R);
  body->omega = Mul(Carry(R, L), body->inverse_moments);
}

// Midpoint rule: a trial half turn about the starting spin gives the spin wm at mid-step, and the
// real turn is then made about wm. The half turn does not touch the pose, and L is carried from
// its starting value by the full turn.
void RotateSubStep(kqPhysBody* body, float h) {
  const kqV3 w = body->omega;
  const float w2 = Dot(w, w);
  const float theta2 = h * h * w2;
  if (!(theta2 > 0.0f)) return;
  const float len = sqrtf(w2);
  const kqV3 L = AngularMomentum(body, w);
  // The sine of half the angle by the series of SineOf: with theta / 2 put in, the divisors 6, 20
  // and 42 grow fourfold.
  const float half =
      len * h * 0.5f * (1.0f - theta2 / 24.0f * (1.0f - theta2 / 80.0f * (1.0f - theta2 / 168.0f)));
  float c2 = 1.0f - half * half;
  if (c2 < 0.0f) c2 = 0.0f;
  const kqV3 u = Scale(w, 1.0f / len);
  const kqM34 Rh = RotationFromAxis(&u, sqrtf(c2), half);
  const kqV3 wm = Mul(Carry(Rh, L), body->inverse_moments);
  const float wm2 = Dot(wm, wm);
  if (!(wm2 > 0.0f)) return;
  const float lm = sqrtf(wm2);
  kqM34 R;
  Turn(body, Scale(wm, 1.0f / lm), SineOf(lm * h, h * h * wm2), &R);
  body->omega = Mul(Carry(R, L), body->inverse_moments);
}

void IntegrateAngular(kqPhysBody* body, float step) {
  // Saved even when the body does not turn, because PlaceMerged and RestoreOmegaTree need the spin
  // from before the turn.
  body->omega_step = body->omega;
  const float theta2 = step * step * Dot(body->omega, body->omega);
  // A NaN would slip past both comparisons and reach the conversion to int below, hence the
  // separate finite test.
  if (!IsFinite(theta2) || theta2 < 1e-7f) {
    body->flags |= KQ_BODY_NOT_TURNING;
    return;
  }
  body->flags &= ~KQ_BODY_NOT_TURNING;
  if (theta2 <= 0.008f) {
    RotateStep(body, step);
    return;
  }
  // Keeps each sub-step below 1 / sqrt(33), about 0.174 radians, at the starting spin. A turn of 1
  // radian gives sqrt(33) = 5.74, so n = 6 sub-steps of 0.167 radians.
  const int n = static_cast<int>(sqrtf(33.0f * theta2)) + 1;
  const float h = step / static_cast<float>(n);
  // The cap bounds the cost of very fast spins. h still comes from the uncapped n, so with n = 800
  // the body turns for half of the step.
  const int steps = n < 400 ? n : 400;
  for (int k = 0; k < steps; k++) RotateSubStep(body, h);
}

void IntegrateLinear(kqPhysBody* body, float step) {
  Position(body) = Add(Position(body), Scale(body->velocity, step));
}

// Turns the trial pose about the body's centre of mass so that the body
// direction hinge (body frame) lies along the world direction target.
static void AlignHinge(kqPhysBody* body, const kqV3& target, const kqV3& hinge) {
  kqV3 a, b, axis;
  if (!Normalise(&a, target) || !Normalise(&b, DirToWorld(hinge, *body->transform))) return;
  const kqV3 c = Cross(a, b);
  // Parallel directions need no turn and exactly opposite ones give no axis; both leave the pose
  // as it is.
  if (!(Length(c) > kEpsilon) || !Normalise(&axis, c)) return;
  // The axis is target x hinge, so the angle comes out negative and the rotation carries the hinge
  // onto the target. It is converted to degrees for kq_M34_RotationAxis.
  const float angle = SignedAngleAbout(&a, &b, &axis);
  kqM34 R;
  kq_M34_RotationAxis(&R, &axis, angle * 57.295780f);
  const kqV3 centre = PointToWorld(body->com, *body->transform);
  kq_M34_PivotAbout(&R, &centre);
  kq_M34_PostMul(body->transform, &R);
}

//--------------------------------------------------------------------------
// Positions
//--------------------------------------------------------------------------

// The world directions of a world joint's linear axes.
static inline kqV3 WorldJointAxis(const kqPhysBody* body, const kqPhysJoint* joint,
                                  const kqV3& axis) {
  // Body-frame axes go through the start pose, so the turn already made in the trial pose does not
  // tilt them.
  return (joint->flags & KQ_JOINT_FLAG_BODY_FRAME_AXES) ? DirToWorld(axis, body->dyn_matrix) : axis;
}

void PositionWorldJointedObject(kqPhysBody* body, float step) {
  const kqPhysJoint* const joint = body->world_joint;
  if (joint == NULL) {
    IntegrateLinear(body, step);
    return;
  }
  // The gap is measured after the caller turned the body but before it is translated. The
  // projections below thus remove earlier drift and the swing the turn gave the anchor; velocity
  // along a constrained axis is left for the solve to cancel.
  kqV3 d = Sub(body->world_anchor, PointToWorld(joint->anchor, *body->transform));
  const kqV3 a1 = WorldJointAxis(body, joint, joint->axis1);
  const kqV3 a2 = WorldJointAxis(body, joint, joint->axis2);
  switch (KQ_JOINT_LINEAR_KIND(joint->kind)) {
    case KQ_JOINT_LINEAR_FREE: IntegrateLinear(body, step); break;
    case KQ_JOINT_LINEAR_PLANE:
      IntegrateLinear(body, step);
      Position(body) = Add(Position(body), Scale(a1, Dot(d, a1)));
      break;
    case KQ_JOINT_LINEAR_LINE: {
      IntegrateLinear(body, step);
      const kqV3 along2 = Scale(a2, Dot(d, a2));
      Position(body) = Add(Position(body), along2);
      // Without this, axis1 would count the corrected part again when the two axes are not
      // perpendicular.
      d = Sub(d, along2);
      if (body->flags & KQ_BODY_INFINITE_INERTIA)
        body->velocity =
            Scale(joint->parent_hinge_axis, Dot(body->velocity, joint->parent_hinge_axis));
      Position(body) = Add(Position(body), Scale(a1, Dot(d, a1)));
      break;
    }
    // The anchor alone fixes the position, so the velocity is not integrated.
    case KQ_JOINT_LINEAR_POINT: Position(body) = Add(Position(body), d); break;
    default: kq_PhysError(KQ_PHYS_ERROR_KIND, "in PositionWorldJointedObject"); break;
  }
}

// The linear correction of a child on its parent joint by the offset d of
// its anchor from the parent's. Answers 0 for an unknown kind.
static int CorrectLinear(kqPhysBody* body, const kqPhysBody* parent, const kqPhysJoint* joint,
                         int kind, kqV3 d) {
  switch (kind) {
    case KQ_JOINT_LINEAR_FREE: return 1;
    case KQ_JOINT_LINEAR_POINT: Position(body) = Add(Position(body), d); return 1;
    case KQ_JOINT_LINEAR_LINE: {
      // The parent already has its trial pose, so the axes follow its new orientation.
      const kqV3 a2 = DirToWorld(joint->axis2, *parent->transform);
      const kqV3 along2 = Scale(a2, Dot(d, a2));
      Position(body) = Add(Position(body), along2);
      d = Sub(d, along2);
    }
      // Then the plane correction with the offset left.
      [[fallthrough]];
    case KQ_JOINT_LINEAR_PLANE: {
      const kqV3 a1 = DirToWorld(joint->axis1, *parent->transform);
      Position(body) = Add(Position(body), Scale(a1, Dot(d, a1)));
      return 1;
    }
    default: kq_PhysError(KQ_PHYS_ERROR_KIND, "Linear joint unknown"); return 0;
  }
}

static inline int ChildLinearKind(const kqPhysJoint* joint) {
  // This angular kind holds the anchor as a point whatever the linear part of the kind says.
  return KQ_JOINT_ANGULAR_KIND(joint->kind) == KQ_JOINT_ANGULAR_HINGE_POINT
             ? KQ_JOINT_LINEAR_POINT
             : KQ_JOINT_LINEAR_KIND(joint->kind);
}

static inline kqV3 AnchorOffset(const kqPhysBody* body, const kqPhysBody* parent,
                                const kqPhysJoint* joint) {
  return Sub(PointToWorld(joint->parent_anchor, *parent->transform),
             PointToWorld(joint->anchor, *body->transform));
}

// A merged child: the parent's rigid motion.
static void PlaceMerged(kqPhysBody* body, const kqPhysBody* P, const kqPhysJoint* joint) {
  kq_M34_MulInto(body->transform, &body->local_to_parent, P->transform);
  // The child adds the change in the parent's spin to its own starting spin. omega_step is the
  // parent's spin before its turn, so the start pose is the frame that takes it to the world.
  const kqV3 dw = DirToWorld(Sub(P->omega_step, P->omega_at_start), P->dyn_matrix);
  body->omega = Add(DirToFrame(dw, body->dyn_matrix), body->omega_at_start);
  body->omega_step = body->omega;
  // The velocity is carried from the parent's centre to the joint and on to the child's centre,
  // adding spin x arm on each leg. A parent spinning at 2 rad/s about z with the joint 0.5 m out
  // along x adds 1 m/s along y.
  const kqV3 v =
      Add(Add(P->velocity,
              DirToWorld(Cross(P->omega_step, Sub(joint->parent_anchor, P->com)), P->dyn_matrix)),
          DirToWorld(Cross(body->omega, Sub(body->com, joint->anchor)), body->dyn_matrix));
  body->velocity = v;
  body->body_velocity = DirToFrame(v, body->dyn_matrix);
}

// A fixed child: its parent's rotation times its own relative one, the
// centre of mass where the start pose put it.
static void PlaceFixed(kqPhysBody* body, const kqPhysBody* P) {
  const kqV3 centre = PointToWorld(body->com, body->dyn_matrix);
  kqM34 rotation;
  kq_M33_Multiply(&rotation, &body->local_to_parent, P->transform);
  // The origin is chosen to hold the centre of mass still; OnParentJoint translates the body
  // afterwards.
  rotation.row[3] = Sub(centre, DirToWorld(body->com, rotation));
  *body->transform = rotation;
  // The child's own spin is saved before the parent's replaces it, so RestoreOmegaTree can bring
  // it back.
  body->omega_step = body->omega;
  body->omega = DirToFrame(DirToWorld(P->omega, P->dyn_matrix), body->dyn_matrix);
}

// The angular part of a body on its parent joint; 0 for an unknown kind.
static int TurnOnParentJoint(kqPhysBody* body, const kqPhysBody* P, const kqPhysJoint* joint,
                             float step, int free) {
  if (!free) {
    IntegrateAngular(body, step);
    return 1;
  }
  switch (KQ_JOINT_ANGULAR_KIND(joint->kind)) {
    case 0:
    case 1: IntegrateAngular(body, step); return 1;
    case KQ_JOINT_ANGULAR_FIXED: PlaceFixed(body, P); return 1;
    case KQ_JOINT_ANGULAR_HINGE:
    case KQ_JOINT_ANGULAR_HINGE_POINT:
      // Turning first and aligning afterwards keeps the motion about the hinge and removes the
      // tilt off its axis.
      IntegrateAngular(body, step);
      AlignHinge(body, DirToWorld(joint->parent_hinge_axis, *P->transform), joint->hinge_axis);
      return 1;
    default: kq_PhysError(KQ_PHYS_ERROR_ANGULAR_KIND, NULL); return 0;
  }
}

// Moves parent so that child's anchor on it meets the child's own anchor.
static void HangParent(kqPhysBody* child) {
  kqPhysBody* const P = child->parent;
  const kqPhysJoint* const joint = child->parent_joint;
  Position(P) = Add(Position(P), Sub(PointToWorld(joint->anchor, *child->transform),
                                     PointToWorld(joint->parent_anchor, *P->transform)));
}

static void OnParentJoint(kqPhysBody* body, float step, int free) {
  kqPhysBody* const P = body->parent;
  const kqPhysJoint* const joint = body->parent_joint;
  if (body->flags & KQ_BODY_MERGED) {
    PlaceMerged(body, P, joint);
  } else {
    if (!TurnOnParentJoint(body, P, joint, step, free)) return;
    const int kind = ChildLinearKind(joint);
    // Taken after the turn, which swings the anchor, and before the translation, as for a world
    // joint. A point joint skips the translation because the correction alone decides where it
    // sits.
    const kqV3 d = AnchorOffset(body, P, joint);
    if (kind != KQ_JOINT_LINEAR_POINT) IntegrateLinear(body, step);
    if (!CorrectLinear(body, P, joint, kind, d)) return;
  }
  if (body->world_joint == NULL || body->world_joint->kind == 0) return;
  // A world joint takes precedence: the translation from the parent joint is dropped, while the
  // turn is kept.
  Position(body) = body->dyn_matrix.row[3];
  PositionWorldJointedObject(body, step);
  // The ancestors then follow the body up the chain while the links are merged or hinges with a
  // point; the first link of another kind ends the walk.
  for (kqPhysBody* b = body;
       b->parent != NULL && b->parent_joint != NULL &&
       ((b->flags & KQ_BODY_MERGED) || b->parent_joint->kind == KQ_JOINT_HINGE_WITH_POINT);
       b = b->parent)
    HangParent(b);
}

static void OnWorldJointOnly(kqPhysBody* body, float step) {
  const kqPhysJoint* const joint = body->world_joint;
  if (body->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT) {
    IntegrateAngular(body, step);
  } else {
    switch (KQ_JOINT_ANGULAR_KIND(joint->kind)) {
      case 0:
      case 1: IntegrateAngular(body, step); break;
      case KQ_JOINT_ANGULAR_HINGE:
        IntegrateAngular(body, step);
        // A world joint has no parent pose, so parent_hinge_axis is used directly as a world
        // direction.
        AlignHinge(body, joint->parent_hinge_axis, joint->hinge_axis);
        break;
      // No turn is made, and this zero becomes the body's spin if RestoreOmegaTree runs.
      case KQ_JOINT_ANGULAR_FIXED: body->omega_step = Zero3(); break;
      default: kq_PhysError(KQ_PHYS_ERROR_ANGULAR_KIND, NULL); return;
    }
  }
  PositionWorldJointedObject(body, step);
}

// While a session has a player, every peer continues from the same
// rounded orientation.
static void QuantiseOrientation(kqPhysBody* body) {
  kqDDPlayer* player = NULL;
  if (kq_DataDist_GetFirstPlayer(&player) != 0 || player == NULL) return;
  uint8_t code[8];
  kq_Quant_EncodeQuaternionM34(code, body->transform);
  kq_Quant_DecodeQuaternionM34(body->transform, code);
}

void PositionJointedObject(kqPhysBody* body, float step, kqPhysBody** holder, int free) {
  if (body == NULL || body->transform == NULL) return;
  const kqPhysJoint* const joint = body->parent_joint;
  // A parent joint of kind 0 does not count, and the body is moved by its world joint or freely.
  if (joint != NULL && joint->kind != 0 && body->parent != NULL) {
    OnParentJoint(body, step, free);
  } else if (body->world_joint == NULL) {
    IntegrateLinear(body, step);
    IntegrateAngular(body, step);
  } else {
    OnWorldJointOnly(body, step);
  }
  // Rounded before the recursion, so the children are placed against the orientation that is kept.
  QuantiseOrientation(body);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    PositionJointedObject(child, step, holder, free);
  // Written after the recursion, so a body overrides its descendants: if an arm and the hand below
  // it both have world joints, the arm becomes the holder unless a later branch has one too.
  if (body->world_joint != NULL && holder != NULL) *holder = body;
}

void PositionChildrenLinear(kqPhysBody* body) {
  if (body == NULL) return;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) {
    const kqPhysJoint* const joint = child->parent_joint;
    // Merged children take a whole new pose from the parent; jointed ones are only translated and
    // keep their orientation.
    if (child->flags & KQ_BODY_MERGED) {
      kq_M34_MulInto(child->transform, &child->local_to_parent, body->transform);
    } else if (joint != NULL) {
      if (!CorrectLinear(child, body, joint, ChildLinearKind(joint),
                         AnchorOffset(child, body, joint)))
        return;
    }
    PositionChildrenLinear(child);
  }
}

void PositionHierarchy(kqPhysBody* root, float step) {
  if (root == NULL) return;
  const kqJointSystem* const system = root->joint_system;
  const int free = !(system != NULL && system->stored_speeds != NULL);
  kqPhysBody* holder = NULL;
  PositionJointedObject(root, step, &holder, free);
  // A holder without a merge root is the top of the tree, with no chain above it to move.
  if (holder == NULL || holder->merge_root == NULL) return;
  for (kqPhysBody* b = holder; b->parent != NULL && b->parent_joint != NULL; b = b->parent)
    HangParent(b);
  // Hanging the chain moved the ancestors away from their other branches, so the descendants are
  // put back from the root down. Joints on the chain already meet and need almost no correction.
  PositionChildrenLinear(root);
}

//--------------------------------------------------------------------------
// Weakness
//--------------------------------------------------------------------------

float WeaknessFraction(const kqV3* a, const kqV3* v, float r2, int k) {
  if (k == 1) {
    const float x = v->v[0];
    if (fabsf(x) < kEpsilon) return 1.0f;
    // p is the accumulator before this step's impulse; if it was already past the limit, the share
    // is 0. With an accumulated 5, x = 4 and a limit of 3, p = 1 and t = (3 + 4 - 5) / 4 = 0.5,
    // and 1 + 0.5 x 4 is 3.
    const float p = a->v[0] - x;
    if (!(p * p <= r2)) return 0.0f;
    const float r = sqrtf(r2);
    float t = ((x > 0.0f ? r : -r) + x - a->v[0]) / x;
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  }
  if (k != 2 && k != 3) return 0.0f;
  // Solves |p + t v|^2 = r2 as A t^2 + B t + C = 0, p being the accumulator before the impulse.
  // With C <= 0 the start is within the limit, so the larger root is where the path leaves it. For
  // a = v = (3, 4) and r2 = 6.25, p = 0, A = 25, C = -6.25 and t = 25 / 50 = 0.5.
  float A = 0.0f, B = 0.0f, C = -r2;
  for (int i = 0; i < k; i++) {
    const float p = a->v[i] - v->v[i];
    A += v->v[i] * v->v[i];
    B += 2.0f * v->v[i] * p;
    C += p * p;
  }
  if (C > 0.0f) return 0.0f;
  if (A < 1.4210855e-14f) return 1.0f;
  const float disc = B * B - 4.0f * A * C;
  float t = disc < 0.0f ? -B / (2.0f * A) : (sqrtf(disc) - B) / (2.0f * A);
  return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

// The joint and weakness half of a weak row; NULL when it has none.
static kqPhysWeaknessHalf* WeakHalf(const kqContactRow* row) {
  const kqPhysBody* const A = row->bodyA;
  const kqPhysBody* const B = row->bodyB;
  // bodyB tells which joint of bodyA the row belongs to: none means the world joint, other_body
  // the other joint, and anything else the parent joint.
  const kqPhysJoint* joint = B == NULL                                        ? A->world_joint
                             : (B == A->other_body && A->other_joint != NULL) ? A->other_joint
                                                                              : A->parent_joint;
  if (joint == NULL || joint->weakness == NULL) return NULL;
  kqPhysWeaknessHalf* const half =
      row->type == KQ_ROW_ANGULAR_WEAK ? &joint->weakness->angular : &joint->weakness->linear;
  // A half with a threshold of zero or less is neither accumulated nor tested, so it cannot break.
  return half->threshold > 0.0f ? half : NULL;
}

namespace {
// A weak half met in the scan and where its impulses lie: components entries of x from index on.
// They are remembered because the accumulators are adjusted only after the earliest break is
// known.
struct WeakRow {
  int index;
  int components;
  kqPhysWeaknessHalf* half;
};
}  // namespace

static kqLump* OtherObject(const kqContactRow* row) {
  const kqPhysBody* const A = row->bodyA;
  const kqPhysBody* B = row->bodyB;
  if (B == NULL) return NULL;
  // When bodyB is the merge root, the callback is given the body directly above bodyA instead.
  if (B == A->merge_root && A->parent != NULL) B = A->parent;
  return B->lump;
}

int RunConstraintWeaknessCallBacks(float* x, kqContactRow** rows, int unknowns, int, int first,
                                   int count, kqPhysBody* wake) {
  if (count <= 0) return 0;
  if (x == NULL || rows == NULL || first < 0 || count > KQ_PHYS_MAX_TREE_ROWS ||
      unknowns > KQ_PHYS_MAX_TREE_ROWS || first + count > unknowns) {
    KQ_FAIL("Physics Error", "Weakness callbacks of %d rows from %d of %d", count, first, unknowns);
    return 0;
  }
  WeakRow counted[KQ_PHYS_MAX_TREE_ROWS];
  int n = 0, kept = -1;
  float t = 1.0f;
  const int end = first + count;
  for (int i = first; i < end;) {
    const kqContactRow* const row = rows[i];
    if (row == NULL || row->bodyA == NULL) {
      KQ_FAIL("Physics Error", "Weak row %d is missing or has no body", i);
      return 0;
    }
    // group is used as the number of rows that follow this one in its constraint, so 2 means three
    // components. It is cut to what a vector holds and to the rows left in the range.
    int last = static_cast<int>(row->feature.group);
    if (last > 2) last = 2;
    if (last > end - 1 - i) last = end - 1 - i;
    kqPhysWeaknessHalf* const half =
        (row->type == KQ_ROW_LINEAR_WEAK || row->type == KQ_ROW_ANGULAR_WEAK) ? WeakHalf(row)
                                                                              : NULL;
    if (half != NULL) {
      kqV3 v = Zero3();
      float q = 0.0f;
      for (int k = 0; k <= last; k++) {
        v.v[k] = x[i + k];
        // The accumulator takes the impulse before the test; v holds the same amount so that
        // WeaknessFraction can work back to the earlier value.
        half->accumulated.v[k] += x[i + k];
        q += half->accumulated.v[k] * half->accumulated.v[k];
      }
      counted[n++] = WeakRow{i, last + 1, half};
      const float limit = kStepSeconds * half->threshold;
      if (q > limit * limit) {
        const float share = WeaknessFraction(&half->accumulated, &v, limit * limit, last + 1);
        // The smallest share is the limit reached earliest, and a tie keeps the first found. kept
        // < 0 admits a first share of 1, which is not below the initial t.
        if (kept < 0 || share < t) {
          t = share;
          kept = n - 1;
        }
      }
    }
    i += last + 1;
  }
  if (kept < 0) return 0;
  if (t < 0.0f) t = 0.0f;
  // Takes back the impulse beyond the share t: an impulse of 10 with t = 0.3 loses 7 and leaves 3,
  // the amount a break leaves in x.
  if (n > 1) {
    for (int c = 0; c < n; c++)
      for (int k = 0; k < counted[c].components; k++)
        counted[c].half->accumulated.v[k] -= (1.0f - t) * x[counted[c].index + k];
  }
  const WeakRow& w = counted[kept];
  const kqContactRow* const row = rows[w.index];
  const int angular = row->type == KQ_ROW_ANGULAR_WEAK;
  const int answer = w.half->callback == NULL ? KQ_WEAKNESS_KEEP
                                              : w.half->callback(row->bodyA->lump, OtherObject(row),
                                                                 angular, sqrtf(w.half->threshold));
  if (answer == KQ_WEAKNESS_KEEP) return 0;
  if (answer != KQ_WEAKNESS_BREAK) {
    KQ_FAIL("constraint weakness call back", "Invalid return value");
    return 0;
  }
  // The whole solution is scaled, not just the broken joint's rows, so the impulses of the system
  // stay in proportion.
  for (int k = 0; k < unknowns; k++) x[k] *= t;
  // The joint system belongs to the top body of the tree, reached by climbing merge_root.
  kqPhysBody* top = row->bodyA;
  while (top->merge_root != NULL) top = top->merge_root;
  if (top->joint_system != NULL) top->joint_system->state = KQ_JOINT_SYSTEM_REBUILD;
  if (top->asleep && wake != NULL) kq_Phys_WakeBody(top, wake);
  return 1;
}

//--------------------------------------------------------------------------
// The jointed solve
//--------------------------------------------------------------------------

void OrthonormaliseTree(kqPhysBody* body) {
  if (body == NULL) return;
  if (body->placement != KQ_BODY_PLACED && body->transform != NULL)
    kq_M34_Orthonormalise(body->transform, &body->dyn_matrix);
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next)
    OrthonormaliseTree(child);
}

void RestoreOmegaTree(kqPhysBody* first) {
  // Discards what the turns and placements did to omega, so it must run after they have filled
  // omega_step.
  for (kqPhysBody* body = first; body != NULL; body = body->next) {
    body->omega = body->omega_step;
    RestoreOmegaTree(body->first_child);
  }
}

int MatricesEqual(const kqM34* a, const kqM34* b) {
  // The negated equality makes a NaN on either side count as a difference.
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 3; k++)
      if (!(a->row[r].v[k] == b->row[r].v[k])) return 0;
  return 1;
}

void ResolveSeparatingJoints(kqPhysBody* root, kqContactRow** rows, float* impulse, float* speed) {
  if (root == NULL || !(root->flags & KQ_BODY_SEPARATING_RESOLVE)) return;
  const int n = root->joint_row_count;
  if (n == 0 || rows == NULL || impulse == NULL || speed == NULL) return;
  const uint32_t rows_size = KQ_PHYS_ROW_BUFFER_ROWS * sizeof(kqContactRow);
  kqV3* const work = static_cast<kqV3*>(
      MemStackAlloc(KQ_MEM_TEMP_STACK, KQ_PHYS_MAX_TREE_ROWS * sizeof(kqV3), KQ_MEM_ZERO, NULL));
  if (work == NULL) return;
  kqContactRow* a = static_cast<kqContactRow*>(MemStackAlloc(KQ_MEM_TEMP_STACK, rows_size, 0));
  kqContactRow* b =
      a != NULL ? static_cast<kqContactRow*>(MemStackAlloc(KQ_MEM_TEMP_STACK, rows_size, 0)) : NULL;
  if (b != NULL) {
    int previous = 0;
    // The two row buffers swap places between the calls of a round, and each call receives the
    // answer of the one before. A zero ends the work, and 30 rounds bound it at 60 calls.
    for (int round = 0; round < 30; round++) {
      previous = SolveSeparatingJoints(root, rows, n, KQ_PHYS_ROW_BUFFER_ROWS, impulse, speed,
                                       previous, a, b, work);
      if (previous == 0) break;
      previous = SolveSeparatingJoints(root, rows, n, KQ_PHYS_ROW_BUFFER_ROWS, impulse, speed,
                                       previous, b, a, work);
      if (previous == 0) break;
    }
  }
  // Released in the reverse order of allocation, as a stack needs; a buffer is NULL here when it
  // could not be allocated.
  if (b != NULL) MemStackFree(KQ_MEM_TEMP_STACK, b);
  if (a != NULL) MemStackFree(KQ_MEM_TEMP_STACK, a);
  MemStackFree(KQ_MEM_TEMP_STACK, work);
}

// n floats from the scratch area; NULL (after the error report) when they
// do not fit.
static void* TakeScratch(uint32_t bytes) {
  void* const at = kq_PhysScratch_Get(bytes);
  if (at == NULL || kqgPhys_scratch_base == NULL ||
      static_cast<uint8_t*>(at) + bytes > kqgPhys_scratch_base + kqgPhys_scratch_size)
    return NULL;
  // Committed only once the block is known to end inside the area, so a failed take commits
  // nothing.
  kq_PhysScratch_Commit(bytes);
  return at;
}

static int RowPointers(kqPhysBody* root, kqContactRow** rows) {
  const int n = root->joint_row_count;
  for (int k = 0; k < n; k++) rows[k] = root->joint_rows + k;
  return n;
}

static float* StoreSpeeds(kqPhysBody* root, kqContactRow** rows, int n) {
  float* const speeds = static_cast<float*>(TakeScratch(static_cast<uint32_t>(n) * sizeof(float)));
  if (speeds != NULL) ComputeJointRowSpeeds(speeds, rows, n);
  // Speeds that are not NULL also make PositionHierarchy pass free as 0, so the pointer is a mode
  // switch as well as data.
  root->joint_system->stored_speeds = speeds;
  return speeds;
}

// The valid system kept from earlier in the pass: re-solved when asked.
static void ReuseSystem(kqPhysBody* root, float step) {
  SolveChainedPairedJoints(root);
  kqJointSystem* const system = root->joint_system;
  kqContactRow* rows[KQ_PHYS_MAX_TREE_ROWS];
  const int n = RowPointers(root, rows);
  // The request is used up here. The stored factor serves again, while the speeds are recomputed
  // because the velocities may have changed since.
  if (root->resolve_request) {
    root->resolve_request = 0;
    float rhs[KQ_PHYS_MAX_TREE_ROWS], x[KQ_PHYS_MAX_TREE_ROWS];
    ComputeJointRowSpeeds(rhs, rows, n);
    kq_CholeskySolve(system->factor, n, n, rhs, x);
    ApplyJointImpulses(rows, x, n);
    UpdateMergedChildVelocities(root);
  } else if ((root->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT) && system->stored_speeds == NULL) {
    StoreSpeeds(root, rows, n);
  }
  if (step > 0.0f) PositionHierarchy(root, step);
}

// A new joint system for the tree: header and packed matrix, then rows.
static kqJointSystem* BuildSystem(kqPhysBody* root, int n, kqContactRow** ptrs) {
  // One triangle of the symmetric matrix is stored: 6 rows need 21 floats, or 84 bytes behind the
  // header.
  const uint32_t packed = static_cast<uint32_t>(n) * static_cast<uint32_t>(n + 1) / 2;
  kqJointSystem* const system =
      static_cast<kqJointSystem*>(TakeScratch(sizeof(kqJointSystem) + 4 * packed));
  if (system == NULL) return NULL;
  kqContactRow* const rows =
      static_cast<kqContactRow*>(TakeScratch(static_cast<uint32_t>(n) * sizeof(kqContactRow)));
  if (rows == NULL) return NULL;
  system->factor = reinterpret_cast<float*>(system + 1);
  system->state = KQ_JOINT_SYSTEM_PLAIN;
  system->stored_speeds = NULL;
  int count = AddTreeJointRows(root, rows, &system->state);
  if (count > n) count = n;
  system->n = static_cast<uint32_t>(count);
  // The count fits a byte because the caller turns away trees of more than 255 rows. It and
  // joint_rows must be set before RowPointers reads them.
  root->joint_row_count = static_cast<uint8_t>(count);
  root->joint_rows = rows;
  root->joint_system = system;
  RowPointers(root, ptrs);
  kq_BuildConstraintSystem(system->factor, count, ptrs, count, 0, 0);
  return system;
}

static void MoveUnjointed(kqPhysBody* root, float step) {
  root->joint_system = NULL;
  if (!(step > 0.0f)) return;
  // Even without joint rows the children must be placed relative to their parent, so the tree walk
  // is needed.
  if (root->first_child != NULL) {
    PositionHierarchy(root, step);
  } else {
    IntegrateLinear(root, step);
    IntegrateAngular(root, step);
  }
}

void kq_Phys_SolveHierarchy(kqPhysBody* root, float step) {
  if (root == NULL || !IsFinite(step)) {
    KQ_FAIL("Physics Error", "Jointed solve of %s over a step of %g", root ? "a tree" : "no body",
            static_cast<double>(step));
    return;
  }
  // A negative state, as a break leaves it, sends the call on to a new build.
  if (root->joint_system != NULL && root->joint_system->state >= 0) {
    ReuseSystem(root, step);
    return;
  }
  const int counted = CountJointRows(root, NULL);
  if (counted == 0) {
    MoveUnjointed(root, step);
    return;
  }
  if (counted > KQ_PHYS_MAX_TREE_ROWS) {
    KQ_FAIL("Physics Error", "A jointed tree of %d joint rows", counted);
    return;
  }
  kqContactRow* rows[KQ_PHYS_MAX_TREE_ROWS];
  kqJointSystem* const system = BuildSystem(root, counted, rows);
  if (system == NULL) return;
  const int n = static_cast<int>(system->n);
  // This mode factors the matrix and keeps the speeds, but neither finds nor applies impulses
  // here.
  if (root->flags2 & KQ_BODY2_SOLVE_WORLD_JOINT) {
    StoreSpeeds(root, rows, n);
    kq_CholeskyFactor(system->factor, n, n);
    if (step > 0.0f) PositionHierarchy(root, step);
    return;
  }
  float rhs[KQ_PHYS_MAX_TREE_ROWS], x[KQ_PHYS_MAX_TREE_ROWS];
  ComputeJointRowSpeeds(rhs, rows, n);
  kq_CholeskyFactorAndSolve(system->factor, rhs, x, n);
  // A step of 0 leaves the factor ready and the impulses unapplied, whereas -1 applies them and
  // skips the motion.
  if (step == 0.0f) return;
  // Must come before the impulses are applied, since a break scales x.
  if (system->state != 0 && step > 0.0f) RunConstraintWeaknessCallBacks(x, rows, n, n, 0, n, NULL);
  ApplyJointImpulses(rows, x, n);
  root->resolve_request = 0;
  // After a break the scaled impulses are in, and the rebuilt system is solved for the speeds that
  // remain. The step of -1 applies the new impulses but runs no callbacks and moves nothing, so
  // the motion below happens once.
  if (system->state < 0) {
    kq_Phys_SolveHierarchy(root, -1.0f);
  } else {
    ResolveSeparatingJoints(root, rows, x, rhs);
  }
  if (step > 0.0f) PositionHierarchy(root, step);
}

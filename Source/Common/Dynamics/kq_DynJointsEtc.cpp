/*
 * Finds, makes and edits the joints a body holds to its parent, to one other object and to the
 * world, and answers the physics core when one is overloaded. Lookup picks the joint from the
 * other object given; callers that may need a new one go through kq_Joint_GetOrCreate, which
 * reports failure in kqgLast_error. The torque callbacks free the rotation at once and bind
 * DeferredJointBreak, which holds it again at a later trigger. BreakJoint lets go of the world
 * joint instead, and for a joint the body owns it also flags the object unbound, which the torque
 * callbacks and the deferred act check first.
 */
#include "kq_DynJointsEtc.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynCollisions.h"
#include "kq_DynController.h"
#include "kq_DynObjectAttributes.h"
#include "kq_DynObjects.h"
#include "kq_DynPools.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_PhysMemory.h"

namespace {

const char kLimitsTitle[] = "dynamics Limits";

kqPhysBody* BodyOf(const kqLump* object) { return object ? object->body : NULL; }

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

kqV3 Cross(const kqV3& a, const kqV3& b) {
  kqV3 out;
  kq_V3_Cross(&out, &a, &b);
  return out;
}

kqV3 Sub(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
}

kqV3 Add(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
}

// v / |v|, or v itself when it has no length.
kqV3 Normalised(const kqV3& v) {
  const float l2 = Dot(v, v);
  // The negated test also turns away a NaN length, which a test for l2 <= 0 would let through. For
  // (3, 4, 0), l2 is 25 and s is 0.2, giving (0.6, 0.8, 0).
  if (!(l2 > 0.0f)) return v;
  const float s = 1.0f / sqrtf(l2);
  return kqV3{{v.v[0] * s, v.v[1] * s, v.v[2] * s}};
}

// A direction of m's space in world space, and back (the rows orthonormal).
kqV3 Rotate(const kqV3& d, const kqM34& m) {
  // Vectors are rows here, so each component scales one row of m; row[3], the position, plays no
  // part for a direction.
  kqV3 out;
  for (int j = 0; j < 3; j++)
    out.v[j] = d.v[0] * m.row[0].v[j] + d.v[1] * m.row[1].v[j] + d.v[2] * m.row[2].v[j];
  return out;
}

kqV3 Unrotate(const kqV3& d, const kqM34& m) {
  // Dot products with the rows multiply by the transpose, which undoes Rotate only while the rows
  // are orthonormal.
  return kqV3{{Dot(d, m.row[0]), Dot(d, m.row[1]), Dot(d, m.row[2])}};
}

kqV3 Transform(const kqV3& p, const kqM34& m) {
  kqV3 out;
  kq_M34_TransformPoint(&out, &p, &m);
  return out;
}

kqV3 InverseTransform(const kqV3& p, const kqM34& m) {
  kqV3 out;
  kq_M34_InverseTransformPoint(&out, &p, &m);
  return out;
}

void SetKinds(kqPhysJoint* joint, uint32_t linear, uint32_t angular) {
  // The linear kind sits in the low byte and the angular kind in the high one: linear 3 with
  // angular 2 packs to 0x0203. Both halves are rewritten together, so a caller changing one must
  // pass the present value of the other.
  joint->kind = static_cast<uint16_t>((angular & 0xFF) << 8 | (linear & 0xFF));
}

// The joint between them and its place, without making one.
int Lookup(kqLump* object, kqLump* other, kqPhysJoint** out) {
  *out = NULL;
  // A place can be answered with *out still NULL when its slot is empty, so callers test the joint
  // and not the place.
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_JOINT_PLACE_NONE;
  if (other == NULL) {
    *out = body->world_joint;
    return KQ_JOINT_PLACE_WORLD;
  }
  if (other == body->parent_obj) {
    *out = body->parent_joint;
    return KQ_JOINT_PLACE_PARENT;
  }
  // The body records other_body, not the object, so bodies are compared. The NULL test keeps an
  // object without a body from matching a body that has no other_body.
  if (other->body != NULL && other->body == body->other_body) {
    *out = body->other_joint;
    return KQ_JOINT_PLACE_OTHER;
  }
  return KQ_JOINT_PLACE_NONE;
}

// The code for a caller of kq_Joint_GetOrCreate that got no joint.
int NoJointCode(void) {
  // kq_Joint_GetOrCreate sets kqgLast_error on each path that leaves no joint, so this must be
  // called straight after it, before other code can change the error.
  return kqgLast_error == KQ_ERROR_NO_MEMORY || kqgLast_error == KQ_ERROR_DYN_NOT_DYNAMIC
             ? static_cast<int>(kqgLast_error)
             : KQ_ERROR_INVALID_PARAMETER;
}

// The joint made or found for a caller, or NULL with *code set.
kqPhysJoint* Obtain(kqLump* object, kqLump* other, int* code) {
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(object, other, &joint);
  *code = joint != NULL ? 0 : NoJointCode();
  return joint;
}

// The joint that must exist between them, or NULL with *code set.
kqPhysJoint* Existing(kqLump* object, kqLump* other, int* code) {
  kqPhysJoint* joint = NULL;
  // Lookup answers alike for a missing object and a missing body, so the two are told apart here
  // to give each its own code.
  if (object == NULL) {
    *code = KQ_ERROR_INVALID_PARAMETER;
  } else if (object->body == NULL) {
    *code = KQ_ERROR_DYN_NOT_DYNAMIC;
  } else {
    Lookup(object, other, &joint);
    *code = joint != NULL ? 0 : KQ_ERROR_INVALID_PARAMETER;
  }
  return joint;
}

// A matrix of the object relative to the world: the dynamics matrix of a
// global lump, else its lump matrix carried up through its parents.
kqM34 WorldMatrix(const kqLump* object) {
  // The matrix is returned by value, so kq_Joint_Reanchor can shift its copy before the body is
  // written. A lump with the global flag must have a body.
  if (object->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) return object->body->dyn_matrix;
  kqM34 m;
  kq_Lump_GetRelativeM34(&m, object, NULL);
  return m;
}

// A tracked write, or the plain field when the object has no such attribute.
void WriteAttribute(kqLump* object, int index, const void* value, void* field, size_t size) {
  if (kq_DynElement_SetAttribute(object, index, value) == 0) return;
  memcpy(field, value, size);
}

// Anchors for the joint from whichever were given; with both on a point
// joint, A moves so that they meet (ma takes the move).
void PlaceAnchors(kqLump* object, kqPhysJoint* joint, kqM34* ma, const kqM34& mb,
                  const kqV3* anchor, const kqV3* other_anchor) {
  // With neither anchor given, the joint sits at the object's origin, and parent_anchor is that
  // same world point in mb's space.
  if (anchor == NULL && other_anchor == NULL) {
    joint->anchor = kqV3{{0.0f, 0.0f, 0.0f}};
    joint->parent_anchor = InverseTransform(ma->row[3], mb);
  } else if (other_anchor == NULL) {
    joint->anchor = *anchor;
    // The given anchor goes out to the world through ma and back in through mb, so both anchors
    // name one world point and the object need not move.
    joint->parent_anchor = InverseTransform(Transform(*anchor, *ma), mb);
  } else if (anchor == NULL) {
    joint->parent_anchor = *other_anchor;
    joint->anchor = InverseTransform(Transform(*other_anchor, mb), *ma);
  } else {
    joint->anchor = *anchor;
    joint->parent_anchor = *other_anchor;
    if (KQ_JOINT_LINEAR_KIND(joint->kind) == KQ_JOINT_LINEAR_POINT) {
      // The new origin is B's anchor point less A's rotated anchor. Unrotated, with anchor (1, 0,
      // 0) and B's anchor at (5, 0, 0) in the world, it lands on (4, 0, 0). Changing *ma as well
      // lets TakeMotion work from the moved pose.
      ma->row[3] = Sub(Transform(*other_anchor, mb), Rotate(*anchor, *ma));
      kqPhysBody* const body = object->body;
      WriteAttribute(object, KQ_DYN_ATTR_DYN_MATRIX, ma, &body->dyn_matrix, sizeof(kqM34));
    }
  }
}

// A takes B's rigid motion: v_A = v_B + w x (c_A - c_B), w_A = w in A's space.
void TakeMotion(kqLump* object, const kqM34& ma, const kqLump* other, const kqM34& mb) {
  kqPhysBody* const a = object->body;
  const kqPhysBody* const b = other->body;
  // omega is kept in body axes and velocity in world axes, so w goes out through mb and comes back
  // through ma. With w = (0, 0, 2) and c_A one unit along x from c_B, A gets B's velocity plus (0,
  // 2, 0).
  const kqV3 w = Rotate(b->omega, mb);
  const kqV3 ca = Transform(a->com, ma);
  const kqV3 cb = Transform(b->com, mb);
  const kqV3 v = Add(b->velocity, Cross(w, Sub(ca, cb)));
  const kqV3 wa = Unrotate(w, ma);
  WriteAttribute(object, KQ_DYN_ATTR_VELOCITY, &v, &a->velocity, sizeof(kqV3));
  WriteAttribute(object, KQ_DYN_ATTR_OMEGA, &wa, &a->omega, sizeof(kqV3));
}

// Removes and frees every limit of the joint, from the head.
int RemoveAll(kqPhysJoint* joint) {
  while (joint->limits != NULL) {
    // A successful removal unlinks the head, so the loop moves on; after a failure the same limit
    // could still be at the head, and going on could loop forever.
    const int code = kq_Joint_RemoveLimit(joint->limits);
    if (code != 0) return code;
  }
  return 0;
}

// Whether the object has a DeferredJointBreak bound (under either trigger).
int HasDeferredBreak(const kqLump* object) {
  // The function's address identifies the binding, since BindDeferredBreak passes this same
  // pointer as the act.
  const void* const act = reinterpret_cast<const void*>(&DeferredJointBreak);
  const int triggers[2] = {KQ_TRIGGER_STEP_START, KQ_TRIGGER_STEP_END};
  for (int t = 0; t < 2; t++) {
    const kqTriggerType* const type = kqgTrigger_types[triggers[t]];
    if (type == NULL) continue;
    for (const kqTriggerLink* link = type->bindings; link != NULL; link = link->next) {
      const kqBehaviourBinding* const b = link->binding;
      if (b->owner == object && b->behaviour_parameters == act) return 1;
    }
  }
  return 0;
}

// A one-shot DeferredJointBreak of the object under the trigger, unless one
// is bound already.
void BindDeferredBreak(kqLump* object, int trigger) {
  // The test covers both triggers, so an act pending under one blocks a second under the other,
  // and the first one bound decides when the rotation is held again.
  if (HasDeferredBreak(object)) return;
  if (kqgTrigger_types[trigger] == NULL) return;
  const void* const act = reinterpret_cast<const void*>(&DeferredJointBreak);
  const void* const every_frame = reinterpret_cast<const void*>(static_cast<uintptr_t>(1));
  kq_Behaviour_Bind(object, kqgTrigger_types[trigger],
                    kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 1, every_frame, act);
}

}  // namespace

// ---- Joint access ----------------------------------------------------------------

int kq_Joint_FindBetween(kqLump* object, kqPhysJoint** out, kqLump* other) {
  kqPhysJoint* joint = NULL;
  Lookup(object, other, &joint);
  if (out != NULL) *out = joint;
  return joint != NULL;
}

// A success does not clear kqgLast_error, so the error has a meaning only when the joint came back
// NULL.
int kq_Joint_GetOrCreate(kqLump* object, kqLump* other, kqPhysJoint** out) {
  kqPhysJoint* scratch = NULL;
  kqPhysJoint** const result = out != NULL ? out : &scratch;
  *result = NULL;
  if (object == NULL) {
    kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return KQ_JOINT_PLACE_NONE;
  }
  kqPhysBody* const body = object->body;
  // This runs before the place is chosen, so a caller that got a joint with a non-NULL other may
  // read other->body without a test of its own.
  if (body == NULL || (other != NULL && other->body == NULL)) {
    kqgLast_error = KQ_ERROR_DYN_NOT_DYNAMIC;
    return KQ_JOINT_PLACE_NONE;
  }
  if (other == NULL) {
    if (body->world_joint == NULL) {
      kqPhysJoint* const joint = kq_PhysJoint_Alloc(body);
      if (joint == NULL) {
        kqgLast_error = KQ_ERROR_NO_MEMORY;
        return KQ_JOINT_PLACE_NONE;
      }
      body->world_joint = joint;
      // The reference point is set only as the joint is made; a later call finds the joint and
      // leaves the point where it was, even if the object has moved since.
      body->world_anchor = body->dyn_matrix.row[3];
    }
    *result = body->world_joint;
    return KQ_JOINT_PLACE_WORLD;
  }
  if (other == body->parent_obj) {
    *result = body->parent_joint;
    if (*result == NULL) kqgLast_error = KQ_ERROR_INVALID_PARAMETER;
    return KQ_JOINT_PLACE_PARENT;
  }
  if (body->other_joint == NULL) {
    kqPhysJoint* const joint = kq_PhysJoint_Alloc(body);
    if (joint == NULL) {
      kqgLast_error = KQ_ERROR_NO_MEMORY;
      return KQ_JOINT_PLACE_NONE;
    }
    body->other_joint = joint;
    // Lookup later compares against this body, so it is recorded together with the new joint.
    body->other_body = other->body;
  }
  *result = body->other_joint;
  return KQ_JOINT_PLACE_OTHER;
}

int kq_Joint_GetAngularKind(kqLump* object, kqLump* other) {
  kqPhysJoint* joint = NULL;
  Lookup(object, other, &joint);
  return joint != NULL ? KQ_JOINT_ANGULAR_KIND(joint->kind) : 0;
}

int kq_Joint_ReleaseLinear(kqLump* object, kqLump* other) {
  kqPhysJoint* joint = NULL;
  Lookup(object, other, &joint);
  // The angular half is read back and passed through unchanged. Going through Lookup means that
  // releasing a missing joint does not make one.
  if (joint != NULL) SetKinds(joint, 0, KQ_JOINT_ANGULAR_KIND(joint->kind));
  return 0;
}

int kq_Joint_ReleaseAngular(kqLump* object, kqLump* other) {
  kqPhysJoint* joint = NULL;
  Lookup(object, other, &joint);
  if (joint != NULL) SetKinds(joint, KQ_JOINT_LINEAR_KIND(joint->kind), 0);
  return 0;
}

int kq_Joint_FixAngular(kqLump* object, kqLump* other) {
  int code = 0;
  kqPhysJoint* const joint = Obtain(object, other, &code);
  if (joint == NULL) return code;
  SetKinds(joint, KQ_JOINT_LINEAR_KIND(joint->kind), KQ_JOINT_ANGULAR_FIXED);
  if (other != NULL) {
    kqPhysBody* const body = object->body;
    kqM34 local;
    // For row vectors this product takes a point from the object's space to the world and on into
    // other's space.
    kq_M34_MulInverseRigid(&local, &body->dyn_matrix, &other->body->dyn_matrix);
    WriteAttribute(object, KQ_DYN_ATTR_LOCAL_TO_PARENT, &local, &body->local_to_parent,
                   sizeof(kqM34));
  }
  return 0;
}

int kq_Joint_AddAngularAxis(kqLump* object, kqLump* other, const kqV3* axis) {
  // Refused before Obtain, so a NULL axis leaves no new joint behind.
  if (axis == NULL) return KQ_ERROR_INVALID_PARAMETER;
  int code = 0;
  kqPhysJoint* const joint = Obtain(object, other, &code);
  if (joint == NULL) return code;
  const uint32_t linear = KQ_JOINT_LINEAR_KIND(joint->kind);
  switch (KQ_JOINT_ANGULAR_KIND(joint->kind)) {
    case 0:
      joint->ang_axis1 = *axis;
      SetKinds(joint, linear, 1);
      return 0;
    case 1: {
      joint->ang_axis2 = *axis;
      // The direction square to both axes is the hinge: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
      // Parallel axes have a zero cross product, which Normalised hands back as it is.
      joint->parent_hinge_axis = Normalised(Cross(joint->ang_axis1, joint->ang_axis2));
      // The world counts as the identity frame.
      const kqV3 world = other != NULL ? Rotate(joint->parent_hinge_axis, other->body->dyn_matrix)
                                       : joint->parent_hinge_axis;
      // The same direction is kept in the object's own axes too, so that the pair agrees at the
      // present pose.
      joint->hinge_axis = Normalised(Unrotate(world, object->body->dyn_matrix));
      SetKinds(joint, linear, KQ_JOINT_ANGULAR_HINGE);
      return 0;
    }
    case 2: return kq_Joint_FixAngular(object, other);
    default: return 0;
  }
}

int kq_Joint_Reanchor(kqLump* object, kqLump* other, const kqV3* anchor, const kqV3* other_anchor) {
  int code = 0;
  kqPhysJoint* const joint = Obtain(object, other, &code);
  if (joint == NULL) return code;
  kqM34 ma = WorldMatrix(object);
  // With the identity standing for the world, parent_anchor comes out as a world point, ready to
  // be copied to world_anchor below.
  const kqM34 mb = other != NULL ? WorldMatrix(other) : *kq_M34_Identity();
  PlaceAnchors(object, joint, &ma, mb, anchor, other_anchor);
  if (other != NULL) {
    // This follows PlaceAnchors because that may move ma, and the velocity taken depends on where
    // the centre of mass now lies.
    TakeMotion(object, ma, other, mb);
  } else {
    object->body->world_anchor = joint->parent_anchor;
  }
  return 0;
}

int kq_Joint_RemoveLimit(kqPhysLimit* limit) {
  if (limit == NULL) return KQ_ERROR_INVALID_PARAMETER;
  kqPhysJoint* const joint = limit->joint;
  // at points to the link that holds the limit, either the list head or a predecessor's next, so
  // removing the first limit needs no case of its own. A limit without a joint leaves at NULL and
  // ends in the failure below.
  kqPhysLimit** at = joint != NULL ? &joint->limits : NULL;
  while (at != NULL && *at != NULL && *at != limit) at = &(*at)->next;
  if (at == NULL || *at == NULL) {
    KQ_FAIL(kLimitsTitle, "Unable to remove limit");
    return KQ_ERROR_INVALID_PARAMETER;
  }
  *at = limit->next;
  limit->next = NULL;
  limit->kind = KQ_LIMIT_REMOVED;
  kq_PhysLimit_Free(limit, joint);
  return 0;
}

int kq_Joint_RemoveAllLimits(kqLump* object, kqLump* other) {
  int code = 0;
  kqPhysJoint* const joint = Obtain(object, other, &code);
  if (joint == NULL) return code;
  return RemoveAll(joint);
}

int kq_Joint_Release(kqLump* object, kqLump* other) {
  if (object == NULL) return KQ_ERROR_INVALID_PARAMETER;
  kqPhysJoint* joint = NULL;
  const int place = Lookup(object, other, &joint);
  if (joint == NULL) return 0;
  uint32_t not_own = 0;
  if (place == KQ_JOINT_PLACE_PARENT) not_own = KQ_OWNS_NOT_PARENT_LIMITS;
  if (place == KQ_JOINT_PLACE_WORLD) not_own = KQ_OWNS_NOT_WORLD_LIMITS;
  if (place == KQ_JOINT_PLACE_OTHER) not_own = KQ_OWNS_NOT_OTHER_LIMITS;
  // A set bit means the limits belong elsewhere, so they must not be freed here. The joint itself
  // and its kinds stay in either case.
  if (object->body->joint_ownership & not_own) {
    joint->limits = NULL;  // the pool that gave the limits keeps them
    return 0;
  }
  return RemoveAll(joint);
}

static kqPhysWeakness* WeaknessOf(kqPhysJoint* joint) {
  if (joint->weakness == NULL) joint->weakness = kq_PhysWeakness_Alloc(joint);
  return joint->weakness;
}

int kq_Joint_DisableWeakness(kqLump* object, kqLump* other) {
  int code = 0;
  kqPhysJoint* const joint = Existing(object, other, &code);
  if (joint == NULL) return code;
  kqPhysWeakness* const weakness = WeaknessOf(joint);
  if (weakness == NULL) return KQ_ERROR_NO_MEMORY;
  // A strength of 50 moves to saved and leaves 0. A second call finds 0 and skips the copy, which
  // would otherwise overwrite the parked 50.
  if (weakness->angular.threshold != 0.0f) {
    weakness->angular.saved.threshold = weakness->angular.threshold;
    weakness->angular.threshold = 0.0f;
  }
  return 0;
}

int kq_Joint_RestoreWeakness(kqLump* object, kqLump* other) {
  int code = 0;
  kqPhysJoint* const joint = Existing(object, other, &code);
  if (joint == NULL) return code;
  kqPhysWeakness* const weakness = WeaknessOf(joint);
  if (weakness == NULL) return KQ_ERROR_NO_MEMORY;
  // The saved value is cleared as it is put back, so a second restore, or one with nothing parked,
  // leaves the present strength alone.
  if (weakness->angular.saved.threshold != 0.0f) {
    weakness->angular.threshold = weakness->angular.saved.threshold;
    weakness->angular.saved.threshold = 0.0f;
  }
  return 0;
}

int kq_Limit_Reset(kqPhysLimit* limit) {
  if (limit == NULL) return KQ_ERROR_INVALID_PARAMETER;
  limit->kind = KQ_LIMIT_NO_ROW;
  return 0;
}

// ---- Weakness callbacks ------------------------------------------------------------

int ConstraintTorqueWeaknessCallBack(kqLump* object, kqLump* other, int, float) {
  if (BodyOf(object) == NULL || kq_DynObject_IsUnbound(object)) return KQ_WEAKNESS_KEEP;
  kq_Joint_ReleaseAngular(object, other);
  BindDeferredBreak(object, KQ_TRIGGER_STEP_START);
  return KQ_WEAKNESS_BREAK;
}

int ConstraintTorqueWeaknessNoTwistCallBack(kqLump* object, kqLump* other, int, float) {
  if (BodyOf(object) == NULL || kq_DynObject_IsUnbound(object)) return KQ_WEAKNESS_KEEP;
  if (kq_Joint_GetAngularKind(object, other) == 1) return KQ_WEAKNESS_KEEP;
  // The kind must drop to 0 first, so that kq_Joint_AddAngularAxis stores y as the first axis. A
  // joint still at kind 2 would be fixed altogether, and one at kind 3 left as it is.
  kq_Joint_ReleaseAngular(object, other);
  const kqV3 y = object->body->dyn_matrix.row[1];
  kq_Joint_AddAngularAxis(object, other, &y);
  kq_Joint_DisableWeakness(object, other);
  BindDeferredBreak(object, KQ_TRIGGER_STEP_END);
  return KQ_WEAKNESS_BREAK;
}

int BreakJoint(kqLump* object, kqLump* other, int, float) {
  kqPhysBody* const body = BodyOf(object);
  if (body == NULL) return KQ_WEAKNESS_KEEP;
  // The kinds and limits of a joint the body does not own are left untouched. The bit is cleared
  // with the pointer because the next world joint made by kq_Joint_GetOrCreate is the body's own.
  if (other == NULL && (body->joint_ownership & KQ_OWNS_NOT_WORLD_JOINT)) {
    body->world_joint = NULL;
    body->joint_ownership &= ~static_cast<uint32_t>(KQ_OWNS_NOT_WORLD_JOINT);
    return KQ_WEAKNESS_BREAK;
  }
  // From here the work is on the world joint, whichever other was passed.
  kq_Joint_ReleaseAngular(object, NULL);
  kq_Joint_ReleaseLinear(object, NULL);
  kq_DynObject_OverrideCollisionParameter(11, object, 1);
  kq_Joint_Release(object, NULL);
  kq_DynObject_FlagUnbound(object);
  return KQ_WEAKNESS_BREAK;
}

int ConstraintForceWeaknessCallBack(kqLump* object, kqLump* other, int angular, float strength) {
  return BreakJoint(object, other, angular, strength);
}

int DeferredJointBreak(void* owner, kqTriggerType*) {
  kqLump* const object = static_cast<kqLump*>(owner);
  kqPhysBody* const body = BodyOf(object);
  // Without the world_joint test, kq_Joint_FixAngular would make a world joint for an object that
  // has none.
  if (body == NULL || body->world_joint == NULL) return 1;
  if (kq_DynObject_IsUnbound(object)) return 1;
  kq_Joint_FixAngular(object, NULL);
  if (body->ring_next == body) {
    const kqV3 zero = {{0.0f, 0.0f, 0.0f}};
    WriteAttribute(object, KQ_DYN_ATTR_VELOCITY, &zero, &body->velocity, sizeof(kqV3));
    WriteAttribute(object, KQ_DYN_ATTR_OMEGA, &zero, &body->omega, sizeof(kqV3));
  }
  // The strength comes back after the rotation is fixed again, so it returns together with the
  // constraint it guards.
  kq_Joint_RestoreWeakness(object, NULL);
  return 1;
}

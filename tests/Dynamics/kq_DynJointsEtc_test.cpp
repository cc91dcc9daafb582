// Joints: finding and making them, angular axes against an oracle, fixing
// and re-anchoring, limits and weaknesses, the weakness callbacks and their
// deferred break, and the callback names that start-up registers.
#include <gtest/gtest.h>

#include <string>

#include "kq_Callback.h"
#include "kq_Debug.h"
#include "kq_DynBehaviours.h"
#include "kq_DynJointsEtc.h"
#include "kq_DynSceneFixture.h"
#include "kq_PhysMemory.h"

namespace {

// The helpers build and count a joint's limit list by hand, so the tests can set what the dynamics
// calls unhook or free against a known list length and a known pool count.
class DynJoints : public DynScene {
protected:
  // Pushes at the head, so the list runs from newest to oldest: kinds 2, 3 and 4 added in turn are
  // linked as 4, 3, 2. The back pointer to the joint is needed as well as the link, because
  // kq_Joint_RemoveLimit gets only the limit and refuses one whose joint is NULL. The joint must
  // not be NULL here.
  kqPhysLimit* AddLimit(kqPhysJoint* joint, int32_t kind) {
    kqPhysLimit* limit = static_cast<kqPhysLimit*>(
        MemPoolAllocArg(kqgPhys_limit_pool, KQ_MEM_ZERO | KQ_MEM_PARENT, joint));
    limit->kind = kind;
    limit->joint = joint;
    limit->next = joint->limits;
    joint->limits = limit;
    return limit;
  }
  // The figure covers the whole pool, not one joint, so a test takes a base value first and
  // compares against base plus its own limits.
  static uint32_t LimitsInUse() {
    kqMemPool info;
    MemGetPoolInfo(kqgPhys_limit_pool, &info);
    return info.used;
  }
  static int Count(const kqPhysJoint* joint) {
    int n = 0;
    for (const kqPhysLimit* l = joint->limits; l != NULL; l = l->next) n++;
    return n;
  }
};

// Vectors are rows: the result is the sum of the matrix rows weighted by the components, so d =
// (1, 0, 0) gives row 0. Row 3, the translation, is left out, which is what makes this right for
// directions, spins and axes but not for points.
kqV3 Rot(const kqV3& d, const kqM34& m) {  // a direction of m's space in the world
  kqV3 o;
  for (int j = 0; j < 3; j++)
    o.v[j] = d.v[0] * m.row[0].v[j] + d.v[1] * m.row[1].v[j] + d.v[2] * m.row[2].v[j];
  return o;
}
// Adds the translation to the rotated vector, so the origin (0, 0, 0) lands exactly on row 3.
kqV3 At(const kqV3& p, const kqM34& m) {
  kqV3 o = Rot(p, m);
  for (int j = 0; j < 3; j++) o.v[j] += m.row[3].v[j];
  return o;
}
// The tolerance holds for each component, not for the distance. An eps of 0.0f demands equal
// values and is used where a value should be copied rather than computed.
void ExpectNearV(const kqV3& a, const kqV3& b, float eps, const std::string& what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(a.v[i], b.v[i], eps) << what << " [" << i << "]";
}

TEST_F(DynJoints, GetOrCreateAndFindBetweenByOther) {
  const kqM34 frame = TestRandom{7}.Frame(10.0f);
  kqLump* a = Object("a", &frame);
  kqLump* parent = Object("parent");
  kqLump* b = Object("b");
  kqLump* c = Object("c");
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(a));
  // The attach is what gives the object its parent joint. The "parent" case below depends on it,
  // since kq_Joint_GetOrCreate does not make that joint itself.
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, a, NULL, NULL, 0x7));
  kqPhysBody* body = a->body;
  ASSERT_NE(nullptr, body->parent_joint);

  // The word column holds the address of the body's field, not its value, so it is read after the
  // call and sees a joint made by that call. The order of the rows matters: b must come before c,
  // so that the other joint is made for b and c is then handed the same one.
  struct Case {
    const char* what;
    kqLump* other;
    int place;
    kqPhysJoint** word;
  } cases[] = {
      {"world", NULL, KQ_JOINT_PLACE_WORLD, &body->world_joint},
      {"parent", parent, KQ_JOINT_PLACE_PARENT, &body->parent_joint},
      {"other", b, KQ_JOINT_PLACE_OTHER, &body->other_joint},
      {"a third object shares the other joint", c, KQ_JOINT_PLACE_OTHER, &body->other_joint},
  };
  for (const Case& k : cases) {
    kqPhysJoint* joint = NULL;
    EXPECT_EQ(k.place, kq_Joint_GetOrCreate(a, k.other, &joint)) << k.what;
    EXPECT_NE(nullptr, joint) << k.what;
    EXPECT_EQ(*k.word, joint) << k.what;
  }
  // The world joint took the position as its world reference point; the
  // other joint names the body it was made for.
  ExpectNearV(body->world_anchor, body->dyn_matrix.row[3], 0.0f, "world anchor");
  // It is still b, although c was the last to ask for this joint.
  EXPECT_EQ(b->body, body->other_body);

  // Finding is stricter than getting: c was given the other joint above, yet no joint is found
  // between a and c, because the joint names b's body.
  struct Find {
    kqLump* other;
    kqPhysJoint* joint;
  } finds[] = {
      {NULL, body->world_joint}, {parent, body->parent_joint}, {b, body->other_joint}, {c, NULL}};
  for (const Find& f : finds) {
    // A junk non-null start value shows that a miss writes NULL instead of leaving the pointer as
    // it was.
    kqPhysJoint* joint = reinterpret_cast<kqPhysJoint*>(1);
    EXPECT_EQ(f.joint != NULL, kq_Joint_FindBetween(a, &joint, f.other) != 0);
    EXPECT_EQ(f.joint, joint);
  }

  // A parent joint is never made here: without one the answer is 1 and NULL,
  // and its callers answer a code and change nothing.
  kqPhysJoint* const saved = body->parent_joint;
  // The joint is only hidden, not released, and the saved pointer is put back once the checks are
  // done.
  body->parent_joint = NULL;
  kqPhysJoint* joint = saved;
  EXPECT_EQ(KQ_JOINT_PLACE_PARENT, kq_Joint_GetOrCreate(a, parent, &joint));
  EXPECT_EQ(nullptr, joint);
  const kqV3 x = V(1, 0, 0);
  EXPECT_NE(0, kq_Joint_FixAngular(a, parent));
  EXPECT_NE(0, kq_Joint_AddAngularAxis(a, parent, &x));
  EXPECT_NE(0, kq_Joint_Reanchor(a, parent, NULL, NULL));
  EXPECT_NE(0, kq_Joint_RemoveAllLimits(a, parent));
  EXPECT_NE(0, kq_Joint_DisableWeakness(a, parent));
  EXPECT_NE(0, kq_Joint_RestoreWeakness(a, parent));
  // This call returns the kind itself and not an error code, so a missing joint reads as 0.
  EXPECT_EQ(0, kq_Joint_GetAngularKind(a, parent));
  EXPECT_EQ(nullptr, body->parent_joint);
  body->parent_joint = saved;

  // Bad input.
  joint = saved;
  EXPECT_EQ(KQ_JOINT_PLACE_NONE, kq_Joint_GetOrCreate(NULL, NULL, &joint));
  EXPECT_EQ(nullptr, joint);
  // The return value is a place, so the reason for the refusal is read from kqgLast_error. Check
  // it before the next call, which may set it again.
  EXPECT_EQ((uint32_t)KQ_ERROR_INVALID_PARAMETER, kqgLast_error);
  EXPECT_EQ(0, kq_Joint_FindBetween(NULL, &joint, NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_FixAngular(NULL, NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_RemoveLimit(NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Limit_Reset(NULL));
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_Release(NULL, NULL));
}

TEST_F(DynJoints, AddAngularAxisThreeTimesAgainstAnOracle) {
  TestRandom r = {11};
  // New objects in each round mean a new joint, so the angular kind climbs from 1 to 3 every time.
  for (int round = 0; round < 20; round++) {
    const kqM34 fa = r.Frame(5.0f), fb = r.Frame(5.0f);
    kqLump* a = Object("a", &fa);
    kqLump* b = round % 2 ? Object("b", &fb) : NULL;  // the world on even rounds
    const kqV3 axis1 = r.Vector(1.0f), axis2 = r.Vector(1.0f), axis3 = r.Vector(1.0f);
    ASSERT_EQ(0, kq_Joint_AddAngularAxis(a, b, &axis1));
    EXPECT_EQ(1, kq_Joint_GetAngularKind(a, b));
    ASSERT_EQ(0, kq_Joint_AddAngularAxis(a, b, &axis2));
    EXPECT_EQ(2, kq_Joint_GetAngularKind(a, b));
    kqPhysJoint* joint = NULL;
    // The joint is fetched while its kind is 2, when one rotation is left free: the one about the
    // normal of both axes. The hinge axes are compared before the third axis takes that rotation
    // away too.
    ASSERT_TRUE(kq_Joint_FindBetween(a, &joint, b));
    // The oracle in doubles: n = axis1 x axis2 normalised in B's frame (the
    // world's), carried into the world and then into A's frame.
    double n[3] = {(double)axis1.v[1] * axis2.v[2] - (double)axis1.v[2] * axis2.v[1],
                   (double)axis1.v[2] * axis2.v[0] - (double)axis1.v[0] * axis2.v[2],
                   (double)axis1.v[0] * axis2.v[1] - (double)axis1.v[1] * axis2.v[0]};
    // The two axes must not be parallel, or the length is 0 and the division yields no usable
    // normal. For (1, 0, 0) and (0, 2, 0) the product is (0, 0, 2), the length 2 and the normal
    // (0, 0, 1). Swapping the axes would flip its sign and fail the comparison.
    const double len = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& k : n) k /= len;
    double w[3], in_a[3];
    for (int j = 0; j < 3; j++)
      w[j] = b ? n[0] * fb.row[0].v[j] + n[1] * fb.row[1].v[j] + n[2] * fb.row[2].v[j] : n[j];
    // Dotting with the rows applies the transpose, which undoes the rotation only because the rows
    // are perpendicular unit vectors. A world direction equal to fa.row[0] comes out as (1, 0, 0).
    for (int i = 0; i < 3; i++)
      in_a[i] = w[0] * fa.row[i].v[0] + w[1] * fa.row[i].v[1] + w[2] * fa.row[i].v[2];
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(n[i], joint->parent_hinge_axis.v[i], 1e-5) << round;
      EXPECT_NEAR(in_a[i], joint->hinge_axis.v[i], 1e-5) << round;
    }
    ASSERT_EQ(0, kq_Joint_AddAngularAxis(a, b, &axis3));
    EXPECT_EQ(3, kq_Joint_GetAngularKind(a, b));
    // The surplus axis is not reported as an error: the call still returns 0, so only the kind
    // tells that nothing was added.
    EXPECT_EQ(0, kq_Joint_AddAngularAxis(a, b, &axis3));
    EXPECT_EQ(3, kq_Joint_GetAngularKind(a, b)) << "kind 3 takes no more axes";
  }
}

TEST_F(DynJoints, FixAngularKeepsTheRelativeRotation) {
  TestRandom r = {5};
  const kqM34 fa = r.Frame(5.0f), fb = r.Frame(5.0f);
  kqLump* a = Object("a", &fa);
  kqLump* b = Object("b", &fb);
  kqPhysJoint* joint = NULL;
  ASSERT_EQ(KQ_JOINT_PLACE_OTHER, kq_Joint_GetOrCreate(a, b, &joint));
  // The low byte is the linear kind and the next byte the angular kind: 0x0102 is linear 2 with
  // angular 1. Fixing the rotation raises only the upper byte to 3, giving 0x0302.
  joint->kind = 0x0102;
  ASSERT_EQ(0, kq_Joint_FixAngular(a, b));
  EXPECT_EQ(0x0302, joint->kind) << "the linear kind stays";
  for (int i = 0; i < 10; i++) {
    // The point goes from A's space to the world by two routes, through local_to_parent and B's
    // matrix, and through A's own matrix. They agree only if the call stored the present offset
    // between the two bodies.
    const kqV3 p = r.Vector(3.0f);
    kqV3 in_b;
    kq_M34_TransformPoint(&in_b, &p, &a->body->local_to_parent);
    ExpectNearV(At(in_b, b->body->dyn_matrix), At(p, a->body->dyn_matrix), 2e-5f, "point");
  }
  // Without other the world joint is made, its rotation fixed.
  ASSERT_EQ(0, kq_Joint_FixAngular(a, NULL));
  EXPECT_EQ(KQ_JOINT_ANGULAR_FIXED, KQ_JOINT_ANGULAR_KIND(a->body->world_joint->kind));
}

TEST_F(DynJoints, ReanchorMeetsTheAnchorsAndTakesTheOthersMotion) {
  TestRandom r = {3};
  for (int round = 0; round < 30; round++) {
    const kqM34 fa = r.Frame(5.0f), fb = r.Frame(5.0f);
    kqLump* a = Object("a", &fa);
    kqLump* b = Object("b", &fb);
    // Motion on b and centres of mass away from both origins make a plain copy of b's velocity
    // wrong. With a world spin of (0, 0, 2) and A's centre at (1, 0, 0) from B's, A needs B's
    // velocity plus (0, 2, 0).
    b->body->velocity = r.Vector(4.0f);
    b->body->omega = r.Vector(3.0f);
    b->body->com = r.Vector(0.5f);
    a->body->com = r.Vector(0.5f);
    kqPhysJoint* joint = NULL;
    kq_Joint_GetOrCreate(a, b, &joint);
    joint->kind = KQ_JOINT_LINEAR_POINT;
    const kqV3 anchor_a = r.Vector(1.0f), anchor_b = r.Vector(1.0f);
    ASSERT_EQ(0, kq_Joint_Reanchor(a, b, &anchor_a, &anchor_b));
    // The current matrices are needed from here on; fa no longer describes a, which was moved to
    // bring the anchors together.
    const kqM34& ma = a->body->dyn_matrix;
    const kqM34& mb = b->body->dyn_matrix;
    ExpectNearV(At(anchor_a, ma), At(anchor_b, mb), 1e-5f, "anchors meet");
    // Every point of A moves as the same point fixed to B would.
    const kqV3 wa = Rot(a->body->omega, ma), wb = Rot(b->body->omega, mb);
    const kqV3 ca = At(a->body->com, ma), cb = At(b->body->com, mb);
    // Equal velocities at three points not on one line settle the whole rigid motion. A single
    // point could match even with a wrong spin.
    for (int i = 0; i < 5; i++) {
      const kqV3 p = r.Vector(5.0f);
      kqV3 va, vb, ra, rb;
      // Each arm starts at that body's own centre of mass, since the stored velocity is the
      // velocity of that point.
      for (int k = 0; k < 3; k++) ra.v[k] = p.v[k] - ca.v[k], rb.v[k] = p.v[k] - cb.v[k];
      kq_V3_Cross(&va, &wa, &ra);
      kq_V3_Cross(&vb, &wb, &rb);
      for (int k = 0; k < 3; k++) {
        va.v[k] += a->body->velocity.v[k];
        vb.v[k] += b->body->velocity.v[k];
      }
      ExpectNearV(va, vb, 1e-4f, "point velocity");
    }
  }
}

TEST_F(DynJoints, ReanchorFillsTheMissingAnchor) {
  TestRandom r = {9};
  const kqM34 fa = r.Frame(5.0f), fb = r.Frame(5.0f);
  kqLump* a = Object("a", &fa);
  kqLump* b = Object("b", &fb);
  const kqV3 given = r.Vector(1.0f);
  kqPhysJoint* joint = NULL;
  // Only A's anchor: B's is the same point in B's space.
  ASSERT_EQ(0, kq_Joint_Reanchor(a, b, &given, NULL));
  // The joint made by the first call serves the second one too, as the pair is the same, so the
  // pointer is fetched once.
  kq_Joint_FindBetween(a, &joint, b);
  ExpectNearV(At(joint->parent_anchor, fb), At(given, fa), 1e-5f, "B's anchor");
  // Only B's anchor: A's is that point in A's space.
  ASSERT_EQ(0, kq_Joint_Reanchor(a, b, NULL, &given));
  ExpectNearV(At(joint->anchor, fa), At(given, fb), 1e-5f, "A's anchor");
  // Neither: A's origin; without B the world reference point takes it.
  ASSERT_EQ(0, kq_Joint_Reanchor(a, NULL, NULL, NULL));
  ExpectNearV(a->body->world_anchor, fa.row[3], 1e-5f, "world anchor");
  ExpectNearV(a->body->world_joint->anchor, V(0, 0, 0), 0.0f, "anchor on A");
}

std::string failed_title;
// The handler is a plain function pointer, so the title goes to a variable at namespace scope. It
// returns to its caller, which means kq_Joint_RemoveLimit carries on after the report and has to
// answer with an error code.
void RecordFatal(const char* title, const char*) { failed_title = title; }

TEST_F(DynJoints, RemoveLimitsReleaseAndReset) {
  kqLump* a = Object("a");
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(a, NULL, &joint);
  const uint32_t base = LimitsInUse();
  kqPhysLimit* l1 = AddLimit(joint, 2);
  kqPhysLimit* l2 = AddLimit(joint, 3);
  AddLimit(joint, 4);
  EXPECT_EQ(base + 3, LimitsInUse());
  EXPECT_EQ(0, kq_Limit_Reset(l1));
  EXPECT_EQ(KQ_LIMIT_NO_ROW, l1->kind);
  EXPECT_EQ(3, Count(joint)) << "a reset limit stays in its list";
  EXPECT_EQ(0, kq_Joint_RemoveLimit(l2));  // from the middle
  EXPECT_EQ(2, Count(joint));
  EXPECT_EQ(base + 2, LimitsInUse());

  // A limit that is not in its joint's list is the failed check.
  kqPhysLimit stray = {};
  // It names the joint but was never linked, so the joint's list does not contain it. It lives on
  // the stack and must be refused before anything is given back to the pool.
  stray.joint = joint;
  const kqFatalErrorHandler saved = kqgFatal_error_handler;
  // Use only EXPECT checks until the handler is restored: a failing ASSERT would leave the test
  // early with the recorder still installed for later tests.
  kqgFatal_error_handler = RecordFatal;
  failed_title.clear();
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_RemoveLimit(&stray));
  EXPECT_EQ("dynamics Limits", failed_title);
  stray.joint = NULL;
  failed_title.clear();
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_RemoveLimit(&stray));
  EXPECT_EQ("dynamics Limits", failed_title) << "a limit without a joint";
  kqgFatal_error_handler = saved;
  EXPECT_EQ(2, Count(joint));

  // Limits the pool gave are only unhooked; own limits are freed.
  a->body->joint_ownership |= KQ_OWNS_NOT_WORLD_LIMITS;
  // Release drops the list head without freeing here, so this copy is the only way back to the two
  // limits still counted in the pool.
  kqPhysLimit* const kept = joint->limits;
  EXPECT_EQ(0, kq_Joint_Release(a, NULL));
  EXPECT_EQ(nullptr, joint->limits);
  EXPECT_EQ(base + 2, LimitsInUse());
  joint->limits = kept;
  // The bits say what is not owned, so 0 means the body owns everything and the same release now
  // frees both limits.
  a->body->joint_ownership = 0;
  EXPECT_EQ(0, kq_Joint_Release(a, NULL));
  EXPECT_EQ(nullptr, joint->limits);
  EXPECT_EQ(base, LimitsInUse());

  // Release emptied the world joint but left it allocated, so the same pointer can take new
  // limits.
  AddLimit(joint, 2);
  AddLimit(joint, 2);
  EXPECT_EQ(0, kq_Joint_RemoveAllLimits(a, NULL));
  EXPECT_EQ(base, LimitsInUse());
}

TEST_F(DynJoints, WeaknessDisableAndRestore) {
  kqLump* a = Object("a");
  EXPECT_EQ(KQ_ERROR_INVALID_PARAMETER, kq_Joint_DisableWeakness(a, NULL)) << "no joint";
  EXPECT_EQ(nullptr, a->body->world_joint) << "none is made";
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(a, NULL, &joint);
  EXPECT_EQ(0, kq_Joint_RestoreWeakness(a, NULL));
  ASSERT_NE(nullptr, joint->weakness) << "a weakness is given";
  // The live and the parked threshold trade places: 25 and 0 become 0 and 25 when disabled, and 25
  // and 0 again when restored.
  joint->weakness->angular.threshold = 25.0f;
  EXPECT_EQ(0, kq_Joint_DisableWeakness(a, NULL));
  EXPECT_EQ(0.0f, joint->weakness->angular.threshold);
  EXPECT_EQ(25.0f, joint->weakness->angular.saved.threshold);
  // A second call that simply copied the live value would park 0 over the 25 and lose the
  // threshold for good.
  EXPECT_EQ(0, kq_Joint_DisableWeakness(a, NULL));
  EXPECT_EQ(25.0f, joint->weakness->angular.saved.threshold) << "disabling twice keeps it";
  EXPECT_EQ(0, kq_Joint_RestoreWeakness(a, NULL));
  EXPECT_EQ(25.0f, joint->weakness->angular.threshold);
  EXPECT_EQ(0.0f, joint->weakness->angular.saved.threshold);
  EXPECT_EQ(0, kq_Joint_RestoreWeakness(a, NULL));
  EXPECT_EQ(25.0f, joint->weakness->angular.threshold) << "nothing parked: unchanged";
}

// A deferred break is recognised by its owner and by the address of DeferredJointBreak in its
// parameters, so bindings of other objects or behaviours on the same trigger are not counted.
int DeferredBreaks(const kqLump* object, int trigger) {
  int n = 0;
  for (const kqTriggerLink* l = kqgTrigger_types[trigger]->bindings; l != NULL; l = l->next)
    if (l->binding->owner == object &&
        l->binding->behaviour_parameters == reinterpret_cast<void*>(&DeferredJointBreak))
      n++;
  return n;
}

TEST_F(DynJoints, TorqueCallbackFreesTheRotationUntilTheNextStepStart) {
  kqLump* a = Object("a");
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(a, NULL, &joint);
  joint->kind = KQ_JOINT_WELDED;
  joint->weakness = kq_PhysWeakness_Alloc(joint);
  joint->weakness->angular.threshold = 4.0f;
  // Linking the body to itself forms a ring of one and makes it a ring root, which the zero spin
  // expected after the deferred break relies on.
  a->body->ring_next = a->body;
  a->body->omega = V(0, 5, 0);
  EXPECT_EQ(KQ_WEAKNESS_BREAK, ConstraintTorqueWeaknessCallBack(a, NULL, 1, 2.0f));
  EXPECT_EQ(KQ_JOINT_LINEAR_POINT, joint->kind) << "the rotation is free";
  EXPECT_EQ(KQ_WEAKNESS_BREAK, ConstraintTorqueWeaknessCallBack(a, NULL, 1, 2.0f));
  EXPECT_EQ(1, DeferredBreaks(a, KQ_TRIGGER_STEP_START)) << "one deferred break at a time";
  kq_Trigger_Fire(kqgTrigger_types[KQ_TRIGGER_STEP_START]);
  EXPECT_EQ(KQ_JOINT_WELDED, joint->kind) << "held again";
  EXPECT_EQ(0, DeferredBreaks(a, KQ_TRIGGER_STEP_START)) << "one-shot";
  ExpectNearV(a->body->omega, V(0, 0, 0), 0.0f, "a ring root stops");
  // The threshold has to come through two callbacks and one deferred break with its first value.
  EXPECT_EQ(4.0f, joint->weakness->angular.threshold);
}

TEST_F(DynJoints, NoTwistCallbackKeepsTheYAxisUntilTheStepEnd) {
  TestRandom r = {21};
  const kqM34 frame = r.Frame(2.0f);
  kqLump* a = Object("a", &frame);
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(a, NULL, &joint);
  joint->kind = KQ_JOINT_WELDED;
  joint->weakness = kq_PhysWeakness_Alloc(joint);
  joint->weakness->angular.threshold = 4.0f;
  EXPECT_EQ(KQ_WEAKNESS_BREAK, ConstraintTorqueWeaknessNoTwistCallBack(a, NULL, 1, 2.0f));
  // The angular kind drops from 3 to 1 while the low byte, the linear kind, stays as welding set
  // it. One axis is still held, so the object may swing but not turn about it.
  EXPECT_EQ(0x0103, joint->kind);
  ExpectNearV(joint->ang_axis1, frame.row[1], 0.0f, "the object's Y axis");
  EXPECT_EQ(0.0f, joint->weakness->angular.threshold) << "suspended";
  // Kind 1: it broke once already; nothing changes.
  const kqPhysJoint before = *joint;
  // Unlike the plain torque callback, which answers break again, this one answers keep when the
  // angular kind is already 1.
  EXPECT_EQ(KQ_WEAKNESS_KEEP, ConstraintTorqueWeaknessNoTwistCallBack(a, NULL, 1, 2.0f));
  EXPECT_EQ(0, memcmp(&before, joint, sizeof before));
  EXPECT_EQ(1, DeferredBreaks(a, KQ_TRIGGER_STEP_END));
  kq_Trigger_Fire(kqgTrigger_types[KQ_TRIGGER_STEP_START]);
  EXPECT_EQ(0x0103, joint->kind) << "trigger 0 is not its trigger";
  kq_Trigger_Fire(kqgTrigger_types[KQ_TRIGGER_STEP_END]);
  EXPECT_EQ(KQ_JOINT_WELDED, joint->kind);
  EXPECT_EQ(4.0f, joint->weakness->angular.threshold);
}

TEST_F(DynJoints, BreakJointAndTheDeferredBreakWithoutAWorldJoint) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqPhysJoint* joint = NULL;
  // A world joint the pool gave: only unhooked.
  kqPhysJoint given = {};
  a->body->world_joint = &given;
  // Both bits are set so that the check below can tell them apart: the break clears the world
  // joint's bit together with the pointer and leaves the other joint's bit alone. The joint is on
  // the stack, so it must not be freed.
  a->body->joint_ownership = KQ_OWNS_NOT_WORLD_JOINT | KQ_OWNS_NOT_OTHER_JOINT;
  EXPECT_EQ(KQ_WEAKNESS_BREAK, BreakJoint(a, NULL, 0, 1.0f));
  EXPECT_EQ(nullptr, a->body->world_joint);
  EXPECT_EQ((uint32_t)KQ_OWNS_NOT_OTHER_JOINT, a->body->joint_ownership);
  // An own world joint: both kinds go, its limits go, the object meets the
  // world again. With other given it is still the world joint that goes.
  kq_Joint_GetOrCreate(a, NULL, &joint);
  joint->kind = KQ_JOINT_WELDED;
  kqPhysLimit* limit = static_cast<kqPhysLimit*>(
      MemPoolAllocArg(kqgPhys_limit_pool, KQ_MEM_ZERO | KQ_MEM_PARENT, joint));
  limit->joint = joint;
  joint->limits = limit;
  // Cleared first so that the 1 expected below can only come from the break.
  a->body->world_intersect = 0;
  EXPECT_EQ(KQ_WEAKNESS_BREAK, ConstraintForceWeaknessCallBack(a, b, 0, 1.0f));
  // The object's own joint is emptied but not freed, which is why it can still be read after the
  // break.
  EXPECT_EQ(0, joint->kind);
  EXPECT_EQ(nullptr, joint->limits);
  EXPECT_EQ(1, a->body->world_intersect);
  EXPECT_EQ(KQ_WEAKNESS_KEEP, BreakJoint(NULL, NULL, 0, 1.0f));

  // The deferred break makes no world joint.
  kqLump* c = Object("c");
  // The answer is 1 even where there is nothing to restore, both for an object without a world
  // joint and for a null object.
  EXPECT_EQ(1, DeferredJointBreak(c, NULL));
  EXPECT_EQ(nullptr, c->body->world_joint);
  EXPECT_EQ(1, DeferredJointBreak(NULL, NULL));
}

TEST_F(DynJoints, StartUpRegistersTheFourNamesOnce) {
  const struct {
    const char* name;
    kqJointWeaknessCallback function;
  } names[] = {
      {"ConstraintTorqueWeaknessCallBack", ConstraintTorqueWeaknessCallBack},
      {"ConstraintTorqueWeaknessNoTwistCallBack", ConstraintTorqueWeaknessNoTwistCallBack},
      {"ConstraintForceWeaknessCallBack", ConstraintForceWeaknessCallBack},
      {"BreakJoint", BreakJoint},
  };
  for (const auto& n : names)
    EXPECT_EQ(reinterpret_cast<kqCallbackFunction>(n.function), kq_FindCallback(n.name)) << n.name;
  // A start-up retried after a failure registers no name a second time.
  ASSERT_EQ(0, kq_Dynamics_Shutdown());
  // The changed table is a local copy, so the real order stays intact. The global pointer must be
  // set back before this array goes out of scope.
  kqDynStep steps[KQ_DYN_STARTUP_STEPS];
  memcpy(steps, kqgDyn_startup_order, sizeof steps);
  // The index is tied to the order of the start-up table: this step has to fail after three names
  // are registered and before BreakJoint is. If steps are added or moved ahead of it, the number
  // must follow.
  steps[14].run = [] { return (int)KQ_ERROR_NO_MEMORY; };
  kqgDyn_startup_steps = steps;
  EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Dynamics_Startup());
  kqgDyn_startup_steps = kqgDyn_startup_order;
  EXPECT_NE(nullptr, kq_FindCallback("ConstraintForceWeaknessCallBack"))
      << "the earlier three stay";
  EXPECT_EQ(nullptr, kq_FindCallback("BreakJoint"));
  EXPECT_EQ(0, kq_Dynamics_Shutdown()) << "releases what the failed start-up made";
  ASSERT_EQ(0, kq_Dynamics_Startup());
  int records = 0;
  for (const kqCallback* c = kq_FirstCallback(); c != NULL; c = c->next) records++;
  // The failed start-up left three names and the retry adds the fourth. Registering without a
  // check for existing names would give 3 + 4 = 7 records.
  EXPECT_EQ(4, records);
}

}  // namespace

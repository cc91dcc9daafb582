// Bodies falling, landing, stacking, swinging, rolling and sleeping through
// whole mechanics steps on a world of triangles, checked at every step as
// a physicist would: no penetration past the collision tolerance, no
// energy gained, resting bodies asleep and still, stacks standing, the
// pendulum's length and period, the rolling sphere's distance, and the
// triggers and collision events the objects get.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "kq_DynScenes.h"
#include "kq_PhysMemory.h"

namespace {

using namespace scenes;

// ---- Geometry in doubles -----------------------------------------------------------------

struct D3 {
  double x, y, z;
};
D3 Of(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Add(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Mul(D3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Len(D3 a) { return sqrt(Dot(a, a)); }

// A body's solid in the world: a box (centre, axes, half sizes) or a sphere.
struct Solid {
  bool sphere;
  D3 centre;
  D3 axis[3];
  double half[3];
  double radius;
};

Solid SolidOf(const kqPhysBody* b) {
  Solid s = {};
  const kqForm* f = b->shape->first;
  const kqM34& m = b->dyn_matrix;
  s.centre = Of(m.row[3]);
  for (int k = 0; k < 3; k++) s.axis[k] = Of(m.row[k]);
  if (f->type == KQ_FORM_SPHERE) {
    s.sphere = true;
    s.radius = f->sphere.radius;
    s.centre =
        Add(s.centre,
            Add(Add(Mul(s.axis[0], f->sphere.centre.v[0]), Mul(s.axis[1], f->sphere.centre.v[1])),
                Mul(s.axis[2], f->sphere.centre.v[2])));
  } else {
    for (int k = 0; k < 3; k++) s.half[k] = f->bounds.max.v[k];
  }
  return s;
}

// The lowest signed distance of the solid to the plane through the origin
// with unit normal n.
double PlaneClearance(const Solid& s, D3 n) {
  const double c = Dot(s.centre, n);
  if (s.sphere) return c - s.radius;
  double reach = 0;
  for (int k = 0; k < 3; k++) reach += s.half[k] * fabs(Dot(s.axis[k], n));
  return c - reach;
}

// How deep two solids overlap (0 or less: apart): the smallest overlap over
// the separating axes of two boxes, the nearest-point distance for spheres.
double Overlap(const Solid& a, const Solid& b) {
  if (a.sphere && b.sphere) return a.radius + b.radius - Len(Sub(a.centre, b.centre));
  if (a.sphere || b.sphere) {
    const Solid& s = a.sphere ? a : b;
    const Solid& box = a.sphere ? b : a;
    const D3 d = Sub(s.centre, box.centre);
    D3 nearest = box.centre;
    bool inside = true;
    double least = 1e300;
    for (int k = 0; k < 3; k++) {
      double t = Dot(d, box.axis[k]);
      least = std::min(least, box.half[k] - fabs(t));
      if (t > box.half[k]) t = box.half[k], inside = false;
      if (t < -box.half[k]) t = -box.half[k], inside = false;
      nearest = Add(nearest, Mul(box.axis[k], t));
    }
    if (inside) return s.radius + least;
    return s.radius - Len(Sub(s.centre, nearest));
  }
  const D3 d = Sub(b.centre, a.centre);
  double best = 1e300;
  auto test = [&](D3 axis) {
    const double len = Len(axis);
    if (len < 1e-9) return;
    axis = Mul(axis, 1.0 / len);
    double ra = 0, rb = 0;
    for (int k = 0; k < 3; k++) {
      ra += a.half[k] * fabs(Dot(a.axis[k], axis));
      rb += b.half[k] * fabs(Dot(b.axis[k], axis));
    }
    best = std::min(best, ra + rb - fabs(Dot(d, axis)));
  };
  for (int i = 0; i < 3; i++) {
    test(a.axis[i]);
    test(b.axis[i]);
    for (int j = 0; j < 3; j++) test(Cross(a.axis[i], b.axis[j]));
  }
  return best;
}

// Kinetic and potential energy of one body (the centre of mass at its
// origin): 1/2 m v.v + 1/2 w.Iw (spin and moments in the body's axes) + m g y.
double Energy(const kqPhysBody* b) {
  const D3 v = Of(b->velocity), w = Of(b->omega), i = Of(b->moments);
  return 0.5 * b->mass * Dot(v, v) + 0.5 * (i.x * w.x * w.x + i.y * w.y * w.y + i.z * w.z * w.z) +
         b->mass * kGravity * b->dyn_matrix.row[3].v[1];
}

// ---- The scenes and what each must show ----------------------------------------------------

struct SceneCase {
  SceneKind kind;
  int steps;
  // Steps after landing by which every body sleeps; 0: the scene does not
  // come to rest.
  int asleep_within;
  bool stands;  // every body stays within 0.05 of its start
  // Why the scene cannot pass yet; NULL when it must.
  const char* open = NULL;
  // Held by a joint from the start: the sleep limit counts from the first step.
  bool held = false;
};

std::ostream& operator<<(std::ostream& os, const SceneCase& c) {
  return os << SceneInfos()[c.kind].name;
}

const int kSecond = 25;  // steps
const SceneCase kCases[] = {
    {kDrop, 6 * kSecond, 3 * kSecond, false},
    {kStack2, 8 * kSecond, 5 * kSecond, true},
    {kStack5, 8 * kSecond, 5 * kSecond, true},
    {kStack10, 8 * kSecond, 5 * kSecond, true},
    {kPyramid, 8 * kSecond, 5 * kSecond, true},
    {kPendulum, 8 * kSecond, 0, false},
    // A lone body without world contact that is slow enough is still and
    // rests at once, without the countdown of bodies on the world.
    {kSlowPendulum, 2 * kSecond, 1, true, NULL, true},
    {kChain, 8 * kSecond, 3 * kSecond, false},
    {kSlope, 2 * kSecond, 0, false},
    {kSleepers, 8 * kSecond, 3 * kSecond, false},
};

// The objects hung under another one (their joint keeps them apart from
// their parent, so the pair is not an overlap).
bool Jointed(const kqPhysBody* a, const kqPhysBody* b) { return a->parent == b || b->parent == a; }

class Scenes : public ::testing::TestWithParam<SceneCase> {
protected:
  void SetUp() override {
    ASSERT_EQ(0, scene_.Start());
    BuildScene(scene_, GetParam().kind);
  }
  void TearDown() override { EXPECT_TRUE(scene_.Stop()) << "back at the memory baseline"; }

  // The ground's unit normal (the scenes' planes pass through the origin).
  D3 Up() const {
    if (GetParam().kind != kSlope) return {0, 1, 0};
    const double a = kSlopeDegrees * 0.017453292519943295;
    return {sin(a), cos(a), 0};
  }
  double TotalMass() const {
    double m = 0;
    for (size_t i = 0; i < scene_.objects().size(); i++) m += scene_.body(i)->mass;
    return m;
  }
  double TotalEnergy() const {
    double e = 0;
    for (size_t i = 0; i < scene_.objects().size(); i++) e += Energy(scene_.body(i));
    return e;
  }
  // No solid deeper than the tolerance into the ground or into another.
  void ExpectNoPenetration() {
    const size_t n = scene_.objects().size();
    std::vector<Solid> solids;
    for (size_t i = 0; i < n; i++) solids.push_back(SolidOf(scene_.body(i)));
    for (size_t i = 0; i < n; i++) {
      EXPECT_GE(PlaneClearance(solids[i], Up()), -kTolerance)
          << "body " << i << " in the ground at step " << scene_.step();
      for (size_t j = i + 1; j < n; j++) {
        if (Jointed(scene_.body(i), scene_.body(j))) continue;
        EXPECT_LE(Overlap(solids[i], solids[j]), kTolerance)
            << "bodies " << i << " and " << j << " at step " << scene_.step();
      }
    }
  }

  Scene scene_;
};

// Every step: penetration, energy (swinging bodies at their turning
// points), sleep, stillness while asleep, stacks standing; at the end:
// everything asleep in time with trigger 19 once per body.
TEST_P(Scenes, StepByStep) {
  const SceneCase& c = GetParam();
  if (c.open != NULL) GTEST_SKIP() << c.open;
  const size_t n = scene_.objects().size();
  ASSERT_GT(n, 0u);
  const double start_energy = TotalEnergy();
  const double allowed = start_energy + 0.01 * fabs(start_energy) + 0.02 * TotalMass();
  const bool swings = c.kind == kPendulum;
  std::vector<kqM34> start(n);
  for (size_t i = 0; i < n; i++) start[i] = scene_.body(i)->dyn_matrix;
  // The first step at which any body touched something: every body must
  // sleep within its limit from then.
  int landed = c.held ? 0 : -1;
  std::vector<int> asleep_since(n, -1);
  std::vector<std::vector<uint32_t>> asleep_state(n, std::vector<uint32_t>(kStateWords));
  double last_vx = 0;
  for (int k = 0; k < c.steps; k++) {
    scene_.Step();
    if (::testing::Test::HasFailure()) break;
    ExpectNoPenetration();
    const double e = TotalEnergy();
    const double vx = scene_.body(0)->velocity.v[0];
    const bool turning = k > 0 && ((vx > 0) != (last_vx > 0));
    last_vx = vx;
    if (!swings || turning) {
      EXPECT_LE(e, allowed) << "energy gained by step " << k;
    }
    for (size_t i = 0; i < n; i++) {
      const kqPhysBody* b = scene_.body(i);
      if (landed < 0 && b->contact_kinds != 0) landed = k;
      if (c.stands) {
        const D3 drift = Sub(Of(b->dyn_matrix.row[3]), Of(start[i].row[3]));
        EXPECT_LT(Len(drift), 0.05) << "body " << i << " drifted by step " << k;
      }
      uint32_t words[kStateWords];
      StateWords(b, words);
      if (!b->asleep) {
        asleep_since[i] = -1;
        continue;
      }
      if (asleep_since[i] < 0) {
        asleep_since[i] = k;
        asleep_state[i].assign(words, words + kStateWords);
        for (int w = 12; w < kStateWords; w++) EXPECT_EQ(0u, words[w]) << "body " << i;
        continue;
      }
      EXPECT_TRUE(std::equal(words, words + kStateWords, asleep_state[i].begin()))
          << "body " << i << " moved while asleep at step " << k;
    }
  }
  if (c.asleep_within == 0) return;
  ASSERT_GE(landed, 0) << "nothing ever touched anything";
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(testing::Message() << "body " << i);
    if (c.kind == kSleepers && i == 0) continue;  // never woken; below
    ASSERT_GE(asleep_since[i], 0) << "awake at the end";
    EXPECT_LE(asleep_since[i] - landed, c.asleep_within);
    const std::vector<int>& slept = scene_.log(i).slept;
    ASSERT_EQ(1u, slept.size()) << "trigger 19 once";
    EXPECT_EQ(asleep_since[i], slept[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Physics, Scenes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                           return std::string(SceneInfos()[info.param.kind].name);
                         });

// ---- Scene by scene ----------------------------------------------------------------------

class SceneOf : public ::testing::Test {
protected:
  void Build(SceneKind kind) {
    ASSERT_EQ(0, scene_.Start());
    BuildScene(scene_, kind);
  }
  void TearDown() override { EXPECT_TRUE(scene_.Stop()) << "back at the memory baseline"; }
  // The events delivered for the object whose normal in its own space lies
  // along +y.
  int UpwardEvents(const kqLump* object) const {
    int n = 0;
    for (const EventSide& e : scene_.events())
      if (e.object == object && e.normal.v[1] > 0.98f) n++;
    return n;
  }
  Scene scene_;
};

// The dropped box's landing is a collision event: trigger 17 for the box,
// the event's normal up in the box's frame.
TEST_F(SceneOf, ADroppedBoxGetsItsCollisionEvent) {
  Build(kDrop);
  for (int k = 0; k < 2 * kSecond; k++) scene_.Step();
  EXPECT_FALSE(scene_.log(0).collided.empty()) << "trigger 17";
  EXPECT_GT(UpwardEvents(scene_.object(0)), 0);
  for (const EventSide& e : scene_.events()) EXPECT_TRUE(e.other == NULL) << "only the world";
}

// A box across two boxes that stand 0.05 apart on the ground: the top one
// rests on both supports at once, so no corner push tips it; the three
// stay where they were put, hardly turning, and sleep within 5 s.
TEST_F(SceneOf, ABoxAcrossTwoSupportsRestsWithoutTilting) {
  ASSERT_EQ(0, scene_.Start());
  scene_.FlatGround();
  Pyramid(scene_, 2, 0.0f);
  ASSERT_EQ(3u, scene_.objects().size());
  std::vector<D3> start;
  for (size_t i = 0; i < 3; i++) start.push_back(Of(scene_.body(i)->dyn_matrix.row[3]));
  for (int k = 0; k < 5 * kSecond; k++) {
    scene_.Step();
    for (size_t i = 0; i < 3; i++) {
      const kqPhysBody* b = scene_.body(i);
      EXPECT_LT(Len(Of(b->omega)), 0.05) << "body " << i << " turning at step " << k;
      EXPECT_LT(Len(Sub(Of(b->dyn_matrix.row[3]), start[i])), 0.01)
          << "body " << i << " moved by step " << k;
    }
  }
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(1, scene_.body(i)->asleep) << "body " << i;
    EXPECT_EQ(1u, scene_.log(i).slept.size()) << "body " << i;
  }
}

// A pendulum keeps its arm and swings with the period of a physical
// pendulum, 2 pi sqrt(I_pivot / (m g d)) (within 5 %: the 30 degree
// amplitude lengthens it by 1.7 %).
TEST_F(SceneOf, APendulumKeepsItsArmAndPeriod) {
  Build(kPendulum);
  const kqPhysBody* b = scene_.body(0);
  const D3 pivot = {0, kPendulumPivotY, 0};
  std::vector<double> turns;  // times where the swing turns back at +x
  double last_vx = 0;
  for (int k = 0; k < 8 * kSecond; k++) {
    scene_.Step();
    const double arm = Len(Sub(Of(b->dyn_matrix.row[3]), pivot));
    EXPECT_NEAR(kPendulumArm, arm, 0.01) << "step " << k;
    const double vx = b->velocity.v[0];
    if (k > 0 && last_vx > 0 && vx <= 0) turns.push_back((k + 1) * (double)kStep);
    last_vx = vx;
    EXPECT_EQ(0, b->asleep) << "a swinging pendulum stays awake, step " << k;
  }
  ASSERT_GE(turns.size(), 3u);
  const double m = b->mass, d = kPendulumArm;
  const double i_pivot = b->moments.v[2] + m * d * d;
  const double expected = 2 * 3.14159265358979323846 * sqrt(i_pivot / (m * kGravity * d));
  const double period = (turns.back() - turns.front()) / (double)(turns.size() - 1);
  EXPECT_NEAR(expected, period, 0.05 * expected);
}

// A sphere on a 25 degree slope rolls: its distance along the slope lies
// between 0.9 x rolling without slip, 1/2 (5/7) g sin(a) t^2, and sliding
// without friction (1/2 g sin(a) t^2, as the step integrates it: g sin(a)
// dt^2 n(n+1)/2 after n steps), and it never spins faster than it rolls
// (within 1 %: friction is resolved once at the end of each step).
TEST_F(SceneOf, ASphereRollsDownASlope) {
  Build(kSlope);
  const kqPhysBody* b = scene_.body(0);
  const double a = kSlopeDegrees * 0.017453292519943295;
  const D3 down = {cos(a), -sin(a), 0};
  const D3 start = Of(b->dyn_matrix.row[3]);
  const double g = kGravity * sin(a);
  for (int k = 0; k < 2 * kSecond; k++) {
    scene_.Step();
    const double t = (k + 1) * (double)kStep;
    const double s = Dot(Sub(Of(b->dyn_matrix.row[3]), start), down);
    EXPECT_GE(s, 0.9 * 0.5 * (5.0 / 7.0) * g * t * t) << "step " << k;
    EXPECT_LE(s, 0.5 * g * t * (t + kStep) + 1e-4) << "step " << k;
    EXPECT_LE(Len(Of(b->omega)) * kRollerRadius, 1.01 * Len(Of(b->velocity)) + 1e-3)
        << "step " << k;
  }
}

// Of two sleepers the one a falling box lands on wakes (trigger 18) and
// the other does not; both sleep again, and the box's event reaches
// trigger 17 with its normal up in the box's frame.
TEST_F(SceneOf, TheSleeperHitByABoxWakesAndSleepsAgain) {
  Build(kSleepers);
  kqPhysBody* left = scene_.body(0);
  kqPhysBody* right = scene_.body(1);
  ASSERT_EQ(1, left->asleep);
  ASSERT_EQ(1, right->asleep);
  bool right_woke = false;
  for (int k = 0; k < 8 * kSecond; k++) {
    scene_.Step();
    EXPECT_EQ(1, left->asleep) << "step " << k;
    right_woke = right_woke || right->asleep == 0;
  }
  EXPECT_TRUE(right_woke);
  EXPECT_TRUE(scene_.log(0).moved.empty()) << "the other sleeper gets no trigger 18";
  EXPECT_TRUE(scene_.log(0).slept.empty());
  EXPECT_FALSE(scene_.log(1).moved.empty()) << "the hit sleeper gets trigger 18";
  EXPECT_EQ(1u, scene_.log(1).slept.size()) << "and sleeps again";
  EXPECT_EQ(1, right->asleep);
  EXPECT_EQ(1, scene_.body(2)->asleep);
  EXPECT_FALSE(scene_.log(2).collided.empty()) << "trigger 17 for the box";
  EXPECT_GT(UpwardEvents(scene_.object(2)), 0);
}

// ---- A joint that breaks under torque ----------------------------------------------------

int g_torque_calls = 0;
int CountedTorqueBreak(kqLump* object, kqLump* other, int angular, float strength) {
  g_torque_calls++;
  return ConstraintTorqueWeaknessCallBack(object, other, angular, strength);
}
int CountedNoTwistBreak(kqLump* object, kqLump* other, int angular, float strength) {
  g_torque_calls++;
  return ConstraintTorqueWeaknessNoTwistCallBack(object, other, angular, strength);
}

// A box high above the ground on a world joint that holds its rotation,
// spinning at 5 rad/s about one of its axes, with a weak angular half.
kqLump* WeaklyHeldSpinner(Scene& scene, float threshold, kqJointWeaknessCallback callback,
                          kqV3 spin) {
  scene.FlatGround();
  kqLump* box = scene.Cube(At(0, 10, 0));
  kqPhysJoint* joint = NULL;
  kq_Joint_GetOrCreate(box, NULL, &joint);
  joint->kind = KQ_JOINT_ANGULAR_FIXED << 8;
  joint->weakness = kq_PhysWeakness_Alloc(joint);
  joint->weakness->angular.threshold = threshold;
  joint->weakness->angular.callback = callback;
  box->body->omega = spin;
  g_torque_calls = 0;
  return box;
}

// The spinner stepped through the mechanics step: a weak angular half lets go in the first pass
// (the callback once, the spin kept, the rotation freed) and the next step's start holds the
// rotation again where it then is; a strong half stops the spin and calls nothing.
TEST(SceneJointBreak, ATorqueBreaksAWeakJointAndTheNextStepHoldsItAgain) {
  for (const float threshold : {0.01f, 1e6f}) {
    SCOPED_TRACE(testing::Message() << "threshold " << threshold);
    const bool weak = threshold < 1.0f;
    Scene scene;
    ASSERT_EQ(0, scene.Start());
    kqLump* box = WeaklyHeldSpinner(scene, threshold, CountedTorqueBreak, V(0, 5, 0));
    kqPhysJoint* joint = box->body->world_joint;
    ASSERT_TRUE(joint != NULL);
    MechanicsStep(40, 0);
    const kqPhysBody* b = box->body;
    if (!weak) {
      EXPECT_EQ(0, g_torque_calls);
      EXPECT_LT(fabsf(b->omega.v[1]), 0.05f) << "the joint stops the spin";
      EXPECT_EQ(KQ_JOINT_ANGULAR_FIXED, KQ_JOINT_ANGULAR_KIND(joint->kind));
      EXPECT_TRUE(scene.Stop());
      continue;
    }
    EXPECT_EQ(1, g_torque_calls);
    EXPECT_GE(b->omega.v[1], 0.9f * 5.0f) << "the spin is kept";
    EXPECT_EQ(0, KQ_JOINT_ANGULAR_KIND(joint->kind)) << "the rotation is free";
    const kqM34 turned = b->dyn_matrix;
    EXPECT_GT(fabsf(turned.row[0].v[2]), 0.1f) << "it turned in the step";
    MechanicsStep(40, 40);
    EXPECT_EQ(1, g_torque_calls);
    EXPECT_EQ(KQ_JOINT_ANGULAR_FIXED, KQ_JOINT_ANGULAR_KIND(joint->kind)) << "held again";
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(turned.row[r].v[c], b->dyn_matrix.row[r].v[c], 1e-4f) << "where it was";
    EXPECT_EQ(threshold, joint->weakness->angular.threshold) << "the weakness is back";
    EXPECT_TRUE(scene.Stop());
  }
}

// The no-twist variant lets the box turn but about its Y axis, which it
// keeps held: a box spinning about X turns on through the pass, and the
// step's end holds the rotation again where the pass left it, stops the box
// and restores the weakness.
TEST(SceneJointBreak, ANoTwistBreakFreesAllButTheYAxisUntilTheStepEnds) {
  Scene scene;
  ASSERT_EQ(0, scene.Start());
  kqLump* box = WeaklyHeldSpinner(scene, 0.01f, CountedNoTwistBreak, V(5, 0, 0));
  const kqPhysJoint* joint = box->body->world_joint;
  ASSERT_TRUE(joint != NULL);
  const kqPhysBody* b = box->body;
  MechanicsStep(40, 0);
  EXPECT_EQ(1, g_torque_calls);
  EXPECT_EQ(KQ_JOINT_ANGULAR_FIXED, KQ_JOINT_ANGULAR_KIND(joint->kind)) << "held at the step end";
  EXPECT_GT(fabsf(b->dyn_matrix.row[1].v[2]), 0.1f) << "it turned about X in the pass";
  EXPECT_NEAR(1.0f, b->dyn_matrix.row[0].v[0], 1e-4f) << "about X only";
  EXPECT_EQ(0.0f, b->omega.v[0]) << "stopped at the step end";
  EXPECT_EQ(0.01f, joint->weakness->angular.threshold) << "the weakness is back";
  const kqM34 held = b->dyn_matrix;
  MechanicsStep(40, 40);
  EXPECT_EQ(1, g_torque_calls) << "a held box is not loaded again";
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(held.row[r].v[c], b->dyn_matrix.row[r].v[c], 1e-4f);
  EXPECT_TRUE(scene.Stop());
}

}  // namespace

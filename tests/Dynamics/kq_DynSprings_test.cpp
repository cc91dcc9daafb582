// Springs checked as a physicist would: equal and opposite impulses that
// keep the momenta, the period of a stepped oscillator and no energy gained,
// dampers and frictions that never reverse the motion, torsion that counts
// its turns; the list, template copies and deletion from a break callback.
#include <gtest/gtest.h>

#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynSceneFixture.h"
#include "kq_DynSprings.h"

namespace {

float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
kqV3 Rot(const kqV3& d, const kqM34& m) {
  kqV3 o;
  for (int j = 0; j < 3; j++)
    o.v[j] = d.v[0] * m.row[0].v[j] + d.v[1] * m.row[1].v[j] + d.v[2] * m.row[2].v[j];
  return o;
}
kqV3 At(const kqV3& p, const kqM34& m) {
  kqV3 o = Rot(p, m);
  for (int j = 0; j < 3; j++) o.v[j] += m.row[3].v[j];
  return o;
}
kqV3 Cross(const kqV3& a, const kqV3& b) {
  kqV3 o;
  kq_V3_Cross(&o, &a, &b);
  return o;
}
kqV3 PointVelocity(const kqPhysBody* b, const kqV3& p) {
  const kqV3 r = {{p.v[0] - b->com.v[0], p.v[1] - b->com.v[1], p.v[2] - b->com.v[2]}};
  const kqV3 w = Rot(Cross(b->omega, r), b->dyn_matrix);
  return V(b->velocity.v[0] + w.v[0], b->velocity.v[1] + w.v[1], b->velocity.v[2] + w.v[2]);
}

class DynSprings : public DynScene {
protected:
  // The spring pool lives for the program: made before the baseline.
  void Prepare() override {
    kqPhysBody body = {};
    kq_Spring_Delete(kq_Spring_Create(&body));
  }
  kqSpring* Spring(kqLump* a, kqLump* b, int type) {
    kqSpring* s = kq_Spring_Create(a->body);
    EXPECT_NE(nullptr, s);
    s->first = a;
    s->second = b;
    s->type = type;
    return s;
  }
};

TEST_F(DynSprings, ListsCreateDeleteAndBadInput) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqSpring* s1 = Spring(a, b, KQ_SPRING_LINEAR);
  kqSpring* s2 = Spring(b, NULL, KQ_SPRING_LINEAR);
  kqSpring* s3 = Spring(a, NULL, KQ_SPRING_ALIGNMENT);
  EXPECT_EQ(s1, kqgSprings);
  EXPECT_EQ(s2, s1->next);
  EXPECT_EQ(s3, s2->next);
  EXPECT_EQ(s1, a->body->springs);
  EXPECT_EQ(s3, s1->next_of_object);
  EXPECT_EQ(nullptr, s1->break_callback);
  EXPECT_EQ(0u, s1->active);
  EXPECT_EQ(KQ_ERROR_DYN_UNKNOWN_SPRING, kq_Spring_Delete(NULL));
  kqSpring stray = {};
  EXPECT_EQ(KQ_ERROR_DYN_UNKNOWN_SPRING, kq_Spring_Delete(&stray));
  EXPECT_EQ(nullptr, kq_Spring_Create(NULL));
  EXPECT_EQ(0, kq_DynObject_HasActiveSpring(a));
  s3->active = 1;
  EXPECT_EQ(1, kq_DynObject_HasActiveSpring(a));
  EXPECT_EQ(0, kq_DynObject_HasActiveSpring(b));
  EXPECT_EQ(0, kq_DynObject_HasActiveSpring(NULL));
  // Deleting b's springs takes s1 (b second) and s2 (b first).
  EXPECT_EQ(0, kq_Springs_DeleteForElement(b));
  EXPECT_EQ(s3, kqgSprings);
  EXPECT_EQ(nullptr, s3->next);
  EXPECT_EQ(s3, a->body->springs);
  EXPECT_EQ(nullptr, b->body->springs);
  kqSpring* s4 = Spring(a, NULL, KQ_SPRING_LINEAR);
  EXPECT_EQ(s4, s3->next) << "appended after the last one left";
  // A spring of an unknown type or with a field that is not finite does nothing.
  s4->type = 8;
  s4->stiffness = 100.0f;
  s4->rest_length = 5.0f;
  s3->type = KQ_SPRING_LINEAR;
  s3->stiffness = 100.0f;
  s3->rest_length = 1.0f / 0.0f;
  kq_Springs_Apply();
  EXPECT_EQ(0.0f, Dot(a->body->velocity, a->body->velocity));
  EXPECT_EQ(0.0f, Dot(a->body->omega, a->body->omega));
}

// (A, B or the world) on the Part's own edge cases.
TEST_F(DynSprings, EdgeCases) {
  kqLump* a = Object("a");
  // Coincident points: A is pushed with (F, 0, 0), F = -rest x stiffness.
  kqSpring* s = Spring(a, NULL, KQ_SPRING_LINEAR);
  s->stiffness = 10.0f;
  s->rest_length = 2.0f;
  a->body->mass = 4.0f;
  kq_Springs_Apply();
  EXPECT_FLOAT_EQ(-20.0f * 0.04f / 4.0f, a->body->velocity.v[0]);
  EXPECT_EQ(0.0f, a->body->velocity.v[1]);
  kq_Spring_Delete(s);

  // One degree out of line: not active, but A turns toward the line.
  a->body->velocity = V(0, 0, 0);
  s = Spring(a, NULL, KQ_SPRING_ALIGNMENT);
  s->stiffness = 1.0f;
  s->axis_a = V(0, 0, 1);
  const float one = 0.017453292f;
  s->axis_b = V(sinf(one), 0, cosf(one));
  kq_Springs_Apply();
  EXPECT_EQ(0u, s->active);
  EXPECT_GT(a->body->omega.v[1], 0.0f) << "z turns toward +x about +y";
  s->axis_b = V(sinf(3 * one), 0, cosf(3 * one));
  kq_Springs_Apply();
  EXPECT_EQ(1u, s->active) << "sin 3 degrees is above 0.02";
  kq_Spring_Delete(s);

  // A break callback that answers 12 does not cancel a linear damper.
  kqLump* b = Object("b");
  a->body->omega = V(0, 0, 0);
  a->body->mass = 1.0f;
  b->body->dyn_matrix.row[3] = V(3, 0, 0);
  b->body->velocity = V(1, 0, 0);
  s = Spring(a, b, KQ_SPRING_LINEAR_DAMPER);
  s->damping = 1.0f;
  s->break_callback = [](kqLump*, kqLump*, kqSpring*, float) { return 12; };
  kq_Springs_Apply();
  EXPECT_GT(a->body->velocity.v[0], 0.0f);
  const float v = a->body->velocity.v[0];
  s->break_callback = [](kqLump*, kqLump*, kqSpring*, float) { return 13; };
  kq_Springs_Apply();
  EXPECT_EQ(v, a->body->velocity.v[0]) << "13 cancels it";
  kq_Spring_Delete(s);

  // A detached first object with the world as second: skipped.
  s = Spring(a, NULL, KQ_SPRING_LINEAR);
  s->stiffness = 10.0f;
  s->rest_length = 2.0f;
  kqDynElement* const element = a->dyn_element;
  a->dyn_element = NULL;  // no element: not attached
  kq_Springs_Apply();
  a->dyn_element = element;
  EXPECT_EQ(v, a->body->velocity.v[0]);
}

TEST_F(DynSprings, TemplateCopiesNameTheParent) {
  kqLump* t = Object("template");
  kqLump* other = Object("other");
  kqSpring* s1 = Spring(t, other, KQ_SPRING_LINEAR);
  s1->stiffness = 3.0f;
  s1->point_b = V(1, 2, 3);
  s1->active = 1;
  s1->break_callback = [](kqLump*, kqLump*, kqSpring*, float) { return 0; };
  kqSpring* s2 = Spring(t, NULL, KQ_SPRING_TORSION);
  s2->turns = 2.0f;
  kqLump* parent = Object("parent");
  kqLump* o = Object("o");
  ASSERT_EQ(0, kq_DynObject_RemoveFromList(o));
  ASSERT_EQ(0, kq_DynObject_AttachChild(parent, o, NULL, NULL, 0x7));
  ASSERT_EQ(0, kq_Spring_CopyFromTemplate(o, t));
  const kqSpring* c1 = o->body->springs;
  ASSERT_NE(nullptr, c1);
  const kqSpring* c2 = c1->next_of_object;
  ASSERT_NE(nullptr, c2);
  EXPECT_EQ(nullptr, c2->next_of_object);
  EXPECT_EQ(o, c1->first);
  EXPECT_EQ(parent, c1->second);
  EXPECT_EQ(KQ_SPRING_LINEAR, c1->type);
  EXPECT_EQ(3.0f, c1->stiffness);
  EXPECT_EQ(3.0f, c1->point_b.v[2]);
  EXPECT_EQ(1u, c1->active);
  EXPECT_EQ(s1->break_callback, c1->break_callback);
  EXPECT_EQ(nullptr, c2->second) << "the world stays the world";
  EXPECT_EQ(2.0f, c2->turns);
  EXPECT_EQ(KQ_ERROR_DYN_NOT_DYNAMIC, kq_Spring_CopyFromTemplate(NULL, t));
}

// Two free bodies on a linear spring with off-centre points: each pass
// keeps the total linear momentum and the angular momentum about the origin.
TEST_F(DynSprings, ALinearSpringKeepsBothMomenta) {
  TestRandom r = {17};
  const kqM34 fa = r.Frame(2.0f), fb = r.Frame(2.0f);
  kqLump* a = Object("a", &fa);
  kqLump* b = Object("b", &fb);
  kqPhysBody* bodies[2] = {a->body, b->body};
  for (kqPhysBody* body : bodies) {
    body->mass = r.In(1.0f, 3.0f);
    body->moments = V(r.In(0.5f, 2), r.In(0.5f, 2), r.In(0.5f, 2));
    body->com = r.Vector(0.3f);
    body->velocity = r.Vector(1.0f);
    body->omega = r.Vector(1.0f);
  }
  kqSpring* s = Spring(a, b, KQ_SPRING_LINEAR);
  s->stiffness = 40.0f;
  s->rest_length = 0.5f;
  s->point_a = V(0.7f, -0.4f, 0.2f);
  s->point_b = V(-0.3f, 0.6f, 0.5f);
  auto momenta = [&](double p[3], double l[3]) {
    for (int i = 0; i < 3; i++) p[i] = l[i] = 0.0;
    for (const kqPhysBody* body : bodies) {
      const kqV3 c = At(body->com, body->dyn_matrix);
      const kqV3 mv = V(body->mass * body->velocity.v[0], body->mass * body->velocity.v[1],
                        body->mass * body->velocity.v[2]);
      const kqV3 spin =
          Rot(V(body->moments.v[0] * body->omega.v[0], body->moments.v[1] * body->omega.v[1],
                body->moments.v[2] * body->omega.v[2]),
              body->dyn_matrix);
      const kqV3 orbit = Cross(c, mv);
      for (int i = 0; i < 3; i++) {
        p[i] += mv.v[i];
        l[i] += orbit.v[i] + spin.v[i];
      }
    }
  };
  double p0[3], l0[3];
  momenta(p0, l0);
  for (int pass = 0; pass < 50; pass++) {
    kq_Springs_Apply();
    double p[3], l[3];
    momenta(p, l);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(p0[i], p[i], 1e-4) << "pass " << pass;
      EXPECT_NEAR(l0[i], l[i], 1e-4) << "pass " << pass;
    }
  }
  EXPECT_GT(fabs(a->body->velocity.v[0] - 0.0), 0.0) << "the spring acted";
}

// Stepped through the mechanics: the period 2 pi sqrt(mu / k) within 2 %,
// and no period's largest energy above the first period's by 1 %.
TEST_F(DynSprings, ASteppedOscillatorKeepsItsPeriodAndGainsNoEnergy) {
  const kqM34 fa = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{-5.5f, 0, 0}}}};
  const kqM34 fb = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{5.5f, 0, 0}}}};
  kqLump* a = Object("a", &fa);
  kqLump* b = Object("b", &fb);
  a->body->mass = 1.0f;
  b->body->mass = 3.0f;
  const float k = 0.5f;  // mu = 0.75, w = 0.816: w x 0.04 below 0.05
  kqSpring* s = Spring(a, b, KQ_SPRING_LINEAR);
  s->stiffness = k;
  s->rest_length = 10.0f;
  const double mu = 0.75, period = 2.0 * 3.14159265358979 * sqrt(mu / k);
  auto energy = [&]() {
    const kqPhysBody* ba = a->body;
    const kqPhysBody* bb = b->body;
    const double dx = bb->dyn_matrix.row[3].v[0] - ba->dyn_matrix.row[3].v[0] - 10.0;
    return 0.5 * ba->mass * Dot(ba->velocity, ba->velocity) +
           0.5 * bb->mass * Dot(bb->velocity, bb->velocity) + 0.5 * k * dx * dx;
  };
  std::vector<double> crossings;  // where the relative speed turns from + to -
  std::vector<double> peaks(21, 0.0);
  float last = 0.0f;
  const int steps = (int)(20.5 * period / 0.04);
  for (int i = 0; i < steps; i++) {
    MechanicsStep(40, (uint32_t)i * 40);
    const float rel = b->body->velocity.v[0] - a->body->velocity.v[0];
    if (last > 0.0f && rel <= 0.0f) crossings.push_back((i + 1) * 0.04);
    last = rel;
    const int n = (int)(((i + 1) * 0.04) / period);
    if (n < 21) peaks[n] = std::max(peaks[n], energy());
  }
  ASSERT_GE(crossings.size(), 20u);
  const double measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
  EXPECT_NEAR(period, measured, 0.02 * period);
  for (int n = 1; n < 20; n++) EXPECT_LE(peaks[n], peaks[0] * 1.01) << "period " << n;
  EXPECT_GT(peaks[0], 0.1) << "it oscillated";
}

// Dampers and frictions bring the relative speed of the points toward 0
// and never past it, whatever the damping or the force.
TEST_F(DynSprings, DampersAndFrictionsNeverReverseTheMotion) {
  const int types[] = {KQ_SPRING_LINEAR_DAMPER, KQ_SPRING_FRICTION_DAMPER};
  for (int type : types) {
    kqLump* a = Object("a");
    const kqM34 fb = {{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{2, 1, 0}}}};
    kqLump* b = Object("b", &fb);
    b->body->velocity = V(3, 1, -2);
    b->body->omega = V(0.5f, 2, 1);
    a->body->com = V(0.1f, 0.2f, 0);
    kqSpring* s = Spring(a, b, type);
    s->damping = 1e6f;
    s->friction_force = 1e6f;
    s->point_a = V(0.3f, -0.2f, 0.1f);
    s->point_b = V(-0.1f, 0.2f, 0.3f);
    float before = 0.0f;
    for (int pass = 0; pass < 10; pass++) {
      const kqV3 pa = At(s->point_a, a->body->dyn_matrix), pb = At(s->point_b, b->body->dyn_matrix);
      kqV3 n = V(pb.v[0] - pa.v[0], pb.v[1] - pa.v[1], pb.v[2] - pa.v[2]);
      const float len = sqrtf(Dot(n, n));
      n = V(n.v[0] / len, n.v[1] / len, n.v[2] / len);
      const kqV3 va = PointVelocity(a->body, s->point_a), vb = PointVelocity(b->body, s->point_b);
      const float rel = Dot(V(vb.v[0] - va.v[0], vb.v[1] - va.v[1], vb.v[2] - va.v[2]), n);
      if (pass == 0) {
        EXPECT_GT(rel, 0.5f);
      } else {
        EXPECT_GE(rel, -1e-4f * fabsf(before)) << "type " << type << " pass " << pass;
        EXPECT_LE(rel, before + 1e-5f) << "type " << type << " pass " << pass;
      }
      before = rel;
      kq_Springs_Apply();
    }
    EXPECT_LT(fabsf(before), 1e-3f) << "type " << type << " stopped the pair";
    kq_Spring_Delete(s);
  }
}

TEST_F(DynSprings, AngularFrictionAndDamperStopASpinWithoutReversingIt) {
  const struct {
    int type;
    float limit;
    int passes_to_stop;
  } cases[] = {{KQ_SPRING_ANGULAR_FRICTION, 1e6f, 1},
               {KQ_SPRING_ANGULAR_FRICTION, 10.0f, 25},  // 0.4 / 2 per pass from 5
               {KQ_SPRING_ANGULAR_DAMPER, 1e6f, 1}};
  for (const auto& c : cases) {
    kqLump* a = Object("a");
    a->body->moments = V(2, 2, 2);
    a->body->omega = V(0, 0, 5);
    kqSpring* s = Spring(a, NULL, c.type);
    s->axis_a = V(0, 0, 1);
    s->axis_b = V(0, 0, 1);
    s->torque_limit = c.limit;
    s->damping = c.limit;
    s->break_threshold = 1e9f;
    float last = 5.0f;
    for (int pass = 1; pass <= 30; pass++) {
      kq_Springs_Apply();
      const float w = a->body->omega.v[2];
      EXPECT_GE(w, -1e-5f) << "type " << c.type << " pass " << pass;
      EXPECT_LE(w, last);
      if (pass >= c.passes_to_stop) {
        EXPECT_NEAR(0.0f, w, 1e-5f) << "type " << c.type;
      } else {
        EXPECT_GT(w, 0.0f) << "type " << c.type << " the limit holds";
      }
      last = w;
    }
    kq_Spring_Delete(s);
  }
  // Axes that cancel give nothing; a moment of 0 leaves that axis alone.
  kqLump* a = Object("a");
  a->body->omega = V(1, 1, 5);
  a->body->moments = V(0, 1, 1);
  kqSpring* s = Spring(a, NULL, KQ_SPRING_ANGULAR_FRICTION);
  s->axis_a = V(0, 0, 1);
  s->axis_b = V(0, 0, -1);
  s->torque_limit = 1e6f;
  kq_Springs_Apply();
  EXPECT_EQ(5.0f, a->body->omega.v[2]);
  s->axis_b = V(1, 0, 0);  // n = (1, 0, 1) / sqrt 2
  kq_Springs_Apply();
  EXPECT_EQ(1.0f, a->body->omega.v[0]) << "moment 0";
  EXPECT_TRUE(a->body->omega.v[2] == a->body->omega.v[2]) << "no NaN";
}

// A torsion spring wound through pi twice counts two turns, and its torque
// is then 4 pi x stiffness (the angle back at 0).
TEST_F(DynSprings, TorsionCountsItsTurns) {
  kqLump* a = Object("a");
  kqSpring* s = Spring(a, NULL, KQ_SPRING_TORSION);
  s->stiffness = 3.0f;
  s->axis_a = s->axis_b = V(0, 0, 1);
  s->reference_a = s->reference_b = V(1, 0, 0);
  s->break_threshold = 1e9f;
  for (int step = 1; step <= 12; step++) {  // 12 x 60 degrees
    kq_M34_Copy(&a->body->dyn_matrix, kq_M34_Identity());
    kq_M33_RotationZ(&a->body->dyn_matrix, 60.0f * step);
    a->body->omega = V(0, 0, 0);
    kq_Springs_Apply();
  }
  EXPECT_EQ(2.0f, fabsf(s->turns));
  EXPECT_NEAR(0.0f, s->last_angle, 1e-4f);
  // The torque's impulse over the step, divided by the unit moment.
  EXPECT_NEAR(4.0f * 3.14159265f * 3.0f * 0.04f, fabsf(a->body->omega.v[2]), 1e-3f);
  EXPECT_NEAR(0.0f, a->body->omega.v[0], 1e-6f);
}

TEST_F(DynSprings, AngularDragPerAxisAndBetweenTwoBodies) {
  kqLump* a = Object("a");
  a->body->omega = V(2, 4, 8);
  kqSpring* s = Spring(a, NULL, KQ_SPRING_ANGULAR_DRAG);
  s->reference_a = V(0.5f, 0.25f, 1.0f);
  kq_Springs_Apply();
  EXPECT_EQ(1.0f, a->body->omega.v[0]);
  EXPECT_EQ(1.0f, a->body->omega.v[1]);
  EXPECT_EQ(8.0f, a->body->omega.v[2]);
  kq_Spring_Delete(s);
  // Between two bodies the drag is equal and opposite: the total spin of two
  // equal bodies stays, the difference shrinks.
  kqLump* b = Object("b");
  a->body->omega = V(0, 0, 4);
  b->body->omega = V(0, 0, 0);
  s = Spring(a, b, KQ_SPRING_ANGULAR_DRAG);
  s->damping = 5.0f;
  kq_Springs_Apply();
  EXPECT_FLOAT_EQ(4.0f, a->body->omega.v[2] + b->body->omega.v[2]);
  EXPECT_FLOAT_EQ(4.0f - 4.0f * 0.2f * 2.0f, a->body->omega.v[2] - b->body->omega.v[2]);
}

kqSpring* doomed = NULL;
int DeleteTheNext(kqLump*, kqLump*, kqSpring* spring, float) {
  kq_Spring_Delete(spring->next);
  kq_Spring_Delete(doomed);
  return 0;
}

// A break callback that deletes the next spring and another: the pass goes
// on with what is left and touches nothing freed.
TEST_F(DynSprings, ABreakCallbackMayDeleteTheNextSpring) {
  kqLump* a = Object("a");
  kqSpring* s1 = Spring(a, NULL, KQ_SPRING_LINEAR);
  s1->break_callback = DeleteTheNext;
  s1->rest_length = 1.0f;
  s1->stiffness = 1.0f;
  s1->break_threshold = 0.0f;
  Spring(a, NULL, KQ_SPRING_LINEAR);
  doomed = Spring(a, NULL, KQ_SPRING_LINEAR);
  kqSpring* s4 = Spring(a, NULL, KQ_SPRING_ALIGNMENT);
  s4->axis_a = V(0, 0, 1);
  s4->axis_b = V(1, 0, 0);
  s4->stiffness = 1.0f;
  kq_Springs_Apply();
  EXPECT_EQ(s4, s1->next);
  EXPECT_EQ(nullptr, s4->next);
  EXPECT_EQ(1u, s4->active) << "the last spring ran";
}

}  // namespace

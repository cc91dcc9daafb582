// The reach of a moving sphere or segment: a fixed edge it rules out is
// never hit by the swept tests it spares, on random edges placed about the
// boundary of the reach, near the origin and far from it.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

#include "kq_PhysCapsulePoints.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysSweeps.h"
#include "kq_PhysWorldColl.h"

namespace {

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }
kqV3 Add(kqV3 a, kqV3 b) { return V(a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]); }
kqV3 Scaled(kqV3 a, float s) { return V(a.v[0] * s, a.v[1] * s, a.v[2] * s); }

// Random edges about a moving form: one end near a place the form passes,
// pushed out by about its radius, the other end anywhere within a metre.
struct Maker {
  std::mt19937 rng{20261219u};
  float In(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  kqV3 Ball(float r) {
    for (;;) {
      const kqV3 p = V(In(-1, 1), In(-1, 1), In(-1, 1));
      const float l2 = p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2];
      if (l2 <= 1.0f && l2 > 1e-6f) return Scaled(p, r / sqrtf(l2));
    }
  }
  kqV3 Offset() {
    static const float kFar[] = {0.0f, 0.0f, 40.0f, 300.0f};
    const float far = kFar[rng() % 4];
    return V(In(-far, far), In(-far, far), In(-far, far));
  }
  // P near the place `at`, about `reach` out, and Q; some edges are short
  // or long, some run along the motion.
  void Edge(kqV3 at, float reach, kqV3 motion, kqV3* P, kqV3* Q) {
    *P = Add(at, Ball(reach + In(-0.05f, 0.6f)));
    const unsigned kind = rng() % 4;
    const kqV3 d = kind == 0 ? Scaled(motion, In(-2, 2)) : Ball(kind == 1 ? 0.01f : In(0.1f, 2.0f));
    *Q = Add(*P, d);
  }
};

kqForm SphereForm(float r) {
  kqForm s = {};
  s.type = KQ_FORM_SPHERE;
  s.sphere.radius = r;
  s.sphere.radius2 = r * r;
  return s;
}

struct Bodies {
  kqPhysBody fixed = {}, moving = {};
  kqM34 end_fixed, end_moving;
  Bodies() {
    for (kqPhysBody* b : {&fixed, &moving}) {
      b->dyn_matrix = *kq_M34_Identity();
      b->mass = 1.0f;
      b->ring_next = b;
    }
    end_fixed = fixed.dyn_matrix;
    end_moving = moving.dyn_matrix;
    fixed.transform = &end_fixed;
    moving.transform = &end_moving;
  }
};

enum { kTrials = 60000 };

// 1 when MovingCapsulePoints gives the world point p a contact with the
// capsule of radius R: the rows it adds go to a world list of its own.
int WorldPointMeetsCapsule(const kqV3* p, float R, const kqV3* s, const kqV3* e, const kqV3* ds,
                           const kqV3* de, kqPhysBody* capsule) {
  static const uint8_t kNoSkip[1] = {0};
  kqContactRow rows[8];
  kqWorldCollisionState* st = &kqgWorld_collision;
  const kqWorldCollisionState saved = *st;
  st->rows = rows;
  st->body = capsule;
  rows[0].fraction = kqgWorld_list_sentinel;
  const int held = MovingCapsulePoints(0.0f, R, p, s, e, ds, de, NULL, capsule, kNoSkip, 1, 0);
  *st = saved;
  return held > 0;
}

TEST(PhysSweepReach, SphereEdgesOutsideTheReachAreNeverHit) {
  Maker make;
  Bodies b;
  int hits = 0, skipped = 0;
  for (int i = 0; i < kTrials; i++) {
    const kqV3 o = make.Offset();
    const float r = make.In(0.02f, 1.0f);
    const kqV3 C0 = Add(o, make.Ball(0.5f));
    const kqV3 m = (i % 3 == 0) ? V(0, 0, 0) : make.Ball(make.In(0.001f, 1.5f));
    const kqV3 C1 = Add(C0, m);
    kqV3 P, Q;
    make.Edge(Add(C0, Scaled(m, make.In(0, 1))), r + 0.01f, m, &P, &Q);
    kqSweepReach reach;
    kq_SweepReach_OfSphere(&reach, &C0, &C1, r);
    const int out = kq_SweepReach_MissesSegment(&reach, &P, &Q);
    skipped += out;
    const kqForm sphere = SphereForm(r);
    kqV3 point, normal;
    float t = kqgSweep_no_hit;
    SweepSphereAtEdge(&P, &Q, &C0, &C1, &sphere, &point, &normal, &t, 0, 0);
    // The same sphere against a world edge, its ends included.
    const kqV3 PQ = V(Q.v[0] - P.v[0], Q.v[1] - P.v[1], Q.v[2] - P.v[2]);
    kqContactRow record;
    record.fraction = 2.0f;
    const int world = SweptSphereSegmentEx(r, &P, &PQ, &C0, &m, &record, NULL, &b.moving);
    if (!(t <= 1.0f) && !world) continue;
    hits++;
    ASSERT_FALSE(out) << "trial " << i << ": a hit at " << t << " outside the reach";
    // A hit before the time `until` lies within the reach of the path up
    // to that time.
    const float until = make.In(0, 1);
    if (!(t < until)) continue;
    const kqV3 moved = V(C1.v[0] - C0.v[0], C1.v[1] - C0.v[1], C1.v[2] - C0.v[2]);
    const kqV3 C_until = Add(C0, Scaled(moved, until));
    kq_SweepReach_OfSphere(&reach, &C0, &C_until, r);
    ASSERT_FALSE(kq_SweepReach_MissesSegment(&reach, &P, &Q))
        << "trial " << i << ": a hit at " << t << " outside the reach up to " << until;
  }
  EXPECT_GT(hits, kTrials / 20);
  EXPECT_GT(skipped, kTrials / 20);
}

// The capsule tests of the world edges and of two TicTacs: the swept edge
// pair, the end spheres against the edge, the edge's ends against the
// moving segment and the fixed segment against the moving ends.
TEST(PhysSweepReach, SegmentEdgesOutsideTheReachAreNeverHit) {
  Maker make;
  Bodies b;
  int hits = 0, skipped = 0, point_hits = 0, point_skips = 0;
  for (int i = 0; i < kTrials; i++) {
    const kqV3 o = make.Offset();
    const float r1 = (i & 1) ? 0.0f : make.In(0.02f, 0.5f), r2 = make.In(0.02f, 0.5f);
    const float R = r1 + r2;
    const kqV3 s = Add(o, make.Ball(0.5f));
    const kqV3 e = make.Ball(make.In(0.05f, 1.5f));
    const kqV3 ds = (i % 3 == 0) ? V(0, 0, 0) : make.Ball(make.In(0.001f, 1.0f));
    const kqV3 de = (i % 5 == 0) ? V(0, 0, 0) : make.Ball(make.In(0.001f, 0.5f));
    // Often a corner of the swept hull, where the reach is tightest.
    const float u = (i & 2) ? (float)(make.rng() % 2) : make.In(0, 1);
    const float t = (i & 4) ? (float)(make.rng() % 2) : make.In(0, 1);
    const kqV3 at = Add(Add(s, Scaled(ds, t)), Scaled(Add(e, Scaled(de, t)), u));
    kqV3 P, Q;
    make.Edge(at, R + 0.01f, ds, &P, &Q);
    kqSweepReach reach;
    kq_SweepReach_OfMovingSegment(&reach, &s, &e, &ds, &de, R);
    const int out = kq_SweepReach_MissesSegment(&reach, &P, &Q);
    skipped += out;
    const kqV3 PQ = V(Q.v[0] - P.v[0], Q.v[1] - P.v[1], Q.v[2] - P.v[2]);
    int hit = 0;
    kqContactRow record;
    record.fraction = 2.0f;
    const int32_t met = SweptCapsuleEdges(r1, r2, &P, &PQ, &s, &e, &ds, &de, &record,
                                          r1 > 0 ? &b.fixed : NULL, &b.moving);
    hit |= met == KQ_EDGES_CONTACT;
    // The moving ends as spheres against the fixed edge, the world's way
    // and the way of a body's segment.
    const kqV3 end = Add(s, e), end_move = Add(ds, de);
    const kqV3 centres[2][2] = {{s, Add(s, ds)}, {end, Add(end, end_move)}};
    for (int k = 0; k < 2; k++) {
      const kqV3 move = k ? end_move : ds;
      record.fraction = 2.0f;
      hit |= SweptSphereSegmentEx(R, &P, &PQ, &centres[k][0], &move, &record, NULL, &b.moving) != 0;
      hit |= SegmentMovingSphere(&b.fixed, &b.moving, r1, r2, &P, &PQ, centres[k], &record,
                                 &centres[k][0]) == 1;
      // End against end: the moving end against a sphere about P.
      kqV3 n;
      float f = 100.0f;
      MovingPointSphereHit(&P, R, &centres[k][0], &centres[k][1], &n, &f);
      hit |= f <= 1.0f;
    }
    // The fixed edge's ends as spheres against the moving segment.
    for (const kqV3* c : {&P, &Q})
      hit |= SphereMovingCapsule(&b.moving, &b.fixed, r2, r1, c, &s, &ds, &e, &de, &record) == 1;
    hits += hit;
    ASSERT_FALSE(hit && out) << "trial " << i << ": a contact outside the reach";
    // The edge's ends as world points against the moving capsule, each
    // point alone as the segment P-P.
    for (const kqV3* c : {&P, &Q}) {
      const int point_out = kq_SweepReach_MissesSegment(&reach, c, c);
      const int point_hit = WorldPointMeetsCapsule(c, R, &s, &e, &ds, &de, &b.moving);
      point_hits += point_hit;
      point_skips += point_out;
      ASSERT_FALSE(point_hit && point_out) << "trial " << i << ": a world point outside the reach";
    }
  }
  EXPECT_GT(hits, kTrials / 20);
  EXPECT_GT(skipped, kTrials / 20);
  EXPECT_GT(point_hits, kTrials / 20);
  EXPECT_GT(point_skips, kTrials / 20);
}

// Inputs that are not numbers give a reach that rules nothing out.
TEST(PhysSweepReach, NotANumberRulesNothingOut) {
  const float nan = NAN;
  const kqV3 P = V(100, 100, 100), Q = V(101, 100, 100), z = V(0, 0, 0);
  const kqV3 bad = V(0, nan, 0);
  kqSweepReach reach;
  kq_SweepReach_OfSphere(&reach, &z, &bad, 0.5f);
  EXPECT_FALSE(kq_SweepReach_MissesSegment(&reach, &P, &Q));
  kq_SweepReach_OfSphere(&reach, &z, &z, nan);
  EXPECT_FALSE(kq_SweepReach_MissesSegment(&reach, &P, &Q));
  kq_SweepReach_OfMovingSegment(&reach, &z, &P, &bad, &z, 0.5f);
  EXPECT_FALSE(kq_SweepReach_MissesSegment(&reach, &P, &Q));
  kq_SweepReach_OfSphere(&reach, &z, &z, 0.5f);
  EXPECT_TRUE(kq_SweepReach_MissesSegment(&reach, &P, &Q));
}

}  // namespace

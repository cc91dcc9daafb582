// Body against the world, checked as a physicist would: random drops of
// boxes, spheres, capsules and rounded boxes onto the ground against an
// oracle in doubles, a box sliding into a step, the face culling against a
// brute-force search, and the start-pose overlaps of spheres and capsules.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kq_PhysCollisionState.h"
#include "kq_PhysWorldDispatch.h"
#include "kq_PhysWorldLocal.h"
#include "kq_PhysWorldSupport.h"

using namespace worldfix;

namespace {

class WorldSweep : public ::testing::Test {
protected:
  void SetUp() override { MemInit(nullptr); }
  void TearDown() override {
    EXPECT_TRUE(Reports::List().empty()) << Reports::List()[0];
    MemShutdown();
  }
  Reports reports;
  FormMaker forms;
};

// A small generator of its own, so that the cases do not depend on the
// library's.
struct Rand {
  uint32_t s;
  double Unit() {
    s = s * 1664525u + 1013904223u;
    return (double)(s >> 8) / 16777216.0;
  }
  double In(double a, double b) { return a + (b - a) * Unit(); }
};

// The height over the ground of the form's lowest surface point when its
// points move straight between their poses, as a function of t: the
// lowest of its points' heights less its radius.
struct GroundOracle {
  std::vector<W3> start, trial;
  double radius = 0.0;
  double At(double t) const {
    double low = 1e300;
    for (size_t i = 0; i < start.size(); i++)
      low = fmin(low, start[i].y + t * (trial[i].y - start[i].y));
    return low - radius;
  }
  // The first t at which the height falls to h (2 when it never does); the
  // heights are linear per point, so each point's crossing is exact.
  double First(double h) const {
    double first = 2.0;
    for (size_t i = 0; i < start.size(); i++) {
      const double a = start[i].y - radius - h, b = trial[i].y - radius - h;
      if (a <= 0) return 0.0;
      if (b <= 0) first = fmin(first, a / (a - b));
    }
    return first;
  }
};

TEST_F(WorldSweep, RandomDropsNeverTunnelAndMeetTheGroundWhereTheOracleDoes) {
  World w;
  w.Ground(400.0f);
  Rand rand = {12345u};
  const char* kinds[] = {"box", "sphere", "capsule", "rounded box"};
  for (int kind = 0; kind < 4; kind++) {
    kqForm* form = kind == 0   ? forms.Cube(0.5f)
                   : kind == 1 ? forms.Sphere(P3(0.1f, 0, 0), 0.4f)
                   : kind == 2 ? forms.TicTac(P3(-0.5f, 0, 0.1f), P3(0.5f, 0.1f, 0), 0.25f)
                               : forms.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
    std::vector<W3> points;
    double radius = 0.0;
    if (kind == 0) {
      for (int i = 0; i < 8; i++)
        points.push_back({(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5});
    } else if (kind == 1) {
      points.push_back({0.1, 0, 0});
      radius = 0.4;
    } else if (kind == 2) {
      points.push_back({-0.5, 0, 0.1});
      points.push_back({0.5, 0.1, 0});
      radius = 0.25;
    } else {
      for (int i = 0; i < 8; i++)
        points.push_back({(i & 1) ? 0.4 : -0.4, (i & 2) ? 0.4 : -0.4, (i & 4) ? 0.4 : -0.4});
      radius = 0.1;
    }
    for (int n = 0; n < 150; n++) {
      SCOPED_TRACE(testing::Message() << kinds[kind] << " case " << n);
      const double speed = pow(10.0, rand.In(-3.0, log10(50.0)));
      const W3 dir = {rand.In(-0.3, 0.3), -1.0, rand.In(-0.3, 0.3)};
      const W3 move = (speed / Len(dir)) * dir;
      const kqM34 start =
          Place(P3((float)rand.In(-1, 1), (float)rand.In(-1, 1), (float)rand.In(-1, 1)),
                (float)rand.In(0, 180), P3((float)rand.In(-5, 5), 0, (float)rand.In(-5, 5)));
      kqM34 trial = Place(P3((float)rand.In(-1, 1), (float)rand.In(-1, 1), (float)rand.In(-1, 1)),
                          (float)rand.In(0, 15), P3(0, 0, 0));
      kqM34 turned;
      kq_M34_MulInto(&turned, &start, &trial);
      trial = turned;
      // Place the form so that its lowest point starts a random part of
      // the drop above the ground.
      GroundOracle oracle;
      oracle.radius = radius;
      double low = 1e300;
      for (const W3& p : points) low = fmin(low, ToWorld(p, start).y);
      kqM34 s = start;
      const double above = 0.001 + rand.In(0.0, 1.3) * -move.y;
      s.row[3].v[1] = (float)(above - low + radius);
      for (int k = 0; k < 3; k++) trial.row[3].v[k] = s.row[3].v[k] + (float)(&move.x)[k];
      for (const W3& p : points) {
        oracle.start.push_back(ToWorld(p, s));
        oracle.trial.push_back(ToWorld(p, trial));
      }
      if (oracle.At(0.0) <= 0.0) continue;
      Mover m(s, trial, {form});
      Call call;
      Collide(&call, &m, &w);
      const double touch = oracle.First(0.0), near = oracle.First(0.0101);
      const double clear = fmin(oracle.At(0.0), oracle.At(1.0));
      if (clear > 0.02) {
        EXPECT_TRUE(call.rows.empty()) << "a row while 0.02 clear";
        continue;
      }
      if (touch <= 1.0) {
        ASSERT_FALSE(call.rows.empty()) << "tunnelled at speed " << speed;
      }
      if (call.rows.empty()) continue;
      const double first = call.rows[0].fraction;
      EXPECT_GE(first, near - 1e-3) << "before the oracle's first touch";
      if (touch <= 1.0) {
        EXPECT_LE(first, touch + 1e-3) << "later than the oracle's first touch";
      } else {
        EXPECT_LE(first, 1.0 + 1e-6) << "a resting row at the end";
      }
      // A round form's row point is its surface point facing the face at
      // the trial pose; carried back over the step it strays by at most
      // the radius times the turn.
      const double turn = acos(
          fmin(1.0, (Dot(Wd(s.row[0]), Wd(trial.row[0])) + Dot(Wd(s.row[1]), Wd(trial.row[1])) +
                     Dot(Wd(s.row[2]), Wd(trial.row[2])) - 1.0) /
                        2.0));
      for (const kqContactRow& row : call.rows) {
        EXPECT_LE(row.fraction, 1.0f);
        ExpectSoundRow(row, m, 0.0101 + 1e-4 + radius * turn, &w);
      }
    }
  }
}

TEST_F(WorldSweep, BoxSlidingIntoAStepMeetsItsRiser) {
  // A lower level at y 0 for x < 1, a riser at x = 1 up to y 0.5 facing -x,
  // an upper level at y 0.5 beyond.
  World w;
  w.Quad(-10, 1, -10, 10, 0);
  w.Add(P3(1, 0, -10), P3(1, 0.5f, 10), P3(1, 0.5f, -10), KQ_FACE_EDGE0);
  w.Add(P3(1, 0, -10), P3(1, 0, 10), P3(1, 0.5f, 10), KQ_FACE_EDGE2);
  w.Quad(1, 10, -10, 10, 0.5f);
  kqForm* box = forms.Cube(0.5f);
  Mover m(Move(0.2f, 0.55f, 0.3f), Move(0.8f, 0.55f, 0.3f), {box});
  Call call;
  Collide(&call, &m, &w);
  ASSERT_GE(call.rows.size(), 2u);
  int corners = 0;
  for (const kqContactRow& row : call.rows) {
    EXPECT_NEAR(0.5, row.fraction, 1e-4);
    EXPECT_NEAR(-1.0, row.normalA.v[0], 1e-4) << "pushed back off the riser";
    if (row.type == KQ_ROW_WORLD_POINT_FACE) {
      corners++;
      EXPECT_NEAR(0.5, row.pointA.v[0], 1e-5);
      EXPECT_NEAR(-0.5, row.pointA.v[1], 1e-5);
      ExpectSoundRow(row, m);
    } else {
      EXPECT_EQ(KQ_ROW_WORLD_EDGE_EDGE, row.type) << "the nosing against the box's front";
      EXPECT_NEAR(0.5, row.pointB.v[1], 1e-4);
      EXPECT_NEAR(1.0, row.pointB.v[0], 1e-4);
    }
  }
  EXPECT_EQ(2, corners) << "the two lower front corners";
  EXPECT_EQ((int)call.rows.size(), call.answer);
}

// ---- Culling --------------------------------------------------------------------------------

// The state of a dispatch for one box form, as the dispatch sets it up.
struct CullRig {
  kqM34 inverse, motion;
  std::vector<uint8_t> block;
  CullRig(Mover* m, World* w) {
    w->Bind(&m->body);
    kq_M34_InvertRigid(&inverse, &m->end);
    kq_M34_MulInto(&motion, &m->body.dyn_matrix, &inverse);
    block.resize(kq_WorldShape_WorkBlockSize(&m->shape) + 16);
    kqgWorld_collision = kqWorldCollisionState();
    kqgWorld_collision.body = &m->body;
    kqgWorld_collision.form = m->shape.first;
    kqgWorld_collision.inverse_trial = &inverse;
    kqgWorld_collision.motion = &motion;
    kqgWorld_collision.work = block.data();
  }
  ~CullRig() { kqgWorld_collision = kqWorldCollisionState(); }
};

TEST_F(WorldSweep, CullingKeepsEveryFaceABruteForceSearchFindsWithinTheTolerance) {
  Rand rand = {777u};
  kqForm* box = forms.Box(P3(-0.5f, -0.25f, -0.4f), P3(0.5f, 0.25f, 0.4f));
  int in_contact = 0;
  for (int n = 0; n < 300; n++) {
    SCOPED_TRACE(n);
    const kqM34 start =
        Place(P3((float)rand.In(-1, 1), (float)rand.In(-1, 1), (float)rand.In(-1, 1)),
              (float)rand.In(0, 180), P3(0, 0, 0));
    const kqM34 trial =
        Place(P3((float)rand.In(-1, 1), (float)rand.In(-1, 1), (float)rand.In(-1, 1)),
              (float)rand.In(0, 180),
              P3((float)rand.In(-1, 1), (float)rand.In(-1, 1), (float)rand.In(-1, 1)));
    World w;
    for (int f = 0; f < 8; f++) {
      kqV3 c[3];
      for (kqV3& v : c)
        v = P3((float)rand.In(-1.5, 1.5), (float)rand.In(-1.5, 1.5), (float)rand.In(-1.5, 1.5));
      w.Add(c[0], c[1], c[2]);
    }
    Mover m(start, trial, {box});
    CullRig rig(&m, &w);
    CullFacesForForm(box);
    for (const kqFace& f : w.faces) {
      // Sampled points of the box's surface over the step against sampled
      // points of the triangle: a pair within the tolerance is a contact.
      double best = 1e300;
      for (int ti = 0; ti <= 8 && best > 0.01; ti++) {
        const double t = ti / 8.0;
        for (int i = 0; i <= 4; i++)
          for (int j = 0; j <= 4; j++)
            for (int k = 0; k <= 4; k++) {
              if (i % 4 && j % 4 && k % 4) continue;
              const W3 p = {-0.5 + i / 4.0, -0.25 + j / 8.0, -0.4 + k * 0.2};
              const W3 a = ToWorld(p, start), b = ToWorld(p, trial);
              best =
                  fmin(best, TriangleDistance(a + t * (b - a), Wd(f.v[0]), Wd(f.v[1]), Wd(f.v[2])));
            }
      }
      if (best <= 0.01) {
        in_contact++;
        EXPECT_EQ(0u, f.flags & KQ_FACE_CULLED) << "a face in contact was culled";
      }
    }
  }
  EXPECT_GT(in_contact, 100) << "the cases reach faces";
}

// ---- Start-pose overlaps
// -------------------------------------------------------------------------

TEST_F(WorldSweep, SphereOverlapsTable) {
  struct Case {
    const char* name;
    kqV3 centre;
    float vy;
    size_t rows;
    kqV3 normal;
  } cases[] = {
      {"over the face, sinking", P3(0.2f, 0.3f, -0.1f), -1.0f, 1, P3(0, 1, 0)},
      {"over the face, rising", P3(0.2f, 0.3f, -0.1f), 1.0f, 0, P3(0, 0, 0)},
      {"beyond an edge, sinking", P3(-0.3f, 0.3f, 5.0f), -1.0f, 1,
       P3(-0.70710678f, 0.70710678f, 0)},
      {"beyond an edge, rising", P3(-0.3f, 0.3f, 5.0f), 1.0f, 0, P3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // One triangle facing up whose edge a-b lies along x = 0.
    w.Add(P3(0, 0, -10), P3(0, 0, 10), P3(10, 0, 10));
    kqForm* ball = forms.Sphere(P3(0, 0, 0), 0.5f);
    kqM34 start = Move(c.centre.v[0], c.centre.v[1], c.centre.v[2]);
    kqM34 trial = Move(c.centre.v[0], c.centre.v[1] + 0.1f * c.vy, c.centre.v[2]);
    Mover m(start, trial, {ball});
    m.body.world_intersect = 1;
    m.body.body_velocity = P3(0, c.vy, 0);
    Call call;
    Collide(&call, &m, &w);
    ASSERT_EQ(c.rows, call.rows.size());
    EXPECT_EQ(1, m.body.world_intersect) << "the overlap is found";
    for (const kqContactRow& row : call.rows) {
      EXPECT_EQ(0.0f, row.fraction);
      EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, row.type);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(c.normal.v[k], row.normalA.v[k], 1e-5);
      // The point lies on the face, under or beside the centre.
      const W3 at = ToWorld(Wd(row.pointA), start);
      EXPECT_NEAR(0.0, at.y, 1e-6);
    }
  }
}

TEST_F(WorldSweep, CapsuleAxisThroughFaces) {
  struct Case {
    const char* name;
    uint32_t flags;
    float vy;
    size_t rows;
  } cases[] = {
      {"through one face, sinking", 0, -1.0f, 1},
      {"through one face, rising", 0, 1.0f, 0},
      {"both ways through a double-sided face", KQ_FACE_DOUBLE_SIDED, -1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Add(P3(-10, 0, -10), P3(-10, 0, 10), P3(10, 0, 10), c.flags | KQ_FACE_EDGE2);
    w.Add(P3(-10, 0, -10), P3(10, 0, 10), P3(10, 0, -10), c.flags | KQ_FACE_EDGE0);
    kqForm* cap = forms.TicTac(P3(0, -0.5f, 0), P3(0, 0.5f, 0), 0.1f);
    Mover m(Move(0.2f, 0.1f, -0.3f), Move(0.2f, 0.1f + 0.05f * c.vy, -0.3f), {cap});
    m.body.world_intersect = 1;
    m.body.body_velocity = P3(0, c.vy, 0);
    Call call;
    Collide(&call, &m, &w);
    ASSERT_EQ(c.rows, call.rows.size());
    EXPECT_EQ(1, m.body.world_intersect);
    for (const kqContactRow& row : call.rows) {
      EXPECT_EQ(0.0f, row.fraction);
      EXPECT_NEAR(1.0, row.normalA.v[1], 1e-6);
      EXPECT_NEAR(-0.1, row.pointA.v[1], 1e-5) << "the axis's crossing";
      // Met by the cast from the upper end down: no face for friction.
      EXPECT_EQ(nullptr, row.feature.face);
    }
  }
}

}  // namespace

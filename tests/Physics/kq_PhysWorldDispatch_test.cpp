// Body against the world: boxes dropped on the ground and tilted, resting
// and overlapping boxes, world vertices and edges met by boxes, spheres on
// ridges, flat capsules, face flags, the leading run, the row limits, the
// height cut-off, the work block and bad input.
#include "kq_PhysWorldDispatch.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_PhysCollisionState.h"
#include "kq_PhysWorldLocal.h"
#include "kq_PhysWorldSupport.h"

using namespace worldfix;

namespace {

// A test fails at its end if an error report is still in the list, so one that expects reports
// must clear them itself.
class WorldColl : public ::testing::Test {
protected:
  void SetUp() override { MemInit(nullptr); }
  void TearDown() override {
    // The message is built only on failure, so the first entry is not read from an empty list.
    EXPECT_TRUE(Reports::List().empty()) << Reports::List()[0];
    MemShutdown();
  }
  Reports reports;
  FormMaker forms;
};

kqM34 Turned(kqV3 axis, float degrees, kqV3 at) { return Place(axis, degrees, at); }

// The world face a point of the ground lies on, by its two triangles (the
// first over x <= z... by barycentric test).
const kqFace* FaceUnder(const World& w, W3 p) {
  // The nearest face by distance is taken, not one strictly containing p, so a point that rounding
  // puts slightly off the surface still finds its face. On a tie, as on the shared diagonal, the
  // earlier face stays. The answer is null when no face is nearer than the starting limit, as in a
  // world without faces.
  const kqFace* best = nullptr;
  double nearest = 1e9;
  for (const kqFace& f : w.faces) {
    const double d = TriangleDistance(p, Wd(f.v[0]), Wd(f.v[1]), Wd(f.v[2]));
    if (d < nearest) nearest = d, best = &f;
  }
  return best;
}

// ---- Boxes on the ground ------------------------------------------------------------------------

struct DropCase {
  const char* name;
  kqV3 axis;
  float degrees;
};

// Each corner that reaches the ground gives its own row, timed by its own height. The step is a
// straight fall, so a corner at height h meets the ground at h / 0.3, and the lowest, at 0.1, at
// one third of the step.
TEST_F(WorldColl, BoxDroppedOnTheGroundMeetsItCornerByCorner) {
  const DropCase cases[] = {
      {"flat", P3(0, 1, 0), 0.0f},
      {"turned about the vertical", P3(0, 1, 0), 30.0f},
      {"tilted", P3(1, 0, 0.3f), 10.0f},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Ground();
    const float gap = 0.1f, drop = 0.3f;
    kqForm* box = forms.Cube(0.5f);
    // Start with the lowest corner gap above the ground.
    kqM34 start = Turned(c.axis, c.degrees, P3(0.2f, 0, -0.3f));
    double lowest = 1e9;
    // The three low bits of i choose the signs of x, y and z, which visits the eight corners.
    for (int i = 0; i < 8; i++) {
      kqV3 p;
      p.v[0] = (i & 1) ? 0.5f : -0.5f;
      p.v[1] = (i & 2) ? 0.5f : -0.5f;
      p.v[2] = (i & 4) ? 0.5f : -0.5f;
      lowest = fmin(lowest, ToWorld(Wd(p), start).y);
    }
    // The pose was built at height 0, so lowest is negative and subtracting it lifts the box. For
    // the flat box it is -0.5, which puts the centre at 0.6 and the bottom at 0.1.
    start.row[3].v[1] = (float)(gap - lowest);
    kqM34 trial = start;
    trial.row[3].v[1] -= drop;
    Mover m(start, trial, {box});
    // A centre of mass away from the origin shows that row points are measured from it. The check
    // below adds it back before comparing with the corners.
    m.body.com = P3(0.05f, -0.1f, 0.02f);
    Call call;
    Collide(&call, &m, &w);
    ASSERT_GE(call.rows.size(), 1u);
    EXPECT_EQ((int)call.rows.size(), call.answer) << "one run of point rows";
    // Row normals are given in the body's start frame, so the world's up direction is turned into
    // that frame for the comparison.
    const W3 local_up = DirToFrame({0, 1, 0}, start);
    double first = 2.0;
    for (const kqContactRow& row : call.rows) {
      EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, row.type);
      EXPECT_EQ(&m.body, row.bodyA);
      EXPECT_EQ(nullptr, row.bodyB);
      EXPECT_EQ(box, row.formA);
      // The corner's own time: its height over the drop.
      const W3 corner = Wd(row.pointA) + Wd(m.body.com);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(0.5, fabs((&corner.x)[k]), 1e-5) << "a corner";
      const double h = ToWorld(corner, start).y;
      EXPECT_NEAR(h / drop, row.fraction, 1e-5);
      EXPECT_NEAR(local_up.x, row.normalA.v[0], 1e-5);
      EXPECT_NEAR(local_up.y, row.normalA.v[1], 1e-5);
      EXPECT_NEAR(local_up.z, row.normalA.v[2], 1e-5);
      EXPECT_EQ(FaceUnder(w, RowPointAt(row, m)), row.feature.face);
      ExpectSoundRow(row, m);
      first = fmin(first, row.fraction);
    }
    EXPECT_NEAR(gap / drop, first, 1e-5) << "the lowest corner first";
    // A turn about the vertical keeps the four bottom corners level, so all of them land. In the
    // tilted case the corners differ in height, and only the lower bound of one row is asserted.
    if (c.degrees == 0.0f || c.axis.v[1] == 1.0f) {
      EXPECT_EQ(4u, call.rows.size());
    }
    EXPECT_EQ(0, m.body.world_intersect);
  }
}

// A box that ends close above the ground without crossing it still gets rows, at the end of the
// step, fraction 1. A box already overlapping gets rows at fraction 0 while it moves deeper and
// none while it moves out. A box that does not move gets none, even at the same final height as
// the settling one.
TEST_F(WorldColl, RestingBoxesAndStartOverlaps) {
  struct Case {
    const char* name;
    float from, to;  // heights of the box's bottom above the ground
    uint8_t intersect;
    size_t rows;
    float fraction;
  } cases[] = {
      {"settling within the tolerance", 0.015f, 0.005f, 0, 4, 1.0f},
      {"not moving at all", 0.005f, 0.005f, 0, 0, 0.0f},
      {"overlapping and approaching", -0.02f, -0.03f, 1, 4, 0.0f},
      {"overlapping and leaving", -0.02f, -0.01f, 1, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Ground();
    kqForm* box = forms.Cube(0.5f);
    // The cases give the height of the bottom, so the half size 0.5 is added to get the centre.
    Mover m(Move(0.2f, 0.5f + c.from, -0.3f), Move(0.2f, 0.5f + c.to, -0.3f), {box});
    m.body.world_intersect = c.intersect;
    Call call;
    Collide(&call, &m, &w);
    ASSERT_EQ(c.rows, call.rows.size());
    for (const kqContactRow& row : call.rows) {
      EXPECT_EQ(c.fraction, row.fraction);
      EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, row.type);
      EXPECT_NEAR(1.0f, row.normalA.v[1], 1e-6f);
      if (c.fraction > 0.0f) ExpectSoundRow(row, m);
    }
    EXPECT_EQ(c.intersect, m.body.world_intersect);
  }
}

// A ground repeated many times over gives the rows of a single ground,
// each carrying a face of the first copy (a later copy is met no earlier),
// whether the candidates are few enough to be listed once or not.
TEST_F(WorldColl, RepeatedGroundsGiveTheRowsOfOne) {
  struct Case {
    const char* name;
    bool sphere;
    float from, to;  // heights of the form's bottom above the ground
    uint8_t intersect;
  } cases[] = {
      {"box dropped", false, 0.1f, -0.2f, 0},
      {"box overlapping and approaching", false, -0.02f, -0.03f, 1},
      {"sphere dropped", true, 0.1f, -0.2f, 0},
  };
  for (const Case& c : cases) {
    // Each ground has two faces, so these counts offer 2, 6, 128, 130 and 400 faces.
    for (int copies : {1, 3, 64, 65, 200}) {
      SCOPED_TRACE(std::string(c.name) + ", copies " + std::to_string(copies));
      World one, many;
      one.Ground();
      for (int i = 0; i < copies; i++) many.Ground();
      kqForm* form = c.sphere ? forms.Sphere(P3(0, 0, 0), 0.5f) : forms.Cube(0.5f);
      const kqM34 start = Move(0.2f, 0.5f + c.from, -0.3f), trial = Move(0.2f, 0.5f + c.to, -0.3f);
      // Each world gets a mover of its own, because a call may write to the body. The form is
      // shared by both.
      Mover a(start, trial, {form}), b(start, trial, {form});
      a.body.world_intersect = b.body.world_intersect = c.intersect;
      Call single, repeated;
      Collide(&single, &a, &one);
      Collide(&repeated, &b, &many);
      ASSERT_GT(single.rows.size(), 0u);
      ASSERT_EQ(single.answer, repeated.answer);
      ASSERT_EQ(single.rows.size(), repeated.rows.size());
      EXPECT_EQ(a.body.world_intersect, b.body.world_intersect);
      for (size_t i = 0; i < single.rows.size(); i++) {
        const kqContactRow &x = single.rows[i], &y = repeated.rows[i];
        EXPECT_EQ(x.type, y.type);
        // The bytes are compared, not the values within a tolerance: the number of copies must not
        // change even the rounding of a row.
        EXPECT_EQ(0, memcmp(&x.fraction, &y.fraction, sizeof x.fraction));
        EXPECT_EQ(0, memcmp(&x.pointA, &y.pointA, sizeof x.pointA));
        EXPECT_EQ(0, memcmp(&x.normalA, &y.normalA, sizeof x.normalA));
        // Each face is compared by its index in its own world. The single world has only the first
        // ground's indices, so equality also proves that the row names the first copy.
        EXPECT_EQ(x.feature.face - &one.faces[0], y.feature.face - &many.faces[0]);
      }
    }
  }
}

// ---- World vertices and edges
// ---------------------------------------------------------------------

TEST_F(WorldColl, SpikeInsideATiltedBoxSortsBehindItsSweptRows) {
  World w;
  w.Ground();
  // The apex stands 0.09 above the ground, lower than the middle of the tilted bottom at the start
  // and higher than it at the end, so the vertex enters the box during the step.
  kqFace* spike = w.Add(P3(0.05f, 0.09f, 0.02f), P3(-0.05f, -1.0f, 0.02f), P3(0.15f, -1.0f, 0.02f));
  kqForm* box = forms.Cube(0.5f);
  kqM34 start = Turned(P3(1, 0, 1), 6.0f, P3(0, 0, 0));
  double lowest = 1e9;
  for (int i = 0; i < 8; i++) {
    const W3 p = {(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5};
    lowest = fmin(lowest, ToWorld(p, start).y);
  }
  // The lowest corner starts at 0.05 and falls by 0.08, so it crosses the ground at 0.625. With a
  // tilt of 6 degrees the middle of the bottom is about 0.074 above that corner: it goes from
  // about 0.124 to 0.044 and passes the apex at 0.09 on the way.
  start.row[3].v[1] = (float)(0.05 - lowest);
  kqM34 trial = start;
  trial.row[3].v[1] -= 0.08f;
  Mover m(start, trial, {box});
  Call call;
  Collide(&call, &m, &w);
  // The apex enters the box's bottom when its local height passes -0.5.
  const W3 apex = Wd(spike->v[0]);
  // Taking the pose's position off first turns the direction transform into a point transform. The
  // world vertex is fixed and the box moves, so in the box's frame the vertex rises from y0 to y1.
  const double y0 = DirToFrame(apex - Wd(start.row[3]), start).y;
  const double y1 = DirToFrame(apex - Wd(trial.row[3]), trial).y;
  // These two guard the setup: unless the apex starts below the bottom and ends above it, the
  // interpolation for enter means nothing.
  ASSERT_LT(y0, -0.5);
  ASSERT_GT(y1, -0.5);
  const double enter = (-0.5 - y0) / (y1 - y0);
  ASSERT_GE(call.rows.size(), 2u);
  const kqContactRow& last = call.rows.back();
  EXPECT_EQ(KQ_ROW_WORLD_VERTEX_INSIDE, last.type);
  // An inside row gets 10 plus its entry time, limited to 11.2. Swept rows stay at or below 1, so
  // sorting by fraction puts this row behind all of them while its entry time can still be read
  // back.
  EXPECT_NEAR(fmin(10.0 + enter, 11.2), last.fraction, 1e-5);
  EXPECT_EQ(spike, last.feature.face);
  EXPECT_NEAR(1.0, Len(Wd(last.normalA)), 1e-5);
  EXPECT_NEAR(1.0, last.normalA.v[1], 1e-5) << "pushed up off the spike";
  for (size_t i = 0; i + 1 < call.rows.size(); i++) {
    EXPECT_LE(call.rows[i].fraction, 1.0f);
    EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, call.rows[i].type);
    ExpectSoundRow(call.rows[i], m);
  }
  EXPECT_EQ((int)call.rows.size() - 1, call.answer) << "the inside row is not in the run";
}

// A roof whose ridge runs along z at x = 0, y = 0 from z0 to z1.
void Roof(World* w, float z0, float z1, uint32_t ridge_flags = 0) {
  // Both faces list the ends of the ridge first, the second in the opposite order, so the ridge is
  // edge 0 of each. A nonzero ridge_flags marks that edge on both faces, so neither one still
  // offers it.
  w->Add(P3(0, 0, z0), P3(0, 0, z1), P3(-3, -1, 0.5f * (z0 + z1)),
         ridge_flags ? (uint32_t)KQ_FACE_EDGE0 : 0u);
  w->Add(P3(0, 0, z1), P3(0, 0, z0), P3(3, -1, 0.5f * (z0 + z1)),
         ridge_flags ? (uint32_t)KQ_FACE_EDGE0 : 0u);
}

// The bottom edges that run across the ridge lie at z = -0.5 and z = 0.5. A ridge from 0 to 2
// meets only the second, one from -2 to 2 meets both, and the two crossings must not be merged
// although they share time and normal.
TEST_F(WorldColl, BoxEdgesCrossingARidgeKeepEveryCrossing) {
  struct Case {
    const char* name;
    float z0, z1;
    int crossings;
  } cases[] = {
      {"a ridge under one bottom edge", 0.0f, 2.0f, 1},
      {"a ridge under both", -2.0f, 2.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Roof(&w, c.z0, c.z1);
    kqForm* box = forms.Cube(0.5f);
    // The bottom goes from 0.1 to -0.1, so it reaches the ridge at height 0 halfway through the
    // step.
    Mover m(Move(0, 0.6f, 0), Move(0, 0.4f, 0), {box});
    Call call;
    Collide(&call, &m, &w);
    int crossings = 0;
    for (const kqContactRow& row : call.rows) {
      // Rows of other types may be present and are left out of the count.
      if (row.type != KQ_ROW_WORLD_EDGE_EDGE) continue;
      crossings++;
      EXPECT_NEAR(0.5, row.fraction, 1e-4);
      EXPECT_NEAR(1.0, fabs(row.normalA.v[1]), 1e-4);
      EXPECT_GT(row.normalA.v[1], 0.0f) << "pushed up, off the ridge";
      EXPECT_NEAR(0.5, fabs(row.pointA.v[2]), 1e-4) << "on a bottom edge";
      EXPECT_NEAR(-0.5, row.pointA.v[1], 1e-4);
      EXPECT_NEAR(0.0, row.pointA.v[0], 1e-4);
      EXPECT_NEAR(0.0, row.pointB.v[0], 1e-4) << "the world point on the ridge";
      EXPECT_EQ(0u, row.formB.edge) << "the ridge is edge 0 of its face";
    }
    EXPECT_EQ(c.crossings, crossings);
  }
}

TEST_F(WorldColl, SphereOnARidgeGetsOneRowUnlessTheRidgeIsSkipped) {
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags ? "ridge skipped" : "ridge open");
    World w;
    Roof(&w, -2.0f, 2.0f, flags);
    const float r = 0.25f;
    kqForm* ball = forms.Sphere(P3(0, 0, 0), r);
    // At z = 0.3 the sphere is well away from the ends of the ridge. Its lowest point falls from
    // 0.2 to -0.2, so it touches at 0.5.
    Mover m(Move(0, 0.45f, 0.3f), Move(0, 0.05f, 0.3f), {ball});
    Call call;
    Collide(&call, &m, &w);
    if (flags) {
      EXPECT_EQ(0u, call.rows.size());
      continue;
    }
    ASSERT_EQ(1u, call.rows.size());
    const kqContactRow& row = call.rows[0];
    EXPECT_EQ(KQ_ROW_WORLD_ROUND_EDGE, row.type);
    // The centre comes within r (and the tolerance) of the ridge line.
    const double exact = (0.45 - r) / 0.4;
    EXPECT_LE(row.fraction, exact + 1e-5);
    // Contact may be found early by the tolerance of 0.01, which is 0.025 of a fall of 0.4. The
    // accepted range is therefore 0.475 to 0.5, and a later time is not allowed.
    EXPECT_GE(row.fraction, exact - 0.01 / 0.4 - 1e-5);
    EXPECT_NEAR(1.0, row.normalA.v[1], 1e-4);
    EXPECT_NEAR(-r, row.pointA.v[1], 1e-4) << "the sphere's lowest point";
    EXPECT_EQ(1, call.answer);
  }
}

// Both slopes are at 45 degrees and the sphere falls down the middle, so it reaches them together,
// when its centre is at 0.5 x sqrt(2), about 0.707. That is a fraction of about 0.793. One form
// keeps one row here even with equal candidates.
TEST_F(WorldColl, SphereTouchingTwoFacesAndTheirEdgeRaisesHeldByOne) {
  // A V-shaped valley: the sphere drops into it and touches both slopes.
  World w;
  w.Add(P3(0, 0, -2), P3(-2, 2, 0), P3(0, 0, 2));
  w.Add(P3(0, 0, 2), P3(2, 2, 0), P3(0, 0, -2));
  kqForm* ball = forms.Sphere(P3(0, 0, 0), 0.5f);
  Mover m(Move(0, 1.5f, 0), Move(0, 0.5f, 0), {ball});
  // Two rows already held keep their places.
  Call call;
  // The steps are made one by one here so that the buffer behind the row can be examined. The
  // world is bound first, and the height cut-off is prepared before the collision reads it.
  w.Bind(&m.body);
  for (kqContactRow& row : call.buffer) row = Patterned();
  kq_Phys_PrepareWorldHeightCutoff(&m.body);
  call.answer = kq_Phys_CollideBodyWithWorld(&m.body, call.buffer, 0);
  ASSERT_EQ(1, call.answer);
  EXPECT_EQ(KQ_ROW_WORLD_SPHERE_FACE, call.buffer[0].type);
  // The collision marks the end of its rows with a sentinel whose fraction, 200, is larger than
  // that of any swept or inside row.
  EXPECT_EQ(200.0f, call.buffer[1].fraction) << "only the sentinel behind it";
  ExpectSoundRow(call.buffer[0], m);
}

// Form a is handled first but hit later, so b's row has to be sorted in front of it. When b's edge
// contact then competes with its face contact, the choice must touch b's row alone and leave a's
// in place.
TEST_F(WorldColl, SphereFaceAndEdgeRowsKeepTheRowsOfEarlierForms) {
  // Sphere B above the face near its edge at x = 0 meets the face at about
  // 0.5 and the edge at about 0.54; sphere A, higher, meets the face at 0.8.
  World w;
  w.Quad(0, 10, -10, 10, 0);
  kqForm* a = forms.Sphere(P3(3, 0.3f, 0), 0.5f);
  kqForm* b = forms.Sphere(P3(0.2f, 0, 0), 0.5f);
  Mover m(Move(0, 1.0f, 0), Move(0, 0.0f, 0), {a, b});
  Call call;
  Collide(&call, &m, &w);
  ASSERT_EQ(2u, call.rows.size());
  EXPECT_EQ(b, call.rows[0].formA);
  EXPECT_EQ(KQ_ROW_WORLD_SPHERE_FACE, call.rows[0].type);
  // The centre of b starts at 1.0 and touches at 0.5. That of a starts at 1.3 and touches after
  // falling 0.8. The step falls by 1, so the contact tolerance of 0.01 is also 0.01 in fraction.
  EXPECT_NEAR(0.5, call.rows[0].fraction, 0.0101);
  EXPECT_EQ(a, call.rows[1].formA);
  EXPECT_NEAR(0.8, call.rows[1].fraction, 0.0101);
  EXPECT_EQ(2, call.answer);
  for (const kqContactRow& row : call.rows) ExpectSoundRow(row, m);
}

TEST_F(WorldColl, CapsuleLyingFlatMeetsTheGroundWithBothEnds) {
  World w;
  w.Ground();
  const float r = 0.2f;
  kqForm* cap = forms.TicTac(P3(-0.6f, 0, 0), P3(0.6f, 0, 0), r);
  Mover m(Move(0.3f, 0.3f, 0.1f), Move(0.3f, 0.1f, 0.1f), {cap});
  Call call;
  Collide(&call, &m, &w);
  ASSERT_EQ(2u, call.rows.size());
  for (const kqContactRow& row : call.rows) {
    EXPECT_EQ(KQ_ROW_WORLD_SPHERE_FACE, row.type);
    EXPECT_NEAR(0.6, fabs(row.pointA.v[0]), 1e-5);
    EXPECT_NEAR(-r, row.pointA.v[1], 1e-5);
    EXPECT_NEAR(1.0, row.normalA.v[1], 1e-6);
    // The axis falls from 0.3 to 0.1 and touches at height 0.2, halfway. Over this shorter fall
    // the tolerance of 0.01 is worth 0.05 in fraction.
    const double exact = (0.3 - r) / 0.2;
    EXPECT_LE(row.fraction, exact + 1e-5);
    EXPECT_GE(row.fraction, exact - 0.01 / 0.2 - 1e-5);
    ExpectSoundRow(row, m);
  }
  // The checks in the loop use the absolute x, which two rows from the same end would also
  // satisfy. This shows that the rows come from different ends.
  EXPECT_NE(call.rows[0].pointA.v[0], call.rows[1].pointA.v[0]);
  EXPECT_EQ(2, call.answer);
}

// A round form that turns in the step meets the ground at a point straight
// under its centre along the row's normal, both in the start frame, so that
// the ground's push turns it not at all.
TEST_F(WorldColl, TurningRoundFormsAreTouchedOnTheirNormalsLine) {
  struct Case {
    const char* name;
    bool capsule;
  } const cases[] = {{"sphere", false}, {"capsule", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Ground();
    const float r = 0.25f;
    kqForm* form = c.capsule ? forms.TicTac(P3(-0.4f, 0, 0), P3(0.4f, 0, 0), r)
                             : forms.Sphere(P3(0.1f, 0, 0), r);
    // The form turns by 20 degrees about z while it moves, so a contact point taken in the end
    // pose would not lie on a normal expressed in the start frame.
    Mover m(Move(0.2f, 0.3f, 0), Turned(P3(0, 0, 1), 20.0f, P3(0.3f, 0.2f, 0)), {form});
    Call call;
    Collide(&call, &m, &w);
    ASSERT_GE(call.rows.size(), 1u);
    for (const kqContactRow& row : call.rows) {
      ASSERT_EQ(KQ_ROW_WORLD_SPHERE_FACE, row.type);
      const W3 p = Wd(row.pointA) + Wd(m.body.com);
      // The side of the point tells which end cap was hit, since end a lies at x = -0.4 and end b
      // at 0.4.
      const W3 centre = c.capsule ? Wd(p.x < 0 ? form->tictac.end_a : form->tictac.end_b)
                                  : Wd(form->sphere.centre);
      const W3 d = p - centre;
      EXPECT_NEAR(r, Len(d), 1e-5);
      // A force along the normal through the centre has no lever arm, so the cross product of the
      // arm and the normal must vanish.
      EXPECT_NEAR(0.0, Len(Cross(d, Wd(row.normalA))), 1e-5) << "no torque from the push";
    }
  }
}

TEST_F(WorldColl, FaceFlagsDecideWhatMeetsAFace) {
  struct Case {
    const char* name;
    uint32_t flags;
    float from, to;  // heights of the box's centre; the face is at 0
    size_t rows;
    float normal_y;
  } cases[] = {
      {"never collide", KQ_FACE_NEVER_COLLIDE, 0.6f, 0.4f, 0, 0},
      {"single-sided from behind", 0, -0.6f, -0.4f, 0, 0},
      {"double-sided from behind", KQ_FACE_DOUBLE_SIDED, -0.6f, -0.4f, 4, -1},
      {"double-sided from the front", KQ_FACE_DOUBLE_SIDED, 0.6f, 0.4f, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The flagged edges, edge 2 of the first triangle and edge 0 of the second, are the same
    // diagonal of the square. With it skipped, the seam between the two halves adds no edge rows
    // and the four corners are all that is counted.
    w.Add(P3(-10, 0, -10), P3(-10, 0, 10), P3(10, 0, 10), c.flags | KQ_FACE_EDGE2);
    w.Add(P3(-10, 0, -10), P3(10, 0, 10), P3(10, 0, -10), c.flags | KQ_FACE_EDGE0);
    kqForm* box = forms.Cube(0.5f);
    Mover m(Move(0.2f, c.from, -0.3f), Move(0.2f, c.to, -0.3f), {box});
    Call call;
    Collide(&call, &m, &w);
    ASSERT_EQ(c.rows, call.rows.size());
    for (const kqContactRow& row : call.rows) {
      EXPECT_NEAR(0.5, row.fraction, 1e-5);
      EXPECT_NEAR(c.normal_y, row.normalA.v[1], 1e-6);
      ExpectSoundRow(row, m);
    }
  }
}

// ---- The run, the limits and the cut-off
// ----------------------------------------------------------

TEST_F(WorldColl, LeadingRunTable) {
  struct Case {
    const char* name;
    uint32_t type;
    float fraction;
    kqV3 normal;
    int run;
  } cases[] = {
      {"same type, far later", KQ_ROW_WORLD_POINT_FACE, 0.9f, P3(0, 1, 0), 2},
      {"other type within 0.1", KQ_ROW_WORLD_EDGE_EDGE, 0.29f, P3(0, 1, 0), 2},
      {"other type beyond 0.1", KQ_ROW_WORLD_EDGE_EDGE, 0.31f, P3(0, 1, 0), 1},
      {"normal at cosine 0.95", KQ_ROW_WORLD_POINT_FACE, 0.2f, P3(0.31224990f, 0.95f, 0), 1},
      {"normal within cosine 0.95", KQ_ROW_WORLD_POINT_FACE, 0.2f, P3(0.3f, 0.953939f, 0), 2},
      {"fraction not a number", KQ_ROW_WORLD_EDGE_EDGE, NAN, P3(0, 1, 0), 1},
      {"normal not a number", KQ_ROW_WORLD_POINT_FACE, 0.2f, P3(NAN, 1, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kqContactRow rows[3] = {};
    rows[0].type = KQ_ROW_WORLD_POINT_FACE;
    rows[0].fraction = 0.2f;
    rows[0].normalA = P3(0, 1, 0);
    rows[1].type = c.type;
    rows[1].fraction = c.fraction;
    rows[1].normalA = c.normal;
    // The third row is a copy of the first and would join by itself. It is counted only when the
    // second row joined, which shows that the run has no gaps.
    rows[2] = rows[0];
    EXPECT_EQ(c.run, kq_World_ContactRun(rows, 2));
    // A row that ends the run ends it for every later row too.
    EXPECT_EQ(c.run == 2 ? 3 : 1, kq_World_ContactRun(rows, 3));
  }
  // With a count of 0 the row pointer is not read, so null is accepted.
  EXPECT_EQ(0, kq_World_ContactRun(nullptr, 0));
}

// A start count of 56 is accepted and the four new rows go behind the held ones. A count of 57 or
// a negative one is refused before the body or the buffer is written.
TEST_F(WorldColl, HeldCountsAtTheEndOfTheBuffer) {
  World w;
  w.Ground();
  kqForm* box = forms.Cube(0.5f);
  Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {box});
  Call call;
  Collide(&call, &m, &w, 56);
  EXPECT_EQ(4, call.answer);
  const kqContactRow blank = Patterned();
  // The held rows carry only the fill pattern. They must come back byte for byte, so sorting has
  // to stay within the rows this call adds.
  for (int i = 0; i < 56; i++) EXPECT_EQ(0, memcmp(&blank, &call.buffer[i], sizeof blank)) << i;
  for (int i = 56; i < 60; i++) EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, call.buffer[i].type) << i;
  for (int32_t count : {57, -1}) {
    SCOPED_TRACE(count);
    // Any value would do here, as long as the call would not write it by itself. It shows that a
    // refused call leaves the flag alone.
    m.body.world_intersect = 7;
    Collide(&call, &m, &w, count);
    EXPECT_EQ(0, call.answer);
    for (const kqContactRow& row : call.buffer) EXPECT_EQ(0, memcmp(&blank, &row, sizeof blank));
    EXPECT_EQ(7, m.body.world_intersect) << "nothing of the body is written";
  }
}

// With the centre ending at 0.4 the bottom goes through the ground and rows are held, so omega
// takes the value of omega_step. Ending at 0.55 it stays 0.05 above, beyond the tolerance, and
// omega keeps its own value.
TEST_F(WorldColl, SpinIsResetOnlyWhenRowsAreHeld) {
  World w;
  w.Ground();
  kqForm* box = forms.Cube(0.5f);
  for (float to : {0.4f, 0.55f}) {
    Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, to, -0.3f), {box});
    m.body.omega = P3(1, 2, 3);
    m.body.omega_step = P3(4, 5, 6);
    Call call;
    Collide(&call, &m, &w);
    const kqV3 want = call.rows.empty() ? P3(1, 2, 3) : P3(4, 5, 6);
    // This ties each height to its expected outcome. Without it, a collision that found no rows at
    // all would pass the loop below.
    EXPECT_EQ(to == 0.4f, !call.rows.empty());
    for (int k = 0; k < 3; k++) EXPECT_EQ(want.v[k], m.body.omega.v[k]);
  }
}

// The cut works only with the flag set and a margin that is not 0. When every face lies below the
// threshold the body gets no rows at all, although the box does cross the ground. A single face
// above it brings all four ground rows back, even though the ground faces are still marked as
// below.
TEST_F(WorldColl, HeightCutoffTable) {
  struct Case {
    const char* name;
    uint32_t flags;
    float margin;
    float high_face;  // height of a third face, or 0 for none
    float threshold;
    uint32_t all_below;
    size_t rows;
  } cases[] = {
      {"flag clear", 0, 0.5f, 0.0f, 0.0f, 0, 4},
      {"margin 0", KQ_BODY_ROOT_SWEPT_CACHE, 0.0f, 0.0f, 0.0f, 0, 4},
      {"every face below", KQ_BODY_ROOT_SWEPT_CACHE, 0.5f, 0.0f, 0.9f, 1, 0},
      {"one face above", KQ_BODY_ROOT_SWEPT_CACHE, 0.5f, 1.0f, 0.9f, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Ground(10.0f, 0.0f);
    // The extra face lies far to the side, so it changes the answer through its height alone and
    // adds no contact of its own.
    if (c.high_face != 0.0f)
      w.Add(P3(30, c.high_face, 30), P3(30, c.high_face, 31), P3(31, c.high_face, 31));
    kqForm* box = forms.Cube(0.5f);
    // The box comes down onto the ground from above its threshold.
    Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.45f, -0.3f), {box});
    m.body.flags = c.flags;
    m.body.height_margin = c.margin;
    // The two boxes are set by hand and not taken from the poses. The expected threshold of 0.9
    // equals the swept box's bottom, 0.4, plus the margin, 0.5, and lies under the body's present
    // box, which starts at 0.95.
    m.body.swept_box = kqBBox{{{-0.3f, 0.4f, -0.8f}}, {{0.7f, 1.1f, 0.2f}}};
    m.body.box = kqBBox{{{-0.3f, 0.95f, -0.8f}}, {{0.7f, 1.1f, 0.2f}}};
    Call call;
    Collide(&call, &m, &w);
    EXPECT_FLOAT_EQ(c.threshold, kqgWorld_collision.height_threshold);
    EXPECT_EQ(c.all_below, kqgWorld_collision.all_faces_below);
    EXPECT_EQ(c.rows, call.rows.size());
    const bool on = c.threshold != 0.0f;
    EXPECT_EQ(on, (w.faces[0].flags & KQ_FACE_BELOW_CUT) != 0);
    EXPECT_EQ(on, (w.faces[1].flags & KQ_FACE_BELOW_CUT) != 0);
    if (c.high_face != 0.0f) {
      EXPECT_EQ(0u, w.faces[2].flags & KQ_FACE_BELOW_CUT);
    }
  }
  // A body without the cut clears what an earlier body left.
  kqgWorld_collision.height_threshold = 0.9f;
  kqgWorld_collision.all_faces_below = 1;
  kqPhysBody plain = {};
  kq_Phys_PrepareWorldHeightCutoff(&plain);
  EXPECT_EQ(0.0f, kqgWorld_collision.height_threshold);
  EXPECT_EQ(0u, kqgWorld_collision.all_faces_below);
  kqgWorld_collision.all_faces_below = 1;
  // A null body is accepted and clears the flag as well.
  kq_Phys_PrepareWorldHeightCutoff(nullptr);
  EXPECT_EQ(0u, kqgWorld_collision.all_faces_below);
}

// ---- Work block and bad input
// --------------------------------------------------------------------

TEST_F(WorldColl, WireFrameWorkBlockComesFromItsPoints) {
  // Enough points that the block does not fit a small temporary stack and
  // comes from the heap; the shape's figure says nothing of it.
  MemShutdown();
  kqStartupParams params = {};
  params.temp_stack_size = 512;
  MemInit(&params);
  std::vector<kqV3> points;
  std::vector<uint16_t> edges;
  for (int i = 0; i < 192; i++) {
    // The points form a grid of 8 x 4 x 6 = 192 that fills the same cube as the half size of 0.5,
    // with i % 8 along x, the next four steps along y and i / 32 along z. Of these, 48 lie on the
    // bottom, yet four rows are expected below.
    points.push_back(P3(-0.5f + (float)(i % 8) / 7.0f, -0.5f + (float)((i / 8) % 4) / 3.0f,
                        -0.5f + (float)(i / 32) / 5.0f));
    // Each edge joins a point to the one before it, so the first point adds none.
    if (i > 0) edges.push_back((uint16_t)(i - 1)), edges.push_back((uint16_t)i);
  }
  kqForm* wire = forms.Given(KQ_FORM_WIRE_FRAME, points, edges, {});
  // 28 bytes for each point makes 5376, more than ten times the stack of 512.
  EXPECT_EQ(28u * 192u, kq_WorldForm_WorkBytes(wire));
  World w;
  w.Ground();
  Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {wire});
  // Building the mover reports the point limit. Left in the list, that report would fail the test
  // in TearDown.
  Reports::List().clear();  // the shape update's point limit
  // The shape's figure is cleared so that the size of the block can come only from the form's own
  // points.
  m.shape.work_size = 0;
  Call call;
  Collide(&call, &m, &w);
  EXPECT_EQ(4u, call.rows.size());
  for (const kqContactRow& row : call.rows) ExpectSoundRow(row, m);
}

// The figure follows the points and not the edges: three points at 28 bytes give 84.
TEST_F(WorldColl, ShapeUpdateGivesAWireFrameItsFigure) {
  std::vector<kqV3> points = {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0)};
  kqForm* wire = forms.Given(KQ_FORM_WIRE_FRAME, points, {0, 1, 1, 2}, {});
  kqShape shape = {};
  shape.first = wire;
  Shape_Update(&shape, 0);
  EXPECT_EQ(28 * 3, shape.work_size);
}

// Each case must answer 0, leave every row as it was and give back whatever it took from the
// temporary stack.
TEST_F(WorldColl, BadInputGivesNoRows) {
  World w;
  w.Ground();
  kqForm* box = forms.Cube(0.5f);
  const kqContactRow blank = Patterned();
  struct Case {
    const char* name;
    void (*spoil)(Mover*, World*);
  } cases[] = {
      {"no cache", [](Mover* m, World*) { m->body.cache = nullptr; }},
      {"no window", [](Mover* m, World*) { m->body.cache->window = nullptr; }},
      {"empty window", [](Mover*, World* w) { w->window.count = 0; }},
      {"no shape", [](Mover* m, World*) { m->body.shape = nullptr; }},
      {"no forms", [](Mover* m, World*) { m->shape.first = nullptr; }},
      {"start pose not finite", [](Mover* m, World*) { m->body.dyn_matrix.row[3].v[1] = NAN; }},
      {"trial pose not finite", [](Mover* m, World*) { m->end.row[1].v[0] = INFINITY; }},
      {"centre of mass not finite", [](Mover* m, World*) { m->body.com.v[2] = NAN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {box});
    // The world is bound before the spoiling, because some cases take away the cache or window
    // that the body needs for the collision.
    w.Bind(&m.body);
    c.spoil(&m, &w);
    kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
    for (kqContactRow& row : rows) row = blank;
    // The top of the stack is compared across the call, so a way out that kept its work block
    // would show even though it returned no rows.
    uint8_t* const top = TempTop();
    EXPECT_EQ(0, kq_Phys_CollideBodyWithWorld(&m.body, rows, 0));
    EXPECT_EQ(top, TempTop());
    for (const kqContactRow& row : rows) EXPECT_EQ(0, memcmp(&blank, &row, sizeof blank));
    // The world is shared by the cases, and the empty-window case sets its count to 0. Without
    // this line the later cases would find no faces and pass for the wrong reason.
    w.window.count = (int32_t)w.faces.size();
  }
  kqContactRow rows[4];
  EXPECT_EQ(0, kq_Phys_CollideBodyWithWorld(nullptr, rows, 0));
  Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {box});
  w.Bind(&m.body);
  EXPECT_EQ(0, kq_Phys_CollideBodyWithWorld(&m.body, nullptr, 0));
  // Without a temporary stack there is no work block and no row.
  MemShutdown();
  for (kqContactRow& row : rows) row = blank;
  EXPECT_EQ(0, kq_Phys_CollideBodyWithWorld(&m.body, rows, 0));
  for (const kqContactRow& row : rows) EXPECT_EQ(0, memcmp(&blank, &row, sizeof blank));
  // The memory system is started again so that the MemShutdown in TearDown has something to close.
  MemInit(nullptr);
}

TEST_F(WorldColl, ZeroAreaFacesAndFacesOfNoNumbersGiveNoRow) {
  World w;
  w.Ground();
  // The bad faces lie slightly above the ground and would be met before it: a face at 0.02 would
  // be reached at 0.4 of the step, against 0.5 for the ground. A row from one of them would
  // therefore show in both its face and its time.
  w.Add(P3(0, 0.01f, 0), P3(0.5f, 0.01f, 0), P3(1, 0.01f, 0));  // corners in a line
  w.Add(P3(0, 0.02f, 0), P3(0, 0.02f, 0), P3(0, 0.02f, 0));     // one point
  w.Add(P3(NAN, 0.02f, 0), P3(1, 0.02f, 0), P3(0, 0.02f, 1));
  for (const char* what : {"box", "sphere", "capsule", "rounded"}) {
    SCOPED_TRACE(what);
    // The first letter picks the form. All four reach 0.5 below their centre, the rounded one as
    // 0.4 plus a rounding of 0.1, so one expected time serves for all.
    kqForm* form = what[0] == 'b'   ? forms.Cube(0.5f)
                   : what[0] == 's' ? forms.Sphere(P3(0, 0, 0), 0.5f)
                   : what[0] == 'c' ? forms.TicTac(P3(-0.3f, 0, 0), P3(0.3f, 0, 0), 0.5f)
                                    : forms.CubeHull(0.4f, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
    Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {form});
    Call call;
    Collide(&call, &m, &w);
    ASSERT_FALSE(call.rows.empty());
    for (const kqContactRow& row : call.rows) {
      EXPECT_TRUE(row.feature.face == &w.faces[0] || row.feature.face == &w.faces[1])
          << "type " << row.type << " face " << (row.feature.face - &w.faces[0]);
      // Round forms may touch early by the tolerance of 0.01, which is 0.05 of this fall of 0.2.
      EXPECT_NEAR(0.5, row.fraction, 0.051);
    }
  }
}

TEST_F(WorldColl, FormsWithoutWorldRoutinesAreReported) {
  World w;
  w.Ground();
  struct Case {
    int32_t type;
    const char* report;
  } cases[] = {
      {KQ_FORM_NULL, "Physics Error: 1) "},
      {KQ_FORM_CUBOID, "Physics Error: 1) "},
      {KQ_FORM_HALF_SPACE, "Physics Error: 1) "},
      {KQ_FORM_TYPE_COUNT, "Physics Collision: Unsupported form"},
      {-1, "Physics Collision: Unsupported form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    kqForm* form = forms.Cube(0.5f);
    // The type is overwritten on a finished cube, so the rest of the form is valid and the type
    // alone causes the report. Two of the values lie outside the range of types and must be caught
    // before they index a table.
    form->type = c.type;
    Mover m(Move(0.2f, 0.6f, -0.3f), Move(0.2f, 0.4f, -0.3f), {form});
    // Building the mover may report as well, so the list is emptied to leave only what the
    // collision adds.
    Reports::List().clear();
    Call call;
    Collide(&call, &m, &w);
    EXPECT_EQ(0, call.answer);
    ASSERT_FALSE(Reports::List().empty());
    // rfind from position 0 tests for a prefix, so the text behind it may vary.
    EXPECT_EQ(0u, Reports::List().back().rfind(c.report, 0)) << Reports::List().back();
    Reports::List().clear();
  }
  // The table entries of the types without routines.
  struct Entry {
    int32_t type;
    const char* collision;
    const char* intersection;
  } entries[] = {
      {KQ_FORM_NULL, "Physics: Null form", "Physics: Null form"},
      {KQ_FORM_CUBOID, "Physics Collision: Unsupported form",
       "Physics Intersection: Unsupported form"},
      {KQ_FORM_ALIGNED_HALF_SPACE, "Physics Collision: Unsupported form",
       "Physics Intersection: Unsupported form"},
      {KQ_FORM_HALF_SPACE, "Physics Collision: Unsupported form",
       "Physics Intersection: Unsupported form"},
  };
  kqForm form = {};
  for (const Entry& e : entries) {
    form.type = e.type;
    // The table routines take no arguments and find their form in the shared collision state, so
    // it has to be set before they are called. Each of the two calls must add exactly one report,
    // in the order collision, then intersection.
    kqgWorld_collision.form = &form;
    kqgWorld_collision_table[e.type]();
    kqgWorld_intersection_table[e.type]();
    ASSERT_EQ(2u, Reports::List().size());
    EXPECT_EQ(0u, Reports::List()[0].rfind(e.collision, 0)) << Reports::List()[0];
    EXPECT_EQ(0u, Reports::List()[1].rfind(e.intersection, 0)) << Reports::List()[1];
    Reports::List().clear();
  }
}

// The bottom falls from 0.4 to 0.2 and passes the apex at 0.35 after a quarter of the step. With a
// rounding of 0 the vertex must give neither an inside row nor a report, even though it ends
// within the form.
TEST_F(WorldColl, RoundedPolyhedronWithoutRoundingMeetsWorldVerticesQuietly) {
  World w;
  w.Add(P3(0.05f, 0.35f, 0.02f), P3(-0.05f, -1.0f, 0.02f), P3(0.15f, -1.0f, 0.02f));
  kqForm* form = forms.CubeHull(0.5f, KQ_FORM_ROUNDED_POLYHEDRON, 0.0f);
  Mover m(Move(0, 0.9f, 0), Move(0, 0.7f, 0), {form});
  Call call;
  Collide(&call, &m, &w);
  EXPECT_TRUE(Reports::List().empty());
  for (const kqContactRow& row : call.rows) EXPECT_NE(KQ_ROW_WORLD_VERTEX_INSIDE, row.type);
}

}  // namespace

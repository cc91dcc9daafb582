// Joint-limit rows: the cases of each kind as tables, the walks over rings
// and trees, errors, and the sign of every kind's push.
#include "kq_PhysLimits.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_PhysBodies.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Degrees in one radian: multiply radians by it to get degrees, as TurnZ does for Pose, and divide
// degrees by it before calling cos.
constexpr double kRad = 180.0 / 3.14159265358979323846;

// Limit callbacks are plain function pointers and can't capture a test's locals, so their codes
// are gathered in globals. SetUp empties them, and tests that loop over cases clear g_notes again
// for each case.
std::vector<int> g_notes;
int RecordNote(kqLump*, kqLump*, kqPhysLimit*, int code) {
  g_notes.push_back(code);
  return 0;
}
// Its presence on a limit is what the pending-flag tests rely on: visiting such a limit must set
// kqgLimit_callbacks_pending, whether or not a row comes out.
int KeepAlways(kqLump*, kqLump*, kqPhysLimit*, float, float) { return KQ_WEAKNESS_KEEP; }

std::vector<int> g_errors;
void RecordPhysError(int32_t code, const char*) { g_errors.push_back(code); }

// Routes both error channels into recorders for the length of one test: physics codes go to
// g_errors and fatal reports to g_fatal. The global handler, the installed callback and the
// pending flag outlive a test, so TearDown has to put them back.
class PhysLimitsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must be read before the next line overwrites it, or TearDown would restore the recorder
    // instead of the real handler.
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    g_notes.clear();
    g_errors.clear();
    kq_PhysScratch_Install(NULL, 0, RecordPhysError);
    kqgLimit_callbacks_pending = 0;
  }
  void TearDown() override {
    kq_PhysScratch_Install(NULL, 0, NULL);
    kqgFatal_error_handler = saved_;
    kqgLimit_callbacks_pending = 0;
  }
  kqFatalErrorHandler saved_;
};

// Zeroing the whole struct leaves the next pointer, both callbacks and all vectors empty, so a
// test sets just what its kind reads, and a limit ends its list unless the test links another.
kqPhysLimit MakeLimit(int kind) {
  kqPhysLimit l;
  memset(&l, 0, sizeof l);
  l.kind = kind;
  return l;
}

// A body, either on a parent joint to a fixed parent at the origin or on
// a world joint, with start and end poses.
struct LimitFixture {
  // The joint, the limit and the body point at each other inside this object, so a fixture must
  // stay where it was built: a copy's joint would still lead to the first one's limit.
  BodySet set;
  kqPhysBody* parent;
  kqPhysBody* body;
  kqPhysJoint joint;
  kqPhysLimit limit;
  bool world;

  // Both bodies exist in either form, but on a world joint the parent is never attached, and rows
  // then name no second body. Bodies start at the identity pose; tests that need another pose call
  // Poses or write the parent's matrices directly.
  LimitFixture(int kind, bool on_world) : limit(MakeLimit(kind)), world(on_world) {
    parent = set.Add(1.0, {1, 1, 1}, Identity());
    body = set.Add(1.0, {1, 1, 1}, Identity());
    memset(&joint, 0, sizeof joint);
    joint.kind = 0x003;
    joint.limits = &limit;
    limit.joint = &joint;
    if (world) {
      body->world_joint = &joint;
    } else {
      Attach(parent, body);
      body->parent_joint = &joint;
    }
  }
  // The start pose goes in dyn_matrix and the end pose in the transform. The order matters:
  // swapped, a crossing would look like a body coming back inside its limit.
  void Poses(const kqM34& start, const kqM34& end) {
    body->dyn_matrix = start;
    *body->transform = end;
  }
  // Returns the new total, not the number added: rows are written from index count on, so callers
  // subtract count to learn how many were made.
  int Rows(kqContactRow* rows, int count = 0, int max = 60) {
    return AddBodyLimitRows(body, rows, count, max);
  }
};

kqM34 TurnZ(double cosine) { return Pose({0, 0, 1}, acos(cosine) * kRad, {0, 0, 0}); }
kqM34 At(D3 p) { return Identity(p); }

// ---- Cones -----------------------------------------------------------------------------

struct ConeCase {
  const char* name;
  bool world;
  double c_start, c_end;
  uint32_t placement;
  uint16_t joint_kind;
  uint32_t flags;
  int rows;
  double fraction;
};

// The limit cosine is 0.8. Going from 0.8005 to 0.7995 meets it after 0.0005 of a 0.001 change,
// hence fraction 0.5. A start 0.0005 outside still gets a row at fraction 0 when placement is 0,
// but none when it is 2; a start 0.002 outside gets none either way it is tried here.
TEST_F(PhysLimitsTest, ConeCases) {
  const ConeCase cases[] = {
      {"crossed halfway", false, 0.8005, 0.7995, 2, 0x003, 0, 1, 0.5},
      {"already out, held: no row", false, 0.7995, 0.79, 2, 0x003, 0, 0, 0},
      {"already out, not held: fraction 0", false, 0.7995, 0.79, 0, 0x003, 0, 1, 0.0},
      {"too far out at the start", false, 0.798, 0.79, 0, 0x003, 0, 0, 0},
      {"inside at the end", false, 0.85, 0.801, 0, 0x003, 0, 0, 0},
      {"angular kind 3 never", false, 0.8005, 0.7995, 0, 0x303, 0, 0, 0},
      {"world cone", true, 0.8005, 0.7995, 2, 0x003 | 0x100, 0, 1, 0.5},
      {"world cone, infinite inertia", true, 0.8005, 0.7995, 2, 0x101, KQ_BODY_INFINITE_INERTIA, 0,
       0},
  };
  for (const ConeCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_notes.clear();
    LimitFixture f(KQ_LIMIT_CONE, c.world);
    f.joint.kind = c.joint_kind;
    f.body->placement = c.placement;
    f.body->flags = c.flags;
    f.limit.value1 = 0.8f;
    // vec1 is the axis in the body and vec2 the reference on the other side. With both along x,
    // their dot product is the cosine handed to TurnZ.
    f.limit.vec1 = F({1, 0, 0});
    f.limit.vec2 = F({1, 0, 0});
    f.limit.notify_callback = RecordNote;
    f.Poses(TurnZ(c.c_start), TurnZ(c.c_end));
    kqContactRow rows[4];
    ASSERT_EQ(f.Rows(rows), c.rows);
    if (c.rows == 0) {
      // A limit that makes no row must not notify either, so the callback can't report a contact
      // that was never added.
      EXPECT_TRUE(g_notes.empty());
      continue;
    }
    const kqContactRow& r = rows[0];
    EXPECT_EQ(r.type, KQ_ROW_ANGULAR);
    EXPECT_NEAR(r.fraction, c.fraction, 2e-3);
    // The value is the end cosine less the limit, so it is negative when outside: 0.7995 - 0.8 =
    // -0.0005. The tolerance leaves room for float rounding.
    EXPECT_NEAR(r.value, c.c_end - 0.8, 2e-6);
    EXPECT_EQ(r.bodyA, f.body);
    EXPECT_EQ(r.bodyB, c.world ? nullptr : f.parent);
    // The push turns the axis back toward the reference: about -z.
    EXPECT_NEAR(r.normalB.v[2], -1.0f, 1e-5);
    // Just the world form of the cone reports through the notify callback; the joint form makes
    // its row in silence.
    EXPECT_EQ(g_notes, c.world ? std::vector<int>{KQ_LIMIT_NOTE_CONE} : std::vector<int>{});
  }
}

// ---- Twists ----------------------------------------------------------------------------

TEST_F(PhysLimitsTest, TwistCases) {
  struct Case {
    const char* name;
    kqM34 start, end;
    int rows;
  };
  // A cosine is the same for either direction of turn, so one limit of 30 degrees bounds the twist
  // both ways: 31 and -31.5 both cross it. A start already at 31 makes no row. The 179 degree
  // swing about x leaves the two axes almost opposite, where twist is poorly defined.
  const double limit_degrees = 30.0;
  const Case cases[] = {
      {"turned past the limit", Pose({0, 0, 1}, 29, {}), Pose({0, 0, 1}, 31, {}), 1},
      {"turned the other way", Pose({0, 0, 1}, -29, {}), Pose({0, 0, 1}, -31.5, {}), 1},
      {"inside", Pose({0, 0, 1}, 10, {}), Pose({0, 0, 1}, 20, {}), 0},
      {"already past at the start", Pose({0, 0, 1}, 31, {}), Pose({0, 0, 1}, 33, {}), 0},
      {"a swing of almost a half-turn", Pose({0, 0, 1}, 29, {}), Pose({1, 0, 0}, 179, {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitFixture f(KQ_LIMIT_TWIST, false);
    f.limit.value1 = (float)cos(limit_degrees / kRad);
    f.limit.vec1 = F({0, 0, 1});  // c, in the body
    f.limit.vec2 = F({0, 0, 1});  // v, in the parent
    f.limit.vec3 = F({1, 0, 0});  // w, in the body
    f.limit.vec4 = F({1, 0, 0});  // u, in the parent
    f.Poses(c.start, c.end);
    kqContactRow rows[2];
    // Filling with a non-zero pattern shows that the zero points checked below were written by the
    // code and not just left over.
    memset(rows, 0x5A, sizeof rows);
    ASSERT_EQ(f.Rows(rows), c.rows);
    if (c.rows) {
      EXPECT_EQ(rows[0].type, KQ_ROW_ANGULAR);
      EXPECT_GT(rows[0].fraction, 0.0f);
      EXPECT_LT(rows[0].fraction, 1.0f);
      EXPECT_LT(rows[0].value, 0.0f);
      EXPECT_EQ(Len(D(rows[0].pointA)), 0.0) << "twist rows have no points";
      // The sign of the normal follows the direction of the turn, and the cases go both ways, so
      // only its size along z is checked.
      EXPECT_NEAR(fabs(rows[0].normalA.v[2]), 1.0, 1e-5);
    }
  }
  // The swing step on its own: without a swing u is kept; at a half-turn
  // the fallback comes back and the step fails.
  const kqM34 id = Identity();
  // u is at right angles to c, so with no swing the halfway vector is c itself and the reflection
  // leaves u alone. With the second axis at -z the sum of the axes is zero, no halfway vector
  // exists, and out must hold fb, whose y is 1.
  const kqV3 c = F({0, 0, 1}), fb = F({0, 1, 0}), u = F({1, 0, 0});
  kqV3 h, out;
  EXPECT_EQ(ReflectAboutHalfway(&id, &id, &c, &fb, &c, &u, &h, &out), 1);
  EXPECT_NEAR(Len(D(out) - D(u)), 0.0, 1e-6);
  const kqV3 back = F({0, 0, -1});
  EXPECT_EQ(ReflectAboutHalfway(&id, &id, &c, &fb, &back, &u, &h, &out), 0);
  EXPECT_EQ(out.v[1], 1.0f);
}

// ---- Bands, boxes, radii ---------------------------------------------------------------

struct LinearCase {
  const char* name;
  int kind;
  bool world;
  uint32_t flags;
  D3 start, end;  // the body's positions
  int count, max;
  std::vector<D3> normals;  // normalA of each row
  std::vector<double> fractions;
  std::vector<int> notes;
};

// Bands and boxes run from -1 to 1, the radius is 1. World band fractions are the share of the
// move before the limit: 0.9 to 1.2 gives 0.1 / 0.3. Joint bands add 0.01 to both parts, 0.11 /
// 0.31. Box fractions are the share past the bound, 0.2 / 1.2. Only world and body bands notify,
// with 1 for above and 2 for below.
TEST_F(PhysLimitsTest, LinearLimitCases) {
  // Radius normals are not always of unit length. For a move from 0.95 to 1.1 the expected normal
  // is the end offset over the start distance, 1.1 / 0.95, about 1.158 long.
  const double r = 1.0 / 0.95;
  const LinearCase cases[] = {
      {"band: above",
       KQ_LIMIT_BAND,
       false,
       0,
       {0.9, 0, 0},
       {1.2, 0, 0},
       0,
       60,
       {{-1, 0, 0}},
       {0.11 / 0.31},
       {}},
      {"band: below",
       KQ_LIMIT_BAND,
       false,
       0,
       {-0.9, 0, 0},
       {-1.5, 0, 0},
       0,
       60,
       {{1, 0, 0}},
       {0.11 / 0.61},
       {}},
      {"band: out too far at the start",
       KQ_LIMIT_BAND,
       false,
       0,
       {1.05, 0, 0},
       {1.2, 0, 0},
       0,
       60,
       {},
       {},
       {}},
      {"world band: above",
       KQ_LIMIT_BAND,
       true,
       0,
       {0.9, 0, 0},
       {1.2, 0, 0},
       0,
       60,
       {{-1, 0, 0}},
       {1.0 / 3},
       {1}},
      {"world band: below",
       KQ_LIMIT_BAND,
       true,
       0,
       {-0.95, 0, 0},
       {-1.2, 0, 0},
       0,
       60,
       {{1, 0, 0}},
       {0.2},
       {2}},
      {"world band: infinite mass",
       KQ_LIMIT_BAND,
       true,
       KQ_BODY_INFINITE_MASS,
       {0.9, 0, 0},
       {1.2, 0, 0},
       0,
       60,
       {},
       {},
       {}},
      {"box: two axes",
       KQ_LIMIT_BOX,
       true,
       0,
       {0, 0, 0},
       {1.2, 1.3, 0.5},
       0,
       60,
       {{-1, 0, 0}, {0, -1, 0}},
       {0.2 / 1.2, 0.3 / 1.3},
       {}},
      {"box: infinite mass still",
       KQ_LIMIT_BOX,
       true,
       KQ_BODY_INFINITE_MASS,
       {0, 0, 0},
       {0.5, -1.25, 0},
       0,
       60,
       {{0, 1, 0}},
       {0.25 / 1.25},
       {}},
      {"box: 59 of 60 rows, three axes",
       KQ_LIMIT_BOX,
       true,
       0,
       {0, 0, 0},
       {1.2, 1.3, -1.5},
       59,
       60,
       {{-1, 0, 0}},
       {0.2 / 1.2},
       {}},
      {"box: full buffer", KQ_LIMIT_BOX, true, 0, {0, 0, 0}, {1.2, 1.3, -1.5}, 60, 60, {}, {}, {}},
      {"radius: leaving",
       KQ_LIMIT_RADIUS,
       false,
       0,
       {0.95, 0, 0},
       {1.1, 0, 0},
       0,
       60,
       {{-1.1 * r, 0, 0}},
       {1.0 / 3},
       {}},
      {"radius: equal distances",
       KQ_LIMIT_RADIUS,
       false,
       0,
       {1.005, 0, 0},
       {0, 1.005, 0},
       0,
       60,
       {{0, -1, 0}},
       {0.0},
       {}},
      {"radius: from the centre",
       KQ_LIMIT_RADIUS,
       false,
       0,
       {0, 0, 0},
       {0, 0, 1.25},
       0,
       60,
       {{0, 0, -1}},
       {0.8},
       {}},
      {"radius: inside", KQ_LIMIT_RADIUS, false, 0, {0.5, 0, 0}, {0.9, 0, 0}, 0, 60, {}, {}, {}},
      {"world radius",
       KQ_LIMIT_RADIUS,
       true,
       0,
       {0.95, 0, 0},
       {1.1, 0, 0},
       0,
       60,
       {{-1.1 * r, 0, 0}},
       {1.0 / 3},
       {}},
      {"body band: the world point above",
       KQ_LIMIT_BODY_BAND,
       true,
       0,
       {-0.9, 0, 0},
       {-1.2, 0, 0},
       0,
       60,
       {{1, 0, 0}},
       {1.0 / 3},
       {1}},
      {"body band: below",
       KQ_LIMIT_BODY_BAND,
       true,
       0,
       {0.9, 0, 0},
       {1.5, 0, 0},
       0,
       60,
       {{-1, 0, 0}},
       {1.0 / 6},
       {2}},
      {"body band: infinite mass",
       KQ_LIMIT_BODY_BAND,
       true,
       KQ_BODY_INFINITE_MASS,
       {-0.9, 0, 0},
       {-1.2, 0, 0},
       0,
       60,
       {},
       {},
       {}},
  };
  for (const LinearCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_notes.clear();
    LimitFixture f(c.kind, c.world);
    f.body->flags = c.flags;
    f.limit.notify_callback = RecordNote;
    f.limit.weakness_callback = KeepAlways;
    // Each kind reads its own fields: a box takes its lower corner from vec1 and its upper from
    // vec2, a radius takes its size from value1, and the bands take their upper and lower offsets
    // from value1 and value2.
    if (c.kind == KQ_LIMIT_BOX) {
      f.limit.vec1 = F({-1, -1, -1});
      f.limit.vec2 = F({1, 1, 1});
    } else if (c.kind == KQ_LIMIT_RADIUS) {
      f.limit.value1 = 1.0f;
      f.limit.value2 = 1.0f;
    } else {
      f.limit.value1 = 1.0f;
      f.limit.value2 = -1.0f;
      f.limit.vec1 = F({1, 0, 0});
      f.limit.vec2 = F({1, 0, 0});
    }
    f.Poses(At(c.start), At(c.end));
    // Sized for the largest max in the table, since the case with 59 rows already present writes
    // at index 59.
    std::vector<kqContactRow> rows(60);
    const int end = f.Rows(rows.data(), c.count, c.max);
    // Stops the test on a mismatch, because the loop below indexes rows by the expected count.
    ASSERT_EQ(end - c.count, (int)c.normals.size());
    for (size_t k = 0; k < c.normals.size(); k++) {
      const kqContactRow& row = rows[c.count + k];
      EXPECT_EQ(row.type, KQ_ROW_LINEAR_WEAK);
      EXPECT_NEAR(Len(D(row.normalA) - c.normals[k]), 0.0, 1e-5) << "row " << k;
      EXPECT_NEAR(row.fraction, c.fractions[k], 1e-4) << "row " << k;
    }
    EXPECT_EQ(g_notes, c.notes);
    // The flag is expected even from cases without a row, such as the full buffer or infinite
    // mass. It is cleared after each case so that the next one has to set it afresh.
    EXPECT_EQ(kqgLimit_callbacks_pending, 1u) << "a weak limit was visited";
    kqgLimit_callbacks_pending = 0;
  }
}

// ---- The sign of every push -------------------------------------------------------------

// How far the end pose stands beyond the limit, measured in doubles.
double Excess(const LimitFixture& f) {
  const kqPhysLimit& l = f.limit;
  const kqM34& be = *f.body->transform;
  const kqM34& oe = *f.parent->transform;
  // Carries a body vector out to the world and, for a parent joint, on into the parent's frame,
  // which is where the limit's reference vector is stated.
  auto to_other_dir = [&](D3 v) { return f.world ? ToWorld(v, be) : ToFrame(ToWorld(v, be), oe); };
  auto to_other_point = [&](D3 p) {
    return f.world ? PointToWorld(p, be) : PointToFrame(PointToWorld(p, be), oe);
  };
  switch (l.kind) {
    case KQ_LIMIT_CONE: return l.value1 - Dot(to_other_dir(D(l.vec1)), D(l.vec2));
    // Removes the swing before measuring the twist. Taking u less twice its part along h sends d
    // to -c, so u, if square to d, lands square to c, and its dot product with vec3 is the cosine
    // of the twist alone.
    case KQ_LIMIT_TWIST: {
      const D3 c = D(l.vec1);
      const D3 d = ToFrame(ToWorld(D(l.vec2), oe), be);
      const D3 h = Unit(d + c);
      const D3 u = ToFrame(ToWorld(D(l.vec4), oe), be);
      const D3 ur = u - h * (2 * Dot(u, h));
      return l.value1 - Dot(ur, D(l.vec3));
    }
    // The two terms are the distances past the upper and the lower end. Inside the band both are
    // negative; outside, the larger is the real overshoot.
    case KQ_LIMIT_BAND: {
      const double s = Dot(to_other_point(D(f.joint.anchor)), D(l.vec2));
      const double base =
          Dot(f.world ? D(f.body->world_anchor) : D(f.joint.parent_anchor), D(l.vec2));
      return std::max(s - (base + l.value1), (base + l.value2) - s);
    }
    // Adds up the overshoot on all three axes, so a push along any one crossed axis lowers the
    // total even if another stays crossed.
    case KQ_LIMIT_BOX: {
      double e = 0;
      for (int i = 0; i < 3; i++)
        e += std::max(0.0, (double)be.row[3].v[i] - l.vec2.v[i]) +
             std::max(0.0, (double)l.vec1.v[i] - be.row[3].v[i]);
      return e;
    }
    case KQ_LIMIT_RADIUS: return Len(D(l.vec2) - to_other_point(D(l.vec1))) - l.value1;
    // Here the band is fixed in the body and the world anchor moves through it, so the body moving
    // to negative x raises s.
    case KQ_LIMIT_BODY_BAND: {
      const double s = Dot(PointToFrame(D(f.body->world_anchor), be), D(l.vec1));
      const double base = Dot(D(f.joint.anchor), D(l.vec1));
      return std::max(s - (base + l.value1), (base + l.value2) - s);
    }
  }
  // A kind with no case above fails the caller's check that the excess is above zero, since no
  // comparison with NaN holds.
  return NAN;
}

// Moves the end pose a little along a row's push: along normalA for a
// linear row, about it for an angular one.
void Push(LimitFixture& f, const kqContactRow& row, double step) {
  kqM34& end = *f.body->transform;
  // normalA is in the body's frame at the start pose, so dyn_matrix, not the end transform, takes
  // it to the world. Unit is needed because radius normals can be longer than 1.
  const D3 n = Unit(ToWorld(D(row.normalA), f.body->dyn_matrix));
  if (row.type & KQ_ROW_BIT_ANGULAR) {
    const kqM34 turn = Pose(n, step * kRad, {0, 0, 0});
    kqM34 turned = end;
    // Rows 0 to 2 are the body's axes and row 3 its position. Turning just the axes rotates the
    // body about its own origin.
    for (int i = 0; i < 3; i++) turned.row[i] = F(ToWorld(D(end.row[i]), turn));
    end = turned;
  } else {
    end.row[3] = F(D(end.row[3]) + n * step);
  }
}

// Makes the rows for a crossed limit, nudges the end pose along each one and expects the excess to
// shrink; a normal with the wrong sign would make it grow. The poses are tilted off the axes so
// that a normal given in the wrong frame is more likely to show.
TEST_F(PhysLimitsTest, EveryKindsPushReducesItsExcess) {
  struct Case {
    const char* name;
    int kind;
    bool world;
    std::function<void(LimitFixture&)> set_up;
  };
  const kqM34 tilt_start = Pose({0.3, 0.2, 1}, 25, {0.2, 0.1, 0});
  const Case cases[] = {
      {"cone", KQ_LIMIT_CONE, false,
       [&](LimitFixture& f) {
         // The parent is turned too; the axis crosses from cosine 0.8012
         // to 0.775 about a tilted axis.
         const kqM34 turn = Pose({0, 1, 0}, 10, {});
         // Start and end are both set, so the parent is turned but does not move during the step.
         f.parent->dyn_matrix = *f.parent->transform = turn;
         f.limit.value1 = 0.8f;
         f.limit.vec1 = F({1, 0, 0});
         f.limit.vec2 = F(ToFrame({1, 0, 0}, turn));
         f.Poses(Pose({0.2, 0.1, 1}, 37.5, {}), Pose({0.2, 0.1, 1}, 40, {}));
       }},
      {"world cone", KQ_LIMIT_CONE, true,
       [&](LimitFixture& f) {
         f.joint.kind = 0x101;
         f.limit.value1 = 0.8f;
         f.limit.vec1 = F({1, 0, 0});
         f.limit.vec2 = F({1, 0, 0});
         f.Poses(Pose({0.2, 0.1, 1}, 37.5, {}), Pose({0.2, 0.1, 1}, 40, {}));
       }},
      {"twist", KQ_LIMIT_TWIST, false,
       [&](LimitFixture& f) {
         f.limit.value1 = (float)cos(30 / kRad);
         f.limit.vec1 = F({0, 0, 1});
         f.limit.vec2 = F({0, 0, 1});
         f.limit.vec3 = F({1, 0, 0});
         f.limit.vec4 = F({1, 0, 0});
         // The axis leans slightly off z, which adds a small swing to the twist that the
         // reflection has to take out.
         f.Poses(Pose({0.05, 0, 1}, 29.5, {}), Pose({0.05, 0, 1}, 33, {}));
       }},
      {"band", KQ_LIMIT_BAND, false,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = -1.0f;
         f.limit.vec2 = F(Unit({1, 0.5, 0}));
         f.joint.anchor = F({0.1, 0, 0.2});
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 30, {0.9, 0.5, 0}));
       }},
      {"world band", KQ_LIMIT_BAND, true,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = -1.0f;
         f.limit.vec2 = F(Unit({1, 0.5, 0}));
         // Along the unit direction the end stands at about -1.07 - 0.22 = -1.30, below -1, so
         // this case tries the lower side while the joint band above tries the upper one.
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 30, {-1.2, -0.5, 0}));
       }},
      {"box", KQ_LIMIT_BOX, true,
       [&](LimitFixture& f) {
         f.limit.vec1 = F({-1, -1, -1});
         f.limit.vec2 = F({1, 1, 1});
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 30, {1.2, 0.3, 0}));
       }},
      {"radius", KQ_LIMIT_RADIUS, false,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = 1.0f;
         f.limit.vec1 = F({0.1, 0.1, 0});
         f.limit.vec2 = F({0, 0.2, 0});
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 30, {1.0, 0.4, 0.2}));
       }},
      {"world radius", KQ_LIMIT_RADIUS, true,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = 1.0f;
         f.limit.vec1 = F({0.1, 0.1, 0});
         f.limit.vec2 = F({0, 0.2, 0});
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 30, {1.0, 0.4, 0.2}));
       }},
      {"body band", KQ_LIMIT_BODY_BAND, true,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = -1.0f;
         f.limit.vec1 = F(Unit({1, 0.2, 0}));
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 27, {-1.3, -0.2, 0}));
       }},
      {"body band, below", KQ_LIMIT_BODY_BAND, true,
       [&](LimitFixture& f) {
         f.limit.value1 = 1.0f;
         f.limit.value2 = -1.0f;
         f.limit.vec1 = F(Unit({1, 0.2, 0}));
         // The end position mirrors the case before it, which puts the world anchor below the band
         // instead of above.
         f.Poses(tilt_start, Pose({0.3, 0.2, 1}, 27, {1.3, 0.2, 0}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitFixture f(c.kind, c.world);
    c.set_up(f);
    kqContactRow rows[4];
    const int n = f.Rows(rows);
    // Without at least one row the loop would check nothing and the case would pass for no reason.
    ASSERT_GE(n, 1);
    for (int k = 0; k < n; k++) {
      const double before = Excess(f);
      ASSERT_GT(before, 0.0);
      // Each row is tried from the same end pose, so one push can't hide a wrong sign in the next.
      const kqM34 saved = *f.body->transform;
      Push(f, rows[k], 1e-3);
      EXPECT_LT(Excess(f), before) << "row " << k;
      *f.body->transform = saved;
    }
  }
}

// ---- Walks, errors and flags -----------------------------------------------------------

TEST_F(PhysLimitsTest, AKindWithoutAHandlerIsErrorEightAndTheWalkGoesOn) {
  // The list holds a box, which has no joint form, then kind 77, then a band crossed at 1. Two
  // errors and one row show that an unhandled kind is reported and stepped over, not taken as the
  // end of the list.
  LimitFixture f(KQ_LIMIT_BOX, false);  // a box on a parent joint
  kqPhysLimit twist_on_nothing = MakeLimit(77);
  kqPhysLimit band = MakeLimit(KQ_LIMIT_BAND);
  band.value1 = 1.0f;
  band.value2 = -1.0f;
  band.vec2 = F({1, 0, 0});
  f.limit.next = &twist_on_nothing;
  twist_on_nothing.next = &band;
  f.Poses(At({0.9, 0, 0}), At({1.2, 0, 0}));
  kqContactRow rows[4];
  EXPECT_EQ(f.Rows(rows), 1);
  EXPECT_EQ(g_errors, (std::vector<int>{KQ_PHYS_ERROR_KIND, KQ_PHYS_ERROR_KIND}));
  EXPECT_EQ(g_fatal.count, 2);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
  // The report's text begins with the error's number, so the prefix is checked and the wording
  // after it stays free.
  EXPECT_EQ(g_fatal.text.rfind("8) ", 0), 0u) << g_fatal.text;
  // World forms: a twist is not one of them; kind 0 and removed limits
  // are silent.
  g_errors.clear();
  LimitFixture w(KQ_LIMIT_TWIST, true);
  kqPhysLimit none = MakeLimit(KQ_LIMIT_NO_ROW), removed = MakeLimit(KQ_LIMIT_REMOVED);
  w.limit.next = &none;
  none.next = &removed;
  EXPECT_EQ(w.Rows(rows), 0);
  // Three limits are walked but just the twist may report, so exactly one code is expected.
  EXPECT_EQ(g_errors, std::vector<int>{KQ_PHYS_ERROR_KIND});
}

TEST_F(PhysLimitsTest, AWeakLimitRaisesThePendingFlagWithoutARow) {
  LimitFixture f(KQ_LIMIT_NO_ROW, false);
  kqContactRow rows[1];
  EXPECT_EQ(f.Rows(rows), 0);
  // SetUp cleared the flag, so this shows that a limit with no weakness callback leaves it alone,
  // before the same limit is given one.
  EXPECT_EQ(kqgLimit_callbacks_pending, 0u);
  f.limit.weakness_callback = KeepAlways;
  EXPECT_EQ(f.Rows(rows), 0);
  EXPECT_EQ(kqgLimit_callbacks_pending, 1u);
}

// An axis lying on the reference at both poses has no direction to be
// pushed in: no row, rather than a row along a direction that is not a
// number.
TEST_F(PhysLimitsTest, AConeAxisOnItsReferenceMakesNoRow) {
  for (bool world : {false, true}) {
    SCOPED_TRACE(world ? "world" : "joint");
    LimitFixture f(KQ_LIMIT_CONE, world);
    // No cosine exceeds 1, so the axis counts as 0.0005 outside from the start, an amount that
    // still earns a row in ConeCases. What is left to prevent the row is the missing direction.
    f.limit.value1 = 1.0005f;  // never met: the row would be asked for
    f.limit.vec1 = F({1, 0, 0});
    f.limit.vec2 = F({1, 0, 0});
    f.Poses(Identity(), Identity());
    kqContactRow rows[2];
    EXPECT_EQ(f.Rows(rows), 0);
  }
}

// Every ordered comparison with NaN is false, so a check written as "return if inside" would let
// it through to a row. Both vectors are spoiled because the kinds don't all read the same one.
TEST_F(PhysLimitsTest, NotANumberMakesNoRow) {
  for (int kind : {KQ_LIMIT_CONE, KQ_LIMIT_BAND, KQ_LIMIT_RADIUS}) {
    SCOPED_TRACE(kind);
    LimitFixture f(kind, false);
    f.limit.value1 = 1.0f;
    f.limit.value2 = -1.0f;
    f.limit.vec1 = F({NAN, 0, 0});
    f.limit.vec2 = F({NAN, 1, 0});
    f.Poses(At({0.9, 0, 0}), At({1.2, 0, 0}));
    kqContactRow rows[2];
    EXPECT_EQ(f.Rows(rows), 0);
  }
}

// The plain ring gives three rows: the child's band, the grandchild's band and the second root's
// box. Flagging the first root also drops everything below it, leaving just the box.
TEST_F(PhysLimitsTest, RingWalkSkipsFlaggedBodiesWithTheirChildren) {
  struct Case {
    const char* name;
    uint32_t ring_flags;
    int rows;
  };
  for (const Case& c :
       {Case{"plain ring", 0, 3}, Case{"first body skipped", KQ_BODY_NO_LIMIT_ROWS, 1}}) {
    SCOPED_TRACE(c.name);
    // Ring of two roots; the first has a child with a band crossed and a
    // grandchild with one too; the second root a world box crossed.
    LimitFixture child(KQ_LIMIT_BAND, false);
    child.limit.value1 = 1.0f;
    child.limit.value2 = -1.0f;
    child.limit.vec2 = F({1, 0, 0});
    child.Poses(At({0.9, 0, 0}), At({1.2, 0, 0}));
    kqPhysBody* grandchild = child.set.Add();
    Attach(child.body, grandchild);
    // The copied joint still points at the child's limit, so limits has to be aimed at the
    // grandchild's own copy.
    kqPhysJoint gj = child.joint;
    kqPhysLimit gl = child.limit;
    gj.limits = &gl;
    gl.next = nullptr;
    // A band is measured against the parent, so the positions below are the child's plus an
    // offset: 1.8 - 0.9 = 0.9 at the start and 2.4 - 1.2 = 1.2 at the end, the same crossing as
    // the child's.
    grandchild->parent_joint = &gj;
    // The grandchild crosses its band against the child as well.
    grandchild->dyn_matrix = At({1.8, 0, 0});
    *grandchild->transform = At({2.4, 0, 0});
    LimitFixture second(KQ_LIMIT_BOX, true);
    second.limit.vec1 = F({-1, -1, -1});
    second.limit.vec2 = F({1, 1, 1});
    second.Poses(At({0, 0, 0}), At({0, 1.5, 0}));
    kqPhysBody* root = child.parent;
    root->flags = c.ring_flags;
    root->ring_next = second.body;
    // Closes the ring, so the walk has to stop on coming back to the body it started from.
    second.body->ring_next = root;
    kqContactRow rows[8];
    EXPECT_EQ(AddRingLimitRows(root, rows, 0, 60, nullptr), c.rows);
  }
}

// A rejected call reports a fatal error and hands back the count it was given, even -1, so a
// caller's running total is unchanged. Sixty is the largest max accepted; 61 is refused.
TEST_F(PhysLimitsTest, RingWalkBadArguments) {
  LimitFixture f(KQ_LIMIT_BOX, true);
  kqContactRow rows[2];
  EXPECT_EQ(AddRingLimitRows(f.body, rows, 0, 61, nullptr), 0);
  EXPECT_EQ(g_fatal.count, 1);
  EXPECT_EQ(AddRingLimitRows(f.body, nullptr, 0, 60, nullptr), 0);
  EXPECT_EQ(AddRingLimitRows(f.body, rows, -1, 60, nullptr), -1);
  EXPECT_EQ(g_fatal.count, 3);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
  EXPECT_EQ(AddRingLimitRows(nullptr, rows, 0, 60, nullptr), 0);
  // The body walk checks its arguments too, before any row is written.
  g_fatal = FatalRecord();
  EXPECT_EQ(AddBodyLimitRows(f.body, rows, -1, 60), -1);
  EXPECT_EQ(AddBodyLimitRows(f.body, rows, 0, 61), 0);
  EXPECT_EQ(g_fatal.count, 2);
}

}  // namespace

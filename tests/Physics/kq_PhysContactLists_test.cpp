// The object and world contact lists and their builders: the edge cases as
// tables, long random insertion sequences against brute-force models of
// the rules, the world-joint filter, bad input, and the not-a-number paths
// in child processes (their report is once per run).
#include "kq_PhysObjectColl.h"
#include "kq_PhysWorldColl.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_FileIO.h"
#include "kq_Lump.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysContactSupport.h"
#include "kq_PhysMemory.h"

namespace {

// The tests compare these two by address, to tell which body's form a row took; their contents are
// not looked at here.
kqForm g_form_a, g_form_b;

// The object state of a pair routine writing into list.
void StartPair(kqContactRow* list, kqPhysBody* a, kqPhysBody* b) {
  // Assigning a fresh state clears whatever an earlier test left, the row count included, so a
  // builder that reads its count from the state starts from an empty list.
  kqgObject_collision = kqObjectCollisionState();
  kqgObject_collision.body_a = a;
  kqgObject_collision.body_b = b;
  kqgObject_collision.form_a = &g_form_a;
  kqgObject_collision.form_b = &g_form_b;
  kqgObject_collision.rows = list;
}

// The feature number has no parameter in AddWorldContact; it travels through the state and comes
// out in the row's formB.edge, which is why the field test expects 2 there.
void StartWorld(kqContactRow* rows, kqPhysBody* body, uint32_t feature = 2) {
  kqgWorld_collision = kqWorldCollisionState();
  kqgWorld_collision.body = body;
  kqgWorld_collision.form = &g_form_a;
  kqgWorld_collision.rows = rows;
  kqgWorld_collision.feature = feature;
}

// The 7.0 is the rows' fraction. No test contact uses that value, so a slot that still shows 7 was
// not written, neither by a contact nor by a sentinel.
void Fill(kqContactRow* rows, int n) {
  for (int i = 0; i < n; i++) rows[i] = PatternRow(7.0f);
}

// The fields a list never writes keep the slot's pattern.
bool ResponsesUntouched(const kqContactRow& row) {
  // This blank has another fraction than the rows from Fill. That does no harm, because the
  // fraction is not among the fields compared below.
  const kqContactRow blank = PatternRow();
  return memcmp(&row.value, &blank.value, sizeof row.value) == 0 &&
         memcmp(&row.responseA, &blank.responseA, sizeof row.responseA) == 0 &&
         memcmp(&row.responseB, &blank.responseB, sizeof row.responseB) == 0 &&
         memcmp(row.partnerA, blank.partnerA, sizeof row.partnerA) == 0 &&
         memcmp(row.partnerB, blank.partnerB, sizeof row.partnerB) == 0;
}

void ExpectNear(const kqV3& want, const kqV3& got, float tol, const char* what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(want.v[i], got.v[i], tol) << what << " [" << i << "]";
}

// ---- Object list ----------------------------------------------------------------------------

struct Pair {
  // The first pose is the start of the step and the second its end. The two bodies turn about
  // different axes, so a normal brought into the wrong body's frame comes out with other numbers.
  Body a{Pose(V(0, 0, 1), 90, V(1, 2, 3)), Pose(V(0, 0, 1), 95, V(1, 2, 3.5f))};
  Body b{Pose(V(1, 0, 0), 90, V(-4, 0, 0)), Pose(V(1, 0, 0), 80, V(-4, 0, 0))};
  // A list holds four contacts; the fifth slot is a guard that shows a write past the end.
  kqContactRow list[5];
  Pair() {
    // Rows store points relative to the centre of mass. Two different, nonzero centres make a
    // missing or swapped subtraction visible.
    a.body.com = V(0.25f, 0, 0);
    b.body.com = V(0, -0.5f, 0);
    Fill(list, 5);
    // The global state now points into this object, so it has to stay alive while contacts are
    // added, and the Pair constructed last is the one the builders write to.
    StartPair(list, &a.body, &b.body);
  }
};

TEST(PhysObjectList, InsertionOrderAndRowFields) {
  Pair pair;
  // Traced by call number: 0.5 gives [0]; 0.2 goes in front, [1 0]; the second 0.5 goes behind its
  // equal, [1 0 2]; 0.9 makes four, [1 0 2 3]; 0.1 goes to the front and pushes call 3 out, [4 1 0
  // 2].
  const float adds[] = {0.5f, 0.2f, 0.5f, 0.9f, 0.1f};
  const int counts[] = {1, 2, 3, 4, 4};
  int count = 0;
  for (int i = 0; i < 5; i++) {
    // The points carry the call number so that rows can be told apart.
    const kqV3 p1 = V((float)i, 1, 0), p2 = V(0, (float)i, 1), n = V(0, 1, 0);
    // Body b is passed first although the state holds it as body_b. The form therefore has to be
    // chosen by comparing bodies, not by argument position, which the formA and formB checks below
    // rely on.
    count = AddObjectContact(pair.list, &pair.b.body, adds[i], &p1, &p2, &n, count, &pair.a.body,
                             KQ_ROW_EDGE_EDGE);
    ASSERT_EQ(counts[i], count) << "call " << i;
  }
  const float want_fraction[] = {0.1f, 0.2f, 0.5f, 0.5f};
  const int want_call[] = {4, 1, 0, 2};
  for (int i = 0; i < 4; i++) {
    const kqContactRow& row = pair.list[i];
    EXPECT_EQ(want_fraction[i], row.fraction) << i;
    EXPECT_EQ(&pair.b.body, row.bodyA);
    EXPECT_EQ(&pair.a.body, row.bodyB);
    EXPECT_TRUE(row.feature.face == NULL);
    EXPECT_EQ(KQ_ROW_EDGE_EDGE, row.type);
    // Body 1 is side B: its current form is B's.
    EXPECT_EQ(&g_form_b, row.formA);
    EXPECT_EQ(&g_form_a, row.formB.form);
    // B's centre of mass is (0, -0.5, 0), so p1 = (i, 1, 0) is stored as (i, 1.5, 0). A's is
    // (0.25, 0, 0), so p2 = (0, i, 1) is stored as (-0.25, i, 1).
    ExpectNear(V(want_call[i] - 0.0f, 1.5f, 0), row.pointA, 1e-6f, "pointA");
    ExpectNear(V(-0.25f, (float)want_call[i], 1), row.pointB, 1e-6f, "pointB");
    // World +y in B's start frame (turned 90 about x) and in A's (90 about z).
    ExpectNear(V(0, 0, -1), row.normalA, 1e-6f, "normalA");
    ExpectNear(V(1, 0, 0), row.normalB, 1e-6f, "normalB");
    EXPECT_TRUE(ResponsesUntouched(row)) << i;
  }
  // Nothing is written past the fourth row.
  const kqContactRow untouched = PatternRow(7.0f);
  EXPECT_EQ(0, memcmp(&pair.list[4], &untouched, sizeof untouched));
}

TEST(PhysObjectList, FullListsDropLateContactsAndSentinelsTrailShortOnes) {
  Pair pair;
  const kqV3 p = V(0, 0, 0), n = V(1, 0, 0);
  int count = 0;
  for (float t : {0.3f, 0.4f, 0.5f, 0.6f})
    count = AddObjectContact(pair.list, &pair.a.body, t, &p, &p, &n, count, &pair.b.body, 5);
  // The copy takes in the guard slot too, so the comparison after the dropped contact covers the
  // whole array.
  kqContactRow before[5];
  memcpy(before, pair.list, sizeof before);
  EXPECT_EQ(4, AddObjectContact(pair.list, &pair.a.body, 0.7f, &p, &p, &n, 4, &pair.b.body, 5));
  EXPECT_EQ(0, memcmp(before, pair.list, sizeof before)) << "a later contact changed the list";
  // 1.05 (touching at the end) sorts behind every contact within the step.
  Fill(pair.list, 5);
  // Passing a count of 0 starts a new list in the same memory; rows at or beyond the count do not
  // take part in the ordering.
  count = AddObjectContact(pair.list, &pair.a.body, 1.05f, &p, &p, &n, 0, &pair.b.body, 5);
  count = AddObjectContact(pair.list, &pair.a.body, 0.99f, &p, &p, &n, count, &pair.b.body, 5);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0.99f, pair.list[0].fraction);
  EXPECT_EQ(1.05f, pair.list[1].fraction);
  // The sentinel sits at index count and moves back as the list grows. Its value of 2 lies above
  // the 1.05 of a contact touching at the end, so a reader can stop at it without knowing the
  // count.
  EXPECT_EQ(2.0f, pair.list[2].fraction) << "the sentinel lies behind the list";
}

// The rules of the object list in a model: sorted, stable, four rows.
struct ObjectModel {
  // Fraction and call number; the call number shows which of several equal fractions stayed.
  std::vector<std::pair<float, int>> rows;
  void Add(float t, int id) {
    size_t i = 0;
    while (i < rows.size() && !(rows[i].first > t)) i++;
    // Reaching the end of a full list means that no held row is later than t, so the contact is
    // dropped, also on a tie with the last row.
    if (i == rows.size() && rows.size() == 4) return;
    rows.insert(rows.begin() + (long)i, {t, id});
    // With 0.2, 0.5, 0.5, 0.9 held, a new 0.5 goes in at index 3 and 0.9 falls off here.
    if (rows.size() > 4) rows.pop_back();
  }
};

TEST(PhysObjectList, RandomSequencesFollowTheModel) {
  // The fixed seed repeats the same sequences on each run, so the run and step numbers in a
  // failure message are enough to find the case again.
  std::mt19937 rng(41);
  // The values are few and 0.5 stands twice, which makes ties frequent. They reach past 1 but stay
  // below the sentinel's 2.
  const float pool[] = {0.0f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.01f, 1.05f, 1.1f};
  for (int run = 0; run < 2000; run++) {
    Pair pair;
    ObjectModel model;
    int count = 0;
    // Between 1 and 12 contacts, so that some lists stay short and others overflow the four rows.
    const int length = 1 + (int)(rng() % 12);
    for (int k = 0; k < length; k++) {
      const float t = rng() % 3 ? pool[rng() % 9] : (float)(rng() % 1000) / 1000.0f;
      const kqV3 p = V((float)k, 0, 0), n = V(0, 0, 1);
      count = AddObjectContact(pair.list, &pair.a.body, t, &p, &p, &n, count, &pair.b.body, 6);
      model.Add(t, k);
      ASSERT_EQ((int)model.rows.size(), count) << "run " << run << " step " << k;
      for (int i = 0; i < count; i++) {
        ASSERT_EQ(model.rows[i].first, pair.list[i].fraction) << run << "/" << k << " row " << i;
        // Adding the centre of mass back recovers the call number exactly: 11 is stored as 10.75,
        // and quarters have no rounding error in a float of this size.
        ASSERT_EQ((float)model.rows[i].second, pair.list[i].pointA.v[0] + pair.a.body.com.v[0])
            << run << "/" << k << " row " << i;
      }
    }
  }
}

TEST(PhysObjectList, BuildersPutPointsOnTheRoundedSurfaces) {
  Pair pair;
  int count = 0;
  // Rounded cores: Y = A with radius 0.1, X = B with radius 0.3.
  const kqV3 c = V(1, 2, 3), n = V(0, 0.6f, 0.8f), q = V(-1, 0, 2);
  const float t = 0.25f;
  // No list is passed: this builder takes the rows from the global state, but takes and returns
  // the count itself.
  count = AddRoundedContact(count, &pair.a.body, t, 0.1f, 0.3f, &pair.b.body, &c, &n, &q);
  ASSERT_EQ(1, count);
  const kqContactRow& rounded = pair.list[0];
  EXPECT_EQ(KQ_ROW_ROUNDED_CORES, rounded.type);
  EXPECT_EQ(&pair.a.body, rounded.bodyA);
  EXPECT_EQ(&g_form_a, rounded.formA);
  kqV3 p_local;
  kq_V3_Add(&p_local, &rounded.pointA, &pair.a.body.com);
  // The point on A lies at c moved back along the normal by A's radius: 0.1 * (0, 0.6, 0.8) = (0,
  // 0.06, 0.08) is subtracted from (1, 2, 3).
  ExpectNear(V(1, 2 - 0.06f, 3 - 0.08f), p_local, 1e-6f, "Y's surface point");
  kqV3 q_local, off;
  kq_V3_Add(&q_local, &rounded.pointB, &pair.b.body.com);
  kq_V3_Sub(&off, &q_local, &q);
  // Only the distance from the core point is checked on B's side, not the direction of the offset.
  EXPECT_NEAR(0.3f, sqrtf(off.v[0] * off.v[0] + off.v[1] * off.v[1] + off.v[2] * off.v[2]), 1e-3f);

  // A sphere on a face: the sphere point lies r from the centre, toward P.
  const kqV3 at = V(0, 0, 0), face_n = V(1, 0, 0), s = V(0.5f, 0.5f, 0.5f);
  // The sphere builder differs from the other two: it reads the count from the state and writes it
  // back there, so the count returned above has to be handed over by hand.
  kqgObject_collision.count = count;
  AddSphereFaceContact(&at, 0.5f, 0.2f, &pair.b.body, &pair.a.body, &face_n, &s);
  ASSERT_EQ(2, kqgObject_collision.count);
  // The sphere contact's fraction of 0.5 sorts behind the rounded one's 0.25, hence row 1.
  const kqContactRow& sphere = pair.list[1];
  EXPECT_EQ(KQ_ROW_SPHERE_POLYHEDRON, sphere.type);
  EXPECT_EQ(&pair.b.body, sphere.bodyA);
  kqV3 s_point;
  kq_V3_Add(&s_point, &sphere.pointB, &pair.a.body.com);
  kq_V3_Sub(&off, &s_point, &s);
  EXPECT_NEAR(0.2f, sqrtf(off.v[0] * off.v[0] + off.v[1] * off.v[1] + off.v[2] * off.v[2]), 1e-6f);
  EXPECT_NEAR(
      1.0f,
      sqrtf(sphere.normalA.v[0] * sphere.normalA.v[0] + sphere.normalA.v[1] * sphere.normalA.v[1] +
            sphere.normalA.v[2] * sphere.normalA.v[2]),
      1e-6f);

  // A swept record: fraction, pointA, normalA and pointB as a vertex contact.
  kqContactRow record = PatternRow(0.1f);
  record.pointA = V(1, 1, 1);
  record.pointB = V(2, 2, 2);
  record.normalA = V(0, 1, 0);
  // The record's fraction of 0.1 is the earliest of the three, so it lands in row 0. The points
  // lose the centres of mass: 1 - 0.25 = 0.75 for A and 2 + 0.5 = 2.5 for B.
  count = AddSweptContact(&record, &pair.a.body, &pair.b.body, 2);
  ASSERT_EQ(3, count);
  EXPECT_EQ(0.1f, pair.list[0].fraction);
  EXPECT_EQ(KQ_ROW_VERTEX_FACE, pair.list[0].type);
  ExpectNear(V(0.75f, 1, 1), pair.list[0].pointA, 1e-6f, "swept pointA");
  ExpectNear(V(2, 2.5f, 2), pair.list[0].pointB, 1e-6f, "swept pointB");
}

// A sphere face contact whose normal turns half a turn over the step still
// gets a unit normal.
TEST(PhysObjectList, SphereFaceContactOfAHalfTurnKeepsAUnitNormal) {
  // The start and end x axes are (1, 0, 0) and (-1, 0, 0). Their average at fraction 0.5 is the
  // zero vector, which cannot be normalised, so this is the hardest case for a normal taken in the
  // middle of the step.
  Body p(Pose(V(0, 0, 1), 0, V(0, 0, 0)), Pose(V(0, 0, 1), 180, V(0, 0, 0)));
  Body s(Pose(V(0, 0, 1), 0, V(0, 0, 0)), Pose(V(0, 0, 1), 180, V(0, 0, 0)));
  kqContactRow list[5];
  Fill(list, 5);
  StartPair(list, &p.body, &s.body);
  const kqV3 at = V(0, 0, 0), n = V(1, 0, 0), centre = V(1, 0, 0);
  AddSphereFaceContact(&at, 0.5f, 0.25f, &p.body, &s.body, &n, &centre);
  ASSERT_EQ(1, kqgObject_collision.count);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(isfinite(list[0].normalA.v[i]));
  // Either sign is accepted, since half way through a half turn neither direction is preferred.
  EXPECT_NEAR(1.0f, fabsf(list[0].normalA.v[0]), 1e-5f);
}

// ---- World list -----------------------------------------------------------------------------

struct World {
  Body body{Pose(V(0, 1, 0), 30, V(0, 5, 0))};
  kqContactRow rows[5];
  kqFace face;
  World() {
    // The nonzero centre of mass shows which points are made relative to it: pointA is, as 1 - 0.5
    // = 0.5 below, while the optional second point is stored just as it was passed.
    body.body.com = V(0.5f, 0, 0);
    Fill(rows, 5);
    StartWorld(rows, &body.body);
  }
};

TEST(PhysWorldList, RowFieldsAndTheDuplicateRule) {
  World w;
  const kqV3 p = V(1, 0, 0), n = V(0, 1, 0), second = V(3, 3, 3);
  int held = AddWorldContact(w.rows, 0.5f, &p, &n, 0, &w.body.body, KQ_ROW_WORLD_POINT_FACE,
                             &w.face, &second);
  ASSERT_EQ(1, held);
  const kqContactRow& row = w.rows[0];
  EXPECT_EQ(0.5f, row.fraction);
  EXPECT_EQ(&w.body.body, row.bodyA);
  EXPECT_TRUE(row.bodyB == NULL);
  EXPECT_EQ(&w.face, row.feature.face);
  EXPECT_EQ(KQ_ROW_WORLD_POINT_FACE, row.type);
  EXPECT_EQ(&g_form_a, row.formA);
  EXPECT_EQ(2u, row.formB.edge);
  ExpectNear(V(0.5f, 0, 0), row.pointA, 0, "pointA");
  ExpectNear(n, row.normalA, 0, "normalA");
  ExpectNear(second, row.pointB, 0, "pointB");
  const kqContactRow blank = PatternRow();
  EXPECT_EQ(0, memcmp(&row.normalB, &blank.normalB, sizeof row.normalB)) << "normalB written";
  EXPECT_TRUE(ResponsesUntouched(row));
  // The world list's sentinel is 200 where the object list's is 2, so world fractions well above 1
  // still sort in front of it.
  EXPECT_EQ(200.0f, w.rows[1].fraction) << "the sentinel lies behind the list";

  // In each case a first contact at fraction 0.5 is held and a second one is offered. A held count
  // of 1 means the two were taken as the same contact, 2 that both stayed.
  struct Case {
    const char* what;
    kqV3 offset, normal;
    float t;
    int held;
    float first;  // fraction of row 0 afterwards
  } cases[] = {
      {"same place and normal, later: dropped", V(0.01f, 0.01f, 0), V(0, 1, 0), 0.6f, 1, 0.5f},
      {"same place and normal, earlier: replaces", V(0.01f, 0.01f, 0), V(0, 1, 0), 0.4f, 1, 0.4f},
      {"same place, opposite normal, earlier: replaces", V(0.05f, 0.04f, 0), V(0, -1, 0), 0.3f, 1,
       0.3f},
      {"0.0005 away squared is another place", V(0.0224f, 0, 0), V(0, 1, 0), 0.2f, 2, 0.2f},
      {"opposite but 0.0045 away squared", V(0.0671f, 0, 0), V(0, -1, 0), 0.1f, 2, 0.1f},
      {"near, normal at cosine 0.94", V(0.01f, 0, 0), V(0.341f, 0.94f, 0), 0.2f, 2, 0.2f},
  };
  for (const Case& c : cases) {
    // A new World per case gives an empty list and also points the global state at its rows and
    // body.
    World fresh;
    kqV3 q;
    kq_V3_Add(&q, &p, &c.offset);
    held = AddWorldContact(fresh.rows, 0.5f, &p, &n, 0, &fresh.body.body, 1, &fresh.face, NULL);
    held = AddWorldContact(fresh.rows, c.t, &q, &c.normal, held, &fresh.body.body, 1, &fresh.face,
                           NULL);
    EXPECT_EQ(c.held, held) << c.what;
    EXPECT_EQ(c.first, fresh.rows[0].fraction) << c.what;
  }
}

// The world list's rules in doubles.
struct WorldEntry {
  float t;
  // The point relative to the centre of mass and the normal, in doubles so that the model's own
  // products add next to no rounding near the limits.
  D3 rel, normal;
  int id;
};
struct WorldModel {
  std::vector<WorldEntry> rows;
  // The first held row that counts as the same contact decides alone: the new one is dropped or
  // takes its place, and later rows are not looked at, even if they match too. The limit of four
  // applies only when no row matches.
  void Add(const WorldEntry& e) {
    for (size_t j = 0; j < rows.size(); j++) {
      const D3 d = rows[j].rel - e.rel;
      const double d2 = Dot(d, d), c = Dot(rows[j].normal, e.normal);
      // Two contacts are the same when their normals agree (cosine above 0.95) within a squared
      // distance of 0.0005, or oppose each other (below -0.95) within 0.0045. An offset of (0.05,
      // 0.04, 0) gives 0.0041, so it matches only an opposed normal.
      if (!(d2 < 0.0045 && ((c > 0.95 && d2 < 0.0005) || c < -0.95))) continue;
      if (!(e.t < rows[j].t)) return;
      // The old row goes before the new one is placed, because an earlier fraction may belong
      // further forward than the slot it replaces. The count ends as it was, so no row has to be
      // cut off on this path.
      rows.erase(rows.begin() + (long)j);
      Insert(e);
      return;
    }
    if (rows.size() == 4 && !(e.t < rows.back().t)) return;
    Insert(e);
    if (rows.size() > 4) rows.pop_back();
  }
  // Places the entry behind rows of equal fraction, so ties keep their call order. It does not
  // check the length; Add does that.
  void Insert(const WorldEntry& e) {
    size_t i = 0;
    while (i < rows.size() && !(rows[i].t > e.t)) i++;
    rows.insert(rows.begin() + (long)i, e);
  }
};

TEST(PhysWorldList, RandomSequencesFollowTheModel) {
  std::mt19937 rng(2041);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float pool[] = {0.0f, 0.3f, 0.3f, 0.6f, 1.0f, 1.01f, 1.05f, 1.1f, 10.0f, 10.6f, 11.2f};
  // Offsets whose squared lengths lie either side of 0.0005 and 0.0045, and
  // normals at cosines either side of 0.95 and -0.95.
  const float offsets[] = {0.0f, 0.02f, 0.0235f, 0.065f, 0.0690f, 0.5f};
  // These are cosines against +y; between two rows the cosine follows from both. A row at 0.96 and
  // one at -0.96 give 0.28 * 0.28 - 0.96 * 0.96 = -0.8432, which does not count as opposed, while
  // -0.96 against 1 does.
  const float cosines[] = {1.0f, 0.96f, 0.94f, -0.94f, -0.96f, -1.0f, 0.0f};
  for (int run = 0; run < 3000; run++) {
    World w;
    WorldModel model;
    int held = 0;
    const int length = 1 + (int)(rng() % 14);
    const kqV3 base = V(unit(rng), unit(rng), unit(rng));
    for (int k = 0; k < length; k++) {
      const float t = rng() % 4 ? pool[rng() % 11] : (float)(rng() % 1000) / 1000.0f;
      const float off = offsets[rng() % 6], c = cosines[rng() % 7];
      // The bool factor shifts z for the offset of 0.5 alone. With at most 14 calls the shift
      // reaches 0.013, whose square of 0.000169 is under 0.0005, so these points are unequal but
      // still one place.
      const kqV3 p = V(base.v[0] + off, base.v[1], base.v[2] + 0.001f * (float)k * (off > 0.1f));
      const kqV3 n = V(sqrtf(1.0f - c * c), c, 0);
      // Each row carries its call number in its second point.
      const kqV3 id = V((float)k, 0, 0);
      held = AddWorldContact(w.rows, t, &p, &n, held, &w.body.body, 1, &w.face, &id);
      kqV3 rel;
      // The difference is taken in float before it goes to doubles, so the model starts from a
      // relative point rounded the way a float subtraction rounds it.
      kq_V3_Sub(&rel, &p, &w.body.body.com);
      model.Add({t, ToD(rel), ToD(n), k});
      ASSERT_EQ((int)model.rows.size(), held) << "run " << run << " step " << k;
      for (int i = 0; i < held; i++) {
        ASSERT_EQ(model.rows[i].t, w.rows[i].fraction) << run << "/" << k << " row " << i;
        ASSERT_EQ((float)model.rows[i].id, w.rows[i].pointB.v[0])
            << run << "/" << k << " row " << i;
      }
    }
  }
}

TEST(PhysWorldList, FullListsAndRecords) {
  World w;
  int held = 0;
  for (int i = 0; i < 4; i++) {
    // The points lie a whole unit apart, far beyond the duplicate limits, so the four contacts
    // fill the list with 0.2, 0.4, 0.6 and 0.8.
    const kqV3 p = V((float)i, 0, 0), n = V(0, 1, 0);
    held =
        AddWorldContact(w.rows, 0.2f * (float)(i + 1), &p, &n, held, &w.body.body, 1, NULL, NULL);
  }
  ASSERT_EQ(4, held);
  // An earlier contact pushes the latest out; a later one is dropped.
  const kqV3 p = V(9, 0, 0), n = V(0, 1, 0);
  EXPECT_EQ(4, AddWorldContact(w.rows, 0.9f, &p, &n, 4, &w.body.body, 1, NULL, NULL));
  EXPECT_EQ(0.8f, w.rows[3].fraction);
  // The same point and normal as in the call before can be used again: that contact was dropped,
  // so there is no held row to match. Now 0.1 goes to the front and 0.8 falls off, leaving 0.6
  // last.
  EXPECT_EQ(4, AddWorldContact(w.rows, 0.1f, &p, &n, 4, &w.body.body, 1, NULL, NULL));
  EXPECT_EQ(0.1f, w.rows[0].fraction);
  EXPECT_EQ(0.6f, w.rows[3].fraction);
  // A record goes in with the state's record face and no second point.
  World r;
  kqFace record_face;
  // This has to follow the construction of r, whose constructor resets the world state and would
  // clear the face again.
  kqgWorld_collision.record_face = &record_face;
  kqContactRow record = PatternRow(0.25f);
  record.pointA = V(1, 1, 1);
  record.normalA = V(0, 0, 1);
  EXPECT_EQ(1, AddWorldContactFromRecord(&record, &r.body.body, KQ_ROW_WORLD_ROUND_EDGE, 0));
  EXPECT_EQ(&record_face, r.rows[0].feature.face);
  EXPECT_EQ(KQ_ROW_WORLD_ROUND_EDGE, r.rows[0].type);
  ExpectNear(V(0.5f, 1, 1), r.rows[0].pointA, 0, "record pointA");
  const kqContactRow blank = PatternRow();
  EXPECT_EQ(0, memcmp(&r.rows[0].pointB, &blank.pointB, sizeof blank.pointB));
}

// The world-joint filter, one row per kind.
TEST(PhysWorldList, WorldJointFilter) {
  // The bounds give the body a reach of 1 on each axis, so the limit around the anchor is 1.1: a
  // coordinate of 1.05 is inside and 1.15 outside.
  kqShape shape = {};
  shape.bounds.min = V(-1, -1, -1);
  shape.bounds.max = V(1, 1, 1);
  struct Case {
    const char* what;
    uint16_t kind;
    uint32_t flags, flags2;
    bool merged_into_root;  // the joint is the merge root's
    kqV3 point, normal;
    // 1 when the contact is kept, 0 when the joint filter throws it away. The merged cases use a
    // point far from the anchor to show that distance does not save a contact there.
    int held;
  } cases[] = {
      // The start pose turns 90 about z: local x is world y, the line.
      {"line: normal along it", 0x302, 0, 0, false, V(0, 0, 0), V(1, 0, 0), 1},
      {"line: across it, near the anchor", 0x302, 0, 0, false, V(0, 0, 0), V(0, 1, 0), 0},
      {"line: across it, far from the anchor", 0x302, 0, 0, false, V(1.2f, 0, 0), V(0, 1, 0), 1},
      {"point: within 0.1 + reach on all axes", 0x303, 0, 0, false, V(1.05f, -1.05f, 0.5f),
       V(0, 1, 0), 0},
      {"point: beyond on one axis", 0x303, 0, 0, false, V(1.15f, 0, 0), V(0, 1, 0), 1},
      {"merged body, point joint of its root", 0x303, KQ_BODY_MERGED, 0, true, V(5, 5, 5),
       V(0, 1, 0), 0},
      {"merged body, line joint, along", 0x302, KQ_BODY_MERGED, 0, true, V(5, 5, 5), V(1, 0, 0), 1},
      {"merged body, line joint, across", 0x302, KQ_BODY_MERGED, 0, true, V(5, 5, 5), V(0, 1, 0),
       0},
      {"switched off", 0x303, 0, KQ_BODY2_SOLVE_WORLD_JOINT, false, V(0, 0, 0), V(0, 1, 0), 1},
      {"plane joint keeps", 0x301, 0, 0, false, V(0, 0, 0), V(0, 1, 0), 1},
      {"free joint keeps", 0x300, 0, 0, false, V(0, 0, 0), V(0, 1, 0), 1},
  };
  for (const Case& c : cases) {
    World w;
    // Replaces the pose from World, so that the local normals in the table meet the joint's line
    // as noted there: local (1, 0, 0) becomes world (0, 1, 0), the hinge axis set below.
    w.body.body.dyn_matrix = Pose(V(0, 0, 1), 90, V(0, 0, 0));
    w.body.body.shape = &shape;
    w.body.body.flags = c.flags;
    w.body.body.flags2 = c.flags2;
    kqPhysJoint joint = {};
    joint.kind = c.kind;
    joint.anchor = V(0, 0, 0);
    joint.parent_hinge_axis = V(0, 1, 0);
    Body root;
    // The merged body gets no joint of its own; the filter has to reach it through merge_root.
    if (c.merged_into_root) {
      root.body.world_joint = &joint;
      w.body.body.merge_root = &root.body;
    } else {
      w.body.body.world_joint = &joint;
    }
    // The list is empty on each call, so neither the duplicate rule nor the limit of four can
    // affect the result.
    EXPECT_EQ(c.held,
              AddWorldContact(w.rows, 0.5f, &c.point, &c.normal, 0, &w.body.body, 1, NULL, NULL))
        << c.what;
  }
}

// ---- Bad input ---------------------------------------------------------------------------------

TEST(PhysContactLists, BadInputIsAFailedCheckAndWritesNothing) {
  CaptureFatal capture;
  Pair pair;
  World w;
  const kqV3 p = V(0, 0, 0), n = V(0, 1, 0);
  kqContactRow before[5];
  memcpy(before, pair.list, sizeof before);
  // A count outside 0 to 4 is refused and handed back unchanged, here 5 and then -1, so the
  // caller's count does not move on a failed check.
  EXPECT_EQ(5, AddObjectContact(pair.list, &pair.a.body, 0.5f, &p, &p, &n, 5, &pair.b.body, 5));
  EXPECT_EQ(-1, AddObjectContact(pair.list, &pair.a.body, 0.5f, &p, &p, &n, -1, &pair.b.body, 5));
  EXPECT_EQ(0, AddObjectContact(NULL, &pair.a.body, 0.5f, &p, &p, &n, 0, &pair.b.body, 5));
  EXPECT_EQ(0, AddObjectContact(pair.list, &pair.a.body, 0.5f, &p, NULL, &n, 0, &pair.b.body, 5));
  EXPECT_EQ(0, memcmp(before, pair.list, sizeof before));
  EXPECT_EQ(4, g_fatal.count);
  EXPECT_EQ("Physics", g_fatal.caption);
  EXPECT_NE(std::string::npos, g_fatal.text.find("AddObjectContact")) << g_fatal.text;

  // Clears the count of failed checks, so that the world list's three calls are counted apart from
  // the object list's four.
  g_fatal = FatalRecord();
  memcpy(before, w.rows, sizeof before);
  EXPECT_EQ(5, AddWorldContact(w.rows, 0.5f, &p, &n, 5, &w.body.body, 1, NULL, NULL));
  EXPECT_EQ(0, AddWorldContact(w.rows, 0.5f, NULL, &n, 0, &w.body.body, 1, NULL, NULL));
  EXPECT_EQ(0, AddWorldContact(w.rows, 0.5f, &p, &n, 0, NULL, 1, NULL, NULL));
  EXPECT_EQ(0, memcmp(before, w.rows, sizeof before));
  EXPECT_EQ(3, g_fatal.count);

  // No collision call running: the builders and the record path refuse.
  g_fatal = FatalRecord();
  // With empty states there are no rows to write to. The sphere builder returns nothing, so its
  // refusal shows only in the total of four failed checks.
  kqgObject_collision = kqObjectCollisionState();
  kqgWorld_collision = kqWorldCollisionState();
  kqContactRow record = PatternRow(0.5f);
  record.pointA = p;
  record.pointB = p;
  record.normalA = n;
  EXPECT_EQ(0, AddSweptContact(&record, &pair.a.body, &pair.b.body, 0));
  EXPECT_EQ(0, AddRoundedContact(0, &pair.a.body, 0.5f, 0.1f, 0.1f, &pair.b.body, &p, &n, &p));
  AddSphereFaceContact(&p, 0.5f, 0.1f, &pair.a.body, &pair.b.body, &n, &p);
  EXPECT_EQ(0, AddWorldContactFromRecord(&record, &w.body.body, 2, 0));
  EXPECT_EQ(4, g_fatal.count);
  EXPECT_EQ(0, memcmp(before, w.rows, sizeof before));
}

// ---- Not-a-number paths (child processes: the report is once per run) ---------------------------

#ifndef KQ_WIN32
std::vector<std::string> g_phys_errors;
// Joins code and text into one string, so that a check can compare both at once; a null text is
// spelt out because a std::string cannot be built from a null pointer.
void RecordPhysError(int32_t code, const char* text) {
  g_phys_errors.push_back(std::to_string(code) + " " + (text ? text : "(null)"));
}

// Runs in the child: exits 0 when every check held, else prints the first
// failure and exits 1.
#define CHILD_EXPECT(cond)                                         \
  do {                                                             \
    if (!(cond)) {                                                 \
      fprintf(stderr, "failed at line %d: %s\n", __LINE__, #cond); \
      exit(1);                                                     \
    }                                                              \
  } while (0)

// Runs in a process of its own because the log entry is written once per run: here the world list
// reports first, so its entry is the one in the file. The error hook and the fatal handler are
// called for each report, and their counts tell a reported contact from a silently dropped one.
void ChildWorldFirst() {
  ScratchFolder folder;
  kqgFatal_error_handler = RecordFatal;
  kqgPhys_error_hook = RecordPhysError;
  kqLump* lump = kq_Lump_Create(0, "crate");
  World w;
  w.body.body.lump = lump;
  // p lies 2 away from the held point, so the bad values offered there get past the duplicate rule
  // and reach the check for finite numbers.
  const kqV3 first = V(0, 0, 0), p = V(0, 2, 0), n = V(0, 1, 0), nan3 = V(NAN, 0, 0);
  int held = AddWorldContact(w.rows, 0.5f, &first, &n, 0, &w.body.body, 3, NULL, NULL);
  kqContactRow before[5];
  memcpy(before, w.rows, sizeof before);
  // A NaN fraction with room: reported, the list as it was.
  CHILD_EXPECT(AddWorldContact(w.rows, NAN, &p, &n, held, &w.body.body, 3, NULL, NULL) == held);
  CHILD_EXPECT(memcmp(before, w.rows, sizeof before) == 0);
  // 200 or more, and a point that is not finite, go the same way.
  CHILD_EXPECT(AddWorldContact(w.rows, 250.0f, &p, &n, held, &w.body.body, 3, NULL, NULL) == held);
  CHILD_EXPECT(AddWorldContact(w.rows, 0.5f, &nan3, &n, held, &w.body.body, 3, NULL, NULL) == held);
  CHILD_EXPECT(memcmp(before, w.rows, sizeof before) == 0);
  // At the place of a held row, a NaN is not earlier: dropped like a later one.
  CHILD_EXPECT(AddWorldContact(w.rows, NAN, &first, &n, held, &w.body.body, 3, NULL, NULL) == held);
  // Three reports for four bad calls: the NaN at the held row's place was dropped by the duplicate
  // rule without one.
  CHILD_EXPECT(g_phys_errors.size() == 3);
  for (const std::string& e : g_phys_errors) CHILD_EXPECT(e == "10 Nan in physics(1)");
  CHILD_EXPECT(g_fatal.count == 3 && g_fatal.caption == "Physics Error");
  CHILD_EXPECT(g_fatal.text.find("10) Nan in physics(1)") == 0);
  // A full list drops a NaN silently.
  for (int i = 1; i < 4; i++) {
    // The points at x = 6, 7 and 8 match neither the held one nor each other, so three more calls
    // fill the list.
    const kqV3 q = V((float)i + 5, 0, 0);
    held = AddWorldContact(w.rows, 0.5f, &q, &n, held, &w.body.body, 3, NULL, NULL);
  }
  CHILD_EXPECT(held == 4);
  // Comparisons with NaN are false, so it does not count as earlier than the last row and is
  // dropped as a late contact; the error count stays at 3.
  CHILD_EXPECT(AddWorldContact(w.rows, NAN, &p, &n, 4, &w.body.body, 3, NULL, NULL) == 4);
  CHILD_EXPECT(g_phys_errors.size() == 3);
  // A body pair's NaN still raises its error but logs nothing more.
  Pair pair;
  CHILD_EXPECT(AddObjectContact(pair.list, &pair.a.body, NAN, &p, &p, &n, 0, &pair.b.body, 6) == 0);
  CHILD_EXPECT(g_phys_errors.size() == 4 && g_phys_errors[3] == "10 Nan in physics(2)");
  // Still the filler's 7, so the refused contact did not even leave a sentinel in the empty list.
  CHILD_EXPECT(pair.list[0].fraction == 7.0f);
  // Closing the log writes out what is still buffered; without it the read below could miss text.
  if (kqgLog_file) kq_fclose(kqgLog_file);
  kqgLog_file = NULL;
  const std::string log = ReadWholeFile("MOTHER.TXT");
  // Four errors were raised, but only the first one's entry is here: the NaN fraction and the type
  // 3 of that call.
  if (log != "Maths Error 1\no1=crate o2=world\nFraction nan Type 3\n") {
    fprintf(stderr, "log: [%s]\n", log.c_str());
    exit(1);
  }
  exit(0);
}

// The counterpart with a body pair reporting first, which needs a second process because the one
// entry per run is already spent in the other.
void ChildBodiesFirst() {
  ScratchFolder folder;
  kqgFatal_error_handler = RecordFatal;
  kqgPhys_error_hook = RecordPhysError;
  Pair pair;
  kqLump* named = kq_Lump_Create(0, "wheel");
  kqLump* unnamed = kq_Lump_Create(0, NULL);
  pair.a.body.lump = named;
  pair.b.body.lump = unnamed;
  const kqV3 p = V(0, 0, 0), n = V(0, 1, 0), inf3 = V(0, INFINITY, 0);
  int count = AddObjectContact(pair.list, &pair.a.body, 0.25f, &p, &p, &n, 0, &pair.b.body, 6);
  kqContactRow before[5];
  memcpy(before, pair.list, sizeof before);
  // A normal that is not finite is reported with its (finite) fraction.
  CHILD_EXPECT(AddObjectContact(pair.list, &pair.a.body, 0.75f, &p, &p, &inf3, count, &pair.b.body,
                                8) == count);
  // 2 is the object list's sentinel value, so a contact with that fraction is refused as well;
  // stored, it would read as the end of the list.
  CHILD_EXPECT(
      AddObjectContact(pair.list, &pair.a.body, 2.0f, &p, &p, &n, count, &pair.b.body, 8) == count);
  CHILD_EXPECT(memcmp(before, pair.list, sizeof before) == 0);
  CHILD_EXPECT(g_phys_errors.size() == 2 && g_phys_errors[0] == "10 Nan in physics(2)");
  // A body without a lump gives an empty name.
  pair.b.body.lump = NULL;
  CHILD_EXPECT(AddObjectContact(pair.list, &pair.b.body, NAN, &p, &p, &n, count, &pair.a.body, 8) ==
               count);
  if (kqgLog_file) kq_fclose(kqgLog_file);
  kqgLog_file = NULL;
  const std::string log = ReadWholeFile("MOTHER.TXT");
  // The entry is that of the infinite normal: its fraction 0.75 and type 8. The empty o2 comes
  // from the lump created with a null name.
  if (log != "Maths Error 2\no1=wheel o2=\nFraction 0.750000 Type 8\n") {
    fprintf(stderr, "log: [%s]\n", log.c_str());
    exit(1);
  }
  exit(0);
}

TEST(PhysContactListsDeathTest, NotANumberIsReportedOncePerRun) {
  // In this style the test program is started anew for each child instead of only being forked, so
  // both begin with the once-per-run state unset. The empty pattern below accepts any error
  // output; the exit code alone decides.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildWorldFirst(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ChildBodiesFirst(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

// Collision events: how contact rows become events (matching, crosswise
// rows, points, impulses, the full list), and how a step's events are
// delivered (mean points, the hooks, substance callbacks, trigger 17, objects
// that lose their bodies or are destroyed before or during delivery).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_DynBehaviours.h"
#include "kq_DynCollisions.h"
#include "kq_DynCollisionEvents.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynSubstances.h"
#include "kq_DynTestSupport.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_PhysCore.h"
#include "kq_PhysPass.h"
#include "kq_Shapes.h"

namespace {

// Aggregate initialisation of the wrapped array, so it also works inside the brace-initialised
// tables of rows below.
kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

// What delivery did, in order: "A:7" a substance callback of slot 7,
// "T:name" trigger 17 for the object of that name.
std::vector<std::string> g_log;
// The events as the events hook saw them.
std::vector<kqCollisionEvent> g_seen;
// Counted apart from g_seen, because each call overwrites that copy: a second call with the same
// events would show only here.
int g_events_hook_calls = 0;
// The rows the contact hook was handed.
kqContactRow** g_hook_rows = NULL;
// Reset to -1, a row count no test passes, so that a hook that was never called differs from one
// handed 3, 0 or -2 rows.
int g_hook_count = -1;
// What ContactHook returns. The collector must pass it on as its own result, so a test sets a
// value other than 0 to tell the two apart.
int g_hook_answer = 0;

int g_platform_allocations = 0;
// Stands in for kqgMem_platform.alloc during a measurement. It still forwards to PDMemAlloc, so a
// caller gets a real block and the test fails on the count instead of crashing.
void* CountingAlloc(uint32_t kind, uint32_t size) {
  ++g_platform_allocations;
  return PDMemAlloc(kind, size);
}

// Copies the events by value, because the list is emptied by the end of the delivery and the tests
// look at the means only afterwards.
void SeeEvents(int32_t count, kqCollisionEvent* events) {
  ++g_events_hook_calls;
  g_seen.assign(events, events + count);
}

// Keeps the pointer to the caller's array, not the rows. Compare g_hook_rows only while that array
// is alive.
int ContactHook(kqContactRow** rows, int count) {
  g_hook_rows = rows;
  g_hook_count = count;
  return g_hook_answer;
}

// A callback receives the event but no slot number. One instantiation per slot gives each its own
// function, which knows its N at compile time.
template <int N>
void SubstanceCallback(kqCollisionEvent*) {
  g_log.push_back("S:" + std::to_string(N));
}

// Destroyed while the events are delivered: by the trigger of g_destroyer,
// or by DestroyingCallback.
kqLump* g_doomed = NULL;
kqLump* g_destroyer = NULL;
// Clears g_doomed before destroying, so a second call, for instance from the callback of a further
// point, finds NULL and cannot destroy the same lump twice.
void DestroyDoomed() {
  kqLump* const lump = g_doomed;
  g_doomed = NULL;
  if (lump != NULL) kq_Lump_Destroy(lump);
}

// Logs "T2:" for the step-end trigger and "T:" for any other type bound to it. The name is read
// before DestroyDoomed runs, since the doomed lump could be the owner itself.
int RecordTrigger(void* owner, kqTriggerType* trigger) {
  const char* const kind = trigger == kqgTrigger_types[KQ_TRIGGER_STEP_END] ? "T2:" : "T:";
  g_log.push_back(kind + std::string(static_cast<kqLump*>(owner)->name));
  if (owner == g_destroyer) DestroyDoomed();
  return 0;
}

// The rows a faked collision pass hands to the contact collector.
std::vector<kqContactRow*> g_pass_rows;
// Installed as kqgDyn_do_collisions, it ignores the bodies and hands over the prepared rows once.
// The clear makes the next pass one without contacts, and with no rows the collector is not called
// at all.
void PassHandingRows(kqPhysBody**, const kqContactCollector* collector) {
  if (!g_pass_rows.empty())
    collector->contact(g_pass_rows.data(), static_cast<int>(g_pass_rows.size()));
  g_pass_rows.clear();
}

void DestroyingCallback(kqCollisionEvent*) {
  g_log.push_back("S:destroy");
  DestroyDoomed();
}

// Runs each test between a memory baseline and its check, with the dynamics started up. lumps_
// owns the objects made by Object; an entry turned NULL means that the lump was destroyed, or is
// to be destroyed, elsewhere.
class DynCollisionEvents : public ::testing::Test {
protected:
  void SetUp() override {
    BeginDynamicsTest(&baseline_);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    shape_.first = &form_;
    shape_.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
    // The recording globals outlive a test, so they are reset here; otherwise the log of one test
    // would leak into the expectations of the next.
    g_log.clear();
    g_seen.clear();
    g_events_hook_calls = 0;
    g_hook_rows = NULL;
    g_hook_count = -1;
    g_hook_answer = 0;
    g_doomed = NULL;
    g_destroyer = NULL;
    // Set anew for every test, because the allocation test switches the hook off and does not put
    // it back.
    kqgDyn_collision_events_hook = SeeEvents;
  }
  void TearDown() override {
    // Restored here as well as in the tests: a failed ASSERT leaves the test body early, and the
    // faked allocator or collision pass would stay in place. Lumps go before the shutdown, and the
    // memory comparison comes last, when everything has been released.
    kqgMem_platform.alloc = PDMemAlloc;
    kqgDyn_do_collisions = DoCollisions;
    // Several tests collect without delivering. Emptying the list keeps their events from reaching
    // the next test.
    kqgCollision_event_count = 0;
    for (kqLump* lump : lumps_)
      if (lump != NULL) kq_Lump_Destroy(lump);
    EXPECT_EQ(0, kq_Dynamics_Shutdown());
    EndDynamicsTest(baseline_);
  }

  // A dynamic object in the default list with the dynamics flags.
  kqLump* Object(const char* name, uint32_t flags = KQ_DYN_FLAG_COLLISION_EVENTS) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, name);
    // Entered before the body is made, so TearDown destroys the lump even if one of the
    // expectations below fails.
    lumps_.push_back(lump);
    EXPECT_EQ(lump, kq_DynObject_Create(lump, &shape_, NULL));
    EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, flags));
    return lump;
  }
  // Destroys a lump of this fixture now (so that TearDown skips it).
  void Destroy(kqLump* lump) {
    // The reference lets the loop clear the entry in place. Without that TearDown would destroy
    // the lump a second time.
    for (kqLump*& l : lumps_)
      if (l == lump) l = NULL;
    kq_Lump_Destroy(lump);
  }
  // Hands the lump to g_doomed, for destruction from inside the delivery.
  void Doom(kqLump* lump) {
    // From here on only g_doomed holds the lump. The test has to reach DestroyDoomed, or nothing
    // destroys it.
    for (kqLump*& l : lumps_)
      if (l == lump) l = NULL;
    g_doomed = lump;
  }
  static void BindCollisionTrigger(kqLump* lump, int type = KQ_TRIGGER_COLLISION) {
    // An ASSERT in a helper returns from the helper only; the test itself runs on after a failed
    // bind.
    ASSERT_TRUE(kq_Behaviour_Bind(lump, kqgTrigger_types[type],
                                  kqgBehaviour_types[KQ_BEHAVIOUR_CALL_FUNCTION], 0,
                                  reinterpret_cast<const void*>(1),
                                  reinterpret_cast<const void*>(&RecordTrigger)) != NULL);
  }

  // A contact row in object terms; b NULL for the world.
  static kqContactRow Row(kqLump* a, kqLump* b, kqV3 point_a, kqV3 normal_a, kqV3 point_b,
                          kqV3 normal_b, float impulse, uint32_t type = KQ_ROW_VERTEX_FACE) {
    kqContactRow row;
    // Zeroed first, so forms, edge and face are empty unless a test sets them. The collector tests
    // depend on that for points without a form.
    memset(&row, 0, sizeof row);
    // The body fields carry lumps here, not bodies: the collector reads rows in object terms. The
    // cast changes only the type, so these rows must not go to code that expects physics bodies.
    row.bodyA = reinterpret_cast<kqPhysBody*>(a);
    row.bodyB = reinterpret_cast<kqPhysBody*>(b);
    row.type = type;
    row.value = impulse;
    row.pointA = point_a;
    row.normalA = normal_a;
    row.pointB = point_b;
    row.normalB = normal_b;
    return row;
  }
  // A row between a and b along dir in a's space (-dir in b's), points p and q.
  static kqContactRow Pair(kqLump* a, kqLump* b, kqV3 dir, kqV3 p, kqV3 q, float impulse) {
    // The B side is filled in even when b is NULL, so world rows made this way carry B values that
    // the events have to ignore.
    return Row(a, b, p, dir, q, V(-dir.v[0], -dir.v[1], -dir.v[2]), impulse);
  }
  static int Collect(std::vector<kqContactRow>& rows) {
    // The pointer array lives only for this call. Tests that check which array the hook was handed
    // call CollectCollisionEvents directly instead.
    std::vector<kqContactRow*> pointers;
    for (kqContactRow& r : rows) pointers.push_back(&r);
    return CollectCollisionEvents(pointers.data(), static_cast<int>(pointers.size()));
  }
  // Refers straight into the shared list, without a range check. Assert the count first, and do
  // not hold the reference across a delivery or a destruction, which change the list.
  static kqCollisionEvent& Event(int i) { return kqgCollision_events[i]; }

  kqMemStats baseline_;
  kqShape shape_{};
  kqForm form_{};
  std::vector<kqLump*> lumps_;
};

void ExpectV3(const kqV3& expected, const kqV3& actual, const char* what) {
  // Exact comparison, without tolerance. It holds because the expected values are either exactly
  // representable or computed with the same operations in the same order as the tested code.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(expected.v[k], actual.v[k]) << what << " [" << k << "]";
}

// ---- Collecting -------------------------------------------------------------------------

TEST_F(DynCollisionEvents, RowsMatchEventsBySideDirectionAndDistance) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  // 0x7 lacks the 0x1000 bit that asks for collision events; Object sets that bit by default.
  kqLump* quiet = Object("quiet", 0x7);
  kqLump* quiet2 = Object("quiet2", 0x7);
  const kqV3 up = V(0, 1, 0);
  const kqV3 down = V(0, -1, 0);
  // Directions at cosines 0.99 and 0.98 from up.
  const kqV3 near_up = V(sqrtf(1 - 0.99f * 0.99f), 0.99f, 0);
  // The x part, about 0.199, makes this a unit vector, so its dot product with up is 0.98 itself:
  // just below the limit of 0.985, while near_up with 0.99 is just above it.
  const kqV3 off_up = V(sqrtf(1 - 0.98f * 0.98f), 0.98f, 0);
  const kqV3 p0 = V(0, 0, 0);
  const kqV3 p1 = V(1, 0, 0);
  struct Case {
    const char* name;
    std::vector<kqContactRow> rows;
    // The length is the expected number of events and each element the points of one: {2} is one
    // event with two points, {1, 1} two events with one each, {} no event.
    std::vector<int> points;  // per event, in order
  };
  // In the crosswise cases Pair negates dir for the B side. Pair(b, a, down) thus has up on a's
  // side and joins the first event, while Pair(b, a, up) has down there and does not. In the 0.049
  // case the points on b lie 1 apart, so being close on a's side alone is enough to add no point.
  const std::vector<Case> cases = {
      {"same side above 0.985 joins",
       {Pair(a, b, up, p0, p0, 1), Pair(a, b, near_up, p1, p1, 1)},
       {2}},
      {"same side below 0.985 opens another",
       {Pair(a, b, up, p0, p0, 1), Pair(a, b, off_up, p1, p1, 1)},
       {1, 1}},
      {"opposite directions open two",
       {Pair(a, b, up, p0, p0, 1), Pair(a, b, down, p1, p1, 1)},
       {1, 1}},
      // Row (b, a) whose direction in a's space (its B side) is up.
      {"crosswise joins", {Pair(a, b, up, p0, p0, 1), Pair(b, a, down, p1, p1, 1)}, {2}},
      {"crosswise against the B direction only",
       {Pair(a, b, up, p0, p0, 1), Pair(b, a, up, p1, p1, 1)},
       {1, 1}},
      {"points nearer than 0.05 add no point",
       {Pair(a, b, up, p0, p0, 1), Pair(a, b, up, V(0.049f, 0, 0), p1, 1)},
       {1}},
      {"points 0.051 apart are two",
       {Pair(a, b, up, p0, p0, 1), Pair(a, b, up, V(0.051f, 0, 0), p1, 1)},
       {2}},
      {"the world is its own partner",
       {Pair(a, b, up, p0, p0, 1), Pair(a, NULL, up, p1, p1, 1)},
       {1, 1}},
      {"joint and limit rows are no contacts",
       {Row(a, b, p0, up, p0, down, 1, KQ_ROW_LINEAR),
        Row(a, b, p0, up, p0, down, 1, KQ_ROW_LINEAR_WEAK),
        Row(a, NULL, p0, up, p0, down, 1, KQ_ROW_ANGULAR),
        Row(a, b, p0, up, p0, down, 1, KQ_ROW_ANGULAR_WEAK)},
       {}},
      {"objects without 0x1000 give no event", {Pair(quiet, quiet2, up, p0, p0, 1)}, {}},
      {"the world and an object without 0x1000", {Pair(quiet, NULL, up, p0, p0, 1)}, {}},
      {"either object with 0x1000 is enough",
       {Pair(quiet, a, up, p0, p0, 1), Pair(b, quiet, up, p0, p0, 1)},
       {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collecting appends to whatever is pending, so without this reset the rows of one case could
    // join events of the case before.
    kqgCollision_event_count = 0;
    std::vector<kqContactRow> rows = c.rows;
    Collect(rows);
    ASSERT_EQ(static_cast<int>(c.points.size()), kqgCollision_event_count);
    for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(c.points[i], Event(i).count);
  }
}

TEST_F(DynCollisionEvents, EventsTakeTheirRowsSidesSameWayAndCrosswise) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  // Empty forms are enough here: only their addresses are compared.
  kqForm fa{}, fb{}, fa2{}, fb2{};
  kqMaterial material{};
  kqFace face{};
  face.material = &material;
  // Row 1 joins event 0 because its B normal (0, 1, 0), which is in a's space, equals the event's
  // A normal. Its A normal (0, 0, 1) differs from the (0, 0, -1) of row 0 on b, which shows below
  // that the event keeps the normals of the row that opened it.
  std::vector<kqContactRow> rows = {
      Row(a, b, V(1, 2, 3), V(0, 1, 0), V(4, 5, 6), V(0, 0, -1), 2.0f),
      // Crosswise: row A is b, its B side is in a's space.
      Row(b, a, V(7, 8, 9), V(0, 0, 1), V(-1, -2, -3), V(0, 1, 0), 3.0f, KQ_ROW_EDGE_EDGE),
      // A world row: its B words hold no B side.
      Row(a, NULL, V(0.5f, 0, 0), V(1, 0, 0), V(9, 9, 9), V(5, 5, 5), 4.0f,
          KQ_ROW_WORLD_POINT_FACE),
  };
  rows[0].formA = &fa;
  rows[0].formB.form = &fb;
  rows[1].formA = &fb2;
  rows[1].formB.form = &fa2;
  rows[2].formA = &fa;
  // A world row has an edge number here instead of a form. It is not zero, so mistaking it for a
  // form would show in the check of w.b.forms.
  rows[2].formB.edge = 2;
  rows[2].feature.face = &face;
  Collect(rows);
  ASSERT_EQ(2, kqgCollision_event_count);

  const kqCollisionEvent& e = Event(0);
  EXPECT_EQ(2, e.count);
  EXPECT_EQ(5.0f, e.total);
  EXPECT_EQ(a, e.a.object);
  EXPECT_EQ(b, e.b.object);
  ExpectV3(V(0, 1, 0), e.a.normal, "normal of A");
  ExpectV3(V(0, 0, -1), e.b.normal, "normal of B");
  ExpectV3(V(1, 2, 3), e.a.points[0], "A point 0");
  ExpectV3(V(4, 5, 6), e.b.points[0], "B point 0");
  ExpectV3(V(-1, -2, -3), e.a.points[1], "the crosswise row's B side on A");
  ExpectV3(V(7, 8, 9), e.b.points[1], "the crosswise row's A side on B");
  EXPECT_TRUE(e.a.forms[0] == &fa && e.b.forms[0] == &fb);
  EXPECT_TRUE(e.a.forms[1] == &fa2 && e.b.forms[1] == &fb2);
  EXPECT_EQ(static_cast<int32_t>(KQ_ROW_VERTEX_FACE), e.types[0]);
  EXPECT_EQ(static_cast<int32_t>(KQ_ROW_EDGE_EDGE), e.types[1]);
  EXPECT_TRUE(e.faces[0] == NULL && e.faces[1] == NULL);
  // Sums of impulse x point, each side in its own space.
  ExpectV3(V(2 * 1 + 3 * -1, 2 * 2 + 3 * -2, 2 * 3 + 3 * -3), e.a.mean, "sum on A");
  // After collecting, mean still holds the impulse-weighted sum; the division waits for the
  // delivery. With the crosswise row swapped, x is 2 * 1 + 3 * -1 = -1 on A and 2 * 4 + 3 * 7 = 29
  // on B.
  ExpectV3(V(2 * 4 + 3 * 7, 2 * 5 + 3 * 8, 2 * 6 + 3 * 9), e.b.mean, "sum on B");

  const kqCollisionEvent& w = Event(1);
  EXPECT_EQ(1, w.count);
  EXPECT_EQ(4.0f, w.total);
  EXPECT_TRUE(w.b.object == NULL);
  // The row carried (5, 5, 5) and (9, 9, 9) on its B side; zeros here prove that they were not
  // copied.
  ExpectV3(V(0, 0, 0), w.b.normal, "world normal");
  ExpectV3(V(0, 0, 0), w.b.points[0], "world point");
  ExpectV3(V(0, 0, 0), w.b.mean, "world sum");
  ExpectV3(V(2, 0, 0), w.a.mean, "sum on A");
  EXPECT_TRUE(w.b.forms[0] == NULL) << "an edge number is no form";
  EXPECT_TRUE(w.faces[0] == &face);
  EXPECT_EQ(static_cast<int32_t>(KQ_ROW_WORLD_POINT_FACE), w.types[0]);
}

TEST_F(DynCollisionEvents, TenPointsKeptAndEveryImpulseCounted) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  std::vector<kqContactRow> rows;
  float total = 0;
  kqV3 sum_a = V(0, 0, 0), sum_b = V(0, 0, 0);
  for (int i = 0; i < 13; ++i) {
    const float impulse = static_cast<float>(i + 1);
    // Steps of 0.1 are above the merge distance of 0.05, so only the limit of ten can keep a row
    // from adding its point.
    const kqV3 p = V(0.1f * static_cast<float>(i), 1, 0);
    const kqV3 q = V(0, -0.1f * static_cast<float>(i), 2);
    rows.push_back(Pair(a, b, V(0, 1, 0), p, q, impulse));
    total += impulse;
    for (int k = 0; k < 3; ++k) {
      // Adds up in row order, like the collector, since float sums depend on the order and the
      // means are compared exactly.
      sum_a.v[k] += impulse * p.v[k];
      sum_b.v[k] += impulse * q.v[k];
    }
  }
  Collect(rows);
  ASSERT_EQ(1, kqgCollision_event_count);
  EXPECT_EQ(10, Event(0).count);
  // 1 + 2 + ... + 13 = 91: the three rows beyond the tenth point still count towards the total and
  // the sums.
  EXPECT_EQ(total, Event(0).total);
  // The first ten points stay, not the strongest: rows 10 to 12 have the largest impulses, 11 to
  // 13, and add no point.
  ExpectV3(rows[9].pointA, Event(0).a.points[9], "the tenth point");

  ProcessCollisionEvents();
  ASSERT_EQ(1u, g_seen.size());
  const kqCollisionEvent& e = g_seen[0];
  ExpectV3(V(sum_a.v[0] / total, sum_a.v[1] / total, sum_a.v[2] / total), e.a.mean, "mean on A");
  ExpectV3(V(sum_b.v[0] / total, sum_b.v[1] / total, sum_b.v[2] / total), e.b.mean, "mean on B");
}

TEST_F(DynCollisionEvents, FullListDropsNewEventsButStillMerges) {
  // Four objects, six pairs (lower first, so none is crosswise to another)
  // and 34 directions 10.5 degrees apart (cosine 0.983): 204 distinct events.
  kqLump* objects[4] = {Object("o0"), Object("o1"), Object("o2"), Object("o3")};
  std::vector<kqContactRow> rows;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      for (int k = 0; k < 34; ++k) {
        // The last angle is 33 * 10.5 = 346.5 degrees, which leaves 13.5 degrees to the first, so
        // no two directions merge across the full circle either.
        const float angle = static_cast<float>(k) * 10.5f * 3.14159265f / 180.0f;
        rows.push_back(Pair(objects[i], objects[j], V(cosf(angle), sinf(angle), 0), V(0, 0, 0),
                            V(0, 0, 0), 1.0f));
      }
  ASSERT_EQ(204u, rows.size());
  Collect(rows);
  ASSERT_EQ(KQ_COLLISION_EVENT_MAX, kqgCollision_event_count);
  for (int i = 0; i < KQ_COLLISION_EVENT_MAX; ++i)
    ASSERT_EQ(rows[i].normalA.v[0], Event(i).a.normal.v[0]) << "event " << i << " in row order";

  // Full: the dropped rows open nothing, a row of the last event still joins it.
  std::vector<kqContactRow> again = {rows[203], rows[199]};
  // Moved by 1, because at its old place the row would fall under the merge distance and the event
  // would keep a single point.
  again[1].pointA = V(1, 0, 0);
  Collect(again);
  EXPECT_EQ(KQ_COLLISION_EVENT_MAX, kqgCollision_event_count);
  EXPECT_EQ(2, Event(199).count);
  EXPECT_EQ(2.0f, Event(199).total);
}

TEST_F(DynCollisionEvents, CollectorAnswersTheHookAndSkipsWhatItCannotRead) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqLump* released = Object("released");
  ASSERT_EQ(released, kq_DynObject_Free(released));  // the lump stays, its body is gone
  kqgDyn_contact_hook = ContactHook;
  g_hook_answer = 7;
  std::vector<kqContactRow> rows = {
      Pair(released, a, V(0, 1, 0), V(0, 0, 0), V(0, 0, 0), 1),
      Pair(b, released, V(0, 1, 0), V(0, 0, 0), V(0, 0, 0), 1),
      Pair(released, NULL, V(0, 1, 0), V(0, 0, 0), V(0, 0, 0), 1),
      Pair(a, b, V(0, 1, 0), V(0, 0, 0), V(0, 0, 0), 1),
  };
  // The one readable row comes last, behind a NULL pointer and the three rows of the released
  // object, so the collector has to go on past each of them.
  std::vector<kqContactRow*> pointers = {&rows[0], &rows[1], NULL, &rows[2], &rows[3]};
  EXPECT_EQ(7, CollectCollisionEvents(pointers.data(), 5));
  EXPECT_EQ(pointers.data(), g_hook_rows);
  EXPECT_EQ(5, g_hook_count);
  ASSERT_EQ(1, kqgCollision_event_count) << "only the row of two bodies";
  EXPECT_EQ(a, Event(0).a.object);

  // Nothing to collect still asks the hook.
  struct BadCall {
    kqContactRow** rows;
    int count;
  };
  for (const BadCall& c :
       {BadCall{NULL, 3}, BadCall{pointers.data(), 0}, BadCall{pointers.data(), -2}}) {
    g_hook_count = -1;
    // The hook gets the arguments as they came, even a negative count or a count of 3 with NULL
    // rows. The rows themselves must not be read in these calls.
    EXPECT_EQ(7, CollectCollisionEvents(c.rows, c.count));
    EXPECT_EQ(c.count, g_hook_count);
  }
  std::vector<kqContactRow> quiet = {
      Row(a, b, V(0, 0, 0), V(0, 1, 0), V(0, 0, 0), V(0, -1, 0), 1, KQ_ROW_LINEAR)};
  EXPECT_EQ(7, Collect(quiet));
  // Still the one event from the first call: collecting does not empty the list, and the joint row
  // opened nothing.
  EXPECT_EQ(1, kqgCollision_event_count);
  kqgDyn_contact_hook = NULL;
  // Without a hook the answer is 0, even though the rows contain a contact.
  EXPECT_EQ(0, Collect(rows));
}

// ---- Delivering -------------------------------------------------------------------------

TEST_F(DynCollisionEvents, MeanPointsOnlyAboveTheSmallestTotal) {
  kqLump* a = Object("a");
  struct Case {
    float total;
    bool divided;
  };
  // The first total is the limit itself and is not divided; the division needs a total above it.
  // At 0 it would give NaN, and at -1 it would turn the sum (-1, -2, -3) into (1, 2, 3).
  for (const Case& c : {Case{1.1920929e-7f, false}, Case{1.0e-7f, false}, Case{0.0f, false},
                        Case{-1.0f, false}, Case{2.4e-7f, true}, Case{0.5f, true}}) {
    SCOPED_TRACE(c.total);
    std::vector<kqContactRow> rows = {Pair(a, NULL, V(0, 1, 0), V(1, 2, 3), V(0, 0, 0), c.total)};
    Collect(rows);
    ProcessCollisionEvents();
    ASSERT_EQ(1u, g_seen.size());
    // Scaled and divided again, not written as (1, 2, 3), because the round trip may differ in the
    // last bit and the comparison is exact.
    const kqV3 raw = V(c.total * 1, c.total * 2, c.total * 3);
    const kqV3 mean =
        c.divided ? V(raw.v[0] / c.total, raw.v[1] / c.total, raw.v[2] / c.total) : raw;
    ExpectV3(mean, g_seen[0].a.mean, "mean on A");
  }
}

TEST_F(DynCollisionEvents, DeliveryCallsSubstancePairsPerPointThenTriggers) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqLump* heavy = Object("heavy");
  BindCollisionTrigger(a);
  BindCollisionTrigger(b);
  BindCollisionTrigger(heavy);
  a->body->substance = 5;
  b->body->substance = 9;
  heavy->body->substance = 80;  // out of range: counts as 0
  for (int s : {0, 5, 7, 9, 11}) ASSERT_TRUE(kqgSubstances[s] != NULL);
  kqgSubstances[0]->callback = SubstanceCallback<0>;
  kqgSubstances[5]->callback = SubstanceCallback<5>;
  kqgSubstances[7]->callback = SubstanceCallback<7>;
  kqgSubstances[9]->callback = SubstanceCallback<9>;
  kqgSubstances[11]->callback = SubstanceCallback<11>;
  kqForm form7{}, form11{}, form0{}, form70{};
  // A form's own substance is used if it is neither 0 nor out of range, else that of the body:
  // form7 gives 7, while form0 and form70 on a both fall back to 5.
  form7.substance = 7;
  form11.substance = 11;
  form70.substance = 70;
  kqMaterial material11{};
  material11.substance = 11;
  kqMaterial material90{};
  material90.substance = 90;
  kqFace face11{}, bare{}, face90{};
  face11.material = &material11;
  face90.material = &material90;

  const kqV3 up = V(0, 1, 0);
  std::vector<kqContactRow> rows;
  // a against b, three points: forms of their own, none, out of range.
  kqForm* forms_a[3] = {&form7, &form0, &form70};
  kqForm* forms_b[3] = {&form11, NULL, &form0};
  for (int i = 0; i < 3; ++i) {
    // Points 1 apart stay separate, so each row gives one round of callbacks.
    rows.push_back(Pair(a, b, up, V(static_cast<float>(i), 0, 0), V(0, 0, 0), 1));
    rows.back().formA = forms_a[i];
    rows.back().formB.form = forms_b[i];
  }
  // a on the world: faces with a material, none, an out-of-range material.
  kqFace* faces[3] = {&face11, &bare, NULL};
  // On the world side the substance comes from the face's material. A face without material, no
  // face and an out-of-range material each give slot 0.
  for (int i = 0; i < 3; ++i) {
    rows.push_back(Row(a, NULL, V(static_cast<float>(i), 0, 0), up, V(0, 0, 0), V(0, 0, 0), 1,
                       KQ_ROW_WORLD_POINT_FACE));
    rows.back().formA = &form0;
    rows.back().feature.face = faces[i];
  }
  rows.push_back(
      Row(heavy, NULL, V(0, 0, 0), up, V(0, 0, 0), V(0, 0, 0), 1, KQ_ROW_WORLD_POINT_FACE));
  rows.back().feature.face = &face90;
  Collect(rows);
  ASSERT_EQ(3, kqgCollision_event_count);

  ProcessCollisionEvents();
  // For each point the slot of side A is called, then that of side B; the triggers follow once per
  // event, after its last point. For a and b the points give 7 and 11, 5 and 9, 5 and 9. The world
  // has no trigger of its own.
  const std::vector<std::string> expected = {
      "S:7", "S:11", "S:5",     "S:9", "S:5", "S:9", "T:a", "T:b",  // a and b
      "S:5", "S:11", "S:5",     "S:0", "S:5", "S:0", "T:a",         // a on the world
      "S:0", "S:0",  "T:heavy",                                     // heavy on the world
  };
  EXPECT_EQ(expected, g_log);
  EXPECT_EQ(0, kqgCollision_event_count) << "the list is empty afterwards";

  // An empty list calls no hook and delivers nothing.
  g_log.clear();
  const int hook_calls = g_events_hook_calls;
  ProcessCollisionEvents();
  EXPECT_EQ(hook_calls, g_events_hook_calls);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(DynCollisionEvents, CollectingAndDeliveringAllocateNothing) {
  kqLump* objects[4] = {Object("o0"), Object("o1"), Object("o2"), Object("o3")};
  for (kqLump* o : objects) BindCollisionTrigger(o);
  kqgSubstances[0]->callback = SubstanceCallback<0>;
  std::vector<kqContactRow> rows;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 24; ++k) {
        const float angle = static_cast<float>(k) * 15.0f * 3.14159265f / 180.0f;
        // Where i equals j the partner is the world. 16 combinations of 24 directions make 384
        // rows; with crosswise pairs merged, 6 * 24 + 4 * 24 = 240 distinct events remain, still
        // more than the list holds.
        rows.push_back(Pair(objects[i], i == j ? NULL : objects[j], V(cosf(angle), 0, sinf(angle)),
                            V(0.1f * static_cast<float>(k), 0, 0), V(0, 0, 0), 1.0f));
      }
  std::vector<kqContactRow*> pointers;
  for (kqContactRow& r : rows) pointers.push_back(&r);
  // Reserved before the measurement, so that the test's own vectors do not have to grow during it.
  g_seen.reserve(KQ_COLLISION_EVENT_MAX);
  g_log.reserve(4096);

  kqMemStats before;
  MemGetStats(&before);
  g_platform_allocations = 0;
  kqgMem_platform.alloc = CountingAlloc;
  // The later rounds meet a full list, which covers merging and dropping as well as opening
  // events.
  for (int round = 0; round < 3; ++round)
    CollectCollisionEvents(pointers.data(), static_cast<int>(pointers.size()));
  // Read before the delivery, which sets the count back to 0.
  const int collected = kqgCollision_event_count;
  kqgDyn_collision_events_hook = NULL;
  ProcessCollisionEvents();
  kqgMem_platform.alloc = PDMemAlloc;
  kqMemStats after;
  MemGetStats(&after);

  EXPECT_EQ(KQ_COLLISION_EVENT_MAX, collected);
  // Guards against a hollow pass: the callbacks and triggers did run while nothing was allocated.
  EXPECT_FALSE(g_log.empty());
  EXPECT_EQ(0, g_platform_allocations);
  EXPECT_EQ(before.live_blocks, after.live_blocks);
  EXPECT_EQ(before.live_bytes, after.live_bytes);
  EXPECT_EQ(before.pools, after.pools);
  EXPECT_EQ(before.stacks, after.stacks);
}

TEST_F(DynCollisionEvents, DestroyedObjectsLeaveThePendingEvents) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  kqLump* c = Object("c");
  BindCollisionTrigger(a);
  BindCollisionTrigger(c);
  const kqV3 up = V(0, 1, 0);
  const kqV3 o = V(0, 0, 0);
  // The impulses 1 to 4 serve as labels. Destroying b removes events 1 and 3, in which it takes
  // part on either side, and totals 2 and 4 must move up in that order.
  std::vector<kqContactRow> rows = {Pair(a, b, up, o, o, 1), Pair(c, NULL, up, o, o, 2),
                                    Pair(b, c, up, o, o, 3), Pair(a, NULL, up, o, o, 4)};
  Collect(rows);
  ASSERT_EQ(4, kqgCollision_event_count);

  // Destroyed between the collision pass and the delivery.
  Destroy(b);
  ASSERT_EQ(2, kqgCollision_event_count);
  EXPECT_EQ(2.0f, Event(0).total) << "the rest keep their order";
  EXPECT_EQ(4.0f, Event(1).total);
  // Another direction than c's pending event with the world, since the same one would join it and
  // open nothing.
  std::vector<kqContactRow> more = {Pair(c, NULL, V(1, 0, 0), o, o, 5)};
  Collect(more);
  EXPECT_EQ(3, kqgCollision_event_count) << "the freed slots are reused";

  // a's trigger destroys c while the list is delivered: c's later events
  // are skipped, the events of others go on.
  std::vector<kqContactRow> last = {Pair(a, c, up, o, o, 6)};
  Collect(last);
  ASSERT_EQ(4, kqgCollision_event_count);
  // Order: c/world, a/world, c/world (x), a/c.
  Doom(c);
  // RecordTrigger destroys the doomed lump when it runs for a. Both must be set before the
  // delivery starts.
  g_destroyer = a;
  ProcessCollisionEvents();
  // c's first event fires its trigger; a's trigger of a's world event
  // destroys c; c's second event and a/c are skipped.
  const std::vector<std::string> expected = {"T:c", "T:a"};
  EXPECT_EQ(expected, g_log);
  ASSERT_EQ(4u, g_seen.size()) << "the hook saw every event before delivery";
  EXPECT_EQ(0, kqgCollision_event_count);
}

TEST_F(DynCollisionEvents, DestroyedWhileDeliveringSkipsTheRestOfItsEvent) {
  kqLump* a = Object("a");
  kqLump* b = Object("b");
  BindCollisionTrigger(a);
  BindCollisionTrigger(b);
  // The rows carry no forms, so the substance of the body decides and the callback of slot 7 runs
  // first, for a's side of the first point.
  a->body->substance = 7;
  kqgSubstances[7]->callback = DestroyingCallback;
  const kqV3 up = V(0, 1, 0);
  std::vector<kqContactRow> rows = {Pair(a, b, up, V(0, 0, 0), V(0, 0, 0), 1),
                                    Pair(a, b, up, V(1, 0, 0), V(0, 0, 0), 1),
                                    Pair(b, NULL, up, V(0, 0, 0), V(0, 0, 0), 1)};
  Collect(rows);
  ASSERT_EQ(2, kqgCollision_event_count);
  ASSERT_EQ(2, Event(0).count);
  // The first point's callback destroys b: no second point, no trigger of
  // either object for that event, and b's world event is skipped.
  Doom(b);
  ProcessCollisionEvents();
  const std::vector<std::string> expected = {"S:destroy"};
  EXPECT_EQ(expected, g_log);

  // An object that only lost its body keeps its lump: its events are kept
  // until delivery and then skipped.
  kqLump* c = Object("c");
  std::vector<kqContactRow> more = {Pair(a, c, up, V(0, 0, 0), V(0, 0, 0), 1),
                                    Pair(c, NULL, up, V(0, 0, 0), V(0, 0, 0), 1),
                                    Pair(a, NULL, up, V(0, 0, 0), V(0, 0, 0), 1)};
  // Switched off, since a's substance is still 7 and the callback would add "S:destroy" to the
  // log.
  kqgSubstances[7]->callback = NULL;
  Collect(more);
  ASSERT_EQ(3, kqgCollision_event_count);
  // Only the body goes, after the events were collected. a/c and c/world stay in the list but are
  // passed over at delivery, which leaves a's event with the world.
  ASSERT_EQ(c, kq_DynObject_Free(c));
  g_log.clear();
  ProcessCollisionEvents();
  const std::vector<std::string> only_a = {"T:a"};
  EXPECT_EQ(only_a, g_log);
}

TEST_F(DynCollisionEvents, MechanicsStepDeliversWhatItsCollisionPassCollected) {
  kqLump* a = Object("a", KQ_DYN_FLAG_COLLISION_EVENTS | KQ_DYN_FLAG_IN_PHYSICS);
  BindCollisionTrigger(a);
  BindCollisionTrigger(a, KQ_TRIGGER_STEP_END);
  kqgDyn_do_collisions = PassHandingRows;
  std::vector<kqContactRow> rows = {Pair(a, NULL, V(0, 1, 0), V(0, 0, 0), V(0, 0, 0), 1)};
  // Holds a pointer into rows, which therefore has to live until the step has run.
  g_pass_rows = {&rows[0]};
  EXPECT_EQ(0, MechanicsStep(40, 40));
  const std::vector<std::string> first = {"T2:a", "T:a"};
  EXPECT_EQ(first, g_log) << "events come after the step's last triggers";
  EXPECT_EQ(1, g_events_hook_calls);
  EXPECT_EQ(0, kqgCollision_event_count);

  g_log.clear();
  // PassHandingRows cleared its rows in the first step, so this pass reports no contact. The
  // events hook count must stay at 1.
  EXPECT_EQ(0, MechanicsStep(40, 80));
  const std::vector<std::string> second = {"T2:a"};
  EXPECT_EQ(second, g_log) << "a step without contacts delivers nothing";
  EXPECT_EQ(1, g_events_hook_calls);
}

}  // namespace

// The carry of rows between rounds, one-sided rows and the weakness
// callbacks of limits.
#include "kq_PhysForce.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_PhysBodies.h"
#include "kq_PhysGlobals.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Builds contact rows and jointed bodies by hand, runs the carry, one-sided and weakness code on
// them and compares counts, rows and impulses with expected values. Each test runs in this
// fixture, which swaps the global fatal handler for a recorder, so that a failed check becomes a
// count and a text to compare. Rows come from Row, and the callback tests add WeakFixture and the
// recording function Weak. Those tests share globals for the calls and the answer, so a test sets
// the answer before the run and clears the calls before counting them.
class PhysForceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The old handler is saved before it is replaced, for TearDown to put back. The record starts
    // empty, so the counts a test expects are its own.
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    kqgLimit_callbacks_pending = 0;
  }
  void TearDown() override {
    kqgFatal_error_handler = saved_;
    kqgLimit_callbacks_pending = 0;
  }
  kqFatalErrorHandler saved_;
};

// Zeroing comes first, so budgets, points and normalB read as 0 unless a case sets them, and whole
// rows can be compared with memcmp.
kqContactRow Row(uint32_t type, kqPhysBody* a, kqPhysBody* b, D3 normal) {
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.type = type;
  r.bodyA = a;
  r.bodyB = b;
  r.normalA = F(Unit(normal));
  return r;
}

// A direction at the given cosine to +x.
D3 AtCosine(double c) { return {c, sqrt(1 - c * c), 0}; }

// ---- Carry -----------------------------------------------------------------------------

TEST_F(PhysForceTest, CarryCases) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  // The two body-pair core rows differ only in feature.budget: 1e-7 counts as spent and 1e-6 does
  // not, so the cut-off lies between them.
  kqContactRow core_spent = Row(KQ_ROW_CORE, a, b, {1, 0, 0});
  core_spent.feature.budget = 1e-7f;
  kqContactRow core_left = core_spent;
  core_left.feature.budget = 1e-6f;
  // Without a bodyB the budget is read from pointB.v[0]. feature.budget is 0 here, so a carry that
  // read that field would wrongly leave this row behind.
  kqContactRow world_core = Row(KQ_ROW_CORE, a, nullptr, {1, 0, 0});
  world_core.pointB.v[0] = 0.5f;
  kqContactRow world_core_spent = world_core;
  world_core_spent.pointB.v[0] = 0.0f;
  struct Case {
    const char* name;
    std::vector<kqContactRow> dst, src;
    // The total after the call, rows already in dst included: 1 with one row in dst means that
    // nothing was added.
    int expect;
  };
  // Rows oppose when type, bodyA and bodyB agree and the normals point nearly opposite ways; the
  // later row is then dropped. For linear rows the limit lies between cosine -0.99, where both
  // stay, and -0.999. Contacts of type 5 are exempt: even at cosine -1 both go on.
  const Case cases[] = {
      {"linear rows at cosine -0.99: both kept",
       {Row(32, a, b, {1, 0, 0})},
       {Row(32, a, b, AtCosine(-0.99))},
       2},
      {"linear rows at cosine -0.999: the second dropped",
       {Row(32, a, b, {1, 0, 0})},
       {Row(32, a, b, AtCosine(-0.999))},
       1},
      {"angular rows oppose the same way",
       {Row(96, a, b, {1, 0, 0})},
       {Row(96, a, b, {-1, 0, 0})},
       1},
      {"other bodies do not oppose", {Row(32, a, b, {1, 0, 0})}, {Row(32, b, a, {-1, 0, 0})}, 2},
      {"other types do not oppose", {Row(32, a, b, {1, 0, 0})}, {Row(33, a, b, {-1, 0, 0})}, 2},
      {"opposite contacts are both carried",
       {Row(5, a, b, {1, 0, 0})},
       {Row(5, a, b, {-1, 0, 0})},
       2},
      {"finished rows stay behind", {}, {Row(5 | KQ_ROW_BIT_FINISHED, a, b, {1, 0, 0})}, 0},
      {"a spent core row stays behind", {}, {core_spent}, 0},
      {"a core row with budget goes on", {}, {core_left}, 1},
      {"a world core row reads pointB", {}, {world_core, world_core_spent}, 1},
      {"carried rows oppose each other too",
       {},
       {Row(32, a, b, {1, 0, 0}), Row(32, a, b, {-1, 0, 0})},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kqContactRow> dst(60);
    for (size_t k = 0; k < c.dst.size(); k++) dst[k] = c.dst[k];
    const int n = CarryContactRows(dst.data(), (int)c.dst.size(), c.src.data(), (int)c.src.size());
    EXPECT_EQ(n, c.expect);
  }
  // A buffer of 58 new rows takes the first 2 carried, in source order.
  std::vector<kqContactRow> dst(60), src(5);
  // The value tags each row with its source index, to show which rows are taken when space runs
  // out: 58 + 2 fills the buffer with tags 0 and 1, and tags 2 to 4 are left out.
  for (int k = 0; k < 5; k++) {
    src[k] = Row(5, a, b, {1, 0, 0});
    src[k].value = (float)k;
  }
  EXPECT_EQ(CarryContactRows(dst.data(), 58, src.data(), 5), 60);
  EXPECT_EQ(dst[58].value, 0.0f);
  EXPECT_EQ(dst[59].value, 1.0f);
  EXPECT_EQ(CarryContactRows(dst.data(), 60, src.data(), 5), 60);
}

// Narrower than the general carry: of the rows tried, only unfinished ones of type 96 without a
// bodyB go on.
TEST_F(PhysForceTest, SpinLimitCarryCases) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  struct Case {
    const char* name;
    std::vector<kqContactRow> dst, src;
    int expect;
  };
  // The sign of the cosine decides here. At -0.1 the second row is already dropped, far short of
  // the near-opposite normals that linear rows need in CarryContactRows, while a cosine of 0 keeps
  // both.
  const Case cases[] = {
      {"a world spin row", {}, {Row(96, a, nullptr, {1, 0, 0})}, 1},
      {"only world rows of type 96",
       {},
       {Row(96, a, b, {1, 0, 0}), Row(97, a, nullptr, {1, 0, 0}), Row(5, a, nullptr, {1, 0, 0}),
        Row(96 | KQ_ROW_BIT_FINISHED, a, nullptr, {1, 0, 0})},
       0},
      {"any opposing direction drops it",
       {Row(96, a, nullptr, {1, 0, 0})},
       {Row(96, a, nullptr, AtCosine(-0.1))},
       1},
      {"a perpendicular one stays",
       {Row(96, a, nullptr, {1, 0, 0})},
       {Row(96, a, nullptr, {0, 1, 0})},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kqContactRow> dst(60);
    for (size_t k = 0; k < c.dst.size(); k++) dst[k] = c.dst[k];
    EXPECT_EQ(CarrySpinLimitRows(dst.data(), (int)c.dst.size(), c.src.data(), (int)c.src.size()),
              c.expect);
  }
}

TEST_F(PhysForceTest, CarryBadArgumentsAreFailedChecks) {
  std::vector<kqContactRow> rows(4);
  memset(rows.data(), 0, rows.size() * sizeof(kqContactRow));
  // Each refused call hands back the count it was given, even the negative one, and raises one
  // failed check, which makes the 3 below.
  EXPECT_EQ(CarryContactRows(rows.data(), 1, rows.data(), 2), 1) << "dst == src";
  EXPECT_EQ(CarryContactRows(rows.data(), -1, rows.data() + 2, 1), -1);
  EXPECT_EQ(CarrySpinLimitRows(rows.data(), 0, nullptr, 3), 0);
  EXPECT_EQ(g_fatal.count, 3);
  EXPECT_EQ(g_fatal.caption, "Physics Error");
  EXPECT_EQ(CarryContactRows(rows.data(), 0, nullptr, 0), 0) << "nothing to carry";
  EXPECT_EQ(g_fatal.count, 3);
}

// ---- One-sided rows ------------------------------------------------------------------------

TEST_F(PhysForceTest, RowsAgainstABodyActingAsTheWorldBecomeOneSided) {
  BodySet set;
  kqPhysBody* plain = set.Add();
  kqPhysBody* wall = set.Add();
  wall->flags = KQ_BODY_ACTS_AS_WORLD;
  // Made-up addresses that serve as tags to compare; the code under test must not read through
  // them.
  kqForm* form_plain = reinterpret_cast<kqForm*>(0x100);
  kqForm* form_wall = reinterpret_cast<kqForm*>(0x200);
  // The two sides get different points, responses and forms, so that a swapped, kept or cleared
  // field can be told apart. normalB is the reverse of normalA, so a row that is turned round and
  // negated has (0, 1, 0) as normalA again.
  auto contact = [&](kqPhysBody* a, kqPhysBody* b, uint32_t type) {
    kqContactRow r = Row(type, a, b, {0, 1, 0});
    r.normalB = F({0, -1, 0.0});
    r.pointA = F({1, 2, 3});
    r.pointB = F({4, 5, 6});
    r.responseA = F({7, 7, 7});
    r.responseB = F({8, 8, 8});
    r.formA = a == wall ? form_wall : form_plain;
    r.formB.form = b == wall ? form_wall : form_plain;
    return r;
  };
  std::vector<kqContactRow> rows = {contact(plain, wall, 5),    contact(wall, plain, 6),
                                    contact(plain, nullptr, 1), contact(wall, plain, 96),
                                    contact(wall, plain, 32),   contact(plain, set.Add(), 7)};
  rows[2].formB.edge = 1;
  const std::vector<kqContactRow> before = rows;
  MakeRowsOneSided(rows.data(), (int)rows.size());
  // The wall as bodyB: only its side goes.
  EXPECT_EQ(rows[0].type, KQ_ROW_ONE_SIDED);
  EXPECT_EQ(rows[0].bodyA, plain);
  EXPECT_EQ(Len(D(rows[0].normalB)) + Len(D(rows[0].responseB)), 0.0);
  EXPECT_EQ(memcmp(&rows[0].normalA, &before[0].normalA, sizeof(kqV3)), 0);
  // The wall as bodyA: turned round, each form with its body.
  const kqContactRow& t = rows[1];
  EXPECT_EQ(t.type, KQ_ROW_ONE_SIDED);
  EXPECT_EQ(t.bodyA, plain);
  EXPECT_EQ(t.bodyB, wall);
  EXPECT_EQ(t.formA, form_plain);
  EXPECT_EQ(t.formB.form, form_wall);
  // Old normalB (0, -1, 0) negated gives the new normalA, and the points trade places, so side A
  // now describes the plain body.
  EXPECT_NEAR(Len(D(t.normalA) - D3{0, 1, 0}), 0.0, 0.0) << "-(old normalB)";
  EXPECT_NEAR(Len(D(t.pointA) - D3{4, 5, 6}), 0.0, 0.0);
  EXPECT_NEAR(Len(D(t.pointB) - D3{1, 2, 3}), 0.0, 0.0);
  EXPECT_EQ(Len(D(t.normalB)) + Len(D(t.responseB)), 0.0);
  EXPECT_EQ(t.responseA.v[0], 7.0f) << "responseA is left";
  // World rows, joint and limit rows, and rows of plain bodies are left.
  for (int k : {2, 3, 4, 5}) EXPECT_EQ(memcmp(&rows[k], &before[k], sizeof(kqContactRow)), 0) << k;
}

// ---- Weakness callbacks ----------------------------------------------------------------------

struct Call {
  kqLump* a;
  kqLump* b;
  float threshold, impulse;
};
// The callback has no user pointer, so its calls and its answer pass through globals. The list
// grows until a test clears it.
std::vector<Call> g_calls;
int g_answer = KQ_WEAKNESS_KEEP;
int Weak(kqLump* a, kqLump* b, kqPhysLimit*, float threshold, float impulse) {
  g_calls.push_back({a, b, threshold, impulse});
  return g_answer;
}

// A body hung from a root by a joint with one limit of threshold 100. The joint, limit and system
// are reached through pointers to members of this same object, so it must not be copied and must
// outlive the call.
struct WeakFixture {
  BodySet set;
  kqPhysBody* root;
  kqPhysBody* body;
  kqPhysJoint joint;
  kqPhysLimit limit;
  kqJointSystem system;
  kqLump* lump_a = reinterpret_cast<kqLump*>(0x1000);
  kqLump* lump_b = reinterpret_cast<kqLump*>(0x2000);
  std::vector<kqContactRow> rows;

  WeakFixture() {
    root = set.Add();
    body = set.Add();
    Attach(root, body);
    root->lump = lump_b;
    body->lump = lump_a;
    memset(&joint, 0, sizeof joint);
    memset(&limit, 0, sizeof limit);
    limit.kind = 1;
    limit.threshold = 100.0f;
    limit.weakness_callback = Weak;
    joint.limits = &limit;
    body->parent_joint = &joint;
    system = kqJointSystem{3, nullptr, KQ_JOINT_SYSTEM_PLAIN, nullptr};
    root->joint_system = &system;
    rows.push_back(Row(5, body, root, {1, 0, 0}));
    rows.push_back(Row(KQ_ROW_ANGULAR_WEAK, body, root, {1, 0, 0}));
  }
};

TEST_F(PhysForceTest, WeaknessCallbackCases) {
  struct Case {
    const char* name;
    float impulse;
    int answer;
    int result;
    size_t calls;
    float scale;
    int32_t state;
  };
  // The impulse must exceed the threshold for a call, and NaN compares as false. A scale or break
  // answer multiplies every impulse by threshold / impulse: 100 / 200 = 0.5 and 100 / 400 = 0.25.
  // The result is 1 when the impulses were scaled and 0 when they were not.
  const Case cases[] = {
      {"at the threshold: no call", 100.0f, KQ_WEAKNESS_SCALE, 0, 0, 1.0f, 0},
      {"not a number: no call", NAN, KQ_WEAKNESS_SCALE, 0, 0, 1.0f, 0},
      {"keep", 150.0f, KQ_WEAKNESS_KEEP, 0, 1, 1.0f, 0},
      {"scale 200 / 100 halves every impulse", 200.0f, KQ_WEAKNESS_SCALE, 1, 1, 0.5f, 0},
      {"break rebuilds the root's system", 400.0f, KQ_WEAKNESS_BREAK, 1, 1, 0.25f,
       KQ_JOINT_SYSTEM_REBUILD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeakFixture f;
    g_calls.clear();
    g_answer = c.answer;
    // Two joint rows first, then the buffer's two rows.
    float impulse[4] = {10.0f, -6.0f, 8.0f, c.impulse};
    // The two joint impulses come before those of the rows, so row k reads impulse[2 + k], and the
    // case's value at index 3 belongs to the weak row.
    EXPECT_EQ(RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 2), c.result);
    ASSERT_EQ(g_calls.size(), c.calls);
    if (c.calls) {
      EXPECT_EQ(g_calls[0].a, f.lump_a);
      EXPECT_EQ(g_calls[0].b, f.lump_b);
      EXPECT_EQ(g_calls[0].threshold, 100.0f);
    }
    EXPECT_EQ(impulse[0], 10.0f * c.scale) << "joint rows scale too";
    EXPECT_EQ(impulse[1], -6.0f * c.scale);
    EXPECT_EQ(impulse[2], 8.0f * c.scale);
    EXPECT_EQ(f.system.state, c.state);
    // Expected even where nothing was called: the flag tells that a limit with a callback exists,
    // not that it ran.
    EXPECT_EQ(kqgLimit_callbacks_pending, 1u);
    EXPECT_EQ(g_fatal.count, 0);
  }
}

TEST_F(PhysForceTest, WeaknessCallbackEdges) {
  // The second limit of the joint compares the scaled impulse.
  {
    WeakFixture f;
    // Copied before it is linked, so second.next stays null and ends the list.
    kqPhysLimit second = f.limit;
    second.threshold = 60.0f;
    f.limit.next = &second;
    g_calls.clear();
    g_answer = KQ_WEAKNESS_SCALE;
    // The first limit scales 200 by 100 / 200 to 100. The second then compares that 100 with its
    // own 60 and scales by 0.6, which leaves 60.
    float impulse[2] = {0.0f, 200.0f};
    EXPECT_EQ(RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0), 1);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].impulse, 100.0f);
    EXPECT_FLOAT_EQ(impulse[1], 60.0f);
  }
  // No limit with a callback: the pending flag goes down.
  {
    WeakFixture f;
    f.limit.weakness_callback = nullptr;
    // Raised by hand so that the drop to 0 shows. The 500 is well over the threshold, so only the
    // missing callback prevents a call.
    kqgLimit_callbacks_pending = 1;
    float impulse[2] = {0.0f, 500.0f};
    EXPECT_EQ(RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0), 0);
    EXPECT_EQ(kqgLimit_callbacks_pending, 0u);
  }
  // A break whose root has no joint system writes nothing there but scales.
  {
    WeakFixture f;
    f.root->joint_system = nullptr;
    g_answer = KQ_WEAKNESS_BREAK;
    float impulse[2] = {4.0f, 200.0f};
    EXPECT_EQ(RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0), 1);
    EXPECT_EQ(impulse[0], 2.0f);
  }
  // A threshold of 0 scales by 0, never by a negative or infinite factor.
  {
    WeakFixture f;
    // Taken as it is, this would give a factor of -5 / 200 = -0.025 and reverse the impulses. The
    // threshold counts as 0 instead, and the result is still 1.
    f.limit.threshold = -5.0f;
    g_answer = KQ_WEAKNESS_SCALE;
    float impulse[2] = {4.0f, 200.0f};
    EXPECT_EQ(RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0), 1);
    EXPECT_EQ(impulse[0], 0.0f);
    EXPECT_EQ(impulse[1], 0.0f);
  }
  // A world row finds the world joint; a row of another joint finds the
  // other joint.
  {
    WeakFixture f;
    // The copy shares the same limit through its pointer. With parent_joint null, the one call
    // expected has to come by way of world_joint.
    kqPhysJoint world = f.joint;
    f.body->parent_joint = nullptr;
    f.body->world_joint = &world;
    f.rows[1].bodyB = nullptr;
    g_calls.clear();
    g_answer = KQ_WEAKNESS_KEEP;
    float impulse[2] = {0.0f, 200.0f};
    RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].b, nullptr);
  }
  // An answer of 12 is the failed check.
  {
    WeakFixture f;
    g_answer = 12;
    float impulse[2] = {0.0f, 200.0f};
    RunLimitWeaknessCallBacks(impulse, f.rows.data(), 2, 0);
    ASSERT_EQ(g_fatal.count, 1);
    EXPECT_EQ(g_fatal.caption, "Limit weakness call back");
    // A result of 0 from rfind at position 0 means that the text begins with this line. The
    // impulse must stay at 200 after the failed check.
    EXPECT_EQ(g_fatal.text.rfind("Invalid return value\n", 0), 0u) << g_fatal.text;
    EXPECT_NE(g_fatal.text.find("kq_PhysForce"), std::string::npos) << g_fatal.text;
    EXPECT_EQ(impulse[1], 200.0f);
  }
}

TEST_F(PhysForceTest, RootBodyClimbsTheParentChain) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  kqPhysBody* c = set.Add();
  Attach(a, b);
  Attach(b, c);
  // Attach takes the parent first, so c climbs through b to a. A body without a parent is its own
  // root, and null answers null.
  EXPECT_EQ(RootBody(c), a);
  EXPECT_EQ(RootBody(a), a);
  EXPECT_EQ(RootBody(nullptr), nullptr);
}

}  // namespace

// System assembly against an oracle in doubles, paired bodies through the
// pair's own solve, joint blocks of a ring, and rows of merged children.
#include "kq_PhysAssembly.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_Debug.h"
#include "kq_Memory.h"
#include "kq_PhysAliases.h"
#include "kq_PhysBodies.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysJoints.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Index of entry (i, j) in a lower triangle stored row by row: row i starts after the i * (i + 1)
// / 2 entries of the rows above it, so (2, 1) is at 3 + 1 = 4. It holds for j <= i only, and n
// rows take n * (n + 1) / 2 floats.
int Packed(int i, int j) { return i * (i + 1) / 2 + j; }

class PhysAssemblyTest : public ::testing::Test {
protected:
  // The recording handler goes in before MemInit, so a failed check during startup is recorded
  // too, and each test starts from a fresh record with the merge gate down.
  void SetUp() override {
    saved_ = kqgFatal_error_handler;
    kqgFatal_error_handler = RecordFatal;
    g_fatal = FatalRecord();
    kqStartupParams params = ZeroStartupParams();
    MemInit(&params);
    kqgMerged_children_present = 0;
  }
  // Undoes SetUp in reverse. The saved handler comes back last, so a failed check inside
  // MemShutdown still reaches the recorder.
  void TearDown() override {
    kqgMerged_children_present = 0;
    MemShutdown();
    kqgFatal_error_handler = saved_;
  }
  kqFatalErrorHandler saved_;
};

// The velocity change of every body per unit impulse of row i, in doubles.
struct Kick {
  // Both changes are in the body's own frame, the one the row's points and normals use.
  const kqPhysBody* body;
  D3 dv, dw;
};

// A impulse along the row's normals pushes A forward and B back. A linear row gives dv = n / mass
// and dw = (p x n) / moments, axis by axis. The result holds no entry for a side that takes
// nothing.
std::vector<Kick> Kicks(const kqContactRow& r) {
  std::vector<Kick> k;
  const bool angular = (r.type & KQ_ROW_BIT_ANGULAR) != 0;
  const kqPhysBody* A = r.bodyA;
  // Dropping B here also takes a one-sided row out of the yielding rule below, so its bodyA moves
  // whatever the flags say.
  const kqPhysBody* B = r.type == KQ_ROW_ONE_SIDED ? nullptr : r.bodyB;
  auto kick = [&](const kqPhysBody* b, const kqV3& p, const kqV3& n, double sign) {
    const D3 im = D(b->inverse_moments);
    // An angular row's normal is an axis of rotation: the impulse turns the body without moving
    // it, and neither the points nor the mass matter.
    if (angular) return Kick{b, {0, 0, 0}, Mul(im, D(n)) * sign};
    return Kick{b, D(n) * (b->inverse_mass * sign), Mul(im, Cross(D(p), D(n))) * sign};
  };
  bool useA = true, useB = B != nullptr;
  if (B && !angular) {
    const bool ya = (A->flags2 & KQ_BODY2_YIELDING) != 0;
    const bool yb = (B->flags2 & KQ_BODY2_YIELDING) != 0;
    // When exactly one of the two yields, the other is left out. With both or neither yielding,
    // both move.
    if (ya != yb) (ya ? useB : useA) = false;
  }
  if (useA) k.push_back(kick(A, r.pointA, r.normalA, 1.0));
  if (useB) k.push_back(kick(B, r.pointB, r.normalB, -1.0));
  return k;
}

// Row j's velocity change under the kicks. A one-sided row ignores its
// bodyB, except toward an angular row's kicks, whose line counts a linear
// row's bodyB whatever its type.
double Response(const std::vector<Kick>& kicks, const kqContactRow& s, bool kicker_angular) {
  const bool angular = (s.type & KQ_ROW_BIT_ANGULAR) != 0;
  auto side = [&](const Kick& k, const kqV3& p, const kqV3& n) {
    // A linear row reads the velocity at its point, dv + dw x p, along its normal. An angular row
    // reads the spin about its axis alone.
    return angular ? Dot(D(n), k.dw) : Dot(D(n), k.dv + Cross(k.dw, D(p)));
  };
  double sum = 0;
  for (const Kick& k : kicks) {
    // Kicks are matched to sides by body pointer, so rows that share no body get exactly 0.
    if (k.body == s.bodyA) {
      sum += side(k, s.pointA, s.normalA);
    } else if (k.body == s.bodyB && (s.type != KQ_ROW_ONE_SIDED || kicker_angular)) {
      // B's side is subtracted here and its kick is already negative, so on the diagonal of a
      // two-sided row both bodies add up instead of cancelling.
      sum -= side(k, s.pointB, s.normalB);
    }
  }
  return sum;
}

// Row i gives the impulse and row j feels it. The order matters: the yielding and one-sided rules
// can make (i, j) differ from (j, i), and the matrix holds the entry where the later row kicks.
double Oracle(const std::vector<kqContactRow*>& rows, int i, int j) {
  const bool angular = (rows[i]->type & KQ_ROW_BIT_ANGULAR) != 0;
  return Response(Kicks(*rows[i]), *rows[j], angular);
}

// Each component is drawn on its own from -scale to scale, so the vector fills a box and can be
// longer than scale.
kqV3 RandomVector(std::mt19937& rng, double scale) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  return F({u(rng) * scale, u(rng) * scale, u(rng) * scale});
}

// Checks rows from first on, each across its full width, including the columns of the rows before
// first.
void ExpectMatchesOracle(const std::vector<kqContactRow*>& rows, int first,
                         const std::vector<float>& matrix) {
  const int n = (int)rows.size();
  for (int i = first; i < n; i++)
    for (int j = 0; j <= i; j++) {
      const double expect = Oracle(rows, i, j);
      // The tolerance is absolute near zero and relative for large entries: 1e-4 for an expected
      // 0, 1e-3 for an expected 9.
      EXPECT_NEAR(matrix[Packed(i, j)], expect, 1e-4 * (1.0 + fabs(expect)))
          << "entry " << i << "," << j;
    }
}

TEST_F(PhysAssemblyTest, EveryEntryIsTheVelocityChangeOfOneRowPerImpulseOfTheOther) {
  // A fixed seed makes a failing trial number reproducible. Adding or removing a draw shifts every
  // later system.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 40; trial++) {
    SCOPED_TRACE(trial);
    BodySet set;
    const int body_count = 3 + trial % 2;
    std::vector<kqPhysBody*> bodies;
    for (int b = 0; b < body_count; b++) {
      std::uniform_real_distribution<double> mass(0.5, 4.0), moment(0.2, 3.0);
      bodies.push_back(set.Add(mass(rng), {moment(rng), moment(rng), moment(rng)}));
    }
    // The periods 3 and 5 overlap, so trials 0, 15 and 30 have both a yielding body and one of
    // infinite mass, and the others have one or neither.
    if (trial % 3 == 0) bodies[1]->flags2 |= KQ_BODY2_YIELDING;
    // Only the linear part is switched off; the inverse moments stay, so this body still turns
    // under an impulse.
    if (trial % 5 == 0) bodies[2]->inverse_mass = 0.0f;  // infinite mass
    const int n = 4 + (int)(rng() % 9);
    std::vector<kqContactRow> store(n);
    std::vector<kqContactRow*> rows;
    const uint32_t types[] = {5, 6, 1, 32, 33, 96, 97};
    for (int r = 0; r < n; r++) {
      kqContactRow& row = store[r];
      memset(&row, 0, sizeof row);
      row.type = types[rng() % 7];
      row.bodyA = bodies[rng() % body_count];
      // About one row in four keeps the null bodyB left by the memset, whatever type was drawn for
      // it.
      const bool world = rng() % 4 == 0;
      if (!world) {
        // The two bodies must differ, because the oracle matches a kick to bodyA first and would
        // never reach the B side of a row with the same body twice. With at least three bodies the
        // loop finds another.
        do {
          row.bodyB = bodies[rng() % body_count];
        } while (row.bodyB == row.bodyA);
      }
      row.pointA = RandomVector(rng, 1.0);
      row.pointB = RandomVector(rng, 1.0);
      row.normalA = F(Unit(D(RandomVector(rng, 1.0))));
      // The two normals are drawn independently and are not parallel, so mixing up the sides
      // changes the result.
      row.normalB = F(Unit(D(RandomVector(rng, 1.0))));
      // The pointers stay good because store got its full size up front and does not grow.
      rows.push_back(&row);
    }
    // Anything from 0 to n - 1, so at least one row is built.
    const int first = (int)(rng() % n);
    // The fill value marks entries the call has not written; the rows before first must still hold
    // it afterwards.
    std::vector<float> matrix(n * (n + 1) / 2, -777.0f);
    kq_BuildConstraintSystem(matrix.data(), 152, rows.data(), n, first, 0);
    EXPECT_EQ(g_fatal.count, 0);
    ExpectMatchesOracle(rows, first, matrix);
    for (int i = 0; i < first; i++)
      for (int j = 0; j <= i; j++) EXPECT_EQ(matrix[Packed(i, j)], -777.0f) << "row " << i;
    // The stored responses are the angular kicks (without the yielding rule
    // zeroing them where it applies).
    for (int i = first; i < n; i++) {
      const kqContactRow& r = *rows[i];
      const std::vector<Kick> kicks = Kicks(r);
      for (const Kick& k : kicks) {
        if (k.body == r.bodyA) {
          EXPECT_NEAR(Len(D(r.responseA) - k.dw), 0.0, 1e-5);
        } else {
          // responseB is stored without the minus sign of B's kick, so the two sum to zero here,
          // where A's response equals its kick.
          EXPECT_NEAR(Len(D(r.responseB) + k.dw), 0.0, 1e-5);
        }
      }
      // A lone kick on bodyB means that bodyA is the firm side of a yielding contact. Its stored
      // response must be exactly zero, not merely small.
      if (kicks.size() == 1 && r.bodyB && kicks[0].body == r.bodyB) {
        EXPECT_EQ(Len(D(r.responseA)), 0.0) << "the side that does not yield takes nothing";
      }
    }
  }
}

// A yielding body against one that does not: only the yielding one moves.
TEST_F(PhysAssemblyTest, OnlyTheYieldingBodyOfAContactMoves) {
  BodySet set;
  kqPhysBody* firm = set.Add(1.0);
  kqPhysBody* yielding = set.Add(4.0);
  yielding->flags2 = KQ_BODY2_YIELDING;
  kqContactRow row;
  memset(&row, 0, sizeof row);
  row.type = KQ_ROW_VERTEX_FACE;
  row.bodyA = firm;
  row.bodyB = yielding;
  row.normalA = F({0, 1, 0});
  row.normalB = F({0, 1, 0});
  kqContactRow* rows[1] = {&row};
  float a = 0;
  kq_BuildConstraintSystem(&a, 152, rows, 1, 0, 0);
  // The points are zero, so only the masses count: the yielding body gives 1 / 4. Had the firm one
  // moved as well, the entry would be 1 + 0.25 = 1.25.
  EXPECT_NEAR(a, 0.25, 1e-6);
}

// A one-sided row between two bodies couples only to rows on its bodyA,
// except in an angular row's line.
TEST_F(PhysAssemblyTest, AOneSidedRowCouplesThroughItsBodyAOnly) {
  BodySet set;
  kqPhysBody* a = set.Add(1.0, {1, 2, 3});
  kqPhysBody* b = set.Add(2.0, {2, 1, 1});
  std::vector<kqContactRow> store(4);
  memset(store.data(), 0, store.size() * sizeof(kqContactRow));
  store[0] = {};
  store[0].type = KQ_ROW_ONE_SIDED;
  store[0].bodyA = a;
  store[0].bodyB = b;
  store[0].pointA = F({0.5, 0, 0});
  store[0].pointB = F({-0.5, 0.2, 0});
  store[0].normalA = F({0, 1, 0});
  store[0].normalB = F(Unit({0, 1, 1}));
  store[1] = store[0];
  store[1].type = KQ_ROW_VERTEX_FACE;  // the same contact, two-sided
  // Only the bodies trade places; points and normals stay with their sides, so b is now touched at
  // pointA and a at pointB.
  store[1].bodyA = b;
  store[1].bodyB = a;
  store[2].type = KQ_ROW_ANGULAR;
  store[2].bodyA = b;
  // Entry (2, 0) by hand: b's moments (2, 1, 1) turn this axis into dw = (0.5, 1, 0) / sqrt 2. At
  // row 0's pointB that moves (0, 0, 0.6) / sqrt 2, which is 0.3 along normalB, and the B side is
  // subtracted: -0.3.
  store[2].normalA = F(Unit({1, 1, 0}));
  store[3].type = KQ_ROW_WORLD_POINT_FACE;
  store[3].bodyA = b;
  store[3].pointA = F({0, 0, 1});
  store[3].pointB = F({0.3, 0, 0});
  store[3].normalA = F({1, 0, 0});
  store[3].normalB = F({0, 0, 1});
  std::vector<kqContactRow*> rows = {&store[0], &store[1], &store[2], &store[3]};
  std::vector<float> matrix(10, -1.0f);
  kq_BuildConstraintSystem(matrix.data(), 152, rows.data(), 4, 0, 0);
  ExpectMatchesOracle(rows, 0, matrix);
  EXPECT_EQ(Len(D(store[0].responseB)), 0.0);
  // An angular row on b alone sees the one-sided row's bodyB; a linear row
  // on b alone does not.
  EXPECT_NE(matrix[Packed(2, 0)], 0.0f);
  EXPECT_EQ(matrix[Packed(3, 0)], 0.0f) << "b's impulse does not reach the one-sided row";
}

TEST_F(PhysAssemblyTest, BadArgumentsAreFailedChecksAndWriteNothing) {
  BodySet set;
  kqContactRow row;
  memset(&row, 0, sizeof row);
  row.bodyA = set.Add();
  row.normalA = F({1, 0, 0});
  // The good row comes first, so the null row case also shows that the list is checked before row
  // 0's entry is written.
  kqContactRow* rows[2] = {&row, nullptr};
  float matrix[3] = {-5, -5, -5};
  struct Case {
    const char* name;
    int n, first;
    kqContactRow** rows;
    // Kept apart from the matrix that is inspected, so that a case can pass NULL.
    float* base;
    int reports;
  };
  const Case cases[] = {
      {"first = n writes nothing", 1, 1, rows, matrix, 0},
      {"n above 255 (the rows of the largest tree)", 256, 0, rows, matrix, 1},
      {"first below 0", 1, -1, rows, matrix, 1},
      {"first above n", 1, 2, rows, matrix, 1},
      {"a NULL row", 2, 0, rows, matrix, 1},
      {"no row list", 1, 0, nullptr, matrix, 1},
      {"no matrix", 1, 0, rows, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fatal = FatalRecord();
    kq_BuildConstraintSystem(c.base, 152, c.rows, c.n, c.first, 0);
    EXPECT_EQ(g_fatal.count, c.reports);
    if (c.reports) {
      EXPECT_EQ(g_fatal.caption, "Physics Error");
    }
    // Index 0 is where a first row would be written, and index 2 is the last entry of a two-row
    // triangle.
    EXPECT_EQ(matrix[0], -5.0f);
    EXPECT_EQ(matrix[2], -5.0f);
  }
}

// ---- Paired bodies ----------------------------------------------------------------------

// With a pair, an entry is what the row's impulse followed by the pair's
// own reaction does to the other row: the pair's solve is the oracle.
TEST_F(PhysAssemblyTest, PairedBodiesRespondWithThePairsReaction) {
  std::vector<uint8_t> scratch(4096);
  kq_PhysScratch_Install(scratch.data(), (uint32_t)scratch.size(), NULL);
  kq_PhysScratch_Attach();
  BodySet set;
  kqPhysBody* partner = set.Add(3.0, {2, 3, 4}, Pose({1, 2, 3}, 40, {0, 1, 0}));
  kqPhysBody* child = set.Add(2.0, {1, 0.5, 2}, Pose({-1, 1, 0}, 75, {1, 2, -1}));
  kqPhysBody* other = set.Add(1.5, {1, 1, 1}, Identity({4, 0, 0}));
  Attach(partner, child);
  kqPhysJoint joint;
  memset(&joint, 0, sizeof joint);
  joint.kind = KQ_JOINT_HINGE_WITH_POINT;
  // Both are given in world space and then expressed in each body's frame, so the two halves of
  // the joint coincide and the pair starts without a position error.
  const D3 anchor = {0.6, 1.4, -0.3}, hinge = Unit({1, -2, 0.5});
  joint.anchor = F(PointToFrame(anchor, child->dyn_matrix));
  joint.parent_anchor = F(PointToFrame(anchor, partner->dyn_matrix));
  joint.hinge_axis = F(ToFrame(hinge, child->dyn_matrix));
  joint.parent_hinge_axis = F(ToFrame(hinge, partner->dyn_matrix));
  joint.axis1 = F(Unit({0.2, 1, 0.1}));
  joint.axis2 = F(Unit({0.1, -0.3, 1}));
  child->parent_joint = &joint;
  // The count is fixed before the rows are written, because the contacts below start at store[2],
  // right behind the two joint rows.
  ASSERT_EQ(CountTreeJointRows(partner, NULL), 2);
  std::vector<kqContactRow> store(6);
  ASSERT_EQ(AddTreeJointRows(partner, store.data(), NULL), 2);
  // Rows 2..5: a contact of the child with the other body, an angular row
  // on the partner, a world contact of the partner, and a row of the other
  // body alone.
  auto contact = [&](kqContactRow& r, kqPhysBody* a, kqPhysBody* b, uint32_t type, D3 n) {
    memset(&r, 0, sizeof r);
    r.type = type;
    r.bodyA = a;
    r.bodyB = b;
    r.pointA = F({0.3, -0.4, 0.2});
    r.pointB = F({-0.1, 0.5, 0.3});
    r.normalA = F(Unit(n));
    r.normalB = F(Unit(n + D3{0.1, 0.2, 0}));
  };
  contact(store[2], child, other, KQ_ROW_VERTEX_FACE, {0, 1, 0.2});
  contact(store[3], partner, nullptr, KQ_ROW_ANGULAR, {1, 0.5, 0});
  contact(store[4], partner, nullptr, KQ_ROW_WORLD_POINT_FACE, {0.3, 1, 0});
  // The child is bodyB here and bodyA in row 2, so a paired body is tried on both sides of a
  // contact.
  contact(store[5], other, child, KQ_ROW_EDGE_EDGE, {1, 0, 1});
  std::vector<kqContactRow*> rows;
  for (kqContactRow& r : store) rows.push_back(&r);
  const int n = 6;
  std::vector<float> matrix(n * (n + 1) / 2);
  kq_BuildConstraintSystem(matrix.data(), 152, rows.data(), n, 0, 0);
  for (int i = 0; i < n; i++) {
    // Unit impulse of row i on bodies at rest, then the pair's reaction.
    for (kqPhysBody* b : {partner, child, other}) {
      // All three start from rest for each row; anything left from the previous row's impulse or
      // reaction would add to what is read below.
      b->body_velocity = F({0, 0, 0});
      b->omega = F({0, 0, 0});
    }
    for (const Kick& k : Kicks(*rows[i])) {
      kqPhysBody* b = const_cast<kqPhysBody*>(k.body);
      b->body_velocity = F(D(b->body_velocity) + k.dv);
      b->omega = F(D(b->omega) + k.dw);
    }
    // The solve must follow the kicks, since it reacts to the velocities they leave. Kicks holds
    // only the direct effect of the impulse.
    SolvePairedJoint(child, 0);
    for (int j = 0; j <= i; j++) {
      const bool one_sided_b = rows[j]->type == KQ_ROW_ONE_SIDED;
      const double expect = RowVelocity(*rows[j], !one_sided_b);
      EXPECT_NEAR(matrix[Packed(i, j)], expect, 2e-4 * (1.0 + fabs(expect)))
          << "entry " << i << "," << j;
    }
  }
  // The child's contact names the partner's response and the pair impulse.
  EXPECT_NE(store[2].partnerA[3], 0.0f);
  EXPECT_EQ(store[2].partnerB[3], 0.0f) << "the other body has no pair";
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  // The buffer is local to this test, so it is uninstalled before the vector goes away.
  kq_PhysScratch_Install(NULL, 0, NULL);
}

// ---- Joint blocks -------------------------------------------------------------------------

struct Ring {
  BodySet set;
  std::vector<kqPhysBody*> bodies;
  std::vector<kqJointSystem> systems;
  std::vector<std::vector<kqContactRow>> rows;

  // The bodies point into systems and rows, which therefore get their final size here and must not
  // grow later.
  explicit Ring(const std::vector<int>& counts) : systems(counts.size()), rows(counts.size()) {
    for (size_t k = 0; k < counts.size(); k++) {
      kqPhysBody* b = set.Add();
      // A body with no rows still gets one element, so that its row pointer is not null.
      rows[k].resize(counts[k] ? counts[k] : 1);
      systems[k] = kqJointSystem{(uint32_t)counts[k], nullptr, 0, nullptr};
      b->joint_system = &systems[k];
      b->joint_rows = rows[k].data();
      // The count is stored in eight bits, so a body can be given at most 255 rows.
      b->joint_row_count = (uint8_t)counts[k];
      bodies.push_back(b);
    }
    for (size_t k = 0; k < bodies.size(); k++)
      bodies[k]->ring_next = bodies[(k + 1) % bodies.size()];
  }
};

// Gathering ends at the first block that does not fit. In the second case 100 + 20 = 120 would
// fit, but the 40 in between has already ended the walk.
TEST_F(PhysAssemblyTest, JointBlocksStopAt128RowsOr50Blocks) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    int m, blocks;
  };
  const Case cases[] = {
      {"100 + 40 rows: only the first", {100, 40}, 100, 1},
      {"the gathering stops, it does not skip", {100, 40, 20}, 100, 1},
      {"exactly 128", {100, 28}, 128, 2},
      {"51 single rows: 50 blocks", std::vector<int>(51, 1), 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(c.counts);
    // Larger than any expected result and filled with nulls, so the first slot behind the gathered
    // rows shows whether too much was written.
    std::vector<kqContactRow*> rows(200, nullptr);
    std::vector<kqJointSystem*> blocks(60, nullptr);
    int count = -1;
    EXPECT_EQ(GatherJointBlocks(rows.data(), ring.bodies[0], blocks.data(), &count), c.m);
    EXPECT_EQ(count, c.blocks);
    EXPECT_EQ(rows[0], &ring.rows[0][0]);
    EXPECT_EQ(rows[c.m], nullptr);
    EXPECT_EQ(blocks[0], &ring.systems[0]);
    EXPECT_EQ(blocks[c.blocks], nullptr);
  }
  // A ring body without a system is passed over; a NULL link ends the walk.
  Ring ring({3, 4, 5});
  ring.bodies[1]->joint_system = nullptr;
  ring.bodies[2]->ring_next = nullptr;
  kqContactRow* rows[16];
  kqJointSystem* blocks[4];
  int count = 0;
  EXPECT_EQ(GatherJointBlocks(rows, ring.bodies[0], blocks, &count), 8);
  EXPECT_EQ(count, 2);
  // Body 1 is skipped without leaving a gap: three rows of body 0, then five of body 2, make 8.
  EXPECT_EQ(rows[3], &ring.rows[2][0]);
}

// ---- Merged rows --------------------------------------------------------------------------

struct MergedFixture {
  BodySet set;
  kqPhysBody* owner;
  kqPhysBody* merged;
  kqPhysBody* other;
  kqContactRow row;
  kqContactRow* rows[1];

  // Owner and merged child differ in pose and in centre of mass, so a mapping that forgets either
  // one lands on a different point. The other body is not merged and must come through unchanged.
  MergedFixture() {
    owner = set.Add(1.0, {1, 1, 1}, Pose({0, 1, 0}, 30, {1, 0, 0}));
    merged = set.Add(1.0, {1, 1, 1}, Pose({1, 0, 1}, -70, {2, 1, 0}));
    other = set.Add(1.0, {1, 1, 1}, Identity({0, 3, 0}));
    owner->com = F({0.1, 0, 0.2});
    merged->com = F({0, -0.3, 0});
    merged->flags = KQ_BODY_MERGED;
    merged->merge_root = owner;
    memset(&row, 0, sizeof row);
    row.fraction = 0.25f;
    row.type = KQ_ROW_VERTEX_FACE;
    row.bodyA = merged;
    row.bodyB = other;
    row.pointA = F({0.4, 0.1, -0.2});
    row.normalA = F(Unit({1, 2, 3}));
    row.pointB = F({0, -1, 0});
    row.normalB = F({0, -1, 0});
    // Points into the fixture itself, so a copied fixture would still refer to the first one's
    // row.
    rows[0] = &row;
  }
};

TEST_F(PhysAssemblyTest, AMergedChildsRowIsSolvedOnItsOwnerAndComesBack) {
  MergedFixture f;
  const kqContactRow original = f.row;
  kqgMerged_children_present = 1;
  MapRowsToMergeTargets(f.rows, 1);
  ASSERT_NE(kqgMerged_rows_saved, nullptr);
  EXPECT_EQ(f.row.bodyA, f.owner);
  EXPECT_EQ(f.row.bodyB, f.other);
  // The same world point and direction, now on the owner.
  const D3 was = PointToWorld(D(original.pointA) + D(f.merged->com), f.merged->dyn_matrix);
  // Row points are relative to the centre of mass, so com is added before the frame change on both
  // sides.
  const D3 now = PointToWorld(D(f.row.pointA) + D(f.owner->com), f.owner->dyn_matrix);
  EXPECT_NEAR(Len(was - now), 0.0, 1e-5);
  EXPECT_NEAR(Len(ToWorld(D(original.normalA), f.merged->dyn_matrix) -
                  ToWorld(D(f.row.normalA), f.owner->dyn_matrix)),
              0.0, 1e-5);
  EXPECT_EQ(memcmp(&f.row.pointB, &original.pointB, sizeof(kqV3)), 0) << "B is not merged";
  f.row.value = 3.0f;  // the solve's impulse
  f.row.responseA = F({1, 1, 1});
  RestoreMergedRows(f.rows, 1);
  EXPECT_EQ(kqgMerged_rows_saved, nullptr);
  EXPECT_EQ(f.row.bodyA, f.merged);
  // The comparison stops at responseA, because the response written above is meant to survive the
  // restore.
  EXPECT_EQ(memcmp(&f.row, &original, offsetof(kqContactRow, responseA)), 0);
  EXPECT_EQ(f.row.responseA.v[0], 1.0f) << "responses stay as the solve left them";
  const kqContactRow once = f.row;
  RestoreMergedRows(f.rows, 1);  // no copy any more: nothing
  EXPECT_EQ(memcmp(&f.row, &once, sizeof once), 0);
}

// Each case maps one row, may change the row or the gate as could happen during a solve, and then
// restores. The saved copy is gone afterwards in every case, even when nothing was mapped.
TEST_F(PhysAssemblyTest, MergedRowRestoreCases) {
  struct Case {
    const char* name;
    bool gate;
    bool finish;
    bool gate_cleared_before_restore;
    bool owner_missing;
    bool expect_mapped;
    bool expect_restored;
  };
  const Case cases[] = {
      {"gate down: nothing mapped", false, false, false, false, false, false},
      {"a finished row keeps the owner", true, true, false, false, true, false},
      {"the gate dropped since: still restored", true, false, true, false, true, true},
      {"a merged body without an owner stays", true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergedFixture f;
    if (c.owner_missing) f.merged->merge_root = nullptr;
    kqgMerged_children_present = c.gate;
    MapRowsToMergeTargets(f.rows, 1);
    EXPECT_EQ(f.row.bodyA == f.owner, c.expect_mapped);
    if (c.finish) f.row.type |= KQ_ROW_BIT_FINISHED;
    // The restore goes by the saved copy and not by the gate, so clearing the gate in between must
    // not strand the row on its owner.
    if (c.gate_cleared_before_restore) kqgMerged_children_present = 0;
    RestoreMergedRows(f.rows, 1);
    // The row is on the merged body either because it was put back or because it never left. Only
    // the finished row, mapped and not restored, stays with the owner.
    EXPECT_EQ(f.row.bodyA == f.merged, c.expect_restored || !c.expect_mapped);
    EXPECT_EQ(kqgMerged_rows_saved, nullptr);
  }
  // Restoring more rows than were saved touches only the saved ones.
  MergedFixture f, g;
  kqgMerged_children_present = 1;
  MapRowsToMergeTargets(f.rows, 1);
  // Only f's row has a saved copy; g's was never mapped, and its changed fraction shows whether
  // the restore reached it.
  kqContactRow* both[2] = {&f.row, &g.row};
  g.row.fraction = 9.0f;
  RestoreMergedRows(both, 2);
  EXPECT_EQ(f.row.bodyA, f.merged);
  EXPECT_EQ(g.row.fraction, 9.0f);
}

TEST_F(PhysAssemblyTest, NoStackCopyMeansNoMapping) {
  MergedFixture f;
  kqgMerged_children_present = 1;
  // Without the memory manager there is no temporary stack.
  MemShutdown();
  MapRowsToMergeTargets(f.rows, 1);
  EXPECT_EQ(kqgMerged_rows_saved, nullptr);
  EXPECT_EQ(f.row.bodyA, f.merged) << "solved as it stands";
  RestoreMergedRows(f.rows, 1);
  EXPECT_EQ(f.row.bodyA, f.merged);
  // Started again so that TearDown has a running memory manager to shut down.
  kqStartupParams params = ZeroStartupParams();
  MemInit(&params);
}

}  // namespace

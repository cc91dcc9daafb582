// Rings, islands, boxes, the x-sorted list, candidates and spin limits.
#include "kq_PhysRings.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kq_PhysBodies.h"
#include "kq_PhysContactSupport.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_Shapes.h"

namespace {

using physfix::BodySet;
using physfix::Identity;

// The pass state as the collision pass sets it before its rounds.
struct PassState {
  // These are globals that outlive a test, so a test that depends on them builds a PassState
  // first. Nothing is put back afterwards. Islands start at 1 because 0 means that a body has
  // none.
  PassState() {
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_next_island = 1;
    kqgPhys_max_reach = 0.0f;
    kqgPhys_min_reach = 0.0f;
    kqgPhys_ring_merged = 0;
    kqgPhys_ring_has_crush = 0;
    kqgPhys_current_root = NULL;
  }
};

// A unit cube shape, -0.5 to 0.5 on every axis.
struct Cube {
  kqShape shape;
  // Bodies hold a pointer to the shape, so the Cube must live as long as they are used. Everything
  // but the bounds is zero.
  Cube(float half = 0.5f) {
    memset(&shape, 0, sizeof shape);
    shape.bounds = kqBBox{{{-half, -half, -half}}, {{half, half, half}}};
  }
};

// A lone body points to itself and gives one entry, which is why the test comes after the push.
// The cap of 1000 ends the walk if a broken ring never comes back to its start.
std::vector<kqPhysBody*> Ring(kqPhysBody* start) {
  std::vector<kqPhysBody*> out;
  kqPhysBody* b = start;
  do {
    out.push_back(b);
    b = b->ring_next;
  } while (b != start && out.size() < 1000);
  return out;
}

// The join callback receives just the two bodies, so what it hears is kept in a global that each
// case must clear first.
std::vector<std::pair<kqPhysBody*, kqPhysBody*>> g_joins;
void RecordJoin(kqPhysBody* a, kqPhysBody* b) { g_joins.push_back({a, b}); }

int NoCrush(kqLump*, float, float) { return 10; }

TEST(PhysRings, JoinRingsFiveIslandCases) {
  // (island of a, island of b) -> ring from a after the join, the island
  // both carry, and whether the collector heard of it.
  struct Case {
    int ia, ib;  // 0: none; 1, 2: rings made beforehand with that island
    int island;
    bool called;
  } const cases[] = {
      {0, 2, 2, true}, {0, 0, 3, true}, {1, 0, 1, true}, {1, 1, 1, false}, {1, 2, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ia << " " << c.ib);
    PassState pass;
    // Islands 1 and 2 are taken by the rings made by hand, so the next free number is 3. The case
    // without any island expects exactly that one.
    kqgPhys_next_island = 3;
    BodySet set;
    kqPhysBody* a = set.Add();
    kqPhysBody* a2 = set.Add();
    kqPhysBody* b = set.Add();
    kqPhysBody* b2 = set.Add();
    // Pre-made rings: a-a2 with island 1, b-b2 with island 2 (or the same
    // ring as a for the equal case).
    if (c.ia) {
      a->ring_next = a2, a2->ring_next = a, a->island = a2->island = 1;
    }
    if (c.ib == 2) {
      b->ring_next = b2, b2->ring_next = b, b->island = b2->island = 2;
    } else if (c.ib == 1) {
      // a and b now sit in the same ring. The join must leave it at two bodies and not call the
      // collector; splicing a ring into itself would cut it in two.
      b = a2;
    }
    // The callback sits on b2, not on b, so the crush gate rises only if the join looks through
    // the whole of b's ring. Where b2 is in no ring with b, the gate must stay 0.
    b2->crush_callback = NoCrush;
    g_joins.clear();
    kqContactCollector collector = {NULL, NULL, RecordJoin};
    JoinRings(a, b, &collector);
    std::vector<kqPhysBody*> ring = Ring(a);
    // Size of a's ring plus what b brings: 2 + 2 = 4 for (1, 2), 1 + 2 = 3 for (0, 2), 2 + 1 = 3
    // for (1, 0), and 2 + 0 when both share a ring.
    const size_t expected = (c.ia ? 2u : 1u) + (c.ib == 2 ? 2u : (c.ib == 0 ? 1u : 0u));
    EXPECT_EQ(expected, ring.size());
    for (kqPhysBody* r : ring) EXPECT_EQ(c.island, r->island);
    EXPECT_EQ(c.called ? 1u : 0u, g_joins.size());
    if (c.called) {
      EXPECT_EQ(a, g_joins[0].first);
      EXPECT_EQ(b, g_joins[0].second);
    }
    EXPECT_EQ(c.ib == 2 ? 1u : 0u, kqgPhys_ring_has_crush);
    // Splice order: b's ring follows a (or a follows b when only b had one).
    if (c.ia && c.ib == 2) {
      // a now links to b, and b2, the last of b's ring, links to a2, which used to follow a.
      EXPECT_EQ((std::vector<kqPhysBody*>{a, b, b2, a2}), ring);
    }
    if (!c.ia && c.ib == 2) {
      // Here a lone a is slipped in behind b: b links to a, and a links to b2.
      EXPECT_EQ((std::vector<kqPhysBody*>{a, b2, b}), ring);
    }
  }
  // The merged gate rises for b's flag even when a is b; NULL sides do nothing.
  PassState pass;
  BodySet set;
  kqPhysBody* m = set.Add();
  m->flags = KQ_BODY_HAS_MERGED;
  JoinRings(m, m, NULL);
  EXPECT_EQ(1u, kqgPhys_ring_merged);
  // Joining a body to itself makes no pair, so no island number is handed out.
  EXPECT_EQ(0, m->island);
  JoinRings(NULL, m, NULL);
  JoinRings(m, NULL, NULL);
  EXPECT_EQ(m, m->ring_next);
}

// Joins 40 bodies at random and keeps a union-find beside them as the reference. Afterwards the
// rings must be the same groups, with one island per group and no island shared by two.
TEST(PhysRings, RandomJoinsMatchAUnionFind) {
  PassState pass;
  BodySet set;
  const int n = 40;
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < n; i++) bodies.push_back(set.Add());
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  // Path halving: a node is pointed at its grandparent on the way up, so later lookups are
  // shorter. A root is its own parent.
  auto find = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::mt19937 rng(45);
  for (int k = 0; k < 200; k++) {
    // i and j can be equal or already joined, so self joins and repeated joins are covered as
    // well.
    const int i = (int)(rng() % n), j = (int)(rng() % n);
    JoinRings(bodies[i], bodies[j], NULL);
    parent[find(i)] = find(j);
  }
  std::set<int> islands;
  std::set<int> groups;
  for (int i = 0; i < n; i++) {
    std::vector<kqPhysBody*> ring = Ring(bodies[i]);
    // Ring also stops at its cap, so this shows that the walk ended by closing the circle.
    ASSERT_EQ(bodies[i], ring.back()->ring_next) << "circular";
    for (kqPhysBody* r : ring) {
      const int j = (int)(std::find(bodies.begin(), bodies.end(), r) - bodies.begin());
      EXPECT_EQ(find(i), find(j));
      EXPECT_EQ(bodies[i]->island, r->island);
    }
    int group_size = 0;
    for (int j = 0; j < n; j++) group_size += find(j) == find(i);
    // The loop above shows that the ring holds no stranger; the equal count shows that no member
    // of the group is missing.
    EXPECT_EQ((size_t)group_size, ring.size());
    // The insert succeeds once per group, so its island is entered once. Bodies that never joined
    // another are skipped, as they need no island.
    if (group_size > 1 && groups.insert(find(i)).second) {
      EXPECT_NE(0, bodies[i]->island);
      EXPECT_TRUE(islands.insert(bodies[i]->island).second) << "distinct rings, distinct islands";
    }
  }
  // 300 pairs joined in one pass keep 300 distinct islands.
  BodySet many;
  PassState again;
  std::set<int> seen;
  // 300 is more than 8 bits can tell apart, so an island number cut to a byte would repeat here.
  for (int k = 0; k < 300; k++) {
    kqPhysBody* a = many.Add();
    kqPhysBody* b = many.Add();
    JoinRings(a, b, NULL);
    seen.insert(a->island);
  }
  EXPECT_EQ(300u, seen.size());
}

TEST(PhysRings, IslandsAndStamps) {
  PassState pass;
  BodySet set;
  kqPhysBody* root = set.Add();
  kqPhysBody* jointed = set.Add();
  kqPhysBody* loose = set.Add();
  kqPhysBody* grandchild = set.Add();
  kqPhysJoint joint = {};
  // Both children share one joint, as it matters here only that the pointer is set. SetIsland goes
  // down through jointed children and passes by the loose one.
  jointed->parent_joint = &joint;
  grandchild->parent_joint = &joint;
  physfix::Attach(root, jointed);
  physfix::Attach(root, loose);
  physfix::Attach(jointed, grandchild);
  SetIsland(root, 7);
  EXPECT_EQ(7, root->island);
  EXPECT_EQ(7, jointed->island);
  EXPECT_EQ(7, grandchild->island);
  EXPECT_EQ(0, loose->island) << "no parent joint: not part of the island";

  kqgPhys_round = 4;
  // The root looks as if it was stamped in this round but keeps a check of 4. Had the climb from
  // the grandchild reached it, that check would have been cleared to 0.
  root->changed_round = 4;
  root->checked_round = 4;
  jointed->checked_round = 3;
  StampBodyChanged(grandchild);
  EXPECT_EQ(4, grandchild->changed_round);
  EXPECT_EQ(0, grandchild->checked_round);
  EXPECT_EQ(4, jointed->changed_round);
  EXPECT_EQ(0, jointed->checked_round);
  EXPECT_EQ(4, root->checked_round) << "stops at the ancestor already stamped";
  StampBodyChanged(NULL);
}

TEST(PhysRings, BoxesOnWorkedNumbers) {
  PassState pass;
  Cube cube;
  BodySet set;
  kqPhysBody* root = set.Add(1.0, {1, 1, 1}, Identity({10, 0, 0}));
  root->shape = &cube.shape;
  *root->transform = Identity({11, 0.5, 0});
  kqPhysBody* child = set.Add(1.0, {1, 1, 1}, Identity({10, 2, 0}));
  child->shape = &cube.shape;
  physfix::Attach(root, child);
  root->flags = child->flags = KQ_BODY_USE_TREE_BOX;
  // The root's box spans its start and end poses: x from 10 - 0.5 to 11 + 0.5, y from -0.5 to 0.5
  // + 0.5, each widened by the tolerance. The child at y = 2 reaches 2.5, which shows in the swept
  // and tree boxes only.
  ComputeBodyBoxes(root, root, NULL);
  const float t = 0.015f;
  EXPECT_FLOAT_EQ(9.5f - t, root->box.min.v[0]);
  EXPECT_FLOAT_EQ(11.5f + t, root->box.max.v[0]);
  EXPECT_FLOAT_EQ(-0.5f - t, root->box.min.v[1]);
  EXPECT_FLOAT_EQ(1.0f + t, root->box.max.v[1]);
  EXPECT_FLOAT_EQ(2.5f + t, root->swept_box.max.v[1]) << "swept box holds the child";
  EXPECT_FLOAT_EQ(1.0f + t, root->box.max.v[1]);
  EXPECT_FLOAT_EQ(2.5f + t, root->tree_box.max.v[1]);
  // Reaches are measured from the start x of the root: 11.5 + t - 10 and 9.5 - t - 10. Floats near
  // 11.5 lie about 1e-6 apart, so the difference needs a looser comparison than the boxes.
  EXPECT_NEAR(1.5f + t, kqgPhys_max_reach, 1e-5);
  EXPECT_NEAR(-0.5f - t, kqgPhys_min_reach, 1e-5);

  // A body with a pose that is not finite takes no part in the reaches.
  kqPhysBody* bad = set.Add(1.0, {1, 1, 1}, Identity({100, 0, 0}));
  bad->shape = &cube.shape;
  // Only the end pose is broken. A NaN that got into a global reach would make later comparisons
  // with it false, so both reaches must keep their values.
  bad->transform->row[3].v[0] = NAN;
  ComputeBodyBoxes(bad, bad, NULL);
  EXPECT_NEAR(1.5f + t, kqgPhys_max_reach, 1e-5);
  EXPECT_NEAR(-0.5f - t, kqgPhys_min_reach, 1e-5);
}

// A pair is refused when either body's ignore value matches the other's group, or when either has
// the no-collision flag. In the fourth case both ignore 4, which is neither group, so the pair is
// allowed.
TEST(PhysRings, MayCollide) {
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add();
  struct Case {
    uint32_t ga, ia, gb, ib, fa, fb;
    int may;
  } const cases[] = {{1, 0, 2, 0, 0, 0, 1},
                     {1, 0, 2, 1, 0, 0, 0},
                     {1, 2, 2, 0, 0, 0, 0},
                     {1, 4, 2, 4, 0, 0, 1},
                     {1, 0, 2, 0, KQ_BODY_NO_BODY_COLLISION, 0, 0},
                     {1, 0, 2, 0, 0, KQ_BODY_NO_BODY_COLLISION, 0}};
  for (const Case& c : cases) {
    a->group = c.ga, a->ignore = c.ia, a->flags = c.fa;
    b->group = c.gb, b->ignore = c.ib, b->flags = c.fb;
    EXPECT_EQ(c.may, kq_Phys_MayCollide(a, b));
    // The answer must not depend on the order of the two bodies, though the cases set their fields
    // on different sides.
    EXPECT_EQ(c.may, kq_Phys_MayCollide(b, a));
  }
  EXPECT_EQ(0, kq_Phys_MayCollide(a, NULL));
  EXPECT_EQ(0, kq_Phys_MayCollide(NULL, b));
}

std::vector<kqPhysBody*> Chain(kqPhysBody* head) {
  std::vector<kqPhysBody*> out;
  for (kqPhysBody* b = head; b != NULL; b = b->next) out.push_back(b);
  return out;
}

// Writes both links of every body given, the NULL ends included, so links left by an earlier order
// cannot survive. An empty vector gives a NULL head.
kqPhysBody* Link(const std::vector<kqPhysBody*>& bodies) {
  for (size_t i = 0; i < bodies.size(); i++) {
    bodies[i]->next = i + 1 < bodies.size() ? bodies[i + 1] : NULL;
    bodies[i]->prev = i > 0 ? bodies[i - 1] : NULL;
  }
  return bodies.empty() ? NULL : bodies[0];
}

TEST(PhysRings, SortMatchesAStableSort) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 30; trial++) {
    BodySet set;
    std::vector<kqPhysBody*> bodies;
    // n runs from 0 to 59, so the empty list is possible. With only eight different x values ties
    // are common, and they show whether equal bodies keep their order.
    const int n = (int)(rng() % 60);
    for (int i = 0; i < n; i++)
      bodies.push_back(set.Add(1.0, {1, 1, 1}, Identity({(double)(rng() % 8), 0, 0})));
    kqPhysBody* head = Link(bodies);
    std::vector<kqPhysBody*> expected = bodies;
    std::stable_sort(expected.begin(), expected.end(), [](kqPhysBody* a, kqPhysBody* b) {
      return a->dyn_matrix.row[3].v[0] < b->dyn_matrix.row[3].v[0];
    });
    // The head is passed by address because another body may come first after the sort.
    SortBodyListByX(&head);
    ASSERT_EQ(expected, Chain(head));
    for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(i ? expected[i - 1] : NULL, expected[i]->prev);
  }
  SortBodyListByX(NULL);
  kqPhysBody* empty = NULL;
  SortBodyListByX(&empty);
  EXPECT_EQ(NULL, empty);
}

TEST(PhysRings, ResortMovesOneBody) {
  BodySet set;
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < 5; i++)
    bodies.push_back(set.Add(1.0, {1, 1, 1}, Identity({(double)i, 0, 0})));
  kqPhysBody* head = Link(bodies);
  // (index moved, its new x) -> order after the re-sort.
  struct Case {
    int index;
    double x;
    std::vector<int> order;
  } const cases[] = {{4, -1.0, {4, 0, 1, 2, 3}},
                     {4, 10.0, {0, 1, 2, 3, 4}},
                     {0, 2.5, {1, 2, 0, 3, 4}},
                     {2, 2.0, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    // The case before has moved a body and relinked the list, so positions and links start afresh.
    for (int i = 0; i < 5; i++) bodies[i]->dyn_matrix.row[3].v[0] = (float)i;
    head = Link(bodies);
    bodies[c.index]->dyn_matrix.row[3].v[0] = (float)c.x;
    // Just one body is out of place, the rest are in order. Moving body 0 to 2.5 takes it past 1
    // and 2 and makes body 1 the head; moving body 4 to -1 makes it the head.
    ResortBodyByX(bodies[c.index], &head);
    std::vector<kqPhysBody*> want;
    for (int i : c.order) want.push_back(bodies[i]);
    EXPECT_EQ(want, Chain(head));
    EXPECT_EQ(NULL, head->prev);
    for (kqPhysBody* b = head; b->next; b = b->next) EXPECT_EQ(b, b->next->prev);
  }
}

TEST(PhysRings, CandidatesMatchABruteForceSearch) {
  PassState pass;
  Cube cube(0.4f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0.0f, 30.0f), move(-1.0f, 1.0f);
  BodySet set;
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < 500; i++) {
    // x spreads over 0 to 30 but y and z only over 0 to 3, so many bodies that are close in x
    // really overlap.
    kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({pos(rng), pos(rng) * 0.1, pos(rng) * 0.1}));
    b->shape = &cube.shape;
    *b->transform = b->dyn_matrix;
    for (int k = 0; k < 3; k++) b->transform->row[3].v[k] += move(rng);
    // The two rounds are drawn apart from each other, so overlapping pairs occur both with and
    // without a need for a new test.
    b->changed_round = (int16_t)(rng() % 4);
    b->checked_round = (int16_t)(rng() % 4);
    bodies.push_back(b);
  }
  kqPhysBody* head = Link(bodies);
  // Boxes must be there before the search, as it compares swept boxes, and the reaches are
  // gathered in the same calls.
  for (kqPhysBody* b : bodies) ComputeBodyBoxes(b, b, NULL);
  SortBodyListByX(&head);
  for (kqPhysBody* a : bodies) {
    std::set<kqPhysBody*> want;
    // The reference looks at every other body: the pair counts if neither one was checked in a
    // round later than the other's last change, and if the swept boxes overlap.
    for (kqPhysBody* c : bodies)
      if (c != a && c->changed_round >= a->checked_round && a->changed_round >= c->checked_round &&
          kq_BBox_Overlaps(&a->swept_box, &c->swept_box))
        want.insert(c);
    kqPhysBody* list = NULL;
    kqPhysBody* tail = FindCandidates(a, head, &list);
    std::set<kqPhysBody*> got;
    kqPhysBody* last = NULL;
    for (kqPhysBody* c = list; c != NULL; c = c->pending_next) {
      EXPECT_TRUE(got.insert(c).second);
      last = c;
    }
    // The return value is the last body of the pending_next chain, or NULL when the list is empty.
    EXPECT_EQ(last, tail);
    EXPECT_EQ(want, got);
  }
  // The unchanged pair: both checked after their last change.
  kqPhysBody* a = bodies[0];
  // c starts at a's own pose, so their boxes surely overlap and only the rounds can rule the pair
  // out.
  kqPhysBody* c = set.Add(1.0, {1, 1, 1}, a->dyn_matrix);
  c->shape = &cube.shape;
  ComputeBodyBoxes(c, c, NULL);
  // Each changed in round 1 and was checked in round 2, and 1 >= 2 fails both ways.
  a->changed_round = 1, a->checked_round = 2;
  c->changed_round = 1, c->checked_round = 2;
  kqPhysBody* alone[] = {a, c};
  head = Link({alone[0], alone[1]});
  // The list starts with a stale entry, so the search must clear it even when it finds nothing.
  kqPhysBody* list = c;
  EXPECT_EQ(NULL, FindCandidates(a, head, &list));
  EXPECT_EQ(NULL, list);
  // c changes in round 2 (its check is cleared): the pair is tested again.
  c->changed_round = 2, c->checked_round = 0;
  // Now 2 >= 2 and 1 >= 0 both hold, so c is taken.
  EXPECT_EQ(c, FindCandidates(a, head, &list));
}

TEST(PhysRings, CandidatesTakeTheChildrenOfTakenBodies) {
  PassState pass;
  Cube cube;
  BodySet set;
  kqPhysBody* a = set.Add();
  kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({0.5, 0, 0}));
  kqPhysBody* close = set.Add(1.0, {1, 1, 1}, Identity({0.9, 0, 0}));
  kqPhysBody* distant = set.Add(1.0, {1, 1, 1}, Identity({0.9, 20, 0}));
  for (kqPhysBody* x : {a, b, close, distant}) x->shape = &cube.shape;
  physfix::Attach(b, close);
  physfix::Attach(b, distant);
  // The children are not in the list and can be found only through b. a ends at x = 0.5 and the
  // close child begins at 0.4, so they overlap; the distant one is 20 away in y.
  kqPhysBody* head = Link({a, b});
  for (kqPhysBody* x : {a, b}) ComputeBodyBoxes(x, x, NULL);
  kqPhysBody* list = NULL;
  EXPECT_EQ(close, FindCandidates(a, head, &list));
  EXPECT_EQ(b, list);
  EXPECT_EQ(close, b->pending_next);
}

// ---- Spin limits ----------------------------------------------------------------------

TEST(PhysRings, SpinLimitRows) {
  const float L = kqgPhys_spin_limit;
  // The limit is about 19.63, and the spins and right-hand sides below are multiples of it.
  EXPECT_NEAR(3.14159265358979 / 0.04 * 0.25, L, 1e-5);
  struct Case {
    // A row appears above L and aims at 0.8 L: 1.01 L gives 0.21 L, about 4.1. The double-spin
    // flag doubles both numbers, so 1.5 L passes and 2.05 L gives 2.05 - 1.6 = 0.45 L. NaN gives
    // no row.
    float spin;  // multiple of L about +z
    uint32_t flags;
    bool hinge;
    int rows;
    float rhs;  // multiple of L
  } const cases[] = {
      {0.99f, 0, false, 0, 0},
      {1.01f, 0, false, 1, 1.01f - 0.8f},
      {1.5f, KQ_BODY_DOUBLE_SPIN_START_NORMAL, false, 0, 0},
      {2.05f, KQ_BODY_DOUBLE_SPIN_START_NORMAL, false, 1, 2.05f - 1.6f},
      {1.2f, 0, true, 1, 1.2f - 0.8f},
      {-1.2f, 0, true, 1, 1.2f - 0.8f},
      {0.9f, 0, true, 0, 0},
      {NAN, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spin << " " << c.flags << " " << c.hinge);
    BodySet set;
    kqPhysBody* b = set.Add();
    kqPhysJoint joint = {};
    if (c.hinge) {
      kqPhysBody* parent = set.Add();
      physfix::Attach(parent, b);
      joint.kind = KQ_JOINT_ANGULAR_HINGE << 8;
      // The hinge axis is the spin axis, so the whole spin counts along it.
      joint.hinge_axis = kqV3{{0, 0, 1}};
      b->parent_joint = &joint;
    }
    b->flags = c.flags;
    b->omega_step = kqV3{{0, 0, c.spin * L}};
    std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
    std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS, -1.0f);
    ASSERT_EQ(c.rows, AddSpinLimitRows(b, rows.data(), 0, rhs.data(), NULL));
    if (!c.rows) {
      EXPECT_EQ(0, b->contact_kinds);
      continue;
    }
    EXPECT_EQ(KQ_ROW_ANGULAR, rows[0].type);
    EXPECT_EQ(b, rows[0].bodyA);
    // The row acts on the spinning body alone, even when a hinge ties it to a parent.
    EXPECT_EQ(NULL, rows[0].bodyB);
    // The normal points against the spin, which lets the right-hand side stay positive for both
    // directions.
    EXPECT_FLOAT_EQ(c.spin > 0 ? -1.0f : 1.0f, rows[0].normalA.v[2]);
    EXPECT_NEAR(c.rhs * L, rhs[0], 1e-4);
    EXPECT_EQ(KQ_CONTACT_SPIN_LIMIT, b->contact_kinds);
  }
  // A full buffer takes no row; a merged child adds none itself.
  BodySet set;
  kqPhysBody* b = set.Add();
  b->omega_step = kqV3{{0, 0, 2 * L}};
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS);
  // A spin of 2 L would earn a row, so an unchanged count of 60 comes from the full buffer. A
  // count of 61 is already past it and is reported once as fatal.
  EXPECT_EQ(60, AddSpinLimitRows(b, rows.data(), 60, rhs.data(), NULL));
  b->flags = KQ_BODY_MERGED;
  EXPECT_EQ(0, AddSpinLimitRows(b, rows.data(), 0, rhs.data(), NULL));
  CaptureFatal fatal;
  EXPECT_EQ(61, AddSpinLimitRows(b, rows.data(), 61, rhs.data(), NULL));
  EXPECT_EQ(1, g_fatal.count);
}

TEST(PhysRings, SpinClampedByTimeScaling) {
  PassState pass;
  const float L = kqgPhys_spin_limit;
  BodySet set;
  kqPhysBody* b = set.Add(1.0, {2, 2, 2});
  b->flags = KQ_BODY_SPIN_TIME_SCALED;
  b->inverse_moments = kqV3{{0.5f, 0.5f, 0.5f}};
  b->omega_step = kqV3{{0, 0, 2 * L}};
  b->time_scale = 1.0f;
  const float momentum = b->omega_step.v[2] / b->inverse_moments.v[2];
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS);
  // Starts nonzero so that the reset to 0 is visible.
  int previous = 12;
  EXPECT_EQ(0, AddSpinLimitRows(b, rows.data(), 0, rhs.data(), &previous));
  EXPECT_EQ(0, previous);
  // The spin drops from 2 L to 0.5 L, a factor of 4, which the time scale takes up by going from 1
  // to 4.
  EXPECT_FLOAT_EQ(0.5f * L, b->omega_step.v[2]);
  EXPECT_FLOAT_EQ(0.5f * L, b->omega.v[2]);
  EXPECT_FLOAT_EQ(4.0f, b->time_scale);
  // Spin over inverse moment stays at 2 L / 0.5 = 4 L, so the inverse moment must have shrunk by
  // the same factor of 4, to 0.125.
  EXPECT_FLOAT_EQ(momentum, b->omega_step.v[2] / b->inverse_moments.v[2]);
  // The body carries the current round as its change.
  EXPECT_EQ(1, b->changed_round);
}

// ---- Frame preparation -----------------------------------------------------------------

TEST(PhysRings, PrepareBodyForFrame) {
  PassState pass;
  Cube cube;
  BodySet set;
  kqPhysBody* b = set.Add(2.0, {1, 0, -1});
  b->shape = &cube.shape;
  // One ordinary moment, one zero and one NaN: a plain division would give 0.25, infinity and NaN.
  b->moments = kqV3{{4.0f, 0.0f, NAN}};
  b->velocity = kqV3{{1, 2, 3}};
  b->island = 5;
  b->flags = KQ_BODY_OVERLAP_FOUND | KQ_BODY_FRAME_SCRATCH | KQ_BODY_NOT_TURNING;
  b->frame_byte = 3;
  b->time_scale = 3.0f;
  b->dyn_matrix = physfix::Pose({0, 0, 1}, 90, {1, 1, 1});
  PrepareBodyForFrame(b);
  EXPECT_FLOAT_EQ(0.25f, b->inverse_moments.v[0]);
  EXPECT_EQ(0.0f, b->inverse_moments.v[1]) << "a moment of 0 does not turn";
  EXPECT_EQ(0.0f, b->inverse_moments.v[2]) << "a moment that is not finite does not turn";
  EXPECT_FLOAT_EQ(0.5f, b->inverse_mass);
  EXPECT_EQ((uint32_t)KQ_BODY_NOT_TURNING, b->flags)
      << "the frame flags cleared; the solve marks a body without spin";
  EXPECT_EQ(0, b->island);
  EXPECT_EQ(0, b->frame_byte);
  EXPECT_EQ(1.0f, b->time_scale);
  EXPECT_EQ(b, b->ring_next);
  EXPECT_NEAR(2.0f, b->body_velocity.v[0], 1e-6);  // x axis of the pose is world +y
  // The pose's y axis is world -x, so a world velocity of 1 along x becomes -1. The quarter turn
  // goes through an angle, hence the small tolerance.
  EXPECT_NEAR(-1.0f, b->body_velocity.v[1], 1e-6);
  EXPECT_TRUE(kq_Phys_BoxIsFinite(&b->box));

  // A sleeper keeps its start pose bit for bit.
  kqPhysBody* s = set.Add();
  s->shape = &cube.shape;
  s->asleep = 1;
  s->dyn_matrix = physfix::Pose({1, 2, 3}, 33, {4, 5, 6});
  // The two poses are made to differ first, so equal bytes can only come from a copy made by the
  // call.
  s->transform->row[0].v[0] = 9.0f;
  PrepareBodyForFrame(s);
  EXPECT_EQ(0, memcmp(&s->dyn_matrix, s->transform, sizeof(kqM34)));
  EXPECT_EQ(1, s->asleep);

  // A placement: equal stays asleep, different wakes, not finite is refused.
  struct Case {
    float dx;
    int asleep, placement;
  } const cases[] = {{0.0f, 1, 2}, {0.25f, 0, 2}, {NAN, 1, 0}};
  // The shift is added to the end pose only. With NaN the body sleeps on and its placement is
  // dropped to 0, and the box must still be finite, so the refused pose may not reach it.
  for (const Case& c : cases) {
    kqPhysBody* p = set.Add();
    p->shape = &cube.shape;
    p->asleep = 1;
    p->placement = KQ_BODY_PLACED;
    *p->transform = p->dyn_matrix;
    p->transform->row[3].v[0] += c.dx;
    PrepareBodyForFrame(p);
    EXPECT_EQ(c.asleep, p->asleep) << c.dx;
    EXPECT_EQ((uint32_t)c.placement, p->placement) << c.dx;
    EXPECT_TRUE(kq_Phys_BoxIsFinite(&p->box)) << c.dx;
  }

  // Bad mass is error 13; a body without a shape is a failed check.
  CaptureFatal fatal;
  // Infinity is greater than zero, so a test for a positive mass alone would let it through.
  const float masses[] = {0.0f, -1.0f, NAN, INFINITY};
  for (float m : masses) {
    kqPhysBody* bad = set.Add();
    bad->shape = &cube.shape;
    bad->mass = m;
    // The record is reset per mass, so a count of 1 also shows that a bad body is reported once
    // and not again by a later step.
    g_fatal = FatalRecord();
    PrepareBodyForFrame(bad);
    EXPECT_EQ(1, g_fatal.count) << m;
    EXPECT_EQ("Physics Error", g_fatal.caption);
  }
  kqPhysBody* shapeless = set.Add();
  g_fatal = FatalRecord();
  PrepareBodyForFrame(shapeless);
  EXPECT_EQ(1, g_fatal.count);
  PrepareBodyForFrame(NULL);
}

}  // namespace

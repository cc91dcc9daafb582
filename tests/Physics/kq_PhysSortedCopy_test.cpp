// The sorted copy behind the pair search: candidate lists read from it are
// the chain walk's exactly, and it stays in step with the chain through
// sorts, re-sorts, boxes computed again and bodies linked in.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_PhysBodies.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"

namespace {

using physfix::BodySet;
using physfix::Identity;

// The pass state as the collision pass sets it before its rounds, with the
// pass raised so that the copy is built and read.
struct Pass {
  Pass() {
    kqgPhys_in_pass = 1;
    kqgPhys_tolerance2 = 0.015f;
    kqgPhys_round = 1;
    kqgPhys_max_reach = 0.0f;
    kqgPhys_min_reach = 0.0f;
    kq_Phys_SortedCopy_Forget();
  }
  ~Pass() {
    kqgPhys_in_pass = 0;
    kq_Phys_SortedCopy_Forget();
  }
};

// ---- The chain walk, as the search did it before the copy ----------------------------------

bool Finite(const kqBBox& b) {
  for (int i = 0; i < 3; i++)
    if (!isfinite(b.min.v[i]) || !isfinite(b.max.v[i])) return false;
  return true;
}

bool Overlap(const kqPhysBody* a, const kqPhysBody* c) {
  const kqBBox& p = a->swept_box;
  const kqBBox& q = c->swept_box;
  return p.min.v[0] <= q.max.v[0] && q.min.v[0] <= p.max.v[0] && p.min.v[1] <= q.max.v[1] &&
         q.min.v[1] <= p.max.v[1] && p.min.v[2] <= q.max.v[2] && q.min.v[2] <= p.max.v[2] &&
         Finite(c->swept_box);
}

bool Needs(const kqPhysBody* a, const kqPhysBody* c) {
  return a->changed_round >= c->checked_round && c->changed_round >= a->checked_round;
}

float X(const kqPhysBody* b) { return b->dyn_matrix.row[3].v[0]; }

std::vector<kqPhysBody*> ChainWalk(kqPhysBody* a, kqPhysBody* start) {
  std::vector<kqPhysBody*> out;
  if (a == NULL || !Finite(a->swept_box)) return out;
  if (start != NULL && start->parent != NULL) {
    for (kqPhysBody* s = start; s != NULL; s = s->next)
      if (s == a || Overlap(a, s)) out.push_back(s);
  } else {
    const float low = a->swept_box.min.v[0] - kqgPhys_max_reach;
    const float high = a->swept_box.max.v[0] - kqgPhys_min_reach;
    for (kqPhysBody* c = a->prev; c != NULL && X(c) >= low; c = c->prev)
      if (Overlap(a, c) && Needs(a, c)) out.push_back(c);
    for (kqPhysBody* c = a->next; c != NULL && X(c) <= high; c = c->next)
      if (Overlap(a, c) && Needs(a, c)) out.push_back(c);
  }
  for (size_t i = 0; i < out.size(); i++)
    if (out[i] != a && out[i]->first_child != NULL)
      for (kqPhysBody* s = out[i]->first_child; s != NULL; s = s->next)
        if (s == a || Overlap(a, s)) out.push_back(s);
  return out;
}

std::vector<kqPhysBody*> Found(kqPhysBody* a, kqPhysBody* start) {
  kqPhysBody* head = NULL;
  kqPhysBody* tail = FindCandidates(a, start, &head);
  std::vector<kqPhysBody*> out;
  for (kqPhysBody* c = head; c != NULL && out.size() < 10000; c = c->pending_next) out.push_back(c);
  EXPECT_EQ(out.empty() ? NULL : out.back(), tail);
  return out;
}

// ---- A random scene ------------------------------------------------------------------------

struct Scene {
  kqShape cube, slab;
  BodySet set;
  std::vector<kqPhysBody*> roots;
  kqPhysBody* head = NULL;
  std::mt19937 rng;

  explicit Scene(unsigned seed) : rng(seed) {
    memset(&cube, 0, sizeof cube);
    memset(&slab, 0, sizeof slab);
    cube.bounds = kqBBox{{{-0.4f, -0.4f, -0.4f}}, {{0.4f, 0.4f, 0.4f}}};
    slab.bounds = kqBBox{{{-1.5f, -0.1f, -0.6f}}, {{1.5f, 0.1f, 0.6f}}};
  }
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  int Below(int n) { return (int)(rng() % (unsigned)n); }

  // Start x on a coarse grid, so that equal x are common.
  void Place(kqPhysBody* b) {
    b->dyn_matrix.row[3] = kqV3{{(float)Below(40) * 0.25f, Uniform(0, 3), Uniform(0, 3)}};
    Move(b);
  }
  void Move(kqPhysBody* b) {
    *b->transform = b->dyn_matrix;
    for (int k = 0; k < 3; k++) b->transform->row[3].v[k] += Uniform(-0.6f, 0.6f);
    if (Below(25) == 0) b->transform->row[3].v[Below(3)] = Below(2) ? NAN : INFINITY;
  }
  void Stamp(kqPhysBody* b) {
    b->changed_round = (int16_t)Below(4);
    b->checked_round = (int16_t)Below(4);
  }
  kqPhysBody* NewBody() {
    kqPhysBody* b = set.Add();
    b->shape = Below(5) == 0 ? &slab : &cube;
    Place(b);
    Stamp(b);
    return b;
  }
  void Build(int n) {
    kqPhysBody* prev = NULL;
    for (int i = 0; i < n; i++) {
      kqPhysBody* b = NewBody();
      if (Below(8) == 0)
        for (int k = Below(3); k >= 0; k--) physfix::Attach(b, NewBody());
      b->prev = prev;
      (prev != NULL ? prev->next : head) = b;
      prev = b;
      roots.push_back(b);
    }
    SortBodyListByX(&head);
    for (kqPhysBody* b : roots) ComputeBodyBoxes(b, b, NULL);
  }
};

void ExpectSameLists(Scene* s, const char* after) {
  SCOPED_TRACE(after);
  ASSERT_TRUE(kq_Phys_SortedCopy_Matches(s->head));
  for (kqPhysBody* a = s->head; a != NULL; a = a->next) {
    ASSERT_EQ(ChainWalk(a, s->head), Found(a, s->head));
    for (kqPhysBody* c = a->first_child; c != NULL; c = c->next)
      ASSERT_EQ(ChainWalk(c, a->first_child), Found(c, a->first_child));
  }
  ASSERT_TRUE(kq_Phys_SortedCopy_Matches(s->head));
}

TEST(PhysSortedCopy, CandidateListsEqualTheChainWalkThroughAPass) {
  for (unsigned seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    Pass pass;
    Scene s(seed);
    s.Build(1 + s.Below(150));
    ExpectSameLists(&s, "built");
    for (int step = 0; step < 40; step++) {
      kqPhysBody* b = s.roots[s.Below((int)s.roots.size())];
      switch (s.Below(5)) {
        case 0:  // re-integrated: a new trial pose, boxed again
          s.Move(b);
          ComputeBodyBoxes(b, b, NULL);
          ExpectSameLists(&s, "boxed again");
          break;
        case 1:  // a new start pose, boxed again, then re-sorted
          s.Place(b);
          ComputeBodyBoxes(b, b, NULL);
          ResortBodyByX(b, &s.head);
          ExpectSameLists(&s, "re-sorted");
          break;
        case 2:  // stamps of a round
          s.Stamp(b);
          kqgPhys_round = 1 + s.Below(3);
          ExpectSameLists(&s, "stamped");
          break;
        case 3: {  // added during the pass: linked at the head, boxed, re-sorted
          kqPhysBody* added = s.NewBody();
          added->next = s.head;
          if (s.head != NULL) s.head->prev = added;
          s.head = added;
          s.roots.push_back(added);
          ComputeBodyBoxes(added, added, NULL);
          ResortBodyByX(added, &s.head);
          ExpectSameLists(&s, "added");
          break;
        }
        default:  // sorted again with nothing out of order
          SortBodyListByX(&s.head);
          ExpectSameLists(&s, "sorted again");
      }
    }
  }
}

// The neighbour lists swept from the copy give the chain walk's lists while
// stamps change and roots are boxed again, and are dropped when a re-sort
// shifts entries, and at a search when the reaches are not the sweep's.
TEST(PhysSortedCopy, NeighbourListsGiveTheChainWalksLists) {
  int listed = 0, dropped_by_shift = 0, dropped_in_search = 0;
  for (unsigned seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(seed);
    Pass pass;
    Scene s(100 + seed);
    s.Build(20 + s.Below(130));
    ExpectSameLists(&s, "swept");
    ASSERT_TRUE(kq_Phys_SortedCopy_HasLists());
    for (int step = 0; step < 30 && kq_Phys_SortedCopy_HasLists(); step++) {
      kqPhysBody* b = s.roots[s.Below((int)s.roots.size())];
      switch (s.Below(12)) {
        case 0:
        case 1:
        case 2:
        case 3:  // stamps of a round
          s.Stamp(b);
          kqgPhys_round = 1 + s.Below(3);
          break;
        case 4:
        case 5:  // boxed again at the same poses: nothing changed
          ComputeBodyBoxes(b, b, NULL);
          break;
        case 6:
        case 7:
        case 8:  // a small new trial pose, boxed again
          b->transform->row[3].v[s.Below(3)] += s.Uniform(-0.05f, 0.05f);
          ComputeBodyBoxes(b, b, NULL);
          break;
        case 9:  // a start x nudged between its neighbours, boxed and re-sorted
          if (b->prev != NULL && b->next != NULL)
            b->dyn_matrix.row[3].v[0] = 0.5f * (X(b->prev) + X(b->next));
          ComputeBodyBoxes(b, b, NULL);
          ResortBodyByX(b, &s.head);
          break;
        case 10: {  // moved to another place of the chain
          const bool shifts = b->next != NULL;
          if (shifts) b->dyn_matrix.row[3].v[0] = 100.0f;  // beyond every other
          ComputeBodyBoxes(b, b, NULL);
          ResortBodyByX(b, &s.head);
          if (shifts && b->next == NULL) {
            EXPECT_FALSE(kq_Phys_SortedCopy_HasLists());
            dropped_by_shift++;
          }
          break;
        }
        default:  // reaches other than the sweep's
          kqgPhys_max_reach += 0.25f;
          break;
      }
      const bool before = kq_Phys_SortedCopy_HasLists();
      ExpectSameLists(&s, "listed");
      if (before && kq_Phys_SortedCopy_HasLists()) listed++;
      if (before && !kq_Phys_SortedCopy_HasLists()) dropped_in_search++;
    }
  }
  EXPECT_GT(listed, 100);
  EXPECT_GT(dropped_by_shift, 0);
  EXPECT_GT(dropped_in_search, 0);
}

// Boxes that touch at the very ends of the x window are taken, both ways.
TEST(PhysSortedCopy, WindowEndsAreTaken) {
  Pass pass;
  kqgPhys_tolerance2 = 0.125f;  // boxes x +- 0.5, reaches +-0.5: exact in binary
  kqShape cube;
  memset(&cube, 0, sizeof cube);
  cube.bounds = kqBBox{{{-0.375f, -0.375f, -0.375f}}, {{0.375f, 0.375f, 0.375f}}};
  BodySet set;
  std::vector<kqPhysBody*> bodies;
  for (int i = 0; i < 3; i++) {
    kqPhysBody* b = set.Add(1.0, {1, 1, 1}, Identity({(double)i, 0, 0}));
    b->shape = &cube;
    *b->transform = b->dyn_matrix;
    bodies.push_back(b);
  }
  kqPhysBody* head = bodies[0];
  for (int i = 0; i < 3; i++) {
    bodies[i]->next = i < 2 ? bodies[i + 1] : NULL;
    ComputeBodyBoxes(bodies[i], bodies[i], NULL);
  }
  SortBodyListByX(&head);
  ASSERT_TRUE(kq_Phys_SortedCopy_Matches(head));
  const std::vector<kqPhysBody*> want = {bodies[0], bodies[2]};
  EXPECT_EQ(want, Found(bodies[1], head));
  EXPECT_EQ(want, ChainWalk(bodies[1], head));
}

// A chain changed behind the copy's back, or read outside a pass, still
// gives the chain walk's lists.
TEST(PhysSortedCopy, FallsBackToTheChain) {
  Pass pass;
  Scene s(99);
  s.Build(60);
  ASSERT_TRUE(kq_Phys_SortedCopy_Matches(s.head));
  // Unlinked by hand: its neighbours no longer agree with the copy.
  kqPhysBody* gone = s.head->next->next;
  gone->prev->next = gone->next;
  gone->next->prev = gone->prev;
  for (kqPhysBody* a = s.head; a != NULL; a = a->next)
    ASSERT_EQ(ChainWalk(a, s.head), Found(a, s.head));
  EXPECT_FALSE(kq_Phys_SortedCopy_Matches(s.head));
  // A start pose moved without boxing the body again: the search notices
  // when it would take the body, and walks the chain.
  SortBodyListByX(&s.head);
  ASSERT_TRUE(kq_Phys_SortedCopy_Matches(s.head));
  bool nudged = false;
  for (kqPhysBody* a = s.head; a != NULL && !nudged; a = a->next)
    for (kqPhysBody* c : ChainWalk(a, s.head))
      if (c->parent == NULL && c != a->prev && c != a->next) {
        c->dyn_matrix.row[3].v[0] += 1.0f / 1024;
        ASSERT_EQ(ChainWalk(a, s.head), Found(a, s.head));
        EXPECT_FALSE(kq_Phys_SortedCopy_Matches(s.head));
        nudged = true;
        break;
      }
  EXPECT_TRUE(nudged);
  // Sorted outside a pass: no copy, the chain is walked.
  kqgPhys_in_pass = 0;
  SortBodyListByX(&s.head);
  EXPECT_FALSE(kq_Phys_SortedCopy_Matches(s.head));
  for (kqPhysBody* a = s.head; a != NULL; a = a->next)
    ASSERT_EQ(ChainWalk(a, s.head), Found(a, s.head));
}

// Bodies of a second chain, boxed and re-sorted while the first is
// mirrored, leave the copy alone.
TEST(PhysSortedCopy, AnotherChainLeavesTheCopyAlone) {
  Pass pass;
  Scene other(5);
  other.Build(30);
  Scene s(6);
  s.Build(30);
  for (kqPhysBody* b : other.roots) {
    other.Place(b);
    ComputeBodyBoxes(b, b, NULL);
    ResortBodyByX(b, &other.head);
  }
  ExpectSameLists(&s, "other chain moved");
}

// A chain already in order is kept as it is and its prev links mended; a
// NaN start x is out of order wherever it stands, as the merge sort takes it.
TEST(PhysSortedCopy, SortOfAnOrderedChainAndOfNaN) {
  struct Case {
    std::vector<float> x;
    std::vector<int> order;
  } const cases[] = {
      {{0, 1, 1, 2}, {0, 1, 2, 3}},
      {{2, NAN, 1}, {2, 0, 1}},
      {{NAN, 0, 1}, {0, 1, 2}},
      {{1, 1, 0}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    BodySet set;
    std::vector<kqPhysBody*> bodies;
    for (size_t i = 0; i < c.x.size(); i++)
      bodies.push_back(set.Add(1.0, {1, 1, 1}, Identity({0, 0, 0})));
    for (size_t i = 0; i < bodies.size(); i++) {
      bodies[i]->dyn_matrix.row[3].v[0] = c.x[i];
      bodies[i]->next = i + 1 < bodies.size() ? bodies[i + 1] : NULL;
      bodies[i]->prev = bodies[0];  // wrong on purpose
    }
    kqPhysBody* head = bodies[0];
    SortBodyListByX(&head);
    std::vector<kqPhysBody*> want, got;
    for (int i : c.order) want.push_back(bodies[i]);
    for (kqPhysBody* b = head; b != NULL; b = b->next) got.push_back(b);
    EXPECT_EQ(want, got);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(i ? got[i - 1] : NULL, got[i]->prev);
  }
}

}  // namespace

// The pair search of the collision pass: sorting the body chain by x, the
// body boxes and the candidates of every root, on 1,000 and 5,000 boxes
// (scattered, and a dense pile), each moved a step. The references are a
// plain sort-and-sweep over an index array of the same swept boxes and, when
// Bullet is found, its btAxisSweep3 updating the same boxes moved a step.
// Every pair set is first checked against a brute-force test (Bullet's
// quantised boxes may only add pairs).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kq_BBox.h"
#include "kq_BenchSupport.h"
#include "kq_PhysCore.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"

#if KQ_BENCH_HAVE_BULLET
#include <BulletCollision/BroadphaseCollision/btAxisSweep3.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#endif

namespace {

struct Scene {
  kqShape shape;
  std::vector<std::unique_ptr<kqPhysBody>> bodies;
  std::vector<std::unique_ptr<kqM34>> poses;
  kqPhysBody* head = NULL;
};

void Build(Scene* s, int n, float extent, unsigned seed) {
  memset(&s->shape, 0, sizeof s->shape);
  s->shape.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(0.0f, extent), step(-0.1f, 0.1f);
  kqPhysBody* prev = NULL;
  for (int i = 0; i < n; i++) {
    s->bodies.emplace_back(new kqPhysBody);
    s->poses.emplace_back(new kqM34);
    kqPhysBody* b = s->bodies.back().get();
    memset(b, 0, sizeof *b);
    b->shape = &s->shape;
    memset(&b->dyn_matrix, 0, sizeof b->dyn_matrix);
    b->dyn_matrix.row[0].v[0] = b->dyn_matrix.row[1].v[1] = b->dyn_matrix.row[2].v[2] = 1.0f;
    b->dyn_matrix.row[3] = kqV3{{pos(rng), pos(rng) * 0.2f, pos(rng)}};
    b->transform = s->poses.back().get();
    *b->transform = b->dyn_matrix;
    for (int k = 0; k < 3; k++) b->transform->row[3].v[k] += step(rng);
    b->prev = prev;
    if (prev)
      prev->next = b;
    else
      s->head = b;
    prev = b;
  }
}

// The engine's search as a pass runs it: sort, boxes, candidates of every
// root. Answers pairs.
size_t EngineSearch(Scene* s, std::set<std::pair<const void*, const void*>>* pairs) {
  kqgPhys_in_pass = 1;
  kqgPhys_tolerance2 = 0.015f;
  kqgPhys_max_reach = kqgPhys_min_reach = 0.0f;
  SortBodyListByX(&s->head);
  for (kqPhysBody* b = s->head; b; b = b->next) ComputeBodyBoxes(b, b, NULL);
  size_t count = 0;
  for (kqPhysBody* b = s->head; b; b = b->next) {
    kqPhysBody* list = NULL;
    FindCandidates(b, s->head, &list);
    for (kqPhysBody* c = list; c; c = c->pending_next) {
      count++;
      if (pairs) pairs->insert(std::minmax<const void*>(b, c));
    }
  }
  kqgPhys_in_pass = 0;
  return count / 2;
}

// Sort-and-sweep over the same swept boxes.
size_t SweepSearch(Scene* s, std::set<std::pair<const void*, const void*>>* pairs) {
  std::vector<kqPhysBody*> order;
  for (kqPhysBody* b = s->head; b; b = b->next) order.push_back(b);
  std::sort(order.begin(), order.end(), [](kqPhysBody* a, kqPhysBody* b) {
    return a->swept_box.min.v[0] < b->swept_box.min.v[0];
  });
  size_t count = 0;
  for (size_t i = 0; i < order.size(); i++)
    for (size_t j = i + 1; j < order.size(); j++) {
      if (order[j]->swept_box.min.v[0] > order[i]->swept_box.max.v[0]) break;
      if (kq_BBox_Overlaps(&order[i]->swept_box, &order[j]->swept_box)) {
        count++;
        if (pairs) pairs->insert(std::minmax<const void*>(order[i], order[j]));
      }
    }
  return count;
}

typedef std::set<std::pair<const void*, const void*>> PairSet;

#if KQ_BENCH_HAVE_BULLET
// btAxisSweep3 holding one proxy per body; every pass moves each proxy to
// the body's swept box, shifted by a step on every other pass, so every
// box really moves while the pair set stays the same.
struct Sweep3 {
  std::unique_ptr<btAxisSweep3> broadphase;
  std::vector<btBroadphaseProxy*> proxies;
  std::vector<kqBBox> boxes;
  int pass = 0;

  explicit Sweep3(const std::vector<kqPhysBody*>& all) {
    kqBBox world = all[0]->swept_box;
    for (kqPhysBody* b : all) {
      boxes.push_back(b->swept_box);
      for (int k = 0; k < 3; k++) {
        world.min.v[k] = std::min(world.min.v[k], b->swept_box.min.v[k]);
        world.max.v[k] = std::max(world.max.v[k], b->swept_box.max.v[k]);
      }
    }
    broadphase.reset(new btAxisSweep3(Vec(world.min, -1.0f), Vec(world.max, 1.0f),
                                      (unsigned short)(all.size() + 1)));
    for (size_t i = 0; i < all.size(); i++)
      proxies.push_back(broadphase->createProxy(Vec(boxes[i].min, 0.0f), Vec(boxes[i].max, 0.0f), 0,
                                                all[i], 1, -1, NULL));
    broadphase->calculateOverlappingPairs(NULL);
  }
  static btVector3 Vec(const kqV3& v, float shift) {
    return btVector3(v.v[0] + shift, v.v[1] + shift, v.v[2] + shift);
  }
  // One pass: every box moved, the pairs brought up to date. Answers them.
  int Update() {
    const float shift = (++pass & 1) ? 0.01f : 0.0f;
    for (size_t i = 0; i < proxies.size(); i++)
      broadphase->setAabb(proxies[i], Vec(boxes[i].min, shift), Vec(boxes[i].max, shift), NULL);
    broadphase->calculateOverlappingPairs(NULL);
    return broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
  }
  PairSet Pairs() {
    PairSet out;
    btBroadphasePairArray& pairs = broadphase->getOverlappingPairCache()->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); i++)
      out.insert(std::minmax<const void*>(pairs[i].m_pProxy0->m_clientObject,
                                          pairs[i].m_pProxy1->m_clientObject));
    return out;
  }
};
#endif

void Run(const char* name, int n, float extent) {
  Scene s;
  Build(&s, n, extent, 45);
  PairSet engine, sweep, brute;
  EngineSearch(&s, &engine);
  SweepSearch(&s, &sweep);
  std::vector<kqPhysBody*> all;
  for (kqPhysBody* b = s.head; b; b = b->next) all.push_back(b);
  for (size_t i = 0; i < all.size(); i++)
    for (size_t j = i + 1; j < all.size(); j++)
      if (kq_BBox_Overlaps(&all[i]->swept_box, &all[j]->swept_box))
        brute.insert(std::minmax<const void*>(all[i], all[j]));
  if (engine != brute || sweep != brute) {
    printf("%s: pair sets differ (engine %zu, sweep %zu, brute force %zu)\n", name, engine.size(),
           sweep.size(), brute.size());
    return;
  }
  char what[96];
  snprintf(what, sizeof what, "%s, %d boxes, %zu pairs (per pair)", name, n, brute.size());
#if KQ_BENCH_HAVE_BULLET
  Sweep3 bullet(all);
  const PairSet quantised = bullet.Pairs();
  if (!std::includes(quantised.begin(), quantised.end(), brute.begin(), brute.end())) {
    printf("%s: btAxisSweep3 misses pairs (%zu of %zu found)\n", name, quantised.size(),
           brute.size());
    return;
  }
  const auto times = BenchInterleaved(
      {[&] { EngineSearch(&s, NULL); }, [&] { SweepSearch(&s, NULL); }, [&] { bullet.Update(); }});
  BenchPrintRatio(what, "sort-and-sweep", times[0], times[1], (double)brute.size());
  BenchPrintRatio(what, "btAxisSweep3", times[0], times[2], (double)brute.size());
  const double theirs = BenchSummarise(times[2]).median;
  printf("  btAxisSweep3: %.3g pairs/s (%zu pairs with its quantised boxes)\n",
         (double)brute.size() / theirs, quantised.size());
#else
  const auto times =
      BenchInterleaved({[&] { EngineSearch(&s, NULL); }, [&] { SweepSearch(&s, NULL); }});
  BenchPrintRatio(what, "sort-and-sweep", times[0], times[1], (double)brute.size());
#endif
  const double seconds = BenchSummarise(times[0]).median;
  printf("  engine: %.3g pairs/s, %.1f us per pass\n", (double)brute.size() / seconds,
         seconds * 1e6);
}

}  // namespace

int main() {
  Run("scattered", 1000, 40.0f);
  Run("scattered", 5000, 70.0f);
  Run("dense pile", 1000, 8.0f);
  Run("dense pile", 5000, 14.0f);
  return 0;
}

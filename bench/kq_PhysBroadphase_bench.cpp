// The pair search of the collision pass: sorting the body chain by x, the
// body boxes and the candidates of every root, on 1,000 and 5,000 boxes
// (scattered, and a dense pile), each moved a step. The reference is a plain
// sort-and-sweep over an index array of the same swept boxes. Both pair sets
// are first checked against a brute-force test.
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

// The engine's search: sort, boxes, candidates of every root. Answers pairs.
size_t EngineSearch(Scene* s, std::set<std::pair<const void*, const void*>>* pairs) {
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

void Run(const char* name, int n, float extent) {
  Scene s;
  Build(&s, n, extent, 45);
  std::set<std::pair<const void*, const void*>> engine, sweep, brute;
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
  const auto times =
      BenchInterleaved({[&] { EngineSearch(&s, NULL); }, [&] { SweepSearch(&s, NULL); }});
  char what[96];
  snprintf(what, sizeof what, "%s, %d boxes, %zu pairs (per pair)", name, n, brute.size());
  BenchPrintRatio(what, "sort-and-sweep", times[0], times[1], (double)brute.size());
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

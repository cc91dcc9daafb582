// The same bytes in both builds: a scenario of boxes, sorts, candidates,
// joins, spin-limit and proximity rows, rest tests and wakes, with float
// literals and exact poses only.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kq_PhysBodies.h"
#include "kq_PhysCore.h"
#include "kq_PhysGather.h"
#include "kq_PhysGlobals.h"
#include "kq_PhysRings.h"
#include "kq_PhysSleep.h"
#include "kq_Shapes.h"

namespace {

// memcpy keeps the exact bits, so 0 and -0 or two floats one step apart give different words and a
// different hash.
uint32_t Word(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

// 32-bit FNV-1a. Bytes come out by shifting, lowest first, so the result does not depend on the
// machine's byte order, and the unsigned product wraps at 2^32.
uint32_t Fnv(const std::vector<uint32_t>& words) {
  uint32_t h = 2166136261u;
  for (uint32_t w : words)
    for (int k = 0; k < 4; k++) h = (h ^ ((w >> (8 * k)) & 0xFF)) * 16777619u;
  return h;
}

void Floats(std::vector<uint32_t>* out, const float* f, int n) {
  for (int i = 0; i < n; i++) out->push_back(Word(f[i]));
}

TEST(PhysRingsDeterminism, TheScenarioGivesTheSameBytes) {
  kqShape shape;
  memset(&shape, 0, sizeof shape);
  shape.bounds = kqBBox{{{-0.5f, -0.25f, -0.5f}}, {{0.5f, 0.25f, 0.5f}}};
  kqgPhys_tolerance2 = 0.015f;
  kqgPhys_round = 1;
  kqgPhys_next_island = 1;
  kqgPhys_max_reach = kqgPhys_min_reach = 0.0f;
  kqgPhys_wake_depth = 0;
  physfix::BodySet set;
  std::vector<kqPhysBody*> bodies;
  uint32_t seed = 12345u;
  // Dropping the low 8 bits leaves 24, which a float holds exactly, so a draw is exact and lies in
  // [0, 1).
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 40; i++) {
    // Quarter turns about z, written exactly.
    const float c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
    kqM34 pose = {};
    pose.row[0] = kqV3{{c[i % 4], s[i % 4], 0}};
    pose.row[1] = kqV3{{-s[i % 4], c[i % 4], 0}};
    pose.row[2] = kqV3{{0, 0, 1}};
    kqPhysBody* b = set.Add(1.0 + i % 3, {1, 2, 3}, pose);
    // Braces evaluate their elements from left to right, so these three draws fall in x, y, z
    // order under any compiler. Plain function arguments would not promise that.
    b->dyn_matrix.row[3] = kqV3{{next() * 12.0f, next() * 2.0f, next()}};
    *b->transform = b->dyn_matrix;
    b->transform->row[3].v[0] += next() * 0.1f;
    b->shape = &shape;
    b->velocity = kqV3{{next() - 0.5f, next() * 0.01f, 0.0f}};
    b->omega = kqV3{{0.0f, next() * 30.0f, 0.0f}};
    b->proximity_radius = (i % 5 == 0) ? 0.6f : 0.0f;
    b->contact_kinds = KQ_CONTACT_WORLD;
    b->asleep = (i % 7 == 3);
    // New bodies go in front, so the list runs from body 39 down to body 0 before the sort.
    b->next = bodies.empty() ? NULL : bodies.back();
    if (!bodies.empty()) bodies.back()->prev = b;
    bodies.push_back(b);
  }
  kqPhysBody* head = bodies.back();
  for (kqPhysBody* b = head; b != NULL; b = b->next) PrepareBodyForFrame(b);
  SortBodyListByX(&head);
  std::vector<uint32_t> words;
  words.push_back(Word(kqgPhys_max_reach));
  words.push_back(Word(kqgPhys_min_reach));
  std::vector<kqContactRow> rows(KQ_PHYS_ROW_BUFFER_ROWS);
  std::vector<float> rhs(KQ_PHYS_ROW_BUFFER_ROWS);
  for (kqPhysBody* b = head; b != NULL; b = b->next) {
    // The creation index stands for the body, since a pointer would change from run to run.
    words.push_back((uint32_t)(std::find(bodies.begin(), bodies.end(), b) - bodies.begin()));
    Floats(&words, b->box.min.v, 6);
    Floats(&words, b->body_velocity.v, 3);
    // AddSpinLimitRows reads omega_step, not omega. Spins here reach 30 against a limit near 19.6,
    // so some bodies can get a row.
    b->omega_step = b->omega;
    const int n = AddSpinLimitRows(b, rows.data(), 0, rhs.data(), NULL);
    words.push_back((uint32_t)n);
    if (n) Floats(&words, &rhs[0], 1);
    const int m = GatherObjectContacts(b, 0, head, rows.data(), NULL);
    words.push_back((uint32_t)m);
    for (int k = 0; k < m; k++) Floats(&words, rows[k].normalA.v, 6);
  }
  for (kqPhysBody* b : bodies) words.push_back(b->island);
  for (int pass = 0; pass < 3; pass++) words.push_back((uint32_t)RestTest(head));
  // The shift binds tighter than the bitwise or: the state fills the low bits and the count starts
  // at bit 8.
  for (kqPhysBody* b : bodies) words.push_back((uint32_t)(b->rest_state | b->rest_count << 8));
  kq_Phys_WakeBody(bodies[3], head);
  for (kqPhysBody* b : bodies) words.push_back(b->asleep);
  // The hash depends on the order of the words too, so adding, dropping or moving a push changes
  // this number.
  EXPECT_EQ(Fnv(words), 1360845297u);
}

}  // namespace

// The same bytes in both builds: the matrix entries, responses and limit
// rows of fixed fixtures, as hex words. The fixtures use float literals
// and exact rotations only, so nothing depends on a library's cos or sin.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysBodies.h"
#include "kq_PhysJoints.h"
#include "kq_PhysLimits.h"
#include "kq_PhysMemory.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Copies the bits instead of converting the value, so two floats match only when every bit agrees:
// 0.0f gives 0x00000000 and -0.0f gives 0x80000000, which a float comparison would call equal.
uint32_t Word(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

// The float fields of a row (no pointers), and its type and feature.
void RowWords(const kqContactRow& r, std::vector<uint32_t>* out) {
  const float* f = &r.fraction;
  out->push_back(Word(f[0]));
  out->push_back(r.type);
  out->push_back(r.feature.group);
  out->push_back(Word(r.value));
  const float* p = r.pointA.v;
  // The index runs past pointA into the fields behind it, eighteen floats in all. The digests
  // therefore depend on the order and packing of these fields in kqContactRow.
  for (int k = 0; k < 18; k++) out->push_back(Word(p[k]));
  for (float w : r.partnerA) out->push_back(Word(w));
  for (float w : r.partnerB) out->push_back(Word(w));
}

// Rotations with cosine 0.8 / sine 0.6 (about z) and 0.28 / 0.96 (about x).
kqM34 RotZ(float c, float s, D3 at) {
  kqM34 m = {{{{c, s, 0}}, {{-s, c, 0}}, {{0, 0, 1}}, F(at)}};
  return m;
}
kqM34 RotX(float c, float s, D3 at) {
  kqM34 m = {{{{1, 0, 0}}, {{0, c, s}}, {{0, -s, c}}, F(at)}};
  return m;
}

// FNV-1a over the words, each taken as four bytes from the lowest up; the shifts fix that order
// whatever the byte order of the machine. The result depends on the sequence too, so moving a word
// changes the digest even when all values stay the same.
uint32_t Fnv(const std::vector<uint32_t>& words) {
  uint32_t h = 2166136261u;
  for (uint32_t w : words)
    for (int k = 0; k < 4; k++) h = (h ^ ((w >> (8 * k)) & 0xFF)) * 16777619u;
  return h;
}

std::string Table(const std::vector<uint32_t>& words) {
  std::string s;
  char buf[16];
  for (size_t k = 0; k < words.size(); k++) {
    snprintf(buf, sizeof buf, "0x%08X,%s", words[k], k % 6 == 5 ? "\n" : " ");
    s += buf;
  }
  return s;
}

std::vector<uint32_t> SystemWords() {
  std::vector<uint8_t> scratch(4096);
  // The scratch memory is a local vector, so it is installed and attached before any rows are
  // built and has to be taken out again before this function returns.
  kq_PhysScratch_Install(scratch.data(), (uint32_t)scratch.size(), NULL);
  kq_PhysScratch_Attach();
  BodySet set;
  kqPhysBody* root = set.Add(2.0, {1, 2, 4}, RotZ(0.8f, 0.6f, {0, 0, 0}));
  kqPhysBody* child = set.Add(0.5, {0.5, 0.5, 2}, RotX(0.28f, 0.96f, {1, 0, 0}));
  kqPhysBody* paired = set.Add(1.0, {1, 1, 1}, RotZ(0.6f, -0.8f, {0, 1, 0}));
  kqPhysBody* loose = set.Add(4.0, {2, 2, 2}, RotX(0.6f, 0.8f, {2, 2, 0}));
  root->com = F({0.125, 0, 0.25});
  child->com = F({0, -0.5, 0});
  Attach(root, child);
  Attach(root, paired);
  kqPhysJoint point, hinge;
  memset(&point, 0, sizeof point);
  point.kind = 0x202;
  point.anchor = F({0.5, 0.25, 0});
  point.parent_anchor = F({1.5, 0, -0.25});
  point.axis1 = F({0, 1, 0});
  point.axis2 = F({0.6f, 0, 0.8f});
  point.ang_axis1 = F({0, 0, 1});
  point.ang_axis2 = F({0.8f, 0.6f, 0});
  hinge = point;
  hinge.kind = KQ_JOINT_HINGE_WITH_POINT;
  hinge.hinge_axis = F({0, 0, 1});
  hinge.parent_hinge_axis = F({0, 0.6f, 0.8f});
  child->parent_joint = &point;
  paired->parent_joint = &hinge;
  const int nj = CountTreeJointRows(root, NULL);
  // Sized once, for the counted joint rows with three contacts behind them. The pointers collected
  // in rows aim into this vector, so it must not grow afterwards.
  std::vector<kqContactRow> store(nj + 3);
  AddTreeJointRows(root, store.data(), NULL);
  auto contact = [&](kqContactRow& r, kqPhysBody* a, kqPhysBody* b, uint32_t type, D3 n) {
    memset(&r, 0, sizeof r);
    r.type = type;
    r.bodyA = a;
    r.bodyB = b;
    r.pointA = F({0.25, -0.5, 0.75});
    r.pointB = F({-0.125, 0.5, 0.25});
    r.normalA = F(n);
    // The normal for B is the one for A with its components cycled: {0, 0.6, 0.8} becomes {0.6,
    // 0.8, 0}. The length stays and the direction differs, so a mix-up of the two sides shows in
    // the words.
    r.normalB = F({n.y, n.z, n.x});
  };
  contact(store[nj], paired, loose, KQ_ROW_VERTEX_FACE, {0, 0.6, 0.8});
  contact(store[nj + 1], child, nullptr, KQ_ROW_WORLD_POINT_FACE, {0.8, 0.6, 0});
  contact(store[nj + 2], loose, child, KQ_ROW_ANGULAR, {0, 1, 0});
  std::vector<kqContactRow*> rows;
  for (int k = 0; k < nj + 3; k++) rows.push_back(&store[k]);
  const int n = (int)rows.size();
  std::vector<float> matrix(n * (n + 1) / 2);
  kq_BuildConstraintSystem(matrix.data(), 152, rows.data(), n, 0, 0);
  std::vector<uint32_t> words;
  // The matrix has to go in first, because the test compares the leading words with known matrix
  // entries.
  for (float m : matrix) words.push_back(Word(m));
  for (const kqContactRow* r : rows) RowWords(*r, &words);
  for (float k : paired->pair->Kinv) words.push_back(Word(k));
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  kq_PhysScratch_Install(NULL, 0, NULL);
  return words;
}

std::vector<uint32_t> LimitWords() {
  std::vector<uint32_t> words;
  struct Fixture {
    int kind;
    bool world;
    kqM34 start, end;
  };
  const Fixture fixtures[] = {
      {KQ_LIMIT_CONE, false, RotZ(0.8f, 0.6f, {}), RotZ(0.6f, 0.8f, {})},
      {KQ_LIMIT_CONE, true, RotZ(0.8f, 0.6f, {}), RotZ(0.6f, 0.8f, {})},
      {KQ_LIMIT_TWIST, false, RotZ(0.8f, 0.6f, {}), RotZ(0.6f, 0.8f, {})},
      {KQ_LIMIT_BAND, false, RotZ(0.8f, 0.6f, {0.75, 0, 0}), RotZ(0.6f, 0.8f, {1.25, 0, 0})},
      {KQ_LIMIT_BOX, true, RotZ(0.8f, 0.6f, {0, 0, 0}), RotZ(0.6f, 0.8f, {1.25, -1.5, 0})},
      {KQ_LIMIT_RADIUS, false, RotZ(0.8f, 0.6f, {0.75, 0, 0}), RotZ(0.6f, 0.8f, {1.25, 0, 0})},
      {KQ_LIMIT_BODY_BAND, true, RotZ(0.8f, 0.6f, {-0.75, 0, 0}), RotZ(0.6f, 0.8f, {-2.5, 0, 0})},
  };
  for (const Fixture& fx : fixtures) {
    BodySet set;
    kqPhysBody* parent = set.Add(1.0, {1, 1, 1}, RotX(0.28f, 0.96f, {0, 0, 0}));
    // Add gets the start pose, and the next line overwrites only the pose behind transform, so the
    // body carries both ends of the step.
    kqPhysBody* body = set.Add(1.0, {1, 1, 1}, fx.start);
    *body->transform = fx.end;
    body->com = F({0.125, 0, 0});
    kqPhysJoint joint;
    memset(&joint, 0, sizeof joint);
    joint.kind = 0x003;
    joint.anchor = F({0.25, 0, 0});
    kqPhysLimit limit;
    memset(&limit, 0, sizeof limit);
    limit.kind = fx.kind;
    joint.limits = &limit;
    // The values lie between the two poses: for the cone the cosine falls from 0.8 to 0.6 past
    // 0.7, and for the band the x of the origin goes from 0.75 to 1.25 past 1. The limit is thus
    // crossed within the step.
    limit.value1 = fx.kind == KQ_LIMIT_CONE || fx.kind == KQ_LIMIT_TWIST ? 0.7f : 1.0f;
    limit.value2 = fx.kind == KQ_LIMIT_RADIUS ? 1.0f : -1.0f;
    limit.vec1 = F({1, 0, 0});
    limit.vec2 = F({0.8f, 0, 0.6f});
    limit.vec3 = F({1, 0, 0});
    limit.vec4 = F({0, 0.6f, 0.8f});
    if (fx.kind == KQ_LIMIT_CONE) {
      // Against a parent at rest in the identity pose (or the world).
      parent->dyn_matrix = *parent->transform = RotZ(1.0f, 0.0f, {});
      limit.vec2 = F({1, 0, 0});
    }
    if (fx.kind == KQ_LIMIT_TWIST) {
      parent->dyn_matrix = *parent->transform = RotZ(1.0f, 0.0f, {});
      // A turn about z leaves this axis where it is, so the body differs from its parent by twist
      // alone.
      limit.vec1 = limit.vec2 = F({0, 0, 1});
      limit.vec4 = F({1, 0, 0});
    }
    if (fx.kind == KQ_LIMIT_BOX) {
      limit.vec1 = F({-1, -1, -1});
      limit.vec2 = F({1, 1, 1});
    }
    if (fx.world) {
      body->world_joint = &joint;
    } else {
      Attach(parent, body);
      body->parent_joint = &joint;
    }
    kqContactRow rows[4];
    const int n = AddBodyLimitRows(body, rows, 0, 4);
    EXPECT_GE(n, 1) << "limit kind " << fx.kind << (fx.world ? " (world)" : "");
    // The count goes in ahead of its rows, so a limit that yields one row more or fewer is visible
    // in the table.
    words.push_back((uint32_t)n);
    for (int k = 0; k < n; k++) RowWords(rows[k], &words);
  }
  return words;
}

TEST(PhysRowsDeterminism, MatrixAndLimitRowsAreTheSameInBothBuilds) {
  kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  g_fatal = FatalRecord();
  const std::vector<uint32_t> system = SystemWords();
  const std::vector<uint32_t> limits = LimitWords();
  EXPECT_EQ(g_fatal.count, 0);
  kqgFatal_error_handler = saved;
  // Every fixture made its rows.
  EXPECT_GT(system.size(), 300u);
  EXPECT_GT(limits.size(), 7u * 30);
  // The first matrix entries, then digests of the whole tables.
  const uint32_t first_entries[] = {0x4041B034u, 0x3E272D98u, 0x40741034u,
                                    0xBF0EE1EDu, 0xBEB5C52Eu, 0x3F99829Eu};
  // These entries are compared one by one, so a failure names the entry. The digests below cover
  // everything and print the whole table when they differ.
  for (size_t k = 0; k < sizeof first_entries / sizeof first_entries[0]; k++)
    EXPECT_EQ(system[k], first_entries[k]) << "entry " << k;
  EXPECT_EQ(Fnv(system), 2316440474u) << Table(system);
  EXPECT_EQ(Fnv(limits), 3012676064u) << Table(limits);
}

}  // namespace

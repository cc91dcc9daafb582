// The same bytes in both builds: the rows of a fixed table of body-pair
// scenes (every ordered pair of the form types that collide, turned and
// moved by exact inputs), every field as bit patterns, compared word for
// word with kq_PhysBodyPairs_table.inc.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>

#include "../Maths/kq_FormFixtures.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysGlobals.h"

namespace {

// Runs 192 fixed scenes, eight form types against eight in three motions, and compares the contact
// rows bit for bit with a recorded table. ComputeRow seeds Inputs from the scene's three indices,
// draws the poses, makes both bodies and flattens the outcome into 62 words: the returned count,
// the found count, then room for four rows of 15. The check and the disabled printer walk the
// scenes in the same order, which ties a table line to its scene.
enum { kRowWords = 15, kWords = 2 + 4 * kRowWords, kMotions = 3 };

typedef uint32_t Row[kWords];

// The index of a type enters the seed and the place in the table, so reordering or inserting types
// calls for a new table.
const int32_t kTypes[] = {KQ_FORM_ALIGNED_CUBOID,
                          KQ_FORM_POLYHEDRON,
                          KQ_FORM_WIRE_FRAME,
                          KQ_FORM_POLYGON,
                          KQ_FORM_SPHERE,
                          KQ_FORM_TIC_TAC,
                          KQ_FORM_ROUNDED_POLYHEDRON,
                          KQ_FORM_CRUSHABLE_CUBOID};
enum { kTypeCount = sizeof kTypes / sizeof kTypes[0] };

// Copies the bits, so that 0 and -0 differ and a NaN can equal itself.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// Floats from an integer generator: multiples of 1/256 in [-lo, lo).
struct Inputs {
  uint32_t state;
  float Next(float lo) {
    state = state * 214013u + 2531011u;
    // With lo = 1, a draw of 0 gives -1, 256 gives 0 and 511 gives 255/256.
    return (float)(int32_t)((state >> 8) % 512u) / 256.0f * lo - lo;
  }
};

// A rotation from a quaternion of exact inputs, normalised with sqrtf.
kqM34 Pose(Inputs* in, kqV3 at) {
  float q[4];
  for (float& x : q) x = in->Next(1.0f);
  // Moves the first part into [1, 3), so the length is at least 1 and can be divided by.
  q[0] += 2.0f;
  const float n = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const float w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  kqM34 m;
  // Row i is the turned axis i: w = z = 0.7071 turns x into y and makes row 0 (0, 1, 0).
  m.row[0] = P3(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
  m.row[1] = P3(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
  m.row[2] = P3(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
  m.row[3] = at;
  return m;
}

struct PairBody {
  kqPhysBody body;
  kqM34 end;
};

class PhysBodyPairsTable : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    kqgPhys_tolerance2 = 0.015f;
  }

  kqForm* Form(int32_t type) {
    const std::vector<kqV3> cube =
        FormMaker::Corners(P3(-0.5f, -0.4f, -0.3f), P3(0.5f, 0.4f, 0.3f));
    switch (type) {
      case KQ_FORM_ALIGNED_CUBOID:
      case KQ_FORM_CRUSHABLE_CUBOID:
        return make.Box(P3(-0.5f, -0.4f, -0.3f), P3(0.5f, 0.4f, 0.3f), type);
      case KQ_FORM_POLYHEDRON:
        return make.Hull({P3(0, 0, 0.6f), P3(0.5f, 0, -0.2f), P3(-0.3f, 0.4f, -0.2f),
                          P3(-0.3f, -0.4f, -0.2f), P3(0.1f, 0.1f, -0.5f)});
      case KQ_FORM_WIRE_FRAME: {
        std::vector<uint16_t> edges;
        // The frame borrows the box's edge list, so cube must keep the corner order that
        // kqgBox_edges counts on; it gets no faces.
        for (const kqEdge& e : kqgBox_edges) edges.push_back(e[0]), edges.push_back(e[1]);
        return make.Given(KQ_FORM_WIRE_FRAME, cube, edges, {});
      }
      case KQ_FORM_POLYGON:
        return make.Hull(
            {P3(0, -0.5f, -0.4f), P3(0, 0.5f, -0.4f), P3(0, 0.3f, 0.5f), P3(0, -0.4f, 0.4f)});
      case KQ_FORM_SPHERE: return make.Sphere(P3(0.05f, 0, 0), 0.45f);
      case KQ_FORM_TIC_TAC: return make.TicTac(P3(0, -0.4f, 0), P3(0, 0.4f, 0.1f), 0.25f);
      default: return make.Hull(cube, KQ_FORM_ROUNDED_POLYHEDRON, 0.1f);
    }
  }

  kqPhysBody* Body(kqForm* form, float inverse_mass, const kqM34& start, const kqM34& end) {
    bodies_.emplace_back();
    PairBody& pb = bodies_.back();
    memset(&pb.body, 0, sizeof pb.body);
    pb.end = end;
    pb.body.shape = make.Shape({form});
    pb.body.mass = 1.0f / inverse_mass;
    pb.body.inverse_mass = inverse_mass;
    pb.body.dyn_matrix = start;
    pb.body.transform = &pb.end;
    pb.body.ring_next = &pb.body;
    return &pb.body;
  }

  // Side B (the moving body) starts 1.4 m out along a direction of the
  // inputs and ends near A: deep, just touching, or just short.
  void ComputeRow(int ta, int tb, int motion, Row row) {
    // Words of rows that were not found stay 0 and are compared as such.
    memset(row, 0, sizeof(Row));
    // Scene (1, 2, 1) starts from 7919 + 209458 + 31 + 1 = 217409.
    Inputs in = {(uint32_t)(ta * 7919 + tb * 104729 + motion * 31 + 1)};
    // The 0.01 is no multiple of 1/256, so z is not zero and neither is len.
    const kqV3 dir = P3(in.Next(1.0f), in.Next(1.0f), in.Next(1.0f) + 0.01f);
    const float len = sqrtf(dir.v[0] * dir.v[0] + dir.v[1] * dir.v[1] + dir.v[2] * dir.v[2]);
    const float reach[kMotions] = {0.3f, 0.85f, 1.0f};
    kqV3 start, end;
    for (int k = 0; k < 3; k++) {
      start.v[k] = 1.4f * dir.v[k] / len;
      end.v[k] = reach[motion] * dir.v[k] / len + in.Next(0.05f);
    }
    kqPhysBody* a = Body(Form(kTypes[ta]), 0.5f, Pose(&in, P3(0, 0, 0)), Pose(&in, P3(0, 0, 0)));
    const kqM34 turn = Pose(&in, start);
    kqM34 turned_end = Pose(&in, end);
    kqPhysBody* b = Body(Form(kTypes[tb]), 1.0f, turn, turned_end);
    kqContactRow rows[KQ_PHYS_ROW_BUFFER_ROWS];
    memset(rows, 0, sizeof rows);
    // Word 0 holds the rows kept, word 1 the rows found; they differ when the kept run is cut
    // short.
    row[0] = (uint32_t)kq_Phys_CollideBodies(a, b, rows, 0);
    row[1] = (uint32_t)kqgObject_collision.count;
    for (int i = 0; i < kqgObject_collision.count; i++) {
      uint32_t* w = &row[2 + i * kRowWords];
      const kqContactRow& r = rows[i];
      // Pointers change from run to run, so the sides are stored as flags: a type of 3 with b as
      // side A would give 0x301.
      w[0] = (r.bodyA == b ? 1u : 0u) | (r.type << 8);
      w[1] = Bits(r.fraction);
      const kqV3* v[4] = {&r.pointA, &r.normalA, &r.pointB, &r.normalB};
      // k = 2, j = 1 lands in word 9, the y of pointB.
      for (int k = 0; k < 4; k++)
        for (int j = 0; j < 3; j++) w[2 + 3 * k + j] = Bits(v[k]->v[j]);
      w[14] = (uint32_t)(r.formA == a->shape->first ? 1 : 2);
    }
    EXPECT_TRUE(Reports().empty());
  }

  std::deque<PairBody> bodies_;
};

const Row kExpected[] = {
#include "kq_PhysBodyPairs_table.inc"
};

TEST_F(PhysBodyPairsTable, RowsMatchTheRecordedBitPatterns) {
  static_assert(sizeof kExpected / sizeof kExpected[0] == kTypeCount * kTypeCount * kMotions,
                "one recorded row per scene");
  int at = 0, with_rows = 0;
  for (int ta = 0; ta < kTypeCount; ta++)
    for (int tb = 0; tb < kTypeCount; tb++)
      for (int m = 0; m < kMotions; m++, at++) {
        Row row;
        ComputeRow(ta, tb, m, row);
        with_rows += row[1] != 0;
        for (int w = 0; w < kWords; w++)
          ASSERT_EQ(kExpected[at][w], row[w])
              << "scene " << ta << "," << tb << "," << m << " word " << w;
      }
  // More than a third of the 192 scenes must give rows, or the table would prove little.
  EXPECT_GT(with_rows, kTypeCount * kTypeCount);
}

// GoogleTest skips this unless disabled tests are asked for; its output is the content of the
// included table.
TEST_F(PhysBodyPairsTable, DISABLED_PrintTable) {
  printf("// Generated by PhysBodyPairsTable.DISABLED_PrintTable; one row per scene.\n");
  for (int ta = 0; ta < kTypeCount; ta++)
    for (int tb = 0; tb < kTypeCount; tb++)
      for (int m = 0; m < kMotions; m++) {
        Row row;
        ComputeRow(ta, tb, m, row);
        printf("    {");
        for (int w = 0; w < kWords; w++) printf("%s0x%08Xu", w ? ", " : "", row[w]);
        printf("},\n");
      }
}

}  // namespace

// The same bytes in both builds: roots, codes, times, points and normals of
// the root finders, swept tests, casts and edge tests for a few hundred
// fixed inputs, compared word for word with kq_PhysGeometry_table.inc.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_Matrix.h"
#include "kq_PhysCasts.h"
#include "kq_PhysEdgeTests.h"
#include "kq_PhysRoots.h"
#include "kq_PhysSweeps.h"

namespace {

// Counting the words each kind writes, the widest rows (kinds 4 and 5) take 14 of the 16, and Put
// does not check for space. Outputs added to a kind must keep its total within kWords. The three
// constants also fix the table at 8 * 40 = 320 rows.
enum { kWords = 16, kCasesPerKind = 40, kKinds = 8 };

typedef uint32_t Row[kWords];

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f count as different,
// while a NaN matches a NaN of the same bits. The copy through memcpy avoids reading a float
// through an integer pointer.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// Inputs from an integer generator, turned into floats exactly (a multiple
// of 1/256 in [-8, 8)).
struct Inputs {
  uint32_t state;
  float Next() {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. Next
    // then takes bits 8 to 19: the value 4095 gives 15.99609375 - 8 = 7.99609375, the largest
    // input, and 0 gives -8.
    state = state * 214013u + 2531011u;
    return (float)(int32_t)((state >> 8) % 4096u) / 256.0f - 8.0f;
  }
  kqV3 Vec() {
    kqV3 v;
    for (float& x : v.v) x = Next();
    return v;
  }
};

void Put(Row row, int* at, float f) { row[(*at)++] = Bits(f); }
void Put(Row row, int* at, const kqV3& v) {
  for (float x : v.v) Put(row, at, x);
}

kqForm SphereOf(float r) {
  kqForm s = {};
  s.type = KQ_FORM_SPHERE;
  s.sphere.radius = r;
  // The squared radius is stored beside the radius, so code that changes one afterwards has to
  // change the other as well.
  s.sphere.radius2 = r * r;
  return s;
}

// One row per case: the kind, the result, then the outputs.
void ComputeRow(int kind, int index, Row row) {
  // The words a kind does not fill stay zero and are compared too. The size comes from Row,
  // because the parameter is only a pointer here and sizeof row would give the pointer's size.
  memset(row, 0, sizeof(Row));
  // The seed depends on kind and index alone, so a row can be recomputed without running the ones
  // before it. Kind 2, case 3 starts from 15838 + 314187 + 1 = 330026.
  Inputs in = {(uint32_t)(kind * 7919 + index * 104729 + 1)};
  int at = 0;
  row[at++] = (uint32_t)kind;
  switch (kind) {
    case 0: {  // quartic roots
      float roots[4] = {0, 0, 0, 0};
      // Each Next() advances the generator, so the order of the draws is part of the table.
      // Declarators of one declaration are initialised left to right, which a list of function
      // arguments would not guarantee.
      const float a = in.Next(), b = in.Next(), c = in.Next(), d = in.Next(), e = in.Next();
      row[at++] = (uint32_t)SolveQuartic01(a, b, c, d, e, roots);
      for (float r : roots) Put(row, &at, r);
      float q[3] = {0, 0, 0};
      row[at++] = (uint32_t)SolveCubic01(a, b, c, d, q);
      for (float r : q) Put(row, &at, r);
      float s[2] = {0, 0};
      row[at++] = (uint32_t)SolveQuadratic01(s, a, b * 0.25f, c * 0.0625f);
      for (float r : s) Put(row, &at, r);
      break;
    }
    case 1: {  // swept distance quartic
      const kqV3 u = in.Vec(), w = in.Vec(), P = in.Vec(), Q = in.Vec(), s = in.Vec();
      float roots[4] = {0, 0, 0, 0}, value = 0;
      // Only one draw stands among these arguments, so their evaluation order cannot alter the
      // row. The value passed runs from -0.5 to just under 1.5.
      row[at++] = (uint32_t)SolveSweptDistanceQuartic(&u, &w, 0.5f + 0.125f * in.Next(), &P, roots,
                                                      &value, &Q, &s);
      for (float r : roots) Put(row, &at, r);
      Put(row, &at, value);
      break;
    }
    case 2: {  // point and sphere against a face
      kqFace face = {};
      face.flags = index % 2 ? (uint32_t)KQ_FACE_DOUBLE_SIDED : 0u;
      face.v[0] = kqV3{{0, 0, 0}};
      face.v[1] = kqV3{{4, 0, 0}};
      face.v[2] = kqV3{{0, 4, 0}};
      // The plane z = 0 with normal +z agrees with the winding of the three corners: (4,0,0) x
      // (0,4,0) points along +z.
      face.plane = kqPlane{0, 0, 1, 0};
      // x and y run from -3 to just under 5, so points fall both inside and outside the triangle
      // with legs of 4. Braces evaluate the draws from left to right.
      const kqV3 p = kqV3{{in.Next() * 0.5f + 1, in.Next() * 0.5f + 1, in.Next()}};
      // Toward the plane, by 0.5 to 1.5 of the distance.
      const kqV3 m =
          kqV3{{in.Next() * 0.125f, in.Next() * 0.125f, -p.v[2] * (1.0f + in.Next() * 0.0625f)}};
      kqV3 normal = {{0, 0, 0}}, hit = {{0, 0, 0}};
      float time = 0;
      SweepPointAtFace(&face, &p, &m, &normal, &time, &hit);
      Put(row, &at, time);
      Put(row, &at, normal);
      Put(row, &at, hit);
      kqV3 end;
      kq_V3_AddScaled(&end, &p, &m, 1.0f);
      // normal and time still hold the point sweep's values here. If the call leaves one
      // unwritten, the row records the earlier value, so the order of the two sweeps matters.
      row[at++] = (uint32_t)SweepSphereAtFace(&face, &p, &end, 0.75f, &normal, &time);
      Put(row, &at, time);
      Put(row, &at, normal);
      break;
    }
    case 3: {  // sphere against an edge
      const kqV3 P1 = in.Vec(), P2 = in.Vec(), offset = in.Vec(), end_offset = in.Vec();
      // From beside the edge's middle to near it.
      kqV3 middle, C0, C1;
      kq_V3_AddScaled(&middle, &P1, &P2, 1.0f);
      kq_V3_Scale(&middle, &middle, 0.5f);
      kq_V3_AddScaled(&C0, &middle, &offset, 0.5f);
      kq_V3_AddScaled(&C1, &middle, &end_offset, 0.125f);
      const kqForm sphere = SphereOf(1.5f);
      kqV3 point = {{0, 0, 0}}, normal = {{0, 0, 0}};
      float time = 0;
      SweepSphereAtEdge(&P1, &P2, &C0, &C1, &sphere, &point, &normal, &time, 0, 0);
      // A zero fills the word that holds a result code in most other kinds, so the outputs begin
      // at word 2.
      row[at++] = 0;
      Put(row, &at, time);
      Put(row, &at, point);
      Put(row, &at, normal);
      break;
    }
    case 4: {  // box and sphere casts
      const kqBBox box = {{{-1, -1, -1}}, {{1, 1.5f, 2}}};
      const kqV3 p0 = in.Vec(),
                 p1 = kqV3{{in.Next() * 0.25f, in.Next() * 0.25f, in.Next() * 0.25f}};
      kqV3 hit = {{0, 0, 0}}, normal = {{0, 0, 0}};
      float time = 0;
      row[at++] = (uint32_t)CastSegmentAtBoxWithNormal(&p0, &p1, &box, &hit, &normal, &time);
      Put(row, &at, time);
      Put(row, &at, hit);
      Put(row, &at, normal);
      kqForm sphere = SphereOf(1.25f);
      sphere.sphere.centre = kqV3{{0.5f, 0, 0}};
      // hit, normal and time carry over from the box cast. The normal is left out of the row: 14
      // words are in use with hit, and three more would make 17.
      row[at++] = (uint32_t)CastSegmentAtSphereWithNormal(&p0, &p1, &sphere, &hit, &normal, &time);
      Put(row, &at, time);
      Put(row, &at, hit);
      break;
    }
    case 5: {  // hull casts and the rounded hull
      kqPlane planes[8];
      kqV3 corners[8];
      kqEdge edges[12];
      for (int i = 0; i < 8; i++) {
        // The bits of i choose the signs of x, y and z, so corner 5 is (1, -1, 1). The edge list
        // copied from kqgBox_edges indexes the corners by this numbering.
        corners[i] = kqV3{{i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f}};
      }
      for (int i = 0; i < 12; i++) {
        edges[i][0] = kqgBox_edges[i][0];
        edges[i][1] = kqgBox_edges[i][1];
      }
      // Pairs of planes share an axis, with the even one negative: i = 2 gives ny = -1 and i = 3
      // gives ny = 1, each at distance 1.
      for (int i = 0; i < 6; i++) {
        planes[i] = kqPlane{0, 0, 0, 1};
        (&planes[i].nx)[i / 2] = i % 2 ? 1.0f : -1.0f;
      }
      // Both slanted normals have unit length (0.36 + 0.64 = 1). The cube's corners reach 1.4
      // along them, so planes at 1.2 and 1.1 cut into it.
      planes[6] = kqPlane{0.6f, 0.8f, 0, 1.2f};
      planes[7] = kqPlane{0, -0.6f, 0.8f, 1.1f};
      kqForm hull = {};
      hull.type = KQ_FORM_ROUNDED_POLYHEDRON;
      hull.poly.vertex_count = 8;
      hull.poly.edge_count = 12;
      hull.poly.face_count = 8;
      // The form only points at these local arrays, so they must stay alive until both casts are
      // done.
      hull.poly.vertices = corners;
      hull.poly.edges = edges;
      hull.poly.faces = planes;
      hull.poly.rounding = 0.125f;
      const kqV3 p0 = in.Vec(),
                 p1 = kqV3{{in.Next() * 0.25f, in.Next() * 0.25f, in.Next() * 0.25f}};
      kqV3 hit = {{0, 0, 0}}, normal = {{0, 0, 0}};
      float time = 0;
      row[at++] = (uint32_t)CastSegmentAtHullWithNormal(&p0, &p1, &hull, &hit, &normal, &time);
      Put(row, &at, time);
      Put(row, &at, hit);
      Put(row, &at, normal);
      const uint8_t classes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      // index % 2 runs both values of that argument over neighbouring cases. hit, normal and time
      // enter with what the hull cast left in them.
      row[at++] = (uint32_t)CastSphereAtRoundedHull(0.125f, 0.25f, &p0, &p1, &hull, &hit, &normal,
                                                    &time, index % 2, classes);
      Put(row, &at, time);
      Put(row, &at, hit);
      break;
    }
    case 6:    // capsule edges between turned bodies
    case 7: {  // bare edge crossings against the world
      kqM34 fixed_pose, moving_pose;
      const kqV3 axis_a = kqV3{{1, 2, 3}}, axis_b = kqV3{{-2, 1, 1}};
      // The angles move with the case, from 20 to 59 and from -35 to 4, so no two cases share
      // their poses. Kinds 6 and 7 use the same poses but different seeds.
      kq_M34_RotationAxis(&fixed_pose, &axis_a, 20.0f + index);
      kq_M34_RotationAxis(&moving_pose, &axis_b, -35.0f + index);
      fixed_pose.row[3] = kqV3{{1, -2, 0.5f}};
      moving_pose.row[3] = kqV3{{-1, 0, 2}};
      kqPhysBody fixed = {}, moving = {};
      fixed.dyn_matrix = fixed_pose;
      moving.dyn_matrix = moving_pose;
      kqM34 turned = fixed_pose;
      // This makes the fixed body's transform differ from its dyn_matrix in one element, so
      // reading the wrong one of the two can show up in the row.
      turned.row[0].v[1] += 0.125f;
      fixed.transform = &turned;
      moving.transform = &moving_pose;
      const kqV3 p1 = in.Vec(), e1 = in.Vec(), s2 = in.Vec(), e2 = in.Vec();
      kqV3 ds2, de2 = kqV3{{in.Next() * 0.125f, in.Next() * 0.125f, in.Next() * 0.125f}};
      // The three calls build 1.5 * (p1 + 0.5 * e1 - s2). Moving by it, s2 reaches the point p1 +
      // 0.5 * e1 after two thirds of the way and goes on past it, which makes crossings likely.
      kq_V3_Sub(&ds2, &p1, &s2);
      kq_V3_AddScaled(&ds2, &ds2, &e1, 0.5f);
      kq_V3_Scale(&ds2, &ds2, 1.5f);
      kqContactRow record;
      memset(&record, 0, sizeof record);
      // The tests start from a fraction above 1. Where one leaves it alone, the row shows
      // 0x40000000, the bits of 2.0f.
      record.fraction = 2.0f;
      row[at++] = (uint32_t)(kind == 6 ? SweptCapsuleEdges(0.25f, 0.375f, &p1, &e1, &s2, &e2, &ds2,
                                                           &de2, &record, &fixed, &moving)
                                       : SweptEdgeCrossing(&p1, &e1, &s2, &e2, &ds2, &de2, &record,
                                                           &moving, NULL));
      Put(row, &at, record.fraction);
      Put(row, &at, record.pointA);
      Put(row, &at, record.normalA);
      Put(row, &at, record.pointB);
      Put(row, &at, record.normalB.v[2]);
      break;
    }
  }
}

// Rows are grouped by kind, then ordered by case, so kind 2, case 3 is row 83. Any change to the
// seeds, the draws or the order of the Put calls means printing the table again.
const Row kTable[kKinds * kCasesPerKind] = {
#include "kq_PhysGeometry_table.inc"
};

TEST(PhysGeometryTable, SameWordsInBothBuilds) {
  int rows_with_results = 0;
  for (int kind = 0; kind < kKinds; kind++) {
    for (int i = 0; i < kCasesPerKind; i++) {
      Row row;
      ComputeRow(kind, i, row);
      const uint32_t* want = kTable[kind * kCasesPerKind + i];
      for (int w = 0; w < kWords; w++)
        EXPECT_EQ(want[w], row[w]) << "kind " << kind << " case " << i << " word " << w;
      // Word 1 is a result code except in kinds 2 and 3, where it holds the bits of a time and a
      // fixed zero. Counting those would say nothing about hits.
      if (kind != 2 && kind != 3 && row[1] != 0) rows_with_results++;
    }
  }
  // The table exercises hits, not only misses.
  EXPECT_GT(rows_with_results, kCasesPerKind);
}

// Prints kq_PhysGeometry_table.inc (run once with --gtest_also_run_disabled_tests).
TEST(PhysGeometryTable, DISABLED_PrintTable) {
  printf("// Generated by PhysGeometryTable.DISABLED_PrintTable; one row per case.\n");
  for (int kind = 0; kind < kKinds; kind++) {
    for (int i = 0; i < kCasesPerKind; i++) {
      Row row;
      ComputeRow(kind, i, row);
      // Each row is printed as one braced initialiser, in the same loop order that the comparison
      // uses to index kTable.
      printf("    {");
      for (int w = 0; w < kWords; w++) printf("%s0x%08Xu", w ? ", " : "", row[w]);
      printf("},\n");
    }
  }
}

}  // namespace

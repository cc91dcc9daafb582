// The same bytes in both builds: the rows of the object and world contact
// lists after fixed insertion sequences, the answers and records of every
// continuous sphere, point and capsule test and ring energies, for a few
// hundred fixed inputs, compared word for word with
// kq_PhysContacts_table.inc.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kq_PhysCapsulePoints.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysWorldColl.h"

namespace {

// The product of kinds and cases, 12 * 30 = 360, sizes kTable, so changing any of the three calls
// for a regenerated table.
enum { kWords = 16, kCasesPerKind = 30, kKinds = 12 };

typedef uint32_t Row[kWords];

// Copies the representation, so the comparison is bitwise: -0.0f and 0.0f differ, and a NaN can be
// compared.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// Inputs from an integer generator, turned into floats exactly (a multiple
// of 1/256 in [-8, 8)).
struct Inputs {
  uint32_t state;
  uint32_t Bitsof() {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The low 8 bits are dropped because they
    // repeat with short periods in such a generator.
    state = state * 214013u + 2531011u;
    return state >> 8;
  }
  // For example, a draw of 4095 gives 15.99609375 - 8 = 7.99609375, and a draw of 0 gives -8.
  float Next() { return (float)(int32_t)(Bitsof() % 4096u) / 256.0f - 8.0f; }
  // Ranges from 1/256 to 2 and is never 0, so radii, masses and moments made from it stay
  // positive.
  float Positive() { return (float)(1 + Bitsof() % 512u) / 256.0f; }
  // Braced initialisers are evaluated left to right, so x takes the first draw with any compiler.
  kqV3 Vec() { return kqV3{{Next(), Next(), Next()}}; }
  kqV3 Small() { return kqV3{{Next() / 8, Next() / 8, Next() / 8}}; }
};

// Appends words to a row and drops whatever comes after the sixteenth. Words not reached keep the
// zeros ComputeRow put there. A contact list takes two words plus three per contact, so four
// contacts use 14.
struct Writer {
  uint32_t* row;
  int at = 0;
  void Put(float f) {
    if (at < kWords) row[at++] = Bits(f);
  }
  void Put(uint32_t u) {
    if (at < kWords) row[at++] = u;
  }
  void Put(const kqV3& v) {
    for (float x : v.v) Put(x);
  }
};

// Poses from exact entries (no transcendental): a turn about z by the
// 3-4-5 angle, moved.
kqM34 Pose(int which, kqV3 move) {
  kqM34 m = {};
  // 0.6 and 0.8 serve as cosine and sine since 0.36 + 0.64 = 1, which keeps the rows at unit
  // length up to rounding.
  const float c = which ? 0.6f : 1.0f, s = which ? 0.8f : 0.0f;
  m.row[0] = kqV3{{c, s, 0}};
  m.row[1] = kqV3{{-s, c, 0}};
  m.row[2] = kqV3{{0, 0, 1}};
  m.row[3] = move;
  return m;
}

// Body a goes from unturned to turned over the step and b the other way. The transform pointers
// refer to members of the same object, so a copy would still point into its source. The
// constructor takes 18 draws ahead of each case's own; changing their number or order shifts the
// inputs of all kinds.
struct Bodies {
  kqPhysBody a = {}, b = {};
  kqM34 a_end, b_end;
  explicit Bodies(Inputs* in) {
    a.dyn_matrix = Pose(0, in->Small());
    a_end = Pose(1, in->Small());
    a.transform = &a_end;
    b.dyn_matrix = Pose(1, in->Small());
    b_end = Pose(0, in->Small());
    b.transform = &b_end;
    a.com = in->Small();
    b.com = in->Small();
  }
};

// Takes ten words, so with the kind and a result a row uses 12 of its 16.
void PutRecord(Writer* w, const kqContactRow& r) {
  w->Put(r.fraction);
  w->Put(r.pointA);
  w->Put(r.normalA);
  w->Put(r.pointB);
}

void ComputeRow(int kind, int index, Row row) {
  memset(row, 0, sizeof(Row));
  // Each row has its own seed, so it does not depend on which rows ran before. The seeds are
  // distinct: the kind part is at most 11 * 6007 = 66077, less than one index step of 92821.
  Inputs in = {(uint32_t)(kind * 6007 + index * 92821 + 7)};
  Writer w = {row};
  w.Put((uint32_t)kind);
  Bodies bodies(&in);
  kqContactRow rows[5];
  // Zeroed so that fields a call leaves unwritten give the same words on every run.
  memset(rows, 0, sizeof rows);
  kqContactRow record;
  memset(&record, 0, sizeof record);
  const float fractions[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.01f, 1.05f, 1.1f, 10.5f};
  switch (kind) {
    case 0: {  // object list
      // Resets the shared state so nothing carries over from an earlier case. The rows pointer is
      // set again each time because the array is local to this call.
      kqgObject_collision = kqObjectCollisionState();
      kqgObject_collision.body_a = &bodies.a;
      kqgObject_collision.body_b = &bodies.b;
      kqgObject_collision.rows = rows;
      int count = 0;
      for (int k = 0; k < 7; k++) {
        const kqV3 p1 = in.Vec(), p2 = in.Vec(), n = in.Vec();
        // About half the fractions come from the short list, which makes equal fractions likely;
        // the object list leaves out its last entry, 10.5.
        const float t = in.Bitsof() % 2 ? fractions[in.Bitsof() % 7] : in.Positive() / 2;
        // The count returned goes into the next insertion. Odd and even steps swap the two bodies,
        // and the last number runs 5, 6, 7, 8, 5, 6, 7.
        count = AddObjectContact(rows, k % 2 ? &bodies.a : &bodies.b, t, &p1, &p2, &n, count,
                                 k % 2 ? &bodies.b : &bodies.a, 5 + (uint32_t)k % 4);
      }
      w.Put((uint32_t)count);
      for (int i = 0; i < count; i++) {
        w.Put(rows[i].fraction);
        // The component turns with the row (x, y, z, x), so all three axes are sampled without
        // writing whole vectors.
        w.Put(rows[i].normalA.v[i % 3]);
        w.Put(rows[i].pointB.v[i % 3]);
      }
      break;
    }
    case 1: {  // world list, with places near one another
      kqgWorld_collision = kqWorldCollisionState();
      kqgWorld_collision.rows = rows;
      int held = 0;
      const kqV3 base = in.Vec();
      for (int k = 0; k < 8; k++) {
        kqV3 p = base, n = {{0, 1, 0}};
        // Places differ only in x, by at most 7/128, about 0.055.
        p.v[0] += (float)(in.Bitsof() % 8) / 128.0f;
        // The subtraction wraps in unsigned and the cast to int brings the sign back: a draw of 0
        // becomes -2, hence -0.5. The normals are therefore not all of unit length.
        n.v[0] = (float)(int)(in.Bitsof() % 5 - 2) / 4.0f;
        n.v[1] = in.Bitsof() % 2 ? 1.0f : -1.0f;
        const float t = fractions[in.Bitsof() % 8];
        held = AddWorldContact(rows, t, &p, &n, held, &bodies.a, (uint32_t)k % 5, NULL, NULL);
      }
      w.Put((uint32_t)held);
      for (int i = 0; i < held; i++) {
        w.Put(rows[i].fraction);
        w.Put(rows[i].pointA.v[0]);
        w.Put(rows[i].normalA.v[0]);
      }
      break;
    }
    case 2: {
      const kqV3 c = in.Vec(), p0 = in.Vec();
      kqV3 p1 = c;
      // The path ends within 2 of the centre along x, so many of the inputs reach the sphere.
      p1.v[0] += in.Next() / 4;
      kqV3 normal = {};
      float fraction = 0;
      MovingPointSphereHit(&c, in.Positive(), &p0, &p1, &normal, &fraction);
      w.Put(fraction);
      w.Put(normal);
      break;
    }
    case 3: {
      const kqV3 c = in.Vec(), s = in.Vec(), e = in.Vec(), de = in.Small();
      kqV3 ds;
      // This motion brings the segment's start point onto c at the end of the step.
      kq_V3_Sub(&ds, &c, &s);
      const float r1 = in.Positive(), r2 = in.Positive();
      w.Put((uint32_t)SphereMovingCapsule(&bodies.a, &bodies.b, r1, r2, &c, &s, &ds, &e, &de,
                                          &record));
      PutRecord(&w, record);
      break;
    }
    case 4: {
      const kqV3 p = in.Vec(), e = in.Vec(), local = in.Small();
      kqV3 centres[2] = {in.Vec(), p};
      // Replaces the placeholder p with the segment's midpoint, so the second centre lies on the
      // segment.
      kq_V3_AddScaled(&centres[1], &p, &e, 0.5f);
      w.Put((uint32_t)SegmentMovingSphere(&bodies.a, &bodies.b, in.Positive(), in.Positive(), &p,
                                          &e, centres, &record, &local));
      PutRecord(&w, record);
      break;
    }
    case 5:
    case 6: {
      kqPlane planes[6];
      kqForm form = {};
      const kqV3 a = in.Vec(), b = in.Vec();
      for (int i = 0; i < 3; i++) {
        form.bounds.min.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
        form.bounds.max.v[i] = a.v[i] < b.v[i] ? b.v[i] : a.v[i];
        // Each axis gets a pair of outward planes whose fourth value is the distance along the
        // normal. With min -2 and max 5 on x they become (-1, 0, 0, 2) and (1, 0, 0, 5). The lines
        // below set the normal by indexing from nx, which relies on the three components being
        // adjacent.
        planes[2 * i] = kqPlane{0, 0, 0, -form.bounds.min.v[i]};
        planes[2 * i + 1] = kqPlane{0, 0, 0, form.bounds.max.v[i]};
        (&planes[2 * i].nx)[i] = -1.0f;
        (&planes[2 * i + 1].nx)[i] = 1.0f;
      }
      form.poly.face_count = 6;
      form.poly.faces = planes;
      const kqV3 c0 = in.Vec(), c1 = in.Vec();
      kqV3 point = {}, normal = {};
      float fraction = 0;
      const float r = in.Positive();
      // Kind 5 has no result to write, so its fraction lands in word 1, where kind 6 has its
      // result.
      if (kind == 5) {
        MovingSpherePolyFaces(r, &form, &c0, &c1, &point, &normal, &fraction);
      } else {
        w.Put((uint32_t)MovingSphereBoxFaces(r, &form, &c0, &c1, &point, &normal, &fraction));
      }
      w.Put(fraction);
      w.Put(point);
      w.Put(normal);
      break;
    }
    case 7:
    case 8: {
      const kqV3 s = in.Vec(), e = in.Vec(), c0 = in.Vec();
      kqV3 v, target;
      // The target is s plus 1/512 to 1 times e, so v takes the centre onto the segment at the end
      // of the step.
      kq_V3_AddScaled(&target, &s, &e, in.Positive() / 2);
      kq_V3_Sub(&v, &target, &c0);
      const float r = in.Positive();
      w.Put((uint32_t)(kind == 7
                           ? SweptSphereSegment(r, &s, &e, &c0, &v, &record, &bodies.a, &bodies.b)
                           : SweptSphereSegmentEx(r, &s, &e, &c0, &v, &record, NULL, &bodies.b)));
      PutRecord(&w, record);
      break;
    }
    case 9: {
      kqgWorld_collision = kqWorldCollisionState();
      kqgWorld_collision.rows = rows;
      const kqV3 points[4] = {in.Vec(), in.Vec(), in.Vec(), in.Vec()};
      const uint8_t skip[4] = {0, 0, 0, 0};
      const kqV3 s = in.Vec(), e = in.Vec(), de = in.Small();
      kqV3 ds;
      // The target point changes with the case index, so each of the four is aimed at in turn.
      kq_V3_Sub(&ds, &points[index % 4], &s);
      const int held = MovingCapsulePoints(0.0f, in.Positive(), points, &s, &e, &ds, &de, NULL,
                                           &bodies.a, skip, 4, 0);
      w.Put((uint32_t)held);
      for (int i = 0; i < held; i++) {
        w.Put(rows[i].fraction);
        w.Put(rows[i].type);
        w.Put(rows[i].pointA.v[i % 3]);
      }
      break;
    }
    case 10: {
      const kqV3 c = in.Vec(), p0 = in.Vec();
      kqV3 dp;
      kq_V3_Sub(&dp, &c, &p0);
      // Moves the aim off the centre by up to an eighth of c, so the point does not always head
      // straight for it.
      kq_V3_AddScaled(&dp, &dp, &c, in.Next() / 64);
      w.Put((uint32_t)MovingPointSphereContact(index % 2 ? &bodies.a : NULL, &bodies.b, &p0, &dp,
                                               in.Positive(), &c, &record));
      PutRecord(&w, record);
      break;
    }
    case 11: {
      kqPhysBody ring[3] = {};
      for (kqPhysBody& b : ring) {
        b.mass = in.Positive();
        b.velocity = in.Vec();
        b.omega = in.Vec();
        b.moments = kqV3{{in.Positive(), in.Positive(), in.Positive()}};
      }
      // Bodies 0 and 1 form a closed ring and body 2 hangs below body 0 as a child, marked merged
      // in odd cases only.
      ring[0].ring_next = &ring[1];
      ring[1].ring_next = &ring[0];
      ring[0].first_child = &ring[2];
      ring[2].flags = index % 2 ? (uint32_t)KQ_BODY_MERGED : 0u;
      w.Put(kq_PhysBody_KineticEnergy(&ring[0]));
      w.Put(BodyEnergyTerm(&ring[2]));
      break;
    }
  }
}

// Rows carry no key beyond their position, so the included file must list them kind by kind, 30
// cases each.
const uint32_t kTable[kKinds * kCasesPerKind][kWords] = {
#include "kq_PhysContacts_table.inc"
};

TEST(PhysContactsTable, SameWordsInBothBuilds) {
  int written = 0;
  for (int kind = 0; kind < kKinds; kind++) {
    for (int i = 0; i < kCasesPerKind; i++) {
      Row row;
      ComputeRow(kind, i, row);
      // Kind 2, case 5 is row 2 * 30 + 5 = 65.
      const uint32_t* want = kTable[kind * kCasesPerKind + i];
      for (int w = 0; w < kWords; w++)
        EXPECT_EQ(want[w], row[w]) << "kind " << kind << " case " << i << " word " << w;
      // Word 1 is the first value after the kind: a result, a count, a fraction or an energy,
      // depending on the kind.
      if (row[1] != 0) written++;
    }
  }
  // The table holds contacts, not only misses.
  EXPECT_GT(written, kKinds * kCasesPerKind / 2);
}

// Prints kq_PhysContacts_table.inc (run once with --gtest_also_run_disabled_tests).
TEST(PhysContactsTable, DISABLED_PrintTable) {
  printf("// Generated by PhysContactsTable.DISABLED_PrintTable; one row per case.\n");
  // Must loop in the same order as the comparison above, which finds rows by position.
  for (int kind = 0; kind < kKinds; kind++) {
    for (int i = 0; i < kCasesPerKind; i++) {
      Row row;
      ComputeRow(kind, i, row);
      printf("    {");
      for (int w = 0; w < kWords; w++) printf("%s0x%08Xu", w ? ", " : "", row[w]);
      printf("},\n");
    }
  }
}

}  // namespace

// The object and world contact lists against a reference list written
// here (a sorted array of 4 kept by binary search and moves, the same
// duplicate rule), and the pairs per second of the moving sphere against
// box faces, the sphere against a moving capsule and a moving capsule
// against 128 points.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_PhysCapsulePoints.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysObjectColl.h"
#include "kq_PhysSphereTests.h"
#include "kq_PhysWorldColl.h"

namespace {

// Each list is emptied after every 8 insertions. A list holds 4, so a run covers both filling it
// and inserting into a full one.
enum { kInsertions = 1000000, kRun = 8 };

struct Contact {
  float t;
  kqV3 p1, p2, n;
};

// The seed is fixed, so both settings draw the same numbers and differ only in the scale of p1.
// The small spread puts the points within 0.03 of the origin on each axis, close enough for the
// world list's duplicate rule to apply often.
std::vector<Contact> MakeContacts(bool near_places) {
  std::mt19937 rng(7);
  // Fractions run up to 1.1, so about one in eleven lies past the end of the step. The reference
  // lists treat those like the others.
  std::uniform_real_distribution<float> u(-1.0f, 1.0f), f(0.0f, 1.1f);
  std::vector<Contact> out(kInsertions);
  for (Contact& c : out) {
    c.t = f(rng);
    const float spread = near_places ? 0.03f : 1.0f;
    c.p1 = kqV3{{spread * u(rng), spread * u(rng), spread * u(rng)}};
    c.p2 = kqV3{{u(rng), u(rng), u(rng)}};
    // The small term keeps the division finite if all three draws are zero.
    const float x = u(rng), y = u(rng), z = u(rng), l = sqrtf(x * x + y * y + z * z) + 1e-6f;
    c.n = kqV3{{x / l, y / l, z / l}};
  }
  return out;
}

// The reference: the slot by binary search over the fractions, the rows
// moved with memmove, the same fields written.
int ReferenceObjectAdd(kqContactRow* list, kqPhysBody* b1, const Contact& c, int count,
                       kqPhysBody* b2) {
  // Room for a full list of 4, so count must lie between 0 and 4.
  float keys[4];
  for (int i = 0; i < count; i++) keys[i] = list[i].fraction;
  // upper_bound places a new contact behind those with an equal fraction. Place 4 means the list
  // is full and nothing in it is later, so the contact is dropped.
  const int place = (int)(std::upper_bound(keys, keys + count, c.t) - keys);
  if (place == 4) return count;
  // In a full list, row 3 is the one lost. With fractions 0.2, 0.5, 0.5, 0.9 and a new 0.5, place
  // is 3, nothing moves and the 0.9 row is overwritten.
  const int last = count < 4 ? count : 3;
  memmove(&list[place + 1], &list[place], (size_t)(last - place) * sizeof *list);
  kqContactRow* row = &list[place];
  row->fraction = c.t;
  row->bodyA = b1;
  row->bodyB = b2;
  row->feature.face = NULL;
  row->type = 5;
  row->formA = kqgObject_collision.form_a;
  row->formB.form = kqgObject_collision.form_b;
  // Points are stored as offsets from each body's com, while the normal is turned by each body's
  // own matrix. The world list below keeps its normal unturned.
  kq_V3_Sub(&row->pointA, &c.p1, &b1->com);
  kq_V3_MulM33Transposed(&row->normalA, &c.n, &b1->dyn_matrix);
  kq_V3_Sub(&row->pointB, &c.p2, &b2->com);
  kq_V3_MulM33Transposed(&row->normalB, &c.n, &b2->dyn_matrix);
  return count < 4 ? count + 1 : 4;
}

int ReferenceWorldAdd(kqContactRow* rows, kqPhysBody* body, const Contact& c, int held) {
  kqV3 rel;
  kq_V3_Sub(&rel, &c.p1, &body->com);
  // The search stops at the first row that counts as the same contact; -1 means there is none.
  int same = -1;
  for (int j = 0; j < held && same < 0; j++) {
    kqV3 e;
    kq_V3_Sub(&e, &rows[j].pointA, &rel);
    const float d2 = e.v[0] * e.v[0] + e.v[1] * e.v[1] + e.v[2] * e.v[2];
    if (!(d2 < 0.0045f)) continue;
    const float cs = rows[j].normalA.v[0] * c.n.v[0] + rows[j].normalA.v[1] * c.n.v[1] +
                     rows[j].normalA.v[2] * c.n.v[2];
    // Two rules share this line. Normals within about 18 degrees merge only when the points are
    // closer than about 0.022, while nearly opposite normals merge anywhere inside the outer limit
    // of about 0.067. At a distance of 0.03, only the opposite pair merges.
    if ((cs > 0.95f && d2 < 0.0005f) || cs < -0.95f) same = j;
  }
  float keys[4];
  for (int i = 0; i < held; i++) keys[i] = rows[i].fraction;
  int place, grown = held;
  if (same >= 0) {
    // Of two duplicates the earlier one stays, and on a tie the row already held.
    if (!(c.t < keys[same])) return held;
    // The new contact is earlier than its duplicate, so its place is at or before that row. The
    // rows between move up one and cover the duplicate, leaving the count unchanged. With 0.1,
    // 0.4, 0.7, a duplicate at index 2 and a new 0.3, the 0.4 row moves to index 2 and 0.3 goes in
    // at index 1.
    place = (int)(std::upper_bound(keys, keys + same, c.t) - keys);
    memmove(&rows[place + 1], &rows[place], (size_t)(same - place) * sizeof *rows);
  } else {
    place = (int)(std::upper_bound(keys, keys + held, c.t) - keys);
    if (place == 4) return held;
    const int last = held < 4 ? held : 3;
    memmove(&rows[place + 1], &rows[place], (size_t)(last - place) * sizeof *rows);
    grown = held < 4 ? held + 1 : 4;
  }
  kqContactRow* row = &rows[place];
  row->fraction = c.t;
  row->bodyA = body;
  row->bodyB = NULL;
  row->feature.face = NULL;
  row->formA = kqgWorld_collision.form;
  row->formB.edge = kqgWorld_collision.feature;
  row->pointA = rel;
  row->normalA = c.n;
  row->type = 1;
  return grown;
}

// Globals start out zeroed, so com is the origin for both bodies and the stored offsets equal the
// points themselves.
kqPhysBody g_a, g_b;
kqContactRow g_rows[6];
// Results are written here so that the compiler can't drop the measured loops as unused.
volatile int g_sink;

void ListBenchmarks() {
  g_a.dyn_matrix.row[0].v[0] = g_a.dyn_matrix.row[1].v[1] = g_a.dyn_matrix.row[2].v[2] = 1.0f;
  g_b.dyn_matrix = g_a.dyn_matrix;
  // Both collision states are reset and then pointed at the same g_rows. Sharing is possible
  // because the lists are measured one after the other, and each run begins with a count of 0 that
  // ignores old rows.
  kqgObject_collision = kqObjectCollisionState();
  kqgObject_collision.body_a = &g_a;
  kqgObject_collision.body_b = &g_b;
  kqgObject_collision.rows = g_rows;
  kqgWorld_collision = kqWorldCollisionState();
  kqgWorld_collision.rows = g_rows;
  const std::vector<Contact> spread = MakeContacts(false), near = MakeContacts(true);
  // Engine and reference go through the same loop and the same contacts, so the loop's own cost
  // falls on both.
  const auto object_run = [&](bool engine) {
    int count = 0, sum = 0;
    for (int i = 0; i < kInsertions; i++) {
      if (i % kRun == 0) count = 0;
      const Contact& c = spread[i];
      count = engine ? AddObjectContact(g_rows, &g_a, c.t, &c.p1, &c.p2, &c.n, count, &g_b, 5)
                     : ReferenceObjectAdd(g_rows, &g_a, c, count, &g_b);
      sum += count;
    }
    g_sink = sum;
  };
  auto times = BenchInterleaved({[&] { object_run(true); }, [&] { object_run(false); }});
  BenchPrintRatio("AddObjectContact (per insertion)", "sorted array of 4", times[0], times[1],
                  kInsertions);
  const auto world_run = [&](bool engine) {
    int held = 0, sum = 0;
    for (int i = 0; i < kInsertions; i++) {
      if (i % kRun == 0) held = 0;
      const Contact& c = near[i];
      held = engine ? AddWorldContact(g_rows, c.t, &c.p1, &c.n, held, &g_a, 1, NULL, NULL)
                    : ReferenceWorldAdd(g_rows, &g_a, c, held);
      sum += held;
    }
    g_sink = sum;
  };
  times = BenchInterleaved({[&] { world_run(true); }, [&] { world_run(false); }});
  BenchPrintRatio("AddWorldContact (per insertion)", "sorted array of 4", times[0], times[1],
                  kInsertions);
}

// The longest time gives the lowest rate, so dividing by high first prints the range from slow to
// fast.
void PrintRate(const char* what, const std::vector<double>& times, double pairs) {
  const BenchSummary s = BenchSummarise(times);
  printf("%-44s %10.0f pairs/s (%.0f-%.0f)\n", what, pairs / s.median, pairs / s.high,
         pairs / s.low);
}

// These three tests have no reference, so only their rates are printed. They share one set of
// random paths inside a cube of half size 3, around a box of half size 1, which gives a mix of
// hits and misses.
void ContinuousBenchmarks() {
  enum { kPairs = 200000 };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  kqForm box = {};
  box.type = KQ_FORM_ALIGNED_CUBOID;
  box.bounds.min = kqV3{{-1, -1, -1}};
  box.bounds.max = kqV3{{1, 1, 1}};
  std::vector<kqV3> starts(kPairs), ends(kPairs);
  for (int i = 0; i < kPairs; i++) {
    starts[i] = kqV3{{3 * u(rng), 3 * u(rng), 3 * u(rng)}};
    ends[i] = kqV3{{3 * u(rng), 3 * u(rng), 3 * u(rng)}};
  }
  auto times = BenchInterleaved({[&] {
    int hits = 0;
    for (int i = 0; i < kPairs; i++) {
      kqV3 point, normal;
      float fraction;
      hits += MovingSphereBoxFaces(0.4f, &box, &starts[i], &ends[i], &point, &normal, &fraction);
    }
    g_sink = hits;
  }});
  PrintRate("MovingSphereBoxFaces", times[0], kPairs);

  times = BenchInterleaved({[&] {
    int hits = 0;
    const kqV3 c = {{0, 0, 0}}, e = {{1.5f, 0.2f, 0}}, de = {{0, 0.1f, 0.05f}};
    for (int i = 0; i < kPairs; i++) {
      kqContactRow record;
      kqV3 ds;
      // SphereMovingCapsule is given a start and a displacement, where the box test above takes
      // both end points.
      kq_V3_Sub(&ds, &ends[i], &starts[i]);
      hits += SphereMovingCapsule(&g_a, &g_b, 0.3f, 0.4f, &c, &starts[i], &ds, &e, &de, &record);
    }
    g_sink = hits;
  }});
  PrintRate("SphereMovingCapsule", times[0], kPairs);

  // The 4,000 capsules use the first paths of the shared arrays, so kCapsules must not exceed
  // kPairs. One repetition offers 4,000 x 128 = 512,000 capsule and point pairs.
  enum { kPoints = 128, kCapsules = 4000 };
  std::vector<kqV3> points(kPoints);
  for (kqV3& p : points) p = kqV3{{2 * u(rng), 2 * u(rng), 2 * u(rng)}};
  const std::vector<uint8_t> skip(kPoints, 0);
  times = BenchInterleaved({[&] {
    int held = 0;
    const kqV3 e = {{1.0f, 0.3f, 0}}, de = {{0, 0.05f, 0}};
    for (int i = 0; i < kCapsules; i++) {
      kqV3 ds;
      kq_V3_Sub(&ds, &ends[i], &starts[i]);
      held = MovingCapsulePoints(0.0f, 0.3f, points.data(), &starts[i], &e, &ds, &de, NULL, &g_a,
                                 skip.data(), kPoints, 0);
    }
    g_sink = held;
  }});
  // The rate counts capsules, each against all 128 points, so it can't be compared directly with
  // the two rates above.
  PrintRate("MovingCapsulePoints, 128 points (per capsule)", times[0], kCapsules);
}

}  // namespace

int main() {
  // This has to run first: it gives g_a and g_b their identity matrices and sets up the collision
  // states, and ContinuousBenchmarks uses those bodies without preparing them.
  ListBenchmarks();
  ContinuousBenchmarks();
  return 0;
}

// The per-step passes over springs and media: kq_Springs_Apply over 10,000
// linear springs between pairs of free bodies, and kq_VolumeTrees_Update
// over 10,000 objects resting in the media tree (the stay path: weight kept,
// both drags set anew), each against a loop over flat arrays doing the same
// arithmetic.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_BenchSupport.h"
#include "kq_DynObjects.h"
#include "kq_DynSprings.h"
#include "kq_DynStartup.h"
#include "kq_DynVolumes.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

// Compares the engine's spring and media passes with flat-array loops. CompareSprings and
// CompareMedia fill engine objects and flat records from the same seeded numbers, time both sides
// and destroy the objects again, so the next call starts with its own set. The flat records are
// snapshots: they develop on their own during the runs, and their results are not checked against
// the engine's. Each comparison runs with 10,000 and with 500 objects, with the passes chosen so
// that both sizes make 200,000 operations per run.
const float kDt = 0.04f;

struct Generator {
  uint32_t state;
  float In(float lo, float hi) {
    // The state wraps modulo 2^32. Its upper 24 bits fit a float exactly and are scaled to a
    // fraction from 0 up to but not including 1: a state of 0x80000000 gives 0.5, so In(-5, 5)
    // returns 0.
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * ((float)(state >> 8) * (1.0f / 16777216.0f));
  }
  // Fills a cube of half side r, not a sphere. Braced initialisers are evaluated from left to
  // right, so x, y and z take their numbers in that order.
  kqV3 Vector(float r) { return kqV3{{In(-r, r), In(-r, r), In(-r, r)}}; }
};

struct FlatBody {
  kqM34 m;
  kqV3 v, w, com, inv_moments;
  float inv_mass;
};

struct FlatSpring {
  int a, b;
  kqV3 pa, pb;
  float k, rest;
};

kqV3 At(const kqV3& p, const kqM34& m) {
  kqV3 o;
  kq_M34_TransformPoint(&o, &p, &m);
  return o;
}

// The impulse J at p (body space): v += J / m, w += (r x j) / I, j = J in
// the body's axes.
void Push(FlatBody& b, const kqV3& J, const kqV3& p) {
  // The velocity is in world axes, so the impulse is applied to it unchanged; only the spin needs
  // it in the body's axes.
  for (int k = 0; k < 3; k++) b.v.v[k] += J.v[k] * b.inv_mass;
  // Dotting J with each matrix row undoes the rotation without a transpose, which holds as long as
  // the rows are orthonormal.
  const kqV3 j = {{J.v[0] * b.m.row[0].v[0] + J.v[1] * b.m.row[0].v[1] + J.v[2] * b.m.row[0].v[2],
                   J.v[0] * b.m.row[1].v[0] + J.v[1] * b.m.row[1].v[1] + J.v[2] * b.m.row[1].v[2],
                   J.v[0] * b.m.row[2].v[0] + J.v[1] * b.m.row[2].v[1] + J.v[2] * b.m.row[2].v[2]}};
  // The lever arm starts at the centre of mass, so an impulse applied exactly there causes no
  // spin.
  const kqV3 r = {{p.v[0] - b.com.v[0], p.v[1] - b.com.v[1], p.v[2] - b.com.v[2]}};
  kqV3 t;
  kq_V3_Cross(&t, &r, &j);
  for (int k = 0; k < 3; k++) b.w.v[k] += t.v[k] * b.inv_moments.v[k];
}

void FlatSprings(std::vector<FlatBody>& bodies, const std::vector<FlatSpring>& springs) {
  for (const FlatSpring& s : springs) {
    FlatBody& a = bodies[s.a];
    FlatBody& b = bodies[s.b];
    const kqV3 pa = At(s.pa, a.m), pb = At(s.pb, b.m);
    const kqV3 d = {{pb.v[0] - pa.v[0], pb.v[1] - pa.v[1], pb.v[2] - pa.v[2]}};
    const float length = sqrtf(d.v[0] * d.v[0] + d.v[1] * d.v[1] + d.v[2] * d.v[2]);
    // Dividing by the length here saves normalising d. With length 12, rest length 10 and
    // stiffness 3, f = 0.5, and d * f has magnitude 6, the stretch times the stiffness. A positive
    // f pulls a towards b and a negative one pushes them apart; a length of 0 would divide by
    // zero.
    const float f = (length - s.rest) * s.k / length;
    const kqV3 J = {{d.v[0] * f * kDt, d.v[1] * f * kDt, d.v[2] * f * kDt}};
    const kqV3 back = {{-J.v[0], -J.v[1], -J.v[2]}};
    Push(a, J, s.pa);
    Push(b, back, s.pb);
  }
}

struct FlatMedium {
  kqV3 v, w, moments, weight, lin_drag, ang_drag;
  float mass;
};

void FlatMedia(std::vector<FlatMedium>& objects, const kqV3& gravity, float weight, float drag) {
  for (FlatMedium& o : objects) {
    const kqV3 f = {{gravity.v[0] * weight, gravity.v[1] * weight, gravity.v[2] * weight}};
    // The stored weight starts at zero, so the first pass writes it; later passes with the same
    // gravity only compare.
    if (f.v[0] != o.weight.v[0] || f.v[1] != o.weight.v[1] || f.v[2] != o.weight.v[2]) o.weight = f;
    const float speed = sqrtf(o.v.v[0] * o.v.v[0] + o.v.v[1] * o.v.v[1] + o.v.v[2] * o.v.v[2]);
    // The speed enters here and again through v below, so the drag grows with its square. For v =
    // (3, 4, 0), drag 2 and mass 1, k = 5 * 2 * 0.0005 = 0.005 and the result is (0.015, 0.02, 0).
    const float k = speed * drag * 0.0005f / o.mass;
    for (int i = 0; i < 3; i++) o.lin_drag.v[i] = k * o.v.v[i];
    const float spin = sqrtf(o.w.v[0] * o.w.v[0] + o.w.v[1] * o.w.v[1] + o.w.v[2] * o.w.v[2]);
    // No division by mass here: the loop below divides each axis by its own moment instead.
    const float ka = spin * drag * 0.0005f;
    for (int i = 0; i < 3; i++) o.ang_drag.v[i] = ka * o.w.v[i] / o.moments.v[i];
  }
}

// Makes a lump with a body on the default list and draws its place, mass, moments and motion from
// g, so a given seed yields the same objects again. Mass and moments start at 0.5, which keeps the
// divisions in FlatOf and FlatMedia finite. The caller has to destroy the lump.
kqLump* Body(Generator& g, kqShape* shape) {
  kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
  kq_DynObject_Create(lump, shape, NULL);
  const kqV3 at = g.Vector(100.0f);
  kq_DynObjectList_AddObject(kqgDyn_default_list, lump, &at, NULL, 0x7);
  kqPhysBody* b = lump->body;
  b->mass = g.In(0.5f, 5.0f);
  b->moments = kqV3{{g.In(0.5f, 2), g.In(0.5f, 2), g.In(0.5f, 2)}};
  b->com = g.Vector(0.2f);
  b->velocity = g.Vector(5.0f);
  b->omega = g.Vector(2.0f);
  b->asleep = 0;
  return lump;
}

// Stores the inverses so that Push multiplies where it would otherwise divide; mass and moments
// must not be 0. Later changes to the engine's body do not reach this copy.
FlatBody FlatOf(const kqPhysBody* b) {
  FlatBody f;
  f.m = b->dyn_matrix;
  f.v = b->velocity;
  f.w = b->omega;
  f.com = b->com;
  for (int k = 0; k < 3; k++) f.inv_moments.v[k] = 1.0f / b->moments.v[k];
  f.inv_mass = 1.0f / b->mass;
  return f;
}

void CompareSprings(kqShape* shape, int kCount, int passes) {
  Generator g = {5};
  std::vector<kqLump*> objects;
  std::vector<FlatBody> flat;
  for (int i = 0; i < kCount; i++) {
    objects.push_back(Body(g, shape));
    flat.push_back(FlatOf(objects.back()->body));
  }
  std::vector<FlatSpring> springs;
  for (int i = 0; i < kCount; i++) {
    // The partner is never the object itself: that would need 6 * i + 1 to be a multiple of
    // kCount, but it is odd and both counts used are even. For i = 3 the partner is 22.
    FlatSpring f = {i,           (i * 7 + 1) % kCount, g.Vector(0.5f), g.Vector(0.5f),
                    g.In(1, 50), g.In(1, 20)};
    kqSpring* s = kq_Spring_Create(objects[f.a]->body);
    s->type = KQ_SPRING_LINEAR;
    s->first = objects[f.a];
    s->second = objects[f.b];
    s->point_a = f.pa;
    s->point_b = f.pb;
    s->stiffness = f.k;
    s->rest_length = f.rest;
    // Set far out of reach so that no spring breaks and each pass handles the same number of
    // springs.
    s->break_threshold = 1e30f;
    springs.push_back(f);
  }
  const auto times = BenchInterleaved({[&] {
                                         for (int p = 0; p < passes; p++) kq_Springs_Apply();
                                       },
                                       [&] {
                                         for (int p = 0; p < passes; p++)
                                           FlatSprings(flat, springs);
                                       }});
  char what[64];
  snprintf(what, sizeof what, "kq_Springs_Apply, %d linear springs", kCount);
  BenchPrintRatio(what, "flat arrays", times[0], times[1], (double)kCount * passes);
  // Removes this set of objects so that the next comparison's engine passes do not work on them as
  // well.
  for (kqLump* o : objects) kq_Lump_Destroy(o);
}

void CompareMedia(kqShape* shape, int kCount, int passes) {
  Generator g = {9};
  std::vector<kqLump*> objects;
  std::vector<FlatMedium> flat;
  for (int i = 0; i < kCount; i++) {
    kqLump* o = Body(g, shape);
    kq_DynObject_SetMedium(o, 3, 0, 0);
    objects.push_back(o);
    const kqPhysBody* b = o->body;
    // Copied before the first update, so the flat side starts from the velocities the body was
    // created with. The weight and both drags begin at zero.
    flat.push_back(FlatMedium{b->velocity, b->omega, b->moments, kqV3{{0, 0, 0}}, kqV3{{0, 0, 0}},
                              kqV3{{0, 0, 0}}, b->mass});
  }
  kq_VolumeTrees_Update();  // enters: the links rest in the root from now on
  // The flat loop takes its weight and drag factors from this medium.
  const kqMedium* m = kqgMedia[0];
  const auto times = BenchInterleaved({[&] {
                                         for (int p = 0; p < passes; p++) kq_VolumeTrees_Update();
                                       },
                                       [&] {
                                         for (int p = 0; p < passes; p++)
                                           FlatMedia(flat, kqgMedium_gravity, m->weight, m->drag);
                                       }});
  char what[64];
  snprintf(what, sizeof what, "kq_VolumeTrees_Update, %d resting", kCount);
  BenchPrintRatio(what, "flat arrays", times[0], times[1], (double)kCount * passes);
  for (kqLump* o : objects) kq_Lump_Destroy(o);
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_AR_Init();
  if (kq_Dynamics_Startup() != 0) {
    printf("the dynamics did not start\n");
    return 1;
  }
  static kqForm form;
  static kqShape shape;
  shape.first = &form;
  printf("springs and media, time per spring or object per pass\n");
  // 10,000 objects are far apart in memory; 500 stay in the cache.
  CompareSprings(&shape, 10000, 20);
  CompareSprings(&shape, 500, 400);
  CompareMedia(&shape, 10000, 20);
  CompareMedia(&shape, 500, 400);
  kq_Dynamics_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
  return 0;
}

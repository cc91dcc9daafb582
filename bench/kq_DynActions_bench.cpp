// The action run and integration of free bodies, as the mechanics step runs
// it per body per step: 10,000 dynamic objects, each with a continuous
// gravity, a linear drag and a spin that keeps its angular momentum, run with
// kq_DynObject_RunActions (move, turn, keep momentum) against a loop over
// flat arrays doing the same arithmetic with the same maths calls.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_BenchSupport.h"
#include "kq_DynActions.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

const float kDt = 0.04f;

struct Generator {
  uint32_t state;
  float In(float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * ((float)(state >> 8) * (1.0f / 16777216.0f));
  }
};

struct Start {
  kqV3 at, v, w, moments, com, drag;
};

// The same bodies as flat arrays.
struct Flat {
  std::vector<kqM34> matrix, render;
  std::vector<kqV3> v, w, moments, com, gravity, drag;
};

void FlatStep(Flat& f) {
  const size_t n = f.v.size();
  for (size_t i = 0; i < n; i++) {
    kqV3& v = f.v[i];
    kqV3& w = f.w[i];
    for (int k = 0; k < 3; k++) v.v[k] += f.gravity[i].v[k] * kDt;
    kqV3 by;
    kq_V3_Scale(&by, &f.drag[i], kDt);
    kq_V3_ReduceToZero(&v, &by);
    kqM34& m = f.matrix[i];
    for (int k = 0; k < 3; k++) m.row[3].v[k] += v.v[k] * kDt;
    const float speed = sqrtf(w.v[0] * w.v[0] + w.v[1] * w.v[1] + w.v[2] * w.v[2]);
    const float angle = speed * kDt;
    if (angle >= 0.0001f) {
      const kqV3& moments = f.moments[i];
      kqV3 l, turned;
      for (int k = 0; k < 3; k++) l.v[k] = moments.v[k] * w.v[k];
      kqM34 r;
      kq_M34_RotationAxis(&r, &w, angle * 57.29578f);
      kq_M34_PivotAbout(&r, &f.com[i]);
      kq_M34_PreMul(&m, &r);
      kq_V3_MulM33Transposed(&turned, &l, &r);
      for (int k = 0; k < 3; k++) w.v[k] = turned.v[k] / moments.v[k];
    }
    kq_M34_Copy(&f.render[i], &m);
  }
}

// One comparison over that many bodies; answers the number of bodies whose
// matrix differs from the flat loop's.
int Compare(int bodies, int steps, kqShape* shape) {
  Generator g = {7};
  std::vector<Start> starts;
  for (int i = 0; i < bodies; i++) {
    Start s;
    s.at = kqV3{{g.In(-100, 100), g.In(0, 100), g.In(-100, 100)}};
    s.v = kqV3{{g.In(-5, 5), g.In(-5, 5), g.In(-5, 5)}};
    // Under 5 degrees a step: one turn, keeping the momentum.
    s.w = kqV3{{g.In(-0.6f, 0.6f), g.In(-0.6f, 0.6f), g.In(-0.6f, 0.6f)}};
    s.moments = kqV3{{g.In(0.5f, 2), g.In(0.5f, 2), g.In(0.5f, 2)}};
    s.com = kqV3{{g.In(-0.2f, 0.2f), g.In(-0.2f, 0.2f), g.In(-0.2f, 0.2f)}};
    s.drag = kqV3{{g.In(0, 0.3f), g.In(0, 0.3f), g.In(0, 0.3f)}};
    starts.push_back(s);
  }
  const kqV3 gravity = {{0.0f, -9.80665f, 0.0f}};

  std::vector<kqLump*> objects;
  Flat flat;
  for (const Start& s : starts) {
    kqLump* lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, NULL);
    kq_DynObject_Create(lump, shape, NULL);
    kq_DynObjectList_AddObject(kqgDyn_default_list, lump, &s.at, NULL, 0x7);
    kqPhysBody* b = lump->body;
    b->mass = 1.0f;
    b->velocity = s.v;
    b->omega = s.w;
    b->moments = s.moments;
    b->com = s.com;
    // Added at the head: the gravity, added last, acts first.
    kq_DynObject_AddLinearDragAction(lump, &s.drag, 0, 0);
    kq_DynObject_AddAccelerationAction(lump, &gravity, 0, 0);
    objects.push_back(lump);

    flat.matrix.push_back(b->dyn_matrix);
    flat.render.push_back(b->dyn_matrix);
    flat.v.push_back(s.v);
    flat.w.push_back(s.w);
    flat.moments.push_back(s.moments);
    flat.com.push_back(s.com);
    flat.gravity.push_back(gravity);
    flat.drag.push_back(s.drag);
  }

  // The step's order: the list's top-level chain.
  std::vector<kqLump*> in_list;
  kq_DynObjects_ForEachRoot(
      [](kqLump* o, void* arg) { static_cast<std::vector<kqLump*>*>(arg)->push_back(o); },
      &in_list);
  const auto times = BenchInterleaved({[&] {
                                         for (int step = 0; step < steps; step++)
                                           for (kqLump* o : in_list)
                                             kq_DynObject_RunActions(o, kDt, 0x7, 0, 0);
                                       },
                                       [&] {
                                         for (int step = 0; step < steps; step++) FlatStep(flat);
                                       }});
  char what[64];
  snprintf(what, sizeof what, "RunActions, %d bodies", bodies);
  BenchPrintRatio(what, "flat arrays", times[0], times[1], (double)bodies * steps);

  // Both ran the same steps from the same start: the same bytes.
  int differ = 0;
  for (size_t i = 0; i < objects.size(); i++)
    differ += memcmp(&objects[i]->body->dyn_matrix, &flat.matrix[i], sizeof(kqM34)) != 0;
  if (differ != 0) printf("%d bodies differ from the flat loop\n", differ);

  for (kqLump* o : objects) kq_Lump_Destroy(o);
  return differ;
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
  printf("free bodies (gravity, drag, a keep-momentum spin); time per body per step\n");
  // 10,000 bodies are far apart in memory; 500 stay in the cache.
  const int differ = Compare(10000, 10, &shape) + Compare(500, 200, &shape);
  printf("(no physics-library reference: none is installed on this machine)\n");
  kq_Dynamics_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
  return differ != 0;
}

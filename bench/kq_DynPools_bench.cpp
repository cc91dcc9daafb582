// The per-frame pool update: kq_DynPools_Update over a pool of 1,000 bodies
// of which 100 are bound, settled and in a row where each touches its
// neighbours (so that all stay bound and every visit scans the list),
// against a loop over flat arrays that checks the same settled and touch
// conditions. Both runs make every collision cache valid again before each
// update, since a touched object's caches are invalidated.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_BBox.h"
#include "kq_BenchSupport.h"
#include "kq_DynCollisions.h"
#include "kq_DynObjects.h"
#include "kq_DynPools.h"
#include "kq_DynStartup.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

// Builds a body pool by hand, binds its first hundred bodies to lumps and times the pool update
// against FlatScene::Update on copies of the same boxes and cache regions. The templates and the
// free list have to be in place before the first bind, and the bodies must be lent in array order,
// because flat body i mirrors pool body i. The bound and unbound counts printed at the end show
// whether the row stayed bound on both sides.
enum { kBodies = 1000, kBound = 100, kUpdates = 400 };

// The flat form of one bound object.
struct FlatBody {
  uint8_t lent, asleep;
  int32_t touching;
  kqBBox box;
  kqBBox cache_region;
  kqM34 cache_inverse;
  uint32_t valid;
};

struct FlatScene {
  std::vector<FlatBody> bodies;
  uint32_t phase = 0;
  uint32_t unbound = 0;

  void Update() {
    // Four phases take turns: phase 1 visits bodies 1, 5, 9 and so on, so an update visits 250
    // slots and each body's turn comes every fourth update.
    phase = (phase + 1) & 3;
    for (size_t i = phase; i < kBodies; i += 4) {
      FlatBody& b = bodies[i];
      // The 900 bodies that were never lent stop here, so at most 25 bodies per update go on to
      // scan the list.
      if (!b.lent || !b.asleep || b.touching > 0) continue;
      int touched = 0;
      int moving = 0;
      for (size_t j = 0; j < kBound && !moving; j++) {
        FlatBody& o = bodies[j];
        // An invalid cache is passed over, so its owner cannot count as touched. Visits are four
        // slots apart, so a cache cleared in this update is never that of a direct neighbour.
        if (j == i || !o.valid) continue;
        kqBBox local;
        // The box is taken into the frame in which the other cache's region is axis-aligned, so
        // that a plain box overlap test is enough.
        kq_BBox_TransformM34(&local, &b.box, &o.cache_inverse);
        if (!kq_BBox_Overlaps(&local, &o.cache_region)) continue;
        if (!o.asleep || o.touching > 0)
          moving = 1;
        else
          touched = 1;
      }
      // One moving neighbour ends the scan and leaves the body as it is: it is not counted as
      // unbound and its cache stays valid.
      if (moving) continue;
      if (touched)
        b.valid = 0;
      else
        unbound++;
    }
  }
};

// With centres 1 apart, box 0 ends at 0.6 and box 1 begins at 0.4, so direct neighbours overlap by
// 0.2. Box 2 begins at 1.4 and misses box 0.
kqBBox BoxAt(float x) { return kqBBox{{{x - 0.6f, -0.5f, -0.5f}}, {{x + 0.6f, 0.5f, 0.5f}}}; }

}  // namespace

int main() {
  MemInit(NULL);
  kq_AR_Init();
  if (kq_Dynamics_Startup() != 0) {
    fprintf(stderr, "dynamics start-up failed\n");
    return 1;
  }
  kqForm form = {};
  form.type = KQ_FORM_SPHERE;
  form.sphere.radius = 0.5f;
  kqShape shape = {};
  shape.first = &form;
  kq_Shape_Rebuild(&shape);

  static kqDynPoolTemplate templates[2];
  memset(templates, 0, sizeof templates);
  // Entry 0 stays zeroed; the lumps below select entry 1 through object_pool_index.
  templates[1].pool_id = 1;
  templates[1].list = kqgDyn_default_list;
  templates[1].shape = &shape;
  templates[1].mass = 1.0f;
  templates[1].dyn_flags = KQ_DYN_FLAG_IN_PHYSICS;
  kqgDynPool_templates = templates;
  kqgDynPool_template_count = 2;

  std::vector<kqPhysBody*> bodies(kBodies);
  kqDynPool* const pool = &kqgDynPool_pools[0];
  // Pushing from the last body to the first leaves bodies[0] at the head of the free list, so lump
  // i receives bodies[i]. The list is linked through next_obj, whose type is a lump pointer, hence
  // the cast.
  for (int i = kBodies - 1; i >= 0; i--) {
    bodies[i] = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
    bodies[i]->next_obj = reinterpret_cast<kqLump*>(pool->free_list);
    pool->free_list = bodies[i];
  }
  pool->body_count = kBodies;
  pool->bodies = bodies.data();

  std::vector<kqLump*> lumps;
  std::vector<kqCollisionCache*> caches;
  FlatScene flat;
  flat.bodies.resize(kBodies);
  for (int i = 0; i < kBound; i++) {
    kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "crate");
    lump->object_pool_index = 1;
    lump->matrix.row[3].v[0] = (float)i;
    if (kq_DynPool_Bind(lump, NULL) != KQ_POOL_BOUND) {
      fprintf(stderr, "binding failed\n");
      return 1;
    }
    kqPhysBody* const body = lump->body;
    if (body != bodies[i]) {
      fprintf(stderr, "bodies are lent in pool order\n");
      return 1;
    }
    body->box = BoxAt((float)i);
    kqCollisionCache* const cache = kq_DynObject_GetCollisionCache(lump);
    cache->region = body->box;
    // With identity frames the regions are in world coordinates like the boxes, so the touch test
    // compares the boxes directly.
    cache->rebuild_frame = *kq_M34_Identity();
    cache->rebuild_inverse = *kq_M34_Identity();
    cache->valid = 1;
    lumps.push_back(lump);
    caches.push_back(cache);
    FlatBody& f = flat.bodies[i];
    f.lent = 1;
    f.asleep = body->asleep;
    f.touching = 0;
    f.box = body->box;
    f.cache_region = cache->region;
    f.cache_inverse = cache->rebuild_inverse;
    f.valid = 1;
  }

  const auto times = BenchInterleaved({
      [&] {
        for (int u = 0; u < kUpdates; u++) {
          // The reset is timed on both sides, so it adds a similar cost to each.
          for (kqCollisionCache* c : caches) c->valid = 1;
          kq_DynPools_Update();
        }
      },
      [&] {
        for (int u = 0; u < kUpdates; u++) {
          for (int i = 0; i < kBound; i++) flat.bodies[i].valid = 1;
          flat.Update();
        }
      },
  });
  BenchPrintRatio("kq_DynPools_Update, 1000 bodies, 100 bound", "flat arrays", times[0], times[1],
                  kUpdates, 1e-6, "us");
  // If the touches held, this shows 100 bound and 0 unbound. The two end bodies have one neighbour
  // each, which is enough to keep them.
  printf("bound after the runs: %u of %d (flat loop unbound %u)\n", pool->bound_count, kBound,
         flat.unbound);

  for (kqLump* lump : lumps) {
    kq_DynPool_Unbind(lump);
    lump->object_pool_index = 0;
    kq_Lump_Destroy(lump);
  }
  // This program allocated the bodies itself, so it frees them, and only after each lump has given
  // its body back.
  for (kqPhysBody* body : bodies) MemFree(body);
  kqgDynPool_templates = NULL;
  kqgDynPool_template_count = 0;
  kq_Dynamics_Shutdown();
  kq_AR_Shutdown();
  MemShutdown();
  return 0;
}

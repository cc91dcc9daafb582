// The two playback handlers of the object pools on arbitrary records and
// sizes, over a started dynamics layer with one pool of two bodies, a
// pooled lump under a parent lump, a lump of no pool and a dynamic object.
// Byte 0 chooses: bit 0 the handler (velocity when set), bit 1 the
// direction, bits 2-3 the lump, bit 4 whether the record's body word is
// replaced by the address of pool body bit 5. The rest is the record, and
// its length the size. Between inputs the pooled lump goes back to scenery.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynPools.h"
#include "kq_DynStartup.h"
#include "kq_FuzzFixture.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Shapes.h"

namespace {

struct Scene {
  kqDynPoolTemplate templates[2];
  kqPhysBody* bodies[2];
  kqLump* parent;
  kqLump* pooled;
  kqLump* unpooled;
  kqLump* object;
  kqForm form;
  kqShape shape;
  kqM34 pooled_matrix;
};

Scene* Make() {
  MemInit(NULL);
  kq_AR_Init();
  FUZZ_CHECK(kq_Dynamics_Startup() == 0);
  static Scene s;
  memset(&s, 0, sizeof s);
  s.form.type = KQ_FORM_SPHERE;
  s.form.sphere.radius = 0.5f;
  s.shape.first = &s.form;
  s.templates[1].pool_id = 1;
  s.templates[1].list = kqgDyn_default_list;
  kqgDynPool_templates = s.templates;
  kqgDynPool_template_count = 2;
  kqDynPool* const pool = &kqgDynPool_pools[0];
  for (int i = 0; i < 2; i++) {
    s.bodies[i] = static_cast<kqPhysBody*>(MemAlloc(sizeof(kqPhysBody), KQ_MEM_ZERO));
    s.bodies[i]->shape = &s.shape;
  }
  pool->body_count = 2;
  pool->bodies = s.bodies;
  s.parent = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "parent");
  s.parent->matrix.row[3].v[1] = 5.0f;
  s.pooled = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "pooled");
  s.pooled->object_pool_index = 1;
  s.pooled->matrix.row[3].v[0] = 1.0f;
  kq_Lump_Attach(s.parent, s.pooled);
  s.pooled_matrix = s.pooled->matrix;
  s.unpooled = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "unpooled");
  s.object = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "object");
  FUZZ_CHECK(kq_DynObject_Create(s.object, &s.shape, NULL) == s.object);
  return &s;
}

// The pooled lump back to scenery, its matrix local again.
void Restore(Scene* s) {
  kqLump* const lump = s->pooled;
  if (lump->dyn_element != NULL) kq_DynElement_Detach(lump);
  for (kqPhysBody* body : s->bodies) body->lump = NULL;
  lump->body = NULL;
  lump->flags &= ~KQ_LUMP_FLAG_GLOBAL_MATRIX;
  lump->matrix = s->pooled_matrix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scene* s = Make();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> record(data + 1, data + size);
  const uint32_t length = static_cast<uint32_t>(record.size());
  if ((control & 0x10) && length >= 8) {
    const uint32_t address =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s->bodies[(control >> 5) & 1]));
    memcpy(record.data() + 4, &address, 4);
  }
  kqLump* const lumps[4] = {s->pooled, s->unpooled, s->object, s->parent};
  kqLump* const lump = lumps[(control >> 2) & 3];
  const int direction = (control & 0x2) ? 1 : -1;
  void* const bytes = length > 0 ? record.data() : NULL;
  if (control & 0x1) {
    const kqV3 before = s->object->body->velocity;
    FUZZ_CHECK(HandleObjectVelocityMessage(0, bytes, length, lump, direction) == 0);
    const kqV3 v = s->object->body->velocity;
    for (int k = 0; k < 3; k++) {
      // Codes run to 65535, one step past the top of the range.
      FUZZ_CHECK(v.v[k] >= -500.0f && v.v[k] <= 500.0f + 1000.0f / 65534.0f + 0.001f);
      if (length < 6 || lump != s->object) FUZZ_CHECK(v.v[k] == before.v[k]);
    }
  } else {
    FUZZ_CHECK(HandleBindObjectMessage(0, bytes, length, lump, direction) == 0);
    // Only the pooled lump may take a body, and only one of its pool.
    FUZZ_CHECK(s->unpooled->body == NULL && s->parent->body == NULL);
    kqPhysBody* const body = s->pooled->body;
    FUZZ_CHECK(body == NULL || body == s->bodies[0] || body == s->bodies[1]);
    FUZZ_CHECK(body == NULL || body->lump == s->pooled);
    FUZZ_CHECK((body != NULL) == (s->pooled->dyn_element != NULL));
  }
  Restore(s);
  return 0;
}

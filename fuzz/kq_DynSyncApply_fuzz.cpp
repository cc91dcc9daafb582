// Arbitrary received messages applied to the fixed scene, on the host and
// on a client. Nothing reads past the message; every pose and velocity
// stays finite; the other object is left as it was. On the host the
// stamp never changes and each body's pose is either kept or the received
// one its transform holds. On a client the object is queued at most once
// (and then left as it was), or it takes the state (stamp = the received
// frame time, placement cleared), or it is left byte for byte as it was.
#include <stddef.h>
#include <stdint.h>

#include "kq_FuzzSyncScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static SyncScene scene;
  static int started = 0;
  if (!started) {
    scene.Start();
    started = 1;
  }
  const Case c(data[0]);
  kqPhysBody* target = scene.Prepare(c, data + 1, size - 1);
  kqLump* object = scene.ObjectOf(c);
  ApplyIncomingObjectState(object, NULL);
  // A queued object, applied again, is not queued a second time.
  if (kqgDynSync_incoming) ApplyIncomingObjectState(object, NULL);

  for (int i = 0; i < 4; ++i) {
    FUZZ_CHECK(FiniteBody(scene.bodies[i]));
    if (i < scene.First(c) || i >= scene.End(c))
      FUZZ_CHECK(scene.before[i].Same(scene.bodies[i], 1));
  }
  const uint32_t stamp = scene.before[scene.First(c)].body.state_frame_time;
  if (c.host) {
    FUZZ_CHECK(kqgDynSync_incoming == NULL);
    for (int i = scene.First(c); i < scene.End(c); ++i) {
      const kqPhysBody* b = scene.bodies[i];
      FUZZ_CHECK(b->state_frame_time == stamp);
      FUZZ_CHECK(memcmp(&b->dyn_matrix, &scene.before[i].body.dyn_matrix, sizeof(kqM34)) == 0 ||
                 memcmp(&b->dyn_matrix, b->transform, sizeof(kqM34)) == 0);
    }
  } else if (kqgDynSync_incoming != NULL) {
    FUZZ_CHECK(kqgDynSync_incoming == object && object->sync_next == NULL);
    FUZZ_CHECK(c.local && !c.later);
    for (int i = scene.First(c); i < scene.End(c); ++i)
      FUZZ_CHECK(scene.before[i].Same(scene.bodies[i], 1));
  } else if (target->state_frame_time == stamp) {
    for (int i = scene.First(c); i < scene.End(c); ++i)
      FUZZ_CHECK(scene.before[i].Same(scene.bodies[i], 1));
  } else {
    FUZZ_CHECK(target->state_frame_time == target->recv_frame[c.slot]);
    FUZZ_CHECK(target->placement == 0);
  }
  scene.Finish();
  return 0;
}

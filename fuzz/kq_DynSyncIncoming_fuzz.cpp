// Arbitrary received messages for a locally controlled body on a client:
// the object is queued by the apply and brought up to date against the
// list's bodies through the real placement probe. Byte 0 as for the apply
// harness, but always a client whose received frame time is not later
// than the stamp, so that the object is queued; its bit 0 queues the other
// object too (which has nothing due). Afterwards the queue is empty and
// unlinked; the other object is left as it was; each queued body either
// took the state (stamp = the received frame time, placement cleared) or
// kept its pose, velocities and stamp; every value stays finite.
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
  const int queue_other = data[0] & 1;
  Case c(data[0]);
  c.host = 0;
  c.local = 1;
  c.later = 0;
  kqPhysBody* target = scene.Prepare(c, data + 1, size - 1);
  kqLump* object = scene.ObjectOf(c);
  kqLump* other = c.the_single ? scene.tree[0] : scene.single;
  ApplyIncomingObjectState(object, NULL);
  FUZZ_CHECK(kqgDynSync_incoming == object || kqgDynSync_incoming == NULL);
  if (queue_other) {
    other->sync_next = kqgDynSync_incoming;
    kqgDynSync_incoming = other;
  }
  kq_DynSync_ProcessIncoming(kq_DynObjectList_GetBodies(kqgDyn_default_list));

  FUZZ_CHECK(kqgDynSync_incoming == NULL);
  FUZZ_CHECK(object->sync_next == NULL && other->sync_next == NULL);
  const uint32_t stamp = scene.before[scene.First(c)].body.state_frame_time;
  const int took = target->state_frame_time != stamp;
  if (took) {
    FUZZ_CHECK(target->state_frame_time == target->recv_frame[c.slot]);
    FUZZ_CHECK(target->placement == 0);
  }
  for (int i = 0; i < 4; ++i) {
    const kqPhysBody* b = scene.bodies[i];
    const kqPhysBody& was = scene.before[i].body;
    FUZZ_CHECK(FiniteBody(b));
    if (i < scene.First(c) || i >= scene.End(c)) {
      FUZZ_CHECK(scene.before[i].Same(b, 1));
    } else if (!took) {
      FUZZ_CHECK(memcmp(&b->dyn_matrix, &was.dyn_matrix, sizeof(kqM34)) == 0);
      FUZZ_CHECK(memcmp(&b->velocity, &was.velocity, sizeof(kqV3)) == 0);
      FUZZ_CHECK(memcmp(&b->omega, &was.omega, sizeof(kqV3)) == 0);
    }
  }
  scene.Finish();
  return 0;
}

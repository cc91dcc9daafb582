// The working state of one body-against-world call and of one
// body-against-body call of the collision pass. Each is one file-level
// record, filled by its dispatcher before it runs the per-form routines
// and read by them and by the contact lists; nothing of it is read between
// calls. Private to the physics collision files.
#ifndef KQ_PHYSCOLLISIONSTATE_H
#define KQ_PHYSCOLLISIONSTATE_H

#include <stdint.h>

#include "kq_Matrix.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"

// One call of the body-against-world collision.
struct kqWorldCollisionState {
  kqPhysBody* body;          // the body being tested
  kqForm* form;              // the form being tested, written into each row
  kqContactRow* rows;        // the caller's buffer from its first free row
  int32_t held;              // rows held there, 0 to 4
  kqM34* inverse_trial;      // world to trial-local
  kqM34* motion;             // start pose followed by the inverse trial pose
  void* work;                // per-form prepared data
  uint32_t feature;          // edge 0 to 2 of the face under test, written into each row
  uint32_t intersection;     // set when the form overlaps the world at the start pose
  kqFace* record_face;       // the face of rows added from a record
  float height_threshold;    // 0: no height cut-off
  uint32_t all_faces_below;  // 1: every cached face lies below the threshold
};

// One call of the body-against-body collision. Side A is the lighter body.
struct kqObjectCollisionState {
  kqPhysBody* body_a;
  kqPhysBody* body_b;
  kqForm* form_a;  // the current forms
  kqForm* form_b;
  kqContactRow* rows;     // the pair's contact list: the first row behind the held ones
  int32_t count;          // rows in that list, 0 to 4
  uint32_t intersection;  // set by the intersection routines
  kqV3 centre_dir_a;      // from B's shape-box centre toward A's, A's frame
  kqV3 centre_dir_b;      // the same direction in B's frame, negated
  int32_t edge_count;     // candidate edges some entries gather for their worker
  const kqEdge* edges;
};

extern kqWorldCollisionState kqgWorld_collision;
extern kqObjectCollisionState kqgObject_collision;

#endif

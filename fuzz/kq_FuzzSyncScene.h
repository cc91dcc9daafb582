// What the harnesses of received states apply them to: a started dynamics
// layer whose default list holds a synchronised three-body tree (a root
// with hierarchy id 0 and two children, ids 1 and 2, the root's object a
// vehicle) and a synchronised body beside it, in a session of two members.
// Every body is a unit cube, a form the placement probe tests for overlap
// directly. Each input starts from the same state.
//
// Input: byte 0 sets the case (see Case), the rest is the received
// message, held in a block of exactly max(given, length byte) bytes so
// that any read past what the message says it holds is caught.
#ifndef KQ_FUZZSYNCSCENE_H
#define KQ_FUZZSYNCSCENE_H

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kq_ActionReplay.h"
#include "kq_DynController.h"
#include "kq_DynMechanics.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_DynStateRecords.h"
#include "kq_DynSynchronisation.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysRings.h"
#include "kq_Shapes.h"
#include "kq_TestTransport.h"

// Ends the run (a finding) when the condition fails.
#define FUZZ_CHECK(condition)  \
  do {                         \
    if (!(condition)) abort(); \
  } while (0)

// Byte 0 of an input.
struct Case {
  int host;        // bit 0
  int local;       // bit 1: the target's controls are supplied here
  int vehicle;     // bit 2: the tree's root is a vehicle body
  int slot;        // bits 3-4: the received entry (3 counts as 2)
  int later;       // bit 5: the received frame time is later than the stamp
  int near;        // bit 6: the single body touches the root
  int the_single;  // bit 7: the message goes to the single body

  explicit Case(uint8_t b)
      : host(b & 1),
        local((b >> 1) & 1),
        vehicle((b >> 2) & 1),
        slot(((b >> 3) & 3) == 3 ? 2 : (b >> 3) & 3),
        later((b >> 5) & 1),
        near((b >> 6) & 1),
        the_single((b >> 7) & 1) {}
};

// What a body holds that a received state may change. Left out: the boxes
// a placement probe recomputes and the contact partner its overlap test
// names on the bodies below the two it tests (scratch that every frame
// preparation of the collision pass clears).
struct BodyState {
  kqPhysBody body;
  kqM34 transform;

  void Take(const kqPhysBody* b) {
    memcpy(&body, b, sizeof(body));
    transform = *b->transform;
  }
  // Equal to b but for the probe's boxes (and the transform unless asked).
  int Same(const kqPhysBody* b, int with_transform) const {
    kqPhysBody copy;
    memcpy(&copy, b, sizeof(copy));
    copy.box = body.box;
    copy.swept_box = body.swept_box;
    copy.tree_box = body.tree_box;
    copy.contact_partner = body.contact_partner;
    return memcmp(&copy, &body, sizeof(copy)) == 0 &&
           (!with_transform || memcmp(&transform, b->transform, sizeof(kqM34)) == 0);
  }
};

inline int FiniteV3(const kqV3& v) {
  return isfinite(v.v[0]) && isfinite(v.v[1]) && isfinite(v.v[2]);
}

inline int FiniteBody(const kqPhysBody* b) {
  for (int r = 0; r < 4; ++r)
    if (!FiniteV3(b->dyn_matrix.row[r]) || !FiniteV3(b->transform->row[r])) return 0;
  return FiniteV3(b->velocity) && FiniteV3(b->omega);
}

struct SyncScene {
  static const uint32_t kFrame = 480;  // the step the received state is due in
  static const uint32_t kStamp = 400;

  TestSession session;
  kqForm form;
  kqV3 corners[8];
  kqPlane faces[6];
  kqShape shape;
  kqLump* tree[3];
  kqLump* single;
  kqPhysBody* bodies[4];  // the tree's root, its children, the single body
  BodyState initial[4];   // as the scene was made
  BodyState before[4];    // as the input's case left them, before the call
  kqDynVehicle vehicle;
  kqHandlingBlock handling;
  kqDynDrivetrain drivetrain;
  float ratios[12];
  kqDynVehicle vehicle_start;
  uint8_t* message = NULL;

  // Starts the layer and makes the scene once.
  void Start() {
    MemInit(NULL);
    memset(kqgOwner_table, 0, sizeof kqgOwner_table);
    kq_AR_Init();
    kq_Lump_ResetCounters();
    FUZZ_CHECK(kq_Dynamics_Startup() == 0);
    session.Open(1, 2);
    memset(&form, 0, sizeof(form));
    memset(&shape, 0, sizeof(shape));
    form.type = KQ_FORM_ALIGNED_CUBOID;
    form.bounds = kqBBox{{{-0.5f, -0.5f, -0.5f}}, {{0.5f, 0.5f, 0.5f}}};
    form.poly.vertices = corners;
    form.poly.faces = faces;
    FUZZ_CHECK(kq_Form_Create(&form) == 0);
    shape.first = &form;
    Shape_Update(&shape, 0);
    const uint32_t flags = 0x7 | KQ_DYN_FLAG_IN_PHYSICS | KQ_DYN_FLAG_SYNCHRONISED;
    for (int i = 0; i < 3; ++i) {
      tree[i] = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "tree");
      FUZZ_CHECK(kq_DynObject_Create(tree[i], &shape, NULL) == tree[i]);
      tree[i]->matrix.row[3] = kqV3{{0.0f, 1.0f + 1.5f * i, 0.0f}};
    }
    const kqV3 at = {{0.0f, 1.0f, 0.0f}};
    FUZZ_CHECK(kq_DynObjectList_AddObject(kqgDyn_default_list, tree[0], &at, NULL, flags) == 0);
    for (int i = 1; i < 3; ++i) {
      FUZZ_CHECK(kq_DynObject_AttachChild(tree[0], tree[i], NULL, NULL, flags) == 0);
      tree[i]->body->hierarchy_id = static_cast<uint8_t>(i);
    }
    single = kq_Lump_Create(KQ_LUMP_TYPE_NULL, "single");
    FUZZ_CHECK(kq_DynObject_Create(single, &shape, NULL) == single);
    const kqV3 beside = {{5.0f, 1.0f, 0.0f}};
    single->matrix.row[3] = beside;
    FUZZ_CHECK(kq_DynObjectList_AddObject(kqgDyn_default_list, single, &beside, NULL, flags) == 0);
    for (int i = 0; i < 3; ++i) bodies[i] = tree[i]->body;
    bodies[3] = single->body;
    for (kqPhysBody* b : bodies) {
      b->mass = 1.0f;
      b->inverse_mass = 1.0f;
      b->moments = kqV3{{1.0f, 1.0f, 1.0f}};
      b->inverse_moments = b->moments;
      b->dyn_matrix = *b->transform;
      b->state_frame_time = kStamp;
    }
    bodies[0]->net_id = 1;
    bodies[3]->net_id = 2;
    for (int i = 0; i < 4; ++i) initial[i].Take(bodies[i]);

    memset(&vehicle, 0, sizeof(vehicle));
    memset(&handling, 0, sizeof(handling));
    memset(&drivetrain, 0, sizeof(drivetrain));
    vehicle.id = tree[0];
    vehicle.steer_range = 0.6f;
    for (int w = 0; w < 4; ++w) vehicle.wheel_limits[w] = 50.0f;
    vehicle.handling = &handling;
    vehicle.drivetrain = &drivetrain;
    drivetrain.chart_revs = 9000.0f;
    drivetrain.gear_count = 5;
    drivetrain.gear_ratios = &ratios[1];
    for (float& r : ratios) r = 0.25f;
    kqgDynVehicle_list = &vehicle;
    vehicle_start = vehicle;
  }

  // Every body back at its start; the case's flags, the single body's place
  // and the received entry of the target, whose message is the input.
  kqPhysBody* Prepare(const Case& c, const uint8_t* bytes, size_t size) {
    for (int i = 0; i < 4; ++i) {
      memcpy(bodies[i], &initial[i].body, sizeof(kqPhysBody));
      *bodies[i]->transform = initial[i].transform;
    }
    tree[0]->sync_next = single->sync_next = NULL;
    kqgDynSync_incoming = NULL;
    vehicle = vehicle_start;
    uint8_t* info = reinterpret_cast<uint8_t*>(kqgDataDist_session_info);
    info[KQ_DD_SESSION_HOST_FLAGS] = c.host ? 1 : 0;
    kqgMechanics_frame_time = kFrame;
    if (c.vehicle) bodies[0]->flags |= KQ_BODY_VEHICLE;
    if (c.near) {
      const kqV3 touching = {{0.7f, 1.0f, 0.0f}};
      bodies[3]->dyn_matrix.row[3] = touching;
      bodies[3]->transform->row[3] = touching;
    }
    // The boxes as the last collision pass left them.
    ComputeBodyBoxes(bodies[0], bodies[0], NULL);
    ComputeBodyBoxes(bodies[3], bodies[3], NULL);
    kqPhysBody* target = c.the_single ? bodies[3] : bodies[0];
    if (c.local) target->flags |= KQ_BODY_LOCAL_CONTROLS;
    size_t held = size > KQ_DYN_MESSAGE_LENGTH ? size : KQ_DYN_MESSAGE_LENGTH + 1;
    if (size > KQ_DYN_MESSAGE_LENGTH && held < bytes[KQ_DYN_MESSAGE_LENGTH])
      held = bytes[KQ_DYN_MESSAGE_LENGTH];
    message = static_cast<uint8_t*>(calloc(held, 1));
    memcpy(message, bytes, size);
    for (int k = 0; k < 3; ++k) {
      target->recv_msg[k] = message;
      target->recv_frame[k] = 0;
      target->recv_apply[k] = 1;  // never due
    }
    target->recv_frame[c.slot] = c.later ? kStamp + 40 : kStamp - 40;
    target->recv_apply[c.slot] = kFrame - 40;
    for (int i = 0; i < 4; ++i) before[i].Take(bodies[i]);
    return target;
  }

  // Frees the input's message; no body keeps it.
  void Finish() {
    for (kqPhysBody* b : bodies)
      for (void*& m : b->recv_msg) m = NULL;
    free(message);
    message = NULL;
  }

  kqLump* ObjectOf(const Case& c) { return c.the_single ? single : tree[0]; }
  // The bodies of the target object.
  int First(const Case& c) { return c.the_single ? 3 : 0; }
  int End(const Case& c) { return c.the_single ? 4 : 3; }
};

#endif

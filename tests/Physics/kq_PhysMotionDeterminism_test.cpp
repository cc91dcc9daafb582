// The same bytes in both builds: body states after fixed scenarios of the
// jointed solve, the integration, friction with surface bumps and a
// bounce, as hex words. The inputs are float literals and exact poses.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Debug.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_PhysBodies.h"
#include "kq_PhysForce.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysMemory.h"
#include "kq_PhysTouching.h"
#include "kq_Random.h"
#include "kq_TestSupport.h"

using namespace physfix;

namespace {

// Runs four small scenes, each of which appends its final or per-pass body states to a vector of
// float bit patterns, and compares one hash per scene with a stored constant. Comparing bits
// rather than values makes even a last-place rounding difference, or -0 against 0, fail the test.
// The scenes share the global physics memory, so the test sets up the scratch area first, and the
// jointed scenes reset it after each pass. A failed hash prints the words themselves, to show
// where the states part.
uint32_t Word(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

void BodyWords(const kqPhysBody* b, std::vector<uint32_t>* out) {
  for (float f : b->velocity.v) out->push_back(Word(f));
  for (float f : b->omega.v) out->push_back(Word(f));
  for (const kqV3& r : b->transform->row)
    for (float f : r.v) out->push_back(Word(f));
}

// FNV-1a over each word's bytes, lowest first. Taking the bytes by shifts keeps the result
// independent of the machine's byte order, and the unsigned product wraps modulo 2^32 by
// definition.
uint32_t Fnv(const std::vector<uint32_t>& words) {
  uint32_t h = 2166136261u;
  for (uint32_t w : words)
    for (int k = 0; k < 4; k++) h = (h ^ ((w >> (8 * k)) & 0xFF)) * 16777619u;
  return h;
}

// Six words to a line, so a scene's first line holds the first body's velocity and omega and the
// pose rows follow.
std::string Table(const std::vector<uint32_t>& words) {
  std::string s;
  char buf[16];
  for (size_t k = 0; k < words.size(); k++) {
    snprintf(buf, sizeof buf, "0x%08X,%s", words[k], k % 6 == 5 ? "\n" : " ");
    s += buf;
  }
  return s;
}

kqPhysBody* Free(BodySet& set, double mass, D3 moments, D3 at) {
  kqPhysBody* b = set.Add(mass, moments, Identity(at));
  b->time_scale = 1.0f;
  return b;
}

// Makes the pose just reached the start of the next pass. dyn_matrix has to be copied before the
// last line, which expresses the velocity in that new frame.
void EndPass(kqPhysBody* b) {
  kq_PhysScratch_Reset();
  b->joint_system = NULL;
  b->dyn_matrix = *b->transform;
  b->body_velocity = F(ToFrame(D(b->velocity), b->dyn_matrix));
}

void Pendulum(std::vector<uint32_t>* out) {
  BodySet set;
  kqPhysBody* bob = Free(set, 1.0, {0.1, 0.2, 0.3}, {1, 0, 0});
  kqPhysJoint joint;
  memset(&joint, 0, sizeof joint);
  joint.kind = KQ_JOINT_LINEAR_POINT;
  // In the bob's frame; with the bob starting at (1, 0, 0) the anchor lies at the world origin.
  joint.anchor = F({-1, 0, 0});
  bob->world_joint = &joint;
  bob->omega = F({0.5f, 0, 0});
  for (int step = 0; step < 60; step++) {
    // Gravity goes in by hand, 0.3924 per step. It changes only the world velocity, so the
    // body-frame copy is rebuilt before the solve.
    bob->velocity.v[1] -= 9.81f * 0.04f;
    bob->body_velocity = F(ToFrame(D(bob->velocity), bob->dyn_matrix));
    kq_Phys_SolveHierarchy(bob, 0.04f);
    EndPass(bob);
  }
  BodyWords(bob, out);
}

void Spinner(std::vector<uint32_t>* out) {
  BodySet set;
  kqPhysBody* b = Free(set, 3.0, {1, 2, 4}, {0, 0, 0});
  b->com = F({0.125f, 0, 0});
  b->omega = F({3, 0.5f, 1});
  for (int step = 0; step < 100; step++) {
    IntegrateAngular(b, 0.04f);
    b->dyn_matrix = *b->transform;
  }
  BodyWords(b, out);
  // The length of this omega is about 72.3, so one 0.04 step turns the body by roughly 2.9
  // radians.
  b->omega = F({60, -20, 35});  // many sub-steps
  IntegrateAngular(b, 0.04f);
  BodyWords(b, out);
}

void Hinge(std::vector<uint32_t>* out) {
  BodySet set;
  kqPhysBody* parent = Free(set, 4.0, {1, 2, 2}, {0, 0, 0});
  kqPhysBody* child = Free(set, 1.0, {0.5f, 0.25f, 0.5f}, {1, 0, 0});
  Attach(parent, child);
  kqPhysJoint joint;
  memset(&joint, 0, sizeof joint);
  joint.kind = 0x203;
  // Both anchors start at the same world point: 1 - 0.5 for the child and 0 + 0.5 for the parent
  // give (0.5, 0, 0).
  joint.anchor = F({-0.5f, 0, 0});
  joint.parent_anchor = F({0.5f, 0, 0});
  joint.hinge_axis = joint.parent_hinge_axis = F({0, 0, 1});
  joint.ang_axis1 = F({1, 0, 0});
  joint.ang_axis2 = F({0, 1, 0});
  child->parent_joint = &joint;
  parent->omega = F({0.25f, 1, -2});
  child->omega = F({-1, 2, 0.5f});
  child->velocity = child->body_velocity = F({1, 0.5f, 0});
  for (int step = 0; step < 20; step++) {
    kq_Phys_SolveHierarchy(parent, 0.04f);
    // The steps of EndPass are written out here because two bodies share one solve, and the
    // scratch area is reset once, after both have dropped their joint_system.
    for (kqPhysBody* b : {parent, child}) {
      b->joint_system = NULL;
      b->dyn_matrix = *b->transform;
      b->body_velocity = F(ToFrame(D(b->velocity), b->dyn_matrix));
    }
    kq_PhysScratch_Reset();
  }
  BodyWords(parent, out);
  BodyWords(child, out);
}

void FrictionAndBounce(std::vector<uint32_t>* out) {
  // The substance table is global, so it is copied here and put back at the end; otherwise it
  // would keep a pointer to the local ground.
  kqSubstance* saved[KQ_SUBSTANCE_SLOTS];
  memcpy(saved, kqgSubstances, sizeof saved);
  memset(kqgSubstances, 0, sizeof kqgSubstances);
  kqSubstance ground;
  memset(&ground, 0, sizeof ground);
  ground.sliding_friction = 0.5f;
  ground.restitution = 1.0f;
  ground.bump_magnitude = 0.002f;
  ground.bump_wavelength = 0.05f;
  kqgSubstances[0] = &ground;
  // A fixed seed makes the random sequence the same on every run.
  kq_SetRandomSeed(12345);
  kqTouchingPair records[10];
  BodySet set;
  kqLump lump;
  memset(&lump, 0, sizeof lump);
  kqPhysBody* box = Free(set, 10.0, {1, 1.5f, 2}, {0, 0.5f, 0});
  box->lump = &lump;
  lump.body = box;
  box->touching_pairs = records;
  box->velocity = box->body_velocity = F({2, -3, 0.5f});
  box->omega = F({0.25f, 0.5f, -0.125f});
  kqContactRow r;
  memset(&r, 0, sizeof r);
  r.type = 1;
  r.bodyA = box;
  r.normalA = F({0, 1, 0});
  r.pointA = F({0.25f, -0.5f, 0.125f});
  // Point cross normal, here (-0.125, 0, 0.25).
  r.responseA = F(Cross(D(r.pointA), D(r.normalA)));
  for (int pass = 0; pass < 4; pass++) {
    kqgPairs_pending = 1;
    ResolveAllTouchingPairs(box);
    box->velocity.v[1] -= 9.81f * 0.04f;
    box->body_velocity = box->velocity;
    if (box->velocity.v[1] < 0) {
      // Mass times approach speed: a fall at 3 gives an impulse of 30. A box that is already
      // rising gets none.
      float x = -box->velocity.v[1] * 10.0f;
      r.type = 1;
      // Starts the saved friction rows afresh, so that rows of an earlier pass are not applied
      // again.
      kqgFriction_row_count = 0;
      ApplyContactImpulses(&r, &x, 1);
      ApplySavedFriction();
    }
    // Recorded in every pass, so the table also shows the pass in which a difference begins.
    BodyWords(box, out);
  }
  kqgPairs_pending = 0;
  memcpy(kqgSubstances, saved, sizeof saved);
}

TEST(PhysMotionDeterminism, BodyStatesAreTheSameInBothBuilds) {
  kqFatalErrorHandler saved = kqgFatal_error_handler;
  kqgFatal_error_handler = RecordFatal;
  g_fatal = FatalRecord();
  kq_PhysMemory_Init();
  std::vector<uint8_t> scratch(1 << 16);
  // An installed area is taken up only by the next attach, so this has to precede it.
  kq_PhysScratch_Install(scratch.data(), (uint32_t)scratch.size(), NULL);
  kq_PhysScratch_Attach();
  std::vector<uint32_t> pendulum, spinner, hinge, contact;
  Pendulum(&pendulum);
  Spinner(&spinner);
  Hinge(&hinge);
  FrictionAndBounce(&contact);
  kq_PhysScratch_Reset();
  kq_PhysScratch_Detach();
  // Makes the physics memory forget the vector's storage before the vector is destroyed.
  kq_PhysScratch_Install(NULL, 0, NULL);
  kq_PhysMemory_Shutdown();
  // A reported error would not stop the scenes, since the handler only records it, so the count is
  // checked as well.
  EXPECT_EQ(g_fatal.count, 0);
  kqgFatal_error_handler = saved;
  EXPECT_EQ(Fnv(pendulum), 1383080185u) << Table(pendulum);
  EXPECT_EQ(Fnv(spinner), 1522780380u) << Table(spinner);
  EXPECT_EQ(Fnv(hinge), 3105104045u) << Table(hinge);
  EXPECT_EQ(Fnv(contact), 4041338620u) << Table(contact);
}

}  // namespace

// Applies 60-row buffers of contact impulses between pairs of free bodies
// with ApplyContactImpulse, against a loop written here that adds
// x (1/m) n and x k to both bodies and recomputes their world velocities;
// then ApplyContactImpulses with the friction buffer and the touching pairs
// at work, and ApplySavedFriction over 300 saved rows. Prints ns per row
// and, for the first, the ratio (engine / reference; under 1 the engine is
// faster).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_DynSubstances.h"
#include "kq_Lump.h"
#include "kq_PhysForce.h"
#include "kq_PhysImpulse.h"
#include "kq_PhysMemory.h"
#include "kq_PhysTouching.h"
#include "kq_PhysTypes.h"

namespace {

// Times how contact impulses and saved friction are applied to a set of linked bodies. MakeScene
// builds the bodies and the row buffers once, and main points the engine's friction and substance
// globals at its own tables before running three measurements on that scene. The bodies are never
// put back to their starting velocities, so motion carries over from one run and measurement to
// the next. One pass over all buffers covers 60 x 200 = 12,000 rows, the divisor for the first two
// results.
enum { kRows = 60, kBuffers = 200, kBodies = 40 };

// The parts point at each other: bodies at lumps, ends and pairs, rows at bodies. Moving a Scene
// keeps the vectors' storage and so the pointers, but a copy would still point into the original,
// and resizing bodies, lumps, ends or pairs would leave pointers dangling.
struct Scene {
  std::vector<kqPhysBody> bodies;
  std::vector<kqLump> lumps;
  std::vector<kqM34> ends;
  std::vector<kqTouchingPair> pairs;
  std::vector<std::vector<kqContactRow>> buffers;
  // One value per row position, shared by all buffers.
  std::vector<float> impulse;
};

kqV3 Random(std::mt19937& rng, float scale) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Braced initialisers are evaluated left to right, so the draws land in x, y, z order and a seed
  // gives the same scene again.
  return kqV3{{u(rng) * scale, u(rng) * scale, u(rng) * scale}};
}
// The length must not be zero, since it is the divisor.
kqV3 Unit(kqV3 v) {
  const float l = sqrtf(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
  return kqV3{{v.v[0] / l, v.v[1] / l, v.v[2] / l}};
}

Scene MakeScene(std::mt19937& rng) {
  Scene s;
  s.bodies.resize(kBodies);
  s.lumps.resize(kBodies);
  s.ends.resize(kBodies);
  s.pairs.resize(kBodies * KQ_TOUCHING_PAIRS_PER_BODY);
  for (int k = 0; k < kBodies; k++) {
    kqPhysBody& b = s.bodies[k];
    memset(&b, 0, sizeof b);
    memset(&s.lumps[k], 0, sizeof s.lumps[k]);
    b.lump = &s.lumps[k];
    s.lumps[k].body = &b;
    // Builds a right-handed orthonormal frame: y0 loses its part along x, and z is x cross y. With
    // x = (1,0,0) and y0 = (0.6,0.8,0), d is 0.6, y becomes (0,1,0) and z (0,0,1).
    const kqV3 x = Unit(Random(rng, 1)), y0 = Random(rng, 1);
    const float d = x.v[0] * y0.v[0] + x.v[1] * y0.v[1] + x.v[2] * y0.v[2];
    const kqV3 y = Unit(kqV3{{y0.v[0] - d * x.v[0], y0.v[1] - d * x.v[1], y0.v[2] - d * x.v[2]}});
    const kqV3 z = {{x.v[1] * y.v[2] - x.v[2] * y.v[1], x.v[2] * y.v[0] - x.v[0] * y.v[2],
                     x.v[0] * y.v[1] - x.v[1] * y.v[0]}};
    b.dyn_matrix = kqM34{{x, y, z, Random(rng, 10)}};
    s.ends[k] = b.dyn_matrix;
    b.transform = &s.ends[k];
    // Masses cycle through 1 to 5, so body 7 has mass 3.
    b.mass = 1.0f + k % 5;
    b.inverse_mass = 1.0f / b.mass;
    b.inverse_moments = kqV3{{0.5f, 0.7f, 0.9f}};
    // Reciprocals of the inverse moments above; the two lines must be changed together.
    b.moments = kqV3{{2.0f, 1.0f / 0.7f, 1.0f / 0.9f}};
    b.body_velocity = Random(rng, 2);
    b.touching_pairs = &s.pairs[k * KQ_TOUCHING_PAIRS_PER_BODY];
    // A ring of one: the body is its own next member.
    b.ring_next = &b;
  }
  std::uniform_int_distribution<int> pick(0, kBodies - 1);
  s.buffers.resize(kBuffers);
  for (auto& buffer : s.buffers) {
    for (int i = 0; i < kRows; i++) {
      kqContactRow r;
      memset(&r, 0, sizeof r);
      const int a = pick(rng);
      // Steps 1 to 39 places on from a, wrapping at 40, so a body never meets itself. With a = 39
      // and a draw of 39 the step is 1 and b is 0.
      const int b = (a + 1 + pick(rng) % (kBodies - 1)) % kBodies;
      // Every fourth row, 15 of the 60, is of type 1 and has no second body; the other 45 join two
      // bodies.
      r.type = i % 4 == 0 ? 1 : 6;
      r.bodyA = &s.bodies[a];
      r.bodyB = r.type == 1 ? NULL : &s.bodies[b];
      r.fraction = 0.5f;
      r.pointA = Random(rng, 0.5f);
      r.pointB = Random(rng, 0.5f);
      r.normalA = Unit(Random(rng, 1));
      r.normalB = Unit(Random(rng, 1));
      // The responses are drawn at random and not derived from points, normals and moments, so the
      // resulting motion is not physical. Only the cost of applying them is measured.
      r.responseA = Random(rng, 0.3f);
      r.responseB = Random(rng, 0.3f);
      buffer.push_back(r);
    }
  }
  s.impulse.resize(kRows);
  // The absolute value plus 0.01 keeps each impulse positive, between 0.01 and about 0.11.
  for (float& x : s.impulse) x = 0.01f + fabsf(Random(rng, 0.1f).v[0]);
  return s;
}

// The reference: both bodies take x (1/m) n and x k, then their world
// velocities are taken again from the body-frame ones.
void ReferenceApply(const std::vector<kqContactRow>& rows, const float* impulse) {
  for (size_t i = 0; i < rows.size(); i++) {
    const kqContactRow& r = rows[i];
    const float x = impulse[i];
    kqPhysBody* A = r.bodyA;
    for (int k = 0; k < 3; k++) {
      // With x = 0.1, mass 2 and a normal of (0,0,1), the third component gains 0.1 x 0.5 = 0.05.
      A->body_velocity.v[k] += x * A->inverse_mass * r.normalA.v[k];
      A->omega.v[k] += x * r.responseA.v[k];
    }
    // Each world component mixes all three body-frame ones, so this has to wait until the loop
    // above has finished.
    for (int k = 0; k < 3; k++)
      A->velocity.v[k] = A->body_velocity.v[0] * A->dyn_matrix.row[0].v[k] +
                         A->body_velocity.v[1] * A->dyn_matrix.row[1].v[k] +
                         A->body_velocity.v[2] * A->dyn_matrix.row[2].v[k];
    // Rows of type 1 have a null bodyB and change only A. B takes the impulse with the opposite
    // sign.
    if (kqPhysBody* B = r.bodyB) {
      for (int k = 0; k < 3; k++) {
        B->body_velocity.v[k] -= x * B->inverse_mass * r.normalB.v[k];
        B->omega.v[k] -= x * r.responseB.v[k];
      }
      for (int k = 0; k < 3; k++)
        B->velocity.v[k] = B->body_velocity.v[0] * B->dyn_matrix.row[0].v[k] +
                           B->body_velocity.v[1] * B->dyn_matrix.row[1].v[k] +
                           B->body_velocity.v[2] * B->dyn_matrix.row[2].v[k];
    }
  }
}

}  // namespace

int main() {
  std::mt19937 rng(11);
  Scene s = MakeScene(rng);
  static kqContactRow friction[KQ_PHYS_FRICTION_ROWS];
  kqgFriction_rows = friction;
  static kqSubstance bouncy;
  bouncy.restitution = 0.5f;
  bouncy.sliding_friction = 0.6f;
  bouncy.static_friction = 0.8f;
  kqgSubstances[0] = &bouncy;
  const double rows = double(kRows) * kBuffers;
  printf("Impulses of %d buffers of %d contact rows on %d bodies, per row\n", kBuffers, kRows,
         kBodies);
  const auto times = BenchInterleaved({[&] {
                                         for (auto& b : s.buffers)
                                           for (int i = 0; i < kRows; i++)
                                             ApplyContactImpulse(&b[i], s.impulse[i]);
                                       },
                                       [&] {
                                         for (auto& b : s.buffers)
                                           ReferenceApply(b, s.impulse.data());
                                       }});
  BenchPrintRatio("ApplyContactImpulse", "plain loop", times[0], times[1], rows);
  // The whole applier: the rows keep their types (a finished flag would
  // skip them next time), friction saving and touching pairs included.
  std::vector<std::vector<kqContactRow>> fresh = s.buffers;
  const auto full = BenchInterleaved({[&] {
    for (size_t k = 0; k < s.buffers.size(); k++) {
      // Emptied before each buffer so that friction rows and touching pairs do not pile up from
      // one buffer to the next. These resets and the row copy below count in the measured time.
      kqgFriction_row_count = 0;
      for (int b = 0; b < kBodies; b++) s.bodies[b].touching_count = 0;
      memcpy(s.buffers[k].data(), fresh[k].data(), kRows * sizeof(kqContactRow));
      ApplyContactImpulses(s.buffers[k].data(), s.impulse.data(), kRows);
    }
  }});
  printf("%-44s engine %8.2f ns\n", "ApplyContactImpulses (friction, pairs)",
         BenchSummarise(full[0]).median / rows * 1e9);
  // 300 saved rows of friction.
  for (int k = 0; k < KQ_PHYS_FRICTION_ROWS; k++) {
    // Spreads the index over the buffers: k = 125 takes row 5 of buffer 2.
    friction[k] = s.buffers[k / kRows][k % kRows];
    friction[k].fraction = 0.05f;
  }
  std::vector<kqContactRow> saved(friction, friction + KQ_PHYS_FRICTION_ROWS);
  const auto fr = BenchInterleaved({[&] {
    for (int rep = 0; rep < 20; rep++) {
      // Rows and count are both restored before each call, so all 20 repetitions start from the
      // same input. The copy is part of the time, and the divisor below includes the 20.
      memcpy(friction, saved.data(), sizeof friction);
      kqgFriction_row_count = KQ_PHYS_FRICTION_ROWS;
      ApplySavedFriction();
    }
  }});
  printf("%-44s engine %8.2f ns\n", "ApplySavedFriction over 300 rows",
         BenchSummarise(fr[0]).median / (20.0 * KQ_PHYS_FRICTION_ROWS) * 1e9);
  // Leaves the engine's globals without pointers to main's tables.
  kqgFriction_rows = NULL;
  kqgSubstances[0] = NULL;
  return 0;
}

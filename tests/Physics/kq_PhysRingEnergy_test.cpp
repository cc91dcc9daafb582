// Kinetic energy per unit mass of body rings: the named cases, then random
// rings with jointed children and merged bodies against a sum in doubles.
#include "kq_PhysWorldColl.h"

#include <gtest/gtest.h>
#include <math.h>

#include <deque>
#include <random>

#include "kq_PhysContactSupport.h"

namespace {

kqPhysBody MakeBody(float mass, kqV3 v, kqV3 w, kqV3 moments) {
  kqPhysBody b = {};
  b.mass = mass;
  b.velocity = v;
  b.omega = w;
  b.moments = moments;
  b.ring_next = &b;
  return b;
}

TEST(PhysRingEnergy, NamedCases) {
  kqPhysBody lone = MakeBody(2, V(1, 0, 0), V(0, 0, 0), V(1, 1, 1));
  lone.ring_next = &lone;
  EXPECT_EQ(1.0f, kq_PhysBody_KineticEnergy(&lone));
  // Spin alone: Ix wx^2 + Iy wy^2 + Iz wz^2, no factor one half.
  kqPhysBody spinning = MakeBody(1, V(0, 0, 0), V(1, 1, 1), V(1, 2, 3));
  spinning.ring_next = &spinning;
  EXPECT_EQ(6.0f, BodyEnergyTerm(&spinning));
  EXPECT_EQ(6.0f, kq_PhysBody_KineticEnergy(&spinning));
  // A merged child adds its mass but no energy.
  kqPhysBody parent = MakeBody(2, V(1, 0, 0), V(0, 0, 0), V(1, 1, 1));
  kqPhysBody child = MakeBody(2, V(3, 0, 0), V(0, 0, 0), V(1, 1, 1));
  parent.ring_next = &parent;
  parent.first_child = &child;
  child.flags = KQ_BODY_MERGED;
  EXPECT_EQ(0.5f, kq_PhysBody_KineticEnergy(&parent));
  float mass = 0.0f;
  EXPECT_EQ(2.0f, BodyTreeEnergy(&parent, &mass));
  EXPECT_EQ(4.0f, mass);
  // Unmerged, the child's energy counts: (2 + 18) / 4.
  child.flags = 0;
  EXPECT_EQ(5.0f, kq_PhysBody_KineticEnergy(&parent));
  // A ring of two visits both once, from either one.
  kqPhysBody a = MakeBody(1, V(2, 0, 0), V(0, 0, 0), V(0, 0, 0));
  kqPhysBody b = MakeBody(3, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0));
  a.ring_next = &b;
  b.ring_next = &a;
  EXPECT_EQ(1.0f, kq_PhysBody_KineticEnergy(&a));
  EXPECT_EQ(1.0f, kq_PhysBody_KineticEnergy(&b));
  // A NULL ring link ends the walk.
  a.ring_next = NULL;
  EXPECT_EQ(4.0f, kq_PhysBody_KineticEnergy(&a));
  // No mass: 0, never 0/0.
  kqPhysBody massless = MakeBody(0, V(1, 0, 0), V(0, 0, 0), V(0, 0, 0));
  massless.ring_next = &massless;
  EXPECT_EQ(0.0f, kq_PhysBody_KineticEnergy(&massless));
  kqPhysBody negative = MakeBody(-1, V(1, 0, 0), V(0, 0, 0), V(0, 0, 0));
  negative.ring_next = &negative;
  EXPECT_EQ(0.0f, kq_PhysBody_KineticEnergy(&negative));
}

// Energy of a tree in doubles: 1/2 m v^2 + 1/2 I w^2 per unmerged body.
double TreeEnergy(const kqPhysBody* b, double* mass) {
  *mass += b->mass;
  double e = 0.0;
  if (!(b->flags & KQ_BODY_MERGED)) {
    const D3 v = ToD(b->velocity), w = ToD(b->omega), I = ToD(b->moments);
    e = 0.5 * b->mass * Dot(v, v) + 0.5 * (I.x * w.x * w.x + I.y * w.y * w.y + I.z * w.z * w.z);
  }
  for (const kqPhysBody* c = b->first_child; c; c = c->next) e += TreeEnergy(c, mass);
  return e;
}

TEST(PhysRingEnergy, RandomRingsAgreeWithASumInDoubles) {
  std::mt19937 rng(219);
  std::uniform_real_distribution<float> speed(-20.0f, 20.0f), positive(0.1f, 50.0f);
  for (int run = 0; run < 500; run++) {
    std::deque<kqPhysBody> bodies;  // stable addresses
    const int roots = 1 + (int)(rng() % 5);
    std::vector<kqPhysBody*> ring;
    for (int r = 0; r < roots; r++) {
      bodies.push_back(MakeBody(positive(rng), V(speed(rng), speed(rng), speed(rng)),
                                V(speed(rng), speed(rng), speed(rng)),
                                V(positive(rng), positive(rng), positive(rng))));
      ring.push_back(&bodies.back());
      // A few descendants, some merged, two levels deep.
      kqPhysBody* parent = ring.back();
      const int children = (int)(rng() % 4);
      for (int c = 0; c < children; c++) {
        bodies.push_back(MakeBody(positive(rng), V(speed(rng), speed(rng), speed(rng)),
                                  V(speed(rng), speed(rng), speed(rng)),
                                  V(positive(rng), positive(rng), positive(rng))));
        kqPhysBody* child = &bodies.back();
        if (rng() % 3 == 0) child->flags = KQ_BODY_MERGED;
        child->next = parent->first_child;
        parent->first_child = child;
        if (rng() % 2) parent = child;
      }
    }
    for (size_t i = 0; i < ring.size(); i++) ring[i]->ring_next = ring[(i + 1) % ring.size()];
    double energy = 0.0, mass = 0.0;
    for (kqPhysBody* b : ring) energy += TreeEnergy(b, &mass);
    const double want = 2.0 * energy / mass;  // the term is twice the energy
    const float got = kq_PhysBody_KineticEnergy(ring[rng() % ring.size()]);
    ASSERT_NEAR(want, got, 1e-5 * want) << "run " << run;
  }
}

}  // namespace

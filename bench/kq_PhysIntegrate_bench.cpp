// Integrates 10,000 free bodies (and 1,000, which stay in the cache: the
// body record is 716 bytes, so 10,000 of them measure memory as much as
// the integrator) over one 0.04 s step (IntegrateAngular then
// IntegrateLinear) at a slow spin, where every body takes the one-step path,
// and at a fast spin, where each takes several midpoint sub-steps. The
// reference, when its headers are found, is Bullet's
// btTransformUtil::integrateTransform on the same bodies (exponential map
// with a quaternion, then the translation). Prints ns per body and, for the
// one-step path, the ratio (engine / reference; under 1 the engine is
// faster).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_PhysHierarchy.h"
#include "kq_PhysTypes.h"

#ifdef KQ_BENCH_HAVE_BULLET
#include <LinearMath/btTransformUtil.h>
#endif

namespace {

struct Scene {
  std::vector<kqPhysBody> bodies;
  std::vector<kqM34> ends;
#ifdef KQ_BENCH_HAVE_BULLET
  std::vector<btTransform> from, to;
  std::vector<btVector3> v, w;
#endif
};

// Bodies at random places with random spins of the given size (rad/s).
Scene MakeScene(int kBodies, float spin, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Scene s;
  s.bodies.resize(kBodies);
  s.ends.resize(kBodies);
  for (int k = 0; k < kBodies; k++) {
    kqPhysBody& b = s.bodies[k];
    memset(&b, 0, sizeof b);
    const kqM34 pose = {
        {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{u(rng) * 50, u(rng) * 50, u(rng)}}}};
    b.dyn_matrix = pose;
    s.ends[k] = pose;
    b.transform = &s.ends[k];
    b.time_scale = 1.0f;
    b.moments = kqV3{{1.0f + u(rng) * 0.5f, 1.5f + u(rng) * 0.5f, 2.0f + u(rng) * 0.5f}};
    for (int i = 0; i < 3; i++) b.inverse_moments.v[i] = 1.0f / b.moments.v[i];
    b.velocity = kqV3{{u(rng) * 5, u(rng) * 5, u(rng) * 5}};
    kqV3 w = {{u(rng), u(rng), u(rng)}};
    const float len = sqrtf(w.v[0] * w.v[0] + w.v[1] * w.v[1] + w.v[2] * w.v[2]);
    for (int i = 0; i < 3; i++) b.omega.v[i] = w.v[i] / len * spin;
  }
#ifdef KQ_BENCH_HAVE_BULLET
  for (const kqPhysBody& b : s.bodies) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(
        btVector3(b.dyn_matrix.row[3].v[0], b.dyn_matrix.row[3].v[1], b.dyn_matrix.row[3].v[2]));
    s.from.push_back(t);
    s.to.push_back(t);
    s.v.push_back(btVector3(b.velocity.v[0], b.velocity.v[1], b.velocity.v[2]));
    s.w.push_back(btVector3(b.omega.v[0], b.omega.v[1], b.omega.v[2]));
  }
#endif
  return s;
}

void RunEngine(Scene& s) {
  for (kqPhysBody& b : s.bodies) {
    IntegrateAngular(&b, 0.04f);
    IntegrateLinear(&b, 0.04f);
  }
}

#ifdef KQ_BENCH_HAVE_BULLET
void RunBullet(Scene& s) {
  for (size_t k = 0; k < s.from.size(); k++)
    btTransformUtil::integrateTransform(s.from[k], s.v[k], s.w[k], btScalar(0.04), s.to[k]);
}
#endif

}  // namespace

int main() {
  std::mt19937 rng(7);
  printf("Integration of free bodies over one step, per body\n");
  struct Run {
    const char* what;
    int bodies;
    float spin;
  };
  const Run runs[] = {{"10000 bodies, slow spin (one step)", 10000, 1.5f},
                      {"10000 bodies, fast spin (sub-steps)", 10000, 20.0f},
                      {"1000 bodies, slow spin (one step)", 1000, 1.5f}};
  for (const Run& run : runs) {
    const int kBodies = run.bodies;
    Scene s = MakeScene(kBodies, run.spin, rng);
    std::vector<std::function<void()>> contenders = {[&] { RunEngine(s); }};
#ifdef KQ_BENCH_HAVE_BULLET
    contenders.push_back([&] { RunBullet(s); });
#endif
    const auto times = BenchInterleaved(contenders);
#ifdef KQ_BENCH_HAVE_BULLET
    BenchPrintRatio(run.what, "integrateTransform", times[0], times[1], kBodies);
#else
    printf("%-44s engine %8.2f ns (no reference headers)\n", run.what,
           BenchSummarise(times[0]).median / kBodies * 1e9);
#endif
  }
  return 0;
}

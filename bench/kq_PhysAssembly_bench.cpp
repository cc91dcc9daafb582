// Builds packed constraint systems of 8, 32, 64 and 152 rows on rings of 2
// to 8 bodies (a quarter joint rows, a quarter angular rows, the rest
// contacts, some against the world) with the engine's assembly, against a
// reference written here that forms each row's 12-entry Jacobian (linear
// and angular parts for each of its two bodies), scales it by the inverse
// mass matrix, and fills every entry of the lower triangle of J M^-1 J^T
// from the bodies two rows share. Both are checked to agree first. Prints
// the time per entry and the ratio (engine / reference; under 1 the engine
// is faster).
#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_PhysAssembly.h"
#include "kq_PhysTypes.h"

namespace {

struct Scene {
  std::vector<kqPhysBody> bodies;
  std::vector<kqContactRow> rows;
  std::vector<kqContactRow*> pointers;
};

kqV3 Random(std::mt19937& rng, float scale) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  return kqV3{{u(rng) * scale, u(rng) * scale, u(rng) * scale}};
}

kqV3 Unit(kqV3 v) {
  const float l = sqrtf(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
  return kqV3{{v.v[0] / l, v.v[1] / l, v.v[2] / l}};
}

Scene MakeScene(int n, int body_count, std::mt19937& rng) {
  Scene s;
  s.bodies.resize(body_count);
  std::uniform_real_distribution<float> mass(0.5f, 4.0f);
  for (kqPhysBody& b : s.bodies) {
    memset(&b, 0, sizeof b);
    b.inverse_mass = 1.0f / mass(rng);
    b.inverse_moments = kqV3{{1.0f / mass(rng), 1.0f / mass(rng), 1.0f / mass(rng)}};
  }
  s.rows.resize(n);
  for (int i = 0; i < n; i++) {
    kqContactRow& r = s.rows[i];
    memset(&r, 0, sizeof r);
    const int kind = i % 4;  // 0 joint, 1 angular, 2 and 3 contacts
    r.type = kind == 0 ? KQ_ROW_LINEAR : kind == 1 ? KQ_ROW_ANGULAR : KQ_ROW_VERTEX_FACE;
    const int a = (int)(rng() % body_count);
    r.bodyA = &s.bodies[a];
    const bool world = kind == 3 && rng() % 2 == 0;
    if (!world && body_count > 1) {
      int b = (int)(rng() % (body_count - 1));
      if (b >= a) b++;
      r.bodyB = &s.bodies[b];
    } else {
      r.type = kind == 1 ? KQ_ROW_ANGULAR : KQ_ROW_WORLD_POINT_FACE;
    }
    r.pointA = Random(rng, 1.0f);
    r.pointB = Random(rng, 1.0f);
    r.normalA = Unit(Random(rng, 1.0f));
    r.normalB = Unit(Random(rng, 1.0f));
    s.pointers.push_back(&r);
  }
  return s;
}

// The reference: J_i = [lA, aA, lB, aB] per row, W_i = M^-1 J_i, and
// A[i][j] = sum over the bodies rows i and j share of J_j . W_i.
struct RefRow {
  int a, b;  // body indices, -1 for none
  float J[12];
  float W[12];
};

void Reference(const Scene& s, std::vector<RefRow>& work, float* out) {
  const int n = (int)s.rows.size();
  const kqPhysBody* base = s.bodies.data();
  for (int i = 0; i < n; i++) {
    const kqContactRow& r = s.rows[i];
    RefRow& w = work[i];
    w.a = (int)(r.bodyA - base);
    w.b = r.bodyB ? (int)(r.bodyB - base) : -1;
    const bool angular = (r.type & KQ_ROW_BIT_ANGULAR) != 0;
    for (int side = 0; side < 2; side++) {
      const kqV3& p = side ? r.pointB : r.pointA;
      const kqV3& nn = side ? r.normalB : r.normalA;
      const float sign = side ? -1.0f : 1.0f;
      float* J = w.J + side * 6;
      for (int k = 0; k < 3; k++) J[k] = angular ? 0.0f : sign * nn.v[k];
      if (angular) {
        for (int k = 0; k < 3; k++) J[3 + k] = sign * nn.v[k];
      } else {
        J[3] = sign * (p.v[1] * nn.v[2] - p.v[2] * nn.v[1]);
        J[4] = sign * (p.v[2] * nn.v[0] - p.v[0] * nn.v[2]);
        J[5] = sign * (p.v[0] * nn.v[1] - p.v[1] * nn.v[0]);
      }
      const int body = side ? w.b : w.a;
      if (body < 0) {
        for (int k = 0; k < 6; k++) w.W[side * 6 + k] = 0.0f;
        continue;
      }
      const kqPhysBody& bd = base[body];
      for (int k = 0; k < 3; k++) w.W[side * 6 + k] = bd.inverse_mass * J[k];
      for (int k = 0; k < 3; k++) w.W[side * 6 + 3 + k] = bd.inverse_moments.v[k] * J[3 + k];
    }
  }
  for (int i = 0; i < n; i++) {
    const RefRow& ri = work[i];
    float* line = out + i * (i + 1) / 2;
    for (int j = 0; j <= i; j++) {
      const RefRow& rj = work[j];
      float sum = 0.0f;
      for (int si = 0; si < 2; si++) {
        const int body = si ? ri.b : ri.a;
        if (body < 0) continue;
        const float* W = ri.W + si * 6;
        for (int sj = 0; sj < 2; sj++) {
          if ((sj ? rj.b : rj.a) != body) continue;
          const float* J = rj.J + sj * 6;
          sum += W[0] * J[0] + W[1] * J[1] + W[2] * J[2] + W[3] * J[3] + W[4] * J[4] + W[5] * J[5];
        }
      }
      line[j] = sum;
    }
  }
}

}  // namespace

// An argument (a row count) measures that size alone.
int main(int argc, char** argv) {
  std::mt19937 rng(2026);
  std::vector<int> sizes = {8, 32, 64, 152};
  if (argc > 1) sizes = {atoi(argv[1])};
  printf(
      "Constraint system assembly: packed J M^-1 J^T, engine against a 12-entry Jacobian "
      "reference\n");
  for (int n : sizes) {
    for (int body_count : {2, 8}) {
      Scene scene = MakeScene(n, body_count, rng);
      const int entries = n * (n + 1) / 2;
      std::vector<float> engine(entries), reference(entries);
      std::vector<RefRow> work(n);
      kq_BuildConstraintSystem(engine.data(), 152, scene.pointers.data(), n, 0, 0);
      Reference(scene, work, reference.data());
      double worst = 0.0;
      for (int k = 0; k < entries; k++) {
        const double d = fabs((double)engine[k] - reference[k]) / (1.0 + fabs(reference[k]));
        if (d > worst) worst = d;
      }
      if (worst > 1e-4) {
        printf("n %d, %d bodies: engine and reference disagree (%.3g)\n", n, body_count, worst);
        return 1;
      }
      const int loops = 2000000 / entries + 1;
      volatile float sink = 0.0f;
      const std::vector<std::vector<double>> times = BenchInterleaved(
          {[&] {
             for (int k = 0; k < loops; k++)
               kq_BuildConstraintSystem(engine.data(), 152, scene.pointers.data(), n, 0, 0);
             sink = sink + engine[entries - 1];
           },
           [&] {
             for (int k = 0; k < loops; k++) Reference(scene, work, reference.data());
             sink = sink + reference[entries - 1];
           }});
      char what[64];
      snprintf(what, sizeof what, "n %3d on %d bodies, per entry", n, body_count);
      BenchPrintRatio(what, "Jacobian reference", times[0], times[1], (double)loops * entries);
    }
  }
  return 0;
}

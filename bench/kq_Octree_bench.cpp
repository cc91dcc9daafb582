// Octree queries per second over a terrain of 100,352 faces (four models of
// 25,088) for query boxes of three sizes standing on it, against a brute-force test of
// every face with the same triangle test (ratio: octree rate / brute-force
// rate); then the octree's triangle-box test alone against a straightforward
// separating-axis triangle-box test written here (the octree test's speed
// as a share of the other's, median and range over interleaved
// repetitions). The counts of faces found must agree first.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Model.h"
#include "kq_ModelFaces.h"
#include "kq_BenchTerrain.h"
#include "kq_Octree.h"
#include "kq_OctreeLocal.h"

namespace {

using namespace bench_terrain;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The terrain and its octree: kq_BenchTerrain.h.

int CountFace(kqOctreeFaceGroup*, int, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

int BruteForce(kqModel* const models[kModels], const kqBBox& box) {
  int found = 0;
  for (int g = 0; g < kModels; g++) {
    const int n = kq_Model_GetFaceCount(models[g]);
    for (int f = 0; f < n; f++) {
      kqV3 v[3];
      kq_Model_GetFaceVertices(models[g], f, &v[0], &v[1], &v[2]);
      found += Octree_TriangleMeetsBox(&v[0], &v[1], &v[2], &box);
    }
  }
  return found;
}

// The separating-axis triangle-box test: the three box normals, the
// triangle's normal and the nine cross products of the box axes with the
// triangle's edges, each projection compared with the box's radius.
int SeparatingAxisTriangleBox(const kqV3* a, const kqV3* b, const kqV3* c, const kqBBox* box) {
  float centre[3], half[3], v[3][3];
  for (int i = 0; i < 3; i++) {
    centre[i] = (box->min.v[i] + box->max.v[i]) * 0.5f;
    half[i] = (box->max.v[i] - box->min.v[i]) * 0.5f;
    v[0][i] = a->v[i] - centre[i];
    v[1][i] = b->v[i] - centre[i];
    v[2][i] = c->v[i] - centre[i];
  }
  for (int i = 0; i < 3; i++) {
    const float lo = std::min(v[0][i], std::min(v[1][i], v[2][i]));
    const float hi = std::max(v[0][i], std::max(v[1][i], v[2][i]));
    if (lo > half[i] || hi < -half[i]) return 0;
  }
  float e[3][3];
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) e[k][i] = v[(k + 1) % 3][i] - v[k][i];
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) {
      // axis = unit(i) x e[k]
      float axis[3] = {0, 0, 0};
      const int j = (i + 1) % 3, l = (i + 2) % 3;
      axis[j] = -e[k][l];
      axis[l] = e[k][j];
      float lo = 1e30f, hi = -1e30f;
      for (int p = 0; p < 3; p++) {
        const float d = v[p][0] * axis[0] + v[p][1] * axis[1] + v[p][2] * axis[2];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      const float r =
          half[0] * fabsf(axis[0]) + half[1] * fabsf(axis[1]) + half[2] * fabsf(axis[2]);
      if (lo > r || hi < -r) return 0;
    }
  float n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  const float d = n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2];
  const float r = half[0] * fabsf(n[0]) + half[1] * fabsf(n[1]) + half[2] * fabsf(n[2]);
  return fabsf(d) <= r;
}

}  // namespace

int main() {
  MemInit(NULL);
  kq_Model_InitList();
  kqModel* models[kModels];
  const float span = kCells * kCell;
  for (int g = 0; g < kModels; g++)
    models[g] = TerrainModel((float)(g & 1) * span, (float)(g >> 1) * span);
  size_t list_values = 0;
  auto start = std::chrono::steady_clock::now();
  kqOctree* octree = BuildOctree(models, &list_values);
  printf("fixture: %d faces, octree built in %.2f s, %zu list values\n",
         kModels * kCells * kCells * 2, Seconds(start), list_values);

  std::mt19937 rng(7);
  const float sizes[3] = {1.0f, 10.0f, 50.0f};
  for (float size : sizes) {
    // Boxes standing on the terrain, half above it.
    std::uniform_real_distribution<float> x(0.0f, 2 * span - size);
    std::vector<kqBBox> boxes(512);
    for (kqBBox& b : boxes) {
      const float bx = x(rng), bz = x(rng);
      b.min = {{bx, Height(bx + size * 0.5f, bz + size * 0.5f) - size * 0.5f, bz}};
      b.max = {{b.min.v[0] + size, b.min.v[1] + size, b.min.v[2] + size}};
    }
    // Agreement first, over a sample.
    long total = 0;
    for (int i = 0; i < 32; i++) {
      int found = 0;
      kq_Octree_Query(octree, &boxes[i], NULL, NULL, NULL, CountFace, NULL, &found, 0, 0);
      const int expected = BruteForce(models, boxes[i]);
      if (found != expected) {
        printf("box %g: the octree finds %d faces, brute force %d\n", size, found, expected);
        return 1;
      }
      total += found;
    }
    int queries = 0;
    start = std::chrono::steady_clock::now();
    double octree_time = 0;
    volatile int sink = 0;
    do {
      for (int i = 0; i < 512; i++) {
        int found = 0;
        kq_Octree_Query(octree, &boxes[i], NULL, NULL, NULL, CountFace, NULL, &found, 0, 0);
        sink = sink + found;
      }
      queries += 512;
      octree_time = Seconds(start);
    } while (octree_time < 0.5);
    int brute_queries = 0;
    start = std::chrono::steady_clock::now();
    double brute_time = 0;
    do {
      sink = sink + BruteForce(models, boxes[brute_queries % 512]);
      brute_queries++;
      brute_time = Seconds(start);
    } while (brute_time < 0.5);
    const double octree_rate = queries / octree_time, brute_rate = brute_queries / brute_time;
    printf(
        "box %4.0f: %.1f faces per query; octree %.0f queries/s, brute force %.1f queries/s, "
        "octree/brute force %.0f\n",
        size, (double)total / 32, octree_rate, brute_rate, octree_rate / brute_rate);
  }

  // The triangle test alone.
  enum { kPairs = 4096 };
  std::vector<kqV3> tri(kPairs * 3);
  std::vector<kqBBox> box(kPairs);
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f), extent(0.2f, 2.0f);
  for (int i = 0; i < kPairs; i++) {
    for (int k = 0; k < 3; k++) tri[i * 3 + k] = {{coord(rng), coord(rng), coord(rng)}};
    box[i].min = {{coord(rng) * 0.5f, coord(rng) * 0.5f, coord(rng) * 0.5f}};
    box[i].max = {{box[i].min.v[0] + extent(rng), box[i].min.v[1] + extent(rng),
                   box[i].min.v[2] + extent(rng)}};
  }
  int disagree = 0, meets = 0;
  for (int i = 0; i < kPairs; i++) {
    const int a = Octree_TriangleMeetsBox(&tri[i * 3], &tri[i * 3 + 1], &tri[i * 3 + 2], &box[i]);
    const int b = SeparatingAxisTriangleBox(&tri[i * 3], &tri[i * 3 + 1], &tri[i * 3 + 2], &box[i]);
    disagree += a != b;
    meets += a;
  }
  const int passes = 40;
  volatile int sink = 0;
  const auto times = BenchInterleaved({
      [&] {
        for (int p = 0; p < passes; p++)
          for (int i = 0; i < kPairs; i++)
            sink = sink +
                   Octree_TriangleMeetsBox(&tri[i * 3], &tri[i * 3 + 1], &tri[i * 3 + 2], &box[i]);
      },
      [&] {
        for (int p = 0; p < passes; p++)
          for (int i = 0; i < kPairs; i++)
            sink = sink + SeparatingAxisTriangleBox(&tri[i * 3], &tri[i * 3 + 1], &tri[i * 3 + 2],
                                                    &box[i]);
      },
  });
  // Per repetition, the separating-axis time over the octree test's: the
  // octree test's speed as a share of the other's (1.0 or more: no slower).
  const BenchSummary speed = BenchRatio(times[1], times[0]);
  const double per = 1e9 / ((double)passes * kPairs);
  printf("triangle-box: %d of %d pairs meet, %d disagree with separating axes\n", meets, kPairs,
         disagree);
  printf(
      "octree triangle test %.1f ns, separating axes %.1f ns, speed octree/separating axes %.2f "
      "(%.2f-%.2f)\n",
      BenchSummarise(times[0]).median * per, BenchSummarise(times[1]).median * per, speed.median,
      speed.low, speed.high);

  kq_Octree_Destroy(octree);
  for (kqModel* m : models) kq_Model_Release(m);
  MemShutdown();
  return 0;
}

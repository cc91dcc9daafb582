// Convex hull builds per second for 16, 64 and 192 points, through the
// engine's hull builder and through a simple quickhull written here, as a
// ratio (engine / reference; 1.0 or more means the engine is no slower):
// the median of interleaved repetitions, with the range of their ratios.
// Two point sets per size: points on a sphere (every point is a hull
// vertex) and points inside a ball (most are dropped).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "kq_Hull.h"
#include "kq_Memory.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile int gSink;

//--------------------------------------------------------------------------
// Reference: quickhull over triangles, with a linear search for the faces a
// point sees and for the horizon.
//--------------------------------------------------------------------------

struct RefFace {
  int v[3];
  float n[3], d;
  int outside;  // first point of the outside list, -1 none
  bool alive;
};

class QuickHull {
public:
  // Answers the number of vertices of the hull of n points (0 when flat).
  int Build(const kqV3* points, int n) {
    p_ = points;
    faces_.clear();
    next_.assign(n, -1);
    const float eps = 1e-5f;

    // Start tetrahedron: the extremes along x, the point farthest from
    // their line, the point farthest from their plane.
    int i0 = 0, i1 = 0;
    for (int i = 1; i < n; i++) {
      if (points[i].v[0] < points[i0].v[0]) i0 = i;
      if (points[i].v[0] > points[i1].v[0]) i1 = i;
    }
    int i2 = -1, i3 = -1;
    float far = 0.0f;
    for (int i = 0; i < n; i++) {
      float c[3];
      CrossOf(Sub(points[i1], points[i0]), Sub(points[i], points[i0]), c);
      const float l = Dot(c, c);
      if (l > far) far = l, i2 = i;
    }
    if (i2 < 0) return 0;
    far = 0.0f;
    float pn[3];
    CrossOf(Sub(points[i1], points[i0]), Sub(points[i2], points[i0]), pn);
    for (int i = 0; i < n; i++) {
      const Vec w = Sub(points[i], points[i0]);
      const float h = fabsf(pn[0] * w.x + pn[1] * w.y + pn[2] * w.z);
      if (h > far) far = h, i3 = i;
    }
    if (i3 < 0) return 0;
    const int tet[4] = {i0, i1, i2, i3};
    float centre[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++)
      for (int a = 0; a < 3; a++) centre[a] += 0.25f * points[tet[k]].v[a];
    static const int kTetFaces[4][3] = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
    for (const auto& f : kTetFaces) {
      const int id = AddFace(tet[f[0]], tet[f[1]], tet[f[2]]);
      if (faces_[id].n[0] * centre[0] + faces_[id].n[1] * centre[1] + faces_[id].n[2] * centre[2] >
          faces_[id].d)
        Flip(id);
    }
    std::vector<int> pending;
    for (int i = 0; i < n; i++) {
      if (i == i0 || i == i1 || i == i2 || i == i3) continue;
      pending.push_back(i);
    }
    Assign(pending, 0, eps);

    for (;;) {
      int face = -1;
      for (size_t f = 0; f < faces_.size() && face < 0; f++)
        if (faces_[f].alive && faces_[f].outside >= 0) face = (int)f;
      if (face < 0) break;
      // The farthest outside point of the face.
      int eye = faces_[face].outside;
      float best = Distance(faces_[face], eye);
      for (int q = next_[eye]; q >= 0; q = next_[q])
        if (Distance(faces_[face], q) > best) best = Distance(faces_[face], q), eye = q;

      visible_.clear();
      for (size_t f = 0; f < faces_.size(); f++)
        if (faces_[f].alive && Distance(faces_[f], eye) > eps) visible_.push_back((int)f);
      // Horizon: directed edges of visible faces whose reverse is not one.
      horizon_.clear();
      for (int f : visible_)
        for (int k = 0; k < 3; k++) {
          const int a = faces_[f].v[k], b = faces_[f].v[(k + 1) % 3];
          bool shared = false;
          for (int g : visible_)
            for (int m = 0; m < 3 && !shared; m++)
              shared = faces_[g].v[m] == b && faces_[g].v[(m + 1) % 3] == a;
          if (!shared) horizon_.push_back({a, b});
        }
      pending.clear();
      for (int f : visible_) {
        for (int q = faces_[f].outside; q >= 0; q = next_[q])
          if (q != eye) pending.push_back(q);
        faces_[f].alive = false;
        faces_[f].outside = -1;
      }
      const size_t first_new = faces_.size();
      for (const auto& e : horizon_) AddFace(e.first, e.second, eye);
      Assign(pending, first_new, eps);
    }
    std::vector<bool> used((size_t)n, false);
    int count = 0;
    for (const RefFace& f : faces_)
      for (int k = 0; k < 3 && f.alive; k++)
        if (!used[f.v[k]]) used[f.v[k]] = true, count++;
    return count;
  }

private:
  struct Vec {
    float x, y, z;
  };
  static Vec Sub(const kqV3& a, const kqV3& b) {
    return {a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]};
  }
  static void CrossOf(Vec a, Vec b, float out[3]) {
    out[0] = a.y * b.z - a.z * b.y;
    out[1] = a.z * b.x - a.x * b.z;
    out[2] = a.x * b.y - a.y * b.x;
  }
  static float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  }
  float Distance(const RefFace& f, int i) const {
    return f.n[0] * p_[i].v[0] + f.n[1] * p_[i].v[1] + f.n[2] * p_[i].v[2] - f.d;
  }
  int AddFace(int a, int b, int c) {
    RefFace f;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    CrossOf(Sub(p_[b], p_[a]), Sub(p_[c], p_[a]), f.n);
    const float len = sqrtf(Dot(f.n, f.n));
    for (int k = 0; k < 3; k++) f.n[k] /= len;
    f.d = f.n[0] * p_[a].v[0] + f.n[1] * p_[a].v[1] + f.n[2] * p_[a].v[2];
    f.outside = -1;
    f.alive = true;
    faces_.push_back(f);
    return (int)faces_.size() - 1;
  }
  void Flip(int id) {
    RefFace& f = faces_[id];
    const int t = f.v[1];
    f.v[1] = f.v[2];
    f.v[2] = t;
    for (int k = 0; k < 3; k++) f.n[k] = -f.n[k];
    f.d = -f.d;
  }
  // Each point goes to the outside list of the first face from `from` on
  // that it lies above; the others are inside and dropped.
  void Assign(const std::vector<int>& points, size_t from, float eps) {
    for (int q : points)
      for (size_t f = from; f < faces_.size(); f++) {
        if (!faces_[f].alive || Distance(faces_[f], q) <= eps) continue;
        next_[q] = faces_[f].outside;
        faces_[f].outside = q;
        break;
      }
  }

  const kqV3* p_ = NULL;
  std::vector<RefFace> faces_;
  std::vector<int> next_, visible_;
  std::vector<std::pair<int, int>> horizon_;
};

//--------------------------------------------------------------------------
// Measurement
//--------------------------------------------------------------------------

std::vector<kqV3> PointSet(int n, bool on_sphere, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<kqV3> points;
  while ((int)points.size() < n) {
    kqV3 p = {{u(rng), u(rng), u(rng)}};
    const float len = sqrtf(p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]);
    if (len > 1.0f || len < 0.1f) continue;
    if (on_sphere)
      for (int a = 0; a < 3; a++) p.v[a] /= len;
    points.push_back(p);
  }
  return points;
}

struct Engine {
  std::vector<kqV3> vertices;
  std::vector<uint16_t> edges;
  std::vector<kqPlane> faces;
  kqForm form;
  explicit Engine(size_t n) : vertices(n), edges(2 * 3 * n), faces(2 * n + 2) {}
  int Build(const std::vector<kqV3>& points) {
    memcpy(vertices.data(), points.data(), points.size() * sizeof(kqV3));
    memset(&form, 0, sizeof(form));
    form.type = KQ_FORM_POLYHEDRON;
    form.poly.vertex_count = (int16_t)points.size();
    form.poly.vertices = vertices.data();
    form.poly.edges = (kqEdge*)edges.data();
    form.poly.faces = faces.data();
    if (kq_Form_BuildHull(&form, NULL, NULL) != KQ_HULL_SOLID) return -1;
    return form.poly.vertex_count;
  }
};

// One timed pass over the sets, in builds per second.
double EngineRate(Engine& engine, const std::vector<std::vector<kqV3>>& sets, int rounds) {
  int sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; r++)
    for (const auto& set : sets) sum += engine.Build(set);
  const double rate = rounds * (double)sets.size() / Seconds(start);
  gSink = sum;
  return rate;
}

double ReferenceRate(QuickHull& reference, const std::vector<std::vector<kqV3>>& sets,
                     std::vector<kqV3>& copy, int rounds) {
  int sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; r++)
    for (const auto& set : sets) {
      memcpy(copy.data(), set.data(), set.size() * sizeof(kqV3));
      sum += reference.Build(copy.data(), (int)set.size());
    }
  const double rate = rounds * (double)sets.size() / Seconds(start);
  gSink = sum;
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Builds per second of one point set by both routes, in interleaved
// repetitions (engine and reference in turn, the first of each pair
// alternating), printed as medians with the range of the per-repetition
// ratio; false when they disagree on the hull's vertices (their faces may
// differ: the engine joins faces that lie in one plane within its
// tolerance).
bool Measure(int n, bool on_sphere) {
  const int kSets = 16;
  const int kRepetitions = 15;
  std::vector<std::vector<kqV3>> sets;
  for (int s = 0; s < kSets; s++) sets.push_back(PointSet(n, on_sphere, 1000u * n + s));
  Engine engine((size_t)n);
  QuickHull reference;
  std::vector<kqV3> copy((size_t)n);
  for (const auto& set : sets) {
    const int a = engine.Build(set);
    copy = set;
    const int b = reference.Build(copy.data(), n);
    if (a != b) {
      printf("%d points: the engine's hull has %d vertices, the reference's %d\n", n, a, b);
      return false;
    }
  }
  const int rounds = 4000 / n + 4;
  std::vector<double> engine_rates, reference_rates, ratios;
  for (int r = 0; r < kRepetitions; r++) {
    double e, f;
    if (r % 2) {
      f = ReferenceRate(reference, sets, copy, rounds);
      e = EngineRate(engine, sets, rounds);
    } else {
      e = EngineRate(engine, sets, rounds);
      f = ReferenceRate(reference, sets, copy, rounds);
    }
    engine_rates.push_back(e);
    reference_rates.push_back(f);
    ratios.push_back(e / f);
  }
  const double low = *std::min_element(ratios.begin(), ratios.end());
  const double high = *std::max_element(ratios.begin(), ratios.end());
  printf(
      "%3d points %-7s  engine %9.0f builds/s  reference %9.0f builds/s  "
      "engine/ref %.2f (%.2f-%.2f)\n",
      n, on_sphere ? "sphere" : "ball", Median(engine_rates), Median(reference_rates),
      Median(ratios), low, high);
  return true;
}

}  // namespace

int main() {
  MemInit(NULL);
  bool ok = true;
  for (int n : {16, 64, 192})
    for (bool on_sphere : {true, false}) ok = Measure(n, on_sphere) && ok;
  MemShutdown();
  return ok ? 0 : 1;
}

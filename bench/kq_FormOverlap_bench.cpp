// Form overlap tests per second for four pair kinds (box-box,
// polyhedron-polyhedron, sphere-polyhedron, capsule-polyhedron), through
// the engine's overlap table and through a GJK intersection test written
// here over the same placed pairs: median nanoseconds per test and the
// engine's speed as a share of GJK's, median and range over interleaved
// repetitions (1.0 or more means the engine is no slower). The two must
// agree on nearly every pair (they differ only within rounding of touching)
// before the figures count.
#include <math.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "kq_BenchSupport.h"
#include "kq_FormOverlap.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"

namespace {

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }
float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
kqV3 Sub(const kqV3& a, const kqV3& b) {
  return V(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]);
}
kqV3 Neg(const kqV3& a) { return V(-a.v[0], -a.v[1], -a.v[2]); }
kqV3 Cross(const kqV3& a, const kqV3& b) {
  return V(a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
           a.v[0] * b.v[1] - a.v[1] * b.v[0]);
}
kqV3 Triple(const kqV3& a, const kqV3& b, const kqV3& c) { return Cross(Cross(a, b), c); }

// ---- Forms -----------------------------------------------------------------------------

struct OwnedForm {
  kqForm form = {};
  std::vector<kqV3> vertices;
  std::vector<uint16_t> edges;
  std::vector<kqPlane> faces;
};

std::vector<OwnedForm*> gOwned;

kqForm* Box(float hx, float hy, float hz) {
  OwnedForm* o = new OwnedForm;
  gOwned.push_back(o);
  o->vertices.resize(8);
  o->faces.resize(6);
  o->form.type = KQ_FORM_ALIGNED_CUBOID;
  o->form.bounds.min = V(-hx, -hy, -hz);
  o->form.bounds.max = V(hx, hy, hz);
  o->form.poly.vertices = o->vertices.data();
  o->form.poly.faces = o->faces.data();
  kq_Form_Create(&o->form);
  return &o->form;
}

// The hull of n points spread over an ellipsoid.
kqForm* Polyhedron(int n, std::mt19937& rng) {
  OwnedForm* o = new OwnedForm;
  gOwned.push_back(o);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int i = 0; i < n; i++) {
    kqV3 p = V(g(rng), g(rng), g(rng));
    const float len = sqrtf(Dot(p, p));
    o->vertices.push_back(V(0.9f * p.v[0] / len, 0.6f * p.v[1] / len, 0.7f * p.v[2] / len));
  }
  o->edges.resize(2 * (3 * n + 1));
  o->faces.resize(2 * n + 2);
  o->form.type = KQ_FORM_POLYHEDRON;
  o->form.poly.vertex_count = (int16_t)n;
  o->form.poly.vertices = o->vertices.data();
  o->form.poly.edges = (kqEdge*)o->edges.data();
  o->form.poly.faces = o->faces.data();
  if (kq_Form_Create(&o->form) != 0) printf("hull failed\n");
  return &o->form;
}

kqForm* Sphere(float r) {
  OwnedForm* o = new OwnedForm;
  gOwned.push_back(o);
  o->form.type = KQ_FORM_SPHERE;
  o->form.sphere.radius = r;
  o->form.sphere.centre = V(0.1f, 0, 0);
  kq_Form_Create(&o->form);
  return &o->form;
}

kqForm* Capsule(float half, float r) {
  OwnedForm* o = new OwnedForm;
  gOwned.push_back(o);
  o->form.type = KQ_FORM_TIC_TAC;
  o->form.tictac.radius = r;
  o->form.tictac.end_a = V(-half, 0, 0);
  o->form.tictac.end_b = V(half, 0, 0);
  kq_Form_Create(&o->form);
  return &o->form;
}

// ---- GJK -------------------------------------------------------------------------------

// A placed convex form for GJK: points (the core) in its own frame, grown
// by a radius.
struct Convex {
  const kqV3* points;
  int count;
  float radius;
  const kqM34* m;
};

Convex ToConvex(const kqForm* f, const kqM34* m) {
  switch (f->type) {
    case KQ_FORM_SPHERE: return {&f->sphere.centre, 1, f->sphere.radius, m};
    case KQ_FORM_TIC_TAC: return {&f->tictac.end_a, 2, f->tictac.radius, m};  // end_b follows
    default: return {f->poly.vertices, f->poly.vertex_count, 0.0f, m};
  }
}

// The form's farthest point along the world direction d: d taken into the
// form's frame by the transposed rotation, the farthest core point carried
// back, then moved out by the radius.
kqV3 Support(const Convex& c, const kqV3& d) {
  const kqV3 local = V(Dot(d, c.m->row[0]), Dot(d, c.m->row[1]), Dot(d, c.m->row[2]));
  int best = 0;
  float best_dot = Dot(local, c.points[0]);
  for (int i = 1; i < c.count; i++) {
    const float p = Dot(local, c.points[i]);
    if (p > best_dot) {
      best_dot = p;
      best = i;
    }
  }
  kqV3 out;
  kq_M34_TransformPoint(&out, &c.points[best], c.m);
  if (c.radius > 0.0f) {
    const float s = c.radius / sqrtf(Dot(d, d));
    for (int j = 0; j < 3; j++) out.v[j] += s * d.v[j];
  }
  return out;
}

kqV3 MinkowskiSupport(const Convex& a, const Convex& b, const kqV3& d) {
  return Sub(Support(a, d), Support(b, Neg(d)));
}

// The simplex step of GJK: keeps the feature of the simplex nearest the
// origin and sets the next search direction; true once the simplex holds
// the origin.
bool DoSimplex(kqV3* s, int* n, kqV3* d) {
  const kqV3 a = s[*n - 1];
  const kqV3 ao = Neg(a);
  if (*n == 2) {
    const kqV3 ab = Sub(s[0], a);
    *d = Triple(ab, ao, ab);
    if (Dot(*d, *d) < 1e-12f) return true;  // the origin lies on the segment
    return false;
  }
  if (*n == 3) {
    const kqV3 b = s[1], c = s[0];
    const kqV3 ab = Sub(b, a), ac = Sub(c, a), abc = Cross(ab, ac);
    if (Dot(Cross(abc, ac), ao) > 0.0f) {
      s[0] = c;
      s[1] = a;
      *n = 2;
      *d = Triple(ac, ao, ac);
      return false;
    }
    if (Dot(Cross(ab, abc), ao) > 0.0f) {
      s[0] = b;
      s[1] = a;
      *n = 2;
      *d = Triple(ab, ao, ab);
      return false;
    }
    const float side = Dot(abc, ao);
    if (side == 0.0f) return true;  // the origin lies in the triangle
    if (side > 0.0f) {
      *d = abc;
    } else {
      s[0] = b;
      s[1] = c;
      *d = Neg(abc);
    }
    return false;
  }
  // Tetrahedron a (newest), b, c, d: the origin is outside a face that
  // faces it, or inside.
  const kqV3 b = s[2], c = s[1], dd = s[0];
  const kqV3 ab = Sub(b, a), ac = Sub(c, a), ad = Sub(dd, a);
  const kqV3 abc = Cross(ab, ac), acd = Cross(ac, ad), adb = Cross(ad, ab);
  if (Dot(abc, ao) > 0.0f) {
    s[0] = c;
    s[1] = b;
    s[2] = a;
    *n = 3;
    return DoSimplex(s, n, d);
  }
  if (Dot(acd, ao) > 0.0f) {
    s[0] = dd;
    s[1] = c;
    s[2] = a;
    *n = 3;
    return DoSimplex(s, n, d);
  }
  if (Dot(adb, ao) > 0.0f) {
    s[0] = b;
    s[1] = dd;
    s[2] = a;
    *n = 3;
    return DoSimplex(s, n, d);
  }
  return true;
}

// 1 when the placed forms overlap.
int GjkOverlap(const kqForm* fa, const kqForm* fb, const kqM34* ma, const kqM34* mb) {
  const Convex a = ToConvex(fa, ma), b = ToConvex(fb, mb);
  kqV3 d = Sub(mb->row[3], ma->row[3]);
  if (Dot(d, d) < 1e-12f) d = V(1, 0, 0);
  kqV3 s[4];
  int n = 1;
  s[0] = MinkowskiSupport(a, b, d);
  d = Neg(s[0]);
  for (int iteration = 0; iteration < 64; iteration++) {
    if (Dot(d, d) < 1e-12f) return 1;
    const kqV3 p = MinkowskiSupport(a, b, d);
    if (Dot(p, d) < 0.0f) return 0;
    s[n++] = p;
    if (DoSimplex(s, &n, &d)) return 1;
  }
  return 1;
}

// ---- Measurement -------------------------------------------------------------------------

struct Kind {
  const char* name;
  kqForm* a;
  kqForm* b;
};

const int kPairs = 512;

int main_body(const char* only) {
  std::mt19937 rng(99);
  kqForm* poly_a = Polyhedron(24, rng);
  kqForm* poly_b = Polyhedron(24, rng);
  const Kind kinds[] = {
      {"box-box", Box(0.8f, 0.5f, 0.6f), Box(0.6f, 0.7f, 0.4f)},
      {"polyhedron-polyhedron", poly_a, poly_b},
      {"sphere-polyhedron", Sphere(0.6f), poly_a},
      {"capsule-polyhedron", Capsule(0.6f, 0.3f), poly_a},
  };
  std::vector<kqM34> ma(kPairs), mb(kPairs);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(0.0f, 360.0f);
  for (int i = 0; i < kPairs; i++) {
    kqV3 axis_a = V(unit(rng), unit(rng), unit(rng) + 0.01f);
    kqV3 axis_b = V(unit(rng), unit(rng), unit(rng) + 0.01f);
    kq_M34_RotationAxis(&ma[i], &axis_a, angle(rng));
    kq_M34_RotationAxis(&mb[i], &axis_b, angle(rng));
    ma[i].row[3] = V(0.2f * unit(rng), 0.2f * unit(rng), 0.2f * unit(rng));
    mb[i].row[3] = V(1.6f * unit(rng), 1.6f * unit(rng), 1.6f * unit(rng));
  }
  printf("%-24s %12s %12s %22s %8s %9s\n", "pair", "engine ns", "GJK ns", "speed engine/GJK",
         "overlap", "disagree");
  for (const Kind& k : kinds) {
    if (only && !strstr(k.name, only)) continue;
    int overlaps = 0, disagree = 0;
    for (int i = 0; i < kPairs; i++) {
      const int e = kq_Form_IntersectsForm(k.a, k.b, &ma[i], &mb[i]);
      const int g = GjkOverlap(k.a, k.b, &ma[i], &mb[i]);
      overlaps += e;
      disagree += e != g;
    }
    const int passes = 40;
    volatile int sink = 0;
    const auto times = BenchInterleaved({
        [&] {
          for (int p = 0; p < passes; p++)
            for (int i = 0; i < kPairs; i++)
              sink = sink + kq_Form_IntersectsForm(k.a, k.b, &ma[i], &mb[i]);
        },
        [&] {
          for (int p = 0; p < passes; p++)
            for (int i = 0; i < kPairs; i++) sink = sink + GjkOverlap(k.a, k.b, &ma[i], &mb[i]);
        },
    });
    // Per repetition, GJK's time over the engine's: the engine's speed as a
    // share of GJK's (1.0 or more: the engine is no slower).
    const BenchSummary speed = BenchRatio(times[1], times[0]);
    const double per = 1e9 / ((double)passes * kPairs);
    char ratio[32];
    snprintf(ratio, sizeof ratio, "%.2f (%.2f-%.2f)", speed.median, speed.low, speed.high);
    printf("%-24s %12.1f %12.1f %22s %8d %9d\n", k.name, BenchSummarise(times[0]).median * per,
           BenchSummarise(times[1]).median * per, ratio, overlaps, disagree);
    if (disagree > kPairs / 50) {
      printf("the two tests disagree on too many %s pairs\n", k.name);
      return 1;
    }
  }
  return 0;
}

}  // namespace

// An argument names the pairs to measure (part of their name), e.g.
// "capsule".
int main(int argc, char** argv) {
  MemInit(NULL);
  const int result = main_body(argc > 1 ? argv[1] : NULL);
  for (OwnedForm* o : gOwned) delete o;
  MemShutdown();
  return result;
}

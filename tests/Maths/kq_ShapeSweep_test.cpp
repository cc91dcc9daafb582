// Swept form-pair tests: the table's cells, the edge cases of the kernels,
// every filled cell against an independent first-touch computation, and a
// property test over random pairs.
#include "kq_ShapeSweep.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"

namespace {

//--------------------------------------------------------------------------
// Forms over arrays of their own
//--------------------------------------------------------------------------

struct TestForm {
  // The form holds raw pointers into the vectors below, so these must not be resized once a
  // builder has set the pointers, and the TestForm must outlive each sweep of its form.
  kqForm form = {};
  std::vector<kqV3> vertices;
  // Kept flat and cast to kqEdge: elements 2e and 2e + 1 are the vertex indices of edge e.
  std::vector<uint16_t> edges;  // pairs
  std::vector<kqPlane> faces;
  std::vector<uint16_t> work;  // face pairs of a rounded polyhedron
};
using FormPtr = std::unique_ptr<TestForm>;

kqV3 V(float x, float y, float z) { return kqV3{{x, y, z}}; }

FormPtr Sphere(kqV3 c, float r) {
  FormPtr f(new TestForm);
  f->form.type = KQ_FORM_SPHERE;
  f->form.sphere.centre = c;
  f->form.sphere.radius = r;
  kq_Form_Create(&f->form);
  return f;
}

FormPtr TicTac(kqV3 a, kqV3 b, float r) {
  FormPtr f(new TestForm);
  f->form.type = KQ_FORM_TIC_TAC;
  f->form.tictac.end_a = a;
  f->form.tictac.end_b = b;
  f->form.tictac.radius = r;
  kq_Form_Create(&f->form);
  return f;
}

// The caller gives only the two corners; the 8 vertices and 6 planes are storage that must be in
// place before kq_Form_Create runs. SolidOf later reads the corners back from poly.vertices, so
// the expected times rest on what the create call wrote there. The type argument lets the
// crushable box case share this builder.
FormPtr AlignedBox(kqV3 min, kqV3 max, int32_t type = KQ_FORM_ALIGNED_CUBOID) {
  FormPtr f(new TestForm);
  f->vertices.resize(8);
  f->faces.resize(6);
  f->form.type = type;
  f->form.bounds.min = min;
  f->form.bounds.max = max;
  f->form.poly.vertices = f->vertices.data();
  f->form.poly.faces = f->faces.data();
  kq_Form_Create(&f->form);
  return f;
}

// The box is given in its own space and placement carries it into the world. SolidOf reads the
// placed corners from the vertices array, not local_box, so both the sweep and the expected time
// start from the corners that creation produced.
FormPtr Cuboid(kqV3 min, kqV3 max, const kqM34& placement) {
  FormPtr f(new TestForm);
  f->vertices.resize(8);
  f->form.type = KQ_FORM_CUBOID;
  f->form.cuboid.corners = f->vertices.data();
  f->form.cuboid.local_box.min = min;
  f->form.cuboid.local_box.max = max;
  f->form.cuboid.placement = placement;
  kq_Form_Create(&f->form);
  return f;
}

// A Polyhedron, Polygon or RoundedPolyhedron built by the hull builder.
FormPtr Hull(int32_t type, const std::vector<kqV3>& points, float rounding = 0.0f) {
  FormPtr f(new TestForm);
  const size_t n = points.size();
  f->vertices = points;
  // Room for 3n + 1 edges and 2n + 2 faces is enough for a convex hull of n points, which has at
  // most 3n - 6 edges and 2n - 4 faces once n is 4 or more. With 8 points this reserves 25 edges
  // (50 indices) and 18 planes. A flat polygon needs far fewer edges.
  f->edges.resize(2 * (3 * n + 1));
  f->faces.resize(2 * n + 2);
  f->work.resize(2 * (3 * n + 1));
  f->form.type = type;
  f->form.poly.vertex_count = (int16_t)n;
  f->form.poly.vertices = f->vertices.data();
  f->form.poly.edges = (kqEdge*)f->edges.data();
  f->form.poly.faces = f->faces.data();
  // The work array and the rounding are handed over for this type alone; for the others the
  // rounding argument has no effect.
  if (type == KQ_FORM_ROUNDED_POLYHEDRON) {
    f->form.poly.edge_work = (kqEdge*)f->work.data();
    f->form.poly.rounding = rounding;
  }
  // Hull building can fail on its input, so the result is checked here. Otherwise a bad point set
  // would show up later as a wrong touch time.
  EXPECT_EQ(0, kq_Form_Create(&f->form));
  return f;
}

FormPtr WireFrame(const std::vector<kqV3>& points, const std::vector<uint16_t>& edges) {
  FormPtr f(new TestForm);
  f->vertices = points;
  f->edges = edges;
  f->form.type = KQ_FORM_WIRE_FRAME;
  f->form.poly.vertex_count = (int16_t)points.size();
  // The index list holds two entries for each edge, so its length must be even. The edges are used
  // as given, with no hull built over the points.
  f->form.poly.edge_count = (int16_t)(edges.size() / 2);
  f->form.poly.vertices = f->vertices.data();
  f->form.poly.edges = (kqEdge*)f->edges.data();
  kq_Form_Create(&f->form);
  return f;
}

FormPtr AlignedHalfSpace(int32_t code, float value) {
  FormPtr f(new TestForm);
  f->form.type = KQ_FORM_ALIGNED_HALF_SPACE;
  // The low bit of the code is the sign of the normal and the remaining bits are the axis, as
  // SolidOf decodes it. The value is measured along the signed normal: a normal of -x with value
  // -4 means -x < -4, which is the solid x > 4.
  f->form.aligned_half_space.code = code;
  f->form.aligned_half_space.value = value;
  return f;
}

FormPtr HalfSpace(kqV3 n, float d) {
  FormPtr f(new TestForm);
  // The normal is scaled to unit length but d is not, so d is the distance of the plane from the
  // origin along the unit normal. A zero normal would divide by zero.
  const float len = sqrtf(n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2]);
  f->form.type = KQ_FORM_HALF_SPACE;
  f->form.half_space = kqPlane{n.v[0] / len, n.v[1] / len, n.v[2] / len, d};
  return f;
}

// Sets the type and no geometry, for the cases where the sweep must leave the best time alone
// because of the type.
FormPtr Typed(int32_t type) {
  FormPtr f(new TestForm);
  f->form.type = type;
  return f;
}

std::vector<kqV3> BoxPoints(kqV3 c, kqV3 h) {
  std::vector<kqV3> p;
  // Bits 0, 1 and 2 of i choose the side in x, y and z: i = 5 gives +x, -y, +z.
  for (int i = 0; i < 8; i++)
    p.push_back(V(c.v[0] + ((i & 1) ? h.v[0] : -h.v[0]), c.v[1] + ((i & 2) ? h.v[1] : -h.v[1]),
                  c.v[2] + ((i & 4) ? h.v[2] : -h.v[2])));
  return p;
}

kqM34 Placement(const kqV3& axis, float degrees, kqV3 origin) {
  kqM34 m;
  kq_M34_RotationAxis(&m, &axis, degrees);
  // Row 3 is the translation. It is set after the rotation call so that nothing that call does to
  // the row can remain.
  m.row[3] = origin;
  return m;
}

//--------------------------------------------------------------------------
// Independent signed distance of two forms, in doubles. A form is a convex
// core (points whose hull it is) grown by a radius, a union of segments
// (a wire frame), or a half-space. For convex sets the signed distance is
// the largest separation min(B.n) - max(A.n) over unit directions n; for
// polytopes it is reached at a face normal, an edge-edge cross product, a
// vertex difference or a vertex-to-edge perpendicular, all of which are
// tried (every point triple and pair stands in for faces and edges).
//--------------------------------------------------------------------------

struct D3 {
  double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3 ToD(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }

// One description for all the forms, so that the distance code needs just three cases. A sphere is
// a single point with a radius, a capsule two points with a radius, and a box its corners with
// radius 0.
struct Solid {
  enum Kind { kConvex, kSegments, kHalfSpace } kind = kConvex;
  std::vector<D3> points;  // kSegments: the ends of each segment in turn
  double radius = 0.0;
  D3 n = {0, 0, 0};  // kHalfSpace: solid n.p < d
  double d = 0.0;
};

// Reads the form after creation and works in world space. Everything is copied into doubles, so
// the result holds no pointer into the form.
Solid SolidOf(const kqForm& f) {
  Solid s;
  switch (f.type) {
    case KQ_FORM_SPHERE:
      s.points = {ToD(f.sphere.centre)};
      s.radius = f.sphere.radius;
      break;
    case KQ_FORM_TIC_TAC:
      s.points = {ToD(f.tictac.end_a), ToD(f.tictac.end_b)};
      s.radius = f.tictac.radius;
      break;
    case KQ_FORM_CUBOID:
      for (int i = 0; i < 8; i++) s.points.push_back(ToD(f.cuboid.corners[i]));
      break;
    case KQ_FORM_WIRE_FRAME:
      s.kind = Solid::kSegments;
      // A vertex shared by several edges is repeated, since the distance code takes the points two
      // at a time as separate segments. Five edges give ten points.
      for (int e = 0; e < f.poly.edge_count; e++)
        for (int k = 0; k < 2; k++) s.points.push_back(ToD(f.poly.vertices[f.poly.edges[e][k]]));
      break;
    case KQ_FORM_HALF_SPACE:
      s.kind = Solid::kHalfSpace;
      s.n = {f.half_space.nx, f.half_space.ny, f.half_space.nz};
      s.d = f.half_space.d;
      break;
    case KQ_FORM_ALIGNED_HALF_SPACE: {
      s.kind = Solid::kHalfSpace;
      double n[3] = {0, 0, 0};
      // The code must be 0 to 5 here, since a code of 6 would index n[3]. The edge case with that
      // code therefore goes to the sweep alone and not through this function.
      n[f.aligned_half_space.code >> 1] = (f.aligned_half_space.code & 1) ? -1.0 : 1.0;
      s.n = {n[0], n[1], n[2]};
      s.d = f.aligned_half_space.value;
      break;
    }
    default:  // polyhedral and aligned box forms
      for (int i = 0; i < f.poly.vertex_count; i++) s.points.push_back(ToD(f.poly.vertices[i]));
      s.radius = f.type == KQ_FORM_ROUNDED_POLYHEDRON ? f.poly.rounding : 0.0;
      break;
  }
  return s;
}

// Largest separation of the hulls of p and q (negative: overlap depth).
double HullGap(const std::vector<D3>& p, const std::vector<D3>& q) {
  // Each direction tried gives a lower bound on the signed distance, so the largest one wins and
  // extra directions can't spoil the result. For two boxes of 8 corners there are 112 triple
  // normals, 784 edge crosses, 64 vertex differences and 448 perpendiculars to try.
  double best = -1e300;
  auto tryDirection = [&](D3 dir) {
    const double len = sqrt(Dot(dir, dir));
    // Parallel edges, points in a line and repeated points give a direction of almost no length,
    // which can't be normalised and says nothing about separation.
    if (len < 1e-12) return;
    dir = dir * (1.0 / len);
    double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
    for (const D3& v : p) {
      const double s = Dot(v, dir);
      pmin = std::min(pmin, s);
      pmax = std::max(pmax, s);
    }
    for (const D3& v : q) {
      const double s = Dot(v, dir);
      qmin = std::min(qmin, s);
      qmax = std::max(qmax, s);
    }
    // Covers dir and -dir in one step. With p spanning -1 to 1 and q spanning 2 to 4, the two gaps
    // are 2 - 1 = 1 and -1 - 4 = -5, so this direction contributes 1.
    best = std::max(best, std::max(qmin - pmax, pmin - qmax));
  };
  auto pairs = [](const std::vector<D3>& s) {
    std::vector<std::pair<D3, D3>> out;
    for (size_t i = 0; i < s.size(); i++)
      for (size_t j = i + 1; j < s.size(); j++) out.push_back({s[i], s[j]});
    return out;
  };
  // A single point yields no pairs and no triples. Two spheres are thus settled by the difference
  // of their centres, and a sphere against a capsule by vertex differences and perpendiculars.
  const auto pp = pairs(p), qp = pairs(q);
  for (const auto* set : {&p, &q})
    for (size_t i = 0; i < set->size(); i++)
      for (size_t j = i + 1; j < set->size(); j++)
        for (size_t k = j + 1; k < set->size(); k++)
          tryDirection(Cross((*set)[j] - (*set)[i], (*set)[k] - (*set)[i]));
  for (const auto& a : pp)
    for (const auto& b : qp) tryDirection(Cross(a.second - a.first, b.second - b.first));
  for (const D3& a : p)
    for (const D3& b : q) tryDirection(b - a);
  auto perpendiculars = [&](const std::vector<D3>& points,
                            const std::vector<std::pair<D3, D3>>& e) {
    for (const D3& v : points)
      for (const auto& s : e) {
        // Taking away the part of w that lies along the edge leaves the perpendicular from the
        // edge's line to the point, the direction of separation when the point is nearest to the
        // inside of the edge.
        const D3 u = s.second - s.first, w = v - s.first;
        const double uu = Dot(u, u);
        // An edge between two equal points has uu = 0 and would divide by zero.
        if (uu > 0) tryDirection(w - u * (Dot(w, u) / uu));
      }
  };
  perpendiculars(p, qp);
  perpendiculars(q, pp);
  return best;
}

// Signed distance of a and of b moved by shift.
double SignedDistance(const Solid& a, const Solid& b, D3 shift) {
  // The shift applies to b only; a stays at rest. A copy is moved, so the same Solid can be
  // measured at many times.
  std::vector<D3> bp = b.points;
  for (D3& v : bp) v = v + shift;
  if (a.kind == Solid::kHalfSpace || b.kind == Solid::kHalfSpace) {
    const bool a_plane = a.kind == Solid::kHalfSpace;
    const Solid& plane = a_plane ? a : b;
    const std::vector<D3>& pts = a_plane ? bp : a.points;
    // If the half-space is b, it is the plane that moves, and its distance changes by the shift
    // along its normal. If it is a, the points of b have already been shifted and adding it again
    // would count the motion twice.
    const double d = plane.d + (a_plane ? 0.0 : Dot(plane.n, shift));
    double m = 1e300;
    // The lowest vertex along the normal decides, for segments as well, since a segment is lowest
    // at one of its ends. The sum is negative once that vertex is inside the solid.
    for (const D3& v : pts) m = std::min(m, Dot(plane.n, v) - d);
    return m - (a_plane ? b.radius : a.radius);
  }
  auto pieces = [](const Solid& s, const std::vector<D3>& pts) {
    std::vector<std::vector<D3>> out;
    if (s.kind == Solid::kSegments) {
      // Each two points in turn form one piece. A wire frame is hollow, so taking the hull of all
      // its points would report touches in the empty space between the edges.
      for (size_t i = 0; i + 1 < pts.size(); i += 2) out.push_back({pts[i], pts[i + 1]});
    } else {
      out.push_back(pts);
    }
    return out;
  };
  double best = 1e300;
  for (const auto& pa : pieces(a, a.points))
    for (const auto& pb : pieces(b, bp)) best = std::min(best, HullGap(pa, pb));
  // Growing both cores by their radii brings the surfaces closer by the sum of the radii: centres
  // 3 apart with two unit radii leave a distance of 1.
  return best - a.radius - b.radius;
}

double DistanceAt(const kqForm& a, const kqForm& b, const kqV3& d, double t) {
  return SignedDistance(SolidOf(a), SolidOf(b), ToD(d) * t);
}

// First time in [0, 1] at which the signed distance reaches 0 (scanned,
// then bisected); 2 when it never does.
double FirstTouch(const kqForm& a, const kqForm& b, const kqV3& d) {
  // Both forms are converted once, as the shift carries the whole motion and neither solid changes
  // between samples.
  const Solid sa = SolidOf(a), sb = SolidOf(b);
  const D3 dd = ToD(d);
  const int steps = 64;
  double prev = 0.0;
  // Time 0 is not sampled: the search takes the forms to be apart there. A contact that begins and
  // ends between two samples, 1/64 apart, can be passed over.
  for (int i = 1; i <= steps; i++) {
    const double t = (double)i / steps;
    if (SignedDistance(sa, sb, dd * t) > 0.0) {
      prev = t;
      continue;
    }
    double lo = prev, hi = t;
    // Forty halvings shrink a bracket of 1/64 to about 1.4e-14, far below the float error of the
    // sweep being checked.
    for (int k = 0; k < 40; k++) {
      // The conditional below names the variable to assign: lo stays at a time when the forms are
      // apart, hi at one when they touch or overlap, so the returned hi is on the touching side.
      const double mid = 0.5 * (lo + hi);
      (SignedDistance(sa, sb, dd * mid) > 0.0 ? lo : hi) = mid;
    }
    return hi;
  }
  return 2.0;
}

// The best time goes in and out through one variable. A touch counts only if it comes before
// start, so a result equal to start means that nothing earlier was found.
float Sweep(const kqForm& a, const kqForm& b, kqV3 d, float start = 1.0f) {
  float best = start;
  kq_Form_Sweep(&a, &b, &d, &best);
  return best;
}

// Swapping the forms must also reverse the motion: b moving by d relative to a is the same as a
// moving by -d relative to b.
kqV3 Neg(kqV3 d) { return V(-d.v[0], -d.v[1], -d.v[2]); }

// Global because the handler is a plain function pointer, so the lambda that fills it can't
// capture the fixture.
std::vector<std::string> gReports;

class ShapeSweep : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(nullptr);
    gReports.clear();
    saved_ = kqgFatal_error_handler;
    // Errors are collected instead of handled at once, so that a report raised inside a sweep
    // fails the test at its end.
    kqgFatal_error_handler = [](const char* caption, const char* text) {
      gReports.push_back(std::string(caption) + ": " + text);
    };
  }
  void TearDown() override {
    // The message after the check is evaluated only when the check fails, so gReports[0] is not
    // read from an empty vector.
    EXPECT_TRUE(gReports.empty()) << gReports[0];
    // The handler is restored before the memory system shuts down, so a report from the shutdown
    // goes to the earlier handler and not into a list that has already been checked.
    kqgFatal_error_handler = saved_;
    MemShutdown();
  }
  kqFatalErrorHandler saved_ = nullptr;
};

//--------------------------------------------------------------------------
// The table
//--------------------------------------------------------------------------

// The filled cells: row (higher type) then its columns.
const std::vector<std::pair<int, std::vector<int>>> kFilled = {
    {1, {1}},
    {2, {1, 2}},
    {3, {1, 2, 3}},
    {4, {1, 2, 3, 4}},
    {5, {1, 2, 3, 4, 5}},
    {6, {1, 2, 3, 4, 5, 6}},
    {7, {1, 2, 3, 4, 5, 6, 7}},
    {8, {1, 2, 3, 4, 5, 6, 7}},
    {9, {1, 2, 3, 4, 5, 6, 7}},
    {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
};

// Flattens the rows into 52 (row, column) pairs. The column is at most the row in each pair, so
// the tests that walk this list sweep the swapped order themselves.
std::vector<std::pair<int, int>> FilledCells() {
  std::vector<std::pair<int, int>> cells;
  for (const auto& row : kFilled)
    for (int c : row.second) cells.push_back({row.first, c});
  return cells;
}

TEST(ShapeSweepTable, HoldsARoutineExactlyForTheTestedPairs) {
  // A set makes the check work both ways: a listed cell must have a routine and an unlisted one
  // must be null. Cells with the column above the row are null, so kq_Form_Sweep itself has to
  // cope with a pair given in the lower order.
  std::set<std::pair<int, int>> filled;
  for (const auto& c : FilledCells()) filled.insert(c);
  for (int r = 0; r < KQ_FORM_TYPE_COUNT; r++)
    for (int c = 0; c < KQ_FORM_TYPE_COUNT; c++)
      EXPECT_EQ(filled.count({r, c}) == 1, kqgForm_sweep_table[r][c] != nullptr)
          << "row " << r << " column " << c;
  // Routines shared by several columns of one row.
  EXPECT_EQ(kqgForm_sweep_table[8][1], kqgForm_sweep_table[8][7]);
  EXPECT_EQ(kqgForm_sweep_table[5][2], kqgForm_sweep_table[5][4]);
  EXPECT_EQ(kqgForm_sweep_table[3][1], kqgForm_sweep_table[4][1]);
}

//--------------------------------------------------------------------------
// Edge cases
//--------------------------------------------------------------------------

const float kUnchanged = -1.0f;

// The forms are given as builders because the case list is copied from an initializer list, and a
// FormPtr can't be copied.
struct Case {
  const char* name;
  std::function<FormPtr()> a, b;
  kqV3 d;          // motion of b relative to a
  float start;     // best before the test
  float expected;  // kUnchanged: best stays at start
};

TEST_F(ShapeSweep, EdgeCases) {
  // Turned by 45 degrees, the 2 by 2 section reaches sqrt(2) = 1.414 from its centre at y = 3, so
  // its lowest and highest edges lie at y = 1.586 and 4.414.
  const kqM34 turned = Placement(V(0, 0, 1), 45.0f, V(0, 3, 0));
  const std::vector<kqV3> big_square = {V(-5, 0, -5), V(5, 0, -5), V(5, 0, 5), V(-5, 0, 5)};
  // Expected times are gap over speed. At the box edge, the centre is 2 * sqrt(2) = 2.828 away and
  // moves at that speed, so (2.828 - 1) / 2.828 = 0.646. For the slanting sphere, the centre meets
  // radius 1 about the capsule end (0, 2, 0), where 16.09t^2 - 24.18t + 8.09 = 0, giving t =
  // (24.18 - 8) / 32.18. Pairs overlapping at the start have no common rule: the spheres keep the
  // best time, while the crossing capsules report 0.
  const std::vector<Case> cases = {
      {"unit spheres 3 apart, |D| 2", [] { return Sphere(V(0, 0, 0), 1); },
       [] { return Sphere(V(3, 0, 0), 1); }, V(-2, 0, 0), 1.0f, 0.5f},
      {"unit spheres 3 apart, |D| 0.5", [] { return Sphere(V(0, 0, 0), 1); },
       [] { return Sphere(V(3, 0, 0), 1); }, V(-0.5f, 0, 0), 1.0f, kUnchanged},
      {"spheres overlapping at the start", [] { return Sphere(V(0, 0, 0), 1); },
       [] { return Sphere(V(1.5f, 0, 0), 1); }, V(-2, 0, 0), 1.0f, kUnchanged},
      {"best is never raised", [] { return Sphere(V(0, 0, 0), 1); },
       [] { return Sphere(V(3, 0, 0), 1); }, V(-2, 0, 0), 0.2f, kUnchanged},
      {"box moving parallel to a slab outside it",
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1)); },
       [] { return AlignedBox(V(-1, 2, -1), V(1, 3, 1)); }, V(1000, 0, 0), 1.0f, kUnchanged},
      {"box resting on a box and pressed in: t = 0",
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1)); },
       [] { return AlignedBox(V(-0.5f, 1, -0.5f), V(0.5f, 2, 0.5f)); }, V(0, -1, 0), 1.0f, 0.0f},
      {"sphere straight at a box face", [] { return Sphere(V(0, 5, 0), 1); },
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1)); }, V(0, 6, 0), 1.0f, 0.5f},
      {"sphere at a box edge", [] { return Sphere(V(3, 3, 0), 1); },
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1)); }, V(2, 2, 0), 1.0f, 0.6464466f},
      {"sphere at a box corner", [] { return Sphere(V(3, 3, 3), 1); },
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1)); }, V(2, 2, 2), 1.0f, 0.7113249f},
      {"sphere at a turned cuboid's edge", [] { return Sphere(V(0, 6, 0), 1); },
       [=] { return Cuboid(V(-1, -1, -1), V(1, 1, 1), turned); }, V(0, 4, 0), 1.0f,
       (6.0f - 1.0f - 3.0f - 1.4142136f) / 4.0f},
      {"vertices moving away from a half-space", [] { return HalfSpace(V(0, 1, 0), 0); },
       [] { return Hull(KQ_FORM_POLYHEDRON, BoxPoints(V(0, 2, 0), V(1, 1, 1))); }, V(0, 2, 0), 1.0f,
       kUnchanged},
      {"vertices reaching a half-space", [] { return HalfSpace(V(0, 1, 0), 0); },
       [] { return Hull(KQ_FORM_POLYHEDRON, BoxPoints(V(0, 2, 0), V(1, 1, 1))); }, V(0, -2, 0),
       1.0f, 0.5f},
      {"turned cuboid onto an aligned half-space",
       [] { return AlignedHalfSpace(KQ_HALF_SPACE_Y_PLUS, 0); },
       [=] { return Cuboid(V(-1, -1, -1), V(1, 1, 1), turned); }, V(0, -4, 0), 1.0f,
       (3.0f - 1.4142136f) / 4.0f},
      {"rounded cube reached by a half-space",
       [] {
         // The rounding adds to the half size, so the top is at 0.5 + 0.25 = 0.75. The solid
         // starts at y = 2 and comes down by 2, which gives (2 - 0.75) / 2 = 0.625.
         return Hull(KQ_FORM_ROUNDED_POLYHEDRON, BoxPoints(V(0, 0, 0), V(0.5f, 0.5f, 0.5f)), 0.25f);
       },
       [] { return HalfSpace(V(0, -1, 0), -2); }, V(0, -2, 0), 1.0f, 0.625f},
      {"capsules with parallel axes", [] { return TicTac(V(0, 0, 0), V(0, 2, 0), 0.5f); },
       [] { return TicTac(V(3, 0, 0), V(3, 2, 0), 0.5f); }, V(-4, 0, 0), 1.0f, 0.5f},
      {"capsules crossing within reach, distance kept: t = 0",
       [] { return TicTac(V(-2, 0, 0), V(2, 0, 0), 0.5f); },
       [] { return TicTac(V(0, 0.5f, -2), V(0, 0.5f, 2), 0.5f); }, V(1, 0, 0), 1.0f, 0.0f},
      {"sphere at a capsule's side", [] { return TicTac(V(0, -1, 0), V(0, 1, 0), 0.5f); },
       [] { return Sphere(V(3, 0, 0), 0.5f); }, V(-4, 0, 0), 1.0f, 0.5f},
      {"sphere along the axis onto a cap", [] { return TicTac(V(0, -1, 0), V(0, 1, 0), 0.5f); },
       [] { return Sphere(V(0, 4, 0), 0.5f); }, V(0, -4, 0), 1.0f, 0.5f},
      {"sphere parallel to the axis out of reach",
       [] { return TicTac(V(0, -1, 0), V(0, 1, 0), 0.5f); },
       [] { return Sphere(V(2, 4, 0), 0.5f); }, V(0, -8, 0), 1.0f, kUnchanged},
      {"sphere within reach of the axis line beyond an end, slanting in",
       [] { return TicTac(V(0, 0, 0), V(0, 2, 0), 0.5f); },
       [] { return Sphere(V(0.3f, 5, 0), 0.5f); }, V(-0.3f, -4, 0), 1.0f, 16.18f / 32.18f},
      {"sphere already over a capsule's side", [] { return TicTac(V(0, 0, 0), V(0, 4, 0), 0.5f); },
       [] { return Sphere(V(0.5f, 2, 0), 0.5f); }, V(0, 4, 0), 1.0f, kUnchanged},
      {"box face-down onto a larger polygon", [=] { return Hull(KQ_FORM_POLYGON, big_square); },
       [] { return AlignedBox(V(-1, 2, -1), V(1, 4, 1)); }, V(0, -4, 0), 1.0f, 0.5f},
      {"cuboid face-down onto a larger polygon", [=] { return Hull(KQ_FORM_POLYGON, big_square); },
       [] { return Cuboid(V(-1, -1, -1), V(1, 1, 1), Placement(V(0, 1, 0), 30.0f, V(0, 3, 0))); },
       V(0, -4, 0), 1.0f, 0.5f},
      {"polyhedron face-down onto a larger polygon",
       [=] { return Hull(KQ_FORM_POLYGON, big_square); },
       [] { return Hull(KQ_FORM_POLYHEDRON, BoxPoints(V(0, 3, 0), V(1, 1, 1))); }, V(0, -4, 0),
       1.0f, 0.5f},
      {"polygon face-down onto a larger polygon", [=] { return Hull(KQ_FORM_POLYGON, big_square); },
       [] {
         // This square lies wholly inside the outline of the larger one, so the touch is found on
         // the face and no edges cross: 2 units of gap at speed 4 give 0.5.
         return Hull(KQ_FORM_POLYGON, {V(-1, 2, -1), V(1, 2, -1), V(1, 2, 1), V(-1, 2, 1)});
       },
       V(0, -4, 0), 1.0f, 0.5f},
      {"box corner into a flat aligned box", [] { return AlignedBox(V(-5, 0, -5), V(5, 0, 5)); },
       [] { return AlignedBox(V(-1, 2, -1), V(1, 4, 1)); }, V(0, -4, 0), 1.0f, 0.5f},
      {"two half-spaces: empty cell", [] { return HalfSpace(V(0, 1, 0), 0); },
       [] { return HalfSpace(V(0, -1, 0), -3); }, V(0, -4, 0), 1.0f, kUnchanged},
      {"aligned half-spaces: empty cell", [] { return AlignedHalfSpace(KQ_HALF_SPACE_Y_PLUS, 0); },
       [] { return AlignedHalfSpace(KQ_HALF_SPACE_Y_MINUS, -3); }, V(0, -4, 0), 1.0f, kUnchanged},
      {"crushable box: empty cell", [] { return Sphere(V(0, 5, 0), 1); },
       [] { return AlignedBox(V(-1, -1, -1), V(1, 1, 1), KQ_FORM_CRUSHABLE_CUBOID); }, V(0, 6, 0),
       1.0f, kUnchanged},
      {"null form: empty cell", [] { return Sphere(V(0, 5, 0), 1); },
       [] { return Typed(KQ_FORM_NULL); }, V(0, 6, 0), 1.0f, kUnchanged},
      {"type out of range", [] { return Sphere(V(0, 5, 0), 1); }, [] { return Typed(12); },
       V(0, 6, 0), 1.0f, kUnchanged},
      {"aligned half-space code out of range", [] { return AlignedHalfSpace(6, 0); },
       [] { return Sphere(V(0, 5, 0), 1); }, V(0, -6, 0), 1.0f, kUnchanged},
  };
  for (const Case& c : cases) {
    const FormPtr a = c.a(), b = c.b();
    // The marker is -1, which can't be confused with a real touch time because those start at 0.
    const float expected = c.expected == kUnchanged ? c.start : c.expected;
    EXPECT_NEAR(expected, Sweep(a->form, b->form, c.d, c.start), 1e-5f) << c.name;
    // The same answer is required with the forms exchanged, which covers the order that has no
    // table cell of its own.
    EXPECT_NEAR(expected, Sweep(b->form, a->form, Neg(c.d), c.start), 1e-5f)
        << c.name << " (forms swapped)";
  }
}

// Capsules whose axis lines are already within reach at the start while
// their ends are apart still meet later.
TEST_F(ShapeSweep, CapsulesWhoseLinesStartWithinReach) {
  // The axis lines start only 0.1 apart, well within the reach of 0.5 + 0.5 = 1, yet the nearest
  // end is 4 away in x. The end at x = 1 comes within 1 of the other axis at about t = 0.605.
  const FormPtr a = TicTac(V(0, 0, 0), V(1, 0, 0), 0.5f);
  const FormPtr b = TicTac(V(5, -1, 0.1f), V(5, 1, 0.1f), 0.5f);
  const kqV3 d = V(-5, 0, 0.2f);
  const double touch = FirstTouch(a->form, b->form, d);
  // FirstTouch returns 2 when it finds nothing; stopping here keeps that value out of the
  // comparisons below.
  ASSERT_LT(touch, 1.0);
  EXPECT_NEAR(touch, Sweep(a->form, b->form, d), 1e-4);
  EXPECT_NEAR(touch, Sweep(b->form, a->form, Neg(d)), 1e-4);
}

// A sphere meeting a flat polygon's face touches it there, although the
// touching point lies on the plane of the polygon's other side too.
TEST_F(ShapeSweep, SphereMeetsAPolygonFaceWhateverItsTilt) {
  for (int i = 0; i < 40; i++) {
    const float a = 0.37f * i, b = 0.23f * i + 0.1f;
    // A unit vector for any a and b, so the distances below along n are true distances.
    const kqV3 n = V(sinf(a) * cosf(b), cosf(a), sinf(a) * sinf(b));
    // Perpendicular to n, but it shrinks as n nears the z axis, hence the other choice above 0.9.
    // Neither is normalised: the shortest possible e1 is sqrt(1 - 0.81) = 0.44 long, which still
    // leaves a square over 2 units from centre to side.
    kqV3 e1 = V(n.v[1], -n.v[0], 0.0f);
    if (fabsf(n.v[2]) > 0.9f) e1 = V(0.0f, n.v[2], -n.v[1]);
    kqV3 e2;
    kq_V3_Cross(&e2, &n, &e1);
    std::vector<kqV3> square;
    for (int k = 0; k < 4; k++) {
      // Visits the corners in order round the square: (-5, -5), (5, -5), (5, 5), (-5, 5).
      const float x = (k == 1 || k == 2) ? 5.0f : -5.0f, y = k >= 2 ? 5.0f : -5.0f;
      square.push_back(V(x * e1.v[0] + y * e2.v[0] + 0.5f * n.v[0],
                         x * e1.v[1] + y * e2.v[1] + 0.5f * n.v[1],
                         x * e1.v[2] + y * e2.v[2] + 0.5f * n.v[2]));
    }
    const FormPtr polygon = Hull(KQ_FORM_POLYGON, square);
    const FormPtr sphere = Sphere(V(3.5f * n.v[0], 3.5f * n.v[1], 3.5f * n.v[2]), 1.0f);
    // The square starts at 0.5 along n and the sphere's near side at 3.5 - 1 = 2.5, so the gap of
    // 2 closes at speed 4 in t = 0.5 whatever the tilt. The touching point is the middle of the
    // square.
    const kqV3 d = V(4 * n.v[0], 4 * n.v[1], 4 * n.v[2]);
    EXPECT_NEAR(0.5f, Sweep(sphere->form, polygon->form, d), 1e-5f) << "tilt " << i;
  }
}

//--------------------------------------------------------------------------
// Every filled cell against the independent first touch
//--------------------------------------------------------------------------

// A form of the type near c, varied by rng when given. Half-spaces are made
// by their callers.
FormPtr MakeForm(int32_t type, kqV3 c, std::mt19937* rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Without a generator this is 0, so the form is the same on each call and the fixed test can be
  // repeated exactly.
  auto jitter = [&](float s) { return rng ? s * u(*rng) : 0.0f; };
  auto at = [&](float x, float y, float z) {
    return V(c.v[0] + x + jitter(0.25f), c.v[1] + y + jitter(0.25f), c.v[2] + z + jitter(0.25f));
  };
  switch (type) {
    case KQ_FORM_ALIGNED_CUBOID: {
      // The corners can't change places: the narrowest extent, in y, is 1 and loses at most 0.25
      // at each end.
      const kqV3 lo = at(-0.6f, -0.5f, -0.7f), hi = at(0.6f, 0.5f, 0.7f);
      return AlignedBox(lo, hi);
    }
    case KQ_FORM_POLYHEDRON:
    case KQ_FORM_ROUNDED_POLYHEDRON: {
      std::vector<kqV3> p = {at(-0.7f, -0.5f, -0.4f), at(0.6f, -0.6f, -0.3f), at(0.1f, 0.7f, -0.5f),
                             at(-0.2f, 0.1f, 0.8f),   at(0.5f, 0.4f, 0.5f),   at(-0.6f, 0.5f, 0.2f),
                             at(0.2f, -0.3f, 0.6f)};
      // With jitter the rounding stays between 0.15 and 0.45, so it is positive for every rounded
      // form made here.
      return Hull(type, p, type == KQ_FORM_ROUNDED_POLYHEDRON ? 0.3f + jitter(0.15f) : 0.0f);
    }
    case KQ_FORM_WIRE_FRAME:
      return WireFrame(
          {at(0, -0.8f, 0), at(0, 0.8f, 0), at(0, 0, -0.8f), at(0, 0, 0.8f), at(0.5f, 0.3f, 0.3f)},
          {0, 1, 2, 3, 0, 4, 4, 3, 1, 2});
    case KQ_FORM_POLYGON: {
      // A tilted pentagon, turned further the further it lies along x.
      const kqV3 e1 = V(0.8f, 0.3f + 0.1f * c.v[0] + jitter(0.3f), 0.1f),
                 e2 = V(-0.2f, 0.4f, 0.8f - 0.1f * c.v[0] + jitter(0.2f));
      std::vector<kqV3> p;
      // The jitter goes into the two axes and not into the corners, so the five points stay in one
      // plane. Moving each corner by itself would make the polygon solid.
      for (int i = 0; i < 5; i++) {
        const float a = 6.2831853f * i / 5, x = cosf(a), y = sinf(a);
        p.push_back(V(c.v[0] + x * e1.v[0] + y * e2.v[0], c.v[1] + x * e1.v[1] + y * e2.v[1],
                      c.v[2] + x * e1.v[2] + y * e2.v[2]));
      }
      return Hull(KQ_FORM_POLYGON, p);
    }
    case KQ_FORM_SPHERE: return Sphere(at(0, 0, 0), 0.8f + jitter(0.3f));
    case KQ_FORM_TIC_TAC:
      return TicTac(at(-0.5f, -0.6f, 0.2f), at(0.4f, 0.7f, -0.3f), 0.4f + jitter(0.15f));
    case KQ_FORM_CUBOID: {
      // The half sizes stay at 0.2 or more, so -h and h remain a proper minimum and maximum.
      const kqV3 h = V(0.5f + jitter(0.2f), 0.6f + jitter(0.2f), 0.4f + jitter(0.2f));
      // The z part is fixed at 3, which keeps the axis from becoming zero whatever the jitter.
      const kqV3 axis = V(1.0f + jitter(1.0f), 2.0f + jitter(1.0f), 3.0f);
      return Cuboid(Neg(h), h, Placement(axis, 30.0f + jitter(60.0f), at(0, 0, 0)));
    }
    default: return Typed(type);
  }
}

// A half-space whose solid lies on the side -n of the plane through the
// point at distance d along n.
FormPtr MakeHalfSpace(int32_t type, kqV3 n, float d) {
  if (type == KQ_FORM_HALF_SPACE) return HalfSpace(n, d);
  // Aligned: the axis of n's largest component.
  int axis = 0;
  // The strict comparison keeps the lower axis on a tie.
  for (int k = 1; k < 3; k++)
    if (fabsf(n.v[k]) > fabsf(n.v[axis])) axis = k;
  // Snapping the normal to an axis keeps d as it is. For n = (-1, -0.2, -0.1) and d = -4 the axis
  // is 0 and the code 1, the solid x > 4.
  return AlignedHalfSpace(2 * axis + (n.v[axis] < 0 ? 1 : 0), d);
}

bool IsHalfSpace(int type) {
  return type == KQ_FORM_ALIGNED_HALF_SPACE || type == KQ_FORM_HALF_SPACE;
}

TEST_F(ShapeSweep, EveryFilledCellTouchesAndMisses) {
  // The small y and z parts of the touching motion avoid a purely axial approach. In the missing
  // motion the 0.5 along x matters for half-spaces: they have no end in y, so the pair stays apart
  // only because x carries them away from each other.
  const kqV3 touch_d = V(-8, 0.35f, 0.2f), miss_d = V(0.5f, 8, 0);
  for (const auto& cell : FilledCells()) {
    const int row = cell.first, col = cell.second;
    SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(col));
    // The row form about the origin, the column form about x = 4, moving -x.
    FormPtr f1 = IsHalfSpace(row) ? MakeHalfSpace(row, V(1, 0.2f, 0.1f), 0.0f)
                                  : MakeForm(row, V(0, 0, 0), nullptr);
    FormPtr f2 = IsHalfSpace(col) ? MakeHalfSpace(col, V(-1, -0.2f, -0.1f), -4.0f)
                                  : MakeForm(col, V(4, 0.1f, 0.15f), nullptr);
    const float got = Sweep(f1->form, f2->form, touch_d);
    EXPECT_NEAR(got, Sweep(f2->form, f1->form, Neg(touch_d)), 1e-5f);
    if (row == KQ_FORM_WIRE_FRAME && col == KQ_FORM_WIRE_FRAME) {
      // Edges meet only at an instant, which a scan cannot find.
      EXPECT_LT(got, 1.0f);
      // Checks the reported time itself in place of a scanned one: the two frames must be at
      // distance 0 there. This does not show that it is their first touch.
      EXPECT_NEAR(0.0, DistanceAt(f1->form, f2->form, touch_d, got), 1e-4);
    } else {
      const double expected = FirstTouch(f1->form, f2->form, touch_d);
      ASSERT_LT(expected, 1.0);
      EXPECT_NEAR(expected, got, 1e-3);
    }
    // Confirms by the independent distance that the pair really misses, before the sweep is asked
    // to agree.
    ASSERT_EQ(2.0, FirstTouch(f1->form, f2->form, miss_d));
    EXPECT_EQ(1.0f, Sweep(f1->form, f2->form, miss_d));
    // Compared exactly, because a miss must leave the caller's value untouched. The start of 0.75
    // shows that it isn't merely reset to 1.
    EXPECT_EQ(0.75f, Sweep(f2->form, f1->form, Neg(miss_d), 0.75f));
  }
}

//--------------------------------------------------------------------------
// Random pairs: a reported first touch is a touch, and nothing before it
// (nor anywhere in the motion when nothing is reported) overlaps.
//--------------------------------------------------------------------------

TEST_F(ShapeSweep, RandomPairsTouchFirstWhereTheyReport) {
  // The seed fixes the generator's sequence, but the standard leaves the distribution's algorithm
  // and the order of argument evaluation to the compiler, so the pairs can differ between
  // toolchains.
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f), pos(0.0f, 1.0f);
  auto unit = [&] {
    for (;;) {
      const kqV3 v = V(u(rng), u(rng), u(rng));
      const float len2 = v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2];
      // Points outside the unit ball are rejected so that directions don't crowd towards the
      // cube's corners, and very short ones so that the scaling below stays accurate.
      if (len2 > 0.05f && len2 <= 1.0f) {
        const float k = 1.0f / sqrtf(len2);
        return V(v.v[0] * k, v.v[1] * k, v.v[2] * k);
      }
    }
  };
  const int kTrials = 24, kSamples = 12;
  const double kTolerance = 2e-3;
  // Counted over all cells together, so the final check on the share of touches does not vouch for
  // any one cell.
  int reported = 0, tested = 0;
  for (const auto& cell : FilledCells()) {
    const int row = cell.first, col = cell.second;
    for (int trial = 0; trial < kTrials; trial++) {
      const kqV3 dir = unit();
      const float reach = 3.0f + 1.5f * pos(rng);
      FormPtr f1, f2;
      // No filled cell pairs two half-spaces, so the column here is a form that MakeForm can
      // build.
      if (IsHalfSpace(row)) {
        f1 = MakeHalfSpace(row, dir, 0.5f * u(rng));
        f2 = MakeForm(col, V(dir.v[0] * reach, dir.v[1] * reach, dir.v[2] * reach), &rng);
      } else if (IsHalfSpace(col)) {
        f1 = MakeForm(row, V(0, 0, 0), &rng);
        // With normal dir and distance -reach the solid lies beyond -dir * reach, on the far side
        // of the origin from dir. It therefore has to move along +dir to meet the row form, which
        // is why aim changes sign for this case.
        f2 = MakeHalfSpace(col, dir, -reach);
      } else {
        f1 = MakeForm(row, V(0, 0, 0), &rng);
        f2 = MakeForm(col, V(dir.v[0] * reach, dir.v[1] * reach, dir.v[2] * reach), &rng);
      }
      const kqV3 aim = IsHalfSpace(col) ? dir : Neg(dir);
      const kqV3 wobble = unit();
      // The motion covers 0.4 to 2 times the reach, so some pairs stop short and others pass
      // through, and the sideways part makes some of them miss.
      const float speed = reach * (0.4f + 1.6f * pos(rng)), side = 1.5f * pos(rng);
      kqV3 d;
      for (int k = 0; k < 3; k++) d.v[k] = aim.v[k] * speed + wobble.v[k] * side;
      // Pairs that overlap at the start are left out because the sweeps don't treat them alike,
      // and those nearly touching because tolerance would decide them.
      if (DistanceAt(f1->form, f2->form, d, 0.0) < 0.05) continue;  // overlap at the start
      tested++;

      // Every third trial starts with a best time below 1, so later touches must be ignored; the
      // odd trials exchange the forms.
      const float start = trial % 3 == 0 ? 0.3f + 0.7f * pos(rng) : 1.0f;
      const bool swap = trial % 2 == 1;
      const float best =
          swap ? Sweep(f2->form, f1->form, Neg(d), start) : Sweep(f1->form, f2->form, d, start);
      const std::string where = "row " + std::to_string(row) + " column " + std::to_string(col) +
                                " trial " + std::to_string(trial);
      ASSERT_LE(best, start) << where;
      if (best < start) {
        reported++;
        // The distance is measured in the unswapped order with d even if the sweep was swapped,
        // since the time is the same for both.
        EXPECT_NEAR(0.0, DistanceAt(f1->form, f2->form, d, best), kTolerance) << where;
      }
      for (int k = 0; k < kSamples; k++) {
        // Samples run from 0 to 11/12 of the best time. The end is left out because the forms may
        // touch there. If nothing was reported, best equals start, so the motion is checked up to
        // start and not beyond.
        const double t = (double)best * k / kSamples;
        EXPECT_GT(DistanceAt(f1->form, f2->form, d, t), -kTolerance) << where << " at " << t;
      }
    }
  }
  // The motions are aimed: most pairs must meet for the test to mean much.
  EXPECT_GT(reported, tested / 3);
}

}  // namespace

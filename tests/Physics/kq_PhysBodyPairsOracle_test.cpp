// Body pairs against an oracle in doubles: random turns and translations
// of box-box, box-polyhedron, sphere-box, capsule-box, capsule-capsule,
// rounded-box and rounded-rounded pairs. The first touch comes from exact
// distances of boxes (separating axes for overlap, features otherwise),
// points, segments and capsules, sampled and bisected over the step.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_PhysBodyPairs.h"
#include "kq_PhysCollisionState.h"
#include "kq_PhysGlobals.h"

namespace {

// Builds random pairs of convex forms, works out in doubles when they first touch, and checks the
// row fractions from kq_Phys_CollideBodies against that time. Point-to-box and segment-to-segment
// distances feed the segment-to-box and box-to-box ones, and a lambda in the test picks the
// distance for the pair. FirstTime turns it into a fraction of the step. One generator feeds the
// trials in turn, so an extra draw changes the scenes after it.
struct R3 {
  double x, y, z;
};
R3 operator+(R3 a, R3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
R3 operator-(R3 a, R3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
R3 operator*(double s, R3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(R3 a, R3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
R3 Cross(R3 a, R3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Len(R3 a) { return sqrt(Dot(a, a)); }
R3 R(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }

// A box of half sizes h with axes u[3] (rows of its pose) about c.
struct Obb {
  R3 c, u[3];
  double h[3];
  // Bit k of i picks the side along axis k, so corner 5 (binary 101) lies at +h[0], -h[1], +h[2].
  // Two corners whose numbers differ in one bit share an edge, which kEdges relies on.
  R3 Corner(int i) const {
    R3 p = c;
    for (int k = 0; k < 3; k++) p = p + ((i >> k) & 1 ? h[k] : -h[k]) * u[k];
    return p;
  }
};

// Adds up how far the point sticks out past each pair of faces; a point inside gives 0, not a
// negative depth. With half sizes 1 and a point at (4, 5, 0) along the axes the excesses are 3, 4
// and 0, so the distance is 5.
double PointObb(R3 p, const Obb& b) {
  R3 d = p - b.c;
  double s = 0;
  for (int k = 0; k < 3; k++) {
    const double x = Dot(d, b.u[k]);
    const double out = fabs(x) > b.h[k] ? fabs(x) - b.h[k] : 0.0;
    s += out * out;
  }
  return sqrt(s);
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Distance of the segments p1 + s d1 and p2 + t d2, s and t in [0, 1].
double SegSeg(R3 p1, R3 d1, R3 p2, R3 d2) {
  const R3 r = p1 - p2;
  const double a = Dot(d1, d1), e = Dot(d2, d2), f = Dot(d2, r);
  double s, t;
  // den shrinks to zero as the segments become parallel; s is then set to 0 and the matching t is
  // found from it. Both a and e are divisors, so neither segment may have zero length. The edges
  // and spines used here are at least 0.4 long.
  const double c = Dot(d1, r), b = Dot(d1, d2), den = a * e - b * b;
  s = den > 1e-12 ? Clamp01((b * f - c * e) / den) : 0.0;
  t = (b * s + f) / e;
  // When t is moved back to an end of its segment, s must be solved again for that end, or the two
  // points would no longer be the nearest.
  if (t < 0) {
    t = 0;
    s = Clamp01(-c / a);
  } else if (t > 1) {
    t = 1;
    s = Clamp01((b - c) / a);
  }
  return Len((p1 + s * d1) - (p2 + t * d2));
}

// Looks for a separating axis among the six face normals and the nine cross products of edge
// directions. Boxes that just touch count as overlapping.
bool ObbsOverlap(const Obb& a, const Obb& b) {
  std::vector<R3> axes;
  for (int k = 0; k < 3; k++) axes.push_back(a.u[k]), axes.push_back(b.u[k]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const R3 x = Cross(a.u[i], b.u[j]);
      // Nearly parallel edges give a cross product that is mostly rounding noise, and the face
      // normals already cover that case.
      if (Len(x) > 1e-9) axes.push_back(x);
    }
  for (R3 n : axes) {
    double ra = 0, rb = 0;
    for (int k = 0; k < 3; k++)
      ra += a.h[k] * fabs(Dot(a.u[k], n)), rb += b.h[k] * fabs(Dot(b.u[k], n));
    if (fabs(Dot(b.c - a.c, n)) > ra + rb) return false;
  }
  return true;
}

const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                           {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Overlap is tested first because the corners and edges of interpenetrating boxes can still be
// well apart. For separate boxes the nearest points lie on a corner and a box or on two edges, so
// 16 corner tests and 144 edge pairs cover it.
double ObbObb(const Obb& a, const Obb& b) {
  if (ObbsOverlap(a, b)) return 0.0;
  double best = 1e30;
  for (int i = 0; i < 8; i++)
    best = std::min({best, PointObb(a.Corner(i), b), PointObb(b.Corner(i), a)});
  for (auto& ea : kEdges)
    for (auto& eb : kEdges) {
      const R3 p = a.Corner(ea[0]), q = b.Corner(eb[0]);
      best = std::min(best, SegSeg(p, a.Corner(ea[1]) - p, q, b.Corner(eb[1]) - q));
    }
  return best;
}

// Clips the range [0, 1] of the segment by the three pairs of faces. With half size 1, o = -3 and
// v = 4, one pair leaves 0.5 to 1.
bool SegmentHitsObb(R3 p, R3 d, const Obb& b) {
  double lo = 0, hi = 1;
  for (int k = 0; k < 3; k++) {
    const double o = Dot(p - b.c, b.u[k]), v = Dot(d, b.u[k]);
    if (fabs(v) < 1e-12) {
      if (fabs(o) > b.h[k]) return false;
      continue;
    }
    double t1 = (-b.h[k] - o) / v, t2 = (b.h[k] - o) / v;
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, t1), hi = std::min(hi, t2);
    if (lo > hi) return false;
  }
  return true;
}

double SegObb(R3 p, R3 d, const Obb& b) {
  if (SegmentHitsObb(p, d, b)) return 0.0;
  double best = std::min(PointObb(p, b), PointObb(p + d, b));
  for (auto& e : kEdges) {
    const R3 q = b.Corner(e[0]);
    best = std::min(best, SegSeg(p, d, q, b.Corner(e[1]) - q));
  }
  return best;
}

// Returns the first fraction of the step at which the distance is down to within, 0 if it starts
// there, and -1 if no sample gets there. A dip that falls between two of the 250 samples goes
// unseen.
double FirstTime(const std::function<double(double)>& distance, double within) {
  if (distance(0.0) <= within) return 0.0;
  const int n = 250;
  for (int i = 1; i <= n; i++) {
    const double t = (double)i / n;
    if (distance(t) <= within) {
      // The previous sample was outside and this one is inside. Each halving keeps hi on the
      // inside, so the returned time meets the limit.
      double lo = (double)(i - 1) / n, hi = t;
      for (int k = 0; k < 50; k++) {
        const double mid = 0.5 * (lo + hi);
        (distance(mid) <= within ? hi : lo) = mid;
      }
      return hi;
    }
  }
  return -1.0;
}

// The order counts: the values index kNames, and from kSphereBox on body B has a radius.
enum Kind { kBoxBox, kBoxPolyhedron, kSphereBox, kCapsuleBox, kCapsules, kRoundedBox, kRounded };
const char* const kNames[] = {"box-box",         "box-polyhedron", "sphere-box",     "capsule-box",
                              "capsule-capsule", "rounded-box",    "rounded-rounded"};

// body.transform points at end in the same struct, so a PairBody must stay where it was built. The
// fixture keeps them in a deque, whose emplace_back does not move earlier elements.
struct PairBody {
  kqPhysBody body;
  kqM34 end;
};

class BodyPairsOracle : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    kqgPhys_tolerance2 = 0.015f;
  }
  kqPhysBody* Body(kqForm* form, float inverse_mass, const kqM34& start, const kqM34& end) {
    bodies_.emplace_back();
    PairBody& pb = bodies_.back();
    memset(&pb.body, 0, sizeof pb.body);
    pb.end = end;
    pb.body.shape = make.Shape({form});
    pb.body.mass = 1.0f / inverse_mass;
    pb.body.inverse_mass = inverse_mass;
    pb.body.dyn_matrix = start;
    pb.body.transform = &pb.end;
    pb.body.ring_next = &pb.body;
    return &pb.body;
  }
  std::deque<PairBody> bodies_;
  kqContactRow rows_[KQ_PHYS_ROW_BUFFER_ROWS];
};

kqM34 Turn(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1, 1);
  return Place(P3(u(rng), u(rng), u(rng) + 0.01f), 180.0f * u(rng), P3(0, 0, 0));
}

// Takes the position apart from the pose, so that the distance can be asked for anywhere on the
// path; row 3 of pose is ignored.
Obb ObbOf(const kqM34& pose, R3 at, const double h[3]) {
  Obb b;
  b.c = at;
  for (int k = 0; k < 3; k++) b.u[k] = R(pose.row[k]), b.h[k] = h[k];
  return b;
}

TEST_F(BodyPairsOracle, FirstTouchMatchesTheDistancesOfTheForms) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-1, 1), size(0.2, 0.6);
  int touching = 0, missing = 0;
  for (int kind = kBoxBox; kind <= kRounded; kind++) {
    for (int trial = 0; trial < 27; trial++) {
      SCOPED_TRACE(std::string(kNames[kind]) + " trial " + std::to_string(trial));
      const bool miss = trial % 3 == 2;
      // A, still, at the origin; B moves toward it, both turned at random.
      const kqM34 ta = Turn(rng), tb = Turn(rng);
      double ha[3], hb[3];
      for (int k = 0; k < 3; k++) ha[k] = size(rng), hb[k] = size(rng);
      double ra = kind == kRounded ? 0.05 + 0.1 * (u(rng) + 1) : 0.0;
      const double rb = kind >= kSphereBox ? 0.05 + 0.1 * (u(rng) + 1) : 0.0;
      const double seg = size(rng);  // capsule half length
      kqForm* fa;
      if (kind == kBoxPolyhedron)
        fa = make.Hull(FormMaker::Corners(P3(-(float)ha[0], -(float)ha[1], -(float)ha[2]),
                                          P3((float)ha[0], (float)ha[1], (float)ha[2])));
      else if (kind == kCapsules)
        fa = make.TicTac(P3(0, 0, -(float)seg), P3(0, 0, (float)seg),
                         (float)(ra = 0.1 + 0.1 * (u(rng) + 1)));
      else if (kind == kRounded)
        fa = make.Hull(FormMaker::Corners(P3(-(float)ha[0], -(float)ha[1], -(float)ha[2]),
                                          P3((float)ha[0], (float)ha[1], (float)ha[2])),
                       KQ_FORM_ROUNDED_POLYHEDRON, (float)ra);
      else
        fa = make.Box(P3(-(float)ha[0], -(float)ha[1], -(float)ha[2]),
                      P3((float)ha[0], (float)ha[1], (float)ha[2]));
      kqForm* fb;
      if (kind == kSphereBox)
        fb = make.Sphere(P3(0, 0, 0), (float)rb);
      else if (kind == kCapsuleBox || kind == kCapsules)
        fb = make.TicTac(P3(0, 0, -(float)seg), P3(0, 0, (float)seg), (float)rb);
      else if (kind == kRoundedBox || kind == kRounded)
        fb = make.Hull(FormMaker::Corners(P3(-(float)hb[0], -(float)hb[1], -(float)hb[2]),
                                          P3((float)hb[0], (float)hb[1], (float)hb[2])),
                       KQ_FORM_ROUNDED_POLYHEDRON, (float)rb);
      else
        fb = make.Box(P3(-(float)hb[0], -(float)hb[1], -(float)hb[2]),
                      P3((float)hb[0], (float)hb[1], (float)hb[2]));

      const Obb a = ObbOf(ta, {0, 0, 0}, ha);
      // Core distance less the radii. The core distance stops at 0, so the result falls no lower
      // than -(ra + rb). The default case serves plain boxes too, as their radii are 0.
      auto distance = [&](R3 at) {
        const Obb b = ObbOf(tb, at, hb);
        const R3 axis = R(tb.row[2]);
        switch (kind) {
          case kSphereBox: return PointObb(at, a) - rb;
          case kCapsuleBox: return SegObb(at - seg * axis, 2 * seg * axis, a) - rb;
          case kCapsules: {
            const R3 axis_a = R(ta.row[2]);
            return SegSeg(-seg * axis_a, 2 * seg * axis_a, at - seg * axis, 2 * seg * axis) - ra -
                   rb;
          }
          default: return ObbObb(a, b) - ra - rb;
        }
      };
      // Start 1.2 to 1.6 m out, head for a point near A's centre.
      R3 dir = {u(rng), u(rng), u(rng)};
      dir = (1.0 / Len(dir)) * dir;
      const R3 start = (1.2 + 0.4 * (u(rng) + 1) / 2 + 0.5) * dir;
      R3 end = {0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng)};
      if (miss) {
        // The same line, stopped 0.02 before touching.
        double lo = 0, hi = 1;
        // Halves toward the point where the distance is 0.02. lo stays on the far side, and 0.02
        // lies outside the 0.0101 band used for rows below, so the right answer is no row.
        for (int k = 0; k < 60; k++) {
          const double mid = 0.5 * (lo + hi);
          (distance(start + mid * (end - start)) > 0.02 ? lo : hi) = mid;
        }
        end = start + lo * (end - start);
      }
      auto at_time = [&](double t) { return distance(start + t * (end - start)); };
      const double touch = FirstTime(at_time, 0.0);
      const double near = FirstTime(at_time, 0.0101);

      // Start and end share B's turn and differ in row 3 alone, which is why at_time can follow a
      // straight line.
      kqM34 sb = tb, eb = tb;
      sb.row[3] = P3((float)start.x, (float)start.y, (float)start.z);
      eb.row[3] = P3((float)end.x, (float)end.y, (float)end.z);
      kqPhysBody* body_a = Body(fa, 0.5f, ta, ta);
      kqPhysBody* body_b = Body(fb, 1.0f, sb, eb);
      for (auto& r : rows_) memset(&r, 0, sizeof r);
      kq_Phys_CollideBodies(body_a, body_b, rows_, 0);
      // The global count takes in rows past the leading run that the call returns, so the checks
      // below cover them too.
      const int n = kqgObject_collision.count;
      if (miss) {
        missing++;
        EXPECT_EQ(0, n) << "first row at " << rows_[0].fraction;
        continue;
      }
      touching++;
      ASSERT_GT(touch, 0.0);
      ASSERT_GE(n, 1);
      // The first row comes once the forms are within the tolerance, and
      // no later than they touch (capsule ends grow by the tolerance).
      EXPECT_LE(rows_[0].fraction, touch + 1e-3);
      for (int i = 0; i < n; i++) {
        // A fraction above 1 marks a row resting at the end of the step, so the end pose is the
        // one to measure.
        const float t = rows_[i].fraction > 1 ? 1.0f : rows_[i].fraction;
        EXPECT_GE(t, near - 1e-3);
        EXPECT_LE(at_time(t), 0.0101) << "row " << i << " at " << t;
      }
    }
  }
  // Seven kinds of 27 trials, one in three a miss, give 126 touching and 63 missing; the limits
  // guard against trials being skipped.
  EXPECT_GT(touching, 110);
  EXPECT_GT(missing, 55);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace

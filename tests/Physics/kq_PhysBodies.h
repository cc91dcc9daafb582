// Bodies, poses and the double-precision vector sums the joint, limit and
// assembly tests check the physics with.
#ifndef KQ_PHYSBODIES_H
#define KQ_PHYSBODIES_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "kq_PhysTypes.h"

namespace physfix {

struct D3 {
  double x, y, z;
};
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline D3 operator-(D3 a) { return {-a.x, -a.y, -a.z}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline D3 Mul(D3 a, D3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline double Len(D3 a) { return sqrt(Dot(a, a)); }
inline D3 Unit(D3 a) { return a * (1.0 / Len(a)); }
inline D3 D(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
inline kqV3 F(D3 a) { return kqV3{{(float)a.x, (float)a.y, (float)a.z}}; }

// Frame changes with the rows of m the frame's axes, row 3 its origin.
inline D3 ToWorld(D3 v, const kqM34& m) {
  return D(m.row[0]) * v.x + D(m.row[1]) * v.y + D(m.row[2]) * v.z;
}
inline D3 ToFrame(D3 w, const kqM34& m) {
  return {Dot(w, D(m.row[0])), Dot(w, D(m.row[1])), Dot(w, D(m.row[2]))};
}
inline D3 PointToWorld(D3 p, const kqM34& m) { return ToWorld(p, m) + D(m.row[3]); }
inline D3 PointToFrame(D3 w, const kqM34& m) { return ToFrame(w - D(m.row[3]), m); }

// A rotation by degrees about a unit axis, at an origin.
inline kqM34 Pose(D3 axis, double degrees, D3 origin) {
  const D3 u = Unit(axis);
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double c = cos(a), s = sin(a), t = 1.0 - c;
  // Row i is the image of unit axis i (row vectors: p' = p M).
  const double m[3][3] = {{t * u.x * u.x + c, t * u.x * u.y + s * u.z, t * u.x * u.z - s * u.y},
                          {t * u.x * u.y - s * u.z, t * u.y * u.y + c, t * u.y * u.z + s * u.x},
                          {t * u.x * u.z + s * u.y, t * u.y * u.z - s * u.x, t * u.z * u.z + c}};
  kqM34 out;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out.row[i].v[j] = (float)m[i][j];
  out.row[3] = F(origin);
  return out;
}
inline kqM34 Identity(D3 origin = {0, 0, 0}) { return Pose({0, 0, 1}, 0.0, origin); }

// Zero-filled bodies that live as long as the set; each has its own end
// pose, which starts equal to its start pose.
struct BodySet {
  std::vector<std::unique_ptr<kqPhysBody>> bodies;
  std::vector<std::unique_ptr<kqM34>> ends;

  kqPhysBody* Add(double mass = 1.0, D3 moments = {1, 1, 1}, const kqM34& pose = Identity()) {
    bodies.emplace_back(new kqPhysBody);
    ends.emplace_back(new kqM34(pose));
    kqPhysBody* b = bodies.back().get();
    memset(b, 0, sizeof *b);
    b->mass = (float)mass;
    b->inverse_mass = mass > 0 ? (float)(1.0 / mass) : 0.0f;
    b->moments = F(moments);
    b->inverse_moments =
        F({moments.x > 0 ? 1.0 / moments.x : 0.0, moments.y > 0 ? 1.0 / moments.y : 0.0,
           moments.z > 0 ? 1.0 / moments.z : 0.0});
    b->dyn_matrix = pose;
    b->transform = ends.back().get();
    b->ring_next = b;
    return b;
  }
};

// Makes child a child of parent (appended to its child chain).
inline void Attach(kqPhysBody* parent, kqPhysBody* child) {
  child->parent = parent;
  kqPhysBody** link = &parent->first_child;
  while (*link) link = &(*link)->next;
  *link = child;
}

// Kinetic energy of a body, velocities in its own frame.
inline double Energy(const kqPhysBody* b) {
  const D3 v = D(b->body_velocity), w = D(b->omega), I = D(b->moments);
  return 0.5 * b->mass * Dot(v, v) + 0.5 * Dot(w, Mul(I, w));
}

// Velocity of a row (kq_PhysRows.h sign convention), in doubles.
inline double RowVelocity(const kqContactRow& r, bool with_b = true) {
  const bool angular = (r.type & KQ_ROW_BIT_ANGULAR) != 0;
  auto side = [&](const kqPhysBody* b, const kqV3& p, const kqV3& n) {
    const D3 w = D(b->omega);
    return angular ? Dot(D(n), w) : Dot(D(n), D(b->body_velocity) + Cross(w, D(p)));
  };
  double v = side(r.bodyA, r.pointA, r.normalA);
  if (r.bodyB && with_b) v -= side(r.bodyB, r.pointB, r.normalB);
  return v;
}

}  // namespace physfix

#endif

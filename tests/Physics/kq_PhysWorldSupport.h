// World faces, cached for a body, and bodies with forms for the
// body-against-world tests: a face list bound as the body's cache window,
// two poses per body, and the checks a physicist makes of world rows.
#ifndef KQ_PHYSWORLDSUPPORT_H
#define KQ_PHYSWORLDSUPPORT_H

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "../Maths/kq_FormFixtures.h"
#include "kq_Debug.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"
#include "kq_PhysWorldDispatch.h"

namespace worldfix {

struct W3 {
  double x, y, z;
};
inline W3 operator+(W3 a, W3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline W3 operator-(W3 a, W3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline W3 operator*(double s, W3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double Dot(W3 a, W3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline W3 Cross(W3 a, W3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Len(W3 a) { return sqrt(Dot(a, a)); }
inline W3 Wd(const kqV3& v) { return {v.v[0], v.v[1], v.v[2]}; }
inline kqV3 Fl(W3 a) { return kqV3{{(float)a.x, (float)a.y, (float)a.z}}; }
// Frame changes of row-vector poses: rows 0-2 the axes, row 3 the origin.
inline W3 ToWorld(W3 p, const kqM34& m) {
  return p.x * Wd(m.row[0]) + p.y * Wd(m.row[1]) + p.z * Wd(m.row[2]) + Wd(m.row[3]);
}
inline W3 DirToWorld(W3 p, const kqM34& m) {
  return p.x * Wd(m.row[0]) + p.y * Wd(m.row[1]) + p.z * Wd(m.row[2]);
}
inline W3 DirToFrame(W3 w, const kqM34& m) {
  return {Dot(w, Wd(m.row[0])), Dot(w, Wd(m.row[1])), Dot(w, Wd(m.row[2]))};
}

// World faces bound as a body's cache window.
struct World {
  std::vector<kqFace> faces;
  kqFaceList window = {};
  kqCollisionCache cache = {};

  kqFace* Add(kqV3 a, kqV3 b, kqV3 c, uint32_t flags = 0) {
    kqFace f = {};
    f.v[0] = a;
    f.v[1] = b;
    f.v[2] = c;
    f.flags = flags;
    const W3 n = Cross(Wd(b) - Wd(a), Wd(c) - Wd(a));
    const double len = Len(n);
    const W3 u = len > 0 ? (1.0 / len) * n : W3{0, 0, 0};
    f.plane = kqPlane{(float)u.x, (float)u.y, (float)u.z, (float)Dot(u, Wd(a))};
    faces.push_back(f);
    return &faces.back();
  }
  // Two triangles over [x0, x1] x [z0, z1] at height y, facing +y, their
  // shared diagonal skipped on both.
  void Quad(float x0, float x1, float z0, float z1, float y) {
    Add(P3(x0, y, z0), P3(x0, y, z1), P3(x1, y, z1), KQ_FACE_EDGE2);
    Add(P3(x0, y, z0), P3(x1, y, z1), P3(x1, y, z0), KQ_FACE_EDGE0);
  }
  void Ground(float half = 10.0f, float y = 0.0f) { Quad(-half, half, -half, half, y); }
  void Bind(kqPhysBody* body) {
    window.count = window.capacity = (int32_t)faces.size();
    window.entries = faces.empty() ? nullptr : faces.data();
    cache.window = &window;
    body->cache = &cache;
  }
};

// A body of one or more forms with its own trial pose.
struct Mover {
  kqPhysBody body = {};
  kqM34 end;
  kqShape shape = {};
  Mover(const kqM34& start, const kqM34& trial, std::vector<kqForm*> forms) : end(trial) {
    body.dyn_matrix = start;
    body.transform = &end;
    body.mass = 1.0f;
    body.ring_next = &body;
    body.shape = &shape;
    for (size_t i = 0; i < forms.size(); i++)
      forms[i]->next = i + 1 < forms.size() ? forms[i + 1] : nullptr;
    shape.first = forms.empty() ? nullptr : forms[0];
    Shape_Update(&shape, 0);
  }
};

// The top of the temporary stack.
inline uint8_t* TempTop() {
  kqMemStack info = {};
  if (MemGetStackInfo(KQ_MEM_TEMP_STACK, &info) != 0) return nullptr;
  return info.top;
}

// The rows of one call from a buffer of patterned rows: the answer and the
// held rows (the list's fractions below 200 behind count).
struct Call {
  kqContactRow buffer[KQ_PHYS_ROW_BUFFER_ROWS];
  int32_t answer = 0;
  std::vector<kqContactRow> rows;
};

inline kqContactRow Patterned() {
  kqContactRow row;
  memset(&row, 0x5A, sizeof row);
  return row;
}

// Runs the dispatch for the body over the world's faces (with the height
// cut-off prepared first) and checks that the temporary stack is left as
// it was.
inline void Collide(Call* call, Mover* m, World* w, int32_t count = 0) {
  w->Bind(&m->body);
  for (kqContactRow& row : call->buffer) row = Patterned();
  kq_Phys_PrepareWorldHeightCutoff(&m->body);
  uint8_t* const top = TempTop();
  call->answer = kq_Phys_CollideBodyWithWorld(&m->body, call->buffer, count);
  EXPECT_EQ(top, TempTop()) << "the temporary stack moved";
  const kqContactRow blank = Patterned();
  call->rows.clear();
  for (int i = count < 0 ? KQ_PHYS_ROW_BUFFER_ROWS : count;
       i < count + 4 && i < KQ_PHYS_ROW_BUFFER_ROWS; i++) {
    if (memcmp(&call->buffer[i], &blank, sizeof blank) == 0) break;
    if (!(call->buffer[i].fraction < 200.0f)) break;
    call->rows.push_back(call->buffer[i]);
  }
}

// The world place of a row's point at its time (fractions above 1 at the
// end), with the points moving straight between the poses.
inline W3 RowPointAt(const kqContactRow& row, const Mover& m) {
  const W3 p = Wd(row.pointA) + Wd(m.body.com);
  double t = row.fraction;
  if (t > 1.0) t = 1.0;
  if (t < 0.0) t = 0.0;
  const W3 a = ToWorld(p, m.body.dyn_matrix), b = ToWorld(p, m.end);
  return a + t * (b - a);
}

// Distance from a point to a triangle, in doubles.
inline double TriangleDistance(W3 p, W3 a, W3 b, W3 c) {
  const W3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return Len(p - a);
  const W3 bp = p - b;
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return Len(p - b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return Len(p - (a + (d1 / (d1 - d3)) * ab));
  const W3 cp = p - c;
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return Len(p - c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return Len(p - (a + (d2 / (d2 - d6)) * ac));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return Len(p - (b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b)));
  const W3 n = Cross(ab, ac);
  return fabs(Dot(ap, n)) / Len(n);
}

// The checks every swept or resting row of a face must pass: a unit
// normal, facing out of the face's front (or back for a double-sided face
// met from behind), and the point on the face's triangle at its time
// (with a world given: on its face or a face of the same plane).
inline void ExpectSoundRow(const kqContactRow& row, const Mover& m, double on_face = 0.0101,
                           const World* world = nullptr) {
  const double len = Len(Wd(row.normalA));
  EXPECT_NEAR(1.0, len, 1e-4) << "normal length";
  ASSERT_TRUE(row.feature.face != nullptr);
  const kqFace& f = *row.feature.face;
  const W3 n = {f.plane.nx, f.plane.ny, f.plane.nz};
  const W3 wn = DirToWorld(Wd(row.normalA), m.body.dyn_matrix);
  if (row.type == KQ_ROW_WORLD_POINT_FACE || row.type == KQ_ROW_WORLD_SPHERE_FACE) {
    const double facing = Dot(wn, n);
    if (f.flags & KQ_FACE_DOUBLE_SIDED)
      EXPECT_GT(fabs(facing), 0.999) << "normal along the face's";
    else
      EXPECT_GT(facing, 0.999) << "normal out of the face";
    const W3 at = RowPointAt(row, m);
    double off = TriangleDistance(at, Wd(f.v[0]), Wd(f.v[1]), Wd(f.v[2]));
    if (world)
      for (const kqFace& g : world->faces)
        if (memcmp(&g.plane, &f.plane, sizeof f.plane) == 0)
          off = fmin(off, TriangleDistance(at, Wd(g.v[0]), Wd(g.v[1]), Wd(g.v[2])));
    EXPECT_LE(off, on_face) << "point off its face at fraction " << row.fraction;
  }
}

// Records failed checks (including physics errors) instead of ending.
struct Reports {
  kqFatalErrorHandler saved = kqgFatal_error_handler;
  static std::vector<std::string>& List() {
    static std::vector<std::string> list;
    return list;
  }
  Reports() {
    List().clear();
    kqgFatal_error_handler = [](const char* caption, const char* text) {
      List().push_back(std::string(caption) + ": " + text);
    };
  }
  ~Reports() { kqgFatal_error_handler = saved; }
};

}  // namespace worldfix

#endif

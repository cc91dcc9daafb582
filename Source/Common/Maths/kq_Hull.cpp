// Incremental convex hull of a polyhedral form's points: a start
// tetrahedron, then one point at a time cutting away the faces it sees and
// closing the hole with a cone of new faces. Flat and collinear inputs become
// a polygon, a segment or a point.
#include "kq_Hull.h"

#include <math.h>
#include <string.h>
#include <xmmintrin.h>

#include "kq_Memory.h"

namespace {

const float kPlaneTolerance = 1e-5f;  // a point this far outside a face sees it
const float kCollinear = 1e-10f;      // squared cross length of three points on a line
const float kSamePoint = 1e-6f;       // squared distance of equal points
const int kExtremeStartPoints = 11;   // points from which the start uses extremes
const float kLargest = 3.4028235e38f;
// Coordinates beyond this overflow the squared lengths of cross products.
const float kLargestCoordinate = 1e9f;
// Extent up to which the rounding of a point's distance from a face stays
// below the plane tolerance.
const float kRoundingExtent = 16.0f;

enum FaceClass : uint8_t { kInside = 0, kOnPlane = 1, kSees = 2 };

// A cone edge (v, q) of the point being added, with its two faces.
struct ConeEdge {
  uint16_t v;
  uint16_t face[2];
};

// Fixed scratch of one added point, and the polygon of a flat input.
struct HullScratch {
  ConeEdge cone[KQ_HULL_MAX_CONE_EDGES];
  int cone_count;
  kqPlane new_faces[KQ_HULL_MAX_NEW_FACES];
  // The new faces' normals (first their cross products), planes' distances
  // and the depths of inside below them, as structure of arrays with room
  // for a last four.
  float new_x[KQ_HULL_MAX_NEW_FACES + 3];
  float new_y[KQ_HULL_MAX_NEW_FACES + 3];
  float new_z[KQ_HULL_MAX_NEW_FACES + 3];
  float new_d[KQ_HULL_MAX_NEW_FACES + 3];
  float new_depth[KQ_HULL_MAX_NEW_FACES + 3];
  int new_count;
  int noted[KQ_HULL_MAX_NOTED_EDGES];
  int noted_count;
  uint16_t ring[KQ_HULL_MAX_POLYGON_CORNERS + 1];
  kqV3 corners[KQ_HULL_MAX_POLYGON_CORNERS];
  kqV3 polygon_normal;
};

// The tolerances of one build, scaled by the points' extent (their largest
// coordinate magnitude, at least 1): rounding grows with the coordinates, so
// fixed values would take rounding for geometry at large sizes (slivers,
// copies of a point that see their own faces). At unit size they are the
// fixed tolerances.
struct Tolerances {
  float plane;      // distance off a plane
  float classify;   // distance off a face plane of a point being added
  float collinear;  // squared cross length of three points on a line
  float on_line;    // squared distance of a point from a line through two others
  float same;       // squared distance of two points that are one
};
static HullScratch s_hull;

// The arrays of one build, from the temporary memory stack.
//
// Edges and faces that a point cuts away are retired in place instead of
// being squeezed out at once: a retired edge names the dead face (whose
// class is always inside) on both sides, a retired face has a NaN plane (no
// point is ever on it or sees it). The edge and face counts of the form are
// the slots in use while the hull grows. Squeezing keeps the order of the
// survivors, so doing it only when the slots run short (or, without packed
// live planes, when a third of them are retired) and once at the end, into
// the form's arrays, gives the same hull, numbered the same, as squeezing
// after every point. When the stack's buffer has room, the slots are in the
// scratch and outnumber the result's; otherwise they are the form's arrays.
struct HullWork {
  kqForm* form;  // the working form: the caller's, or one over the scratch slots
  Tolerances tol;
  kqV3 inside;  // the start tetrahedron's centroid: every new face points away from it
  // No face is nearer to inside than this (faces retired since it was last
  // found included), so a point closer than it to inside sees no face.
  float inner_radius;
  int hull_vertices;  // vertices at the front of the array that form the hull so far
  int edge_capacity;  // of the result
  int face_capacity;
  int edge_slots;  // of the scratch arrays: slots for retired edges and faces too
  int face_slots;
  int live_edges;
  int live_faces;
  int dead_face;          // the face a retired edge names: past every face and new face
  kqEdge* pairs;          // per edge
  float* dist;            // per face: distance of the point being added
  uint16_t* face_rename;  // per face, new faces included
  uint16_t* vertex_rename;
  uint16_t* removed;  // edges the point being added cuts away
  int removed_count;
  // Each face's edges as a chain of edge sides (2 x edge + side): head per
  // face, next per side. Retired edges stay in chains until a squeeze.
  uint16_t* head;
  uint16_t* next;
  uint16_t* near;  // the edges of the faces that do not have the point inside, in order
  int near_count;
  uint32_t* marks;    // a bit per edge: in near (all clear between points)
  uint16_t* touched;  // the faces that do not have the point inside
  int touched_count;
  uint16_t* cone_of;   // per vertex: its cone edge, or none
  FaceClass* classes;  // per face, new faces and the dead face included
  // With roomy scratch, the live faces' planes again, packed in no order as
  // structure of arrays for the distance loop: live_faces of them, then NaN
  // planes to the end; live_slot names each one's face, live_place each
  // face's place. NULL otherwise.
  float* live_x;
  float* live_y;
  float* live_z;
  float* live_d;
  float* live_dist;
  uint16_t* live_slot;
  uint16_t* live_place;
  uint8_t* used;  // per vertex
};

}  // namespace

static inline kqV3 Sub(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}};
}
static inline kqV3 Add(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
}
static inline kqV3 Scale(const kqV3& a, float s) {
  return kqV3{{a.v[0] * s, a.v[1] * s, a.v[2] * s}};
}
static inline float Dot(const kqV3& a, const kqV3& b) {
  return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}
static inline kqV3 Cross(const kqV3& a, const kqV3& b) {
  return kqV3{{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
               a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}
static inline kqV3 Unit(const kqV3& a) { return Scale(a, 1.0f / sqrtf(Dot(a, a))); }
static inline kqV3 Normal(const kqPlane& p) { return kqV3{{p.nx, p.ny, p.nz}}; }
static inline kqPlane MakePlane(const kqV3& n, float d) {
  return kqPlane{n.v[0], n.v[1], n.v[2], d};
}
static inline kqPlane Negated(const kqPlane& p) { return kqPlane{-p.nx, -p.ny, -p.nz, -p.d}; }
static inline float Distance(const kqPlane& p, const kqV3& q) { return Dot(Normal(p), q) - p.d; }

static inline void Swap(kqV3* v, int a, int b) {
  const kqV3 t = v[a];
  v[a] = v[b];
  v[b] = t;
}

// Three points on one line: the cross of two consecutive sides vanishes.
static bool OnOneLine(const kqV3& p0, const kqV3& p1, const kqV3& p2, float collinear) {
  const kqV3 c = Cross(Sub(p1, p0), Sub(p2, p1));
  return Dot(c, c) < collinear;
}

// q on the line of a and b: with the longest side of triangle a, b, q as the
// base, another side minus its projection on the base is (nearly) zero.
static bool PointOnEdgeLine(const kqV3& a, const kqV3& b, const kqV3& q, float on_line) {
  kqV3 sides[3] = {Sub(b, a), Sub(q, b), Sub(a, q)};
  int base = 0;
  for (int i = 1; i < 3; i++) {
    if (Dot(sides[i], sides[i]) > Dot(sides[base], sides[base])) base = i;
  }
  const kqV3& e = sides[base];
  const kqV3& other = sides[(base + 1) % 3];
  const float ee = Dot(e, e);
  if (ee == 0.0f) return true;
  const kqV3 rest = Sub(other, Scale(e, Dot(other, e) / ee));
  return Dot(rest, rest) < on_line;
}

//--------------------------------------------------------------------------
// Segment and flat polygon
//--------------------------------------------------------------------------

static int BuildSegment(kqFormPolyhedral* poly) {
  kqV3* v = poly->vertices;
  const int n = poly->vertex_count;
  poly->edge_count = 0;
  poly->face_count = 0;
  int far = -1;
  for (int i = 1; i < n && far < 0; i++) {
    const kqV3 d = Sub(v[i], v[0]);
    if (Dot(d, d) > kSamePoint) far = i;
  }
  if (far < 0) {
    poly->vertex_count = 1;
    return KQ_HULL_POINT;
  }
  // A point before a or beyond b along the line replaces that end; one
  // between them or equal to an end replaces nothing.
  kqV3 a = v[0];
  kqV3 b = v[far];
  for (int i = 1; i < n; i++) {
    if (i == far) continue;
    const kqV3 p = v[i];
    const kqV3 ab = Sub(b, a);
    const float t = Dot(ab, Sub(p, a));
    if (t < 0.0f)
      a = p;
    else if (t > Dot(ab, ab))
      b = p;
  }
  v[0] = a;
  v[1] = b;
  poly->vertex_count = 2;
  poly->edge_count = 1;
  poly->edges[0][0] = 0;
  poly->edges[0][1] = 1;
  return KQ_HULL_SEGMENT;
}

// Edge (u, v) of the ring sees p when p lies outside or on its line.
static bool RingEdgeSees(const kqV3& u, const kqV3& v, const kqV3& p) {
  return Dot(s_hull.polygon_normal, Cross(Sub(v, u), Sub(p, v))) <= 0.0f;
}

// Point p within the same-point distance of a ring corner, measured in the
// polygon's plane: it is that corner (a ring edge that short would give a
// side plane made of rounding).
static bool NearRingCorner(const kqV3* v, int m, const kqV3& p, float same) {
  const kqV3 N = s_hull.polygon_normal;
  for (int i = 0; i < m; i++) {
    const kqV3 d = Sub(p, v[s_hull.ring[i]]);
    const kqV3 in_plane = Sub(d, Scale(N, Dot(N, d)));
    if (Dot(in_plane, in_plane) < same) return true;
  }
  return false;
}

// Adds point index p to the ring of m corners; answers the new corner count,
// or -1 when the ring would outgrow its table.
static int WidenRing(const kqV3* v, int m, int p) {
  uint16_t* ring = s_hull.ring;
  int s = -1, t = -1;
  bool prev = RingEdgeSees(v[ring[m - 1]], v[ring[0]], v[p]);
  for (int i = 0; i < m; i++) {
    const bool cur = RingEdgeSees(v[ring[i]], v[ring[i + 1]], v[p]);
    if (cur && !prev) s = i;
    if (!cur && prev) t = i;
    prev = cur;
  }
  if (s < 0 || t < 0) return m;
  uint16_t next[KQ_HULL_MAX_POLYGON_CORNERS + 1];
  int k = 0;
  if (s < t) {
    for (int i = 0; i <= s; i++) next[k++] = ring[i];
    next[k++] = (uint16_t)p;
    for (int i = t; i < m; i++) next[k++] = ring[i];
  } else {
    next[k++] = (uint16_t)p;
    for (int i = t; i <= s; i++) next[k++] = ring[i];
  }
  if (k > KQ_HULL_MAX_POLYGON_CORNERS) return -1;
  memcpy(ring, next, (size_t)k * sizeof(uint16_t));
  ring[k] = ring[0];
  return k;
}

// Three points not on one line: the first point, the first one apart from
// it, and the first one apart from both and off the line through them.
// Repeated points (common in mesh data) are passed over, so they never hide
// a solid or a polygon, nor give a triangle a side of rounding. Answers
// false when there are none.
static bool FindTriangle(const kqV3* v, int n, const Tolerances& tol, int out[3]) {
  int second = -1;
  for (int i = 1; i < n && second < 0; i++) {
    const kqV3 d = Sub(v[i], v[0]);
    if (Dot(d, d) > kSamePoint) second = i;
  }
  if (second < 0) return false;
  for (int i = second + 1; i < n; i++) {
    const kqV3 d = Sub(v[i], v[second]);
    if (Dot(d, d) <= kSamePoint) continue;
    if (OnOneLine(v[0], v[second], v[i], tol.collinear)) continue;
    out[0] = 0;
    out[1] = second;
    out[2] = i;
    return true;
  }
  return false;
}

static int BuildPolygon(kqFormPolyhedral* poly, const Tolerances& tol) {
  kqV3* v = poly->vertices;
  const int n = poly->vertex_count;
  int t[3];
  if (!FindTriangle(v, n, tol, t)) return BuildSegment(poly);

  s_hull.polygon_normal = Unit(Cross(Sub(v[t[1]], v[t[0]]), Sub(v[t[2]], v[t[0]])));
  uint16_t* ring = s_hull.ring;
  ring[0] = (uint16_t)t[0];
  ring[1] = (uint16_t)t[1];
  ring[2] = (uint16_t)t[2];
  ring[3] = (uint16_t)t[0];
  int m = 3;
  for (int p = 0; p < n; p++) {
    if (p == t[0] || p == t[1] || p == t[2]) continue;
    if (NearRingCorner(v, m, v[p], tol.same)) continue;
    m = WidenRing(v, m, p);
    if (m < 0) {
      poly->vertex_count = poly->edge_count = poly->face_count = 0;
      return KQ_HULL_FAILED;
    }
  }

  for (int i = 0; i < m; i++) s_hull.corners[i] = v[ring[i]];
  const kqV3 N = s_hull.polygon_normal;
  for (int i = 0; i < m; i++) {
    v[i] = s_hull.corners[i];
    poly->edges[i][0] = (uint16_t)i;
    poly->edges[i][1] = (uint16_t)((i + 1) % m);
  }
  poly->faces[0] = MakePlane(N, Dot(N, v[0]));
  poly->faces[1] = Negated(poly->faces[0]);
  for (int i = 0; i < m; i++) {
    const kqV3 n = Unit(Cross(Sub(v[(i + 1) % m], v[i]), N));
    poly->faces[2 + i] = MakePlane(n, Dot(n, v[i]));
  }
  poly->vertex_count = (int16_t)m;
  poly->edge_count = (int16_t)m;
  poly->face_count = (int16_t)(m + 2);
  return KQ_HULL_POLYGON;
}

//--------------------------------------------------------------------------
// Start tetrahedron
//--------------------------------------------------------------------------

// With enough points, the four points most extreme along four spread
// directions go to places 0 to 3 (a chosen point already there stays).
static void ChooseExtremePoints(kqV3* v, int n) {
  static const kqV3 kDirections[4] = {{{0.0f, 1.0f, 0.0f}},
                                      {{0.942809f, -0.33333f, 0.0f}},
                                      {{-0.471405f, -0.33333f, 0.816497f}},
                                      {{-0.471405f, -0.33333f, -0.816497f}}};
  float record[4] = {-kLargest, -kLargest, -kLargest, -kLargest};
  int chosen[4] = {-1, -1, -1, -1};
  for (int i = 0; i < n; i++) {
    int candidate = -1;
    float best = 0.0f;
    for (int d = 0; d < 4; d++) {
      const float proj = Dot(v[i], kDirections[d]);
      if (proj > record[d] && (candidate < 0 || proj > best)) {
        candidate = d;
        best = proj;
      }
    }
    if (candidate >= 0) {
      record[candidate] = best;
      chosen[candidate] = i;
    }
  }
  for (int d = 0; d < 4; d++) {
    if (chosen[d] < 0) return;
  }
  bool taken[4] = {false, false, false, false};
  for (int d = 0; d < 4; d++) {
    if (chosen[d] < 4) taken[chosen[d]] = true;
  }
  for (int d = 0; d < 4; d++) {
    if (chosen[d] < 4) continue;
    int place = 0;
    while (taken[place]) place++;
    Swap(v, place, chosen[d]);
    taken[place] = true;
  }
}

static inline void SetEdge(kqFormPolyhedral* poly, kqEdge* pairs, int e, int a, int b, int f1,
                           int f2) {
  poly->edges[e][0] = (uint16_t)a;
  poly->edges[e][1] = (uint16_t)b;
  pairs[e][0] = (uint16_t)f1;
  pairs[e][1] = (uint16_t)f2;
}

// Apex q gives each side of the start triangle v[0], v[1], v[2] a face with
// a normal (the cross product below is the one its plane is made from). The
// distance from the triangle's plane cannot tell: when the triangle is thin,
// the rounding of its plane at a far corner can exceed the plane tolerance,
// so that a copy of that corner seems off the plane.
static bool GivesSideNormals(const kqV3* v, const kqV3& q) {
  for (int j = 0; j < 3; j++) {
    const kqV3 c = Cross(Sub(v[(j + 1) % 3], v[j]), Sub(q, v[j]));
    if (!(Dot(c, c) > 0.0f)) return false;
  }
  return true;
}

// Answers false when the points are on one line or in one plane. Every face
// is turned away from the tetrahedron's centroid, written to inside.
static bool BuildTetrahedron(kqFormPolyhedral* poly, kqEdge* pairs, const Tolerances& tol,
                             kqV3* inside) {
  kqV3* v = poly->vertices;
  const int n = poly->vertex_count;
  if (n >= kExtremeStartPoints) ChooseExtremePoints(v, n);

  int t[3];
  if (!FindTriangle(v, n, tol, t)) return false;
  Swap(v, 1, t[1]);
  Swap(v, 2, t[2]);

  const kqV3 n0 = Unit(Cross(Sub(v[1], v[0]), Sub(v[2], v[1])));
  kqPlane* f = poly->faces;
  f[0] = MakePlane(n0, Dot(n0, v[0]));

  int apex = -1;
  for (int i = 3; i < n && apex < 0; i++) {
    if (fabsf(Distance(f[0], v[i])) > tol.plane && GivesSideNormals(v, v[i])) apex = i;
  }
  if (apex < 0) return false;
  Swap(v, 3, apex);
  *inside = Scale(Add(Add(v[0], v[1]), Add(v[2], v[3])), 0.25f);

  SetEdge(poly, pairs, 0, 0, 1, 0, 1);
  SetEdge(poly, pairs, 1, 1, 2, 0, 2);
  SetEdge(poly, pairs, 2, 0, 2, 0, 3);
  for (int j = 0; j < 3; j++) {
    const int j1 = (j + 1) % 3;
    const kqV3 nj = Unit(Cross(Sub(v[j1], v[j]), Sub(v[3], v[j])));
    f[j + 1] = MakePlane(nj, Dot(nj, v[3]));
    SetEdge(poly, pairs, 3 + j, j, 3, j + 1, (j + 2) % 3 + 1);
  }
  for (int j = 0; j < 4; j++) {
    if (Distance(f[j], *inside) > 0.0f) f[j] = Negated(f[j]);
  }
  poly->vertex_count = 4;
  poly->edge_count = 6;
  poly->face_count = 4;
  return true;
}

//--------------------------------------------------------------------------
// Adding a point
//--------------------------------------------------------------------------

// Sets the class of face f at distance d (c: kSees or kOnPlane), touching it.
static inline void Touch(HullWork& w, int f, float d, int c, int* sees, int* on, int* last) {
  w.dist[f] = d;
  w.classes[f] = (FaceClass)c;
  w.touched[w.touched_count++] = (uint16_t)f;
  *sees += c >> 1;
  *on += c & 1;
  if (c == kOnPlane && f > *last) *last = f;
}

// Classify over the packed live planes, four at a time: the distances and
// whether any face sees q in one loop, then the faces within the tolerance
// or beyond.
static void ClassifyLive(HullWork& w, const kqV3& q, int* seeing, int* on_plane, int* last_on) {
  const int count = (w.live_faces + 3) & ~3;  // NaN planes fill the last four
  const __m128 qx = _mm_set1_ps(q.v[0]), qy = _mm_set1_ps(q.v[1]), qz = _mm_set1_ps(q.v[2]);
  const __m128 upper = _mm_set1_ps(w.tol.classify), lower = _mm_set1_ps(-w.tol.classify);
  __m128 any = _mm_setzero_ps();
  for (int i = 0; i < count; i += 4) {
    const __m128 d = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(w.live_x + i), qx),
                                                      _mm_mul_ps(_mm_loadu_ps(w.live_y + i), qy)),
                                           _mm_mul_ps(_mm_loadu_ps(w.live_z + i), qz)),
                                _mm_loadu_ps(w.live_d + i));
    _mm_storeu_ps(w.live_dist + i, d);
    any = _mm_or_ps(any, _mm_cmpgt_ps(d, upper));
  }
  if (!_mm_movemask_ps(any)) {  // no face sees q: the caller drops it
    *seeing = 0;
    return;
  }
  const float tolerance = w.tol.classify;
  int sees = 0, on = 0, last = *last_on;
  for (int i = 0; i < count; i += 4) {
    unsigned mask = (unsigned)_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(w.live_dist + i), lower));
    for (; mask; mask &= mask - 1) {
      const int k = i + __builtin_ctz(mask);
      const float d = w.live_dist[k];
      Touch(w, w.live_slot[k], d, d > tolerance ? kSees : kOnPlane, &sees, &on, &last);
    }
  }
  *seeing = sees;
  *on_plane = on;
  *last_on = last;
}

// Classify over the face slots: the distances in one plain loop over the
// planes, then the faces within the tolerance or beyond, four at a time.
static void ClassifySlots(HullWork& w, const kqV3& q, int* seeing, int* on_plane, int* last_on) {
  const kqFormPolyhedral* poly = &w.form->poly;
  const kqPlane* faces = poly->faces;
  const int count = poly->face_count;
  const float qx = q.v[0], qy = q.v[1], qz = q.v[2];
  float* dist = w.dist;
  for (int f = 0; f < count; f++)
    dist[f] = faces[f].nx * qx + faces[f].ny * qy + faces[f].nz * qz - faces[f].d;
  const float tolerance = w.tol.classify;
  int any = 0;
  for (int f = 0; f < count; f++) any |= dist[f] > tolerance;
  if (!any) {  // no face sees q: the caller drops it
    *seeing = 0;
    return;
  }
  const __m128 lower = _mm_set1_ps(-tolerance);
  int sees = 0, on = 0, last = *last_on;
  for (int base = 0; base < count; base += 4) {
    unsigned mask;
    if (base + 4 <= count) {
      mask = (unsigned)_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(dist + base), lower));
    } else {
      mask = 0;
      for (int f = base; f < count; f++) mask |= (unsigned)(dist[f] > -tolerance) << (f - base);
    }
    for (; mask; mask &= mask - 1) {
      const int f = base + __builtin_ctz(mask);
      Touch(w, f, dist[f], dist[f] > tolerance ? kSees : kOnPlane, &sees, &on, &last);
    }
  }
  *seeing = sees;
  *on_plane = on;
  *last_on = last;
}

// The classes of the faces for q: 2 sees (beyond the tolerance), 1 on the
// plane (within it), 0 inside; a retired face is inside. Only the faces
// that do not have q inside are touched (listed, their distances kept):
// every other class stays inside, and the next call puts these back to
// inside first. last_on becomes the last on-plane face in face order.
static void Classify(HullWork& w, const kqV3& q, int* seeing, int* on_plane, int* last_on) {
  for (int t = 0; t < w.touched_count; t++) w.classes[w.touched[t]] = kInside;
  w.touched_count = 0;
  if (w.live_x)
    ClassifyLive(w, q, seeing, on_plane, last_on);
  else
    ClassifySlots(w, q, seeing, on_plane, last_on);
}

// Records the cone edge (v, q) with a face; false when it already has two.
// cone_of finds a vertex's cone edge at once.
static bool RecordConeEdge(HullWork& w, int v, int face) {
  const int i = w.cone_of[v];
  if (i != KQ_HULL_NO_FACE) {
    ConeEdge& e = s_hull.cone[i];
    if (e.face[1] != KQ_HULL_NO_FACE) return false;
    e.face[1] = (uint16_t)face;
    return true;
  }
  if (s_hull.cone_count >= KQ_HULL_MAX_CONE_EDGES) return false;
  w.cone_of[v] = (uint16_t)s_hull.cone_count;
  s_hull.cone[s_hull.cone_count++] = ConeEdge{(uint16_t)v, {(uint16_t)face, KQ_HULL_NO_FACE}};
  return true;
}

const uint16_t kNoSide = 0xFFFF;

static inline void Chain(HullWork& w, int face, int side) {
  w.next[side] = w.head[face];
  w.head[face] = (uint16_t)side;
}

// Chains every live edge into its two faces (of the first faces ones).
static void ChainAll(HullWork& w, int faces) {
  const kqFormPolyhedral* poly = &w.form->poly;
  for (int f = 0; f < faces; f++) w.head[f] = kNoSide;
  for (int e = 0; e < poly->edge_count; e++) {
    if (w.pairs[e][0] == w.dead_face) continue;
    Chain(w, w.pairs[e][0], 2 * e);
    Chain(w, w.pairs[e][1], 2 * e + 1);
  }
}

// The live edges of the faces that see q or have it on their planes, in
// edge order: the only edges whose walk below does anything (an edge with
// both faces inside stays as it is). They are marked in a bit per edge,
// then read back in order, clearing the marks.
static void FindNearEdges(HullWork& w) {
  uint32_t* marks = w.marks;
  int low = w.edge_slots, high = -1;
  for (int t = 0; t < w.touched_count; t++) {
    const int f = w.touched[t];
    if (w.classes[f] == kInside) continue;
    for (int side = w.head[f]; side != kNoSide; side = w.next[side]) {
      const int e = side >> 1;
      if (w.pairs[e][0] == w.dead_face) continue;
      marks[e >> 5] |= 1u << (e & 31);
      low = e < low ? e : low;
      high = e > high ? e : high;
    }
  }
  int count = 0;
  for (int word = low >> 5; word <= high >> 5; word++) {
    for (uint32_t m = marks[word]; m; m &= m - 1)
      w.near[count++] = (uint16_t)(word * 32 + __builtin_ctz(m));
    marks[word] = 0;
  }
  w.near_count = count;
}

// The new faces' planes, apart from the walk and four at a time, so their
// square roots and divisions overlap: n = c / |c|, turned away from inside,
// d = n.q; and the depth of inside below each.
static void MakeNewPlanes(const HullWork& w, const kqV3& q) {
  const kqV3 toward = Sub(w.inside, q);
  const __m128 tx = _mm_set1_ps(toward.v[0]), ty = _mm_set1_ps(toward.v[1]),
               tz = _mm_set1_ps(toward.v[2]);
  const __m128 qx = _mm_set1_ps(q.v[0]), qy = _mm_set1_ps(q.v[1]), qz = _mm_set1_ps(q.v[2]);
  const __m128 ix = _mm_set1_ps(w.inside.v[0]), iy = _mm_set1_ps(w.inside.v[1]),
               iz = _mm_set1_ps(w.inside.v[2]);
  const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
  const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
  for (int k = 0; k < s_hull.new_count; k += 4) {
    __m128 x = _mm_loadu_ps(s_hull.new_x + k), y = _mm_loadu_ps(s_hull.new_y + k),
           z = _mm_loadu_ps(s_hull.new_z + k);
    const __m128 length =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    const __m128 scale = _mm_div_ps(one, length);
    x = _mm_mul_ps(x, scale);
    y = _mm_mul_ps(y, scale);
    z = _mm_mul_ps(z, scale);
    const __m128 away = _mm_cmpgt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, tx), _mm_mul_ps(y, ty)), _mm_mul_ps(z, tz)), zero);
    const __m128 turn = _mm_or_ps(_mm_and_ps(away, minus_one), _mm_andnot_ps(away, one));
    x = _mm_mul_ps(x, turn);
    y = _mm_mul_ps(y, turn);
    z = _mm_mul_ps(z, turn);
    const __m128 d =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, qx), _mm_mul_ps(y, qy)), _mm_mul_ps(z, qz));
    const __m128 inside =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, ix), _mm_mul_ps(y, iy)), _mm_mul_ps(z, iz));
    _mm_storeu_ps(s_hull.new_x + k, x);
    _mm_storeu_ps(s_hull.new_y + k, y);
    _mm_storeu_ps(s_hull.new_z + k, z);
    _mm_storeu_ps(s_hull.new_d + k, d);
    _mm_storeu_ps(s_hull.new_depth + k, _mm_xor_ps(_mm_sub_ps(inside, d), sign));
  }
  for (int k = 0; k < s_hull.new_count; k++)
    s_hull.new_faces[k] =
        kqPlane{s_hull.new_x[k], s_hull.new_y[k], s_hull.new_z[k], s_hull.new_d[k]};
}

// Walks the near edges: keeps or drops each, notes edges with q on both
// faces, and closes each horizon edge with a new face or a grown on-plane
// face.
static bool CutHorizon(HullWork& w, const kqV3& q) {
  kqFormPolyhedral* poly = &w.form->poly;
  const kqV3* v = poly->vertices;
  const FaceClass* classes = w.classes;
  for (int i = 0; i < w.near_count; i++) {
    const int e = w.near[i];
    const int f1 = w.pairs[e][0], f2 = w.pairs[e][1];
    const FaceClass c1 = classes[f1], c2 = classes[f2];
    if ((c1 | c2) == kInside) continue;  // both inside, or retired: nothing changes here
    if (c1 != kInside && c2 != kInside && !(c1 == kOnPlane && c2 == kOnPlane))
      w.removed[w.removed_count++] = (uint16_t)e;
    if (c1 == kOnPlane && c2 == kOnPlane) {
      if (s_hull.noted_count >= KQ_HULL_MAX_NOTED_EDGES) return false;
      s_hull.noted[s_hull.noted_count++] = e;
      continue;
    }
    if ((c1 == kSees) == (c2 == kSees)) continue;
    const int a = poly->edges[e][0], b = poly->edges[e][1];
    const int seeing_slot = c1 == kSees ? 0 : 1;
    const int other = w.pairs[e][1 - seeing_slot];
    int face = other;
    if (w.classes[other] == kInside) {
      if (s_hull.new_count >= KQ_HULL_MAX_NEW_FACES) return false;
      const kqV3 ab = Sub(v[b], v[a]);
      const kqV3 aq = Sub(q, v[a]);
      const kqV3 c = Cross(ab, aq);
      // |c| over the longer side is the triangle's height: one within the
      // plane tolerance gives a plane of rounding.
      const float longer = Dot(ab, ab) > Dot(aq, aq) ? Dot(ab, ab) : Dot(aq, aq);
      if (!(Dot(c, c) > w.tol.classify * w.tol.classify * longer)) return false;
      face = poly->face_count + s_hull.new_count;
      s_hull.new_x[s_hull.new_count] = c.v[0];  // made a plane below
      s_hull.new_y[s_hull.new_count] = c.v[1];
      s_hull.new_z[s_hull.new_count] = c.v[2];
      s_hull.new_count++;
      w.pairs[e][seeing_slot] = (uint16_t)face;
      w.head[face] = kNoSide;
      Chain(w, face, 2 * e + seeing_slot);
    }
    if (!RecordConeEdge(w, a, face) || !RecordConeEdge(w, b, face)) return false;
  }
  MakeNewPlanes(w, q);
  return true;
}

// q extends a noted edge (a, b) along its line: the cone edges of one end
// belong to the other.
static void SwapNotedEnds(HullWork& w) {
  const kqFormPolyhedral* poly = &w.form->poly;
  for (int i = 0; i < s_hull.noted_count; i++) {
    const int e = s_hull.noted[i];
    if (w.classes[w.pairs[e][0]] != kOnPlane || w.classes[w.pairs[e][1]] != kOnPlane) continue;
    const int a = poly->edges[e][0], b = poly->edges[e][1];
    for (int c = 0; c < s_hull.cone_count; c++) {
      if (s_hull.cone[c].v == a)
        s_hull.cone[c].v = (uint16_t)b;
      else if (s_hull.cone[c].v == b)
        s_hull.cone[c].v = (uint16_t)a;
    }
    w.removed[w.removed_count++] = (uint16_t)e;
  }
}

// Adds face f (plane p) to the packed live planes.
static inline void PackLive(HullWork& w, int f, const kqPlane& p) {
  const int k = w.live_faces;
  w.live_x[k] = p.nx;
  w.live_y[k] = p.ny;
  w.live_z[k] = p.nz;
  w.live_d[k] = p.d;
  w.live_slot[k] = (uint16_t)f;
  w.live_place[f] = (uint16_t)k;
}

// Takes face f out of the packed live planes: the last one fills its place
// and the last place becomes a NaN plane.
static inline void UnpackLive(HullWork& w, int f) {
  const int k = w.live_place[f], last = w.live_faces - 1;
  w.live_x[k] = w.live_x[last];
  w.live_y[k] = w.live_y[last];
  w.live_z[k] = w.live_z[last];
  w.live_d[k] = w.live_d[last];
  w.live_slot[k] = w.live_slot[last];
  w.live_place[w.live_slot[k]] = (uint16_t)k;
  w.live_d[last] = NAN;
}

// Squeezes retired edges and faces out into out and out_pairs (the work
// arrays themselves, or the result's), keeping the survivors' order, and
// renames the faces in the pairs and in the cone being built (whose new
// faces, numbered after the slots, follow the survivors).
static void SqueezeInto(HullWork& w, kqFormPolyhedral* out, kqEdge* out_pairs) {
  const kqFormPolyhedral* poly = &w.form->poly;
  uint16_t* rename = w.face_rename;
  const int slots = poly->face_count;
  int faces = 0;
  for (int f = 0; f < slots; f++) {
    const kqPlane& p = poly->faces[f];
    if (p.d != p.d) continue;  // retired
    rename[f] = (uint16_t)faces;
    out->faces[faces++] = p;
  }
  for (int i = 0; i < s_hull.new_count; i++) rename[slots + i] = (uint16_t)(faces + i);
  int edges = 0;
  for (int e = 0; e < poly->edge_count; e++) {
    if (w.pairs[e][0] == w.dead_face) continue;
    out->edges[edges][0] = poly->edges[e][0];
    out->edges[edges][1] = poly->edges[e][1];
    out_pairs[edges][0] = rename[w.pairs[e][0]];
    out_pairs[edges][1] = rename[w.pairs[e][1]];
    edges++;
  }
  for (int c = 0; c < s_hull.cone_count; c++) {
    ConeEdge& ce = s_hull.cone[c];
    ce.face[0] = rename[ce.face[0]];
    ce.face[1] = rename[ce.face[1]];
  }
  out->edge_count = (int16_t)edges;
  out->face_count = (int16_t)faces;
}

// Squeezes the work arrays in place and chains their edges again.
static void Squeeze(HullWork& w) {
  SqueezeInto(w, &w.form->poly, w.pairs);
  if (w.live_x) {
    for (int k = 0; k < w.live_faces; k++) {
      w.live_slot[k] = w.face_rename[w.live_slot[k]];
      w.live_place[w.live_slot[k]] = (uint16_t)k;
    }
  }
  ChainAll(w, w.form->poly.face_count + s_hull.new_count);  // new faces follow the survivors
}

// The distance of inside below a face's plane.
static inline float Depth(const HullWork& w, const kqPlane& p) { return -Distance(p, w.inside); }

// The least depth of inside below the live faces.
static float InnerRadius(const HullWork& w) {
  const kqFormPolyhedral* poly = &w.form->poly;
  float r = kLargest;
  for (int f = 0; f < poly->face_count; f++) {
    const float depth = Depth(w, poly->faces[f]);
    if (depth < r) r = depth;  // a retired face's NaN never is
  }
  return r;
}

// Retires the edges and faces the point cut away, appends the cone edges
// and new faces. False when the hull outgrows the arrays or the cone does
// not close.
static bool Rebuild(HullWork& w, int q_index) {
  kqFormPolyhedral* poly = &w.form->poly;
  for (int c = 0; c < s_hull.cone_count; c++) {
    if (s_hull.cone[c].face[1] == KQ_HULL_NO_FACE) return false;  // the cone does not close
  }
  int cone_edges = 0;
  for (int c = 0; c < s_hull.cone_count; c++)
    cone_edges += s_hull.cone[c].face[0] != s_hull.cone[c].face[1];

  const uint16_t dead = (uint16_t)w.dead_face;
  for (int i = 0; i < w.removed_count; i++) {
    const int e = w.removed[i];
    w.pairs[e][0] = w.pairs[e][1] = dead;
  }
  w.live_edges -= w.removed_count;
  const int slots = poly->face_count;
  for (int t = 0; t < w.touched_count; t++) {
    const int f = w.touched[t];
    if (w.classes[f] != kSees) continue;
    poly->faces[f].d = NAN;
    if (w.live_x) UnpackLive(w, f);
    w.live_faces--;
  }
  if (w.live_edges + cone_edges > w.edge_capacity) return false;
  if (w.live_faces + s_hull.new_count > w.face_capacity) return false;
  // Squeeze when the slots run short; without packed live planes also when
  // a third of many are retired (a few retired slots cost less than
  // squeezing them out).
  const bool crowded =
      !w.live_x && ((3 * w.live_faces < 2 * slots && slots > 64) ||
                    (3 * w.live_edges < 2 * poly->edge_count && poly->edge_count > 96));
  if (poly->edge_count + cone_edges > w.edge_slots || slots + s_hull.new_count > w.face_slots ||
      crowded) {
    Squeeze(w);
    w.inner_radius = InnerRadius(w);
  }

  int edges = poly->edge_count;
  for (int c = 0; c < s_hull.cone_count; c++) {
    const ConeEdge& ce = s_hull.cone[c];
    if (ce.face[0] == ce.face[1]) continue;
    poly->edges[edges][0] = ce.v;
    poly->edges[edges][1] = (uint16_t)q_index;
    w.pairs[edges][0] = ce.face[0];
    w.pairs[edges][1] = ce.face[1];
    Chain(w, ce.face[0], 2 * edges);
    Chain(w, ce.face[1], 2 * edges + 1);
    edges++;
  }
  int faces = poly->face_count;
  for (int i = 0; i < s_hull.new_count; i++) {
    const float depth = s_hull.new_depth[i];
    if (depth < w.inner_radius) w.inner_radius = depth;
    if (w.live_x) {
      PackLive(w, faces, s_hull.new_faces[i]);
      w.live_faces++;
    }
    poly->faces[faces++] = s_hull.new_faces[i];
  }
  w.live_edges += cone_edges;
  if (!w.live_x) w.live_faces += s_hull.new_count;
  poly->edge_count = (int16_t)edges;
  poly->face_count = (int16_t)faces;
  return true;
}

// Adds the point at place index (after the hull's vertices). False on failure.
static bool AddPoint(HullWork& w, int index) {
  kqFormPolyhedral* poly = &w.form->poly;
  kqV3* v = poly->vertices;
  const int hull_vertices = w.hull_vertices;
  // Well inside the inner sphere (by more than the rounding of a distance):
  // no face sees the point, as the full classification would find.
  const kqV3 r = Sub(v[index], w.inside);
  const float reach = w.inner_radius - 2.0f * w.tol.plane;
  if (reach > 0.0f && Dot(r, r) < reach * reach) return true;
  int seeing, on_plane, last_on = -1;
  Classify(w, v[index], &seeing, &on_plane, &last_on);
  if (seeing == 0) return true;
  if (on_plane == 1) v[index] = Sub(v[index], Scale(Normal(poly->faces[last_on]), w.dist[last_on]));
  const kqV3 q = v[index];
  if (on_plane >= 1) {
    v[hull_vertices] = q;
    Classify(w, q, &seeing, &on_plane, &last_on);
    if (seeing == 0) return true;
  }
  FindNearEdges(w);
  if (on_plane > 1) {
    for (int i = 0; i < w.near_count; i++) {
      const int e = w.near[i];
      const int f1 = w.pairs[e][0], f2 = w.pairs[e][1];
      if (w.classes[f1] != kOnPlane || w.classes[f2] != kOnPlane) continue;
      if (PointOnEdgeLine(v[poly->edges[e][0]], v[poly->edges[e][1]], q, w.tol.on_line)) continue;
      w.classes[f1] = w.dist[f1] > 0.0f ? kSees : kInside;
      w.classes[f2] = w.dist[f2] > 0.0f ? kSees : kInside;
    }
  }
  s_hull.cone_count = s_hull.new_count = s_hull.noted_count = 0;
  w.removed_count = 0;
  if (!CutHorizon(w, q)) return false;
  for (int c = 0; c < s_hull.cone_count; c++) w.cone_of[s_hull.cone[c].v] = KQ_HULL_NO_FACE;
  SwapNotedEnds(w);
  if (!Rebuild(w, hull_vertices)) return false;
  v[hull_vertices] = q;
  w.hull_vertices = hull_vertices + 1;
  return true;
}

// Moves the vertices some edge uses to the front, renaming the edge ends.
static void DropUnusedVertices(HullWork& w) {
  kqFormPolyhedral* poly = &w.form->poly;
  const int hull_vertices = w.hull_vertices;
  uint16_t* rename = w.vertex_rename;
  uint8_t* used = w.used;
  memset(used, 0, (size_t)hull_vertices);
  for (int e = 0; e < poly->edge_count; e++) {
    used[poly->edges[e][0]] = true;
    used[poly->edges[e][1]] = true;
  }
  int kept = 0;
  for (int i = 0; i < hull_vertices; i++) {
    if (!used[i]) continue;
    rename[i] = (uint16_t)kept;
    poly->vertices[kept++] = poly->vertices[i];
  }
  for (int e = 0; e < poly->edge_count; e++) {
    poly->edges[e][0] = rename[poly->edges[e][0]];
    poly->edges[e][1] = rename[poly->edges[e][1]];
  }
  poly->vertex_count = (int16_t)kept;
}

// The squeezed result is a closed polyhedron: Euler's formula holds, every
// edge lies between two different faces of it, and every face has at least
// three edges. Tolerances can still let a nearly degenerate input (copies
// along a line seen within rounding of a face) cut the faces apart wrongly;
// such a build fails instead of answering a broken solid. counts has room
// for a count per face.
static bool ClosedPolyhedron(const kqFormPolyhedral* poly, const kqEdge* pairs, uint16_t* counts) {
  const int faces = poly->face_count;
  if (poly->vertex_count - poly->edge_count + faces != 2) return false;
  memset(counts, 0, (size_t)faces * sizeof(uint16_t));
  for (int e = 0; e < poly->edge_count; e++) {
    const int f1 = pairs[e][0], f2 = pairs[e][1];
    if (f1 >= faces || f2 >= faces || f1 == f2) return false;
    counts[f1]++;
    counts[f2]++;
  }
  for (int f = 0; f < faces; f++) {
    if (counts[f] < 3) return false;
  }
  return true;
}

static void FillFaceEdges(const kqFormPolyhedral* poly, const kqEdge* pairs, kqFaceEdges* lists) {
  for (int f = 0; f < poly->face_count; f++) lists[f].count = 0;
  for (int e = 0; e < poly->edge_count; e++) {
    for (int s = 0; s < 2; s++) {
      if (pairs[e][s] == KQ_HULL_NO_FACE) continue;
      kqFaceEdges& list = lists[pairs[e][s]];
      list.edges[list.count++] = e;
    }
  }
}

static void Fail(kqFormPolyhedral* poly) {
  poly->vertex_count = poly->edge_count = poly->face_count = 0;
}

int32_t HullEdgeCapacity(int32_t points) {
  const int32_t capacity = 3 * points - 6;
  return capacity > KQ_HULL_MAX_EDGE_CAPACITY ? KQ_HULL_MAX_EDGE_CAPACITY : capacity;
}

// The tolerances for the largest coordinate magnitude of the points (at
// least 1); false when a coordinate is not finite or too large.
static bool TolerancesOf(const kqV3* v, int n, Tolerances* tol) {
  float extent = 1.0f;
  for (int i = 0; i < n; i++) {
    for (int a = 0; a < 3; a++) {
      const float c = fabsf(v[i].v[a]);
      if (!(c <= kLargestCoordinate)) return false;  // NaN fails too
      if (c > extent) extent = c;
    }
  }
  const float e2 = extent * extent;
  tol->plane = kPlaneTolerance * extent;
  tol->classify = kPlaneTolerance * (extent > kRoundingExtent ? extent / kRoundingExtent : 1.0f);
  tol->collinear = kCollinear * e2 * e2;
  tol->on_line = kCollinear * e2;
  tol->same = kSamePoint * e2;
  return true;
}

// Bytes of scratch for n points with the given edge and face slots: the
// face pairs (unless the caller's serve), the edges and face planes (when
// roomy: otherwise the form's own arrays serve), the face distances, the
// uint16_t arrays (face and vertex renames, removed edges, chain heads and
// links, near edges, touched faces, cone edges per vertex), then the byte
// arrays (classes, used vertices).
static uint32_t ScratchBytes(int n, int edge_slots, int face_slots, int face_capacity,
                             bool own_pairs, bool roomy) {
  const uint32_t faces_all = (uint32_t)(face_slots + KQ_HULL_MAX_NEW_FACES);
  const uint32_t edges = (uint32_t)edge_slots;
  uint32_t bytes = (uint32_t)face_slots * sizeof(float) +
                   (3 * faces_all + 1 + 2 * (uint32_t)n + 4 * edges) * sizeof(uint16_t) +
                   (faces_all + 1 + (uint32_t)n) + (edges / 32 + 1) * sizeof(uint32_t);
  if (own_pairs) bytes += edges * sizeof(kqEdge);
  if (roomy) {
    bytes += edges * sizeof(kqEdge) + (uint32_t)face_slots * sizeof(kqPlane);
    bytes += ((uint32_t)face_capacity + 4) * (5 * sizeof(float) + sizeof(uint16_t)) +
             faces_all * sizeof(uint16_t);
  }
  return bytes;
}

// Free bytes in a stack's buffer (0 when it has none).
static uint32_t StackRoom(uint32_t handle) {
  const kqMemStack* stack = MemStackOfHandle(handle);
  if (!stack || !stack->base) return 0;
  const uintptr_t used = (uintptr_t)(stack->top - stack->base) + 64;  // header and alignment
  return used < stack->size ? (uint32_t)(stack->size - used) : 0;
}

// Points the work arrays into block (laid out as ScratchBytes counts); the
// edges and planes stay the form's own unless roomy.
static void LayOutScratch(HullWork& w, int n, uint8_t* block, kqEdge* face_pairs, bool roomy) {
  const int faces_all = w.face_slots + KQ_HULL_MAX_NEW_FACES;
  const int edges = w.edge_slots;
  uint8_t* p = block;
  if (face_pairs && !roomy) {
    w.pairs = face_pairs;
  } else {
    w.pairs = (kqEdge*)p;
    p += edges * sizeof(kqEdge);
  }
  w.live_x = w.live_y = w.live_z = w.live_d = w.live_dist = NULL;
  if (roomy) {
    kqFormPolyhedral* poly = &w.form->poly;
    poly->edges = (kqEdge*)p;
    poly->faces = (kqPlane*)(poly->edges + edges);
    const int packed = w.face_capacity + 4;
    float* live = (float*)(poly->faces + w.face_slots);
    w.live_x = live;
    w.live_y = live + packed;
    w.live_z = live + 2 * packed;
    w.live_d = live + 3 * packed;
    w.live_dist = live + 4 * packed;
    for (int k = 0; k < packed; k++) w.live_d[k] = NAN;
    w.live_slot = (uint16_t*)(live + 5 * packed);
    w.live_place = w.live_slot + packed;
    p = (uint8_t*)(w.live_place + faces_all);
  }
  w.marks = (uint32_t*)p;
  memset(w.marks, 0, (size_t)(edges / 32 + 1) * sizeof(uint32_t));
  w.dist = (float*)(w.marks + edges / 32 + 1);
  w.face_rename = (uint16_t*)(w.dist + w.face_slots);
  w.vertex_rename = w.face_rename + faces_all;
  w.removed = w.vertex_rename + n;
  w.head = (uint16_t*)(w.removed + edges);
  w.next = w.head + faces_all + 1;
  w.near = w.next + 2 * edges;
  w.touched = w.near + edges;
  w.cone_of = w.touched + faces_all;
  w.classes = (FaceClass*)(w.cone_of + n);
  for (int i = 0; i < n; i++) w.cone_of[i] = KQ_HULL_NO_FACE;
  w.used = (uint8_t*)(w.classes + faces_all + 1);
  w.dead_face = faces_all;
  memset(w.classes, kInside, (size_t)faces_all + 1);
  w.touched_count = 0;
  w.live_edges = 6;
  w.live_faces = 4;
}

// Packs the start tetrahedron's four faces.
static void PackTetrahedron(HullWork& w) {
  if (!w.live_x) return;
  w.live_faces = 0;
  for (int f = 0; f < 4; f++) {
    PackLive(w, f, w.form->poly.faces[f]);
    w.live_faces++;
  }
}

int32_t kq_Form_BuildHull(kqForm* form, kqEdge* face_pairs, kqFaceEdges* face_edges) {
  kqFormPolyhedral* poly = &form->poly;
  const int n = poly->vertex_count;
  Tolerances tol;
  if (n <= 0 || n > KQ_HULL_MAX_EDGE_CAPACITY / 3 || !TolerancesOf(poly->vertices, n, &tol)) {
    Fail(poly);
    return KQ_HULL_FAILED;
  }
  if (n < 4) return BuildPolygon(poly, tol);

  HullWork w;
  w.hull_vertices = 4;
  w.tol = tol;
  w.edge_capacity = HullEdgeCapacity(n);
  w.face_capacity = 2 * n - 4 > n + 2 ? 2 * n - 4 : n + 2;
  // Room for the retired edges and faces of a few points saves squeezes;
  // the room comes only from the stack's own buffer, otherwise the form's
  // arrays serve as they are.
  const int edge_room = 2 * w.edge_capacity, face_room = 3 * w.face_capacity;
  const uint32_t roomy_bytes = ScratchBytes(n, edge_room, face_room, w.face_capacity, true, true);
  const bool roomy =
      edge_room <= KQ_HULL_MAX_EDGE_CAPACITY && StackRoom(KQ_MEM_TEMP_STACK) >= roomy_bytes;
  w.edge_slots = roomy ? edge_room : w.edge_capacity;
  w.face_slots = roomy ? face_room : w.face_capacity;
  const uint32_t bytes =
      roomy ? roomy_bytes
            : ScratchBytes(n, w.edge_slots, w.face_slots, w.face_capacity, !face_pairs, false);
  uint8_t* block = (uint8_t*)MemStackAlloc(KQ_MEM_TEMP_STACK, bytes, 0);
  if (!block) {
    Fail(poly);
    return KQ_HULL_FAILED;
  }
  kqForm work = *form;
  w.form = &work;
  LayOutScratch(w, n, block, face_pairs, roomy);

  if (!BuildTetrahedron(&work.poly, w.pairs, tol, &w.inside)) {
    MemStackFree(KQ_MEM_TEMP_STACK, block);
    return BuildPolygon(poly, tol);
  }
  w.inner_radius = InnerRadius(w);
  ChainAll(w, 4);
  PackTetrahedron(w);
  for (int i = 4; i < n; i++) {
    if (!AddPoint(w, i)) {
      Fail(poly);
      MemStackFree(KQ_MEM_TEMP_STACK, block);
      return KQ_HULL_FAILED;
    }
  }
  s_hull.cone_count = s_hull.new_count = 0;
  kqEdge* pairs = face_pairs ? face_pairs : w.pairs;
  SqueezeInto(w, poly, pairs);
  poly->vertex_count = work.poly.vertex_count;
  w.form = form;
  w.pairs = pairs;
  DropUnusedVertices(w);
  if (!ClosedPolyhedron(poly, pairs, w.face_rename)) {
    Fail(poly);
    MemStackFree(KQ_MEM_TEMP_STACK, block);
    return KQ_HULL_FAILED;
  }
  if (face_edges) FillFaceEdges(poly, pairs, face_edges);
  MemStackFree(KQ_MEM_TEMP_STACK, block);
  return KQ_HULL_SOLID;
}

int32_t kq_Polyhedron_BuildEdgeFaces(kqForm* form, kqEdge* face_pairs, kqFaceEdges* face_edges) {
  const kqFormPolyhedral* poly = &form->poly;
  const int nv = poly->vertex_count, nf = poly->face_count;
  if (nv <= 0 || nf <= 0 || !face_pairs) return 1;
  uint8_t* on = (uint8_t*)MemStackAlloc(KQ_MEM_TEMP_STACK, (uint32_t)(nv * nf), 0);
  if (!on) return 1;
  for (int i = 0; i < nv; i++)
    for (int f = 0; f < nf; f++)
      on[i * nf + f] = fabsf(Distance(poly->faces[f], poly->vertices[i])) < kPlaneTolerance;
  if (face_edges) {
    for (int f = 0; f < nf; f++) face_edges[f].count = 0;
  }
  int result = 0;
  for (int e = 0; e < poly->edge_count && result == 0; e++) {
    const int a = poly->edges[e][0], b = poly->edges[e][1];
    face_pairs[e][0] = KQ_HULL_NO_FACE;
    int found = 0;
    for (int f = 0; f < nf && found < 2; f++) {
      if (!on[a * nf + f] || !on[b * nf + f]) continue;
      if (face_edges) face_edges[f].edges[face_edges[f].count++] = e;
      face_pairs[e][found++] = (uint16_t)f;
    }
    if (found < 2) result = 1;
  }
  if (result == 0 && face_edges) {
    for (int f = 0; f < nf; f++) {
      if (face_edges[f].count < 3) result = 1;
    }
  }
  MemStackFree(KQ_MEM_TEMP_STACK, on);
  return result;
}
